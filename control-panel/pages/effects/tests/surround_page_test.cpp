// The surround pages on the stand-in headset: the headphone-speaker virtualizer's headphone and
// speaker pages and the headphone virtual surround page, each control reaching the device and
// back, the shared switch told apart by the listening mode, the exclusion with surround
// sensation, the channel gates, the speaker test run through the sequencer with the library's
// end-of-sound reports, the factory's names and the defaults routines.
#include "page_fixture.h"
#include "sound_reports.h"

#include "QuibSurroundHeadPhoneHandler.h"
#include "QuibSurroundSpeakersHandler.h"
#include "VirtualQuibSurroundHeadPhoneHandler.h"

#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"

#include <memory>
#include <typeinfo>

namespace {

using namespace page_test;

// Registered during static initialization, so it is in place before the tests run. The framework
// takes ownership of the pointer and deletes it itself, so nothing here may delete it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// What the sequencer told a page, kept where a destroyed page's call would still show.
struct Heard {
    // Entry i here and entry i of checkedAtStart come from the same call. The stopped list grows
    // on its own and can be shorter, for instance while the last sound is still playing.
    std::vector<UINT> started;
    std::vector<UINT> stopped;
    // The images checked at each start.
    std::vector<std::vector<std::wstring>> checkedAtStart;
};
// It outlives every test, so SetUp empties it, and a test assigns a new Heard in the middle when
// it wants only the calls from that point on.
Heard g_heard;

// The position in this array is the channel number the sequencer passes, so 5 is ImgWoofer and 7
// is ImgRS. The speaker test below looks images up by channel, and changing the order would break
// that match.
const wchar_t* const kImages[8] = {L"ImgLF", L"ImgRF", L"ImgLB", L"ImgRB", L"ImgCenter", L"ImgWoofer", L"ImgLS", L"ImgRS"};

// Wraps a real page class and records the sequencer's callbacks without changing what the page
// does with them. The tests open these types in place of the plain pages, and the aliases below
// keep the names short.
template <class Page>
class Observed : public Page {
public:
    void OnSoundPlayStart(UINT channel) override {
        // The page goes first because it is what lights the image. Recording before this call
        // would capture the images as they were before the start.
        Page::OnSoundPlayStart(channel);
        g_heard.started.push_back(channel);
        std::vector<std::wstring> checked;
        for (const wchar_t* image : kImages) {
            // The base class depends on the template parameter, so the inherited method is found
            // only through "this". The cast gives null for a control that does not exist or is not
            // a button, and such an image counts as unchecked.
            auto* button = dynamic_cast<IxSkinButton*>(this->FindControl(image));
            if (button != nullptr && button->GetCheck()) {
                checked.push_back(image);
            }
        }
        g_heard.checkedAtStart.push_back(checked);
    }
    void OnSoundPlayStop(UINT channel) override {
        // Noted before the page reacts, so the entry is there whatever the page's own handler goes
        // on to do.
        g_heard.stopped.push_back(channel);
        Page::OnSoundPlayStop(channel);
    }
};

using HeadPhonePage = Observed<CHeadPhoneQuibSurroundHeadPhoneHandler>;
using SpeakersPage = Observed<CHeadPhoneQuibSurroundSpeakersHandler>;
using VirtualPage = Observed<CSpeakerVirtualQuibSurroundHeadPhoneHandler>;

// Adds simulated sound output and its end-of-sound reports to the common page fixture. A test sets
// device values, opens a page, acts on it, and then compares the device, the controls and the
// status calls in main->calls.
class SurroundPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked for here. Going on would use a device that may not have been set up.
        if (HasFatalFailure()) {
            return;
        }
        g_heard = Heard{};
        // Simulation is switched on before the reports start listening and before a test can play
        // anything. A hook command answers 0 when the device accepted it, which is why the tests
        // assert on that value.
        ASSERT_EQ(device->Hook(L"sound output simulate"), 0);
        reports.Listen(*device);
    }
    void TearDown() override {
        // Some tests end with a sound still playing. It is stopped and the listener dropped while
        // the sequencer and the pages still exist, and only then does the base fixture take things
        // down.
        main->sequencer.Stop(FALSE);
        main->sequencer.ClearListener();
        PageTest::TearDown();
    }
    // The endpoint in stereo, as the virtualizer's pages want it.
    void Stereo(const std::wstring& endpoint) { SetDevice(endpoint, L"DevChannelNumControl", L"2"); }
    // Hands an end-of-sound report to the sequencer at a moment the test chooses. The result tells
    // whether one was delivered, so tests assert on it instead of going on as if the sound had
    // ended.
    bool DeliverReport() { return reports.Deliver(main->sequencer); }
    // The names come back in the order of kImages, not in the order they were lit. Comparing with
    // a list of one name therefore also proves that the other seven images are unchecked.
    std::vector<std::wstring> CheckedImages(IHandler* page) {
        std::vector<std::wstring> checked;
        for (const wchar_t* image : kImages) {
            if (Checked(page, image)) {
                checked.push_back(image);
            }
        }
        return checked;
    }
    // A page built before no longer shows under the next one.
    static void Hide(CBaseHandler* page) { page->GetOwner()->SetVisible(FALSE, FALSE); }
    SoundReports reports;
};

// --- headphone page -----------------------------------------------------------------------------

TEST_F(SurroundPageTest, HeadphonePageControlsReachTheDeviceAndComeBack) {
    Stereo(L"HeadPhone");
    // Starts at 1 so that the 0 expected after the click can only come from the page's own write.
    SetDevice(L"HeadPhone", L"Enable_SURRSENS_LFX", L"1");
    HeadPhonePage* page = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetName(), L"HeadPhoneQuibSurroundHeadPhoneHandler");
    EXPECT_FALSE(page->IsEnabled());
    EXPECT_FALSE(Enabled(page, L"RoomSizeM"));
    // The switch has to stay usable while the other controls are disabled, or the effect could not
    // be turned on from this page.
    EXPECT_TRUE(Enabled(page, L"BtnEnableQuibSurroundHeadPhone"));
    EXPECT_FALSE(Visible(page, L"Headphone_Diagram_On"));
    EXPECT_TRUE(Visible(page, L"Headphone_Diagram_Off"));

    // On: the switch and the headphone mode written, surround sensation off with GFS on.
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableQuibSurroundHeadPhone"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_USEHP"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_SURRSENS_LFX"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 1);
    // The whole list is compared, so both the order and the absence of further reports matter:
    // first the effect that was switched off, then the switch, the listening mode and channel
    // copy.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{
                               L"UpdateStatus Enable_SURRSENS_LFX 1", L"UpdateStatus Enable_KORDAX_HPSPK_LFX 1",
                               L"UpdateStatus KORDAX_HPSPK_USEHP 1", L"UpdateStatus Enable_Channel_COPY_LFX 1"}));
    EXPECT_TRUE(Checked(page, L"BtnEnableQuibSurroundHeadPhone"));
    EXPECT_TRUE(Visible(page, L"Headphone_Diagram_On"));
    for (const wchar_t* name : {L"RoomSizeS", L"RoomTitle", L"BtnQuibMovie_Text", L"ChannelCopy", L"ChannelCopy_Text",
                                L"Headphone_Logo", L"BtnSpeakerTest", L"ImgWoofer"}) {
        EXPECT_TRUE(Enabled(page, name)) << Narrow(name);
    }

    // The room sizes and modes, each reported with flag 0.
    const struct {
        const wchar_t* button;
        const wchar_t* control;
        // The code falls as the room grows: large is 0, medium 1 and small 2. The rows run large,
        // small, medium, then movie, music, so a row that follows another for the same control
        // must change the value the previous one wrote.
        int value;
    } choices[] = {{L"RoomSizeL", L"KORDAX_HPSPK_ROOMSIZE", 0}, {L"RoomSizeS", L"KORDAX_HPSPK_ROOMSIZE", 2},
                   {L"RoomSizeM", L"KORDAX_HPSPK_ROOMSIZE", 1}, {L"BtnQuibMovie", L"KORDAX_HPSPK_MODE", 1},
                   {L"BtnQuibMusic", L"KORDAX_HPSPK_MODE", 0}};
    for (const auto& c : choices) {
        // Emptied in each round because the comparison below is with the complete list, which
        // would otherwise still hold the reports of the earlier rows.
        main->calls.clear();
        Click(page, c.button);
        EXPECT_EQ(Device(L"HeadPhone", c.control), c.value) << Narrow(c.button);
        EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus " + std::wstring(c.control) + L" 0"}));
    }
    main->calls.clear();
    EXPECT_EQ(page->OnButtonClick(L"ChannelCopy"), 1);
    // Each click flips the value, so two clicks go from 0 to 1 and back to 0. Both are reported,
    // which gives the count of 2 since the list was last cleared.
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_TRUE(page->IsChannelCopyOn());
    EXPECT_EQ(page->OnButtonClick(L"ChannelCopy"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), 0);
    EXPECT_EQ(main->Count(L"UpdateStatus Enable_Channel_COPY_LFX 1"), 2u);

    // And back: what the device holds shows after a refresh.
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_ROOMSIZE", L"2");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_MODE", L"1");
    SetDevice(L"HeadPhone", L"Enable_Channel_COPY_LFX", L"0");
    // Values have just been written to the device without going through the page, and this reads
    // true; after Refresh it reads false. The two checks have to stand on either side of the
    // refresh to see both states.
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_TRUE(Checked(page, L"RoomSizeS"));
    EXPECT_FALSE(Checked(page, L"RoomSizeM"));
    EXPECT_TRUE(Checked(page, L"BtnQuibMovie"));
    EXPECT_FALSE(Checked(page, L"BtnQuibMusic"));
    EXPECT_FALSE(Checked(page, L"ChannelCopy"));
    EXPECT_FALSE(page->IsChannelCopyOn());
    // A button name the page does not know still returns 1, unlike an unknown slider name on the
    // speaker page, which returns 0.
    EXPECT_EQ(page->OnButtonClick(L"NoSuchControl"), 1);
}

// Goes through failures in turn: a switch that cannot be written, a room size that cannot be
// written, and values that cannot be read. A fault stays in force until "clear faults", so each
// part ends with that hook before the next relies on a working device.
TEST_F(SurroundPageTest, HeadphonePageRefusedWritesAndUnreadableControls) {
    Stereo(L"HeadPhone");
    SetDevice(L"HeadPhone", L"Enable_SURRSENS_LFX", L"1");
    HeadPhonePage* page = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    // A refused switch: 0, no exclusion, no report, the page's flag as the device kept it.
    ASSERT_EQ(device->Hook(L"fail write Enable_KORDAX_HPSPK_LFX HeadPhone"), 0);
    // Surround sensation stays at 1 and no report appears, so the page has to learn that its own
    // switch was refused before it turns the other effect off. The opposite order would leave the
    // user with neither effect.
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableQuibSurroundHeadPhone"), 0);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_SURRSENS_LFX"), 1);
    EXPECT_FALSE(page->IsEnabled());
    EXPECT_FALSE(Checked(page, L"BtnEnableQuibSurroundHeadPhone"));
    page->Refresh();
    EXPECT_FALSE(page->IsEnabled());
    ASSERT_EQ(device->Hook(L"clear faults"), 0);

    // Turned on directly at the device and then refreshed, because the room and mode controls are
    // disabled while the page regards the effect as off.
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    page->Refresh();
    // A refused room size puts the group back to the device's value, with nothing reported.
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_ROOMSIZE", L"2");
    ASSERT_EQ(device->Hook(L"fail write KORDAX_HPSPK_ROOMSIZE HeadPhone"), 0);
    main->calls.clear();
    EXPECT_EQ(page->OnButtonClick(L"RoomSizeL"), 1);
    EXPECT_TRUE(Checked(page, L"RoomSizeS"));
    EXPECT_TRUE(main->calls.empty());
    ASSERT_EQ(device->Hook(L"clear faults"), 0);

    // An unreadable room size checks the large room; an unreadable mode hides its group, and
    // a readable one shows it again.
    ASSERT_EQ(device->Hook(L"fail read KORDAX_HPSPK_ROOMSIZE HeadPhone"), 0);
    ASSERT_EQ(device->Hook(L"fail read KORDAX_HPSPK_MODE HeadPhone"), 0);
    page->Refresh();
    // Large is also the room that code 0 stands for. The mode is treated differently: its buttons
    // and their texts disappear instead of falling back to a choice.
    EXPECT_TRUE(Checked(page, L"RoomSizeL"));
    for (const wchar_t* name : {L"BtnQuibMusic", L"BtnQuibMovie", L"BtnQuibMusic_Text", L"BtnQuibMovie_Text"}) {
        EXPECT_FALSE(Visible(page, name)) << Narrow(name);
    }
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // The fault only blocked reading, so the device still has its values and one refresh is enough
    // to bring the group back.
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"BtnQuibMovie_Text"));
}

// --- the shared switch and its listening mode -----------------------------------------------------

TEST_F(SurroundPageTest, TheTwoPagesShareTheSwitchAndTellTheirModeApart) {
    Stereo(L"HeadPhone");
    // The headphone mode is on: the speaker page shows the effect off.
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_USEHP", L"1");
    SpeakersPage* speakers = Open<SpeakersPage>(L"HeadPhoneQuibSurroundSpeakers");
    ASSERT_NE(speakers, nullptr);
    // The switch reads 1, yet the page is off, because it also needs the listening mode to be 0.
    // The headphone page needs the same switch with mode 1, so at most one of the two shows the
    // effect on.
    EXPECT_FALSE(speakers->IsEnabled());
    EXPECT_FALSE(Checked(speakers, L"BtnEnableQuibSurroundSpeakers"));
    EXPECT_FALSE(Enabled(speakers, L"SFExpansion"));
    EXPECT_FALSE(Enabled(speakers, L"Angle30"));
    EXPECT_TRUE(Visible(speakers, L"Speaker_Diagram_Off"));
    // Its switch takes the effect to the speakers.
    EXPECT_EQ(speakers->OnButtonClick(L"BtnEnableQuibSurroundSpeakers"), 1);
    // The switch was already 1 and has to stay 1. The click turns around what this page shows, not
    // the device value, since flipping the shared switch would turn the effect off instead of
    // moving it to the speakers.
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_USEHP"), 0);
    EXPECT_TRUE(speakers->IsEnabled());
    EXPECT_TRUE(Enabled(speakers, L"SPKAngle"));
    EXPECT_TRUE(Enabled(speakers, L"QuibSurroundSpeakers_ChannelCopySF"));
    EXPECT_TRUE(Visible(speakers, L"Speaker_Diagram_On"));

    // Now the headphone page shows it off, and its switch takes it back to the headphones.
    HeadPhonePage* headphone = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(headphone, nullptr);
    EXPECT_FALSE(headphone->IsEnabled());
    EXPECT_FALSE(Checked(headphone, L"BtnEnableQuibSurroundHeadPhone"));
    EXPECT_FALSE(Enabled(headphone, L"RoomSizeS"));
    EXPECT_EQ(headphone->OnButtonClick(L"BtnEnableQuibSurroundHeadPhone"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_USEHP"), 1);
    EXPECT_TRUE(headphone->IsEnabled());
    // The change was made through the other page, so this one is refreshed before its state is
    // checked.
    speakers->Refresh();
    EXPECT_FALSE(speakers->IsEnabled());

    // An unreadable listening mode: the switch stands in for it.
    ASSERT_EQ(device->Hook(L"fail read KORDAX_HPSPK_USEHP HeadPhone"), 0);
    headphone->Refresh();
    speakers->Refresh();
    EXPECT_TRUE(headphone->IsEnabled());
    EXPECT_FALSE(speakers->IsEnabled());
}

// The device offers only the headphone feature and holds switch 1 with listening mode 0. Judged by
// that mode the headphone page would be off, as in the test above, so finding it on shows that the
// switch alone decides here.
TEST_F(SurroundPageTest, WithoutTheSpeakerModeThePageNeverReadsTheListeningMode) {
    LoadScenario(device_testing::WriteScenario(
        L"pages_surround.scenario",
        device_testing::Endpoint("HeadPhone", "HeadPhone", "render", "active",
                                 "Default = all\nVolume = 2 -96..0 0.75\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
                                 "Features0 = QuibSurroundHeadPhone\nEnable_KORDAX_HPSPK_LFX int 1 0..1\n"
                                 "KORDAX_HPSPK_USEHP int 0 0..1\nKORDAX_HPSPK_ROOMSIZE int 1 0..2\n"
                                 "KORDAX_HPSPK_MODE int 0 0..1\nEnable_Channel_COPY_LFX int 0 0..1\n"
                                 "GFSControl int 0 0..1\nEnable_SS_LFX int 0 0..1\nEnable_SURRSENS_LFX int 0 0..1\n")));
    HeadPhonePage* page = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsEnabled());
    EXPECT_TRUE(Checked(page, L"BtnEnableQuibSurroundHeadPhone"));
}

TEST_F(SurroundPageTest, SurroundSensationAndTheVirtualizerExcludeEachOther) {
    for (const bool bSpeakers : {false, true}) {
        SCOPED_TRACE(bSpeakers ? "speaker page" : "headphone page");
        Stereo(L"HeadPhone");
        // The device keeps its values between the two rounds, so each round sets its starting
        // point again. GFSControl starts at 0 and surround sensation at 1, the opposite of what
        // the first click has to leave behind.
        SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"0");
        SetDevice(L"HeadPhone", L"Enable_SURRSENS_LFX", L"1");
        SetDevice(L"HeadPhone", L"GFSControl", L"0");
        // The two page types do not convert to each other, so one branch is cast to the common
        // base to give the conditional expression a single type.
        CSurroundPage* page = bSpeakers ? static_cast<CSurroundPage*>(Open<SpeakersPage>(L"HeadPhoneQuibSurroundSpeakers"))
                                        : Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
        ASSERT_NE(page, nullptr);
        const wchar_t* button = bSpeakers ? L"BtnEnableQuibSurroundSpeakers" : L"BtnEnableQuibSurroundHeadPhone";
        // The virtualizer on: surround sensation off, GFS on.
        Click(page, button);
        EXPECT_EQ(Device(L"HeadPhone", L"Enable_SURRSENS_LFX"), 0);
        EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 1);
        // Surround sensation on from its page: the virtualizer goes off and the page shows it.
        page->SwitchOffHeadphoneSpeakerEffect();
        EXPECT_EQ(Device(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX"), 0);
        // The clicks below count on the page knowing that the effect is off: the first then turns
        // it on and the second turns it off again.
        page->Refresh();
        EXPECT_FALSE(page->IsEnabled());
        // The virtualizer off by its switch: GFS off, and channel copy too while the virtual
        // speakers are off.
        Click(page, button);
        // Both values are set to 1 while the effect is on, so the zeros checked afterwards come
        // from the click that turns it off.
        SetDevice(L"HeadPhone", L"Enable_Channel_COPY_LFX", L"1");
        SetDevice(L"HeadPhone", L"GFSControl", L"1");
        Click(page, button);
        EXPECT_EQ(Device(L"HeadPhone", L"GFSControl"), 0);
        EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), 0);
    }
}

// --- speaker page -------------------------------------------------------------------------------

TEST_F(SurroundPageTest, SpeakerPageSlidersWriteTheAngleCodesAndTheTruncatedExpansion) {
    Stereo(L"HeadPhone");
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    // Listening mode 0 makes the speaker page regard the effect as its own, which enables the
    // sliders. The code 3 and the expansion 40 set next are what the first read has to show, with
    // code 3 appearing as 20 degrees.
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_USEHP", L"0");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_SPKANGLE", L"3");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_SFX", L"40");
    SpeakersPage* page = Open<SpeakersPage>(L"HeadPhoneQuibSurroundSpeakers");
    ASSERT_NE(page, nullptr);
    EXPECT_FLOAT_EQ(Position(page, L"SPKAngle"), 20.0f);
    EXPECT_FLOAT_EQ(Position(page, L"SFExpansion"), 40.0f);

    const struct {
        float degrees;
        int code;
        // Where the slider stands after the code is read back. Codes 0 to 4 show as 5, 10, 15, 20
        // and 30 degrees, so 25 is stored as 4 and returns as 30, while 12.5 is stored as 1 and
        // returns as 10.
        float shown;
    } angles[] = {{5, 0, 5}, {10, 1, 10}, {15, 2, 15}, {20, 3, 20}, {25, 4, 30}, {30, 4, 30}, {12.5f, 1, 10}};
    for (const auto& a : angles) {
        main->calls.clear();
        EXPECT_EQ(page->OnSliderChanged(L"SPKAngle", a.degrees, 0), 1) << a.degrees;
        EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_SPKANGLE"), a.code) << a.degrees;
        // The page keeps the dragged angle itself until it refreshes: after 25 this is still 25,
        // although the device already holds the code for 30. The snap to the scale appears only
        // with the refresh below.
        EXPECT_FLOAT_EQ(page->GetSpeakerAngle(), a.degrees);
        EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus KORDAX_HPSPK_SPKANGLE 0"}));
        page->Refresh();
        EXPECT_FLOAT_EQ(Position(page, L"SPKAngle"), a.shown) << a.degrees;
    }
    // Positions off the scale still give a code the device knows.
    EXPECT_EQ(CQuibSurroundSpeakersHandler::AngleCode(0.0f), 0);
    EXPECT_EQ(CQuibSurroundSpeakersHandler::AngleCode(45.0f), 4);

    // The expansion truncated toward zero, every dragged position written.
    for (const float value : {3.7f, 12.2f, 99.9f}) {
        main->calls.clear();
        EXPECT_EQ(page->OnSliderChanged(L"SFExpansion", value, 0), 1);
        // The values tell truncation from rounding: 3.7 has to give 3 and 99.9 has to give 99. The
        // page's own field keeps the fraction, so the two differ until the device is read again.
        EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_SFX"), static_cast<int>(value));
        EXPECT_FLOAT_EQ(page->GetExpansion(), value);
        EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus KORDAX_HPSPK_SFX 0"}));
    }
    // A refused write: the field and the slider take the device's expansion; another slider's
    // name writes nothing.
    ASSERT_EQ(device->Hook(L"fail write KORDAX_HPSPK_SFX HeadPhone"), 0);
    EXPECT_EQ(page->OnSliderChanged(L"SFExpansion", 50.0f, 1), 0);
    // It is 99 and not 99.9 because the field is loaded from the device, which holds the truncated
    // result of the last accepted write. Both the refused 50 and the earlier fraction are gone.
    EXPECT_FLOAT_EQ(page->GetExpansion(), 99.0f);
    EXPECT_FLOAT_EQ(Position(page, L"SFExpansion"), 99.0f);
    EXPECT_EQ(page->OnSliderChanged(L"Unknown", 10.0f, 1), 0);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);

    // The mode and channel copy.
    Click(page, L"BtnQuibMovie");
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_MODE"), 1);
    // This test never sets channel copy, so the expected value is worked out from the state before
    // the click and holds for either starting value.
    const BOOL copy = page->IsChannelCopyOn();
    EXPECT_EQ(page->OnButtonClick(L"ChannelCopy"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_Channel_COPY_LFX"), copy ? 0 : 1);
    // The click above left movie selected, so music can be checked only if the refresh reads this
    // new value.
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_MODE", L"0");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_TRUE(Checked(page, L"BtnQuibMusic"));
    EXPECT_FALSE(page->IsAvailable());
}

// --- channel gates ------------------------------------------------------------------------------

TEST_F(SurroundPageTest, TheVirtualizerWantsTwoChannelsAndTheVirtualSurroundEight) {
    struct Case {
        const wchar_t* page;
        const wchar_t* endpoint;
        // The one channel count with which the page can be used. The loop also tries 6, which
        // suits none of the three pages, so a page that merely compared with a lower or upper
        // limit would fail on one of the counts.
        int usable;
    } cases[] = {{L"HeadPhoneQuibSurroundHeadPhone", L"HeadPhone", 2},
                 {L"HeadPhoneQuibSurroundSpeakers", L"HeadPhone", 2},
                 {L"SpeakerVirtualQuibSurroundHeadPhone", L"Speaker", 8}};
    for (const Case& c : cases) {
        for (int channels : {2, 6, 8}) {
            // Set before the page is opened, and a new page is opened for each count, so the gate
            // is judged on the page's first read.
            SetDevice(c.endpoint, L"DevChannelNumControl", std::to_wstring(channels));
            SetDevice(c.endpoint, L"KORDAX_HPSPK_ROOMSIZE", L"2");
            IHandler* page = nullptr;
            // Open needs its page type at compile time, so the name is matched to a type here. The
            // final "s" matters: the virtual surround name begins with "Speaker" but does not
            // contain "Speakers", so it falls through to the next branch.
            if (std::wstring(c.page).find(L"Speakers") != std::wstring::npos) {
                page = Open<SpeakersPage>(c.page);
            } else if (std::wstring(c.page).find(L"Virtual") != std::wstring::npos) {
                page = Open<VirtualPage>(c.page);
            } else {
                page = Open<HeadPhonePage>(c.page);
            }
            ASSERT_NE(page, nullptr);
            const bool usable = channels == c.usable;
            EXPECT_EQ(Enabled(page, L"GreyMainContent"), usable) << Narrow(c.page) << " " << channels;
            EXPECT_EQ(Visible(page, L"WarningContent"), !usable) << Narrow(c.page) << " " << channels;
            // Greyed or not, the controls show the device.
            EXPECT_TRUE(Checked(page, L"BtnQuibMusic")) << Narrow(c.page);
        }
    }
}

// --- virtual surround page ------------------------------------------------------------------------

TEST_F(SurroundPageTest, VirtualSurroundControlsTravelAsTheOneCommandOfTheLibrary) {
    // The library holds enable 1, movie, small room.
    LoadScenario(device_testing::WriteScenario(
        L"pages_surround.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                 "Default = all\nVolume = 8 -96..0 0.75\nFormats = 2,8 16 48000\nFormat = 8 16 48000\n"
                                 "Features0 = Virtual\nVirtualSurroundEffectControl surround 1 1 2\n")));
    VirtualPage* page = Open<VirtualPage>(L"SpeakerVirtualQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetName(), L"SpeakerVirtualQuibSurroundHeadPhoneHandler");
    EXPECT_TRUE(page->IsEnabled());
    EXPECT_TRUE(Checked(page, L"BtnEnableQuibSurroundHeadPhone"));
    EXPECT_TRUE(Checked(page, L"BtnQuibMovie"));
    EXPECT_TRUE(Checked(page, L"RoomSizeS"));
    // Follows the switch: true while the effect is on and false after it is turned off below.
    EXPECT_TRUE(page->QueryControl(L"SpeakerTestView"));

    // The room size lands in the command's room slot {4, 0}; the status hears it as a switch.
    main->calls.clear();
    EXPECT_EQ(page->OnButtonClick(L"RoomSizeL"), 1);
    // Large is code 0 here as well, and the reply is text, so it is compared with a string. The
    // scenario started with 2, which makes the change visible.
    EXPECT_EQ(device->Reply(L"get Speaker VirtualSurroundEffectControl 4"), L"0");
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus VirtualSurroundRoomSize 1"}));
    // A mode change is not reported.
    main->calls.clear();
    // Differs from the virtualizer's pages, where a mode change is reported to the main window.
    // Turning the effect off does report the mode, together with the switch and the room size.
    EXPECT_EQ(page->OnButtonClick(L"BtnQuibMusic"), 0);
    EXPECT_TRUE(main->calls.empty());
    // Off: the three are reported, every control but the switch disabled.
    EXPECT_EQ(page->OnButtonClick(L"BtnEnableQuibSurroundHeadPhone"), 1);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus EnableVirtualSurroundEffect 1",
                                                      L"UpdateStatus VirtualSurroundMode 1",
                                                      L"UpdateStatus VirtualSurroundRoomSize 1"}));
    EXPECT_FALSE(page->QueryControl(L"SpeakerTestView"));
    for (const wchar_t* name : {L"RoomSizeM", L"RoomTitle", L"BtnQuibMovie", L"Headphone_Logo", L"BtnSpeakerTest",
                                L"ImgLS"}) {
        EXPECT_FALSE(Enabled(page, name)) << Narrow(name);
    }
    EXPECT_TRUE(Enabled(page, L"BtnEnableQuibSurroundHeadPhone"));

    // A page built afresh reads what was written through the command.
    VirtualPage* fresh = Open<VirtualPage>(L"SpeakerVirtualQuibSurroundHeadPhone");
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->IsEnabled());
    EXPECT_TRUE(Checked(fresh, L"BtnQuibMusic"));
    EXPECT_TRUE(Checked(fresh, L"RoomSizeL"));

    // A device without the mode control shows no mode buttons.
    ASSERT_EQ(device->Hook(L"fail read VirtualSurroundEffectControl Speaker"), 0);
    fresh->Refresh();
    EXPECT_FALSE(Visible(fresh, L"BtnQuibMusic"));
    EXPECT_FALSE(Visible(fresh, L"BtnQuibMovie_Text"));
    EXPECT_TRUE(Checked(fresh, L"RoomSizeL")); // a failed read counts as 0
}

// --- speaker test -------------------------------------------------------------------------------

TEST_F(SurroundPageTest, TheSpeakerTestGoesAroundTheListenerWithEachImageLitInTurn) {
    Stereo(L"HeadPhone");
    // The test button is disabled while the effect is off, so the switch has to be on before the
    // page is opened.
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    ASSERT_EQ(device->Hook(L"sound length 20"), 0);
    HeadPhonePage* page = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->OnButtonClick(L"BtnSpeakerTest"), 1);
    EXPECT_TRUE(Checked(page, L"BtnSpeakerTest"));
    // Each delivered report ends one sound, after which the sequencer moves to the next channel or
    // finishes. The fatal assertion leaves the test if no report arrives, where a plain check
    // would loop for ever.
    while (main->sequencer.IsPlaying()) {
        ASSERT_TRUE(DeliverReport());
    }
    // Read through kImages this is LF, Center, RF, RS, RB, LB, LS and at the end Woofer. The
    // channel numbers are not in rising order because the round follows the placing of the
    // speakers.
    EXPECT_EQ(g_heard.started, (std::vector<UINT>{0, 4, 1, 7, 3, 2, 6, 5}));
    // Fatal because the loop below indexes both lists up to 7. They are filled in the same
    // callback, so this size also holds for the started list.
    ASSERT_EQ(g_heard.checkedAtStart.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(g_heard.checkedAtStart[i], (std::vector<std::wstring>{kImages[g_heard.started[i]]})) << i;
    }
    EXPECT_FALSE(Checked(page, L"BtnSpeakerTest"));
    EXPECT_TRUE(CheckedImages(page).empty());

    // The test button again during a test stops it.
    ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    page->OnButtonClick(L"BtnSpeakerTest");
    ASSERT_TRUE(main->sequencer.IsPlaying());
    page->OnButtonClick(L"BtnSpeakerTest");
    EXPECT_FALSE(main->sequencer.IsPlaying());
    EXPECT_FALSE(Checked(page, L"BtnSpeakerTest"));
    EXPECT_TRUE(CheckedImages(page).empty());
    // A stopped sound still sends its end report. It is taken up here so that it is not mistaken
    // for the end of one of the sounds played next.
    ASSERT_TRUE(DeliverReport());

    // A speaker image plays its channel alone; another image replaces it.
    g_heard = Heard{};
    Click(page, L"ImgWoofer");
    EXPECT_EQ(main->sequencer.GetCurrentIndex(), 5);
    EXPECT_EQ(CheckedImages(page), (std::vector<std::wstring>{L"ImgWoofer"}));
    Click(page, L"ImgRS");
    EXPECT_EQ(main->sequencer.GetCurrentIndex(), 7);
    EXPECT_EQ(CheckedImages(page), (std::vector<std::wstring>{L"ImgRS"}));
    EXPECT_EQ(g_heard.started, (std::vector<UINT>{5, 7}));
    // Only channel 5 has stopped, because it was replaced; channel 7 is still playing when the
    // test ends, and TearDown stops it.
    EXPECT_EQ(g_heard.stopped, (std::vector<UINT>{5}));
}

TEST_F(SurroundPageTest, SwitchingTheEffectOffOrClosingThePageEndsTheTest) {
    ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    Stereo(L"HeadPhone");
    for (int road = 0; road < 3; ++road) {
        SCOPED_TRACE(road == 0 ? "headphone switch" : road == 1 ? "speaker switch" : "virtual switch");
        SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
        // Each of the virtualizer's pages regards the effect as on only in its own listening mode,
        // 0 for speakers and 1 for headphones. The virtual surround page has its own switch and is
        // turned on by a click instead.
        SetDevice(L"HeadPhone", L"KORDAX_HPSPK_USEHP", road == 1 ? L"0" : L"1");
        CSurroundPage* page = nullptr;
        const wchar_t* button = L"BtnEnableQuibSurroundHeadPhone";
        if (road == 0) {
            page = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
        } else if (road == 1) {
            page = Open<SpeakersPage>(L"HeadPhoneQuibSurroundSpeakers");
            button = L"BtnEnableQuibSurroundSpeakers";
        } else {
            page = Open<VirtualPage>(L"HeadPhoneVirtualQuibSurroundHeadPhone");
            page->OnButtonClick(button); // from its device's 0 to on
        }
        ASSERT_NE(page, nullptr);
        // Without this the same button would turn the effect on instead of off, and the checks
        // below would be about the wrong direction.
        ASSERT_TRUE(page->IsEnabled());
        page->OnButtonClick(L"BtnSpeakerTest");
        ASSERT_TRUE(main->sequencer.IsPlaying());
        page->OnButtonClick(button);
        EXPECT_FALSE(page->IsEnabled());
        EXPECT_FALSE(main->sequencer.IsPlaying());
        EXPECT_FALSE(Checked(page, L"BtnSpeakerTest"));
        EXPECT_TRUE(CheckedImages(page).empty());
        // The late report of the stopped sound is taken up in every round, so the next page starts
        // with none waiting.
        ASSERT_TRUE(DeliverReport());
    }

    // Closed as the main window closes a page: it hears nothing of the stop or of later tests.
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_USEHP", L"1");
    HeadPhonePage* page = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    Click(page, L"ImgLF");
    ASSERT_TRUE(main->sequencer.IsPlaying());
    // Emptied after the sound has started and before the page closes, so anything found below was
    // heard during or after closing.
    g_heard = Heard{};
    page->OnClose();
    EXPECT_FALSE(main->sequencer.IsPlaying());
    EXPECT_EQ(main->sequencer.GetListener(), nullptr);
    EXPECT_TRUE(g_heard.stopped.empty());
    // The end report arrives when nobody is listening, and the sequencer has to cope with that.
    // The sound played after it shows that a closed page is not called for later tests either.
    ASSERT_TRUE(DeliverReport());
    main->sequencer.Play(SoundIndex::Center);
    EXPECT_TRUE(g_heard.started.empty());
}

// --- factory and defaults -------------------------------------------------------------------------

TEST(SurroundPageFactory, EveryPageNameGetsItsClassAndHandlerName) {
    struct Case {
        const wchar_t* page;
        // A reference, because type_info objects cannot be copied. Those that typeid refers to
        // live until the program ends, so the table can hold on to them.
        const std::type_info& type;
        // Compared exactly, and not every name follows the same pattern: the headphone and headset
        // speaker pages answer without the ending "Handler" that the other rows have.
        const wchar_t* handler;
    } cases[] = {
        {L"SpeakerQuibSurroundHeadPhone", typeid(CSpeakerQuibSurroundHeadPhoneHandler), L"SpeakerQuibSurroundHeadPhoneHandler"},
        {L"SpeakerQuarterQuibSurroundHeadPhone", typeid(CSpeakerQuibSurroundHeadPhoneHandler), L"SpeakerQuibSurroundHeadPhoneHandler"},
        {L"DesktopSpeakerQuibSurroundHeadPhone", typeid(CSpeakerQuibSurroundHeadPhoneHandler), L"SpeakerQuibSurroundHeadPhoneHandler"},
        {L"HeadPhoneQuibSurroundHeadPhone", typeid(CHeadPhoneQuibSurroundHeadPhoneHandler), L"HeadPhoneQuibSurroundHeadPhoneHandler"},
        {L"FrontHeadPhoneQuibSurroundHeadPhone", typeid(CHeadPhoneQuibSurroundHeadPhoneHandler), L"HeadPhoneQuibSurroundHeadPhoneHandler"},
        {L"HeadsetQuibSurroundHeadphone", typeid(CHeadsetQuibSurroundHeadPhoneHandler), L"HeadsetQuibSurroundHeadPhoneHandler"},
        {L"HeadsetQuibSurround", typeid(CHeadsetQuibSurroundHandler), L"HeadsetQuibSurroundHandler"},
        {L"SpeakerQuibSurroundSpeakers", typeid(CSpeakerQuibSurroundSpeakersHandler), L"SpeakerQuibSurroundSpeakersHandler"},
        {L"SpeakerQuarterQuibSurroundSpeakers", typeid(CSpeakerQuibSurroundSpeakersHandler), L"SpeakerQuibSurroundSpeakersHandler"},
        {L"DesktopSpeakerQuibSurroundSpeakers", typeid(CSpeakerQuibSurroundSpeakersHandler), L"SpeakerQuibSurroundSpeakersHandler"},
        {L"HeadPhoneQuibSurroundSpeakers", typeid(CHeadPhoneQuibSurroundSpeakersHandler), L"HeadPhoneQuibSurroundSpeakers"},
        {L"FrontHeadPhoneQuibSurroundSpeakers", typeid(CHeadPhoneQuibSurroundSpeakersHandler), L"HeadPhoneQuibSurroundSpeakers"},
        {L"HeadsetQuibSurroundSpeakers", typeid(CHeadsetQuibSurroundSpeakersHandler), L"HeadsetQuibSurroundSpeakers"},
        {L"SpeakerVirtualQuibSurroundHeadPhone", typeid(CSpeakerVirtualQuibSurroundHeadPhoneHandler), L"SpeakerVirtualQuibSurroundHeadPhoneHandler"},
        {L"SpeakerQuarterVirtualQuibSurroundHeadPhone", typeid(CSpeakerVirtualQuibSurroundHeadPhoneHandler), L"SpeakerVirtualQuibSurroundHeadPhoneHandler"},
        {L"DesktopSpeakerVirtualQuibSurroundHeadPhone", typeid(CSpeakerVirtualQuibSurroundHeadPhoneHandler), L"SpeakerVirtualQuibSurroundHeadPhoneHandler"},
        {L"HeadPhoneVirtualQuibSurroundHeadPhone", typeid(CSpeakerVirtualQuibSurroundHeadPhoneHandler), L"SpeakerVirtualQuibSurroundHeadPhoneHandler"},
    };
    for (const Case& c : cases) {
        // The caller owns the handler and gives it up through Release, not delete, so the pointer
        // carries its own deleter. The lambda captures nothing, which lets it convert to the plain
        // function pointer type.
        std::unique_ptr<IHandler, void (*)(IHandler*)> handler(CreateHandlerByName(c.page),
                                                              [](IHandler* h) { if (h) h->Release(); });
        ASSERT_NE(handler, nullptr) << Narrow(c.page);
        // Compares the object's real class and not a base, so a class derived from the expected
        // one would fail. The fatal null check has to come first, since typeid on a dereferenced
        // null pointer throws.
        EXPECT_TRUE(typeid(*handler) == c.type) << Narrow(c.page);
        EXPECT_EQ(handler->GetName(), c.handler) << Narrow(c.page);
    }
    // The headset's headphone page is known only with the lower-case "p".
    EXPECT_EQ(CreateHandlerByName(L"HeadsetQuibSurroundHeadPhone"), nullptr);
}

TEST_F(SurroundPageTest, DefaultsAreWrittenOnlyWhereTheSwitchCannotBeReadHeadphoneModeFirst) {
    // A readable switch: nothing written.
    SetDevice(L"Speaker", L"KORDAX_HPSPK_ROOMSIZE", L"2");
    SetDevice(L"Speaker", L"KORDAX_HPSPK_USEHP", L"0");
    const int before = device->Calls();
    CQuibSurroundHeadPhoneHandler::InitDefaults(EndpointType::Speaker);
    CQuibSurroundSpeakersHandler::InitDefaults(EndpointType::Speaker);
    // One call for each routine, namely the attempt to read the switch; a single write would raise
    // the count. It is compared before the device is read again below, so that the test's own
    // access does not enter into it.
    EXPECT_EQ(device->Calls() - before, 2);
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_ROOMSIZE"), 2);

    // Unreadable, through the effect-defaults pass: the headphone routine's values, then the
    // speaker routine finds the switch readable and leaves the headphone mode.
    for (const wchar_t* control : {L"KORDAX_HPSPK_MODE", L"KORDAX_HPSPK_SPKANGLE", L"KORDAX_HPSPK_SFX"}) {
        // The value 1 differs from the default 0 of the mode and the angle, so a write shows as a
        // change and a value left alone stays 1.
        SetDevice(L"Speaker", control, L"1");
    }
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    ASSERT_EQ(device->Hook(L"fail read Enable_KORDAX_HPSPK_LFX Speaker"), 0);
    CQuibSurroundHeadPhoneHandler::InitDefaults(EndpointType::Speaker);
    // Cleared between the two routines on purpose. The first met an unreadable switch and wrote
    // its values, 0 to the switch among them; the second can read it and must leave everything as
    // it is.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    CQuibSurroundSpeakersHandler::InitDefaults(EndpointType::Speaker);
    EXPECT_EQ(Device(L"Speaker", L"Enable_KORDAX_HPSPK_LFX"), 0);
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_USEHP"), 1);
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_ROOMSIZE"), 1);
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_MODE"), 0);
    EXPECT_EQ(Device(L"Speaker", L"Enable_Channel_COPY_LFX"), 0);
    // Still the 1 set above: the angle belongs to the speaker routine, which wrote nothing this
    // time.
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_SPKANGLE"), 1);

    // The speaker routine alone on an unreadable switch: its values, and no expansion.
    ASSERT_EQ(device->Hook(L"fail read Enable_KORDAX_HPSPK_LFX Speaker"), 0);
    CQuibSurroundSpeakersHandler::InitDefaults(EndpointType::Speaker);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_USEHP"), 0);
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_SPKANGLE"), 0);
    // Also still the 1 set above, since the speaker routine writes the listening mode and the
    // angle but not the expansion.
    EXPECT_EQ(Device(L"Speaker", L"KORDAX_HPSPK_SFX"), 1);

    // The pass runs both for every endpoint type that offers them, the speaker mode's last: with
    // the switch unreadable throughout, its listening mode is the one that stays.
    RegisterEffectDefaultsRoutines();
    ASSERT_EQ(device->Hook(L"fail read Enable_KORDAX_HPSPK_LFX HeadPhone"), 0);
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_ROOMSIZE", L"2");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_SPKANGLE", L"3");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_USEHP", L"1");
    device->di->InitEffectDefaults();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_ROOMSIZE"), 1);
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_SPKANGLE"), 0);
    // Both routines write this value, the headphone one 1 and the speaker one 0, so the 0 shows
    // which ran last. The room size going from 2 to 1 shows that the headphone routine ran as
    // well.
    EXPECT_EQ(Device(L"HeadPhone", L"KORDAX_HPSPK_USEHP"), 0);
}

// --- pictures -----------------------------------------------------------------------------------

TEST_F(SurroundPageTest, PicturesOfTheSurroundPages) {
    Stereo(L"HeadPhone");
    SetDevice(L"HeadPhone", L"Enable_KORDAX_HPSPK_LFX", L"1");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_USEHP", L"1");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_SPKANGLE", L"2");
    SetDevice(L"HeadPhone", L"KORDAX_HPSPK_SFX", L"60");
    // The sound has to last while the picture is taken, so that the image of the clicked speaker
    // is still lit in it.
    ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    HeadPhonePage* headphone = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(headphone, nullptr);
    Click(headphone, L"ImgCenter");
    SavePicture(L"surround_headphone_on");
    // The sound is ended and its report taken up before the next page opens, so the following
    // pictures show no speaker test under way.
    main->sequencer.Stop(FALSE);
    ASSERT_TRUE(DeliverReport());
    Hide(headphone);
    SpeakersPage* speakers = Open<SpeakersPage>(L"HeadPhoneQuibSurroundSpeakers");
    ASSERT_NE(speakers, nullptr);
    // The listening mode is still 1 from the headphone page, so this page opens with the effect
    // off. The click below takes it over, which gives the second picture.
    SavePicture(L"surround_speakers_off");
    Click(speakers, L"BtnEnableQuibSurroundSpeakers");
    SavePicture(L"surround_speakers_on");
    Hide(speakers);
    // Eight channels do not suit the virtualizer, so the headphone page has to be opened again to
    // be drawn with its warning.
    SetDevice(L"HeadPhone", L"DevChannelNumControl", L"8");
    headphone = Open<HeadPhonePage>(L"HeadPhoneQuibSurroundHeadPhone");
    ASSERT_NE(headphone, nullptr);
    SavePicture(L"surround_headphone_8ch_warning");
    Hide(headphone);
    VirtualPage* virtualPage = Open<VirtualPage>(L"SpeakerVirtualQuibSurroundHeadPhone");
    ASSERT_NE(virtualPage, nullptr);
    SavePicture(L"surround_virtual");
}

} // namespace
