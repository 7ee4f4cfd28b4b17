// The headset's HID open at start-up and on device changes: the main window is built and shown
// while the device settles after TrusketInit, and the switch exchange follows the settle; a
// removal, an arrival or the window's end during the settle leave no exchange with a closed
// device and no open library behind.
#include "main_dialog_fixture.h"

#include <string>

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

constexpr long long kSettleMs = 500;

class HidSettle : public MainDialog {
protected:
    // Creates the dialog without pumping: the settle timer cannot have run yet.
    void Create() {
        dlg = std::make_unique<CVeltraneDlg>(nullptr);
        theApp.m_pMainWnd = dlg.get();
        ASSERT_TRUE(dlg->Create(IDD_MAIN_DIALOG, nullptr));
    }
    // The device initialised and waiting: no exchange has reached it yet.
    void ExpectSettling() {
        EXPECT_TRUE(Driver()->IsHidSettling());
        EXPECT_FALSE(Driver()->IsHidOpen());
        EXPECT_EQ(TrusketReply(L"query open"), L"1");
        EXPECT_EQ(TrusketReply(L"query settle"), L"none");
    }
    // The open completes once the device had its settle, with the panel's switch sent.
    void ExpectOpenAfterSettle(const wchar_t* panelSwitch) {
        ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return Driver()->IsHidOpen(); }));
        EXPECT_FALSE(Driver()->IsHidSettling());
        const std::wstring settle = TrusketReply(L"query settle");
        ASSERT_NE(settle, L"none");
        EXPECT_GE(std::stoll(settle), kSettleMs);
        EXPECT_EQ(TrusketReply(L"query switch"), panelSwitch);
        EXPECT_EQ(TrusketReply(L"query selected"), L"2");
    }
    // Closed, and nothing reaches the device for longer than a settle.
    void ExpectClosedWithoutExchange() {
        EXPECT_FALSE(Driver()->IsHidSettling());
        EXPECT_FALSE(Driver()->IsHidOpen());
        EXPECT_EQ(TrusketReply(L"query open"), L"0");
        skin_test::PumpFor(static_cast<DWORD>(kSettleMs + 300));
        EXPECT_EQ(TrusketReply(L"query settle"), L"none");
        EXPECT_FALSE(Driver()->IsHidOpen());
    }
    LRESULT Send(UINT message, WPARAM wParam = 0) { return ::SendMessageW(dlg->m_hWnd, message, wParam, 0); }
};

TEST_F(HidSettle, TheWindowIsBuiltWhileTheDeviceSettlesAndTheSwitchFollowsTheSettle) {
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 1"), 0);
    TrusketReply(L"set switch 0");
    Create();
    // The window's init returned with the whole window built and the device still settling.
    EXPECT_TRUE(Visible());
    EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), 1u);
    ExpectSettling();
    // The window thread serves its messages during the settle.
    EXPECT_TRUE(::SendMessageTimeoutW(dlg->m_hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 1000, nullptr) != 0);
    ExpectOpenAfterSettle(L"1");
    // The headset's button reaches the handler through the window the device was opened with.
    log->Clear();
    TrusketReply(L"button 2");
    EXPECT_TRUE(WaitForCall(L"OnDeviceNotify 5120 2"));
}

TEST_F(HidSettle, ARemovalDuringTheSettleClosesTheLibraryAndAnArrivalSettlesAnew) {
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 1"), 0);
    TrusketReply(L"set switch 0");
    Create();
    ExpectSettling();
    ASSERT_EQ(Hook(L"device remove"), 0);
    Send(UWM_DEVICE_REMOVED, 1);
    ExpectClosedWithoutExchange();

    ASSERT_EQ(Hook(L"device arrive"), 0);
    Send(UWM_DEVICE_ARRIVED);
    ExpectSettling();
    ExpectOpenAfterSettle(L"1");
}

TEST_F(HidSettle, AnArrivalDuringTheSettleKeepsTheOneSettleRunning) {
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 0"), 0);
    TrusketReply(L"set switch 1");
    Create();
    ExpectSettling();
    Send(UWM_DEVICE_ARRIVED);
    ExpectSettling();
    ExpectOpenAfterSettle(L"0");
    // Once open, a further arrival neither opens again nor exchanges.
    TrusketReply(L"set switch 1");
    Send(UWM_DEVICE_ARRIVED);
    skin_test::PumpFor(static_cast<DWORD>(kSettleMs + 300));
    EXPECT_TRUE(Driver()->IsHidOpen());
    EXPECT_EQ(TrusketReply(L"query switch"), L"1");
}

TEST_F(HidSettle, TheWindowEndingDuringTheSettleClosesTheLibraryAndAStartOpensAgain) {
    Create();
    ExpectSettling();
    dlg->CDialog::DestroyWindow();
    ExpectClosedWithoutExchange();
    dlg.reset();
    theApp.m_pMainWnd = nullptr;

    // A new window opens the device again on the same access layer.
    Create();
    ExpectSettling();
    ExpectOpenAfterSettle(L"0");
}

TEST_F(HidSettle, AFailedInitLeavesTheDeviceClosedWithNothingPending) {
    TrusketReply(L"ids 1111 2222"); // the HID side answers other ids: the init fails
    Create();
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(Driver()->IsHidSettling());
    EXPECT_EQ(TrusketReply(L"query open"), L"0");
    skin_test::PumpFor(static_cast<DWORD>(kSettleMs + 300));
    EXPECT_FALSE(Driver()->IsHidOpen());
    TrusketReply(L"ids pemblor");
}

} // namespace
