// Wave formats as the stream engines keep them (40-byte extensible form) and the effective format
// tag, from the kernel-streaming layer.
#pragma once

#include "wave_format.h"
