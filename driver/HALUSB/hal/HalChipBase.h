// What several UAC 1.0 chip HALs share: the channel count their builders offer on render.
#pragma once

#include "HalUAC10.h"
#include "UacUnit.h"

class CHalChannelCountChip : public CHalUAC10 {
public:
    CHalChannelCountChip(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId, ULONG outputChannelCount)
        : CHalUAC10(outerUnknown, vendorId, productId), OutputChannelCount(outputChannelCount) {}

    // 2 or 8: set by the builders from the output terminals they meet (W2F5: by GetDeviceInfoEx).
    ULONG GetOutputChannelCount() const { return OutputChannelCount; }
    void SetOutputChannelCount(ULONG count) { OutputChannelCount = count; }

protected:
    ULONG OutputChannelCount;
};

// A chip builder's unit: made with the tag, referenced, addressed to the audio-control interface
// and initialised by init; released again when that fails.
template <typename Unit, typename InitFn>
NTSTATUS MakeChipUnit(ULONG tag, ULONG index, UCHAR controlInterface, CUACUnit** out, InitFn init) {
    Unit* unit = new (NonPagedPoolNx, tag) Unit(nullptr, index);
    if (unit == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    unit->NonDelegatingAddRef();
    unit->SetControlInterface(controlInterface);
    const NTSTATUS status = init(unit);
    if (!NT_SUCCESS(status)) {
        unit->NonDelegatingRelease();
        return status;
    }
    *out = unit;
    return STATUS_SUCCESS;
}
