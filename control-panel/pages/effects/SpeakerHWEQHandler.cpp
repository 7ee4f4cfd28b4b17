/*
 * Two tone levels travel between the device and their sliders as floats, without conversion.
 * Refresh reads both levels into the fields and then shows the fields; a slider move goes through
 * SetLevel, which reports a level the device took and restores the thumb after a refusal.
 * IsAvailable compares live values with cached ones to find changes.
 */
#include "SpeakerHWEQHandler.h"

#include "PageControls.h"

#include "skin/SkinSlider.h"

#include <cmath>

using namespace page_controls;

namespace {

constexpr const wchar_t* kBass = L"HWEQBassControl";
constexpr const wchar_t* kTreble = L"HWEQTrebleControl";
constexpr const wchar_t* kBassSlider = L"BassLevel";
constexpr const wchar_t* kTrebleSlider = L"TrebleLevel";
// Levels closer than this are the same level.
constexpr float kTolerance = 0.03f;

bool IsLevelChanged(IDriverInstance* pDriver, const wchar_t* control) {
    float live = 0.0f;
    float cached = 0.0f;
    GetFloat(pDriver, control, live, Read::LiveNoCache);
    GetFloat(pDriver, control, cached, Read::Cache);
    const float difference = std::fabs(live - cached);
    // Written as a negation so that a NaN difference counts as a change; a plain >= would miss it.
    // 1.00 against 1.02 is the same level, 1.00 against 1.05 is not.
    return !(difference < kTolerance);
}

} // namespace

CSpeakerHWEQHandler::CSpeakerHWEQHandler() {
    m_strName = L"SpeakerHWEQ";
}

CSpeakerHWEQHandler::~CSpeakerHWEQHandler() = default;

void CSpeakerHWEQHandler::ReadLevels() {
    IDriverInstance* pDriver = GetDriverInstance();
    float value = 0.0f;
    if (GetFloat(pDriver, kBass, value) == 0) {
        m_fBass = value;
    }
    if (GetFloat(pDriver, kTreble, value) == 0) {
        m_fTreble = value;
    }
}

void CSpeakerHWEQHandler::ShowLevel(const wchar_t* slider, float fValue) {
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider))) {
        pSlider->SetValue(fValue, TRUE);
    }
}

void CSpeakerHWEQHandler::Refresh() {
    // The fields must be filled first, since ShowLevel is given their values. After a failed read
    // the slider shows the last known level.
    ReadLevels();
    ShowLevel(kBassSlider, m_fBass);
    ShowLevel(kTrebleSlider, m_fTreble);
    InvalidateOwner();
}

BOOL CSpeakerHWEQHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    return IsLevelChanged(pDriver, kBass) || IsLevelChanged(pDriver, kTreble);
}

// The control is recognised by its pointer, not its text, so callers have to pass kBass or kTreble
// themselves. An equal string at another address would select the treble field.
void CSpeakerHWEQHandler::SetLevel(const wchar_t* control, const wchar_t* slider, float fValue) {
    // A refused level: the thumb goes back to the level the device holds (nothing while it is held).
    float& field = control == kBass ? m_fBass : m_fTreble;
    const auto showLevel = [this, slider, &field](float level, BOOL bRedraw) {
        field = level;
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider))) {
            pSlider->SetValue(level, bRedraw);
        }
    };
    if (WriteFloatOrShowDevice(control, fValue, field, showLevel) == 0) {
        ReportStatus(control, FALSE);
    }
}

void CSpeakerHWEQHandler::SetBassLevel(float fValue) {
    SetLevel(kBass, kBassSlider, fValue);
}

void CSpeakerHWEQHandler::SetTrebleLevel(float fValue) {
    SetLevel(kTreble, kTrebleSlider, fValue);
}

BOOL CSpeakerHWEQHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    if (name == kBassSlider) {
        SetBassLevel(fValue);
        // TRUE means the slider belongs to this page; it does not tell whether the device took the
        // level.
        return TRUE;
    }
    if (name == kTrebleSlider) {
        SetTrebleLevel(fValue);
        return TRUE;
    }
    return FALSE;
}
