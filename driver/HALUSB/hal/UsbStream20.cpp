// The USB Audio Class 2.0 streams.
#include "UsbStream20.h"

#include "ControlNodes.h"
#include "FloatingPointBracket.h"
#include "SampleConversion.h"

#include <cstring>

namespace {

constexpr ULONG kFullSpeedFeedbackBytes = 3;
constexpr ULONG kHighSpeedFeedbackBytes = 4;
// Bounds the stack array that the 4-byte entries are decoded into; entries past the 64th are
// ignored.
constexpr ULONG kMaxFeedbackEntries = 64;
constexpr UCHAR kUac20Cur = 0x01;
constexpr USHORT kValidAlternateSettingsControl = 0x0200;
// One size byte and four bitmap bytes, enough for alternate settings 0 to 31.
constexpr ULONG kValidAlternateSettingsBytes = 5;
constexpr UCHAR kRawDataRequest = 0x10;
constexpr ULONG kTempTag = POOL_TAG("pmet");
constexpr ULONG kRecoverUrbs = 3;
constexpr ULONG kRecoverFrameLead = 2;

// Coarse 16.16 readings of the 44.1 kHz family (frames a microframe) and what each becomes, by
// band.
struct HighSpeedCorrection {
    // Exclusive upper bound. The lookup stops at the first band whose limit lies above the value,
    // so the bands must stay in ascending order.
    ULONG limit;
    // The middle reading, then that reading less and plus 0x1000, which is 1/16 frame a microframe
    // or 500 Hz at 8000 microframes a second.
    ULONG readings[3];
    LONG delta;
};
// For example, 0x58380 is about 44109 Hz; less 0x4C it is 0x58334, about 44100.1 Hz.
constexpr HighSpeedCorrection kHighSpeedCorrections[] = {
    {0x5e000, {0x58380, 0x57380, 0x59380}, -0x4C},
    {0xb8000, {0xb0640, 0xaf640, 0xb1640}, 0x27},
    {0x170000, {0x160c60, 0x15fc60, 0x161c60}, 0x6D},
};

// Only an exact match is corrected. 48 kHz reads 0x60000, falls in the second band, matches none
// of its readings and comes back unchanged, as does any value from 0x170000 up.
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
    // A null device gives a count of zero and so ends in the "no clock node" failure below. Units
    // that cannot be fetched are skipped, and the first match ends the search.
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
    // Setting 0 counts as valid without asking the device, even when there is no I/O interface.
    if (alternateSetting == 0) {
        return TRUE;
    }
    if (io == nullptr) {
        return FALSE;
    }
    UCHAR answer[kValidAlternateSettingsBytes] = {};
    ULONG came = sizeof(answer);
    const NTSTATUS status =
        UsbVendorRequestTo(io, URB_FUNCTION_CLASS_INTERFACE, kUac20Cur, kValidAlternateSettingsControl,
                           static_cast<USHORT>(interfaceNumber), true, answer, &came, kUsbStream20Tag);
    // An empty answer must be refused here, because came - 1 below would wrap around.
    if (!NT_SUCCESS(status) || came < 1) {
        return FALSE;
    }
    // The bitmap as far as the device sent it.
    const ULONG size = answer[0] < came - 1 ? answer[0] : came - 1;
    const ULONG byte = alternateSetting / 8u;
    if (alternateSetting >= size * 8 || byte >= size) {
        return FALSE;
    }
    // Setting 10, for example, is bit 2 of the second bitmap byte, answer[2].
    return (answer[1 + byte] >> (alternateSetting % 8) & 1) != 0 ? TRUE : FALSE;
}

} // namespace

// --- Both directions ----------------------------------------------------------------------------

template <typename Direction>
NTSTATUS CUSBStream20Clocked<Direction>::BeforeSelectAlternateSetting(StreamClientRecord* record) {
    return ProgramClock(this->m_Device, m_ClockNodeIndex, record->format.Format.nSamplesPerSec);
}

template <typename Direction> BOOLEAN CUSBStream20Clocked<Direction>::IsAltSettingValid(UCHAR alternateSetting, ULONG) {
    return QueryAlternateSettingValid(this->m_Io, this->interfaceNumber, alternateSetting);
}

// The member bodies live in this file and the header declares these instantiations extern, so
// another direction class needs a line in both places.
template class CUSBStream20Clocked<CUSBStream10Render>;
template class CUSBStream20Clocked<CUSBStream10Capture>;

// --- Render ----------------------------------------------------------------------------------

void CUSBStream20Render::ApplyFeedback(const UCHAR* values, ULONG entries, ULONG entryBytes) {
    ULONG average = 0;
    if (entryBytes == kFullSpeedFeedbackBytes) {
        average = ProcessFeedback(values, entries);
    } else {
        // Any entry size other than 3 is read as 4-byte little-endian values.
        ULONG decoded[kMaxFeedbackEntries] = {};
        entries = entries < kMaxFeedbackEntries ? entries : kMaxFeedbackEntries;
        for (ULONG i = 0; i < entries; ++i) {
            const UCHAR* v = values + i * kHighSpeedFeedbackBytes;
            decoded[i] = CorrectHighSpeedFeedback(ULONG(v[0]) | ULONG(v[1]) << 8 | ULONG(v[2]) << 16 | ULONG(v[3]) << 24);
        }
        average = AverageFeedback(decoded, entries);
    }
    // A zero average gives no usable rate, so the current rate stays as it is.
    if (average == 0) {
        return;
    }
    // A correction of exactly one step is doubled.
    const LONG nominal = static_cast<LONG>(m_CurrentWaveFormat.Format.nSamplesPerSec);
    // With 2 ms a URB the step is 250 Hz: at a nominal 48000, an average of 48250 makes the rate
    // 48500. Any other difference, even 249, leaves the rate untouched here.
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
    // The wait comes before the event is cleared, and clearing comes before anything is
    // resubmitted, so a failure of the new URBs is not wiped out.
    WaitForIdle();
    InterlockedExchange(&m_TransferEvent, NoTransferEvent);
    if (m_Io->ResetPortIfNeeded()) {
        m_DeviceGone = 1;
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // This stays the result when the stream has no data pipe; nothing is then resubmitted.
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    auto* urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(struct _URB_PIPE_REQUEST), kUsbStreamUrbTag));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // One URB serves both pipes in turn, so it is cleared and filled again for each request.
    auto reset = [&](USBD_PIPE_HANDLE pipe) {
        std::memset(urb, 0, sizeof(struct _URB_PIPE_REQUEST));
        urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
        urb->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
        urb->UrbPipeRequest.PipeHandle = pipe;
        return m_Io->SendUrbSync(urb);
    };
    if (DataPipe() != nullptr) {
        status = reset(DataPipe()->PipeHandle);
        // A second pipe on the interface is the feedback pipe; it is reset only after the data
        // pipe's reset succeeded.
        if (NT_SUCCESS(status) && m_InterfaceInfo->NumberOfPipes == 2) {
            status = reset(m_InterfaceInfo->Pipes[m_FeedbackPipeIndex].PipeHandle);
        }
    }
    ExFreePoolWithTag(urb, kUsbStreamUrbTag);
    // The old start frame has passed by now, so the new URBs are scheduled two frames ahead of the
    // current one.
    m_NextStartFrame = GetCurrentFrame() + kRecoverFrameLead;
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < kRecoverUrbs; ++i) {
            // STATUS_PENDING passes NT_SUCCESS, so the loop goes on after a queued URB and stops
            // at the first real refusal.
            status = SendUrb();
            if (!NT_SUCCESS(status)) {
                break;
            }
        }
    }
    // STATUS_BUFFER_TOO_SMALL means no transfer context was free. With a URB depth of 2, the third
    // SendUrb may report it although the stream is already filled, so it counts as success.
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_PENDING) {
        status = STATUS_SUCCESS;
    }
    DbgPrint("CUSBStream20Render::Recover: pipes reset, 0x%X\n", status);
    return status;
}

// Sends a vendor request to the interface and only for a client opened with the raw-data
// subformat. Every other case succeeds without touching the device, even when m_Io is null.
NTSTATUS CUSBStream20Render::AbortPipe() {
    PAGED_CODE();
    if (m_OpenedClient == nullptr || m_OpenedClient->format.SubFormat != kRawDataSubFormat) {
        return STATUS_SUCCESS;
    }
    if (m_Io == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // The request carries no data, but its length is still passed by pointer.
    ULONG none = 0;
    return UsbVendorRequestTo(m_Io, URB_FUNCTION_VENDOR_INTERFACE, kRawDataRequest, 0,
                              static_cast<USHORT>(interfaceNumber), false, nullptr, &none, kTempTag);
}
