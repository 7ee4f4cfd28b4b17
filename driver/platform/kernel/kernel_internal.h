// Internals shared by the layer's source files: per-thread state, lock tracking and the scheduler
// that owns the clock, waits, timers, DPCs and work items. Not for driver code.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ke_dispatcher.h"
#include "ke_fpu.h"
#include "ke_timer.h"
#include "ps_thread.h"

struct _KTHREAD {
    DISPATCHER_HEADER Header;  // signalled when the thread has ended
    KPRIORITY Priority;
    NTSTATUS ExitStatus;
    ULONG PriorityChanges;
    KPRIORITY PriorityHistory[16];
};

struct _IO_WORKITEM {
    PDEVICE_OBJECT DeviceObject;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    BOOLEAN Queued;
};

namespace kmodel::detail {

enum class RunState { Running, Waiting, Idle, Controlling };

// How a lock was taken; a spin lock must be released in the form that acquired it.
enum class LockForm { Mutex, SpinLock, SpinLockAtDpc, InStackQueued, InStackQueuedAtDpc };

struct HeldLock {
    const void* lock;
    bool mutex;
    LockForm form;
};

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    PKTHREAD thread = nullptr;  // created on first need for threads the layer did not start
    bool counted = true;        // takes part in quiescence and the automatic advance of time
    bool system = false;        // a system thread or worker
    bool created = false;       // started by PsCreateSystemThread
    RunState state = RunState::Running;
    std::condition_variable wake;  // used with the scheduler's lock
    std::vector<HeldLock> held;
    std::vector<const KFLOATING_SAVE*> floatSaves;
    std::vector<const void*> activeCallbacks;  // registrations being called on this thread
};

// The calling thread's state, created (and made known to the scheduler) on first use.
ThreadState& Me();
// The thread object of a thread, created on first need.
PKTHREAD CurrentKThread(ThreadState& me);
// Installs the state a creator prepared for a system thread.
void AdoptThreadState(ThreadState* state);
// Ends the calling system thread's bookkeeping (the state is deleted).
void ReleaseThreadState();

const char* IrqlName(KIRQL irql);

// Lock tracking for the order check: record an intended acquisition (checks the order against
// the locks held), then the acquisition and the release.
void CheckLockOrder(ThreadState& me, const void* lock);
void NoteAcquired(ThreadState& me, const void* lock, bool mutex, LockForm form = LockForm::Mutex);
void NoteReleased(ThreadState& me, const void* lock);
bool Holds(const ThreadState& me, const void* lock);
// Memory of a lock is reused: forget its order history.
void ForgetLocks(const void* begin, const void* end);
// Checks the context of a wait for the objects (every wait goes through it) and the lock order
// of the mutexes it may take.
void CheckWait(ThreadState& me, DISPATCHER_HEADER* const* objects, ULONG count,
               const LARGE_INTEGER* timeout, const char* what);
// Checks at the end of a routine that must leave the context as it found it.
void CheckRoutineEnd(ThreadState& me, KIRQL expected, size_t heldBefore, const char* what);

struct Waiter;

class Scheduler {
public:
    static Scheduler& Get();

    std::mutex& Mutex() { return mutex_; }

    void Register(ThreadState& thread);
    void Unregister(ThreadState& thread);

    // Clock (lock held).
    ULONGLONG NowLocked();
    LONGLONG SystemTimeLocked();
    // Interrupt time at which a time-out or due time expires; false for none (infinite).
    bool DeadlineLocked(const LARGE_INTEGER* timeout, ULONGLONG* due);

    // Waits for the objects (none for a delay). The caller checked the context.
    NTSTATUS Wait(ThreadState& me, DISPATCHER_HEADER* const* objects, ULONG count, WAIT_TYPE type,
                  const LARGE_INTEGER* timeout);
    // Satisfies every waiter whose objects are now signalled (lock held).
    void SignalledLocked();

    // Timers (lock held). Inserting expires the timer at once when it is already due.
    void InsertTimerLocked(PKTIMER timer, ULONGLONG due);
    bool RemoveTimerLocked(PKTIMER timer);

    // DPCs (lock held, except Flush).
    bool InsertDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2);
    bool RemoveDpcLocked(PKDPC dpc);
    void FlushDpcs(ThreadState& me);

    void QueueWorkItemLocked(PIO_WORKITEM item);
    bool IsQueuedLocked(PIO_WORKITEM item);

    void RunUntilQuiescent(ThreadState& me);
    void Advance(ThreadState& me, ULONGLONG delta);
    void SetRealTime(bool realTime);
    bool ResetClock();

    // Violations for timers, DPCs and waited-for objects inside memory that is being freed.
    void CheckFreedRange(const char* begin, const char* end);

    void RecordTimerResolution(ULONG desired, bool set);
    std::vector<TimerResolutionCall> TimerResolutionCalls();
    void ResetRecords();

private:
    Scheduler();
    using Key = std::pair<ULONGLONG, ULONGLONG>;  // due time, sequence
    struct Deadline {
        PKTIMER timer;
        Waiter* waiter;
    };

    void RegisterLocked(ThreadState& thread);
    void SetStateLocked(ThreadState& thread, RunState state);
    bool QuiescentLocked() const;
    bool ReadyToAdvanceLocked() const;
    void ExpireDueLocked(ULONGLONG now);
    void ExpireTimerLocked(PKTIMER timer);
    void WakeLocked(Waiter& waiter, NTSTATUS result);
    void WaitQuiescentLocked(std::unique_lock<std::mutex>& lock);
    void ProcessorLoop();
    void WorkerLoop(ThreadState* state);
    void StartWorkerLocked();
    std::chrono::steady_clock::time_point HostTimeOf(ULONGLONG due) const;

    std::mutex mutex_;
    std::condition_variable changed_;  // any change that a controller or the processor waits for

    ULONGLONG now_ = 0;
    LONGLONG systemTimeAtBoot_;
    bool realTime_ = false;
    std::chrono::steady_clock::time_point hostOrigin_;
    ULONGLONG virtualOrigin_ = 0;

    std::map<Key, Deadline> deadlines_;
    ULONGLONG sequence_ = 0;
    std::list<Waiter*> waiters_;
    std::vector<Waiter*> flushWaiters_;

    std::deque<PKDPC> dpcs_;
    bool dpcRunning_ = false;

    std::deque<PIO_WORKITEM> work_;
    std::condition_variable workReady_;
    unsigned workers_ = 0;
    unsigned idleWorkers_ = 0;

    unsigned running_ = 0;         // counted threads running
    unsigned waitingTests_ = 0;    // counted threads that are not system threads, waiting
    unsigned controllers_ = 0;

    std::vector<TimerResolutionCall> resolutionCalls_;
};

// Runs the routine on a worker thread at PASSIVE_LEVEL (the layer's own deferred work).
void QueuePassiveWork(PDEVICE_OBJECT device, std::function<void()> routine);

// Runs when a callback object's last reference goes.
void DeleteCallbackObject(PVOID body);

// Resets of the areas' test controls.
void ResetPoolControls();
void ResetFloatingPointControls();
void ResetVersionControls();
void ResetDebugControls();

} // namespace kmodel::detail
