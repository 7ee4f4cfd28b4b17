// The K7T4 chip's HALs (USB Audio Class 2.0): fixed device information.
#pragma once

#include "ChipBuilders.h"
#include "HalUAC20.h"

class CHalK7T4 : public CHalUAC20 {
public:
    using CHalUAC20::CHalUAC20;
    const char* ClassName() const override { return "CHalK7T4"; }
    bool AnswersTopology() const override { return false; }
    // The device information, the units and the streams; none of the generic 2.0 probe's extras.
    NTSTATUS ProbHW() override;

protected:
    virtual ChipUnitBuilder UnitBuilder() const { return ChipUnitBuilder::K7T4; }
    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override {
        return CreateChipUsbUnit(UnitBuilder(), this, descriptor, unit, controlInterface, nullptr);
    }
    // Render URBs of 5 ms.
    ULONG DefaultMsPerUrb(ULONG engineType) const override { return engineType == 0 ? 5 : 0; }
    bool RepeatsCaptureFormatsWithoutMask() const override { return true; }
};

class CHalK7T4Alt : public CHalK7T4 {
public:
    using CHalK7T4::CHalK7T4;
    const char* ClassName() const override { return "CHalK7T4Alt"; }
    bool AnswersTopology() const override { return true; }

protected:
    ChipUnitBuilder UnitBuilder() const override { return ChipUnitBuilder::K7T4Alt; }
};
