// The speaker placement mixer, the HRTF virtualizer and the software surround unit: routes and
// gains, the binaural responses, the two paths of the unit and its fades, parameters through
// "Settings", and values that must not reach the output.
#include "DspMath.h"
#include "HrtfTables.h"
#include "HrtfVirtualizer.h"
#include "SpeakerPlacementMixer.h"
#include "SurroundEffectUnit.h"
#include "device_fixture.h"
#include "fade_run.h"
#include "kit_test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Pool tag for the surround units that InitUnit allocates.
constexpr ULONG kTestTag = POOL_TAG("test");
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Channel of each placement slot (extensible order).
constexpr ULONG kChannelOfSlot[8] = {0, 1, 4, 5, 2, 6, 7, 3};

// A planar block of audio: ch owns the samples, table holds the channel pointers that the
// processing calls take. The constructor starts each sample at zero, so a fresh object is a silent
// block.
struct Channels {
    std::vector<std::vector<float>> ch;
    std::vector<float*> table;
    Channels(ULONG count, ULONG frames) : ch(count, std::vector<float>(frames)), table(count) {
        for (ULONG c = 0; c < count; ++c) {
            table[c] = ch[c].data();
        }
    }
    // Rebuilds the pointer table on each call, because a copied Channels has copied the source's
    // pointers too; without the refresh, processing the copy would write into the original. The
    // offset moves the start of each channel by that many frames. The table is shared, so a later
    // call with another offset changes what an earlier result points to.
    float* const* Ptr(ULONG offset = 0) {
        for (std::size_t c = 0; c < ch.size(); ++c) {
            table[c] = ch[c].data() + offset;
        }
        return table.data();
    }
};

// ---------------------------------------------------------------- placement mixer

class PlacementTest : public ::testing::Test {
protected:
    // Brings the eight slots to their standard positions at distance 30, where the distance gain
    // is 1. kStandard has seven entries, so the low-frequency slot 7 gets angle 0 instead of a
    // read past the end.
    void SetUp() override {
        ASSERT_TRUE(mixer.Allocate());
        for (ULONG s = 0; s < 8; ++s) {
            mixer.SetSpeaker(s, 30, s < 7 ? kStandard[s] : 0);
        }
        // Uses up the fade that the new routes start, so that each test begins with steady gains.
        Settle();
    }
    // One block fades the route in; afterwards the route is steady.
    void Settle() {
        // The block is silent, so the fade leaves no signal behind; its length doesn't matter, as
        // a fade takes one whole Process call.
        Channels c(8, 128);
        mixer.Process(c.Ptr(), c.Ptr(), 128);
    }
    // Output channels for a constant 1.0 in one slot (the route steady).
    std::vector<float> Response(ULONG slot) {
        // Feeds one slot alone and reads a frame from the middle of the block. With a steady route
        // the gain is the same over the block; a fade still running would give a value between the
        // old and the new gain, so Settle has to come first after a change.
        Channels c(8, 16);
        for (float& v : c.ch[kChannelOfSlot[slot]]) {
            v = 1.0f;
        }
        mixer.Process(c.Ptr(), c.Ptr(), 16);
        std::vector<float> out(8);
        for (ULONG ch = 0; ch < 8; ++ch) {
            out[ch] = c.ch[ch][8];
        }
        return out;
    }
    // Angles in degrees of slots 0 to 6, negative to the left. Together with kChannelOfSlot: slot
    // 0 at -30 feeds channel 0, slot 4 at 0 feeds channel 2, slot 6 at 100 feeds channel 7.
    static constexpr float kStandard[7] = {-30, 30, -150, 150, 0, -100, 100};
    CSpeakerPlacementMixer mixer;
};

// A slot that stands exactly on a speaker must not be panned: gain 1 on its own channel and
// practically nothing on the other seven.
TEST_F(PlacementTest, AStandardAngleReachesOneSpeakerOnly) {
    for (ULONG s = 0; s < 8; ++s) {
        const std::vector<float> out = Response(s);
        for (ULONG ch = 0; ch < 8; ++ch) {
            if (ch == kChannelOfSlot[s]) {
                EXPECT_NEAR(out[ch], 1.0f, 1e-6f) << "slot " << s;
            } else {
                EXPECT_LT(std::fabs(out[ch]), 1e-9f) << "slot " << s << " leaks into channel " << ch;
            }
        }
    }
}

// Halfway between two speakers both get the square root of 0.5, about 0.7071 or -3 dB, so the
// squares still add up to 1.
TEST_F(PlacementTest, MidpointSendsMinus3DbToBothNeighbours) {
    ASSERT_TRUE(mixer.SetSpeaker(0, 30, -15)); // between front left (-30) and centre (0)
    Settle();
    std::vector<float> out = Response(0);
    EXPECT_NEAR(out[0], FastSqrt(0.5f), 1e-6f);
    EXPECT_NEAR(out[2], FastSqrt(0.5f), 1e-6f);
    EXPECT_NEAR(out[0], 0.7071f, 1e-3f);
    // Side right at 125 degrees: halfway between side right (100) and back right (150).
    ASSERT_TRUE(mixer.SetSpeaker(6, 30, 125));
    Settle();
    out = Response(6);
    EXPECT_NEAR(out[7], 0.7071f, 1e-3f);
    EXPECT_NEAR(out[5], 0.7071f, 1e-3f);
}

// Constant-power panning all the way round, from -180 in steps of 7 to 177 degrees: the squared
// gains add up to 1 and no more than two speakers are fed, across the gap behind the listener as
// well.
TEST_F(PlacementTest, EnergyIsKeptForASweepOfAngles) {
    for (int a = -180; a <= 180; a += 7) {
        ASSERT_TRUE(mixer.SetSpeaker(0, 30, static_cast<float>(a)));
        Settle();
        const std::vector<float> out = Response(0);
        float energy = 0;
        int fed = 0;
        for (float v : out) {
            energy += v * v;
            // Adds 1 for each channel whose gain is above 1e-3; smaller values count as not fed.
            fed += std::fabs(v) > 1e-3f;
        }
        EXPECT_NEAR(energy, 1.0f, 2e-3f) << a << " degrees";
        EXPECT_LE(fed, 2) << a << " degrees";
    }
}

// The gain falls with the square of the distance, with 30 as unity: 60 gives (30/60)^2 = 0.25.
// Closer in it is capped, since 15 would give 4 but yields 2.37, and zero or negative distances
// land on the same cap. A huge distance fades to nothing and still gives a finite result.
TEST_F(PlacementTest, DistanceGainsAndTheirLimits) {
    struct Case {
        float distance;
        float gain;
    } cases[] = {{30, 1.0f}, {60, 0.25f}, {15, 2.37f}, {0, 2.37f}, {-40, 2.37f}, {3e38f, 0.0f}};
    for (const Case& c : cases) {
        ASSERT_TRUE(mixer.SetSpeaker(1, c.distance, 30)) << c.distance;
        Settle();
        EXPECT_NEAR(Response(1)[1], c.gain, 1e-6f) << c.distance;
        float d = 0;
        mixer.GetSpeaker(1, &d, nullptr);
        // A negative distance is accepted but stored as 0; the others come back as they were
        // given.
        EXPECT_EQ(d, c.distance < 0 ? 0.0f : c.distance);
    }
}

// Slot 7 has no direction: the 45 degrees change nothing and its signal stays on channel 3, scaled
// by (30/60)^2 = 0.25.
TEST_F(PlacementTest, TheLowFrequencySlotGetsItsDistanceGainOnly) {
    ASSERT_TRUE(mixer.SetSpeaker(7, 60, 45));
    Settle();
    const std::vector<float> out = Response(7);
    for (ULONG ch = 0; ch < 8; ++ch) {
        EXPECT_NEAR(out[ch], ch == 3 ? 0.25f : 0.0f, 1e-9f) << ch;
    }
    // The main slots kept their routes.
    EXPECT_NEAR(Response(0)[0], 1.0f, 1e-6f);
    EXPECT_LT(std::fabs(Response(0)[3]), 1e-9f);
}

// Angles are wrapped by whole turns into -180 to 180: 200 - 360 = -160, and 540 - 360 = 180. For
// 2147483648, taking off 5965232 turns (2147483520) leaves 128.
TEST_F(PlacementTest, AnglesAreBroughtIntoRangeAndBadValuesChangeNothing) {
    struct Case {
        float given;
        float stored;
    } cases[] = {{200, -160}, {-190, 170}, {540, 180}, {-180, -180}, {2147483648.0f, 128}, {-1e30f, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(mixer.SetSpeaker(4, 30, c.given)) << c.given;
        float a = 0;
        mixer.GetSpeaker(4, nullptr, &a);
        EXPECT_GE(a, -180.0f);
        EXPECT_LE(a, 180.0f);
        // At -1e30 neighbouring floats lie far more than 360 apart, so no exact angle can be
        // expected. Only the range is checked there, and the 0 in the table is not compared.
        if (c.given != -1e30f) {
            EXPECT_FLOAT_EQ(a, c.stored) << c.given;
        }
    }
    ASSERT_TRUE(mixer.SetSpeaker(4, 45, -60));
    Settle();
    const std::vector<float> before = Response(4);
    // A NaN or an infinity in either argument refuses the whole call, so the valid partner value
    // must not be stored either.
    for (auto [d, a] : {std::pair{kNaN, 10.0f}, {30.0f, kNaN}, {kInf, 10.0f}, {30.0f, -kInf}}) {
        EXPECT_FALSE(mixer.SetSpeaker(4, d, a));
    }
    // Slots run from 0 to 7, so 8 is the first index outside.
    EXPECT_FALSE(mixer.SetSpeaker(8, 30, 0));
    float d = 0, a = 0;
    mixer.GetSpeaker(4, &d, &a);
    EXPECT_EQ(d, 45.0f);
    EXPECT_EQ(a, -60.0f);
    // Exact equality also shows that the refused calls started no fade: a changed route would
    // still be fading in the 16 frames of this Response.
    EXPECT_EQ(Response(4), before);
}

// The crossfade is linear over the length of the call: at frame j of 100 the new route has j/100
// and the old one the rest. Frame 0 is still fully on the old route, frame 99 stands at 0.99, and
// the full gain comes with the next block.
TEST_F(PlacementTest, ARouteChangeFadesOverExactlyOneBlock) {
    ASSERT_TRUE(mixer.SetSpeaker(0, 30, 30)); // front left moves onto the front-right position
    Channels c(8, 100);
    for (float& v : c.ch[0]) {
        v = 1.0f;
    }
    mixer.Process(c.Ptr(), c.Ptr(), 100);
    for (ULONG j = 0; j < 100; ++j) {
        const float up = static_cast<float>(j) / 100.0f;
        EXPECT_NEAR(c.ch[0][j], 1.0f - up, 1e-5f) << j;
        EXPECT_NEAR(c.ch[1][j], up, 1e-5f) << j;
    }
    EXPECT_EQ(c.ch[1][0], 0.0f);
    EXPECT_NEAR(Response(0)[1], 1.0f, 1e-6f);
}

// ---------------------------------------------------------------- virtualizer

class VirtualizerTest : public ::testing::TestWithParam<ULONG> {
protected:
    // Runs for each sample rate that has a response table; the rate is the test parameter.
    void SetUp() override {
        ASSERT_TRUE(v.Allocate());
        v.SetSampleRate(GetParam());
    }
    // Choosing between two tables is enough because the suite is instantiated with 44100 and 48000
    // alone.
    const HrtfTableEntry* Table() const { return GetParam() == 44100 ? kHrtfTable44100 : kHrtfTable48000; }
    // Ears for a unit impulse in one channel.
    Channels Impulse(ULONG channel, ULONG frames = 128) {
        // The virtualizer works in place: the left ear comes back in channel 0, the right ear in
        // channel 1. The filter history stays in v between calls, so the block must be long enough
        // for the response to die away before the next impulse.
        Channels c(8, frames);
        c.ch[channel][0] = 1.0f;
        v.Process(c.Ptr(), nullptr, frames);
        return c;
    }
    CHrtfVirtualizer v;
};

// The table holds the coefficients as integers with 32768 standing for 1.0, so 16384 would mean a
// factor of 0.5.
constexpr float kTap = 1.0f / 32768.0f;
// The leak is far below the float spacing at 1, so in float arithmetic this rounds to exactly
// 1.0f. It is written out to mirror the gain the filter input gets.
constexpr float kG = 1.0f + 1e-10f; // channel gain 1024/1024 plus its leak

// The centre has no far-ear delay, so both ears start at frame 0 and the impulse simply reads out
// the coefficients, times the output gain 1.1875. For this entry the left ear takes the far set
// and the right ear the near set.
TEST_P(VirtualizerTest, CentreIsFilteredWithoutDelay) {
    const Channels c = Impulse(2);
    const HrtfTableEntry& e = Table()[2];
    EXPECT_EQ(e.farDelay, 0);
    for (int k = 0; k < kHrtfTaps; ++k) {
        EXPECT_FLOAT_EQ(c.ch[0][k], 1.1875f * (kG * (e.farCoef[k] * kTap))) << k;
        EXPECT_FLOAT_EQ(c.ch[1][k], 1.1875f * (kG * (e.nearCoef[k] * kTap))) << k;
    }
    // The filter is finite: after its last tap the output must be exactly zero, not merely small.
    for (ULONG j = kHrtfTaps; j < 128; ++j) {
        ASSERT_EQ(c.ch[0][j], 0.0f);
        ASSERT_EQ(c.ch[1][j], 0.0f);
    }
}

// The left ear is the near one and starts at once; the right ear gets the far coefficients after
// the entry's delay. Both tables hold about a quarter of a millisecond: 11/44100 s and 12/48000 s.
TEST_P(VirtualizerTest, FrontLeftReachesTheRightEarLater) {
    const Channels c = Impulse(0);
    const HrtfTableEntry& e = Table()[0];
    const int delay = GetParam() == 44100 ? 11 : 12;
    EXPECT_EQ(e.farDelay, delay);
    for (int k = 0; k < kHrtfTaps; ++k) {
        EXPECT_FLOAT_EQ(c.ch[0][k], 1.1875f * (kG * (e.nearCoef[k] * kTap))) << k;
        EXPECT_FLOAT_EQ(c.ch[1][delay + k], 1.1875f * (kG * (e.farCoef[k] * kTap))) << k;
    }
    // Nothing may reach the far ear before its delay has passed.
    for (int j = 0; j < delay; ++j) {
        EXPECT_EQ(c.ch[1][j], 0.0f) << j;
    }
}

// A left channel and its right counterpart must give the same two responses with the ears
// exchanged. The comparison is exact, so both sides have to go through the same coefficients and
// the same arithmetic.
TEST_P(VirtualizerTest, MirroredChannelsGiveMirroredResponses) {
    for (auto [left, right] : {std::pair{0u, 1u}, {4u, 5u}, {6u, 7u}}) {
        const Channels l = Impulse(left);
        v.SetSampleRate(GetParam()); // fresh histories are not needed: the impulses decay within 64 frames
        const Channels r = Impulse(right);
        EXPECT_EQ(l.ch[0], r.ch[1]) << left;
        EXPECT_EQ(l.ch[1], r.ch[0]) << left;
        // Keeps two silent responses from passing as mirrored ones.
        float energy = 0;
        for (float x : l.ch[0]) {
            energy += x * x;
        }
        EXPECT_GT(energy, 1e-4f) << left;
    }
}

// The low-frequency channel skips the filters and is added to both ears at half level: 0.5 * 0.5 *
// 1.1875 = 0.296875. Its own buffer keeps its samples, whereas the centre, back and side channels
// come back as zeros.
TEST_P(VirtualizerTest, LowFrequencyJoinsBothEarsAtHalfLevelAndTheOtherChannelsAreCleared) {
    Channels c(8, 64);
    for (ULONG j = 0; j < 64; ++j) {
        c.ch[3][j] = 0.5f;
    }
    for (ULONG ch : {2u, 4u, 5u, 6u, 7u}) {
        c.ch[ch][63] = 0.25f; // the last frame: its filtered output has not started yet
    }
    v.Process(c.Ptr(), nullptr, 64);
    // The last frame is left out of the ear checks, because the centre channel has no delay and
    // its first tap already lands there.
    for (ULONG j = 0; j < 63; ++j) {
        EXPECT_FLOAT_EQ(c.ch[0][j], 1.1875f * (0.5f * 1.0f * 0.5f)) << j;
        EXPECT_FLOAT_EQ(c.ch[1][j], c.ch[0][j]) << j;
        EXPECT_EQ(c.ch[3][j], 0.5f);
        for (ULONG ch : {2u, 4u, 5u, 6u, 7u}) {
            ASSERT_EQ(c.ch[ch][j], 0.0f);
        }
    }
    for (ULONG ch : {2u, 4u, 5u, 6u, 7u}) {
        EXPECT_EQ(c.ch[ch][63], 0.0f);
    }
}

// Cutting a stream into calls of any length must not change a single bit of it, so the filter and
// delay histories have to carry over between calls.
TEST_P(VirtualizerTest, ChunkedCallsKeepTheirHistory) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    Channels whole(8, 130);
    for (auto& ch : whole.ch) {
        for (float& x : ch) {
            x = u(rng);
        }
    }
    // The copy has to be taken before the first Process call, which overwrites its input.
    Channels pieces = whole;
    v.Process(whole.Ptr(), nullptr, 130);
    CHrtfVirtualizer other;
    ASSERT_TRUE(other.Allocate());
    other.SetSampleRate(GetParam());
    // The lengths run 1, 4, 7, 10, 13, 16, 19, 5, 8, 11, 14, 17, 3 and add up to 128; the next
    // would be 6 and is cut to the 2 frames left. Small and uneven pieces make the histories wrap
    // at changing places.
    for (ULONG at = 0, n = 1; at < 130; at += n, n = n % 17 + 3) {
        n = std::min<ULONG>(n, 130 - at);
        other.Process(pieces.Ptr(at), nullptr, n);
    }
    EXPECT_EQ(whole.ch[0], pieces.ch[0]);
    EXPECT_EQ(whole.ch[1], pieces.ch[1]);
}

// Random full-scale signs come close to the worst case for a filter, whose largest output for
// inputs within +-1 is the sum of its coefficient magnitudes.
TEST_P(VirtualizerTest, OutputStaysWithinTheFiltersBound) {
    // |ear| <= 1.1875 (sum over channels of the coefficient magnitudes + 0.5) for inputs within +-1.
    float bound[2] = {0.5f, 0.5f};
    for (ULONG s = 0; s < 8; ++s) {
        // Channel 3 has no filter; its half level is the 0.5 that both bounds start from.
        if (s == 3) {
            continue;
        }
        const HrtfTableEntry& e = Table()[s];
        // For the left channels 0, 4 and 6 the left ear is near. The centre falls on the other
        // side, which matches its coefficients being read the same way.
        const bool leftNear = s == 0 || s == 4 || s == 6;
        for (int k = 0; k < kHrtfTaps; ++k) {
            bound[0] += kG * std::fabs((leftNear ? e.nearCoef : e.farCoef)[k] * kTap);
            bound[1] += kG * std::fabs((leftNear ? e.farCoef : e.nearCoef)[k] * kTap);
        }
    }
    std::mt19937 rng(3);
    std::bernoulli_distribution sign;
    float peak[2] = {};
    for (int block = 0; block < 200; ++block) {
        // The input is new for each block but v is not, so its histories run through all 200
        // blocks.
        Channels c(8, 64);
        for (auto& ch : c.ch) {
            for (float& x : ch) {
                x = sign(rng) ? 1.0f : -1.0f;
            }
        }
        v.Process(c.Ptr(), nullptr, 64);
        for (int ear = 0; ear < 2; ++ear) {
            for (float x : c.ch[ear]) {
                ASSERT_TRUE(std::isfinite(x));
                peak[ear] = std::max(peak[ear], std::fabs(x));
            }
        }
    }
    // The factor 1.0001 leaves room for the rounding of the float sums.
    EXPECT_LE(peak[0], 1.1875f * bound[0] * 1.0001f);
    EXPECT_LE(peak[1], 1.1875f * bound[1] * 1.0001f);
    // Guards against an output that stays within the bound only because it is silent.
    EXPECT_GT(peak[0], 0.1f);
}

INSTANTIATE_TEST_SUITE_P(Rates, VirtualizerTest, ::testing::Values(44100u, 48000u));

// With no response table for the rate, each channel goes straight to its ear, and the centre to
// both at 0.707, with the same output gain of 1.1875. An impulse of 0.5 on the front left gives
// 0.59375, on the centre about 0.42 in each ear, in the very frame it came in. Rate 0 takes this
// road too.
TEST(VirtualizerOtherRates, RatesWithoutATablePlayTheFoldDown) {
    CHrtfVirtualizer v;
    ASSERT_TRUE(v.Allocate());
    for (ULONG rate : {96000u, 192000u, 32000u, 0u}) {
        v.SetSampleRate(rate);
        struct Case {
            ULONG channel;
            float left, right;
        } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0.707f, 0.707f}, {4, 1, 0}, {5, 0, 1}, {6, 1, 0}, {7, 0, 1}};
        for (const Case& c : cases) {
            Channels x(8, 64);
            x.ch[c.channel][5] = 0.5f;
            v.Process(x.Ptr(), nullptr, 64);
            EXPECT_NEAR(x.ch[0][5], 1.1875f * 0.5f * c.left, 1e-4f) << rate << " ch " << c.channel;
            EXPECT_NEAR(x.ch[1][5], 1.1875f * 0.5f * c.right, 1e-4f) << rate << " ch " << c.channel;
            for (ULONG j = 0; j < 64; ++j) {
                if (j != 5) {
                    ASSERT_EQ(x.ch[0][j], 0.0f) << rate;
                    ASSERT_EQ(x.ch[1][j], 0.0f) << rate;
                }
            }
        }
    }
    // The reference distance has to be above zero; NaN is refused along with zero and negative
    // values.
    EXPECT_FALSE(v.SetReferenceDistance(0));
    EXPECT_FALSE(v.SetReferenceDistance(-3));
    EXPECT_FALSE(v.SetReferenceDistance(kNaN));
    EXPECT_TRUE(v.SetReferenceDistance(15));
}

// Process must cope with an object whose Allocate was never called: it leaves all eight channels
// alone and doesn't even fold them down.
TEST(VirtualizerOtherRates, WithoutARendererTheSignalPassesUnchanged) {
    CHrtfVirtualizer v;
    v.SetSampleRate(48000);
    Channels c(8, 10);
    c.ch[4][3] = 0.3f;
    const Channels before = c;
    v.Process(c.Ptr(), nullptr, 10);
    EXPECT_EQ(c.ch, before.ch);
}

// ---------------------------------------------------------------- software processing unit

WAVEFORMATEXTENSIBLE Pcm(WORD channels, ULONG rate = 48000, WORD tag = WAVE_FORMAT_PCM) {
    // Starts from zeros, so the channel mask and the unset part of the sub-format GUID stay zero.
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    // Two bytes per sample and channel: eight channels make 16 bytes a frame, and 768000 bytes a
    // second at 48000.
    f.Format.nBlockAlign = static_cast<WORD>(2 * channels);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    // The number of bytes that WAVEFORMATEXTENSIBLE adds after the plain WAVEFORMATEX.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    // The sample format sits in the first field of the sub-format GUID, where PCM and float
    // streams are told apart, because wFormatTag says extensible for both.
    f.SubFormat.Data1 = tag;
    return f;
}

// Makes units on the fixture's device and keeps a reference to each until the end of the test.
// Units of one test use the same index and therefore the same saved parameters.
class SurroundUnitTest : public DeviceTest {
protected:
    // Appears in the names of the saved values: index 5 gives the "Unit05_" prefix that SavedParam
    // looks for.
    static constexpr ULONG kIndex = 5;

    // A unit as its terminal makes it, with the saved values of the device.
    CSurroundEffectUnit* InitUnit() {
        auto* unit = new (NonPagedPoolNx, kTestTag) CSurroundEffectUnit(nullptr, kIndex);
        unit->AddRef();
        // Goes on the list before Init, so the unit is released at the end even when Init fails.
        units_.push_back(unit);
        EXPECT_EQ(unit->Init(nullptr, fdo_), STATUS_SUCCESS);
        return unit;
    }
    CSurroundEffectUnit* NewUnit(LONG mode = 0, WAVEFORMATEXTENSIBLE format = Pcm(8)) {
        CSurroundEffectUnit* unit = InitUnit();
        // Units of one test share the device's saved values: the mode is always given.
        EXPECT_EQ(unit->SetParams(0, 1, &mode), STATUS_SUCCESS);
        // Needed before the first block, and also the moment when saved parameters reach the
        // mixer.
        EXPECT_EQ(unit->SetProcessingFormat(&format), STATUS_SUCCESS);
        return unit;
    }
    void TearDown() override {
        // The units were initialised on the fixture's device object, so they are let go before the
        // base class takes the device down.
        for (CSurroundEffectUnit* u : units_) {
            u->Release();
        }
        DeviceTest::TearDown();
    }
    static void Run(CSurroundEffectUnit* unit, Channels& c, ULONG frames, WAVEFORMATEXTENSIBLE f = Pcm(8)) {
        // For PCM streams the unit takes a table of channel pointers and works in place. A failed
        // assertion here leaves only this helper, not the test that called it.
        ASSERT_EQ(unit->Process(&f, const_cast<float**>(c.Ptr()), frames), STATUS_SUCCESS);
    }
    // The value as stored, or an empty vector if it is missing or not four bytes long; a parameter
    // never saved thus differs from a saved 0. Parameter 1 is read from "Unit05_1".
    std::vector<LONG> SavedParam(ULONG i) const {
        kmodel::RegistryValue value;
        const std::string digits = std::to_string(i);
        if (!StoredValue(u"Unit05_" + std::u16string(digits.begin(), digits.end()), &value) ||
            value.data.size() != 4) {
            return {};
        }
        LONG v;
        std::memcpy(&v, value.data.data(), 4);
        return {v};
    }
    // A signal whose level and spectrum move: a sweep, noise, silence, by channel and block.
    static void Moving(Channels& c, ULONG frames, ULONG block, float level) {
        // Seeded by the block number, so the same block always gets the same noise.
        std::mt19937 rng(block * 31 + 1);
        std::uniform_real_distribution<float> u(-1, 1);
        for (std::size_t ch = 0; ch < c.ch.size(); ++ch) {
            for (ULONG j = 0; j < frames; ++j) {
                const ULONG t = block * frames + j;
                // The three kinds of signal rotate: in block 0 channel 0 has the sweep, channel 1
                // noise and channel 2 silence; in block 1 channel 0 has the noise. Channels
                // therefore start and stop at block edges.
                const ULONG phase = (block + ch) % 3;
                // The product is taken from the left, in float from the first step on, so t * t
                // never overflows as an integer.
                c.ch[ch][j] = phase == 0   ? level * std::sin(1e-5f * t * t + ch)
                              : phase == 1 ? level * u(rng)
                                           : 0.0f;
            }
        }
    }
    std::vector<CSurroundEffectUnit*> units_;
};

// The format passed with the block decides: although the unit was set up for PCM, a float stream
// is taken as one interleaved buffer and must come back bit for bit.
TEST_F(SurroundUnitTest, AFloatStreamPassesUntouched) {
    CSurroundEffectUnit* unit = NewUnit(1);
    Channels c(8, 256);
    Moving(c, 256, 0, 0.8f);
    std::vector<float> interleaved(8 * 256, 0.25f);
    const std::vector<float> before = interleaved;
    WAVEFORMATEXTENSIBLE f = Pcm(8, 48000, WAVE_FORMAT_IEEE_FLOAT);
    ASSERT_EQ(unit->Process(&f, interleaved.data(), 256), STATUS_SUCCESS);
    EXPECT_EQ(interleaved, before);
}

// Mode 0 is the path without the virtualizer: a plain stereo mix followed by the limiter.
TEST_F(SurroundUnitTest, FoldDownModeGivesTheLimitedStereoMix) {
    CSurroundEffectUnit* unit = NewUnit(0);
    constexpr ULONG kFrames = 512;
    Channels in(8, kFrames);
    for (ULONG ch = 0; ch < 8; ++ch) {
        for (ULONG j = 0; j < kFrames; ++j) {
            // Each channel has its own level and frequency, so a swapped, missing or doubled
            // channel would show in the sums. The levels are small enough to keep the mix well
            // under full scale.
            in.ch[ch][j] = 0.02f * static_cast<float>(ch + 1) * std::sin(0.01f * static_cast<float>(j * (ch + 2)));
        }
    }
    Channels out = in;
    Run(unit, out, kFrames);
    // FL FR C LFE BL BR SL SR: left = FL + 0.707 C + LFE + BL + SL, right = FR + 0.707 C + LFE + BR + SR,
    // 256 frames late (the limiter's look-ahead), at gain 1 (far below the ceiling).
    for (ULONG j = 0; j + 256 < kFrames; ++j) {
        const auto& x = in.ch;
        const float left = x[0][j] + 0.707f * x[2][j] + x[3][j] + x[4][j] + x[6][j];
        const float right = x[1][j] + 0.707f * x[2][j] + x[3][j] + x[5][j] + x[7][j];
        ASSERT_NEAR(out.ch[0][j + 256], left, 1e-6f) << j;
        ASSERT_NEAR(out.ch[1][j + 256], right, 1e-6f) << j;
    }
    // Until the look-ahead has filled, the limiter puts out exact silence.
    for (ULONG j = 0; j < 256; ++j) {
        ASSERT_EQ(out.ch[0][j], 0.0f);
    }
}

// At 48000 the 4 ms are 192 frames: 96 to fade the old path out and 96 to fade the new one in.
// With blocks of 480 the whole dip lies within one call, with 48 it spans four, and the result
// must be the same.
TEST_F(SurroundUnitTest, SwitchingPathsDipsThroughSilenceOver4Ms) {
    for (const LONG from : {0, 1}) {
        for (const ULONG block : {480u, 48u}) {
            // Three units see the same blocks: two steady references and one that switches.
            CSurroundEffectUnit* a = NewUnit(0);
            CSurroundEffectUnit* b = NewUnit(1);
            CSurroundEffectUnit* x = NewUnit(from);
            // A multiple of both block lengths, so the switch falls on a block edge: before block
            // 2 of 480 frames, or before block 20 of 48.
            constexpr ULONG kWarm = 960;
            const ULONG blocks = (kWarm + 480) / block;
            const LONG to = 1 - from;
            for (ULONG k = 0; k < blocks; ++k) {
                if (k * block == kWarm) {
                    ASSERT_EQ(x->SetParams(0, 1, &to), STATUS_SUCCESS);
                }
                Channels ca(8, block);
                // All three units need identical input from the first block on, since their output
                // depends on earlier frames as well.
                Moving(ca, block, k, 0.3f);
                Channels cb = ca;
                Channels cx = ca;
                Run(a, ca, block);
                Run(b, cb, block);
                Run(x, cx, block);
                if (k * block < kWarm) {
                    // Before the switch the unit must match the steady reference of its own mode
                    // exactly.
                    ASSERT_EQ(cx.ch[0], (from ? cb : ca).ch[0]);
                    continue;
                }
                const Channels& oldPath = from ? cb : ca;
                const Channels& newPath = from ? ca : cb;
                for (ULONG ch = 0; ch < 2; ++ch) {
                    for (ULONG j = 0; j < block; ++j) {
                        // Frames since the switch. The gain is 1 at p = 0 and reaches 0 at p = 95;
                        // the new path starts at 0 at p = 96 and is back at 1 at p = 191. The
                        // paths are never heard together, so their differing phases can't comb.
                        const ULONG p = k * block + j - kWarm;
                        const float expected = p < 96   ? oldPath.ch[ch][j] * (1.0f - static_cast<float>(p) / 95.0f)
                                               : p < 192 ? newPath.ch[ch][j] * (static_cast<float>(p - 96) / 95.0f)
                                                         : newPath.ch[ch][j];
                        ASSERT_NEAR(cx.ch[ch][j], expected, 1e-6f)
                            << "from " << from << ", blocks of " << block << ", frame " << p;
                    }
                }
            }
            EXPECT_EQ(x->Transition(), CSurroundEffectUnit::kSteady);
        }
    }
}

// Largest step between neighbouring samples of a signal.
float LargestStep(const std::vector<float>& x) {
    // Gives 0 for a signal with fewer than two samples.
    float largest = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
    }
    return largest;
}

TEST_F(SurroundUnitTest, SwitchingBackDuringTheDipTurnsItAroundWithoutAStep) {
    // The mode changes at a block boundary and changes back at the first boundary at or after 0 %,
    // 50 % or 90 % of the 192-frame dip, for several block lengths: the ears never step further
    // than twice the sine's own largest step on either path, and end on the old path exactly.
    const float w = 2.0f * 3.14159265f * 1000.0f / 48000.0f;
    for (const ULONG block : {48u, 96u, 441u, 480u}) {
        for (const ULONG percent : {0u, 50u, 90u}) {
            for (const LONG from : {0, 1}) {
                SCOPED_TRACE("blocks of " + std::to_string(block) + ", back at " + std::to_string(percent) +
                             " %, from mode " + std::to_string(from));
                CSurroundEffectUnit* a = NewUnit(0);
                CSurroundEffectUnit* b = NewUnit(1);
                CSurroundEffectUnit* x = NewUnit(from);
                // Rounds 1024 up to a block edge: 1056 for blocks of 48 and 96, 1323 for 441 and
                // 1440 for 480.
                const ULONG change = (1024 + block - 1) / block * block;
                // The same rounding for the way back: 50 % of 192 is 96, so blocks of 48 return at
                // 1056 + 96 = 1152, at the bottom of the dip. At 0 % both changes come before the
                // same block.
                const ULONG back = change + (percent * 192 / 100 + block - 1) / block * block;
                const ULONG end = back + 960;
                const LONG to = 1 - from;
                std::vector<float> outA[2], outB[2], outX[2];
                for (ULONG t0 = 0; t0 < end; t0 += block) {
                    // This check has to stand before the next one: at 0 % both apply in the same
                    // turn, and the unit must see the new mode first and then the old one.
                    if (t0 == change) {
                        ASSERT_EQ(x->SetParams(0, 1, &to), STATUS_SUCCESS);
                    }
                    if (t0 == back) {
                        ASSERT_EQ(x->SetParams(0, 1, &from), STATUS_SUCCESS);
                    }
                    Channels ca(8, block);
                    for (ULONG ch = 0; ch < 8; ++ch) {
                        for (ULONG j = 0; j < block; ++j) {
                            ca.ch[ch][j] = 0.2f * std::sin(w * static_cast<float>(t0 + j) + 0.7f * ch);
                        }
                    }
                    Channels cb = ca, cx = ca;
                    Run(a, ca, block);
                    Run(b, cb, block);
                    Run(x, cx, block);
                    // The block that ends exactly at the change is still recorded, so a step
                    // across that edge is measured too.
                    if (t0 + block < change) {
                        continue;
                    }
                    for (ULONG ch = 0; ch < 2; ++ch) {
                        outA[ch].insert(outA[ch].end(), ca.ch[ch].begin(), ca.ch[ch].end());
                        outB[ch].insert(outB[ch].end(), cb.ch[ch].begin(), cb.ch[ch].end());
                        outX[ch].insert(outX[ch].end(), cx.ch[ch].begin(), cx.ch[ch].end());
                    }
                    if (t0 + block == end) {
                        EXPECT_EQ(cx.ch[0], (from ? cb : ca).ch[0]);
                        EXPECT_EQ(cx.ch[1], (from ? cb : ca).ch[1]);
                    }
                }
                for (ULONG ch = 0; ch < 2; ++ch) {
                    // The larger step of the two steady paths is the measure, because either may
                    // be sounding during the dip.
                    const float own = std::max(LargestStep(outA[ch]), LargestStep(outB[ch]));
                    // Without a real signal on the steady paths the bound below would say nothing.
                    ASSERT_GT(own, 0.01f);
                    EXPECT_LE(LargestStep(outX[ch]), 2 * own) << "ear " << ch;
                }
                EXPECT_EQ(x->Transition(), CSurroundEffectUnit::kSteady);
            }
        }
    }
}

// Every channel count the unit takes: a switch either way and a reversal in the fall or in the
// rise of the fade. No fault, no NaN or infinity, and the ears step no further than the louder
// steady path does.
TEST_F(SurroundUnitTest, SwitchesAndReversesOnOneToEightChannels) {
    for (ULONG channels = 1; channels <= 8; ++channels) {
        for (const LONG from : {0, 1}) {
            // The fall takes frames 0 to 95 and the rise 96 to 191, so 48 turns back in the middle
            // of the fall and 144 in the middle of the rise.
            for (const ULONG reverseAfter : {48u, 144u}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, from mode " + std::to_string(from) +
                             ", back after " + std::to_string(reverseAfter));
                const WAVEFORMATEXTENSIBLE f = Pcm(static_cast<WORD>(channels));
                CSurroundEffectUnit* unit = NewUnit(from, f);
                const fadetest::FadeRun run = fadetest::RunSwitchAndReversal(
                    channels, from, reverseAfter,
                    [&](LONG mode) { ASSERT_EQ(unit->SetParams(0, 1, &mode), STATUS_SUCCESS); },
                    [&](float* const* table, ULONG frames) {
                        WAVEFORMATEXTENSIBLE format = f;
                        ASSERT_EQ(unit->Process(&format, const_cast<float**>(table), frames), STATUS_SUCCESS);
                    });
                EXPECT_TRUE(run.finite);
                // Makes sure there was sound to judge, so that the step bound can't be met by
                // silence.
                EXPECT_GT(run.steadyPeak, 0.01f);
                EXPECT_LE(run.fadeStep, run.Bound());
                EXPECT_EQ(unit->Transition(), CSurroundEffectUnit::kSteady);
            }
        }
    }
}

// A set is all or nothing: if the floating-point state can't be saved, the call fails and the
// parameters, the saved values and the mixer stay as they were.
TEST_F(SurroundUnitTest, ASetThatCannotBeAppliedIsRefusedAndChangesNothing) {
    CSurroundEffectUnit* unit = NewUnit(0);
    // Parameter 0 is the mode, 1 and 2 are distance and angle of slot 0.
    const LONG first[3] = {0, 40, -20};
    ASSERT_EQ(unit->SetParams(0, 3, first), STATUS_SUCCESS);
    const LONG second[3] = {1, 50, 10};
    // Makes the saving of the floating-point state fail until the call with 0 below ends it.
    kmodel::FailFloatingPointSaves(1);
    EXPECT_EQ(unit->SetParams(0, 3, second), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::FailFloatingPointSaves(0);
    LONG now[3] = {};
    ASSERT_EQ(unit->GetParams(0, 3, now), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(now, now + 3, first));
    // The refused values must not be left in the registry either, or the next unit would start
    // with them.
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(SavedParam(i), std::vector<LONG>{first[i]}) << i;
    }
    float d = 0, angle = 0;
    unit->PlacementMixer()->GetSpeaker(0, &d, &angle);
    EXPECT_EQ(d, 40.0f);
    EXPECT_EQ(angle, -20.0f);
    // The mode stayed too: no fade starts.
    Channels c(8, 48);
    // A mode change would start its 192-frame dip with this block, and after 48 frames it would
    // still be under way.
    Run(unit, c, 48);
    EXPECT_EQ(unit->Transition(), CSurroundEffectUnit::kSteady);
    // The next set applies everything.
    ASSERT_EQ(unit->SetParams(0, 3, second), STATUS_SUCCESS);
    unit->PlacementMixer()->GetSpeaker(0, &d, &angle);
    EXPECT_EQ(d, 50.0f);
    EXPECT_EQ(angle, 10.0f);
}

TEST_F(SurroundUnitTest, ParameterBoundsAndInfo) {
    CSurroundEffectUnit* unit = NewUnit();
    const LONG two[2] = {1, 2};
    // There are 17 parameters, 0 to 16. Two values from index 16 would reach one past the end, so
    // not even the valid first one may be stored.
    EXPECT_EQ(unit->SetParams(16, 2, two), STATUS_INVALID_PARAMETER);
    // Here index plus count wraps around to 1 in 32 bits; a bounds check on the sum alone would
    // let it through.
    EXPECT_EQ(unit->SetParams(0xFFFFFFFF, 2, two), STATUS_INVALID_PARAMETER);
    LONG out[17] = {};
    EXPECT_EQ(unit->GetParams(1, 17, out), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(SavedParam(16).empty());
    ULONG info[3] = {};
    ASSERT_EQ(unit->GetParamInfo(16, info), STATUS_SUCCESS);
    EXPECT_EQ(info[0], 2147483647u);
    // Written as a difference because 2147483648 doesn't fit a LONG, so the lowest value can't be
    // written as one negated literal.
    EXPECT_EQ(static_cast<LONG>(info[1]), -2147483647 - 1);
    EXPECT_EQ(info[2], 1u);
    EXPECT_EQ(unit->GetParamInfo(17, info), STATUS_INVALID_PARAMETER);
    GUID guid{};
    ASSERT_EQ(unit->GetEffectGuid(&guid), STATUS_SUCCESS);
    EXPECT_TRUE(guid == GUID_SurroundEffect);
    ULONG count = 0;
    unit->GetParamCount(&count);
    EXPECT_EQ(count, 17u);
    ASSERT_EQ(unit->GetParams(0, 17, out), STATUS_SUCCESS);
    // The mode comes first, then a distance and an angle for each of slots 0 to 6: slot s has its
    // distance at 1 + 2s and its angle at 2 + 2s, so slot 5 has its -100 degrees at index 12. Two
    // more values follow at 15 and 16.
    const LONG defaults[17] = {0, 30, -30, 30, 30, 30, -150, 30, 150, 30, 0, 30, -100, 30, 100, 30, 15};
    EXPECT_TRUE(std::equal(out, out + 17, defaults));
}

// A set writes just the values it was given, applies them to the running mixer, and leaves them
// for later units of the same index.
TEST_F(SurroundUnitTest, ParametersAreSavedAndComeBack) {
    CSurroundEffectUnit* unit = NewUnit();
    const LONG slot0[2] = {20, -45};
    ASSERT_EQ(unit->SetParams(1, 2, slot0), STATUS_SUCCESS);
    EXPECT_EQ(SavedParam(1), std::vector<LONG>{20});
    EXPECT_EQ(SavedParam(2), std::vector<LONG>{-45});
    // A neighbouring parameter outside the set stays unsaved, so its default still holds.
    EXPECT_TRUE(SavedParam(3).empty());
    float d = 0, a = 0;
    unit->PlacementMixer()->GetSpeaker(0, &d, &a);
    EXPECT_EQ(d, 20.0f);
    EXPECT_EQ(a, -45.0f);
    unit->PlacementMixer()->GetSpeaker(1, &d, &a);
    EXPECT_EQ(d, 30.0f);
    EXPECT_EQ(a, 30.0f);
    const LONG more[3] = {1, 60, 100};
    ASSERT_EQ(unit->SetParams(0, 3, more), STATUS_SUCCESS);

    // A new unit on the same device starts with the saved values and applies them with the format.
    CSurroundEffectUnit* again = InitUnit();
    LONG back[17] = {};
    ASSERT_EQ(again->GetParams(0, 17, back), STATUS_SUCCESS);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 60);
    EXPECT_EQ(back[2], 100);
    // Never saved, so the default shows through among the restored values.
    EXPECT_EQ(back[3], 30);
    again->PlacementMixer()->GetSpeaker(0, &d, &a);
    EXPECT_EQ(a, -30.0f); // not applied before the stream's format
    WAVEFORMATEXTENSIBLE f = Pcm(8);
    ASSERT_EQ(again->SetProcessingFormat(&f), STATUS_SUCCESS);
    again->PlacementMixer()->GetSpeaker(0, &d, &a);
    EXPECT_EQ(d, 60.0f);
    EXPECT_EQ(a, 100.0f);
}

// Several values go to the registry one after another, so a failure in the middle must also take
// back the ones already written.
TEST_F(SurroundUnitTest, ASetThatCannotBeSavedIsRefusedAndChangesNothing) {
    CSurroundEffectUnit* unit = NewUnit();
    int refused = 0;
    // Each allocation of the saving road in turn fails once: whichever write it stops, the set is
    // refused and the old values stay, in use and in "Settings".
    for (unsigned long long nth = 1; nth <= 60; ++nth) {
        const LONG first[3] = {0, 40, -20};
        // Restores the starting values in each turn, since a turn whose set succeeded has left the
        // second set in place.
        ASSERT_EQ(unit->SetParams(0, 3, first), STATUS_SUCCESS);
        kmodel::FailAllocation(nth);
        const LONG second[3] = {1, 50, 10};
        const NTSTATUS status = unit->SetParams(0, 3, second);
        // Lifts a fault that has not struck yet, so it can't hit the checks below or the next
        // turn's first set.
        kmodel::ClearPoolFaults();
        // The set got through, as happens once nth is beyond the allocations it makes; there is
        // nothing to compare then.
        if (NT_SUCCESS(status)) {
            continue;
        }
        ++refused;
        LONG now[3] = {};
        ASSERT_EQ(unit->GetParams(0, 3, now), STATUS_SUCCESS);
        EXPECT_TRUE(std::equal(now, now + 3, first)) << nth;
        EXPECT_EQ(SavedParam(0), std::vector<LONG>{0}) << nth;
        EXPECT_EQ(SavedParam(1), std::vector<LONG>{40}) << nth;
        EXPECT_EQ(SavedParam(2), std::vector<LONG>{-20}) << nth;
        float d = 0, a = 0;
        unit->PlacementMixer()->GetSpeaker(0, &d, &a);
        EXPECT_EQ(d, 40.0f) << nth;
        EXPECT_EQ(a, -20.0f) << nth;
    }
    // At least one fault must have stopped a set, otherwise the checks above never ran.
    EXPECT_GT(refused, 0);
}

TEST_F(SurroundUnitTest, MalformedValuesNeverReachTheOutputAndFullScaleHolds) {
    // Huge and negative distances, angles far out of range, loud moving input, path switches.
    CSurroundEffectUnit* unit = NewUnit(1);
    // The mode, then distance and angle of slots 0 to 2, as extreme as a LONG allows. The set is
    // accepted, and the mixer brings the numbers into range: -50 becomes distance 0, and 999999
    // degrees wrap to -81.
    const LONG bad[] = {2147483647, -50, -2147483647 - 1, 2147483647, 2147483647, 0, 999999};
    ASSERT_EQ(unit->SetParams(0, 7, bad), STATUS_SUCCESS);
    for (ULONG s = 0; s < 3; ++s) {
        float d = 0, a = 0;
        unit->PlacementMixer()->GetSpeaker(s, &d, &a);
        EXPECT_TRUE(std::isfinite(d) && std::isfinite(a)) << s;
        EXPECT_GE(d, 0.0f);
        EXPECT_GE(a, -180.0f);
        EXPECT_LE(a, 180.0f);
    }
    float peak = 0;
    for (ULONG k = 0; k < 300; ++k) {
        // Switches at blocks 25, 75, 125 and so on up to 275, going to mode 0 and 1 in turn, so
        // dips happen on both paths under loud input.
        if (k % 50 == 25) {
            const LONG mode = (k / 50) % 2;
            ASSERT_EQ(unit->SetParams(0, 1, &mode), STATUS_SUCCESS);
        }
        Channels c(8, 480);
        Moving(c, 480, k, 1.0f);
        Run(unit, c, 480);
        for (ULONG ch = 0; ch < 8; ++ch) {
            for (float v : c.ch[ch]) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
        }
    }
    // Input at full scale on eight channels adds up to far more than 1; the limiter has to hold
    // the output at full scale, with a small allowance for rounding.
    EXPECT_LE(peak, 1.0f + 1e-6f);
    EXPECT_GT(peak, 0.5f);
}

// In mode 1 a stereo stream must sound like a 7.1 stream whose other six channels are silent.
TEST_F(SurroundUnitTest, StereoStreamsGetTheVirtualFrontPairAndLongBlocksAreSplit) {
    CSurroundEffectUnit* stereo = NewUnit(1, Pcm(2));
    CSurroundEffectUnit* wide = NewUnit(1, Pcm(8));
    // Let both fades pass.
    Channels warm2(2, 480), warm8(8, 480);
    // 480 silent frames are more than the 192 of a dip, so both units are steady before the
    // comparison.
    Run(stereo, warm2, 480, Pcm(2));
    Run(wide, warm8, 480);
    // Longer than the other blocks used here and not a round multiple of them, so splitting has to
    // cope with a remainder.
    constexpr ULONG kFrames = 1300;
    Channels two(2, kFrames), eight(8, kFrames);
    for (ULONG j = 0; j < kFrames; ++j) {
        two.ch[0][j] = eight.ch[0][j] = 0.2f * std::sin(0.05f * j);
        two.ch[1][j] = eight.ch[1][j] = 0.1f * std::sin(0.03f * j);
    }
    Run(stereo, two, kFrames, Pcm(2));
    Run(wide, eight, kFrames);
    // The stereo pair is rendered as the front speakers of a 7.1 stream with nothing else.
    for (ULONG ch = 0; ch < 2; ++ch) {
        for (ULONG j = 0; j < kFrames; ++j) {
            ASSERT_NEAR(two.ch[ch][j], eight.ch[ch][j], 1e-6f) << ch << " " << j;
        }
    }
    // Shows that the matching outputs are not both silence.
    float energy = 0;
    for (float v : two.ch[1]) {
        energy += v * v;
    }
    EXPECT_GT(energy, 1.0f);
    // Eight channels are the most the unit takes; nine must be refused when the format is set, as
    // must a missing format.
    WAVEFORMATEXTENSIBLE nine = Pcm(8);
    nine.Format.nChannels = 9;
    EXPECT_EQ(stereo->SetProcessingFormat(&nine), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stereo->SetProcessingFormat(nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
