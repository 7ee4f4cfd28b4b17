// The channel setting pages on the stand-in headset: the channel choices the device can play,
// the speaker images of each layout, the switches and the terminal reaching the device, the
// headphone amplifier's levels, and the speaker test run from the page through the sequencer
// with the library's end-of-sound reports.
#include "page_fixture.h"
#include "sound_reports.h"

#include "SettingHandler.h"

#include "HandlerFactory.h"

#include "skin/SkinComboBox.h"

#include <algorithm>

namespace {

using namespace page_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// What the sequencer told the page, written where a destroyed page's call would still show.
struct Heard {
    std::vector<UINT> started;
    std::vector<UINT> stopped;
};
Heard g_heard;

// A page that records the sequencer's calls and runs on a clock the test sets.
template <class Page>
class Observed : public Page {
public:
    void OnSoundPlayStart(UINT index) override {
        g_heard.started.push_back(index);
        Page::OnSoundPlayStart(index);
    }
    void OnSoundPlayStop(UINT index) override {
        g_heard.stopped.push_back(index);
        Page::OnSoundPlayStop(index);
    }
    DWORD tick = 100000;

protected:
    DWORD CurrentTick() override { return tick; }
};

const wchar_t* const kImages[8] = {L"ImgLF", L"ImgRF", L"ImgLB", L"ImgRB", L"ImgCenter", L"ImgWoofer", L"ImgLS", L"ImgRS"};

// A speaker endpoint of the given formats, channel layout and further control lines.
std::string Speaker(const std::string& channels, int current, const std::string& more = "") {
    return device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                    "Default = all\nVolume = 8 -96..0 0.75\nFormats = " + channels +
                                        " 16,24 48000\nFormat = " + std::to_string(current) +
                                        " 16 48000\nFeatures0 = Parolin\n"
                                        "Enable_Channel_COPY_LFX int 0 0..2\nEnable_SwapSrBk_LFX int 0 0..1\n"
                                        "Enable_SwapLfeCn_LFX int 0 0..1\nEnable_KORDAX_HPSPK_LFX int 0 0..1\n"
                                        "GFSControl int 0 0..1\nEnable_NEOPC_LFX int 0 0..1\n" +
                                        more);
}

class SettingPage : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        g_heard = Heard{};
        ASSERT_EQ(device->Hook(L"sound output simulate"), 0);
        reports.Listen(*device);
    }
    void TearDown() override {
        main->sequencer.Stop(FALSE);
        main->sequencer.ClearListener();
        PageTest::TearDown();
    }
    void Load(const std::string& endpoints) {
        LoadScenario(device_testing::WriteScenario(L"pages_setting.scenario", endpoints));
        reports.Skip();
    }
    // Waits for the library's next end-of-sound report and hands it on, as the main window does.
    bool DeliverReport() { return reports.Deliver(main->sequencer); }
    // Runs the test the page started to its end; the channels it played.
    std::vector<UINT> RunToEnd() {
        while (main->sequencer.IsPlaying()) {
            if (!DeliverReport()) {
                ADD_FAILURE() << "no end-of-sound report";
                break;
            }
        }
        return g_heard.started;
    }
    IxSkinComboBox* Combo(IHandler* page, const std::wstring& name) {
        return dynamic_cast<IxSkinComboBox*>(Ctrl(page, name));
    }
    std::vector<std::wstring> Items(IHandler* page, const std::wstring& name) {
        std::vector<std::wstring> items;
        if (IxSkinComboBox* combo = Combo(page, name)) {
            for (int i = 0; i < combo->GetCount(); ++i) {
                items.push_back(combo->GetItemValue(i));
            }
        }
        return items;
    }
    BOOL Clickable(IHandler* page, const std::wstring& name) {
        auto* button = dynamic_cast<CxSkinButton*>(Ctrl(page, name));
        return button != nullptr && button->IsClickArmed();
    }
    void CheckRadio(IHandler* page, const std::wstring& name) {
        if (auto* radio = dynamic_cast<CxSkinRadioButton*>(Ctrl(page, name))) {
            radio->CheckInGroup(FALSE);
        }
    }

    SoundReports reports;
};

TEST_F(SettingPage, SpeakerLayoutsShowTheirImagesAndTestTheirSpeakersClockwise) {
    struct Case {
        int channels;
        std::vector<std::wstring> shown; // of the six layout images and two canvases
        std::vector<UINT> played;
    } cases[] = {
        {2, {}, {0, 1}},
        {4, {L"ImgLB", L"ImgRB", L"Canvas_ChannelCopy"}, {0, 1, 3, 2}},
        {6,
         {L"ImgLB", L"ImgRB", L"ImgCenter", L"ImgWoofer", L"Canvas_ChannelCopy", L"Canvas_WooferCenterSwap"},
         {0, 4, 1, 3, 2, 5}},
        {8,
         {L"ImgLB", L"ImgRB", L"ImgCenter", L"ImgWoofer", L"ImgLS", L"ImgRS", L"Canvas_ChannelCopy",
          L"Canvas_WooferCenterSwap"},
         {0, 4, 1, 7, 3, 2, 6, 5}},
    };
    ASSERT_EQ(device->Hook(L"sound length 20"), 0);
    auto* page = Open<Observed<CSpeakerSettingHandler>>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        SetDevice(L"Speaker", L"DevChannelNumControl", std::to_wstring(c.channels));
        page->Refresh();
        EXPECT_EQ(page->GetChannelCount(), c.channels);
        EXPECT_TRUE(Checked(page, L"Channels" + std::to_wstring(c.channels)));
        for (const wchar_t* name : {L"ImgLB", L"ImgRB", L"ImgCenter", L"ImgWoofer", L"ImgLS", L"ImgRS",
                                    L"Canvas_ChannelCopy", L"Canvas_WooferCenterSwap"}) {
            const bool expected = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
            EXPECT_EQ(Visible(page, name), expected ? TRUE : FALSE) << Narrow(name);
        }
        EXPECT_TRUE(Visible(page, L"ImgLF"));
        EXPECT_TRUE(Visible(page, L"ImgRF"));
        g_heard = Heard{};
        page->tick += 1000;
        page->OnButtonClick(L"BtnSpeakerTest");
        EXPECT_TRUE(Checked(page, L"BtnSpeakerTest"));
        EXPECT_EQ(RunToEnd(), c.played);
        EXPECT_FALSE(Checked(page, L"BtnSpeakerTest"));
        for (const wchar_t* image : kImages) {
            EXPECT_FALSE(Checked(page, image)) << Narrow(image);
            EXPECT_TRUE(Clickable(page, image)) << Narrow(image);
        }
    }
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    page->Refresh();
    SavePicture(L"SpeakerSetting8");
}

TEST_F(SettingPage, ASixChannelDeviceHidesTheEightChoiceAndAChangeStopsTheTestFirst) {
    Load(Speaker("2,4,6", 4));
    ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    auto* page = Open<Observed<CSpeakerSettingHandler>>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Checked(page, L"Channels4"));
    EXPECT_TRUE(Visible(page, L"Canvas_Channels4"));
    EXPECT_TRUE(Visible(page, L"Canvas_Channels6"));
    EXPECT_FALSE(Visible(page, L"Canvas_Channels8"));

    page->OnButtonClick(L"BtnSpeakerTest");
    ASSERT_TRUE(main->sequencer.IsPlaying());
    main->calls.clear();
    CheckRadio(page, L"Channels6");
    page->OnButtonClick(L"Channels6");
    EXPECT_FALSE(main->sequencer.IsPlaying());
    EXPECT_EQ(g_heard.stopped, (std::vector<UINT>{0}));
    EXPECT_EQ(Device(L"Speaker", L"DevChannelNumControl"), 6);
    for (const wchar_t* name : {L"ImgCenter", L"ImgWoofer", L"ImgLB", L"ImgRB", L"Canvas_ChannelCopy",
                                L"Canvas_WooferCenterSwap"}) {
        EXPECT_TRUE(Visible(page, name)) << Narrow(name);
    }
    EXPECT_FALSE(Visible(page, L"ImgLS"));
    EXPECT_FALSE(Visible(page, L"ImgRS"));
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus DevChannelNumControl 1"}));

    // A device that plays stereo only offers no other choice.
    Load(Speaker("2", 2));
    auto* stereo = Open<CSpeakerSettingHandler>(L"SpeakerSetting");
    ASSERT_NE(stereo, nullptr);
    for (const wchar_t* canvas : {L"Canvas_Channels4", L"Canvas_Channels6", L"Canvas_Channels8"}) {
        EXPECT_FALSE(Visible(stereo, canvas)) << Narrow(canvas);
    }
    EXPECT_TRUE(Checked(stereo, L"Channels2"));
}

TEST_F(SettingPage, ChannelCountWritesAndTheHeadphoneSpeakerEffect) {
    Load(Speaker("2,4,6,8", 2));
    auto* page = Open<CSpeakerSettingHandler>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);

    // More than two channels switch the headphone-speaker effect and GFS off, and say so.
    SetDevice(L"Speaker", L"Enable_KORDAX_HPSPK_LFX", L"1");
    SetDevice(L"Speaker", L"GFSControl", L"1");
    main->calls.clear();
    page->OnButtonClick(L"Channels4");
    EXPECT_EQ(Device(L"Speaker", L"DevChannelNumControl"), 4);
    EXPECT_EQ(Device(L"Speaker", L"Enable_KORDAX_HPSPK_LFX"), 0);
    EXPECT_EQ(Device(L"Speaker", L"GFSControl"), 0);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_KORDAX_HPSPK_LFX 1",
                                                      L"UpdateStatus DevChannelNumControl 1"}));

    // Back to two: the effect is left alone.
    SetDevice(L"Speaker", L"Enable_KORDAX_HPSPK_LFX", L"1");
    main->calls.clear();
    page->OnButtonClick(L"Channels2");
    EXPECT_EQ(Device(L"Speaker", L"DevChannelNumControl"), 2);
    EXPECT_EQ(Device(L"Speaker", L"Enable_KORDAX_HPSPK_LFX"), 1);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus DevChannelNumControl 1"}));

    // The count already set writes nothing at all.
    const int calls = device->Calls();
    page->OnButtonClick(L"Channels2");
    EXPECT_EQ(device->Calls(), calls);

    // A refused write keeps the count, the layout and the status panel as they were.
    ASSERT_EQ(device->Hook(L"fail write DevChannelNumControl Speaker"), 0);
    main->calls.clear();
    page->OnButtonClick(L"Channels8");
    EXPECT_EQ(page->GetChannelCount(), 2);
    EXPECT_EQ(Device(L"Speaker", L"DevChannelNumControl"), 2);
    EXPECT_FALSE(Visible(page, L"ImgLS"));
    EXPECT_TRUE(main->calls.empty());

    // A change the device makes by itself is seen by the timer's change test.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"Enable_SwapSrBk_LFX", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_TRUE(Checked(page, L"SideBackSwap"));
}

TEST_F(SettingPage, SwitchesFlipOnTheDeviceAndARefusedWriteRestoresTheButton) {
    Load(Speaker("2,4,6,8", 8));
    auto* page = Open<CSpeakerSettingHandler>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Visible(page, L"ChannelCopy"));
    struct Case {
        const wchar_t* button;
        const wchar_t* control;
    } cases[] = {{L"ChannelCopy", L"Enable_Channel_COPY_LFX"},
                 {L"WooferCenterSwap", L"Enable_SwapLfeCn_LFX"},
                 {L"SideBackSwap", L"Enable_SwapSrBk_LFX"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.button));
        main->calls.clear();
        Click(page, c.button);
        EXPECT_EQ(Device(L"Speaker", c.control), 1);
        EXPECT_EQ(main->calls.back(), std::wstring(L"UpdateStatus ") + c.control + L" 1");
        Click(page, c.button);
        EXPECT_EQ(Device(L"Speaker", c.control), 0);
    }

    // Channel copy read as 2 counts as off: it goes on, and switches the Neo:PC up-mix off.
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"2");
    SetDevice(L"Speaker", L"Enable_NEOPC_LFX", L"1");
    Click(page, L"ChannelCopy");
    EXPECT_EQ(Device(L"Speaker", L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_NEOPC_LFX"), 0);

    // Refused: the button shows what the device still holds.
    ASSERT_EQ(device->Hook(L"fail write Enable_SwapLfeCn_LFX Speaker"), 0);
    main->calls.clear();
    Click(page, L"WooferCenterSwap");
    EXPECT_FALSE(Checked(page, L"WooferCenterSwap"));
    EXPECT_TRUE(main->calls.empty());
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    SetDevice(L"Speaker", L"Enable_SwapLfeCn_LFX", L"1");
    ASSERT_EQ(device->Hook(L"fail write Enable_SwapLfeCn_LFX Speaker"), 0);
    Click(page, L"WooferCenterSwap");
    EXPECT_TRUE(Checked(page, L"WooferCenterSwap"));

    // Without the Parolin capability channel copy is not offered.
    Load(device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                  "Default = all\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
                                  "Enable_Channel_COPY_LFX int 1 0..1"));
    auto* plain = Open<CSpeakerSettingHandler>(L"SpeakerSetting");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(Visible(plain, L"ChannelCopy"));
    EXPECT_FALSE(Visible(plain, L"ChannelCopy_Text"));
}

TEST_F(SettingPage, TheTerminalComboHoldsTheAvailableTerminalsAndWritesTheChoice) {
    // The default headset switches its rear jack between the speakers and the front headphones.
    auto* page = Open<CSpeakerSettingHandler>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Items(page, L"OutputTerminalTypeControl"), (std::vector<std::wstring>{L"Speaker", L"HeadPhone"}));
    EXPECT_EQ(Combo(page, L"OutputTerminalTypeControl")->GetCurSel(), 0);
    EXPECT_TRUE(Visible(page, L"OutputTerminalTypeControl"));
    theApp.m_bDefaultDeviceChanged = 0;
    const int before = device->Calls();
    page->OnComboSelChanged(L"OutputTerminalTypeControl", 1);
    EXPECT_EQ(device->Reply(L"query terminal"), L"2");
    EXPECT_EQ(theApp.m_bDefaultDeviceChanged, 1);
    EXPECT_EQ(device->Calls() - before, 1);
    theApp.m_bDefaultDeviceChanged = 0;

    // Terminals 1 and 3 offered, 3 in use: "SPDIF Out" is chosen.
    Load("Terminals = 1:Speaker 3:SPDIFOut\nTerminal = 3\n\n" + Speaker("2,4,6,8", 8) +
         device_testing::Endpoint("SPDIFOut", "SPDIFOut", "render", "active",
                                  "Formats = 2 16 48000\nFormat = 2 16 48000\nEnable_Channel_COPY_LFX int 0 0..1"));
    auto* spdif = Open<CSPDIFOutSettingHandler>(L"SPDIFOutSetting");
    ASSERT_NE(spdif, nullptr);
    EXPECT_EQ(Items(spdif, L"OutputTerminalTypeControl"), (std::vector<std::wstring>{L"Speaker", L"SPDIF Out"}));
    EXPECT_EQ(Combo(spdif, L"OutputTerminalTypeControl")->GetCurSel(), 1);
    // A name other than the combo box's writes nothing.
    spdif->OnComboSelChanged(L"Amplifier", 0);
    EXPECT_EQ(device->Reply(L"query terminal"), L"3");
    EXPECT_EQ(theApp.m_bDefaultDeviceChanged, 0);

    // An endpoint without a terminal switch hides the combo box.
    LoadScenario(L"Pemblor.scenario");
    auto* headphone = Open<CHeadPhoneSettingHandler>(L"HeadPhoneSetting");
    ASSERT_NE(headphone, nullptr);
    EXPECT_FALSE(Visible(headphone, L"OutputTerminalTypeControl"));
}

TEST_F(SettingPage, TheHeadphonePageKeepsTwoChannelsAndOffersOneItemPerAmplifierLevel) {
    struct Case {
        const char* amplifier;
        bool shown;
        int selected;
        int items;
        int choose;
        double written; // the level after choosing that item
    } cases[] = {
        // minimum 0, maximum 6, step 2, level 4
        {"HPAmplifierControl level-int 4 0..6 step 2", true, 2, 4, 3, 6},
        {"HPAmplifierControl level-int 3 1..8 step 1", true, 2, 8, 0, 1},
        // A device that reports a step of 0 gives no level per item: the amplifier is left out.
        {"HPAmplifierControl level-int 2 0..6 step 0", false, -1, 8, 1, 2},
        // Without the control the amplifier is not offered.
        {"", false, -1, 8, 1, -12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplifier);
        Load(Speaker("2,4,6,8", 8) +
             device_testing::Endpoint("HeadPhone", "HeadPhone", "render", "active",
                                      std::string("Formats = 2,6 16 48000\nFormat = 6 16 48000\nFeatures0 = Parolin\n"
                                                  "Enable_Channel_COPY_LFX int 1 0..1\n") +
                                          c.amplifier));
        main->calls.clear();
        auto* page = Open<CHeadPhoneSettingHandler>(L"HeadPhoneSetting");
        ASSERT_NE(page, nullptr);
        // The endpoint reported 6 channels: the refresh puts it back to 2 and tells nobody.
        EXPECT_EQ(Device(L"HeadPhone", L"DevChannelNumControl"), 2);
        EXPECT_TRUE(main->calls.empty());
        EXPECT_TRUE(Checked(page, L"HeadPhone"));
        EXPECT_TRUE(Checked(page, L"ChannelCopy"));
        EXPECT_EQ(Visible(page, L"Amplifier"), c.shown ? TRUE : FALSE);
        EXPECT_EQ(Visible(page, L"AmplifierTB"), c.shown ? TRUE : FALSE);
        EXPECT_EQ(Combo(page, L"Amplifier")->GetCurSel(), c.selected);
        EXPECT_EQ(Combo(page, L"Amplifier")->GetCount(), c.items);
        if (&c == &cases[0]) {
            SavePicture(L"HeadPhoneSetting");
        }
        page->OnComboSelChanged(L"Amplifier", c.choose);
        EXPECT_EQ(Device(L"HeadPhone", L"HPAmplifierControl"), c.written);
        EXPECT_TRUE(main->calls.empty());
        if (c.shown) {
            EXPECT_FALSE(page->IsAvailable());
            SetDevice(L"HeadPhone", L"HPAmplifierControl", L"2");
            EXPECT_TRUE(page->IsAvailable());
        }
    }
}

TEST_F(SettingPage, TheDigitalOutputPageShowsItsCountWithoutChangingIt) {
    auto* page = Open<CSPDIFOutSettingHandler>(L"SPDIFOutSetting");
    ASSERT_NE(page, nullptr);
    // The default digital output plays 8 channels: no choice is checked, and the count stays.
    EXPECT_EQ(page->GetChannelCount(), 8);
    EXPECT_FALSE(Checked(page, L"Channels2"));
    EXPECT_EQ(Device(L"SPDIFOut", L"DevChannelNumControl"), 8);
    // Without the endpoint's Parolin capability the channel-copy canvas is hidden.
    Load(device_testing::Endpoint("SPDIFOut", "SPDIFOut", "render", "active",
                                  "Default = all\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
                                  "Enable_Channel_COPY_LFX int 1 0..1"));
    auto* plain = Open<CSPDIFOutSettingHandler>(L"SPDIFOutSetting");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(Checked(plain, L"Channels2"));
    EXPECT_FALSE(Visible(plain, L"Canvas_ChannelCopy"));
    // Its test plays the two front channels.
    ASSERT_EQ(device->Hook(L"sound length 20"), 0);
    plain->PlaySpeakerTest();
    main->sequencer.SetListener(nullptr);
    int played = 0;
    while (main->sequencer.IsPlaying() && DeliverReport()) {
        ++played;
    }
    EXPECT_EQ(played, 2);
}

TEST_F(SettingPage, TestButtonAndSpeakerImageClicks) {
    ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    auto* page = Open<Observed<CSpeakerSettingHandler>>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);

    // Two clicks within 500 ms: only the first counts.
    page->OnButtonClick(L"BtnSpeakerTest");
    ASSERT_TRUE(main->sequencer.IsPlaying());
    page->tick += 500;
    page->OnButtonClick(L"BtnSpeakerTest");
    EXPECT_TRUE(main->sequencer.IsPlaying());
    EXPECT_TRUE(Checked(page, L"BtnSpeakerTest"));
    EXPECT_TRUE(Checked(page, L"ImgLF"));
    for (const wchar_t* image : kImages) {
        EXPECT_FALSE(Clickable(page, image)) << Narrow(image);
    }

    // A speaker click that reaches the page while the test plays: nothing plays, it unchecks.
    page->tick += 501;
    CheckRadio(page, L"ImgRS");
    page->OnButtonClick(L"ImgRS");
    EXPECT_FALSE(Checked(page, L"ImgRS"));
    EXPECT_EQ(g_heard.started, (std::vector<UINT>{0}));

    // The test button during the test stops it.
    page->tick += 501;
    page->OnButtonClick(L"BtnSpeakerTest");
    EXPECT_FALSE(main->sequencer.IsPlaying());
    EXPECT_FALSE(Checked(page, L"BtnSpeakerTest"));
    EXPECT_FALSE(Checked(page, L"ImgLF"));
    for (const wchar_t* image : kImages) {
        EXPECT_TRUE(Clickable(page, image)) << Narrow(image);
    }

    ASSERT_TRUE(DeliverReport()); // the stopped sound's own report

    // One speaker alone: the images ignore the mouse until it ends, then take it again.
    ASSERT_EQ(device->Hook(L"sound length 20"), 0);
    page->tick += 501;
    CheckRadio(page, L"ImgCenter");
    page->OnButtonClick(L"ImgCenter");
    EXPECT_FALSE(main->sequencer.IsListMode());
    EXPECT_EQ(main->sequencer.GetCurrentIndex(), 4);
    EXPECT_TRUE(Checked(page, L"ImgCenter"));
    EXPECT_FALSE(Clickable(page, L"ImgLF"));
    ASSERT_TRUE(DeliverReport());
    EXPECT_FALSE(main->sequencer.IsPlaying());
    EXPECT_FALSE(Checked(page, L"ImgCenter"));
    EXPECT_TRUE(Clickable(page, L"ImgLF"));
    EXPECT_EQ(g_heard.started, (std::vector<UINT>{0, 4}));

    // Unknown names are answered too.
    EXPECT_TRUE(page->OnButtonClick(L"NoSuchControl"));
}

TEST_F(SettingPage, APageThatGoesAwayIsNeverCalledByTheSequencerAgain) {
    ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    auto* page = Open<Observed<CSpeakerSettingHandler>>(L"SpeakerSetting");
    ASSERT_NE(page, nullptr);
    page->OnButtonClick(L"BtnSpeakerTest");
    ASSERT_TRUE(main->sequencer.IsPlaying());
    ASSERT_EQ(main->sequencer.GetListener(), static_cast<IHandler*>(page));
    // Its layer and handler are destroyed without closing the page first.
    CLayerWnd* layer = page->GetOwner();
    dlg.RemoveChild(layer);
    layer->DestroyChildren();
    delete layer;
    const Heard before = g_heard;
    main->sequencer.Stop(FALSE);
    EXPECT_EQ(g_heard.stopped, before.stopped);
    EXPECT_EQ(main->sequencer.GetListener(), nullptr);

    // Closed as the main window closes it: a later test of another page does not reach it.
    auto* closed = Open<Observed<CSpeakerSettingHandler>>(L"SpeakerSetting");
    ASSERT_NE(closed, nullptr);
    closed->OnClose();
    EXPECT_EQ(main->sequencer.GetListener(), nullptr);
}

TEST_F(SettingPage, DefaultsAreWrittenOnlyWhenTheChannelCountCannotBeRead) {
    Load(Speaker("2,4,6,8", 6));
    SetDevice(L"Speaker", L"Enable_SwapSrBk_LFX", L"1");
    SetDevice(L"Speaker", L"Enable_SwapLfeCn_LFX", L"1");
    const int before = device->Calls();
    CSettingHandler::InitDefaults(EndpointType::Speaker);
    EXPECT_EQ(device->Calls() - before, 1);
    EXPECT_EQ(Device(L"Speaker", L"Enable_SwapSrBk_LFX"), 1);

    ASSERT_EQ(device->Hook(L"fail read DevChannelNumControl Speaker"), 0);
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    CSettingHandler::InitDefaults(EndpointType::Speaker);
    EXPECT_EQ(Device(L"Speaker", L"Enable_SwapSrBk_LFX"), 0);
    EXPECT_EQ(Device(L"Speaker", L"Enable_SwapLfeCn_LFX"), 0);
    EXPECT_EQ(Device(L"Speaker", L"Enable_Channel_COPY_LFX"), 0);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"DevChannelNumControl"), 2);
}

TEST(SettingPageFactory, EverySettingPageGetsItsClassAndNoneIsOfferedByTheDevice) {
    struct Case {
        const wchar_t* page;
        const wchar_t* handler;
    } cases[] = {
        {L"SpeakerSetting", L"SpeakerSettingHandler"},   {L"SpeakerQuarterSetting", L"SpeakerSettingHandler"},
        {L"DesktopSpeakerSetting", L"SpeakerSettingHandler"}, {L"HeadPhoneSetting", L"HeadPhoneSettingHandler"},
        {L"FrontHeadPhoneSetting", L"HeadPhoneSettingHandler"}, {L"HeadsetSetting", L"HeadsetSettingHandler"},
        {L"SPDIFOutSetting", L"SPDIFOutSettingHandler"},
    };
    for (const Case& c : cases) {
        IHandler* handler = CreateHandlerByName(c.page);
        ASSERT_NE(handler, nullptr) << Narrow(c.page);
        EXPECT_EQ(handler->GetName(), c.handler);
        EXPECT_NE(dynamic_cast<CSettingHandler*>(handler), nullptr);
        handler->Release();
    }
    // The headset page is the headphone page under its own name.
    IHandler* headset = CreateHandlerByName(L"HeadsetSetting");
    EXPECT_NE(dynamic_cast<CHeadPhoneSettingHandler*>(headset), nullptr);
    headset->Release();
}

} // namespace
