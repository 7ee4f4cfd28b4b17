// The seventeen factories of the HAL family. Each makes the HAL zero-filled from non-paged pool with
// its class's tag, aggregated by the outer unknown (the USB device object), and hands out its
// non-delegating unknown with one reference; STATUS_INSUFFICIENT_RESOURCES leaves the out pointer
// untouched.
#pragma once

#include "Unknown.h"
#include "ntddk.h"

#define TLV_HAL_FACTORY(Name)                                                                                \
    NTSTATUS Name(PUNKNOWN* unknown, PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);
TLV_HAL_FACTORY(CreateHalUAC10)
TLV_HAL_FACTORY(CreateHalUAC20)
TLV_HAL_FACTORY(CreateHalR7V1)
TLV_HAL_FACTORY(CreateHalR7V3)
TLV_HAL_FACTORY(CreateHalR8V5)
TLV_HAL_FACTORY(CreateHalJ4N8)
TLV_HAL_FACTORY(CreateHalK9R2)
TLV_HAL_FACTORY(CreateHalM5Q1)
TLV_HAL_FACTORY(CreateHalM5Q1Alt)
TLV_HAL_FACTORY(CreateHalM5Q1Ext)
TLV_HAL_FACTORY(CreateHalK7T4)
TLV_HAL_FACTORY(CreateHalK7T4Alt)
TLV_HAL_FACTORY(CreateHalW2F3)
TLV_HAL_FACTORY(CreateHalM5Q2)
TLV_HAL_FACTORY(CreateHalM5Q2Alt)
TLV_HAL_FACTORY(CreateHalM5Q2Ext)
#undef TLV_HAL_FACTORY
// The fifth argument: bInterfaceNumber of the device's first audio-control interface.
NTSTATUS CreateHalW2F5(PUNKNOWN* unknown, PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId,
                       UCHAR controlInterface);

// The classes the selection chooses among, and the factory of each.
enum class HalClass {
    UAC10, UAC20, R7V1, R7V3, R8V5, J4N8, K9R2, M5Q1, M5Q1Alt, M5Q1Ext,
    K7T4, K7T4Alt, W2F3, W2F5, M5Q2, M5Q2Alt, M5Q2Ext,
};
constexpr ULONG kHalClassCount = 17;

const char* HalClassName(HalClass halClass);
NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown, PUNKNOWN outerUnknown, USHORT vendorId,
                   USHORT productId, UCHAR controlInterface);
