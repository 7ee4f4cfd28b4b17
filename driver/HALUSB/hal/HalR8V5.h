// The R8V5 chip's HAL: device information by the configured pair; its own feature units and
// terminals.
#pragma once

#include "HalUAC10.h"

class CHalR8V5 : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    const char* ClassName() const override { return "CHalR8V5"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;

protected:
    NTSTATUS SetChipInfo() override;
    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override;
    UCHAR HeadphoneRewriteTerminal() const override { return 6; }
};
