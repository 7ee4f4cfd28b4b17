/*
 * Implements events, mutexes and waits as thin entry points over the shared Scheduler. Calls that
 * change or wait for an object check its header before they touch SignalState under the
 * scheduler's mutex. Setting an event, or giving up the last hold on a mutex, calls
 * SignalledLocked in the same critical section, so sleeping waiters are matched against the new
 * state at once. The wait functions run CheckWait on the calling thread and then hand their
 * objects to Scheduler::Wait, which answers at once or sleeps.
 */
#include "ke_dispatcher.h"

#include <string>

#include "ex_pool.h"
#include "kernel_internal.h"

namespace {

using kmodel::detail::Scheduler;
using kmodel::detail::ThreadState;

template <typename T>
void InitializeHeader(DISPATCHER_HEADER& header, UCHAR type, LONG state) {
    header.Type = type;
    header.Absolute = 0;
    // Size counts LONG units, not bytes: a KEVENT of four UCHARs and a four-byte LONG gives 2.
    // CheckInitialised multiplies it back to get the byte range to check.
    header.Size = static_cast<UCHAR>(sizeof(T) / sizeof(LONG));
    header.Inserted = 0;
    header.SignalState = state;
}

void CheckInitialised(const DISPATCHER_HEADER* header, const char* what) {
    if (header->Size == 0) {
        kmodel::Violation(std::string(what) + " on an object that is not initialised");
    }
    // The dispatcher works on its objects at DISPATCH_LEVEL and above.
    kmodel::CheckResident(header, static_cast<size_t>(header->Size) * sizeof(LONG),
                          (std::string("the object of ") + what).c_str());
}

} // namespace

namespace kmodel::detail {

// Runs before the scheduler's mutex is taken. A zero time-out is a poll, which events allow at
// DISPATCH_LEVEL, but a mutex is refused above APC_LEVEL even for a poll, because a successful
// poll acquires it.
void CheckWait(ThreadState& me, DISPATCHER_HEADER* const* objects, ULONG count,
               const LARGE_INTEGER* timeout, const char* what) {
    bool blocking = timeout == nullptr || timeout->QuadPart != 0;
    PKTHREAD thread = kmodel::detail::CurrentKThread(me);
    for (ULONG i = 0; i < count; ++i) {
        CheckInitialised(objects[i], what);
        if (objects[i]->Type != MutantObject) {
            continue;
        }
        if (me.irql > APC_LEVEL) {
            kmodel::Violation(std::string(what) + " on a mutex at " +
                              kmodel::detail::IrqlName(me.irql));
        }
        // A thread that already owns the mutex acquires it again without sleeping, so a repeated
        // acquisition cannot invert the lock order and skips the check.
        if (reinterpret_cast<KMUTANT*>(objects[i])->OwnerThread != thread) {
            kmodel::detail::CheckLockOrder(me, objects[i]);
        }
    }
    if (blocking && me.irql > APC_LEVEL) {
        std::string text = std::string(what) + " with a time-out at " +
                           kmodel::detail::IrqlName(me.irql);
        // This loop only enriches the message: the first held lock that is not a mutex explains
        // why the IRQL is raised.
        for (const auto& held : me.held) {
            if (!held.mutex) {
                text += " (a spin lock is held)";
                break;
            }
        }
        kmodel::Violation(text);
    }
}

} // namespace kmodel::detail

namespace {

using kmodel::detail::CheckWait;

} // namespace

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    InitializeHeader<KEVENT>(Event->Header,
                             Type == NotificationEvent ? EventNotificationObject
                                                       : EventSynchronizationObject,
                             State ? 1 : 0);
}

// The event does not count: two calls with no waiter in between leave one signal. With two threads
// asleep on a synchronization event, the first in the waiter list takes the signal and resets it,
// so the second sleeps on and the state is 0 again on return.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    (void)Increment;
    (void)Wait;
    CheckInitialised(&Event->Header, "KeSetEvent");
    if (kmodel::detail::Me().irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeSetEvent above DISPATCH_LEVEL");
    }
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    scheduler.SignalledLocked();
    return previous;
}

VOID KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

// Clearing a signal cannot satisfy a wait, so no waiter is examined here.
LONG KeResetEvent(PRKEVENT Event) {
    CheckInitialised(&Event->Header, "KeResetEvent");
    std::lock_guard<std::mutex> guard(Scheduler::Get().Mutex());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT Event) {
    std::lock_guard<std::mutex> guard(Scheduler::Get().Mutex());
    return Event->Header.SignalState;
}

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    (void)Level;
    InitializeHeader<KMUTEX>(Mutex->Header, MutantObject, 1);
    Mutex->OwnerThread = nullptr;
    kmodel::detail::ForgetLocks(Mutex, Mutex + 1);
}

// Undoes one acquisition and returns the state before it. After two acquisitions SignalState is
// -1: the first release makes it 0 and the thread still owns the mutex, the second makes it 1,
// which clears the owner and lets waiters compete.
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    (void)Wait;
    CheckInitialised(&Mutex->Header, "KeReleaseMutex");
    auto& me = kmodel::detail::Me();
    PKTHREAD thread = kmodel::detail::CurrentKThread(me);
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeReleaseMutex above DISPATCH_LEVEL");
    }
    auto& scheduler = Scheduler::Get();
    std::unique_lock<std::mutex> lock(scheduler.Mutex());
    if (Mutex->OwnerThread != thread) {
        // The dispatcher lock is dropped first, so the violation is reported without holding it.
        lock.unlock();
        kmodel::Violation("KeReleaseMutex of a mutex the thread does not own");
        return 0;
    }
    LONG previous = Mutex->Header.SignalState;
    if (++Mutex->Header.SignalState == 1) {
        Mutex->OwnerThread = nullptr;
        kmodel::detail::NoteReleased(me, Mutex);
        scheduler.SignalledLocked();
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    std::lock_guard<std::mutex> guard(Scheduler::Get().Mutex());
    return Mutex->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    (void)WaitReason;
    (void)WaitMode;
    (void)Alertable;
    auto& me = kmodel::detail::Me();
    auto* header = static_cast<DISPATCHER_HEADER*>(Object);
    CheckWait(me, &header, 1, Timeout, "KeWaitForSingleObject");
    // The object list is the address of a local variable. That works because Wait does not return
    // while the scheduler still refers to it.
    return Scheduler::Get().Wait(me, &header, 1, WaitAny, Timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    (void)WaitReason;
    (void)WaitMode;
    (void)Alertable;
    // Up to 3 objects need no wait blocks, 4 to 64 need the array. It is tested for presence only;
    // the scheduler keeps its own bookkeeping.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS ||
        (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr)) {
        kmodel::Violation("KeWaitForMultipleObjects with " + std::to_string(Count) +
                          " objects and " + (WaitBlockArray ? "" : "no ") + "wait blocks");
    }
    auto& me = kmodel::detail::Me();
    auto** headers = reinterpret_cast<DISPATCHER_HEADER**>(Object);
    CheckWait(me, headers, Count, Timeout, "KeWaitForMultipleObjects");
    return Scheduler::Get().Wait(me, headers, Count, WaitType, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval) {
    (void)WaitMode;
    (void)Alertable;
    auto& me = kmodel::detail::Me();
    if (me.irql > APC_LEVEL) {
        kmodel::Violation(std::string("KeDelayExecutionThread at ") +
                          kmodel::detail::IrqlName(me.irql));
    }
    // A null time-out means no deadline to the scheduler, and with no objects either, nothing
    // could end the sleep.
    if (Interval == nullptr) {
        kmodel::Violation("KeDelayExecutionThread without an interval");
    }
    // With zero objects nothing can satisfy the wait, so it ends through its deadline and yields
    // STATUS_SUCCESS instead of STATUS_TIMEOUT.
    return Scheduler::Get().Wait(me, nullptr, 0, WaitAny, Interval);
}
