// Wave formats as the stream engines keep them (40-byte extensible form) and the effective format
// tag, from the kernel-streaming layer.
#pragma once

#include "wave_format.h"

// The subformat of raw-data (DSD) formats: the base audio subformat whose first field is the
// device maker's USB vendor id (configuration).
inline constexpr USHORT kRawDataVendorId = 0x2A0E;
TLV_GUID(RawDataSubFormat, kRawDataVendorId, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
