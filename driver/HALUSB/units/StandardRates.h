// The sampling rates the stream builders offer from a continuous rate range: a UAC 1.0 format
// descriptor's and a UAC 2.0 clock source's RANGE answer.
#pragma once

#include "nt_types.h"

constexpr ULONG StandardRateTable[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
constexpr ULONG kStandardRateCount = sizeof(StandardRateTable) / sizeof(StandardRateTable[0]);
