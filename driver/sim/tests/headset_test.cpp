/*
 * Runs the simulated headset behind the simulated bus and checks what a host would see:
 * descriptors, control requests, isochronous streams and interrupt messages. A test plugs a
 * ready-made device, often with an adjusted personality, enumerates it, and then compares replies
 * byte for byte with values worked out from the descriptors. Host requests and device-side calls
 * on model_ act on the same state, so many tests write through one and read through the other.
 * Streaming tests must select an alternate setting before they use its pipe, and advance simulated
 * time before they look at the result. Tests with several devices tear down after each one.
 */
#include <cmath>
#include <filesystem>
#include <fstream>

#include "headset_host.h"
#include "raw_descriptor_loader.h"

namespace {

using usbsim::ready::ReadyDevice;

// These name the URB function, which decides whether a request goes out as class or vendor and to
// an interface or an endpoint. Get and Set use the class-interface one by default.
constexpr USHORT kClass = URB_FUNCTION_CLASS_INTERFACE;
constexpr USHORT kVendor = URB_FUNCTION_VENDOR_INTERFACE;
constexpr USHORT kEndpoint = URB_FUNCTION_CLASS_ENDPOINT;

// The (interface, alternate setting) pairs of the audio-streaming interfaces.
std::vector<std::pair<UCHAR, UCHAR>> StreamingAlternates(const std::vector<UCHAR>& c) {
    std::vector<std::pair<UCHAR, UCHAR>> out;
    // Starts behind the 9-byte configuration header. The bound keeps the fields up to p + 6 inside
    // the vector, and a bLength below 2 ends the walk, since a length of 0 would loop forever.
    for (size_t p = 9; p + 9 <= c.size() && c[p] >= 2; p += c[p]) {
        // Class 1 with subclass 2 is audio streaming. Setting 0 is included, although it has no
        // endpoints in the ready-made sets.
        if (c[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && c[p + 5] == 1 && c[p + 6] == 2) {
            out.emplace_back(c[p + 2], c[p + 3]);
        }
    }
    return out;
}

TEST_F(HeadsetTest, ReadyDevicesEnumerateThroughTheStack) {
    struct Case {
        ReadyDevice device;
        NTSTATUS select;
    } cases[] = {
        {usbsim::ready::Uac1StereoHeadset(), STATUS_SUCCESS},
        {usbsim::ready::Uac1SevenOne(), STATUS_SUCCESS},
        {usbsim::ready::Uac2HighSpeedHeadset(), STATUS_SUCCESS},
        {usbsim::ready::ZeroChannelCount(), STATUS_SUCCESS},
        {usbsim::ready::UnitLoop(), STATUS_SUCCESS},
        {usbsim::ready::DanglingSource(), STATUS_SUCCESS},
        // The HID endpoint runs past the configuration: the stack cannot select it.
        {usbsim::ready::TruncatedDescriptors(), STATUS_INVALID_PARAMETER},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.device.set.name);
        Plug(c.device);
        // Enumerate stores both descriptors before it selects, so the comparisons below also hold
        // for the truncated set, whose selection is expected to fail: malformed bytes must reach
        // the host unchanged.
        EXPECT_EQ(Enumerate(), c.select);
        EXPECT_EQ(device_, c.device.set.device);
        EXPECT_EQ(config_, c.device.set.configuration);
        if (c.select == STATUS_SUCCESS) {
            auto alternates = StreamingAlternates(config_);
            EXPECT_FALSE(alternates.empty());
            for (auto [number, alternate] : alternates) {
                EXPECT_EQ(Select(number, alternate), STATUS_SUCCESS) << int(number) << "/" << int(alternate);
                // A successful request shows that the stack accepted the setting; this shows that
                // the model followed it.
                EXPECT_EQ(model_->CurrentAlternateSetting(number), alternate);
            }
        }
        TearDown();
    }
}

// Covers strings with trailing spaces, a long string, raw bytes whose bLength does not match their
// number, and requests that have to fail. The string type is 3, and the model is asked directly,
// without enumerating first.
TEST_F(HeadsetTest, StringDescriptorsByIndexAndLanguage) {
    ReadyDevice d = usbsim::ready::Uac1StereoHeadset();
    d.personality.strings[2] = u"Telvo USB Headset   ";
    d.personality.strings[6] = std::u16string(60, u'x');
    // The bLength claims 20 bytes but 4 are given. The model must send them as they are and not
    // correct the length.
    d.personality.rawStrings[4] = {20, 3, 'A', 0};
    d.personality.stalledStrings = {5};
    Plug(d);
    // Builds the expected descriptor: bLength 2 + 2 * characters, type 3, then UTF-16 in
    // little-endian order. bLength is a byte, so the text may have at most 126 characters.
    auto text = [](const std::u16string& s) {
        std::vector<UCHAR> b = {static_cast<UCHAR>(2 + 2 * s.size()), 3};
        for (char16_t c : s) {
            b.insert(b.end(), {static_cast<UCHAR>(c), static_cast<UCHAR>(c >> 8)});
        }
        return b;
    };
    EXPECT_EQ(GetDescriptor(3, 0, 0, 255), (std::vector<UCHAR>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(GetDescriptor(3, 2, 0x0409, 255), text(u"Telvo USB Headset   "));
    EXPECT_EQ(GetDescriptor(3, 6, 0x0409, 255), text(std::u16string(60, u'x')));
    EXPECT_EQ(GetDescriptor(3, 3, 0x0409, 255), text(u"TLV0001"));
    EXPECT_EQ(GetDescriptor(3, 4, 0x0409, 255), (std::vector<UCHAR>{20, 3, 'A', 0})); // as sent
    // The reply stops after 4 bytes, but bLength still tells the full size: 17 characters and 3
    // spaces make 2 + 2 * 20 = 42.
    EXPECT_EQ(GetDescriptor(3, 2, 0x0409, 4), (std::vector<UCHAR>{42, 3, 'T', 0}));   // cut to wLength
    // Three ways to fail: a language the device does not list, an index set to stall, and an index
    // without a string.
    for (auto [index, language] : {std::pair<UCHAR, USHORT>{2, 0x0407}, {5, 0x0409}, {9, 0x0409}}) {
        NTSTATUS status;
        EXPECT_TRUE(GetDescriptor(3, index, language, 255, &status).empty());
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << int(index);
    }
}

// UAC 1.0 has one request code per attribute: 0x81 reads the current value, 0x82 the minimum, 0x83
// the maximum, 0x84 the resolution, and 0x01 writes the current value. Volumes are signed 16-bit
// numbers in steps of 1/256 dB, so -60 dB is -15360, or 0xC400, sent low byte first.
TEST_F(HeadsetTest, Uac1FeatureUnitVolumeWithRange) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // FU2 bmaControls {mute, volume, volume}: Index 0x0200, Value selector << 8 | channel.
    EXPECT_EQ(Get(0x82, 0x0201, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0xC4})); // -60 dB
    EXPECT_EQ(Get(0x83, 0x0201, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0x00}));
    EXPECT_EQ(Get(0x84, 0x0201, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0x01})); // 1 dB
    EXPECT_EQ(Get(0x81, 0x0202, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0xF6})); // -10 dB
    struct Case {
        // The bytes as sent, low byte first: {0x00, 0xFA} is 0xFA00, or -1536, which is -6 dB.
        // 0x8000 is the code for silence and is stored as it is, although it lies below the
        // minimum; 0xC000 (-64 dB) is an ordinary level and is raised to -60 dB.
        std::vector<UCHAR> sent;
        LONG stored;
    } sets[] = {
        {{0x00, 0xFA}, -0x0600},     // -6 dB
        {{0x00, 0x0A}, 0},           // +10 dB is clamped to the maximum
        {{0x00, 0x80}, -0x8000},     // silence
        {{0x00, 0x80 | 0x40}, -0x3C00}, // below the minimum
    };
    for (const Case& c : sets) {
        EXPECT_EQ(Set(0x01, 0x0201, 0x0200, c.sent).done.status, STATUS_SUCCESS);
        // The arguments are unit, selector and channel, the same three numbers that the request
        // packs into Index 0x0200 and Value 0x0201.
        EXPECT_EQ(model_->ControlValue(2, 2, 1), c.stored);
        // The stored value is a negative 32-bit number; the mask leaves the 16 bits that travel,
        // for example 0xFFFFFA00 becomes 0xFA00.
        EXPECT_EQ(Le(Get(0x81, 0x0201, 0x0200, 2).buffer, 0, 2), static_cast<ULONG>(c.stored) & 0xFFFF);
    }
    EXPECT_EQ(model_->ControlValue(2, 2, 2), -0x0A00); // the other channel kept its value
    EXPECT_EQ(Set(0x01, 0x0100, 0x0200, {1}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(0x81, 0x0100, 0x0200, 1).buffer, (std::vector<UCHAR>{1}));
    // What the bitmaps do not offer, or a wrong data length, stalls.
    EXPECT_TRUE(Stalled(Get(0x81, 0x0200, 0x0200, 2))); // volume on the master
    EXPECT_TRUE(Stalled(Get(0x81, 0x0101, 0x0200, 1))); // mute on channel 1
    // One byte for a control that is two bytes wide.
    EXPECT_TRUE(Stalled(Set(0x01, 0x0201, 0x0200, {0x00})));
    EXPECT_TRUE(Stalled(Get(0x81, 0x0201, 0x0201, 2))); // interface 1 holds no units
    EXPECT_TRUE(Stalled(Get(0x85, 0x0010, 0x0200, 2))); // no memory
    // The microphone unit: mute and volume on the master only.
    EXPECT_EQ(Get(0x81, 0x0200, 0x0500, 2).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(0x81, 0x0100, 0x0500, 1).done.status, STATUS_SUCCESS);
}

// Vendor controls of a UAC 1.0 unit and extended controls of a UAC 2.0 unit come from the unit's
// memory, read with GET_MEM / MEM at Value 16 (length) and 0 (table).
TEST_F(HeadsetTest, VendorAndExtendedControlsFollowTheUnitMemory) {
    struct Case {
        ReadyDevice device;
        std::vector<UCHAR> memory;
        UCHAR memRequest;
        USHORT function; // how the 0x8C control is reached
        UCHAR getRequest;
    };
    // The length stands at offset 16, where the first read looks for it. Bytes 19 and 20 form
    // 0x0800, so bit 11 is set: with controls counted from 1 that is control 12, reached with
    // selector 0x80 + 12 = 0x8C.
    std::vector<UCHAR> table(21, 0);
    table[16] = 21;
    table[18] = 2;
    table[19] = 0x00, table[20] = 0x08; // vendor control 12 on the master
    // Here a control takes two bits, one for reading and one for writing, counted from byte 18.
    // Control 12 has bits 22 and 23, the top two bits of byte 20, hence 0xC0.
    std::vector<UCHAR> block(26, 0);
    block[16] = 26;
    block[20] = 0xC0; // extended control 12 readable and writable on the master
    Case cases[] = {
        {usbsim::ready::Uac1StereoHeadset(), table, 0x85, kVendor, 0x81},
        {usbsim::ready::Uac2HighSpeedHeadset(), block, 0x03, kClass, 0x01},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.device.set.name);
        c.device.personality.unitMemory[2] = c.memory;
        Plug(c.device);
        ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
        // The host learns the size from two bytes at offset 16 and then reads the whole block from
        // offset 0.
        EXPECT_EQ(Le(Get(c.memRequest, 16, 0x0200, 2).buffer, 0, 2), c.memory.size());
        EXPECT_EQ(Get(c.memRequest, 0, 0x0200, static_cast<ULONG>(c.memory.size())).buffer, c.memory);
        EXPECT_EQ(Get(c.getRequest, 0x8C00, 0x0200, 1, c.function).buffer, (std::vector<UCHAR>{0}));
        EXPECT_EQ(Set(0x01, 0x8C00, 0x0200, {1}, c.function).done.status, STATUS_SUCCESS);
        // The vendor route and the class route end in the same stored control: unit 2, selector
        // 0x8C, master channel.
        EXPECT_EQ(model_->ControlValue(2, 0x8C, 0), 1);
        // 0x8D is control 13, which has no bit in either block.
        EXPECT_TRUE(Stalled(Get(c.getRequest, 0x8D00, 0x0200, 1, c.function)));
        TearDown();
    }
}

// Extended control 2 is a soft volume the host reads and writes as a 2-byte level (RANGE 8 bytes),
// next to the 1-byte extended switches.
TEST_F(HeadsetTest, ExtendedLevelControlAnswersInTheWidthAsked) {
    ReadyDevice d = usbsim::ready::Uac2HighSpeedHeadset();
    // Two bits per control from byte 18 on: control 2 has bits 2 and 3 (0x0C in byte 18), control
    // 8 has bits 14 and 15 (0xC0 in byte 19).
    std::vector<UCHAR> block(22, 0);
    block[16] = 22;
    block[18] = 0x0C; // extended control 2 readable and writable on the master
    block[19] = 0xC0; // extended control 8
    d.personality.unitMemory[2] = block;
    d.personality.ranges[{2, 0x82}] = {{-0x3C00, 0, 0x100}};
    Plug(d);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // The reply is a 2-byte count and one triple of minimum, maximum and resolution with 2 bytes
    // each: 2 + 3 * 2 = 8. The values are -60 dB, 0 dB and 1 dB in steps of 1/256 dB.
    EXPECT_EQ(Get(0x02, 0x8200, 0x0200, 8).buffer, (std::vector<UCHAR>{1, 0, 0x00, 0xC4, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Set(0x01, 0x8200, 0x0200, {0x00, 0xFA}).done.status, STATUS_SUCCESS); // -6 dB
    EXPECT_EQ(model_->ControlValue(2, 0x82, 0), -0x0600);
    EXPECT_EQ(Get(0x01, 0x8200, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0xFA}));
    // The switch next to the level is written and read with one byte. The model has to take the
    // width from the request, since both controls come from the same memory block.
    EXPECT_EQ(Set(0x01, 0x8800, 0x0200, {1}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(0x01, 0x8800, 0x0200, 1).buffer, (std::vector<UCHAR>{1}));
}

// UAC 2.0 replaces the separate minimum, maximum and resolution requests with one RANGE request,
// 0x02, and uses 0x01 to read as well as to write the current value, told apart by the direction
// of the transfer.
TEST_F(HeadsetTest, Uac2FeatureUnitCurAndRange) {
    ReadyDevice d = usbsim::ready::Uac2HighSpeedHeadset();
    // Two subranges: -32 dB to +6 dB in steps of 0.5 dB, then +6 dB to +12 dB in steps of 1 dB.
    d.personality.ranges[{2, 2}] = {{-0x2000, 0x0600, 0x0080}, {0x0600, 0x0C00, 0x0100}};
    Plug(d);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // A host asks for two bytes first to learn the number of subranges, then for 2 + 2 * 6 = 14
    // bytes. The count is that of the whole list even when the reply is cut.
    EXPECT_EQ(Get(0x02, 0x0201, 0x0200, 2).buffer, (std::vector<UCHAR>{2, 0}));
    EXPECT_EQ(Get(0x02, 0x0201, 0x0200, 14).buffer,
              (std::vector<UCHAR>{2, 0, 0x00, 0xE0, 0x00, 0x06, 0x80, 0x00, 0x00, 0x06, 0x00, 0x0C, 0x00, 0x01}));
    EXPECT_EQ(Set(0x01, 0x0202, 0x0200, {0x00, 0xFA}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(0x01, 0x0202, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0xFA}));
    EXPECT_EQ(Get(0x01, 0x0201, 0x0200, 2).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Set(0x01, 0x0100, 0x0200, {1}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(model_->ControlValue(2, 1, 0), 1);
    EXPECT_TRUE(Stalled(Get(0x02, 0x0100, 0x0200, 8))); // a switch has no range
    // 0x82 is the UAC 1.0 minimum request; the model must answer by the protocol of its
    // descriptors.
    EXPECT_TRUE(Stalled(Get(0x82, 0x0201, 0x0200, 2))); // UAC 1.0 codes are not UAC 2.0 requests
    EXPECT_TRUE(Stalled(Get(0x01, 0x0200, 0x0200, 2))); // no volume on the master
}

TEST_F(HeadsetTest, Uac2ClockRateSetAndRead) {
    Plug(usbsim::ready::Uac2HighSpeedHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // Clock rates take 4 bytes, so a subrange takes 12. A length of 14 covers the count and the
    // first subrange, yet the count still says 4.
    std::vector<UCHAR> first = Get(0x02, 0x0100, 0x0A00, 14).buffer;
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(Le(first, 0, 2), 4u);
    EXPECT_EQ(Le(first, 2, 4), 44100u);
    std::vector<UCHAR> all = Get(0x02, 0x0100, 0x0A00, 4 * 12 + 2).buffer;
    ASSERT_EQ(all.size(), 50u);
    // The fourth subrange starts at 2 + 3 * 12 = 38. Its resolution, 8 bytes further on, is 0
    // because minimum and maximum are the same rate.
    EXPECT_EQ(Le(all, 2 + 3 * 12, 4), 192000u);
    EXPECT_EQ(Le(all, 2 + 3 * 12 + 8, 4), 0u);
    EXPECT_EQ(Le(Get(0x01, 0x0100, 0x0A00, 4).buffer, 0, 4), 48000u);
    // 96000 is 0x00017700.
    EXPECT_EQ(Set(0x01, 0x0100, 0x0A00, {0x00, 0x77, 0x01, 0x00}).done.status, STATUS_SUCCESS); // 96000
    EXPECT_EQ(Le(Get(0x01, 0x0100, 0x0A00, 4).buffer, 0, 4), 96000u);
    EXPECT_EQ(model_->ClockRate(10), 96000u);
    EXPECT_EQ(model_->StreamRate(0x01), 96000u); // the render terminal runs on clock 10
    EXPECT_TRUE(Stalled(Set(0x01, 0x0100, 0x0A00, {0x22, 0x56, 0x00, 0x00}))); // 22050 is not offered
    // Selector 2 of the clock source tells whether the clock is valid. The device side then
    // withdraws it, and the next read has to show that.
    EXPECT_EQ(Get(0x01, 0x0200, 0x0A00, 1).buffer, (std::vector<UCHAR>{1}));
    model_->SetClockValid(10, false);
    EXPECT_EQ(Get(0x01, 0x0200, 0x0A00, 1).buffer, (std::vector<UCHAR>{0}));
    TearDown();

    // A stepped range, and a device that refuses every rate change.
    struct Case {
        // The subrange used below has two points: 88200 and 88200 + 7800 = 96000. 95000 lies
        // between them and is refused. The last case asks for a rate on the grid, so its stall can
        // come only from refuseRateChange.
        ULONG rate;
        bool refuse, accepted;
    } cases[] = {{88200, false, true}, {96000, false, true}, {95000, false, false}, {88200, true, false}};
    for (const Case& c : cases) {
        ReadyDevice d = usbsim::ready::Uac2HighSpeedHeadset();
        d.personality.clockRanges[10] = {{88200, 96000, 7800}};
        d.personality.refuseRateChange = c.refuse;
        Plug(d);
        ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
        std::vector<UCHAR> rate;
        // PutLe appends to the vector, so it starts empty in each round.
        usbsim::PutLe(rate, c.rate, 4);
        EXPECT_EQ(!Stalled(Set(0x01, 0x0100, 0x0A00, rate)), c.accepted) << c.rate;
        TearDown();
    }
}

TEST_F(HeadsetTest, Uac1SelectorAndMixer) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // Selector positions count from 1 and follow the source list {5, 9}: 1 is the microphone path,
    // 2 the line input. 0 and 3 lie outside it and must stall.
    EXPECT_EQ(Get(0x81, 0, 0x0600, 1).buffer, (std::vector<UCHAR>{1}));
    EXPECT_EQ(Set(0x01, 0, 0x0600, {2}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(model_->Selection(6), 2);
    EXPECT_TRUE(Stalled(Set(0x01, 0, 0x0600, {3})));
    EXPECT_TRUE(Stalled(Set(0x01, 0, 0x0600, {0})));
    // The maximum equals the number of sources.
    EXPECT_EQ(Get(0x83, 0, 0x0600, 1).buffer, (std::vector<UCHAR>{2}));
    // Mixer MU8: Value = input channel << 8 | output channel.
    EXPECT_EQ(Set(0x01, 0x0101, 0x0800, {0x00, 0xF0}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(0x81, 0x0101, 0x0800, 2).buffer, (std::vector<UCHAR>{0x00, 0xF0}));
    // Another crossing of the mixer keeps its 0 dB, so levels are stored per pair of input and
    // output channel.
    EXPECT_EQ(Get(0x81, 0x0202, 0x0800, 2).buffer, (std::vector<UCHAR>{0x00, 0x00}));
}

TEST_F(HeadsetTest, Uac1TerminalJackAndTypeVendorRequests) {
    ReadyDevice d = usbsim::ready::Uac1StereoHeadset();
    // One jack that serves channels 0x3, with the configuration word 0x01014000, connected, and
    // two terminal types to choose from. No current type is given; the first read below still
    // finds 0x0302, the type in the descriptor.
    d.personality.terminals[3] = {{{0x3, 4u << 12 | 1u << 16 | 1u << 24}}, 0x1, {0x0302, 0x0301}, std::nullopt};
    // Two jacks on the microphone terminal, one for each channel bit, with the words 0x9100 and
    // 0x9000. The connection mask of 0 means that nothing is plugged in.
    d.personality.terminals[4] = {{{0x1, 9u << 12 | 0x100}, {0x2, 9u << 12}}, 0, {}, std::nullopt};
    Plug(d);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    EXPECT_EQ(Get(0x81, 0x02FF, 0x0300, 9, kVendor).buffer[0], 1);
    // The reply is a count byte followed by 8 bytes per jack, the channel mask and the
    // configuration word: 1 + 2 * 8 = 17.
    EXPECT_EQ(Get(0x81, 0x02FF, 0x0400, 17, kVendor).buffer,
              (std::vector<UCHAR>{2, 1, 0, 0, 0, 0x00, 0x91, 0, 0, 2, 0, 0, 0, 0x00, 0x90, 0, 0}));
    // The connection mask starts at byte 1 of the reply.
    EXPECT_EQ(Le(Get(0x81, 0x0200, 0x0300, 6, kVendor).buffer, 1, 4), 0x1u);
    EXPECT_EQ(Le(Get(0x81, 0x0200, 0x0400, 6, kVendor).buffer, 1, 4), 0x0u);
    EXPECT_EQ(Get(0x86, 0x0800, 0x0300, 2, kVendor).buffer, (std::vector<UCHAR>{2, 0}));
    // A type is listed as a range whose minimum and maximum are equal and whose resolution is 0,
    // so two types take 2 + 2 * 6 = 14 bytes.
    EXPECT_EQ(Get(0x86, 0x0800, 0x0300, 14, kVendor).buffer,
              (std::vector<UCHAR>{2, 0, 0x02, 0x03, 0x02, 0x03, 0, 0, 0x01, 0x03, 0x01, 0x03, 0, 0}));
    EXPECT_EQ(Get(0x81, 0x0800, 0x0300, 2, kVendor).buffer, (std::vector<UCHAR>{0x02, 0x03}));
    // The write uses request code 0x81 like the read; the direction of the transfer makes the
    // difference. 0x0603, tried below, is not on the terminal's list and stalls.
    EXPECT_EQ(Set(0x81, 0x0800, 0x0300, {0x01, 0x03}, kVendor).done.status, STATUS_SUCCESS);
    EXPECT_EQ(model_->TerminalType(3), 0x0301);
    EXPECT_TRUE(Stalled(Set(0x81, 0x0800, 0x0300, {0x03, 0x06}, kVendor)));
    // The USB streaming terminal has no jack.
    EXPECT_EQ(Get(0x81, 0x02FF, 0x0100, 9, kVendor).buffer, (std::vector<UCHAR>{0}));
    EXPECT_TRUE(Stalled(Get(0x81, 0x02FF, 0x4200, 9, kVendor))); // no such terminal
}

TEST_F(HeadsetTest, Uac2TerminalConnectorJacksAndType) {
    Plug(usbsim::ready::Uac2HighSpeedHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // The connector reply holds the channel count, a 4-byte channel mask and a string index. With
    // the jack connected it reports 2 channels and mask 0x3.
    EXPECT_EQ(Get(0x01, 0x0200, 0x0300, 6).buffer, (std::vector<UCHAR>{2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(Get(0x01, 0x02FF, 0x0300, 9).buffer, (std::vector<UCHAR>{1, 3, 0, 0, 0, 0x00, 0x40, 0x01, 0x01}));
    EXPECT_EQ(Get(0x02, 0x0800, 0x0300, 2).buffer, (std::vector<UCHAR>{2, 0}));
    // Offset 8 is the minimum of the second entry: 2 bytes of count and 6 of the first entry come
    // before it.
    EXPECT_EQ(Le(Get(0x02, 0x0800, 0x0300, 14).buffer, 8, 2), 0x0301u);
    EXPECT_EQ(Set(0x01, 0x0800, 0x0300, {0x01, 0x03}).done.status, STATUS_SUCCESS);  // class
    EXPECT_EQ(Get(0x01, 0x0800, 0x0300, 2).buffer, (std::vector<UCHAR>{0x01, 0x03}));
    // The same write as a vendor request. Both routes must reach the same terminal type, so this
    // one takes the terminal back to headphones.
    EXPECT_EQ(Set(0x01, 0x0800, 0x0300, {0x02, 0x03}, kVendor).done.status, STATUS_SUCCESS); // vendor
    EXPECT_EQ(model_->TerminalType(3), 0x0302);
    // A terminal without a type list offers its own type only.
    EXPECT_EQ(Get(0x02, 0x0800, 0x0400, 8).buffer, (std::vector<UCHAR>{1, 0, 0x01, 0x02, 0x01, 0x02, 0, 0}));
}

// In UAC 1.0 the rate belongs to the endpoint: Index is the endpoint address and the value takes 3
// bytes. The rate is judged by the endpoint's format descriptor, here before any streaming setting
// is selected.
TEST_F(HeadsetTest, Uac1SamplingFrequencyEndpointControl) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    struct Case {
        // Endpoint 0x01 lists separate rates, so 22050 is refused. Endpoint 0x82 has a continuous
        // range from 8000 to 48000, which takes in 11025 but not 96000. Endpoint 0x05 does not
        // exist and fails even with a common rate.
        UCHAR endpoint;
        ULONG rate;
        bool accepted;
    } cases[] = {
        {0x01, 44100, true}, {0x01, 22050, false}, {0x82, 11025, true}, {0x82, 96000, false}, {0x05, 48000, false},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> rate;
        usbsim::PutLe(rate, c.rate, 3);
        EXPECT_EQ(!Stalled(Set(0x01, 0x0100, c.endpoint, rate, kEndpoint)), c.accepted) << c.rate;
    }
    // The refused 22050 left the earlier rate in place.
    EXPECT_EQ(model_->SamplingFrequency(0x01), 44100u);
    EXPECT_EQ(Le(Get(0x81, 0x0100, 0x82, 3, kEndpoint).buffer, 0, 3), 11025u);
    TearDown();

    ReadyDevice stalling = usbsim::ready::Uac1StereoHeadset();
    stalling.personality.stallSamplingFrequency = true;
    Plug(stalling);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // 0x00BB80 is 48000, which this endpoint would otherwise accept, so the stall comes from the
    // personality.
    EXPECT_TRUE(Stalled(Set(0x01, 0x0100, 0x82, {0x80, 0xBB, 0x00}, kEndpoint)));
}

TEST_F(HeadsetTest, Uac2ValidAlternateSettings) {
    ReadyDevice d = usbsim::ready::Uac2HighSpeedHeadset();
    // This reply overrides what the descriptors of interface 2 would give; interface 1 keeps the
    // derived one.
    d.personality.validAlternateSettings[2] = {1, 0x0B};
    Plug(d);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // The first byte is the size of the bitmap and the rest has one bit per alternate setting:
    // settings 0, 1 and 2 give 0x07.
    EXPECT_EQ(Get(0x01, 0x0200, 0x0001, 5).buffer, (std::vector<UCHAR>{1, 0x07}));
    EXPECT_EQ(Get(0x01, 0x0200, 0x0002, 5).buffer, (std::vector<UCHAR>{1, 0x0B}));
    ASSERT_EQ(Select(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(Get(0x01, 0x0100, 0x0001, 1).buffer, (std::vector<UCHAR>{1}));
    TearDown();
    // An alternate setting of another class above the streaming ones still has its bit.
    d = usbsim::ready::Uac2HighSpeedHeadset();
    std::vector<UCHAR>& c = d.set.configuration;
    // Setting 12 of interface 1 is added at the very end, behind other interfaces, so the model
    // cannot rely on the settings of an interface lying together.
    c.insert(c.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 1, 12, 0, 0xFF, 0, 0, 0});
    // wTotalLength must grow with the bytes, because Enumerate reads exactly that many.
    c[2] = static_cast<UCHAR>(c.size());
    c[3] = static_cast<UCHAR>(c.size() >> 8);
    Plug(d);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // Bit 12 is bit 4 of the second byte, 0x10, so the bitmap grows to two bytes. The unused
    // settings 3 to 11 stay 0.
    EXPECT_EQ(Get(0x01, 0x0200, 0x0001, 5).buffer, (std::vector<UCHAR>{2, 0x07, 0x10}));
    TearDown();
    Plug(usbsim::ready::Uac1StereoHeadset()); // UAC 1.0 streaming interfaces have no controls
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    EXPECT_TRUE(Stalled(Get(0x01, 0x0200, 0x0001, 5)));
}

TEST_F(HeadsetTest, IsochronousOutStreamIsRecordedAndDecoded) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    ASSERT_EQ(Select(1, 1), STATUS_SUCCESS); // 2 channels, 16 bits
    // A start frame slightly in the future can still be met when the request is queued, and it
    // lets the test name the frame of each packet.
    ULONG start = usbsim::UsbBus::CurrentFrame() + 2;
    Request& out = Isoch(Pipe(0x01), 10, 192, 0, start); // byte i of the buffer is i & 0xFF
    AdvanceMs(15);
    ASSERT_EQ(out.done.status, STATUS_SUCCESS);
    usbsim::UacHeadset::Sink sink = model_->SinkOf(0x01);
    // One packet goes out per full-speed frame. Ten packets of 192 bytes are 1920 bytes, and at 4
    // bytes per stereo frame that gives 480 samples per channel.
    ASSERT_EQ(sink.packets.size(), 10u);
    for (ULONG i = 0; i < 10; ++i) {
        EXPECT_EQ(sink.packets[i].frame, start + i);
        EXPECT_EQ(sink.packets[i].length, 192u);
    }
    ASSERT_EQ(sink.channels.size(), 2u);
    ASSERT_EQ(sink.channels[0].size(), 480u);
    // Channels alternate: bytes 0 and 1 are the first left sample, 2 and 3 the first right one, 4
    // and 5 the second left one, low byte first.
    EXPECT_EQ(sink.channels[0][0], 0x0100);
    EXPECT_EQ(sink.channels[1][0], 0x0302);
    EXPECT_EQ(sink.channels[0][1], 0x0504);
    EXPECT_EQ(sink.channels[0][32], 0x8180 - 0x10000); // bytes 128, 129: sign-extended
    EXPECT_EQ(sink.partialPackets, 0u);

    // 24-bit samples in 3-byte subframes are sign-extended; a packet of a part frame is counted.
    model_->ClearSink(0x01);
    ASSERT_EQ(Select(1, 2), STATUS_SUCCESS);
    // 286 bytes hold 47 frames of 6 bytes and 4 bytes over. Two packets therefore give 94 samples
    // per channel and two partial packets, while the raw record keeps all 572 bytes.
    Request& wide = Isoch(Pipe(0x01), 2, 286, USBD_START_ISO_TRANSFER_ASAP, 0); // 288 fit
    AdvanceMs(5);
    ASSERT_EQ(wide.done.status, STATUS_SUCCESS);
    sink = model_->SinkOf(0x01);
    ASSERT_EQ(sink.channels.size(), 2u);
    EXPECT_EQ(sink.channels[0].size(), 94u);
    EXPECT_EQ(sink.channels[0][0], 0x020100);
    // Sample 21 starts at byte 21 * 6 = 126, so its bytes are 0x7E, 0x7F and 0x80. The top bit is
    // set and the value is negative.
    EXPECT_EQ(sink.channels[0][21], static_cast<LONG>(0x807F7E) - 0x1000000);
    EXPECT_EQ(sink.partialPackets, 2u);
    EXPECT_EQ(sink.bytes.size(), 572u);
}

// A port reset mid-stream: the stack selects the same settings again and the handles stay
// valid, so playback and capture go on sample for sample.
TEST_F(HeadsetTest, StreamsGoOnAcrossAPortReset) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    ASSERT_EQ(Select(1, 1), STATUS_SUCCESS); // 2 channels, 16 bits
    ASSERT_EQ(Select(2, 1), STATUS_SUCCESS); // 1 channel, 16 bits
    ASSERT_EQ(Set(0x01, 0x0100, 0x82, {0x44, 0xAC, 0x00}, kEndpoint).done.status, STATUS_SUCCESS);
    model_->SetSignal(0x82, {usbsim::Signal::Ramp});
    // Counts captured samples across both transfers. It is not restarted after the reset, so a
    // lost or repeated sample fails the comparison.
    ULONG value = 0;
    auto capture = [&](Request& in) {
        for (ULONG i = 0; i < Iso(in).NumberOfPackets; ++i) {
            const USBD_ISO_PACKET_DESCRIPTOR& p = Iso(in).IsoPacket[i];
            // Packets start at fixed offsets but hold differing numbers of bytes at 44.1 kHz, so
            // the loop runs to the packet's own Length and not to its slot size.
            for (ULONG b = 0; b < p.Length; b += 2, ++value) {
                ASSERT_EQ(Le(in.buffer, p.Offset + b, 2), value) << i;
            }
        }
    };
    for (int part = 0; part < 2; ++part) {
        SCOPED_TRACE(part);
        Request& out = Isoch(Pipe(0x01), 10, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
        Request& in = Isoch(Pipe(0x82), 10, 98, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
        AdvanceMs(15);
        ASSERT_EQ(out.done.status, STATUS_SUCCESS);
        ASSERT_EQ(in.done.status, STATUS_SUCCESS);
        capture(in);
        if (part == 0) {
            // The reset comes between two finished transfers. Nothing is selected again
            // afterwards; the second round uses the handles stored before.
            Request& reset = Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
            kmodel::RunUntilQuiescent();
            ASSERT_EQ(reset.done.status, STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(bus_->PortResets(), 1u);
    // 44.1 samples per millisecond over 10 ms are 441, twice. The ramp stays far below 65536, so
    // the 16-bit samples do not wrap.
    EXPECT_EQ(value, 2 * 441u);
    usbsim::UacHeadset::Sink sink = model_->SinkOf(0x01);
    ASSERT_EQ(sink.channels.size(), 2u);
    ASSERT_EQ(sink.channels[0].size(), 2 * 480u);
    for (size_t frame = 0; frame < sink.channels[0].size(); ++frame) {
        // A frame takes 4 bytes and the pattern restarts with each transfer's buffer. Frame 481 is
        // frame 1 of the second buffer, at byte 4, so its left sample is 0x0504.
        size_t at = frame % 480 * 4; // each transfer's buffer holds byte i & 0xFF at i
        ASSERT_EQ(sink.channels[0][frame], static_cast<SHORT>((at + 1) % 256 << 8 | at % 256)) << frame;
        ASSERT_EQ(sink.channels[1][frame], static_cast<SHORT>((at + 3) % 256 << 8 | (at + 2) % 256)) << frame;
    }
}

TEST_F(HeadsetTest, IsochronousInSourceFollowsTheRate) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    ASSERT_EQ(Select(2, 1), STATUS_SUCCESS); // 1 channel, 16 bits
    ASSERT_EQ(Set(0x01, 0x0100, 0x82, {0x44, 0xAC, 0x00}, kEndpoint).done.status, STATUS_SUCCESS);
    model_->SetSignal(0x82, {usbsim::Signal::Ramp});
    Request& in = Isoch(Pipe(0x82), 10, 98, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(15);
    ASSERT_EQ(in.done.status, STATUS_SUCCESS);
    ULONG value = 0;
    for (ULONG i = 0; i < 10; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& p = Iso(in).IsoPacket[i];
        // 44.1 samples do not fit a packet evenly. Nine packets carry 44 samples (88 bytes), and
        // the tenth carries 45 with the collected rest, which makes 441.
        EXPECT_EQ(p.Length, i == 9 ? 90u : 88u) << i; // 44.1 frames a millisecond
        for (ULONG b = 0; b < p.Length; b += 2, ++value) {
            ASSERT_EQ(Le(in.buffer, p.Offset + b, 2), value) << i;
        }
    }
    // Scripted packets go first: an odd length, then an error.
    model_->QueueInPacket(0x82, {1, 2, 3});
    // The error takes up one packet of the queue. The third packet comes from the signal again and
    // has its usual 88 bytes.
    model_->QueueInPacket(0x82, {}, USBD_STATUS_CRC);
    Request& scripted = Isoch(Pipe(0x82), 3, 98, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(5);
    EXPECT_EQ(Iso(scripted).IsoPacket[0].Length, 3u);
    EXPECT_EQ(Iso(scripted).IsoPacket[1].Status, USBD_STATUS_CRC);
    EXPECT_EQ(Iso(scripted).IsoPacket[2].Length, 88u);
    TearDown();

    // High speed: 6 frames a microframe at 48 kHz; a 1 kHz sine at half scale.
    Plug(usbsim::ready::Uac2HighSpeedHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    ASSERT_EQ(Select(2, 1), STATUS_SUCCESS);
    // 16 microframes of 6 samples are 96 samples, two full periods of 1 kHz at 48 kHz. The peak
    // falls exactly on sample 12, so the test can expect 16384, half of 32768, without a
    // tolerance.
    model_->SetSignal(0x82, {usbsim::Signal::Sine, 1000, 0.5});
    Request& hs = Isoch(Pipe(0x82), 16, 50, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(5);
    ASSERT_EQ(hs.done.status, STATUS_SUCCESS);
    LONG peak = 0;
    for (ULONG i = 0; i < 16; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& p = Iso(hs).IsoPacket[i];
        EXPECT_EQ(p.Length, 12u);
        for (ULONG b = 0; b < p.Length; b += 2) {
            peak = std::max<LONG>(peak, static_cast<SHORT>(Le(hs.buffer, p.Offset + b, 2)));
        }
    }
    EXPECT_EQ(peak, 16384);
    // The fastest rate of the clock fits the endpoint: 24 frames a microframe at 192 kHz.
    ASSERT_EQ(Set(0x01, 0x0100, 0x0A00, {0x00, 0xEE, 0x02, 0x00}).done.status, STATUS_SUCCESS);
    // 24 samples of 2 bytes are 48 bytes, which still fit the endpoint's 50.
    Request& fast = Isoch(Pipe(0x82), 8, 50, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(5);
    ASSERT_EQ(fast.done.status, STATUS_SUCCESS);
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_EQ(Iso(fast).IsoPacket[i].Length, 48u) << i;
    }
}

// The device tells the host how many frames it consumes per bus interval. Full speed uses 3 bytes
// in 10.14 per millisecond: 48.05 * 16384 gives 787251. High speed uses 4 bytes in 16.16 per
// microframe: 47980 / 8000 = 5.9975, times 65536 gives 393052.
TEST_F(HeadsetTest, FeedbackFollowsTheDeviceClock) {
    struct Case {
        ReadyDevice device;
        double offset;
        ULONG size, expected;
    } cases[] = {
        {usbsim::ready::Uac1SevenOne(), 0, 3, 0x0C0000},             // 48.0 frames a ms in 10.14
        {usbsim::ready::Uac1SevenOne(), 50, 3, 787251},              // 48050 Hz
        {usbsim::ready::Uac2HighSpeedHeadset(), 0, 4, 0x060000},     // 6.0 frames a microframe in 16.16
        {usbsim::ready::Uac2HighSpeedHeadset(), -20, 4, 393052},     // 47980 Hz
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.device.set.name + " " + std::to_string(c.offset));
        Plug(c.device);
        ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
        ASSERT_EQ(Select(1, 1), STATUS_SUCCESS);
        ASSERT_NE(Pipe(0x81), nullptr);
        model_->SetClockOffset(c.offset);
        // A queued value is sent once as it stands, in either format, before the computed ones. It
        // differs from all expected values, so the first packet shows that the queue went first.
        model_->QueueFeedback(0x81, 0x0B0640);
        Request& fb = Isoch(Pipe(0x81), 4, c.size, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
        AdvanceMs(10);
        ASSERT_EQ(fb.done.status, STATUS_SUCCESS);
        for (ULONG i = 0; i < 4; ++i) {
            EXPECT_EQ(Iso(fb).IsoPacket[i].Length, c.size);
            // Packets lie one packet size apart in the buffer, so packet i starts at i * size.
            EXPECT_EQ(Le(fb.buffer, i * c.size, static_cast<int>(c.size)), i == 0 ? 0x0B0640u : c.expected) << i;
        }
        TearDown();
    }
}

TEST_F(HeadsetTest, InterruptReportsAfterDeviceSideChanges) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    // The transfer is posted before the change, as a driver keeps one waiting. It must still be
    // pending after 50 ms, because a silent device completes nothing.
    Request& jack = Interrupt(0x84, 2);
    AdvanceMs(50);
    EXPECT_EQ(jack.done.calls, 0);
    EXPECT_TRUE(model_->SetJackConnection(3, 0));
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(jack.done.status, STATUS_SUCCESS);
    // The message says just that something changed at entity 3; the host has to read the
    // connection itself, which the next request does.
    EXPECT_EQ(jack.buffer, (std::vector<UCHAR>{0x80, 3})); // status word: a control-interface entity
    EXPECT_EQ(Le(Get(0x81, 0x0200, 0x0300, 6, kVendor).buffer, 1, 4), 0u);
    Request& type = Interrupt(0x84, 2);
    EXPECT_TRUE(model_->SetTerminalType(3, 0x0301));
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(type.buffer, (std::vector<UCHAR>{0x80, 3}));
    EXPECT_EQ(Get(0x81, 0x0800, 0x0300, 2, kVendor).buffer, (std::vector<UCHAR>{0x01, 0x03}));
    EXPECT_FALSE(model_->SetJackConnection(2, 0)); // a feature unit has no jack
    TearDown();

    Plug(usbsim::ready::Uac2HighSpeedHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    Request& connector = Interrupt(0x87, 6);
    EXPECT_TRUE(model_->SetJackConnection(4, 0));
    kmodel::RunUntilQuiescent();
    // The 6 bytes are the info byte, the attribute, then Value and Index in little-endian order.
    // Value 0x0200 is the connector selector and Index 0x0400 means entity 4 on interface 0.
    EXPECT_EQ(connector.buffer, (std::vector<UCHAR>{0, 1, 0x00, 0x02, 0x00, 0x04}));
    Request& control = Interrupt(0x87, 6);
    // Changes unit 2, volume, channel 1 from the device side. The message carries Value 0x0201 and
    // Index 0x0200, the very numbers the host then uses to read back -16 dB (0xF000).
    EXPECT_TRUE(model_->ChangeControl(2, 2, 1, -0x1000));
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(control.buffer, (std::vector<UCHAR>{0, 1, 0x01, 0x02, 0x00, 0x02}));
    EXPECT_EQ(Get(0x01, 0x0201, 0x0200, 2).buffer, (std::vector<UCHAR>{0x00, 0xF0}));
    Request& raw = Interrupt(0x87, 6);
    EXPECT_TRUE(model_->SendInterruptMessage(0x01, 1, 0x0100, 0x0205)); // vendor bit, other interface
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(raw.buffer, (std::vector<UCHAR>{0x01, 1, 0x00, 0x01, 0x05, 0x02}));
}

TEST_F(HeadsetTest, HidInputOutputAndFeatureReports) {
    Plug(usbsim::ready::Uac1StereoHeadset());
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    Request& report = Interrupt(0x83, 8);
    EXPECT_TRUE(model_->SendInputReport(0, {0x10, 0, 0}));
    kmodel::RunUntilQuiescent();
    // The report is shorter than the 8 bytes asked for. The transfer still succeeds and its length
    // is the report's.
    EXPECT_EQ(report.Urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
    // Value is the report type << 8 | report id, with 1 for input, 2 for output and 3 for feature;
    // Index is the HID interface. The last input report can be read again this way.
    EXPECT_EQ(Get(0x01, 0x0100, 3, 3).buffer, (std::vector<UCHAR>{0x10, 0, 0}));
    EXPECT_EQ(Set(0x09, 0x0200, 3, {0x20, 0x30, 0x00, 0x01}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(model_->Report(2, 0), (std::vector<UCHAR>{0x20, 0x30, 0x00, 0x01}));
    // Feature report 5. It is kept apart from the other reports by type and id, so the read below
    // gets back what was written.
    EXPECT_EQ(Set(0x09, 0x0305, 3, {7, 7}).done.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(0x01, 0x0305, 3, 2).buffer, (std::vector<UCHAR>{7, 7}));
    EXPECT_EQ(Get(0x01, 0x0106, 3, 4).buffer, (std::vector<UCHAR>(4, 0))); // never sent: zeros
}

TEST_F(HeadsetTest, VendorRegistersAndTheRequestHook) {
    ReadyDevice d = usbsim::ready::Uac1StereoHeadset();
    // An entry is matched by recipient (0 device, 3 other), request, Value and Index. Then come
    // its data and whether it stalls.
    d.personality.registers = {
        {3, 0x81, 0x0000, 9, {0x9F}, false},
        {3, 0x81, 0x0000, 8, {}, true},
        {0, 0x07, 0x0001, 0, {}, false},
        {3, 0x00, 0x0020, 0, {0x40}, false},
    };
    int hooked = 0;
    // The hook sees requests before the model does. Returning nullopt passes the request on, while
    // a status ends it there, with the bytes left in data as the reply.
    d.personality.hook = [&hooked](const usbsim::SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
        if (s.bRequest != 0x55) {
            return std::nullopt;
        }
        hooked++;
        data = {0xAB};
        return USBD_STATUS_SUCCESS;
    };
    Plug(d);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    EXPECT_EQ(Get(0x81, 0, 9, 1, URB_FUNCTION_VENDOR_OTHER).buffer, (std::vector<UCHAR>{0x9F}));
    EXPECT_TRUE(Stalled(Get(0x81, 0, 8, 1, URB_FUNCTION_VENDOR_OTHER)));
    EXPECT_EQ(Set(0x07, 1, 0, {}, URB_FUNCTION_VENDOR_DEVICE).done.status, STATUS_SUCCESS);
    // Value 2 matches no entry, so the request stalls even though the same request with Value 1 is
    // known.
    EXPECT_TRUE(Stalled(Set(0x07, 2, 0, {}, URB_FUNCTION_VENDOR_DEVICE)));
    EXPECT_EQ(Set(0x00, 0x20, 0, {0x41}, URB_FUNCTION_VENDOR_OTHER).done.status, STATUS_SUCCESS);
    // The write replaced the 0x40 given above, so an entry acts as a register and not as a fixed
    // reply.
    EXPECT_EQ(Get(0x00, 0x20, 0, 1, URB_FUNCTION_VENDOR_OTHER).buffer, (std::vector<UCHAR>{0x41}));
    EXPECT_EQ(Get(0x55, 0, 0, 1, URB_FUNCTION_VENDOR_DEVICE).buffer, (std::vector<UCHAR>{0xAB}));
    EXPECT_EQ(hooked, 1);
    // Six requests came after enumeration, and the two stalled ones count as well.
    EXPECT_EQ(model_->VendorRequests().size(), 6u); // the hook's request never reached the registers
}

TEST_F(HeadsetTest, DeviceLoadedFromARawDescriptorFile) {
    ReadyDevice d = usbsim::ready::Uac2HighSpeedHeadset();
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tlv-set-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin");
    {
        // The inner block closes the stream, so all bytes are in the file before it is loaded.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(d.set.device.data()), static_cast<std::streamsize>(d.set.device.size()));
        file.write(reinterpret_cast<const char*>(d.set.configuration.data()),
                   static_cast<std::streamsize>(d.set.configuration.size()));
    }
    usbsim::LoadResult loaded = usbsim::LoadDescriptorFile(path.string());
    // Removed before the assertion, so a failed load leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    Plug(loaded.set, {}, usbsim::Speed::High);
    ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
    EXPECT_EQ(config_, d.set.configuration);
    // Without a personality the model still answers from the descriptors.
    EXPECT_FALSE(GetDescriptor(3, 2, 0x0409, 255).empty());
    // No clock ranges are given here, and the model falls back to 48000.
    EXPECT_EQ(Le(Get(0x01, 0x0100, 0x0A00, 4).buffer, 0, 4), 48000u);
    EXPECT_EQ(Get(0x01, 0x0100, 0x0200, 1).done.status, STATUS_SUCCESS);
    ASSERT_EQ(Select(1, 1), STATUS_SUCCESS);
    EXPECT_NE(Pipe(0x81), nullptr);
}

// The ready-made headsets and a device loaded from raw descriptors answer string 0x50 with a chip
// string that names no chip; a personality can leave it out.
TEST_F(HeadsetTest, ChipStringAtIndex0x50) {
    std::vector<UCHAR> generic = {static_cast<UCHAR>(2 + 2 * std::char_traits<char16_t>::length(usbsim::kGenericChipString)), 3};
    // Two bytes per character, low byte first, behind bLength and type 3.
    for (const char16_t* c = usbsim::kGenericChipString; *c != 0; ++c) {
        generic.insert(generic.end(), {static_cast<UCHAR>(*c), static_cast<UCHAR>(*c >> 8)});
    }
    usbsim::DescriptorSet raw = usbsim::ready::Uac1StereoHeadset().set;
    // The three makers have the same signature, so the list holds plain function pointers and each
    // device is built inside its round.
    for (auto make : {usbsim::ready::Uac1StereoHeadset, usbsim::ready::Uac1SevenOne, usbsim::ready::Uac2HighSpeedHeadset}) {
        ReadyDevice d = make();
        SCOPED_TRACE(d.set.name);
        Plug(d);
        EXPECT_EQ(GetDescriptor(3, 0x50, 0x0409, 104), generic);
        TearDown();
    }
    Plug(raw, {}, usbsim::Speed::Full);
    EXPECT_EQ(GetDescriptor(3, 0x50, 0x0409, 104), generic);
    TearDown();
    usbsim::Personality without;
    without.chipString.reset();
    Plug(raw, without, usbsim::Speed::Full);
    NTSTATUS status;
    EXPECT_TRUE(GetDescriptor(3, 0x50, 0x0409, 104, &status).empty());
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    TearDown();
    usbsim::Personality chip;
    // A string set for index 0x50 takes precedence over the generic chip string: 6 characters give
    // 2 + 2 * 6 = 14 bytes.
    chip.strings[0x50] = u"R7V3-X";
    Plug(raw, chip, usbsim::Speed::Full);
    EXPECT_EQ(GetDescriptor(3, 0x50, 0x0409, 104).size(), 14u);
}

// Samples of 1 to 4 bytes are produced and decoded; a format with another subframe size fails
// its packets cleanly instead.
TEST_F(HeadsetTest, SubframeSizesOutsideOneToFourFailTheStream) {
    // 4 is the largest size that works, 5 the first beyond it, 9 a far larger one, and 0 would
    // give frames of no bytes. At size 9 a millisecond needs 48 * 2 * 9 = 864 bytes, so the
    // endpoint's 900 bytes are not the reason for a failure.
    for (UCHAR size : {4, 5, 9, 0}) {
        SCOPED_TRACE(int(size));
        usbsim::ConfigurationBuilder b;
        b.Interface(0, 0, 1, 1, 0)
            .Uac1Header({1, 2})
            .Uac1InputTerminal(1, 0x0101, 2, 0x0003)
            .Uac1OutputTerminal(3, 0x0302, 1)
            .Uac1InputTerminal(4, 0x0201, 2, 0x0003)
            .Uac1OutputTerminal(7, 0x0101, 4)
            .Interface(1, 0, 1, 2, 0)
            .Interface(1, 1, 1, 2, 0)
            .Uac1AsGeneral(1)
            .Uac1FormatType(1, 2, size, static_cast<UCHAR>(8 * size), {48000})
            .AudioEndpoint(0x01, usbsim::uac::kIsoAdaptive, 900, 1)
            .Uac1AsEndpoint(0x01)
            .Interface(2, 0, 1, 2, 0)
            .Interface(2, 1, 1, 2, 0)
            .Uac1AsGeneral(7)
            .Uac1FormatType(1, 2, size, static_cast<UCHAR>(8 * size), {48000})
            .AudioEndpoint(0x82, usbsim::uac::kIsoAsync, 900, 1)
            .Uac1AsEndpoint(0x01);
        // The device descriptor is borrowed from the stereo headset; just the configuration
        // matters here.
        usbsim::DescriptorSet set{"subframe", usbsim::ready::Uac1StereoHeadset().set.device, b.Build()};
        Plug(set, {}, usbsim::Speed::Full);
        ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
        ASSERT_EQ(Select(1, 1), STATUS_SUCCESS);
        ASSERT_EQ(Select(2, 1), STATUS_SUCCESS);
        model_->SetSignal(0x82, {usbsim::Signal::Ramp});
        Request& out = Isoch(Pipe(0x01), 2, 400, USBD_START_ISO_TRANSFER_ASAP, 0);
        Request& in = Isoch(Pipe(0x82), 2, 900, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
        AdvanceMs(5);
        bool valid = size >= 1 && size <= 4;
        for (Request* r : {&out, &in}) {
            // With a bad size both packets fail, and so the request as a whole fails too, although
            // enumeration and selection succeeded.
            EXPECT_EQ(r->done.status, valid ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
            EXPECT_EQ(Iso(*r).Hdr.Status, valid ? USBD_STATUS_SUCCESS : USBD_STATUS_ISOCH_REQUEST_FAILED);
            EXPECT_EQ(Iso(*r).IsoPacket[0].Status, valid ? USBD_STATUS_SUCCESS : USBD_STATUS_XACT_ERROR);
        }
        // Size 4 gives 48 frames * 2 channels * 4 bytes = 384 bytes.
        EXPECT_EQ(Iso(in).IsoPacket[0].Length, valid ? 48u * 2 * size : 0u);
        // Failed packets leave no trace in the sink.
        EXPECT_EQ(model_->SinkOf(0x01).packets.size(), valid ? 2u : 0u);
        TearDown();
    }
}

} // namespace
