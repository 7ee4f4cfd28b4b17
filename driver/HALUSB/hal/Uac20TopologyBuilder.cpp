// What the UAC 2.0 HAL's builders do of their own on the shared walks: the 2.0 layouts, the check
// that every terminal's clock link leads to a clock source and every entity has a unit class,
// streams clocked by their terminal's clock source with the rates it offers, and a capture
// engine's mixers as its sources. The entity interrupts reach their units in HalUAC20Thread.cpp.
#include "ControlNodes.h"
#include "HalUAC20.h"
#include "Uac20Descriptors.h"
#include "Uac20Units.h"
#include "Uac10Units.h"
#include "UsbStream20.h"

namespace {

constexpr UCHAR kProtocol20 = 0x20;
constexpr UCHAR kFormatTypeI = 1;
constexpr UCHAR kFormatTypeIII = 3;
constexpr ULONG kFormatPcm = 0x00000001;
constexpr ULONG kFormatRawData = 0x80000000;
constexpr ULONG kFormatBit15 = 0x00008000;
constexpr ULONG kFormatWmaPro = 0x00001000;

// No terminal of a 2.0 device is rewritten, and no capture format is registered a second time.
constexpr UacLayout kUac20Layout = {.version = "UAC 2.0",
                                    .protocol = kProtocol20,
                                    .asGeneralLength = static_cast<UCHAR>(uac20::kAsGeneralLength),
                                    .maxSubslot = 4,
                                    .checkDescriptor = uac20::CheckDescriptor,
                                    .sourceCount = uac20::SourceCount,
                                    .sourceId = uac20::SourceId,
                                    .subtypeName = uac20::SubtypeName,
                                    .createUnit = CreateUac20Unit,
                                    .headphoneRewriteTerminal = 0,
                                    .repeatsCaptureFormatsWithoutMask = false,
                                    .miniportNameTag = kHalUac20Tag};

// Entities the 2.0 HAL makes units for.
bool HasUnitClass(UCHAR subtype) {
    switch (subtype) {
    case uac20::kInputTerminal:
    case uac20::kOutputTerminal:
    case uac20::kMixerUnit:
    case uac20::kSelectorUnit:
    case uac20::kFeatureUnit:
    case uac20::kExtensionUnit:
    case uac20::kClockSource:
        return true;
    default:
        return false;
    }
}

} // namespace

const UacLayout& CHalUAC20::Layout() const {
    return kUac20Layout;
}

// Every terminal's clock link leads to a clock source, and every entity has a unit class.
NTSTATUS CHalUAC20::CheckEntities(PUCHAR first, ULONG bytes) {
    auto* table =
        static_cast<uac20::EntityTable*>(AllocateZeroedPool(PagedPool, sizeof(uac20::EntityTable), kHalUac20Tag));
    if (table == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    uac20::FillEntityTable(first, bytes, table);
    NTSTATUS status = uac20::CheckClockLinks(*table, "CHalUAC20::BuildUnits");
    for (ULONG id = 0; id < 256 && NT_SUCCESS(status); ++id) {
        const UCHAR* d = table->byId[id];
        if (d != nullptr && !HasUnitClass(d[uac20::kSubtype])) {
            DbgPrint("%s::BuildUnits: UAC 2.0 %s %u is not supported; the device is not started\n", ClassName(),
                     uac20::SubtypeName(d[uac20::kSubtype]), id);
            status = STATUS_UNSUCCESSFUL;
        }
    }
    ExFreePoolWithTag(table, kHalUac20Tag);
    return status;
}

// The stream of the linked terminal, clocked by the terminal's clock source.
NTSTATUS CHalUAC20::NewLinkedStream(StreamWalk& walk, PUNIT terminal, ULONG engineType, ULONG terminalNode,
                                    CUSBStreamBase** out) {
    PCLOCKEDTERMINAL clocked = nullptr;
    NTSTATUS status = terminal->QueryInterface(IID_IClockedTerminal, reinterpret_cast<PVOID*>(&clocked));
    ULONG clockId = 0;
    if (NT_SUCCESS(status)) {
        status = clocked->GetClockSourceId(&clockId);
        clocked->Release();
    }
    PUNIT clock = nullptr;
    if (NT_SUCCESS(status)) {
        status = FindUsbUnit(clockId, &clock);
    }
    if (NT_SUCCESS(status)) {
        status = AsUacUnit(clock)->GetLastNodeIndex(&walk.clockNode);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("%s::BuildStreams: terminal %d has no clock source (clock %u): 0x%X\n", ClassName(),
                 terminal->GetIndex(), clockId, status);
        return status;
    }
    CUSBStreamBase* stream = nullptr;
    if (engineType == 0) {
        stream = new (NonPagedPoolNx, kHalUac20Tag)
            CUSBStream20Render(nullptr, walk.interfaceNumber, terminalNode, walk.clockNode);
    } else {
        stream = new (NonPagedPoolNx, kHalUac20Tag)
            CUSBStream20Capture(nullptr, walk.interfaceNumber, terminalNode, walk.clockNode);
    }
    return InitStream(stream, engineType, out);
}

void CHalUAC20::ReadAsGeneral(StreamWalk& walk, const UCHAR* asGeneral) {
    walk.formatType = asGeneral[5];
    walk.formats = uac20::Long(asGeneral, 6);
    walk.channels = asGeneral[10];
}

NTSTATUS CHalUAC20::ReadFormatShape(StreamWalk& walk, const UCHAR* d, FormatShape* shape) {
    if (d[0] < uac20::kFormatTypeLength || (walk.formatType != kFormatTypeI && walk.formatType != kFormatTypeIII)) {
        return STATUS_INVALID_PARAMETER;
    }
    CUSBStreamBase* stream = walk.stream;
    // What the setting carries (its AS_GENERAL and this descriptor, read as the packet fill reads
    // them).
    StreamSettingRecord setting;
    if (!NT_SUCCESS(stream->GetSettingRecord(walk.alternateSetting, &setting)) || setting.subslotBytes == 0) {
        setting.channels = walk.channels;
        setting.subslotBytes = d[4];
        setting.bitResolution = d[5];
    }
    const bool render = stream->GetEngineType() == 0;
    UCHAR channels = setting.channels;
    DWORD mask = 0;
    if (render && channels == 2) {
        // A stereo setting: 8 channels for the streaming terminal node 0 (the packet fill gives the
        // device its two), else 2.
        const bool eight = stream->TerminalNodeIndex() == 0;
        channels = eight ? 8 : 2;
        mask = eight ? 0x63F : 0x3;
    } else if (render) {
        // Any other count is the client's too, with its standard mask.
        mask = StandardChannelMask(channels);
    } else {
        mask = channels == 1 ? 0x4 : (channels == 2 ? 0x3 : 0);
    }
    walk.channels = channels;
    *shape = {channels, setting.subslotBytes, setting.bitResolution, mask};
    return STATUS_SUCCESS;
}

NTSTATUS CHalUAC20::AddSettingRates(StreamWalk& walk, const UCHAR*, const WAVEFORMATEXTENSIBLE& format) {
    return AddFormatsForClock(walk.stream, walk.clockNode, walk.formatType, walk.formats, walk.alternateSetting,
                              format);
}

NTSTATUS CHalUAC20::AddFormatsForClock(CUSBStreamBase* stream, ULONG clockNodeIndex, UCHAR formatType, ULONG formats,
                                       UCHAR alternateSetting, WAVEFORMATEXTENSIBLE format) {
    PUNIT node = nullptr;
    NTSTATUS status = FindUnit(clockNodeIndex, &node);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PCLOCKSOURCE clock = nullptr;
    status = node->QueryInterface(IID_IClockSource, reinterpret_cast<PVOID*>(&clock));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    status = clock->GetSupportedRateCount(&count);
    PULONG rates = nullptr;
    if (NT_SUCCESS(status) && count != 0) {
        rates = static_cast<PULONG>(AllocateZeroedPool(PagedPool, count * sizeof(ULONG), kHalUac20Tag));
        status = rates != nullptr ? clock->GetSupportedRates(&count, rates) : STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG r = 0; r < count && rates != nullptr && NT_SUCCESS(status); ++r) {
        const ULONG rate = rates[r];
        format.Format.nSamplesPerSec = rate;
        format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
        if (formatType == kFormatTypeI) {
            if ((formats & kFormatPcm) != 0) {
                format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
                status = stream->OfferFormat(format, alternateSetting);
            } else if ((formats & (kFormatRawData | kFormatBit15)) != 0) {
                // Raw data only at the rates the clock takes and the alternate setting carries (a
                // clock the host cannot program is not written: it takes its own rate only).
                if (NT_SUCCESS(clock->SetSampleRate(rate)) && stream->IsAltSettingValid(alternateSetting, rate)) {
                    format.SubFormat = kRawDataSubFormat;
                    status = stream->OfferFormat(format, alternateSetting);
                }
            }
        } else if (formatType == kFormatTypeIII) {
            if ((formats & kFormatPcm) != 0) {
                format.SubFormat = kIec61937Ac3SubFormat;
                status = stream->OfferFormat(format, alternateSetting);
            }
            if (NT_SUCCESS(status) && (formats & kFormatWmaPro) != 0) {
                format.SubFormat = kIec61937WmaProSubFormat;
                status = stream->OfferFormat(format, alternateSetting);
            }
        }
    }
    if (rates != nullptr) {
        ExFreePoolWithTag(rates, kHalUac20Tag);
    }
    clock->Release();
    return status;
}

NTSTATUS CHalUAC20::FinishEngine(CUSBStreamBase* stream) {
    const ULONG count = stream->GetUnitCount();
    if (stream->GetEngineType() == 1 && count != 2) {
        // A mixer on the capture path stands for the device's source.
        for (ULONG i = 0; i < count; ++i) {
            PUNIT unit = nullptr;
            if (!NT_SUCCESS(stream->GetUnit(i, &unit)) || unit == nullptr || unit->GetKind() != kNodeKindSum) {
                continue;
            }
            ISumTerminalMode* mode = QueryNodeInterface<ISumTerminalMode>(unit, IID_ISumTerminalMode);
            if (mode != nullptr) {
                mode->SetTerminalMode(1);
                mode->Release();
            }
        }
    }
    return CHalUAC10::FinishEngine(stream);
}
