/*
 * Implements the plumbing that effect pages inherit, in two halves. The static half talks to the
 * driver instance: it writes defaults behind a gate control, compares live with cached values and
 * reads the channel count. The other half acts on the page: it uses that count to grey or hide
 * content, and it looks controls up by name on each call, so no control pointer is kept here.
 */
#include "EffectPage.h"

#include "IMainHandler.h"
#include "PageControls.h"
#include "SkinMessageBox.h"
#include "VeltraneApp.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"

using namespace page_controls;

BOOL CEffectHandler::WriteDefaultsWhenGateFails(uint32_t endpointType, const wchar_t* gateControl,
                                                const IntDefault* defaults, size_t count) {
    IDriverInstance* pDriver = GetDriverInstance();
    // The driver test comes first and also ends in FALSE, so FALSE means that nothing was written,
    // not that the gate was found readable.
    if (pDriver == nullptr || IsGateReadable(endpointType, gateControl)) {
        return FALSE;
    }
    for (size_t i = 0; i < count; ++i) {
        const int32_t value = defaults[i].Value;
        pDriver->SetControlByType(endpointType, defaults[i].Control, &value, ValueType::Int, 4, nullptr, 0, 0);
    }
    return TRUE;
}

// Only the result code counts, with 0 as success; the value read is dropped. An effect that is
// switched off therefore still has a readable gate and keeps its settings.
BOOL CEffectHandler::IsGateReadable(uint32_t endpointType, const wchar_t* gateControl) {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t gate = 0;
    void* pValue = &gate;
    return pDriver != nullptr &&
           pDriver->GetControlByType(endpointType, gateControl, &pValue, ValueType::Int, 4, nullptr, 0, 0, 1, 0) == 0;
}

BOOL CEffectHandler::IsAnyIntChanged(const wchar_t* const* controls, size_t count) {
    IDriverInstance* pDriver = GetDriverInstance();
    for (size_t i = 0; i < count; ++i) {
        if (IsIntChanged(pDriver, controls[i])) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CEffectHandler::IsSwitchedEffectChanged(const wchar_t* switchControl, const wchar_t* const* parameters,
                                             size_t count) {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t live = 0;
    int32_t cached = 0;
    // The live read must leave the cache alone and comes before the cached one: a read that
    // refreshed the cache would make both values equal and hide the change. Live 1 against cached
    // 0 gives TRUE at once, 0 against 0 gives FALSE whatever the parameters hold, and 1 against 1
    // leaves the answer to the parameters.
    GetInt(pDriver, switchControl, live, Read::LiveNoCache);
    GetInt(pDriver, switchControl, cached, Read::Cache);
    if (live != cached) {
        return TRUE;
    }
    return live != 0 && IsAnyIntChanged(parameters, count);
}

void CEffectHandler::ReportStatus(const std::wstring& control, BOOL bSwitch) {
    if (auto* pMain = dynamic_cast<IMainHandler*>(GetMainHandler())) {
        pMain->UpdateStatus(control.c_str(), bSwitch);
    }
}

// The 0 for a failed read closes both gates below, since it is neither 2 nor above 2. A count of 2
// opens only the stereo gate, 6 only the multichannel one, and 1 neither.
int CEffectHandler::ReadChannelCount() {
    uint16_t channels = 0;
    return GetInt16(GetDriverInstance(), L"DevChannelNumControl", channels) == 0 ? channels : 0;
}

BOOL CEffectHandler::ApplyStereoGate() {
    const BOOL bUsable = ReadChannelCount() == 2;
    ShowGreyContent(!bUsable);
    return bUsable;
}

BOOL CEffectHandler::ApplyMultichannelGate() {
    const BOOL bShown = ReadChannelCount() > 2;
    ShowMainContent(bShown);
    return bShown;
}

void CEffectHandler::EnableControl(const std::wstring& name, BOOL bEnable) {
    if (CxSkinCtrl* pCtrl = FindControl(name)) {
        pCtrl->EnableWindow(bEnable, FALSE);
    }
}

void CEffectHandler::EnableControls(const wchar_t* const* names, size_t count, BOOL bEnable) {
    for (size_t i = 0; i < count; ++i) {
        EnableControl(names[i], bEnable);
    }
}

void CEffectHandler::SetButtonCheck(const std::wstring& name, BOOL bCheck, BOOL bRedraw) {
    // The cast gives null both for a missing control and for one that is not a button, so either
    // case is skipped.
    if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(name))) {
        pButton->SetCheck(bCheck, bRedraw);
    }
}

IxSkinComboBox* CEffectHandler::FindComboBox(const std::wstring& name) const {
    return dynamic_cast<IxSkinComboBox*>(FindControl(name));
}

int CEffectHandler::ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int nStyle) {
    // A page without an owner still shows its message, only with no parent window.
    CWnd* pParent = m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr;
    return ShowSkinMessageBox(pParent, theApp.GetLanguageText(textKey), theApp.GetLanguageText(titleKey), nStyle);
}
