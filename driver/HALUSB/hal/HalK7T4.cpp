/*
 * Holds the traits and the probe of two UAC 2.0 HALs. Their traits differ only in the class and
 * codes of the output terminals, and the second HAL inherits ProbHW from the first.
 */
#include "HalK7T4.h"

#include "K7T4Terminals.h"

namespace {

// Speaker, headphone and communication-speaker outputs are the chip's (terminal codes 1, 1 or 2,
// 19); other outputs the plain UAC 2.0 terminal; the feature units host the DSP. Render URBs of 5 ms.
constexpr ChipOutputRow kOutputs[] = {{0x0301, MakeCodedOutput20<CK7T4OutputTerminalB>, 1, 0, 0},
                                      {0x0302, MakeCodedOutput20<CK7T4OutputTerminalB>, 1, 0, 0},
                                      {0x0306, MakeCodedOutput20<CK7T4OutputTerminalB>, 19, 0, 0}};
constexpr ChipOutputRow kAltOutputs[] = {{0x0301, MakeCodedOutput20<CK7T4AltOutputTerminalB>, 1, 0, 0},
                                         {0x0302, MakeCodedOutput20<CK7T4AltOutputTerminalB>, 2, 0, 0},
                                         {0x0306, MakeCodedOutput20<CK7T4AltOutputTerminalB>, 19, 0, 0}};
constexpr ChipTraits kTraits = {
    .unitTag = kHalUac20Tag,
    .streamTag = kHalUac20Tag,
    .outputs = kOutputs,
    .feature = MakeDspFeatureUnit<DspFeatureUnitClass::K7T4>,
    .renderMsPerUrb = 5,
};
// Copied from kTraits at compile time, so a change to the tags, feature maker or URB length there
// reaches both HALs.
constexpr ChipTraits kAltTraits = [] {
    ChipTraits traits = kTraits;
    traits.outputs = kAltOutputs;
    return traits;
}();

} // namespace

const ChipTraits& CHalK7T4::Traits() const {
    return kTraits;
}

const ChipTraits& CHalK7T4Alt::Traits() const {
    return kAltTraits;
}

NTSTATUS CHalK7T4::ProbHW() {
    PAGED_CODE();
    // Cleared first so that a repeated probe leaves no old words behind; only word 0 is then set.
    // The streaming interface is built only if the control interface succeeded.
    DeviceInfo = EngineInfo{};
    DeviceInfo.Words[0] = 0x043FE004;
    NTSTATUS status = BuildFromControlInterface();
    if (NT_SUCCESS(status)) {
        status = BuildFromStreamingInterface();
    }
    return status;
}
