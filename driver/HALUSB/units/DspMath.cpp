/*
 * Folds surround blocks down to two channels in place and gives cheap approximations of powers and
 * square roots. The power of ten and the root read tables that are filled before any call, then
 * scale the entry by decade or by binary exponent. No function here keeps state between calls.
 */
#include "DspMath.h"

#include <cmath>
#include <cstring>

namespace {

// About 1/sqrt(2), so the centre is split between both ears at roughly its original total power.
constexpr float kCentreGain = 0.707f;

// Constant data computed by the compiler (a kernel image runs no global constructors). Clang
// evaluates no <cmath> function in a constant expression; its builds (the fuzzing ones, in user
// mode) fill the tables when the program loads.
#if defined(__clang__)
#define DSP_TABLE const
#define DSP_TABLE_MAKER
#else
#define DSP_TABLE constexpr
#define DSP_TABLE_MAKER constexpr
#endif
// T10[i] = 10^(i/200)
struct Pow10Table {
    // 201 entries, because a fraction such as 0.999 rounds up to index 200.
    double v[201];
};
DSP_TABLE_MAKER Pow10Table MakePow10() {
    Pow10Table t{};
    for (int i = 0; i <= 200; ++i) {
        t.v[i] = std::pow(10.0, i / 200.0);
    }
    return t;
}
DSP_TABLE Pow10Table kPow10 = MakePow10();

// S[k] = sqrt(1 + k/32)
struct SqrtTable {
    // One entry more than the 32 intervals, since interpolation in the last one reads its upper
    // end.
    float v[33];
};
DSP_TABLE_MAKER SqrtTable MakeSqrt() {
    SqrtTable t{};
    for (int k = 0; k <= 32; ++k) {
        t.v[k] = static_cast<float>(std::sqrt(1.0 + k / 32.0));
    }
    return t;
}
DSP_TABLE SqrtTable kSqrt = MakeSqrt();
#if !defined(__clang__)
static_assert(kPow10.v[0] == 1.0 && kPow10.v[200] == 10.0 && kSqrt.v[0] == 1.0f);
#endif

// Half away from zero, then truncation.
int RoundHalfAway(double v) {
    return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
}

double Pow10(double exponent) {
    // NaN and large exponents must leave before the conversion to int; the limits also keep the
    // scaling loops to 64 steps at most.
    if (std::isnan(exponent)) {
        return exponent;
    }
    // Past 10^+-64 the single-precision result is infinity or zero whatever the table says.
    if (exponent >= 64.0) {
        return HUGE_VAL;
    }
    if (exponent <= -64.0) {
        return 0.0;
    }
    int k = static_cast<int>(exponent); // toward zero
    // Example: 1.5 gives k = 1 and index 100, so 3.162 is multiplied by ten once to 31.62.
    if (exponent >= 0) {
        double result = kPow10.v[RoundHalfAway(200.0 * (exponent - k))];
        for (int i = 0; i < k; ++i) {
            result *= 10.0;
        }
        return result;
    }
    // Adding 1 keeps the index in 0..200 for a negative exponent, and one extra division makes up
    // for it. Example: -1.5 gives k = -1 and index 100, so 3.162 is divided twice to 0.0316.
    double result = kPow10.v[RoundHalfAway(200.0 * (exponent - k + 1))];
    for (int i = 0; i < 1 - k; ++i) {
        result /= 10.0;
    }
    return result;
}

double Pow2(double exponent) {
    // Rounds halves away from zero: 2.5 becomes 3 and gives 8. Negative exponents end at 0 and
    // give 1.
    double r = exponent < 0 ? std::ceil(exponent - 0.5) : std::floor(exponent + 0.5);
    if (!(r >= 0.0)) { // also NaN
        r = 0.0;
    }
    if (r > 15.0) {
        r = 15.0;
    }
    return static_cast<double>(1u << static_cast<int>(r));
}

} // namespace

void RemixChannels(float** channels, ULONG channelCount, ULONG targetCount, ULONG frames, bool plain) {
    if (channels == nullptr || targetCount != 2 || !plain || frames == 0) {
        return;
    }
    float* l = channels[0];
    float* r = channels[1];
    switch (channelCount) {
    case 4: {
        const float* bl = channels[2];
        const float* br = channels[3];
        for (ULONG i = 0; i < frames; ++i) {
            l[i] = l[i] + bl[i];
            r[i] = r[i] + br[i];
        }
        break;
    }
    // The sums are not clipped: six channels all at 1.0 give 3.707 in each ear, eight give 4.707.
    case 6:
    case 8: {
        const float* c = channels[2];
        const float* lfe = channels[3];
        const float* bl = channels[4];
        const float* br = channels[5];
        for (ULONG i = 0; i < frames; ++i) {
            float centre = kCentreGain * c[i];
            l[i] = l[i] + centre + lfe[i] + bl[i];
            r[i] = r[i] + centre + lfe[i] + br[i];
        }
        if (channelCount == 8) {
            const float* sl = channels[6];
            const float* sr = channels[7];
            for (ULONG i = 0; i < frames; ++i) {
                l[i] += sl[i];
                r[i] += sr[i];
            }
        }
        break;
    }
    default:
        break;
    }
}

float TablePowf(float base, float exponent) {
    if (base == 10.0f) {
        return static_cast<float>(Pow10(exponent));
    }
    if (base == 2.0f) {
        return static_cast<float>(Pow2(exponent));
    }
    return 0.0f;
}

float FastSqrt(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t biased = (bits >> 23) & 0xFF;
    if (biased == 0xFF) {
        return x; // infinity, NaN
    }
    if (biased == 0 || (bits & 0x80000000u) != 0) {
        return 0.0f; // zero, denormals, negative values
    }
    // Splits x into 2^d times a mantissa in [1, 2); the top five mantissa bits pick the table
    // interval and the rest interpolate. Example: 2.25 has d = 1 and mantissa 1.125, so entry 4
    // gives 1.0607.
    const int d = static_cast<int>(biased) - 127;
    const std::uint32_t m = bits & 0x7FFFFF;
    const std::uint32_t i = m >> 18;
    const float t = static_cast<float>(m & 0x3FFFF) / 262144.0f;
    const float root = kSqrt.v[i] * (1.0f - t) + kSqrt.v[i + 1] * t;
    std::uint32_t rootBits;
    std::memcpy(&rootBits, &root, sizeof rootBits);
    // Plain division would round a negative odd d toward zero; d = -1 must give -1 here.
    const int half = d >= 0 ? d / 2 : -((1 - d) / 2); // floor(d / 2)
    std::uint32_t outBits = (rootBits & 0x7FFFFF) | static_cast<std::uint32_t>(half + 127) << 23;
    float out;
    std::memcpy(&out, &outBits, sizeof out);
    // An odd exponent leaves one factor of 2 under the root: 1.0607 becomes 1.5 for x = 2.25.
    if ((d & 1) != 0) {
        out *= 1.41421356f;
    }
    return out;
}
