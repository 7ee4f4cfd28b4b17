/*
 * Keeps the identity of a topology unit and owns its pool array of source ids, which SetSourceIds
 * replaces, GetSourceIds copies out and the destructor frees.
 */
#include "UnitBase.h"

#include <cstring>

CUnitBase::CUnitBase(PUNKNOWN outerUnknown, ULONG index, ULONG kind)
    : CUnknown(outerUnknown), index(index), kind(kind), sourceCount(0), sourceIds(nullptr) {}

CUnitBase::~CUnitBase() {
    if (sourceIds != nullptr) {
        ExFreePoolWithTag(sourceIds, kTopologyTag);
    }
}

NTSTATUS CUnitBase::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IUnit) {
        *object = static_cast<IUnit*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CUnitBase::GetSourceIds(PULONG count, PULONG ids) {
    if (count == nullptr || ids == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A short buffer is no error: with 3 sources, room for 8 gives *count 3, and room for 2 copies
    // 2 ids and still succeeds.
    if (*count > sourceCount) {
        *count = sourceCount;
    }
    if (*count != 0) {
        std::memcpy(ids, sourceIds, *count * sizeof(ULONG));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUnitBase::SetSourceIds(ULONG count, const ULONG* ids) {
    // The new array is filled before the old one is freed, so a refused or failed call leaves the
    // previous list in force; a count of 0 clears it.
    PULONG copy = nullptr;
    if (count != 0) {
        if (ids == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        copy =
            static_cast<PULONG>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(ULONG), kTopologyTag));
        if (copy == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(copy, ids, SIZE_T(count) * sizeof(ULONG));
    }
    if (sourceIds != nullptr) {
        ExFreePoolWithTag(sourceIds, kTopologyTag);
    }
    sourceIds = copy;
    sourceCount = count;
    return STATUS_SUCCESS;
}
