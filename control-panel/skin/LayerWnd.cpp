/*
 * Keeps a tree of rectangular layers inside one owner window and passes drawing, input and
 * invalidation through it. The order of m_children is the drawing order, back to front; button,
 * wheel and hit searches walk it backwards so that the topmost layer answers first. Rectangles are
 * relative to the parent, so points are shifted on the way down and invalid areas on the way up to
 * the root, the nearest layer with an owner window. While a COcclusionScope is active on the
 * thread, Draw leaves out children hidden by opaque layers drawn later. Walks whose handlers may
 * change the tree use a snapshot and ask StillChild before touching a child.
 */
#include "LayerWnd.h"

#include "CriticalLock.h"
#include "ItemAnimation.h"
#include "SkinDraw.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

IMPLEMENT_DYNAMIC(CLayerWnd, CObject)

namespace {

// Addresses of the layers constructed and not yet destroyed. They are kept as plain addresses
// because a lookup must not dereference a pointer that may already be dead.
struct LiveLayers {
    CCriticalLock lock;
    std::unordered_set<const void*> layers;
};

// Built on first use, so even a layer constructed during static initialisation finds the set
// ready.
LiveLayers& Live() {
    static LiveLayers live;
    return live;
}

// The occlusion of the composition drawing on this thread (null: none, or held off).
thread_local COcclusionScope* t_pOcclusion = nullptr;
// Each scope that numbers layers takes a new generation. Numbers left in a layer by an earlier
// scope then fail the comparison in IsCovered and need no clearing.
thread_local unsigned t_nOcclusionGeneration = 0;
BOOL g_bSkipCovered = TRUE;

// Edges may coincide: a rectangle contains itself.
BOOL Contains(const CRect& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

} // namespace

void CLayerWnd::SetSkipCovered(BOOL bSkip) { g_bSkipCovered = bSkip; }

// The scope active before is set aside, even when this one returns early, and comes back in the
// destructor. Scopes must therefore end in the reverse order of their creation, on the same
// thread. A null root is a way to hold occlusion off for a while.
COcclusionScope::COcclusionScope(CLayerWnd* pRoot, const RECT& area) : m_area(area), m_pOuter(t_pOcclusion) {
    t_pOcclusion = nullptr;
    // Only an opaque skin image covers what is under it: without one alive there is nothing to find.
    if (pRoot == nullptr || !g_bSkipCovered || !AnyOpaqueSkinImage()) {
        return;
    }
    m_nGeneration = ++t_nOcclusionGeneration;
    int next = 0;
    RECT window;
    pRoot->GetRectInWindow(&window);
    Number(pRoot, CRect(window), next);
    // A scope without occluders is not made active, so the covering tests end at their null check.
    if (!m_occluders.empty()) {
        t_pOcclusion = this;
    }
}

COcclusionScope::~COcclusionScope() { t_pOcclusion = m_pOuter; }

// Numbers pLayer and the layers drawn straight under it in drawing order; an opaque part within
// the rectangles of the layer and its ancestors (bounds) and the area is an occluder. A layer
// that may draw outside its rectangle is drawn whole, and one outside the area holds no
// occluder of it: nothing under them is numbered (a layer not numbered is never skipped).
void COcclusionScope::Number(CLayerWnd* pLayer, const CRect& bounds, int& next) {
    // Numbers run parent first, then its children, and m_nDrawOrderEnd closes the range of the
    // subtree. With a root 0, a child A 1 that has one child 2, and a second child B 3, the range
    // of A is 1 to 2, and an opaque part of B counts as drawn after all of A.
    pLayer->m_nDrawOrder = next++;
    pLayer->m_nDrawOrderEnd = pLayer->m_nDrawOrder;
    pLayer->m_nDrawGeneration = m_nGeneration;
    CRect inWindow;
    pLayer->GetRectInWindow(&inWindow);
    CRect within;
    CRect inArea;
    if (!within.IntersectRect(&bounds, &inWindow) || !inArea.IntersectRect(&within, &m_area)) {
        return;
    }
    // A layer without a parent is walked whatever MayDrawOutsideRect says; otherwise nothing in
    // the tree might be numbered.
    const BOOL bStraight = pLayer->GetParentLayer() == nullptr || !pLayer->MayDrawOutsideRect();
    RECT opaque;
    if (bStraight && pLayer->GetOpaqueRect(&opaque)) {
        // The opaque rectangle is in the layer's own coordinates: (0, 0, 50, 20) in a layer at
        // (10, 30) of the window becomes (10, 30, 60, 50). Cutting it to the ancestors' bounds and
        // the area keeps it from claiming more than is really painted.
        CRect rect(opaque);
        rect.OffsetRect(inWindow.left, inWindow.top);
        if (rect.IntersectRect(&rect, &within) && rect.IntersectRect(&rect, &m_area)) {
            m_occluders.push_back(Occluder{rect, pLayer->m_nDrawOrder});
        }
    }
    if (bStraight) {
        // This walk has to visit children in the same order as Draw and pass over the same
        // invisible ones, or the numbers would not tell what is painted on top.
        for (CLayerWnd* pChild : pLayer->m_children) {
            if (pChild->m_bVisible) {
                Number(pChild, within, next);
            }
        }
    }
    pLayer->m_nDrawOrderEnd = next - 1;
}

// GetRect and GetDrawRect are compared edge by edge and the differences applied to the window
// rectangle. If the layer starts at 10 and its drawing at 7, the left edge in the window moves 3
// to the left.
void CLayerWnd::GetDrawRectInWindow(RECT* lpRect) {
    RECT rect, draw;
    GetRect(&rect);
    GetDrawRect(&draw);
    GetRectInWindow(lpRect);
    lpRect->left += draw.left - rect.left;
    lpRect->top += draw.top - rect.top;
    lpRect->right += draw.right - rect.right;
    lpRect->bottom += draw.bottom - rect.bottom;
}

// Answers for the layer with everything below it, hence the comparison with the end of its range:
// an opaque child must not cause its own parent to be skipped. One occluder has to contain the
// whole area; two that cover it only together do not count, which costs a needless drawing but
// never loses one.
BOOL CLayerWnd::IsCovered(const RECT& areaInWindow) const {
    const COcclusionScope* pScope = t_pOcclusion;
    if (pScope == nullptr || m_nDrawGeneration != pScope->m_nGeneration) {
        return FALSE;
    }
    for (const COcclusionScope::Occluder& occluder : pScope->m_occluders) {
        if (occluder.order > m_nDrawOrderEnd && Contains(occluder.rect, areaInWindow)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Answers for what the layer paints itself, without its children. The comparison is with its own
// number, so an opaque child counts as a cover here, unlike in IsCovered.
BOOL CLayerWnd::IsOwnDrawingCovered(const RECT& areaInWindow) const {
    const COcclusionScope* pScope = t_pOcclusion;
    if (pScope == nullptr || m_nDrawGeneration != pScope->m_nGeneration) {
        return FALSE;
    }
    CRect area;
    if (!area.IntersectRect(&areaInWindow, &pScope->m_area)) {
        return TRUE; // nothing of it is drawn
    }
    for (const COcclusionScope::Occluder& occluder : pScope->m_occluders) {
        if (occluder.order > m_nDrawOrder && Contains(occluder.rect, area)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Takes the occluders out of the area one after the other, each from what the previous ones left.
// Drawing order is not looked at, so the result fits something painted beneath all the occluders,
// such as a background. Without an active scope the area comes back whole.
std::vector<CRect> CLayerWnd::UncoveredParts(const RECT& area) {
    std::vector<CRect> parts{CRect(area)};
    const COcclusionScope* pScope = t_pOcclusion;
    if (pScope == nullptr) {
        return parts;
    }
    for (const COcclusionScope::Occluder& occluder : pScope->m_occluders) {
        std::vector<CRect> left;
        for (const CRect& part : parts) {
            CRect overlap;
            if (!overlap.IntersectRect(&part, &occluder.rect)) {
                left.push_back(part);
                continue;
            }
            // What of the part lies above, below, left and right of the occluder.
            const CRect pieces[] = {CRect(part.left, part.top, part.right, overlap.top),
                                    CRect(part.left, overlap.bottom, part.right, part.bottom),
                                    CRect(part.left, overlap.top, overlap.left, overlap.bottom),
                                    CRect(overlap.right, overlap.top, part.right, overlap.bottom)};
            // Pieces are empty where the occluder reaches the part's edge; a part covered
            // completely leaves none and disappears.
            for (const CRect& piece : pieces) {
                if (!piece.IsRectEmpty()) {
                    left.push_back(piece);
                }
            }
        }
        parts.swap(left);
    }
    return parts;
}

// Converts from the parent's coordinates to the child's: (30, 40) for a child at (10, 15) becomes
// (20, 25).
POINT LayerRelativePoint(CLayerWnd* pChild, POINT pt) {
    RECT r;
    pChild->GetRect(&r);
    return POINT{pt.x - r.left, pt.y - r.top};
}

CLayerWnd::CLayerWnd() {
    CCriticalLockGuard guard(Live().lock);
    Live().layers.insert(this);
}

namespace {
CLayerWnd::DestroyHook g_pfnDestroyHook = nullptr;
}

void CLayerWnd::SetDestroyHook(DestroyHook pfnHook) { g_pfnDestroyHook = pfnHook; }

// The hook runs first, while the layer is still listed as live and linked to its parent.
CLayerWnd::~CLayerWnd() {
    if (g_pfnDestroyHook != nullptr) {
        g_pfnDestroyHook(this);
    }
    {
        CCriticalLockGuard guard(Live().lock);
        Live().layers.erase(this);
    }
    CLayerWnd* pRoot = GetRootLayer();
    // The root's hover, capture and focus may point deep into the subtree, so each is tested
    // against the descendants too. A root that is itself being destroyed has no other layer to
    // tell.
    if (pRoot != nullptr && pRoot != this) {
        // This layer and everything below it leave the tree.
        auto leaving = [this](CLayerWnd* p) { return p != nullptr && (p == this || IsDescendant(p)); };
        if (leaving(pRoot->GetHoverLayer())) {
            pRoot->SetHoverLayer(nullptr);
        }
        if (leaving(pRoot->GetCaptureLayer())) {
            pRoot->SetCaptureLayer(nullptr);
        }
        if (leaving(pRoot->GetFocusLayer())) {
            pRoot->SetFocusLayer(nullptr);
        }
    }
    if (m_pParent != nullptr) {
        m_pParent->RemoveChild(this);
    }
    // The children are orphaned, not deleted; deleting them is the work of DestroyChildren, which
    // has to run before this if they are to go too.
    for (CLayerWnd* pChild : m_children) {
        pChild->m_pParent = nullptr;
    }
}

// Only the address is looked up, so the pointer may belong to a layer that is already gone.
BOOL CLayerWnd::IsLiveLayer(const void* pLayer) {
    CCriticalLockGuard guard(Live().lock);
    return Live().layers.count(pLayer) != 0;
}

// Hands the layer it was called on to the root. The comparison with this stops endless recursion
// when the root has no Present of its own.
void CLayerWnd::Present(CLayerWnd* pLayer) {
    (void)pLayer;
    CLayerWnd* pRoot = GetRootLayer();
    if (pRoot != nullptr && pRoot != this) {
        pRoot->Present(this);
    }
}

// A null rectangle keeps the present one.
BOOL CLayerWnd::Create(const RECT* lpRect, CLayerWnd* pParent, UINT nID) {
    if (lpRect != nullptr) {
        m_rect = *lpRect;
    }
    m_nId = nID;
    // A layer created again stays linked once, under its latest parent.
    if (m_pParent != nullptr && m_pParent != pParent) {
        m_pParent->RemoveChild(this);
    }
    m_pParent = pParent;
    // Created again under the same parent, the layer keeps its place in the drawing order.
    if (pParent != nullptr &&
        std::find(pParent->m_children.begin(), pParent->m_children.end(), this) == pParent->m_children.end()) {
        pParent->AddChild(this);
    }
    m_bCreated = TRUE;
    return TRUE;
}

// Takes the front child anew each round instead of iterating, because the child's destructor
// removes it from m_children and would invalidate an iterator.
void CLayerWnd::DestroyChildren() {
    while (!m_children.empty()) {
        CLayerWnd* pChild = m_children.front();
        pChild->DestroyChildren();
        delete pChild; // unlinks itself
        if (!m_children.empty() && m_children.front() == pChild) {
            m_children.erase(m_children.begin()); // a child that was never linked back
        }
    }
}

// lpClip is in window coordinates and goes down unchanged, while the origin of pDC moves to each
// child in turn. A null clip means no limit.
void CLayerWnd::Draw(CDC* pDC, const RECT* lpClip) {
    for (CLayerWnd* pChild : Snapshot()) {
        if (!StillChild(pChild) || !pChild->m_bVisible) {
            continue;
        }
        const RECT* lpChildClip = lpClip;
        if (pChild->MayDrawOutsideRect()) {
            // Its rectangle says nothing about where it paints, so neither the clip nor the
            // covering test may be used to skip it.
            lpChildClip = nullptr;
        } else {
            // Skipped when it draws nothing in the clip, or only what opaque layers drawn later cover.
            const COcclusionScope* pScope = t_pOcclusion;
            const RECT* lpArea = lpClip != nullptr ? lpClip : (pScope != nullptr ? &pScope->m_area : nullptr);
            if (lpArea != nullptr) {
                CRect inWindow;
                pChild->GetDrawRectInWindow(&inWindow);
                // Only the part inside the area must be covered: a child sticking out of the clip
                // is still skipped when the rest of it is hidden.
                CRect overlap;
                if (!overlap.IntersectRect(&inWindow, lpArea) || pChild->IsCovered(overlap)) {
                    continue;
                }
            }
        }
        RECT r;
        pChild->GetWindowRect(&r);
        // From this layer's origin: a panel draws its children on the target it is drawn on.
        const CPoint saved = pDC->OffsetViewportOrg(r.left, r.top);
        pChild->Draw(pDC, lpChildClip);
        pDC->SetViewportOrg(saved);
    }
}

void CLayerWnd::GetClientRect(RECT* lpRect) { *lpRect = RECT{0, 0, m_rect.Width(), m_rect.Height()}; }

void CLayerWnd::GetRect(RECT* lpRect) { *lpRect = m_rect; }

// Relative to the parent, just like GetRect, and not in screen coordinates as with a CWnd;
// ClientToScreen and RectToScreen give those.
void CLayerWnd::GetWindowRect(RECT* lpRect) { GetRect(lpRect); }

// The topmost child that is visible, enabled and hit gets the button, and the search ends there
// whether or not it reacts. Hidden and disabled children let the click through to those beneath.
// Returning straight after the call also means the iterator is not used again once a handler may
// have changed m_children.
void CLayerWnd::DispatchButton(ButtonHandler handler, UINT nFlags, POINT pt) {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (pChild->m_bVisible && pChild->IsEnabled(TRUE) && pChild->HitTest(pt, FALSE)) {
            (pChild->*handler)(nFlags, LayerRelativePoint(pChild, pt));
            return;
        }
    }
}

void CLayerWnd::OnLButtonDown(UINT nFlags, POINT pt) { DispatchButton(&CLayerWnd::OnLButtonDown, nFlags, pt); }
void CLayerWnd::OnRButtonDown(UINT nFlags, POINT pt) { DispatchButton(&CLayerWnd::OnRButtonDown, nFlags, pt); }
void CLayerWnd::OnLButtonUp(UINT nFlags, POINT pt) { DispatchButton(&CLayerWnd::OnLButtonUp, nFlags, pt); }
void CLayerWnd::OnLButtonDblClk(UINT nFlags, POINT pt) { DispatchButton(&CLayerWnd::OnLButtonDblClk, nFlags, pt); }
void CLayerWnd::OnRButtonUp(UINT nFlags, POINT pt) { DispatchButton(&CLayerWnd::OnRButtonUp, nFlags, pt); }

// Unlike a button, a move goes on past the first hit, since the child the pointer has just left
// must hear of it. Containers get it even when the pointer is outside them, so that hover inside
// them can end as well.
void CLayerWnd::OnMouseMove(UINT nFlags, POINT pt) {
    const std::vector<CLayerWnd*> children = Snapshot();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (!StillChild(pChild) || !pChild->m_bVisible || !pChild->IsEnabled(TRUE)) {
            continue;
        }
        if (pChild->IsContainer()) {
            pChild->OnMouseMove(nFlags, LayerRelativePoint(pChild, pt));
        } else if (pChild->HitTest(pt, FALSE)) {
            pChild->m_bHover = TRUE;
            pChild->OnMouseMove(nFlags, LayerRelativePoint(pChild, pt));
        } else if (pChild->m_bHover) {
            pChild->OnMouseOut(0, POINT{0, 0});
        }
    }
}

void CLayerWnd::OnMouseLeave() {
    const std::vector<CLayerWnd*> children = Snapshot();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (StillChild(pChild) && pChild->m_bHover && pChild->m_bVisible && pChild->IsEnabled(TRUE)) {
            pChild->OnMouseOut(0, POINT{0, 0});
        }
    }
}

int CLayerWnd::OnMouseOut(UINT, POINT) {
    m_bHover = FALSE;
    return 0;
}

// No hit test is made and pt is not shifted, so an override sees the point just as the first
// caller gave it and must decide for itself. The first TRUE ends the search.
BOOL CLayerWnd::OnMouseWheel(UINT nFlags, short zDelta, POINT pt) {
    if (!m_bVisible || !IsEnabled(TRUE)) {
        return FALSE;
    }
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if ((*it)->OnMouseWheel(nFlags, zDelta, pt)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Keys go to each visible, enabled child and not just to the focus layer; one that cares about
// focus has to check it itself.
void CLayerWnd::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    const std::vector<CLayerWnd*> children = Snapshot();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (StillChild(pChild) && pChild->m_bVisible && pChild->IsEnabled(TRUE)) {
            pChild->OnKeyDown(nChar, nRepCnt, nFlags);
        }
    }
}

// The children's answers are dropped: one child cannot keep the message from the others.
BOOL CLayerWnd::PreTranslateMessage(MSG* pMsg) {
    const std::vector<CLayerWnd*> children = Snapshot();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (StillChild(pChild) && pChild->m_bVisible && pChild->IsEnabled(TRUE)) {
            pChild->PreTranslateMessage(pMsg);
        }
    }
    return FALSE;
}

void CLayerWnd::OnKillFocus() {}

BOOL CLayerWnd::HitTest(POINT pt, BOOL) {
    RECT r;
    GetRect(&r);
    return ::PtInRect(&r, pt);
}

// Climbs the tree, each level adding its own position. (0, 0, 10, 10) in a layer at (5, 5) leaves
// as (5, 5, 15, 15), and a parent at (20, 0) passes it on as (25, 5, 35, 15). A layer without a
// parent ends the climb.
void CLayerWnd::InvalidateRect(const RECT* lpRect, BOOL /*bWhole*/) {
    if (m_pParent == nullptr) {
        return;
    }
    CRect area;
    if (lpRect != nullptr) {
        area = *lpRect;
    } else {
        GetClientRect(&area);
    }
    RECT r;
    GetRect(&r);
    area.OffsetRect(r.left, r.top);
    // An animated layer may appear elsewhere than its rectangle says, so the area saved by Animate
    // replaces the requested one. It is already in the parent's coordinates and needs no shift.
    if (m_pAnimation != nullptr && (m_pFrameTransform != nullptr || m_nAnimationTransparency >= 1)) {
        area = m_rcAnimationStart;
    }
    // A layer's whole invalidation is its own area: only the root's own redraws the window.
    m_pParent->InvalidateRect(&area, FALSE);
}

void CLayerWnd::SuspendCompose() {
    if (m_pParent != nullptr) {
        m_pParent->SuspendCompose();
    }
}

void CLayerWnd::ResumeCompose() {
    if (m_pParent != nullptr) {
        m_pParent->ResumeCompose();
    }
}

// Focus and capture are kept by the root, so in a tree without an owner window these requests do
// nothing.
void CLayerWnd::SetFocus() {
    if (CLayerWnd* pRoot = GetRootLayer()) {
        pRoot->SetFocusLayer(this);
    }
}

// Clears the focus whichever layer holds it, not just this one; ReleaseCapture does the same with
// the capture.
void CLayerWnd::KillFocus() {
    if (CLayerWnd* pRoot = GetRootLayer()) {
        pRoot->SetFocusLayer(nullptr);
    }
}

void CLayerWnd::ReleaseCapture() {
    if (CLayerWnd* pRoot = GetRootLayer()) {
        pRoot->SetCaptureLayer(nullptr);
    }
}

void CLayerWnd::SetCapture() {
    if (CLayerWnd* pRoot = GetRootLayer()) {
        pRoot->SetCaptureLayer(this);
    }
}

// Draws this layer alone at its place in the window. Draw expects the origin at the layer's own
// corner and the clip in window coordinates, so both come from the same rectangle.
void CLayerWnd::PaintLayer(CDC* pDC) {
    CRect inWindow;
    GetRectInWindow(&inWindow);
    const CPoint saved = pDC->SetViewportOrg(inWindow.left, inWindow.top);
    Draw(pDC, &inWindow);
    pDC->SetViewportOrg(saved);
}

// Finds the innermost layer that is not a container. A container with nothing hit inside it is
// never the answer: the search goes on with the siblings beneath. Disabled layers are found too.
CLayerWnd* CLayerWnd::LayerFromPoint(POINT pt) {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (!pChild->m_bVisible || !pChild->HitTest(pt, FALSE)) {
            continue;
        }
        if (!pChild->IsContainer()) {
            return pChild;
        }
        if (CLayerWnd* pFound = pChild->LayerFromPoint(LayerRelativePoint(pChild, pt))) {
            return pFound;
        }
    }
    return nullptr;
}

BOOL CLayerWnd::IsContainer() { return TRUE; }

// The base keeps no focus, capture or hover layer; a root has to supply these pairs for the
// requests above to take effect.
void CLayerWnd::SetFocusLayer(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetFocusLayer() { return nullptr; }
void CLayerWnd::SetCaptureLayer(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetCaptureLayer() { return nullptr; }
void CLayerWnd::SetHoverLayer(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetHoverLayer() { return nullptr; }
BOOL CLayerWnd::NeedsAnimationRedraw() { return FALSE; }
LRESULT CLayerWnd::OnLayerMessage(UINT, LPARAM, LPARAM) { return 0; }

// Only the list changes here: setting m_pParent and keeping out duplicates is done by Create.
void CLayerWnd::AddChild(CLayerWnd* pChild) { m_children.push_back(pChild); }

// Neither deletes the child nor clears its m_pParent; an unknown child is ignored.
void CLayerWnd::RemoveChild(CLayerWnd* pChild) {
    auto it = std::find(m_children.begin(), m_children.end(), pChild);
    if (it != m_children.end()) {
        m_children.erase(it);
    }
}

CLayerWnd* CLayerWnd::GetChild(int nIndex) const {
    return nIndex < 0 || nIndex >= GetChildCount() ? nullptr : m_children[static_cast<size_t>(nIndex)];
}

CLayerWnd* CLayerWnd::GetFirstChild() const { return m_children.empty() ? nullptr : m_children.front(); }

CLayerWnd* CLayerWnd::GetNextSibling() const {
    if (m_pParent == nullptr) {
        return nullptr;
    }
    const auto& siblings = m_pParent->m_children;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    return it == siblings.end() || it + 1 == siblings.end() ? nullptr : *(it + 1);
}

// The others keep their order: sending C back in A, B, C gives C, A, B. Nothing is redrawn by this
// or by BringToFront.
void CLayerWnd::SendToBack(CLayerWnd* pChild) {
    auto it = std::find(m_children.begin(), m_children.end(), pChild);
    if (it != m_children.end()) {
        std::rotate(m_children.begin(), it, it + 1);
    }
}

// Bringing A forward in A, B, C gives B, C, A, with A now drawn last and asked first.
void CLayerWnd::BringToFront(CLayerWnd* pChild) {
    auto it = std::find(m_children.begin(), m_children.end(), pChild);
    if (it != m_children.end()) {
        std::rotate(it, it + 1, m_children.end());
    }
}

// Compares addresses without touching pLayer. A layer is not its own descendant, and only
// containers are searched further.
BOOL CLayerWnd::IsDescendant(const CLayerWnd* pLayer) const {
    for (CLayerWnd* pChild : m_children) {
        if (pChild == pLayer) {
            return TRUE;
        }
    }
    for (CLayerWnd* pChild : m_children) {
        if (pChild->IsContainer() && pChild->IsDescendant(pLayer)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Returns the parent of the layer with this id, not the layer itself. Direct children are checked
// before any deeper level, so the nearer of two equal ids wins within a branch.
CLayerWnd* CLayerWnd::FindContainerOfId(UINT nID) {
    for (CLayerWnd* pChild : m_children) {
        if (pChild->m_nId == nID) {
            return this;
        }
    }
    for (CLayerWnd* pChild : m_children) {
        if (pChild->IsContainer()) {
            if (CLayerWnd* pFound = pChild->FindContainerOfId(nID)) {
                return pFound;
            }
        }
    }
    return nullptr;
}

// Below a layer that asks for a redraw the search stops: invalidating it already takes in its
// area.
void CLayerWnd::CollectAnimationLayers(std::vector<CLayerWnd*>& layers) {
    for (CLayerWnd* pChild : m_children) {
        if (pChild->NeedsAnimationRedraw()) {
            layers.push_back(pChild);
        } else if (pChild->IsContainer()) {
            pChild->CollectAnimationLayers(layers);
        }
    }
}

// Stops at the nearest layer with an owner window, starting with this one; null while the tree is
// not attached to a window.
CLayerWnd* CLayerWnd::GetRootLayer() {
    for (CLayerWnd* p = this; p != nullptr; p = p->m_pParent) {
        if (p->m_pOwnerWnd != nullptr) {
            return p;
        }
    }
    return nullptr;
}

CWnd* CLayerWnd::GetOwnerWnd() {
    CLayerWnd* pRoot = GetRootLayer();
    return pRoot != nullptr ? pRoot->m_pOwnerWnd : nullptr;
}

// Adds up positions from the root down. The root counts as starting at (0, 0), whatever its own
// rectangle says. With a panel at (20, 10), a button (5, 5, 25, 15) gives (25, 15, 45, 25). On
// FALSE the caller's rectangle is left untouched.
BOOL CLayerWnd::GetRectInWindowChecked(RECT* lpRect) {
    if (m_pOwnerWnd != nullptr) {
        GetClientRect(lpRect);
        return TRUE;
    }
    RECT parent;
    if (m_pParent == nullptr || !m_pParent->GetRectInWindowChecked(&parent)) {
        return FALSE;
    }
    RECT r;
    GetRect(&r);
    ::OffsetRect(&r, parent.left, parent.top);
    *lpRect = r;
    return TRUE;
}

void CLayerWnd::GetRectInWindow(RECT* lpRect) { GetRectInWindowChecked(lpRect); }

// Layer coordinates are counted from the corner of the whole owner window, as GetWindowRect
// reports it. Without a window the point stays as it was.
void CLayerWnd::ClientToScreen(POINT* lpPoint) {
    RECT r;
    CWnd* pWnd = GetOwnerWnd();
    if (pWnd == nullptr || !GetRectInWindowChecked(&r)) {
        return;
    }
    RECT wnd{};
    pWnd->GetWindowRect(&wnd);
    lpPoint->x += r.left + wnd.left;
    lpPoint->y += r.top + wnd.top;
}

void CLayerWnd::RectToScreen(RECT* lpRect) {
    POINT offset{0, 0};
    ClientToScreen(&offset);
    ::OffsetRect(lpRect, offset.x, offset.y);
}

CPoint CLayerWnd::GetPos() {
    RECT r;
    GetRect(&r);
    return CPoint(r.left, r.top);
}

// Keeps the size and does not redraw; the caller has to invalidate both places if the move should
// show.
void CLayerWnd::SetPos(int x, int y) {
    RECT r;
    GetRect(&r);
    const RECT moved{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
    MoveWindow(&moved, FALSE);
}

void CLayerWnd::MoveWindow(const RECT* lpRect, BOOL bRedraw) {
    const CRect old = m_rect;
    m_rect = *lpRect;
    if (bRedraw) {
        // Where the layer was shows what is under it again.
        if (m_pParent != nullptr && old != m_rect) {
            // The old rectangle is in the parent's coordinates already, so it goes to the parent
            // directly; this layer's InvalidateRect would shift it a second time.
            m_pParent->InvalidateRect(&old, FALSE);
        }
        Invalidate(TRUE);
    }
}

void CLayerWnd::SetVisible(BOOL bVisible, BOOL bRedraw) {
    // Reduced to TRUE or FALSE first, since another nonzero value would look like a change against
    // a stored TRUE and redraw for nothing.
    bVisible = bVisible ? TRUE : FALSE;
    if (m_bVisible == bVisible) {
        return;
    }
    m_bVisible = bVisible;
    if (bRedraw) {
        Invalidate(FALSE);
    }
}

// Any command other than SW_SHOW hides the layer.
void CLayerWnd::ShowWindow(int nCmdShow) { SetVisible(nCmdShow == SW_SHOW, TRUE); }

// A disabled ancestor disables its whole subtree without changing the children's own flags, which
// count again once it is enabled.
BOOL CLayerWnd::IsEnabled(BOOL bWithAncestors) {
    if (!m_bEnabled) {
        return FALSE;
    }
    if (bWithAncestors) {
        for (CLayerWnd* p = m_pParent; p != nullptr; p = p->m_pParent) {
            if (!p->m_bEnabled) {
                return FALSE;
            }
        }
    }
    return TRUE;
}

void CLayerWnd::ResetHover(BOOL bSkip) {
    if (bSkip) {
        return;
    }
    for (CLayerWnd* pChild : Snapshot()) {
        if (!StillChild(pChild) || !pChild->m_bVisible) {
            continue;
        }
        pChild->m_bHover = FALSE;
        pChild->OnMouseOut(0, POINT{0, 0});
        // OnMouseOut may have removed the child, so it is looked up again before it is used.
        if (StillChild(pChild) && pChild->IsContainer()) {
            pChild->ResetHover(FALSE);
        }
    }
}

void CLayerWnd::Invalidate(BOOL bWhole) {
    RECT r;
    GetClientRect(&r);
    InvalidateRect(&r, bWhole);
}

// Goes down one level at most, because the inner call is made with bFlat TRUE. A container met on
// the first level counts as hit only through one of its children, so its empty space gives FALSE.
BOOL CLayerWnd::HitTestDeep(POINT pt, BOOL bFlat) {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        CLayerWnd* pChild = *it;
        if (!pChild->m_bVisible) {
            continue;
        }
        const BOOL hit = !bFlat && pChild->IsContainer() ? pChild->HitTestDeep(LayerRelativePoint(pChild, pt), TRUE)
                                                          : pChild->HitTest(pt, TRUE);
        if (hit) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CLayerWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = GetOwnerWnd();
    if (pWnd == nullptr || pWnd->GetSafeHwnd() == nullptr) {
        return 0;
    }
    return ::PostMessageW(pWnd->GetSafeHwnd(), message, wParam, lParam);
}

// TRUE means the window answered 0; the answer itself is not passed on.
BOOL CLayerWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = GetOwnerWnd();
    if (pWnd == nullptr || pWnd->GetSafeHwnd() == nullptr) {
        return FALSE;
    }
    return ::SendMessageW(pWnd->GetSafeHwnd(), message, wParam, lParam) == 0;
}

CDC* CLayerWnd::GetDC() {
    CWnd* pWnd = GetOwnerWnd();
    return pWnd != nullptr && pWnd->GetSafeHwnd() != nullptr ? pWnd->GetDC() : nullptr;
}

// Looks the owner window up again, so a DC from GetDC has to come back while the layer is still
// attached to the same window.
void CLayerWnd::ReleaseDC(CDC* pDC) {
    CWnd* pWnd = GetOwnerWnd();
    if (pWnd != nullptr && pDC != nullptr) {
        pWnd->ReleaseDC(pDC);
    }
}

// Compares addresses only, so it may be asked about a child that a handler has just deleted.
BOOL CLayerWnd::StillChild(const CLayerWnd* pChild) const {
    return std::find(m_children.begin(), m_children.end(), pChild) != m_children.end();
}

// Runs the whole animation before it returns, with the root's input blocked meanwhile. The
// animation object lives only during this call; m_pAnimation lends it to the other methods.
void CLayerWnd::Animate(BOOL bShow) {
    CLayerWnd* pRoot = GetRootLayer();
    if (pRoot != nullptr) {
        pRoot->m_bInputBlocked = TRUE;
    }
    GetRect(&m_rcAnimationStart);
    int style = static_cast<int>(m_nAnimateStyle);
    // A show also overwrites the stored style, so a later hide uses it too unless another is set
    // in between.
    if (bShow) {
        style = 2;
        m_nAnimateStyle = 2;
    }
    const int hideOnFinish = bShow ? 0 : 1;
    auto animation = std::make_unique<CItemAnimation>();
    m_pAnimation = animation.get();
    animation->setItem(this);
    animation->setStyle(style);
    animation->setHideOnFinish(hideOnFinish);
    SelectAnimationPreset(hideOnFinish, style);
    BuildAnimationKeys(animation.get(), hideOnFinish, style);
    const int n = GetAnimationFrameCount();
    // Counting from 1 makes the last step exactly 1: four frames give 0.25, 0.5, 0.75 and 1. With
    // a count of 0 no step is made.
    for (int i = 1; i <= n; ++i) {
        if (pRoot != nullptr) {
            // Collected anew for each frame, so the list holds no layer that went away during the
            // previous step.
            std::vector<CLayerWnd*> layers;
            pRoot->CollectAnimationLayers(layers);
            for (CLayerWnd* pLayer : layers) {
                pLayer->Invalidate(FALSE);
            }
        }
        animation->setStep(static_cast<float>(i) / static_cast<float>(n));
    }
    m_pFrameTransform = nullptr;
    animation.reset();
    // From here on InvalidateRect reports the requested area again instead of the saved start
    // rectangle.
    m_pAnimation = nullptr;
    if (pRoot != nullptr) {
        pRoot->m_bInputBlocked = FALSE;
    }
    DrainMouseMessages();
}
