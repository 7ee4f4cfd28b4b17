#include "stream_fixture.h"

#include "raw_descriptor_loader.h"

#include <chrono>
#include <cmath>
#include <numbers>

using namespace usbsim;
using namespace std::chrono_literals;

namespace {

constexpr UCHAR kRenderEndpoint = 0x01;
constexpr UCHAR kCaptureEndpoint = 0x82;

LONG SignExtend(ULONG raw, int bits) {
    const ULONG sign = 1u << (bits - 1);
    return static_cast<LONG>((raw ^ sign) - sign);
}

// A render client's signal: a ramp on the first channel, a sine on the second; what it wrote, per
// channel.
struct TestSignal {
    WORD bits;
    WORD channels;
    std::vector<std::vector<LONG>> written;
    ULONGLONG frames = 0;

    LONG Sample(WORD channel) const {
        const double full = std::ldexp(1.0, bits - 1) - 1;
        if (channel == 0) {
            return SignExtend(static_cast<ULONG>(frames * 7) & ((1u << bits) - 1), bits);
        }
        return static_cast<LONG>(std::lround(0.5 * full * std::sin(2 * std::numbers::pi * 1000.0 * frames / 48000.0)));
    }
    void Fill(PUCHAR buffer, ULONG bytes) {
        const ULONG width = bits / 8;
        const ULONG align = width * channels;
        written.resize(channels);
        for (ULONG at = 0; at + align <= bytes; at += align, ++frames) {
            for (WORD c = 0; c < channels; ++c) {
                const LONG v = Sample(c);
                written[c].push_back(v);
                for (ULONG b = 0; b < width; ++b) {
                    buffer[at + c * width + b] = static_cast<UCHAR>(static_cast<ULONG>(v) >> (8 * b));
                }
            }
        }
    }
};

} // namespace

// --- Render ---------------------------------------------------------------------------------------

TEST_F(StreamTest, RenderDeliversTheSignalSampleBySampleWithPacketsSizedFromTheRate) {
    struct Case {
        WORD bits;
        ULONG rate;
        UCHAR alternate;
    };
    for (const Case& c : {Case{16, 48000, 1}, Case{16, 44100, 1}, Case{24, 48000, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bit " + std::to_string(c.rate));
        Plug(ready::Uac1StereoHeadset());
        const WAVEFORMATEXTENSIBLE format = PcmFormat(2, c.bits, c.rate);
        auto* stream = MakeStream<CUSBStream10Render>(
            1, {{PcmFormat(2, 16, 48000), 1}, {PcmFormat(2, 16, 44100), 1}, {PcmFormat(2, 24, 48000), 2}});
        StreamClient client;
        TestSignal signal{c.bits, 2, {}};
        client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        EXPECT_EQ(model_->CurrentAlternateSetting(1), c.alternate);
        EXPECT_EQ(model_->SamplingFrequency(kRenderEndpoint), c.rate);
        kmodel::AdvanceTime(1s);
        End(stream, client);
        kmodel::RunUntilQuiescent();

        const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
        ASSERT_EQ(sink.channels.size(), 2u);
        EXPECT_GE(sink.channels[0].size(), c.rate * 95 / 100);
        // Every frame the client wrote arrived, in order, nothing twice.
        EXPECT_EQ(sink.channels[0], signal.written[0]);
        EXPECT_EQ(sink.channels[1], signal.written[1]);
        EXPECT_EQ(sink.partialPackets, 0u);
        const ULONG align = 2 * c.bits / 8;
        for (size_t i = 1; i < sink.packets.size(); ++i) {
            ASSERT_EQ(sink.packets[i].frame, sink.packets[i - 1].frame + 1) << "gap at packet " << i;
        }
        // 48 frames each; at 44.1 kHz 44 with a 45th frame in every tenth packet, across URBs.
        const ULONG whole = c.rate / 1000;
        for (size_t i = 0; i < sink.packets.size(); ++i) {
            const ULONG expected = c.rate % 1000 == 0 || (i + 1) % 10 != 0 ? whole : whole + 1;
            ASSERT_EQ(sink.packets[i].length, expected * align) << "packet " << i;
        }
        // Positions and data requests at DISPATCH_LEVEL, parameters at PASSIVE_LEVEL.
        for (ULONG code : {kStreamMessagePosition, kStreamMessageRenderData}) {
            const auto messages = client.Of(code);
            ASSERT_FALSE(messages.empty()) << code;
            for (const auto& m : messages) {
                ASSERT_EQ(m.irql, DISPATCH_LEVEL) << code;
            }
        }
        const auto parameters = client.Of(kStreamMessageParameters);
        ASSERT_EQ(parameters.size(), 1u);
        EXPECT_EQ(parameters[0].irql, PASSIVE_LEVEL);
        EXPECT_EQ(parameters[0].value1, 10u | kStreamParametersTakeOver);
        EXPECT_EQ(parameters[0].value2, 2u);
        TearDown();
        SetUp();
    }
}

namespace {

// The frames of the packets after the first `skip` (feedback needs a few URBs to arrive).
ULONG FramesAfter(const UacHeadset::Sink& sink, size_t skip, ULONG align, size_t* packets) {
    ULONG frames = 0;
    *packets = 0;
    for (size_t i = skip; i < sink.packets.size(); ++i, ++*packets) {
        frames += sink.packets[i].length / align;
    }
    return frames;
}


} // namespace

// The second function of a two-function set streams on its own interface and endpoint.
TEST_F(StreamTest, TheSecondFunctionsStreamPlaysEightChannelsOnItsOwnInterface) {
    LoadResult loaded = LoadDescriptorFile(std::string(TLV_USB_DEVICE_SETS) + "/uac1-two-functions-8ch.bin");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    Plug({loaded.set, Personality{}, Speed::Full});
    const WAVEFORMATEXTENSIBLE format = PcmFormat(8, 16, 48000, 0x63F);
    auto* stream = MakeStream<CUSBStream10Render>(4, {{format, 3}});
    StreamClient client;
    TestSignal signal{16, 8, {}};
    client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
    ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
    EXPECT_EQ(model_->CurrentAlternateSetting(4), 3);
    EXPECT_EQ(model_->SamplingFrequency(0x02), 48000u);
    kmodel::AdvanceTime(200ms);
    End(stream, client);
    const UacHeadset::Sink sink = model_->SinkOf(0x02);
    ASSERT_EQ(sink.channels.size(), 8u);
    EXPECT_GE(sink.channels[0].size(), 48000u / 5 * 9 / 10);
    for (WORD c = 0; c < 8; ++c) {
        EXPECT_EQ(sink.channels[c], signal.written[c]) << "channel " << c;
    }
    EXPECT_EQ(sink.partialPackets, 0u);
}

TEST_F(StreamTest, FeedbackMovesThePacketSizesWithinItsWindowAndTheEndpointsLargestPacket) {
    struct Case {
        double offset;
        USHORT maxPacket;    // of the data endpoint
        ULONG rate;          // the rate the packets follow
        ULONG framesPerSecond;
    };
    for (const Case& c : {Case{300, 196, 48300, 48300}, Case{-300, 196, 47700, 47700}, Case{1200, 196, 48000, 48000},
                          Case{300, 192, 48300, 48000}}) {
        SCOPED_TRACE(std::to_string(c.offset) + " Hz, packets up to " + std::to_string(c.maxPacket));
        ready::ReadyDevice device = ready::Uac1SevenOne();
        device.set = WithMaxPacket(device.set, kRenderEndpoint, 196, c.maxPacket);
        Plug(device);
        model_->SetClockOffset(c.offset);
        auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 2}});
        StreamClient client;
        TestSignal signal{16, 2, {}};
        client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(1s);
        const auto* render = static_cast<CUSBStream10Render*>(stream);
        EXPECT_NEAR(render->CurrentRate(), c.rate, 2);
        End(stream, client);
        kmodel::RunUntilQuiescent();
        const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
        size_t packets = 0;
        const ULONG frames = FramesAfter(sink, 100, 4, &packets);
        EXPECT_NEAR(static_cast<double>(frames), c.framesPerSecond * packets / 1000.0, 3.0);
        for (const UacHeadset::Packet& p : sink.packets) {
            ASSERT_LE(p.length, c.maxPacket);
        }
        EXPECT_EQ(sink.channels[0], signal.written[0]);
        TearDown();
        SetUp();
    }
}

// Full-speed feedback of the 44.1 kHz family is coarse: 0x0B0640 (10.14) reads 44.0977 frames a
// millisecond and stands for 44.1 exactly. The model's own values sit outside the window, so only
// the queued ones count.
TEST_F(StreamTest, CoarseFullSpeedFeedbackOf44100HzGivesTheExactRate) {
    ready::ReadyDevice device = ready::Uac1SevenOne();
    Plug(device);
    model_->SetClockOffset(1500);
    for (int i = 0; i < 200; ++i) {
        model_->QueueFeedback(0x81, 0x0B0640);
    }
    auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 44100), 2}});
    StreamClient client;
    TestSignal signal{16, 2, {}};
    client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
    ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 44100)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(100ms);
    EXPECT_EQ(static_cast<CUSBStream10Render*>(stream)->CurrentRate(), 44100u);
    End(stream, client);
    kmodel::RunUntilQuiescent();
}

// The samples of a capture, and the positions where one does not follow its predecessor on the ramp.
std::vector<size_t> RampBreaks(const std::vector<UCHAR>& captured) {
    std::vector<size_t> breaks;
    for (size_t i = 1; i < captured.size() / 2; ++i) {
        const auto previous = static_cast<uint16_t>(captured[2 * i - 2] | captured[2 * i - 1] << 8);
        const auto sample = static_cast<uint16_t>(captured[2 * i] | captured[2 * i + 1] << 8);
        if (sample != static_cast<uint16_t>(previous + 1)) {
            breaks.push_back(i);
        }
    }
    return breaks;
}

// Both directions on the stereo headset: render plays the test signal, capture records the ramp.
// A fault mid-stream is recovered (zero bandwidth, re-select, resubmit) and the data flows again.
TEST_F(StreamTest, StreamsRecoverFromTransferErrorsAndStopOnUnplug) {
    struct Fault {
        const char* name;
        std::function<void(UsbBus&, UCHAR endpoint)> inject;
    };
    const std::vector<Fault> faults = {
        {"stall", [](UsbBus& bus, UCHAR ep) { bus.FailNextTransfer(ep, USBD_STATUS_STALL_PID); }},
        {"time-out", [](UsbBus& bus, UCHAR ep) { bus.FailNextTransfer(ep, USBD_STATUS_TIMEOUT); }},
        {"device stops answering",
         [](UsbBus& bus, UCHAR) {
             const ULONG from = UsbBus::CurrentFrame();
             bus.SetPacketFault([from](UCHAR, ULONG, ULONG frame) {
                 return frame >= from && frame < from + 50 ? USBD_STATUS_DEV_NOT_RESPONDING : USBD_STATUS_SUCCESS;
             });
         }},
    };
    const WAVEFORMATEXTENSIBLE renderFormat = PcmFormat(2, 16, 48000);
    const WAVEFORMATEXTENSIBLE captureFormat = PcmFormat(1, 16, 48000, 0x4);
    for (bool capture : {false, true}) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(capture ? "capture, " : "render, ") + f.name);
            Plug(ready::Uac1StereoHeadset());
            CUSBStreamBase* stream = nullptr;
            if (capture) {
                model_->SetSignal(kCaptureEndpoint, {usbsim::Signal::Ramp});
                stream = MakeStream<CUSBStream10Capture>(2, {{captureFormat, 1}});
            } else {
                stream = MakeStream<CUSBStream10Render>(1, {{renderFormat, 1}});
            }
            StreamClient client;
            TestSignal signal{16, 2, {}};
            client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
            ASSERT_EQ(Run(stream, client, capture ? captureFormat : renderFormat), STATUS_SUCCESS) << Log();
            kmodel::AdvanceTime(300ms);
            const ULONG faultFrame = UsbBus::CurrentFrame();
            const size_t capturedBefore = client.captured.size();
            f.inject(*bus_, capture ? kCaptureEndpoint : kRenderEndpoint);
            kmodel::AdvanceTime(700ms);
            EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
            if (!capture) {
                EXPECT_NE(Log().find("Transfer Error ntStatus"), std::string::npos) << Log();
            }
            EXPECT_NE(Log().find("Error_ErrorOccur, m_StreamState = 2"), std::string::npos) << Log();
            // The client is told the stream was restarted.
            const auto parameters = client.Of(kStreamMessageParameters);
            ASSERT_GE(parameters.size(), 2u);
            EXPECT_EQ(parameters.back().value1, 10u | kStreamParametersTakeOver);
            if (capture) {
                // Recording goes on after the fault: more than half of the 700 ms arrive, the ramp
                // in order apart from the gap of the fault itself.
                EXPECT_GE(client.captured.size() - capturedBefore, 48000u * 2 * 7 / 10 / 2);
                const std::vector<size_t> breaks = RampBreaks(client.captured);
                EXPECT_LE(breaks.size(), 3u);
                ASSERT_FALSE(breaks.empty());
                EXPECT_GE(client.captured.size() / 2 - breaks.back(), 48000u / 2);
            } else {
                // The device hears from the stream again.
                const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
                ASSERT_FALSE(sink.packets.empty());
                EXPECT_GT(sink.packets.back().frame, faultFrame + 500);
            }
            End(stream, client);
            TearDown();
            SetUp();
        }
    }

    // Unplugged mid-stream: the streams stop submitting and their clients still end cleanly, the
    // UAC 1.0 streams and the UAC 2.0 headset's own (made by its HAL).
    for (bool uac2 : {false, true}) {
        for (bool capture : {false, true}) {
            SCOPED_TRACE(std::string(uac2 ? "UAC 2.0 " : "UAC 1.0 ") + (capture ? "capture, unplugged" : "render, unplugged"));
            Plug(uac2 ? ready::Uac2HighSpeedHeadset() : ready::Uac1StereoHeadset());
            CUSBStreamBase* stream = nullptr;
            if (uac2) {
                for (ULONG i = 0; i < device_->GetStreamEngineCount() && stream == nullptr; ++i) {
                    PSTREAMENGINE engine = nullptr;
                    if (NT_SUCCESS(device_->GetStreamEngine(i, &engine)) && engine->GetEngineType() == (capture ? 1u : 0u)) {
                        stream = dynamic_cast<CUSBStreamBase*>(engine);
                    }
                }
            } else {
                stream = capture ? static_cast<CUSBStreamBase*>(MakeStream<CUSBStream10Capture>(2, {{captureFormat, 1}}))
                                 : MakeStream<CUSBStream10Render>(1, {{renderFormat, 1}});
            }
            ASSERT_NE(stream, nullptr) << Log();
            StreamClient client;
            TestSignal signal{16, 2, {}};
            client.fill = [&signal](PUCHAR buffer, ULONG bytes) { signal.Fill(buffer, bytes); };
            ASSERT_EQ(Run(stream, client, capture ? captureFormat : renderFormat), STATUS_SUCCESS) << Log();
            kmodel::AdvanceTime(200ms);
            const ULONG code = capture ? kStreamMessageCaptureData : kStreamMessageRenderData;
            EXPECT_FALSE(client.Of(code).empty());
            bus_->Unplug();
            kmodel::RunUntilQuiescent();
            kmodel::AdvanceTime(300ms);
            EXPECT_TRUE(stream->DeviceGone());
            if (!uac2) {
                EXPECT_NE(Log().find("Error_ErrorOccur ntStatus = c000009d"), std::string::npos) << Log();
            }
            const size_t messages = client.Of(code).size();
            const size_t submitted = bus_->Trace().size();
            kmodel::AdvanceTime(300ms);
            EXPECT_EQ(client.Of(code).size(), messages);
            EXPECT_EQ(bus_->Trace().size(), submitted);
            End(stream, client);
            kmodel::RunUntilQuiescent();
            EXPECT_EQ(stream->PendingUrbs(), 0);
            TearDown();
            SetUp();
        }
    }
}

// Stop returns only when every URB in flight has completed; nothing is submitted after it, and the
// pools are empty at the end (TearDown).
TEST_F(StreamTest, StopWaitsForEveryTransferInFlight) {
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "capture" : "render");
        Plug(ready::Uac1StereoHeadset());
        const WAVEFORMATEXTENSIBLE format = capture ? PcmFormat(1, 16, 48000, 0x4) : PcmFormat(2, 16, 48000);
        CUSBStreamBase* stream = capture
                                     ? static_cast<CUSBStreamBase*>(MakeStream<CUSBStream10Capture>(2, {{format, 1}}))
                                     : MakeStream<CUSBStream10Render>(1, {{format, 1}});
        StreamClient client;
        ASSERT_EQ(Run(stream, client, format), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(35ms);
        EXPECT_GT(stream->PendingUrbs(), 0);
        ASSERT_EQ(stream->StopClient(client.record->registration, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(stream->PendingUrbs(), 0);
        EXPECT_EQ(stream->State(), CUSBStreamBase::Opened);
        const size_t submitted = bus_->Trace().size();
        kmodel::AdvanceTime(100ms);
        EXPECT_EQ(bus_->Trace().size(), submitted);
        EXPECT_EQ(stream->CloseClient(client.record->registration), STATUS_SUCCESS);
        EXPECT_EQ(stream->UnregisterClient(client.record->registration), STATUS_SUCCESS);
        client.record = nullptr;
        TearDown();
        SetUp();
    }
}

TEST_F(StreamTest, AHigherClientTakesTheStreamOverAndHandsItBack) {
    Plug(ready::Uac1StereoHeadset());
    auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 1}, {PcmFormat(2, 16, 44100), 1}});
    StreamClient wave, asio, low;
    TestSignal waveSignal{16, 2, {}}, asioSignal{16, 2, {}};
    wave.fill = [&waveSignal](PUCHAR buffer, ULONG bytes) { waveSignal.Fill(buffer, bytes); };
    asio.fill = [&asioSignal](PUCHAR buffer, ULONG bytes) { asioSignal.Fill(buffer, bytes); };
    ASSERT_EQ(Run(stream, wave, PcmFormat(2, 16, 48000), kStreamClientWaveRT), STATUS_SUCCESS);
    kmodel::AdvanceTime(100ms);

    // A plain format finds its extensible entry and comes back normalised.
    WAVEFORMATEX plain{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    WAVEFORMATEXTENSIBLE asioFormat{};
    asioFormat.Format = plain;
    ASSERT_EQ(stream->RegisterClient(kStreamClientAsio, &asioFormat, 5, 2, StreamClient::Callback, &asio,
                                     &asio.record),
              STATUS_SUCCESS);
    EXPECT_EQ(asioFormat.Format.nBlockAlign, 4);
    EXPECT_EQ(asioFormat.Format.cbSize, 0);
    ULONG ms = 0, frame = 0;
    ASSERT_EQ(stream->OpenClient(asio.record->registration, &ms, &frame), STATUS_SUCCESS);
    EXPECT_EQ(ms, 5u);
    EXPECT_NE(frame, 0u);
    EXPECT_EQ(model_->SamplingFrequency(kRenderEndpoint), 44100u);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Opened);
    // An opened record cannot go before it is closed.
    EXPECT_EQ(stream->UnregisterClient(asio.record->registration), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(stream->StartClient(asio.record->registration, frame + 5, &ms, nullptr), STATUS_SUCCESS);
    kmodel::AdvanceTime(100ms);
    EXPECT_FALSE(asioSignal.written.empty());

    // A client below the opened one opens nothing.
    StreamClientRecord* lowRecord = nullptr;
    WAVEFORMATEXTENSIBLE lowFormat = PcmFormat(2, 16, 48000);
    ASSERT_EQ(stream->RegisterClient(1, &lowFormat, 10, 2, StreamClient::Callback, &low, &lowRecord), STATUS_SUCCESS);
    low.record = lowRecord;
    frame = 7;
    ASSERT_EQ(stream->OpenClient(lowRecord->registration, &ms, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, 0u);
    EXPECT_EQ(ms, 5u);
    EXPECT_EQ(stream->CloseClient(lowRecord->registration), STATUS_SUCCESS);
    EXPECT_EQ(stream->UnregisterClient(lowRecord->registration), STATUS_SUCCESS);
    low.record = nullptr;

    // ASIO stops: the stream is reopened with the WaveRT format and restarted for it.
    const size_t waveBefore = waveSignal.written.empty() ? 0 : waveSignal.written[0].size();
    End(stream, asio);
    EXPECT_EQ(model_->SamplingFrequency(kRenderEndpoint), 48000u);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
    EXPECT_EQ(stream->CurrentFormat().Format.nSamplesPerSec, 48000u);
    const auto parameters = wave.Of(kStreamMessageParameters);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[1].value1, 10u | kStreamParametersTakeOver);
    kmodel::AdvanceTime(100ms);
    EXPECT_GT(waveSignal.written[0].size(), waveBefore);
    End(stream, wave);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Closed);
}

// --- Capture --------------------------------------------------------------------------------------

TEST_F(StreamTest, CaptureDeliversTheDevicesRampInOrder) {
    Plug(ready::Uac1StereoHeadset());
    model_->SetSignal(kCaptureEndpoint, {usbsim::Signal::Ramp});
    auto* stream = MakeStream<CUSBStream10Capture>(2, {{PcmFormat(1, 16, 48000, 0x4), 1}});
    StreamClient client;
    // A client asking for 5 ms in one URB runs with two, and its record says so.
    ASSERT_EQ(Run(stream, client, PcmFormat(1, 16, 48000, 0x4), 3, 5, 1), STATUS_SUCCESS) << Log();
    EXPECT_EQ(stream->UrbDepth(), 2u);
    EXPECT_EQ(client.record->urbDepth, 2u);
    EXPECT_EQ(stream->RingSize(), 48000u * 2 / 25);
    kmodel::AdvanceTime(1s);
    End(stream, client);
    ASSERT_GE(client.captured.size(), 48000u * 2 * 95 / 100);
    ASSERT_EQ(client.captured.size() % 2, 0u);
    for (size_t i = 0; i < client.captured.size() / 2; ++i) {
        const auto sample = static_cast<int16_t>(client.captured[2 * i] | client.captured[2 * i + 1] << 8);
        ASSERT_EQ(sample, static_cast<int16_t>(i)) << "sample " << i;
    }
    for (ULONG code : {kStreamMessageCaptureData, kStreamMessagePosition}) {
        const auto messages = client.Of(code);
        ASSERT_FALSE(messages.empty());
        for (const auto& m : messages) {
            ASSERT_EQ(m.irql, DISPATCH_LEVEL);
        }
    }
}

TEST_F(StreamTest, CaptureKeepsPartialFramesAndFillsEmptyPacketsWithinTheirSlot) {
    // Packets of at most 96 bytes: a slot of 48 frames, one less than the silence of an empty packet.
    ready::ReadyDevice device = ready::Uac1StereoHeadset();
    device.set = WithMaxPacket(device.set, kCaptureEndpoint, 98, 96);
    Plug(device);
    model_->SetSignal(kCaptureEndpoint, {usbsim::Signal::Ramp});
    model_->QueueInPacket(kCaptureEndpoint, {0x01, 0x00, 0x02}); // a frame and a half
    model_->QueueInPacket(kCaptureEndpoint, {0x00, 0x03, 0x00}); // the other half, then a frame
    model_->QueueInPacket(kCaptureEndpoint, {});                 // an empty packet
    model_->QueueInPacket(kCaptureEndpoint, {0x05, 0x00, 0x06, 0x00});
    // A length the stack reports beyond the packet's slot is cut to it.
    bus_->SetReportedPacketLength([](UCHAR, ULONG index, ULONG) -> std::optional<ULONG> {
        return index == 4 ? std::optional<ULONG>(4000) : std::nullopt;
    });
    auto* stream = MakeStream<CUSBStream10Capture>(2, {{PcmFormat(1, 16, 48000, 0x4), 1}});
    StreamClient client;
    ASSERT_EQ(Run(stream, client, PcmFormat(1, 16, 48000, 0x4)), STATUS_SUCCESS) << Log();
    EXPECT_EQ(stream->FramesPerPacket(), 48u);
    kmodel::AdvanceTime(100ms);
    End(stream, client);
    std::vector<int16_t> samples(client.captured.size() / 2);
    std::memcpy(samples.data(), client.captured.data(), samples.size() * 2);
    ASSERT_GE(samples.size(), 3u + 48u + 2u + 49u);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[1], 2);
    EXPECT_EQ(samples[2], 3);
    // The empty packet: silence as long as its slot, not the nominal 48 + 1 frames.
    for (size_t i = 3; i < 3 + 48; ++i) {
        ASSERT_EQ(samples[i], 0) << i;
    }
    // The silence stayed in its slot: the next packet is whole.
    EXPECT_EQ(samples[51], 5);
    EXPECT_EQ(samples[52], 6);
    // The over-long packet kept its slot, the device's 48 frames; the next packet goes on.
    for (size_t i = 0; i < 49; ++i) {
        ASSERT_EQ(samples[53 + i], static_cast<int16_t>(i)) << i;
    }
    EXPECT_NE(Log().find("IsoPacket[Idx].Length = 3\n"), std::string::npos) << Log();
}

// A capture open whose sampling-frequency request stalls fails whole; the render ignores the stall.
TEST_F(StreamTest, AStalledSamplingFrequencyRequestFailsOnlyTheCaptureOpen) {
    ready::ReadyDevice device = ready::Uac1StereoHeadset();
    device.personality.stallSamplingFrequency = true;
    Plug(device);
    auto* capture = MakeStream<CUSBStream10Capture>(2, {{PcmFormat(1, 16, 48000, 0x4), 1}});
    auto* render = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 1}});
    StreamClient recorder, player;
    auto ioCount = [&] {
        const LONG count = device_->IncrementIoCount() - 1;
        device_->DecrementIoCount();
        return count;
    };
    ASSERT_EQ(ioCount(), 0);
    EXPECT_FALSE(NT_SUCCESS(Run(capture, recorder, PcmFormat(1, 16, 48000, 0x4))));
    EXPECT_EQ(capture->State(), CUSBStreamBase::Closed);
    // The failed open leaves the interface at zero bandwidth and gives its I/O count back.
    EXPECT_EQ(model_->CurrentAlternateSetting(2), 0);
    EXPECT_EQ(ioCount(), 0);
    EXPECT_EQ(capture->UnregisterClient(recorder.record->registration), STATUS_SUCCESS);
    recorder.record = nullptr;
    EXPECT_EQ(Run(render, player, PcmFormat(2, 16, 48000)), STATUS_SUCCESS);
    End(render, player);
}

TEST_F(StreamTest, HighSpeedPacketsFollowTheEndpointsInterval) {
    struct Case {
        UCHAR interval;
        ULONG packetFrames;
    };
    for (const Case& c : {Case{1, 6}, Case{4, 48}}) {
        SCOPED_TRACE("bInterval " + std::to_string(c.interval));
        ready::ReadyDevice device = ready::Uac1StereoHeadset();
        device.speed = Speed::High;
        device.set = WithInterval(device.set, kRenderEndpoint, c.interval);
        Plug(device);
        auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 1}});
        StreamClient client;
        TestSignal signal{16, 2, {}};
        client.fill = [&signal](PUCHAR buffer, ULONG size) { signal.Fill(buffer, size); };
        ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
        EXPECT_EQ(stream->PacketsPerMs(), 48 / c.packetFrames);
        kmodel::AdvanceTime(200ms);
        End(stream, client);
        kmodel::RunUntilQuiescent();
        const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
        ASSERT_GT(sink.packets.size(), 100u);
        for (const UacHeadset::Packet& p : sink.packets) {
            ASSERT_EQ(p.length, c.packetFrames * 4);
        }
        EXPECT_EQ(sink.channels[0], signal.written[0]);
        TearDown();
        SetUp();
    }
}

namespace {

constexpr UCHAR kFeedbackEndpoint = 0x81;

// A 2 s stereo file of frames that can be told apart: frame n carries n + 1, its low byte on the
// first channel (plus 256) and the rest on the second (plus 1), so no frame is silent; silence
// follows the file.
constexpr ULONG kFileFrames = 96000;
struct FileSource {
    ULONG next = 0;
    void Fill(PUCHAR buffer, ULONG bytes) {
        for (ULONG at = 0; at + 4 <= bytes && next < kFileFrames; at += 4, ++next) {
            const ULONG v = next + 1;
            const ULONG first = (v & 0xFF) + 256;
            const ULONG second = (v >> 8) + 1;
            buffer[at] = static_cast<UCHAR>(first);
            buffer[at + 1] = static_cast<UCHAR>(first >> 8);
            buffer[at + 2] = static_cast<UCHAR>(second);
            buffer[at + 3] = static_cast<UCHAR>(second >> 8);
        }
    }
};

// What of the file the device played, counted from its two channels.
struct Reception {
    ULONG received = 0; // file frames, each counted once
    ULONG repeated = 0; // frames at or before one already played
    ULONG skipped = 0;  // frames of the file the device never got, the end included
    ULONG gaps = 0;     // places where frames were skipped
    ULONG foreign = 0;  // frames that are neither silence nor of the file
};
Reception ReceptionOf(const UacHeadset::Sink& sink) {
    Reception r;
    ULONG last = 0;
    for (size_t i = 0; sink.channels.size() == 2 && i < sink.channels[0].size(); ++i) {
        const LONG first = sink.channels[0][i];
        const LONG second = sink.channels[1][i];
        if (first == 0 && second == 0) {
            continue;
        }
        if (first < 256 || first > 511 || second < 1) {
            ++r.foreign;
            continue;
        }
        const ULONG v = static_cast<ULONG>(second - 1) << 8 | static_cast<ULONG>(first - 256);
        if (v == 0 || v > kFileFrames) {
            ++r.foreign;
        } else if (v <= last) {
            ++r.repeated;
        } else {
            if (v != last + 1) {
                r.skipped += v - last - 1;
                ++r.gaps;
            }
            ++r.received;
            last = v;
        }
    }
    if (last != kFileFrames) {
        r.skipped += kFileFrames - last;
        ++r.gaps;
    }
    return r;
}

} // namespace

// At high speed a feedback URB spans the data URB's milliseconds in whole frames of its own
// endpoint's interval, 4 bytes a packet, whatever the data endpoint's interval; a feedback URB the
// bus refuses is recovered like a failed transfer and the data flows again.
TEST_F(StreamTest, HighSpeedFeedbackUrbsFillWholeFramesAndARefusedOneIsRecovered) {
    struct Case {
        UCHAR dataInterval;
        UCHAR feedbackInterval;
        bool refuseOne;
    };
    for (const Case& c : {Case{1, 1, false}, Case{1, 4, false}, Case{4, 1, false}, Case{1, 1, true},
                          Case{4, 1, true}}) {
        SCOPED_TRACE("data bInterval " + std::to_string(c.dataInterval) + ", feedback bInterval " +
                     std::to_string(c.feedbackInterval) + (c.refuseOne ? ", one feedback URB refused" : ""));
        ready::ReadyDevice device = ready::Uac1SevenOne();
        device.speed = Speed::High;
        device.set = WithInterval(device.set, kRenderEndpoint, c.dataInterval);
        device.set = WithInterval(device.set, kFeedbackEndpoint, c.feedbackInterval);
        device.set = WithMaxPacket(device.set, kFeedbackEndpoint, 3, 4);
        Plug(device);
        auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 2}});
        StreamClient client;
        FileSource file;
        client.fill = [&file](PUCHAR buffer, ULONG bytes) { file.Fill(buffer, bytes); };
        ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(500ms);
        if (c.refuseOne) {
            bus_->RefuseNextTransfer(kFeedbackEndpoint);
        }
        kmodel::AdvanceTime(2000ms);
        EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
        End(stream, client);
        kmodel::RunUntilQuiescent();

        const Reception r = ReceptionOf(model_->SinkOf(kRenderEndpoint));
        EXPECT_EQ(r.repeated, 0u);
        EXPECT_EQ(r.foreign, 0u);
        EXPECT_EQ(r.received + r.skipped, kFileFrames);
        if (c.refuseOne) {
            EXPECT_NE(Log().find("Error_ErrorOccur, m_StreamState = 2"), std::string::npos) << Log();
            // The recovery skips at most the URBs in flight when it began, in one place.
            EXPECT_LE(r.gaps, 1u);
            EXPECT_LE(r.skipped, 2u * 10 * 48) << r.gaps << " gaps";
        } else {
            EXPECT_EQ(r.received, kFileFrames) << r.skipped << " frames skipped in " << r.gaps << " gaps";
            EXPECT_EQ(Log().find("Error_ErrorOccur"), std::string::npos) << Log();
        }
        // One feedback URB a data URB (the refused one leaves no trace), each of 10 ms of the
        // feedback endpoint's packets, 4 bytes each.
        const ULONG feedbackPackets = 10 * (8u >> (c.feedbackInterval - 1));
        size_t data = 0;
        size_t feedback = 0;
        for (const TraceEntry& t : bus_->Trace()) {
            if (t.kind == TraceEntry::IsochOut && t.endpoint == kRenderEndpoint) {
                ++data;
            } else if (t.kind == TraceEntry::IsochIn && t.endpoint == kFeedbackEndpoint) {
                ++feedback;
                ASSERT_EQ(t.packetLengths.size(), feedbackPackets);
                for (ULONG length : t.packetLengths) {
                    ASSERT_EQ(length, 4u);
                }
            }
        }
        EXPECT_GT(data, 200u);
        EXPECT_EQ(feedback + (c.refuseOne ? 1 : 0), data);
        TearDown();
        SetUp();
    }
}

TEST_F(StreamTest, ACompletionInsideTheSubmissionResubmitsWithoutDeadlock) {
    // The bus completes every transfer inside the call that submits it, so each completion
    // submits the next URB from within the previous submission, until the start frames run
    // too far ahead of the bus and a transfer fails.
    Plug(ready::Uac1StereoHeadset());
    bus_->SetSynchronousCompletion(true);
    auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 1}});
    StreamClient client;
    TestSignal signal{16, 2, {}};
    client.fill = [&signal](PUCHAR buffer, ULONG size) { signal.Fill(buffer, size); };
    const NTSTATUS started = Run(stream, client, PcmFormat(2, 16, 48000));
    bus_->SetSynchronousCompletion(false);
    EXPECT_GT(client.Of(kStreamMessageRenderData).size(), 20u);
    EXPECT_NE(Log().find("Transfer Error"), std::string::npos);
    PVOID id = client.record->registration;
    if (NT_SUCCESS(started)) {
        EXPECT_EQ(stream->StopClient(id, nullptr), STATUS_SUCCESS);
    }
    EXPECT_EQ(stream->CloseClient(id), STATUS_SUCCESS);
    EXPECT_EQ(stream->UnregisterClient(id), STATUS_SUCCESS);
    client.record = nullptr;
}

TEST_F(StreamTest, TheCallbackNameGoesWithTheStream) {
    Plug(ready::Uac1StereoHeadset());
    auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 1}});
    WCHAR name[64] = {};
    RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\CyclicControlAddr%p", static_cast<PVOID>(stream));
    auto open = [&name]() {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        PCALLBACK_OBJECT object = nullptr;
        const NTSTATUS status = ExCreateCallback(&object, &attributes, FALSE, TRUE);
        if (NT_SUCCESS(status)) {
            ObDereferenceObject(object);
        }
        return status;
    };
    EXPECT_EQ(open(), STATUS_SUCCESS);
    streams_.clear();
    stream->NonDelegatingRelease();
    EXPECT_FALSE(NT_SUCCESS(open()));
}

TEST_F(StreamTest, AStreamEndedWithItsClientsStillThereFreesTheirRecords) {
    Plug(ready::Uac1StereoHeadset());
    auto* stream = MakeStream<CUSBStream10Render>(1, {{PcmFormat(2, 16, 48000), 1}});
    StreamClient opened, registered;
    WAVEFORMATEXTENSIBLE format = PcmFormat(2, 16, 48000);
    ASSERT_EQ(stream->RegisterClient(3, &format, 10, 2, StreamClient::Callback, &opened, &opened.record),
              STATUS_SUCCESS);
    ASSERT_EQ(stream->RegisterClient(1, &format, 10, 2, StreamClient::Callback, &registered, &registered.record),
              STATUS_SUCCESS);
    ULONG ms = 0, frame = 0;
    ASSERT_EQ(stream->OpenClient(opened.record->registration, &ms, &frame), STATUS_SUCCESS);
    streams_.clear();
    stream->NonDelegatingRelease(); // TearDown finds no record and no pool block left
    EXPECT_NE(Log().find("still registered"), std::string::npos);
}
