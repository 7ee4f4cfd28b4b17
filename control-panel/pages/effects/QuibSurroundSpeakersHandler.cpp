/*
 * The speaker page turns slider positions into the whole numbers the device stores and turns
 * stored values back into positions. It shares the effect switch and listening mode with the
 * headphone page and counts as enabled only when the switch is on and the listening mode is 0.
 * Refresh derives m_bEnable first and then applies it to the sliders, labels and mode group. Both
 * sliders write through WritePosition, which keeps field and thumb in step with the device when a
 * value is refused.
 */
#include "QuibSurroundSpeakersHandler.h"

#include "PageControls.h"

#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace page_controls;

namespace {

constexpr const wchar_t* kSwitch = L"Enable_KORDAX_HPSPK_LFX";
constexpr const wchar_t* kUseHeadphones = L"KORDAX_HPSPK_USEHP";
constexpr const wchar_t* kExpansion = L"KORDAX_HPSPK_SFX";
constexpr const wchar_t* kAngle = L"KORDAX_HPSPK_SPKANGLE";
constexpr const wchar_t* kMode = L"KORDAX_HPSPK_MODE";
constexpr const wchar_t* kChannelCopy = L"Enable_Channel_COPY_LFX";
constexpr const wchar_t* kSwitchButton = L"BtnEnableQuibSurroundSpeakers";
constexpr const wchar_t* kChannelCopyButton = L"ChannelCopy";
constexpr const wchar_t* kExpansionSlider = L"SFExpansion";
constexpr const wchar_t* kAngleSlider = L"SPKAngle";
// The codes the device knows: 5, 10, 15, 20 and 30 degrees.
constexpr int32_t kLastAngleCode = 4;
// Stands for the device's value where it could not be read back.
constexpr int32_t kUnreadPosition = INT32_MIN;

// A slider position truncated toward zero; positions past any integer the device holds are
// brought into range first.
int32_t Truncated(float fValue) {
    // Casting a float beyond the int32_t range is undefined, so the clamp comes before the cast.
    // 12.9 gives 12, -12.9 gives -12, 2000000 gives 1000000, and NaN or infinity gives 0.
    return std::isfinite(fValue) ? static_cast<int32_t>(std::fmax(-1.0e6f, std::fmin(1.0e6f, fValue))) : 0;
}

} // namespace

// The size 19 is also fixed in the class. Removing a name without lowering it would leave a null
// entry at the end, which Refresh would pass on to EnableControls.
const wchar_t* const CQuibSurroundSpeakersHandler::kFollowers[19] = {
    L"QuibSurroundSpeakers_ChannelCopySF",
    L"Diagram",
    L"Quib_Logo_BW",
    L"QuibSurroundSpeakers_Sound_Field_Expansion",
    L"QuibSurroundSpeakers_Speaker_Angle",
    L"Tick1",
    L"Tick2",
    L"Tick3",
    L"Tick4",
    L"Tick5",
    L"Tick6",
    L"Tick7",
    L"QuibSurroundSpeakers_Narrow",
    L"QuibSurroundSpeakers_Wide",
    L"Angle5",
    L"Angle10",
    L"Angle15",
    L"Angle20",
    L"Angle30",
};

// The pages for the endpoint types use the other constructor to pass their own names.
CQuibSurroundSpeakersHandler::CQuibSurroundSpeakersHandler() : CQuibSurroundSpeakersHandler(L"QuibSurroundSpeakersHandler") {}

CQuibSurroundSpeakersHandler::CQuibSurroundSpeakersHandler(const wchar_t* handlerName) {
    m_strName = handlerName;
    m_bEnable = 0;
}

void CQuibSurroundSpeakersHandler::InitDefaults(uint32_t endpointType) {
    // No default for the expansion.
    const IntDefault defaults[] = {
        {kSwitch, 0}, {kUseHeadphones, 0}, {kChannelCopy, 0}, {kAngle, 0}, {kMode, 0},
    };
    // The headphone page's defaults hang on the same switch, so these values, with listening mode
    // 0, are written only while that switch cannot be read.
    WriteDefaultsWhenGateFails(endpointType, kSwitch, defaults, sizeof defaults / sizeof defaults[0]);
}

int32_t CQuibSurroundSpeakersHandler::AngleCode(float fDegrees) {
    // Integer division rounds down to a step of 5 degrees: 17 gives step 3 and code 2, which is 15
    // degrees. 25 gives step 5 and code 4, and 3 gives step 0, code -1, raised to 0.
    const int32_t step = Truncated(fDegrees) / 5;
    const int32_t code = step == 6 ? kLastAngleCode : step - 1;
    // Positions outside 5-30 degrees get the nearest code the device knows.
    return std::clamp(code, 0, kLastAngleCode);
}

float CQuibSurroundSpeakersHandler::AngleDegrees(int32_t code) {
    // The formula would give 25 for code 4, hence the special case. A position of 25 therefore
    // comes back as 30 after a round trip.
    return code == kLastAngleCode ? 30.0f : static_cast<float>((code + 1) * 5);
}

void CQuibSurroundSpeakersHandler::Refresh() {
    IDriverInstance* pDriver = GetDriverInstance();
    ApplyStereoGate();
    // One value: the switch, or the listening mode when the switch is on and the mode can be
    // read.
    int32_t value = 0;
    GetInt(pDriver, kSwitch, value);
    // m_bEnable is final only after this call, and bEnable below is taken from it.
    ShowEffectSwitch(value, FALSE);
    int32_t copy = 0;
    GetInt(pDriver, kChannelCopy, copy);
    m_bChannelCopy = static_cast<uint32_t>(copy);
    int32_t expansion = 0;
    GetInt(pDriver, kExpansion, expansion);
    m_fExpansion = static_cast<float>(expansion);
    int32_t angle = 0;
    GetInt(pDriver, kAngle, angle);
    m_fSpeakerAngle = AngleDegrees(angle);

    const BOOL bEnable = m_bEnable != 0;
    SetButtonCheck(kChannelCopyButton, m_bChannelCopy != 0);
    EnableControl(kChannelCopyButton, bEnable);
    // The positions are set without a redraw; InvalidateOwner at the end covers them all.
    for (const auto& [slider, position] : {std::pair{kExpansionSlider, m_fExpansion}, std::pair{kAngleSlider, m_fSpeakerAngle}}) {
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider))) {
            pSlider->SetValue(position, FALSE);
        }
        EnableControl(slider, bEnable);
    }
    EnableControls(kFollowers, sizeof kFollowers / sizeof kFollowers[0], bEnable);

    int32_t mode = 0;
    // A failed read hides the music and movie controls instead of showing a guessed mode.
    const BOOL bModeRead = GetInt(pDriver, kMode, mode) == 0;
    ShowModeGroup(bModeRead, mode, bEnable);
    InvalidateOwner();
}

void CQuibSurroundSpeakersHandler::ShowEffectSwitch(int32_t value, BOOL bRedraw) {
    // One value: the switch, or the listening mode when the switch is on and the mode can be
    // read.
    m_bEnable = static_cast<uint32_t>(value);
    // The listening mode matters only while the switch is on. Switch 1 with mode 0 shows this page
    // on; switch 1 with mode 1 shows it off, because the effect then belongs to the headphone
    // page.
    if (value != 0) {
        GetInt(GetDriverInstance(), kUseHeadphones, value);
        m_bEnable = value == 0 ? 1 : 0;
    }
    const BOOL bEnable = m_bEnable != 0;
    SetButtonCheck(kSwitchButton, bEnable, bRedraw);
    // Exactly one of the two diagrams is visible at a time.
    if (CxSkinCtrl* pOn = FindControl(L"Speaker_Diagram_On")) {
        pOn->SetVisible(bEnable, bRedraw);
    }
    if (CxSkinCtrl* pOff = FindControl(L"Speaker_Diagram_Off")) {
        pOff->SetVisible(!bEnable, bRedraw);
    }
}

BOOL CQuibSurroundSpeakersHandler::IsAvailable() {
    const wchar_t* const parameters[] = {kUseHeadphones, kChannelCopy, kAngle, kExpansion, kMode};
    return IsSwitchedEffectChanged(kSwitch, parameters, sizeof parameters / sizeof parameters[0]) ||
           IsInt16Changed(GetDriverInstance(), L"DevChannelNumControl");
}

// While the effect runs for headphones this page shows off, so a click writes switch 1 again and
// then listening mode 0, which moves the effect to the speakers.
int CQuibSurroundSpeakersHandler::ToggleEnable() { return ToggleHeadphoneSpeakerEffect(0); }

int CQuibSurroundSpeakersHandler::SetChannelCopy() { return FlipSwitch(m_bChannelCopy, kChannelCopy, kChannelCopyButton); }

int CQuibSurroundSpeakersHandler::WritePosition(const wchar_t* control, const wchar_t* slider, float fPosition,
                                                int32_t value, float& field, float (*toPosition)(int32_t)) {
    // Both callers have already turned the position into an integer, and NaN would have become 0,
    // so it is stopped here before anything is written.
    if (!std::isfinite(fPosition)) {
        return 0;
    }
    // The callback overwrites field, so the old position is copied first for the case where the
    // device's value cannot be read back.
    const float before = field;
    const auto show = [this, slider, &field, before, toPosition](int32_t device, BOOL bRedraw) {
        field = device == kUnreadPosition ? before : toPosition(device);
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider))) {
            pSlider->SetValue(field, bRedraw);
        }
    };
    // kUnreadPosition cannot collide with a value written here: expansions stay within a million
    // either way and angle codes within 0 to 4.
    if (WriteOrShowDevice(control, value, kUnreadPosition, show) != 0) {
        return 0;
    }
    ReportStatus(control, FALSE);
    // The field keeps the exact position, not the stored value: an expansion of 12.7 is written as
    // 12, and the field holds 12.7 until the next Refresh makes it 12.
    field = fPosition;
    return 1;
}

int CQuibSurroundSpeakersHandler::SetExpansion(float fValue) {
    return WritePosition(kExpansion, kExpansionSlider, fValue, Truncated(fValue), m_fExpansion,
                         [](int32_t expansion) { return static_cast<float>(expansion); });
}

int CQuibSurroundSpeakersHandler::SetSpeakerAngle(float fDegrees) {
    // AngleDegrees must undo AngleCode, or a refused write would put the thumb in the wrong place.
    return WritePosition(kAngle, kAngleSlider, fDegrees, AngleCode(fDegrees), m_fSpeakerAngle, &AngleDegrees);
}

int CQuibSurroundSpeakersHandler::SetMode(uint32_t mode) {
    WriteChoice(kMode, mode, &ModeButton);
    return 0;
}

BOOL CQuibSurroundSpeakersHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    // Every position the slider reports is written, while dragging too.
    if (name == kExpansionSlider) {
        // A refused write answers FALSE, the same as an unknown slider.
        return SetExpansion(fValue);
    }
    if (name == kAngleSlider) {
        return SetSpeakerAngle(fValue);
    }
    return FALSE;
}

BOOL CQuibSurroundSpeakersHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        return ToggleEnable();
    }
    if (name == kChannelCopyButton) {
        return SetChannelCopy();
    }
    return OnSharedButtonClick(name);
}
