// The isochronous USB audio stream of one audio-streaming interface. It is a stream engine and the
// owner of the interface's transfers: it arbitrates between the clients of the hardware stream
// (the highest key wins), opens the interface with the winning client's format, keeps a fixed
// number of URBs in flight, resubmits them from the completion routine or its control thread,
// recovers from transfer errors, and tells its clients what happens through the callback object
// "\Callback\CyclicControlAddr%p". The direction classes supply the data paths.
#pragma once

#include "DspEffectChain.h"
#include "HalBase.h"
#include "StreamEngineBase.h"
#include "UsbDeviceIo.h"
#include "UsbStreamClient.h"

// Pool tags: stream objects and client records, URB pools, capture rings.
constexpr ULONG kUsbStreamTag = POOL_TAG("USBS");
constexpr ULONG kUsbStreamUrbTag = POOL_TAG("URB ");
constexpr ULONG kUsbStream10Tag = POOL_TAG("US10");
constexpr ULONG kUsbStream20Tag = POOL_TAG("US20");

// Limits of the transfers.
constexpr ULONG kMaxUrbDepth = 50;

// What one alternate setting of a streaming interface carries, read from its descriptors: the AS
// interface's channels (UAC 2.0 AS_GENERAL, UAC 1.0 FORMAT_TYPE bNrChannels), subslot size and
// bit resolution, and the data endpoint of the stream's direction with what one packet of it holds
// (wMaxPacketSize bits 0-10 times 1 + bits 11-12, per interval). Format registration and the
// packet fill both read it; a field the descriptors do not give is 0.
struct StreamSettingRecord {
    UCHAR alternateSetting = 0;
    bool described = false; // the setting's interface descriptor was found
    bool uac2 = false;      // bInterfaceProtocol 0x20
    UCHAR channels = 0;
    UCHAR subslotBytes = 0;
    UCHAR bitResolution = 0;
    UCHAR dataEndpoint = 0;     // of the stream's direction (the last one, as the pipe roles go); 0 none
    UCHAR streamEndpoint = 0;   // the first isochronous data endpoint whatever its direction; 0 none
    bool feedbackPipe = false;  // render: an IN pipe beside the OUT data pipe, two pipes in all
    UCHAR feedbackInterval = 0; // render: bInterval of the IN pipe (the last one)
    ULONG packetCapacity = 0;   // bytes of one packet of the data endpoint
    ULONG packetsPerMs = 1;
};

// The record of an alternate setting of the interface in the configuration descriptor (render: the
// OUT data endpoint, capture: the IN one); false when the setting is not there. Packets per ms are
// not filled in (the stream knows the bus speed).
bool ReadStreamSetting(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber, UCHAR alternateSetting,
                       bool render, StreamSettingRecord* record);
// Bytes one packet of an endpoint carries.
inline ULONG PacketCapacity(USHORT maxPacketSize) {
    return (maxPacketSize & 0x7FFu) * (1u + ((maxPacketSize >> 11) & 0x3u));
}

class CUSBStreamBase;

struct TransferContext {
    PIRP irp;
    PURB urb;
    CUSBStreamBase* owner;
    ULONG bytes;
    PUCHAR buffer;
    ULONG index;
};

class CUSBStreamBase : public CStreamEngineBase, public IUsbStream, public IUsbStreamDrm {
public:
    enum StreamState : LONG { Closed = 0, Opened = 1, Running = 2 };
    enum TransferEvent : LONG { NoTransferEvent = 0, ResubmitWanted = 1, TransferFailed = 2 };

    CUSBStreamBase(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex);
    ~CUSBStreamBase() override;

    DECLARE_STD_UNKNOWN()

    // engineType 0 render, 1 capture; the device is queried for IUsbDeviceIo and IDeviceCommon.
    NTSTATUS Init(ULONG engineType, PUNKNOWN device, ULONG defaultMsPerUrb);

    // IUsbStream.
    NTSTATUS RegisterClient(ULONG key, PWAVEFORMATEXTENSIBLE format, ULONG msPerUrb, ULONG urbDepth,
                            PCALLBACK_FUNCTION callback, PVOID context, StreamClientRecord** record) override;
    NTSTATUS UnregisterClient(PVOID id) override;
    NTSTATUS StartClient(PVOID id, ULONG startFrame, PULONG msPerUrb, PSTREAMPROCESSOR processor) override;
    NTSTATUS StopClient(PVOID id, PSTREAMPROCESSOR processor) override;
    NTSTATUS OpenClient(PVOID id, PULONG msPerUrb, PULONG frame) override;
    NTSTATUS CloseClient(PVOID id) override;
    NTSTATUS SelectAlternateSetting(UCHAR, StreamClientRecord*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ReleaseTransferContexts() override;
    NTSTATUS AbortPipe() override;
    NTSTATUS Recover() override;
    NTSTATUS SelectZeroBandwidth() override { return SelectAlternateSetting(0, nullptr); }
    NTSTATUS Restart() override;
    NTSTATUS SendUrb() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SendStartUrb() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS OnUrbComplete(PDEVICE_OBJECT deviceObject, PIRP irp, TransferContext* context) override;
    void ControlLoop() override;
    NTSTATUS Open(StreamClientRecord*, PULONG) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS Close() override;
    NTSTATUS Start(ULONG startFrame, BOOLEAN explicitFrame) override;
    NTSTATUS Stop() override;
    BOOLEAN IsAltSettingValid(UCHAR, ULONG) override { return TRUE; }

    // IUsbStreamDrm.
    NTSTATUS SetContentId(ULONG contentId, PVOID drmRights) override;

    NTSTATUS AddSupportedFormat(WAVEFORMATEXTENSIBLE format, UCHAR alternateSetting);
    // The builders' registration: the format is added only when the setting's endpoint carries it,
    // ceil(rate / packets per second) frames (one more on a render stream that applies feedback)
    // of the device's frame a packet; one it cannot carry is logged and left out (success).
    NTSTATUS OfferFormat(WAVEFORMATEXTENSIBLE format, UCHAR alternateSetting);
    // Why the stream has no format, as one clause: "interface N: endpoint 0xEE carries B bytes a
    // packet at full speed, the smallest format needs M" (the format that came nearest), or
    // "interface N offers no format at full speed"; then "; C channels, at most 8" when a format
    // was left out for its channels (the fewest of those).
    void DescribeNoFormat(PSTR text, size_t bytes);
    // A format of the interface left out for more channels than the engine takes.
    void NoteRefusedChannels(ULONG channels);
    // Whether the setting carries the format; the bytes a packet needs and holds (0: unknown).
    bool SettingCarries(const WAVEFORMATEXTENSIBLE& format, const StreamSettingRecord& setting, PULONG needed,
                        PULONG capacity);
    // The record of one of the interface's alternate settings (paged).
    NTSTATUS GetSettingRecord(UCHAR alternateSetting, StreamSettingRecord* record);
    // The record of the alternate setting the stream was opened on.
    const StreamSettingRecord& OpenedSetting() const { return m_Setting; }
    // Bytes of one frame of the format as the device gets or sends it on the setting (the packet
    // fill of the processing render streams keeps the setting's channels of every client frame).
    virtual ULONG DeviceFrameBytes(const WAVEFORMATEXTENSIBLE& format, const StreamSettingRecord& setting) const;
    // Whether the stream's packets follow the device's feedback on the setting.
    virtual bool AppliesFeedback(const StreamSettingRecord&) const { return false; }
    NTSTATUS FindAltSetting(const WAVEFORMATEXTENSIBLE* format, PUCHAR alternateSetting);
    NTSTATUS FindUnitByIndex(ULONG index, PUNIT* unit);
    // 1, or on a high-speed device with an isochronous data endpoint 8 >> (bInterval - 1).
    ULONG GetPacketsPerMs(UCHAR alternateSetting);
    ULONG GetCurrentFrame();

    LONG State() const { return m_StreamState; }
    ULONG TerminalNodeIndex() const { return m_TerminalNodeIndex; }
    bool GetStreamingTerminalNode(PULONG index) const override {
        *index = m_TerminalNodeIndex;
        return true;
    }
    ULONG UrbDepth() const { return m_UrbDepth; }
    ULONG MsPerUrb() const { return m_MsPerUrb; }
    ULONG PacketsPerMs() const { return m_PacketsPerMs; }
    ULONG FramesPerPacket() const { return m_FramesPerPacket; }
    ULONG RingSize() const { return m_RingSize; }
    bool DeviceGone() const { return m_DeviceGone != 0; }
    // Data and feedback URBs submitted and not yet completed.
    LONG PendingUrbs() const { return m_PendingUrbs; }
    const WAVEFORMATEXTENSIBLE& CurrentFormat() const { return m_CurrentWaveFormat; }

    // The I/O completion routine of every data URB.
    static NTSTATUS UrbCompletionRoutine(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

protected:
    // The open of the direction classes: the direction's sizes come from PrepareOpen.
    NTSTATUS OpenStream(StreamClientRecord* record, PULONG frame);
    // Sets frames per packet and the transfer buffer size for the record's format.
    virtual NTSTATUS PrepareOpen(StreamClientRecord* record, UCHAR alternateSetting, PULONG bufferBytes) = 0;
    // Feedback contexts next to the data contexts (render).
    virtual bool HasFeedbackContexts() const { return false; }
    // Open's step between the ring and the alternate setting (UAC 2.0: the clock's rate).
    virtual NTSTATUS BeforeSelectAlternateSetting(StreamClientRecord*) { return STATUS_SUCCESS; }
    // Whether selecting an alternate setting sends the endpoint's sampling-frequency request.
    virtual bool SendsSamplingFrequency() const { return true; }
    virtual void OnRestart() {}
    // The common selection: the data pipe is the last OUT pipe (render) or IN pipe (capture);
    // the sampling-frequency request's failure counts only for capture. The stream holds one I/O
    // count of the device while a setting other than 0 is selected; selecting 0 gives it back
    // whatever the device answers, and a later step that fails selects 0 again.
    NTSTATUS SelectInterfaceSetting(UCHAR alternateSetting, StreamClientRecord* record, bool render);
    // The select-interface request and the copy of its answer; *selected when the device took it.
    NTSTATUS SendSelectInterface(UCHAR alternateSetting, StreamClientRecord* record, bool render, bool* selected);
    // The interface descriptor of an alternate setting of the stream's interface.
    PUSB_INTERFACE_DESCRIPTOR FindInterface(UCHAR alternateSetting);
    NTSTATUS SendSamplingFrequency(UCHAR endpoint, ULONG rate);

    TransferContext* TakeContext(PKSPIN_LOCK lock, TransferContext** busy, TransferContext** free);
    void GiveBackContext(PKSPIN_LOCK lock, TransferContext** busy, TransferContext** free, TransferContext* context);
    // The start-URB form of the direction classes: their data URB without client data.
    virtual void PrepareDataUrb(TransferContext*) {}
    NTSTATUS SendPreparedUrbs(const char* caller);
    TransferContext* GetFreeTransferContext();
    void ReturnTransferContext(TransferContext* context);
    TransferContext* GetFreeFeedbackContext();
    void ReturnFeedbackContext(TransferContext* context);
    // A data or feedback context with the URB and buffer of its kind's pools.
    NTSTATUS AllocateTransferContext(ULONG index, bool feedback, TransferContext** context);
    void FreeTransferContext(TransferContext* context, bool feedback);
    void FreeContextSlots(TransferContext** busy, TransferContext** free, bool feedback);
    void UpdateStartFrame();
    // Start frame and flags of a data URB.
    void SetStartFrame(struct _URB_ISOCH_TRANSFER& transfer);
    // The context's URB cleared to an isochronous transfer of the data pipe into the context's
    // buffer with the flags; its packets are the caller's.
    struct _URB_ISOCH_TRANSFER& ClearDataUrb(TransferContext* context, ULONG flags);
    // Stack location, completion routine, pending count; the lower driver's answer.
    NTSTATUS SubmitIrp(TransferContext* context, PIO_COMPLETION_ROUTINE routine);
    void CompletedOne();
    void SignalTransferError();
    void SendMessage(ULONG code, ULONG_PTR value1, ULONG value2, StreamClientRecord* record = nullptr);
    void SendParameters(StreamClientRecord* record, bool takeOver);
    // SendUrb URB-depth times; no free context counts as success.
    NTSTATUS FillUrbDepth();
    // A data URB's start: the send lock taken and a free data context, or null with the lock
    // released and *status success (the stream does not run or the device is gone) or
    // STATUS_BUFFER_TOO_SMALL (no free context).
    TransferContext* BeginDataUrb(PKIRQL irql, NTSTATUS* status);
    // What Open made, undone: the transfer contexts and their pools, the ring, the interface
    // information; the stream is closed.
    void ReleaseOpenResources();
    void WaitForIdle();
    PUSBD_PIPE_INFORMATION DataPipe() const;
    void DestroyPools();
    void FreeInterfaceInformation();
    void FreeClientRecords();
    ULONG UrbBytes() const;

    static void StreamControlThread(PVOID context);

    ULONG m_TerminalNodeIndex;
    volatile LONG m_StreamState;
    PUCHAR m_Ring;
    ULONG m_RingSize;
    ULONG m_ReadPosition;
    ULONG m_WritePosition;
    PUSBDEVICEIO m_Io;         // not referenced: the device outlives its streams
    PDEVICECOMMON m_Device;    // not referenced
    CKernelList* m_SupportedFormats;
    ULONG m_PacketsPerMs;
    ULONG m_MsPerUrb;
    ULONG m_UrbDepth;
    ULONG m_FramesPerPacket;
    ULONG m_BufferBytes;
    volatile UCHAR m_DeviceGone;
    PUSBD_INTERFACE_INFORMATION m_InterfaceInfo;
    UCHAR m_DataPipeIndex;
    UCHAR m_AlternateSetting;
    bool m_HoldsIoCount; // an I/O count of the device taken for a setting other than 0
    ULONG m_NextStartFrame;
    UCHAR m_ExplicitFrame;
    KSPIN_LOCK m_SendLock;
    volatile LONG m_PendingUrbs;
    volatile LONG m_TransferEvent;
    KEVENT m_IdleEvent;
    KEVENT m_StopEvent;
    KEVENT m_ThreadExitedEvent;
    KEVENT m_ControlEvent;
    StreamClientRecord* m_RunningClient;
    StreamClientRecord* m_OpenedClient;
    KSPIN_LOCK m_ContextLock;
    TransferContext* m_BusySlots[kMaxUrbDepth];
    TransferContext* m_FreeSlots[kMaxUrbDepth];
    KSPIN_LOCK m_FeedbackLock;
    TransferContext* m_FeedbackBusySlots[kMaxUrbDepth];
    TransferContext* m_FeedbackFreeSlots[kMaxUrbDepth];
    bool m_PoolsMade;
    NPAGED_LOOKASIDE_LIST m_UrbPool;
    NPAGED_LOOKASIDE_LIST m_ContextPool;
    NPAGED_LOOKASIDE_LIST m_BufferPool;
    // The feedback contexts' URBs and buffers, sized by PrepareOpen for the feedback URB.
    ULONG m_FeedbackUrbBytes = 0;
    ULONG m_FeedbackBufferBytes = 0;
    NPAGED_LOOKASIDE_LIST m_FeedbackUrbPool{};
    NPAGED_LOOKASIDE_LIST m_FeedbackBufferPool{};
    bool m_FeedbackPoolsMade = false;
    PKTHREAD m_ControlThread;
    PCALLBACK_OBJECT m_CallbackObject;
    CDspEffectChain* m_EffectChain;
    volatile LONG m_StartCountdown;
    StreamSettingRecord m_Setting; // of the open alternate setting
    // Of the formats OfferFormat left out, the one whose packet needed the fewest bytes: those
    // bytes, and the endpoint of its setting with what a packet of it carries.
    ULONG m_RefusedCapacity = 0;
    UCHAR m_RefusedEndpoint = 0;
    ULONG m_LeastNeeded = 0;
    ULONG m_RefusedChannels = 0; // the fewest channels of a format left out for its channels
};

// What a render stream class does with its data and transfers.
struct RenderPathTraits {
    bool effectChainInFill = false;   // the stream's effect chain over every packet
    bool feedbackUrbs = false;        // feedback contexts beside the data contexts
    bool highSpeedFeedback = false;   // 16.16 feedback moves the packets too
    bool logsTransferErrors = false;  // a failed transfer writes a log line
    bool gatedByHalParameter = false; // the engine's pass runs only while the HAL's parameter is non-zero
    // A completed data URB fails on a failed packet too (logged when the stream logs failures);
    // else the URB's own status decides, without a log line.
    bool scansPacketStatus = false;
};

// What both USB Audio Class 2.0 streams add to the direction's UAC 1.0 stream: the rate goes to
// the terminal's clock source before the alternate setting is selected (no sampling-frequency
// request), the device's valid-alternate-settings control answers IsAltSettingValid, and there is
// no start-URB form.
template <typename Direction> class CUSBStream20Clocked : public Direction {
public:
    CUSBStream20Clocked(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex,
                        ULONG clockNodeIndex)
        : Direction(outerUnknown, interfaceNumber, terminalNodeIndex), m_ClockNodeIndex(clockNodeIndex) {}

    NTSTATUS SendStartUrb() override { return STATUS_NOT_IMPLEMENTED; }
    BOOLEAN IsAltSettingValid(UCHAR alternateSetting, ULONG value) override;

    ULONG ClockNodeIndex() const { return m_ClockNodeIndex; }

protected:
    NTSTATUS BeforeSelectAlternateSetting(StreamClientRecord* record) override;
    bool SendsSamplingFrequency() const override { return false; }

    ULONG m_ClockNodeIndex;
};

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
    virtual void OnFeedbackComplete(PIRP irp, TransferContext* context);
    // The entries of a completed feedback URB's successful packets into values, in order, at
    // most room of them; their count.
    ULONG GatherFeedback(const TransferContext* context, ULONG entryBytes, UCHAR* values, ULONG room) const;
    // 10.14 entries; the average AverageFeedback took, or 0.
    ULONG ProcessFeedback(const UCHAR* values, ULONG entries);
    // The current rate becomes the average of the 16.16 frames-per-packet values within 1000 Hz
    // of the format's rate; the average, or 0 when none was.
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

extern template class CUSBStream20Clocked<CUSBStream10Render>;
extern template class CUSBStream20Clocked<CUSBStream10Capture>;

// The USB Audio Class 2.0 playback stream: the packets are filled as the processing render
// streams fill them (effect chain, the channels of the device's setting to the device); high-speed
// feedback (16.16) is applied; a transfer error is recovered by resetting the pipes.
class CUSBStream20Render : public CUSBStream20Clocked<CUSBStream10Render> {
public:
    using CUSBStream20Clocked::CUSBStream20Clocked;

    NTSTATUS AbortPipe() override;
    NTSTATUS Recover() override;

protected:
    const RenderPathTraits& PathTraits() const override;
    void OnFeedbackComplete(PIRP irp, TransferContext* context) override;
    // 3-byte (10.14) or 4-byte (16.16) entries; the current rate follows their average.
    void ApplyFeedback(const UCHAR* values, ULONG entries, ULONG entryBytes);
};

// The USB Audio Class 2.0 recording stream: packets are delivered as they came, without
// whole-frame rounding.
class CUSBStream20Capture : public CUSBStream20Clocked<CUSBStream10Capture> {
public:
    using CUSBStream20Clocked::CUSBStream20Clocked;

protected:
    bool DeliversWholeFrames() const override { return false; }
};
