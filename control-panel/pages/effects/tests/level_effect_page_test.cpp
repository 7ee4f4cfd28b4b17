// The level-effect pages on the stand-in headset: each level's slider and number box reaching
// the device and back, the box inputs each page accepts or refuses with its range message, the
// reset buttons, the switch with what it enables, the change query, smart volume's mode, dynamic
// bass's mode writes, the factory's names and the defaults routines of the effect-defaults pass.
#include "level_effect_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"

namespace {

using namespace level_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// One level of one page.
struct Level {
    const wchar_t* page;
    const wchar_t* switchControl;
    const wchar_t* control;
    const wchar_t* slider;
    const wchar_t* box;
    int minimum;
    int maximum;
    const wchar_t* message;
    const wchar_t* reset; // null: the page has no reset button
    int resetValue;
    int other; // a level in range that is not the reset value
    size_t index; // the level's place on its page
};

const Level kLevels[] = {
    {L"SpeakerQuibGlintar", L"Enable_GLINTAR_LFX", L"GLINTAR_LEVEL", L"SparvelLevel", L"LevelTextBox", 0, 6,
     L"Please input 0 -- 6", L"ResetSparvel", 3, 2, 0},
    {L"HeadPhoneQuibDynamicBass", L"Enable_VIRTUALBASS_LFX", L"VIRTUALBASS_Level", L"BassLevel", L"LevelTextBox", 0,
     10, L"Please input 0 -- 10", L"ResetBassLevel", 5, 8, 0},
    {L"HeadPhoneQuibDynamicBass", L"Enable_VIRTUALBASS_LFX", L"VIRTUALBASS_CutOffFrequency", L"CutoffFrequency",
     L"FrequencyTextBox", 100, 400, L"Please input 100 -- 400", L"ResetFrequency", 200, 250, 1},
    {L"HDMIQuibSmartVolume", L"Enable_ADAPTIVEVOLUME_GFX", L"ADAPTIVEVOLUME_LEVEL", L"VolumeLevel", L"LevelTextBox", 0,
     100, L"Please input 0 -- 100", nullptr, 0, 33, 0},
    {L"SpeakerQuibVoiceClarity", L"Enable_VOICECLARITY_LFX", L"VOICECLARITY_LEVEL", L"VoiceClarityLevel",
     L"LevelTextBox", 0, 6, L"Please input 0 -- 6", L"ResetVoiceLevel", 3, 4, 0},
    {L"SpeakerQuibVoiceClarity", L"Enable_VOICECLARITY_LFX", L"VOICECLARITY_NOISESUPP_LEVEL", L"SuppLevel",
     L"SuppLevelTextBox", 0, 20, L"Please input 0 -- 20", L"ResetSuppLevel", 0, 11, 1},
};

// The endpoint a page name begins with.
std::wstring EndpointOf(const std::wstring& page) {
    return page.substr(0, page.find(L"Quib"));
}

class LevelEffectTest : public LevelPageTest {
protected:
    // The page opened with the effect on and the level at `level` on the device.
    CLevelEffectHandler* OpenAt(const Level& l, int level) {
        SetDevice(EndpointOf(l.page), l.switchControl, L"1");
        SetDevice(EndpointOf(l.page), l.control, std::to_wstring(level));
        CLevelEffectHandler* page = OpenLevel(l.page);
        main->calls.clear();
        Messages().clear();
        return page;
    }
    double DeviceLevel(const Level& l) { return Device(EndpointOf(l.page), l.control); }
    std::wstring Status(const Level& l) { return L"UpdateStatus " + std::wstring(l.control) + L" 0"; }
};

TEST_F(LevelEffectTest, EachSliderReachesTheDeviceAndADeviceChangeComesBackToIt) {
    for (const Level& l : kLevels) {
        SCOPED_TRACE(Narrow(l.control));
        CLevelEffectHandler* page = OpenAt(l, l.other);
        ASSERT_NE(page, nullptr);
        EXPECT_FLOAT_EQ(Position(page, l.slider), static_cast<float>(l.other));
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.other));
        // A position with a fraction is written truncated, and the box follows.
        EXPECT_EQ(page->OnSliderChanged(l.slider, static_cast<float>(l.maximum) - 0.1f, 1), 1);
        EXPECT_EQ(DeviceLevel(l), l.maximum - 1);
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.maximum - 1));
        EXPECT_EQ(main->calls, std::vector<std::wstring>{Status(l)});
        EXPECT_FALSE(page->IsAvailable());
        // The device changes the level by itself: the change query sees it and the refresh shows it.
        SetDevice(EndpointOf(l.page), l.control, std::to_wstring(l.minimum));
        EXPECT_TRUE(page->IsAvailable());
        page->Refresh();
        EXPECT_FALSE(page->IsAvailable());
        EXPECT_FLOAT_EQ(Position(page, l.slider), static_cast<float>(l.minimum));
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.minimum));
        // A refused write leaves the device, the page's level and the box, and the thumb goes back.
        ASSERT_EQ(device->Hook(L"fail write " + std::wstring(l.control)), 0);
        main->calls.clear();
        EXPECT_EQ(page->OnSliderChanged(l.slider, static_cast<float>(l.other), 1), 1);
        ASSERT_EQ(device->Hook(L"clear faults"), 0);
        EXPECT_EQ(DeviceLevel(l), l.minimum);
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.minimum));
        EXPECT_FLOAT_EQ(Position(page, l.slider), static_cast<float>(l.minimum));
        EXPECT_TRUE(main->calls.empty());
        // Another slider's name is not this page's.
        EXPECT_EQ(page->OnSliderChanged(L"Hz30", 1.0f, 1), 0);
    }
}

TEST_F(LevelEffectTest, ARefreshWhoseReadFailsKeepsWhatThePageShowed) {
    const Level& l = kLevels[0];
    CLevelEffectHandler* page = OpenAt(l, 5);
    ASSERT_NE(page, nullptr);
    SetDevice(L"Speaker", l.control, L"1");
    ASSERT_EQ(device->Hook(L"fail read " + std::wstring(l.control)), 0);
    page->Refresh();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(page->GetLevel(0), 5);
    EXPECT_EQ(Text(page, l.box), L"5");
    EXPECT_FLOAT_EQ(Position(page, l.slider), 5.0f);
    EXPECT_TRUE(Checked(page, L"BtnEnableGlintar"));
}

TEST_F(LevelEffectTest, TheNumberBoxTakesItsLeadingDigitsAndRefusesANumberOutOfRange) {
    constexpr int kRefused = -1000;
    for (const Level& l : kLevels) {
        // Text without digits reads 0 and "1.5" reads 1; each is taken only where the range has it.
        auto inRange = [&l](int v) { return v >= l.minimum && v <= l.maximum ? v : kRefused; };
        const std::pair<std::wstring, int> inputs[] = {
            {std::to_wstring(l.minimum), l.minimum},
            {std::to_wstring(l.maximum), l.maximum},
            {std::to_wstring(l.minimum - 1), kRefused},
            {std::to_wstring(l.maximum + 1), kRefused},
            {L"", inRange(0)},
            {L"abc", inRange(0)},
            {L"1.5", inRange(1)},
            {L"-1", kRefused},
            {L" " + std::to_wstring(l.maximum) + L"x", l.maximum},
            {L"0" + std::to_wstring(l.maximum), l.maximum},
            {L"99999999999999999999999999", kRefused},
            {L"-4294967296", kRefused},
            {std::wstring(3000, L'7'), kRefused},
        };
        for (const auto& [text, expected] : inputs) {
            SCOPED_TRACE(Narrow(l.control) + " \"" + Narrow(text.substr(0, 30)) + "\"");
            CLevelEffectHandler* page = OpenAt(l, l.other);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->OnTextChanged(l.box, text), 1);
            if (expected == kRefused) {
                EXPECT_EQ(Messages(), std::vector<std::wstring>{l.message});
                EXPECT_EQ(DeviceLevel(l), l.other);
                EXPECT_EQ(Text(page, l.box), std::to_wstring(l.other));
                EXPECT_TRUE(main->calls.empty());
            } else {
                EXPECT_TRUE(Messages().empty());
                EXPECT_EQ(DeviceLevel(l), expected);
                EXPECT_EQ(Text(page, l.box), std::to_wstring(expected));
                EXPECT_FLOAT_EQ(Position(page, l.slider), static_cast<float>(expected));
                EXPECT_EQ(main->calls, std::vector<std::wstring>{Status(l)});
            }
        }
        // The level it already has is not written again.
        CLevelEffectHandler* page = OpenAt(l, l.other);
        CallsSince();
        EXPECT_EQ(page->OnTextChanged(l.box, std::to_wstring(l.other)), 1);
        EXPECT_EQ(CallsSince(), 0);
        EXPECT_TRUE(main->calls.empty());
        // Typed but not confirmed: leaving the box shows the level again, and writes nothing.
        if (auto* box = dynamic_cast<IxSkinTextBox*>(Ctrl(page, l.box))) {
            box->SetText(std::to_wstring(l.minimum + 1), FALSE);
        }
        EXPECT_EQ(page->OnTextBoxKillFocus(l.box, std::to_wstring(l.minimum + 1)), 1);
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.other));
        EXPECT_EQ(DeviceLevel(l), l.other);
        // A refused write shows the device's level in the box.
        ASSERT_EQ(device->Hook(L"fail write " + std::wstring(l.control)), 0);
        EXPECT_EQ(page->OnTextChanged(l.box, std::to_wstring(l.maximum)), 1);
        ASSERT_EQ(device->Hook(L"clear faults"), 0);
        EXPECT_EQ(DeviceLevel(l), l.other);
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.other));
        EXPECT_EQ(page->GetLevel(l.index), l.other);
        EXPECT_TRUE(main->calls.empty());
    }
}

TEST_F(LevelEffectTest, AResetButtonWritesItsValueOnlyWhenTheLevelDiffers) {
    for (const Level& l : kLevels) {
        if (l.reset == nullptr) {
            continue;
        }
        SCOPED_TRACE(Narrow(l.reset));
        CLevelEffectHandler* page = OpenAt(l, l.other);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->OnButtonClick(l.reset), 1);
        EXPECT_EQ(DeviceLevel(l), l.resetValue);
        EXPECT_FLOAT_EQ(Position(page, l.slider), static_cast<float>(l.resetValue));
        EXPECT_EQ(Text(page, l.box), std::to_wstring(l.resetValue));
        EXPECT_EQ(main->calls, std::vector<std::wstring>{Status(l)});
        // Already at the reset value: no call reaches the device, no status.
        main->calls.clear();
        CallsSince();
        EXPECT_EQ(page->OnButtonClick(l.reset), 1);
        EXPECT_EQ(CallsSince(), 0);
        EXPECT_TRUE(main->calls.empty());
    }
    // Smart volume has no reset button: no other name than its switch does anything.
    CLevelEffectHandler* page = OpenAt(kLevels[3], 33);
    CallsSince();
    for (const wchar_t* name : {L"ResetSparvel", L"ResetVolumeLevel", L"Mode", L"btnEnableSmartVol"}) {
        EXPECT_EQ(page->OnButtonClick(name), 1);
    }
    EXPECT_EQ(CallsSince(), 0);
}

TEST_F(LevelEffectTest, TheSwitchClickedOnThePageTurnsTheEffectOnAndEnablesItsControls) {
    const struct {
        const wchar_t* page;
        const wchar_t* control;
        const wchar_t* button;
        const wchar_t* logo;
    } pages[] = {
        {L"SpeakerQuibGlintar", L"Enable_GLINTAR_LFX", L"BtnEnableGlintar", L"Glintar_Logo"},
        {L"SpeakerQuibDynamicBass", L"Enable_VIRTUALBASS_LFX", L"BtnEnableDynamicBass", L"DynamicBass_Logo"},
        {L"SpeakerQuibSmartVolume", L"Enable_ADAPTIVEVOLUME_GFX", L"BtnEnableSmartVol", L"SmartVol_Logo"},
        {L"HeadsetQuibVoiceClarity", L"Enable_VOICECLARITY_LFX", L"BtnEnableVoiceClarity", L"VoiceClarity_Logo"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(Narrow(p.page));
        const std::wstring endpoint = EndpointOf(p.page);
        CLevelEffectHandler* page = OpenLevel(p.page);
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(Checked(page, p.button));
        EXPECT_FALSE(Enabled(page, L"MainContent"));
        EXPECT_FALSE(Enabled(page, p.logo));
        EXPECT_TRUE(Enabled(page, p.button));
        main->calls.clear();
        Click(page, p.button);
        EXPECT_EQ(Device(endpoint, p.control), 1);
        EXPECT_TRUE(Checked(page, p.button));
        EXPECT_TRUE(Enabled(page, L"MainContent"));
        EXPECT_TRUE(Enabled(page, p.logo));
        EXPECT_EQ(main->Count(L"UpdateStatus " + std::wstring(p.control) + L" 1"), 1u);
        // A refused write: the button shows the device's state again, nothing is reported.
        ASSERT_EQ(device->Hook(L"fail write " + std::wstring(p.control)), 0);
        main->calls.clear();
        Click(page, p.button);
        ASSERT_EQ(device->Hook(L"clear faults"), 0);
        EXPECT_EQ(Device(endpoint, p.control), 1);
        EXPECT_TRUE(Checked(page, p.button));
        EXPECT_TRUE(Enabled(page, L"MainContent"));
        EXPECT_TRUE(main->calls.empty());
        Click(page, p.button);
        EXPECT_EQ(Device(endpoint, p.control), 0);
        EXPECT_FALSE(Checked(page, p.button));
        EXPECT_FALSE(Enabled(page, L"MainContent"));
        EXPECT_FALSE(Enabled(page, p.logo));
    }
}

TEST_F(LevelEffectTest, TheChangeQueryComparesTheLevelsOnlyWhileTheEffectIsOn) {
    const Level& frequency = kLevels[2];
    CLevelEffectHandler* page = OpenLevel(frequency.page);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"HeadPhone", frequency.control, L"300");
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"HeadPhone", frequency.switchControl, L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_EQ(Text(page, frequency.box), L"300");
    SetDevice(L"HeadPhone", frequency.control, L"310");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    SetDevice(L"HeadPhone", frequency.switchControl, L"0");
    EXPECT_TRUE(page->IsAvailable());

    // Smart volume's mode counts too, and also only while the effect is on.
    auto* smart = static_cast<SmartVol*>(OpenLevel(L"SpeakerQuibSmartVolume"));
    ASSERT_NE(smart, nullptr);
    SetDevice(L"Speaker", L"ADAPTIVEVOLUME_MODE", L"2");
    EXPECT_FALSE(smart->IsAvailable());
    SetDevice(L"Speaker", L"Enable_ADAPTIVEVOLUME_GFX", L"1");
    smart->Refresh();
    EXPECT_FALSE(smart->IsAvailable());
    SetDevice(L"Speaker", L"ADAPTIVEVOLUME_MODE", L"0");
    EXPECT_TRUE(smart->IsAvailable());
}

TEST_F(LevelEffectTest, SmartVolumeShowsTheDeviceModeAndWritesTheChosenItem) {
    SetDevice(L"Speaker", L"Enable_ADAPTIVEVOLUME_GFX", L"1");
    auto* page = static_cast<SmartVol*>(OpenLevel(L"SpeakerQuibSmartVolume"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ComboSelection(page, L"Mode"), 0);
    main->calls.clear();
    page->OnComboSelChanged(L"Mode", 1);
    EXPECT_EQ(Device(L"Speaker", L"ADAPTIVEVOLUME_MODE"), 1);
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus ADAPTIVEVOLUME_MODE 0"});
    // A third choice writes 2, which the page shows as its second item.
    page->OnComboSelChanged(L"Mode", 2);
    EXPECT_EQ(Device(L"Speaker", L"ADAPTIVEVOLUME_MODE"), 2);
    page->Refresh();
    EXPECT_EQ(ComboSelection(page, L"Mode"), 1);
    EXPECT_EQ(page->GetModeChoice(), 1u);
    SetDevice(L"Speaker", L"ADAPTIVEVOLUME_MODE", L"0");
    page->Refresh();
    EXPECT_EQ(ComboSelection(page, L"Mode"), 0);
    // A refused choice: the list shows the device's mode again and nothing is reported.
    ASSERT_EQ(device->Hook(L"fail write ADAPTIVEVOLUME_MODE"), 0);
    main->calls.clear();
    if (auto* combo = dynamic_cast<IxSkinComboBox*>(Ctrl(page, L"Mode"))) {
        combo->SetCurSel(1, FALSE);
    }
    EXPECT_EQ(page->SetMode(1), 0u);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"ADAPTIVEVOLUME_MODE"), 0);
    EXPECT_EQ(ComboSelection(page, L"Mode"), 0);
    EXPECT_TRUE(main->calls.empty());
    // Other lists are not the mode's.
    page->OnComboSelChanged(L"mode", 1);
    EXPECT_EQ(Device(L"Speaker", L"ADAPTIVEVOLUME_MODE"), 0);
}

TEST_F(LevelEffectTest, DynamicBassWritesTheModeWhenSwitchedOnEvenIfTheSwitchIsRefused) {
    auto* page = static_cast<DynamicBass*>(OpenLevel(L"SpeakerQuibDynamicBass"));
    ASSERT_NE(page, nullptr);
    SetDevice(L"Speaker", L"VIRTUALBASS_Mode", L"0");
    EXPECT_EQ(page->SetEnable(1), 1u);
    EXPECT_EQ(Device(L"Speaker", L"Enable_VIRTUALBASS_LFX"), 1);
    EXPECT_EQ(Device(L"Speaker", L"VIRTUALBASS_Mode"), 1);
    // Off: only the switch.
    SetDevice(L"Speaker", L"VIRTUALBASS_Mode", L"0");
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableDynamicBass"), 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_VIRTUALBASS_LFX"), 0);
    EXPECT_EQ(Device(L"Speaker", L"VIRTUALBASS_Mode"), 0);
    // Refused switch: the mode is written all the same and the page stays off.
    ASSERT_EQ(device->Hook(L"fail write Enable_VIRTUALBASS_LFX"), 0);
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableDynamicBass"), 1);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"VIRTUALBASS_Mode"), 1);
    EXPECT_EQ(page->GetSwitch(), 0u);
    EXPECT_FALSE(Checked(page, L"BtnEnableDynamicBass"));
    EXPECT_EQ(page->Reserved(), 0u);
}

TEST_F(LevelEffectTest, TheFactoryMakesOneClassForEveryEndpointsPage) {
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"SpeakerQuibGlintar", L"QuibGlintarHandler"},           {L"HDMIQuibGlintar", L"QuibGlintarHandler"},
        {L"HeadsetQuibDynamicBass", L"QuibDynamicBassHandler"},   {L"SPDIFOutQuibDynamicBass", L"QuibDynamicBassHandler"},
        {L"FrontHeadPhoneQuibSmartVolume", L"QuibSmartVolHandler"}, {L"LineInQuibVoiceClarity", L"QuibVoiceClarityHandler"},
        {L"SpeakerQuibVoiceClarity", L"QuibVoiceClarityHandler"},
    };
    for (const auto& [page, handler] : names) {
        IHandler* made = CreateHandlerByName(page);
        ASSERT_NE(made, nullptr) << Narrow(page);
        EXPECT_NE(dynamic_cast<CLevelEffectHandler*>(made), nullptr);
        EXPECT_EQ(made->GetName(), handler);
        made->Release();
    }
    EXPECT_EQ(CreateHandlerByName(L"SpeakerQuibglintar"), nullptr);
}

// The effect-defaults pass with the routines the pages register: each control is tested by
// itself, and only a control the device has no value of gets its default.
TEST_F(LevelEffectTest, TheDefaultsPassWritesEachMissingControlAndDynamicBassModeAlways) {
    RegisterEffectDefaultsRoutines();
    SetDevice(L"Speaker", L"GLINTAR_LEVEL", L"5");
    SetDevice(L"Speaker", L"Enable_GLINTAR_LFX", L"1");
    SetDevice(L"HeadPhone", L"Enable_GLINTAR_LFX", L"1");
    SetDevice(L"HeadPhone", L"GLINTAR_LEVEL", L"4");
    SetDevice(L"Speaker", L"VOICECLARITY_LEVEL", L"2");
    SetDevice(L"Speaker", L"VOICECLARITY_NOISESUPP_LEVEL", L"9");
    SetDevice(L"Speaker", L"VIRTUALBASS_Level", L"8");
    SetDevice(L"Speaker", L"VIRTUALBASS_Mode", L"0");
    SetDevice(L"HeadPhone", L"VIRTUALBASS_Mode", L"0");
    SetDevice(L"Speaker", L"ADAPTIVEVOLUME_LEVEL", L"40");
    SetDevice(L"Speaker", L"ADAPTIVEVOLUME_MODE", L"2");
    // The speaker has no Glintar level (its switch can be read) and the headphones no switch.
    ASSERT_EQ(device->Hook(L"fail read GLINTAR_LEVEL Speaker"), 0);
    ASSERT_EQ(device->Hook(L"fail read Enable_GLINTAR_LFX HeadPhone"), 0);
    ASSERT_EQ(device->Hook(L"fail read VOICECLARITY_LEVEL Speaker"), 0);
    ASSERT_EQ(device->Hook(L"fail read VIRTUALBASS_CutOffFrequency Speaker"), 0);
    ASSERT_EQ(device->Hook(L"fail read ADAPTIVEVOLUME_MODE Speaker"), 0);
    SetDevice(L"Speaker", L"VIRTUALBASS_CutOffFrequency", L"350");
    device->di->InitEffectDefaults();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // Glintar: 7, one above what the box accepts; the readable controls are kept.
    EXPECT_EQ(Device(L"Speaker", L"GLINTAR_LEVEL"), 6); // 7, held at the device's top
    EXPECT_EQ(Device(L"Speaker", L"Enable_GLINTAR_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_GLINTAR_LFX"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"GLINTAR_LEVEL"), 4);
    EXPECT_EQ(Device(L"Speaker", L"VOICECLARITY_LEVEL"), 6); // 7 likewise
    EXPECT_EQ(Device(L"Speaker", L"VOICECLARITY_NOISESUPP_LEVEL"), 9);
    EXPECT_EQ(Device(L"Speaker", L"VIRTUALBASS_Level"), 8);
    EXPECT_EQ(Device(L"Speaker", L"VIRTUALBASS_CutOffFrequency"), 200);
    EXPECT_EQ(Device(L"Speaker", L"ADAPTIVEVOLUME_LEVEL"), 40);
    EXPECT_EQ(Device(L"Speaker", L"ADAPTIVEVOLUME_MODE"), 0);
    // Dynamic bass's mode is 1 again after every pass, wherever the family is offered.
    EXPECT_EQ(Device(L"Speaker", L"VIRTUALBASS_Mode"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"VIRTUALBASS_Mode"), 1);
}

// What the defaults routine writes for a missing level reaches the device as it is given.
TEST_F(LevelEffectTest, TheMissingGlintarAndClarityLevelsGetSeven) {
    LoadScenario(device_testing::WriteScenario(
        L"level_defaults.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                 "Default = all\nVolume = 2 -96..0 0.75\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
                                 "Features0 = QuibGlintar QuibVoiceClarity\nEnable_GLINTAR_LFX int 0 0..1\n"
                                 "GLINTAR_LEVEL int 0\nEnable_VOICECLARITY_LFX int 1 0..1\nVOICECLARITY_LEVEL int 0\n"
                                 "VOICECLARITY_NOISESUPP_LEVEL int 0\n")));
    RegisterEffectDefaultsRoutines();
    ASSERT_EQ(device->Hook(L"fail read GLINTAR_LEVEL"), 0);
    ASSERT_EQ(device->Hook(L"fail read VOICECLARITY_LEVEL"), 0);
    device->di->InitEffectDefaults();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"GLINTAR_LEVEL"), 7);
    EXPECT_EQ(Device(L"Speaker", L"VOICECLARITY_LEVEL"), 7);
    EXPECT_EQ(Device(L"Speaker", L"Enable_VOICECLARITY_LFX"), 1);
}

} // namespace
