#include "ke_spinlock.h"

#include <atomic>
#include <string>
#include <thread>

#include "kernel_internal.h"

namespace {

using kmodel::detail::ThreadState;

ULONG_PTR Token(ThreadState& me) { return reinterpret_cast<ULONG_PTR>(&me); }

void Acquire(PKSPIN_LOCK lock, ThreadState& me, const char* what) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) == Token(me)) {
        kmodel::Violation(std::string(what) + ": the spin lock is already held by this thread");
    }
    kmodel::detail::CheckLockOrder(me, lock);
    ULONG_PTR expected = 0;
    while (!word.compare_exchange_weak(expected, Token(me), std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        expected = 0;
        std::this_thread::yield();
    }
    kmodel::detail::NoteAcquired(me, lock, false);
}

void Release(PKSPIN_LOCK lock, ThreadState& me, const char* what) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) != Token(me)) {
        kmodel::Violation(std::string(what) + ": the spin lock is not held by this thread");
    }
    kmodel::detail::NoteReleased(me, lock);
    word.store(0, std::memory_order_release);
}

void RequireDispatch(ThreadState& me, const char* what) {
    if (me.irql < DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " at " + kmodel::detail::IrqlName(me.irql));
    }
}

void LowerAfterRelease(KIRQL newIrql, const char* what) {
    if (newIrql > DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " to an IRQL above DISPATCH_LEVEL");
    }
    KeLowerIrql(newIrql);
}

} // namespace

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    *SpinLock = 0;
    kmodel::detail::ForgetLocks(SpinLock, SpinLock + 1);
}

KIRQL KfAcquireSpinLock(PKSPIN_LOCK SpinLock) {
    auto& me = kmodel::detail::Me();
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeAcquireSpinLock above DISPATCH_LEVEL");
    }
    KIRQL old = me.irql;
    me.irql = DISPATCH_LEVEL;
    Acquire(SpinLock, me, "KeAcquireSpinLock");
    return old;
}

VOID KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeReleaseSpinLock");
    Release(SpinLock, me, "KeReleaseSpinLock");
    LowerAfterRelease(NewIrql, "KeReleaseSpinLock");
}

VOID KefAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeAcquireSpinLockAtDpcLevel");
    Acquire(SpinLock, me, "KeAcquireSpinLockAtDpcLevel");
}

VOID KefReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    auto& me = kmodel::detail::Me();
    RequireDispatch(me, "KeReleaseSpinLockFromDpcLevel");
    Release(SpinLock, me, "KeReleaseSpinLockFromDpcLevel");
}

VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->OldIrql = KfAcquireSpinLock(SpinLock);
}

VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    KfReleaseSpinLock(LockHandle->LockQueue.Lock, LockHandle->OldIrql);
}

VOID KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock,
                                              PKLOCK_QUEUE_HANDLE LockHandle) {
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->OldIrql = DISPATCH_LEVEL;
    KefAcquireSpinLockAtDpcLevel(SpinLock);
}

VOID KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    KefReleaseSpinLockFromDpcLevel(LockHandle->LockQueue.Lock);
}
