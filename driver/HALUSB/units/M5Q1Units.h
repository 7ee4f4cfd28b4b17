// The M5Q1 chip family's terminals and selector: a microphone input, speaker and headphone outputs
// whose nodes come from their fixed pin code list alone (no device request), and a selector that
// takes every selection without asking the device.
#pragma once

#include "ChipTerminals.h"

constexpr ULONG kM5Q1UnitTag = POOL_TAG("09R2");

class CM5Q1InputTerminal : public CChipJackInputTerminal {
public:
    using CChipJackInputTerminal::CChipJackInputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};

class CM5Q1OutputTerminal : public CChipTerminal<CUACOutputTerminal> {
public:
    using CChipTerminal::CChipTerminal;

    // Pin code 2 with the headphone flag, else 1, then 3 with the S/PDIF flag; then the output
    // terminal's InitFromDescriptor.
    NTSTATUS InitWithJackFlags(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal, ULONG spdif,
                               ULONG headphones);
    // One sink node per pin code and, for several, the pin-type node; no code: no node and
    // STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    const ChipTerminalTraits& Traits() const override;
};

class CM5Q1SelectorUnit : public CUACSelectorUnit {
public:
    using CUACSelectorUnit::CUACSelectorUnit;
    // Success for any input; nothing is sent.
    NTSTATUS SetSelection(ULONG) override { return STATUS_SUCCESS; }
};
