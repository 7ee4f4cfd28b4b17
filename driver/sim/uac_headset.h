// A USB Audio Class 1.0 / 2.0 device model driven by its descriptors.
//
// The model reads its configuration descriptor and answers what a host sends to such a device:
// standard requests and string descriptors; the class requests of every audio-control entity
// (feature-unit controls with state and ranges, selectors, mixers, clock sources, selectors and
// multipliers); the jack, connector and terminal-type requests of the terminals (as class and as
// vendor requests); the sampling-frequency endpoint control of UAC 1.0 and the valid-alternate-
// settings control of UAC 2.0; HID reports. Isochronous OUT endpoints are sinks that record each
// packet and decode the samples per channel; isochronous IN endpoints are sources that produce a
// chosen signal at the current rate, or scripted packets; explicit feedback endpoints report the
// device clock (10.14 at full speed, 16.16 at high speed) with a configurable offset. Changes on
// the device side (a control moved, a jack plugged) raise the class's interrupt report.
//
// What makes one chip differ from another is a Personality: strings, vendor registers, terminal
// jacks and type lists, control ranges, unit memory and a request hook for what is left.
// Whatever the descriptors say, the model stays inside the bytes it was given; malformed sets are
// answered as they stand.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "descriptor_builder.h"
#include "usb_bus.h"

namespace usbsim {

// A jack of a terminal as the device reports it: the channels it carries and its pin
// configuration word (bits 8-11 non-zero: no presence detection; 12-15 colour; 16-23 connection
// type; 24-27 geometric and 28-31 general location).
struct Jack {
    ULONG channelMask = 0;
    ULONG info = 0;
};

struct TerminalSetup {
    std::vector<Jack> jacks;
    ULONG connectedMask = 0xFFFFFFFF;   // channels the device sees connected
    std::vector<USHORT> types;          // terminal types it can switch to (empty: only its own)
    std::optional<USHORT> currentType;  // defaults to the descriptor's wTerminalType
};

struct ControlRange {
    LONG min = 0, max = 0, res = 0;
};

// A vendor request the device answers: IN requests read data, OUT requests replace it.
struct VendorRegister {
    UCHAR recipient = 0; // 0 device, 1 interface, 2 endpoint, 3 other
    UCHAR request = 0;
    USHORT value = 0;
    USHORT index = 0;
    std::vector<UCHAR> data;
    bool stall = false;
};

// The string descriptor index where UAC 1.0 drivers look for the chip string.
inline constexpr UCHAR kChipStringIndex = 0x50;
// A chip string that names no known chip: a driver takes its generic UAC 1.0 road.
inline constexpr char16_t kGenericChipString[] = u"Telvo Generic USB Audio";

struct Personality {
    std::string name;
    // Answered at kChipStringIndex unless strings, rawStrings or stalledStrings name that index;
    // reset it for a device without a chip string.
    std::optional<std::u16string> chipString = std::u16string(kGenericChipString);
    std::vector<USHORT> languages = {0x0409};
    std::map<UCHAR, std::u16string> strings;       // language 0x0409 (and every listed language)
    std::map<UCHAR, std::vector<UCHAR>> rawStrings; // sent exactly as given (bLength may disagree)
    std::set<UCHAR> stalledStrings;
    std::vector<VendorRegister> registers;
    std::map<UCHAR, TerminalSetup> terminals;                               // by terminal id
    std::map<std::pair<UCHAR, UCHAR>, std::vector<ControlRange>> ranges;   // (unit, selector)
    std::map<UCHAR, std::vector<UCHAR>> unitMemory; // MEM space of a unit (vendor table, extended block)
    std::map<UCHAR, std::vector<ControlRange>> clockRanges; // clock source id: RANGE subranges in Hz
    std::set<UCHAR> invalidClocks;
    std::map<UCHAR, std::vector<UCHAR>> validAlternateSettings; // interface: {size, bitmap...}
    bool refuseRateChange = false;     // clock CUR writes stall
    bool stallSamplingFrequency = false; // UAC 1.0 endpoint sampling-frequency requests stall
    std::vector<UCHAR> hidReportDescriptor;
    // Asked first for every control request; an answer ends the request's handling.
    std::function<std::optional<USBD_STATUS>(const SetupPacket&, std::vector<UCHAR>&)> hook;
};

// What the source of an isochronous IN endpoint produces: samples at full scale times amplitude,
// MSB-aligned in the subframe.
struct Signal {
    enum Kind { Silence, Sine, Ramp } kind = Silence;
    double frequency = 1000.0;
    double amplitude = 0.5;
};

class UacHeadset : public DeviceModel {
public:
    explicit UacHeadset(DescriptorSet set, Personality personality = {});

    // The bus the device is plugged into: interrupt reports go to it, and its speed sets the
    // packet timing and the feedback format.
    void Attach(UsbBus* bus);

    const DescriptorSet& Descriptors() const { return set_; }
    // Strings, registers, the hook and the quirks are read per request and may change between
    // requests; terminals, control ranges, clocks and the controls that unit memory describes are
    // taken when the model is made.
    Personality& personality() { return personality_; }

    // DeviceModel.
    USBD_STATUS Control(const SetupPacket& setup, std::vector<UCHAR>& data) override;
    std::vector<UCHAR> DeviceDescriptor() override;
    std::vector<UCHAR> ConfigurationDescriptor() override;
    void IsochOut(UCHAR endpoint, ULONG frame, const UCHAR* data, ULONG length) override;
    // A PCM stream whose subframe (subslot) size is not 1 to 4 bytes fails its packets with
    // USBD_STATUS_XACT_ERROR, OUT and IN alike; nothing is decoded or produced for it.
    USBD_STATUS IsochOutPacket(UCHAR endpoint, ULONG frame, const UCHAR* data, ULONG length) override;
    USBD_STATUS IsochIn(UCHAR endpoint, ULONG frame, std::vector<UCHAR>& data, ULONG capacity) override;
    void AlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting) override;
    void Reset(bool cycle) override;
    void Unplugged() override;

    // Control state, in wire units. Entities are found by id in any audio-control interface.
    std::optional<LONG> ControlValue(UCHAR entity, UCHAR selector, UCHAR channel) const;
    // A control moved on the device (a knob, a button): the value changes and the interrupt report
    // of the entity goes out. False when the device has no such control.
    bool ChangeControl(UCHAR entity, UCHAR selector, UCHAR channel, LONG value);
    std::optional<UCHAR> Selection(UCHAR entity) const;
    std::optional<ULONG> ClockRate(UCHAR clock) const;
    void SetClockValid(UCHAR clock, bool valid);
    // Jacks plugged or pulled: the connected channel mask changes and the terminal reports.
    bool SetJackConnection(UCHAR terminal, ULONG connectedMask);
    // The device switched the terminal's type by itself (UAC 1.0: the current-type answer changes).
    bool SetTerminalType(UCHAR terminal, USHORT type);
    std::optional<USHORT> TerminalType(UCHAR terminal) const;
    // Raw interrupt reports on the audio-control interrupt endpoint: the UAC 1.0 status word and
    // the UAC 2.0 interrupt data message. False without an endpoint or a bus.
    bool SendStatusWord(UCHAR statusType, UCHAR originator);
    bool SendInterruptMessage(UCHAR info, UCHAR attribute, USHORT value, USHORT index);

    // HID: an input report goes out on the HID interrupt endpoint and answers GET_REPORT.
    bool SendInputReport(UCHAR reportId, std::vector<UCHAR> report);
    std::optional<std::vector<UCHAR>> Report(UCHAR type, UCHAR reportId) const; // 1 input, 2 output, 3 feature

    UCHAR CurrentAlternateSetting(UCHAR interfaceNumber) const;
    std::optional<ULONG> SamplingFrequency(UCHAR endpoint) const; // UAC 1.0 endpoint control
    // The stream rate of an endpoint: the sampling frequency (1.0) or its terminal's clock (2.0).
    ULONG StreamRate(UCHAR endpoint) const;

    // Isochronous OUT: what arrived per packet, and the samples per channel (sign-extended
    // subframe values) of PCM formats.
    struct Packet {
        ULONG frame = 0;
        ULONG length = 0;
    };
    struct Sink {
        std::vector<Packet> packets;
        std::vector<std::vector<LONG>> channels;
        std::vector<UCHAR> bytes;   // every byte received
        ULONG partialPackets = 0;   // packets that did not hold whole frames
    };
    Sink SinkOf(UCHAR endpoint) const;
    void ClearSink(UCHAR endpoint);

    // Isochronous IN data: the signal, and scripted packets that go first (bytes and status).
    void SetSignal(UCHAR endpoint, Signal signal);
    void QueueInPacket(UCHAR endpoint, std::vector<UCHAR> bytes, USBD_STATUS status = USBD_STATUS_SUCCESS);
    // Feedback: the device clock runs this many Hz off the stream rate; queued raw values go first.
    void SetClockOffset(double hz);
    void QueueFeedback(UCHAR endpoint, ULONG value);
    // The feedback value for a stream rate at the bus speed.
    ULONG FeedbackValue(ULONG rate) const;

    std::vector<SetupPacket> VendorRequests() const;
    // Called with every vendor request as it arrives, before the device answers it.
    void OnVendorRequest(std::function<void(const SetupPacket&)> hook);

private:
    struct Entity {
        UCHAR interfaceNumber = 0;
        bool uac2 = false;
        std::vector<UCHAR> d;
        UCHAR Subtype() const { return d.size() > 2 ? d[2] : 0; }
        UCHAR At(size_t i) const { return i < d.size() ? d[i] : 0; }
    };
    struct EndpointInfo {
        UCHAR address = 0, attributes = 0, interval = 0, synchAddress = 0;
        USHORT maxPacket = 0;
    };
    struct Alternate {
        UCHAR number = 0, alternate = 0, cls = 0, subclass = 0, protocol = 0;
        bool uac2 = false;
        UCHAR terminalLink = 0, formatType = 0, channels = 0, subframe = 0, bits = 0;
        std::vector<ControlRange> rates; // discrete: min == max
        std::vector<EndpointInfo> endpoints;
    };
    struct ControlState {
        int size = 1;      // bytes on the wire
        bool isSigned = false;
        bool flexible = false; // vendor and extended controls take what is sent
        bool readable = true, writable = true;
        LONG cur = 0;
        std::vector<ControlRange> ranges;
    };
    using ControlKey = std::tuple<UCHAR, UCHAR, UCHAR, UCHAR>; // interface, entity, selector, channel
    struct Clock {
        ULONG rate = 48000;
        bool valid = true;
        bool programmable = true;
        std::vector<ControlRange> ranges;
    };
    struct Stream {
        long long accumulator = 0;
        unsigned long long frames = 0; // frames produced so far
    };
    enum class Op { Cur, Min, Max, Res, Range, Mem, Unsupported };

    void Parse();
    void AddFeatureControls(const Entity& e);
    ControlState DefaultControl(UCHAR selector, bool uac2) const;
    const Entity* FindEntity(UCHAR interfaceNumber, UCHAR id) const;
    const Entity* FindEntity(UCHAR id) const;
    const Alternate* CurrentAlternateOf(UCHAR endpoint, const EndpointInfo** info = nullptr) const;
    bool IsFeedback(const Alternate& alt, const EndpointInfo& ep) const;
    static bool SampleSizeValid(const Alternate& alt);
    std::optional<ULONG> ResolveClock(UCHAR interfaceNumber, UCHAR id, int depth, std::set<UCHAR>& seen) const;
    TerminalSetup& TerminalOf(const Entity& e);
    bool ChangeTerminal(UCHAR terminal, UCHAR selector, const std::function<void(TerminalSetup&)>& change);
    std::optional<UCHAR> InterruptEndpoint(UCHAR cls) const;
    bool SendOn(std::optional<UCHAR> endpoint, std::vector<UCHAR> bytes);

    USBD_STATUS Standard(const SetupPacket& s, std::vector<UCHAR>& data);
    USBD_STATUS StringDescriptor(UCHAR index, USHORT language, std::vector<UCHAR>& data);
    USBD_STATUS Hid(const SetupPacket& s, std::vector<UCHAR>& data);
    USBD_STATUS EntityRequest(const SetupPacket& s, bool vendor, std::vector<UCHAR>& data);
    USBD_STATUS StreamingInterfaceRequest(const SetupPacket& s, std::vector<UCHAR>& data);
    USBD_STATUS EndpointRequest(const SetupPacket& s, std::vector<UCHAR>& data);
    std::optional<USBD_STATUS> VendorRegisterRequest(const SetupPacket& s, std::vector<UCHAR>& data);
    USBD_STATUS FeatureUnit(const Entity& e, Op op, bool in, UCHAR cs, UCHAR cn, USHORT length, std::vector<UCHAR>& data);
    USBD_STATUS ValueControl(ControlState& c, Op op, bool in, USHORT length, std::vector<UCHAR>& data, bool uac2);
    USBD_STATUS Terminal(const Entity& e, Op op, bool in, UCHAR cs, UCHAR cn, std::vector<UCHAR>& data);
    USBD_STATUS ClockEntity(const Entity& e, Op op, bool in, UCHAR cs, std::vector<UCHAR>& data);
    USBD_STATUS SelectorEntity(const Entity& e, Op op, bool in, std::vector<UCHAR>& data);
    USBD_STATUS Memory(const Entity& e, bool in, USHORT offset, std::vector<UCHAR>& data);

    void Produce(const Alternate& alt, const EndpointInfo& endpoint, std::vector<UCHAR>& data);

    DescriptorSet set_;
    Personality personality_;
    UsbBus* bus_ = nullptr;
    mutable std::recursive_mutex lock_;

    std::vector<Entity> entities_;
    std::vector<Alternate> alternates_;
    std::set<UCHAR> controlInterfaces_;
    std::map<ControlKey, ControlState> controls_;
    std::map<std::pair<UCHAR, UCHAR>, Clock> clocks_;      // (interface, id)
    std::map<std::pair<UCHAR, UCHAR>, UCHAR> selections_;  // selectors and clock selectors
    std::map<std::pair<UCHAR, UCHAR>, TerminalSetup> terminals_;
    std::map<UCHAR, UCHAR> currentAlternate_;
    std::map<UCHAR, ULONG> samplingFrequency_;
    std::map<std::pair<UCHAR, UCHAR>, std::vector<UCHAR>> reports_; // (type, id)
    std::map<UCHAR, UCHAR> hidIdle_, hidProtocol_;
    std::map<UCHAR, Sink> sinks_;
    std::map<UCHAR, Signal> signals_;
    std::map<UCHAR, std::vector<std::pair<std::vector<UCHAR>, USBD_STATUS>>> inPackets_;
    std::map<UCHAR, std::vector<ULONG>> feedback_;
    std::map<UCHAR, Stream> streams_;
    std::vector<SetupPacket> vendorRequests_;
    std::function<void(const SetupPacket&)> vendorHook_;
    double clockOffset_ = 0;
    UCHAR configuration_ = 0;
};

} // namespace usbsim
