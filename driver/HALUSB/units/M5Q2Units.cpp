/*
 * Supplies the trait records that steer the generic terminals, and a volume node that rounds what
 * it sends but stores the level asked for.
 */
#include "M5Q2Units.h"

namespace {

constexpr ChipJackSet kInputJacks[] = {kChipMicrophoneSet};
constexpr ChipJackSet kOutputJacks[] = {{2, 1, kChipGreenJack}};
constexpr ChipTerminalType kOutputTypes[] = {{0x0302, 2}};

// A list and its length stand side by side, so a longer array needs its count raised here too.
constexpr ChipTerminalTraits kInputTraits = {kM5Q2Tag, kInputJacks, 1, STATUS_UNSUCCESSFUL, true, nullptr, 0};
constexpr ChipTerminalTraits kAltInputTraits = {kM5Q2Tag, nullptr, 0, STATUS_SUCCESS, false, nullptr, 0};
constexpr ChipTerminalTraits kOutputTraits = {kM5Q2Tag, kOutputJacks, 1, STATUS_UNSUCCESSFUL, true, kOutputTypes, 1};

} // namespace

const ChipTerminalTraits& CM5Q2InputTerminal::Traits() const {
    return kInputTraits;
}

const ChipTerminalTraits& CM5Q2AltInputTerminal::Traits() const {
    return kAltInputTraits;
}

const ChipTerminalTraits& CM5Q2OutputTerminal::Traits() const {
    return kOutputTraits;
}

NTSTATUS CM5Q2VolumeNode::SetLevel(ULONG channel, LONG level) {
    if (channel >= channelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // Silence is a marker, not a level, so it skips the clamping and rounding.
    if (level == kLevelSilence) {
        return SendAndStore(channel, kLevelSilence, kLevelSilence);
    }
    const LONG clamped = ClampToRange(level);
    LONG sent = clamped;
    if (step > 0) {
        // In 64 bits: clamped - step + 1 may leave the 32-bit range at the bottom of it.
        LONGLONG t = static_cast<LONGLONG>(clamped) - step + 1;
        // For a level below 0 this gives the step at or under it: with step 256, -300 becomes
        // -555, and taking off the remainder -43 gives -512; -512 itself stays -512.
        t -= t % step;
        sent = t < minimum ? minimum : (t > maximum ? maximum : static_cast<LONG>(t));
    }
    return SendAndStore(channel, SnapToStep(sent), clamped);
}

CUacVolumeNode* CM5Q2FeatureUnit::NewVolumeNode(ULONG nodeIndex) {
    return new (NonPagedPoolNx, NodeTag()) CM5Q2VolumeNode(nullptr, nodeIndex);
}
