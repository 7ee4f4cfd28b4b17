/*
 * Runs system threads, DPCs and work items and checks the IRQL and host thread they run on, their
 * reference counts and when they finish. Thread bodies capture nothing and report through static
 * variables, which the test resets before starting them. Threads that block are released by an
 * event or by advancing the clock before the test waits for their end.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_test.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

using ThreadTest = KernelTest;

// The destructor raises the flag, so the flag shows whether the stack was unwound. The pointed-to
// bool must outlive the guard.
struct Unwound {
    bool* flag;
    ~Unwound() { *flag = true; }
};

TEST_F(ThreadTest, SystemThreadRunsAtPassiveLevelAndTerminationUnwindsIt) {
    static bool unwound, pastTermination;
    static KIRQL irql;
    static std::thread::id id;
    // Statics keep their values if the test runs again in the same process. HIGH_LEVEL is a start
    // value that the thread must overwrite for the later check to pass.
    unwound = pastTermination = false;
    irql = HIGH_LEVEL;
    PKTHREAD thread = StartSystemThread([] {
        irql = KeGetCurrentIrql();
        id = std::this_thread::get_id();
        Unwound guard{&unwound};
        PsTerminateSystemThread(STATUS_DEVICE_REMOVED);
        pastTermination = true;
    });
    // A thread object becomes signalled when the thread ends, so the variables are read only after
    // the body has finished with them.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(irql, PASSIVE_LEVEL);
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(pastTermination);
    EXPECT_EQ(kmodel::ThreadExitStatus(thread), STATUS_DEVICE_REMOVED);
    // The reference is dropped after the exit status has been read from the object.
    ObDereferenceObject(thread);

    // The test's own thread is not a system thread, so the call is refused and returns.
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);
}

TEST_F(ThreadTest, HandlesAndReferences) {
    static KEVENT stop;
    KeInitializeEvent(&stop, NotificationEvent, FALSE);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    // The body blocks on the event, which keeps the thread running while references are counted
    // below.
    ASSERT_EQ(PsCreateSystemThread(
                  &handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr,
                  [](PVOID) { KeWaitForSingleObject(&stop, Executive, KernelMode, FALSE, nullptr); },
                  nullptr),
              STATUS_SUCCESS);

    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *ExEventObjectType, KernelMode,
                                        &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    // The handle was created with OBJ_KERNEL_HANDLE, so a user mode lookup does not find it.
    EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, UserMode, &object,
                                        nullptr),
              STATUS_INVALID_HANDLE);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(kmodel::ObjectReferenceCount(object), 3);  // running thread, handle, ours
    // Closing the handle drops its reference only; object stays valid through the one taken above.
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    // A null type skips the type check, so the failure comes from the closed handle alone.
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &object,
                                        nullptr),
              STATUS_INVALID_HANDLE);

    KeSetEvent(&stop, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    // Lets the ended thread give up its own reference. Of the three counted earlier, the handle's
    // and the thread's are then gone and one is left, and dropping that one frees the pool block.
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(kmodel::ObjectReferenceCount(object), 1);
    ObDereferenceObject(object);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Thre")), 0u);
}

TEST_F(ThreadTest, PrioritiesAreRecorded) {
    static KEVENT stop;
    KeInitializeEvent(&stop, NotificationEvent, FALSE);
    PKTHREAD thread = StartSystemThread(
        [] { KeWaitForSingleObject(&stop, Executive, KernelMode, FALSE, nullptr); });
    // The call returns the previous priority: 8 at the start, then the 31 just set. The history
    // lists the values set and not the initial 8.
    EXPECT_EQ(KeSetPriorityThread(thread, 31), 8);
    EXPECT_EQ(KeSetPriorityThread(thread, 24), 31);
    EXPECT_EQ(KeQueryPriorityThread(thread), 24);
    EXPECT_THAT(kmodel::PriorityHistory(thread), ElementsAre(31, 24));
    KeSetEvent(&stop, IO_NO_INCREMENT, FALSE);
    JoinSystemThread(thread);
}

TEST_F(ThreadTest, CreationFailsWhenThePoolRefuses) {
    kmodel::FailAllocationsWithTag(POOL_TAG("Thre"));
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID) {}, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
}

// A DPC queues a work item; the item runs at PASSIVE_LEVEL on a system thread, frees itself and
// queues the next DPC, three rounds in all. RunUntilQuiescent returns after the whole chain.
struct Chain {
    // Only one link of the chain is active at a time, because the next DPC is queued at the end of
    // the work routine. This is why rounds can be a plain int.
    KDPC dpc;
    int rounds = 0;
    std::atomic<int> passiveItems{0};
    std::thread::id dpcThread, itemThread;

    static VOID Dpc(PKDPC, PVOID context, PVOID, PVOID) {
        auto* chain = static_cast<Chain*>(context);
        chain->dpcThread = std::this_thread::get_id();
        PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
        // The item is passed as its own context so that the work routine can free it. That leaves
        // no argument for the chain, which is reached through the static pointer instead.
        IoQueueWorkItem(item, Work, DelayedWorkQueue, item);
    }
    static VOID Work(PDEVICE_OBJECT, PVOID context) {
        IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
        Chain* chain = current;
        chain->itemThread = std::this_thread::get_id();
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
            ++chain->passiveItems;
        }
        // The increment comes first: rounds 1 and 2 queue another DPC and round 3 ends the chain.
        if (++chain->rounds < 3) {
            KeInsertQueueDpc(&chain->dpc, nullptr, nullptr);
        }
    }
    static Chain* current;
};
Chain* Chain::current = nullptr;

TEST_F(ThreadTest, WorkItemsRunAtPassiveLevelAndQuiescenceWaitsForChains) {
    Chain chain;
    // The pointer must be set before the first DPC is queued. The chain lives on this stack frame,
    // so everything queued has to finish before the test returns.
    Chain::current = &chain;
    KeInitializeDpc(&chain.dpc, Chain::Dpc, &chain);
    KeInsertQueueDpc(&chain.dpc, nullptr, nullptr);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(chain.rounds, 3);
    EXPECT_EQ(chain.passiveItems.load(), 3);
    EXPECT_NE(chain.itemThread, chain.dpcThread);
    EXPECT_NE(chain.itemThread, std::this_thread::get_id());
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("IoWk")), 0u);

    kmodel::FailAllocationsWithTag(POOL_TAG("IoWk"));
    EXPECT_EQ(IoAllocateWorkItem(nullptr), nullptr);
}

TEST_F(ThreadTest, DelayLoopOfASystemThreadFollowsAdvancedTime) {
    static std::atomic<int> polls;
    static std::atomic<bool> done;
    polls = 0;
    done = false;
    PKTHREAD thread = StartSystemThread([] {
        while (!done) {
            LARGE_INTEGER delay = RelativeMs(50);
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            ++polls;
        }
    });
    // Delays end at 50, 100, 150 and 200 ms, giving four polls. The thread is then asleep in a
    // fifth delay.
    kmodel::AdvanceTime(200ms);
    EXPECT_EQ(polls.load(), 4);
    // The flag is read only between delays, so the clock must move another 50 ms to wake the
    // thread. It then counts a fifth poll and leaves the loop.
    done = true;
    kmodel::AdvanceTime(50ms);
    JoinSystemThread(thread);
    EXPECT_EQ(polls.load(), 5);
}

} // namespace
