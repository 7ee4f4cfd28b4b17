// What several UAC 1.0 chip HALs share: the channel count their builders offer on render.
#pragma once

#include "HalUAC10.h"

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
