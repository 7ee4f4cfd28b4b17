// What the float processing units share: their pool-made effect objects and work buffers, the
// in-stack queued spin lock they hold around a block, and the float form of a stream format.
#pragma once

#include "PoolAlloc.h"
#include "WaveFormat.h"
#include "ntddk.h"

#include <new>

// Makes a T in a zero-filled non-paged block of the tag (nothing when it exists); false when the
// pool refuses.
template <typename T> bool CreatePoolObject(T*& object, ULONG tag) {
    if (object == nullptr) {
        PVOID block = AllocateZeroedPool(NonPagedPoolNx, sizeof(T), tag);
        if (block == nullptr) {
            return false;
        }
        object = new (block) T();
    }
    return true;
}

template <typename T> void DestroyPoolObject(T*& object, ULONG tag) {
    if (object != nullptr) {
        object->~T();
        ExFreePoolWithTag(object, tag);
        object = nullptr;
    }
}

// Gives every missing buffer of the set `bytes` zeroed non-paged bytes; false at the first refusal.
template <ULONG N> bool CreateBufferSet(float* (&set)[N], ULONG bytes, ULONG tag) {
    for (float*& b : set) {
        if (b == nullptr) {
            b = static_cast<float*>(AllocateZeroedPool(NonPagedPoolNx, bytes, tag));
            if (b == nullptr) {
                return false;
            }
        }
    }
    return true;
}

template <ULONG N> void FreeBufferSet(float* (&set)[N], ULONG tag) {
    for (float*& b : set) {
        if (b != nullptr) {
            ExFreePoolWithTag(b, tag);
            b = nullptr;
        }
    }
}

// Holds an in-stack queued spin lock at the current IRQL.
class CSpinLockHolder {
public:
    explicit CSpinLockHolder(PKSPIN_LOCK lock) {
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
            KeAcquireInStackQueuedSpinLockAtDpcLevel(lock, &m_Handle);
            m_bAtDpc = true;
        } else {
            KeAcquireInStackQueuedSpinLock(lock, &m_Handle);
        }
    }
    ~CSpinLockHolder() {
        if (m_bAtDpc) {
            KeReleaseInStackQueuedSpinLockFromDpcLevel(&m_Handle);
        } else {
            KeReleaseInStackQueuedSpinLock(&m_Handle);
        }
    }
    CSpinLockHolder(const CSpinLockHolder&) = delete;
    CSpinLockHolder& operator=(const CSpinLockHolder&) = delete;

private:
    KLOCK_QUEUE_HANDLE m_Handle{};
    bool m_bAtDpc = false;
};

// The format turned into 32-bit IEEE float (a float format stays as it is): SubFormat or format
// tag, sample sizes, block align and byte rate.
WAVEFORMATEXTENSIBLE FloatFormatOf(const WAVEFORMATEXTENSIBLE& format);
