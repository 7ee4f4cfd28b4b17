// The K7T4 chip's HALs (USB Audio Class 2.0): fixed device information.
#pragma once

#include "HalChipBase.h"
#include "HalUAC20.h"

class CHalK7T4 : public CHalChip<CHalUAC20> {
public:
    using CHalChip<CHalUAC20>::CHalChip;
    const char* ClassName() const override { return "CHalK7T4"; }
    bool AnswersTopology() const override { return false; }
    // The device information, the units and the streams; none of the generic 2.0 probe's extras.
    NTSTATUS ProbHW() override;
    const ChipTraits& Traits() const override;

protected:
    bool RepeatsCaptureFormatsWithoutMask() const override { return true; }
};

class CHalK7T4Alt : public CHalK7T4 {
public:
    using CHalK7T4::CHalK7T4;
    const char* ClassName() const override { return "CHalK7T4Alt"; }
    bool AnswersTopology() const override { return true; }
    const ChipTraits& Traits() const override;
};
