// The input picks a started UAC 1.0 device and sends property requests to its topology filter.
// Byte 0: the device (modulo the list below). Then requests, at most kMaxRequests:
//   set      1 byte: a known property set (modulo the list), or 0xFF followed by 16 GUID bytes
//   tail     1 byte: the bytes after the set GUID in the request (id, flags, node, instance...)
//   value    2 bytes little-endian: the value buffer's size (at most 4096)
//   the tail bytes, then the value buffer's first bytes (the rest is zero)
#include "fuzz_support.h"
#include "fuzz_devices.h"

#include "ks.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxRequests = 64;
constexpr size_t kMaxValue = 4096;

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
            const std::vector<GUID>& sets = fuzz::PropertySets();
            size_t at = 1;
            for (size_t n = 0; n < kMaxRequests && at + 4 <= size; ++n) {
                std::vector<uint8_t> request(sizeof(GUID));
                const uint8_t setByte = data[at++];
                if (setByte == 0xFF) {
                    const size_t take = std::min(sizeof(GUID), size - at);
                    std::memcpy(request.data(), data + at, take);
                    at += take;
                } else {
                    std::memcpy(request.data(), &sets[setByte % sets.size()], sizeof(GUID));
                }
                if (at + 3 > size) {
                    break;
                }
                const size_t tail = data[at];
                const size_t valueSize = std::min<size_t>(data[at + 1] | data[at + 2] << 8, kMaxValue);
                at += 3;
                const size_t tailTaken = std::min(tail, size - at);
                request.insert(request.end(), data + at, data + at + tailTaken);
                at += tailTaken;
                std::vector<uint8_t> value(valueSize);
                const size_t valueTaken = std::min(valueSize, size - at);
                std::copy(data + at, data + at + valueTaken, value.begin());
                at += valueTaken;
                device.TopologyProperty(request, value);
            }
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
