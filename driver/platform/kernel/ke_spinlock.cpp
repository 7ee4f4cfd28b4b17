/*
 * Models kernel spin locks on ordinary host threads: a lock word is 0 while free and holds the
 * owner's token while held, and a thread takes it by spinning on a compare-exchange. The acquire
 * routines check the caller's IRQL and the lock's residency, then go through Acquire; the release
 * routines go through Release, which insists on the same thread and the same LockForm. Both
 * helpers keep the thread's list of held locks in step with the word. The plain and queued forms
 * raise the thread to DISPATCH_LEVEL and lower it again after the release, while the at-DPC forms
 * leave the IRQL alone. Misuse is reported through kmodel::Violation.
 */
#include "ke_spinlock.h"

#include <atomic>
#include <string>
#include <thread>

#include "ex_pool.h"
#include "kernel_internal.h"

namespace {

using kmodel::detail::LockForm;
using kmodel::detail::ThreadState;

// The address of a live thread's state is unique and never 0, so it names the owner and cannot be
// mistaken for a free lock.
ULONG_PTR Token(ThreadState& me) { return reinterpret_cast<ULONG_PTR>(&me); }

const char* FormName(LockForm form) {
    switch (form) {
    case LockForm::SpinLock:
        return "KeAcquireSpinLock";
    case LockForm::SpinLockAtDpc:
        return "KeAcquireSpinLockAtDpcLevel";
    case LockForm::InStackQueued:
        return "KeAcquireInStackQueuedSpinLock";
    case LockForm::InStackQueuedAtDpc:
        return "KeAcquireInStackQueuedSpinLockAtDpcLevel";
    default:
        return "a mutex acquisition";
    }
}

// A spin lock is taken at DISPATCH_LEVEL: checked before anything changes.
void CheckLockResident(PKSPIN_LOCK lock, const char* what) {
    kmodel::CheckResident(lock, sizeof(*lock), (std::string("the spin lock of ") + what).c_str());
}

// The caller has already set the IRQL, so the thread spins at the level at which it will hold the
// lock.
void Acquire(PKSPIN_LOCK lock, ThreadState& me, LockForm form, const char* what) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    // A relaxed load is enough: only this thread stores its own token, so a stale value cannot
    // match by accident. Without the check a second acquisition would spin forever, waiting for
    // itself.
    if (word.load(std::memory_order_relaxed) == Token(me)) {
        kmodel::Violation(std::string(what) + ": the spin lock is already held by this thread");
    }
    // Done before the spin, so that a bad order is reported even when the loop below would
    // deadlock.
    kmodel::detail::CheckLockOrder(me, lock);
    ULONG_PTR expected = 0;
    while (!word.compare_exchange_weak(expected, Token(me), std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        // A failed exchange writes the value it found into expected. Without the reset, the next
        // try would compare against the owner's token, match it and take a lock that is still
        // held.
        expected = 0;
        std::this_thread::yield();
    }
    kmodel::detail::NoteAcquired(me, lock, false, form);
}

// Releases the lock; a release in another form than the acquisition is a violation, reported
// before anything changes (on Windows it would restore the wrong IRQL or leave a queue entry).
void Release(PKSPIN_LOCK lock, ThreadState& me, LockForm form, const char* what) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) != Token(me)) {
        kmodel::Violation(std::string(what) + ": the spin lock is not held by this thread");
    }
    // Searches from the newest entry, and the first one for this lock decides; entries for other
    // locks are passed over, so locks may be released in any order here.
    for (auto it = me.held.rbegin(); it != me.held.rend(); ++it) {
        if (it->lock == lock && it->form != form) {
            kmodel::Violation(std::string(what) + " of a spin lock taken with " + FormName(it->form));
        }
        if (it->lock == lock) {
            break;
        }
    }
    kmodel::detail::NoteReleased(me, lock);
    // Comes last, because a spinning thread can own the lock as soon as the word is 0. The release
    // order pairs with the acquire order in Acquire and makes the writes done under the lock
    // visible to the next owner.
    word.store(0, std::memory_order_release);
}

// Tests only the lower bound: APC_LEVEL (1) is reported, DISPATCH_LEVEL (2) and above pass.
void RequireDispatch(ThreadState& me, const char* what) {
    if (me.irql < DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " at " + kmodel::detail::IrqlName(me.irql));
    }
}

// Called after Release, so that the thread does not drop below DISPATCH_LEVEL while it still holds
// the lock.
void LowerAfterRelease(KIRQL newIrql, const char* what) {
    if (newIrql > DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " to an IRQL above DISPATCH_LEVEL");
    }
    KeLowerIrql(newIrql);
}

} // namespace

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    *SpinLock = 0;
    // The range is half-open and covers just this word. An earlier lock at the same address must
    // not lend its order history to the new one.
    kmodel::detail::ForgetLocks(SpinLock, SpinLock + 1);
}

KIRQL KfAcquireSpinLock(PKSPIN_LOCK SpinLock) {
    auto& me = kmodel::detail::Me();
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeAcquireSpinLock above DISPATCH_LEVEL");
    }
    CheckLockResident(SpinLock, "KeAcquireSpinLock");
    // Saved before the raise: a caller at PASSIVE_LEVEL gets 0 back, runs at 2, and hands the 0 to
    // KfReleaseSpinLock.
    KIRQL old = me.irql;
    me.irql = DISPATCH_LEVEL;
    Acquire(SpinLock, me, LockForm::SpinLock, "KeAcquireSpinLock");
    return old;
}

VOID KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeReleaseSpinLock");
    Release(SpinLock, me, LockForm::SpinLock, "KeReleaseSpinLock");
    LowerAfterRelease(NewIrql, "KeReleaseSpinLock");
}

VOID KefAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeAcquireSpinLockAtDpcLevel");
    CheckLockResident(SpinLock, "KeAcquireSpinLockAtDpcLevel");
    Acquire(SpinLock, me, LockForm::SpinLockAtDpc, "KeAcquireSpinLockAtDpcLevel");
}

VOID KefReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeReleaseSpinLockFromDpcLevel");
    Release(SpinLock, me, LockForm::SpinLockAtDpc, "KeReleaseSpinLockFromDpcLevel");
}

VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    auto& me = kmodel::detail::Me();
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeAcquireInStackQueuedSpinLock above DISPATCH_LEVEL");
    }
    CheckLockResident(SpinLock, "KeAcquireInStackQueuedSpinLock");
    // No queue is built: waiters of this form contend for the same word as those of the plain
    // form, so they are not served in order of arrival.
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->OldIrql = me.irql;
    me.irql = DISPATCH_LEVEL;
    Acquire(SpinLock, me, LockForm::InStackQueued, "KeAcquireInStackQueuedSpinLock");
}

VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeReleaseInStackQueuedSpinLock");
    // The handle is the only source of both the lock and the IRQL to return to, so it must be the
    // one filled by the acquisition.
    Release(LockHandle->LockQueue.Lock, me, LockForm::InStackQueued, "KeReleaseInStackQueuedSpinLock");
    LowerAfterRelease(LockHandle->OldIrql, "KeReleaseInStackQueuedSpinLock");
}

VOID KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock,
                                              PKLOCK_QUEUE_HANDLE LockHandle) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
    CheckLockResident(SpinLock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    // The thread was at DISPATCH_LEVEL or above already, and the matching release does not read
    // this field.
    LockHandle->OldIrql = DISPATCH_LEVEL;
    Acquire(SpinLock, me, LockForm::InStackQueuedAtDpc, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
}

VOID KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
    Release(LockHandle->LockQueue.Lock, me, LockForm::InStackQueuedAtDpc,
            "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}
