/*
 * Lists the checks for UAC 1.0 descriptors as data and reads the channel count and control bits
 * out of a feature unit's raw bytes. kVersion bundles kRules with the wording used for this
 * version. The two readers answer 0 when the lengths do not fit, so a 0 can mean an ill-fitting
 * descriptor as well as no channels or controls.
 */
#include "Uac10Descriptors.h"

namespace uac10 {

namespace {

using uacdesc::Check;

// fixed is the length without the source list: a selector unit with three pins takes 6 + 3 = 9
// bytes.
constexpr uacdesc::SubtypeRule kRules[] = {
    {.subtype = uacdesc::kHeader, .name = "header", .check = Check::Header, .minimum = kHeaderMinimum},
    {.subtype = uacdesc::kInputTerminal,
     .name = "input terminal",
     .check = Check::Terminal,
     .minimum = kInputTerminalLength,
     .count = kInputTerminalChannels},
    {.subtype = uacdesc::kOutputTerminal,
     .name = "output terminal",
     .check = Check::Length,
     .minimum = kOutputTerminalLength,
     .source = kOutputTerminalSource},
    // bNrInPins sources, bNrChannels, wChannelConfig, iChannelNames, bmControls, iMixer.
    {.subtype = uacdesc::kMixerUnit,
     .name = "mixer unit",
     .check = Check::Pins,
     .count = kPinCount,
     .fixed = 10,
     .pinChannels = true,
     .pinSources = true},
    {.subtype = uacdesc::kSelectorUnit, .name = "selector unit", .check = Check::Pins, .count = kPinCount, .fixed = 6,
     .pinSources = true},
    // bSourceID, bControlSize n, (channels + 1) x n bytes of bmaControls, iFeature.
    {.subtype = uacdesc::kFeatureUnit,
     .name = "feature unit",
     .check = Check::Feature,
     .count = kFeatureControlSize,
     .controls = kFeatureControls,
     .fitMessage = "bControlSize x channels does not fit in bLength",
     .source = kFeatureSource},
    {.subtype = 7, .name = "processing unit", .check = Check::Refused},
    {.subtype = 8, .name = "extension unit", .check = Check::Refused},
};

} // namespace

const uacdesc::ClassVersion kVersion = {"UAC 1.0", "configuration", "unit of unknown subtype", true, kRules,
                                    sizeof(kRules) / sizeof(kRules[0])};

ULONG FeatureChannelCount(const UCHAR* d) {
    const ULONG n = d[kFeatureControlSize];
    // Keeps the division below from a zero n and its subtraction from wrapping.
    if (n == 0 || d[kLength] < 7 + n) {
        return 0;
    }
    // Seven bytes are not controls, and the first entry is the master channel. Length 13 with n =
    // 2 gives 6 / 2 - 1 = 2 channels.
    return (d[kLength] - 7u) / n - 1;
}

USHORT FeatureControls(const UCHAR* d, ULONG entry) {
    const ULONG n = d[kFeatureControlSize];
    const ULONG offset = kFeatureControls + entry * n;
    if (n == 0 || offset + n + 1 > d[kLength]) { // the entry and the iFeature byte after the last one
        return 0;
    }
    // With n above 2 only the first two bytes of the entry are returned.
    return n == 1 ? d[offset] : Word(d, offset);
}

} // namespace uac10
