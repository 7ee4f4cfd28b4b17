/*
 * Drives one integer device control and mirrors it on a check button. A button click reaches
 * ToggleAGC and a slider move reaches SetAGC; both write through WriteSwitch and turn its
 * zero-for-success result into 1 for the caller. Refresh shows the device's value on the button
 * and repaints.
 */
#include "AGCHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"

#include "skin/SkinButton.h"

using namespace page_controls;

namespace {

constexpr const wchar_t* kSwitch = L"AGCControl";
constexpr const wchar_t* kButton = L"BtnEnableAGC";

int WriteSwitch(int32_t value) {
    IDriverInstance* pDriver = CBaseHandler::GetDriverInstance();
    // A missing driver gives -1, so callers handle it like a refused write.
    return pDriver != nullptr ? pDriver->SetControl(kSwitch, &value, ValueType::Int0, 4, nullptr, 0, 0) : -1;
}

} // namespace

CAGCHandler::CAGCHandler() {
    m_strName = L"AGCHandler";
}

CAGCHandler::~CAGCHandler() = default;

uint32_t CAGCHandler::GetAGC() {
    int32_t value = 0;
    return GetInt(GetDriverInstance(), kSwitch, value) == 0 && value != 0 ? 1 : 0;
}

uint32_t CAGCHandler::SetAGC(float fLevel) {
    // Fractions below one count as off: 0.7 truncates to 0 and writes 0, while 1.2 writes 1.
    return WriteSwitch(TruncateSliderValue(fLevel) != 0 ? 1 : 0) == 0 ? 1 : 0;
}

uint32_t CAGCHandler::ToggleAGC() {
    // Read before the write, because the refusal branch needs this value to restore the button.
    const uint32_t state = GetAGC();
    if (WriteSwitch(state != 0 ? 0 : 1) != 0) {
        // The button turned over with the click; it shows what the device kept.
        if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(kButton))) {
            pButton->SetCheck(state, TRUE);
        }
        return 0;
    }
    return 1;
}

void CAGCHandler::Refresh() {
    const uint32_t state = GetAGC();
    if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(kButton))) {
        pButton->SetCheck(state, TRUE);
    }
    InvalidateOwner();
}

BOOL CAGCHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || pDriver->IsFeatureSupported(L"AGC") == 0) {
        return FALSE;
    }
    return IsIntChanged(pDriver, kSwitch);
}

BOOL CAGCHandler::OnButtonClick(const std::wstring& name) {
    if (name == kButton) {
        ToggleAGC();
    }
    return TRUE;
}

BOOL CAGCHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    return name == L"AGC" ? SetAGC(fValue) : FALSE;
}
