// The M5Q2 chip family's HALs: engine information of their own, the render channel count, and the
// value of SetHalParameter.
#pragma once

#include "HalChipBase.h"

class CHalM5Q2 : public CHalChannelCountChip {
public:
    CHalM5Q2(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId, ULONG outputChannelCount = 2)
        : CHalChannelCountChip(outerUnknown, vendorId, productId, outputChannelCount) {}
    const char* ClassName() const override { return "CHalM5Q2"; }
    bool AnswersTopology() const override { return false; }
    // Only the units and the streams.
    NTSTATUS ProbHW() override;
    NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) override;
    NTSTATUS SetHalParameter(ULONG value) override {
        m_HalParameter = value;
        return STATUS_SUCCESS;
    }
    ULONG GetHalParameter() override { return m_HalParameter; }
    const ChipTraits& Traits() const override;

protected:
    ULONG m_HalParameter = 0;
};

class CHalM5Q2Ext : public CHalM5Q2 {
public:
    using CHalM5Q2::CHalM5Q2;
    const char* ClassName() const override { return "CHalM5Q2Ext"; }
    const ChipTraits& Traits() const override;
};

// Its constructor leaves the render channel count at the zero-filled allocation's 0; it also keeps a
// sample-size override in bits (0: none).
class CHalM5Q2Alt : public CHalM5Q2 {
public:
    CHalM5Q2Alt(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
        : CHalM5Q2(outerUnknown, vendorId, productId, 0) {}
    const char* ClassName() const override { return "CHalM5Q2Alt"; }
    ULONG GetSampleSizeOverride() const { return m_SampleSizeOverride; }
    void SetSampleSizeOverride(ULONG bits) { m_SampleSizeOverride = bits; }
    const ChipTraits& Traits() const override;

protected:
    ULONG RenderSampleBits() const override { return m_SampleSizeOverride; }

private:
    ULONG m_SampleSizeOverride = 0;
};
