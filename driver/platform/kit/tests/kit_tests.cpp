/*
 * Holds the ipps functions to exact expected results, running the KitTest cases once on the SSE2
 * kernel table and once on the AVX2 one. The chosen table is process-wide state: SelectKernels
 * sets it before a case and the fixture puts SSE2 back afterwards. The cases run on the main
 * thread, whose AVX state kit_test_environment.h keeps saved, so AVX2 code may execute there. The
 * two plain tests at the end leave the fixture aside: one runs kernels on a thread without that
 * saved state, the other counts pool blocks around allocation and release.
 */
#include "ipps.h"
#include "ipps_kernels.h"
#include "kit_test_environment.h"
#include "ntddk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {


// Every test runs once per kernel table this processor offers.
class KitTest : public ::testing::TestWithParam<bool> {
protected:
    // A true parameter asks for the AVX2 table. When SelectKernels turns it down, the case is
    // skipped rather than failed, so the suite also passes on older processors.
    void SetUp() override {
        if (!kit::SelectKernels(GetParam())) {
            GTEST_SKIP() << "no AVX2 on this processor";
        }
    }
    // GoogleTest calls this after a skipped or failed case too, so an AVX2 choice does not leak
    // into a later test that expects SSE2.
    void TearDown() override { kit::SelectKernels(false); }
};

// The lambda names the two instances, so a failure reads as Avx2 or Sse2 instead of an index.
// GoogleTest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Tables, KitTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Avx2" : "Sse2"; });

// Writes each value as three bytes, lowest first, and drops the top byte: 0x123456 becomes 56 34
// 12 and -1 becomes FF FF FF. A value outside -0x800000..0x7FFFFF would not come back from
// Unpack24.
std::vector<std::uint8_t> Pack24(const std::vector<std::int32_t>& v) {
    std::vector<std::uint8_t> out(v.size() * 3);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Going through unsigned makes the shifts below work on the plain two's complement bits of
        // a negative value.
        std::uint32_t u = static_cast<std::uint32_t>(v[i]);
        out[3 * i] = static_cast<std::uint8_t>(u);
        out[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
    }
    return out;
}

// Reads the bytes back lowest first and restores the sign by hand, since bit 23 is not the sign
// bit of an int. Bytes 00 00 80 give 0x800000, which becomes -8388608; FF FF FF gives 16777215 -
// 16777216 = -1.
std::int32_t Unpack24(const std::uint8_t* p) {
    std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
    return v >= 0x800000 ? v - 0x1000000 : v;
}

TEST_P(KitTest, NullPointersAndBadLengthsAreRefused) {
    float a[4] = {};
    float b[4] = {};
    Ipp16s s16[4] = {};
    // Four packed 24-bit samples take 12 bytes.
    Ipp8u s24[12] = {};
    Ipp32s s32[4] = {};
    const Ipp32f* src[2] = {a, b};
    Ipp32f* dst[2] = {a, b};
    // One entry is null while the array itself is valid, so the functions have to look at each
    // channel pointer and not just at the array.
    const Ipp32f* srcNull[2] = {a, nullptr};
    Ipp32f* dstNull[2] = {nullptr, b};
    float r = 0;
    // One row holds the statuses of three calls to the same function. They are stored first and
    // compared later, so one wrong status does not hide the others.
    struct Case {
        const char* what;
        IppStatus null;
        IppStatus zero;
        // In the two interleave rows the length stays 4 here and the channel count is bad instead,
        // 0 or -2.
        IppStatus negative;
    };
    // The calls run while this array is being built. Rows vary which argument is null, so source,
    // destination and result pointers each get a turn across the table.
    const Case cases[] = {
        {"zero", ippsZero_32f(nullptr, 4), ippsZero_32f(a, 0), ippsZero_32f(a, -1)},
        {"set", ippsSet_32f(1, nullptr, 4), ippsSet_32f(1, a, 0), ippsSet_32f(1, a, -3)},
        {"copy", ippsCopy_32f(a, nullptr, 4), ippsCopy_32f(a, b, 0), ippsCopy_32f(a, b, -1)},
        {"add", ippsAdd_32f_I(nullptr, a, 4), ippsAdd_32f_I(a, b, 0), ippsAdd_32f_I(a, b, -1)},
        {"mul", ippsMul_32f_I(a, nullptr, 4), ippsMul_32f_I(a, b, 0), ippsMul_32f_I(a, b, -1)},
        {"mulc", ippsMulC_32f(nullptr, 2, b, 4), ippsMulC_32f(a, 2, b, 0), ippsMulC_32f(a, 2, b, -1)},
        {"mulc_i", ippsMulC_32f_I(2, nullptr, 4), ippsMulC_32f_I(2, a, 0), ippsMulC_32f_I(2, a, -1)},
        {"addproductc", ippsAddProductC_32f(a, 2, nullptr, 4), ippsAddProductC_32f(a, 2, b, 0),
         ippsAddProductC_32f(a, 2, b, -1)},
        {"divc", ippsDivC_32f_I(2, nullptr, 4), ippsDivC_32f_I(2, a, 0), ippsDivC_32f_I(2, a, -1)},
        {"max", ippsMax_32f(a, 4, nullptr), ippsMax_32f(a, 0, &r), ippsMax_32f(a, -1, &r)},
        {"min", ippsMin_32f(nullptr, 4, &r), ippsMin_32f(a, 0, &r), ippsMin_32f(a, -1, &r)},
        {"abs", ippsAbs_32f_I(nullptr, 4), ippsAbs_32f_I(a, 0), ippsAbs_32f_I(a, -1)},
        {"16s32f", ippsConvert_16s32f_Sfs(nullptr, a, 4, 15), ippsConvert_16s32f_Sfs(s16, a, 0, 15),
         ippsConvert_16s32f_Sfs(s16, a, -1, 15)},
        {"24s32f", ippsConvert_24s32f(s24, nullptr, 4), ippsConvert_24s32f(s24, a, 0),
         ippsConvert_24s32f(s24, a, -1)},
        {"32s32f", ippsConvert_32s32f_Sfs(nullptr, a, 4, 31), ippsConvert_32s32f(s32, a, 0),
         ippsConvert_32s32f_Sfs(s32, a, -1, 31)},
        {"32f16s", ippsConvert_32f16s_Sfs(a, nullptr, 4, ippRndZero, -15),
         ippsConvert_32f16s_Sfs(a, s16, 0, ippRndZero, -15),
         ippsConvert_32f16s_Sfs(a, s16, -1, ippRndZero, -15)},
        {"32f24s", ippsConvert_32f24s_Sfs(nullptr, s24, 4, -23), ippsConvert_32f24s_Sfs(a, s24, 0, -23),
         ippsConvert_32f24s_Sfs(a, s24, -1, -23)},
        {"32f32s", ippsConvert_32f32s_Sfs(a, nullptr, 4, ippRndZero, -31),
         ippsConvert_32f32s_Sfs(a, s32, 0, ippRndZero, -31),
         ippsConvert_32f32s_Sfs(a, s32, -1, ippRndZero, -31)},
        {"interleave", ippsInterleave_32f(srcNull, 2, 4, a), ippsInterleave_32f(src, 2, 0, a),
         ippsInterleave_32f(src, 0, 4, a)},
        {"deinterleave", ippsDeinterleave_32f(a, 2, 4, dstNull), ippsDeinterleave_32f(a, 2, 0, dst),
         ippsDeinterleave_32f(a, -2, 4, dst)},
        {"pow", ippsPow_32f_A24(a, nullptr, b, 4), ippsPow_32f_A24(a, a, b, 0), ippsPow_32f_A24(a, a, b, -1)},
        {"powx", ippsPowx_32f_A24(a, 2, nullptr, 4), ippsPowx_32f_A24(a, 2, b, 0),
         ippsPowx_32f_A24(a, 2, b, -1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.null, ippStsNullPtrErr) << c.what;
        EXPECT_EQ(c.zero, ippStsSizeErr) << c.what;
        EXPECT_EQ(c.negative, ippStsSizeErr) << c.what;
    }
    // The table rows put the null inside the channel array; these three pass null for the array
    // itself or for the interleaved buffer.
    EXPECT_EQ(ippsInterleave_32f(nullptr, 2, 4, a), ippStsNullPtrErr);
    EXPECT_EQ(ippsInterleave_32f(src, 2, 4, nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsDeinterleave_32f(nullptr, 2, 4, dst), ippStsNullPtrErr);
}

// One table of conversion edges, in both directions where it applies.
TEST_P(KitTest, ConversionEdges) {
    // A scale factor of 15 divides by 2^15, so 0x4000 = 16384 gives 16384 / 32768 = 0.5. Division
    // by a power of two loses no bits here, which is why the comparison can be exact.
    struct ToFloat16 {
        Ipp16s in;
        float out;
    };
    for (const ToFloat16& c : {ToFloat16{0x4000, 0.5f},
                               {0x7FFF, 32767.0f / 32768},
                               {-32768, -1.0f},
                               {0, 0.0f},
                               {-1, -1.0f / 32768}}) {
        // A start value that no row expects exposes a call that reports success without writing.
        float f = 7;
        ASSERT_EQ(ippsConvert_16s32f_Sfs(&c.in, &f, 1, 15), ippStsNoErr);
        EXPECT_EQ(f, c.out) << c.in;
    }
    // The factor -15 multiplies by 32768. Each input has two expected results, one truncated
    // toward zero and one rounded to nearest with ties to even.
    struct FromFloat16 {
        float in;
        Ipp16s zero;
        Ipp16s near;
    };
    // -0.99999 scales to about -32767.67, so truncation gives -32767 and rounding -32768. The ties
    // 2.5 and 3.5 round to the even neighbours 2 and 4. Out-of-range input saturates, so 1.0,
    // which scales to 32768, ends at 32767, and NaN of either sign becomes 0.
    for (const FromFloat16& c : {FromFloat16{0.5f, 0x4000, 0x4000},
                                 {1.5f, 0x7FFF, 0x7FFF},
                                 {1.0f, 0x7FFF, 0x7FFF},
                                 {-1.0f, -32768, -32768},
                                 {-7.0f, -32768, -32768},
                                 {-0.99999f, -32767, -32768},
                                 {0.99999f, 32767, 32767},
                                 {2.5f / 32768, 2, 2},
                                 {3.5f / 32768, 3, 4},
                                 {-2.7f / 32768, -2, -3},
                                 {std::numeric_limits<float>::infinity(), 0x7FFF, 0x7FFF},
                                 {std::numeric_limits<float>::quiet_NaN(), 0, 0},
                                 {-std::numeric_limits<float>::quiet_NaN(), 0, 0}}) {
        // Starting at 1 makes the zero expected for NaN something the call must really write.
        Ipp16s z = 1;
        Ipp16s n = 1;
        ASSERT_EQ(ippsConvert_32f16s_Sfs(&c.in, &z, 1, ippRndZero, -15), ippStsNoErr);
        ASSERT_EQ(ippsConvert_32f16s_Sfs(&c.in, &n, 1, ippRndNear, -15), ippStsNoErr);
        EXPECT_EQ(z, c.zero) << c.in;
        EXPECT_EQ(n, c.near) << c.in;
    }
    struct Case24 {
        std::int32_t in;
        float out;
    };
    // A signed 24-bit integer fits the significand of a float, so each value must survive the trip
    // to float and back unchanged.
    for (const Case24& c : {Case24{-0x800000, -1.0f},
                            {0x7FFFFF, 8388607.0f / 8388608},
                            {0x400000, 0.5f},
                            {-1, -1.0f / 8388608},
                            {0x123456, 0x123456 / 8388608.0f}}) {
        std::vector<std::uint8_t> packed = Pack24({c.in});
        float f = 7;
        ASSERT_EQ(ippsConvert_24s32f(packed.data(), &f, 1), ippStsNoErr);
        // The 24-bit conversion to float has no scale argument and yields the raw integer, so full
        // scale is divided out here: 0x400000 / 8388608 = 0.5.
        ASSERT_EQ(ippsDivC_32f_I(8388608.0f, &f, 1), ippStsNoErr);
        EXPECT_EQ(f, c.out) << c.in;
        std::uint8_t back[3] = {};
        ASSERT_EQ(ippsConvert_32f24s_Sfs(&f, back, 1, -23), ippStsNoErr);
        EXPECT_EQ(Unpack24(back), c.in);
    }
    // This conversion takes no rounding mode and must truncate: -0.99999994 scales to -8388607.5
    // and becomes -8388607. The inputs of 1.5 and -1.5 must stop at the 24-bit limits instead of
    // wrapping.
    for (auto [in, out] : {std::pair{1.5f, 0x7FFFFF}, {-1.5f, -0x800000}, {-0.99999994f, -8388607}}) {
        std::uint8_t b[3] = {};
        ASSERT_EQ(ippsConvert_32f24s_Sfs(&in, b, 1, -23), ippStsNoErr);
        EXPECT_EQ(Unpack24(b), out) << in;
    }
    struct Case32 {
        float in;
        Ipp32s out;
    };
    // 1.0 scales to 2147483648, one more than INT32_MAX, so even exact full scale has to saturate
    // on the positive side, while -1.0 lands exactly on INT32_MIN.
    for (const Case32& c : {Case32{0.5f, 0x40000000},
                            {1.0f, INT32_MAX},
                            {1.5f, INT32_MAX},
                            {-1.0f, INT32_MIN},
                            {-3.0f, INT32_MIN},
                            {-0.25f, -0x20000000},
                            {std::numeric_limits<float>::quiet_NaN(), 0}}) {
        Ipp32s v = 1;
        ASSERT_EQ(ippsConvert_32f32s_Sfs(&c.in, &v, 1, ippRndZero, -31), ippStsNoErr);
        EXPECT_EQ(v, c.out) << c.in;
    }
    const Ipp32s ints[] = {INT32_MIN, 0x40000000, -0x20000000};
    float f[3] = {};
    ASSERT_EQ(ippsConvert_32s32f_Sfs(ints, f, 3, 31), ippStsNoErr);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 0.5f);
    EXPECT_EQ(f[2], -0.25f);
    // The form without a scale factor returns the integer itself, so 0x40000000 reads as 2^30.
    ASSERT_EQ(ippsConvert_32s32f(ints + 1, f, 1), ippStsNoErr);
    EXPECT_EQ(f[0], 1073741824.0f);
}

// Vector bodies and scalar tails agree: every length up to a few vectors, random data with edges,
// compared against a plain per-element reference.
TEST_P(KitTest, ConversionsMatchPerElementReferenceAtEveryLength) {
    // A fixed seed repeats the same data on each run, so a failing length and index can be
    // reproduced.
    std::mt19937 rng(17);
    // Wider than full scale, so that some of the random samples saturate as well.
    std::uniform_real_distribution<float> wide(-1.6f, 1.6f);
    const float edges[] = {1.0f,
                           -1.0f,
                           0.0f,
                           -0.0f,
                           0.99999f,
                           -0.99999f,
                           1e30f,
                           -1e30f,
                           std::numeric_limits<float>::quiet_NaN(),
                           32767.5f / 32768,
                           -32768.5f / 32768};
    for (int n = 1; n <= 70; ++n) {
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) {
            // Every fifth element is an edge value, and adding n to the index moves the edges to
            // other positions as the length grows. For n = 70 and i = 65 the pick is (13 + 70) %
            // 11 = 6, which is 1e30.
            x[i] = (i % 5 == 0) ? edges[(i / 5 + n) % 11] : wide(rng);
        }
        std::vector<Ipp16s> s16(n);
        std::vector<Ipp32s> s32(n);
        // The extra byte is a guard. Samples are three bytes wide, so a kernel that stores whole
        // vectors or 4-byte words could easily spill past the last one.
        std::vector<std::uint8_t> s24(3 * n + 1, 0xAB);
        ASSERT_EQ(ippsConvert_32f16s_Sfs(x.data(), s16.data(), n, ippRndZero, -15), 0);
        ASSERT_EQ(ippsConvert_32f32s_Sfs(x.data(), s32.data(), n, ippRndZero, -31), 0);
        ASSERT_EQ(ippsConvert_32f24s_Sfs(x.data(), s24.data(), n, -23), 0);
        EXPECT_EQ(s24[3 * n], 0xAB) << "wrote past the end, n=" << n;
        for (int i = 0; i < n; ++i) {
            // In double, a float times a power of two such as 2^31 is exact, so the reference has
            // no rounding of its own before the truncation.
            double v = x[i];
            auto sat = [&](double scale, double lo, double hi) {
                // NaN has to be caught first, because both range comparisons below are false for
                // it and it would fall through as the result.
                if (std::isnan(v)) {
                    return 0.0; // silence
                }
                double t = std::trunc(v * scale);
                return t < lo ? lo : (t > hi ? hi : t);
            };
            ASSERT_EQ(s16[i], sat(32768.0, -32768, 32767)) << n << " " << i << " " << x[i];
            ASSERT_EQ(s32[i], sat(2147483648.0, INT32_MIN, INT32_MAX)) << n << " " << i << " " << x[i];
            ASSERT_EQ(Unpack24(&s24[3 * i]), sat(8388608.0, -8388608, 8388607)) << n << " " << i;
        }
        // Rounding to nearest (ties to even) in the vector bodies as in the tails.
        ASSERT_EQ(ippsConvert_32f16s_Sfs(x.data(), s16.data(), n, ippRndNear, -15), 0);
        ASSERT_EQ(ippsConvert_32f32s_Sfs(x.data(), s32.data(), n, ippRndNear, -31), 0);
        for (int i = 0; i < n; ++i) {
            auto near = [&](double scale, double lo, double hi) {
                if (std::isnan(x[i])) {
                    return 0.0;
                }
                // Uses the current rounding mode, which by default is to nearest with ties to
                // even, as ippRndNear is expected to behave.
                double t = std::nearbyint(static_cast<double>(x[i]) * scale);
                return t < lo ? lo : (t > hi ? hi : t);
            };
            ASSERT_EQ(s16[i], near(32768.0, -32768, 32767)) << n << " " << i << " " << x[i];
            ASSERT_EQ(s32[i], near(2147483648.0, INT32_MIN, INT32_MAX)) << n << " " << i << " " << x[i];
        }
        std::vector<float> f16(n), f24(n), f32(n);
        // By now s16 and s32 hold the rounded results and s24 still the truncated ones. That does
        // not matter, since the way back is compared with whatever integers are stored.
        ASSERT_EQ(ippsConvert_16s32f_Sfs(s16.data(), f16.data(), n, 15), 0);
        ASSERT_EQ(ippsConvert_24s32f(s24.data(), f24.data(), n), 0);
        ASSERT_EQ(ippsConvert_32s32f_Sfs(s32.data(), f32.data(), n, 31), 0);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(f16[i], s16[i] / 32768.0f);
            ASSERT_EQ(f24[i], static_cast<float>(Unpack24(&s24[3 * i])));
            // A 32-bit integer can need more bits than a float has. Dividing in double is exact
            // and leaves one rounding, in the cast to float.
            ASSERT_EQ(f32[i], static_cast<float>(static_cast<double>(s32[i]) / 2147483648.0));
        }
    }
}

// Sends a value that names its own place through both directions. Lengths stay below 1000, so
// channel 2, frame 17 is 2017 and no other slot has that value; a swapped channel or frame shows
// up at once.
TEST_P(KitTest, InterleaveRoundTripsForOneToEightChannels) {
    for (int ch = 1; ch <= 8; ++ch) {
        for (int len : {1, 3, 8, 17, 512}) {
            std::vector<std::vector<float>> in(ch, std::vector<float>(len));
            std::vector<const Ipp32f*> src(ch);
            for (int c = 0; c < ch; ++c) {
                for (int f = 0; f < len; ++f) {
                    in[c][f] = static_cast<float>(c * 1000 + f);
                }
                src[c] = in[c].data();
            }
            // One slot more than needed, set to -1, which no sample can equal, to reveal a write
            // past the last frame.
            std::vector<float> frames(ch * len + 1, -1.0f);
            ASSERT_EQ(ippsInterleave_32f(src.data(), ch, len, frames.data()), ippStsNoErr);
            for (int f = 0; f < len; ++f) {
                for (int c = 0; c < ch; ++c) {
                    // Frames lie one after another with their channels side by side: with two
                    // channels, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
                    ASSERT_EQ(frames[f * ch + c], in[c][f]) << ch << " " << len;
                }
            }
            EXPECT_EQ(frames[ch * len], -1.0f);
            std::vector<std::vector<float>> out(ch, std::vector<float>(len + 1, -1.0f));
            std::vector<Ipp32f*> dst(ch);
            for (int c = 0; c < ch; ++c) {
                dst[c] = out[c].data();
            }
            ASSERT_EQ(ippsDeinterleave_32f(frames.data(), ch, len, dst.data()), ippStsNoErr);
            for (int c = 0; c < ch; ++c) {
                EXPECT_EQ(out[c][len], -1.0f);
                // Drops the guard slot after it has been compared, so the whole vectors can be
                // tested for equality.
                out[c].pop_back();
                ASSERT_EQ(out[c], in[c]) << ch << " " << len;
            }
        }
    }
}

// Compares with ASSERT_EQ rather than a tolerance, so a kernel must give the same float as the
// scalar expression at every position, for lengths below, at and between vector multiples.
TEST_P(KitTest, ElementWiseOperations) {
    for (int n : {1, 7, 16, 37}) {
        std::vector<float> a(n), b(n);
        for (int i = 0; i < n; ++i) {
            a[i] = 0.1f * static_cast<float>(i) - 1.3f;
            b[i] = 3.0f - 0.25f * static_cast<float>(i);
        }
        std::vector<float> t = b;
        ippsAdd_32f_I(a.data(), t.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t[i], b[i] + a[i]);
        }
        t = b;
        ippsMul_32f_I(a.data(), t.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t[i], b[i] * a[i]);
        }
        t = b;
        ippsAddProductC_32f(a.data(), 0.7f, t.data(), n);
        for (int i = 0; i < n; ++i) {
            const float product = a[i] * 0.7f; // rounded on its own, as without a fused multiply-add
            ASSERT_EQ(t[i], b[i] + product);
        }
        ippsMulC_32f(a.data(), 1.0f, t.data(), n);
        EXPECT_EQ(t, a);
        // A negative sample times zero gives -0.0, which compares equal to 0.0, so the sign of the
        // zero is left open.
        ippsMulC_32f(a.data(), 0.0f, t.data(), n);
        for (float v : t) {
            ASSERT_EQ(v, 0.0f);
        }
        t = a;
        ippsMulC_32f_I(1.0f, t.data(), n);
        EXPECT_EQ(t, a);
        ippsMulC_32f_I(0.3f, t.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t[i], a[i] * 0.3f);
        }
        t = a;
        ippsDivC_32f_I(3.0f, t.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t[i], a[i] / 3.0f); // a true division, not a multiplication by 1/3
        }
        // The divisors are powers of two, the last two near the ends of the float range. The
        // reciprocal of 2^127 is subnormal, so a shortcut through multiplication would have to
        // survive that and still match the division.
        for (float k : {8388608.0f, -0.25f, 1.0f, 0x1p127f, 0x1p-126f}) {
            t = a;
            t[0] = 1e-38f; // results in the subnormal range too
            // Divided by 2^-126 this overflows to minus infinity, which must match as well. With n
            // = 1 it replaces the small value just stored in the same slot.
            t[n - 1] = -3e38f;
            const std::vector<float> before = t;
            ippsDivC_32f_I(k, t.data(), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(t[i], before[i] / k) << k << " " << before[i];
            }
        }
        t = a;
        ippsAbs_32f_I(t.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t[i], std::fabs(a[i]));
        }
        ippsSet_32f(2.5f, t.data(), n);
        ippsCopy_32f(t.data(), b.data(), n);
        for (float v : b) {
            ASSERT_EQ(v, 2.5f);
        }
        ippsZero_32f(b.data(), n);
        for (float v : b) {
            ASSERT_EQ(v, 0.0f);
        }
        // Extremes anywhere in the block, including the scalar tail.
        for (int at = 0; at < n; ++at) {
            // The samples run from -1.3 to at most 2.3, so 9 and -9 are the sole extremes wherever
            // they are put. The same slot is used for both searches.
            t = a;
            t[at] = 9.0f;
            float mx = 0, mn = 0;
            ippsMax_32f(t.data(), n, &mx);
            t[at] = -9.0f;
            ippsMin_32f(t.data(), n, &mn);
            ASSERT_EQ(mx, 9.0f) << n << " " << at;
            ASSERT_EQ(mn, -9.0f) << n << " " << at;
        }
    }
    const float base[] = {10.0f, 2.0f, 4.0f};
    const float exps[] = {-1.0f, 3.0f, 0.5f};
    float out[3] = {};
    ippsPow_32f_A24(base, exps, out, 3);
    // 0.1 has no exact float form, so this one result gets a small tolerance; the powers below are
    // exact.
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_EQ(out[1], 8.0f);
    EXPECT_EQ(out[2], 2.0f);
    ippsPowx_32f_A24(base, 2.0f, out, 3);
    EXPECT_EQ(out[0], 100.0f);
    EXPECT_EQ(out[2], 16.0f);
}

// A thread without a saved AVX state may run the SSE2 table only.
TEST(KitAvxState, Avx2KernelsTrapOutsideASavedExtendedState) {
    // Chosen on the main thread but expected to hold in the new thread too, since the table
    // belongs to the process and not to a thread.
    if (!kit::SelectKernels(true)) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    bool trapped = false;
    bool sse2Ran = false;
    bool bracketRan = false;
    // The test environment saved the AVX state of the main thread alone, so a new thread starts
    // without it. Joining before the flags are read makes their final values visible here.
    std::thread([&] {
        kmodel::ViolationTrap trap;
        float x[4] = {1, 2, 3, 4};
        try {
            ippsMulC_32f_I(2.0f, x, 4);
        } catch (const kmodel::ContextViolation&) {
            trapped = true;
        }
        XSTATE_SAVE save{};
        ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save), STATUS_SUCCESS);
        // x[3] is 4 at the start, so 8 shows both that this call worked and that the trapped one
        // left the data alone. The SSE2 call further down doubles it again to 16.
        bracketRan = ippsMulC_32f_I(2.0f, x, 4) == ippStsNoErr && x[3] == 8.0f;
        KeRestoreExtendedProcessorState(&save);
        // Needed before the last call, because the state has just been restored and AVX2 would
        // trap again. It also leaves SSE2 selected for the tests that follow.
        kit::SelectKernels(false);
        sse2Ran = ippsMulC_32f_I(2.0f, x, 4) == ippStsNoErr && x[3] == 16.0f;
    }).join();
    EXPECT_TRUE(trapped);
    EXPECT_TRUE(bracketRan);
    EXPECT_TRUE(sse2Ran);
}

TEST(KitMemory, AlignedBlocksComeFromTaggedNonPagedPool) {
    const ULONG tag = POOL_TAG("IPP ");
    // Counts are compared with this baseline, so blocks already live under the tag do not disturb
    // the test.
    const size_t before = kmodel::PoolLiveBlocks(tag);
    std::vector<void*> blocks;
    for (int len : {1, 3, 100, 4096}) {
        Ipp32f* f = ippsMalloc_32f(len);
        Ipp8u* b = ippsMalloc_8u(len);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(b, nullptr);
        // 32 bytes is the width of an AVX register.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 32, 0u);
        std::memset(f, 0x5A, len * sizeof(Ipp32f)); // the whole block is usable
        std::memset(b, 0x5A, len);
        blocks.push_back(f);
        blocks.push_back(b);
    }
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before + blocks.size());
    for (void* p : blocks) {
        ippsFree(p);
    }
    // Releasing null must do nothing; the count below would show a change.
    ippsFree(nullptr);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before);

    EXPECT_EQ(ippsMalloc_32f(0), nullptr);
    EXPECT_EQ(ippsMalloc_8u(-5), nullptr);
    // Makes the pool refuse this tag, to show that the failure reaches the caller as null. The
    // fault has to be cleared again before the Calloc further down that must succeed.
    kmodel::FailAllocationsWithTag(tag);
    EXPECT_EQ(ippsMalloc_32f(16), nullptr);
    kmodel::ClearPoolFaults();

    // Unlike realloc in C, the hook does not act as an allocation when given a null block.
    EXPECT_EQ(g_IppMemoryHooks.Realloc(nullptr, 16), nullptr);
    // The product does not fit in size_t, so the hook must refuse instead of allocating a wrapped
    // size.
    EXPECT_EQ(g_IppMemoryHooks.Calloc(SIZE_MAX / 2, 4), nullptr);
    auto* zeroed = static_cast<std::uint8_t*>(g_IppMemoryHooks.Calloc(10, 4));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::count(zeroed, zeroed + 40, 0), 40);
    // Just one block more than the baseline, so the refused calls above left nothing behind.
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before + 1);
    g_IppMemoryHooks.Free(zeroed);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before);
}

} // namespace
