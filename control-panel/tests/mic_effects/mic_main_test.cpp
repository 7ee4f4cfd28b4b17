// The microphone pages in the main dialog with the real main window handler and factory: the
// library's boost event refreshes the boost page shown, on the UI thread, and no page that was
// closed; leaving the echo and voice changer page ends its normal-voice sample without a late call.
#include "main_page_fixture.h"

#include "MicInBoostHandler.h"
#include "MicInKaraokeHandler.h"
#include "MicSwitchHandlers.h"
#include "SpeakerTest.h"

#include "skin/SkinSlider.h"

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

using MicInMainDialog = PagesInMainDialog;

TEST_F(MicInMainDialog, TheBoostEventRefreshesTheShownBoostPageOnly) {
    Open();
    ASSERT_NE(Main(), nullptr);
    auto* page = Show<CMicInBoostHandler>(L"MicInBoost");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetLevel(), 10);
    // The headset changes its boost by itself: the library reports it on its own thread.
    ASSERT_EQ(Hook(L"set MicIn BoostControl 20 0"), 0);
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return page->GetLevel() == 20; }));
    auto* slider = dynamic_cast<IxSkinSlider*>(page->FindControl(L"Boost"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetPos(), 20.0f);

    // Another page is shown: the boost page is gone and a later event reaches nothing.
    auto* aec = Show<CMicInAECHandler>(L"MicInAEC");
    ASSERT_NE(aec, nullptr);
    ASSERT_EQ(Hook(L"set MicIn BoostControl 0 0"), 0);
    ASSERT_EQ(Hook(L"set MicIn BoostControl 30 0"), 0);
    skin_test::PumpFor(300);
    EXPECT_EQ(Main()->GetCurrentPageHandler(), static_cast<IHandler*>(aec));
    EXPECT_EQ(Main()->GetCurrentPageName(), L"MicInAEC");

    // Shown again, the page reads the device's level.
    page = Show<CMicInBoostHandler>(L"MicInBoost");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetLevel(), 30);
}

TEST_F(MicInMainDialog, LeavingTheVoicePageEndsItsSampleWithoutALateCall) {
    Open();
    ASSERT_NE(Main(), nullptr);
    ASSERT_EQ(Hook(L"sound output simulate"), 0);
    ASSERT_EQ(Hook(L"sound length hold"), 0);
    auto* page = Show<CMicInKaraokeHandler>(L"MicInQuibMagicVoice");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->SetMagicVoiceEnable(), 1u);
    ASSERT_EQ(page->SetMagicVoiceEnable(), 1u);
    SpeakerTestSequencer& test = Main()->SpeakerTest();
    ASSERT_TRUE(test.IsPlaying());
    EXPECT_EQ(test.GetCurrentIndex(), static_cast<int>(SoundIndex::VoiceNormal));
    ASSERT_EQ(test.GetListener(), static_cast<IHandler*>(page));

    Main()->SwitchDevicePage(L"MicInVol", FALSE);
    skin_test::PumpMessages();
    EXPECT_EQ(Main()->GetCurrentPageName(), L"MicInVol");
    EXPECT_FALSE(test.IsPlaying());
    IHandler* listener = test.GetListener();
    EXPECT_TRUE(listener == nullptr || CBaseHandler::IsLiveHandler(listener));
    EXPECT_EQ(Reply(L"query sound"), L"idle");
    // The stopped sample's report and a later sound reach no destroyed page: the late report is
    // absorbed, and the next sound's start and stop reach the listener of that moment only.
    struct Recorder : CBaseHandler {
        void OnSoundPlayStart(UINT n) override { heard.push_back("start " + std::to_string(n)); }
        void OnSoundPlayStop(UINT n) override { heard.push_back("stop " + std::to_string(n)); }
        std::vector<std::string> heard;
    } recorder;
    test.SetListener(&recorder);
    skin_test::PumpFor(300);
    EXPECT_TRUE(recorder.heard.empty());
    ASSERT_TRUE(test.Play(SoundIndex::Center));
    skin_test::PumpFor(300);
    EXPECT_TRUE(test.IsPlaying());
    test.Stop(FALSE);
    skin_test::PumpFor(300);
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"start 4", "stop 4"}));
    EXPECT_EQ(test.GetListener(), static_cast<IHandler*>(&recorder));
    test.ClearListener();
}

} // namespace
