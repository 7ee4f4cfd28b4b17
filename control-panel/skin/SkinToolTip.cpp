/*
 * Shows one popup tip for areas of the layers inside an owner window. RelayEvent takes the owner's
 * messages: a mouse move onto another tool starts the delay timer through StartTool, and
 * OnTipTimer then checks the cursor again and has ShowTip fetch, measure, place and show the text.
 * A second timer polls the cursor until the tip must go. m_pCurrentTool and m_bHidden join these
 * steps, so whatever deletes a tool has to clear the first. Create must come before anything is
 * shown. A list of live tooltips lets the destroy hook drop a vanishing layer's tools.
 */
#include "SkinToolTip.h"

#include "SkinObject.h"
#include "ToolTipLayout.h"

#include <commctrl.h>

#include <algorithm>

// The reference is to one static object that each call fills anew, so a caller that wants to keep
// the font must copy it, as SetTipFont does.
const LOGFONTW& SystemTipFont() {
    static LOGFONTW s_font;
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = 504;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
        s_font = metrics.lfStatusFont;
    } else {
        s_font = LOGFONTW{};
        s_font.lfHeight = 15;
        s_font.lfWeight = 500;
        wcsncpy(s_font.lfFaceName, GetDefaultFontFamily().c_str(), LF_FACESIZE - 1);
    }
    return s_font;
}

namespace {

bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
    return a.lfHeight == b.lfHeight && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfCharSet == b.lfCharSet && wcscmp(a.lfFaceName, b.lfFaceName) == 0;
}

bool IsHidingMessage(UINT message) {
    if (message >= WM_KEYFIRST && message <= 0x109) {
        return true;
    }
    switch (message) {
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONDBLCLK:
        return true;
    default:
        return false;
    }
}

// The live tooltips, so that a destroyed layer's tools go from whichever holds them. UI thread.
std::vector<CxSkinToolTip*>& LiveToolTips() {
    static std::vector<CxSkinToolTip*> s_tips;
    return s_tips;
}

void RemoveToolsOfDestroyedLayer(CLayerWnd* pLayer) {
    const std::vector<CxSkinToolTip*> tips = LiveToolTips();
    for (CxSkinToolTip* pTip : tips) {
        pTip->RemoveToolsOf(pLayer);
    }
}

} // namespace

CxSkinToolTip::CxSkinToolTip() {
    LiveToolTips().push_back(this);
    CLayerWnd::SetDestroyHook(&RemoveToolsOfDestroyedLayer);
}

// Leaves the live list first, so that the destroy hook no longer finds it. The window goes while
// this class's WindowProc still works, and with no current tool left, messages sent during the
// destruction cannot touch a deleted one.
CxSkinToolTip::~CxSkinToolTip() {
    auto& tips = LiveToolTips();
    tips.erase(std::remove(tips.begin(), tips.end(), this), tips.end());
    for (CxSkinToolTipInfo* pTool : m_tools) {
        delete pTool;
    }
    m_tools.clear();
    m_pCurrentTool = nullptr;
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
    if (m_hFont != nullptr) {
        ::DeleteObject(m_hFont);
    }
}

BOOL CxSkinToolTip::Create(CWnd* pOwner) {
    m_pOwner = pOwner;
    LPCWSTR lpszClass = AfxRegisterWndClass(CS_SAVEBITS | CS_CLASSDC, ::LoadCursorW(nullptr, IDC_ARROW));
    CreateEx(WS_EX_TOPMOST, lpszClass, nullptr, WS_POPUP, 0, 0, 10, 10,
             pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr, nullptr);
    if (m_hWnd != nullptr) {
        SetTipFont(SystemTipFont(), FALSE);
    }
    return m_hWnd != nullptr;
}

// Needs an object made with new, and the pointer must not be used afterwards.
void CxSkinToolTip::DestroyToolTip() { delete this; }

// The rectangle counts from the owner's top left corner; without one the tool covers the whole
// owner. A repeated owner and id is not refused, but FindTool returns the first one added.
BOOL CxSkinToolTip::AddTool(CLayerWnd* pOwner, LPCWSTR lpszText, const RECT* lpRect, UINT nId) {
    if (pOwner == nullptr) {
        return FALSE;
    }
    auto* pTool = new CxSkinToolTipInfo;
    pTool->m_pOwner = pOwner;
    pTool->m_nId = nId;
    // LPSTR_TEXTCALLBACKW is a marker, not a readable string, so it must be told apart before
    // anything is copied from the pointer. It makes ToolText ask the owner at the time of showing.
    if (lpszText == LPSTR_TEXTCALLBACKW) {
        pTool->m_nTextSource = -1;
    } else if (lpszText != nullptr) {
        pTool->m_strText = lpszText;
    }
    pTool->m_nMaxTipWidth = m_nMaxTipWidth;
    pTool->m_textColour = m_textColour;
    pTool->m_backgroundColour = m_backgroundColour;
    if (lpRect != nullptr) {
        pTool->m_rect = *lpRect;
        pTool->m_bOwnerArea = FALSE;
    }
    m_tools.push_back(pTool);
    return TRUE;
}

CxSkinToolTipInfo* CxSkinToolTip::FindTool(CLayerWnd* pOwner, UINT nId) {
    for (CxSkinToolTipInfo* pTool : m_tools) {
        if (pTool->m_pOwner == pOwner && pTool->m_nId == nId) {
            return pTool;
        }
    }
    return nullptr;
}

void CxSkinToolTip::DelTool(CLayerWnd* pOwner, UINT nId) {
    CxSkinToolTipInfo* pTool = FindTool(pOwner, nId);
    if (pTool == nullptr) {
        return;
    }
    if (pTool == m_pCurrentTool) {
        Hide();
        m_pCurrentTool = nullptr;
    }
    m_tools.erase(std::find(m_tools.begin(), m_tools.end(), pTool));
    delete pTool;
}

// Only the first tool of the owner changes, whatever its id, and it stops asking the owner for
// text. A tip on display keeps its old text until ShowTip runs again.
void CxSkinToolTip::UpdateTipText(LPCWSTR lpszText, CLayerWnd* pOwner) {
    for (CxSkinToolTipInfo* pTool : m_tools) {
        if (pTool->m_pOwner == pOwner) {
            pTool->m_strText = lpszText != nullptr ? lpszText : L"";
            pTool->m_nTextSource = 0;
            return;
        }
    }
}

void CxSkinToolTip::SetToolRect(CLayerWnd* pOwner, UINT nId) {
    CxSkinToolTipInfo* pTool = FindTool(pOwner, nId);
    if (pTool == nullptr) {
        return;
    }
    if (pTool == m_pCurrentTool) {
        Hide();
    }
    pTool->m_bOwnerArea = TRUE;
}

// The owner pointer is only compared, not followed, so the call works while the layer is being
// destroyed. erase gives the next position, which keeps the loop valid.
void CxSkinToolTip::RemoveToolsOf(CLayerWnd* pOwner) {
    for (auto it = m_tools.begin(); it != m_tools.end();) {
        CxSkinToolTipInfo* pTool = *it;
        if (pTool->m_pOwner != pOwner) {
            ++it;
            continue;
        }
        if (pTool == m_pCurrentTool) {
            Hide();
            m_pCurrentTool = nullptr;
        }
        it = m_tools.erase(it);
        delete pTool;
    }
}

RECT CxSkinToolTip::GetToolArea(const CxSkinToolTipInfo* pTool) const {
    RECT owner = {0, 0, 0, 0};
    if (pTool == nullptr || pTool->m_pOwner == nullptr) {
        return owner;
    }
    pTool->m_pOwner->GetRectInWindow(&owner);
    if (pTool->m_bOwnerArea) {
        return owner;
    }
    // The stored rectangle moves with its owner: an owner at 100, 50 turns {10, 5, 30, 25} into
    // {110, 55, 130, 75}.
    RECT area = pTool->m_rect;
    ::OffsetRect(&area, owner.left, owner.top);
    return area;
}

namespace {

// The tooltip's setting and every tool that still had the old value take the new one.
template <class T>
T ReplaceToolSetting(std::vector<CxSkinToolTipInfo*>& tools, T CxSkinToolTipInfo::*member, T& setting, T value) {
    const T old = setting;
    for (CxSkinToolTipInfo* pTool : tools) {
        // With an old width of 200 and tools at 200 and 300, setting 250 gives 250 and 300: a tool
        // with a different value of its own keeps it.
        if (pTool->*member == old) {
            pTool->*member = value;
        }
    }
    setting = value;
    return old;
}

} // namespace

int CxSkinToolTip::SetMaxTipWidth(int nWidth) {
    return ReplaceToolSetting(m_tools, &CxSkinToolTipInfo::m_nMaxTipWidth, m_nMaxTipWidth, nWidth);
}

DWORD CxSkinToolTip::SetTipBkColor(DWORD colour) {
    return ReplaceToolSetting(m_tools, &CxSkinToolTipInfo::m_backgroundColour, m_backgroundColour, colour);
}

DWORD CxSkinToolTip::SetTipTextColor(DWORD colour) {
    return ReplaceToolSetting(m_tools, &CxSkinToolTipInfo::m_textColour, m_textColour, colour);
}

// A new initial delay counts from the next StartTool, while the auto-pop time is read at each tick
// and so applies to a tip already on display.
void CxSkinToolTip::SetDelayTime(DWORD which, int nMs) {
    if (which == TTDT_AUTOPOP) {
        m_nAutoPop = nMs;
    } else if (which == TTDT_INITIAL) {
        m_nInitial = nMs;
    }
}

int CxSkinToolTip::GetDelayTime(DWORD which) const {
    if (which == TTDT_AUTOPOP) {
        return m_nAutoPop;
    }
    if (which == TTDT_INITIAL) {
        return m_nInitial;
    }
    return 0;
}

std::wstring CxSkinToolTip::GetText(CLayerWnd* pOwner, UINT nId) {
    CxSkinToolTipInfo* pTool = FindTool(pOwner, nId);
    return pTool != nullptr ? ToolText(pTool) : std::wstring();
}

POINT CxSkinToolTip::GetCursorPoint() {
    POINT pt = {0, 0};
    ::GetCursorPos(&pt);
    return pt;
}

CxSkinToolTipInfo* CxSkinToolTip::ToolAt(POINT ptClient) {
    if (m_pOwner == nullptr) {
        return nullptr;
    }
    // Only tools of the very layer that LayerFromPoint returns can match, and of overlapping ones
    // the first added wins. With an owner that is no CLayerWnd, no tool is found.
    auto* pRoot = dynamic_cast<CLayerWnd*>(m_pOwner);
    CLayerWnd* pLayer = pRoot != nullptr ? pRoot->LayerFromPoint(ptClient) : nullptr;
    if (pLayer == nullptr) {
        return nullptr;
    }
    for (CxSkinToolTipInfo* pTool : m_tools) {
        if (pTool->m_pOwner != pLayer || !pLayer->IsEnabled(TRUE)) {
            continue;
        }
        const RECT area = GetToolArea(pTool);
        if (::PtInRect(&area, ptClient)) {
            return pTool;
        }
    }
    return nullptr;
}

CxSkinToolTipInfo* CxSkinToolTip::ToolAtCursor() {
    POINT pt = GetCursorPoint();
    if (m_pOwner == nullptr || m_pOwner->m_hWnd == nullptr) {
        return nullptr;
    }
    m_pOwner->ScreenToClient(&pt);
    return ToolAt(pt);
}

BOOL CxSkinToolTip::IsCursorOverPopup() {
    if (m_hWnd == nullptr || !IsWindowVisible()) {
        return FALSE;
    }
    RECT r;
    GetWindowRect(&r);
    return ::PtInRect(&r, GetCursorPoint());
}

// m_pCurrentTool stays set, so after a key or click has hidden the tip, moving about within the
// same tool does not bring it back; the cursor has to leave the tool and return.
void CxSkinToolTip::Hide() {
    if (m_hWnd != nullptr) {
        ShowWindow(SW_HIDE);
    }
    m_bHidden = TRUE;
}

void CxSkinToolTip::StartTool(CxSkinToolTipInfo* pTool) {
    KillTimer(kDelayTimer);
    KillTimer(kVisibleTimer);
    Hide();
    // Must follow Hide, which sets the flag; left set, it would make OnTipTimer drop the tip when
    // the delay ends.
    m_bHidden = FALSE;
    m_pCurrentTool = pTool;
    SetTimer(kDelayTimer, static_cast<UINT>(m_nInitial));
}

void CxSkinToolTip::RelayEvent(MSG* pMsg) {
    if (pMsg == nullptr) {
        return;
    }
    if (pMsg->message == WM_MOUSEMOVE) {
        // MSG::pt is in screen coordinates whichever window got the message, so one conversion
        // serves all.
        POINT pt = pMsg->pt;
        if (m_pOwner != nullptr && m_pOwner->m_hWnd != nullptr) {
            m_pOwner->ScreenToClient(&pt);
        }
        CxSkinToolTipInfo* pTool = ToolAt(pt);
        if (pTool != nullptr) {
            if (pTool != m_pCurrentTool && !IsCursorOverPopup()) {
                StartTool(pTool);
            }
        } else if (!(m_bHasSecondPart && m_hWnd != nullptr && IsWindowVisible())) {
            // The tip itself is hidden by the next timer tick, which finds no current tool. A
            // visible two-part tip keeps its tool, so the cursor can cross to the popup and click
            // it.
            m_pCurrentTool = nullptr;
        }
    } else if (pMsg->message == WM_LBUTTONDOWN) {
        if (!IsCursorOverPopup()) {
            Hide();
        }
    } else if (IsHidingMessage(pMsg->message)) {
        Hide();
    }
}

void CxSkinToolTip::OnTipTimer(UINT_PTR nId) {
    if (m_pCurrentTool == nullptr || m_bHidden) {
        KillTimer(nId);
        Hide();
        return;
    }
    if (nId == kDelayTimer) {
        KillTimer(kDelayTimer);
        if (ToolAtCursor() != m_pCurrentTool) {
            m_pCurrentTool = nullptr;
            return;
        }
        POINT pt = GetCursorPoint();
        pt.x += m_cursorOffset.x;
        pt.y += m_cursorOffset.y;
        ShowTip(pt, FALSE);
        m_nElapsed = 0;
        SetTimer(kVisibleTimer, static_cast<UINT>(m_nTick));
    } else if (nId == kVisibleTimer) {
        // Time is counted in ticks: with a tick of 100 and an auto-pop of 300, the third tick
        // reaches 300 and hides the tip. The time limit does not apply while the cursor is over
        // the popup.
        m_nElapsed += m_nTick;
        CxSkinToolTipInfo* pUnder = ToolAtCursor();
        if (pUnder != nullptr && pUnder != m_pCurrentTool) {
            KillTimer(kVisibleTimer);
            Hide();
        } else if ((pUnder == m_pCurrentTool && m_nElapsed < m_nAutoPop) || IsCursorOverPopup()) {
        } else {
            KillTimer(kVisibleTimer);
            Hide();
        }
    }
}

std::wstring CxSkinToolTip::ToolText(CxSkinToolTipInfo* pTool) {
    std::wstring text = pTool->m_strText;
    if (pTool->m_nTextSource == -1 && m_pOwner != nullptr && m_pOwner->m_hWnd != nullptr) {
        NMTTDISPINFOW info = {};
        info.hdr.hwndFrom = m_hWnd;
        info.hdr.idFrom = pTool->m_pOwner->GetId();
        info.hdr.code = TTN_GETDISPINFOW;
        ::SendMessageW(m_pOwner->m_hWnd, WM_NOTIFY, pTool->m_nId, reinterpret_cast<LPARAM>(&info));
        // The owner can answer with a resource id, a string of its own or szText. The structure
        // starts zeroed, so an owner that does not answer gives empty text, and ShowTip then shows
        // nothing.
        if (info.hinst != nullptr && IS_INTRESOURCE(info.lpszText)) {
            wchar_t buffer[513] = {};
            ::LoadStringW(info.hinst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(info.lpszText)), buffer, 512);
            text = buffer;
        } else if (info.lpszText != nullptr && !IS_INTRESOURCE(info.lpszText)) {
            text = info.lpszText;
        } else {
            info.szText[79] = L'\0';
            text = info.szText;
        }
    }
    return text;
}

void CxSkinToolTip::ShowTip(POINT pt, BOOL bSecond) {
    if (!m_bActive || m_pCurrentTool == nullptr) {
        return;
    }
    m_bSecondShown = bSecond;
    bool bHasSecond = false;
    // The text is kept so that Paint draws just what was measured, without asking the owner a
    // second time.
    m_strShown = ToolTipShownText(ToolText(m_pCurrentTool), bSecond != FALSE, &bHasSecond);
    m_bHasSecondPart = bHasSecond;
    if (m_strShown.empty()) {
        return;
    }
    const SIZE size = CalcTipRect(m_strShown, m_pCurrentTool->m_nMaxTipWidth);
    const RECT r = AdjustTipRect(size, pt, m_pCurrentTool);
    Hide();
    m_bHidden = FALSE;
    ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS);
}

SIZE CxSkinToolTip::CalcTipRect(const std::wstring& text, int nMaxWidth) {
    const HDC hdc = ::GetDC(nullptr);
    const HGDIOBJ hOld = ::SelectObject(hdc, m_hFont);
    int width = nMaxWidth;
    // Zero means no limit: the widest line sets the width. Lines are measured one by one, because
    // GetTextExtentPoint32W does not break at line feeds.
    if (width == 0) {
        size_t start = 0;
        // The loop includes start equal to the size, so empty text and the empty line after a
        // final line feed are handled. For two lines of two characters start is 0, 3 and then 6,
        // which ends it.
        while (start <= text.size()) {
            size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) {
                end = text.size();
            }
            SIZE line = {0, 0};
            ::GetTextExtentPoint32W(hdc, text.c_str() + start, static_cast<int>(end - start), &line);
            width = std::max(width, static_cast<int>(line.cx));
            start = end + 1;
        }
    }
    RECT r = {0, 0, width, 0};
    ::DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, m_nTextFormat | DT_CALCRECT);
    ::SelectObject(hdc, hOld);
    ::ReleaseDC(nullptr, hdc);
    return {r.right - r.left + m_margin.left + m_margin.right, r.bottom - r.top + m_margin.top + m_margin.bottom};
}

RECT CxSkinToolTip::AdjustTipRect(SIZE size, POINT pt, CxSkinToolTipInfo*) {
    const RECT r = {pt.x, pt.y, pt.x + size.cx, pt.y + size.cy};
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info);
    return PlaceTipRect(size, pt, info.rcMonitor);
}

void CxSkinToolTip::SetTipFont(const LOGFONTW& description, BOOL bRedraw) {
    m_fontDescription = description;
    // Decides whether WM_SETTINGCHANGE replaces the font; a font that merely equals the system one
    // follows it too.
    m_bSystemFont = SameFont(description, SystemTipFont());
    if (m_hFont != nullptr) {
        ::DeleteObject(m_hFont);
    }
    m_hFont = ::CreateFontIndirectW(&m_fontDescription);
    if (bRedraw && m_hWnd != nullptr) {
        Invalidate();
    }
}

void CxSkinToolTip::Paint() {
    PAINTSTRUCT ps;
    const HDC hdc = ::BeginPaint(m_hWnd, &ps);
    // BeginPaint and EndPaint stand outside the test because they validate the window; without
    // them WM_PAINT would keep coming.
    if (m_pCurrentTool != nullptr && !m_strShown.empty()) {
        RECT client;
        GetClientRect(&client);
        const HBRUSH hBack = ::CreateSolidBrush(ToolTipColour(m_pCurrentTool->m_backgroundColour, COLOR_INFOBK));
        ::FillRect(hdc, &client, hBack);
        ::DeleteObject(hBack);
        const HGDIOBJ hOldBrush = ::SelectObject(hdc, ::GetStockObject(HOLLOW_BRUSH));
        const HGDIOBJ hOldPen = ::SelectObject(hdc, ::GetStockObject(BLACK_PEN));
        ::Rectangle(hdc, client.left, client.top, client.right, client.bottom);
        ::SetBkMode(hdc, TRANSPARENT);
        ::SetTextColor(hdc, ToolTipColour(m_pCurrentTool->m_textColour, COLOR_INFOTEXT));
        const HGDIOBJ hOldFont = ::SelectObject(hdc, m_hFont);
        RECT text = {client.left + m_margin.left, client.top + m_margin.top, client.right - m_margin.right,
                     client.bottom - m_margin.bottom};
        ::DrawTextW(hdc, m_strShown.c_str(), static_cast<int>(m_strShown.size()), &text, m_nTextFormat);
        if (m_bHasSecondPart) {
            TEXTMETRICW tm = {};
            ::GetTextMetricsW(hdc, &tm);
            SIZE spaces = {0, 0};
            ::GetTextExtentPoint32W(hdc, L"  ", 2, &spaces);
            // The triangle points to the other part: right at the right edge on the first, left at
            // the left edge on the second. For a height of 17 and d = 3, h is 16, so the base runs
            // from 3 to 13 below the top and the apex lies at 8, exactly in its middle because h
            // is even.
            const int d = std::max(static_cast<int>(tm.tmInternalLeading + tm.tmExternalLeading),
                                   static_cast<int>(tm.tmDescent));
            const int h = static_cast<int>(spaces.cy) & ~1;
            const int half = tm.tmAveCharWidth / 2;
            const int edge = m_bSecondShown ? text.left + spaces.cx - half : text.right - spaces.cx + half;
            const int apex = m_bSecondShown ? text.left : text.right;
            const POINT points[4] = {
                {edge, text.top + d}, {edge, text.top + h - d}, {apex, text.top + h / 2}, {edge, text.top + d}};
            ::SelectObject(hdc, ::GetStockObject(BLACK_BRUSH));
            ::Polygon(hdc, points, 4);
        }
        ::SelectObject(hdc, hOldFont);
        ::SelectObject(hdc, hOldPen);
        ::SelectObject(hdc, hOldBrush);
    }
    ::EndPaint(m_hWnd, &ps);
}

LRESULT CxSkinToolTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        OnTipTimer(wParam);
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_LBUTTONDOWN:
        if (m_pCurrentTool != nullptr && !m_bHidden) {
            if (m_bHasSecondPart) {
                RECT r;
                GetWindowRect(&r);
                // The popup's present corner, not the cursor, is the starting point, so the tip
                // stays about where it is when the parts switch.
                ShowTip({r.left, r.top}, !m_bSecondShown);
            }
            if (m_hFocusWnd != nullptr) {
                ::SetFocus(m_hFocusWnd);
            }
        }
        return 0;
    case WM_MOUSEACTIVATE:
        // The popup is not activated but still gets the click, which WM_LBUTTONDOWN needs to
        // switch parts.
        return MA_NOACTIVATE;
    case WM_SETFOCUS:
        m_hFocusWnd = reinterpret_cast<HWND>(wParam);
        return 0;
    case WM_SETTINGCHANGE:
        if (m_bSystemFont) {
            SetTipFont(SystemTipFont(), TRUE);
        }
        break;
    case WM_SETFONT: {
        LOGFONTW description = {};
        // SetTipFont builds a font of its own from the description, so the caller's handle is not
        // kept and WM_GETFONT returns another one. A null or unusable handle selects the system
        // font.
        if (wParam == 0 || ::GetObjectW(reinterpret_cast<HFONT>(wParam), sizeof(description), &description) == 0) {
            description = SystemTipFont();
        }
        SetTipFont(description, TRUE);
        return 0;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(m_hFont);
    case WM_DESTROY:
        KillTimer(kDelayTimer);
        KillTimer(kVisibleTimer);
        break;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

CxSkinToolTip* ToolTipOfLayer(CLayerWnd* pLayer) {
    CLayerWnd* pRoot = pLayer != nullptr ? pLayer->GetRootLayer() : nullptr;
    // The static casts below are unchecked, so this test must come first. If the dialog's tooltip
    // is null or of another class, the result is null as well.
    if (pRoot == nullptr || !pRoot->IsKindOf(RUNTIME_CLASS(CxSkinDialog))) {
        return nullptr;
    }
    auto* pDialog = static_cast<CxSkinDialog*>(static_cast<CLayerDialog*>(pRoot));
    return dynamic_cast<CxSkinToolTip*>(pDialog->GetToolTip());
}
