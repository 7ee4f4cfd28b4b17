// The K9R2 chip's HAL: device information from the configured-device rows, and the chip's registers
// by vendor requests to the "other" recipient.
#pragma once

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
    NTSTATUS VendorRequest(UCHAR request, USHORT value, USHORT index, bool read, PVOID buffer, PULONG length);
};
