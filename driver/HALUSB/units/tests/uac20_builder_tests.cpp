// The UAC 2.0 topology builder and units on started devices: what is refused and why, and the
// range answers read against the bytes that came.
#include "HalUAC20.h"
#include "Uac20Units.h"
#include "uac10_fixture.h"

namespace {

using namespace uac10test;

// Adds four pool tags to the ones the UAC 1.0 fixture lists for its leak check. They are appended
// to the base list, so nothing the base watches is dropped.
class Uac20DeviceTest : public Uac10DeviceTest {
protected:
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        for (ULONG tag : {POOL_TAG("UAC2"), POOL_TAG("UA20"), POOL_TAG("US20"), POOL_TAG("cloc")}) {
            tags.push_back(tag);
        }
        return tags;
    }
};

// Each case builds one topology with a single bad link or unsupported entity, starts it and looks
// for the message in the debug log. The rest of the topology is kept whole so that the named fault
// is the one that stops the start.
TEST_F(Uac20DeviceTest, MalformedClockLinksAndUnsupportedEntitiesAreRefusedByName) {
    struct Case {
        const char* name;
        std::function<void(ConfigurationBuilder&)> units;
        std::string message;
    };
    // Gives the part the cases share: input terminal 1 clocked by the given id, feeding feature
    // unit 2. The id is captured by value because the inner lambda runs after the outer one has
    // returned.
    auto chain = [](UCHAR clock) {
        return [clock](ConfigurationBuilder& b) {
            b.Uac2InputTerminal(1, 0x0101, clock, 2, 0x3).Uac2FeatureUnit(2, 1, {0x3, 0xC, 0xC});
        };
    };
    const Case cases[] = {
        {"missing clock",
         [&](ConfigurationBuilder& b) {
             // No entity has id 99. The output terminal's link to clock source 10 is good, so only
             // the input terminal's link can be reported.
             chain(99)(b);
             b.Uac2OutputTerminal(3, 0x0302, 2, 10).Uac2ClockSource(10, 0x03, 0x07);
         },
         "input terminal 1: clock link 99 names no entity"},
        {"clock link to a feature unit",
         [&](ConfigurationBuilder& b) {
             // Id 2 does exist, but it is the feature unit: a link must name a clock entity, not
             // just a known id.
             chain(2)(b);
             b.Uac2OutputTerminal(3, 0x0302, 2, 10).Uac2ClockSource(10, 0x03, 0x07);
         },
         "input terminal 1: clock link 2 names no clock entity"},
        {"clock selector",
         [&](ConfigurationBuilder& b) {
             // Selector 40 leads to a real clock source, 41, and is refused all the same, as the
             // selector itself is the unsupported part.
             chain(40)(b);
             b.Uac2OutputTerminal(3, 0x0302, 2, 40).Uac2ClockSource(41, 0x03, 0x07).Uac2ClockSelector(40, {41});
         },
         "input terminal 1 is clocked through clock selector 40, which this driver does not support"},
        {"clock multiplier",
         [&](ConfigurationBuilder& b) {
             // Multiplier 30 takes its clock from source 10, so here too the chain ends well and
             // only the entity on the way is refused.
             chain(30)(b);
             b.Uac2OutputTerminal(3, 0x0302, 2, 30).Uac2ClockSource(10, 0x03, 0x07).Uac2ClockMultiplier(30, 10);
         },
         "input terminal 1 is clocked through clock multiplier 30, which this driver does not support"},
        {"clock selector naming nothing",
         [&](ConfigurationBuilder& b) {
             // The selector's own input is followed before the selector is refused, so the message
             // names the missing 77 and not selector 40.
             chain(40)(b);
             b.Uac2OutputTerminal(3, 0x0302, 2, 40).Uac2ClockSelector(40, {77});
         },
         "input terminal 1: clock link 77 names no entity"},
        {"clock selectors in a loop",
         [&](ConfigurationBuilder& b) {
             // 40 names 41 and 41 names 40, so a walk that followed links without a bound would
             // never return. The start has to fail with selector 40 in the message.
             chain(40)(b);
             b.Uac2OutputTerminal(3, 0x0302, 2, 40).Uac2ClockSelector(40, {41}).Uac2ClockSelector(41, {40});
         },
         "input terminal 1 is clocked through clock selector 40"},
        {"effect unit",
         [&](ConfigurationBuilder& b) {
             // Effect unit 5 sits between feature unit 2 and the output terminal, with a valid
             // clock, so the signal path and not the clock path causes the refusal.
             chain(10)(b);
             b.Uac2EffectUnit(5, 1, 2).Uac2OutputTerminal(3, 0x0302, 5, 10).Uac2ClockSource(10, 0x03, 0x07);
         },
         "UAC 2.0 effect unit 5 is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log so that a message left by an earlier case cannot satisfy this search.
        kmodel::ClearDebugOutput();
        Plug(Uac2Device(c.units), {}, Speed::High);
        EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL) << Log();
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        // Refused before any unit asked the device anything.
        EXPECT_TRUE(RequestsTo(1).empty() && RequestsTo(2).empty());
        // Rebuilds the fixture by hand so that each case starts from a fresh one. The framework's
        // final TearDown then pairs with the last SetUp made here.
        TearDown();
        SetUp();
    }
}

TEST_F(Uac20DeviceTest, AShortFeatureUnitIsRefusedBeforeAnyRequest) {
    DescriptorSet set = Uac2Device([](ConfigurationBuilder& b) {
        b.Uac2ClockSource(10, 0x03, 0x07).Uac2InputTerminal(1, 0x0101, 10, 2, 0x3).Uac2FeatureUnit(2, 1, {0x3});
        b.Uac2OutputTerminal(3, 0x0302, 2, 10);
    });
    // FU2 cut to 9 bytes: its master bitmap loses a byte.
    std::vector<UCHAR>& c = set.configuration;
    // Steps from descriptor to descriptor by bLength, starting past the configuration descriptor.
    // The test on p + 3 keeps the reads of type, subtype and id inside the buffer.
    for (size_t p = c[0]; p + 3 < c.size(); p += c[p]) {
        if (c[p + 1] == uac::kCsInterface && c[p + 2] == uac::kFeatureUnit && c[p + 3] == 2) {
            // Takes out one byte, 10 down to 9, and the next line lowers bLength with it. Without
            // that the walk by bLength would land one byte into the next descriptor.
            c.erase(c.begin() + static_cast<long>(p) + 9);
            c[p] = 9;
            break;
        }
    }
    // Writes the new size back to wTotalLength, low byte first, so that the set is short only in
    // the unit and not in its total.
    c[2] = static_cast<UCHAR>(c.size());
    c[3] = static_cast<UCHAR>(c.size() >> 8);
    Plug(set, {}, Speed::High);
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    EXPECT_NE(Log().find("UAC 2.0 feature unit 2: bLength is shorter than 10"), std::string::npos) << Log();
    // Clock source 10 comes first and is well formed, yet it must not have been asked either: the
    // lengths are checked before any entity is used.
    EXPECT_TRUE(RequestsTo(10).empty());
}

// The descriptor check of both class versions runs from each version's table of subtypes: in a
// set that starts, each audio-control descriptor cut below what its subtype needs (its fixed part,
// its pins, whole bitmaps) fails the start with a message that names the version, the subtype and
// the entity, before any unit asks the device anything.
TEST_F(Uac20DeviceTest, EachVersionRefusesADescriptorShorterThanItsSubtypeNeeds) {
    // IT1 -> FU2 -> MU4 -> SU5 -> OT3, render to IT1.
    const DescriptorSet uac1 = SmallDevice([](ConfigurationBuilder& b) {
        // Feature unit 2 has three bitmaps of two bytes, so it is 7 + 3 * 2 = 13 bytes long. The
        // case that cuts it to 12 leaves the last bitmap without its room.
        b.Uac1InputTerminal(1, 0x0101, 2, 3)
            .Uac1FeatureUnit(2, 1, 2, {0x0001, 0x0002, 0x0002})
            .Uac1MixerUnit(4, {2}, 2, 3, {0})
            .Uac1SelectorUnit(5, {4})
            .Uac1OutputTerminal(3, 0x0301, 5);
    });
    // CS10 clocks IT1 -> FU2 -> MU4 -> SU5 -> XU6 -> OT3.
    const DescriptorSet uac2 = Uac2Device([](ConfigurationBuilder& b) {
        // Feature unit 2 has three 4-byte bitmaps, 6 + 3 * 4 = 18 bytes. Cut to 17, it leaves 11
        // bytes for bitmaps, which is no multiple of 4.
        b.Uac2ClockSource(10, 0x03, 0x07)
            .Uac2InputTerminal(1, 0x0101, 10, 2, 0x3)
            .Uac2FeatureUnit(2, 1, {0x3, 0xC, 0xC})
            .Uac2MixerUnit(4, {2}, 2, 0x3, {})
            .Uac2SelectorUnit(5, {4})
            .Uac2ExtensionUnit(6, 0x1234, {5}, 2)
            .Uac2OutputTerminal(3, 0x0302, 6, 10);
    });
    struct Case {
        const char* title;
        // Picks both the set that is cut and the speed it is plugged in at.
        bool version2;
        UCHAR subtype;
        // A header has no entity id, so its cases match 0x00 here and the message reads "header
        // 0". Cut to three bytes, the header no longer has this byte and the message leaves the
        // number out.
        UCHAR id; // byte 3 (the header's: bcdADC's low byte)
        UCHAR length;
        // The number in brackets is the cut length, except where the sources do not fit: there it
        // is the pin count, 1 for each of these units.
        std::string message;
    };
    const Case cases[] = {
        {"1.0 header", false, 1, 0x00, 7, "UAC 1.0 header 0: bLength is shorter than 8 (7)"},
        {"1.0 header of three bytes", false, 1, 0x00, 3, "UAC 1.0 header: bLength is shorter than 8 (3)"},
        {"1.0 input terminal", false, 2, 1, 11, "UAC 1.0 input terminal 1: bLength is shorter than 12 (11)"},
        {"1.0 output terminal", false, 3, 3, 8, "UAC 1.0 output terminal 3: bLength is shorter than 9 (8)"},
        {"1.0 mixer unit", false, 4, 4, 10, "UAC 1.0 mixer unit 4: bNrInPins sources do not fit in bLength (1)"},
        {"1.0 mixer unit without bNrInPins", false, 4, 4, 4, "UAC 1.0 mixer unit 4: bLength holds no bNrInPins (4)"},
        {"1.0 selector unit", false, 5, 5, 6, "UAC 1.0 selector unit 5: bNrInPins sources do not fit in bLength (1)"},
        {"1.0 feature unit", false, 6, 2, 12,
         "UAC 1.0 feature unit 2: bControlSize x channels does not fit in bLength (12)"},
        {"1.0 feature unit without bControlSize", false, 6, 2, 5,
         "UAC 1.0 feature unit 2: bLength holds no bControlSize (5)"},
        {"1.0 unit without an id", false, 6, 2, 3, "UAC 1.0 feature unit: bLength 3 holds no id"},
        {"2.0 header", true, 1, 0x00, 8, "UAC 2.0 header 0: bLength is shorter than 9 (8)"},
        {"2.0 header of three bytes", true, 1, 0x00, 3, "UAC 2.0 header: bLength is shorter than 9 (3)"},
        {"2.0 clock source", true, 10, 10, 7, "UAC 2.0 clock source 10: bLength is shorter than 8 (7)"},
        {"2.0 input terminal", true, 2, 1, 16, "UAC 2.0 input terminal 1: bLength is shorter than 17 (16)"},
        {"2.0 output terminal", true, 3, 3, 11, "UAC 2.0 output terminal 3: bLength is shorter than 12 (11)"},
        {"2.0 mixer unit", true, 4, 4, 13, "UAC 2.0 mixer unit 4: bNrInPins sources do not fit in bLength (1)"},
        {"2.0 selector unit", true, 5, 5, 7, "UAC 2.0 selector unit 5: bNrInPins sources do not fit in bLength (1)"},
        {"2.0 extension unit", true, 9, 6, 15,
         "UAC 2.0 extension unit 6: bNrInPins sources do not fit in bLength (1)"},
        {"2.0 extension unit without bNrInPins", true, 9, 6, 6,
         "UAC 2.0 extension unit 6: bLength holds no bNrInPins (6)"},
        {"2.0 feature unit", true, 6, 2, 17, "UAC 2.0 feature unit 2: bmaControls is not whole 32-bit bitmaps (17)"},
        {"2.0 unit without an id", true, 5, 5, 3, "UAC 2.0 selector unit: bLength 3 holds no id"},
    };
    // The whole sets start.
    Run(uac1);
    // These starts have to work first, so that the failures in the loop can come from the cut
    // alone.
    Close();
    Run(uac2, {}, Speed::High);
    Close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A copy for each case, so that cuts do not add up from one case to the next.
        DescriptorSet set = c.version2 ? uac2 : uac1;
        // The first class-specific descriptor of the subtype and id (the audio-control interface's
        // come before the streaming ones), cut to the length, wTotalLength following.
        std::vector<UCHAR>& b = set.configuration;
        // Zero doubles as "not found", since offset 0 holds the configuration descriptor and the
        // walk starts after it.
        size_t at = 0;
        for (size_t p = b[0]; p + 3 < b.size() && at == 0; p += b[p]) {
            if (b[p + 1] == uac::kCsInterface && b[p + 2] == c.subtype && b[p + 3] == c.id) {
                at = p;
            }
        }
        ASSERT_NE(at, 0u);
        // Guards the case table: a length that is not below the real one would cut nothing and the
        // case would prove nothing.
        ASSERT_LT(c.length, b[at]);
        // Drops the descriptor's tail and keeps what follows. An input terminal of 12 bytes cut to
        // 11 loses the byte at offset 11, and the next descriptor moves up by one.
        b.erase(b.begin() + static_cast<long>(at + c.length), b.begin() + static_cast<long>(at + b[at]));
        b[at] = c.length;
        b[2] = static_cast<UCHAR>(b.size());
        b[3] = static_cast<UCHAR>(b.size() >> 8);
        kmodel::ClearDebugOutput();
        Plug(set, {}, c.version2 ? Speed::High : Speed::Full);
        EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL) << Log();
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        // Bits 5 and 6 of bmRequestType give the request type, and 0 is a standard request. A
        // class request such as 0xA1 leaves 0x20 here and fails the test, while ordinary
        // enumeration traffic passes.
        for (const SetupPacket& r : requests_) {
            EXPECT_EQ(r.bmRequestType & 0x60, 0) << "request 0x" << std::hex << int(r.bRequest);
        }
        Close();
    }
}

// A RANGE answer is read only as far as the bytes that came hold its subranges.
TEST_F(Uac20DeviceTest, ShortRangeAnswersAreRefused) {
    // A hooked request is matched by entity, the high byte of wIndex, and by value, which is
    // wValue with the control in its high byte and the channel in its low byte.
    struct Case {
        const char* name;
        UCHAR entity;
        USHORT value;
        std::vector<UCHAR> answer;
        bool started;
    };
    // A subrange of the clock takes three 4-byte numbers. Three of them need 2 + 3 * 12 = 38
    // bytes, while the first answer brings 14, room for one. The second answer does not even fill
    // the two-byte count.
    const Case cases[] = {
        // The clock says three rates and sends one: the clock node cannot read its rates.
        {"clock", 10, 0x0100, {3, 0, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0}, false},
        {"clock without a count", 10, 0x0100, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
        // Replaces only the RANGE answer (class request 0xA1 with code 0x02) of the chosen entity.
        // An empty optional leaves other requests to the device's usual answers.
        d.personality.hook = [c](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
            if (s.bmRequestType == 0xA1 && s.bRequest == 0x02 && s.wValue == c.value && (s.wIndex >> 8) == c.entity) {
                data = c.answer;
                // A device returns at most wLength bytes, so a long answer is cut to what was
                // asked for.
                data.resize(std::min<size_t>(data.size(), s.wLength));
                return USBD_STATUS_SUCCESS;
            }
            return std::nullopt;
        };
        Plug(d.set, d.personality, d.speed);
        EXPECT_EQ(NT_SUCCESS(Start()), c.started) << Log();
        TearDown();
        SetUp();
    }

    // Volume: one subrange in eight bytes, else a refusal with nothing written.
    struct VolumeCase {
        std::vector<UCHAR> answer;
        NTSTATUS status;
    };
    // After the count come minimum, maximum and resolution, 16 bits each, low byte first: 0xC400
    // is -15360. The second answer claims two subranges and holds one, the third breaks off inside
    // its subrange, and the fourth lacks half of the count, which gives a different status.
    const VolumeCase volumes[] = {
        {{1, 0, 0x00, 0xC4, 0x00, 0x00, 0x00, 0x01}, STATUS_SUCCESS},
        {{2, 0, 0x00, 0xC4, 0x00, 0x00, 0x00, 0x01}, STATUS_UNSUCCESSFUL},
        {{1, 0, 0x00, 0xC4, 0x00}, STATUS_UNSUCCESSFUL},
        {{1}, STATUS_DEVICE_DATA_ERROR},
    };
    for (const VolumeCase& v : volumes) {
        SCOPED_TRACE(v.answer.size());
        ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
        // Stays false through the start, which needs a good range. The hook holds it by reference,
        // so setting it later changes the answer to the direct GetRange call alone.
        bool answerShort = false;
        d.personality.hook = [&v, &answerShort](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
            // 0x0201 is control 2, the volume, on channel 1, and the entity is feature unit 2.
            if (answerShort && s.bmRequestType == 0xA1 && s.bRequest == 0x02 && s.wValue == 0x0201 &&
                (s.wIndex >> 8) == 2) {
                data = v.answer;
                return USBD_STATUS_SUCCESS;
            }
            return std::nullopt;
        };
        Run(d.set, d.personality, d.speed);
        answerShort = true;
        auto* unit = UsbUnit<CUAC20FeatureUnit>(2);
        // 7 is a marker that no answer here produces, so finding it again proves that a refused
        // call wrote nothing.
        LONG maximum = 7, minimum = 7, resolution = 7;
        EXPECT_EQ(unit->GetRange(2, &maximum, &minimum, &resolution), v.status);
        if (v.status == STATUS_SUCCESS) {
            EXPECT_EQ(maximum, 0);
            // The device counts in 1/256 dB and the driver in 1/65536 dB, hence the factor 256:
            // -15360 / 256 is -60 dB. In the same way the resolution 0x0100 is 1 dB, or 65536.
            EXPECT_EQ(minimum, -15360 * 256);
            EXPECT_EQ(resolution, 65536);
        } else {
            EXPECT_EQ(maximum, 7);
            EXPECT_EQ(minimum, 7);
            EXPECT_EQ(resolution, 7);
        }
        TearDown();
        SetUp();
    }
}

} // namespace
