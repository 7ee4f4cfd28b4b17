// Pool memory with tags, lookaside lists, and the accounting and fault injection tests use.
// Fresh blocks are filled with 0xA5 and freed ones with 0xDD, so code that relies on zeroed
// memory without zeroing it shows. Paged pool may not be allocated, freed or touched at
// DISPATCH_LEVEL; freeing memory that holds a set timer, a queued DPC or an object some thread
// waits for is a violation.
#pragma once

#include <string>

#include "ke_spinlock.h"
#include "nt_types.h"

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
    NonPagedPoolNxCacheAligned = 516,
} POOL_TYPE;

#define POOL_NX_ALLOCATION 512

// A tag from its four characters in memory order, in place of a multi-character constant:
// POOL_TAG("HALB"), POOL_TAG("Lis") (the fourth byte 0).
template <size_t N>
constexpr ULONG POOL_TAG(const char (&text)[N]) {
    static_assert(N >= 2 && N <= 5, "a pool tag has one to four characters");
    ULONG tag = 0;
    for (size_t i = 0; i + 1 < N; ++i) {
        tag |= static_cast<ULONG>(static_cast<UCHAR>(text[i])) << (8 * i);
    }
    return tag;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);

typedef PVOID ALLOCATE_FUNCTION(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef ALLOCATE_FUNCTION* PALLOCATE_FUNCTION;
typedef VOID FREE_FUNCTION(PVOID Buffer);
typedef FREE_FUNCTION* PFREE_FUNCTION;

// Entries come from pool with the list's tag; up to Depth freed entries are kept for reuse.
typedef struct _NPAGED_LOOKASIDE_LIST {
    PVOID ListHead;  // kept entries, linked through their first pointer
    USHORT Depth;
    USHORT Count;
    ULONG Size;
    ULONG Tag;
    POOL_TYPE Type;
    PALLOCATE_FUNCTION Allocate;
    PFREE_FUNCTION Free;
    LONG Outstanding;
    ULONG Magic;
    KSPIN_LOCK Lock;
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag,
                                     USHORT Depth);
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);

namespace kmodel {

// Live blocks and bytes of one tag, or of every tag.
size_t PoolLiveBlocks(ULONG tag);
size_t PoolLiveBlocks();
size_t PoolLiveBytes(ULONG tag);
// One line per tag with live blocks ("HALB: 2 blocks, 96 bytes"); empty when nothing is live.
std::string PoolLeakReport();
// Allocation attempts so far, failed ones included.
unsigned long long PoolAllocationAttempts();

// Fault injection: the nth allocation attempt from now fails (1 = the next one), or every
// allocation with the tag fails until the faults are cleared. The layer's own objects come from
// pool too (tags "Thre" thread objects, "Call" callback objects, "CbRg" callback registrations,
// "IoWk" work items, "Strg" strings that Rtl functions allocate), so their creation can fail.
void FailAllocation(unsigned long long nth);
void FailAllocationsWithTag(ULONG tag);
void ClearPoolFaults();
unsigned long long PoolFailuresInjected();

// Code that reads or writes memory at DISPATCH_LEVEL can state it: a violation when any byte of
// the range lies in paged pool and the IRQL is DISPATCH_LEVEL or above.
void CheckResidentAccess(const void* address, size_t bytes, const char* what = nullptr);
// Memory the system touches at DISPATCH_LEVEL whatever the caller's IRQL (dispatcher objects,
// spin locks, timers, DPCs, URBs and transfer buffers): a violation when any byte lies in
// paged pool.
void CheckResident(const void* address, size_t bytes, const char* what);

bool IsPagedPool(const void* address);

} // namespace kmodel
