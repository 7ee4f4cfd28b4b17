// The chip personalities of the simulated headsets: for every chip the driver's HAL selection can
// pick, the chip string, the vendor/product pair and the chip registers the device answers with.
// The pairs are the driver's configured values.
#pragma once

#include <map>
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
    // The MEM space of units (a UAC 1.0 vendor control table, a UAC 2.0 extended-control block).
    std::map<UCHAR, std::vector<UCHAR>> unitMemory = {};
};

// One personality per road of the selection that ends in a chip HAL.
const std::vector<ChipPersonality>& ChipPersonalities();
// The personality by title (the first whose title is given).
const ChipPersonality& FindChipPersonality(const std::string& title);
// A chip register by vendor request to the "other" recipient (index 0).
VendorRegister ChipRegister(UCHAR request, USHORT value, std::vector<UCHAR> data);
// A UAC 1.0 vendor control table (GET_MEM) of 21 bytes: its length at 16, control size 2 at 18,
// the master bitmap at 19 with bit 11 (vendor control 12, the effect switch 0x8C).
std::vector<UCHAR> EffectSwitchVendorTable();
// A UAC 2.0 extended-control block of 22 bytes: its length at 16, the master bitmap at 18 with
// pair 12 (the effect switch 0x8C) readable and writable.
std::vector<UCHAR> EffectSwitchExtendedBlock();
// The chip on a set: its device descriptor carries the pair; strings, registers and unit memory
// as the chip's.
ReadyDevice WithChip(ReadyDevice device, const ChipPersonality& chip);
// The R7V3 layout. AC0: IT1 USB 2ch -> FU9 [M+bass / V / V] -> FU13 [V] -> OT3 headphones;
// IT4 microphone -> FU12 [M+V] -> FU15 [M] -> OT7 USB. The R8V5 layout: IT1 USB 2ch -> FU9
// [M / V / V] -> FU13 [V] -> OT6 speaker; IT4 microphone -> FU10 [M+V] -> OT7 USB. Both: AS1 OUT
// 2ch 16-bit 48 kHz, AS2 IN 1ch 16-bit 48 kHz; the volumes take any register value.
ReadyDevice R7V3Layout();
ReadyDevice R8V5Layout();
// The chip on its own layout (R7V3, R8V5; J4N8 on the fixed-pin headset with headphones), else on
// the stereo UAC 1.0 headset, or on the UAC 2.0 headset for a 2.0 chip.
ReadyDevice ChipHeadset(const ChipPersonality& chip);
// The K9R2 chip (the personality that sets two register bits) on the stereo UAC 1.0 headset whose
// headphone feature unit FU2 offers the chip's effect switch (vendor control 0x8C, in the unit's
// vendor table).
ReadyDevice K9R2Headset();

} // namespace usbsim::ready
