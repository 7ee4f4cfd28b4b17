// The UAC 2.0 topology builder: the audio-control interface's class-specific descriptors become
// descriptor-backed units (after the lengths, the unit graph and every terminal's clock link are
// checked), the streams take their rates from their terminal's clock source, and the entity
// interrupts of the HAL thread reach their units.
#include "ControlNodes.h"
#include "HalUAC20.h"
#include "Uac20Descriptors.h"
#include "Uac20Units.h"
#include "Uac10Units.h"
#include "UsbStream.h"

namespace {

constexpr UCHAR kProtocol20 = 0x20;
constexpr UCHAR kCsEndpoint = 0x25;
constexpr UCHAR kAsGeneral = 1;
constexpr UCHAR kFormatType = 2;
constexpr UCHAR kFormatTypeI = 1;
constexpr UCHAR kFormatTypeIII = 3;
constexpr ULONG kUnitKindInputTerminal = 2;
constexpr ULONG kUnitKindOutputTerminal = 3;
constexpr ULONG kFormatPcm = 0x00000001;
constexpr ULONG kFormatRawData = 0x80000000;
constexpr ULONG kFormatBit15 = 0x00008000;
constexpr ULONG kFormatWmaPro = 0x00001000;
constexpr ULONG kTerminalConnector = 2;

constexpr GUID kSubtypeAc3 = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeWmaPro = {0x00000164, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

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

NTSTATUS CHalUAC20::CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) {
    return CreateUac20Unit(descriptor, GetUsbUnitCount(), static_cast<IDeviceCommon*>(this), unit, controlInterface);
}

ULONG CHalUAC20::DescriptorSourceCount(const UCHAR* descriptor) const {
    return uac20::SourceCount(descriptor);
}

UCHAR CHalUAC20::DescriptorSourceId(const UCHAR* descriptor, ULONG position) const {
    return uac20::SourceId(descriptor, position);
}

const char* CHalUAC20::DescriptorName(UCHAR subtype) const {
    return uac20::SubtypeName(subtype);
}

NTSTATUS CHalUAC20::BuildUnits(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) {
    PAGED_CODE();
    if (control == nullptr || bytes < sizeof(USB_INTERFACE_DESCRIPTOR) || control->bLength < 9 ||
        control->bLength > bytes || control->bInterfaceClass != 1 || control->bInterfaceSubClass != 1 ||
        control->bInterfaceProtocol != kProtocol20) {
        DbgPrint("%s::BuildUnits: not a UAC 2.0 audio-control interface\n", ClassName());
        return STATUS_INVALID_PARAMETER;
    }
    PUCHAR first = reinterpret_cast<PUCHAR>(control) + control->bLength;
    const ULONG left = bytes - control->bLength;
    // Everything is checked before the first unit asks the device anything.
    NTSTATUS status = WalkControlDescriptors20(first, left, false, control->bInterfaceNumber);
    if (NT_SUCCESS(status)) {
        auto* table = static_cast<uac20::EntityTable*>(
            AllocateZeroedPool(PagedPool, sizeof(uac20::EntityTable), kHalUac20Tag));
        if (table == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        uac20::FillEntityTable(first, left, table);
        status = uac20::CheckClockLinks(*table, "CHalUAC20::BuildUnits");
        for (ULONG id = 0; id < 256 && NT_SUCCESS(status); ++id) {
            const UCHAR* d = table->byId[id];
            if (d != nullptr && !HasUnitClass(d[uac20::kSubtype])) {
                DbgPrint("%s::BuildUnits: UAC 2.0 %s %u is not supported; the device is not started\n", ClassName(),
                         uac20::SubtypeName(d[uac20::kSubtype]), id);
                status = STATUS_UNSUCCESSFUL;
            }
        }
        ExFreePoolWithTag(table, kHalUac20Tag);
    }
    if (NT_SUCCESS(status)) {
        status = CheckUnitGraph(first, left);
    }
    if (NT_SUCCESS(status)) {
        status = WalkControlDescriptors20(first, left, true, control->bInterfaceNumber);
    }
    if (NT_SUCCESS(status)) {
        status = LinkUsbUnits();
    }
    if (NT_SUCCESS(status)) {
        MarkControlInterfaceBuilt(control->bInterfaceNumber);
        DbgPrint("%s::BuildUnits: %u units, %u nodes\n", ClassName(), GetUsbUnitCount(), GetUnitCount());
    }
    return status;
}

NTSTATUS CHalUAC20::WalkControlDescriptors20(PUCHAR first, ULONG bytes, bool create, UCHAR controlInterface) {
    PAGED_CODE();
    for (ULONG offset = 0; offset < bytes;) {
        PUCHAR d = first + offset;
        const ULONG left = bytes - offset;
        if (left < 2 || d[uac20::kLength] < 2 || d[uac20::kLength] > left) {
            DbgPrint("%s::BuildUnits: descriptor at offset %u: bLength %u runs past the interface\n", ClassName(),
                     offset, d[uac20::kLength]);
            return STATUS_UNSUCCESSFUL;
        }
        if (d[uac20::kType] != kCsInterface) {
            break;
        }
        if (!create) {
            NTSTATUS status = uac20::CheckDescriptor(d, left);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        } else if (d[uac20::kSubtype] != uac20::kHeader) {
            CUACUnit* unit = nullptr;
            NTSTATUS status = CreateUsbUnit(d, &unit, controlInterface);
            if (NT_SUCCESS(status)) {
                status = AddUsbUnit(static_cast<PUNIT>(unit));
                unit->Release();
            }
            if (!NT_SUCCESS(status)) {
                DbgPrint("%s::BuildUnits: UAC 2.0 %s %u failed: 0x%X\n", ClassName(),
                         uac20::SubtypeName(d[uac20::kSubtype]), d[uac20::kEntityId], status);
                return status;
            }
        }
        offset += d[uac20::kLength];
    }
    return STATUS_SUCCESS;
}

// The linked unit's kind makes the stream (input terminal: render, output terminal: capture);
// the terminal's type is not asked, so a stream may link a microphone or speaker
// terminal. What is checked is the data endpoint's direction.
NTSTATUS CHalUAC20::CreateStream20(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber,
                                   UCHAR alternateSetting, UCHAR terminalLink, CUSBStreamBase** out,
                                   PULONG clockNode, bool* skipped) {
    *out = nullptr;
    *skipped = false;
    PUNIT linked = nullptr;
    ULONG terminalNode = 0;
    NTSTATUS status = FindStreamTerminal(interfaceNumber, terminalLink, &linked, &terminalNode);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!DataEndpointMatches(configuration, interfaceNumber, alternateSetting, terminalLink, linked)) {
        *skipped = true;
        return STATUS_SUCCESS;
    }
    const ULONG kind = linked->GetKind();
    PCLOCKEDTERMINAL clocked = nullptr;
    status = linked->QueryInterface(IID_IClockedTerminal, reinterpret_cast<PVOID*>(&clocked));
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
        status = AsUacUnit(clock)->GetLastNodeIndex(clockNode);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("%s::BuildStreams: terminal %d has no clock source (clock %u): 0x%X\n", ClassName(), terminalLink,
                 clockId, status);
        return status;
    }
    const ULONG engineType = kind == kUnitKindInputTerminal ? 0 : 1;
    CUSBStreamBase* stream = nullptr;
    if (engineType == 0) {
        stream = new (NonPagedPoolNx, kHalUac20Tag) CUSBStream20Render(nullptr, interfaceNumber, terminalNode, *clockNode);
    } else {
        stream = new (NonPagedPoolNx, kHalUac20Tag) CUSBStream20Capture(nullptr, interfaceNumber, terminalNode, *clockNode);
    }
    status = InitStream(stream, engineType, &stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return InstallStream(stream, terminalNode, out);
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
                format.SubFormat = kSubtypeAc3;
                status = stream->OfferFormat(format, alternateSetting);
            }
            if (NT_SUCCESS(status) && (formats & kFormatWmaPro) != 0) {
                format.SubFormat = kSubtypeWmaPro;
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

NTSTATUS CHalUAC20::FinishEngine20(CUSBStreamBase* stream) {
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
    return FinishEngine(stream);
}

NTSTATUS CHalUAC20::BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                 PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface, ULONG bytes) {
    PAGED_CODE();
    if (configuration == nullptr || firstStreamingInterface == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const PUCHAR configBase = reinterpret_cast<PUCHAR>(configuration);
    const PUCHAR configEnd = configBase + configuration->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(firstStreamingInterface);
    if (at < configBase || at >= configEnd) {
        return STATUS_INVALID_PARAMETER;
    }
    PUCHAR end = at + bytes < configEnd ? at + bytes : configEnd;
    NTSTATUS status = STATUS_SUCCESS;
    while (at != nullptr) {
        auto* interfaceDescriptor = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(at);
        if (end - at < 9 || interfaceDescriptor->bLength < 9 || interfaceDescriptor->bInterfaceClass != 1 ||
            interfaceDescriptor->bInterfaceSubClass != 2 || interfaceDescriptor->bInterfaceProtocol != kProtocol20) {
            DbgPrint("%s::BuildStreams: interface at offset %d is not a UAC 2.0 audio-streaming interface\n",
                     ClassName(), static_cast<int>(at - configBase));
            return STATUS_INVALID_PARAMETER;
        }
        const UCHAR number = interfaceDescriptor->bInterfaceNumber;
        UCHAR alternateSetting = interfaceDescriptor->bAlternateSetting;
        CUSBStreamBase* stream = nullptr;
        ULONG clockNode = 0;
        UCHAR formatType = 0;
        ULONG formats = 0;
        UCHAR channels = 0;
        bool skipped = false;
        auto fail = [&](NTSTATUS failure) {
            if (stream != nullptr) {
                stream->Release();
            }
            return failure;
        };
        PUCHAR walk = at + interfaceDescriptor->bLength;
        while (walk < end) {
            const ULONG left = static_cast<ULONG>(end - walk);
            if (left < 2 || walk[0] < 2 || walk[0] > left) {
                DbgPrint("%s::BuildStreams: truncated descriptor at offset %d\n", ClassName(),
                         static_cast<int>(walk - configBase));
                return fail(STATUS_UNSUCCESSFUL);
            }
            const UCHAR length = walk[0];
            const UCHAR type = walk[1];
            if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
                if (length < 9 || walk[2] != number) {
                    break;
                }
                alternateSetting = walk[3];
            } else if (type == kCsInterface && length >= 3 && walk[2] == kAsGeneral) {
                if (length < uac20::kAsGeneralLength) {
                    DbgPrint("%s::BuildStreams: AS_GENERAL of interface %d is %u bytes, 16 needed\n", ClassName(),
                             number, length);
                    return fail(STATUS_INVALID_PARAMETER);
                }
                if (stream == nullptr && !skipped) {
                    status = CreateStream20(configuration, number, alternateSetting, walk[3], &stream, &clockNode,
                                            &skipped);
                    if (!NT_SUCCESS(status)) {
                        return status;
                    }
                }
                formatType = walk[5];
                formats = uac20::Long(walk, 6);
                channels = walk[10];
            } else if (type == kCsInterface && length >= 3 && walk[2] == kFormatType && !skipped) {
                if (stream == nullptr || length < uac20::kFormatTypeLength ||
                    (formatType != kFormatTypeI && formatType != kFormatTypeIII)) {
                    DbgPrint("%s::BuildStreams: unusable format descriptor in interface %d\n", ClassName(), number);
                    return fail(STATUS_INVALID_PARAMETER);
                }
                // What the setting carries (its AS_GENERAL and this descriptor, read as the packet
                // fill reads them).
                StreamSettingRecord setting;
                if (!NT_SUCCESS(stream->GetSettingRecord(alternateSetting, &setting)) || setting.subslotBytes == 0) {
                    setting.channels = channels;
                    setting.subslotBytes = walk[4];
                    setting.bitResolution = walk[5];
                }
                const UCHAR subslot = setting.subslotBytes;
                const bool render = stream->GetEngineType() == 0;
                DWORD mask = 0;
                channels = setting.channels;
                if (render && channels == 2) {
                    // A stereo setting: 8 channels for the streaming
                    // terminal node 0 (the packet fill gives the device its two), else 2.
                    const bool eight = stream->TerminalNodeIndex() == 0;
                    channels = eight ? 8 : 2;
                    mask = eight ? 0x63F : 0x3;
                } else if (render) {
                    // Any other count is the client's too, with its standard mask.
                    mask = StandardChannelMask(channels);
                } else {
                    mask = channels == 1 ? 0x4 : (channels == 2 ? 0x3 : 0);
                }
                if (channels == 0 || channels > CStreamEngineBase::kMaxChannels || subslot == 0 || subslot > 4) {
                    DbgPrint("%s::BuildStreams: format with %d channels of %d bytes in interface %d is refused\n",
                             ClassName(), channels, subslot, number);
                } else {
                    WAVEFORMATEXTENSIBLE format{};
                    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
                    format.Format.nChannels = channels;
                    format.Format.nBlockAlign = static_cast<WORD>(subslot * channels);
                    format.Format.wBitsPerSample = static_cast<WORD>(8 * subslot);
                    format.Format.cbSize = 22;
                    format.Samples.wValidBitsPerSample = setting.bitResolution;
                    format.dwChannelMask = mask;
                    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
                    status = AddFormatsForClock(stream, clockNode, formatType, formats, alternateSetting, format);
                    if (NT_SUCCESS(status) && !render && channels < 4 && mask != 0 && RepeatsCaptureFormatsWithoutMask()) {
                        format.dwChannelMask = 0;
                        status = AddFormatsForClock(stream, clockNode, formatType, formats, alternateSetting, format);
                    }
                    if (!NT_SUCCESS(status)) {
                        DbgPrint("%s::BuildStreams: the formats of interface %d alternate setting %d: 0x%X\n",
                                 ClassName(), number, alternateSetting, status);
                        return fail(status);
                    }
                }
            } else if (type != kCsInterface && type != USB_ENDPOINT_DESCRIPTOR_TYPE && type != kCsEndpoint) {
                break;
            }
            walk += length;
        }
        if (stream != nullptr) {
            status = FinishEngine20(stream);
            if (NT_SUCCESS(status)) {
                status = stream->AllocateWorkBuffers();
            }
            stream->Release();
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        PUSB_INTERFACE_DESCRIPTOR next =
            walk < configEnd ? USBD_ParseConfigurationDescriptorEx(configuration, walk, -1, -1, 1, 2, -1) : nullptr;
        at = reinterpret_cast<PUCHAR>(next);
        end = configEnd;
    }
    PinTypeListenerPass();
    return status;
}

NTSTATUS CHalUAC20::HandleEntityInterrupt(ULONG entityId, ULONG controlSelector, ULONG channel) {
    PAGED_CODE();
    PUNIT unit = nullptr;
    NTSTATUS status = FindUsbUnit(entityId, &unit);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* usbUnit = AsUacUnit(unit);
    const ULONG kind = usbUnit->GetKind();
    ULONG nodeIndex = 0;
    status = usbUnit->OnInterrupt(controlSelector, channel, &nodeIndex);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (kind != kUnitKindInputTerminal && kind != kUnitKindOutputTerminal) {
        NotifyNodeChange(callbackObject, nodeIndex);
        return status;
    }
    if (controlSelector != kTerminalConnector) {
        return status;
    }
    return UpdateEngineSubdevices();
}
