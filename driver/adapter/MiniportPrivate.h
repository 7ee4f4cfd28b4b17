// The private interface of the topology and WaveRT miniports: the pin a terminal maps to and the
// name the miniport's subdevice is registered under.
#pragma once

#include "Unknown.h"
#include "ntddk.h"

TLV_GUID(IID_IMiniportPrivate, 0x1C704CEB, 0x6111, 0x4878, 0xA9, 0xAF, 0x05, 0x75, 0xE1, 0xC7, 0x9F, 0x76);

struct IMiniportPrivate : IUnknown {
    // In: a terminal's unit index (the topology miniport); out: the pin id or unit index it maps to.
    virtual NTSTATUS MapTerminal(PULONG word) = 0;
    // The subdevice name (owned by the miniport).
    virtual NTSTATUS GetSubdeviceName(PWSTR* name) = 0;

protected:
    ~IMiniportPrivate() = default;
};
typedef IMiniportPrivate* PMINIPORTPRIVATE;
