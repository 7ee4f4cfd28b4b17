// The R7V3 chip's HAL: fixed device information; its own feature units and terminals.
#pragma once

#include "HalChipBase.h"

class CHalR7V3 : public CHalChip<CHalUAC10> {
public:
    using CHalChip<CHalUAC10>::CHalChip;
    const char* ClassName() const override { return "CHalR7V3"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;
    const ChipTraits& Traits() const override;

protected:
    NTSTATUS SetChipInfo() override;
};
