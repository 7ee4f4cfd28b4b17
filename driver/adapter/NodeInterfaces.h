// The interfaces of the topology's nodes, without the node classes: node kinds, interface ids,
// the interfaces, and the helpers through which the stream engine and the stream builder ask the
// nodes on a signal path.
#pragma once

#include "PoolAlloc.h"
#include "UnitBase.h"
#include "ntddk.h"

// Node kind codes.
enum NodeKind : ULONG {
    kNodeSourceTerminal = 0,
    kNodeSinkTerminal = 1,
    kNodeMute = 2,
    kNodeVolume = 3,
    kNodeSelector = 4,
    kNodeSum = 5,
    kNodeAgc = 6,
    kNodeLoudness = 7,
    kNodeDeviceLevel = 8,
    kNodeBass = 9,
    kNodeMid = 10,
    kNodeTreble = 11,
    kNodeClock = 12,
    kNodePinTypeSelector = 13,
    kNodeDeviceSwitch18 = 18,
    kNodeEffectParams = 20,
    kNodeDeviceSwitch22 = 22,
    kNodeDeviceSwitch23 = 23,
    kNodeDeviceSwitch24 = 24,
    kNodeSwitchableEffect = 25,
};

// Level of silence (KSPROPERTY_AUDIO_VOLUMELEVEL's minimum).
constexpr LONG kLevelSilence = LONG(0x80000000);

TLV_GUID(IID_ISwitchControl, 0x8EDE1D42, 0x90E4, 0x4B08, 0x96, 0xEF, 0x7C, 0xBB, 0xC4, 0x72, 0xF9, 0xED);
TLV_GUID(IID_IPinTypeListener, 0x03449A8C, 0x92DC, 0x45CA, 0x85, 0x9F, 0xAC, 0x21, 0xAD, 0x70, 0xC5, 0x9F);
TLV_GUID(IID_ILevelControl, 0xB0446B44, 0x06EB, 0x403F, 0x8B, 0x78, 0xE1, 0xE9, 0x63, 0xDE, 0xA3, 0xCD);
TLV_GUID(IID_ITerminal, 0x540C5664, 0x4620, 0x4FDB, 0x9B, 0x81, 0x7E, 0x21, 0x45, 0xD9, 0x5B, 0xE3);
TLV_GUID(IID_ISumTerminalMode, 0x9E3FB612, 0xFCD2, 0x4C51, 0x88, 0xBA, 0xB1, 0xBD, 0x37, 0x34, 0xF1, 0xB5);
TLV_GUID(IID_IClockSource, 0xE1A6E8A0, 0x3C43, 0x4950, 0x90, 0x1B, 0x9E, 0x84, 0xF6, 0xC3, 0xC2, 0xEC);
TLV_GUID(IID_IPinTypeSelector, 0xDC7604D8, 0xC1F4, 0x4EA1, 0x81, 0x8C, 0xF7, 0x44, 0x19, 0x1B, 0x5B, 0x18);
TLV_GUID(IID_IEffectParams, 0xF52EB3CB, 0xE312, 0x4CB0, 0xAC, 0x9C, 0xF6, 0xAB, 0x1B, 0xF9, 0xB2, 0x9A);
TLV_GUID(IID_ISwitchableEffect, 0x34480E1C, 0xF752, 0x41EE, 0x81, 0xAE, 0x70, 0x17, 0x4C, 0x8F, 0xB3, 0xB3);

// One jack of a terminal (36 bytes): the six words of KSJACK_DESCRIPTION, then flags (bit 0: no
// presence detection), connected, and a word the node classes do not interpret.
struct JackRecord {
    ULONG channelMapping;
    ULONG color;
    ULONG connectionType;
    ULONG geoLocation;
    ULONG genLocation;
    ULONG portConnection;
    ULONG flags;
    ULONG connected;
    ULONG reserved;
};
static_assert(sizeof(JackRecord) == 36, "jack record layout");

constexpr ULONG kJackNoPresenceDetect = 1;
constexpr ULONG kTerminalInfoWords = 8;

struct IPinTypeListener : IUnknown {
    // callbackObject: when non-null, the object to notify of the change (device-backed nodes).
    virtual NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) = 0;

protected:
    ~IPinTypeListener() = default;
};
typedef IPinTypeListener* PPINTYPELISTENER;

struct ISwitchControl : IUnknown {
    virtual NTSTATUS GetValue(ULONG channel, PUCHAR value) = 0;
    virtual NTSTATUS SetValue(ULONG channel, UCHAR value) = 0;
    virtual NTSTATUS GetChannelCount(PULONG count) = 0;
    virtual NTSTATUS Init(ULONG sourceId, ULONG channelCount) = 0;

protected:
    ~ISwitchControl() = default;
};
typedef ISwitchControl* PSWITCHCONTROL;

struct ILevelControl : IUnknown {
    virtual NTSTATUS GetLevel(ULONG channel, PLONG level) = 0;
    virtual NTSTATUS SetLevel(ULONG channel, LONG level) = 0;
    virtual NTSTATUS GetRange(PLONG maximum, PLONG minimum, PLONG step) = 0;
    virtual NTSTATUS GetChannelCount(PULONG count) = 0;
    virtual NTSTATUS Init(ULONG sourceId, ULONG channelCount, LONG maximum, LONG minimum, LONG step) = 0;

protected:
    ~ILevelControl() = default;
};
typedef ILevelControl* PLEVELCONTROL;

struct ITerminal : IUnknown {
    virtual NTSTATUS GetPinType(PULONG pinType) = 0;
    virtual NTSTATUS GetPinTypeCount(PULONG count) = 0;
    virtual NTSTATUS GetPinTypes(PULONG pinTypes) = 0;
    virtual NTSTATUS SelectPinType(ULONG pinType) = 0;
    virtual NTSTATUS GetJackCount(PULONG count, ULONG pinTypePosition) = 0;
    virtual NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG pinTypePosition) = 0;
    virtual NTSTATUS GetTerminalInfo(PULONG info) = 0;
    virtual NTSTATUS SetTerminalInfo(const ULONG* info) = 0;

protected:
    ~ITerminal() = default;
};
typedef ITerminal* PTERMINAL;

struct ISumTerminalMode : IUnknown {
    virtual NTSTATUS SetTerminalMode(UCHAR asTerminal) = 0;

protected:
    ~ISumTerminalMode() = default;
};

struct IClockSource : IUnknown {
    virtual NTSTATUS GetSupportedRates(PULONG count, PULONG rates) = 0;
    virtual NTSTATUS GetSupportedRateCount(PULONG count) = 0;
    virtual NTSTATUS SetSampleRate(ULONG rate) = 0;
    virtual NTSTATUS GetSampleRate(PULONG rate) = 0;
    virtual NTSTATUS GetClockValid(PUCHAR valid) = 0;
    virtual NTSTATUS Init(ULONG count, const ULONG* rates) = 0;

protected:
    ~IClockSource() = default;
};
typedef IClockSource* PCLOCKSOURCE;

struct IPinTypeSelector : IUnknown {
    virtual NTSTATUS GetPinType(PULONG pinType) = 0;
    virtual NTSTATUS GetPinTypeCount(PULONG count) = 0;
    virtual NTSTATUS GetPinTypes(PULONG pinTypes) = 0;
    virtual NTSTATUS SelectPinType(ULONG pinType) = 0;
    virtual BOOLEAN IsPinTypeChanged() = 0;
    virtual void ClearPinTypeChanged() = 0;
    virtual NTSTATUS AddPinTypeListener(PPINTYPELISTENER listener) = 0;
    virtual NTSTATUS Init(ULONG sourceId, ULONG count, const ULONG* pinTypes) = 0;

protected:
    ~IPinTypeSelector() = default;
};
typedef IPinTypeSelector* PPINTYPESELECTOR;

// What a stream engine and the stream builder ask of the nodes on a signal path, through the node
// interfaces only (header-only, so the stream engine's library needs no link to the node classes).
// Each takes and drops its own reference.
template <typename Interface> Interface* QueryNodeInterface(PUNKNOWN node, REFIID iid) {
    PVOID object = nullptr;
    if (node == nullptr || !NT_SUCCESS(node->QueryInterface(iid, &object))) {
        return nullptr;
    }
    return static_cast<Interface*>(object);
}

// The current pin type of a node through an interface with GetPinType; false (pin type 0) when
// the node does not answer it.
template <typename Interface> bool QueryNodePinType(PUNKNOWN node, REFIID iid, PULONG pinType) {
    *pinType = 0;
    Interface* object = QueryNodeInterface<Interface>(node, iid);
    if (object == nullptr) {
        return false;
    }
    const bool ok = NT_SUCCESS(object->GetPinType(pinType));
    object->Release();
    return ok;
}

inline bool QueryTerminalPinType(PUNKNOWN node, PULONG pinType) {
    return QueryNodePinType<ITerminal>(node, IID_ITerminal, pinType);
}

inline bool QuerySelectorPinType(PUNKNOWN node, PULONG pinType) {
    return QueryNodePinType<IPinTypeSelector>(node, IID_IPinTypeSelector, pinType);
}

// A terminal node's jack records: their count and whether any has its connected word set. False
// when the node is no terminal or its records cannot be read.
inline bool QueryTerminalJacks(PUNKNOWN node, PULONG jackCount, bool* anyConnected) {
    *jackCount = 0;
    *anyConnected = false;
    PTERMINAL terminal = QueryNodeInterface<ITerminal>(node, IID_ITerminal);
    if (terminal == nullptr) {
        return false;
    }
    bool ok = NT_SUCCESS(terminal->GetJackCount(jackCount, 0));
    if (ok && *jackCount != 0) {
        const ULONG bytes = *jackCount * sizeof(JackRecord);
        auto* records = static_cast<JackRecord*>(AllocateZeroedPool(PagedPool, bytes, POOL_TAG("Temp")));
        ok = records != nullptr && NT_SUCCESS(terminal->GetJackDescriptions(bytes, records, 0));
        for (ULONG i = 0; ok && i < *jackCount; ++i) {
            *anyConnected = *anyConnected || records[i].connected != 0;
        }
        if (records != nullptr) {
            ExFreePoolWithTag(records, POOL_TAG("Temp"));
        }
    }
    terminal->Release();
    return ok;
}

struct IEffectParams : IUnknown {
    virtual NTSTATUS GetEffectGuid(GUID* guid) = 0;
    virtual NTSTATUS GetParamCount(PULONG count) = 0;
    virtual NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) = 0;
    virtual NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) = 0;
    virtual NTSTATUS GetParamInfo(ULONG index, PULONG info) = 0;
    virtual NTSTATUS Init(ULONG sourceId) = 0;

protected:
    ~IEffectParams() = default;
};

struct ISwitchableEffect : IUnknown {
    virtual NTSTATUS GetEffectGuid(GUID* guid) = 0;
    virtual NTSTATUS SetEnable(UCHAR enable) = 0;
    virtual NTSTATUS GetEnable(PUCHAR enable) = 0;
    virtual NTSTATUS GetParamCount(PULONG count) = 0;
    virtual NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) = 0;
    virtual NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) = 0;
    virtual NTSTATUS GetParamInfo(ULONG index, PULONG info) = 0;
    virtual NTSTATUS Init(ULONG sourceId) = 0;

protected:
    ~ISwitchableEffect() = default;
};
