/*
 * Drives kernel timers and DPCs from a simulated clock and checks when, how often and at which
 * IRQL they fire. The fixture ties a timer to a DPC whose routine appends the time and IRQL to a
 * log. Tests set the timer, advance the clock and compare the logged times as millisecond offsets
 * from the start. One test switches to the host's clock and must switch back before it ends.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_test.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Kernel time counts units of 100 ns, so 10000 of them make a millisecond.
constexpr ULONGLONG kMs = 10000;

// Records the time and IRQL of every DPC call.
struct DpcLog {
    std::mutex mutex;
    std::vector<ULONGLONG> times;
    std::vector<KIRQL> irqls;

    static VOID Routine(PKDPC, PVOID context, PVOID, PVOID) {
        auto* log = static_cast<DpcLog*>(context);
        std::lock_guard<std::mutex> guard(log->mutex);
        log->times.push_back(kmodel::Now());
        log->irqls.push_back(KeGetCurrentIrql());
    }
    std::vector<ULONGLONG> Offsets(ULONGLONG start) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<ULONGLONG> offsets;
        for (ULONGLONG t : times) {
            // Integer division drops any part of a millisecond. The subtraction is unsigned, so
            // start must not be later than a logged time.
            offsets.push_back((t - start) / kMs);
        }
        return offsets;
    }
};

class TimerTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        KeInitializeDpc(&dpc_, DpcLog::Routine, &log_);
        KeInitializeTimer(&timer_);
        start_ = kmodel::Now();
    }
    void TearDown() override {
        // The timer, DPC and log are members of the fixture, so a timer still set must be
        // cancelled before they are destroyed.
        KeCancelTimer(&timer_);
        KernelTest::TearDown();
    }

    KDPC dpc_;
    KTIMER timer_;
    DpcLog log_;
    ULONGLONG start_ = 0;
};

TEST_F(TimerTest, PeriodicTimerQueuesItsDpcEveryPeriodAtDispatchLevel) {
    EXPECT_FALSE(KeSetTimerEx(&timer_, RelativeMs(5000), 5000, &dpc_));
    kmodel::AdvanceTime(4999ms);
    EXPECT_TRUE(log_.times.empty());
    // 4999 + 15001 = 20000 ms, so this one advance covers four expiries. Each DPC logs its own due
    // time rather than the end of the advance.
    kmodel::AdvanceTime(15001ms);
    EXPECT_THAT(log_.Offsets(start_), ElementsAre(5000, 10000, 15000, 20000));
    EXPECT_THAT(log_.irqls, ElementsAre(DISPATCH_LEVEL, DISPATCH_LEVEL, DISPATCH_LEVEL,
                                        DISPATCH_LEVEL));
    // A notification timer stays signalled after it expires; no wait resets it.
    EXPECT_TRUE(KeReadStateTimer(&timer_));
}

TEST_F(TimerTest, CancellingStopsFutureDpcs) {
    KeSetTimerEx(&timer_, RelativeMs(50), 50, &dpc_);
    kmodel::AdvanceTime(100ms);
    // A periodic timer counts as set between expiries, so cancelling after two of them still
    // returns TRUE. The second cancel finds nothing set.
    EXPECT_TRUE(KeCancelTimer(&timer_));
    kmodel::AdvanceTime(1s);
    EXPECT_THAT(log_.Offsets(start_), ElementsAre(50, 100));
    EXPECT_FALSE(KeCancelTimer(&timer_));
}

TEST_F(TimerTest, SettingAgainReplacesTheDueTime) {
    KeSetTimer(&timer_, RelativeMs(100), &dpc_);
    kmodel::AdvanceTime(50ms);
    // TRUE says the timer was still set. The old due time of 100 ms is dropped and the new one is
    // 50 + 100 = 150 ms.
    EXPECT_TRUE(KeSetTimer(&timer_, RelativeMs(100), &dpc_));
    kmodel::AdvanceTime(1s);
    EXPECT_THAT(log_.Offsets(start_), ElementsAre(150));
}

TEST_F(TimerTest, AbsoluteDueTimeIsSystemTime) {
    LARGE_INTEGER due;
    KeQuerySystemTime(&due);
    // A positive due time is absolute system time, while a negative one is relative to now.
    due.QuadPart += 50 * kMs;
    KeSetTimer(&timer_, due, &dpc_);
    kmodel::AdvanceTime(1s);
    EXPECT_THAT(log_.Offsets(start_), ElementsAre(50));
}

TEST_F(TimerTest, SynchronizationTimerSatisfiesOneWaiterPerExpiry) {
    static KTIMER timer;
    static std::atomic<int> expiries;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    expiries = 0;
    // Two threads waiting twice each use up exactly four expiries.
    auto waiter = [] {
        for (int i = 0; i < 2; ++i) {
            KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
            ++expiries;
        }
    };
    PKTHREAD a = StartSystemThread(waiter);
    PKTHREAD b = StartSystemThread(waiter);
    KeSetTimerEx(&timer, RelativeMs(50), 50, nullptr);
    kmodel::AdvanceTime(50ms);
    EXPECT_EQ(expiries.load(), 1);
    // Expiries at 100 and 150 ms fall in this step. Each must release a waiter before the next, or
    // two signals would merge and the count would stay below 3.
    kmodel::AdvanceTime(100ms);
    EXPECT_EQ(expiries.load(), 3);
    kmodel::AdvanceTime(50ms);
    JoinSystemThread(a);
    JoinSystemThread(b);
    // The timer is static and periodic, so it would go on expiring after the test.
    KeCancelTimer(&timer);
    EXPECT_EQ(expiries.load(), 4);
}

TEST_F(TimerTest, TimeQueriesFollowTheClock) {
    LARGE_INTEGER frequency, systemBefore, systemAfter, ticks;
    LARGE_INTEGER counterBefore = KeQueryPerformanceCounter(&frequency);
    KeQuerySystemTime(&systemBefore);
    // 1500 ms is 15000000 units of 100 ns, and the counter runs at 10 MHz, so both differences are
    // the same number.
    kmodel::AdvanceTime(1500ms);
    LARGE_INTEGER counterAfter = KeQueryPerformanceCounter(nullptr);
    KeQuerySystemTime(&systemAfter);
    KeQueryTickCount(&ticks);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_EQ(counterAfter.QuadPart - counterBefore.QuadPart, 15000000);
    EXPECT_EQ(systemAfter.QuadPart - systemBefore.QuadPart, 15000000);
    EXPECT_EQ(KeQueryInterruptTime(), kmodel::Now());
    EXPECT_EQ(static_cast<ULONGLONG>(ticks.QuadPart), kmodel::Now() / KeQueryTimeIncrement());
}

TEST_F(TimerTest, TheClockGoesBackToBootOnlyWithNothingDue) {
    // Moves the clock away from zero so that a reset can be told from no change.
    kmodel::AdvanceTime(20ms);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(50 * kMs);
    KeSetTimer(&timer_, due, &dpc_);
    const ULONGLONG before = kmodel::Now();
    // With a timer pending the reset is refused and the clock keeps its value.
    EXPECT_FALSE(kmodel::ResetClock());
    EXPECT_EQ(kmodel::Now(), before);

    KeCancelTimer(&timer_);
    ASSERT_TRUE(kmodel::ResetClock());
    EXPECT_EQ(kmodel::Now(), 0u);
    // Timers set afterwards fire from the new time.
    KeSetTimer(&timer_, due, &dpc_);
    kmodel::AdvanceTime(60ms);
    // Offsets are taken from 0, not start_, because start_ was read before the reset.
    EXPECT_THAT(log_.Offsets(0), ElementsAre(50u));
}

TEST_F(TimerTest, DpcIsQueuedOnceAndCanBeRemoved) {
    // A first DPC holds the DPC thread until released, so the second one stays queued.
    static std::atomic<bool> started, release;
    started = release = false;
    KDPC blocker;
    KeInitializeDpc(
        &blocker,
        [](PKDPC, PVOID, PVOID, PVOID) {
            started = true;
            while (!release) {
                std::this_thread::yield();
            }
        },
        nullptr);
    KeInsertQueueDpc(&blocker, nullptr, nullptr);
    // Waits until the blocker is running, so that the DPC inserted next has to stay in the queue.
    while (!started) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(KeInsertQueueDpc(&dpc_, nullptr, nullptr));
    // A DPC already in the queue is not queued twice. Once removed it can be inserted again, with
    // new arguments.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc_, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc_));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc_));
    EXPECT_TRUE(KeInsertQueueDpc(&dpc_, reinterpret_cast<PVOID>(7), nullptr));
    // The release must come before the flush, which would otherwise wait for a DPC that cannot
    // end. The log then holds one call, since the removed entry did not run.
    release = true;
    KeFlushQueuedDpcs();
    EXPECT_EQ(log_.times.size(), 1u);
    EXPECT_EQ(dpc_.SystemArgument1, reinterpret_cast<PVOID>(7));
}

TEST_F(TimerTest, FreeingASetTimerIsAViolation) {
    const ULONG tag = POOL_TAG("tTim");
    auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KTIMER), tag));
    KeInitializeTimer(timer);
    KeSetTimer(timer, RelativeMs(10), nullptr);
    // The refused free leaves the block allocated, and the timer is then cancelled and freed
    // properly.
    EXPECT_THAT(ViolationOf([&] { ExFreePoolWithTag(timer, tag); }), HasSubstr("set timer"));
    KeCancelTimer(timer);
    ExFreePoolWithTag(timer, tag);
}

TEST_F(TimerTest, RealTimeModeRunsTheClockFromTheHost) {
    static KEVENT fired;
    KeInitializeEvent(&fired, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID, PVOID, PVOID) { KeSetEvent(&fired, IO_NO_INCREMENT, FALSE); },
        nullptr);
    kmodel::SetRealTimeClock(true);
    ULONGLONG start = kmodel::Now();
    KeSetTimer(&timer_, RelativeMs(2), &dpc);
    // Ten seconds bounds the wait, so a timer that fails to fire gives a failed check instead of a
    // hang.
    LARGE_INTEGER timeout = RelativeMs(10000);
    EXPECT_EQ(KeWaitForSingleObject(&fired, Executive, KernelMode, FALSE, &timeout),
              STATUS_SUCCESS);
    // The host may run the DPC late, so only the lower bound of 2 ms is checked.
    EXPECT_GE(kmodel::Now() - start, 2 * kMs);
    EXPECT_THAT(ViolationOf([] { kmodel::AdvanceTime(1ms); }), HasSubstr("real-time"));
    kmodel::SetRealTimeClock(false);
    // With the simulated clock back, time stands still unless a test advances it.
    ULONGLONG frozen = kmodel::Now();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(kmodel::Now(), frozen);
}

} // namespace
