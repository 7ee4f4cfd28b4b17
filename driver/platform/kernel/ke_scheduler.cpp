// The scheduler: clock, time-outs and timers, waits, the DPC thread and the worker threads.
// One lock (the dispatcher lock) guards all of it and the state of every dispatcher object.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "kernel_internal.h"

namespace kmodel::detail {

// One blocked call, living on the stack of the sleeping thread. The scheduler's lists and
// deadlines hold bare pointers to it, so whoever sets done must also remove those entries before
// releasing the lock.
struct Waiter {
    ThreadState* thread;
    PKTHREAD kthread;
    DISPATCHER_HEADER* const* objects;
    ULONG count;  // 0 for a delay or a DPC flush
    WAIT_TYPE type;
    bool timed = false;
    std::pair<ULONGLONG, ULONGLONG> key{};
    bool done = false;
    NTSTATUS result = STATUS_SUCCESS;
};

namespace {

constexpr unsigned kMaxWorkers = 16;
// 2024-01-01 00:00:00 UTC in 100-ns units since 1601.
constexpr LONGLONG kSystemTimeAtBoot = 133485408000000000LL;

// A mutex also counts as signalled for its owner, whatever its SignalState; this is what makes
// repeated acquisition work.
bool IsSignalled(const DISPATCHER_HEADER* object, PKTHREAD thread) {
    if (object->Type == MutantObject) {
        return object->SignalState > 0 ||
               reinterpret_cast<const KMUTANT*>(object)->OwnerThread == thread;
    }
    return object->SignalState > 0;
}

// Applies the side effect of a satisfied wait. It often runs on the thread that signals while the
// waiter sleeps, so the new owner and the lock record come from the waiter, not from the current
// thread. Notification objects and other types fall to the default and stay signalled.
void Acquire(DISPATCHER_HEADER* object, Waiter& waiter) {
    switch (object->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
        object->SignalState = 0;
        break;
    case MutantObject: {
        auto* mutex = reinterpret_cast<KMUTANT*>(object);
        object->SignalState--;
        if (mutex->OwnerThread != waiter.kthread) {
            mutex->OwnerThread = waiter.kthread;
            NoteAcquired(*waiter.thread, mutex, true);
        }
        break;
    }
    default:
        break;
    }
}

// The index of the object that satisfies the wait (0 for a satisfied WaitAll), -1 for none.
int Satisfiable(const Waiter& waiter) {
    if (waiter.type == WaitAny) {
        for (ULONG i = 0; i < waiter.count; ++i) {
            if (IsSignalled(waiter.objects[i], waiter.kthread)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    for (ULONG i = 0; i < waiter.count; ++i) {
        if (!IsSignalled(waiter.objects[i], waiter.kthread)) {
            return -1;
        }
    }
    return 0;
}

// Must follow a non-negative Satisfiable under the same lock, or an object could be taken twice.
// WaitAny reports its position: the third object gives STATUS_WAIT_0 + 2.
NTSTATUS Satisfy(Waiter& waiter, int index) {
    if (waiter.type == WaitAll) {
        for (ULONG i = 0; i < waiter.count; ++i) {
            Acquire(waiter.objects[i], waiter);
        }
        return STATUS_WAIT_0;
    }
    Acquire(waiter.objects[index], waiter);
    return STATUS_WAIT_0 + index;
}

// Runs a DPC or work routine outside the lock at its IRQL and checks that it left the context
// as it found it.
template <typename Routine>
void RunRoutine(std::unique_lock<std::mutex>& lock, ThreadState& state, KIRQL irql,
                const char* what, Routine&& routine) {
    lock.unlock();
    state.irql = irql;
    size_t held = state.held.size();
    routine();
    CheckRoutineEnd(state, irql, held, what);
    state.irql = PASSIVE_LEVEL;
    lock.lock();
}

bool Inside(const void* p, const char* begin, const char* end) {
    auto* c = static_cast<const char*>(p);
    return c >= begin && c < end;
}

} // namespace

Scheduler& Scheduler::Get() {
    // Allocated and never destroyed, because the detached processor and worker threads may still
    // use it while static objects are torn down at exit.
    static Scheduler& scheduler = *new Scheduler;
    return scheduler;
}

Scheduler::Scheduler() : systemTimeAtBoot_(kSystemTimeAtBoot) {
    std::thread([this] { ProcessorLoop(); }).detach();
}

void Scheduler::Register(ThreadState& thread) {
    std::lock_guard<std::mutex> guard(mutex_);
    RegisterLocked(thread);
}

void Scheduler::RegisterLocked(ThreadState& thread) {
    // Starting from Idle keeps SetStateLocked from subtracting a count that was never added.
    thread.state = RunState::Idle;
    SetStateLocked(thread, RunState::Running);
}

// Going Idle takes the thread out of running_; otherwise a finished thread would look busy and
// hold the virtual clock still.
void Scheduler::Unregister(ThreadState& thread) {
    std::lock_guard<std::mutex> guard(mutex_);
    SetStateLocked(thread, RunState::Idle);
}

// Keeps the counters that decide when virtual time may move: running_ for counted threads at work
// and waitingTests_ for sleeping threads that are not system threads. Assigning state directly
// would put them out of step. The notification makes the processor thread and any controller look
// again.
void Scheduler::SetStateLocked(ThreadState& thread, RunState state) {
    if (thread.counted) {
        if (thread.state == RunState::Running) {
            running_--;
        } else if (thread.state == RunState::Waiting && !thread.system) {
            waitingTests_--;
        }
        if (state == RunState::Running) {
            running_++;
        } else if (state == RunState::Waiting && !thread.system) {
            waitingTests_++;
        }
    }
    thread.state = state;
    changed_.notify_all();
}

// In real time, elapsed host nanoseconds are divided by 100 and added to the origin, so 250 ns
// count as 2 units. Taking the maximum keeps time from running backwards. In virtual time the
// stored value is returned as it is.
ULONGLONG Scheduler::NowLocked() {
    if (realTime_) {
        auto elapsed = std::chrono::steady_clock::now() - hostOrigin_;
        ULONGLONG now = virtualOrigin_ + static_cast<ULONGLONG>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100);
        now_ = std::max(now_, now);
    }
    return now_;
}

LONGLONG Scheduler::SystemTimeLocked() {
    return systemTimeAtBoot_ + static_cast<LONGLONG>(NowLocked());
}

// Turns a time-out into a point on the scheduler's clock, which starts at 0. With now at 500, a
// time-out of -10000 gives 10500, and an absolute time 700 units after boot gives 700. Absolute
// times before boot become 0, which has already passed.
bool Scheduler::DeadlineLocked(const LARGE_INTEGER* timeout, ULONGLONG* due) {
    if (timeout == nullptr) {
        return false;
    }
    LONGLONG value = timeout->QuadPart;
    ULONGLONG now = NowLocked();
    if (value < 0) {
        // The smallest LONGLONG has no positive counterpart, so negating it would overflow; the
        // largest value stands in for it.
        ULONGLONG relative = value == std::numeric_limits<LONGLONG>::min()
                                 ? static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())
                                 : static_cast<ULONGLONG>(-value);
        *due = now + relative;
    } else if (value == 0) {
        *due = now;
    } else {
        *due = value > systemTimeAtBoot_ ? static_cast<ULONGLONG>(value - systemTimeAtBoot_) : 0;
    }
    return true;
}

NTSTATUS Scheduler::Wait(ThreadState& me, DISPATCHER_HEADER* const* objects, ULONG count,
                         WAIT_TYPE type, const LARGE_INTEGER* timeout) {
    PKTHREAD kthread = CurrentKThread(me);
    std::unique_lock<std::mutex> lock(mutex_);
    Waiter waiter{&me, kthread, objects, count, type};
    // The objects are tried before the time-out, so a poll with a zero time-out can still acquire
    // a signalled object.
    if (count > 0) {
        int index = Satisfiable(waiter);
        if (index >= 0) {
            return Satisfy(waiter, index);
        }
    }
    ULONGLONG due = 0;
    waiter.timed = DeadlineLocked(timeout, &due);
    if (waiter.timed && due <= NowLocked()) {
        return count > 0 ? STATUS_TIMEOUT : STATUS_SUCCESS;
    }
    if (waiter.timed) {
        // The sequence number makes keys unique and lets equal due times expire in the order they
        // were queued.
        waiter.key = {due, ++sequence_};
        deadlines_[waiter.key] = Deadline{nullptr, &waiter};
    }
    waiters_.push_back(&waiter);
    SetStateLocked(me, RunState::Waiting);
    // The thread that signals does the acquiring and stores the result, so the sleeper has nothing
    // to test again once done is set.
    me.wake.wait(lock, [&] { return waiter.done; });
    return waiter.result;
}

// Ends a sleep and removes each reference to the waiter. The thread is counted as Running here,
// not when it really wakes; in the gap the clock could otherwise see no running thread and jump
// ahead.
void Scheduler::WakeLocked(Waiter& waiter, NTSTATUS result) {
    waiter.done = true;
    waiter.result = result;
    waiters_.remove(&waiter);
    if (waiter.timed) {
        deadlines_.erase(waiter.key);
        waiter.timed = false;
    }
    SetStateLocked(*waiter.thread, RunState::Running);
    waiter.thread->wake.notify_one();
}

void Scheduler::SignalledLocked() {
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        // Advances first, because WakeLocked removes the current entry from the list and would
        // invalidate the iterator.
        Waiter* waiter = *it++;
        if (waiter->count == 0) {
            continue;
        }
        int index = Satisfiable(*waiter);
        if (index >= 0) {
            // Satisfy consumes the signal before the next waiter is tested, so one signal of a
            // synchronization object releases one thread.
            WakeLocked(*waiter, Satisfy(*waiter, index));
        }
    }
}

void Scheduler::InsertTimerLocked(PKTIMER timer, ULONGLONG due) {
    // DueTime and Sequence form the key by which RemoveTimerLocked finds the entry, so they must
    // not change while Inserted is set.
    timer->DueTime = due;
    timer->Sequence = ++sequence_;
    timer->Header.Inserted = 1;
    deadlines_[{due, timer->Sequence}] = Deadline{timer, nullptr};
    ULONGLONG now = NowLocked();
    if (due <= now) {
        ExpireDueLocked(now);
    }
    changed_.notify_all();
}

bool Scheduler::RemoveTimerLocked(PKTIMER timer) {
    if (!timer->Header.Inserted) {
        return false;
    }
    deadlines_.erase({timer->DueTime, timer->Sequence});
    timer->Header.Inserted = 0;
    return true;
}

void Scheduler::ExpireDueLocked(ULONGLONG now) {
    // Reads the first entry afresh each time: an expiry may wake waiters, which erases their
    // deadlines, or queue a periodic timer again.
    while (!deadlines_.empty() && deadlines_.begin()->first.first <= now) {
        Deadline deadline = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        if (deadline.timer != nullptr) {
            ExpireTimerLocked(deadline.timer);
        } else {
            // The entry is already erased, so clearing timed keeps WakeLocked from erasing it
            // again.
            deadline.waiter->timed = false;
            WakeLocked(*deadline.waiter,
                       deadline.waiter->count > 0 ? STATUS_TIMEOUT : STATUS_SUCCESS);
        }
    }
}

void Scheduler::ExpireTimerLocked(PKTIMER timer) {
    timer->Header.Inserted = 0;
    timer->Header.SignalState = 1;
    SignalledLocked();
    if (timer->Dpc != nullptr) {
        LARGE_INTEGER time;
        time.QuadPart = SystemTimeLocked();
        InsertDpcLocked(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(time.u.LowPart)),
                        reinterpret_cast<PVOID>(static_cast<LONG_PTR>(time.u.HighPart)));
    }
    // Period is in milliseconds of 10000 units each. The next expiry counts from the due time, not
    // from now, so small delays do not add up. If that moment has passed too, the missed expiries
    // are skipped: due at 50000 with period 10 and now at 400000, the next is 500000, not 150000.
    if (timer->Period > 0) {
        ULONGLONG period = static_cast<ULONGLONG>(timer->Period) * 10000;
        ULONGLONG next = timer->DueTime + period;
        if (next <= now_) {
            next = now_ + period;
        }
        timer->DueTime = next;
        timer->Sequence = ++sequence_;
        timer->Header.Inserted = 1;
        deadlines_[{next, timer->Sequence}] = Deadline{timer, nullptr};
    }
}

// DpcData doubles as the queued mark. Inserting a queued DPC again returns false and keeps the
// first arguments.
bool Scheduler::InsertDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2) {
    if (dpc->DpcData != nullptr) {
        return false;
    }
    dpc->DpcData = dpc;
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    dpcs_.push_back(dpc);
    changed_.notify_all();
    return true;
}

bool Scheduler::RemoveDpcLocked(PKDPC dpc) {
    if (dpc->DpcData == nullptr) {
        return false;
    }
    for (auto it = dpcs_.begin(); it != dpcs_.end(); ++it) {
        if (*it == dpc) {
            dpcs_.erase(it);
            break;
        }
    }
    dpc->DpcData = nullptr;
    changed_.notify_all();
    return true;
}

// Returns at once when no DPC is queued or running. Otherwise the waiter goes on its own list,
// without a deadline, and ProcessorLoop releases it after a DPC that leaves the queue empty.
void Scheduler::FlushDpcs(ThreadState& me) {
    PKTHREAD kthread = CurrentKThread(me);
    std::unique_lock<std::mutex> lock(mutex_);
    if (dpcs_.empty() && !dpcRunning_) {
        return;
    }
    Waiter waiter{&me, kthread, nullptr, 0, WaitAny};
    flushWaiters_.push_back(&waiter);
    SetStateLocked(me, RunState::Waiting);
    me.wake.wait(lock, [&] { return waiter.done; });
}

void Scheduler::QueueWorkItemLocked(PIO_WORKITEM item) {
    item->Queued = TRUE;
    work_.push_back(item);
    // Workers are added on demand, up to 16, when none is idle; beyond that items wait in the
    // queue.
    if (idleWorkers_ == 0 && workers_ < kMaxWorkers) {
        StartWorkerLocked();
    }
    workReady_.notify_one();
    changed_.notify_all();
}

bool Scheduler::IsQueuedLocked(PIO_WORKITEM item) { return item->Queued != FALSE; }

void Scheduler::StartWorkerLocked() {
    auto* state = new ThreadState;
    state->system = true;
    // Registered before the host thread exists, so the starting worker already counts as running
    // and the clock stays put.
    RegisterLocked(*state);
    ++workers_;
    std::thread([this, state] { WorkerLoop(state); }).detach();
}

void Scheduler::WorkerLoop(ThreadState* state) {
    AdoptThreadState(state);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (work_.empty()) {
            ++idleWorkers_;
            // An idle worker must not count as running, or quiescence could not be reached between
            // work items.
            SetStateLocked(*state, RunState::Idle);
            workReady_.wait(lock, [&] { return !work_.empty(); });
            --idleWorkers_;
            SetStateLocked(*state, RunState::Running);
            continue;
        }
        PIO_WORKITEM item = work_.front();
        work_.pop_front();
        // Cleared, and the fields copied, before the lock is dropped: the routine may queue the
        // same item again or free it.
        item->Queued = FALSE;
        PIO_WORKITEM_ROUTINE routine = item->Routine;
        PDEVICE_OBJECT device = item->DeviceObject;
        PVOID context = item->Context;
        RunRoutine(lock, *state, PASSIVE_LEVEL, "work item routine",
                   [&] { routine(device, context); });
    }
}

bool Scheduler::QuiescentLocked() const {
    bool timerDue = !deadlines_.empty() && deadlines_.begin()->first.first <= now_;
    return dpcs_.empty() && !dpcRunning_ && work_.empty() && running_ == 0 && !timerDue;
}

// Time may jump when nothing is left to do at the current moment and a non-system thread is
// asleep. Without that last condition a periodic timer would drive the clock on with nobody
// waiting. A controller blocks the jump because it moves time itself.
bool Scheduler::ReadyToAdvanceLocked() const {
    return !realTime_ && controllers_ == 0 && dpcs_.empty() && !dpcRunning_ && work_.empty() &&
           running_ == 0 && waitingTests_ > 0;
}

void Scheduler::WaitQuiescentLocked(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] {
        // QuiescentLocked compares deadlines with the stored now_, which must be refreshed first
        // in real time.
        NowLocked();
        return QuiescentLocked();
    });
}

// Inverse of NowLocked: with a virtual origin of 1000, a due time of 1500 lies 50000 ns after the
// host origin. Earlier due times map to the origin itself.
std::chrono::steady_clock::time_point Scheduler::HostTimeOf(ULONGLONG due) const {
    ULONGLONG offset = due > virtualOrigin_ ? due - virtualOrigin_ : 0;
    return hostOrigin_ + std::chrono::nanoseconds(offset * 100);
}

// Runs DPCs one at a time and moves the clock when the queue is empty. Its thread is not counted,
// so its own activity does not hold time back; dpcRunning_ covers the period when a routine runs
// without the lock.
void Scheduler::ProcessorLoop() {
    auto* state = new ThreadState;
    state->counted = false;
    state->system = true;
    AdoptThreadState(state);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!dpcs_.empty()) {
            PKDPC dpc = dpcs_.front();
            dpcs_.pop_front();
            // Unmarked and copied before the call, so the routine can insert its own DPC again.
            dpc->DpcData = nullptr;
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext;
            PVOID argument1 = dpc->SystemArgument1;
            PVOID argument2 = dpc->SystemArgument2;
            dpcRunning_ = true;
            RunRoutine(lock, *state, DISPATCH_LEVEL, "DPC routine",
                       [&] { routine(dpc, context, argument1, argument2); });
            dpcRunning_ = false;
            if (dpcs_.empty()) {
                for (Waiter* waiter : flushWaiters_) {
                    waiter->done = true;
                    SetStateLocked(*waiter->thread, RunState::Running);
                    waiter->thread->wake.notify_one();
                }
                flushWaiters_.clear();
            }
            changed_.notify_all();
            continue;
        }
        if (realTime_) {
            ExpireDueLocked(NowLocked());
            if (!dpcs_.empty()) {
                continue;
            }
            if (deadlines_.empty()) {
                changed_.wait(lock);
            } else {
                // Sleeps until the earliest deadline, or until a change such as an earlier timer
                // makes the loop choose again.
                changed_.wait_until(lock, HostTimeOf(deadlines_.begin()->first.first));
            }
            continue;
        }
        if (ReadyToAdvanceLocked()) {
            if (deadlines_.empty()) {
                lock.unlock();
                kmodel::Violation("deadlock: every thread waits without a time-out and nothing "
                                  "is queued");
            }
            // Virtual time jumps straight to the next deadline, so a long sleep takes no host
            // time.
            now_ = std::max(now_, deadlines_.begin()->first.first);
            ExpireDueLocked(now_);
            continue;
        }
        changed_.wait(lock);
    }
}

void Scheduler::RunUntilQuiescent(ThreadState& me) {
    std::unique_lock<std::mutex> lock(mutex_);
    RunState previous = me.state;
    ++controllers_;
    // A controlling thread leaves the running count; otherwise it would wait for itself to stop.
    SetStateLocked(me, RunState::Controlling);
    WaitQuiescentLocked(lock);
    --controllers_;
    SetStateLocked(me, previous);
}

void Scheduler::Advance(ThreadState& me, ULONGLONG delta) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (realTime_) {
        lock.unlock();
        kmodel::Violation("AdvanceTime in the real-time mode");
        return;
    }
    RunState previous = me.state;
    ++controllers_;
    SetStateLocked(me, RunState::Controlling);
    ULONGLONG target = now_ + delta;
    // Stops at each deadline on the way and lets its effects settle. Advancing by 300000 with
    // timers 100000 and 250000 ahead fires both at their own times, along with timers set
    // meanwhile that fall due by the target.
    for (;;) {
        WaitQuiescentLocked(lock);
        if (deadlines_.empty() || deadlines_.begin()->first.first > target) {
            break;
        }
        now_ = std::max(now_, deadlines_.begin()->first.first);
        ExpireDueLocked(now_);
    }
    now_ = target;
    --controllers_;
    SetStateLocked(me, previous);
}

void Scheduler::SetRealTime(bool realTime) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (realTime == realTime_) {
        return;
    }
    if (realTime) {
        hostOrigin_ = std::chrono::steady_clock::now();
        virtualOrigin_ = now_;
    } else {
        // Adds the real time elapsed so far to now_ while the mode is still set, so virtual time
        // continues from there.
        NowLocked();
    }
    realTime_ = realTime;
    changed_.notify_all();
}

bool Scheduler::ResetClock() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Pending deadlines hold clock values, so moving the clock back to 0 under them would postpone
    // them.
    if (realTime_ || !deadlines_.empty() || !dpcs_.empty() || dpcRunning_ || !work_.empty()) {
        return false;
    }
    now_ = 0;
    changed_.notify_all();
    return true;
}

// Tests the start address of each queued or awaited object against the half-open range. The report
// comes after the inner block has released the lock; if several problems apply, the last one found
// is named.
void Scheduler::CheckFreedRange(const char* begin, const char* end) {
    std::string problem;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [key, deadline] : deadlines_) {
            if (deadline.timer != nullptr && Inside(deadline.timer, begin, end)) {
                problem = "memory freed while it holds a set timer";
            }
        }
        for (PKDPC dpc : dpcs_) {
            if (Inside(dpc, begin, end)) {
                problem = "memory freed while it holds a queued DPC";
            }
        }
        for (const Waiter* waiter : waiters_) {
            for (ULONG i = 0; i < waiter->count; ++i) {
                if (Inside(waiter->objects[i], begin, end)) {
                    problem = "memory freed while a thread waits for an object in it";
                }
            }
        }
        for (PIO_WORKITEM item : work_) {
            if (Inside(item, begin, end)) {
                problem = "memory freed while it holds a queued work item";
            }
        }
    }
    if (!problem.empty()) {
        kmodel::Violation(problem);
    }
}

void Scheduler::RecordTimerResolution(ULONG desired, bool set) {
    std::lock_guard<std::mutex> guard(mutex_);
    resolutionCalls_.push_back({desired, set});
}

std::vector<TimerResolutionCall> Scheduler::TimerResolutionCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return resolutionCalls_;
}

void Scheduler::ResetRecords() {
    std::lock_guard<std::mutex> guard(mutex_);
    resolutionCalls_.clear();
}

} // namespace kmodel::detail
