// The volume pages on the stand-in headset: every control reaching the device and back, dB
// entries at and beyond the limits, balance locks at the range edge, the layouts by channel
// count and microphone kind, listen-to-device and the pre-Vista paths.
#include "page_fixture.h"

#include "HandlerFactory.h"
#include "SamplingRateHandler.h"
#include "SpeakerVolHandler.h"
#include "VolHandler.h"

#include <cmath>
#include <typeinfo>

namespace {

using namespace page_test;

// Registering through a namespace-scope initializer runs before main, so the environment is in
// place when googletest starts the run and sets it up ahead of the first test. The framework takes
// ownership of the object, so the pointer must not be deleted here.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Stand-in inputs: -12..30 dB; outputs: -96..0 dB; dB = min + scalar x (max - min).
constexpr double kInMin = -12, kInMax = 30;

// Formats a level with two decimals, the form the dB boxes are compared in. Small negatives would
// print as "-0.00", so that one text is replaced: -0.001 gives "0.00", while -0.5 stays "-0.50".
std::wstring Db(double v) {
    wchar_t text[32];
    swprintf(text, 32, L"%.2f", v);
    return std::wcscmp(text, L"-0.00") == 0 ? L"0.00" : text;
}

// Fixture for the volume page tests. Its one helper compares what a page shows with what the
// device reports at that moment, so a test can call it after an accepted as well as a refused
// change without passing an expected number.
class VolPage : public PageTest {
protected:
    // The slider and the dB box of one channel show the same device value.
    void ExpectChannelShown(IHandler* page, const std::wstring& endpoint, const std::wstring& slider,
                            const std::wstring& box, int channel, const wchar_t* set = L"") {
        const std::wstring arg = std::to_wstring(channel);
        // The set is put in front of the control name: "AA" turns VolumeControl into
        // AAVolumeControl, and the empty default addresses the plain channel volume.
        const std::wstring prefix = set;
        // The slider runs from 0 to 100 and the device scalar from 0 to 1, hence the factor: a
        // scalar of 0.25 belongs at position 25. The box below is compared as exact text, so its
        // rounding and its zero sign count too.
        EXPECT_NEAR(Position(page, slider), Device(endpoint, prefix + L"VolumeScalarControl", arg) * 100, 0.01)
            << Narrow(slider);
        EXPECT_EQ(Text(page, box), Db(Device(endpoint, prefix + L"VolumeControl", arg))) << Narrow(box);
    }
};

// ---------------------------------------------------------------------------------------------
// dB entries

TEST_F(VolPage, DbEntriesAtTheLimitsAreWrittenAndTextsThatAreNoNumberOrOutOfRangeAreRefused) {
    // The db member is read only when applied is true; the zeros in the refused rows are mere
    // fillers.
    struct Case {
        const wchar_t* text;
        bool applied;
        double db; // the device afterwards
    };
    // With the input limits this comes to -12 + 1.0 x 42 = 30 dB, the upper limit.
    const double start = kInMin + 1.0 * (kInMax - kInMin); // channels start at scalar 1
    // The rows cover both limits exactly and 0.01 beyond each, surrounding blanks, a missing
    // leading zero, a decimal comma, a lone sign or point, a second point, a sign inside the
    // number and an exponent.
    const Case cases[] = {
        {L"30", true, 30},         {L"-12", true, -12},     {L"29.97", true, 29.97}, {L" -.5 ", true, -0.5},
        {L".5", true, 0.5},        {L"-0.001", true, -0.001}, {L"30.01", false, 0}, {L"-12.01", false, 0},
        {L"", false, 0},           {L"abc", false, 0},      {L"1,5", false, 0},      {L"-", false, 0},
        {L".", false, 0},          {L"1.2.3", false, 0},    {L"5-3", false, 0},      {L"7e1", false, 0},
    };
    auto* page = Open<Recorded<CLineInVolHandler>>(L"LineInVol");
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // Each case starts from 30 - 8 = 22 dB, which no accepted row asks for, so an entry that
        // was silently dropped cannot pass as written.
        SetDevice(L"LineIn", L"VolumeControl", std::to_wstring(start - 8), L"0");
        page->Refresh();
        // The page stays open for all cases and its messages pile up, so they are emptied here to
        // make the count below belong to this entry alone.
        page->messages.clear();
        const double before = Device(L"LineIn", L"VolumeControl", L"0");
        EXPECT_EQ(page->OnTextChanged(L"LdB", c.text), c.applied ? TRUE : FALSE);
        if (c.applied) {
            // The tolerance is below 0.001 so that the entry -0.001 can be told from a device left
            // at plain 0.
            EXPECT_NEAR(Device(L"LineIn", L"VolumeControl", L"0"), c.db, 0.0005);
            EXPECT_TRUE(page->messages.empty());
        } else {
            // A refused entry must not write at all, so the value is compared with the reading
            // taken just before, not with the nominal 22 dB, which the device may hold slightly
            // rounded.
            EXPECT_DOUBLE_EQ(Device(L"LineIn", L"VolumeControl", L"0"), before);
            // This one is an ASSERT because the next line indexes the first message.
            ASSERT_EQ(page->messages.size(), 1u);
            EXPECT_EQ(page->messages[0], L"Enter a level from -12.00 dB to 30.00 dB.");
        }
        // Holds for both outcomes: after "abc" the box must show the device's 22.00 again, and
        // after "-0.001" it must show 0.00 without a sign.
        ExpectChannelShown(page, L"LineIn", L"LeftChannel", L"LdB", 0);
        EXPECT_NE(Text(page, L"LdB"), L"-0.00");
    }
}

// The master level is addressed as channel -1. Four texts that are no number must each leave it at
// -30 dB, so the level need not be set again between them; the closing entry of -12 shows that the
// box still accepts a proper number.
TEST_F(VolPage, TheMasterDbBoxOfTheSpeakerAndHeadphonePagesRefusesTextsThatAreNoNumber) {
    const struct {
        const wchar_t* page;
        const wchar_t* endpoint;
    } pages[] = {{L"SpeakerVol", L"Speaker"}, {L"HeadPhoneVol", L"HeadPhone"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(Narrow(p.page));
        // Comparing with a std::wstring compares the characters, where two plain literals would
        // compare addresses. Both branches are cast because the two page types differ and the
        // conditional operator needs one common type.
        IHandler* page = p.page == std::wstring(L"SpeakerVol")
                             ? static_cast<IHandler*>(Open<Recorded<CSpeakerVolHandler>>(p.page))
                             : static_cast<IHandler*>(Open<Recorded<CHeadPhoneVolHandler>>(p.page));
        ASSERT_NE(page, nullptr);
        SetDevice(p.endpoint, L"VolumeControl", L"-30", L"-1");
        page->Refresh();
        for (const wchar_t* text : {L"", L"abc", L"1,5", L"-"}) {
            SCOPED_TRACE(Narrow(text));
            page->OnTextChanged(L"MasterdB", text);
            EXPECT_NEAR(Device(p.endpoint, L"VolumeControl", L"-1"), -30, 1e-3);
            EXPECT_EQ(Text(page, L"MasterdB"), L"-30.00");
        }
        page->OnTextChanged(L"MasterdB", L"-12");
        EXPECT_NEAR(Device(p.endpoint, L"VolumeControl", L"-1"), -12, 1e-3);
    }
}

// Puts a message text under a known key and reads back what the page forms from it. The desktop
// microphone draws on the MicIn key, and the HeadPhone page finds a key spelled Headphone. A text
// with both placeholders gets the limits filled in; one with only {1:F2} comes back as it is.
TEST_F(VolPage, ARangeMessageIsFormedFromTheEndpointKindAndFallsBackToTheHeadphoneSpelling) {
    struct Case {
        const wchar_t* page;
        const wchar_t* box;
        const wchar_t* key;
        const wchar_t* text;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"DesktopMicVol", L"LdB", L"ml_MicInVol_VoldB_Range_Error", L"{0:F2}..{1:F2}", L"-12.00..30.00"},
        {L"HeadPhoneVol", L"LFdB", L"ml_HeadphoneVol_VoldB_Range_Error", L"{0:F2}..{1:F2}", L"-96.00..0.00"},
        {L"MicInVol", L"LdB", L"ml_MicInVol_VoldB_Range_Error", L"Up to {1:F2}", L"Up to {1:F2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.page));
        (*theApp.m_pLanguageText)[c.key] = c.text;
        // The same handler type is opened under three page names, so the differing keys and limits
        // must come from the endpoint and not from the class.
        auto* page = Open<Recorded<CMicrophoneVolHandler>>(c.page);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetDbRangeMessage(c.box), c.shown);
        // The dictionary belongs to the application object and outlives the page, so the entry is
        // taken out again; other tests count on a missing text giving no message.
        theApp.m_pLanguageText->erase(c.key);
    }
}

TEST_F(VolPage, ATypedValueLeftWithoutEnterGivesWayToTheDeviceValue) {
    auto* page = Open<Recorded<CLineInVolHandler>>(L"LineInVol");
    ASSERT_NE(page, nullptr);
    // Places the text straight in the box, as typing would, without calling the page's text
    // handler. Losing the focus must then discard -3, and the right channel must still hold the 30
    // dB it started with.
    dynamic_cast<IxSkinTextBox*>(Ctrl(page, L"RdB"))->SetText(L"-3", FALSE);
    page->OnTextBoxKillFocus(L"RdB", L"-3");
    ExpectChannelShown(page, L"LineIn", L"RightChannel", L"RdB", 1);
    EXPECT_DOUBLE_EQ(Device(L"LineIn", L"VolumeControl", L"1"), kInMax);
}

TEST_F(VolPage, AVolumeTheDeviceRefusesLeavesTheDevicesValueOnSliderAndBox) {
    auto* page = Open<Recorded<CLineInVolHandler>>(L"LineInVol");
    ASSERT_NE(page, nullptr);
    // Half of the input range gives -12 + 0.5 x 42 = 9 dB, so the box must return to "9.00" after
    // the refused entry and the slider to 50 after the refused drag. The value is placed before
    // the write faults are switched on.
    SetDevice(L"LineIn", L"VolumeScalarControl", L"0.5", L"0");
    page->Refresh();
    ASSERT_EQ(device->Hook(L"fail write VolumeControl LineIn"), 0);
    // The level can be set in dB or as a scalar, so both controls refuse writes; with only one of
    // them blocked the change could still get through the other.
    ASSERT_EQ(device->Hook(L"fail write VolumeScalarControl LineIn"), 0);
    page->OnTextChanged(L"LdB", L"-3");
    ExpectChannelShown(page, L"LineIn", L"LeftChannel", L"LdB", 0);
    EXPECT_EQ(Text(page, L"LdB"), Db(kInMin + 0.5 * (kInMax - kInMin)));
    // A drag puts the thumb at 80 before the page hears of it.
    dynamic_cast<IxSkinSlider*>(Ctrl(page, L"LeftChannel"))->SetValue(80.0f, FALSE);
    // The page has to move the thumb back itself, from 80 to the device's 50; merely leaving the
    // controls alone after a failed write would keep showing 80.
    page->OnSliderChanged(L"LeftChannel", 80.0f, 0);
    ExpectChannelShown(page, L"LineIn", L"LeftChannel", L"LdB", 0);
    EXPECT_NEAR(Position(page, L"LeftChannel"), 50.0, 0.01);
    // Balance locks start on, so the refused move concerned the right channel as well, and its
    // controls must still agree with the device.
    ExpectChannelShown(page, L"LineIn", L"RightChannel", L"RdB", 1);
}

// ---------------------------------------------------------------------------------------------
// Balance locks

TEST_F(VolPage, ALockedSliderMovesItsPartnerByTheSameAmountAndNeverPastTheRange) {
    auto* page = Open<Recorded<CLineInVolHandler>>(L"LineInVol");
    ASSERT_NE(page, nullptr);
    // Locks start on; a click turns the lock over.
    EXPECT_TRUE(page->IsBalanceLocked(L"Balance"));
    // Switched off from code first, so that the click has to switch it on again; the button and
    // the page's own lock state must agree afterwards.
    page->SetBalance(L"Balance", FALSE);
    Click(page, L"Balance");
    EXPECT_TRUE(Checked(page, L"Balance"));
    EXPECT_TRUE(page->IsBalanceLocked(L"Balance"));
    SetDevice(L"LineIn", L"VolumeScalarControl", L"0.6", L"0");
    // The partner starts close to the top on purpose. The left channel goes from 0.60 to 0.70, and
    // the same step would take the right one from 0.95 to 1.05, so it stops at 1.00, shown as
    // 30.00 dB.
    SetDevice(L"LineIn", L"VolumeScalarControl", L"0.95", L"1");
    page->Refresh();
    page->OnSliderChanged(L"LeftChannel", 70.0f, 0);
    EXPECT_NEAR(Device(L"LineIn", L"VolumeScalarControl", L"0"), 0.70, 1e-5);
    EXPECT_NEAR(Device(L"LineIn", L"VolumeScalarControl", L"1"), 1.00, 1e-5);
    ExpectChannelShown(page, L"LineIn", L"LeftChannel", L"LdB", 0);
    ExpectChannelShown(page, L"LineIn", L"RightChannel", L"RdB", 1);
    EXPECT_EQ(Text(page, L"RdB"), L"30.00");
    // Down again: the partner keeps the difference the edge left.
    page->OnSliderChanged(L"LeftChannel", 20.0f, 0);
    // The step down is 0.50, applied to where the partner stands now: 1.00 - 0.50 = 0.50. Had the
    // first difference of 0.35 been remembered, the result would be 0.20 + 0.35 = 0.55.
    EXPECT_NEAR(Device(L"LineIn", L"VolumeScalarControl", L"1"), 0.50, 1e-5);
    ExpectChannelShown(page, L"LineIn", L"RightChannel", L"RdB", 1);
    // Unlocked, the partner stays.
    Click(page, L"Balance");
    EXPECT_FALSE(page->IsBalanceLocked(L"Balance"));
    page->OnSliderChanged(L"LeftChannel", 90.0f, 0);
    EXPECT_NEAR(Device(L"LineIn", L"VolumeScalarControl", L"1"), 0.50, 1e-5);
}

TEST_F(VolPage, ALockedDbEntryMovesThePartnerByTheChangeClampedIntoItsLimits) {
    struct Case {
        double right;
        double rightAfter;
    };
    // Front left from -4 dB to -10 dB.
    for (const Case c : {Case{-30, -36}, Case{-94, -96}}) {
        SCOPED_TRACE(c.right);
        auto* page = Open<Recorded<CSpeakerVolHandler>>(L"SpeakerVol");
        ASSERT_NE(page, nullptr);
        // The lock is set explicitly, so the case does not depend on the state in which the page
        // opens.
        page->SetBalance(L"FrontBalance", TRUE);
        SetDevice(L"Speaker", L"VolumeControl", L"-4", L"0");
        SetDevice(L"Speaker", L"VolumeControl", std::to_wstring(c.right), L"1");
        page->Refresh();
        EXPECT_TRUE(Checked(page, L"FrontBalance"));
        page->OnTextChanged(L"LFdB", L"-10");
        EXPECT_NEAR(Device(L"Speaker", L"VolumeControl", L"0"), -10, 1e-3);
        // The left channel changes by -6 dB. The right one follows from -30 to -36, but from -94
        // it would reach -100 and is held at the output limit of -96. The clamp is silent: no
        // range message may appear for the partner.
        EXPECT_NEAR(Device(L"Speaker", L"VolumeControl", L"1"), c.rightAfter, 1e-3);
        ExpectChannelShown(page, L"Speaker", L"FrontLeft", L"LFdB", 0);
        ExpectChannelShown(page, L"Speaker", L"FrontRight", L"RFdB", 1);
        EXPECT_TRUE(page->messages.empty());
        // The master follows in the main window.
        EXPECT_GE(main->Count(L"SyncMasterVolume"), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Speaker page

TEST_F(VolPage, SpeakerSlidersBoxesMuteAndSwitchReachTheDeviceAndADeviceChangeIsShownOnRefresh) {
    auto* page = Open<Recorded<CSpeakerVolHandler>>(L"SpeakerVol");
    ASSERT_NE(page, nullptr);
    // The master starts at a scalar of 0.75, which on the output range is -96 + 72 = -24 dB.
    EXPECT_NEAR(Position(page, L"MasterVol"), 75.0, 0.01);
    EXPECT_EQ(Text(page, L"MasterdB"), Db(-96 + 0.75 * 96));

    page->OnSliderChanged(L"MasterVol", 50.0f, 0);
    // Half of the range is -96 + 48 = -48 dB, so a slider move has to update the box beside it as
    // well.
    EXPECT_NEAR(Device(L"Speaker", L"VolumeScalarControl", L"-1"), 0.5, 1e-5);
    EXPECT_EQ(Text(page, L"MasterdB"), L"-48.00");

    page->OnSliderChanged(L"SideRight", 40.0f, 0);
    // Side right is device channel 7, counted from 0.
    ExpectChannelShown(page, L"Speaker", L"SideRight", L"RSdB", 7);
    EXPECT_NEAR(Device(L"Speaker", L"VolumeScalarControl", L"7"), 0.4, 1e-5);

    page->OnTextChanged(L"MasterdB", L"-24");
    EXPECT_NEAR(Device(L"Speaker", L"VolumeControl", L"-1"), -24, 1e-3);
    EXPECT_NEAR(Position(page, L"MasterVol"), 75.0, 0.01);
    EXPECT_EQ(Text(page, L"MasterdB"), L"-24.00");
    // Half a decibel above the output limit of 0 dB, so the entry is refused and the earlier -24
    // stays on device and box.
    page->OnTextChanged(L"MasterdB", L"0.5");
    EXPECT_EQ(page->messages.size(), 0u); // no text for the Speaker key in this dictionary
    EXPECT_NEAR(Device(L"Speaker", L"VolumeControl", L"-1"), -24, 1e-3);
    EXPECT_EQ(Text(page, L"MasterdB"), L"-24.00");

    // Taken as a baseline because opening the page and the steps above may already have recorded
    // such calls.
    const size_t mutes = main->Count(L"SyncMasterMute");
    Click(page, L"BtnMute");
    EXPECT_EQ(Device(L"Speaker", L"MuteControl"), 1);
    EXPECT_TRUE(Checked(page, L"BtnMute"));
    EXPECT_EQ(main->Count(L"SyncMasterMute"), mutes + 1);

    Click(page, L"BtnDeviceSpecificControlRCA");
    EXPECT_EQ(Device(L"Speaker", L"DeviceSpecificControl"), 1);
    EXPECT_EQ(main->calls.back(), L"UpdateStatus DeviceSpecificControl 0");
    // A refused switch puts the device's choice back on the buttons.
    ASSERT_EQ(device->Hook(L"fail write DeviceSpecificControl Speaker"), 0);
    Click(page, L"BtnDeviceSpecificControlHP");
    EXPECT_TRUE(Checked(page, L"BtnDeviceSpecificControlRCA"));
    EXPECT_FALSE(Checked(page, L"BtnDeviceSpecificControlHP"));

    // The device changes a channel by itself: the timer's change test sees it, the refresh shows it.
    EXPECT_FALSE(page->IsAvailable());
    // IsAvailable serves as the change test: false while the page matches the device, true once
    // the device differs, and false again after Refresh has taken over the new state. The slider
    // then stands at 20 for the scalar 0.2.
    SetDevice(L"Speaker", L"VolumeScalarControl", L"0.2", L"0");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    ExpectChannelShown(page, L"Speaker", L"FrontLeft", L"LFdB", 0);
    EXPECT_NEAR(Position(page, L"FrontLeft"), 20.0, 0.01);
    SavePicture(L"SpeakerVol");
}

TEST_F(VolPage, SpeakerGroupsFollowTheChannelCount) {
    auto* page = Open<Recorded<CSpeakerVolHandler>>(L"SpeakerVol");
    ASSERT_NE(page, nullptr);
    const wchar_t* groups[4] = {L"FrontChannels", L"RearChannels", L"CWChannels", L"SideChannels"};
    LONG design[4];
    for (int i = 0; i < 4; ++i) {
        // The design positions are read before the first change of the channel count, because
        // every shift below is measured from them.
        design[i] = Rect(page, groups[i]).left;
    }
    // The side group stands two places after the rear group in this list, so half their distance
    // is one column step.
    const LONG d = (design[3] - design[1]) / 2;
    struct Case {
        int channels;
        bool visible[4];
        LONG shift;
    };
    // Each hidden group moves the visible ones right by half a column, which keeps them centred:
    // three hidden give 3d/2, two give d, one gives d/2. The product is formed before the halving
    // because the division truncates: for d = 101, 3d/2 is 151, whereas 3 x (d/2) would be 150.
    const Case cases[] = {{2, {true, false, false, false}, (3 * d) / 2},
                          {4, {true, true, false, false}, d},
                          {6, {true, true, true, false}, d / 2},
                          {8, {true, true, true, true}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        SetDevice(L"Speaker", L"DevChannelNumControl", std::to_wstring(c.channels));
        page->Refresh();
        EXPECT_EQ(page->GetChannelCount(), c.channels);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Visible(page, groups[i]), c.visible[i] ? TRUE : FALSE) << Narrow(groups[i]);
            if (c.visible[i]) {
                // Compared with the design position and not with the previous case, so shifts that
                // added up from one refresh to the next would show here.
                EXPECT_EQ(Rect(page, groups[i]).left, design[i] + c.shift) << Narrow(groups[i]);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Microphone and line-in pages

TEST_F(VolPage, MicrophoneWithTheAaSetShowsItAndHidesListenAndEncLocksTheBalance) {
    auto* page = Open<Recorded<CMicrophoneVolHandler>>(L"MicInVol");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Visible(page, L"AAChannelGroup"));
    EXPECT_FALSE(Visible(page, L"ListenToDevice"));
    // The microphone offers ENC: the lock is forced on and greyed.
    EXPECT_FALSE(Enabled(page, L"Balance"));
    EXPECT_TRUE(page->IsBalanceLocked(L"Balance"));
    EXPECT_TRUE(Checked(page, L"Balance"));
    page->OnSliderChanged(L"AARight", 25.0f, 0);
    // The AA sliders drive controls of their own under the AA prefix; position 25 on the right one
    // arrives as 0.25 on channel 1.
    EXPECT_NEAR(Device(L"MicIn", L"AAVolumeScalarControl", L"1"), 0.25, 1e-5);
    ExpectChannelShown(page, L"MicIn", L"AARight", L"AARdB", 1, L"AA");
    Click(page, L"AAMute");
    EXPECT_EQ(Device(L"MicIn", L"AAMuteControl"), 1);
    page->OnTextChanged(L"AALdB", L"-6");
    EXPECT_NEAR(Device(L"MicIn", L"AAVolumeControl", L"0"), -6, 1e-3);
    ExpectChannelShown(page, L"MicIn", L"AALeft", L"AALdB", 0, L"AA");
    SavePicture(L"MicInVol");
}

TEST_F(VolPage, AMonoMicrophoneWithoutTheAaSetKeepsOnlyTheLeftControlsCentredAndListenShown) {
    // Loaded before the page opens, so that the page is laid out for this device from the start.
    LoadScenario(L"Stereo.scenario");
    auto* page = Open<Recorded<CMicrophoneVolHandler>>(L"MicInVol");
    ASSERT_NE(page, nullptr);
    // The hidden group still has a position, and the centring check below needs it as the
    // right-hand reference.
    const RECT aa = Rect(page, L"AAChannelGroup");
    EXPECT_FALSE(Visible(page, L"AAChannelGroup"));
    EXPECT_TRUE(Visible(page, L"ListenToDevice"));
    for (const wchar_t* hidden : {L"RightChannel", L"RdB", L"Balance", L"LeftTB", L"RightTB"}) {
        EXPECT_FALSE(Visible(page, hidden)) << Narrow(hidden);
    }
    const RECT left = Rect(page, L"LeftChannel");
    EXPECT_EQ(left.left, 90);
    EXPECT_EQ(left.top, 31);
    EXPECT_EQ(Rect(page, L"LdB").left, 85);
    EXPECT_EQ(Rect(page, L"Mute").top, 275);
    EXPECT_EQ(Rect(page, L"dBTB").left, 129);
    // The group sits centred while it is alone, and a second refresh moves nothing.
    const RECT group = Rect(page, L"ChannelGroup");
    page->Refresh();
    EXPECT_EQ(Rect(page, L"ChannelGroup").left, group.left);
    // 128 is the left edge the channel group has beside a visible AA group. Alone, it moves by
    // half the distance between the two: with the AA group at 428 it would stand at 128 + 150 =
    // 278.
    EXPECT_EQ(group.left, 128 + (aa.left - 128) / 2);
    ExpectChannelShown(page, L"MicIn", L"LeftChannel", L"LdB", 0);
    SavePicture(L"MicInVolMono");
}

TEST_F(VolPage, AnEffectOnLocksAndCopiesTheLeftVolumeAndOffReleasesTheButtonOnly) {
    // Enable_AEC_LFX starts at 1, so the effect is already on when the page opens and the lock has
    // to come from opening alone.
    const std::wstring scenario = device_testing::WriteScenario(
        L"pages_aec.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active", "Default = all\nVolume = 2 -96..0 0.5") +
            device_testing::Endpoint("MicIn", "MicIn", "capture", "active",
                                     "Default = all\nVolume = 2 -12..30 0.5\nFeatures0 = AEC\n"
                                     "MuteControl int 0\nEnable_AEC_LFX int 1 0..1\n"));
    LoadScenario(scenario);
    SetDevice(L"MicIn", L"VolumeScalarControl", L"0.3", L"0");
    // The channels start apart, at 0.3 and 0.8, so that the copy can be seen: opening the page
    // must bring the right one to the left one's 0.3.
    SetDevice(L"MicIn", L"VolumeScalarControl", L"0.8", L"1");
    auto* page = Open<Recorded<CMicrophoneVolHandler>>(L"MicInVol");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Enabled(page, L"Balance"));
    EXPECT_TRUE(page->IsBalanceLocked(L"Balance"));
    EXPECT_NEAR(Device(L"MicIn", L"VolumeScalarControl", L"1"), 0.3, 1e-5);
    ExpectChannelShown(page, L"MicIn", L"RightChannel", L"RdB", 1);
    SetDevice(L"MicIn", L"Enable_AEC_LFX", L"0");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_TRUE(Enabled(page, L"Balance"));
    // Switching the effect off gives the button back to the user but leaves the lock on; the page
    // does not restore an earlier lock state.
    EXPECT_TRUE(page->IsBalanceLocked(L"Balance"));
}

TEST_F(VolPage, ListenToDeviceTogglesTheSettingOfTheEndpointItsTagNames) {
    LoadScenario(L"Stereo.scenario");
    struct Case {
        const wchar_t* page;
        const wchar_t* tag;
        // A pointer to member lets each row name the setting it expects to change. Both microphone
        // tags share one setting, so each case must leave it at 0 for the next.
        int CAppSetting::*setting;
        // Whether the device can listen to it: the scenario has no line input.
        bool listens;
    };
    const Case cases[] = {{L"MicInVol", L"MicIn", &CAppSetting::m_nMicInListenToDevice, true},
                          {L"MicInVol", L"DesktopMic", &CAppSetting::m_nMicInListenToDevice, true},
                          {L"LineInVol", L"LineIn", &CAppSetting::m_nLineInListenToDevice, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.tag));
        auto* page = Open<Recorded<CLineInVolHandler>>(c.page);
        ASSERT_NE(page, nullptr);
        // The tag on the button, not the page name, selects the endpoint: the second row uses the
        // microphone page with the DesktopMic tag.
        Ctrl(page, L"ListenToDevice")->SetTag(c.tag);
        page->Refresh();
        EXPECT_FALSE(Checked(page, L"ListenToDevice"));
        Click(page, L"ListenToDevice");
        // A refused listen is not stored.
        EXPECT_EQ(theApp.m_pSetting->*c.setting, c.listens ? 1 : 0);
        page->Refresh();
        EXPECT_EQ(Checked(page, L"ListenToDevice") != 0, c.listens);
        Click(page, L"ListenToDevice");
        // Where listening worked, the second click switches it off; where it was refused, the
        // second click is one more refused attempt. Both end at 0.
        EXPECT_EQ(theApp.m_pSetting->*c.setting, 0);
    }
    // The setting reaches the device and the settings file.
    auto* page = Open<Recorded<CMicrophoneVolHandler>>(L"MicInVol");
    ASSERT_NE(page, nullptr);
    Click(page, L"ListenToDevice");
    EXPECT_EQ(device->Reply(L"query listen MicIn"), L"1");
    // A fresh settings object is loaded so that the value is read from storage and not from the
    // copy the application holds in memory.
    CAppSetting saved;
    saved.LoadSettings();
    EXPECT_EQ(saved.m_nMicInListenToDevice, 1);
    // A tag that names no capture kind stores nothing.
    Ctrl(page, L"ListenToDevice")->SetTag(L"Speaker");
    Click(page, L"ListenToDevice");
    // The setting was 1 before this click, so a click wrongly credited to the microphone would
    // have toggled it to 0.
    EXPECT_EQ(theApp.m_pSetting->m_nMicInListenToDevice, 1);
}

TEST_F(VolPage, LineInHidesTheAaGroupOnlyWhileTheEndpointLacksIt) {
    LoadScenario(L"Stereo.scenario");
    const std::wstring scenario = device_testing::WriteScenario(
        L"pages_linein.scenario",
        device_testing::Endpoint("LineIn", "LineIn", "capture", "active", "Default = all\nVolume = 2 -12..30 0.5"));
    LoadScenario(scenario);
    auto* page = Open<Recorded<CLineInVolHandler>>(L"LineInVol");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Visible(page, L"AAChannelGroup"));
    EXPECT_TRUE(Visible(page, L"ListenToDevice"));
    const LONG alone = Rect(page, L"ChannelGroup").left;
    LoadScenario(L"Pemblor.scenario");
    // The page stays open across the scenario change, so its endpoint is selected again before the
    // refresh; the same page object must bring the AA group back and return its channel group to
    // exactly 128.
    device->di->SelectEndpoint(L"LineInVol");
    page->Refresh();
    EXPECT_TRUE(Visible(page, L"AAChannelGroup"));
    EXPECT_FALSE(Visible(page, L"ListenToDevice"));
    EXPECT_EQ(Rect(page, L"ChannelGroup").left, 128);
    EXPECT_GT(alone, 128);
}

// ---------------------------------------------------------------------------------------------
// Digital pages and the pre-Vista paths

TEST_F(VolPage, DigitalPagesWithoutAReadableVolumeShowFullScaleDisabled) {
    struct Case {
        const wchar_t* page;
        BOOL vista;
        const wchar_t* fail; // a read the device refuses
    };
    const Case cases[] = {{L"SPDIFInVol", FALSE, nullptr}, {L"SPDIFOutVol", TRUE, L"VolumeScalarControl"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.page));
        theApp.m_bVistaOrLater = c.vista;
        if (c.fail != nullptr) {
            // The fault has to be in place before the page opens, since opening is when the failed
            // read decides what is shown.
            ASSERT_EQ(device->Hook(std::wstring(L"fail read ") + c.fail + L" SPDIFOut"), 0);
        }
        IHandler* page = c.vista ? static_cast<IHandler*>(Open<Recorded<CSPDIFOutVolHandler>>(c.page))
                                 : Open<Recorded<CSPDIFInVolHandler>>(c.page);
        ASSERT_NE(page, nullptr);
        for (const wchar_t* name : {L"LeftChannel", L"RightChannel", L"Balance", L"LdB", L"RdB"}) {
            EXPECT_FALSE(Enabled(page, name)) << Narrow(name);
        }
        EXPECT_EQ(Text(page, L"LdB"), L"0.00");
        EXPECT_FLOAT_EQ(Position(page, L"RightChannel"), 100.0f);
        ASSERT_EQ(device->Hook(L"clear faults"), 0);
        page->Refresh();
        // The reads work again by now, yet a refresh alone must not enable the sliders.
        EXPECT_FALSE(Enabled(page, L"LeftChannel"));
    }
}

TEST_F(VolPage, BeforeVistaASliderShowsTheRoundedPosition) {
    for (const BOOL vista : {TRUE, FALSE}) {
        theApp.m_bVistaOrLater = vista;
        // The scalar 0.499 is position 49.9. With the pre-Vista flag the page rounds it to 50.0,
        // and the tolerance of 0.001 is narrow enough to tell the two apart.
        SetDevice(L"HDMI", L"VolumeScalarControl", L"0.499", L"0");
        auto* page = Open<Recorded<CHDMIVolHandler>>(L"HDMIVol");
        ASSERT_NE(page, nullptr);
        EXPECT_NEAR(Position(page, L"LeftChannel"), vista ? 49.9 : 50.0, 0.001) << vista;
    }
}

TEST_F(VolPage, HeadsetAndDigitalOutputKeepTheMasterInStep) {
    auto* headset = Open<Recorded<CHeadsetVolHandler>>(L"HeadsetVol");
    ASSERT_NE(headset, nullptr);
    // Cleared after opening, so that only the calls caused by the click and the slider move are
    // compared. The whole list is checked, which fixes the order and also rules out extra calls.
    main->calls.clear();
    Click(headset, L"Mute");
    EXPECT_EQ(Device(L"Headset", L"MuteControl"), 1);
    EXPECT_TRUE(Checked(headset, L"Mute"));
    headset->OnSliderChanged(L"LeftChannel", 30.0f, 0);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"SyncMasterMute", L"SyncMasterVolume", L"SyncMasterVolume"}));
    auto* spdif = Open<Recorded<CSPDIFOutVolHandler>>(L"SPDIFOutVol");
    ASSERT_NE(spdif, nullptr);
    main->calls.clear();
    Click(spdif, L"Mute");
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"SyncMasterMute"}));
}

// ---------------------------------------------------------------------------------------------
// Factory

TEST(PageFactory, EveryVolumeAndSamplingRateNameMakesItsPageUnderItsHandlerName) {
    struct Case {
        const wchar_t* page;
        // A type_info cannot be copied, so the row keeps a reference; the object a typeid
        // expression yields lives until the program ends.
        const std::type_info& type;
        const wchar_t* handler;
    };
    const Case cases[] = {
        {L"SpeakerVol", typeid(CSpeakerVolHandler), L"SpeakerVolHandler"},
        {L"SpeakerQuarterVol", typeid(CSpeakerVolHandler), L"SpeakerVolHandler"},
        {L"DesktopSpeakerVol", typeid(CSpeakerVolHandler), L"SpeakerVolHandler"},
        {L"HeadPhoneVol", typeid(CHeadPhoneVolHandler), L"HeadPhoneVolHandler"},
        {L"FrontHeadPhoneVol", typeid(CHeadPhoneVolHandler), L"HeadPhoneVolHandler"},
        {L"MicInVol", typeid(CMicrophoneVolHandler), L"MicrophoneVolHandler"},
        {L"DesktopMicVol", typeid(CMicrophoneVolHandler), L"MicrophoneVolHandler"},
        {L"FrontMicVol", typeid(CMicrophoneVolHandler), L"MicrophoneVolHandler"},
        {L"LineInVol", typeid(CLineInVolHandler), L"LineInVolHandler"},
        {L"SPDIFInVol", typeid(CSPDIFInVolHandler), L"SPDIFInVolHandler"},
        {L"SPDIFOutVol", typeid(CSPDIFOutVolHandler), L"SPDIFOutVolHandler"},
        {L"HDMIVol", typeid(CHDMIVolHandler), L"HDMIVolHandler"},
        {L"StereoMixVol", typeid(CStereoMixVolHandler), L"StereoMixVolHandler"},
        {L"HeadsetVol", typeid(CHeadsetVolHandler), L"HeadsetVolHandler"},
        {L"SpeakerSamplingRate", typeid(CSpeakerSamplingRateHandler), L"SpeakerSamplingRateHandler"},
        {L"DesktopSpeakerSamplingRate", typeid(CSpeakerSamplingRateHandler), L"SpeakerSamplingRateHandler"},
        {L"HeadPhoneSamplingRate", typeid(CHeadPhoneSamplingRateHandler), L"HeadPhoneSamplingRateHandler"},
        {L"FrontHeadPhoneSamplingRate", typeid(CHeadPhoneSamplingRateHandler), L"HeadPhoneSamplingRateHandler"},
        {L"HeadsetSamplingRate", typeid(CHeadsetSamplingRateHandler), L"HeadsetSamplingRateHandler"},
        {L"HDMISamplingRate", typeid(CHDMISamplingRateHandler), L"HDMISamplingRateHandler"},
        {L"LineInSamplingRate", typeid(CLineInSamplingRateHandler), L"LineInSamplingRateHandler"},
        {L"MicInSamplingRate", typeid(CMicInSamplingRateHandler), L"MicInSamplingRateHandler"},
        {L"DesktopMicSamplingRate", typeid(CMicInSamplingRateHandler), L"MicInSamplingRateHandler"},
        {L"FrontMicSamplingRate", typeid(CMicInSamplingRateHandler), L"MicInSamplingRateHandler"},
        {L"SPDIFInSamplingRate", typeid(CSPDIFInSamplingRateHandler), L"SPDIFInSamplingRateHandler"},
        {L"SPDIFOutSamplingRate", typeid(CSPDIFOutSamplingRateHandler), L"SPDIFOutSamplingRateHandler"},
        {L"StereoMixSamplingRate", typeid(CStereoMixSamplingRateHandler), L"StereoMixSamplingRateHandler"},
    };
    for (const Case& c : cases) {
        IHandler* h = CreateHandlerByName(c.page);
        // Must stop the test on null, because typeid on a dereferenced null pointer to a
        // polymorphic type throws.
        ASSERT_NE(h, nullptr) << Narrow(c.page);
        // Compares the exact dynamic type, so a page made as a base or a derived class of the
        // expected one fails, which a dynamic_cast to the expected class would not catch for a
        // derived one.
        EXPECT_TRUE(typeid(*h) == c.type) << Narrow(c.page);
        EXPECT_EQ(h->GetName(), c.handler) << Narrow(c.page);
        // The handler is given back through Release and not with delete, once for each handler
        // created.
        h->Release();
    }
}

} // namespace
