// The devices and property sets the targets and their seed corpora draw on.
#pragma once

#include "fuzz_support.h"

#include <string>
#include <vector>

namespace fuzz {

struct NamedDevice {
    std::string name;
    usbsim::DescriptorSet set;
    usbsim::Personality personality;
    usbsim::Speed speed = usbsim::Speed::Full;
    DeviceInput Input() const { return {set, personality, speed, {}, {}, {}}; }
};

// The ready-made sets (the malformed ones included) and the real sets kept in the shared folder.
std::vector<NamedDevice> AllDevices();
// The devices whose topology filter the property target talks to: the ready-made stereo and 7.1
// UAC 1.0 headsets, the real UAC 1.0 sets, then the simulated UAC 2.0 headsets (high speed, the
// ASIO identity, the one with jack outputs), the real UAC 2.0 sets, and one headset of every chip
// family (its private property sets and vendor registers answered by the chip's personality).
const std::vector<NamedDevice>& PropertyDevices();
// The devices the WaveRT pin target streams on: the property devices and the UAC 1.0 ASIO
// headset (the UAC 2.0 one is among the property devices).
const std::vector<NamedDevice>& WaveDevices();

} // namespace fuzz
