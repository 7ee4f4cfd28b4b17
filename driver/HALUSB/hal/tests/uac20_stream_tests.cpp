// The UAC 2.0 streams on the started UAC 2.0 headset: the HAL's own engines, clocked by the
// terminal's clock source.
#include "stream_fixture.h"

#include "HalUAC20.h"
#include "UacUnit.h"
#include "UsbStream20.h"

#include "audio_engine.h"

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using namespace usbsim;

namespace {

constexpr UCHAR kRenderEndpoint = 0x01;
constexpr UCHAR kCaptureEndpoint = 0x82;
constexpr UCHAR kFeedbackEndpoint = 0x81;
constexpr UCHAR kClock = 10;

class Uac20StreamTest : public StreamTest {
protected:
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = StreamTest::LeakTags();
        for (ULONG tag : {POOL_TAG("UAC2"), POOL_TAG("UA20"), POOL_TAG("US20"), POOL_TAG("AUAT"), POOL_TAG("pmet")}) {
            tags.push_back(tag);
        }
        return tags;
    }
    // The HAL's engine of the direction (0 render, 1 capture).
    CUSBStreamBase* Engine(ULONG type) {
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(device_->GetStreamEngine(i, &engine)) && engine->GetEngineType() == type) {
                return dynamic_cast<CUSBStreamBase*>(engine);
            }
        }
        ADD_FAILURE() << "no engine of type " << type;
        return nullptr;
    }
    void End(CUSBStreamBase* stream, StreamClient& client) { StreamTest::End(stream, client); }
};

// A render client's signal: a ramp on the left channel, its negation on the right; per channel
// what it wrote, in the bits of the container's top.
struct Signal2 {
    WORD containerBits = 16;
    WORD validBits = 16;
    std::vector<LONG> written[2];
    LONG next = 0;
    void Fill(PUCHAR buffer, ULONG bytes) {
        const ULONG width = containerBits / 8;
        for (ULONG at = 0; at + 2 * width <= bytes; at += 2 * width) {
            const LONG step = (next * 7) % (1 << (validBits - 2));
            ++next;
            const LONG values[2] = {step, -step};
            for (int c = 0; c < 2; ++c) {
                const ULONG wire = static_cast<ULONG>(values[c]) << (containerBits - validBits);
                written[c].push_back(values[c] << (containerBits - validBits));
                for (ULONG b = 0; b < width; ++b) {
                    buffer[at + c * width + b] = static_cast<UCHAR>(wire >> (8 * b));
                }
            }
        }
    }
};

TEST_F(Uac20StreamTest, RenderSetsTheClockBeforeTheAlternateSettingAndPlaysSampleExact) {
    struct Case {
        WORD container, valid;
        ULONG rate;
        UCHAR alternate;
    };
    for (const Case& c : {Case{32, 24, 48000, 1}, Case{32, 24, 96000, 1}, Case{16, 16, 48000, 2}, Case{16, 16, 96000, 2}}) {
        SCOPED_TRACE(std::to_string(c.valid) + " bit " + std::to_string(c.rate));
        Plug(ready::Uac2HighSpeedHeadset());
        CUSBStreamBase* stream = Engine(0);
        ASSERT_NE(stream, nullptr);
        WAVEFORMATEXTENSIBLE format = PcmFormat(2, c.container, c.rate);
        format.Samples.wValidBitsPerSample = c.valid;
        // The interface each clock write finds selected.
        std::vector<int> selectedAtClockWrite;
        model_->personality().hook = [this, &selectedAtClockWrite](const SetupPacket& s,
                                                                   std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
            if (s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0100 && (s.wIndex >> 8) == kClock) {
                selectedAtClockWrite.push_back(model_->CurrentAlternateSetting(1));
            }
            return std::nullopt;
        };
        StreamClient client;
        Signal2 signal;
        signal.containerBits = c.container;
        signal.validBits = c.valid;
        client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        EXPECT_EQ(model_->ClockRate(kClock), c.rate);
        EXPECT_EQ(model_->CurrentAlternateSetting(1), c.alternate);
        EXPECT_EQ(selectedAtClockWrite, std::vector<int>{0});
        kmodel::AdvanceTime(1s);
        End(stream, client);
        kmodel::RunUntilQuiescent();
        const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
        ASSERT_EQ(sink.channels.size(), 2u);
        ASSERT_GE(sink.channels[0].size(), c.rate * 9 / 10);
        // The stream's limiter delays the signal by its two banks, and changes nothing else.
        const size_t delay = 256;
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_GT(sink.channels[ch].size(), delay);
            for (size_t i = 0; i < delay; ++i) {
                ASSERT_EQ(sink.channels[ch][i], 0) << "frame " << i;
            }
            for (size_t i = delay; i < sink.channels[ch].size(); ++i) {
                ASSERT_EQ(sink.channels[ch][i], signal.written[ch][i - delay]) << "channel " << ch << " frame " << i;
            }
        }
        EXPECT_EQ(sink.partialPackets, 0u);
        TearDown();
        SetUp();
    }
}

} // namespace

namespace {

TEST_F(Uac20StreamTest, CaptureDeliversTheRampInOrder) {
    struct Case {
        WORD container, valid;
        ULONG rate;
    };
    for (const Case& c : {Case{16, 16, 48000}, Case{16, 16, 96000}, Case{32, 24, 48000}, Case{32, 24, 96000}}) {
        SCOPED_TRACE(std::to_string(c.valid) + " bit " + std::to_string(c.rate));
        Plug(ready::Uac2HighSpeedHeadset());
        model_->SetSignal(kCaptureEndpoint, {usbsim::Signal::Ramp});
        CUSBStreamBase* stream = Engine(1);
        ASSERT_NE(stream, nullptr);
        WAVEFORMATEXTENSIBLE format = PcmFormat(1, c.container, c.rate, 0x4);
        format.Samples.wValidBitsPerSample = c.valid;
        StreamClient client;
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        EXPECT_EQ(model_->ClockRate(kClock), c.rate);
        kmodel::AdvanceTime(1s);
        End(stream, client);
        const ULONG width = c.container / 8;
        ASSERT_GE(client.captured.size(), c.rate * width * 9 / 10);
        ASSERT_EQ(client.captured.size() % width, 0u);
        // The ramp steps by one in the valid bits, MSB-aligned in the container.
        const ULONG unit = 1u << (c.container - c.valid);
        ULONG previous = 0;
        for (size_t i = 0; i < client.captured.size() / width; ++i) {
            ULONG sample = 0;
            for (ULONG b = 0; b < width; ++b) {
                sample |= ULONG(client.captured[i * width + b]) << (8 * b);
            }
            if (i != 0) {
                const ULONG mask = c.container == 32 ? 0xFFFFFFFFu : 0xFFFFu;
                ASSERT_EQ(sample, (previous + unit) & mask) << "sample " << i;
            }
            previous = sample;
        }
        TearDown();
        SetUp();
    }
}

// The headset with the render data endpoint's bInterval; above 1 its 16-bit stereo setting takes a
// millisecond of 48 kHz and a frame more.
ready::ReadyDevice WithDataInterval(UCHAR interval) {
    ready::ReadyDevice device = ready::Uac2HighSpeedHeadset();
    if (interval != 1) {
        device.set = WithInterval(device.set, kRenderEndpoint, interval);
        device.set = WithMaxPacket(device.set, kRenderEndpoint, 100, 400);
    }
    return device;
}

// Frames the device got after its first 100 ms, and over how many seconds.
struct SinkRate {
    ULONG frames = 0;
    double seconds = 0;
};
SinkRate RateAfterStart(const UacHeadset::Sink& sink, ULONG packetsPerSecond, ULONG frameBytes) {
    SinkRate r;
    size_t packets = 0;
    for (size_t i = packetsPerSecond / 10; i < sink.packets.size(); ++i, ++packets) {
        r.frames += sink.packets[i].length / frameBytes;
    }
    r.seconds = static_cast<double>(packets) / packetsPerSecond;
    return r;
}

// 16.16 feedback at high speed counts frames a microframe, whatever the data endpoint's interval:
// the packets follow the device's rate, faster and slower than nominal, at 8 packets a
// millisecond (bInterval 1) and at one (bInterval 4).
TEST_F(Uac20StreamTest, HighSpeedFeedbackChangesThePacketSizes) {
    struct Case {
        UCHAR dataInterval;
        double offset;
    };
    for (const Case& c : {Case{1, 240.0}, Case{1, -240.0}, Case{1, 10.0}, Case{4, 240.0}, Case{4, -240.0},
                          Case{4, 10.0}}) {
        SCOPED_TRACE("data bInterval " + std::to_string(c.dataInterval) + ", " + std::to_string(c.offset) + " Hz");
        Plug(WithDataInterval(c.dataInterval));
        model_->SetClockOffset(c.offset);
        auto* stream = static_cast<CUSBStream20Render*>(Engine(0));
        WAVEFORMATEXTENSIBLE format = PcmFormat(2, 16, 48000);
        StreamClient client;
        Signal2 signal;
        client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        const ULONG packetsPerSecond = 8000u >> (c.dataInterval - 1);
        EXPECT_EQ(stream->PacketsPerMs() * 1000, packetsPerSecond);
        kmodel::AdvanceTime(3s);
        EXPECT_NEAR(stream->CurrentRate(), 48000 + c.offset, 2);
        End(stream, client);
        kmodel::RunUntilQuiescent();
        // After the first 100 ms the packets carry the device's rate, within 3 frames and the 1 Hz
        // the whole-hertz rate may lose a second.
        const SinkRate r = RateAfterStart(model_->SinkOf(kRenderEndpoint), packetsPerSecond, 4);
        ASSERT_GT(r.seconds, 2.0);
        EXPECT_NEAR(r.frames, (48000 + c.offset) * r.seconds, 3.0 + r.seconds);
        TearDown();
        SetUp();
    }
}

// The coarse 16.16 reading of 44.1 kHz (0x58380, 44109 Hz as received) plays at 44100 Hz exactly,
// whatever the data endpoint's interval.
TEST_F(Uac20StreamTest, CoarseHighSpeedFeedbackOf44100HzGivesTheExactRate) {
    for (UCHAR dataInterval : {1, 4}) {
        SCOPED_TRACE("data bInterval " + std::to_string(dataInterval));
        Plug(WithDataInterval(dataInterval));
        for (int i = 0; i < 4000; ++i) {
            model_->QueueFeedback(kFeedbackEndpoint, 0x58380);
        }
        auto* stream = static_cast<CUSBStream20Render*>(Engine(0));
        StreamClient client;
        Signal2 signal;
        client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 44100)), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(2s);
        EXPECT_EQ(stream->CurrentRate(), 44100u);
        End(stream, client);
        kmodel::RunUntilQuiescent();
        const SinkRate r = RateAfterStart(model_->SinkOf(kRenderEndpoint), 8000u >> (dataInterval - 1), 4);
        ASSERT_GT(r.seconds, 1.5);
        EXPECT_NEAR(r.frames, 44100 * r.seconds, 3.0);
        TearDown();
        SetUp();
    }
}

// A failed transfer is recovered by resetting the data and feedback pipes; the data flows again.
TEST_F(Uac20StreamTest, ATransferErrorIsRecoveredByResettingThePipes) {
    Plug(ready::Uac2HighSpeedHeadset());
    CUSBStreamBase* stream = Engine(0);
    StreamClient client;
    Signal2 signal;
    client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
    ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(200ms);
    const size_t before = model_->SinkOf(kRenderEndpoint).packets.size();
    bus_->FailNextTransfer(kRenderEndpoint, USBD_STATUS_STALL_PID);
    kmodel::AdvanceTime(500ms);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
    EXPECT_NE(Log().find("CUSBStream20Render::Recover: pipes reset, 0x0"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Transfer Error ntStatus"), std::string::npos);
    // No parameters message beyond the open's: the client is not told of a restart.
    EXPECT_EQ(client.Of(kStreamMessageParameters).size(), 1u);
    const size_t after = model_->SinkOf(kRenderEndpoint).packets.size();
    EXPECT_GT(after, before + 2000) << "the stream did not go on after the reset";
    End(stream, client);
}

TEST_F(Uac20StreamTest, TheValidAlternateSettingsBitmapDecides) {
    struct Case {
        std::vector<UCHAR> answer;
        UCHAR setting;
        BOOLEAN valid;
    };
    const Case cases[] = {
        {{1, 0x0B}, 3, TRUE}, {{1, 0x0B}, 2, FALSE}, {{1, 0x0B}, 9, FALSE}, {{2, 0x01, 0x02}, 9, TRUE},
        {{4, 0xFF}, 12, FALSE}, // the device says 4 bytes and sends one
        {{1, 0x00}, 0, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.setting));
        ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
        d.personality.validAlternateSettings[1] = c.answer;
        Plug(d);
        EXPECT_EQ(Engine(0)->IsAltSettingValid(c.setting, 48000), c.valid);
        TearDown();
        SetUp();
    }
}

} // namespace
