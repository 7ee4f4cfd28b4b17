// The USB device object's power side: device power changes passed to the HAL, and selective
// suspend - a periodic check hands the USB stack an idle request while the device is quiet, the
// stack's callback asks for D2, and any access through the adapter's hooks cancels the request and
// waits for D0.
#include "UsbAudioDevice.h"

namespace {

constexpr ULONG kTempTag = POOL_TAG("Temp");
// Due times count 100 ns units: 5000 ms * 10000 = 50,000,000, or 5 s. The period below is in plain
// milliseconds, as KeSetTimerEx takes it.
constexpr LONGLONG kIdleFirstDue100ns = 5000 * 10000LL;
constexpr LONG kIdlePeriodMs = 5000;
constexpr LONGLONG kAwakeWait100ns = 500 * 10000LL;
constexpr ULONG kQuerySlack = 16;

// The timer's deferred work.
struct IdleWork {
    CUsbAudioDevice* device;
    PIO_WORKITEM item;
};

// The idle callback's D2 request: the callback waits on its own event until the request is over.
struct SuspendWait {
    CUsbAudioDevice* device;
    PKEVENT done;
};

// The value's data into the caller's buffer when it fits there.
NTSTATUS QueryDeviceValue(HANDLE key, PCWSTR valueName, ULONG size, PVOID data) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG needed = 0;
    // A zero-length query reports the size needed, so one of the two too-small statuses is the
    // expected answer. A plain success would give no size to work with and is turned into a
    // failure.
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    const ULONG bytes = needed + kQuerySlack;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(AllocateZeroedPool(PagedPool, bytes, kUsbDeviceTag));
    if (info == nullptr) {
        return STATUS_NO_MEMORY;
    }
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, bytes, &needed);
    if (NT_SUCCESS(status)) {
        // The test is on the data alone, without the header. Shorter data passes and leaves the
        // rest of the caller's buffer as it was; the caller is not told the length.
        if (info->DataLength > size) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            RtlCopyMemory(data, info->Data, info->DataLength);
        }
    }
    ExFreePoolWithTag(info, kUsbDeviceTag);
    return status;
}

} // namespace

// --- Device power --------------------------------------------------------------------------------

void CUsbAudioDevice::PowerChangeState(POWER_STATE newState) {
    PAGED_CODE();
    const DEVICE_POWER_STATE state = newState.DeviceState;
    if (state == powerState) {
        return;
    }
    AsioLock.Lock();
    // The stop kept for D0 leaves its queue before the restart, so that no cancel lands while the
    // stream starts again; it runs after the restart and completes outside the lock.
    PIRP pendingStop = state == PowerDeviceD0 ? IoCsqRemoveNextIrp(&PendingAsioStop.csq, nullptr) : nullptr;
    PKEVENT switchEvent = SwitchEventOf(ActiveClient);
    if (state == PowerDeviceD0) {
        if (HalPower != nullptr) {
            HalPower->PowerChangeState(newState);
        }
        ExSetTimerResolution(10000, TRUE);
        // A stream whose client let its switch event go meanwhile (its buffers went) stays stopped.
        // A restart the device refuses leaves the rings as they were published and the client its
        // event, without buffer switches: its stop ends the stream and a later start runs.
        if (AsioStoppedByPower != 0 && switchEvent != nullptr) {
            const NTSTATUS restarted = StartAsioStreaming();
            if (NT_SUCCESS(restarted)) {
                ResetRings(switchEvent);
            } else {
                DbgPrint("CUsbAudioDevice::PowerChangeState: the ASIO streams did not start again, 0x%X\n",
                         restarted);
            }
        }
        AsioStoppedByPower = 0;
    } else {
        // A device found gone is not told.
        if (!ResetPortIfNeeded() && HalPower != nullptr) {
            HalPower->PowerChangeState(newState);
        }
        if (AsioRunning != 0) {
            StopAsioStreaming();
            if (switchEvent != nullptr) {
                KeClearEvent(switchEvent);
            }
            // This branch never clears the mark, so going D0, D2, D3 and back to D0 still restarts
            // a stream that was stopped at the first step.
            AsioStoppedByPower = 1;
        }
        ExSetTimerResolution(10000, FALSE);
    }
    // Published after the restart, so SubmitIdleRequest keeps refusing until a change to D0 has
    // done its work.
    powerState = state;
    NTSTATUS stopStatus = STATUS_SUCCESS;
    if (pendingStop != nullptr) {
        stopStatus = StopStreamingLocked(static_cast<AsioClientRecord*>(pendingStop->Tail.Overlay.DriverContext[0]));
    }
    AsioLock.Unlock();
    if (pendingStop != nullptr) {
        EndPendingAsioStop(pendingStop, stopStatus);
    }
}

NTSTATUS CUsbAudioDevice::ReadDeviceParameter(PCWSTR valueName, ULONG size, PVOID data) {
    PAGED_CODE();
    if (valueName == nullptr || data == nullptr || initArg4 == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    struct Query {
        PCWSTR name;
        ULONG size;
        PVOID data;
    } query{valueName, size, data};
    return VisitInstanceKeys(
        u"Device Parameters",
        [](HANDLE key, PVOID context) {
            auto* q = static_cast<Query*>(context);
            return QueryDeviceValue(key, q->name, q->size, q->data);
        },
        &query, true);
}

// --- Selective suspend ---------------------------------------------------------------------------

void CUsbAudioDevice::StartIdleTimer() {
    LARGE_INTEGER due;
    due.QuadPart = -kIdleFirstDue100ns;
    // Setting a timer that is already running replaces its due time, so a second call starts the 5
    // s afresh. The negative value makes the due time relative to now.
    KeSetTimerEx(&IdleTimer, due, kIdlePeriodMs, &IdleDpc);
}

// Runs as a DPC at DISPATCH_LEVEL, where pageable code may not be entered, so it tests for
// idleness and leaves the request itself to a work item.
VOID CUsbAudioDevice::IdleTimerRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<CUsbAudioDevice*>(context);
    auto* work = static_cast<IdleWork*>(AllocateZeroedPool(NonPagedPoolNx, sizeof(IdleWork), kUsbDeviceTag));
    if (work == nullptr) {
        return;
    }
    // Cleared before the item is queued. IdleWorkRoutine sets it again, or the end of this routine
    // does when nothing was queued.
    KeClearEvent(&self->DeferredWorkDone);
    work->device = self;
    work->item = self->IsIdle() ? IoAllocateWorkItem(self->deviceObject) : nullptr;
    if (work->item != nullptr) {
        IoQueueWorkItem(work->item, IdleWorkRoutine, DelayedWorkQueue, work);
        return;
    }
    ExFreePoolWithTag(work, kUsbDeviceTag);
    KeSetEvent(&self->DeferredWorkDone, IO_NO_INCREMENT, FALSE);
}

VOID CUsbAudioDevice::IdleWorkRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<IdleWork*>(context);
    CUsbAudioDevice* self = work->device;
    // The delayed queue may run this well after the tick, so idleness is tested again.
    if (self->IsIdle()) {
        self->SubmitIdleRequest();
    }
    PIO_WORKITEM item = work->item;
    ExFreePoolWithTag(work, kUsbDeviceTag);
    // The object may go as soon as this is set.
    KeSetEvent(&self->DeferredWorkDone, IO_NO_INCREMENT, FALSE);
    IoFreeWorkItem(item);
}

// Hands one idle request to the USB stack. IdlePending admits a single request at a time, and
// IdleDoneEvent is cleared so that EnsureAwake can wait for the request's end. Once the IRP is
// sent, the callback info is freed by IdleRequestCompleted, and the IRP by that routine or by a
// canceller.
NTSTATUS CUsbAudioDevice::SubmitIdleRequest() {
    PAGED_CODE();
    if (powerState != PowerDeviceD0) {
        return STATUS_POWER_STATE_INVALID;
    }
    KIRQL irql;
    KeAcquireSpinLock(&IdleLock, &irql);
    if (InterlockedExchange(&IdlePending, 1) != 0) {
        KeReleaseSpinLock(&IdleLock, irql);
        return STATUS_DEVICE_BUSY;
    }
    KeClearEvent(&IdleDoneEvent);
    auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(
        AllocateZeroedPool(NonPagedPoolNx, sizeof(USB_IDLE_CALLBACK_INFO), kTempTag));
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(initArg3->StackSize + 1), FALSE);
    if (info == nullptr || irp == nullptr) {
        // Nothing was sent, so no completion will come to undo the event and the flag; both are
        // put back before the lock goes.
        KeSetEvent(&IdleDoneEvent, IO_NO_INCREMENT, FALSE);
        IdlePending = 0;
        KeReleaseSpinLock(&IdleLock, irql);
        if (info != nullptr) {
            ExFreePoolWithTag(info, kTempTag);
        }
        if (irp != nullptr) {
            IoFreeIrp(irp);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    info->IdleCallback = IdleCallback;
    info->IdleContext = this;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof(USB_IDLE_CALLBACK_INFO);
    next->Parameters.Others.Argument1 = info;
    IoSetCompletionRoutine(irp, IdleRequestCompleted, this, TRUE, TRUE, TRUE);
    IdleCallbackInfo = info;
    IdleIrp = irp;
    // One count for the completion and one for a canceller. After a cancel, the first to finish
    // takes it from 2 to 1 and the second, reaching 0, frees the IRP. Without a cancel the
    // completion finds IdleIrp still set and frees the IRP without counting.
    IdleIrpRefs = 2;
    KeReleaseSpinLock(&IdleLock, irql);

    if (IsIdle() && powerState == PowerDeviceD0) {
        // With selective suspend on, the periodic check pauses while the request is out;
        // IdleRequestCompleted starts the timer again.
        if (SelectiveSuspend != 0) {
            KeCancelTimer(&IdleTimer);
        }
        return IoCallDriver(initArg3, irp);
    }
    KeAcquireSpinLock(&IdleLock, &irql);
    IdleCallbackInfo = nullptr;
    IdleIrp = nullptr;
    KeSetEvent(&IdleDoneEvent, IO_NO_INCREMENT, FALSE);
    IdlePending = 0;
    KeReleaseSpinLock(&IdleLock, irql);
    ExFreePoolWithTag(info, kTempTag);
    IoFreeIrp(irp);
    return STATUS_UNSUCCESSFUL;
}

VOID CUsbAudioDevice::SuspendCompleted(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
    auto* wait = static_cast<SuspendWait*>(context);
    // The event pointer is copied before the record is freed, and the event is set last: that lets
    // IdleCallback return, and the event lives on its stack.
    PKEVENT done = wait->done;
    ExFreePoolWithTag(wait, kTempTag);
    KeSetEvent(done, IO_NO_INCREMENT, FALSE);
}

// Called by the USB stack when the device may suspend. It blocks until the D2 request is over,
// because the stack expects the power-down to be done when the callback returns. Without memory
// for the wait record it returns with no power change.
VOID CUsbAudioDevice::IdleCallback(PVOID context) {
    auto* self = static_cast<CUsbAudioDevice*>(context);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    auto* wait = static_cast<SuspendWait*>(AllocateZeroedPool(NonPagedPoolNx, sizeof(SuspendWait), kTempTag));
    if (wait == nullptr) {
        return;
    }
    wait->device = self;
    wait->done = &done;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD2;
    const NTSTATUS status = PoRequestPowerIrp(self->initArg4, IRP_MN_SET_POWER, state, SuspendCompleted, wait, nullptr);
    // Pending means SuspendCompleted will run and free the record. After an error it does not run,
    // so the record is freed here.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    } else if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(wait, kTempTag);
    }
}

VOID CUsbAudioDevice::PowerUpCompleted(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
    // Set whatever status the D0 request ended with: it tells that the request is over, not that
    // it worked.
    KeSetEvent(&static_cast<CUsbAudioDevice*>(context)->PowerUpDone, IO_NO_INCREMENT, FALSE);
}

void CUsbAudioDevice::FreeIdleIrp(PIRP irp) {
    IoFreeIrp(irp);
    KeSetEvent(&IdleDoneEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS CUsbAudioDevice::IdleRequestCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<CUsbAudioDevice*>(context);
    const NTSTATUS status = irp->IoStatus.Status;
    // A request cancelled after the callback reached D2 leaves the device there, so D0 is asked
    // for. If the cancel came before the callback, powerState is still D0 and nothing is asked.
    if (!NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED && self->powerState != PowerDeviceD0) {
        // Cleared before IdleDoneEvent is set further down. EnsureAwake waits for the two in that
        // order and would otherwise pass on a stale signal.
        KeClearEvent(&self->PowerUpDone);
        POWER_STATE state;
        state.DeviceState = PowerDeviceD0;
        if (!NT_SUCCESS(PoRequestPowerIrp(self->initArg4, IRP_MN_SET_POWER, state, PowerUpCompleted, self, nullptr))) {
            // PowerUpCompleted will not run for a refused request, so its signal is given here.
            KeSetEvent(&self->PowerUpDone, IO_NO_INCREMENT, FALSE);
        }
    }
    KIRQL irql;
    KeAcquireSpinLock(&self->IdleLock, &irql);
    PUSB_IDLE_CALLBACK_INFO info = self->IdleCallbackInfo;
    self->IdleCallbackInfo = nullptr;
    PIRP own = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&self->IdleIrp), nullptr));
    self->IdlePending = 0;
    KeReleaseSpinLock(&self->IdleLock, irql);
    if (info != nullptr) {
        ExFreePoolWithTag(info, kTempTag);
    }
    // The timer runs again before the request's end is signalled, so that whoever waits for that end
    // can stop it for good.
    self->StartIdleTimer();
    if (own != nullptr || InterlockedDecrement(&self->IdleIrpRefs) == 0) {
        self->FreeIdleIrp(irp);
    }
    // Keeps the I/O manager from touching the IRP again: it is freed already or left to the
    // canceller.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUsbAudioDevice::CancelIdleRequest() {
    KIRQL irql;
    KeAcquireSpinLock(&IdleLock, &irql);
    PIRP irp = nullptr;
    // While the device counts as idle the request is left alone, so a caller has to make it busy
    // first; EnsureAwake raises BusyCount for this.
    if (!IsIdle()) {
        irp = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&IdleIrp), nullptr));
    }
    KeReleaseSpinLock(&IdleLock, irql);
    if (irp != nullptr) {
        // Called without IdleLock, since the cancel can complete the IRP within this call and
        // IdleRequestCompleted takes the same lock.
        IoCancelIrp(irp);
        if (InterlockedDecrement(&IdleIrpRefs) == 0) {
            FreeIdleIrp(irp);
        }
    }
}

NTSTATUS CUsbAudioDevice::EnsureAwake() {
    PAGED_CODE();
    InterlockedIncrement(&BusyCount);
    CancelIdleRequest();
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kAwakeWait100ns;
    // The request's end comes first and the power-up second, matching the order in which the
    // completion prepares the two events. Each wait is bounded by 500 ms, so together they take
    // about one second at most.
    KeWaitForSingleObject(&IdleDoneEvent, Executive, KernelMode, FALSE, &timeout);
    timeout.QuadPart = -kAwakeWait100ns;
    KeWaitForSingleObject(&PowerUpDone, Executive, KernelMode, FALSE, &timeout);
    InterlockedDecrement(&BusyCount);
    return STATUS_SUCCESS;
}
