/*
 * Keeps a text, its measured size and an anchor point, and places a popup window from them.
 * SetText and SetAnchor may come in either order, but Show uses the stored size, so a text has to
 * be measured after Create and before the first Show. The whole picture is drawn while the
 * background is erased, through an off-screen XCMemDC; the paint handler only validates the
 * window. A timer restarted by Show leads back to Hide.
 */
#include "IntelliTip.h"

#include "SkinToolTip.h"

BEGIN_MESSAGE_MAP(CIntelliTip, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_TIMER()
END_MESSAGE_MAP()

XCMemDC::XCMemDC(CDC* pTarget, const RECT& rect) : m_pTarget(pTarget), m_rect(rect) {
    CreateCompatibleDC(pTarget);
    m_pBitmap = new CBitmap;
    m_pBitmap->CreateCompatibleBitmap(pTarget, rect.right - rect.left, rect.bottom - rect.top);
    // The previous bitmap is kept because the destructor has to select it back: GDI doesn't delete
    // a bitmap that is still selected into a DC.
    m_hOldBitmap = ::SelectObject(m_hDC, m_pBitmap->m_hObject);
}

XCMemDC::~XCMemDC() {
    ::BitBlt(m_pTarget->m_hDC, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
             m_hDC, 0, 0, SRCCOPY);
    ::SelectObject(m_hDC, m_hOldBitmap);
    delete m_pBitmap;
    DeleteDC();
}

// The window goes while the font and the measuring DC are still alive, as OnDestroy releases both.
CIntelliTip::~CIntelliTip() {
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
}

BOOL CIntelliTip::Create(CWnd* pOwner) {
    m_pOwner = pOwner != nullptr ? pOwner : CWnd::GetDesktopWindow();
    // CS_OWNDC gives the window a private DC for its lifetime, so SetText can hold on to the one
    // it gets.
    LPCWSTR lpszClass = AfxRegisterWndClass(CS_GLOBALCLASS | CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
    return CreateEx(WS_EX_TOOLWINDOW, lpszClass, nullptr, WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                    pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr, nullptr);
}

int CIntelliTip::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CWnd::OnCreate(lpCreateStruct) == -1) {
        return -1;
    }
    m_font.CreateFontIndirect(&SystemTipFont());
    return 0;
}

void CIntelliTip::OnDestroy() {
    if (m_hMeasureDC != nullptr) {
        ::ReleaseDC(m_hWnd, m_hMeasureDC);
        m_hMeasureDC = nullptr;
    }
    CWnd::OnDestroy();
    m_font.DeleteObject();
}

void CIntelliTip::SetText(const std::wstring& text) {
    if (text == m_strText) {
        return;
    }
    m_strText = text;
    if (m_hMeasureDC == nullptr) {
        m_hMeasureDC = m_hWnd != nullptr ? ::GetDC(m_hWnd) : nullptr;
        if (m_hMeasureDC == nullptr) {
            return;
        }
    }
    const HGDIOBJ hOld = ::SelectObject(m_hMeasureDC, m_font.m_hObject);
    SIZE extent{0, 0};
    ::GetTextExtentPoint32W(m_hMeasureDC, m_strText.c_str(), static_cast<int>(m_strText.size()), &extent);
    ::SelectObject(m_hMeasureDC, hOld);
    // The extra 8 and 4 are twice the 4 and 2 pixel inset used when drawing. A text of 30 x 13
    // gives a tip of 38 x 17; with the anchor at x = 200 its left edge is at 162.
    m_size = SIZE{extent.cx + 8, extent.cy + 4};
    if (IsWindowVisible()) {
        ::SetWindowPos(m_hWnd, nullptr, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

void CIntelliTip::SetAnchor(POINT pt) {
    if (pt.x == m_anchor.x && pt.y == m_anchor.y) {
        return;
    }
    m_anchor = pt;
    if (m_hWnd != nullptr && IsWindowVisible()) {
        ::SetWindowPos(m_hWnd, nullptr, m_anchor.x - m_size.cx, m_anchor.y, 0, 0,
                       SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

void CIntelliTip::Show() {
    if (m_hWnd == nullptr) {
        return;
    }
    if (!IsWindowVisible()) {
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy,
                       SWP_SHOWWINDOW | SWP_NOACTIVATE);
    } else {
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
    // Each call starts the delay afresh: shown at 0 and again at 800 ms, the tip hides at about
    // 1800 ms.
    KillTimer(kHideTimer);
    SetTimer(kHideTimer, kHideDelay);
}

// A direct call leaves the timer pending; its tick then merely hides a hidden window, unless a new
// Show has restarted it.
void CIntelliTip::Hide() {
    if (m_hWnd != nullptr) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    }
}

BOOL CIntelliTip::OnEraseBkgnd(CDC* pDC) {
    RECT r;
    GetClientRect(&r);
    // The finished image reaches the window in one copy when dc is destroyed on return, so no
    // half-drawn state shows.
    XCMemDC dc(pDC, r);
    ::SetBkMode(dc.m_hDC, TRANSPARENT);
    ::FillRect(dc.m_hDC, &r, ::GetSysColorBrush(COLOR_INFOBK));
    ::FrameRect(dc.m_hDC, &r, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    ::InflateRect(&r, -4, -2);
    ::SetTextColor(dc.m_hDC, ::GetSysColor(COLOR_INFOTEXT));
    const HGDIOBJ hOld = ::SelectObject(dc.m_hDC, m_font.m_hObject);
    ::TextOutW(dc.m_hDC, r.left, r.top, m_strText.c_str(), static_cast<int>(m_strText.size()));
    ::SelectObject(dc.m_hDC, hOld);
    return TRUE;
}

// BeginPaint sends the erase message that does the drawing, which is why the other methods
// invalidate with TRUE. Without this pair the area would stay invalid and WM_PAINT would keep
// coming.
void CIntelliTip::OnPaint() {
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}

void CIntelliTip::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kHideTimer) {
        // Windows timers repeat, so this one is stopped at its first tick.
        KillTimer(kHideTimer);
        Hide();
    }
    Default();
}
