/*
 * Supplies what sets this chip apart from the generic UAC 1.0 HAL: a table of unit factories by
 * unit id, and fixed device information that ProbHW has ProbeChip store before the units and
 * streams are built.
 */
#include "HalR7V3.h"

#include "ChipLevelUnits.h"

namespace {

// Its terminals and feature units 9 to 14 are the chip's own classes; everything else is generic.
constexpr ChipUnitRow kFeatures[] = {{9, MakeFromDescriptor<CR7V3FeatureUnitA>},
                                     {10, MakeFromDescriptor<CR7V3FeatureUnitC>},
                                     {11, MakeFromDescriptor<CR7V3FeatureUnitC>},
                                     {12, MakeFromDescriptor<CR7V3FeatureUnitC>},
                                     {13, MakeFromDescriptor<CR7V3FeatureUnitB>},
                                     {14, MakeFromDescriptor<CR7V3FeatureUnitB>}};
constexpr ChipTraits kTraits = {
    .unitTag = POOL_TAG("R7V3"),
    .streamTag = kHalUac10Tag,
    .input = MakeFromDescriptor<CR7V3InputTerminal>,
    .otherOutput = MakeFromDescriptor<CR7V3OutputTerminal>,
    .features = kFeatures,
};

} // namespace

const ChipTraits& CHalR7V3::Traits() const {
    return kTraits;
}

// ProbeChip clears DeviceInfo just before calling this, so words 0 and 4 alone are set here.
NTSTATUS CHalR7V3::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003FE02F;
    DeviceInfo.Words[4] = 0x0000000C;
    return STATUS_SUCCESS;
}

NTSTATUS CHalR7V3::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}
