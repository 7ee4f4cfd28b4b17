/*
 * Converts between interleaved integer PCM and per-channel floats in two passes, with the
 * interleaved work buffer holding the intermediate result in both directions.
 */
#include "SampleConversion.h"

#include "ipps.h"

ULONG PcmBytesPerSample(const WAVEFORMATEXTENSIBLE& format) {
    switch (format.Format.wBitsPerSample) {
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

void PcmToFloat(const VOID* data, float* const* channelBuffers, float* workBuffer, ULONG frames,
                WAVEFORMATEXTENSIBLE format) {
    const int channels = format.Format.nChannels;
    // Counts samples over all channels, not frames: 2 channels of 480 frames give 960.
    const int n = static_cast<int>(channels * frames);
    switch (format.Format.wBitsPerSample) {
    case 16:
        // The scale factor 15 divides by 2^15, so -32768 becomes -1.0 and 16384 becomes 0.5.
        ippsConvert_16s32f_Sfs(static_cast<const Ipp16s*>(data), workBuffer, n, 15);
        break;
    case 24:
        ippsConvert_24s32f(static_cast<const Ipp8u*>(data), workBuffer, n);
        // The packed 24-bit conversion takes no scale factor, so the division by 2^23 follows
        // separately: 4194304 becomes 0.5.
        ippsDivC_32f_I(8388608.0f, workBuffer, n);
        break;
    case 32:
        ippsConvert_32s32f_Sfs(static_cast<const Ipp32s*>(data), workBuffer, n, 31);
        break;
    default:
        break;
    }
    ippsDeinterleave_32f(workBuffer, channels, static_cast<int>(frames),
                         const_cast<Ipp32f**>(channelBuffers));
}

void FloatToPcm(VOID* data, float* const* channelBuffers, float* workBuffer, ULONG frames,
                WAVEFORMATEXTENSIBLE format) {
    const int channels = format.Format.nChannels;
    const int n = static_cast<int>(channels * frames);
    ippsInterleave_32f(const_cast<const Ipp32f**>(channelBuffers), channels, static_cast<int>(frames),
                       workBuffer);
    switch (format.Format.wBitsPerSample) {
    case 16:
        // A negative factor multiplies: -0.5 becomes -16384, while 1.0 would reach 32768 and
        // saturates to 32767.
        ippsConvert_32f16s_Sfs(workBuffer, static_cast<Ipp16s*>(data), n, ippRndZero, -15);
        break;
    case 24:
        ippsConvert_32f24s_Sfs(workBuffer, static_cast<Ipp8u*>(data), n, -23);
        break;
    case 32:
        ippsConvert_32f32s_Sfs(workBuffer, static_cast<Ipp32s*>(data), n, ippRndZero, -31);
        break;
    default:
        break;
    }
}
