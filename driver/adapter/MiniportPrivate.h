// The private interface both miniports offer the adapter, and the device interface class every
// filter of the driver registers last.
#pragma once

#include "Unknown.h"
#include "ntddk.h"

TLV_GUID(IID_IMiniportPrivate, 0x1C704CEB, 0x6111, 0x4878, 0xA9, 0xAF, 0x05, 0x75, 0xE1, 0xC7, 0x9F, 0x76);
TLV_GUID(DVEnumPrivateInterface, 0x072FC3FB, 0x73A5, 0x4736, 0x84, 0xF3, 0x98, 0x9D, 0xE4, 0x1E, 0xEC, 0x59);

struct IMiniportPrivate : IUnknown {
    // In: the unit index of a terminal; out: its pin id (0 when none matches).
    virtual NTSTATUS MapTerminal(PULONG terminal) = 0;
    virtual NTSTATUS GetSubdeviceName(PCWSTR* name) = 0;

protected:
    ~IMiniportPrivate() = default;
};
typedef IMiniportPrivate* PMINIPORTPRIVATE;
