/*
 * Models a headset chip in two halves: fixed descriptors that describe its audio paths, and an
 * R7V1Chip object that answers its vendor and HID requests. The personality's hook forwards each
 * setup packet it receives to Answer, which reads or changes the chip's state. The same chip
 * object is returned beside the device, so a test can set inputs and inspect register writes while
 * the device is running. One mutex guards that state, and every public method of the chip takes
 * it.
 */
#include "r7v1_headset.h"

#include <stdexcept>

namespace usbsim::ready {

namespace {

constexpr UCHAR kHidInterface = 3;
constexpr UCHAR kTypeClass = 1, kTypeVendor = 2;
constexpr UCHAR kRecipientInterface = 1, kRecipientOther = 3;

// One playback or recording alternate setting: interface, general, Type I format, endpoint and
// its class endpoint descriptor (46 bytes with two rates, 43 with one). The endpoint carries the
// highest rate, or the one given (the setting the HAL rewrites to 96 kHz carries that rate).
void StreamingBlock(ConfigurationBuilder& b, UCHAR interfaceNumber, UCHAR alternate, UCHAR link, UCHAR channels,
                    std::vector<ULONG> rates, UCHAR endpoint, ULONG carried = 0) {
    // The last rate is taken as the highest, so rates must be ascending, and may be empty only
    // when carried is given. It is read here because the vector is moved away below.
    const ULONG highest = carried != 0 ? carried : rates.back();
    // One frame more than a millisecond needs, at 2 bytes a sample: 48000 Hz with 2 channels gives
    // (48 + 1) * 2 * 2 = 196 bytes, and with 8 channels 784.
    const USHORT maxPacket = static_cast<USHORT>((highest / 1000 + 1) * channels * 2);
    b.Interface(interfaceNumber, alternate, 1, 2, 0)
        .Uac1AsGeneral(link)
        .Uac1FormatType(1, channels, 2, 16, std::move(rates))
        .AudioEndpoint(endpoint, (endpoint & 0x80) != 0 ? uac::kIsoAsync : uac::kIsoAdaptive, maxPacket, 1)
        .Uac1AsEndpoint(0x01);
}

// The control block of the layout: ids 1 playback input, 4 microphone, 5 line, 6 S/PDIF input;
// 8, 15, 16, 2 the recording feature units (microphone, line, S/PDIF, stereo mix), 9 and 11 the
// analogue-through units, 10 the playback mixer, 12 the stereo mix, 13 the playback feature unit,
// 14 the recording selector; 3 and 7 the output terminals.
ConfigurationBuilder Layout(bool withRecording) {
    // Entities refer to each other by id and may be named before they appear, as OT7 does with
    // selector 14. Mixer bitmaps hold one bit per input and output channel pair: unit 10 has 8 + 2
    // + 2 inputs and 8 outputs, 96 bits or 12 bytes; unit 12 has 4 by 2, one byte.
    ConfigurationBuilder b(0x80, 100);
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1, 2})
        .Uac1InputTerminal(1, 0x0101, 8, 0x063F)
        .Uac1InputTerminal(4, 0x0201, 2, 0x0003)
        .Uac1FeatureUnit(8, 4, 1, {0x01, 0x02, 0x02})
        .Uac1FeatureUnit(9, 4, 1, {0x01, 0x02, 0x02})
        .Uac1MixerUnit(10, {1, 9, 11}, 8, 0x063F, std::vector<UCHAR>(12, 0x00))
        .Uac1FeatureUnit(13, 10, 1, {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02})
        .Uac1OutputTerminal(3, 0x0301, 13)
        .Uac1MixerUnit(12, {9, 11}, 2, 0x0003, {0x00})
        .Uac1OutputTerminal(7, 0x0101, 14)
        .Uac1SelectorUnit(14, {8, 15, 16, 2})
        .Uac1InputTerminal(5, 0x0603, 2, 0x0003)
        .Uac1FeatureUnit(15, 5, 1, {0x01, 0x02, 0x02})
        .Uac1FeatureUnit(11, 5, 1, {0x01, 0x02, 0x02})
        .Uac1InputTerminal(6, 0x0605, 2, 0x0003)
        .Uac1FeatureUnit(2, 12, 1, {0x01, 0x02, 0x02})
        .Uac1FeatureUnit(16, 6, 1, {0x01, 0x00, 0x00})
        .Interface(1, 0, 1, 2, 0);
    const UCHAR channels[4] = {8, 2, 4, 6};
    for (UCHAR i = 0; i < 4; ++i) {
        StreamingBlock(b, 1, static_cast<UCHAR>(i + 1), 1, channels[i], {44100, 48000}, 0x01);
    }
    // Alternate 5 lists only 48000 but is sized for 96000: (96 + 1) * 2 * 2 = 388 bytes.
    StreamingBlock(b, 1, 5, 1, 2, {48000}, 0x01, 96000);
    if (withRecording) {
        b.Interface(2, 0, 1, 2, 0);
        StreamingBlock(b, 2, 1, 7, 2, {44100, 48000}, 0x82);
    }
    return b;
}

Personality ChipPersonality(const std::shared_ptr<R7V1Chip>& chip) {
    Personality p;
    p.name = "r7v1";
    p.chipString = R7V1ChipMark();
    p.strings = {{1, u"Telvo"}, {2, u"Telvo 7.1 Headset"}, {3, u"TLV0711"}};
    // Feature unit volumes: 0 to -36 dB for playback, 0 to -18 dB elsewhere.
    for (UCHAR unit : {2, 8, 9, 11, 15}) {
        // The key is unit id and control selector, 2 being volume. Values are in 1/256 dB, so
        // -0x1200 is -4608 / 256 = -18 dB and the step 0x100 is 1 dB. Unit 16 has no volume bits
        // and gets no range.
        p.ranges[{unit, 2}] = {{-0x1200, 0, 0x100}};
    }
    p.ranges[{13, 2}] = {{-0x2400, 0, 0x100}};
    // The lambda holds its own shared_ptr, so the chip lives as long as the personality even if
    // the test drops its handle.
    p.hook = [chip](const SetupPacket& s, std::vector<UCHAR>& data) { return chip->Answer(s, data); };
    return p;
}

DeviceFields Fields(USHORT vendorId, USHORT productId) {
    DeviceFields f;
    f.bcdUSB = 0x0110;
    f.idVendor = vendorId;
    f.idProduct = productId;
    f.iSerialNumber = 3;
    return f;
}

} // namespace

std::u16string R7V1ChipMark() {
    return std::u16string{0x000B, 0x0005, 0x0050};
}

USHORT R7V1Chip::Register(int index) const {
    std::lock_guard<std::mutex> guard(lock_);
    // An index out of range reads as 0, the same as a cleared register.
    return index >= 0 && index < kRegisters ? registers_[index] : 0;
}

std::vector<R7V1Chip::Write> R7V1Chip::Writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

void R7V1Chip::ClearWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    writes_.clear();
}

void R7V1Chip::SetInputActive(bool active) {
    std::lock_guard<std::mutex> guard(lock_);
    inputActive_ = active;
}

ULONG R7V1Chip::InputReads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return inputReads_;
}

void R7V1Chip::SetRefuseWrites(bool refuse) {
    std::lock_guard<std::mutex> guard(lock_);
    refuseWrites_ = refuse;
}

void R7V1Chip::SetChipBytes(UCHAR a, UCHAR b) {
    std::lock_guard<std::mutex> guard(lock_);
    chipA_ = a;
    chipB_ = b;
}

void R7V1Chip::PowerLoss() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the registers are cleared; the write log, input state and chip bytes survive, so a test
    // can still compare writes from before and after.
    for (USHORT& r : registers_) {
        r = 0;
    }
}

// Returns nullopt for a request that is not the chip's, leaving it to the caller, and a status for
// one it has decided. The lock is held throughout and is not recursive, so the locking accessors
// must not be called from here.
std::optional<USBD_STATUS> R7V1Chip::Answer(const SetupPacket& s, std::vector<UCHAR>& data) {
    const UCHAR type = s.bmRequestType >> 5 & 3;
    const UCHAR recipient = s.bmRequestType & 0x1F;
    const bool in = (s.bmRequestType & 0x80) != 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (type == kTypeVendor && recipient == kRecipientOther && s.bRequest == 0x81 && s.wValue == 0) {
        if (!in || (s.wIndex != 9 && s.wIndex != 8)) {
            return USBD_STATUS_STALL_PID;
        }
        data = {s.wIndex == 9 ? chipA_ : chipB_};
        return USBD_STATUS_SUCCESS;
    }
    // The low byte of wIndex is the interface number. A request for feature unit 13 on interface 0
    // has wIndex 0x0D00, so it is passed on here.
    if (type != kTypeClass || recipient != kRecipientInterface || (s.wIndex & 0xFF) != kHidInterface) {
        return std::nullopt;
    }
    if (in && s.bRequest == 0x01 && s.wValue == 0x0100) {
        ++inputReads_;
        data = {static_cast<UCHAR>(inputActive_ ? 0x00 : 0x10), 0x00, 0x00};
        // A shorter request gets the leading bytes; with wLength 1 that is still the byte holding
        // the input bit.
        if (data.size() > s.wLength) {
            data.resize(s.wLength);
        }
        return USBD_STATUS_SUCCESS;
    }
    if (!in && s.bRequest == 0x09 && s.wValue == 0x0200) {
        // The size test comes first so the indexing after it stays in bounds, and the register
        // test protects the array. A refused write changes neither registers nor log.
        if (refuseWrites_ || data.size() != 4 || data[0] != 0x20 || data[3] >= kRegisters) {
            return USBD_STATUS_STALL_PID;
        }
        // The value is little-endian: {0x20, 0x34, 0x12, 2} stores 0x1234 in register 2.
        const USHORT value = static_cast<USHORT>(data[1] | data[2] << 8);
        registers_[data[3]] = value;
        writes_.push_back({data[3], value});
        return USBD_STATUS_SUCCESS;
    }
    // Other class requests to the HID interface stall instead of being passed on.
    return USBD_STATUS_STALL_PID;
}

R7V1Device R7V1Headset(USHORT vendorId, USHORT productId) {
    R7V1Device d;
    d.chip = std::make_shared<R7V1Chip>();
    std::vector<UCHAR> configuration = Layout(true).Build();
    // 454 bytes without recording, plus 9 for the idle setting of interface 2 and 46 for its
    // streaming block, make 509. Any layout edit that shifts this sum throws.
    if (configuration.size() != 509) {
        throw std::logic_error("the R7V1 layout is not 509 bytes");
    }
    d.device.set = {"r7v1-headset", BuildDeviceDescriptor(Fields(vendorId, productId)), configuration};
    d.device.personality = ChipPersonality(d.chip);
    return d;
}

R7V1Device R7V1ShortLayout() {
    R7V1Device d;
    d.chip = std::make_shared<R7V1Chip>();
    d.device.set = {"r7v1-short-layout", BuildDeviceDescriptor(Fields(0x3A71, 0x0712)), Layout(false).Build()};
    d.device.personality = ChipPersonality(d.chip);
    return d;
}

} // namespace usbsim::ready
