// The input picks a started UAC 1.0 device and sends property requests to its topology filter.
// Byte 0: the device (modulo fuzz::PropertyDevices()). Then requests, at most kMaxRequests, each
// as fuzz::Reader::Property reads it: the bytes after the set GUID are the KSPROPERTY's id and
// flags, then the node or pin instance and whatever else the request carries.
#include "fuzz_support.h"
#include "fuzz_devices.h"

#include "ks.h"

namespace {

constexpr size_t kMaxRequests = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<fuzz::NamedDevice>& devices = fuzz::PropertyDevices();
    fuzz::ResetPlatform();
    {
        const fuzz::NamedDevice& chosen = devices[data[0] % devices.size()];
        fuzz::PluggedDevice device(chosen.Input());
        if (NT_SUCCESS(device.Start()) && NT_SUCCESS(device.InstallTopology())) {
            fuzz::Reader in(data + 1, size - 1);
            std::vector<uint8_t> request;
            std::vector<uint8_t> value;
            for (size_t n = 0; n < kMaxRequests && in.More(); ++n) {
                in.Property(&request, &value);
                device.TopologyProperty(request, value);
            }
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
