// The equaliser pages on the stand-in headset: the built-in presets reaching the device and
// recognised from its bands, the band sliders, the switch and what it enables, the change query,
// the factory's seven page names, the channel-count gates, and the defaults routines the pages
// give the effect-defaults pass.
#include "eq_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"

namespace {

using namespace eq_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

std::vector<int> PresetBands(int row) {
    std::vector<int> bands;
    for (float g : CEQHandler::kPresets[row]) {
        bands.push_back(static_cast<int>(g));
    }
    return bands;
}

TEST_F(EqPageTest, EachPresetReachesTheDeviceAndIsRecognisedFromItsBands) {
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
    SpeakerEQ* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    for (int row = 0; row < kEqPresetCount; ++row) {
        // From another preset, so that every band of this one is written.
        page->OnButtonClick(CEQHandler::kPresetButtons[(row + 1) % kEqPresetCount]);
        main->calls.clear();
        page->OnButtonClick(CEQHandler::kPresetButtons[row]);
        EXPECT_EQ(Bands(L"Speaker"), PresetBands(row)) << row;
        EXPECT_EQ(main->Count(L"UpdateStatus EQ_Slider10 0"), 1u) << row;
        // A page built afresh knows the preset from the device's bands alone.
        SpeakerEQ* fresh = OpenSpeaker();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->GetPresetIndex(), row);
        for (int i = 0; i <= kEqPresetCount; ++i) {
            EXPECT_EQ(Checked(fresh, CEQHandler::kPresetButtons[i]), i == row) << row << " " << i;
        }
        EXPECT_FLOAT_EQ(Position(fresh, L"Hz16K"), CEQHandler::kPresets[row][9]);
    }
}

TEST_F(EqPageTest, PresetMatchHoldsWithinTheTolerance) {
    struct Case {
        float gain30; // the Dance preset has +5 at 30 Hz
        int preset;
    } cases[] = {{5.0f, 0}, {5.04f, 0}, {4.96f, 0}, {5.06f, kEqUserDefined}, {5.05f, kEqUserDefined}};
    for (const Case& c : cases) {
        float gains[10];
        std::copy(std::begin(CEQHandler::kPresets[0]), std::end(CEQHandler::kPresets[0]), gains);
        gains[0] = c.gain30;
        EXPECT_EQ(CEQHandler::MatchEqPreset(gains), c.preset) << c.gain30;
    }
    const float flat[10] = {};
    EXPECT_EQ(CEQHandler::MatchEqPreset(flat), 11);
}

TEST_F(EqPageTest, BandSlidersReachTheDeviceTruncatedAndKeepTheirFraction) {
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
    SpeakerEQ* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    const wchar_t* sliders[10] = {L"Hz30", L"Hz60", L"Hz120", L"Hz250", L"Hz500",
                                  L"Hz1K", L"Hz2K", L"Hz4K",  L"Hz8K",  L"Hz16K"};
    const float values[10] = {3.7f, -3.7f, 1.0f, -12.0f, 0.4f, 20.0f, -20.0f, 7.9f, -0.9f, 14.0f};
    const std::vector<int> written = {3, -3, 1, -12, 0, 20, -20, 7, 0, 14};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(page->OnSliderChanged(sliders[i], values[i], 1), 1) << i;
        EXPECT_FLOAT_EQ(page->GetBandGain(i), values[i]);
    }
    EXPECT_EQ(Bands(L"Speaker"), written);
    EXPECT_EQ(main->Count(L"UpdateStatus EQ_Slider1 0"), 1u);
    EXPECT_EQ(main->Count(L"UpdateStatus EQ_Slider10 0"), 1u);
    EXPECT_TRUE(Checked(page, L"BtnUserDefine"));

    // A name that is no band's, even in another letter case, writes nothing but still matches.
    page->OnButtonClick(L"BtnRock");
    ASSERT_EQ(page->GetPresetIndex(), 5);
    EXPECT_EQ(page->OnSliderChanged(L"hz30", 9.0f, 1), 0);
    EXPECT_EQ(Bands(L"Speaker"), PresetBands(5));
    EXPECT_TRUE(Checked(page, L"BtnRock"));

    // A refused write keeps the page's gain, and nothing is reported.
    ASSERT_EQ(device->Hook(L"fail write EQ_Slider1 Speaker"), 0);
    main->calls.clear();
    EXPECT_EQ(page->OnSliderChanged(L"Hz30", -7.0f, 1), 0);
    EXPECT_FLOAT_EQ(page->GetBandGain(0), 6.0f);
    EXPECT_FLOAT_EQ(Position(page, L"Hz30"), 6.0f);
    EXPECT_EQ(main->Count(L"UpdateStatus EQ_Slider1 0"), 0u);
    EXPECT_EQ(page->ApplyPreset(12), 0);
    EXPECT_EQ(page->GetPresetIndex(), 5);
}

TEST_F(EqPageTest, TheSwitchEnablesThePageAndAFailedWriteIsNotShownAsDone) {
    SpeakerEQ* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    const wchar_t* followers[] = {L"Hz30", L"Hz16K", L"Text+20", L"TextDB3", L"EQ_Logo", L"BtnJazz",
                                  L"BtnUserDefine", L"BtnSave", L"BtnDelete", L"EQProfileName", L"EQProfileList"};
    EXPECT_FALSE(Checked(page, L"BtnEnableEQ"));
    for (const wchar_t* name : followers) {
        EXPECT_FALSE(Enabled(page, name)) << Narrow(name);
    }
    Click(page, L"BtnEnableEQ");
    EXPECT_EQ(Device(L"Speaker", L"Enable_EQ_GFX"), 1);
    EXPECT_EQ(main->Count(L"UpdateStatus Enable_EQ_GFX 1"), 1u);
    EXPECT_TRUE(Checked(page, L"BtnEnableEQ"));
    EXPECT_TRUE(page->IsEnabled());
    for (const wchar_t* name : followers) {
        EXPECT_TRUE(Enabled(page, name)) << Narrow(name);
    }
    // Refused: the box, the field and what the switch enables stay on, as the device is.
    ASSERT_EQ(device->Hook(L"fail write Enable_EQ_GFX Speaker"), 0);
    Click(page, L"BtnEnableEQ");
    EXPECT_EQ(Device(L"Speaker", L"Enable_EQ_GFX"), 1);
    EXPECT_EQ(main->Count(L"UpdateStatus Enable_EQ_GFX 1"), 1u);
    EXPECT_TRUE(Checked(page, L"BtnEnableEQ"));
    EXPECT_TRUE(page->IsEnabled());
    for (const wchar_t* name : followers) {
        EXPECT_TRUE(Enabled(page, name)) << Narrow(name);
    }
}

TEST_F(EqPageTest, TheChangeQueryCatchesADeviceChangeWhileThePageIsShown) {
    SpeakerEQ* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    // Switch off both ways: the bands are not compared.
    SetDevice(L"Speaker", L"EQ_Slider4", L"6");
    EXPECT_FALSE(page->IsAvailable());
    // Switched on behind the page's back.
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_FLOAT_EQ(Position(page, L"Hz250"), 6.0f);
    // On both ways, and band 5 differs.
    SetDevice(L"Speaker", L"EQ_Slider5", L"-9");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_FLOAT_EQ(Position(page, L"Hz500"), -9.0f);
    // Switched off on the device while the cache holds 1.
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"0");
    EXPECT_TRUE(page->IsAvailable());
}

TEST_F(EqPageTest, AGainPastTheSliderRangeIsShownClampedAndNotWrittenBack) {
    LoadScenario(device_testing::WriteScenario(
        L"pages_eq.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                 "Default = all\nVolume = 2 -96..0 0.75\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
                                 "Features0 = EQ\nEnable_EQ_GFX int 1 0..1\nEQ_Slider1 int 35\nEQ_Slider2 int -40\n")));
    SpeakerEQ* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    EXPECT_FLOAT_EQ(Position(page, L"Hz30"), 20.0f);
    EXPECT_FLOAT_EQ(Position(page, L"Hz60"), -20.0f);
    EXPECT_EQ(Device(L"Speaker", L"EQ_Slider1"), 35);
    EXPECT_EQ(Device(L"Speaker", L"EQ_Slider2"), -40);
}

TEST_F(EqPageTest, TheFactoryMakesThePageOfEachOfTheSevenNames) {
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"SpeakerEQ", L"SpeakerEQHandler"},     {L"DesktopSpeakerEQ", L"SpeakerEQHandler"},
        {L"SpeakerQuarterEQ", L"SpeakerQuarterEQHandler"}, {L"HeadPhoneEQ", L"HeadPhoneEQHandler"},
        {L"FrontHeadPhoneEQ", L"HeadPhoneEQHandler"}, {L"SPDIFOutEQ", L"SPDIFOutEQHandler"},
        {L"HeadsetEQ", L"HeadsetEQHandler"},
    };
    for (const auto& [page, handler] : names) {
        IHandler* made = CreateHandlerByName(page);
        ASSERT_NE(made, nullptr) << Narrow(page);
        EXPECT_NE(dynamic_cast<CEQHandler*>(made), nullptr);
        EXPECT_EQ(made->GetName(), handler);
        made->Release();
    }
    EXPECT_EQ(CreateHandlerByName(L"speakerEQ"), nullptr);
}

// The gates the later effect pages use, on a page frame with its content and warning layers.
class GatedPage : public CEQHandler {
public:
    using CEffectHandler::ApplyMultichannelGate;
    using CEffectHandler::ApplyStereoGate;
};

TEST_F(EqPageTest, ChannelCountGatesGreyOrHideThePageContent) {
    GatedPage* page = Open<GatedPage>(L"SpeakerEQ");
    ASSERT_NE(page, nullptr);
    // The scenario's speaker plays 8 channels.
    EXPECT_FALSE(page->ApplyStereoGate());
    EXPECT_FALSE(Enabled(page, L"GreyMainContent"));
    EXPECT_TRUE(Visible(page, L"WarningContent"));
    EXPECT_TRUE(page->ApplyMultichannelGate());
    EXPECT_TRUE(Visible(page, L"MainContent"));
    EXPECT_FALSE(Visible(page, L"WarningContent"));
    SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
    EXPECT_TRUE(page->ApplyStereoGate());
    EXPECT_TRUE(Enabled(page, L"GreyMainContent"));
    EXPECT_FALSE(Visible(page, L"WarningContent"));
    EXPECT_FALSE(page->ApplyMultichannelGate());
    EXPECT_FALSE(Visible(page, L"MainContent"));
    EXPECT_TRUE(Visible(page, L"WarningContent"));
}

// The effect-defaults pass with the routines the pages register: defaults only where the gate
// control cannot be read, and an existing device value never overwritten.
TEST_F(EqPageTest, TheDefaultsPassWritesDefaultsOnlyWhereTheGateReadFails) {
    RegisterEffectDefaultsRoutines();
    SetBands(L"Speaker", {4, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    SetBands(L"HeadPhone", {4, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    SetDevice(L"HeadPhone", L"Enable_EQ_GFX", L"1");
    SetDevice(L"SpeakerQuarter", L"EQ_Slider3", L"5");
    ASSERT_EQ(device->Hook(L"fail read Enable_EQ_GFX HeadPhone"), 0);
    ASSERT_EQ(device->Hook(L"fail read DevChannelNumControl DesktopSpeaker"), 0);
    device->di->InitEffectDefaults();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Bands(L"HeadPhone"), std::vector<int>(10, 0));
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_EQ_GFX"), 0);
    EXPECT_EQ(Bands(L"Speaker"), (std::vector<int>{4, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(Device(L"SpeakerQuarter", L"EQ_Slider3"), 5);
    // The channel setting pages' routine is registered too, but no endpoint offers "Setting", so
    // the pass never reaches it.
    EXPECT_EQ(Device(L"DesktopSpeaker", L"DevChannelNumControl"), 8);
}

} // namespace
