// The descriptor sets of real devices kept in driver/sim/devices/usb.
#pragma once

#include <string>

inline std::string RealSetPath(const std::string& file) {
    return std::string(TLV_USB_DEVICE_SETS) + "/" + file;
}
