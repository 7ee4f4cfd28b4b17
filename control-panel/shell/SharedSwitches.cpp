// The shared effect switches of CBaseHandler: effects of the device that must not be on at the
// same time. The writes' results are not checked; the status update follows in any case.
#include "BaseHandler.h"
#include "IMainHandler.h"

#include "device/DriverInstance.h"

namespace {

// The value travels as the address of this by-value parameter, with its four-byte size, so every
// control written through here is a plain int32_t. Without a driver the write is skipped silently.
void WriteInt(IDriverInstance* pDriver, const wchar_t* control, int32_t value) {
    if (pDriver != nullptr) {
        pDriver->SetControl(control, &value, ValueType::Int, sizeof value, nullptr, 0, 0);
    }
}

// 0 when the read fails.
int32_t ReadLive(IDriverInstance* pDriver, const wchar_t* control) {
    // The preset also serves a null driver, so a caller cannot tell "off" from "not readable".
    int32_t value = 0;
    if (pDriver != nullptr) {
        void* p = &value;
        if (pDriver->GetControl(control, &p, ValueType::Int, sizeof value, nullptr, 0, 0, 1, 0) != ControlResult::Ok) {
            // Drops whatever a failed read may have left in the buffer.
            value = 0;
        }
    }
    return value;
}

// The cast yields null for a missing main handler as well as for one without IMainHandler, and the
// update is then skipped.
void Report(IHandler* pMain, const wchar_t* control) {
    if (auto* pHost = dynamic_cast<IMainHandler*>(pMain)) {
        pHost->UpdateStatus(control, 1);
    }
}

} // namespace

// The write comes before the report, so a status update that looks at the device finds the switch
// already off.
void CBaseHandler::SwitchOffAndReport(const wchar_t* control) {
    WriteInt(GetDriverInstance(), control, 0);
    Report(GetMainHandler(), control);
}

void CBaseHandler::SwitchOffEncForAec() { SwitchOffAndReport(L"Enable_ENC_LFX"); }

void CBaseHandler::SwitchOffEncForBeamForming() { SwitchOffAndReport(L"Enable_ENC_LFX"); }

void CBaseHandler::SwitchOffChannelCopy() { SwitchOffAndReport(L"Enable_Channel_COPY_LFX"); }

void CBaseHandler::SwitchOffHeadphoneSpeakerEffect() {
    IDriverInstance* pDriver = GetDriverInstance();
    WriteInt(pDriver, L"Enable_KORDAX_HPSPK_LFX", 0);
    // This second control is written before the single report, which names only the first.
    WriteInt(pDriver, L"GFSControl", 0);
    Report(GetMainHandler(), L"Enable_KORDAX_HPSPK_LFX");
}

void CBaseHandler::SwitchOffNeoPc() { SwitchOffAndReport(L"Enable_NEOPC_LFX"); }

void CBaseHandler::SwitchOffGfsEffects() {
    IDriverInstance* pDriver = GetDriverInstance();
    WriteInt(pDriver, L"GFSControl", 0);
    // Channel copy goes off only while Enable_SS_LFX reads 0; a value of 1 leaves it alone. A
    // failed read counts as 0 and so takes this branch too.
    if (ReadLive(pDriver, L"Enable_SS_LFX") == 0) {
        WriteInt(pDriver, L"Enable_Channel_COPY_LFX", 0);
        Report(GetMainHandler(), L"Enable_Channel_COPY_LFX");
    }
}

void CBaseHandler::SwitchOffSurroundSensation() {
    IDriverInstance* pDriver = GetDriverInstance();
    WriteInt(pDriver, L"Enable_SURRSENS_LFX", 0);
    Report(GetMainHandler(), L"Enable_SURRSENS_LFX");
    // Here GFSControl is set to 1, not 0, and only after the report.
    WriteInt(pDriver, L"GFSControl", 1);
}
