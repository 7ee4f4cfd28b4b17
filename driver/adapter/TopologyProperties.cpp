// The topology filter's property and event handlers and the automation tables that name them.
// Every handler checks the instance and value sizes it reads or writes, and looks nodes, pins and
// channels up through checked accessors.
#include "TopologyMiniport.h"

#include "ControlNodes.h"

#include <cstring>

namespace {

// Handlers compare the request's verb with these values for equality, while the access masks below
// combine them to tell a client which verbs a property answers.
constexpr ULONG kVerbGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kVerbSet = KSPROPERTY_TYPE_SET;
constexpr ULONG kVerbSupport = KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kAccessAll = kVerbGet | kVerbSet | kVerbSupport; // 0x203
constexpr ULONG kAccessGetSupport = kVerbGet | kVerbSupport;      // 0x201
constexpr ULONG kAccessSetSupport = kVerbSet | kVerbSupport;      // 0x202
constexpr ULONG kDescriptionBytes = sizeof(KSPROPERTY_DESCRIPTION);
constexpr ULONG kHeaderBytes = sizeof(KSPROPERTY_MEMBERSHEADER);
// Besides being the length of a full jack description, this sizes the per-jack scratch array in
// JackAnswer, so no layout passed to that function may have more words than this.
constexpr ULONG kJackWords = 7;
// One device-level member is a size word (4), a GUID (16), a range size word (4) and three range
// words (12), which makes 36. DeviceLevelSupport writes these fields at fixed offsets, so the two
// must change together.
constexpr ULONG kLevelMemberBytes = 36;
constexpr ULONG kDeviceLevelSupportBytes = kDescriptionBytes + kHeaderBytes + kLevelMemberBytes; // 92
constexpr ULONG kOtherSupportBytes = kDescriptionBytes + kHeaderBytes + sizeof(KSPROPERTY_BOUNDS_LONG); // 64

// The miniport has several bases derived from IUnknown, so a direct downcast from PUNKNOWN would
// be ambiguous. The cast goes back through IMiniportTopology and therefore yields the right
// address only for the IUnknown of that interface. No reference is taken.
CTopologyMiniport* MiniportOf(PUNKNOWN majorTarget) {
    return majorTarget != nullptr
               ? static_cast<CTopologyMiniport*>(static_cast<IMiniportTopology*>(majorTarget))
               : nullptr;
}

// Matches the set by GUID value and the id, but not the verb. One handler serves several table
// items, so each handler uses this to find out which property it was called for.
bool Is(const PCPROPERTY_REQUEST* request, const GUID& set, ULONG id) {
    return *request->PropertyItem->Set == set && request->PropertyItem->Id == id;
}

// The first instance word (channel of a node property, pin of a filter property).
bool InstanceWord(const PCPROPERTY_REQUEST* request, ULONG index, PULONG word) {
    // Dividing the size, instead of multiplying the index, cannot overflow and also rejects a
    // partial last word. With an InstanceSize of 8 there are two words: index 1 passes and index 2
    // fails. On failure the output word is left as the caller set it.
    if (request->Instance == nullptr || request->InstanceSize / sizeof(ULONG) <= index) {
        return false;
    }
    std::memcpy(word, static_cast<const BYTE*>(request->Instance) + index * sizeof(ULONG), sizeof(ULONG));
    return true;
}

// The size is 64 bits wide so that a caller can pass an unreduced sum, such as the one in
// GetEffectParams, without it wrapping to a small number that would pass.
bool ValueFits(const PCPROPERTY_REQUEST* request, ULONGLONG bytes) {
    return request->Value != nullptr && request->ValueSize >= bytes;
}

// Reads without checking: the caller must first have established through ValueFits that the value
// holds at least index + 1 words. The index counts words, whereas PutWord takes an offset in
// bytes. The copy works at any alignment of the buffer.
ULONG ValueWord(const PCPROPERTY_REQUEST* request, ULONG index = 0) {
    ULONG word = 0;
    std::memcpy(&word, static_cast<const BYTE*>(request->Value) + index * sizeof(ULONG), sizeof(word));
    return word;
}

// The offset is in bytes, so the second word of an answer is at 4, not 1. As with ValueWord, the
// size must have been checked before the call.
void PutWord(PCPROPERTY_REQUEST* request, ULONG offset, ULONG word) {
    std::memcpy(static_cast<BYTE*>(request->Value) + offset, &word, sizeof(word));
}

// The status is written in every case. By the COM rules a returned pointer carries a reference,
// which the caller has to release; the handlers do so by putting it into a Held.
template <typename Interface> Interface* Query(PUNKNOWN object, REFIID iid, NTSTATUS* status) {
    PVOID out = nullptr;
    *status = object->QueryInterface(iid, &out);
    return NT_SUCCESS(*status) ? static_cast<Interface*>(out) : nullptr;
}

// DescriptionSize takes the size of the complete answer, members included, even when only the
// description itself is returned. That is how a client with a 40-byte buffer learns how much to
// ask for next. The members argument counts member lists, not the entries in them.
KSPROPERTY_DESCRIPTION Description(ULONG access, ULONG size, ULONG type, ULONG members) {
    KSPROPERTY_DESCRIPTION d{};
    d.AccessFlags = access;
    d.DescriptionSize = size;
    d.PropTypeSet = {KSPROPTYPESETID_General, type, 0};
    d.MembersListCount = members;
    return d;
}

// The size rules of a basic-support answer of `full` bytes: below 4 the size needed, below 40 the
// access flags, below `full` the description alone. Answers whether the members fit.
NTSTATUS AnswerSupport(PCPROPERTY_REQUEST* request, const KSPROPERTY_DESCRIPTION& description, ULONG full,
                       bool* withMembers) {
    *withMembers = false;
    // A null value also ends here, whatever its stated size. Taking a two-channel level node with
    // full = 40 + 16 + 2 * 16 = 88, a size of 0 gives 88 and STATUS_BUFFER_TOO_SMALL, 4 gives the
    // flags, 50 gives the 40-byte description, and 88 or more lets the caller append the members.
    if (!ValueFits(request, sizeof(ULONG))) {
        request->ValueSize = full;
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (request->ValueSize < kDescriptionBytes) {
        PutWord(request, 0, description.AccessFlags);
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    std::memcpy(request->Value, &description, kDescriptionBytes);
    *withMembers = request->ValueSize >= full;
    // ValueSize counts the members before they are written, so a caller that sees withMembers set
    // must fill everything from byte 40 up to full.
    request->ValueSize = *withMembers ? full : kDescriptionBytes;
    return STATUS_SUCCESS;
}

// Basic support of a multichannel level or switch node: one stepped range per channel.
template <typename Control>
NTSTATUS ChannelRangesSupport(PCPROPERTY_REQUEST* request, Control* control, ULONG type, LONG minimum, LONG maximum,
                              ULONG step) {
    ULONG channels = 0;
    NTSTATUS status = control->GetChannelCount(&channels);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Keeps the 32-bit size below from wrapping. The largest count let through is 268435452, which
    // gives 56 + 268435452 * 16 = 4294967288; a wrapped size would let a small buffer pass the
    // check and the loop would write past its end.
    if (channels > (0xFFFFFFFFu - kDescriptionBytes - kHeaderBytes) / sizeof(KSPROPERTY_STEPPING_LONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG full = kDescriptionBytes + kHeaderBytes + channels * sizeof(KSPROPERTY_STEPPING_LONG);
    bool members = false;
    status = AnswerSupport(request, Description(kAccessAll, full, type, 1), full, &members);
    // Success without members means that the flags or the description alone were returned. The
    // answer is then complete, and there is no room for the header that follows.
    if (!NT_SUCCESS(status) || !members) {
        return status;
    }
    BYTE* out = static_cast<BYTE*>(request->Value) + kDescriptionBytes;
    // The description announces one member list, and this header says that it holds one entry per
    // channel. The multichannel flag marks the entries as belonging to successive channels instead
    // of being alternative ranges.
    const KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG),
                                             channels, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
    std::memcpy(out, &header, kHeaderBytes);
    out += kHeaderBytes;
    // The unit reports a single range for the whole node, so each channel gets the same entry. The
    // value-initialised member also keeps its reserved field zero in the client's buffer.
    for (ULONG c = 0; c < channels; ++c) {
        KSPROPERTY_STEPPING_LONG member{};
        member.SteppingDelta = step;
        member.Bounds.SignedMinimum = minimum;
        member.Bounds.SignedMaximum = maximum;
        std::memcpy(out + c * sizeof(member), &member, sizeof(member));
    }
    return STATUS_SUCCESS;
}

// Get and set of one channel of a level node.
NTSTATUS LevelGetSet(PCPROPERTY_REQUEST* request, ILevelControl* level) {
    ULONG channel = 0;
    // The channel comes from the instance data and the level from the value, so both are needed
    // for get and set alike. The channel number is handed to the unit as it is; its status decides
    // what happens for a channel it does not have.
    if (!InstanceWord(request, 0, &channel) || !ValueFits(request, sizeof(LONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    // A verb other than get is carried out as a set, so callers must branch off basic support
    // before they come here.
    if (request->Verb == kVerbGet) {
        LONG value = 0;
        status = level->GetLevel(channel, &value);
        if (NT_SUCCESS(status)) {
            PutWord(request, 0, static_cast<ULONG>(value));
        }
    } else {
        status = level->SetLevel(channel, static_cast<LONG>(ValueWord(request)));
    }
    // ValueSize is reduced to the four bytes used, even if the client's buffer was larger. After a
    // failure it stays as it was.
    if (NT_SUCCESS(status)) {
        request->ValueSize = sizeof(LONG);
    }
    return status;
}

// The answer of answer (maximum, minimum, step) on the level node's range; the range read's
// failure as it is.
template <typename Answer> NTSTATUS WithLevelRange(ILevelControl* level, Answer answer) {
    // GetRange and the answer callback both take maximum, minimum, step in that order. All three
    // are LONGs, so swapping two of them would compile without complaint.
    LONG maximum = 0, minimum = 0, step = 0;
    const NTSTATUS status = level->GetRange(&maximum, &minimum, &step);
    return NT_SUCCESS(status) ? answer(maximum, minimum, step) : status;
}

NTSTATUS LevelRangesSupport(PCPROPERTY_REQUEST* request, ILevelControl* level) {
    return WithLevelRange(level, [&](LONG maximum, LONG minimum, LONG step) {
        // The order changes here: ChannelRangesSupport expects the minimum before the maximum, the
        // reverse of the callback's parameters.
        return ChannelRangesSupport(request, level, VT_I4, minimum, maximum, static_cast<ULONG>(step));
    });
}

// Get and set of one channel of a switch node; a set stores whether the value is non-zero.
NTSTATUS SwitchGetSet(PCPROPERTY_REQUEST* request, ISwitchControl* control, ULONG channel) {
    if (!ValueFits(request, sizeof(ULONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    if (request->Verb == kVerbGet) {
        // GetValue is given a byte pointer into a four-byte answer. Clearing the word first makes
        // the bytes it does not write read as zero instead of whatever the client's buffer held.
        PutWord(request, 0, 0);
        status = control->GetValue(channel, static_cast<PUCHAR>(request->Value));
    } else {
        // The whole word is tested before it is narrowed, so 0x100 switches on as 1 does; a plain
        // cast to a byte would have turned it into 0.
        status = control->SetValue(channel, ValueWord(request) != 0 ? 1 : 0);
    }
    if (NT_SUCCESS(status)) {
        request->ValueSize = sizeof(ULONG);
    }
    return status;
}

// The node record of a node property, or null (STATUS_INVALID_PARAMETER).
CTopologyMiniport::NodeRecord* NodeOf(const PCPROPERTY_REQUEST* request, CTopologyMiniport** miniport) {
    *miniport = MiniportOf(request->MajorTarget);
    // The miniport pointer is filled in even when the node id has no record, so a null result
    // alone does not tell which of the two was absent.
    return *miniport != nullptr ? (*miniport)->Node(request->Node) : nullptr;
}

// The request's node opened for a handler: its miniport, its record and the interface of its unit,
// held while the handler runs. Opened when the interface is there; else status is
// STATUS_INVALID_PARAMETER for a node id without a record, or the query's failure.
template <typename Interface> struct OpenedNode {
    OpenedNode(const PCPROPERTY_REQUEST* request, REFIID iid) : node(NodeOf(request, &miniport)) {
        // Without a record the query is skipped and status keeps its initial
        // STATUS_INVALID_PARAMETER, which the handlers return as it is.
        if (node != nullptr) {
            control.p = Query<Interface>(node->unit, iid, &status);
        }
    }
    // False covers both a missing record and a failed query. A handler that has to tell them
    // apart, as LevelPropertyHandler does, looks at node first.
    explicit operator bool() const { return control.p != nullptr; }
    Interface* operator->() const { return control.p; }

    CTopologyMiniport* miniport = nullptr;
    // Members are initialised in the order of declaration, and initialising this one makes NodeOf
    // store into miniport. Were miniport declared after it, its own null initialiser would run
    // later and wipe out the stored pointer.
    CTopologyMiniport::NodeRecord* node;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    Held<Interface> control{nullptr};
};

// A sized list answered only by get: a zero-length value asks for the size.
NTSTATUS SizedGet(PCPROPERTY_REQUEST* request, ULONGLONG needed) {
    if (request->Verb != kVerbGet) {
        return STATUS_INVALID_PARAMETER;
    }
    // Both short cases put the needed size into ValueSize and differ only in status: zero length
    // is a question about the size, any other short length is a mistake. Neither may be followed
    // by writing data, so callers go on only with STATUS_SUCCESS.
    if (request->ValueSize == 0) {
        request->ValueSize = static_cast<ULONG>(needed);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (!ValueFits(request, needed)) {
        request->ValueSize = static_cast<ULONG>(needed);
        return STATUS_BUFFER_TOO_SMALL;
    }
    return STATUS_SUCCESS;
}

// The effect parameter operations shared by the two effect node kinds.
template <typename Effect> NTSTATUS SetEffectParams(PCPROPERTY_REQUEST* request, Effect* effect, ULONG paramCount) {
    // The value is {first index, count, values...}, so twelve bytes are the header and one value.
    // This minimum also keeps the subtraction of 8 below from wrapping.
    if (request->Verb != kVerbSet || !ValueFits(request, 12)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG first = ValueWord(request, 0);
    const ULONG count = ValueWord(request, 1);
    // The count must agree with the bytes sent, and the index range must lie inside the effect's
    // parameters. A 16-byte value holds (16 - 8) / 4 = 2 values and needs a count of 2. The sum is
    // formed in 64 bits because first = 0xFFFFFFFF with count = 1 would wrap to 0 and pass.
    if ((request->ValueSize - 8) / sizeof(LONG) != count || ULONGLONG(first) + count > paramCount) {
        return STATUS_INVALID_PARAMETER;
    }
    LONG* values = static_cast<LONG*>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(LONG) + 1, kTopologyTempTag));
    if (values == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // SetParams works on this pool copy, not on the request's buffer. The copy is bounded because
    // count was just matched against ValueSize.
    std::memcpy(values, static_cast<const BYTE*>(request->Value) + 8, SIZE_T(count) * sizeof(LONG));
    NTSTATUS status = effect->SetParams(first, count, values);
    ExFreePoolWithTag(values, kTopologyTempTag);
    if (NT_SUCCESS(status)) {
        request->ValueSize = 8 + count * sizeof(LONG);
    }
    return status;
}

template <typename Effect> NTSTATUS GetEffectParams(PCPROPERTY_REQUEST* request, Effect* effect, ULONG paramCount) {
    ULONG first = 0, count = 0;
    // The range comes from the instance data, first index then count, since the value buffer of a
    // get is for output. This differs from SetEffectParams, where both stand at the head of the
    // value.
    if (request->Verb != kVerbGet || !InstanceWord(request, 0, &first) || !InstanceWord(request, 1, &count) ||
        ULONGLONG(first) + count > paramCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // For three parameters this is 8 + 3 * 4 = 20, and the answer is {20, 3, three values}. The
    // 64-bit sum is compared with the 32-bit ValueSize, so once it fits, the casts to ULONG below
    // lose nothing. A short buffer is refused here without reporting the size.
    const ULONGLONG needed = 8 + ULONGLONG(count) * sizeof(LONG);
    if (!ValueFits(request, needed)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A count of 0 passes the checks above, and the extra byte keeps the allocation from having
    // size zero in that case. The answer is then just the two header words.
    LONG* values = static_cast<LONG*>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(LONG) + 1, kTopologyTempTag));
    if (values == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = effect->GetParams(first, count, values);
    // The values go through the pool array, so the client's buffer is changed only after the unit
    // has delivered all of them. The array is freed on both outcomes.
    if (NT_SUCCESS(status)) {
        PutWord(request, 0, static_cast<ULONG>(needed));
        PutWord(request, 4, count);
        std::memcpy(static_cast<BYTE*>(request->Value) + 8, values, SIZE_T(count) * sizeof(LONG));
        request->ValueSize = static_cast<ULONG>(needed);
    }
    ExFreePoolWithTag(values, kTopologyTempTag);
    return status;
}

template <typename Effect> NTSTATUS GetEffectParamInfo(PCPROPERTY_REQUEST* request, Effect* effect, ULONG paramCount) {
    ULONG index = 0;
    if (request->Verb != kVerbGet || !InstanceWord(request, 0, &index) || index >= paramCount ||
        !ValueFits(request, 3 * sizeof(ULONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    // The unit fills three words whose meaning is not interpreted here; they are copied out
    // unchanged as twelve bytes.
    ULONG info[3] = {};
    NTSTATUS status = effect->GetParamInfo(index, info);
    if (NT_SUCCESS(status)) {
        std::memcpy(request->Value, info, sizeof(info));
        request->ValueSize = sizeof(info);
    }
    return status;
}

template <typename Effect> NTSTATUS GetEffectGuidValue(PCPROPERTY_REQUEST* request, Effect* effect) {
    if (request->Verb != kVerbGet || !ValueFits(request, sizeof(GUID))) {
        return STATUS_INVALID_PARAMETER;
    }
    GUID guid{};
    NTSTATUS status = effect->GetEffectGuid(&guid);
    if (NT_SUCCESS(status)) {
        std::memcpy(request->Value, &guid, sizeof(guid));
        request->ValueSize = sizeof(guid);
    }
    return status;
}

// The count was already read by the calling node handler, which needs it for range checks as well,
// so this only checks the verb and the room for it.
NTSTATUS GetCountValue(PCPROPERTY_REQUEST* request, ULONG count) {
    if (request->Verb != kVerbGet || !ValueFits(request, sizeof(ULONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    PutWord(request, 0, count);
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Unlike the per-channel ranges of a volume node, the device level answers one values member of 36
// bytes that carries a GUID and the range. Clients with smaller buffers are served by
// AnswerSupport in the usual steps.
NTSTATUS DeviceLevelSupport(PCPROPERTY_REQUEST* request, ILevelControl* level) {
    return WithLevelRange(level, [&](LONG maximum, LONG minimum, LONG step) {
        bool members = false;
        const NTSTATUS status = AnswerSupport(request, Description(kAccessAll, kDeviceLevelSupportBytes, VT_I4, 1),
                                              kDeviceLevelSupportBytes, &members);
        if (!NT_SUCCESS(status) || !members) {
            return status;
        }
        BYTE* out = static_cast<BYTE*>(request->Value) + kDescriptionBytes;
        const KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_VALUES, kLevelMemberBytes, 1, 0};
        std::memcpy(out, &header, kHeaderBytes);
        out += kHeaderBytes;
        const ULONG size = kLevelMemberBytes;
        const ULONG rangeBytes = 12;
        // Layout of the member: size 36 at 0, GUID at 4 to 19, range size 12 at 20, then maximum
        // at 24, minimum at 28 and step at 32. The maximum comes first here, while the stepped
        // ranges of ChannelRangesSupport start with the step and the minimum.
        std::memcpy(out, &size, 4);
        std::memcpy(out + 4, &TLV_NODENAME_LEVEL, sizeof(GUID));
        std::memcpy(out + 20, &rangeBytes, 4);
        std::memcpy(out + 24, &maximum, 4);
        std::memcpy(out + 28, &minimum, 4);
        std::memcpy(out + 32, &step, 4);
        return STATUS_SUCCESS;
    });
}

NTSTATUS DeviceLevel(PCPROPERTY_REQUEST* request) {
    OpenedNode<ILevelControl> level(request, IID_ILevelControl);
    if (!level) {
        return level.status;
    }
    return request->Verb == kVerbSupport ? DeviceLevelSupport(request, level.control.p)
                                         : LevelGetSet(request, level.control.p);
}

NTSTATUS DeviceSwitch(PCPROPERTY_REQUEST* request) {
    OpenedNode<ISwitchControl> control(request, IID_ISwitchControl);
    if (!control) {
        return control.status;
    }
    if (request->Verb == kVerbSupport) {
        bool members = false;
        // With no members the full size equals the description's 40 bytes, so AnswerSupport alone
        // completes the answer and the members flag is of no interest.
        return AnswerSupport(request, Description(kAccessAll, kDescriptionBytes, VT_BOOL, 0), kDescriptionBytes,
                             &members);
    }
    // A device switch has no channel in its instance data; channel 0 is always used.
    return SwitchGetSet(request, control.control.p, 0);
}

NTSTATUS PinTypeSelector(PCPROPERTY_REQUEST* request) {
    OpenedNode<IPinTypeSelector> selector(request, IID_IPinTypeSelector);
    if (!selector) {
        return selector.status;
    }
    NTSTATUS status;
    if (Is(request, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC)) {
        if (request->Verb == kVerbSupport) {
            return STATUS_NOT_SUPPORTED;
        }
        if (request->Verb != kVerbSet || !ValueFits(request, sizeof(ULONG))) {
            return STATUS_INVALID_PARAMETER;
        }
        // Selecting goes through the device-specific audio property, whereas the list of types and
        // the current type are read through the driver's own set below.
        status = selector->SelectPinType(ValueWord(request));
        if (NT_SUCCESS(status)) {
            request->ValueSize = sizeof(ULONG);
        }
        return status;
    }
    if (Is(request, KSPROPSETID_DvKind13, kDvKind13PinTypes)) {
        ULONG count = 0;
        status = selector->GetPinTypeCount(&count);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // GetPinTypes takes no length, so this check is what ties the unit's count to the fixed
        // array on the stack. It has to come before the list is read.
        if (count > kMaxPinTypes) {
            return STATUS_INVALID_PARAMETER;
        }
        // Two header words, the total size and the count, come before the types: three types need
        // 8 + 3 * 4 = 20 bytes. SizedGet handles the size question before the unit is asked for
        // the list.
        const ULONG needed = 8 + count * sizeof(ULONG);
        status = SizedGet(request, needed);
        if (status != STATUS_SUCCESS) {
            return status;
        }
        ULONG types[kMaxPinTypes] = {};
        status = selector->GetPinTypes(types);
        if (NT_SUCCESS(status)) {
            PutWord(request, 0, needed);
            PutWord(request, 4, count);
            std::memcpy(static_cast<BYTE*>(request->Value) + 8, types, count * sizeof(ULONG));
            request->ValueSize = needed;
        }
        return status;
    }
    if (Is(request, KSPROPSETID_DvKind13, kDvKind13CurrentPinType)) {
        status = SizedGet(request, sizeof(ULONG));
        if (status != STATUS_SUCCESS) {
            return status;
        }
        ULONG pinType = 0;
        status = selector->GetPinType(&pinType);
        if (NT_SUCCESS(status)) {
            PutWord(request, 0, pinType);
            request->ValueSize = sizeof(ULONG);
        }
        return status;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS EffectParamsNode(PCPROPERTY_REQUEST* request) {
    OpenedNode<IEffectParams> effect(request, IID_IEffectParams);
    if (!effect) {
        return effect.status;
    }
    ULONG paramCount = 0;
    // The count is read up front because three of the operations below check their indexes against
    // it. If it cannot be read, every request to the node fails with that status.
    NTSTATUS status = effect->GetParamCount(&paramCount);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Is(request, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC)) {
        if (request->Verb == kVerbSupport) {
            return STATUS_NOT_SUPPORTED;
        }
        if (request->Verb != kVerbSet || !ValueFits(request, sizeof(ULONG))) {
            return STATUS_INVALID_PARAMETER;
        }
        // The set is accepted once it carries a word, but the value is not passed to the unit.
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (*request->PropertyItem->Set != KSPROPSETID_DvEffectParams) {
        return STATUS_INVALID_PARAMETER;
    }
    IEffectParams* params = effect.control.p;
    switch (request->PropertyItem->Id) {
    case kDvEffectGuid: return GetEffectGuidValue(request, params);
    case kDvEffectParamCount: return GetCountValue(request, paramCount);
    case kDvEffectSetParams: return SetEffectParams(request, params, paramCount);
    case kDvEffectGetParams: return GetEffectParams(request, params, paramCount);
    case kDvEffectParamInfo: return GetEffectParamInfo(request, params, paramCount);
    default: return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS SwitchableEffectNode(PCPROPERTY_REQUEST* request) {
    const GUID& set = *request->PropertyItem->Set;
    // The set is tested before the node is opened, so a request from any other set ends with
    // STATUS_UNSUCCESSFUL without the unit being queried.
    if (set != KSPROPSETID_Audio && set != KSPROPSETID_DvKind369C) {
        return STATUS_UNSUCCESSFUL;
    }
    OpenedNode<ISwitchableEffect> effect(request, IID_ISwitchableEffect);
    if (!effect) {
        return effect.status;
    }
    ULONG paramCount = 0;
    NTSTATUS status = effect->GetParamCount(&paramCount);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (set == KSPROPSETID_Audio) {
        if (request->PropertyItem->Id != KSPROPERTY_AUDIO_DEV_SPECIFIC) {
            return STATUS_INVALID_PARAMETER;
        }
        if (request->Verb == kVerbSupport) {
            return STATUS_NOT_SUPPORTED;
        }
        if (!ValueFits(request, sizeof(ULONG))) {
            return STATUS_INVALID_PARAMETER;
        }
        if (request->Verb == kVerbSet) {
            // Only the first byte of the value reaches the unit, though a full word is required.
            // The get below clears that word first for the same reason as SwitchGetSet.
            status = effect->SetEnable(*static_cast<const UCHAR*>(request->Value));
        } else {
            PutWord(request, 0, 0);
            status = effect->GetEnable(static_cast<PUCHAR>(request->Value));
        }
        if (NT_SUCCESS(status)) {
            request->ValueSize = sizeof(ULONG);
        }
        return status;
    }
    ISwitchableEffect* switchable = effect.control.p;
    switch (request->PropertyItem->Id) {
    case kDvSwitchableGuid: return GetEffectGuidValue(request, switchable);
    case kDvSwitchableParamCount: return GetCountValue(request, paramCount);
    case kDvSwitchableParamInfo: return GetEffectParamInfo(request, switchable, paramCount);
    case kDvSwitchableParams:
        // One property id serves both directions. A verb other than set goes to GetEffectParams,
        // which itself refuses everything but get.
        return request->Verb == kVerbSet ? SetEffectParams(request, switchable, paramCount)
                                         : GetEffectParams(request, switchable, paramCount);
    default: return STATUS_INVALID_PARAMETER;
    }
}

// Nodes without controls of their own (the single-input selector): sets are accepted and ignored.
NTSTATUS OtherNode(PCPROPERTY_REQUEST* request) {
    if (!Is(request, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (request->Verb == kVerbGet) {
        return STATUS_UNSUCCESSFUL;
    }
    if (request->Verb == kVerbSet) {
        if (!ValueFits(request, sizeof(ULONG))) {
            return STATUS_INVALID_PARAMETER;
        }
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    // What is left is basic support: it announces set but not get, with one range that spans all
    // 32-bit values, so any word a client sends lies within it.
    bool members = false;
    NTSTATUS status = AnswerSupport(request, Description(kAccessSetSupport, kOtherSupportBytes, VT_UI4, 1),
                                    kOtherSupportBytes, &members);
    if (NT_SUCCESS(status) && members) {
        BYTE* out = static_cast<BYTE*>(request->Value) + kDescriptionBytes;
        const KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_BOUNDS_LONG), 1, 0};
        KSPROPERTY_BOUNDS_LONG bounds{};
        bounds.UnsignedMinimum = 0;
        bounds.UnsignedMaximum = 0xFFFFFFFF;
        std::memcpy(out, &header, kHeaderBytes);
        std::memcpy(out + kHeaderBytes, &bounds, sizeof(bounds));
    }
    return status;
}

// The terminal of a filter property's pin (instance word 0), or null.
ITerminal* TerminalOfPin(const PCPROPERTY_REQUEST* request, NTSTATUS* status) {
    CTopologyMiniport* miniport = MiniportOf(request->MajorTarget);
    ULONG pinId = 0;
    // The record is looked up only if the miniport exists and the instance holds a pin id, and Pin
    // answers null for an id beyond the table. All three failures share one status.
    CTopologyMiniport::PinRecord* pin =
        miniport != nullptr && InstanceWord(request, 0, &pinId) ? miniport->Pin(pinId) : nullptr;
    if (pin == nullptr) {
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return nullptr;
    }
    // The status is set on both ways out, which lets callers leave theirs uninitialised. The
    // returned terminal carries a reference that the caller puts into a Held.
    return Query<ITerminal>(pin->unit, IID_ITerminal, status);
}

// Basic support for filter properties that can only be read. It has no members and, unlike
// AnswerSupport, sets ValueSize to 0 when not even the flags fit, so the client is not told a
// size.
NTSTATUS GetSupportOnly(PCPROPERTY_REQUEST* request) {
    if (!ValueFits(request, sizeof(ULONG))) {
        request->ValueSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (request->ValueSize < kDescriptionBytes) {
        PutWord(request, 0, kAccessGetSupport);
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    const KSPROPERTY_DESCRIPTION d = {kAccessGetSupport, kDescriptionBytes, {}, 0, 0};
    std::memcpy(request->Value, &d, kDescriptionBytes);
    request->ValueSize = kDescriptionBytes;
    return STATUS_SUCCESS;
}

// Jack descriptions of a pin: {total size, count} and `wordsPerJack` words per jack.
NTSTATUS JackAnswer(PCPROPERTY_REQUEST* request, ULONG wordsPerJack) {
    NTSTATUS status;
    Held<ITerminal> terminal{TerminalOfPin(request, &status)};
    if (terminal.p == nullptr) {
        return status;
    }
    if (request->Verb == kVerbSupport) {
        return GetSupportOnly(request);
    }
    // Tested here although SizedGet also refuses other verbs, because filter properties answer
    // STATUS_INVALID_DEVICE_REQUEST where SizedGet would give STATUS_INVALID_PARAMETER.
    if (request->Verb != kVerbGet) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    ULONG count = 0;
    status = terminal->GetJackCount(&count, 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The upper limit keeps the 32-bit sizes below from wrapping: 65535 jacks of seven words need
    // 8 + 65535 * 28 = 1834988 bytes. A pin without jacks is refused instead of getting an empty
    // list.
    if (count == 0 || count > 0xFFFF) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Two jacks need 8 + 2 * 7 * 4 = 64 bytes in the long form and 8 + 2 * 2 * 4 = 24 in the
    // KSJACK_DESCRIPTION2 form.
    const ULONG needed = 8 + count * wordsPerJack * sizeof(ULONG);
    status = SizedGet(request, needed);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    auto* jacks = static_cast<JackRecord*>(
        AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(JackRecord), kTopologyTempTag));
    if (jacks == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The first argument is the size of the array in bytes, not the number of jacks.
    status = terminal->GetJackDescriptions(count * sizeof(JackRecord), jacks, 0);
    if (NT_SUCCESS(status)) {
        PutWord(request, 0, needed);
        PutWord(request, 4, count);
        for (ULONG j = 0; j < count; ++j) {
            const JackRecord& r = jacks[j];
            ULONG words[kJackWords] = {};
            if (wordsPerJack == kJackWords) {
                // The words follow the field order of KSJACK_DESCRIPTION, since they are copied to
                // the client as that structure. Reordering this list would change what clients
                // read.
                const ULONG description[kJackWords] = {r.channelMapping, r.color,          r.connectionType,
                                                       r.geoLocation,    r.genLocation,    r.portConnection,
                                                       r.connected};
                std::memcpy(words, description, sizeof(description));
            } else {
                words[0] = 0; // device state
                // The flag says that detection is missing while the client's bit says that it is
                // present, hence the inverted test.
                words[1] = (r.flags & kJackNoPresenceDetect) == 0 ? JACKDESC2_PRESENCE_DETECT_CAPABILITY : 0;
            }
            std::memcpy(static_cast<BYTE*>(request->Value) + 8 + j * wordsPerJack * sizeof(ULONG), words,
                        wordsPerJack * sizeof(ULONG));
        }
        request->ValueSize = needed;
    }
    ExFreePoolWithTag(jacks, kTopologyTempTag);
    return status;
}

// ---- handlers named by the automation tables ----

NTSTATUS LevelPropertyHandler(PPCPROPERTY_REQUEST request) {
    // Two properties set a level: the standard audio ones and the driver's own. They share the
    // work, but only a set through the driver's own raises the control change event.
    const bool dvLevel = Is(request, KSPROPSETID_DvLevel, kDvLevelSet);
    const ULONG id = request->PropertyItem->Id;
    const bool audio = *request->PropertyItem->Set == KSPROPSETID_Audio &&
                       (id == KSPROPERTY_AUDIO_VOLUMELEVEL || id == KSPROPERTY_AUDIO_BASS ||
                        id == KSPROPERTY_AUDIO_MID || id == KSPROPERTY_AUDIO_TREBLE);
    if (!dvLevel && !audio) {
        return STATUS_INVALID_PARAMETER;
    }
    OpenedNode<ILevelControl> level(request, IID_ILevelControl);
    // A missing record is sorted out before the unit's kind is read, because that read goes
    // through the record.
    if (level.node == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (audio) {
        const ULONG kind = level.node->unit->GetKind();
        // Bass, mid and treble nodes share kToneItems, so a treble request can arrive for a bass
        // node. Each id is accepted only on its own kind of node; otherwise it would change a
        // different control from the one named. The driver's own property carries no kind and
        // skips this test.
        const bool paired = (kind == kNodeVolume && id == KSPROPERTY_AUDIO_VOLUMELEVEL) ||
                            (kind == kNodeBass && id == KSPROPERTY_AUDIO_BASS) ||
                            (kind == kNodeMid && id == KSPROPERTY_AUDIO_MID) ||
                            (kind == kNodeTreble && id == KSPROPERTY_AUDIO_TREBLE);
        if (!paired) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (!level) {
        return level.status;
    }
    NTSTATUS status;
    switch (request->Verb) {
    case kVerbGet: return LevelGetSet(request, level.control.p);
    case kVerbSet:
        status = LevelGetSet(request, level.control.p);
        // The event follows a successful set only, so listeners that react by reading the level
        // find the change already made.
        if (NT_SUCCESS(status) && dvLevel) {
            level.miniport->RaiseControlChange(level.node->id);
        }
        return status;
    case kVerbSupport: return LevelRangesSupport(request, level.control.p);
    default: return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS SwitchPropertyHandler(PPCPROPERTY_REQUEST request) {
    const ULONG id = request->PropertyItem->Id;
    if (*request->PropertyItem->Set != KSPROPSETID_Audio ||
        (id != KSPROPERTY_AUDIO_MUTE && id != KSPROPERTY_AUDIO_AGC && id != KSPROPERTY_AUDIO_LOUDNESS)) {
        return STATUS_INVALID_PARAMETER;
    }
    OpenedNode<ISwitchControl> control(request, IID_ISwitchControl);
    if (!control) {
        return control.status;
    }
    if (request->Verb == kVerbSupport) {
        // A switch is described as a stepped range from 0 to 1 with step 1 for each channel, using
        // the same layout as a level node.
        return ChannelRangesSupport(request, control.control.p, VT_BOOL, 0, 1, 1);
    }
    if (request->Verb != kVerbGet && request->Verb != kVerbSet) {
        return STATUS_INVALID_PARAMETER;
    }
    // Basic support describes all channels at once and is answered above without instance data.
    // Get and set act on one channel and must name it.
    ULONG channel = 0;
    if (!InstanceWord(request, 0, &channel)) {
        return STATUS_INVALID_PARAMETER;
    }
    return SwitchGetSet(request, control.control.p, channel);
}

NTSTATUS MuxPropertyHandler(PPCPROPERTY_REQUEST request) {
    // Both directions carry one word, the selected input, so the size is checked once before the
    // verb is looked at. Basic support is refused further down, and kSelectorItems does not offer
    // it either.
    if (!Is(request, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE) || !ValueFits(request, sizeof(ULONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    OpenedNode<IMuxControl> mux(request, IID_IMuxControl);
    if (!mux) {
        return mux.status;
    }
    NTSTATUS status;
    if (request->Verb == kVerbGet) {
        ULONG input = 0;
        status = mux->GetSelection(&input);
        if (NT_SUCCESS(status)) {
            PutWord(request, 0, input);
        }
    } else if (request->Verb == kVerbSet) {
        status = mux->SetSelection(ValueWord(request));
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status)) {
        request->ValueSize = sizeof(ULONG);
    }
    return status;
}

NTSTATUS DevSpecificHandler(PPCPROPERTY_REQUEST request) {
    CTopologyMiniport* miniport = nullptr;
    CTopologyMiniport::NodeRecord* node = NodeOf(request, &miniport);
    if (node == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG kind = node->unit->GetKind();
    // The node's kind, not the property, picks the function, since the same handler stands in the
    // tables of several kinds. Each function opens the node again for the interface it needs.
    // Device levels and switches have their property checked here; the other functions check it
    // themselves.
    switch (kind) {
    case kNodeDeviceLevel:
    case kNodeDeviceSwitch18:
    case kNodeDeviceSwitch22:
    case kNodeDeviceSwitch23:
    case kNodeDeviceSwitch24:
        if (!Is(request, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC)) {
            return STATUS_INVALID_PARAMETER;
        }
        return kind == kNodeDeviceLevel ? DeviceLevel(request) : DeviceSwitch(request);
    case kNodePinTypeSelector: return PinTypeSelector(request);
    case kNodeEffectParams: return EffectParamsNode(request);
    case kNodeSwitchableEffect: return SwitchableEffectNode(request);
    // A selector node reaches this case when its table is kSingleInputTable, because its kind has
    // no case above.
    default: return OtherNode(request);
    }
}

NTSTATUS NodeInfoHandler(PPCPROPERTY_REQUEST request) {
    if (!Is(request, KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity) || request->Verb != kVerbGet ||
        !ValueFits(request, sizeof(GUID))) {
        return STATUS_INVALID_PARAMETER;
    }
    CTopologyMiniport* miniport = nullptr;
    CTopologyMiniport::NodeRecord* node = NodeOf(request, &miniport);
    if (node == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const GUID* identity = nullptr;
    // Lets a client find out which device-specific node it has found, as these kinds share the
    // same audio property. The switchable effect answers with the GUID of the property set that
    // holds its parameter properties.
    switch (node->unit->GetKind()) {
    case kNodeDeviceLevel: identity = &TLV_NODENAME_LEVEL; break;
    case kNodePinTypeSelector: identity = &TLV_NODENAME_PIN_TYPE_SELECTOR; break;
    case kNodeDeviceSwitch18: identity = &TLV_NODENAME_SWITCH_18; break;
    case kNodeEffectParams: identity = &TLV_NODENAME_EFFECT_PARAMS; break;
    case kNodeDeviceSwitch22: identity = &TLV_NODENAME_SWITCH_22; break;
    case kNodeDeviceSwitch23: identity = &TLV_NODENAME_SWITCH_23; break;
    case kNodeDeviceSwitch24: identity = &TLV_NODENAME_SWITCH_24; break;
    case kNodeSwitchableEffect: identity = &KSPROPSETID_DvKind369C; break;
    default: return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(request->Value, identity, sizeof(GUID));
    request->ValueSize = sizeof(GUID);
    return STATUS_SUCCESS;
}

NTSTATUS VersionHandler(PPCPROPERTY_REQUEST request) {
    if (!Is(request, KSPROPSETID_DvLevel, kDvLevelVersion)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status;
    // The answer is a constant, yet the request must still name a pin whose unit is a terminal;
    // without one it fails before the verb is looked at.
    Held<ITerminal> terminal{TerminalOfPin(request, &status)};
    if (terminal.p == nullptr) {
        return status;
    }
    if (request->Verb != kVerbGet || !ValueFits(request, sizeof(ULONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    PutWord(request, 0, kTopologyVersion);
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS JackDescriptionHandler(PPCPROPERTY_REQUEST request) {
    // The same answer is offered under the standard jack set and under the driver's own set, so a
    // change to the layout affects clients of both.
    if (!Is(request, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION) && !Is(request, KSPROPSETID_DvLevel, kDvLevelJack)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return JackAnswer(request, kJackWords);
}

NTSTATUS JackDescription2Handler(PPCPROPERTY_REQUEST request) {
    if (!Is(request, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The word count is taken from the structure's size, and JackAnswer chooses the layout by
    // comparing it with kJackWords.
    return JackAnswer(request, sizeof(KSJACK_DESCRIPTION2) / sizeof(ULONG));
}

NTSTATUS TerminalInfoHandler(PPCPROPERTY_REQUEST request) {
    if (!Is(request, KSPROPSETID_DvA210, kDvA210TerminalInfo)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status;
    Held<ITerminal> terminal{TerminalOfPin(request, &status)};
    if (terminal.p == nullptr) {
        return status;
    }
    if (request->Verb == kVerbSupport) {
        return GetSupportOnly(request);
    }
    status = SizedGet(request, kTerminalInfoWords * sizeof(ULONG));
    if (status != STATUS_SUCCESS) {
        // Turns SizedGet's refusal of a verb into the status the other filter properties use. The
        // two size answers pass through unchanged, since they carry the needed size.
        return status == STATUS_INVALID_PARAMETER ? STATUS_INVALID_DEVICE_REQUEST : status;
    }
    ULONG info[kTerminalInfoWords] = {};
    status = terminal->GetTerminalInfo(info);
    if (NT_SUCCESS(status)) {
        std::memcpy(request->Value, info, sizeof(info));
        request->ValueSize = sizeof(info);
    }
    return status;
}

NTSTATUS ControlChangeEvent(PPCEVENT_REQUEST request) {
    CTopologyMiniport* miniport = MiniportOf(request->MajorTarget);
    if (miniport == nullptr || request->Node >= miniport->NodeCount()) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (request->Verb) {
    case PCEVENT_VERB_ADD:
        // Both the entry and the port's event interface are needed to register. The entry goes
        // into the port's list, not into one kept by the miniport.
        if (request->EventEntry == nullptr || miniport->PortEvents() == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        miniport->PortEvents()->AddEventToEventList(request->EventEntry);
        return STATUS_SUCCESS;
    // Neither verb touches the list; both just report success for a valid node.
    case PCEVENT_VERB_REMOVE:
    case PCEVENT_VERB_SUPPORT: return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
    }
}

// ---- automation tables ----

constexpr ULONG G = PCPROPERTY_ITEM_FLAG_GET;
constexpr ULONG S = PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG B = PCPROPERTY_ITEM_FLAG_BASICSUPPORT;

// Each table built with an event points to this one entry, so every node that offers the event is
// served by the same handler, which tells nodes apart by the request's node id.
const PCEVENT_ITEM kControlChangeEvent[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, ControlChangeEvent}};

// The item count is deduced from the array, so adding a property to a list needs no second change.
// The table keeps a pointer to the array, which therefore has to outlive it, as the
// namespace-level arrays here do. No methods are offered.
template <ULONG N> constexpr PCAUTOMATION_TABLE Table(const PCPROPERTY_ITEM (&items)[N], bool withEvent) {
    return {sizeof(PCPROPERTY_ITEM), N, items, sizeof(PCMETHOD_ITEM), 0, nullptr,
            sizeof(PCEVENT_ITEM), withEvent ? 1u : 0u, withEvent ? kControlChangeEvent : nullptr, 0};
}

const PCPROPERTY_ITEM kMuteItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, G | S | B, SwitchPropertyHandler}};
const PCPROPERTY_ITEM kVolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, G | S | B, LevelPropertyHandler},
    {&KSPROPSETID_DvLevel, kDvLevelSet, S, LevelPropertyHandler}};
// One list for three kinds of node, so each advertises all three tone ids; LevelPropertyHandler
// rejects those that do not fit the node.
const PCPROPERTY_ITEM kToneItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, G | S | B, LevelPropertyHandler},
                                      {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, G | S | B, LevelPropertyHandler},
                                      {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, G | S | B, LevelPropertyHandler},
                                      {&KSPROPSETID_DvLevel, kDvLevelSet, S, LevelPropertyHandler}};
const PCPROPERTY_ITEM kAgcItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, G | S | B, SwitchPropertyHandler}};
const PCPROPERTY_ITEM kLoudnessItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, G | S | B, SwitchPropertyHandler}};
const PCPROPERTY_ITEM kSelectorItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, G | S, MuxPropertyHandler}};
const PCPROPERTY_ITEM kSingleInputItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, G | S | B, DevSpecificHandler}};
const PCPROPERTY_ITEM kDeviceSpecificItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, G | S | B, DevSpecificHandler},
    {&KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity, G, NodeInfoHandler}};
// The flags decide which verbs are offered, and the handler must agree with them: the selection
// can be set but is read back through the current-type property, which offers get only.
const PCPROPERTY_ITEM kPinTypeSelectorItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, S | B, DevSpecificHandler},
    {&KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity, G, NodeInfoHandler},
    {&KSPROPSETID_DvKind13, kDvKind13PinTypes, G, DevSpecificHandler},
    {&KSPROPSETID_DvKind13, kDvKind13CurrentPinType, G, DevSpecificHandler}};
const PCPROPERTY_ITEM kEffectParamsItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, S | B, DevSpecificHandler},
    {&KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity, G, NodeInfoHandler},
    {&KSPROPSETID_DvEffectParams, kDvEffectGuid, G, DevSpecificHandler},
    {&KSPROPSETID_DvEffectParams, kDvEffectParamCount, G, DevSpecificHandler},
    {&KSPROPSETID_DvEffectParams, kDvEffectSetParams, S, DevSpecificHandler},
    {&KSPROPSETID_DvEffectParams, kDvEffectGetParams, G, DevSpecificHandler},
    {&KSPROPSETID_DvEffectParams, kDvEffectParamInfo, G, DevSpecificHandler}};
// Enabling uses the device-specific audio property in both directions. Parameters are read and
// written under a single id, whereas kEffectParamsItems has one id for each direction.
const PCPROPERTY_ITEM kSwitchableEffectItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, G | S | B, DevSpecificHandler},
    {&KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity, G, NodeInfoHandler},
    {&KSPROPSETID_DvKind369C, kDvSwitchableGuid, G, DevSpecificHandler},
    {&KSPROPSETID_DvKind369C, kDvSwitchableParamCount, G, DevSpecificHandler},
    {&KSPROPSETID_DvKind369C, kDvSwitchableParamInfo, G, DevSpecificHandler},
    {&KSPROPSETID_DvKind369C, kDvSwitchableParams, G | S, DevSpecificHandler},
    {&KSPROPSETID_DvKind26, 1, G | S, DevSpecificHandler}};
// These belong to the filter, not to a node, so their handlers find the pin from the first
// instance word through TerminalOfPin.
const PCPROPERTY_ITEM kFilterItems[] = {
    {&KSPROPSETID_DvLevel, kDvLevelVersion, G, VersionHandler},
    {&KSPROPSETID_DvLevel, kDvLevelJack, G | B, JackDescriptionHandler},
    {&KSPROPSETID_DvA210, kDvA210TerminalInfo, G | B, TerminalInfoHandler},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, G | B, JackDescriptionHandler},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, G | B, JackDescription2Handler}};

const PCAUTOMATION_TABLE kMuteTable = Table(kMuteItems, true);
const PCAUTOMATION_TABLE kVolumeTable = Table(kVolumeItems, true);
const PCAUTOMATION_TABLE kToneTable = Table(kToneItems, true);
const PCAUTOMATION_TABLE kAgcTable = Table(kAgcItems, true);
const PCAUTOMATION_TABLE kLoudnessTable = Table(kLoudnessItems, true);
// The flag has to be true for nodes whose control changes are to be announced, since clients can
// register only for events listed in the node's table.
const PCAUTOMATION_TABLE kSelectorTable = Table(kSelectorItems, false);
const PCAUTOMATION_TABLE kSingleInputTable = Table(kSingleInputItems, false);
const PCAUTOMATION_TABLE kDeviceSpecificTable = Table(kDeviceSpecificItems, true);
const PCAUTOMATION_TABLE kPinTypeSelectorTable = Table(kPinTypeSelectorItems, true);
const PCAUTOMATION_TABLE kEffectParamsTable = Table(kEffectParamsItems, false);
const PCAUTOMATION_TABLE kSwitchableEffectTable = Table(kSwitchableEffectItems, true);
const PCAUTOMATION_TABLE kFilterTable = Table(kFilterItems, false);

} // namespace

// Tables are constant and shared by all nodes of a kind, so the returned pointer stays valid while
// the driver is loaded and must not be freed. A kind without a case gets null and thus no
// handlers.
const PCAUTOMATION_TABLE* TopologyNodeAutomation(ULONG kind, ULONG inputCount) {
    switch (kind) {
    case kNodeMute: return &kMuteTable;
    case kNodeVolume: return &kVolumeTable;
    case kNodeBass:
    case kNodeMid:
    case kNodeTreble: return &kToneTable;
    case kNodeAgc: return &kAgcTable;
    case kNodeLoudness: return &kLoudnessTable;
    // The source can be chosen only if there are two inputs or more. With one, the node gets the
    // device-specific property instead, which DevSpecificHandler passes on to OtherNode.
    case kNodeSelector: return inputCount >= 2 ? &kSelectorTable : &kSingleInputTable;
    case kNodeDeviceLevel:
    case kNodeDeviceSwitch18:
    case kNodeDeviceSwitch22:
    case kNodeDeviceSwitch23:
    case kNodeDeviceSwitch24: return &kDeviceSpecificTable;
    case kNodePinTypeSelector: return &kPinTypeSelectorTable;
    case kNodeEffectParams: return &kEffectParamsTable;
    case kNodeSwitchableEffect: return &kSwitchableEffectTable;
    default: return nullptr;
    }
}

const PCAUTOMATION_TABLE* TopologyFilterAutomation() {
    return &kFilterTable;
}
