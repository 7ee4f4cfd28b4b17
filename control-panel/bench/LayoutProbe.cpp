/*
 * Builds the real main window in this process and works it with synthetic clicks to learn where
 * its controls lie. ProbeMainLayout sets up a MainWindowSession, creates a CProbeMainWindow on it,
 * then measures the controls, scrolls the device list and opens each usable button's menu to
 * collect page targets. All of this shares theApp, so the session must be complete before the
 * dialog is created and must outlive it. Between steps the code pumps messages, since no other
 * message loop runs here.
 */
#include "LayoutProbe.h"

#include "MainHandler.h"
#include "HandlerFactory.h"
#include "PanelDeviceList.h"
#include "UIDialog.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "device/DriverInstance.h"
#include "markup/DvlController.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinMenu.h"
#include "skin/SkinPanel.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Runs at least one pass, even for 0 ms. The signed difference survives the tick counter's wrap:
// with until at 0x10 and the tick at 0xFFFFFFF8, it is -24, so the loop goes on.
void Pump(DWORD ms) {
    const DWORD until = ::GetTickCount() + ms;
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(1);
    } while (static_cast<LONG>(::GetTickCount() - until) < 0);
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The visible skin menu of this thread other than those already seen.
CxSkinMenu* OpenMenu() {
    CxSkinMenu* pFound = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hWnd, LPARAM param) -> BOOL {
            // FromHandlePermanent gives null for a window with no attached MFC object, and the
            // cast gives null for other classes, so both are passed over.
            auto* pMenu = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(hWnd));
            if (pMenu != nullptr && ::IsWindowVisible(hWnd)) {
                *reinterpret_cast<CxSkinMenu**>(param) = pMenu;
                // Stops the enumeration: the first match wins. With no match the result stays
                // null.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&pFound));
    return pFound;
}

} // namespace

MainWindowSession::MainWindowSession(const std::wstring& installFolder, const std::wstring& dataFolder) {
    theApp.m_strInstallFolder = installFolder;
    theApp.m_strSkinFolder = installFolder + L"Skin\\Veltrane\\";
    theApp.m_strDataFolder = dataFolder;
    theApp.m_bVistaOrLater = 1;
    theApp.m_bWin7OrLater = 1;
    SetAppServices(&theApp);
    theApp.m_pSetting = new CAppSetting;
    theApp.m_pSetting->m_nWelcomeMsg = 0;
    theApp.m_pSetting->m_strLastAPOName.clear();
    theApp.LoadLanguageResources(L"en-US");
    theApp.m_pSkinController = CreateDvlController();
    SetDeviceHost(&theApp);
    driver = new CDriverInstance(theApp);
    // theApp only borrows this pointer; the session's destructor deletes the driver.
    theApp.m_pDriverInstance = driver;
    driver->EnumerateEndpoints();
}

MainWindowSession::~MainWindowSession() {
    // theApp's pointers to the window and the driver are cleared before the driver goes, so theApp
    // never holds a dangling one.
    theApp.m_pMainWnd = nullptr;
    theApp.m_pDriverInstance = nullptr;
    delete driver;
    theApp.m_pSkinController->Release();
    theApp.m_pSkinController = nullptr;
    delete theApp.m_pSetting;
    theApp.m_pSetting = nullptr;
}

CProbeMainWindow::CProbeMainWindow() : CUIDialog(IDD_UI_DIALOG, nullptr) {}

BOOL CProbeMainWindow::OnInitDialog() {
    IHandler* pHandler = GetAppServices()->CreateHandlerByName(L"MainWindow");
    // Null when no handler was created or it is of another class; ProbeMainLayout checks for this
    // after Create.
    handler = dynamic_cast<CMainHandler*>(pHandler);
    SetHandler(pHandler);
    if (pHandler != nullptr) {
        pHandler->Attach(static_cast<CLayerDialog*>(this));
    }
    // Set before the base class initialises, so the application's main window is already known
    // while that runs.
    theApp.m_pMainWnd = this;
    return CUIDialog::OnInitDialog();
}

LRESULT CProbeMainWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The test looks at the command id alone, whatever control or notification sent it; OK and
    // Cancel still reach the base class.
    if (message == WM_COMMAND && LOWORD(wParam) != IDCANCEL && LOWORD(wParam) != IDOK) {
        return 0;
    }
    return CUIDialog::WindowProc(message, wParam, lParam);
}

MainLayout ProbeMainLayout(const std::wstring& installFolder, const std::wstring& dataFolder) {
    MainLayout layout;
    MainWindowSession session(installFolder, dataFolder);
    CDriverInstance* driver = session.driver;
    {
        // This inner block ends the dialog's life before the session's destructor frees the
        // driver, controller and settings.
        auto dialog = std::make_unique<CProbeMainWindow>();
        // Must precede Create, which runs OnInitDialog before it returns.
        dialog->m_strDocument = theApp.m_strSkinFolder + L"MainWindow.dvl";
        if (!dialog->Create(IDD_UI_DIALOG, nullptr) || dialog->handler == nullptr) {
            layout.error = L"the main window could not be built";
        } else {
            CMainHandler* main = dialog->handler;
            main->RefreshMainWindow(FALSE);
            ::SetWindowPos(dialog->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
            Pump(200);
            RECT window{};
            ::GetWindowRect(dialog->m_hWnd, &window);
            layout.windowSize = SIZE{window.right - window.left, window.bottom - window.top};
            if (CxSkinCtrl* pSlider = main->FindMainControl(L"SpeakerVol")) {
                pSlider->GetRectInWindow(&layout.masterSlider);
                if (auto* pTrack = dynamic_cast<CxSkinSlider*>(pSlider)) {
                    // The thumb is given relative to the slider, so it is shifted by the slider's
                    // corner: a thumb at 5 in a slider at 100 lies at 105.
                    layout.masterThumb = pTrack->GetThumbRect();
                    ::OffsetRect(&layout.masterThumb, layout.masterSlider.left, layout.masterSlider.top);
                }
            }
            if (CxSkinCtrl* pSwitch = main->FindMainControl(L"PanelSwitchButton")) {
                RECT r{};
                pSwitch->GetRectInWindow(&r);
                layout.panelSwitch = Centre(r);
            }
            // Stays all zero without a list; no button with any height then fits, and no page is
            // recorded.
            RECT list{};
            CxSkinCtrl* pList = main->FindMainControl(L"PanelDeviceIconList");
            if (pList != nullptr) {
                pList->GetRectInWindow(&list);
            }
            auto* pScroll = dynamic_cast<IxSkinPanel*>(pList);
            for (const auto& [name, point] : {std::pair{L"ScrollUp", &layout.scrollUp}, std::pair{L"ScrollDown", &layout.scrollDown}}) {
                if (CxSkinCtrl* pArrow = main->FindMainControl(name)) {
                    RECT r{};
                    pArrow->GetRectInWindow(&r);
                    *point = Centre(r);
                }
            }
            // SendMessage returns only after the window has handled each message. The points go in
            // as client coordinates, so the client area must start at the window's corner.
            const auto click = [&dialog](POINT at, UINT down, UINT up, WPARAM key) {
                const LPARAM pt = MAKELPARAM(at.x, at.y);
                ::SendMessageW(dialog->m_hWnd, WM_MOUSEMOVE, 0, pt);
                ::SendMessageW(dialog->m_hWnd, down, key, pt);
                ::SendMessageW(dialog->m_hWnd, up, 0, pt);
            };
            // The list scrolled to the top, then down one arrow click at a time as a user does.
            const auto scrollTo = [&](int downs) {
                // The cap of 64 clicks ends the loop should the position never reach 0.
                for (int i = 0; pScroll != nullptr && pScroll->GetScrollPos(TRUE) != 0 && i < 64; ++i) {
                    click(layout.scrollUp, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
                    Pump(20);
                }
                for (int i = 0; i < downs; ++i) {
                    click(layout.scrollDown, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
                    Pump(20);
                }
            };
            std::set<std::wstring> seen;
            for (const DeviceKindRow& row : kDeviceKindTable) {
                CxSkinCtrl* pPanel = main->FindMainControl(row.panel);
                CxSkinCtrl* pButton = main->FindMainControl(row.menuButton);
                if (pPanel == nullptr || pButton == nullptr || !pPanel->IsVisible() ||
                    !pButton->IsEnabled(TRUE) || driver->GetEndpointStateByName(row.kind) != 1) {
                    continue;
                }
                // The fewest arrow clicks that show the whole button (none when the list ends first).
                RECT r{};
                int downs = 0;
                // Each try starts again from the top, so downs is always an absolute count. If the
                // positions run 0, 40, 40 with the button still hidden, the repeat ends the search
                // at downs 2. The initial -1 keeps the first try at position 0 from looking like a
                // repeat.
                for (int lastPos = -1; downs <= 16; ++downs) {
                    scrollTo(downs);
                    pButton->GetRectInWindow(&r);
                    const int pos = pScroll != nullptr ? pScroll->GetScrollPos(TRUE) : 0;
                    if ((r.top >= list.top && r.bottom <= list.bottom) || pos == lastPos) {
                        break;
                    }
                    lastPos = pos;
                }
                // The search also ends at the list's end or after 16 clicks, so visibility is
                // tested again.
                if (r.top < list.top || r.bottom > list.bottom) {
                    continue;
                }
                const POINT at = Centre(r);
                // Each page is reached through the button's jack menu, which opens on a right click
                // and offers the pages the device has, the device's own page first.
                click(at, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON);
                Pump(50);
                CxSkinMenu* pMenu = OpenMenu();
                if (pMenu == nullptr) {
                    continue;
                }
                for (int i = 0; i < pMenu->GetItemCount(); ++i) {
                    IxSkinMenuItem* pItem = pMenu->GetItem(i);
                    const std::wstring name = pItem->GetName();
                    // The set spans all devices: a page offered by two menus is kept for the first
                    // device in table order. Unknown names are rejected before they can enter it.
                    if (!IsKnownPageName(name) || !seen.insert(name).second) {
                        continue;
                    }
                    RECT item{};
                    pItem->GetRect(&item);
                    layout.pages.push_back(PageTarget{name, row.menuButton, at, true, Centre(item), downs});
                }
                ::ShowWindow(pMenu->m_hWnd, SW_HIDE);
                // A hidden menu fails OpenMenu's visibility test, so the next device cannot pick
                // it up again.
                Pump(20);
            }
            scrollTo(0);
            // The bench visits the pages in the order a user scrolling down the list meets them.
            std::stable_sort(layout.pages.begin(), layout.pages.end(),
                             [](const PageTarget& a, const PageTarget& b) { return a.scrollDowns < b.scrollDowns; });
            if (layout.pages.empty()) {
                layout.error = L"the main window shows no page button";
            }
        }
        // Also covers a window created without its handler. Destroying it here, before the object
        // is deleted, lets its overrides still run.
        if (dialog->m_hWnd != nullptr) {
            dialog->DestroyWindow();
        }
        // Messages left by the teardown are dispatched while the dialog object and session still
        // exist.
        Pump(50);
    }
    return layout;
}
