#include "ready_devices.h"

#include <functional>

namespace usbsim::ready {

namespace {

using uac::kIsoAdaptive;
using uac::kIsoAsync;

Personality HeadsetStrings(std::u16string product) {
    Personality p;
    p.name = "generic";
    p.strings = {{1, u"Telvo"}, {2, std::move(product)}, {3, u"TLV0001"}};
    return p;
}

DeviceFields Fields(USHORT product, USHORT bcdUSB = 0x0110) {
    DeviceFields f;
    f.bcdUSB = bcdUSB;
    f.maxPacketSize0 = 64;
    f.idVendor = 0x3A71;
    f.idProduct = product;
    f.iSerialNumber = 3;
    return f;
}

// The configuration of the UAC 1.0 stereo headset with the given channel count.
ConfigurationBuilder StereoHeadset(UCHAR channels = 2) {
    ConfigurationBuilder b(0x80, 50);
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1, 2})
        .Uac1InputTerminal(1, 0x0101, channels, channels == 2 ? 0x0003 : 0)
        .Uac1MixerUnit(8, {1, 5}, 2, 0x0003, {0x00})
        .Uac1FeatureUnit(2, 8, 1, {0x01, 0x02, 0x02})
        .Uac1OutputTerminal(3, 0x0302, 2)
        .Uac1InputTerminal(4, 0x0201, 1, 0x0000)
        .Uac1FeatureUnit(5, 4, 1, {0x03, 0x00})
        .Uac1InputTerminal(9, 0x0603, 2, 0x0003)
        .Uac1SelectorUnit(6, {5, 9})
        .Uac1OutputTerminal(7, 0x0101, 6)
        .AudioEndpoint(0x84, uac::kInterrupt, 2, 32)
        .Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, channels, 2, 16, {44100, 48000})
        .AudioEndpoint(0x01, kIsoAdaptive, 192, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(1, 2, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, channels, 3, 24, {48000})
        .AudioEndpoint(0x01, kIsoAdaptive, 288, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(2, 0, 1, 2, 0)
        .Interface(2, 1, 1, 2, 0)
        .Uac1AsGeneral(7)
        .Uac1FormatTypeContinuous(1, 1, 2, 16, 8000, 48000)
        .AudioEndpoint(0x82, kIsoAsync, 98, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(3, 0, 3, 0, 0)
        .Hid(29)
        .Endpoint(0x83, uac::kInterrupt, 8, 10);
    return b;
}

// A stereo alternate setting of the UAC 2.0 headsets' render interface 1 (terminal 1): its
// formats, subslot and resolution, OUT 0x01 async of `packet` bytes with feedback IN 0x81.
void Uac2RenderSetting(ConfigurationBuilder& b, UCHAR alternate, ULONG formats, UCHAR subslot, UCHAR bits,
                       USHORT packet) {
    b.Interface(1, alternate, 1, 2, 0x20)
        .Uac2AsGeneral(1, 1, formats, 2, 0x3)
        .Uac2FormatType(1, subslot, bits)
        .Endpoint(0x01, kIsoAsync, packet, 1)
        .Uac2AsEndpoint()
        .Endpoint(0x81, uac::kIsoFeedback, 4, 4);
}

// Inserts alternate settings (a built configuration's descriptors after its own) after the last
// descriptor of their interface, before interface `nextInterface`, and sets wTotalLength.
void InsertSettings(std::vector<UCHAR>& c, UCHAR nextInterface, const std::vector<UCHAR>& block) {
    size_t at = c.size();
    for (size_t p = c[0]; p + 3 < c.size(); p += c[p]) {
        if (c[p + 1] == 0x04 && c[p + 2] == nextInterface) {
            at = p;
            break;
        }
    }
    c.insert(c.begin() + static_cast<long>(at), block.begin() + block[0], block.end());
    c[2] = static_cast<UCHAR>(c.size());
    c[3] = static_cast<UCHAR>(c.size() >> 8);
}

} // namespace

ReadyDevice Uac1StereoHeadset() {
    ReadyDevice d;
    d.set = {"uac1-stereo-headset", BuildDeviceDescriptor(Fields(0x0101)), StereoHeadset().Build()};
    d.personality = HeadsetStrings(u"Telvo USB Headset");
    return d;
}

ReadyDevice Uac1SevenOne() {
    ConfigurationBuilder b(0x80, 100);
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1})
        .Uac1InputTerminal(1, 0x0101, 8, 0x063F)
        .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02})
        .Uac1OutputTerminal(3, 0x0301, 2)
        .AudioEndpoint(0x83, uac::kInterrupt, 2, 32)
        .Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 8, 2, 16, {48000})
        .AudioEndpoint(0x01, kIsoAsync, 784, 1, 0, 0x81)
        .Uac1AsEndpoint(0x01)
        .AudioEndpoint(0x81, 0x01, 3, 1, 1, 0)
        .Interface(1, 2, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 2, 16, {44100, 48000})
        .AudioEndpoint(0x01, kIsoAsync, 196, 1, 0, 0x81)
        .Uac1AsEndpoint(0x01)
        .AudioEndpoint(0x81, 0x01, 3, 1, 1, 0);
    ReadyDevice d;
    d.set = {"uac1-7.1", BuildDeviceDescriptor(Fields(0x0171)), b.Build()};
    d.personality = HeadsetStrings(u"Telvo 7.1 Headset");
    return d;
}

namespace {

// The UAC 2.0 headset; `terminalFirst`: its USB streaming terminal is the first entity of the
// audio-control interface (before its clock source), the driver's node 0.
ReadyDevice Uac2Headset(bool terminalFirst) {
    ConfigurationBuilder b(0x80, 100);
    b.InterfaceAssociation(0, 3, 1, 0, 0x20).Interface(0, 0, 1, 1, 0x20).Uac2Header(0x04);
    if (terminalFirst) {
        b.Uac2InputTerminal(1, 0x0101, 10, 2, 0x3).Uac2ClockSource(10, 0x03, 0x07);
    } else {
        b.Uac2ClockSource(10, 0x03, 0x07).Uac2InputTerminal(1, 0x0101, 10, 2, 0x3);
    }
    b.Uac2FeatureUnit(2, 1, {0x3, 0xC, 0xC})
        .Uac2OutputTerminal(3, 0x0302, 2, 10, 0x0004)
        .Uac2InputTerminal(4, 0x0201, 10, 1, 0x0, 0x0004)
        .Uac2FeatureUnit(5, 4, {0xF, 0x0})
        .Uac2OutputTerminal(6, 0x0101, 5, 10)
        .Endpoint(0x87, uac::kInterrupt, 6, 4)
        .Interface(1, 0, 1, 2, 0x20)
        .Interface(1, 1, 1, 2, 0x20)
        .Uac2AsGeneral(1, 1, 0x1, 2, 0x3)
        .Uac2FormatType(1, 4, 24)
        .Endpoint(0x01, kIsoAsync, 200, 1)
        .Uac2AsEndpoint()
        .Endpoint(0x81, uac::kIsoFeedback, 4, 4)
        .Interface(1, 2, 1, 2, 0x20)
        .Uac2AsGeneral(1, 1, 0x1, 2, 0x3)
        .Uac2FormatType(1, 2, 16)
        .Endpoint(0x01, kIsoAsync, 100, 1)
        .Uac2AsEndpoint()
        .Endpoint(0x81, uac::kIsoFeedback, 4, 4)
        .Interface(2, 0, 1, 2, 0x20)
        .Interface(2, 1, 1, 2, 0x20)
        .Uac2AsGeneral(6, 1, 0x1, 1, 0x0)
        .Uac2FormatType(1, 2, 16)
        .Endpoint(0x82, kIsoAsync, 50, 1)
        .Uac2AsEndpoint()
        .Interface(2, 2, 1, 2, 0x20)
        .Uac2AsGeneral(6, 1, 0x1, 1, 0x0)
        .Uac2FormatType(1, 4, 24)
        .Endpoint(0x82, kIsoAsync, 100, 1)
        .Uac2AsEndpoint()
        .Interface(3, 0, 3, 0, 0)
        .Hid(29)
        .Endpoint(0x83, uac::kInterrupt, 8, 4);
    ReadyDevice d;
    d.set = {"uac2-highspeed-headset", BuildDeviceDescriptor(Fields(0x0201, 0x0200)), b.Build()};
    d.set.device[4] = 0xEF; // miscellaneous device class with interface associations
    d.set.device[5] = 0x02;
    d.set.device[6] = 0x01;
    d.personality = HeadsetStrings(u"Telvo USB Headset HD");
    d.personality.clockRanges[10] = {{44100, 44100, 0}, {48000, 48000, 0}, {96000, 96000, 0}, {192000, 192000, 0}};
    d.personality.terminals[3] = {{{0x3, 4u << 12 | 1u << 16 | 1u << 24}}, 0xFFFFFFFF, {0x0302, 0x0301}, 0x0302};
    d.speed = Speed::High;
    return d;
}

} // namespace

ReadyDevice Uac2HighSpeedHeadset() {
    return Uac2Headset(false);
}

ReadyDevice Uac1AsioHeadset() {
    ReadyDevice d = Uac1StereoHeadset();
    d.set.name = "uac1-asio-headset";
    d.set.device[8] = 0x20; // idVendor 0x2A20, idProduct 0x0001
    d.set.device[9] = 0x2A;
    d.set.device[10] = 0x01;
    d.set.device[11] = 0x00;
    d.personality.chipString = u"VKJ683";
    return d;
}

ReadyDevice Uac2AsioHeadset() {
    ReadyDevice d = Uac2HighSpeedHeadset();
    d.set.name = "uac2-asio-headset";
    d.set.device[8] = 0x10; // idVendor 0x2A10, idProduct 0x0002
    d.set.device[9] = 0x2A;
    d.set.device[10] = 0x02;
    d.set.device[11] = 0x00;
    // Alternate setting 3 of the render interface carries raw data (DSD) in 32-bit subslots.
    ConfigurationBuilder raw;
    Uac2RenderSetting(raw, 3, 0x80000000, 4, 32, 200);
    // Alternate setting 3 of the capture interface likewise, so that every ASIO engine has DSD.
    // Alternate setting 4 of each carries 24-bit packed PCM (3-byte subslots), the sample type
    // that the driver's ASIO default table gives this identity: render 2ch, capture
    // 1ch as its other PCM settings (an engine's PCM channel count is its widest PCM format's, and
    // every sample type must find a format of that count).
    Uac2RenderSetting(raw, 4, 0x1, 3, 24, 150);
    ConfigurationBuilder rawIn;
    rawIn.Interface(2, 3, 1, 2, 0x20)
        .Uac2AsGeneral(6, 1, 0x80000000, 2, 0x0)
        .Uac2FormatType(1, 4, 32)
        .Endpoint(0x82, kIsoAsync, 200, 1)
        .Uac2AsEndpoint()
        .Interface(2, 4, 1, 2, 0x20)
        .Uac2AsGeneral(6, 1, 0x1, 1, 0x0)
        .Uac2FormatType(1, 3, 24)
        .Endpoint(0x82, kIsoAsync, 75, 1)
        .Uac2AsEndpoint();
    InsertSettings(d.set.configuration, 2, raw.Build());
    InsertSettings(d.set.configuration, 3, rawIn.Build());
    d.personality.clockRanges[10] = {{44100, 44100, 0}, {48000, 48000, 0}, {88200, 88200, 0},
                                     {96000, 96000, 0}, {192000, 192000, 0}};
    return d;
}

ReadyDevice Uac2ThirtyTwoBitHeadset() {
    ReadyDevice d = Uac2Headset(true);
    d.set.name = "uac2-32bit-headset";
    // Alternate setting 3 of the render interface: true 32-bit PCM, 4-byte subslots of 32 bits.
    ConfigurationBuilder pcm32;
    Uac2RenderSetting(pcm32, 3, 0x1, 4, 32, 200);
    InsertSettings(d.set.configuration, 2, pcm32.Build());
    return d;
}

ReadyDevice TruncatedDescriptors() {
    ReadyDevice d = Uac1StereoHeadset();
    d.set.name = "malformed-truncated";
    std::vector<UCHAR>& c = d.set.configuration;
    // Cut FU2 (10 bytes) to 6 bytes: bmaControls and iFeature are gone.
    for (size_t p = c[0]; p + 2 < c.size(); p += c[p]) {
        if (c[p + 1] == uac::kCsInterface && c[p + 2] == uac::kFeatureUnit && c[p + 3] == 2) {
            c.erase(c.begin() + static_cast<long>(p) + 6, c.begin() + static_cast<long>(p) + c[p]);
            c[p] = 6;
            break;
        }
    }
    // The HID endpoint claims more bytes than the configuration has.
    c[c.size() - 7] = 12;
    c[2] = static_cast<UCHAR>(c.size());
    c[3] = static_cast<UCHAR>(c.size() >> 8);
    return d;
}

ReadyDevice ZeroChannelCount() {
    ReadyDevice d = Uac1StereoHeadset();
    d.set.name = "malformed-zero-channels";
    d.set.configuration = StereoHeadset(0).Build();
    return d;
}

// A one-function UAC 1.0 device whose units are given; one 48 kHz stereo render stream.
ReadyDevice SmallRenderDevice(const char* name, USHORT product, std::function<void(ConfigurationBuilder&)> units) {
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0).Uac1Header({1});
    units(b);
    b.Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 2, 16, {48000})
        .AudioEndpoint(0x01, kIsoAdaptive, 192, 1)
        .Uac1AsEndpoint(0x01);
    ReadyDevice d;
    d.set = {name, BuildDeviceDescriptor(Fields(product)), b.Build()};
    d.personality = HeadsetStrings(u"Telvo Test Device");
    return d;
}

ReadyDevice UnitLoop() {
    return SmallRenderDevice("malformed-unit-loop", 0x0F01, [](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 0x0003)
            .Uac1FeatureUnit(2, 6, 1, {0x01, 0x02, 0x02})
            .Uac1SelectorUnit(6, {1, 2})
            .Uac1OutputTerminal(3, 0x0302, 2);
    });
}

ReadyDevice DanglingSource() {
    return SmallRenderDevice("malformed-dangling-source", 0x0F02, [](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 0x0003)
            .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
            .Uac1OutputTerminal(3, 0x0302, 0x42);
    });
}

const std::vector<RealDevice>& RealDevices() {
    static const std::vector<RealDevice> devices = {
        {"uac1-headset-sidetone-mixer.bin", Speed::Full},
        {"uac1-spdif-io-type3.bin", Speed::Full},
        {"uac1-two-functions-8ch.bin", Speed::Full},
        {"uac1-highspeed-4ch-headset.bin", Speed::High},
        {"uac1-two-functions-chat-game.bin", Speed::Full},
        {"uac2-headset-two-clocks.bin", Speed::High},
        {"uac2-clock-selector-feedback.bin", Speed::High},
        {"uac2-8ch-implicit-feedback.bin", Speed::High},
    };
    return devices;
}

} // namespace usbsim::ready
