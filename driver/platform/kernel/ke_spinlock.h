// Spin locks (plain, at-DPC-level and in-stack queued) and interlocked operations.
// Acquiring a spin lock raises the IRQL to DISPATCH_LEVEL; the at-DPC-level forms require it.
#pragma once

#include "ke_context.h"
#include "nt_types.h"

// The lock is just this one word; KeInitializeSpinLock must set it to 0 before the first
// acquisition.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

typedef struct _KSPIN_LOCK_QUEUE {
    struct _KSPIN_LOCK_QUEUE* Next;
    PKSPIN_LOCK Lock;
} KSPIN_LOCK_QUEUE, *PKSPIN_LOCK_QUEUE;

// Belongs to the caller, usually on its stack. It must stay valid and unchanged from the
// acquisition to the release, which gets nothing else to work with.
typedef struct _KLOCK_QUEUE_HANDLE {
    KSPIN_LOCK_QUEUE LockQueue;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
KIRQL KfAcquireSpinLock(PKSPIN_LOCK SpinLock);
VOID KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
VOID KefAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KefReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle);

// *OldIrql is written only once the lock is held, so a variable shared by the lock's users is
// written by one holder at a time.
inline VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    *OldIrql = KfAcquireSpinLock(SpinLock);
}
inline VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    KfReleaseSpinLock(SpinLock, NewIrql);
}
// Differs from KeAcquireSpinLock only in returning the old IRQL; both record LockForm::SpinLock,
// so KeReleaseSpinLock ends either.
inline KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    return KfAcquireSpinLock(SpinLock);
}
// Must be paired with KeReleaseSpinLockFromDpcLevel; KeReleaseSpinLock would be reported as a
// release in another form.
inline VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    KefAcquireSpinLockAtDpcLevel(SpinLock);
}
inline VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    KefReleaseSpinLockFromDpcLevel(SpinLock);
}

// Interlocked operations: full barriers, results as on Windows.
inline LONG InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
// Returns the new value, so when a count falls from 1 just the caller that took it to 0 sees 0.
inline LONG InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike InterlockedIncrement: adding 5 to 10 returns 10
// and leaves 15.
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    // On failure the builtin stores the value it found in Comparand; on success Comparand already
    // equals it, so the old value is returned either way. With 7 in memory, a comparand of 3
    // returns 7 and changes nothing. The exchange must be strong (false): a spurious failure would
    // return the comparand and look like success.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
// Returns the bits as they were: 5 with 2 set returns 5 and leaves 7, so a caller can tell whether
// it was the one to set a bit.
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value) {
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value) {
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* Target, LONGLONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comparand) {
    // Uses the strong exchange for the same reason as the LONG form; the caller knows that it
    // stored Exchange when the result equals the comparand it passed.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}
