/*
 * Builds a USB audio device's units and streams from a ChipTraits table, falling back to generic
 * makers where the table has no entry. CreateChipUsbUnit picks a maker by descriptor subtype, and
 * output terminals go through a further search by id and then by type. NewChipStream picks a
 * stream class by direction and render channel count and returns it initialised.
 * OfferChipRenderForms works on streams the hal already holds, using ShapeChipRenderFormat to
 * derive an eight-channel form from each stereo one.
 */
#include "ChipBuilders.h"

#include "Uac10Descriptors.h"
#include "UacTerminals.h"
#include "UsbStream10.h"

namespace {

constexpr USHORT kMicrophone = 0x0201;

// The row's maker for the id, or null.
ChipUnitMaker RowMaker(std::span<const ChipUnitRow> rows, UCHAR id) {
    // The first row with the id wins; a later duplicate is never reached.
    for (const ChipUnitRow& row : rows) {
        if (row.id == id) {
            return row.make;
        }
    }
    return nullptr;
}

NTSTATUS CreateOutputTerminal(const ChipTraits& traits, const ChipUnitArgs& a, UacUnitMaker generic,
                              PULONG renderChannels) {
    const UCHAR* d = a.descriptor;
    // A row for this exact id overrides the type rows and returns before renderChannels is
    // touched, so such a terminal leaves the count as it was.
    if (const ChipUnitMaker make = RowMaker(traits.outputTerminals, d[uac10::kEntityId]); make != nullptr) {
        return make(a, 0, 0);
    }
    const USHORT type = uac10::Word(d, uac10::kTerminalType);
    const ChipOutputRow* row = nullptr;
    for (const ChipOutputRow& candidate : traits.outputs) {
        if (candidate.type == type) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) {
        // A USB streaming output terminal is the host end of a capture path, so even a chip that
        // refuses other outputs lets it through to otherOutput or generic.
        if (traits.refusesOtherOutputs && type != kTerminalUsbStreaming) {
            DbgPrint("Chip builder: output terminal %u of type 0x%04X is not the chip's\n", unsigned(d[uac10::kEntityId]),
                     unsigned(type));
            return STATUS_UNSUCCESSFUL;
        }
        return traits.otherOutput != nullptr
                   ? traits.otherOutput(a, 0, 0)
                   : generic(d, a.index, a.common, a.unit, a.controlInterface);
    }
    // The render channel count follows the terminals met, made or not.
    if (renderChannels != nullptr && row->renderChannels != 0) {
        *renderChannels = row->renderChannels;
    }
    return row->make(a, row->code, row->flag);
}

} // namespace

// On success or failure past the argument check, *unit no longer holds the caller's old value.
// renderChannels may be null, and is written only for an output type row with a nonzero count, so
// the caller sets its starting value.
NTSTATUS CreateChipUsbUnit(const ChipTraits& traits, CHalUAC10* hal, UacUnitMaker generic, const UCHAR* d,
                           CUACUnit** unit, UCHAR controlInterface, PULONG renderChannels) {
    if (hal == nullptr || generic == nullptr || d == nullptr || unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    PDEVICECOMMON common = static_cast<IDeviceCommon*>(hal);
    const ChipUnitArgs a{d, hal->GetUsbUnitCount(), controlInterface, traits.unitTag, common, common, unit, hal};
    ChipUnitMaker make = nullptr;
    switch (d[uac10::kSubtype]) {
    case kUacInputTerminal:
        // Without a microphone maker, type 0x0201 is treated like any other input terminal.
        make = traits.microphone != nullptr && uac10::Word(d, uac10::kTerminalType) == kMicrophone ? traits.microphone
                                                                                                  : traits.input;
        break;
    case kUacOutputTerminal:
        return CreateOutputTerminal(traits, a, generic, renderChannels);
    case kUacSelectorUnit:
        make = traits.selector;
        break;
    case kUacFeatureUnit:
        make = RowMaker(traits.features, d[uac10::kEntityId]);
        // A row for the feature unit's id comes before the chip's common feature maker.
        make = make != nullptr ? make : traits.feature;
        break;
    default:
        break;
    }
    // Subtypes not handled above and null table entries both end at the generic maker.
    return make != nullptr ? make(a, 0, 0) : generic(d, a.index, common, unit, controlInterface);
}

// The caller owns one reference to the stream in *out; on failure *out is not written.
NTSTATUS NewChipStream(const ChipTraits& traits, CHalUAC10* hal, ULONG engineType, UCHAR interfaceNumber,
                       ULONG terminalNode, ULONG renderChannels, CUSBStreamBase** out) {
    if (hal == nullptr || out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Engine type 0 is render, anything else capture, where renderChannels is ignored. Eight
    // channels without an eightChannelRender maker use the ordinary render maker.
    ChipStreamMaker make = engineType != 0                                               ? traits.capture
                           : renderChannels == 8 && traits.eightChannelRender != nullptr ? traits.eightChannelRender
                                                                                         : traits.render;
    if (make == nullptr) {
        make = engineType != 0 ? MakeChipStream<CUSBStream10Capture> : MakeChipStream<CUSBStream10Render>;
    }
    CUSBStreamBase* stream = make(traits.streamTag, interfaceNumber, terminalNode, hal);
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Taken before Init, so the failure path can drop the stream with a release and success hands
    // this same reference to the caller.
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

// Any count but 8 becomes stereo. With 32-bit samples at 48000 Hz, 8 channels and sampleBits 0, a
// frame is 4 * 8 = 32 bytes and the rate 1536000 bytes per second; sampleBits 24 gives 24 bytes
// and 1152000.
void ShapeChipRenderFormat(ULONG renderChannels, ULONG sampleBits, WAVEFORMATEXTENSIBLE& format) {
    const WORD subframe = static_cast<WORD>(format.Format.wBitsPerSample / 8);
    const WORD channels = static_cast<WORD>(renderChannels == 8 ? 8 : 2);
    format.Format.nChannels = channels;
    format.dwChannelMask = StandardChannelMask(channels);
    format.Format.nBlockAlign = static_cast<WORD>(subframe * channels);
    if (sampleBits > 0) {
        format.Format.wBitsPerSample = static_cast<WORD>(sampleBits);
        format.Samples.wValidBitsPerSample = static_cast<WORD>(sampleBits);
        // Multiplying before dividing keeps sizes that are not whole bytes: 20 bits in stereo give
        // 5 bytes, where 20 / 8 * 2 would give 4.
        format.Format.nBlockAlign = static_cast<WORD>(sampleBits * channels / 8);
    }
    // Computed last, since the block size may have been replaced just above.
    format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
}

// Chips with another channel choice succeed with nothing offered. The first failed offer ends the
// walk, and forms offered before it are not withdrawn here.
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
        // Read once, so forms offered inside the loop do not lengthen it.
        const ULONG count = stream->GetFormatCount();
        for (ULONG i = 0; i < count; ++i) {
            WAVEFORMATEXTENSIBLE format{};
            UCHAR alternateSetting = 0;
            StreamSettingRecord setting;
            // Both the format and its setting's record must be stereo. The setting is looked up
            // before the format is reshaped, because the eight-channel form is offered under the
            // stereo form's alternate setting.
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
