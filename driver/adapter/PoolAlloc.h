// The driver's one way to allocate: zero-filled pool blocks with a tag, and a base for objects that
// live in such blocks (new (NonPagedPoolNx, tag) T(...); the last delete frees the block).
#pragma once

#include <cstddef>

#include "ntddk.h"

// A zero-filled block, or null when the pool refuses.
PVOID AllocateZeroedPool(POOL_TYPE pool, SIZE_T bytes, ULONG tag);

class CPoolObject {
public:
    // Null (the constructor does not run) when the pool refuses.
    static void* operator new(std::size_t bytes, POOL_TYPE pool, ULONG tag) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, POOL_TYPE pool, ULONG tag) noexcept;
};
