// The R7V3 chip's HAL: fixed device information; its own feature units and terminals.
#pragma once

#include "HalUAC10.h"

class CHalR7V3 : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    const char* ClassName() const override { return "CHalR7V3"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;

protected:
    NTSTATUS SetChipInfo() override;
    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override;
};
