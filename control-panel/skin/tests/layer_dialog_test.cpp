/*
 * Drives a layered dialog on a real popup window and checks what it composes, pushes and
 * dispatches. The fixture opens the window and attaches the dialog; a test then creates the
 * background, adds layers, triggers invalidations or mouse moves, and reads back pixels, the push
 * count or the log the probes share. Work asked for on the window thread is composed at once,
 * while requests from another thread wait until messages are pumped. The last test needs no
 * window: it checks the decision on how much of a frame to push.
 */
#include "dialog_fixture.h"
#include "layer_fixture.h"

#include "afx_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using skin_test::FillLayer;
using skin_test::NearPixel;
using skin_test::PixelAt;
using skin_test::Probe;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// The layered dialog with the background restore a skinned dialog gives it.
class TestLayerDialog : public CLayerDialog {
public:
    // The background has to come first: it replaces what the previous frame left inside the clip,
    // and the layers are then blended over it. Without it a half-transparent layer would be
    // blended over its own old pixels.
    void Draw(CDC* pDC, const RECT* lpClip) override {
        DrawBackground(pDC, lpClip);
        CLayerWnd::Draw(pDC, lpClip);
    }
    using CLayerDialog::DrawBackground;
};

// A window that hands the composition requests to its layered dialog.
class HostWnd : public CWnd {
public:
    // Not owned. It stays null until Open sets it, so messages that arrive while the window is
    // being created pass WindowProc without reaching a dialog.
    CLayerDialog* dialog = nullptr;

protected:
    // Composes on the thread that owns the window, then still hands the message to CWnd, as it
    // does with all others.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_SKIN_COMPOSE && dialog != nullptr) {
            dialog->OnComposeRequest();
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class LayeredWindow : public testing::Test {
protected:
    void SetUp() override { Open(nullptr); }
    // Layers go first, while the window and the log they write to still exist. The popup goes
    // before its owner, because destroying an owner window also destroys the windows it owns.
    void TearDown() override {
        dialog.DestroyChildren();
        wnd.DestroyWindow();
        if (owner.GetSafeHwnd() != nullptr) {
            owner.DestroyWindow();
        }
    }
    // May be called again within a test to reopen the popup under another owner; the old window is
    // destroyed first, since one CWnd can hold only one window at a time.
    void Open(HWND hOwner) {
        if (wnd.GetSafeHwnd() != nullptr) {
            wnd.DestroyWindow();
        }
        ASSERT_TRUE(afx_test::CreatePopup(wnd, hOwner));
        wnd.dialog = &dialog;
        ASSERT_TRUE(dialog.Attach(&wnd));
    }
    RECT WindowRect() {
        RECT r{};
        ::GetWindowRect(wnd.m_hWnd, &r);
        return r;
    }

    TempFolder folder;
    // Probes keep a reference to this vector. Members are destroyed in reverse order, so its place
    // before dialog makes it outlive the layers.
    std::vector<std::string> log;
    CWnd owner;
    HostWnd wnd;
    TestLayerDialog dialog;
};

TEST(LayerDialogAlpha, TransparencyPercentToConstantAlpha) {
    const struct {
        UINT transparency;
        // The expected values are 255 * (100 - transparency) / 100 with the fraction dropped: 30
        // gives 178.5 and so 178, 50 gives 127.5 and so 127, 99 gives 2.55 and so 2.
        BYTE alpha;
    } cases[] = {{0, 255}, {30, 178}, {50, 127}, {99, 2}, {100, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CLayerDialog::AlphaOfTransparency(c.transparency), c.alpha) << c.transparency;
    }
}

TEST_F(LayeredWindow, EachPushUsesTheStoredTransparencyWithPerPixelAlpha) {
    ASSERT_TRUE(dialog.CreateBackground(20, 10, nullptr, 2, 0xE0DDDDDD));
    dialog.SetOpacityValue(50);
    EXPECT_EQ(dialog.GetPresentCount(), 0u); // storing alone does not redraw
    dialog.Invalidate(TRUE);
    EXPECT_EQ(dialog.GetPresentCount(), 1u);
    const BLENDFUNCTION blend = dialog.GetLastBlend();
    EXPECT_EQ(blend.BlendOp, AC_SRC_OVER);
    EXPECT_EQ(blend.BlendFlags, 0);
    EXPECT_EQ(blend.SourceConstantAlpha, 127);
    // With this format the constant 127 multiplies the alpha each pixel already has, so both kinds
    // of transparency act together.
    EXPECT_EQ(blend.AlphaFormat, AC_SRC_ALPHA);
    EXPECT_NE(wnd.GetExStyle() & WS_EX_LAYERED, 0u);
}

TEST_F(LayeredWindow, AMissingImageGivesAnOpaqueGreyBackgroundOfTheGivenSize) {
    dialog.SetBackgroundImage(folder.Path(L"missing.png").c_str());
    ASSERT_TRUE(dialog.CreateBackground(40, 30, nullptr, 2, 0xE0DDDDDD));
    EXPECT_EQ(dialog.GetLayerSize().cx, 40);
    EXPECT_EQ(dialog.GetLayerSize().cy, 30);
    const RECT r = WindowRect();
    EXPECT_EQ(r.right - r.left, 40);
    EXPECT_EQ(r.bottom - r.top, 30);
    dialog.Invalidate(TRUE);
    // ASSERT rather than EXPECT stops at the first wrong pixel; otherwise one wrong colour could
    // report all 40 * 30 = 1200 of them.
    for (DWORD pixel : dialog.GetWindowPixels()) {
        ASSERT_EQ(pixel, 0xFF808080u);
    }
}

TEST_F(LayeredWindow, SizeZeroTakesTheImageSizeAndTheImageIsComposedPremultiplied) {
    dialog.SetBackgroundImage(skin_test::WritePng(folder, L"bg.png", 24, 16, 0xFF00FF00, 0x80FF0000).c_str());
    ASSERT_TRUE(dialog.CreateBackground(0, 0, nullptr, 2, 0xE0DDDDDD));
    EXPECT_EQ(dialog.GetLayerSize().cx, 24);
    EXPECT_EQ(dialog.GetLayerSize().cy, 16);
    dialog.Invalidate(TRUE);
    EXPECT_EQ(PixelAt(dialog, 2, 2), 0xFF00FF00u);
    // Premultiplied means each colour channel is scaled by alpha: red 0xFF at alpha 0x80 becomes
    // 255 * 128 / 255 = 128, so 0x80FF0000 turns into 0x80800000. The opaque green above is
    // unchanged by this.
    EXPECT_TRUE(NearPixel(PixelAt(dialog, 20, 2), 0x80800000u)) << std::hex << PixelAt(dialog, 20, 2);
}

TEST_F(LayeredWindow, ADegenerateSizeWithoutImageIsRefused) {
    // One bad side is enough for refusal, whether zero or negative. Zero can only stand for the
    // image's size when there is an image, and here none is set.
    const SIZE sizes[] = {{0, 10}, {10, 0}, {-5, 10}, {10, -1}};
    for (SIZE s : sizes) {
        EXPECT_FALSE(dialog.CreateBackground(s.cx, s.cy, nullptr, 2, 0xE0DDDDDD)) << s.cx << "x" << s.cy;
        // A refused call leaves a layer of one pixel, not an empty one, so later composition still
        // has a surface to work on.
        EXPECT_EQ(dialog.GetLayerSize().cx, 1);
        EXPECT_EQ(dialog.GetLayerSize().cy, 1);
        const RECT r = WindowRect();
        EXPECT_EQ(r.right - r.left, 1);
        dialog.Invalidate(TRUE); // composes the empty window without harm
        EXPECT_EQ(dialog.GetWindowPixels().size(), 1u);
    }
}

TEST_F(LayeredWindow, OpensCentredOnTheParentElseOnTheScreen) {
    ASSERT_TRUE(dialog.CreateBackground(40, 30, nullptr, 0, 0));
    const int cx = ::GetSystemMetrics(SM_CXSCREEN) / 2, cy = ::GetSystemMetrics(SM_CYSCREEN) / 2;
    RECT r = WindowRect();
    EXPECT_EQ(r.left, cx - 20);
    EXPECT_EQ(r.top, cy - 15);

    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 100, 50, 301, 200, nullptr, nullptr));
    Open(owner.m_hWnd);
    // The owner spans 301 by 200 from (100, 50), so its centre is 100 + 150 = 250 and 50 + 100 =
    // 150. Half of 41 by 31 is 20 and 15, which puts the dialog at (230, 135).
    ASSERT_TRUE(dialog.CreateBackground(41, 31, nullptr, 0, 0));
    r = WindowRect();
    // Parent centre (250, 150); halves truncated.
    EXPECT_EQ(r.left, 250 - 20);
    EXPECT_EQ(r.top, 150 - 15);
    EXPECT_EQ(r.right - r.left, 41);
}

TEST_F(LayeredWindow, HoverMovesBetweenAnEnabledAndADisabledLayer) {
    ASSERT_TRUE(dialog.CreateBackground(200, 100, nullptr, 0, 0));
    auto* enabled = new Probe(log, "on", {10, 10, 50, 50}, &dialog);
    auto* disabled = new Probe(log, "off", {60, 10, 100, 50}, &dialog);
    disabled->EnableLayer(FALSE);
    // Layers receive points relative to their own corner: (20, 20) less (10, 10) is logged as "on
    // move 10,10".
    dialog.OnMouseMove(0, POINT{20, 20});
    dialog.OnMouseMove(0, POINT{21, 22});
    EXPECT_TRUE(enabled->IsHover());
    EXPECT_EQ(dialog.GetHoverLayer(), enabled);
    // Entering the disabled layer still ends the hover of the enabled one, but no layer takes its
    // place.
    dialog.OnMouseMove(0, POINT{70, 20});
    EXPECT_FALSE(enabled->IsHover());
    EXPECT_EQ(dialog.GetHoverLayer(), nullptr);
    dialog.OnMouseMove(0, POINT{75, 20}); // still nothing for the disabled layer
    dialog.OnMouseMove(0, POINT{30, 30});
    EXPECT_TRUE(enabled->IsHover());
    dialog.OnMouseMove(0, POINT{150, 80}); // bare background
    EXPECT_EQ(dialog.GetHoverLayer(), nullptr);
    // Five moves over the dialog's layers and one over bare background give five entries: three
    // moves inside "on" and two departures, each reported at 0,0 whatever the pointer's position.
    // Nothing is logged for "off".
    EXPECT_THAT(log, ElementsAre("on move 10,10", "on move 11,12", "on out 0,0", "on move 20,20", "on out 0,0"));
    EXPECT_FALSE(disabled->IsHover());
}

TEST_F(LayeredWindow, AHalfTransparentControlIsComposedPremultiplied) {
    dialog.SetBackgroundImage(skin_test::WritePng(folder, L"clear.png", 30, 20, 0x00000000, 0x00000000).c_str());
    ASSERT_TRUE(dialog.CreateBackground(0, 0, nullptr, 0, 0));
    auto* control = new FillLayer({5, 5, 15, 15}, &dialog, 0x80FF0000);
    control->Invalidate(FALSE);
    EXPECT_TRUE(NearPixel(PixelAt(dialog, 10, 10), 0x80800000u)) << std::hex << PixelAt(dialog, 10, 10);
    EXPECT_EQ(PixelAt(dialog, 2, 2), 0u);
    EXPECT_EQ(PixelAt(dialog, 20, 10), 0u);
    // Moving it away restores the background under its old place.
    control->colour = 0x00000000;
    // The layer keeps its place and now paints a fully transparent colour. The pixel can only
    // return to 0 because the background is restored under it first; blending alone would leave
    // the old red.
    control->Invalidate(FALSE);
    EXPECT_EQ(PixelAt(dialog, 10, 10), 0u);
}

TEST_F(LayeredWindow, AnInvalidationRedrawsOnlyTheLayersItCovers) {
    ASSERT_TRUE(dialog.CreateBackground(200, 100, nullptr, 0, 0));
    auto* a = new Probe(log, "a", {10, 10, 50, 50}, &dialog);
    new Probe(log, "b", {100, 10, 150, 50}, &dialog);
    // On the window thread this composes before it returns, so the log can be checked without
    // pumping messages. The logged 10,10 is the layer's drawing origin, and b stays out because
    // its area does not meet a's.
    a->Invalidate(FALSE);
    EXPECT_THAT(log, ElementsAre("a draw 10,10"));
    log.clear();
    dialog.Present(a);
    EXPECT_THAT(log, ElementsAre("a draw 10,10"));
    EXPECT_EQ(dialog.GetPresentCount(), 2u);
}

TEST_F(LayeredWindow, InvalidationsFromAnotherThreadAreComposedOnTheWindowThread) {
    ASSERT_TRUE(dialog.CreateBackground(200, 100, nullptr, 0, 0));
    auto* a = new Probe(log, "a", {10, 10, 50, 50}, &dialog);
    auto* b = new Probe(log, "b", {100, 10, 150, 50}, &dialog);
    // The areas of a and b join to (10, 10)-(150, 50). This layer starts at (160, 60), outside
    // that union, so it must not appear in the log.
    new Probe(log, "c", {160, 60, 190, 90}, &dialog);
    std::thread worker([&] {
        a->Invalidate(FALSE);
        b->Invalidate(FALSE);
        dialog.Present(a);
    });
    // All three requests are in before anything is checked, and this thread has handled no message
    // yet, so an empty log proves the worker did not draw by itself.
    worker.join();
    EXPECT_THAT(log, IsEmpty());
    EXPECT_EQ(dialog.GetPresentCount(), 0u);
    // Pumping delivers the compose request to HostWnd::WindowProc, which calls OnComposeRequest;
    // the requests collapse into one push.
    afx_test::PumpPending();
    // One composition of the union of both areas.
    EXPECT_THAT(log, UnorderedElementsAre("a draw 10,10", "b draw 100,10"));
    EXPECT_EQ(dialog.GetPresentCount(), 1u);
}

TEST_F(LayeredWindow, ABatchComposesWhatItsScopeChangedAsOneFrameAtItsEnd) {
    ASSERT_TRUE(dialog.CreateBackground(200, 100, nullptr, 0, 0));
    auto* a = new Probe(log, "a", {10, 10, 50, 50}, &dialog);
    auto* b = new Probe(log, "b", {100, 10, 150, 50}, &dialog);
    new Probe(log, "c", {160, 60, 190, 90}, &dialog);
    {
        CComposeBatch outer(a); // held through a layer: it climbs to the root
        a->Invalidate(FALSE);
        {
            CComposeBatch inner(&dialog);
            dialog.Present(b);
        }
        // The inner batch has already ended here, yet nothing is drawn: only the end of the
        // outermost batch composes.
        EXPECT_THAT(log, IsEmpty());
        EXPECT_EQ(dialog.GetPresentCount(), 0u);
        outer.End();
        EXPECT_THAT(log, UnorderedElementsAre("a draw 10,10", "b draw 100,10"));
        EXPECT_EQ(dialog.GetPresentCount(), 1u);
    }
    // Ended once: the scope's end adds no frame, and composition is immediate again.
    EXPECT_EQ(dialog.GetPresentCount(), 1u);
    log.clear();
    b->Invalidate(FALSE);
    EXPECT_THAT(log, ElementsAre("b draw 100,10"));
    EXPECT_EQ(dialog.GetPresentCount(), 2u);
}

} // namespace

// Each change alone against a frame pushed as it stands: only a composed part goes as part of
// the window; every other change sends the whole window.
TEST(DecidePush, EachChangeOfTheFrameAgainstTheLastPush) {
    const PushedFrame pushed{POINT{40, 30}, SIZE{200, 100}, 255, TRUE};
    // The neutral case: the last and the current frame are equal and every flag is off. Each row
    // changes a copy of it, so a result can be traced to that row's change alone.
    const FrameChanges same{pushed, pushed, FALSE, FALSE, FALSE, FALSE};
    struct Row {
        const char* change;
        // A plain function pointer, which the lambdas below convert to only as long as they
        // capture nothing.
        void (*apply)(FrameChanges&);
        PushArea expected;
    };
    // Any reason for a whole push outranks an empty dirty area. Visibility counts in one
    // direction: going from hidden to visible needs the whole window, going from visible to hidden
    // does not.
    const Row rows[] = {
        {"a part composed", [](FrameChanges&) {}, PushArea::Dirty},
        {"nothing composed", [](FrameChanges& c) { c.dirtyEmpty = TRUE; }, PushArea::Nothing},
        {"transparency", [](FrameChanges& c) { c.now.alpha = 127; }, PushArea::Whole},
        {"width", [](FrameChanges& c) { c.now.size.cx += 1; }, PushArea::Whole},
        {"height", [](FrameChanges& c) { c.now.size.cy -= 1; }, PushArea::Whole},
        {"position x", [](FrameChanges& c) { c.now.position.x += 1; }, PushArea::Whole},
        {"position y", [](FrameChanges& c) { c.now.position.y -= 1; }, PushArea::Whole},
        {"the last push failed", [](FrameChanges& c) { c.lastPushFailed = TRUE; }, PushArea::Whole},
        {"an overlay", [](FrameChanges& c) { c.overlay = TRUE; }, PushArea::Whole},
        {"all composed", [](FrameChanges& c) { c.wholeComposed = TRUE; }, PushArea::Whole},
        {"first show after hiding", [](FrameChanges& c) { c.last.visible = FALSE; }, PushArea::Whole},
        {"hidden since", [](FrameChanges& c) { c.now.visible = FALSE; }, PushArea::Dirty},
        // A change that needs the whole window needs it without any part composed too.
        {"transparency, nothing composed", [](FrameChanges& c) { c.now.alpha = 0, c.dirtyEmpty = TRUE; }, PushArea::Whole},
        {"an overlay, nothing composed", [](FrameChanges& c) { c.overlay = TRUE, c.dirtyEmpty = TRUE; }, PushArea::Whole},
        {"shown, nothing composed", [](FrameChanges& c) { c.last.visible = FALSE, c.dirtyEmpty = TRUE; }, PushArea::Whole},
    };
    for (const Row& row : rows) {
        FrameChanges changes = same;
        row.apply(changes);
        EXPECT_EQ(DecidePush(changes), row.expected) << row.change;
    }
}
