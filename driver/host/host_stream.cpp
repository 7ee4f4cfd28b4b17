#include "host_stream.h"

#include "host_topology.h"

#include "DspMath.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <filesystem>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace tlvhost {

std::string FormatText(const StreamFormat& f) {
    std::string bits = std::to_string(f.bits);
    if (f.ContainerBits() != (f.bits + 7) / 8 * 8) {
        bits += '/';
        bits += std::to_string(f.ContainerBits());
    }
    return std::to_string(f.rate) + ":" + bits + ":" + std::to_string(f.channels);
}

namespace {

using namespace std::chrono_literals;
constexpr auto kStep = 5ms;

// The format of an engine's wave format, its container included.
StreamFormat FormatOf(const WAVEFORMATEXTENSIBLE& f) {
    const ULONG bits = f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? f.Samples.wValidBitsPerSample
                                                                      : f.Format.wBitsPerSample;
    return {f.Format.nSamplesPerSec, bits, f.Format.nChannels, f.Format.wBitsPerSample};
}

DWORD ChannelMask(ULONG channels) {
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
    }
}

std::vector<BYTE> DataFormat(const StreamFormat& f, DWORD channelMask) {
    const WORD block = static_cast<WORD>(f.ContainerBytes() * f.channels);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE d{};
    d.DataFormat.FormatSize = sizeof(d);
    d.DataFormat.SampleSize = block;
    d.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    d.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    d.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE& w = d.WaveFormatExt;
    w.Format = {WAVE_FORMAT_EXTENSIBLE, static_cast<WORD>(f.channels), f.rate, f.rate * block, block,
                static_cast<WORD>(f.ContainerBits()), 22};
    w.Samples.wValidBitsPerSample = static_cast<WORD>(f.bits);
    w.dwChannelMask = channelMask;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    const auto* bytes = reinterpret_cast<const BYTE*>(&d);
    return {bytes, bytes + sizeof(d)};
}

struct StreamPin {
    std::string filter;
    ULONG pin = 0;
    std::vector<AudioRange> ranges;
};

StreamPin FindPin(bool render, ULONG index) {
    std::string available;
    for (const FilterView& f : Walk()) {
        for (const PinView& p : f.pins) {
            const std::optional<ULONG>& n = render ? p.renderIndex : p.captureIndex;
            if (n && *n == index) {
                return {f.name, p.info.id, p.ranges};
            }
            if (n) {
                available += ' ';
                available += std::to_string(*n) + " (" + f.name + ")";
            }
        }
    }
    // Streams that cannot run have no pin: the driver logged why when it started the device.
    std::string reasons;
    for (std::string line : kmodel::DebugOutput()) {
        if (line.find("has no wave subdevice") != std::string::npos) {
            line.erase(line.find_last_not_of(" \r\n") + 1);
            reasons += (reasons.empty() ? "; the driver logged: " : "; ") + line;
        }
    }
    throw Failure(std::string("the device has no ") + (render ? "render" : "capture") + " pin " +
                  std::to_string(index) + (available.empty() ? "" : ";" + available) + reasons);
}

struct OpenStream {
    std::unique_ptr<pcmodel::Filter> filter;
    std::unique_ptr<pcmodel::Pin> pin;
};

OpenStream OpenPin(Session& session, const StreamPin& where, const StreamFormat& format) {
    OpenStream s;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    s.filter = pcmodel::Filter::Open(std::u16string(where.filter.begin(), where.filter.end()), &status);
    if (s.filter == nullptr) {
        throw Failure("cannot open filter " + where.filter + ": " + StatusText(status));
    }
    // The channel mask of the engine's format of the same layout, as an audio engine's intersection
    // would give it (a capture format of more than two channels has none); else the standard one.
    DWORD mask = ChannelMask(format.channels);
    for (const WAVEFORMATEXTENSIBLE& f : session.EngineFormats(where.filter)) {
        if (FormatText(FormatOf(f)) == FormatText(format) && f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
            mask = f.dwChannelMask;
            break;
        }
    }
    std::vector<BYTE> bytes = DataFormat(format, mask);
    s.pin = s.filter->OpenPin(where.pin, reinterpret_cast<const KSDATAFORMAT*>(bytes.data()), &status,
                              static_cast<ULONG>(bytes.size()));
    if (s.pin == nullptr) {
        // The engine's formats, each once and with its container, the refused one never among them.
        const std::string refused = FormatText(format);
        std::vector<std::string> taken;
        bool listed = false;
        for (const WAVEFORMATEXTENSIBLE& f : session.EngineFormats(where.filter)) {
            listed = true;
            const std::string text = FormatText(FormatOf(f));
            if (text != refused && std::find(taken.begin(), taken.end(), text) == taken.end()) {
                taken.push_back(text);
            }
        }
        std::string formats;
        for (const std::string& text : taken) {
            formats += " " + text;
        }
        std::string ranges;
        for (const AudioRange& r : where.ranges) {
            ranges += (ranges.empty() ? "" : "; ") + r.Text();
        }
        throw Failure(where.filter + " pin " + std::to_string(where.pin) + " does not take " + refused + " (" +
                      StatusText(status) + "); it takes" +
                      (!formats.empty() ? formats
                       : listed        ? std::string(" no other format")
                                       : " " + (ranges.empty() ? "no listed range" : ranges)));
    }
    const ULONG bytesPerSecond = format.rate * format.ContainerBytes() * format.channels;
    status = s.pin->AllocateBuffer(bytesPerSecond / 20);
    if (!NT_SUCCESS(status)) {
        throw Failure("the driver refused a cyclic buffer on " + where.filter + ": " + StatusName(status));
    }
    return s;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One step of the stream's clock: the virtual clock moves, or the host's time passes.
void Step(bool fast) {
    if (fast) {
        kmodel::AdvanceTime(kStep);
    } else {
        std::this_thread::sleep_for(kStep);
    }
}

class Progress {
public:
    Progress(double total) : total_(total), shown_(isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (shown_ && drawn_) {
            std::fprintf(stderr, "\n");
        }
    }
    void Show(double done) {
        if (!shown_ || total_ <= 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < 100ms && done < total_) {
            return;
        }
        last_ = now;
        drawn_ = true;
        const int width = 40;
        const int filled = static_cast<int>(std::min(1.0, done / total_) * width);
        std::fprintf(stderr, "\r[%s%s] %.1f / %.1f s", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), std::min(done, total_), total_);
        std::fflush(stderr);
    }

private:
    double total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_;
};

} // namespace

// Little-endian signed samples of `bytes` bytes.
LONG ReadSample(const BYTE* p, ULONG bytes) {
    ULONG v = 0;
    for (ULONG i = 0; i < bytes; ++i) {
        v |= static_cast<ULONG>(p[i]) << (8 * i);
    }
    const ULONG shift = 32 - 8 * bytes;
    return static_cast<LONG>(v << shift) >> shift;
}

void PutSample(BYTE* p, LONG value, ULONG bytes) {
    for (ULONG i = 0; i < bytes; ++i) {
        p[i] = static_cast<BYTE>(static_cast<ULONG>(value) >> (8 * i));
    }
}

int SubtypeOf(ULONG bits) {
    switch (bits) {
    case 8: return SF_FORMAT_PCM_S8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: throw Failure("cannot write " + std::to_string(bits) + "-bit WAV samples");
    }
}

namespace {

// The fmt chunk of a RIFF WAVE file: its offset in the file and its first 40 bytes (fewer when the
// chunk is shorter).
struct FmtChunk {
    long offset = -1;
    std::vector<unsigned char> bytes;
};

FmtChunk FindFmtChunk(std::FILE* f) {
    FmtChunk found;
    auto word = [](const unsigned char* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; };
    unsigned char header[12];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(header, 1, 12, f) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return found;
    }
    long at = 12;
    unsigned char chunk[8];
    while (std::fseek(f, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
        const ULONG size = word(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            found.offset = at + 8;
            found.bytes.resize(std::min<ULONG>(size, 40));
            found.bytes.resize(std::fread(found.bytes.data(), 1, found.bytes.size(), f));
            return found;
        }
        at += 8 + static_cast<long>(size) + static_cast<long>(size & 1);
    }
    return found;
}

// WAVE_FORMAT_EXTENSIBLE integer PCM: {valid bits, container bits}.
std::optional<std::pair<ULONG, ULONG>> ExtensibleBits(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return std::nullopt;
    }
    const FmtChunk fmt = FindFmtChunk(f);
    std::fclose(f);
    const std::vector<unsigned char>& b = fmt.bytes;
    if (b.size() < 40 || (b[0] | b[1] << 8) != WAVE_FORMAT_EXTENSIBLE || (b[16] | b[17] << 8) < 22 ||
        std::memcmp(b.data() + 24, &KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID)) != 0) {
        return std::nullopt;
    }
    return std::make_pair(ULONG(b[18] | b[19] << 8), ULONG(b[14] | b[15] << 8));
}

// The valid bits of a WAVE_FORMAT_EXTENSIBLE file's samples.
bool SetValidBits(const std::string& path, ULONG bits) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) {
        return false;
    }
    const FmtChunk fmt = FindFmtChunk(f);
    bool ok = fmt.offset >= 0 && fmt.bytes.size() >= 20 && (fmt.bytes[0] | fmt.bytes[1] << 8) == WAVE_FORMAT_EXTENSIBLE;
    if (ok) {
        const unsigned char valid[2] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8)};
        ok = std::fseek(f, fmt.offset + 18, SEEK_SET) == 0 && std::fwrite(valid, 1, 2, f) == 2;
    }
    return std::fclose(f) == 0 && ok;
}

} // namespace

// Writes interleaved samples of `bits` significant bits as a PCM WAV file; the file appears only
// when it is complete.
void WriteWav(const std::string& path, const std::vector<LONG>& samples, ULONG channels, ULONG rate, ULONG bits,
              ULONG containerBits) {
    const std::filesystem::path target(path);
    const std::filesystem::path temp =
        target.parent_path() / (std::string(".") + target.filename().string() + ".tmp" + std::to_string(getpid()));
    // Samples narrower than their container: WAVE_FORMAT_EXTENSIBLE with the container's size and
    // the valid bits (libsndfile writes the container; the valid bits are set afterwards).
    const bool wider = containerBits > bits;
    const ULONG stored = wider ? containerBits : bits;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = (wider ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SubtypeOf(stored);
    SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    std::vector<int> scaled(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        scaled[i] = static_cast<int>(static_cast<ULONG>(samples[i]) << (32 - bits));
    }
    const sf_count_t frames = channels != 0 ? static_cast<sf_count_t>(samples.size() / channels) : 0;
    bool ok = sf_writef_int(file, scaled.data(), frames) == frames;
    const bool closed = sf_close(file) == 0;
    if (ok && closed && wider) {
        ok = SetValidBits(temp.string(), bits);
    }
    std::error_code error;
    if (!ok || !closed) {
        std::filesystem::remove(temp, error);
        throw Failure("cannot write " + path);
    }
    std::filesystem::rename(temp, target, error);
    if (error) {
        std::filesystem::remove(temp, error);
        throw Failure("cannot write " + path + ": " + error.message());
    }
}

namespace {

// A RIFF WAV file whose data chunk declares more bytes than the file holds (a copy cut short);
// libsndfile reads such a file as far as it goes. Sizes 0 and 0xFFFFFFFF are a stream's, unknown
// when the header was written.
std::optional<std::string> TruncatedData(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return std::nullopt;
    }
    auto word = [](const unsigned char* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; };
    std::optional<std::string> cut;
    unsigned char header[12];
    if (std::fread(header, 1, 12, f) == 12 && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0) {
        std::fseek(f, 0, SEEK_END);
        const long long fileSize = std::ftell(f);
        long long at = 12;
        unsigned char chunk[8];
        while (std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
            const ULONG size = word(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                const long long present = fileSize - (at + 8);
                if (size != 0 && size != 0xFFFFFFFF && size > present) {
                    cut = "the file ends early: its data chunk declares " + std::to_string(size) + " bytes, " +
                          std::to_string(present) + " are there";
                }
                break;
            }
            at += 8 + size + (size & 1);
        }
    }
    std::fclose(f);
    return cut;
}

} // namespace

WavData ReadWav(const std::string& path) {
    if (!std::filesystem::is_regular_file(path)) {
        throw Failure("cannot read " + path + ": no such file");
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw Failure("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    ULONG bits = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: bits = 16; break;
    case SF_FORMAT_PCM_24: bits = 24; break;
    case SF_FORMAT_PCM_32: bits = 32; break;
    default: break;
    }
    if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || bits == 0 || info.channels <= 0) {
        sf_close(file);
        throw Failure(path + ": unsupported WAV format (16, 24 or 32-bit PCM WAV files play)");
    }
    const std::optional<std::string> cut = TruncatedData(path);
    if (cut) {
        sf_close(file);
        throw Failure("cannot read " + path + ": " + *cut);
    }
    WavData wav;
    wav.format = {static_cast<ULONG>(info.samplerate), bits, static_cast<ULONG>(info.channels)};
    // 24 valid bits in 32-bit containers (WAVE_FORMAT_EXTENSIBLE): the samples sit at the top.
    if (major == SF_FORMAT_WAVEX) {
        const std::optional<std::pair<ULONG, ULONG>> extensible = ExtensibleBits(path);
        if (extensible && extensible->second == bits && extensible->first >= 8 && extensible->first < bits) {
            wav.format.bits = extensible->first;
            wav.format.container = bits;
        }
    }
    std::vector<int> raw(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_int(file, raw.data(), info.frames);
    sf_close(file);
    if (read != info.frames) {
        throw Failure("cannot read " + path + ": the file ends early");
    }
    wav.samples.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        wav.samples[i] = raw[i] >> (32 - wav.format.bits);
    }
    return wav;
}

namespace {

// Changes the significant bits of samples (more bits: shifted up; fewer: truncated).
void Rescale(std::vector<LONG>& samples, ULONG from, ULONG to) {
    for (LONG& s : samples) {
        s = to >= from ? static_cast<LONG>(static_cast<ULONG>(s) << (to - from)) : s >> (from - to);
    }
}

// Frames the feedback added to or took from the nominal schedule of the rate. While a stream keeps
// the nominal rate, the running difference between frames sent and frames due stays within one
// frame of where it started, however the packet sizes round; each further whole frame gained or
// lost is one correction.
ULONG FeedbackCorrections(const usbsim::UacHeadset::Sink& sink, ULONG block, double framesPerPacket) {
    ULONG corrections = 0;
    double sent = 0, start = 0;
    long level = 0;
    for (size_t k = 0; k < sink.packets.size(); ++k) {
        sent += sink.packets[k].length / block;
        const double difference = sent - (k + 1) * framesPerPacket;
        if (k == 0) {
            start = difference;
        }
        // A nominal schedule's spread reaches one frame only in the limit; rounding noise is no frame.
        for (; difference - start > level + 1 + 1e-6; ++level) {
            ++corrections;
        }
        for (; difference - start < level - 1 - 1e-6; --level) {
            ++corrections;
        }
    }
    return corrections;
}

} // namespace

// The frames each device channel should carry of a client stream (interleaved, `bits` significant
// bits), in the device's LSB: the client's channel of the same place, silence where the client
// has none; a two-channel device under a 4-, 6- or 8-channel client gets the render stream's
// fold-down of them, computed in double and held to full scale. The float chain runs for a fold
// and for 32-bit samples (its float keeps 24 bits, a few hundred LSB of 32): the device's frames
// are then taken within a tolerance of these.
ReceptionReference DeviceReference(const std::vector<LONG>& samples, ULONG clientChannels, ULONG bits,
                                   ULONG deviceChannels, ULONG deviceBits) {
    const size_t frames = clientChannels != 0 ? samples.size() / clientChannels : 0;
    ReceptionReference r;
    r.channels = deviceChannels;
    r.samples.assign(frames * deviceChannels, 0.0);
    const double scale = std::ldexp(1.0, static_cast<int>(deviceBits) - static_cast<int>(bits));
    const auto at = [&](size_t f, ULONG c) { return samples[f * clientChannels + c] * scale; };
    const bool fold = deviceChannels == 2 && (clientChannels == 4 || clientChannels == 6 || clientChannels == 8);
    if (fold || bits >= 32) {
        // Up to 24 bits the float keeps every bit but what the conversion cuts (under one LSB).
        r.tolerance = deviceBits > 24 ? std::ldexp(1.0, static_cast<int>(deviceBits) - 22) : 0.999;
    }
    if (!fold) {
        for (size_t f = 0; f < frames; ++f) {
            for (ULONG d = 0; d < deviceChannels && d < clientChannels; ++d) {
                // Narrower devices take the top bits, cut as the driver's conversion does.
                r.samples[f * deviceChannels + d] = std::floor(at(f, d));
            }
        }
        return r;
    }
    // The fold's centre gain, as the driver's fold multiplies it (a float).
    const double centre = static_cast<double>(0.707f);
    const double full = std::ldexp(1.0, static_cast<int>(deviceBits) - 1);
    for (size_t f = 0; f < frames; ++f) {
        for (ULONG d = 0; d < 2; ++d) {
            double v = at(f, d);
            if (clientChannels == 4) {
                v += at(f, 2 + d);
            } else {
                v += centre * at(f, 2) + at(f, 3) + at(f, 4 + d) + (clientChannels == 8 ? at(f, 6 + d) : 0.0);
            }
            r.samples[f * 2 + d] = std::clamp(v, -full, full - 1);
        }
    }
    return r;
}

SignalSteps RampSteps(const std::vector<LONG>& samples, ULONG channels, ULONG bits, const std::vector<PositionGap>& gaps) {
    const size_t frames = channels != 0 ? samples.size() / channels : 0;
    const uint64_t span = bits >= 32 ? 1ull << 32 : 1ull << bits;
    std::vector<uint64_t> index(frames);
    for (size_t f = 0; f < frames; ++f) {
        const uint64_t step = (static_cast<uint64_t>(samples[f * channels]) - static_cast<uint64_t>(samples[0])) % span;
        index[f] = step / channels;
    }
    return CountSignalSteps(index, span / channels, gaps);
}

// The device's samples of a sink, interleaved.
std::vector<int32_t> DeviceFrames(const usbsim::UacHeadset::Sink& sink) {
    const size_t got = sink.channels.empty() ? 0 : sink.channels[0].size();
    std::vector<int32_t> out;
    out.reserve(got * sink.channels.size());
    for (size_t i = 0; i < got; ++i) {
        for (const std::vector<LONG>& ch : sink.channels) {
            out.push_back(i < ch.size() ? ch[i] : 0);
        }
    }
    return out;
}

namespace {

// Host time between two looks at a stream's position longer than its buffer lasts: the position
// may have gone round the buffer unseen.
class Lateness {
public:
    explicit Lateness(std::chrono::microseconds buffer) : buffer_(buffer) {}
    // True when the look now came too late.
    bool Look() {
        const auto now = std::chrono::steady_clock::now();
        const bool late = seen_ && now - last_ >= buffer_;
        last_ = now;
        seen_ = true;
        return late;
    }

private:
    std::chrono::microseconds buffer_;
    std::chrono::steady_clock::time_point last_;
    bool seen_ = false;
};

std::string Summary(const char* what, ULONGLONG frames, const StreamFormat& format, double cpu) {
    char text[200];
    const double seconds = format.rate != 0 ? static_cast<double>(frames) / format.rate : 0;
    std::snprintf(text, sizeof(text), "%s %llu frames (%.3f s) at %s; CPU %.2f ms per second of audio\n", what,
                  static_cast<unsigned long long>(frames), seconds, FormatText(format).c_str(), seconds > 0 ? cpu * 1000 / seconds : 0.0);
    return text;
}

} // namespace

bool WriteDeviceWav(const std::string& path, const usbsim::UacHeadset::Sink& sink, const StreamFormat& format) {
    const size_t got = sink.channels.empty() ? 0 : sink.channels[0].size();
    const ULONG subframe = got != 0 ? static_cast<ULONG>(sink.bytes.size() / (got * sink.channels.size())) : 0;
    if (got == 0 || subframe == 0 || subframe > 4) {
        return false;
    }
    // The device's subslots; the stream's valid bits when they are its container.
    const ULONG container = subframe * 8;
    const ULONG valid = container == format.ContainerBits() && format.bits != 0 ? format.bits : container;
    std::vector<LONG> samples;
    samples.reserve(got * sink.channels.size());
    for (size_t i = 0; i < got; ++i) {
        for (const std::vector<LONG>& ch : sink.channels) {
            samples.push_back((i < ch.size() ? ch[i] : 0) >> (container - valid));
        }
    }
    WriteWav(path, samples, static_cast<ULONG>(sink.channels.size()), format.rate, valid, container);
    return true;
}

std::string PacketText(const usbsim::PacketCounts& c) {
    return "packets " + std::to_string(c.packets) + " (late " + std::to_string(c.late) + ", dropped " +
           std::to_string(c.failed) + ", not accessed " + std::to_string(c.notAccessed) + ", missed slots " +
           std::to_string(c.missedSlots) + ")";
}

bool LostPackets(const usbsim::PacketCounts& c) {
    return c.late != 0 || c.failed != 0 || c.notAccessed != 0 || c.missedSlots != 0;
}

usbsim::PacketCounts CountsOf(Session& session, const std::vector<Endpoint>& endpoints) {
    usbsim::PacketCounts sum;
    for (const Endpoint& e : endpoints) {
        const usbsim::PacketCounts c = session.Bus().PacketCountsOf(e.address);
        sum.packets += c.packets;
        sum.late += c.late;
        sum.failed += c.failed;
        sum.notAccessed += c.notAccessed;
        sum.missedSlots += c.missedSlots;
    }
    return sum;
}

StreamFormat ParseFormat(const std::string& text) {
    StreamFormat f;
    unsigned long rate = 0, bits = 0, container = 0, channels = 0;
    char tail = 0;
    const bool plain = std::sscanf(text.c_str(), "%lu:%lu:%lu%c", &rate, &bits, &channels, &tail) == 3;
    const bool wide =
        !plain && std::sscanf(text.c_str(), "%lu:%lu/%lu:%lu%c", &rate, &bits, &container, &channels, &tail) == 4;
    const auto size = [](unsigned long b) { return b == 16 || b == 24 || b == 32; };
    if ((!plain && !wide) || rate == 0 || rate > 768000 || !size(bits) || (wide && (!size(container) || container < bits)) ||
        channels == 0 || channels > 32) {
        throw UsageError("not a format: \"" + text +
                      "\" (RATE:BITS:CHANNELS or RATE:BITS/CONTAINER:CHANNELS, bits and container 16, 24 or 32)");
    }
    f.rate = static_cast<ULONG>(rate);
    f.bits = static_cast<ULONG>(bits);
    f.channels = static_cast<ULONG>(channels);
    f.container = static_cast<ULONG>(container);
    return f;
}

namespace {

// The engine's integer-PCM formats.
std::vector<StreamFormat> PcmFormats(Session& session, const std::string& filter) {
    std::vector<StreamFormat> formats;
    for (const WAVEFORMATEXTENSIBLE& f : session.EngineFormats(filter)) {
        if (f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
            formats.push_back(FormatOf(f));
        }
    }
    return formats;
}

// The format a file plays in on a pin, as the audio engine chooses it: the file's own when the pin
// takes it, else the pin's format of the file's rate with the fewest channels of at least the
// file's (its sample size, else the most bits), onto which the file's channels are mapped.
StreamFormat PinFormatFor(const std::vector<StreamFormat>& formats, const StreamFormat& file) {
    const auto same = [&](const StreamFormat& f) { return FormatText(f) == FormatText(file); };
    if (formats.empty() || std::any_of(formats.begin(), formats.end(), same)) {
        return file;
    }
    std::optional<StreamFormat> best;
    const auto score = [&](const StreamFormat& f) {
        const bool size = f.bits == file.bits && f.ContainerBits() == file.ContainerBits();
        return std::make_tuple(-static_cast<long>(f.channels), size ? 1 : 0, f.bits, f.ContainerBits());
    };
    for (const StreamFormat& f : formats) {
        if (f.rate == file.rate && f.channels >= file.channels && (!best || score(f) > score(*best))) {
            best = f;
        }
    }
    return best.value_or(file);
}

// The file's frames in the stream's channel count: the file's channels at their places, a mono
// file on both front channels, the stream's other channels silent.
std::vector<LONG> MapChannels(const std::vector<LONG>& samples, ULONG from, ULONG to) {
    const size_t frames = samples.size() / from;
    std::vector<LONG> out(frames * to, 0);
    for (size_t f = 0; f < frames; ++f) {
        for (ULONG c = 0; c < from; ++c) {
            out[f * to + c] = samples[f * from + c];
        }
        if (from == 1) {
            out[f * to + 1] = samples[f];
        }
    }
    return out;
}

} // namespace

StreamReport Play(Session& session, const PlayOptions& o) {
    WavData wav = ReadWav(o.input);
    const StreamPin where = FindPin(true, o.pin);
    StreamFormat format = o.format.value_or(PinFormatFor(PcmFormats(session, where.filter), wav.format));
    std::string mapping;
    if (format.channels != wav.format.channels) {
        if (format.channels < wav.format.channels) {
            throw Failure(o.input + " has " + std::to_string(wav.format.channels) + " channels; --format asks " +
                          std::to_string(format.channels));
        }
        wav.samples = MapChannels(wav.samples, wav.format.channels, format.channels);
        const ULONG n = wav.format.channels;
        mapping = o.input + (n == 1   ? std::string(" is mono: it plays on both front channels of ")
                             : n == 2 ? std::string(" is stereo: it plays on the front pair of ")
                                      : " has " + std::to_string(n) + " channels: they play on the first " +
                                            std::to_string(n) + " of ") +
                  FormatText(format) + ", the other channels silent\n";
    } else if (!o.format && FormatText(format) != FormatText(wav.format)) {
        mapping = o.input + " (" + FormatText(wav.format) + ") plays as " + FormatText(format) +
                  ", the pin's format of its rate\n";
    }
    Rescale(wav.samples, wav.format.bits, format.bits);
    // What the pin is given: the file's frames in the stream's channels and bits.
    const std::vector<LONG>& given = wav.samples;
    OpenStream stream = OpenPin(session, where, format);
    pcmodel::Pin& pin = *stream.pin;

    const ULONG sampleBytes = format.ContainerBytes();
    const ULONG shift = format.ContainerBits() - format.bits; // samples sit at the container's top
    const ULONG block = sampleBytes * format.channels;
    const ULONGLONG frames = wav.samples.size() / format.channels;
    const ULONGLONG total = frames * block;
    const ULONG size = pin.BufferSize() / block * block;
    const std::vector<Endpoint> endpoints = session.DataEndpoints(false);
    for (const Endpoint& e : endpoints) {
        session.Model().ClearSink(e.address);
    }

    ULONGLONG written = 0, consumed = 0;
    ULONG last = 0, underruns = 0;
    // The file's frames the driver read before they were written (the device got older data).
    ReceptionPositions positions;
    positions.ringFrames = size / block;
    std::vector<BYTE> chunk;
    Lateness lateness(std::chrono::microseconds(ULONGLONG(pin.BufferSize() / block) * 1000000 / format.rate));
    auto follow = [&] {
        KSAUDIO_POSITION p{};
        const NTSTATUS status = pin.GetPosition(&p);
        if (!NT_SUCCESS(status)) {
            throw Failure("the driver refused the position: " + StatusName(status));
        }
        const ULONG at = static_cast<ULONG>(p.PlayOffset % pin.BufferSize());
        consumed += (at + pin.BufferSize() - last) % pin.BufferSize();
        last = at;
        // The driver read past what was written, or a whole buffer's time passed since the last
        // look, in which it may have played the buffer round unwritten.
        const bool late = lateness.Look() && !o.fast && consumed < total;
        if (consumed > written || late) {
            ++underruns;
            const ULONGLONG resumed = std::max(written, (consumed + block - 1) / block * block);
            if (resumed > written) {
                positions.skipped.push_back({written / block, (resumed - written) / block});
            }
            written = resumed;
        }
        const ULONGLONG upTo = (consumed + size) / block * block;
        if (upTo <= written) {
            return;
        }
        chunk.assign(static_cast<size_t>(upTo - written), 0);
        for (ULONGLONG b = written; b < upTo && b < total; b += sampleBytes) {
            PutSample(chunk.data() + (b - written),
                      static_cast<LONG>(static_cast<ULONG>(wav.samples[b / sampleBytes]) << shift), sampleBytes);
        }
        pin.Write(static_cast<ULONG>(written % pin.BufferSize()), chunk.data(), static_cast<ULONG>(chunk.size()));
        written = upTo;
    };
    // The endpoint that received the stream, and what it got.
    auto deviceSink = [&](const Endpoint** used) {
        usbsim::UacHeadset::Sink sink;
        for (const Endpoint& e : endpoints) {
            usbsim::UacHeadset::Sink s = session.Model().SinkOf(e.address);
            if (s.bytes.size() > sink.bytes.size()) {
                sink = std::move(s);
                *used = &e;
            }
        }
        return sink;
    };
    auto subframeOf = [](const usbsim::UacHeadset::Sink& sink) {
        const size_t got = sink.channels.empty() ? 0 : sink.channels[0].size();
        return got != 0 ? static_cast<ULONG>(sink.bytes.size() / (got * sink.channels.size())) : 0;
    };
    auto receive = [&](const usbsim::UacHeadset::Sink& sink) -> std::optional<Reception> {
        const ULONG subframe = subframeOf(sink);
        if (subframe == 0 || subframe > 4) {
            return std::nullopt;
        }
        return CheckReception(DeviceReference(given, format.channels, format.bits,
                                              static_cast<ULONG>(sink.channels.size()), subframe * 8),
                              DeviceFrames(sink), positions);
    };

    follow();
    session.Bus().ClearPacketCounts();
    const double cpuStart = CpuSeconds();
    NTSTATUS status = pin.SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        throw Failure("the driver refused to run " + where.filter + ": " + StatusName(status));
    }
    lateness.Look(); // the buffer's time counts from the run
    Progress progress(static_cast<double>(frames) / format.rate);
    const auto limit = std::chrono::milliseconds(frames * 1000 / format.rate) + 2s;
    auto elapsed = 0ms;
    size_t nextCheck = frames;
    for (; elapsed < limit; elapsed += kStep) {
        Step(o.fast);
        follow();
        progress.Show(static_cast<double>(std::min(consumed, total) / block) / format.rate);
        // The file's frames wherever the stream's delay puts them: on until the device has them
        // all, or the stream has drained (a buffer of silence behind them).
        if (consumed >= total) {
            const Endpoint* used = nullptr;
            const usbsim::UacHeadset::Sink sink = deviceSink(&used);
            const size_t got = sink.channels.empty() ? 0 : sink.channels[0].size();
            if (got >= frames + size / block) {
                break;
            }
            // Frames still missing need at least as many more at the device. In real time a check
            // could outlast the buffer: that stream runs until it has drained.
            if (o.fast && got >= nextCheck) {
                const std::optional<Reception> now = receive(sink);
                if (now && now->lost == 0) {
                    break;
                }
                nextCheck = got + (now ? std::max<size_t>(now->lost, 1) : size / block);
            }
        }
    }
    pin.SetState(KSSTATE_STOP);
    stream.pin.reset();
    stream.filter.reset();
    kmodel::RunUntilQuiescent();
    const double cpu = CpuSeconds() - cpuStart;

    const Endpoint* used = nullptr;
    const usbsim::UacHeadset::Sink sink = deviceSink(&used);
    const usbsim::PacketCounts counts = used != nullptr ? CountsOf(session, {*used}) : usbsim::PacketCounts{};
    std::string out = mapping + Summary("played", frames, format, cpu);
    out += PacketText(counts) + ", ";
    const ULONG subframe = subframeOf(sink);
    if (used != nullptr && used->synchAddress != 0 && subframe != 0) {
        const double packetsPerSecond = session.BusSpeed() == usbsim::Speed::High
                                            ? 8000.0 / (1u << std::min<UCHAR>(std::max<UCHAR>(used->interval, 1) - 1, 15))
                                            : 1000.0;
        out += "feedback corrections " +
               std::to_string(FeedbackCorrections(sink, subframe * static_cast<ULONG>(sink.channels.size()),
                                                  format.rate / packetsPerSecond)) + ", ";
    } else {
        out += "feedback corrections 0 (no feedback endpoint), ";
    }
    out += "underruns " + std::to_string(underruns) + "\n";
    const std::optional<Reception> reception = receive(sink);
    out += reception ? ReceptionText(*reception) : std::string("the device received no PCM frames to compare\n");
    // Told from the device's frames where they can be compared, else from what the stream counted.
    const bool lost = reception ? reception->lost != 0 || reception->repeated != 0 : underruns != 0 || LostPackets(counts);
    if (lost) {
        out += "audio was lost on the way to the device\n";
    }
    if (!o.deviceOut.empty()) {
        if (!WriteDeviceWav(o.deviceOut, sink, format)) {
            throw Failure("the device received no PCM frames to write to " + o.deviceOut);
        }
        out += "wrote what the device received to " + o.deviceOut + "\n";
    }
    return {out, lost};
}

usbsim::Signal ParseSignal(const std::string& name) {
    usbsim::Signal signal;
    if (name == "sine") {
        signal.kind = usbsim::Signal::Sine;
    } else if (name == "ramp") {
        signal.kind = usbsim::Signal::Ramp;
    } else {
        throw UsageError("unknown signal \"" + name + "\" (sine or ramp)");
    }
    return signal;
}

StreamReport Record(Session& session, const RecordOptions& o) {
    if (!(o.seconds > 0) || o.seconds > 3600) {
        throw UsageError("--seconds must be above 0 and at most 3600");
    }
    const usbsim::Signal signal = ParseSignal(o.signal);
    const StreamPin where = FindPin(false, o.pin);
    StreamFormat format;
    if (o.format) {
        format = *o.format;
    } else {
        auto audio = std::find_if(where.ranges.begin(), where.ranges.end(), [](const AudioRange& r) { return r.audio; });
        if (audio == where.ranges.end()) {
            throw Failure(where.filter + " pin " + std::to_string(where.pin) + " lists no audio range; give --format");
        }
        format.channels = audio->maxChannels;
        format.bits = audio->minBits <= 16 && 16 <= audio->maxBits ? 16 : audio->maxBits;
        format.rate = audio->minRate <= 48000 && 48000 <= audio->maxRate ? 48000 : audio->maxRate;
        // The container of the engine's format of those valid bits.
        for (const WAVEFORMATEXTENSIBLE& f : session.EngineFormats(where.filter)) {
            const StreamFormat engine = FormatOf(f);
            if (engine.rate == format.rate && engine.bits == format.bits && engine.channels == format.channels) {
                format.container = engine.container;
                break;
            }
        }
    }
    for (const Endpoint& e : session.DataEndpoints(true)) {
        session.Model().SetSignal(e.address, signal);
    }
    OpenStream stream = OpenPin(session, where, format);
    pcmodel::Pin& pin = *stream.pin;
    const ULONG sampleBytes = format.ContainerBytes();
    const ULONG block = sampleBytes * format.channels;
    const ULONG size = pin.BufferSize();
    const ULONGLONG wanted = static_cast<ULONGLONG>(std::llround(o.seconds * format.rate));
    const std::vector<Endpoint> endpoints = session.DataEndpoints(true);
    Lateness lateness(std::chrono::microseconds(ULONGLONG(size / block) * 1000000 / format.rate));
    ULONG overruns = 0;

    session.Bus().ClearPacketCounts();
    const double cpuStart = CpuSeconds();
    NTSTATUS status = pin.SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        throw Failure("the driver refused to run " + where.filter + ": " + StatusName(status));
    }
    lateness.Look(); // the buffer's time counts from the run
    std::vector<BYTE> bytes;
    ULONG read = 0;
    Progress progress(o.seconds);
    const auto limit = std::chrono::milliseconds(static_cast<long long>(o.seconds * 1000)) + 2s;
    for (auto elapsed = 0ms; elapsed < limit && bytes.size() < wanted * block; elapsed += kStep) {
        Step(o.fast);
        KSAUDIO_POSITION p{};
        status = pin.GetPosition(&p);
        if (!NT_SUCCESS(status)) {
            throw Failure("the driver refused the position: " + StatusName(status));
        }
        if (lateness.Look() && !o.fast) {
            ++overruns; // a whole buffer's time passed: the driver wrote over what was not read
        }
        const ULONG upTo = static_cast<ULONG>(p.WriteOffset % size) / block * block;
        const ULONG count = (upTo + size - read) % size;
        const size_t at = bytes.size();
        bytes.resize(at + count);
        pin.Read(read, bytes.data() + at, count);
        read = upTo;
        progress.Show(static_cast<double>(bytes.size() / block) / format.rate);
    }
    pin.SetState(KSSTATE_STOP);
    stream.pin.reset();
    stream.filter.reset();
    kmodel::RunUntilQuiescent();
    const double cpu = CpuSeconds() - cpuStart;

    const ULONGLONG frames = std::min<ULONGLONG>(wanted, bytes.size() / block);
    std::vector<LONG> samples(frames * format.channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = ReadSample(bytes.data() + i * sampleBytes, sampleBytes) >> (sampleBytes * 8 - format.bits);
    }
    WriteWav(o.output, samples, format.channels, format.rate, format.bits, format.ContainerBits());
    const usbsim::PacketCounts counts = CountsOf(session, endpoints);
    std::string out = Summary("recorded", frames, format, cpu);
    out += PacketText(counts) + ", overruns " + std::to_string(overruns) + "\n";
    SignalSteps steps;
    if (signal.kind == usbsim::Signal::Ramp) {
        steps = RampSteps(samples, format.channels, format.bits, {});
        out += "gaps " + std::to_string(steps.gaps) + ", frames lost in the recording " + std::to_string(steps.lost) +
               ", frames repeated " + std::to_string(steps.repeated) + "\n";
    }
    if (frames < wanted) {
        out += "the driver delivered " + std::to_string(frames) + " of " + std::to_string(wanted) + " frames\n";
    }
    // The model's ramp counts the samples it delivered: a packet the bus dropped leaves no step in
    // it, so what the stream counted tells too.
    const bool lost = frames < wanted || overruns != 0 || LostPackets(counts) || steps.lost != 0 || steps.repeated != 0;
    if (lost) {
        out += "the recording has gaps: audio was lost on the way from the device\n";
    }
    return {out, lost};
}

} // namespace tlvhost
