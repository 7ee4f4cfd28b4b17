// What several UAC 1.0 chip HALs share: the channel count their builders offer on render.
#pragma once

#include "ChipBuilders.h"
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
    // The chip's builders.
    virtual ChipUnitBuilder UnitBuilder() const = 0;
    virtual ChipStreamBuilder StreamBuilder() const = 0;
    // The sample size in bits the render formats take (0: the descriptor's).
    virtual ULONG RenderSampleBits() const { return 0; }

    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override {
        return CreateChipUsbUnit(UnitBuilder(), this, descriptor, unit, controlInterface, &OutputChannelCount);
    }
    NTSTATUS NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode, CUSBStreamBase** stream) override {
        return NewChipStream(StreamBuilder(), this, engineType, interfaceNumber, terminalNode, OutputChannelCount,
                             stream);
    }
    void ShapeStreamFormat(ULONG engineType, WAVEFORMATEXTENSIBLE& format) override {
        if (engineType == 0) {
            ShapeChipRenderFormat(OutputChannelCount, RenderSampleBits(), format);
        }
    }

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

// The engine information of the chips that describe only some engines: the record with word 0,
// always copied out; a word 0 of 0 is an engine they do not describe (STATUS_UNSUCCESSFUL).
inline NTSTATUS ChipEngineInfo(EngineInfo* info, ULONG word0) {
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    record.Words[0] = word0;
    *info = record;
    return word0 != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
