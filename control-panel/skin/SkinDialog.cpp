/*
 * Feeds a dialog window's mouse, keyboard and lifetime messages into a tree of layers whose root
 * is the dialog itself. Mouse input goes to the capture layer while there is one, in that layer's
 * own coordinates, and otherwise through the layer base classes; key presses go to the focus
 * layer. The handlers share the capture, focus and hover pointers, which must not outlive the
 * layers they name. OnInitDialog attaches the layers and makes the tooltip, and DestroyLayers
 * takes both down, possibly more than once.
 */
#include "SkinDialog.h"

#include "FrameTrace.h"

#include "SkinTextBox.h"
#include "SkinToolTip.h"

#include <memory>

IMPLEMENT_DYNAMIC2(CxSkinDialog, CDialog, CLayerDialog)

BEGIN_MESSAGE_MAP(CxSkinDialog, CDialog)
    ON_WM_DESTROY()
    ON_WM_ERASEBKGND()
    ON_MESSAGE(WM_LBUTTONDOWN, &CxSkinDialog::OnLButtonDownMsg)
    ON_MESSAGE(WM_LBUTTONUP, &CxSkinDialog::OnLButtonUpMsg)
    ON_MESSAGE(WM_MOUSEMOVE, &CxSkinDialog::OnMouseMoveMsg)
    ON_MESSAGE(WM_RBUTTONDOWN, &CxSkinDialog::OnRButtonDownMsg)
    ON_MESSAGE(WM_RBUTTONUP, &CxSkinDialog::OnRButtonUpMsg)
    ON_MESSAGE(WM_MOUSEWHEEL, &CxSkinDialog::OnMouseWheelMsg)
    ON_MESSAGE(WM_LBUTTONDBLCLK, &CxSkinDialog::OnLButtonDblClkMsg)
    ON_MESSAGE(WM_KEYDOWN, &CxSkinDialog::OnKeyDownMsg)
    ON_WM_SIZE()
    ON_WM_SHOWWINDOW()
    ON_WM_GETDLGCODE()
    ON_WM_ACTIVATE()
    ON_MESSAGE(WM_MOUSELEAVE, &CxSkinDialog::OnMouseLeaveMsg)
    ON_COMMAND(ID_HELP_FINDER, &CxSkinDialog::OnHelpCommand)
    ON_COMMAND(ID_CONTEXT_HELP, &CxSkinDialog::OnHelpCommand)
    ON_COMMAND(ID_HELP, &CxSkinDialog::OnHelpCommand)
    ON_COMMAND(ID_DEFAULT_HELP, &CxSkinDialog::OnHelpCommand)
END_MESSAGE_MAP()

namespace {

// The casts to short keep the sign: under mouse capture a point 5 pixels left of the window
// arrives as 0xFFFB, which must become -5 and not 65531.
CPoint PointOf(LPARAM lParam) { return CPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))); }

// pt (client coordinates) relative to the layer's rectangle in the window.
POINT InLayer(CLayerWnd* pLayer, POINT pt, RECT* lpInWindow = nullptr) {
    RECT r{};
    pLayer->GetRectInWindow(&r);
    // Lets a caller keep the rectangle for a test after the layer may be gone, as OnLButtonUpMsg
    // does.
    if (lpInWindow != nullptr) {
        *lpInWindow = r;
    }
    return POINT{pt.x - r.left, pt.y - r.top};
}

bool IsKeyboardOrImeMessage(UINT message) {
    return (message >= 0x0100 && message <= 0x0109) || (message >= 0x010D && message <= 0x010F) ||
           message == WM_IME_SETCONTEXT;
}

// Rounded rectangle over (left, top) .. (right, bottom) with quarter arcs of a fixed size.
Gdiplus::GraphicsPath* RoundedRectPath(int x1, int y1, int x2, int y2) {
    // Side of the box that holds each quarter arc, so the corner radius is half of it, 12.5
    // pixels.
    constexpr int kArc = 25;
    const int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
    const int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    // The caller owns the path.
    auto* path = new Gdiplus::GraphicsPath;
    // The arcs run clockwise from the top right corner; GDI+ joins consecutive arcs of a figure
    // with straight lines, which gives the right, bottom and left sides.
    path->AddArc(right - kArc, top, kArc, kArc, 270, 90);
    path->AddArc(right - kArc, bottom - kArc, kArc, kArc, 0, 90);
    path->AddArc(left, bottom - kArc, kArc, kArc, 90, 90);
    path->AddArc(left, top, kArc, kArc, 180, 90);
    path->AddLine(left + kArc, top, right - kArc / 2, top);
    return path;
}

} // namespace

// The dialog is its own layer. The cast selects the CLayerDialog part of this object, and both
// constructors must set it.
CxSkinDialog::CxSkinDialog() { m_pLayer = static_cast<CLayerDialog*>(this); }

CxSkinDialog::CxSkinDialog(UINT nIDTemplate, CWnd* pParentWnd) : CDialog(nIDTemplate, pParentWnd) {
    m_pLayer = static_cast<CLayerDialog*>(this);
}

// Returns null when the tooltip can't be created; users of m_pToolTip therefore test it first. A
// created tooltip is given up through DestroyToolTip in DestroyLayers.
ISkinDialogToolTip* CxSkinDialog::CreateToolTip() {
    auto* pToolTip = new CxSkinToolTip;
    if (!pToolTip->Create(this)) {
        delete pToolTip;
        return nullptr;
    }
    return pToolTip;
}

void CxSkinDialog::ReleaseHandler() { ReleaseAttachedHandler(); }

CxSkinDialog::~CxSkinDialog() {
    if (m_hWnd != nullptr) {
        CDialog::DestroyWindow(); // our WM_DESTROY still runs while this part exists
    }
    // Needed for a dialog whose window never existed, since OnDestroy did not run for it. After an
    // OnDestroy the tooltip pointer is already null.
    DestroyLayers();
}

void CxSkinDialog::SetOpacity(UINT nTransparency, BOOL bRedraw) {
    SetOpacityValue(nTransparency);
    if (bRedraw) {
        CLayerWnd::Invalidate(TRUE);
    }
}

void CxSkinDialog::SetTitle(const wchar_t* lpszTitle) {
    if (m_hWnd != nullptr) {
        CWnd::SetWindowText(lpszTitle);
    }
}

void CxSkinDialog::Draw(CDC* pDC, const RECT* lpClip) {
    // The background goes first so that whatever the layer's own Draw paints lies over it.
    DrawBackground(pDC, lpClip);
    CLayerWnd::Draw(pDC, lpClip);
}

void CxSkinDialog::SetFocusLayer(CLayerWnd* pLayer) {
    if (pLayer == m_pFocusLayer) {
        return;
    }
    CLayerWnd* pOld = m_pFocusLayer;
    // Changed before OnKillFocus, so code run by the old layer already sees the new focus. Null
    // just clears the focus; the new layer is not notified here.
    m_pFocusLayer = pLayer;
    if (pOld != nullptr) {
        pOld->OnKillFocus();
    }
}

BOOL CxSkinDialog::IsKeyboardPreviewLayer(CLayerWnd* pLayer) {
    return pLayer != nullptr && pLayer->IsKindOf(RUNTIME_CLASS(CxSkinTextBox));
}

BOOL CxSkinDialog::IsOwnLayer(const CLayerWnd* pLayer) {
    // The liveness test must come before the parent walk, because the pointer may name a layer
    // destroyed since the message was sent.
    if (pLayer == nullptr || !CLayerWnd::IsLiveLayer(pLayer)) {
        return FALSE;
    }
    const CLayerWnd* pRoot = this;
    for (const CLayerWnd* p = pLayer; p != nullptr; p = p->GetParentLayer()) {
        if (p == pRoot) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CxSkinDialog::PreTranslateMessage(MSG* pMsg) {
    const UINT message = pMsg->message;
    const BOOL bBlocked = IsInputBlocked();
    // Blocked input swallows mouse messages here; key messages still reach the checks below, but
    // skip the text box preview.
    if (bBlocked && message >= WM_MOUSEFIRST && message <= 0x020E) {
        return TRUE;
    }
    if (!bBlocked) {
        // A held capture keeps messages from the tooltip, so a drag does not bring one up.
        if (m_pCaptureLayer == nullptr && m_bToolTipsEnabled && m_pToolTip != nullptr) {
            m_pToolTip->RelayEvent(pMsg);
        }
        // The focused text box sees keys before the Enter and Escape checks and before the dialog
        // manager, so it can consume them itself.
        if (m_pFocusLayer != nullptr && IsKeyboardOrImeMessage(message) && IsKeyboardPreviewLayer(m_pFocusLayer) &&
            m_pFocusLayer->PreTranslateMessage(pMsg)) {
            return TRUE;
        }
    }
    if (message == WM_INPUTLANGCHANGEREQUEST) {
        ::ActivateKeyboardLayout(reinterpret_cast<HKL>(pMsg->lParam), static_cast<UINT>(pMsg->wParam));
        return TRUE;
    }
    // Swallowed because the dialog manager would otherwise turn Enter into the default button's
    // command, normally IDOK, and close the dialog.
    if (message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) {
        return TRUE;
    }
    // Escape cancels a dialog that runs its own modal loop; a modeless popup (drop list, menu,
    // tray popup) gets it as a key press through the dialog manager.
    if (message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE && m_hWnd != nullptr && pMsg->hwnd == m_hWnd &&
        IsRunningModal()) {
        CWnd::SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

LRESULT CxSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_SKIN_LAYERMSG_FIRST && message <= WM_SKIN_LAYERMSG_LAST && wParam != 0) {
        auto* pLayer = reinterpret_cast<CLayerWnd*>(wParam);
        // wParam is a bare pointer carried by the message, so it is used only once it proves to be
        // a live layer under this dialog. The message goes on to CDialog in either case.
        if (IsOwnLayer(pLayer)) {
            pLayer->OnLayerMessage(message, lParam, 0);
        }
    } else if (message == WM_SKIN_COMPOSE) {
        OnComposeRequest();
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CxSkinDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CLayerDialog::Attach(this);
    m_pToolTip = CreateToolTip();
    return TRUE;
}

void CxSkinDialog::PostNcDestroy() {
    // Runs after the window is gone and catches layers added since OnDestroy; with none left it
    // does no harm.
    if (m_bReleaseLayersOnFinalDestroy) {
        DestroyLayers();
    }
    CDialog::PostNcDestroy();
}

void CxSkinDialog::OnDestroy() {
    // Dropped without OnMouseOut or OnKillFocus, since the layers are about to go. The handler is
    // released while they still exist.
    m_pCaptureLayer = nullptr;
    m_pFocusLayer = nullptr;
    ReleaseHandler();
    DestroyLayers();
    CDialog::OnDestroy();
}

// TRUE tells Windows the background is done, which avoids a flash of the class brush before the
// layers paint.
BOOL CxSkinDialog::OnEraseBkgnd(CDC*) { return TRUE; }

LRESULT CxSkinDialog::OnLButtonDownMsg(WPARAM wParam, LPARAM lParam) {
    const CPoint pt = PointOf(lParam);
    m_bMouseDown = TRUE;
    if (HitTestDeep(pt, TRUE)) {
        CLayerWnd::OnLButtonDown(static_cast<UINT>(wParam), pt);
        // Window capture keeps moves and the button-up coming when the pointer leaves the window;
        // OnLButtonUpMsg releases it.
        CWnd::SetCapture();
    } else if (m_bDraggable) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // Posing as a press on the caption makes Windows run its own move loop, so an empty spot
        // drags the window. This message takes screen coordinates, hence GetCursorPos and not pt.
        CWnd::SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    } else {
        return 0;
    }
    return Default();
}

LRESULT CxSkinDialog::OnLButtonUpMsg(WPARAM wParam, LPARAM lParam) {
    const CPoint pt = PointOf(lParam);
    if (CLayerWnd* pCapture = m_pCaptureLayer) {
        RECT inWindow{};
        // The rectangle is read before OnLButtonUp, which may destroy the layer.
        const POINT local = InLayer(pCapture, pt, &inWindow);
        pCapture->OnLButtonUp(static_cast<UINT>(wParam), local);
        // The button-up may have destroyed the layer or released its own capture; a live one
        // released outside still gets its mouse-out.
        if (CLayerWnd::IsLiveLayer(pCapture) && !::PtInRect(&inWindow, pt)) {
            pCapture->OnMouseOut(0, POINT{0, 0});
        }
    } else {
        CLayerWnd::OnLButtonUp(static_cast<UINT>(wParam), pt);
    }
    m_pCaptureLayer = nullptr;
    ::ReleaseCapture();
    m_bMouseDown = FALSE;
    return Default();
}

LRESULT CxSkinDialog::OnMouseMoveMsg(WPARAM wParam, LPARAM lParam) {
    const CPoint pt = PointOf(lParam);
    if (!m_bTrackingLeave && m_hWnd != nullptr) {
        // Tracking is one-shot: WM_MOUSELEAVE ends it, OnMouseLeaveMsg clears the flag, and the
        // next move arms it again.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, m_hWnd, 0};
        m_bTrackingLeave = ::TrackMouseEvent(&track);
    }
    // Points this far out count as off the window: a capture layer gets a mouse-out but keeps the
    // capture, and without one nothing is forwarded.
    if (pt.x < -10000 || pt.x > 10000 || pt.y < -10000 || pt.y > 10000) {
        if (m_pCaptureLayer != nullptr) {
            m_pCaptureLayer->OnMouseOut(0, POINT{0, 0});
        }
    } else if (m_pCaptureLayer != nullptr) {
        m_pCaptureLayer->OnMouseMove(static_cast<UINT>(wParam), InLayer(m_pCaptureLayer, pt));
    } else {
        CLayerDialog::OnMouseMove(static_cast<UINT>(wParam), pt);
    }
    return Default();
}

LRESULT CxSkinDialog::OnRButtonDownMsg(WPARAM wParam, LPARAM lParam) {
    CLayerWnd::OnRButtonDown(static_cast<UINT>(wParam), PointOf(lParam));
    return Default();
}

LRESULT CxSkinDialog::OnRButtonUpMsg(WPARAM wParam, LPARAM lParam) {
    CLayerWnd::OnRButtonUp(static_cast<UINT>(wParam), PointOf(lParam));
    // A right click during a left-button drag must not end the drag, so the capture is dropped
    // only while the left button is up.
    if (!m_bMouseDown) {
        m_pCaptureLayer = nullptr;
    }
    return Default();
}

LRESULT CxSkinDialog::OnMouseWheelMsg(WPARAM wParam, LPARAM lParam) {
    // The high word is a signed distance: 0xFF88 is -120, one notch towards the user. Default is
    // not called, as it would pass the wheel on to the parent window.
    CLayerWnd::OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), PointOf(lParam));
    return TRUE;
}

LRESULT CxSkinDialog::OnLButtonDblClkMsg(WPARAM wParam, LPARAM lParam) {
    CLayerWnd::OnLButtonDblClk(static_cast<UINT>(wParam), PointOf(lParam));
    return Default();
}

LRESULT CxSkinDialog::OnKeyDownMsg(WPARAM wParam, LPARAM lParam) {
    if (m_pFocusLayer != nullptr) {
        m_pFocusLayer->OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
    }
    return Default();
}

LRESULT CxSkinDialog::OnMouseLeaveMsg(WPARAM, LPARAM) {
    m_bTrackingLeave = FALSE;
    SetHover(FALSE);
    // The layer the pointer left the window from returns to its normal look; one held by a
    // drag keeps its state until the button-up.
    if (CLayerWnd* pHover = m_pHoverLayer; pHover != nullptr && pHover != m_pCaptureLayer) {
        // Cleared first, so code run by OnMouseOut finds no hover layer.
        m_pHoverLayer = nullptr;
        pHover->OnMouseOut(0, POINT{0, 0});
    }
    return TRUE;
}

void CxSkinDialog::OnSize(UINT nType, int cx, int cy) {
    // Minimising reports 0 by 0; the layer rectangle then keeps its last real size.
    if (cx >= 1 && cy >= 1) {
        m_rect = CRect(0, 0, cx, cy);
    }
    CDialog::OnSize(nType, cx, cy);
}

void CxSkinDialog::OnShowWindow(BOOL bShow, UINT nStatus) {
    if (bShow) {
        ActivateTopParent();
        // Layers have no window of their own, so the dialog must hold the keyboard focus for
        // OnKeyDownMsg to pass keys to the focus layer.
        CWnd::SetFocus();
    }
    CDialog::OnShowWindow(bShow, nStatus);
}

// Keeps the dialog manager from using Tab and the arrows for navigation, so they arrive as key
// presses.
UINT CxSkinDialog::OnGetDlgCode() { return DLGC_WANTALLKEYS; }

void CxSkinDialog::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
    if (nState == WA_INACTIVE) {
        if (m_bAutoHidden && CWnd::IsWindowVisible()) {
            CWnd::ShowWindow(SW_HIDE);
        }
        // The button-up may now go to another window, so a capture left in place could stay stuck.
        ResetMouseState();
    }
    CDialog::OnActivate(nState, pWndOther, bMinimized);
}

void CxSkinDialog::ResetMouseState() {
    if (CLayerWnd* pCapture = m_pCaptureLayer) {
        // Cleared before the callback, so a nested reset finds null and does not notify the layer
        // twice. The focus below follows the same rule.
        m_pCaptureLayer = nullptr;
        pCapture->OnMouseOut(0, POINT{0, 0});
    }
    if (CLayerWnd* pFocus = m_pFocusLayer) {
        m_pFocusLayer = nullptr;
        pFocus->OnKillFocus();
    }
    // The next move over the old hover layer starts its hover again.
    m_pHoverLayer = nullptr;
    ResetHover(FALSE);
}

void CxSkinDialog::EnableToolTips(BOOL bEnable) {
    m_bToolTipsEnabled = bEnable;
    if (!bEnable && m_pToolTip != nullptr) {
        m_pToolTip->Hide();
    }
}

void CxSkinDialog::DestroyLayers() {
    DestroyChildren();
    if (m_pToolTip != nullptr) {
        ISkinDialogToolTip* pToolTip = m_pToolTip;
        // Cleared before the call, so a repeated or nested DestroyLayers cannot destroy the
        // tooltip twice.
        m_pToolTip = nullptr;
        pToolTip->DestroyToolTip();
    }
}

BOOL CxSkinDialog::BuildBackground() {
    frame_trace::Span span(L"window background");
    std::unique_ptr<Gdiplus::GraphicsPath> clip;
    // The radius only switches rounding on, as the arcs have a fixed size. Without rounding the
    // clip stays null.
    if (m_nCornerRadius > 0 && m_nWidth > 0 && m_nHeight > 0) {
        // The far edges are the last pixels: a width of 400 gives x from 0 to 399.
        clip.reset(RoundedRectPath(0, 0, m_nWidth - 1, m_nHeight - 1));
    }
    CreateBackground(m_nWidth, m_nHeight, clip.get(), 2, 0xE0DDDDDD);
    return m_pComposedBackground != nullptr;
}

// Builds one strip per row, from its first to its last fully opaque pixel; alpha 254 does not
// count. Gaps are covered: opaque pixels at 3, 4 and 9 give a strip at x = 3, 7 wide. Rows without
// such a pixel add nothing, so the path may be empty; it is null only for a null bitmap. The
// caller owns it.
Gdiplus::GraphicsPath* CxSkinDialog::OpaqueRegionPath(Gdiplus::Bitmap* pBitmap) {
    if (pBitmap == nullptr) {
        return nullptr;
    }
    auto* path = new Gdiplus::GraphicsPath;
    const int w = static_cast<int>(pBitmap->GetWidth());
    const int h = static_cast<int>(pBitmap->GetHeight());
    for (int y = 0; y < h; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            Gdiplus::Color c;
            pBitmap->GetPixel(x, y, &c);
            if (c.GetA() == 255) {
                if (first < 0) {
                    first = x;
                }
                last = x;
            }
        }
        if (first >= 0) {
            path->AddRectangle(Gdiplus::Rect(first, y, last - first + 1, 1));
        }
    }
    return path;
}
