// Control nodes: the driver-made objects of the topology (mute, volume, tone, selector, terminal,
// pin type selector, clock, effect blocks). These bases store values and describe themselves; the
// device-backed classes derive from them and override the value operations.
#pragma once

#include "KernelList.h"
#include "MutexLock.h"
#include "MuxControl.h"
#include "NodeInterfaces.h"
#include "SoftwareProcessing.h"
#include "UnitBase.h"
#include "ntddk.h"

constexpr ULONG kSwitchValueTag = POOL_TAG("MTag");
constexpr ULONG kLevelValueTag = POOL_TAG("VTag");
constexpr ULONG kSelectorTag = POOL_TAG("SelT");
constexpr ULONG kTerminalTag = POOL_TAG("TerT");
constexpr ULONG kClockTag = POOL_TAG("cloc");
// The limiter banks in DspEffectChain.cpp carry the same four characters, so a pool usage listing
// counts both kinds of allocation under one tag.
constexpr ULONG kSoftMuteTag = POOL_TAG("DSPs");

constexpr ULONG kMaxPinTypes = 5;
constexpr ULONG kMaxClockRates = 30;

// Channels a node reports for its pin type: speakers and line connectors (and no pin type yet) get
// every channel, any other output at most two.
ULONG ReportedChannelCount(ULONG pinType, ULONG channelCount);

// Keeps one byte per channel for a node of the kind its creator names. It listens for pin type
// changes because the channel count to report depends on the selected pin: 8 stored channels
// shrink to at most two for an output that is neither a speaker nor a line connector.
class CSwitchNode : public CUnitBase, public ISwitchControl, public IPinTypeListener {
public:
    // Construction records identity only: values is null and channelCount is 0 until Init has run.
    // Init returns a status, so a failed setup can be reported, which a constructor cannot do
    // here.
    CSwitchNode(PUNKNOWN outer, ULONG index, ULONG kind) : CUnitBase(outer, index, kind) {}
    ~CSwitchNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetValue(ULONG channel, PUCHAR value) override;
    NTSTATUS SetValue(ULONG channel, UCHAR value) override;
    NTSTATUS GetChannelCount(PULONG count) override;
    NTSTATUS Init(ULONG sourceId, ULONG channelCount) override;
    NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) override;

protected:
    ULONG channelCount = 0;
    // Non-paged memory may be touched at DISPATCH_LEVEL, unlike the paged levels of CLevelNode.
    // Moving this to paged pool would bar access under a spin lock.
    PUCHAR values = nullptr; // non-paged, kSwitchValueTag
    // Zero means that no pin type has arrived yet, and then the full channelCount is what
    // ReportedChannelCount gives.
    ULONG pinType = 0;
};

// A one-channel mute applied to the render data in the driver.
class CSoftMuteNode : public CSwitchNode, public ISoftwareProcessing {
public:
    // The kind is fixed to kNodeMute. The mute has its own state buffer beside the inherited
    // values, so the overridden Init, GetValue and SetValue must agree with Process on which
    // buffer holds it.
    CSoftMuteNode(PUNKNOWN outer, ULONG index) : CSwitchNode(outer, index, kNodeMute) {}
    ~CSoftMuteNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetValue(ULONG channel, PUCHAR value) override;
    NTSTATUS SetValue(ULONG channel, UCHAR value) override;
    NTSTATUS Init(ULONG sourceId, ULONG channelCount) override;
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;

protected:
    PUCHAR state = nullptr; // non-paged, kSoftMuteTag
};

class CLevelNode : public CUnitBase, public ILevelControl, public IPinTypeListener {
public:
    CLevelNode(PUNKNOWN outer, ULONG index, ULONG kind) : CUnitBase(outer, index, kind) {}
    ~CLevelNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetLevel(ULONG channel, PLONG level) override;
    NTSTATUS SetLevel(ULONG channel, LONG level) override;
    NTSTATUS GetRange(PLONG maximum, PLONG minimum, PLONG step) override;
    NTSTATUS GetChannelCount(PULONG count) override;
    // The range is passed as maximum, minimum, step, the same order as in GetRange. All three are
    // LONG, so swapped arguments compile without a warning.
    NTSTATUS Init(ULONG sourceId, ULONG channelCount, LONG maximum, LONG minimum, LONG step) override;
    NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) override;

protected:
    ULONG channelCount = 0;
    // Paged memory can fault, so code that touches the levels has to run below DISPATCH_LEVEL and
    // must not hold a spin lock.
    PLONG levels = nullptr; // paged, kLevelValueTag
    LONG maximum = 0;
    LONG minimum = 0;
    LONG step = 0;
    ULONG pinType = 0;
};

class CMuxNode : public CUnitBase, public IMuxControl {
public:
    CMuxNode(PUNKNOWN outer, ULONG index) : CUnitBase(outer, index, kNodeSelector) {}
    ~CMuxNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetSelection(PULONG input) override;
    NTSTATUS SetSelection(ULONG input) override;
    NTSTATUS GetInputCount(PULONG count) override;
    NTSTATUS AddSelectorLink(PSELECTORLINK link) override;
    NTSTATUS SetSourceIds(ULONG count, const ULONG* ids) override;

protected:
    // The initial selection is 1, not 0, so do not treat a fresh node's value as the first index
    // of a zero-based array.
    ULONG selection = 1;
    // Null until a list has been created, so check it before walking the links.
    CKernelList* links = nullptr;
};

class CTerminalNode : public CUnitBase, public ITerminal {
public:
    CTerminalNode(PUNKNOWN outer, ULONG index, ULONG kind) : CUnitBase(outer, index, kind) {}
    ~CTerminalNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetPinType(PULONG pinType) override;
    NTSTATUS GetPinTypeCount(PULONG count) override;
    // The call carries no buffer length. The caller has to size the array from GetPinTypeCount
    // first.
    NTSTATUS GetPinTypes(PULONG pinTypes) override;
    NTSTATUS SelectPinType(ULONG pinType) override;
    // The second argument is a position in the pin type list, not a pin type value such as
    // SelectPinType takes.
    NTSTATUS GetJackCount(PULONG count, ULONG pinTypePosition) override;
    // ReplaceJacks may run between a caller's GetJackCount and this call, so the byte count has to
    // describe the buffer really passed, not the number of jacks expected.
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG pinTypePosition) override;
    NTSTATUS GetTerminalInfo(PULONG info) override;
    NTSTATUS SetTerminalInfo(const ULONG* info) override;

protected:
    // Copies the pin types and jacks (the previous arrays are freed once both copies exist).
    NTSTATUS InitTerminal(ULONG pinTypeCount, const ULONG* pinTypes, ULONG jackCount, const JackRecord* jacks);
    // Replaces the jack records under the lock; the pin types and the selected one stay.
    NTSTATUS ReplaceJacks(ULONG count, const JackRecord* records);

    // The interrupt thread reads the jacks back while property requests read and select: the arrays
    // and their counts change and are read under this lock (a leaf: nothing is taken under it).
    CMutexLock recordsLock;
    ULONG pinTypeCount = 0;
    // Paged, which ties in with the choice of recordsLock: a spin lock would raise the IRQL to
    // DISPATCH_LEVEL, where these arrays must not be touched.
    PULONG pinTypes = nullptr; // paged, kTerminalTag
    ULONG pinType = 0;
    ULONG jackCount = 0;
    JackRecord* jacks = nullptr; // paged, kTerminalTag
    ULONG terminalInfo[kTerminalInfoWords] = {};
};

class CSourceTerminalNode : public CTerminalNode {
public:
    CSourceTerminalNode(PUNKNOWN outer, ULONG index) : CTerminalNode(outer, index, kNodeSourceTerminal) {}
    NTSTATUS Init(ULONG pinTypeCount, const ULONG* pinTypes, ULONG jackCount, const JackRecord* jacks);
};

// A sink ends a path, so its Init also takes the id of the node that feeds it; a source terminal
// begins one and has no such argument.
class CSinkTerminalNode : public CTerminalNode {
public:
    CSinkTerminalNode(PUNKNOWN outer, ULONG index) : CTerminalNode(outer, index, kNodeSinkTerminal) {}
    NTSTATUS Init(ULONG sourceId, ULONG pinTypeCount, const ULONG* pinTypes, ULONG jackCount,
                  const JackRecord* jacks);
};

// A sum that can stand as the stereo-mix source terminal.
class CSumNode : public CTerminalNode, public ISumTerminalMode {
public:
    CSumNode(PUNKNOWN outer, ULONG index) : CTerminalNode(outer, index, kNodeSum) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS SetTerminalMode(UCHAR asTerminal) override;
    NTSTATUS SetSourceIds(ULONG count, const ULONG* ids) override;

protected:
    UCHAR terminalMode = 0;
    ULONG savedSourceCount = 0;
};

class CClockNode : public CUnitBase, public IClockSource {
public:
    CClockNode(PUNKNOWN outer, ULONG index) : CUnitBase(outer, index, kNodeClock) {}
    ~CClockNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetSupportedRates(PULONG count, PULONG rates) override;
    NTSTATUS GetSupportedRateCount(PULONG count) override;
    NTSTATUS SetSampleRate(ULONG rate) override;
    NTSTATUS GetSampleRate(PULONG rate) override;
    NTSTATUS GetClockValid(PUCHAR valid) override;
    NTSTATUS Init(ULONG count, const ULONG* rates) override;

protected:
    ULONG rateCount = 0;
    PULONG rates = nullptr; // non-paged, kClockTag
    ULONG currentRate = 0;
};

// Holds the selectable pin types and passes a change on to its listeners. CSwitchNode and
// CLevelNode implement the listener interface, which is how their reported channel counts can
// follow the pin.
class CPinTypeNode : public CUnitBase, public IPinTypeSelector {
public:
    CPinTypeNode(PUNKNOWN outer, ULONG index) : CUnitBase(outer, index, kNodePinTypeSelector) {}
    ~CPinTypeNode() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetPinType(PULONG pinType) override;
    NTSTATUS GetPinTypeCount(PULONG count) override;
    NTSTATUS GetPinTypes(PULONG pinTypes) override;
    NTSTATUS SelectPinType(ULONG pinType) override;
    // Reading the flag does not clear it. The caller calls ClearPinTypeChanged once it has dealt
    // with the change, otherwise the same change is reported again.
    BOOLEAN IsPinTypeChanged() override { return changed; }
    void ClearPinTypeChanged() override { changed = FALSE; }
    NTSTATUS AddPinTypeListener(PPINTYPELISTENER listener) override;
    NTSTATUS Init(ULONG sourceId, ULONG count, const ULONG* pinTypes) override;

protected:
    // Every listener's OnPinTypeChanged in list order until one fails.
    NTSTATUS NotifyListeners(ULONG pinType, PCALLBACK_OBJECT callbackObject);

    ULONG pinTypeCount = 0;
    PULONG pinTypes = nullptr; // paged, kTerminalTag
    ULONG pinType = 0;
    BOOLEAN changed = FALSE;
    CKernelList* listeners = nullptr;
};

class CEffectParamNode : public CUnitBase, public IEffectParams {
public:
    CEffectParamNode(PUNKNOWN outer, ULONG index) : CUnitBase(outer, index, kNodeEffectParams) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetEffectGuid(GUID* guid) override;
    NTSTATUS GetParamCount(PULONG count) override;
    // With paramCount at its initial 0, any parameter request is out of range, so it is refused
    // without a look at the arguments. A derived class with parameters has to set paramCount and
    // override these methods together.
    NTSTATUS GetParams(ULONG, ULONG, PLONG) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS SetParams(ULONG, ULONG, const LONG*) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS GetParamInfo(ULONG, PULONG) override { return STATUS_INVALID_PARAMETER; }
    // The one-element array is the address of a by-value argument that dies when Init returns, so
    // SetSourceIds must not keep the pointer.
    NTSTATUS Init(ULONG sourceId) override { return SetSourceIds(1, &sourceId); }

protected:
    GUID effectGuid = {};
    ULONG paramCount = 0;
};

class CSwitchableEffectNode : public CUnitBase, public ISwitchableEffect {
public:
    CSwitchableEffectNode(PUNKNOWN outer, ULONG index) : CUnitBase(outer, index, kNodeSwitchableEffect) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetEffectGuid(GUID* guid) override;
    NTSTATUS SetEnable(UCHAR value) override;
    NTSTATUS GetEnable(PUCHAR value) override;
    NTSTATUS GetParamCount(PULONG count) override;
    NTSTATUS GetParams(ULONG, ULONG, PLONG) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS SetParams(ULONG, ULONG, const LONG*) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS GetParamInfo(ULONG, PULONG) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS Init(ULONG sourceId) override { return SetSourceIds(1, &sourceId); }

protected:
    GUID effectGuid = {};
    ULONG paramCount = 0;
    // The value that was asked for, not the one in effect on the stream: CDspEffectNode copies it
    // to m_ulSwitch when its processing side takes the change.
    UCHAR enable = 0;
    // Serialises property requests, including their settings writes. Sample processing uses a
    // separate spin lock, since settings access is not possible at DISPATCH_LEVEL.
    CMutexLock lock;
};
