// The DTS surround sensation page of an output endpoint: the effect's switch, listening mode
// (speakers or headphones) with its diagram, content type, sound-stage expansion, speaker angle,
// LFE mix and dialog clarity with its gain. Usable with two channels only; otherwise the warning
// is shown instead. Turning the effect on switches the headphone-speaker effect off. The page
// keeps no state: every value is read from the device when it is needed. One class does the
// work; the subclasses per endpoint only give their handler names.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class IDTSSSHandler {
public:
    // 0 when written, else the failing write's code.
    virtual int ToggleEnable() = 0;
    // The getters read the device (cache updated) and answer 0 when the read fails; the setters
    // answer the write's result (0 on success).
    virtual int GetEnable() = 0;
    virtual int SetUseHeadphone(uint32_t value) = 0;
    virtual int GetUseHeadphone() = 0;
    virtual int SetContentType(uint32_t value) = 0;
    virtual int GetContentType() = 0;
    virtual int SetExpansionFactor(uint32_t value) = 0;
    virtual int GetExpansionFactor() = 0;
    virtual int SetSpeakerAngle(uint32_t value) = 0;
    virtual int GetSpeakerAngle() = 0;
    // Any nonzero value writes 1.
    virtual int SetMixLFE(uint32_t value) = 0;
    virtual int GetMixLFE() = 0;
    // Any nonzero value writes 1.
    virtual int SetDialogClarity(uint32_t value) = 0;
    virtual int GetDialogClarity() = 0;
    virtual int SetDialogClarityGain(uint32_t value) = 0;
    virtual int GetDialogClarityGain() = 0;

protected:
    ~IDTSSSHandler() = default;
};

class CDTSSSHandler : public CEffectHandler, public IDTSSSHandler {
public:
    // When the switch of the endpoint type cannot be read, the eight controls get their
    // defaults (the speaker angle 5, all others 0); otherwise nothing is written.
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    // The expansion and speaker-angle canvases only in speaker mode; every other name.
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IDTSSSHandler
    int ToggleEnable() override;
    int GetEnable() override;
    int SetUseHeadphone(uint32_t value) override;
    int GetUseHeadphone() override;
    int SetContentType(uint32_t value) override;
    int GetContentType() override;
    int SetExpansionFactor(uint32_t value) override;
    int GetExpansionFactor() override;
    int SetSpeakerAngle(uint32_t value) override;
    int GetSpeakerAngle() override;
    int SetMixLFE(uint32_t value) override;
    int GetMixLFE() override;
    int SetDialogClarity(uint32_t value) override;
    int GetDialogClarity() override;
    int SetDialogClarityGain(uint32_t value) override;
    int GetDialogClarityGain() override;

    // The speaker or headphone diagram by the listening mode, and the two speaker-mode canvases.
    void UpdateModeDiagram(BOOL bRedraw);

protected:
    CDTSSSHandler();
    explicit CDTSSSHandler(const wchar_t* handlerName);

private:
    // The page's settings, in the order of its controls table.
    enum Setting { Enable, UseHeadphone, ContentType, Expansion, SpeakerAngle, MixLfe, DialogClarity, ClarityGain };
    int Get(Setting setting);
    // A setting's write; reported (flag 0) when the device took it. A refused write puts the
    // setting's control back to the device's value, so the page never shows what was refused.
    int Set(Setting setting, int32_t value);
    // The setting's control shows the device's value; nothing when it cannot be read.
    void ShowSetting(Setting setting, int32_t value, BOOL bRedraw);
    // The setting's write; a refused one shows the device's value again (redraw).
    int WriteSetting(Setting setting, int32_t value);
};

class CSpeakerDTSSSHandler : public CDTSSSHandler {
public:
    CSpeakerDTSSSHandler() : CDTSSSHandler(L"SpeakerDTSSSHandler") {}
};

class CHeadPhoneDTSSSHandler : public CDTSSSHandler {
public:
    CHeadPhoneDTSSSHandler() : CDTSSSHandler(L"HeadPhoneDTSSSHandler") {}
};

class CHeadsetDTSSSHandler : public CDTSSSHandler {
public:
    CHeadsetDTSSSHandler() : CDTSSSHandler(L"HeadsetDTSSSHandler") {}
};
