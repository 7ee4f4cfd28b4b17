// The USB Audio Class 1.0 streams: isochronous playback with its packet fill and feedback, and
// recording into the capture ring. The UAC 2.0 and chip streams derive from them.
#pragma once

#include "UsbStreamBase.h"
#include "UsbStreamPath.h"

// The UAC 1.0 playback stream: OUT packets sized from the current rate to a fraction of a frame,
// filled by the running client (message 3) and processed by the engine; an asynchronous endpoint's
// feedback corrects the rate.
class CUSBStream10Render : public CUSBStreamBase {
public:
    CUSBStream10Render(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex);

    NTSTATUS SelectAlternateSetting(UCHAR alternateSetting, StreamClientRecord* record) override;
    NTSTATUS SendUrb() override;
    NTSTATUS SendStartUrb() override;
    NTSTATUS OnUrbComplete(PDEVICE_OBJECT deviceObject, PIRP irp, TransferContext* context) override;
    NTSTATUS Open(StreamClientRecord* record, PULONG frame) override { return OpenStream(record, frame); }

    ULONG CurrentRate() const { return m_CurrentRate; }
    static NTSTATUS FeedbackCompletionRoutine(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

    // The device gets the setting's channels of every client frame (client channels over setting
    // channels; a setting of the client's count or more, or an unknown one, takes every byte).
    ULONG DeviceFrameBytes(const WAVEFORMATEXTENSIBLE& format, const StreamSettingRecord& setting) const override;
    // A setting with a feedback pipe whose values the stream applies at the bus speed.
    bool AppliesFeedback(const StreamSettingRecord& setting) const override;

protected:
    NTSTATUS PrepareOpen(StreamClientRecord* record, UCHAR alternateSetting, PULONG bufferBytes) override;
    bool HasFeedbackContexts() const override { return PathTraits().feedbackUrbs; }
    void OnRestart() override { m_Accumulator = 0; }
    // A feedback URB ready to submit (counted as pending), or null when no context is free.
    TransferContext* PrepareFeedbackUrb();
    // Bytes of one feedback entry at the bus speed: 4 (16.16) at high speed, else 3 (10.14).
    ULONG FeedbackEntryBytes() const;
    // The periods a second that a feedback value counts frames in: the bus's microframes (8000)
    // at high speed, its frames (1000) at full speed, whatever the data or feedback endpoint's
    // interval.
    ULONG FeedbackPeriodsPerSecond() const;
    // A completed feedback URB: its entries applied when it succeeded, a transfer error when not.
    void OnFeedbackComplete(PIRP irp, TransferContext* context);
    // The entries (entryBytes each) of a successful feedback URB: 10.14 values move the current
    // rate, 16.16 values are not applied.
    virtual void ApplyFeedback(const UCHAR* values, ULONG entries, ULONG entryBytes);
    // The entries of a completed feedback URB's successful packets into values, in order, at
    // most room of them; their count.
    ULONG GatherFeedback(const TransferContext* context, ULONG entryBytes, UCHAR* values, ULONG room) const;
    // 10.14 entries; the average AverageFeedback took, or 0.
    ULONG ProcessFeedback(const UCHAR* values, ULONG entries);
    // The current rate becomes the average of the 16.16 values (frames a feedback period) within
    // 1000 Hz of the format's rate; the average, or 0 when none was.
    ULONG AverageFeedback(const ULONG* values, ULONG entries);
    // Builds one data URB in the context: packets, buffer length; the byte total.
    ULONG BuildPackets(TransferContext* context, bool withRemainder);
    // The class's render path (the processing streams and UAC 2.0 change it).
    virtual const RenderPathTraits& PathTraits() const;
    // The stream's block step in the engine's pass: the client's integer PCM folded to the device's
    // two channels where the stream sends two of 4, 6 or 8 and no unit made for a two-channel
    // device processed the block, then the stream's effect chain (where the path runs it), whose
    // limiter holds the sum.
    bool RunsBlockStep() const override;
    void BlockStep(ULONG frames, bool unitsOwnStereo) override;
    // The last step of a data URB's fill, after the engine's pass: the bytes the device gets.
    ULONG FinishPacketFill(TransferContext* context, ULONG bytes) { return DspPacketFill(context, bytes); }
    // Whether a data URB's client data goes through the engine's processing.
    bool RunsEngineProcessing() const {
        return !PathTraits().gatedByHalParameter || (m_Device != nullptr && m_Device->GetHalParameter() != 0);
    }
    // Bytes of a frame as the device gets it, for the running format on the open setting.
    ULONG DeviceAlign() const;
    // The client-format bytes of a completed data URB, which its position message counts.
    ULONG ClientBytes(const TransferContext* context) const;
    bool LogsTransferErrors() const { return PathTraits().logsTransferErrors; }
    void PrepareDataUrb(TransferContext* context) override;

    // The packet fill of the render streams after the pass: of every frame the channels the
    // device's setting carries to the front, the packets shrinking with them. The bytes the device
    // gets.
    ULONG DspPacketFill(TransferContext* context, ULONG bytes);
    // Whether the open setting carries two channels of a 4-, 6- or 8-channel client format.
    bool FoldsToDevice() const;
    // Of every client frame the first device-frame bytes go to the front; the byte count the
    // device gets.
    ULONG PackDeviceChannels(PUCHAR data, ULONG bytes) const;

    UCHAR m_FeedbackPipeIndex;
    ULONG m_FeedbackPackets = 0; // of one feedback URB
    volatile ULONG m_CurrentRate;
    LONG m_Accumulator;
};

// The UAC 1.0 recording stream: IN packets gathered in the 40 ms ring and delivered in whole
// frames (message 4) after the engine's pass.
class CUSBStream10Capture : public CUSBStreamBase {
public:
    CUSBStream10Capture(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex);

    NTSTATUS SelectAlternateSetting(UCHAR alternateSetting, StreamClientRecord* record) override;
    NTSTATUS SendUrb() override;
    NTSTATUS SendStartUrb() override;
    NTSTATUS OnUrbComplete(PDEVICE_OBJECT deviceObject, PIRP irp, TransferContext* context) override;
    NTSTATUS Open(StreamClientRecord* record, PULONG frame) override { return OpenStream(record, frame); }

    ULONG GetMaxFramesPerPacket(UCHAR alternateSetting, const WAVEFORMATEXTENSIBLE& format);

protected:
    NTSTATUS PrepareOpen(StreamClientRecord* record, UCHAR alternateSetting, PULONG bufferBytes) override;
    // A completed transfer's packets into the ring and on to the clients.
    void OnData(TransferContext* context);
    // Whether the ring is delivered in whole frames (odd packet lengths and partial frames
    // logged); else what a transfer appended is delivered as it came.
    virtual bool DeliversWholeFrames() const { return true; }
    // The silence an empty packet becomes: one frame more than a nominal packet, within its slot.
    virtual ULONG EmptyPacketFill(ULONG slot) const;
    void BuildUrb(TransferContext* context);
    void PrepareDataUrb(TransferContext* context) override { BuildUrb(context); }
    // Under the ring lock: one packet of the transfer (its slot at data) appended to the ring, an
    // empty one as fill bytes of silence; what was appended, held to the slot and the ring.
    ULONG AppendPacket(PUCHAR data, USBD_ISO_PACKET_DESCRIPTOR& packet, ULONG slot, ULONG fill);
    // Under the ring lock: bytes from the read position handed to the clients (through the
    // transfer buffer where they wrap, then at most the buffer's whole frames of align bytes),
    // processed and followed by a position message.
    void DeliverFromRing(TransferContext* context, ULONG bytes, ULONG align);

    KSPIN_LOCK m_RingLock;
};
