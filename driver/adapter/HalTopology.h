// The topology interface of the HAL classes: the builders that turn the descriptors into units and
// stream engines, the re-naming of engines whose pin type changed, and the HAL callback object.
#pragma once

#include "StreamEngine.h"
#include "Unknown.h"
#include "ntddk.h"
#include "usb.h"

TLV_GUID(IID_IHalTopology, 0xB00C6788, 0x253F, 0x4638, 0x94, 0x60, 0x33, 0x6A, 0x8B, 0xE6, 0xEE, 0x9A);

struct IHalTopology : IUnknown {
    // Re-registers, under new names, the wave subdevices of engines whose pin type changed.
    virtual NTSTATUS UpdateMiniports(ULONG terminalId) = 0;
    virtual NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* callbackObject) = 0;
    // controlInterface: the audio-control interface descriptor; bytes: from it to the end of the
    // configuration descriptor.
    virtual NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR controlInterface, ULONG bytes) = 0;
    virtual NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                  PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface, ULONG bytes) = 0;
    // UAC 1.0 branch only.
    virtual NTSTATUS AttachNodesToEngine(PSTREAMENGINE engine, ULONG startIndex) = 0;
    virtual NTSTATUS RestoreHardware() = 0;

protected:
    ~IHalTopology() = default;
};
typedef IHalTopology* PHALTOPOLOGY;
