#include "HalR8V5.h"

#include "ChipLevelUnits.h"
#include "HalConfiguration.h"

namespace {

// Its terminals and feature units 9, 10 and 13 are the chip's own classes (output terminal 6 of the
// headphone-rewrite vendor comes here already rewritten by the walk).
constexpr ChipUnitRow kFeatures[] = {{9, MakeFromDescriptor<CR8V5FeatureUnitA>},
                                     {10, MakeFromDescriptor<CR8V5FeatureUnitC>},
                                     {13, MakeFromDescriptor<CR8V5FeatureUnitB>}};
constexpr ChipTraits kTraits = {
    .unitTag = POOL_TAG("R8V5"),
    .streamTag = kHalUac10Tag,
    .input = MakeFromDescriptor<CR8V5InputTerminal>,
    .otherOutput = MakeFromDescriptor<CR8V5OutputTerminal>,
    .features = kFeatures,
};

} // namespace

const ChipTraits& CHalR8V5::Traits() const {
    return kTraits;
}

NTSTATUS CHalR8V5::SetChipInfo() {
    DeviceInfo.Words[0] = halconfig::Matches(halconfig::kR8V5Pair, m_idVendor, m_idProduct) ? 0x00000024 : 0x0000000F;
    return STATUS_SUCCESS;
}

NTSTATUS CHalR8V5::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}
