// CMainHandler: the device notifications the main dialog forwards, the status updates after
// writes, the refresh timer's change test and refresh, and the end of a test sound.
#include "MainHandler.h"

#include "PanelDeviceList.h"
#include "PanelStatus.h"
#include "ProfilePanelHandler.h"
#include "UIMessages.h"
#include "VeltraneApp.h"

#include "markup/TextFormat.h"
#include "skin/SkinCtrl.h"

namespace {

constexpr UINT kHidHeadphoneSpeakerCode = 2;
constexpr UINT kStopListenCode = 32888;

} // namespace

// HID messages have their own meaning for nCode and leave before the switch. Code 2 therefore
// toggles the headphone effect only as a HID message; from another message it falls through to
// default.
void CMainHandler::OnDeviceNotify(UINT nMessage, UINT nCode) {
    if (nMessage == UWM_HID_NOTIFY) {
        if (nCode == kHidHeadphoneSpeakerCode) {
            ToggleHeadphoneSpeakerEffect();
        }
        return;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    switch (nCode) {
    case 1:
    case 4:
    case 64:
    case 256:
    case 512:
        if (pDriver != nullptr) {
            pDriver->ApplyListenToDeviceSettings();
        }
        break;
    case kStopListenCode:
        if (pDriver != nullptr) {
            pDriver->StopAllListenToDevice(0);
        }
        break;
    // The page refresh needs no driver here, unlike the listen cases above.
    case 0:
        if (IHandler* pPage = GetCurrentPageHandler()) {
            pPage->Refresh();
        }
        break;
    default:
        break;
    }
}

// Works on the headphone endpoint whichever page is open. The live value decides the direction,
// and a failed read ends the toggle, because guessing a state could switch the effect the wrong
// way.
void CMainHandler::ToggleHeadphoneSpeakerEffect() {
    static const wchar_t* const kControl = L"Enable_KORDAX_HPSPK_LFX";
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    int32_t value = 0;
    void* pValue = &value;
    if (pDriver->GetControlByType(EndpointType::HeadPhone, kControl, &pValue, ValueType::Int, sizeof(value), nullptr,
                                  0, 0, 0, 0) != 0) {
        return;
    }
    // A refused switch leaves the headset, the status panel and the page as the device kept them.
    const int32_t next = value == 0 ? 1 : 0;
    if (pDriver->SetControlByType(EndpointType::HeadPhone, kControl, &next, ValueType::Int, sizeof(next), nullptr, 0,
                                  0) != 0) {
        return;
    }
    // Runs after the accepted write, so the headset is told to follow a state the device already
    // holds.
    pDriver->SyncHidEffectSwitch(2, 1);
    UpdateStatus(kControl, TRUE);
    IHandler* pPage = GetCurrentPageHandler();
    if (pPage != nullptr && pPage->GetName().find(L"QuibSurroundHeadPhoneHandler") != std::wstring::npos) {
        pPage->Refresh();
    }
}

// Reports a changed control to whichever side panel is visible, the status panel first. A null
// name asks for a full refresh there and becomes an empty key for the profile panel. bFlag affects
// the status panel alone: with 0 that panel is left untouched.
void CMainHandler::UpdateStatus(const wchar_t* pszName, BOOL bFlag) {
    if (FindVisibleControl(L"PanelStatus") != nullptr) {
        if (bFlag == 0) {
            return;
        }
        if (pszName == nullptr) {
            Refresh();
            if (m_pStatusHandler != nullptr) {
                m_pStatusHandler->Refresh();
            }
            return;
        }
        auto* pStatus = dynamic_cast<CPanelStatusHandler*>(m_pStatusHandler);
        if (pStatus == nullptr) {
            return;
        }
        const std::wstring name = pszName;
        const size_t dot = name.find(L'.');
        // The two panels want opposite forms. "Speaker.EXControl" is cut to "EXControl" for the
        // status panel, while further down a bare "EXControl" gains the current type as prefix for
        // the profile panel.
        pStatus->UpdateForControl(std::wstring(), dot == std::wstring::npos ? name : name.substr(dot + 1));
        return;
    }
    IProfilePanelHandler* pProfile = ProfilePanel();
    if (FindVisibleControl(L"PanelProfile") == nullptr || pProfile == nullptr) {
        return;
    }
    std::wstring key;
    if (pszName != nullptr && *pszName != 0) {
        const std::wstring name = pszName;
        if (name.find(L'.') == std::wstring::npos) {
            IDriverInstance* pDriver = GetDriverInstance();
            const std::wstring type = pDriver != nullptr ? pDriver->GetCurrentTypeName() : std::wstring();
            key = FormatString(L"%s.%s", type.c_str(), name.c_str());
        } else {
            key = name;
        }
    }
    // The selection is updated only if the profile handler returns nonzero for the key.
    if (pProfile->OnControlChanged(key) != 0) {
        pProfile->UpdateProfileSelection(TRUE);
    }
}

// Asks the main window, the side panel and the page whether they are out of step with the device.
// bPanel and bPage are written only where there is a handler to ask, yet both are read for the
// result, so the caller must initialise them.
BOOL CMainHandler::QueryChanges(BOOL& bMain, BOOL& bPanel, BOOL& bPage, std::wstring& statusKey) {
    bMain = IsAvailable();
    if (m_nSidePanel != 0 && m_pStatusHandler != nullptr) {
        // Panel 1 is answered by the status handler. Another nonzero panel is answered by the
        // profile handler, which is also the one given statusKey to fill in.
        if (m_nSidePanel == 1) {
            bPanel = m_pStatusHandler->IsAvailable();
        } else if (IProfilePanelHandler* pProfile = ProfilePanel()) {
            bPanel = pProfile->FindChangedControl(statusKey);
        }
    }
    if (IHandler* pPage = GetCurrentPageHandler()) {
        bPage = pPage->IsAvailable();
    }
    return bMain != 0 || bPanel != 0 || bPage != 0;
}

// Takes the flags and key gathered by QueryChanges and refreshes just the parts marked, under
// m_Lock.
void CMainHandler::RefreshChanged(BOOL bMain, BOOL bPanel, BOOL bPage, const std::wstring& statusKey) {
    CCriticalLockGuard guard(m_Lock);
    if (bMain != 0) {
        SyncQuickSwitches(TRUE);
    }
    if (bPage != 0) {
        if (IHandler* pPage = GetCurrentPageHandler()) {
            pPage->Refresh();
        }
    }
    if (bPanel != 0) {
        // The key is copied: the update may lead back to the caller's string.
        const std::wstring key = statusKey;
        // An empty key is still a non-null string, so UpdateStatus does not take its path for a
        // full refresh.
        UpdateStatus(key.c_str(), TRUE);
    }
}

// TRUE means the open page's name contains the text, even if its handler had nothing to refresh.
BOOL CMainHandler::RefreshPageIfNamed(const std::wstring& text) {
    auto* pPage = dynamic_cast<CxSkinCtrl*>(m_pCurrentPage);
    if (pPage == nullptr || pPage->GetName().find(text) == std::wstring::npos) {
        return FALSE;
    }
    IHandler* pHandler = PageHandler(pPage);
    if (pHandler != nullptr && pHandler->IsAvailable() != 0) {
        pHandler->Refresh();
    }
    return TRUE;
}

// A result of 0 from RefreshDefaultEndpoints ends the work here. Otherwise the listen settings are
// applied first, and the device list and side panel are redrawn from the new defaults afterwards.
void CMainHandler::OnSettingsApplied() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || pDriver->RefreshDefaultEndpoints() == 0) {
        return;
    }
    pDriver->ApplyListenToDeviceSettings();
    if (auto* pList = dynamic_cast<CPanelDeviceListHandler*>(PanelHandler(L"PanelDeviceList"))) {
        pList->UpdateDefaultDevices(TRUE);
    }
    RefreshSidePanel();
}

void CMainHandler::OnTestSoundDone() {
    m_SpeakerTest.OnPlayEnd();
}
