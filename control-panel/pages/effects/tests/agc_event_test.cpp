// The automatic gain page in the main dialog with the real main window handler: a change of the
// headset's gain switch, reported on the configuration library's own thread, refreshes the page
// while it is shown and reaches no page once it was closed.
#include "main_dialog_fixture.h"

#include "AGCHandler.h"
#include "MainHandler.h"

#include "skin/SkinButton.h"

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class GainPageInMainDialog : public MainDialog {
protected:
    void SetUp() override {
        MainDialog::SetUp();
        attachHandler = false;
    }
    CMainHandler* Main() { return dlg != nullptr ? dynamic_cast<CMainHandler*>(dlg->GetMainHandler()) : nullptr; }
    CAGCHandler* ShowGainPage() {
        Main()->SwitchDevicePage(L"MicInAGC", FALSE);
        skin_test::PumpMessages();
        return dynamic_cast<CAGCHandler*>(Main()->GetCurrentPageHandler());
    }
    // The gain switch as the device layer's cache holds it (-1 when it holds none).
    int Cached() {
        int32_t value = -1;
        void* pValue = &value;
        return Driver()->GetControlByType(2, L"AGCControl", &pValue, 1, 4, nullptr, 0, 0, 0, 1) == 0 ? value : -1;
    }
    static bool IsChecked(CAGCHandler* page) {
        auto* button = dynamic_cast<IxSkinButton*>(page->FindControl(L"BtnEnableAGC"));
        return button != nullptr && button->GetCheck();
    }
};

TEST_F(GainPageInMainDialog, TheLibrarysGainEventRefreshesTheShownPageOnly) {
    ASSERT_EQ(Hook(L"set MicIn AGCControl 0"), 0);
    Open();
    ASSERT_NE(Main(), nullptr);
    CAGCHandler* page = ShowGainPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(IsChecked(page));

    // The headset turns its gain control on by itself: the page follows.
    ASSERT_EQ(Hook(L"set MicIn AGCControl 1"), 0);
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return IsChecked(page); }));
    EXPECT_EQ(Cached(), 1);

    // The page is closed while the next event is on its way, and once more after it closed: no
    // page refreshes the switch, so the cache keeps the value the page last read.
    ASSERT_EQ(Hook(L"set MicIn AGCControl 0"), 0);
    Main()->SwitchDevicePage(L"MicInVol", FALSE);
    skin_test::PumpMessages();
    EXPECT_EQ(Main()->GetCurrentPageName(), L"MicInVol");
    ASSERT_EQ(Hook(L"set MicIn AGCControl 1"), 0);
    ASSERT_EQ(Hook(L"set MicIn AGCControl 0"), 0);
    ::Sleep(300);
    skin_test::PumpMessages();
    EXPECT_EQ(Cached(), 1);
    EXPECT_EQ(Reply(L"get MicIn AGCControl"), L"0");

    // Shown again, the page reads the device.
    page = ShowGainPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(IsChecked(page));
}

} // namespace
