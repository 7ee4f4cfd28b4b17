// The W2F3 and W2F5 chips' HALs: engine information of their own, and the render channel count.
#pragma once

#include "HalChipBase.h"

class CHalW2F3 : public CHalChannelCountChip {
public:
    CHalW2F3(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
        : CHalChannelCountChip(outerUnknown, vendorId, productId, 2) {}
    const char* ClassName() const override { return "CHalW2F3"; }
    bool AnswersTopology() const override { return false; }
    // The units, the streams and RestoreHardware; DeviceInfo stays zero.
    NTSTATUS ProbHW() override;
    NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) override;
    const ChipTraits& Traits() const override;
};

// The bInterfaceNumber of the device's first audio-control interface chooses its engine
// information and render channel count.
class CHalW2F5 : public CHalW2F3 {
public:
    CHalW2F5(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId, UCHAR controlInterface)
        : CHalW2F3(outerUnknown, vendorId, productId), ControlInterfaceNumber(controlInterface) {}
    const char* ClassName() const override { return "CHalW2F5"; }
    NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) override;
    UCHAR ControlInterface() const { return ControlInterfaceNumber; }
    const ChipTraits& Traits() const override;

private:
    UCHAR ControlInterfaceNumber;
};
