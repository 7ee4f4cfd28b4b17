// The 10-band equaliser page of an output endpoint: the switch, a slider per band, 12 built-in
// presets and the user presets kept in a file per group of pages. One class does the work; the
// subclasses per endpoint only give their handler name, which picks the preset file and the
// message texts.
#pragma once

#include "EffectPage.h"
#include "EqProfileFile.h"

#include <cstdint>
#include <string>

class IEQHandler {
public:
    // Switches the equaliser to the opposite of the page's state; 1 when written.
    virtual int SetEnable() = 0;
    // Writes band 0-9's gain (truncated toward zero) and keeps the float; 1 when written.
    virtual int SetBandGain(int nBand, float fGainDb) = 0;
    // Applies built-in preset 0-11; always 0.
    virtual int ApplyPreset(int nIndex) = 0;
    // Applies the user preset at that list position; always 0.
    virtual int SelectProfile(int nIndex) = 0;
    // Deletes the user preset at that list position; 0 after a message.
    virtual int DeleteProfile(int nIndex) = 0;
    // Stores the current gains under the typed name; 0 after a message.
    virtual int SaveProfile() = 0;

protected:
    ~IEQHandler() = default;
};

// Row i of the band table: the property control of band i + 1 and its slider.
struct EqBandRow {
    const wchar_t* Control;
    const wchar_t* Slider;
};

constexpr int kEqBandCount = 10;
constexpr int kEqPresetCount = 12;
// m_nPresetIndex when the gains match no built-in preset.
constexpr int kEqUserDefined = 12;

class CEQHandler : public CEffectHandler, public IEQHandler {
public:
    CEQHandler();
    ~CEQHandler() override;

    static const EqBandRow kBands[kEqBandCount];
    // "BtnDance" ... "BtnDefault", then "BtnUserDefine".
    static const wchar_t* const kPresetButtons[kEqPresetCount + 1];
    static const float kPresets[kEqPresetCount][kEqBandCount];

    // The preset row the gains match within 0.05 dB, or 12.
    static int MatchEqPreset(const float* pGains);
    // The built-in defaults of an endpoint type whose equaliser switch cannot be read.
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IEQHandler
    int SetEnable() override;
    int SetBandGain(int nBand, float fGainDb) override;
    int ApplyPreset(int nIndex) override;
    int SelectProfile(int nIndex) override;
    int DeleteProfile(int nIndex) override;
    int SaveProfile() override;

    BOOL IsEnabled() const { return m_bEnable != 0; }
    float GetBandGain(int nBand) const { return m_fBandGain[nBand]; }
    int GetPresetIndex() const { return m_nPresetIndex; }
    int GetUserProfileIndex() const { return m_nUserProfileIndex; }
    const std::wstring& GetProfileFile() const { return m_strProfileFile; }
    const EqProfileMap& GetUserProfiles() const { return m_mapUserProfiles; }

protected:
    // A page of an endpoint: its handler name, then its user presets read.
    explicit CEQHandler(const wchar_t* handlerName);

    // Reads the preset file of the handler name and the remembered list position.
    void LoadEqProfiles();
    // Rewrites the file and remembers the list position; false when the file could not be written.
    bool SaveEqProfiles();
    void ReadEqState();
    void UpdateEqControls(bool bSliders, bool bPresets, bool bProfiles);

private:
    // "SpeakerEQ", "HeadPhoneEQ" or "SPDIFOutEQ": the page word of the message keys.
    std::wstring MessagePageWord() const;
    void ShowError(const wchar_t* suffix);
    bool IsQuarterPage() const;
    void StoreUserProfileIndex();
    void ReportBand(int nBand);
    // Writes the ten bands in their order, every one also after a refusal, and reports the bands
    // the device took. On a refusal the page shows the bands the device holds (a band that cannot
    // be read as before the click) and the preset they match. 0 when every band was taken.
    int WriteBandGains(const float* pGains);
    // The last band write was refused somewhere: the page shows what the device kept.
    bool m_bBandsRefused = false;
    bool EqualsCurrentGains(const EqGains& gains) const;

    uint32_t m_bEnable = 0;
    float m_fBandGain[kEqBandCount] = {};
    int m_nPresetIndex = 0;
    int m_nUserProfileIndex = 0;
    std::wstring m_strProfileFile;
    EqProfileMap m_mapUserProfiles;
};

// The pages per endpoint: the headset page shares the digital output's user presets.
class CSpeakerEQHandler : public CEQHandler {
public:
    CSpeakerEQHandler() : CEQHandler(L"SpeakerEQHandler") {}
};

class CSpeakerQuarterEQHandler : public CEQHandler {
public:
    CSpeakerQuarterEQHandler() : CEQHandler(L"SpeakerQuarterEQHandler") {}
};

class CHeadPhoneEQHandler : public CEQHandler {
public:
    CHeadPhoneEQHandler() : CEQHandler(L"HeadPhoneEQHandler") {}
};

class CSPDIFOutEQHandler : public CEQHandler {
public:
    CSPDIFOutEQHandler() : CEQHandler(L"SPDIFOutEQHandler") {}
};

class CHeadsetEQHandler : public CEQHandler {
public:
    CHeadsetEQHandler() : CEQHandler(L"HeadsetEQHandler") {}
};
