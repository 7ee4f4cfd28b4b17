#include "ChipBuilders.h"

#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "Uac20Descriptors.h"
#include "Uac20Units.h"
#include "UacTerminals.h"
#include "UsbStream.h"

namespace {

constexpr USHORT kMicrophone = 0x0201;

NTSTATUS CreateGenericUnit(const ChipTraits& traits, const ChipUnitArgs& a) {
    return traits.uac20 ? CreateUac20Unit(a.descriptor, a.index, a.common, a.unit, a.controlInterface)
                        : CreateUac10Unit(a.descriptor, a.index, a.common, a.unit, a.controlInterface);
}

NTSTATUS MakeOrGeneric(const ChipTraits& traits, ChipUnitMaker make, const ChipUnitArgs& a) {
    return make != nullptr ? make(a, 0, 0) : CreateGenericUnit(traits, a);
}

NTSTATUS CreateOutputTerminal(const ChipTraits& traits, const ChipUnitArgs& a, PULONG renderChannels) {
    const UCHAR* d = a.descriptor;
    const USHORT type = uac10::Word(d, uac10::kTerminalType);
    const ChipOutputRow* row = nullptr;
    for (ULONG i = 0; i < traits.outputCount && row == nullptr; ++i) {
        row = traits.outputs[i].type == type ? &traits.outputs[i] : nullptr;
    }
    if (row == nullptr) {
        if (traits.refusesOtherOutputs && type != kTerminalUsbStreaming) {
            DbgPrint("Chip builder: output terminal %u of type 0x%04X is not the chip's\n", unsigned(d[uac10::kEntityId]),
                     unsigned(type));
            return STATUS_UNSUCCESSFUL;
        }
        return MakeOrGeneric(traits, traits.otherOutput, a);
    }
    // The render channel count follows the terminals met, made or not.
    if (renderChannels != nullptr && row->renderChannels != 0) {
        *renderChannels = row->renderChannels;
    }
    return row->make(a, row->code, row->flag);
}

} // namespace

NTSTATUS CreateChipUsbUnit(const ChipTraits& traits, CHalUAC10* hal, const UCHAR* d, CUACUnit** unit,
                           UCHAR controlInterface, PULONG renderChannels) {
    if (hal == nullptr || d == nullptr || unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    PDEVICECOMMON common = static_cast<IDeviceCommon*>(hal);
    const ChipUnitArgs a{d, hal->GetUsbUnitCount(), controlInterface, traits.unitTag, common, common, unit};
    const UCHAR subtype = d[uac10::kSubtype];
    switch (subtype) {
    case kUacInputTerminal:
        if (traits.microphone != nullptr && uac10::Word(d, uac10::kTerminalType) == kMicrophone) {
            return traits.microphone(a, 0, 0);
        }
        return CreateGenericUnit(traits, a);
    case kUacOutputTerminal:
        return CreateOutputTerminal(traits, a, renderChannels);
    case kUacSelectorUnit:
        return MakeOrGeneric(traits, traits.selector, a);
    case kUacFeatureUnit:
        for (ULONG i = 0; i < traits.featureCount; ++i) {
            if (traits.features[i].unitId == d[uac10::kEntityId]) {
                return traits.features[i].make(a, 0, 0);
            }
        }
        return MakeOrGeneric(traits, traits.feature, a);
    default:
        if (traits.uac20 && (subtype == uac20::kEffectUnit || subtype == uac20::kProcessingUnit ||
                             subtype == uac20::kClockSelector || subtype == uac20::kClockMultiplier)) {
            DbgPrint("%s builder: unit %u of subtype %u is not supported\n", hal->ClassName(),
                     unsigned(d[uac20::kEntityId]), unsigned(subtype));
            return STATUS_UNSUCCESSFUL;
        }
        return CreateGenericUnit(traits, a);
    }
}

NTSTATUS NewChipStream(const ChipTraits& traits, CHalUAC10* hal, ULONG engineType, UCHAR interfaceNumber,
                       ULONG terminalNode, ULONG renderChannels, CUSBStreamBase** out) {
    if (hal == nullptr || out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ChipStreamMaker make = engineType != 0                                               ? traits.capture
                           : renderChannels == 8 && traits.eightChannelRender != nullptr ? traits.eightChannelRender
                                                                                         : traits.render;
    if (make == nullptr) {
        make = engineType != 0 ? MakeChipStream<CUSBStream10Capture> : MakeChipStream<CUSBStream10Render>;
    }
    CUSBStreamBase* stream = make(traits.streamTag, interfaceNumber, terminalNode);
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->NonDelegatingAddRef();
    const NTSTATUS status =
        stream->Init(engineType, hal->GetOuterUnknown(), engineType == 0 ? traits.renderMsPerUrb : 0);
    if (!NT_SUCCESS(status)) {
        stream->NonDelegatingRelease();
        return status;
    }
    *out = stream;
    return STATUS_SUCCESS;
}

void ShapeChipRenderFormat(ULONG renderChannels, ULONG sampleBits, WAVEFORMATEXTENSIBLE& format) {
    const WORD subframe = static_cast<WORD>(format.Format.wBitsPerSample / 8);
    const WORD channels = static_cast<WORD>(renderChannels == 8 ? 8 : 2);
    format.Format.nChannels = channels;
    format.dwChannelMask = StandardChannelMask(channels);
    format.Format.nBlockAlign = static_cast<WORD>(subframe * channels);
    if (sampleBits > 0) {
        format.Format.wBitsPerSample = static_cast<WORD>(sampleBits);
        format.Samples.wValidBitsPerSample = static_cast<WORD>(sampleBits);
        format.Format.nBlockAlign = static_cast<WORD>(sampleBits * channels / 8);
    }
    format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
}

NTSTATUS OfferChipRenderForms(const ChipTraits& traits, CHalUAC10* hal) {
    if (traits.renderChannels != ChipRenderChannels::StereoAndEight) {
        return STATUS_SUCCESS;
    }
    for (ULONG e = 0; e < hal->GetStreamEngineCount(); ++e) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(hal->GetStreamEngine(e, &engine)) || engine->GetEngineType() != 0) {
            continue;
        }
        auto* stream = static_cast<CUSBStreamBase*>(engine);
        const ULONG count = stream->GetFormatCount();
        for (ULONG i = 0; i < count; ++i) {
            WAVEFORMATEXTENSIBLE format{};
            UCHAR alternateSetting = 0;
            StreamSettingRecord setting;
            if (!NT_SUCCESS(stream->GetFormat(i, &format)) || format.Format.nChannels != 2 ||
                !NT_SUCCESS(stream->FindAltSetting(&format, &alternateSetting)) ||
                !NT_SUCCESS(stream->GetSettingRecord(alternateSetting, &setting)) || setting.channels != 2) {
                continue;
            }
            ShapeChipRenderFormat(8, 0, format);
            const NTSTATUS status = stream->OfferFormat(format, alternateSetting);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    return STATUS_SUCCESS;
}
