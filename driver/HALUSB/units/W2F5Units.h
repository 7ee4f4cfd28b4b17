// The W2F5 chip's terminals: a microphone input and speaker, headphone and headset outputs with
// fixed jack records; the speaker and headphone outputs carry a driver-side effect switch.
#pragma once

#include "ChipTerminals.h"

constexpr ULONG kW2F5Tag = POOL_TAG("W2F5");

class CW2F5InputTerminal : public CChipJackInputTerminal {
public:
    using CChipJackInputTerminal::CChipJackInputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};

// Terminal types 0x0301 (code 1), 0x0302 (2) and 0x0402 (14).
class CW2F5OutputTerminal : public CChipOutputTerminal {
public:
    using CChipOutputTerminal::CChipOutputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};
