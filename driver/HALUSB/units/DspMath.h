// The effect layer's fold-down to two channels and its table-driven power and square root.
#pragma once

#include "nt_types.h"

// Folds a block of 4, 6 or 8 channels (extensible-format order) into channels 0 and 1 in place;
// slots 2 and up keep their contents. Only a target of 2 channels with the plain flag folds; every
// other request, 2 channels and a frame count of 0 leave the buffers unchanged.
void RemixChannels(float** channels, ULONG channelCount, ULONG targetCount, ULONG frames, bool plain);

// Base 10: 10^exponent at a resolution of 0.005 in the exponent. Base 2: 2^round(exponent), the
// rounded exponent clamped to 0..15. Any other base: 0.
float TablePowf(float base, float exponent);

// Square root by table and interpolation; 0 for zero, denormals and negative values, the value
// itself for infinity and NaN.
float FastSqrt(float x);
