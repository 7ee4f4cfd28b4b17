// Conversion between a stream's interleaved integer PCM (16-bit, packed 24-bit, 32-bit; full scale
// = +-1.0) and per-channel float buffers, through an interleaved float work buffer of at least
// nChannels * frames floats. Widths other than 16, 24 and 32 bits convert nothing.
#pragma once

#include "WaveFormat.h"
#include "nt_types.h"

void PcmToFloat(const VOID* data, float* const* channelBuffers, float* workBuffer, ULONG frames,
                WAVEFORMATEXTENSIBLE format);

// Rounds toward zero and saturates.
void FloatToPcm(VOID* data, float* const* channelBuffers, float* workBuffer, ULONG frames,
                WAVEFORMATEXTENSIBLE format);

// Bytes of one sample for the widths the conversion handles, else 0.
ULONG PcmBytesPerSample(const WAVEFORMATEXTENSIBLE& format);
