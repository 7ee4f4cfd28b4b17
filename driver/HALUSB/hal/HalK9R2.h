// The K9R2 chip's HAL: device information from the configured-device rows, the chip's registers
// by vendor requests to the "other" recipient, and the K9R2 builders: DSP-hosting feature units and
// the processing render stream (the M5Q1 HALs keep the streams and make units of their own).
#pragma once

#include "HalChipBase.h"

class CHalK9R2 : public CHalChip<CHalUAC10> {
public:
    using CHalChip<CHalUAC10>::CHalChip;
    const char* ClassName() const override { return "CHalK9R2"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;
    const ChipTraits& Traits() const override;

    // Vendor reads and writes (wIndex 0); length in: the buffer's bytes, out: those transferred
    // (0 after a failure).
    NTSTATUS ReadData(PVOID buffer, PULONG length, UCHAR request, USHORT value);
    NTSTATUS WriteData(PVOID buffer, PULONG length, UCHAR request, USHORT value);
    // Reads the register (request 2), replaces one bit and writes it back (request 1); a register
    // that could not be read is not written. Always success.
    NTSTATUS SetRegisterBit(ULONG bitValue, ULONG bitNumber, USHORT reg);

protected:
    NTSTATUS SetChipInfo() override;
    NTSTATUS VendorRequest(UCHAR request, USHORT value, USHORT index, bool read, PVOID buffer, PULONG length);
};
