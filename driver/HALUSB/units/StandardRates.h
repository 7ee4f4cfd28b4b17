// The sampling rates the stream builders offer from a continuous rate range: a UAC 1.0 format
// descriptor's (Part 10.107) and a UAC 2.0 clock source's RANGE answer (Part 9.106).
#pragma once

#include "nt_types.h"

constexpr ULONG StandardRateTable[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
constexpr ULONG kStandardRateCount = sizeof(StandardRateTable) / sizeof(StandardRateTable[0]);
