// The microphone's singing echo and voice changer page. The two effects exclude each other: each
// has its own section, shown only when the current endpoint offers the effect, and switching one
// on switches the other off. Switching the voice changer off plays the normal-voice sample
// through the main window's speaker-test sequencer. Without the echo the voice section takes the
// echo section's place.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class SpeakerTestSequencer;

class IMicInKaraokeHandler {
public:
    // Toggles the echo; 1 when written.
    virtual uint32_t SetEchoEnable() = 0;
    virtual uint32_t SetEchoLevel(float fLevel) = 0;
    // Toggles the voice changer; 1 when written.
    virtual uint32_t SetMagicVoiceEnable() = 0;
    virtual uint32_t SetMagicVoiceSelection(uint32_t selection) = 0;

protected:
    ~IMicInKaraokeHandler() = default;
};

// The voice buttons in selection order (one radio group).
constexpr int kMagicVoiceCount = 4;
extern const wchar_t* const kMagicVoiceButtons[kMagicVoiceCount];

class CMicInKaraokeHandler : public CEffectHandler, public IMicInKaraokeHandler {
public:
    CMicInKaraokeHandler();

    // For each effect the type offers: its defaults written only when its switch cannot be read.
    static void InitDefaults(uint32_t endpointType, uint32_t hasEcho, uint32_t hasVoice);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    // Stops the normal-voice sample it started and stops listening to the sequencer.
    void OnClose() override;
    BOOL QueryControl(const std::wstring&) override { return TRUE; }
    BOOL IsControlEnabled(const std::wstring&) override { return TRUE; }
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IMicInKaraokeHandler
    uint32_t SetEchoEnable() override;
    uint32_t SetEchoLevel(float fLevel) override;
    uint32_t SetMagicVoiceEnable() override;
    uint32_t SetMagicVoiceSelection(uint32_t selection) override;

    uint32_t IsEchoOn() const { return m_bEchoOn; }
    uint32_t IsVoiceOn() const { return m_bVoiceOn; }
    float GetEchoLevel() const { return m_fEchoLevel; }
    uint32_t GetVoiceSelection() const { return m_nVoiceSelection; }

private:
    enum Effect { Echo = 0, Voice = 1 };
    // Turns one effect over; when it goes on the other goes off first.
    uint32_t ToggleEffect(Effect effect);
    void UpdateSections(BOOL bEcho, BOOL bVoice);
    void UpdateEchoSection();
    void UpdateVoiceSection();
    void ShowEchoLevel(BOOL bRedraw);
    ShowDeviceValue ShowDeviceEchoLevel();
    uint32_t ResetEchoLevel();
    void PlayNormalVoice();
    SpeakerTestSequencer* Sequencer() const;

    uint32_t m_bEchoOn = 0;
    uint32_t m_bVoiceOn = 0;
    float m_fEchoLevel = 0.0f;
    uint32_t m_nVoiceSelection = 0;
    uint32_t m_bHasEcho = 0;
    uint32_t m_bHasVoice = 0;
};
