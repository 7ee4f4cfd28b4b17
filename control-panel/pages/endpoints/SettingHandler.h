// The channel setting pages of the output endpoints: the channel count, channel copy, the two
// channel swaps, the output terminal and the speaker test. CSettingHandler holds what every
// such page shares (switches, terminal combo box, test button, speaker images, the sequencer's
// listener calls and the endpoint defaults); each kind of endpoint has a subclass that fills in
// the channel count, the test's channel list and its own refresh.
//
// These pages are never offered by the device's feature list; other pages open them through
// the main window (the endpoint's "Setting" page).
#pragma once

#include "BaseHandler.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class SpeakerTestSequencer;

class ISettingHandler {
public:
    // Writes the endpoint's channel count (2, 4, 6 or 8).
    virtual void SetChannelCount(int nCount) = 0;
    // Each flips its effect switch on the device.
    virtual void SetChannelCopy() = 0;
    virtual void SetWooferCenterSwap() = 0;
    virtual void SetSideBackSwap() = 0;

protected:
    ~ISettingHandler() = default;
};

// One choice of the terminal combo box: its text (also the item's value text), the bit of the
// device's set of available terminals and the value "OutputTerminalTypeControl" takes.
struct OutputTerminalRow {
    const wchar_t* Text;
    uint32_t Bit;
    uint32_t Value;
};

// Clicks on the test button or a speaker image closer than this to the last accepted click
// are ignored.
constexpr DWORD kSpeakerClickIntervalMs = 500;

class CSettingHandler : public CBaseHandler, public ISettingHandler {
public:
    CSettingHandler();

    // Writes the defaults of endpoint type t when its channel count cannot be read.
    static void InitDefaults(uint32_t endpointType);
    static const OutputTerminalRow* GetOutputTerminalTable(size_t* pCount);
    // "ImgLF" ... "ImgRS" for the channel indices 0-7, an empty name for any other index.
    static std::wstring GetSpeakerImageName(UINT index);
    // The channel index of an image name; 0 for a name that is none of the eight.
    static UINT GetChannelOfImage(const std::wstring& name);

    // IHandler: the terminal combo box, and this page becomes the sequencer's listener.
    void Refresh() override;
    // Stops a running sound; the page hears nothing more of the sequencer.
    void OnClose() override;
    BOOL QueryControl(const std::wstring&) override { return TRUE; }
    BOOL IsControlEnabled(const std::wstring&) override { return TRUE; }
    // Answers 1 for every name.
    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;
    void OnSoundPlayStart(UINT index) override;
    void OnSoundPlayStop(UINT index) override;

    // ISettingHandler
    void SetChannelCount(int) override {}
    void SetChannelCopy() override;
    void SetWooferCenterSwap() override;
    void SetSideBackSwap() override;

    // Builds the channel list of the page's layout and starts the sequence.
    virtual void PlaySpeakerTest() = 0;

    int GetChannelCount() const { return m_nChannelCount; }

protected:
    // The main window handler's sequencer, or null without one.
    SpeakerTestSequencer* Sequencer() const;
    // TRUE (and the tick remembered) when more than 500 ms passed since the last accepted click.
    BOOL CheckClickInterval();
    // The speaker images' mouse-input flag: with FALSE they ignore the mouse.
    void SetSpeakerImagesClickable(BOOL bClickable);
    // The tick the click interval is measured with.
    virtual DWORD CurrentTick() { return ::GetTickCount(); }
    // Writes "DevChannelNumControl" as a 2-byte integer; on success the field follows.
    BOOL WriteChannelCount(int nCount);
    // The stereo pages' channel count: a changed count is written and reported.
    void SetStereoChannelCount(int nCount);
    // Plays the channel list through the main window's sequencer.
    void PlaySequence(const std::vector<UINT>& channels);
    void UpdateStatus(const wchar_t* pszName);
    // The control of that name checked or shown, when the page has it.
    void SetCheck(const std::wstring& name, BOOL bCheck, BOOL bRedraw);
    void SetVisible(const std::wstring& name, BOOL bVisible, BOOL bRedraw);
    // The page canvas redrawn now.
    void RedrawPage();
    // "ChannelCopy" (and its text) shown when the endpoint has the capability, and then
    // checked as the device's switch reads.
    void ShowChannelCopy(BOOL bCapable, BOOL bWithText);

    int m_nChannelCount = 2;
    uint32_t m_nLastTerminalSet = 0;
    DWORD m_dwLastClickTick = 0;

private:
    void RefreshTerminalCombo();
    void FlipSwitch(const wchar_t* pszControl, const wchar_t* pszButton, BOOL bChannelCopy);
    void OnSpeakerTestButton();
    void OnSpeakerImage(const std::wstring& name);
};

// The speaker page: 2, 4, 6 or 8 channels as far as the device plays them, the images of the
// chosen layout, and a test of exactly those speakers.
class CSpeakerSettingHandler : public CSettingHandler {
public:
    CSpeakerSettingHandler();

    void Refresh() override;
    // 1 when the channel count, channel copy or a swap differs from the property cache.
    BOOL IsAvailable() override;
    // Whether a speaker image or channel-dependent canvas belongs to the channel count.
    BOOL QueryControl(const std::wstring& name) override;
    void SetChannelCount(int nCount) override;
    void PlaySpeakerTest() override;

    // The layout's images and canvases shown exactly when they belong to the channel count.
    void UpdateSpeakerLayout(BOOL bRedraw);
};

// The headphone page: the endpoint is kept at 2 channels; the headphone amplifier level.
class CHeadPhoneSettingHandler : public CSettingHandler {
public:
    CHeadPhoneSettingHandler();

    void Refresh() override;
    // 1 when the channel count, the amplifier level or channel copy differs from the cache.
    BOOL IsAvailable() override;
    void SetChannelCount(int nCount) override;
    void PlaySpeakerTest() override;
    // The terminal combo box, then the amplifier level of the chosen item.
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;

    int GetAmplifierMinimum() const { return m_nAmpMinimum; }
    int GetAmplifierMaximum() const { return m_nAmpMaximum; }
    int GetAmplifierStep() const { return m_nAmpStep; }

protected:
    int m_nAmpMinimum = 0;
    int m_nAmpMaximum = 0;
    int m_nAmpStep = 0;

private:
    void RefreshAmplifier();
};

// The headset page behaves as the headphone page.
class CHeadsetSettingHandler : public CHeadPhoneSettingHandler {
public:
    CHeadsetSettingHandler();
};

// The digital-output page: the channel count and the channel-copy switch.
class CSPDIFOutSettingHandler : public CSettingHandler {
public:
    CSPDIFOutSettingHandler();

    void Refresh() override;
    void SetChannelCount(int nCount) override;
    void PlaySpeakerTest() override;
};
