// The class-specific descriptors of a USB Audio Class 1.0 audio-control interface: where the
// fields lie, and the checks that make every byte a unit reads lie inside its descriptor.
#pragma once

#include "UacDescriptors.h"
#include "ntddk.h"

namespace uac10 {

// The subtypes, fields and words every version shares (kLength, kFeatureUnit, Word), then this
// version's own field offsets.
using namespace uacdesc;

constexpr ULONG kInputTerminalChannels = 7;  // bNrChannels of an input terminal
constexpr ULONG kPinCount = 4;               // bNrInPins of a mixer or selector unit
constexpr ULONG kPinSources = 5;             // baSourceID(1) of a mixer or selector unit
constexpr ULONG kFeatureControlSize = 5;     // bControlSize
constexpr ULONG kFeatureControls = 6;        // bmaControls(0)

constexpr ULONG kHeaderMinimum = 8;
constexpr ULONG kInputTerminalLength = 12;
constexpr ULONG kOutputTerminalLength = 9;

// The subtypes of this version, for the shared checks.
extern const uacdesc::ClassVersion kVersion;
using Checks = uacdesc::VersionChecks<kVersion>;

// What a descriptor is called in messages ("feature unit").
inline constexpr auto& SubtypeName = Checks::SubtypeName;

// Checks one class-specific descriptor of subtype 1 to 6 against the minimum length of its subtype
// and against the counts it holds; bytes is what is left of the configuration from it. A failure
// is STATUS_UNSUCCESSFUL and a message naming the unit goes to the debugger.
inline constexpr auto& CheckDescriptor = Checks::CheckDescriptor;

// The source ids of a checked descriptor: none for an input terminal or a header.
inline constexpr auto& SourceCount = Checks::SourceCount;
inline constexpr auto& SourceId = Checks::SourceId;

// Feature units: the number of logical channels (master not counted) and the bitmap of entry k
// (0 = master), read from the entry's low 1 or 2 bytes.
ULONG FeatureChannelCount(const UCHAR* descriptor);
USHORT FeatureControls(const UCHAR* descriptor, ULONG entry);

} // namespace uac10
