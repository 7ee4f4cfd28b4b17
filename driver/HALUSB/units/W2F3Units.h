// The W2F3 chip's terminals: a microphone input, and speaker and headphone outputs with fixed jack
// records (four for the speakers, one for the headphones).
#pragma once

#include "ChipTerminals.h"

constexpr ULONG kW2F3Tag = POOL_TAG("W2F3");

class CW2F3InputTerminal : public CChipJackInputTerminal {
public:
    using CChipJackInputTerminal::CChipJackInputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};

// Terminal types 0x0301 (code 1) and 0x0302 (2).
class CW2F3OutputTerminal : public CChipOutputTerminal {
public:
    using CChipOutputTerminal::CChipOutputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};
