/*
 * Places static and shape controls in the test dialog and checks them by the rectangles they
 * settle on, the pixels the dialog composes and the lines they add to the shared log. Layout,
 * frame and fill checks read the dialog's own pixels, so they depend only on what was placed
 * before the read. The colour-pick test reads the real screen instead: it puts up windows of known
 * colours, waits until they show, then moves the real cursor over them while a press is held.
 * Controls made on the stack are never placed and test only setters and stored values.
 */
#include "controls_fixture.h"

#include "skin/SkinControlsException.h"
#include "skin/SkinShape.h"
#include "skin/SkinStatic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace controls_test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Tolerates near-black, so a faint trace of smoothing at an edge does not count as drawing.
bool IsBlack(DWORD p) { return skin_test::NearPixel(p, 0xFF000000u, 8); }

class StaticTest : public DialogTest {
protected:
    CxSkinStatic* Static(const std::wstring& name, RECT r) { return Place(new CxSkinStatic(), name, r); }
    // Pixels in the rectangle that are not the black background.
    int Ink(RECT r) {
        // Invalidates everything first, so the count comes from a full composition and not from
        // what an earlier read left behind.
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        const std::vector<DWORD> pixels = dlg.GetWindowPixels();
        const LONG width = dlg.GetLayerSize().cx;
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                // Pixels are stored row by row: in a dialog 240 wide, (45, 45) is index 45 * 240 +
                // 45 = 10845. The index is unchecked, so the rectangle must lie inside the dialog.
                n += IsBlack(pixels[static_cast<size_t>(y * width + x)]) ? 0 : 1;
            }
        }
        return n;
    }
};

TEST_F(StaticTest, SizedFromTheImageOrFromTheTextWithinItsCaps) {
    auto* image = new CxSkinStatic();
    image->SetContentImage(Png(L"i.png", kRed, 32, 32));
    Place(image, L"I", RECT{10, 10, 60, 10});
    RECT r;
    image->GetRect(&r);
    // The rectangle given had no height, so the 32-pixel picture supplies it: 10 + 32 = 42. The
    // width of 50 was given and stays, although the picture is only 32 wide.
    EXPECT_EQ(CRect(r), CRect(10, 10, 60, 42));
    EXPECT_FALSE(image->IsFitToText());
    EXPECT_EQ(Pixel(40, 30), static_cast<DWORD>(kRed));

    auto* text = new CxSkinStatic();
    text->SetText(L"Volume");
    // Width and height are both zero here, so both come from the measured text.
    Place(text, L"T", RECT{10, 60, 10, 60});
    const SIZE measured = text->MeasureText();
    ASSERT_GT(measured.cx, 0);
    text->GetRect(&r);
    EXPECT_EQ(r.right - r.left, measured.cx);
    EXPECT_EQ(r.bottom - r.top, measured.cy);
    EXPECT_TRUE(text->IsFitToText());

    auto* wide = new CxSkinStatic();
    wide->SetText(std::wstring(300, L'W'));
    Place(wide, L"W", RECT{0, 100, 0, 100});
    wide->GetRect(&r);
    // 300 wide letters would run far past 600 pixels; the width stops there, and the stored
    // measurement is the capped one too.
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_EQ(wide->GetMeasuredTextSize().cx, 600);
}

TEST_F(StaticTest, FrameLinesFollowTheSidesSwitchedOn) {
    CxSkinStatic* s = Static(L"F", RECT{20, 20, 60, 40});
    s->SetBorderLineColor(kWhite);
    // The four values are left, top, right, bottom.
    s->SetBorderLine(L"1,0,1,0");
    EXPECT_FALSE(IsBlack(Pixel(20, 30))); // left, column 0
    EXPECT_FALSE(IsBlack(Pixel(60, 30))); // right, on x = width
    EXPECT_TRUE(IsBlack(Pixel(40, 19)));  // no top line above
    EXPECT_TRUE(IsBlack(Pixel(40, 40)));  // no bottom line below
    EXPECT_TRUE(IsBlack(Pixel(40, 30)));
    // A list without exactly four values is refused here and the earlier setting stays in force.
    s->SetBorderLine(L"1,1,1");
    EXPECT_EQ(s->GetBorderLine(), L"1,0,1,0");
    s->SetBorderLine(L"1,1,1,1");
    // The area reaches 5 pixels beyond the control on each side because frame lines can fall just
    // outside its rectangle, as the right one at x = 60 does.
    const int ones = Ink(RECT{15, 15, 65, 45});
    // The values are switches, not thicknesses: 5 draws exactly as many pixels as 1.
    s->SetBorderLine(L"5,5,5,5");
    EXPECT_EQ(Ink(RECT{15, 15, 65, 45}), ones);
    EXPECT_FALSE(IsBlack(Pixel(40, 19)));
}

TEST_F(StaticTest, WrappingTextUsesMoreLinesThanNoWrap) {
    CxSkinStatic* s = new CxSkinStatic();
    s->SetText(L"WWW WWW WWW WWW");
    s->SetForeground(kWhite);
    s->SetTextVerticalAlignment(0);
    s->SetTextWrapping(0);
    Place(s, L"Wrap", RECT{20, 20, 80, 120});
    // Starts 30 rows below the control's top, beneath the first line of text, so ink here means
    // that the text wrapped.
    const RECT lower = {20, 50, 80, 120};
    EXPECT_GT(Ink(lower), 20);
    s->SetTextWrapping(SKIN_TEXT_NOWRAP);
    EXPECT_EQ(Ink(lower), 0);
    EXPECT_GT(Ink(RECT{20, 20, 80, 50}), 20);
}

TEST_F(StaticTest, MissingContentImageThrowsAndLeavesNone) {
    CxSkinStatic s;
    s.SetContentImage(Png(L"i.png", kRed));
    const std::wstring missing = folder.Path(L"none.png");
    try {
        s.SetContentImage(missing);
        ADD_FAILURE();
    } catch (CxSkinControlsException* e) {
        // The message carries the full path, and the picture loaded before is gone afterwards: a
        // failed load does not fall back to it.
        EXPECT_EQ(e->GetMessage(), L"SetSkin: failed to load content image (" + missing + L")!");
        e->Delete();
    }
    EXPECT_EQ(s.GetContentImage(), nullptr);
}

// A plain window of one colour, shown on top at a known place.
class ColourWindow {
public:
    ColourWindow(RECT r, COLORREF colour) : m_brush(::CreateSolidBrush(colour)) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hbrBackground = m_brush;
        static int serial = 0;
        // A class name can be registered only once per module, and the background brush belongs to
        // the class, so each window gets a numbered class of its own. That lets the red and green
        // windows exist together.
        m_class = L"ColourWindow" + std::to_wstring(++serial);
        wc.lpszClassName = m_class.c_str();
        ::RegisterClassW(&wc);
        // A popup without caption or border is all client area, so the class brush fills the whole
        // rectangle. Topmost keeps ordinary windows from covering the pixels to be read.
        m_hWnd = ::CreateWindowExW(WS_EX_TOPMOST, m_class.c_str(), L"", WS_POPUP | WS_VISIBLE, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
        ::UpdateWindow(m_hWnd);
    }
    // The window goes first: a class cannot be unregistered while a window of it still exists.
    ~ColourWindow() {
        ::DestroyWindow(m_hWnd);
        ::UnregisterClassW(m_class.c_str(), ::GetModuleHandleW(nullptr));
        ::DeleteObject(m_brush);
    }

private:
    HBRUSH m_brush;
    std::wstring m_class;
    HWND m_hWnd = nullptr;
};

// Waits (bounded) until the screen shows the colour at pt.
bool ScreenShows(POINT pt, COLORREF colour) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        // Messages are dispatched while waiting, since the windows belong to this thread and could
        // not repaint otherwise.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&msg);
        }
        if (ReadScreenPixel(pt) == colour) {
            return true;
        }
        ::Sleep(20);
    }
    // Three seconds passed without the colour, so the caller's assertion fails rather than the
    // test hanging.
    return false;
}

TEST_F(StaticTest, ColourPickReportsTheScreenPixelUnderTheCursorWhileHeld) {
    ColourWindow red(RECT{300, 300, 360, 360}, RGB(255, 0, 0));
    ColourWindow green(RECT{400, 300, 460, 360}, RGB(0, 200, 0));
    ASSERT_TRUE(ScreenShows(POINT{330, 330}, RGB(255, 0, 0)));
    ASSERT_TRUE(ScreenShows(POINT{430, 330}, RGB(0, 200, 0)));
    // Inside a panel: a static placed directly in the dialog would drag it.
    TestPanel* panel = Place(new TestPanel(), L"P", RECT{10, 10, 200, 100});
    // Child rectangles are relative to the panel at (10, 10), so this one covers (20, 20) to (60,
    // 40) in the dialog and the press at (40, 30) hits its centre.
    CxSkinStatic* picker = Place(new CxSkinStatic(), L"Pick", RECT{10, 10, 50, 30}, static_cast<CxSkinObject*>(panel));
    CxSkinStatic* plain = Place(new CxSkinStatic(), L"Plain", RECT{90, 10, 130, 30}, static_cast<CxSkinObject*>(panel));
    picker->m_bPickColor = TRUE;

    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    EXPECT_TRUE(picker->IsPicking());
    // Loading the same cursor resource again gives the same shared handle, so the handles can be
    // compared directly.
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_SKIN_PICK_COLOR)));
    ::SetCursorPos(330, 330);
    // The message position is far from both the picker and the colour windows. The move still
    // reaches the picker because the press is held, and the colour comes from the real cursor's
    // position.
    Send(WM_MOUSEMOVE, 500, 500, MK_LBUTTON);
    ::SetCursorPos(430, 330);
    Send(WM_MOUSEMOVE, 500, 500, MK_LBUTTON);
    ::SetCursorPos(331, 331);
    Send(WM_MOUSEMOVE, 500, 500, MK_LBUTTON);
    Send(WM_LBUTTONUP, 500, 500);
    // Colours are logged as the hex value of a COLORREF, blue first: RGB(255, 0, 0) gives 0000FF
    // and RGB(0, 200, 0) gives 00C800. Going back to red reports it again.
    EXPECT_THAT(log, ElementsAre("pick Pick 0000FF", "pick Pick 00C800", "pick Pick 0000FF", "staticclick Pick 0"));
    EXPECT_FALSE(picker->IsPicking());
    log.clear();

    // Without the switch a static picks nothing.
    plain->OnLButtonDown(MK_LBUTTON, POINT{5, 5});
    // The handlers are called directly, with points relative to the control, so no hit test or
    // capture takes part.
    plain->OnMouseMove(MK_LBUTTON, POINT{5, 5});
    plain->OnLButtonUp(0, POINT{5, 5});
    EXPECT_THAT(log, IsEmpty());

    // A screen that cannot be read gives no colour: the moves report nothing.
    SetScreenPixelReader([](POINT) -> COLORREF { return CLR_INVALID; });
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    EXPECT_TRUE(picker->IsPicking());
    Send(WM_MOUSEMOVE, 500, 500, MK_LBUTTON);
    Send(WM_LBUTTONUP, 500, 500);
    // The replacement reader is not tied to the fixture, so it is undone here and does not reach
    // later tests.
    SetScreenPixelReader(nullptr);
    EXPECT_THAT(log, ElementsAre("staticclick Pick 0"));
}

TEST_F(StaticTest, ADirectChildOfTheDialogDragsItInsideAPanelItIsHit) {
    CxSkinStatic* s = Static(L"S", RECT{20, 20, 60, 40});
    // With TRUE the static lets the point through because its parent is the dialog, which can then
    // be dragged by it. With FALSE the same point counts as a hit until the control is frozen.
    EXPECT_FALSE(s->HitTest(POINT{30, 30}, TRUE));
    EXPECT_TRUE(s->HitTest(POINT{30, 30}, FALSE));
    s->SetFreeze(TRUE);
    EXPECT_FALSE(s->HitTest(POINT{30, 30}, FALSE));
}

TEST_F(StaticTest, CloneCarriesTextFontAndFrameButNotTheImage) {
    CxSkinStatic* s = new CxSkinStatic();
    s->SetContentImage(Png(L"i.png", kRed));
    s->SetText(L"Hi");
    s->SetTextWrapping(0);
    s->SetBorderLine(L"1,0,0,1");
    s->SetBorderLineColor(kBlue);
    Place(s, L"S", RECT{20, 20, 60, 40});
    CxSkinCtrl* clone = s->Clone();
    // Clone returns the base type; the cast proves that the copy really is a static.
    auto* copy = dynamic_cast<CxSkinStatic*>(clone);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetText(), L"Hi");
    EXPECT_EQ(copy->GetTextWrapping(), 0);
    EXPECT_EQ(copy->GetBorderLine(), L"1,0,0,1");
    EXPECT_EQ(copy->GetBorderLineColor(), kBlue);
    EXPECT_EQ(copy->GetContentImage(), nullptr);
    RECT r;
    copy->GetRect(&r);
    EXPECT_EQ(CRect(r), CRect(20, 20, 60, 40));
}

class ShapeTest : public DialogTest {
protected:
    // A 42 x 42 shape at (20, 20): it paints (20, 20) .. (60, 60).
    CxSkinShape* Shape(int type, int fill, Gdiplus::ARGB colour) {
        // Type 1 is an ellipse, 2 a triangle and other values a rectangle; fill 0 outlines, 1 is
        // solid and 2 is a gradient.
        auto* s = new CxSkinShape();
        s->SetShapeType(type);
        s->SetFillType(fill);
        s->SetSolidColor(colour);
        return Place(s, L"Shape", RECT{20, 20, 62, 62});
    }
};

TEST_F(ShapeTest, SolidEllipseTriangleAndRectangle) {
    CxSkinShape* s = Shape(1, 1, kRed);
    EXPECT_EQ(Pixel(40, 40), static_cast<DWORD>(kRed));
    // The centre is (40, 40) and the radius 20; this point is 18 away on both axes, about 25 in
    // all.
    EXPECT_TRUE(IsBlack(Pixel(22, 22))); // outside the ellipse
    s->SetShapeType(2);
    EXPECT_EQ(Pixel(40, 23), static_cast<DWORD>(kRed)); // apex at the top centre
    // Four rows below the apex the triangle is only about 4 pixels wide, from 38 to 42. At row 58
    // it spans about 21 to 59, which takes in the next point.
    EXPECT_TRUE(IsBlack(Pixel(24, 24)));
    EXPECT_EQ(Pixel(22, 58), static_cast<DWORD>(kRed));
    s->SetShapeType(7); // anything else: a rectangle
    EXPECT_EQ(Pixel(22, 22), static_cast<DWORD>(kRed));
    // The default colour is transparent: nothing shows.
    s->SetSolidColor(0x00000000);
    EXPECT_TRUE(IsBlack(Pixel(40, 40)));
}

TEST_F(ShapeTest, OutlinedTriangleHasAnEdgeAndAnEmptyInside) {
    Shape(2, 0, kWhite);
    EXPECT_TRUE(IsBlack(Pixel(40, 45)));   // inside
    EXPECT_FALSE(IsBlack(Pixel(40, 60)));  // base at h = 40, 2-pixel pen
    EXPECT_FALSE(IsBlack(Pixel(40, 20)));  // apex
}

TEST_F(ShapeTest, GradientBandsRunAlongTheDirectionOfItsPoints) {
    CxSkinShape* s = Shape(0, 2, kRed);
    s->AddGradientStop(0.0, kRed);
    s->AddGradientStop(1.0, kBlue);
    // Set after placing, because the fractions are turned into pixels with the size the shape has
    // at that moment.
    s->SetGradientStartPoint(0, 0);
    s->SetGradientEndPoint(1, 0);
    DWORD left = Pixel(22, 40), right = Pixel(57, 40), top = Pixel(40, 22), bottom = Pixel(40, 57);
    // Column 22 is 2 of 40 pixels along, about 5 percent, so red is still near 242, above 0xD0
    // (208).
    EXPECT_GT((left >> 16) & 0xFF, 0xD0u);
    EXPECT_GT(right & 0xFF, 0xD0u);
    EXPECT_TRUE(skin_test::NearPixel(top, bottom, 2)) << std::hex << top << " " << bottom;
    // Only the end point changes; the start stays at the top left corner, so the bands now run
    // downwards.
    s->SetGradientEndPoint(0, 1);
    left = Pixel(22, 40), right = Pixel(57, 40), top = Pixel(40, 22), bottom = Pixel(40, 57);
    EXPECT_GT((top >> 16) & 0xFF, 0xD0u);
    EXPECT_GT(bottom & 0xFF, 0xD0u);
    EXPECT_TRUE(skin_test::NearPixel(left, right, 2));
}

TEST_F(ShapeTest, OneStopDrawsNothingAndLeavesTheClipForLaterLayers) {
    CxSkinShape* s = Shape(0, 2, kRed);
    s->AddGradientStop(0.5, kRed);
    new skin_test::FillLayer(RECT{0, 0, 100, 100}, &dlg, kGreen);
    EXPECT_EQ(Pixel(40, 40), static_cast<DWORD>(kGreen));
    // This point is outside the shape, which ends at 62. A clip left set by the shape would cut
    // the green layer off here.
    EXPECT_EQ(Pixel(90, 90), static_cast<DWORD>(kGreen));
}

TEST_F(ShapeTest, StopsMustIncreaseAndTheFocusMovesThreeStops) {
    CxSkinShape s;
    EXPECT_TRUE(s.AddGradientStop(0.0, kRed));
    EXPECT_TRUE(s.AddGradientStop(0.5, kGreen));
    // Each offset must be greater than the last one accepted, so 0.3 and a second 0.5 are refused
    // and three stops remain.
    EXPECT_FALSE(s.AddGradientStop(0.3, kBlue));
    EXPECT_FALSE(s.AddGradientStop(0.5, kBlue));
    EXPECT_TRUE(s.AddGradientStop(1.0, kBlue));
    // The middle stop moves to the focus and the outer ones sit 0.4 to either side, held within 0
    // and 1: 0.2 gives 0.0 and 0.6, while 0.9 gives 0.5 and 1.0 instead of 1.3.
    const struct {
        double p, a, b, c;
    } cases[] = {{0.2, 0.0, 0.2, 0.6}, {0.9, 0.5, 0.9, 1.0}};
    for (const auto& c : cases) {
        s.SetGradientFocus(c.p);
        EXPECT_DOUBLE_EQ(s.GetGradientStops()[0]->m_dOffset, c.a);
        EXPECT_DOUBLE_EQ(s.GetGradientStops()[1]->m_dOffset, c.b);
        EXPECT_NEAR(s.GetGradientStops()[2]->m_dOffset, c.c, 1e-12);
    }
    CxSkinShape two;
    two.AddGradientStop(0.1, kRed);
    two.AddGradientStop(0.2, kRed);
    // With two stops there is no middle one to move, so the focus changes nothing.
    two.SetGradientFocus(0.9);
    EXPECT_DOUBLE_EQ(two.GetGradientStops()[0]->m_dOffset, 0.1);
    // Points are fractions of the size at the time of the call.
    IxSkinCtrl* ctrl = &two;
    ctrl->SetWidth(1);
    ctrl->SetHeight(50);
    two.SetGradientStartPoint(0, 0);
    two.SetGradientEndPoint(1, 0.5);
    EXPECT_EQ(two.GetGradientEndPoint().x, 1);
    // Half of the height of 50; a later change of size would need the points set again.
    EXPECT_EQ(two.GetGradientEndPoint().y, 25);
}

} // namespace
