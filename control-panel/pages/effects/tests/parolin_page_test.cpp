// The Parolin page on the stand-in headset: the switch handing GFS between channel copy and the
// headphone-speaker effect, the channel gate with the two virtualizers, the layout diagrams, a
// refused switch, the change query and the button to the surround page.
#include "upmix_fixture.h"

#include "ParolinHandler.h"

namespace {

using namespace upmix_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class ParolinPageTest : public UpmixPageTest {
protected:
    void SetUp() override {
        UpmixPageTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // A page of an earlier test leaves the shared flag behind; each test starts from off.
        SetDevice(L"HeadPhone", L"Enable_Channel_COPY_LFX", L"0");
        page = Open<CHeadPhoneParolinHandler>(L"HeadPhoneParolin");
        ASSERT_NE(page, nullptr);
        main->calls.clear();
    }
    std::vector<std::wstring> VisibleDiagrams() {
        std::vector<std::wstring> shown;
        for (const wchar_t* name : {L"Diagram_PL_Off", L"Diagram_PL_4", L"Diagram_PL_6", L"Diagram_PL_8"}) {
            if (Visible(page, name)) {
                shown.push_back(name);
            }
        }
        return shown;
    }
    CHeadPhoneParolinHandler* page = nullptr;
};

TEST_F(ParolinPageTest, TheSwitchHandsGfsBetweenChannelCopyAndTheHeadphoneSpeakerEffect) {
    EXPECT_EQ(page->GetName(), L"HeadPhoneParolinHandler");
    EXPECT_FALSE(Checked(page, L"BtnEnablePL"));
    EXPECT_EQ(VisibleDiagrams(), (std::vector<std::wstring>{L"Diagram_PL_Off"}));
    EXPECT_FALSE(Enabled(page, L"Parolin_Logo_Image"));

    // On while GFS is on: GFS goes off, the switch is reported and the eight-speaker layout shows.
    SetDevice(L"HeadPhone", L"GFSControl", L"1");
    EXPECT_EQ(page->OnButtonClick(L"BtnEnablePL"), TRUE);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 0);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_Channel_COPY_LFX 1"}));
    EXPECT_TRUE(Checked(page, L"BtnEnablePL"));
    EXPECT_TRUE(CParolinHandler::IsChannelCopyShown());
    EXPECT_EQ(VisibleDiagrams(), (std::vector<std::wstring>{L"Diagram_PL_8"}));
    EXPECT_TRUE(Enabled(page, L"Parolin_Logo_Image"));

    // Off while the headphone-speaker effect is on: it gets GFS back.
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    EXPECT_EQ(page->SetEnable(), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 1);

    // With GFS off and the effect off, on and off write channel copy alone.
    SetDevice(L"HeadPhone", L"GFSControl", L"0");
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"0");
    page->Refresh();
    const int gfsWrites = Writes(L"GFSControl");
    EXPECT_EQ(page->SetEnable(), 1);
    EXPECT_EQ(page->SetEnable(), 1);
    EXPECT_EQ(Writes(L"GFSControl"), gfsWrites);
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 0);
    EXPECT_EQ(page->OnButtonClick(L"NoSuchButton"), TRUE);
}

TEST_F(ParolinPageTest, TwoChannelsNeedOneOfTheVirtualizersAndEachCountHasItsLayout) {
    SetDevice(L"HeadPhone", L"Enable_Channel_COPY_LFX", L"1");
    const struct {
        const wchar_t* channels;
        const wchar_t* room;
        const wchar_t* headphoneSpeaker;
        bool grey;
        const wchar_t* diagram;
    } cases[] = {
        {L"2", L"0", L"0", true, L"Diagram_PL_8"},  {L"2", L"1", L"0", false, L"Diagram_PL_8"},
        {L"2", L"0", L"1", false, L"Diagram_PL_8"}, {L"4", L"0", L"0", false, L"Diagram_PL_4"},
        {L"6", L"0", L"0", false, L"Diagram_PL_6"}, {L"8", L"0", L"0", false, L"Diagram_PL_8"},
    };
    for (const auto& c : cases) {
        SetDevice(L"HeadPhone", L"DevChannelNumControl", c.channels);
        SetDevice(L"HeadPhone", L"Enable_SS_LFX", c.room);
        SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", c.headphoneSpeaker);
        page->Refresh();
        const std::string what = Narrow(std::wstring(c.channels) + L" " + c.room + L" " + c.headphoneSpeaker);
        EXPECT_EQ(Enabled(page, L"GreyMainContent"), !c.grey) << what;
        EXPECT_EQ(Visible(page, L"WarningContent"), c.grey) << what;
        // The page fills in its controls even while greyed.
        EXPECT_EQ(VisibleDiagrams(), (std::vector<std::wstring>{c.diagram})) << what;
    }
    // A count the page has no layout for (here an unreadable one) shows none, and no warning.
    ASSERT_EQ(device->Hook(L"fail read DevChannelNumControl HeadPhone"), 0);
    page->Refresh();
    EXPECT_TRUE(VisibleDiagrams().empty());
    EXPECT_FALSE(Visible(page, L"WarningContent"));
    EXPECT_EQ(CParolinHandler::DiagramOf(5), nullptr);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // Off, only the off diagram.
    SetDevice(L"HeadPhone", L"Enable_Channel_COPY_LFX", L"0");
    page->Refresh();
    EXPECT_EQ(VisibleDiagrams(), (std::vector<std::wstring>{L"Diagram_PL_Off"}));
}

TEST_F(ParolinPageTest, ARefusedSwitchIsNotReportedAndThePageShowsTheDevice) {
    SetDevice(L"HeadPhone", L"GFSControl", L"1");
    ASSERT_EQ(device->Hook(L"fail write Enable_Channel_COPY_LFX HeadPhone"), 0);
    EXPECT_EQ(page->SetEnable(), 0);
    EXPECT_FALSE(CParolinHandler::IsChannelCopyShown()); // as the device kept it
    EXPECT_EQ(page->OnButtonClick(L"BtnEnablePL"), TRUE);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 1);
    EXPECT_FALSE(Checked(page, L"BtnEnablePL"));
    EXPECT_FALSE(CParolinHandler::IsChannelCopyShown());
    ASSERT_EQ(device->Hook(L"clear faults"), 0);

    // Channel copy taken but GFS refused: 0, yet the click reports channel copy, which changed.
    ASSERT_EQ(device->Hook(L"fail write GFSControl HeadPhone"), 0);
    EXPECT_EQ(page->SetEnable(), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 1);
    SetDevice(L"HeadPhone", L"Enable_Channel_COPY_LFX", L"0");
    page->Refresh();
    page->OnButtonClick(L"BtnEnablePL");
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_Channel_COPY_LFX 1"}));
    EXPECT_TRUE(Checked(page, L"BtnEnablePL"));
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
}

TEST_F(ParolinPageTest, TheChangeQueryFollowsTheFourControlsAndARefreshSettlesIt) {
    EXPECT_FALSE(page->IsAvailable());
    const struct {
        const wchar_t* control;
        const wchar_t* value;
    } changes[] = {{L"Enable_Channel_COPY_LFX", L"1"}, {L"Enable_KORDAX_HPSPK_LFX", L"1"},
                   {L"DevChannelNumControl", L"4"}, {L"Enable_SS_LFX", L"1"}};
    for (const auto& c : changes) {
        ExpectChangeSeen(page, L"HeadPhone", c.control, c.value);
    }
    EXPECT_TRUE(Checked(page, L"BtnEnablePL"));
    EXPECT_EQ(VisibleDiagrams(), (std::vector<std::wstring>{L"Diagram_PL_4"}));
}

TEST_F(ParolinPageTest, TheSurroundButtonOpensTheCurrentEndpointsSurroundPage) {
    // The page was built for the headphones, but the speaker endpoint is current now.
    device->di->SelectEndpoint(L"SpeakerParolin");
    EXPECT_EQ(page->OnButtonClick(L"ChannelsSetting"), TRUE);
    EXPECT_EQ(Posted(UWM_OPEN_SURROUND_PAGE), EndpointType::Speaker);
    EXPECT_EQ(Posted(UWM_OPEN_SETTING_PAGE), -1);
}

} // namespace
