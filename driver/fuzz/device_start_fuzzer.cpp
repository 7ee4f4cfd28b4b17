// The input is a device (chunks, see fuzz_support.h): its descriptors go to the device model as
// they stand, past the raw loader's framing checks, with the chip string, other strings and the
// answers to class and vendor requests the input gives. The driver starts the USB device object
// (descriptors, configuration, HAL selection, units and streams) and, when that succeeds, builds
// and opens the topology filter over it.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetPlatform();
    {
        fuzz::PluggedDevice device(fuzz::ParseDeviceInput(data, size));
        if (NT_SUCCESS(device.Start())) {
            device.InstallTopology();
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
