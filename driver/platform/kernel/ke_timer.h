// Time, timers and DPCs.
//
// The clock counts 100-ns units from boot. In tests it is virtual: it stands still until
// kmodel::AdvanceTime moves it, or until every thread the layer knows waits and one of the waits
// is a test thread's, when it jumps to the next due time-out or timer. Due timers are signalled and
// queue their DPC; DPCs run one at a time at DISPATCH_LEVEL on the layer's DPC thread. Host tools
// switch to the real-time mode, in which the same clock follows the host's steady clock.
//
// Threads that signal kernel objects should be system threads (PsCreateSystemThread) or have
// called into the layer before they are relied on, so that the clock knows they may still run.
#pragma once

#include <chrono>
#include <vector>

#include "ke_dispatcher.h"
#include "nt_types.h"

struct _KDPC;
typedef VOID KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;  // not null while queued
} KDPC, *PKDPC, *PRKDPC;

typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;  // Inserted while set
    ULONGLONG DueTime;         // interrupt time of the next expiry
    ULONGLONG Sequence;        // order among timers due at the same time
    PKDPC Dpc;
    LONG Period;  // milliseconds, 0 for a one-shot timer
} KTIMER, *PKTIMER, *PRKTIMER;

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
VOID KeFlushQueuedDpcs();

VOID KeInitializeTimer(PKTIMER Timer);
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// DueTime: negative is relative, positive absolute system time (100-ns units).
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG KeQueryInterruptTime();
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
// The counter runs at 10 MHz.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

// Recorded; answers the resolution in effect (100-ns units).
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);

namespace kmodel {

// The clock in 100-ns units since boot.
ULONGLONG Now();

// Moves the virtual clock forward, step by step through every due timer and time-out; after each
// step everything it set off (DPCs, woken threads, work items) runs until quiescent.
void AdvanceTime(std::chrono::nanoseconds delta);

// Returns when no DPC or work item is queued or running and every thread the layer knows waits;
// time does not move.
void RunUntilQuiescent();

// Moves the virtual clock back to boot, so that a run repeats from the same time. False (and
// nothing changes) while a timer is set, a time-out runs, a DPC or work item is queued, or in the
// real-time mode.
bool ResetClock();

// Switches between the virtual clock (the default) and the real-time mode.
void SetRealTimeClock(bool realTime);

struct TimerResolutionCall {
    ULONG desiredTime;
    bool set;
};
std::vector<TimerResolutionCall> TimerResolutionCalls();

} // namespace kmodel
