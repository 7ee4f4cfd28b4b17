// The DTS Neo:PC page on the stand-in headset: each control reaching the device and back, the
// enabled states by switch and mode, the fan and the shape following the sliders, the reset,
// the multichannel gate, the exclusion of channel copy, the change query, the factory's names and
// the defaults routine; and the pictures of the three up-mix and virtualizer pages.
#include "upmix_fixture.h"

#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "ParolinHandler.h"

#include "skin/SkinShape.h"
#include "skin/SkinSlider.h"

namespace {

using namespace upmix_test;

// Registered while globals are initialised, so GDI+ is ready before the first test runs.
// GoogleTest takes ownership of the environment, so nothing here may delete it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

using NeoPC = CSpeakerDTSNeoPCHandler;

// Each test gets its own freshly opened page. Tests act either on the page, by clicks and slides,
// or on the device behind it with SetDevice, which the page shows only after Refresh.
class NeoPCPageTest : public UpmixPageTest {
protected:
    void SetUp() override {
        UpmixPageTest::SetUp();
        // A fatal failure in the base set-up returns only from that function. Without this check
        // the page would be opened on a half-built fixture.
        if (HasFatalFailure()) {
            return;
        }
        page = Open<NeoPC>(L"SpeakerDTSNeoPC");
        // When this fails, GoogleTest skips the test body, so the tests can use the page without
        // checking it again.
        ASSERT_NE(page, nullptr);
        // The tests compare the whole list of reports, so anything logged while the page was
        // opened must go first.
        main->calls.clear();
    }
    // The 22 controls that follow the switch, enabled as expected from the given entry on.
    void ExpectEnabledFrom(size_t firstDisabled, const char* what) {
        // Entry 0 is the switch itself and is left out. With firstDisabled 1 all the others must
        // be disabled, with 4 only entries 1 to 3 are enabled, and with kControlCount every one
        // is.
        for (size_t i = 1; i < NeoPC::kControlCount; ++i) {
            EXPECT_EQ(Enabled(page, NeoPC::kControls[i]), i < firstDisabled) << what << " " << Narrow(NeoPC::kControls[i]);
        }
    }
    // Stands in for a drag: the control is moved first, then the handler is called by hand with
    // the same value. Flag 0 is a position during the drag, flag 1 the final one.
    void Slide(const std::wstring& name, float value, int flag) {
        auto* slider = dynamic_cast<IxSkinSlider*>(Ctrl(page, name));
        ASSERT_NE(slider, nullptr);
        slider->SetValue(value, FALSE);
        page->OnSliderChanged(name, value, flag);
    }
    int FanAngle() { return Ctrl(page, L"Fan")->GetClipAngle(); }
    // The list stays empty when the control is missing or is not a shape. ExpectStops then fails
    // on the count instead of reading past the end.
    std::vector<double> Stops() {
        std::vector<double> offsets;
        if (auto* shape = dynamic_cast<CxSkinShape*>(Ctrl(page, L"Shape"))) {
            for (const CGradientStop* stop : shape->GetGradientStops()) {
                offsets.push_back(stop->m_dOffset);
            }
        }
        return offsets;
    }
    NeoPC* page = nullptr;
};

void ExpectStops(const std::vector<double>& stops, double a, double b, double c) {
    // The count must hold before the elements are read. A failure here leaves only this helper, so
    // the calling test still runs on.
    ASSERT_EQ(stops.size(), 3u);
    // The offsets are results of floating-point arithmetic, so they are compared with a tolerance.
    EXPECT_NEAR(stops[0], a, 1e-9);
    EXPECT_NEAR(stops[1], b, 1e-9);
    EXPECT_NEAR(stops[2], c, 1e-9);
}

TEST_F(NeoPCPageTest, EachControlReachesTheDeviceAndComesBack) {
    EXPECT_EQ(page->GetName(), L"SpeakerDTSNeoPC");
    EXPECT_TRUE(Visible(page, L"MainContent"));
    EXPECT_FALSE(Visible(page, L"WarningContent"));
    EXPECT_TRUE(Enabled(page, L"BtnEnableDTSNeoPC"));
    ExpectEnabledFrom(1, "off");
    EXPECT_EQ(Position(page, L"CenterGain"), 5.0f);
    EXPECT_EQ(Position(page, L"Dimension"), 7.0f);
    EXPECT_TRUE(Checked(page, L"BtnMovieMode"));

    // On in movie mode: only the logo and the mode buttons follow.
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableDTSNeoPC"), TRUE);
    EXPECT_EQ(Device(L"Speaker", L"Enable_NEOPC_LFX"), 1);
    // Movie mode is the mode at the start, so switching on enables entries 1 to 3 and leaves the
    // music controls from entry 4 on disabled.
    ExpectEnabledFrom(4, "movie");
    // Music: all of them.
    main->calls.clear();
    EXPECT_EQ(page->OnButtonClick(L"BtnMusicMode"), TRUE);
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_MODE"), 1);
    // The report ends in 0 for a parameter such as the mode, while the reports of the effect
    // switches end in 1.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus NEOPC_MODE 0"}));
    EXPECT_TRUE(Checked(page, L"BtnMusicMode"));
    ExpectEnabledFrom(NeoPC::kControlCount, "music");

    // Every slider position is written; only the final one is reported.
    main->calls.clear();
    Slide(L"CenterGain", 8.7f, 0);
    // The device takes whole steps and the fraction is dropped, not rounded: 8.7 is written as 8.
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN"), 8);
    EXPECT_TRUE(main->calls.empty());
    Slide(L"CenterGain", 9.0f, 1);
    Slide(L"Dimension", 2.0f, 1);
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN"), 9);
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_SLIDER_DIMENSION"), 2);
    // The whole list is compared, so an extra report or another order fails as well.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus NEOPC_SLIDER_CENTERGAIN 0",
                                                      L"UpdateStatus NEOPC_SLIDER_DIMENSION 0"}));

    // And back.
    SetDevice(L"Speaker", L"NEOPC_MODE", L"0");
    SetDevice(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN", L"3");
    SetDevice(L"Speaker", L"NEOPC_SLIDER_DIMENSION", L"10");
    page->Refresh();
    EXPECT_TRUE(Checked(page, L"BtnMovieMode"));
    EXPECT_FALSE(Checked(page, L"BtnMusicMode"));
    EXPECT_EQ(Position(page, L"CenterGain"), 3.0f);
    EXPECT_EQ(Position(page, L"Dimension"), 10.0f);
    ExpectEnabledFrom(4, "movie again");
    // A slider whose value cannot be read keeps its place; an unreadable mode disables the rest.
    ASSERT_EQ(device->Hook(L"fail read NEOPC_SLIDER_DIMENSION Speaker"), 0);
    ASSERT_EQ(device->Hook(L"fail read NEOPC_MODE Speaker"), 0);
    page->Refresh();
    EXPECT_EQ(Position(page, L"Dimension"), 10.0f);
    EXPECT_TRUE(Checked(page, L"BtnMovieMode"));
    ExpectEnabledFrom(4, "mode unreadable");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // A name the page has no button for is answered with TRUE too.
    EXPECT_EQ(page->OnButtonClick(L"Elsewhere"), TRUE);
}

TEST_F(NeoPCPageTest, TheFanFollowsTheCentreGainAndTheShapeTheDimension) {
    // After the refresh of the build: 5 of 10 and 7 of 10.
    EXPECT_EQ(FanAngle(), 50);
    ExpectStops(Stops(), 0.0, 0.3, 0.7);
    const struct {
        float gain;
        int angle;
    } fans[] = {{0.0f, 90}, {10.0f, 10}, {2.0f, 74}, {7.0f, 34}};
    // The expected angle is 90 less 80 times the slider's share of its range: gain 2 of 10 gives
    // 90 - 16 = 74. Keep 7 as the last entry, because the refused write further down expects the
    // device to hold it.
    for (const auto& f : fans) {
        Slide(L"CenterGain", f.gain, 0);
        EXPECT_EQ(FanAngle(), f.angle) << f.gain;
    }
    const struct {
        float dimension;
        double a, b, c;
    } shapes[] = {{0.0f, 0.6, 1.0, 1.0}, {10.0f, 0.0, 0.0, 0.4}, {5.0f, 0.1, 0.5, 0.9}};
    // The middle stop is 1 less a tenth of the dimension, and the outer ones lie 0.4 to each side,
    // held within 0 and 1. For 5 that gives 0.1, 0.5 and 0.9; for 0 the middle is 1, so the last
    // stop is held at 1.
    for (const auto& s : shapes) {
        Slide(L"Dimension", s.dimension, 1);
        ExpectStops(Stops(), s.a, s.b, s.c);
    }
    EXPECT_EQ(NeoPC::FanAngle(3.0f, 0), 90); // a slider without range draws the widest fan

    // A refused write: 0, no report, and the slider, with the fan, back at the device's value.
    main->calls.clear();
    ASSERT_EQ(device->Hook(L"fail write NEOPC_SLIDER_CENTERGAIN Speaker"), 0);
    EXPECT_EQ(page->SetCenterGain(4, TRUE), 0);
    // Slide puts the control at 10 before the handler hears of it, so finding it at 7 again shows
    // that the handler moved it back.
    Slide(L"CenterGain", 10.0f, 1);
    EXPECT_EQ(Position(page, L"CenterGain"), 7.0f);
    EXPECT_EQ(FanAngle(), 34);
    EXPECT_TRUE(main->calls.empty());
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
}

TEST_F(NeoPCPageTest, ResetPutsBothSlidersBackToTheirDefaults) {
    // Both sliders leave their defaults first; otherwise a reset that did nothing would pass.
    Slide(L"CenterGain", 1.0f, 1);
    Slide(L"Dimension", 9.0f, 1);
    main->calls.clear();
    EXPECT_EQ(page->OnButtonClick(L"BtnReset"), TRUE);
    EXPECT_EQ(Position(page, L"CenterGain"), 5.0f);
    EXPECT_EQ(Position(page, L"Dimension"), 7.0f);
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN"), 5);
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_SLIDER_DIMENSION"), 7);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus NEOPC_SLIDER_CENTERGAIN 0",
                                                      L"UpdateStatus NEOPC_SLIDER_DIMENSION 0"}));
    EXPECT_EQ(FanAngle(), 50);
    ExpectStops(Stops(), 0.0, 0.3, 0.7);
}

TEST_F(NeoPCPageTest, ThePageNeedsMoreThanTwoChannels) {
    SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
    // Changed while the page is gated, so that the slider tells whether Refresh filled in the
    // controls: it stays at 5 now and shows 9 once the gate opens.
    SetDevice(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN", L"9");
    page->Refresh();
    EXPECT_FALSE(Visible(page, L"MainContent"));
    EXPECT_TRUE(Visible(page, L"WarningContent"));
    EXPECT_EQ(Position(page, L"CenterGain"), 5.0f); // nothing filled in
    SetDevice(L"Speaker", L"DevChannelNumControl", L"4");
    // Four channels would open the gate, so the warning that follows comes from the failed read
    // alone. An unreadable count is treated as too few.
    ASSERT_EQ(device->Hook(L"fail read DevChannelNumControl Speaker"), 0);
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"WarningContent"));
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"MainContent"));
    EXPECT_FALSE(Visible(page, L"WarningContent"));
    EXPECT_EQ(Position(page, L"CenterGain"), 9.0f);
}

TEST_F(NeoPCPageTest, OnItSwitchesChannelCopyOffAndOffItLeavesIt) {
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    EXPECT_EQ(page->ToggleEnable(), 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_NEOPC_LFX"), 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_Channel_COPY_LFX"), 0);
    // Channel copy is reported before the effect's own switch.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_Channel_COPY_LFX 1",
                                                      L"UpdateStatus Enable_NEOPC_LFX 1"}));
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    // Writes are counted because the value alone would not reveal a write of the same 1.
    const int copyWrites = Writes(L"Enable_Channel_COPY_LFX");
    EXPECT_EQ(page->ToggleEnable(), 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_NEOPC_LFX"), 0);
    EXPECT_EQ(Writes(L"Enable_Channel_COPY_LFX"), copyWrites);

    // An unreadable switch counts as off: the effect goes on and channel copy off.
    ASSERT_EQ(device->Hook(L"fail read Enable_NEOPC_LFX Speaker"), 0);
    EXPECT_EQ(page->ToggleEnable(), 1);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"Enable_NEOPC_LFX"), 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_Channel_COPY_LFX"), 0);

    // A refused switch leaves channel copy, reports nothing and shows the device again.
    page->Refresh();
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    main->calls.clear();
    ASSERT_EQ(device->Hook(L"fail write Enable_NEOPC_LFX Speaker"), 0);
    auto* button = dynamic_cast<IxSkinButton*>(Ctrl(page, L"BtnEnableDTSNeoPC"));
    ASSERT_NE(button, nullptr);
    // The test calls the handler directly, so it has to flip the button as a real click would. The
    // device still holds 1, and the check below shows that the handler restored the button.
    button->SetCheck(FALSE, FALSE); // the button's own flip
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableDTSNeoPC"), TRUE);
    EXPECT_EQ(Device(L"Speaker", L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_TRUE(Checked(page, L"BtnEnableDTSNeoPC"));
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
}

TEST_F(NeoPCPageTest, TheChangeQueryComparesTheParametersOnlyWhileTheEffectIsOn) {
    EXPECT_FALSE(page->IsAvailable());
    // With the effect off a changed parameter is not seen. The 1 also matters later: the value 2
    // used in the loop must differ from it.
    SetDevice(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN", L"1");
    EXPECT_FALSE(page->IsAvailable());
    ExpectChangeSeen(page, L"Speaker", L"Enable_NEOPC_LFX", L"1");
    for (const wchar_t* control : {L"NEOPC_MODE", L"NEOPC_SLIDER_CENTERGAIN", L"NEOPC_SLIDER_DIMENSION"}) {
        // The starting values are mode 0, gain 1 and dimension 7, so 2 is a change for each, even
        // for the mode after it is limited to 1.
        ExpectChangeSeen(page, L"Speaker", control, L"2"); // the mode is held at 1
    }
    // The channel count is not compared.
    SetDevice(L"Speaker", L"DevChannelNumControl", L"6");
    EXPECT_FALSE(page->IsAvailable());
}

TEST_F(NeoPCPageTest, OneClassServesTheThreeSpeakerPagesAndItsButtonOpensTheSpeakerSettings) {
    for (const wchar_t* name : {L"SpeakerDTSNeoPC", L"SpeakerQuarterDTSNeoPC", L"DesktopSpeakerDTSNeoPC"}) {
        ExpectMade(name, typeid(NeoPC), L"SpeakerDTSNeoPC");
    }
    // The page from SetUp is hidden before another one is opened in the same window.
    Hide(page);
    NeoPC* quarter = Open<NeoPC>(L"SpeakerQuarterDTSNeoPC");
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->OnButtonClick(L"ChannelsSetting"), TRUE);
    // The quarter page also asks for the settings of the Speaker endpoint.
    EXPECT_EQ(Posted(UWM_OPEN_SETTING_PAGE), EndpointType::Speaker);
}

TEST_F(NeoPCPageTest, DefaultsAreWrittenOnlyWhereTheSwitchCannotBeRead) {
    const wchar_t* const controls[] = {L"Enable_NEOPC_LFX", L"NEOPC_MODE", L"NEOPC_SLIDER_CENTERGAIN",
                                       L"NEOPC_SLIDER_DIMENSION"};
    for (const wchar_t* control : controls) {
        // 1 is none of the defaults 0, 0, 5 and 7, so a value left alone can be told from one that
        // was written.
        SetDevice(L"Speaker", control, L"1");
    }
    const int before = device->Calls();
    NeoPC::InitDefaults(EndpointType::Speaker);
    // With a readable switch the routine makes a single device call and leaves the values as they
    // are. The count is taken before the test reads the device itself.
    EXPECT_EQ(device->Calls() - before, 1);
    EXPECT_EQ(Device(L"Speaker", L"NEOPC_SLIDER_DIMENSION"), 1);
    ASSERT_EQ(device->Hook(L"fail read Enable_NEOPC_LFX Speaker"), 0);
    NeoPC::InitDefaults(EndpointType::Speaker);
    // Cleared before the loop, which reads the switch back as well.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // In the order of the controls array. The slider defaults 5 and 7 are the values the reset
    // button restores.
    const int expected[] = {0, 0, 5, 7};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Device(L"Speaker", controls[i]), expected[i]) << Narrow(controls[i]);
    }
}

// --- pictures -----------------------------------------------------------------------------------

TEST_F(NeoPCPageTest, PicturesOfTheThreePages) {
    // The pictures are only saved; nothing here compares them, and the test fails only when a page
    // does not open. The device state carries over from one picture to the next, so the order of
    // the steps matters.
    SetDevice(L"Speaker", L"Enable_NEOPC_LFX", L"1");
    SetDevice(L"Speaker", L"NEOPC_MODE", L"1");
    SetDevice(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN", L"3");
    page->Refresh();
    SavePicture(L"neopc_music");
    SetDevice(L"Speaker", L"NEOPC_MODE", L"0");
    page->Refresh();
    SavePicture(L"neopc_movie");
    SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
    page->Refresh();
    SavePicture(L"neopc_2ch_warning");
    Hide(page);

    SetDevice(L"Speaker", L"Enable_SURRSENS_LFX", L"1");
    SetDevice(L"Speaker", L"ENABLE_SURRSENS_DIALOGCLARITY", L"1");
    SetDevice(L"Speaker", L"SURRSENS_EXPFACTOR", L"60");
    // The channel count is still 2 from the last Neo:PC picture, and this page shows its content
    // only on a stereo device.
    auto* dtsss = Open<CSpeakerDTSSSHandler>(L"SpeakerDTSSS");
    ASSERT_NE(dtsss, nullptr);
    SavePicture(L"dtsss_speakers");
    SetDevice(L"Speaker", L"Enable_SURRSENS_USEHP", L"1");
    dtsss->Refresh();
    SavePicture(L"dtsss_headphones");
    // The gate is the reverse of Neo:PC's: here eight channels bring the warning. The count then
    // stays at 8 for the first Parolin picture.
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    dtsss->Refresh();
    SavePicture(L"dtsss_8ch_warning");
    Hide(dtsss);

    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    auto* parolin = Open<CSpeakerParolinHandler>(L"SpeakerParolin");
    ASSERT_NE(parolin, nullptr);
    SavePicture(L"parolin_8ch");
    SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
    parolin->Refresh();
    SavePicture(L"parolin_2ch_warning");
    Hide(parolin);

    // Right-to-left and CJK texts.
    SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
    for (const wchar_t* code : {L"ar-AE", L"ja-JP"}) {
        // The language is chosen before the pages are opened, and each page is opened anew for
        // each language.
        UseLanguage(code);
        auto* localized = Open<CSpeakerDTSSSHandler>(L"SpeakerDTSSS");
        ASSERT_NE(localized, nullptr);
        SavePicture(std::wstring(L"dtsss_") + code);
        Hide(localized);
        // Neo:PC needs more than two channels. The count goes back to 2 after its picture, so the
        // next language again starts with a stereo device.
        SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
        auto* neo = Open<NeoPC>(L"SpeakerDTSNeoPC");
        ASSERT_NE(neo, nullptr);
        SavePicture(std::wstring(L"neopc_") + code);
        Hide(neo);
        SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
        auto* up = Open<CSpeakerParolinHandler>(L"SpeakerParolin");
        ASSERT_NE(up, nullptr);
        SavePicture(std::wstring(L"parolin_") + code);
        Hide(up);
    }
}

} // namespace
