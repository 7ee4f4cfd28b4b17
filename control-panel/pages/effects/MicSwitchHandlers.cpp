/*
 * Ties one driver switch per page to a check button, two diagrams and an optional logo, all named
 * in a constant table. A click sends the inverted state through WriteSwitch; once it is taken, the
 * page stores it, reports it and calls Refresh, which paints what the device now holds. A refused
 * write ends in WriteSwitch's callback, which stores and paints the device's state instead. Three
 * pages keep their state in a static flag reached by reference, while beam forming has a field of
 * its own.
 */
#include "MicSwitchHandlers.h"

#include "PageControls.h"

#include "skin/LayerWnd.h"
#include "skin/SkinCtrl.h"

using namespace page_controls;

namespace {

// Pages hold a reference to their table, not a copy, so the tables must outlive them; static
// storage ensures that.
const MicSwitchPageNames kAecNames = {L"Enable_AEC_LFX", L"BtnEnableAEC", L"Diagram_AECOn", L"Diagram_AECOff",
                                      nullptr};
const MicSwitchPageNames kBeamFormingNames = {L"Enable_MICARRAY_LFX", L"BtnEnableBeamForming", L"Diagram_BEAMOn",
                                              L"Diagram_BEAMOff", nullptr};
const MicSwitchPageNames kEncNames = {L"Enable_ENC_LFX", L"BtnEnableENC", L"Diagram_ENCOn", L"Diagram_ENCOff",
                                      L"MicInENC_Logo_Image"};
const MicSwitchPageNames kNoiseReductionNames = {L"NR_Enable", L"BtnEnableNR", L"Diagram_NROn", L"Diagram_NROff",
                                                 L"NR_Logo"};

} // namespace

// Each flag is shared by all page objects of its class, so a refresh of one page changes the state
// the others will toggle from.
uint32_t CMicInAECHandler::s_bEnabled = 0;
uint32_t CMicInENCHandler::s_bEnabled = 0;
uint32_t CMicInNoiseReductionHandler::s_bEnabled = 0;

// ---- the shared pattern ----

CMicSwitchPage::CMicSwitchPage(const wchar_t* handlerName, const MicSwitchPageNames& names) : m_Names(names) {
    m_strName = handlerName;
}

// A failed read leaves value alone, so callers set it to 0 beforehand to have failure count as
// off.
int CMicSwitchPage::ReadSwitch(int32_t& value) const {
    return GetInt(GetDriverInstance(), m_Names.Control, value, Read::Live);
}

int CMicSwitchPage::WriteSwitch(BOOL bOn) {
    uint32_t& state = SwitchState();
    // The old state goes along as the fallback for a device that cannot be read. Success does not
    // touch it: the caller has to store the new state.
    return WriteOrShowDevice(m_Names.Control, bOn ? 1 : 0, static_cast<int32_t>(state),
                             [this, &state](int32_t device, BOOL) {
                                 state = device != 0 ? 1 : 0;
                                 ShowSwitch(state != 0);
                             });
}

// Exactly one of the two diagrams is made visible, and the single InvalidateOwner at the end
// covers all the changes.
void CMicSwitchPage::ShowSwitch(BOOL bOn) {
    SetButtonCheck(m_Names.Button, bOn);
    if (m_Names.Logo != nullptr) {
        EnableControl(m_Names.Logo, bOn);
    }
    if (CxSkinCtrl* pOn = FindControl(m_Names.DiagramOn)) {
        pOn->SetVisible(bOn, FALSE);
    }
    if (CxSkinCtrl* pOff = FindControl(m_Names.DiagramOff)) {
        pOff->SetVisible(!bOn, FALSE);
    }
    InvalidateOwner();
}

BOOL CMicSwitchPage::IsAvailable() {
    return IsIntChanged(GetDriverInstance(), m_Names.Control);
}

void CMicSwitchPage::InitSwitchDefault(uint32_t endpointType, const wchar_t* control) {
    const IntDefault defaults[] = {{control, 0}};
    WriteDefaultsWhenGateFails(endpointType, control, defaults, 1);
}

// ---- the pages with a class-wide flag ----

CMicFlagSwitchPage::CMicFlagSwitchPage(const wchar_t* handlerName, const MicSwitchPageNames& names,
                                       uint32_t& classFlag)
    : CMicSwitchPage(handlerName, names), m_Flag(classFlag) {}

void CMicFlagSwitchPage::Refresh() {
    int32_t value = 0;
    ReadSwitch(value);
    // The flag is reduced to 0 or 1, so a device value of 5 is kept as 1.
    m_Flag = value != 0 ? 1 : 0;
    ShowSwitch(m_Flag);
}

BOOL CMicFlagSwitchPage::OnButtonClick(const std::wstring&) {
    // A refused write has shown the device's state again and reports nothing.
    const uint32_t next = m_Flag != 0 ? 0 : 1;
    // WriteEnable answers 1 for success, the reverse of WriteSwitch. The flag must still hold the
    // old state during this call, because WriteSwitch passes it on as the fallback.
    if (WriteEnable(static_cast<int32_t>(next)) == 0) {
        return TRUE;
    }
    m_Flag = next;
    ReportStatus(m_Names.Control, TRUE);
    // Reading back lets the device have the last word: if it holds something other than what was
    // written, the page shows that.
    Refresh();
    return TRUE;
}

CMicInAECHandler::CMicInAECHandler() : CMicFlagSwitchPage(L"MicInAECHandler", kAecNames, s_bEnabled) {}

void CMicInAECHandler::InitDefaults(uint32_t endpointType) {
    InitSwitchDefault(endpointType, kAecNames.Control);
}

uint32_t CMicInAECHandler::SetEnable(const std::wstring&, int32_t enable) {
    if (WriteSwitch(enable != 0) != 0) {
        return 0;
    }
    // This runs only after the device took the switch, so a refusal leaves noise cancellation as
    // it was. Switching echo cancellation off does not bring it back.
    if (enable != 0) {
        SwitchOffEncForAec();
    }
    return 1;
}

CMicInENCHandler::CMicInENCHandler() : CMicFlagSwitchPage(L"MicInENCHandler", kEncNames, s_bEnabled) {}

void CMicInENCHandler::InitDefaults(uint32_t endpointType) {
    InitSwitchDefault(endpointType, kEncNames.Control);
}

uint32_t CMicInENCHandler::SetEnable(const std::wstring&, int32_t enable) {
    // Turns the device layer's 0 for success into the 1 that WriteEnable's caller expects.
    return WriteSwitch(enable != 0) == 0 ? 1 : 0;
}

CMicInNoiseReductionHandler::CMicInNoiseReductionHandler()
    : CMicFlagSwitchPage(L"MicInNoiseReductionHandler", kNoiseReductionNames, s_bEnabled) {}

void CMicInNoiseReductionHandler::InitDefaults(uint32_t endpointType) {
    InitSwitchDefault(endpointType, kNoiseReductionNames.Control);
}

uint32_t CMicInNoiseReductionHandler::SetEnable(const std::wstring&, int32_t enable) {
    return WriteSwitch(enable != 0) == 0 ? 1 : 0;
}

// ---- beam forming ----

CMicInBeamFormingHandler::CMicInBeamFormingHandler() : CMicSwitchPage(L"MicInBeamForming", kBeamFormingNames) {}

void CMicInBeamFormingHandler::InitDefaults(uint32_t endpointType) {
    InitSwitchDefault(endpointType, kBeamFormingNames.Control);
}

void CMicInBeamFormingHandler::Refresh() {
    int32_t value = 0;
    m_nState = 0;
    if (ReadSwitch(value) == 0) {
        // The raw value is kept, unlike in the flag pages: 3 stays 3, is shown as on, and the next
        // click writes 0.
        m_nState = static_cast<uint32_t>(value);
    }
    ShowSwitch(m_nState != 0);
}

uint32_t CMicInBeamFormingHandler::SetEnable(const std::wstring&, int32_t) {
    return 0;
}

BOOL CMicInBeamFormingHandler::OnButtonClick(const std::wstring&) {
    const uint32_t next = m_nState == 0 ? 1 : 0;
    // The button turned over with the click; a refused write shows the state the device kept.
    if (WriteSwitch(next != 0) != 0) {
        return TRUE;
    }
    m_nState = next;
    ReportStatus(m_Names.Control, TRUE);
    // Only switching on affects noise cancellation, and only after the write was taken.
    if (m_nState != 0) {
        SwitchOffEncForBeamForming();
    }
    Refresh();
    return TRUE;
}
