// The kit's memory hooks over tagged non-paged pool, and its 32-byte aligned blocks.
#include "ipps.h"

#include "ntddk.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr ULONG kIppTag = POOL_TAG("IPP ");
// Must stay a power of two, because AlignedMalloc uses kAlignment - 1 as a bit mask.
constexpr std::size_t kAlignment = 32;

void* PoolMalloc(std::size_t bytes) {
    return ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kIppTag);
}

void* PoolCalloc(std::size_t count, std::size_t size) {
    // Without this test a wrapped product would yield a block smaller than the caller asked for.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void* block = PoolMalloc(count * size);
    if (block != nullptr) {
        std::memset(block, 0, count * size);
    }
    return block;
}

// The old block is neither freed nor changed, so the caller still owns it.
void* PoolRealloc(void*, std::size_t) {
    return nullptr;
}

void PoolFree(void* block) {
    if (block != nullptr) {
        ExFreePoolWithTag(block, kIppTag);
    }
}

// The hook block's address sits in the word before the aligned block.
void* AlignedMalloc(std::size_t bytes) {
    const std::size_t extra = kAlignment + sizeof(void*);
    if (bytes > SIZE_MAX - extra) {
        return nullptr;
    }
    void* raw = g_IppMemoryHooks.Malloc(bytes + extra);
    if (raw == nullptr) {
        return nullptr;
    }
    // Rounding down loses at most 31 of the 40 extra bytes, which leaves room for the pointer in
    // front. For raw = 0x1008 the sum 0x1030 rounds to 0x1020, and raw is stored at 0x1018.
    std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(raw) + extra) & ~(kAlignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

} // namespace

const IppMemoryHooks g_IppMemoryHooks = {PoolMalloc, PoolCalloc, PoolRealloc, PoolFree};

Ipp8u* ippsMalloc_8u(int len) {
    return len < 1 ? nullptr : static_cast<Ipp8u*>(AlignedMalloc(static_cast<std::size_t>(len)));
}

Ipp32f* ippsMalloc_32f(int len) {
    return len < 1 ? nullptr
                   : static_cast<Ipp32f*>(AlignedMalloc(static_cast<std::size_t>(len) * sizeof(Ipp32f)));
}

// Accepts only null or a pointer from ippsMalloc_8u or ippsMalloc_32f, because it reads the hook's
// address from the word in front.
void ippsFree(void* ptr) {
    if (ptr != nullptr) {
        g_IppMemoryHooks.Free(static_cast<void**>(ptr)[-1]);
    }
}
