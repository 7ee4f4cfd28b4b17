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
#include "UsbStreamSetting.h"

class CUSBStreamBase : public CStreamEngineBase, public IUsbStream, public IUsbStreamDrm {
public:
    enum StreamState : LONG { Closed = 0, Opened = 1, Running = 2 };
    enum TransferEvent : LONG { NoTransferEvent = 0, ResubmitWanted = 1, TransferFailed = 2 };

    CUSBStreamBase(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex);
    ~CUSBStreamBase() override;

    DECLARE_STD_UNKNOWN()

    // engineType 0 render, 1 capture; the device is queried for IUsbDeviceIo and IDeviceCommon.
    NTSTATUS Init(ULONG engineType, PUNKNOWN device, ULONG defaultMsPerUrb);
    using CStreamEngineBase::Init;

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
