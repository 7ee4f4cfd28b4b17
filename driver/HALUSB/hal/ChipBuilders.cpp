#include "ChipBuilders.h"

#include "HalChipBase.h"

#include "DspFeatureUnits.h"
#include "J4N8Units.h"
#include "K7T4Terminals.h"
#include "M5Q1Units.h"
#include "M5Q2Units.h"
#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "Uac20Descriptors.h"
#include "Uac20Units.h"
#include "UsbStreamChips.h"
#include "W2F3Units.h"
#include "W2F5Units.h"

namespace {

constexpr USHORT kMicrophone = 0x0201;
constexpr USHORT kSpeaker = 0x0301;
constexpr USHORT kHeadphones = 0x0302;
constexpr USHORT kCommunicationSpeaker = 0x0306;
constexpr USHORT kHeadset = 0x0402;
constexpr ULONG kW2F3MsPerUrb = 5;

ULONG UnitTag(ChipUnitBuilder builder) {
    switch (builder) {
    case ChipUnitBuilder::K7T4:
    case ChipUnitBuilder::K7T4Alt:
        return kHalUac20Tag;
    case ChipUnitBuilder::W2F3:
        return kW2F3Tag;
    case ChipUnitBuilder::W2F5:
        return kW2F5Tag;
    default:
        return kUac10UnitTag;
    }
}

// One output terminal code and effect flag per accepted type; false for a type the chip lacks.
struct OutputRow {
    USHORT type;
    ULONG code, flag;
};
constexpr OutputRow kW2F3Outputs[] = {{kHeadphones, 2, 0}, {kSpeaker, 1, 1}};
constexpr OutputRow kW2F5Outputs[] = {{kHeadphones, 2, 1}, {kSpeaker, 1, 1}, {kHeadset, 14, 0}};
constexpr OutputRow kM5Q2Outputs[] = {{kHeadphones, 2, 1}};

template <size_t N> const OutputRow* FindOutput(const OutputRow (&rows)[N], USHORT type) {
    for (const OutputRow& row : rows) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

NTSTATUS CreateUac20ChipUnit(ChipUnitBuilder builder, CHalUAC10* hal, const UCHAR* d, CUACUnit** unit,
                             UCHAR controlInterface) {
    const ULONG index = hal->GetUsbUnitCount();
    PDEVICECOMMON common = static_cast<IDeviceCommon*>(hal);
    PUNKNOWN device = common;
    const ULONG tag = UnitTag(builder);
    switch (d[uac20::kSubtype]) {
    case uac20::kOutputTerminal: {
        const USHORT type = uac20::Word(d, uac20::kTerminalType);
        if (type != kSpeaker && type != kHeadphones && type != kCommunicationSpeaker) {
            return MakeChipUnit<CUAC20OutputTerminal>(tag, index, controlInterface, unit, [&](CUAC20OutputTerminal* u) {
                return u->InitFromDescriptor(d, device, common);
            });
        }
        const bool alt = builder == ChipUnitBuilder::K7T4Alt;
        const ULONG code = type == kCommunicationSpeaker ? 19 : (type == kHeadphones && alt ? 2 : 1);
        auto init = [&](CK7T4OutputTerminalBase* u) { return u->InitWithTerminalCode(d, device, common, code); };
        return alt ? MakeChipUnit<CK7T4AltOutputTerminalB>(tag, index, controlInterface, unit, init)
                   : MakeChipUnit<CK7T4OutputTerminalB>(tag, index, controlInterface, unit, init);
    }
    case uac20::kFeatureUnit:
        return CreateDspFeatureUnit(DspFeatureUnitClass::K7T4, d, index, common, unit, controlInterface);
    case uac20::kEffectUnit:
    case uac20::kProcessingUnit:
    case uac20::kClockSelector:
    case uac20::kClockMultiplier:
        DbgPrint("K7T4 builder: unit %u of subtype %u is not supported\n", unsigned(d[uac20::kEntityId]),
                 unsigned(d[uac20::kSubtype]));
        return STATUS_UNSUCCESSFUL;
    default:
        return CreateUac20Unit(d, index, common, unit, controlInterface);
    }
}

} // namespace

NTSTATUS CreateChipUsbUnit(ChipUnitBuilder builder, CHalUAC10* hal, const UCHAR* d, CUACUnit** unit,
                           UCHAR controlInterface, PULONG renderChannels) {
    if (hal == nullptr || d == nullptr || unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    if (builder == ChipUnitBuilder::K7T4 || builder == ChipUnitBuilder::K7T4Alt) {
        return CreateUac20ChipUnit(builder, hal, d, unit, controlInterface);
    }
    const ULONG index = hal->GetUsbUnitCount();
    PDEVICECOMMON common = static_cast<IDeviceCommon*>(hal);
    PUNKNOWN device = common;
    const ULONG tag = UnitTag(builder);
    auto generic = [&]() { return CreateUac10Unit(d, index, common, unit, controlInterface); };
    if (builder == ChipUnitBuilder::K9R2) {
        return d[uac10::kSubtype] == kUacFeatureUnit
                   ? CreateDspFeatureUnit(DspFeatureUnitClass::K9R2, d, index, common, unit, controlInterface)
                   : generic();
    }
    const bool m5q1 = builder == ChipUnitBuilder::M5Q1 || builder == ChipUnitBuilder::M5Q1Alt;
    const bool j4n8 = builder == ChipUnitBuilder::J4N8;
    const bool m5q2 =
        builder == ChipUnitBuilder::M5Q2 || builder == ChipUnitBuilder::M5Q2Alt || builder == ChipUnitBuilder::M5Q2Ext;

    switch (d[uac10::kSubtype]) {
    case kUacInputTerminal: {
        if (uac10::Word(d, uac10::kTerminalType) != kMicrophone) {
            return generic();
        }
        auto init = [&](CChipInputTerminal* u) { return u->InitWithConnectorType7(d, device, common); };
        switch (builder) {
        case ChipUnitBuilder::J4N8:
            return MakeChipUnit<CJ4N8InputTerminal>(tag, index, controlInterface, unit, init);
        case ChipUnitBuilder::M5Q1:
        case ChipUnitBuilder::M5Q1Alt:
            return MakeChipUnit<CM5Q1InputTerminal>(tag, index, controlInterface, unit, init);
        case ChipUnitBuilder::W2F3:
            return MakeChipUnit<CW2F3InputTerminal>(tag, index, controlInterface, unit, init);
        case ChipUnitBuilder::W2F5:
            return MakeChipUnit<CW2F5InputTerminal>(tag, index, controlInterface, unit, init);
        case ChipUnitBuilder::M5Q2Alt:
            return MakeChipUnit<CM5Q2AltInputTerminal>(tag, index, controlInterface, unit, init);
        default:
            return MakeChipUnit<CM5Q2InputTerminal>(tag, index, controlInterface, unit, init);
        }
    }
    case kUacOutputTerminal: {
        const USHORT type = uac10::Word(d, uac10::kTerminalType);
        if (m5q1 || j4n8) {
            if (type != kSpeaker && type != kHeadphones) {
                return generic();
            }
            auto init = [&](CChipListOutputTerminal* u) {
                return u->InitWithJackFlags(d, device, common, 0, type == kHeadphones ? 1 : 0);
            };
            return j4n8 ? MakeChipUnit<CJ4N8OutputTerminal>(tag, index, controlInterface, unit, init)
                        : MakeChipUnit<CM5Q1OutputTerminal>(tag, index, controlInterface, unit, init);
        }
        const OutputRow* row = builder == ChipUnitBuilder::W2F3   ? FindOutput(kW2F3Outputs, type)
                               : builder == ChipUnitBuilder::W2F5 ? FindOutput(kW2F5Outputs, type)
                                                                  : FindOutput(kM5Q2Outputs, type);
        // The render channel count follows the terminals met, made or not.
        if (renderChannels != nullptr && builder == ChipUnitBuilder::W2F3 && (type == kHeadphones || type == kSpeaker)) {
            *renderChannels = type == kSpeaker ? 8 : 2;
        }
        if (renderChannels != nullptr && m5q2 && type == kHeadphones) {
            *renderChannels = 8;
        }
        if (row == nullptr) {
            if (m5q2 || type == kTerminalUsbStreaming) {
                return generic();
            }
            DbgPrint("Chip builder: output terminal %u of type 0x%04X is not the chip's\n",
                     unsigned(d[uac10::kEntityId]), unsigned(type));
            return STATUS_UNSUCCESSFUL;
        }
        auto init = [&](CChipOutputTerminal* u) {
            return u->InitWithTerminalCodeAndFlag(d, device, common, row->code, row->flag);
        };
        switch (builder) {
        case ChipUnitBuilder::W2F3:
            return MakeChipUnit<CW2F3OutputTerminal>(tag, index, controlInterface, unit, init);
        case ChipUnitBuilder::W2F5:
            return MakeChipUnit<CW2F5OutputTerminal>(tag, index, controlInterface, unit, init);
        default:
            return MakeChipUnit<CM5Q2OutputTerminal>(tag, index, controlInterface, unit, init);
        }
    }
    case kUacSelectorUnit:
        if (builder == ChipUnitBuilder::M5Q1Alt) {
            return MakeChipUnit<CM5Q1SelectorUnit>(tag, index, controlInterface, unit, [&](CM5Q1SelectorUnit* u) {
                return u->InitFromDescriptor(d, device, common);
            });
        }
        return generic();
    case kUacFeatureUnit:
        if (m5q1) {
            const auto unitClass = d[uac10::kEntityId] == 2 ? DspFeatureUnitClass::QT309R2 : DspFeatureUnitClass::K9R2;
            return CreateDspFeatureUnit(unitClass, d, index, common, unit, controlInterface);
        }
        if (builder == ChipUnitBuilder::M5Q2Ext) {
            return MakeChipUnit<CM5Q2FeatureUnit>(tag, index, controlInterface, unit, [&](CM5Q2FeatureUnit* u) {
                return u->InitFromDescriptor(d, device, common);
            });
        }
        return generic();
    default:
        return generic();
    }
}

NTSTATUS NewChipStream(ChipStreamBuilder builder, CHalUAC10* hal, ULONG engineType, UCHAR interfaceNumber,
                       ULONG terminalNode, ULONG renderChannels, CUSBStreamBase** out) {
    if (hal == nullptr || out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG tag = builder == ChipStreamBuilder::W2F3   ? kW2F3Tag
                      : builder == ChipStreamBuilder::W2F5 ? kW2F5Tag
                                                           : kHalUac10Tag;
    CUSBStreamBase* stream = nullptr;
    ULONG msPerUrb = 0;
    if (engineType == 0) {
        msPerUrb = builder == ChipStreamBuilder::W2F3 ? kW2F3MsPerUrb : 0;
        if (builder == ChipStreamBuilder::K9R2) {
            stream = new (NonPagedPoolNx, tag) CUSBStreamK9R2Render(nullptr, interfaceNumber, terminalNode);
        } else if (renderChannels != 8) {
            stream = new (NonPagedPoolNx, tag) CUSBStream10Render(nullptr, interfaceNumber, terminalNode);
        } else if (builder == ChipStreamBuilder::M5Q2) {
            stream = new (NonPagedPoolNx, tag) CUSBStreamM5Q2Render(nullptr, interfaceNumber, terminalNode);
        } else {
            stream = new (NonPagedPoolNx, tag) CUSBStreamW2F3Render(nullptr, interfaceNumber, terminalNode);
        }
    } else if (builder == ChipStreamBuilder::W2F5) {
        stream = new (NonPagedPoolNx, tag) CUSBStreamW2F5Capture(nullptr, interfaceNumber, terminalNode);
    } else {
        stream = new (NonPagedPoolNx, tag) CUSBStream10Capture(nullptr, interfaceNumber, terminalNode);
    }
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->NonDelegatingAddRef();
    const NTSTATUS status = stream->Init(engineType, hal->GetOuterUnknown(), msPerUrb);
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
    format.dwChannelMask = channels == 8 ? 0x63F : 0x3;
    format.Format.nBlockAlign = static_cast<WORD>(subframe * channels);
    if (sampleBits > 0) {
        format.Format.wBitsPerSample = static_cast<WORD>(sampleBits);
        format.Samples.wValidBitsPerSample = static_cast<WORD>(sampleBits);
        format.Format.nBlockAlign = static_cast<WORD>(sampleBits * channels / 8);
    }
}
