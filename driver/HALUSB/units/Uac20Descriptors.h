// The class-specific descriptors of a USB Audio Class 2.0 audio-control interface: where the
// fields lie, the checks that keep every byte a unit reads inside its descriptor, and the walk
// that finds the clock source of a terminal.
#pragma once

#include "UacDescriptors.h"
#include "ntddk.h"

namespace uac20 {

// The subtypes, fields and words every version shares (kLength, kFeatureUnit, Word).
using namespace uacdesc;

// This version's own subtypes.
enum : UCHAR {
    kEffectUnit = 7,
    kProcessingUnit = 8,
    kExtensionUnit = 9,
    kClockSource = 10,
    kClockSelector = 11,
    kClockMultiplier = 12,
};

// Request codes.
enum : UCHAR {
    kCur = 0x01,
    kRange = 0x02,
    kMem = 0x03,
};

// Field offsets of this version's own.
constexpr ULONG kInputTerminalClock = 7;       // bCSourceID
constexpr ULONG kInputTerminalChannels = 8;    // bNrChannels
constexpr ULONG kOutputTerminalClock = 8;      // bCSourceID
constexpr ULONG kPinCount = 4;                 // bNrInPins of a mixer, selector or clock selector
constexpr ULONG kPinSources = 5;               // baSourceID(1)
constexpr ULONG kExtensionPinCount = 6;        // bNrInPins of an extension unit
constexpr ULONG kExtensionPinSources = 7;
constexpr ULONG kFeatureControls = 5;          // bmaControls(0)
constexpr ULONG kClockMultiplierSource = 4;    // bCSourceID of a clock multiplier

// Fixed parts.
constexpr ULONG kHeaderLength = 9;
constexpr ULONG kInputTerminalLength = 17;
constexpr ULONG kOutputTerminalLength = 12;
constexpr ULONG kClockSourceLength = 8;
constexpr ULONG kClockMultiplierLength = 7;
constexpr ULONG kFeatureUnitMinimum = 10; // the master bitmap and iFeature

// Audio-streaming interface descriptors.
constexpr ULONG kAsGeneralLength = 16;  // bTerminalLink 3, bFormatType 5, bmFormats 6-9, bNrChannels 10
constexpr ULONG kFormatTypeLength = 6;  // bFormatType 3, bSubslotSize 4, bBitResolution 5

inline ULONG Long(const UCHAR* d, ULONG offset) {
    return ULONG(d[offset]) | ULONG(d[offset + 1]) << 8 | ULONG(d[offset + 2]) << 16 | ULONG(d[offset + 3]) << 24;
}

// The subtypes of this version, for the shared checks.
extern const uacdesc::ClassVersion kVersion;
using Checks = uacdesc::VersionChecks<kVersion>;

// What a descriptor is called in messages ("clock selector").
inline constexpr auto& SubtypeName = Checks::SubtypeName;

// Checks one class-specific descriptor against the fixed part of its subtype and the counts it
// holds; bytes is what is left of the interface from it. Subtypes this driver makes no unit for
// (effect, processing, clock selector and multiplier, unknown ones) pass when their length is
// sound: the builder refuses them by name. A failure is STATUS_UNSUCCESSFUL with a message.
inline constexpr auto& CheckDescriptor = Checks::CheckDescriptor;

// The unit-graph sources of a checked descriptor (clock links are not sources).
inline constexpr auto& SourceCount = Checks::SourceCount;
inline constexpr auto& SourceId = Checks::SourceId;

// The bCSourceID of a checked terminal descriptor, or -1 for any other subtype.
LONG ClockLink(const UCHAR* descriptor);

// Feature units: the number of 32-bit bitmaps, master included, and bitmap k (0 = master).
ULONG FeatureBitmapCount(const UCHAR* descriptor);
ULONG FeatureBitmap(const UCHAR* descriptor, ULONG entry);

// The checked descriptors of one audio-control interface by entity id (the first of an id).
struct EntityTable {
    const UCHAR* byId[256];
};
void FillEntityTable(const UCHAR* first, ULONG bytes, EntityTable* table);

// Follows the clock link of every terminal through the clock entities, each visited once. A link
// that names no entity or an entity that is no clock, a clock loop, and clock selectors and
// multipliers (not supported) are refused with STATUS_UNSUCCESSFUL and a message that names the
// terminal and the entity. prefix opens the messages.
NTSTATUS CheckClockLinks(const EntityTable& table, const char* prefix);

} // namespace uac20
