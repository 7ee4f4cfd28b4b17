// The USB Audio Class 2.0 streams.
#include "UsbStream.h"

#include "ControlNodes.h"
#include "FloatingPointBracket.h"
#include "SampleConversion.h"

#include <cstring>

namespace {

constexpr ULONG kFullSpeedFeedbackBytes = 3;
constexpr ULONG kHighSpeedFeedbackBytes = 4;
constexpr ULONG kMaxFeedbackEntries = 64;
constexpr UCHAR kUac20Cur = 0x01;
constexpr USHORT kValidAlternateSettingsControl = 0x0200;
constexpr ULONG kValidAlternateSettingsBytes = 5;
constexpr UCHAR kRawDataRequest = 0x10;
constexpr ULONG kTempTag = POOL_TAG("pmet");
constexpr ULONG kRecoverUrbs = 3;
constexpr ULONG kRecoverFrameLead = 2;

// Coarse 16.16 readings of the 44.1 kHz family at 8000 packets per second and what each becomes,
// by band.
struct HighSpeedCorrection {
    ULONG limit;
    ULONG readings[3];
    LONG delta;
};
constexpr HighSpeedCorrection kHighSpeedCorrections[] = {
    {0x5e000, {0x58380, 0x57380, 0x59380}, -0x4C},
    {0xb8000, {0xb0640, 0xaf640, 0xb1640}, 0x27},
    {0x170000, {0x160c60, 0x15fc60, 0x161c60}, 0x6D},
};

ULONG CorrectHighSpeedFeedback(ULONG value) {
    for (const HighSpeedCorrection& band : kHighSpeedCorrections) {
        if (value < band.limit) {
            for (ULONG reading : band.readings) {
                if (reading == value) {
                    return static_cast<ULONG>(static_cast<LONG>(value) + band.delta);
                }
            }
            return value;
        }
    }
    return value;
}

// The clock node of a stream gets the format's rate.
NTSTATUS ProgramClock(PDEVICECOMMON device, ULONG clockNodeIndex, ULONG rate) {
    // The clock node is the HAL's, on no engine's path.
    PUNIT node = nullptr;
    for (ULONG i = 0, n = device != nullptr ? device->GetUnitCount() : 0; i < n && node == nullptr; ++i) {
        PUNIT candidate = nullptr;
        if (NT_SUCCESS(device->GetUnit(i, &candidate)) && candidate != nullptr &&
            candidate->GetIndex() == clockNodeIndex) {
            node = candidate;
        }
    }
    if (node == nullptr) {
        DbgPrint("CUSBStream20: no clock node %u\n", clockNodeIndex);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = STATUS_SUCCESS;
    PCLOCKSOURCE clock = nullptr;
    status = node->QueryInterface(IID_IClockSource, reinterpret_cast<PVOID*>(&clock));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = clock->SetSampleRate(rate);
    clock->Release();
    if (!NT_SUCCESS(status)) {
        DbgPrint("CUSBStream20: clock node %u refused %u Hz: 0x%X\n", clockNodeIndex, rate, status);
    }
    return status;
}

// The device's valid-alternate-settings control of the interface.
BOOLEAN QueryAlternateSettingValid(PUSBDEVICEIO io, ULONG interfaceNumber, UCHAR alternateSetting) {
    if (alternateSetting == 0) {
        return TRUE;
    }
    if (io == nullptr) {
        return FALSE;
    }
    auto* urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(URB), kUsbStream20Tag));
    if (urb == nullptr) {
        return FALSE;
    }
    UCHAR answer[kValidAlternateSettingsBytes] = {};
    urb->UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
    urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    auto& request = urb->UrbControlVendorClassRequest;
    request.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    request.TransferBuffer = answer;
    request.TransferBufferLength = sizeof(answer);
    request.Request = kUac20Cur;
    request.Value = kValidAlternateSettingsControl;
    request.Index = static_cast<USHORT>(interfaceNumber);
    const NTSTATUS status = io->SendUrbSync(urb);
    ULONG came = request.TransferBufferLength;
    ExFreePoolWithTag(urb, kUsbStream20Tag);
    if (!NT_SUCCESS(status) || came < 1 || came > sizeof(answer)) {
        return FALSE;
    }
    // The bitmap as far as the device sent it.
    const ULONG size = answer[0] < came - 1 ? answer[0] : came - 1;
    const ULONG byte = alternateSetting / 8u;
    if (alternateSetting >= size * 8 || byte >= size) {
        return FALSE;
    }
    return (answer[1 + byte] >> (alternateSetting % 8) & 1) != 0 ? TRUE : FALSE;
}

} // namespace

// --- Render ----------------------------------------------------------------------------------

CUSBStream20Render::CUSBStream20Render(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex,
                                       ULONG clockNodeIndex)
    : CUSBStream10Render(outerUnknown, interfaceNumber, terminalNodeIndex), m_ClockNodeIndex(clockNodeIndex) {
    m_MsPerUrb = 10;
}

NTSTATUS CUSBStream20Render::BeforeSelectAlternateSetting(StreamClientRecord* record) {
    return ProgramClock(m_Device, m_ClockNodeIndex, record->format.Format.nSamplesPerSec);
}

BOOLEAN CUSBStream20Render::IsAltSettingValid(UCHAR alternateSetting, ULONG) {
    return QueryAlternateSettingValid(m_Io, interfaceNumber, alternateSetting);
}

NTSTATUS CUSBStream20Render::OnUrbComplete(PDEVICE_OBJECT, PIRP irp, TransferContext* context) {
    const NTSTATUS status = irp->IoStatus.Status;
    // The position counts the client's bytes.
    const ULONG clientBytes = ClientBytes(context);
    if (m_StreamState != Running) {
        SendMessage(kStreamMessagePosition, clientBytes, 0);
        ReturnTransferContext(context);
    } else {
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
            m_DeviceGone = 1;
        }
        SendMessage(kStreamMessagePosition, clientBytes, 0);
        const bool delivered = NT_SUCCESS(status) && USBD_SUCCESS(context->urb->UrbIsochronousTransfer.Hdr.Status);
        ReturnTransferContext(context);
        if (status != STATUS_CANCELLED) {
            if (delivered) {
                if (m_TransferEvent == NoTransferEvent) {
                    SendUrb();
                }
            } else {
                SignalTransferError();
            }
        }
    }
    CompletedOne();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUSBStream20Render::OnFeedbackComplete(PIRP irp, TransferContext* context) {
    const NTSTATUS status = irp->IoStatus.Status;
    auto& transfer = context->urb->UrbIsochronousTransfer;
    if (m_StreamState == Running && status != STATUS_CANCELLED) {
        if (NT_SUCCESS(status) && USBD_SUCCESS(transfer.Hdr.Status)) {
            const ULONG size =
                context->bytes == m_MsPerUrb * kHighSpeedFeedbackBytes ? kHighSpeedFeedbackBytes : kFullSpeedFeedbackBytes;
            const ULONG packets = transfer.NumberOfPackets < m_MsPerUrb ? transfer.NumberOfPackets : m_MsPerUrb;
            UCHAR values[kHighSpeedFeedbackBytes * kMaxFeedbackEntries] = {};
            ULONG entries = 0;
            for (ULONG i = 0; i < packets && entries < kMaxFeedbackEntries; ++i) {
                const USBD_ISO_PACKET_DESCRIPTOR& packet = transfer.IsoPacket[i];
                if (USBD_SUCCESS(packet.Status) && packet.Length >= size && packet.Offset + size <= context->bytes) {
                    std::memcpy(values + entries * size, context->buffer + packet.Offset, size);
                    ++entries;
                }
            }
            ApplyFeedback(values, entries, size);
        } else {
            SignalTransferError();
        }
    }
    ReturnFeedbackContext(context);
    CompletedOne();
}

void CUSBStream20Render::ApplyFeedback(const UCHAR* values, ULONG entries, ULONG entryBytes) {
    ULONG average = 0;
    if (entryBytes == kFullSpeedFeedbackBytes) {
        average = ProcessFeedback(values, entries);
    } else {
        ULONG decoded[kMaxFeedbackEntries] = {};
        entries = entries < kMaxFeedbackEntries ? entries : kMaxFeedbackEntries;
        for (ULONG i = 0; i < entries; ++i) {
            const UCHAR* v = values + i * kHighSpeedFeedbackBytes;
            decoded[i] = CorrectHighSpeedFeedback(ULONG(v[0]) | ULONG(v[1]) << 8 | ULONG(v[2]) << 16 | ULONG(v[3]) << 24);
        }
        average = AverageFeedback(decoded, entries);
    }
    if (average == 0) {
        return;
    }
    // A correction of exactly one step is doubled.
    const LONG nominal = static_cast<LONG>(m_CurrentWaveFormat.Format.nSamplesPerSec);
    const LONG step = static_cast<LONG>(500 / m_MsPerUrb);
    const LONG off = static_cast<LONG>(average) - nominal;
    if (off == step || off == -step) {
        m_CurrentRate = static_cast<ULONG>(static_cast<LONG>(average) + off);
    }
}

NTSTATUS CUSBStream20Render::Recover() {
    PAGED_CODE();
    if (m_Io == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    WaitForIdle();
    InterlockedExchange(&m_TransferEvent, NoTransferEvent);
    if (m_Io->ResetPortIfNeeded()) {
        m_DeviceGone = 1;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    auto* urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(struct _URB_PIPE_REQUEST), kUsbStreamUrbTag));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto reset = [&](USBD_PIPE_HANDLE pipe) {
        std::memset(urb, 0, sizeof(struct _URB_PIPE_REQUEST));
        urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
        urb->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
        urb->UrbPipeRequest.PipeHandle = pipe;
        return m_Io->SendUrbSync(urb);
    };
    if (DataPipe() != nullptr) {
        status = reset(DataPipe()->PipeHandle);
        if (NT_SUCCESS(status) && m_InterfaceInfo->NumberOfPipes == 2) {
            status = reset(m_InterfaceInfo->Pipes[m_FeedbackPipeIndex].PipeHandle);
        }
    }
    ExFreePoolWithTag(urb, kUsbStreamUrbTag);
    m_NextStartFrame = GetCurrentFrame() + kRecoverFrameLead;
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < kRecoverUrbs; ++i) {
            status = SendUrb();
            if (!NT_SUCCESS(status)) {
                break;
            }
        }
    }
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_PENDING) {
        status = STATUS_SUCCESS;
    }
    DbgPrint("CUSBStream20Render::Recover: pipes reset, 0x%X\n", status);
    return status;
}

NTSTATUS CUSBStream20Render::AbortPipe() {
    PAGED_CODE();
    if (m_OpenedClient == nullptr || m_OpenedClient->format.SubFormat != kRawDataSubFormat) {
        return STATUS_SUCCESS;
    }
    if (m_Io == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    auto* urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(URB), kTempTag));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = URB_FUNCTION_VENDOR_INTERFACE;
    urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    auto& request = urb->UrbControlVendorClassRequest;
    request.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    request.Request = kRawDataRequest;
    request.Value = 0;
    request.Index = static_cast<USHORT>(interfaceNumber);
    const NTSTATUS status = m_Io->SendUrbSync(urb);
    ExFreePoolWithTag(urb, kTempTag);
    return status;
}

// --- Capture ---------------------------------------------------------------------------------

CUSBStream20Capture::CUSBStream20Capture(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex,
                                         ULONG clockNodeIndex)
    : CUSBStream10Capture(outerUnknown, interfaceNumber, terminalNodeIndex), m_ClockNodeIndex(clockNodeIndex) {
    m_MsPerUrb = 10;
}

NTSTATUS CUSBStream20Capture::BeforeSelectAlternateSetting(StreamClientRecord* record) {
    return ProgramClock(m_Device, m_ClockNodeIndex, record->format.Format.nSamplesPerSec);
}

BOOLEAN CUSBStream20Capture::IsAltSettingValid(UCHAR alternateSetting, ULONG) {
    return QueryAlternateSettingValid(m_Io, interfaceNumber, alternateSetting);
}

void CUSBStream20Capture::OnData(TransferContext* context) {
    const WAVEFORMATEX& format = m_CurrentWaveFormat.Format;
    const ULONG align = format.nBlockAlign;
    if (m_Ring == nullptr || m_RingSize == 0 || align == 0) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_RingLock, &irql);
    auto& transfer = context->urb->UrbIsochronousTransfer;
    const ULONG slot = m_FramesPerPacket * align;
    ULONG fill = (format.nSamplesPerSec / (m_PacketsPerMs * 1000) + 1) * align;
    fill = fill < slot ? fill : slot; // the silence of an empty packet stays inside its slot
    const ULONG built = m_MsPerUrb * m_PacketsPerMs;
    const ULONG packets = transfer.NumberOfPackets < built ? transfer.NumberOfPackets : built;
    ULONG delivered = 0;
    for (ULONG i = 0; i < packets; ++i) {
        delivered += AppendPacket(context->buffer + i * slot, transfer.IsoPacket[i], slot, fill);
    }
    // What this transfer appended, as it came (no whole-frame cut).
    DeliverFromRing(context, delivered < m_RingSize ? delivered : m_RingSize, 1);
    KeReleaseSpinLock(&m_RingLock, irql);
}
