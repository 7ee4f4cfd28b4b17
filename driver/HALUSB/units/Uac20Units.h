// The descriptor-backed units of a USB Audio Class 2.0 audio-control interface: clock source,
// feature, mixer, extension and selector units, the input and output terminals and the jack output
// terminal. They send the UAC 2.0 class requests (CUR, RANGE, MEM) and make the control nodes the
// topology shows, on the UAC unit base.
#pragma once

#include "ControlNodes.h"
#include "MuxControl.h"
#include "UacFeatureUnit.h"
#include "UacTerminals.h"
#include "UacUnit.h"

// Pool tags of the UAC 2.0 unit objects and of what they own.
constexpr ULONG kUac20UnitTag = POOL_TAG("UAC2");
constexpr ULONG kUac20Tag = POOL_TAG("UA20");
// What opens the messages of the UAC 2.0 classes.
inline constexpr char kUac20Version[] = "UAC 2.0";

TLV_GUID(IID_IClockedTerminal, 0xE2FABFB5, 0xCA88, 0x4F28, 0xAF, 0xF8, 0x48, 0x50, 0x5F, 0xDC, 0x23, 0x4B);

// A terminal names the clock source that clocks it.
struct IClockedTerminal : IUnknown {
    virtual NTSTATUS GetClockSourceId(PULONG id) = 0;

protected:
    ~IClockedTerminal() = default;
};
typedef IClockedTerminal* PCLOCKEDTERMINAL;

// Makes the unit of a checked UAC 2.0 descriptor (terminal, mixer, selector, feature, extension
// unit or clock source) with the given index and initialises it with the HAL's IDeviceCommon as
// device and HAL. On success *unit holds the caller's one reference. Subtypes without a class
// (effect, processing, clock selector, clock multiplier and unknown ones) give
// STATUS_UNSUCCESSFUL, a failed allocation STATUS_INSUFFICIENT_RESOURCES, a failed
// InitFromDescriptor its status. controlInterface (>= 0) is the interface its requests address.
NTSTATUS CreateUac20Unit(const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal, CUACUnit** unit,
                         LONG controlInterface = -1);

// What the UAC 2.0 classes share: the checked init and the request block.
class CUAC20UnitBase : public CUACUnit {
public:
    CUAC20UnitBase(PUNKNOWN outerUnknown, ULONG index) : CUACUnit(outerUnknown, index) {}

protected:
    // The descriptor's header bytes and its own lengths are checked, then the common pattern runs.
    NTSTATUS InitAs(UCHAR subtype, const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
    // A class request to this entity: Value = selector << 8 | channel (MEM: the offset). An IN
    // answer shorter than minimumIn fails with STATUS_DEVICE_DATA_ERROR.
    NTSTATUS Request(UCHAR request, bool in, USHORT value, PVOID data, ULONG length, ULONG minimumIn,
                     PULONG transferred = nullptr) {
        return SendRequest(URB_FUNCTION_CLASS_INTERFACE, in, request, value, data, length, minimumIn, transferred);
    }
    bool Is(UCHAR subtype) const;
};

class CUAC20ClockSource : public IClockSource, public CUAC20UnitBase {
public:
    CUAC20ClockSource(PUNKNOWN outerUnknown, ULONG index) : CUAC20UnitBase(outerUnknown, index) {}
    DECLARE_STD_UNKNOWN()

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(10, descriptor, device, hal);
    }

    // IClockSource: the rates the clock offers, the rate, its validity. A clock whose frequency
    // control is host-programmable (bmControls bits 1-0 0b11) offers the rates of its RANGE answer:
    // a discrete subrange's rate and the standard rates a continuous subrange covers (on its step),
    // each once; one that is not offers its current rate only (the RANGE rates when it cannot be
    // read), and SetSampleRate writes nothing to it: a rate it offers stands, any other is refused.
    NTSTATUS GetSupportedRates(PULONG count, PULONG rates) override;
    NTSTATUS GetSupportedRateCount(PULONG count) override;
    NTSTATUS SetSampleRate(ULONG rate) override;
    NTSTATUS GetSampleRate(PULONG rate) override;
    NTSTATUS GetClockValid(PUCHAR valid) override;
    NTSTATUS Init(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    using CUACUnit::Init;

    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    bool IsHostProgrammable() const;

private:
    // The offered rates (at most kMaxClockRates); an answer without a usable rate is refused.
    NTSTATUS ReadRateList(PULONG rates, PULONG count);
    NTSTATUS ReadRateRange(PULONG rates, PULONG count);
};

// Mixer (subtype 4) and extension (subtype 9) units: one sum node.
class CUAC20Unit : public CUAC20UnitBase {
public:
    CUAC20Unit(PUNKNOWN outerUnknown, ULONG index) : CUAC20UnitBase(outerUnknown, index) {}

    NTSTATUS InitMixerFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(4, descriptor, device, hal);
    }
    NTSTATUS InitExtensionFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(9, descriptor, device, hal);
    }
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

inline constexpr SelectorRequests kUac20SelectorRequests = {0x01, 0x01, 0x0100, kUac20Tag}; // CUR of control 1

class CUAC20SelectorUnit : public CSelectorUnitOf<CUAC20UnitBase, kUac20SelectorRequests> {
public:
    using CSelectorUnitOf::CSelectorUnitOf;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(5, descriptor, device, hal);
    }
};

// CUR reads and writes (0x01) and MEM (0x03), all class requests.
inline constexpr FeatureRequests kUac20FeatureRequests = {0x01, 0x01, 0x03, false, kUac20Version, kUac20Tag};

class CUAC20FeatureUnit : public CFeatureUnitOf<CUAC20UnitBase, kUac20FeatureRequests> {
public:
    using CFeatureUnitOf::CFeatureUnitOf;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(6, descriptor, device, hal);
    }

    NTSTATUS GetChannelCount(ULONG selector, PULONG count) override;
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override;

    NTSTATUS OnInterrupt(ULONG selector, ULONG channel, PULONG nodeIndex) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    bool HasControl(ULONG selector) const;
    // The extended-control block (MEM), with the bitmaps of the extended controls.
    bool HasExtendedBlock() const { return m_pBlock != nullptr; }

protected:
    ULONG BlockMinimum() const override;
    ULONG BlockMaximum() const override { return 0xFFFF; }
    // Levels go out as they are, silence as the volume's.
    USHORT LevelToWord(LONG level) const override {
        return level == kLevelSilence ? kUacVolumeSilence : static_cast<USHORT>(level >> 8);
    }
    UCHAR LevelToByte(LONG level) const override { return static_cast<UCHAR>(level >> 14); }
    NTSTATUS ValueChannel(ULONG selector, ULONG channel, bool write, PULONG number) override {
        return ChannelNumber(selector, channel, write, number);
    }
    NTSTATUS LevelChannel(ULONG selector, ULONG channel, bool write, PULONG number) override {
        return ChannelNumber(selector, channel, write, number);
    }

private:
    ULONG BitmapCount(ULONG selector) const;
    ULONG Bitmap(ULONG selector, ULONG entry) const;
    NTSTATUS ChannelNumber(ULONG selector, ULONG channel, bool write, PULONG number);
};

// Class requests: reads CUR (0x01), terminal-type writes CUR, the write at start a class one;
// the records of a failed entries read stay.
inline constexpr TerminalRequests kUac20TerminalRequests = {
    URB_FUNCTION_CLASS_INTERFACE, 0x01, 0x01, URB_FUNCTION_CLASS_INTERFACE, true, kUac20Version, kUac20Tag};

// What both UAC 2.0 terminals share: their clock and the jack requests.
class CUAC20Terminal : public CTerminalOf<CUAC20UnitBase, kUac20TerminalRequests>, public IClockedTerminal {
public:
    using CTerminalOf::CTerminalOf;
    DECLARE_STD_UNKNOWN()

    NTSTATUS GetClockSourceId(PULONG id) override;
};

class CUAC20InputTerminal : public CInputTerminalOf<CUAC20Terminal> {
public:
    using CInputTerminalOf::CInputTerminalOf;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(2, descriptor, device, hal);
    }
    NTSTATUS OnInterrupt(ULONG selector, ULONG channel, PULONG nodeIndex) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

class CUAC20OutputTerminal : public COutputTerminalOf<CUAC20Terminal> {
public:
    CUAC20OutputTerminal(PUNKNOWN outerUnknown, ULONG index) : COutputTerminalOf(outerUnknown, index, kUac20Tag) {}

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
        return InitAs(3, descriptor, device, hal);
    }
    // Follows the terminal type the device reports (both output terminal classes).
    NTSTATUS OnInterrupt(ULONG selector, ULONG channel, PULONG nodeIndex) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

private:
    NTSTATUS ReadPinTypes();
};

// A speaker or headphone output with a fixed list of pin types and fixed jack records.
class CUAC20JackOutputTerminal : public CUAC20OutputTerminal {
public:
    CUAC20JackOutputTerminal(PUNKNOWN outerUnknown, ULONG index) : CUAC20OutputTerminal(outerUnknown, index) {}

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal, bool spdif,
                                bool headphones);
    NTSTATUS GetPinTypeCount(PULONG count) override;
    NTSTATUS GetPinTypes(PULONG pinTypes) override;
    NTSTATUS SelectPinType(ULONG pinType) override;
    NTSTATUS GetJackCount(PULONG count, ULONG pinTypePosition) override;
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG pinTypePosition) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    // The sink nodes of the codes, the terminal's pin type given; the first word of their terminal
    // information is 0x04000000 for a communication speaker (pin type 19), else the one given.
    NTSTATUS CreateJackNodes(PDEVICECOMMON hal, ULONG pinType, ULONG featureWord);

    ULONG m_ulCodeCount = 0;
    ULONG m_Codes[kMaxPinTypes] = {};
};
