/*
 * Implements the timer, DPC and clock routines as a thin layer over the one Scheduler, which owns
 * the clock and the queues. Initialisation marks an object, and CheckTimer and CheckDpc look for
 * that mark before the object is set, cancelled or queued. Calls to the scheduler's Locked methods
 * are made under its mutex, while the others are called without it. Interrupt time, tick count and
 * performance counter are all derived from kmodel::Now, so they move together. The kmodel
 * functions at the end let tests and host tools drive the clock.
 */
#include "ke_timer.h"

#include <algorithm>
#include <string>

#include "ex_pool.h"
#include "kernel_internal.h"

namespace {

using kmodel::detail::Scheduler;

constexpr UCHAR kDpcObject = 19;
constexpr ULONG kTimeIncrement = 156250;  // 15.625 ms
// One count per 100-ns clock unit, so the clock serves as the performance counter without
// conversion.
constexpr LONGLONG kPerformanceFrequency = 10000000;

void CheckTimer(PKTIMER timer, const char* what) {
    if (timer->Header.Size == 0) {
        kmodel::Violation(std::string(what) + " on a timer that is not initialised");
    }
    if (kmodel::detail::Me().irql > DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " above DISPATCH_LEVEL");
    }
    // Timers expire at DISPATCH_LEVEL.
    kmodel::CheckResident(timer, sizeof(*timer), (std::string("the timer of ") + what).c_str());
}

void CheckDpc(PKDPC dpc, const char* what) {
    if (dpc->Type != kDpcObject) {
        kmodel::Violation(std::string(what) + " with a DPC that is not initialised");
    }
    // The DPC object is read when it runs, at DISPATCH_LEVEL.
    kmodel::CheckResident(dpc, sizeof(*dpc), (std::string("the DPC of ") + what).c_str());
}

} // namespace

// For a DPC that is not queued: it clears DpcData, which marks a queued one.
VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    Dpc->Type = kDpcObject;
    Dpc->Importance = 1;
    Dpc->Number = 0;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = nullptr;
    Dpc->SystemArgument2 = nullptr;
    Dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    CheckDpc(Dpc, "KeInsertQueueDpc");
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    return scheduler.InsertDpcLocked(Dpc, SystemArgument1, SystemArgument2);
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    return scheduler.RemoveDpcLocked(Dpc);
}

VOID KeFlushQueuedDpcs() {
    auto& me = kmodel::detail::Me();
    if (me.irql > PASSIVE_LEVEL) {
        kmodel::Violation(std::string("KeFlushQueuedDpcs at ") + kmodel::detail::IrqlName(me.irql));
    }
    // Called without the scheduler's mutex, unlike the insert and remove calls above.
    Scheduler::Get().FlushDpcs(me);
}

VOID KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

// For a timer that is not set: the fields are reset here, but the scheduler is not told to drop a
// pending deadline.
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    Timer->Header.Type =
        Type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
    Timer->Header.Absolute = 0;
    // The size in LONGs; being non-zero, it is also what CheckTimer takes as proof of
    // initialisation.
    Timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
    Timer->Header.Inserted = 0;
    Timer->Header.SignalState = 0;
    Timer->DueTime = 0;
    Timer->Sequence = 0;
    Timer->Dpc = nullptr;
    Timer->Period = 0;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    // A period of 0 makes it one-shot. Violations found on this path carry the name KeSetTimerEx.
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    CheckTimer(Timer, "KeSetTimerEx");
    if (Dpc != nullptr) {
        CheckDpc(Dpc, "KeSetTimerEx");
    }
    if (Period < 0) {
        kmodel::Violation("KeSetTimerEx with a negative period");
    }
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    // Drops the old deadline first, so that a timer set again has just one. The mutex is held
    // until the new one is in, so no expiry can come between; the result tells whether the timer
    // was still set.
    BOOLEAN wasSet = scheduler.RemoveTimerLocked(Timer);
    ULONGLONG due = 0;
    // The result can be ignored, since false means an infinite time-out and a due time is always
    // given here. At clock 1000000, a DueTime of -50000 (5 ms) gives 1050000.
    scheduler.DeadlineLocked(&DueTime, &due);
    // These fields must be set before the insertion, which expires the timer at once if it is
    // already due: clearing the signal afterwards would lose that expiry.
    Timer->Header.SignalState = 0;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    scheduler.InsertTimerLocked(Timer, due);
    return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    CheckTimer(Timer, "KeCancelTimer");
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    // Only the timer is removed; a DPC that it has already queued is a matter for
    // KeRemoveQueueDpc.
    return scheduler.RemoveTimerLocked(Timer);
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    // Expiry can change the signal state from another thread, hence the mutex for a single read.
    std::lock_guard<std::mutex> guard(Scheduler::Get().Mutex());
    return Timer->Header.SignalState != 0;
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    auto& scheduler = Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    CurrentTime->QuadPart = scheduler.SystemTimeLocked();
}

ULONGLONG KeQueryInterruptTime() { return kmodel::Now(); }

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
    // The division drops the unfinished tick: 400000 units are 2 ticks.
    TickCount->QuadPart = static_cast<LONGLONG>(kmodel::Now() / kTimeIncrement);
}

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    if (PerformanceFrequency != nullptr) {
        PerformanceFrequency->QuadPart = kPerformanceFrequency;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = static_cast<LONGLONG>(kmodel::Now());
    return counter;
}

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) {
    // Records the request as made, before the limits below are applied.
    Scheduler::Get().RecordTimerResolution(DesiredTime, SetResolution != FALSE);
    if (!SetResolution) {
        return kTimeIncrement;
    }
    // Keeps the answer between 0.5 ms and the default tick: 1000 gives 5000, 10000 stays, 200000
    // gives 156250.
    return std::max<ULONG>(5000, std::min(DesiredTime, kTimeIncrement));
}

namespace kmodel {

// Takes the scheduler's mutex, which is not recursive, so code that already holds it must use
// NowLocked.
ULONGLONG Now() {
    auto& scheduler = detail::Scheduler::Get();
    std::lock_guard<std::mutex> guard(scheduler.Mutex());
    return scheduler.NowLocked();
}

void AdvanceTime(std::chrono::nanoseconds delta) {
    auto& me = detail::Me();
    if (me.irql > PASSIVE_LEVEL) {
        Violation("AdvanceTime above PASSIVE_LEVEL");
    }
    // Converts nanoseconds to clock units, rounding down: 250 ns become 2 units, and less than 100
    // ns becomes 0.
    detail::Scheduler::Get().Advance(me, static_cast<ULONGLONG>(delta.count() / 100));
}

void RunUntilQuiescent() {
    auto& me = detail::Me();
    if (me.irql > PASSIVE_LEVEL) {
        Violation("RunUntilQuiescent above PASSIVE_LEVEL");
    }
    detail::Scheduler::Get().RunUntilQuiescent(me);
}

bool ResetClock() { return detail::Scheduler::Get().ResetClock(); }

void SetRealTimeClock(bool realTime) { detail::Scheduler::Get().SetRealTime(realTime); }

// Returns the records by value, so later calls to ExSetTimerResolution do not alter a list already
// obtained.
std::vector<TimerResolutionCall> TimerResolutionCalls() {
    return detail::Scheduler::Get().TimerResolutionCalls();
}

} // namespace kmodel
