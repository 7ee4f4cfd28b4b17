#include "Uac10Descriptors.h"

namespace uac10 {

namespace {

constexpr UCHAR kHeader = 1, kInputTerminal = 2, kOutputTerminal = 3, kMixerUnit = 4, kSelectorUnit = 5,
                kFeatureUnit = 6;

NTSTATUS Refuse(const UCHAR* d, const char* what, ULONG value) {
    DbgPrint("UAC 1.0 %s %u: %s (%u)\n", SubtypeName(d[kSubtype]), d[kEntityId], what, value);
    return STATUS_UNSUCCESSFUL;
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
    case 7:
        return "processing unit";
    case 8:
        return "extension unit";
    default:
        return "unit of unknown subtype";
    }
}

NTSTATUS CheckDescriptor(const UCHAR* d, ULONG bytes) {
    if (d == nullptr || bytes < 3 || d[kLength] < 3 || d[kLength] > bytes) {
        DbgPrint("UAC 1.0 descriptor: bLength runs past the configuration\n");
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG length = d[kLength];
    const UCHAR subtype = d[kSubtype];
    if (subtype == kHeader) {
        return length >= kHeaderMinimum ? STATUS_SUCCESS : Refuse(d, "bLength is shorter than 8", length);
    }
    // Every unit and terminal has its id at byte 3.
    if (length < 4) {
        DbgPrint("UAC 1.0 %s: bLength %u holds no id\n", SubtypeName(subtype), length);
        return STATUS_UNSUCCESSFUL;
    }
    switch (subtype) {
    case kInputTerminal:
        if (length < kInputTerminalLength) {
            return Refuse(d, "bLength is shorter than 12", length);
        }
        if (d[kInputTerminalChannels] == 0) {
            // A USB streaming terminal's count is not used (the stream's comes from its format
            // descriptors): the defect is tolerated, as other hosts do.
            if ((Word(d, kTerminalType) & 0xFF00) == 0x0100) {
                DbgPrint("UAC 1.0 input terminal %u: USB streaming terminal with bNrChannels 0; its streams take "
                         "their channel count from the AS interface\n",
                         d[kEntityId]);
                return STATUS_SUCCESS;
            }
            return Refuse(d, "bNrChannels is 0", 0);
        }
        return STATUS_SUCCESS;
    case kOutputTerminal:
        return length >= kOutputTerminalLength ? STATUS_SUCCESS : Refuse(d, "bLength is shorter than 9", length);
    case kMixerUnit: {
        // bNrInPins sources, bNrChannels, wChannelConfig, iChannelNames, bmControls, iMixer.
        if (length < 5) {
            return Refuse(d, "bLength holds no bNrInPins", length);
        }
        const ULONG pins = d[kPinCount];
        if (length < 10 + pins) {
            return Refuse(d, "bNrInPins sources do not fit in bLength", pins);
        }
        if (d[kPinSources + pins] == 0) {
            return Refuse(d, "bNrChannels is 0", 0);
        }
        return STATUS_SUCCESS;
    }
    case kSelectorUnit: {
        if (length < 5) {
            return Refuse(d, "bLength holds no bNrInPins", length);
        }
        const ULONG pins = d[kPinCount];
        return length >= 6 + pins ? STATUS_SUCCESS : Refuse(d, "bNrInPins sources do not fit in bLength", pins);
    }
    case kFeatureUnit: {
        // bSourceID, bControlSize n, (channels + 1) x n bytes of bmaControls, iFeature.
        if (length < 6) {
            return Refuse(d, "bLength holds no bControlSize", length);
        }
        const ULONG n = d[kFeatureControlSize];
        if (n == 0) {
            return Refuse(d, "bControlSize is 0", 0);
        }
        if (length < 7 + n || (length - 7) % n != 0) {
            return Refuse(d, "bControlSize x channels does not fit in bLength", length);
        }
        return STATUS_SUCCESS;
    }
    default:
        DbgPrint("UAC 1.0 %s %u: not supported (subtype %u)\n", SubtypeName(subtype), d[kEntityId], subtype);
        return STATUS_UNSUCCESSFUL;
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
    default:
        return d[kPinSources + position];
    }
}

ULONG FeatureChannelCount(const UCHAR* d) {
    const ULONG n = d[kFeatureControlSize];
    if (n == 0 || d[kLength] < 7 + n) {
        return 0;
    }
    return (d[kLength] - 7u) / n - 1;
}

USHORT FeatureControls(const UCHAR* d, ULONG entry) {
    const ULONG n = d[kFeatureControlSize];
    const ULONG offset = kFeatureControls + entry * n;
    if (n == 0 || offset + n + 1 > d[kLength]) { // the entry and the iFeature byte after the last one
        return 0;
    }
    return n == 1 ? d[offset] : Word(d, offset);
}

} // namespace uac10
