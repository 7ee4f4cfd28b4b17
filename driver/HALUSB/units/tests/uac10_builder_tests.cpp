// The UAC 1.0 unit builder on ready-made, real and malformed descriptor sets.
#include "HalConfiguration.h"
#include "UsbStreamBase.h"
#include "uac10_fixture.h"

using namespace uac10test;

namespace {

struct GraphCase {
    std::string name;
    DescriptorSet set;
    Speed speed;
    std::vector<std::string> graph;
    // Entities whose control requests must name a given audio-control interface.
    std::vector<std::pair<UCHAR, UCHAR>> addressedTo = {};
};

TEST_F(Uac10DeviceTest, EveryUac10SetBuildsItsUnitGraph) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    const std::vector<GraphCase> cases = {
        {"ready-made stereo headset", stereo.set, stereo.speed,
         {"IT1: 0 src(pin 0)",
          "MU8<-1,5: 1 sum<-0,6",
          "FU2<-8: 3 vol x2<-1, 2 mute x1<-3",
          "OT3<-2: 4 sink(pin 2)<-2",
          "IT4: 5 src(pin 7)",
          "FU5<-4: 7 vol x1<-5, 6 mute x1<-7",
          "IT9: 8 src(pin 6)",
          "SU6<-5,9: 9 mux<-6,8",
          "OT7<-6: 10 sink(pin 0)<-9"}},
        {"ready-made 7.1", sevenOne.set, sevenOne.speed,
         {"IT1: 0 src(pin 0)", "FU2<-1: 2 vol x8<-0, 1 mute x1<-2", "OT3<-2: 3 sink(pin 1)<-1"}},
        // IT1 Mic; FU2<-1 [M+V]; OT3 USB<-2; IT4 USB; FU5<-12 [M / V / V]; OT6 Spk<-5; IT10 Mic;
        // FU11<-10 [M+V / - / -]; MU12<-4,11.
        {"uac1-headset-sidetone-mixer.bin", LoadRealSet("uac1-headset-sidetone-mixer.bin"), Speed::Full,
         {"IT1: 0 src(pin 7)",
          "FU2<-1: 2 vol x1<-0, 1 mute x1<-2",
          "OT3<-2: 3 sink(pin 0)<-1",
          "IT4: 4 src(pin 0)",
          "FU5<-12: 6 vol x2<-11, 5 mute x1<-6",
          "OT6<-5: 7 sink(pin 1)<-5",
          "IT10: 8 src(pin 7)",
          "FU11<-10: 10 vol x1<-8, 9 mute x1<-10",
          "MU12<-4,11: 11 sum<-4,9"}},
        // IT5 SPDIF; IT9 USB; OT3 SPDIF<-16; OT7 USB<-5; FU16<-9 [M / V / V].
        {"uac1-spdif-io-type3.bin", LoadRealSet("uac1-spdif-io-type3.bin"), Speed::Full,
         {"IT5: 0 src(pin 3)",
          "IT9: 1 src(pin 0)",
          "OT3<-16: 2 sink(pin 3)<-4",
          // The capture path IT5 -> OT7 holds two terminals: the stream builder puts a software
          // mute between them.
          "OT7<-5: 3 sink(pin 0)<-6",
          "FU16<-9: 5 vol x2<-1, 4 mute x1<-5",
          "engine: 6 mute x1<-0"}},
        // IT1 USB; FU2<-1 [M / V / V]; OT3 CommSpk (0x0306)<-2; OT4 USB<-5; SU5<-6; FU6<-7 [M+V / -];
        // IT7 Mic; the second function (audio-control interface 3): IT11 USB 8ch; FU12<-11
        // [M / V / V]; OT13 Spk<-12.
        {"uac1-two-functions-8ch.bin", LoadRealSet("uac1-two-functions-8ch.bin"), Speed::Full,
         {"IT1: 0 src(pin 0)",
          "FU2<-1: 2 vol x2<-0, 1 mute x1<-2",
          "OT3<-2: 3 sink(pin 19)<-1",
          "OT4<-5: 4 sink(pin 0)<-5",
          "SU5<-6: 5 mux<-6",
          "FU6<-7: 7 vol x1<-8, 6 mute x1<-7",
          "IT7: 8 src(pin 7)",
          "IT11: 9 src(pin 0)",
          "FU12<-11: 11 vol x2<-9, 10 mute x1<-11",
          "OT13<-12: 12 sink(pin 1)<-10"},
         {{2, 0}, {12, 3}}},
        // IT1 USB 4ch; FU2<-1 [M+V / - / - / - / -]; OT3 Spk<-2; IT4 Headset; FU5<-4 [M+V / -];
        // OT6 USB<-5.
        {"uac1-highspeed-4ch-headset.bin", LoadRealSet("uac1-highspeed-4ch-headset.bin"), Speed::High,
         {"IT1: 0 src(pin 0)",
          "FU2<-1: 2 vol x1<-0, 1 mute x1<-2",
          "OT3<-2: 3 sink(pin 1)<-1",
          "IT4: 4 src(pin 14)",
          "FU5<-4: 6 vol x1<-4, 5 mute x1<-6",
          "OT6<-5: 7 sink(pin 0)<-5"}},
        // IT6 Headset; FU3<-6 [M+V / -]; OT7 USB<-3; IT96 USB; FU4<-96 [M+V / -]; OT80 Headset<-4;
        // the second function (interface 3): IT1 USB; FU2<-1 [M+V / - / -]; OT5 HP<-2.
        {"uac1-two-functions-chat-game.bin", LoadRealSet("uac1-two-functions-chat-game.bin"), Speed::Full,
         {"IT6: 0 src(pin 14)",
          "FU3<-6: 2 vol x1<-0, 1 mute x1<-2",
          "OT7<-3: 3 sink(pin 0)<-1",
          "IT96: 4 src(pin 0)",
          "FU4<-96: 6 vol x1<-4, 5 mute x1<-6",
          "OT80<-4: 7 sink(pin 14)<-5",
          "IT1: 8 src(pin 0)",
          "FU2<-1: 10 vol x1<-8, 9 mute x1<-10",
          "OT5<-2: 11 sink(pin 2)<-9"},
         {{3, 0}, {2, 3}}},
    };
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.set, Personality{}, c.speed);
        const std::vector<std::string> graph = DescribeGraph(Hal());
        EXPECT_EQ(Joined(graph), Joined(c.graph)) << Log();
        for (auto [entity, interfaceNumber] : c.addressedTo) {
            const std::vector<SetupPacket> requests = RequestsTo(entity);
            ASSERT_FALSE(requests.empty()) << "entity " << int(entity);
            for (const SetupPacket& r : requests) {
                EXPECT_EQ(r.wIndex & 0xFF, interfaceNumber) << "entity " << int(entity);
            }
        }
        Close();
    }
}

// --- refused sets -------------------------------------------------------------------------------

TEST_F(Uac10DeviceTest, MalformedSetsAreRefusedWithAMessageNamingTheUnit) {
    struct Case {
        std::string title;
        DescriptorSet set;
        std::string message;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
    };
    auto withUnits = [](std::function<void(ConfigurationBuilder&)> units) { return SmallDevice(units); };
    const std::vector<Case> cases = {
        // Its HID endpoint runs past the configuration: the device object refuses it first.
        {"truncated", ready::TruncatedDescriptors().set, "refused at offset", STATUS_DEVICE_CONFIGURATION_ERROR},
        {"feature unit of 6 bytes",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({6, 0x24, 6, 2, 1, 1}).Uac1OutputTerminal(3, 0x0301, 2);
         }),
         "feature unit 2: bControlSize x channels does not fit in bLength"},
        {"feature unit with a partial bitmap",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({10, 0x24, 6, 2, 1, 2, 3, 0, 2, 0}).Uac1OutputTerminal(3, 0x0301, 2);
         }),
         "feature unit 2: bControlSize x channels does not fit in bLength"},
        // A microphone without channels; a USB streaming terminal's count is not used (it is taken).
        {"zero channels",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1InputTerminal(4, 0x0201, 0, 0).Uac1OutputTerminal(3, 0x0301, 1);
         }),
         "input terminal 4: bNrChannels is 0"},
        {"unit loop", ready::UnitLoop().set, "unit loop"},
        {"dangling source", ready::DanglingSource().set, "output terminal 3: source 66 names no unit"},
        {"processing unit",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1ProcessingUnit(4, 1, {1}).Uac1OutputTerminal(3, 0x0301, 4);
         }),
         "processing unit 4: not supported"},
        {"subtype 0",
         withUnits([](ConfigurationBuilder& b) { b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({5, 0x24, 0, 7, 1}); }),
         "unknown subtype 7: not supported (subtype 0)"},
        {"subtype 9",
         withUnits([](ConfigurationBuilder& b) { b.Raw({5, 0x24, 9, 8, 1}); }),
         "unknown subtype 8: not supported (subtype 9)"},
        {"bControlSize 0",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({8, 0x24, 6, 2, 1, 0, 0, 0}).Uac1OutputTerminal(3, 0x0301, 2);
         }),
         "feature unit 2: bControlSize is 0"},
        {"mixer pins past bLength",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({10, 0x24, 4, 8, 3, 1, 1, 1, 2, 0});
         }),
         "mixer unit 8: bNrInPins sources do not fit in bLength"},
        {"selector pins past bLength",
         withUnits([](ConfigurationBuilder& b) { b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({6, 0x24, 5, 6, 2, 1}); }),
         "selector unit 6: bNrInPins sources do not fit in bLength"},
        {"short output terminal",
         withUnits([](ConfigurationBuilder& b) { b.Uac1InputTerminal(1, 0x0101, 2, 3).Raw({8, 0x24, 3, 3, 1, 3, 0, 1}); }),
         "output terminal 3: bLength is shorter than 9"},
        {"loop through single-input units",
         withUnits([](ConfigurationBuilder& b) {
             b.Uac1FeatureUnit(2, 5, 1, {0x01, 0x00}).Uac1FeatureUnit(5, 2, 1, {0x01, 0x00}).Uac1OutputTerminal(3, 0x0301, 2);
         }),
         "unit loop through source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        kmodel::ClearDebugOutput();
        Plug(c.set);
        EXPECT_EQ(Start(), c.status) << Log();
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        // Everything is checked before the first unit is made: the device heard no unit request.
        for (const SetupPacket& s : requests_) {
            EXPECT_EQ(s.bmRequestType & 0x60, 0) << "request 0x" << std::hex << int(s.bRequest);
        }
        Close();
    }
}

// The walk's own framing and the interface check, on bytes the device object never lets through.
TEST(Uac10Builder, TheWalkRefusesBadFramingAndBadInterfaces) {
    struct Case {
        const char* title;
        std::vector<UCHAR> bytes; // the interface descriptor, then what follows it
        NTSTATUS status;
        const char* message;
    };
    const std::vector<UCHAR> ac = {9, 4, 0, 0, 0, 1, 1, 0, 0};
    auto after = [&](std::vector<UCHAR> rest) {
        std::vector<UCHAR> b = ac;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    std::vector<UCHAR> protocol20 = ac;
    protocol20[7] = 0x20;
    std::vector<UCHAR> streaming = ac;
    streaming[6] = 2;
    const Case cases[] = {
        {"bLength 0", after({0, 0x24, 2}), STATUS_UNSUCCESSFUL, "bLength 0 runs past"},
        {"bLength past the end", after({12, 0x24, 2, 1}), STATUS_UNSUCCESSFUL, "bLength 12 runs past"},
        {"UAC 2.0 protocol", protocol20, STATUS_INVALID_PARAMETER, "not a UAC 1.0 audio-control interface"},
        {"streaming subclass", streaming, STATUS_INVALID_PARAMETER, "not a UAC 1.0 audio-control interface"},
        {"shorter than an interface", {9, 4, 0, 0}, STATUS_INVALID_PARAMETER, "not a UAC 1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        kmodel::ClearDebugOutput();
        auto* hal = new (NonPagedPoolNx, kHalUac10Tag) CHalUAC10(nullptr, 0x1234, 0x5678);
        ASSERT_NE(hal, nullptr);
        hal->NonDelegatingAddRef();
        std::vector<UCHAR> bytes = c.bytes;
        EXPECT_EQ(hal->BuildUnits(reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(bytes.data()), ULONG(bytes.size())),
                  c.status);
        EXPECT_NE(Joined(kmodel::DebugOutput(), "").find(c.message), std::string::npos)
            << Joined(kmodel::DebugOutput(), "");
        EXPECT_EQ(hal->GetUsbUnitCount(), 0u);
        hal->NonDelegatingRelease();
    }
    auto* hal = new (NonPagedPoolNx, kHalUac10Tag) CHalUAC10(nullptr, 0x1234, 0x5678);
    hal->NonDelegatingAddRef();
    EXPECT_EQ(hal->BuildUnits(nullptr, 100), STATUS_INVALID_PARAMETER);
    hal->NonDelegatingRelease();
}

// A further function that fails to build is left out with its streams, whether it fails in the
// check (an unsupported unit) or half-way through making its units (the output terminal's type
// list stalls after its size came); the first function's device starts.
TEST_F(Uac10DeviceTest, AFurtherFunctionThatFailsToBuildIsLeftOutAndTheFirstStarts) {
    DescriptorSet unsupported = LoadRealSet("uac1-two-functions-chat-game.bin");
    std::vector<UCHAR>& c = unsupported.configuration;
    bool inSecond = false, patched = false;
    for (size_t i = 0; i + 3 < c.size() && c[i] != 0; i += c[i]) {
        if (c[i + 1] == 4) {
            inSecond = c[i + 2] == 3; // interface 3: the second function's audio control
        } else if (inSecond && c[i + 1] == 0x24 && c[i + 2] == 6 && c[i + 3] == 2) {
            c[i + 2] = 7; // FU2 becomes a processing unit
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    Personality stalledList;
    stalledList.hook = [](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
        if (s.bmRequestType == 0xC1 && s.bRequest == 0x86 && s.wIndex == (5 << 8 | 3)) {
            if (s.wLength != 2) {
                return USBD_STATUS_STALL_PID;
            }
            data = {2, 0};
            return USBD_STATUS_SUCCESS;
        }
        return std::nullopt;
    };
    struct Case {
        const char* title;
        DescriptorSet set;
        Personality personality;
        const char* message;
    };
    const Case cases[] = {
        {"unsupported unit", unsupported, {}, "processing unit 2: not supported"},
        {"stalled type list", LoadRealSet("uac1-two-functions-chat-game.bin"), stalledList,
         "audio-control interface 3 failed to build"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        kmodel::ClearDebugOutput();
        Run(k.set, k.personality);
        EXPECT_NE(Log().find(k.message), std::string::npos) << Log();
        EXPECT_EQ(Joined(DescribeGraph(Hal())),
                  Joined({"IT6: 0 src(pin 14)", "FU3<-6: 2 vol x1<-0, 1 mute x1<-2", "OT7<-3: 3 sink(pin 0)<-1",
                          "IT96: 4 src(pin 0)", "FU4<-96: 6 vol x1<-4, 5 mute x1<-6", "OT80<-4: 7 sink(pin 14)<-5"}));
        EXPECT_EQ(Hal()->GetStreamEngineCount(), 2u);
        EXPECT_NE(Log().find("streaming interface 4 belongs to audio-control interface 3"), std::string::npos);
        Close();
    }
}

// --- what the walk and the link pass build -----------------------------------------------------

TEST_F(Uac10DeviceTest, TheWalkEndsAtTheFirstDescriptorOfAnotherType) {
    Run(SmallDevice([](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1OutputTerminal(3, 0x0301, 1).Raw({4, 0x30, 0, 0}).Uac1InputTerminal(
            9, 0x0201, 1, 0);
    }));
    // The link pass feeds OT3 from IT1's node 0; the render path's software mute now sits between.
    EXPECT_EQ(Joined(DescribeGraph(Hal())),
              Joined({"IT1: 0 src(pin 0)", "OT3<-1: 1 sink(pin 1)<-2", "engine: 2 mute x1<-0"}));
}

TEST_F(Uac10DeviceTest, AMixerWithNineInputsIsLinkedOneWithTenIsNot) {
    for (ULONG inputs : {9u, 10u}) {
        SCOPED_TRACE(inputs);
        Run(SmallDevice([&](ConfigurationBuilder& b) {
            std::vector<UCHAR> sources;
            for (UCHAR id = 1; id <= inputs; ++id) {
                b.Uac1InputTerminal(id, 0x0201, 1, 0);
                sources.push_back(id);
            }
            b.Uac1MixerUnit(20, sources, 2, 3, {}).Uac1OutputTerminal(30, 0x0301, 20);
        }));
        PUNIT sum = LinkedNode(20, kNodeSum);
        ULONG ids[10] = {};
        ULONG count = 10;
        ASSERT_EQ(sum->GetSourceIds(&count, ids), STATUS_SUCCESS);
        ASSERT_EQ(count, inputs);
        // Linked: the input terminals' nodes 0..8; not linked: the zero ids of the sum attach.
        for (ULONG i = 0; i < count; ++i) {
            EXPECT_EQ(ids[i], inputs == 9 ? i : 0u) << i;
        }
        Close();
    }
}

TEST_F(Uac10DeviceTest, OfTwoUnitsWithOneIdTheFirstMadeIsFound) {
    Run(SmallDevice([](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1InputTerminal(1, 0x0201, 1, 0).Uac1OutputTerminal(3, 0x0301, 1);
    }));
    PUNIT unit = nullptr;
    ASSERT_EQ(Hal()->FindUsbUnit(1, &unit), STATUS_SUCCESS);
    ULONG pinType = 0;
    As<ITerminal>(unit, IID_ITerminal)->GetPinType(&pinType);
    EXPECT_EQ(pinType, 0u); // the USB streaming terminal, made first
    EXPECT_EQ(Joined(DescribeGraph(Hal())),
              Joined({"IT1: 0 src(pin 0)", "IT1: 1 src(pin 7)", "OT3<-1: 2 sink(pin 1)<-3",
                      "engine: 3 mute x1<-0"}));
}

TEST_F(Uac10DeviceTest, TheConfiguredVendorsOutputTerminal16BecomesHeadphones) {
    Run(SmallDevice(
        [](ConfigurationBuilder& b) {
            b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1OutputTerminal(16, 0x0301, 1).Uac1OutputTerminal(17, 0x0301, 1);
        },
        halconfig::kHeadphoneRewriteVendor));
    auto type = [&](ULONG id) { return UsbUnit<CUACOutputTerminal>(id)->TerminalType(); };
    EXPECT_EQ(type(16), 0x0302);
    EXPECT_EQ(type(17), 0x0301);
    // The rewrite is in the cached configuration: a later reader sees it.
    const auto* config = reinterpret_cast<const UCHAR*>(device_->GetConfigurationDescriptor());
    std::vector<USHORT> types;
    for (ULONG p = 0; p < device_->GetConfigurationDescriptor()->wTotalLength; p += config[p]) {
        if (config[p + 1] == 0x24 && config[p + 2] == 3 && p > 9) {
            types.push_back(USHORT(config[p + 4] | config[p + 5] << 8));
        }
    }
    EXPECT_EQ(types, (std::vector<USHORT>{0x0302, 0x0301}));
}

TEST_F(Uac10DeviceTest, TheConfiguredDeviceNeedsOutputTerminals16And64) {
    const auto pair = halconfig::kOutputs16And64Pair;
    Run(SmallDevice(
        [](ConfigurationBuilder& b) {
            b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1OutputTerminal(16, 0x0301, 1).Uac1OutputTerminal(64, 0x0302, 1);
        },
        pair.vendorId, pair.productId));
    Close();
    Plug(SmallDevice(
        [](ConfigurationBuilder& b) {
            b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1OutputTerminal(16, 0x0301, 1).Uac1InputTerminal(64, 0x0201, 1, 0);
        },
        pair.vendorId, pair.productId));
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    EXPECT_NE(Log().find("needs output terminal 64"), std::string::npos) << Log();
}

TEST_F(Uac10DeviceTest, AFeatureUnitWithoutControlsGetsNoNodeAndPassesItsSourceOn) {
    Run(SmallDevice([](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1FeatureUnit(2, 1, 1, {0x00, 0x00, 0x00}, 0x02).Uac1OutputTerminal(
            3, 0x0301, 2);
    }));
    EXPECT_EQ(Joined(DescribeGraph(Hal())),
              Joined({"IT1: 0 src(pin 0)", "FU2<-1:", "OT3<-2: 1 sink(pin 1)<-2", "engine: 2 mute x1<-0"}));
    EXPECT_NE(Log().find("feature unit 2 offers no control"), std::string::npos) << Log();
}

} // namespace

namespace {

// A full-speed UAC 1.0 headset: IT1 USB (channels given) -> OT3 speaker, IT4 microphone -> OT7 USB.
// AS1 alt 1: 2ch 16-bit at 48 and 96 kHz on 192-byte packets; alt 2: 2ch 16-bit at 96 kHz on
// 384-byte packets. AS2 alt 1: 1ch 16-bit at 48 and 96 kHz on 98-byte packets. The data
// endpoints' directions as given.
DescriptorSet CapacityHeadset(UCHAR terminalChannels = 2, UCHAR renderEndpoint = 0x01) {
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1, 2})
        .Uac1InputTerminal(1, 0x0101, terminalChannels, terminalChannels == 2 ? 3 : 0)
        .Uac1OutputTerminal(3, 0x0301, 1)
        .Uac1InputTerminal(4, 0x0201, 1, 0)
        .Uac1OutputTerminal(7, 0x0101, 4)
        .Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 2, 16, {48000, 96000})
        .AudioEndpoint(renderEndpoint, uac::kIsoAdaptive, 192, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(1, 2, 1, 2, 0)
        .Uac1AsGeneral(1)
        .Uac1FormatType(1, 2, 2, 16, {96000})
        .AudioEndpoint(renderEndpoint, uac::kIsoAdaptive, 384, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(2, 0, 1, 2, 0)
        .Interface(2, 1, 1, 2, 0)
        .Uac1AsGeneral(7)
        .Uac1FormatType(1, 1, 2, 16, {48000, 96000})
        .AudioEndpoint(0x82, uac::kIsoAsync, 98, 1)
        .Uac1AsEndpoint(0x01);
    DeviceFields f;
    f.bcdUSB = 0x0110;
    f.idVendor = 0x1234;
    f.idProduct = 0x5678;
    return {"capacity", BuildDeviceDescriptor(f), b.Build()};
}

// Each engine's formats as "rate@alternate setting".
std::vector<std::string> FormatsOf(CHalUAC10* hal, ULONG type) {
    std::vector<std::string> out;
    for (ULONG i = 0; i < hal->GetStreamEngineCount(); ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(hal->GetStreamEngine(i, &engine)) || engine->GetEngineType() != type) {
            continue;
        }
        auto* stream = dynamic_cast<CUSBStreamBase*>(engine);
        for (ULONG f = 0; f < engine->GetFormatCount(); ++f) {
            WAVEFORMATEXTENSIBLE format{};
            UCHAR alternate = 0xFF;
            engine->GetFormat(f, &format);
            stream->FindAltSetting(&format, &alternate);
            out.push_back(std::to_string(format.Format.nSamplesPerSec) + "@" + std::to_string(alternate));
        }
    }
    return out;
}

// A format whose packet the setting's endpoint cannot carry is left out, render and capture; the
// same rate on a setting that carries it stays.
TEST_F(Uac10DeviceTest, AFormatOverTheSettingsPacketCapacityIsNotOffered) {
    Run(CapacityHeadset());
    EXPECT_EQ(FormatsOf(Hal(), 0), (std::vector<std::string>{"48000@1", "96000@2"}));
    // Capture formats of fewer than four channels come twice (with and without their mask).
    EXPECT_EQ(FormatsOf(Hal(), 1), (std::vector<std::string>{"48000@1", "48000@1"}));
    EXPECT_NE(Log().find("interface 1 alternate setting 1: 96000 Hz needs 384 bytes a packet, endpoint 0x01 carries "
                         "192; the format (2 channels, 16 bits) is not offered"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("interface 2 alternate setting 1: 96000 Hz needs 192 bytes a packet, endpoint 0x82 carries 98"),
              std::string::npos)
        << Log();
}

// A USB streaming terminal of 0 channels is taken (its count is not used); the stream's channels
// come from the format descriptor.
TEST_F(Uac10DeviceTest, AStreamingTerminalWithoutChannelsIsTaken) {
    Run(CapacityHeadset(0));
    EXPECT_NE(Log().find("UAC 1.0 input terminal 1: USB streaming terminal with bNrChannels 0"), std::string::npos)
        << Log();
    EXPECT_EQ(FormatsOf(Hal(), 0), (std::vector<std::string>{"48000@1", "96000@2"}));
}

// A render link over an IN data endpoint: that interface gets no stream and says so; the other
// interface's stream is built.
TEST_F(Uac10DeviceTest, AnEndpointAgainstItsLinkGetsNoStream) {
    Run(CapacityHeadset(2, 0x83));
    EXPECT_TRUE(FormatsOf(Hal(), 0).empty());
    EXPECT_FALSE(FormatsOf(Hal(), 1).empty());
    EXPECT_NE(Log().find("CHalUAC10::BuildStreams: streaming interface 1 links input terminal 1, which makes it a "
                         "render stream, but its data endpoint 0x83 is IN"),
              std::string::npos)
        << Log();
}

} // namespace
