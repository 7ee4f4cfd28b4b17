// The karaoke pages on the stand-in headset: the two effects' switches and what they enable (the
// ticks and labels of each scale, the reset buttons, the logo), the sliders, the reset buttons,
// an endpoint without one of the features, the change query, the factory's names, the defaults
// routine, and a picture of the page with those of the level-effect pages.
#include "level_effect_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"

namespace {

using namespace level_test;

// Registering from a namespace-scope initializer makes the environment known before the test run
// starts. GoogleTest takes ownership of the object and deletes it, so nothing here may delete it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The key-shift and vocal-cancel controls that follow their switch.
const std::vector<std::wstring> kKeyShiftGroup = {L"KeyShifting", L"KeyShiftValue", L"Tick1", L"Tick2", L"Tick3",
                                                  L"Tick4",       L"Tick5",         L"Low",   L"High",  L"BtnKSReset"};
// VocalCanellation is the spelling the page's controls are looked up by, so it must stay as it is.
// The switch buttons and the logo are in neither group: a button stays enabled while its effect is
// off, and the logo depends on both effects.
const std::vector<std::wstring> kVocalGroup = {L"VocalCanellation", L"VocalCancelValue", L"Tick6", L"Tick7",
                                               L"Tick8",            L"Tick9",            L"Tick10", L"Voice",
                                               L"NoVoice",          L"BtnVCReset"};

// Pages open through Show, which hides the page shown before, so a test may open several in turn.
class KaraokeTest : public LevelPageTest {
protected:
    // Returned as the base class, since the tests need only what the karaoke handlers share.
    // Device values a test wants on the page from the start must be set before this call; later
    // ones need a Refresh.
    CKaraokeHandler* OpenSpeaker() { return Show<CSpeakerKaraokeHandler>(L"SpeakerKaraoke"); }
    void ExpectGroup(IHandler* page, const std::vector<std::wstring>& group, bool enabled) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed name
        // tells which control was wrong.
        for (const std::wstring& name : group) {
            EXPECT_EQ(Enabled(page, name), enabled) << Narrow(name);
        }
    }
};

TEST_F(KaraokeTest, EachSwitchTurnsItsEffectAndItsGroupOnAndTheLogoFollowsEither) {
    CKaraokeHandler* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    ExpectGroup(page, kKeyShiftGroup, false);
    ExpectGroup(page, kVocalGroup, false);
    EXPECT_FALSE(Enabled(page, L"Sonqel_Logo"));
    EXPECT_TRUE(Enabled(page, L"BtnEnableKeyShifting"));
    // The level is read and shown even while its effect is off and the box is disabled.
    EXPECT_EQ(Text(page, L"VocalCancelValue"), L"50");

    Click(page, L"BtnEnableKeyShifting");
    EXPECT_EQ(Device(L"Speaker", L"Enable_KEYSHIFT_GFX"), 1);
    EXPECT_TRUE(Checked(page, L"BtnEnableKeyShifting"));
    ExpectGroup(page, kKeyShiftGroup, true);
    ExpectGroup(page, kVocalGroup, false);
    EXPECT_TRUE(Enabled(page, L"Sonqel_Logo"));
    // The whole list is compared and was not cleared after opening, so this also proves that
    // building the page reports nothing.
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus Enable_KEYSHIFT_GFX 1"});

    Click(page, L"BtnEnableVocalCanellation");
    EXPECT_EQ(Device(L"Speaker", L"Enable_VOCALCANCEL_GFX"), 1);
    ExpectGroup(page, kVocalGroup, true);
    Click(page, L"BtnEnableKeyShifting");
    EXPECT_EQ(Device(L"Speaker", L"Enable_KEYSHIFT_GFX"), 0);
    ExpectGroup(page, kKeyShiftGroup, false);
    // Vocal cancel is still on here, so switching key shift off must not take the logo with it.
    EXPECT_TRUE(Enabled(page, L"Sonqel_Logo"));
    Click(page, L"BtnEnableVocalCanellation");
    EXPECT_FALSE(Enabled(page, L"Sonqel_Logo"));

    // A refused switch: the button and the page stay as the device is, and the next click
    // writes the opposite of the device's state again.
    ASSERT_EQ(device->Hook(L"fail write Enable_VOCALCANCEL_GFX"), 0);
    main->calls.clear();
    Click(page, L"BtnEnableVocalCanellation");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_FALSE(Checked(page, L"BtnEnableVocalCanellation"));
    EXPECT_EQ(page->GetSwitch(CKaraokeHandler::VocalCancel), 0u);
    ExpectGroup(page, kVocalGroup, false);
    EXPECT_TRUE(main->calls.empty());
    // A button that had kept its own flipped state would now write 0. The 1 on the device shows
    // that the refused click left no trace.
    Click(page, L"BtnEnableVocalCanellation");
    EXPECT_EQ(Device(L"Speaker", L"Enable_VOCALCANCEL_GFX"), 1);
    EXPECT_TRUE(Checked(page, L"BtnEnableVocalCanellation"));
}

TEST_F(KaraokeTest, SlidersWriteTruncatedLevelsAndResetsWriteEvenAnUnchangedLevel) {
    SetDevice(L"Speaker", L"Enable_KEYSHIFT_GFX", L"1");
    SetDevice(L"Speaker", L"Enable_VOCALCANCEL_GFX", L"1");
    SetDevice(L"Speaker", L"KEYSHIFT_LEVEL", L"4");
    CKaraokeHandler* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    EXPECT_FLOAT_EQ(Position(page, L"KeyShifting"), 4.0f);
    EXPECT_EQ(Text(page, L"KeyShiftValue"), L"4");
    main->calls.clear();
    // Truncation goes toward zero: -2.7 becomes -2, where rounding down or to the nearest would
    // give -3.
    EXPECT_EQ(page->OnSliderChanged(L"KeyShifting", -2.7f, 1), 1);
    EXPECT_EQ(Device(L"Speaker", L"KEYSHIFT_LEVEL"), -2);
    EXPECT_EQ(Text(page, L"KeyShiftValue"), L"-2");
    // 49.9 must become 49. Rounding would give 50, the level the page starts with, and the write
    // would look as if it had not happened.
    EXPECT_EQ(page->OnSliderChanged(L"VocalCanellation", 49.9f, 0), 1);
    EXPECT_EQ(Device(L"Speaker", L"VOCALCANCEL_LEVEL"), 49);
    EXPECT_EQ(Text(page, L"VocalCancelValue"), L"49");
    // The last number of a level's status is 0 whatever was written, here -2 and 49; it does not
    // carry the level.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus KEYSHIFT_LEVEL 0",
                                                       L"UpdateStatus VOCALCANCEL_LEVEL 0"}));
    // The return value 0 says that the name belongs to no slider of this page, while 1 above means
    // the change was handled.
    EXPECT_EQ(page->OnSliderChanged(L"Hz30", 3.0f, 1), 0);

    main->calls.clear();
    page->OnButtonClick(L"BtnVCReset");
    EXPECT_EQ(Device(L"Speaker", L"VOCALCANCEL_LEVEL"), 50);
    EXPECT_FLOAT_EQ(Position(page, L"VocalCanellation"), 50.0f);
    EXPECT_EQ(Text(page, L"VocalCancelValue"), L"50");
    page->OnButtonClick(L"BtnKSReset");
    EXPECT_EQ(Device(L"Speaker", L"KEYSHIFT_LEVEL"), 0);
    EXPECT_EQ(Text(page, L"KeyShiftValue"), L"0");
    // At the reset value already: written and reported again.
    CallsSince();
    page->OnButtonClick(L"BtnKSReset");
    // Exactly one property operation: the reset writes without reading the level first. The
    // level-effect pages differ here, as their reset skips a level that is already right.
    EXPECT_EQ(CallsSince(), 1);
    // One vocal-cancel reset and two key-shift resets since the list was cleared, in click order.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus VOCALCANCEL_LEVEL 0",
                                                       L"UpdateStatus KEYSHIFT_LEVEL 0",
                                                       L"UpdateStatus KEYSHIFT_LEVEL 0"}));

    // Refused writes change nothing on the page and report nothing.
    ASSERT_EQ(device->Hook(L"fail write KEYSHIFT_LEVEL"), 0);
    main->calls.clear();
    // The setter returns 0 when the device refuses the write. Level 6 differs from the current 0,
    // so a page that updated itself before checking the result would be caught below.
    EXPECT_EQ(page->SetKeyShiftLevel(6.0f), 0u);
    page->OnButtonClick(L"BtnKSReset");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(page->GetLevel(CKaraokeHandler::KeyShift), 0);
    EXPECT_EQ(Text(page, L"KeyShiftValue"), L"0");
    EXPECT_FLOAT_EQ(Position(page, L"KeyShifting"), 0.0f);
    EXPECT_TRUE(main->calls.empty());

    // The value boxes only show: typed text is written nowhere.
    CallsSince();
    page->OnTextChanged(L"KeyShiftValue", L"5");
    page->OnTextBoxKillFocus(L"VocalCancelValue", L"7");
    // Zero operations means that the boxes do not even cause a read.
    EXPECT_EQ(CallsSince(), 0);
    EXPECT_EQ(Device(L"Speaker", L"KEYSHIFT_LEVEL"), 0);
}

TEST_F(KaraokeTest, AnEndpointWithoutThePitchShifterShowsKeyShiftOffAndKeepsVocalCancel) {
    // The feature list names only VocalFading, yet the key-shift controls exist and can be read,
    // with the switch at 1 and the level at 3. What the page shows as off therefore follows from
    // the feature list, not from a failed read. The scenario must be loaded before the page is
    // opened.
    LoadScenario(device_testing::WriteScenario(
        L"karaoke_vocal_only.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                 "Default = all\nVolume = 2 -96..0 0.75\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
                                 "Features0 = VocalFading\nEnable_KEYSHIFT_GFX int 1 0..1\nKEYSHIFT_LEVEL int 3 -12..12\n"
                                 "Enable_VOCALCANCEL_GFX int 0 0..1\nVOCALCANCEL_LEVEL int 50 0..100\n")));
    CKaraokeHandler* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Enabled(page, L"BtnEnableKeyShifting"));
    EXPECT_FALSE(Checked(page, L"BtnEnableKeyShifting"));
    EXPECT_EQ(page->GetSwitch(CKaraokeHandler::KeyShift), 0u);
    ExpectGroup(page, kKeyShiftGroup, false);
    // The level is still read from the device, though the effect counts as off.
    EXPECT_EQ(Text(page, L"KeyShiftValue"), L"3");
    // The device is not written for the missing feature.
    EXPECT_EQ(Device(L"Speaker", L"Enable_KEYSHIFT_GFX"), 1);
    Click(page, L"BtnEnableVocalCanellation");
    EXPECT_EQ(Device(L"Speaker", L"Enable_VOCALCANCEL_GFX"), 1);
    ExpectGroup(page, kVocalGroup, true);
    EXPECT_TRUE(Enabled(page, L"Sonqel_Logo"));
}

TEST_F(KaraokeTest, TheChangeQueryComparesALevelOnlyWhileItsEffectIsOn) {
    CKaraokeHandler* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"KEYSHIFT_LEVEL", L"5");
    SetDevice(L"Speaker", L"VOCALCANCEL_LEVEL", L"20");
    // The levels now differ from the page (5 against 0 and 20 against 50), but both effects are
    // off, so the query reports no change.
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"Enable_VOCALCANCEL_GFX", L"1");
    // A changed switch counts by itself; Refresh then takes over the switch and the levels, which
    // makes the query false again.
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_EQ(Text(page, L"VocalCancelValue"), L"20");
    SetDevice(L"Speaker", L"VOCALCANCEL_LEVEL", L"30");
    // The switch is unchanged this time, so only the level, 30 against the 20 shown, can make the
    // query true.
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    SetDevice(L"Speaker", L"Enable_KEYSHIFT_GFX", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"KEYSHIFT_LEVEL", L"-7");
    // The same for key shift, now that it is on: -7 on the device against 5 on the page.
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FLOAT_EQ(Position(page, L"KeyShifting"), -7.0f);
}

TEST_F(KaraokeTest, TheFactoryMakesThePageOfEachOfTheSevenNames) {
    // Seven page names share four handler names; the quarter and desktop speaker pages use the
    // speaker's, and the front headphone page uses the headphone's.
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"SpeakerKaraoke", L"SpeakerKaraokeHandler"},        {L"SpeakerQuarterKaraoke", L"SpeakerKaraokeHandler"},
        {L"DesktopSpeakerKaraoke", L"SpeakerKaraokeHandler"}, {L"HeadPhoneQuibSonqel", L"HeadPhoneKaraokeHandler"},
        {L"FrontHeadPhoneQuibSonqel", L"HeadPhoneKaraokeHandler"}, {L"SPDIFOutKaraoke", L"SPDIFOutKaraokeHandler"},
        {L"HeadsetQuibSonqel", L"HeadsetKaraokeHandler"},
    };
    for (const auto& [page, handler] : names) {
        IHandler* made = CreateHandlerByName(page);
        // ASSERT is needed because the lines below dereference the pointer.
        ASSERT_NE(made, nullptr) << Narrow(page);
        EXPECT_NE(dynamic_cast<CKaraokeHandler*>(made), nullptr);
        EXPECT_EQ(made->GetName(), handler);
        // The caller holds the reference the factory hands out and must release it.
        made->Release();
    }
}

TEST_F(KaraokeTest, TheDefaultsPassWritesAllFourOnlyWhenTheKeyShiftSwitchIsMissing) {
    // The routines must be registered before InitEffectDefaults runs the pass.
    RegisterEffectDefaultsRoutines();
    for (const wchar_t* endpoint : {L"Speaker", L"HeadPhone"}) {
        SetDevice(endpoint, L"Enable_VOCALCANCEL_GFX", L"1");
        SetDevice(endpoint, L"VOCALCANCEL_LEVEL", L"10");
        SetDevice(endpoint, L"KEYSHIFT_LEVEL", L"3");
    }
    // A failing read stands for a missing control. The speaker lacks the key-shift switch, the one
    // control the routine tests; the headphones lack only a level, which must not trigger any
    // write.
    ASSERT_EQ(device->Hook(L"fail read Enable_KEYSHIFT_GFX Speaker"), 0);
    ASSERT_EQ(device->Hook(L"fail read VOCALCANCEL_LEVEL HeadPhone"), 0);
    device->di->InitEffectDefaults();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // The speaker's values could all be read, yet they are overwritten: 1 becomes 0, 10 becomes 50
    // and 3 becomes 0.
    EXPECT_EQ(Device(L"Speaker", L"Enable_VOCALCANCEL_GFX"), 0);
    EXPECT_EQ(Device(L"Speaker", L"VOCALCANCEL_LEVEL"), 50);
    EXPECT_EQ(Device(L"Speaker", L"KEYSHIFT_LEVEL"), 0);
    // The headphones keep 1, 10 and 3, although their vocal-cancel level could not be read during
    // the pass.
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_VOCALCANCEL_GFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"VOCALCANCEL_LEVEL"), 10);
    EXPECT_EQ(Device(L"HeadPhone", L"KEYSHIFT_LEVEL"), 3);
}

// The pages as a user sees them, effect on, with a level moved.
TEST_F(KaraokeTest, PicturesOfTheKaraokeAndLevelEffectPages) {
    SetDevice(L"Speaker", L"Enable_KEYSHIFT_GFX", L"1");
    SetDevice(L"Speaker", L"KEYSHIFT_LEVEL", L"-4");
    CKaraokeHandler* karaoke = OpenSpeaker();
    ASSERT_NE(karaoke, nullptr);
    SavePicture(L"SpeakerKaraoke");
    const std::pair<const wchar_t*, const wchar_t*> pages[] = {
        {L"SpeakerQuibDynamicBass", L"Enable_VIRTUALBASS_LFX"},
        {L"SpeakerQuibGlintar", L"Enable_GLINTAR_LFX"},
        {L"SpeakerQuibSmartVolume", L"Enable_ADAPTIVEVOLUME_GFX"},
        {L"SpeakerQuibVoiceClarity", L"Enable_VOICECLARITY_LFX"},
    };
    for (const auto& [name, control] : pages) {
        // The switch is set before the page is opened, so that the picture shows the controls
        // enabled.
        SetDevice(L"Speaker", control, L"1");
        ASSERT_NE(OpenLevel(name), nullptr);
        SavePicture(name);
    }
    // Dynamic bass off, as the page first shows on a new headset.
    SetDevice(L"Speaker", L"Enable_VIRTUALBASS_LFX", L"0");
    ASSERT_NE(OpenLevel(L"SpeakerQuibDynamicBass"), nullptr);
    // A name of its own keeps this picture apart from the one taken with the effect on.
    SavePicture(L"SpeakerQuibDynamicBass_Off");
}

} // namespace
