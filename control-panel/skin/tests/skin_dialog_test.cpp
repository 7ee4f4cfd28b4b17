/*
 * Drives a skinned dialog with real window messages and compares what its layers log with the
 * expected lines. The fixture creates a 200 x 100 popup with one logging control at (10, 10) to
 * (50, 50); Send goes straight to the window procedure, while Filter asks PreTranslateMessage
 * first, as a message loop would. Other tests run a modal loop, post messages to layers, read
 * composed pixels or check the path built from a bitmap's opaque pixels. Logged mouse positions
 * are relative to the layer, so a press at (20, 20) reads as 10,10.
 */
#include "dialog_fixture.h"
#include "layer_fixture.h"
#include "skin_test_ids.h"

#include "afx_test_support.h"
#include "skin/SkinDialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using skin_test::Probe;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// A control-like layer: a press makes it the focus and capture layer; it logs the layer
// messages it gets.
class Control : public Probe {
public:
    // The base class is initialised first and gets a copy of the name; moving it there would leave
    // m_name empty.
    Control(std::vector<std::string>& log, std::string name, RECT r, CLayerWnd* parent)
        : Probe(log, name, r, parent), m_log(log), m_name(std::move(name)) {}
    // The press is logged before focus and capture are taken, so "down" comes ahead of whatever
    // those calls cause.
    void OnLButtonDown(UINT f, POINT pt) override {
        Probe::OnLButtonDown(f, pt);
        SetFocus();
        SetCapture();
    }
    void OnKillFocus() override { m_log.push_back(m_name + " killfocus"); }
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override {
        m_log.push_back(m_name + " layermsg " + std::to_string(message) + " " + std::to_string(lParam) + " " +
                        std::to_string(reserved));
        return 0;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Records the window drag and the cancel command instead of acting on them.
class TestSkinDialog : public CxSkinDialog {
public:
    int drags = 0;
    int cancels = 0;
    LPARAM dragPoint = 0;

protected:
    // Left to the default handling, a caption press would start the system's move loop, which
    // waits for real mouse input and would stall the test. The count and the point are enough to
    // prove the drag was asked for.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NCLBUTTONDOWN && wParam == HTCAPTION) {
            ++drags;
            dragPoint = lParam;
            return 0;
        }
        return CxSkinDialog::WindowProc(message, wParam, lParam);
    }
    // Without the base call the dialog stays open, so a test can go on after a cancel.
    void OnCancel() override { ++cancels; }
};

class SkinDialog : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create(IDD_SKIN_TEST_POPUP, nullptr));
        dlg.SetDialogSize(200, 100);
        ASSERT_TRUE(dlg.BuildBackground());
        // The dialog owns the control and destroys it with its window, so no test deletes it.
        control = new Control(log, "c", {10, 10, 50, 50}, &dlg);
    }
    void TearDown() override {
        // A test may have destroyed the window itself already.
        if (dlg.m_hWnd != nullptr) {
            dlg.DestroyWindow();
        }
    }
    // Returns after the window procedure has handled the message, so the log can be checked at
    // once.
    LRESULT Send(UINT message, WPARAM wParam, int x, int y) {
        return ::SendMessageW(dlg.m_hWnd, message, wParam, MAKELPARAM(x, y));
    }
    // TRUE means the message was consumed and a message loop would not dispatch it.
    BOOL Filter(UINT message, WPARAM wParam, LPARAM lParam = 0) {
        MSG msg{dlg.m_hWnd, message, wParam, lParam, 0, {0, 0}};
        return dlg.PreTranslateMessage(&msg);
    }

    // Declared ahead of the dialog so that it is destroyed after it; layers still write here while
    // the dialog goes down.
    std::vector<std::string> log;
    TestSkinDialog dlg;
    Control* control = nullptr;
};

TEST_F(SkinDialog, APressOnBareBackgroundDragsTheWindowUnlessDraggingIsOff) {
    ::SetCursorPos(123, 45);
    // Read back because the system may confine the cursor to the screen, so it need not be at
    // (123, 45). The drag point is this screen position, not the client position (150, 80) of the
    // press.
    POINT cursor{};
    ::GetCursorPos(&cursor);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 150, 80);
    Send(WM_LBUTTONUP, 0, 150, 80);
    EXPECT_EQ(dlg.drags, 1);
    EXPECT_EQ(dlg.dragPoint, MAKELPARAM(cursor.x, cursor.y)) << cursor.x << "," << cursor.y;
    // A press on a control is the control's.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    Send(WM_LBUTTONUP, 0, 20, 20);
    EXPECT_EQ(dlg.drags, 1);
    EXPECT_THAT(log, ElementsAre("c down 10,10", "c up 10,10"));
    // An invisible control does not cover the background.
    control->SetVisible(FALSE, FALSE);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    EXPECT_EQ(dlg.drags, 2);
    // With dragging off, the same background press that counted at first leaves the count at 2.
    dlg.SetDraggable(FALSE);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 150, 80);
    EXPECT_EQ(dlg.drags, 2);
}

TEST_F(SkinDialog, TheCapturingControlGetsMovesAndTheReleaseOutsideFollowedByMouseOut) {
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    EXPECT_EQ(dlg.GetCaptureLayer(), control);
    EXPECT_EQ(dlg.GetFocusLayer(), control);
    EXPECT_EQ(::GetCapture(), dlg.m_hWnd);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 150, 80);
    Send(WM_MOUSEMOVE, MK_LBUTTON, 20000, 5); // far outside: not dispatched
    Send(WM_LBUTTONUP, 0, 150, 80);
    // (150, 80) minus the control's corner (10, 10) gives 140,70, beyond its 40 x 40 area; capture
    // delivers it all the same. One mouse-out comes before the release, and another follows it
    // because the button came up outside.
    EXPECT_THAT(log, ElementsAre("c down 10,10", "c move 140,70", "c out 0,0", "c up 140,70", "c out 0,0"));
    EXPECT_EQ(dlg.GetCaptureLayer(), nullptr);
    EXPECT_NE(::GetCapture(), dlg.m_hWnd);
    log.clear();
    // Released inside: no mouse-out.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    Send(WM_LBUTTONUP, 0, 25, 25);
    EXPECT_THAT(log, ElementsAre("c down 10,10", "c up 15,15"));
}

TEST_F(SkinDialog, EnterIsSwallowedOtherKeysAndEscapeOfAModelessPopupReachTheFocusLayer) {
    // The click makes the control the focus layer; without it the keys below would have no layer
    // to reach.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    Send(WM_LBUTTONUP, 0, 20, 20);
    log.clear();
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_RETURN));
    EXPECT_EQ(dlg.cancels, 0);
    EXPECT_THAT(log, IsEmpty());
    // Through the dialog manager, which hands the key to the window (DLGC_WANTALLKEYS).
    Filter(WM_KEYDOWN, VK_ESCAPE, 1);
    Filter(WM_KEYDOWN, 'A', 1);
    EXPECT_EQ(dlg.cancels, 0);
    // 27 is Escape and 65 is 'A'. Escape arrives as a plain key because this dialog was opened
    // with Create, not DoModal.
    EXPECT_THAT(log, ElementsAre("c key 27,0", "c key 65,0"));
    EXPECT_EQ(Send(WM_GETDLGCODE, 0, 0, 0), DLGC_WANTALLKEYS);
}

// Escape posted at initialisation; an OK command behind it ends the loop if Escape does not.
class ModalEscapeDialog : public CxSkinDialog {
public:
    ModalEscapeDialog() : CxSkinDialog(IDD_SKIN_TEST_POPUP) {}
    int cancels = 0;

protected:
    // Both messages are queued before the modal loop starts and are taken in posting order, so
    // Escape has its chance first.
    BOOL OnInitDialog() override {
        CxSkinDialog::OnInitDialog();
        CWnd::PostMessage(WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        CWnd::PostMessage(WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    // Ends the loop itself with IDCANCEL; if Escape were ignored, the queued OK would end it with
    // another result and the test would fail instead of hanging.
    void OnCancel() override {
        ++cancels;
        EndDialog(IDCANCEL);
    }
};

TEST(SkinDialogModal, EscapeCancelsADialogInItsOwnModalLoop) {
    ModalEscapeDialog dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.cancels, 1);
}

TEST_F(SkinDialog, AControlThatReleasedItsOwnCaptureStillGetsTheMouseOutOfARelease) {
    // The control gives the capture up itself when the button comes up.
    class SelfReleasing : public Control {
    public:
        using Control::Control;
        // By the time this returns, the dialog has no capture layer left, so the mouse-out depends
        // on it remembering which layer received the release. The release at (150, 80) is 90,70
        // for a control at (60, 10).
        void OnLButtonUp(UINT f, POINT pt) override {
            Control::OnLButtonUp(f, pt);
            ReleaseCapture();
        }
    };
    auto* self = new SelfReleasing(log, "s", {60, 10, 100, 50}, &dlg);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 70, 20);
    ASSERT_EQ(dlg.GetCaptureLayer(), self);
    log.clear();
    Send(WM_LBUTTONUP, 0, 150, 80);
    EXPECT_THAT(log, ElementsAre("s up 90,70", "s out 0,0"));
}

TEST_F(SkinDialog, BlockedInputSwallowsMouseMessagesButNotKeys) {
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    Send(WM_LBUTTONUP, 0, 20, 20);
    log.clear();
    dlg.SetInputBlocked(TRUE);
    // Each of these must be consumed by the filter, so none would be dispatched to the window.
    for (UINT message : {UINT{WM_LBUTTONDOWN}, UINT{WM_LBUTTONUP}, UINT{WM_MOUSEMOVE}, UINT{WM_RBUTTONDOWN}, UINT{WM_MOUSEWHEEL}, 0x020Eu}) {
        EXPECT_TRUE(Filter(message, 0, MAKELPARAM(20, 20))) << message;
    }
    Filter(WM_KEYDOWN, 'B', 1);
    EXPECT_THAT(log, ElementsAre("c key 66,0"));
    dlg.SetInputBlocked(FALSE);
    // Once unblocked, the filter lets the same press through.
    EXPECT_FALSE(Filter(WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20)));
}

TEST_F(SkinDialog, DeactivationResetsMouseStateAndHidesAnAutoHiddenDialog) {
    // Both settings go through the same reset; they differ in whether the window is still visible
    // afterwards.
    for (BOOL autoHidden : {FALSE, TRUE}) {
        dlg.SetAutoHidden(autoHidden);
        dlg.CWnd::ShowWindow(SW_SHOWNA);
        // Hover, focus and capture are all set up here, so that the deactivation has each of them
        // to clear.
        Send(WM_MOUSEMOVE, 0, 20, 20); // hover
        Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
        log.clear();
        Send(WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0, 0);
        EXPECT_EQ(dlg.CWnd::IsWindowVisible(), !autoHidden);
        // (Hiding the active window deactivates it once more, resetting again.)
        ASSERT_GE(log.size(), 3u);
        EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 3),
                    ElementsAre("c out 0,0", "c killfocus", "c out 0,0"))
            << autoHidden;
        EXPECT_EQ(dlg.GetCaptureLayer(), nullptr);
        EXPECT_EQ(dlg.GetFocusLayer(), nullptr);
        EXPECT_FALSE(control->IsHover());
        Send(WM_LBUTTONUP, 0, 20, 20);
        log.clear();
        // Hover starts again over the same control.
        Send(WM_MOUSEMOVE, 0, 21, 21);
        // Had the reset left the old hover layer in place, this move would not count as entering
        // the control.
        EXPECT_TRUE(control->IsHover());
    }
}

TEST_F(SkinDialog, LayerMessagesReachOnlyLiveLayersOfThisDialog) {
    Control* other = nullptr;
    CLayerWnd detached;
    auto* doomed = new Control(log, "doomed", {60, 10, 90, 40}, &dlg);
    auto* panel = new Probe(log, "panel", {100, 10, 190, 90}, &dlg, true);
    auto* inner = new Control(log, "inner", {0, 0, 20, 20}, panel);
    TestSkinDialog second;
    ASSERT_TRUE(second.Create(IDD_SKIN_TEST_POPUP, nullptr));
    other = new Control(log, "other", {0, 0, 20, 20}, &second);

    const UINT first = WM_SKIN_LAYERMSG_FIRST, last = WM_SKIN_LAYERMSG_LAST;
    ::PostMessageW(dlg.m_hWnd, first, reinterpret_cast<WPARAM>(doomed), 7);
    // The posted message still carries this address, so the dialog has to check it against the
    // living layers before using it.
    delete doomed; // destroyed before its message arrives
    // The first two posts must arrive, one at each end of the message range and one of them to a
    // nested layer. The others fail on a null layer, another dialog's layer, a layer without a
    // parent, or a number just outside the range.
    const struct {
        UINT message;
        CLayerWnd* layer;
    } posts[] = {
        {first, control},   {last, inner},     {first, nullptr},   {first, other},
        {first, &detached}, {last + 1, control}, {first - 1, control},
    };
    for (const auto& p : posts) {
        ::PostMessageW(dlg.m_hWnd, p.message, reinterpret_cast<WPARAM>(p.layer), 3);
    }
    ::PostMessageW(dlg.m_hWnd, first, reinterpret_cast<WPARAM>(reinterpret_cast<char*>(control) + 8), 3);
    afx_test::PumpPending();
    // Drops the other lines that creating, destroying and painting layers may have logged.
    std::erase_if(log, [](const std::string& line) { return line.find("layermsg") == std::string::npos; });
    EXPECT_THAT(log, ElementsAre("c layermsg 2025 3 0", "inner layermsg 3023 3 0"));
    second.DestroyWindow();
}

TEST_F(SkinDialog, CornerRadiusRoundsTheCornersWithAFixedArc) {
    TempFolder folder;
    const std::wstring image = skin_test::WritePng(folder, L"bg.png", 60, 40, 0xFF2040C0, 0xFF2040C0);
    // Sets image, size and radius anew for each frame, so that the radius is the one difference
    // between the frames compared.
    auto frameWith = [&](int radius) {
        dlg.SetBackgroundImage(image.c_str());
        dlg.SetDialogSize(60, 40);
        dlg.SetCornerRadius(radius);
        EXPECT_TRUE(dlg.BuildBackground());
        dlg.CLayerWnd::Invalidate(TRUE);
        return dlg.GetWindowPixels();
    };
    // Hidden so that it cannot draw over the pixels compared.
    control->SetVisible(FALSE, FALSE);
    const std::vector<DWORD> square = frameWith(0);
    const std::vector<DWORD> small = frameWith(1);
    const std::vector<DWORD> large = frameWith(40);
    // Any difference between radius 1 and radius 40 would show here; the radius merely turns the
    // rounding on.
    EXPECT_EQ(small, large);
    EXPECT_EQ(square[0], 0xFF2040C0u);
    EXPECT_EQ(small[0], 0u);            // outside the arc
    // Pixels are stored row by row, so row 20, column 30 of a 60 wide frame is index 20 * 60 + 30
    // = 1230.
    EXPECT_EQ(small[20 * 60 + 30], 0xFF2040C0u); // centre
    EXPECT_NE(small[20 * 60], 0xFF2040C0u); // the border on the left edge
}

TEST_F(SkinDialog, SizeMessageAndDestructionResetTheTree) {
    Send(WM_SIZE, 0, 120, 70);
    RECT r;
    dlg.GetRect(&r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 70);
    // A width of zero must leave the earlier 120 x 70 in place.
    Send(WM_SIZE, 0, 0, 70); // ignored
    dlg.GetRect(&r);
    EXPECT_EQ(r.right, 120);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 20, 20);
    dlg.DestroyWindow();
    // The control is gone and the pointer dangles: it may be passed to IsLiveLayer but not
    // followed.
    EXPECT_FALSE(CLayerWnd::IsLiveLayer(control));
    EXPECT_EQ(dlg.GetChildCount(), 0);
    EXPECT_EQ(dlg.GetCaptureLayer(), nullptr);
    EXPECT_EQ(dlg.GetFocusLayer(), nullptr);
}

TEST(OpaqueRegionPath, OneRowRectangleFromTheFirstToTheLastOpaquePixel) {
    Gdiplus::Bitmap bitmap(5, 3, PixelFormat32bppARGB);
    // Full alpha alone counts as opaque: 0xFE in row 1 yields nothing. In row 0 the
    // half-transparent pixel at x 2 is covered because it lies between opaque ones at 1 and 3.
    const Gdiplus::ARGB rows[3][5] = {
        {0x00000000, 0xFF000000, 0x80000000, 0xFF112233, 0x00000000},
        {0x00000000, 0xFE000000, 0x00000000, 0x00000000, 0x00000000},
        {0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
    };
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            bitmap.SetPixel(x, y, Gdiplus::Color(rows[y][x]));
        }
    }
    // The caller owns the returned path.
    std::unique_ptr<Gdiplus::GraphicsPath> path(CxSkinDialog::OpaqueRegionPath(&bitmap));
    ASSERT_NE(path, nullptr);
    // Row 0 from x 1 to 3, nothing in row 1, row 2 at x 0.
    ASSERT_EQ(path->GetPointCount(), 8);
    Gdiplus::PointF points[8];
    path->GetPathPoints(points, 8);
    // Four corners for each rectangle, clockwise from the top left. Right and bottom edges lie one
    // past the last pixel, so x 1 to 3 in row 0 runs from 1 to 4.
    const float want[8][2] = {{1, 0}, {4, 0}, {4, 1}, {1, 1}, {0, 2}, {1, 2}, {1, 3}, {0, 3}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(points[i].X, want[i][0]) << i;
        EXPECT_FLOAT_EQ(points[i].Y, want[i][1]) << i;
    }
    EXPECT_EQ(CxSkinDialog::OpaqueRegionPath(nullptr), nullptr);
}

} // namespace

namespace {

// A document-free demo: a rounded dialog with a few half-transparent layers, shown, redrawn
// from a worker thread and saved as skin_demo.png in the working folder for a look.
TEST(SkinDialogDemo, ShowsAComposedRoundedDialogAndSavesItsFrame) {
    TempFolder folder;
    TestSkinDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_SKIN_TEST_POPUP, nullptr));
    dlg.SetBackgroundImage(skin_test::WritePng(folder, L"bg.png", 240, 140, 0xFF203040, 0xFF304060).c_str());
    dlg.SetCornerRadius(8);
    ASSERT_TRUE(dlg.BuildBackground());
    // The dialog owns the layers; the pointer is kept to recolour this one later.
    auto* bar = new skin_test::FillLayer({20, 20, 220, 50}, &dlg, 0xFF40A0E0);
    new skin_test::FillLayer({20, 70, 120, 120}, &dlg, 0x80FFFFFF);
    new skin_test::FillLayer({140, 70, 220, 120}, &dlg, 0xC0E04040);
    dlg.CWnd::ShowWindow(SW_SHOWNA);
    dlg.CLayerWnd::Invalidate(TRUE);
    EXPECT_TRUE(dlg.CWnd::IsWindowVisible());

    // Written before the thread starts, and the thread is joined before anything is read, so the
    // colour is not raced for.
    bar->colour = 0xFF40E080;
    std::thread worker([bar] { bar->Invalidate(FALSE); });
    worker.join();
    EXPECT_EQ(skin_test::PixelAt(dlg, 30, 30), 0xFF40A0E0u); // not yet: composed on the UI thread
    afx_test::PumpPending();
    EXPECT_EQ(skin_test::PixelAt(dlg, 30, 30), 0xFF40E080u);
    // White at half alpha over the opaque background stays opaque.
    EXPECT_EQ(skin_test::PixelAt(dlg, 30, 80) >> 24, 0xFFu);

    const std::vector<DWORD> pixels = dlg.GetWindowPixels();
    const SIZE size = dlg.GetLayerSize();
    // The bitmap uses the pixel buffer in place without copying it, so the vector must outlive it.
    // Colours are premultiplied by alpha, hence PARGB.
    Gdiplus::Bitmap frame(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB,
                          reinterpret_cast<BYTE*>(const_cast<DWORD*>(pixels.data())));
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    EXPECT_EQ(frame.Save(L"skin_demo.png", &png, nullptr), Gdiplus::Ok);
    dlg.DestroyWindow();
}

} // namespace
