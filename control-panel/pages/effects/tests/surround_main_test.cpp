// The surround pages in the main dialog with the real main window handler and factory: the
// headset's button toggles the headphone-speaker effect and the headphone page shown follows,
// the page's switch reaches the headset's own switch, and a page switch during a speaker test
// ends the test without a late call to the closed page.
#include "main_page_fixture.h"

#include "QuibSurroundHeadPhoneHandler.h"
#include "SpeakerTest.h"

#include "skin/SkinButton.h"

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

using SurroundInMainDialog = PagesInMainDialog;

TEST_F(SurroundInMainDialog, TheHeadsetButtonTogglesTheEffectAndTheShownPageFollows) {
    Open();
    ASSERT_NE(Main(), nullptr);
    ASSERT_EQ(Hook(L"set HeadPhone DevChannelNumControl 2"), 0);
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 0"), 0);
    auto* page = Show<CHeadPhoneQuibSurroundHeadPhoneHandler>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsEnabled());
    ASSERT_EQ(TrusketReply(L"query open"), L"1");

    // The button of the headset: the effect goes on and the page shows it.
    TrusketReply(L"button 2");
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return page->IsEnabled() != FALSE; }));
    EXPECT_EQ(Reply(L"get HeadPhone Enable_KORDAX_HPSPK_LFX"), L"1");
    auto* button = dynamic_cast<IxSkinButton*>(page->FindControl(L"BtnEnableQuibSurroundHeadPhone"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->GetCheck());
    EXPECT_EQ(TrusketReply(L"query switch"), L"1");

    // The page's own switch reaches the headset's switch.
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableQuibSurroundHeadPhone"), 1);
    EXPECT_EQ(Reply(L"get HeadPhone Enable_KORDAX_HPSPK_LFX"), L"0");
    EXPECT_EQ(TrusketReply(L"query switch"), L"0");
    TrusketReply(L"button 2");
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return page->IsEnabled() != FALSE; }));
}

TEST_F(SurroundInMainDialog, LeavingThePageEndsItsSpeakerTestWithoutALateCall) {
    Open();
    ASSERT_NE(Main(), nullptr);
    ASSERT_EQ(Hook(L"sound output simulate"), 0);
    ASSERT_EQ(Hook(L"sound length hold"), 0);
    ASSERT_EQ(Hook(L"set HeadPhone DevChannelNumControl 2"), 0);
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 1"), 0);
    ASSERT_EQ(Hook(L"set HeadPhone KORDAX_HPSPK_USEHP 1"), 0);
    auto* page = Show<CHeadPhoneQuibSurroundHeadPhoneHandler>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    page->OnButtonClick(L"BtnSpeakerTest");
    SpeakerTestSequencer& test = Main()->SpeakerTest();
    ASSERT_TRUE(test.IsPlaying());
    ASSERT_EQ(test.GetListener(), static_cast<IHandler*>(page));

    // The page is dropped for another: the test ends and nothing refers to the page any more.
    Main()->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    skin_test::PumpMessages();
    EXPECT_EQ(Main()->GetCurrentPageName(), L"HeadPhoneEQ");
    EXPECT_FALSE(test.IsPlaying());
    IHandler* listener = test.GetListener();
    EXPECT_TRUE(listener == nullptr || CBaseHandler::IsLiveHandler(listener));
    // The stopped sound's report and a later sound reach no destroyed page.
    skin_test::PumpMessages();
    test.Play(SoundIndex::Center);
    test.Stop(FALSE);
    skin_test::PumpMessages();
}

} // namespace
