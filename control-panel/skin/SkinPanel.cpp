/*
 * Draws a container control with its children and scrolls those children by moving their
 * rectangles. A scroll request changes the asked position, then MoveChildren slides the children
 * from the shown position to it and makes the two equal. Draw either paints straight on the target
 * under a clip or, for a transformed or fading panel, composes everything in a kept buffer and
 * draws that as one picture. Both ways share DrawContent, which picks the background source and
 * then lets the base class draw the children.
 */
#include "SkinPanel.h"
#include "SkinGraphics.h"

#include "SkinDraw.h"

#include <gdiplus.h>

#include <algorithm>
#include <memory>
#include <vector>

IMPLEMENT_DYNAMIC(CxSkinPanel, CxSkinCtrl)

namespace {

// A top-down 32-bit DIB selected into its own memory DC.
class CDibSurface {
public:
    CDibSurface(HDC hPattern, int nWidth, int nHeight) {
        m_hDC = ::CreateCompatibleDC(hPattern);
        m_hBitmap = CreateTopDownDib(hPattern, nWidth, nHeight, &m_pBits);
        if (m_hDC != nullptr && m_hBitmap != nullptr) {
            // Selected only when both the DC and the bitmap exist, so a non-null m_hPrevious also
            // tells IsValid that construction succeeded.
            m_hPrevious = ::SelectObject(m_hDC, m_hBitmap);
        }
    }
    ~CDibSurface() {
        // The old bitmap goes back first, because GDI does not delete a bitmap that is still
        // selected into a DC.
        if (m_hPrevious != nullptr) {
            ::SelectObject(m_hDC, m_hPrevious);
        }
        if (m_hBitmap != nullptr) {
            ::DeleteObject(m_hBitmap);
        }
        if (m_hDC != nullptr) {
            ::DeleteDC(m_hDC);
        }
    }
    CDibSurface(const CDibSurface&) = delete;
    CDibSurface& operator=(const CDibSurface&) = delete;

    bool IsValid() const { return m_hPrevious != nullptr && m_pBits != nullptr; }
    HDC GetDC() const { return m_hDC; }
    BYTE* GetBits() const { return static_cast<BYTE*>(m_pBits); }

private:
    HDC m_hDC = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hPrevious = nullptr;
    void* m_pBits = nullptr;
};

} // namespace

CxSkinPanel::~CxSkinPanel() {
    delete m_pBackgroundImage;
    m_pBackgroundImage = nullptr;
}

BOOL CxSkinPanel::Create() {
    if (IsCreated()) {
        return TRUE;
    }
    const RECT rc = GetPlacement();
    return CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID);
}

BOOL CxSkinPanel::SetBackgroundImage(Gdiplus::Bitmap* pImage) {
    // Passing the image already held must not delete it, since the panel would then keep a
    // dangling pointer. Null drops the current image.
    if (pImage != m_pBackgroundImage) {
        delete m_pBackgroundImage;
        m_pBackgroundImage = pImage;
    }
    return TRUE;
}

void CxSkinPanel::SetScrollRange(int nRange, BOOL bVertical) {
    (bVertical ? m_nRangeY : m_nRangeX) = std::max(nRange, 0);
}

void CxSkinPanel::SetScrollPos(int nPos, BOOL bVertical, BOOL bAnimate) {
    (bVertical ? m_nScrollY : m_nScrollX) = nPos;
    MoveChildren(bAnimate ? 20 : 1);
}

void CxSkinPanel::SetPageSize(int nSize, BOOL bVertical) {
    if (nSize >= 0) {
        (bVertical ? m_nPageY : m_nPageX) = nSize;
    }
}

void CxSkinPanel::ScrollPageForward(BOOL bVertical) {
    if (ScrollByStep(bVertical, GetPageSize(bVertical))) {
        MoveChildren(20);
    }
}

void CxSkinPanel::ScrollPageBack(BOOL bVertical) {
    if (ScrollByStep(bVertical, -GetPageSize(bVertical))) {
        MoveChildren(20);
    }
}

// With range 300, position 250 and step 100, the asked 350 is clamped to 300 and the result is
// TRUE; the same step again leaves 300 and gives FALSE. A range of 0 blocks the axis and leaves
// its position untouched.
BOOL CxSkinPanel::ScrollByStep(BOOL bVertical, int nStep) {
    const int range = GetScrollRange(bVertical);
    if (range == 0) {
        return FALSE;
    }
    const int beforeX = m_nScrollX;
    const int beforeY = m_nScrollY;
    int& pos = bVertical ? m_nScrollY : m_nScrollX;
    // Widened before adding, so a large position plus a large page cannot overflow int ahead of
    // the clamp.
    const long long asked = static_cast<long long>(pos) + nStep;
    pos = static_cast<int>(std::clamp<long long>(asked, 0, range));
    return m_nScrollX != beforeX || m_nScrollY != beforeY;
}

void CxSkinPanel::OffsetChildren(int dx, int dy) {
    if (dx == 0 && dy == 0) {
        return;
    }
    for (int i = 0; i < GetChildCount(); ++i) {
        CLayerWnd* pChild = GetChild(i);
        if (pChild == nullptr || !pChild->IsKindOf(RUNTIME_CLASS(CxSkinCtrl))) {
            continue;
        }
        RECT r;
        pChild->GetRect(&r);
        ::OffsetRect(&r, dx, dy);
        pChild->MoveWindow(&r, FALSE);
    }
}

// Splits the distance into whole pixels per step plus a fraction. Going from shown 0 to 50 in 20
// steps gives dx -50, qx -2 and fx -0.5: the steps run -2, -2, -3, -2, -3 and so on, reaching -47
// after 19, and the last one adds -3. Children move against the scroll position, hence shown minus
// asked.
void CxSkinPanel::MoveChildren(int nSteps) {
    const int n = std::max(nSteps, 1);
    const int dx = m_nShownX - m_nScrollX;
    const int dy = m_nShownY - m_nScrollY;
    const int qx = dx / n;
    const int qy = dy / n;
    const float fx = static_cast<float>(dx - n * qx) / static_cast<float>(n);
    const float fy = static_cast<float>(dy - n * qy) / static_cast<float>(n);
    float ex = 0;
    float ey = 0;
    int sx = 0;
    int sy = 0;
    // One step of a whole number of pixels; the fraction accumulates and adds a pixel when it
    // exceeds one.
    auto stepOf = [](int q, float f, float& e) {
        e += f;
        if (e > 1.0f) {
            e -= 1.0f;
            return q + 1;
        }
        if (e < -1.0f) {
            e += 1.0f;
            return q - 1;
        }
        return q;
    };
    for (int i = 0; i < n; ++i) {
        int ox;
        int oy;
        if (i == n - 1) {
            // The last step takes whatever is left, so the children land exactly on the asked
            // position whatever rounding the float fractions gathered.
            ox = m_nShownX - sx - m_nScrollX;
            oy = m_nShownY - sy - m_nScrollY;
        } else {
            ox = stepOf(qx, fx, ex);
            oy = stepOf(qy, fy, ey);
            sx += ox;
            sy += oy;
        }
        OffsetChildren(ox, oy);
        Redraw(FALSE);
        if (CLayerWnd* pRoot = GetRootLayer()) {
            std::vector<CLayerWnd*> layers;
            pRoot->CollectAnimationLayers(layers);
            for (CLayerWnd* pLayer : layers) {
                pLayer->Invalidate(FALSE);
            }
        }
    }
    // Updated only after the loop, because the last step still computes its remainder from the old
    // shown position.
    m_nShownX = m_nScrollX;
    m_nShownY = m_nScrollY;
    Redraw(FALSE);
}

// Children get the wheel first, then this panel if the screen point lies in it. The vertical axis
// is tried before the horizontal one, which moves only when the vertical has no range, no page or
// is already at its end. FALSE means that neither axis moved.
BOOL CxSkinPanel::OnMouseWheel(UINT nFlags, short zDelta, POINT pt) {
    if (!IsVisible() || !IsEnabled(TRUE)) {
        return FALSE;
    }
    // A child that took the wheel consumed it.
    if (CLayerWnd::OnMouseWheel(nFlags, zDelta, pt)) {
        return TRUE;
    }
    RECT rc;
    GetClientRect(&rc);
    RectToScreen(&rc);
    if (!::PtInRect(&rc, pt)) {
        return FALSE;
    }
    IHandler* pHandler = FindHandler();
    const BOOL axes[] = {TRUE, FALSE};
    for (BOOL bVertical : axes) {
        int step = GetPageSize(bVertical);
        // A positive delta, the wheel turned away from the user, scrolls back toward 0.
        if (zDelta >= 0) {
            step = -step;
        }
        if (ScrollByStep(bVertical, step)) {
            MoveChildren(20);
            if (pHandler != nullptr) {
                pHandler->OnPanelScroll(bVertical, GetScrollPos(bVertical));
            }
            return TRUE;
        }
    }
    return FALSE;
}

// With bWithTransform the panel's own transform is applied here. DrawContent passes FALSE because
// Draw transforms the finished picture as a whole, and applying it here too would do it twice.
void CxSkinPanel::DrawBackground(CDC* pDC, BOOL bWithTransform) {
    if (m_pBackgroundImage == nullptr || pDC == nullptr) {
        return;
    }
    RECT rc;
    GetClientRect(&rc);
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    if (bWithTransform) {
        PrepareGraphics(&graphics);
    }
    DrawSkinImage(&graphics, m_pBackgroundImage, rc, static_cast<int>(GetBackgroundStretch()),
                  static_cast<int>(m_nTransparency), FALSE);
    if (bWithTransform) {
        EndGraphics(&graphics);
    }
}

void CxSkinPanel::Draw(CDC* pDC, const RECT* lpClip) {
    if (pDC == nullptr) {
        return;
    }
    RECT rc;
    GetClientRect(&rc);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    const BOOL bFrame = GetAnimation() != nullptr && GetAnimationTransparency() >= 1;
    const BOOL bDirect = !IsTransformed() && !bFrame;
    // Drawn straight, only the part under the clip is drawn; a transformed or fading panel is
    // drawn whole in a buffer and that drawn over the target.
    CRect part(0, 0, w, h);
    // The clip is in window coordinates and part in the panel's own. For a panel at (100, 50), a
    // clip of (120, 60, 200, 90) becomes the part (20, 10, 100, 40), cut to the panel's size.
    if (lpClip != nullptr && bDirect) {
        CRect inWindow;
        GetRectInWindow(&inWindow);
        CRect overlap;
        if (!overlap.IntersectRect(&inWindow, lpClip)) {
            return;
        }
        overlap.OffsetRect(-inWindow.left, -inWindow.top);
        part.IntersectRect(&part, &overlap);
        if (part.IsRectEmpty()) {
            return;
        }
    } else {
        lpClip = nullptr;
    }
    if (bDirect) {
        // Straight on the target under a clip to the part: a buffer would only copy the target in
        // and out again (and a new one costs its first touch of every page of memory).
        if (m_buffer.GetDC() != nullptr) {
            // A panel that has stopped being transformed or fading gives its buffer back; the next
            // buffered draw makes a new one.
            m_buffer.Release();
            m_bufferSize = SIZE{0, 0};
        }
        CRgn saved;
        // GetClipRgn copies into an existing region, so an empty one is created first. It returns
        // 1 only if the DC had a clip; otherwise the restore selects null, which removes the clip
        // set here.
        saved.CreateRectRgn(0, 0, 0, 0);
        const BOOL bHadClip = ::GetClipRgn(pDC->m_hDC, static_cast<HRGN>(saved.m_hObject)) == 1;
        pDC->IntersectClipRect(&part);
        DrawContent(pDC, part, lpClip);
        ::SelectClipRgn(pDC->m_hDC, bHadClip ? static_cast<HRGN>(saved.m_hObject) : nullptr);
        return;
    }
    const int bits = ::GetDeviceCaps(pDC->m_hDC, BITSPIXEL);
    if (m_buffer.GetDC() == nullptr || m_bufferSize.cx != w || m_bufferSize.cy != h || m_nBufferBits != bits) {
        // Zeroed before Create, so after a failure the size cannot match and the next draw tries
        // again.
        m_bufferSize = SIZE{0, 0};
        if (!m_buffer.Create(pDC, w, h)) {
            return;
        }
        m_bufferSize = SIZE{w, h};
        m_nBufferBits = bits;
    }
    CDC* pMemory = m_buffer.GetDC();
    // The target's pixels go in first, so spots that neither the background nor a child paints
    // keep what was beneath the panel.
    pMemory->BitBlt(0, 0, w, h, pDC, 0, 0, SRCCOPY);
    {
        // Drawn whole into the buffer: nothing of it is skipped.
        const COcclusionScope whole(nullptr, part);
        DrawContent(pMemory, part, nullptr);
    }
    CDibSurface picture(pMemory->m_hDC, w, h);
    if (!picture.IsValid()) {
        return;
    }
    ::BitBlt(picture.GetDC(), 0, 0, w, h, pMemory->m_hDC, 0, 0, SRCCOPY);
    ::GdiFlush();
    // The bitmap uses the surface's bits without copying them, so picture must outlive it; being
    // declared earlier, it is destroyed later. The flush before this makes GDI finish its batched
    // blit before GDI+ reads the memory.
    Gdiplus::Bitmap bitmap(w, h, w * 4, PixelFormat32bppPARGB, picture.GetBits());
    const int transparency = bFrame ? static_cast<int>((100 - static_cast<int>(m_nTransparency)) *
                                                       GetAnimationTransparency() / 100)
                                    : static_cast<int>(m_nTransparency);
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    PrepareGraphics(&graphics);
    DrawImageThreePart(&graphics, &bitmap, RECT{0, 0, w, h}, transparency, FALSE, FALSE, 15, 15);
    EndGraphics(&graphics);
}

// Takes part in panel coordinates but lpClip in window coordinates. The part is shifted to the
// window for the cover test, while the clip goes on to the children unchanged.
void CxSkinPanel::DrawContent(CDC* pDC, const CRect& part, const RECT* lpClip) {
    CRect inWindow;
    GetRectInWindow(&inWindow);
    CRect partInWindow(part);
    partInWindow.OffsetRect(inWindow.left, inWindow.top);
    if (IsOwnDrawingCovered(partInWindow)) {
        // Opaque children cover its background.
    } else if (m_snapshot.GetDC() != nullptr) {
        pDC->BitBlt(part.left, part.top, part.Width(), part.Height(), m_snapshot.GetDC(), part.left, part.top, SRCCOPY);
    } else {
        DrawBackground(pDC, FALSE);
    }
    CLayerWnd::Draw(pDC, lpClip);
}

BOOL CxSkinPanel::GetOpaqueRect(RECT* lpRect) {
    // Refuses when a snapshot replaces the image or drawing may leave the rectangle, as the
    // image's cover would not describe the result then.
    if (m_snapshot.GetDC() != nullptr || MayDrawOutsideRect()) {
        return FALSE;
    }
    RECT rc;
    GetClientRect(&rc);
    return GetSkinImageCover(m_pBackgroundImage, rc, static_cast<int>(GetBackgroundStretch()),
                             static_cast<int>(m_nTransparency), FALSE, lpRect);
}

BOOL CxSkinPanel::Paint(CDC* pDC) {
    if (m_pBackgroundImage != nullptr) {
        CxSkinCtrl::Paint(pDC);
        // Runs after the base Paint so that the background lands on top of what that put in the
        // snapshot. Without a snapshot DC, DrawBackground returns at once.
        DrawBackground(m_snapshot.GetDC(), TRUE);
    }
    return TRUE;
}
