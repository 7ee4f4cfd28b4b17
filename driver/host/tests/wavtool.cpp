// Test helper for tlvhost: writes WAV files with a different value in every frame and channel,
// and checks what tlvhost wrote.
//   wavtool gen FILE RATE:BITS[/CONTAINER]:CHANNELS FRAMES
//                            [float | impulse:C@F | zero-first | silence | tones:A | sine:A]
//                            (BITS 16, 24 or 32; 24/32: WAVE_FORMAT_EXTENSIBLE, 24 valid bits in
//                            32-bit containers; impulse: silence but for a tenth of full scale in
//                            channel C at frame F; zero-first: the first frame's first sample is 0;
//                            silence: all 0; tones: channel C a sine of 300 + 200 C Hz at A of
//                            full scale; sine: every channel the same 1000 Hz sine at A)
//   wavtool tones FILE       prints, per channel, "C PEAK STEP A0 ... A7": the largest sample and
//                            the largest step between two samples (in the file's bits), and the
//                            amplitude (of full scale) of the tones of channels 0-7 and of 1000 Hz,
//                            measured over 24000 frames from frame 2048
//   wavtool same IN OUT [D [MAP]]  OUT holds D frames of silence (default 0), IN's frames sample
//                            for sample (their first channels when OUT has fewer), then only
//                            silence; MAP (c0,c1,...) names the IN channel of each OUT channel
//                            (0,0: a mono IN on both channels)
//   wavtool ramp FILE        every sample is the previous one plus one
//   wavtool peaks FILE       prints, per channel, "C FRAME VALUE" of its largest sample (the first)
//   wavtool format FILE      prints RATE:BITS:CHANNELS, or RATE:BITS/CONTAINER:CHANNELS when the
//                            samples are narrower than their container
//   wavtool missing IN OUT   prints how many of IN's frames OUT lacks at their time (counted from
//                            where IN's first frame is in OUT, after OUT's leading silence)
//   wavtool counts IN OUT    IN's frames all differ: prints "LOST REPEATED", IN's frames OUT never
//                            holds, and OUT's frames from IN's first to its last found that brought
//                            no new frame of IN
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

struct Wav {
    SF_INFO info{};
    std::vector<int> samples;
    int bits = 0;
};

// The fmt chunk's valid bits of a WAVE_FORMAT_EXTENSIBLE file (0: none given), and their offset.
int ValidBits(const char* path, long* offset = nullptr) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return 0;
    }
    int valid = 0;
    unsigned char header[12];
    if (std::fread(header, 1, 12, f) == 12 && std::memcmp(header, "RIFF", 4) == 0) {
        long at = 12;
        unsigned char chunk[8];
        while (std::fseek(f, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
            const unsigned long size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | (unsigned long)chunk[7] << 24;
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                unsigned char fmt[20];
                if (size >= 20 && std::fread(fmt, 1, 20, f) == 20 && (fmt[0] | fmt[1] << 8) == 0xFFFE) {
                    valid = fmt[18] | fmt[19] << 8;
                    if (offset != nullptr) {
                        *offset = at + 8 + 18;
                    }
                }
                break;
            }
            at += 8 + static_cast<long>(size) + static_cast<long>(size & 1);
        }
    }
    std::fclose(f);
    return valid;
}

bool Read(const char* path, Wav* wav) {
    SNDFILE* f = sf_open(path, SFM_READ, &wav->info);
    if (f == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    switch (wav->info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: wav->bits = 16; break;
    case SF_FORMAT_PCM_24: wav->bits = 24; break;
    case SF_FORMAT_PCM_32: wav->bits = 32; break;
    default: wav->bits = 0;
    }
    wav->samples.resize(static_cast<size_t>(wav->info.frames) * wav->info.channels);
    sf_readf_int(f, wav->samples.data(), wav->info.frames);
    sf_close(f);
    // Samples narrower than their container count in their valid bits.
    const int valid = (wav->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX ? ValidBits(path) : 0;
    if (valid >= 8 && valid < wav->bits) {
        wav->bits = valid;
    }
    return true;
}

// The frequency of channel c's tone.
double ToneOf(int c) {
    return 300.0 + 200.0 * c;
}
constexpr double kSineHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;

int Gen(const char* path, const char* format, long frames, const std::string& option) {
    const bool asFloat = option == "float";
    const bool zeroFirst = option == "zero-first";
    const bool silence = option == "silence";
    long impulseChannel = -1, impulseFrame = -1;
    double toneLevel = 0, sineLevel = 0;
    const bool tones = std::sscanf(option.c_str(), "tones:%lf", &toneLevel) == 1 && toneLevel > 0 && toneLevel <= 1;
    const bool sine = std::sscanf(option.c_str(), "sine:%lf", &sineLevel) == 1 && sineLevel > 0 && sineLevel <= 1;
    if (!option.empty() && !asFloat && !zeroFirst && !silence && !tones && !sine &&
        (std::sscanf(option.c_str(), "impulse:%ld@%ld", &impulseChannel, &impulseFrame) != 2 || impulseChannel < 0 ||
         impulseFrame < 0 || impulseFrame >= frames)) {
        return 2;
    }
    int rate = 0, bits = 0, container = 0, channels = 0;
    if (std::sscanf(format, "%d:%d:%d", &rate, &bits, &channels) != 3 &&
        (std::sscanf(format, "%d:%d/%d:%d", &rate, &bits, &container, &channels) != 4 || container != 32 || bits != 24)) {
        return 2;
    }
    if (impulseChannel >= channels || (bits != 16 && bits != 24 && bits != 32) || rate <= 0 || channels <= 0) {
        return 2;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    const int subtype = asFloat ? SF_FORMAT_FLOAT : bits == 32 ? SF_FORMAT_PCM_32 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
    info.format = container == 32 ? SF_FORMAT_WAVEX | SF_FORMAT_PCM_32 : SF_FORMAT_WAV | subtype;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr) {
        return 2;
    }
    std::vector<int> samples(static_cast<size_t>(frames) * channels);
    for (long i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Full-range values that differ per frame and channel, at the file's bit depth.
            const unsigned v = static_cast<unsigned>(i * 7919 + c * 104729 + 13);
            samples[i * channels + c] = static_cast<int>(v << (32 - bits));
            if (impulseChannel >= 0) {
                samples[i * channels + c] = i == impulseFrame && c == impulseChannel ? 0x7FFFFFFF / 10 : 0;
            }
            if (tones || sine) {
                const double hz = tones ? ToneOf(c) : kSineHz;
                const double v = (tones ? toneLevel : sineLevel) * std::sin(2 * kPi * hz * i / rate);
                // At the file's bits, held below full scale.
                const double top = std::ldexp(1.0, bits - 1) - 1;
                samples[i * channels + c] = static_cast<int>(
                    static_cast<unsigned>(static_cast<int>(std::lround(v * top))) << (32 - bits));
            }
        }
    }
    if (zeroFirst && !samples.empty()) {
        samples[0] = 0;
    }
    if (silence) {
        std::fill(samples.begin(), samples.end(), 0);
    }
    sf_writef_int(f, samples.data(), frames);
    sf_close(f);
    if (container == 32) {
        // 24 valid bits in the 32-bit containers.
        long offset = 0;
        ValidBits(path, &offset);
        std::FILE* file = offset > 0 ? std::fopen(path, "r+b") : nullptr;
        const unsigned char valid[2] = {static_cast<unsigned char>(bits), 0};
        if (file == nullptr || std::fseek(file, offset, SEEK_SET) != 0 || std::fwrite(valid, 1, 2, file) != 2) {
            if (file != nullptr) {
                std::fclose(file);
            }
            return 2;
        }
        std::fclose(file);
    }
    return 0;
}

int Same(const char* in, const char* out, long delay, const char* map) {
    Wav a, b;
    if (!Read(in, &a) || !Read(out, &b)) {
        return 1;
    }
    // A channel map: device channel c carries input channel map[c].
    if (map != nullptr) {
        std::vector<int> order;
        for (const char* p = map; *p != 0;) {
            char* end = nullptr;
            const long c = std::strtol(p, &end, 10);
            if (end == p || c < 0 || c >= a.info.channels) {
                order.clear();
                break;
            }
            order.push_back(static_cast<int>(c));
            p = *end == ',' ? end + 1 : end;
        }
        if (order.size() != static_cast<size_t>(b.info.channels)) {
            std::fprintf(stderr, "map %s: %zu channels for %d\n", map, order.size(), b.info.channels);
            return 1;
        }
        std::vector<int> mapped;
        for (size_t frame = 0; frame < static_cast<size_t>(a.info.frames); ++frame) {
            for (int c : order) {
                mapped.push_back(a.samples[frame * a.info.channels + c]);
            }
        }
        a.samples = std::move(mapped);
        a.info.channels = b.info.channels;
    }
    // A device that gets the first channels of each frame only (the chips' 8-channel render pins).
    const int channels = b.info.channels;
    if (channels < a.info.channels) {
        std::vector<int> first;
        for (size_t f = 0; f < static_cast<size_t>(a.info.frames); ++f) {
            first.insert(first.end(), a.samples.begin() + f * a.info.channels,
                         a.samples.begin() + f * a.info.channels + channels);
        }
        a.samples = std::move(first);
        a.info.channels = channels;
    }
    if (a.info.channels != b.info.channels || a.bits != b.bits || b.info.frames < a.info.frames + delay) {
        std::fprintf(stderr, "%s: %d channels %d bits %ld frames; %s: %d channels %d bits %ld frames\n", in,
                     a.info.channels, a.bits, long(a.info.frames), out, b.info.channels, b.bits, long(b.info.frames));
        return 1;
    }
    const size_t lead = static_cast<size_t>(delay) * a.info.channels;
    for (size_t i = 0; i < b.samples.size(); ++i) {
        const int expected = i >= lead && i - lead < a.samples.size() ? a.samples[i - lead] : 0;
        if (b.samples[i] != expected) {
            std::fprintf(stderr, "frame %zu channel %zu: %d, expected %d\n", i / a.info.channels,
                         i % a.info.channels, b.samples[i] >> (32 - b.bits), expected >> (32 - b.bits));
            return 1;
        }
    }
    return 0;
}

int Ramp(const char* path) {
    Wav w;
    if (!Read(path, &w) || w.bits == 0 || w.samples.size() < 2) {
        std::fprintf(stderr, "%s: no PCM samples\n", path);
        return 1;
    }
    for (size_t i = 1; i < w.samples.size(); ++i) {
        const unsigned step = 1u << (32 - w.bits);
        if (static_cast<unsigned>(w.samples[i]) != static_cast<unsigned>(w.samples[i - 1]) + step) {
            std::fprintf(stderr, "sample %zu: %d after %d\n", i, w.samples[i] >> (32 - w.bits),
                         w.samples[i - 1] >> (32 - w.bits));
            return 1;
        }
    }
    return 0;
}

int Peaks(const char* path) {
    Wav w;
    if (!Read(path, &w) || w.bits == 0) {
        std::fprintf(stderr, "%s: no PCM samples\n", path);
        return 1;
    }
    const size_t channels = static_cast<size_t>(w.info.channels);
    for (size_t c = 0; c < channels; ++c) {
        size_t at = 0;
        for (size_t f = 0; f < static_cast<size_t>(w.info.frames); ++f) {
            if (std::abs(w.samples[f * channels + c] >> (32 - w.bits)) > std::abs(w.samples[at * channels + c] >> (32 - w.bits))) {
                at = f;
            }
        }
        std::printf("%zu %zu %d\n", c, at, w.info.frames > 0 ? w.samples[at * channels + c] >> (32 - w.bits) : 0);
    }
    return 0;
}

// The amplitude (of full scale) of one frequency over frames [from, from + n) of a channel.
double Amplitude(const Wav& w, int channel, double hz, size_t from, size_t n) {
    double re = 0, im = 0;
    const size_t channels = static_cast<size_t>(w.info.channels);
    for (size_t k = 0; k < n; ++k) {
        const double v = std::ldexp(static_cast<double>(w.samples[(from + k) * channels + channel]), -31);
        const double phase = 2 * kPi * hz * static_cast<double>(from + k) / w.info.samplerate;
        re += v * std::cos(phase);
        im += v * std::sin(phase);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

int Tones(const char* path) {
    Wav w;
    constexpr size_t kFrom = 2048, kFrames = 24000;
    if (!Read(path, &w) || w.bits == 0 || static_cast<size_t>(w.info.frames) < kFrom + kFrames) {
        std::fprintf(stderr, "%s: no PCM samples or fewer than %zu frames\n", path, kFrom + kFrames);
        return 1;
    }
    const size_t channels = static_cast<size_t>(w.info.channels);
    for (size_t c = 0; c < channels; ++c) {
        long peak = 0, step = 0;
        for (size_t f = 0; f < static_cast<size_t>(w.info.frames); ++f) {
            const long v = w.samples[f * channels + c] >> (32 - w.bits);
            peak = std::max(peak, std::abs(v));
            if (f > 0) {
                step = std::max(step, std::abs(v - (w.samples[(f - 1) * channels + c] >> (32 - w.bits))));
            }
        }
        std::printf("%zu %ld %ld", c, peak, step);
        for (int t = 0; t < 8; ++t) {
            std::printf(" %.5f", Amplitude(w, static_cast<int>(c), ToneOf(t), kFrom, kFrames));
        }
        std::printf(" %.5f\n", Amplitude(w, static_cast<int>(c), kSineHz, kFrom, kFrames));
    }
    return 0;
}

// The file's format as tlvhost writes it: RATE:BITS:CHANNELS, or RATE:BITS/CONTAINER:CHANNELS for
// samples narrower than their container.
int Format(const char* path) {
    Wav w;
    if (!Read(path, &w) || w.bits == 0) {
        std::fprintf(stderr, "%s: no PCM samples\n", path);
        return 1;
    }
    const int sub = w.info.format & SF_FORMAT_SUBMASK;
    const int container = sub == SF_FORMAT_PCM_32 ? 32 : sub == SF_FORMAT_PCM_24 ? 24 : 16;
    if (container != w.bits) {
        std::printf("%d:%d/%d:%d\n", w.info.samplerate, w.bits, container, w.info.channels);
    } else {
        std::printf("%d:%d:%d\n", w.info.samplerate, w.bits, w.info.channels);
    }
    return 0;
}

int Missing(const char* in, const char* out) {
    Wav a, b;
    if (!Read(in, &a) || !Read(out, &b) || a.info.channels != b.info.channels || a.info.frames == 0) {
        return 1;
    }
    const size_t channels = static_cast<size_t>(a.info.channels);
    auto same = [&](size_t at, size_t f) {
        for (size_t c = 0; c < channels; ++c) {
            if (b.samples[at * channels + c] != a.samples[f * channels + c]) {
                return false;
            }
        }
        return true;
    };
    const size_t frames = static_cast<size_t>(a.info.frames);
    const size_t got = static_cast<size_t>(b.info.frames);
    size_t start = 0;
    while (start < got && !same(start, 0)) {
        ++start;
    }
    size_t missing = 0;
    for (size_t f = 0; f < frames; ++f) {
        missing += start + f < got && same(start + f, f) ? 0 : 1;
    }
    std::printf("%zu\n", missing);
    return 0;
}

int Counts(const char* in, const char* out) {
    Wav a, b;
    if (!Read(in, &a) || !Read(out, &b) || a.info.channels != b.info.channels || a.info.frames == 0) {
        return 1;
    }
    const size_t channels = static_cast<size_t>(a.info.channels);
    auto frameOf = [&](const Wav& w, size_t f) {
        return std::vector<int>(w.samples.begin() + f * channels, w.samples.begin() + (f + 1) * channels);
    };
    std::map<std::vector<int>, size_t> index;
    for (size_t f = 0; f < static_cast<size_t>(a.info.frames); ++f) {
        if (!index.emplace(frameOf(a, f), f).second) {
            std::fprintf(stderr, "%s: frame %zu is like an earlier one\n", in, f);
            return 1;
        }
    }
    std::vector<bool> seen(index.size(), false);
    size_t first = 0, last = 0, distinct = 0;
    bool any = false;
    for (size_t at = 0; at < static_cast<size_t>(b.info.frames); ++at) {
        auto it = index.find(frameOf(b, at));
        if (it == index.end()) {
            continue;
        }
        first = any ? first : at;
        last = at;
        any = true;
        if (!seen[it->second]) {
            seen[it->second] = true;
            ++distinct;
        }
    }
    std::printf("%zu %zu\n", index.size() - distinct, any ? last - first + 1 - distinct : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "gen" && argc >= 5) {
        return Gen(argv[2], argv[3], std::atol(argv[4]), argc > 5 ? argv[5] : "");
    }
    if (command == "same" && argc >= 4 && argc <= 6) {
        return Same(argv[2], argv[3], argc >= 5 ? std::atol(argv[4]) : 0, argc == 6 ? argv[5] : nullptr);
    }
    if (command == "ramp" && argc == 3) {
        return Ramp(argv[2]);
    }
    if (command == "peaks" && argc == 3) {
        return Peaks(argv[2]);
    }
    if (command == "format" && argc == 3) {
        return Format(argv[2]);
    }
    if (command == "tones" && argc == 3) {
        return Tones(argv[2]);
    }
    if (command == "missing" && argc == 4) {
        return Missing(argv[2], argv[3]);
    }
    if (command == "counts" && argc == 4) {
        return Counts(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: wavtool gen FILE RATE:BITS[/CONTAINER]:CHANNELS FRAMES [float | impulse:C@F | zero-first | silence | tones:A | sine:A] | same IN OUT [DELAY [MAP]] | ramp FILE | peaks FILE | tones FILE | format FILE | missing IN OUT | counts IN OUT\n");
    return 2;
}
