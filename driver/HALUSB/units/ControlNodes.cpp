/*
 * Implements topology nodes that keep their state in memory: switches, levels, a selector,
 * terminals, a sum, a clock, a pin type selector and effect descriptions. Init or SetSourceIds
 * allocates a node's arrays, and the accessors then check arguments against the stored counts
 * before touching them. A pin type change travels from CPinTypeNode::SelectPinType through its
 * listeners to switch and level nodes, which then report a different channel count. Interface
 * queries are matched in the derived class first and passed down to its base.
 */
#include "ControlNodes.h"

#include <cstring>

namespace {

// The caller casts to the wanted interface first, because under multiple inheritance each
// interface can sit at its own address and the PVOID must hold exactly that one. The added
// reference belongs to whoever asked.
template <typename T> NTSTATUS Answer(T* iface, PVOID* object, CUnknown* owner) {
    *object = iface;
    owner->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Takes the pointer by reference and clears it, so a second call does nothing. The tag must be the
// one the block was allocated with.
template <typename T> void FreeArray(T*& block, ULONG tag) {
    if (block != nullptr) {
        ExFreePoolWithTag(block, tag);
        block = nullptr;
    }
}

// A paged or non-paged copy of count elements, or null when the pool refuses.
template <typename T> T* CopyArray(POOL_TYPE pool, const T* source, ULONG count, ULONG tag) {
    // The count is widened before the multiplication, so on a 64-bit build the size does not wrap
    // at 32 bits. With a null source the block keeps its zeros, which is how switches and levels
    // get their starting values.
    T* copy = static_cast<T*>(AllocateZeroedPool(pool, SIZE_T(count) * sizeof(T), tag));
    if (copy != nullptr && source != nullptr) {
        std::memcpy(copy, source, SIZE_T(count) * sizeof(T));
    }
    return copy;
}

// A count of 0 never touches the list, which may then be null.
bool Contains(const ULONG* list, ULONG count, ULONG value) {
    for (ULONG i = 0; i < count; ++i) {
        if (list[i] == value) {
            return true;
        }
    }
    return false;
}

// An extensible format carries its real tag in the low 16 bits of the subformat GUID: the PCM
// subformat starts with 00000001 and gives 1, which is WAVE_FORMAT_PCM. SubFormat is read in that
// case alone, so a plain, shorter format structure works as well.
USHORT EffectiveFormatTag(const WAVEFORMATEXTENSIBLE* format) {
    if (format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        return USHORT(format->SubFormat.Data1 & 0xFFFF);
    }
    return format->Format.wFormatTag;
}

} // namespace

// Pin types 0, 1, 4 and 6 report every channel, other types at most two. With 8 channels, type 1
// reports 8 and type 2 reports 2; a mono node reports 1 for either.
ULONG ReportedChannelCount(ULONG pinType, ULONG channelCount) {
    if (pinType == 0 || pinType == 1 || pinType == 4 || pinType == 6) {
        return channelCount;
    }
    return channelCount < 3 ? channelCount : 2;
}

// ---- switch ----

CSwitchNode::~CSwitchNode() {
    FreeArray(values, kSwitchValueTag);
}

// A null object pointer matches nothing here and is left to the base class to answer.
NTSTATUS CSwitchNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr) {
        if (iid == IID_ISwitchControl) {
            return Answer(static_cast<ISwitchControl*>(this), object, this);
        }
        if (iid == IID_IPinTypeListener) {
            return Answer(static_cast<IPinTypeListener*>(this), object, this);
        }
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

// The limit is the full channelCount and not the number GetChannelCount reports, so channels
// beyond the reported two can still be read and written.
NTSTATUS CSwitchNode::GetValue(ULONG channel, PUCHAR value) {
    if (channel >= channelCount || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *value = values[channel];
    return STATUS_SUCCESS;
}

NTSTATUS CSwitchNode::SetValue(ULONG channel, UCHAR value) {
    if (channel >= channelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    values[channel] = value;
    return STATUS_SUCCESS;
}

NTSTATUS CSwitchNode::GetChannelCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = ReportedChannelCount(pinType, channelCount);
    return STATUS_SUCCESS;
}

// The new block and the source id are both obtained before the old array is dropped, so a failed
// call leaves the previous values and count in use. A successful repeat starts every channel at 0
// again.
NTSTATUS CSwitchNode::Init(ULONG sourceId, ULONG count) {
    // A count of 0 still allocates one element, so null means only that memory ran out.
    // channelCount stays 0 in that case and every channel number is refused.
    PUCHAR block = CopyArray<UCHAR>(NonPagedPoolNx, nullptr, count ? count : 1, kSwitchValueTag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SetSourceIds(1, &sourceId);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(block, kSwitchValueTag);
        return status;
    }
    FreeArray(values, kSwitchValueTag);
    values = block;
    channelCount = count;
    return STATUS_SUCCESS;
}

// Changes the reported channel count and nothing else; the stored values are kept. The success
// status also lets CPinTypeNode::NotifyListeners go on to the next listener.
NTSTATUS CSwitchNode::OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT) {
    pinType = type;
    return STATUS_SUCCESS;
}

// ---- software mute ----

CSoftMuteNode::~CSoftMuteNode() {
    FreeArray(state, kSoftMuteTag);
}

NTSTATUS CSoftMuteNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ISoftwareProcessing) {
        return Answer(static_cast<ISoftwareProcessing*>(this), object, this);
    }
    return CSwitchNode::NonDelegatingQueryInterface(iid, object);
}

// One mute byte serves the whole stream, hence exactly one channel. That byte is allocated once
// and kept when Init runs again, so a mute already set survives, while the base class gets a fresh
// values array.
NTSTATUS CSoftMuteNode::Init(ULONG sourceId, ULONG count) {
    if (count != 1) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (state == nullptr) {
        state = CopyArray<UCHAR>(NonPagedPoolNx, nullptr, 1, kSoftMuteTag);
        if (state == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return CSwitchNode::Init(sourceId, 1);
}

// Reads the byte that Process acts on, not the base class's array.
NTSTATUS CSoftMuteNode::GetValue(ULONG channel, PUCHAR value) {
    if (channel >= channelCount || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *value = *state;
    return STATUS_SUCCESS;
}

// Writes both copies: state is what Process and GetValue use, values[0] keeps the base class's
// array in step.
NTSTATUS CSoftMuteNode::SetValue(ULONG channel, UCHAR value) {
    if (channel >= channelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    *state = value;
    values[0] = value;
    return STATUS_SUCCESS;
}

// Silences the buffer in place while the mute byte is non-zero. Unmuted, not yet initialized or
// given a null pointer, it returns success and leaves the data alone, so it can sit in a
// processing chain unconditionally.
NTSTATUS CSoftMuteNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    if (state == nullptr || *state == 0 || format == nullptr || data == nullptr) {
        return STATUS_SUCCESS;
    }
    if (EffectiveFormatTag(format) == WAVE_FORMAT_PCM) {
        // With the PCM tag, data is an array of nChannels pointers to separate float buffers, and
        // null entries are skipped. For 2 channels and 480 frames, two buffers of 1920 bytes each
        // are cleared. All-zero bytes are 0.0f.
        float** channels = static_cast<float**>(data);
        for (ULONG c = 0; c < format->Format.nChannels; ++c) {
            if (channels[c] != nullptr) {
                std::memset(channels[c], 0, SIZE_T(frames) * sizeof(float));
            }
        }
    } else {
        // With other tags, data is one interleaved buffer. A block alignment of 8 and 480 frames
        // clear 3840 bytes.
        std::memset(data, 0, SIZE_T(format->Format.nBlockAlign) * frames);
    }
    return STATUS_SUCCESS;
}

// ---- level ----

CLevelNode::~CLevelNode() {
    FreeArray(levels, kLevelValueTag);
}

NTSTATUS CLevelNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr) {
        if (iid == IID_ILevelControl) {
            return Answer(static_cast<ILevelControl*>(this), object, this);
        }
        if (iid == IID_IPinTypeListener) {
            return Answer(static_cast<IPinTypeListener*>(this), object, this);
        }
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CLevelNode::GetLevel(ULONG channel, PLONG level) {
    if (channel >= channelCount || level == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *level = levels[channel];
    return STATUS_SUCCESS;
}

// The level is stored as given; the limits from Init are only reported, through GetRange.
NTSTATUS CLevelNode::SetLevel(ULONG channel, LONG level) {
    if (channel >= channelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    levels[channel] = level;
    return STATUS_SUCCESS;
}

// All three pointers are checked before the first write, so a failed call fills none of them. The
// order is maximum, minimum, step, the same as in Init; since all are LONG, swapped arguments
// would compile unnoticed.
NTSTATUS CLevelNode::GetRange(PLONG outMaximum, PLONG outMinimum, PLONG outStep) {
    if (outMaximum == nullptr || outMinimum == nullptr || outStep == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *outMaximum = maximum;
    *outMinimum = minimum;
    *outStep = step;
    return STATUS_SUCCESS;
}

NTSTATUS CLevelNode::GetChannelCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = ReportedChannelCount(pinType, channelCount);
    return STATUS_SUCCESS;
}

// Follows the same order as CSwitchNode::Init: allocate, set the source, then replace, so failure
// keeps the old levels and range.
NTSTATUS CLevelNode::Init(ULONG sourceId, ULONG count, LONG max, LONG min, LONG stepSize) {
    // The levels are in paged pool, unlike the switch values, so the methods that touch them must
    // run below DISPATCH_LEVEL.
    PLONG block = CopyArray<LONG>(PagedPool, nullptr, count ? count : 1, kLevelValueTag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SetSourceIds(1, &sourceId);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(block, kLevelValueTag);
        return status;
    }
    FreeArray(levels, kLevelValueTag);
    levels = block;
    channelCount = count;
    maximum = max;
    minimum = min;
    step = stepSize;
    return STATUS_SUCCESS;
}

NTSTATUS CLevelNode::OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT) {
    pinType = type;
    return STATUS_SUCCESS;
}

// ---- selector ----

CMuxNode::~CMuxNode() {
    // Gives back the references held on the links and deletes the list itself.
    ReleaseEntriesAndDelete<ISelectorLink>(links);
}

NTSTATUS CMuxNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IMuxControl) {
        return Answer(static_cast<IMuxControl*>(this), object, this);
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CMuxNode::GetSelection(PULONG input) {
    if (input == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *input = selection;
    return STATUS_SUCCESS;
}

// Tells the links twice, around the change. Going from input 1 to 2, each link gets
// OnSelectionChanging(2, 1) while GetSelection still answers 1, and then OnSelectionChanged(2)
// once it answers 2. Choosing the current input again runs both passes too.
NTSTATUS CMuxNode::SetSelection(ULONG input) {
    if (input > sourceCount) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG previous = selection;
    PVOID item = nullptr;
    if (links != nullptr) {
        for (CKernelList::Node* pos = links->GetHeadPosition(); links->GetNext(pos, &item);) {
            // A failing link ends this pass but does not veto the change: the selection is stored
            // and the second pass still starts from the head of the list.
            if (!NT_SUCCESS(static_cast<PSELECTORLINK>(item)->OnSelectionChanging(input, previous))) {
                break;
            }
        }
    }
    selection = input;
    if (links != nullptr) {
        for (CKernelList::Node* pos = links->GetHeadPosition(); links->GetNext(pos, &item);) {
            if (!NT_SUCCESS(static_cast<PSELECTORLINK>(item)->OnSelectionChanged(input))) {
                break;
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CMuxNode::GetInputCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = sourceCount;
    return STATUS_SUCCESS;
}

NTSTATUS CMuxNode::AddSelectorLink(PSELECTORLINK link) {
    return AddReferenced(links, link);
}

// Also creates the link list, so it is there once the sources are set. A repeated call keeps the
// existing list and its links.
NTSTATUS CMuxNode::SetSourceIds(ULONG count, const ULONG* ids) {
    if (links == nullptr) {
        links = new (NonPagedPoolNx, kSelectorTag) CKernelList();
        if (links == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    return CUnitBase::SetSourceIds(count, ids);
}

// ---- terminals ----

CTerminalNode::~CTerminalNode() {
    FreeArray(pinTypes, kTerminalTag);
    FreeArray(jacks, kTerminalTag);
}

NTSTATUS CTerminalNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ITerminal) {
        return Answer(static_cast<ITerminal*>(this), object, this);
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

// The copy is made before the lock is taken, so readers do not wait for the allocation and a
// failure leaves the old records in place. A count of 0 removes the records.
NTSTATUS CTerminalNode::ReplaceJacks(ULONG count, const JackRecord* records) {
    if (count != 0 && records == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    JackRecord* jackCopy = nullptr;
    if (count != 0) {
        jackCopy = CopyArray(PagedPool, records, count, kTerminalTag);
        if (jackCopy == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    CMutexLockScope lock(recordsLock);
    FreeArray(jacks, kTerminalTag);
    jacks = jackCopy;
    jackCount = count;
    return STATUS_SUCCESS;
}

// Needs between 1 and kMaxPinTypes types, while jacks are optional. Both copies exist before
// anything is replaced, so a failed allocation changes nothing.
NTSTATUS CTerminalNode::InitTerminal(ULONG typeCount, const ULONG* types, ULONG count, const JackRecord* records) {
    if (typeCount < 1 || typeCount > kMaxPinTypes || types == nullptr || (count != 0 && records == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    PULONG typeCopy = CopyArray(PagedPool, types, typeCount, kTerminalTag);
    if (typeCopy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    JackRecord* jackCopy = nullptr;
    if (count != 0) {
        jackCopy = CopyArray(PagedPool, records, count, kTerminalTag);
        if (jackCopy == nullptr) {
            // The type copy is not yet owned by the node, so it has to be freed here.
            ExFreePoolWithTag(typeCopy, kTerminalTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Arrays and counts change together under the lock, so a reader cannot pair a new count with
    // an old array.
    CMutexLockScope lock(recordsLock);
    FreeArray(pinTypes, kTerminalTag);
    FreeArray(jacks, kTerminalTag);
    pinTypes = typeCopy;
    pinTypeCount = typeCount;
    // The first type of the list becomes current, whatever was selected before.
    pinType = pinTypes[0];
    jacks = jackCopy;
    jackCount = count;
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalNode::GetPinType(PULONG out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    CMutexLockScope lock(recordsLock);
    *out = pinType;
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalNode::GetPinTypeCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    CMutexLockScope lock(recordsLock);
    *count = pinTypeCount;
    return STATUS_SUCCESS;
}

// There is no size argument: out must have room for as many entries as GetPinTypeCount reports.
NTSTATUS CTerminalNode::GetPinTypes(PULONG out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    CMutexLockScope lock(recordsLock);
    if (pinTypeCount != 0) {
        std::memcpy(out, pinTypes, SIZE_T(pinTypeCount) * sizeof(ULONG));
    }
    return STATUS_SUCCESS;
}

// Accepts types of the list only. Unlike CPinTypeNode::SelectPinType, it informs no listeners.
NTSTATUS CTerminalNode::SelectPinType(ULONG type) {
    CMutexLockScope lock(recordsLock);
    if (pinTypeCount == 0 || !Contains(pinTypes, pinTypeCount, type)) {
        return STATUS_INVALID_PARAMETER;
    }
    pinType = type;
    return STATUS_SUCCESS;
}

// The position argument is ignored, because the node has one set of jacks for all its pin types.
NTSTATUS CTerminalNode::GetJackCount(PULONG count, ULONG) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    CMutexLockScope lock(recordsLock);
    *count = jackCount;
    return STATUS_SUCCESS;
}

// Copies as many bytes as both sides allow: a short buffer gets the leading part of the records
// with success, and a larger one keeps its tail unchanged. A node without jacks answers
// STATUS_INVALID_PARAMETER. The lock comes first because jackCount is part of the check.
NTSTATUS CTerminalNode::GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG) {
    CMutexLockScope lock(recordsLock);
    if (bytes == 0 || buffer == nullptr || jackCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T have = SIZE_T(jackCount) * sizeof(JackRecord);
    std::memcpy(buffer, jacks, bytes < have ? bytes : have);
    return STATUS_SUCCESS;
}

// Copies the whole array, so the caller's buffer must hold all its words; SetTerminalInfo likewise
// reads that many.
NTSTATUS CTerminalNode::GetTerminalInfo(PULONG info) {
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(info, terminalInfo, sizeof(terminalInfo));
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalNode::SetTerminalInfo(const ULONG* info) {
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(terminalInfo, info, sizeof(terminalInfo));
    return STATUS_SUCCESS;
}

// A source terminal starts a path, so unlike the sink below it takes no source id.
NTSTATUS CSourceTerminalNode::Init(ULONG typeCount, const ULONG* types, ULONG count, const JackRecord* records) {
    return InitTerminal(typeCount, types, count, records);
}

NTSTATUS CSinkTerminalNode::Init(ULONG sourceId, ULONG typeCount, const ULONG* types, ULONG count,
                                 const JackRecord* records) {
    NTSTATUS status = InitTerminal(typeCount, types, count, records);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A sink has exactly one source, set once the types and jacks are in place.
    return SetSourceIds(1, &sourceId);
}

// ---- sum ----

NTSTATUS CSumNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr) {
        if (iid == IID_ISumTerminalMode) {
            return Answer(static_cast<ISumTerminalMode*>(this), object, this);
        }
        // The base class would answer ITerminal for any sum node, so the request is stopped here
        // until terminal mode is on. ISumTerminalMode is answered in both modes, which lets a
        // caller switch the mode either way.
        if (iid == IID_ITerminal && !terminalMode) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    return CTerminalNode::NonDelegatingQueryInterface(iid, object);
}

// Makes the node appear either as a source terminal or as a sum. A node with 3 sources shows 0
// while in terminal mode and 3 again afterwards: the ids stay stored and savedSourceCount
// remembers how many there are.
NTSTATUS CSumNode::SetTerminalMode(UCHAR asTerminal) {
    terminalMode = asTerminal ? 1 : 0;
    if (terminalMode) {
        kind = kNodeSourceTerminal;
        sourceCount = 0;
    } else {
        kind = kNodeSum;
        // Without stored ids the count must be 0, or a reader would index a null array.
        sourceCount = sourceIds != nullptr ? savedSourceCount : 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CSumNode::SetSourceIds(ULONG count, const ULONG* ids) {
    // The stereo-mix input: one internal analogue jack, front left and right, always connected.
    static const ULONG kStereoMix = 16;
    static const JackRecord kStereoMixJack = {3, 0, 7, 14, 1, 1, 0, 1, 0};
    // The terminal data is prepared whatever the mode, so SetTerminalMode can switch later without
    // allocating.
    NTSTATUS status = InitTerminal(1, &kStereoMix, 1, &kStereoMixJack);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CTerminalNode::SetSourceIds(count, ids);
    if (NT_SUCCESS(status)) {
        // Saved only on success, so SetTerminalMode does not restore a count whose ids were not
        // accepted.
        savedSourceCount = count;
    }
    return status;
}

// ---- clock ----

CClockNode::~CClockNode() {
    FreeArray(rates, kClockTag);
}

NTSTATUS CClockNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IClockSource) {
        return Answer(static_cast<IClockSource*>(this), object, this);
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

// *count is the capacity on entry and the number of rates on return. With 4 rates stored, a
// capacity of 3 is refused and *count keeps its 3; a capacity of 8 comes back as 4.
NTSTATUS CClockNode::GetSupportedRates(PULONG count, PULONG out) {
    if (count == nullptr || out == nullptr || *count < rateCount) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = rateCount;
    if (rateCount != 0) {
        std::memcpy(out, rates, SIZE_T(rateCount) * sizeof(ULONG));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CClockNode::GetSupportedRateCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = rateCount;
    return STATUS_SUCCESS;
}

// Records the rate without looking it up in the supported list; GetSampleRate returns it as given.
NTSTATUS CClockNode::SetSampleRate(ULONG rate) {
    currentRate = rate;
    return STATUS_SUCCESS;
}

NTSTATUS CClockNode::GetSampleRate(PULONG rate) {
    if (rate == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *rate = currentRate;
    return STATUS_SUCCESS;
}

// The clock is reported valid unconditionally; no state is consulted.
NTSTATUS CClockNode::GetClockValid(PUCHAR valid) {
    if (valid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *valid = 1;
    return STATUS_SUCCESS;
}

// Replaces the list of supported rates and leaves currentRate alone. The old list is freed only
// once the copy exists, so a failure keeps it.
NTSTATUS CClockNode::Init(ULONG count, const ULONG* list) {
    if (count > kMaxClockRates || list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG copy = CopyArray(NonPagedPoolNx, list, count ? count : 1, kClockTag);
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    FreeArray(rates, kClockTag);
    rates = copy;
    rateCount = count;
    return STATUS_SUCCESS;
}

// ---- pin type selector ----

CPinTypeNode::~CPinTypeNode() {
    // Gives back the references held on the listeners before the list goes away.
    ReleaseEntriesAndDelete<IPinTypeListener>(listeners);
    FreeArray(pinTypes, kTerminalTag);
}

NTSTATUS CPinTypeNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IPinTypeSelector) {
        return Answer(static_cast<IPinTypeSelector*>(this), object, this);
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CPinTypeNode::GetPinType(PULONG out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = pinType;
    return STATUS_SUCCESS;
}

NTSTATUS CPinTypeNode::GetPinTypeCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = pinTypeCount;
    return STATUS_SUCCESS;
}

NTSTATUS CPinTypeNode::GetPinTypes(PULONG out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (pinTypeCount != 0) {
        std::memcpy(out, pinTypes, SIZE_T(pinTypeCount) * sizeof(ULONG));
    }
    return STATUS_SUCCESS;
}

// Stops at the first listener that fails and returns its status, so those after it in the list are
// not told. Without a list there is nobody to tell, which counts as success.
NTSTATUS CPinTypeNode::NotifyListeners(ULONG type, PCALLBACK_OBJECT callbackObject) {
    if (listeners == nullptr) {
        return STATUS_SUCCESS;
    }
    PVOID item = nullptr;
    for (CKernelList::Node* pos = listeners->GetHeadPosition(); listeners->GetNext(pos, &item);) {
        NTSTATUS status = static_cast<PPINTYPELISTENER>(item)->OnPinTypeChanged(type, callbackObject);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// With the types {1, 2} and 1 current, selecting 2 notifies the listeners, selecting 2 again
// succeeds without a call, and selecting 3 is refused.
NTSTATUS CPinTypeNode::SelectPinType(ULONG type) {
    if (pinTypeCount == 0 || !Contains(pinTypes, pinTypeCount, type)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (type == pinType) {
        return STATUS_SUCCESS;
    }
    // Stored before the listeners run, so one that asks for the pin type gets the new one. A
    // listener's failure is returned to the caller, but the new type stays.
    pinType = type;
    changed = TRUE;
    return NotifyListeners(type, nullptr);
}

// A listener is not called with the current type on joining; it hears of the next change.
NTSTATUS CPinTypeNode::AddPinTypeListener(PPINTYPELISTENER listener) {
    return AddReferenced(listeners, listener);
}

// Makes the first type current without notifying anyone. The listener list is created once and
// kept by later calls, so listeners already added stay registered when the types are replaced.
NTSTATUS CPinTypeNode::Init(ULONG sourceId, ULONG count, const ULONG* types) {
    if (count < 1 || count > kMaxPinTypes || types == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PULONG copy = CopyArray(PagedPool, types, count, kTerminalTag);
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (listeners == nullptr) {
        listeners = new (NonPagedPoolNx, kTerminalTag) CKernelList();
        if (listeners == nullptr) {
            // The copy is still local here and in the branch below, so each failure has to free
            // it.
            ExFreePoolWithTag(copy, kTerminalTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS status = SetSourceIds(1, &sourceId);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(copy, kTerminalTag);
        return status;
    }
    FreeArray(pinTypes, kTerminalTag);
    pinTypes = copy;
    pinTypeCount = count;
    pinType = pinTypes[0];
    return STATUS_SUCCESS;
}

// ---- effect blocks ----

NTSTATUS CEffectParamNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IEffectParams) {
        return Answer(static_cast<IEffectParams*>(this), object, this);
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

// Hands out a copy of the identifier; together with GetParamCount it describes the effect without
// changing it.
NTSTATUS CEffectParamNode::GetEffectGuid(GUID* guid) {
    if (guid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *guid = effectGuid;
    return STATUS_SUCCESS;
}

NTSTATUS CEffectParamNode::GetParamCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = paramCount;
    return STATUS_SUCCESS;
}

// Falls back to CUnitBase directly, not to CEffectParamNode, which is why this class has its own
// effect GUID and parameter count methods.
NTSTATUS CSwitchableEffectNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ISwitchableEffect) {
        return Answer(static_cast<ISwitchableEffect*>(this), object, this);
    }
    return CUnitBase::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CSwitchableEffectNode::GetEffectGuid(GUID* guid) {
    if (guid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *guid = effectGuid;
    return STATUS_SUCCESS;
}

NTSTATUS CSwitchableEffectNode::SetEnable(UCHAR value) {
    enable = value;
    return STATUS_UNSUCCESSFUL;
}

// A null pointer gives STATUS_UNSUCCESSFUL here, whereas GetEffectGuid and GetParamCount answer
// STATUS_INVALID_PARAMETER.
NTSTATUS CSwitchableEffectNode::GetEnable(PUCHAR value) {
    if (value == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *value = enable;
    return STATUS_SUCCESS;
}

NTSTATUS CSwitchableEffectNode::GetParamCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = paramCount;
    return STATUS_SUCCESS;
}
