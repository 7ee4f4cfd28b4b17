/*
 * Shows and sets a microphone boost that is a float level with a range from Vista on and an
 * integer switch before. Refresh reads the device, chooses between slider and check button, and
 * keeps the choice in m_bSliderForm, which SetBoost consults when a write is refused. Clicks and
 * slider moves both end in SetBoost, the only write outside InitDefaults. The fields hold whole
 * numbers even where the device takes a fraction.
 */
#include "MicInBoostHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"
#include "VeltraneApp.h"

#include "markup/TextFormat.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDraw.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

#include <cmath>

using namespace page_controls;

namespace {

constexpr const wchar_t* kBoost = L"BoostControl";
constexpr const wchar_t* kCheckButton = L"BtnEnableBoost";
constexpr const wchar_t* kSlider = L"Boost";

// The argument words of the float control's reads.
enum BoostArg : int32_t { Level = 0, Maximum = 1, Minimum = 2, Step = 3 };

// The range used when the device reports none.
constexpr int32_t kFallbackMaximum = 30;
// From a minimum of 0, the fallbacks make 30 steps, so a device that reports no range gets the
// slider.
constexpr int32_t kFallbackStep = 1;
// Before Vista the switch turns on to this level.
constexpr int32_t kSwitchLevel = 20;

constexpr float kBoostTolerance = 0.03f;

BOOL IsVista() {
    return theApp.IsVistaOrLater() ? TRUE : FALSE;
}

} // namespace

CMicInBoostHandler::CMicInBoostHandler() {
    m_strName = L"MicInBoostHandler";
}

void CMicInBoostHandler::InitDefaults(uint32_t endpointType) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    if (IsVista()) {
        float level = 0.0f;
        int32_t arg = Level;
        void* pValue = &level;
        void* pArg = &arg;
        // The level itself is not used; the read only tells whether there is one.
        if (pDriver->GetControlByType(endpointType, kBoost, &pValue, ValueType::Float, 4, &pArg, ValueType::Int, 4, 0,
                                      0) != 0) {
            const float zero = 0.0f;
            // The read was handed the address of arg, so it is set again before the write relies
            // on it.
            arg = Level;
            pDriver->SetControlByType(endpointType, kBoost, &zero, ValueType::Float, 4, &arg, ValueType::Int, 4);
        }
        return;
    }
    int32_t value = 0;
    void* pValue = &value;
    const bool read = pDriver->GetControlByType(endpointType, kBoost, &pValue, ValueType::Int, 4, nullptr, 0, 0, 1, 0) == 0;
    // Only 0 and 1 are valid switch values.
    if (!read || static_cast<uint32_t>(value) >= 2) {
        const int32_t off = 0;
        pDriver->SetControlByType(endpointType, kBoost, &off, ValueType::Int, 4, nullptr, 0, 0);
    }
}

// ---- showing the fields ----

void CMicInBoostHandler::ShowForm(BOOL bSlider) {
    m_bSliderForm = bSlider;
    if (CxSkinCtrl* pSlider = FindControl(L"ShowSlider")) {
        pSlider->SetVisible(bSlider, FALSE);
    }
    if (CxSkinCtrl* pCheck = FindControl(L"ShowCheckBox")) {
        pCheck->SetVisible(!bSlider, FALSE);
    }
}

void CMicInBoostHandler::ShowLevelText(BOOL bRedraw) {
    if (auto* pBox = dynamic_cast<IxSkinTextBox*>(FindControl(L"BoostValue"))) {
        pBox->SetText(FormatString(L"%d", m_nLevel), bRedraw);
    }
}

// Takes everything from the fields, so Refresh has to store the range and level first.
void CMicInBoostHandler::ShowSliderForm() {
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(kSlider))) {
        pSlider->SetMaximum(m_nMaximum);
        pSlider->SetMinimum(m_nMinimum);
        pSlider->SetSmallChange(m_nStep);
        pSlider->SetValue(static_cast<float>(m_nLevel), FALSE);
    }
    if (CxSkinCtrl* pLow = FindControl(L"BoostLowValue")) {
        pLow->SetText(FormatString(L"%d", m_nMinimum));
    }
    if (CxSkinCtrl* pHigh = FindControl(L"BoostHighValue")) {
        pHigh->SetText(FormatString(L"%d", m_nMaximum));
    }
    ShowLevelText(FALSE);
}

void CMicInBoostHandler::Refresh() {
    IDriverInstance* pDriver = GetDriverInstance();
    BOOL bSlider = FALSE;
    if (IsVista()) {
        // Maximum and step start from the fallbacks on each pass, so a failed read does not keep
        // those of an earlier one.
        m_nMaximum = kFallbackMaximum;
        m_nStep = kFallbackStep;
        float value = 0.0f;
        if (GetFloatArg(pDriver, kBoost, Maximum, value, Read::LiveNoCache) == 0) {
            m_nMaximum = TruncateSliderValue(value);
        }
        if (GetFloatArg(pDriver, kBoost, Minimum, value, Read::LiveNoCache) == 0) {
            m_nMinimum = TruncateSliderValue(value);
        }
        if (GetFloatArg(pDriver, kBoost, Step, value, Read::LiveNoCache) == 0) {
            // A step of 0.5 becomes 0 here and then counts as no step below.
            m_nStep = TruncateSliderValue(value);
        }
        if (GetFloatArg(pDriver, kBoost, Level, value, Read::Live) == 0) {
            m_nLevel = TruncateSliderValue(value);
        }
        // A step of 0 (or below) divides nothing: the range is then shown as a slider when it
        // is wider than one level.
        const int64_t range = static_cast<int64_t>(m_nMaximum) - m_nMinimum;
        // 0 to 20 in steps of 20 is one step and gets the button; 0 to 30 in steps of 10 is three
        // and gets the slider. The range is taken in 64 bits because the ends can lie further
        // apart than 32 bits can hold.
        const int64_t steps = m_nStep > 0 ? range / m_nStep : range;
        bSlider = steps >= 2;
    } else {
        int32_t value = 0;
        if (GetInt(pDriver, kBoost, value, Read::Live) == 0) {
            // Turned into a level so that a nonzero m_nLevel means on, whichever platform it came
            // from.
            m_nLevel = value != 0 ? kSwitchLevel : 0;
        }
    }
    ShowForm(bSlider);
    if (bSlider) {
        ShowSliderForm();
    } else if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(kCheckButton))) {
        pButton->SetCheck(m_nLevel != 0, TRUE);
    }
    InvalidateOwner();
}

BOOL CMicInBoostHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || pDriver->IsFeatureSupported(L"Boost") == 0) {
        return FALSE;
    }
    if (IsVista()) {
        // Both start at 0, so if neither read succeeds they are equal and the answer is FALSE.
        float live = 0.0f;
        float cached = 0.0f;
        GetFloatArg(pDriver, kBoost, Level, live, Read::LiveNoCache);
        GetFloat(pDriver, kBoost, cached, Read::Cache);
        return IsFloatEqual(live, cached, kBoostTolerance) ? FALSE : TRUE;
    }
    return IsIntChanged(pDriver, kBoost) ? TRUE : FALSE;
}

// ---- changes ----

uint32_t CMicInBoostHandler::SetBoost(float fLevel) {
    IDriverInstance* pDriver = GetDriverInstance();
    const int32_t level = TruncateSliderValue(fLevel);
    // A slider at 12.7 sends 12.7 from Vista on, while the field and the box keep 12. Before Vista
    // the device gets just 0 or 1.
    const int result = IsVista() ? SetFloatArg(pDriver, kBoost, Level, fLevel) : SetInt(pDriver, kBoost, level != 0 ? 1 : 0);
    if (result == 0) {
        m_nLevel = level;
    }
    // Also runs after a refusal, when the field is unchanged and the box shows the earlier level
    // again.
    ShowLevelText(TRUE);
    if (result != 0 && !m_bSliderForm) {
        // The button turned over with the click; the device kept its state.
        if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(kCheckButton))) {
            pButton->SetCheck(m_nLevel != 0, TRUE);
        }
    }
    return result == 0 ? 1 : 0;
}

BOOL CMicInBoostHandler::OnButtonClick(const std::wstring& name) {
    if (name != kCheckButton) {
        return TRUE;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    float level = 0.0f;
    if (IsVista()) {
        float value = 0.0f;
        // The device is asked, not the field. A level of 0 goes to the maximum and another, such
        // as 10, to the minimum; after a failed read SetBoost gets 0.
        if (GetFloatArg(pDriver, kBoost, Level, value, Read::Live) == 0) {
            // A value that is not a number counts as on.
            level = static_cast<float>(value == 0.0f ? m_nMaximum : m_nMinimum);
        }
    } else {
        int32_t value = 0;
        if (GetInt(pDriver, kBoost, value, Read::Live) == 0) {
            // Refresh leaves the range alone before Vista, so the header's 20 and 0 apply: a click
            // while off gives 20, which SetBoost writes as 1 and keeps as 20, matching
            // kSwitchLevel.
            level = static_cast<float>(value == 0 ? m_nMaximum : m_nMinimum);
        }
    }
    SetBoost(level);
    return TRUE;
}

BOOL CMicInBoostHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    if (name != kSlider) {
        return FALSE;
    }
    // Passes on SetBoost's result, so a refused write returns 0 just as an unknown name does.
    return SetBoost(fValue);
}
