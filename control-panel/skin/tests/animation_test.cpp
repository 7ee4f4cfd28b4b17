/*
 * Checks key interpolation, the effect of single steps, and the frame-by-frame course of zoom and
 * fade runs on layers under a fake root. The first tests question CItemAnimation and the preset
 * functions directly. The Animate fixture runs a layer's whole animation instead, and its Recorder
 * notes the layer's state at each invalidation, so one recorded entry stands for one frame. The
 * preset's frame count is shared state that outlives an animation, which is why the style 0 test
 * selects a preset first.
 */
#include "layer_fixture.h"

#include "skin/ItemAnimation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using skin_test::FakeRoot;
using skin_test::Probe;

namespace {

// Frame i of n is step i/n with i starting at 1, so a run does not visit step 0 and its last frame
// is exactly step 1.
float Frame(int i, int n) { return static_cast<float>(i) / static_cast<float>(n); }

TEST(ItemAnimationKeys, InterpolationTable) {
    CItemAnimation three;
    three.setRotationAt(1.0f, 0);
    three.setRotationAt(0.0f, 10); // out of order: used in step order
    three.setRotationAt(0.5f, 20);
    three.setRotationAt(1.5f, 99);  // ignored
    three.setRotationAt(-0.1f, 99); // ignored
    CItemAnimation one;
    // A lone key is approached from an implied 0 at step 0 and held afterwards: step 0.2 gives 40
    // * 0.2 / 0.5 = 16, and step 0.7 stays at 40.
    one.setRotationAt(0.5f, 40);
    struct Case {
        const CItemAnimation* a;
        float step;
        float expected;
    } cases[] = {
        {&three, 0.0f, 10}, {&three, 0.25f, 15}, {&three, 0.5f, 20}, {&three, 0.75f, 10}, {&three, 1.0f, 0},
        {&three, 2.0f, 0},  {&three, -1.0f, 10}, {&one, 0.2f, 16},   {&one, 0.7f, 40},    {&one, 1.0f, 40},
        {&one, 0.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.a->rotationAt(c.step), c.expected) << c.step;
    }
    // Equal steps stay in insertion order: the later key wins from that step on.
    CItemAnimation same;
    same.setRatioAt(0.5f, 10);
    same.setRatioAt(0.5f, 30);
    EXPECT_EQ(same.ratioAt(0.5f), 30);
    EXPECT_EQ(same.ratioAt(0.25f), 5) << "toward the first key at 0.5, truncated";
}

TEST(ItemAnimationKeys, EmptyChannelsGiveTheirDefaults) {
    FakeRoot root;
    std::vector<std::string> log;
    auto* layer = new Probe(log, "l", {30, 40, 50, 60}, &root);
    CItemAnimation a;
    // The position channel falls back to the item's own top-left corner, so the item must be set
    // before posAt is asked.
    a.setItem(layer);
    EXPECT_FLOAT_EQ(a.posAt(0.3f).X, 30);
    EXPECT_FLOAT_EQ(a.posAt(0.3f).Y, 40);
    EXPECT_FLOAT_EQ(a.scaleXAt(0.3f), 1);
    EXPECT_FLOAT_EQ(a.scaleYAt(0.3f), 1);
    EXPECT_FLOAT_EQ(a.rotationAt(0.3f), 0);
    EXPECT_FLOAT_EQ(a.shearXAt(0.3f), 0);
    EXPECT_FLOAT_EQ(a.shearYAt(0.3f), 0);
    EXPECT_FLOAT_EQ(a.translationXAt(0.3f), 0);
    EXPECT_FLOAT_EQ(a.translationYAt(0.3f), 0);
    EXPECT_EQ(a.ratioAt(0.3f), 0);
    EXPECT_EQ(a.getStyle(), 1000);
    // Without keys a step changes neither position nor transform.
    a.setStyle(1);
    a.setStep(0.5f);
    EXPECT_EQ(layer->GetPos(), CPoint(30, 40));
    EXPECT_EQ(layer->GetFrameTransform(), nullptr);
}

TEST(ItemAnimationSteps, HooksPositionTransformAndOutOfRangeSteps) {
    struct Counting : CItemAnimation {
        std::vector<float> before, after;
        void beforeStep(float s) override { before.push_back(s); }
        void afterStep(float s) override { after.push_back(s); }
    };
    FakeRoot root;
    std::vector<std::string> log;
    auto* layer = new Probe(log, "l", {10, 10, 20, 20}, &root);
    Counting a;
    a.setItem(layer);
    a.setStyle(1);
    a.setPosAt(0.0f, Gdiplus::PointF(10, 10));
    // The negative coordinate tells truncation from rounding down: -5.9 must become -5, not -6.
    a.setPosAt(1.0f, Gdiplus::PointF(20.9f, -5.9f));
    a.setTranslationAt(1.0f, 4, 6);
    // Steps outside 0 to 1 are dropped before the hooks run, so neither list may grow.
    a.setStep(1.5f);
    a.setStep(-0.5f);
    EXPECT_TRUE(a.before.empty());
    a.setStep(1.0f);
    EXPECT_THAT(a.before, testing::ElementsAre(1.0f));
    EXPECT_THAT(a.after, testing::ElementsAre(1.0f));
    EXPECT_EQ(layer->GetPos(), CPoint(20, -5)) << "truncated toward zero";
    ASSERT_NE(layer->GetFrameTransform(), nullptr);
    Gdiplus::REAL m[6];
    layer->GetFrameTransform()->GetElements(m);
    // Elements 4 and 5 of a GDI+ matrix are the horizontal and vertical translation.
    EXPECT_FLOAT_EQ(m[4], 4);
    EXPECT_FLOAT_EQ(m[5], 6);
    EXPECT_FALSE(root.invalidated.empty()) << "the step invalidates the item";
    // Leaves the layer without a transform before the local animation is destroyed at the end of
    // the scope.
    layer->SetFrameTransform(nullptr);
}

TEST(AnimationPresets, ZoomAndFadeFrameTables) {
    FakeRoot root;
    std::vector<std::string> log;
    auto* layer = new Probe(log, "l", {100, 50, 170, 120}, &root);
    struct Run {
        int style;
        int hide;
        int frames;
        std::vector<float> values; // scale (zoom) or ratio (fade) per frame 1..N
    } runs[] = {
        {1, 1, 7, {6 / 7.f, 5 / 7.f, 4 / 7.f, 3 / 7.f, 2 / 7.f, 2 / 7.f, 1}},
        {1, 0, 7, {1 / 7.f, 2 / 7.f, 3 / 7.f, 4 / 7.f, 5 / 7.f, 6 / 7.f, 1}},
        {2, 1, 20, {95, 90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10, 10, 100}},
        {2, 0, 20, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
    };
    for (const Run& r : runs) {
        CItemAnimation a;
        a.setItem(layer);
        // Selecting sets the shared frame count and building adds the keys, so both calls need the
        // same hide flag and style.
        SelectAnimationPreset(r.hide, r.style);
        BuildAnimationKeys(&a, r.hide, r.style);
        ASSERT_EQ(GetAnimationFrameCount(), r.frames);
        for (int i = 1; i <= r.frames; ++i) {
            const float step = Frame(i, r.frames);
            if (r.style == 1) {
                EXPECT_NEAR(a.scaleXAt(step), r.values[i - 1], 1e-5) << "zoom hide " << r.hide << " frame " << i;
                const float s = a.scaleXAt(step);
                // The position moves by half the lost size to keep the centre fixed: at scale 6/7
                // the 70 pixel layer is 60 wide and starts at 105.
                EXPECT_NEAR(a.posAt(step).X, 100 + (70 - 70 * s) * 0.5f, 1e-3);
            } else {
                EXPECT_EQ(a.ratioAt(step), static_cast<int>(r.values[i - 1])) << "fade hide " << r.hide << " frame " << i;
            }
        }
    }
    SelectAnimationPreset(0, 0);
    EXPECT_EQ(GetAnimationFrameCount(), 20) << "another style keeps the last count";
    // Null targets must be refused with a false result instead of being used.
    EXPECT_FALSE(BuildZoomKeys(nullptr, 1));
    EXPECT_FALSE(BuildFadeKeys(nullptr, 0));
    EXPECT_FALSE(ApplyFadeRatio(1, 2, nullptr, 0.5f, 50));
}

// Records, at every invalidation of the animated layer, what the frame looks like.
class Recorder : public Probe {
public:
    using Probe::Probe;
    struct FrameState {
        BOOL visible;
        int transparency;
        BOOL inputBlocked;
        CPoint pos;
    };
    std::vector<FrameState> frames;
    void InvalidateRect(const RECT* r, BOOL whole) override {
        CLayerWnd* root = GetRootLayer();
        // The state is taken before the call is passed on, so it is what a repaint at this moment
        // would show. A layer without a root counts as not blocked.
        frames.push_back({IsVisible(), GetAnimationTransparency(), root ? root->IsInputBlocked() : FALSE, GetPos()});
        Probe::InvalidateRect(r, whole);
    }
};

class Animate : public testing::Test {
protected:
    Animate() {
        panel = new Recorder(log, "panel", {100, 50, 170, 120}, &root, true);
        sibling = new Recorder(log, "speakers", {0, 0, 10, 10}, &root);
        // Marks the sibling as an animating layer, which makes it repaint along with the panel's
        // frames.
        sibling->animates = true;
    }
    std::vector<std::string> log;
    FakeRoot root;
    Recorder* panel;
    Recorder* sibling;
};

TEST_F(Animate, ShowRunFadesInAndSwitchesTheStyleForLaterHides) {
    // Hidden without an animation first, so that the run under test is a real change from hidden
    // to shown.
    panel->SetVisible(FALSE, FALSE);
    panel->SetLayerAnimateStyle(1);
    panel->Animate(TRUE);
    ASSERT_EQ(panel->frames.size(), 20u);
    EXPECT_TRUE(panel->frames[0].visible) << "shown at the first frame";
    // Transparency is 100 minus the fade ratio: the first show frame has ratio 5, hence 95.
    EXPECT_EQ(panel->frames[0].transparency, 95);
    EXPECT_EQ(panel->frames[18].transparency, 5);
    EXPECT_EQ(panel->frames[19].transparency, 0);
    EXPECT_TRUE(panel->frames[10].inputBlocked);
    EXPECT_EQ(sibling->frames.size(), 20u) << "animation layers repainted every frame";
    EXPECT_EQ(panel->GetLayerAnimateStyle(), 2u);
    EXPECT_FALSE(root.IsInputBlocked());
    EXPECT_EQ(panel->GetAnimation(), nullptr);
    EXPECT_EQ(panel->GetFrameTransform(), nullptr);

    // Drops the show run's entries so that the counts and indexes below refer to the hide run
    // alone.
    panel->frames.clear();
    panel->Animate(FALSE); // fades, not zooms
    ASSERT_EQ(panel->frames.size(), 20u);
    // Ratio 10 is held for frames 18 and 19, so two neighbouring entries read 90 before the layer
    // disappears.
    EXPECT_EQ(panel->frames[17].transparency, 90);
    EXPECT_EQ(panel->frames[18].transparency, 90);
    EXPECT_TRUE(panel->frames[18].visible);
    EXPECT_FALSE(panel->frames[19].visible);
    EXPECT_EQ(panel->frames[19].transparency, 0) << "opaque again for its next showing";
    // While the fade runs, invalidations report the rectangle the animation started from.
    EXPECT_EQ(CRect(root.invalidated.back()), CRect(100, 50, 170, 120));
}

TEST_F(Animate, ZoomHideShrinksToTheCentreAndRestoresThePlace) {
    panel->SetLayerAnimateStyle(1);
    panel->Animate(FALSE);
    ASSERT_EQ(panel->frames.size(), 7u);
    // Scale 6/7 leaves 60 of 70 pixels, so the corner moves in by 5 on both axes.
    EXPECT_EQ(panel->frames[0].pos, CPoint(105, 55));
    EXPECT_EQ(panel->frames[4].pos, panel->frames[5].pos) << "scale 2/7 kept at frames 5 and 6";
    EXPECT_FALSE(panel->frames[6].visible);
    // The last frame undoes the shrinking, so the hidden layer keeps its original place for its
    // next showing.
    EXPECT_EQ(panel->GetPos(), CPoint(100, 50));
    EXPECT_EQ(panel->GetFrameTransform(), nullptr);
    EXPECT_EQ(CRect(root.invalidated.back()), CRect(100, 50, 170, 120)) << "the start rectangle";
}

TEST_F(Animate, StyleNoneOnlyHidesAtTheEndAndQueuedClicksAreDropped) {
    // A real window is needed because posted clicks wait in this thread's message queue, which the
    // fake root does not provide.
    HWND wnd = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, nullptr);
    ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ::PostMessageW(wnd, WM_LBUTTONUP, 0, 0);
    // Style 0 has no preset of its own; the zoom selected here gives it 7 frames.
    SelectAnimationPreset(1, 1); // the last preset decides the frame count of style 0
    panel->SetLayerAnimateStyle(0);
    panel->Animate(FALSE);
    EXPECT_EQ(panel->frames.size(), 7u);
    EXPECT_TRUE(panel->frames[5].visible);
    EXPECT_FALSE(panel->frames[6].visible);
    // Without keys the layer stays where it is through the whole run.
    EXPECT_EQ(panel->frames[6].pos, CPoint(100, 50));
    MSG msg;
    // The null window handle makes the check cover this thread's whole queue, so neither posted
    // click may have survived the run.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, 0x020E, PM_NOREMOVE));
    ::DestroyWindow(wnd);
}

} // namespace
