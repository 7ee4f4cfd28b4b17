/*
 * Keeps isochronous USB audio running both ways by letting a successful completion send the next
 * URB while the stream is running and no transfer event is set. For playback, SendUrb lays out
 * packets for the current rate, has the client fill the buffer, runs the processing pass and
 * submits, with a feedback URB going first on a two-pipe interface. Full-speed feedback ends in
 * m_CurrentRate, which the next BuildPackets reads. For recording, a completed transfer is copied
 * packet by packet into a ring and delivered from there under m_RingLock. PrepareOpen must come
 * before URBs are built, because packet sizes and buffer room are set there.
 */
#include "UsbStream10.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UCHAR kEndpointIn = 0x80;
constexpr ULONG kFullSpeedFeedbackBytes = 3;
constexpr ULONG kHighSpeedFeedbackBytes = 4;
// Largest distance from the format's rate, inclusive, at which a feedback value still counts
// towards the average.
constexpr ULONG kFeedbackWindowHz = 1000;
// Sizes the stack arrays of the feedback path. GatherFeedback and ProcessFeedback both stop at
// this count, so a URB with more packets has its later entries left out.
constexpr ULONG kMaxFeedbackEntries = 64;
constexpr ULONG kFramesPerSecond = 1000;
constexpr ULONG kMicroframesPerSecond = 8000;

// Coarse readings of the 44.1 kHz family (16.16 frames per ms) and their exact values, by band.
struct FeedbackCorrection {
    ULONG received;
    ULONG exact;
};
// One row per band for 44.1, 88.2 and 176.4 frames per ms. In a row come the nominal value, then
// half a frame below and half a frame above it: 0x2C1900 is about 44.098 and becomes 0x2C199A,
// 44.1.
constexpr FeedbackCorrection kCorrections[3][3] = {
    {{0x2C1900, 0x2C199A}, {0x2B9900, 0x2B99A0}, {0x2C9900, 0x2C99A0}},
    {{0x583300, 0x583338}, {0x57B300, 0x57B338}, {0x58B300, 0x58B338}},
    {{0xB06600, 0xB06668}, {0xAFE600, 0xAFE668}, {0xB0E600, 0xB0E668}},
};
// Exclusive upper limits of the bands: 46, 92 and 184 frames per ms in 16.16. They must stay
// ascending, since the first limit above a value picks its row.
constexpr ULONG kBandLimits[3] = {0x2E0000, 0x5C0000, 0xB80000};

// Replaces a value only on an exact match within its band. For example 0x300000 (48 frames per ms)
// falls in the second band, matches nothing there and comes back unchanged, as does a value at or
// above the last limit.
ULONG CorrectFeedback(ULONG value) {
    for (ULONG band = 0; band < 3; ++band) {
        if (value < kBandLimits[band]) {
            for (const FeedbackCorrection& c : kCorrections[band]) {
                if (c.received == value) {
                    return c.exact;
                }
            }
            return value;
        }
    }
    return value;
}

} // namespace

// --- Render ----------------------------------------------------------------------------------------

CUSBStream10Render::CUSBStream10Render(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex)
    : CUSBStreamBase(outerUnknown, interfaceNumber, terminalNodeIndex), m_FeedbackPipeIndex(0), m_CurrentRate(0),
      m_Accumulator(0) {
    // Milliseconds of audio in one data URB. The buffer size, packet count and feedback packet
    // count are all derived from it, so it must not change while a stream is open.
    m_MsPerUrb = 10;
}

// Sizes the stream for the client's format and starts from its nominal rate, which holds until
// feedback moves it. With 44100 Hz, one packet per ms and 4-byte frames, a packet has 44 whole
// frames and the buffer is (44 + 1) * 4 * 10 = 1800 bytes; with 8 packets per ms it is 5 whole
// frames and 48 * 4 * 10 = 1920 bytes.
NTSTATUS CUSBStream10Render::PrepareOpen(StreamClientRecord* record, UCHAR, PULONG bufferBytes) {
    const WAVEFORMATEX& format = record->format.Format;
    m_FramesPerPacket = format.nSamplesPerSec / (m_PacketsPerMs * 1000);
    m_CurrentRate = format.nSamplesPerSec;
    m_Accumulator = 0;
    const ULONG framesPerMs = format.nSamplesPerSec / 1000;
    // Room for one frame per packet more than the whole-frame count.
    *bufferBytes = (framesPerMs / m_PacketsPerMs * m_PacketsPerMs + m_PacketsPerMs) * format.nBlockAlign * m_MsPerUrb;
    // A feedback URB spans the data URB's milliseconds: one packet a millisecond at full speed; at
    // high speed the packets of the feedback endpoint's interval, 2^(bInterval - 1) microframes
    // each, which the stack takes only in whole frames (8 >> (bInterval - 1) a frame).
    m_FeedbackPackets = m_MsPerUrb;
    if (m_Io != nullptr && m_Io->IsHighSpeed()) {
        // The clamp keeps the shift below within 0 to 15, even for an interval of 0.
        const ULONG interval = std::clamp<ULONG>(m_Setting.feedbackInterval, 1, 16);
        const ULONG microframes = 1u << (interval - 1);
        // Rounded up so that at least one packet remains. Over 10 ms, interval 4 (8 microframes)
        // gives 10 packets, interval 5 gives 5 and interval 16 gives 1.
        m_FeedbackPackets = (m_MsPerUrb * 8 + microframes - 1) / microframes;
    }
    // The URB size grows with its packet array. PrepareFeedbackUrb clears this many bytes and
    // reports them as the URB length, so it must be recomputed whenever the packet count changes.
    m_FeedbackUrbBytes = static_cast<ULONG>(GET_ISO_URB_SIZE(m_FeedbackPackets));
    m_FeedbackBufferBytes = m_FeedbackPackets * FeedbackEntryBytes();
    return STATUS_SUCCESS;
}

// Without an m_Io the stream counts as full speed, matching the test in PrepareOpen.
ULONG CUSBStream10Render::FeedbackEntryBytes() const {
    return m_Io != nullptr && m_Io->IsHighSpeed() ? kHighSpeedFeedbackBytes : kFullSpeedFeedbackBytes;
}

ULONG CUSBStream10Render::FeedbackPeriodsPerSecond() const {
    return FeedbackEntryBytes() == kHighSpeedFeedbackBytes ? kMicroframesPerSecond : kFramesPerSecond;
}

// Looks up the feedback pipe again after each selection, because the pipe order belongs to the
// setting. The last IN pipe wins; with none the index stays 0, and SendUrb uses it only when the
// interface has two pipes.
NTSTATUS CUSBStream10Render::SelectAlternateSetting(UCHAR alternateSetting, StreamClientRecord* record) {
    NTSTATUS status = SelectInterfaceSetting(alternateSetting, record, true);
    m_FeedbackPipeIndex = 0;
    if (m_InterfaceInfo != nullptr) {
        for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
            if ((m_InterfaceInfo->Pipes[i].EndpointAddress & kEndpointIn) != 0) {
                m_FeedbackPipeIndex = static_cast<UCHAR>(i);
            }
        }
    }
    return status;
}

// Spreads a fractional rate over whole-frame packets by carrying the remainder in m_Accumulator.
// At 44100 Hz with 1000 packets a second, whole is 44 and the remainder 100, so each packet adds
// 100 and every tenth reaches 1000 and gets 45 frames: 441 in 10 ms. The accumulator outlives the
// URB, so the pattern continues across URBs.
ULONG CUSBStream10Render::BuildPackets(TransferContext* context, bool withRemainder) {
    const ULONG packets = m_MsPerUrb * m_PacketsPerMs;
    const LONG packetsPerSecond = static_cast<LONG>(m_PacketsPerMs * 1000);
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    const LONG whole = static_cast<LONG>(m_FramesPerPacket);
    // No packet carries more than one frame above the whole-frame count (the buffer's room) nor
    // more than the endpoint takes: the rate the packets follow is bounded by both.
    LONG limit = whole + 1;
    if (PUSBD_PIPE_INFORMATION pipe = DataPipe(); pipe != nullptr && align != 0) {
        // The device's frames: the client's, or the channels of them its setting carries.
        const ULONG deviceAlign = DeviceAlign();
        // Counted in device frames, since the endpoint's capacity applies to what goes over the
        // bus and not to the client's possibly wider frames.
        const LONG endpointFrames = static_cast<LONG>(PacketCapacity(pipe->MaximumPacketSize) / deviceAlign);
        if (endpointFrames > 0 && endpointFrames < limit) {
            limit = endpointFrames;
        }
    }
    LONG remainder = 0;
    if (withRemainder) {
        // m_CurrentRate is read once, so a feedback completion that changes it meanwhile affects
        // the next URB and not half of this one. The result is negative when the device runs
        // slower than the whole-frame count: 43900 Hz against 44 frames gives -100, and every
        // tenth packet drops to 43.
        remainder = static_cast<LONG>(m_CurrentRate) - whole * packetsPerSecond;
        // Holds the remainder to what the packets can carry. If the endpoint takes just the 44
        // whole frames, the highest remainder is 0 and no extra frame is ever due; the lowest one
        // brings packets down to 0 frames.
        const LONG highest = (limit - whole) * packetsPerSecond;
        const LONG lowest = -whole * packetsPerSecond;
        remainder = remainder > highest ? highest : (remainder < lowest ? lowest : remainder);
    }
    auto& transfer = ClearDataUrb(context, USBD_TRANSFER_DIRECTION_OUT);
    ULONG total = 0;
    for (ULONG i = 0; i < packets; ++i) {
        LONG frames = whole;
        if (withRemainder) {
            m_Accumulator += remainder;
            frames += m_Accumulator / packetsPerSecond;
            m_Accumulator %= packetsPerSecond;
        }
        frames = frames < 0 ? 0 : (frames > limit ? limit : frames);
        // Packets lie back to back with no gaps, so the client can fill the buffer as one run of
        // total bytes. Lengths are in client frames at this point.
        transfer.IsoPacket[i].Offset = total;
        transfer.IsoPacket[i].Length = static_cast<ULONG>(frames) * align;
        total += transfer.IsoPacket[i].Length;
    }
    transfer.TransferBufferLength = total;
    transfer.NumberOfPackets = packets;
    return total;
}

// Fills in a feedback URB but does not send it: SendUrb passes the IRP down after releasing the
// send lock. A null return is no error there, as the data URB then goes out alone.
TransferContext* CUSBStream10Render::PrepareFeedbackUrb() {
    TransferContext* context = GetFreeFeedbackContext();
    if (context == nullptr) {
        return nullptr;
    }
    const ULONG size = FeedbackEntryBytes();
    PURB urb = context->urb;
    std::memset(urb, 0, m_FeedbackUrbBytes);
    auto& transfer = urb->UrbIsochronousTransfer;
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.Hdr.Length = static_cast<USHORT>(m_FeedbackUrbBytes);
    transfer.PipeHandle = m_InterfaceInfo->Pipes[m_FeedbackPipeIndex].PipeHandle;
    // With the ASAP flag the USB stack picks the start frame itself, so the StartFrame of 0 has no
    // effect.
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    transfer.StartFrame = 0;
    transfer.TransferBuffer = context->buffer;
    for (ULONG i = 0; i < m_FeedbackPackets; ++i) {
        transfer.IsoPacket[i].Offset = i * size;
        transfer.IsoPacket[i].Length = size;
    }
    transfer.NumberOfPackets = m_FeedbackPackets;
    transfer.TransferBufferLength = m_FeedbackPackets * size;
    // GatherFeedback checks packet offsets against this size when the URB completes.
    context->bytes = transfer.TransferBufferLength;
    SubmitIrp(context, FeedbackCompletionRoutine);
    return context;
}

NTSTATUS CUSBStream10Render::SendUrb() {
    KIRQL irql;
    NTSTATUS status = STATUS_SUCCESS;
    // With a context returned, the send lock is held and irql has the level to restore, so the way
    // down to the release must have no early return.
    TransferContext* context = BeginDataUrb(&irql, &status);
    if (context == nullptr) {
        return status;
    }
    // An asynchronous endpoint: one feedback URB along with every data URB.
    TransferContext* feedback = nullptr;
    if (m_InterfaceInfo != nullptr && m_InterfaceInfo->NumberOfPipes == 2) {
        feedback = PrepareFeedbackUrb();
    }
    const ULONG bytes = BuildPackets(context, true);
    // Whatever the client leaves unwritten goes out as zeros instead of data from an earlier
    // transfer.
    std::memset(context->buffer, 0, bytes);
    SendMessage(kStreamMessageRenderData, reinterpret_cast<ULONG_PTR>(context->buffer), bytes);
    // One pass: the engine's processing where the path runs it, then the stream's own block step.
    RunPass(context->buffer, bytes, RunsEngineProcessing());
    // Has to follow the pass, which works on client-format bytes. From here on context->bytes is
    // what the device gets, so the completion asks ClientBytes for the position count.
    context->bytes = FinishPacketFill(context, bytes);
    SetStartFrame(context->urb->UrbIsochronousTransfer);
    SubmitIrp(context, UrbCompletionRoutine);
    // Submitted without the send lock: a completion inside the call submits again under it.
    KeReleaseSpinLock(&m_SendLock, irql);
    if (feedback != nullptr) {
        // Other feedback failures do not hold back the audio: the data URB still goes out and its
        // own status is returned.
        status = m_Io->CallLowerDriver(feedback->irp);
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
            // The data URB was counted as pending: it goes too and completes with the same answer.
            m_Io->CallLowerDriver(context->irp);
            return status;
        }
    }
    return m_Io->CallLowerDriver(context->irp);
}

// Lays out the packets without asking a client for data. It also advances m_Accumulator, so each
// call moves the packet pattern on as if the URB had been sent.
void CUSBStream10Render::PrepareDataUrb(TransferContext* context) {
    context->bytes = BuildPackets(context, true);
    SetStartFrame(context->urb->UrbIsochronousTransfer);
}

NTSTATUS CUSBStream10Render::SendStartUrb() {
    return SendPreparedUrbs("CUSBStream10Render::SendStartUrb");
}

// Reports the position whatever the outcome, then resubmits, signals an error or just gives the
// context back. Cancellation ends the chain silently, and so does a stream that has left Running.
NTSTATUS CUSBStream10Render::OnUrbComplete(PDEVICE_OBJECT, PIRP irp, TransferContext* context) {
    const NTSTATUS status = irp->IoStatus.Status;
    auto& transfer = context->urb->UrbIsochronousTransfer;
    // Taken first, because after ReturnTransferContext another send may reuse the context.
    const ULONG clientBytes = ClientBytes(context);
    if (m_StreamState != Running) {
        SendMessage(kStreamMessagePosition, clientBytes, 0);
        ReturnTransferContext(context);
    } else {
        if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
            m_DeviceGone = 1;
        }
        SendMessage(kStreamMessagePosition, clientBytes, 0);
        if (status == STATUS_CANCELLED) {
            ReturnTransferContext(context);
        } else {
            const ULONG built = m_MsPerUrb * m_PacketsPerMs;
            // The packet count is read back from the URB, so it is held to the number BuildPackets
            // laid out.
            const ULONG scanned = transfer.NumberOfPackets < built ? transfer.NumberOfPackets : built;
            const ULONG packets = PathTraits().scansPacketStatus ? scanned : 0;
            for (ULONG i = 0; i < packets; ++i) {
                if (USBD_ERROR(transfer.IsoPacket[i].Status)) {
                    // A failed packet can hide behind a successful IRP. Copying the first bad
                    // status into the header makes the test below treat the whole URB as failed.
                    transfer.Hdr.Status = transfer.IsoPacket[i].Status;
                    break;
                }
            }
            if (NT_SUCCESS(status) && USBD_SUCCESS(transfer.Hdr.Status)) {
                // Returned before SendUrb so that the same context is free for the next transfer.
                ReturnTransferContext(context);
                if (m_TransferEvent == NoTransferEvent) {
                    SendUrb();
                }
            } else {
                if (PathTraits().scansPacketStatus && LogsTransferErrors()) {
                    DbgPrint("Transfer Error ntStatus = %x, URB Status = %x\n", status, transfer.Hdr.Status);
                }
                ReturnTransferContext(context);
                SignalTransferError();
            }
        }
    }
    // Comes last because the pending count is what Stop and Close wait on. A resubmission above
    // was counted before this one is taken off, so the count does not touch zero in between.
    CompletedOne();
    // Stops the I/O manager from completing the IRP any further; it stays with the driver for
    // reuse.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Static entry point for the I/O manager, which finds the stream through the context's owner
// field. The context must therefore stay valid until its IRP has completed.
NTSTATUS CUSBStream10Render::FeedbackCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* transfer = static_cast<TransferContext*>(context);
    static_cast<CUSBStream10Render*>(transfer->owner)->OnFeedbackComplete(irp, transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Does not resubmit, since the next data URB brings its own feedback URB. A cancelled transfer, or
// one finishing outside Running, changes neither the rate nor the error state.
void CUSBStream10Render::OnFeedbackComplete(PIRP irp, TransferContext* context) {
    const NTSTATUS status = irp->IoStatus.Status;
    auto& transfer = context->urb->UrbIsochronousTransfer;
    if (m_StreamState == Running && status != STATUS_CANCELLED) {
        if (NT_SUCCESS(status) && USBD_SUCCESS(transfer.Hdr.Status)) {
            const ULONG size = FeedbackEntryBytes();
            UCHAR values[kHighSpeedFeedbackBytes * kMaxFeedbackEntries] = {};
            ApplyFeedback(values, GatherFeedback(context, size, values, kMaxFeedbackEntries), size);
        } else {
            SignalTransferError();
        }
    }
    // Back in its slot before the count can let Stop and Close go on.
    ReturnFeedbackContext(context);
    CompletedOne();
}

void CUSBStream10Render::ApplyFeedback(const UCHAR* values, ULONG entries, ULONG entryBytes) {
    // High-speed (4-byte) feedback is requested but not applied.
    if (entryBytes == kFullSpeedFeedbackBytes) {
        ProcessFeedback(values, entries);
    }
}

ULONG CUSBStream10Render::GatherFeedback(const TransferContext* context, ULONG entryBytes, UCHAR* values,
                                         ULONG room) const {
    const auto& transfer = context->urb->UrbIsochronousTransfer;
    const ULONG packets = transfer.NumberOfPackets < m_FeedbackPackets ? transfer.NumberOfPackets : m_FeedbackPackets;
    ULONG entries = 0;
    for (ULONG i = 0; i < packets && entries < room; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = transfer.IsoPacket[i];
        // Skips failed and short packets, and those whose entry would reach past the buffer. The
        // rest are packed together: if packet 1 of 0 to 2 fails, packets 0 and 2 become entries 0
        // and 1.
        if (USBD_SUCCESS(packet.Status) && packet.Length >= entryBytes && packet.Offset + entryBytes <= context->bytes) {
            std::memcpy(values + entries * entryBytes, context->buffer + packet.Offset, entryBytes);
            ++entries;
        }
    }
    return entries;
}

// Reads little-endian 10.14 values and shifts them left by 2 into 16.16. Bytes 40 06 0B give
// 0x0B0640, then 0x2C1900, which CorrectFeedback turns into 0x2C199A.
ULONG CUSBStream10Render::ProcessFeedback(const UCHAR* values, ULONG entries) {
    ULONG decoded[kMaxFeedbackEntries] = {};
    entries = entries < kMaxFeedbackEntries ? entries : kMaxFeedbackEntries;
    for (ULONG i = 0; i < entries; ++i) {
        const UCHAR* entry = values + i * kFullSpeedFeedbackBytes;
        const ULONG value = (static_cast<ULONG>(entry[0]) | static_cast<ULONG>(entry[1]) << 8 |
                             static_cast<ULONG>(entry[2]) << 16)
                            << 2;
        decoded[i] = CorrectFeedback(value);
    }
    return AverageFeedback(decoded, entries);
}

ULONG CUSBStream10Render::AverageFeedback(const ULONG* values, ULONG entries) {
    const ULONG periodsPerSecond = FeedbackPeriodsPerSecond();
    const ULONG nominal = m_CurrentWaveFormat.Format.nSamplesPerSec;
    ULONGLONG sum = 0;
    ULONG counted = 0;
    for (ULONG i = 0; i < entries; ++i) {
        const ULONG value = values[i];
        // Whole and fractional frames are scaled separately into Hz. For 0x2C199A at 1000 periods
        // that is 44 * 1000 plus 6554 * 1000 >> 16 = 100, so 44100; the uncorrected 0x2C1900 would
        // give 44097.
        const ULONGLONG measured = static_cast<ULONGLONG>(value >> 16) * periodsPerSecond +
                                   (static_cast<ULONGLONG>(value & 0xFFFF) * periodsPerSecond >> 16);
        // The larger value comes first because an unsigned difference would wrap. At 44100 Hz the
        // window is 43100 to 45100, so an entry of 0 is dropped.
        const ULONGLONG distance = measured > nominal ? measured - nominal : nominal - measured;
        if (distance <= kFeedbackWindowHz) {
            sum += measured;
            ++counted;
        }
    }
    // With no usable value the current rate stays as it was, which also avoids a division by zero.
    if (counted == 0) {
        return 0;
    }
    m_CurrentRate = static_cast<ULONG>(sum / counted);
    return m_CurrentRate;
}

// --- Capture -------------------------------------------------------------------------------------

CUSBStream10Capture::CUSBStream10Capture(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex)
    : CUSBStreamBase(outerUnknown, interfaceNumber, terminalNodeIndex), m_RingLock(0) {
    m_MsPerUrb = 10;
    // The lock must be ready before the first completed transfer reaches OnData.
    KeInitializeSpinLock(&m_RingLock);
}

// Frames that fit the endpoint's packet capacity: 196 bytes at 4 bytes a frame give 49. If the
// setting cannot be read, has no data endpoint or holds less than one frame, the nominal count
// plus 6 is used, 50 at 44100 Hz with one packet per ms.
ULONG CUSBStream10Capture::GetMaxFramesPerPacket(UCHAR alternateSetting, const WAVEFORMATEXTENSIBLE& format) {
    const ULONG fallback = format.Format.nSamplesPerSec / (m_PacketsPerMs * 1000) + 6;
    StreamSettingRecord setting;
    if (format.Format.nBlockAlign == 0 || !NT_SUCCESS(GetSettingRecord(alternateSetting, &setting)) ||
        setting.dataEndpoint == 0) {
        return fallback;
    }
    const ULONG frames = setting.packetCapacity / format.Format.nBlockAlign;
    return frames != 0 ? frames : fallback;
}

NTSTATUS CUSBStream10Capture::PrepareOpen(StreamClientRecord* record, UCHAR alternateSetting, PULONG bufferBytes) {
    // For recording this is the largest packet, not the whole-frame count playback keeps here.
    // BuildUrb and OnData both derive the slot size from it, so it must not change while transfers
    // are pending.
    m_FramesPerPacket = GetMaxFramesPerPacket(alternateSetting, record->format);
    *bufferBytes = record->format.Format.nBlockAlign * m_PacketsPerMs * m_MsPerUrb * m_FramesPerPacket;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream10Capture::SelectAlternateSetting(UCHAR alternateSetting, StreamClientRecord* record) {
    return SelectInterfaceSetting(alternateSetting, record, false);
}

void CUSBStream10Capture::BuildUrb(TransferContext* context) {
    const ULONG packets = m_MsPerUrb * m_PacketsPerMs;
    const ULONG slot = m_FramesPerPacket * m_CurrentWaveFormat.Format.nBlockAlign;
    auto& transfer = ClearDataUrb(context, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    for (ULONG i = 0; i < packets; ++i) {
        // Packets sit a full slot apart, so a longer one cannot run into its neighbour. The
        // lengths start at 0 because the USB stack writes the received sizes on completion.
        transfer.IsoPacket[i].Offset = i * slot;
        transfer.IsoPacket[i].Length = 0;
    }
    transfer.NumberOfPackets = packets;
    transfer.TransferBufferLength = packets * slot;
    // DeliverFromRing uses this as the room of the buffer when it joins wrapped data there.
    context->bytes = transfer.TransferBufferLength;
    SetStartFrame(transfer);
}

NTSTATUS CUSBStream10Capture::SendUrb() {
    KIRQL irql;
    NTSTATUS status = STATUS_SUCCESS;
    TransferContext* context = BeginDataUrb(&irql, &status);
    if (context == nullptr) {
        return status;
    }
    BuildUrb(context);
    SubmitIrp(context, UrbCompletionRoutine);
    KeReleaseSpinLock(&m_SendLock, irql);
    return m_Io->CallLowerDriver(context->irp);
}

NTSTATUS CUSBStream10Capture::SendStartUrb() {
    return SendPreparedUrbs("CUSBStream10Capture::SendStartUrb");
}

// Hands over the data before returning the context, since OnData reads the transfer's buffer. A
// successful IRP delivers its packets even when the URB status is an error or the stream has left
// Running, but neither case resubmits.
NTSTATUS CUSBStream10Capture::OnUrbComplete(PDEVICE_OBJECT, PIRP irp, TransferContext* context) {
    const NTSTATUS status = irp->IoStatus.Status;
    if (m_StreamState == Running) {
        if (NT_SUCCESS(status)) {
            OnData(context);
            if (USBD_SUCCESS(context->urb->UrbHeader.Status)) {
                ReturnTransferContext(context);
                if (m_TransferEvent == NoTransferEvent) {
                    SendUrb();
                }
            } else {
                ReturnTransferContext(context);
                SignalTransferError();
            }
        } else if (status == STATUS_CANCELLED) {
            ReturnTransferContext(context);
        } else {
            ReturnTransferContext(context);
            SignalTransferError();
        }
    } else {
        if (NT_SUCCESS(status)) {
            OnData(context);
        }
        ReturnTransferContext(context);
    }
    CompletedOne();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUSBStream10Capture::OnData(TransferContext* context) {
    const WAVEFORMATEX& format = m_CurrentWaveFormat.Format;
    const ULONG align = format.nBlockAlign;
    if (m_Ring == nullptr || m_RingSize == 0 || align == 0) {
        return;
    }
    KIRQL irql;
    // Held through the delivery below as well, so the client messages are sent at DISPATCH_LEVEL
    // and their handlers must not wait or take this lock again.
    KeAcquireSpinLock(&m_RingLock, &irql);
    auto& transfer = context->urb->UrbIsochronousTransfer;
    const ULONG slot = m_FramesPerPacket * align;
    const ULONG fill = EmptyPacketFill(slot);
    const ULONG built = m_MsPerUrb * m_PacketsPerMs;
    const ULONG packets = transfer.NumberOfPackets < built ? transfer.NumberOfPackets : built;
    const bool wholeFrames = DeliversWholeFrames();
    ULONG appended = 0;
    for (ULONG i = 0; i < packets; ++i) {
        // Each packet at its slot, whatever the stack wrote back.
        const ULONG length = AppendPacket(context->buffer + i * slot, transfer.IsoPacket[i], slot, fill);
        appended += length;
        if (wholeFrames && length % 2 != 0) {
            DbgPrint("IsoPacket[Idx].Length = %d\n", length);
        }
    }
    if (wholeFrames) {
        // Unread bytes across the wrap: in a ring of 1000 with read at 900 and write at 100, (1000
        // - 900 + 100) % 1000 = 200. Equal positions read as empty.
        ULONG available = (m_RingSize - m_ReadPosition + m_WritePosition) % m_RingSize;
        if (available % align != 0) {
            DbgPrint("CaptureDataLen = %d\n", available);
        }
        // A partial frame stays in the ring and is completed by the next transfer: of 1002 bytes
        // with 4-byte frames, 1000 go out and 2 wait.
        DeliverFromRing(context, available - available % align, align);
    } else {
        // What this transfer appended, as it came (no whole-frame cut).
        DeliverFromRing(context, appended < m_RingSize ? appended : m_RingSize, 1);
    }
    KeReleaseSpinLock(&m_RingLock, irql);
}

ULONG CUSBStream10Capture::EmptyPacketFill(ULONG slot) const {
    const WAVEFORMATEX& format = m_CurrentWaveFormat.Format;
    // At 44100 Hz with one packet per ms and 4-byte frames this is 45 * 4 = 180 bytes, unless the
    // slot is smaller.
    const ULONG fill = (format.nSamplesPerSec / (m_PacketsPerMs * 1000) + 1) * format.nBlockAlign;
    return fill < slot ? fill : slot;
}

ULONG CUSBStream10Capture::AppendPacket(PUCHAR data, USBD_ISO_PACKET_DESCRIPTOR& packet, ULONG slot, ULONG fill) {
    // A successful but empty packet becomes silence so that the recording keeps its length in
    // time. The new length is written back to the descriptor, where the copy below picks it up. A
    // failed packet without bytes adds nothing.
    if (USBD_SUCCESS(packet.Status) && packet.Length == 0) {
        packet.Length = fill;
        std::memset(data, 0, fill);
    }
    // A length the stack wrote back beyond the slot is held to the slot, and never more than the
    // ring holds is written.
    ULONG length = packet.Length < slot ? packet.Length : slot;
    length = length < m_RingSize ? length : m_RingSize;
    // Splits the copy at the end of the ring: with size 1000, write position 900 and 180 bytes,
    // 100 go to the end and 80 to the start. Without a wrap the second copy has length 0.
    const ULONG first = m_RingSize - m_WritePosition < length ? m_RingSize - m_WritePosition : length;
    std::memcpy(m_Ring + m_WritePosition, data, first);
    std::memcpy(m_Ring, data + first, length - first);
    m_WritePosition = (m_WritePosition + length) % m_RingSize;
    return length;
}

void CUSBStream10Capture::DeliverFromRing(TransferContext* context, ULONG bytes, ULONG align) {
    if (bytes == 0) {
        return;
    }
    // Data that does not wrap is processed and delivered in place in the ring, without a copy.
    PUCHAR delivery = m_Ring + m_ReadPosition;
    const ULONG first = m_RingSize - m_ReadPosition;
    // The limit applies only to wrapped data, which has to pass through the transfer buffer. What
    // is cut off stays in the ring, as the read position advances by the reduced count.
    if (bytes > first && bytes > context->bytes) {
        DbgPrint("CaptureDataLen(%d) > TransferLen(%d)\n", bytes, context->bytes);
        bytes = context->bytes - context->bytes % align;
    }
    // Tested again because the cut above may leave a run that no longer wraps. Overwriting the
    // transfer buffer is possible here since OnData has already copied its packets into the ring.
    if (bytes > first) {
        std::memcpy(context->buffer, m_Ring + m_ReadPosition, first);
        std::memcpy(context->buffer + first, m_Ring, bytes - first);
        delivery = context->buffer;
    }
    ProcessBuffer(delivery, bytes);
    SendMessage(kStreamMessageCaptureData, reinterpret_cast<ULONG_PTR>(delivery), bytes);
    SendMessage(kStreamMessagePosition, bytes, 0);
    // Moves on after the clients have been served, because delivery may point straight into the
    // ring.
    m_ReadPosition = (m_ReadPosition + bytes) % m_RingSize;
}
