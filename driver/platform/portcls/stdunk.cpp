/*
 * Counts references and answers IID_IUnknown for objects that may be aggregated. Inner forwards to
 * the owner's non-delegating methods, which lets an outer object hold the object without the call
 * coming back to itself.
 */
#include "stdunk.h"

NTSTATUS CUnknown::Inner::QueryInterface(REFIID iid, PVOID* object) {
    return owner->NonDelegatingQueryInterface(iid, object);
}
ULONG CUnknown::Inner::AddRef() {
    return owner->NonDelegatingAddRef();
}
ULONG CUnknown::Inner::Release() {
    return owner->NonDelegatingRelease();
}

CUnknown::CUnknown(PUNKNOWN outerUnknown) : outer_(outerUnknown ? outerUnknown : &inner_) {}

CUnknown::~CUnknown() = default;

NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (!object)
        return STATUS_INVALID_PARAMETER;
    if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(&inner_);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// The count starts at 0, so a creator adds its own reference before anything can release.
ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(refs_.fetch_add(1) + 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    LONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        refs_ = 1; // no second delete from releases made by the destructor
        delete this;
    }
    return static_cast<ULONG>(left);
}
