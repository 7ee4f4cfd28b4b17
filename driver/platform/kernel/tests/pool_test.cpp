/*
 * Exercises the model's pool: tags, live counts, injected failures, lookaside lists and the rules
 * for paged memory at raised IRQL. Misuse comes back as text from ViolationOf, so a test can
 * provoke it and then go on with the same blocks. Each test counts under tags of its own, which
 * keeps its numbers apart from those of other tests.
 */
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "kernel_test.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using PoolTest = KernelTest;

TEST_F(PoolTest, TagsAreTheirCharactersInMemoryOrder) {
    // The first character is the lowest byte in memory: 'h' is 0x68 and ends up as the low byte of
    // the little-endian number.
    EXPECT_EQ(POOL_TAG("hlep"), 0x70656C68u);
    ULONG lis = POOL_TAG("Lis");
    // A tag of three characters is filled up with a zero byte.
    EXPECT_EQ(std::memcmp(&lis, "Lis\0", 4), 0);
}

TEST_F(PoolTest, LiveBlocksAreCountedPerTag) {
    const ULONG hal = POOL_TAG("tHAL"), topo = POOL_TAG("tTOP");
    PVOID a = ExAllocatePoolWithTag(NonPagedPoolNx, 40, hal);
    PVOID b = ExAllocatePoolWithTag(PagedPool, 8, hal);
    PVOID c = ExAllocatePoolWithTag(NonPagedPoolNx, 16, topo);
    ASSERT_TRUE(a && b && c);
    // Paged and nonpaged blocks of one tag are counted together, and the bytes are the requested
    // sizes without rounding: 40 + 8 = 48.
    EXPECT_EQ(kmodel::PoolLiveBlocks(hal), 2u);
    EXPECT_EQ(kmodel::PoolLiveBytes(hal), 48u);
    EXPECT_THAT(kmodel::PoolLeakReport(), HasSubstr("tHAL: 2 blocks, 48 bytes"));
    // An address inside a block is recognised too, here the last of its 8 bytes.
    EXPECT_TRUE(kmodel::IsPagedPool(static_cast<char*>(b) + 7));
    EXPECT_FALSE(kmodel::IsPagedPool(a));

    ExFreePoolWithTag(a, hal);
    // Freeing without a tag still lowers the count of the tag given at allocation.
    ExFreePool(b);
    EXPECT_EQ(kmodel::PoolLiveBlocks(hal), 0u);
    EXPECT_EQ(kmodel::PoolLiveBlocks(topo), 1u);
    ExFreePoolWithTag(c, topo);
    EXPECT_EQ(kmodel::PoolLiveBlocks(topo), 0u);
}

TEST_F(PoolTest, InjectedFailures) {
    const ULONG tag = POOL_TAG("tInj"), other = POOL_TAG("tOth");
    // The number counts allocations from here on and serves once: the first passes, the second
    // fails and the third passes again.
    kmodel::FailAllocation(2);
    PVOID first = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
    PVOID second = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
    PVOID third = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    ExFreePoolWithTag(first, tag);
    ExFreePoolWithTag(third, tag);

    // Unlike the counted failure, this one lasts until ClearPoolFaults. It hits both pool types
    // but leaves other tags alone.
    kmodel::FailAllocationsWithTag(tag);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, tag), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag), nullptr);
    PVOID unaffected = ExAllocatePoolWithTag(NonPagedPoolNx, 8, other);
    EXPECT_NE(unaffected, nullptr);
    ExFreePoolWithTag(unaffected, other);
    // One failure came from the count and two from the tag.
    EXPECT_EQ(kmodel::PoolFailuresInjected(), 3u);

    kmodel::ClearPoolFaults();
    PVOID again = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
    EXPECT_NE(again, nullptr);
    ExFreePoolWithTag(again, tag);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u);
}

TEST_F(PoolTest, MisuseIsAViolation) {
    const ULONG tag = POOL_TAG("tMis");
    PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
    // The refused free leaves the block allocated, so it can then be freed under its own tag.
    EXPECT_THAT(ViolationOf([&] { ExFreePoolWithTag(block, POOL_TAG("Othr")); }),
                HasSubstr("of a block tagged \"tMis\""));
    ExFreePoolWithTag(block, tag);
    EXPECT_THAT(ViolationOf([&] { ExFreePoolWithTag(block, tag); }), HasSubstr("freed twice"));

    // Allocated before the IRQL is raised and freed after it is lowered, because paged pool may be
    // neither allocated nor freed at DISPATCH_LEVEL.
    PVOID paged = ExAllocatePoolWithTag(PagedPool, 8, tag);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([&] { ExAllocatePoolWithTag(PagedPool, 8, tag); }),
                HasSubstr("paged pool at DISPATCH_LEVEL"));
    EXPECT_THAT(ViolationOf([&] { kmodel::CheckResidentAccess(paged, 8); }),
                HasSubstr("paged pool touched"));
    EXPECT_THAT(ViolationOf([&] { ExFreePool(paged); }), HasSubstr("paged pool at DISPATCH_LEVEL"));
    // Nonpaged pool is the contrast: it may be allocated, touched and freed at this level.
    PVOID resident = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
    EXPECT_THAT(ViolationOf([&] { kmodel::CheckResidentAccess(resident, 8); }), IsEmpty());
    ExFreePool(resident);
    KeLowerIrql(old);
    ExFreePool(paged);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u);
}

// What the dispatcher touches at DISPATCH_LEVEL must be resident, at any IRQL of the caller;
// memory a caller touches itself at DISPATCH_LEVEL must be resident in every byte.
TEST_F(PoolTest, PagedObjectsAndRangesAtDispatchLevelAreViolations) {
    const ULONG tag = POOL_TAG("tRes");
    // One paged block serves as each kind of object in turn, so each case initialises it anew
    // before use. It has to be large enough for the largest of them.
    void* paged = ExAllocatePoolWithTag(PagedPool, 256, tag);
    std::memset(paged, 0, 256);
    auto* event = static_cast<PKEVENT>(paged);
    auto* lock = static_cast<PKSPIN_LOCK>(paged);
    auto* timer = static_cast<PKTIMER>(paged);
    auto* dpc = static_cast<PKDPC>(paged);
    auto* list = static_cast<PNPAGED_LOOKASIDE_LIST>(paged);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"event set", [&] { KeInitializeEvent(event, NotificationEvent, FALSE); KeSetEvent(event, 0, FALSE); },
         "the object of KeSetEvent in paged pool"},
        {"event waited on", [&] {
             // The event starts out signalled, so the wait would return at once, not hang, if no
             // violation were reported.
             KeInitializeEvent(event, NotificationEvent, TRUE);
             KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
         }, "the object of KeWaitForSingleObject in paged pool"},
        {"spin lock", [&] {
             KeInitializeSpinLock(lock);
             KIRQL irql;
             KeAcquireSpinLock(lock, &irql);
         }, "the spin lock of KeAcquireSpinLock in paged pool"},
        {"in-stack queued spin lock", [&] {
             KeInitializeSpinLock(lock);
             KLOCK_QUEUE_HANDLE handle;
             KeAcquireInStackQueuedSpinLock(lock, &handle);
         }, "in paged pool"},
        {"timer", [&] {
             KeInitializeTimer(timer);
             // The violation names KeSetTimerEx even though KeSetTimer is called, and the expected
             // text follows that.
             KeSetTimer(timer, RelativeMs(5), nullptr);
         }, "the timer of KeSetTimerEx in paged pool"},
        {"DPC", [&] {
             KeInitializeDpc(dpc, [](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
             KeInsertQueueDpc(dpc, nullptr, nullptr);
         }, "the DPC of KeInsertQueueDpc in paged pool"},
        {"lookaside list", [&] {
             // Here it is the list head itself that lies in paged pool.
             ExInitializeNPagedLookasideList(list, nullptr, nullptr, 0, 32, tag, 0);
             ExAllocateFromNPagedLookasideList(list);
         }, "in paged pool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(ViolationOf(c.call), HasSubstr(c.text));
        // A refused call must leave the IRQL as it was. Otherwise the spin lock cases, which ask
        // for DISPATCH_LEVEL, would change the level for the cases after them.
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    }
    // A range that only passes through a paged block is caught too.
    auto* resident = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag));
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([&] { kmodel::CheckResidentAccess(resident, 64); }), IsEmpty());
    // The span starts 16 bytes before the paged block and ends 16 bytes after it, 288 bytes in
    // all. Neither end lies in the block, so a check of the two ends alone would miss it.
    const char* around = static_cast<const char*>(paged) - 16;
    EXPECT_THAT(ViolationOf([&] { kmodel::CheckResidentAccess(around, 256 + 32, "a span"); }),
                HasSubstr("a span in paged pool touched at DISPATCH_LEVEL"));
    KeLowerIrql(old);
    ExFreePoolWithTag(resident, tag);
    ExFreePoolWithTag(paged, tag);
}

TEST_F(PoolTest, LookasideListReusesEntriesAndReturnsThemOnDelete) {
    const ULONG tag = POOL_TAG("tLok");
    NPAGED_LOOKASIDE_LIST list;
    // Null routines select the default pool allocation and free, so entries are counted under the
    // tag.
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, POOL_NX_ALLOCATION, 96, tag, 0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PVOID a = ExAllocateFromNPagedLookasideList(&list);
    PVOID b = ExAllocateFromNPagedLookasideList(&list);
    ASSERT_TRUE(a && b);
    ExFreeToNPagedLookasideList(&list, a);
    // The entry just given back is handed out again, so the pool still holds two blocks of this
    // tag below, not three.
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), a);
    KeLowerIrql(old);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 2u);

    // Deleting is refused while a and b are out. The list stays usable, so both can be returned
    // and the delete repeated.
    EXPECT_THAT(ViolationOf([&] { ExDeleteNPagedLookasideList(&list); }),
                HasSubstr("2 entries not returned"));
    ExFreeToNPagedLookasideList(&list, a);
    ExFreeToNPagedLookasideList(&list, b);
    ExDeleteNPagedLookasideList(&list);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u);
}

TEST_F(PoolTest, LookasideAllocationCanFail) {
    const ULONG tag = POOL_TAG("tLkF");
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 32, tag, 0);
    // Set after the list is initialised, so that it hits the entry's allocation. An empty list has
    // to ask the pool, and the failure reaches the caller as null.
    kmodel::FailAllocationsWithTag(tag);
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
    // No entry was handed out, so nothing stands in the way of the delete.
    ExDeleteNPagedLookasideList(&list);
}

} // namespace
