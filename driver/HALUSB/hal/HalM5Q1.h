// The M5Q1 chip family's HALs, on the K9R2 HAL: fixed device information and units of their own.
#pragma once

#include "HalK9R2.h"

class CHalM5Q1 : public CHalK9R2 {
public:
    using CHalK9R2::CHalK9R2;
    const char* ClassName() const override { return "CHalM5Q1"; }
    bool AnswersTopology() const override { return true; }
    const ChipTraits& Traits() const override;

protected:
    NTSTATUS SetChipInfo() override;
};

class CHalM5Q1Alt : public CHalM5Q1 {
public:
    using CHalM5Q1::CHalM5Q1;
    const char* ClassName() const override { return "CHalM5Q1Alt"; }
    const ChipTraits& Traits() const override;
};

class CHalM5Q1Ext : public CHalM5Q1 {
public:
    using CHalM5Q1::CHalM5Q1;
    const char* ClassName() const override { return "CHalM5Q1Ext"; }
    // The M5Q1Alt units.
    const ChipTraits& Traits() const override;

protected:
    NTSTATUS SetChipInfo() override;
};
