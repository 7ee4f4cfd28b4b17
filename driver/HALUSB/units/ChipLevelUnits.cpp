/*
 * Carries feature-unit requests for two chip families and converts between the node's level scale,
 * 1/65536 dB, and each chip's signed 16-bit registers. The shared base class handles one-byte
 * controls, channel checks and range queries, and calls virtual conversions that each derived unit
 * supplies. Silence is mapped before those conversions run, so none of them has to handle it. The
 * range a unit reports and its two conversions belong together: changing one offset or step means
 * changing the others. The terminals at the end each build their node under the family's pool tag.
 */
#include "ChipLevelUnits.h"

#include "ControlNodes.h"
#include "Uac10Descriptors.h"
#include "UacNodes.h"

namespace {

constexpr LONG kDecibel = 65536;
constexpr LONG kStep = 98304; // 1.5 dB

// The R7V3 A table's thresholds (1/256 dB); row i's register is -256 x i.
constexpr SHORT kR7V3Thresholds[38] = {
    0,     -192,  -256,  -320,  -386,  -455,  -527,  -599,  -676,  -752,  -835,  -916,  -1006,
    -1096, -1193, -1290, -1395, -1503, -1618, -1736, -1866, -1999, -2145, -2296, -2465, -2637,
    -2816, -3046, -3277, -3533, -3840, -4198, -4582, -5120, -5767, -6707, -8294, -32768};

// The shift keeps the sign, so register -1024 is step -4, and the low byte is dropped.
SHORT HighStep(SHORT reg) {
    return static_cast<SHORT>(reg >> 8);
}

} // namespace

// --- the shared feature unit -------------------------------------------------------------------

bool CChipLevelFeatureUnit::CheckFeatureSupported(ULONG selector) {
    // Only the standard controls; the bitmap entries stop before the iFeature byte.
    return selector != kFeatureVendor12 && HasControl(selector);
}

// The selector goes in the high byte of the request value and the channel in the low byte:
// selector 1 on channel 0 gives 0x0100.
NTSTATUS CChipLevelFeatureUnit::Control(bool in, UCHAR request, ULONG selector, ULONG channelNumber, PVOID data,
                                        ULONG length) {
    const USHORT value = static_cast<USHORT>((selector & 0xFF) << 8 | (channelNumber & 0xFF));
    return SendRequest(URB_FUNCTION_CLASS_INTERFACE, in, request, value, data, length, in ? length : 0);
}

NTSTATUS CChipLevelFeatureUnit::GetValue(ULONG selector, ULONG channel, PUCHAR value) {
    if (channel != 0 || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Reading into a local leaves the caller's value untouched when the request fails.
    UCHAR byte = 0;
    const NTSTATUS status = Control(true, kUacGetCur, selector, 0, &byte, 1);
    if (NT_SUCCESS(status)) {
        *value = byte;
    }
    return status;
}

NTSTATUS CChipLevelFeatureUnit::SetValue(ULONG selector, ULONG channel, UCHAR value) {
    if (channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return Control(false, kUacSetCur, selector, 0, &value, 1);
}

NTSTATUS CChipLevelFeatureUnit::GetChannelCount(ULONG selector, PULONG count) {
    if (selector != kFeatureMute && selector != kFeatureAgc && selector != kFeatureLoudness) {
        return CUACFeatureUnit::GetChannelCount(selector, count);
    }
    // A count of 1 matches GetValue and SetValue, which accept channel 0 only; it is given only
    // once the descriptor proves to be a feature unit.
    if (count == nullptr || m_pDescriptor == nullptr || m_pDescriptor[uac10::kSubtype] != kUacFeatureUnit) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CChipLevelFeatureUnit::LevelChannelNumber(ULONG selector, ULONG channel, PULONG number) {
    // No vendor controls on these units.
    if ((selector & kVendorControl) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return StrictChannelNumber(selector, channel, false, number);
}

NTSTATUS CChipLevelFeatureUnit::GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) {
    ULONG count = 0;
    NTSTATUS status = CheckRangeRequest(selector, maximum, minimum, resolution, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The caller names no channel, so the range is asked of the first one whose control bitmap has
    // this selector.
    const ULONG ch = FirstControlChannel(count, [&](ULONG c) {
        return (uac10::FeatureControls(m_pDescriptor, c) & UacControlMask(selector)) != 0;
    });
    const bool byteLevel = IsByteLevel(selector);
    USHORT words[3] = {};
    // The answers arrive as maximum, minimum, resolution. For two-byte controls only the success
    // of the read matters, and the values are dropped.
    status = ReadRange(selector, ch, byteLevel ? 1 : 2, words);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (byteLevel) {
        *maximum = UacToneToLevel(static_cast<UCHAR>(words[0]));
        *minimum = UacToneToLevel(static_cast<UCHAR>(words[1]));
        *resolution = UacToneToLevel(static_cast<UCHAR>(words[2]));
    } else {
        FixedRange(maximum, minimum, resolution);
    }
    return STATUS_SUCCESS;
}

// --- R7V3 --------------------------------------------------------------------------------------

bool CR7V3FeatureUnitA::IsByteLevel(ULONG selector) const {
    return IsUacToneControl(selector);
}

LONG CR7V3FeatureUnitA::RegisterToLevel(SHORT d) const {
    LONG result = d;
    // Finds the row whose 256-wide band holds the register: -512 first passes at i = 3 and gives
    // row 2, -256, which is -1 dB. Positive registers give 0 dB; those at or below -9472 match no
    // row and are read as plain 1/256 dB.
    for (LONG i = 1; i < 38; ++i) {
        if (d > -256 * i) {
            result = kR7V3Thresholds[i - 1];
            break;
        }
    }
    return result * 256;
}

SHORT CR7V3FeatureUnitA::LevelToRegister(LONG level) const {
    const SHORT w = static_cast<SHORT>(level >> 8);
    // Thresholds descend, so the first one not above the level wins: -1 dB is -256, which meets
    // row 2 and gives -512. A level between two rows takes the lower, quieter row.
    for (LONG i = 0; i < 38; ++i) {
        if (w >= kR7V3Thresholds[i]) {
            return static_cast<SHORT>(-256 * i);
        }
    }
    return w;
}

void CR7V3FeatureUnitA::FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const {
    *maximum = 0;
    *minimum = -33 * kDecibel;
    *resolution = kDecibel / 8;
}

LONG CR7V3FeatureUnitB::RegisterToLevel(SHORT d) const {
    return (LONG(HighStep(d)) + 4) * 384 * 256;
}

SHORT CR7V3FeatureUnitB::LevelToRegister(LONG level) const {
    // Adding 36 dB first keeps the dividend non-negative within the range, so a level between
    // steps rounds down. For 0 dB, 24 - 28 = -4 gives register -1024, which reads back as 0 dB.
    return static_cast<SHORT>(((level + 36 * kDecibel) / kStep - 28) * 256);
}

void CR7V3FeatureUnitB::FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const {
    *maximum = 0x168000;
    *minimum = -36 * kDecibel;
    *resolution = kStep;
}

LONG CR7V3FeatureUnitC::RegisterToLevel(SHORT d) const {
    // 384 is 1.5 dB and 1536 is 6 dB in 1/256 dB units; step -15 therefore means 6 dB.
    return ((LONG(HighStep(d)) + 15) * 384 + 1536) * 256;
}

SHORT CR7V3FeatureUnitC::LevelToRegister(LONG level) const {
    // Division truncates toward zero, so levels off the grid round toward 6 dB: 5 dB gives step
    // -15, which reads back as 6 dB.
    return static_cast<SHORT>(((level - 6 * kDecibel) / kStep - 15) * 256);
}

void CR7V3FeatureUnitC::FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const {
    *maximum = 33 * kDecibel;
    *minimum = -6 * kDecibel;
    *resolution = kStep;
}

// --- R8V5 --------------------------------------------------------------------------------------

LONG CR8V5FeatureUnitA::RegisterToLevel(SHORT d) const {
    // Register -208 gives 192 / -192 = -1, so -1 dB; a remainder short of a whole 192 is dropped.
    return ((-16 - LONG(d)) / -192) * kDecibel;
}

// Negating before the shift drops the fraction toward 0 dB: -1.5 dB becomes 1, register -208, the
// same as -1 dB.
SHORT CR8V5FeatureUnitA::LevelToRegister(LONG level) const {
    // -v of the most negative level does not fit: it is the silence, mapped before this.
    return static_cast<SHORT>(-16 - 192 * ((-level) >> 16));
}

void CR8V5FeatureUnitA::FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const {
    *maximum = 0;
    *minimum = -37 * kDecibel;
    *resolution = kDecibel;
}

LONG CR8V5FeatureUnitB::RegisterToLevel(SHORT d) const {
    return ((LONG(d) - 3456) / 384) * kStep;
}

SHORT CR8V5FeatureUnitB::LevelToRegister(LONG level) const {
    // The offset is 13.5 dB, multiplied before halving to stay exact. The unsigned division needs
    // a level no lower than -13.5 dB; 0 dB gives 9 steps, register 3456.
    const ULONG steps = static_cast<ULONG>(level + 27 * kDecibel / 2) / static_cast<ULONG>(kStep);
    return static_cast<SHORT>(steps * 384);
}

void CR8V5FeatureUnitB::FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const {
    *maximum = 0x00090001;
    *minimum = -27 * kDecibel / 2;
    *resolution = kStep;
}

LONG CR8V5FeatureUnitC::RegisterToLevel(SHORT d) const {
    return LONG(d) * 256;
}

SHORT CR8V5FeatureUnitC::LevelToRegister(LONG level) const {
    return static_cast<SHORT>(level >> 8);
}

void CR8V5FeatureUnitC::FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const {
    *maximum = 0x168000;
    *minimum = 0;
    *resolution = kStep;
}

// --- terminals ---------------------------------------------------------------------------------

template <ULONG Tag> NTSTATUS CChipInputTerminal<Tag>::CreateNodes(PDEVICECOMMON hal) {
    return CreateInputNodes(hal, JackRead::None, Tag);
}

template <ULONG Tag> NTSTATUS CChipOutputTerminal<Tag>::CreateNodes(PDEVICECOMMON hal) {
    // Position 0 is filled only after AllocatePositions(1) succeeds, and the node takes the unit
    // count read beforehand as its number.
    NTSTATUS status = BeginOutputNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = hal->GetUnitCount();
    status = AllocatePositions(1);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_ulPinType = OutputDescriptorPinType(TerminalType());
    m_pPinTypes[0] = m_ulPinType;
    m_pTerminalTypes[0] = TerminalType();
    // Zeroed first, so Attach gets zeros for whatever the device query leaves unfilled.
    EngineInfo info{};
    hal->GetDeviceInfoEx(0, m_ulPinType, &info);
    PUNKNOWN self = static_cast<ITerminal*>(this);
    return AddNode(new (NonPagedPoolNx, Tag) CUacSinkTerminalNode(nullptr, next, 0), hal, next,
                   [&](CUacSinkTerminalNode* n) { return n->Attach(self, info.Words); });
}

// CreateNodes is defined in this source file, so each tag used elsewhere needs its instantiation
// here; a new chip family must add its own pair.
template class CChipInputTerminal<kR7V3NodeTag>;
template class CChipOutputTerminal<kR7V3NodeTag>;
template class CChipInputTerminal<kR8V5NodeTag>;
template class CChipOutputTerminal<kR8V5NodeTag>;
