// The UAC 2.0 streams on the started UAC 2.0 headset: the HAL's own engines, clocked by the
// terminal's clock source.
#include "stream_fixture.h"

#include "HalUAC20.h"
#include "UacUnit.h"

#include "audio_engine.h"

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using namespace usbsim;

namespace {

constexpr UCHAR kRenderEndpoint = 0x01;
constexpr UCHAR kCaptureEndpoint = 0x82;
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
