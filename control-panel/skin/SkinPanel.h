// CxSkinPanel: the container control of the Canvas and Panel elements. It draws an optional
// background image and its children, clipped to itself (through a memory DC while it is
// transformed or fading), and scrolls: a position per axis
// clamped to a range, moved by a page per wheel notch, the children slid there in 20 steps.
// A named panel carries its handler (attached by the markup); the panel reports its scrolling
// to the handler FindHandler gives for the panel itself.
#pragma once

#include "SkinCtrl.h"

namespace Gdiplus {
class Bitmap;
}

class IxSkinPanel {
public:
    // Takes an already loaded image (owned from now on); TRUE.
    virtual BOOL SetBackgroundImage(Gdiplus::Bitmap* pImage) = 0;
    // A negative range is stored as 0.
    virtual void SetScrollRange(int nRange, BOOL bVertical) = 0;
    virtual int GetScrollRange(BOOL bVertical) = 0;
    // Stores the position unclamped and moves the children there (20 steps with bAnimate).
    virtual void SetScrollPos(int nPos, BOOL bVertical, BOOL bAnimate) = 0;
    virtual int GetScrollPos(BOOL bVertical) = 0;
    // A negative size is ignored.
    virtual void SetPageSize(int nSize, BOOL bVertical) = 0;
    virtual int GetPageSize(BOOL bVertical) = 0;
    // One page forward or back; the children slide when the position changed. No notification.
    virtual void ScrollPageForward(BOOL bVertical) = 0;
    virtual void ScrollPageBack(BOOL bVertical) = 0;
    // 2 selects the main window's 3D flip when switching to this panel; never read here.
    virtual void SetAnimateStyle(int nStyle) = 0;
    virtual int GetAnimateStyle() = 0;

protected:
    virtual ~IxSkinPanel() = default;
};

class CxSkinPanel : public CxSkinCtrl, public virtual IxSkinPanel {
    DECLARE_DYNAMIC(CxSkinPanel)
public:
    CxSkinPanel() = default;
    ~CxSkinPanel() override;

    // Layer part.
    void Draw(CDC* pDC, const RECT* lpClip) override;
    // The background image where it is drawn 1:1 and opaque (without a snapshot, drawn straight).
    BOOL GetOpaqueRect(RECT* lpRect) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override { CLayerWnd::OnLButtonDown(nFlags, pt); }
    void OnRButtonDown(UINT nFlags, POINT pt) override { CLayerWnd::OnRButtonDown(nFlags, pt); }
    BOOL OnMouseWheel(UINT nFlags, short zDelta, POINT pt) override;
    BOOL IsContainer() override { return TRUE; }

    // Skin-object part: the layer at the placement under the parent layer, once.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    BOOL Paint(CDC* pDC) override;

    // IxSkinPanel
    BOOL SetBackgroundImage(Gdiplus::Bitmap* pImage) override;
    void SetScrollRange(int nRange, BOOL bVertical) override;
    int GetScrollRange(BOOL bVertical) override { return bVertical ? m_nRangeY : m_nRangeX; }
    void SetScrollPos(int nPos, BOOL bVertical, BOOL bAnimate) override;
    int GetScrollPos(BOOL bVertical) override { return bVertical ? m_nScrollY : m_nScrollX; }
    void SetPageSize(int nSize, BOOL bVertical) override;
    int GetPageSize(BOOL bVertical) override { return bVertical ? m_nPageY : m_nPageX; }
    void ScrollPageForward(BOOL bVertical) override;
    void ScrollPageBack(BOOL bVertical) override;
    void SetAnimateStyle(int nStyle) override { m_nAnimateStyle = nStyle; }
    int GetAnimateStyle() override { return m_nAnimateStyle; }

    Gdiplus::Bitmap* GetBackgroundImage() const { return m_pBackgroundImage; }
    POINT GetShownPos() const { return POINT{m_nShownX, m_nShownY}; }

protected:
    // Moves the asked position of one axis by nStep within the range; TRUE when it moved.
    BOOL ScrollByStep(BOOL bVertical, int nStep);
    // Slides the skin-control children from the shown to the asked position in nSteps.
    void MoveChildren(int nSteps);
    // Offsets every direct skin-control child by (dx, dy) without invalidation.
    virtual void OffsetChildren(int dx, int dy);
    void DrawBackground(CDC* pDC, BOOL bWithTransform);
    // The background (the snapshot's part, or the image) and the children meeting the clip.
    void DrawContent(CDC* pDC, const CRect& part, const RECT* lpClip);

private:
    Gdiplus::Bitmap* m_pBackgroundImage = nullptr;
    int m_nShownX = 0;
    int m_nShownY = 0;
    int m_nScrollX = 0;
    int m_nScrollY = 0;
    int m_nRangeX = 0;
    int m_nRangeY = 0;
    int m_nPageX = 0;
    int m_nPageY = 0;
    int m_nAnimateStyle = 0;
    // The off-screen buffer Draw composes a transformed or fading panel in, kept between such
    // draws and made again when the panel's size or the target's pixel depth changes.
    CMemoryBitmapDC m_buffer;
    SIZE m_bufferSize{0, 0};
    int m_nBufferBits = 0;
};
