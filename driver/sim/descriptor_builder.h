// Builds the descriptor bytes a USB audio device returns: the device descriptor and one
// configuration with its interfaces, endpoints and the USB Audio Class 1.0 / 2.0 and HID
// class-specific descriptors.
//
// The builder fills in what follows from the layout: wTotalLength and bNumInterfaces of the
// configuration, bNumEndpoints of each interface and wTotalLength of each audio-control header
// (its class-specific block up to the next interface or endpoint). Raw appends bytes as given,
// for descriptors the builder does not know or ones that must be wrong.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "usb.h"

namespace usbsim {

// What a device sends for GET_DESCRIPTOR of its device (18 bytes) and of its configuration 0
// (wTotalLength bytes).
struct DescriptorSet {
    std::string name;
    std::vector<UCHAR> device;
    std::vector<UCHAR> configuration;
};

struct DeviceFields {
    USHORT bcdUSB = 0x0200;
    UCHAR deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
    UCHAR maxPacketSize0 = 64;
    USHORT idVendor = 0, idProduct = 0;
    USHORT bcdDevice = 0x0100;
    UCHAR iManufacturer = 1, iProduct = 2, iSerialNumber = 0;
    UCHAR numConfigurations = 1;
};

std::vector<UCHAR> BuildDeviceDescriptor(const DeviceFields& fields);

// Audio class codes used in descriptors.
namespace uac {
constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kCsEndpoint = 0x25;
// Audio-control subtypes.
constexpr UCHAR kHeader = 1, kInputTerminal = 2, kOutputTerminal = 3, kMixerUnit = 4, kSelectorUnit = 5,
                kFeatureUnit = 6;
constexpr UCHAR kUac1ProcessingUnit = 7, kUac1ExtensionUnit = 8;
constexpr UCHAR kUac2EffectUnit = 7, kUac2ProcessingUnit = 8, kUac2ExtensionUnit = 9, kClockSource = 10,
                kClockSelector = 11, kClockMultiplier = 12;
// Audio-streaming subtypes.
constexpr UCHAR kAsGeneral = 1, kFormatType = 2;
// Endpoint synchronisation (bmAttributes bits 2-3) and usage (bits 4-5).
constexpr UCHAR kIsoAsync = 0x05, kIsoAdaptive = 0x09, kIsoSync = 0x0D, kIsoFeedback = 0x11;
constexpr UCHAR kInterrupt = 0x03, kBulk = 0x02;
} // namespace uac

class ConfigurationBuilder {
public:
    explicit ConfigurationBuilder(UCHAR attributes = 0x80, UCHAR maxPower = 50, UCHAR configurationValue = 1);

    ConfigurationBuilder& InterfaceAssociation(UCHAR firstInterface, UCHAR count, UCHAR cls, UCHAR subclass,
                                               UCHAR protocol, UCHAR iFunction = 0);
    ConfigurationBuilder& Interface(UCHAR number, UCHAR alternate, UCHAR cls, UCHAR subclass, UCHAR protocol,
                                    UCHAR iInterface = 0);
    // Audio-class endpoints of UAC 1.0 carry bRefresh and bSynchAddress (9 bytes); all others 7.
    ConfigurationBuilder& Endpoint(UCHAR address, UCHAR attributes, USHORT maxPacket, UCHAR interval);
    ConfigurationBuilder& AudioEndpoint(UCHAR address, UCHAR attributes, USHORT maxPacket, UCHAR interval,
                                        UCHAR refresh = 0, UCHAR synchAddress = 0);

    // UAC 1.0 audio control. The header lists the streaming interfaces of the function.
    ConfigurationBuilder& Uac1Header(std::initializer_list<UCHAR> streamingInterfaces, USHORT bcdADC = 0x0100);
    ConfigurationBuilder& Uac1InputTerminal(UCHAR id, USHORT type, UCHAR channels, USHORT channelConfig,
                                            UCHAR assocTerminal = 0, UCHAR iTerminal = 0);
    ConfigurationBuilder& Uac1OutputTerminal(UCHAR id, USHORT type, UCHAR source, UCHAR assocTerminal = 0,
                                             UCHAR iTerminal = 0);
    // bmaControls: master first, then one entry per logical channel, each controlSize bytes.
    ConfigurationBuilder& Uac1FeatureUnit(UCHAR id, UCHAR source, UCHAR controlSize, std::vector<USHORT> controls,
                                          UCHAR iFeature = 0);
    ConfigurationBuilder& Uac1MixerUnit(UCHAR id, std::vector<UCHAR> sources, UCHAR channels, USHORT channelConfig,
                                        std::vector<UCHAR> controls);
    ConfigurationBuilder& Uac1SelectorUnit(UCHAR id, std::vector<UCHAR> sources);
    ConfigurationBuilder& Uac1ProcessingUnit(UCHAR id, USHORT processType, std::vector<UCHAR> sources);
    // UAC 1.0 audio streaming.
    ConfigurationBuilder& Uac1AsGeneral(UCHAR terminalLink, USHORT formatTag = 0x0001, UCHAR delay = 1);
    ConfigurationBuilder& Uac1FormatType(UCHAR formatType, UCHAR channels, UCHAR subframeSize, UCHAR bits,
                                         std::vector<ULONG> rates);
    // A continuous range of rates.
    ConfigurationBuilder& Uac1FormatTypeContinuous(UCHAR formatType, UCHAR channels, UCHAR subframeSize, UCHAR bits,
                                                   ULONG lower, ULONG upper);
    // bmAttributes bit 0 sampling frequency control, bit 1 pitch control.
    ConfigurationBuilder& Uac1AsEndpoint(UCHAR attributes = 0x01, UCHAR lockDelayUnits = 0, USHORT lockDelay = 0);

    // UAC 2.0 audio control.
    ConfigurationBuilder& Uac2Header(UCHAR category = 0x04, UCHAR controls = 0);
    ConfigurationBuilder& Uac2ClockSource(UCHAR id, UCHAR attributes, UCHAR controls, UCHAR assocTerminal = 0,
                                          UCHAR iClockSource = 0);
    ConfigurationBuilder& Uac2ClockSelector(UCHAR id, std::vector<UCHAR> sources, UCHAR controls = 0x03);
    ConfigurationBuilder& Uac2ClockMultiplier(UCHAR id, UCHAR source, UCHAR controls = 0x05);
    ConfigurationBuilder& Uac2InputTerminal(UCHAR id, USHORT type, UCHAR clock, UCHAR channels, ULONG channelConfig,
                                            USHORT controls = 0, UCHAR assocTerminal = 0);
    ConfigurationBuilder& Uac2OutputTerminal(UCHAR id, USHORT type, UCHAR source, UCHAR clock, USHORT controls = 0,
                                             UCHAR assocTerminal = 0);
    // bmaControls: master first, then one 32-bit bitmap per logical channel.
    ConfigurationBuilder& Uac2FeatureUnit(UCHAR id, UCHAR source, std::vector<ULONG> controls);
    ConfigurationBuilder& Uac2MixerUnit(UCHAR id, std::vector<UCHAR> sources, UCHAR channels, ULONG channelConfig,
                                        std::vector<UCHAR> mixerControls);
    ConfigurationBuilder& Uac2SelectorUnit(UCHAR id, std::vector<UCHAR> sources, UCHAR controls = 0x03);
    ConfigurationBuilder& Uac2ExtensionUnit(UCHAR id, USHORT code, std::vector<UCHAR> sources, UCHAR channels);
    ConfigurationBuilder& Uac2EffectUnit(UCHAR id, USHORT effectType, UCHAR source);
    // UAC 2.0 audio streaming.
    ConfigurationBuilder& Uac2AsGeneral(UCHAR terminalLink, UCHAR formatType, ULONG formats, UCHAR channels,
                                        ULONG channelConfig, UCHAR controls = 0x05);
    ConfigurationBuilder& Uac2FormatType(UCHAR formatType, UCHAR subslotSize, UCHAR bits);
    ConfigurationBuilder& Uac2AsEndpoint(UCHAR attributes = 0, UCHAR controls = 0);

    // HID class descriptor naming a report descriptor of the given length.
    ConfigurationBuilder& Hid(USHORT reportDescriptorLength, USHORT bcdHID = 0x0111);

    ConfigurationBuilder& Raw(std::vector<UCHAR> bytes);

    std::vector<UCHAR> Build() const;

private:
    void Append(std::vector<UCHAR> descriptor);
    std::vector<UCHAR> bytes_;
};

// Little-endian helpers for descriptor and request data.
inline void PutLe(std::vector<UCHAR>& out, ULONG value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<UCHAR>(value >> (8 * i)));
    }
}
inline ULONG GetLe(const UCHAR* p, int size) {
    ULONG v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

} // namespace usbsim
