/*
 * Plays test tones through a USB audio stream on a simulated device and measures what the modelled
 * headset received, and supplies the fixture and descriptor edits the stream tests share. A client
 * is registered, opened and started in that order, and stopped, closed and unregistered in the
 * reverse sense. In between, the stream calls StreamClient::Callback, which fills render buffers
 * or collects captured bytes. The client's lock guards its record and message list, and messages
 * for another record are dropped. PlaySwitches combines these parts and judges the sink's samples
 * through EarTrace.
 */
#include "stream_fixture.h"

#include "audio_engine.h"
#include "DspMath.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

using namespace usbsim;

namespace {

// Pool tags handed out by LeakTags; a tag missing here is not part of this fixture's leak list.
constexpr ULONG kStreamTags[] = {POOL_TAG("USBS"), POOL_TAG("URB "), POOL_TAG("US10"), POOL_TAG("Stre"),
                                 POOL_TAG("UAC1"), POOL_TAG("Lis"),  POOL_TAG("Irp ")};

// A generic UAC 1.0 HAL that builds nothing: the tests make their streams by hand.
class EmptyHal : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR, ULONG) override {
        return STATUS_SUCCESS;
    }
};

class EmptyHalDevice : public CUsbAudioDevice {
protected:
    // Replaces the UAC 1.0 HAL alone; other classes still get the one the base device makes.
    NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown) override {
        if (halClass != HalClass::UAC10) {
            return CUsbAudioDevice::CreateHal(halClass, unknown);
        }
        auto* hal = new (NonPagedPoolNx, kHalUac10Tag) EmptyHal(GetOuterUnknown(), GetVendorId(), GetProductId());
        if (hal == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return hal->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
    }
};

} // namespace

// Changes the endpoint's packet size just where it equals `from`, so alternate settings with other
// sizes stay as they are. The set is taken by value, leaving the caller's copy untouched.
DescriptorSet WithMaxPacket(DescriptorSet set, UCHAR endpoint, USHORT from, USHORT to) {
    std::vector<UCHAR>& c = set.configuration;
    for (size_t i = 0; i + 6 < c.size(); i += c[i] != 0 ? c[i] : 1) {
        if (c[i + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[i + 2] == endpoint && (c[i + 4] | c[i + 5] << 8) == from) {
            c[i + 4] = static_cast<UCHAR>(to);
            c[i + 5] = static_cast<UCHAR>(to >> 8);
        }
    }
    return set;
}

// Unlike WithMaxPacket there is no old value to match, so each alternate setting that has this
// endpoint gets the new interval.
DescriptorSet WithInterval(DescriptorSet set, UCHAR endpoint, UCHAR interval) {
    std::vector<UCHAR>& c = set.configuration;
    for (size_t i = 0; i + 6 < c.size(); i += c[i] != 0 ? c[i] : 1) {
        if (c[i + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[i + 2] == endpoint) {
            c[i + 6] = interval;
        }
    }
    return set;
}

// Computes the expected stereo result with RemixChannels itself, so a test checks the stream's
// path and not the mixing weights. The frame may have at most 8 channels, the size of the table.
std::vector<LONG> FoldToTwo(const std::vector<LONG>& frame, ULONG containerBits) {
    float values[8] = {};
    float* table[8] = {};
    for (size_t c = 0; c < 8; ++c) {
        table[c] = &values[c];
        // Scales full scale to 1.0: in a 16-bit container 16384 becomes 0.5. Channels the frame
        // lacks are 0.
        values[c] = c < frame.size() ? std::ldexp(static_cast<float>(frame[c]), 1 - static_cast<int>(containerBits)) : 0;
    }
    RemixChannels(table, static_cast<ULONG>(frame.size()), 2, 1, true);
    const double full = std::ldexp(1.0, static_cast<int>(containerBits) - 1);
    std::vector<LONG> out;
    for (int c = 0; c < 2; ++c) {
        const double v = std::trunc(std::ldexp(static_cast<double>(values[c]), static_cast<int>(containerBits) - 1));
        // For 16 bits the limits are -32768 and 32767, so a sum of exactly 1.0 gives 32767. With
        // 32 bits an unclamped 1.0 would not fit a LONG.
        out.push_back(static_cast<LONG>(std::clamp(v, -full, full - 1)));
    }
    return out;
}

void ToneClient::Fill(PUCHAR buffer, ULONG bytes) {
    auto* samples = reinterpret_cast<SHORT*>(buffer);
    // `frames` lives on between calls, so the sines continue without a step at buffer borders.
    // With 8 channels, 768 bytes are 48 frames.
    for (ULONG f = 0; f < bytes / (2u * channels); ++f, ++frames) {
        for (WORD c = 0; c < channels; ++c) {
            const double w = 2 * 3.14159265358979 * (1000.0 + 250.0 * c) / 48000.0;
            // With earsSilent the first two channels are zero, so whatever is heard there was
            // folded in from the others.
            const double level = earsSilent && c < 2 ? 0 : kAmplitude;
            samples[f * channels + c] = static_cast<SHORT>(std::lround(level * std::sin(w * static_cast<double>(frames) + c)));
        }
    }
}

EarTrace EarTrace::Of(const UacHeadset::Sink& sink, size_t from, size_t to) {
    EarTrace t;
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<LONG>& x = sink.channels[c];
        // Starts one sample late because each step is taken against the sample before it.
        for (size_t i = from + 1; i < to && i < x.size(); ++i) {
            t.largestStep = std::max(t.largestStep, std::abs(x[i] - x[i - 1]));
            t.peak = std::max(t.peak, std::abs(x[i]));
        }
    }
    for (size_t i = from + 48; i < to && i < sink.channels[0].size(); ++i) {
        t.quietEnvelope = std::min(t.quietEnvelope, Envelope(sink, i));
    }
    return t;
}

// The peak of both channels over the 48 samples ending at i, one period of 1 kHz at 48 kHz, so a
// zero crossing does not count as quiet. It needs i to be at least 47, hence the callers' start at
// from + 48.
LONG EarTrace::Envelope(const UacHeadset::Sink& sink, size_t i) {
    LONG e = 0;
    for (size_t c = 0; c < 2; ++c) {
        for (size_t j = i - 47; j <= i; ++j) {
            e = std::max(e, std::abs(sink.channels[c][j]));
        }
    }
    return e;
}

size_t EarTrace::LongestQuiet(const UacHeadset::Sink& sink, size_t from, size_t to, LONG level) {
    size_t longest = 0, run = 0;
    for (size_t i = from + 48; i < to && i < sink.channels[0].size(); ++i) {
        // A run of n quiet positions means n + 47 quiet samples, because each envelope looks back
        // 47.
        run = Envelope(sink, i) < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Holds setting 1 and then 0 long enough to settle, then flips twice and turns back in mid-fade. A
// failed ASSERT returns from this helper alone, leaving `run` partly filled.
void PlaySwitches(CUSBStreamBase* stream, UacHeadset& model, WAVEFORMATEXTENSIBLE format, bool earsSilent,
                  const std::function<void(LONG)>& set, const std::function<bool()>& fading, SwitchRun* run) {
    ToneClient tones;
    tones.channels = format.Format.nChannels;
    tones.earsSilent = earsSilent;
    StreamClient client;
    client.fill = [&tones](PUCHAR buffer, ULONG bytes) { tones.Fill(buffer, bytes); };
    ASSERT_EQ(RunStreamClient(stream, client, format, 3, 1, 4), STATUS_SUCCESS);
    auto played = [&] { return model.SinkOf(0x01).channels.at(0).size(); };
    using std::chrono::milliseconds;
    kmodel::AdvanceTime(milliseconds(200));
    const size_t firstEnd = played();
    set(1);
    kmodel::AdvanceTime(milliseconds(200));
    const size_t secondEnd = played();
    set(0);
    kmodel::AdvanceTime(milliseconds(100));
    for (const int ms : {1, 3}) {
        set(1);
        kmodel::AdvanceTime(milliseconds(ms));
        // Shows that the turn back really lands inside a fade; otherwise the quick flips would
        // test nothing new.
        EXPECT_TRUE(fading()) << "the turn back after " << ms << " ms";
        set(0);
        kmodel::AdvanceTime(milliseconds(100));
    }
    // Taken before the client stops, so the tail of the stop is not judged.
    const size_t end = played();
    EndStreamClient(stream, client);
    kmodel::RunUntilQuiescent();
    const UacHeadset::Sink sink = model.SinkOf(0x01);
    ASSERT_EQ(sink.channels.size(), 2u);
    // 4800 samples are the last 100 ms of a 200 ms hold at 48 kHz, leaving the first half for the
    // fade.
    run->steady[0] = EarTrace::Of(sink, firstEnd - 4800, firstEnd);
    run->steady[1] = EarTrace::Of(sink, secondEnd - 4800, secondEnd);
    // A silent sink would pass the step and dropout checks, so both settings must be audible.
    ASSERT_GT(run->steady[0].peak, 1000);
    ASSERT_GT(run->steady[1].peak, 1000);
    run->whole = EarTrace::Of(sink, firstEnd - 4800, end);
    // Half the softer steady envelope counts as quiet: with 8000 and 6000 the level is 3000.
    const LONG half = std::min(run->steady[0].quietEnvelope, run->steady[1].quietEnvelope) / 2;
    run->longestQuiet = EarTrace::LongestQuiet(sink, firstEnd - 4800, end, half);
}

WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, WORD bits, ULONG rate, DWORD mask) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    // Stereo 16-bit gives 4 bytes a frame, and at 48000 Hz 192000 bytes a second.
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = bits;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

void StreamClient::Callback(PVOID context, PVOID argument1, PVOID) {
    auto* client = static_cast<StreamClient*>(context);
    auto* message = static_cast<StreamMessage*>(argument1);
    std::lock_guard<std::mutex> guard(client->lock);
    // Drops messages that arrive before RunStreamClient has stored the record or after
    // EndStreamClient has cleared it.
    if (message->record == nullptr || message->record != client->record) {
        return;
    }
    client->messages.push_back({message->code, KeGetCurrentIrql(), message->value1, message->value2});
    auto* buffer = reinterpret_cast<PUCHAR>(message->value1);
    // Data messages are logged in either case, but buffers are filled or collected only once the
    // record is started.
    if (message->code == kStreamMessageRenderData && client->record->started && client->fill) {
        client->fill(buffer, message->value2);
    } else if (message->code == kStreamMessageCaptureData && client->record->started) {
        client->captured.insert(client->captured.end(), buffer, buffer + message->value2);
    }
}

std::vector<StreamClient::Message> StreamClient::Of(ULONG code) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Message> found;
    for (const Message& m : messages) {
        if (m.code == code) {
            found.push_back(m);
        }
    }
    return found;
}

std::vector<ULONG> StreamTest::LeakTags() const {
    return {std::begin(kStreamTags), std::end(kStreamTags)};
}

void StreamTest::Close() {
    // Streams a test made by hand are released before the device goes; clearing the list keeps a
    // second Close from releasing them again.
    for (CUSBStreamBase* stream : streams_) {
        stream->NonDelegatingRelease();
    }
    streams_.clear();
    PluggedDeviceTest::Close();
}

CUsbAudioDevice* StreamTest::NewDevice() {
    return new (NonPagedPoolNx, kUsbDeviceObjectTag) EmptyHalDevice();
}

void StreamTest::Plug(const ready::ReadyDevice& d) {
    ASSERT_EQ(PlugAndStart(d), STATUS_SUCCESS) << Log();
}

NTSTATUS StreamTest::PlugAndStart(const ready::ReadyDevice& d) {
    const NTSTATUS added = PlugDevice(d.set, d.personality, d.speed);
    // A failed plug is returned as it is, without trying to start the device.
    return NT_SUCCESS(added) ? StartDevice() : added;
}

NTSTATUS RunStreamClient(CUSBStreamBase* stream, StreamClient& client, WAVEFORMATEXTENSIBLE format, ULONG key,
                         ULONG msPerUrb, ULONG depth) {
    StreamClientRecord* record = nullptr;
    NTSTATUS status = stream->RegisterClient(key, &format, msPerUrb, depth, StreamClient::Callback, &client, &record);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    {
        // The callback compares against this pointer under the same lock, so it must be in place
        // before the client starts.
        std::lock_guard<std::mutex> guard(client.lock);
        client.record = record;
    }
    ULONG ms = 0;
    ULONG frame = 0;
    status = stream->OpenClient(record->registration, &ms, &frame);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Starts five frames after the frame OpenClient reported: 100 becomes 105.
    return stream->StartClient(record->registration, frame + 5, &ms, nullptr);
}

void EndStreamClient(CUSBStreamBase* stream, StreamClient& client) {
    if (client.record == nullptr) {
        return;
    }
    // Copied first, so the record is not read again after the client is unregistered.
    PVOID id = client.record->registration;
    EXPECT_EQ(stream->StopClient(id, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(stream->CloseClient(id), STATUS_SUCCESS);
    EXPECT_EQ(stream->UnregisterClient(id), STATUS_SUCCESS);
    // Locked only now, because callbacks during the stop need the lock themselves.
    std::lock_guard<std::mutex> guard(client.lock);
    client.record = nullptr;
}

std::string StreamTest::Log() const {
    std::string all;
    for (const std::string& line : kmodel::DebugOutput()) {
        all += line;
    }
    return all;
}
