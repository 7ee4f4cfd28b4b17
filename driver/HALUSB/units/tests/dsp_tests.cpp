/*
 * Checks the limiter chain and its math helpers against synthetic signals whose right output can
 * be worked out by hand. The limiter tests bring a chain up in one order: Allocate, SetFormat,
 * then the channel gain and the ceiling, and only then Process. Process works in place on a table
 * of channel pointers, so the samples are read back from the buffers that carried the input, 256
 * frames late, while CurrentGain shows the gain reached. The chain keeps its state between calls,
 * so many tests feed several blocks and depend on what came before.
 */
#include "DspEffectChain.h"
#include "kit_test_environment.h"
#include "DspMath.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Pool counts are filtered by this tag, so allocations under other tags don't disturb them.
constexpr ULONG kDspTag = POOL_TAG("DSPs");

// Describes 16-bit PCM at 48 kHz; two channels give a block align of 4 bytes. Fields not set here,
// such as the channel mask, stay zero. The 22 is the size of the extension that follows the basic
// wave format.
WAVEFORMATEXTENSIBLE Format(WORD channels) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = static_cast<WORD>(2 * channels);
    f.Format.cbSize = 22;
    f.SubFormat.Data1 = WAVE_FORMAT_PCM;
    return f;
}

// Per-channel signal buffers and the pointer table Process takes.
struct Signal {
    std::vector<std::vector<float>> ch;
    // Points into ch, so a copied Signal still refers to the source's samples until Ptr refills
    // its table.
    std::vector<float*> table;
    Signal(ULONG channels, ULONG frames) : ch(channels, std::vector<float>(frames)), table(channels) {
        for (ULONG c = 0; c < channels; ++c) {
            table[c] = ch[c].data();
        }
    }
    // Refills the table on each call, which makes copies usable and lets a caller walk through the
    // buffers frame by frame. A later call overwrites the same table, so only the newest offset
    // holds.
    float** Ptr(ULONG offset = 0) {
        for (std::size_t c = 0; c < ch.size(); ++c) {
            table[c] = ch[c].data() + offset;
        }
        return table.data();
    }
};

// An allocated chain for the format with the given channel gain and ceiling.
void Prepare(CDspEffectChain& chain, WORD channels, float channelGain, float ceiling) {
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(chain.Allocate());
    WAVEFORMATEXTENSIBLE f = Format(channels);
    ASSERT_TRUE(chain.SetFormat(&f));
    chain.SetChannelGains(channelGain);
    chain.SetMasterGain(ceiling);
}

// Gives each test its own stereo chain, allocated and formatted but with no gains set, so a test
// starts with Use.
class LimiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(chain.Allocate());
        WAVEFORMATEXTENSIBLE f = Format(2);
        ASSERT_TRUE(chain.SetFormat(&f));
    }
    void Use(float channelGain, float ceiling) {
        chain.SetChannelGains(channelGain);
        chain.SetMasterGain(ceiling);
    }
    // One 128-frame block of a constant-amplitude alternating signal on both channels.
    void Block(float amplitude) {
        Signal s(2, 128);
        // Channel 0 flips its sign every frame at full amplitude and channel 1 holds half of it,
        // so channel 0 carries the peak.
        for (ULONG i = 0; i < 128; ++i) {
            s.ch[0][i] = (i % 2 ? amplitude : -amplitude);
            s.ch[1][i] = amplitude * 0.5f;
        }
        chain.Process(s.Ptr(), 128);
        // Because of the 256-frame delay, this is the input of two Block calls earlier with the
        // gain applied.
        last = s.ch[0];
    }
    CDspEffectChain chain;
    std::vector<float> last;
};

TEST(DspMath, TablePowfAndFastSqrtValues) {
    struct Pow {
        float base;
        float exponent;
        float expected;
    };
    // Base 10 splits the exponent into a whole decade and a fraction in steps of 1/200: -0.3 is
    // decade -1 plus 0.7, hence step 140 divided by 10. Base 2 rounds to a whole exponent, so 2.4
    // gives 4 and 3.5 gives 16. Another base gives 0.
    const Pow pows[] = {
        {10, -1.0f, static_cast<float>(0.1)},
        {10, 0.5f, static_cast<float>(std::pow(10.0, 0.5))}, // T10[100]
        {10, 0.0f, 1.0f},
        {10, 2.0f, 100.0f},
        {10, -0.3f, static_cast<float>(std::pow(10.0, 140 / 200.0) / 10)},
        {10, 1.0025f, static_cast<float>(std::pow(10.0, 1 / 200.0) * 10)}, // 0.5 step rounds away
        {10, -2.5f, static_cast<float>(std::pow(10.0, 100 / 200.0) / 1000)},
        {10, 100.0f, std::numeric_limits<float>::infinity()},
        {10, -100.0f, 0.0f},
        {10, 1e9f, std::numeric_limits<float>::infinity()},
        {2, 3.0f, 8.0f},
        {2, 3.5f, 16.0f},
        {2, 2.4f, 4.0f},
        {2, 15.0f, 32768.0f},
        {2, 20.0f, 32768.0f}, // clamped to 2^15
        {2, -3.0f, 1.0f},     // clamped to 2^0
        {3, 2.0f, 0.0f},
    };
    for (const Pow& p : pows) {
        EXPECT_EQ(TablePowf(p.base, p.exponent), p.expected) << p.base << "^" << p.exponent;
    }
    // NaN compares unequal even to itself, so it can't be a row of the table.
    EXPECT_TRUE(std::isnan(TablePowf(10, std::numeric_limits<float>::quiet_NaN())));

    struct Root {
        float x;
        float expected;
    };
    // Still below the smallest normal float; such inputs are expected to give 0, as negative ones
    // are.
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000;
    for (const Root& r : {Root{4.0f, 2.0f},
                          {0.25f, 0.5f},
                          {1.0f, 1.0f},
                          {2.0f, 1.41421356f},
                          {0.0f, 0.0f},
                          {-0.0f, 0.0f},
                          {denormal, 0.0f},
                          {-4.0f, 0.0f},
                          {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}}) {
        EXPECT_EQ(FastSqrt(r.x), r.expected) << r.x;
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> mant(1.0f, 2.0f);
    std::uniform_int_distribution<int> exp(-120, 120);
    for (int i = 0; i < 2000; ++i) {
        // Drawing mantissa and exponent apart spreads the samples evenly over the powers of two
        // and keeps them normal.
        float x = std::ldexp(mant(rng), exp(rng));
        // Dividing by the true root makes the tolerance relative, so it is equally strict for tiny
        // and huge values.
        ASSERT_NEAR(FastSqrt(x) / std::sqrt(x), 1.0f, 2e-4f) << x;
    }
}

TEST(DspMath, RemixChannelsFoldDownCoefficients) {
    struct Case {
        ULONG channels;
        ULONG hot; // slot set to 1.0, the others 0
        float left;
        float right;
    };
    // With a single slot at 1.0, the two ears show that slot's coefficient directly, so exact
    // comparison works.
    const Case cases[] = {
        {6, 2, 0.707f, 0.707f}, {6, 3, 1.0f, 1.0f},
        {6, 4, 1.0f, 0.0f},     {6, 5, 0.0f, 1.0f},
        {8, 2, 0.707f, 0.707f}, {8, 3, 1.0f, 1.0f},
        {8, 6, 1.0f, 0.0f},     {8, 7, 0.0f, 1.0f},
        {4, 2, 1.0f, 0.0f},     {4, 3, 0.0f, 1.0f},
        {2, 1, 0.0f, 1.0f},     {3, 2, 0.0f, 0.0f}, // unsupported counts leave everything as it is
        {5, 4, 0.0f, 0.0f},     {7, 6, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // Eight slots whatever the channel count, so a write past the count would show up too.
        Signal s(8, 4);
        for (ULONG f = 0; f < 4; ++f) {
            s.ch[c.hot][f] = 1.0f;
        }
        RemixChannels(s.Ptr(), c.channels, 2, 4, true);
        for (ULONG f = 0; f < 4; ++f) {
            EXPECT_EQ(s.ch[0][f], c.left) << c.channels << "/" << c.hot;
            EXPECT_EQ(s.ch[1][f], c.right) << c.channels << "/" << c.hot;
            for (ULONG slot = 2; slot < 8; ++slot) {
                EXPECT_EQ(s.ch[slot][f], slot == c.hot ? 1.0f : 0.0f) << "slot " << slot << " changed";
            }
        }
    }
    // Zero frames, and then one output channel, must both leave the ears as they are.
    Signal s(6, 2);
    s.ch[2] = {1.0f, 1.0f};
    RemixChannels(s.Ptr(), 6, 2, 0, true);
    RemixChannels(s.Ptr(), 6, 1, 2, true);
    EXPECT_EQ(s.ch[0], (std::vector<float>{0.0f, 0.0f}));
}

TEST(DspEffectChainAllocation, BuffersCarryTheirTagAndAFailedAllocationLeaksNothing) {
    const size_t before = kmodel::PoolLiveBlocks(kDspTag);
    {
        CDspEffectChain chain;
        chain.Reset(); // before Allocate: nothing to do
        EXPECT_EQ(kmodel::PoolLiveBlocks(kDspTag), before);
        // The fifth allocation fails, so four blocks are already held when Allocate returns false.
        kmodel::FailAllocation(5);
        EXPECT_FALSE(chain.Allocate());
        kmodel::ClearPoolFaults();
        EXPECT_EQ(kmodel::PoolLiveBlocks(kDspTag), before + 4);
        // The retry keeps those four and adds the missing twelve; the call after it adds none.
        // Starting afresh would give 20 blocks, not 16.
        EXPECT_TRUE(chain.Allocate());
        EXPECT_TRUE(chain.Allocate());
        EXPECT_EQ(kmodel::PoolLiveBlocks(kDspTag), before + 16);
        EXPECT_EQ(kmodel::PoolLiveBytes(kDspTag), 16u * 1024);
    }
    // The chain has left its scope, so its destructor must have returned all 16 blocks.
    EXPECT_EQ(kmodel::PoolLiveBlocks(kDspTag), before);
}

TEST_F(LimiterTest, SilenceStaysSilentAndTheSignalIsDelayedBy256Frames) {
    Use(1.0f, 1.0f);
    // 1000 frames are seven blocks of 128 and 104 more, so the run ends inside a block.
    Signal silent(2, 1000);
    chain.Process(silent.Ptr(), 1000);
    for (const auto& c : silent.ch) {
        for (float v : c) {
            ASSERT_EQ(v, 0.0f);
        }
    }
    chain.Reset();
    Signal s(2, 1000);
    // Process overwrites its input, so a copy is needed for the comparison.
    std::vector<std::vector<float>> in(2, std::vector<float>(1000));
    for (ULONG i = 0; i < 1000; ++i) {
        in[0][i] = s.ch[0][i] = 0.4f * std::sin(0.01f * i);
        in[1][i] = s.ch[1][i] = -0.3f;
    }
    chain.Process(s.Ptr(), 1000);
    for (ULONG c = 0; c < 2; ++c) {
        for (ULONG i = 0; i < 256; ++i) {
            ASSERT_EQ(s.ch[c][i], 0.0f) << i;
        }
        for (ULONG i = 256; i < 1000; ++i) {
            // The peak of 0.4 is under the ceiling and the gain is exactly 1.0, so the delayed
            // samples must match bit for bit.
            ASSERT_EQ(s.ch[c][i], in[c][i - 256]) << i;
        }
    }
    Signal none(2, 1);
    // Far above the ceiling, so any processing in a zero-frame call would change it.
    none.ch[0][0] = 5.0f;
    chain.Process(none.Ptr(), 0);
    EXPECT_EQ(none.ch[0][0], 5.0f);
}

// A NaN from a processing unit plays as silence and leaves the gain of the samples around it alone.
TEST_F(LimiterTest, NaNSamplesPlayAsSilence) {
    Use(1.0f, 1.0f);
    Signal s(2, 640);
    for (ULONG i = 0; i < 640; ++i) {
        s.ch[0][i] = s.ch[1][i] = 0.25f;
    }
    s.ch[0][10] = std::numeric_limits<float>::quiet_NaN();
    s.ch[1][11] = -std::numeric_limits<float>::quiet_NaN();
    chain.Process(s.Ptr(), 640);
    EXPECT_EQ(s.ch[0][266], 0.0f);
    EXPECT_EQ(s.ch[1][267], 0.0f);
    for (ULONG c = 0; c < 2; ++c) {
        for (ULONG i = 256; i < 640; ++i) {
            // Frames 10 and 11 come out at 266 and 267, one per channel; their neighbours must
            // keep their value.
            if (i != 266 + c) {
                ASSERT_EQ(s.ch[c][i], 0.25f) << c << " " << i;
            }
        }
    }
    EXPECT_EQ(chain.CurrentGain(0), 1.0f);
}

TEST_F(LimiterTest, BoostingStageSettlesWithinOneBlock) {
    Use(2.0f, 1.0f);
    for (int i = 0; i < 3; ++i) {
        Block(0.25f);
    }
    ASSERT_EQ(chain.CurrentGain(0), 2.0f);
    Block(1.0f); // the newest block is full scale: the gain falls to 1.0 over the block before it
    EXPECT_EQ(chain.CurrentGain(0), 1.0f);
    // Channel 1 peaks at 0.5 and could keep a gain of 2.0 on its own, so 1.0 shows that the
    // channels share one gain.
    EXPECT_EQ(chain.CurrentGain(1), 1.0f);
    // Two more blocks push the first loud one through the delay, so last holds it at gain 1.0.
    Block(1.0f);
    Block(1.0f);
    for (float v : last) {
        ASSERT_EQ(std::fabs(v), 1.0f);
    }
    CDspEffectChain quiet;
    Prepare(quiet, 1, 2.0f, 1.0f);
    Signal s(1, 128 * 3);
    for (float& v : s.ch[0]) {
        // Doubled, this lands exactly on the ceiling, which must not count as exceeding it.
        v = 0.5f;
    }
    quiet.Process(s.Ptr(), 128 * 3);
    EXPECT_EQ(quiet.CurrentGain(0), 2.0f);
    EXPECT_EQ(s.ch[0].back(), 1.0f);
}

TEST_F(LimiterTest, OutputNeverExceedsTheCeiling) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, 4.0f);
    std::uniform_int_distribution<int> length(1, 700);
    for (float ceiling : {1.0f, 0.8f, 0.3f}) {
        CDspEffectChain c;
        Prepare(c, 8, 2.0f, ceiling);
        // ceiling / peak * peak may round one step above other ceilings; full scale holds exactly.
        const float bound = ceiling == 1.0f ? 1.0f : std::nextafter(ceiling, 2.0f);
        // The chain lives through all 300 calls, and the random lengths make level jumps fall
        // anywhere within a block.
        for (int call = 0; call < 300; ++call) {
            const ULONG n = static_cast<ULONG>(length(rng));
            Signal s(8, n);
            float amp = level(rng);
            for (auto& ch : s.ch) {
                for (float& v : ch) {
                    v = amp * unit(rng);
                    // About one sample in fifty changes the level, so peaks of up to 4.0, doubled
                    // by the channel gain, appear without warning.
                    if (rng() % 50 == 0) {
                        amp = level(rng);
                    }
                }
            }
            c.Process(s.Ptr(), n);
            for (auto& ch : s.ch) {
                for (float v : ch) {
                    ASSERT_LE(std::fabs(v), bound) << "call " << call;
                }
            }
        }
    }
}

TEST_F(LimiterTest, OneFrameCallsGiveTheSameOutputAsOneLongCall) {
    Use(2.0f, 1.0f);
    CDspEffectChain other;
    Prepare(other, 2, 2.0f, 1.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.5f, 1.5f);
    const ULONG n = 1500;
    Signal a(2, n);
    for (ULONG c = 0; c < 2; ++c) {
        for (ULONG i = 0; i < n; ++i) {
            a.ch[c][i] = unit(rng) * (i > 700 ? 0.1f : 1.0f);
        }
    }
    Signal b = a;
    chain.Process(a.Ptr(), n);
    for (ULONG i = 0; i < n; ++i) {
        // Moves one frame on per call, so block position, delay and gain must all survive between
        // calls for the outputs to be identical.
        other.Process(b.Ptr(i), 1);
    }
    EXPECT_EQ(a.ch, b.ch);
}

TEST_F(LimiterTest, GainHoldsFor20BlocksThenRisesByOneEightiethOfTheGap) {
    Use(2.0f, 1.0f);
    for (int i = 0; i < 5; ++i) {
        Block(1.0f);
    }
    ASSERT_EQ(chain.CurrentGain(0), 1.0f);
    // Quiet blocks want gain 2.0, but the loud blocks stay in the window of 20 blocks.
    for (int i = 0; i < 19; ++i) {
        Block(0.25f);
        ASSERT_EQ(chain.CurrentGain(0), 1.0f) << "quiet block " << i;
    }
    float g = chain.CurrentGain(0);
    for (int i = 0; i < 10; ++i) {
        Block(0.25f);
        // From 1.0 the first step gives 1.0125, the second about 1.0248: the steps shrink as the
        // gap closes.
        const float expected = g + (2.0f - g) / 80.0f;
        EXPECT_NEAR(chain.CurrentGain(0), expected, 1e-4f) << "release block " << i;
        EXPECT_GT(chain.CurrentGain(0), g);
        g = chain.CurrentGain(0);
    }
}

TEST_F(LimiterTest, RaisedChannelGainTakesEffectWithinOneBlockInModeZeroOnly) {
    Use(1.0f, 1.0f);
    for (int i = 0; i < 3; ++i) {
        Block(0.25f);
    }
    ASSERT_EQ(chain.CurrentGain(0), 1.0f);
    // In mode 0 a raise also sets the fast flags, so the gain jumps to 2.0 within the block
    // instead of creeping up.
    chain.SetChannelGains(2.0f);
    Block(0.25f);
    EXPECT_EQ(chain.CurrentGain(0), 2.0f);

    chain.SetMode(1); // sets the fast flags once ...
    chain.SetChannelGains(1.0f);
    Block(0.25f);
    EXPECT_EQ(chain.CurrentGain(0), 1.0f); // ... and a fall is always fast
    chain.SetChannelGains(2.0f);           // in mode 1 this leaves the flags alone: slow rise
    Block(0.25f);
    // The gap is 1.0, so one block adds 1/80 and gives 1.0125. No loud block came before, so there
    // is no hold to wait out.
    EXPECT_NEAR(chain.CurrentGain(0), 1.0f + 1.0f / 80, 1e-5f);
}

TEST(DspEffectChainFormat, MoreThanEightChannelsAreRefused) {
    CDspEffectChain chain;
    ASSERT_TRUE(chain.Allocate());
    WAVEFORMATEXTENSIBLE f = Format(10);
    EXPECT_FALSE(chain.SetFormat(&f));
    EXPECT_EQ(chain.ChannelCount(), 0u);
    Signal s(10, 300);
    // Channel 9 lies beyond the eight supported, and a sample at frame 0 would be lost to the
    // delay; both must stay in place, since a refused format makes Process leave the buffers
    // alone.
    s.ch[9][5] = 0.5f;
    s.ch[0][0] = 0.25f;
    chain.Process(s.Ptr(), 300);
    EXPECT_EQ(s.ch[9][5], 0.5f);
    EXPECT_EQ(s.ch[0][0], 0.25f);
    EXPECT_FALSE(chain.SetFormat(nullptr));
    // Earlier refusals must not stop the chain from taking a valid format, and eight is the
    // highest count accepted.
    f = Format(8);
    EXPECT_TRUE(chain.SetFormat(&f));
    EXPECT_EQ(chain.ChannelCount(), 8u);
}

} // namespace
