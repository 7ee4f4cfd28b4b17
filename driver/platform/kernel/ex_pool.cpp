/*
 * Serves pool memory from malloc and records each block by address, with its size, tag and paged
 * flag, so that misuse can be reported as a violation. Allocation and free update the block map
 * and per-tag totals under one mutex, and allocation first consults the fault injection settings.
 * Lookaside lists sit on top: they cache a few freed entries in a linked list and fall back to the
 * pool or to the owner's functions. The residency checks search the same block map for paged
 * memory touched at DISPATCH_LEVEL.
 */
#include "ex_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "kernel_internal.h"

namespace {

struct Block {
    size_t size;
    ULONG tag;
    bool paged;
};

// An entry stays in the usage map after its last block is freed, with both totals at zero.
struct TagUsage {
    size_t blocks = 0;
    size_t bytes = 0;
};

struct Pool {
    std::mutex mutex;
    std::map<uintptr_t, Block> blocks;  // by address, to find the block holding an address
    std::map<ULONG, TagUsage> usage;
    // Counts requests that were made to fail as well as those that succeeded.
    unsigned long long attempts = 0;
    unsigned long long failNth = 0;  // attempt number that fails, 0 for none
    std::set<ULONG> failTags;
    unsigned long long injected = 0;
};

Pool& ThePool() {
    static Pool& pool = *new Pool;
    return pool;
}

// The lowest bit of the type marks paged memory: PagedPool is 1, while NonPagedPoolNx is 512 and
// has the bit clear.
bool IsPagedType(POOL_TYPE type) { return (static_cast<ULONG>(type) & 1) != 0; }

// Reads the tag from its lowest byte up and shows unprintable bytes as dots: 0x64636261 gives
// "abcd" and 0x00636261 gives "abc.".
std::string TagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

// Finds the block that holds the address, which may point into its middle; the caller must hold
// the pool's mutex. The candidate is the last block starting at or before the address. With a
// block at 0x1000 of 0x20 bytes, 0x101F has offset 0x1F and is inside, while 0x1020 is not. An
// empty block counts as one byte.
const Block* FindBlock(Pool& pool, const void* address) {
    auto it = pool.blocks.upper_bound(reinterpret_cast<uintptr_t>(address));
    if (it == pool.blocks.begin()) {
        return nullptr;
    }
    --it;
    uintptr_t offset = reinterpret_cast<uintptr_t>(address) - it->first;
    return offset < std::max<size_t>(it->second.size, 1) ? &it->second : nullptr;
}

// Shared by both free functions; a null tag pointer skips the tag comparison. The pointer must be
// the exact start of a block, because the map is searched by key and not by range.
void FreeBlock(PVOID p, const ULONG* tag, const char* what) {
    auto& me = kmodel::detail::Me();
    if (p == nullptr) {
        kmodel::Violation(std::string(what) + " of a null pointer");
    }
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " above DISPATCH_LEVEL");
    }
    Block block;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> guard(pool.mutex);
        auto it = pool.blocks.find(reinterpret_cast<uintptr_t>(p));
        if (it == pool.blocks.end()) {
            kmodel::Violation(std::string(what) + " of memory that is not a pool block" +
                              " (freed twice?)");
        }
        // Copied so that the checks below can run without the pool's mutex.
        block = it->second;
    }
    if (tag != nullptr && *tag != block.tag) {
        kmodel::Violation(std::string(what) + " with tag \"" + TagText(*tag) +
                          "\" of a block tagged \"" + TagText(block.tag) + "\"");
    }
    if (block.paged && me.irql >= DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " of paged pool at DISPATCH_LEVEL");
    }
    const char* begin = static_cast<const char*>(p);
    // These two calls get the block's address range while it is still allocated, so they act
    // before the address can belong to a new block.
    kmodel::detail::Scheduler::Get().CheckFreedRange(begin, begin + block.size);
    kmodel::detail::ForgetLocks(begin, begin + block.size);
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> guard(pool.mutex);
        // Must come before std::free: once freed, the address could be handed to another thread,
        // and this erase would then remove that thread's new record.
        pool.blocks.erase(reinterpret_cast<uintptr_t>(p));
        TagUsage& usage = pool.usage[block.tag];
        usage.blocks--;
        usage.bytes -= block.size;
    }
    // Overwrites the old contents, so code that still reads through a stale pointer does not find
    // its former data intact.
    std::memset(p, 0xDD, block.size);
    std::free(p);
}

constexpr ULONG kLookasideMagic = 0x4C6F6F6B;
constexpr USHORT kLookasideDepth = 4;

// The list's own lock: a bare spin, outside the lock tracking of driver locks.
class ListGuard {
public:
    explicit ListGuard(PNPAGED_LOOKASIDE_LIST list) : word_(list->Lock) {
        ULONG_PTR expected = 0;
        while (!word_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            // A failed exchange stores the value it saw in expected. Without the reset, the next
            // try would compare against 1 and succeed while another thread holds the lock.
            expected = 0;
        }
    }
    ~ListGuard() { word_.store(0, std::memory_order_release); }

private:
    std::atomic_ref<ULONG_PTR> word_;
};

void CheckList(PNPAGED_LOOKASIDE_LIST list, const char* what) {
    if (list->Magic != kLookasideMagic) {
        kmodel::Violation(std::string(what) + " on a lookaside list that is not initialised");
    }
    // Checked whatever the current IRQL is, so a list placed in paged memory is reported even when
    // this call runs at PASSIVE_LEVEL.
    kmodel::CheckResident(list, sizeof(*list), (std::string("the list of ") + what).c_str());
    if (kmodel::detail::Me().irql > DISPATCH_LEVEL) {
        kmodel::Violation(std::string(what) + " above DISPATCH_LEVEL");
    }
}

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    auto& me = kmodel::detail::Me();
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("ExAllocatePoolWithTag above DISPATCH_LEVEL");
    }
    bool paged = IsPagedType(PoolType);
    if (paged && me.irql >= DISPATCH_LEVEL) {
        kmodel::Violation("ExAllocatePoolWithTag of paged pool at DISPATCH_LEVEL");
    }
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        ++pool.attempts;
        // Two independent faults: one attempt chosen by number, or every request with a listed
        // tag. The numbered one is disarmed once reached, while tags stay until ClearPoolFaults.
        bool fail = pool.attempts == pool.failNth || pool.failTags.count(Tag) != 0;
        if (pool.attempts == pool.failNth) {
            pool.failNth = 0;
        }
        if (fail) {
            ++pool.injected;
            return nullptr;
        }
    }
    // A request for zero bytes still gets a distinct address, which the block map needs as its
    // key.
    void* p = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
    if (p == nullptr) {
        return nullptr;
    }
    // Fills the block with a non-zero pattern, so code that relies on fresh memory being zero
    // shows up.
    std::memset(p, 0xA5, NumberOfBytes);
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.blocks[reinterpret_cast<uintptr_t>(p)] = Block{NumberOfBytes, Tag, paged};
    TagUsage& usage = pool.usage[Tag];
    usage.blocks++;
    usage.bytes += NumberOfBytes;
    return p;
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) { FreeBlock(P, &Tag, "ExFreePoolWithTag"); }

VOID ExFreePool(PVOID P) { FreeBlock(P, nullptr, "ExFreePool"); }

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag,
                                     USHORT Depth) {
    (void)Depth;  // the system chooses the depth
    Lookaside->ListHead = nullptr;
    Lookaside->Depth = kLookasideDepth;
    Lookaside->Count = 0;
    // A cached entry stores the link to the next one in its own first bytes, so it must hold at
    // least a pointer: with 8-byte pointers, a Size of 4 becomes 8.
    Lookaside->Size = static_cast<ULONG>(std::max<SIZE_T>(Size, sizeof(PVOID)));
    Lookaside->Tag = Tag;
    // Takes just the no-execute bit from Flags, so no other flag can change the pool type.
    Lookaside->Type = static_cast<POOL_TYPE>(NonPagedPool | (Flags & POOL_NX_ALLOCATION));
    Lookaside->Allocate = Allocate;
    Lookaside->Free = Free;
    Lookaside->Outstanding = 0;
    Lookaside->Lock = 0;
    Lookaside->Magic = kLookasideMagic;
}

VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    CheckList(Lookaside, "ExDeleteNPagedLookasideList");
    // Counts entries held by callers, not those cached in the list, which are freed below.
    if (Lookaside->Outstanding != 0) {
        kmodel::Violation("ExDeleteNPagedLookasideList with " +
                          std::to_string(Lookaside->Outstanding) + " entries not returned");
    }
    PVOID entry = Lookaside->ListHead;
    while (entry != nullptr) {
        // Read before the entry is freed, because ExFreePool overwrites the memory that holds the
        // link.
        PVOID next = *static_cast<PVOID*>(entry);
        Lookaside->Free != nullptr ? Lookaside->Free(entry) : ExFreePool(entry);
        entry = next;
    }
    Lookaside->ListHead = nullptr;
    Lookaside->Count = 0;
    // Makes CheckList report later use of the list until it is initialised again.
    Lookaside->Magic = 0;
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    CheckList(Lookaside, "ExAllocateFromNPagedLookasideList");
    PVOID entry = nullptr;
    {
        ListGuard guard(Lookaside);
        entry = Lookaside->ListHead;
        if (entry != nullptr) {
            // Pops the most recently returned entry. Its contents are not refilled, so the caller
            // gets old data with a link in the first bytes.
            Lookaside->ListHead = *static_cast<PVOID*>(entry);
            Lookaside->Count--;
        }
    }
    // The allocation runs after the list's lock is released, so an Allocate function may use the
    // same list. It can fail, and then Outstanding stays unchanged.
    if (entry == nullptr) {
        entry = Lookaside->Allocate != nullptr
                    ? Lookaside->Allocate(Lookaside->Type, Lookaside->Size, Lookaside->Tag)
                    : ExAllocatePoolWithTag(Lookaside->Type, Lookaside->Size, Lookaside->Tag);
    }
    if (entry != nullptr) {
        InterlockedIncrement(&Lookaside->Outstanding);
    }
    return entry;
}

VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
    CheckList(Lookaside, "ExFreeToNPagedLookasideList");
    InterlockedDecrement(&Lookaside->Outstanding);
    {
        ListGuard guard(Lookaside);
        // Up to four entries are kept; when Count is already 4, the next one goes to Free or the
        // pool instead. The early return releases the lock through the guard.
        if (Lookaside->Count < Lookaside->Depth) {
            *static_cast<PVOID*>(Entry) = Lookaside->ListHead;
            Lookaside->ListHead = Entry;
            Lookaside->Count++;
            return;
        }
    }
    Lookaside->Free != nullptr ? Lookaside->Free(Entry) : ExFreePool(Entry);
}

namespace kmodel {

size_t PoolLiveBlocks(ULONG tag) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    // Uses find so that asking about an unknown tag does not add an entry for it.
    auto it = pool.usage.find(tag);
    return it == pool.usage.end() ? 0 : it->second.blocks;
}

// Pool entries cached in a lookaside list count as live until the list is deleted or they are
// otherwise freed.
size_t PoolLiveBlocks() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    return pool.blocks.size();
}

size_t PoolLiveBytes(ULONG tag) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    auto it = pool.usage.find(tag);
    return it == pool.usage.end() ? 0 : it->second.bytes;
}

// One line per tag that still has blocks, such as "abcd: 2 blocks, 64 bytes", in order of the
// numeric tag value; empty when nothing is live.
std::string PoolLeakReport() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    std::string report;
    for (const auto& [tag, usage] : pool.usage) {
        if (usage.blocks != 0) {
            report += TagText(tag) + ": " + std::to_string(usage.blocks) + " blocks, " +
                      std::to_string(usage.bytes) + " bytes\n";
        }
    }
    return report;
}

unsigned long long PoolAllocationAttempts() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    return pool.attempts;
}

// Counts from now on, over all tags and threads: after 10 attempts, an nth of 1 makes attempt 11
// fail, which is the next one. Zero cancels the fault, and a new call replaces an earlier one.
void FailAllocation(unsigned long long nth) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.failNth = nth == 0 ? 0 : pool.attempts + nth;
}

void FailAllocationsWithTag(ULONG tag) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.failTags.insert(tag);
}

// Leaves the count of injected failures and the attempt counter alone.
void ClearPoolFaults() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.failNth = 0;
    pool.failTags.clear();
}

unsigned long long PoolFailuresInjected() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    return pool.injected;
}

// Answers false for an address outside the recorded blocks, such as stack or static memory.
bool IsPagedPool(const void* address) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    const Block* block = FindBlock(pool, address);
    return block != nullptr && block->paged;
}

namespace {

// Whether any byte of the range lies in a paged block.
bool OverlapsPagedPool(const void* address, size_t bytes) {
    if (address == nullptr) {
        return false;
    }
    auto begin = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = begin + std::max<size_t>(bytes, 1);
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    // Steps back one block because a block that starts before the range may reach into it. With a
    // paged block at 0x1000 of 0x40 bytes and a range from 0x1030 to 0x1050, the search lands past
    // the block; the step back finds it, and its end 0x1040 lies beyond 0x1030.
    auto it = pool.blocks.upper_bound(begin);
    if (it != pool.blocks.begin()) {
        --it;
    }
    for (; it != pool.blocks.end() && it->first < end; ++it) {
        uintptr_t blockEnd = it->first + std::max<size_t>(it->second.size, 1);
        // The block stepped back to may end before the range begins, so its end is tested as well.
        if (blockEnd > begin && it->second.paged) {
            return true;
        }
    }
    return false;
}

} // namespace

// For memory being touched now: below DISPATCH_LEVEL a page fault is allowed, so nothing is
// checked. CheckResident is the form for memory that will be touched at DISPATCH_LEVEL later.
void CheckResidentAccess(const void* address, size_t bytes, const char* what) {
    if (detail::Me().irql < DISPATCH_LEVEL) {
        return;
    }
    if (OverlapsPagedPool(address, bytes)) {
        Violation(std::string(what != nullptr ? what : "memory") + " in paged pool touched at DISPATCH_LEVEL");
    }
}

void CheckResident(const void* address, size_t bytes, const char* what) {
    if (OverlapsPagedPool(address, bytes)) {
        Violation(std::string(what) + " in paged pool: it is touched at DISPATCH_LEVEL");
    }
}

namespace detail {

void ResetPoolControls() {
    // Called before the lock is taken, since it locks the same non-recursive mutex. Live blocks,
    // tag totals and the attempt counter carry over.
    ClearPoolFaults();
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.injected = 0;
}

} // namespace detail
} // namespace kmodel
