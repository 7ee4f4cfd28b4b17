// CPanelProfileHandler: the factory-default restore. "FactoryDefault.xml" of the install folder
// is applied to every endpoint it names; on a device with a switchable output terminal once per
// offered terminal, and the terminal of the render endpoint named last with a default-device
// setting is chosen at the end.
#include "PanelProfileHandler.h"

#include "UIMessages.h"

#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "markup/TextFormat.h"
#include "skin/LayerWnd.h"

namespace {

constexpr const wchar_t* kTerminalControl = L"OutputTerminalTypeControl";

// The terminal value of a render endpoint type; 0 for a type without one.
int32_t TerminalOfType(uint32_t type) {
    switch (type) {
    case EndpointType::Speaker:
    case EndpointType::SpeakerQuarter:
    case EndpointType::DesktopSpeaker:
        return 1;
    case EndpointType::HeadPhone:
    case EndpointType::FrontHeadPhone:
        return 2;
    case EndpointType::SPDIFOut:
        return 3;
    default:
        return 0;
    }
}

int ReadTerminal(IDriverInstance* pDriver, int32_t which, int32_t& value) {
    void* pValue = &value;
    void* pWhich = &which;
    return pDriver->GetControlOnMainRender(kTerminalControl, &pValue, ValueType::Int0, 0, &pWhich, ValueType::Int0,
                                           sizeof(which), 1, 0);
}

int WriteOnMainRender(IDriverInstance* pDriver, const wchar_t* control, int32_t value) {
    int32_t which = 0;
    return pDriver->SetControlOnMainRender(control, &value, ValueType::Int0, 0, &which, ValueType::Int0,
                                           sizeof(which));
}

} // namespace

BOOL CPanelProfileHandler::ApplyFactoryDefault() {
    IAppServices* pApp = GetAppServices();
    IDriverInstance* pDriver = GetDriverInstance();
    IProfileController* store = GetProfileController();
    if (store == nullptr || pApp == nullptr || pDriver == nullptr) {
        m_bApplyOnLoad = 0;
        return FALSE;
    }
    const std::wstring path = FormatString(L"%s%s", pApp->GetInstallFolder().c_str(), kFactoryDefaultFile);
    BOOL result = FALSE;
    // Every load hands the parsed file to OnProfileLoaded, which applies it to every endpoint.
    auto load = [&] {
        store->SetListener(this);
        m_bApplyOnLoad = 1;
        result = store->Load(path) ? TRUE : FALSE;
    };
    int32_t current = 0;
    if (ReadTerminal(pDriver, 0, current) != 0) {
        load();
        m_bApplyOnLoad = 0;
        return result;
    }
    m_DefaultDeviceTypes.clear();
    int32_t available = 0;
    ReadTerminal(pDriver, 2, available);
    for (int32_t terminal : {1, 2}) {
        if ((available & terminal) == 0) {
            continue;
        }
        WriteOnMainRender(pDriver, kTerminalControl, terminal);
        ::Sleep(kTerminalSwitchWaitMs);
        pDriver->EnumerateEndpoints();
        pDriver->InitEffectDefaults();
        WriteOnMainRender(pDriver, L"DefaultDeviceControl", 1);
        load();
    }
    if (m_DefaultDeviceTypes.empty()) {
        WriteOnMainRender(pDriver, kTerminalControl, current);
    } else {
        bool chosen = false;
        int32_t value = 1;
        while (!chosen && !m_DefaultDeviceTypes.empty()) {
            const uint32_t type = m_DefaultDeviceTypes.back();
            m_DefaultDeviceTypes.pop_back();
            if (TerminalOfType(type) != 0) {
                value = TerminalOfType(type);
            }
            if (WriteOnMainRender(pDriver, kTerminalControl, value) == 0) {
                chosen = true;
                break;
            }
            pDriver->EnumerateEndpoints();
            chosen = WriteOnMainRender(pDriver, kTerminalControl, value) == 0;
        }
        if (!chosen) {
            WriteOnMainRender(pDriver, kTerminalControl, 1);
        }
    }
    ::Sleep(kTerminalSwitchWaitMs);
    ::Sleep(kTerminalSwitchWaitMs);
    pDriver->EnumerateEndpoints();
    if (m_pOwner != nullptr) {
        m_pOwner->PostMessage(UWM_SETTINGS_APPLIED, 0, 0);
    }
    m_bApplyOnLoad = 0;
    return result;
}
