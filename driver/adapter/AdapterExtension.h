// The driver's own fields of the adapter device's extension (after port class's reserved part),
// and the prefixes of the WaveRT subdevice names per terminal-type index.
#pragma once

#include "HalBase.h"
#include "ntddk.h"
#include "portcls.h"

// Terminal-type indexes that name subdevices (the pin type codes 0-19).
constexpr ULONG kSubdeviceNamePrefixCount = 20;
// Counters kept per terminal-type index and direction (room beyond the named indexes).
constexpr ULONG kNameCounterCount = 24;

struct AdapterExtension {
    PDEVICECOMMON Device; // the USB device object, one reference; null until a start succeeded
    PDEVICE_OBJECT FunctionalDevice;
    PDEVICE_OBJECT LowerDevice; // referenced from device add until removal
    PDEVICE_OBJECT PhysicalDevice;
    UCHAR RenderNameCounters[kNameCounterCount]; // next number of a render subdevice name per type
    UCHAR CaptureNameCounters[kNameCounterCount];
    BOOLEAN AsioInterfaceRegistered;
    UNICODE_STRING AsioInterfaceLink;
    BOOLEAN AsioInterfaceEnabled;
    BOOLEAN EnumInterfaceRegistered;
    UNICODE_STRING EnumInterfaceLink;
    BOOLEAN EnumInterfaceEnabled;
};

// The whole device extension: port class's reserved part, then the driver's fields.
constexpr ULONG kAdapterExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(AdapterExtension);

inline AdapterExtension* GetAdapterExtension(PDEVICE_OBJECT functionalDevice) {
    return reinterpret_cast<AdapterExtension*>(static_cast<PUCHAR>(functionalDevice->DeviceExtension) +
                                               PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

// Row t names the subdevices of engines whose terminal-type index is t ("%sOut%02d", "%sIn%02d").
extern const PCWSTR SubdeviceNamePrefixes[kSubdeviceNamePrefixCount];
