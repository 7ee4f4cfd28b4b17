/*
 * Checks how the kernel model's events, mutexes, time-outs and waits behave against a virtual
 * clock. A test runs on its own thread and may start system threads as a second party, let them
 * block with RunUntilQuiescent, then signal and read back their results through statics. Elapsed
 * time comes from kmodel::Now, so an expected duration is an exact count of clock units, without a
 * tolerance. Forbidden uses are wrapped in ViolationOf, whose text names the broken rule and is
 * empty when none was broken. The deadlock case runs apart from the rest, because it ends its
 * process.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>

#include "kernel_test.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using DispatcherTest = KernelTest;

constexpr ULONGLONG kMs = 10000;  // clock units per millisecond

// Waits without being alertable, so the outcomes tested here are success and STATUS_TIMEOUT. With
// ms at 0 it becomes a poll: it takes a signalled object and otherwise returns STATUS_TIMEOUT at
// once. A successful poll of a synchronization event or a mutex therefore changes its state.
NTSTATUS Wait(PVOID object, LONGLONG ms) {
    LARGE_INTEGER timeout = RelativeMs(ms);
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
}

TEST_F(DispatcherTest, NotificationEventsStaySignalledSynchronizationEventsReset) {
    KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    EXPECT_EQ(Wait(&notification, 0), STATUS_TIMEOUT);

    EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
    // KeSetEvent returns the previous state, so the first set gives 0 and the second 1. The two
    // sets do not add up: the first wait below consumes the signal and the next one times out.
    EXPECT_EQ(KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE), 1);
    EXPECT_EQ(Wait(&notification, 0), STATUS_SUCCESS);
    EXPECT_EQ(Wait(&notification, 0), STATUS_SUCCESS);
    EXPECT_EQ(Wait(&synchronization, 0), STATUS_SUCCESS);
    EXPECT_EQ(Wait(&synchronization, 0), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);
    // Reading leaves the state alone, while KeResetEvent returns the old state and clears it.
    EXPECT_EQ(KeResetEvent(&notification), 1);
    EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST_F(DispatcherTest, TimeOutFollowsTheVirtualClock) {
    // Static storage lets the capture-free lambda use the event and the result. Both are set again
    // here because statics outlive one run of the test.
    static KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    static std::atomic<NTSTATUS> result;
    result = STATUS_PENDING;
    PKTHREAD thread = StartSystemThread([] { result = Wait(&event, 500); });

    // 499 ms is one short of the time-out, so the waiter must still be pending; one more
    // millisecond makes 500 and releases it.
    kmodel::AdvanceTime(499ms);
    EXPECT_EQ(result.load(), STATUS_PENDING);
    kmodel::AdvanceTime(1ms);
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    JoinSystemThread(thread);
}

TEST_F(DispatcherTest, WaitOfATestThreadMovesTheClockToItsTimeOut) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ULONGLONG start = kmodel::Now();
    EXPECT_EQ(Wait(&event, 500), STATUS_TIMEOUT);
    // 500 ms at 10000 units each is 5,000,000 units.
    EXPECT_EQ(kmodel::Now() - start, 500 * kMs);

    LARGE_INTEGER delay = RelativeMs(100);
    start = kmodel::Now();
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::Now() - start, 100 * kMs);
}

TEST_F(DispatcherTest, SignalBeforeTheTimeOutEndsTheWait) {
    static KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    PKTHREAD thread = StartSystemThread([] {
        LARGE_INTEGER delay = RelativeMs(100);
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    });
    ULONGLONG start = kmodel::Now();
    EXPECT_EQ(Wait(&event, 500), STATUS_SUCCESS);
    // The other thread signals at 100 ms, so 1,000,000 units pass instead of the 5,000,000 of the
    // full time-out. The satisfied wait consumes the event, which then reads 0.
    EXPECT_EQ(kmodel::Now() - start, 100 * kMs);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    JoinSystemThread(thread);
}

TEST_F(DispatcherTest, WaitForMultipleObjects) {
    KEVENT first, second;
    KeInitializeEvent(&first, NotificationEvent, FALSE);
    KeInitializeEvent(&second, NotificationEvent, FALSE);
    PVOID objects[] = {&first, &second};
    LARGE_INTEGER timeout = RelativeMs(10);

    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                       &timeout, nullptr),
              STATUS_TIMEOUT);
    // With just the second event set, WaitAny reports index 1 as STATUS_WAIT_1, while WaitAll
    // still runs into its 10 ms time-out. These are notification events, so the successful WaitAny
    // leaves the second one signalled for the WaitAll calls.
    KeSetEvent(&second, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                       nullptr, nullptr),
              STATUS_WAIT_1);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE,
                                       &timeout, nullptr),
              STATUS_TIMEOUT);
    KeSetEvent(&first, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE,
                                       &timeout, nullptr),
              STATUS_WAIT_0);

    // A thread's built-in wait blocks cover three objects (THREAD_WAIT_OBJECTS). Waiting for four
    // needs an array from the caller, and passing nullptr for it is the violation.
    PVOID four[] = {&first, &second, &first, &second};
    EXPECT_THAT(ViolationOf([&] {
                    KeWaitForMultipleObjects(4, four, WaitAny, Executive, KernelMode, FALSE,
                                             &timeout, nullptr);
                }),
                HasSubstr("no wait blocks"));
}

TEST_F(DispatcherTest, SynchronizationEventReleasesOneWaiterPerSet) {
    static KEVENT event;
    static std::atomic<int> woken;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    woken = 0;
    auto waiter = [] {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        ++woken;
    };
    PKTHREAD a = StartSystemThread(waiter);
    PKTHREAD b = StartSystemThread(waiter);
    // Both threads should be blocked before the first set, and the model must settle again before
    // the count is read. Two sets with no wake between them could merge into one signal and leave
    // a waiter blocked at its join.
    kmodel::RunUntilQuiescent();
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    JoinSystemThread(a);
    JoinSystemThread(b);
    EXPECT_EQ(woken.load(), 2);
}

TEST_F(DispatcherTest, MutexIsRecursiveForItsOwnerOnly) {
    static KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The state starts at 1 and drops by one per acquisition: 1 - 2 = -1. KeReleaseMutex returns
    // the state before the release, hence -1 and then 0 below, and the mutex is free once it reads
    // 1 again.
    EXPECT_EQ(KeReadStateMutex(&mutex), -1);

    static std::atomic<NTSTATUS> tryLock, lock;
    tryLock = lock = STATUS_PENDING;
    PKTHREAD other = StartSystemThread([] {
        // The poll fails at once because the test thread owns the mutex; the second wait blocks
        // until both of the owner's releases are done. This thread is then the owner, so the
        // release has to come from it.
        tryLock = Wait(&mutex, 0);
        lock = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        KeReleaseMutex(&mutex, FALSE);
    });
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(tryLock.load(), STATUS_TIMEOUT);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(lock.load(), STATUS_PENDING);  // still held once
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    JoinSystemThread(other);
    EXPECT_EQ(lock.load(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    EXPECT_THAT(ViolationOf([] { KeReleaseMutex(&mutex, FALSE); }), HasSubstr("does not own"));
}

TEST_F(DispatcherTest, WaitsAndMutexesAboveApcLevelAreViolations) {
    KEVENT event;
    KMUTEX mutex;
    KSPIN_LOCK lock;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeInitializeMutex(&mutex, 0);
    KeInitializeSpinLock(&lock);

    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // Holding the spin lock keeps the thread at DISPATCH_LEVEL, where a wait that may block is
    // refused but a zero time-out poll of an event is allowed. A mutex is refused even with a zero
    // time-out.
    EXPECT_THAT(ViolationOf([&] { Wait(&event, 500); }),
                HasSubstr("with a time-out at DISPATCH_LEVEL (a spin lock is held)"));
    EXPECT_THAT(ViolationOf([&] { EXPECT_EQ(Wait(&event, 0), STATUS_TIMEOUT); }), IsEmpty());
    EXPECT_THAT(ViolationOf([&] { Wait(&mutex, 0); }), HasSubstr("on a mutex at DISPATCH_LEVEL"));
    EXPECT_THAT(ViolationOf([&] {
                    LARGE_INTEGER delay = RelativeMs(1);
                    KeDelayExecutionThread(KernelMode, FALSE, &delay);
                }),
                HasSubstr("at DISPATCH_LEVEL"));
    // This must come before the raise below, since KeRaiseIrql may not be used to go down from
    // DISPATCH_LEVEL to APC_LEVEL.
    KeReleaseSpinLock(&lock, old);

    // APC_LEVEL allows waits, delays and mutexes, as on Windows.
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_THAT(ViolationOf([&] { EXPECT_EQ(Wait(&event, 5), STATUS_TIMEOUT); }), IsEmpty());
    EXPECT_THAT(ViolationOf([&] {
                    EXPECT_EQ(Wait(&mutex, 5), STATUS_SUCCESS);
                    KeReleaseMutex(&mutex, FALSE);
                }),
                IsEmpty());
    EXPECT_THAT(ViolationOf([&] {
                    LARGE_INTEGER delay = RelativeMs(1);
                    KeDelayExecutionThread(KernelMode, FALSE, &delay);
                }),
                IsEmpty());
    EXPECT_THAT(ViolationOf([] { PAGED_CODE(); }), IsEmpty());
    KeLowerIrql(old);

    // Zeroed memory that has not been through KeInitializeEvent is not accepted as an event, even
    // for a poll.
    KEVENT uninitialised{};
    EXPECT_THAT(ViolationOf([&] { Wait(&uninitialised, 0); }), HasSubstr("not initialised"));
}

TEST_F(DispatcherTest, MutexOrderInversionIsAViolation) {
    KMUTEX engine, asio;
    KSPIN_LOCK send;
    KeInitializeMutex(&engine, 0);
    KeInitializeMutex(&asio, 0);
    KeInitializeSpinLock(&send);

    // Taking engine and then asio establishes that order. Taking them the other way round below is
    // reported with one thread and no contention, so an inversion shows up without an actual
    // deadlock.
    KeWaitForSingleObject(&engine, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&asio, Executive, KernelMode, FALSE, nullptr);
    KIRQL old;
    KeAcquireSpinLock(&send, &old);
    KeReleaseSpinLock(&send, old);
    KeReleaseMutex(&asio, FALSE);
    KeReleaseMutex(&engine, FALSE);

    KeWaitForSingleObject(&asio, Executive, KernelMode, FALSE, nullptr);
    EXPECT_THAT(ViolationOf([&] {
                    KeWaitForSingleObject(&engine, Executive, KernelMode, FALSE, nullptr);
                }),
                HasSubstr("lock order inversion"));
    KeReleaseMutex(&asio, FALSE);
}

TEST(DispatcherDeathTest, EveryThreadWaitingForEverIsReportedAsDeadlock) {
    // The threadsafe style starts the test binary afresh for the child instead of carrying on from
    // a plain fork, which matters once other threads may exist. Inside the child, the infinite
    // wait has nobody to signal its event.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, FALSE);
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        },
        "deadlock");
}

} // namespace
