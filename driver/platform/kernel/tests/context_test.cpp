/*
 * Exercises the IRQL rules, the spin lock forms and the interlocked operations. Correct use is
 * judged by the resulting IRQL and lock word; misuse is run inside ViolationOf, which returns the
 * report's text, or an empty string when nothing was reported. A refused call leaves lock and IRQL
 * as they were, so a test goes on to release the lock in the proper form. Tests that raise the
 * IRQL bring it back to PASSIVE_LEVEL before they end.
 */
#include <gmock/gmock.h>

#include "kernel_test.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using ContextTest = KernelTest;

TEST_F(ContextTest, SpinLocksRaiseAndRestoreTheIrql) {
    KSPIN_LOCK outer, inner;
    KeInitializeSpinLock(&outer);
    KeInitializeSpinLock(&inner);
    ASSERT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    KIRQL old;
    KeAcquireSpinLock(&outer, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // The AtDpcLevel forms neither raise nor lower the IRQL, so they can nest inside the outer
    // lock without a saved level of their own.
    KeAcquireSpinLockAtDpcLevel(&inner);
    KeReleaseSpinLockFromDpcLevel(&inner);
    KLOCK_QUEUE_HANDLE queued;
    KeAcquireInStackQueuedSpinLockAtDpcLevel(&inner, &queued);
    KeReleaseInStackQueuedSpinLockFromDpcLevel(&queued);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&outer, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    // The queued form keeps the previous IRQL in the handle, so the release needs nothing but the
    // handle to return to PASSIVE_LEVEL.
    KeAcquireInStackQueuedSpinLock(&outer, &queued);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseInStackQueuedSpinLock(&queued);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // A free lock reads as zero, whichever form released it.
    EXPECT_EQ(outer, 0u);
}

TEST_F(ContextTest, MisusedSpinLocksAreViolations) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // This form relies on the caller being at DISPATCH_LEVEL already, because it does not raise
    // the IRQL itself.
    EXPECT_THAT(ViolationOf([&] { KeAcquireSpinLockAtDpcLevel(&lock); }),
                HasSubstr("at PASSIVE_LEVEL"));
    KIRQL old;
    EXPECT_THAT(ViolationOf([&] { KeReleaseSpinLock(&lock, PASSIVE_LEVEL); }),
                HasSubstr("KeReleaseSpinLock at PASSIVE_LEVEL"));
    KeAcquireSpinLock(&lock, &old);
    // Spin locks are not recursive: a real second acquire on the same thread would spin forever.
    EXPECT_THAT(ViolationOf([&] { KeAcquireSpinLockAtDpcLevel(&lock); }),
                HasSubstr("already held by this thread"));
    // Dropping below DISPATCH_LEVEL with the lock held would let the holder be preempted while
    // others spin.
    EXPECT_THAT(ViolationOf([&] { KeLowerIrql(PASSIVE_LEVEL); }), HasSubstr("spin lock"));
    KeReleaseSpinLock(&lock, old);
    ASSERT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(ContextTest, SpinLockReleasedInAnotherFormIsAViolation) {
    enum Form { Plain, AtDpc, Queued, QueuedAtDpc };
    // One pairing of an acquire form with a release form. The message is a part of the expected
    // report, so it need not hold the full text.
    struct Case {
        Form acquire;
        Form release;
        const char* message; // empty: allowed
    };
    const Case cases[] = {
        {Plain, Plain, ""},
        {AtDpc, AtDpc, ""},
        {Queued, Queued, ""},
        {QueuedAtDpc, QueuedAtDpc, ""},
        {Plain, AtDpc, "KeReleaseSpinLockFromDpcLevel of a spin lock taken with KeAcquireSpinLock"},
        {AtDpc, Plain, "KeReleaseSpinLock of a spin lock taken with KeAcquireSpinLockAtDpcLevel"},
        {Queued, Plain, "KeReleaseSpinLock of a spin lock taken with KeAcquireInStackQueuedSpinLock"},
        {Plain, Queued, "KeReleaseInStackQueuedSpinLock of a spin lock taken with KeAcquireSpinLock"},
        {QueuedAtDpc, Queued, "taken with KeAcquireInStackQueuedSpinLockAtDpcLevel"},
        {Queued, QueuedAtDpc, "taken with KeAcquireInStackQueuedSpinLock"},
    };
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        KIRQL outer = PASSIVE_LEVEL;
        // The AtDpcLevel forms need DISPATCH_LEVEL beforehand. The other two start at
        // PASSIVE_LEVEL and raise the IRQL themselves.
        bool raised = c.acquire == AtDpc || c.acquire == QueuedAtDpc;
        if (raised) {
            KeRaiseIrql(DISPATCH_LEVEL, &outer);
        }
        KIRQL old = PASSIVE_LEVEL;
        KLOCK_QUEUE_HANDLE handle;
        auto acquire = [&](Form f) {
            switch (f) {
            case Plain: KeAcquireSpinLock(&lock, &old); break;
            case AtDpc: KeAcquireSpinLockAtDpcLevel(&lock); break;
            case Queued: KeAcquireInStackQueuedSpinLock(&lock, &handle); break;
            case QueuedAtDpc: KeAcquireInStackQueuedSpinLockAtDpcLevel(&lock, &handle); break;
            }
        };
        auto release = [&](Form f) {
            switch (f) {
            // After an AtDpcLevel acquire, old was never filled in and still says PASSIVE_LEVEL,
            // so the level to return to is given explicitly. For AtDpc then Plain that is
            // DISPATCH_LEVEL.
            case Plain: KeReleaseSpinLock(&lock, raised ? DISPATCH_LEVEL : old); break;
            case AtDpc: KeReleaseSpinLockFromDpcLevel(&lock); break;
            case Queued: KeReleaseInStackQueuedSpinLock(&handle); break;
            case QueuedAtDpc: KeReleaseInStackQueuedSpinLockFromDpcLevel(&handle); break;
            }
        };
        acquire(c.acquire);
        std::string violation = ViolationOf([&] { release(c.release); });
        if (*c.message == 0) {
            EXPECT_THAT(violation, IsEmpty());
        } else {
            EXPECT_THAT(violation, HasSubstr(c.message));
            release(c.acquire); // the refused release changed nothing
        }
        // Holds for both branches: either the tested release worked, or the matching one after the
        // refusal did. The next case therefore starts with a free lock.
        EXPECT_EQ(lock, 0u);
        // Undoes the raise made for the AtDpcLevel forms, whose releases leave the IRQL at
        // DISPATCH_LEVEL.
        if (raised) {
            KeLowerIrql(outer);
        }
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    }
}

TEST_F(ContextTest, LockOrderInversionIsAViolation) {
    KSPIN_LOCK first, second;
    KeInitializeSpinLock(&first);
    KeInitializeSpinLock(&second);
    KIRQL old;
    // Taking second while first is held establishes the order first, then second. Both are
    // released again, so the later report comes from the remembered order and not from a lock
    // still held.
    KeAcquireSpinLock(&first, &old);
    KeAcquireSpinLockAtDpcLevel(&second);
    KeReleaseSpinLockFromDpcLevel(&second);
    KeReleaseSpinLock(&first, old);

    KeAcquireSpinLock(&second, &old);
    // Nothing is blocked here, as one thread runs both sequences. The reversed order alone is
    // reported, since two threads doing this could deadlock.
    EXPECT_THAT(ViolationOf([&] { KeAcquireSpinLockAtDpcLevel(&first); }),
                HasSubstr("lock order inversion"));
    KeReleaseSpinLock(&second, old);

    // A re-initialised lock is a new lock with no history.
    KeInitializeSpinLock(&first);
    KeAcquireSpinLock(&second, &old);
    // This acquire is allowed and really takes the lock, so the lambda must release it. The
    // refused one above took nothing.
    EXPECT_THAT(ViolationOf([&] {
                    KeAcquireSpinLockAtDpcLevel(&first);
                    KeReleaseSpinLockFromDpcLevel(&first);
                }),
                IsEmpty());
    KeReleaseSpinLock(&second, old);
}

TEST_F(ContextTest, SpinLockExcludesOtherThreads) {
    static KSPIN_LOCK lock;
    static int counter;
    KeInitializeSpinLock(&lock);
    counter = 0;
    auto work = [] {
        for (int i = 0; i < 20000; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            // Reading and writing in separate steps leaves room for a lost update if the lock
            // failed to exclude the other thread. Two threads of 20000 rounds must give exactly
            // 40000.
            int seen = counter;
            counter = seen + 1;
            KeReleaseSpinLock(&lock, old);
        }
    };
    PKTHREAD a = StartSystemThread(work);
    PKTHREAD b = StartSystemThread(work);
    JoinSystemThread(a);
    JoinSystemThread(b);
    EXPECT_EQ(counter, 40000);
}

TEST_F(ContextTest, IrqlChecks) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([] { PAGED_CODE(); }), HasSubstr("paged code"));
    // Raising to APC_LEVEL from DISPATCH_LEVEL would in fact lower the IRQL, so it is refused. The
    // KeLowerIrql check below is the mirror case.
    EXPECT_THAT(ViolationOf([&] { KIRQL ignored; KeRaiseIrql(APC_LEVEL, &ignored); }),
                HasSubstr("KeRaiseIrql"));
    KeLowerIrql(old);
    EXPECT_THAT(ViolationOf([] { KeLowerIrql(DISPATCH_LEVEL); }), HasSubstr("KeLowerIrql"));
    EXPECT_THAT(ViolationOf([] { PAGED_CODE(); }), IsEmpty());
}

TEST_F(ContextTest, InterlockedOperationsAnswerAsOnWindows) {
    LONG value = 5;
    // Increment and decrement answer with the new value, while the exchange operations answer with
    // the old one.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    // The new value comes before the comparand. 9 differs from 7, so nothing is stored; the next
    // call compares with 9, matches and stores 1.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 9);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    int target = 0;
    PVOID slot = nullptr;
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &target, nullptr), nullptr);
    EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &target);
}

} // namespace
