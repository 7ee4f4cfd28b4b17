/*
 * Checks how a tree of layers hands mouse, key, wheel and draw calls from its root down to the
 * children, and how invalidation, focus and capture travel back up. The LayerTree tests hang Probe
 * layers under a FakeRoot, call the root or one layer, and compare the lines the probes add to one
 * shared log or the values the root recorded. Child order is stacking order: a later sibling lies
 * above an earlier one, input is offered from the top down and drawing runs from the bottom up.
 */
#include "layer_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using skin_test::FakeRoot;
using skin_test::Probe;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class LayerTree : public testing::Test {
protected:
    // Declared before root so that it is destroyed after it, as members go in reverse order. It
    // only grows, so tests clear it between steps.
    std::vector<std::string> log;
    FakeRoot root;
};

TEST_F(LayerTree, OverlappingSiblingsShareMovesButOnlyTheTopmostGetsButtons) {
    auto* panel = new Probe(log, "panel", {10, 10, 210, 110}, &root, true);
    new Probe(log, "low", {0, 0, 100, 50}, panel);
    new Probe(log, "high", {50, 0, 150, 50}, panel);
    root.OnMouseMove(0, POINT{70, 20}); // (60, 10) in the panel: over both
    // Each container subtracts its child's corner: 70 - 10 = 60 in the panel, then 60 - 50 = 10 in
    // "high", while "low" starts at 0 and sees 60. A move does not stop at the topmost child.
    EXPECT_THAT(log, ElementsAre("panel move 60,10", "high move 10,10", "low move 60,10"));
    log.clear();
    root.OnLButtonDown(0, POINT{70, 20});
    root.OnRButtonDown(0, POINT{20, 20});
    EXPECT_THAT(log, ElementsAre("panel down 60,10", "high down 10,10", "panel rdown 10,10", "low rdown 10,10"));
    log.clear();
    // Leaving "high" only: it gets its mouse-out, "low" keeps its hover.
    root.OnMouseMove(0, POINT{30, 20});
    EXPECT_THAT(log, ElementsAre("panel move 20,10", "high out 0,0", "low move 20,10"));
    EXPECT_FALSE(panel->GetChild(1)->IsHover());
    EXPECT_TRUE(panel->GetChild(0)->IsHover());
    log.clear();
    root.OnMouseLeave(); // a container tracks no hover of its own
    EXPECT_THAT(log, IsEmpty());
    panel->OnMouseLeave();
    EXPECT_THAT(log, ElementsAre("low out 0,0"));
    log.clear();
    // TRUE stays silent. FALSE sends a mouse-out to each layer below the root, even though "low"
    // and "high" have already had theirs.
    root.ResetHover(TRUE);
    EXPECT_THAT(log, IsEmpty());
    root.ResetHover(FALSE);
    EXPECT_THAT(log, ElementsAre("panel out 0,0", "low out 0,0", "high out 0,0"));
}

TEST_F(LayerTree, DisabledOrHiddenContainerPassesNothingOn) {
    auto* panel = new Probe(log, "panel", {0, 0, 100, 100}, &root, true);
    auto* child = new Probe(log, "child", {0, 0, 50, 50}, panel);
    child->wantsWheel = true;
    panel->EnableLayer(FALSE);
    // TRUE also asks the parents, FALSE reads the layer's own flag alone, so a disabled panel
    // blocks a child whose own flag is still set.
    EXPECT_FALSE(child->IsEnabled(TRUE));
    EXPECT_TRUE(child->IsEnabled(FALSE));
    root.OnLButtonDown(0, POINT{10, 10});
    root.OnMouseMove(0, POINT{10, 10});
    root.OnKeyDown(VK_SPACE, 1, 0);
    EXPECT_FALSE(root.OnMouseWheel(0, 120, POINT{10, 10}));
    EXPECT_THAT(log, IsEmpty());
    panel->EnableLayer(TRUE);
    // Enabled again but hidden, so the second round shows that invisibility alone stops the input
    // too.
    panel->SetVisible(FALSE, FALSE);
    root.OnLButtonUp(0, POINT{10, 10});
    root.OnKeyDown(VK_SPACE, 1, 0);
    EXPECT_FALSE(root.OnMouseWheel(0, 120, POINT{10, 10}));
    EXPECT_THAT(log, IsEmpty());
    panel->SetVisible(TRUE, FALSE);
    root.OnKeyDown(VK_SPACE, 1, 0);
    EXPECT_THAT(log, ElementsAre("panel key 32,0", "child key 32,0"));
}

TEST_F(LayerTree, WheelGoesToTheTopmostTakerWhereverThePointerIs) {
    auto* a = new Probe(log, "a", {0, 0, 10, 10}, &root);
    auto* b = new Probe(log, "b", {20, 0, 30, 10}, &root);
    auto* c = new Probe(log, "c", {40, 0, 50, 10}, &root);
    // "c" lies on top but does not want the wheel, so the search goes on down to "b". The point is
    // outside all three layers, which shows that position plays no part.
    a->wantsWheel = b->wantsWheel = true;
    const POINT screen{900, 700};
    EXPECT_TRUE(root.OnMouseWheel(0, -120, screen));
    EXPECT_THAT(log, ElementsAre("b wheel 900,700")) << "unchanged point, no hit test";
    log.clear();
    b->SetVisible(FALSE, FALSE);
    EXPECT_TRUE(root.OnMouseWheel(0, -120, screen));
    a->EnableLayer(FALSE);
    EXPECT_FALSE(root.OnMouseWheel(0, -120, screen));
    // The log was not cleared after "b" was hidden, so this single entry also proves that the last
    // call reached nobody.
    EXPECT_THAT(log, ElementsAre("a wheel 900,700"));
    (void)c;
}

TEST_F(LayerTree, LayerFromPointSkipsContainersAndFallsThrough) {
    auto* low = new Probe(log, "low", {0, 0, 100, 100}, &root);
    auto* panel = new Probe(log, "panel", {0, 0, 100, 100}, &root, true);
    auto* inner = new Probe(log, "inner", {50, 50, 60, 60}, panel);
    auto* hidden = new Probe(log, "hidden", {0, 0, 100, 100}, &root);
    hidden->SetVisible(FALSE, FALSE);
    // The search starts at the top: "hidden" is passed over, and the panel covers the point but
    // answers only with a child of its own.
    EXPECT_EQ(root.LayerFromPoint(POINT{55, 55}), inner);
    EXPECT_EQ(root.LayerFromPoint(POINT{10, 10}), low) << "empty spot of the container";
    inner->EnableLayer(FALSE);
    EXPECT_EQ(root.LayerFromPoint(POINT{55, 55}), inner) << "enabled state not looked at";
    EXPECT_EQ(root.LayerFromPoint(POINT{150, 150}), nullptr);
    EXPECT_EQ(panel->LayerFromPoint(POINT{1, 1}), nullptr);
    EXPECT_TRUE(root.HitTestDeep(POINT{55, 55}, FALSE));
    EXPECT_TRUE(panel->HitTestDeep(POINT{55, 55}, FALSE));
    EXPECT_FALSE(panel->HitTestDeep(POINT{10, 10}, FALSE));
}

TEST_F(LayerTree, ShowWindowOnlyShowsForSwShowAndSetVisibleRedrawsOnChange) {
    auto* layer = new Probe(log, "l", {5, 5, 15, 15}, &root);
    // SW_SHOWNORMAL comes first, on a layer that is still visible, so FALSE means that it hides.
    // SW_SHOWNA follows SW_HIDE and does not bring the layer back. The closing SW_SHOW leaves it
    // visible for the SetVisible checks.
    struct Case {
        int cmd;
        BOOL visible;
    } cases[] = {{SW_SHOWNORMAL, FALSE}, {SW_SHOW, TRUE}, {SW_HIDE, FALSE}, {SW_SHOWNA, FALSE}, {SW_SHOW, TRUE}};
    for (const Case& c : cases) {
        layer->ShowWindow(c.cmd);
        EXPECT_EQ(layer->IsVisible(), c.visible) << c.cmd;
    }
    const size_t before = root.invalidated.size();
    layer->SetVisible(TRUE, TRUE);
    EXPECT_EQ(root.invalidated.size(), before) << "unchanged: no redraw";
    layer->SetVisible(FALSE, TRUE);
    ASSERT_EQ(root.invalidated.size(), before + 1);
}

TEST_F(LayerTree, InvalidationClimbsInParentCoordinates) {
    auto* panel = new Probe(log, "panel", {5, 5, 200, 200}, &root, true);
    auto* child = new Probe(log, "child", {10, 20, 40, 50}, panel);
    RECT part{0, 0, 3, 3};
    child->InvalidateRect(&part, FALSE);
    child->Invalidate(TRUE);
    ASSERT_EQ(root.invalidated.size(), 2u);
    // Each level adds its corner: (0, 0) plus the child's (10, 20) plus the panel's (5, 5) gives
    // (15, 25). The whole child, 30 by 30, climbs the same way.
    EXPECT_EQ(CRect(root.invalidated[0]), CRect(15, 25, 18, 28));
    EXPECT_EQ(CRect(root.invalidated[1]), CRect(15, 25, 45, 55));
    CRect inWindow;
    child->GetRectInWindow(&inWindow);
    EXPECT_EQ(inWindow, CRect(15, 25, 45, 55));
    // The size stays, so the child is now (0, 0, 30, 30) in the panel. That is the old place the
    // move below reports, as (5, 5, 35, 35) in the root.
    child->SetPos(0, 0);
    EXPECT_EQ(root.invalidated.size(), 2u) << "SetPos does not redraw";
    // A move that redraws shows what was under the old place as well as the new one.
    RECT moved{1, 1, 2, 2};
    child->MoveWindow(&moved, TRUE);
    ASSERT_EQ(root.invalidated.size(), 4u);
    EXPECT_EQ(CRect(root.invalidated[2]), CRect(5, 5, 35, 35));
    EXPECT_EQ(CRect(root.invalidated[3]), CRect(6, 6, 7, 7));
}

TEST_F(LayerTree, DrawSetsEachChildsOriginAndHonoursTheClip) {
    auto* panel = new Probe(log, "panel", {100, 50, 300, 250}, &root, true);
    new Probe(log, "a", {10, 10, 20, 20}, &root);
    new Probe(log, "hidden", {0, 0, 5, 5}, &root);
    root.GetChild(2)->SetVisible(FALSE, FALSE);
    new Probe(log, "inner", {5, 5, 15, 15}, panel);
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    root.Draw(&dc, nullptr);
    // The base GetWindowRect is the rectangle in the parent, from the parent's origin: "inner"
    // is placed at (100 + 5, 50 + 5).
    EXPECT_THAT(log, ElementsAre("panel draw 100,50", "inner draw 105,55", "a draw 10,10"));
    // Drawing shifts the viewport origin for each child and has to put it back, or whatever is
    // drawn next on this DC would be displaced.
    EXPECT_EQ(dc.GetViewportOrg(), CPoint(0, 0));
    log.clear();
    // The clip ends at 50 and the panel starts at x = 100, so it is skipped together with its
    // child.
    RECT clip{0, 0, 50, 50};
    root.Draw(&dc, &clip);
    EXPECT_THAT(log, ElementsAre("a draw 10,10"));
    log.clear();
    panel->PaintLayer(&dc);
    EXPECT_THAT(log, ElementsAre("panel draw 100,50", "inner draw 105,55"));
}

TEST_F(LayerTree, ChildListOperations) {
    auto* a = new Probe(log, "a", {}, &root, false, 11);
    auto* b = new Probe(log, "b", {}, &root, true, 12);
    auto* c = new Probe(log, "c", {}, b, false, 13);
    EXPECT_EQ(root.GetChild(-1), nullptr);
    EXPECT_EQ(root.GetChild(root.GetChildCount()), nullptr);
    EXPECT_EQ(root.GetFirstChild(), a);
    EXPECT_EQ(a->GetNextSibling(), b);
    EXPECT_EQ(b->GetNextSibling(), nullptr);
    EXPECT_EQ(root.GetNextSibling(), nullptr);
    root.BringToFront(a);
    // The front is the end of the list: "a" goes from index 0 to 1, and SendToBack returns it to
    // 0.
    EXPECT_EQ(root.GetChild(1), a);
    root.SendToBack(a);
    EXPECT_EQ(root.GetChild(0), a);
    EXPECT_TRUE(root.IsDescendant(c));
    EXPECT_FALSE(b->IsDescendant(a));
    EXPECT_EQ(root.FindContainerOfId(11), &root);
    // The answer is the layer that directly holds the ID, not the one that has it: 13 is "c", so
    // its parent comes back.
    EXPECT_EQ(root.FindContainerOfId(13), b);
    EXPECT_EQ(root.FindContainerOfId(99), nullptr);
    c->animates = true;
    a->animates = true;
    std::vector<CLayerWnd*> animated;
    root.CollectAnimationLayers(animated);
    // The order is that of the tree, not of setting the flags: "a" first, then down through "b" to
    // "c".
    EXPECT_THAT(animated, ElementsAre(a, c));
    EXPECT_EQ(c->GetRootLayer(), &root);
    EXPECT_TRUE(c->IsKindOf(RUNTIME_CLASS(CLayerWnd)));
    root.RemoveChild(a);
    EXPECT_EQ(root.GetChildCount(), 1);
    // RemoveChild only unlinks, so deleting the layer is left to the test.
    delete a;
}

TEST_F(LayerTree, CreatingALinkedLayerAgainLinksItOnceUnderItsLatestParent) {
    auto* panel = new Probe(log, "panel", {0, 0, 100, 100}, &root, true);
    auto* child = new Probe(log, "c", {0, 0, 10, 10}, panel);
    const RECT r = {5, 5, 15, 15};
    child->Create(&r, panel, 0);
    EXPECT_EQ(panel->GetChildCount(), 1);
    // Creating it under another parent withdraws it from the old one. An entry left in the panel
    // would point to freed memory after the delete below.
    child->Create(&r, &root, 0);
    EXPECT_EQ(panel->GetChildCount(), 0);
    EXPECT_EQ(root.GetChildCount(), 2);
    // Deleting it leaves no entry behind in either list.
    delete child;
    EXPECT_EQ(root.GetChildCount(), 1);
}

TEST_F(LayerTree, DeletingTheFocusCaptureOrHoverLayerClearsTheRoot) {
    auto* panel = new Probe(log, "panel", {0, 0, 100, 100}, &root, true);
    auto* edit = new Probe(log, "edit", {0, 0, 10, 10}, panel);
    auto* slider = new Probe(log, "slider", {20, 0, 30, 10}, panel);
    auto* keep = new Probe(log, "keep", {40, 0, 50, 10}, panel);
    edit->SetFocus();
    slider->SetCapture();
    root.SetHoverLayer(slider);
    EXPECT_EQ(root.focus, edit);
    delete edit;
    EXPECT_EQ(root.focus, nullptr);
    EXPECT_FALSE(CLayerWnd::IsLiveLayer(edit));
    EXPECT_EQ(panel->GetChildCount(), 2) << "withdrawn from its parent";
    delete slider;
    EXPECT_EQ(root.capture, nullptr);
    EXPECT_EQ(root.hover, nullptr);
    // A deleted container takes its descendants' focus with it and detaches them.
    keep->SetFocus();
    keep->SetCapture();
    // Children are detached, not deleted with their container, so "keep" stays usable and the test
    // deletes it at the end.
    delete panel;
    EXPECT_EQ(root.focus, nullptr);
    EXPECT_EQ(root.capture, nullptr);
    EXPECT_EQ(keep->GetParentLayer(), nullptr);
    EXPECT_EQ(keep->GetRootLayer(), nullptr);
    EXPECT_EQ(root.GetChildCount(), 0);
    keep->SetFocus(); // detached: ignored
    EXPECT_EQ(root.focus, nullptr);
    delete keep;
}

TEST_F(LayerTree, HandlersThatDeleteSiblingsDoNotBreakTheWalk) {
    // Logs the key and then deletes its victim while the parent is still walking over its
    // children. Clearing the pointer keeps a second key from deleting the same layer twice.
    struct Killer : Probe {
        using Probe::Probe;
        CLayerWnd* victim = nullptr;
        void OnKeyDown(UINT c, UINT r, UINT f) override {
            Probe::OnKeyDown(c, r, f);
            delete victim;
            victim = nullptr;
        }
    };
    new Probe(log, "bottom", {}, &root);
    auto* middle = new Probe(log, "middle", {}, &root);
    auto* top = new Killer(log, "top", {}, &root);
    // The last child added is asked first, so "middle" is gone before its turn and the walk has to
    // carry on to "bottom" without it.
    top->victim = middle;
    root.OnKeyDown('A', 1, 0);
    EXPECT_THAT(log, ElementsAre("top key 65,0", "bottom key 65,0"));
}

TEST(DetachedLayer, AnswersNothing) {
    CLayerWnd layer;
    RECT r{1, 2, 3, 4};
    layer.Create(&r, nullptr, 7);
    EXPECT_TRUE(layer.IsCreated());
    EXPECT_EQ(layer.GetRootLayer(), nullptr);
    EXPECT_EQ(layer.GetOwnerWnd(), nullptr);
    EXPECT_EQ(layer.GetDC(), nullptr);
    EXPECT_FALSE(layer.PostMessage(WM_APP, 0, 0));
    EXPECT_FALSE(layer.SendMessage(WM_APP, 0, 0));
    // Filled with nines so that a write would show: without a root the output rectangle is left as
    // it was.
    RECT untouched{9, 9, 9, 9};
    layer.GetRectInWindow(&untouched);
    EXPECT_EQ(CRect(untouched), CRect(9, 9, 9, 9));
    layer.SetFocus();
    layer.Invalidate(TRUE);
    layer.Present(&layer);
    CRect client;
    layer.GetClientRect(&client);
    // Client coordinates start at 0, so the size is 3 - 1 = 2 by 4 - 2 = 2.
    EXPECT_EQ(client, CRect(0, 0, 2, 2));
}

} // namespace
