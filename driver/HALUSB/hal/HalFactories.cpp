/*
 * Turns a HAL class value into a constructed HAL. CreateHal picks the class's factory from a table
 * indexed by the enum's numeric value, and every factory hands its class, pool tag and constructor
 * arguments to the one Create template, which allocates the object and gives out its unknown. W2F5
 * goes round the table because its constructor also takes the control interface.
 */
#include "HalFactories.h"

#include "HalJ4N8.h"
#include "HalK7T4.h"
#include "HalM5Q1.h"
#include "HalM5Q2.h"
#include "HalR7V1.h"
#include "HalR7V3.h"
#include "HalR8V5.h"
#include "HalW2F3.h"

namespace {

// Args is whatever the class's constructor takes after the outer unknown: the two ids, and for
// W2F5 the control interface too. The null check comes before the allocation, so a refused call
// has nothing to free.
template <typename Hal, typename... Args>
NTSTATUS Create(PUNKNOWN* unknown, ULONG tag, PUNKNOWN outerUnknown, Args... args) {
    if (unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    Hal* hal = new (NonPagedPoolNx, tag) Hal(outerUnknown, args...);
    if (hal == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The non-delegating unknown, counted on the HAL itself.
    return hal->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
}

} // namespace

// Variants share their family's tag (M5Q1, M5Q1Alt and M5Q1Ext all use "M5Q1"), so a pool tag
// alone does not tell which class was allocated.
#define TLV_HAL_FACTORY(Name, Class, Tag)                                                                    \
    NTSTATUS Name(PUNKNOWN* unknown, PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId) {             \
        return Create<Class>(unknown, POOL_TAG(Tag), outerUnknown, vendorId, productId);                     \
    }
TLV_HAL_FACTORY(CreateHalUAC10, CHalUAC10, "UAC1")
TLV_HAL_FACTORY(CreateHalUAC20, CHalUAC20, "UAC2")
TLV_HAL_FACTORY(CreateHalR7V1, CHalR7V1, "R7V1")
TLV_HAL_FACTORY(CreateHalR7V3, CHalR7V3, "R7V3")
TLV_HAL_FACTORY(CreateHalR8V5, CHalR8V5, "R8V5")
TLV_HAL_FACTORY(CreateHalJ4N8, CHalJ4N8, "J4N8")
TLV_HAL_FACTORY(CreateHalK9R2, CHalK9R2, "K9R2")
TLV_HAL_FACTORY(CreateHalM5Q1, CHalM5Q1, "M5Q1")
TLV_HAL_FACTORY(CreateHalM5Q1Alt, CHalM5Q1Alt, "M5Q1")
TLV_HAL_FACTORY(CreateHalM5Q1Ext, CHalM5Q1Ext, "M5Q1")
TLV_HAL_FACTORY(CreateHalK7T4, CHalK7T4, "K7T4")
TLV_HAL_FACTORY(CreateHalK7T4Alt, CHalK7T4Alt, "K7T4")
TLV_HAL_FACTORY(CreateHalW2F3, CHalW2F3, "W2F3")
TLV_HAL_FACTORY(CreateHalM5Q2, CHalM5Q2, "M5Q2")
TLV_HAL_FACTORY(CreateHalM5Q2Alt, CHalM5Q2Alt, "M5Q2")
TLV_HAL_FACTORY(CreateHalM5Q2Ext, CHalM5Q2Ext, "M5Q2")
#undef TLV_HAL_FACTORY

NTSTATUS CreateHalW2F5(PUNKNOWN* unknown, PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId,
                       UCHAR controlInterface) {
    return Create<CHalW2F5>(unknown, POOL_TAG("W2F5"), outerUnknown, vendorId, productId, controlInterface);
}

namespace {

struct FamilyRow {
    HalClass halClass;
    const char* name;
    // Null for W2F5, whose factory has a fifth parameter and does not fit this pointer type.
    NTSTATUS (*factory)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
};

// Row n must describe the enumerator of value n, since the lookups index by value and do not
// compare halClass: W2F5 is 13 and so stands fourteenth. A new enumerator needs its row at the
// same position and a larger kHalClassCount.
const FamilyRow kFamily[kHalClassCount] = {
    {HalClass::UAC10, "CHalUAC10", CreateHalUAC10},       {HalClass::UAC20, "CHalUAC20", CreateHalUAC20},
    {HalClass::R7V1, "CHalR7V1", CreateHalR7V1},          {HalClass::R7V3, "CHalR7V3", CreateHalR7V3},
    {HalClass::R8V5, "CHalR8V5", CreateHalR8V5},          {HalClass::J4N8, "CHalJ4N8", CreateHalJ4N8},
    {HalClass::K9R2, "CHalK9R2", CreateHalK9R2},          {HalClass::M5Q1, "CHalM5Q1", CreateHalM5Q1},
    {HalClass::M5Q1Alt, "CHalM5Q1Alt", CreateHalM5Q1Alt}, {HalClass::M5Q1Ext, "CHalM5Q1Ext", CreateHalM5Q1Ext},
    {HalClass::K7T4, "CHalK7T4", CreateHalK7T4},          {HalClass::K7T4Alt, "CHalK7T4Alt", CreateHalK7T4Alt},
    {HalClass::W2F3, "CHalW2F3", CreateHalW2F3},          {HalClass::W2F5, "CHalW2F5", nullptr},
    {HalClass::M5Q2, "CHalM5Q2", CreateHalM5Q2},          {HalClass::M5Q2Alt, "CHalM5Q2Alt", CreateHalM5Q2Alt},
    {HalClass::M5Q2Ext, "CHalM5Q2Ext", CreateHalM5Q2Ext},
};

} // namespace

// The value is used as an index without a range check, so it must be one of the enumerators.
const char* HalClassName(HalClass halClass) {
    return kFamily[static_cast<ULONG>(halClass)].name;
}

NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown, PUNKNOWN outerUnknown, USHORT vendorId,
                   USHORT productId, UCHAR controlInterface) {
    // Has to precede the table call, which would go through W2F5's null factory pointer.
    if (halClass == HalClass::W2F5) {
        return CreateHalW2F5(unknown, outerUnknown, vendorId, productId, controlInterface);
    }
    return kFamily[static_cast<ULONG>(halClass)].factory(unknown, outerUnknown, vendorId, productId);
}
