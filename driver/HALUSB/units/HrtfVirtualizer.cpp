/*
 * Renders eight float channels in place down to two ears. SetSampleRate places the channels:
 * PlaceChannel picks the filter table by rate, decides which ear is near and stores coefficients,
 * delays and gain in the renderer that Allocate made. Process then cuts a block into chunks of at
 * most 64 frames, and RenderChunk filters, delays and sums them, carrying input and ear history in
 * the renderer from chunk to chunk. Allocate has to come before SetSampleRate: without a renderer
 * a placement is not stored, and a new renderer has zero gains and plays silence until its
 * channels are placed.
 */
#include "HrtfVirtualizer.h"

#include "ipps.h"
#include "ntddk.h"

#include <cmath>
#include <cstring>

namespace {

constexpr ULONG kHrtfTag = POOL_TAG("HRTF");
// Room for one channel's buffers. They need (25 + 64) + 2 * (40 + 64) + 2 * 25 = 347 floats, or
// 1388 bytes; the static_assert in Allocate fails the build if a larger chunk, delay or tap count
// outgrows the area. The size must stay a multiple of 4 to keep the next channel's floats aligned.
constexpr ULONG kChannelAreaBytes = 1804;
constexpr ULONG kWorkBytes = CHrtfVirtualizer::kChannels * kChannelAreaBytes + 4096;
constexpr ULONG kHistory = kHrtfTaps;
constexpr ULONG kEarHistory = CHrtfVirtualizer::kMaxDelay;
constexpr ULONG kChunk = CHrtfVirtualizer::kChunkFrames;
constexpr LONG kStandardAzimuths[CHrtfVirtualizer::kChannels] = {-30, 30, 0, 0, -150, 150, -100, 100};
constexpr float kCoefScale = 1.0f / 32768.0f;
// Added to the channel gain in RenderChunk, so that a gain stored as 0 still multiplies by a tiny
// non-zero factor.
constexpr float kGainLeak = 1e-10f;
constexpr float kGainUnit = 1.0f / 1024.0f;

// The fold-down at rates without a table: a single tap per ear, the far ear silent, the centre at
// 0.707 to both ears (the fold-down's gains).
constexpr std::int16_t kFullTap = 32767;
constexpr std::int16_t kCentreTap = 23167; // 0.707
constexpr HrtfTableEntry FoldDownEntry(std::int16_t tap, bool bothEars) {
    HrtfTableEntry e{};
    e.nearCoef[0] = tap;
    e.farCoef[0] = bothEars ? tap : 0;
    return e;
}
constexpr HrtfTableEntry kFoldDownTable[8] = {
    FoldDownEntry(kFullTap, false),  FoldDownEntry(kFullTap, false), FoldDownEntry(kCentreTap, true),
    FoldDownEntry(kCentreTap, true), FoldDownEntry(kFullTap, false), FoldDownEntry(kFullTap, false),
    FoldDownEntry(kFullTap, false),  FoldDownEntry(kFullTap, false),
};

// Half away from zero, then truncation.
int RoundHalfAway(float v) {
    return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f);
}

// Rounds to the nearest multiple of step: -100 with step 3 gives -33.3, then -33, then -99.
int QuantizeTo(float value, int step) {
    return RoundHalfAway(value / static_cast<float>(step)) * step;
}

// out[j] = sum over k < taps of coef[k] x[j - k], x[-k] reaching into the history before x. The
// kit has no filter operation; this loop is written for the vectoriser (the unit is built with -O3
// and without fused multiply-adds, so every product is rounded before its sum as in the kit).
void DirectFir(const float* __restrict x, const float* __restrict coef, int taps, float* __restrict out, int n) {
    // The output is cleared first because the taps are added one at a time over the whole block;
    // with taps 0 it stays silent. The highest tap, 24, reads 24 samples before x, which the
    // kHistory samples in front of the block cover.
    for (int j = 0; j < n; ++j) {
        out[j] = 0.0f;
    }
    for (int k = 0; k < taps; ++k) {
        const float c = coef[k];
        const float* xk = x - k;
        for (int j = 0; j < n; ++j) {
            out[j] += c * xk[j];
        }
    }
}

} // namespace

// Per channel: input history and block, both ear blocks with their delay history, coefficients.
struct CHrtfChannel {
    float* input;    // kHistory + kChunk
    float* ear[2];   // kEarHistory + kChunk each
    float* coef[2];  // kHrtfTaps each
    int taps;        // taps up to the last non-zero coefficient of either ear
    UCHAR delay[2];
    float azimuth;
    float elevation;
    float distanceGain;
    SHORT gain; // 1/1024
};

struct CHrtfRenderer {
    UCHAR* work;
    CHrtfChannel channel[CHrtfVirtualizer::kChannels];
    float* sum[2]; // the two ears of a chunk
    SHORT lfeGain; // 1/1024
    UCHAR lfeInto[2];
};

CHrtfVirtualizer::CHrtfVirtualizer() : m_ReferenceDistance(30.0f), m_SampleRate(48000), m_pRenderer(nullptr) {
    for (ULONG c = 0; c < kChannels; ++c) {
        m_Azimuth[c] = kStandardAzimuths[c];
    }
}

CHrtfVirtualizer::~CHrtfVirtualizer() {
    Free();
}

// The work area goes first because its pointer lives in the renderer. Clearing m_pRenderer makes a
// second call harmless and lets Allocate build a new renderer, whose channels then have to be
// placed again.
void CHrtfVirtualizer::Free() {
    if (m_pRenderer != nullptr) {
        if (m_pRenderer->work != nullptr) {
            ExFreePoolWithTag(m_pRenderer->work, kHrtfTag);
        }
        ExFreePoolWithTag(m_pRenderer, kHrtfTag);
        m_pRenderer = nullptr;
    }
}

bool CHrtfVirtualizer::Allocate() {
    if (m_pRenderer != nullptr) {
        return true;
    }
    auto* r = static_cast<CHrtfRenderer*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CHrtfRenderer), kHrtfTag));
    if (r == nullptr) {
        return false;
    }
    // Zeroed memory means no taps, no delay and no gain, and the zeroed work area below means
    // silent history.
    std::memset(r, 0, sizeof *r);
    r->work = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kWorkBytes, kHrtfTag));
    if (r->work == nullptr) {
        ExFreePoolWithTag(r, kHrtfTag);
        return false;
    }
    std::memset(r->work, 0, kWorkBytes);
    for (ULONG c = 0; c < kChannels; ++c) {
        float* area = reinterpret_cast<float*>(r->work + c * kChannelAreaBytes);
        CHrtfChannel& ch = r->channel[c];
        ch.input = area;
        ch.ear[0] = ch.input + kHistory + kChunk;
        ch.ear[1] = ch.ear[0] + kEarHistory + kChunk;
        ch.coef[0] = ch.ear[1] + kEarHistory + kChunk;
        ch.coef[1] = ch.coef[0] + kHrtfTaps;
    }
    static_assert((kHistory + kChunk + 2 * (kEarHistory + kChunk) + 2 * kHrtfTaps) * sizeof(float) <= kChannelAreaBytes,
                  "channel area");
    // The two ear sums lie behind the eight channel areas and use 512 of the 4096 extra bytes.
    r->sum[0] = reinterpret_cast<float*>(r->work + kChannels * kChannelAreaBytes);
    r->sum[1] = r->sum[0] + kChunk;
    r->lfeInto[0] = 1;
    r->lfeInto[1] = 1;
    // Published last, so a failed allocation leaves m_pRenderer null and Process passes the signal
    // through.
    m_pRenderer = r;
    return true;
}

bool CHrtfVirtualizer::HasTable(ULONG rate) {
    return rate == 44100 || rate == 48000;
}

// This is also the way a new reference distance takes effect, since SetReferenceDistance just
// stores it. Source and reference distance are equal here, so each channel gets the distance gain
// 1.
void CHrtfVirtualizer::SetSampleRate(ULONG rate) {
    m_SampleRate = rate;
    for (ULONG c = 0; c < kChannels; ++c) {
        PlaceChannel(c, static_cast<float>(m_Azimuth[c]), 0.5f, m_ReferenceDistance);
    }
}

bool CHrtfVirtualizer::SetReferenceDistance(float distance) {
    // Written as a negated comparison so that NaN, which compares false, is refused too.
    if (!(distance > 0) || !std::isfinite(distance)) {
        return false;
    }
    m_ReferenceDistance = distance;
    return true;
}

// Stores one channel's filter, delays and gain for a direction and distance. The table entry is
// chosen by slot alone; the direction decides just which ear gets the near response.
bool CHrtfVirtualizer::PlaceChannel(ULONG slot, float azimuth, float elevation, float distance) {
    if (slot >= kChannels || !std::isfinite(azimuth) || !std::isfinite(elevation) || !std::isfinite(distance)) {
        return false;
    }
    float a = std::fmod(azimuth, 360.0f);
    // After fmod the angle lies between -360 and 360, so one turn is enough to bring it into
    // -180..180: 270 becomes -90.
    a = a > 180.0f ? a - 360.0f : (a < -180.0f ? a + 360.0f : a);
    const float e = elevation < -90.0f ? -90.0f : (elevation > 90.0f ? 90.0f : elevation);

    const HrtfTableEntry* table = m_SampleRate == 44100 ? kHrtfTable44100
                                  : m_SampleRate == 48000 ? kHrtfTable48000
                                                          : kFoldDownTable;
    const int qe = QuantizeTo(e, 6);
    int qa = 0;
    // At the poles left and right have no meaning, so the azimuth counts as 0.
    if (qe != 90 && qe != -90) {
        const float ae = std::fabs(e);
        qa = QuantizeTo(a, ae <= 30.0f ? 3 : (ae <= 60.0f ? 6 : 12));
        // -180 and 180 are the same direction and count as 180, hence as not left: -179 rounds to
        // -180 with step 3 and becomes 180.
        if (qa < -177) {
            qa += 360;
        }
    }
    const HrtfTableEntry& entry = table[slot];
    // A source on the left (negative azimuth) reaches the left ear first.
    const bool leftNear = qa < 0;
    const std::int16_t* coef[2] = {leftNear ? entry.nearCoef : entry.farCoef, leftNear ? entry.farCoef : entry.nearCoef};
    const int delay[2] = {leftNear ? entry.nearDelay : entry.farDelay, leftNear ? entry.farDelay : entry.nearDelay};

    float g = distance > 0 ? m_ReferenceDistance / distance : kMaxDistanceGain;
    // The negated test also catches an infinite quotient from a very small distance. The limit
    // keeps the stored gain in a SHORT: 1024 * 6.31 gives 6461.
    if (!(g <= kMaxDistanceGain)) {
        g = kMaxDistanceGain;
    }
    CHrtfRenderer* r = m_pRenderer;
    if (r == nullptr) {
        return true;
    }
    CHrtfChannel& ch = r->channel[slot];
    // The low-frequency channel has no filter; it keeps just its position and a gain, stored in
    // the renderer.
    if (slot != kLfeChannel) {
        int taps = 0;
        for (int ear = 0; ear < 2; ++ear) {
            for (int k = 0; k < kHrtfTaps; ++k) {
                ch.coef[ear][k] = static_cast<float>(coef[ear][k]) * kCoefScale;
                // The count covers the longer of the two ears because both are filtered with the
                // same number of taps. A fold-down entry has one tap, so its channels cost a
                // single pass.
                if (coef[ear][k] != 0 && k + 1 > taps) {
                    taps = k + 1;
                }
            }
            const int d = delay[ear];
            // RenderChunk reads this many samples back from the ear block, and no more than
            // kMaxDelay lie in front of it.
            ch.delay[ear] = static_cast<UCHAR>(d < 0 ? 0 : (d > static_cast<int>(kMaxDelay) ? kMaxDelay : d));
        }
        ch.taps = taps;
    }
    ch.azimuth = a;
    ch.elevation = e;
    ch.distanceGain = g;
    const SHORT gain = static_cast<SHORT>(1024.0f * g);
    if (slot == kLfeChannel) {
        r->lfeGain = gain;
    } else {
        ch.gain = gain;
    }
    return true;
}

void CHrtfVirtualizer::Process(float* const* channels, float* const*, ULONG frames) {
    if (m_pRenderer == nullptr || channels == nullptr) {
        return;
    }
    for (ULONG done = 0; done < frames;) {
        const ULONG n = frames - done < kChunk ? frames - done : kChunk;
        RenderChunk(channels, done, n);
        done += n;
    }
}

// Needs n of at most kChunk and a buffer for each of the eight channels. The inputs are read into
// the sums before the ears are written to channels 0 and 1, which are inputs themselves.
void CHrtfVirtualizer::RenderChunk(float* const* channels, ULONG offset, ULONG n) {
    CHrtfRenderer* r = m_pRenderer;
    const int len = static_cast<int>(n);
    ippsZero_32f(r->sum[0], len);
    ippsZero_32f(r->sum[1], len);
    for (ULONG s = 0; s < kChannels; ++s) {
        if (s == kLfeChannel) {
            continue;
        }
        CHrtfChannel& ch = r->channel[s];
        ippsCopy_32f(channels[s] + offset, ch.input + kHistory, len);
        const float gain = static_cast<float>(ch.gain) * kGainUnit + kGainLeak;
        for (int ear = 0; ear < 2; ++ear) {
            // Direct form, vectorised over the block: ear[j] = sum over k of coef[k] x[j - k].
            float* out = ch.ear[ear] + kEarHistory;
            DirectFir(ch.input + kHistory, ch.coef[ear], ch.taps, out, len);
            // Starting the read earlier delays the ear: with a delay of 10 the first output sample
            // is the one filtered 10 samples before this chunk.
            ippsAddProductC_32f(out - ch.delay[ear], gain, r->sum[ear], len);
            // Keep the last kEarHistory samples for the next chunk's delayed reads.
            ippsCopy_32f(ch.ear[ear] + n, ch.ear[ear], static_cast<int>(kEarHistory));
        }
        // Moves the last 25 input samples to the front for the next chunk's filter; for n = 64
        // these are samples 64 to 88 of the buffer.
        ippsCopy_32f(ch.input + n, ch.input, static_cast<int>(kHistory));
    }
    const float* lfe = channels[kLfeChannel] + offset;
    // At the reference distance lfeGain is 1024, which gives 0.5 here and 0.59375 after the output
    // gain.
    const float lfeGain = 0.5f * static_cast<float>(r->lfeGain) * kGainUnit;
    for (int ear = 0; ear < 2; ++ear) {
        if (r->lfeInto[ear]) {
            ippsAddProductC_32f(lfe, lfeGain, r->sum[ear], len);
        }
        ippsMulC_32f(r->sum[ear], kOutputGain, channels[ear] + offset, len);
    }
    for (ULONG c : {2u, 4u, 5u, 6u, 7u}) {
        ippsZero_32f(channels[c] + offset, len);
    }
}
