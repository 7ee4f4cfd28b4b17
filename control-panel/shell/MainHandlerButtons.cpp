// CMainHandler: the main window's buttons, the dialogs and window commands behind them, web
// links, the other vendor's effects launcher, the factory defaults and the settings hooks.
#include "MainHandler.h"

#include "PanelDeviceList.h"
#include "PanelStatus.h"
#include "ProfilePanelHandler.h"
#include "UIDialog.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "markup/TextFormat.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDialog.h"

#include <shellapi.h>

#include <cwctype>

namespace {

// RestoreFactoryDefaults can wait this long twice, so the calling thread may be held for up to 600
// ms.
constexpr DWORD kFactoryDefaultsWaitMs = 300;

// Only the text is lowered, so the prefix must be passed in lower case. The length test comes
// first and keeps every index inside the text.
BOOL StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    if (text.size() < n) {
        return FALSE;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::towlower(text[i]) != prefix[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

} // namespace

BOOL IsWebAddress(const std::wstring& text) {
    size_t schemeLength = 0;
    if (StartsWithNoCase(text, L"https://")) {
        schemeLength = 8;
    } else if (StartsWithNoCase(text, L"http://")) {
        schemeLength = 7;
    } else {
        return FALSE;
    }
    if (text.size() == schemeLength) {
        return FALSE;
    }
    for (wchar_t c : text) {
        // The first comparison covers the space and all control characters below it; 0x7F is the
        // one control character above the printable ASCII range. Characters outside ASCII pass.
        if (c <= L' ' || c == 0x7F || c == L'"' || c == L'<' || c == L'>' || c == L'\\' || c == L'^' || c == L'`' ||
            c == L'{' || c == L'|' || c == L'}') {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CMainHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"BtnClose") {
        CloseWindow();
    } else if (name == L"BtnMinimize") {
        MinimizeWindow();
    } else if (name == L"BtnMainLogo") {
        if (CxSkinCtrl* pLogo = FindMainControl(L"BtnMainLogo")) {
            // The link is the logo control's tag, which comes from the skin and not from the code;
            // an empty tag makes the click do nothing.
            const std::wstring address = pLogo->GetTag();
            if (!address.empty()) {
                OpenUrl(address);
            }
        }
    } else if (name == L"BtnSetting") {
        ShowSettingsDialog();
    } else if (name == L"BtnInfo") {
        ShowInfoDialog();
    } else if (name == L"PanelSwitchButton") {
        TogglePanel();
    } else if (name == L"SpeakerMute") {
        ToggleMasterMute();
    } else if (name == L"EnableSmartVol") {
        ToggleSmartVolume();
    } else if (name == L"EnableGX") {
        ToggleGx();
    } else if (name == L"BtnASIO") {
        ShowAsioPanel();
    } else if (name == L"EnableENC") {
        ToggleEnc();
    }
    // The result is TRUE for unknown names too, so it doesn't tell the caller whether a button was
    // matched.
    return TRUE;
}

void CMainHandler::TogglePanel() {
    // 1 becomes 2 and every other value becomes 1, so a click before any panel was chosen shows
    // the status panel.
    SwitchPanel(m_nSidePanel == 1 ? 2 : 1, TRUE);
}

void CMainHandler::ShowModalDialog(const wchar_t* pszDocument) {
    CWnd* pParent = m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr;
    CUIDialog dialog(IDD_UI_DIALOG, pParent);
    // No separator is added between folder and name, so the skin folder's path must already end
    // with one.
    dialog.m_strDocument = FormatString(L"%s%s.dvl", theApp.m_strSkinFolder.c_str(), pszDocument);
    // DoModal returns only after the dialog has closed, which is why the dialog can live on the
    // stack.
    dialog.DoModal();
}

void CMainHandler::ShowInfoDialog() {
    ShowModalDialog(L"DialogInfo");
}

void CMainHandler::ShowSettingsDialog() {
    ShowModalDialog(L"Dialog_AppSetting");
}

void CMainHandler::PostCommand(UINT nId) {
    if (m_pOwner != nullptr) {
        // The command is posted, not sent: the button's handler returns before the main window
        // acts on it, so a close doesn't run inside the click that asked for it.
        m_pOwner->PostMessage(WM_COMMAND, nId, 0);
    }
}

void CMainHandler::OpenMainWindow() {
    PostCommand(ID_OPEN_MAIN_WINDOW);
}

void CMainHandler::MinimizeWindow() {
    PostCommand(IDC_MINIMIZE_WINDOW);
}

void CMainHandler::CloseWindow() {
    // Without loaded settings the window closes for real; hiding to the tray needs a nonzero tray
    // setting.
    const BOOL toTray = theApp.m_pSetting != nullptr && theApp.m_pSetting->m_nSystemTray != 0;
    PostCommand(toTray ? IDC_HIDE_TO_TRAY : ID_APP_CLOSE);
}

void CMainHandler::ShowAsioPanel() {
    if (IDriverInstance* pDriver = GetDriverInstance()) {
        pDriver->ShowAsioPanel();
    }
}

void CMainHandler::OpenUrl(const std::wstring& url) {
    // A link from a skin document reaches the shell only as a web address.
    if (!IsWebAddress(url)) {
        return;
    }
    ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW);
}

void CMainHandler::StartEffectsLauncher(const wchar_t* pszArguments) {
    wchar_t path[MAX_PATH] = {};
    // The call returns 0 on failure and the needed size, terminating null included, when the
    // buffer is too small. A result above MAX_PATH therefore means that the path wasn't fully
    // written.
    const DWORD n = ::ExpandEnvironmentStringsW(kEffectsLauncherPath, path, MAX_PATH);
    // A path that does not fit is never cut short into another program's path.
    const BOOL expanded = n != 0 && n <= MAX_PATH;
    const auto result =
        expanded ? reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, nullptr, path, pszArguments, nullptr, SW_SHOWNORMAL))
                 : 0;
    // ShellExecute reports success with a value above 32. The 0 used for a failed expansion falls
    // in the same range as its errors, so both cases show the one message.
    if (result <= 32) {
        theApp.ShowEffectsSuiteMissingMessage();
    }
}

// Each step tries the usual endpoint first and its alternative only if that returns 0. The results
// of the alternatives aren't checked, so a device with neither keeps what it had.
void CMainHandler::SelectDefaultEndpoints() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    if (pDriver->SelectEndpoint(L"SpeakerVol") == 0) {
        pDriver->SelectEndpoint(L"SpeakerQuarterVol");
    }
    if (pDriver->SetDefaultRenderEndpoint(L"Speaker") == 0) {
        pDriver->SetDefaultRenderEndpoint(L"SpeakerQuarter");
    }
    if (pDriver->SetDefaultCaptureEndpoint(L"MicIn") == 0) {
        pDriver->SetDefaultCaptureEndpoint(L"DesktopMic");
    }
}

void CMainHandler::RestoreFactoryDefaults() {
    // The handler is looked up by panel name, so this works whichever side panel is showing.
    IProfilePanelHandler* pProfile = dynamic_cast<IProfilePanelHandler*>(PanelHandler(L"PanelProfile"));
    IDriverInstance* pDriver = GetDriverInstance();
    if (pProfile == nullptr || pDriver == nullptr) {
        return;
    }
    RefreshVirtualPages();
    // A result of 0 ends the restore here, before any endpoint or page is changed.
    if (pProfile->ApplyFactoryDefault() == 0) {
        return;
    }
    // An empty type name means that no endpoint is selected. After the wait the endpoints are
    // listed again, and only then can the defaults be chosen from them.
    if (pDriver->GetCurrentTypeName().empty()) {
        ::Sleep(kFactoryDefaultsWaitMs);
        pDriver->EnumerateEndpoints();
        SelectDefaultEndpoints();
    }
    pDriver->RefreshDefaultEndpoints();
    std::wstring render = pDriver->GetDefaultRenderTypeName();
    // The default output gets one more try after a wait. If it is still empty, the page switch is
    // skipped, but the current page and side panel are refreshed all the same.
    if (render.empty()) {
        ::Sleep(kFactoryDefaultsWaitMs);
        pDriver->RefreshDefaultEndpoints();
        pDriver->EnumerateEndpoints();
        render = pDriver->GetDefaultRenderTypeName();
    }
    if (!render.empty()) {
        SwitchDevicePage(pDriver->GetEndpointDisplayName(render), FALSE);
        if (auto* pList = dynamic_cast<CPanelDeviceListHandler*>(PanelHandler(L"PanelDeviceList"))) {
            pList->UpdateDefaultDevices(TRUE);
        }
    }
    RefreshCurrentPage();
    if (m_nSidePanel == 1) {
        if (m_pStatusHandler != nullptr) {
            m_pStatusHandler->Refresh();
        }
    } else if (IProfilePanelHandler* pShown = ProfilePanel()) {
        pShown->ClearSelectedProfile();
        m_pProfileHandler->Refresh();
    }
}

void CMainHandler::UpdateDeviceListToolTips() {
    // A missing panel or a handler of another class gives null here, and the call does nothing.
    if (auto* pList = dynamic_cast<CPanelDeviceListHandler*>(PanelHandler(L"PanelDeviceList"))) {
        pList->UpdateDeviceToolTips();
    }
}

void CMainHandler::ReloadStatusTexts() {
    if (auto* pStatus = dynamic_cast<CPanelStatusHandler*>(PanelHandler(L"PanelStatus"))) {
        pStatus->ReloadTexts();
    }
}

void CMainHandler::CloseDeviceListMenu() {
    if (auto* pList = dynamic_cast<CPanelDeviceListHandler*>(PanelHandler(L"PanelDeviceList"))) {
        pList->CloseJackMenu();
    }
}

void CMainHandler::EnableMainToolTips(BOOL bEnable) {
    if (m_pOwner == nullptr) {
        return;
    }
    // The tooltips belong to the dialog at the root of the layer tree; a root of another type
    // leaves them unchanged.
    if (auto* pDialog = dynamic_cast<CxSkinDialog*>(m_pOwner->GetRootLayer())) {
        pDialog->EnableToolTips(bEnable);
    }
}
