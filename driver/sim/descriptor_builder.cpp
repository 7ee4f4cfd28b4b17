/*
 * Assembles USB device and configuration descriptors byte by byte, for audio devices of class 1.0
 * and 2.0 and for HID. The builder's methods mostly form one descriptor with a zero length byte,
 * which Append replaces before adding it to the shared bytes_; Raw adds bytes untouched. Calls
 * chain, and their order is the order on the wire, so an interface must come before its class
 * descriptors and endpoints. Build finally walks a copy and fills in what depends on the whole:
 * total lengths, the interface count and endpoint counts.
 */
#include "descriptor_builder.h"

#include <set>

namespace usbsim {

using uac::kCsEndpoint;
using uac::kCsInterface;

namespace {

// Bytes appended to a descriptor of a few bytes. GCC 12 at -O3 takes the reallocation of such an
// insert for a read beyond the old bytes (-Wstringop-overread) or a write past them
// (-Wstringop-overflow), a false positive of its own; the two callers it flags use this.
void InsertAtEnd(std::vector<UCHAR>& d, std::initializer_list<UCHAR> bytes) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    d.insert(d.end(), bytes);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

} // namespace

// The fields must add up to the 18 announced in the first byte: 2 + 2 + 4 + 6 + 4. Their order is
// fixed by the USB standard, and other code patches the vendor and product by offset.
std::vector<UCHAR> BuildDeviceDescriptor(const DeviceFields& f) {
    std::vector<UCHAR> d = {18, USB_DEVICE_DESCRIPTOR_TYPE};
    PutLe(d, f.bcdUSB, 2);
    InsertAtEnd(d, {f.deviceClass, f.deviceSubClass, f.deviceProtocol, f.maxPacketSize0});
    PutLe(d, f.idVendor, 2);
    PutLe(d, f.idProduct, 2);
    PutLe(d, f.bcdDevice, 2);
    d.insert(d.end(), {f.iManufacturer, f.iProduct, f.iSerialNumber, f.numConfigurations});
    return d;
}

ConfigurationBuilder::ConfigurationBuilder(UCHAR attributes, UCHAR maxPower, UCHAR configurationValue) {
    // The zeros at offsets 2 to 4 are wTotalLength and bNumInterfaces, which Build fills; the zero
    // at 6 is the string index.
    bytes_ = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 0, configurationValue, 0, attributes, maxPower};
}

// Overwrites the first byte, so callers must reserve it, as they do with a leading 0. The length
// is one byte, so a descriptor may have at most 255 bytes.
void ConfigurationBuilder::Append(std::vector<UCHAR> descriptor) {
    descriptor[0] = static_cast<UCHAR>(descriptor.size());
    bytes_.insert(bytes_.end(), descriptor.begin(), descriptor.end());
}

// Belongs directly before the interfaces it groups, which must be numbered consecutively from
// first.
ConfigurationBuilder& ConfigurationBuilder::InterfaceAssociation(UCHAR first, UCHAR count, UCHAR cls, UCHAR subclass,
                                                                 UCHAR protocol, UCHAR iFunction) {
    Append({0, 0x0B, first, count, cls, subclass, protocol, iFunction});
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Interface(UCHAR number, UCHAR alternate, UCHAR cls, UCHAR subclass,
                                                      UCHAR protocol, UCHAR iInterface) {
    // The zero after alternate is bNumEndpoints, at offset 4. Build counts it up from the
    // endpoints that follow.
    Append({0, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, 0, cls, subclass, protocol, iInterface});
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Endpoint(UCHAR address, UCHAR attributes, USHORT maxPacket,
                                                     UCHAR interval) {
    std::vector<UCHAR> d = {0, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes};
    PutLe(d, maxPacket, 2);
    d.push_back(interval);
    Append(d);
    return *this;
}

// The 9-byte endpoint form of UAC 1.0, two bytes longer than Endpoint's: it adds the refresh and
// synch address fields.
ConfigurationBuilder& ConfigurationBuilder::AudioEndpoint(UCHAR address, UCHAR attributes, USHORT maxPacket,
                                                          UCHAR interval, UCHAR refresh, UCHAR synchAddress) {
    std::vector<UCHAR> d = {0, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes};
    PutLe(d, maxPacket, 2);
    d.insert(d.end(), {interval, refresh, synchAddress});
    Append(d);
    return *this;
}

// The streaming list names the interfaces that belong to this control interface; with {1, 2} the
// descriptor is 8 + 2 = 10 bytes long. Build finds the total length at offset 5.
ConfigurationBuilder& ConfigurationBuilder::Uac1Header(std::initializer_list<UCHAR> streaming, USHORT bcdADC) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kHeader};
    PutLe(d, bcdADC, 2);
    PutLe(d, 0, 2); // wTotalLength, filled by Build
    d.push_back(static_cast<UCHAR>(streaming.size()));
    d.insert(d.end(), streaming.begin(), streaming.end());
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac1InputTerminal(UCHAR id, USHORT type, UCHAR channels,
                                                              USHORT channelConfig, UCHAR assoc, UCHAR iTerminal) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kInputTerminal, id};
    PutLe(d, type, 2);
    d.insert(d.end(), {assoc, channels});
    PutLe(d, channelConfig, 2);
    // The zero is the index of the channel names, so none are offered.
    d.insert(d.end(), {0, iTerminal});
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac1OutputTerminal(UCHAR id, USHORT type, UCHAR source, UCHAR assoc,
                                                               UCHAR iTerminal) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kOutputTerminal, id};
    PutLe(d, type, 2);
    // On the wire the associated terminal comes before the source, the reverse of the parameter
    // order.
    d.insert(d.end(), {assoc, source, iTerminal});
    Append(d);
    return *this;
}

// The first entry of controls is the master channel and the rest are channels 1 upwards. Each
// takes controlSize bytes, so a control above bit 7 needs a size of 2. For {0x05, 0x02, 0x02} at
// size 1 the descriptor has 6 + 3 + 1 = 10 bytes.
ConfigurationBuilder& ConfigurationBuilder::Uac1FeatureUnit(UCHAR id, UCHAR source, UCHAR controlSize,
                                                            std::vector<USHORT> controls, UCHAR iFeature) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kFeatureUnit, id, source, controlSize};
    for (USHORT c : controls) {
        PutLe(d, c, controlSize);
    }
    d.push_back(iFeature);
    Append(d);
    return *this;
}

// The caller packs the controls bitmap, one bit for each input and output channel pair: two stereo
// sources mixed to 2 channels need 4 * 2 = 8 bits, one byte. The zeros around it are string
// indexes.
ConfigurationBuilder& ConfigurationBuilder::Uac1MixerUnit(UCHAR id, std::vector<UCHAR> sources, UCHAR channels,
                                                          USHORT channelConfig, std::vector<UCHAR> controls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kMixerUnit, id, static_cast<UCHAR>(sources.size())};
    d.insert(d.end(), sources.begin(), sources.end());
    d.push_back(channels);
    PutLe(d, channelConfig, 2);
    d.push_back(0);
    d.insert(d.end(), controls.begin(), controls.end());
    d.push_back(0);
    Append(d);
    return *this;
}

// The order of sources matters, because a selector's setting is the 1-based position in this list.
ConfigurationBuilder& ConfigurationBuilder::Uac1SelectorUnit(UCHAR id, std::vector<UCHAR> sources) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kSelectorUnit, id, static_cast<UCHAR>(sources.size())};
    d.insert(d.end(), sources.begin(), sources.end());
    d.push_back(0);
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac1ProcessingUnit(UCHAR id, USHORT processType,
                                                               std::vector<UCHAR> sources) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kUac1ProcessingUnit, id};
    PutLe(d, processType, 2);
    d.push_back(static_cast<UCHAR>(sources.size()));
    d.insert(d.end(), sources.begin(), sources.end());
    // The output is fixed to stereo: the bytes 3 and 0 form the channel mask 0x0003, left and
    // right front.
    d.insert(d.end(), {2, 3, 0, 0, 1, 1, 0}); // channels, config, names, 1-byte controls (enable), iProcessing
    Append(d);
    return *this;
}

// terminalLink must be the id of a USB terminal in the audio-control interface, which ties this
// stream to the topology.
ConfigurationBuilder& ConfigurationBuilder::Uac1AsGeneral(UCHAR terminalLink, USHORT formatTag, UCHAR delay) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kAsGeneral, terminalLink, delay};
    PutLe(d, formatTag, 2);
    Append(d);
    return *this;
}

// Rates take three bytes each, low byte first: 48000 is 0xBB80, stored as 80 BB 00, and one rate
// makes 8 + 3 = 11 bytes. The list must not be empty, since a count of 0 announces a continuous
// range.
ConfigurationBuilder& ConfigurationBuilder::Uac1FormatType(UCHAR formatType, UCHAR channels, UCHAR subframeSize,
                                                           UCHAR bits, std::vector<ULONG> rates) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kFormatType, formatType, channels, subframeSize, bits,
                            static_cast<UCHAR>(rates.size())};
    for (ULONG r : rates) {
        PutLe(d, r, 3);
    }
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FormatTypeContinuous(UCHAR formatType, UCHAR channels,
                                                                     UCHAR subframeSize, UCHAR bits, ULONG lower,
                                                                     ULONG upper) {
    // The count of 0 tells the host that two bounds follow instead of a list of rates.
    std::vector<UCHAR> d = {0, kCsInterface, uac::kFormatType, formatType, channels, subframeSize, bits, 0};
    PutLe(d, lower, 3);
    PutLe(d, upper, 3);
    Append(d);
    return *this;
}

// Must directly follow the endpoint it describes, as it carries no endpoint address of its own.
ConfigurationBuilder& ConfigurationBuilder::Uac1AsEndpoint(UCHAR attributes, UCHAR lockDelayUnits, USHORT lockDelay) {
    std::vector<UCHAR> d = {0, kCsEndpoint, 1, attributes, lockDelayUnits};
    PutLe(d, lockDelay, 2);
    Append(d);
    return *this;
}

// The category byte shifts the total length to offset 6, one further than in UAC 1.0. Build tells
// the two apart by the version 0x0200 written here.
ConfigurationBuilder& ConfigurationBuilder::Uac2Header(UCHAR category, UCHAR controls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kHeader};
    PutLe(d, 0x0200, 2);
    d.push_back(category);
    PutLe(d, 0, 2); // wTotalLength, filled by Build
    d.push_back(controls);
    Append(d);
    return *this;
}

// Terminals refer to a clock by this id. Controls here, as elsewhere in UAC 2.0, use two bits
// each: 01 is read-only and 11 is readable and writable.
ConfigurationBuilder& ConfigurationBuilder::Uac2ClockSource(UCHAR id, UCHAR attributes, UCHAR controls,
                                                            UCHAR assocTerminal, UCHAR iClockSource) {
    Append({0, kCsInterface, uac::kClockSource, id, attributes, controls, assocTerminal, iClockSource});
    return *this;
}

// As with the other selectors, positions in sources count from 1. The last byte is a string index.
ConfigurationBuilder& ConfigurationBuilder::Uac2ClockSelector(UCHAR id, std::vector<UCHAR> sources, UCHAR controls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kClockSelector, id, static_cast<UCHAR>(sources.size())};
    d.insert(d.end(), sources.begin(), sources.end());
    d.insert(d.end(), {controls, 0});
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2ClockMultiplier(UCHAR id, UCHAR source, UCHAR controls) {
    Append({0, kCsInterface, uac::kClockMultiplier, id, source, controls, 0});
    return *this;
}

// Adds the clock id to what UAC 1.0 has and widens the channel mask to four bytes, which gives 17
// bytes in all.
ConfigurationBuilder& ConfigurationBuilder::Uac2InputTerminal(UCHAR id, USHORT type, UCHAR clock, UCHAR channels,
                                                              ULONG channelConfig, USHORT controls,
                                                              UCHAR assocTerminal) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kInputTerminal, id};
    PutLe(d, type, 2);
    d.insert(d.end(), {assocTerminal, clock, channels});
    PutLe(d, channelConfig, 4);
    d.push_back(0);
    PutLe(d, controls, 2);
    d.push_back(0);
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2OutputTerminal(UCHAR id, USHORT type, UCHAR source, UCHAR clock,
                                                               USHORT controls, UCHAR assocTerminal) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kOutputTerminal, id};
    PutLe(d, type, 2);
    d.insert(d.end(), {assocTerminal, source, clock});
    PutLe(d, controls, 2);
    d.push_back(0);
    Append(d);
    return *this;
}

// Entries run master first, then the channels, four bytes each with two bits for a control: mute
// and volume both writable is 0x0F. A stereo unit with three entries has 5 + 12 + 1 = 18 bytes.
ConfigurationBuilder& ConfigurationBuilder::Uac2FeatureUnit(UCHAR id, UCHAR source, std::vector<ULONG> controls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kFeatureUnit, id, source};
    for (ULONG c : controls) {
        PutLe(d, c, 4);
    }
    d.push_back(0);
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2MixerUnit(UCHAR id, std::vector<UCHAR> sources, UCHAR channels,
                                                          ULONG channelConfig, std::vector<UCHAR> mixerControls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kMixerUnit, id, static_cast<UCHAR>(sources.size())};
    d.insert(d.end(), sources.begin(), sources.end());
    d.push_back(channels);
    PutLe(d, channelConfig, 4);
    d.push_back(0);
    d.insert(d.end(), mixerControls.begin(), mixerControls.end());
    // The two closing zeros are the unit's own controls, none offered, and its string index.
    d.insert(d.end(), {0, 0});
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2SelectorUnit(UCHAR id, std::vector<UCHAR> sources, UCHAR controls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kSelectorUnit, id, static_cast<UCHAR>(sources.size())};
    d.insert(d.end(), sources.begin(), sources.end());
    d.insert(d.end(), {controls, 0});
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2ExtensionUnit(UCHAR id, USHORT code, std::vector<UCHAR> sources,
                                                              UCHAR channels) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kUac2ExtensionUnit, id};
    PutLe(d, code, 2);
    d.push_back(static_cast<UCHAR>(sources.size()));
    d.insert(d.end(), sources.begin(), sources.end());
    d.push_back(channels);
    PutLe(d, 0, 4);
    // The middle byte 0x03 makes the enable control readable and writable. The channel mask before
    // it is zero, so no speaker positions are claimed.
    d.insert(d.end(), {0, 0x03, 0});
    Append(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2EffectUnit(UCHAR id, USHORT effectType, UCHAR source) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kUac2EffectUnit, id};
    PutLe(d, effectType, 2);
    d.push_back(source);
    // One control entry only, for the master channel; its lowest control is readable and writable.
    PutLe(d, 0x03, 4);
    d.push_back(0);
    Append(d);
    return *this;
}

// In UAC 2.0 the channel count and mask stand here and not in the format type descriptor. The
// formats value is a bitmap, unlike the single format tag of UAC 1.0.
ConfigurationBuilder& ConfigurationBuilder::Uac2AsGeneral(UCHAR terminalLink, UCHAR formatType, ULONG formats,
                                                          UCHAR channels, ULONG channelConfig, UCHAR controls) {
    std::vector<UCHAR> d = {0, kCsInterface, uac::kAsGeneral, terminalLink, controls, formatType};
    PutLe(d, formats, 4);
    d.push_back(channels);
    PutLe(d, channelConfig, 4);
    d.push_back(0);
    Append(d);
    return *this;
}

// Carries no sample rates; in UAC 2.0 the host asks the clock source for them.
ConfigurationBuilder& ConfigurationBuilder::Uac2FormatType(UCHAR formatType, UCHAR subslotSize, UCHAR bits) {
    Append({0, kCsInterface, uac::kFormatType, formatType, subslotSize, bits});
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Uac2AsEndpoint(UCHAR attributes, UCHAR controls) {
    // The three closing zeros are the lock delay unit and the two-byte delay, so none is declared.
    Append({0, kCsEndpoint, 1, attributes, controls, 0, 0, 0});
    return *this;
}

// Announces exactly one report descriptor (type 0x22). reportLength must equal the size of the
// report descriptor the device returns.
ConfigurationBuilder& ConfigurationBuilder::Hid(USHORT reportLength, USHORT bcdHID) {
    std::vector<UCHAR> d = {0, 0x21};
    PutLe(d, bcdHID, 2);
    InsertAtEnd(d, {0, 1, 0x22});
    PutLe(d, reportLength, 2);
    Append(d);
    return *this;
}

// Lengths in bytes are taken as given, which also allows malformed input. Build stops its walk at
// a length that does not fit, so interfaces and endpoints beyond it are not counted.
ConfigurationBuilder& ConfigurationBuilder::Raw(std::vector<UCHAR> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Works on a copy and leaves bytes_ alone, so it can be called repeatedly, and more descriptors
// can be added in between, without endpoint counts piling up.
std::vector<UCHAR> ConfigurationBuilder::Build() const {
    std::vector<UCHAR> c = bytes_;
    // A set, because alternate settings repeat the interface number: the R7V3 layout has
    // descriptors for 0, 1, 1, 2, 2 and reports 3 interfaces.
    std::set<UCHAR> interfaces;
    size_t lastInterface = 0; // offset of the interface descriptor endpoints are counted on
    size_t header = 0;        // offset of an audio-control header still collecting its block
    // Writes the length of the audio-control block, from its header up to end, and marks it as
    // done. Zero can mean no open header because offset 0 is the configuration descriptor. For the
    // R7V3 layout the header, terminals and units add up to 86 bytes.
    auto closeHeader = [&](size_t end) {
        if (header != 0) {
            size_t total = end - header;
            size_t at = c[header + 3] == 0x00 && c[header + 4] == 0x02 ? 6 : 5; // UAC 2.0 has bCategory first
            c[header + at] = static_cast<UCHAR>(total);
            c[header + at + 1] = static_cast<UCHAR>(total >> 8);
            header = 0;
        }
    };
    // Starts past the configuration descriptor by its own length, 9.
    size_t p = c[0];
    bool audioControl = false;
    // Both length checks are needed: below 2 the walk might never advance, and beyond the end the
    // reads would leave the buffer.
    while (p + 2 <= c.size() && c[p] >= 2 && p + c[p] <= c.size()) {
        UCHAR type = c[p + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && c[p] >= 9) {
            closeHeader(p);
            interfaces.insert(c[p + 2]);
            lastInterface = p;
            // Audio class with the control subclass. The flag is needed because streaming
            // interfaces reuse subtype 1 for their general descriptor, which would otherwise pass
            // for a header.
            audioControl = c[p + 5] == 1 && c[p + 6] == 1;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            // An endpoint ends the control block and is counted on the latest interface
            // descriptor, so alternate 1 of a stream gets 1 while its alternate 0 stays at 0.
            closeHeader(p);
            if (lastInterface != 0) {
                c[lastInterface + 4]++;
            }
        } else if (type == kCsInterface && audioControl && c[p] >= 8 && c[p + 2] == uac::kHeader) {
            // Units and terminals that follow match no branch, which keeps the block open until
            // something else closes it.
            header = p;
        } else if (type != kCsInterface) {
            closeHeader(p);
        }
        p += c[p];
    }
    // Closes a control block that runs to the end of the walk, with no later descriptor to do it.
    closeHeader(p);
    // The total covers all bytes, including those after an early stop of the walk. The R7V3 layout
    // has 9 + 9 + 86 + 2 * 52 = 208 bytes, stored as D0 00.
    c[2] = static_cast<UCHAR>(c.size());
    c[3] = static_cast<UCHAR>(c.size() >> 8);
    c[4] = static_cast<UCHAR>(interfaces.size());
    return c;
}

} // namespace usbsim
