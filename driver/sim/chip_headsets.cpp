/*
 * Builds simulated USB audio headsets that answer as particular chips. A table of personalities,
 * made on first use and searched by title, says what sets each chip apart. ChipHeadset picks a
 * base device by the HAL class name, and WithChip then overlays the chip's identity, strings,
 * registers and unit memory on it. The layouts built here describe their audio-control interface
 * first and then pass the same builder to ChipSet, which appends the streaming interfaces and
 * produces the bytes. That order is needed because the builder emits descriptors in call order.
 */
#include "chip_headsets.h"

#include <stdexcept>

#include "HalConfiguration.h"
#include "descriptor_builder.h"
#include "fixed_pin_headsets.h"

namespace usbsim::ready {

namespace {

constexpr UCHAR kRecipientOther = 3;
constexpr UCHAR kFallbackStringIndex = 0x32;

// The streaming interfaces of the chip layouts: render to input terminal 1 (2ch 16-bit 48 kHz),
// capture from output terminal 7 (1ch 16-bit 48 kHz).
void ChipStreams(ConfigurationBuilder& b) {
    // Interface numbers 1 and 2 must match the list in the layouts' Uac1Header, and terminals 1
    // and 7 must exist there. Alternate 0 has no endpoint and so takes no bandwidth. The packets
    // hold one frame more than 1 ms of sound: 48 frames of 4 bytes plus 4 is 196, and 48 frames of
    // 2 bytes plus 2 is 98.
    b.Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 2, 16, {48000})
        .AudioEndpoint(0x01, uac::kIsoAdaptive, 196, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(2, 0, 1, 2, 0)
        .Interface(2, 1, 1, 2, 0)
        .Uac1AsGeneral(7)
        .Uac1FormatType(1, 1, 2, 16, {48000})
        .AudioEndpoint(0x82, uac::kIsoAsync, 98, 1)
        .Uac1AsEndpoint(0x01);
}

// Expects b to hold the audio-control interface already and appends to the caller's builder, so
// calling it twice on one builder would duplicate the streams. WithChip later overwrites the
// vendor and product set here.
DescriptorSet ChipSet(const char* name, ConfigurationBuilder& b, USHORT product) {
    ChipStreams(b);
    DeviceFields f;
    f.bcdUSB = 0x0110;
    f.maxPacketSize0 = 64;
    f.idVendor = 0x3A71;
    f.idProduct = product;
    return {name, BuildDeviceDescriptor(f), b.Build()};
}

// Level controls of the chip layouts take any register value.
void WideLevels(Personality& p, std::initializer_list<UCHAR> units) {
    for (UCHAR unit : units) {
        // Selector 2 is the volume control of a feature unit. The one range covers the whole
        // signed 16-bit span in steps of 1.
        p.ranges[{unit, 2}] = {{-32768, 32767, 1}};
    }
}

std::vector<ChipPersonality> MakeTable() {
    using namespace halconfig;
    const K9R2Row& bits = kK9R2Rows[9]; // the row that writes two register bits
    // Titles are the lookup key and the first match wins, so a repeated title would hide the later
    // row. Rows may share a HAL class and differ only in pair, string or registers, as the two
    // R8V5 rows do. A register given {} starts without data bytes, which differs from {0x00}, one
    // zero byte.
    return {
        {"R7V3", "CHalR7V3", false, u"R7V3 Audio", 0x2A50, 0x0001, {}},
        {"R8V5 pair", "CHalR8V5", false, u"R8V5", kR8V5Pair.vendorId, kR8V5Pair.productId, {}},
        {"R8V5", "CHalR8V5", false, u"R8V5", 0x2A50, 0x0002, {}},
        {"J4N8 VKJ614B", "CHalJ4N8", false, u"VKJ614B", 0x2A50, 0x0003,
         {ChipRegister(0, 0x20, {0x00}), ChipRegister(0, 0x1A, {0x08})}},
        {"J4N8 VKJ702 configured", "CHalJ4N8", false, u"VKJ702", kJ4N8Products.vendorId, kJ4N8Products.lastProduct,
         {ChipRegister(0, 0x1A, {0x40})}},
        {"K9R2 VKJ620 register bits", "CHalK9R2", false, u"VKJ620", bits.devices.vendorId, bits.devices.firstProduct,
         {ChipRegister(2, 0xC4, {0x05}), ChipRegister(2, 0xC0, {0x85}), ChipRegister(1, 0xC4, {}),
          ChipRegister(1, 0xC0, {})}},
        {"K9R2 VKJ715", "CHalK9R2", false, u"VKJ715", kK9R2Rows[0].devices.vendorId, kK9R2Rows[0].devices.firstProduct,
         {}},
        // FU2 carries the effect switch in its vendor table (UAC 1.0) or extended block (UAC 2.0).
        {"M5Q1", "CHalM5Q1", false, std::nullopt, kM5Q1Family[0].vendorId, kM5Q1Family[0].lastProduct, {},
         {{2, EffectSwitchVendorTable()}}},
        {"M5Q1 Alt", "CHalM5Q1Alt", false, std::nullopt, kM5Q1AltRanges[1].vendorId, kM5Q1AltRanges[1].firstProduct,
         {}, {{2, EffectSwitchVendorTable()}}},
        {"M5Q1 Ext", "CHalM5Q1Ext", false, std::nullopt, kM5Q1ExtPair.vendorId, kM5Q1ExtPair.productId, {},
         {{2, EffectSwitchVendorTable()}}},
        {"K7T4", "CHalK7T4", true, u"K7T4X1", 0x2A50, 0x0004, {}, {{2, EffectSwitchExtendedBlock()}}},
        {"K7T4 Alt", "CHalK7T4Alt", true, u"K7T4X1", kK7T4AltPair.vendorId, kK7T4AltPair.productId, {},
         {{2, EffectSwitchExtendedBlock()}}},
        {"W2F3", "CHalW2F3", false, u"VKJ741", 0x2A50, 0x0005, {}},
        {"W2F5", "CHalW2F5", false, u"VKJ759", 0x2A50, 0x0006, {}},
        {"M5Q2 VKJ683", "CHalM5Q2", false, u"VKJ683", kVkj683M5Q2Pair.vendorId, kVkj683M5Q2Pair.productId, {}},
        {"M5Q2 row", "CHalM5Q2", false, std::nullopt, kM5Q2Rows[3].vendorId, kM5Q2Rows[3].lastProduct, {}},
        {"M5Q2 Alt", "CHalM5Q2Alt", false, u"R7V3", kM5Q2AltPair.vendorId, kM5Q2AltPair.productId, {}},
        {"M5Q2 Ext", "CHalM5Q2Ext", false, std::nullopt, kM5Q2ExtPair.vendorId, kM5Q2ExtPair.productId, {}},
    };
}

} // namespace

std::vector<UCHAR> EffectSwitchVendorTable() {
    std::vector<UCHAR> table(21, 0);
    table[16] = 21;
    table[18] = 2;
    // The bitmap is little-endian from offset 19, so bit 11 is bit 3 of its second byte: 0x0800 is
    // stored as 00 08.
    table[20] = 0x08;
    return table;
}

std::vector<UCHAR> EffectSwitchExtendedBlock() {
    std::vector<UCHAR> block(22, 0);
    block[16] = 22;
    // Each control takes two bits, so pair 12 sits at bits 22 and 23, (12 - 1) * 2 = 22. That is
    // the top of the third bitmap byte, at 18 + 2 = 20, and both bits set give 0xC0.
    block[20] = 0xC0;
    return block;
}

VendorRegister ChipRegister(UCHAR request, USHORT value, std::vector<UCHAR> data) {
    VendorRegister r;
    r.recipient = kRecipientOther;
    r.request = request;
    r.value = value;
    r.data = std::move(data);
    return r;
}

const std::vector<ChipPersonality>& ChipPersonalities() {
    // Built once, on the first call, and kept until the program ends, so references handed out by
    // FindChipPersonality stay valid.
    static const std::vector<ChipPersonality> table = MakeTable();
    return table;
}

// An unknown title throws instead of falling back to some default chip.
const ChipPersonality& FindChipPersonality(const std::string& title) {
    for (const ChipPersonality& chip : ChipPersonalities()) {
        if (title == chip.title) {
            return chip;
        }
    }
    throw std::invalid_argument("no chip personality " + title);
}

ReadyDevice WithChip(ReadyDevice d, const ChipPersonality& chip) {
    // Bytes 8 to 11 of a device descriptor are idVendor and idProduct, low byte first: 0x2A50
    // becomes 50 2A. The descriptor must already have its full length.
    d.set.device[8] = static_cast<UCHAR>(chip.vendorId);
    d.set.device[9] = static_cast<UCHAR>(chip.vendorId >> 8);
    d.set.device[10] = static_cast<UCHAR>(chip.productId);
    d.set.device[11] = static_cast<UCHAR>(chip.productId >> 8);
    d.personality.name = chip.title;
    d.personality.chipString.reset();
    // Both string indexes are stalled first and at most one is reopened below, so a string of the
    // base device cannot answer in the chip's place. Inserting after the erase would silence the
    // chip's own string.
    d.personality.stalledStrings.insert(kChipStringIndex);
    d.personality.stalledStrings.insert(kFallbackStringIndex);
    if (chip.chipString) {
        const UCHAR index = chip.uac2 ? kFallbackStringIndex : kChipStringIndex;
        d.personality.stalledStrings.erase(index);
        d.personality.strings[index] = *chip.chipString;
    }
    // Registers replace those of the base device as a whole, whereas unit memory is merged: units
    // the chip does not name keep what the base gave them.
    d.personality.registers = chip.registers;
    for (const auto& [unit, memory] : chip.unitMemory) {
        d.personality.unitMemory[unit] = memory;
    }
    return d;
}

ReadyDevice R7V3Layout() {
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1, 2})
        .Uac1InputTerminal(1, 0x0101, 2, 0x0003)
        .Uac1FeatureUnit(9, 1, 1, {0x05, 0x02, 0x02})
        .Uac1FeatureUnit(13, 9, 1, {0x02})
        .Uac1OutputTerminal(3, 0x0302, 13)
        .Uac1InputTerminal(4, 0x0201, 1, 0x0000)
        .Uac1FeatureUnit(12, 4, 1, {0x03})
        .Uac1FeatureUnit(15, 12, 1, {0x01})
        .Uac1OutputTerminal(7, 0x0101, 15);
    ReadyDevice d;
    d.set = ChipSet("r7v3-headset", b, 0x0703);
    // Only the units with a volume bit (0x02) are listed. FU15 has just mute, 0x01, and is left
    // out.
    WideLevels(d.personality, {9, 12, 13});
    return d;
}

ReadyDevice R8V5Layout() {
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1, 2})
        .Uac1InputTerminal(1, 0x0101, 2, 0x0003)
        .Uac1FeatureUnit(9, 1, 1, {0x01, 0x02, 0x02})
        .Uac1FeatureUnit(13, 9, 1, {0x02})
        .Uac1OutputTerminal(6, 0x0301, 13)
        .Uac1InputTerminal(4, 0x0201, 1, 0x0000)
        .Uac1FeatureUnit(10, 4, 1, {0x03})
        .Uac1OutputTerminal(7, 0x0101, 10);
    ReadyDevice d;
    d.set = ChipSet("r8v5-headset", b, 0x0805);
    // FU10 carries mute and volume together (0x03), so this layout needs no separate mute unit on
    // the microphone path.
    WideLevels(d.personality, {9, 10, 13});
    return d;
}

ReadyDevice ChipHeadset(const ChipPersonality& chip) {
    // Held as a std::string so that the comparisons below look at the text and not at pointers.
    const std::string hal = chip.halClass;
    if (hal == "CHalR7V3") {
        return WithChip(R7V3Layout(), chip);
    }
    if (hal == "CHalR8V5") {
        return WithChip(R8V5Layout(), chip);
    }
    if (hal == "CHalJ4N8") {
        return WithChip(FixedPinHeadset({}), chip); // headphones and a microphone
    }
    // The uac2 flag is consulted only for classes without a layout above; K7T4 gets the UAC 2.0
    // device this way, M5Q1 the UAC 1.0 one.
    return WithChip(chip.uac2 ? Uac2HighSpeedHeadset() : Uac1StereoHeadset(), chip);
}

ReadyDevice K9R2Headset() {
    ReadyDevice d = WithChip(Uac1StereoHeadset(), FindChipPersonality("K9R2 VKJ620 register bits"));
    // The table row for this chip names no unit memory, so ChipHeadset on the same row does not
    // add this table. It is set after WithChip, on the finished device.
    d.personality.unitMemory[2] = EffectSwitchVendorTable();
    return d;
}

} // namespace usbsim::ready
