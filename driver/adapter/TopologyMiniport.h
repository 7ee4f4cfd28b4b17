// The device's topology filter: pins from the HAL's terminals, nodes from its other units,
// connections from their source ids, and the property and event handlers behind them.
#pragma once

#include "HalBase.h"
#include "MiniportPrivate.h"
#include "PoolAlloc.h"
#include "portcls.h"

constexpr ULONG kTopologyMiniportTag = POOL_TAG("TOPO");
constexpr ULONG kTopologyTempTag = POOL_TAG("Temp");

// The driver's private property sets.
TLV_GUID(KSPROPSETID_DvLevel, 0x1B4400F0, 0x9627, 0x4EE7, 0xA5, 0x93, 0xB3, 0x7C, 0x03, 0x4E, 0xF0, 0xDE);
TLV_GUID(KSPROPSETID_DvNodeInfo, 0x00A34C4A, 0x26E6, 0x4095, 0x98, 0xE9, 0x77, 0xFA, 0xE2, 0xF1, 0x1F, 0xB6);
TLV_GUID(KSPROPSETID_DvKind13, 0xED76304D, 0xB322, 0x4ECB, 0x9B, 0x9E, 0x8E, 0x13, 0xC1, 0x46, 0x5F, 0x04);
TLV_GUID(KSPROPSETID_DvEffectParams, 0x561BABB8, 0xE02F, 0x4500, 0x9B, 0xEF, 0xE0, 0xBE, 0x8B, 0x7C, 0x46, 0x30);
TLV_GUID(KSPROPSETID_DvKind369C, 0x369C31B9, 0x34E6, 0x4640, 0x99, 0xB6, 0xAD, 0xD1, 0x6C, 0xF1, 0x19, 0x94);
TLV_GUID(KSPROPSETID_DvKind26, 0xC268AAF7, 0xE045, 0x4B5B, 0xB4, 0xAD, 0x02, 0xF4, 0xFA, 0x25, 0x86, 0xED);
TLV_GUID(KSPROPSETID_DvA210, 0xA210D309, 0x0822, 0x456B, 0xBD, 0x3C, 0x21, 0x96, 0x56, 0x7C, 0xAD, 0xA7);

// Ids of the private sets.
constexpr ULONG kDvLevelVersion = 2;
constexpr ULONG kDvLevelSet = 3;
constexpr ULONG kDvLevelJack = 4;
constexpr ULONG kDvNodeInfoIdentity = 1;
constexpr ULONG kDvKind13PinTypes = 1;
constexpr ULONG kDvKind13CurrentPinType = 2;
constexpr ULONG kDvEffectGuid = 1;
constexpr ULONG kDvEffectParamCount = 2;
constexpr ULONG kDvEffectSetParams = 3;
constexpr ULONG kDvEffectGetParams = 4;
constexpr ULONG kDvEffectParamInfo = 5;
constexpr ULONG kDvSwitchableGuid = 1;
constexpr ULONG kDvSwitchableParamCount = 2;
constexpr ULONG kDvSwitchableParamInfo = 3;
constexpr ULONG kDvSwitchableParams = 4;
constexpr ULONG kDvA210TerminalInfo = 1;

// What the version property answers.
constexpr ULONG kTopologyVersion = 0x00030000;

// Creates the miniport and answers its non-delegating unknown with one reference.
NTSTATUS CreateTopologyMiniport(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outerUnknown, POOL_TYPE poolType);

class CTopologyMiniport : public IMiniportTopology,
                          public IPowerNotify,
                          public IMiniportPrivate,
                          public CUnknown,
                          public CPoolObject {
public:
    explicit CTopologyMiniport(PUNKNOWN outerUnknown);
    ~CTopologyMiniport() override;
    DECLARE_STD_UNKNOWN()

    // IMiniport.
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    // IMiniportTopology.
    NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY port) override;
    // IPowerNotify.
    void PowerChangeNotify(POWER_STATE state) override;
    // IMiniportPrivate.
    NTSTATUS MapTerminal(PULONG terminal) override;
    NTSTATUS GetSubdeviceName(PCWSTR* name) override;

    static VOID OnHalNotification(PVOID context, PVOID argument1, PVOID argument2);

    struct PinRecord {
        PUNIT unit; // referenced
        ULONG id;
        GUID name;  // the pin's own name (pins of one kind may carry different names)
        bool named;
    };
    struct NodeRecord {
        PUNIT unit; // referenced
        ULONG id;
        GUID name; // the effect GUID of a switchable effect node
    };

    ULONG PinCount() const { return pinCount; }
    ULONG NodeCount() const { return nodeCount; }
    // Null for an id outside the tables.
    PinRecord* Pin(ULONG id) const { return id < pinCount ? &pins[id] : nullptr; }
    NodeRecord* Node(ULONG id) const { return id < nodeCount ? &nodes[id] : nullptr; }
    DEVICE_POWER_STATE PowerState() const { return powerState; }
    // KSEVENT_CONTROL_CHANGE on a node.
    void RaiseControlChange(ULONG nodeId);
    PPORTEVENTS PortEvents() const { return portEvents; }

private:
    NTSTATUS CollectUnits();
    NTSTATUS BuildFilterDescriptor();
    NTSTATUS DescribePin(PinRecord& record, PCPIN_DESCRIPTOR& pin);
    NTSTATUS DescribeNode(NodeRecord& record, PCNODE_DESCRIPTOR& node);
    NTSTATUS BuildConnections();
    NTSTATUS ConnectUpstream(ULONG nodeId, ULONG depth);
    void AddConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin);
    PinRecord* PinOfUnit(ULONG unitIndex) const;
    NodeRecord* NodeOfUnit(ULONG unitIndex) const;
    void FreeAll();

    PPCFILTER_DESCRIPTOR filterDescriptor = nullptr;
    PPCPIN_DESCRIPTOR pinDescriptors = nullptr;
    PPCNODE_DESCRIPTOR nodeDescriptors = nullptr;
    PPCCONNECTION_DESCRIPTOR connectionDescriptors = nullptr;
    ULONG connectionCapacity = 0;
    // The port owns this miniport: its pointers are kept without a reference, so that the two do
    // not keep each other alive.
    PPORTTOPOLOGY port = nullptr;
    PPORTEVENTS portEvents = nullptr;
    PDEVICECOMMON device = nullptr; // referenced
    PVOID callbackRegistration = nullptr;
    PWSTR filterName = nullptr;
    DEVICE_POWER_STATE powerState = PowerDeviceD0;
    PinRecord* pins = nullptr;
    NodeRecord* nodes = nullptr;
    ULONG pinCount = 0;
    ULONG nodeCount = 0;
    ULONG connectionCount = 0;
    // Per node during the connection walk: 0 not reached, 1 being expanded, 2 expanded.
    PUCHAR walkState = nullptr;
    bool walkCycle = false;
};

// The automation tables of the node kinds and of the filter.
const PCAUTOMATION_TABLE* TopologyNodeAutomation(ULONG kind, ULONG inputCount);
const PCAUTOMATION_TABLE* TopologyFilterAutomation();
