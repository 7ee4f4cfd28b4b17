// Entry points of the kit: argument checks, then the kernels of this processor.
#include "ipps.h"
#include "ipps_kernels.h"
#include "ntddk.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace kit {
namespace {

// Filling in the builtin's processor data first lets the query work even when a static initialiser
// calls this before the runtime has done so itself.
bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Null until the first ActiveKernels or SelectKernels call, then the address of one of the two
// constant tables, so a reference taken from it stays valid for good.
std::atomic<const Kernels*> g_active{nullptr};

} // namespace

// Detects the processor on first use and remembers the answer. Threads that race here reach the
// same result and store the same pointer, so no lock is needed.
const Kernels& ActiveKernels() {
    const Kernels* k = g_active.load(std::memory_order_acquire);
    if (k == nullptr) {
        k = HasAvx2() ? &kAvx2Kernels : &kSse2Kernels;
        g_active.store(k, std::memory_order_release);
    }
    return *k;
}

// Goes through ActiveKernels, so asking this question also settles the table if nothing has chosen
// one yet, and it reflects a choice made by SelectKernels.
bool UsesAvx2() {
    return &ActiveKernels() == &kAvx2Kernels;
}

// A refused request leaves the current table in place; asking for SSE2 cannot fail. The choice
// applies from the next ActiveKernels call, while a kernel already running finishes with the table
// it was fetched from.
bool SelectKernels(bool avx2) {
    if (avx2 && !HasAvx2()) {
        return false;
    }
    g_active.store(avx2 ? &kAvx2Kernels : &kSse2Kernels, std::memory_order_release);
    return true;
}

} // namespace kit

namespace {

// The AVX registers are not saved for kernel code unless the caller saved them.
const kit::Kernels& K() {
    // Fetched once, so the table that is checked is also the table that is called. The entry
    // points reach this only after their argument checks, so a rejected call reports no violation.
    const kit::Kernels& k = kit::ActiveKernels();
    if (&k == &kit::kAvx2Kernels && !kmodel::ExtendedStateSaved(XSTATE_MASK_AVX)) {
        kmodel::Violation("AVX2 kit kernel outside a KeSaveExtendedProcessorState(XSTATE_MASK_AVX) bracket");
    }
    return k;
}

// 2^-scaleFactor, exact for every factor the callers use.
float ScaleOf(int scaleFactor) {
    // A factor of 15 gives 1/32768, which turns the sample 16384 into 0.5; a factor of -15 gives
    // 32768 for the way back.
    return std::ldexp(1.0f, -scaleFactor);
}

// A length of zero is an error, not an empty success. The kernels can therefore count on at least
// one element, which the Max and Min loops need because they read src[0] unconditionally.
IppStatus Check(const void* a, int len) {
    if (a == nullptr) {
        return ippStsNullPtrErr;
    }
    return len < 1 ? ippStsSizeErr : ippStsNoErr;
}

// Either pointer being null outranks a bad length, since the length is looked at last.
IppStatus Check(const void* a, const void* b, int len) {
    return b == nullptr ? ippStsNullPtrErr : Check(a, len);
}

// Takes the table as const void* so that both the const and the writable channel tables fit. A
// null entry outranks a bad length: two channels with one null and len 0 give ippStsNullPtrErr.
// With ch below 1 the loop reads no entry and the size error is returned.
IppStatus CheckChannels(const void* table, int ch, int len) {
    if (table == nullptr) {
        return ippStsNullPtrErr;
    }
    const Ipp32f* const* t = static_cast<const Ipp32f* const*>(table);
    for (int c = 0; c < ch; ++c) {
        if (t[c] == nullptr) {
            return ippStsNullPtrErr;
        }
    }
    return ch < 1 || len < 1 ? ippStsSizeErr : ippStsNoErr;
}

} // namespace

IppStatus ippsZero_32f(Ipp32f* pDst, int len) {
    IppStatus st = Check(pDst, len);
    if (st == ippStsNoErr) {
        // All-zero bytes are +0.0f, so no kernel is needed, and without K() this works outside an
        // AVX state bracket.
        std::memset(pDst, 0, static_cast<std::size_t>(len) * sizeof(Ipp32f));
    }
    return st;
}

IppStatus ippsSet_32f(Ipp32f val, Ipp32f* pDst, int len) {
    IppStatus st = Check(pDst, len);
    if (st == ippStsNoErr) {
        K().Set(val, pDst, len);
    }
    return st;
}

IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        // memmove rather than memcpy, so source and destination may overlap.
        std::memmove(pDst, pSrc, static_cast<std::size_t>(len) * sizeof(Ipp32f));
    }
    return st;
}

IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) {
    IppStatus st = Check(pSrc, pSrcDst, len);
    if (st == ippStsNoErr) {
        K().Add(pSrc, pSrcDst, len);
    }
    return st;
}

IppStatus ippsMul_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) {
    IppStatus st = Check(pSrc, pSrcDst, len);
    if (st == ippStsNoErr) {
        K().Mul(pSrc, pSrcDst, len);
    }
    return st;
}

IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        K().MulC(pSrc, val, pDst, len);
    }
    return st;
}

IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) {
    IppStatus st = Check(pSrcDst, len);
    if (st == ippStsNoErr) {
        // The out-of-place kernel runs with source and destination equal, so every MulC
        // implementation has to tolerate that.
        K().MulC(pSrcDst, val, pSrcDst, len);
    }
    return st;
}

IppStatus ippsDivC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) {
    IppStatus st = Check(pSrcDst, len);
    if (st == ippStsNoErr) {
        // Dividing by a power of two whose reciprocal is a normal float gives the same correctly
        // rounded result as multiplying by that reciprocal, which is much cheaper.
        int e = 0;
        // frexp splits val into m * 2^e with |m| in [0.5, 1), so a power of two shows up as
        // exactly 0.5 or -0.5. For val = 8, m is 0.5 and e is 4, and the multiplier below is
        // 2^(1-4) = 0.125.
        const float m = std::frexp(val, &e);
        // Here |val| is 2^(e-1) and its reciprocal 2^(1-e). The limits keep both normal: e = -125
        // means 2^-126 and 2^126, e = 127 means 2^126 and 2^-126. Zero, infinity and NaN fail the
        // test on m and take the real division, so a zero divisor is not refused.
        if ((m == 0.5f || m == -0.5f) && e >= -125 && e <= 127) {
            K().MulC(pSrcDst, std::ldexp(m < 0 ? -1.0f : 1.0f, 1 - e), pSrcDst, len);
        } else {
            K().DivC(val, pSrcDst, len);
        }
    }
    return st;
}

IppStatus ippsAddProductC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pSrcDst, int len) {
    IppStatus st = Check(pSrc, pSrcDst, len);
    if (st == ippStsNoErr) {
        K().AddProductC(pSrc, val, pSrcDst, len);
    }
    return st;
}

// The result is written only on success; after an error status *pMax keeps its old value.
IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax) {
    IppStatus st = Check(pSrc, pMax, len);
    if (st == ippStsNoErr) {
        *pMax = K().Max(pSrc, len);
    }
    return st;
}

// As with ippsMax_32f, *pMin is left alone when a check fails.
IppStatus ippsMin_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin) {
    IppStatus st = Check(pSrc, pMin, len);
    if (st == ippStsNoErr) {
        *pMin = K().Min(pSrc, len);
    }
    return st;
}

IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len) {
    IppStatus st = Check(pSrcDst, len);
    if (st == ippStsNoErr) {
        K().Abs(pSrcDst, len);
    }
    return st;
}

IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* pSrc, Ipp32f* pDst, int len, int scaleFactor) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        K().S16ToF32(pSrc, pDst, len, ScaleOf(scaleFactor));
    }
    return st;
}

IppStatus ippsConvert_24s32f(const Ipp8u* pSrc, Ipp32f* pDst, int len) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        K().S24ToF32(pSrc, pDst, len);
    }
    return st;
}

IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* pSrc, Ipp32f* pDst, int len, int scaleFactor) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        K().S32ToF32(pSrc, pDst, len, ScaleOf(scaleFactor));
    }
    return st;
}

IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len) {
    // Factor 0 makes the scale 1, so the values change only by the rounding of the integer to
    // float conversion.
    return ippsConvert_32s32f_Sfs(pSrc, pDst, len, 0);
}

IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        // Any mode other than ippRndNear truncates, including values outside the enum.
        K().F32ToS16(pSrc, pDst, len, ScaleOf(scaleFactor), rndMode == ippRndNear);
    }
    return st;
}

// The destination is a byte pointer but len still counts samples, so pDst needs 3 * len bytes.
IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len, int scaleFactor) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        K().F32ToS24(pSrc, pDst, len, ScaleOf(scaleFactor));
    }
    return st;
}

IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor) {
    IppStatus st = Check(pSrc, pDst, len);
    if (st == ippStsNoErr) {
        K().F32ToS32(pSrc, pDst, len, ScaleOf(scaleFactor), rndMode == ippRndNear);
    }
    return st;
}

IppStatus ippsInterleave_32f(const Ipp32f** pSrc, int ch, int len, Ipp32f* pDst) {
    // The flat buffer is checked first, then the table and each of its entries, and the sizes
    // last.
    IppStatus st = pDst == nullptr ? ippStsNullPtrErr : CheckChannels(pSrc, ch, len);
    if (st == ippStsNoErr) {
        K().Interleave(pSrc, ch, len, pDst);
    }
    return st;
}

IppStatus ippsDeinterleave_32f(const Ipp32f* pSrc, int ch, int len, Ipp32f** pDst) {
    // Same order of checks as in ippsInterleave_32f, with the channel table now on the output
    // side.
    IppStatus st = pSrc == nullptr ? ippStsNullPtrErr : CheckChannels(pDst, ch, len);
    if (st == ippStsNoErr) {
        K().Deinterleave(pSrc, ch, len, pDst);
    }
    return st;
}

IppStatus ippsPow_32f_A24(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len) {
    IppStatus st = pSrc2 == nullptr ? ippStsNullPtrErr : Check(pSrc1, pDst, len);
    if (st == ippStsNoErr) {
        // Plain scalar code that bypasses the kernel tables, so K() and its AVX state check are
        // not involved. Each element is read before it is written, so pDst may equal either
        // source.
        for (int i = 0; i < len; ++i) {
            pDst[i] = std::pow(pSrc1[i], pSrc2[i]);
        }
    }
    return st;
}

IppStatus ippsPowx_32f_A24(const Ipp32f* pSrc1, Ipp32f value, Ipp32f* pDst, int len) {
    IppStatus st = Check(pSrc1, pDst, len);
    if (st == ippStsNoErr) {
        // Scalar for the same reason as ippsPow_32f_A24; working in place is fine here too.
        for (int i = 0; i < len; ++i) {
            pDst[i] = std::pow(pSrc1[i], value);
        }
    }
    return st;
}
