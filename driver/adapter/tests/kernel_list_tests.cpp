/*
 * Checks a linked list of caller-owned pointers and a recursive lock against a model of the
 * kernel. The list tests share a fixture that resets the model before the body and counts live
 * node blocks after it, so a node left allocated fails the test. They read the order back through
 * Items and make allocations fail on purpose. The lock test starts short system threads to see the
 * lock as a thread that does not own it.
 */
#include "KernelList.h"
#include "MutexLock.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

// Ordering goes by key and lookup by id: Record{5, 3} sorts as 5 and is found with FindById(3).
struct Record {
    ULONG key;
    ULONG id;
};

// GetNext moves position on itself and returns false past the last node, which ends the loop. Only
// next links are followed, so the tests check prev on their own.
std::vector<PVOID> Items(const CKernelList& list) {
    std::vector<PVOID> items;
    CKernelList::Node* position = list.GetHeadPosition();
    PVOID item = nullptr;
    while (list.GetNext(position, &item)) {
        items.push_back(item);
    }
    return items;
}

class KernelListTest : public ::testing::Test {
protected:
    void SetUp() override { kmodel::ResetTestControls(); }
    // The test's local list is already gone here, so the count finds nodes that neither a removal
    // nor the list's destructor freed.
    void TearDown() override {
        kmodel::ClearPoolFaults();
        EXPECT_EQ(kmodel::PoolLiveBlocks(kKernelListNodeTag), 0u);
    }
    // RemoveHead returns false on an empty list, which ends the loop. The items are dropped, as
    // they point to variables the tests own.
    void Empty(CKernelList& list) {
        PVOID item = nullptr;
        while (list.RemoveHead(&item)) {
        }
    }
    // Only the three distinct addresses matter; the values are not read.
    int a = 1, b = 2, c = 3;
};

TEST_F(KernelListTest, HeadAndTailKeepTheirLinks) {
    CKernelList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    // Starting with b in the middle makes AddHead and AddTail each link to an existing node.
    ASSERT_NE(list.AddTail(&b), nullptr);
    ASSERT_NE(list.AddHead(&a), nullptr);
    CKernelList::Node* last = list.AddTail(&c);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Items(list), (std::vector<PVOID>{&a, &b, &c}));
    EXPECT_EQ(list.GetCount(), 3);

    PVOID item = nullptr;
    EXPECT_TRUE(list.GetAt(2, &item));
    EXPECT_EQ(item, &c);
    // Preset, so the check below shows that a refused index leaves the output alone.
    item = &a;
    EXPECT_FALSE(list.GetAt(3, &item)); // index equal to the count
    EXPECT_FALSE(list.GetAt(-1, &item));
    EXPECT_EQ(item, &a);

    // Removing the last node moves the tail to its predecessor, whose next is cleared.
    list.RemoveAt(last);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(Items(list), (std::vector<PVOID>{&a, &b}));
    EXPECT_EQ(list.GetHeadPosition()->next->next, nullptr);
    // Works only if the tail is b by now; a stale tail would link &c behind the freed node.
    ASSERT_NE(list.AddTail(&c), nullptr);
    EXPECT_EQ(Items(list), (std::vector<PVOID>{&a, &b, &c}));

    EXPECT_FALSE(list.RemoveHead(nullptr)); // nothing touched
    EXPECT_EQ(list.GetCount(), 3);
    ASSERT_TRUE(list.RemoveHead(&item));
    EXPECT_EQ(item, &a);
    // b is the head now; a prev left over from before would point to the freed node of a.
    EXPECT_EQ(list.GetHeadPosition()->prev, nullptr);
    Empty(list);
    EXPECT_TRUE(list.IsEmpty());
}

TEST_F(KernelListTest, RemovingTheOnlyNodeEmptiesTheList) {
    CKernelList list;
    CKernelList::Node* node = list.AddHead(&a);
    list.RemoveAt(node);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetCount(), 0);
    PVOID item = &b;
    EXPECT_FALSE(list.RemoveHead(&item));
    EXPECT_EQ(item, &b); // untouched
    // Head and tail are both gone: a new tail is also the head.
    ASSERT_NE(list.AddTail(&c), nullptr);
    EXPECT_EQ(Items(list), (std::vector<PVOID>{&c}));
    Empty(list);
}

TEST_F(KernelListTest, FailedNodeAllocationLeavesTheListUnchanged) {
    CKernelList list;
    ASSERT_NE(list.AddTail(&a), nullptr);
    Record first{5, 1};
    // The fault stays armed until ClearPoolFaults, so it covers all three inserts. The first two
    // report it as null, the keyed one as a status.
    kmodel::FailAllocationsWithTag(kKernelListNodeTag);
    EXPECT_EQ(list.AddHead(&b), nullptr);
    EXPECT_EQ(list.AddTail(&b), nullptr);
    EXPECT_EQ(list.InsertByKey(&first), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::ClearPoolFaults();
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Items(list), (std::vector<PVOID>{&a}));
    Empty(list);
}

TEST_F(KernelListTest, KeyedRecordsGoInDescendingOrderNewestFirstAmongEqualKeys) {
    CKernelList list;
    Record first5{5, 1}, nine{9, 2}, second5{5, 3}, one{1, 4}, seven{7, 5};
    // The list grows as 5; 9 5; 9 5 5, with second5 ahead of first5; then 1 goes last and 7
    // between 9 and second5.
    for (Record* r : {&first5, &nine, &second5, &one, &seven}) {
        ASSERT_EQ(list.InsertByKey(r), STATUS_SUCCESS);
    }
    EXPECT_EQ(Items(list), (std::vector<PVOID>{&nine, &seven, &second5, &first5, &one}));
    EXPECT_EQ(list.GetCount(), 5);

    // Keys compare unsigned.
    Record high{0x80000000u, 6};
    ASSERT_EQ(list.InsertByKey(&high), STATUS_SUCCESS);
    // Read as signed, 0x80000000 would be the lowest key and end up behind 1.
    EXPECT_EQ(Items(list).front(), &high);

    // Id 3 is second5, which shares its key with first5, so only a match on id tells them apart.
    CKernelList::Node* found = list.FindById(3);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->item, &second5);
    EXPECT_EQ(list.FindById(99), nullptr);
    Empty(list);
}

// A system thread running the body, joined by the destructor.
class SystemThread {
public:
    // body_ is set before the thread exists, because Run may read it through this at once. The
    // object must stay at its address until the thread ends.
    explicit SystemThread(std::function<void()> body) : body_(std::move(body)) {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE handle = nullptr;
        EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, Run, this),
                  STATUS_SUCCESS);
        EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread_,
                                            nullptr),
                  STATUS_SUCCESS);
        // The object reference taken above keeps the thread object valid without the handle.
        ZwClose(handle);
    }
    // The wait has no timeout, so the body must end by itself. Once the enclosing scope closes,
    // whatever the body wrote can be read.
    ~SystemThread() {
        KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread_);
    }

private:
    static VOID Run(PVOID context) { static_cast<SystemThread*>(context)->body_(); }
    std::function<void()> body_;
    PVOID thread_ = nullptr;
};

TEST(MutexLock, RecursiveForItsOwnerAndTryLockFailsAtOnceElsewhere) {
    CMutexLock lock;
    // Three entries by this thread, two Lock and one TryLock, need three releases before another
    // thread can get in.
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Lock()); // the owner enters again
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(lock.Reserved1());
    EXPECT_FALSE(lock.Reserved2());

    // -1 would mean that the body never ran, as it stores only 0 or 1.
    std::atomic<int> tried{-1};
    {
        SystemThread other([&] { tried = lock.TryLock() ? 1 : 0; });
    }
    EXPECT_EQ(tried.load(), 0);

    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.ReleaseLock());
    {
        SystemThread other([&] { tried = lock.TryLock() ? 1 : 0; });
    }
    EXPECT_EQ(tried.load(), 0); // still held once
    EXPECT_TRUE(lock.Unlock());

    {
        SystemThread other([&] {
            tried = lock.TryLock() ? 1 : 0;
            // Ownership belongs to the thread, so the one that got the lock must release it before
            // it ends.
            lock.Unlock();
        });
    }
    EXPECT_EQ(tried.load(), 1);
}

} // namespace
