/*
 * Plays a WAV file to the device's ASIO outputs, or records its ASIO inputs to a WAV file, and
 * reports the frames lost or repeated on the way. Both directions prepare the client, create
 * buffers, find one ring, start the stream and then loop a millisecond at a time, feeding or
 * draining that ring while SwitchWatch keeps the timing counts. The result is judged only after
 * the stream is stopped, the client closed and the model has come to rest. Playback is compared
 * with what the simulated headset received; a recording is judged by its own samples or by the
 * ring position. A stall can be asked for in either loop to see what a slow client loses.
 */
#include "host_asio.h"

#include "asio_client.h"
#include "host_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tlvhost {

namespace {

using namespace std::chrono_literals;
using asioclient::AsioClient;

// Throws on failure, so the callers run straight on. The text in what has to read well after
// "refused". The client's destructor closes the file when the exception leaves the stream
// functions.
void Check(NTSTATUS status, const std::string& what) {
    if (!NT_SUCCESS(status)) {
        throw Failure("the driver refused " + what + ": " + StatusName(status));
    }
}

// One millisecond of the stream's clock.
void Tick(bool fast) {
    if (fast) {
        kmodel::AdvanceTime(1ms);
    } else {
        // The sleep may last longer than asked, so in real time the callers' elapsed counts turns
        // of the loop, of at least a millisecond each.
        std::this_thread::sleep_for(1ms);
    }
}

ULONG SampleTypeBytes(ULONG type) {
    // The bytes a sample occupies in the ring, which can be more than its significant bits need: a
    // type with 16 bits kept in 32 takes 4 bytes here and 16 in SampleTypeBits.
    return type == kAsioSampleInt16 ? 2 : type == kAsioSampleInt24 ? 3 : 4;
}
// Significant bits of a sample type, as the samples are kept.
ULONG SampleTypeBits(ULONG type) {
    switch (type) {
    case kAsioSampleInt16:
    case kAsioSampleInt32Lsb16: return 16;
    case kAsioSampleInt24:
    case kAsioSampleInt32Lsb24: return 24;
    default: return 32;
    }
}

// The sample type for samples of `bits` bits: exact when offered, else the widest offered.
ULONG ChooseSampleType(ULONG bits, const std::vector<ULONG>& offered) {
    // In order of preference, the first one offered wins: 24-bit samples take 17 when it is there,
    // else 27. Widths other than 16 and 24 look for 18 only.
    const std::vector<ULONG> wanted = bits == 16 ? std::vector<ULONG>{16, 24} : bits == 24 ? std::vector<ULONG>{17, 27}
                                                                                          : std::vector<ULONG>{18};
    for (ULONG w : wanted) {
        if (std::find(offered.begin(), offered.end(), w) != offered.end()) {
            return w;
        }
    }
    // Must come before max_element, which returns the end of an empty list, and that may not be
    // dereferenced.
    if (offered.empty()) {
        throw Failure("the driver offers no ASIO sample type");
    }
    // Of several equally wide types the one listed first is taken.
    return *std::max_element(offered.begin(), offered.end(),
                             [](ULONG a, ULONG b) { return SampleTypeBits(a) < SampleTypeBits(b); });
}

// Opens the client and sets sample type, rate and latency; the buffer size in frames.
ULONG Prepare(AsioClient& client, ULONG bits, ULONG rate, const std::optional<double>& latencyMs, ULONG* sampleType,
              asioclient::Channels* channels) {
    const std::optional<std::u16string> link = asioclient::AsioInterfaceLink();
    if (!link) {
        throw Failure("the device offers no ASIO interface (none of its engines is ASIO-capable)");
    }
    Check(client.Open(*link), "to open the ASIO interface");
    Check(client.GetChannels(channels), "the channel counts");
    ULONG current = 0;
    std::vector<ULONG> types;
    Check(client.SampleTypes(&current, &types), "the sample types");
    *sampleType = ChooseSampleType(bits, types);
    Check(client.Command(IOCTL_DVASIO_0x807, *sampleType), "the sample type");
    // Not passed through Check, so that the message can name the rate instead of a status.
    if (!NT_SUCCESS(client.Command(IOCTL_DVASIO_0x80C, rate))) {
        throw Failure("the device's ASIO engines do not all run at " + std::to_string(rate) + " Hz");
    }
    if (latencyMs) {
        std::vector<ULONG> table;
        Check(client.Query(IOCTL_DVASIO_0x804, 10, &table), "the latency table");
        // Starts at the last entry, which stays chosen when no entry is as long as the latency
        // asked. With entries 5, 10 and 20, asking for 8 gives index 1 and asking for 50 keeps
        // index 2.
        ULONG index = table[1] - 1;
        for (ULONG i = 0; i < table[1] && i < 8; ++i) {
            if (table[2 + i] >= *latencyMs) {
                index = i;
                break;
            }
        }
        Check(client.Command(IOCTL_DVASIO_0x808, index), "the latency");
    }
    std::vector<ULONG> sizes;
    // Asked after type, rate and latency are set, so that the answer belongs to the settings just
    // made.
    Check(client.Query(IOCTL_DVASIO_0x80D, 4, &sizes), "the buffer sizes");
    return sizes[2];
}

// The ring of a direction and its index.
size_t FindRing(const AsioClient& client, ULONG direction) {
    // The callers pass 0 for output and 1 for input. The first ring in use that matches is taken,
    // and the index returned is the one the client's Ring and RingData expect.
    for (size_t i = 0; i < client.RingCount(); ++i) {
        const AsioRing* ring = client.Ring(i);
        if (ring != nullptr && ring->Used != 0 && ring->Direction == direction) {
            return i;
        }
    }
    throw Failure("the driver gave no ring for the channels asked");
}

std::string Summary(const char* what, ULONGLONG frames, ULONG rate, ULONG sampleType, ULONG bufferFrames) {
    char text[256];
    // A rate of zero prints zero durations instead of dividing by it, and snprintf cuts the text
    // to the array.
    std::snprintf(text, sizeof(text),
                  "%s %llu frames (%.3f s) at %lu Hz through ASIO, sample type %lu, buffer %lu frames (%.1f ms)\n",
                  what, static_cast<unsigned long long>(frames), rate != 0 ? static_cast<double>(frames) / rate : 0.0,
                  static_cast<unsigned long>(rate), static_cast<unsigned long>(sampleType),
                  static_cast<unsigned long>(bufferFrames), rate != 0 ? bufferFrames * 1000.0 / rate : 0.0);
    return text;
}

// How the client met the buffer switches: a look at the event a buffer's time or more after the
// last one is late; transfers of the signalling ring that came between two seen switches were
// missed; a look a whole ring's time after the last one may have let the driver go round the ring
// unseen (an underrun of the output, an overrun of the input). Time is the loop's milliseconds on
// the virtual clock, the host's in real time.
class SwitchWatch {
public:
    SwitchWatch(bool fast, ULONG bufferMs, ULONG ringMs) : fast_(fast), bufferMs_(bufferMs), ringMs_(ringMs) {}
    // One look at the event; true when it was set.
    bool Look(PKEVENT event, const AsioRing* ring) {
        const auto now = std::chrono::steady_clock::now();
        // The fast run counts calls of Tick, so the loop has to make them also in the turns where
        // it does not look. That is how a stall shows up as one long gap. In real time the steady
        // clock is used, which includes oversleeping.
        const ULONG gap = fast_ ? sinceLook_
                                : static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count());
        // The first look has no earlier one to be measured against and cannot be late.
        if (looked_ && gap >= bufferMs_) {
            ++late_;
        }
        if (looked_ && gap >= ringMs_) {
            ++unseen_;
        }
        looked_ = true;
        last_ = now;
        sinceLook_ = 0;
        if (KeReadStateEvent(event) == 0) {
            return false;
        }
        // Reading the state does not reset the event. Left set, the same switch would be counted
        // again at the next look.
        KeClearEvent(event);
        ++switches_;
        const ULONG ticks = ring->TickCount;
        // A count that went from 10 to 13 between two seen switches means two were missed. The
        // comparison also keeps the unsigned subtraction from going below zero when the count has
        // not moved.
        missed_ += ticks > ticks_ + 1 ? ticks - ticks_ - 1 : 0;
        ticks_ = ticks;
        return true;
    }
    // A millisecond passed.
    void Tick() { ++sinceLook_; }
    // Added to the underruns or printed as the overruns; it does not by itself make a run bad.
    ULONG Unseen() const { return unseen_; }
    std::string Text() const {
        return "buffer switches " + std::to_string(switches_) + " (late " + std::to_string(late_) + ", missed " +
               std::to_string(missed_) + ")";
    }

private:
    bool fast_;
    ULONG bufferMs_;
    ULONG ringMs_;
    bool looked_ = false;
    std::chrono::steady_clock::time_point last_;
    ULONG sinceLook_ = 0;
    ULONG switches_ = 0, late_ = 0, missed_ = 0, unseen_ = 0;
    // The ring's transfer count at the last switch seen.
    ULONG ticks_ = 0;
};

std::string LossText(ULONGLONG lost, ULONGLONG repeated) {
    return "frames lost " + std::to_string(lost) + ", frames repeated " + std::to_string(repeated);
}

} // namespace

// Writes the file into the ring followed by silence, then compares the device's capture with the
// file converted to the device's format. The report is marked bad only for frames lost or repeated
// in that comparison, or when no PCM frames arrived at all.
StreamReport AsioPlay(Session& session, const AsioPlayOptions& o) {
    const WavData wav = ReadWav(o.input);
    // Declared before the client, which keeps a reference to it and still closes its file through
    // it on destruction.
    kmodel::UserProcess process;
    AsioClient client(process);
    ULONG sampleType = 0;
    asioclient::Channels channels;
    const ULONG bufferFrames = Prepare(client, wav.format.bits, wav.format.rate, o.latencyMs, &sampleType, &channels);
    if (wav.format.channels > channels.outputs) {
        throw Failure(o.input + " has " + std::to_string(wav.format.channels) + " channels; the device's ASIO outputs " +
                      std::to_string(channels.outputs));
    }
    std::vector<asioclient::BufferRequest> buffers;
    for (ULONG ch = 0; ch < wav.format.channels; ++ch) {
        buffers.push_back({false, ch});
    }
    Check(client.CreateBuffers(bufferFrames, buffers), "the buffers");
    const size_t index = FindRing(client, 0);
    const AsioRing* ring = client.Ring(index);
    // One writer feeds one ring, so that ring has to start at channel 0 and hold all the file's
    // channels.
    if (ring->FirstChannel != 0 || ring->Channels < wav.format.channels) {
        throw Failure("the file's channels span more than one ASIO engine");
    }
    const ULONG sampleBytes = SampleTypeBytes(sampleType);
    const ULONG bits = SampleTypeBits(sampleType);
    // A frame covers all channels of the ring, also those the file lacks: a stereo file in a ring
    // of 4 channels with 3-byte samples still takes 12 bytes a frame.
    const ULONG frameBytes = sampleBytes * ring->Channels;
    const ULONGLONG frames = wav.samples.size() / wav.format.channels;
    const ULONGLONG total = frames * frameBytes;
    for (const Endpoint& e : session.DataEndpoints(false)) {
        // Empties the earlier captures, so that the comparison below sees this run alone.
        session.Model().ClearSink(e.address);
    }

    session.Bus().ClearPacketCounts();
    Check(client.Start(), "to start");
    // Start creates the event, so there is no handle to look up before it.
    PKEVENT event = process.Event(client.SwitchEvent());
    // Stays ahead by the prefill and one buffer; Feed limits this to the ring's size.
    asioclient::RingWriter writer(client, index, ring->Prefill + bufferFrames * frameBytes);
    // Gives the ring's bytes for any linear offset, which need not lie on a frame boundary. It
    // builds the whole frame and copies the part wanted: with 8-byte frames, offset 20 is frame 2
    // from byte 4 on. Frames past the end of the file and channels the file lacks come out as
    // zeros.
    auto source = [&](ULONGLONG offset, PUCHAR out, ULONG count) {
        std::vector<BYTE> frame(frameBytes);
        for (ULONG i = 0; i < count;) {
            const ULONGLONG at = offset + i;
            const ULONGLONG f = at / frameBytes;
            std::fill(frame.begin(), frame.end(), 0);
            for (ULONG ch = 0; f < frames && ch < wav.format.channels; ++ch) {
                LONG s = wav.samples[f * wav.format.channels + ch];
                // Scales to the width of the sample type: 0x1234 of 16 bits becomes 0x123400 in
                // 24. The left shift goes through ULONG because shifting a negative signed value
                // left is undefined before C++20.
                s = bits >= wav.format.bits ? static_cast<LONG>(static_cast<ULONG>(s) << (bits - wav.format.bits))
                                            : s >> (wav.format.bits - bits);
                PutSample(frame.data() + ch * sampleBytes, s, sampleBytes);
            }
            const ULONG from = static_cast<ULONG>(at % frameBytes);
            const ULONG n = std::min<ULONG>(frameBytes - from, count - i);
            std::copy(frame.begin() + from, frame.begin() + from + n, out + i);
            i += n;
        }
    };
    // The first fill comes before the loop lets any time pass.
    writer.Feed(source);
    const ULONG bufferBytes = bufferFrames * frameBytes;
    // Both limits are whole milliseconds, rounded down: 480 frames at 48000 Hz make 10 ms.
    SwitchWatch watch(o.fast, bufferFrames * 1000 / wav.format.rate, ring->DataSize / frameBytes * 1000 / wav.format.rate);
    ULONG repeatedBuffers = 0;
    // The file's frames the driver read before they were written (the device played older data).
    ReceptionPositions positions;
    positions.ringFrames = ring->DataSize / frameBytes;
    const auto stallFrom = 200ms;
    // The file's duration, two seconds of margin and the stall. It ends the loop even when the
    // driver stops reading.
    const auto limit = std::chrono::milliseconds(frames * 1000 / wav.format.rate) + 2s + std::chrono::milliseconds(o.stallMs);
    // Goes on for one ring's length past the file, so that silence follows the last frames before
    // the stop. Consumed moves only when the writer feeds.
    for (auto elapsed = 0ms; elapsed < limit && writer.Consumed() < total + ring->DataSize; elapsed += 1ms) {
        Tick(o.fast);
        watch.Tick();
        // During the stall time passes and the watch counts it, but nothing is written and the
        // event is not looked at.
        if (elapsed >= stallFrom && elapsed < stallFrom + std::chrono::milliseconds(o.stallMs)) {
            continue;
        }
        // The result is not used: playback refills at each turn, whether or not a switch was
        // signalled.
        watch.Look(event, ring);
        // What the driver read unwritten: buffers it played again from the ring, and the file's
        // frames among them, which the device never got.
        const ULONGLONG from = writer.Written();
        // Taken before Feed, which moves the written position past whatever the driver read
        // unwritten.
        const ULONGLONG skippedBefore = writer.Skipped();
        writer.Feed(source);
        const ULONGLONG skipped = writer.Skipped() - skippedBefore;
        if (skipped != 0) {
            // Rounded up, so one and a half buffers skipped count as two.
            repeatedBuffers += static_cast<ULONG>((skipped + bufferBytes - 1) / bufferBytes);
            // Both ends are rounded down to frames before subtracting. With 8-byte frames, 20
            // bytes skipped from byte 20 start at frame 2 and cover 5 - 2 = 3 frames.
            positions.skipped.push_back({from / frameBytes, (from + skipped) / frameBytes - from / frameBytes});
        }
    }
    Check(client.Stop(), "to stop");
    Check(client.DisposeBuffers(), "to dispose of the buffers");
    client.Close();
    // Lets the model finish its outstanding work before the capture is read.
    kmodel::RunUntilQuiescent();

    // What the device received: the stream after the silence of the start's transfers.
    usbsim::UacHeadset::Sink sink;
    // More than one output endpoint may exist; the one that received the most bytes is taken for
    // the stream.
    for (const Endpoint& e : session.DataEndpoints(false)) {
        usbsim::UacHeadset::Sink s = session.Model().SinkOf(e.address);
        if (s.bytes.size() > sink.bytes.size()) {
            sink = std::move(s);
        }
    }
    std::vector<Endpoint> used;
    for (const Endpoint& e : session.DataEndpoints(false)) {
        // Finds the endpoint of the chosen capture again by its length. Only the first match is
        // kept, so that packets of one endpoint are counted when two are equally long.
        if (used.empty() && session.Model().SinkOf(e.address).bytes.size() == sink.bytes.size()) {
            used.push_back(e);
        }
    }
    const usbsim::PacketCounts counts = CountsOf(session, used);
    const ULONG underruns = writer.Underruns() + watch.Unseen();
    std::string out = Summary("played", frames, wav.format.rate, sampleType, bufferFrames);
    out += watch.Text() + ", underruns " + std::to_string(underruns) + " (repeated buffers " +
           std::to_string(repeatedBuffers) + "), " + PacketText(counts) + "\n";
    const size_t got = sink.channels.empty() ? 0 : sink.channels[0].size();
    // Bytes per sample on the device's side: 1152 bytes for 192 frames of 2 channels make 3.
    const ULONG subframe = got != 0 ? static_cast<ULONG>(sink.bytes.size() / (got * sink.channels.size())) : 0;
    // Without frames, with too few channels or with an impossible sample size there is nothing to
    // compare, so the whole file is reported as lost.
    if (got == 0 || sink.channels.size() < wav.format.channels || subframe == 0 || subframe > 4) {
        out += "the device received no PCM frames; " + LossText(frames, 0) + "\n";
        return {out + "audio was lost on the way to the device\n", true};
    }
    const Reception reception =
        CheckReception(DeviceReference(wav.samples, wav.format.channels, wav.format.bits,
                                       static_cast<ULONG>(sink.channels.size()), subframe * 8),
                       DeviceFrames(sink), positions);
    out += ReceptionText(reception);
    const bool bad = reception.lost != 0 || reception.repeated != 0;
    if (bad) {
        out += "audio was lost or repeated on the way to the device\n";
    }
    // Written for bad runs as well, but not for a run without PCM frames, which has returned
    // above.
    if (!o.deviceOut.empty()) {
        WriteDeviceWav(o.deviceOut, sink, wav.format);
        out += "wrote what the device received to " + o.deviceOut + "\n";
    }
    return {out, bad};
}

// Takes the ring's bytes at each switch seen until enough frames are there or the time is up, then
// converts them to samples, writes the WAV file and judges the losses.
StreamReport AsioRecord(Session& session, const AsioRecordOptions& o) {
    // Phrased as a negation so that a NaN, which compares false with everything, is refused as
    // well.
    if (!(o.seconds > 0) || o.seconds > 3600) {
        throw UsageError("--seconds must be above 0 and at most 3600");
    }
    const usbsim::Signal signal = ParseSignal(o.signal);
    // The signal is set on the input endpoints before the stream is opened, so the recording
    // starts with it.
    for (const Endpoint& e : session.DataEndpoints(true)) {
        session.Model().SetSignal(e.address, signal);
    }
    kmodel::UserProcess process;
    AsioClient client(process);
    ULONG sampleType = 0;
    asioclient::Channels channels;
    std::vector<ULONG> rate;
    const ULONG bufferFrames = Prepare(client, 16, 48000, o.latencyMs, &sampleType, &channels);
    // The rate is read back from the driver, and this value is used for the lengths and the file
    // from here on.
    Check(client.Query(IOCTL_DVASIO_0x80A, 1, &rate), "the sample rate");
    if (channels.inputs == 0) {
        throw Failure("the device has no ASIO inputs");
    }
    std::vector<asioclient::BufferRequest> buffers;
    for (ULONG ch = 0; ch < channels.inputs; ++ch) {
        buffers.push_back({true, ch});
    }
    Check(client.CreateBuffers(bufferFrames, buffers), "the buffers");
    // The recording holds the channels of this one ring, whose count is taken from its header
    // below.
    const size_t index = FindRing(client, 1);
    const AsioRing* ring = client.Ring(index);
    const PUCHAR data = client.RingData(index);
    const ULONG sampleBytes = SampleTypeBytes(sampleType);
    const ULONG ringChannels = ring->Channels;
    const ULONG frameBytes = sampleBytes * ringChannels;
    // Rounded to the nearest frame: half a second at 48000 Hz asks for 24000.
    const ULONGLONG wanted = static_cast<ULONGLONG>(std::llround(o.seconds * rate[0]));
    session.Bus().ClearPacketCounts();
    Check(client.Start(), "to start");
    PKEVENT event = process.Event(client.SwitchEvent());
    std::vector<BYTE> bytes;
    const ULONG size = ring->DataSize;
    // Made after the start, yet it counts from the ring's start position, as read does.
    asioclient::RingFollower follower(client, index);
    ULONGLONG read = 0; // bytes of the ring taken since the start
    ULONGLONG overwritten = 0;
    ULONG gaps = 0;
    std::vector<PositionGap> positionGaps; // where the reader found frames written over, and how many
    SwitchWatch watch(o.fast, bufferFrames * 1000 / rate[0], size / frameBytes * 1000 / rate[0]);
    const auto stallFrom = 200ms;
    const auto limit = std::chrono::milliseconds(static_cast<long long>(o.seconds * 1000)) + 2s +
                       std::chrono::milliseconds(o.stallMs);
    for (auto elapsed = 0ms; elapsed < limit && bytes.size() < wanted * frameBytes; elapsed += 1ms) {
        Tick(o.fast);
        watch.Tick();
        if (elapsed >= stallFrom && elapsed < stallFrom + std::chrono::milliseconds(o.stallMs)) {
            continue;
        }
        // Unlike playback, this reads only when a switch was seen. A missed switch loses nothing
        // by itself, since the next read takes all up to the driver's position.
        if (!watch.Look(event, ring)) {
            continue;
        }
        // Everything the driver has written up to its position; what it wrote over before it was
        // read is gone from the recording.
        const ULONGLONG written = follower.Follow();
        // The ring holds only the last size bytes, so a reader further behind has lost the oldest.
        // With size 1000 and 1500 bytes unread, 500 are gone, which 8-byte frames round up to 504.
        // Whole frames keep read on a frame boundary.
        if (written - read > size) {
            const ULONGLONG gone = (written - read - size + frameBytes - 1) / frameBytes * frameBytes;
            overwritten += gone;
            read += gone;
            ++gaps;
            // Noted before the new bytes are appended, so it marks the frame of the recording
            // where the break lies.
            positionGaps.push_back({bytes.size() / frameBytes, gone / frameBytes});
        }
        for (; read < written; ++read) {
            // Linear offsets count from the start position; the modulo finds their place in the
            // ring.
            bytes.push_back(data[(ring->StartPosition + read) % size]);
        }
    }
    Check(client.Stop(), "to stop");
    Check(client.DisposeBuffers(), "to dispose of the buffers");
    client.Close();
    kmodel::RunUntilQuiescent();
    // The last read may bring more than was asked for, and the surplus is cut here.
    const ULONGLONG frames = std::min<ULONGLONG>(wanted, bytes.size() / frameBytes);
    const ULONG bits = SampleTypeBits(sampleType);
    std::vector<LONG> samples(frames * ringChannels);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = ReadSample(bytes.data() + i * sampleBytes, sampleBytes) >> (sampleBytes * 8 - bits);
    }
    WriteWav(o.output, samples, ringChannels, rate[0], bits);
    const usbsim::PacketCounts counts = CountsOf(session, session.DataEndpoints(true));
    std::string out = Summary("recorded", frames, rate[0], sampleType, bufferFrames);
    out += watch.Text() + ", overruns " + std::to_string(watch.Unseen()) + ", " + PacketText(counts) + "\n";
    ULONGLONG lost = 0;
    ULONGLONG repeated = 0;
    // A ramp shows in the samples themselves where frames are missing or repeated, so its count
    // replaces the gaps counted in the loop. It takes at least two frames to see a step.
    if (signal.kind == usbsim::Signal::Ramp && frames > 1) {
        const SignalSteps steps = RampSteps(samples, ringChannels, bits, positionGaps);
        gaps = static_cast<ULONG>(steps.gaps);
        lost = steps.lost;
        repeated = steps.repeated;
    } else {
        // The signal's frames cannot be told apart: what the ring's position says was written over.
        lost = overwritten / frameBytes;
        out += "the signal's frames cannot be told apart: counted by the ring position; ";
    }
    out += "gaps " + std::to_string(gaps) + ", frames lost in the recording " + std::to_string(lost) +
           ", frames repeated " + std::to_string(repeated) + "\n";
    // Reached when the time limit ended the loop before enough frames had come.
    if (frames < wanted) {
        out += "the driver delivered " + std::to_string(frames) + " of " + std::to_string(wanted) + " frames\n";
    }
    // Too few frames make the run bad even when no gap was found. Without a ramp, repeated stays
    // zero and the ring position alone decides about losses.
    const bool bad = frames < wanted || lost != 0 || repeated != 0;
    if (bad) {
        out += "the recording has gaps: audio was lost on the way from the device\n";
    }
    return {out, bad};
}

} // namespace tlvhost
