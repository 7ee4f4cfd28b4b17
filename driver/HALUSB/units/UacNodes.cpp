/*
 * Ties topology nodes to the control interfaces of the units behind them and keeps three copies of
 * a control's value in step: the device's, the node's cached one and the saved setting. Attach has
 * to come first, since it finds the interface, sets up the node and seeds the cache, where a
 * usable saved value wins over the device's. A set is sent to the device before cache and setting
 * follow, so a refusal leaves both as they were. RestoreValues pushes cached values to the device,
 * and ReadBackValues takes the device's state into the node. For channel values, selectors and pin
 * types, m_ValueLock spans these steps; the effect switch has its own lock, and a spin lock for
 * the state it publishes.
 */
#include "UacNodes.h"

#include "FloatingPointBracket.h"
#include "HalTopology.h"
#include "SettingsRegistry.h"
#include "ipps.h"

#include <cmath>
#include <cstring>

namespace {

constexpr ULONG kTerminalRecordTag = POOL_TAG("Term");
constexpr ULONG kMixTag = POOL_TAG("TMix");

// A COM answer hands its caller a reference, so the count goes up before success is returned.
template <typename T> NTSTATUS Answer(T* iface, PVOID* object, CUnknown* owner) {
    *object = iface;
    owner->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Linear search; an empty list contains nothing, so a null list with a count of 0 is never read.
bool Contains(const ULONG* list, ULONG count, ULONG value) {
    for (ULONG i = 0; i < count; ++i) {
        if (list[i] == value) {
            return true;
        }
    }
    return false;
}

// count zero ids (temporary array) as the node's sources.
NTSTATUS SetZeroSources(PUNIT node, ULONG count, ULONG tag) {
    // No sources means no temporary array, so a count of 0 cannot fail for lack of memory here.
    if (count == 0) {
        return node->SetSourceIds(0, nullptr);
    }
    // The count is widened before the multiplication, so on 64-bit builds the size does not wrap.
    // The zeroed pool already holds the wanted ids.
    PULONG ids = static_cast<PULONG>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(ULONG), tag));
    if (ids == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = node->SetSourceIds(count, ids);
    // The array goes away whether or not the ids were taken, so the node must not rely on it after
    // the call.
    ExFreePoolWithTag(ids, tag);
    return status;
}

// The jack records of a terminal position (paged, "Term"); none when the terminal has none.
NTSTATUS ReadUnitJacks(PTERMINAL terminal, ULONG position, ULONG* count, JackRecord** records) {
    *count = 0;
    *records = nullptr;
    ULONG jacks = 0;
    // A count that cannot be read is treated like a count of 0: success with no records, so the
    // terminal still gets its node.
    if (!NT_SUCCESS(terminal->GetJackCount(&jacks, position)) || jacks == 0) {
        return STATUS_SUCCESS;
    }
    // With at most 65535 jacks, the byte count passed on as a ULONG cannot wrap for a record of up
    // to 65537 bytes.
    if (jacks > 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    // Zeroed, so records that a failing description read does not reach hold zeros and not stale
    // pool contents.
    auto* block = static_cast<JackRecord*>(
        AllocateZeroedPool(PagedPool, SIZE_T(jacks) * sizeof(JackRecord), kTerminalRecordTag));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A failed connection-state read still leaves the records copied (shown disconnected).
    terminal->GetJackDescriptions(jacks * ULONG(sizeof(JackRecord)), block, position);
    *count = jacks;
    *records = block;
    return STATUS_SUCCESS;
}

// The jack records of a terminal position handed to use, and freed after it; a failed read is
// answered as it is.
template <typename Use> NTSTATUS WithUnitJacks(PTERMINAL terminal, ULONG position, Use use) {
    // Both start out empty, so a failed read neither calls use nor frees anything. A terminal
    // without jacks still calls use, with 0 and null. The records live only during use, which must
    // not keep the pointer.
    ULONG count = 0;
    JackRecord* records = nullptr;
    NTSTATUS status = ReadUnitJacks(terminal, position, &count, &records);
    if (NT_SUCCESS(status)) {
        status = use(count, records);
    }
    if (records != nullptr) {
        ExFreePoolWithTag(records, kTerminalRecordTag);
    }
    return status;
}

// Pin types of a unit's ITerminal (1 to 5).
NTSTATUS ReadUnitPinTypes(PTERMINAL terminal, ULONG* count, ULONG (&types)[kMaxPinTypes]) {
    NTSTATUS status = terminal->GetPinTypeCount(count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Checked before the types are fetched, because GetPinTypes gets only the array and no length,
    // and the array has room for kMaxPinTypes entries.
    if (*count < 1 || *count > kMaxPinTypes) {
        return STATUS_INVALID_PARAMETER;
    }
    return terminal->GetPinTypes(types);
}

// Levels are in 1/65536 dB. For example -393216 is -6 dB, and 10^(-6/20) gives a gain of about
// 0.501; level 0 gives 1. Callers need an open floating-point bracket and must handle
// kLevelSilence themselves, as it is a marker and not a number of decibels.
float GainOf(LONG level) {
    return float(std::pow(10.0, (double(level) / 65536.0) / 20.0));
}

// A restore goes on past the device's refusal of the node's value, with a log line.
NTSTATUS GoOnAfterRestore(NTSTATUS status, const char* node, ULONG index, const char* what, ULONG value) {
    // The result is success whatever came in, so one refused value does not end the restoring of
    // the remaining nodes through an error status.
    if (!NT_SUCCESS(status)) {
        DbgPrint("%s node %u: the device refused %s %u (0x%08X); going on\n", node, unsigned(index), what,
                 unsigned(value), unsigned(status));
    }
    return STATUS_SUCCESS;
}

// The read-back of a one-value node: without its control interface there is nothing to read;
// the device's current value, once read, goes to take.
template <typename Control, typename Read, typename Take>
NTSTATUS ReadBackCurrent(Control* control, Read read, Take take) {
    if (control == nullptr) {
        return STATUS_SUCCESS;
    }
    // take runs only on a value that was really read, and its status becomes the result; a failed
    // read leaves the node as it is.
    ULONG current = 0;
    const NTSTATUS status = read(control, &current);
    return NT_SUCCESS(status) ? take(current) : status;
}

} // namespace

// ---- saved values ----

bool CUacNodeBinding::ReadChannelSetting(ULONG nodeIndex, ULONG pinType, ULONG channel, PVOID data, ULONG size) {
    // Without a device object there is no place to read settings from; the caller keeps the value
    // it has.
    if (m_pDeviceObject == nullptr) {
        return false;
    }
    WCHAR name[kValueNameChars];
    FormatChannelValuePrefix(name, nodeIndex, pinType);
    // The read works on this copy, so a failed one leaves the caller's data untouched. The buffer
    // limits size to 4 bytes, which covers the UCHAR and LONG values used here.
    UCHAR buffer[4] = {};
    std::memcpy(buffer, data, size);
    if (!NT_SUCCESS(AccessIndexedSetting(m_pDeviceObject, kSettingRead, buffer, size, name, channel))) {
        return false;
    }
    std::memcpy(data, buffer, size);
    return true;
}

// Reads a saved value into a copy and lets take adjust or refuse it. Only a value that was both
// read and accepted reaches *value; otherwise the caller's default stands.
template <typename Value, typename Take>
bool CUacNodeBinding::ReadChannelSettingAs(ULONG nodeIndex, ULONG pinType, ULONG channel, Value* value, Take take) {
    Value saved = *value;
    if (!ReadChannelSetting(nodeIndex, pinType, channel, &saved, sizeof(Value)) || !take(&saved)) {
        return false;
    }
    *value = saved;
    return true;
}

// The outcome of the write is not reported: a setting that cannot be saved does not fail a change
// the device has already taken. The name carries node, pin type and channel, so each pin type has
// its own saved values.
void CUacNodeBinding::WriteChannelSetting(ULONG nodeIndex, ULONG pinType, ULONG channel, PVOID data, ULONG size) {
    if (m_pDeviceObject == nullptr) {
        return;
    }
    WCHAR name[kValueNameChars];
    FormatChannelValuePrefix(name, nodeIndex, pinType);
    AccessIndexedSetting(m_pDeviceObject, kSettingWrite, data, size, name, channel);
}

// The counterpart of ReadChannelSetting for nodes with a single value: the name is built from the
// node index alone, so the value does not depend on the pin type. Here too size is at most 4, and
// a failed read leaves data unchanged.
bool CUacNodeBinding::ReadNodeSetting(ULONG nodeIndex, PVOID data, ULONG size) {
    if (m_pDeviceObject == nullptr) {
        return false;
    }
    WCHAR name[kValueNameChars];
    FormatNodeValueName(name, nodeIndex);
    UCHAR buffer[4] = {};
    std::memcpy(buffer, data, size);
    if (!NT_SUCCESS(AccessSetting(m_pDeviceObject, kSettingRead, buffer, size, name))) {
        return false;
    }
    std::memcpy(data, buffer, size);
    return true;
}

// As with channel values, a failed write goes unreported and a node without a device object saves
// nothing.
void CUacNodeBinding::WriteNodeSetting(ULONG nodeIndex, PVOID data, ULONG size) {
    if (m_pDeviceObject == nullptr) {
        return;
    }
    WCHAR name[kValueNameChars];
    FormatNodeValueName(name, nodeIndex);
    AccessSetting(m_pDeviceObject, kSettingWrite, data, size, name);
}

// ---- channel loops ----

template <typename Value, typename Get, typename Take>
void CUacNodeBinding::LoadChannels(ULONG nodeIndex, ULONG pinType, ULONG count, Value* cache, Get get, Take take) {
    // The device's value comes first and a saved one that take accepts replaces it; if neither is
    // to be had, the channel starts at 0. Nothing is sent, so a saved value that differs reaches
    // the device only with a later restore or re-apply. No lock is taken, so this must run before
    // other threads can use the node.
    for (ULONG c = 0; c < count; ++c) {
        Value value = 0;
        get(c, &value);
        ReadChannelSettingAs(nodeIndex, pinType, c, &value, take);
        cache[c] = value;
    }
}

// Sends each shown channel the value saved for pinType or, when there is none that take accepts,
// the cached one. A refused channel is logged and the rest still get their turn.
template <typename Value, typename Set, typename Take>
void CUacNodeBinding::ReapplyChannels(const char* kind, ULONG nodeIndex, ULONG pinType, ULONG shown, ULONG count,
                                      const Value* cache, Set set, Take take) {
    // shown is what the node reports for its pin type and count is the length of the cache, so
    // both bound the loop: 8 shown with 2 cached touches channels 0 and 1.
    for (ULONG c = 0; c < shown && c < count; ++c) {
        // Held for one channel at a time: reading the value and sending it cannot be split by
        // another set, while other callers get in between channels.
        CMutexLockScope held(m_ValueLock);
        Value value = cache[c];
        ReadChannelSettingAs(nodeIndex, pinType, c, &value, take);
        NTSTATUS status = set(c, value);
        if (!NT_SUCCESS(status)) {
            DbgPrint("%s node %u: channel %u not re-applied (0x%08X)\n", kind, unsigned(nodeIndex), unsigned(c),
                     unsigned(status));
        }
    }
}

// Works from the cache alone and does not look at the saved settings. A node without channels is
// an error, but a channel the device refuses is only logged.
template <typename Value, typename Set>
NTSTATUS CUacNodeBinding::RestoreChannels(const char* kind, ULONG nodeIndex, ULONG count, const Value* cache,
                                          Set set) {
    if (count == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG c = 0; c < count; ++c) {
        CMutexLockScope held(m_ValueLock);
        NTSTATUS status = set(c, cache[c]);
        if (!NT_SUCCESS(status)) {
            DbgPrint("%s node %u: the device refused channel %u (0x%08X); going on\n", kind, unsigned(nodeIndex),
                     unsigned(c), unsigned(status));
        }
    }
    return STATUS_SUCCESS;
}

// Copies the device's values into cache and settings. The first failed read ends the walk with its
// status; channels before it stay updated and those after it keep their old values.
template <typename Value, typename Get, typename Keep>
NTSTATUS CUacNodeBinding::ReadBackChannels(ULONG nodeIndex, ULONG pinType, ULONG shown, ULONG count, Value* cache,
                                           Get get, Keep keep) {
    for (ULONG c = 0; c < shown && c < count; ++c) {
        CMutexLockScope held(m_ValueLock);
        Value value = 0;
        NTSTATUS status = get(c, &value);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // keep is asked while the cache still holds the old value, so it can compare the two; true
        // leaves cache and setting alone.
        if (keep(c, value)) {
            continue;
        }
        cache[c] = value;
        WriteChannelSetting(nodeIndex, pinType, c, &value, sizeof(Value));
    }
    return STATUS_SUCCESS;
}

// Sends one value and, once the device has accepted it, records another that may differ: a level
// can go out rounded to the device's step while the cache keeps what the user asked for. The
// caller must have checked channel against the node's count, as the cache is indexed without a
// test.
template <typename Request, typename Value>
NTSTATUS CUacNodeBinding::SendAndStoreChannel(Request* request, NTSTATUS (Request::*send)(ULONG, ULONG, Value),
                                              ULONG nodeIndex, ULONG pinType, Value* cache, ULONG channel,
                                              Value sent, Value stored) {
    if (request == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Taken before the request, so two concurrent sets cannot leave the device with one value and
    // the cache with the other.
    CMutexLockScope held(m_ValueLock);
    NTSTATUS status = (request->*send)(m_ulSelector, channel, sent);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    StoreChannel(nodeIndex, pinType, cache, channel, stored);
    return STATUS_SUCCESS;
}

template <typename Value>
void CUacNodeBinding::StoreChannel(ULONG nodeIndex, ULONG pinType, Value* cache, ULONG channel, Value stored) {
    // SendAndStoreChannel comes here with this lock already held, so the lock must let its owner
    // take it again. Store-only switches come without it.
    CMutexLockScope held(m_ValueLock);
    cache[channel] = stored;
    WriteChannelSetting(nodeIndex, pinType, channel, &stored, sizeof(Value));
}

namespace {

// The read-back's `keep` of a node whose device value always wins.
template <typename Value> bool KeepNone(ULONG, Value) {
    // False for every channel, so ReadBackChannels overwrites the cached value each time.
    return false;
}

} // namespace

// ---- switches ----

NTSTATUS CUacSwitchNodeBase::Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    m_pUnit = unit;
    NTSTATUS status = QueryUnitInterface(unit, IID_IUacByteControlRequest, &m_pRequest);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    status = m_pRequest->GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_ulSelector = selector;
    // Init gets the channel count before LoadChannels walks channelCount entries of values.
    status = Init(0, count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Must be set before LoadChannels: without a device object ReadChannelSetting finds nothing
    // and the saved values would be ignored.
    m_pDeviceObject = deviceObject;
    LoadChannels(index, pinType, channelCount, values, DeviceValue(), SavedSwitch);
    return STATUS_SUCCESS;
}

NTSTATUS CUacSwitchNode22::Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject) {
    m_pUnit = unit;
    m_pDeviceObject = deviceObject;
    // Only the re-read talks to the device; a unit without byte requests has nothing to re-read.
    QueryUnitInterface(unit, IID_IUacByteControlRequest, &m_pRequest);
    NTSTATUS status = Init(0, 1);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The starting value is the one the base class gives after Init, not the device's; the
    // explicit CSwitchNode call bypasses overrides. A saved value then replaces it if SavedSwitch
    // accepts it.
    UCHAR value = 0;
    CSwitchNode::GetValue(0, &value);
    ReadChannelSettingAs(index, pinType, 0, &value, SavedSwitch);
    values[0] = value;
    return STATUS_SUCCESS;
}

NTSTATUS CUacSwitchNodeBase::SetValue(ULONG channel, UCHAR value) {
    if (channel >= channelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // A store-only switch changes cache and setting without a request, so this also works for a
    // node whose unit has no byte-control interface.
    if (m_Mode == SwitchSetMode::kStoreOnly) {
        StoreChannel(index, pinType, values, channel, value);
        return STATUS_SUCCESS;
    }
    // A refused request keeps the cached and saved value: the caller learns the failure.
    return SendAndStoreChannel(m_pRequest, &IUacByteControlRequest::SetValue, index, pinType, values, channel, value,
                               value);
}

// The base class handles the change first, because the saved values are looked up under the
// pinType it leaves behind. Listeners are told last, once the channels have been gone through,
// even if the device refused some of them.
NTSTATUS CUacSwitchNodeBase::OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT callbackObject) {
    CSwitchNode::OnPinTypeChanged(type, callbackObject);
    // Starts at 0, so if GetChannelCount leaves it unset no channel is re-applied.
    ULONG count = 0;
    GetChannelCount(&count);
    ReapplyChannels("Switch", index, pinType, count, channelCount, values, SetSwitch(), SavedSwitch);
    NotifyNodeChange(callbackObject, index);
    return STATUS_SUCCESS;
}

// Sends the cached values again; what was saved has already been merged into them by Attach or a
// pin type change.
NTSTATUS CUacSwitchNodeBase::RestoreValues() {
    return RestoreChannels("Switch", index, channelCount, values, SetSwitch());
}

NTSTATUS CUacSwitchNodeBase::ReadBackValues() {
    if (m_pRequest == nullptr) {
        return STATUS_SUCCESS;
    }
    // Other modes read back every channel of the cache; a store-only switch reads only as many as
    // GetChannelCount reports for it.
    ULONG count = channelCount;
    if (m_Mode == SwitchSetMode::kStoreOnly) {
        GetChannelCount(&count);
    }
    return ReadBackChannels(index, pinType, count, channelCount, values, DeviceValueInRange(), KeepNone<UCHAR>);
}

// Adds the selector link to what the mute node answers; a null object pointer is left to the base
// class to deal with.
NTSTATUS CUacSoftMuteNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ISelectorLink) {
        return Answer(static_cast<ISelectorLink*>(this), object, this);
    }
    return CUacMuteNode::NonDelegatingQueryInterface(iid, object);
}

// Only records the input now selected; the mute's cached and saved values stay as they are.
NTSTATUS CUacSoftMuteNode::OnSelectionChanged(ULONG currentInput) {
    m_ulCurrentInput = currentInput;
    return STATUS_SUCCESS;
}

// Records which selector input this node belongs to, as the counterpart to the current input
// above.
NTSTATUS CUacSoftMuteNode::SetSelectorInput(ULONG input) {
    m_ulOwnInput = input;
    return STATUS_SUCCESS;
}

// ---- levels ----

NTSTATUS CUacLevelNodeBase::Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    m_pUnit = unit;
    NTSTATUS status = QueryUnitInterface(unit, IID_IUacControlRequest, &m_pRequest);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    status = m_pRequest->GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The range is needed before Init, and a unit that cannot give one fails the node here, before
    // any level is loaded.
    LONG max = 0;
    LONG min = 0;
    LONG resolution = 0;
    status = m_pRequest->GetRange(selector, &max, &min, &resolution);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // ClampToRange relies on minimum <= maximum. A device answering maximum -60 dB and minimum 0
    // dB gets a range from -60 to 0 dB.
    if (min > max) {
        DbgPrint("Level node %u: the device reports an inverted range; using it in order\n", unsigned(index));
        LONG swap = min;
        min = max;
        max = swap;
    }
    // SnapToStep uses only positive steps, so -256 becomes 256. The silence marker is not a step
    // size and turns into 0, which means no rounding.
    if (resolution < 0) {
        resolution = resolution == kLevelSilence ? 0 : -resolution;
    }
    m_ulSelector = selector;
    status = Init(0, count, max, min, resolution);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // As for switches, the device object has to be in place before LoadChannels looks for saved
    // levels.
    m_pDeviceObject = deviceObject;
    LoadChannels(index, pinType, channelCount, levels, DeviceLevel(), SavedLevel());
    return STATUS_SUCCESS;
}

LONG CUacLevelNodeBase::ClampToRange(LONG level) const {
    return level < minimum ? minimum : (level > maximum ? maximum : level);
}

// Rounds a clamped level to a multiple of step, counted from 0 and not from minimum. A step of 0
// leaves the level alone and avoids a division by zero.
LONG CUacLevelNodeBase::SnapToStep(LONG clamped) const {
    LONG snapped = clamped;
    if (step > 0) {
        // The remainder has the sign of the level: with step 256, -1000 leaves -232 and becomes
        // -768, so negative levels are rounded up.
        snapped = clamped - clamped % step; // toward zero
    }
    // Rounding can leave the range: with minimum 100 and step 256, level 200 becomes 0 and is
    // brought back to 100. A result at an end of the range may therefore be off the step grid.
    return ClampToRange(snapped);
}

// In all-channel mode a question about all channels is answered with channel 0. In other modes
// kAllChannels goes to the base class as an ordinary channel number.
NTSTATUS CUacLevelNodeBase::GetLevel(ULONG channel, PLONG level) {
    if (m_Mode == LevelSetMode::kAllChannel && channel == kAllChannels) {
        channel = 0;
    }
    return CLevelNode::GetLevel(channel, level);
}

NTSTATUS CUacLevelNodeBase::SendAndStore(ULONG channel, LONG sent, LONG stored) {
    return SendAndStoreChannel(m_pRequest, &IUacControlRequest::SetLevel, index, pinType, levels, channel, sent,
                               stored);
}

// Turns one requested level into the value for the device and the value to remember. Silence
// depends on the mode; any other level is clamped, sent rounded to the step and stored unrounded.
// With step 256 and a range that includes it, -1000 is sent as -768 and stored as -1000. The
// channel must already have been checked.
NTSTATUS CUacLevelNodeBase::SetOneChannel(ULONG channel, LONG level) {
    switch (m_Mode) {
    case LevelSetMode::kTone:
        if (level == kLevelSilence) {
            // A tone control is not sent silence: the device gets the lowest level, while cache
            // and setting remember that silence was asked for.
            return SendAndStore(channel, SnapToStep(minimum), kLevelSilence);
        }
        break;
    case LevelSetMode::kVolume:
        if (level == kLevelSilence) {
            // The marker is sent unclamped, since clamping would turn it into an ordinary level of
            // the range.
            return SendAndStore(channel, kLevelSilence, kLevelSilence);
        }
        break;
    case LevelSetMode::kAllChannel:
        if (level == kLevelSilence) {
            // Here silence is replaced altogether, so the minimum is also what gets cached and
            // saved.
            level = minimum;
        }
        break;
    }
    const LONG clamped = ClampToRange(level);
    return SendAndStore(channel, SnapToStep(clamped), clamped);
}

NTSTATUS CUacLevelNodeBase::SetLevel(ULONG channel, LONG level) {
    if (m_Mode == LevelSetMode::kAllChannel && channel == kAllChannels) {
        if (channelCount == 0) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status = STATUS_SUCCESS;
        // Stops at the first channel that fails; the channels before it keep the new level on the
        // device, in the cache and in the settings.
        for (ULONG c = 0; c < channelCount && NT_SUCCESS(status); ++c) {
            status = SetOneChannel(c, level);
        }
        if (NT_SUCCESS(status)) {
            LONG first = levels[0];
            WriteChannelSetting(index, pinType, 0, &first, 4);
        }
        return status;
    }
    // Protects the cache index used further down. Outside all-channel mode kAllChannels has to
    // pass this test like any other number.
    if (channel >= channelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    return SetOneChannel(channel, level);
}

// Re-applies the levels of the current pin type, then notifies. Refused channels are only logged,
// so the notification goes out in any case.
void CUacLevelNodeBase::ReapplySaved(PCALLBACK_OBJECT callbackObject) {
    ULONG count = 0;
    GetChannelCount(&count);
    ReapplyChannels("Level", index, pinType, count, channelCount, levels, SetChannelLevel(), SavedLevel());
    NotifyNodeChange(callbackObject, index);
}

// The base class comes first, so that ReapplySaved looks up the settings of the new pin type.
NTSTATUS CUacLevelNodeBase::OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT callbackObject) {
    CLevelNode::OnPinTypeChanged(type, callbackObject);
    ReapplySaved(callbackObject);
    return STATUS_SUCCESS;
}

// Sends the cached levels, which may be finer than the device's step, through the SetChannelLevel
// setter and not as raw device values.
NTSTATUS CUacLevelNodeBase::RestoreValues() {
    return RestoreChannels("Level", index, channelCount, levels, SetChannelLevel());
}

// Covers all channels, hidden ones included, and takes the device's level each time, even where
// the cached one was finer.
NTSTATUS CUacLevelNodeBase::ReadBackValues() {
    if (m_pRequest == nullptr) {
        return STATUS_SUCCESS;
    }
    return ReadBackChannels(index, pinType, channelCount, channelCount, levels, DeviceLevelInRange(), KeepNone<LONG>);
}

NTSTATUS CUacVolumeNode::ReadBackValues() {
    if (m_pRequest == nullptr) {
        return STATUS_SUCCESS;
    }
    // A channel the device still holds as sent keeps the finer value the user gave.
    return ReadBackChannels(index, pinType, channelCount, channelCount, levels, DeviceLevelInRange(),
                            [this](ULONG c, LONG level) {
                                // Rounds the cached level the way SetOneChannel did before sending
                                // it. With step 256, a cached -1000 stays when the device reports
                                // -768, but a report of -512 replaces it. Cached silence is never
                                // kept this way, so the device's level takes its place.
                                return levels[c] != kLevelSilence && SnapToStep(ClampToRange(levels[c])) == level;
                            });
}

// ---- software volume ----

CUacSoftVolumeNode::~CUacSoftVolumeNode() {
    // The array is missing if Attach failed early or got no floating-point state. The tag has to
    // match the one used for the allocation.
    if (m_pGains != nullptr) {
        ExFreePoolWithTag(m_pGains, kLevelValueTag);
    }
}

// Offers processing and the selector link on top of the volume node's interfaces.
NTSTATUS CUacSoftVolumeNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr) {
        if (iid == IID_ISoftwareProcessing) {
            return Answer(static_cast<ISoftwareProcessing*>(this), object, this);
        }
        if (iid == IID_ISelectorLink) {
            return Answer(static_cast<ISelectorLink*>(this), object, this);
        }
    }
    return CUacVolumeNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CUacSoftVolumeNode::Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    NTSTATUS status = CUacVolumeNode::Attach(unit, selector, deviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The base Attach has to run first, as it provides channelCount and the levels. Non-paged
    // memory lets Process read the gains without a page fault. The extra element keeps the size
    // above 0 for a node without channels.
    m_pGains = static_cast<float*>(
        AllocateZeroedPool(NonPagedPoolNx, SIZE_T(channelCount + 1) * sizeof(float), kLevelValueTag));
    if (m_pGains == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CFloatingPointBracket bracket;
    // Without floating-point state no gain can be computed, and the zeroed array would mute the
    // stream. Dropping it makes Process leave the samples alone while the node still works as a
    // device volume.
    if (!bracket.IsOpen()) {
        ExFreePoolWithTag(m_pGains, kLevelValueTag);
        m_pGains = nullptr;
        return STATUS_SUCCESS;
    }
    for (ULONG c = 0; c < channelCount; ++c) {
        // Silence is a marker, so it gets a gain of exactly 0 instead of going through the decibel
        // formula.
        m_pGains[c] = levels[c] == kLevelSilence ? 0.0f : GainOf(levels[c]);
    }
    return STATUS_SUCCESS;
}

// The gain follows the clamped but unrounded level, so it can be finer than the device's step;
// with a maximum of 0 dB, a request for +3 dB gives gain 1. If floating-point state is not
// available, the previous gain stays. Channel numbers past the node's count are ignored.
void CUacSoftVolumeNode::UpdateGain(ULONG channel, LONG level) {
    if (m_pGains == nullptr || channel >= channelCount) {
        return;
    }
    CFloatingPointBracket bracket;
    if (bracket.IsOpen()) {
        m_pGains[channel] = level == kLevelSilence ? 0.0f : GainOf(ClampToRange(level));
    }
}

// The gain changes only after the level was accepted, so a refused request leaves device, cache
// and gain at the old level.
NTSTATUS CUacSoftVolumeNode::SetLevel(ULONG channel, LONG level) {
    NTSTATUS status = CUacVolumeNode::SetLevel(channel, level);
    if (NT_SUCCESS(status)) {
        UpdateGain(channel, level);
    }
    return status;
}

NTSTATUS CUacSoftVolumeNode::OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT callbackObject) {
    CUacVolumeNode::OnPinTypeChanged(type, callbackObject);
    // Once more over every channel, so that channels the pin type hides get their gains as well.
    for (ULONG c = 0; c < channelCount; ++c) {
        // Spans lookup and set, so no other set can slip in between; SetLevel takes the same lock
        // again. A level that fails to be set keeps its old gain, and the loop goes on.
        CMutexLockScope held(m_ValueLock);
        LONG level = levels[c];
        ReadChannelSettingAs(index, pinType, c, &level, SavedLevel());
        SetLevel(c, level);
    }
    NotifyNodeChange(callbackObject, index);
    return STATUS_SUCCESS;
}

// Unlike the plain volume node, this one does not keep a finer user level: a cached -1000 becomes
// -768 if that is what the device reports, and the gain is computed from the new level.
NTSTATUS CUacSoftVolumeNode::ReadBackValues() {
    if (m_pRequest == nullptr) {
        return STATUS_SUCCESS;
    }
    // Each level read is set again, so that its gain follows.
    return ReadBackChannels(
        index, pinType, channelCount, channelCount, levels,
        [this](ULONG c, PLONG level) {
            NTSTATUS status = DeviceLevelInRange()(c, level);
            // A failed set is returned as if the read had failed, which ends the walk in
            // ReadBackChannels before this channel is overwritten.
            return NT_SUCCESS(status) ? SetLevel(c, *level) : status;
        },
        KeepNone<LONG>);
}

// Scales the samples in place. Success with untouched data is the answer for missing arguments,
// missing gains, a selector that is on another input, or a format other than PCM.
NTSTATUS CUacSoftVolumeNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    if (format == nullptr || data == nullptr || m_pGains == nullptr || m_ulCurrentInput != m_ulOwnInput) {
        return STATUS_SUCCESS;
    }
    const USHORT tag = format->Format.wFormatTag;
    // The extensible tag alone does not say what the samples are, so the subformat decides; other
    // formats must pass through unscaled.
    const bool pcm = tag == WAVE_FORMAT_PCM ||
                     (tag == WAVE_FORMAT_EXTENSIBLE && format->SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    if (!pcm) {
        return STATUS_SUCCESS;
    }
    // data is an array with one pointer per channel, each to its own run of frames float samples,
    // not one interleaved buffer.
    float** channels = static_cast<float**>(data);
    // Channels past the node's own keep their gain of 1.
    const ULONG count = format->Format.nChannels < channelCount ? format->Format.nChannels : channelCount;
    for (ULONG c = 0; c < count; ++c) {
        if (channels[c] != nullptr) {
            ippsMulC_32f_I(m_pGains[c], channels[c], int(frames));
        }
    }
    return STATUS_SUCCESS;
}

// Takes effect with the next Process call, which compares this input with the node's own.
NTSTATUS CUacSoftVolumeNode::OnSelectionChanged(ULONG currentInput) {
    if (currentInput != m_ulCurrentInput) {
        m_ulCurrentInput = currentInput;
    }
    return STATUS_SUCCESS;
}

// Process scales only while this input equals the current one.
NTSTATUS CUacSoftVolumeNode::SetSelectorInput(ULONG input) {
    m_ulOwnInput = input;
    return STATUS_SUCCESS;
}

// ---- terminals ----

NTSTATUS CUacSourceTerminalNode::Attach(PUNKNOWN unit, const ULONG* info) {
    // Copies the terminal's pin types, then the jacks of position 0, into the node through Init. A
    // terminal without jacks still succeeds, with no records.
    NTSTATUS status = QueryUnitInterface(unit, IID_ITerminal, &m_pTerminal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG typeCount = 0;
    ULONG types[kMaxPinTypes] = {};
    status = ReadUnitPinTypes(m_pTerminal, &typeCount, types);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = WithUnitJacks(m_pTerminal, 0, [&](ULONG jackTotal, JackRecord* records) {
        return Init(typeCount, types, jackTotal, records);
    });
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Asked after Init, so the terminal's current type replaces the one Init left. If the question
    // fails, Init's choice stands.
    ULONG current = pinType;
    if (NT_SUCCESS(m_pTerminal->GetPinType(&current))) {
        pinType = current;
    }
    if (info != nullptr) {
        SetTerminalInfo(info);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacSourceTerminalNode::ReadBackValues() {
    if (m_pTerminal == nullptr) {
        return STATUS_SUCCESS;
    }
    // Starts from the node's own type, so a failed GetPinType changes nothing. It is written back
    // after InitTerminal, so whatever that leaves in pinType is overridden.
    ULONG current = pinType;
    m_pTerminal->GetPinType(&current);
    const NTSTATUS status = WithUnitJacks(m_pTerminal, 0, [&](ULONG jackTotal, JackRecord* records) {
        return InitTerminal(pinTypeCount, pinTypes, jackTotal, records);
    });
    pinType = current;
    return status;
}

// A sink node stands for just one of the terminal's pin types, the one at m_ulPinTypePosition, and
// takes the jacks of the same position.
NTSTATUS CUacSinkTerminalNode::Attach(PUNKNOWN unit, const ULONG* info) {
    NTSTATUS status = QueryUnitInterface(unit, IID_ITerminal, &m_pTerminal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG typeCount = 0;
    ULONG types[kMaxPinTypes] = {};
    // The position counts from 0: with 3 pin types, 0 to 2 pass. A bad position and a failed read
    // get the same status, so callers cannot tell them from a lack of memory.
    if (!NT_SUCCESS(ReadUnitPinTypes(m_pTerminal, &typeCount, types)) || m_ulPinTypePosition >= typeCount) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = WithUnitJacks(m_pTerminal, m_ulPinTypePosition, [&](ULONG jackTotal, JackRecord* records) {
        return Init(0, 1, &types[m_ulPinTypePosition], jackTotal, records);
    });
    if (!NT_SUCCESS(status)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (info != nullptr) {
        SetTerminalInfo(info);
    }
    return STATUS_SUCCESS;
}

// Only the jack records are renewed; the single pin type chosen in Attach stays.
NTSTATUS CUacSinkTerminalNode::ReadBackValues() {
    if (m_pTerminal == nullptr) {
        return STATUS_SUCCESS;
    }
    // The pin types are not copied from the node's own array, which another thread may replace
    // meanwhile.
    return WithUnitJacks(m_pTerminal, m_ulPinTypePosition,
                         [&](ULONG jackTotal, JackRecord* records) { return ReplaceJacks(jackTotal, records); });
}

// ---- pin type selector ----

NTSTATUS CUacPinTypeNode::Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject, PDEVICECOMMON hal) {
    m_pUnit = unit;
    NTSTATUS status = QueryUnitInterface(unit, IID_ITerminal, &m_pTerminal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG typeCount = 0;
    ULONG types[kMaxPinTypes] = {};
    status = ReadUnitPinTypes(m_pTerminal, &typeCount, types);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = Init(0, typeCount, types);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Init's default gives way to the terminal's current type, and that to the saved one, each
    // only if it is in the node's list. A saved type is only remembered here; RestoreValues sends
    // it to the terminal.
    ULONG current = pinType;
    if (NT_SUCCESS(m_pTerminal->GetPinType(&current)) && Contains(pinTypes, pinTypeCount, current)) {
        pinType = current;
    }
    m_pDeviceObject = deviceObject;
    m_pHal = hal;
    ULONG saved = pinType;
    // A saved code that is not one of the terminal's pin types is left alone.
    if (ReadNodeSetting(index, &saved, 4) && Contains(pinTypes, pinTypeCount, saved)) {
        pinType = saved;
    }
    return STATUS_SUCCESS;
}

// Switches the device first, then the node, then the miniports, then the listeners, and saves the
// type last. A failure after the device switch puts terminal, pinType and changed back.
NTSTATUS CUacPinTypeNode::SelectPinType(ULONG type) {
    CMutexLockScope held(m_ValueLock);
    if (pinTypeCount == 0 || !Contains(pinTypes, pinTypeCount, type)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Choosing the current type sends nothing and notifies nobody. RestoreValues and
    // ReadBackValues have to allow for this.
    if (type == pinType) {
        return STATUS_SUCCESS;
    }
    if (m_pTerminal == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = m_pTerminal->SelectPinType(type);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Kept for going back. The node already carries the new type while miniports and listeners are
    // informed.
    const ULONG previous = pinType;
    const BOOLEAN previousChanged = changed;
    pinType = type;
    changed = TRUE;

    PCALLBACK_OBJECT callbackObject = nullptr;
    PHALTOPOLOGY topology = nullptr;
    // The topology is optional: without it the miniport update is skipped and the listeners are
    // called with a null callback object.
    if (m_pHal != nullptr &&
        NT_SUCCESS(m_pHal->QueryInterface(IID_IHalTopology, reinterpret_cast<PVOID*>(&topology)))) {
        PUNIT unit = nullptr;
        status = QueryUnitInterface(m_pUnit, IID_IUnit, &unit);
        if (NT_SUCCESS(status)) {
            status = topology->UpdateMiniports(unit->GetIndex());
        }
        if (NT_SUCCESS(status)) {
            status = topology->GetCallbackObject(&callbackObject);
        }
        topology->Release();
    }
    // Listeners hear of the type only after the miniport update went through, and their failure
    // undoes the switch as well.
    if (NT_SUCCESS(status)) {
        status = NotifyListeners(type, callbackObject);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("Pin type node %u: pin type %u not taken (0x%08X); back to %u\n", unsigned(index), unsigned(type),
                 unsigned(status), unsigned(previous));
        m_pTerminal->SelectPinType(previous);
        pinType = previous;
        changed = previousChanged;
        return status;
    }
    // Written last, so a type that was turned back never replaces the saved one.
    ULONG saved = type;
    WriteNodeSetting(index, &saved, 4);
    return STATUS_SUCCESS;
}

NTSTATUS CUacPinTypeNode::RestoreValues() {
    if (m_pTerminal == nullptr) {
        return STATUS_SUCCESS;
    }
    CMutexLockScope held(m_ValueLock);
    // Goes to the terminal directly: this node's SelectPinType would return at once, because the
    // type already equals pinType.
    return GoOnAfterRestore(m_pTerminal->SelectPinType(pinType), "Pin type", index, "pin type", pinType);
}

NTSTATUS CUacPinTypeNode::ReadBackValues() {
    CMutexLockScope held(m_ValueLock);
    return ReadBackCurrent(
        m_pTerminal, [](PTERMINAL t, PULONG current) { return t->GetPinType(current); },
        [this](ULONG current) {
            NTSTATUS status = STATUS_SUCCESS;
            // A type the device changed by itself goes through SelectPinType so that miniports and
            // listeners follow. That call must come before pinType is assigned, or it would see no
            // change. A code outside the list is ignored with success.
            if (current != pinType && Contains(pinTypes, pinTypeCount, current)) {
                ULONG saved = current;
                WriteNodeSetting(index, &saved, 4);
                status = SelectPinType(current);
                pinType = current;
            }
            return status;
        });
}

// ---- selector ----

NTSTATUS CUacMuxNode::Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject) {
    m_pUnit = unit;
    NTSTATUS status = QueryUnitInterface(unit, IID_IMuxControl, &m_pMux);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG inputs = 0;
    status = m_pMux->GetInputCount(&inputs);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The node gets one source per input, with zero ids; SetSelection later checks against that
    // number.
    status = SetZeroSources(this, inputs, kSelectorTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_pDeviceObject = deviceObject;
    // Inputs count from 1. The default of 1 gives way to the device's selection and that to the
    // saved one, whatever its value, so the range is enforced afterwards.
    ULONG current = 1;
    m_pMux->GetSelection(&current);
    ReadNodeSetting(index, &current, 4);
    // With 4 inputs, a saved 6 becomes 4 and a 0 becomes 1. The test for 0 comes second, so a unit
    // reporting no inputs also ends up with 1.
    if (current > inputs) {
        current = inputs;
    }
    if (current == 0) {
        current = 1;
    }
    selection = current;
    return STATUS_SUCCESS;
}

NTSTATUS CUacMuxNode::SetSelection(ULONG input) {
    if (input < 1 || input > sourceCount) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pMux == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    CMutexLockScope held(m_ValueLock);
    NTSTATUS status = m_pMux->SetSelection(input);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The node's own selection and the setting follow only after the device has switched.
    CMuxNode::SetSelection(input);
    ULONG saved = input;
    WriteNodeSetting(index, &saved, 4);
    return STATUS_SUCCESS;
}

NTSTATUS CUacMuxNode::RestoreValues() {
    CMutexLockScope held(m_ValueLock);
    // Goes through SetSelection, which takes the held lock again and also rewrites the setting.
    // Any failure, a missing mux interface included, is logged and passed over.
    return GoOnAfterRestore(SetSelection(selection), "Selector", index, "input", selection);
}

NTSTATUS CUacMuxNode::ReadBackValues() {
    CMutexLockScope held(m_ValueLock);
    return ReadBackCurrent(
        m_pMux, [](PMUXCONTROL mux, PULONG current) { return mux->GetSelection(current); },
        [this](ULONG current) {
            // An input the node does not have is reported as bad device data and leaves the
            // selection alone. A valid one is taken into the node without rewriting the saved
            // setting.
            if (current < 1 || current > sourceCount) {
                return STATUS_DEVICE_DATA_ERROR;
            }
            selection = current;
            return STATUS_SUCCESS;
        });
}

// ---- sum, clock, effects ----

NTSTATUS CUacSumNode::Attach(PUNKNOWN unit) {
    // Only the number of sources is taken from the unit; the ids themselves are set to 0.
    PUNIT source = nullptr;
    NTSTATUS status = QueryUnitInterface(unit, IID_IUnit, &source);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return SetZeroSources(this, source->GetSourceCount(), kMixTag);
}

NTSTATUS CUacClockNode::Attach(PUNKNOWN unit) {
    NTSTATUS status = QueryUnitInterface(unit, IID_IClockSource, &m_pClock);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    status = m_pClock->GetSupportedRateCount(&count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Init needs at least one rate, and the upper limit keeps a wrong device count from causing a
    // huge allocation.
    if (count < 1) {
        return STATUS_UNSUCCESSFUL;
    }
    if (count > kMaxClockRates) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG list = static_cast<PULONG>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(ULONG), kClockTag));
    if (list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG room = count;
    status = m_pClock->GetSupportedRates(&room, list);
    if (NT_SUCCESS(status)) {
        // room comes back as the number of rates answered, which may differ from the first count.
        // After a count of 4, an answer of 3 gives 3 and an answer of 6 gives 4, so Init never
        // reads past the list.
        status = Init(room <= count ? room : count, list);
    }
    ExFreePoolWithTag(list, kClockTag);
    return status;
}

NTSTATUS CUacClockNode::SetSampleRate(ULONG rate) {
    if (m_pClock == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = m_pClock->SetSampleRate(rate);
    // currentRate changes only when the clock took the rate, so it does not show a refused one.
    if (NT_SUCCESS(status)) {
        currentRate = rate;
    }
    return status;
}

NTSTATUS CUacClockNode::GetClockValid(PUCHAR valid) {
    if (valid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pClock == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Asked of the clock each time; the node keeps no copy of the validity.
    return m_pClock->GetClockValid(valid);
}

NTSTATUS CUacEffectParamNode::Attach(PUNKNOWN unit) {
    NTSTATUS status = QueryUnitInterface(unit, IID_IEffectParams, &m_pParams);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // paramCount bounds every later parameter access, so it is fetched before the node is put to
    // use.
    m_pParams->GetEffectGuid(&effectGuid);
    m_pParams->GetParamCount(&paramCount);
    return Init(0);
}

NTSTATUS CUacEffectParamNode::GetParams(ULONG first, ULONG count, PLONG values) {
    // Compares with what is left after first, because first + count could wrap. With 10
    // parameters, first 8 and count 3 fail as 3 > 2, and first 4 with count 0xFFFFFFFE fails
    // although the sum would wrap to 2. An empty range at the very end passes.
    if (m_pParams == nullptr || first > paramCount || count > paramCount - first) {
        return STATUS_INVALID_PARAMETER;
    }
    return m_pParams->GetParams(first, count, values);
}

// Has the same range test as GetParams. Values go straight to the unit; the node neither caches
// nor saves them.
NTSTATUS CUacEffectParamNode::SetParams(ULONG first, ULONG count, const LONG* values) {
    if (m_pParams == nullptr || first > paramCount || count > paramCount - first) {
        return STATUS_INVALID_PARAMETER;
    }
    return m_pParams->SetParams(first, count, values);
}

NTSTATUS CUacEffectParamNode::GetParamInfo(ULONG param, PULONG info) {
    // Here param is a single index, so the value paramCount itself is already out of range.
    if (m_pParams == nullptr || param >= paramCount) {
        return STATUS_INVALID_PARAMETER;
    }
    return m_pParams->GetParamInfo(param, info);
}

NTSTATUS CUacSwitchableEffectNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ISoftwareProcessing) {
        return Answer(static_cast<ISoftwareProcessing*>(this), object, this);
    }
    return CSwitchableEffectNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CUacSwitchableEffectNode::Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    m_pUnit = unit;
    NTSTATUS status = QueryUnitInterface(unit, IID_IUacByteControlRequest, &m_pRequest);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The spin lock must be ready before PublishEnable or SetProcessingFormat can run, and both
    // change flags start out clear.
    KeInitializeSpinLock(&m_SpinLock);
    m_lChanged[0] = 0;
    m_lChanged[1] = 0;
    m_ulAttached = 1;
    m_ulSelector = selector;
    m_pDeviceObject = deviceObject;
    // Off unless the device says otherwise, and a saved value wins over both. It is set without
    // raising the change flags and is not sent until RestoreValues.
    UCHAR value = 0;
    m_pRequest->GetValue(selector, 0, &value);
    ReadNodeSetting(index, &value, 1);
    enable = value;
    return Init(0);
}

// A switch the device refuses changes nothing: the driver's own processing keeps the old path too.
NTSTATUS CUacSwitchableEffectNode::SetEnable(UCHAR value) {
    if (m_pRequest == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Covers request, setting and published state together, so concurrent switches cannot end with
    // the device and the node disagreeing.
    lock.Lock();
    const NTSTATUS status = m_pRequest->SetValue(m_ulSelector, 0, value);
    if (NT_SUCCESS(status)) {
        WriteNodeSetting(index, &value, 1);
        PublishEnable(value);
    } else {
        DbgPrint("Effect node %u: the device refused the switch (0x%08X); it stays at %u\n", unsigned(index),
                 unsigned(status), unsigned(enable));
    }
    lock.Unlock();
    return status;
}

// Sets the switch and raises both change flags under the spin lock, so code holding that lock sees
// the flags together with the new value. A flag still raised simply stays 1. Device requests stay
// outside, as the spin lock raises the IRQL to DISPATCH_LEVEL, where waiting is not allowed.
void CUacSwitchableEffectNode::PublishEnable(UCHAR value) {
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    enable = value;
    InterlockedCompareExchange(&m_lChanged[0], 1, 0);
    InterlockedCompareExchange(&m_lChanged[1], 1, 0);
    KeReleaseSpinLock(&m_SpinLock, irql);
}

NTSTATUS CUacSwitchableEffectNode::GetEnable(PUCHAR value) {
    lock.Lock();
    // Tested with the lock held, so this early return has to release it too.
    if (value == nullptr) {
        lock.Unlock();
        return STATUS_INVALID_PARAMETER;
    }
    *value = enable;
    lock.Unlock();
    return STATUS_SUCCESS;
}

NTSTATUS CUacSwitchableEffectNode::RestoreValues() {
    // SetEnable does not skip an unchanged value, so the request really reaches the device. On
    // success it also raises the change flags again.
    NTSTATUS status = SetEnable(enable);
    if (!NT_SUCCESS(status)) {
        DbgPrint("Effect node %u: the device refused the enable (0x%08X); going on\n", unsigned(index),
                 unsigned(status));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacSwitchableEffectNode::ReadBackValues() {
    if (m_pRequest == nullptr) {
        return STATUS_SUCCESS;
    }
    // Held across the read, so a SetEnable cannot fall between reading the device's value and
    // publishing it. A failed read changes neither the switch nor the setting.
    lock.Lock();
    UCHAR value = 0;
    NTSTATUS status = m_pRequest->GetValue(m_ulSelector, 0, &value);
    if (NT_SUCCESS(status)) {
        PublishEnable(value);
        WriteNodeSetting(index, &value, 1);
    }
    lock.Unlock();
    return status;
}

NTSTATUS CUacSwitchableEffectNode::SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) {
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_SpinLock, &irql);
    // Copies the smaller of the two sizes, so neither the source structure nor m_Format is
    // overrun. The caller has to pass a full WAVEFORMATEXTENSIBLE, even for a plain PCM tag, and
    // the spin lock keeps a reader that takes it from seeing a half-copied format.
    std::memcpy(m_Format, format, sizeof(m_Format) < sizeof(*format) ? sizeof(m_Format) : sizeof(*format));
    KeReleaseSpinLock(&m_SpinLock, irql);
    return STATUS_SUCCESS;
}
