// SSE2 kernels: the baseline every x86-64 processor runs.
#include "ipps_kernels.h"

#include <cstddef>
#include <emmintrin.h>

namespace kit {
namespace {
namespace sse2 {

#include "ipps_scalar.inc"

// Largest (kMax) or smallest element, with the scalar rule for every comparison.
template <bool kMax>
float KExtreme(const float* src, int n) {
    // Operand order matters: when either input is NaN, or both are zeros, _mm_max_ps and
    // _mm_min_ps return the second one. Swapping a and b would change such results.
    auto vec = [](__m128 a, __m128 b) { return kMax ? _mm_max_ps(a, b) : _mm_min_ps(a, b); };
    auto op = [](float a, float b) { return kMax ? MaxOp(a, b) : MinOp(a, b); };
    int i = 0;
    // Needs n >= 1, which the entry points guarantee.
    float m = src[0];
    if (n >= 8) {
        // Two accumulators take eight elements per round. With n = 19 they start from elements 0
        // to 7, the loop adds 8 to 15, and the tail handles 16 to 18.
        __m128 a = _mm_loadu_ps(src);
        __m128 b = _mm_loadu_ps(src + 4);
        for (i = 8; i + 8 <= n; i += 8) {
            a = vec(a, _mm_loadu_ps(src + i));
            b = vec(b, _mm_loadu_ps(src + i + 4));
        }
        alignas(16) float t[4];
        _mm_store_ps(t, vec(a, b));
        m = op(op(t[0], t[1]), op(t[2], t[3]));
    }
    for (; i < n; ++i) {
        m = op(m, src[i]);
    }
    return m;
}

float KMax(const float* src, int n) {
    return KExtreme<true>(src, n);
}

float KMin(const float* src, int n) {
    return KExtreme<false>(src, n);
}

void KS16ToF32(const std::int16_t* src, float* dst, int n, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Unpacking v with itself puts each sample in the upper half of a 32-bit element, and the
        // arithmetic shift brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then
        // 0xFFFFFFFE, which is -2.
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), s));
        _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), s));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(src[i]) * scale;
    }
}

// Copying the bytes allows any address; packed samples start at multiples of three, where a direct
// int32 read would break alignment and aliasing rules.
inline std::int32_t Load32(const std::uint8_t* p) {
    std::int32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

void KS24ToF32(const std::uint8_t* src, float* dst, int n) {
    int i = 0;
    // Four-byte loads step by three bytes (the top byte belongs to the next sample and is shifted
    // out); the last sample of the block is read by the tail.
    for (; i + 5 <= n; i += 4) {
        const std::uint8_t* p = src + 3 * static_cast<std::ptrdiff_t>(i);
        // The last load covers bytes 9 to 12, one more than the 12 bytes of four samples. That is
        // why the loop asks for a fifth sample: n = 5 runs one block, n = 4 goes entirely to the
        // tail.
        __m128i v = _mm_setr_epi32(Load32(p), Load32(p + 3), Load32(p + 6), Load32(p + 9));
        // With bytes FE FF FF followed by 01, the load gives 0x01FFFFFE; the left shift drops the
        // foreign 01 and the arithmetic shift back leaves 0xFFFFFFFE, which is -2.
        v = _mm_srai_epi32(_mm_slli_epi32(v, 8), 8);
        _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(v));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(ScalarS24(src + 3 * static_cast<std::ptrdiff_t>(i)));
    }
}

void KS32ToF32(const std::int32_t* src, float* dst, int n, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // The integer is rounded to float before scaling, as in the tail; a float holds 24
        // significant bits, so larger values can lose low bits.
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(v), s));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(src[i]) * scale;
    }
}

// src times the scale, NaN made 0 (silence).
inline __m128 Scaled(const float* src, __m128 s) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(src), s);
    // The ordered compare yields all ones for numbers and zero for NaN, so the AND clears only
    // NaN. Testing the product also catches infinity times a zero scale.
    return _mm_and_ps(v, _mm_cmpord_ps(v, v));
}

inline __m128i ToInt(__m128 v, bool nearest) {
    // The first form follows the processor's current rounding mode, by default nearest with ties
    // to even, so 2.5 gives 2. The second always truncates, so -2.9 gives -2.
    return nearest ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
}

void KF32ToS16(const float* src, std::int16_t* dst, int n, float scale, bool nearest) {
    const __m128 s = _mm_set1_ps(scale);
    const __m128 lo = _mm_set1_ps(-32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Clamping has to come before the conversion, which turns any value beyond 32 bits into
        // 0x80000000, so a huge positive sample would end up as -32768. NaN must already be 0
        // here, since _mm_max_ps would replace it with lo.
        __m128 a = _mm_min_ps(_mm_max_ps(Scaled(src + i, s), lo), hi);
        __m128 b = _mm_min_ps(_mm_max_ps(Scaled(src + i + 4, s), lo), hi);
        __m128i p = _mm_packs_epi32(ToInt(a, nearest), ToInt(b, nearest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), p);
    }
    for (; i < n; ++i) {
        dst[i] = ScalarF32ToS16(src[i], scale, nearest);
    }
}

void KF32ToS24(const float* src, std::uint8_t* dst, int n, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    const __m128 lo = _mm_set1_ps(-8388608.0f);
    const __m128 hi = _mm_set1_ps(8388607.0f);
    int i = 0;
    // Four-byte stores step by three bytes; the last sample of the block is written by the tail.
    for (; i + 5 <= n; i += 4) {
        __m128 a = _mm_min_ps(_mm_max_ps(Scaled(src + i, s), lo), hi);
        alignas(16) std::int32_t t[4];
        // Both limits are exact in float, so after the clamp every truncated value fits in 24
        // bits.
        _mm_store_si128(reinterpret_cast<__m128i*>(t), _mm_cvttps_epi32(a));
        std::uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(i);
        // Each store spills its top byte into the following sample, so the stores must run in
        // ascending order for the next one to repair it. The last spill lands on byte 12, which
        // the next block or the tail rewrites.
        __builtin_memcpy(p, &t[0], 4);
        __builtin_memcpy(p + 3, &t[1], 4);
        __builtin_memcpy(p + 6, &t[2], 4);
        __builtin_memcpy(p + 9, &t[3], 4);
    }
    for (; i < n; ++i) {
        StoreS24(dst + 3 * static_cast<std::ptrdiff_t>(i), ScalarF32ToS24(src[i], scale));
    }
}

void KF32ToS32(const float* src, std::int32_t* dst, int n, float scale, bool nearest) {
    const __m128 s = _mm_set1_ps(scale);
    // 2^31 is exact in float but 2147483647 is not, so clamping to the largest integer as the
    // narrower conversions do is impossible here.
    const __m128 top = _mm_set1_ps(2147483648.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 v = Scaled(src + i, s);
        // Out of range and NaN convert to 0x80000000; flip it to 0x7FFFFFFF where v >= 2^31.
        __m128i r = _mm_xor_si128(ToInt(v, nearest), _mm_castps_si128(_mm_cmpge_ps(v, top)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    }
    for (; i < n; ++i) {
        dst[i] = ScalarF32ToS32(src[i], scale, nearest);
    }
}

void KInterleave(const float* const* src, int ch, int len, float* dst) {
    int f = 0;
    if (ch == 2) {
        for (; f + 4 <= len; f += 4) {
            __m128 l = _mm_loadu_ps(src[0] + f);
            __m128 r = _mm_loadu_ps(src[1] + f);
            // The low unpack gives l0 r0 l1 r1 and the high one l2 r2 l3 r3, which is four frames
            // in order.
            _mm_storeu_ps(dst + 2 * f, _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(dst + 2 * f + 4, _mm_unpackhi_ps(l, r));
        }
    } else if (ch == 8) {
        for (; f + 4 <= len; f += 4) {
            // The first pass handles channels 0 to 3 and the second 4 to 7, each filling its half
            // of the same four frames.
            for (int half = 0; half < 2; ++half) {
                __m128 r0 = _mm_loadu_ps(src[4 * half + 0] + f);
                __m128 r1 = _mm_loadu_ps(src[4 * half + 1] + f);
                __m128 r2 = _mm_loadu_ps(src[4 * half + 2] + f);
                __m128 r3 = _mm_loadu_ps(src[4 * half + 3] + f);
                // Before the transpose each register holds four frames of one channel; afterwards
                // each holds one frame of four channels, and the stores below step by a frame of 8
                // floats.
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* d = dst + 8 * static_cast<std::ptrdiff_t>(f) + 4 * half;
                _mm_storeu_ps(d, r0);
                _mm_storeu_ps(d + 8, r1);
                _mm_storeu_ps(d + 16, r2);
                _mm_storeu_ps(d + 24, r3);
            }
        }
    } else {
        // This call gets the whole length, so the return must skip the tail below.
        InterleaveOther(src, ch, len, dst);
        return;
    }
    // f is the first frame not yet done: with len = 10 the blocks cover 0 to 7 and the tail starts
    // at 8.
    InterleaveScalar(src, ch, f, len, dst);
}

void KDeinterleave(const float* src, int ch, int len, float* const* dst) {
    int f = 0;
    if (ch == 2) {
        for (; f + 4 <= len; f += 4) {
            __m128 a = _mm_loadu_ps(src + 2 * f);
            __m128 b = _mm_loadu_ps(src + 2 * f + 4);
            // a holds l0 r0 l1 r1 and b holds l2 r2 l3 r3. Picking elements 0 and 2 of each
            // collects the left channel, 1 and 3 the right.
            _mm_storeu_ps(dst[0] + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(dst[1] + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    } else if (ch == 8) {
        for (; f + 4 <= len; f += 4) {
            for (int half = 0; half < 2; ++half) {
                const float* s = src + 8 * static_cast<std::ptrdiff_t>(f) + 4 * half;
                __m128 r0 = _mm_loadu_ps(s);
                __m128 r1 = _mm_loadu_ps(s + 8);
                __m128 r2 = _mm_loadu_ps(s + 16);
                __m128 r3 = _mm_loadu_ps(s + 24);
                // The inverse of the step in KInterleave: four frames of one half go in, four
                // single-channel runs come out.
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(dst[4 * half + 0] + f, r0);
                _mm_storeu_ps(dst[4 * half + 1] + f, r1);
                _mm_storeu_ps(dst[4 * half + 2] + f, r2);
                _mm_storeu_ps(dst[4 * half + 3] + f, r3);
            }
        }
    } else {
        DeinterleaveOther(src, ch, len, dst);
        return;
    }
    DeinterleaveScalar(src, ch, f, len, dst);
}

} // namespace sse2
} // namespace

// The initialisers are positional and must follow the field order of Kernels. Max and Min share a
// type, as do Add and Mul, so swapping them would still compile.
const Kernels kSse2Kernels = {
    sse2::KSet,      sse2::KAdd,      sse2::KMul,        sse2::KMulC,
    sse2::KDivC,     sse2::KMax,      sse2::KMin,        sse2::KAbs,
    sse2::KS16ToF32, sse2::KS24ToF32, sse2::KS32ToF32,   sse2::KF32ToS16,
    sse2::KF32ToS24, sse2::KF32ToS32, sse2::KInterleave, sse2::KDeinterleave,
    sse2::KAddProductC,
};

} // namespace kit
