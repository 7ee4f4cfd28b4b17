// The J4N8 chip's terminals: a microphone input and speaker or headphone outputs with fixed pin
// code lists and jack records. The output's nodes come from its list alone, followed by the
// software surround unit that the render engine of the output runs on every block.
#pragma once

#include "ChipTerminals.h"

constexpr ULONG kJ4N8UnitTag = POOL_TAG("J4N8");

// Reads the device's jacks as the generic input terminal does (a failed entries request ends
// CreateNodes), but reports its fixed microphone record.
class CJ4N8InputTerminal : public CChipInputTerminal {
public:
    using CChipInputTerminal::CChipInputTerminal;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    const ChipTerminalTraits& Traits() const override { return kTraits; }
    static constexpr ChipTerminalTraits kTraits = ChipMicrophoneTraits(kJ4N8UnitTag);
};

class CJ4N8OutputTerminal : public CChipListOutputTerminal {
public:
    using CChipListOutputTerminal::CChipListOutputTerminal;

    // The list's nodes, then the surround unit: added to the HAL's units and linked last.
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    const ChipTerminalTraits& Traits() const override { return kTraits; }
    static constexpr ChipTerminalTraits kTraits = ChipStereoOutputTraits(kJ4N8UnitTag);
};
