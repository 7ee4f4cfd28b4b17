// Control nodes bound to a control of a UAC unit: every change goes to the device through the unit,
// the value stays in the node's cache and is saved under "Settings"; saved values come back when
// the node learns its pin type, at power-up (RestoreValues) and when the device reports a change
// (ReadBackValues).
#pragma once

#include "ControlNodes.h"
#include "HalBase.h"
#include "UacUnit.h"

// The fields every UAC-backed node keeps, and the saved-value access they share.
class CUacNodeBinding {
protected:
    // Per-channel values under "Unit%02d_%2d_" + channel.
    bool ReadChannelSetting(ULONG nodeIndex, ULONG pinType, ULONG channel, PVOID data, ULONG size);
    void WriteChannelSetting(ULONG nodeIndex, ULONG pinType, ULONG channel, PVOID data, ULONG size);
    // A saved channel value over *value where `take` accepts it (bringing it into the node's range
    // where it can); one it refuses leaves *value as it was, as a bad device answer would.
    template <typename Value, typename Take>
    bool ReadChannelSettingAs(ULONG nodeIndex, ULONG pinType, ULONG channel, Value* value, Take take);
    // Single values under "Unit%02d_".
    bool ReadNodeSetting(ULONG nodeIndex, PVOID data, ULONG size);
    void WriteNodeSetting(ULONG nodeIndex, PVOID data, ULONG size);

    // The channel loops of the switch and level nodes over their per-channel cache. `kind` names
    // the node in debug messages; `get` reads a channel from the device, `set` is the node's own set,
    // `take` checks a saved value (ReadChannelSettingAs); only the first `shown` of `count` channels
    // are visited where a loop takes both.
    // Each channel from the device, replaced by its saved value.
    template <typename Value, typename Get, typename Take>
    void LoadChannels(ULONG nodeIndex, ULONG pinType, ULONG count, Value* cache, Get get, Take take);
    // Each shown channel's saved value under the current prefix set again.
    template <typename Value, typename Set, typename Take>
    void ReapplyChannels(const char* kind, ULONG nodeIndex, ULONG pinType, ULONG shown, ULONG count,
                         const Value* cache, Set set, Take take);
    // Every cached channel set again; a refused channel is reported and passed over.
    template <typename Value, typename Set>
    NTSTATUS RestoreChannels(const char* kind, ULONG nodeIndex, ULONG count, const Value* cache, Set set);
    // The device's value of each shown channel cached and saved, unless `keep` holds the cached one;
    // the first failed read ends the loop with its status.
    template <typename Value, typename Get, typename Keep>
    NTSTATUS ReadBackChannels(ULONG nodeIndex, ULONG pinType, ULONG shown, ULONG count, Value* cache, Get get,
                              Keep keep);
    // Sends `sent` for one channel under m_ulSelector and, on success, stores `stored`; a missing
    // request is an invalid device state.
    template <typename Request, typename Value>
    NTSTATUS SendAndStoreChannel(Request* request, NTSTATUS (Request::*send)(ULONG, ULONG, Value), ULONG nodeIndex,
                                 ULONG pinType, Value* cache, ULONG channel, Value sent, Value stored);
    // Caches and saves one channel's value.
    template <typename Value>
    void StoreChannel(ULONG nodeIndex, ULONG pinType, Value* cache, ULONG channel, Value stored);

    // Orders each channel's device request with its cache and saved value: a set (send, store), a
    // read-back (read, store), a restore or reapply (cache read, send) run one after another, so
    // that a read answered before a set cannot be stored after it.
    CMutexLock m_ValueLock;
    PUNKNOWN m_pUnit = nullptr;                // the owning unit, no reference taken
    ULONG m_ulSelector = 0;                    // the control selector of the unit's requests
    PDEVICE_OBJECT m_pDeviceObject = nullptr;  // for the saved values
};

// Queries the unit for an interface and keeps the pointer without a reference (the unit holds the
// node, so it outlives it).
template <typename Interface> NTSTATUS QueryUnitInterface(PUNKNOWN unit, REFIID iid, Interface** out) {
    *out = nullptr;
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID object = nullptr;
    NTSTATUS status = unit->QueryInterface(iid, &object);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (object == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *out = static_cast<Interface*>(object);
    (*out)->Release();
    return STATUS_SUCCESS;
}

// ---- switches ----

// Set behaviours of the switch classes.
enum class SwitchSetMode {
    kSendAndStore, // mute, AGC, loudness: the device's answer decides
    kStoreOnSuccess, // kind 18
    kStoreOnly,      // kinds 22 to 24: no device request
};

class CUacSwitchNodeBase : public CSwitchNode, public CUacNodeBinding {
public:
    CUacSwitchNodeBase(PUNKNOWN outer, ULONG index, ULONG kind, SwitchSetMode mode)
        : CSwitchNode(outer, index, kind), m_Mode(mode) {}

    // The switch attach: channel count from the unit, device value replaced by a saved one.
    NTSTATUS Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject);

    NTSTATUS SetValue(ULONG channel, UCHAR value) override;
    NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) override;
    NTSTATUS RestoreValues() override;
    NTSTATUS ReadBackValues() override;

protected:
    // A channel's device read and the node's own set, for the shared channel loops.
    auto DeviceValue() {
        return [this](ULONG c, PUCHAR value) { return m_pRequest->GetValue(m_ulSelector, c, value); };
    }
    // The read of a running device: a switch is off (0) or on (1); any other value is a bad
    // answer, which fails the read so that the node keeps the value it had.
    auto DeviceValueInRange() {
        return [this](ULONG c, PUCHAR value) {
            UCHAR read = 0;
            NTSTATUS status = m_pRequest->GetValue(m_ulSelector, c, &read);
            if (NT_SUCCESS(status) && read > 1) {
                status = STATUS_DEVICE_DATA_ERROR;
            }
            if (NT_SUCCESS(status)) {
                *value = read;
            }
            return status;
        };
    }
    auto SetSwitch() {
        return [this](ULONG c, UCHAR value) { return SetValue(c, value); };
    }
    // A saved switch is off (0) or on (1); any other byte is refused.
    static bool SavedSwitch(PUCHAR value) { return *value <= 1; }

    PUACBYTECONTROLREQUEST m_pRequest = nullptr;
    SwitchSetMode m_Mode;
};

class CUacMuteNode : public CUacSwitchNodeBase {
public:
    CUacMuteNode(PUNKNOWN outer, ULONG index)
        : CUacSwitchNodeBase(outer, index, kNodeMute, SwitchSetMode::kSendAndStore) {}
};

class CUacAgcNode : public CUacSwitchNodeBase {
public:
    CUacAgcNode(PUNKNOWN outer, ULONG index) : CUacSwitchNodeBase(outer, index, kNodeAgc, SwitchSetMode::kSendAndStore) {}
};

class CUacLoudnessNode : public CUacSwitchNodeBase {
public:
    CUacLoudnessNode(PUNKNOWN outer, ULONG index)
        : CUacSwitchNodeBase(outer, index, kNodeLoudness, SwitchSetMode::kSendAndStore) {}
};

class CUacSwitchNode18 : public CUacSwitchNodeBase {
public:
    CUacSwitchNode18(PUNKNOWN outer, ULONG index)
        : CUacSwitchNodeBase(outer, index, kNodeDeviceSwitch18, SwitchSetMode::kStoreOnSuccess) {}
};

class CUacSwitchNode22 : public CUacSwitchNodeBase {
public:
    CUacSwitchNode22(PUNKNOWN outer, ULONG index)
        : CUacSwitchNodeBase(outer, index, kNodeDeviceSwitch22, SwitchSetMode::kStoreOnly) {}
    using CUacSwitchNodeBase::Attach;
    // The one-channel attach: no device request, no selector; channel 0 from a saved byte.
    NTSTATUS Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject);
};

class CUacSwitchNode23 : public CUacSwitchNodeBase {
public:
    CUacSwitchNode23(PUNKNOWN outer, ULONG index)
        : CUacSwitchNodeBase(outer, index, kNodeDeviceSwitch23, SwitchSetMode::kStoreOnly) {}
};

class CUacSwitchNode24 : public CUacSwitchNodeBase {
public:
    CUacSwitchNode24(PUNKNOWN outer, ULONG index)
        : CUacSwitchNodeBase(outer, index, kNodeDeviceSwitch24, SwitchSetMode::kStoreOnly) {}
};

// A device mute that knows which selector input it sits behind.
class CUacSoftMuteNode : public CUacMuteNode, public ISelectorLink {
public:
    CUacSoftMuteNode(PUNKNOWN outer, ULONG index) : CUacMuteNode(outer, index) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS OnSelectionChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnSelectionChanged(ULONG currentInput) override;
    NTSTATUS SetSelectorInput(ULONG input) override;

    ULONG CurrentInput() const { return m_ulCurrentInput; }
    ULONG OwnInput() const { return m_ulOwnInput; }

protected:
    ULONG m_ulCurrentInput = 0;
    ULONG m_ulOwnInput = 0;
};

// ---- levels ----

enum class LevelSetMode {
    kVolume,     // silence sent as it is; snapped value raised to the minimum
    kTone,       // silence sends the snapped minimum and is stored as silence
    kAllChannel, // kind 8: channel 0xFFFFFFFF sets every channel
};

constexpr ULONG kAllChannels = 0xFFFFFFFF;

class CUacLevelNodeBase : public CLevelNode, public CUacNodeBinding {
public:
    CUacLevelNodeBase(PUNKNOWN outer, ULONG index, ULONG kind, LevelSetMode mode)
        : CLevelNode(outer, index, kind), m_Mode(mode) {}

    // The level attach: channel count and range from the unit (an inverted range is put in
    // order, a negative step made positive), device value replaced by a saved one.
    NTSTATUS Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject);

    NTSTATUS GetLevel(ULONG channel, PLONG level) override;
    NTSTATUS SetLevel(ULONG channel, LONG level) override;
    NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) override;
    NTSTATUS RestoreValues() override;
    NTSTATUS ReadBackValues() override;

    // The value a set sends for a level already clamped to the range: snapped toward zero to the
    // step and kept inside the range (no snapping for a step of 0).
    LONG SnapToStep(LONG clamped) const;
    LONG ClampToRange(LONG level) const;

protected:
    // Sends one channel and, on success, stores and saves `stored`.
    NTSTATUS SendAndStore(ULONG channel, LONG sent, LONG stored);
    NTSTATUS SetOneChannel(ULONG channel, LONG level);
    // Reads the saved values under the current prefix and sets them again (pin type known).
    void ReapplySaved(PCALLBACK_OBJECT callbackObject);
    // A channel's device read and the node's own set, for the shared channel loops.
    auto DeviceLevel() {
        return [this](ULONG c, PLONG level) { return m_pRequest->GetLevel(m_ulSelector, c, level); };
    }
    // The read of a running device: a level outside the node's range is a bad answer, which
    // fails the read so that the node keeps the value it had.
    auto DeviceLevelInRange() {
        return [this](ULONG c, PLONG level) {
            LONG read = 0;
            NTSTATUS status = m_pRequest->GetLevel(m_ulSelector, c, &read);
            if (NT_SUCCESS(status) && read != kLevelSilence && (read < minimum || read > maximum)) {
                status = STATUS_DEVICE_DATA_ERROR;
            }
            if (NT_SUCCESS(status)) {
                *level = read;
            }
            return status;
        };
    }
    auto SetChannelLevel() {
        return [this](ULONG c, LONG level) { return SetLevel(c, level); };
    }
    // A saved level is taken inside the node's range (silence as it is).
    auto SavedLevel() {
        return [this](PLONG level) {
            if (*level != kLevelSilence) {
                *level = ClampToRange(*level);
            }
            return true;
        };
    }

    PUACCONTROLREQUEST m_pRequest = nullptr;
    LevelSetMode m_Mode;
};

class CUacVolumeNode : public CUacLevelNodeBase {
public:
    CUacVolumeNode(PUNKNOWN outer, ULONG index) : CUacLevelNodeBase(outer, index, kNodeVolume, LevelSetMode::kVolume) {}
    NTSTATUS ReadBackValues() override;
};

class CUacBassNode : public CUacLevelNodeBase {
public:
    CUacBassNode(PUNKNOWN outer, ULONG index) : CUacLevelNodeBase(outer, index, kNodeBass, LevelSetMode::kTone) {}
};

class CUacMidNode : public CUacLevelNodeBase {
public:
    CUacMidNode(PUNKNOWN outer, ULONG index) : CUacLevelNodeBase(outer, index, kNodeMid, LevelSetMode::kTone) {}
};

class CUacTrebleNode : public CUacLevelNodeBase {
public:
    CUacTrebleNode(PUNKNOWN outer, ULONG index) : CUacLevelNodeBase(outer, index, kNodeTreble, LevelSetMode::kTone) {}
};

class CUacLevelNode8 : public CUacLevelNodeBase {
public:
    CUacLevelNode8(PUNKNOWN outer, ULONG index)
        : CUacLevelNodeBase(outer, index, kNodeDeviceLevel, LevelSetMode::kAllChannel) {}
};

// A device volume that also scales the stream in the driver while the selector upstream selects
// its own input.
class CUacSoftVolumeNode : public CUacVolumeNode, public ISoftwareProcessing, public ISelectorLink {
public:
    CUacSoftVolumeNode(PUNKNOWN outer, ULONG index) : CUacVolumeNode(outer, index) {}
    ~CUacSoftVolumeNode() override;
    DECLARE_STD_UNKNOWN()

    // The level attach, then the gains of the attached levels.
    NTSTATUS Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject);

    NTSTATUS SetLevel(ULONG channel, LONG level) override;
    NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) override;
    NTSTATUS ReadBackValues() override;

    // ISoftwareProcessing.
    NTSTATUS Reserved1(ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2(ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE) override { return STATUS_SUCCESS; }
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;

    // ISelectorLink.
    NTSTATUS OnSelectionChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnSelectionChanged(ULONG currentInput) override;
    NTSTATUS SetSelectorInput(ULONG input) override;

    const float* Gains() const { return m_pGains; }

protected:
    void UpdateGain(ULONG channel, LONG level);

    float* m_pGains = nullptr; // one per channel plus one, non-paged, kLevelValueTag
    ULONG m_ulCurrentInput = 0;
    ULONG m_ulOwnInput = 0;
};

// ---- terminals ----

class CUacSourceTerminalNode : public CSourceTerminalNode {
public:
    CUacSourceTerminalNode(PUNKNOWN outer, ULONG index) : CSourceTerminalNode(outer, index) {}
    // Pin types, jacks and current pin type from the unit's ITerminal; the eight words become
    // the terminal information.
    NTSTATUS Attach(PUNKNOWN unit, const ULONG* terminalInfo);
    NTSTATUS ReadBackValues() override;

protected:
    PTERMINAL m_pTerminal = nullptr;
};

class CUacSinkTerminalNode : public CSinkTerminalNode {
public:
    CUacSinkTerminalNode(PUNKNOWN outer, ULONG index, ULONG pinTypePosition)
        : CSinkTerminalNode(outer, index), m_ulPinTypePosition(pinTypePosition) {}
    // The unit's pin type at this node's position and that position's jacks.
    NTSTATUS Attach(PUNKNOWN unit, const ULONG* terminalInfo);
    NTSTATUS ReadBackValues() override;
    ULONG PinTypePosition() const { return m_ulPinTypePosition; }

protected:
    PTERMINAL m_pTerminal = nullptr;
    ULONG m_ulPinTypePosition;
};

class CUacPinTypeNode : public CPinTypeNode, public CUacNodeBinding {
public:
    CUacPinTypeNode(PUNKNOWN outer, ULONG index) : CPinTypeNode(outer, index) {}
    // Pin types and current pin type from the unit's ITerminal, replaced by a saved one.
    NTSTATUS Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject, PDEVICECOMMON hal);

    NTSTATUS SelectPinType(ULONG pinType) override;
    NTSTATUS RestoreValues() override;
    NTSTATUS ReadBackValues() override;

protected:
    PTERMINAL m_pTerminal = nullptr;
    PDEVICECOMMON m_pHal = nullptr;
};

// ---- selector, sum, clock, effects ----

class CUacMuxNode : public CMuxNode, public CUacNodeBinding {
public:
    CUacMuxNode(PUNKNOWN outer, ULONG index) : CMuxNode(outer, index) {}
    // The unit's input count sizes the source list; its selection, replaced by a saved one and
    // kept within 1 .. the input count, becomes the node's.
    NTSTATUS Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject);

    NTSTATUS SetSelection(ULONG input) override;
    NTSTATUS RestoreValues() override;
    NTSTATUS ReadBackValues() override;

protected:
    PMUXCONTROL m_pMux = nullptr;
};

class CUacSumNode : public CSumNode {
public:
    CUacSumNode(PUNKNOWN outer, ULONG index) : CSumNode(outer, index) {}
    // As many zero source ids as the unit has sources.
    NTSTATUS Attach(PUNKNOWN unit);
};

class CUacClockNode : public CClockNode {
public:
    CUacClockNode(PUNKNOWN outer, ULONG index) : CClockNode(outer, index) {}
    NTSTATUS Attach(PUNKNOWN unit);
    NTSTATUS SetSampleRate(ULONG rate) override;
    NTSTATUS GetClockValid(PUCHAR valid) override;

protected:
    PCLOCKSOURCE m_pClock = nullptr;
};

class CUacEffectParamNode : public CEffectParamNode {
public:
    CUacEffectParamNode(PUNKNOWN outer, ULONG index) : CEffectParamNode(outer, index) {}
    // Effect GUID and parameter count from the unit's IEffectParams; source 0.
    NTSTATUS Attach(PUNKNOWN unit);
    NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) override;
    NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) override;
    NTSTATUS GetParamInfo(ULONG index, PULONG info) override;

protected:
    IEffectParams* m_pParams = nullptr;
};

class CUacSwitchableEffectNode : public CSwitchableEffectNode, public ISoftwareProcessing, public CUacNodeBinding {
public:
    CUacSwitchableEffectNode(PUNKNOWN outer, ULONG index) : CSwitchableEffectNode(outer, index) {}
    DECLARE_STD_UNKNOWN()

    // The vendor attach: enable from the device (channel 0), replaced by a saved byte.
    NTSTATUS Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject);

    NTSTATUS SetEnable(UCHAR value) override;
    NTSTATUS GetEnable(PUCHAR value) override;
    NTSTATUS RestoreValues() override;
    NTSTATUS ReadBackValues() override;

    // ISoftwareProcessing.
    NTSTATUS Reserved1(ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2(ULONG, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) override;
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE, PVOID, ULONG) override { return STATUS_SUCCESS; }

    // Both change flags; set to 1 by every enable change.
    LONG ChangeFlag(int which) const { return m_lChanged[which]; }

protected:
    // enable and both change flags together, under the processing lock.
    void PublishEnable(UCHAR value);

    PUACBYTECONTROLREQUEST m_pRequest = nullptr;
    KSPIN_LOCK m_SpinLock = 0;
    UCHAR m_Format[40] = {};
    volatile LONG m_lChanged[2] = {0, 0};
    ULONG m_ulAttached = 0;
};
