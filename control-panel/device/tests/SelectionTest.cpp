/*
 * Drives CDriverInstance against scenario files and checks which endpoint is current, which ones
 * are the defaults and how many channels are found. The Selection tests start from a fixture that
 * loads one scenario, so state builds up only within a test. Hook commands then change the
 * device's state or make its writes fail, and call counts show where an answer came without asking
 * the device again. The channel probe test makes a new device for each case instead.
 */
#include "DeviceTesting.h"

using namespace device_testing;

namespace {

class Selection : public ::testing::Test {
protected:
    Selection() : d(host) { d.Load(L"Pemblor.scenario"); }
    // Declared before d, because members are built in declaration order and d takes host in its
    // constructor; d is also destroyed first.
    FakeHost host;
    Device d;
};

// The steps run in order on one device, each starting from the endpoint the last one left, so rows
// can't be reordered freely. SomethingElse answers 0 and must keep the HDMI chosen a row earlier,
// while HeadPhoneVol also answers 0 yet still changes the display name.
TEST_F(Selection, ByPageName) {
    CDriverInstance& di = *d.di;
    struct Step {
        const wchar_t* page;
        // From the second row on, 1 goes with a change of the current type, including HDMI to
        // none, and 0 with no change.
        int result;
        const wchar_t* currentType; // empty: no current endpoint
        const wchar_t* displayOf;   // type whose display name is checked
        const wchar_t* display;
    } steps[] = {
        {L"HeadPhoneEQ", 1, L"HeadPhone", L"HeadPhone", L"HeadPhoneEQ"},
        {L"HeadPhoneVol", 0, L"HeadPhone", L"HeadPhone", L"HeadPhoneVol"}, // same type: no change
        {L"PanelLEDLight", 0, L"HeadPhone", L"HeadPhone", L"HeadPhoneVol"}, // not stored
        {L"HDMIVol", 1, L"HDMI", L"Speaker", L"SpeakerVol"},               // never selected yet
        {L"SomethingElse", 0, L"HDMI", L"HDMI", L"SomethingElse"},         // no type: kept, named
        {L"FrontHeadPhoneVol", 1, L"", L"FrontHeadPhone", L"FrontHeadPhoneVol"}, // unplugged
        {L"MicInVol", 1, L"MicIn", L"MicIn", L"MicInVol"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << std::string(s.page, s.page + wcslen(s.page)));
        EXPECT_EQ(di.SelectEndpoint(s.page), s.result);
        EXPECT_EQ(di.GetCurrentTypeName(), s.currentType);
        EXPECT_EQ(di.GetEndpointDisplayName(s.displayOf), s.display);
    }
    // AuxIn has no display name, whereas Headset, which no step selected, already answers its type
    // name plus Vol.
    EXPECT_EQ(di.GetEndpointDisplayName(L"AuxIn"), L"");
    EXPECT_EQ(di.GetEndpointDisplayName(L"Headset"), L"HeadsetVol");
    EXPECT_EQ(di.GetEndpointDisplayName(L"SPDIFInRCA"), L"SPDIFInRCAVol"); // no such record
}

TEST_F(Selection, Queries) {
    CDriverInstance& di = *d.di;
    EXPECT_EQ(di.GetEndpointStateByName(L"FrontHeadPhone"), 8u);
    EXPECT_EQ(di.GetEndpointStateByName(L"Speaker"), 1u);
    EXPECT_EQ(di.GetEndpointStateByName(L"SPDIFInRCA"), 0u);
    EXPECT_EQ(di.GetEndpointStateByName(L"AuxIn"), 0u);
    EndpointHandle h{9, 9, 9, 9};
    // The caller's pointer comes back even for an unplugged endpoint, so the return value doesn't
    // tell whether the handle was filled; the 9s do.
    EXPECT_EQ(di.GetEndpointHandle(&h, EndpointType::FrontHeadPhone), &h);
    EXPECT_EQ(h.Id, 9u); // unplugged: untouched
    di.GetEndpointHandle(&h, EndpointType::MicIn);
    EXPECT_EQ(h.Type, EndpointType::MicIn);
    EXPECT_EQ(h.DataFlow, 1u);
    EXPECT_TRUE(di.IsMainRenderActive());
    EXPECT_EQ(di.GetMainRenderTypeName(), L"Speaker");
    EXPECT_EQ(di.GetSpeakerEndpointTypeName(), L"Speaker");
    EXPECT_EQ(di.GetDefaultRenderTypeName(), L"Speaker");
    EXPECT_EQ(di.GetDefaultCaptureTypeName(), L"MicIn");
    std::vector<uint32_t> types;
    di.GetDefaultRenderType(types);
    EXPECT_EQ(types, std::vector<uint32_t>{EndpointType::Speaker});
    // Exactly one endpoint of this scenario is not active.
    EXPECT_EQ(di.GetActiveEndpointCount() + 1, di.GetEndpointCount());

    // The speaker goes: the next speaker type takes the role; without any, the names go empty.
    ASSERT_EQ(d.Hook(L"state Speaker unplugged"), 0);
    di.EnumerateEndpoints();
    EXPECT_EQ(di.GetSpeakerEndpointTypeName(), L"SpeakerQuarter");
    d.Load(L"Stereo.scenario");
    EXPECT_FALSE(di.IsSpeakerEndpointActive());
    EXPECT_EQ(di.GetSpeakerEndpointTypeName(), L"");
    EXPECT_EQ(di.GetMainRenderTypeName(), L"HeadPhone");
}

TEST_F(Selection, DefaultEndpoints) {
    CDriverInstance& di = *d.di;
    // Each row starts from the defaults the earlier rows set: capture goes from MicIn to LineIn to
    // SPDIFIn, which the refused SPDIFInRCA must then leave in place.
    struct Case {
        bool render;
        const wchar_t* type;
        int result;
        const wchar_t* defaultAfter;
    } cases[] = {
        {true, L"LEDLight", 0, L"Speaker"},   {false, L"LEDLight", 1, L"MicIn"},
        {true, L"MicIn", 0, L"Speaker"},      {true, L"Speaker", 0, L"Speaker"}, // already the default
        {true, L"HeadPhone", 1, L"HeadPhone"}, {false, L"LineIn", 1, L"LineIn"},
        {false, L"SPDIFIn", 1, L"SPDIFIn"},   {false, L"SPDIFInRCA", 0, L"SPDIFIn"}, // no record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.render << " " << std::string(c.type, c.type + wcslen(c.type)));
        // Taken before the call, so that the LEDLight rows can show no device call was made,
        // although render answers 0 and capture 1.
        const int calls = d.Calls();
        EXPECT_EQ(c.render ? di.SetDefaultRenderEndpoint(c.type) : di.SetDefaultCaptureEndpoint(c.type), c.result);
        EXPECT_EQ(c.render ? di.GetDefaultRenderTypeName() : di.GetDefaultCaptureTypeName(), c.defaultAfter);
        if (std::wstring(c.type) == L"LEDLight") {
            EXPECT_EQ(d.Calls(), calls);
        }
    }
    // The system agrees: nothing changed since the writes.
    EXPECT_EQ(di.RefreshDefaultEndpoints(), 0);

    // A write that fails answers 0, so that the caller tries its fall-backs.
    ASSERT_EQ(d.Hook(L"fail write DefaultDeviceControl"), 0);
    // The table left HeadPhone as the default, so finding it again shows that the failed write
    // changed nothing.
    EXPECT_EQ(di.SetDefaultRenderEndpoint(L"Headset"), 0);
    EXPECT_EQ(di.GetDefaultRenderTypeName(), L"HeadPhone");
    ASSERT_EQ(d.Hook(L"clear faults"), 0);

    // The device moves the default by itself; the refresh follows.
    ASSERT_EQ(d.Hook(L"set Headset DefaultDeviceControl 1 0"), 0) << d.lastReply;
    // 1 reports a changed default; the same call answered 0 while both sides agreed.
    EXPECT_EQ(di.RefreshDefaultEndpoints(), 1);
    EXPECT_EQ(di.GetDefaultRenderTypeName(), L"Headset");
}

TEST(ChannelProbe, LargestCountOfAnyFormat) {
    struct Case {
        const char* what;
        const char* formats;
        uint32_t expected;
    } cases[] = {
        {"eight channels only at 48 kHz", "Formats = 2 16 44100\nFormats = 8 16 48000\nFormat = 2 16 44100\n", 8},
        {"stereo only", "Formats = 2 16,24 44100,48000\nFormat = 2 16 44100\n", 2},
        {"six channels at 24 bits and 192 kHz", "Formats = 2 16 44100\nFormats = 6 24 192000\nFormat = 2 16 44100\n", 6},
        {"no format the probe tries", "Formats = 1 16 48000\nFormat = 1 16 48000\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host and device for each case keep a cached count from reaching the next one.
        FakeHost host;
        Device d(host);
        d.Load(WriteScenario(L"formats.scenario", Endpoint("Spk", "Speaker", "render", "active",
                                                           std::string("Default = all\n") + c.formats)));
        EXPECT_EQ(d.di->GetMaxChannelCount(0), c.expected);
        // Cached once found; probed again while nothing was found.
        const int calls = d.Calls();
        EXPECT_EQ(d.di->GetMaxChannelCount(1), c.expected);
        // Compares two truths: with 8 expected the call count must stand still, with 0 expected it
        // must have moved.
        EXPECT_EQ(d.Calls() == calls, c.expected != 0);
    }
    FakeHost host;
    Device d(host);
    d.Load(L"NoDevice.scenario");
    EXPECT_EQ(d.di->GetMaxChannelCount(0), 0u);
}

} // namespace
