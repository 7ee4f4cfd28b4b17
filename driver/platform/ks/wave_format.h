// Wave formats: the 18-byte WAVEFORMATEX and its 40-byte extensible form.
#pragma once

#include "ks_guid.h"

#pragma pack(push, 1)
#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
// Byte packing matters here: the members add up to 18 bytes, and default alignment would pad the
// struct to 20 and shift what follows it.
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX;
#endif

#ifndef _WAVEFORMATEXTENSIBLE_
#define _WAVEFORMATEXTENSIBLE_
typedef struct {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;
#endif
#pragma pack(pop)

// 18 bytes of Format, 2 of the union, 4 of mask and 16 of GUID give 40; losing the packing stops
// the build here.
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// wFormatTag, or for the extensible form the first 16 bits of SubFormat.
inline WORD EffectiveFormatTag(const WAVEFORMATEXTENSIBLE& format) {
    // A SubFormat with Data1 = 0x00000003 yields 3, the tag a plain float format carries.
    return format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? static_cast<WORD>(format.SubFormat.Data1)
                                                              : format.Format.wFormatTag;
}
