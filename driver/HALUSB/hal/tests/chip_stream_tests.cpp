// The chips' processing streams on the simulated stereo headset: an 8-channel client format whose
// channels reach the device folded into its two, counted in the client's bytes, and the W2F5
// capture stream's silence for an empty packet.
#include "stream_fixture.h"

#include "UsbStreamChips.h"

#include <chrono>

using namespace std::chrono_literals;
using namespace usbsim;

namespace {

constexpr UCHAR kRenderEndpoint = 0x01;
constexpr UCHAR kCaptureEndpoint = 0x82;
// The stream's limiter delays the signal by its two banks.
constexpr size_t kLimiterDelay = 256;

// Channel c of frame f: a small value that names both, so a channel moved to the wrong place or a
// frame lost shows; the eight channels' fold stays far below full scale.
LONG Sample(ULONGLONG frame, WORD channel) {
    return static_cast<LONG>((frame * 8 + channel) % 512) - 256 + channel * 512;
}

// Writes 8-channel 16-bit frames; channels 2-7 silent when `othersSilent`.
struct EightChannelClient {
    bool othersSilent = false;
    std::vector<std::vector<LONG>> written; // per frame, the eight samples
    void Fill(PUCHAR buffer, ULONG bytes) {
        for (ULONG at = 0; at + 16 <= bytes; at += 16) {
            std::vector<LONG> frame(8);
            for (WORD c = 0; c < 8; ++c) {
                frame[c] = othersSilent && c >= 2 ? 0 : Sample(written.size(), c);
                const auto v = static_cast<SHORT>(frame[c]);
                buffer[at + 2 * c] = static_cast<UCHAR>(v);
                buffer[at + 2 * c + 1] = static_cast<UCHAR>(v >> 8);
            }
            written.push_back(frame);
        }
    }
};

// A stereo setting under an 8-channel client: the device gets the fold of all eight channels
// (RemixChannels) behind the stream's limiter, not the first two; a block whose other channels are
// silent reaches it sample-exact. The packets carry the device's two channels and the position
// messages count the client's bytes.
TEST_F(StreamTest, EightChannelRenderFoldsEveryChannelIntoTheDevicesTwoAndCountsTheClientsBytes) {
    for (bool gated : {false, true}) {
        for (bool othersSilent : {false, true}) {
            SCOPED_TRACE(std::string(gated ? "M5Q2" : "W2F3") + (othersSilent ? ", others silent" : ""));
            Plug(ready::Uac1StereoHeadset());
            const WAVEFORMATEXTENSIBLE format = PcmFormat(8, 16, 48000, 0x63F);
            CUSBStreamBase* stream = gated
                                         ? static_cast<CUSBStreamBase*>(MakeStream<CUSBStreamM5Q2Render>(1, {{format, 1}}))
                                         : MakeStream<CUSBStreamW2F3Render>(1, {{format, 1}});
            // The engine's float buffers, which the fold and the effect chain work in.
            ASSERT_EQ(stream->AllocateWorkBuffers(), STATUS_SUCCESS);
            StreamClient client;
            EightChannelClient signal;
            signal.othersSilent = othersSilent;
            client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
            ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
            kmodel::AdvanceTime(1s);
            End(stream, client);
            kmodel::RunUntilQuiescent();

            // 48 frames a packet: 768 bytes from the client, 192 to the device.
            for (const auto& m : client.Of(kStreamMessageRenderData)) {
                ASSERT_EQ(m.value2, 10u * 768u);
            }
            const auto positions = client.Of(kStreamMessagePosition);
            ASSERT_FALSE(positions.empty());
            for (const auto& m : positions) {
                ASSERT_EQ(m.value1, 10u * 768u);
            }
            const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
            ASSERT_EQ(sink.channels.size(), 2u);
            ASSERT_GT(sink.packets.size(), 100u);
            for (const auto& packet : sink.packets) {
                ASSERT_EQ(packet.length, 192u);
            }
            ASSERT_GT(sink.channels[0].size(), 40000u);
            for (size_t i = 0; i < sink.channels[0].size(); ++i) {
                const std::vector<LONG> expected = i < kLimiterDelay ? std::vector<LONG>{0, 0}
                                                   : othersSilent    ? std::vector<LONG>(signal.written[i - kLimiterDelay].begin(),
                                                                                         signal.written[i - kLimiterDelay].begin() + 2)
                                                                     : FoldToTwo(signal.written[i - kLimiterDelay], 16);
                for (int ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(sink.channels[ch][i], expected[ch]) << "channel " << ch << " frame " << i;
                }
            }
            TearDown();
            SetUp();
        }
    }
}

TEST_F(StreamTest, AnEmptyCapturePacketBecomesAWholePacketOfSilenceOnTheW2F5Stream) {
    for (bool w2f5 : {false, true}) {
        SCOPED_TRACE(w2f5 ? "W2F5" : "generic");
        ready::ReadyDevice device = ready::Uac1StereoHeadset();
        device.set = WithMaxPacket(device.set, kCaptureEndpoint, 98, 200);
        Plug(device);
        model_->SetSignal(kCaptureEndpoint, {usbsim::Signal::Ramp});
        // Every fifth packet arrives empty.
        bus_->SetReportedPacketLength([](UCHAR endpoint, ULONG packet, ULONG) -> std::optional<ULONG> {
            return endpoint == kCaptureEndpoint && packet % 5 == 4 ? std::optional<ULONG>(0) : std::nullopt;
        });
        const WAVEFORMATEXTENSIBLE format = PcmFormat(1, 16, 48000, 0x4);
        CUSBStream10Capture* stream = w2f5 ? MakeStream<CUSBStreamW2F5Capture>(2, {{format, 1}})
                                           : MakeStream<CUSBStream10Capture>(2, {{format, 1}});
        StreamClient client;
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(200ms);
        End(stream, client);
        kmodel::RunUntilQuiescent();

        // The silence runs: the largest packet's frames on the W2F5 stream, one frame more than a
        // nominal packet (49) on the generic one.
        const ULONG expected = w2f5 ? stream->FramesPerPacket() : 49;
        ASSERT_GT(stream->FramesPerPacket(), 49u); // so that the two fills differ
        std::vector<ULONG> runs;
        ULONG run = 0;
        const auto* samples = reinterpret_cast<const SHORT*>(client.captured.data());
        for (size_t i = 0; i < client.captured.size() / 2; ++i) {
            if (samples[i] == 0) {
                ++run;
            } else if (run != 0) {
                runs.push_back(run);
                run = 0;
            }
        }
        ASSERT_GE(runs.size(), 5u);
        for (ULONG r : runs) {
            // A ramp sample of 0 may touch a run.
            ASSERT_TRUE(r == expected || r == expected + 1 || r == 1) << r;
        }
        TearDown();
        SetUp();
    }
}

} // namespace
