// The microphone boost page on the stand-in headset: the form the device's range calls for, the
// float level with its argument words, the check button's toggle between the range's ends, the
// switch before Windows Vista, the change query and the defaults routine.
#include "mic_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "MicInBoostHandler.h"

#include "skin/SkinSlider.h"

namespace {

using namespace mic_test;

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class MicBoostTest : public MicPageTest {
protected:
    CMicInBoostHandler* OpenBoost(const std::wstring& page = L"MicInBoost") { return Show<CMicInBoostHandler>(page); }
    // A microphone whose boost is the given control line.
    void LoadBoost(const wchar_t* file, const std::string& line) {
        // The feature list stays "none", so the cases differ only in the control line, for example
        // "BoostControl level-float 0 0..8 step 8".
        LoadScenario(MicScenario(file, "none", "BoostControl " + line + "\n"));
    }
    // Gives null when the control is missing or is not a slider, so callers assert the result
    // before using it.
    IxSkinSlider* Slider(IHandler* page) { return dynamic_cast<IxSkinSlider*>(Ctrl(page, L"Boost")); }
    // The two forms exclude each other: one call checks both that the wanted one is visible and
    // that the other is hidden.
    void ExpectSliderForm(IHandler* page, bool slider) {
        EXPECT_EQ(Visible(page, L"ShowSlider") != 0, slider);
        EXPECT_EQ(Visible(page, L"ShowCheckBox") != 0, !slider);
    }
};

TEST_F(MicBoostTest, TheRangeReadWithItsArgumentsPicksTheForm) {
    struct Case {
        const char* Line;
        bool Slider;
        int Min, Max, Step;
    };
    // The form follows from how many steps fit in the range. 0..30 by 10 gives three and 5..25 by
    // 5 gives four, so both get the slider, while 0..20 by 20 gives one and gets the check button.
    // A step of 0 also gets the slider.
    const Case cases[] = {
        {"level-float 0 0..1 step 1", false, 0, 1, 1},     // one step: the check button
        {"level-float 10 0..30 step 10", true, 0, 30, 10}, // three steps: the slider
        {"level-float 10 5..25 step 5", true, 5, 25, 5},
        {"level-float 0 0..20 step 20", false, 0, 20, 20},
        {"level-float 12 0..36 step 0", true, 0, 36, 0},   // no step: never divided by
    };
    for (const Case& c : cases) {
        LoadBoost(L"mic_boost_range.scenario", c.Line);
        CMicInBoostHandler* page = OpenBoost();
        ASSERT_NE(page, nullptr) << c.Line;
        ExpectSliderForm(page, c.Slider);
        EXPECT_EQ(page->GetMinimum(), c.Min) << c.Line;
        EXPECT_EQ(page->GetMaximum(), c.Max) << c.Line;
        EXPECT_EQ(page->GetStep(), c.Step) << c.Line;
        if (c.Slider) {
            IxSkinSlider* slider = Slider(page);
            ASSERT_NE(slider, nullptr);
            EXPECT_EQ(slider->GetMinimum(), c.Min) << c.Line;
            EXPECT_EQ(slider->GetMaximum(), c.Max) << c.Line;
            EXPECT_EQ(slider->GetSmallChange(), c.Step) << c.Line;
            // The slider is compared with the level the page holds, which ties the control, the
            // value label and GetLevel to the same number.
            EXPECT_FLOAT_EQ(slider->GetPos(), static_cast<float>(page->GetLevel())) << c.Line;
            EXPECT_EQ(Ctrl(page, L"BoostLowValue")->GetText(), std::to_wstring(c.Min)) << c.Line;
            EXPECT_EQ(Ctrl(page, L"BoostHighValue")->GetText(), std::to_wstring(c.Max)) << c.Line;
            EXPECT_EQ(Text(page, L"BoostValue"), std::to_wstring(page->GetLevel())) << c.Line;
        } else {
            EXPECT_EQ(Checked(page, L"BtnEnableBoost") != 0, page->GetLevel() != 0) << c.Line;
        }
    }
    // No range to read on a fresh page: 0 to 30 in steps of 1.
    LoadBoost(L"mic_boost_range.scenario", "level-float 10 0..30 step 10");
    // The fault must be in place before the page opens, since the range is read then. The scenario
    // itself offers step 10 and level 10, so the step of 1 and level of 0 found below can only be
    // the page's own fallback.
    ASSERT_EQ(device->Hook(L"fail read BoostControl"), 0);
    CMicInBoostHandler* page = OpenBoost();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    ASSERT_NE(page, nullptr);
    ExpectSliderForm(page, true);
    EXPECT_EQ(page->GetMaximum(), 30);
    EXPECT_EQ(page->GetStep(), 1);
    EXPECT_EQ(page->GetLevel(), 0);
}

TEST_F(MicBoostTest, EverySliderReportWritesTheFloatLevelAsGiven) {
    LoadBoost(L"mic_boost_free.scenario", "level-float 4 0..36 step 0");
    CMicInBoostHandler* page = OpenBoost();
    ASSERT_NE(page, nullptr);
    main->calls.clear();
    // The device gets the fraction while the page keeps a whole number: 12.7 is written as 12.7,
    // but the level and its label become 12 by truncation, not 13.
    EXPECT_EQ(page->OnSliderChanged(L"Boost", 12.7f, 0), 1);
    EXPECT_NEAR(Device(L"MicIn", L"BoostControl", L"0"), 12.7, 1e-4);
    EXPECT_EQ(page->GetLevel(), 12);
    EXPECT_EQ(Text(page, L"BoostValue"), L"12");
    EXPECT_EQ(page->OnSliderChanged(L"Boost", 20.25f, 1), 1);
    EXPECT_NEAR(Device(L"MicIn", L"BoostControl", L"0"), 20.25, 1e-4);
    EXPECT_EQ(Text(page, L"BoostValue"), L"20");
    // Neither the running report (last argument 0) nor the final one (1) is passed on to the main
    // window.
    EXPECT_TRUE(main->calls.empty());
    // Another slider's report and another button's click do nothing.
    CallsSince();
    EXPECT_EQ(page->OnSliderChanged(L"EchoLevel", 3.0f, 1), 0);
    page->OnButtonClick(L"BoostValue");
    EXPECT_EQ(CallsSince(), 0);
    // A refused write keeps the level and shows it.
    ASSERT_EQ(device->Hook(L"fail write BoostControl"), 0);
    // SetBoost returns 0 on a refused write. The level stays at the 20 left by the 20.25 report,
    // and the label must not show 30.
    EXPECT_EQ(page->SetBoost(30.0f), 0u);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(page->GetLevel(), 20);
    EXPECT_EQ(Text(page, L"BoostValue"), L"20");
}

TEST_F(MicBoostTest, TheCheckButtonTogglesBetweenTheRangeEnds) {
    // Minimum 0, maximum 8 and step 8 leave a single step, so the page takes the check button form
    // and each click jumps between 0 and 8.
    LoadBoost(L"mic_boost_switch.scenario", "level-float 0 0..8 step 8");
    CMicInBoostHandler* page = OpenBoost();
    ASSERT_NE(page, nullptr);
    ExpectSliderForm(page, false);
    Click(page, L"BtnEnableBoost");
    EXPECT_EQ(Device(L"MicIn", L"BoostControl", L"0"), 8);
    EXPECT_EQ(page->GetLevel(), 8);
    Click(page, L"BtnEnableBoost");
    EXPECT_EQ(Device(L"MicIn", L"BoostControl", L"0"), 0);
    EXPECT_EQ(page->GetLevel(), 0);
    EXPECT_FALSE(Checked(page, L"BtnEnableBoost"));

    LoadBoost(L"mic_boost_switch.scenario", "level-float 0 0..5 step 5");
    page = OpenBoost();
    ASSERT_NE(page, nullptr);
    // A click whose read fails writes level 0, not the maximum.
    ASSERT_EQ(device->Hook(L"fail read BoostControl"), 0);
    // Taken as a baseline because the device already holds 0. The value alone could not tell a
    // write of 0 from no write at all; only the count going up by one can.
    const int writes = Writes(L"BoostControl");
    page->OnButtonClick(L"BtnEnableBoost");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Writes(L"BoostControl"), writes + 1);
    EXPECT_EQ(Device(L"MicIn", L"BoostControl", L"0"), 0);
    // A refused click: the button shows the level the page still holds.
    ASSERT_EQ(device->Hook(L"fail write BoostControl"), 0);
    // Reading works again here and gives 0, so this click asks for the maximum of 5. The refused
    // write leaves the device and the page at 0, and the button must not stay checked.
    Click(page, L"BtnEnableBoost");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"BoostControl", L"0"), 0);
    EXPECT_EQ(page->GetLevel(), 0);
    EXPECT_FALSE(Checked(page, L"BtnEnableBoost"));
}

TEST_F(MicBoostTest, BeforeVistaTheBoostIsASwitchOnTheCheckButton) {
    // Set before the page opens, because it decides how the control is read. The fixture's
    // TearDown puts it back to TRUE for the tests that follow.
    theApp.m_bVistaOrLater = FALSE;
    LoadBoost(L"mic_boost_xp.scenario", "int 0 0..3");
    CMicInBoostHandler* page = OpenBoost(L"MicInBoost");
    ASSERT_NE(page, nullptr);
    ExpectSliderForm(page, false);
    EXPECT_FALSE(Checked(page, L"BtnEnableBoost"));
    Click(page, L"BtnEnableBoost");
    // The control is a plain integer here, read without the extra "0" argument that the float
    // level takes. Its range goes up to 3, yet the page writes only 0 or 1 and shows an "on" as
    // level 20.
    EXPECT_EQ(Device(L"MicIn", L"BoostControl"), 1);
    EXPECT_EQ(page->GetLevel(), 20);
    Click(page, L"BtnEnableBoost");
    EXPECT_EQ(Device(L"MicIn", L"BoostControl"), 0);
    EXPECT_EQ(page->GetLevel(), 0);
    // This changes the device behind the page's back, so the page knows nothing of it until
    // Refresh reads the switch again.
    SetDevice(L"MicIn", L"BoostControl", L"1");
    page->Refresh();
    EXPECT_TRUE(Checked(page, L"BtnEnableBoost"));
    EXPECT_EQ(page->GetLevel(), 20);
    // Maximum 20 with step 20 is again a single step, which agrees with the check button form.
    EXPECT_EQ(page->GetMaximum(), 20);
    EXPECT_EQ(page->GetStep(), 20);
    ExpectSliderForm(page, false);
}

TEST_F(MicBoostTest, TheChangeQueryNeedsTheFeatureAndADifferenceOfAtLeastTheTolerance) {
    LoadBoost(L"mic_boost_free.scenario", "level-float 10 0..30 step 0");
    CMicInBoostHandler* page = OpenBoost();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    // The page holds 10. A difference of 0.02 is below the tolerance and does not count as a
    // change; the 0.05 that follows does.
    SetDevice(L"MicIn", L"BoostControl", L"10.02", L"0");
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"MicIn", L"BoostControl", L"10.05", L"0");
    EXPECT_TRUE(page->IsAvailable());
    // Refresh takes over the device's level as the new point of comparison, so the same 10.05 no
    // longer counts as a change.
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    // An endpoint without the boost never asks.
    LoadScenario(MicScenario(L"mic_noboost.scenario", "none", ""));
    page = OpenBoost();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
}

TEST_F(MicBoostTest, TheDefaultsRoutineWritesOnlyAMissingOrInvalidBoost) {
    RegisterEffectDefaultsRoutines();
    // The fault names one endpoint, so the boost of DesktopMic stays readable. With 30 and 20
    // stored beforehand, a 0 on MicIn must come from the routine, and the 20 on DesktopMic shows
    // that a readable level is left alone.
    ASSERT_EQ(device->Hook(L"fail read BoostControl MicIn"), 0);
    SetDevice(L"DesktopMic", L"BoostControl", L"20", L"0");
    SetDevice(L"MicIn", L"BoostControl", L"30", L"0");
    CMicInBoostHandler::InitDefaults(2);
    CMicInBoostHandler::InitDefaults(10);
    // Cleared before the checks, which have to read MicIn themselves.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"BoostControl", L"0"), 0);
    EXPECT_EQ(Device(L"DesktopMic", L"BoostControl", L"0"), 20);

    // Before Vista only 0 and 1 are kept.
    theApp.m_bVistaOrLater = FALSE;
    // The control's range of 0..3 accepts all three stored values, so it is the routine that
    // judges them: 2 is reset to 0, 1 is kept, and 3 cannot be read at all and is also reset to 0.
    LoadScenario(device_testing::WriteScenario(
        L"mic_boost_xp_defaults.scenario",
        device_testing::Endpoint("MicIn", "MicIn", "capture", "active", "BoostControl int 2 0..3\n") +
            device_testing::Endpoint("DesktopMic", "DesktopMic", "capture", "active", "BoostControl int 1 0..3\n") +
            device_testing::Endpoint("FrontMic", "FrontMic", "capture", "active", "BoostControl int 3 0..3\n")));
    ASSERT_EQ(device->Hook(L"fail read BoostControl FrontMic"), 0);
    for (uint32_t type : {2u, 10u, 15u}) {
        CMicInBoostHandler::InitDefaults(type);
    }
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"BoostControl"), 0);
    EXPECT_EQ(Device(L"DesktopMic", L"BoostControl"), 1);
    EXPECT_EQ(Device(L"FrontMic", L"BoostControl"), 0);
}

} // namespace
