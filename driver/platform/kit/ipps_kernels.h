// Inner loops of the kit, one table per instruction set; the entry points check their arguments and
// call the table chosen for this processor. Every kernel gives bit-identical results in every table.
#pragma once

#include <cstdint>

namespace kit {

struct Kernels {
    void (*Set)(float value, float* dst, int n);
    void (*Add)(const float* src, float* srcDst, int n);
    void (*Mul)(const float* src, float* srcDst, int n);
    void (*MulC)(const float* src, float k, float* dst, int n);
    void (*DivC)(float k, float* srcDst, int n);
    float (*Max)(const float* src, int n);
    float (*Min)(const float* src, int n);
    void (*Abs)(float* srcDst, int n);
    void (*S16ToF32)(const std::int16_t* src, float* dst, int n, float scale);
    void (*S24ToF32)(const std::uint8_t* src, float* dst, int n);
    void (*S32ToF32)(const std::int32_t* src, float* dst, int n, float scale);
    void (*F32ToS16)(const float* src, std::int16_t* dst, int n, float scale, bool nearest);
    void (*F32ToS24)(const float* src, std::uint8_t* dst, int n, float scale);
    void (*F32ToS32)(const float* src, std::int32_t* dst, int n, float scale, bool nearest);
    void (*Interleave)(const float* const* src, int ch, int len, float* dst);
    void (*Deinterleave)(const float* src, int ch, int len, float* const* dst);
    void (*AddProductC)(const float* src, float k, float* srcDst, int n);
};

extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;

// The table for this processor: AVX2 when the processor and the operating system offer it.
const Kernels& ActiveKernels();

// Picks a table explicitly (tests and benchmarks compare the two); false when the processor lacks it.
bool SelectKernels(bool avx2);

} // namespace kit
