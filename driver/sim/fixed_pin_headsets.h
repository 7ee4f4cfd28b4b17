// Topologies for the chips whose terminals carry fixed pin type lists (M5Q1, W2F3, W2F5, the M5Q2
// family and K7T4), for their builders; WithChip (chip_headsets.h) gives them the chip's identity.
#pragma once

#include <vector>

#include "ready_devices.h"

namespace usbsim::ready {

struct ChipHeadsetShape {
    // The output terminals fed by FU2: OT3, then OT6, OT10, ... of these types.
    std::vector<USHORT> outputs = {0x0302};
    // bInterfaceNumber of the audio-control interface; the streaming interfaces follow it.
    UCHAR controlInterface = 0;
    // A selector unit SU9 (microphone or line in) in front of OT7.
    bool selector = false;
    // IT1's channels and those of the render interface's alternate setting 1 (16-bit).
    UCHAR renderChannels = 2;
};

// UAC 1.0, full speed. AC: IT1 USB 2ch -> FU2 [M / V / V] -> the output terminals; IT4
// microphone -> FU5 [M+V] -> OT7 USB (through SU9 with IT8 line in when asked); interrupt 0x84.
// AS +1: OUT 0x01 adaptive, 2ch 16-bit 48 kHz (alt 1), 2ch 24-bit 48 kHz (alt 2). AS +2: IN 0x82
// async, 1ch 16-bit 48 kHz (alt 1).
ReadyDevice FixedPinHeadset(const ChipHeadsetShape& shape);

// UAC 2.0, high speed: IT1 USB 2ch -> FU2 -> OT3 of the type given and a communication speaker
// OT8; IT4 microphone -> FU5 -> OT6 USB. AS1: 2ch 16-bit; AS2: 1ch 16-bit.
ReadyDevice JackOutputsHeadset20(USHORT outputType = 0x0302);

} // namespace usbsim::ready
