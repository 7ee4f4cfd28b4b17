/*
 * Exercises callback objects end to end: creating or opening them by name, registering functions,
 * notifying and unregistering. Tests obtain objects through Create and mostly register Record,
 * whose instantiations append to the shared g_calls under g_mutex, so a test can check order,
 * thread, IRQL and arguments. g_calls carries over between tests, so a test that counts calls
 * clears it first. Pool counts by tag show whether registrations and objects were given back,
 * which is why those checks come after the last unregister and dereference.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_test.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class CallbackTest : public KernelTest {
protected:
    // Creates or opens a callback object. A null name leaves the attributes without a name
    // pointer, which gives an unnamed object. With create FALSE an absent name fails with
    // STATUS_OBJECT_NAME_NOT_FOUND.
    NTSTATUS Create(PCWSTR name, ULONG attributes, BOOLEAN create, PCALLBACK_OBJECT* object,
                    BOOLEAN allowMultiple = TRUE) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        OBJECT_ATTRIBUTES objectAttributes;
        InitializeObjectAttributes(&objectAttributes, name ? &text : nullptr, attributes, nullptr,
                                   nullptr);
        return ExCreateCallback(object, &objectAttributes, create, allowMultiple);
    }
};

struct Call {
    int id;
    KIRQL irql;
    std::thread::id thread;
    PVOID argument1;
    PVOID argument2;
};

// Guards g_calls, because Record can run on the thread that executes DPCs as well as on the test's
// own.
std::mutex g_mutex;
std::vector<Call> g_calls;

// The id is a template parameter rather than the context, so every instantiation is a distinct
// plain function and the context stays free for a test to use.
template <int Id>
VOID Record(PVOID context, PVOID argument1, PVOID argument2) {
    (void)context;
    std::lock_guard<std::mutex> guard(g_mutex);
    g_calls.push_back({Id, KeGetCurrentIrql(), std::this_thread::get_id(), argument1, argument2});
}

TEST_F(CallbackTest, NotifyCallsEveryRegistrationOnTheNotifiersThreadAtItsIrql) {
    // Static, like message and dpcThread below, because the DPC routine is a lambda without
    // captures, which is what lets it convert to a function pointer.
    static PCALLBACK_OBJECT object;
    ASSERT_EQ(Create(u"\\Callback\\AudioHalAddr0001", OBJ_CASE_INSENSITIVE, TRUE, &object),
              STATUS_SUCCESS);
    PVOID first = ExRegisterCallback(object, Record<1>, nullptr);
    PVOID second = ExRegisterCallback(object, Record<2>, nullptr);
    PVOID third = ExRegisterCallback(object, Record<3>, nullptr);
    ASSERT_TRUE(first && second && third);
    g_calls.clear();

    static ULONG message[4] = {1, 1, 7, 0};
    static std::thread::id dpcThread;
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID, PVOID, PVOID) {
            dpcThread = std::this_thread::get_id();
            ExNotifyCallback(object, message, nullptr);
        },
        nullptr);
    // The DPC must have finished before the direct notification, since the checks rely on
    // position: entries 0 to 2 come from the DPC and 3 to 5 from this thread.
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    kmodel::RunUntilQuiescent();
    // The message moves to the second argument here, having been the first in the DPC, so swapped
    // arguments would be noticed.
    ExNotifyCallback(object, nullptr, message);

    ASSERT_EQ(g_calls.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_calls[i].id, i + 1);
        EXPECT_EQ(g_calls[i].irql, DISPATCH_LEVEL);
        EXPECT_EQ(g_calls[i].thread, dpcThread);
        EXPECT_EQ(g_calls[i].argument1, message);
        EXPECT_EQ(g_calls[i + 3].id, i + 1);
        EXPECT_EQ(g_calls[i + 3].irql, PASSIVE_LEVEL);
        EXPECT_EQ(g_calls[i + 3].thread, std::this_thread::get_id());
        EXPECT_EQ(g_calls[i + 3].argument2, message);
    }

    // Removing the middle registration shows that the remaining ones keep their order, 1 then 3.
    ExUnregisterCallback(second);
    g_calls.clear();
    ExNotifyCallback(object, nullptr, nullptr);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].id, 1);
    EXPECT_EQ(g_calls[1].id, 3);
    ExUnregisterCallback(first);
    ExUnregisterCallback(third);
    ObDereferenceObject(object);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("CbRg")), 0u);
}

TEST_F(CallbackTest, NamedObjectLivesWhileReferencedOrPermanent) {
    PCALLBACK_OBJECT a = nullptr, b = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\StreamEngineAddrAB", OBJ_CASE_INSENSITIVE, TRUE, &a),
              STATUS_SUCCESS);
    // The flag makes the lower-case name match. The open returns the same object with a reference
    // of its own, so two dereferences are due below.
    EXPECT_EQ(Create(u"\\callback\\streamengineaddrab", OBJ_CASE_INSENSITIVE, FALSE, &b),
              STATUS_SUCCESS);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Create(u"\\callback\\streamengineaddrab", 0, FALSE, &b),
              STATUS_OBJECT_NAME_NOT_FOUND);

    // A registration keeps the object, and so its name, alive.
    PVOID registration = ExRegisterCallback(a, Record<1>, nullptr);
    // Drops the creator's reference and the one from the second open, leaving the registration as
    // the sole holder.
    ObDereferenceObject(a);
    ObDereferenceObject(a);
    EXPECT_EQ(Create(u"\\Callback\\StreamEngineAddrAB", OBJ_CASE_INSENSITIVE, FALSE, &b),
              STATUS_SUCCESS);
    // This reference has to go before the unregistering, or the object would outlive its last
    // registration and the final open would still find the name.
    ObDereferenceObject(b);
    ExUnregisterCallback(registration);
    EXPECT_EQ(Create(u"\\Callback\\StreamEngineAddrAB", OBJ_CASE_INSENSITIVE, FALSE, &b),
              STATUS_OBJECT_NAME_NOT_FOUND);

    // A permanent object stays in the namespace after its last reference is dropped, so opening
    // the name again yields the same pointer.
    PCALLBACK_OBJECT permanent = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\CyclicControlAddrCD", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT,
                     TRUE, &permanent),
              STATUS_SUCCESS);
    ObDereferenceObject(permanent);
    EXPECT_EQ(Create(u"\\Callback\\CyclicControlAddrCD", OBJ_CASE_INSENSITIVE, FALSE, &b),
              STATUS_SUCCESS);
    EXPECT_EQ(b, permanent);
    ObDereferenceObject(b);
}

TEST_F(CallbackTest, SingleCallbackObjectRefusesASecondRegistration) {
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(nullptr, 0, TRUE, &object, FALSE), STATUS_SUCCESS);
    PVOID first = ExRegisterCallback(object, Record<1>, nullptr);
    ASSERT_NE(first, nullptr);
    // A second registration is refused with null while the first exists. Unregistering frees the
    // place for another function.
    EXPECT_EQ(ExRegisterCallback(object, Record<2>, nullptr), nullptr);
    ExUnregisterCallback(first);
    PVOID again = ExRegisterCallback(object, Record<2>, nullptr);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(kmodel::CallbackRegistrationCount(object), 1u);
    ExUnregisterCallback(again);
    ObDereferenceObject(object);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("CbRg")), 0u);
}

TEST_F(CallbackTest, FailuresAndMisuse) {
    // The final count is compared with this baseline rather than zero, so callback objects that
    // are already alive do not disturb the result.
    size_t objectsBefore = kmodel::PoolLiveBlocks(POOL_TAG("Call"));
    PCALLBACK_OBJECT object = nullptr;
    kmodel::FailAllocationsWithTag(POOL_TAG("Call"));
    EXPECT_EQ(Create(u"\\Callback\\Refused", OBJ_CASE_INSENSITIVE, TRUE, &object),
              STATUS_INSUFFICIENT_RESOURCES);
    // The fault stays armed for its tag until cleared, and the next creation needs to succeed.
    kmodel::ClearPoolFaults();
    ASSERT_EQ(Create(nullptr, 0, TRUE, &object), STATUS_SUCCESS);
    kmodel::FailAllocationsWithTag(POOL_TAG("CbRg"));
    EXPECT_EQ(ExRegisterCallback(object, Record<1>, nullptr), nullptr);
    kmodel::ClearPoolFaults();

    // Static so that the lambda can name it without a capture. It is assigned when the
    // registration returns, before the first notification can read it.
    static PVOID self;
    self = ExRegisterCallback(
        object, [](PVOID, PVOID, PVOID) { ExUnregisterCallback(self); }, nullptr);
    // Unregistering waits for running calls to end, so a callback that unregisters itself would
    // wait for itself. The refused call leaves the registration in place, and it is removed
    // properly afterwards.
    EXPECT_THAT(ViolationOf([&] { ExNotifyCallback(object, nullptr, nullptr); }),
                HasSubstr("from inside its own call"));
    ExUnregisterCallback(self);
    ObDereferenceObject(object);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Call")), objectsBefore);
}

// Registering and unregistering at most at APC_LEVEL; at DISPATCH_LEVEL a notification touches
// what it hands over there.
TEST_F(CallbackTest, RegistrationIrqlAndResidentContexts) {
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(nullptr, 0, TRUE, &object), STATUS_SUCCESS);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([&] { ExRegisterCallback(object, Record<1>, nullptr); }),
                HasSubstr("ExRegisterCallback at DISPATCH_LEVEL"));
    KeLowerIrql(old);
    // A paged context is accepted at registration and works at PASSIVE_LEVEL. Notifying at
    // DISPATCH_LEVEL is the violation, because paged memory must not be touched there.
    void* paged = ExAllocatePoolWithTag(PagedPool, 16, POOL_TAG("tCbP"));
    PVOID registration = ExRegisterCallback(object, Record<1>, paged);
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(ViolationOf([&] { ExNotifyCallback(object, nullptr, nullptr); }), "");
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([&] { ExNotifyCallback(object, nullptr, nullptr); }),
                HasSubstr("a callback context in paged pool"));
    EXPECT_THAT(ViolationOf([&] { ExUnregisterCallback(registration); }),
                HasSubstr("ExUnregisterCallback at DISPATCH_LEVEL"));
    KeLowerIrql(old);
    // The attempt at DISPATCH_LEVEL removed nothing, so the registration is still valid here. It
    // goes before the pool block that it was given as context.
    ExUnregisterCallback(registration);
    ExFreePoolWithTag(paged, POOL_TAG("tCbP"));
    ObDereferenceObject(object);
}

TEST_F(CallbackTest, UnregisteringWaitsForADelayingCallbackOnTheVirtualClock) {
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(nullptr, 0, TRUE, &object), STATUS_SUCCESS);
    static KEVENT entered;
    KeInitializeEvent(&entered, NotificationEvent, FALSE);
    static std::atomic<bool> finished;
    finished = false;
    PVOID registration = ExRegisterCallback(
        object,
        [](PVOID, PVOID, PVOID) {
            KeSetEvent(&entered, IO_NO_INCREMENT, FALSE);
            LARGE_INTEGER delay = RelativeMs(200);
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            finished = true;
        },
        nullptr);
    PKTHREAD notifier = StartSystemThread([&] { ExNotifyCallback(object, nullptr, nullptr); });
    // Makes sure the callback is already running. Without this wait the unregistering could win
    // the race, the callback would never be called and finished would stay false.
    ASSERT_EQ(KeWaitForSingleObject(&entered, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ULONGLONG before = kmodel::Now();
    // Only the clock ends the callback's delay: the unregistering wait must let it move.
    ExUnregisterCallback(registration);
    EXPECT_TRUE(finished);
    // Time is counted in units of 100 ns, so the 200 ms delay is 200 * 10000 = 2,000,000 units.
    EXPECT_GE(kmodel::Now() - before, 200u * 10000);
    JoinSystemThread(notifier);
    ObDereferenceObject(object);
}

} // namespace
