/*
 * Describes a chip family through three compile-time trait tables and answers engine information
 * from constants picked by direction and pin type. The second and third tables start as copies of
 * the first and change only what differs, so an edit to kTraits reaches all three HALs.
 */
#include "HalM5Q2.h"

#include "M5Q2Units.h"
#include "Uac10Units.h"
#include "UsbStreamChips.h"

namespace {

// A headphone output sets 8 render channels, which CUSBStreamM5Q2Render folds to the device's two.
constexpr ChipOutputRow kOutputs[] = {{0x0302, MakeCodedOutput<CM5Q2OutputTerminal>, 2, 1, 8}};
constexpr ChipTraits kTraits = {
    .unitTag = kUac10UnitTag,
    .streamTag = kHalUac10Tag,
    .microphone = MakeMicrophone<CM5Q2InputTerminal>,
    .outputs = kOutputs,
    .eightChannelRender = MakeChipStream<CUSBStreamM5Q2Render>,
    .renderChannels = ChipRenderChannels::HalCount,
};
constexpr ChipTraits kExtTraits = [] {
    ChipTraits traits = kTraits;
    traits.feature = MakeFromDescriptor<CM5Q2FeatureUnit>;
    return traits;
}();
constexpr ChipTraits kAltTraits = [] {
    ChipTraits traits = kTraits;
    traits.microphone = MakeMicrophone<CM5Q2AltInputTerminal>;
    traits.sampleSizeOverride = true;
    return traits;
}();

constexpr ULONG kCapture = 1;
constexpr ULONG kPinTypeMicrophone = 7;

} // namespace

NTSTATUS CHalM5Q2::ProbHW() {
    return ProbeChip(0);
}

// Any direction other than kCapture is treated as render. Only microphone capture and headphone
// render pass a nonzero word to ChipEngineInfo; every other pin type passes 0.
NTSTATUS CHalM5Q2::GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) {
    if (direction == kCapture) {
        return ChipEngineInfo(info, pinType == kPinTypeMicrophone ? 0x00020200 : 0);
    }
    return ChipEngineInfo(info, pinType == kPinTypeHeadphones ? 0x003C00A4 : 0);
}

const ChipTraits& CHalM5Q2::Traits() const {
    return kTraits;
}

const ChipTraits& CHalM5Q2Ext::Traits() const {
    return kExtTraits;
}

const ChipTraits& CHalM5Q2Alt::Traits() const {
    return kAltTraits;
}
