/*
 * Runs driver threads as detached host threads and hands work items to the scheduler's queue.
 * PsCreateSystemThread makes the thread object and its ThreadState and starts SystemThreadMain,
 * which runs the routine, records the exit status and signals the object. PsTerminateSystemThread
 * reaches that same ending by throwing ThreadExit through the routine. The scheduler's mutex
 * guards exit status, signal state, priorities and the work queue, so code that touches these
 * takes it first.
 */
#include "ps_thread.h"

#include <string>
#include <system_error>
#include <thread>

#include "ex_pool.h"
#include "kernel_internal.h"

namespace {

using kmodel::detail::Scheduler;
using kmodel::detail::ThreadState;

constexpr ULONG kWorkItemTag = POOL_TAG("IoWk");
constexpr KPRIORITY kDefaultPriority = 8;

// Thrown by PsTerminateSystemThread and caught where the thread started.
struct ThreadExit {
    NTSTATUS status;
};

// Body of each host thread started by PsCreateSystemThread. It takes over one reference to the
// thread object, so the object outlives the routine even when the creator closes its handle at
// once.
void SystemThreadMain(ThreadState* state, PKTHREAD thread, PKSTART_ROUTINE routine,
                      PVOID context) {
    kmodel::detail::AdoptThreadState(state);
    NTSTATUS status = STATUS_SUCCESS;
    try {
        routine(context);
    } catch (const ThreadExit& exit) {
        status = exit.status;
    }
    // Both ways out of the routine, a plain return and a ThreadExit, come through here, so a
    // thread that terminates itself is checked like one that returns.
    kmodel::detail::CheckRoutineEnd(*state, PASSIVE_LEVEL, 0, "system thread");
    {
        auto& scheduler = Scheduler::Get();
        std::lock_guard<std::mutex> guard(scheduler.Mutex());
        // Status and signal change under one lock, so a waiter that sees the object signalled can
        // read the final status. SignalledLocked comes after them because it announces a state
        // that must already be in place.
        thread->ExitStatus = status;
        thread->Header.SignalState = 1;
        scheduler.SignalledLocked();
    }
    // Drops the running thread's reference. This may delete the object, so thread must not be used
    // below, and it has to follow the signalling above.
    ObDereferenceObject(thread);
    kmodel::detail::ReleaseThreadState();
}

void RequireAtMostDispatch(const char* what) {
    if (kmodel::detail::Me().irql > DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " above DISPATCH_LEVEL");
    }
}

} // namespace

// Two references exist on success: the one from CreateObject, owned by the running thread, and the
// one held by the handle, owned by the caller. The caller can therefore close the handle while the
// thread runs on.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
    (void)ProcessHandle;
    if (kmodel::detail::Me().irql > PASSIVE_LEVEL) {
        kmodel::Violation("PsCreateSystemThread above PASSIVE_LEVEL");
    }
    auto* thread = static_cast<PKTHREAD>(kmodel::CreateObject(*PsThreadType, sizeof(KTHREAD)));
    if (thread == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    thread->Header.Type = ThreadObject;
    // The dispatcher header counts its size in LONGs, not bytes.
    thread->Header.Size = sizeof(KTHREAD) / sizeof(LONG);
    thread->Priority = kDefaultPriority;
    bool kernelHandle =
        ObjectAttributes != nullptr && (ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) != 0;
    HANDLE handle = kmodel::CreateHandle(thread, DesiredAccess, kernelHandle);

    // The object's first reference belongs to the running thread.
    auto* state = new ThreadState;
    state->system = true;
    state->created = true;
    state->thread = thread;
    // Registration comes before the start, so the scheduler knows the thread before its first
    // instruction can run.
    Scheduler::Get().Register(*state);
    try {
        std::thread(SystemThreadMain, state, thread, StartRoutine, StartContext).detach();
    } catch (const std::system_error&) {
        // No thread ran, so nobody else will clean up: the state is unregistered before it is
        // deleted, and both references are dropped here, the handle's by ZwClose and the thread's
        // by the dereference.
        Scheduler::Get().Unregister(*state);
        delete state;
        ZwClose(handle);
        ObDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *ThreadHandle = handle;
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
        ClientId->UniqueThread = handle;
    }
    return STATUS_SUCCESS;
}

// Does not return on success: the exception unwinds the stack up to SystemThreadMain, running
// destructors on the way. A catch-all handler in the routine that swallows it would keep the
// thread running.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
    if (!kmodel::detail::Me().created) {
        return STATUS_INVALID_PARAMETER;
    }
    throw ThreadExit{ExitStatus};
}

PKTHREAD KeGetCurrentThread() { return kmodel::detail::CurrentKThread(kmodel::detail::Me()); }

PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

// Returns the priority before the change.
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    RequireAtMostDispatch("KeSetPriorityThread");
    if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY) {
        kmodel::Violation("KeSetPriorityThread with priority " + std::to_string(Priority));
    }
    std::lock_guard<std::mutex> guard(Scheduler::Get().Mutex());
    KPRIORITY previous = Thread->Priority;
    Thread->Priority = Priority;
    constexpr ULONG kKept = sizeof(Thread->PriorityHistory) / sizeof(Thread->PriorityHistory[0]);
    // The history array has a fixed size. Once it is full, later changes still take effect but are
    // not recorded, so it holds the first kKept settings.
    if (Thread->PriorityChanges < kKept) {
        Thread->PriorityHistory[Thread->PriorityChanges++] = Priority;
    }
    return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    std::lock_guard<std::mutex> guard(Scheduler::Get().Mutex());
    return Thread->Priority;
}

// Null when the pool gives no memory. The item must go back through IoFreeWorkItem, which frees
// with the same tag.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    RequireAtMostDispatch("IoAllocateWorkItem");
    auto* item = static_cast<PIO_WORKITEM>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_WORKITEM), kWorkItemTag));
    if (item != nullptr) {
        *item = IO_WORKITEM{DeviceObject, nullptr, nullptr, FALSE};
    }
    return item;
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                     WORK_QUEUE_TYPE QueueType, PVOID Context) {
    (void)QueueType;
    RequireAtMostDispatch("IoQueueWorkItem");
    auto& scheduler = Scheduler::Get();
    std::unique_lock<std::mutex> lock(scheduler.Mutex());
    // The test and the queueing share one lock, so two callers cannot both queue the same item.
    // The lock is released before the violation is reported, and the queued item keeps its routine
    // and context.
    if (scheduler.IsQueuedLocked(IoWorkItem)) {
        lock.unlock();
        kmodel::Violation("IoQueueWorkItem of a work item that is already queued");
        return;
    }
    IoWorkItem->Routine = WorkerRoutine;
    IoWorkItem->Context = Context;
    scheduler.QueueWorkItemLocked(IoWorkItem);
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    RequireAtMostDispatch("IoFreeWorkItem");
    ExFreePoolWithTag(IoWorkItem, kWorkItemTag);
}

namespace kmodel::detail {

// Queues a callable without a caller-owned work item. The Job embeds the item and is its own
// context, which lets the plain function pointer find the callable again.
void QueuePassiveWork(PDEVICE_OBJECT device, std::function<void()> routine) {
    struct Job {
        IO_WORKITEM item;
        std::function<void()> routine;
    };
    auto* job = new Job{IO_WORKITEM{device, nullptr, nullptr, FALSE}, std::move(routine)};
    job->item.Context = job;
    job->item.Routine = [](PDEVICE_OBJECT, PVOID context) {
        auto* done = static_cast<Job*>(context);
        // The callable is moved out and the job deleted before the call, so the memory is released
        // even if the callable throws. The item is gone by then, and whoever invokes Routine must
        // not touch it afterwards.
        std::function<void()> run = std::move(done->routine);
        delete done;
        run();
    };
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> lock(scheduler.Mutex());
    scheduler.QueueWorkItemLocked(&job->item);
}

} // namespace kmodel::detail

namespace kmodel {

std::vector<KPRIORITY> PriorityHistory(PKTHREAD thread) {
    std::lock_guard<std::mutex> guard(detail::Scheduler::Get().Mutex());
    return std::vector<KPRIORITY>(thread->PriorityHistory,
                                  thread->PriorityHistory + thread->PriorityChanges);
}

// Before the thread ends this reads the zero the object was created with, which equals
// STATUS_SUCCESS, so wait for the thread first.
NTSTATUS ThreadExitStatus(PKTHREAD thread) {
    std::lock_guard<std::mutex> guard(detail::Scheduler::Get().Mutex());
    return thread->ExitStatus;
}

} // namespace kmodel
