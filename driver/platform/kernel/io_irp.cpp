/*
 * Allocates IRPs, sends them down device stacks, completes, cancels and frees them, and reports
 * misuse on the way. Each live IRP has an Owner record that decides what happens when completion
 * reaches the top. IofCallDriver steps down one stack location per driver and IofCompleteRequest
 * walks back up, running completion routines until one keeps the IRP or FinishAtTop ends it.
 * DispatchCall records join the two sides to check the pending mark. Cancellation and the
 * cancel-safe queues settle who gets an IRP by exchanging its cancel routine. The bookkeeping
 * mutex is released before any driver routine runs, since that routine may call back into this
 * code.
 */
#include "io_irp.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ex_pool.h"
#include "kernel_internal.h"
#include "io_internal.h"
#include "ke_context.h"
#include "ps_thread.h"

namespace {

// Shared by IRPs and the system buffers of buffered requests, so a leak of either shows under this
// tag.
constexpr ULONG kIrpTag = POOL_TAG("Irp ");

// Drivers pass arguments of internal requests through Parameters.Others.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.InputBufferLength) ==
              offsetof(IO_STACK_LOCATION, Parameters.Others.Argument2));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) ==
              offsetof(IO_STACK_LOCATION, Parameters.Others.Argument3));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.Type3InputBuffer) ==
              offsetof(IO_STACK_LOCATION, Parameters.Others.Argument4));

// What the layer does when an IRP's completion reaches the top.
struct Owner {
    // Driver is the default and stands for IRPs from IoAllocateIrp, which their allocator has to
    // take back in a completion routine.
    enum Kind { Driver, Synchronous, Power } kind = Driver;
    PVOID outputBuffer = nullptr; // buffered device I/O control
    ULONG outputLength = 0;
    // Holds a reference from PoRequestPowerIrp until FinishAtTop has called the completion
    // function.
    PDEVICE_OBJECT target = nullptr; // power request
    UCHAR minor = 0;
    POWER_STATE state{};
    PREQUEST_POWER_COMPLETE completion = nullptr;
    PVOID context = nullptr;
};

// One call of a dispatch routine, to check an answer of STATUS_PENDING against the pending mark
// of the routine's location. The mark may still come from a completion routine below, so it
// counts as the completion walk finds it there; the walk notes it before clearing the location.
struct DispatchCall {
    PIRP irp;
    // Together with the IRP this identifies the call. Several records can match at once, because a
    // driver that skips its location passes the same one to the driver below.
    CHAR location;
    bool completed = false;  // the walk passed the location
    bool marked = false;     // what it found there
    bool pending = false;    // the routine returned STATUS_PENDING before the walk came
};

constexpr const char* kUnmarkedPending = "a dispatch routine returned STATUS_PENDING without IoMarkIrpPending";

struct Irps {
    std::mutex mutex;
    // An IRP is in here from its allocation until IoFreeIrp. Looking the pointer up exposes a
    // second free or completion without touching memory that may be gone.
    std::map<PIRP, Owner> live;
    std::vector<DispatchCall*> calls;  // under way or awaiting the walk, innermost last
};

Irps& TheIrps() {
    static Irps& irps = *new Irps;
    return irps;
}

// One lock for the cancel routines of all IRPs. IoCancelIrp takes it and the cancel routine it
// calls has to release it.
KSPIN_LOCK g_cancelLock = 0;

void CheckIrql(const char* function, KIRQL highest) {
    kmodel::detail::CheckIrqlAtMost(function, highest);
}

// Resets the IRP and the stack locations behind it; without this they would hold the pool's fill
// pattern. Locations are used from the last to the first: with 3 of them CurrentLocation starts at
// 4 and the pointer one past the array, and the first call moves to location 3, array element 2. A
// CurrentLocation above StackCount therefore means that no driver holds the IRP.
void Initialize(PIRP irp, USHORT size, CCHAR stackSize) {
    std::memset(irp, 0, size);
    irp->Type = 6;
    irp->Size = size;
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
}

// Copies the record out, so that the caller can go on without the mutex, which IoFreeIrp has to
// take itself.
bool OwnerOf(PIRP irp, Owner* owner) {
    std::lock_guard<std::mutex> guard(TheIrps().mutex);
    auto it = TheIrps().live.find(irp);
    if (it == TheIrps().live.end()) {
        return false;
    }
    *owner = it->second;
    return true;
}

// Replaces the record that IoAllocateIrp stored, which is how synchronous and power requests get
// their own ending.
void SetOwner(PIRP irp, const Owner& owner) {
    std::lock_guard<std::mutex> guard(TheIrps().mutex);
    TheIrps().live[irp] = owner;
}

// The walk reached the top: the layer finishes the IRPs it built.
void FinishAtTop(PIRP irp) {
    Owner owner;
    if (!OwnerOf(irp, &owner)) {
        kmodel::Violation("IoCompleteRequest of an IRP that is not allocated");
        return;
    }
    switch (owner.kind) {
    case Owner::Driver:
        // The IRP is not freed here, because its memory belongs to the driver that allocated it.
        kmodel::Violation("an IRP from IoAllocateIrp completed to its top: its owner's completion routine "
                          "must answer STATUS_MORE_PROCESSING_REQUIRED");
        return;
    case Owner::Synchronous: {
        // The I/O manager copies Information bytes of a buffered answer into the output buffer:
        // more than that buffer holds is the driver's fault (reported once the request is
        // finished). Without an output buffer nothing is copied and Information is only returned.
        ULONG_PTR answered = irp->IoStatus.Information;
        bool tooLong = (irp->Flags & IRP_BUFFERED_IO) != 0 && !NT_ERROR(irp->IoStatus.Status) &&
                       owner.outputBuffer != nullptr && owner.outputLength != 0 && answered > owner.outputLength;
        if ((irp->Flags & IRP_BUFFERED_IO) != 0) {
            // Warnings (STATUS_BUFFER_OVERFLOW with partial data) are copied back too.
            if ((irp->Flags & IRP_INPUT_OPERATION) != 0 && !NT_ERROR(irp->IoStatus.Status)) {
                // Copies no more than the output buffer holds: with 16 bytes of room and
                // Information 24, 16 bytes are copied and the violation follows below. The system
                // buffer is as large as the longer of input and output, so that many bytes can be
                // read from it.
                std::memcpy(owner.outputBuffer, irp->AssociatedIrp.SystemBuffer,
                            answered < owner.outputLength ? answered : owner.outputLength);
            }
            if ((irp->Flags & IRP_DEALLOCATE_BUFFER) != 0) {
                ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kIrpTag);
            }
        }
        {
            // The IRP goes before the waiter wakes, so that it finds everything finished.
            PIO_STATUS_BLOCK userIosb = irp->UserIosb;
            // Everything still needed is copied out before IoFreeIrp. The status block is filled
            // before the event is set, because the waiter reads it as soon as it wakes and may
            // then leave the function whose stack holds both.
            PKEVENT userEvent = irp->UserEvent;
            IO_STATUS_BLOCK status = irp->IoStatus;
            IoFreeIrp(irp);
            if (userIosb != nullptr) {
                *userIosb = status;
            }
            if (userEvent != nullptr) {
                KeSetEvent(userEvent, IO_NO_INCREMENT, FALSE);
            }
        }
        if (tooLong) {
            kmodel::Violation("a buffered request completed with Information " + std::to_string(answered) +
                              ", larger than its output buffer of " + std::to_string(owner.outputLength) +
                              " bytes");
        }
        return;
    }
    case Owner::Power:
        // The completion function sees the IRP's own status block; the IRP goes after it.
        if (owner.completion != nullptr) {
            owner.completion(owner.target, owner.minor, owner.state, owner.context, &irp->IoStatus);
        }
        IoFreeIrp(irp);
        // Balances the reference that PoRequestPowerIrp took, after the completion function has
        // used the device.
        ObDereferenceObject(owner.target);
        return;
    }
}

} // namespace

USHORT IoSizeOfIrp(CCHAR StackSize) {
    // The locations follow the IRP header directly; Initialize relies on that when it finds them
    // at irp + 1.
    return static_cast<USHORT>(sizeof(IRP) + StackSize * sizeof(IO_STACK_LOCATION));
}

// Returns an IRP that no driver holds yet, with zeroed locations and the Driver kind of owner.
// Null means a stack size below 1 or a failed pool allocation, which tests can cause through fault
// injection.
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    UNREFERENCED_PARAMETER(ChargeQuota);
    CheckIrql("IoAllocateIrp", DISPATCH_LEVEL);
    if (StackSize < 1) {
        kmodel::Violation("IoAllocateIrp without stack locations");
        return nullptr;
    }
    USHORT size = IoSizeOfIrp(StackSize);
    auto irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kIrpTag));
    if (irp == nullptr) {
        return nullptr;
    }
    Initialize(irp, size, StackSize);
    SetOwner(irp, Owner{});
    return irp;
}

VOID IoFreeIrp(PIRP Irp) {
    CheckIrql("IoFreeIrp", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> guard(TheIrps().mutex);
        // Erasing comes first, so that an IRP freed twice is noticed before any of its fields is
        // read.
        if (TheIrps().live.erase(Irp) == 0) {
            kmodel::Violation("IoFreeIrp of an IRP that is not allocated");
            return;
        }
        auto& calls = TheIrps().calls;
        // Drops records still waiting for a completion walk that will not come now. The pool may
        // hand out this address again, and an old record would then be matched with the new IRP.
        // Records without the pending flag belong to an IofCallDriver still running, which removes
        // them itself.
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [Irp](DispatchCall* call) {
                                       bool mine = call->irp == Irp && call->pending;
                                       if (mine) {
                                           delete call;
                                       }
                                       return mine;
                                   }),
                    calls.end());
    }
    // CurrentLocation within the stack means that the IRP was sent and its completion has not
    // passed the top yet.
    if (Irp->CurrentLocation <= Irp->StackCount) {
        kmodel::Violation("IoFreeIrp of an IRP that a driver still holds");
    }
    if (Irp->CancelRoutine != nullptr) {
        kmodel::Violation("IoFreeIrp of an IRP with a cancel routine");
    }
    ExFreePoolWithTag(Irp, kIrpTag);
}

// Makes an IRP ready for another trip without freeing it. Size, stack count and allocation flags
// survive; stack locations, buffers and the cancel mark are cleared, so the caller has to set up
// the next location again. The Owner record stays as it was.
VOID IoReuseIrp(PIRP Irp, NTSTATUS Status) {
    if (Irp->CurrentLocation <= Irp->StackCount) {
        kmodel::Violation("IoReuseIrp of an IRP that a driver still holds");
    }
    if (Irp->CancelRoutine != nullptr) {
        kmodel::Violation("IoReuseIrp of an IRP with a cancel routine");
    }
    UCHAR allocationFlags = Irp->AllocationFlags;
    Initialize(Irp, Irp->Size, Irp->StackCount);
    Irp->AllocationFlags = allocationFlags;
    Irp->IoStatus.Status = Status;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    CheckIrql("IofCallDriver", DISPATCH_LEVEL);
    // Location 1 is the last one, so a driver there has nothing left to pass on; another step
    // would reach memory in front of the array. This happens when an IRP was allocated with fewer
    // locations than the stack has devices.
    if (Irp->CurrentLocation <= 1) {
        kmodel::Violation("IofCallDriver without a stack location left for the device");
        return STATUS_INVALID_PARAMETER;
    }
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // Noted so that the completion walk and IoCancelIrp can give the routines of this location
    // their device.
    stack->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    if (dispatch == nullptr) {
        // The I/O manager's default for a missing routine.
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        Irp->IoStatus.Information = 0;
        // Completed the normal way, so that completion routines of the drivers above still run.
        // The status is returned as a constant because the IRP may be gone by then.
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The record stays for the completion walk when the routine answers STATUS_PENDING before it.
    struct Registered {
        // Owned by this object until Returned sets it to null and leaves the record to the
        // completion walk.
        DispatchCall* call;
        explicit Registered(DispatchCall* c) : call(c) {
            std::lock_guard<std::mutex> guard(TheIrps().mutex);
            TheIrps().calls.push_back(call);
        }
        // Also runs when an exception leaves the dispatch routine, so no record stays behind for a
        // call that is over.
        ~Registered() {
            if (call == nullptr) {
                return;
            }
            std::unique_ptr<DispatchCall> done(call);
            std::lock_guard<std::mutex> guard(TheIrps().mutex);
            auto& calls = TheIrps().calls;
            calls.erase(std::find(calls.begin(), calls.end(), call));
        }
        // True when the answer is already known to be unmarked.
        bool Returned(NTSTATUS status) {
            std::lock_guard<std::mutex> guard(TheIrps().mutex);
            if (status != STATUS_PENDING) {
                return false;
            }
            // The walk has not come by yet, so the mark may still be set. The record now lives on
            // the heap without this frame, and the walk, or IoFreeIrp, deletes it.
            if (!call->completed) {
                call->pending = true;
                call = nullptr;  // the walk decides and removes it
                return false;
            }
            return !call->marked;
        }
    } registered(new DispatchCall{Irp, Irp->CurrentLocation});
    // The routine may complete and free the IRP before it returns, so what follows works with the
    // record and not with the IRP.
    NTSTATUS status = dispatch(DeviceObject, Irp);
    if (registered.Returned(status)) {
        kmodel::Violation(kUnmarkedPending);
    }
    return status;
}

// Walks from the current location up to the top. At each location it notes the pending mark,
// clears the location, moves up and calls the completion routine if its conditions hold. With 3
// locations and a completion at location 1, it handles 1, 2 and 3 and ends with CurrentLocation 4.
// A routine that keeps the IRP stops the walk, and a later IoCompleteRequest resumes it from
// there.
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    UNREFERENCED_PARAMETER(PriorityBoost);
    CheckIrql("IoCompleteRequest", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> guard(TheIrps().mutex);
        if (TheIrps().live.count(Irp) == 0) {
            kmodel::Violation("IoCompleteRequest of an IRP that is not allocated (completed twice?)");
            return;
        }
    }
    if (Irp->CurrentLocation > Irp->StackCount) {
        kmodel::Violation("IoCompleteRequest of an IRP that no driver holds (completed twice?)");
        return;
    }
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        kmodel::Violation("IoCompleteRequest with STATUS_PENDING");
    }
    if (Irp->CancelRoutine != nullptr) {
        kmodel::Violation("IoCompleteRequest of an IRP with a cancel routine");
    }
    bool unmarked = false;  // reported once the walk is over
    bool kept = false;
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        // Tells the completion routine whether the driver below marked the IRP, so that it can
        // pass the mark on with IoMarkIrpPending.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        NTSTATUS status = Irp->IoStatus.Status;
        // The location holds the routine of the driver above it, with flags for the outcomes that
        // driver wants to hear about. The cancel flag counts whatever the status is.
        bool invoke = stack->CompletionRoutine != nullptr &&
                      ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS) != 0) ||
                       (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR) != 0) ||
                       (Irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL) != 0));
        // Saved because the location is cleared before the routine is called.
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        {
            // Every routine called at this location (a skipped location is shared with the
            // routine below) sees the mark as it stands now.
            std::lock_guard<std::mutex> guard(TheIrps().mutex);
            auto& calls = TheIrps().calls;
            for (auto it = calls.begin(); it != calls.end();) {
                DispatchCall* call = *it;
                if (call->irp != Irp || call->location != Irp->CurrentLocation || call->completed) {
                    ++it;
                    continue;
                }
                // Tells an IofCallDriver still waiting for its dispatch routine that the mark has
                // been read; its Returned then compares that mark with the answer.
                call->completed = true;
                call->marked = (stack->Control & SL_PENDING_RETURNED) != 0;
                // The dispatch routine has already returned STATUS_PENDING and its IofCallDriver
                // has given the record up, so it is judged and deleted here.
                if (call->pending) {
                    unmarked = unmarked || !call->marked;
                    delete call;
                    it = calls.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Cleared before the routine runs, because the routine may send the IRP down again, and
        // old flags would then count for the new trip.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        IoSkipCurrentIrpStackLocation(Irp);
        bool atTop = Irp->CurrentLocation > Irp->StackCount;
        if (invoke) {
            // The routine belongs to the driver one location up, so it gets that location's
            // device. The one set by the IRP's sender has no location of its own and gets null.
            PDEVICE_OBJECT device = atTop ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            // After this answer the IRP belongs to the routine's driver, which may already have
            // freed or resent it, so the loop is left without looking at it again.
            if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                kept = true;
                break;
            }
        } else if (Irp->PendingReturned && !atTop) {
            // Without a completion routine nobody else carries the mark upwards. A driver that
            // passes an IRP on and returns the lower driver's STATUS_PENDING is therefore found
            // marked when the walk reaches its location.
            IoMarkIrpPending(Irp);
        }
    }
    if (!kept) {
        FinishAtTop(Irp);
    }
    if (unmarked) {
        kmodel::Violation(kUnmarkedPending);
    }
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&g_cancelLock, Irql);
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&g_cancelLock, Irql);
}

// Sets the cancel mark and calls the cancel routine if there is one. FALSE means that no routine
// was set; the mark stays, so code that looks at Irp->Cancel later still finds it.
BOOLEAN IoCancelIrp(PIRP Irp) {
    CheckIrql("IoCancelIrp", DISPATCH_LEVEL);
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    // The exchange lets one side win: whoever gets the routine back decides what happens to the
    // IRP, and anyone who gets null has to leave it alone.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine needs this to release the cancel lock at the right IRQL.
    Irp->CancelIrql = irql;
    bool held = Irp->CurrentLocation <= Irp->StackCount;
    // Entered with the cancel lock held, which the routine releases. The IRP may be completed and
    // freed by the time it returns.
    routine(held ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr, Irp);
    return TRUE;
}

// --- Cancel-safe queues -------------------------------------------------------------------------

namespace {

// IoCsqInitialize stores this value in the queue, and IoCsqInsertIrp refuses a queue without it.
constexpr ULONG kCsqType = 0x43535121;

// A queued IRP keeps its queue in DriverContext[3] and its context (or null) in DriverContext[2].
struct CsqLink {
    PIO_CSQ csq;
    PIO_CSQ_IRP_CONTEXT context;
};

// While an IRP is queued the driver must leave these two DriverContext entries alone, or the
// cancel routine cannot find its queue.
void CsqLinkSet(PIRP irp, PIO_CSQ csq, PIO_CSQ_IRP_CONTEXT context) {
    irp->Tail.Overlay.DriverContext[2] = context;
    irp->Tail.Overlay.DriverContext[3] = csq;
}

CsqLink CsqLinkOf(PIRP irp) {
    return {static_cast<PIO_CSQ>(irp->Tail.Overlay.DriverContext[3]),
            static_cast<PIO_CSQ_IRP_CONTEXT>(irp->Tail.Overlay.DriverContext[2])};
}

// Takes an IRP whose cancel routine is gone off the queue and unlinks its context.
void CsqUnlink(PIO_CSQ csq, PIRP irp) {
    csq->CsqRemoveIrp(csq, irp);
    CsqLink link = CsqLinkOf(irp);
    // A null Irp in the context tells a later IoCsqRemoveIrp that the IRP has already left the
    // queue.
    if (link.context != nullptr) {
        link.context->Irp = nullptr;
    }
    CsqLinkSet(irp, nullptr, nullptr);
}

// Runs when IoCancelIrp has won the cancel routine. Until this takes the queue lock the IRP is
// still in the queue, but the remove functions pass over it because its cancel routine is gone.
VOID CsqCancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    // Released first, so that the queue lock is not taken inside the system-wide cancel lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    PIO_CSQ csq = CsqLinkOf(irp).csq;
    KIRQL irql;
    csq->CsqAcquireLock(csq, &irql);
    CsqUnlink(csq, irp);
    csq->CsqReleaseLock(csq, irql);
    // Called without the queue lock, since completing an IRP can run driver code that uses the
    // same queue.
    csq->CsqCompleteCanceledIrp(csq, irp);
}

} // namespace

// Fills in the queue with the driver's routines and allocates nothing. The list and its lock
// remain the driver's, and the functions below reach them through these routines.
NTSTATUS IoCsqInitialize(PIO_CSQ Csq, IO_CSQ_INSERT_IRP* CsqInsertIrp, IO_CSQ_REMOVE_IRP* CsqRemoveIrp,
                         IO_CSQ_PEEK_NEXT_IRP* CsqPeekNextIrp, IO_CSQ_ACQUIRE_LOCK* CsqAcquireLock,
                         IO_CSQ_RELEASE_LOCK* CsqReleaseLock, IO_CSQ_COMPLETE_CANCELED_IRP* CsqCompleteCanceledIrp) {
    *Csq = IO_CSQ{kCsqType, CsqInsertIrp, CsqRemoveIrp, CsqPeekNextIrp, CsqAcquireLock, CsqReleaseLock,
                  CsqCompleteCanceledIrp, nullptr};
    return STATUS_SUCCESS;
}

// Queues an IRP and makes it cancellable. One that was cancelled earlier is taken out again and
// completed before this returns, so the caller must not touch the IRP afterwards and should answer
// STATUS_PENDING.
VOID IoCsqInsertIrp(PIO_CSQ Csq, PIRP Irp, PIO_CSQ_IRP_CONTEXT Context) {
    if (Csq->Type != kCsqType) {
        kmodel::Violation("IoCsqInsertIrp on a queue that IoCsqInitialize did not set up");
        return;
    }
    KIRQL irql;
    Csq->CsqAcquireLock(Csq, &irql);
    if (Context != nullptr) {
        *Context = IO_CSQ_IRP_CONTEXT{kCsqType, Irp, Csq};
    }
    CsqLinkSet(Irp, Csq, Context);
    Csq->CsqInsertIrp(Csq, Irp);
    // Marked while the queue lock is held; once it is released another thread may remove and
    // complete the IRP.
    IoMarkIrpPending(Irp);
    IoSetCancelRoutine(Irp, CsqCancelRoutine);
    bool cancelled = false;
    // The routine is set before Cancel is read, while IoCancelIrp sets Cancel before it takes the
    // routine, so at least one side notices the other. If the exchange gives null here,
    // IoCancelIrp has the routine, and CsqCancelRoutine removes the IRP once the queue lock is
    // free.
    if (Irp->Cancel && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
        CsqUnlink(Csq, Irp);
        cancelled = true;
    }
    Csq->CsqReleaseLock(Csq, irql);
    if (cancelled) {
        Csq->CsqCompleteCanceledIrp(Csq, Irp);
    }
}

// Takes one particular IRP out of the queue, found through the context given at insertion. Null
// means that it was already removed or is being cancelled; the caller then has nothing to
// complete.
PIRP IoCsqRemoveIrp(PIO_CSQ Csq, PIO_CSQ_IRP_CONTEXT Context) {
    KIRQL irql;
    Csq->CsqAcquireLock(Csq, &irql);
    PIRP irp = Context->Irp;
    if (irp != nullptr) {
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            CsqUnlink(Csq, irp);
        } else {
            irp = nullptr; // its cancel routine is about to take it
        }
    }
    Csq->CsqReleaseLock(Csq, irql);
    return irp;
}

PIRP IoCsqRemoveNextIrp(PIO_CSQ Csq, PVOID PeekContext) {
    KIRQL irql;
    Csq->CsqAcquireLock(Csq, &irql);
    PIRP irp = Csq->CsqPeekNextIrp(Csq, nullptr, PeekContext);
    // An IRP whose cancel routine is already gone belongs to a canceller, so the search goes on
    // behind it. Peeking starts with null for the head of the queue and continues from the last
    // IRP seen.
    while (irp != nullptr && IoSetCancelRoutine(irp, nullptr) == nullptr) {
        irp = Csq->CsqPeekNextIrp(Csq, irp, PeekContext);
    }
    if (irp != nullptr) {
        CsqUnlink(Csq, irp);
    }
    Csq->CsqReleaseLock(Csq, irql);
    return irp;
}

// Builds a device control request that the caller sends with IoCallDriver. FinishAtTop copies
// buffered output back, fills the status block, sets the event and frees the IRP, so the caller
// must not free it after sending.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock) {
    CheckIrql("IoBuildDeviceIoControlRequest", PASSIVE_LEVEL);
    PVOID buffer = nullptr;
    // The two lowest bits of a control code give its transfer method.
    bool buffered = (IoControlCode & 3) == METHOD_BUFFERED;
    // Input and output share one system buffer, so it takes the larger length: 8 bytes in and 64
    // out need 64.
    ULONG length = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
    if (buffered && length != 0) {
        buffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, kIrpTag);
        if (buffer == nullptr) {
            return nullptr;
        }
        if (InputBuffer != nullptr && InputBufferLength != 0) {
            std::memcpy(buffer, InputBuffer, InputBufferLength);
        }
    }
    PIRP irp = kmodel::detail::BuildSynchronousRequest(
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL, DeviceObject, Event,
        IoStatusBlock);
    if (irp == nullptr) {
        // No IRP owns the buffer yet, so it has to be freed here.
        if (buffer != nullptr) {
            ExFreePoolWithTag(buffer, kIrpTag);
        }
        return nullptr;
    }
    irp->UserBuffer = OutputBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    if (buffered) {
        if (buffer != nullptr) {
            irp->AssociatedIrp.SystemBuffer = buffer;
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (OutputBuffer != nullptr && OutputBufferLength != 0) {
                // FinishAtTop copies data back only with this flag, so a request without an output
                // buffer skips the copy.
                irp->Flags |= IRP_INPUT_OPERATION;
            }
        }
        std::lock_guard<std::mutex> guard(TheIrps().mutex);
        Owner& owner = TheIrps().live[irp];
        // Kept in the owner record, because the stack location with the output length is no longer
        // current when FinishAtTop runs.
        owner.outputBuffer = OutputBuffer;
        owner.outputLength = OutputBufferLength;
    } else {
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    }
    return irp;
}

// Sends a power request from the top of the device's stack. Once it is sent, the answer is
// STATUS_PENDING even if the request has already finished; its result reaches the completion
// function through the status block.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
    CheckIrql("PoRequestPowerIrp", DISPATCH_LEVEL);
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER &&
        MinorFunction != IRP_MN_WAIT_WAKE) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Owner owner;
    owner.kind = Owner::Power;
    owner.target = DeviceObject;
    owner.minor = MinorFunction;
    owner.state = PowerState;
    owner.completion = CompletionFunction;
    owner.context = Context;
    // Keeps the device for the completion function, however late it comes; FinishAtTop drops the
    // reference.
    ObReferenceObject(DeviceObject);
    SetOwner(irp, owner);
    // The result if no driver in the stack handles the request and sets a status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = PowerState;
    }
    // Stored before sending, because the request may complete and its IRP be freed inside
    // PoCallDriver.
    if (Irp != nullptr) {
        *Irp = irp;
    }
    PoCallDriver(top, irp);
    ObDereferenceObject(top);
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    // The power manager calls the power routine of a power-pageable device at PASSIVE_LEVEL: a
    // request sent from a raised IRQL goes to a worker thread.
    if ((DeviceObject->Flags & DO_POWER_PAGABLE) != 0 && KeGetCurrentIrql() > PASSIVE_LEVEL) {
        CheckIrql("PoCallDriver", DISPATCH_LEVEL);
        // Holds the device until the queued work has run, as the caller may drop its own reference
        // before that.
        ObReferenceObject(DeviceObject);
        kmodel::detail::QueuePassiveWork(DeviceObject, [DeviceObject, Irp] {
            IofCallDriver(DeviceObject, Irp);
            ObDereferenceObject(DeviceObject);
        });
        return STATUS_PENDING;
    }
    return IofCallDriver(DeviceObject, Irp);
}

// Does nothing, because power IRPs are not held back one behind another here; drivers can still
// make the call.
VOID PoStartNextPowerIrp(PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
}

namespace kmodel {

namespace detail {

// Prepares an IRP that the layer finishes itself. The caller fills in the rest of the next
// location and sends it to the given device, whose StackSize sets the number of locations. The
// event and status block may be null, but if given they must stay valid until completion.
PIRP BuildSynchronousRequest(UCHAR majorFunction, PDEVICE_OBJECT device, PKEVENT event,
                             PIO_STATUS_BLOCK ioStatus) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    Owner owner;
    owner.kind = Owner::Synchronous;
    SetOwner(irp, owner);
    IoGetNextIrpStackLocation(irp)->MajorFunction = majorFunction;
    irp->RequestorMode = KernelMode;
    irp->UserIosb = ioStatus;
    irp->UserEvent = event;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    return irp;
}

} // namespace detail

// Counts IRPs allocated and not yet freed, whether a driver holds them or not.
size_t LiveIrpCount() {
    std::lock_guard<std::mutex> guard(TheIrps().mutex);
    return TheIrps().live.size();
}

} // namespace kmodel
