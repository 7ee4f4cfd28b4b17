#include "M5Q1Units.h"

namespace {

constexpr ChipTerminalTraits kInputTraits = {
    kM5Q1UnitTag, kChipInputJackSets, 1, STATUS_SUCCESS, true, nullptr, 0};
constexpr ChipTerminalTraits kOutputTraits = {
    kM5Q1UnitTag, kChipStereoOutputJackSets, 2, STATUS_SUCCESS, true, nullptr, 0};

// What the sink nodes of the outputs carry as their terminal information.
constexpr ULONG kOutputFeatureWord = 0x003E02A4;

} // namespace

const ChipTerminalTraits& CM5Q1InputTerminal::Traits() const {
    return kInputTraits;
}

const ChipTerminalTraits& CM5Q1OutputTerminal::Traits() const {
    return kOutputTraits;
}

NTSTATUS CM5Q1OutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    ULONG next = 0;
    return CreateListNodes(hal, kM5Q1UnitTag, kOutputFeatureWord, next);
}
