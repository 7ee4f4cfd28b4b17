// The selector node's interface and the interface of the units upstream of its inputs that follow
// its selection (the software mute and volume nodes).
#pragma once

#include "Unknown.h"
#include "ntddk.h"

TLV_GUID(IID_IMuxControl, 0x524FA5C2, 0x9FBF, 0x4FC8, 0xB8, 0xD2, 0xDC, 0x30, 0x2D, 0xED, 0xB0, 0xDF);
TLV_GUID(IID_ISelectorLink, 0xD31296ED, 0x008B, 0x4C8C, 0xA2, 0x39, 0x4E, 0x6B, 0x32, 0x2E, 0x96, 0x26);

struct ISelectorLink : IUnknown {
    virtual NTSTATUS OnSelectionChanging(ULONG newInput, ULONG previousInput) = 0;
    virtual NTSTATUS OnSelectionChanged(ULONG currentInput) = 0;
    // The selector input (from 1) through which the unit reaches the selector.
    virtual NTSTATUS SetSelectorInput(ULONG input) = 0;

protected:
    ~ISelectorLink() = default;
};
typedef ISelectorLink* PSELECTORLINK;

// Inputs are numbered from 1, in the order of the selector's source ids.
struct IMuxControl : IUnknown {
    virtual NTSTATUS GetSelection(PULONG input) = 0;
    virtual NTSTATUS SetSelection(ULONG input) = 0;
    virtual NTSTATUS GetInputCount(PULONG count) = 0;
    // Keeps a reference on the link.
    virtual NTSTATUS AddSelectorLink(PSELECTORLINK link) = 0;

protected:
    ~IMuxControl() = default;
};
typedef IMuxControl* PMUXCONTROL;
