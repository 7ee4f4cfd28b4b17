#include "Uac20Descriptors.h"

namespace uac20 {

namespace {

constexpr UCHAR kCsInterfaceType = 0x24;
// Clock chains are short; a longer one is refused.
constexpr ULONG kMaxClockDepth = 16;

NTSTATUS Refuse(const UCHAR* d, const char* what, ULONG value) {
    DbgPrint("UAC 2.0 %s %u: %s (%u)\n", SubtypeName(d[kSubtype]), d[kEntityId], what, value);
    return STATUS_UNSUCCESSFUL;
}

// Fixed part plus the pins: the bytes from bLength to the last byte, with p the pin count.
NTSTATUS CheckPins(const UCHAR* d, ULONG countOffset, ULONG fixed) {
    const ULONG length = d[kLength];
    if (length <= countOffset) {
        return Refuse(d, "bLength holds no bNrInPins", length);
    }
    const ULONG pins = d[countOffset];
    return length >= fixed + pins ? STATUS_SUCCESS : Refuse(d, "bNrInPins sources do not fit in bLength", pins);
}

bool IsClock(UCHAR subtype) {
    return subtype == kClockSource || subtype == kClockSelector || subtype == kClockMultiplier;
}

} // namespace

const char* SubtypeName(UCHAR subtype) {
    switch (subtype) {
    case kHeader:
        return "header";
    case kInputTerminal:
        return "input terminal";
    case kOutputTerminal:
        return "output terminal";
    case kMixerUnit:
        return "mixer unit";
    case kSelectorUnit:
        return "selector unit";
    case kFeatureUnit:
        return "feature unit";
    case kEffectUnit:
        return "effect unit";
    case kProcessingUnit:
        return "processing unit";
    case kExtensionUnit:
        return "extension unit";
    case kClockSource:
        return "clock source";
    case kClockSelector:
        return "clock selector";
    case kClockMultiplier:
        return "clock multiplier";
    default:
        return "entity of unknown subtype";
    }
}

NTSTATUS CheckDescriptor(const UCHAR* d, ULONG bytes) {
    if (d == nullptr || bytes < 3 || d[kLength] < 3 || d[kLength] > bytes) {
        DbgPrint("UAC 2.0 descriptor: bLength runs past the interface\n");
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG length = d[kLength];
    const UCHAR subtype = d[kSubtype];
    if (subtype == kHeader) {
        return length >= kHeaderLength ? STATUS_SUCCESS : Refuse(d, "bLength is shorter than 9", length);
    }
    if (length < 4) {
        DbgPrint("UAC 2.0 %s: bLength %u holds no id\n", SubtypeName(subtype), length);
        return STATUS_UNSUCCESSFUL;
    }
    switch (subtype) {
    case kInputTerminal:
        if (length < kInputTerminalLength) {
            return Refuse(d, "bLength is shorter than 17", length);
        }
        if (d[kInputTerminalChannels] == 0) {
            // A USB streaming terminal's count is not used (the stream's comes from its AS
            // interface): the defect is tolerated, as other hosts do.
            if ((Word(d, kTerminalType) & 0xFF00) == 0x0100) {
                DbgPrint("UAC 2.0 input terminal %u: USB streaming terminal with bNrChannels 0; its streams take "
                         "their channel count from the AS interface\n",
                         d[kEntityId]);
                return STATUS_SUCCESS;
            }
            return Refuse(d, "bNrChannels is 0", 0);
        }
        return STATUS_SUCCESS;
    case kOutputTerminal:
        return length >= kOutputTerminalLength ? STATUS_SUCCESS : Refuse(d, "bLength is shorter than 12", length);
    case kMixerUnit:
        // pins, bNrChannels, bmChannelConfig, iChannelNames, bmControls, iMixer (no mixer bitmap).
        return CheckPins(d, kPinCount, 13);
    case kSelectorUnit:
    case kClockSelector:
        // pins, bmControls, iSelector.
        return CheckPins(d, kPinCount, 7);
    case kExtensionUnit:
        // wExtensionCode, pins, bNrChannels, bmChannelConfig, iChannelNames, bmControls, iExtension.
        return CheckPins(d, kExtensionPinCount, 15);
    case kFeatureUnit:
        if (length < kFeatureUnitMinimum) {
            return Refuse(d, "bLength is shorter than 10", length);
        }
        return (length - 6) % 4 == 0 ? STATUS_SUCCESS : Refuse(d, "bmaControls is not whole 32-bit bitmaps", length);
    case kClockSource:
        return length >= kClockSourceLength ? STATUS_SUCCESS : Refuse(d, "bLength is shorter than 8", length);
    case kClockMultiplier:
        return length >= kClockMultiplierLength ? STATUS_SUCCESS : Refuse(d, "bLength is shorter than 7", length);
    default:
        return STATUS_SUCCESS; // refused by name where units are made
    }
}

ULONG SourceCount(const UCHAR* d) {
    switch (d[kSubtype]) {
    case kOutputTerminal:
    case kFeatureUnit:
        return 1;
    case kMixerUnit:
    case kSelectorUnit:
        return d[kPinCount];
    case kExtensionUnit:
        return d[kExtensionPinCount];
    default:
        return 0;
    }
}

UCHAR SourceId(const UCHAR* d, ULONG position) {
    switch (d[kSubtype]) {
    case kOutputTerminal:
        return d[kOutputTerminalSource];
    case kFeatureUnit:
        return d[kFeatureSource];
    case kExtensionUnit:
        return d[kExtensionPinSources + position];
    default:
        return d[kPinSources + position];
    }
}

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

ULONG FeatureBitmapCount(const UCHAR* d) {
    return d[kLength] >= kFeatureUnitMinimum ? (d[kLength] - 6u) / 4 : 0;
}

ULONG FeatureBitmap(const UCHAR* d, ULONG entry) {
    return entry < FeatureBitmapCount(d) ? Long(d, kFeatureControls + 4 * entry) : 0;
}

void FillEntityTable(const UCHAR* first, ULONG bytes, EntityTable* table) {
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
                if (!visited[source] && count < 256) {
                    pending[count++] = source;
                }
            }
        }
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
