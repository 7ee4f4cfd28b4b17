/*
 * Works through constant tables returned by the Traits overrides. A terminal type gives a code and
 * the code picks a jack set: 0x0402 gives 14, whose set holds one record, while 1 and 2 share the
 * speaker records.
 */
#include "W2F5Units.h"

namespace {

constexpr ChipJackSet kInputJacks[] = {kChipMicrophoneSet};
constexpr ChipJackSet kOutputJacks[] = {{1, 4, kChipSpeakerJacks}, {2, 4, kChipSpeakerJacks}, {14, 1, kChipGreenJack}};
constexpr ChipTerminalType kOutputTypes[] = {{0x0301, 1}, {0x0302, 2}, {0x0402, 14}};

constexpr ChipTerminalTraits kInputTraits = {kW2F5Tag, kInputJacks, 1, STATUS_SUCCESS, true, nullptr, 0};
constexpr ChipTerminalTraits kOutputTraits = {kW2F5Tag, kOutputJacks, 3, STATUS_SUCCESS, true, kOutputTypes, 3};

} // namespace

const ChipTerminalTraits& CW2F5InputTerminal::Traits() const {
    return kInputTraits;
}

const ChipTerminalTraits& CW2F5OutputTerminal::Traits() const {
    return kOutputTraits;
}
