// The USB device object: the one object per started device between the port class adapter and
// the USB device. It owns the descriptors, the selected configuration, synchronous URBs, the bus
// interface, port reset and cycling, and the HAL it selects and aggregates; towards the adapter it
// is the device (IDeviceCommon, mostly forwarded to the HAL), towards units and streams the USB
// connection (IUsbDeviceIo).
#pragma once

#include "AsioPrivate.h"
#include "HalBase.h"
#include "HalFactories.h"
#include "HalTopology.h"
#include "MutexLock.h"
#include "UsbDeviceIo.h"


// Pool tags of the device object and its buffers.
constexpr ULONG kUsbDeviceObjectTag = POOL_TAG("PcCr");
constexpr ULONG kUsbDeviceTag = POOL_TAG("USBd");
constexpr ULONG kUsbStringTag = POOL_TAG("str ");
// Every wait on the bus ends after this long; the request is then cancelled.
constexpr LONGLONG kUsbRequestTimeout100ns = 500 * 10000LL;

NTSTATUS CreateUsbAudioDevice(PDEVICECOMMON* device);

class CUsbAudioDevice : public CHalBase, public IUsbDeviceIo, public IAsioPrivate {
public:
    CUsbAudioDevice();
    ~CUsbAudioDevice() override;

    DECLARE_STD_UNKNOWN()

    // IDeviceCommon.
    NTSTATUS GetDeviceInfo(ULONG index, EngineInfo* info) override;
    NTSTATUS GetComponentId(PKSCOMPONENTID componentId, PVOID reserved) override;
    ULONG GetStreamEngineCount() override;
    NTSTATUS GetStreamEngine(ULONG index, PSTREAMENGINE* engine) override;
    ULONG GetUnitCount() override;
    NTSTATUS GetUnit(ULONG index, PUNIT* unit) override;
    NTSTATUS Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                  PDEVICE_OBJECT physicalDevice) override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) override;
    NTSTATUS UnregisterCallback(PVOID registration) override;
    NTSTATUS SetHalParameter(ULONG value) override;
    ULONG GetHalParameter() override;
    NTSTATUS ProbHW() override;
    NTSTATUS FinishTopology() override { return STATUS_SUCCESS; }
    // Cancels a pending idle request and waits (500 ms each at most) for its end and for D0.
    NTSTATUS EnsureAwake() override;

    // IAdapterPowerManagement: the HAL hears of every change (of a power-down only while the device
    // is present).
    void PowerChangeState(POWER_STATE newState) override;

    // One value of the device's "Device Parameters" key, copied when it fits size bytes.
    NTSTATUS ReadDeviceParameter(PCWSTR valueName, ULONG size, PVOID data);
    // Selective suspend: an idle notification to the USB stack while the device is quiet.
    NTSTATUS SubmitIdleRequest();
    void CancelIdleRequest();
    bool SelectiveSuspendOn() const { return SelectiveSuspend != 0; }

    // IUsbDeviceIo.
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return ConfigDescriptor; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return ConfigHandle; }
    UCHAR GetInterfaceNumber() override { return ControlInterfaceNumber; }
    NTSTATUS SetDeviceStarted(UCHAR started) override;
    NTSTATUS CallLowerDriver(PIRP irp) override;
    NTSTATUS SendUrbSync(PURB urb) override;
    NTSTATUS GetCurrentFrame(PULONG frame) override;
    PIRP AllocateIrp() override;
    NTSTATUS FreeIrp(PIRP irp) override;
    BOOLEAN IsHighSpeed() override { return HighSpeed; }
    BOOLEAN ResetPortIfNeeded() override;
    BOOLEAN CyclePort() override;
    PDEVICE_OBJECT GetLowerDevice() override { return initArg3; }
    LONG IncrementIoCount() override { return InterlockedIncrement(&IoCount); }
    LONG DecrementIoCount() override { return InterlockedDecrement(&IoCount); }
    NTSTATUS SelectHal() override;

    // Chip registers: a vendor request to the "other" recipient, and its one-byte read form.
    NTSTATUS VendorRequest(UCHAR request, USHORT value, USHORT index, bool read, PVOID buffer, PULONG length);
    NTSTATUS VendorRead(PVOID buffer, PULONG length, UCHAR request, USHORT value);

    // IAsioPrivate: the requests and clients.
    NTSTATUS OpenAsioClient(PFILE_OBJECT fileObject) override;
    NTSTATUS Reserved(PFILE_OBJECT) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS CloseAsioClient(PFILE_OBJECT fileObject) override;
    NTSTATUS GetDriverName(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) override;
    NTSTATUS GetChannels(PFILE_OBJECT fileObject, PVOID buffer, ULONG length) override;
    NTSTATUS GetChannelInfo(PFILE_OBJECT fileObject, PVOID buffer, ULONG length) override;
    NTSTATUS SetNotifyEvent(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS ReleaseNotifyEvent(PFILE_OBJECT fileObject) override;
    NTSTATUS GetOwnedFlag(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS GetSampleTypes(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) override;
    NTSTATUS GetLatencyTable(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) override;
    NTSTATUS SetSampleType(PFILE_OBJECT fileObject, ULONG sampleType) override;
    NTSTATUS SetLatency(PFILE_OBJECT fileObject, ULONG index) override;
    NTSTATUS GetLatencies(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS GetSampleRate(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS CanSampleRate(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS SetSampleRate(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS GetBufferSize(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS CanMode(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS SetMode(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS GetMode(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS CleanupAsioClient(PFILE_OBJECT fileObject) override;
    // IAsioPrivate: buffers, events and streaming.
    NTSTATUS CreateBuffers(PFILE_OBJECT fileObject, PVOID input, PVOID output, PULONG length,
                           ULONG inputLength) override;
    NTSTATUS DisposeBuffers(PFILE_OBJECT fileObject) override;
    NTSTATUS StartStreaming(PFILE_OBJECT fileObject, PVOID buffer) override;
    NTSTATUS StopStreaming(PFILE_OBJECT fileObject, PIRP irp) override;
    // The streaming of the buffers' owner, also stopped and restarted by power changes.
    NTSTATUS StartAsioStreaming();
    NTSTATUS StopAsioStreaming();
    void ResetRings(PKEVENT event);
    // The device is going: the ASIO streams stop and let go of the rings, which stay mapped until
    // their client's cleanup or close, and a pending stop ends with STATUS_DELETE_PENDING. Without
    // takeLock only where no other thread can reach the device any more (its destructor).
    void DetachAsioStreams(bool takeLock = true);
    bool AsioStreamingOn() const { return AsioRunning != 0; }

    // What the start found.
    USHORT GetVendorId() const { return VendorId; }
    USHORT GetProductId() const { return ProductId; }
    ULONG GetInterfaceCount() const { return InterfaceCount; }
    PUSBD_INTERFACE_INFORMATION GetInterface(ULONG i) const { return i < InterfaceCount ? Interfaces[i] : nullptr; }
    bool IsConnected() const { return Connected != 0; }
    PHALTOPOLOGY GetHalTopology() const { return HalTopology; }
    PDEVICECOMMON GetHalDevice() const { return HalDevice; }
    ULONG AsioDefaultBitDepthValue() const { return AsioDefaultBitDepth; }
    ULONG AsioLastBitDepthValue() const { return AsioLastBitDepth; }
    ULONG AsioLatencyValue() const { return AsioLatency; }
    ULONG AsioSampleRateValue() const { return AsioSampleRate; }
    // The ASIO state as it stands, read without a request (queries have side effects) and without
    // AsioLock: for checks from the one thread that sends the requests.
    ULONG AsioOwnedFlagValue() const { return OwnedFlag; }
    const AsioClientRecord* AsioActiveClientValue() const { return ActiveClient; }
    const AsioClientRecord* AsioClientValue(PFILE_OBJECT fileObject) const;

protected:
    // Makes the chosen HAL, aggregated by this object.
    virtual NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown);

private:
    NTSTATUS ReadDescriptors();
    NTSTATUS SelectConfiguration();
    NTSTATUS QueryBusInterface();
    NTSTATUS ChooseHal(HalClass* halClass);
    void WriteDeviceTexts();
    void WriteDeviceText(UCHAR index, PCWSTR valueName, ULONG tag);
    NTSTATUS SetDeviceKeyValue(PCWSTR valueName, PCWSTR text, ULONG bytes);
    // The instance key under Enum of each hardware id (the first cut at a ','), with subkey appended
    // when given: the current control set's, or the old root's when that does not open. visit gets
    // each open key; the walk ends early at a success when stopAtSuccess. The status of the last
    // attempt is the result.
    using InstanceKeyVisit = NTSTATUS (*)(HANDLE key, PVOID context);
    NTSTATUS VisitInstanceKeys(PCWSTR subkey, InstanceKeyVisit visit, PVOID context, bool stopAtSuccess);
    void ReadAsioDefaults();
    // ASIO helpers (under AsioLock).
    AsioClientRecord* FindAsioClient(PFILE_OBJECT fileObject);
    void NotifyAsioClients();
    NTSTATUS AsioEngineAt(ULONG index, PSTREAMENGINE* engine, bool* asio);
    // Calls visit(engine) for every ASIO engine in index order until it answers false; a failing
    // GetStreamEngine ends the walk with its status. *any: whether there was an ASIO engine.
    template <typename Visit> NTSTATUS VisitAsioEngines(Visit visit, bool* any);
    // STATUS_SUCCESS when test(engine) holds for every ASIO engine, STATUS_UNSUCCESSFUL when it
    // fails for one, STATUS_INVALID_PARAMETER when there is no ASIO engine.
    template <typename Test> NTSTATUS AllAsioEngines(Test test);
    // Takes AsioLock and calls answer(client) for the caller's client record; a caller that is no
    // client, or a request whose arguments are missing (argumentsPresent false), is refused.
    template <typename Answer> NTSTATUS WithAsioClient(PFILE_OBJECT fileObject, bool argumentsPresent, Answer answer);
    ULONG AsioEngineChannels(PSTREAMENGINE engine, ULONG mode);
    bool AsioEngineHasRate(PSTREAMENGINE engine, ULONG mode, ULONG rate);
    // A format of the mode at the rate (DSD: the bit rate carried by the format's packing).
    static bool AsioFormatHasRate(const WAVEFORMATEXTENSIBLE& format, ULONG mode, ULONG rate);
    bool AsioEngineHasMode(PSTREAMENGINE engine, ULONG mode);
    NTSTATUS AsioClientFormat(ULONG index, PWAVEFORMATEXTENSIBLE format);
    NTSTATUS RegisterAsioStreamClients();
    void UnregisterAsioStreamClients();
    void FreeAsioRings();
    void ReleaseAsioBuffers(AsioClientRecord* client);
    static VOID AsioStreamCallback(PVOID context, PVOID argument1, PVOID argument2);
    void VendorAsioSignal(USHORT value);
    // The checks a stop passes before it runs or is kept: the caller owns the buffers' stream and
    // holds its switch event.
    bool MayStopStreaming(const AsioClientRecord* client) const;
    NTSTATUS StopStreamingLocked(AsioClientRecord* client);
    // The owner of the buffers may use them (also any caller while there are none).
    bool CallerOwnsBuffers(const AsioClientRecord* client) const;
    // Takes the client's buffer-switch event (under RingLock), clears it and lets it go, as a stop
    // does; up to DISPATCH_LEVEL.
    void ReleaseSwitchEvent(AsioClientRecord* client);
    // The client's buffer-switch event, read under RingLock; it changes only under AsioLock too.
    PKEVENT SwitchEventOf(const AsioClientRecord* client) const;
    // Completes a stop taken off its queue with the status; the client's switch event stays the
    // stream's. Outside AsioLock, up to DISPATCH_LEVEL.
    void EndPendingAsioStop(PIRP irp, NTSTATUS status);
    // A client's stop kept for D0, run under AsioLock when the client disposes its buffers or
    // starts again, as the stop would have run in D0 just before that request; completed with
    // its status when the holder goes, after the lock.
    class KeptStopRun {
    public:
        explicit KeptStopRun(CUsbAudioDevice* device) : device_(device) {}
        ~KeptStopRun();
        KeptStopRun(const KeptStopRun&) = delete;
        KeptStopRun& operator=(const KeptStopRun&) = delete;
        // Under AsioLock.
        void Run(AsioClientRecord* client);

    private:
        CUsbAudioDevice* device_;
        PIRP irp_ = nullptr;
        NTSTATUS status_ = STATUS_SUCCESS;
    };
    static IO_CSQ_INSERT_IRP StopQueueInsert;
    static IO_CSQ_REMOVE_IRP StopQueueRemove;
    static IO_CSQ_PEEK_NEXT_IRP StopQueuePeek;
    static IO_CSQ_ACQUIRE_LOCK StopQueueLock;
    static IO_CSQ_RELEASE_LOCK StopQueueUnlock;
    static IO_CSQ_COMPLETE_CANCELED_IRP StopQueueCancelled;
    void FreeInterfaces();
    bool IsIdle() const { return BusyCount == 1 && IoCount == 0; }
    void StartIdleTimer();
    void FreeIdleIrp(PIRP irp);
    static KDEFERRED_ROUTINE IdleTimerRoutine;
    static IO_WORKITEM_ROUTINE IdleWorkRoutine;
    static USB_IDLE_CALLBACK IdleCallback;
    static NTSTATUS IdleRequestCompleted(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
    static REQUEST_POWER_COMPLETE PowerUpCompleted;
    static REQUEST_POWER_COMPLETE SuspendCompleted;
    // Sends an IRP this object owns to the lower device and waits for it, at most
    // kUsbRequestTimeout100ns before it is cancelled; the IRP's final status.
    NTSTATUS SendOwnedIrp(PIRP irp, PKEVENT done);
    // An internal device control to the lower device (argument 1 = argument), bounded like every
    // wait on the bus; built false when no IRP could be made.
    NTSTATUS InternalRequest(ULONG ioControlCode, PVOID argument, bool* built);

    PUSB_CONFIGURATION_DESCRIPTOR ConfigDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigHandle;
    PUSBD_INTERFACE_INFORMATION* Interfaces;
    ULONG InterfaceCount;
    PUNKNOWN HalUnknown;
    PDEVICECOMMON HalDevice;
    PADAPTERPOWERMANAGEMENT HalPower;
    PHALTOPOLOGY HalTopology;
    USHORT VendorId;
    USHORT ProductId;
    UCHAR ManufacturerIndex;
    UCHAR ProductIndex;
    volatile UCHAR Connected;
    UCHAR ControlInterfaceNumber;
    BOOLEAN HighSpeed;
    USB_BUS_INTERFACE_USBDI_V1 BusInterface;
    CCHAR IrpStackSize;
    CMutexLock AsioLock;
    CMutexLock PortLock;
    ULONG AsioDefaultBitDepth;
    ULONG AsioLastBitDepth;
    ULONG AsioLatency;
    ULONG AsioSampleRate;
    AsioEngineEntry* EngineTable;
    ULONG EngineSlots;
    ULONG EngineCount;
    ULONG BufferFrames;
    ULONG BytesPerSample;
    UCHAR AsioRunning;
    UCHAR AsioStoppedByPower;
    UCHAR AsioDetached;
    // The stop kept while the device is not in D0 (at most one), in a cancel-safe queue.
    struct StopQueue {
        IO_CSQ csq; // first: the queue's routines get it
        CUsbAudioDevice* device;
        LIST_ENTRY irps;
        KSPIN_LOCK lock;
    } PendingAsioStop;
    // The process the buffers are mapped into (referenced while they exist).
    PEPROCESS BuffersProcess;
    mutable KSPIN_LOCK RingLock;
    AsioClientRecord* ActiveClient;
    ULONG OwnedFlag;
    volatile LONG CyclePortDone;
    volatile LONG BusyCount;
    volatile LONG IoCount;
    ULONG SelectiveSuspend;
    KSPIN_LOCK IdleLock;
    PUSB_IDLE_CALLBACK_INFO IdleCallbackInfo;
    PIRP volatile IdleIrp;
    volatile LONG IdlePending;
    volatile LONG IdleIrpRefs;
    KDPC IdleDpc;
    KTIMER IdleTimer;
    KEVENT IdleDoneEvent;
    KEVENT DeferredWorkDone;
    KEVENT PowerUpDone;
    CKernelList* AsioClients;
};
