/*
 * Allocates tagged pool blocks, clears them, and routes class-level new and delete through the
 * same pool.
 */
#include "PoolAlloc.h"

#include <cstring>

PVOID AllocateZeroedPool(POOL_TYPE pool, SIZE_T bytes, ULONG tag) {
    PVOID block = ExAllocatePoolWithTag(pool, bytes, tag);
    if (block != nullptr) {
        std::memset(block, 0, bytes);
    }
    return block;
}

void* CPoolObject::operator new(std::size_t bytes, POOL_TYPE pool, ULONG tag) noexcept {
    return AllocateZeroedPool(pool, bytes, tag);
}

void CPoolObject::operator delete(void* block) noexcept {
    if (block != nullptr) {
        // Delete receives no tag, so the block is freed without a tag check.
        ExFreePool(block);
    }
}

void CPoolObject::operator delete(void* block, POOL_TYPE, ULONG) noexcept {
    operator delete(block);
}
