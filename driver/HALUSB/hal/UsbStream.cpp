/*
 * Runs one isochronous USB audio pipe for several clients. A client's record moves from the
 * registered list to a sorted list when it opens, and also enters a second sorted list while it
 * runs; the first record of the list concerned decides format and URB timing. The stream state
 * goes from Closed through Opened to Running and back, so a client registers, opens, starts,
 * stops, closes and unregisters in that order. Completion routines just mark what happened and
 * wake a control thread, which refills the pipe or recovers the device. engineMutex serializes
 * state changes, while spin locks guard sending and the transfer contexts.
 */
#include "UsbStreamBase.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Room for the callback name built in Init: 27 fixed characters, 16 hex digits of a 64-bit pointer
// and the terminator make 44 wide characters, or 88 bytes. A longer name needs a larger value
// here, since the formatting call cuts off what does not fit.
constexpr ULONG kCallbackNameBytes = 98;
// Counted in units of 100 ns: 100 * 10000 is 1,000,000 units, or 100 ms. Recover negates it,
// because the kernel takes a negative time as relative to now.
constexpr LONGLONG kRecoverDelay100ns = 100 * 10000LL;
constexpr ULONG kFirstFrameLead = 10;
constexpr ULONG kRestartFrameLead = 2;
constexpr UCHAR kEndpointIn = 0x80;
constexpr ULONG kUacSetCur = 0x01;
// The audio class request carries the control selector in the high byte of wValue and leaves the
// low byte zero for an endpoint control.
constexpr USHORT kSamplingFrequencyControl = 0x0100;

// Ties a format to the alternate setting that carries it. The entries are separate pool blocks
// owned by m_SupportedFormats, and the destructor frees them.
struct SupportedFormat {
    UCHAR alternateSetting;
    WAVEFORMATEXTENSIBLE format;
};

// An extensible format is compared byte by byte over the length it claims: cbSize 22 gives 18 + 22
// = 40 bytes, the whole structure, and a larger cbSize is refused before anything is read. A plain
// format has no subtype, so its tag is compared with the low 16 bits of the entry's
// SubFormat.Data1, where wave subtypes keep the tag; PCM, tag 1, matches a Data1 of 1.
bool FormatsMatch(const WAVEFORMATEXTENSIBLE* wanted, const WAVEFORMATEXTENSIBLE& entry) {
    const WAVEFORMATEX& in = wanted->Format;
    if (in.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const SIZE_T bytes = sizeof(WAVEFORMATEX) + in.cbSize;
        return bytes <= sizeof(WAVEFORMATEXTENSIBLE) && std::memcmp(&entry, wanted, bytes) == 0;
    }
    return entry.Format.nChannels == in.nChannels && entry.Format.nSamplesPerSec == in.nSamplesPerSec &&
           entry.Format.wBitsPerSample == in.wBitsPerSample &&
           static_cast<WORD>(entry.SubFormat.Data1) == in.wFormatTag;
}

} // namespace

CUSBStreamBase::CUSBStreamBase(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex)
    : CStreamEngineBase(interfaceNumber, outerUnknown), m_TerminalNodeIndex(terminalNodeIndex),
      m_StreamState(Closed), m_Ring(nullptr), m_RingSize(0), m_ReadPosition(0), m_WritePosition(0), m_Io(nullptr),
      m_Device(nullptr), m_SupportedFormats(nullptr), m_PacketsPerMs(1), m_MsPerUrb(10), m_UrbDepth(50),
      m_FramesPerPacket(0), m_BufferBytes(0), m_DeviceGone(0), m_InterfaceInfo(nullptr), m_DataPipeIndex(0),
      m_AlternateSetting(0), m_HoldsIoCount(false), m_NextStartFrame(0), m_ExplicitFrame(0), m_SendLock(0), m_PendingUrbs(0),
      m_TransferEvent(NoTransferEvent), m_RunningClient(nullptr), m_OpenedClient(nullptr), m_ContextLock(0),
      m_BusySlots{}, m_FreeSlots{}, m_FeedbackLock(0), m_FeedbackBusySlots{}, m_FeedbackFreeSlots{},
      m_PoolsMade(false), m_UrbPool{}, m_ContextPool{}, m_BufferPool{}, m_ControlThread(nullptr),
      m_CallbackObject(nullptr), m_EffectChain(nullptr), m_StartCountdown(0) {
    KeInitializeSpinLock(&m_SendLock);
    KeInitializeSpinLock(&m_ContextLock);
    KeInitializeSpinLock(&m_FeedbackLock);
    // Starts signalled because nothing is in flight yet; a wait for idle before the first URB then
    // returns at once.
    KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
    // A notification event stays set once signalled, so the control thread sees it both in its
    // wait and in the separate check at the end of each round.
    KeInitializeEvent(&m_StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ThreadExitedEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ControlEvent, SynchronizationEvent, FALSE);
    // A constructor cannot report failure, so Init tests this pointer and refuses to go on without
    // the list.
    m_SupportedFormats = new (NonPagedPoolNx, kUsbStreamTag) CKernelList();
}

CUSBStreamBase::~CUSBStreamBase() {
    if (m_SupportedFormats != nullptr) {
        PVOID item = nullptr;
        while (m_SupportedFormats->RemoveHead(&item)) {
            ExFreePoolWithTag(item, kUsbStreamTag);
        }
        delete m_SupportedFormats;
    }
    // The thread has to end before any transfer state is torn down, because it sends URBs and
    // touches the contexts. The event shows that its loop is over; the wait on the thread object
    // then covers the last instructions it still runs in this driver after setting that event.
    if (m_ControlThread != nullptr) {
        KeSetEvent(&m_StopEvent, 0, FALSE);
        KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, nullptr);
        KeWaitForSingleObject(m_ControlThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(m_ControlThread);
    }
    // With the state off Running, completions no longer wake anyone and BeginDataUrb hands out no
    // contexts, so the pending count can fall to zero. The contexts must go back before the
    // lookaside lists they came from are deleted.
    if (m_StreamState != Closed) {
        // A stream destroyed while open or running (its clients vanished): end the transfers.
        m_StreamState = Opened;
        WaitForIdle();
        ReleaseTransferContexts();
        DestroyPools();
        if (m_Ring != nullptr) {
            ExFreePoolWithTag(m_Ring, kUsbStream10Tag);
            m_Ring = nullptr;
        }
    }
    FreeInterfaceInformation();
    // Records whose clients never unregistered go with the stream, so that the engine does not
    // wait for them.
    FreeClientRecords();
    if (m_CallbackObject != nullptr) {
        ObDereferenceObject(m_CallbackObject);
    }
    // The chain was built by placement new in a pool block, so its destructor is called by hand
    // and the block is freed with the tag it was allocated under.
    if (m_EffectChain != nullptr) {
        m_EffectChain->~CDspEffectChain();
        ExFreePoolWithTag(m_EffectChain, kUsbStreamTag);
    }
}

void CUSBStreamBase::FreeClientRecords() {
    // A running client is in both sorted lists. Its entry in the second list is dropped here
    // without freeing the record, which the loop below frees once through the first list.
    while (GetFirstSorted2Locked() != nullptr) {
        RemoveSorted2Locked(static_cast<StreamClientRecord*>(GetFirstSorted2Locked())->registration);
    }
    for (;;) {
        auto* record = static_cast<StreamClientRecord*>(GetFirstSortedLocked());
        if (record == nullptr) {
            record = static_cast<StreamClientRecord*>(FirstLocked(registeredClients));
            if (record == nullptr) {
                break;
            }
            RemoveClientLocked(record->registration);
        } else {
            RemoveSortedLocked(record->registration);
        }
        DbgPrint("CUSBStreamBase: a client of key %d was still registered at the end of the stream\n", record->key);
        ExUnregisterCallback(record->registration);
        ExFreePoolWithTag(record, kUsbStreamTag);
    }
}

NTSTATUS CUSBStreamBase::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each cast picks the base subobject whose function table belongs to that interface; returning
    // a plain this would give the caller the wrong table.
    if (iid == IID_IUsbStream) {
        *object = static_cast<IUsbStream*>(this);
    } else if (iid == IID_IUsbStreamDrm) {
        *object = static_cast<IUsbStreamDrm*>(this);
    } else {
        return CStreamEngineBase::NonDelegatingQueryInterface(iid, object);
    }
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Sets up the callback object and the control thread before it looks for the device, so a late
// failure can leave both in place for the destructor to end. A stream without the effect chain
// still counts as initialized, which is why users of m_EffectChain test it for null.
NTSTATUS CUSBStreamBase::Init(ULONG type, PUNKNOWN device, ULONG defaultMs) {
    PAGED_CODE();
    NTSTATUS status = CStreamEngineBase::Init(type, defaultMs);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (device == nullptr || m_SupportedFormats == nullptr) {
        return device == nullptr ? STATUS_INVALID_PARAMETER : STATUS_INSUFFICIENT_RESOURCES;
    }
    PWSTR name = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kCallbackNameBytes, kUsbStreamTag));
    if (name == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The address of this object makes the name differ between streams that exist at the same
    // time, so clients of one stream do not hear the messages of another.
    RtlStringCbPrintfW(name, kCallbackNameBytes, u"\\Callback\\CyclicControlAddr%p", static_cast<PVOID>(this));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    // Not permanent: the name goes with the stream.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // The last argument allows several routines on one callback object, which is needed because
    // each client registers its own.
    status = ExCreateCallback(&m_CallbackObject, &attributes, TRUE, TRUE);
    ExFreePoolWithTag(name, kUsbStreamTag);
    if (NT_SUCCESS(status)) {
        HANDLE thread = nullptr;
        status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, StreamControlThread,
                                      this);
        if (NT_SUCCESS(status)) {
            status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, nullptr, KernelMode,
                                               reinterpret_cast<PVOID*>(&m_ControlThread), nullptr);
            if (NT_SUCCESS(status)) {
                KeSetPriorityThread(m_ControlThread, HIGH_PRIORITY);
                KeSetPriorityThread(m_ControlThread, 24);
            } else {
                // The thread runs without our reference: stop it and wait for its end.
                KeSetEvent(&m_StopEvent, 0, FALSE);
                KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, nullptr);
            }
            // The object pointer taken above keeps the thread object alive by itself, so the
            // handle is of no further use.
            ZwClose(thread);
        }
    }
    if (!NT_SUCCESS(status)) {
        if (m_CallbackObject != nullptr) {
            ObDereferenceObject(m_CallbackObject);
            // Cleared so that the destructor does not drop the reference a second time;
            // SendMessage also takes null as nobody to notify.
            m_CallbackObject = nullptr;
        }
        return status;
    }
    PUSBDEVICEIO io = nullptr;
    PDEVICECOMMON common = nullptr;
    if (NT_SUCCESS(device->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)))) {
        // The pointer is kept after its reference is dropped, here and for m_Device below. The
        // device therefore has to outlive the stream, whose destructor still frees IRPs through
        // m_Io.
        m_Io = io;
        io->Release();
    }
    if (NT_SUCCESS(device->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&common)))) {
        m_Device = common;
        common->Release();
    }
    m_DeviceGone = 0;
    PVOID block = AllocateZeroedPool(NonPagedPoolNx, sizeof(CDspEffectChain), kUsbStreamTag);
    if (block != nullptr) {
        m_EffectChain = new (block) CDspEffectChain();
        if (m_EffectChain->Allocate()) {
            m_EffectChain->SetMode(0);
            m_EffectChain->SetChannelGains(1.0f);
            m_EffectChain->SetMasterGain(1.0f);
        }
    }
    // A missing m_Device is not an error at this point, because it is Recover that needs it and
    // checks for it.
    return m_Io != nullptr ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

void CUSBStreamBase::StreamControlThread(PVOID context) {
    static_cast<CUSBStreamBase*>(context)->ControlLoop();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// --- Messages ----------------------------------------------------------------------------------

void CUSBStreamBase::SendMessage(ULONG code, ULONG_PTR value1, ULONG value2, StreamClientRecord* record) {
    if (m_CallbackObject == nullptr) {
        return;
    }
    // The notification reaches the routines registered on the object, not one client, so the
    // message names the record it is meant for; without one it means the running client. The
    // routines have returned when the notify call ends, so the message can live on the stack.
    StreamMessage message{record != nullptr ? record : m_RunningClient, code, value1, value2};
    ExNotifyCallback(m_CallbackObject, &message, nullptr);
}

// The URB length and the take-over flag share one value, so the flag's bit has to lie above any
// length a client can register. RegisterClient keeps that length below kRingMilliseconds.
void CUSBStreamBase::SendParameters(StreamClientRecord* record, bool takeOver) {
    if (record == nullptr) {
        return;
    }
    SendMessage(kStreamMessageParameters, record->msPerUrb | (takeOver ? kStreamParametersTakeOver : 0),
                record->urbDepth, record);
}

// --- Clients -----------------------------------------------------------------------------------

NTSTATUS CUSBStreamBase::RegisterClient(ULONG key, PWAVEFORMATEXTENSIBLE format, ULONG msPerUrb, ULONG urbDepth,
                                        PCALLBACK_FUNCTION callback, PVOID context, StreamClientRecord** out) {
    PAGED_CODE();
    if (out == nullptr || format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    // A URB carries less than the ring holds, and the contexts bound the depth.
    if (msPerUrb == 0 || msPerUrb >= kRingMilliseconds || urbDepth == 0 || urbDepth > kMaxUrbDepth) {
        return STATUS_INVALID_PARAMETER;
    }
    engineMutex.Lock();
    NTSTATUS status = CheckFormat(format);
    if (NT_SUCCESS(status) && m_CallbackObject != nullptr) {
        auto* record = static_cast<StreamClientRecord*>(
            AllocateZeroedPool(NonPagedPoolNx, sizeof(StreamClientRecord), kUsbStreamTag));
        if (record == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            record->key = key;
            record->msPerUrb = msPerUrb;
            record->urbDepth = urbDepth;
            record->format = *format;
            // The registration handle doubles as the client's id: the list searches in the other
            // client methods take it as their key.
            record->registration = ExRegisterCallback(m_CallbackObject, callback, context);
            if (record->registration == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                status = AddClientLocked(record);
                if (!NT_SUCCESS(status)) {
                    // The routine is taken off the callback object before the record is freed
                    // below, so that a client which was never added gets no further messages.
                    ExUnregisterCallback(record->registration);
                }
            }
            if (NT_SUCCESS(status)) {
                *out = record;
            } else {
                ExFreePoolWithTag(record, kUsbStreamTag);
            }
        }
    }
    engineMutex.Unlock();
    return status;
}

// Finds a client in the registered list alone. OpenClient takes the record out of that list, so an
// open client must go through CloseClient first and gets STATUS_UNSUCCESSFUL here until then. Once
// the record is off the list no other call can find it, and the rest needs no mutex.
NTSTATUS CUSBStreamBase::UnregisterClient(PVOID id) {
    PAGED_CODE();
    engineMutex.Lock();
    auto* record = static_cast<StreamClientRecord*>(RemoveClientLocked(id));
    engineMutex.Unlock();
    if (record == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ExUnregisterCallback(record->registration);
    ExFreePoolWithTag(record, kUsbStreamTag);
    return STATUS_SUCCESS;
}

// Enters the client in the sorted list and reopens the device if that changes the list's first
// record. Say A is open with 10 ms URBs: if B sorts before A, A's stream is stopped and closed and
// the device is opened for B. If B sorts after A, the device is left alone, and B gets A's 10 ms
// and a frame of 0.
NTSTATUS CUSBStreamBase::OpenClient(PVOID id, PULONG msPerUrb, PULONG frame) {
    PAGED_CODE();
    engineMutex.Lock();
    auto* record = static_cast<StreamClientRecord*>(FindClientLocked(id));
    NTSTATUS status = record != nullptr ? InsertSortedLocked(record) : STATUS_INVALID_PARAMETER;
    ULONG openedFrame = 0;
    if (NT_SUCCESS(status)) {
        auto* top = static_cast<StreamClientRecord*>(GetFirstSortedLocked());
        if (top != m_OpenedClient) {
            if (m_OpenedClient != nullptr) {
                if (m_StreamState == Running) {
                    Stop();
                }
                Close();
            }
            status = Open(top, &openedFrame);
            if (!NT_SUCCESS(status)) {
                // The record has not left the registered list yet, so after this removal the
                // client is back where it was and can try to open again.
                RemoveSortedLocked(id);
                m_OpenedClient = nullptr;
            } else {
                m_OpenedClient = top;
                m_CurrentWaveFormat = top->format;
            }
        }
    }
    if (NT_SUCCESS(status)) {
        if (msPerUrb != nullptr) {
            *msPerUrb = m_OpenedClient->msPerUrb;
        }
        if (frame != nullptr) {
            *frame = openedFrame;
        }
        // Done last and on success alone, so that a failed open leaves the client registered and
        // its id valid.
        RemoveClientLocked(id);
    }
    engineMutex.Unlock();
    return status;
}

// Moves the record back from the sorted list to the registered one. If the first record changes
// while the stream is merely open, the device is reopened in the new one's format; while it is
// running the transfers go on and only m_OpenedClient changes.
NTSTATUS CUSBStreamBase::CloseClient(PVOID id) {
    PAGED_CODE();
    engineMutex.Lock();
    auto* record = static_cast<StreamClientRecord*>(RemoveSortedLocked(id));
    if (record == nullptr) {
        engineMutex.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    auto* top = static_cast<StreamClientRecord*>(GetFirstSortedLocked());
    if (top == nullptr) {
        Close();
        m_OpenedClient = nullptr;
    } else if (top != m_OpenedClient) {
        if (m_StreamState == Opened) {
            Close();
            ULONG frame = 0;
            status = Open(top, &frame);
            if (!NT_SUCCESS(status)) {
                Close();
            } else {
                m_CurrentWaveFormat = top->format;
            }
        }
        m_OpenedClient = top;
    }
    NTSTATUS back = AddClientLocked(record);
    engineMutex.Unlock();
    // At this point the record is in no list and nobody else would free it. It ends here, and the
    // id is no longer valid even though the device side may have closed properly.
    if (!NT_SUCCESS(back)) {
        ExUnregisterCallback(record->registration);
        ExFreePoolWithTag(record, kUsbStreamTag);
        return back;
    }
    return status;
}

// Accepts a client that is open and not yet running. The record stays in the first sorted list and
// is added to the second, whose first record owns the stream. A client that does not become first
// joins the running stream and is given the owner's URB length.
NTSTATUS CUSBStreamBase::StartClient(PVOID id, ULONG startFrame, PULONG msPerUrb, PSTREAMPROCESSOR processor) {
    PAGED_CODE();
    engineMutex.Lock();
    auto* record = static_cast<StreamClientRecord*>(FindSortedLocked(id));
    if (m_StreamState == Closed || record == nullptr || FindSorted2Locked(id) != nullptr) {
        engineMutex.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = InsertSorted2Locked(record);
    if (!NT_SUCCESS(status)) {
        engineMutex.Unlock();
        return status;
    }
    auto* top = static_cast<StreamClientRecord*>(GetFirstSorted2Locked());
    if (top == m_RunningClient) {
        SendParameters(m_RunningClient, false);
        record->started = 1;
    } else {
        // Kept to undo the hand-over: if Start fails, the earlier owner and its format are put
        // back and it is told its parameters again.
        StreamClientRecord* previous = m_RunningClient;
        const WAVEFORMATEXTENSIBLE previousFormat = m_CurrentWaveFormat;
        m_RunningClient = top;
        m_CurrentWaveFormat = top->format;
        // Sent before Start because that call already builds and sends the first URBs, so the
        // client has to know their length and depth by then.
        SendParameters(top, true);
        record->started = 1;
        status = Start(startFrame, TRUE);
        if (!NT_SUCCESS(status)) {
            Close();
            RemoveSorted2Locked(id);
            record->started = 0;
            m_RunningClient = previous;
            if (previous != nullptr) {
                m_CurrentWaveFormat = previousFormat;
                SendParameters(previous, false);
            }
            engineMutex.Unlock();
            return status;
        }
    }
    if (processor != nullptr && (record->key == 1 || record->key == 2)) {
        // Chooses the processor list from key and engine type together. With engineType 1, key 1
        // takes the first list and key 2 the second; with another type it is the other way round,
        // as key 2 gives false == false. StopClient has to repeat the same test to look in the
        // right list.
        const bool first = (record->key == 1) == (engineType == 1);
        status = first ? AddProcessorLocked(processor) : AddProcessor2Locked(processor);
    }
    if (msPerUrb != nullptr && m_RunningClient != nullptr) {
        *msPerUrb = m_RunningClient->msPerUrb;
    }
    engineMutex.Unlock();
    return status;
}

// Takes the client out of the second sorted list. If another started client still owns the stream,
// nothing on the device changes; if none is left, the stream stops but stays open. If ownership
// moves, the device is closed and opened again, since the next client can need another alternate
// setting and URB size.
NTSTATUS CUSBStreamBase::StopClient(PVOID id, PSTREAMPROCESSOR processor) {
    PAGED_CODE();
    engineMutex.Lock();
    auto* record = static_cast<StreamClientRecord*>(RemoveSorted2Locked(id));
    if (record == nullptr) {
        engineMutex.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (processor != nullptr && (record->key == 1 || record->key == 2)) {
        const bool first = (record->key == 1) == (engineType == 1);
        // A processor that is not in its list changes nothing; the hand-over below goes on.
        first ? RemoveProcessorLocked(processor) : RemoveProcessor2Locked(processor);
    }
    auto* top = static_cast<StreamClientRecord*>(GetFirstSorted2Locked());
    if (top == nullptr) {
        Stop();
        record->started = 0;
        m_RunningClient = nullptr;
    } else if (top == m_RunningClient) {
        record->started = 0;
    } else {
        Stop();
        record->started = 0;
        Close();
        m_RunningClient = top;
        ULONG frame = 0;
        status = Open(top, &frame);
        if (!NT_SUCCESS(status)) {
            Close();
        } else {
            m_OpenedClient = top;
            m_CurrentWaveFormat = top->format;
            SendParameters(top, true);
            // The frame is a wish: SetStartFrame moves the first URBs to at least kFirstFrameLead
            // frames ahead. If the open returned frame 1000 and the bus is at 1001 when sending
            // begins, the asked 1005 becomes 1011.
            if (!NT_SUCCESS(Start(frame + 5, TRUE))) {
                Close();
            }
        }
    }
    engineMutex.Unlock();
    return status;
}

// --- Formats and descriptors ---------------------------------------------------------------------

NTSTATUS CUSBStreamBase::AddSupportedFormat(WAVEFORMATEXTENSIBLE format, UCHAR alternateSetting) {
    if (m_SupportedFormats == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* entry = static_cast<SupportedFormat*>(
        AllocateZeroedPool(NonPagedPoolNx, sizeof(SupportedFormat), kUsbStreamTag));
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    entry->alternateSetting = alternateSetting;
    entry->format = format;
    NTSTATUS status = AddFormat(&format);
    // The list owns the entry once AddTail has taken it; before that, the failure path below has
    // to free it.
    if (NT_SUCCESS(status) && m_SupportedFormats->AddTail(entry) == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(entry, kUsbStreamTag);
    }
    return status;
}

// The first match in the order of adding wins, so where two alternate settings carry the same
// format the one added earlier is used.
NTSTATUS CUSBStreamBase::FindAltSetting(const WAVEFORMATEXTENSIBLE* format, PUCHAR alternateSetting) {
    if (format == nullptr || alternateSetting == nullptr || m_SupportedFormats == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    CKernelList::Node* position = m_SupportedFormats->GetHeadPosition();
    PVOID item = nullptr;
    while (m_SupportedFormats->GetNext(position, &item)) {
        const auto* entry = static_cast<const SupportedFormat*>(item);
        if (FormatsMatch(format, entry->format)) {
            *alternateSetting = entry->alternateSetting;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CUSBStreamBase::FindUnitByIndex(ULONG index, PUNIT* unit) {
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    const ULONG count = GetUnitCount();
    for (ULONG i = 0; i < count; ++i) {
        PUNIT candidate = nullptr;
        // Here i is a position in the unit collection and index the number the unit reports. The
        // loop runs on after a match, so of several units with the same number the last is
        // returned.
        if (NT_SUCCESS(GetUnit(i, &candidate)) && candidate->GetIndex() == index) {
            *unit = candidate;
        }
    }
    return *unit != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

PUSB_INTERFACE_DESCRIPTOR CUSBStreamBase::FindInterface(UCHAR alternateSetting) {
    PUSB_CONFIGURATION_DESCRIPTOR configuration = m_Io != nullptr ? m_Io->GetConfigurationDescriptor() : nullptr;
    if (configuration == nullptr) {
        return nullptr;
    }
    // Class 1 with subclass 2 is the USB audio streaming interface, and -1 accepts any protocol.
    // The result points into the configuration descriptor and must not be freed.
    return USBD_ParseConfigurationDescriptorEx(configuration, configuration, static_cast<LONG>(interfaceNumber),
                                               alternateSetting, 1, 2, -1);
}

// Full speed has one isochronous packet per 1 ms frame. At high speed a packet comes every
// 2^(bInterval-1) microframes of 125 us, so bInterval 1, 2, 3 and 4 give 8, 4, 2 and 1 packets per
// ms. A result of 0 means slower than that, and OpenStream refuses it; without a matching endpoint
// the answer is 1.
ULONG CUSBStreamBase::GetPacketsPerMs(UCHAR alternateSetting) {
    if (m_Io == nullptr || !m_Io->IsHighSpeed()) {
        return 1;
    }
    PUSB_INTERFACE_DESCRIPTOR descriptor = FindInterface(alternateSetting);
    if (descriptor == nullptr) {
        return 1;
    }
    PUSB_CONFIGURATION_DESCRIPTOR configuration = m_Io->GetConfigurationDescriptor();
    const PUCHAR end = reinterpret_cast<PUCHAR>(configuration) + configuration->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(descriptor);
    // Counts the interface descriptor and the endpoints passed. With two endpoints it reaches 3
    // after the second and the walk ends. The loop also wants a length of at least 2 in each
    // descriptor, since a length of zero would keep it in the same place for ever.
    ULONG places = 0;
    // The interface descriptor itself, then no more places than it has endpoints.
    while (at + 2 <= end && at[0] >= 2 && places <= descriptor->bNumEndpoints) {
        // The next interface descriptor starts another setting, whose endpoints must not be taken
        // for this one's.
        if (at != reinterpret_cast<PUCHAR>(descriptor) && at[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
            break;
        }
        if (at[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && at + sizeof(USB_ENDPOINT_DESCRIPTOR) <= end) {
            const auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(at);
            const UCHAR type = endpoint->bmAttributes & 0x03;
            const UCHAR usage = (endpoint->bmAttributes >> 4) & 0x03;
            // A data endpoint, or an implicit-feedback data endpoint (usage 2).
            if (type == USB_ENDPOINT_TYPE_ISOCHRONOUS && (usage == 0 || usage == 2)) {
                if (endpoint->bInterval == 0 || endpoint->bInterval > 4) {
                    return 0;
                }
                return 8u >> (endpoint->bInterval - 1);
            }
        }
        if (at[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            ++places;
        } else if (at == reinterpret_cast<PUCHAR>(descriptor)) {
            ++places;
        }
        at += at[0];
    }
    return 1;
}

// Returns 0 when the frame cannot be read, which a caller cannot tell from a real frame 0.
ULONG CUSBStreamBase::GetCurrentFrame() {
    ULONG frame = 0;
    if (m_Io == nullptr || !NT_SUCCESS(m_Io->GetCurrentFrame(&frame))) {
        return 0;
    }
    return frame;
}

// Gives null until a setting has been selected and again after it is freed. A setting without
// pipes gives null as well, because index 0 is not below a count of 0.
PUSBD_PIPE_INFORMATION CUSBStreamBase::DataPipe() const {
    if (m_InterfaceInfo == nullptr || m_DataPipeIndex >= m_InterfaceInfo->NumberOfPipes) {
        return nullptr;
    }
    return &m_InterfaceInfo->Pipes[m_DataPipeIndex];
}

void CUSBStreamBase::FreeInterfaceInformation() {
    if (m_InterfaceInfo != nullptr) {
        ExFreePoolWithTag(m_InterfaceInfo, kUsbStreamUrbTag);
        m_InterfaceInfo = nullptr;
    }
}

NTSTATUS CUSBStreamBase::SendSamplingFrequency(UCHAR endpoint, ULONG rate) {
    UCHAR* data = static_cast<UCHAR*>(AllocateZeroedPool(NonPagedPoolNx, 4, kUsbStreamUrbTag));
    if (data == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The rate goes out as three bytes, lowest first: 48000 is 0xBB80 and is sent as 80 BB 00.
    data[0] = static_cast<UCHAR>(rate);
    data[1] = static_cast<UCHAR>(rate >> 8);
    data[2] = static_cast<UCHAR>(rate >> 16);
    ULONG length = 3;
    const NTSTATUS status = UsbVendorRequestTo(m_Io, URB_FUNCTION_CLASS_ENDPOINT, kUacSetCur, kSamplingFrequencyControl,
                                               endpoint, false, data, &length, kUsbStreamUrbTag);
    ExFreePoolWithTag(data, kUsbStreamUrbTag);
    return status;
}

// Keeps one I/O count on the device as long as a setting other than 0 is selected. m_HoldsIoCount
// stops a repeated selection from counting twice, and setting 0 gives the count back even if the
// request fails. The old pipe information is freed first, so DataPipe returns null until a new
// selection succeeds.
NTSTATUS CUSBStreamBase::SelectInterfaceSetting(UCHAR alternateSetting, StreamClientRecord* record, bool render) {
    PAGED_CODE();
    FreeInterfaceInformation();
    if (m_Io == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    bool selected = false;
    const NTSTATUS status = SendSelectInterface(alternateSetting, record, render, &selected);
    if (alternateSetting == 0) {
        if (m_HoldsIoCount) {
            m_HoldsIoCount = false;
            m_Io->DecrementIoCount();
        }
        return status;
    }
    if (selected && !m_HoldsIoCount) {
        m_HoldsIoCount = true;
        m_Io->IncrementIoCount();
    }
    // The device can have switched although a later step failed, such as the copy or the sampling
    // rate, which is why selected is reported apart from the status. The nested call ends the
    // recursion, because setting 0 returns earlier.
    if (selected && !NT_SUCCESS(status)) {
        SelectInterfaceSetting(0, nullptr, render); // the device goes back to zero bandwidth
    }
    return status;
}

NTSTATUS CUSBStreamBase::SendSelectInterface(UCHAR alternateSetting, StreamClientRecord* record, bool render,
                                             bool* selected) {
    PUSB_INTERFACE_DESCRIPTOR descriptor = FindInterface(alternateSetting);
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG pipes = descriptor->bNumEndpoints;
    // The URB structure already contains one pipe entry and the macro adds the others, so a
    // setting without endpoints, as setting 0 usually is, still asks for the size of one.
    const ULONG urbBytes = GET_SELECT_INTERFACE_REQUEST_SIZE(pipes > 0 ? pipes : 1);
    PURB urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, urbBytes, kUsbStreamUrbTag));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbHeader.Length = static_cast<USHORT>(urbBytes);
    auto& select = urb->UrbSelectInterface;
    select.ConfigurationHandle = m_Io->GetConfigurationHandle();
    select.Interface.Length = static_cast<USHORT>(urbBytes - offsetof(struct _URB_SELECT_INTERFACE, Interface));
    select.Interface.InterfaceNumber = static_cast<UCHAR>(interfaceNumber);
    select.Interface.AlternateSetting = alternateSetting;
    for (ULONG i = 0; i < pipes; ++i) {
        select.Interface.Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    NTSTATUS status = m_Io->SendUrbSync(urb);
    *selected = NT_SUCCESS(status);
    // The stack fills in this structure, and its length is used for the copy below. It has to
    // cover at least the part before the pipes, end within the URB and report no more pipes than
    // were asked for, or the copy and the pipe loop would run past the memory.
    const USHORT length = select.Interface.Length;
    if (NT_SUCCESS(status) && (length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
                               length > urbBytes - offsetof(struct _URB_SELECT_INTERFACE, Interface) ||
                               select.Interface.NumberOfPipes > pipes)) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        m_InterfaceInfo = static_cast<PUSBD_INTERFACE_INFORMATION>(
            AllocateZeroedPool(NonPagedPoolNx, sizeof(USBD_INTERFACE_INFORMATION) + length, kUsbStreamUrbTag));
        status = m_InterfaceInfo != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        // The pipe handles are needed for later transfers, but the URB is freed at the end of this
        // method, hence the copy.
        std::memcpy(m_InterfaceInfo, &select.Interface, length);
        m_AlternateSetting = alternateSetting;
        m_DataPipeIndex = 0;
        for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
            const bool in = (m_InterfaceInfo->Pipes[i].EndpointAddress & kEndpointIn) != 0;
            // Render wants an OUT pipe and capture an IN pipe: for render, in is false and differs
            // from true, so the OUT pipe is taken. Of several matches the last one wins, and
            // without a match the index stays 0.
            if (in != render) {
                m_DataPipeIndex = static_cast<UCHAR>(i);
            }
        }
        if (record != nullptr && DataPipe() != nullptr && SendsSamplingFrequency()) {
            const NTSTATUS rate =
                SendSamplingFrequency(DataPipe()->EndpointAddress, record->format.Format.nSamplesPerSec);
            // The rate can be set only once the endpoint's setting is selected. A refusal is
            // ignored for render but fails the selection for capture.
            if (!render) {
                status = rate;
            }
        }
    }
    ExFreePoolWithTag(urb, kUsbStreamUrbTag);
    return status;
}

// --- Open, close, start, stop --------------------------------------------------------------------

ULONG CUSBStreamBase::UrbBytes() const {
    // One packet descriptor is needed per packet: 10 ms at 8 packets per ms makes 80. The URB pool
    // is created with this size and ClearDataUrb wipes as much, so both factors must keep their
    // values as long as the pool exists.
    return static_cast<ULONG>(GET_ISO_URB_SIZE(m_MsPerUrb * m_PacketsPerMs));
}

// URBs are reused, so the previous transfer's results are wiped before the common fields are set.
// The packet layout, buffer length and start frame are left to the caller.
struct _URB_ISOCH_TRANSFER& CUSBStreamBase::ClearDataUrb(TransferContext* context, ULONG flags) {
    std::memset(context->urb, 0, UrbBytes());
    auto& transfer = context->urb->UrbIsochronousTransfer;
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.Hdr.Length = static_cast<USHORT>(UrbBytes());
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    transfer.PipeHandle = pipe != nullptr ? pipe->PipeHandle : nullptr;
    transfer.TransferFlags = flags;
    transfer.TransferBuffer = context->buffer;
    return transfer;
}

// The contexts have to be returned to the lists before this runs. The flags make a second call do
// nothing, which matters because several teardown paths come through here.
void CUSBStreamBase::DestroyPools() {
    if (m_PoolsMade) {
        ExDeleteNPagedLookasideList(&m_UrbPool);
        ExDeleteNPagedLookasideList(&m_BufferPool);
        ExDeleteNPagedLookasideList(&m_ContextPool);
        if (m_FeedbackPoolsMade) {
            ExDeleteNPagedLookasideList(&m_FeedbackUrbPool);
            ExDeleteNPagedLookasideList(&m_FeedbackBufferPool);
            m_FeedbackPoolsMade = false;
        }
        m_PoolsMade = false;
    }
}

NTSTATUS CUSBStreamBase::OpenStream(StreamClientRecord* record, PULONG frame) {
    PAGED_CODE();
    if (record == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    engineMutex.Lock();
    NTSTATUS status = CheckFormat(&record->format);
    UCHAR alternateSetting = 0;
    if (NT_SUCCESS(status)) {
        status = FindAltSetting(&record->format, &alternateSetting);
    }
    const WAVEFORMATEX& format = record->format.Format;
    // Both values have to be non-zero; nBlockAlign is a divisor in the ring size below.
    if (NT_SUCCESS(status) && (format.nBlockAlign == 0 || format.nSamplesPerSec == 0)) {
        status = STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(status)) {
        engineMutex.Unlock();
        return status;
    }
    m_MsPerUrb = record->msPerUrb;
    m_UrbDepth = record->urbDepth;
    // Engine type 1 keeps at least 10 ms in flight. With 3 ms URBs and a depth of 2, just 6 ms
    // would be queued, so the depth becomes (10 + 2) / 3 = 4, or 12 ms. The record is changed too,
    // so that SendParameters reports the depth really used.
    if (engineType == 1 && m_UrbDepth * m_MsPerUrb < 10) {
        m_UrbDepth = (10 + m_MsPerUrb - 1) / m_MsPerUrb;
        record->urbDepth = m_UrbDepth;
    }
    // A 25th of a second is 40 ms, rounded up to whole bytes and then to whole blocks so that no
    // audio frame is split at the end of the ring. 48 kHz, 16-bit stereo has 192000 bytes per
    // second, which gives 7680 bytes or 1920 blocks.
    const ULONG ringBytes = (format.nAvgBytesPerSec + 24) / 25;
    m_RingSize = (ringBytes + format.nBlockAlign - 1) / format.nBlockAlign * format.nBlockAlign;
    if (!NT_SUCCESS(GetSettingRecord(alternateSetting, &m_Setting))) {
        m_Setting = StreamSettingRecord{};
        m_Setting.alternateSetting = alternateSetting;
    }
    m_PacketsPerMs = GetPacketsPerMs(alternateSetting);
    if (m_PacketsPerMs == 0) {
        DbgPrint("CUSBStreamBase::Open: alternate setting %d sends fewer than one packet per ms\n",
                 alternateSetting);
        engineMutex.Unlock();
        return STATUS_NOT_SUPPORTED;
    }
    // Supplies the size of a transfer buffer, so it must come before the lookaside lists, whose
    // block sizes are fixed when they are made.
    status = PrepareOpen(record, alternateSetting, &m_BufferBytes);
    if (!NT_SUCCESS(status)) {
        engineMutex.Unlock();
        return status;
    }
    // From here on a failure goes through ReleaseOpenResources, which frees what was made and sets
    // the state back to Closed. The returns above have nothing to free.
    if (InterlockedExchange(&m_StreamState, Opened) != Closed) {
        engineMutex.Unlock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ExInitializeNPagedLookasideList(&m_UrbPool, nullptr, nullptr, 0, UrbBytes(), kUsbStreamUrbTag, 0);
    ExInitializeNPagedLookasideList(&m_BufferPool, nullptr, nullptr, 0, m_BufferBytes, kUsbStreamUrbTag, 0);
    ExInitializeNPagedLookasideList(&m_ContextPool, nullptr, nullptr, 0, sizeof(TransferContext),
                                    kUsbStreamUrbTag, 0);
    if (HasFeedbackContexts()) {
        ExInitializeNPagedLookasideList(&m_FeedbackUrbPool, nullptr, nullptr, 0, m_FeedbackUrbBytes,
                                        kUsbStreamUrbTag, 0);
        ExInitializeNPagedLookasideList(&m_FeedbackBufferPool, nullptr, nullptr, 0, m_FeedbackBufferBytes,
                                        kUsbStreamUrbTag, 0);
        m_FeedbackPoolsMade = true;
    }
    m_PoolsMade = true;
    // Fills the slots up to the maximum, whatever the depth; TakeContext limits how many are used.
    // If an allocation fails, its slot is null and the later ones are still null from the
    // constructor or the last release, so the cleanup frees just what exists.
    for (ULONG i = 0; i < kMaxUrbDepth && NT_SUCCESS(status); ++i) {
        m_BusySlots[i] = nullptr;
        m_FeedbackBusySlots[i] = nullptr;
        status = AllocateTransferContext(i, false, &m_FreeSlots[i]);
        if (NT_SUCCESS(status) && HasFeedbackContexts()) {
            status = AllocateTransferContext(i, true, &m_FeedbackFreeSlots[i]);
        }
    }
    if (NT_SUCCESS(status)) {
        m_Ring = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, m_RingSize, kUsbStream10Tag));
        status = m_Ring != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        status = BeforeSelectAlternateSetting(record);
    }
    if (NT_SUCCESS(status)) {
        status = SelectAlternateSetting(alternateSetting, record);
    }
    if (NT_SUCCESS(status)) {
        m_ReadPosition = 0;
        m_WritePosition = 0;
        m_PendingUrbs = 0;
        // Read after the setting is selected, since that request takes time and the caller works
        // out a start frame from this value.
        if (frame != nullptr) {
            *frame = GetCurrentFrame();
        }
    } else {
        ReleaseOpenResources();
    }
    engineMutex.Unlock();
    return status;
}

void CUSBStreamBase::ReleaseOpenResources() {
    // The contexts go first, because their memory returns to the lists that DestroyPools deletes.
    ReleaseTransferContexts();
    InterlockedExchange(&m_StreamState, Closed);
    DestroyPools();
    if (m_Ring != nullptr) {
        ExFreePoolWithTag(m_Ring, kUsbStream10Tag);
        m_Ring = nullptr;
    }
    FreeInterfaceInformation();
}

NTSTATUS CUSBStreamBase::Close() {
    PAGED_CODE();
    // CloseClient and others already hold this mutex when they call, so it has to let its owner
    // enter again. Start and Stop depend on the same.
    engineMutex.Lock();
    // A running stream must be stopped first: Stop waits for the pending URBs, and releasing the
    // slots would lose track of contexts that are still in flight.
    if (m_StreamState != Opened) {
        engineMutex.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = SelectAlternateSetting(0, nullptr);
    // Done even if the device refused setting 0, so a failed close still leaves the stream Closed
    // with its memory released.
    ReleaseOpenResources();
    if (!NT_SUCCESS(status) && m_DeviceGone) {
        status = STATUS_SUCCESS;
    }
    engineMutex.Unlock();
    return status;
}

NTSTATUS CUSBStreamBase::FillUrbDepth() {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_UrbDepth; ++i) {
        status = SendUrb();
        if (status == STATUS_BUFFER_TOO_SMALL) {
            return STATUS_SUCCESS; // every context is in flight
        }
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    // A URB the stack holds is on its way.
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

// A returned context comes with m_SendLock held, and the caller must release the lock with the
// same irql value after building the URB. Null means the lock is already free: the status is
// success if the stream is not able to send and STATUS_BUFFER_TOO_SMALL if no context is free.
TransferContext* CUSBStreamBase::BeginDataUrb(PKIRQL irql, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    KeAcquireSpinLock(&m_SendLock, irql);
    if (m_Io == nullptr || m_DeviceGone || m_StreamState != Running) {
        KeReleaseSpinLock(&m_SendLock, *irql);
        return nullptr;
    }
    TransferContext* context = GetFreeTransferContext();
    if (context == nullptr) {
        KeReleaseSpinLock(&m_SendLock, *irql);
        *status = STATUS_BUFFER_TOO_SMALL;
    }
    return context;
}

// Returns when the pending count has reached zero. There is no timeout, so new URBs have to be
// kept out first, by leaving the Running state or by holding engineMutex against the control
// thread.
void CUSBStreamBase::WaitForIdle() {
    KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS CUSBStreamBase::Start(ULONG startFrame, BOOLEAN explicitFrame) {
    PAGED_CODE();
    engineMutex.Lock();
    if (m_StreamState != Opened) {
        WaitForIdle();
        engineMutex.Unlock();
        return STATUS_UNSUCCESSFUL;
    }
    if (m_EffectChain != nullptr) {
        m_EffectChain->SetFormat(&m_CurrentWaveFormat);
    }
    // Marks and events left from an earlier run are cleared before the state becomes Running, as
    // completions act on them in that state.
    InterlockedExchange(&m_TransferEvent, NoTransferEvent);
    m_NextStartFrame = startFrame;
    m_ExplicitFrame = explicitFrame;
    KeClearEvent(&m_ControlEvent);
    InterlockedExchange(&m_StreamState, Running);
    // The units made for a two-channel device pass the blocks of a render format whose every
    // channel the device's setting carries (a count other than two).
    const ULONG clientChannels = m_CurrentWaveFormat.Format.nChannels;
    SetTwoChannelUnitsBypassed(engineType == 0 && m_Setting.channels != 0 && m_Setting.channels != 2 &&
                               m_Setting.channels == clientChannels);
    // Every processing unit takes the format, or the stream does not start: a unit that kept its
    // old one would process the blocks as that.
    NTSTATUS status = STATUS_SUCCESS;
    if (processingUnits != nullptr) {
        CKernelList::Node* position = processingUnits->GetHeadPosition();
        PVOID item = nullptr;
        while (NT_SUCCESS(status) && processingUnits->GetNext(position, &item)) {
            status = static_cast<PSOFTWAREPROCESSING>(item)->SetProcessingFormat(&m_CurrentWaveFormat);
        }
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("CUSBStreamBase::Start: a processing unit refused the format (0x%X); the stream stays open\n",
                 status);
        // No URB has been sent yet, so the state can go back without waiting for idle.
        InterlockedExchange(&m_StreamState, Opened);
        engineMutex.Unlock();
        return status;
    }
    InterlockedExchange(&m_StartCountdown, static_cast<LONG>(m_UrbDepth));
    status = FillUrbDepth();
    if (!NT_SUCCESS(status)) {
        // Some URBs may already be in flight when a later one fails. Leaving Running keeps their
        // completions from waking the control thread, and the wait lets them come back before the
        // caller closes the stream.
        InterlockedExchange(&m_StreamState, Opened);
        WaitForIdle();
    }
    engineMutex.Unlock();
    return status;
}

NTSTATUS CUSBStreamBase::Stop() {
    PAGED_CODE();
    engineMutex.Lock();
    if (m_StreamState != Running) {
        engineMutex.Unlock();
        return STATUS_UNSUCCESSFUL;
    }
    // The state changes before the wait, so finished URBs are not replaced and the count runs
    // down. The processing units and the effect chain are reset afterwards, when no transfer is
    // pending.
    InterlockedExchange(&m_StreamState, Opened);
    WaitForIdle();
    NTSTATUS status = STATUS_SUCCESS;
    if (processingUnits != nullptr) {
        CKernelList::Node* position = processingUnits->GetHeadPosition();
        PVOID item = nullptr;
        while (processingUnits->GetNext(position, &item)) {
            status = static_cast<PSOFTWAREPROCESSING>(item)->ResetProcessing();
            if (!NT_SUCCESS(status)) {
                break;
            }
        }
    }
    if (m_EffectChain != nullptr) {
        m_EffectChain->Reset();
    }
    engineMutex.Unlock();
    return status;
}

// --- Transfer contexts ---------------------------------------------------------------------------

NTSTATUS CUSBStreamBase::AllocateTransferContext(ULONG index, bool feedback, TransferContext** out) {
    *out = nullptr;
    PNPAGED_LOOKASIDE_LIST urbs = feedback ? &m_FeedbackUrbPool : &m_UrbPool;
    PNPAGED_LOOKASIDE_LIST buffers = feedback ? &m_FeedbackBufferPool : &m_BufferPool;
    auto* context = static_cast<TransferContext*>(ExAllocateFromNPagedLookasideList(&m_ContextPool));
    PUCHAR buffer = static_cast<PUCHAR>(ExAllocateFromNPagedLookasideList(buffers));
    PURB urb = static_cast<PURB>(ExAllocateFromNPagedLookasideList(urbs));
    // The IRP is asked for last and only if the three blocks exist, so one test covers every
    // failure and whatever was obtained is returned.
    PIRP irp = context != nullptr && buffer != nullptr && urb != nullptr ? m_Io->AllocateIrp() : nullptr;
    if (irp == nullptr) {
        if (urb != nullptr) {
            ExFreeToNPagedLookasideList(urbs, urb);
        }
        if (buffer != nullptr) {
            ExFreeToNPagedLookasideList(buffers, buffer);
        }
        if (context != nullptr) {
            ExFreeToNPagedLookasideList(&m_ContextPool, context);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Brings the IRP to the same state GiveBackContext leaves it in, so a context taken from a
    // slot can be filled in at once, whether new or used. The index stored next is the slot it
    // returns to.
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    *context = TransferContext{irp, urb, this, 0, buffer, index};
    *out = context;
    return STATUS_SUCCESS;
}

// The context block goes last, because its fields are still read to free the other parts.
void CUSBStreamBase::FreeTransferContext(TransferContext* context, bool feedback) {
    ExFreeToNPagedLookasideList(feedback ? &m_FeedbackBufferPool : &m_BufferPool, context->buffer);
    ExFreeToNPagedLookasideList(feedback ? &m_FeedbackUrbPool : &m_UrbPool, context->urb);
    m_Io->FreeIrp(context->irp);
    ExFreeToNPagedLookasideList(&m_ContextPool, context);
}

void CUSBStreamBase::FreeContextSlots(TransferContext** busy, TransferContext** free, bool feedback) {
    for (ULONG i = 0; i < kMaxUrbDepth; ++i) {
        if (free[i] != nullptr) {
            FreeTransferContext(free[i], feedback);
            free[i] = nullptr;
        }
        // Busy contexts belong to the stack until their completion; Stop and Close wait for it.
        busy[i] = nullptr;
    }
}

NTSTATUS CUSBStreamBase::ReleaseTransferContexts() {
    if (!m_PoolsMade) {
        return STATUS_SUCCESS;
    }
    FreeContextSlots(m_BusySlots, m_FreeSlots, false);
    // Without feedback contexts these arrays hold only nulls, so the call frees nothing.
    FreeContextSlots(m_FeedbackBusySlots, m_FeedbackFreeSlots, true);
    return STATUS_SUCCESS;
}

// Moves a context from its free slot to the busy slot of the same index. Searching just the first
// m_UrbDepth slots is what limits the URBs in flight. BeginDataUrb and SendPreparedUrbs call this
// under m_SendLock, so the order is send lock, then context lock; taking them the other way round
// could deadlock.
TransferContext* CUSBStreamBase::TakeContext(PKSPIN_LOCK lock, TransferContext** busy, TransferContext** free) {
    TransferContext* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    for (ULONG i = 0; i < m_UrbDepth && i < kMaxUrbDepth; ++i) {
        if (busy[i] == nullptr && free[i] != nullptr) {
            found = free[i];
            busy[i] = found;
            free[i] = nullptr;
            break;
        }
    }
    KeReleaseSpinLock(lock, irql);
    return found;
}

void CUSBStreamBase::GiveBackContext(PKSPIN_LOCK lock, TransferContext** busy, TransferContext** free,
                                     TransferContext* context) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    // The IRP is reset before the context appears in the free slot, since another processor may
    // take it as soon as the lock is released.
    IoReuseIrp(context->irp, STATUS_NOT_SUPPORTED);
    free[context->index] = context;
    busy[context->index] = nullptr;
    KeReleaseSpinLock(lock, irql);
}

TransferContext* CUSBStreamBase::GetFreeTransferContext() {
    return TakeContext(&m_ContextLock, m_BusySlots, m_FreeSlots);
}

void CUSBStreamBase::ReturnTransferContext(TransferContext* context) {
    GiveBackContext(&m_ContextLock, m_BusySlots, m_FreeSlots, context);
}

TransferContext* CUSBStreamBase::GetFreeFeedbackContext() {
    return TakeContext(&m_FeedbackLock, m_FeedbackBusySlots, m_FeedbackFreeSlots);
}

void CUSBStreamBase::ReturnFeedbackContext(TransferContext* context) {
    GiveBackContext(&m_FeedbackLock, m_FeedbackBusySlots, m_FeedbackFreeSlots, context);
}

// Builds URB-depth data URBs under one hold of the send lock and submits them after it.
NTSTATUS CUSBStreamBase::SendPreparedUrbs(const char* caller) {
    KIRQL irql;
    KeAcquireSpinLock(&m_SendLock, &irql);
    TransferContext* ready[kMaxUrbDepth] = {};
    ULONG count = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_UrbDepth && i < kMaxUrbDepth; ++i) {
        TransferContext* context = GetFreeTransferContext();
        if (context == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        PrepareDataUrb(context);
        // This just fills in the IRP and counts it as pending. The actual call to the lower driver
        // waits until the lock is released, because the completion can run inside that call.
        SubmitIrp(context, UrbCompletionRoutine);
        ready[count++] = context;
    }
    KeReleaseSpinLock(&m_SendLock, irql);
    // Every prepared IRP is sent even if an earlier one fails or the contexts ran out. Each is
    // already counted as pending, and only its completion takes the count back; one left unsent
    // would block WaitForIdle for good.
    for (ULONG i = 0; i < count; ++i) {
        const NTSTATUS sent = m_Io->CallLowerDriver(ready[i]->irp);
        if (!NT_SUCCESS(sent)) {
            DbgPrint("%s Idx = %d Call USBD failed ntStatus = 0x%08x", caller, i, sent);
            status = sent;
        }
    }
    return status;
}

// --- Submission and completion -------------------------------------------------------------------

void CUSBStreamBase::UpdateStartFrame() {
    const ULONG earliest = GetCurrentFrame() + kFirstFrameLead;
    // The signed difference also works when the frame counter wraps: a next frame of 0xFFFFFFFE
    // against an earliest of 5 gives -7 and is moved up to 5. A start frame that is far enough
    // ahead is left as it is.
    if (static_cast<LONG>(m_NextStartFrame - earliest) < 0) {
        m_NextStartFrame = earliest;
    }
}

void CUSBStreamBase::SetStartFrame(struct _URB_ISOCH_TRANSFER& transfer) {
    if (!m_ExplicitFrame) {
        transfer.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
        transfer.StartFrame = 0;
        return;
    }
    // Only the first URBs after Start, as many as the depth, are checked against the bus clock.
    // Later ones follow without a gap: with 10 ms URBs a start at 1011 is followed by 1021 and
    // 1031. m_NextStartFrame has no lock of its own here, so callers must not run this side by
    // side.
    if (m_StartCountdown > 0) {
        InterlockedDecrement(&m_StartCountdown);
        UpdateStartFrame();
    }
    transfer.StartFrame = m_NextStartFrame;
    m_NextStartFrame += m_MsPerUrb;
}

// Prepares the IRP but does not send it; the caller must pass it to the lower driver afterwards.
// The count rises first so that a completion inside that call finds its URB counted. The three
// TRUE arguments run the routine on success, error and cancel alike, which the pending count
// relies on.
NTSTATUS CUSBStreamBase::SubmitIrp(TransferContext* context, PIO_COMPLETION_ROUTINE routine) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(context->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = context->urb;
    IoSetCompletionRoutine(context->irp, routine, context, TRUE, TRUE, TRUE);
    if (InterlockedIncrement(&m_PendingUrbs) == 1) {
        KeClearEvent(&m_IdleEvent);
    }
    return STATUS_SUCCESS;
}

void CUSBStreamBase::CompletedOne() {
    if (InterlockedDecrement(&m_PendingUrbs) == 0) {
        KeSetEvent(&m_IdleEvent, 0, FALSE);
    }
}

void CUSBStreamBase::SignalTransferError() {
    // A failure replaces a wanted resubmit, and of several failing URBs just the first sets the
    // event, so one burst of errors leads to one recovery.
    if (InterlockedExchange(&m_TransferEvent, TransferFailed) != TransferFailed) {
        KeSetEvent(&m_ControlEvent, 0, FALSE);
    }
}

NTSTATUS CUSBStreamBase::UrbCompletionRoutine(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
    auto* transfer = static_cast<TransferContext*>(context);
    return transfer->owner->OnUrbComplete(deviceObject, irp, transfer);
}

// Can run at DISPATCH_LEVEL, where engineMutex cannot be waited for, so it leaves a mark for the
// control thread instead of resubmitting. The compare-exchange sets the mark only where there is
// none, which merges several completions and never hides a failure. Outside Running the URB just
// comes back.
NTSTATUS CUSBStreamBase::OnUrbComplete(PDEVICE_OBJECT, PIRP irp, TransferContext* context) {
    if (m_StreamState == Running) {
        if (NT_SUCCESS(irp->IoStatus.Status) && USBD_SUCCESS(context->urb->UrbHeader.Status)) {
            if (InterlockedCompareExchange(&m_TransferEvent, ResubmitWanted, NoTransferEvent) == NoTransferEvent) {
                KeSetEvent(&m_ControlEvent, 0, FALSE);
            }
        } else {
            SignalTransferError();
        }
    }
    // The context is returned before the count drops, because at zero a waiting Close may free the
    // slots, and it frees only contexts that are in their free slot.
    ReturnTransferContext(context);
    CompletedOne();
    // Keeps the I/O manager from finishing the IRP, which belongs to the context and is reused.
    // The context may already be in use again or freed here, so nothing of it is touched any more.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUSBStreamBase::ControlLoop() {
    PVOID events[] = {&m_ControlEvent, &m_StopEvent};
    for (;;) {
        const NTSTATUS woken =
            KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        // Keeps Start, Stop and Close out for the whole round, so the state cannot change between
        // the checks and the sending.
        engineMutex.Lock();
        if (woken == STATUS_WAIT_0 && m_StreamState == Running) {
            // The mark is cleared before the refill, so a URB that completes meanwhile sets it
            // anew and wakes the thread again.
            if (InterlockedCompareExchange(&m_TransferEvent, NoTransferEvent, ResubmitWanted) == ResubmitWanted) {
                // One wake-up can stand for several finished URBs, so this sends until SendUrb
                // fails, which it does with STATUS_BUFFER_TOO_SMALL once no context is free.
                while (m_StreamState == Running && !m_DeviceGone && NT_SUCCESS(SendUrb())) {
                }
            } else if (m_TransferEvent == TransferFailed) {
                DbgPrint("Error_ErrorOccur, m_StreamState = %d\n", m_StreamState);
                NTSTATUS status = STATUS_SUCCESS;
                if (m_StreamState == Running) {
                    status = Recover();
                    // Without the device there is nothing left to serve, so the thread ends itself
                    // through its own stop event at the end of this round.
                    if (status == STATUS_DEVICE_NOT_CONNECTED) {
                        KeSetEvent(&m_StopEvent, 0, FALSE);
                    }
                }
                DbgPrint("Error_ErrorOccur ntStatus = %x\n", status);
            }
        }
        engineMutex.Unlock();
        if (KeReadStateEvent(&m_StopEvent) != 0) {
            break;
        }
    }
    KeSetEvent(&m_ThreadExitedEvent, 0, FALSE);
}

// Runs on the control thread with engineMutex held, and that keeps new URBs from being sent while
// it waits for the old ones. It resets the port, pauses, selects zero bandwidth and then restarts
// the pipe in the same format. If either of the last two steps fails, the port is cycled.
NTSTATUS CUSBStreamBase::Recover() {
    PAGED_CODE();
    if (m_Io == nullptr || m_Device == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    PDEVICE_OBJECT deviceObject = m_Device->GetDeviceObject();
    if (deviceObject != nullptr) {
        ObReferenceObject(deviceObject);
    }
    WaitForIdle();
    InterlockedExchange(&m_TransferEvent, NoTransferEvent);
    NTSTATUS status = STATUS_SUCCESS;
    // The result is used as a sign that the device is gone: true ends the recovery and makes
    // BeginDataUrb refuse further work.
    m_DeviceGone = m_Io->ResetPortIfNeeded() ? 1 : 0;
    if (m_DeviceGone) {
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else {
        LARGE_INTEGER delay;
        delay.QuadPart = -kRecoverDelay100ns;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        status = SelectZeroBandwidth();
        if (!NT_SUCCESS(status)) {
            m_Io->CyclePort();
        } else {
            SendParameters(m_RunningClient, true);
            status = Restart();
            if (!NT_SUCCESS(status)) {
                m_Io->CyclePort();
            }
        }
    }
    if (deviceObject != nullptr) {
        ObDereferenceObject(deviceObject);
    }
    return status;
}

// Sets the pipe up again without leaving the Running state or making new contexts. It relies on
// Recover having waited for idle; only then is it right to set the pending count to zero.
NTSTATUS CUSBStreamBase::Restart() {
    PAGED_CODE();
    if (m_RunningClient == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR alternateSetting = 0;
    NTSTATUS status = FindAltSetting(&m_RunningClient->format, &alternateSetting);
    if (NT_SUCCESS(status)) {
        status = SelectAlternateSetting(alternateSetting, m_RunningClient);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_ReadPosition = 0;
    m_WritePosition = 0;
    m_PendingUrbs = 0;
    OnRestart();
    m_NextStartFrame = GetCurrentFrame() + kRestartFrameLead;
    // The mark and the event are cleared before the refill, as the new URBs may complete at once
    // and set them.
    InterlockedExchange(&m_TransferEvent, NoTransferEvent);
    KeClearEvent(&m_ControlEvent);
    return FillUrbDepth();
}

// The aborted URBs still come back through their completion routine, which returns their contexts,
// so a caller that needs them all back must wait for idle afterwards.
NTSTATUS CUSBStreamBase::AbortPipe() {
    PAGED_CODE();
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    if (m_Io == nullptr || pipe == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PURB urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(struct _URB_PIPE_REQUEST), kUsbStreamUrbTag));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
    NTSTATUS status = m_Io->SendUrbSync(urb);
    ExFreePoolWithTag(urb, kUsbStreamUrbTag);
    return status;
}

NTSTATUS CUSBStreamBase::SetContentId(ULONG contentId, PVOID) {
    if (m_Io == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    PUSBD_PIPE_INFORMATION pipe = DataPipe();
    DRMFORWARD forward{};
    forward.Flags = 0;
    forward.DeviceObject = m_Io->GetLowerDevice();
    // The pipe handle tells the lower driver which pipe the protected content goes to. Before a
    // setting is selected there is no pipe and both fields stay null.
    forward.FileObject = pipe != nullptr ? pipe->PipeHandle : nullptr;
    forward.Context = pipe != nullptr ? pipe->PipeHandle : nullptr;
    return PcForwardContentToDeviceObject(contentId, nullptr, &forward);
}
