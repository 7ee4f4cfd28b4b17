/*
 * Each headset is assembled as one chain of builder calls, and call order becomes byte order, so a
 * class descriptor belongs to the interface or endpoint added just before it. Units and terminals
 * are joined by id alone: a source or terminal link has to name an id used elsewhere in the same
 * chain. The finished bytes, a device descriptor and the strings its indexes 1 and 2 refer to are
 * then packed into a ReadyDevice.
 */
#include "fixed_pin_headsets.h"

namespace usbsim::ready {

ReadyDevice FixedPinHeadset(const ChipHeadsetShape& shape) {
    const UCHAR ac = shape.controlInterface;
    const UCHAR render = static_cast<UCHAR>(ac + 1);
    const UCHAR capture = static_cast<UCHAR>(ac + 2);
    ConfigurationBuilder b(0x80, 50);
    b.Interface(ac, 0, 1, 1, 0)
        .Uac1Header({render, capture})
        .Uac1InputTerminal(1, 0x0101, shape.renderChannels, shape.renderChannels == 2 ? 0x0003 : 0x063F)
        .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02});
    // Output ids run 3, 6, 10, 14 and so on, which steps over 4, 5, 7, 8 and 9, used by the
    // microphone path and the selector. Changing the step can make two entities share an id.
    UCHAR id = 3;
    for (USHORT type : shape.outputs) {
        b.Uac1OutputTerminal(id, type, 2);
        id = id == 3 ? 6 : static_cast<UCHAR>(id + 4);
    }
    b.Uac1InputTerminal(4, 0x0201, 1, 0x0000).Uac1FeatureUnit(5, 4, 1, {0x03, 0x00});
    // OT7 exists in both cases because the capture interface links to it; only its source changes,
    // SU9 or FU5 directly.
    if (shape.selector) {
        b.Uac1InputTerminal(8, 0x0603, 1, 0x0000).Uac1SelectorUnit(9, {5, 8}).Uac1OutputTerminal(7, 0x0101, 9);
    } else {
        b.Uac1OutputTerminal(7, 0x0101, 5);
    }
    // The interrupt endpoint closes the audio-control block, so units must be added before it.
    // Packet sizes cover 1 ms at 48 kHz: 48 frames of 2 bytes make 96 per channel (192 for two),
    // 48 * 2 * 3 make 288 for 24-bit, and capture has 96 plus one spare 2-byte frame, 98, as an
    // async source may run slightly fast.
    b.AudioEndpoint(0x84, uac::kInterrupt, 2, 32)
        .Interface(render, 0, 1, 2, 0)
        .Interface(render, 1, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, shape.renderChannels, 2, 16, {48000})
        .AudioEndpoint(0x01, uac::kIsoAdaptive, static_cast<USHORT>(96 * shape.renderChannels), 1)
        .Uac1AsEndpoint(0x01)
        .Interface(render, 2, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 3, 24, {48000})
        .AudioEndpoint(0x01, uac::kIsoAdaptive, 288, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(capture, 0, 1, 2, 0)
        .Interface(capture, 1, 1, 2, 0)
        .Uac1AsGeneral(7)
        .Uac1FormatType(1, 1, 2, 16, {48000})
        .AudioEndpoint(0x82, uac::kIsoAsync, 98, 1)
        .Uac1AsEndpoint(0x01);
    DeviceFields f;
    f.bcdUSB = 0x0110;
    f.maxPacketSize0 = 64;
    f.idVendor = 0x3A71;
    f.idProduct = 0x0F01;
    ReadyDevice d;
    d.set = {"fixed-pin-headset", BuildDeviceDescriptor(f), b.Build()};
    d.personality.name = "fixed-pin";
    d.personality.strings = {{1, u"Telvo"}, {2, u"Telvo Chip Headset"}};
    return d;
}

ReadyDevice JackOutputsHeadset20(USHORT outputType) {
    ConfigurationBuilder b(0x80, 100);
    // All terminals name clock source 10. UAC 2.0 controls take two bits each, so 0x3 is a
    // settable mute, 0xC a settable volume and 0xF both. Interval 4 at high speed means 2^3
    // microframes, 1 ms, for the interrupt and feedback endpoints.
    b.InterfaceAssociation(0, 3, 1, 0, 0x20)
        .Interface(0, 0, 1, 1, 0x20)
        .Uac2Header(0x04)
        .Uac2ClockSource(10, 0x03, 0x07)
        .Uac2InputTerminal(1, 0x0101, 10, 2, 0x3)
        .Uac2FeatureUnit(2, 1, {0x3, 0xC, 0xC})
        .Uac2OutputTerminal(3, outputType, 2, 10)
        .Uac2OutputTerminal(8, 0x0306, 2, 10)
        .Uac2InputTerminal(4, 0x0201, 10, 1, 0x0)
        .Uac2FeatureUnit(5, 4, {0xF, 0x0})
        .Uac2OutputTerminal(6, 0x0101, 5, 10)
        .Endpoint(0x87, uac::kInterrupt, 6, 4)
        .Interface(1, 0, 1, 2, 0x20)
        .Interface(1, 1, 1, 2, 0x20)
        .Uac2AsGeneral(1, 1, 0x1, 2, 0x3)
        .Uac2FormatType(1, 2, 16)
        .Endpoint(0x01, uac::kIsoAsync, 100, 1)
        .Uac2AsEndpoint()
        .Endpoint(0x81, uac::kIsoFeedback, 4, 4)
        .Interface(2, 0, 1, 2, 0x20)
        .Interface(2, 1, 1, 2, 0x20)
        .Uac2AsGeneral(6, 1, 0x1, 1, 0x0)
        .Uac2FormatType(1, 2, 16)
        .Endpoint(0x82, uac::kIsoAsync, 50, 1)
        .Uac2AsEndpoint();
    DeviceFields f;
    f.bcdUSB = 0x0200;
    f.maxPacketSize0 = 64;
    f.idVendor = 0x3A71;
    f.idProduct = 0x0F02;
    ReadyDevice d;
    d.set = {"jack-outputs-headset-20", BuildDeviceDescriptor(f), b.Build()};
    d.personality.name = "jack-outputs-20";
    d.personality.strings = {{1, u"Telvo"}, {2, u"Telvo Headset"}};
    d.speed = Speed::High;
    return d;
}

} // namespace usbsim::ready
