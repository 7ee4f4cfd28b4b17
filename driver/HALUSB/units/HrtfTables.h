// The virtualizer's filter tables: per supported sample rate one entry per channel slot (extensible
// order), measured at the slot's standard azimuth. Coefficients are in units of 1/32768; the delays
// are in samples (0..40).
#pragma once

#include <cstdint>

constexpr int kHrtfTaps = 25;

struct HrtfTableEntry {
    std::int32_t azimuth; // degrees, measured direction
    std::int16_t farDelay;
    std::int16_t nearDelay;
    std::int16_t farCoef[kHrtfTaps];
    std::int16_t nearCoef[kHrtfTaps];
};
static_assert(sizeof(HrtfTableEntry) == 108, "table entry layout");

extern const HrtfTableEntry kHrtfTable44100[8];
extern const HrtfTableEntry kHrtfTable48000[8];
