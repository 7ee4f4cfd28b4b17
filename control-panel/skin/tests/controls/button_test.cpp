/*
 * Drives the push button, check box and radio button with mouse messages sent to a skinned dialog,
 * and checks the results three ways: the calls logged by the handler, the pixels drawn and the
 * controls' own getters. Controls are placed through MakeButton, Radio or Place at fixed
 * rectangles, and the mouse coordinates in the tests are chosen to fall inside or outside those.
 * The log keeps growing during a test, so it is cleared between steps and each expectation covers
 * only what came since. Most input is sent synchronously, so results can be read at once; the test
 * that moves the real pointer has to pump messages and wait instead.
 */
#include "controls_fixture.h"
#include "../control_fixture.h"

#include "skin/SkinButton.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinToolTip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace controls_test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Registered during static initialisation, so it is in place before the tests run and GDI+ is
// available to all of them. GoogleTest takes ownership of the environment, so nothing here deletes
// it; the variable only gives the call a place at namespace scope.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The message of the CxSkinControlsException that f throws; empty when it throws none.
template <class F>
std::wstring ThrownMessage(F&& f) {
    // The exception is thrown as a pointer and is caught by that exact kind of type. Anything else
    // passes through and fails the calling test.
    try {
        f();
    } catch (CxSkinControlsException* e) {
        // Copied first, because the exception must not be read after Delete().
        std::wstring message = e->GetMessage();
        e->Delete();
        return message;
    }
    return {};
}

class ButtonTest : public DialogTest {
protected:
    // A 40 x 20 button at (20, 20); its centre is (40, 30).
    template <class T = CxSkinButton>
    T* MakeButton(const std::wstring& name = L"Btn", RECT r = {20, 20, 60, 40}) {
        return Place(new T(), name, r);
    }
    void HoverAt(int x, int y) { Send(WM_MOUSEMOVE, x, y); }
};

// One row of the state table: which images the button gets, which state it is put in, and what its
// centre pixel must then be.
struct StateCase {
    // Shown by SCOPED_TRACE, so a failure names the row it came from.
    const char* what;
    // Images by slot letter: n normal, d down, o over, x disable, p power normal, q power over,
    // y power disable.
    const char* images;
    bool checked;
    bool hovered;
    bool disabled;
    // The colour of the image that must win, before any greying.
    Gdiplus::ARGB expected;
    // True when that image must appear dimmed because the button is disabled and has no image of
    // its own for that state.
    bool greyed;
};

// Builds a fresh button for each row, loads only the images the row lists, sets the state and
// reads one pixel. Each image is a single distinct colour, so the pixel tells which slot was
// drawn.
TEST_F(ButtonTest, EveryStateShowsItsImage) {
    const struct {
        char slot;
        Gdiplus::ARGB colour;
    } palette[] = {{'n', kRed}, {'d', kGreen}, {'o', kBlue}, {'x', kYellow}, {'p', kCyan}, {'q', kMagenta}, {'y', kOrange}};
    // Neighbouring rows add or drop one image to pin down the fallback order. A selected, hovered
    // button with "npoq" shows power over; without q it shows over, not power normal. A disabled,
    // selected button with "npxy" shows power disable; without y it shows power normal greyed,
    // even though the plain disable image x is there.
    const StateCase cases[] = {
        {"normal at rest", "n", false, false, false, kRed, false},
        {"down replaces normal at rest", "nd", false, false, false, kGreen, false},
        {"over while hovered", "no", false, true, false, kBlue, false},
        {"down replaces normal while hovered without over", "nd", false, true, false, kGreen, false},
        {"selected at rest", "np", true, false, false, kCyan, false},
        {"selected hovered: power over", "npoq", true, true, false, kMagenta, false},
        {"selected hovered without power over: over", "npo", true, true, false, kBlue, false},
        {"disabled image at full strength", "nx", false, false, true, kYellow, false},
        {"disabled without image: normal greyed", "n", false, false, true, kRed, true},
        {"disabled and selected: power disable", "npxy", true, false, true, kOrange, false},
        {"disabled and selected without power disable: selected greyed", "npx", true, false, true, kCyan, true},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        CxSkinButton* b = MakeButton();
        for (const auto& p : palette) {
            // Slots the row does not list stay without an image, which is what makes the button
            // fall back.
            if (std::string(c.images).find(p.slot) == std::string::npos) {
                continue;
            }
            const std::wstring path = Png(std::wstring(1, static_cast<wchar_t>(p.slot)) + L".png", p.colour);
            switch (p.slot) {
            case 'n': b->SetNormalSkin(path); break;
            case 'd': b->SetDownSkin(path); break;
            case 'o': b->SetOverSkin(path); break;
            case 'x': b->SetDisableSkin(path); break;
            case 'p': b->SetPowerNormalSkin(path); break;
            case 'q': b->SetPowerOverSkin(path); break;
            case 'y': b->SetPowerDisableSkin(path); break;
            }
        }
        b->SetCheck(c.checked, FALSE);
        if (c.hovered) {
            HoverAt(40, 30);
            // Stops here if the move did not register; otherwise a wrong pixel could be blamed on
            // the choice of image.
            ASSERT_TRUE(b->IsHovered());
        }
        if (c.disabled) {
            b->EnableWindow(FALSE, FALSE);
        }
        // For greyed rows each colour channel is scaled by 2/5 and the alpha stays opaque: a
        // channel of 255 becomes 102, and 0 stays 0. The comparison allows a difference of 3,
        // since blending may round differently from this integer arithmetic.
        const DWORD pixel = Pixel(40, 30);
        // Greyed: drawn at 0.4 alpha over the black background.
        const DWORD expected = c.greyed ? (0xFF000000u | (((c.expected >> 16 & 0xFF) * 2 / 5) << 16) |
                                           (((c.expected >> 8 & 0xFF) * 2 / 5) << 8) | ((c.expected & 0xFF) * 2 / 5))
                                        : c.expected;
        EXPECT_TRUE(skin_test::NearPixel(pixel, expected, 3)) << std::hex << pixel << " want " << expected;
        // The next row places another button with the same name and rectangle, so this one has to
        // go first.
        delete b;
    }
}

TEST_F(ButtonTest, ClickOnReleaseInsideOnlyAndNotAfterADragOut) {
    MakeButton(L"Ok");
    Click(40, 30);
    EXPECT_THAT(log, ElementsAre("click Ok"));
    log.clear();
    // Press inside, drag out, release outside: the capture brings the release, no click.
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 150, 100, MK_LBUTTON);
    Send(WM_LBUTTONUP, 150, 100);
    EXPECT_THAT(log, IsEmpty());
    // Dragged out and back in: released inside, it counts.
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 150, 100, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 45, 30, MK_LBUTTON);
    Send(WM_LBUTTONUP, 45, 30);
    // The move back to (45, 30) enters the button again and reports the hover; the release there
    // then reports the click.
    EXPECT_THAT(log, ElementsAre("hover Ok", "click Ok"));
}

// The pointer, moved on the screen, enters the window onto a button and leaves the window
// straight from it: the window as last composed shows the button's normal image again.
TEST_F(ButtonTest, LeavingTheWindowFromAHoveredButtonDrawsItNormal) {
    // Uses real cursor positions because leaving the window cannot be shown by a move inside it.
    // The window stands at (100, 100) on the screen, so (5, 5) is outside it.
    CxSkinButton* b = MakeButton();
    b->SetNormalSkin(Png(L"n.png", kRed));
    b->SetOverSkin(Png(L"o.png", kBlue));
    ::SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 100, 100, 240, 160, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    ::SetCursorPos(5, 5);
    // Lets messages from the earlier cursor position drain before the first frame is composed.
    skin_test::PumpFor(50);
    dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
    // SetCursorPos takes screen coordinates, while the button is placed in the dialog's own.
    const POINT centre = OnScreen(40, 30);
    ::SetCursorPos(centre.x, centre.y);
    // Real pointer messages arrive through the queue, so the state is polled for up to two seconds
    // while messages are pumped.
    ASSERT_TRUE(skin_test::PumpUntil(2000, [&] { return b->IsHovered() != FALSE; }));
    EXPECT_TRUE(skin_test::NearPixel(skin_test::PixelAt(dlg, 40, 30), kBlue, 3));
    ::SetCursorPos(5, 5);
    // Waits for the pixel rather than for IsHovered, so the test passes only if the button was
    // also redrawn after the pointer left.
    const bool normal = skin_test::PumpUntil(
        2000, [&] { return skin_test::NearPixel(skin_test::PixelAt(dlg, 40, 30), kRed, 3); });
    EXPECT_TRUE(normal) << std::hex << skin_test::PixelAt(dlg, 40, 30);
    EXPECT_FALSE(b->IsHovered());
    // Back in, the button takes its hover look again.
    ::SetCursorPos(centre.x, centre.y);
    EXPECT_TRUE(skin_test::PumpUntil(
        2000, [&] { return skin_test::NearPixel(skin_test::PixelAt(dlg, 40, 30), kBlue, 3); }));
    ::SetCursorPos(5, 5);
    // The pointer is left outside the window so that it does not hover over a later test's
    // controls.
    skin_test::PumpFor(50);
}

TEST_F(ButtonTest, DoubleClickHoverAndRightClickReports) {
    CxSkinButton* b = MakeButton(L"B");
    // As Windows sends a double click.
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Send(WM_LBUTTONUP, 40, 30);
    Send(WM_LBUTTONDBLCLK, 40, 30, MK_LBUTTON);
    Send(WM_LBUTTONUP, 40, 30);
    // The second press arrives as WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN, yet its release
    // still counts as a click, so one double click gives three reports.
    EXPECT_THAT(log, ElementsAre("click B", "dblclick B", "click B"));
    log.clear();
    HoverAt(40, 30);
    HoverAt(41, 30);
    HoverAt(150, 100); // leaves: the name is forgotten
    HoverAt(42, 30);
    // Four moves give two reports: the one to (41, 30) stays on the same button and is silent,
    // while the one to (42, 30) comes after a leave and reports again.
    EXPECT_THAT(log, ElementsAre("hover B", "hover B"));
    log.clear();
    Send(WM_RBUTTONDOWN, 40, 30, MK_RBUTTON);
    Send(WM_RBUTTONUP, 40, 30);
    EXPECT_THAT(log, ElementsAre("rclick B"));
    log.clear();
    b->EnableWindow(FALSE, FALSE);
    // Called directly on the button, so it is the button's own handling of the disabled state that
    // is tested, not the dialog's choice of which control gets a message.
    b->OnRButtonUp(0, POINT{5, 5});
    b->OnLButtonUp(0, POINT{5, 5});
    b->OnLButtonDblClk(0, POINT{5, 5});
    b->OnMouseMove(0, POINT{6, 5});
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(ButtonTest, SizedFromTheNormalImageOrTheText) {
    CxSkinButton* image = new CxSkinButton();
    // Set before placing, because an empty rectangle takes its size from the image at that moment:
    // 10 + 80 = 90 and 10 + 24 = 34.
    image->SetNormalSkin(Png(L"n.png", kRed, 80, 24));
    Place(image, L"I", RECT{10, 10, 10, 10});
    RECT r;
    image->GetRect(&r);
    EXPECT_EQ(CRect(r), CRect(10, 10, 90, 34));
    EXPECT_FALSE(image->IsFitToText());

    CxSkinButton* text = new CxSkinButton();
    text->SetText(L"OK");
    Place(text, L"T", RECT{10, 50, 10, 50});
    const SIZE measured = text->MeasureText();
    // Without a real text width the size checks below would prove little.
    ASSERT_GT(measured.cx, 0);
    text->GetRect(&r);
    EXPECT_EQ(r.right - r.left, measured.cx + 6);
    EXPECT_EQ(r.bottom - r.top, measured.cy + 4);
    EXPECT_TRUE(text->IsFitToText());

    // Both set: only a side smaller than the text grows.
    CxSkinButton* narrow = new CxSkinButton();
    narrow->SetText(L"OK");
    // The given width of 10 is too small for the text and grows to the text width plus 6. The
    // given height is already 10 more than the text and is kept, not cut down to plus 4.
    Place(narrow, L"N", RECT{100, 50, 110, 50 + measured.cy + 10});
    narrow->GetRect(&r);
    EXPECT_EQ(r.right - r.left, measured.cx + 6);
    EXPECT_EQ(r.bottom - r.top, measured.cy + 10);
    EXPECT_FALSE(narrow->IsFitToText());
}

TEST_F(ButtonTest, ImageSettersEmptyPathsAndFailures) {
    // Never placed in the dialog: the image setters and getters work on a button that stands
    // alone.
    CxSkinButton b;
    const std::wstring red = Png(L"r.png", kRed);
    const std::wstring missing = folder.Path(L"missing.png");
    b.SetNormalSkin(red);
    b.SetContentSkin(red);
    b.SetPowerNormalSkin(red);
    b.SetNormalSkin(L"");
    b.SetContentSkin(L"");
    b.SetPowerNormalSkin(L"");
    // The second round of calls removes the normal image only; the content and power normal images
    // survive it.
    EXPECT_EQ(b.GetImage(CxSkinButton::IMG_NORMAL), nullptr);
    EXPECT_NE(b.GetImage(CxSkinButton::IMG_CONTENT), nullptr);
    EXPECT_NE(b.GetImage(CxSkinButton::IMG_POWER_NORMAL), nullptr);

    b.SetOverSkin(red);
    EXPECT_EQ(ThrownMessage([&] { b.SetOverSkin(missing); }), L"SetSkin: failed to load over image (" + missing + L")!");
    // A failed load does not bring back the image that was there: the slot is empty afterwards.
    EXPECT_EQ(b.GetImage(CxSkinButton::IMG_OVER), nullptr);
    EXPECT_EQ(ThrownMessage([&] { b.SetNormalSkin(missing); }),
              L"SetNormalSkin: failed to load normal skin (" + missing + L")!");
    EXPECT_EQ(ThrownMessage([&] { b.SetContentDisableSkin(missing); }),
              L"SetContentDisableSkin: failed to load content disable skin (" + missing + L")!");
    // SetPowerSkin stops at the first failure; the images before it stay.
    EXPECT_EQ(ThrownMessage([&] { b.SetPowerSkin(red, missing, red, red); }),
              L"SetPowerSkin: failed to load down image (" + missing + L")!");
    EXPECT_NE(b.GetImage(CxSkinButton::IMG_POWER_NORMAL), nullptr);
    EXPECT_EQ(b.GetImage(CxSkinButton::IMG_POWER_OVER), nullptr);

    b.SetContentImageAlign(1);
    EXPECT_EQ(ThrownMessage([&] { b.SetContentImageAlign(3); }), L"SetContentImageAlign: nAlign is invalid (nAlign=3)!");
    EXPECT_EQ(ThrownMessage([&] { b.SetContentImageAlign(-1); }),
              L"SetContentImageAlign: nAlign is invalid (nAlign=-1)!");
    // The rejected values 3 and -1 leave the earlier valid alignment in place.
    EXPECT_EQ(b.GetContentImageAlign(), 1);
    EXPECT_EQ(b.GetNormalSkinSize().cx, 0);
}

TEST_F(ButtonTest, SetCheckChangesOnceAndRedrawsOnlyWhenAsked) {
    CxSkinButton* b = MakeButton();
    // Composes a frame first, so that the count taken next is not disturbed by drawing still due
    // from placing the button.
    dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
    const UINT pushes = dlg.GetPresentCount();
    IxSkinButton* button = b;
    button->SetChecked(TRUE, FALSE);
    button->SetChecked(TRUE, FALSE);
    EXPECT_TRUE(button->GetChecked());
    EXPECT_EQ(dlg.GetPresentCount(), pushes);
    button->SetChecked(FALSE, TRUE);
    // Only the first of the two identical calls pushes a frame: the second asks for a redraw too,
    // but the state is already unchecked.
    EXPECT_EQ(dlg.GetPresentCount(), pushes + 1);
    button->SetChecked(FALSE, TRUE);
    EXPECT_EQ(dlg.GetPresentCount(), pushes + 1);
}

TEST_F(ButtonTest, TheTooltipFollowsTheCheckedStateWhenBothTextsAreSet) {
    auto* b = new CxSkinButton();
    b->SetToolTip(L"Off");
    b->SetCheckToolTip(L"On");
    Place(b, L"T", RECT{20, 20, 60, 40});
    auto* plain = new CxSkinButton();
    plain->SetToolTip(L"Plain");
    Place(plain, L"P", RECT{80, 20, 120, 40});
    CxSkinToolTip* tip = ToolTipOfLayer(b);
    ASSERT_NE(tip, nullptr);
    b->SetCheck(TRUE, FALSE);
    EXPECT_EQ(tip->GetText(b, 0), L"On");
    b->SetCheck(FALSE, FALSE);
    EXPECT_EQ(tip->GetText(b, 0), L"Off");
    plain->SetCheck(TRUE, FALSE);
    // This button has no second text, so checking it must not blank or change its tooltip. The tip
    // object found through the first button answers for both.
    EXPECT_EQ(tip->GetText(plain, 0), L"Plain");
}

TEST_F(ButtonTest, ContentImageAndTextAreDrawnOverTheStateImage) {
    CxSkinButton* b = new CxSkinButton();
    b->SetNormalSkin(Png(L"n.png", kRed, 100, 30));
    b->SetContentSkin(Png(L"c.png", kWhite, 10, 10));
    b->SetContentImageAlign(1);
    b->SetText(L"WWWW");
    b->SetForeground(kBlue);
    b->SetTextHorizontalAlignment(0);
    Place(b, L"C", RECT{20, 20, 120, 50});
    // Content at left + 3, vertically centred: (23..33, 30..40).
    EXPECT_EQ(Pixel(27, 35), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(21, 35), static_cast<DWORD>(kRed));
    // The text starts right of the content image (2 + 5 + 10): some blue ink there, none before.
    int blueLeftOfText = 0;
    int blueInText = 0;
    for (int x = 20; x < 120; ++x) {
        for (int y = 22; y < 48; ++y) {
            const DWORD p = skin_test::PixelAt(dlg, x, y);
            // Counts a pixel as text when blue is above 0x80 and red below it. The white content
            // image is strong in blue too, but its red channel rules it out.
            if ((p & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x80) {
                (x < 20 + 17 ? blueLeftOfText : blueInText)++;
            }
        }
    }
    EXPECT_EQ(blueLeftOfText, 0);
    // A loose lower bound, because the exact number of inked pixels depends on the font and its
    // smoothing.
    EXPECT_GT(blueInText, 10);
}

// Check box: the state flips on a release inside, before the click is reported.
TEST_F(ButtonTest, CheckBoxFlipsBeforeTheClickAndShowsItsCheckImages) {
    auto* box = MakeButton<CxSkinCheckbox>(L"Box");
    box->SetUncheckNormalSkin(Png(L"u.png", kRed));
    box->SetCheckNormalSkin(Png(L"c.png", kGreen));
    box->SetCheckOverSkin(Png(L"co.png", kBlue));
    std::vector<BOOL> seen;
    // Reads the state at the moment of the report, so the first TRUE proves that the box had
    // flipped before the handler ran.
    handler->onClick = [&](const std::wstring&) { seen.push_back(box->GetCheck()); };
    EXPECT_EQ(Pixel(40, 30), static_cast<DWORD>(kRed));
    Click(40, 30);
    EXPECT_THAT(seen, ElementsAre(TRUE));
    Send(WM_MOUSEMOVE, 40, 30);
    EXPECT_EQ(Pixel(40, 30), static_cast<DWORD>(kBlue));
    Send(WM_MOUSEMOVE, 150, 100);
    EXPECT_EQ(Pixel(40, 30), static_cast<DWORD>(kGreen));
    // Drag out: neither flip nor click.
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 150, 100, MK_LBUTTON);
    Send(WM_LBUTTONUP, 150, 100);
    EXPECT_TRUE(box->GetCheck());
    // A double click flips twice.
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Send(WM_LBUTTONUP, 40, 30);
    Send(WM_LBUTTONDBLCLK, 40, 30, MK_LBUTTON);
    Send(WM_LBUTTONUP, 40, 30);
    // The box was checked before the double click: the first release turns it off and the second
    // turns it on again, adding FALSE and TRUE.
    EXPECT_THAT(seen, ElementsAre(TRUE, FALSE, TRUE));
    // Without auto-check only clicks are reported.
    box->m_bAutoCheck = FALSE;
    Click(40, 30);
    // The added TRUE is the old state reported unchanged; a flip would have added FALSE.
    EXPECT_THAT(seen, ElementsAre(TRUE, FALSE, TRUE, TRUE));
    // Empty paths: the checked image is kept, the unchecked one removed.
    box->SetCheckNormalSkin(L"");
    box->SetUncheckNormalSkin(L"");
    // The check box keeps its checked image in the button's power normal slot and its unchecked
    // image in the normal slot.
    EXPECT_NE(box->GetImage(CxSkinButton::IMG_POWER_NORMAL), nullptr);
    EXPECT_EQ(box->GetImage(CxSkinButton::IMG_NORMAL), nullptr);
}

class RadioTest : public ButtonTest {
protected:
    CxSkinRadioButton* Radio(const std::wstring& name, const std::wstring& group, RECT r,
                             IxSkinObject* parent = nullptr) {
        auto* radio = new CxSkinRadioButton();
        // The group is set before the radio button is placed in its parent.
        radio->SetGroupName(group);
        return Place(radio, name, r, parent);
    }
};

TEST_F(RadioTest, OneCheckedMemberPerGroupAcrossPanelsOfTheDialog) {
    TestPanel* left = Place(new TestPanel(), L"Left", RECT{0, 0, 100, 100});
    TestPanel* right = Place(new TestPanel(), L"Right", RECT{100, 0, 200, 100});
    // Panel rectangles are relative to their parent. This panel starts at (100, 50) in the dialog,
    // so B covers (110, 60) to (140, 80) and the click at (120, 65) hits it.
    TestPanel* inner = Place(new TestPanel(), L"", RECT{0, 50, 100, 100}, static_cast<CxSkinObject*>(right));
    CxSkinRadioButton* a = Radio(L"A", L"G", RECT{10, 10, 40, 30}, static_cast<CxSkinObject*>(left));
    CxSkinRadioButton* b = Radio(L"B", L"G", RECT{10, 10, 40, 30}, static_cast<CxSkinObject*>(inner));
    CxSkinRadioButton* c = Radio(L"C", L"G", RECT{10, 120, 40, 140});
    CxSkinRadioButton* other = Radio(L"X", L"Other", RECT{60, 120, 90, 140});
    other->SetCheck(TRUE, FALSE);
    a->SetCheck(TRUE, FALSE);

    Click(20, 125); // C
    EXPECT_TRUE(c->GetCheck());
    EXPECT_FALSE(a->GetCheck());
    EXPECT_FALSE(b->GetCheck());
    // Another group's checked member is left alone, although it sits directly on the dialog beside
    // C.
    EXPECT_TRUE(other->GetCheck());
    EXPECT_THAT(log, ElementsAre("click C"));
    log.clear();
    Click(120, 65); // B, two panels down on the other side
    EXPECT_TRUE(b->GetCheck());
    EXPECT_FALSE(c->GetCheck());
    EXPECT_THAT(log, ElementsAre("click B"));
    log.clear();

    // The checked member takes no press; with RepeatClick it reports again and stays checked.
    Click(120, 65);
    EXPECT_THAT(log, IsEmpty());
    // The flag only lets the press through again; the member does not toggle off.
    b->m_bRepeatClick = TRUE;
    Click(120, 65);
    EXPECT_THAT(log, ElementsAre("click B"));
    EXPECT_TRUE(b->GetCheck());
    log.clear();

    // Dragged out: no change, no click.
    Send(WM_LBUTTONDOWN, 20, 15, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 220, 150, MK_LBUTTON);
    Send(WM_LBUTTONUP, 220, 150);
    EXPECT_FALSE(a->GetCheck());
    EXPECT_THAT(log, IsEmpty());

    // Without auto-check: the click is reported, nothing changes.
    a->m_bAutoCheck = FALSE;
    Click(20, 15);
    EXPECT_FALSE(a->GetCheck());
    EXPECT_TRUE(b->GetCheck());
    EXPECT_THAT(log, ElementsAre("click A"));

    // A handler's CheckInGroup without redraw pushes no frame.
    dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
    const UINT pushes = dlg.GetPresentCount();
    // The argument suppresses only the drawing: C is checked and B cleared all the same, and the
    // frame count stays where it was.
    c->CheckInGroup(FALSE);
    EXPECT_TRUE(c->GetCheck());
    EXPECT_FALSE(b->GetCheck());
    EXPECT_EQ(dlg.GetPresentCount(), pushes);
}

TEST_F(RadioTest, MembersWithTheSameNameAreCheckedTogether) {
    CxSkinRadioButton* first = Radio(L"Same", L"", RECT{10, 10, 40, 30});
    CxSkinRadioButton* second = Radio(L"Same", L"", RECT{50, 10, 80, 30});
    CxSkinRadioButton* third = Radio(L"Third", L"", RECT{90, 10, 120, 30});
    third->SetCheck(TRUE, FALSE);
    // Called on the first button only. The second shares its name and is checked along with it,
    // while the third, in the same group under another name, loses its check. Two members can
    // therefore be checked at once.
    first->CheckInGroup(TRUE);
    EXPECT_TRUE(first->GetCheck());
    EXPECT_TRUE(second->GetCheck());
    EXPECT_FALSE(third->GetCheck());
}

} // namespace
