// The R8V5 chip's HAL: device information by the configured pair; its own feature units and
// terminals.
#pragma once

#include "HalChipBase.h"

class CHalR8V5 : public CHalChip<CHalUAC10> {
public:
    using CHalChip<CHalUAC10>::CHalChip;
    const char* ClassName() const override { return "CHalR8V5"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;
    const ChipTraits& Traits() const override;

protected:
    NTSTATUS SetChipInfo() override;
    UCHAR HeadphoneRewriteTerminal() const override { return 6; }
};
