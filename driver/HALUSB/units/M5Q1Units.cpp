#include "M5Q1Units.h"

namespace {

constexpr ChipJackSet kInputJacks[] = {kChipMicrophoneSet};
constexpr ChipJackSet kOutputJacks[] = {{1, 1, kChipGreenJack}, {2, 1, kChipGreenJack}};

constexpr ChipTerminalTraits kInputTraits = {kM5Q1UnitTag, kInputJacks, 1, STATUS_SUCCESS, true, nullptr, 0};
constexpr ChipTerminalTraits kOutputTraits = {kM5Q1UnitTag, kOutputJacks, 2, STATUS_SUCCESS, true, nullptr, 0};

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
