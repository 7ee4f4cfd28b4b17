// What several UAC 1.0 chip HALs share: the channel count their builders offer on render.
#pragma once

#include "ChipBuilders.h"
#include "HalUAC10.h"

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
