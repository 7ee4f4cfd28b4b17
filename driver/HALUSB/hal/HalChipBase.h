// What the chip HALs share: their builders read the HAL's traits record (ChipBuilders.h) for the
// units, the streams and the render formats; some also keep the channel count offered on render.
#pragma once

#include "ChipBuilders.h"
#include "DspFeatureUnits.h"
#include "HalUAC10.h"
#include "UacUnit.h"

// The maker of a DSP-hosting feature unit of the class.
template <DspFeatureUnitClass UnitClass> NTSTATUS MakeDspFeatureUnit(const ChipUnitArgs& a, ULONG, ULONG) {
    return CreateDspFeatureUnit(UnitClass, a.descriptor, a.index, a.common, a.unit, a.controlInterface);
}

// A chip HAL on the generic HAL Base (CHalUAC10 or CHalUAC20): its unit builder, stream builder
// and render formats are the generic ones changed as Traits() says.
template <typename Base> class CHalChip : public Base {
public:
    using Base::Base;

    // The chip's traits record.
    virtual const ChipTraits& Traits() const = 0;

protected:
    // The render channel count the output terminals set (null: the HAL keeps none).
    virtual PULONG RenderChannelSlot() { return nullptr; }
    // The render sample size of the traits' override (0: the descriptor's).
    virtual ULONG RenderSampleBits() const { return 0; }

    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override {
        return CreateChipUsbUnit(Traits(), this, this->Layout().createUnit, descriptor, unit, controlInterface,
                                 RenderChannelSlot());
    }
    NTSTATUS NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode, CUSBStreamBase** stream) override {
        const PULONG count = RenderChannelSlot();
        return NewChipStream(Traits(), this, engineType, interfaceNumber, terminalNode, count != nullptr ? *count : 0,
                             stream);
    }
    ULONG DefaultMsPerUrb(ULONG engineType) const override { return engineType == 0 ? Traits().renderMsPerUrb : 0; }
    void ShapeStreamFormat(ULONG engineType, WAVEFORMATEXTENSIBLE& format) override {
        const PULONG count = RenderChannelSlot();
        if (engineType == 0 && Traits().renderChannels == ChipRenderChannels::HalCount && count != nullptr) {
            ShapeChipRenderFormat(*count, Traits().sampleSizeOverride ? RenderSampleBits() : 0, format);
        }
    }

public:
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface,
                          ULONG bytes) override {
        const NTSTATUS status = Base::BuildStreams(configuration, firstStreamingInterface, bytes);
        return NT_SUCCESS(status) ? OfferChipRenderForms(Traits(), this) : status;
    }
};

// The chip HALs that keep the render channel count.
class CHalChannelCountChip : public CHalChip<CHalUAC10> {
public:
    CHalChannelCountChip(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId, ULONG outputChannelCount)
        : CHalChip<CHalUAC10>(outerUnknown, vendorId, productId), OutputChannelCount(outputChannelCount) {}

    // 2 or 8: set by the builders from the output terminals they meet (W2F5: by GetDeviceInfoEx).
    ULONG GetOutputChannelCount() const { return OutputChannelCount; }
    void SetOutputChannelCount(ULONG count) { OutputChannelCount = count; }

protected:
    PULONG RenderChannelSlot() override { return &OutputChannelCount; }

    ULONG OutputChannelCount;
};

// The engine information of the chips that describe only some engines: the record with word 0,
// always copied out; a word 0 of 0 is an engine they do not describe (STATUS_UNSUCCESSFUL).
inline NTSTATUS ChipEngineInfo(EngineInfo* info, ULONG word0) {
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    record.Words[0] = word0;
    *info = record;
    return word0 != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
