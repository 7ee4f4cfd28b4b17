// The real descriptor sets kept beside the project; tests of them skip when the folder is absent.
#pragma once

#include <filesystem>
#include <string>

inline std::string RealSetPath(const std::string& file) {
    return std::string(TLV_USB_DEVICE_SETS) + "/" + file;
}

#define REQUIRE_REAL_SETS()                                                                            \
    do {                                                                                               \
        if (!std::filesystem::is_directory(TLV_USB_DEVICE_SETS)) {                                     \
            GTEST_SKIP() << "the real descriptor sets are not at " TLV_USB_DEVICE_SETS;                \
        }                                                                                              \
    } while (0)
