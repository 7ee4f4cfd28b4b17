// The R7V1 chip's units. Its HAL rewrites the audio-control descriptors into one fixed layout and
// its builder makes these classes for that layout: feature units whose level scales are the
// chip's own (a 40-step table for playback, fixed factors for the others), software mute and gain
// on the playback path while the output is S/PDIF, a mute LED and a vendor switch in the chip's
// registers, the playback output terminal with a fixed list of pin types routed through those
// registers, and the recording selector that speaks the chip's input codes.
#pragma once

#include "PoolAlloc.h"
#include "SoftwareProcessing.h"
#include "UacFeatureUnit.h"
#include "UacNodes.h"
#include "Uac10Descriptors.h"
#include "UacTerminals.h"

#include <type_traits>

// Pool tag of every R7V1 object.
constexpr ULONG kR7V1Tag = POOL_TAG("R7V1");

// The chip's registers 0-5, written through the HAL (HID output reports) and cached there.
struct IR7V1Chip {
    // The register's cached value with the masked bits replaced (mask 0xFFFF: the value as given),
    // written to the chip; the cache keeps the old value when the write fails.
    virtual NTSTATUS UpdateChipRegister(ULONG index, USHORT value, USHORT mask) = 0;
    virtual NTSTATUS GetChipRegister(ULONG index, PUSHORT value) = 0;

protected:
    ~IR7V1Chip() = default;
};

// The chip behind a HAL's IDeviceCommon, or null for another HAL.
IR7V1Chip* R7V1ChipOf(PDEVICECOMMON hal);

// The playback volume table: a_k, the level the node sees, and b_k, the device's code for it
// (both 1/256 dB).
struct R7V1VolumeStep {
    SHORT level;
    SHORT code;
};
constexpr ULONG kR7V1VolumeSteps = 40;
extern const R7V1VolumeStep kR7V1VolumeTable[kR7V1VolumeSteps];

// Device volume code (1/256 dB) to the node's level (1/65536 dB) and back, by the table.
LONG R7V1CodeToLevel(USHORT code);
USHORT R7V1LevelToCode(LONG level);

// ---- feature units ----

// Level and byte requests of the R7V1 feature units: a channel whose bitmap lacks the control is
// refused (no search of the next channel number).
class CR7V1FeatureUnitBase : public CUACFeatureUnit {
public:
    using CUACFeatureUnit::CUACFeatureUnit;

protected:
    // The channel number a zero-based node channel goes out as (5/6 and 7/8 exchanged).
    NTSTATUS StrictChannel(ULONG selector, ULONG channel, PULONG number);
    // GET_ or SET_ of a class control on the channel number.
    NTSTATUS ControlRequest(bool in, UCHAR request, ULONG selector, ULONG channelNumber, PVOID data, ULONG length);
    // The first logical channel whose bitmap has the control, else the master (0).
    ULONG FirstChannelWith(ULONG selector) const;
    // Init, CreateNodes and ChainNodes without the vendor table.
    NTSTATUS ReadClassSpecific() override { return STATUS_SUCCESS; }
    // The nodes of the units that must have a mute: the mute node (switch attach), then, when the
    // unit has a volume and VolumeNode is not void, the volume node (level attach). Without the
    // mute control STATUS_INSUFFICIENT_RESOURCES; a volume node that cannot be allocated leaves
    // the mute's status.
    template <typename MuteNode, typename VolumeNode> NTSTATUS CreateMuteAndVolume(PDEVICECOMMON hal);
};

// Feature unit 13, the playback path: the volume table, the mute LED, S/PDIF software nodes.
class CR7V1MuteLedFeatureUnit : public CR7V1FeatureUnitBase {
public:
    using CR7V1FeatureUnitBase::CR7V1FeatureUnitBase;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

    NTSTATUS SetValue(ULONG selector, ULONG channel, UCHAR value) override;
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    UCHAR NeedMuteLed() const { return m_bNeedMuteLed; }
    UCHAR ReverseMuteLed() const { return m_bReverseMuteLed; }

protected:
    // "NeedMuteLED" and "ReverseMuteLED".
    NTSTATUS ReadClassSpecific() override;
    // Levels on the strict channel, the volume word through the chip's table.
    NTSTATUS LevelChannelNumber(ULONG selector, ULONG channel, PULONG number) override {
        return StrictChannel(selector, channel, number);
    }
    LONG WordToLevel(USHORT wire) const override { return R7V1CodeToLevel(wire); }
    USHORT LevelToWord(LONG level) const override { return R7V1LevelToCode(level); }

    UCHAR m_bNeedMuteLed = 0;
    UCHAR m_bReverseMuteLed = 0;
    IR7V1Chip* m_pHal = nullptr;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
};

// The two fixed level scales: A for the analogue-through units (9, 11), C for the recording
// units (2, 8, 15).
enum class R7V1Scale { A, C };

template <R7V1Scale Scale> class CR7V1ScaledFeatureUnit : public CR7V1FeatureUnitBase {
public:
    using CR7V1FeatureUnitBase::CR7V1FeatureUnitBase;

    NTSTATUS GetLevel(ULONG selector, ULONG channel, PLONG level) override;
    NTSTATUS SetLevel(ULONG selector, ULONG channel, LONG level) override;
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override;

    // The scale's rules on a level or a wire value.
    static LONG FromDevice(LONG value);
    static LONG ToDevice(LONG value);

protected:
    // The generic initialisation reads the vendor table.
    NTSTATUS ReadClassSpecific() override { return CUACFeatureUnit::ReadClassSpecific(); }
};

using CR7V1FeatureUnitA = CR7V1ScaledFeatureUnit<R7V1Scale::A>;
using CR7V1FeatureUnitC = CR7V1ScaledFeatureUnit<R7V1Scale::C>;

// Unit 11 of pair A: its mute is on the master channel only and can be forced on by the HAL's
// polled input.
class CR7V1FeatureUnitAVariant : public CR7V1FeatureUnitA {
public:
    using CR7V1FeatureUnitA::CR7V1FeatureUnitA;

    NTSTATUS GetValue(ULONG selector, ULONG channel, PUCHAR value) override;
    NTSTATUS SetValue(ULONG selector, ULONG channel, UCHAR value) override;
    // flag 1: the device's mute is on whatever the user set; 0: the user's setting goes again.
    void ReapplyMute(UCHAR flag);

    UCHAR ForceMute() const { return m_bForceMute; }
    UCHAR MuteCache() const { return m_bMuteCache; }

private:
    UCHAR m_bForceMute = 0;
    UCHAR m_bMuteCache = 0;
};

// Unit 16, the S/PDIF input: one mute node that acts in software while the selector records it.
class CR7V1FeatureUnitB : public CR7V1FeatureUnitBase {
public:
    using CR7V1FeatureUnitBase::CR7V1FeatureUnitBase;
    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

// Units 2, 8 and 15 of pair B: a software mute and a device volume.
class CR7V1FeatureUnitCVendor1 : public CR7V1FeatureUnitC {
public:
    using CR7V1FeatureUnitC::CR7V1FeatureUnitC;
    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    NTSTATUS ReadClassSpecific() override { return STATUS_SUCCESS; }
};

// Units 2, 8 and 15 of pair C: the feature unit's nodes and a chip switch node.
class CR7V1FeatureUnitCVendor2 : public CR7V1FeatureUnitC {
public:
    using CR7V1FeatureUnitC::CR7V1FeatureUnitC;
    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    NTSTATUS ReadClassSpecific() override { return STATUS_SUCCESS; }
};

// ---- nodes ----

// The software mute of the control nodes: every channel buffer (integer PCM) or the interleaved
// block zeroed.
void R7V1SoftwareMute(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames);

// A mute kept and saved in the driver only, applied to the data.
class CR7V1SoftwareMuteNode : public CUacMuteNode, public ISoftwareProcessing {
public:
    CR7V1SoftwareMuteNode(PUNKNOWN outer, ULONG index);
    DECLARE_STD_UNKNOWN()
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;
};

// The device mute, applied in software too while the node's pin type is S/PDIF.
class CR7V1SpdifMuteNode : public CUacMuteNode, public ISoftwareProcessing {
public:
    using CUacMuteNode::CUacMuteNode;
    DECLARE_STD_UNKNOWN()
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;
    ULONG PinType() const { return pinType; }
};

// The device volume, applied in software too while the node's pin type is S/PDIF.
class CR7V1SpdifVolumeNode : public CUacVolumeNode, public ISoftwareProcessing {
public:
    static constexpr ULONG kGains = 8;
    using CUacVolumeNode::CUacVolumeNode;
    DECLARE_STD_UNKNOWN()

    NTSTATUS Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject);
    NTSTATUS SetLevel(ULONG channel, LONG level) override;
    NTSTATUS OnPinTypeChanged(ULONG pinType, PCALLBACK_OBJECT callbackObject) override;
    NTSTATUS ReadBackValues() override;
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;

    float Gain(ULONG channel) const { return channel < kGains ? m_afGains[channel] : 0.0f; }

private:
    // Gains of the channels 0 .. count - 1 from their levels, in a saved floating-point state.
    NTSTATUS ComputeGains(ULONG first, ULONG count);

    float m_afGains[kGains] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// The S/PDIF input's device mute, applied in software too while the selector records input 3.
class CR7V1SelectedInputMuteNode : public CUacSoftMuteNode, public ISoftwareProcessing {
public:
    using CUacSoftMuteNode::CUacSoftMuteNode;
    DECLARE_STD_UNKNOWN()
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;
};

// A vendor switch in chip register 1 (bits 4-5).
class CR7V1ChipSwitchNode : public CUacSwitchNode22 {
public:
    using CUacSwitchNode22::CUacSwitchNode22;
    NTSTATUS Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject, PDEVICECOMMON hal);
    NTSTATUS GetValue(ULONG channel, PUCHAR value) override;
    NTSTATUS SetValue(ULONG channel, UCHAR value) override;
    NTSTATUS RestoreValues() override;
    NTSTATUS ReadBackValues() override { return STATUS_SUCCESS; }

private:
    IR7V1Chip* m_pHal = nullptr;
};

// A processor object that a stream engine runs: it answers IUnknown and ISoftwareProcessing.
class CSoftwareProcessorObject : public ISoftwareProcessing, public CUnknown, public CPoolObject {
public:
    explicit CSoftwareProcessorObject(PUNKNOWN outer) : CUnknown(outer) {}
    DECLARE_STD_UNKNOWN()
};

// Exchanges the side and back pairs of 8-channel integer PCM (table entries 4/6 and 5/7).
class CR7V1ChannelSwapProcessor : public CSoftwareProcessorObject {
public:
    using CSoftwareProcessorObject::CSoftwareProcessorObject;
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;
};

// ---- terminals and selector ----

class CR7V1InputTerminal : public CUACInputTerminal {
public:
    using CUACInputTerminal::CUACInputTerminal;
    // The source-terminal node without reading jacks from the device.
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

// Output terminal 3: speaker, headphones and S/PDIF by options, each routed by chip registers.
class CR7V1JackOutputTerminal : public CUACOutputTerminal {
public:
    static constexpr ULONG kPinTypeSlots = 3;
    using CUACOutputTerminal::CUACOutputTerminal;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal, UCHAR spdif,
                                UCHAR headphones, UCHAR eightChannel);

    NTSTATUS GetPinType(PULONG pinType) override;
    NTSTATUS GetPinTypeCount(PULONG count) override;
    NTSTATUS GetPinTypes(PULONG pinTypes) override;
    NTSTATUS SelectPinType(ULONG pinType) override;
    NTSTATUS GetJackCount(PULONG count, ULONG pinTypePosition) override;
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG pinTypePosition) override;
    NTSTATUS OnInterrupt(ULONG argument1, ULONG argument2, PULONG nodeIndex) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

private:
    void WriteRouting(ULONG pinType);
    ULONG PinTypeAt(ULONG position) const { return position < m_ulPinTypeCount ? m_aulPinTypes[position] : 0; }

    ULONG m_ulCurrentPinType = 1;
    ULONG m_ulPinTypeCount = 0;
    ULONG m_aulPinTypes[kPinTypeSlots] = {};
    IR7V1Chip* m_pHal = nullptr;
    UCHAR m_bEightChannel = 0;
};

// The recording selector: input n goes to the chip as the code of its source.
class CR7V1SelectorUnit : public CUACSelectorUnit {
public:
    static constexpr ULONG kMaxInputs = 4;
    using CUACSelectorUnit::CUACSelectorUnit;

    NTSTATUS GetSelection(PULONG input) override;
    NTSTATUS SetSelection(ULONG input) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    UCHAR InputCode(ULONG input) const { return input >= 1 && input <= kMaxInputs ? m_abInputCodes[input - 1] : 0; }

private:
    UCHAR m_abInputCodes[kMaxInputs] = {};
};

// The chip's input code of a selector source id: 8 -> 1, 15 -> 2, 16 -> 3, 2 -> 4, other -> 0.
UCHAR R7V1InputCode(UCHAR sourceId);

template <typename MuteNode, typename VolumeNode>
NTSTATUS CR7V1FeatureUnitBase::CreateMuteAndVolume(PDEVICECOMMON hal) {
    NTSTATUS status = SetFeatureSources();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!HasControl(kFeatureMute)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG next = hal->GetUnitCount();
    PDEVICE_OBJECT deviceObject = hal->GetDeviceObject();
    PUNKNOWN self = static_cast<IUacByteControlRequest*>(this);
    status = AddNode(new (NonPagedPoolNx, kR7V1Tag) MuteNode(nullptr, next), hal, next,
                     [&](MuteNode* n) { return n->Attach(self, kFeatureMute, deviceObject); });
    if constexpr (!std::is_void_v<VolumeNode>) {
        if (NT_SUCCESS(status) && HasControl(kFeatureVolume)) {
            auto* volume = new (NonPagedPoolNx, kR7V1Tag) VolumeNode(nullptr, next);
            if (volume != nullptr) {
                status = AddNode(volume, hal, next,
                                 [&](VolumeNode* n) { return n->Attach(self, kFeatureVolume, deviceObject); });
            }
        }
    }
    return status;
}

