/*
 * Starts a simulated chip headset and checks which classes its units were built as and how their
 * controls behave. A test calls RunChip first, then looks units up by id in the running HAL and
 * talks to them through the byte, level or terminal interface. What a call sent is checked on the
 * device side, in the model's control values or the recorded requests, and not just by reading it
 * back. The level tables hold the unit's level and the raw device value side by side, because the
 * two scales differ from unit to unit.
 */
#include "ChipLevelUnits.h"
#include "HalConfiguration.h"
#include "chip_headsets.h"
#include "uac10_fixture.h"

#include <climits>

using namespace uac10test;

namespace {

// Levels are in 1/65536 dB, so half a decibel is dB / 2 and 22.5 dB is 22 * dB + dB / 2.
constexpr LONG dB = 65536;

class ChipUnitTest : public Uac10DeviceTest {
protected:
    // Extends the base list instead of replacing it, so the generic tags stay covered along with
    // the chips' own.
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        for (ULONG tag : {POOL_TAG("R7V3"), POOL_TAG("3V7R"), POOL_TAG("R8V5")}) {
            tags.push_back(tag);
        }
        return tags;
    }
    // A vendorId of 0 keeps the id that the named personality carries; another value replaces that
    // id alone and leaves the rest of the headset unchanged.
    void RunChip(const char* title, USHORT vendorId = 0) {
        ready::ChipPersonality chip = ready::FindChipPersonality(title);
        if (vendorId != 0) {
            chip.vendorId = vendorId;
        }
        const ready::ReadyDevice d = ready::ChipHeadset(chip);
        Run(d.set, d.personality, d.speed);
    }
    // The downcast is unchecked, so the id must belong to a unit derived from CUACUnit. EXPECT
    // does not end the test on a failed lookup; it only names the missing id.
    CUACUnit* Unit(ULONG id) const {
        PUNIT unit = nullptr;
        EXPECT_EQ(Hal()->FindUsbUnit(id, &unit), STATUS_SUCCESS) << "unit " << id;
        return static_cast<CUACUnit*>(unit);
    }
    ULONG LinkedCount(ULONG id) const {
        ULONG count = 0;
        Unit(id)->GetLinkedCount(&count);
        return count;
    }

    // reg is the signed 16-bit value on the wire, where -32768 is the silence code; level and
    // readBack are in 1/65536 dB. readBack differs from level where the chip's table has no exact
    // match.
    struct LevelCase {
        UCHAR unit;
        LONG level;       // set
        SHORT reg;        // what the device got
        LONG readBack;    // what the device's value reads as
    };
    // Each level goes to the device through the unit's level interface (volume, first channel) and
    // the device's value is read back through it.
    void CheckLevels(const std::vector<LevelCase>& cases) {
        for (const LevelCase& c : cases) {
            SCOPED_TRACE("unit " + std::to_string(c.unit) + " level " + std::to_string(c.level));
            auto* levels = As<IUacControlRequest>(static_cast<IUnit*>(Unit(c.unit)), IID_IUacControlRequest);
            ULONG count = 0;
            ASSERT_EQ(levels->GetChannelCount(kFeatureVolume, &count), STATUS_SUCCESS);
            // The interface counts channels from zero, while the device keeps channel 0 for the
            // master. With two volumes, as on unit 9, interface channel 0 is device channel 1;
            // with a single one, as on unit 13, the value is expected on the master.
            const UCHAR channel = count > 1 ? 1 : 0;
            ASSERT_EQ(levels->SetLevel(kFeatureVolume, 0, c.level), STATUS_SUCCESS);
            EXPECT_EQ(model_->ControlValue(c.unit, kFeatureVolume, channel), std::optional<LONG>(c.reg));
            // A start value that no case expects, so a GetLevel that succeeds without writing is
            // noticed.
            LONG level = 0x12345;
            ASSERT_EQ(levels->GetLevel(kFeatureVolume, 0, &level), STATUS_SUCCESS);
            EXPECT_EQ(level, c.readBack);
        }
    }
    // The arguments follow GetRange's order: maximum, minimum, resolution.
    void CheckRange(UCHAR unit, LONG maximum, LONG minimum, LONG resolution) {
        SCOPED_TRACE("range of unit " + std::to_string(unit));
        auto* levels = As<IUacControlRequest>(static_cast<IUnit*>(Unit(unit)), IID_IUacControlRequest);
        LONG r[3] = {};
        ASSERT_EQ(levels->GetRange(kFeatureVolume, &r[0], &r[1], &r[2]), STATUS_SUCCESS);
        EXPECT_EQ(r[0], maximum);
        EXPECT_EQ(r[1], minimum);
        EXPECT_EQ(r[2], resolution);
    }
};

// The one-byte controls of the chip units act on the master channel: their byte interface counts
// one channel whatever the descriptor's bitmaps list, and master values come and go on channel 0.
TEST_F(ChipUnitTest, ByteControlsCountOneChannel) {
    for (const char* chip : {"R7V3", "R8V5"}) {
        SCOPED_TRACE(chip);
        RunChip(chip);
        // The pair differs in its volume channels, two on unit 9 and one on unit 13, so a byte
        // count of 1 on both cannot have come from the volume bitmaps.
        for (const UCHAR id : {UCHAR(9), UCHAR(13)}) {
            auto* bytes = As<IUacByteControlRequest>(static_cast<IUnit*>(Unit(id)), IID_IUacByteControlRequest);
            for (const ULONG selector : {ULONG(kFeatureMute), ULONG(kFeatureAgc), ULONG(kFeatureLoudness)}) {
                ULONG count = 0;
                EXPECT_EQ(bytes->GetChannelCount(selector, &count), STATUS_SUCCESS) << int(id) << " " << selector;
                EXPECT_EQ(count, 1u) << int(id) << " " << selector;
            }
            EXPECT_EQ(bytes->GetChannelCount(kFeatureMute, nullptr), STATUS_INVALID_PARAMETER);
            // The level interface still counts the volume's channels from the bitmaps.
            auto* levels = As<IUacControlRequest>(static_cast<IUnit*>(Unit(id)), IID_IUacControlRequest);
            ULONG volumes = 0;
            EXPECT_EQ(levels->GetChannelCount(kFeatureVolume, &volumes), STATUS_SUCCESS);
            EXPECT_EQ(volumes, id == 9 ? 2u : 1u) << int(id);
        }
        // The loop starts a second headset in the same fixture, so the first one is closed before
        // the next RunChip.
        Close();
    }
}

TEST_F(ChipUnitTest, R7V3BuildsItsClassesByUnitIdAndMapsLevelsByItsRules) {
    RunChip("R7V3");
    // The two null casts that follow show that the A class does not derive from B or C, so a
    // successful cast to one of the three singles it out.
    EXPECT_NE(dynamic_cast<CR7V3FeatureUnitA*>(Unit(9)), nullptr);
    EXPECT_EQ(dynamic_cast<CR7V3FeatureUnitB*>(Unit(9)), nullptr);
    EXPECT_EQ(dynamic_cast<CR7V3FeatureUnitC*>(Unit(9)), nullptr);
    EXPECT_NE(dynamic_cast<CR7V3FeatureUnitC*>(Unit(12)), nullptr);
    EXPECT_NE(dynamic_cast<CR7V3FeatureUnitB*>(Unit(13)), nullptr);
    EXPECT_EQ(dynamic_cast<CChipLevelFeatureUnit*>(Unit(15)), nullptr); // generic
    EXPECT_NE(dynamic_cast<CR7V3InputTerminal*>(Unit(1)), nullptr);
    EXPECT_NE(dynamic_cast<CR7V3InputTerminal*>(Unit(4)), nullptr);
    EXPECT_NE(dynamic_cast<CR7V3OutputTerminal*>(Unit(3)), nullptr);
    EXPECT_NE(dynamic_cast<CR7V3OutputTerminal*>(Unit(7)), nullptr);
    // One node per terminal; FU9 has mute, volume and bass.
    for (ULONG id : {1u, 3u, 4u, 7u}) {
        EXPECT_EQ(LinkedCount(id), 1u) << "terminal " << id;
    }
    EXPECT_EQ(LinkedCount(9), 3u);
    ULONG pinType = 0;
    EXPECT_EQ(As<ITerminal>(static_cast<IUnit*>(Unit(3)), IID_ITerminal)->GetPinType(&pinType), STATUS_SUCCESS);
    EXPECT_EQ(pinType, 2u);
    // Units 13 and 12 step 1.5 dB of level for 1 dB on the device. On unit 13, -36 to 22.5 dB is
    // 39 steps, and so is 0xE400 (-28 dB) to 0x0B00 (11 dB). On unit 12, -6 to 33 dB is 26 steps,
    // matching 0xE900 (-23 dB) to 0x0300 (3 dB). Unit 9 goes by thresholds: -33 dB is sent as
    // -9472, which reads back as -37 dB.
    CheckLevels({
        {9, -49152, -256, -49152},            // -0.75 dB is row 1; -1 dB reads as its threshold
        {9, 0, 0, 0},
        {9, -8294 * 256, -9216, -8294 * 256},
        {9, -33 * dB, -9472, -9472 * 256},    // below every threshold but the last
        {9, INT_MIN, -32768, INT_MIN},
        {13, -36 * dB, SHORT(0xE400), -36 * dB},
        {13, 22 * dB + dB / 2, 0x0B00, 22 * dB + dB / 2},
        {13, INT_MIN, -32768, INT_MIN},
        {12, -6 * dB, SHORT(0xE900), -6 * dB},
        {12, 33 * dB, 0x0300, 33 * dB},
    });
    // In decibels: unit 9 spans -33 to 0 in steps of 0.125, unit 13 spans -36 to 22.5 and unit 12
    // spans -6 to 33, both in steps of 1.5.
    CheckRange(9, 0, LONG(0xFFDF0000), 0x2000);
    CheckRange(13, 0x168000, LONG(0xFFDC0000), 0x18000);
    CheckRange(12, 0x210000, LONG(0xFFFA0000), 0x18000);
    // The bass on FU9's master is one byte with the UAC 1.0 scaling and the device's range.
    auto* fu9 = As<IUacControlRequest>(static_cast<IUnit*>(Unit(9)), IID_IUacControlRequest);
    // One wire step of tone is a quarter decibel, 65536 / 4 = 16384, so this sets 2 dB and the
    // device gets 8. The range below is -12 to 12 dB in steps of 1 dB.
    ASSERT_EQ(fu9->SetLevel(kFeatureBass, 0, 8 * 16384), STATUS_SUCCESS);
    EXPECT_EQ(model_->ControlValue(9, kFeatureBass, 0), std::optional<LONG>(8));
    LONG r[3] = {};
    ASSERT_EQ(fu9->GetRange(kFeatureBass, &r[0], &r[1], &r[2]), STATUS_SUCCESS);
    EXPECT_EQ(r[0], 48 * 16384);
    EXPECT_EQ(r[1], -48 * 16384);
    EXPECT_EQ(r[2], 4 * 16384);
}

TEST_F(ChipUnitTest, ByteControlsActOnTheMasterChannelOnly) {
    RunChip("R7V3");
    auto* bytes = As<IUacByteControlRequest>(static_cast<IUnit*>(Unit(9)), IID_IUacByteControlRequest);
    // Drops the requests recorded while the device started, so the counts below cover just this
    // test's calls.
    requests_.clear();
    UCHAR value = 0;
    EXPECT_EQ(bytes->GetValue(kFeatureMute, 1, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes->SetValue(kFeatureMute, 1, 1), STATUS_INVALID_PARAMETER);
    // The bad channel is refused before anything goes to the device.
    EXPECT_TRUE(RequestsTo(9).empty());
    ASSERT_EQ(bytes->SetValue(kFeatureMute, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(RequestsTo(9).size(), 1u);
    // The selector sits in the high byte of wValue and the channel in the low byte, which is 0 for
    // the master.
    EXPECT_EQ(RequestsTo(9)[0].wValue, kFeatureMute << 8);
    EXPECT_EQ(model_->ControlValue(9, kFeatureMute, 0), std::optional<LONG>(1));
    // A level on a channel whose bitmap lacks it is refused, with no second try on the next.
    auto* fu12 = As<IUacControlRequest>(static_cast<IUnit*>(Unit(12)), IID_IUacControlRequest);
    EXPECT_EQ(fu12->SetLevel(kFeatureVolume, 1, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(ChipUnitTest, R8V5BuildsItsClassesAndMapsLevelsByItsRules) {
    RunChip("R8V5");
    EXPECT_NE(dynamic_cast<CR8V5FeatureUnitA*>(Unit(9)), nullptr);
    EXPECT_NE(dynamic_cast<CR8V5FeatureUnitC*>(Unit(10)), nullptr);
    EXPECT_NE(dynamic_cast<CR8V5FeatureUnitB*>(Unit(13)), nullptr);
    EXPECT_NE(dynamic_cast<CR8V5InputTerminal*>(Unit(1)), nullptr);
    EXPECT_NE(dynamic_cast<CR8V5OutputTerminal*>(Unit(6)), nullptr);
    EXPECT_NE(dynamic_cast<CR8V5OutputTerminal*>(Unit(7)), nullptr);
    // Unit 13 is shifted by 13.5 dB: -13.5 dB is sent as 0 and 9 dB as 22.5 * 256 = 5760. Unit 10
    // has no shift, so 22.5 dB is the same 5760. On unit 9, 0 dB is sent as -16 and one decibel
    // less as -208.
    CheckLevels({
        {9, -1 * dB, -208, -1 * dB},
        {9, 0, -16, 0},
        {9, INT_MIN, -32768, INT_MIN},
        {13, -27 * dB / 2, 0, -27 * dB / 2},
        {13, 9 * dB, 5760, 9 * dB},
        {10, 22 * dB + dB / 2, 5760, 22 * dB + dB / 2},
        {10, INT_MIN, -32768, INT_MIN},
    });
    CheckRange(9, 0, LONG(0xFFDB0000), 0x10000);
    // The maximum is 9 dB plus one unit of 1/65536 dB, and the comparison is exact; the minimum is
    // -13.5 dB.
    CheckRange(13, 0x00090001, LONG(0xFFF28000), 0x18000);
    CheckRange(10, 0x168000, 0, 0x18000);
    ULONG pinType = 0;
    EXPECT_EQ(As<ITerminal>(static_cast<IUnit*>(Unit(6)), IID_ITerminal)->GetPinType(&pinType), STATUS_SUCCESS);
    EXPECT_EQ(pinType, 1u); // speaker
}

TEST_F(ChipUnitTest, R8V5OutputTerminal6OfTheRewriteVendorIsHeadphones) {
    // The vendor id is the sole difference from the run above, where terminal 6 has pin type 1;
    // here it has 2, still with one node.
    RunChip("R8V5", halconfig::kHeadphoneRewriteVendor);
    ULONG pinType = 0;
    EXPECT_EQ(As<ITerminal>(static_cast<IUnit*>(Unit(6)), IID_ITerminal)->GetPinType(&pinType), STATUS_SUCCESS);
    EXPECT_EQ(pinType, 2u);
    EXPECT_EQ(LinkedCount(6), 1u);
}

} // namespace
