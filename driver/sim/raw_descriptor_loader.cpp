/*
 * Turns a raw dump, a device descriptor followed directly by one configuration, into a
 * DescriptorSet. LoadDescriptorFile reads the bytes and ParseDescriptorSet checks their framing
 * before copying anything. Failures come back as a LoadResult with an error text, not as
 * exceptions of their own. Field contents beyond type and length are not checked.
 */
#include "raw_descriptor_loader.h"

#include <fstream>
#include <iterator>

namespace usbsim {

namespace {

LoadResult Refuse(std::string name, std::string why) {
    LoadResult r;
    r.error = (name.empty() ? std::string() : name + ": ") + why;
    return r;
}

} // namespace

LoadResult ParseDescriptorSet(const std::vector<UCHAR>& bytes, std::string name) {
    if (bytes.size() < 18 + 9) {
        return Refuse(name, "too short for a device and a configuration descriptor (" +
                                std::to_string(bytes.size()) + " bytes)");
    }
    if (bytes[0] != 18 || bytes[1] != USB_DEVICE_DESCRIPTOR_TYPE) {
        return Refuse(name, "no device descriptor at the start");
    }
    const UCHAR* c = bytes.data() + 18;
    size_t rest = bytes.size() - 18;
    if (c[0] != 9 || c[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        return Refuse(name, "no configuration descriptor after the device descriptor");
    }
    size_t total = GetLe(c + 2, 2);
    // The match must be exact, so trailing bytes or a second configuration are refused. Bytes 0xFD
    // 0x01 read as 509.
    if (total != rest) {
        return Refuse(name, "wTotalLength " + std::to_string(total) + " does not match the " + std::to_string(rest) +
                                " configuration bytes");
    }
    for (size_t p = 0; p < total;) {
        // A bLength of 0 would keep p in place forever, and below 2 there is no room for length
        // and type.
        if (total - p < 2 || c[p] < 2) {
            return Refuse(name, "descriptor at offset " + std::to_string(p) + " has bLength " +
                                    std::to_string(c[p]));
        }
        // With total 30, a descriptor at 27 of length 9 would end at 36 and is refused. The walk
        // therefore finishes exactly on total.
        if (p + c[p] > total) {
            return Refuse(name, "descriptor at offset " + std::to_string(p) + " (bLength " + std::to_string(c[p]) +
                                    ") runs past wTotalLength");
        }
        p += c[p];
    }
    LoadResult r;
    r.ok = true;
    r.set.name = std::move(name);
    r.set.device.assign(bytes.begin(), bytes.begin() + 18);
    r.set.configuration.assign(bytes.begin() + 18, bytes.end());
    return r;
}

LoadResult LoadDescriptorFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Refuse(path, "cannot be opened");
    }
    std::vector<UCHAR> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Without a slash, find_last_of returns npos and adding 1 wraps to 0, so the whole path
    // becomes the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    return ParseDescriptorSet(bytes, name);
}

} // namespace usbsim
