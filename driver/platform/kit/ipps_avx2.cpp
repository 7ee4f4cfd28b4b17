// AVX2 kernels, compiled with -mavx2 and used only when the processor offers AVX2. This unit uses no
// inline library function, so no AVX2 copy of one can replace the baseline copy at link time.
#include "ipps_kernels.h"

#include <cstddef>
#include <immintrin.h>

namespace kit {
namespace {
namespace avx2 {

#include "ipps_scalar.inc"

// Largest (kMax) or smallest element, with the scalar rule for every comparison.
template <bool kMax>
float KExtreme(const float* src, int n) {
    auto vec = [](__m256 a, __m256 b) { return kMax ? _mm256_max_ps(a, b) : _mm256_min_ps(a, b); };
    auto op = [](float a, float b) { return kMax ? MaxOp(a, b) : MinOp(a, b); };
    int i = 0;
    float m = src[0];
    if (n >= 16) {
        __m256 a = _mm256_loadu_ps(src);
        __m256 b = _mm256_loadu_ps(src + 8);
        for (i = 16; i + 16 <= n; i += 16) {
            a = vec(a, _mm256_loadu_ps(src + i));
            b = vec(b, _mm256_loadu_ps(src + i + 8));
        }
        alignas(32) float t[8];
        _mm256_store_ps(t, vec(a, b));
        m = t[0];
        for (int k = 1; k < 8; ++k) {
            m = op(m, t[k]);
        }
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
    const __m256 s = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a)), s));
        _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(b)), s));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(src[i]) * scale;
    }
}

void KS24ToF32(const std::uint8_t* src, float* dst, int n) {
    // Each 128-bit lane holds four packed samples in its first 12 bytes; the shuffle moves sample k
    // into the top three bytes of 32-bit element k, and the arithmetic shift extends the sign.
    const __m256i shuffle = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                             -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    int i = 0;
    // 28 bytes are read per 8 samples: keep two samples of slack before the end.
    for (; i + 10 <= n; i += 8) {
        const std::uint8_t* p = src + 3 * static_cast<std::ptrdiff_t>(i);
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        v = _mm256_srai_epi32(_mm256_shuffle_epi8(v, shuffle), 8);
        _mm256_storeu_ps(dst + i, _mm256_cvtepi32_ps(v));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(ScalarS24(src + 3 * static_cast<std::ptrdiff_t>(i)));
    }
}

void KS32ToF32(const std::int32_t* src, float* dst, int n, float scale) {
    const __m256 s = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), s));
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(src[i]) * scale;
    }
}

// src times the scale, NaN made 0 (silence).
inline __m256 Scaled(const float* src, __m256 s) {
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(src), s);
    return _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
}

inline __m256i ToInt(__m256 v, bool nearest) {
    return nearest ? _mm256_cvtps_epi32(v) : _mm256_cvttps_epi32(v);
}

void KF32ToS16(const float* src, std::int16_t* dst, int n, float scale, bool nearest) {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 lo = _mm256_set1_ps(-32768.0f);
    const __m256 hi = _mm256_set1_ps(32767.0f);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 a = _mm256_min_ps(_mm256_max_ps(Scaled(src + i, s), lo), hi);
        __m256 b = _mm256_min_ps(_mm256_max_ps(Scaled(src + i + 8, s), lo), hi);
        // The pack works per lane (a0 b0 a1 b1); the permute restores a0 a1 b0 b1.
        __m256i p = _mm256_packs_epi32(ToInt(a, nearest), ToInt(b, nearest));
        p = _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), p);
    }
    for (; i < n; ++i) {
        dst[i] = ScalarF32ToS16(src[i], scale, nearest);
    }
}

void KF32ToS24(const float* src, std::uint8_t* dst, int n, float scale) {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 lo = _mm256_set1_ps(-8388608.0f);
    const __m256 hi = _mm256_set1_ps(8388607.0f);
    const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    // Each lane's 16-byte store carries 12 bytes of samples; the next store overwrites the other 4.
    for (; i + 10 <= n; i += 8) {
        __m256 v = _mm256_min_ps(_mm256_max_ps(Scaled(src + i, s), lo), hi);
        __m256i packed = _mm256_shuffle_epi8(_mm256_cvttps_epi32(v), shuffle);
        std::uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(packed, 1));
    }
    for (; i < n; ++i) {
        StoreS24(dst + 3 * static_cast<std::ptrdiff_t>(i), ScalarF32ToS24(src[i], scale));
    }
}

void KF32ToS32(const float* src, std::int32_t* dst, int n, float scale, bool nearest) {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 top = _mm256_set1_ps(2147483648.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = Scaled(src + i, s);
        __m256i r =
            _mm256_xor_si256(ToInt(v, nearest), _mm256_castps_si256(_mm256_cmp_ps(v, top, _CMP_GE_OQ)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
    }
    for (; i < n; ++i) {
        dst[i] = ScalarF32ToS32(src[i], scale, nearest);
    }
}

// In-lane 4 x 4 transpose of r[0..3]: in each 128-bit lane, row k becomes column k.
inline void Transpose4InLanes(__m256 r[4]) {
    __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Two 128-bit halves in one register; the upper half is placed by the load itself, which keeps the
// lane crossing off the shuffle port.
inline __m256 LoadHalves(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

inline void StoreHalves(float* lo, float* hi, __m256 v) {
    _mm_storeu_ps(lo, _mm256_castps256_ps128(v));
    _mm_storeu_ps(hi, _mm256_extractf128_ps(v, 1));
}

void KInterleave(const float* const* src, int ch, int len, float* dst) {
    int f = 0;
    if (ch == 2) {
        for (; f + 8 <= len; f += 8) {
            __m256 l = _mm256_loadu_ps(src[0] + f);
            __m256 r = _mm256_loadu_ps(src[1] + f);
            float* d = dst + 2 * f;
            StoreHalves(d, d + 8, _mm256_unpacklo_ps(l, r));      // frames 0, 1 | 4, 5
            StoreHalves(d + 4, d + 12, _mm256_unpackhi_ps(l, r)); // frames 2, 3 | 6, 7
        }
    } else if (ch == 8) {
        // Per 4 frames: lane 0 of channel c holds frames 0..3, lane 1 frames 4..7 of c.
        for (; f + 8 <= len; f += 8) {
            float* d = dst + 8 * static_cast<std::ptrdiff_t>(f);
            for (int half = 0; half < 2; ++half) {
                __m256 r[4];
                for (int k = 0; k < 4; ++k) {
                    r[k] = _mm256_loadu_ps(src[4 * half + k] + f);
                }
                Transpose4InLanes(r); // r[k]: frame k (lane 0) and frame k + 4 (lane 1)
                for (int k = 0; k < 4; ++k) {
                    StoreHalves(d + 8 * k + 4 * half, d + 8 * (k + 4) + 4 * half, r[k]);
                }
            }
        }
    } else {
        InterleaveOther(src, ch, len, dst);
        return;
    }
    InterleaveScalar(src, ch, f, len, dst);
}

void KDeinterleave(const float* src, int ch, int len, float* const* dst) {
    int f = 0;
    if (ch == 2) {
        for (; f + 8 <= len; f += 8) {
            const float* s = src + 2 * f;
            __m256 lo = LoadHalves(s, s + 8);      // frames 0, 1 | 4, 5
            __m256 hi = LoadHalves(s + 4, s + 12); // frames 2, 3 | 6, 7
            _mm256_storeu_ps(dst[0] + f, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm256_storeu_ps(dst[1] + f, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    } else if (ch == 8) {
        for (; f + 8 <= len; f += 8) {
            const float* s = src + 8 * static_cast<std::ptrdiff_t>(f);
            for (int half = 0; half < 2; ++half) {
                // r[k]: channels 4 half .. 4 half + 3 of frame k (lane 0) and of frame k + 4 (lane 1)
                __m256 r[4];
                for (int k = 0; k < 4; ++k) {
                    r[k] = LoadHalves(s + 8 * k + 4 * half, s + 8 * (k + 4) + 4 * half);
                }
                Transpose4InLanes(r); // r[k]: channel 4 half + k, frames 0..3 | 4..7
                for (int k = 0; k < 4; ++k) {
                    _mm256_storeu_ps(dst[4 * half + k] + f, r[k]);
                }
            }
        }
    } else {
        DeinterleaveOther(src, ch, len, dst);
        return;
    }
    DeinterleaveScalar(src, ch, f, len, dst);
}

} // namespace avx2
} // namespace

const Kernels kAvx2Kernels = {
    avx2::KSet,      avx2::KAdd,      avx2::KMul,        avx2::KMulC,
    avx2::KDivC,     avx2::KMax,      avx2::KMin,        avx2::KAbs,
    avx2::KS16ToF32, avx2::KS24ToF32, avx2::KS32ToF32,   avx2::KF32ToS16,
    avx2::KF32ToS24, avx2::KF32ToS32, avx2::KInterleave, avx2::KDeinterleave,
    avx2::KAddProductC,
};

} // namespace kit
