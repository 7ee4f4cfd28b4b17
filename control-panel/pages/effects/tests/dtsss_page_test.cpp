// The DTS surround sensation page on the stand-in headset: each control reaching the device and
// back, the listening mode's diagram and canvases, the stereo gate, the exclusion of the
// headphone-speaker effect, refused writes, the change query, the factory's names and the
// defaults routine.
#include "upmix_fixture.h"

#include "DTSSSHandler.h"
#include "EffectDefaultsRoutines.h"

#include "skin/SkinSlider.h"

namespace {

using namespace upmix_test;

// Registered during static initialisation, before the tests run; GoogleTest owns the environment
// and deletes it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The effect's eight controls, the switch first. The refused-write test fails writes to all of
// them, and the defaults test fills and compares all of them, so a control added to the effect
// belongs here too.
const wchar_t* const kSettings[] = {L"Enable_SURRSENS_LFX",           L"Enable_SURRSENS_USEHP",
                                    L"SURRSENS_CONTENTTYPE",          L"SURRSENS_EXPFACTOR",
                                    L"SURRSENS_SPEAKERANGLE",         L"SURRSENS_MIXLFE",
                                    L"ENABLE_SURRSENS_DIALOGCLARITY", L"SURRSENS_DIALOGCLARITY_GAIN"};

// Each test starts with the headphone page open on a stereo endpoint and an empty list of recorded
// main window calls. The tests change a control's look with Flip, Pick or Drag and then call the
// page's listener themselves, which keeps the two halves of a user action apart.
class DTSSSPageTest : public UpmixPageTest {
protected:
    void SetUp() override {
        UpmixPageTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the page would be opened on a fixture that is not ready.
        if (HasFatalFailure()) {
            return;
        }
        // The channel count has to be 2 before the page opens, because any other count shows the
        // warning instead of the controls.
        SetDevice(L"HeadPhone", L"DevChannelNumControl", L"2");
        page = Open<CHeadPhoneDTSSSHandler>(L"HeadPhoneDTSSS");
        ASSERT_NE(page, nullptr);
        // Cleared last, so that whatever opening the page reported does not appear in a test's
        // expected list.
        main->calls.clear();
    }
    // What the user's click does to a check button before its listener hears of it.
    void Flip(const std::wstring& name) {
        auto* button = dynamic_cast<IxSkinButton*>(Ctrl(page, name));
        ASSERT_NE(button, nullptr);
        button->SetCheck(!button->GetCheck(), FALSE);
    }
    // What the user's click does to a radio button before its listener hears of it.
    void Pick(const std::wstring& name) {
        auto* radio = dynamic_cast<CxSkinRadioButton*>(Ctrl(page, name));
        ASSERT_NE(radio, nullptr);
        radio->CheckInGroup(FALSE);
    }
    // Moves the thumb without telling the page, so a test can see whether a refused write brings
    // it back.
    void Drag(const std::wstring& name, float value) {
        auto* slider = dynamic_cast<IxSkinSlider*>(Ctrl(page, name));
        ASSERT_NE(slider, nullptr);
        slider->SetValue(value, FALSE);
    }
    CHeadPhoneDTSSSHandler* page = nullptr;
};

TEST_F(DTSSSPageTest, EachControlReachesTheDeviceAndComesBack) {
    EXPECT_EQ(page->GetName(), L"HeadPhoneDTSSSHandler");
    EXPECT_TRUE(Visible(page, L"MainContent"));
    EXPECT_FALSE(Visible(page, L"WarningContent"));
    EXPECT_FALSE(Checked(page, L"EnableDTSSS"));
    EXPECT_FALSE(Enabled(page, L"CanvasEnableDTSSS"));
    EXPECT_TRUE(Checked(page, L"ModeSpeaker"));
    EXPECT_TRUE(Checked(page, L"ContentTypeMovie"));
    EXPECT_EQ(Position(page, L"PhysicalSpeakerAngle"), 5.0f);

    Flip(L"EnableDTSSS");
    EXPECT_EQ(page->OnButtonClick(L"EnableDTSSS"), TRUE);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_SURRSENS_LFX"), 1);
    EXPECT_TRUE(Checked(page, L"EnableDTSSS"));
    EXPECT_TRUE(Enabled(page, L"CanvasEnableDTSSS"));

    // The radio groups, each reported with flag 0.
    const struct {
        const wchar_t* button;
        const wchar_t* control;
        int value;
    } choices[] = {{L"ModeHeadphone", L"Enable_SURRSENS_USEHP", 1}, {L"ContentTypeMusic", L"SURRSENS_CONTENTTYPE", 1},
                   {L"ContentTypeMovie", L"SURRSENS_CONTENTTYPE", 0}, {L"ModeSpeaker", L"Enable_SURRSENS_USEHP", 0}};
    // The rows leave each group's starting choice and then return to it, so every row is a real
    // change and both controls end at 0 again.
    for (const auto& c : choices) {
        // Emptied for each row, so the exact comparison below also catches a second or a stray
        // report.
        main->calls.clear();
        Pick(c.button);
        EXPECT_EQ(page->OnButtonClick(c.button), TRUE);
        EXPECT_EQ(Device(L"HeadPhone", c.control), c.value) << Narrow(c.button);
        EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus " + std::wstring(c.control) + L" 0"}));
    }
    // The two check buttons write their check state; dialog clarity enables its gain.
    EXPECT_FALSE(Enabled(page, L"CanvasDTSVoiceClarityGain"));
    for (const auto& [button, control] : {std::pair{L"MixLFEChanneltoOutput", L"SURRSENS_MIXLFE"},
                                          std::pair{L"DTSVoiceClarity", L"ENABLE_SURRSENS_DIALOGCLARITY"}}) {
        main->calls.clear();
        Flip(button);
        EXPECT_EQ(page->OnButtonClick(button), TRUE);
        EXPECT_EQ(Device(L"HeadPhone", control), 1) << Narrow(button);
        EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus " + std::wstring(control) + L" 0"}));
    }
    EXPECT_TRUE(Enabled(page, L"CanvasDTSVoiceClarityGain"));
    // Any nonzero value switches them on.
    EXPECT_EQ(page->SetMixLFE(0), 0);
    EXPECT_EQ(page->SetMixLFE(5), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"SURRSENS_MIXLFE"), 1);
    EXPECT_EQ(page->SetDialogClarity(0), 0);
    // The direct call has to update the gain's canvas as the click does, without a refresh in
    // between.
    EXPECT_FALSE(Enabled(page, L"CanvasDTSVoiceClarityGain"));
    EXPECT_EQ(page->SetDialogClarity(5), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"ENABLE_SURRSENS_DIALOGCLARITY"), 1);
    EXPECT_TRUE(Checked(page, L"DTSVoiceClarity"));

    // Sliders: every position written at once, truncated toward zero.
    const struct {
        const wchar_t* slider;
        float value;
        const wchar_t* control;
        int written;
    } slides[] = {{L"SoundStageExpansionFactor", 40.9f, L"SURRSENS_EXPFACTOR", 40},
                  {L"PhysicalSpeakerAngle", 20.0f, L"SURRSENS_SPEAKERANGLE", 20},
                  {L"DTSVoiceClarityGain", 35.5f, L"SURRSENS_DIALOGCLARITY_GAIN", 35},
                  {L"DTSVoiceClarityGain", -0.5f, L"SURRSENS_DIALOGCLARITY_GAIN", 0}};
    // 40.9 is written as 40 and 35.5 as 35, so nothing is rounded up. -0.5 gives 0, where rounding
    // down would give -1.
    for (const auto& s : slides) {
        main->calls.clear();
        EXPECT_EQ(page->OnSliderChanged(s.slider, s.value, 0), 0);
        EXPECT_EQ(Device(L"HeadPhone", s.control), s.written) << Narrow(s.slider);
        EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus " + std::wstring(s.control) + L" 0"}));
    }
    // A name the page does not know answers FALSE, which is the same 0 as a slider write that
    // worked.
    EXPECT_EQ(page->OnSliderChanged(L"Elsewhere", 3.0f, 1), FALSE);
    EXPECT_EQ(page->OnButtonClick(L"Elsewhere"), FALSE);

    // And back: what the device holds shows after a refresh.
    const struct {
        const wchar_t* control;
        const wchar_t* value;
    } device_values[] = {{L"Enable_SURRSENS_USEHP", L"1"},  {L"SURRSENS_CONTENTTYPE", L"1"},
                         {L"SURRSENS_EXPFACTOR", L"70"},    {L"SURRSENS_SPEAKERANGLE", L"30"},
                         {L"SURRSENS_MIXLFE", L"0"},        {L"ENABLE_SURRSENS_DIALOGCLARITY", L"0"},
                         {L"SURRSENS_DIALOGCLARITY_GAIN", L"60"}};
    // Each value differs from the one the steps above left, for example 70 against 40 for the
    // expansion factor and 0 against 1 for the LFE mix, so a control that the refresh missed would
    // show its old state.
    for (const auto& v : device_values) {
        SetDevice(L"HeadPhone", v.control, v.value);
    }
    page->Refresh();
    EXPECT_TRUE(Checked(page, L"ModeHeadphone"));
    EXPECT_FALSE(Checked(page, L"ModeSpeaker"));
    EXPECT_TRUE(Checked(page, L"ContentTypeMusic"));
    EXPECT_EQ(Position(page, L"SoundStageExpansionFactor"), 70.0f);
    EXPECT_EQ(Position(page, L"PhysicalSpeakerAngle"), 30.0f);
    EXPECT_EQ(Position(page, L"DTSVoiceClarityGain"), 60.0f);
    EXPECT_FALSE(Checked(page, L"MixLFEChanneltoOutput"));
    EXPECT_FALSE(Checked(page, L"DTSVoiceClarity"));
    EXPECT_FALSE(Enabled(page, L"CanvasDTSVoiceClarityGain"));

    // An unreadable angle reads 0, which the slider holds at its minimum.
    ASSERT_EQ(device->Hook(L"fail read SURRSENS_SPEAKERANGLE HeadPhone"), 0);
    // The slider stood at 30 before this refresh, so a position of 5 shows that the failed read
    // was not answered with the earlier value.
    page->Refresh();
    EXPECT_EQ(Position(page, L"PhysicalSpeakerAngle"), 5.0f);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
}

TEST_F(DTSSSPageTest, TheListeningModePicksTheDiagramAndTheSpeakerCanvases) {
    // The effect is switched on so that a disabled canvas below is due to the listening mode and
    // not to the effect being off.
    SetDevice(L"HeadPhone", L"Enable_SURRSENS_LFX", L"1");
    SetDevice(L"HeadPhone", L"Enable_SURRSENS_USEHP", L"1");
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"DiagramHeadphone"));
    EXPECT_FALSE(Visible(page, L"DiagramSpeaker"));
    EXPECT_FALSE(Enabled(page, L"CanvasExpanFactor"));
    EXPECT_FALSE(Enabled(page, L"CanvasSpeakerAngle"));
    EXPECT_FALSE(page->IsControlEnabled(L"CanvasSpeakerAngle"));
    // Headphone mode disables the expansion factor and the speaker angle, while the query still
    // allows the dialog clarity gain.
    EXPECT_TRUE(page->IsControlEnabled(L"CanvasDTSVoiceClarityGain"));

    // The radio button is not picked first: the page takes the mode from the clicked name, and the
    // diagram and canvases have to follow without a Refresh.
    EXPECT_EQ(page->OnButtonClick(L"ModeSpeaker"), TRUE);
    EXPECT_FALSE(Visible(page, L"DiagramHeadphone"));
    EXPECT_TRUE(Visible(page, L"DiagramSpeaker"));
    EXPECT_TRUE(Enabled(page, L"CanvasExpanFactor"));
    EXPECT_TRUE(Enabled(page, L"CanvasSpeakerAngle"));
}

TEST_F(DTSSSPageTest, ThePageWorksInStereoOnlyAndItsButtonOpensTheChannelSettings) {
    for (const wchar_t* channels : {L"4", L"6", L"8"}) {
        SetDevice(L"HeadPhone", L"DevChannelNumControl", channels);
        // The device is put in headphone mode while the page still shows speaker mode. If the
        // refresh filled in the hidden content, ModeHeadphone would become checked and the
        // ModeSpeaker check below would fail.
        SetDevice(L"HeadPhone", L"Enable_SURRSENS_USEHP", L"1");
        page->Refresh();
        EXPECT_FALSE(Visible(page, L"MainContent")) << Narrow(channels);
        EXPECT_TRUE(Visible(page, L"WarningContent")) << Narrow(channels);
        EXPECT_TRUE(Visible(page, L"ChannelsSetting")) << Narrow(channels);
        // Nothing is filled in while hidden.
        EXPECT_TRUE(Checked(page, L"ModeSpeaker")) << Narrow(channels);
        // Back to the mode the page shows, so the last round leaves speaker mode on the device for
        // the steps after the loop.
        SetDevice(L"HeadPhone", L"Enable_SURRSENS_USEHP", L"0");
    }
    SetDevice(L"HeadPhone", L"DevChannelNumControl", L"2");
    // The device holds 2 channels here but the read fails, so an unreadable count has to be
    // treated like one that is not stereo.
    ASSERT_EQ(device->Hook(L"fail read DevChannelNumControl HeadPhone"), 0);
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"WarningContent"));
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"MainContent"));
    EXPECT_FALSE(Visible(page, L"WarningContent"));

    // The setting page of the page's own endpoint type, whichever endpoint is current.
    device->di->SelectEndpoint(L"SpeakerDTSSS");
    // The speaker endpoint is current now, so a page that asked for the current endpoint would
    // post the speaker's type instead of the headphones'.
    EXPECT_EQ(page->OnButtonClick(L"ChannelsSetting"), TRUE);
    EXPECT_EQ(Posted(UWM_OPEN_SETTING_PAGE), EndpointType::HeadPhone);
}

TEST_F(DTSSSPageTest, OnItSwitchesTheHeadphoneSpeakerEffectOffAndOffItLeavesIt) {
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    SetDevice(L"HeadPhone", L"GFSControl", L"1");
    EXPECT_EQ(page->ToggleEnable(), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_SURRSENS_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 0);
    // The order matters: the other effect's switch is reported before the page's own, both with
    // flag 1. GFSControl is cleared as well but has no report of its own.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_KORDAX_HPSPK_LFX 1",
                                                      L"UpdateStatus Enable_SURRSENS_LFX 1"}));

    // Off: the headphone-speaker effect, now on again, stays on.
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    // Both counts are taken after the effect was set again, so only writes made by the toggle
    // below can change them. The value alone would not do for GFSControl: it is already 0, and
    // writing 0 once more would go unnoticed.
    const int hpWrites = Writes(L"Enable_KORDAX_HPSPK_LFX");
    const int gfsWrites = Writes(L"GFSControl");
    EXPECT_EQ(page->ToggleEnable(), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_SURRSENS_LFX"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 1);
    EXPECT_EQ(Writes(L"Enable_KORDAX_HPSPK_LFX"), hpWrites);
    EXPECT_EQ(Writes(L"GFSControl"), gfsWrites);
    EXPECT_FALSE(Checked(page, L"EnableDTSSS"));
    EXPECT_FALSE(Enabled(page, L"CanvasEnableDTSSS"));

    // A refused switch writes neither of the others, reports nothing and shows the device.
    main->calls.clear();
    // The effect is off at this point, so both attempts below try to switch it on, which is the
    // direction that would also clear the other effect.
    ASSERT_EQ(device->Hook(L"fail write Enable_SURRSENS_LFX HeadPhone"), 0);
    // Flip leaves the button checked, as a user's click would. The unchecked button expected at
    // the end therefore proves that the page put it back after the refusal.
    Flip(L"EnableDTSSS");
    page->OnButtonClick(L"EnableDTSSS");
    // The same refusal through the direct call, which has to answer nonzero where a successful
    // toggle answers 0.
    EXPECT_NE(page->ToggleEnable(), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 1);
    EXPECT_EQ(Writes(L"Enable_KORDAX_HPSPK_LFX"), hpWrites);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_FALSE(Checked(page, L"EnableDTSSS"));
    EXPECT_FALSE(Enabled(page, L"CanvasEnableDTSSS"));
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
}

TEST_F(DTSSSPageTest, ARefusedSettingIsNotReportedAndItsControlShowsTheDevice) {
    SetDevice(L"HeadPhone", L"Enable_SURRSENS_LFX", L"1");
    // 30 is neither the slider's starting state nor the dragged 80, so returning to it shows that
    // the page asked the device and did not just reset the slider.
    SetDevice(L"HeadPhone", L"SURRSENS_EXPFACTOR", L"30");
    page->Refresh();
    // Only the writes fail. Reads still work, and the page needs them to show what the device
    // holds.
    for (const wchar_t* control : kSettings) {
        ASSERT_EQ(device->Hook(L"fail write " + std::wstring(control) + L" HeadPhone"), 0);
    }
    Drag(L"SoundStageExpansionFactor", 80.0f);
    EXPECT_NE(page->OnSliderChanged(L"SoundStageExpansionFactor", 80.0f, 1), 0);
    EXPECT_EQ(Position(page, L"SoundStageExpansionFactor"), 30.0f);
    Pick(L"ModeHeadphone");
    // The answer is not FALSE although the write was refused, so it cannot serve as a sign of
    // success; the radio button and the diagram checked next show the outcome.
    EXPECT_NE(page->OnButtonClick(L"ModeHeadphone"), FALSE);
    EXPECT_TRUE(Checked(page, L"ModeSpeaker"));
    EXPECT_TRUE(Visible(page, L"DiagramSpeaker"));
    Flip(L"DTSVoiceClarity");
    page->OnButtonClick(L"DTSVoiceClarity");
    EXPECT_FALSE(Checked(page, L"DTSVoiceClarity"));
    EXPECT_FALSE(Enabled(page, L"CanvasDTSVoiceClarityGain"));
    Flip(L"MixLFEChanneltoOutput");
    page->OnButtonClick(L"MixLFEChanneltoOutput");
    EXPECT_FALSE(Checked(page, L"MixLFEChanneltoOutput"));
    // Content type is tried through the setter alone, where a nonzero answer is the refusal.
    EXPECT_NE(page->SetContentType(1), 0);
    // The list was last emptied in SetUp, so this covers all five refused settings above at once.
    EXPECT_TRUE(main->calls.empty());
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
}

TEST_F(DTSSSPageTest, TheChangeQueryLooksPastTheSwitchOnlyWhileTheEffectIsOn) {
    // Nothing has changed since the page opened, so the query has to answer no.
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"HeadPhone", L"SURRSENS_EXPFACTOR", L"50");
    // The expansion factor differs from what the page last read, but with the effect off the query
    // does not look at it.
    EXPECT_FALSE(page->IsAvailable());
    ExpectChangeSeen(page, L"HeadPhone", L"Enable_SURRSENS_LFX", L"1");
    const struct {
        const wchar_t* control;
        const wchar_t* value;
    } changes[] = {{L"SURRSENS_CONTENTTYPE", L"1"},           {L"SURRSENS_EXPFACTOR", L"20"},
                   {L"ENABLE_SURRSENS_DIALOGCLARITY", L"1"},  {L"SURRSENS_DIALOGCLARITY_GAIN", L"40"},
                   {L"SURRSENS_SPEAKERANGLE", L"15"},         {L"SURRSENS_MIXLFE", L"1"},
                   {L"Enable_SURRSENS_USEHP", L"1"},          {L"Enable_SURRSENS_LFX", L"0"}};
    // The rows run with the effect on, and the switch goes off only in the last one; any row after
    // it would go unseen. The factor's 20 differs from the 50 set earlier, so it is a change as
    // well.
    for (const auto& c : changes) {
        ExpectChangeSeen(page, L"HeadPhone", c.control, c.value);
    }
    // The last row switched the effect off on the device, and the page's button has to show that
    // by now.
    EXPECT_FALSE(Checked(page, L"EnableDTSSS"));
}

// The class and the handler's name follow the kind of endpoint and not the page's full name: the
// three speaker pages share one class, and the front headphones share the headphones' class.
TEST_F(DTSSSPageTest, TheFactoryMakesOnePageClassPerEndpointKind) {
    ExpectMade(L"SpeakerDTSSS", typeid(CSpeakerDTSSSHandler), L"SpeakerDTSSSHandler");
    ExpectMade(L"SpeakerQuarterDTSSS", typeid(CSpeakerDTSSSHandler), L"SpeakerDTSSSHandler");
    ExpectMade(L"DesktopSpeakerDTSSS", typeid(CSpeakerDTSSSHandler), L"SpeakerDTSSSHandler");
    ExpectMade(L"HeadPhoneDTSSS", typeid(CHeadPhoneDTSSSHandler), L"HeadPhoneDTSSSHandler");
    ExpectMade(L"FrontHeadPhoneDTSSS", typeid(CHeadPhoneDTSSSHandler), L"HeadPhoneDTSSSHandler");
    ExpectMade(L"HeadsetDTSSS", typeid(CHeadsetDTSSSHandler), L"HeadsetDTSSSHandler");
}

TEST_F(DTSSSPageTest, DefaultsAreWrittenOnlyWhereTheSwitchCannotBeRead) {
    // The angle's range starts at 5.
    auto held = [](const wchar_t* control) { return std::wstring(control) == L"SURRSENS_SPEAKERANGLE" ? 30 : 1; };
    for (const wchar_t* control : kSettings) {
        SetDevice(L"HeadPhone", control, std::to_wstring(held(control)));
        SetDevice(L"Speaker", control, std::to_wstring(held(control)));
    }
    // The switch can be read here, so the routine has to leave the settings as they are: the angle
    // stays 30 and the LFE mix stays 1.
    CDTSSSHandler::InitDefaults(EndpointType::HeadPhone);
    EXPECT_EQ(Device(L"HeadPhone", L"SURRSENS_SPEAKERANGLE"), 30);
    EXPECT_EQ(Device(L"HeadPhone", L"SURRSENS_MIXLFE"), 1);

    // Through the effect-defaults pass, with the headphones' switch unreadable: their eight
    // controls get the defaults, the speakers keep theirs.
    RegisterEffectDefaultsRoutines();
    // The fault covers the headphones' switch alone. The speakers' switch stays readable, which is
    // what must keep the same pass from resetting their settings.
    ASSERT_EQ(device->Hook(L"fail read Enable_SURRSENS_LFX HeadPhone"), 0);
    device->di->InitEffectDefaults();
    // Cleared before the comparison, because the loop also looks at the switch whose reads were
    // made to fail.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    for (const wchar_t* control : kSettings) {
        // The angle's default is 5, the bottom of its range, and the other seven controls default
        // to 0, which leaves the effect switched off.
        EXPECT_EQ(Device(L"HeadPhone", control), std::wstring(control) == L"SURRSENS_SPEAKERANGLE" ? 5 : 0)
            << Narrow(control);
        EXPECT_EQ(Device(L"Speaker", control), held(control)) << Narrow(control);
    }
}

} // namespace
