// The UAC 1.0 HAL's start and stop, and its interrupt thread: the thread reads the audio-control
// interface's status endpoint (a two-byte status word per event) and turns each word naming an
// entity into the unit's re-read, its nodes' read-back and a control-change notification, or, for
// a terminal, into a fresh look at every engine's wave subdevice.
#include "HalUAC10.h"

#include "UacUnit.h"

#include <cstring>

namespace {

constexpr KPRIORITY kThreadPriority = 24;
constexpr UCHAR kAudioClass = 1;
constexpr UCHAR kAudioControlSubclass = 1;
constexpr USHORT kStatusWordBytes = 2;

// Fixed sizes of the thread's transfer and abort requests and of its event.
constexpr ULONG kTransferUrbBytes = 72;
constexpr ULONG kAbortUrbBytes = 24;
constexpr ULONG kEventBytes = 16;

// Completion routine for the transfers of both HALs. It may run at DISPATCH_LEVEL, so it just
// wakes the thread, and the pageable handling happens there. STATUS_MORE_PROCESSING_REQUIRED stops
// the I/O manager from finishing the IRP, which leaves it with the thread to reuse or free.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Takes the larger of the fixed size and the structure's own size, so a block of this size holds
// the whole structure. Allocation, clearing and the header length must all use this one value.
ULONG TransferUrbBytes() {
    return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) > kTransferUrbBytes ? sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)
                                                                        : kTransferUrbBytes;
}
ULONG AbortUrbBytes() {
    return sizeof(_URB_PIPE_REQUEST) > kAbortUrbBytes ? sizeof(_URB_PIPE_REQUEST) : kAbortUrbBytes;
}

} // namespace

// Fills the URB and the IRP's next stack location but neither clears the event nor sends anything;
// the caller does both. It has to run before every submission, because IoReuseIrp wipes the stack
// location and a finished transfer has overwritten the length. The URB must be at least
// HalTransferUrbBytes() long, since that much is cleared.
void PrepareHalTransfer(PURB urb, USBD_PIPE_HANDLE pipe, PUCHAR buffer, ULONG length, PIRP irp, PKEVENT event) {
    std::memset(urb, 0, TransferUrbBytes());
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->UrbHeader.Length = static_cast<USHORT>(TransferUrbBytes());
    auto& transfer = urb->UrbBulkOrInterruptTransfer;
    transfer.PipeHandle = pipe;
    // With short transfers allowed, a packet smaller than the buffer still completes with success,
    // so the reader must check the length.
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = buffer;
    // On submission this is the buffer's capacity; on completion the USB stack replaces it with
    // the number of bytes received, which both threads test.
    transfer.TransferBufferLength = length;
    transfer.TransferBufferMDL = nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The three TRUE values ask for the routine on success, error and cancellation alike, so a
    // cancelled transfer also sets the event its thread waits for.
    IoSetCompletionRoutine(irp, SignalEvent, event, TRUE, TRUE, TRUE);
}

// Gives the 2.0 thread the allocation size that PrepareHalTransfer clears.
ULONG HalTransferUrbBytes() {
    return TransferUrbBytes();
}

namespace {

// The status-pipe transfer: an interrupt IN of the two-byte status word, completing into the
// event.
void PrepareTransfer(PURB urb, USBD_PIPE_HANDLE pipe, PUCHAR word, PIRP irp, PKEVENT event) {
    PrepareHalTransfer(urb, pipe, word, kStatusWordBytes, irp, event);
}

} // namespace

// The body has already set m_ThreadEndedEvent when the thread ends itself here, which is why
// EndHalThread also waits for the thread object.
VOID HalUAC10Thread(PVOID context) {
    static_cast<CHalUAC10*>(context)->RunInterruptThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Looks for a status pipe on alternate setting 0 of the control interface and starts the thread if
// there is one. A device without such a pipe is no failure: its units are started all the same.
NTSTATUS CHalUAC10::Start() {
    PAGED_CODE();
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PURB select = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR configuration = io->GetConfigurationDescriptor();
    // An existing thread leaves control null, so a second Start does not replace the
    // m_InterfaceInfo that thread relies on. The -1 accepts any interface protocol.
    PUSB_INTERFACE_DESCRIPTOR control =
        configuration == nullptr || m_Thread != nullptr
            ? nullptr
            : USBD_ParseConfigurationDescriptorEx(configuration, configuration, m_ControlInterfaceNumber, 0,
                                                  kAudioClass, kAudioControlSubclass, -1);
    if (control != nullptr && control->bNumEndpoints != 0) {
        status = SelectControlInterface(io, control, &select);
        if (!NT_SUCCESS(status)) {
            io->Release();
            return status;
        }
        LONG pipe = -1;
        // The first match ends the scan. NumberOfPipes can be used as the bound because
        // SelectControlInterface has checked it against the size of the copied block.
        for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes && pipe < 0; ++i) {
            const USBD_PIPE_INFORMATION& p = m_InterfaceInfo->Pipes[i];
            if (USB_ENDPOINT_DIRECTION_IN(p.EndpointAddress) && p.PipeType == UsbdPipeTypeInterrupt &&
                p.MaximumPacketSize == kStatusWordBytes) {
                pipe = static_cast<LONG>(i);
            }
        }
        if (pipe >= 0) {
            // Set before the thread is created, since the thread uses it at once to look up its
            // pipe handle; a failed creation takes it back.
            m_StatusPipeIndex = pipe;
            status = CreateHalThread(HalUAC10Thread, kThreadPriority);
            if (!NT_SUCCESS(status)) {
                m_StatusPipeIndex = -1;
            }
        }
        // Without a thread nobody needs the pipe table. A non-negative index therefore tells Stop
        // that there is a thread to end.
        if (m_StatusPipeIndex < 0) {
            ExFreePoolWithTag(m_InterfaceInfo, kHalUrbTag);
            m_InterfaceInfo = nullptr;
        }
    }
    // A failure to create the thread keeps the units from being started.
    if (NT_SUCCESS(status)) {
        StartUnits();
    }
    if (select != nullptr) {
        ExFreePoolWithTag(select, kHalUrbTag);
    }
    io->Release();
    return status;
}


// On success the caller owns the URB in *selectUrb and frees it with kHalUrbTag, while
// m_InterfaceInfo holds a separate copy of the answer. On every failure *selectUrb is null and the
// URB is already freed.
NTSTATUS CHalUAC10::SelectControlInterface(PUSBDEVICEIO io, PUSB_INTERFACE_DESCRIPTOR control, PURB* selectUrb) {
    *selectUrb = nullptr;
    const ULONG urbBytes = GET_SELECT_INTERFACE_REQUEST_SIZE(control->bNumEndpoints);
    // The size of the interface block alone, from Interface to the end of the request; the answer
    // is later measured against it.
    const ULONG blockBytes = urbBytes - offsetof(struct _URB_SELECT_INTERFACE, Interface);
    PURB select = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, urbBytes, kHalUrbTag));
    if (select == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    select->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    select->UrbHeader.Length = static_cast<USHORT>(urbBytes);
    select->UrbSelectInterface.ConfigurationHandle = io->GetConfigurationHandle();
    select->UrbSelectInterface.Interface.Length = static_cast<USHORT>(blockBytes);
    select->UrbSelectInterface.Interface.InterfaceNumber = m_ControlInterfaceNumber;
    select->UrbSelectInterface.Interface.AlternateSetting = 0;
    for (ULONG i = 0; i < control->bNumEndpoints; ++i) {
        select->UrbSelectInterface.Interface.Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    NTSTATUS status = io->SendUrbSync(select);
    const PUSBD_INTERFACE_INFORMATION answered = &select->UrbSelectInterface.Interface;
    // The answered block must lie inside the request and hold the pipes it counts.
    if (NT_SUCCESS(status) &&
        (answered->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) || answered->Length > blockBytes ||
         answered->NumberOfPipes > control->bNumEndpoints ||
         offsetof(USBD_INTERFACE_INFORMATION, Pipes) + answered->NumberOfPipes * sizeof(USBD_PIPE_INFORMATION) >
             answered->Length)) {
        // A request that succeeded but came back with an unusable block counts as failed. For an
        // interface with one endpoint, an answer that counts two pipes ends here, so later loops
        // over Pipes stay inside the copy.
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(select, kHalUrbTag);
        return status;
    }
    // The older copy goes only once the new answer has been accepted; a failed request leaves it
    // in place.
    if (m_InterfaceInfo != nullptr) {
        ExFreePoolWithTag(m_InterfaceInfo, kHalUrbTag);
    }
    // The copy is needed because the pipe handles are used long after the select URB has been
    // freed.
    m_InterfaceInfo =
        static_cast<PUSBD_INTERFACE_INFORMATION>(AllocateZeroedPool(NonPagedPoolNx, answered->Length, kHalUrbTag));
    if (m_InterfaceInfo == nullptr) {
        ExFreePoolWithTag(select, kHalUrbTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(m_InterfaceInfo, answered, answered->Length);
    *selectUrb = select;
    return STATUS_SUCCESS;
}

// Creates the thread for either HAL with this object as its context. On success m_Thread holds a
// reference that EndHalThread drops. Both events are cleared first: a leftover stop would end the
// new thread at its first wait, and a leftover end would let a later stop pass too early.
NTSTATUS CHalUAC10::CreateHalThread(PKSTART_ROUTINE routine, KPRIORITY priority) {
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ThreadEndedEvent);
    HANDLE handle = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, routine, this);
    if (NT_SUCCESS(status)) {
        status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode,
                                           reinterpret_cast<PVOID*>(&m_Thread), nullptr);
        if (NT_SUCCESS(status)) {
            KeSetPriorityThread(m_Thread, priority);
        } else {
            // The thread runs without its object: wait it out through its ended event.
            KeSetEvent(&m_StopEvent, IO_NO_INCREMENT, FALSE);
            // After this wait the body no longer uses the object's members, so the caller can free
            // m_InterfaceInfo on its failure path.
            KeWaitForSingleObject(&m_ThreadEndedEvent, Executive, KernelMode, FALSE, nullptr);
        }
        // Closing the handle does not end the thread; the referenced object is what is waited on
        // later.
        ZwClose(handle);
    }
    return status;
}

// Call this only after CreateHalThread has succeeded, and never from the thread itself: the waits
// have no timeout, so either mistake would block for good. The pipe table is freed after the waits
// because the thread reads it when it starts.
void CHalUAC10::EndHalThread() {
    KeSetEvent(&m_StopEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&m_ThreadEndedEvent, Executive, KernelMode, FALSE, nullptr);
    if (m_Thread != nullptr) {
        // The thread object is signalled once the thread has fully left.
        KeWaitForSingleObject(m_Thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(m_Thread);
        m_Thread = nullptr;
    }
    if (m_InterfaceInfo != nullptr) {
        ExFreePoolWithTag(m_InterfaceInfo, kHalUrbTag);
        m_InterfaceInfo = nullptr;
    }
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ThreadEndedEvent);
}

// Units are stopped while the interrupt thread still runs. Resetting the index keeps a second Stop
// from waiting for a thread that no longer exists.
NTSTATUS CHalUAC10::Stop() {
    PAGED_CODE();
    StopUnits();
    if (m_StatusPipeIndex >= 0) {
        EndHalThread();
        m_StatusPipeIndex = -1;
    }
    return STATUS_SUCCESS;
}

// Keeps one interrupt transfer outstanding at a time, reusing the same IRP, URB and event, and
// handles each word before asking for the next.
void CHalUAC10::RunInterruptThread() {
    PUSBDEVICEIO io = nullptr;
    PURB transfer = nullptr;
    PURB abort = nullptr;
    PIRP irp = nullptr;
    // The transfer writes into this stack array, so the function must not return while one is
    // pending. KernelMode waits keep the stack resident meanwhile.
    UCHAR word[kStatusWordBytes] = {};
    const USBD_PIPE_HANDLE pipe = m_InterfaceInfo->Pipes[m_StatusPipeIndex].PipeHandle;
    const ULONG eventBytes = sizeof(KEVENT) > kEventBytes ? sizeof(KEVENT) : kEventBytes;
    auto* event = static_cast<PKEVENT>(AllocateZeroedPool(NonPagedPoolNx, eventBytes, kHalUac10Tag));
    if (event == nullptr) {
        // Even this early exit must report the end, because EndHalThread waits for it without a
        // timeout.
        KeSetEvent(&m_ThreadEndedEvent, IO_NO_INCREMENT, FALSE);
        return;
    }
    // Signalled, so that every way out finds nothing pending.
    KeInitializeEvent(event, NotificationEvent, TRUE);
    bool running = NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)));
    if (running) {
        transfer = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, TransferUrbBytes(), kHalUac10Tag));
        abort = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, AbortUrbBytes(), kHalUac10Tag));
        irp = io->AllocateIrp();
        running = transfer != nullptr && abort != nullptr && irp != nullptr;
    }
    if (running) {
        PrepareTransfer(transfer, pipe, word, irp, event);
        // Cleared before the send: clearing afterwards could erase the signal of a transfer that
        // finished at once.
        KeClearEvent(event);
        // STATUS_PENDING counts as success for NT_SUCCESS, so a queued transfer keeps the thread
        // running.
        running = NT_SUCCESS(io->CallLowerDriver(irp));
    }
    if (io != nullptr) {
        io->Release();
        io = nullptr;
    }
    if (running) {
        // Every unit whose id is below the unit count is read once.
        for (ULONG k = 0, n = GetUsbUnitCount(); k < n; ++k) {
            HalHandleInterrupt(k);
        }
    }
    while (running) {
        PVOID objects[2] = {event, &m_StopEvent};
        const NTSTATUS woke = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                                       nullptr);
        if (woke == STATUS_WAIT_0) {
            // A failed or cancelled transfer ends the thread without a retry. The event is still
            // set here, so the wait after the loop returns at once.
            if (!NT_SUCCESS(irp->IoStatus.Status)) {
                break;
            }
            // A transfer shorter than the status word carries no event: the word is not read.
            if (transfer->UrbBulkOrInterruptTransfer.TransferBufferLength >= kStatusWordBytes &&
                (word[0] & 0x0F) == 0) {
                HalHandleInterrupt(word[1]);
            }
            KeClearEvent(event);
            IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
            PrepareTransfer(transfer, pipe, word, irp, event);
            running = NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)));
            if (running) {
                running = NT_SUCCESS(io->CallLowerDriver(irp));
                io->Release();
                io = nullptr;
            }
        } else {
            // The abort needs its own URB because the USB stack still holds the transfer's. It
            // makes the pending transfer complete as cancelled, which sets the event.
            std::memset(abort, 0, AbortUrbBytes());
            abort->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
            abort->UrbHeader.Length = static_cast<USHORT>(AbortUrbBytes());
            abort->UrbPipeRequest.PipeHandle = pipe;
            NTSTATUS aborted = STATUS_UNSUCCESSFUL;
            if (NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)))) {
                aborted = io->SendUrbSync(abort);
                io->Release();
                io = nullptr;
            }
            // Without the abort (the device object refuses requests once the device is gone) the
            // transfer is cancelled, so that the wait below ends.
            if (!NT_SUCCESS(aborted) && KeReadStateEvent(event) == 0) {
                IoCancelIrp(irp);
            }
            // A finished abort does not prove that the completion routine has run; the event does.
            KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
            running = false;
        }
    }
    // The USB stack writes to the URB and to word, and the completion routine to the event, so
    // none of them may go while a transfer is pending.
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    ExFreePoolWithTag(event, kHalUac10Tag);
    if (abort != nullptr) {
        ExFreePoolWithTag(abort, kHalUac10Tag);
    }
    if (transfer != nullptr) {
        ExFreePoolWithTag(transfer, kHalUac10Tag);
    }
    if (irp != nullptr && NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)))) {
        io->FreeIrp(irp);
        io->Release();
    }
    // Must stay the last use of the object: whoever waits for this event may go on to free what
    // the thread used.
    KeSetEvent(&m_ThreadEndedEvent, IO_NO_INCREMENT, FALSE);
}

// Has the unit re-read itself, then reports each linked node, or refreshes the engines for a
// terminal. An unknown id or a failed re-read returns its error and notifies nobody.
NTSTATUS CHalUAC10::HalHandleInterrupt(ULONG id) {
    PAGED_CODE();
    PUNIT unit = nullptr;
    NTSTATUS status = FindUsbUnit(id, &unit);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* usbUnit = static_cast<CUACUnit*>(unit);
    const ULONG kind = usbUnit->GetKind();
    ULONG nodeIndex = 0;
    // The status word carries just an entity id, so control and channel are passed as 0; the node
    // index that comes back is not used here.
    status = usbUnit->OnInterrupt(0, 0, &nodeIndex);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (kind != kUnitKindInputTerminal && kind != kUnitKindOutputTerminal) {
        ULONG count = 0;
        usbUnit->GetLinkedCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PUNIT node = nullptr;
            // A node that cannot be fetched or read back gets no notification, but the remaining
            // nodes still do.
            if (!NT_SUCCESS(usbUnit->GetLinkedNode(i, &node)) || !NT_SUCCESS(node->ReadBackValues())) {
                continue;
            }
            // The message can live on the stack because ExNotifyCallback runs the registered
            // routines before it returns. The third word tells them which node changed.
            ULONG message[4] = {1, 1, node->GetIndex(), 0};
            if (callbackObject != nullptr) {
                ExNotifyCallback(callbackObject, message, nullptr);
            }
        }
        return STATUS_SUCCESS;
    }
    return UpdateEngineSubdevices();
}
