/*
 * Supplies the chip-specific tables for three related HALs: which unit and stream builders the
 * shared chip code uses, and the fixed engine information they report. Each Traits override
 * returns a compile-time table, and the SetChipInfo overrides fill DeviceInfo from constants
 * without asking the device, so they cannot fail.
 */
#include "HalM5Q1.h"

#include "DspFeatureUnits.h"
#include "M5Q1Units.h"
#include "Uac10Units.h"
#include "UsbStreamChips.h"

namespace {

constexpr ChipOutputRow kOutputs[] = {{0x0301, MakeJackOutput<CM5Q1OutputTerminal>, 0, 0, 0},
                                      {0x0302, MakeJackOutput<CM5Q1OutputTerminal>, 0, 1, 0}};
constexpr ChipUnitRow kFeatures[] = {{2, MakeDspFeatureUnit<DspFeatureUnitClass::QT309R2>}};
// Its units and the K9R2 streams; the Alt builder also makes its own selector.
constexpr ChipTraits kTraits = {
    .unitTag = kUac10UnitTag,
    .streamTag = kHalUac10Tag,
    .microphone = MakeMicrophone<CM5Q1InputTerminal>,
    .outputs = kOutputs,
    .features = kFeatures,
    .feature = MakeDspFeatureUnit<DspFeatureUnitClass::K9R2>,
    .render = MakeChipStream<CUSBStreamK9R2Render>,
};
// Copying kTraits and replacing one member makes a later change to kTraits reach this table too;
// only the selector builder differs.
constexpr ChipTraits kAltTraits = [] {
    ChipTraits traits = kTraits;
    traits.selector = MakeFromDescriptor<CM5Q1SelectorUnit>;
    return traits;
}();

} // namespace

const ChipTraits& CHalM5Q1::Traits() const {
    return kTraits;
}

const ChipTraits& CHalM5Q1Alt::Traits() const {
    return kAltTraits;
}

const ChipTraits& CHalM5Q1Ext::Traits() const {
    return kAltTraits;
}

NTSTATUS CHalM5Q1::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003E02A4;
    DeviceInfo.Words[kEngineInfoFlagsWord] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CHalM5Q1Ext::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003A02A4;
    DeviceInfo.Words[kEngineInfoFlagsWord] = 0;
    return STATUS_SUCCESS;
}
