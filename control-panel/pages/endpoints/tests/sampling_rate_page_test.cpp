// The sampling-rate page on the stand-in headset: only the formats the device accepts are
// offered, packed into the layout's first places; the radio groups follow the device, also
// when it refuses a write; DTS Interactive shares the rates' group.
#include "page_fixture.h"

#include "SamplingRateHandler.h"

namespace {

using namespace page_test;

// Checks the page against two sources: the untouched document, which gives the slot positions, and
// the scripted device, which decides what is shown and checked. A typical test calls ReadSlots,
// opens the page with its handler, then compares the canvases, radio buttons and diagrams with the
// loaded scenario. Writes go through OnButtonClick and are read back from the device, with
// injected faults for the refused case. GoogleTest owns the registered GDI+ environment and sets
// it up before the first test.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The strings are name suffixes as well as rates: "Canvas", "Hz" and "Diagram" are put in front to
// name the controls. Their ascending order is the order in which shown rates fill the slots.
const wchar_t* const kRates[7] = {L"44100", L"48000", L"88200", L"96000", L"176400", L"192000", L"384000"};
// The canvases whose document places are the slots, in slot order.
const wchar_t* const kSlotOrder[7] = {L"44100", L"96000", L"48000", L"176400", L"88200", L"192000", L"384000"};

class RatePage : public PageTest {
protected:
    // The document places of the rate canvases.
    void ReadSlots(const std::wstring& page) {
        // Without a handler nothing has moved the canvases yet. Slot 1 is therefore where the
        // document puts Canvas96000, although 48000 takes it when 44100 and 48000 are both shown.
        // Run this before ExpectRates and with the same page name, since slots start as zeros.
        for (int i = 0; i < 7; ++i) {
            const RECT rc = DesignRect(page, std::wstring(L"Canvas") + kSlotOrder[i]);
            slots[i] = {rc.left, rc.top};
        }
    }
    // Only the listed rates are shown, in table order at slots 0, 1, ...
    void ExpectRates(IHandler* page, const std::vector<std::wstring>& shown) {
        // The list must be in kRates order, because next advances only on a match. With 44100,
        // 48000 and 96000 listed, 88200 is expected hidden and next stays 2, so 96000 is expected
        // in slot 2, the document place of Canvas48000.
        size_t next = 0;
        for (const wchar_t* rate : kRates) {
            const std::wstring canvas = std::wstring(L"Canvas") + rate;
            const bool expected = next < shown.size() && shown[next] == rate;
            EXPECT_EQ(Visible(page, canvas), expected ? TRUE : FALSE) << Narrow(canvas);
            if (expected) {
                const RECT rc = Rect(page, canvas);
                EXPECT_EQ(rc.left, slots[next].x) << Narrow(canvas);
                EXPECT_EQ(rc.top, slots[next].y) << Narrow(canvas);
                ++next;
            }
        }
    }
    // Exactly the named one of the diagrams is visible.
    void ExpectDiagram(IHandler* page, const std::vector<std::wstring>& all, const std::wstring& shown) {
        // If the shown name is not in the list, all the diagrams are expected to be hidden.
        for (const std::wstring& d : all) {
            EXPECT_EQ(Visible(page, d), d == shown ? TRUE : FALSE) << Narrow(d);
        }
    }
    std::vector<std::wstring> RateDiagrams() {
        std::vector<std::wstring> v;
        for (const wchar_t* r : kRates) {
            v.push_back(std::wstring(L"Diagram") + r);
        }
        return v;
    }
    const std::vector<std::wstring> bitDiagrams = {L"Diagram16Bits", L"Diagram24Bits", L"Diagram32Bits"};
    POINT slots[7] = {};
};

// Six rates fill slots 0 to 5 and 384000 stays hidden. 48000 moves to the document place of
// Canvas96000, while 192000 keeps its own place, slot 5.
TEST_F(RatePage, TheSevenOutputRatesTakeTheSlotsInTableOrderAndTheDeviceFormatIsChecked) {
    ReadSlots(L"SpeakerSamplingRate");
    auto* page = Open<CSpeakerSamplingRateHandler>(L"SpeakerSamplingRate");
    ASSERT_NE(page, nullptr);
    // The default headset plays 44.1 to 192 kHz at 16, 24 and 32 bit; it plays 8 x 24 bit x 48 kHz.
    ExpectRates(page, {L"44100", L"48000", L"88200", L"96000", L"176400", L"192000"});
    EXPECT_TRUE(Checked(page, L"Hz48000"));
    EXPECT_TRUE(Checked(page, L"BitDepth24"));
    for (const wchar_t* c : {L"Canvas16", L"Canvas24", L"Canvas32", L"DiagramBits"}) {
        EXPECT_TRUE(Visible(page, c)) << Narrow(c);
    }
    ExpectDiagram(page, RateDiagrams(), L"Diagram48000");
    ExpectDiagram(page, bitDiagrams, L"Diagram24Bits");
    // No DTS Interactive on the speaker endpoint.
    EXPECT_FALSE(Visible(page, L"CanvasDTSInteractive"));
    // FALSE means the page already matches the device, as the build has just refreshed it.
    EXPECT_FALSE(page->IsAvailable());
    SavePicture(L"SpeakerSamplingRate");
}

TEST_F(RatePage, AStereoHeadsetOffersItsThreeRatesAndAOneDepthMicrophoneNoDepthChoice) {
    LoadScenario(L"Stereo.scenario");
    ReadSlots(L"HeadPhoneSamplingRate");
    auto* page = Open<CHeadPhoneSamplingRateHandler>(L"HeadPhoneSamplingRate");
    ASSERT_NE(page, nullptr);
    ExpectRates(page, {L"44100", L"48000", L"96000"});
    // This scenario leaves 32 bit out, so that canvas is hidden while 24 bit is still offered
    // beside the checked 16 bit.
    EXPECT_FALSE(Visible(page, L"Canvas32"));
    EXPECT_TRUE(Visible(page, L"Canvas24"));
    EXPECT_TRUE(Checked(page, L"BitDepth16"));

    // The microphone page has its own document, so the slots are read again before its canvases
    // are compared.
    ReadSlots(L"MicInSamplingRate");
    auto* mic = Open<CMicInSamplingRateHandler>(L"MicInSamplingRate");
    ASSERT_NE(mic, nullptr);
    ExpectRates(mic, {L"44100", L"48000"});
    // With a single depth there is nothing to choose, so the three choices and DiagramBits are
    // hidden. The checks below show that the depth is still marked and its own diagram still
    // selected.
    for (const wchar_t* c : {L"Canvas16", L"Canvas24", L"Canvas32", L"DiagramBits"}) {
        EXPECT_FALSE(Visible(mic, c)) << Narrow(c);
    }
    EXPECT_TRUE(Checked(mic, L"BitDepth16"));
    ExpectDiagram(mic, bitDiagrams, L"Diagram16Bits");
}

TEST_F(RatePage, ARateOutsideTheTableShowsThe48kChoiceAndDiagram) {
    // The endpoint plays 22050, which has no canvas, and also accepts 48000, which does.
    const std::wstring scenario = device_testing::WriteScenario(
        L"pages_rates.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                 "Default = all\nVolume = 2 -96..0 0.5\nFormats = 2 16 22050,48000\n"
                                 "Format = 2 16 22050"));
    LoadScenario(scenario);
    ReadSlots(L"SpeakerSamplingRate");
    auto* page = Open<CSpeakerSamplingRateHandler>(L"SpeakerSamplingRate");
    ASSERT_NE(page, nullptr);
    // 22050 takes up no slot, so 48000 is expected in slot 0, the document place of Canvas44100.
    ExpectRates(page, {L"48000"});
    // This is a fallback and not the device's rate, which is still 22050. Opening the page leaves
    // a radio button checked even so.
    EXPECT_TRUE(Checked(page, L"Hz48000"));
    ExpectDiagram(page, RateDiagrams(), L"Diagram48000");
    EXPECT_FALSE(Visible(page, L"DiagramBits"));
}

TEST_F(RatePage, ChoosingARateOrDepthWritesItAndARefusedWriteShowsTheDevicesChoiceAgain) {
    auto* page = Open<CSpeakerSamplingRateHandler>(L"SpeakerSamplingRate");
    ASSERT_NE(page, nullptr);
    // Drops what the build reported, so that the comparison below sees the click alone.
    main->calls.clear();
    EXPECT_TRUE(page->OnButtonClick(L"Hz96000"));
    EXPECT_EQ(Device(L"Speaker", L"DevSampleRateControl"), 96000);
    EXPECT_TRUE(Checked(page, L"Hz96000"));
    EXPECT_FALSE(Checked(page, L"Hz48000"));
    ExpectDiagram(page, RateDiagrams(), L"Diagram96000");
    // The whole list is compared, so an extra, missing or reordered status update fails the test.
    // The rate is reported twice and DTS Interactive once.
    EXPECT_EQ(main->calls,
              (std::vector<std::wstring>{L"UpdateStatus DevSampleRateControl 1", L"UpdateStatus DevSampleRateControl 1",
                                         L"UpdateStatus DTSInteractiveControl 1"}));

    main->calls.clear();
    EXPECT_TRUE(page->OnButtonClick(L"BitDepth32"));
    EXPECT_EQ(Device(L"Speaker", L"DevBitDepthControl"), 32);
    EXPECT_TRUE(Checked(page, L"BitDepth32"));
    ExpectDiagram(page, bitDiagrams, L"Diagram32Bits");
    // Only the first entry is checked here, and its flag is 0 where the rate updates carried 1.
    EXPECT_EQ(main->calls.front(), L"UpdateStatus DevBitDepthControl 0");

    // The device refuses: the group shows the depth it still plays.
    ASSERT_EQ(device->Hook(L"fail write DevBitDepthControl Speaker"), 0);
    // On a real click the radio button has switched before the handler runs. Doing the same here
    // makes the test meaningful: without it BitDepth32 would still be checked and the restore
    // would not be exercised.
    dynamic_cast<CxSkinRadioButton*>(Ctrl(page, L"BitDepth16"))->CheckInGroup(FALSE);
    page->OnButtonClick(L"BitDepth16");
    EXPECT_EQ(Device(L"Speaker", L"DevBitDepthControl"), 32);
    EXPECT_TRUE(Checked(page, L"BitDepth32"));
    EXPECT_FALSE(Checked(page, L"BitDepth16"));
    ExpectDiagram(page, bitDiagrams, L"Diagram32Bits");

    // The depth fault is still in force, and this adds one for the rate. The rate to return to is
    // 96000, written earlier in this test.
    ASSERT_EQ(device->Hook(L"fail write DevSampleRateControl Speaker"), 0);
    dynamic_cast<CxSkinRadioButton*>(Ctrl(page, L"Hz44100"))->CheckInGroup(FALSE);
    page->OnButtonClick(L"Hz44100");
    EXPECT_TRUE(Checked(page, L"Hz96000"));
    EXPECT_FALSE(Checked(page, L"Hz44100"));
    // A rate with no button in the table is answered with FALSE.
    EXPECT_FALSE(page->OnButtonClick(L"Hz22050"));

    // A change the device makes by itself is seen by the timer's change test.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // Moves the device from 96000 to 44100 without telling the page.
    SetDevice(L"Speaker", L"DevSampleRateControl", L"44100");
    // TRUE means the device differs from what the page last read. Refresh takes over the new
    // state, after which the same test gives FALSE again.
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_TRUE(Checked(page, L"Hz44100"));
}

TEST_F(RatePage, DtsInteractiveSharesTheRateGroupAndGreysTheDepths) {
    auto* page = Open<CSPDIFOutSamplingRateHandler>(L"SPDIFOutSamplingRate");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Visible(page, L"CanvasDTSInteractive"));
    EXPECT_FALSE(Checked(page, L"DTSInteractive"));
    EXPECT_TRUE(Enabled(page, L"CanvasBitDepth"));
    page->OnButtonClick(L"DTSInteractive");
    EXPECT_EQ(Device(L"SPDIFOut", L"DTSInteractiveControl"), 1);
    EXPECT_TRUE(Checked(page, L"DTSInteractive"));
    // Since the choice shares a radio group with the rates, checking it must leave all seven
    // unchecked, including those that are not shown.
    for (const wchar_t* rate : kRates) {
        EXPECT_FALSE(Checked(page, std::wstring(L"Hz") + rate)) << Narrow(rate);
    }
    // The depth canvas is disabled, not hidden: Canvas24 inside the choice still reads as visible.
    EXPECT_FALSE(Enabled(page, L"CanvasBitDepth"));
    EXPECT_TRUE(Visible(page, L"Canvas24"));

    // Without the capability the choice is hidden and the rate checked, whatever the switch reads.
    LoadScenario(device_testing::WriteScenario(
        L"pages_dts.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "active",
                                 "Default = all\nVolume = 2 -96..0 0.5\nFormats = 2 16 44100,48000\n"
                                 "Format = 2 16 48000\nIsSupportDTSInteractive int 0 readonly\n"
                                 "DTSInteractiveControl int 1 0..1")));
    // The switch reads 1 here but the capability reads 0, and the capability wins: the choice is
    // hidden and 48000 is checked. A new page is opened because the scenario changed after the
    // first one was built.
    auto* speaker = Open<CSpeakerSamplingRateHandler>(L"SpeakerSamplingRate");
    ASSERT_NE(speaker, nullptr);
    EXPECT_FALSE(Visible(speaker, L"CanvasDTSInteractive"));
    EXPECT_TRUE(Checked(speaker, L"Hz48000"));
}

} // namespace
