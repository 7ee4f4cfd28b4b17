// The UAC 1.0 feature unit, terminals, mixer and selector against the device model.
#include <thread>
#include "uac10_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace uac10test;

namespace {

constexpr LONG kDb = 65536;

// IT1 USB -> FU2 (the controls given) -> OT3 speaker.
DescriptorSet FeatureDevice(UCHAR controlSize, std::vector<USHORT> controls, UCHAR iFeature = 0, UCHAR channels = 2) {
    return SmallDevice([=](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, channels, 0)
            .Uac1FeatureUnit(2, 1, controlSize, controls, iFeature)
            .Uac1OutputTerminal(3, 0x0301, 2);
    });
}

// The channel numbers (low byte of wValue) of the requests to the feature unit for a selector.
std::vector<int> ChannelsSent(const std::vector<SetupPacket>& requests, UCHAR selector) {
    std::vector<int> out;
    for (const SetupPacket& s : requests) {
        if ((s.wValue >> 8) == selector) {
            out.push_back(s.wValue & 0xFF);
        }
    }
    return out;
}

class FeatureUnitTest : public Uac10DeviceTest {
protected:
    CUACFeatureUnit* Fu() const { return UsbUnit<CUACFeatureUnit>(2); }
    // The kinds of the nodes the feature unit made, in ascending order.
    std::vector<ULONG> LinkedKinds() const {
        std::vector<ULONG> kinds;
        ULONG count = 0;
        Fu()->GetLinkedCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PUNIT node = nullptr;
            Fu()->GetLinkedNode(i, &node);
            kinds.push_back(node->GetKind());
        }
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    }
};

// --- channels -------------------------------------------------------------------------------

TEST_F(FeatureUnitTest, NodeChannelsGoOutAsTheChannelNumbersThatOfferTheControl) {
    struct Case {
        const char* title;
        UCHAR controlSize;
        std::vector<USHORT> controls;
        UCHAR iFeature;
        UCHAR inputChannels;
        ULONG selector;
        ULONG count; // 0: the control is not offered
        std::vector<int> wire;
    };
    const Case cases[] = {
        {"volume on channels 1 and 2", 1, {0x01, 0x02, 0x02}, 0, 2, kFeatureVolume, 2, {1, 2}},
        {"mute on the master", 1, {0x01, 0x02, 0x02}, 0, 2, kFeatureMute, 1, {0}},
        {"volume only on channel 1", 1, {0x00, 0x02}, 0, 1, kFeatureVolume, 1, {1}},
        {"two-byte bitmaps", 2, {0x0201, 0x0002, 0x0002}, 0, 2, kFeatureVolume, 2, {1, 2}},
        {"loudness in the high byte", 2, {0x0200, 0x0000}, 0, 1, kFeatureLoudness, 1, {0}},
        {"7.1 exchanges side and back", 1, {0x01, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 8, kFeatureVolume, 8,
         {1, 2, 3, 4, 7, 8, 5, 6}},
        {"iFeature is no bitmap", 1, {0x01, 0x00}, 0x02, 1, kFeatureVolume, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Run(FeatureDevice(c.controlSize, c.controls, c.iFeature, c.inputChannels));
        ULONG count = 99;
        const NTSTATUS status = Fu()->GetChannelCount(c.selector, &count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(status, c.count != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Fu()->HasControl(c.selector), c.count != 0);
        requests_.clear();
        for (ULONG ch = 0; ch < c.count; ++ch) {
            if (c.selector == kFeatureVolume) {
                EXPECT_EQ(Fu()->SetLevel(c.selector, ch, -3 * kDb), STATUS_SUCCESS);
            } else {
                EXPECT_EQ(Fu()->SetValue(c.selector, ch, 1), STATUS_SUCCESS);
            }
        }
        EXPECT_EQ(ChannelsSent(RequestsTo(2), UCHAR(c.selector)), c.wire);
        // One past the last channel, and a control the unit lacks, are refused without a request.
        requests_.clear();
        LONG level = 0;
        EXPECT_EQ(Fu()->GetLevel(c.selector, c.count, &level), c.count != 0 ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL);
        UCHAR byte = 0;
        EXPECT_EQ(Fu()->GetValue(kFeatureAgc, 0, &byte), STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(RequestsTo(2).empty());
        Close();
    }
}

// --- wire values ----------------------------------------------------------------------------

TEST_F(FeatureUnitTest, LevelsBecomeDeviceUnitsAndComeBack) {
    Personality p;
    p.ranges[{2, kFeatureVolume}] = {{-0x3C00, 0, 0x100}};
    Run(FeatureDevice(1, {0x01, 0x1E, 0x1E}), p); // volume, bass, mid, treble per channel
    struct Case {
        ULONG selector;
        LONG level;
        LONG wire;     // what the device holds after the set
        LONG readBack; // what GetLevel answers then
    };
    const Case cases[] = {
        {kFeatureVolume, kLevelSilence, -0x8000, -0x8000 * 256},
        {kFeatureVolume, -6 * kDb, -0x600, -6 * kDb},
        {kFeatureVolume, -6 * kDb - 100, -0x601, (-0x601) * 256}, // toward minus infinity
        {kFeatureVolume, 0, 0, 0},
        {kFeatureBass, 3 * kDb, 12, 3 * kDb},
        {kFeatureMid, -12 * kDb, -48, -12 * kDb},
        {kFeatureTreble, kDb / 4, 1, kDb / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selector " << c.selector << " level " << c.level);
        ASSERT_EQ(Fu()->SetLevel(c.selector, 1, c.level), STATUS_SUCCESS);
        EXPECT_EQ(model_->ControlValue(2, UCHAR(c.selector), 2), c.wire);
        LONG level = 0;
        ASSERT_EQ(Fu()->GetLevel(c.selector, 1, &level), STATUS_SUCCESS);
        EXPECT_EQ(level, c.readBack);
    }
    LONG maximum = 1, minimum = 1, resolution = 1;
    ASSERT_EQ(Fu()->GetRange(kFeatureVolume, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(minimum, -60 * kDb);
    EXPECT_EQ(resolution, kDb);
    ASSERT_EQ(Fu()->GetRange(kFeatureBass, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(maximum, 12 * kDb);
    EXPECT_EQ(minimum, -12 * kDb);
    EXPECT_EQ(resolution, kDb);
}

// A short answer is an error, never a partial value; a stall is returned as it is.
TEST_F(FeatureUnitTest, AShortOrStalledAnswerLeavesTheValueUnwritten) {
    enum class Fault { Short, Stall } fault = Fault::Short;
    Personality p;
    p.hook = [&fault](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
        if ((s.wIndex >> 8) != 2 || (s.bmRequestType & 0x80) == 0 || (s.wValue >> 8) == 0 || s.bRequest == 0x85) {
            return std::nullopt;
        }
        if (fault == Fault::Stall) {
            return USBD_STATUS_STALL_PID;
        }
        data = {0x12};
        return USBD_STATUS_SUCCESS;
    };
    // The volume node's attach reads the range: without one the volume is left out and the start
    // goes on with the mute.
    for (Fault f : {Fault::Short, Fault::Stall}) {
        fault = f;
        kmodel::ClearDebugOutput();
        Run(FeatureDevice(1, {0x01, 0x02, 0x02}), p);
        EXPECT_EQ(LinkedKinds(), std::vector<ULONG>{kNodeMute});
        EXPECT_NE(Log().find("feature unit 2: control 2 has no range"), std::string::npos) << Log();
        Close();
    }

    // With a working start, the faults come afterwards.
    bool faulty = false;
    Personality later;
    later.hook = [&](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
        if (!faulty || (s.wIndex >> 8) != 2 || (s.bmRequestType & 0x80) == 0) {
            return std::nullopt;
        }
        if (fault == Fault::Stall) {
            return USBD_STATUS_STALL_PID;
        }
        data = {0x12};
        return USBD_STATUS_SUCCESS;
    };
    Run(FeatureDevice(1, {0x01, 0x02, 0x02}), later);
    faulty = true;
    for (Fault f : {Fault::Short, Fault::Stall}) {
        fault = f;
        LONG level = 7;
        LONG max = 7, min = 7, res = 7;
        EXPECT_LT(Fu()->GetLevel(kFeatureVolume, 0, &level), 0);
        EXPECT_LT(Fu()->GetRange(kFeatureVolume, &max, &min, &res), 0);
        EXPECT_EQ(level, 7);
        EXPECT_EQ(max + min + res, 21);
        if (f == Fault::Short) {
            EXPECT_EQ(Fu()->GetLevel(kFeatureVolume, 0, &level), STATUS_DEVICE_DATA_ERROR);
        }
    }
}

// A stalled GET_MIN or GET_MAX leaves that control out with a log line; a stalled GET_RES takes one
// step of the wire unit (1/256 dB for volume, 1/4 dB for tone), as other hosts do.
TEST_F(FeatureUnitTest, AControlWithoutARangeIsLeftOutAndAStalledResolutionIsOneStep) {
    struct Case {
        const char* title;
        UCHAR request;
        ULONG selector;
        std::vector<ULONG> kinds; // the nodes made
        LONG step;                // of the node that stays
    };
    const Case cases[] = {
        {"volume GET_MIN", 0x82, kFeatureVolume, {kNodeMute, kNodeBass}, 0},
        {"bass GET_MAX", 0x83, kFeatureBass, {kNodeMute, kNodeVolume}, 0},
        {"volume GET_RES", 0x84, kFeatureVolume, {kNodeMute, kNodeVolume, kNodeBass}, kDb / 256},
        {"bass GET_RES", 0x84, kFeatureBass, {kNodeMute, kNodeVolume, kNodeBass}, kDb / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        kmodel::ClearDebugOutput();
        Personality p;
        p.hook = [&c](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
            if ((s.wIndex >> 8) == 2 && s.bmRequestType == 0xA1 && s.bRequest == c.request &&
                (s.wValue >> 8) == c.selector) {
                return USBD_STATUS_STALL_PID;
            }
            return std::nullopt;
        };
        Run(FeatureDevice(1, {0x07}, 0, 1), p);
        EXPECT_EQ(LinkedKinds(), c.kinds);
        const ULONG kind = c.selector == kFeatureVolume ? kNodeVolume : kNodeBass;
        if (c.step == 0) {
            EXPECT_NE(Log().find("control " + std::to_string(c.selector) + " has no range"), std::string::npos)
                << Log();
        } else {
            EXPECT_NE(Log().find("GET_RES of control " + std::to_string(c.selector) + " failed"), std::string::npos)
                << Log();
            LONG maximum = 0, minimum = 0, step = 0;
            ASSERT_EQ(As<ILevelControl>(LinkedNode(2, kind), IID_ILevelControl)->GetRange(&maximum, &minimum, &step),
                      STATUS_SUCCESS);
            EXPECT_EQ(step, c.step);
            EXPECT_LT(minimum, maximum);
        }
        Close();
    }
}

// --- vendor table ---------------------------------------------------------------------------

// A table of the given length whose master bitmap offers vendor control 12.
std::vector<UCHAR> VendorTable(USHORT length, UCHAR controlSize = 2) {
    std::vector<UCHAR> t(length, 0);
    t[16] = UCHAR(length);
    t[17] = UCHAR(length >> 8);
    t[18] = controlSize;
    t[19] = 0x00;
    t[20] = 0x08; // bit 11: vendor control 12
    return t;
}

TEST_F(FeatureUnitTest, TheVendorTableDecidesTheVendorControl) {
    struct Case {
        const char* title;
        std::optional<std::vector<UCHAR>> memory;
        bool node;
    };
    std::vector<UCHAR> long22 = VendorTable(21);
    long22[16] = 22;
    long22.push_back(0);
    const Case cases[] = {
        {"21 bytes", VendorTable(21), true},
        {"no memory (GET_MEM stalls)", std::nullopt, false},
        {"22 bytes", long22, false},
        {"control size 1", VendorTable(21, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Personality p;
        if (c.memory) {
            p.unitMemory[2] = *c.memory;
        }
        Run(FeatureDevice(1, {0x01, 0x00, 0x00}), p);
        EXPECT_EQ(Fu()->HasVendorTable(), c.title != std::string("no memory (GET_MEM stalls)") &&
                                              c.title != std::string("22 bytes"));
        EXPECT_EQ(Fu()->HasControl(kFeatureVendor12), c.node);
        ULONG nodes = 0;
        Fu()->GetLinkedCount(&nodes);
        EXPECT_EQ(nodes, c.node ? 2u : 1u);
        if (c.node) {
            requests_.clear();
            EXPECT_EQ(Fu()->SetValue(kFeatureVendor12, 0, 1), STATUS_SUCCESS);
            ASSERT_EQ(RequestsTo(2).size(), 1u);
            EXPECT_EQ(RequestsTo(2)[0].bmRequestType, 0x41); // vendor, interface, host to device
            EXPECT_EQ(RequestsTo(2)[0].wValue, 0x8C00);
            UCHAR byte = 0;
            EXPECT_EQ(Fu()->GetValue(kFeatureVendor12, 0, &byte), STATUS_SUCCESS);
            EXPECT_EQ(byte, 1);
            // Its range is read with vendor requests too: GET_MAX, GET_MIN, GET_RES, each vendor,
            // interface, device to host.
            requests_.clear();
            LONG range[3] = {};
            Fu()->GetRange(kFeatureVendor12, &range[0], &range[1], &range[2]);
            const std::vector<SetupPacket> reads = RequestsTo(2);
            ASSERT_FALSE(reads.empty());
            EXPECT_EQ(reads[0].bRequest, 0x83);
            for (const SetupPacket& r : reads) {
                EXPECT_EQ(r.bmRequestType, 0xC1) << "request 0x" << std::hex << int(r.bRequest);
                EXPECT_EQ(r.wValue >> 8, 0x8C);
            }
            PUNIT effect = LinkedNode(2, kNodeSwitchableEffect);
            ASSERT_NE(effect, nullptr);
        } else if (!Fu()->HasVendorTable()) {
            UCHAR byte = 0;
            EXPECT_EQ(Fu()->GetValue(kFeatureVendor12, 0, &byte), STATUS_INVALID_PARAMETER);
        }
        Close();
    }
}

// --- nodes through the unit -------------------------------------------------------------------

// Each node kind of a feature unit sets the device through the unit's class requests and reads a
// change the device made back; levels are clamped into the published range.
TEST_F(FeatureUnitTest, EveryNodeKindSetsAndReadsBackTheDevice) {
    Personality p;
    p.ranges[{2, kFeatureVolume}] = {{-0x3C00, 0, 0x100}};
    // Mute, volume, bass, mid, treble, AGC and loudness on the master channel.
    Run(SmallDevice([](ConfigurationBuilder& b) {
            b.Uac1InputTerminal(1, 0x0101, 1, 0).Uac1FeatureUnit(2, 1, 2, {0x025F, 0x0000}).Uac1OutputTerminal(3, 0x0301, 2);
        }),
        p);
    struct SwitchCase {
        ULONG kind;
        UCHAR selector;
    };
    for (SwitchCase c : {SwitchCase{kNodeMute, 1}, SwitchCase{kNodeAgc, 7}, SwitchCase{kNodeLoudness, 10}}) {
        SCOPED_TRACE(KindName(c.kind));
        auto* node = As<ISwitchControl>(LinkedNode(2, c.kind), IID_ISwitchControl);
        ASSERT_EQ(node->SetValue(0, 1), STATUS_SUCCESS);
        EXPECT_EQ(model_->ControlValue(2, c.selector, 0), 1);
        ASSERT_TRUE(model_->ChangeControl(2, c.selector, 0, 0));
        ASSERT_EQ(LinkedNode(2, c.kind)->ReadBackValues(), STATUS_SUCCESS);
        UCHAR value = 9;
        EXPECT_EQ(node->GetValue(0, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, 0);
    }
    struct LevelCase {
        ULONG kind;
        UCHAR selector;
        LONG set;
        LONG wire;
        LONG stored;
        LONG deviceChange; // wire units
        LONG readBack;
    };
    const LevelCase levels[] = {
        {kNodeVolume, 2, -61 * kDb, -60 * 256, -60 * kDb, -20 * 256, -20 * kDb}, // below the range
        {kNodeVolume, 2, 3 * kDb, 0, 0, -0x3C00, -60 * kDb},                     // above it
        {kNodeBass, 3, 20 * kDb, 48, 12 * kDb, -48, -12 * kDb},
        {kNodeMid, 4, -13 * kDb, -48, -12 * kDb, 4, kDb},
        {kNodeTreble, 5, 2 * kDb, 8, 2 * kDb, 0, 0},
    };
    for (const LevelCase& c : levels) {
        SCOPED_TRACE(KindName(c.kind));
        auto* node = As<ILevelControl>(LinkedNode(2, c.kind), IID_ILevelControl);
        ASSERT_EQ(node->SetLevel(0, c.set), STATUS_SUCCESS);
        EXPECT_EQ(model_->ControlValue(2, c.selector, 0), c.wire);
        LONG level = 0;
        EXPECT_EQ(node->GetLevel(0, &level), STATUS_SUCCESS);
        EXPECT_EQ(level, c.stored);
        ASSERT_TRUE(model_->ChangeControl(2, c.selector, 0, c.deviceChange));
        ASSERT_EQ(LinkedNode(2, c.kind)->ReadBackValues(), STATUS_SUCCESS);
        EXPECT_EQ(node->GetLevel(0, &level), STATUS_SUCCESS);
        EXPECT_EQ(level, c.readBack);
    }
    // The chain runs from the unit's source through the tone nodes to the mute node.
    EXPECT_EQ(Joined(DescribeGraph(Hal())),
              Joined({"IT1: 0 src(pin 0)", "FU2<-1: 7 loud x1<-0, 6 agc x1<-7, 5 treble x1<-6, 4 mid x1<-5, "
                                           "3 bass x1<-4, 2 vol x1<-3, 1 mute x1<-2",
                      "OT3<-2: 8 sink(pin 1)<-1"}));
}

// A device that reports its volume range upside down and without a resolution: the unit passes
// it on as it came, the volume node publishes it in order and clamps into it without snapping.
TEST_F(FeatureUnitTest, AnInvertedRangeWithoutResolutionIsPutInOrderByTheNode) {
    Personality p;
    p.ranges[{2, kFeatureVolume}] = {{0, -0x3C00, 0}}; // GET_MIN 0 dB, GET_MAX -60 dB, GET_RES 0
    Run(FeatureDevice(1, {0x02}, 0, 1), p);
    LONG maximum = 1, minimum = 1, step = 1;
    ASSERT_EQ(Fu()->GetRange(kFeatureVolume, &maximum, &minimum, &step), STATUS_SUCCESS);
    EXPECT_EQ(maximum, -60 * kDb);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(step, 0);
    auto* volume = As<ILevelControl>(LinkedNode(2, kNodeVolume), IID_ILevelControl);
    ASSERT_EQ(volume->GetRange(&maximum, &minimum, &step), STATUS_SUCCESS);
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(minimum, -60 * kDb);
    for (LONG level : {-70 * kDb, -30 * kDb - 123, 5 * kDb}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(volume->SetLevel(0, level), STATUS_SUCCESS);
        LONG stored = 0;
        volume->GetLevel(0, &stored);
        EXPECT_EQ(stored, std::clamp(level, -60 * kDb, 0));
    }
}

// --- terminals ------------------------------------------------------------------------------

// IT1 USB -> OT5 headset (or the type given); the personality sets the terminal's types.
DescriptorSet OutputDevice(USHORT type = 0x0402) {
    return SmallDevice([=](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1OutputTerminal(5, type, 1);
    });
}

Personality SpeakerOrHeadphones(USHORT current) {
    Personality p;
    TerminalSetup t;
    t.types = {0x0301, 0x0302};
    t.currentType = current;
    t.jacks = {{0x3, 0x00011000 | 0x00000000}}; // detectable, colour 1
    p.terminals[5] = t;
    return p;
}

// A UAC 1.0 capture device: microphone IT4 -> USB-streaming OT7, as the UAC 2.0 headset's IT4 and
// OT6.
ready::ReadyDevice Uac1Microphone() {
    ready::ReadyDevice d;
    d.set = SmallCaptureDevice(
        [](ConfigurationBuilder& b) { b.Uac1InputTerminal(4, 0x0201, 1, 0).Uac1OutputTerminal(7, 0x0101, 4); }, 7);
    return d;
}

class TerminalTest : public Uac10DeviceTest {
protected:
    void Save(const char16_t* name, ULONG value) { kmodel::RegistrySetDword(SettingsPath(), name, value); }
    std::optional<ULONG> Saved(const char16_t* name) const {
        kmodel::RegistryValue v;
        if (!kmodel::RegistryGetValue(SettingsPath(), name, &v) || v.data.size() < 4) {
            return std::nullopt;
        }
        return ULONG(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | ULONG(v.data[3]) << 24);
    }
    // Plugs; the settings are written between plugging and starting.
    void PlugWithSettings(const DescriptorSet& set, Personality p, std::vector<std::pair<const char16_t*, ULONG>> values,
                          Speed speed = Speed::Full) {
        Plug(set, std::move(p), speed);
        for (auto [name, value] : values) {
            Save(name, value);
        }
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
    }
};

TEST_F(TerminalTest, AnOutputTerminalWithTwoDeviceTypesStartsOnTheSavedOrTheDevicesPinType) {
    struct Case {
        const char* title;
        std::vector<std::pair<const char16_t*, ULONG>> settings;
        USHORT deviceCurrent;
        ULONG pinType;
        USHORT deviceAfter;
    };
    const Case cases[] = {
        {"saved headphones", {{u"UACUnit05", 2}}, 0x0301, 2, 0x0302},
        {"by selection: the device's speaker wins", {{u"UACUnit05", 2}, {u"INITOTTYPEBYSEL", 1}}, 0x0301, 1, 0x0301},
        // The headset's own pin type 14 is not offered: the device's current type is taken.
        {"nothing saved", {}, 0x0302, 2, 0x0302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        PlugWithSettings(OutputDevice(), SpeakerOrHeadphones(c.deviceCurrent), c.settings);
        auto* ot = UsbUnit<CUACOutputTerminal>(5);
        ULONG count = 0, types[5] = {}, pinType = 0;
        ASSERT_EQ(ot->GetPinTypeCount(&count), STATUS_SUCCESS);
        ASSERT_EQ(count, 2u);
        ot->GetPinTypes(types);
        EXPECT_EQ(types[0], 1u);
        EXPECT_EQ(types[1], 2u);
        ot->GetPinType(&pinType);
        EXPECT_EQ(pinType, c.pinType);
        EXPECT_EQ(model_->TerminalType(5), c.deviceAfter);
        EXPECT_EQ(Joined(DescribeGraph(Hal())),
                  Joined({"IT1: 0 src(pin 0)", "OT5<-1: 3 pintype<-0, 2 sink(pin 2)<-3, 1 sink(pin 1)<-3"}));
        Close();
    }
}

// After the streams are built, the nodes upstream of a pin-type selector follow its pin type: their
// values are saved (and restored) per pin type.
TEST_F(TerminalTest, NodesUpstreamOfThePinTypeSelectorFollowItsPinType) {
    PlugWithSettings(SmallDevice([](ConfigurationBuilder& b) {
                         b.Uac1InputTerminal(1, 0x0101, 2, 3)
                             .Uac1FeatureUnit(2, 1, 1, {0x01, 0x00, 0x00}, 0)
                             .Uac1OutputTerminal(5, 0x0402, 2);
                     }),
                     SpeakerOrHeadphones(0x0302), {});
    PUNIT muteNode = LinkedNode(2, kNodeMute);
    auto* mute = As<ISwitchControl>(muteNode, IID_ISwitchControl);
    PUNIT selectorNode = LinkedNode(5, kNodePinTypeSelector);
    auto* selector = As<IPinTypeSelector>(selectorNode, IID_IPinTypeSelector);
    auto savedMute = [&](ULONG pinType) -> std::optional<UCHAR> {
        char name[32];
        std::snprintf(name, sizeof(name), "Unit%02u_%2u_0", unsigned(muteNode->GetIndex()), unsigned(pinType));
        const std::u16string wide(name, name + std::strlen(name));
        kmodel::RegistryValue v;
        if (!kmodel::RegistryGetValue(SettingsPath(), wide, &v) || v.data.empty()) {
            return std::nullopt;
        }
        return v.data[0];
    };
    ULONG pinType = 0;
    ASSERT_EQ(selector->GetPinType(&pinType), STATUS_SUCCESS);
    ASSERT_EQ(pinType, 2u); // the device's headphones
    ASSERT_EQ(mute->SetValue(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(savedMute(2), std::optional<UCHAR>(1));
    // The registered listeners hear a new pin type (the base selection: the device-backed one also
    // rebuilds the miniports, for which this test installs no subdevice creator).
    auto* base = dynamic_cast<CPinTypeNode*>(selectorNode);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->CPinTypeNode::SelectPinType(1), STATUS_SUCCESS);
    ASSERT_EQ(mute->SetValue(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(savedMute(1), std::optional<UCHAR>(0));
    EXPECT_EQ(savedMute(2), std::optional<UCHAR>(1));
}

TEST_F(TerminalTest, SelectingAPinTypeSwitchesTheDeviceAndIsSaved) {
    PlugWithSettings(OutputDevice(), SpeakerOrHeadphones(0x0301), {});
    auto* ot = UsbUnit<CUACOutputTerminal>(5);
    EXPECT_EQ(ot->SelectPinType(14), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(ot->SelectPinType(2), STATUS_SUCCESS);
    EXPECT_EQ(model_->TerminalType(5), 0x0302);
    EXPECT_EQ(Saved(u"UACUnit05"), 2u);
    // The device switches back by itself: the interrupt follows it.
    ASSERT_TRUE(model_->SetTerminalType(5, 0x0301));
    EXPECT_EQ(ot->OnInterrupt(0, 0, nullptr), STATUS_SUCCESS);
    ULONG pinType = 0;
    ot->GetPinType(&pinType);
    EXPECT_EQ(pinType, 1u);
    EXPECT_EQ(Saved(u"UACUnit05"), 1u);
}

// A device that stalls the terminal-type switch (vendor OUT 0x81): the refusal comes back from the
// terminal and from the pin-type node, the old pin type stays and nothing is saved; at start the
// refused switch is logged and the start goes on.
TEST_F(TerminalTest, APinTypeSwitchTheDeviceRefusesKeepsTheOldTypeAndSavesNothing) {
    auto stallSwitch = [](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if (s.bmRequestType == 0x41 && s.bRequest == 0x81 && s.wValue == 0x0800) {
            return USBD_STATUS_STALL_PID;
        }
        return std::nullopt;
    };
    Personality p = SpeakerOrHeadphones(0x0301);
    p.hook = stallSwitch;
    PlugWithSettings(OutputDevice(), p, {{u"UACUnit05", 2}});
    EXPECT_NE(Log().find("output terminal 5: the device refused terminal type 0x0302"), std::string::npos) << Log();
    auto* ot = UsbUnit<CUACOutputTerminal>(5);
    auto* selector = As<IPinTypeSelector>(LinkedNode(5, kNodePinTypeSelector), IID_IPinTypeSelector);
    // Started on the saved headphones although the device stayed on its speaker.
    ULONG pinType = 0;
    ot->GetPinType(&pinType);
    ASSERT_EQ(pinType, 2u);
    auto settings = [&] {
        std::vector<std::pair<std::u16string, std::vector<UCHAR>>> out;
        for (const kmodel::RegistryValue& v : kmodel::RegistryValues(SettingsPath())) {
            out.emplace_back(v.name, v.data);
        }
        return out;
    };
    const auto before = settings();
    EXPECT_NE(ot->SelectPinType(1), STATUS_SUCCESS);
    ot->GetPinType(&pinType);
    EXPECT_EQ(pinType, 2u);
    EXPECT_NE(selector->SelectPinType(1), STATUS_SUCCESS);
    selector->GetPinType(&pinType);
    EXPECT_EQ(pinType, 2u);
    EXPECT_EQ(settings(), before);
    // Once the device takes it, the switch goes through.
    model_->personality().hook = nullptr;
    EXPECT_EQ(ot->SelectPinType(1), STATUS_SUCCESS);
    EXPECT_EQ(Saved(u"UACUnit05"), 1u);
}

// The miniport creator of the pin-type tests: records the engines it is asked for and fails, so a
// subdevice that would be installed shows here. Only the tests' own thread is recorded: the
// interrupt thread that a return to D0 starts asks again in its first sweep, at its own pace.
std::vector<ULONG> g_miniportRequests;
const std::thread::id g_testThread = std::this_thread::get_id();
NTSTATUS RefusingMiniportCreator(PUNKNOWN* miniport, REFCLSID, PUNKNOWN, POOL_TYPE, ULONG engineIndex) {
    *miniport = nullptr;
    if (std::this_thread::get_id() == g_testThread) {
        g_miniportRequests.push_back(engineIndex);
    }
    return STATUS_DEVICE_BUSY;
}

// A device-backed pin-type selection renames the engine after its new type (numbered from the
// adapter's render-side counter) and asks for its subdevice again.
TEST_F(TerminalTest, APinTypeSelectionRenamesTheEngineAndReinstallsItsSubdevice) {
    struct Case {
        const char* title;
        USHORT otherType;
        ULONG otherPinType;
        UCHAR renderCounter;
        UCHAR captureCounter;
        const char16_t* name;
    };
    const Case cases[] = {
        {"headphones, counter 3", 0x0302, 2, 3, 0, u"HPOut02"},
        {"headphones, counter 0", 0x0302, 2, 0, 5, u"HPOut00"},
    };
    constexpr UCHAR kTerminal = 5; // OutputDevice's output terminal
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        g_miniportRequests.clear();
        kmodel::RegistryReset(); // the last case's selection is not the saved pin type
        Personality p;
        TerminalSetup t;
        t.types = {0x0301, c.otherType};
        t.currentType = t.types[0];
        t.jacks = {{0x1, 0x00011000}};
        t.connectedMask = 0; // detectable and pulled: no subdevice is due
        p.terminals[kTerminal] = t;
        Plug(OutputDevice(), p);
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        AdapterExtension* extension = GetAdapterExtension(fdo_);
        extension->RenderNameCounters[c.otherPinType] = c.renderCounter;
        extension->CaptureNameCounters[c.otherPinType] = c.captureCounter;
        PSTREAMENGINE engine = nullptr;
        ASSERT_EQ(Hal()->GetStreamEngine(0, &engine), STATUS_SUCCESS);
        ASSERT_EQ(engine->SetWaveSubdeviceInfo(RefusingMiniportCreator, CLSID_PortWaveRT), STATUS_SUCCESS);
        WCHAR before[kStreamEngineNameBytes] = {};
        ASSERT_EQ(engine->GetName(before), STATUS_SUCCESS);
        auto* selector = As<IPinTypeSelector>(LinkedNode(kTerminal, kNodePinTypeSelector), IID_IPinTypeSelector);
        ULONG pinType = 0;
        selector->GetPinType(&pinType);
        ASSERT_EQ(pinType, 1u);

        // Nothing changed: nothing is renamed.
        EXPECT_EQ(Hal()->UpdateMiniports(kTerminal), STATUS_SUCCESS);
        WCHAR name[kStreamEngineNameBytes] = {};
        engine->GetName(name);
        EXPECT_EQ(std::u16string(name), std::u16string(before));

        ASSERT_EQ(selector->SelectPinType(c.otherPinType), STATUS_SUCCESS) << Log();
        engine->GetName(name);
        EXPECT_EQ(std::u16string(name), std::u16string(c.name));
        EXPECT_FALSE(selector->IsPinTypeChanged());
        EXPECT_TRUE(g_miniportRequests.empty());

        // With the jack plugged the subdevice is installed again; its failure refuses the selection.
        ASSERT_TRUE(model_->SetJackConnection(kTerminal, 0x1));
        ASSERT_EQ(UsbUnit<CUACUnit>(kTerminal)->OnInterrupt(0, 0, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(selector->SelectPinType(1), STATUS_DEVICE_BUSY);
        EXPECT_EQ(g_miniportRequests, std::vector<ULONG>{0});
        selector->GetPinType(&pinType);
        EXPECT_EQ(pinType, c.otherPinType);
        EXPECT_EQ(model_->TerminalType(kTerminal), c.otherType);
        Close();
    }
}

// Power changes walk the engines: every engine hears the new state, and back in D0 each one's
// subdevice is installed in order until the first failure; D0 while in D0 does nothing.
TEST_F(TerminalTest, ReturningToD0InstallsTheEnginesSubdevicesInOrderUntilOneFails) {
    struct Case {
        const char* title;
        ULONG headphonesConnected;
        std::vector<ULONG> installed;
    };
    const Case cases[] = {
        // The render engine's install fails: the capture engine is not reached.
        {"headphones plugged", 0x3, {0}},
        // Nothing is due for the render engine: the capture engine (no jack detection) follows.
        {"headphones pulled", 0x0, {1}},
    };
    auto power = [this](DEVICE_POWER_STATE state) {
        POWER_STATE p{};
        p.DeviceState = state;
        Hal()->PowerChangeState(p);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ready::ReadyDevice device = ready::Uac1StereoHeadset();
        device.personality.terminals[3].jacks = {{0x3, 0x00011000}};
        device.personality.terminals[3].connectedMask = c.headphonesConnected;
        Run(device.set, device.personality);
        ASSERT_EQ(Hal()->GetStreamEngineCount(), 2u);
        for (ULONG i = 0; i < 2; ++i) {
            PSTREAMENGINE engine = nullptr;
            ASSERT_EQ(Hal()->GetStreamEngine(i, &engine), STATUS_SUCCESS);
            ASSERT_EQ(engine->SetWaveSubdeviceInfo(RefusingMiniportCreator, CLSID_PortWaveRT), STATUS_SUCCESS);
        }
        g_miniportRequests.clear();
        power(PowerDeviceD0);
        EXPECT_TRUE(g_miniportRequests.empty());
        power(PowerDeviceD3);
        EXPECT_TRUE(g_miniportRequests.empty());
        power(PowerDeviceD0);
        EXPECT_EQ(g_miniportRequests, c.installed);
        power(PowerDeviceD3); // ends the interrupt thread before the device goes
        Close();
    }
}

// Both class versions: OT7 of a UAC 1.0 capture device and OT6, the capture side of the UAC 2.0
// headset.
TEST_F(TerminalTest, AUsbStreamingOutputTerminalHasOnePositionAndNoJacks) {
    struct Case {
        const char* title;
        ready::ReadyDevice device;
        UCHAR terminal;
    };
    const Case cases[] = {{"UAC 1.0", Uac1Microphone(), 7}, {"UAC 2.0", ready::Uac2HighSpeedHeadset(), 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Run(c.device.set, c.device.personality, c.device.speed);
        auto* ot = As<ITerminal>(static_cast<PUNIT>(UsbUnit<CUACUnit>(c.terminal)), IID_ITerminal);
        ULONG count = 9, types[2] = {9, 9}, pinType = 9, jacks = 9;
        ot->GetPinTypeCount(&count);
        EXPECT_EQ(count, 1u);
        ASSERT_EQ(ot->GetPinTypes(types), STATUS_SUCCESS);
        EXPECT_EQ(types[0], 0u);
        ASSERT_EQ(ot->GetPinType(&pinType), STATUS_SUCCESS);
        EXPECT_EQ(pinType, 0u);
        EXPECT_EQ(ot->GetJackCount(&jacks, 0), STATUS_SUCCESS);
        EXPECT_EQ(jacks, 0u);
        JackRecord buffer[1];
        EXPECT_EQ(ot->GetJackDescriptions(sizeof(buffer), buffer, 0), STATUS_INVALID_PARAMETER);
        for (const SetupPacket& s : RequestsTo(c.terminal)) {
            EXPECT_NE(s.wValue, 0x02FF) << "a jack request";
        }
        Close();
    }
}

// Both class versions: headset OT5 that the device switches between speaker and headphones, on
// the speaker.
TEST_F(TerminalTest, JackConnectionFollowsTheMaskOrTheMissingDetection) {
    struct Case {
        const char* title;
        DescriptorSet set;
        Speed speed;
        std::vector<std::pair<const char16_t*, ULONG>> settings;
    };
    const Case cases[] = {
        {"UAC 1.0", OutputDevice(), Speed::Full, {}},
        // Without a saved pin type this terminal starts on its own, which the device does not list.
        {"UAC 2.0",
         Uac2Device([](ConfigurationBuilder& b) {
             b.Uac2ClockSource(10, 0x03, 0x07)
                 .Uac2InputTerminal(1, 0x0101, 10, 2, 0x3)
                 .Uac2OutputTerminal(5, 0x0402, 1, 10);
         }),
         Speed::High,
         {{u"UACUnit05", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        kmodel::RegistryReset(); // the last case's option is not this one's
        Personality p = SpeakerOrHeadphones(0x0301);
        // A detectable front jack (channels 1-2, green, 3.5 mm) and one without detection (channel 4).
        p.terminals[5].jacks = {{0x3, 0x00014000 | 1u << 24 | 1u << 28}, {0x8, 0x00010100}};
        p.terminals[5].connectedMask = 0x0;
        PlugWithSettings(c.set, p, c.settings, c.speed);
        auto* ot = As<ITerminal>(static_cast<PUNIT>(UsbUnit<CUACUnit>(5)), IID_ITerminal);
        ULONG count = 0, types[3] = {}, pinType = 0, jacks = 0;
        ASSERT_EQ(ot->GetPinTypeCount(&count), STATUS_SUCCESS);
        ASSERT_EQ(count, 2u);
        ASSERT_EQ(ot->GetPinTypes(types), STATUS_SUCCESS);
        EXPECT_EQ(types[0], 1u);
        EXPECT_EQ(types[1], 2u);
        ASSERT_EQ(ot->GetPinType(&pinType), STATUS_SUCCESS);
        ASSERT_EQ(pinType, 1u);
        ASSERT_EQ(ot->GetJackCount(&jacks, 0), STATUS_SUCCESS);
        ASSERT_EQ(jacks, 2u);
        JackRecord records[2] = {};
        EXPECT_EQ(ot->GetJackDescriptions(sizeof(JackRecord), records, 0), STATUS_INVALID_PARAMETER); // too small
        ASSERT_EQ(ot->GetJackDescriptions(sizeof(records), records, 0), STATUS_SUCCESS);
        EXPECT_EQ(records[0].channelMapping, 0x3u);
        EXPECT_EQ(records[0].color, 0x00FF00u);
        EXPECT_EQ(records[0].connectionType, 1u);
        EXPECT_EQ(records[0].geoLocation, 1u);
        EXPECT_EQ(records[0].genLocation, 1u);
        EXPECT_EQ(records[0].connected, 0u); // detectable, not in the mask
        EXPECT_EQ(records[1].connected, 1u); // no detection: connected
        ASSERT_TRUE(model_->SetJackConnection(5, 0x3));
        ASSERT_EQ(ot->GetJackDescriptions(sizeof(records), records, 0), STATUS_SUCCESS);
        EXPECT_EQ(records[0].connected, 1u);

        // The position the device is not switched to answers as "SetJackConnect" says.
        for (ULONG option : {0u, 1u}) {
            Save(u"SetJackConnect", option);
            ASSERT_EQ(ot->GetJackDescriptions(sizeof(records), records, 1), STATUS_SUCCESS);
            EXPECT_EQ(records[0].connected, option);
            EXPECT_EQ(records[1].connected, option);
        }
        EXPECT_EQ(ot->GetJackDescriptions(sizeof(records), records, 2), STATUS_INVALID_PARAMETER);
        Close();
    }
}

// Both class versions: microphone input terminal 4 with one blue jack on channel 1, and the
// interrupt each version's HAL hands it for a jack report.
TEST_F(TerminalTest, AnInputTerminalReportsItsJacksAndReReadsItsNodeOnInterrupt) {
    struct Case {
        const char* title;
        ready::ReadyDevice device;
        ULONG selector;
    };
    const Case cases[] = {{"UAC 1.0", Uac1Microphone(), 0}, {"UAC 2.0", ready::Uac2HighSpeedHeadset(), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Personality p = c.device.personality;
        p.terminals[4].jacks = {{0x1, 0x00013000}};
        p.terminals[4].connectedMask = 0x1;
        Run(c.device.set, p, c.device.speed);
        auto* unit = UsbUnit<CUACUnit>(4);
        auto* it = As<ITerminal>(static_cast<PUNIT>(unit), IID_ITerminal);
        ULONG pinType = 0, count = 0, types[2] = {}, jacks = 0, node = 99;
        it->GetPinType(&pinType);
        EXPECT_EQ(pinType, 7u);
        ASSERT_EQ(it->GetPinTypeCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
        ASSERT_EQ(it->GetPinTypes(types), STATUS_SUCCESS);
        EXPECT_EQ(types[0], 7u);
        EXPECT_EQ(it->SelectPinType(7), STATUS_SUCCESS);
        EXPECT_EQ(it->SelectPinType(8), STATUS_INVALID_PARAMETER);
        ASSERT_EQ(it->GetJackCount(&jacks, 0), STATUS_SUCCESS);
        EXPECT_EQ(jacks, 1u);
        JackRecord record{};
        EXPECT_EQ(it->GetJackDescriptions(sizeof(record) - 1, &record, 0), STATUS_INVALID_PARAMETER); // too small
        ASSERT_EQ(it->GetJackDescriptions(sizeof(record), &record, 0), STATUS_SUCCESS);
        EXPECT_EQ(record.color, 0x0000FFu);
        EXPECT_EQ(record.connected, 1u);
        ASSERT_TRUE(model_->SetJackConnection(4, 0x0));
        EXPECT_EQ(unit->OnInterrupt(c.selector, 0, &node), STATUS_SUCCESS);
        EXPECT_EQ(node, LinkedNode(4, kNodeSourceTerminal)->GetIndex());
        // One position: another answers as the first.
        ASSERT_EQ(it->GetJackDescriptions(sizeof(record), &record, 1), STATUS_SUCCESS);
        EXPECT_EQ(record.connected, 0u);
        ULONG info[8];
        EXPECT_EQ(it->GetTerminalInfo(info), STATUS_NOT_IMPLEMENTED);
        Close();
    }
}

// The terminals of both versions read their jacks through one path; what a failed entries read
// (the count came) leaves is each version's: a UAC 1.0 terminal without jacks, a UAC 2.0 start
// that fails with the read.
TEST_F(TerminalTest, AFailedJackEntriesReadLeavesNoJacksOrFailsTheStartByVersion) {
    struct Case {
        const char* title;
        ready::ReadyDevice device;
        bool starts;
    };
    const Case cases[] = {{"UAC 1.0", Uac1Microphone(), true}, {"UAC 2.0", ready::Uac2HighSpeedHeadset(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Personality p = c.device.personality;
        p.terminals[4].jacks = {{0x1, 0x00013000}, {0x2, 0x00013000}};
        ULONG entryReads = 0;
        p.hook = [&entryReads](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
            if (s.wValue == 0x02FF && s.wLength > 9 && (s.wIndex >> 8) == 4) {
                ++entryReads;
                return USBD_STATUS_STALL_PID;
            }
            return std::nullopt;
        };
        Plug(c.device.set, p, c.device.speed);
        const NTSTATUS status = Start();
        EXPECT_EQ(entryReads, 1u);
        if (c.starts) {
            ASSERT_EQ(status, STATUS_SUCCESS) << Log();
            auto* it = As<ITerminal>(static_cast<PUNIT>(UsbUnit<CUACUnit>(4)), IID_ITerminal);
            ULONG jacks = 99;
            ASSERT_EQ(it->GetJackCount(&jacks, 0), STATUS_SUCCESS);
            EXPECT_EQ(jacks, 0u);
            JackRecord record{};
            EXPECT_EQ(it->GetJackDescriptions(sizeof(record), &record, 0), STATUS_INVALID_PARAMETER);
        } else {
            EXPECT_FALSE(NT_SUCCESS(status)) << Log();
        }
        Close();
    }
}

// --- selector and mixer ---------------------------------------------------------------------

TEST_F(Uac10DeviceTest, TheSelectorForwardsTheSelectionAndRefusesInputsItLacks) {
    Run(SmallCaptureDevice(
        [](ConfigurationBuilder& b) {
            b.Uac1InputTerminal(1, 0x0201, 1, 0)
                .Uac1InputTerminal(2, 0x0603, 2, 3)
                .Uac1SelectorUnit(6, {1, 2})
                .Uac1OutputTerminal(7, 0x0101, 6);
        },
        7));
    auto* su = As<IMuxControl>(static_cast<PUNIT>(UsbUnit<CUACSelectorUnit>(6)), IID_IMuxControl);
    ULONG count = 0, selection = 0;
    ASSERT_EQ(su->GetInputCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    requests_.clear();
    EXPECT_EQ(su->SetSelection(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(su->SetSelection(3), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(RequestsTo(6).empty());
    ASSERT_EQ(su->SetSelection(2), STATUS_SUCCESS);
    EXPECT_EQ(model_->Selection(6), 2);
    ASSERT_EQ(su->GetSelection(&selection), STATUS_SUCCESS);
    EXPECT_EQ(selection, 2u);
    EXPECT_EQ(su->AddSelectorLink(nullptr), STATUS_NOT_IMPLEMENTED);
    // The mux node forwards to the unit.
    auto* mux = As<IMuxControl>(LinkedNode(6, kNodeSelector), IID_IMuxControl);
    ASSERT_EQ(mux->SetSelection(1), STATUS_SUCCESS);
    EXPECT_EQ(model_->Selection(6), 1);
}

} // namespace
