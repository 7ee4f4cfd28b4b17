// Ready-made devices for tests: descriptor sets with the personality and bus speed they run with,
// malformed sets, and the names of the real descriptor sets kept beside the project.
#pragma once

#include <string>
#include <vector>

#include "uac_headset.h"

namespace usbsim::ready {

struct ReadyDevice {
    DescriptorSet set;
    Personality personality;
    Speed speed = Speed::Full;
};

// UAC 1.0, full speed. AC0: IT1 USB stereo -> MU8 (with the microphone as sidetone) -> FU2
// [M / V / V] -> OT3 headphones; IT4 microphone -> FU5 [M+V] -> SU6 (with IT9 line in) -> OT7
// USB; status interrupt 0x84 (2 bytes). AS1: OUT 0x01 adaptive, 2ch 16-bit 44.1/48 kHz (alt 1),
// 2ch 24-bit 48 kHz (alt 2). AS2: IN 0x82 async, 1ch 16-bit 8-48 kHz continuous. HID3: IN 0x83.
ReadyDevice Uac1StereoHeadset();
// UAC 1.0, full speed, 7.1. AC0: IT1 USB 8ch -> FU2 [M / V x 8] -> OT3 speaker; status
// interrupt 0x83. AS1: OUT 0x01 async with feedback IN 0x81 (10.14): 8ch 16-bit 48 kHz (alt 1),
// 2ch 16-bit 44.1/48 kHz (alt 2).
ReadyDevice Uac1SevenOne();
// UAC 2.0, high speed. IAD 0-2. AC0: CS10 programmable; IT1 USB 2ch -> FU2 [M / V / V] -> OT3
// headphones (switchable to speaker); IT4 microphone 1ch -> FU5 [M+V] -> OT6 USB; interrupt
// 0x87 (6 bytes). AS1: OUT 0x01 async with feedback IN 0x81 (16.16): 2ch 24-in-32-bit (alt 1),
// 2ch 16-bit (alt 2). AS2: IN 0x82 async: 1ch 16-bit (alt 1), 1ch 24-in-32-bit (alt 2). Every data
// endpoint carries the clock's 192 kHz. HID3: IN 0x83.
ReadyDevice Uac2HighSpeedHeadset();

// ASIO-capable identities. The stereo headset as vendor 0x2A20 product 0x0001 with the chip
// string "VKJ683" (the generic UAC 1.0 HAL flags its engines for ASIO); the UAC 2.0 headset as
// vendor 0x2A10 product 0x0002 (an engine-information pair that flags them), with a raw-data (DSD)
// alternate setting 3 on AS1 and on AS2 (2ch, 32-bit subslots), 24-bit packed PCM (3-byte
// subslots) as alternate setting 4 (AS1 2ch, AS2 1ch: the type the ASIO configuration table
// gives the identity) and the clock also at 88.2 kHz.
ReadyDevice Uac1AsioHeadset();
ReadyDevice Uac2AsioHeadset();
// The UAC 2.0 headset with true 32-bit PCM as alternate setting 3 of AS1 (2ch, 4-byte subslots,
// 32 bits resolution), its USB streaming terminal IT1 described before the clock source (the
// driver's node 0: the render pin takes 8-channel formats and folds them onto the stereo settings).
ReadyDevice Uac2ThirtyTwoBitHeadset();

// Malformed sets, answered as they stand.
ReadyDevice TruncatedDescriptors(); // a feature unit of 6 bytes; the last descriptor runs past wTotalLength
ReadyDevice ZeroChannelCount();     // input terminal and format with bNrChannels 0
ReadyDevice UnitLoop();             // FU2 <- SU6 <- FU2
ReadyDevice DanglingSource();       // OT3 names source 0x42, which does not exist

// The real descriptor sets (file names in the shared device folder) and the speed each runs at.
struct RealDevice {
    const char* file;
    Speed speed;
};
const std::vector<RealDevice>& RealDevices();

} // namespace usbsim::ready
