// The K9R2 chip's HAL: device information from the configured-device rows, the chip's registers
// by vendor requests to the "other" recipient, and the K9R2 builders: DSP-hosting feature units and
// the processing render stream (the M5Q1 HALs keep the streams and make units of their own).
#pragma once

#include "ChipBuilders.h"
#include "HalUAC10.h"

class CHalK9R2 : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    const char* ClassName() const override { return "CHalK9R2"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;

    // Vendor reads and writes (wIndex 0); length in: the buffer's bytes, out: those transferred
    // (0 after a failure).
    NTSTATUS ReadData(PVOID buffer, PULONG length, UCHAR request, USHORT value);
    NTSTATUS WriteData(PVOID buffer, PULONG length, UCHAR request, USHORT value);
    // Reads the register (request 2), replaces one bit and writes it back (request 1); a register
    // that could not be read is not written. Always success.
    NTSTATUS SetRegisterBit(ULONG bitValue, ULONG bitNumber, USHORT reg);

protected:
    NTSTATUS SetChipInfo() override;
    virtual ChipUnitBuilder UnitBuilder() const { return ChipUnitBuilder::K9R2; }
    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override {
        return CreateChipUsbUnit(UnitBuilder(), this, descriptor, unit, controlInterface, nullptr);
    }
    NTSTATUS NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode, CUSBStreamBase** stream) override {
        return NewChipStream(ChipStreamBuilder::K9R2, this, engineType, interfaceNumber, terminalNode, 0, stream);
    }
    NTSTATUS VendorRequest(UCHAR request, USHORT value, USHORT index, bool read, PVOID buffer, PULONG length);
};
