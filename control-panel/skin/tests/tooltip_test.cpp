/*
 * Drives a real tooltip window inside a real dialog, but with a cursor and timers that the tests
 * control. The fixture creates the dialog, lets it build its tooltip and keeps a pointer to it. A
 * test then places controls, moves the pretended cursor with MoveTo, which relays a mouse move,
 * and fires the delay or visible timer by hand. The results are read from the window's visibility,
 * the shown text and the current tool. The order matters: a move selects the tool and the delay
 * timer opens its popup.
 */
#include "skin_test_ids.h"

#include "skin/SkinCtrl.h"
#include "skin/SkinToolTip.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

// The cursor is wherever the test puts it.
class TestToolTip : public CxSkinToolTip {
public:
    POINT cursor = {0, 0};

protected:
    POINT GetCursorPoint() override { return cursor; }
};

class ToolTipDialog : public CxSkinDialog {
public:
    TestToolTip* tip = nullptr;

protected:
    // Hands the dialog a tooltip with the replaceable cursor, and keeps the pointer so that the
    // fixture can reach it.
    ISkinDialogToolTip* CreateToolTip() override {
        tip = new TestToolTip;
        tip->Create(this);
        return tip;
    }
};

class Tipped : public CxSkinCtrl {
public:
    Tipped(IxSkinObject* parent, RECT r, const wchar_t* tip) {
        SetLeft(r.left);
        SetTop(r.top);
        SetWidth(r.right - r.left);
        SetHeight(r.bottom - r.top);
        // A null tip leaves the control without a tool of its own, so a test can register tools
        // for it by hand and count just those.
        if (tip != nullptr) {
            SetToolTip(tip);
        }
        SetParent(parent);
        Create();
    }
};

class ToolTip : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.CDialog::Create(IDD_SKIN_TEST_POPUP, nullptr));
        dlg.SetDialogSize(200, 100);
        ASSERT_TRUE(dlg.BuildBackground());
        // The dialog must have called CreateToolTip by now; without the tip each test would work
        // on a null pointer.
        ASSERT_NE(dlg.tip, nullptr);
        tip = dlg.tip;
    }
    void TearDown() override { dlg.DestroyWindow(); }

    // Moves the cursor to a client point of the dialog and relays the move.
    void MoveTo(int x, int y) {
        POINT pt = {x, y};
        ::ClientToScreen(dlg.m_hWnd, &pt);
        // Set before the relay, because the tip asks GetCursorPoint for the position, again when
        // the delay ends, and must find the same point as in the message.
        tip->cursor = pt;
        MSG msg = {dlg.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), 0, pt};
        tip->RelayEvent(&msg);
    }
    // SendMessage handles the timer message before it returns, so the tests step through time
    // without waiting.
    void Timer(UINT_PTR id) { tip->SendMessage(WM_TIMER, id, 0); }
    bool Shown() const { return ::IsWindowVisible(tip->m_hWnd) != FALSE; }

    ToolTipDialog dlg;
    TestToolTip* tip = nullptr;
};

TEST_F(ToolTip, OpensAfterTheDelayBelowTheCursorAndAutoPopsAfterTenTicks) {
    new Tipped(&dlg, {10, 10, 50, 50}, L"Volume");
    MoveTo(20, 30);
    ASSERT_NE(tip->GetCurrentTool(), nullptr);
    // The move only selects the tool; the popup has to wait for the delay timer.
    EXPECT_FALSE(Shown());
    Timer(CxSkinToolTip::kDelayTimer);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(tip->GetShownText(), L"Volume");
    RECT r;
    ::GetWindowRect(tip->m_hWnd, &r);
    EXPECT_EQ(r.left, tip->cursor.x);
    EXPECT_EQ(r.top, tip->cursor.y + 20);
    // Ticks 1 to 9 must leave the popup open; the tenth, sent after the loop, closes it.
    for (int tick = 1; tick < 10; ++tick) {
        Timer(CxSkinToolTip::kVisibleTimer);
        EXPECT_TRUE(Shown()) << tick;
    }
    Timer(CxSkinToolTip::kVisibleTimer);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTip, AnotherToolRestartsTheDelayAndAKeyHides) {
    new Tipped(&dlg, {10, 10, 50, 50}, L"A");
    new Tipped(&dlg, {60, 10, 100, 50}, L"B");
    MoveTo(20, 20);
    CxSkinToolTipInfo* first = tip->GetCurrentTool();
    MoveTo(70, 20);
    ASSERT_NE(tip->GetCurrentTool(), first);
    Timer(CxSkinToolTip::kDelayTimer);
    EXPECT_EQ(tip->GetShownText(), L"B");
    ASSERT_TRUE(Shown());
    MSG key = {dlg.m_hWnd, WM_KEYDOWN, VK_SPACE, 0, 0, {}};
    tip->RelayEvent(&key);
    EXPECT_FALSE(Shown());
    EXPECT_TRUE(tip->IsTipHidden());

    // The cursor gone from the tool when the delay ends: no popup.
    MoveTo(20, 20);
    // The move above has already selected the tool, so this shows that the cursor is looked at
    // again when the timer fires.
    tip->cursor = {-1000, -1000};
    Timer(CxSkinToolTip::kDelayTimer);
    EXPECT_FALSE(Shown());
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
}

TEST_F(ToolTip, TwoPartTextSwitchesPartsOnAClick) {
    new Tipped(&dlg, {10, 10, 50, 50}, L"Short\rLonger help");
    MoveTo(20, 20);
    Timer(CxSkinToolTip::kDelayTimer);
    EXPECT_EQ(tip->GetShownText(), L"Short  ");
    EXPECT_FALSE(tip->IsSecondPartShown());
    // The click goes to the popup itself, not to the dialog. Each click swaps the part, so a
    // second one leads back to the first.
    tip->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    EXPECT_EQ(tip->GetShownText(), L"  Longer help");
    EXPECT_TRUE(tip->IsSecondPartShown());
    EXPECT_TRUE(Shown());
    tip->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    EXPECT_EQ(tip->GetShownText(), L"Short  ");
}

TEST_F(ToolTip, ToolsOfOneLayerAreToldApartByTheirRectangles) {
    Tipped* owner = new Tipped(&dlg, {10, 10, 50, 50}, nullptr);
    const RECT left = {0, 0, 20, 40};
    const RECT right = {20, 0, 40, 40};
    tip->AddTool(owner, L"left", &left, 1);
    tip->AddTool(owner, L"right", &right, 2);
    // A tool without an owner must be refused.
    EXPECT_FALSE(tip->AddTool(nullptr, L"x", nullptr, 3));
    // The rectangles are relative to the owner, which starts at 10,10. Client x 40 is 30 inside
    // it, within the right tool's 20 to 40; x 15 is 5 inside, within the left one.
    MoveTo(40, 20);
    Timer(CxSkinToolTip::kDelayTimer);
    EXPECT_EQ(tip->GetShownText(), L"right");
    MoveTo(15, 20);
    Timer(CxSkinToolTip::kDelayTimer);
    EXPECT_EQ(tip->GetShownText(), L"left");
    EXPECT_EQ(tip->GetText(owner, 2), L"right");

    // Deleting the current tool hides and forgets it.
    tip->DelTool(owner, 1);
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTip, ControlsRegisterAndWithdrawTheirToolAndUpdateItsText) {
    Tipped* control = new Tipped(&dlg, {10, 10, 50, 50}, L"Old");
    EXPECT_EQ(tip->GetText(control, 0), L"Old");
    control->UpdateToolTipText(L"New");
    EXPECT_EQ(tip->GetText(control, 0), L"New");
    MoveTo(20, 20);
    delete control;
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
    // A second move over the same place shows that the tool is really withdrawn, not just dropped
    // as the current one.
    MoveTo(20, 20);
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
}

TEST_F(ToolTip, SettingsReachTheToolsThatKeptTheOldValue) {
    new Tipped(&dlg, {10, 10, 50, 50}, L"A");
    // The setters return the previous value, here the initial opaque black.
    EXPECT_EQ(tip->SetTipBkColor(0xFF102030), 0xFF000000u);
    EXPECT_EQ(tip->SetMaxTipWidth(80), 0);
    tip->SetDelayTime(TTDT_AUTOPOP, 1000);
    EXPECT_EQ(tip->GetDelayTime(TTDT_AUTOPOP), 1000);
    EXPECT_EQ(tip->GetDelayTime(TTDT_INITIAL), 500);
    EXPECT_EQ(tip->GetDelayTime(TTDT_RESHOW), 0);
    MoveTo(20, 20);
    ASSERT_NE(tip->GetCurrentTool(), nullptr);
    EXPECT_EQ(tip->GetCurrentTool()->m_backgroundColour, 0xFF102030u);
    EXPECT_EQ(tip->GetCurrentTool()->m_nMaxTipWidth, 80);
    // The text colour was not set, so the tool must still hold the initial value.
    EXPECT_EQ(tip->GetCurrentTool()->m_textColour, 0xFF000000u);
    Timer(CxSkinToolTip::kDelayTimer);
    // The 1000 ms set above last two ticks: the popup outlives the first and closes on the second.
    Timer(CxSkinToolTip::kVisibleTimer);
    EXPECT_TRUE(Shown());
    Timer(CxSkinToolTip::kVisibleTimer);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTip, DisabledOwnersShowNoTip) {
    Tipped* control = new Tipped(&dlg, {10, 10, 50, 50}, L"Off");
    control->EnableWindow(FALSE, FALSE);
    MoveTo(20, 20);
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
}

} // namespace

namespace {

TEST_F(ToolTip, ToolsFollowTheirOwnerLayerAndGoWithIt) {
    Tipped* owner = new Tipped(&dlg, {10, 10, 50, 50}, nullptr);
    const RECT left = {0, 0, 20, 40};
    tip->AddTool(owner, L"left part", &left, 1);
    tip->AddTool(owner, L"whole", nullptr, 7);
    // The layer moves after registering: its tools are found where it is now.
    const RECT moved = {100, 10, 140, 50};
    owner->MoveWindow(&moved, FALSE);
    // The owner now starts at x 100, so its old place must no longer find a tool.
    MoveTo(15, 20);
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
    // x 105 is 5 inside the moved owner, where both tools apply; the one added first, with its own
    // rectangle, is expected.
    MoveTo(105, 20);
    Timer(CxSkinToolTip::kDelayTimer);
    EXPECT_EQ(tip->GetShownText(), L"left part");
    EXPECT_TRUE(Shown());

    // Destroying the layer removes every one of its tools, whatever the ids.
    EXPECT_EQ(tip->GetToolCount(), 2);
    delete owner;
    EXPECT_EQ(tip->GetCurrentTool(), nullptr);
    EXPECT_EQ(tip->GetToolCount(), 0);
}

} // namespace
