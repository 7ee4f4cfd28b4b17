/*
 * Describes two chips as constant trait tables and answers questions about their engines. Traits()
 * gives each HAL its own table, and the derived HAL inherits ProbHW, so both probe with the same
 * restore flag. GetDeviceInfoEx turns its inputs into one code and leaves the filling of info to
 * ChipEngineInfo. The base HAL derives that code from direction and pin type, the derived one from
 * direction and its control interface number.
 */
#include "HalW2F3.h"

#include "UsbStreamChips.h"
#include "W2F3Units.h"
#include "W2F5Units.h"

namespace {

// Output terminals of other types than these and USB streaming fail the build. W2F3: headphones
// set 2 render channels, a speaker 8; the W2F5 HAL sets its own count.
constexpr ChipOutputRow kW2F3Outputs[] = {{0x0302, MakeCodedOutput<CW2F3OutputTerminal>, 2, 0, 2},
                                          {0x0301, MakeCodedOutput<CW2F3OutputTerminal>, 1, 1, 8}};
constexpr ChipOutputRow kW2F5Outputs[] = {{0x0302, MakeCodedOutput<CW2F5OutputTerminal>, 2, 1, 0},
                                          {0x0301, MakeCodedOutput<CW2F5OutputTerminal>, 1, 1, 0},
                                          {0x0402, MakeCodedOutput<CW2F5OutputTerminal>, 14, 0, 0}};
constexpr ChipTraits kW2F3Traits = {
    .unitTag = kW2F3Tag,
    .streamTag = kW2F3Tag,
    .microphone = MakeMicrophone<CW2F3InputTerminal>,
    .outputs = kW2F3Outputs,
    .refusesOtherOutputs = true,
    .eightChannelRender = MakeChipStream<CUSBStreamW2F3Render>,
    .renderMsPerUrb = 5,
    .renderChannels = ChipRenderChannels::HalCount,
};
// Renders through the same eight-channel stream class as the table above but adds a capture stream
// of its own. renderMsPerUrb is not named here, so it takes the member's default instead of 5.
constexpr ChipTraits kW2F5Traits = {
    .unitTag = kW2F5Tag,
    .streamTag = kW2F5Tag,
    .microphone = MakeMicrophone<CW2F5InputTerminal>,
    .outputs = kW2F5Outputs,
    .refusesOtherOutputs = true,
    .eightChannelRender = MakeChipStream<CUSBStreamW2F3Render>,
    .capture = MakeChipStream<CUSBStreamW2F5Capture>,
    .renderChannels = ChipRenderChannels::HalCount,
};

constexpr ULONG kCapture = 1;
constexpr ULONG kPinTypeSpeaker = 1;
constexpr ULONG kPinTypeMicrophone = 7;

} // namespace

NTSTATUS CHalW2F3::ProbHW() {
    return ProbeChip(kProbeRestore);
}

const ChipTraits& CHalW2F3::Traits() const {
    return kW2F3Traits;
}

const ChipTraits& CHalW2F5::Traits() const {
    return kW2F5Traits;
}

// A pin type that does not fit the direction yields code 0: the microphone type counts for capture
// alone, speaker and headphones for render alone.
NTSTATUS CHalW2F3::GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) {
    if (direction == kCapture) {
        return ChipEngineInfo(info, pinType == kPinTypeMicrophone ? 0x04020000 : 0);
    }
    return ChipEngineInfo(info, pinType == kPinTypeSpeaker      ? 0x003C0024
                                : pinType == kPinTypeHeadphones ? 0x04000000
                                                                : 0);
}

NTSTATUS CHalW2F5::GetDeviceInfoEx(ULONG direction, ULONG, EngineInfo* info) {
    if (direction == kCapture) {
        return ChipEngineInfo(info, ControlInterfaceNumber == 1 ? 0x04020000 : 0);
    }
    // Asking for render information also sets the channel count: 8 for interface 1, 2 for
    // interface 4. Another interface number or a null info leaves the count as it was.
    if (info != nullptr && (ControlInterfaceNumber == 1 || ControlInterfaceNumber == 4)) {
        OutputChannelCount = ControlInterfaceNumber == 1 ? 8 : 2;
    }
    return ChipEngineInfo(info, ControlInterfaceNumber == 1   ? 0x003C0024
                                : ControlInterfaceNumber == 4 ? 0x04000000
                                                              : 0);
}
