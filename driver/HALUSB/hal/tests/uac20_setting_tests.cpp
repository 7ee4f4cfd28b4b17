// What each alternate setting carries, on started UAC 2.0 devices: the channel count of the AS
// interface (8-channel settings, a terminal without channels), the endpoint's capacity at full
// speed, clocks the host cannot program and clocks with continuous ranges, the direction of the
// data endpoint against the link, full-speed feedback, the feedback pipe's reset on recovery, the
// raw-data rates the device rules out; and the real 8-channel set with implicit feedback.
#include "stream_fixture.h"

#include "HalUAC20.h"
#include "Uac20Units.h"
#include "UacUnit.h"
#include "UsbStream20.h"
#include "Uac10Units.h"

#include "raw_descriptor_loader.h"

#include "audio_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

using namespace std::chrono_literals;
using namespace usbsim;

namespace {

constexpr UCHAR kRender = 0x01;
constexpr UCHAR kFeedback = 0x81;
constexpr UCHAR kCapture = 0x82;
constexpr UCHAR kClockId = 10;
// The UAC 2.0 render stream's limiter holds two banks of 128 frames.
constexpr size_t kLimiterDelay = 256;

// The shape of a small UAC 2.0 headset: IT1 USB streaming -> OT3 speaker, IT4 microphone -> OT6
// USB streaming, clocked by CS10; AS1 renders, AS2 captures.
struct Shape {
    UCHAR clockControls = 0x07;       // bits 1-0: 0b11 host-programmable, 0b01 read-only
    UCHAR terminalChannels = 2;       // IT1's bNrChannels
    UCHAR renderChannels = 2;         // AS1's bNrChannels
    UCHAR renderSubslot = 2, renderBits = 16;
    USHORT renderPacket = 200;
    bool feedback = true;             // AS1: async with an explicit feedback pipe (else adaptive)
    UCHAR renderEndpoint = kRender;   // the data endpoint of AS1 (0x80 set: it contradicts the link)
    UCHAR captureChannels = 1;
    USHORT capturePacket = 100;
    Speed speed = Speed::High;
    std::vector<ControlRange> rates = {{44100, 44100, 0}, {48000, 48000, 0}, {96000, 96000, 0}};
};

ready::ReadyDevice Headset(const Shape& s) {
    ConfigurationBuilder b(0x80, 100);
    b.InterfaceAssociation(0, 3, 1, 0, 0x20)
        .Interface(0, 0, 1, 1, 0x20)
        .Uac2Header(0x04)
        .Uac2InputTerminal(1, 0x0101, kClockId, s.terminalChannels, s.terminalChannels == 2 ? 0x3 : 0)
        .Uac2OutputTerminal(3, 0x0301, 1, kClockId)
        .Uac2InputTerminal(4, 0x0201, kClockId, s.captureChannels, 0x0)
        .Uac2OutputTerminal(6, 0x0101, 4, kClockId)
        .Uac2ClockSource(kClockId, 0x01, s.clockControls)
        .Interface(1, 0, 1, 2, 0x20)
        .Interface(1, 1, 1, 2, 0x20)
        .Uac2AsGeneral(1, 1, 0x1, s.renderChannels, 0)
        .Uac2FormatType(1, s.renderSubslot, s.renderBits)
        .Endpoint(s.renderEndpoint, s.feedback ? uac::kIsoAsync : uac::kIsoAdaptive, s.renderPacket, 1)
        .Uac2AsEndpoint();
    if (s.feedback) {
        b.Endpoint(kFeedback, uac::kIsoFeedback, 4, s.speed == Speed::High ? 4 : 1);
    }
    b.Interface(2, 0, 1, 2, 0x20)
        .Interface(2, 1, 1, 2, 0x20)
        .Uac2AsGeneral(6, 1, 0x1, s.captureChannels, 0x0)
        .Uac2FormatType(1, 2, 16)
        .Endpoint(kCapture, uac::kIsoAsync, s.capturePacket, 1)
        .Uac2AsEndpoint();
    DeviceFields f;
    f.bcdUSB = 0x0200;
    f.idVendor = 0x3A71;
    f.idProduct = 0x0F20;
    ready::ReadyDevice d;
    d.set = {"uac2-setting-headset", BuildDeviceDescriptor(f), b.Build()};
    d.set.device[4] = 0xEF;
    d.set.device[5] = 0x02;
    d.set.device[6] = 0x01;
    d.personality.strings = {{1, u"Telvo"}, {2, u"Telvo Setting Headset"}};
    d.personality.clockRanges[kClockId] = s.rates;
    d.speed = s.speed;
    return d;
}

// A render client writing a value per frame and channel that names both, in the container's top
// bits; what it wrote, per channel.
struct Pattern {
    WORD channels = 2;
    WORD container = 16;
    WORD valid = 16;
    WORD headroom = 2; // bits below full scale the values keep
    std::vector<std::vector<LONG>> written;
    ULONG frames = 0;
    void Fill(PUCHAR buffer, ULONG bytes) {
        written.resize(channels);
        const ULONG width = container / 8;
        const ULONG align = width * channels;
        for (ULONG at = 0; at + align <= bytes; at += align, ++frames) {
            for (WORD c = 0; c < channels; ++c) {
                const LONG span = 1 << (valid - headroom);
                const LONG value = static_cast<LONG>((frames * 13 + c * 977) % static_cast<ULONG>(span)) - span / 2;
                const ULONG wire = static_cast<ULONG>(value) << (container - valid);
                for (ULONG b = 0; b < width; ++b) {
                    buffer[at + c * width + b] = static_cast<UCHAR>(wire >> (8 * b));
                }
                written[c].push_back(static_cast<LONG>(wire << (32 - container)) >> (32 - container));
            }
        }
    }
};

// The headset with a clock the host cannot program (bmControls 0b01) and 44.1 and 48 kHz in its
// RANGE answer; the CUR writes to its frequency are counted, and with currentFails its GET CUR is
// refused.
ready::ReadyDevice FixedClockHeadset(int* writes, bool currentFails) {
    Shape s;
    s.clockControls = 0x05;
    s.rates = {{44100, 44100, 0}, {48000, 48000, 0}};
    ready::ReadyDevice d = Headset(s);
    d.personality.hook = [writes, currentFails](const SetupPacket& p,
                                                std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if ((p.bmRequestType & 0x7F) != 0x21 || p.bRequest != 0x01 || p.wValue != 0x0100 ||
            (p.wIndex >> 8) != kClockId) {
            return std::nullopt;
        }
        if ((p.bmRequestType & 0x80) == 0) {
            ++*writes;
        } else if (currentFails) {
            return USBD_STATUS_STALL_PID;
        }
        return std::nullopt;
    };
    return d;
}

class Uac20SettingTest : public StreamTest {
protected:
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = StreamTest::LeakTags();
        for (ULONG tag : {POOL_TAG("UAC2"), POOL_TAG("UA20"), POOL_TAG("US20"), POOL_TAG("AUAT"), POOL_TAG("pmet"),
                          POOL_TAG("cloc")}) {
            tags.push_back(tag);
        }
        return tags;
    }
    CHalUAC20* Hal20() const { return dynamic_cast<CHalUAC20*>(device_->GetHalDevice()); }
    // The HAL's engine of the direction (0 render, 1 capture), or null.
    CUSBStreamBase* Engine(ULONG type) {
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(device_->GetStreamEngine(i, &engine)) && engine->GetEngineType() == type) {
                return dynamic_cast<CUSBStreamBase*>(engine);
            }
        }
        return nullptr;
    }
    static std::vector<WAVEFORMATEXTENSIBLE> Formats(CUSBStreamBase* stream) {
        std::vector<WAVEFORMATEXTENSIBLE> out;
        for (ULONG i = 0; stream != nullptr && i < stream->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f{};
            if (NT_SUCCESS(stream->GetFormat(i, &f))) {
                out.push_back(f);
            }
        }
        return out;
    }
    static std::set<ULONG> Rates(CUSBStreamBase* stream) {
        std::set<ULONG> rates;
        for (const WAVEFORMATEXTENSIBLE& f : Formats(stream)) {
            rates.insert(f.Format.nSamplesPerSec);
        }
        return rates;
    }
    // The engine's units, in its order.
    static std::vector<PUNIT> Units(CUSBStreamBase* stream) {
        std::vector<PUNIT> units;
        for (ULONG i = 0; i < stream->GetUnitCount(); ++i) {
            PUNIT unit = nullptr;
            if (NT_SUCCESS(stream->GetUnit(i, &unit)) && unit != nullptr) {
                units.push_back(unit);
            }
        }
        return units;
    }
    // Records a second of the device's ramp on the 8-channel 24-in-32 capture stream; every sample
    // follows the one before.
    void RecordsTheRamp(CUSBStreamBase* capture) {
        model_->SetSignal(0x83, {usbsim::Signal::Ramp});
        WAVEFORMATEXTENSIBLE in = PcmFormat(8, 32, 48000, 0);
        in.Samples.wValidBitsPerSample = 24;
        StreamClient client;
        ASSERT_EQ(Run(capture, client, in), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(1s);
        End(capture, client);
        ASSERT_GE(client.captured.size(), 48000u * 32 * 9 / 10);
        ULONG previous = 0;
        for (size_t i = 0; i < client.captured.size() / 4; ++i) {
            ULONG sample = 0;
            std::memcpy(&sample, client.captured.data() + i * 4, 4);
            if (i != 0) {
                ASSERT_EQ(sample, previous + 256) << "sample " << i;
            }
            previous = sample;
        }
    }
    // Counts the clock's CUR writes the device is sent.
    void CountClockWrites(int* writes) {
        model_->personality().hook = [writes](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
            if (s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0100 && (s.wIndex >> 8) == kClockId) {
                ++*writes;
            }
            return std::nullopt;
        };
    }
    // Plays the pattern for a second: the device gets it sample for sample, a two-channel device
    // under 4, 6 or 8 client channels their fold (RemixChannels, the pattern held low enough that
    // the sum stays below full scale).
    void PlayExact(CUSBStreamBase* stream, const WAVEFORMATEXTENSIBLE& format, UCHAR endpoint, WORD deviceChannels,
                   size_t delay) {
        StreamClient client;
        Pattern pattern;
        pattern.channels = format.Format.nChannels;
        pattern.container = format.Format.wBitsPerSample;
        pattern.valid = format.Samples.wValidBitsPerSample;
        const bool folded = deviceChannels == 2 && (pattern.channels == 4 || pattern.channels == 6 || pattern.channels == 8);
        if (folded) {
            pattern.headroom = 5;
        }
        client.fill = [&pattern](PUCHAR buffer, ULONG bytes) { pattern.Fill(buffer, bytes); };
        model_->ClearSink(endpoint);
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(1s);
        End(stream, client);
        kmodel::RunUntilQuiescent();
        const UacHeadset::Sink sink = model_->SinkOf(endpoint);
        ASSERT_EQ(sink.channels.size(), deviceChannels);
        ASSERT_GE(sink.channels[0].size(), format.Format.nSamplesPerSec * 9 / 10);
        EXPECT_EQ(sink.partialPackets, 0u);
        for (WORD c = 0; c < deviceChannels; ++c) {
            const std::vector<LONG>& got = sink.channels[c];
            for (size_t i = 0; i < got.size(); ++i) {
                LONG expected = i < delay ? 0 : pattern.written[c][i - delay];
                if (folded && i >= delay) {
                    std::vector<LONG> frame;
                    for (WORD k = 0; k < pattern.channels; ++k) {
                        frame.push_back(pattern.written[k][i - delay]);
                    }
                    expected = FoldToTwo(frame, pattern.container)[c];
                }
                ASSERT_EQ(got[i], expected) << "channel " << c << " frame " << i;
            }
        }
    }
    // The frames the device got per second after the first 100 ms.
    double FramesPerSecond(UCHAR endpoint, ULONG frameBytes, double packetsPerSecond) {
        const UacHeadset::Sink sink = model_->SinkOf(endpoint);
        const size_t skip = static_cast<size_t>(packetsPerSecond / 10);
        ULONG frames = 0;
        size_t packets = 0;
        for (size_t i = skip; i < sink.packets.size(); ++i, ++packets) {
            frames += sink.packets[i].length / frameBytes;
        }
        return packets == 0 ? 0 : frames * packetsPerSecond / packets;
    }
};

// --- the channels of the AS interface ------------------------------------------------------------

// An 8-channel render interface gets 8-channel client formats, packed unchanged: every device
// channel carries its own samples (not the two-channel frames of the stereo rule).
TEST_F(Uac20SettingTest, AnEightChannelRenderInterfacePlaysEveryChannelSampleExact) {
    Shape s;
    s.terminalChannels = 8;
    s.renderChannels = 8;
    s.renderPacket = 200; // 12 + 1 frames of 16 bytes at 96 kHz
    Plug(Headset(s));
    CUSBStreamBase* render = Engine(0);
    ASSERT_NE(render, nullptr) << Log();
    const std::vector<WAVEFORMATEXTENSIBLE> formats = Formats(render);
    ASSERT_FALSE(formats.empty());
    for (const WAVEFORMATEXTENSIBLE& f : formats) {
        EXPECT_EQ(f.Format.nChannels, 8u);
        EXPECT_EQ(f.dwChannelMask, 0x63Fu);
        EXPECT_EQ(f.Format.nBlockAlign, 16u);
    }
    PlayExact(render, PcmFormat(8, 16, 48000, 0x63F), kRender, 8, kLimiterDelay);
    // The position counts what the client wrote, which is what the device got.
    EXPECT_EQ(render->OpenedSetting().channels, 8u);
}

// Other channel counts than two keep their count and standard mask; a stereo setting keeps the
// Part's rule (its client formats are 8 channels only for the streaming terminal node 0).
TEST_F(Uac20SettingTest, TheClientFormatTakesTheSettingsChannelCountAndItsStandardMask) {
    struct Case {
        UCHAR channels;
        DWORD mask;
    };
    for (const Case& c : {Case{1, 0x4}, Case{4, 0x33}, Case{6, 0x3F}, Case{3, 0}}) {
        SCOPED_TRACE(int(c.channels));
        Shape s;
        s.terminalChannels = c.channels;
        s.renderChannels = c.channels;
        s.renderPacket = 400;
        Plug(Headset(s));
        CUSBStreamBase* render = Engine(0);
        ASSERT_NE(render, nullptr) << Log();
        const std::vector<WAVEFORMATEXTENSIBLE> formats = Formats(render);
        ASSERT_FALSE(formats.empty()) << Log();
        for (const WAVEFORMATEXTENSIBLE& f : formats) {
            EXPECT_EQ(f.Format.nChannels, c.channels);
            EXPECT_EQ(f.dwChannelMask, c.mask);
        }
        TearDown();
        SetUp();
    }
    Plug(Headset(Shape{}));
    CUSBStreamBase* render = Engine(0);
    ASSERT_NE(render, nullptr);
    const ULONG eight = render->TerminalNodeIndex() == 0 ? 8u : 2u;
    const std::vector<WAVEFORMATEXTENSIBLE> formats = Formats(render);
    ASSERT_FALSE(formats.empty()) << Log();
    for (const WAVEFORMATEXTENSIBLE& f : formats) {
        EXPECT_EQ(f.Format.nChannels, eight);
    }
}

// A USB streaming terminal that declares no channels (a real device's defect) is taken: the
// stream's channels come from the AS interface, and it plays.
TEST_F(Uac20SettingTest, AStreamingTerminalOfZeroChannelsIsTakenAndPlays) {
    for (UCHAR channels : {2, 8}) {
        SCOPED_TRACE(int(channels));
        Shape s;
        s.terminalChannels = 0;
        s.renderChannels = channels;
        Plug(Headset(s));
        EXPECT_NE(Log().find("USB streaming terminal with bNrChannels 0"), std::string::npos) << Log();
        CUSBStreamBase* render = Engine(0);
        ASSERT_NE(render, nullptr) << Log();
        const std::vector<WAVEFORMATEXTENSIBLE> formats = Formats(render);
        ASSERT_FALSE(formats.empty());
        WAVEFORMATEXTENSIBLE format = formats.front();
        for (const WAVEFORMATEXTENSIBLE& f : formats) {
            if (f.Format.nSamplesPerSec == 48000) {
                format = f;
            }
        }
        PlayExact(render, format, kRender, channels, kLimiterDelay);
        TearDown();
        SetUp();
    }
}

// --- the endpoint's capacity ---------------------------------------------------------------------

// At full speed a 96 kHz packet does not fit the endpoints: the format is not offered, render and
// capture; the 48 kHz formats left run at their own rate.
TEST_F(Uac20SettingTest, AtFullSpeedAFormatOverTheEndpointsCapacityIsNotOffered) {
    Shape s;
    s.speed = Speed::Full;
    s.renderPacket = 200;  // (48 + 1) x 4 bytes fit, (96 + 1) x 4 do not
    s.capturePacket = 100; // 48 x 2 bytes fit, 96 x 2 do not
    Plug(Headset(s));
    CUSBStreamBase* render = Engine(0);
    CUSBStreamBase* capture = Engine(1);
    ASSERT_NE(render, nullptr) << Log();
    ASSERT_NE(capture, nullptr) << Log();
    EXPECT_EQ(Rates(render), (std::set<ULONG>{44100, 48000}));
    EXPECT_EQ(Rates(capture), (std::set<ULONG>{44100, 48000}));
    EXPECT_NE(Log().find("96000 Hz needs 388 bytes a packet, endpoint 0x01 carries 200; the format"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("96000 Hz needs 192 bytes a packet, endpoint 0x82 carries 100"), std::string::npos) << Log();
    for (const WAVEFORMATEXTENSIBLE& f : Formats(render)) {
        StreamClient client;
        client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x21, bytes); };
        model_->ClearSink(kRender);
        ASSERT_EQ(Run(render, client, f), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(1s);
        End(render, client);
        kmodel::RunUntilQuiescent();
        const ULONG frameBytes = 4; // the device's two channels of 16 bits
        EXPECT_NEAR(FramesPerSecond(kRender, frameBytes, 1000), f.Format.nSamplesPerSec, 5)
            << f.Format.nSamplesPerSec << " Hz";
        for (const UacHeadset::Packet& p : model_->SinkOf(kRender).packets) {
            ASSERT_LE(p.length, 200u);
        }
    }
    model_->SetSignal(kCapture, {usbsim::Signal::Ramp});
    StreamClient client;
    ASSERT_EQ(Run(capture, client, PcmFormat(1, 16, 48000, 0x4)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(1s);
    End(capture, client);
    EXPECT_NEAR(static_cast<double>(client.captured.size() / 2), 48000, 48 * 12);
}

// 48 kHz stereo 24-bit on a synchronous endpoint of 288 bytes fills it exactly and is offered.
TEST_F(Uac20SettingTest, AFullSynchronousPacketStillFits) {
    Shape s;
    s.speed = Speed::Full;
    s.feedback = false;
    s.renderSubslot = 3;
    s.renderBits = 24;
    s.renderPacket = 288;
    Plug(Headset(s));
    CUSBStreamBase* render = Engine(0);
    ASSERT_NE(render, nullptr) << Log();
    EXPECT_EQ(Rates(render), (std::set<ULONG>{44100, 48000}));
}

// --- clocks --------------------------------------------------------------------------------------

// A clock whose frequency the host cannot program (bmControls 0b01): no CUR write at the build or
// at Open; the formats are at its current rate only, and the stream plays at it.
TEST_F(Uac20SettingTest, AFixedClockIsNeverWrittenAndOffersItsCurrentRate) {
    int writes = 0;
    Plug(FixedClockHeadset(&writes, false));
    CUSBStreamBase* render = Engine(0);
    ASSERT_NE(render, nullptr) << Log();
    EXPECT_EQ(Rates(render), std::set<ULONG>{48000});
    EXPECT_EQ(Rates(Engine(1)), std::set<ULONG>{48000});
    WAVEFORMATEXTENSIBLE format = Formats(render).front();
    StreamClient client;
    client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x21, bytes); };
    ASSERT_EQ(Run(render, client, format), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(1s);
    End(render, client);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(model_->ClockRate(kClockId), 48000u);
    EXPECT_NEAR(FramesPerSecond(kRender, 4, 8000), 48000, 10);
    // 44.1 kHz is not offered: a client asking for it is refused.
    WAVEFORMATEXTENSIBLE other = format;
    other.Format.nSamplesPerSec = 44100;
    other.Format.nAvgBytesPerSec = 44100 * other.Format.nBlockAlign;
    StreamClientRecord* record = nullptr;
    EXPECT_NE(render->RegisterClient(3, &other, 10, 2, StreamClient::Callback, &client, &record), STATUS_SUCCESS);
    EXPECT_EQ(writes, 0);
}

// A fixed clock that does not tell its rate offers the rates of its RANGE answer, and Open still
// writes nothing.
TEST_F(Uac20SettingTest, AFixedClockWithoutACurrentRateOffersItsRangeRates) {
    int writes = 0;
    Plug(FixedClockHeadset(&writes, true));
    CUSBStreamBase* render = Engine(0);
    ASSERT_NE(render, nullptr) << Log();
    EXPECT_EQ(Rates(render), (std::set<ULONG>{44100, 48000}));
    for (const WAVEFORMATEXTENSIBLE& f : Formats(render)) {
        StreamClient client;
        ASSERT_EQ(Run(render, client, f), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(100ms);
        End(render, client);
    }
    EXPECT_EQ(writes, 0);
}

// A RANGE answer with continuous subranges offers the standard rates inside them, on the step when
// RES is above 0, each rate once; the clock source, its node and the formats give one list, and
// each rate plays.
TEST_F(Uac20SettingTest, AContinuousRangeOffersTheStandardRatesInsideItAndEachPlays) {
    struct Case {
        const char* name;
        std::vector<ControlRange> ranges;
        std::vector<ULONG> rates;
    };
    const Case cases[] = {
        {"discrete 48000 and 44100..96000", {{48000, 48000, 0}, {44100, 96000, 0}}, {48000, 44100, 88200, 96000}},
        {"8000..48000 in steps of 8000", {{8000, 48000, 8000}}, {8000, 16000, 32000, 48000}},
        // A subrange whose step misses its maximum is not refused.
        {"{88200, 96000, 7800} beside two discrete rates",
         {{44100, 44100, 0}, {48000, 48000, 0}, {88200, 96000, 7800}},
         {44100, 48000, 88200, 96000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shape s;
        s.rates = c.ranges;
        Plug(Headset(s));
        CUSBStreamBase* render = Engine(0);
        ASSERT_NE(render, nullptr) << Log();
        EXPECT_EQ(Rates(render), std::set<ULONG>(c.rates.begin(), c.rates.end()));
        // The clock source's list, in the order of the answer.
        PUNIT clockUnit = nullptr;
        ASSERT_EQ(Hal20()->FindUsbUnit(kClockId, &clockUnit), STATUS_SUCCESS);
        auto* clock = dynamic_cast<CUAC20ClockSource*>(AsUacUnit(clockUnit));
        ASSERT_NE(clock, nullptr);
        ULONG count = 0;
        ASSERT_EQ(clock->GetSupportedRateCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, c.rates.size());
        std::vector<ULONG> listed(count + 2);
        ULONG asked = count + 2;
        ASSERT_EQ(clock->GetSupportedRates(&asked, listed.data()), STATUS_SUCCESS);
        EXPECT_EQ(asked, count);
        listed.resize(asked);
        EXPECT_EQ(listed, c.rates);
        // The clock node answers the same list.
        ULONG node = 0;
        ASSERT_EQ(AsUacUnit(clockUnit)->GetLastNodeIndex(&node), STATUS_SUCCESS);
        PUNIT clockNode = nullptr;
        ASSERT_EQ(Hal20()->FindUnit(node, &clockNode), STATUS_SUCCESS);
        PCLOCKSOURCE nodeClock = nullptr;
        ASSERT_EQ(clockNode->QueryInterface(IID_IClockSource, reinterpret_cast<PVOID*>(&nodeClock)), STATUS_SUCCESS);
        ULONG nodeCount = 0;
        EXPECT_EQ(nodeClock->GetSupportedRateCount(&nodeCount), STATUS_SUCCESS);
        EXPECT_EQ(nodeCount, count);
        nodeClock->Release();
        for (ULONG rate : c.rates) {
            SCOPED_TRACE(rate);
            WAVEFORMATEXTENSIBLE format{};
            for (const WAVEFORMATEXTENSIBLE& f : Formats(render)) {
                if (f.Format.nSamplesPerSec == rate) {
                    format = f;
                }
            }
            StreamClient client;
            client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x21, bytes); };
            model_->ClearSink(kRender);
            ASSERT_EQ(Run(render, client, format), STATUS_SUCCESS) << Log();
            EXPECT_EQ(model_->ClockRate(kClockId), rate);
            kmodel::AdvanceTime(1s);
            End(render, client);
            kmodel::RunUntilQuiescent();
            EXPECT_NEAR(FramesPerSecond(kRender, 4, 8000), rate, rate / 1000.0 + 10);
        }
        TearDown();
        SetUp();
    }
}

// An answer without a usable rate refuses the clock (and with it the device), by name.
TEST_F(Uac20SettingTest, ARangeWithoutAUsableRateRefusesTheClock) {
    Shape s;
    s.rates = {{100000, 192000, 0}, {50000, 40000, 0}};
    EXPECT_NE(PlugAndStart(Headset(s)), STATUS_SUCCESS);
    EXPECT_NE(Log().find("clock source 10: its RANGE answer holds no usable rate"), std::string::npos) << Log();
}

// --- links and endpoint directions ---------------------------------------------------------------

// A render link (input terminal) over an IN data endpoint: no stream, a message naming the
// interface, its formats skipped; the capture stream is built and the device starts.
TEST_F(Uac20SettingTest, AnEndpointDirectionThatContradictsTheLinkGetsNoStream) {
    Shape s;
    s.renderEndpoint = 0x83;
    s.feedback = false;
    Plug(Headset(s));
    EXPECT_EQ(Engine(0), nullptr);
    EXPECT_NE(Engine(1), nullptr);
    EXPECT_NE(Log().find("CHalUAC20::BuildStreams: streaming interface 1 links input terminal 1, which makes it a "
                         "render stream, but its data endpoint 0x83 is IN; it gets no stream and its formats are "
                         "skipped"),
              std::string::npos)
        << Log();
}

// --- feedback and recovery -----------------------------------------------------------------------

// A full-speed UAC 2.0 device reports its clock in 3-byte 10.14 values: the packets follow it.
TEST_F(Uac20SettingTest, FullSpeedFeedbackIn10_14MovesThePackets) {
    for (double offset : {300.0, -300.0}) {
        SCOPED_TRACE(offset);
        Shape s;
        s.speed = Speed::Full;
        s.renderPacket = 200;
        Plug(Headset(s));
        model_->SetClockOffset(offset);
        auto* render = dynamic_cast<CUSBStream20Render*>(Engine(0));
        ASSERT_NE(render, nullptr) << Log();
        WAVEFORMATEXTENSIBLE format{};
        for (const WAVEFORMATEXTENSIBLE& f : Formats(render)) {
            if (f.Format.nSamplesPerSec == 48000) {
                format = f;
            }
        }
        StreamClient client;
        client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x21, bytes); };
        ASSERT_EQ(Run(render, client, format), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(1s);
        EXPECT_NEAR(render->CurrentRate(), 48000 + offset, 2);
        End(render, client);
        kmodel::RunUntilQuiescent();
        // Three bytes a feedback packet.
        bool sawFeedback = false;
        for (const TraceEntry& e : bus_->Trace()) {
            if (e.kind == TraceEntry::IsochIn && e.endpoint == kFeedback) {
                sawFeedback = true;
                for (ULONG length : e.packetLengths) {
                    ASSERT_EQ(length, 3u);
                }
            }
        }
        EXPECT_TRUE(sawFeedback);
        EXPECT_NEAR(FramesPerSecond(kRender, 4, 1000), 48000 + offset, 5);
        TearDown();
        SetUp();
    }
}

// A failed feedback transfer stalls the feedback pipe: the recovery resets it with the data pipe,
// and the feedback is applied again afterwards.
TEST_F(Uac20SettingTest, RecoverResetsTheFeedbackPipe) {
    Plug(ready::Uac2HighSpeedHeadset());
    auto* render = dynamic_cast<CUSBStream20Render*>(Engine(0));
    ASSERT_NE(render, nullptr);
    StreamClient client;
    client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x21, bytes); };
    ASSERT_EQ(Run(render, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(200ms);
    bus_->ClearTrace();
    bus_->FailNextTransfer(kFeedback, USBD_STATUS_STALL_PID);
    kmodel::AdvanceTime(300ms);
    std::set<UCHAR> reset;
    for (const TraceEntry& e : bus_->Trace()) {
        if (e.kind == TraceEntry::ResetPipe) {
            reset.insert(e.endpoint);
        }
    }
    EXPECT_EQ(reset, (std::set<UCHAR>{kRender, kFeedback})) << Log();
    EXPECT_NE(Log().find("CUSBStream20Render::Recover: pipes reset, 0x0"), std::string::npos) << Log();
    // The feedback pipe works again: the device's clock moves the stream's rate.
    model_->SetClockOffset(240);
    kmodel::AdvanceTime(1s);
    EXPECT_NEAR(render->CurrentRate(), 48240, 2);
    EXPECT_EQ(render->State(), CUSBStreamBase::Running);
    End(render, client);
}

// --- a port reset mid-stream --------------------------------------------------------------------

// A client's frames numbered by their channel 0 value (a bijection over 65536 frames).
struct NumberedFrames {
    std::vector<LONG> written[2];
    ULONG frames = 0;
    void Fill(PUCHAR buffer, ULONG bytes) {
        auto* samples = reinterpret_cast<SHORT*>(buffer);
        for (ULONG f = 0; f < bytes / 4; ++f, ++frames) {
            samples[2 * f] = static_cast<SHORT>(frames * 7 + 1);
            samples[2 * f + 1] = static_cast<SHORT>(frames * 3 + 5);
            written[0].push_back(samples[2 * f]);
            written[1].push_back(samples[2 * f + 1]);
        }
    }
    // Where each frame the device got came from; false for one the client never wrote.
    bool Positions(const UacHeadset::Sink& sink, size_t from, std::vector<size_t>* positions) const {
        std::vector<long> where(65536, -1);
        for (size_t i = 0; i < written[0].size() && i < 65536; ++i) {
            where[static_cast<USHORT>(written[0][i])] = static_cast<long>(i);
        }
        for (size_t i = from; i < sink.channels[0].size(); ++i) {
            const long at = where[static_cast<USHORT>(sink.channels[0][i])];
            if (at < 0 || sink.channels[1][i] != written[1][at]) {
                return false;
            }
            positions->push_back(static_cast<size_t>(at));
        }
        return true;
    }
};

// The device drops off its port mid-stream (GET_PORT_STATUS: no such device, then connected): the
// recovery goes through the device object's ResetPortIfNeeded, which resets the port and takes the
// HAL through D3 and D0, and the stream's Recover restarts it. After the gap the device gets the
// client's frames sample-exact and in order, UAC 1.0 (zero bandwidth and re-select) and UAC 2.0
// (pipe resets) alike.
TEST_F(Uac20SettingTest, APortResetMidStreamThroughTheDriversPathIsSampleExactAfter) {
    for (bool uac2 : {false, true}) {
        SCOPED_TRACE(uac2 ? "UAC 2.0" : "UAC 1.0");
        Plug(uac2 ? ready::Uac2HighSpeedHeadset() : ready::Uac1StereoHeadset());
        const WAVEFORMATEXTENSIBLE format = PcmFormat(2, 16, 48000);
        CUSBStreamBase* stream =
            uac2 ? Engine(0) : static_cast<CUSBStreamBase*>(MakeStream<CUSBStream10Render>(1, {{format, 1}}));
        ASSERT_NE(stream, nullptr);
        NumberedFrames frames;
        StreamClient client;
        client.fill = [&frames](PUCHAR buffer, ULONG bytes) { frames.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(200ms);
        const size_t before = model_->SinkOf(kRender).channels[0].size();
        bus_->ScriptPortStatus({PortAnswer::NoSuchDevice, PortAnswer::Connected});
        bus_->FailNextTransfer(kRender, USBD_STATUS_STALL_PID);
        kmodel::AdvanceTime(800ms);
        EXPECT_EQ(bus_->PortResets(), 1u) << Log();
        EXPECT_EQ(bus_->PortStatusQueries(), 2u);
        EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
        EXPECT_FALSE(stream->DeviceGone());
        End(stream, client);
        kmodel::RunUntilQuiescent();
        const UacHeadset::Sink sink = model_->SinkOf(kRender);
        // Past the UAC 2.0 limiter's leading silence, every frame is one the client wrote, in
        // order; the only jump is the frames lost with the failed transfers.
        std::vector<size_t> positions;
        ASSERT_TRUE(frames.Positions(sink, uac2 ? kLimiterDelay : 0, &positions)) << "a frame the client never wrote";
        size_t jumps = 0;
        size_t last = 0;
        for (size_t i = 1; i < positions.size(); ++i) {
            ASSERT_GT(positions[i], positions[i - 1]) << "frame " << i << " out of order";
            if (positions[i] != positions[i - 1] + 1) {
                ++jumps;
                last = i;
            }
        }
        EXPECT_LE(jumps, 1u);
        EXPECT_GT(last, before / 2) << "the gap lies after the fault";
        // After the reset more than half a second played without a gap.
        EXPECT_GT(positions.size() - last, 24000u);
        TearDown();
        SetUp();
    }
}

// A port reset mid-stream on the UAC 2.0 capture stream: its recovery takes the same road, and
// after the gap the client gets the device's ramp in order again, for more than half a second.
TEST_F(Uac20SettingTest, APortResetMidStreamOnTheUac20CaptureStreamRecordsInOrderAfter) {
    Plug(ready::Uac2HighSpeedHeadset());
    CUSBStreamBase* stream = Engine(1);
    ASSERT_NE(stream, nullptr) << Log();
    StreamClient client;
    ASSERT_EQ(Run(stream, client, PcmFormat(1, 16, 48000, 0x4)), STATUS_SUCCESS) << Log();
    const UCHAR endpoint = stream->OpenedSetting().dataEndpoint;
    ASSERT_NE(endpoint, 0);
    model_->SetSignal(endpoint, {usbsim::Signal::Ramp});
    kmodel::AdvanceTime(200ms);
    bus_->ScriptPortStatus({PortAnswer::NoSuchDevice, PortAnswer::Connected});
    bus_->FailNextTransfer(endpoint, USBD_STATUS_STALL_PID);
    kmodel::AdvanceTime(800ms);
    EXPECT_EQ(bus_->PortResets(), 1u) << Log();
    EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
    EXPECT_FALSE(stream->DeviceGone());
    End(stream, client);
    kmodel::RunUntilQuiescent();
    std::vector<SHORT> samples(client.captured.size() / 2);
    std::memcpy(samples.data(), client.captured.data(), samples.size() * 2);
    // Past the ramp's first sample: every step is one, but for the gap of the failed transfers
    // (and the silence the recovery may deliver in it).
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0) {
        ++first;
    }
    size_t breaks = 0;
    size_t last = first;
    for (size_t i = first + 1; i < samples.size(); ++i) {
        if (static_cast<USHORT>(samples[i]) != static_cast<USHORT>(samples[i - 1] + 1)) {
            ++breaks;
            last = i;
        }
    }
    EXPECT_GE(breaks, 1u) << "the fault left no gap";
    EXPECT_LE(breaks, 4u);
    EXPECT_GT(samples.size() - last, 24000u) << "the ramp did not run on after the reset: " << breaks << " breaks, the last at "
                                             << last << " of " << samples.size();
}

// --- raw data ------------------------------------------------------------------------------------

// A raw-data rate at which the device reports the alternate setting invalid is not offered; the
// others are.
TEST_F(Uac20SettingTest, IsAltSettingValidExcludesARawDataRate) {
    ready::ReadyDevice d = ready::Uac2AsioHeadset();
    UacHeadset* model = nullptr;
    d.personality.hook = [&model](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
        // The valid-alternate-settings control of the render interface: setting 3 (raw data) is
        // valid except while the clock runs at 88.2 kHz.
        if (s.bmRequestType == 0xA1 && s.bRequest == 0x01 && s.wValue == 0x0200 && s.wIndex == 1 && model != nullptr) {
            const bool rawValid = model->ClockRate(kClockId).value_or(0) != 88200;
            data = {1, static_cast<UCHAR>(rawValid ? 0x0F : 0x07)};
            return USBD_STATUS_SUCCESS;
        }
        return std::nullopt;
    };
    ASSERT_EQ(PlugDevice(d.set, d.personality, d.speed), STATUS_SUCCESS);
    model = model_.get();
    ASSERT_EQ(StartDevice(), STATUS_SUCCESS) << Log();
    std::set<ULONG> raw, pcm;
    for (const WAVEFORMATEXTENSIBLE& f : Formats(Engine(0))) {
        (f.SubFormat == kRawDataSubFormat ? raw : pcm).insert(f.Format.nSamplesPerSec);
    }
    EXPECT_TRUE(pcm.count(88200) != 0);
    EXPECT_EQ(raw.count(88200), 0u);
    EXPECT_TRUE(raw.count(48000) != 0);
    EXPECT_TRUE(raw.count(44100) != 0);
    model = nullptr;
}

// --- the stream walk both class versions share ---------------------------------------------------

// A one-stream headset of the class version: IT1 USB streaming -> OT3 speaker, AS1 setting 1
// renders 2 x 16 bits at 48 kHz on the endpoint; `before` stands ahead of its AS_GENERAL, `after`
// behind its format descriptor.
ready::ReadyDevice OneStreamHeadset(bool uac2, const std::vector<UCHAR>& before, const std::vector<UCHAR>& after,
                                    UCHAR endpoint) {
    ConfigurationBuilder b(0x80, 100);
    if (uac2) {
        b.InterfaceAssociation(0, 2, 1, 0, 0x20)
            .Interface(0, 0, 1, 1, 0x20)
            .Uac2Header(0x04)
            .Uac2InputTerminal(1, 0x0101, kClockId, 2, 0x3)
            .Uac2OutputTerminal(3, 0x0301, 1, kClockId)
            .Uac2ClockSource(kClockId, 0x01, 0x07)
            .Interface(1, 0, 1, 2, 0x20)
            .Interface(1, 1, 1, 2, 0x20)
            .Raw(before)
            .Uac2AsGeneral(1, 1, 0x1, 2, 0)
            .Uac2FormatType(1, 2, 16)
            .Raw(after)
            .Endpoint(endpoint, uac::kIsoAdaptive, 200, 1)
            .Uac2AsEndpoint();
        ready::ReadyDevice d = Headset(Shape{});
        d.set.configuration = b.Build();
        return d;
    }
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1})
        .Uac1InputTerminal(1, 0x0101, 2, 0x0003)
        .Uac1OutputTerminal(3, 0x0301, 1)
        .Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Raw(before)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 2, 16, {48000})
        .Raw(after)
        .AudioEndpoint(endpoint, uac::kIsoAdaptive, 200, 1)
        .Uac1AsEndpoint(0x01);
    ready::ReadyDevice d = ready::Uac1StereoHeadset();
    d.set.configuration = b.Build();
    return d;
}

// The real HAL of either class version (the stream fixture's UAC 1.0 HAL builds nothing).
class StreamWalkTest : public Uac20SettingTest {
protected:
    CUsbAudioDevice* NewDevice() override { return PluggedDeviceTest::NewDevice(); }
};

// One walk serves both versions, each with its own layouts: a format descriptor before any
// AS_GENERAL and an AS_GENERAL short of the version's length refuse the start; an interface whose
// data endpoint contradicts its link gets no stream, and what follows in it is not read.
TEST_F(StreamWalkTest, BothClassVersionsWalkTheirStreamingInterfacesAlike) {
    struct Case {
        const char* name;
        std::vector<UCHAR> before10, after10, before20, after20;
        UCHAR endpoint;
        NTSTATUS status;
        const char* message; // why
    };
    const std::vector<UCHAR> shortAsGeneral10 = {6, 0x24, 1, 1, 1, 1};
    const std::vector<UCHAR> shortAsGeneral20 = {15, 0x24, 1, 1, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0};
    const Case cases[] = {
        {"format before AS_GENERAL", {11, 0x24, 2, 1, 2, 2, 16, 1, 0x80, 0xBB, 0x00}, {}, {6, 0x24, 2, 1, 2, 16}, {},
         kRender, STATUS_INVALID_PARAMETER, "BuildStreams: unusable format descriptor in interface 1"},
        {"short AS_GENERAL", {}, shortAsGeneral10, {}, shortAsGeneral20, kRender, STATUS_INVALID_PARAMETER,
         "BuildStreams: AS_GENERAL of interface 1 is"},
        {"skipped interface", {}, shortAsGeneral10, {}, shortAsGeneral20, 0x81, STATUS_SUCCESS,
         "streaming interface 1 links input terminal 1, which makes it a render stream"},
    };
    for (const Case& c : cases) {
        for (bool uac2 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (uac2 ? ", UAC 2.0" : ", UAC 1.0"));
            const NTSTATUS status = PlugAndStart(
                OneStreamHeadset(uac2, uac2 ? c.before20 : c.before10, uac2 ? c.after20 : c.after10, c.endpoint));
            EXPECT_EQ(status, c.status) << Log();
            EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
            if (NT_SUCCESS(status)) {
                EXPECT_EQ(Engine(0), nullptr) << Log();
            }
            TearDown();
            SetUp();
        }
    }
}

// --- the real 8-channel set ----------------------------------------------------------------------

// The real set uac2-8ch-implicit-feedback.bin at high speed.
void LoadEightChannelSet(ready::ReadyDevice* d) {
    LoadResult loaded = LoadDescriptorFile(std::string(TLV_USB_DEVICE_SETS) + "/uac2-8ch-implicit-feedback.bin");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    d->set = loaded.set;
    d->speed = Speed::High;
}

// uac2-8ch-implicit-feedback.bin: both streams link terminals of other types than USB streaming
// (a microphone and a speaker), its clock is not host-programmable. It starts with a render and a
// capture stream at the clock's 48 kHz; an 8-channel 24-in-32 stream plays sample-exact on all
// eight channels, capture records the ramp in order, and the clock is never written.
TEST_F(Uac20SettingTest, TheRealEightChannelSetPlaysAndRecords) {
    ready::ReadyDevice d;
    ASSERT_NO_FATAL_FAILURE(LoadEightChannelSet(&d));
    int writes = 0;
    d.personality.hook = [&writes](const SetupPacket& p, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if (p.bmRequestType == 0x21 && p.bRequest == 0x01 && p.wValue == 0x0100) {
            ++writes;
        }
        return std::nullopt;
    };
    Plug(d);
    CUSBStreamBase* render = Engine(0);
    CUSBStreamBase* capture = Engine(1);
    ASSERT_NE(render, nullptr) << Log();
    ASSERT_NE(capture, nullptr) << Log();
    EXPECT_EQ(Rates(render), std::set<ULONG>{48000});
    EXPECT_EQ(Rates(capture), std::set<ULONG>{48000});
    WAVEFORMATEXTENSIBLE format = PcmFormat(8, 32, 48000, 0x63F);
    format.Samples.wValidBitsPerSample = 24;
    PlayExact(render, format, 0x03, 8, kLimiterDelay);

    RecordsTheRamp(capture);
    EXPECT_EQ(writes, 0);
}

// The set routes the render stream's terminal straight to the capture stream's: the render
// engine's software mute must not land on the recording's path. Every switch on the render path
// muted, the recording still carries the device's ramp, and no processing node serves both engines.
TEST_F(Uac20SettingTest, MutingThePlaybackOfTheRealEightChannelSetLeavesTheRecording) {
    ready::ReadyDevice d;
    ASSERT_NO_FATAL_FAILURE(LoadEightChannelSet(&d));
    Plug(d);
    CUSBStreamBase* render = Engine(0);
    CUSBStreamBase* capture = Engine(1);
    ASSERT_NE(render, nullptr) << Log();
    ASSERT_NE(capture, nullptr) << Log();
    std::set<ULONG> captureProcessing;
    for (PUNIT unit : Units(capture)) {
        if (ISoftwareProcessing* processing = QueryNodeInterface<ISoftwareProcessing>(unit, IID_ISoftwareProcessing)) {
            captureProcessing.insert(unit->GetIndex());
            processing->Release();
        }
    }
    for (PUNIT unit : Units(render)) {
        EXPECT_EQ(captureProcessing.count(unit->GetIndex()), 0u) << "node " << unit->GetIndex();
        ISwitchControl* mute = QueryNodeInterface<ISwitchControl>(unit, IID_ISwitchControl);
        ULONG channels = 0;
        if (mute != nullptr && NT_SUCCESS(mute->GetChannelCount(&channels))) {
            for (ULONG c = 0; c < channels; ++c) {
                EXPECT_EQ(mute->SetValue(c, 1), STATUS_SUCCESS);
            }
        }
        if (mute != nullptr) {
            mute->Release();
        }
    }
    RecordsTheRamp(capture);
}

} // namespace
