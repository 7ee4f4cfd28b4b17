/*
 * Gives the terminals their data: the Traits overrides return constant tables that tie terminal
 * types to codes and codes to jack records, so 0x0301 gives code 1 and its four speaker records.
 */
#include "W2F3Units.h"

namespace {

constexpr ChipJackSet kInputJacks[] = {kChipMicrophoneSet};
constexpr ChipJackSet kOutputJacks[] = {{1, 4, kChipSpeakerJacks}, {2, 1, kChipGreenJack}};
constexpr ChipTerminalType kOutputTypes[] = {{0x0301, 1}, {0x0302, 2}};

constexpr ChipTerminalTraits kInputTraits = {kW2F3Tag, kInputJacks, 1, STATUS_SUCCESS, true, nullptr, 0};
constexpr ChipTerminalTraits kOutputTraits = {kW2F3Tag, kOutputJacks, 2, STATUS_SUCCESS, true, kOutputTypes, 2};

} // namespace

const ChipTerminalTraits& CW2F3InputTerminal::Traits() const {
    return kInputTraits;
}

const ChipTerminalTraits& CW2F3OutputTerminal::Traits() const {
    return kOutputTraits;
}
