// Units: every object that stands in the audio topology (class units and terminals, control nodes,
// software processors) has an index, a kind code and a list of source unit ids.
#pragma once

#include "PoolAlloc.h"
#include "Unknown.h"
#include "ntddk.h"

TLV_GUID(IID_IUnit, 0x200AFF7F, 0x71A4, 0x4FFC, 0xBF, 0x4F, 0x61, 0xF2, 0xB8, 0xA5, 0x22, 0xB5);

struct IUnit : IUnknown {
    virtual ULONG GetIndex() = 0;
    virtual ULONG GetKind() = 0;
    virtual ULONG GetSourceCount() = 0;
    // *count in: room in ids; out: ids copied (at most the source count).
    virtual NTSTATUS GetSourceIds(PULONG count, PULONG ids) = 0;
    // Sends saved control values to the device again (after D0 and once the topology is complete).
    virtual NTSTATUS RestoreValues() = 0;
    // Reads the device's current values and saves them.
    virtual NTSTATUS ReadBackValues() = 0;
    virtual NTSTATUS Start() = 0;
    virtual NTSTATUS Stop() = 0;
    virtual NTSTATUS SetSourceIds(ULONG count, const ULONG* ids) = 0;

protected:
    ~IUnit() = default;
};
typedef IUnit* PUNIT;

// Pool tag of source-id arrays.
constexpr ULONG kTopologyTag = POOL_TAG("Topo");

class CUnitBase : public IUnit, public CUnknown, public CPoolObject {
public:
    CUnitBase(PUNKNOWN outerUnknown, ULONG index, ULONG kind);
    ~CUnitBase() override;

    DECLARE_STD_UNKNOWN()

    ULONG GetIndex() override { return index; }
    ULONG GetKind() override { return kind; }
    ULONG GetSourceCount() override { return sourceCount; }
    NTSTATUS GetSourceIds(PULONG count, PULONG ids) override;
    NTSTATUS RestoreValues() override { return STATUS_SUCCESS; }
    NTSTATUS ReadBackValues() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG count, const ULONG* ids) override;

protected:
    ULONG index;
    ULONG kind;
    ULONG sourceCount;
    PULONG sourceIds; // paged, kTopologyTag
};
