// The volume pages: CVolHandler, the page every endpoint's volume page shares (channel
// sliders, dB boxes, balance locks, mute and listen-to-device), and its endpoint subclasses.
// The page keeps no copy of the device's state: every control it shows is read back from the
// device after each change and on every Refresh.
#pragma once

#include "BaseHandler.h"

#include <windows.h>

#include <string>

class IMainHandler;

// The page's feature interface: each write answers 1 when the device took it, else 0; names
// it does not know write nothing.
class IVolHandler {
public:
    // "Mute" / "AAMute": "MuteControl" / "AAMuteControl" = 0 or 1.
    virtual BOOL SetMute(const std::wstring& name, BOOL bState) = 0;
    // The six balance buttons: their "__" + name lock property = 0 or 1.
    virtual BOOL SetBalance(const std::wstring& name, BOOL bState) = 0;
    // The scalar volume (0..1) of a channel; "AALeft"/"AARight" write the AA set.
    virtual BOOL SetVolumeScalar(const std::wstring& name, int nChannel, float fValue) = 0;
    // The dB volume of a channel; the four AA slider and box names write the AA set.
    virtual BOOL SetVolumeDb(const std::wstring& name, int nChannel, float fValue) = 0;

protected:
    ~IVolHandler() = default;
};

struct ChannelPairRow {
    std::wstring Slider;
    std::wstring DbBox;
    std::wstring PartnerSlider;
    std::wstring PartnerDbBox;
    std::wstring BalanceButton;
};

struct DbBoxRow {
    std::wstring DbBox;
    std::wstring Slider;
};

class CVolHandler : public CBaseHandler, public IVolHandler {
public:
    CVolHandler();

    // IHandler
    void Refresh() override;
    // 1 when the device's mute or a shown channel volume differs from the property cache.
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    // Enter in a dB box: 1 when the value was applied, 0 when the text was refused.
    BOOL OnTextChanged(const std::wstring& name, const std::wstring& text) override;
    BOOL OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) override;
    BOOL OnSliderChanged(const std::wstring& name, float fPosition, int nFlag) override;

    // IVolHandler
    BOOL SetMute(const std::wstring& name, BOOL bState) override;
    BOOL SetBalance(const std::wstring& name, BOOL bState) override;
    BOOL SetVolumeScalar(const std::wstring& name, int nChannel, float fValue) override;
    BOOL SetVolumeDb(const std::wstring& name, int nChannel, float fValue) override;
    // The slider's scalar volume written; refused, the slider shows the device's volume, or the
    // one the page last read or wrote when the device cannot be read either. 0 when written.
    int WriteVolumeOrShowDevice(const std::wstring& name, int nChannel, float fValue);
    // The same for a level in dB typed into the named box, which shows the device's level after a
    // refusal.
    int WriteDbOrShowDevice(const std::wstring& boxName, int nChannel, float fValue);

    // 1 when the control exists; no redraw.
    virtual BOOL SetSliderValue(const std::wstring& name, float fPosition);
    virtual BOOL SetControlText(const std::wstring& name, const std::wstring& text);
    // The channel's scalar volume on the device and in the cache are 0.0019 or more apart.
    virtual BOOL IsChannelVolumeChanged(const std::wstring& sliderName);
    // The button's check state, with redraw.
    virtual void SetCheck(const std::wstring& name, BOOL bState);
    // The slider and dB box of one channel from the device.
    virtual void ShowChannelVolume(const std::wstring& sliderName);
    virtual BOOL GetMuteState(const std::wstring& buttonName);
    // Always 0; Refresh sets the real listen state.
    virtual BOOL GetListenState(const std::wstring& buttonName);
    virtual BOOL IsBalanceLocked(const std::wstring& buttonName);

    // The channel's volume, scalar or dB (the AA set for the four AA names); 0.0 when the read
    // fails.
    float GetChannelVolume(const std::wstring& name, int nChannel, BOOL bScalar);
    // "GetMaxVol"/"GetMinVol" (the AA limits for the four AA names); 0.0 when the read fails.
    float GetVolumeLimit(const std::wstring& name, BOOL bMax);
    float ClampVolumeDb(const std::wstring& name, float fValue);
    static float ClampScalar(double dValue);
    // "%.2f", never "-0.00".
    static std::wstring FormatDb(float fValue);
    // The value clamped into the name's limits, then as FormatDb.
    std::wstring FormatClampedDb(const std::wstring& name, float fValue);
    static ChannelPairRow FindChannelPair(const std::wstring& sliderName);
    static DbBoxRow FindDbBoxSlider(const std::wstring& dbBoxName);
    // The range message of the endpoint with the box's limits filled in; empty when the
    // dictionaries lack it.
    std::wstring GetDbRangeMessage(const std::wstring& dbBoxName);
    void ShowDbRangeError(const std::wstring& dbBoxName);
    // A slider's device channel: its Tag as a decimal integer; 0 when it is not on the page.
    int GetChannel(const std::wstring& sliderName) const;

protected:
    // The skinned error message over the page's window (tests record it instead).
    virtual void ShowRangeMessage(const std::wstring& text, const std::wstring& caption);
    IMainHandler* MainHandler() const;
    void SyncMasterVolume() const;
    void SyncMasterMute() const;
    // Puts the device's value (clamped into the limits) into a dB box.
    void ShowDeviceDb(const std::wstring& dbBoxName);
    // Disables "LeftChannel", "RightChannel", "Balance", "LdB" and "RdB" (no redraw).
    void DisableMainPair();
    // The AA group of the line-in and microphone pages: shown only while the endpoint offers the
    // AA controls, the main group centred while it is alone; "ListenToDevice" hidden while the
    // AA group shows. Measures the groups on the first call.
    void RefreshAaGroup();
    void InvalidateContainer(const std::wstring& name);

    uint32_t m_bMicInListen = 0;
    uint32_t m_bLineInListen = 0;
    uint32_t m_bAuxInListen = 0;

    // State of RefreshAaGroup.
    BOOL m_bFirstRefresh = TRUE;
    BOOL m_bAaLayoutChanged = FALSE;
    int m_nCentreShift = 0;
    RECT m_rcChannelGroup = {0, 0, 0, 0};
};

// The pages that need little beyond the common one.
class CHDMIVolHandler : public CVolHandler {
public:
    CHDMIVolHandler() { m_strName = L"HDMIVolHandler"; }
};

class CStereoMixVolHandler : public CVolHandler {
public:
    CStereoMixVolHandler() { m_strName = L"StereoMixVolHandler"; }
};

// The headset page keeps the main window's master mute and volume in step.
class CHeadsetVolHandler : public CVolHandler {
public:
    CHeadsetVolHandler() { m_strName = L"HeadsetVolHandler"; }
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fPosition, int nFlag) override;
    BOOL OnTextChanged(const std::wstring& name, const std::wstring& text) override;
};

// The digital output: a page whose master volume cannot be read disables its main pair.
class CSPDIFOutVolHandler : public CVolHandler {
public:
    CSPDIFOutVolHandler() { m_strName = L"SPDIFOutVolHandler"; }
    void Refresh() override;
    BOOL OnButtonClick(const std::wstring& name) override;
};

// The digital input: before Windows Vista its volume cannot be set.
class CSPDIFInVolHandler : public CVolHandler {
public:
    CSPDIFInVolHandler() { m_strName = L"SPDIFInVolHandler"; }
    void Refresh() override;
};

// The line input: the AA group only when the endpoint offers it.
class CLineInVolHandler : public CVolHandler {
public:
    CLineInVolHandler() { m_strName = L"LineInVolHandler"; }
    void Refresh() override;
};

// The microphones: the AA group, the balance tied to the microphone effects, and a one-channel
// layout for a mono microphone.
class CMicrophoneVolHandler : public CVolHandler {
public:
    CMicrophoneVolHandler() { m_strName = L"MicrophoneVolHandler"; }
    void Refresh() override;
    BOOL IsAvailable() override;

    void ApplyEffectBalanceLock();
    void CheckMonoMicrophone();
    void ShowMonoLayout();
};
