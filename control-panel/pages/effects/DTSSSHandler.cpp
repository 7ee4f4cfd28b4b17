/*
 * Maps eight device settings to skin controls through one table, so that reading, showing and
 * writing share the same code. Refresh reads the settings and passes them to ShowSetting when the
 * endpoint has two channels. User events go through the setters to WriteSetting, which shows the
 * device's value again if the write is refused. The listening mode also selects a diagram and
 * decides whether the expansion and angle canvases are usable; the two switches for the effect and
 * the dialog clarity each enable a canvas of their own.
 */
#include "DTSSSHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"

#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

using namespace page_controls;

namespace {

enum class Kind { Check, Radio, Slider };

// A setting's property control and the skin control that shows it: a check button, a radio
// group (the button for 0, the button for any other value) or a slider.
struct SettingControls {
    const wchar_t* Control;
    Kind Shown;
    // Check buttons and sliders keep their one control name here and leave On null; a radio
    // setting uses both names.
    const wchar_t* Off;
    const wchar_t* On;
};

// Indexed directly by the Setting enum, so rows and enumerators must stay in the same order.
// Swapping two rows would make a setter write another setting's control.
const SettingControls kSettings[] = {
    {L"Enable_SURRSENS_LFX", Kind::Check, L"EnableDTSSS", nullptr},
    {L"Enable_SURRSENS_USEHP", Kind::Radio, L"ModeSpeaker", L"ModeHeadphone"},
    {L"SURRSENS_CONTENTTYPE", Kind::Radio, L"ContentTypeMovie", L"ContentTypeMusic"},
    {L"SURRSENS_EXPFACTOR", Kind::Slider, L"SoundStageExpansionFactor", nullptr},
    {L"SURRSENS_SPEAKERANGLE", Kind::Slider, L"PhysicalSpeakerAngle", nullptr},
    {L"SURRSENS_MIXLFE", Kind::Check, L"MixLFEChanneltoOutput", nullptr},
    {L"ENABLE_SURRSENS_DIALOGCLARITY", Kind::Check, L"DTSVoiceClarity", nullptr},
    {L"SURRSENS_DIALOGCLARITY_GAIN", Kind::Slider, L"DTSVoiceClarityGain", nullptr},
};

constexpr const wchar_t* kEnableCanvas = L"CanvasEnableDTSSS";
constexpr const wchar_t* kGainCanvas = L"CanvasDTSVoiceClarityGain";
constexpr const wchar_t* kExpansionCanvas = L"CanvasExpanFactor";
constexpr const wchar_t* kAngleCanvas = L"CanvasSpeakerAngle";

// The change query's order after the switch.
const wchar_t* const kCompared[] = {L"SURRSENS_CONTENTTYPE", L"SURRSENS_EXPFACTOR", L"ENABLE_SURRSENS_DIALOGCLARITY",
                                    L"SURRSENS_DIALOGCLARITY_GAIN", L"SURRSENS_SPEAKERANGLE", L"SURRSENS_MIXLFE",
                                    L"Enable_SURRSENS_USEHP"};

} // namespace

CDTSSSHandler::CDTSSSHandler() : CDTSSSHandler(L"DTSSSHandler") {}

CDTSSSHandler::CDTSSSHandler(const wchar_t* handlerName) { m_strName = handlerName; }

void CDTSSSHandler::InitDefaults(uint32_t endpointType) {
    // The controls are named through the table, so a renamed control is changed in one place for
    // defaults, reads and writes.
    const IntDefault defaults[] = {
        {kSettings[Enable].Control, 0},       {kSettings[UseHeadphone].Control, 0},
        {kSettings[ContentType].Control, 0},  {kSettings[Expansion].Control, 0},
        {kSettings[DialogClarity].Control, 0}, {kSettings[ClarityGain].Control, 0},
        {kSettings[MixLfe].Control, 0},       {kSettings[SpeakerAngle].Control, 5},
    };
    WriteDefaultsWhenGateFails(endpointType, kSettings[Enable].Control, defaults, sizeof defaults / sizeof defaults[0]);
}

// ---- reading and showing ----

int CDTSSSHandler::Get(Setting setting) {
    int32_t value = 0;
    GetInt(GetDriverInstance(), kSettings[setting].Control, value);
    // A failed read is indistinguishable from a stored 0; callers that need the difference must
    // call GetInt themselves.
    return value;
}

void CDTSSSHandler::ShowSetting(Setting setting, int32_t value, BOOL bRedraw) {
    const SettingControls& s = kSettings[setting];
    switch (s.Shown) {
    case Kind::Check:
        if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(s.Off))) {
            pButton->SetCheck(value != 0, bRedraw);
        }
        break;
    case Kind::Radio:
        // Two-way choice: 0 picks the Off button, while 1 or any other nonzero value picks On.
        if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(FindControl(value != 0 ? s.On : s.Off))) {
            pRadio->CheckInGroup(bRedraw);
        }
        break;
    case Kind::Slider:
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(s.Off))) {
            pSlider->SetValue(static_cast<float>(value), bRedraw);
        }
        break;
    }
    // These two settings also govern a group of controls, so showing them must enable or disable
    // the canvas along with the button. The other settings have no canvas.
    const wchar_t* canvas = setting == Enable ? kEnableCanvas : setting == DialogClarity ? kGainCanvas : nullptr;
    if (CxSkinCtrl* pCanvas = canvas != nullptr ? FindControl(canvas) : nullptr) {
        pCanvas->EnableWindow(value != 0, bRedraw);
    }
}

int CDTSSSHandler::WriteSetting(Setting setting, int32_t value) {
    // The callback receives the value to show and passes it to ShowSetting, so a refusal restores
    // a canvas as well as the control itself.
    return WriteOrShowDevice(kSettings[setting].Control, value, ShownInt(kSettings[setting].Control),
                             [this, setting](int32_t device, BOOL bRedraw) { ShowSetting(setting, device, bRedraw); });
}

int CDTSSSHandler::Set(Setting setting, int32_t value) {
    const int result = WriteSetting(setting, value);
    // A refused value is not reported; the code goes back to the caller unchanged.
    if (result == 0) {
        ReportStatus(kSettings[setting].Control, FALSE);
    }
    return result;
}

void CDTSSSHandler::Refresh() {
    uint16_t channels = 0;
    // Starting from 0 means that a failed read which leaves the variable alone counts as unusable,
    // because the count must be exactly 2.
    GetInt16(GetDriverInstance(), L"DevChannelNumControl", channels);
    const BOOL bUsable = channels == 2;
    ShowMainContent(bUsable);
    if (bUsable) {
        // The steps below pass FALSE for redraw and rely on the single repaint at the end.
        ShowSetting(Enable, GetEnable(), FALSE);
        ShowSetting(UseHeadphone, GetUseHeadphone(), FALSE);
        UpdateModeDiagram(FALSE);
        ShowSetting(ContentType, GetContentType(), FALSE);
        ShowSetting(DialogClarity, GetDialogClarity(), FALSE);
        ShowSetting(MixLfe, GetMixLFE(), FALSE);
        ShowSetting(ClarityGain, GetDialogClarityGain(), FALSE);
        ShowSetting(Expansion, GetExpansionFactor(), FALSE);
        ShowSetting(SpeakerAngle, GetSpeakerAngle(), FALSE);
    }
    InvalidateOwner();
}

void CDTSSSHandler::UpdateModeDiagram(BOOL bRedraw) {
    const BOOL bHeadphone = GetUseHeadphone() != 0;
    if (CxSkinCtrl* pSpeaker = FindControl(L"DiagramSpeaker")) {
        // Both visibilities come from one flag, so one diagram is hidden whenever the other is
        // shown.
        pSpeaker->SetVisible(!bHeadphone, FALSE);
    }
    if (CxSkinCtrl* pHeadphone = FindControl(L"DiagramHeadphone")) {
        pHeadphone->SetVisible(bHeadphone, FALSE);
    }
    // The mode decides these canvases in IsControlEnabled, so their state is refreshed together
    // with the diagram.
    UpdateControlEnable(kExpansionCanvas, FALSE);
    UpdateControlEnable(kAngleCanvas, FALSE);
    if (bRedraw) {
        InvalidateOwner();
    }
}

BOOL CDTSSSHandler::IsControlEnabled(const std::wstring& name) {
    if (name == kExpansionCanvas || name == kAngleCanvas) {
        // An unreadable mode reads as 0 and therefore counts as speaker mode, leaving both
        // canvases enabled.
        return GetUseHeadphone() == 0;
    }
    return TRUE;
}

BOOL CDTSSSHandler::IsAvailable() {
    return IsSwitchedEffectChanged(kSettings[Enable].Control, kCompared, sizeof kCompared / sizeof kCompared[0]);
}

// ---- the user's changes ----

int CDTSSSHandler::ToggleEnable() {
    int32_t current = 0;
    GetInt(GetDriverInstance(), kSettings[Enable].Control, current);
    // Any nonzero state turns off, and 0 turns on. If the read fails and leaves current at 0, the
    // attempt is to turn on.
    const int32_t value = current == 0 ? 1 : 0;
    // A refused switch: the check button, which flipped itself, shows the device again.
    const int result = WriteSetting(Enable, value);
    if (result != 0) {
        return result;
    }
    // Placed after the refusal check, so the headphone-speaker effect keeps running when this one
    // could not be turned on.
    if (value == 1) {
        SwitchOffHeadphoneSpeakerEffect();
    }
    // The button has already turned over, but the canvas that depends on the switch has not
    // followed yet.
    ShowSetting(Enable, value, FALSE);
    ReportStatus(kSettings[Enable].Control, TRUE);
    InvalidateOwner();
    return 0;
}

int CDTSSSHandler::GetEnable() { return Get(Enable); }

int CDTSSSHandler::SetUseHeadphone(uint32_t value) {
    const int result = Set(UseHeadphone, static_cast<int32_t>(value));
    // Runs even after a refusal: the diagram reads the mode from the device again, so it shows the
    // mode that is really in force.
    UpdateModeDiagram(TRUE);
    return result;
}

int CDTSSSHandler::GetUseHeadphone() { return Get(UseHeadphone); }

int CDTSSSHandler::SetContentType(uint32_t value) { return Set(ContentType, static_cast<int32_t>(value)); }

int CDTSSSHandler::GetContentType() { return Get(ContentType); }

int CDTSSSHandler::SetExpansionFactor(uint32_t value) { return Set(Expansion, static_cast<int32_t>(value)); }

int CDTSSSHandler::GetExpansionFactor() { return Get(Expansion); }

int CDTSSSHandler::SetSpeakerAngle(uint32_t value) { return Set(SpeakerAngle, static_cast<int32_t>(value)); }

int CDTSSSHandler::GetSpeakerAngle() { return Get(SpeakerAngle); }

int CDTSSSHandler::SetMixLFE(uint32_t value) { return Set(MixLfe, value != 0 ? 1 : 0); }

int CDTSSSHandler::GetMixLFE() { return Get(MixLfe); }

int CDTSSSHandler::SetDialogClarity(uint32_t value) {
    const int32_t on = value != 0 ? 1 : 0;
    // Uses WriteSetting and not Set, because the gain canvas has to be switched between the
    // successful write and the report.
    const int result = WriteSetting(DialogClarity, on);
    if (result != 0) {
        return result;
    }
    ShowSetting(DialogClarity, on, TRUE);
    ReportStatus(kSettings[DialogClarity].Control, FALSE);
    return 0;
}

int CDTSSSHandler::GetDialogClarity() { return Get(DialogClarity); }

int CDTSSSHandler::SetDialogClarityGain(uint32_t value) { return Set(ClarityGain, static_cast<int32_t>(value)); }

int CDTSSSHandler::GetDialogClarityGain() { return Get(ClarityGain); }

BOOL CDTSSSHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"EnableDTSSS") {
        ToggleEnable();
    } else if (name == L"ModeSpeaker" || name == L"ModeHeadphone") {
        SetUseHeadphone(name == L"ModeHeadphone" ? 1 : 0);
    } else if (name == L"ContentTypeMovie" || name == L"ContentTypeMusic") {
        SetContentType(name == L"ContentTypeMusic" ? 1 : 0);
    } else if (name == L"DTSVoiceClarity" || name == L"MixLFEChanneltoOutput") {
        if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(name))) {
            // The button has turned over by the time the click arrives, so its check is the state
            // the user wants and needs no inversion.
            const uint32_t checked = pButton->GetCheck() ? 1 : 0;
            name == L"DTSVoiceClarity" ? SetDialogClarity(checked) : SetMixLFE(checked);
        }
    } else if (name == L"ChannelsSetting") {
        PostOpenSettingPage();
    } else {
        // Unknown names are answered with FALSE, while known ones end in TRUE even if their write
        // was refused.
        return FALSE;
    }
    return TRUE;
}

BOOL CDTSSSHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    const auto value = static_cast<uint32_t>(TruncateSliderValue(fValue));
    for (Setting setting : {Expansion, SpeakerAngle, ClarityGain}) {
        // Slider rows hold their control name in Off, so the table itself routes the event to the
        // right setting.
        if (name == kSettings[setting].Off) {
            return Set(setting, static_cast<int32_t>(value));
        }
    }
    return FALSE;
}
