// The stand-in configuration library: enumeration, property controls, events, faults and the
// ASIO panel, driven through the panel's binding.

#include "StandInTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

using namespace standin_testing;

namespace {

constexpr GUID kAsioGuid = {0x5D3A8C21, 0x7E4B, 0x4F1A, {0x9C, 0x2D, 0x4B, 0x8E, 0x6F, 0x0A, 0x1D, 0x37}};

// Eight bytes without padding, handed to IsSupportFormat as they lie in memory. DevFormatControl
// uses another layout: three 32-bit values in the order rate, bits, channels.
struct FormatArg {
    uint16_t channels;
    uint16_t bits;
    uint32_t rate;
};

// Twelve bytes without padding. With operation 4 the index picks the value: -1 the enable switch,
// 0 the room size, 1 the mode. Operation 1 reads the effect's GUID.
struct SurroundCommand {
    uint32_t operation;
    int32_t index;
    uint32_t reserved;
};

// The input is in dB when a distance is asked for and a distance when the level is asked for. The
// library answers command 28 and refuses 27.
struct ShiftArg {
    uint32_t command;
    int32_t input;
};

// Text that holds no number gives 0, so a test that expects 0 should check the result code as
// well.
double Number(const ReadResult& r) {
    return std::wcstod(r.text.c_str(), nullptr);
}

// GoogleTest builds a new fixture, and with it a new session, for each test. The tests rely on
// this: many expect the default scenario's starting values and leave changed controls or injected
// faults behind.
class PemblorTest : public ::testing::Test {
protected:
    // The device list has to be built before endpoints can be looked up in it. A failed assertion
    // here keeps the test body from running with empty handles. The handles are copies, so their
    // State stays as it was at this moment; a test that changes states asks for the endpoint
    // again.
    void SetUp() override {
        ASSERT_TRUE(session.bound);
        ASSERT_EQ(session.library.CreateDeviceList(), 0);
        speaker = session.Endpoint(type::Speaker, 0);
        headphone = session.Endpoint(type::HeadPhone, 0);
        mic = session.Endpoint(type::MicIn, 1);
        ASSERT_EQ(speaker.Id, 1u);
    }

    PemblorSession session;
    EndpointHandle speaker{}, headphone{}, mic{};
};

TEST_F(PemblorTest, EnumeratesTheCompleteHeadset) {
    auto render = session.List(0);
    auto capture = session.List(1);
    std::vector<uint32_t> renderTypes, captureTypes;
    for (const auto& h : render) {
        renderTypes.push_back(h.Type);
        EXPECT_EQ(h.DataFlow, 0u);
    }
    for (const auto& h : capture) {
        captureTypes.push_back(h.Type);
        EXPECT_EQ(h.DataFlow, 1u);
    }
    // The speaker jack comes first; the front headphone jack is the switched-off terminal; the
    // digital input is reported with the digital output's type.
    EXPECT_EQ(renderTypes, (std::vector<uint32_t>{1, 16, 7, 4, 9, 12, 13, 14}));
    // The order is compared as well as the set. The counts, eight render and seven capture
    // endpoints, recur in the scenario, fault and device removal tests, so a new endpoint in the
    // default scenario changes those too.
    EXPECT_EQ(captureTypes, (std::vector<uint32_t>{2, 3, 4, 8, 10, 15, 5}));
    // The states have the values of the Windows DEVICE_STATE constants: 1 is active, 2 disabled, 8
    // unplugged.
    EXPECT_EQ(render[0].State, 1u);
    EXPECT_EQ(render[1].State, 8u);

    for (const auto& h : render) {
        auto id = session.Read(h, L"GetDeviceID");
        ASSERT_EQ(id.result, 0);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(id.text.rfind(L"usb\\vid_2e4a&pid_0417", 0), 0u) << id.text;
        auto features = session.Read(h, L"GetSupportFeature");
        ASSERT_EQ(features.result, 0);
        // Six commas separate seven numbers. The unplugged front headphone jack is in this loop
        // too, so these three reads have to work without a connected terminal.
        EXPECT_EQ(std::count(features.text.begin(), features.text.end(), L','), 6) << features.text;
        EXPECT_EQ(session.Read(h, L"GetDeviceFriendlyName").result, 0);
    }
    // Word 1 of the speaker: every output feature; word 5 and 7: DTS and EX/ASIO.
    EXPECT_EQ(session.Read(speaker, L"GetSupportFeature").text, L"3956991,0,0,0,192,0,3");

    // Default endpoints: Speaker for render, MicIn for capture, in every role.
    for (int32_t role : {0, 1, 2}) {
        for (const auto& h : render) {
            // Comparing every render endpoint shows that exactly one holds the role, not merely
            // that the speaker does.
            EXPECT_EQ(session.ReadArg(h, L"DefaultDeviceControl", role).text, h.Id == speaker.Id ? L"1" : L"0");
        }
        EXPECT_EQ(session.ReadArg(mic, L"DefaultDeviceControl", role).text, L"1");
    }
    EndpointHandle outOfRange{};
    // With eight render endpoints the last index is 7, so 8 is the first one past the end. The
    // next call uses a flow that is neither render (0) nor capture (1).
    EXPECT_NE(session.library.GetDeviceById(0, 8, &outOfRange), 0);
    EXPECT_NE(session.library.GetDeviceById(2, 0, &outOfRange), 0);
}

// A single session loads the scenarios one after another, so each load must replace what the
// previous one left. The new endpoints show once CreateDeviceList has run again.
TEST(PemblorScenarios, EveryStagedScenarioLoads) {
    struct Case {
        const wchar_t* file;
        size_t render, capture;
    } cases[] = {{L"Pemblor.scenario", 8, 7}, {L"NoDevice.scenario", 0, 0}, {L"JackEmpty.scenario", 1, 0},
                 {L"Stereo.scenario", 1, 1}, {L"Minimal.scenario", 1, 1}};
    PemblorSession session;
    for (const auto& c : cases) {
        EXPECT_EQ(session.Hook(std::wstring(L"load ") + c.file), 0) << session.Reply(L"query scenario");
        ASSERT_EQ(session.library.CreateDeviceList(), 0);
        EXPECT_EQ(session.List(0).size(), c.render) << c.file;
        EXPECT_EQ(session.List(1).size(), c.capture) << c.file;
    }
    // The stereo headset's microphone is mono, and its headphones play two channels.
    ASSERT_EQ(session.Hook(L"load Stereo.scenario"), 0);
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EndpointHandle mic = session.Endpoint(type::MicIn, 1);
    // Channel 0 answers and channel 1 does not, which is how a mono microphone shows itself.
    EXPECT_EQ(session.ReadArg(mic, L"VolumeControl", 0).result, 0);
    EXPECT_NE(session.ReadArg(mic, L"VolumeControl", 1).result, 0);
    // An unsupported format is still a valid question: the answer is the text 0, not an error
    // code.
    FormatArg surround{8, 16, 48000};
    EXPECT_EQ(session.Read(session.Endpoint(type::HeadPhone, 0), L"IsSupportFormat", &surround, sizeof surround).text,
              L"0");
    // The minimal headset has no optional control.
    ASSERT_EQ(session.Hook(L"load Minimal.scenario"), 0);
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EndpointHandle speaker = session.Endpoint(type::Speaker, 0);
    EXPECT_EQ(session.Read(speaker, L"MuteControl").result, 0);
    // A control that an endpoint lacks gives a nonzero result, while GetSupportFeature still
    // answers, with seven zeros.
    EXPECT_NE(session.Read(speaker, L"Enable_EQ_GFX").result, 0);
    EXPECT_NE(session.Read(speaker, L"AGCControl").result, 0);
    EXPECT_EQ(session.Read(speaker, L"GetSupportFeature").text, L"0,0,0,0,0,0,0");
}

// Each part has its own scope, so that one binding of the library is gone before the next part
// makes another.
TEST(PemblorScenarios, NoDeviceJackEmptyAndUnknownDriverInterface) {
    {
        PemblorSession session(L"NoDevice.scenario");
        ASSERT_EQ(session.library.CreateDeviceList(), 0);
        EXPECT_TRUE(session.List(0).empty());
        EXPECT_TRUE(session.List(1).empty());
        // The system's DirectX version is answered without an endpoint.
        auto dx = session.Read(EndpointHandle{}, L"GetDirectXVer");
        EXPECT_EQ(dx.result, 0);
        EXPECT_EQ(dx.text, L"DirectX 12");
        EXPECT_NE(session.Read(EndpointHandle{}, L"GetDeviceID").result, 0);
    }
    {
        PemblorSession session(L"JackEmpty.scenario");
        ASSERT_EQ(session.library.CreateDeviceList(), 0);
        auto render = session.List(0);
        ASSERT_EQ(render.size(), 1u);
        EXPECT_EQ(render[0].State, 8u);
        EXPECT_TRUE(session.List(1).empty());
        // An unplugged endpoint still tells who it is, but its controls are out of reach.
        EXPECT_EQ(session.Read(render[0], L"GetDeviceID").result, 0);
        EXPECT_EQ(session.Read(render[0], L"GetSupportFeature").result, 0);
        EXPECT_NE(session.Read(render[0], L"MuteControl").result, 0);
        EXPECT_EQ(session.ReadArg(render[0], L"DefaultDeviceControl", 0).text, L"0");
    }
    {
        // Initialised for another interface, the library finds no headset.
        CConfigLibrary library;
        ASSERT_TRUE(library.Bind(InstallFolder(), true));
        // The library is shut down first, so that PemblorInitWithGUID is a fresh initialisation
        // and not a second one on top of Bind's.
        ASSERT_EQ(library.Functions().PemblorUnInit(), 0);
        EXPECT_NE(library.Functions().PemblorInitWithGUID(GUID{1, 2, 3, {4}}), 0);
        ASSERT_EQ(library.CreateDeviceList(), 0);
        // Starting from 5 shows that the call wrote the 0 itself and did not just leave the
        // variable alone.
        uint32_t count = 5;
        EXPECT_EQ(library.GetDeviceCount(0, &count), 0);
        EXPECT_EQ(count, 0u);
    }
}

// Integers come back as plain digits and floats with six decimals, and the comparison is on the
// exact text. The master volume's two values agree on the range of -96 to 0 dB: -96 + 0.75 * 96 =
// -24.
TEST_F(PemblorTest, NumbersAreReadAsDecimalTextOtherTypesAsBytes) {
    // The argument's meaning depends on the control. For the volumes -1 is the master and 0
    // upwards a channel. For OutputTerminalTypeControl 0 is the current terminal and 2 the mask of
    // offered ones. For HPAmplifierControl 1 asks for the maximum.
    struct Case {
        const EndpointHandle* endpoint;
        const wchar_t* control;
        int32_t arg;
        const wchar_t* text;
    } cases[] = {
        {&speaker, L"MuteControl", 0, L"0"},
        {&speaker, L"VolumeScalarControl", -1, L"0.750000"},
        {&speaker, L"VolumeScalarControl", 3, L"1.000000"},
        {&speaker, L"VolumeControl", -1, L"-24.000000"},
        {&speaker, L"GetMaxVol", 0, L"0.000000"},
        {&speaker, L"GetMinVol", 0, L"-96.000000"},
        {&speaker, L"GetVolumeChannelCount", 0, L"8"},
        {&speaker, L"DevSampleRateControl", 0, L"48000"},
        {&speaker, L"DevBitDepthControl", 0, L"24"},
        {&speaker, L"DevChannelNumControl", 0, L"8"},
        {&speaker, L"SS_LF_ANGLE", 0, L"-45"},
        {&speaker, L"HWEQBassControl", 0, L"0.000000"},
        {&speaker, L"OutputTerminalTypeControl", 0, L"1"},
        {&speaker, L"OutputTerminalTypeControl", 2, L"3"},
        {&mic, L"GetVolumeChannelCount", 0, L"2"},
        {&mic, L"GetAAMaxVol", 0, L"12.000000"},
        {&headphone, L"HPAmplifierControl", 1, L"6"},
    };
    for (const auto& c : cases) {
        auto r = session.ReadArg(*c.endpoint, c.control, c.arg);
        EXPECT_EQ(r.result, 0) << c.control;
        EXPECT_EQ(r.text, c.text) << c.control << " argument " << c.arg;
    }
    auto format = session.Read(speaker, L"DevFormatControl");
    ASSERT_EQ(format.result, 0);
    // The block holds rate, bits and channels as three 32-bit values, so the answer must have at
    // least 12 bytes for this copy. Copying also avoids reading the byte buffer through a pointer
    // of another type.
    uint32_t fields[3];
    std::memcpy(fields, format.bytes.data(), sizeof fields);
    EXPECT_EQ(fields[0], 48000u);
    EXPECT_EQ(fields[1], 24u);
    EXPECT_EQ(fields[2], 8u);

    // A control the endpoint lacks, an unknown endpoint and a disconnected terminal all answer
    // nonzero.
    EXPECT_NE(session.Read(speaker, L"BoostControl").result, 0);
    EXPECT_NE(session.Read(speaker, L"NoSuchControl").result, 0);
    EXPECT_NE(session.Read(EndpointHandle{999, 1, 0, 1}, L"MuteControl").result, 0);
    EXPECT_NE(session.Read(session.Endpoint(type::FrontHeadPhone, 0), L"MuteControl").result, 0);
}

// Each case writes a value, waits for the event, checks who raised it and for which endpoint, then
// reads the value back. The event number depends on the control and, for volumes, on the
// direction: 0 for the speaker, 1 for the microphone.
TEST_F(PemblorTest, AWriteRaisesItsEventOnTheLibrarysThread) {
    struct Case {
        const EndpointHandle* endpoint;
        const wchar_t* control;
        bool isFloat;
        double value;
        int32_t arg;
        uint32_t event;
    } cases[] = {
        {&speaker, L"Enable_EQ_GFX", false, 1, 0, 12},
        {&speaker, L"VolumeScalarControl", true, 0.5, -1, 0},
        {&speaker, L"VolumeControl", true, -12, 2, 0},
        {&speaker, L"MuteControl", false, 1, 0, 2},
        {&speaker, L"DevSampleRateControl", false, 96000, 0, 12},
        {&mic, L"VolumeScalarControl", true, 0.25, 0, 1},
        {&mic, L"AAMuteControl", false, 1, 0, 2},
        {&mic, L"BoostControl", true, 20, 0, 5},
        {&mic, L"AGCControl", false, 1, 0, 14},
        {&mic, L"Enable_AEC_LFX", false, 1, 0, 13},
    };
    for (const auto& c : cases) {
        // The checks below look at the first record, so nothing from an earlier case may still be
        // in the list.
        session.events.Clear();
        // The table keeps both kinds of value as double; the flag picks the write that sends the
        // type the control expects.
        int32_t result = c.isFloat ? session.WriteFloat(*c.endpoint, c.control, static_cast<float>(c.value), c.arg)
                                   : session.WriteInt(*c.endpoint, c.control, static_cast<int32_t>(c.value), c.arg);
        ASSERT_EQ(result, 0) << c.control;
        ASSERT_TRUE(session.events.WaitForEvent(c.event)) << c.control;
        auto records = session.events.Records();
        // Looking at the first record, and not just at whether the event came, shows that the
        // write raised nothing else before it.
        EXPECT_EQ(records[0].event, c.event) << c.control;
        EXPECT_EQ(records[0].detail, c.endpoint->Id);
        // The event arrives on another thread, so it may come after the write has returned. That
        // is why the case waits before it reads the records.
        EXPECT_NE(records[0].thread, GetCurrentThreadId());
        // The same argument is used for reading back, so a channel's value is compared with that
        // channel and the master's with the master.
        auto back = session.ReadArg(*c.endpoint, c.control, c.arg);
        EXPECT_NEAR(Number(back), c.value, 1e-4) << c.control;
    }
    // Writing the value a control already holds changes nothing and raises nothing.
    ASSERT_TRUE(session.Drain());
    // Drain has waited for the events raised so far, so none of the cases' events can arrive after
    // this and be counted below.
    session.events.Clear();
    // The first case left this control at 1, which makes this a repeated write. Drain raises a
    // marker of its own, hence one record and not zero.
    ASSERT_EQ(session.WriteInt(speaker, L"Enable_EQ_GFX", 1), 0);
    ASSERT_TRUE(session.Drain());
    EXPECT_EQ(session.events.Records().size(), 1u); // the marker only
}

// The scalar runs linearly over the dB range of -96 to 0. -48 dB gives (-48 + 96) / 96 = 0.5, and
// the scalar 0.25 gives -96 + 0.25 * 96 = -72 dB.
TEST_F(PemblorTest, VolumeDbAndScalarStayConsistentWithTheLimits) {
    ASSERT_EQ(session.WriteFloat(speaker, L"VolumeControl", -48.0f, 0), 0);
    EXPECT_NEAR(Number(session.ReadArg(speaker, L"VolumeScalarControl", 0)), 0.5, 1e-6);
    ASSERT_EQ(session.WriteFloat(speaker, L"VolumeScalarControl", 0.25f, 1), 0);
    EXPECT_NEAR(Number(session.ReadArg(speaker, L"VolumeControl", 1)), -72.0, 1e-4);
    // The master and the channels are separate.
    EXPECT_NEAR(Number(session.ReadArg(speaker, L"VolumeScalarControl", -1)), 0.75, 1e-6);

    EXPECT_NE(session.WriteFloat(speaker, L"VolumeControl", 3.0f, 0), 0);        // above GetMaxVol
    EXPECT_NE(session.WriteFloat(speaker, L"VolumeControl", -97.0f, 0), 0);      // below GetMinVol
    // Volumes outside their limits are refused, unlike the stepped level controls, which clamp.
    EXPECT_NE(session.WriteFloat(speaker, L"VolumeScalarControl", 1.5f, 0), 0);
    EXPECT_NE(session.WriteFloat(speaker, L"VolumeScalarControl", 0.5f, 8), 0);  // no ninth channel
    // -1 is the lowest argument, the master; -2 names nothing.
    EXPECT_NE(session.ReadArg(speaker, L"VolumeScalarControl", -2).result, 0);

    // The volume has as many channels as the layout plays.
    ASSERT_EQ(session.WriteInt(speaker, L"DevChannelNumControl", 2), 0);
    // With two channels the valid indices shrink to 0 and 1, so index 2, which existed in the
    // eight-channel layout, now fails.
    EXPECT_EQ(session.Read(speaker, L"GetVolumeChannelCount").text, L"2");
    EXPECT_NE(session.ReadArg(speaker, L"VolumeScalarControl", 2).result, 0);
    EXPECT_EQ(session.ReadArg(speaker, L"VolumeScalarControl", 1).result, 0);
    // The limits can be read but not written.
    EXPECT_NE(session.WriteFloat(speaker, L"GetMaxVol", 1.0f, 0), 0);
}

// Argument 0 is the current level, 1 the maximum, 2 the minimum and 3 the step. The boost
// therefore stands at 10 in a range of 0 to 30 with steps of 10, and the amplifier at 2 in a range
// of 0 to 6 with steps of 1.
TEST_F(PemblorTest, LevelControlsAnswerTheirRangeByArgument) {
    const wchar_t* boost[4] = {L"10.000000", L"30.000000", L"0.000000", L"10.000000"};
    for (int32_t arg = 0; arg < 4; ++arg) {
        EXPECT_EQ(session.ReadArg(mic, L"BoostControl", arg).text, boost[arg]);
    }
    const wchar_t* amplifier[4] = {L"2", L"6", L"0", L"1"};
    for (int32_t arg = 0; arg < 4; ++arg) {
        EXPECT_EQ(session.ReadArg(headphone, L"HPAmplifierControl", arg).text, amplifier[arg]);
    }
    EXPECT_NE(session.ReadArg(mic, L"BoostControl", 4).result, 0);
    // Writes set the level, rounded to the step; the range is the hardware's.
    ASSERT_EQ(session.WriteFloat(mic, L"BoostControl", 14.0f, 0), 0);
    // With a step of 10, 14 is nearer to 10 and 26 nearer to 30.
    EXPECT_EQ(session.ReadArg(mic, L"BoostControl", 0).text, L"10.000000");
    ASSERT_EQ(session.WriteFloat(mic, L"BoostControl", 26.0f, 0), 0);
    EXPECT_EQ(session.ReadArg(mic, L"BoostControl", 0).text, L"30.000000");
    // Beyond the range: clamped, or refused where a test asks for that.
    ASSERT_EQ(session.WriteFloat(mic, L"BoostControl", -5.0f, 0), 0);
    EXPECT_EQ(session.ReadArg(mic, L"BoostControl", 0).text, L"0.000000");
    ASSERT_EQ(session.Hook(L"fail range BoostControl MicIn"), 0);
    EXPECT_NE(session.WriteFloat(mic, L"BoostControl", 40.0f, 0), 0);
    // The refused write left the level at 0, where the clamped write before it had put it.
    EXPECT_EQ(session.ReadArg(mic, L"BoostControl", 0).text, L"0.000000");
    ASSERT_EQ(session.WriteFloat(mic, L"BoostControl", 20.0f, 0), 0); // inside: still written
    // 20 is a valid level, so what is refused here is the argument: 1 names the maximum, which
    // belongs to the hardware.
    EXPECT_NE(session.WriteFloat(mic, L"BoostControl", 20.0f, 1), 0);
    ASSERT_EQ(session.WriteInt(headphone, L"HPAmplifierControl", 5, 0), 0);
    EXPECT_EQ(session.ReadArg(headphone, L"HPAmplifierControl", 0).text, L"5");
}

// IsSupportFormat succeeds for both answers and tells them apart by the text 1 or 0. Writes are
// stricter: a rate, depth or layout that the table lacks is refused and not moved to the nearest
// one.
TEST_F(PemblorTest, FormatsFollowTheFormatTable) {
    struct Case {
        FormatArg format;
        const wchar_t* answer;
    } cases[] = {
        {{8, 24, 48000}, L"1"}, {{2, 16, 44100}, L"1"}, {{6, 32, 192000}, L"1"},
        {{8, 24, 22050}, L"0"}, {{1, 16, 48000}, L"0"}, {{8, 20, 48000}, L"0"},
    };
    for (const auto& c : cases) {
        auto r = session.Read(speaker, L"IsSupportFormat", &c.format, sizeof c.format);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.text, c.answer) << c.format.channels << " " << c.format.bits << " " << c.format.rate;
    }
    // The microphone takes stereo at 16 or 24 bits only.
    FormatArg micFormat{2, 24, 96000}, micWide{8, 16, 48000};
    EXPECT_EQ(session.Read(mic, L"IsSupportFormat", &micFormat, sizeof micFormat).text, L"1");
    // The depth and rate would do here; eight channels are what the microphone cannot take.
    EXPECT_EQ(session.Read(mic, L"IsSupportFormat", &micWide, sizeof micWide).text, L"0");

    EXPECT_NE(session.WriteInt(speaker, L"DevSampleRateControl", 22050), 0);
    EXPECT_NE(session.WriteInt(speaker, L"DevBitDepthControl", 20), 0);
    // Rate and depth are first set to values other than those in the block below, so the later
    // reads show that the block write changed them.
    ASSERT_EQ(session.WriteInt(speaker, L"DevSampleRateControl", 96000), 0);
    ASSERT_EQ(session.WriteInt(speaker, L"DevBitDepthControl", 16), 0);
    // The order is rate, bits, channels, the reverse of FormatArg. One write sets all three, and
    // the separate controls then read the new values.
    uint32_t format[3] = {44100, 32, 2};
    ASSERT_EQ(session.Write(speaker, L"DevFormatControl", format, sizeof format), 0);
    EXPECT_EQ(session.Read(speaker, L"DevSampleRateControl").text, L"44100");
    EXPECT_EQ(session.Read(speaker, L"DevBitDepthControl").text, L"32");
    EXPECT_EQ(session.Read(speaker, L"DevChannelNumControl").text, L"2");
    uint32_t refused[3] = {44100, 32, 3};
    EXPECT_NE(session.Write(speaker, L"DevFormatControl", refused, sizeof refused), 0);
}

// Moving the output to the other jack changes the state of two endpoints and moves the default
// role. The test follows this through the events, then through a rebuilt list, and then switches
// back.
TEST_F(PemblorTest, TheTerminalSwitchChangesTheEndpointList) {
    // This handle is taken while the jack is still switched off, yet it serves for reads and a
    // write after the switch. The library goes by the endpoint's present state, not by the State
    // copied into the handle.
    EndpointHandle front = session.Endpoint(type::FrontHeadPhone, 0);
    // The mask of offered terminals is 3, the bits of terminals 1 and 2, so terminal 3 does not
    // exist here.
    EXPECT_NE(session.WriteInt(speaker, L"OutputTerminalTypeControl", 3, 0), 0); // not offered
    EXPECT_NE(session.WriteInt(speaker, L"OutputTerminalTypeControl", 2, 2), 0); // the mask is read-only
    // The sequence below is compared whole, so it has to start with this write's own event.
    session.events.Clear();
    ASSERT_EQ(session.WriteInt(speaker, L"OutputTerminalTypeControl", 2, 0), 0);

    // The speaker jack goes, the front headphone jack comes, and the default follows.
    ASSERT_TRUE(session.events.WaitForEvent(3, 64));
    // The flag 64 event is the last of the four, so once it has arrived the records are complete.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& r : session.events.Records()) {
        seen.push_back({r.event, r.flags});
    }
    // Event 12 is the write itself. The three state events follow in a fixed order: 8 for the jack
    // that goes, 16 for the one that comes, 64 for the new default.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 0}, {3, 8}, {3, 16}, {3, 64}}));

    // The old list stands until the next CreateDeviceList.
    EXPECT_EQ(session.Endpoint(type::Speaker, 0).State, 1u);
    // Handles and states from Endpoint change with this call, while the reads further down answer
    // from the live device.
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EXPECT_EQ(session.Endpoint(type::Speaker, 0).State, 8u);
    EXPECT_EQ(session.Endpoint(type::FrontHeadPhone, 0).State, 1u);
    EXPECT_EQ(session.ReadArg(front, L"OutputTerminalTypeControl", 0).text, L"2");
    EXPECT_EQ(session.ReadArg(front, L"DefaultDeviceControl", 0).text, L"1");
    EXPECT_EQ(session.ReadArg(speaker, L"DefaultDeviceControl", 0).text, L"0");
    // The speaker is unplugged now and its controls are out of reach, which is why the switch back
    // is written through the front jack.
    EXPECT_NE(session.Read(speaker, L"Enable_EQ_GFX").result, 0);

    // Back to the speaker jack: the scenario's default endpoint takes its role again.
    ASSERT_EQ(session.WriteInt(front, L"OutputTerminalTypeControl", 1, 0), 0);
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EXPECT_EQ(session.Endpoint(type::Speaker, 0).State, 1u);
    EXPECT_EQ(session.Endpoint(type::FrontHeadPhone, 0).State, 8u);
    EXPECT_EQ(session.ReadArg(speaker, L"DefaultDeviceControl", 0).text, L"1");
}

// The roles are numbered as in Windows: 0 console, 1 multimedia, 2 communications. A write to role
// 0 moves role 1 with it, and role 2 needs a write of its own.
TEST_F(PemblorTest, DefaultEndpointsChangeByRole) {
    ASSERT_EQ(session.WriteInt(headphone, L"DefaultDeviceControl", 1, 0), 0);
    EXPECT_TRUE(session.events.WaitForEvent(3, 64));
    // The console role carries the multimedia role; communications stays.
    EXPECT_EQ(session.ReadArg(headphone, L"DefaultDeviceControl", 0).text, L"1");
    EXPECT_EQ(session.ReadArg(headphone, L"DefaultDeviceControl", 1).text, L"1");
    EXPECT_EQ(session.ReadArg(headphone, L"DefaultDeviceControl", 2).text, L"0");
    EXPECT_EQ(session.ReadArg(speaker, L"DefaultDeviceControl", 2).text, L"1");
    ASSERT_EQ(session.WriteInt(headphone, L"DefaultDeviceControl", 1, 2), 0);
    // Giving the role to the headphones has taken it from the speaker, since one render endpoint
    // holds each role at a time.
    EXPECT_EQ(session.ReadArg(speaker, L"DefaultDeviceControl", 2).text, L"0");

    EXPECT_NE(session.WriteInt(headphone, L"DefaultDeviceControl", 0, 0), 0); // a default is replaced, not unset
    EXPECT_EQ(session.WriteInt(speaker, L"DefaultDeviceControl", 0, 0), 0);   // not the default: nothing to do
    EXPECT_NE(session.WriteInt(session.Endpoint(type::FrontHeadPhone, 0), L"DefaultDeviceControl", 1, 0), 0);
    // Roles end at 2.
    EXPECT_NE(session.WriteInt(headphone, L"DefaultDeviceControl", 1, 3), 0);
    // Capture endpoints have defaults of their own.
    EXPECT_EQ(session.ReadArg(mic, L"DefaultDeviceControl", 0).text, L"1");
}

// The same write is tried before and after the hook, so the hook alone accounts for the different
// result.
TEST_F(PemblorTest, AnUnpluggedEndpointTakesADefaultRoleOnlyWhereTheDeviceAllowsIt) {
    EndpointHandle unplugged = session.Endpoint(type::FrontHeadPhone, 0);
    ASSERT_EQ(unplugged.State, 8u);
    EXPECT_NE(session.WriteInt(unplugged, L"DefaultDeviceControl", 1, 0), 0);
    ASSERT_EQ(session.Hook(L"defaults unplugged allow"), 0);
    ASSERT_EQ(session.WriteInt(unplugged, L"DefaultDeviceControl", 1, 0), 0);
    EXPECT_EQ(session.ReadArg(unplugged, L"DefaultDeviceControl", 0).text, L"1");
    EXPECT_EQ(session.ReadArg(speaker, L"DefaultDeviceControl", 0).text, L"0");
    // It keeps the role while unplugged; a disabled endpoint still cannot take one.
    ASSERT_EQ(session.Hook(L"state HDMI disabled"), 0);
    // A change of state on another endpoint does not move the role back to one that is plugged in.
    EXPECT_EQ(session.ReadArg(unplugged, L"DefaultDeviceControl", 0).text, L"1");
    EXPECT_NE(session.WriteInt(session.Endpoint(type::HDMI, 0), L"DefaultDeviceControl", 1, 0), 0);
}

// A write outside the range or between two steps still returns 0, and the device holds the nearest
// value it can. Reading back is therefore the way to learn what took effect.
TEST_F(PemblorTest, NumericControlsHoldTheirRangeAndStep) {
    // A sample of the default scenario's controls: what a write leaves on the device.
    struct Case {
        EndpointHandle endpoint;
        const wchar_t* control;
        int32_t written;
        // Some rows clamp, such as EQ_Slider3 from 35 to 20 and SS_LF_DIST from 12 to 19. Others
        // round, such as BM_Slider_Frequency, where 104 becomes 100 and 106 becomes 110. A 7 for
        // NEOPC_SLIDER_DIMENSION is in range and stays.
        const wchar_t* held;
    } cases[] = {
        {speaker, L"EQ_Slider3", 14, L"14"},
        {speaker, L"EQ_Slider3", 35, L"20"},
        {speaker, L"EQ_Slider10", -21, L"-20"},
        {speaker, L"Enable_EQ_GFX", 3, L"1"},
        {speaker, L"Enable_SS_LFX", -1, L"0"},
        {speaker, L"SS_LB_ANGLE", -229, L"-180"},
        {speaker, L"SS_LF_DIST", 12, L"19"},
        {speaker, L"RFX_ENVIRONMENT", 0, L"1"},
        {speaker, L"RFX_ENVIRONMENT", 27, L"26"},
        {speaker, L"BM_Slider_Frequency", 104, L"100"},
        {speaker, L"BM_Slider_Frequency", 106, L"110"},
        {speaker, L"BM_Slider_BassLevel", 30, L"24"},
        {speaker, L"GLINTAR_LEVEL", 7, L"6"},
        {speaker, L"VOICECLARITY_LEVEL", 7, L"6"},
        {speaker, L"VIRTUALBASS_CutOffFrequency", 99, L"100"},
        {speaker, L"KORDAX_HPSPK_SPKANGLE", 5, L"4"},
        {speaker, L"NEOPC_SLIDER_DIMENSION", 7, L"7"},
        {mic, L"MagicVoice_Selection", 4, L"3"},
        {headphone, L"HPAmplifierControl", 9, L"6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session.WriteInt(c.endpoint, c.control, c.written), 0) << std::wstring(c.control);
        EXPECT_EQ(session.Read(c.endpoint, c.control).text, c.held) << std::wstring(c.control) << " " << c.written;
    }
    // A float control with a step is rounded to it as well (the tone controls take quarter dB).
    EXPECT_EQ(session.WriteFloat(speaker, L"HWEQBassControl", 3.4f, 0), 0);
    // 3.4 / 0.25 is 13.6, which rounds to 14 steps, or 3.5. The next write, 13.5, lies on a step
    // but beyond the limit, so it is held at 12.
    EXPECT_EQ(session.Read(speaker, L"HWEQBassControl").text, L"3.500000");
    EXPECT_EQ(session.WriteFloat(speaker, L"HWEQBassControl", 13.5f, 0), 0);
    EXPECT_EQ(session.Read(speaker, L"HWEQBassControl").text, L"12.000000");
    // The bass level starts at its neutral value; the range hook refuses only what lies outside.
    EXPECT_EQ(session.Read(headphone, L"BM_Slider_BassLevel").text, L"12");
    ASSERT_EQ(session.Hook(L"fail range EQ_Slider1"), 0);
    EXPECT_NE(session.WriteInt(speaker, L"EQ_Slider1", 21), 0);
    // The limit itself counts as inside, so -20 is written even while the hook is set.
    EXPECT_EQ(session.WriteInt(speaker, L"EQ_Slider1", -20), 0);
    EXPECT_EQ(session.Read(speaker, L"EQ_Slider1").text, L"-20");
    ASSERT_EQ(session.Hook(L"clear faults"), 0);
    // Without the fault, the 21 that was refused above is accepted again, as the clamped rows of
    // the table are.
    EXPECT_EQ(session.WriteInt(speaker, L"EQ_Slider1", 21), 0);
}

// One control holds several values, and the command passed as the argument says which is meant.
// The data of a write is a separate 4-byte integer.
TEST_F(PemblorTest, VirtualSurroundTakesItsTwelveByteCommand) {
    // The names say what each command addresses. The last two are for the refusals: guid can be
    // read but not written, and bad has an operation that is not answered at all.
    SurroundCommand enable{4, -1, 0}, mode{4, 1, 0}, room{4, 0, 0}, guid{1, -1, 0}, bad{3, 0, 0};
    EXPECT_EQ(session.Read(speaker, L"VirtualSurroundEffectControl", &enable, sizeof enable).text, L"0");
    EXPECT_EQ(session.Read(speaker, L"VirtualSurroundEffectControl", &room, sizeof room).text, L"1");
    int32_t on = 1, large = 0, three = 3;
    ASSERT_EQ(session.Write(speaker, L"VirtualSurroundEffectControl", &on, 4, &mode, sizeof mode), 0);
    ASSERT_EQ(session.Write(speaker, L"VirtualSurroundEffectControl", &large, 4, &room, sizeof room), 0);
    EXPECT_EQ(session.Read(speaker, L"VirtualSurroundEffectControl", &mode, sizeof mode).text, L"1");
    EXPECT_EQ(session.Read(speaker, L"VirtualSurroundEffectControl", &room, sizeof room).text, L"0");
    // The enable switch still reads 0 after mode and room size were written, so the three values
    // are kept apart.
    EXPECT_EQ(session.Read(speaker, L"VirtualSurroundEffectControl", &enable, sizeof enable).text, L"0");
    // Unlike the numeric controls, a value outside the range is refused here and not clamped.
    EXPECT_NE(session.Write(speaker, L"VirtualSurroundEffectControl", &three, 4, &room, sizeof room), 0);
    EXPECT_NE(session.Write(speaker, L"VirtualSurroundEffectControl", &on, 4, &guid, sizeof guid), 0);
    EXPECT_NE(session.Read(speaker, L"VirtualSurroundEffectControl", &bad, sizeof bad).result, 0);
    EXPECT_EQ(session.Read(speaker, L"VirtualSurroundEffectControl", &guid, sizeof guid).text,
              L"{8E2B4F60-1C3D-4A5B-9E7F-0A1B2C3D4E5F}");
}

// Each dB value is turned into a distance and back again, and must come out unchanged. That works
// only if no two levels share a distance.
TEST_F(PemblorTest, SpeakerShiftConversionsAreAConsistentPair) {
    std::set<int> distances;
    for (int32_t db = -13; db <= 4; ++db) {
        ShiftArg toDistance{28, db};
        auto d = session.Read(speaker, L"GetSpeakerShiftDistanceByDB", &toDistance, sizeof toDistance);
        ASSERT_EQ(d.result, 0);
        int distance = static_cast<int>(Number(d));
        // 19 is also the smallest distance that SS_LF_DIST holds, so every converted distance can
        // be written there without being raised.
        EXPECT_GE(distance, 19) << db;
        distances.insert(distance);
        ShiftArg toDb{28, distance};
        EXPECT_EQ(static_cast<int>(Number(session.Read(speaker, L"GetSpeakerShiftVolumeLevel", &toDb, sizeof toDb))),
                  db);
    }
    // From -13 to 4 inclusive there are 18 levels, each with its own distance.
    EXPECT_EQ(distances.size(), 18u);
    ShiftArg unit{28, -4};
    EXPECT_EQ(session.Read(speaker, L"GetSpeakerShiftDistanceByDB", &unit, sizeof unit).text, L"34");
    ShiftArg wrong{27, -4};
    EXPECT_NE(session.Read(speaker, L"GetSpeakerShiftDistanceByDB", &wrong, sizeof wrong).result, 0);
    int32_t value = 40;
    // The conversion is a query, so a write fails even with a valid argument block.
    EXPECT_NE(session.Write(speaker, L"GetSpeakerShiftDistanceByDB", &value, 4, &unit, sizeof unit), 0);
}

// A fault names an operation and a control and may name an endpoint. The one set on the speaker's
// read leaves the headphones' read and the speaker's write working.
TEST_F(PemblorTest, FaultsAreInjectedPerControlAndOperation) {
    ASSERT_EQ(session.Hook(L"fail read Enable_EQ_GFX Speaker"), 0);
    EXPECT_NE(session.Read(speaker, L"Enable_EQ_GFX").result, 0);
    EXPECT_EQ(session.Read(headphone, L"Enable_EQ_GFX").result, 0);
    EXPECT_EQ(session.WriteInt(speaker, L"Enable_EQ_GFX", 1), 0); // unreadable, still writable

    ASSERT_EQ(session.Hook(L"fail write Enable_ENC_LFX"), 0);
    EXPECT_NE(session.WriteInt(mic, L"Enable_ENC_LFX", 1), 0);
    // A refused write leaves the old value in place.
    EXPECT_EQ(session.Read(mic, L"Enable_ENC_LFX").text, L"0");

    // The number is how many calls fail: the next CreateDeviceList is refused and the one after it
    // succeeds.
    ASSERT_EQ(session.Hook(L"fail CreateDeviceList 1"), 0);
    EXPECT_NE(session.library.CreateDeviceList(), 0);
    EXPECT_EQ(session.List(0).size(), 8u); // the list built before stays
    EXPECT_EQ(session.library.CreateDeviceList(), 0);

    ASSERT_EQ(session.Hook(L"clear faults"), 0);
    // This 1 was written while reading was made to fail, so the write did reach the device.
    EXPECT_EQ(session.Read(speaker, L"Enable_EQ_GFX").text, L"1");

    // A delayed call takes at least its delay and still answers.
    ASSERT_EQ(session.Hook(L"delay GetDeviceCount 100"), 0);
    // The count is compared with its value before the call, because earlier calls in the session
    // count as well.
    std::wstring callsBefore = session.Reply(L"query calls GetDeviceCount");
    // The performance counter, not the tick count: the tick count can lag behind under load.
    LARGE_INTEGER frequency{}, start{}, end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    uint32_t count = 0;
    EXPECT_EQ(session.library.GetDeviceCount(0, &count), 0);
    QueryPerformanceCounter(&end);
    // Ticks times 1000 over the frequency gives milliseconds: at 10 MHz, 1,000,000 ticks are 100
    // ms. The limit of 95 leaves 5 ms for timer inaccuracy.
    EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 95);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(std::stoi(session.Reply(L"query calls GetDeviceCount")), std::stoi(callsBefore) + 1);
}

// Here the hooks play the part of the hardware: they raise an event directly, change a control,
// unplug or disable an endpoint, and take the whole device away and bring it back.
TEST_F(PemblorTest, TheHeadsetRaisesDeviceEventsOnRequest) {
    ASSERT_EQ(session.Hook(L"event 7 256"), 0);
    EXPECT_TRUE(session.events.WaitForEvent(7, 256));

    // A device-side change raises what a write would.
    ASSERT_EQ(session.Hook(L"set MicIn BoostControl 30"), 0);
    EXPECT_TRUE(session.events.WaitForEvent(5));

    ASSERT_EQ(session.Hook(L"state HeadPhone unplugged"), 0);
    // For event 3 the flag tells what happened: 8 is unplugged and 2 disabled, the same numbers as
    // the states.
    EXPECT_TRUE(session.events.WaitForEvent(3, 8));
    ASSERT_EQ(session.Hook(L"state Speaker disabled"), 0);
    EXPECT_TRUE(session.events.WaitForEvent(3, 2));
    EXPECT_TRUE(session.events.WaitForEvent(3, 64)); // the default render endpoint moved
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EXPECT_EQ(session.Endpoint(type::HeadPhone, 0).State, 8u);
    // The speaker is disabled and both headphone jacks are unplugged, so the default has moved on
    // to the digital output.
    EXPECT_EQ(session.ReadArg(session.Endpoint(type::SPDIFOut, 0), L"DefaultDeviceControl", 0).text, L"1");

    ASSERT_EQ(session.Hook(L"device remove"), 0);
    EXPECT_TRUE(session.events.WaitForEvent(3, 32));
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EXPECT_TRUE(session.List(0).empty());
    // The handle dates from before the removal; it no longer reaches anything once the device is
    // gone.
    EXPECT_NE(session.Read(mic, L"MuteControl").result, 0);
    ASSERT_EQ(session.Hook(L"device arrive"), 0);
    EXPECT_TRUE(session.events.WaitForEvent(3, 1));
    // The arrival alone does not refill the list; it has to be built again, as after the removal.
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    EXPECT_EQ(session.List(1).size(), 7u);
    // A command that the hook does not know is reported with 1, so a misspelt one makes the tests
    // that check for 0 fail.
    EXPECT_EQ(session.Hook(L"no such command"), 1);
}

// Starting twice and stopping twice both succeed, so a caller need not track the state. Render
// endpoints are refused because there is nothing to listen to.
TEST_F(PemblorTest, ListenToDeviceRunsPerCaptureEndpoint) {
    EXPECT_EQ(session.library.RunListen2Device(mic), 0);
    EXPECT_EQ(session.Reply(L"query listen MicIn"), L"1");
    EXPECT_EQ(session.library.RunListen2Device(mic), 0); // already running
    EXPECT_NE(session.library.RunListen2Device(speaker), 0);
    EXPECT_EQ(session.library.StopListen2Device(mic), 0);
    EXPECT_EQ(session.Reply(L"query listen MicIn"), L"0");
    EXPECT_EQ(session.library.StopListen2Device(mic), 0); // already stopped

    EndpointHandle line = session.Endpoint(type::LineIn, 1);
    ASSERT_EQ(session.library.RunListen2Device(line), 0);
    ASSERT_EQ(session.Hook(L"state LineIn unplugged"), 0); // an input that goes stops listening
    EXPECT_EQ(session.Reply(L"query listen LineIn"), L"0");
    // An unplugged input cannot be started again either.
    EXPECT_NE(session.library.RunListen2Device(line), 0);
}

// Stores the first window whose title contains ASIO in the HWND that param points to. Returning
// FALSE ends the enumeration; TRUE goes on to the next window.
BOOL CALLBACK FindAsioWindow(HWND hwnd, LPARAM param) {
    wchar_t title[100] = {};
    GetWindowTextW(hwnd, title, 100);
    if (wcsstr(title, L"ASIO")) {
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Searches the top-level windows of the calling thread, so it finds the panel only because
// ShowAsioPanel creates it on the thread that calls it. The result is null when no title matches.
HWND AsioWindowOfThisThread() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindAsioWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(PemblorTest, TheAsioPanelIsAWindowOwnedByTheCallersMainWindow) {
    // Hidden windows: under Wine without a window manager, taking a shown window down waits.
    HWND main = CreateWindowExW(0, L"STATIC", L"Main", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(main, nullptr);
    // The popup is owned by the main window, so the library has to follow the chain of owners up
    // to its root to pass the owner check below.
    HWND popup = CreateWindowExW(0, L"STATIC", L"Popup", WS_POPUP, 120, 120, 50, 50, main, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);

    EXPECT_NE(session.library.ShowAsioPanel(GUID{}), 0);
    EXPECT_EQ(AsioWindowOfThisThread(), nullptr);

    ASSERT_EQ(session.library.ShowAsioPanel(kAsioGuid), 0);
    HWND panel = AsioWindowOfThisThread();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(GetWindow(panel, GW_OWNER), main); // the root owner, not the popup
    EXPECT_TRUE(IsWindowVisible(panel));
    EXPECT_EQ(session.Reply(L"query asio"), L"1");
    // Asking again shows the same window.
    ASSERT_EQ(session.library.ShowAsioPanel(kAsioGuid), 0);
    EXPECT_EQ(session.Reply(L"query asio"), L"1");

    // SendMessageW returns after the window has handled the message, so the panel can be checked
    // at once without a message loop.
    SendMessageW(panel, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(session.Reply(L"query asio"), L"0");

    // PemblorUnInit closes a panel that is still open.
    ASSERT_EQ(session.library.ShowAsioPanel(kAsioGuid), 0);
    // The earlier handle belonged to the window just closed, so the new panel has to be looked up
    // again before Unbind.
    panel = AsioWindowOfThisThread();
    session.library.Unbind();
    EXPECT_FALSE(IsWindow(panel));
    // The popup goes first: destroying the main window would destroy the windows it owns, and the
    // popup's handle would then be stale.
    DestroyWindow(popup);
    DestroyWindow(main);
}

TEST(PemblorScenarioFiles, ABrokenScenarioIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const wchar_t* expected;
    } cases[] = {
        {"[device]\nName = x\n[endpoint A]\nId = 1\nType = Speaker\nMuteControl int\n", L"line 6"},
        {"[endpoint A]\nId = 1\nType = Speaker\n[endpoint B]\nId = 1\nType = MicIn\nFlow = capture\n", L"repeats the Id"},
        {"[template t]\nuse = u\n[template u]\nuse = t\n[endpoint A]\nId = 1\nType = 1\nuse = t\n", L"uses itself"},
        {"[endpoint A]\nId = 1\nType = Speaker\nColour = red\n", L"unknown endpoint key"},
        {"[endpoint A]\nId = 1\nType = Speaker\nFormats = 2 16 48000\nFormat = 8 16 48000\n", L"not among its Formats"},
        {"[device]\nTerminals = 1:Nowhere\nTerminal = 1\n", L"names no render endpoint"},
        {"stray text\n", L"line 1"},
    };
    // Starting without endpoints makes the empty list after each refusal meaningful: nothing of
    // the broken file may have been taken over.
    PemblorSession session(L"NoDevice.scenario");
    int n = 0;
    for (const auto& c : cases) {
        std::wstring name = L"broken" + std::to_wstring(n++) + L".scenario";
        std::wstring path = WriteTempFile(name.c_str(), c.text);
        EXPECT_NE(session.Hook(L"load " + path), 0) << c.text;
        std::wstring reply = session.Reply(L"query scenario");
        EXPECT_NE(reply.find(c.expected), std::wstring::npos) << reply;
        ASSERT_EQ(session.library.CreateDeviceList(), 0);
        EXPECT_TRUE(session.List(0).empty());
        DeleteFileW(path.c_str());
    }
    // A well-formed one from anywhere loads, comments and templates included.
    std::wstring path = WriteTempFile(L"good.scenario",
                                 "# a headset\n[template t]  # shared\nMuteControl int 1\n"
                                 "[endpoint Only]\nId = 9\nType = HeadPhone\nuse = t\nGFSControl int 0 0..1\n"
                                 "GetTextOfIt text some text here\n");
    // The reply is printed on failure because it holds the reason for the refusal.
    EXPECT_EQ(session.Hook(L"load " + path), 0) << session.Reply(L"query scenario");
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    auto render = session.List(0);
    ASSERT_EQ(render.size(), 1u);
    // MuteControl stands in the template alone, so this read shows that the endpoint took it over
    // through its use line.
    EXPECT_EQ(session.Read(render[0], L"MuteControl").text, L"1");
    EXPECT_EQ(session.WriteInt(render[0], L"GFSControl", 2), 0); // outside its range: clamped
    EXPECT_EQ(session.Read(render[0], L"GFSControl").text, L"1");
    // A text value runs to the end of its line, spaces included.
    EXPECT_EQ(session.Read(render[0], L"GetTextOfIt").text, L"some text here");
    DeleteFileW(path.c_str());
}

} // namespace
