// The M5Q2 chip family's units: a microphone input (the Alt chip's reports no jack), a headphone
// output with a driver-side effect switch, and a feature unit whose volume steps round down.
#pragma once

#include "ChipTerminals.h"
#include "UacFeatureUnit.h"
#include "UacNodes.h"

constexpr ULONG kM5Q2Tag = POOL_TAG("17R5");

// Its source node alone, without jack requests.
class CM5Q2InputTerminal : public CChipPlainInputTerminal {
public:
    using CChipPlainInputTerminal::CChipPlainInputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};

// No jacks at all.
class CM5Q2AltInputTerminal : public CM5Q2InputTerminal {
public:
    using CM5Q2InputTerminal::CM5Q2InputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};

// Terminal type 0x0302 (code 2) only.
class CM5Q2OutputTerminal : public CChipOutputTerminal {
public:
    using CChipOutputTerminal::CChipOutputTerminal;

protected:
    const ChipTerminalTraits& Traits() const override;
};

// The device gets the level rounded down to the step below it (toward minus infinity, never the
// level itself unless it lies on a step); the node keeps and saves the level asked for.
class CM5Q2VolumeNode : public CUacVolumeNode {
public:
    using CUacVolumeNode::CUacVolumeNode;
    NTSTATUS SetLevel(ULONG channel, LONG level) override;
};

class CM5Q2FeatureUnit : public CUACFeatureUnit {
public:
    using CUACFeatureUnit::CUACFeatureUnit;

protected:
    ULONG NodeTag() const override { return kM5Q2Tag; }
    CUacVolumeNode* NewVolumeNode(ULONG nodeIndex) override;
};
