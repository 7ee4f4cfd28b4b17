// The COM-style unknown, the non-delegating unknown and the standard unknown that aggregates
// through an outer unknown.
#pragma once

#include <atomic>

#include "ks_guid.h"
#include "nt_status.h"
#include "nt_types.h"

struct IUnknown {
    virtual NTSTATUS QueryInterface(REFIID iid, PVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* PUNKNOWN;

TLV_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct INonDelegatingUnknown {
    virtual NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

// Reference-counted base. Its IID_IUnknown answer is an IUnknown that forwards to the
// non-delegating unknown (what an outer object keeps of an aggregated one); without an outer
// unknown that is also its outer unknown. The last NonDelegatingRelease deletes it.
class CUnknown : public INonDelegatingUnknown {
public:
    explicit CUnknown(PUNKNOWN outerUnknown);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    PUNKNOWN GetOuterUnknown() const { return outer_; }

    // Answers IID_IUnknown with the non-delegating unknown; derived classes add their interfaces.
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

private:
    struct Inner final : IUnknown {
        explicit Inner(CUnknown* o) : owner(o) {}
        NTSTATUS QueryInterface(REFIID iid, PVOID* object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        CUnknown* owner;
    };
    Inner inner_{this};
    PUNKNOWN outer_;
    std::atomic<LONG> refs_{0};
};

// The delegating IUnknown of a class derived from CUnknown and an interface.
#define DECLARE_STD_UNKNOWN()                                                                                \
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;                                \
    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {                                            \
        return GetOuterUnknown()->QueryInterface(iid, object);                                               \
    }                                                                                                        \
    ULONG AddRef() override {                                                                                \
        return GetOuterUnknown()->AddRef();                                                                  \
    }                                                                                                        \
    ULONG Release() override {                                                                               \
        return GetOuterUnknown()->Release();                                                                 \
    }

#define IMP_CUnknown_Constructor(outer) CUnknown(outer)
