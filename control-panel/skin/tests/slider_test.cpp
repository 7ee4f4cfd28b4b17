#include "control_fixture.h"

#include "skin/IntelliTip.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinSlider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using skin_test::ControlHost;
using skin_test::PixelAt;
using skin_test::SliderCall;

namespace {

constexpr Gdiplus::ARGB kBar = 0xFF0000FF;
constexpr Gdiplus::ARGB kThumb = 0xFFFF0000;
constexpr Gdiplus::ARGB kFill = 0xFF00FF00;

struct SliderSpec {
    int orientation = 1;
    RECT rect{10, 40, 210, 60};
    int minimum = 0;
    int maximum = 100;
    int smallChange = 0;
    UINT scale = 1;
    float pos = -10000.0f;
    bool colour = false;
    int type = 0;
};

class Slider : public ControlHost {
protected:
    // Horizontal: bar 200 x 10, thumb 10 x 20; vertical: bar 10 x 200, thumb 20 x 10.
    CxSkinSlider* Make(const SliderSpec& spec) {
        const bool horizontal = spec.orientation == 1;
        auto* s = new CxSkinSlider;
        s->SetName(L"s");
        s->SetLeft(spec.rect.left);
        s->SetTop(spec.rect.top);
        s->SetWidth(spec.rect.right - spec.rect.left);
        s->SetHeight(spec.rect.bottom - spec.rect.top);
        IxSkinSlider* p = s;
        p->SetOrientation(spec.orientation);
        p->SetSliderType(spec.type);
        p->SetBarNormalImage(horizontal ? barH : barV);
        p->SetThumbNormalImage(horizontal ? thumbH : thumbV);
        if (spec.colour) {
            p->SetBarColorImage(fill);
        }
        p->SetMinimum(spec.minimum);
        p->SetMaximum(spec.maximum);
        p->SetSmallChange(spec.smallChange);
        s->SetValueScale(spec.scale);
        if (spec.pos != -10000.0f) {
            s->SetPosDirect(spec.pos);
        }
        s->SetParent(DialogObject());
        s->SetID(10001);
        EXPECT_TRUE(s->Create());
        return s;
    }
    void SetUp() override {
        ControlHost::SetUp();
        barH = skin_test::WritePng(temp, L"barh.png", 200, 10, kBar, kBar);
        thumbH = skin_test::WritePng(temp, L"thumbh.png", 10, 20, kThumb, kThumb);
        barV = skin_test::WritePng(temp, L"barv.png", 10, 200, kBar, kBar);
        thumbV = skin_test::WritePng(temp, L"thumbv.png", 20, 10, kThumb, kThumb);
        fill = skin_test::WritePng(temp, L"fill.png", 200, 10, kFill, kFill);
    }
    std::vector<SliderCall>& Calls() { return handler->sliderCalls; }

    std::wstring barH, thumbH, barV, thumbV, fill;
};

MATCHER_P3(IsCall, name, value, flag, "") {
    return arg.name == name && std::fabs(arg.value - value) < 1e-4 && arg.flag == flag;
}

TEST_F(Slider, ADragThroughTheWindowReportsEachMoveThenTheReleaseAndTheFrameShowsTheThumb) {
    CxSkinSlider* s = Make({});
    EXPECT_EQ(s->GetPos(), 0.0f); // never given a position: the minimum
    // Thumb centre at (5, 10) in the slider, which sits at (10, 40).
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 15, 50);
    EXPECT_TRUE(s->IsDragging());
    EXPECT_EQ(dlg.GetCaptureLayer(), s);
    EXPECT_EQ(dlg.GetFocusLayer(), s);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 110, 50); // track 5..195: x 100 is the value 50
    EXPECT_EQ(s->GetThumbRect().left, 95);
    EXPECT_EQ(PixelAt(dlg, 110, 50), kThumb);
    EXPECT_EQ(PixelAt(dlg, 15, 50), kBar);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 400, 50); // past the end: the maximum
    Send(WM_LBUTTONUP, 0, 400, 50);
    EXPECT_THAT(Calls(), testing::ElementsAre(IsCall(L"s", 50.0f, 0), IsCall(L"s", 100.0f, 0), IsCall(L"s", 100.0f, 1)));
    EXPECT_FALSE(s->IsDragging());
    EXPECT_EQ(dlg.GetCaptureLayer(), nullptr);
    EXPECT_EQ(PixelAt(dlg, 205, 50), kThumb);
}

TEST_F(Slider, FractionalStepsScaleTheRangeAndReportInMarkupUnits) {
    CxSkinSlider* s = Make({.minimum = -10, .maximum = 10, .smallChange = 1, .scale = 10, .pos = 2.5f});
    EXPECT_EQ(s->GetMinimum(), -100);
    EXPECT_EQ(s->GetMaximum(), 100);
    EXPECT_EQ(s->GetPos(), 25.0f);
    EXPECT_EQ(s->GetValueText(), L"2.5");
    s->OnKeyDown(VK_UP, 1, 0);
    EXPECT_THAT(Calls(), testing::ElementsAre(IsCall(L"s", 2.6f, 1)));
    EXPECT_TRUE(s->SetValue(-3.0f, FALSE));
    EXPECT_EQ(s->GetPos(), -30.0f);
    EXPECT_EQ(s->GetValueText(), L"-3.0");

    const struct {
        UINT scale;
        UINT stored;
        const wchar_t* format;
    } scales[] = {{5, 1, L""}, {10, 10, L"%.1f"}, {15, 15, L"%.1f"}, {50, 50, L"%.2f"}, {100, 100, L"%.2f"}};
    for (const auto& c : scales) {
        CxSkinSlider t;
        t.SetValueScale(c.scale);
        EXPECT_EQ(t.GetValueScale(), c.stored) << c.scale;
        EXPECT_EQ(t.GetValueFormat(), c.format) << c.scale;
    }
}

TEST_F(Slider, SetRangeRefusesAnEmptyRangeAndSetValueRefusesDuringADragOrWithoutChange) {
    CxSkinSlider* s = Make({.pos = 40});
    try {
        s->SetRange(5, 5);
        ADD_FAILURE();
    } catch (CxSkinControlsException* e) {
        EXPECT_EQ(e->GetMessage(), L"CxSkinSlider::SetRange: max <= min error, exchange them !");
        e->Delete();
    }
    EXPECT_EQ(s->GetMinimum(), 0);
    EXPECT_EQ(s->GetMaximum(), 100);
    EXPECT_FALSE(s->SetValue(40, TRUE));
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 10 + 76 + 5, 50);
    ASSERT_TRUE(s->IsDragging());
    EXPECT_FALSE(s->SetValue(70, TRUE));
    EXPECT_EQ(s->GetPos(), 40.0f);
    Send(WM_LBUTTONUP, 0, 10 + 76 + 5, 50);
    EXPECT_TRUE(s->SetValue(70, TRUE));
}

TEST_F(Slider, AnEmptyRangeNeverDividesAndIgnoresTheMouse) {
    CxSkinSlider* s = Make({.minimum = 20, .maximum = 20, .smallChange = 0, .colour = true});
    EXPECT_EQ(s->GetPos(), 20.0f);
    EXPECT_EQ(s->GetThumbRect().left, 0); // fixed at the track's start
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 110, 50);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 150, 50);
    Send(WM_LBUTTONUP, 0, 150, 50);
    s->Redraw(TRUE);
    EXPECT_FALSE(s->IsDragging());
    EXPECT_EQ(s->GetPos(), 20.0f);
    EXPECT_THAT(Calls(), testing::IsEmpty());
}

TEST_F(Slider, AVerticalSliderHasItsMaximumAtTheTopAndStepsUpWithTheUpArrow) {
    CxSkinSlider* s = Make({.orientation = 0, .rect = {10, 5, 30, 155}, .smallChange = 5, .pos = 100});
    EXPECT_EQ(s->GetThumbRect().top, 0); // track 5..145
    EXPECT_TRUE(s->SetValue(0, TRUE));
    EXPECT_EQ(s->GetThumbRect().top, 140);
    EXPECT_EQ(PixelAt(dlg, 20, 5 + 145), kThumb);
    s->OnKeyDown(VK_UP, 1, 0);
    s->OnKeyDown(VK_RIGHT, 1, 0);
    EXPECT_EQ(s->GetPos(), 10.0f);
    // Dragging up raises the value: y 75 in the slider is the value 50.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 5 + s->GetThumbRect().top + 5);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 20, 5 + 75);
    Send(WM_LBUTTONUP, 0, 20, 5 + 75);
    EXPECT_EQ(s->GetPos(), 50.0f);
    EXPECT_THAT(Calls(), testing::ElementsAre(IsCall(L"s", 5.0f, 1), IsCall(L"s", 10.0f, 1), IsCall(L"s", 50.0f, 0),
                                              IsCall(L"s", 50.0f, 1)));
}

TEST_F(Slider, TicksCatchTheDragAndSetTheKeyStep) {
    CxSkinSlider* s = Make({.smallChange = 10});
    s->SetTicks({0, 50});
    s->SetTicks({100}); // appended
    EXPECT_THAT(s->GetTicks(), testing::ElementsAre(0, 50, 100));
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 15, 50);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 10 + 5 + 57, 50); // the value 30: no tick
    EXPECT_EQ(s->GetPos(), 0.0f);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 10 + 5 + 95, 50); // the value 50
    EXPECT_EQ(s->GetPos(), 50.0f);
    Send(WM_LBUTTONUP, 0, 110, 50);
    EXPECT_THAT(Calls(), testing::ElementsAre(IsCall(L"s", 50.0f, 0), IsCall(L"s", 50.0f, 1)));
    // Nearest tick to 40 is 50, the next one 100: the step is 50.
    s->SetValue(40, FALSE);
    s->OnKeyDown(VK_UP, 1, 0);
    EXPECT_EQ(s->GetPos(), 90.0f);
}

TEST_F(Slider, WithoutASmallChangeKeysStepAHundredthOfTheRangeAtLeastOne) {
    const struct {
        int maximum;
        float step;
    } cases[] = {{1000, 10}, {50, 1}};
    for (const auto& c : cases) {
        CxSkinSlider* s = Make({.maximum = c.maximum});
        s->OnKeyDown(VK_RIGHT, 1, 0);
        EXPECT_EQ(s->GetPos(), c.step) << c.maximum;
        s->OnKeyDown(VK_LEFT, 1, 0);
        s->OnKeyDown(VK_DOWN, 1, 0); // at the minimum: nothing applied
        EXPECT_EQ(s->GetPos(), 0.0f);
        delete s;
    }
    EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(Slider, TheWheelDoesNotStepAndAProgressBarIgnoresInputAndDrawsNoThumb) {
    CxSkinSlider* s = Make({.smallChange = 10, .pos = 50});
    ::SendMessageW(dlg.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(200, 150));
    EXPECT_EQ(s->GetPos(), 50.0f);
    delete s;
    CxSkinSlider* bar = Make({.pos = 50, .colour = true, .type = 1});
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 110, 50);
    Send(WM_LBUTTONUP, 0, 110, 50);
    bar->OnKeyDown(VK_RIGHT, 1, 0);
    EXPECT_EQ(bar->GetPos(), 50.0f);
    EXPECT_THAT(Calls(), testing::IsEmpty());
    bar->Redraw(TRUE);
    EXPECT_EQ(PixelAt(dlg, 110, 50), kBar);  // no thumb over the middle
    EXPECT_EQ(PixelAt(dlg, 30, 50), kFill);  // the fill up to the value
    EXPECT_EQ(PixelAt(dlg, 190, 50), kBar);
}

TEST_F(Slider, DisabledWithoutItsOwnImagesBarAndThumbTurnGreyAndTheFillIsDropped) {
    CxSkinSlider* s = Make({.pos = 50, .colour = true});
    s->Redraw(TRUE);
    EXPECT_EQ(PixelAt(dlg, 30, 50), kFill);
    const DWORD background = PixelAt(dlg, 300, 120);
    s->Enable(FALSE);
    for (int x : {30, 110, 190}) { // fill area, thumb, bare bar
        const DWORD p = PixelAt(dlg, x, 50);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        EXPECT_NEAR(r, g, 2) << x;
        EXPECT_NEAR(g, b, 2) << x;
        EXPECT_NE(p, background) << x;
    }
    EXPECT_EQ(PixelAt(dlg, 30, 50), PixelAt(dlg, 190, 50)); // no fill
}

TEST_F(Slider, TheValueTipIsCentredAboveAHorizontalThumbAndLeftOfAVerticalOne) {
    CxSkinSlider* h = Make({.pos = 50});
    h->ShowValueTip(TRUE);
    Send(WM_MOUSEMOVE, 0, 110, 50); // hovering the thumb
    CIntelliTip* tip = h->GetValueTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->GetText(), L"50");
    EXPECT_TRUE(::IsWindowVisible(tip->m_hWnd));
    RECT r;
    ::GetWindowRect(tip->m_hWnd, &r);
    POINT thumb = {100, 0}; // thumb centre x in the slider, its top
    h->ClientToScreen(&thumb);
    EXPECT_NEAR((r.left + r.right) / 2, thumb.x, 1);
    EXPECT_EQ(r.bottom, thumb.y - 2);
    delete h;

    CxSkinSlider* v = Make({.orientation = 0, .rect = {250, 10, 270, 150}, .pos = 0});
    v->ShowValueTip(TRUE);
    v->OnKeyDown(VK_UP, 1, 0); // shows, then the step closes it again
    EXPECT_EQ(v->GetValueTip(), nullptr);
    const RECT t = v->GetThumbRect();
    Send(WM_MOUSEMOVE, 0, 260, 10 + (t.top + t.bottom) / 2);
    ASSERT_NE(v->GetValueTip(), nullptr);
    ::GetWindowRect(v->GetValueTip()->m_hWnd, &r);
    POINT anchor = {t.left - 2, (t.top + t.bottom) / 2};
    v->ClientToScreen(&anchor);
    EXPECT_EQ(r.right, anchor.x);
    EXPECT_NEAR((r.top + r.bottom) / 2, anchor.y, 1);
    // Leaving the thumb closes it.
    Send(WM_MOUSEMOVE, 0, 260, 10 + t.top + 60);
    EXPECT_EQ(v->GetValueTip(), nullptr);
}

TEST(IntelliTip, ItsRightEdgeSitsAtTheAnchorAndItHidesOneSecondAfterTheLastShow) {
    CIntelliTip tip;
    ASSERT_TRUE(tip.Create(nullptr));
    tip.SetText(L"10.0");
    tip.SetAnchor(POINT{500, 300});
    tip.Show();
    RECT r;
    ::GetWindowRect(tip.m_hWnd, &r);
    EXPECT_EQ(r.right, 500);
    EXPECT_EQ(r.top, 300);
    EXPECT_GT(tip.GetSize().cx, 8);
    EXPECT_EQ(r.right - r.left, tip.GetSize().cx);
    // Shown again every 400 ms it stays; a second after the last it is gone.
    for (int i = 0; i < 4; ++i) {
        skin_test::PumpFor(400);
        EXPECT_TRUE(::IsWindowVisible(tip.m_hWnd)) << i;
        tip.Show();
    }
    EXPECT_TRUE(skin_test::PumpUntil(2500, [&] { return !::IsWindowVisible(tip.m_hWnd); }));
    EXPECT_EQ(tip.GetText(), L"10.0"); // a hidden tip keeps its text
}

TEST_F(Slider, ABarClickStepsAtOnceThenRepeatsWhileTheButtonIsHeldUntilThePointer) {
    CxSkinSlider* s = Make({.smallChange = 10});
    int delay = 1;
    ::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    const DWORD firstDelay = static_cast<DWORD>((delay + 1) * 250);
    // The value 45 lies at x 90 in the slider; the window sits at (100, 100).
    ::SetCursorPos(100 + 10 + 90, 100 + 50);
    skin_test::SendMouseButton(true);
    ASSERT_TRUE(skin_test::PumpUntil(1000, [&] { return !Calls().empty(); }));
    EXPECT_EQ(s->GetPos(), 10.0f);
    skin_test::PumpFor(firstDelay / 2);
    EXPECT_EQ(s->GetPos(), 10.0f); // the first repeat waits for the keyboard delay
    EXPECT_TRUE(skin_test::PumpUntil(firstDelay + 2000, [&] { return s->GetRepeatState() == 0; }));
    EXPECT_EQ(s->GetPos(), 50.0f); // stopped once the thumb covers the pointer
    for (const SliderCall& c : Calls()) {
        EXPECT_EQ(c.flag, 1);
    }
    EXPECT_EQ(Calls().size(), 5u);
    skin_test::SendMouseButton(false);
    skin_test::PumpFor(100);

    // Released on the way: the steps stop.
    s->SetValue(0, TRUE);
    ::SetCursorPos(100 + 10 + 195, 100 + 50);
    skin_test::SendMouseButton(true);
    // Released once the repeats have begun (waited for, not timed: the machine may be busy).
    ASSERT_TRUE(skin_test::PumpUntil(firstDelay + 3000, [&] { return s->GetPos() > 10.0f; }));
    skin_test::SendMouseButton(false);
    skin_test::PumpFor(50);
    const float released = s->GetPos();
    EXPECT_LT(released, 100.0f);
    skin_test::PumpFor(400);
    EXPECT_EQ(s->GetPos(), released);
}

// Ticks posted for pLayer since the queue was last drained.
int QueuedTicks(HWND hWnd, UINT message) {
    MSG msg;
    int n = 0;
    while (::PeekMessageW(&msg, hWnd, message, message, PM_REMOVE)) {
        ++n;
    }
    return n;
}

TEST_F(Slider, ADestroyedSliderGetsNoLateRepeatTick) {
    CxSkinSlider* s = Make({.smallChange = 1});
    ::SetCursorPos(100 + 10 + 190, 100 + 50); // on the bar, far from the thumb
    skin_test::SendMouseButton(true);
    // Destroyed right after a repeat step, with its timer running.
    ASSERT_TRUE(skin_test::PumpUntil(3000, [&] { return Calls().size() >= 3; }));
    ASSERT_EQ(s->GetRepeatState(), 2);
    delete s;
    QueuedTicks(dlg.m_hWnd, WM_SLIDER_REPEAT);
    ::Sleep(600);
    EXPECT_EQ(QueuedTicks(dlg.m_hWnd, WM_SLIDER_REPEAT), 0);
    skin_test::SendMouseButton(false);
    skin_test::PumpFor(50);
}

TEST_F(Slider, DisablingEndsTheDragAndTheBarRepeatAndTheReEnabledSliderTakesSetValue) {
    CxSkinSlider* s = Make({.smallChange = 10});
    // Disabled in the middle of a drag: the release that follows cannot reach it.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 15, 50);
    ASSERT_TRUE(s->IsDragging());
    Send(WM_MOUSEMOVE, MK_LBUTTON, 60, 50);
    s->Enable(FALSE);
    EXPECT_FALSE(s->IsDragging());
    Send(WM_LBUTTONUP, 0, 60, 50);
    s->Enable(TRUE);
    EXPECT_TRUE(s->SetValue(80, FALSE));
    EXPECT_EQ(s->GetPos(), 80.0f);

    // Disabled while the bar repeats: no further step.
    s->SetValue(0, TRUE);
    ::SetCursorPos(100 + 10 + 195, 100 + 50);
    skin_test::SendMouseButton(true);
    ASSERT_TRUE(skin_test::PumpUntil(1000, [&] { return s->GetRepeatState() != 0; }));
    s->EnableWindow(FALSE, FALSE);
    EXPECT_EQ(s->GetRepeatState(), 0);
    const float stopped = s->GetPos();
    skin_test::PumpFor(900);
    EXPECT_EQ(s->GetPos(), stopped);
    skin_test::SendMouseButton(false);
    skin_test::PumpFor(50);
    s->EnableWindow(TRUE, FALSE);
    EXPECT_TRUE(s->SetValue(30, FALSE));
}

TEST_F(Slider, TheWidestRangesAndScalesNeitherOverflowNorFlipTheThumb) {
    // Maximum minus minimum beyond the integer range: a drag to the middle is the middle.
    CxSkinSlider* wide = Make({.minimum = INT_MIN + 1, .maximum = INT_MAX - 1});
    EXPECT_NEAR(wide->GetPos(), 0.0f, 1.0e5f); // unset: near the middle of this range
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 110, 50); // its thumb, in the middle
    ASSERT_TRUE(wide->IsDragging());
    Send(WM_MOUSEMOVE, MK_LBUTTON, 0, 50);
    EXPECT_EQ(wide->GetPos(), static_cast<float>(INT_MIN + 1));
    Send(WM_MOUSEMOVE, MK_LBUTTON, 110, 50);
    EXPECT_NEAR(wide->GetPos(), 0.0f, 3.0e7f);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 400, 50);
    EXPECT_EQ(wide->GetPos(), static_cast<float>(INT_MAX - 1));
    Send(WM_LBUTTONUP, 0, 400, 50);
    delete wide;

    // A scale that would carry the limits past the integer range stops them at its ends.
    CxSkinSlider* scaled = Make({.minimum = -300000000, .maximum = 300000000, .scale = 100});
    EXPECT_EQ(scaled->GetMinimum(), INT_MIN);
    EXPECT_EQ(scaled->GetMaximum(), INT_MAX);
    EXPECT_GT(scaled->GetThumbRect().left, 80); // the position 0 sits in the middle
    EXPECT_LT(scaled->GetThumbRect().left, 110);
}

TEST_F(Slider, ADragRoundsThePointerToTheNearestUnit) {
    // Range 0..10 over the track 5..195 of the slider at x 10: 19 pixels a unit, unit k at
    // x 15 + 19k; the pointer goes to the unit whose half-way marks enclose it.
    CxSkinSlider* s = Make({.maximum = 10});
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 15, 50);
    ASSERT_TRUE(s->IsDragging());
    const struct {
        int x;
        float value;
    } cases[] = {{43, 1.0f}, {44, 2.0f}, {34, 1.0f}, {100, 4.0f}, {101, 5.0f}, {24, 0.0f}, {25, 1.0f}};
    for (const auto& c : cases) {
        Send(WM_MOUSEMOVE, MK_LBUTTON, c.x, 50);
        EXPECT_EQ(s->GetPos(), c.value) << c.x;
    }
    Send(WM_LBUTTONUP, 0, 100, 50);
}

} // namespace
