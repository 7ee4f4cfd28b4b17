// The checks of the class-specific audio-control descriptors that both USB Audio Class versions
// share: each version gives a table of its subtypes (name, shortest bLength, where its counts lie)
// and the check, the names and the source ids are read from it.
#pragma once

#include "ntddk.h"

namespace uacdesc {

// The subtypes both class versions number alike.
enum : UCHAR {
    kHeader = 1,
    kInputTerminal = 2,
    kOutputTerminal = 3,
    kMixerUnit = 4,
    kSelectorUnit = 5,
    kFeatureUnit = 6,
};

constexpr ULONG kLength = 0;
constexpr ULONG kType = 1;
constexpr ULONG kSubtype = 2;
constexpr ULONG kEntityId = 3;
constexpr ULONG kTerminalType = 4;         // wTerminalType of both terminals
constexpr ULONG kOutputTerminalSource = 7; // bSourceID of an output terminal
constexpr ULONG kFeatureSource = 4;        // bSourceID of a feature unit

inline USHORT Word(const UCHAR* d, ULONG offset) {
    return static_cast<USHORT>(d[offset] | d[offset + 1] << 8);
}

// What is checked past bLength and the id byte.
enum class Check : UCHAR {
    Length,   // bLength at least minimum
    Header,   // the same, and the descriptor has no id byte
    Terminal, // an input terminal: bLength at least minimum, bNrChannels (at count) not 0
    Pins,     // bNrInPins at count, then at least fixed + pins bytes; bNrChannels after the sources
              // not 0 when pinChannels
    Feature,  // bControlSize at count (controlSize 0) or controlSize bytes per bitmap, bitmaps from
              // controls, then iFeature: whole bitmaps in bLength
    Refused,  // the driver makes no unit of it
    None,     // passes; the builder refuses it by name
};

struct SubtypeRule {
    UCHAR subtype;
    const char* name;
    Check check;
    UCHAR minimum = 0;
    UCHAR count = 0;
    UCHAR fixed = 0;
    bool pinChannels = false;
    UCHAR controlSize = 0;
    UCHAR controls = 0;
    const char* fitMessage = nullptr; // Feature: what a bLength that holds no whole bitmaps is called
    bool pinSources = false;          // Pins: the pins are the unit's sources
    UCHAR source = 0;                 // the offset of the one source id (0: none)
};

struct ClassVersion {
    const char* name;        // "UAC 1.0", opens the messages
    const char* scope;       // what a descriptor's bLength must stay inside
    const char* unknownName; // what a subtype without a rule is called
    bool unknownRefused;     // whether a subtype without a rule fails the check
    const SubtypeRule* rules;
    ULONG ruleCount;
};

const char* SubtypeName(const ClassVersion& version, UCHAR subtype);
// Checks one class-specific descriptor by its subtype's rule; bytes is what is left of the
// configuration or interface from it. A failure is STATUS_UNSUCCESSFUL and a message that names
// the unit goes to the debugger.
NTSTATUS CheckDescriptor(const ClassVersion& version, const UCHAR* descriptor, ULONG bytes);
// The unit-graph sources of a checked descriptor.
ULONG SourceCount(const ClassVersion& version, const UCHAR* descriptor);
UCHAR SourceId(const ClassVersion& version, const UCHAR* descriptor, ULONG position);

// The checks above of one class version, as the version's own functions (uac10::, uac20::).
template <const ClassVersion& Version> struct VersionChecks {
    static const char* SubtypeName(UCHAR subtype) { return uacdesc::SubtypeName(Version, subtype); }
    static NTSTATUS CheckDescriptor(const UCHAR* descriptor, ULONG bytes) {
        return uacdesc::CheckDescriptor(Version, descriptor, bytes);
    }
    static ULONG SourceCount(const UCHAR* descriptor) { return uacdesc::SourceCount(Version, descriptor); }
    static UCHAR SourceId(const UCHAR* descriptor, ULONG position) {
        return uacdesc::SourceId(Version, descriptor, position);
    }
};

} // namespace uacdesc
