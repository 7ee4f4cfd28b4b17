/*
 * Validates class-specific audio-control descriptors against a version's rule table and reads
 * names and source ids through the same rules. CheckDescriptor bounds bLength first, then finds
 * the subtype's rule and passes the descriptor to the check for its layout; a refusal is printed
 * and returned as a status. SourceCount and SourceId do no bounds checks, so a descriptor must
 * have passed CheckDescriptor before they read it.
 */
#include "UacDescriptors.h"

namespace uacdesc {

namespace {

// The first rule with the subtype wins, so a second entry for it would have no effect. The result
// points into the version's table, and callers have to handle null for a subtype without a rule.
const SubtypeRule* RuleOf(const ClassVersion& version, UCHAR subtype) {
    for (ULONG i = 0; i < version.ruleCount; ++i) {
        if (version.rules[i].subtype == subtype) {
            return &version.rules[i];
        }
    }
    return nullptr;
}

// Reads the id at byte 3, so it may be called only once at least four bytes are known to exist.
NTSTATUS Refuse(const ClassVersion& version, const UCHAR* d, const char* what, ULONG value) {
    DbgPrint("%s %s %u: %s (%u)\n", version.name, SubtypeName(version, d[kSubtype]), d[kEntityId], what, value);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS RefuseShort(const ClassVersion& version, const UCHAR* d, ULONG minimum) {
    // A descriptor of three bytes has no byte 3, and may be the last bytes of the configuration.
    if (d[kLength] <= kEntityId) {
        DbgPrint("%s %s: bLength is shorter than %u (%u)\n", version.name, SubtypeName(version, d[kSubtype]), minimum,
                 d[kLength]);
        return STATUS_UNSUCCESSFUL;
    }
    DbgPrint("%s %s %u: bLength is shorter than %u (%u)\n", version.name, SubtypeName(version, d[kSubtype]),
             d[kEntityId], minimum, d[kLength]);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CheckTerminal(const ClassVersion& version, const SubtypeRule& rule, const UCHAR* d) {
    if (d[kLength] < rule.minimum) {
        return RefuseShort(version, d, rule.minimum);
    }
    // The rule's minimum has to cover this offset, since the length test above is what keeps the
    // read inside the descriptor.
    if (d[rule.count] != 0) {
        return STATUS_SUCCESS;
    }
    // A USB streaming terminal's count is not used (the stream's comes from its AS interface): the
    // defect is tolerated, as other hosts do.
    if ((Word(d, kTerminalType) & 0xFF00) == 0x0100) {
        DbgPrint("%s input terminal %u: USB streaming terminal with bNrChannels 0; its streams take their channel "
                 "count from the AS interface\n",
                 version.name, d[kEntityId]);
        return STATUS_SUCCESS;
    }
    return Refuse(version, d, "bNrChannels is 0", 0);
}

NTSTATUS CheckPins(const ClassVersion& version, const SubtypeRule& rule, const UCHAR* d) {
    const ULONG length = d[kLength];
    if (length <= rule.count) {
        return Refuse(version, d, "bLength holds no bNrInPins", length);
    }
    const ULONG pins = d[rule.count];
    if (length < rule.fixed + pins) {
        return Refuse(version, d, "bNrInPins sources do not fit in bLength", pins);
    }
    // The channel count follows a list of variable length: with count 4 and 2 pins the ids are
    // bytes 5 and 6, and this reads byte 7. The rule's fixed part must include that byte for the
    // test above to cover it.
    if (rule.pinChannels && d[rule.count + 1 + pins] == 0) {
        return Refuse(version, d, "bNrChannels is 0", 0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CheckFeature(const ClassVersion& version, const SubtypeRule& rule, const UCHAR* d) {
    const ULONG length = d[kLength];
    if (length < rule.minimum) {
        return RefuseShort(version, d, rule.minimum);
    }
    ULONG size = rule.controlSize;
    if (size == 0) {
        if (length <= rule.count) {
            return Refuse(version, d, "bLength holds no bControlSize", length);
        }
        size = d[rule.count];
        // The size is the divisor of the remainder below, so zero has to be refused first.
        if (size == 0) {
            return Refuse(version, d, "bControlSize is 0", 0);
        }
    }
    // The master bitmap at least, then whole bitmaps up to iFeature.
    const ULONG fixed = rule.controls + 1u;
    // The first test also keeps the unsigned subtraction from wrapping. With controls at 6 and
    // size 2, fixed is 7: bLength 13 leaves 6 bytes, three whole bitmaps, and passes; 12 leaves 5
    // and is refused.
    if (length < fixed + size || (length - fixed) % size != 0) {
        return Refuse(version, d, rule.fitMessage, length);
    }
    return STATUS_SUCCESS;
}

} // namespace

const char* SubtypeName(const ClassVersion& version, UCHAR subtype) {
    const SubtypeRule* rule = RuleOf(version, subtype);
    return rule != nullptr ? rule->name : version.unknownName;
}

NTSTATUS CheckDescriptor(const ClassVersion& version, const UCHAR* d, ULONG bytes) {
    // The order matters: bytes is tested before bLength is read, and a bLength of at least 3 is
    // what makes the subtype readable below.
    if (d == nullptr || bytes < 3 || d[kLength] < 3 || d[kLength] > bytes) {
        DbgPrint("%s descriptor: bLength runs past the %s\n", version.name, version.scope);
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR subtype = d[kSubtype];
    const SubtypeRule* rule = RuleOf(version, subtype);
    // Headers are settled before the id test, which would otherwise refuse one of three bytes.
    if (rule != nullptr && rule->check == Check::Header) {
        return d[kLength] >= rule->minimum ? STATUS_SUCCESS : RefuseShort(version, d, rule->minimum);
    }
    // Every unit and terminal has its id at byte 3.
    if (d[kLength] < 4) {
        DbgPrint("%s %s: bLength %u holds no id\n", version.name, SubtypeName(version, subtype), d[kLength]);
        return STATUS_UNSUCCESSFUL;
    }
    // Without a rule the result is Refused or None, and neither case dereferences rule. A new case
    // that uses the rule must keep to checks that come from the table.
    const Check check = rule != nullptr ? rule->check : version.unknownRefused ? Check::Refused : Check::None;
    switch (check) {
    case Check::Length:
        return d[kLength] >= rule->minimum ? STATUS_SUCCESS : RefuseShort(version, d, rule->minimum);
    case Check::Terminal:
        return CheckTerminal(version, *rule, d);
    case Check::Pins:
        return CheckPins(version, *rule, d);
    case Check::Feature:
        return CheckFeature(version, *rule, d);
    case Check::Refused:
        DbgPrint("%s %s %u: not supported (subtype %u)\n", version.name, SubtypeName(version, subtype), d[kEntityId],
                 subtype);
        return STATUS_UNSUCCESSFUL;
    default:
        return STATUS_SUCCESS;
    }
}

ULONG SourceCount(const ClassVersion& version, const UCHAR* d) {
    const SubtypeRule* rule = RuleOf(version, d[kSubtype]);
    if (rule == nullptr) {
        return 0;
    }
    // A pin count of 0 passes the check and gives a unit without sources.
    if (rule->pinSources) {
        return d[rule->count];
    }
    return rule->source != 0 ? 1 : 0;
}

UCHAR SourceId(const ClassVersion& version, const UCHAR* d, ULONG position) {
    const SubtypeRule* rule = RuleOf(version, d[kSubtype]);
    if (rule == nullptr) {
        return 0;
    }
    if (rule->pinSources) {
        // The position is not compared with the count, so it must be below SourceCount. With count
        // 4, position 2 reads byte 7.
        return d[rule->count + 1 + position];
    }
    return rule->source != 0 ? d[rule->source] : 0;
}

} // namespace uacdesc
