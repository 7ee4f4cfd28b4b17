// CLayerWnd: a windowless layer. Every dialog has one real window; inside it a tree of layers
// is drawn, hit-tested and fed mouse and key input. The root of a tree is the nearest layer
// whose owner window is set (the layered dialog); it keeps the hover, focus and capture
// layers and composes on invalidation.
//
// Coordinates: a layer's rectangle is in its parent's coordinates; points given to the mouse
// operations are in the layer's own coordinates, except the wheel point (screen).
//
// Ownership: the children list does not own its members; DestroyChildren deletes a subtree.
// A layer that is deleted withdraws itself from its parent's list, from the root's hover,
// focus and capture layers and from the registry of live layers (IsLiveLayer), and detaches
// its remaining children, so no layer keeps a pointer to it.
//
// Everything here runs on the UI thread; threads post messages and check IsLiveLayer before
// a posted layer pointer is used.
#pragma once

#include "afx/afxwin.h"

#include <string>
#include <vector>

namespace Gdiplus {
class Matrix;
}
class IxSkinObject;
class CItemAnimation;

class CLayerWnd : public CObject {
    DECLARE_DYNAMIC(CLayerWnd)
public:
    CLayerWnd();
    ~CLayerWnd() override;

    // TRUE while pLayer is a constructed, not yet destroyed layer.
    static BOOL IsLiveLayer(const void* pLayer);
    // Called with every layer that is being destroyed, before it leaves the tree (UI thread);
    // the tooltip drops the layer's tools through it.
    using DestroyHook = void (*)(CLayerWnd* pLayer);
    static void SetDestroyHook(DestroyHook pfnHook);

    // Root only: the layered dialog paints pLayer alone and pushes the window. Others hand
    // themselves to the root.
    virtual void Present(CLayerWnd* pLayer);
    // Copies rect, id and parent, appends itself to the parent's children; TRUE.
    virtual BOOL Create(const RECT* lpRect, CLayerWnd* pParent, UINT nID);
    // Depth first: each child's DestroyChildren, then the child is deleted; the list empties.
    virtual void DestroyChildren();
    // Draws the visible children that meet the clip (window client coordinates; null for
    // everything) and hands each the clip.
    virtual void Draw(CDC* pDC, const RECT* lpClip);
    // Whether the layer may draw outside its rect (an animation running): drawn whatever the
    // clip, and whole.
    virtual BOOL MayDrawOutsideRect() { return m_pAnimation != nullptr; }
    // The rectangle the layer's drawing stays in, in its parent's coordinates: its rect.
    virtual void GetDrawRect(RECT* lpRect) { GetRect(lpRect); }
    // The part of the layer (its own coordinates) that its drawing, as it stands, covers with
    // fully opaque pixels whatever is under it; FALSE for none.
    virtual BOOL GetOpaqueRect(RECT* /*lpRect*/) { return FALSE; }
    // TRUE (the default): a composition skips the layers, and the parts of the background, that
    // opaque layers drawn over them cover. FALSE draws everything (the pictures it gives are the
    // same; checks compare the two).
    static void SetSkipCovered(BOOL bSkip);
    virtual void GetClientRect(RECT* lpRect);
    virtual void GetRect(RECT* lpRect);
    virtual void GetWindowRect(RECT* lpRect);
    virtual void OnLButtonDown(UINT nFlags, POINT pt);
    virtual void OnRButtonDown(UINT nFlags, POINT pt);
    virtual void OnMouseMove(UINT nFlags, POINT pt);
    virtual void OnLButtonUp(UINT nFlags, POINT pt);
    virtual void OnLButtonDblClk(UINT nFlags, POINT pt);
    virtual void OnRButtonUp(UINT nFlags, POINT pt);
    virtual void OnMouseLeave();
    // Clears the hover flag; 0.
    virtual int OnMouseOut(UINT nFlags, POINT pt);
    // Offered to the children, topmost first, without hit test; TRUE when one took it.
    virtual BOOL OnMouseWheel(UINT nFlags, short zDelta, POINT pt);
    virtual void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual void OnKillFocus();
    // pt in parent coordinates.
    virtual BOOL HitTest(POINT pt, BOOL bDeep);
    // lpRect in this layer's coordinates (null: the whole layer); climbs to the root as that
    // area. bWhole matters to the root alone, whose own whole invalidation redraws the window.
    virtual void InvalidateRect(const RECT* lpRect, BOOL bWhole);
    // Climb to the root: while suspended, invalidations and presents are gathered, and the
    // last resume composes them once (CComposeBatch holds a suspension for a scope).
    virtual void SuspendCompose();
    virtual void ResumeCompose();
    virtual void SetFocus();
    virtual void KillFocus();
    virtual void ReleaseCapture();
    // This layer alone, at its window position.
    virtual void PaintLayer(CDC* pDC);
    // The deepest non-container layer under pt (this layer's coordinates), or null.
    virtual CLayerWnd* LayerFromPoint(POINT pt);
    virtual BOOL IsContainer();
    // Root only (the skinned dialog answers them).
    virtual void SetFocusLayer(CLayerWnd* pLayer);
    virtual CLayerWnd* GetFocusLayer();
    virtual void SetCaptureLayer(CLayerWnd* pLayer);
    virtual CLayerWnd* GetCaptureLayer();
    virtual void SetHoverLayer(CLayerWnd* pLayer);
    virtual CLayerWnd* GetHoverLayer();
    // TRUE for a layer that must be repainted on every frame of a running animation.
    virtual BOOL NeedsAnimationRedraw();
    // The private layer messages of the owner dialog; 0.
    virtual LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved);

    void AddChild(CLayerWnd* pChild);
    void RemoveChild(CLayerWnd* pChild);
    CLayerWnd* GetChild(int nIndex) const;
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    CLayerWnd* GetFirstChild() const;
    CLayerWnd* GetNextSibling() const;
    CLayerWnd* GetParentLayer() const { return m_pParent; }
    void SendToBack(CLayerWnd* pChild);
    void BringToFront(CLayerWnd* pChild);
    BOOL IsDescendant(const CLayerWnd* pLayer) const;
    CLayerWnd* FindContainerOfId(UINT nID);
    void CollectAnimationLayers(std::vector<CLayerWnd*>& layers);
    CLayerWnd* GetRootLayer();
    CWnd* GetOwnerWnd();
    void SetOwnerWnd(CWnd* pWnd) { m_pOwnerWnd = pWnd; }
    // The rectangle in the owner window's client coordinates; untouched when detached.
    void GetRectInWindow(RECT* lpRect);
    void ClientToScreen(POINT* lpPoint);
    void RectToScreen(RECT* lpRect);
    CPoint GetPos();
    void SetPos(int x, int y);
    void MoveWindow(const RECT* lpRect, BOOL bRedraw);
    void SetVisible(BOOL bVisible, BOOL bRedraw);
    BOOL IsVisible() const { return m_bVisible; }
    // Only SW_SHOW (5) shows; every other value hides.
    void ShowWindow(int nCmdShow);
    void EnableLayer(BOOL bEnable) { m_bEnabled = bEnable; }
    // With bWithAncestors, FALSE as soon as an ancestor is disabled.
    BOOL IsEnabled(BOOL bWithAncestors);
    BOOL IsHover() const { return m_bHover; }
    void SetHover(BOOL bHover) { m_bHover = bHover; }
    void ResetHover(BOOL bSkip);
    void Invalidate(BOOL bWhole);
    void SetCapture();
    BOOL HitTestDeep(POINT pt, BOOL bFlat);
    // To the owner window; 0 without one.
    BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE when the owner window answered 0.
    BOOL SendMessage(UINT message, WPARAM wParam, LPARAM lParam);
    CDC* GetDC();
    void ReleaseDC(CDC* pDC);
    // The show (fade in) or hide (the layer's style) animation, played synchronously with the
    // root's input blocked; a show run makes fade this layer's style for later hide runs.
    // Mouse messages queued meanwhile are dropped.
    void Animate(BOOL bShow);
    // Hooks kept for the controls; they do nothing here.
    void AdjustChildRect(RECT*) {}
    void RefreshLayer() {}

    UINT GetId() const { return m_nId; }
    const std::wstring& GetName() const { return m_strName; }
    void SetName(const std::wstring& name) { m_strName = name; }
    BOOL IsCreated() const { return m_bCreated; }
    IxSkinObject* GetParentObject() const { return m_pParentObject; }
    void SetParentObject(IxSkinObject* pObject) { m_pParentObject = pObject; }

    // Animation state (written by CItemAnimation while Animate runs).
    Gdiplus::Matrix* GetFrameTransform() const { return m_pFrameTransform; }
    void SetFrameTransform(Gdiplus::Matrix* pMatrix) { m_pFrameTransform = pMatrix; }
    CItemAnimation* GetAnimation() const { return m_pAnimation; }
    int GetAnimationTransparency() const { return m_nAnimationTransparency; }
    void SetAnimationTransparency(int nTransparency) { m_nAnimationTransparency = nTransparency; }
    const CRect& GetAnimationStartRect() const { return m_rcAnimationStart; }
    // The layer tree's own show/hide style (0 none, 1 zoom, 2 fade); a panel's markup
    // animate style is a separate field of the panel.
    UINT GetLayerAnimateStyle() const { return m_nAnimateStyle; }
    void SetLayerAnimateStyle(UINT nStyle) { m_nAnimateStyle = nStyle; }

    // While the composition on this thread skips covered layers: whether this layer's own drawing
    // (not its children's) over areaInWindow is covered by opaque layers drawn after it.
    BOOL IsOwnDrawingCovered(const RECT& areaInWindow) const;
    // area (window coordinates) less what the opaque layers of the composition on this thread
    // cover; area itself when none does.
    static std::vector<CRect> UncoveredParts(const RECT& area);

    // Root only.
    BOOL IsInputBlocked() const { return m_bInputBlocked; }
    void SetInputBlocked(BOOL bBlocked) { m_bInputBlocked = bBlocked; }
    UINT GetBackgroundStretch() const { return m_nBackgroundStretch; }
    void SetBackgroundStretch(UINT nStretch) { m_nBackgroundStretch = nStretch; }

protected:
    UINT m_nId = 0;
    std::wstring m_strName;
    BOOL m_bHover = FALSE;
    BOOL m_bVisible = TRUE;
    std::vector<CLayerWnd*> m_children; // first = bottom, last = top
    BOOL m_bCreated = FALSE;
    CRect m_rect;
    CLayerWnd* m_pParent = nullptr;
    IxSkinObject* m_pParentObject = nullptr;
    CWnd* m_pOwnerWnd = nullptr;
    Gdiplus::Matrix* m_pFrameTransform = nullptr;
    CItemAnimation* m_pAnimation = nullptr;
    CRect m_rcAnimationStart;
    int m_nAnimationTransparency = 0;
    UINT m_nAnimateStyle = 0;
    BOOL m_bInputBlocked = FALSE;
    UINT m_nBackgroundStretch = 0;
    BOOL m_bEnabled = TRUE;

private:
    friend class COcclusionScope;
    // Place in the drawing order of the composition that numbered it last (its own, and its last
    // descendant's), and that composition.
    int m_nDrawOrder = 0;
    int m_nDrawOrderEnd = 0;
    unsigned m_nDrawGeneration = 0;
    // The draw rectangle in window coordinates.
    void GetDrawRectInWindow(RECT* lpRect);
    // Whether the drawing of this layer and its children over areaInWindow is covered.
    BOOL IsCovered(const RECT& areaInWindow) const;
    using ButtonHandler = void (CLayerWnd::*)(UINT, POINT);
    void DispatchButton(ButtonHandler handler, UINT nFlags, POINT pt);
    // The children as they are now; a walk checks StillChild before each call, since a
    // handler may remove or delete siblings.
    std::vector<CLayerWnd*> Snapshot() const { return m_children; }
    BOOL StillChild(const CLayerWnd* pChild) const;
    BOOL GetRectInWindowChecked(RECT* lpRect);
};

// pt made relative to the child (minus the top-left of its GetRect).
POINT LayerRelativePoint(CLayerWnd* pChild, POINT pt);

// The opaque layers of a composition of pRoot's area (window coordinates), found in drawing
// order, for as long as it draws on this thread: the layers and background under them are
// skipped. A null root holds the skipping off for its scope (content drawn into a buffer).
class COcclusionScope {
public:
    COcclusionScope(CLayerWnd* pRoot, const RECT& area);
    ~COcclusionScope();
    COcclusionScope(const COcclusionScope&) = delete;
    COcclusionScope& operator=(const COcclusionScope&) = delete;

private:
    struct Occluder {
        CRect rect;
        int order;
    };
    void Number(CLayerWnd* pLayer, const CRect& bounds, int& next);

    friend class CLayerWnd;
    CRect m_area;
    std::vector<Occluder> m_occluders;
    unsigned m_nGeneration = 0;
    COcclusionScope* m_pOuter = nullptr;
};

// Holds the composition of pLayer's root window from construction to End (or the end of the
// scope): the changes made meanwhile reach the screen as one frame. Null: nothing.
class CComposeBatch {
public:
    explicit CComposeBatch(CLayerWnd* pLayer) : m_pLayer(pLayer) {
        if (m_pLayer != nullptr) {
            m_pLayer->SuspendCompose();
        }
    }
    ~CComposeBatch() { End(); }
    CComposeBatch(const CComposeBatch&) = delete;
    CComposeBatch& operator=(const CComposeBatch&) = delete;

    void End() {
        if (m_pLayer != nullptr) {
            CLayerWnd* pLayer = m_pLayer;
            m_pLayer = nullptr;
            pLayer->ResumeCompose();
        }
    }

private:
    CLayerWnd* m_pLayer;
};
