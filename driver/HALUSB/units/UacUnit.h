// The base of the unit objects that stand for a unit or terminal descriptor of the device's audio
// control interface. A unit keeps a copy of its descriptor, answers the class requests for its
// controls and creates the control nodes the topology shows; the nodes sit in its linked-node list
// and are chained so that audio flows through them in list order.
#pragma once

#include "ControlNodes.h"
#include "HalBase.h"
#include "KernelList.h"
#include "UacDescriptors.h"
#include "UnitBase.h"
#include "ntddk.h"
#include "usb.h"

// Pool tags: the descriptor copy and the node list; the UAC 1.0 unit and node objects.
constexpr ULONG kUacUnitTag = POOL_TAG("AUAT");
constexpr ULONG kUac10Tag = POOL_TAG("UA10");
// What opens the messages of the UAC 1.0 classes.
inline constexpr char kUac10Version[] = "UAC 1.0";

// Class-specific descriptor bytes.
constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kUacHeader = uacdesc::kHeader;
constexpr UCHAR kUacInputTerminal = uacdesc::kInputTerminal;
constexpr UCHAR kUacOutputTerminal = uacdesc::kOutputTerminal;
constexpr UCHAR kUacMixerUnit = uacdesc::kMixerUnit;
constexpr UCHAR kUacSelectorUnit = uacdesc::kSelectorUnit;
constexpr UCHAR kUacFeatureUnit = uacdesc::kFeatureUnit;

// UAC 1.0 request codes.
enum : UCHAR {
    kUacSetCur = 0x01,
    kUacGetCur = 0x81,
    kUacGetMin = 0x82,
    kUacGetMax = 0x83,
    kUacGetRes = 0x84,
    kUacGetMem = 0x85,
};

TLV_GUID(IID_IUacByteControlRequest, 0xAE45E80C, 0xD8A3, 0x4E59, 0xB8, 0xDF, 0xC0, 0xEC, 0x0B, 0x62, 0xF3, 0xCC);
TLV_GUID(IID_IUacControlRequest, 0x934E9EE1, 0x3402, 0x4AE4, 0xB5, 0x20, 0xE1, 0xE4, 0x92, 0x5F, 0xAC, 0x8E);

// One-byte controls of a unit (mute, AGC, loudness, vendor switches). Channels are zero-based
// indexes of the node's channels; selector bit 7 marks a vendor control.
struct IUacByteControlRequest : IUnknown {
    virtual NTSTATUS GetValue(ULONG selector, ULONG channel, PUCHAR value) = 0;
    virtual NTSTATUS SetValue(ULONG selector, ULONG channel, UCHAR value) = 0;
    virtual NTSTATUS GetChannelCount(ULONG selector, PULONG count) = 0;

protected:
    ~IUacByteControlRequest() = default;
};
typedef IUacByteControlRequest* PUACBYTECONTROLREQUEST;

// Level controls of a unit (volume, tone, vendor levels), in 1/65536 dB.
struct IUacControlRequest : IUnknown {
    virtual NTSTATUS GetLevel(ULONG selector, ULONG channel, PLONG level) = 0;
    virtual NTSTATUS SetLevel(ULONG selector, ULONG channel, LONG level) = 0;
    virtual NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) = 0;
    virtual NTSTATUS GetChannelCount(ULONG selector, PULONG count) = 0;

protected:
    ~IUacControlRequest() = default;
};
typedef IUacControlRequest* PUACCONTROLREQUEST;

// ---- device units and levels ----

// The UAC 1.0 volume that means silence (kLevelSilence).
constexpr USHORT kUacVolumeSilence = 0x8000;

// UAC 1.0 volume (signed 1/256 dB) and tone (signed 1/4 dB) to 1/65536 dB and back. The way back
// rounds toward minus infinity and saturates at the wire type's limits; silence becomes 0x8000.
LONG UacVolumeToLevel(USHORT wire);
USHORT LevelToUacVolume(LONG level);
LONG UacToneToLevel(UCHAR wire);
UCHAR LevelToUacTone(LONG level);

// ---- saved value names ----

// Names hold at most 18 characters; longer results are cut.
constexpr ULONG kValueNameChars = 19;
// "Unit%02d_%2d_": the per-channel prefix of a node (AccessIndexedSetting appends the channel).
void FormatChannelValuePrefix(WCHAR (&name)[kValueNameChars], ULONG nodeIndex, ULONG pinType);
// "Unit%02d_": a single-value node.
void FormatNodeValueName(WCHAR (&name)[kValueNameChars], ULONG nodeIndex);
// "UACUnit%02d": the options of a unit.
void FormatUnitValueName(WCHAR (&name)[kValueNameChars], ULONG unitIndex);

// Tells the subscribers of the HAL's callback object that a node's values changed: argument 1
// points to {1, 1, node index, 0}. Nothing happens without a callback object.
void NotifyNodeChange(PCALLBACK_OBJECT callbackObject, ULONG nodeIndex);

// Kind codes whose first source id the chaining and SetFirstNodeSources set.
bool TakesChainedSource(ULONG kind);

// ---- the unit ----

struct IMuxControl;

class CUACUnit : public CUnitBase {
public:
    CUACUnit(PUNKNOWN outerUnknown, ULONG index);
    ~CUACUnit() override;

    // Copies the descriptor (bLength bytes, at least 4) and creates the node list; the device is
    // the USB device object's unknown (no reference taken).
    virtual NTSTATUS Init(const UCHAR* descriptor, PUNKNOWN device);
    // Base: the index of the only node. The HAL calls it with two zero arguments when the
    // device's interrupt names this unit.
    virtual NTSTATUS OnInterrupt(ULONG argument1, ULONG argument2, PULONG nodeIndex);
    // Creates the unit's nodes (per class); hal is the HAL's IDeviceCommon.
    virtual NTSTATUS CreateNodes(PDEVICECOMMON hal) = 0;

    // Validates the header bytes, then Init, ReadClassSpecific, CreateNodes and ChainNodes. The
    // classes' InitFromDescriptor call it with their subtype.
    NTSTATUS InitFromDescriptorAs(UCHAR subtype, const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

    // References the node and puts it at the head of the list.
    NTSTATUS LinkNode(PUNIT node);
    // Each node after the head takes the previous one as its first source (see TakesChainedSource);
    // an output-terminal node (kind 1) hangs off the chain without passing it on.
    void ChainNodes();
    // The index of the node at the tail, the downstream end of the chain.
    NTSTATUS GetLastNodeIndex(PULONG nodeIndex);
    // Sets the sources of the node at the head, the upstream end.
    NTSTATUS SetFirstNodeSources(ULONG count, const ULONG* ids);
    // The node at a zero-based position (no reference added) and the number of nodes.
    NTSTATUS GetLinkedNode(ULONG position, PUNIT* node);
    NTSTATUS GetLinkedCount(PULONG count);

    const UCHAR* Descriptor() const { return m_pDescriptor; }
    ULONG DescriptorLength() const { return m_pDescriptor != nullptr ? m_pDescriptor[0] : 0; }
    PUNKNOWN Device() const { return m_pDevice; }
    // The audio-control interface the unit's requests address; by default the device's first.
    void SetControlInterface(UCHAR interfaceNumber) { m_ControlInterface = interfaceNumber; }

protected:
    // Reads the class needs from the device between Init and CreateNodes; base: nothing.
    virtual NTSTATUS ReadClassSpecific() { return STATUS_SUCCESS; }
    // The one node of a mixer or extension unit (a sum node) or, given its mux, of a selector unit
    // (a mux node with the HAL's device object), in a block of the tag: index, kind (the subtype)
    // and sources (the pin count at countOffset, the ids after it) from the descriptor.
    NTSTATUS CreatePinUnitNode(PDEVICECOMMON hal, ULONG countOffset, ULONG tag, IMuxControl* mux = nullptr);
    // ReadBackValues of the linked nodes of a kind (only the first when `first`); the index of
    // the first goes to *nodeIndex when given. Whether any node was re-read.
    bool ReadBackNodes(ULONG kind, bool first, PULONG nodeIndex = nullptr);

    // The common node-creation steps for one node: attach (by the caller's function), add to the
    // HAL's unit list, LinkNode. nextIndex advances only when all three succeed; the creation
    // reference is dropped in every case, so a node that failed is destroyed.
    template <typename Node, typename AttachFn>
    NTSTATUS AddNode(Node* node, PDEVICECOMMON hal, ULONG& nextIndex, AttachFn attach);
    // Adds a unit to the HAL's unit list (the list takes its own reference).
    static NTSTATUS AddToHal(PDEVICECOMMON hal, PUNIT unit);

    // A control request to this unit: Index = descriptor byte 3 << 8 | interface number. function
    // is URB_FUNCTION_CLASS_INTERFACE or URB_FUNCTION_VENDOR_INTERFACE. An IN answer shorter than
    // minimumIn bytes fails with STATUS_DEVICE_DATA_ERROR; *transferred (when given) gets the
    // bytes that came. STATUS_TIMEOUT from the device becomes STATUS_IO_TIMEOUT.
    NTSTATUS SendRequest(USHORT function, bool in, UCHAR request, USHORT value, PVOID data, ULONG length,
                         ULONG minimumIn, PULONG transferred = nullptr);
    // The same with the Index given by the caller.
    NTSTATUS SendRequestTo(USHORT function, bool in, UCHAR request, USHORT value, USHORT index, PVOID data,
                           ULONG length, ULONG minimumIn, PULONG transferred = nullptr);

    PUNKNOWN m_pDevice;
    PUCHAR m_pDescriptor;     // paged, kUacUnitTag
    CKernelList* m_pNodeList; // non-paged, kUacUnitTag; one reference per node
    LONG m_ControlInterface;  // -1: the device's audio-control interface
};

// The control-request interfaces a feature unit of either class version answers: one reference
// added; STATUS_NOT_FOUND for another interface, which the unit's base then answers.
template <typename Unit> NTSTATUS QueryControlRequests(Unit* unit, REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IUacByteControlRequest) {
        *object = static_cast<IUacByteControlRequest*>(unit);
    } else if (object != nullptr && iid == IID_IUacControlRequest) {
        *object = static_cast<IUacControlRequest*>(unit);
    } else {
        return STATUS_NOT_FOUND;
    }
    unit->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// What the builders of every class version make a unit with: an object of the class from the
// tag's pool with the index, the caller's reference taken, its requests addressed to
// controlInterface when that is 0 or more, then init(unit). *unit holds the unit when init
// succeeded and is null otherwise (a failed init releases it); the result is init's, or
// STATUS_INSUFFICIENT_RESOURCES when the object cannot be had.
template <typename Unit, typename InitFn>
NTSTATUS MakeUacUnit(ULONG tag, ULONG index, LONG controlInterface, CUACUnit** unit, InitFn init) {
    *unit = nullptr;
    Unit* made = new (NonPagedPoolNx, tag) Unit(nullptr, index);
    if (made == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    made->NonDelegatingAddRef();
    if (controlInterface >= 0) {
        made->SetControlInterface(static_cast<UCHAR>(controlInterface));
    }
    const NTSTATUS status = init(made);
    if (NT_SUCCESS(status)) {
        *unit = made;
    } else {
        made->NonDelegatingRelease();
    }
    return status;
}

template <typename Node, typename AttachFn>
NTSTATUS CUACUnit::AddNode(Node* node, PDEVICECOMMON hal, ULONG& nextIndex, AttachFn attach) {
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUNIT unit = static_cast<PUNIT>(node);
    unit->AddRef();
    NTSTATUS status = attach(node);
    if (NT_SUCCESS(status)) {
        status = AddToHal(hal, unit);
    }
    if (NT_SUCCESS(status)) {
        status = LinkNode(unit);
    }
    if (NT_SUCCESS(status)) {
        ++nextIndex;
    }
    unit->Release();
    return status;
}
