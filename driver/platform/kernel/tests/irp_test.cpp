/*
 * Drives the IRP model through a stack of two devices, a filter over a bus device, and checks how
 * requests travel down and complete back up. SetUp points the drivers' dispatch entries at
 * LowerDispatch and FilterDispatch, which reach the running test's state through g_lower and
 * g_filter. A test sends an IRP, lets it complete inside the call, through the DPC or by
 * cancellation, and compares what the completion routines recorded. IRPs from OwnerIrp come back
 * to the test, which frees them; built control and power requests free themselves. TearDown lets
 * queued work settle and then expects no live IRP.
 */
#include <thread>

#include "io_irp.h"
#include "kernel_test.h"

namespace {

// A lower driver that completes at once, or pends (cancellably) and completes from a DPC.
struct LowerDriver {
    // Selects how LowerDispatch ends a request. On either path status and information go into the
    // IRP before handle runs, so handle can override them.
    enum Mode { Complete, Pend } mode = Complete;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    // The one IRP that waits for the DPC or its cancellation; pending a second one would overwrite
    // it.
    PIRP pending = nullptr;
    KDPC dpc;
    UCHAR lastMajor = 0;
    ULONG lastCode = 0;
    std::function<void(PIRP)> handle; // fills the IRP's results before completion
};

// Dispatch, cancel and DPC routines are plain functions with fixed signatures, so they find the
// running test's driver through this pointer. It is set in SetUp and cleared in TearDown.
LowerDriver* g_lower = nullptr;

// IoCancelIrp calls this with the cancel spin lock held, and CancelIrql is the IRQL to go back to.
// The lock must be released before IoCompleteRequest, which runs completion routines. The status
// LowerDispatch stored is replaced, so the owner sees STATUS_CANCELLED.
VOID CancelPending(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_lower->pending = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Whoever takes the cancel routine out of the IRP owns its completion. IoSetCancelRoutine swaps
// atomically: a non-null result means this DPC won, null means IoCancelIrp came first and
// CancelPending completes the IRP. This keeps the two from both completing it. With no pending IRP
// the DPC does nothing.
VOID CompletePendingDpc(PKDPC, PVOID, PVOID, PVOID) {
    PIRP irp = g_lower->pending;
    if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr) {
        return; // being cancelled
    }
    // Cleared before completion, because completion routines may hand the IRP back to an owner
    // that frees or reuses it.
    g_lower->pending = nullptr;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_lower->lastMajor = stack->MajorFunction;
    g_lower->lastCode = stack->Parameters.DeviceIoControl.IoControlCode;
    irp->IoStatus.Status = g_lower->status;
    irp->IoStatus.Information = g_lower->information;
    if (g_lower->handle) {
        g_lower->handle(irp);
    }
    if (g_lower->mode == LowerDriver::Complete) {
        // Saved first: once completed, the IRP may already be freed and must not be read for the
        // return value.
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    // The order matters. Once the cancel routine is set, a cancel may complete the IRP at any
    // moment, so nothing touches it afterwards. Storing the pointer later than that could leave
    // g_lower->pending naming a finished IRP.
    IoMarkIrpPending(irp);
    g_lower->pending = irp;
    IoSetCancelRoutine(irp, CancelPending);
    return STATUS_PENDING;
}

// A filter that passes requests down with a completion routine of its own.
struct Filter {
    // CompletionRoutinesRunByOutcome fills this struct by position, so the order of the fields
    // matters.
    BOOLEAN onSuccess = TRUE, onError = TRUE, onCancel = TRUE;
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    PDEVICE_OBJECT lower = nullptr;
};
Filter* g_filter = nullptr;

// FilterDispatch passes STATUS_PENDING up, so the filter's own stack location needs the pending
// mark too; PendingReturned tells that the location below had it. Returning STATUS_SUCCESS lets
// completion carry on to the owner's routine.
NTSTATUS FilterCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID) {
    g_filter->calls++;
    EXPECT_EQ(device, g_filter->device);
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FilterDispatch(PDEVICE_OBJECT, PIRP irp) {
    // The copy leaves out the completion routine and clears the next location's control flags, so
    // IoSetCompletionRoutine has to come after it.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, FilterCompletion, nullptr, g_filter->onSuccess, g_filter->onError,
                           g_filter->onCancel);
    return IoCallDriver(g_filter->lower, irp);
}

// What the owner's completion routine saw.
struct Seen {
    int calls = 0;
    NTSTATUS status = 0;
    KIRQL irql = 0;
    std::thread::id thread;
    BOOLEAN pendingReturned = FALSE;
    BOOLEAN cancel = FALSE;
    // Starts as a non-null dummy, so that the null device an owner's routine receives can be told
    // from a routine that did not run.
    PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
};

// STATUS_MORE_PROCESSING_REQUIRED stops completion here and hands the IRP back to the test, which
// can then inspect, reuse or free it. The Seen passed as context must live until this has run.
NTSTATUS OwnerCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* seen = static_cast<Seen*>(context);
    seen->calls++;
    seen->status = irp->IoStatus.Status;
    seen->irql = KeGetCurrentIrql();
    seen->thread = std::this_thread::get_id();
    seen->pendingReturned = irp->PendingReturned;
    seen->cancel = irp->Cancel;
    seen->device = device;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A cancel-safe queue: a list under a spin lock; a cancelled IRP completes as cancelled.
struct TestQueue {
    IO_CSQ csq;
    LIST_ENTRY irps;
    KSPIN_LOCK lock;
    KIRQL lockedAt = PASSIVE_LEVEL; // the IRQL the queue's routines ran at under its lock
};
TestQueue g_queue;

// Runs with the queue's lock held, as do QueueRemove and QueuePeek, so none of them locks by
// itself. Inserting at the tail and peeking from the head makes the queue first in, first out.
VOID QueueInsert(PIO_CSQ, PIRP irp) {
    InsertTailList(&g_queue.irps, &irp->Tail.Overlay.ListEntry);
}
VOID QueueRemove(PIO_CSQ, PIRP irp) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
}
// A null irp starts at the head; otherwise the search goes on after irp. Coming back to the list
// head means the end: with a and c queued, null gives a, a gives c, and c gives null. The peek
// context is ignored, so no IRP is filtered out.
PIRP QueuePeek(PIO_CSQ, PIRP irp, PVOID) {
    PLIST_ENTRY next = irp != nullptr ? irp->Tail.Overlay.ListEntry.Flink : g_queue.irps.Flink;
    return next == &g_queue.irps ? nullptr : CONTAINING_RECORD(next, IRP, Tail.Overlay.ListEntry);
}
// The old IRQL goes out through irql and comes back in QueueUnlock, which restores the caller's
// level. The level is recorded after the lock is taken, so it shows what the list routines run at.
VOID QueueLock(PIO_CSQ, PKIRQL irql) {
    KeAcquireSpinLock(&g_queue.lock, irql);
    g_queue.lockedAt = KeGetCurrentIrql();
}
VOID QueueUnlock(PIO_CSQ, KIRQL irql) {
    KeReleaseSpinLock(&g_queue.lock, irql);
}
VOID QueueCancelled(PIO_CSQ, PIRP irp) {
    // Holds because the tests insert and cancel at PASSIVE_LEVEL; with the spin lock still held
    // this would read DISPATCH_LEVEL.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "outside the queue's lock";
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}
// Queues the IRP with the context its stack location carries (Argument2, may be null).
NTSTATUS QueueDispatch(PDEVICE_OBJECT, PIRP irp) {
    // IoCsqInsertIrp marks the IRP pending itself, so STATUS_PENDING is the right answer even if
    // the IRP was cancelled beforehand and has completed by now. For the same reason the IRP is
    // not touched after this call.
    IoCsqInsertIrp(&g_queue.csq, irp,
                   static_cast<PIO_CSQ_IRP_CONTEXT>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument2));
    return STATUS_PENDING;
}

class IrpTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_lower = &lower_;
        g_filter = &filter_;
        KeInitializeDpc(&lower_.dpc, CompletePendingDpc, nullptr);
        busDriver_ = kmodel::CreateDriverObject(u"\\Driver\\bus");
        filterDriver_ = kmodel::CreateDriverObject(u"\\Driver\\filter");
        // One routine serves all major functions, so internal control, device control and power
        // requests take the same path. Tests replace a single entry when they need a different
        // driver.
        for (auto& routine : busDriver_->MajorFunction) {
            routine = LowerDispatch;
        }
        for (auto& routine : filterDriver_->MajorFunction) {
            routine = FilterDispatch;
        }
        ASSERT_EQ(IoCreateDevice(busDriver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_),
                  STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(filterDriver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter_.device),
                  STATUS_SUCCESS);
        // Attaching returns the device below, here pdo_, and makes the filter device's StackSize
        // 2. An IRP for the top of the stack thus needs two locations, an IRP for pdo_ alone just
        // one.
        filter_.lower = IoAttachDeviceToDeviceStack(filter_.device, pdo_);
    }
    void TearDown() override {
        // Queued DPCs must run out while the devices and g_lower still exist.
        kmodel::RunUntilQuiescent();
        // IoDetachDevice takes the lower device of the pair, and the link goes before either
        // device is deleted.
        IoDetachDevice(pdo_);
        IoDeleteDevice(filter_.device);
        IoDeleteDevice(pdo_);
        kmodel::DeleteDriverObject(filterDriver_);
        kmodel::DeleteDriverObject(busDriver_);
        // Catches an IRP that a test did not free or that did not finish.
        EXPECT_EQ(kmodel::LiveIrpCount(), 0u);
        g_lower = nullptr;
        g_filter = nullptr;
        KernelTest::TearDown();
    }

    // An owner's IRP for the given device with the owner's completion routine set.
    PIRP OwnerIrp(PDEVICE_OBJECT target, Seen* seen) {
        PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.Others.Argument1 = seen;
        IoSetCompletionRoutine(irp, OwnerCompletion, seen, TRUE, TRUE, TRUE);
        return irp;
    }

    // Queues the DPC without waiting for it. Tests follow with RunUntilQuiescent or a wait on the
    // request's event before they look at the results.
    void CompleteLater() { KeInsertQueueDpc(&lower_.dpc, nullptr, nullptr); }

    LowerDriver lower_;
    Filter filter_;
    PDRIVER_OBJECT busDriver_ = nullptr;
    PDRIVER_OBJECT filterDriver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(IrpTest, SynchronousThenAsynchronousCompletionWithReuse) {
    Seen seen;
    PIRP irp = OwnerIrp(pdo_, &seen);
    EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_SUCCESS);
    // Completed inside IoCallDriver, on this thread, and the owner keeps the IRP.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, STATUS_SUCCESS);
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.irql, PASSIVE_LEVEL);
    EXPECT_FALSE(seen.pendingReturned);
    EXPECT_EQ(seen.device, nullptr);
    // One past the last location means that the owner holds the IRP: with a StackCount of 1 this
    // is 2.
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);

    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->CompletionRoutine, nullptr);
    // IoReuseIrp cleared the stack location, so the major function and the completion routine have
    // to be set again before the second send.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, OwnerCompletion, &seen, TRUE, TRUE, TRUE);

    lower_.mode = LowerDriver::Pend;
    lower_.status = STATUS_DEVICE_DATA_ERROR;
    EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    // Still 1, as the pended request has not reached the owner yet. The DPC then completes it at
    // DISPATCH_LEVEL on another thread.
    EXPECT_EQ(seen.calls, 1);
    CompleteLater();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_TRUE(seen.pendingReturned);
    IoFreeIrp(irp);
}

TEST_F(IrpTest, CompletionRoutinesRunByOutcome) {
    // The three flags apply to the filter's routine. One set for success alone is skipped for
    // STATUS_IO_TIMEOUT, and one set for cancel alone runs for a cancelled IRP although onError is
    // off. The owner's routine runs in each case.
    struct Case {
        BOOLEAN onSuccess, onError, onCancel;
        NTSTATUS status;
        bool cancel;
        int filterCalls;
    } cases[] = {
        {TRUE, FALSE, FALSE, STATUS_SUCCESS, false, 1},    {FALSE, TRUE, TRUE, STATUS_SUCCESS, false, 0},
        {FALSE, TRUE, FALSE, STATUS_IO_TIMEOUT, false, 1}, {TRUE, FALSE, FALSE, STATUS_IO_TIMEOUT, false, 0},
        {FALSE, FALSE, TRUE, STATUS_CANCELLED, true, 1},   {TRUE, FALSE, FALSE, STATUS_CANCELLED, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.onSuccess) << int(c.onError) << int(c.onCancel) << " " << std::hex << c.status);
        // Resets the call count and keeps the two device pointers, which are read before the
        // assignment happens. g_filter stays valid, because filter_ keeps its address.
        filter_ = Filter{c.onSuccess, c.onError, c.onCancel, 0, filter_.device, filter_.lower};
        Seen seen;
        PIRP irp = OwnerIrp(filter_.device, &seen);
        lower_.status = c.status;
        lower_.mode = LowerDriver::Pend;
        EXPECT_EQ(IoCallDriver(filter_.device, irp), STATUS_PENDING);
        if (c.cancel) {
            // The cancel routine completes the IRP inside this call, so this branch has nothing to
            // wait for.
            EXPECT_TRUE(IoCancelIrp(irp));
        } else {
            CompleteLater();
            kmodel::RunUntilQuiescent();
        }
        EXPECT_EQ(filter_.calls, c.filterCalls);
        // The pending mark travels up whether or not the filter's routine ran.
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.status, c.status);
        EXPECT_TRUE(seen.pendingReturned);
        IoFreeIrp(irp);
    }
}

TEST_F(IrpTest, CancellingPendingAndUncancellableIrps) {
    Seen seen;
    PIRP irp = OwnerIrp(pdo_, &seen);
    lower_.mode = LowerDriver::Pend;
    ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    // TRUE says that a cancel routine was found and called. The owner's routine has run by the
    // time this returns, and releasing the cancel lock has brought the IRQL back to PASSIVE_LEVEL.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, STATUS_CANCELLED);
    EXPECT_TRUE(seen.cancel);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // Nothing left to complete: the DPC finds no IRP.
    CompleteLater();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(seen.calls, 1);

    // Without a cancel routine the IRP is only marked.
    IoReuseIrp(irp, STATUS_SUCCESS);
    // Reuse cleared the flag left by the first cancel. The IRP has not been sent again, so it has
    // no cancel routine and IoCancelIrp returns FALSE.
    EXPECT_FALSE(irp->Cancel);
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(irp->Cancel);
    IoFreeIrp(irp);
}

// Each queued IRP leaves the queue once: by its cancel (completed as cancelled outside the lock),
// by removal with its context or as the next one; an IRP cancelled before it is queued completes
// at once.
TEST_F(IrpTest, CancelSafeQueuesHandEachIrpOutOnce) {
    InitializeListHead(&g_queue.irps);
    KeInitializeSpinLock(&g_queue.lock);
    IoCsqInitialize(&g_queue.csq, QueueInsert, QueueRemove, QueuePeek, QueueLock, QueueUnlock, QueueCancelled);
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = QueueDispatch;
    Seen first, second, third, fourth;
    IO_CSQ_IRP_CONTEXT context;
    PIRP a = OwnerIrp(pdo_, &first);
    // Just a carries a context, so it can be removed by name. For b and c Argument2 stays null in
    // the fresh IRP, and they leave by cancellation or as the next IRP.
    IoGetNextIrpStackLocation(a)->Parameters.Others.Argument2 = &context;
    PIRP b = OwnerIrp(pdo_, &second);
    PIRP c = OwnerIrp(pdo_, &third);
    for (PIRP irp : {a, b, c}) {
        ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    }
    EXPECT_EQ(g_queue.lockedAt, DISPATCH_LEVEL);
    EXPECT_EQ(context.Irp, a);
    // This takes b from the middle of the queue; a and c stay in their order.
    EXPECT_TRUE(IoCancelIrp(b));
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.status, STATUS_CANCELLED);
    EXPECT_EQ(IoCsqRemoveIrp(&g_queue.csq, &context), a);
    EXPECT_EQ(context.Irp, nullptr);
    EXPECT_EQ(IoCsqRemoveIrp(&g_queue.csq, &context), nullptr) << "already taken";
    // The call still sets the cancel flag on a, but a has left the queue, which no longer
    // completes it. The test does so below, with STATUS_SUCCESS.
    EXPECT_FALSE(IoCancelIrp(a)) << "no cancel routine once removed";
    EXPECT_EQ(IoCsqRemoveNextIrp(&g_queue.csq, nullptr), c);
    EXPECT_EQ(IoCsqRemoveNextIrp(&g_queue.csq, nullptr), nullptr);
    // Removal transfers ownership: whoever took a and c out has to complete them. Cancelling b
    // already completed it, so it must stay out of this loop.
    for (PIRP irp : {a, c}) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    EXPECT_EQ(first.status, STATUS_SUCCESS);
    EXPECT_EQ(third.calls, 1);
    PIRP d = OwnerIrp(pdo_, &fourth);
    // Set before sending, so IoCsqInsertIrp finds the flag while inserting, takes d out again and
    // calls QueueCancelled. The owner has its answer when IoCallDriver returns.
    d->Cancel = TRUE;
    ASSERT_EQ(IoCallDriver(pdo_, d), STATUS_PENDING);
    EXPECT_EQ(fourth.status, STATUS_CANCELLED);
    EXPECT_TRUE(IsListEmpty(&g_queue.irps));
    for (PIRP irp : {a, b, c, d}) {
        IoFreeIrp(irp);
    }
}

TEST_F(IrpTest, MisusedIrpsAreViolations) {
    lower_.mode = LowerDriver::Complete;
    // No completion routine is set, so nothing stops completion from running past the last
    // location. That is a violation for an IRP from IoAllocateIrp, whose owner has to take it
    // back.
    PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    EXPECT_NE(ViolationOf([&] { IoCallDriver(pdo_, irp); }).find("completed to its top"), std::string::npos);
    // The IRP is already above its top location, so there is no driver whose turn it is to
    // complete it.
    EXPECT_NE(ViolationOf([&] { IoCompleteRequest(irp, IO_NO_INCREMENT); }).find("no driver holds"),
              std::string::npos);
    IoFreeIrp(irp);
    EXPECT_NE(ViolationOf([&] { IoFreeIrp(irp); }).find("not allocated"), std::string::npos);

    // One location is enough to reach the filter, but passing the request down to pdo_ needs a
    // second.
    irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    EXPECT_NE(ViolationOf([&] { IoCallDriver(filter_.device, irp); }).find("stack location"),
              std::string::npos);
    // The lower driver got it and completed it past its top: hand it back to the owner.
    irp->CurrentLocation = irp->StackCount + 1;
    IoFreeIrp(irp);
}

// A wrong lower driver of each kind, caught on its own request.
TEST_F(IrpTest, PendingMarksDoubleCompletionsAndLongAnswersAreViolations) {
    // Static because a dispatch entry is a plain function pointer, so the lambdas assigned below
    // cannot capture.
    static PIRP held;
    held = nullptr;
    // STATUS_PENDING without IoMarkIrpPending, the IRP completed later by the test.
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        held = irp;
        return STATUS_PENDING;
    };
    Seen seen;
    PIRP irp = OwnerIrp(pdo_, &seen);
    EXPECT_EQ(ViolationOf([&] { IoCallDriver(pdo_, irp); }), ""); // the mark may still come
    ASSERT_EQ(held, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The missing mark is judged at completion, the last moment at which it could have been made.
    // The owner's routine still runs, so the IRP is back with the test and can be freed.
    EXPECT_NE(ViolationOf([&] { IoCompleteRequest(irp, IO_NO_INCREMENT); }).find("without IoMarkIrpPending"),
              std::string::npos);
    EXPECT_EQ(seen.calls, 1);
    IoFreeIrp(irp);

    // Completed inside the routine, then answered STATUS_PENDING unmarked.
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    };
    irp = OwnerIrp(pdo_, &seen);
    // Here the IRP is already complete when STATUS_PENDING comes back, so the contradiction shows
    // in IoCallDriver itself.
    EXPECT_NE(ViolationOf([&] { IoCallDriver(pdo_, irp); }).find("without IoMarkIrpPending"), std::string::npos);
    IoFreeIrp(irp);

    // The filter's pass-down answers the lower driver's STATUS_PENDING and marks its own
    // location from its completion routine: right.
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LowerDispatch;
    lower_.mode = LowerDriver::Pend;
    irp = OwnerIrp(filter_.device, &seen);
    EXPECT_EQ(IoCallDriver(filter_.device, irp), STATUS_PENDING);
    EXPECT_EQ(ViolationOf([&] {
                  CompleteLater();
                  kmodel::RunUntilQuiescent();
              }),
              "");
    EXPECT_TRUE(seen.pendingReturned);
    IoFreeIrp(irp);

    // A request completed twice, and a buffered answer longer than its output buffer.
    constexpr ULONG kBuffered = CTL_CODE(0x22, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    ULONG answer[2] = {};
    // TRUE asks for an internal control request, which selects the dispatch entry replaced above.
    // An IRP built this way is freed by its completion, hence no IoFreeIrp for it or for the built
    // requests that follow.
    irp = IoBuildDeviceIoControlRequest(kBuffered, pdo_, nullptr, 0, answer, 4, TRUE, &event, &io);
    EXPECT_NE(ViolationOf([&] { IoCallDriver(pdo_, irp); }).find("completed twice"), std::string::npos);
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        // The output length is 4, so 4 bytes are filled while Information claims 8. The caller's
        // array has room for 8, and its second element shows whether more than the agreed 4 were
        // copied.
        std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, 4);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 8;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    };
    irp = IoBuildDeviceIoControlRequest(kBuffered, pdo_, nullptr, 0, answer, 4, TRUE, &event, &io);
    EXPECT_NE(ViolationOf([&] { IoCallDriver(pdo_, irp); }).find("larger than its output buffer of 4 bytes"),
              std::string::npos);
    EXPECT_EQ(answer[1], 0u); // nothing past the buffer
    // Without an output buffer nothing is copied: Information (a needed length) is only returned.
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        irp->IoStatus.Status = STATUS_BUFFER_OVERFLOW;
        irp->IoStatus.Information = 8;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_BUFFER_OVERFLOW;
    };
    ULONG input = 7;
    // Length 0 gives a request without buffers, length 4 one whose system buffer holds just input.
    // In both cases the reported 8 reaches io without a violation.
    for (ULONG inputLength : {0u, 4u}) {
        io = IO_STATUS_BLOCK{};
        irp = IoBuildDeviceIoControlRequest(kBuffered, pdo_, inputLength != 0 ? &input : nullptr, inputLength, nullptr,
                                            0, TRUE, &event, &io);
        EXPECT_EQ(ViolationOf([&] { IoCallDriver(pdo_, irp); }), "") << inputLength;
        EXPECT_EQ(io.Information, 8u);
    }
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LowerDispatch;
}

TEST_F(IrpTest, BuiltDeviceControlRequestsFinishThemselves) {
    constexpr ULONG kPortStatus = CTL_CODE(0x22, 4, METHOD_NEITHER, FILE_ANY_ACCESS);
    // 0x22 << 16 is 0x220000, function 4 << 2 is 0x10 and METHOD_NEITHER is 3, which makes
    // 0x220013; FILE_ANY_ACCESS adds 0.
    ASSERT_EQ(kPortStatus, 0x220013u);
    ULONG portStatus = 0;
    lower_.handle = [](PIRP irp) {
        *static_cast<ULONG*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1) = 3;
    };
    for (auto mode : {LowerDriver::Complete, LowerDriver::Pend}) {
        lower_.mode = mode;
        portStatus = 0;
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io{};
        PIRP irp = IoBuildDeviceIoControlRequest(kPortStatus, filter_.device, nullptr, 0, nullptr, 0, TRUE,
                                                 &event, &io);
        ASSERT_NE(irp, nullptr);
        // Set after building, since the builder fills this location. Argument1 shares storage with
        // the output length and not with the control code, so lastCode still matches.
        // FilterDispatch copies it down to the lower driver.
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &portStatus;
        NTSTATUS status = IoCallDriver(filter_.device, irp);
        // A pended request delivers its result in io, which may be read once the event is
        // signalled. The event and io are local to the loop body, so the wait also keeps them
        // alive until completion has written to them.
        if (status == STATUS_PENDING) {
            CompleteLater();
            EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
            status = io.Status;
        }
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(io.Status, STATUS_SUCCESS);
        EXPECT_EQ(KeReadStateEvent(&event), 1);
        EXPECT_EQ(portStatus, 3u);
        EXPECT_EQ(lower_.lastMajor, IRP_MJ_INTERNAL_DEVICE_CONTROL);
        EXPECT_EQ(lower_.lastCode, kPortStatus);
        EXPECT_EQ(kmodel::LiveIrpCount(), 0u);
    }

    // Buffered: input copied in, output copied back up to the bytes reported.
    constexpr ULONG kBuffered = CTL_CODE(0x22, 9, METHOD_BUFFERED, FILE_ANY_ACCESS);
    lower_.mode = LowerDriver::Complete;
    // The system buffer is as long as the larger of input (1) and output (4), so buffer[2] is in
    // range. With 2 bytes reported, 0x11 and 0x22 are copied back, 0x33 stays behind and output[2]
    // remains 0.
    lower_.information = 2;
    lower_.handle = [](PIRP irp) {
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        EXPECT_EQ(buffer[0], 7);
        buffer[0] = 0x11;
        buffer[1] = 0x22;
        buffer[2] = 0x33;
    };
    UCHAR input = 7;
    UCHAR output[4] = {0, 0, 0, 0};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp =
        IoBuildDeviceIoControlRequest(kBuffered, pdo_, &input, 1, output, sizeof(output), FALSE, &event, &io);
    EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_SUCCESS);
    EXPECT_EQ(lower_.lastMajor, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(io.Information, 2u);
    EXPECT_EQ(output[0], 0x11);
    EXPECT_EQ(output[1], 0x22);
    EXPECT_EQ(output[2], 0);

    // A warning still carries data: STATUS_BUFFER_OVERFLOW copies the partial output back, an
    // error does not.
    for (NTSTATUS status : {STATUS_BUFFER_OVERFLOW, STATUS_UNSUCCESSFUL}) {
        lower_.status = status;
        std::memset(output, 0, sizeof(output));
        KeClearEvent(&event);
        irp = IoBuildDeviceIoControlRequest(kBuffered, pdo_, &input, 1, output, sizeof(output), FALSE, &event,
                                            &io);
        EXPECT_EQ(IoCallDriver(pdo_, irp), status);
        // NT_ERROR covers the error severity and not warnings: STATUS_BUFFER_OVERFLOW gives 0x11,
        // while STATUS_UNSUCCESSFUL leaves the zeroed output at 0.
        EXPECT_EQ(output[0], NT_ERROR(status) ? 0 : 0x11) << std::hex << status;
    }
}

struct PowerSeen {
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    UCHAR minor = 0;
    DEVICE_POWER_STATE state = PowerDeviceUnspecified;
    NTSTATUS status = 0;
    KIRQL irql = 0;
};

// The values are copied out because the status block belongs to the IRP, which is freed once the
// request is finished.
VOID PowerDone(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK io) {
    auto* seen = static_cast<PowerSeen*>(context);
    seen->calls++;
    seen->device = device;
    seen->minor = minor;
    seen->state = state.DeviceState;
    seen->status = io->Status;
    seen->irql = KeGetCurrentIrql();
}

TEST_F(IrpTest, PowerRequestsGoToTheTopAndCompleteAsynchronously) {
    lower_.mode = LowerDriver::Pend;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD2;
    PowerSeen seen;
    PIRP irp = nullptr;
    // Checks the location as the filter copied it, so a parameter lost on the way down would show
    // here.
    lower_.handle = [](PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        EXPECT_EQ(stack->MinorFunction, IRP_MN_SET_POWER);
        EXPECT_EQ(stack->Parameters.Power.Type, DevicePowerState);
        EXPECT_EQ(stack->Parameters.Power.State.DeviceState, PowerDeviceD2);
    };
    // The request names pdo_ but enters at the filter on top. The IRP returned through the last
    // argument is freed by its completion, so the test does not free it.
    EXPECT_EQ(PoRequestPowerIrp(pdo_, IRP_MN_SET_POWER, state, PowerDone, &seen, &irp), STATUS_PENDING);
    EXPECT_NE(irp, nullptr);
    EXPECT_EQ(lower_.lastMajor, IRP_MJ_POWER);
    // This counts completions and not dispatches, so it is 0 while the request is pending although
    // the filter has already passed it on.
    EXPECT_EQ(filter_.calls, 0);
    EXPECT_EQ(seen.calls, 0);
    CompleteLater();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(filter_.calls, 1); // sent to the top of the stack
    EXPECT_EQ(seen.calls, 1);
    // The callback gets the device named in the request, not the top device the IRP was sent to.
    EXPECT_EQ(seen.device, pdo_);
    EXPECT_EQ(seen.minor, IRP_MN_SET_POWER);
    EXPECT_EQ(seen.state, PowerDeviceD2);
    EXPECT_EQ(seen.status, STATUS_SUCCESS);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    // A minor code that is not one of the accepted power requests is refused with an error instead
    // of STATUS_PENDING.
    EXPECT_EQ(PoRequestPowerIrp(pdo_, 0x05, state, PowerDone, &seen, nullptr), STATUS_INVALID_PARAMETER);
}

// The completion function may read the status block it is given: the IRP is still allocated.
VOID PowerDoneReadsTheIrp(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK io) {
    auto* seen = static_cast<PowerSeen*>(context);
    seen->calls++;
    seen->status = io->Status;
    // The request being reported is the one still alive; the test finds 0 after everything has
    // settled.
    EXPECT_EQ(kmodel::LiveIrpCount(), 1u);
}

TEST_F(IrpTest, PowerRequestFromDispatchLevelReachesAPageableDeviceAtPassiveLevel) {
    // The flag goes on the filter's device, where the request enters the stack. A pageable power
    // path must not run at DISPATCH_LEVEL, so the request has to be handed over to a worker at
    // PASSIVE_LEVEL.
    filter_.device->Flags |= DO_POWER_PAGABLE;
    // Starts at a level the check below rejects, so the test also fails if the handler did not
    // run.
    KIRQL seenIrql = HIGH_LEVEL;
    lower_.handle = [&](PIRP) { seenIrql = KeGetCurrentIrql(); };
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    PowerSeen seen;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The answer is STATUS_PENDING although the lower driver, left in its default Complete mode,
    // finishes the request as soon as it gets it.
    EXPECT_EQ(PoRequestPowerIrp(pdo_, IRP_MN_SET_POWER, state, PowerDoneReadsTheIrp, &seen, nullptr),
              STATUS_PENDING);
    // The worker may already have run it: only the IRQL it saw tells (not on this raised thread).
    KeLowerIrql(old);
    // Also needed for lifetime: the handler and the callback write to locals of this test, so the
    // request must be finished before it returns.
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(seenIrql, PASSIVE_LEVEL);
    EXPECT_EQ(filter_.calls, 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, STATUS_SUCCESS);
    EXPECT_EQ(kmodel::LiveIrpCount(), 0u);
}

} // namespace
