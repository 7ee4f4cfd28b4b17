/*
 * Describes the UAC 2.0 descriptors as a rule table for the shared checks, and reads the fields
 * that take more than a fixed offset: clock links and feature-unit bitmaps. FillEntityTable
 * indexes the descriptors of an interface by entity id, and CheckClockLinks then follows the
 * terminals' clock links through that table. Apart from the feature-bitmap readers, the code here
 * indexes fields without testing the length again, so descriptors must have passed CheckDescriptor
 * first.
 */
#include "Uac20Descriptors.h"

namespace uac20 {

namespace {

constexpr UCHAR kCsInterfaceType = 0x24;

bool IsClock(UCHAR subtype) {
    return subtype == kClockSource || subtype == kClockSelector || subtype == kClockMultiplier;
}

using uacdesc::Check;

// In a Pins rule, fixed is the whole length less the source ids, header bytes and pin count
// included: a selector unit with 3 pins takes 7 + 3 = 10 bytes.
constexpr uacdesc::SubtypeRule kRules[] = {
    {.subtype = kHeader, .name = "header", .check = Check::Header, .minimum = kHeaderLength},
    {.subtype = kInputTerminal,
     .name = "input terminal",
     .check = Check::Terminal,
     .minimum = kInputTerminalLength,
     .count = kInputTerminalChannels},
    {.subtype = kOutputTerminal,
     .name = "output terminal",
     .check = Check::Length,
     .minimum = kOutputTerminalLength,
     .source = kOutputTerminalSource},
    // pins, bNrChannels, bmChannelConfig, iChannelNames, bmControls, iMixer (no mixer bitmap).
    {.subtype = kMixerUnit, .name = "mixer unit", .check = Check::Pins, .count = kPinCount, .fixed = 13,
     .pinSources = true},
    // pins, bmControls, iSelector.
    {.subtype = kSelectorUnit, .name = "selector unit", .check = Check::Pins, .count = kPinCount, .fixed = 7,
     .pinSources = true},
    // bSourceID, 32-bit bmaControls for the master and each channel, iFeature.
    {.subtype = kFeatureUnit,
     .name = "feature unit",
     .check = Check::Feature,
     .minimum = kFeatureUnitMinimum,
     .controlSize = 4,
     .controls = kFeatureControls,
     .fitMessage = "bmaControls is not whole 32-bit bitmaps",
     .source = kFeatureSource},
    {.subtype = kEffectUnit, .name = "effect unit", .check = Check::None},
    {.subtype = kProcessingUnit, .name = "processing unit", .check = Check::None},
    // wExtensionCode, pins, bNrChannels, bmChannelConfig, iChannelNames, bmControls, iExtension.
    {.subtype = kExtensionUnit,
     .name = "extension unit",
     .check = Check::Pins,
     .count = kExtensionPinCount,
     .fixed = 15,
     .pinSources = true},
    {.subtype = kClockSource, .name = "clock source", .check = Check::Length, .minimum = kClockSourceLength},
    // The clock links of a clock selector are no unit-graph sources.
    {.subtype = kClockSelector, .name = "clock selector", .check = Check::Pins, .count = kPinCount, .fixed = 7},
    {.subtype = kClockMultiplier, .name = "clock multiplier", .check = Check::Length,
     .minimum = kClockMultiplierLength},
};

} // namespace

// Subtypes without a rule pass when their length is sound: the builder refuses them by name.
const uacdesc::ClassVersion kVersion = {"UAC 2.0", "interface", "entity of unknown subtype", false, kRules,
                                    sizeof(kRules) / sizeof(kRules[0])};

// The link is at byte 7 of an input terminal but at byte 8 of an output terminal. Ids run from 0
// to 255, which leaves -1 free to mean no link.
LONG ClockLink(const UCHAR* d) {
    switch (d[kSubtype]) {
    case kInputTerminal:
        return d[kInputTerminalClock];
    case kOutputTerminal:
        return d[kOutputTerminalClock];
    default:
        return -1;
    }
}

// The 6 bytes taken off are the 5 ahead of the bitmaps and iFeature behind them. A unit of 18
// bytes gives (18 - 6) / 4 = 3 bitmaps: the master and two channels. Testing the minimum first
// keeps the unsigned subtraction from wrapping.
ULONG FeatureBitmapCount(const UCHAR* d) {
    return d[kLength] >= kFeatureUnitMinimum ? (d[kLength] - 6u) / 4 : 0;
}

// An entry past the last one reads as 0, like a channel without controls.
ULONG FeatureBitmap(const UCHAR* d, ULONG entry) {
    return entry < FeatureBitmapCount(d) ? Long(d, kFeatureControls + 4 * entry) : 0;
}

// Entries are only added where the table holds null, so the caller passes a cleared table. The
// table keeps pointers into the descriptor bytes, which must outlive it.
void FillEntityTable(const UCHAR* first, ULONG bytes, EntityTable* table) {
    // The walk stops at the first entry that is too short, overruns the interface or is not
    // class-specific. The minimum of 4 keeps the id inside the entry and makes every step move
    // forward.
    for (ULONG offset = 0; offset + 3 < bytes && first[offset] >= 4 && first[offset] <= bytes - offset &&
                           first[offset + 1] == kCsInterfaceType;
         offset += first[offset]) {
        const UCHAR* d = first + offset;
        if (d[kSubtype] != kHeader && table->byId[d[kEntityId]] == nullptr) {
            table->byId[d[kEntityId]] = d;
        }
    }
}

NTSTATUS CheckClockLinks(const EntityTable& table, const char* prefix) {
    for (ULONG id = 0; id < 256; ++id) {
        const UCHAR* terminal = table.byId[id];
        if (terminal == nullptr || ClockLink(terminal) < 0) {
            continue;
        }
        // Every clock entity the terminal's link reaches, each once; the first selector or
        // multiplier met is remembered and refused once the links are known to be sound.
        bool visited[256] = {};
        UCHAR pending[256];
        ULONG count = 0;
        pending[count++] = static_cast<UCHAR>(ClockLink(terminal));
        LONG unsupported = -1;
        while (count > 0) {
            const UCHAR link = pending[--count];
            if (visited[link]) {
                continue; // shared or looping clock links are followed once
            }
            visited[link] = true;
            const UCHAR* clock = table.byId[link];
            if (clock == nullptr || !IsClock(clock[kSubtype])) {
                DbgPrint("%s: %s %u: clock link %u names %s\n", prefix, SubtypeName(terminal[kSubtype]), id, link,
                         clock == nullptr ? "no entity" : "no clock entity");
                return STATUS_UNSUCCESSFUL;
            }
            if (clock[kSubtype] == kClockSource) {
                continue;
            }
            if (unsupported < 0) {
                unsupported = link;
            }
            const ULONG sources = clock[kSubtype] == kClockSelector ? clock[kPinCount] : 1;
            for (ULONG i = 0; i < sources; ++i) {
                const UCHAR source =
                    clock[kSubtype] == kClockSelector ? clock[kPinSources + i] : clock[kClockMultiplierSource];
                // Only a selector or multiplier gets this far, and unsupported is already set by
                // then. A link dropped because the stack is full can therefore change the message
                // but not the refusal.
                if (!visited[source] && count < 256) {
                    pending[count++] = source;
                }
            }
        }
        // A clock loop has to run through a selector or multiplier, so it is refused here as well,
        // once visited has ended the walk.
        if (unsupported >= 0) {
            const UCHAR* clock = table.byId[unsupported];
            DbgPrint("%s: %s %u is clocked through %s %u, which this driver does not support\n", prefix,
                     SubtypeName(terminal[kSubtype]), id, SubtypeName(clock[kSubtype]), unsupported);
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

} // namespace uac20
