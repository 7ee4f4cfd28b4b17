// The chip personalities of the simulated headsets: for every chip the driver's HAL selection can
// pick, the chip string, the vendor/product pair and the chip registers the device answers with.
// The pairs are the driver's configured values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ready_devices.h"

namespace usbsim::ready {

struct ChipPersonality {
    const char* title;
    const char* halClass; // the class the selection picks
    bool uac2;
    std::optional<std::u16string> chipString; // at 0x50 (UAC 1.0) or 0x32 (UAC 2.0); nullopt: none at all
    USHORT vendorId;
    USHORT productId;
    std::vector<VendorRegister> registers;
};

// One personality per road of the selection that ends in a chip HAL.
const std::vector<ChipPersonality>& ChipPersonalities();
// The personality by title (the first whose title is given).
const ChipPersonality& FindChipPersonality(const std::string& title);
// A chip register by vendor request to the "other" recipient (index 0).
VendorRegister ChipRegister(UCHAR request, USHORT value, std::vector<UCHAR> data);
// The chip on a set: its device descriptor carries the pair; strings and registers as the chip's.
ReadyDevice WithChip(ReadyDevice device, const ChipPersonality& chip);
// The chip on the stereo UAC 1.0 headset, or on the UAC 2.0 headset for a 2.0 chip.
ReadyDevice ChipHeadset(const ChipPersonality& chip);

} // namespace usbsim::ready
