// The UAC 2.0 HAL's start and stop, and its interrupt thread: the thread reads the audio-control
// interface's interrupt endpoint (the six-byte interrupt data message) and hands each message
// about an entity of that interface to HandleEntityInterrupt; an optional bulk IN endpoint of the
// interface is drained. HandleEntityInterrupt passes a message on to its unit.
#include "HalUAC20.h"

#include "Uac10Units.h"

#include <cstring>

namespace {

constexpr KPRIORITY kThreadPriority = 16;
constexpr USHORT kMessageBytes = 6;
constexpr ULONG kBulkBytes = 512;
constexpr ULONG kEventBytes = 16;
// The terminal control whose interrupt is a connector change.
constexpr ULONG kTerminalConnector = 2;

} // namespace

// Like the 1.0 entry routine, it ends the thread only after the body has set m_ThreadEndedEvent.
VOID HalUAC20Thread(PVOID context) {
    static_cast<CHalUAC20*>(context)->RunInterruptThread20();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Selects the control interface, picks the pipes from the answer and starts the thread when a
// six-byte interrupt pipe exists. A device without one still starts successfully.
NTSTATUS CHalUAC20::Start() {
    PAGED_CODE();
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUSB_CONFIGURATION_DESCRIPTOR configuration = io->GetConfigurationDescriptor();
    // A set m_InterruptPipeIndex means that the thread already runs; control is then null, and a
    // second Start returns success without touching it.
    PUSB_INTERFACE_DESCRIPTOR control =
        configuration == nullptr || m_InterruptPipeIndex != kNoPipe
            ? nullptr
            : USBD_ParseConfigurationDescriptorEx(configuration, configuration, m_ControlInterfaceNumber, 0, 1, 1, -1);
    if (control == nullptr || control->bNumEndpoints == 0) {
        io->Release();
        return status;
    }
    PURB select = nullptr;
    status = SelectControlInterface(io, control, &select);
    if (status == STATUS_INSUFFICIENT_RESOURCES && select == nullptr && m_InterfaceInfo == nullptr) {
        io->Release();
        return STATUS_SUCCESS; // no memory for the request: the device runs without the thread
    }
    // There is no URB to free on this path, since SelectControlInterface hands one over only on
    // success.
    if (!NT_SUCCESS(status)) {
        io->Release();
        return status;
    }
    // The pipe handles have been copied to m_InterfaceInfo, so the request is no longer needed.
    ExFreePoolWithTag(select, kHalUrbTag);
    io->Release();
    // IN pipes in order: the first interrupt pipe of six bytes and the first bulk pipe; a second
    // pipe of either kind ends the scan.
    for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& p = m_InterfaceInfo->Pipes[i];
        if (!USB_ENDPOINT_DIRECTION_IN(p.EndpointAddress)) {
            continue;
        }
        if (p.PipeType == UsbdPipeTypeInterrupt) {
            if (m_InterruptPipeIndex != kNoPipe) {
                break;
            }
            // An interrupt pipe of another size is passed over without ending the scan: sizes 8
            // and then 6 select the second pipe.
            if (p.MaximumPacketSize == kMessageBytes) {
                m_InterruptPipeIndex = static_cast<UCHAR>(i);
            }
        } else if (p.PipeType == UsbdPipeTypeBulk) {
            if (m_BulkPipeIndex != kNoPipe) {
                break;
            }
            m_BulkPipeIndex = static_cast<UCHAR>(i);
        }
    }
    if (m_InterruptPipeIndex != kNoPipe) {
        // Both indices must be final before this call, because the new thread reads them as it
        // starts.
        status = CreateHalThread(HalUAC20Thread, kThreadPriority);
        if (!NT_SUCCESS(status)) {
            m_InterruptPipeIndex = kNoPipe;
        }
    }
    // Reached without a suitable pipe as well as after a failed creation. A bulk pipe alone does
    // not justify a thread, so its index is dropped too.
    if (m_InterruptPipeIndex == kNoPipe) {
        m_BulkPipeIndex = kNoPipe;
        ExFreePoolWithTag(m_InterfaceInfo, kHalUrbTag);
        m_InterfaceInfo = nullptr;
        return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
    }
    return STATUS_SUCCESS;
}

// The indices are reset after the thread has ended, because it may not have read them yet when
// Stop is called. A repeated Stop finds kNoPipe and does nothing.
NTSTATUS CHalUAC20::Stop() {
    PAGED_CODE();
    if (m_InterruptPipeIndex != kNoPipe) {
        EndHalThread();
        m_InterruptPipeIndex = kNoPipe;
        m_BulkPipeIndex = kNoPipe;
    }
    return STATUS_SUCCESS;
}

// Keeps a message transfer and, if there is such a pipe, a bulk transfer outstanding, each with
// its own IRP, URB and event. An event is clear only while its transfer may be pending, and the
// final waits rely on that. When either transfer fails or cannot be sent again, the whole thread
// ends.
void CHalUAC20::RunInterruptThread20() {
    const ULONG eventBytes = sizeof(KEVENT) > kEventBytes ? sizeof(KEVENT) : kEventBytes;
    auto* message = static_cast<PKEVENT>(AllocateZeroedPool(NonPagedPoolNx, eventBytes, kHalUac20Tag));
    auto* bulk = static_cast<PKEVENT>(AllocateZeroedPool(NonPagedPoolNx, eventBytes, kHalUac20Tag));
    PUSBDEVICEIO io = nullptr;
    PURB messageUrb = nullptr;
    PURB bulkUrb = nullptr;
    PUCHAR bulkBuffer = nullptr;
    PIRP messageIrp = nullptr;
    PIRP bulkIrp = nullptr;
    UCHAR data[kMessageBytes] = {};
    bool running = message != nullptr && bulk != nullptr &&
                   NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)));
    if (io != nullptr) {
        io->Release(); // the device object is the HAL's outer unknown: it outlives this thread
    }
    if (message != nullptr && bulk != nullptr) {
        // Signalled, so that every way out finds nothing pending.
        KeInitializeEvent(message, NotificationEvent, TRUE);
        KeInitializeEvent(bulk, NotificationEvent, TRUE);
    }
    const USBD_PIPE_HANDLE messagePipe = m_InterfaceInfo->Pipes[m_InterruptPipeIndex].PipeHandle;
    const USBD_PIPE_HANDLE bulkPipe =
        m_BulkPipeIndex != kNoPipe ? m_InterfaceInfo->Pipes[m_BulkPipeIndex].PipeHandle : nullptr;
    auto submit = [&](PIRP irp, PURB urb, USBD_PIPE_HANDLE pipe, PUCHAR buffer, ULONG length, PKEVENT event) {
        PrepareHalTransfer(urb, pipe, buffer, length, irp, event);
        // Must come before the call, as a transfer may complete, and set the event, before
        // CallLowerDriver returns.
        KeClearEvent(event);
        const NTSTATUS called = io->CallLowerDriver(irp);
        // If the call fails without the completion routine having run, nobody else would set the
        // event and the final wait would not end.
        if (!NT_SUCCESS(called) && KeReadStateEvent(event) == 0) {
            KeSetEvent(event, IO_NO_INCREMENT, FALSE); // nothing is pending
        }
        return NT_SUCCESS(called);
    };
    // The bulk transfer is sent first. If it cannot be set up, the message transfer is not sent
    // either; if the message transfer then fails, the pending bulk one is cancelled at the end.
    if (running && bulkPipe != nullptr) {
        bulkBuffer = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, kBulkBytes, kHalUac20Tag));
        bulkUrb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, HalTransferUrbBytes(), kHalUac20Tag));
        bulkIrp = io->AllocateIrp();
        running = bulkBuffer != nullptr && bulkUrb != nullptr && bulkIrp != nullptr &&
                  submit(bulkIrp, bulkUrb, bulkPipe, bulkBuffer, kBulkBytes, bulk);
    }
    if (running) {
        messageUrb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, HalTransferUrbBytes(), kHalUac20Tag));
        messageIrp = io->AllocateIrp();
        running = messageUrb != nullptr && messageIrp != nullptr &&
                  submit(messageIrp, messageUrb, messagePipe, data, kMessageBytes, message);
    }
    while (running) {
        PVOID objects[3] = {message, &m_StopEvent, bulk};
        // Without a bulk pipe the bulk event stays signalled from its initialisation, so including
        // it would wake the loop without end. It stands last so that the count can leave it out.
        const ULONG count = bulkIrp != nullptr ? 3 : 2;
        const NTSTATUS woke =
            KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        if (woke == STATUS_WAIT_0) {
            if (!NT_SUCCESS(messageIrp->IoStatus.Status)) {
                break;
            }
            const ULONG received = messageUrb->UrbBulkOrInterruptTransfer.TransferBufferLength;
            // Both words arrive low byte first. With control interface 0, the bytes 00 01 01 02 00
            // 0A give value 0x0201 and index 0x0A00: entity 10, control selector 2, channel 1.
            const USHORT value = static_cast<USHORT>(data[2] | data[3] << 8);
            const USHORT index = static_cast<USHORT>(data[4] | data[5] << 8);
            // Only complete class-specific messages about an interface pass (the two low bits of
            // the first byte are 0), and only those for the current-value attribute, 1. The low
            // byte of index must name this control interface.
            if (received >= kMessageBytes && (data[0] & 3) == 0 && data[1] == 1 &&
                (index & 0xFF) == m_ControlInterfaceNumber) {
                // Runs before the transfer is sent again, so messages are handled one at a time
                // and the buffer cannot change meanwhile. A failure is ignored and the thread goes
                // on.
                HandleEntityInterrupt(index >> 8, value >> 8, value & 0xFF);
            }
            IoReuseIrp(messageIrp, STATUS_NOT_SUPPORTED);
            // Leaves nothing of the old message behind for a shorter one to be mixed with.
            std::memset(data, 0, sizeof(data));
            running = submit(messageIrp, messageUrb, messagePipe, data, kMessageBytes, message);
        } else if (woke == STATUS_WAIT_0 + 2) {
            if (!NT_SUCCESS(bulkIrp->IoStatus.Status)) {
                break;
            }
            IoReuseIrp(bulkIrp, STATUS_NOT_SUPPORTED); // what came is not examined
            running = submit(bulkIrp, bulkUrb, bulkPipe, bulkBuffer, kBulkBytes, bulk);
        } else {
            // The stop event, or a failed wait, ends the loop; transfers still pending are dealt
            // with below.
            running = false;
        }
    }
    // Whatever is still pending is cancelled before it is waited for.
    if (message != nullptr && bulk != nullptr) {
        // A clear event means that the transfer is still out; one that has completed must not be
        // cancelled.
        if (messageIrp != nullptr && KeReadStateEvent(message) == 0) {
            IoCancelIrp(messageIrp);
        }
        if (bulkIrp != nullptr && KeReadStateEvent(bulk) == 0) {
            IoCancelIrp(bulkIrp);
        }
        // IoCancelIrp only asks for cancellation. The buffers, URBs and IRPs may be released once
        // the completion routine has set the event; a transfer that was never sent has its event
        // set already.
        KeWaitForSingleObject(message, Executive, KernelMode, FALSE, nullptr);
        KeWaitForSingleObject(bulk, Executive, KernelMode, FALSE, nullptr);
    }
    for (PVOID block : {static_cast<PVOID>(message), static_cast<PVOID>(bulk), static_cast<PVOID>(messageUrb),
                        static_cast<PVOID>(bulkUrb), static_cast<PVOID>(bulkBuffer)}) {
        if (block != nullptr) {
            ExFreePoolWithTag(block, kHalUac20Tag);
        }
    }
    if (io != nullptr) {
        for (PIRP irp : {messageIrp, bulkIrp}) {
            if (irp != nullptr) {
                io->FreeIrp(irp);
            }
        }
    }
    // Comes after the last use of the object, because the waiter may then free the pipe table.
    KeSetEvent(&m_ThreadEndedEvent, IO_NO_INCREMENT, FALSE);
}

// Passes the control selector and channel to the unit, which answers with the index of the node
// concerned. Unlike the 1.0 handler, this one notifies for that single node and does not walk the
// linked nodes. An unknown entity or a failed re-read returns its error without a notification.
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
    // A terminal's other controls have been re-read by now but do not affect the engines; a
    // connector change makes them look at their wave subdevices again.
    if (controlSelector != kTerminalConnector) {
        return status;
    }
    return UpdateEngineSubdevices();
}
