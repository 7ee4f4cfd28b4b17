/*
 * Keeps an icon in the notification area and turns its mouse messages into actions: a left click
 * opens a skinned popup, a double click the main window, a right click a skinned menu. WindowProc
 * passes the icon's callback message to OnTrayNotification; a left click then waits for a timer,
 * so that a double click can cancel it. Popup and menu are built anew from their skin documents at
 * each opening. m_bEnabled records whether the icon could be added, m_bHidden whether it is
 * unwanted, and both steer what a shell restart does.
 */
#include "SystemTray.h"

#include "UIMessages.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "skin/SkinDialog.h"
#include "skin/SkinMenu.h"

#include <oleacc.h>

#include <algorithm>

BEGIN_MESSAGE_MAP(CSystemTray, CWnd)
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// Shared by every CSystemTray object; all icon calls go through it, and SetNotifyIconFunction can
// swap it.
CSystemTray::NotifyIconFunction g_pfnNotifyIcon = &::Shell_NotifyIconW;

// "TaskbarCreated": the shell (re)started and has an empty notification area.
UINT TaskbarCreatedMessage() {
    static const UINT s_nMessage = ::RegisterWindowMessageW(L"TaskbarCreated");
    return s_nMessage;
}

// The child at a 0-based position of the node's child list as an accessibility object;
// null when there is none. A node whose child count cannot be read is kept as it is.
IAccessible* ChildAtPosition(IAccessible* pNode, long position) {
    long count = 0;
    if (FAILED(pNode->get_accChildCount(&count))) {
        // The caller releases its node after each step and goes on with the result, so returning
        // the same node needs a reference of its own.
        pNode->AddRef();
        return pNode;
    }
    if (position >= count) {
        return nullptr;
    }
    std::vector<VARIANT> children(static_cast<size_t>(count));
    long obtained = 0;
    // Fewer children may arrive than were counted, hence the second check of the position against
    // obtained.
    if (FAILED(::AccessibleChildren(pNode, 0, count, children.data(), &obtained)) || position >= obtained) {
        return nullptr;
    }
    IAccessible* pChild = nullptr;
    VARIANT& v = children[static_cast<size_t>(position)];
    if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
        // QueryInterface gives the result its own reference, so clearing the variants below does
        // not take the child away from the caller.
        v.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&pChild));
    } else if (v.vt == VT_I4) {
        // A child given as a number is a simple element; it becomes a node only if get_accChild
        // has an object for it, otherwise the result stays null.
        IDispatch* pDispatch = nullptr;
        if (SUCCEEDED(pNode->get_accChild(v, &pDispatch)) && pDispatch != nullptr) {
            pDispatch->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&pChild));
            pDispatch->Release();
        }
    }
    for (long i = 0; i < obtained; ++i) {
        ::VariantClear(&children[static_cast<size_t>(i)]);
    }
    return pChild;
}

// The icon's rectangle among the node's children, found by the window title; FALSE when no
// child carries it.
BOOL FindTitledChild(IAccessible* pNode, RECT* pRect) {
    long count = 0;
    if (FAILED(pNode->get_accChildCount(&count))) {
        return FALSE;
    }
    // Child ids start at 1, because 0 stands for the node itself.
    for (long id = 1; id <= count; ++id) {
        VARIANT child;
        child.vt = VT_I4;
        child.lVal = id;
        BSTR name = nullptr;
        if (FAILED(pNode->get_accName(child, &name)) || name == nullptr) {
            continue;
        }
        // The whole name must equal the window title; an icon whose accessible name carries any
        // extra text is not found.
        const bool match = theApp.m_strTitle == std::wstring(name, ::SysStringLen(name));
        ::SysFreeString(name);
        if (!match) {
            continue;
        }
        long left = 0, top = 0, width = 0, height = 0;
        // accLocation delivers a width and height, turned into edges here: left 1800 and width 24
        // give right 1824. If it fails, the search goes on.
        if (SUCCEEDED(pNode->accLocation(&left, &top, &width, &height, child))) {
            *pRect = RECT{left, top, left + width, top + height};
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

// The bar belongs to an edge when both its opposite sides lie in the same half of the screen. On
// 1920x1080, {0, 1040, 1920, 1080} fails the left test (1920 is not below 960) and the top test,
// then passes the bottom one. Right is also the answer when nothing matches.
int TaskbarEdgeOf(const RECT& t, int width, int height) {
    if (t.left < width / 2 && t.right < width / 2) {
        return TaskbarEdge::Left;
    }
    if (t.top < height / 2 && t.bottom < height / 2) {
        return TaskbarEdge::Top;
    }
    if (t.top > height / 2 && t.bottom > height / 2) {
        return TaskbarEdge::Bottom;
    }
    return TaskbarEdge::Right;
}

// Centres the popup on the icon, 2 pixels clear of it, then pulls it onto the screen. A 300x200
// popup at the origin, with icon {1800, 1050, 1824, 1074} and a bottom taskbar on 1920x1080, moves
// by 1812 - 150 = 1662 and gets top 1050 - 2 - 200 = 848. Its right side, 1962, is past the
// screen, so it ends at left 1619, right 1919.
RECT PlaceTrayPopup(const RECT& popup, const RECT& icon, int edge, int screenWidth, int screenHeight) {
    const int width = popup.right - popup.left;
    const int height = popup.bottom - popup.top;
    RECT p = popup;
    const int dx = (icon.left + icon.right) / 2 - (popup.left + popup.right) / 2;
    p.left += dx;
    p.right += dx;
    const int below = icon.bottom + 2;
    const int above = icon.top - 2 - height;
    p.top = edge == TaskbarEdge::Top ? below : above;
    // The other side of the icon is taken only if the popup fits there; otherwise the clamp below
    // decides.
    if (p.top < 0 && below + height <= screenHeight) {
        p.top = below;
    } else if (p.top + height > screenHeight && above >= 0) {
        p.top = above;
    }
    // The lower bound is applied last, so a popup taller than the screen keeps its top at 0 and
    // runs off the bottom.
    p.top = std::max<LONG>(0, std::min<LONG>(p.top, screenHeight - height));
    p.bottom = p.top + height;
    if (p.left < 0) {
        p.left = 1;
        p.right = 1 + width;
    } else if (p.right > screenWidth) {
        p.right = screenWidth - 1;
        p.left = p.right - width;
    }
    return p;
}

RECT CursorSquare() {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    return RECT{cursor.x, cursor.y - 1, cursor.x + 2, cursor.y + 1};
}

void CSystemTray::SetNotifyIconFunction(NotifyIconFunction function) {
    g_pfnNotifyIcon = function != nullptr ? function : &::Shell_NotifyIconW;
}

CSystemTray::CSystemTray() {
    m_nid.cbSize = sizeof(NOTIFYICONDATAW);
}

CSystemTray::~CSystemTray() {
    if (m_bEnabled) {
        // The shell finds the icon to delete by window and id, so no other field needs to be
        // marked valid.
        m_nid.uFlags = 0;
        Notify(NIM_DELETE);
        m_bEnabled = FALSE;
    }
    if (m_hWnd != nullptr) {
        // Runs OnDestroy, which already removes menu and popup; the two calls below then find null
        // pointers.
        DestroyWindow();
    }
    // Without a window (never created) the popups were never made either.
    DestroyMenu();
    DestroyLeftPopup();
}

BOOL CSystemTray::Notify(DWORD message) {
    return g_pfnNotifyIcon(message, &m_nid);
}

BOOL CSystemTray::Create(CWnd* pParent, UINT nCallbackMessage, const std::wstring& tooltip, HICON hIcon, UINT nId) {
    m_bShellSupported = LOBYTE(LOWORD(::GetVersion())) >= 4;
    m_bEnabled = m_bShellSupported;
    if (!m_bEnabled) {
        return FALSE;
    }
    // Created without WS_VISIBLE and without a parent: it has to be a top-level window, since the
    // shell broadcasts "TaskbarCreated" only to those.
    if (!CWnd::CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
        m_bEnabled = FALSE;
        return FALSE;
    }
    // With a parent window the shell sends the callbacks there, and they must be passed on to this
    // object's WindowProc to have an effect.
    m_nid.hWnd = pParent != nullptr && pParent->m_hWnd != nullptr ? pParent->m_hWnd : m_hWnd;
    m_nid.uID = nId;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = nCallbackMessage;
    m_nid.hIcon = hIcon;
    // A longer tooltip is cut so that the terminating null still fits into szTip.
    const size_t n = std::min(tooltip.size(), std::size(m_nid.szTip) - 1);
    std::copy_n(tooltip.c_str(), n, m_nid.szTip);
    m_nid.szTip[n] = L'\0';
    // If the shell refuses the icon, the window stays, so a later "TaskbarCreated" can still add
    // it.
    m_bEnabled = Notify(NIM_ADD);
    return m_bEnabled;
}

void CSystemTray::ShowIcon() {
    if (!m_bEnabled) {
        // Remembered for a shell restart, which adds the icon when it is wanted.
        m_bHidden = FALSE;
        return;
    }
    if (m_bHidden) {
        // Hiding deletes the icon from the shell, so showing it is a fresh add that needs message,
        // image and tooltip again.
        m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        Notify(NIM_ADD);
        m_bHidden = FALSE;
    }
}

void CSystemTray::HideIcon() {
    if (!m_bEnabled) {
        m_bHidden = TRUE;
        return;
    }
    if (!m_bHidden) {
        m_nid.uFlags = NIF_ICON;
        Notify(NIM_DELETE);
        m_bHidden = TRUE;
    }
}

void CSystemTray::ClosePopups() {
    if (m_hWnd != nullptr) {
        // Posted, not sent, so a handler running inside one of the popups can call this and return
        // before its window is destroyed.
        PostMessage(UWM_CLOSE_TRAY_POPUPS);
    }
}

void CSystemTray::RefreshLeftPopup() {
    if (m_pLeftPopup != nullptr) {
        if (IHandler* pHandler = m_pLeftPopup->GetHandler()) {
            pHandler->Refresh();
        }
    }
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Until Create has set it, the callback message is 0, and the second test keeps message 0 from
    // matching.
    if (message == m_nid.uCallbackMessage && message != 0) {
        return OnTrayNotification(wParam, lParam);
    }
    if (message == UWM_CLOSE_TRAY_POPUPS) {
        // The windows go; the objects are replaced at the next click.
        if (m_pLeftPopup != nullptr && m_pLeftPopup->m_hWnd != nullptr) {
            // The qualified call bypasses any override of DestroyWindow. The object itself stays
            // allocated until DestroyLeftPopup deletes it.
            m_pLeftPopup->CDialog::DestroyWindow();
        }
        if (m_pMenu != nullptr && m_pMenu->m_hWnd != nullptr) {
            m_pMenu->CDialog::DestroyWindow();
        }
    } else if (message == TaskbarCreatedMessage() && message != 0) {
        // The new shell knows nothing of the icon.
        if (m_bShellSupported && !m_bHidden) {
            m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            // The result replaces m_bEnabled, so an icon refused earlier becomes usable here, and
            // one refused now counts as absent.
            m_bEnabled = Notify(NIM_ADD);
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CSystemTray::StopClickTimer() {
    if (m_nClickTimer != 0) {
        KillTimer(m_nClickTimer);
        // The zero makes further calls do nothing, so every path may stop the timer without asking
        // whether it runs.
        m_nClickTimer = 0;
    }
}

LRESULT CSystemTray::OnTrayNotification(WPARAM wParam, LPARAM lParam) {
    if (static_cast<UINT>(wParam) != m_nid.uID) {
        return 0;
    }
    // The actions below can pump messages. A notification that arrives during one is answered with
    // 1 and dropped, so no second popup or menu starts inside the first.
    if (m_bInNotification) {
        return 1;
    }
    m_bInNotification = TRUE;
    CWnd* pMain = AfxGetMainWnd();
    switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONDOWN:
        m_bLeftDown = TRUE;
        break;
    case WM_LBUTTONUP:
        // A double click arrives as down, up, double click, up. The last up finds m_bLeftDown
        // cleared and so does not start the timer again.
        if (m_bLeftDown) {
            m_bLeftDown = FALSE;
            // The place is taken at the click and not when the timer fires, because by then the
            // cursor used as fallback may have moved.
            if (!FindIconRect(&m_rcIcon, &m_nTaskbarEdge)) {
                m_rcIcon = CursorSquare();
            }
            m_nClickTimer = SetTimer(ID_TRAY_CLICK_TIMER, kTrayClickMs);
        }
        break;
    case WM_LBUTTONDBLCLK:
        StopClickTimer();
        if (pMain != nullptr && pMain->m_hWnd != nullptr) {
            ::SendMessageW(pMain->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_OPEN_MAIN_WINDOW, 0), 0);
            ::SetForegroundWindow(pMain->m_hWnd);
        }
        break;
    case WM_RBUTTONDOWN:
        StopClickTimer();
        break;
    case WM_RBUTTONUP:
        ShowMenu();
        break;
    default:
        break;
    }
    m_bInNotification = FALSE;
    return 1;
}

void CSystemTray::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != ID_TRAY_CLICK_TIMER) {
        Default();
        return;
    }
    // Window timers repeat, so this one is killed before the popup opens; otherwise it would open
    // again after each interval.
    StopClickTimer();
    ShowLeftPopup();
}

void CSystemTray::DestroyLeftPopup() {
    if (m_pLeftPopup == nullptr) {
        return;
    }
    // The window goes before the object that serves it. Clearing the pointer lets OnDestroy and
    // the destructor both call this.
    if (m_pLeftPopup->m_hWnd != nullptr) {
        m_pLeftPopup->CDialog::DestroyWindow();
    }
    delete m_pLeftPopup;
    m_pLeftPopup = nullptr;
}

void CSystemTray::DestroyMenu() {
    if (m_pMenu == nullptr) {
        return;
    }
    if (m_pMenu->m_hWnd != nullptr) {
        m_pMenu->CDialog::DestroyWindow();
    }
    delete m_pMenu;
    m_pMenu = nullptr;
}

void CSystemTray::ShowLeftPopup() {
    // The previous popup goes first, even if no skin controller is available and nothing replaces
    // it.
    DestroyLeftPopup();
    IAppServices* pApp = GetAppServices();
    IDvlController* pController = pApp != nullptr ? pApp->GetSkinController() : nullptr;
    if (pController == nullptr) {
        return;
    }
    m_pLeftPopup = new CxSkinDialog(IDD_UI_DIALOG, AfxGetMainWnd());
    IHandler* pHandler = pApp->CreateHandlerByName(L"SystemTray");
    if (pHandler != nullptr) {
        // The handler is in place before the window is created and the document loaded. Without
        // one, the popup is still shown.
        pHandler->Attach(static_cast<CLayerDialog*>(m_pLeftPopup));
        m_pLeftPopup->SetHandler(pHandler);
    }
    m_pLeftPopup->SetAutoHidden(TRUE);
    m_pLeftPopup->SetDraggable(FALSE);
    if (!m_pLeftPopup->Create(IDD_UI_DIALOG, AfxGetMainWnd())) {
        DestroyLeftPopup();
        return;
    }
    const std::wstring path = pApp->GetSkinFolder() + L"SystemTrayLClick.dvl";
    // A document that fails to load discards the half-built popup, so m_pLeftPopup does not point
    // to an empty window.
    if (!pController->Load(path.c_str(), static_cast<CxSkinObject*>(m_pLeftPopup), nullptr)) {
        DestroyLeftPopup();
        return;
    }
    if (IHandler* pAttached = m_pLeftPopup->GetHandler()) {
        pAttached->Refresh();
    }
    // Measured after the load, since the document may change the size, and moved before it is
    // shown, so it does not appear in one place and jump to another.
    RECT popup{};
    ::GetWindowRect(m_pLeftPopup->m_hWnd, &popup);
    const RECT p = PlaceTrayPopup(popup, m_rcIcon, m_nTaskbarEdge, ::GetSystemMetrics(SM_CXSCREEN),
                                  ::GetSystemMetrics(SM_CYSCREEN));
    ::SetWindowPos(m_pLeftPopup->m_hWnd, nullptr, p.left, p.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    ::ShowWindow(m_pLeftPopup->m_hWnd, SW_SHOW);
}

void CSystemTray::ShowMenu() {
    DestroyMenu();
    IAppServices* pApp = GetAppServices();
    IDvlController* pController = pApp != nullptr ? pApp->GetSkinController() : nullptr;
    if (pController == nullptr) {
        return;
    }
    CWnd* pMain = AfxGetMainWnd();
    m_pMenu = new CxSkinMenu;
    if (IHandler* pHandler = pApp->CreateHandlerByName(L"SystemTray")) {
        // The menu's handler is attached to the main dialog, not to the menu; if the main window
        // is of another class, the handler stays unattached.
        if (auto* pMainObject = dynamic_cast<CxSkinDialog*>(pMain)) {
            pHandler->Attach(static_cast<CLayerDialog*>(pMainObject));
        }
        m_pMenu->SetHandler(pHandler);
    }
    m_pMenu->SetAutoHidden(TRUE);
    m_pMenu->SetReleaseLayersOnFinalDestroy(TRUE);
    if (!m_pMenu->Create(IDD_UI_DIALOG, pMain)) {
        DestroyMenu();
        return;
    }
    const std::wstring path = pApp->GetSkinFolder() + L"SystemTrayRClick.dvl";
    if (!pController->Load(path.c_str(), static_cast<CxSkinObject*>(m_pMenu), nullptr)) {
        DestroyMenu();
        return;
    }
    for (int i = 0; i < m_pMenu->GetItemCount(); ++i) {
        IxSkinMenuItem* pItem = m_pMenu->GetItem(i);
        if (pItem != nullptr && pItem->GetName() == L"ASIO") {
            IDriverInstance* pDriver = theApp.m_pDriverInstance;
            // Without a driver, or when the feature bit reads 0, the entry is taken out. The loop
            // ends at the first "ASIO" item either way, so positions shifted by the removal are
            // not used.
            if (pDriver == nullptr || pDriver->GetDefaultRenderFeatureBit() == 0) {
                m_pMenu->RemoveItem(i);
            }
            break;
        }
    }
    RECT icon{};
    int edge = TaskbarEdge::Right;
    POINT pt{};
    // The menu hangs on the middle of the icon's bottom edge under a top taskbar, and on its top
    // edge for the other three: icon {1800, 1050, 1824, 1074} gives (1812, 1050).
    if (FindIconRect(&icon, &edge)) {
        pt.x = (icon.left + icon.right) / 2;
        if (edge == TaskbarEdge::Top) {
            m_pMenu->SetTrackingAlign(2);
            pt.y = icon.bottom;
        } else {
            m_pMenu->SetTrackingAlign(1);
            pt.y = icon.top;
        }
    } else {
        ::GetCursorPos(&pt);
    }
    m_pMenu->TrackPopupMenu(pt.x, pt.y);
}

void CSystemTray::OnDestroy() {
    // Timer and popups are ended while this window still has its handle, which KillTimer needs.
    StopClickTimer();
    DestroyMenu();
    DestroyLeftPopup();
    CWnd::OnDestroy();
}

// Walks from the taskbar window down to the toolbar holding the icons and searches that by title.
// Both outputs are written only on success, so after FALSE the caller's values are unchanged.
BOOL CSystemTray::FindIconRect(RECT* pRect, int* pEdge) {
    HWND hTaskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    if (hTaskbar == nullptr) {
        return FALSE;
    }
    RECT taskbar{};
    ::GetWindowRect(hTaskbar, &taskbar);
    HWND hNotify = ::FindWindowExW(hTaskbar, nullptr, L"TrayNotifyWnd", L"");
    if (hNotify == nullptr) {
        return FALSE;
    }
    HWND hPager = ::FindWindowExW(hNotify, nullptr, L"SysPager", L"");
    // The toolbar sits either inside a pager or directly in the notification area; the
    // accessibility path below depends on which window was found.
    HWND hTarget = hPager != nullptr ? hPager : ::FindWindowExW(hNotify, nullptr, L"ToolbarWindow32", L"");
    if (hTarget == nullptr) {
        return FALSE;
    }
    IAccessible* pNode = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(hTarget, static_cast<DWORD>(OBJID_WINDOW), IID_IAccessible,
                                            reinterpret_cast<void**>(&pNode))) ||
        pNode == nullptr) {
        return FALSE;
    }
    // Each number is a 0-based position in the child list of the node reached so far: from the
    // pager the fourth child, its first, then that one's fourth.
    static const long kPagerPath[] = {3, 0, 3};
    static const long kToolbarPath[] = {3};
    const long* path = hPager != nullptr ? kPagerPath : kToolbarPath;
    const size_t steps = hPager != nullptr ? std::size(kPagerPath) : std::size(kToolbarPath);
    for (size_t i = 0; i < steps && pNode != nullptr; ++i) {
        IAccessible* pChild = ChildAtPosition(pNode, path[i]);
        // Only one node is held at a time; a missing child makes pNode null and ends the walk with
        // nothing left to release.
        pNode->Release();
        pNode = pChild;
    }
    if (pNode == nullptr) {
        return FALSE;
    }
    RECT icon{};
    if (!FindTitledChild(pNode, &icon)) {
        // The toolbar was reached but shows no icon with this title. The cursor's square stands
        // in, and the call still succeeds with a valid taskbar edge.
        icon = CursorSquare();
    }
    pNode->Release();
    *pRect = icon;
    *pEdge = TaskbarEdgeOf(taskbar, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    return TRUE;
}
