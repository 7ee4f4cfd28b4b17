// The M5Q1 chip family's HALs, on the K9R2 HAL: fixed device information and units of their own.
#pragma once

#include "HalK9R2.h"

class CHalM5Q1 : public CHalK9R2 {
public:
    using CHalK9R2::CHalK9R2;
    const char* ClassName() const override { return "CHalM5Q1"; }
    bool AnswersTopology() const override { return true; }

protected:
    NTSTATUS SetChipInfo() override;
    ChipUnitBuilder UnitBuilder() const override { return ChipUnitBuilder::M5Q1; }
};

class CHalM5Q1Alt : public CHalM5Q1 {
public:
    using CHalM5Q1::CHalM5Q1;
    const char* ClassName() const override { return "CHalM5Q1Alt"; }

protected:
    ChipUnitBuilder UnitBuilder() const override { return ChipUnitBuilder::M5Q1Alt; }
};

class CHalM5Q1Ext : public CHalM5Q1 {
public:
    using CHalM5Q1::CHalM5Q1;
    const char* ClassName() const override { return "CHalM5Q1Ext"; }

protected:
    NTSTATUS SetChipInfo() override;
    ChipUnitBuilder UnitBuilder() const override { return ChipUnitBuilder::M5Q1Alt; }
};
