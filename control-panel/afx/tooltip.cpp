/*
 * Wraps the system tooltip control: the window is created only once the common controls library
 * has loaded, and tools are then added, changed and removed through messages to it. The three tool
 * calls build their request through one helper, so a tool must later be named by the same window
 * and id it was added with.
 */
#include "afxwin.h"

IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

BOOL AfxLoadCommonControls() {
    // -1 not tried yet; then the answer, kept (the library stays loaded for the process).
    static int s_nLoaded = -1;
    if (s_nLoaded < 0) {
        // Written before the attempt, so a failed load or a missing entry point leaves 0 and later
        // calls don't try again.
        s_nLoaded = 0;
        if (HMODULE hModule = ::LoadLibraryW(L"comctl32.dll")) {
            using InitProc = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
            const auto pInit = reinterpret_cast<InitProc>(
                reinterpret_cast<void*>(::GetProcAddress(hModule, "InitCommonControlsEx")));
            const INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
            s_nLoaded = pInit != nullptr && pInit(&icc) ? 1 : 0;
        }
    }
    return s_nLoaded;
}

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
    if (!AfxLoadCommonControls()) {
        return FALSE;
    }
    return CreateEx(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | dwStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, pParentWnd ? pParentWnd->m_hWnd : nullptr, nullptr);
}

void CToolTipCtrl::FillToolInfo(TTTOOLINFOW& ti, CWnd* pWnd, UINT_PTR nIDTool) {
    ti = TTTOOLINFOW{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = pWnd->m_hWnd;
    if (nIDTool != 0) {
        ti.uId = nIDTool;
    } else {
        // Id 0 stands for the window as a whole: its handle becomes the tool's id, and the flag
        // tells the control to read it that way.
        ti.uFlags = TTF_IDISHWND;
        ti.uId = reinterpret_cast<UINT_PTR>(pWnd->m_hWnd);
    }
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCWSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
    if (pWnd == nullptr) {
        return FALSE;
    }
    TTTOOLINFOW ti;
    FillToolInfo(ti, pWnd, nIDTool);
    // No rectangle means the client area as measured now; nothing here follows a later resize.
    if (lpRectTool != nullptr) {
        ti.rect = *lpRectTool;
    } else {
        ::GetClientRect(pWnd->m_hWnd, &ti.rect);
    }
    ti.lpszText = const_cast<LPWSTR>(lpszText);
    return static_cast<BOOL>(::SendMessageW(m_hWnd, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
    if (pWnd == nullptr) {
        return;
    }
    TTTOOLINFOW ti;
    FillToolInfo(ti, pWnd, nIDTool);
    ::SendMessageW(m_hWnd, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::UpdateTipText(LPCWSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool) {
    if (pWnd == nullptr) {
        return;
    }
    TTTOOLINFOW ti;
    FillToolInfo(ti, pWnd, nIDTool);
    ti.lpszText = const_cast<LPWSTR>(lpszText);
    ::SendMessageW(m_hWnd, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}
