// Test helper for tlvhost: writes WAV files with a different value in every frame and channel,
// and checks what tlvhost wrote.
//   wavtool gen FILE RATE:BITS[/CONTAINER]:CHANNELS FRAMES
//                            [float | impulse:C@F | zero-first | silence | tones:A | sine:A | ramp |
//                             fade | period:H:P | coarse]
//                            (BITS 16, 24 or 32; 24/32: WAVE_FORMAT_EXTENSIBLE, 24 valid bits in
//                            32-bit containers; impulse: silence but for a tenth of full scale in
//                            channel C at frame F; zero-first: the first frame's first sample is 0;
//                            silence: all 0; tones: channel C a sine of 300 + 200 C Hz at A of
//                            full scale; sine: every channel the same 1000 Hz sine at A; ramp:
//                            every sample of frame i is i, from (0, 0); fade: channel C a sine of
//                            997.3 + 502.1 C Hz at half scale, faded in from 0 over 960 frames; period:
//                            H frames that all differ, then the next P repeated; coarse: frames
//                            told apart by the top 16 bits of channels 0 and 1 (the lower bits
//                            away from a step of them, the other channels below 2^-21 of full
//                            scale), for a float path)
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
//   wavtool counts IN OUT    tlvhost's reception check of OUT against IN (its channels at OUT's
//                            bits): prints "LOST REPEATED"
//   wavtool frames IN OUT [SHIFT]  this test's own count of OUT against IN: each OUT frame is the IN
//                            frame whose samples (in OUT's bits, a 4-, 6- or 8-channel IN on a
//                            stereo OUT folded) agree with it above the low SHIFT bits, when only
//                            one does, or the next (previous) IN frame after (before) one found
//                            when it agrees; prints "LOST REPEATED DIFFERING MOST": IN's frames
//                            OUT never holds, OUT's frames from IN's first to its last found that
//                            brought no new one, the frames found with other values and their
//                            largest difference in OUT's LSB (rounded up); for a silent IN, the
//                            frames OUT lacks of IN's number, and OUT all silent
//   wavtool steps FILE NEAR  FILE is a recording of the microphone's ramp: prints "GAPS LOST
//                            REPEATED", each step of its frames other than one a gap of the frames
//                            that step leaves out modulo the ramp's period, the count nearest NEAR
//                            (a step back or none: repeated frames)
//   wavtool via A-IN A-OUT IN OUT [SHIFT]  OUT holds at every place the IN frame that A-OUT holds
//                            of A-IN there (silence where A-OUT holds none): prints the figures of
//                            frames A-IN A-OUT SHIFT
#include "reception.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    const bool ramp = option == "ramp";
    const bool fade = option == "fade";
    const bool coarse = option == "coarse";
    long head = -1, period = 0;
    const bool periodic = std::sscanf(option.c_str(), "period:%ld:%ld", &head, &period) == 2 && head >= 0 && period > 0;
    long impulseChannel = -1, impulseFrame = -1;
    double toneLevel = 0, sineLevel = 0;
    const bool tones = std::sscanf(option.c_str(), "tones:%lf", &toneLevel) == 1 && toneLevel > 0 && toneLevel <= 1;
    const bool sine = std::sscanf(option.c_str(), "sine:%lf", &sineLevel) == 1 && sineLevel > 0 && sineLevel <= 1;
    if (!option.empty() && !asFloat && !zeroFirst && !silence && !tones && !sine && !ramp && !fade && !coarse &&
        !periodic &&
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
            const long at = periodic && i >= head ? head + (i - head) % period : i;
            const unsigned v = static_cast<unsigned>(at * 7919 + c * 104729 + 13);
            samples[i * channels + c] = static_cast<int>(v << (32 - bits));
            if (ramp) {
                samples[i * channels + c] = static_cast<int>(static_cast<unsigned>(i) << (32 - bits));
            }
            if (fade) {
                const double level = 0.5 * std::min(1.0, i / 960.0);
                const double top = std::ldexp(1.0, bits - 1) - 1;
                const long value = std::lround(level * std::sin(2 * kPi * (997.3 + 502.1 * c) * i / rate) * top);
                samples[i * channels + c] = static_cast<int>(static_cast<unsigned>(static_cast<int>(value)) << (32 - bits));
            }
            if (coarse) {
                // Whole steps of 2^16 in the top bits (held off full scale, so that a fold of the
                // small other channels cannot clip), the lower bits from 0x2000 to 0x2FFF.
                const unsigned low = 0x2000u + static_cast<unsigned>((i * 37 + c * 11) % 0x1000);
                const long step = (i * 7919 + c * 104729) % 65024 - 32512;
                const unsigned small = static_cast<unsigned>((i * 131 + c * 17) % 0x400);
                samples[i * channels + c] =
                    c < 2 ? static_cast<int>(static_cast<unsigned>(step) << 16 | low) : static_cast<int>(small);
            }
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

// IN's frames as OUT's channels should carry them, in OUT's LSB: IN's channel of the same place
// (a mono IN on both), or a 4-, 6- or 8-channel IN folded onto a stereo OUT (front + back,
// centre at 0.707, LFE, side), held to full scale; IN's samples at OUT's bits.
std::vector<double> Expected(const Wav& in, const Wav& out) {
    const size_t from = static_cast<size_t>(in.info.channels), to = static_cast<size_t>(out.info.channels);
    const size_t frames = static_cast<size_t>(in.info.frames);
    std::vector<double> e(frames * to, 0.0);
    const double unit = std::ldexp(1.0, 32 - out.bits);
    // The stream carries OUT's bits: each sample cut to them before any fold.
    auto at = [&](size_t f, size_t c) { return std::floor(in.samples[f * from + c] / unit); };
    const bool fold = to == 2 && (from == 4 || from == 6 || from == 8);
    const double full = std::ldexp(1.0, out.bits - 1);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < to; ++c) {
            double v = 0;
            if (fold) {
                v = from == 4 ? at(f, c) + at(f, 2 + c)
                              : at(f, c) + static_cast<double>(0.707f) * at(f, 2) + at(f, 3) + at(f, 4 + c) +
                                    (from == 8 ? at(f, 6 + c) : 0.0);
                v = std::max(-full, std::min(full - 1, v));
            } else if (c < from || from == 1) {
                v = at(f, from == 1 ? 0 : c);
            }
            e[f * to + c] = v;
        }
    }
    return e;
}

int Counts(const char* in, const char* out) {
    Wav a, b;
    if (!Read(in, &a) || !Read(out, &b) || a.info.frames == 0 || b.bits == 0) {
        return 1;
    }
    tlvhost::ReceptionReference reference;
    reference.channels = static_cast<size_t>(b.info.channels);
    reference.samples = Expected(a, b);
    std::vector<int32_t> device(b.samples.size());
    for (size_t i = 0; i < device.size(); ++i) {
        device[i] = b.samples[i] >> (32 - b.bits);
    }
    const tlvhost::Reception r = tlvhost::CheckReception(reference, device);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.repeated));
    return 0;
}

// This test's own count: the IN frame each OUT frame holds (-1: none).
struct Found {
    std::vector<long> index;
    unsigned long long lost = 0, repeated = 0, differing = 0, most = 0;
};

bool Find(const char* in, const char* out, int shift, Found* found, Wav* a = nullptr, Wav* b = nullptr) {
    Wav ownA, ownB;
    a = a != nullptr ? a : &ownA;
    b = b != nullptr ? b : &ownB;
    if (!Read(in, a) || !Read(out, b) || a->info.frames == 0 || b->bits == 0 || shift < 0 || shift > 30) {
        return false;
    }
    const size_t channels = static_cast<size_t>(b->info.channels);
    const size_t frames = static_cast<size_t>(a->info.frames), got = static_cast<size_t>(b->info.frames);
    const std::vector<double> e = Expected(*a, *b);
    const double unit = std::ldexp(1.0, shift);
    auto outAt = [&](size_t p, size_t c) { return static_cast<double>(b->samples[p * channels + c] >> (32 - b->bits)); };
    auto keyOf = [&](auto value) {
        std::vector<long long> k(channels);
        for (size_t c = 0; c < channels; ++c) {
            k[c] = static_cast<long long>(std::floor(value(c) / unit));
        }
        return k;
    };
    std::map<std::vector<long long>, long> byKey; // -1: more than one frame
    for (size_t f = 0; f < frames; ++f) {
        bool silent = true;
        for (size_t c = 0; c < channels; ++c) {
            silent = silent && e[f * channels + c] == 0;
        }
        if (silent) {
            continue;
        }
        auto [it, fresh] = byKey.emplace(keyOf([&](size_t c) { return e[f * channels + c]; }), static_cast<long>(f));
        if (!fresh) {
            it->second = -1;
        }
    }
    auto agrees = [&](size_t p, size_t f) {
        return keyOf([&](size_t c) { return outAt(p, c); }) == keyOf([&](size_t c) { return e[f * channels + c]; });
    };
    std::vector<long>& index = found->index;
    index.assign(got, -1);
    for (size_t p = 0; p < got; ++p) {
        auto it = byKey.find(keyOf([&](size_t c) { return outAt(p, c); }));
        if (it != byKey.end() && it->second >= 0) {
            index[p] = it->second;
        } else if (p > 0 && index[p - 1] >= 0 && static_cast<size_t>(index[p - 1]) + 1 < frames &&
                   agrees(p, static_cast<size_t>(index[p - 1]) + 1)) {
            index[p] = index[p - 1] + 1;
        }
    }
    for (size_t p = got; p-- > 1;) {
        if (index[p - 1] < 0 && index[p] > 0 && agrees(p - 1, static_cast<size_t>(index[p] - 1))) {
            index[p - 1] = index[p] - 1;
        }
    }
    if (byKey.empty()) {
        // Silence: the device's frames by their number, every one silent.
        for (int v : b->samples) {
            found->differing += v != 0 ? 1 : 0;
        }
        found->lost = got >= frames ? 0 : frames - got;
        return found->differing == 0;
    }
    std::vector<bool> seen(frames, false);
    long first = -1, last = -1;
    for (size_t p = 0; p < got; ++p) {
        if (index[p] >= 0) {
            first = first < 0 ? static_cast<long>(p) : first;
            last = static_cast<long>(p);
        }
    }
    unsigned long long distinct = 0;
    double most = 0;
    for (long p = first; p >= 0 && p <= last; ++p) {
        const long f = index[static_cast<size_t>(p)];
        if (f < 0 || seen[static_cast<size_t>(f)]) {
            ++found->repeated;
            continue;
        }
        seen[static_cast<size_t>(f)] = true;
        ++distinct;
        double d = 0;
        for (size_t c = 0; c < channels; ++c) {
            d = std::max(d, std::fabs(outAt(static_cast<size_t>(p), c) - e[static_cast<size_t>(f) * channels + c]));
        }
        if (d >= 1) {
            ++found->differing;
            most = std::max(most, d);
        }
    }
    found->lost = frames - distinct;
    found->most = static_cast<unsigned long long>(std::ceil(most));
    return true;
}

void PrintFound(const Found& f) {
    std::printf("%llu %llu %llu %llu\n", f.lost, f.repeated, f.differing, f.most);
}

int Frames(const char* in, const char* out, int shift) {
    Found found;
    if (!Find(in, out, shift, &found)) {
        return 1;
    }
    PrintFound(found);
    return 0;
}

int Steps(const char* path, long near) {
    Wav w;
    if (!Read(path, &w) || w.bits == 0 || w.info.frames < 2) {
        std::fprintf(stderr, "%s: no PCM samples\n", path);
        return 1;
    }
    const unsigned long long channels = static_cast<unsigned long long>(w.info.channels);
    const unsigned long long period = (1ull << w.bits) / channels;
    unsigned long long gaps = 0, lost = 0, repeated = 0;
    for (size_t f = 1; f < static_cast<size_t>(w.info.frames); ++f) {
        const unsigned now = static_cast<unsigned>(w.samples[f * channels]) >> (32 - w.bits);
        const unsigned before = static_cast<unsigned>(w.samples[(f - 1) * channels]) >> (32 - w.bits);
        const unsigned long long step = ((now - before) & ((1ull << w.bits) - 1)) / channels;
        if (step == 1) {
            continue;
        }
        if (step == 0) {
            ++repeated;
            continue;
        }
        // Frames left out: step - 1 plus whole periods, as many as come nearest NEAR.
        const long long residue = static_cast<long long>(step) - 1;
        const long long rounds = std::max(0LL, std::llround(static_cast<double>(near - residue) / period));
        const unsigned long long out = static_cast<unsigned long long>(residue + rounds * static_cast<long long>(period));
        if (near < residue / 2 && step > period / 2) {
            repeated += period - step + 1; // a step back
            continue;
        }
        ++gaps;
        lost += out;
    }
    std::printf("%llu %llu %llu\n", gaps, lost, repeated);
    return 0;
}

int Via(const char* aIn, const char* aOut, const char* in, const char* out, int shift) {
    Found found;
    Wav ramp, rampOut, b, bOut;
    if (!Find(aIn, aOut, shift, &found, &ramp, &rampOut) || !Read(in, &b) || !Read(out, &bOut) ||
        b.info.channels != bOut.info.channels || bOut.info.frames != rampOut.info.frames ||
        b.info.frames != ramp.info.frames) {
        std::fprintf(stderr, "via: the runs do not match in frames or channels\n");
        return 1;
    }
    const size_t channels = static_cast<size_t>(b.info.channels);
    for (size_t p = 0; p < found.index.size(); ++p) {
        for (size_t c = 0; c < channels; ++c) {
            const long f = found.index[p];
            const int expected = f >= 0 ? b.samples[static_cast<size_t>(f) * channels + c] : 0;
            if (bOut.samples[p * channels + c] != expected) {
                std::fprintf(stderr, "%s frame %zu channel %zu: %d, expected %d (frame %ld of %s)\n", out, p, c,
                             bOut.samples[p * channels + c], expected, f, in);
                return 1;
            }
        }
    }
    PrintFound(found);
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
    if (command == "frames" && (argc == 4 || argc == 5)) {
        return Frames(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
    }
    if (command == "steps" && argc == 4) {
        return Steps(argv[2], std::atol(argv[3]));
    }
    if (command == "via" && (argc == 6 || argc == 7)) {
        return Via(argv[2], argv[3], argv[4], argv[5], argc == 7 ? std::atoi(argv[6]) : 0);
    }
    std::fprintf(stderr, "usage: wavtool gen FILE RATE:BITS[/CONTAINER]:CHANNELS FRAMES [float | impulse:C@F | zero-first | silence | tones:A | sine:A | ramp | fade | period:H:P | coarse] | same IN OUT [DELAY [MAP]] | ramp FILE | peaks FILE | tones FILE | format FILE | missing IN OUT | counts IN OUT | frames IN OUT [SHIFT] | steps FILE NEAR | via A-IN A-OUT IN OUT [SHIFT]\n");
    return 2;
}
