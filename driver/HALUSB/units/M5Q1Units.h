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
    const ChipTerminalTraits& Traits() const override { return kTraits; }
    static constexpr ChipTerminalTraits kTraits = ChipMicrophoneTraits(kM5Q1UnitTag);
};

class CM5Q1OutputTerminal : public CChipListOutputTerminal {
public:
    using CChipListOutputTerminal::CChipListOutputTerminal;

    // The list's nodes, whose sink nodes carry the chip's terminal information.
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    const ChipTerminalTraits& Traits() const override { return kTraits; }
    static constexpr ChipTerminalTraits kTraits = ChipStereoOutputTraits(kM5Q1UnitTag);
};

class CM5Q1SelectorUnit : public CUACSelectorUnit {
public:
    using CUACSelectorUnit::CUACSelectorUnit;
    // Success for any input; nothing is sent.
    NTSTATUS SetSelection(ULONG) override { return STATUS_SUCCESS; }
};
