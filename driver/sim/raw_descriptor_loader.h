// Reads a device's descriptor set from a file of raw bytes: the 18-byte device descriptor
// followed by the whole configuration descriptor (wTotalLength bytes) in wire order.
#pragma once

#include <string>
#include <vector>

#include "descriptor_builder.h"

namespace usbsim {

struct LoadResult {
    bool ok = false;
    std::string error; // why the bytes were refused
    DescriptorSet set;
};

// Checks the framing of the bytes: a device descriptor, then a configuration descriptor whose
// wTotalLength covers exactly the rest, made of descriptors whose bLength is at least 2 and stays
// inside it. What the descriptors say is not judged here.
LoadResult ParseDescriptorSet(const std::vector<UCHAR>& bytes, std::string name = {});
LoadResult LoadDescriptorFile(const std::string& path);

} // namespace usbsim
