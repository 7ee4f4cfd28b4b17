/*
 * Runs the main window and turns what happens outside it into refreshes of its handler. Driver
 * events arrive through a static callback that only posts messages; the window procedure passes
 * each message first to a private dispatcher, which calls the handler or the device routines, and
 * then to the base class. Most posts are merged through waiting flags shared between the posting
 * and the receiving side. Start-up publishes the window handle before it registers the callback,
 * and destruction withdraws the handle first, so an event outside that span is dropped. Commands
 * such as hide, close and exit are often posted rather than called, so that the running handler
 * can return first.
 */
#include "VeltraneDlg.h"

#include "BaseHandler.h"
#include "SystemTray.h"
#include "UIMessages.h"
#include "resource.h"

#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "skin/FrameTrace.h"

#include <dbt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

// Set once by ExitApplication and not reset here. It makes a second exit request return early and
// makes OnDriverEvent ignore reports during the shutdown.
std::atomic<LONG> CVeltraneDlg::s_bExiting{0};
std::atomic<LONG> CVeltraneDlg::s_bRefreshPending{0};
// Stays 0 on Vista and later, where the message is not registered. The dispatcher therefore tests
// for a message other than 0 before it compares, or WM_NULL would match.
UINT CVeltraneDlg::s_nWinmmDeviceChange = 0;

// Several of these commands are also posted by the class itself as WM_COMMAND, so they take their
// turn in the queue behind work already waiting.
BEGIN_MESSAGE_MAP(CVeltraneDlg, CUIDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_DESTROY()
    ON_WM_ACTIVATE()
    ON_COMMAND(IDC_HIDE_TO_TRAY, &CVeltraneDlg::HideToTray)
    ON_COMMAND(IDC_MINIMIZE_WINDOW, &CVeltraneDlg::MinimizeWindow)
    ON_COMMAND(IDC_SHOW_WELCOME, &CVeltraneDlg::ShowWelcomeDialog)
    ON_COMMAND(ID_OPEN_MAIN_WINDOW, &CVeltraneDlg::ShowMainWindow)
    ON_COMMAND(ID_APP_CLOSE, &CVeltraneDlg::OnAppClose)
    ON_COMMAND(ID_APP_SETTINGS, &CVeltraneDlg::ShowSettingsDialog)
    ON_COMMAND(ID_APP_EXIT, &CVeltraneDlg::ExitApplication)
END_MESSAGE_MAP()

namespace {

constexpr UINT kAppBarCallback = UWM_APPBAR_NOTIFY;
constexpr UINT kMainRenderActive = 1;

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
constexpr GUID kAudioInterfaceClass = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// The main dialog's window, for the library's thread; null while there is none.
std::atomic<HWND> g_hMainWindow{nullptr};

// The messages posted at most once while one waits: a flag per kind, set by the post and
// cleared when the dialog takes the message. Flags work from any thread, where removing
// waiting messages from another thread's queue cannot.
constexpr UINT kUniqueMessages[] = {
    UWM_DEFERRED_POST,    UWM_DEVICE_REMOVED,     UWM_DEVICE_ARRIVED,     UWM_SETTINGS_APPLIED,
    UWM_PROPERTY_CHANGED, UWM_VOLUME_CHANGED,     UWM_REAPPLY_LISTEN_512, UWM_REAPPLY_LISTEN_256,
    UWM_REFRESH_PAGE,     UWM_REFRESH_BOOST_PAGE, UWM_REFRESH_AGC_PAGE,
};
// One flag for each entry of kUniqueMessages, at the same index. The size follows the table, so a
// new kind needs only a new entry there.
std::atomic<LONG> g_Waiting[std::size(kUniqueMessages)];

// Returns null for a message outside the table. PostUnique then falls back to removing waiting
// copies, and the dispatcher has no flag to clear.
std::atomic<LONG>* WaitingFlag(UINT message) {
    for (size_t i = 0; i < std::size(kUniqueMessages); ++i) {
        if (kUniqueMessages[i] == message) {
            return &g_Waiting[i];
        }
    }
    return nullptr;
}

// A flag left set makes PostUnique report success without posting. OnInitDialog therefore resets
// them before a new window takes events, since messages queued for an earlier window would no
// longer arrive to clear them.
void ClearWaitingFlags() {
    for (auto& flag : g_Waiting) {
        flag = 0;
    }
}

// Returns TRUE both when the message was posted and when one of its kind was already waiting. In
// the second case the new wParam and lParam are dropped and the waiting message keeps its own, so
// a message in the table must not carry data that matters for each post.
BOOL PostUnique(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr) {
        return FALSE;
    }
    std::atomic<LONG>* pWaiting = WaitingFlag(message);
    if (pWaiting == nullptr) {
        // A kind without a flag: on the window's own thread the waiting copies are removed.
        if (::GetWindowThreadProcessId(hWnd, nullptr) == ::GetCurrentThreadId()) {
            MSG msg;
            while (::PeekMessageW(&msg, hWnd, message, message, PM_REMOVE)) {
            }
        }
        return ::PostMessageW(hWnd, message, wParam, lParam);
    }
    // The exchange tests and sets in one step. When two threads post the same kind together, one
    // reads 0 and posts while the other reads 1 and leaves.
    if (pWaiting->exchange(1) != 0) {
        return TRUE;
    }
    // A failed post, for example on a full queue or a destroyed window, has to release the flag.
    // Otherwise this kind would be held back for good, as no message would come to clear it.
    if (!::PostMessageW(hWnd, message, wParam, lParam)) {
        *pWaiting = 0;
        return FALSE;
    }
    return TRUE;
}

IDriverInstance* Driver() { return theApp.m_pDriverInstance; }

// Reads 0 while there are no settings, so a switch such as the tray setting then counts as off.
int SettingOf(int CAppSetting::*field) {
    return theApp.m_pSetting != nullptr ? theApp.m_pSetting->*field : 0;
}

struct AsioCloseWalk {
    HWND owner;
};

// Returns TRUE in each case so that the enumeration goes on to the remaining top-level windows;
// more than one panel can be closed in a walk. The match needs both the link to the main window
// and "ASIO" in the first 100 characters of the title, so other windows owned by the dialog stay
// open.
BOOL CALLBACK CloseOwnedAsioPanel(HWND hWnd, LPARAM param) {
    const auto* walk = reinterpret_cast<const AsioCloseWalk*>(param);
    if (::GetWindow(hWnd, GW_OWNER) != walk->owner && ::GetParent(hWnd) != walk->owner) {
        return TRUE;
    }
    wchar_t title[101] = {};
    ::GetWindowTextW(hWnd, title, 101);
    if (wcsstr(title, L"ASIO") != nullptr) {
        ::SendMessageW(hWnd, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

} // namespace

// Needs theApp's skin folder and settings to be in place already, because the tray icon path and
// the welcome flag are taken from them here.
CVeltraneDlg::CVeltraneDlg(CWnd* pParent) : CUIDialog(IDD_MAIN_DIALOG, pParent) {
    HINSTANCE hInstance = AfxGetResourceHandle();
    m_hIcon = ::LoadIconW(hInstance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_nTrayMessage = ::RegisterWindowMessageW(L"Veltrane tray notification");
    const std::wstring trayIcon = theApp.m_strSkinFolder + L"Main\\SystemTray.ico";
    m_hTrayIcon = static_cast<HICON>(::LoadImageW(nullptr, trayIcon.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    // Remembers who owns the icon. One loaded from the file must be destroyed by this class, while
    // the fallback m_hIcon comes from LoadIconW, is shared and must not be destroyed.
    m_bTrayIconLoadedFromFile = m_hTrayIcon != nullptr;
    if (m_hTrayIcon == nullptr) {
        m_hTrayIcon = m_hIcon;
    }
    m_bWelcomePending = SettingOf(&CAppSetting::m_nWelcomeMsg) != 0;
}

// Destroys a window that still exists while the object is whole, so that OnDestroy can still run
// on this class. The tray object goes before the icon it was given.
CVeltraneDlg::~CVeltraneDlg() {
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
    delete m_pSystemTray;
    m_pSystemTray = nullptr;
    if (m_bTrayIconLoadedFromFile) {
        ::DestroyIcon(m_hTrayIcon);
    }
}

// Null both without a handler and with one that is not a main handler, so callers test the result
// before use.
IMainHandler* CVeltraneDlg::GetMainHandler() const {
    return dynamic_cast<IMainHandler*>(m_pHandler);
}

BOOL CVeltraneDlg::PostUniqueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostUnique(m_hWnd, message, wParam, lParam);
}

// May be called on a thread of the driver library, so it touches no dialog members and only posts.
// The event number is looked at first; flags count only for an event not listed in the first
// switch. They are compared as whole values, not as bits: an unlisted event with flags 2 reports a
// removal, but with flags 3 it does nothing.
void CVeltraneDlg::OnDriverEvent(void*, void*, uint32_t event, uint32_t flags) {
    HWND hWnd = g_hMainWindow.load();
    if (s_bExiting.load() != 0 || hWnd == nullptr) {
        return;
    }
    switch (event) {
    case 0:
    case 1:
    case 2:
        // Takes two trips through the queue. The deferred message carries UWM_VOLUME_CHANGED in
        // wParam, and the dispatcher posts that in turn, so a burst of volume events ends in few
        // calls of OnVolumeChanged.
        PostUnique(hWnd, UWM_DEFERRED_POST, UWM_VOLUME_CHANGED, 0);
        return;
    case 5:
        PostUnique(hWnd, UWM_REFRESH_BOOST_PAGE, 0, 0);
        return;
    case 8:
        // Every report ends one sound of the speaker test: none may be merged.
        ::PostMessageW(hWnd, UWM_TEST_SOUND_DONE, 0, 0);
        return;
    case 12:
    case 13:
        PostUnique(hWnd, UWM_PROPERTY_CHANGED, 0, 0);
        RequestStatusRefresh();
        return;
    case 14:
        PostUnique(hWnd, UWM_REFRESH_AGC_PAGE, 0, 0);
        return;
    default:
        break;
    }
    switch (flags) {
    case 0:
        PostUnique(hWnd, UWM_REFRESH_PAGE, 0, 0);
        break;
    case 1:
    case 16:
        PostUnique(hWnd, UWM_DEVICE_ARRIVED, 0, 0);
        break;
    case 2:
    case 4:
    case 8:
    case 32: {
        const WPARAM full = (!theApp.IsWin7OrLater() || flags == 2 || flags == 8) ? 1 : 0;
        PostUnique(hWnd, UWM_DEVICE_REMOVED, full, 0);
        break;
    }
    case 64:
        PostUnique(hWnd, UWM_SETTINGS_APPLIED, 0, 0);
        break;
    case 128:
        PostUnique(hWnd, UWM_PROPERTY_CHANGED, 0, 0);
        RequestStatusRefresh();
        break;
    case 256:
        PostUnique(hWnd, UWM_REAPPLY_LISTEN_256, 0, 0);
        break;
    case 512:
        PostUnique(hWnd, UWM_REAPPLY_LISTEN_512, 0, 0);
        break;
    default:
        break;
    }
}

// The order matters. Flags are cleared and the window handle is published before the driver
// callback is registered, and the handler is attached before the document is loaded. The tray
// icon, start flags and listen settings follow when the window has its content.
BOOL CVeltraneDlg::OnInitDialog() {
    frame_trace::Phase(L"main window setup");
    CUIDialog::OnInitDialog();
    ClearWaitingFlags();
    s_bRefreshPending = 0;

    if (HDC hdc = ::GetDC(::GetDesktopWindow())) {
        theApp.m_nDpi = ::GetDeviceCaps(hdc, LOGPIXELSX);
        ::ReleaseDC(::GetDesktopWindow(), hdc);
    }
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_SYSMENU | WS_MINIMIZEBOX);
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    const UINT opacity = static_cast<UINT>(SettingOf(&CAppSetting::m_nUITransparent));
    SetOpacity(opacity, FALSE);

    if (!theApp.IsVistaOrLater()) {
        OpenMixer();
        RegisterAudioInterfaceNotification();
        s_nWinmmDeviceChange = ::RegisterWindowMessageW(L"winmm_devicechange");
    }

    // From here OnDriverEvent posts to this window. Set after the registration below, it would let
    // events in between get lost.
    g_hMainWindow = m_hWnd;
    frame_trace::Phase(L"driver endpoints and HID");
    if (IDriverInstance* pDriver = Driver()) {
        pDriver->RegisterDeviceCallback(&CVeltraneDlg::OnDriverEvent);
        pDriver->EnumerateEndpoints();
        pDriver->InitEffectDefaults();
        pDriver->OpenHidDevice(m_hWnd);
    }

    frame_trace::Phase(L"main window handler");
    IAppServices* pApp = GetAppServices();
    if (IHandler* pHandler = pApp != nullptr ? pApp->CreateHandlerByName(L"MainWindow") : nullptr) {
        // Attached and set before the document is loaded, because the load builds the background
        // through the handler.
        pHandler->Attach(static_cast<CLayerDialog*>(this));
        SetHandler(pHandler);
    }

    // The document's controls, the refresh of the whole window and its pages reach the screen
    // as one composition instead of one per control invalidated on the way.
    CComposeBatch batch(static_cast<CLayerDialog*>(this));
    const std::wstring document = theApp.m_strSkinFolder + L"MainWindow.dvl";
    IDvlController* pController = theApp.m_pSkinController;
    frame_trace::Phase(L"MainWindow.dvl");
    const int loaded =
        pController != nullptr ? pController->Load(document.c_str(), static_cast<CxSkinObject*>(this), nullptr) : 0;
    frame_trace::Phase(L"main window after its document");
    // Without its document the window is of no use. The exit is posted, not called, because
    // destroying the window inside its own initialization would pull it away from the code that is
    // creating it.
    if (loaded == 0) {
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    } else {
        // The document builds the window's background once its handler is attached; without
        // a handler the window still gets its size and look.
        if (m_pHandler == nullptr) {
            BuildBackground();
        }
        // The caption by which a second start finds this window.
        ::SetWindowTextW(m_hWnd, theApp.m_strTitle.c_str());
        // The load can leave another opacity than the one in the settings; the setting wins.
        if (GetOpacity() != opacity) {
            SetOpacity(opacity, FALSE);
        }
        const uint32_t flags = theApp.m_nStartFlags;
        // A hidden start or one without a device skips the costly refresh, since ShowMainWindow
        // refreshes before it shows the window. The welcome flag is then left as it was, so the
        // welcome dialog can still follow the first show.
        if ((flags & (StartFlag::Hidden | StartFlag::NoDevice)) == 0) {
            // The whole main window: its own controls, the device list with its default
            // marks, the side panel and the page shown.
            frame_trace::Phase(L"main window refresh");
            if (IMainHandler* pMain = GetMainHandler()) {
                pMain->RefreshMainWindow(0);
            } else if (m_pHandler != nullptr) {
                m_pHandler->Refresh();
            }
            frame_trace::Phase(L"device probe and timers");
            CLayerWnd::Invalidate(TRUE);
            IDriverInstance* pDriver = Driver();
            // More endpoints found than listed means one appeared since the enumeration above.
            // With 2 listed and 3 probed, the list is rebuilt and the window refreshed again; with
            // equal counts nothing more is done.
            if (pDriver != nullptr && pDriver->ProbeDevice() > pDriver->GetEndpointCount()) {
                pDriver->EnumerateEndpoints();
                if (IMainHandler* pMain = GetMainHandler()) {
                    pMain->RefreshMainWindow(0);
                }
            }
            m_bWelcomePending = FALSE;
        }
        m_nRefreshTimer = SetTimer(ID_REFRESH_TIMER, kRefreshTimerMs);
        if (SettingOf(&CAppSetting::m_nSystemTray) != 0) {
            ShowTrayIcon(1);
        }
        if (flags != 0) {
            HandleStartupFlags(flags);
        }
    }
    frame_trace::Phase(L"first composition");
    // Ends the batch before the remaining driver and shell calls, so the finished picture does not
    // wait for them.
    batch.End();
    frame_trace::Phase(L"listen settings and app bar");
    if (IDriverInstance* pDriver = Driver()) {
        pDriver->ApplyListenToDeviceSettings();
    }

    APPBARDATA appBar{};
    appBar.cbSize = sizeof(appBar);
    appBar.hWnd = m_hWnd;
    appBar.uCallbackMessage = kAppBarCallback;
    // The registration serves to get full-screen notices from the shell. OnDestroy removes it only
    // when it succeeded.
    m_bAppBarRegistered = ::SHAppBarMessage(ABM_NEW, &appBar) != 0;
    // Ended when the window is first shown: the messages queued meanwhile come first.
    frame_trace::Phase(L"queued messages up to the show");
    return TRUE;
}

// Used for this program's own start and for flags handed over by a second start. The flags are
// independent, so several can act in one call. Window commands are posted and run after the caller
// returns, while deleting files and restoring defaults happen at once. Quit comes last, so its
// command is queued behind a hide or minimize posted here.
void CVeltraneDlg::HandleStartupFlags(uint32_t flags) {
    if (flags & StartFlag::NoDevice) {
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_HIDE_TO_TRAY, 0), 0);
        // Takes back the icon that OnInitDialog may just have shown: without a device the program
        // stays running but out of sight.
        ShowTrayIcon(0);
    }
    if (flags & StartFlag::Hidden) {
        if (SettingOf(&CAppSetting::m_nSystemTray) != 0) {
            // Blocks ShowMainWindow until HideToTray has run and cleared the flag, so a show
            // request that comes in between cannot bring up a window about to be hidden.
            m_bHidingToTray = TRUE;
            ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_HIDE_TO_TRAY, 0), 0);
        } else {
            CLayerWnd::Invalidate(TRUE);
            ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_MINIMIZE_WINDOW, 0), 0);
        }
    }
    if (flags & StartFlag::DeleteFiles) {
        theApp.DeleteProfileFiles();
    }
    if (flags & StartFlag::FactoryDefaults) {
        if (IMainHandler* pMain = GetMainHandler()) {
            pMain->RestoreFactoryDefaults();
        }
    }
    if (flags & StartFlag::Quit) {
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_CLOSE, 0), 0);
    }
}

// Creates the tray object on the first request to show it. Hiding keeps the object for the next
// show; it is deleted with the window, on exit or in the destructor.
void CVeltraneDlg::ShowTrayIcon(int show) {
    if (show == 0) {
        if (m_pSystemTray != nullptr) {
            m_pSystemTray->HideIcon();
        }
        return;
    }
    if (m_pSystemTray != nullptr) {
        m_pSystemTray->ShowIcon();
        return;
    }
    m_pSystemTray = new CSystemTray;
    std::wstring tip = theApp.GetLanguageText(L"ml_Main_TrayMenu_SystemTray");
    if (tip.empty()) {
        tip = theApp.m_strTitle;
    }
    m_pSystemTray->Create(nullptr, m_nTrayMessage, tip, m_hTrayIcon, kTrayIconId);
    m_pSystemTray->ShowIcon();
}

// Appends, so the newest dialog is at the back of the list. OnSysCommand and CloseChildDialogs
// rely on this order. The main dialog itself is refused, or closing the children would also cancel
// it.
void CVeltraneDlg::AddChildDialog(CUIDialog* pDialog) {
    if (pDialog != nullptr && pDialog != this) {
        m_arrChildDialogs.push_back(pDialog);
    }
}

void CVeltraneDlg::RemoveChildDialog(CUIDialog* pDialog) {
    auto it = std::find(m_arrChildDialogs.begin(), m_arrChildDialogs.end(), pDialog);
    if (it != m_arrChildDialogs.end()) {
        m_arrChildDialogs.erase(it);
    }
}

BOOL CVeltraneDlg::IsDialogOpen(const std::wstring& name) const {
    if (name.empty()) {
        return FALSE;
    }
    return std::any_of(m_arrChildDialogs.begin(), m_arrChildDialogs.end(),
                       [&](CUIDialog* pDialog) { return pDialog->GetDialogName() == name; });
}

// Closes from the newest to the oldest, so a dialog opened from another one goes before it. The
// walk uses a copy, and each pointer is looked up in the live list before it is used, because
// closing one dialog can take others with it.
void CVeltraneDlg::CloseChildDialogs() {
    // A dialog leaves the list when its window goes, which may happen during the walk.
    const std::vector<CUIDialog*> dialogs = m_arrChildDialogs;
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        CUIDialog* pDialog = *it;
        if (std::find(m_arrChildDialogs.begin(), m_arrChildDialogs.end(), pDialog) == m_arrChildDialogs.end()) {
            continue;
        }
        // The handler is told first, while its window still exists; only then is the dialog
        // cancelled. The window is tested again because the handler may already have closed it.
        if (IHandler* pHandler = pDialog->GetHandler()) {
            pHandler->OnClose();
        }
        if (pDialog->m_hWnd != nullptr) {
            ::SendMessageW(pDialog->m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        }
    }
    // Drops entries that did not remove themselves, so IsDialogOpen and the test for an empty list
    // start afresh.
    m_arrChildDialogs.clear();
}

void CVeltraneDlg::HideToTray() {
    CloseChildDialogs();
    HWND hActive = ::GetActiveWindow();
    if (hActive != nullptr && hActive != m_hWnd && ::GetParent(hActive) == m_hWnd) {
        ::ShowWindow(hActive, SW_HIDE);
    }
    ::ShowWindow(m_hWnd, SW_HIDE);
    m_bHidingToTray = FALSE;
}

// Does nothing while a child dialog is open.
void CVeltraneDlg::MinimizeWindow() {
    if (m_arrChildDialogs.empty()) {
        ::ShowWindow(m_hWnd, SW_MINIMIZE);
    }
}

// Refreshes before the window is restored, so it does not first appear with old values. The
// welcome command is posted once, after the show, and its flag is cleared first so that a second
// call does not post it again.
void CVeltraneDlg::ShowMainWindow() {
    if (m_bHidingToTray) {
        return;
    }
    if (IMainHandler* pMain = GetMainHandler()) {
        pMain->RefreshMainWindow(0);
    }
    ::ShowWindow(m_hWnd, SW_RESTORE);
    if (m_bWelcomePending) {
        m_bWelcomePending = FALSE;
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_SHOW_WELCOME, 0), 0);
    }
}

void CVeltraneDlg::ShowWelcomeDialog() {
    if (IsDialogOpen(L"Dialog_WelcomeMsg")) {
        return;
    }
    CloseChildDialogs();
    CUIDialog dialog(IDD_UI_DIALOG, this);
    dialog.m_strDocument = theApp.m_strSkinFolder + L"Dialog_WelcomeMsg.dvl";
    dialog.DoModal();
}

// With other dialogs open the work is done in two rounds: they are closed and the same command is
// posted again. The second round finds the list empty and reaches the handler, by which time the
// handlers of the closed dialogs have had a chance to return.
void CVeltraneDlg::ShowSettingsDialog() {
    if (IsDialogOpen(L"Dialog_AppSetting")) {
        return;
    }
    if (!m_arrChildDialogs.empty()) {
        CloseChildDialogs();
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_SETTINGS, 0), 0);
        return;
    }
    if (IMainHandler* pMain = GetMainHandler()) {
        pMain->ShowSettingsDialog();
    }
}

void CVeltraneDlg::OnAppClose() {
    CloseChildDialogs();
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
}

// Can be reached more than once, for example by a menu command and a posted one. The exchange lets
// the first call through; a later one returns before it destroys anything twice. The cleanup of
// the driver, mixer and app bar follows in OnDestroy, which DestroyWindow sets off.
void CVeltraneDlg::ExitApplication() {
    if (m_nRefreshTimer != 0) {
        KillTimer(m_nRefreshTimer);
        m_nRefreshTimer = 0;
    }
    if (s_bExiting.exchange(1) != 0) {
        return;
    }
    if (HWND hTaskbar = ::FindWindowW(L"Shell_TrayWnd", L"")) {
        if (HWND hNotify = ::FindWindowExW(hTaskbar, nullptr, L"TrayNotifyWnd", L"")) {
            ::InvalidateRect(hNotify, nullptr, TRUE);
        }
    }
    delete m_pSystemTray;
    m_pSystemTray = nullptr;
    DestroyWindow();
}

// Replaces the base handling, which would end the dialog. With the tray setting on, cancelling
// hides the window and the program keeps running; otherwise it exits.
void CVeltraneDlg::OnCancel() {
    if (SettingOf(&CAppSetting::m_nSystemTray) != 0) {
        HideToTray();
    } else {
        ExitApplication();
    }
}

// A close request goes to the newest child dialog while there is one, so the main window cannot be
// closed from under it. Other system commands, and a close without children, take the default
// path.
void CVeltraneDlg::OnSysCommand(UINT nID, LPARAM) {
    if (nID == SC_CLOSE && !m_arrChildDialogs.empty()) {
        CUIDialog* pLast = m_arrChildDialogs.back();
        if (IHandler* pHandler = pLast->GetHandler()) {
            pHandler->OnClose();
        }
        if (pLast->m_hWnd != nullptr) {
            ::SendMessageW(pLast->m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        }
        return;
    }
    Default();
}

void CVeltraneDlg::OnPaint() {
    if (!::IsIconic(m_hWnd)) {
        Default();
        return;
    }
    PAINTSTRUCT paint;
    HDC hdc = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The icon is centred with rounding up: in a client area 37 wide, an icon of 32 gives (37 - 32
    // + 1) / 2 = 3.
    const int cx = ::GetSystemMetrics(SM_CXICON);
    const int cy = ::GetSystemMetrics(SM_CYICON);
    ::DrawIcon(hdc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

HCURSOR CVeltraneDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

// Losing activation can mean that the matching mouse messages go elsewhere, so the tracked mouse
// state is reset.
void CVeltraneDlg::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
    CxSkinDialog::OnActivate(nState, pWndOther, bMinimized);
    if (nState == WA_INACTIVE) {
        ResetMouseState();
    }
}

// Runs however the window ends, so each release is guarded by its handle or flag and then cleared.
// The published handle is withdrawn first, because driver threads may still report while the rest
// is taken down.
void CVeltraneDlg::OnDestroy() {
    if (g_hMainWindow.load() == m_hWnd) {
        g_hMainWindow = nullptr;
    }
    if (m_nRefreshTimer != 0) {
        KillTimer(m_nRefreshTimer);
        m_nRefreshTimer = 0;
    }
    if (IDriverInstance* pDriver = Driver()) {
        pDriver->OnHidWindowDestroyed(m_hWnd);
    }
    if (m_pHandler != nullptr) {
        m_pHandler->OnClose();
    }
    if (!theApp.IsVistaOrLater()) {
        CloseMixer();
        if (m_hDeviceNotify != nullptr) {
            ::UnregisterDeviceNotification(m_hDeviceNotify);
            m_hDeviceNotify = nullptr;
        }
    }
    if (m_bAppBarRegistered) {
        APPBARDATA appBar{};
        appBar.cbSize = sizeof(appBar);
        appBar.hWnd = m_hWnd;
        ::SHAppBarMessage(ABM_REMOVE, &appBar);
        m_bAppBarRegistered = FALSE;
    }
    // Whatever ended the window, the icon does not outlive it.
    delete m_pSystemTray;
    m_pSystemTray = nullptr;
    CUIDialog::OnDestroy();
}

// Also redraws the child dialogs, newest first, before the main window. The list is copied in case
// it changes on the way.
void CVeltraneDlg::RefreshLayeredWindow() {
    const std::vector<CUIDialog*> dialogs = m_arrChildDialogs;
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        (*it)->RefreshLayeredWindow();
    }
    CUIDialog::RefreshLayeredWindow();
}

LRESULT CVeltraneDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW && wParam != 0) {
        frame_trace::EndPhase(); // the last phase of the start-up
    }
    HandlePrivateMessage(message, wParam, lParam);
    return CUIDialog::WindowProc(message, wParam, lParam);
}

// Sees every message before the base class does. Returning from here does not consume a message:
// WindowProc passes it on in each case.
void CVeltraneDlg::HandlePrivateMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Cleared before the work, not after it. An event that arrives while the refresh runs then
    // posts a new message instead of being counted as covered by the old one.
    if (std::atomic<LONG>* pWaiting = WaitingFlag(message)) {
        // Taken: a new event from now on posts again.
        *pWaiting = 0;
    }
    IMainHandler* pMain = GetMainHandler();
    switch (message) {
    case UWM_DEFERRED_POST:
        if (wParam != 0) {
            PostUniqueMessage(static_cast<UINT>(wParam));
        }
        return;
    case UWM_OPEN_SETTING_PAGE:
        if (pMain != nullptr) {
            pMain->OpenSettingPage(static_cast<UINT>(wParam));
        }
        return;
    case UWM_OPEN_SURROUND_PAGE:
        if (pMain != nullptr) {
            pMain->OpenSurroundPage(static_cast<UINT>(wParam));
        }
        return;
    case UWM_DEVICE_REMOVED:
        OnDeviceChanged(FALSE, wParam, lParam);
        // The headset's HID interface goes with its last endpoint: while another endpoint
        // stays, the headset's button keeps working.
        if (IDriverInstance* pDriver = Driver(); pDriver != nullptr && pDriver->ProbeDevice() == 0) {
            pDriver->CloseHidDevice();
        }
        return;
    case UWM_DEVICE_ARRIVED:
        OnDeviceChanged(TRUE, 0, lParam);
        if (IDriverInstance* pDriver = Driver()) {
            pDriver->OpenHidDevice(m_hWnd);
        }
        return;
    case UWM_SETTINGS_APPLIED:
        if (pMain != nullptr) {
            pMain->OnSettingsApplied();
        }
        return;
    case UWM_PROPERTY_CHANGED:
        if (pMain != nullptr) {
            pMain->OnDeviceNotify(0, 128);
        }
        return;
    case UWM_VOLUME_CHANGED:
        OnVolumeChanged();
        return;
    case UWM_TEST_SOUND_DONE:
        if (pMain != nullptr) {
            pMain->OnTestSoundDone();
        }
        return;
    case UWM_REDRAW_WINDOW:
        RefreshLayeredWindow();
        return;
    case UWM_REAPPLY_LISTEN_512:
        if (pMain != nullptr) {
            pMain->OnDeviceNotify(0, 512);
        }
        return;
    case UWM_REAPPLY_LISTEN_256:
        if (pMain != nullptr) {
            pMain->OnDeviceNotify(0, 256);
        }
        return;
    case UWM_REFRESH_PAGE:
        if (pMain != nullptr) {
            pMain->OnDeviceNotify(0, 0);
        }
        return;
    case UWM_REFRESH_BOOST_PAGE:
        if (pMain != nullptr) {
            pMain->RefreshPageIfNamed(L"Boost");
        }
        return;
    case UWM_REFRESH_AGC_PAGE:
        if (pMain != nullptr) {
            pMain->RefreshPageIfNamed(L"AGC");
        }
        return;
    case UWM_HID_NOTIFY:
        if (pMain != nullptr) {
            pMain->OnDeviceNotify(UWM_HID_NOTIFY, static_cast<UINT>(wParam));
        }
        return;
    case UWM_APPBAR_NOTIFY:
        if (wParam == ABN_FULLSCREENAPP) {
            // While another program fills the screen, display changes cause no redraw. The end of
            // the full-screen state posts one redraw that makes up for them.
            if (lParam != 0) {
                m_bFullScreen = TRUE;
            } else if (m_bFullScreen) {
                m_bFullScreen = FALSE;
                ::PostMessageW(m_hWnd, UWM_REDRAW_WINDOW, 0, 0);
            }
        }
        return;
    case WM_DISPLAYCHANGE:
        if (!m_bFullScreen) {
            ::PostMessageW(m_hWnd, UWM_REDRAW_WINDOW, 0, 0);
        }
        return;
    case WM_QUERYENDSESSION:
        if (theApp.m_pSetting != nullptr) {
            theApp.m_pSetting->SaveSettings();
        }
        return;
    case WM_MOVE: {
        RECT r{};
        ::GetWindowRect(m_hWnd, &r);
        // Windows parks a minimized window near -32000, far beyond this limit. Menus and popups
        // that belong to the window would otherwise stay on the screen without it.
        if (std::abs(r.left) > 10000 || std::abs(r.top) > 10000) {
            if (pMain != nullptr) {
                pMain->CloseDeviceListMenu();
            }
            if (m_pSystemTray != nullptr) {
                m_pSystemTray->ClosePopups();
            }
        }
        return;
    }
    case WM_TIMER:
        // The pending flag is tested first for the right timer and then taken in one step, so many
        // requests between two ticks cost one query, and a request made during the refresh waits
        // for the next tick.
        if (wParam == ID_REFRESH_TIMER && s_bRefreshPending.exchange(0) != 0) {
            OnRefreshTimer();
        }
        return;
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam, lParam);
        return;
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
        if (!theApp.IsVistaOrLater()) {
            OnMixerChange();
        }
        return;
    default:
        break;
    }
    // Registered messages get their numbers at run time and cannot be case labels, so they are
    // compared here.
    if (message != 0 && message == theApp.m_nInstanceMessage) {
        OnInstanceMessage(wParam);
    } else if (message != 0 && message == s_nWinmmDeviceChange && !theApp.IsVistaOrLater()) {
        PostUniqueMessage(UWM_SETTINGS_APPLIED);
    }
}

// A wParam from 1 to 16 is handled as start flags: 8, for instance, posts the close command. With
// 0 the second start just wants the window, which is shown when an endpoint is active; otherwise
// one of the two fixed messages tells why not.
void CVeltraneDlg::OnInstanceMessage(WPARAM wParam) {
    if (wParam >= 1 && wParam <= 16) {
        theApp.m_nStartFlags = static_cast<uint32_t>(wParam);
        HandleStartupFlags(static_cast<uint32_t>(wParam));
        return;
    }
    IDriverInstance* pDriver = Driver();
    if (pDriver != nullptr && pDriver->GetActiveEndpointCount() > 0) {
        ShowMainWindow();
        ::SetForegroundWindow(m_hWnd);
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else if (pDriver != nullptr && pDriver->IsDeviceJackEmpty()) {
        theApp.ShowDeviceJackEmptyMessage();
    } else {
        theApp.ShowDeviceNotExistMessage();
    }
}

void CVeltraneDlg::OnRefreshTimer() {
    IMainHandler* pMain = GetMainHandler();
    if (pMain == nullptr) {
        return;
    }
    BOOL bMain = FALSE;
    BOOL bPanel = FALSE;
    BOOL bPage = FALSE;
    std::wstring key;
    // The query fills in which areas changed, and the refresh is limited to those.
    if (pMain->QueryChanges(bMain, bPanel, bPage, key)) {
        pMain->RefreshChanged(bMain, bPanel, bPage, key);
    }
}

void CVeltraneDlg::OnVolumeChanged() {
    if (IMainHandler* pMain = GetMainHandler()) {
        pMain->OnVolumeChanged();
    }
    if (m_pSystemTray != nullptr) {
        m_pSystemTray->RefreshLeftPopup();
    }
}

// Accepts arrivals and completed removals of the audio interface class and ignores the rest. The
// type and size in the header are checked before the cast, because the longer structure is valid
// only for interface notices.
void CVeltraneDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam) {
    if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) {
        return;
    }
    const auto* pHeader = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (pHeader == nullptr || pHeader->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        pHeader->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        return;
    }
    const auto* pInterface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(pHeader);
    if (!IsEqualGUID(pInterface->dbcc_classguid, kAudioInterfaceClass)) {
        return;
    }
    if (wParam == DBT_DEVICEARRIVAL) {
        // Before Vista the mixer is opened again, as the device found at start-up may no longer be
        // the right one.
        if (!theApp.IsVistaOrLater()) {
            OpenMixer();
        }
        PostUniqueMessage(UWM_DEVICE_ARRIVED);
    } else {
        PostUniqueMessage(UWM_DEVICE_REMOVED);
    }
}

void CVeltraneDlg::OnMixerChange() {
    IMainHandler* pMain = GetMainHandler();
    if (pMain == nullptr) {
        return;
    }
    if (pMain->IsMasterChanged()) {
        OnVolumeChanged();
        return;
    }
    // Boost is tried only when the AGC page was not refreshed, while HWEQ is tried in both cases.
    if (!pMain->RefreshPageIfNamed(L"AGC")) {
        pMain->RefreshPageIfNamed(L"Boost");
    }
    pMain->RefreshPageIfNamed(L"HWEQ");
}

// The gate for both routines below: they use the driver without testing it, so they must be
// reached through here.
void CVeltraneDlg::OnDeviceChanged(BOOL bArrival, WPARAM, LPARAM) {
    if (GetMainHandler() == nullptr || Driver() == nullptr) {
        return;
    }
    if (bArrival) {
        OnDeviceArrived();
    } else {
        OnDeviceRemoved();
    }
}

// Acts only when fewer endpoints are active than listed: with 3 listed and 2 active the list is
// rebuilt, with 3 and 3 nothing happens. The type name is read before the rebuild, which may
// choose another current endpoint, so that the old one can be checked afterwards.
void CVeltraneDlg::OnDeviceRemoved() {
    IDriverInstance* pDriver = Driver();
    IMainHandler* pMain = GetMainHandler();
    const uint32_t active = pDriver->ProbeDevice();
    if (active >= pDriver->GetEndpointCount()) {
        return;
    }
    const std::wstring current = pDriver->GetCurrentTypeName();
    // With the last endpoint gone, listening is stopped, the list emptied of it, and ASIO panels,
    // window and tray icon disappear. The program keeps running, and OnDeviceArrived can bring the
    // icon back.
    if (active == 0) {
        pDriver->StopAllListenToDevice(1);
        pDriver->EnumerateEndpoints();
        CloseAsioPanelWindows();
        HideToTray();
        ShowTrayIcon(0);
        return;
    }
    pDriver->EnumerateEndpoints();
    // The shown endpoint is no longer in state 1, so the page moves to the one that is current
    // after the rebuild. If it is still in that state, the user's page stays.
    if (pDriver->GetEndpointStateByName(current) != 1) {
        pMain->SwitchDevicePage(pDriver->GetEndpointDisplayName(pDriver->GetCurrentTypeName()), FALSE);
    }
    pMain->RefreshMainWindow(1);
}

// Waits first, on the window's own thread, so other messages stand still for that time. Listening
// is stopped before the endpoints are listed again and is set up anew from the settings at the
// very end.
void CVeltraneDlg::OnDeviceArrived() {
    IDriverInstance* pDriver = Driver();
    ::Sleep(kDeviceArrivalSettleMs);
    pDriver->StopAllListenToDevice(0);
    if (pDriver->ProbeDevice() == 0) {
        return;
    }
    // The count is still the one from before this arrival. Zero means there was no device until
    // now, so dialogs opened in that state are closed.
    if (pDriver->GetEndpointCount() == 0) {
        CloseChildDialogs();
    }
    pDriver->EnumerateEndpoints();
    pDriver->InitEffectDefaults();
    // The page calls below may have closed dialogs or switched pages; the handler stays.
    IMainHandler* pMain = GetMainHandler();
    if (pMain == nullptr) {
        return;
    }
    // Done once per change, as the flag is cleared at the end of the block. A control that reads
    // back 0 is set to 1; a failed read changes nothing. The page then follows the main render
    // endpoint if another one is shown.
    if (theApp.m_bDefaultDeviceChanged) {
        int32_t value = 0;
        int32_t argument = 1;
        void* pValue = &value;
        void* pArgument = &argument;
        const int read = pDriver->GetControlOnMainRender(L"DefaultDeviceControl", &pValue, ValueType::Int0, 4,
                                                         &pArgument, ValueType::Int0, 4, 1, 0);
        if (read == ControlResult::Ok && value == 0) {
            const int32_t one = 1;
            pDriver->SetControlOnMainRender(L"DefaultDeviceControl", &one, ValueType::Int0, 4, &argument,
                                            ValueType::Int0, 4);
        }
        const std::wstring mainRender = pDriver->GetMainRenderTypeName();
        if (mainRender != pDriver->GetCurrentTypeName()) {
            pMain->SwitchDevicePage(pDriver->GetEndpointDisplayName(mainRender), FALSE);
        }
        theApp.m_bDefaultDeviceChanged = 0;
    }
    pMain->RefreshMainWindow(1);
    if (SettingOf(&CAppSetting::m_nSystemTray) != 0) {
        ShowTrayIcon(1);
    }
    pMain->ShowStartPageIfNone();
    pDriver->ApplyListenToDeviceSettings();
}

void CVeltraneDlg::CloseAsioPanelWindows() {
    // Can live on the stack because EnumWindows returns only after the last callback.
    AsioCloseWalk walk{m_hWnd};
    ::EnumWindows(&CloseOwnedAsioPanel, reinterpret_cast<LPARAM>(&walk));
}

// Closes an open mixer first, so it can be called again on each arrival without leaking a handle.
// No mixer device counts as success and leaves the handle null. CALLBACK_WINDOW makes the mixer
// send its line and control changes to this window, where the dispatcher takes them.
BOOL CVeltraneDlg::OpenMixer() {
    CloseMixer();
    m_nMixerDevices = ::mixerGetNumDevs();
    m_MixerCaps = MIXERCAPSW{};
    if (m_nMixerDevices == 0) {
        return TRUE;
    }
    if (::mixerOpen(&m_hMixer, 0, reinterpret_cast<DWORD_PTR>(m_hWnd), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        m_hMixer = nullptr;
        return FALSE;
    }
    return ::mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(m_hMixer), &m_MixerCaps, sizeof(m_MixerCaps)) ==
           MMSYSERR_NOERROR;
}

void CVeltraneDlg::CloseMixer() {
    if (m_hMixer != nullptr) {
        ::mixerClose(m_hMixer);
        m_hMixer = nullptr;
    }
}

// Drops an earlier registration first, so notices do not arrive twice. The class filter limits
// them to audio interfaces. A failure is shown to the user and leaves the handle null, which
// OnDestroy accepts.
BOOL CVeltraneDlg::RegisterAudioInterfaceNotification() {
    if (m_hDeviceNotify != nullptr) {
        ::UnregisterDeviceNotification(m_hDeviceNotify);
        m_hDeviceNotify = nullptr;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kAudioInterfaceClass;
    m_hDeviceNotify = ::RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (m_hDeviceNotify == nullptr) {
        wchar_t text[80] = {};
        swprintf(text, 80, L"RegisterDeviceNotification failed: %d\n", static_cast<int>(::GetLastError()));
        ::MessageBoxW(m_hWnd, text, L"Registration", MB_OK);
        return FALSE;
    }
    return TRUE;
}
