// The karaoke page of an output endpoint: key shift (the pitch shifter) and vocal cancel (the
// vocal fading), each a switch and a level shown on a slider and as text, with a reset button and
// a group of scale controls enabled with the switch. One class does the work; the subclasses per
// endpoint only give their handler names.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class IKaraokeHandler {
public:
    // Each toggles its effect; 1 when written.
    virtual uint32_t SetKeyShiftEnable() = 0;
    virtual uint32_t SetKeyShiftLevel(float fLevel) = 0;
    virtual uint32_t SetVocalCancelEnable() = 0;
    virtual uint32_t SetVocalCancelLevel(float fLevel) = 0;

protected:
    ~IKaraokeHandler() = default;
};

// The program-wide table of the page's skin names: even positions key shift, odd vocal cancel;
// 0 and 1 the switch buttons, 2 and 3 the sliders, 4 and 5 the value boxes, then the two
// effects' scale controls.
constexpr int kKaraokeControlCount = 20;
extern const wchar_t* const kKaraokeControls[kKaraokeControlCount];

class CKaraokeHandler : public CEffectHandler, public IKaraokeHandler {
public:
    ~CKaraokeHandler() override;

    // When the key-shift switch of the endpoint type cannot be read, all four controls get their
    // defaults; otherwise nothing is written.
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL QueryControl(const std::wstring&) override { return TRUE; }
    BOOL IsControlEnabled(const std::wstring&) override { return TRUE; }
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IKaraokeHandler
    uint32_t SetKeyShiftEnable() override;
    uint32_t SetKeyShiftLevel(float fLevel) override;
    uint32_t SetVocalCancelEnable() override;
    uint32_t SetVocalCancelLevel(float fLevel) override;

    uint32_t GetSwitch(int effect) const { return m_effects[effect].Switch; }
    int32_t GetLevel(int effect) const { return m_effects[effect].Level; }

    enum Effect { KeyShift = 0, VocalCancel = 1 };

protected:
    explicit CKaraokeHandler(const wchar_t* handlerName);

private:
    struct EffectState {
        uint32_t Switch;
        int32_t Level;
    };
    // Shows an effect's switch, level and group from the page's fields.
    void UpdateGroup(int effect);
    void UpdateLogo();
    uint32_t ToggleEffect(int effect);
    uint32_t SetEffectLevel(int effect, float fLevel);
    // The write of a level with its value type: kept and reported on success; a refusal shows the
    // device's level (or the one before) on the slider and the box. 0 when written.
    int WriteLevel(int effect, uint32_t type, int32_t level);
    void ResetLevel(int effect);
    void ShowLevel(int effect, BOOL bSlider);

    EffectState m_effects[2] = {{0, 0}, {0, 50}};
};

class CSpeakerKaraokeHandler : public CKaraokeHandler {
public:
    CSpeakerKaraokeHandler() : CKaraokeHandler(L"SpeakerKaraokeHandler") {}
};

class CHeadPhoneKaraokeHandler : public CKaraokeHandler {
public:
    CHeadPhoneKaraokeHandler() : CKaraokeHandler(L"HeadPhoneKaraokeHandler") {}
};

class CSPDIFOutKaraokeHandler : public CKaraokeHandler {
public:
    CSPDIFOutKaraokeHandler() : CKaraokeHandler(L"SPDIFOutKaraokeHandler") {}
};

class CHeadsetKaraokeHandler : public CKaraokeHandler {
public:
    CHeadsetKaraokeHandler() : CKaraokeHandler(L"HeadsetKaraokeHandler") {}
};
