/*
 * Derives the 32-bit float counterpart of a stream format, keeping its channels and sample rate.
 */
#include "DspObjects.h"

#include "ks.h"

WAVEFORMATEXTENSIBLE FloatFormatOf(const WAVEFORMATEXTENSIBLE& format) {
    WAVEFORMATEXTENSIBLE floatFormat = format;
    if (EffectiveFormatTag(format) == WAVE_FORMAT_IEEE_FLOAT) {
        return floatFormat;
    }
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        floatFormat.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        floatFormat.Samples.wValidBitsPerSample = 32;
    } else {
        floatFormat.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    }
    // The byte rate uses the new block align, so it comes last: 16-bit stereo at 48000 Hz goes to
    // 8-byte frames and 384000 bytes per second.
    floatFormat.Format.wBitsPerSample = 32;
    floatFormat.Format.nBlockAlign = static_cast<WORD>(4 * floatFormat.Format.nChannels);
    floatFormat.Format.nAvgBytesPerSec = floatFormat.Format.nBlockAlign * floatFormat.Format.nSamplesPerSec;
    return floatFormat;
}
