// The operating-system version the layer reports. Defaults to Windows 10; tests can pretend to be
// an older system.
#pragma once

#include "nt_types.h"

#define NTDDI_WINXP 0x05010000
#define NTDDI_WS03 0x05020000
#define NTDDI_VISTA 0x06000000
#define NTDDI_WIN7 0x06010000
#define NTDDI_WIN8 0x06020000
#define NTDDI_WIN10 0x0A000000

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version);

namespace kmodel {

void SetOsVersion(ULONG ntddiVersion);

} // namespace kmodel
