/*
 * Composes a dialog's background and layers in an off-screen bitmap and hands the result to a
 * layered window. CreateBackground settles the size, PrepareBuffers builds the window bitmap plus
 * a clean copy of the background, and PlaceWindow centres the window; Attach supplies the memory
 * DC they need and may come before or after. InvalidateRect either composes at once or gathers
 * areas for OnComposeRequest. Compose, ComposeParts, Present and PresentOverlay draw into the
 * bitmap, note what they touched and end in PushWindow, where DecidePush weighs those notes
 * against the last successful push.
 */
#include "LayerDialog.h"

#include "FrameTrace.h"
#include "SkinDraw.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CLayerDialog, CLayerWnd)

namespace {
// Start of the composition the next push on this thread ends, for the frame trace (0: the push
// itself). Composition runs on the window's thread only.
thread_local LONG64 t_composeBegin = 0;

// Reads the clock just when tracing is on; the value stays for PushWindow, which records and
// clears it.
void NoteComposeBegin() { t_composeBegin = frame_trace::Enabled() ? frame_trace::Now() : 0; }
} // namespace

// pBits tells the two kinds of bitmap apart: it stays set just when the DIB was made, and then the
// DC is given the pixels to draw on directly. Any other pattern depth, a size of 0 or less, or a
// failed DIB falls back to CreateCompatibleBitmap.
BOOL CMemoryBitmapDC::Create(CDC* pPattern, int nWidth, int nHeight) {
    if (pPattern == nullptr) {
        return FALSE;
    }
    Release();
    m_pDC = new CPixelDC;
    m_pDC->CreateCompatibleDC(pPattern);
    m_pBitmap = new CBitmap;
    void* pBits = nullptr;
    // The bitmap selected in the pattern tells its depth (a memory DC's device caps are the
    // screen's).
    BITMAP selected{};
    const HGDIOBJ hSelected = pPattern->m_hDC != nullptr ? ::GetCurrentObject(pPattern->m_hDC, OBJ_BITMAP) : nullptr;
    if (hSelected != nullptr && ::GetObjectW(hSelected, sizeof selected, &selected) != 0 && selected.bmBitsPixel == 32 &&
        nWidth > 0 && nHeight > 0) {
        m_pBitmap->Attach(CreateTopDownDib(pPattern->m_hDC, nWidth, nHeight, &pBits));
    }
    if (m_pBitmap->m_hObject == nullptr) {
        // The fallback bitmap exposes no pixels, so SetPixels below must be skipped for it.
        pBits = nullptr;
        m_pBitmap->CreateCompatibleBitmap(pPattern, nWidth, nHeight);
    }
    m_hPrevious = ::SelectObject(m_pDC->m_hDC, m_pBitmap->m_hObject);
    if (m_hPrevious != nullptr && pBits != nullptr) {
        m_pDC->SetPixels(pBits, nWidth, nHeight, TRUE);
    }
    return TRUE;
}

// Puts the original bitmap back before anything is deleted, since GDI does not delete a bitmap
// that is still selected. Each member is nulled, so repeated calls do nothing; Create and the
// destructor rely on that.
BOOL CMemoryBitmapDC::Release() {
    if (m_pDC != nullptr && m_hPrevious != nullptr) {
        ::SelectObject(m_pDC->m_hDC, m_hPrevious);
    }
    m_hPrevious = nullptr;
    delete m_pDC;
    m_pDC = nullptr;
    delete m_pBitmap;
    m_pBitmap = nullptr;
    return TRUE;
}

CLayerDialog::CLayerDialog() = default;

CLayerDialog::~CLayerDialog() {
    delete m_pBackgroundImage;
    delete m_pComposedBackground;
    // The DC's pixel pointer is dropped before the bitmap that owns the pixels is deleted.
    m_memoryDC.ClearPixels();
    if (m_memoryDC.m_hDC != nullptr && m_hPreviousBitmap != nullptr) {
        ::SelectObject(m_memoryDC.m_hDC, m_hPreviousBitmap);
    }
    if (m_hWindowBitmap != nullptr) {
        ::DeleteObject(m_hWindowBitmap);
    }
    m_backgroundBuffer.Release();
}

// Works in int so that a value above 100 turns negative and is clamped instead of wrapping: 0
// gives 255, 30 gives 70 * 255 / 100 = 178, 50 gives 127, and 150 gives -127, clamped to 0.
BYTE CLayerDialog::AlphaOfTransparency(UINT nTransparency) {
    const int alpha = (100 - static_cast<int>(nTransparency)) * 255 / 100;
    return static_cast<BYTE>(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
}

BOOL CLayerDialog::Attach(CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->GetSafeHwnd() == nullptr) {
        return FALSE;
    }
    SetOwnerWnd(pWnd);
    // UpdateLayeredWindowIndirect fails on a window without this style, so it is set before any
    // push.
    pWnd->ModifyStyleEx(0, WS_EX_LAYERED);
    CClientDC windowDC(pWnd);
    m_memoryDC.ClearPixels();
    m_memoryDC.DeleteDC();
    m_memoryDC.CreateCompatibleDC(&windowDC);
    m_memoryDC.SetBkMode(TRANSPARENT);
    // Uses whatever m_size and composed background exist by now: after an earlier CreateBackground
    // that picture is copied in, otherwise the bitmap is cleared to transparent.
    PrepareBuffers();
    return TRUE;
}

// Without an owner window the answer is FALSE, so callers take the path meant for other threads.
BOOL CLayerDialog::IsWindowThread() const {
    HWND hWnd = m_pOwnerWnd != nullptr ? m_pOwnerWnd->GetSafeHwnd() : nullptr;
    return hWnd != nullptr && ::GetWindowThreadProcessId(hWnd, nullptr) == ::GetCurrentThreadId();
}

namespace {
// Widened before multiplying, because the product of two 32-bit sides can exceed 32 bits.
LONGLONG AreaOf(const RECT& r) {
    return static_cast<LONGLONG>(r.right - r.left) * static_cast<LONGLONG>(r.bottom - r.top);
}
} // namespace

// Keeps the stored rectangles free of overlaps, so one round of composition does not draw a pixel
// twice. Empty areas are dropped.
void CComposeArea::Add(const RECT& area) {
    if (::IsRectEmpty(&area)) {
        return;
    }
    CRect joined(area);
    // A joined rectangle may now meet others: join until none is left to join.
    for (BOOL bJoined = TRUE; bJoined;) {
        bJoined = FALSE;
        for (auto it = m_parts.begin(); it != m_parts.end(); ++it) {
            CRect overlap;
            CRect bounds;
            bounds.UnionRect(&joined, &*it);
            // Touching rectangles do not intersect but can still join: (0,0,10,10) and
            // (10,0,20,10) have bounds of 200 pixels, no more than 100 + 100. With (20,0,30,10) as
            // the second, the bounds hold 300 pixels, so the two stay apart.
            if (overlap.IntersectRect(&joined, &*it) || AreaOf(bounds) <= AreaOf(joined) + AreaOf(*it)) {
                joined = bounds;
                m_parts.erase(it);
                bJoined = TRUE;
                // The erase invalidated the iterator, and the grown rectangle must be tested
                // against the earlier parts again, so the scan restarts.
                break;
            }
        }
    }
    m_parts.push_back(joined);
    // The ninth separate rectangle collapses the list into one, which bounds the number of Draw
    // calls per composition.
    if (m_parts.size() > kMaxParts) {
        CRect bounds = m_parts.front();
        for (const CRect& part : m_parts) {
            bounds.UnionRect(&bounds, &part);
        }
        m_parts.assign(1, bounds);
    }
}

void CLayerDialog::AddPending(const RECT* lpClip, BOOL bWhole) {
    if (bWhole || lpClip == nullptr) {
        m_bPendingAll = TRUE;
    } else {
        m_pending.Add(*lpClip);
    }
}

// On the window's thread this composes before returning, unless composition is suspended; then the
// area is stored without a message, as ResumeCompose will pick it up. From another thread the area
// is stored and at most one message is outstanding.
void CLayerDialog::InvalidateRect(const RECT* lpClip, BOOL bWhole) {
    HWND hWnd = m_pOwnerWnd != nullptr ? m_pOwnerWnd->GetSafeHwnd() : nullptr;
    if (hWnd == nullptr) {
        return;
    }
    const BOOL onWindowThread = IsWindowThread();
    if (onWindowThread && !IsComposeSuspended()) {
        Compose(lpClip, bWhole); // outside the lock: other threads only add to the pending area
        return;
    }
    CCriticalLockGuard guard(m_lock);
    AddPending(lpClip, bWhole);
    if (!onWindowThread && !m_bComposePosted) {
        // Takes the result of the post, so a failed post leaves the flag clear and the next
        // request tries again.
        m_bComposePosted = ::PostMessageW(hWnd, WM_SKIN_COMPOSE, 0, 0);
    }
}

BOOL CLayerDialog::IsComposeSuspended() {
    CCriticalLockGuard guard(m_lock);
    return m_nComposeSuspended > 0;
}

void CLayerDialog::SuspendCompose() {
    CCriticalLockGuard guard(m_lock);
    ++m_nComposeSuspended;
}

// With two suspensions the first resume lowers the count to 1 and returns; the second reaches 0
// and composes or posts. Without a window the pending areas are kept.
void CLayerDialog::ResumeCompose() {
    {
        CCriticalLockGuard guard(m_lock);
        // Zero is tested before the decrement, so a resume without a matching suspend is ignored
        // and the unsigned count cannot wrap.
        if (m_nComposeSuspended == 0 || --m_nComposeSuspended > 0) {
            return;
        }
        HWND hWnd = m_pOwnerWnd != nullptr ? m_pOwnerWnd->GetSafeHwnd() : nullptr;
        if (hWnd == nullptr) {
            return;
        }
        if (!IsWindowThread()) {
            if ((m_bPendingAll || !m_pending.IsEmpty()) && !m_bComposePosted) {
                m_bComposePosted = ::PostMessageW(hWnd, WM_SKIN_COMPOSE, 0, 0);
            }
            return;
        }
    }
    // Called after the inner block has released the lock; OnComposeRequest takes it again for its
    // own short steps.
    OnComposeRequest();
}

// Moves the pending state out under the lock and composes afterwards. Clearing the posted flag in
// the same step means that an area added from another thread during the drawing starts a new set
// and posts a new message. A message that arrives after a resume has emptied the set draws
// nothing.
void CLayerDialog::OnComposeRequest() {
    std::vector<CRect> parts;
    BOOL bAll;
    {
        CCriticalLockGuard guard(m_lock);
        parts = m_pending.Parts();
        bAll = m_bPendingAll;
        m_pending.Clear();
        m_bPendingAll = FALSE;
        m_bComposePosted = FALSE;
    }
    // A request for everything covers the separate parts, so they are discarded.
    if (bAll) {
        Compose(nullptr, TRUE);
    } else if (!parts.empty()) {
        ComposeParts(parts);
    }
}

void CLayerDialog::Compose(const RECT* lpClip, BOOL bWhole) {
    if (!bWhole && lpClip != nullptr) {
        ComposeParts(std::vector<CRect>{CRect(*lpClip)});
        return;
    }
    CCriticalLockGuard guard(m_lock);
    if (m_memoryDC.m_hDC == nullptr) {
        return;
    }
    NoteComposeBegin();
    {
        const COcclusionScope occlusion(this, RECT{0, 0, m_size.cx, m_size.cy});
        Draw(&m_memoryDC, nullptr);
    }
    // A null area marks the whole bitmap for the push, whatever the dirty rectangle holds.
    AddDirty(nullptr);
    PushWindow();
}

// Draws all the parts before the single push, so the screen changes once and not part by part.
void CLayerDialog::ComposeParts(const std::vector<CRect>& parts) {
    CCriticalLockGuard guard(m_lock);
    if (m_memoryDC.m_hDC == nullptr) {
        return;
    }
    NoteComposeBegin();
    for (const CRect& part : parts) {
        DrawPart(part);
    }
    PushWindow();
}

// The clip region confines drawing to the area whose background Draw restores. A translucent layer
// reaching beyond it would otherwise blend a second time over its own earlier pixels.
void CLayerDialog::DrawPart(const RECT& part) {
    CRgn clip;
    clip.CreateRectRgnIndirect(&part);
    m_memoryDC.SelectClipRgn(&clip);
    {
        const COcclusionScope occlusion(this, part);
        Draw(&m_memoryDC, &part);
    }
    // Opens the clip to the full bitmap again, because Compose, Present and PresentOverlay set
    // none and would be cut to this part.
    CRgn all;
    all.CreateRectRgn(0, 0, m_size.cx, m_size.cy);
    m_memoryDC.SelectClipRgn(&all);
    AddDirty(&part);
}

// A change of position, size or alpha concerns pixels outside the dirty area, so it outranks it:
// going from alpha 255 to 127 with nothing composed still gives Whole. Becoming hidden is not a
// reason to push.
PushArea DecidePush(const FrameChanges& c) {
    const BOOL moved = c.now.position.x != c.last.position.x || c.now.position.y != c.last.position.y;
    const BOOL resized = c.now.size.cx != c.last.size.cx || c.now.size.cy != c.last.size.cy;
    const BOOL shown = c.now.visible && !c.last.visible;
    if (c.lastPushFailed || c.overlay || c.wholeComposed || moved || resized || c.now.alpha != c.last.alpha || shown) {
        return PushArea::Whole;
    }
    return c.dirtyEmpty ? PushArea::Nothing : PushArea::Dirty;
}

// Clips to the window, so an area wholly outside it adds nothing. Later areas widen one rectangle:
// (0,0,10,10) followed by (50,50,60,60) gives (0,0,60,60).
void CLayerDialog::AddDirty(const RECT* lpArea) {
    if (lpArea == nullptr) {
        m_bPushWhole = TRUE;
        return;
    }
    CRect area;
    const CRect window(0, 0, m_size.cx, m_size.cy);
    if (!area.IntersectRect(lpArea, &window)) {
        return;
    }
    if (m_rcDirty.IsRectEmpty()) {
        m_rcDirty = area;
    } else {
        m_rcDirty |= area;
    }
}

// Compares the state the screen last accepted with the state now, and pushes as little as
// DecidePush allows. Position and size travel with every push.
void CLayerDialog::PushWindow() {
    HWND hWnd = m_pOwnerWnd != nullptr ? m_pOwnerWnd->GetSafeHwnd() : nullptr;
    if (hWnd == nullptr || m_memoryDC.m_hDC == nullptr) {
        return;
    }
    ::GdiFlush();
    RECT window{};
    ::GetWindowRect(hWnd, &window);
    POINT dest{window.left, window.top};
    SIZE size = m_size;
    POINT source{0, 0};
    const BYTE alpha = AlphaOfTransparency(m_nTransparency);
    const BOOL visible = ::IsWindowVisible(hWnd);
    const FrameChanges changes{PushedFrame{m_ptPushed, m_szPushed, m_nPushedAlpha, m_bPushedVisible},
                               PushedFrame{dest, size, alpha, visible},
                               m_bLastPushFailed,
                               m_bOverlayDrawn,
                               m_bPushWhole,
                               m_rcDirty.IsRectEmpty()};
    const PushArea area = DecidePush(changes);
    // This result implies that the dirty rectangle is empty and the whole and overlay flags are
    // clear, so there is nothing to reset.
    if (area == PushArea::Nothing) {
        return; // nothing on screen changes
    }
    const BOOL whole = area == PushArea::Whole;
    const RECT dirty = whole ? RECT{0, 0, size.cx, size.cy} : static_cast<RECT>(m_rcDirty);
    // AC_SRC_ALPHA makes the system read premultiplied pixels; alpha then scales the whole window
    // on top of them.
    m_lastBlend = BLENDFUNCTION{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    const LONG64 pushBegin = frame_trace::Enabled() ? frame_trace::Now() : 0;
    HDC hWindowDC = ::GetDC(hWnd);
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof(info);
    info.hdcDst = hWindowDC;
    info.pptDst = &dest;
    info.psize = &size;
    info.hdcSrc = m_memoryDC.m_hDC;
    info.pptSrc = &source;
    info.pblend = &m_lastBlend;
    info.dwFlags = ULW_ALPHA;
    // A null dirty rectangle makes the system take the entire bitmap.
    info.prcDirty = whole ? nullptr : &dirty;
    const BOOL pushed = ::UpdateLayeredWindowIndirect(hWnd, &info);
    ::ReleaseDC(hWnd, hWindowDC);
    // Cleared even after a failure: m_bLastPushFailed then forces the next push to be whole, so no
    // area is lost.
    m_rcDirty.SetRectEmpty();
    m_bPushWhole = FALSE;
    m_bOverlayDrawn = FALSE;
    m_bLastPushFailed = !pushed;
    // Failed pushes are counted too.
    ++m_nPresentCount;
    // The pushed state is stored on success alone, so the next comparison is with what the screen
    // really holds.
    if (pushed) {
        m_ptPushed = dest;
        m_szPushed = size;
        m_nPushedAlpha = alpha;
        m_bPushedVisible = visible;
        if (m_pushObserver) {
            m_pushObserver(dirty);
        }
    }
    if (frame_trace::Enabled()) {
        frame_trace::Record(FrameTraceEvent::Present, hWnd, t_composeBegin, ::IsWindowVisible(hWnd) ? 1 : 0, nullptr,
                            pushBegin);
        t_composeBegin = 0;
    }
}

// Invalidates the animated layers first, since composing them after draw would paint over the
// overlay. Nothing removes the overlay from the bitmap afterwards; it stays until those areas are
// composed again.
BOOL CLayerDialog::PresentOverlay(const std::function<void(CDC*)>& draw) {
    CCriticalLockGuard guard(m_lock);
    std::vector<CLayerWnd*> layers;
    CollectAnimationLayers(layers);
    for (CLayerWnd* pLayer : layers) {
        pLayer->Invalidate(FALSE);
    }
    if (m_memoryDC.m_hDC == nullptr) {
        return FALSE;
    }
    NoteComposeBegin();
    draw(&m_memoryDC);
    // draw may touch any pixel and reports no area, so the next push has to be whole.
    m_bOverlayDrawn = TRUE;
    PushWindow();
    return TRUE;
}

// Skips the background and the other layers, which makes it cheaper than a composition. Off the
// window's thread, or while composition is suspended, it falls back to invalidating the layer.
void CLayerDialog::Present(CLayerWnd* pLayer) {
    if (pLayer == nullptr) {
        return;
    }
    if (!IsWindowThread()) {
        pLayer->Invalidate(FALSE);
        return;
    }
    if (IsComposeSuspended()) {
        pLayer->Invalidate(FALSE);
        return;
    }
    if (m_memoryDC.m_hDC == nullptr) {
        return;
    }
    NoteComposeBegin();
    pLayer->PaintLayer(&m_memoryDC);
    CRect area;
    pLayer->GetRectInWindow(&area);
    AddDirty(&area);
    PushWindow();
}

// A change of layer sends OnMouseOut to the old one before the new one gets SetHover and its first
// move. A container counts as no layer: the hover ends, and the arrow cursor is set on a move that
// finds no hover left to end.
void CLayerDialog::OnMouseMove(UINT nFlags, POINT pt) {
    CLayerWnd* pLayer = LayerFromPoint(pt);
    if (pLayer != nullptr && !pLayer->IsContainer()) {
        CRect inWindow;
        if (pLayer != m_pHoverLayer) {
            if (m_pHoverLayer != nullptr) {
                m_pHoverLayer->OnMouseOut(0, POINT{0, 0});
            }
            // A disabled layer ends the old hover but does not become the hovered one, and gets no
            // move.
            if (!pLayer->IsEnabled(TRUE)) {
                m_pHoverLayer = nullptr;
                return;
            }
            pLayer->SetHover(TRUE);
            m_pHoverLayer = pLayer;
        }
        pLayer->GetRectInWindow(&inWindow);
        // Layers expect their own coordinates: a point (120,50) over a layer at (100,40) arrives
        // as (20,10).
        pLayer->OnMouseMove(nFlags, POINT{pt.x - inWindow.left, pt.y - inWindow.top});
        return;
    }
    if (m_pHoverLayer != nullptr) {
        CLayerWnd* pOld = m_pHoverLayer;
        // Cleared before the call, so a handler that asks for the hover layer finds none.
        m_pHoverLayer = nullptr;
        pOld->OnMouseOut(0, POINT{0, 0});
    } else {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    }
}

// The next PushWindow finds a different alpha and pushes the whole window, even if nothing was
// composed.
void CLayerDialog::SetOpacityValue(UINT nTransparency) { m_nTransparency = nTransparency; }

void CLayerDialog::SetBackgroundImage(const wchar_t* lpszPath) {
    if (lpszPath == nullptr || *lpszPath == L'\0') {
        return;
    }
    // The window keeps its present look, which lives in the composed background, until
    // CreateBackground runs again.
    delete m_pBackgroundImage;
    m_pBackgroundImage = LoadSkinImage(lpszPath);
}

// The order matters: the size and the composed image must be final before PrepareBuffers copies
// them, and the window moves last. No layer is drawn here and nothing is pushed.
BOOL CLayerDialog::CreateBackground(int nWidth, int nHeight, Gdiplus::GraphicsPath* pClip, int nBorderWidth,
                                    Gdiplus::ARGB borderColour) {
    using namespace Gdiplus;
    // Each side is replaced on its own: 0 x 50 with a 200 x 100 image becomes 200 x 50.
    if (m_pBackgroundImage != nullptr) {
        if (nWidth <= 0) {
            nWidth = static_cast<int>(m_pBackgroundImage->GetWidth());
        }
        if (nHeight <= 0) {
            nHeight = static_cast<int>(m_pBackgroundImage->GetHeight());
        }
    }
    delete m_pComposedBackground;
    m_pComposedBackground = nullptr;
    if (nWidth <= 0 || nHeight <= 0) {
        // Nothing to draw a window of: an empty 1 x 1 window, refused.
        m_size = SIZE{1, 1};
        PrepareBuffers();
        PlaceWindow();
        return FALSE;
    }
    m_size = SIZE{nWidth, nHeight};
    m_pComposedBackground = new Bitmap(nWidth, nHeight, PixelFormat32bppARGB);
    // An image of the window's size is drawn unscaled whatever the stretch mode: its pixels are
    // copied, which GDI+ would do one pixel at a time.
    const BOOL copied = m_pBackgroundImage != nullptr && CopyImageUnscaled(m_pComposedBackground, m_pBackgroundImage, pClip);
    {
        // The block ends the Graphics before PrepareBuffers locks the same bitmap for reading.
        Graphics graphics(m_pComposedBackground);
        graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        graphics.SetSmoothingMode(SmoothingModeAntiAlias);
        if (pClip != nullptr) {
            graphics.SetClip(pClip, CombineModeReplace);
        }
        if (m_pBackgroundImage != nullptr) {
            if (!copied) {
                DrawSkinImage(&graphics, m_pBackgroundImage, RECT{0, 0, nWidth, nHeight},
                              static_cast<int>(m_nBackgroundStretch), 0, FALSE);
            }
        } else {
            SolidBrush brush{Color(GetEmptyBackgroundColour())};
            graphics.FillRectangle(&brush, 0, 0, nWidth, nHeight);
        }
        // The pen is centred on the path, so the clip would cut off the outer half of the border;
        // it is lifted first. Without a path no border is drawn.
        if (nBorderWidth >= 1 && pClip != nullptr) {
            graphics.ResetClip();
            Pen pen{Color(borderColour), static_cast<REAL>(nBorderWidth)};
            graphics.DrawPath(&pen, pClip);
        }
    }
    PrepareBuffers();
    return PlaceWindow();
}

// Rebuilds everything that depends on m_size. Before Attach there is no DC, so it just drops the
// background buffer; Attach calls it again.
void CLayerDialog::PrepareBuffers() {
    m_backgroundBuffer.Release();
    if (m_memoryDC.m_hDC == nullptr) {
        return;
    }
    // The old bitmap must leave the DC before it can be deleted.
    if (m_hPreviousBitmap != nullptr) {
        ::SelectObject(m_memoryDC.m_hDC, m_hPreviousBitmap);
        m_hPreviousBitmap = nullptr;
    }
    m_memoryDC.ClearPixels();
    if (m_hWindowBitmap != nullptr) {
        ::DeleteObject(m_hWindowBitmap);
        m_hWindowBitmap = nullptr;
        m_pWindowBits = nullptr;
    }
    m_bitmapInfo = BITMAPINFOHEADER{};
    m_bitmapInfo.biSize = sizeof(BITMAPINFOHEADER);
    m_bitmapInfo.biWidth = m_size.cx;
    m_bitmapInfo.biHeight = m_size.cy; // bottom-up rows
    m_bitmapInfo.biPlanes = 1;
    m_bitmapInfo.biBitCount = 32;
    m_bitmapInfo.biCompression = BI_RGB;
    m_hWindowBitmap = ::CreateDIBSection(m_memoryDC.m_hDC, reinterpret_cast<BITMAPINFO*>(&m_bitmapInfo),
                                         DIB_RGB_COLORS, &m_pWindowBits, nullptr, 0);
    // With no bitmap the background buffer stays empty too, and DrawBackground then does nothing.
    if (m_hWindowBitmap == nullptr) {
        return;
    }
    m_hPreviousBitmap = ::SelectObject(m_memoryDC.m_hDC, m_hWindowBitmap);
    // The screen still shows the old bitmap, so the next push must be whole, and a dirty rectangle
    // measured on the old one means nothing.
    m_bPushWhole = TRUE;
    m_rcDirty.SetRectEmpty();
    m_memoryDC.SetPixels(m_pWindowBits, m_size.cx, m_size.cy, FALSE);
    ::GdiFlush();
    auto* bits = static_cast<BYTE*>(m_pWindowBits);
    // Rows of 32-bit pixels need no padding: a width of 5 takes exactly 20 bytes.
    const size_t stride = static_cast<size_t>(m_size.cx) * 4;
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, m_size.cx, m_size.cy);
    // The composed background's rows premultiplied straight into the bottom-up window bitmap.
    if (m_pComposedBackground != nullptr &&
        m_pComposedBackground->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
        for (int y = 0; y < m_size.cy; ++y) {
            const BYTE* src = static_cast<const BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
            // Flips the rows: with a height of 3, image row 0 goes to bitmap row 2 and row 2 to
            // row 0.
            PremultiplyPixels(src, bits + stride * static_cast<size_t>(m_size.cy - 1 - y), static_cast<size_t>(m_size.cx));
        }
        m_pComposedBackground->UnlockBits(&data);
    } else {
        std::memset(bits, 0, stride * static_cast<size_t>(m_size.cy));
    }
    // The background restored under every composition.
    m_backgroundBuffer.Create(&m_memoryDC, m_size.cx, m_size.cy);
    // Copied before any layer is drawn, so the buffer holds the bare background. The 32-bit window
    // bitmap is already selected, which lets Create choose a DIB of the same depth.
    m_backgroundBuffer.GetDC()->BitBlt(0, 0, m_size.cx, m_size.cy, &m_memoryDC, 0, 0, SRCCOPY);
}

// Halves are truncated: a parent from 100 to 500 and a width of 201 give x = 300 - 100 = 200.
// m_rect is in screen coordinates and is set even when there is no window to move.
BOOL CLayerDialog::PlaceWindow() {
    HWND hWnd = m_pOwnerWnd != nullptr ? m_pOwnerWnd->GetSafeHwnd() : nullptr;
    POINT centre{::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2};
    HWND hParent = hWnd != nullptr ? ::GetParent(hWnd) : nullptr;
    if (hParent != nullptr) {
        RECT parent{};
        ::GetWindowRect(hParent, &parent);
        centre = POINT{(parent.left + parent.right) / 2, (parent.top + parent.bottom) / 2};
    }
    const int x = centre.x - m_size.cx / 2;
    const int y = centre.y - m_size.cy / 2;
    m_rect = CRect(x, y, x + m_size.cx, y + m_size.cy);
    if (hWnd == nullptr) {
        return FALSE;
    }
    // No repaint is requested, since a layered window shows what PushWindow gives it.
    return ::MoveWindow(hWnd, x, y, m_size.cx, m_size.cy, FALSE);
}

// SRCCOPY replaces colour and alpha alike, which wipes the layers of the previous composition;
// blending here would pile them up.
void CLayerDialog::DrawBackground(CDC* pDC, const RECT* lpClip) {
    CDC* pBuffer = m_backgroundBuffer.GetDC();
    if (pBuffer == nullptr) {
        return;
    }
    const RECT area = lpClip != nullptr ? *lpClip : RECT{0, 0, m_size.cx, m_size.cy};
    for (const CRect& part : UncoveredParts(area)) {
        pDC->BitBlt(part.left, part.top, part.Width(), part.Height(), pBuffer, part.left, part.top, SRCCOPY);
    }
}

// Undoes the bottom-up row order while copying, one row at a time, and returns an empty vector
// when there is no window bitmap.
std::vector<DWORD> CLayerDialog::GetWindowPixels() const {
    std::vector<DWORD> pixels;
    if (m_pWindowBits == nullptr) {
        return pixels;
    }
    ::GdiFlush();
    const size_t w = static_cast<size_t>(m_size.cx);
    pixels.resize(w * static_cast<size_t>(m_size.cy));
    const auto* bits = static_cast<const DWORD*>(m_pWindowBits);
    for (int y = 0; y < m_size.cy; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * w], bits + static_cast<size_t>(m_size.cy - 1 - y) * w, w * 4);
    }
    return pixels;
}
