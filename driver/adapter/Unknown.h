// The COM-style unknown the driver's objects derive from. Declared here until the port-class
// layer offers it.
#pragma once

#include "WaveFormat.h"
#include "nt_types.h"

typedef const GUID& REFIID;

struct IUnknown {
    virtual NTSTATUS QueryInterface(REFIID iid, PVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* PUNKNOWN;
