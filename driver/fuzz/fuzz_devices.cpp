/*
 * Builds the device lists and the property set list that fuzz inputs draw on. Ready-made headsets
 * come from functions and real ones from descriptor files, and both end up as NamedDevice entries.
 * PropertyDevices, WaveDevices and PropertySets are each built once, on first use, and then shared
 * by reference, while AllDevices builds a new list per call. WaveDevices starts from a copy of
 * PropertyDevices, so a device added there reaches both.
 */
#include "fuzz_devices.h"

#include "TopologyMiniport.h"

#include "raw_descriptor_loader.h"
#include "chip_headsets.h"
#include "r7v1_headset.h"
#include "fixed_pin_headsets.h"
#include "ready_devices.h"

#include "ks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

NamedDevice FromReady(const std::string& name, const usbsim::ready::ReadyDevice& d) {
    return {name, d.set, d.personality, d.speed};
}

// The real sets whose file name starts with the prefix.
std::vector<NamedDevice> RealDevices(const char* prefix) {
    std::vector<NamedDevice> devices;
    for (const usbsim::ready::RealDevice& real : usbsim::ready::RealDevices()) {
        // An empty prefix compares zero characters and so matches every file, which is how
        // AllDevices asks for all of them.
        if (std::strncmp(real.file, prefix, std::strlen(prefix)) != 0) {
            continue;
        }
        usbsim::LoadResult loaded = usbsim::LoadDescriptorFile(std::string(TLV_USB_DEVICE_SETS) + "/" + real.file);
        // A set that fails to load ends the process, so a list is never silently shorter than the
        // files it was meant to hold.
        if (!loaded.ok) {
            std::fprintf(stderr, "fuzz: %s: %s\n", real.file, loaded.error.c_str());
            std::abort();
        }
        // The personality stays at its defaults; the file supplies the descriptors and the table
        // the speed.
        devices.push_back({real.file, loaded.set, {}, real.speed});
    }
    return devices;
}

} // namespace

std::vector<NamedDevice> AllDevices() {
    using namespace usbsim::ready;
    std::vector<NamedDevice> devices = {
        FromReady("uac1-stereo", Uac1StereoHeadset()),
        FromReady("uac1-seven-one", Uac1SevenOne()),
        FromReady("uac2-high-speed", Uac2HighSpeedHeadset()),
        FromReady("truncated", TruncatedDescriptors()),
        FromReady("zero-channels", ZeroChannelCount()),
        FromReady("unit-loop", UnitLoop()),
        FromReady("dangling-source", DanglingSource()),
    };
    for (NamedDevice& real : RealDevices("")) {
        devices.push_back(std::move(real));
    }
    return devices;
}

const std::vector<NamedDevice>& PropertyDevices() {
    static const std::vector<NamedDevice> devices = [] {
        using namespace usbsim::ready;
        std::vector<NamedDevice> list = {FromReady("uac1-stereo", Uac1StereoHeadset()),
                                         FromReady("uac1-seven-one", Uac1SevenOne())};
        for (NamedDevice& real : RealDevices("uac1-")) {
            list.push_back(std::move(real));
        }
        list.push_back(FromReady("uac2-high-speed", Uac2HighSpeedHeadset()));
        list.push_back(FromReady("uac2-asio", Uac2AsioHeadset()));
        list.push_back(FromReady("uac2-jack-outputs", JackOutputsHeadset20()));
        for (NamedDevice& real : RealDevices("uac2-")) {
            list.push_back(std::move(real));
        }
        // One headset per chip family (HAL class), on its own layout where it has one, and the
        // chip whose feature unit offers the effect switch.
        std::vector<std::string> families;
        for (const ChipPersonality& chip : ChipPersonalities()) {
            // The first chip of each class wins: classes A, A, B in the table add the first and
            // the third chip.
            if (std::find(families.begin(), families.end(), chip.halClass) == families.end()) {
                families.push_back(chip.halClass);
                list.push_back(FromReady(std::string("chip-") + chip.title, ChipHeadset(chip)));
            }
        }
        list.push_back(FromReady("chip-k9r2-effect-switch", K9R2Headset()));
        // The R7V1 chip (registers by HID report, a pin-type selector on its outputs).
        list.push_back(FromReady("chip-r7v1", R7V1Headset().device));
        return list;
    }();
    return devices;
}

const std::vector<NamedDevice>& WaveDevices() {
    static const std::vector<NamedDevice> devices = [] {
        // Copied, so the append leaves PropertyDevices alone and a shared device keeps the same
        // index in both lists.
        std::vector<NamedDevice> list = PropertyDevices();
        list.push_back(FromReady("uac1-asio", usbsim::ready::Uac1AsioHeadset()));
        return list;
    }();
    return devices;
}

const std::vector<GUID>& PropertySets() {
    // Reader::Property picks an entry by a byte modulo the list size, 13 here, so byte 14 gives
    // index 1, KSPROPSETID_Jack. Adding or reordering entries changes what existing inputs mean.
    static const std::vector<GUID> sets = {
        KSPROPSETID_Audio,         KSPROPSETID_Jack,        KSPROPSETID_DvLevel,     KSPROPSETID_DvNodeInfo,
        KSPROPSETID_DvKind13,      KSPROPSETID_DvEffectParams, KSPROPSETID_DvKind369C, KSPROPSETID_DvKind26,
        KSPROPSETID_DvA210,        KSPROPSETID_Pin,         KSPROPSETID_Topology,    KSPROPSETID_Connection,
        KSPROPSETID_RtAudio,
    };
    return sets;
}

} // namespace fuzz
