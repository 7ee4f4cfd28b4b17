// Signal-processing kit: 32-bit float vector operations, PCM/float conversion, interleaving and
// aligned allocation. Lengths count elements. Every operation returns a status: 0 success, negative
// error. Pointers are checked before lengths.
#pragma once

#include <cstddef>
#include <cstdint>

typedef float Ipp32f;
typedef double Ipp64f;
typedef std::int16_t Ipp16s;
typedef std::int32_t Ipp32s;
typedef std::uint8_t Ipp8u;

typedef int IppStatus;
enum : int {
    ippStsNoErr = 0,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
    ippStsMemAllocErr = -9,
};

// Rounding of float to integer conversions.
enum IppRoundMode {
    ippRndZero = 0, // toward zero
    ippRndNear = 1, // to nearest, ties to even
};

// Memory hooks the kit allocates through. The driver's table takes non-paged no-execute pool with
// the tag "IPP "; reallocation is not offered and always answers null.
struct IppMemoryHooks {
    void* (*Malloc)(std::size_t bytes);
    void* (*Calloc)(std::size_t count, std::size_t size);
    void* (*Realloc)(void* block, std::size_t bytes);
    void (*Free)(void* block);
};
extern const IppMemoryHooks g_IppMemoryHooks;

// fill
IppStatus ippsZero_32f(Ipp32f* pDst, int len);
IppStatus ippsSet_32f(Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);

// arithmetic
IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len); // srcDst += src
IppStatus ippsMul_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len); // srcDst *= src
IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsDivC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
// srcDst += src * val, the product rounded before the sum (no fused multiply-add)
IppStatus ippsAddProductC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pSrcDst, int len);

// statistics
IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax);
IppStatus ippsMin_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin);
IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len);

// Integer to float: value * 2^-scaleFactor. The packed 24-bit form (3 bytes little endian,
// sign-extended) converts the integers as they are.
IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_24s32f(const Ipp8u* pSrc, Ipp32f* pDst, int len);
IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len);

// Float to integer: value * 2^-scaleFactor, rounded, saturated to the integer range. NaN gives 0
// (silence). The packed 24-bit form rounds toward zero.
IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor);
IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor);

// ch channel buffers of len samples <-> one frame-ordered buffer of ch * len samples.
IppStatus ippsInterleave_32f(const Ipp32f** pSrc, int ch, int len, Ipp32f* pDst);
IppStatus ippsDeinterleave_32f(const Ipp32f* pSrc, int ch, int len, Ipp32f** pDst);

// element-wise power: dst = src1 ^ src2, dst = src1 ^ value
IppStatus ippsPow_32f_A24(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsPowx_32f_A24(const Ipp32f* pSrc1, Ipp32f value, Ipp32f* pDst, int len);

// 32-byte aligned blocks through the memory hooks; null on failure or for len < 1.
Ipp8u* ippsMalloc_8u(int len);
Ipp32f* ippsMalloc_32f(int len);
void ippsFree(void* ptr);

namespace kit {
// Whether the kit runs its AVX2 table: its callers must then keep the AVX state saved around every
// call (KeSaveExtendedProcessorState with XSTATE_MASK_AVX).
bool UsesAvx2();
} // namespace kit
