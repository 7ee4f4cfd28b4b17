/*
 * Drives two karaoke effects through one set of routines, with tables indexed by effect supplying
 * control names, value types and reset values. Refresh reads the device into m_effects, and the
 * show routines paint the controls from those fields, so a field has to be stored before the
 * routine that shows it runs. Clicks and slider moves write the device first; the field and its
 * controls then follow the outcome. IsAvailable compares live with cached values and leaves the
 * page alone.
 */
#include "KaraokeHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"

#include "markup/TextFormat.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

using namespace page_controls;

// The header's extern declaration must be visible here, since a const object at namespace scope is
// otherwise local to its file. New names go in as pairs, key shift first, because UpdateGroup
// walks the table in steps of two.
const wchar_t* const kKaraokeControls[kKaraokeControlCount] = {
    L"BtnEnableKeyShifting", L"BtnEnableVocalCanellation", L"KeyShifting", L"VocalCanellation",
    L"KeyShiftValue",        L"VocalCancelValue",          L"Tick1",       L"Tick6",
    L"Tick2",                L"Tick7",                     L"Tick3",       L"Tick8",
    L"Tick4",                L"Tick9",                     L"Tick5",       L"Tick10",
    L"Low",                  L"Voice",                     L"High",        L"NoVoice",
};

namespace {

// What differs between the two effects.
struct KaraokeEffect {
    const wchar_t* Feature;
    const wchar_t* Switch;
    const wchar_t* Level;
    uint32_t LevelType; // the value type of the level's reads and slider writes
    const wchar_t* ResetButton;
    int32_t ResetValue;
};

const KaraokeEffect kEffects[2] = {
    {L"PitchShifter", L"Enable_KEYSHIFT_GFX", L"KEYSHIFT_LEVEL", ValueType::Int0, L"BtnKSReset", 0},
    {L"VocalFading", L"Enable_VOCALCANCEL_GFX", L"VOCALCANCEL_LEVEL", ValueType::Int, L"BtnVCReset", 50},
};

// Plus the effect's index this is its slider (2 or 3), and also where UpdateGroup starts enabling,
// so the switch buttons at 0 and 1 stay out of that loop.
constexpr int kFirstGroupPosition = 2;

// Gives -1 without a driver and leaves value untouched. Live raises the first of the two trailing
// flags, Cache the second, LiveNoCache neither.
int ReadKaraokeInt(const wchar_t* control, uint32_t type, int32_t& value, Read mode) {
    IDriverInstance* pDriver = CBaseHandler::GetDriverInstance();
    if (pDriver == nullptr) {
        return -1;
    }
    void* pValue = &value;
    return pDriver->GetControl(control, &pValue, type, 4, nullptr, 0, 0, mode == Read::Live ? 1 : 0,
                               mode == Read::Cache ? 1 : 0);
}

} // namespace

CKaraokeHandler::CKaraokeHandler(const wchar_t* handlerName) {
    m_strName = handlerName;
}

CKaraokeHandler::~CKaraokeHandler() = default;

void CKaraokeHandler::InitDefaults(uint32_t endpointType) {
    // The levels 50 and 0 repeat the reset values in kEffects and the initial fields in the
    // header; keep the three equal.
    const IntDefault defaults[] = {{kEffects[KeyShift].Switch, 0},
                                   {kEffects[VocalCancel].Switch, 0},
                                   {kEffects[VocalCancel].Level, 50},
                                   {kEffects[KeyShift].Level, 0}};
    WriteDefaultsWhenGateFails(endpointType, kEffects[KeyShift].Switch, defaults, sizeof defaults / sizeof defaults[0]);
}

// ---- showing the fields ----

void CKaraokeHandler::ShowLevel(int effect, BOOL bSlider) {
    const int32_t level = m_effects[effect].Level;
    if (bSlider) {
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(kKaraokeControls[kFirstGroupPosition + effect]))) {
            pSlider->SetValue(static_cast<float>(level), TRUE);
        }
    }
    if (auto* pBox = dynamic_cast<IxSkinTextBox*>(FindControl(kKaraokeControls[4 + effect]))) {
        pBox->SetText(FormatString(L"%d", level), TRUE);
    }
}

void CKaraokeHandler::UpdateGroup(int effect) {
    const KaraokeEffect& e = kEffects[effect];
    EffectState& state = m_effects[effect];
    IDriverInstance* pDriver = GetDriverInstance();
    // An unsupported feature, or no driver, also clears the field, so the code below sees the
    // effect as off and disables its whole group.
    if (pDriver == nullptr || pDriver->IsFeatureSupported(e.Feature) == 0) {
        EnableControl(kKaraokeControls[effect], FALSE);
        state.Switch = 0;
    }
    SetButtonCheck(kKaraokeControls[effect], state.Switch != 0);
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(kKaraokeControls[kFirstGroupPosition + effect]))) {
        pSlider->SetValue(static_cast<float>(state.Level), FALSE);
    }
    ShowLevel(effect, FALSE);
    EnableControl(e.ResetButton, state.Switch != 0);
    // Key shift visits 2, 4 up to 18 and vocal cancel 3, 5 up to 19: the slider, value box and
    // scale controls of one effect.
    for (int position = kFirstGroupPosition + effect; position < kKaraokeControlCount; position += 2) {
        EnableControl(kKaraokeControls[position], state.Switch != 0);
    }
}

void CKaraokeHandler::UpdateLogo() {
    EnableControl(L"Sonqel_Logo", m_effects[KeyShift].Switch != 0 || m_effects[VocalCancel].Switch != 0);
}

void CKaraokeHandler::Refresh() {
    int32_t value = 0;
    for (int effect : {KeyShift, VocalCancel}) {
        if (ReadKaraokeInt(kEffects[effect].Switch, ValueType::Int, value, Read::Live) == 0) {
            m_effects[effect].Switch = static_cast<uint32_t>(value);
        }
    }
    for (int effect : {VocalCancel, KeyShift}) {
        if (ReadKaraokeInt(kEffects[effect].Level, kEffects[effect].LevelType, value, Read::Live) == 0) {
            m_effects[effect].Level = value;
        }
    }
    // UpdateGroup can clear the switch of an unsupported feature, so both groups come before
    // UpdateLogo, which looks at both switches.
    UpdateGroup(KeyShift);
    UpdateGroup(VocalCancel);
    UpdateLogo();
    InvalidateOwner();
}

BOOL CKaraokeHandler::IsAvailable() {
    // One pair for every control: a read that fails keeps what the pair held before.
    int32_t live = 0;
    int32_t cached = 0;
    auto differs = [&live, &cached](const wchar_t* control) {
        ReadKaraokeInt(control, ValueType::Int, live, Read::LiveNoCache);
        ReadKaraokeInt(control, ValueType::Int, cached, Read::Cache);
        return live != cached;
    };
    if (differs(kEffects[KeyShift].Switch)) {
        return TRUE;
    }
    // Here live is the key-shift switch that differs has just read; the level of an effect that is
    // off is not compared.
    if (live != 0 && differs(kEffects[KeyShift].Level)) {
        return TRUE;
    }
    // 1 against 0 returns TRUE and 0 against 0 returns FALSE; only a switch that is on in both
    // copies goes on to its level.
    if (differs(kEffects[VocalCancel].Switch) || live == 0) {
        return live != cached;
    }
    return differs(kEffects[VocalCancel].Level);
}

// ---- changes ----

uint32_t CKaraokeHandler::ToggleEffect(int effect) {
    EffectState& state = m_effects[effect];
    // The button turned over with the click; a refused write shows the state the device kept.
    if (FlipSwitchOrShowDevice(kEffects[effect].Switch, state.Switch, [this, effect](int32_t on, BOOL bRedraw) {
            SetButtonCheck(kKaraokeControls[effect], on != 0, bRedraw);
        }) != 0) {
        return 0;
    }
    // Reached only when the switch was written. The group comes before the logo for the same
    // reason as in Refresh.
    UpdateGroup(effect);
    UpdateLogo();
    InvalidateOwner();
    ReportStatus(kEffects[effect].Switch, TRUE);
    return 1;
}

int CKaraokeHandler::WriteLevel(int effect, uint32_t type, int32_t level) {
    const KaraokeEffect& e = kEffects[effect];
    // A refused level: the thumb and the box show the level the device holds (the thumb
    // nothing while it is held), or the one from before when it cannot be read.
    const int result = WriteOrShowDevice(e.Level, type, level, m_effects[effect].Level,
                                         [this, effect](int32_t device, BOOL) {
                                             // Stored before showing, because ShowLevel takes its
                                             // number from the field.
                                             m_effects[effect].Level = device;
                                             ShowLevel(effect, TRUE);
                                         });
    if (result == 0) {
        m_effects[effect].Level = level;
        ReportStatus(e.Level, FALSE);
    }
    return result;
}

uint32_t CKaraokeHandler::SetEffectLevel(int effect, float fLevel) {
    // A position of 3.7 is written and kept as 3. The thumb stays where the user put it, so only
    // the box is updated below.
    if (WriteLevel(effect, kEffects[effect].LevelType, TruncateSliderValue(fLevel)) != 0) {
        return 0;
    }
    ShowLevel(effect, FALSE);
    InvalidateOwner();
    return 1;
}

void CKaraokeHandler::ResetLevel(int effect) {
    // The reset writes Int0 for both effects, while vocal cancel's slider writes use Int. A click
    // does not move the thumb, so slider and box are both shown.
    if (WriteLevel(effect, ValueType::Int0, kEffects[effect].ResetValue) == 0) {
        ShowLevel(effect, TRUE);
    }
}

uint32_t CKaraokeHandler::SetKeyShiftEnable() {
    return ToggleEffect(KeyShift);
}

uint32_t CKaraokeHandler::SetKeyShiftLevel(float fLevel) {
    return SetEffectLevel(KeyShift, fLevel);
}

uint32_t CKaraokeHandler::SetVocalCancelEnable() {
    return ToggleEffect(VocalCancel);
}

uint32_t CKaraokeHandler::SetVocalCancelLevel(float fLevel) {
    return SetEffectLevel(VocalCancel, fLevel);
}

// An unknown name is answered with TRUE as well, and a refused write shows only in the controls,
// not in the result.
BOOL CKaraokeHandler::OnButtonClick(const std::wstring& name) {
    if (name == kKaraokeControls[KeyShift]) {
        SetKeyShiftEnable();
    } else if (name == kEffects[KeyShift].ResetButton) {
        ResetLevel(KeyShift);
    } else if (name == kEffects[VocalCancel].ResetButton) {
        ResetLevel(VocalCancel);
    } else if (name == kKaraokeControls[VocalCancel]) {
        SetVocalCancelEnable();
    }
    return TRUE;
}

BOOL CKaraokeHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    if (name == kKaraokeControls[kFirstGroupPosition + KeyShift]) {
        SetKeyShiftLevel(fValue);
        return TRUE;
    }
    if (name == kKaraokeControls[kFirstGroupPosition + VocalCancel]) {
        SetVocalCancelLevel(fValue);
        return TRUE;
    }
    return FALSE;
}
