// The descriptor-backed units of a USB Audio Class 1.0 audio-control interface, made by subtype.
#pragma once

#include "HalBase.h"
#include "UacUnit.h"

// Pool tag of the unit objects the builders make.
constexpr ULONG kUac10UnitTag = POOL_TAG("UAC1");

// Makes the unit of a checked class-specific descriptor (input or output terminal, mixer,
// selector or feature unit) with the given index, and initialises it from the descriptor with the
// HAL's IDeviceCommon as device and HAL. On success *unit holds the one reference of the caller.
// Another subtype gives STATUS_UNSUCCESSFUL, a failed allocation STATUS_INSUFFICIENT_RESOURCES, a
// failed InitFromDescriptor its status (the unit is released then).
// controlInterface (>= 0) is the audio-control interface its requests address.
NTSTATUS CreateUac10Unit(const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal, CUACUnit** unit,
                         LONG controlInterface = -1);

// InitFromDescriptor of the UAC 1.0 classes: the descriptor's header bytes and its own lengths and
// counts are checked (uac10::CheckDescriptor), then the common pattern runs with the subtype.
NTSTATUS InitUac10Unit(CUACUnit* unit, UCHAR subtype, const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

// The HAL's descriptor-backed units are all CUACUnit objects; this is the way back from the unit
// list's PUNIT.
inline CUACUnit* AsUacUnit(PUNIT unit) {
    return static_cast<CUACUnit*>(unit);
}
