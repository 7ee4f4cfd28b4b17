// The chip terminals and units with fixed pin type lists, made from the descriptors of a started
// UAC 1.0 headset as the chip builders make them: pin types, jack records, selection, the
// terminal types each accepts, the M5Q1 selector and the M5Q2 volume rounding.
#include "chip_terminal_fixture.h"

#include "M5Q1Units.h"
#include "M5Q2Units.h"
#include "W2F3Units.h"
#include "W2F5Units.h"

using namespace uac10test;

namespace {

constexpr ULONG kChipTags[] = {POOL_TAG("W2F5"), POOL_TAG("W2F3"), POOL_TAG("17R5"), POOL_TAG("09R2"),
                               POOL_TAG("QUIB")};

// Gives the tests the list the builders fill before the descriptor's init.
template <typename Terminal> class Open : public Terminal {
public:
    using Terminal::Terminal;
    FixedPinTypes& List() { return this->m_Pins; }
};

class ChipUnitTest : public ChipTerminalTest {
protected:
    ChipUnitTest() : ChipTerminalTest({std::begin(kChipTags), std::end(kChipTags)}) {}
    template <typename Terminal>
    Terminal* Output(ULONG id, std::vector<ULONG> before, ULONG code, ULONG flag, NTSTATUS expected = STATUS_SUCCESS) {
        auto* t = Make<Terminal>(POOL_TAG("W2F5"));
        for (ULONG c : before) {
            t->List().Append(c);
        }
        EXPECT_EQ(t->InitWithTerminalCodeAndFlag(DescriptorOf(id), Common(), Common(), code, flag), expected) << Log();
        return t;
    }
    template <typename Terminal> Terminal* Input(ULONG id) {
        auto* t = Make<Terminal>(POOL_TAG("W2F5"));
        EXPECT_EQ(t->InitWithConnectorType7(DescriptorOf(id), Common(), Common()), STATUS_SUCCESS) << Log();
        return t;
    }
};

std::vector<Record> FourJacks(ULONG connected) {
    return {{3, 0x00FF00, connected}, {0x0C, 0xFF8000, connected}, {0x30, 0, connected}, {0x600, 0, connected}};
}

TEST_F(ChipUnitTest, OutputJackRecordsFollowTheCurrentCodeAndTheJackConnectOption) {
    RunHeadset();
    // W2F3 speakers: four records; headphones: one green record; a buffer too small for the
    // records gets nothing and a failure.
    auto* w2f3Speaker = Output<Open<CW2F3OutputTerminal>>(6, {}, 1, 1);
    auto* w2f3Phones = Output<Open<CW2F3OutputTerminal>>(5, {}, 2, 0);
    EXPECT_EQ(JackCount(w2f3Speaker, 0), 4u);
    EXPECT_EQ(Jacks(w2f3Speaker, 0), FourJacks(1));
    EXPECT_EQ(Jacks(w2f3Speaker, 0, 100, STATUS_BUFFER_TOO_SMALL), std::vector<Record>{});
    EXPECT_EQ(JackCount(w2f3Phones, 0), 1u);
    EXPECT_EQ(Jacks(w2f3Phones, 0), (std::vector<Record>{{3, 0x00FF00, 1}}));

    // M5Q2 headphones: one green record; a position without a code fails.
    auto* m5q2 = Output<Open<CM5Q2OutputTerminal>>(5, {}, 2, 1);
    EXPECT_EQ(Jacks(m5q2, 0), (std::vector<Record>{{3, 0x00FF00, 1}}));
    EXPECT_EQ(JackCount(m5q2, 1, STATUS_UNSUCCESSFUL), 0u);
    EXPECT_EQ(Jacks(m5q2, 1, 144, STATUS_UNSUCCESSFUL), std::vector<Record>{});

    // W2F5 headphones with the list {1, 2}: four records for both positions, connected only at the
    // current code (2, the device's type).
    auto* w2f5 = Output<Open<CW2F5OutputTerminal>>(5, {1}, 2, 1);
    EXPECT_EQ(JackCount(w2f5, 0), 4u);
    EXPECT_EQ(JackCount(w2f5, 1), 4u);
    EXPECT_EQ(JackCount(w2f5, 2), 0u);
    EXPECT_EQ(Jacks(w2f5, 1), FourJacks(1));
    EXPECT_EQ(Jacks(w2f5, 0), FourJacks(0));
    EXPECT_EQ(Jacks(w2f5, 2), std::vector<Record>{}); // no code there: nothing written, success
    // A selection moves the connected records and is saved, without a device request.
    requests_.clear();
    EXPECT_EQ(w2f5->SelectPinType(1), STATUS_SUCCESS);
    EXPECT_EQ(w2f5->SelectPinType(14), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(Jacks(w2f5, 0), FourJacks(1));
    EXPECT_EQ(Jacks(w2f5, 1), FourJacks(0));
    kmodel::RegistryValue saved;
    ASSERT_TRUE(kmodel::RegistryGetValue(SettingsPath(), u"UACUnit05", &saved));
    EXPECT_EQ(saved.data, (std::vector<UCHAR>{1, 0, 0, 0}));

    // "SetJackConnect" marks every record connected.
    kmodel::RegistrySetDword(SettingsPath(), u"SetJackConnect", 1);
    EXPECT_EQ(Jacks(w2f5, 1), FourJacks(1));
    EXPECT_EQ(Jacks(w2f3Phones, 0), (std::vector<Record>{{3, 0x00FF00, 1}}));
}

TEST_F(ChipUnitTest, MicrophoneInputsReportTheirPinkJackButTheAltChipsReportsNone) {
    RunHeadset();
    auto* w2f5 = Input<CW2F5InputTerminal>(7);
    auto* m5q2 = Input<CM5Q2InputTerminal>(7);
    auto* alt = Input<CM5Q2AltInputTerminal>(7);
    auto* m5q1 = Input<CM5Q1InputTerminal>(7);
    for (ITerminal* t : std::initializer_list<ITerminal*>{w2f5, m5q2, m5q1}) {
        ULONG pinType = 0, count = 0, codes[5] = {};
        EXPECT_EQ(t->GetPinType(&pinType), STATUS_SUCCESS);
        EXPECT_EQ(pinType, 7u);
        EXPECT_EQ(t->GetPinTypeCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(t->GetPinTypes(codes), STATUS_SUCCESS);
        EXPECT_EQ(codes[0], 7u);
        EXPECT_EQ(JackCount(t, 0), 1u);
        EXPECT_EQ(Jacks(t, 0), (std::vector<Record>{{3, 0xFF0080, 1}}));
    }
    EXPECT_EQ(JackCount(m5q2, 1, STATUS_UNSUCCESSFUL), 0u);
    EXPECT_EQ(JackCount(alt, 0), 0u);
    EXPECT_EQ(Jacks(alt, 0), std::vector<Record>{});
    // The W2F5 input asks the device for its jacks as the generic terminal does; the M5Q2 one not.
    auto jackRequests = [this](UCHAR entity) {
        size_t n = 0;
        for (const SetupPacket& s : RequestsTo(entity)) {
            n += s.bRequest == 0x81 && s.wValue == 0x02FF ? 1 : 0;
        }
        return n;
    };
    requests_.clear();
    Input<CW2F5InputTerminal>(7);
    EXPECT_GT(jackRequests(7), 0u);
    requests_.clear();
    Input<CM5Q2InputTerminal>(7);
    EXPECT_EQ(jackRequests(7), 0u);
}

TEST_F(ChipUnitTest, OutputTerminalsTakeOnlyTheirChipsTerminalTypes) {
    // OT6 (speaker) reports 0x0603 as its current type, OT5 (headphones) 0x0402.
    Personality p;
    p.terminals[6].currentType = 0x0603;
    p.terminals[5].currentType = 0x0402;
    RunHeadset(p);
    Output<Open<CW2F5OutputTerminal>>(6, {}, 1, 1, STATUS_UNSUCCESSFUL);
    Output<Open<CW2F3OutputTerminal>>(5, {}, 2, 0, STATUS_UNSUCCESSFUL);
    // The headset type is the W2F5 chip's own.
    auto* headset = Output<Open<CW2F5OutputTerminal>>(5, {}, 2, 1);
    ULONG pinType = 0;
    headset->GetPinType(&pinType);
    EXPECT_EQ(pinType, 2u); // the device's type counts only with INITOTTYPEBYSEL
    // A speaker terminal on the M5Q2 chip: no node, success.
    auto* speaker = Output<Open<CM5Q2OutputTerminal>>(6, {}, 2, 1);
    EXPECT_EQ(NodeKinds(speaker), std::vector<ULONG>{});
}

TEST_F(ChipUnitTest, TheEffectFlagAddsADriverSideEffectNode) {
    RunHeadset();
    auto* flagged = Output<Open<CW2F5OutputTerminal>>(6, {}, 1, 1);
    auto* plain = Output<Open<CW2F5OutputTerminal>>(5, {}, 2, 0);
    // The effect comes first on the way to the terminal.
    EXPECT_EQ(NodeKinds(flagged), (std::vector<ULONG>{kNodeSwitchableEffect, kNodeSinkTerminal}));
    EXPECT_EQ(NodeKinds(plain), std::vector<ULONG>{kNodeSinkTerminal});
    // Its switch goes to no device.
    PUNIT effect = nullptr;
    flagged->GetLinkedNode(0, &effect);
    requests_.clear();
    auto* control = As<ISwitchableEffect>(effect, IID_ISwitchableEffect);
    EXPECT_EQ(control->SetEnable(1), STATUS_SUCCESS);
    EXPECT_TRUE(requests_.empty());
}

TEST_F(ChipUnitTest, M5Q1OutputsMakeTheirNodesFromTheCodeListAlone) {
    RunHeadset();
    struct Case {
        ULONG id, spdif, headphones;
        std::vector<ULONG> codes, kinds;
        ULONG pinType;
    };
    for (const Case& c : {Case{6, 0, 0, {1}, {kNodeSinkTerminal}, 1},
                          Case{5, 0, 1, {2}, {kNodeSinkTerminal}, 2},
                          Case{5, 1, 1, {2, 3}, {kNodePinTypeSelector, kNodeSinkTerminal, kNodeSinkTerminal}, 2}}) {
        SCOPED_TRACE(c.id);
        requests_.clear();
        auto* t = Make<CM5Q1OutputTerminal>(POOL_TAG("09R2"));
        ASSERT_EQ(t->InitWithJackFlags(DescriptorOf(c.id), Common(), Common(), c.spdif, c.headphones), STATUS_SUCCESS);
        EXPECT_TRUE(RequestsTo(c.id).empty());
        ULONG count = 0, codes[5] = {}, pinType = 0;
        t->GetPinTypeCount(&count);
        t->GetPinTypes(codes);
        t->GetPinType(&pinType);
        EXPECT_EQ(std::vector<ULONG>(codes, codes + count), c.codes);
        EXPECT_EQ(pinType, c.pinType);
        EXPECT_EQ(NodeKinds(t), c.kinds);
        EXPECT_EQ(JackCount(t, 0), 1u);
        PUNIT sink = nullptr; // the first made, at the list's end
        t->GetLinkedNode(static_cast<ULONG>(c.kinds.size() - 1), &sink);
        ULONG info[kTerminalInfoWords] = {};
        ASSERT_EQ(As<ITerminal>(sink, IID_ITerminal)->GetTerminalInfo(info), STATUS_SUCCESS);
        EXPECT_EQ(info[0], 0x003E02A4u);
    }
    EXPECT_EQ(Make<CM5Q1OutputTerminal>(POOL_TAG("09R2"))->InitWithJackFlags(nullptr, Common(), Common(), 0, 0),
              STATUS_INVALID_PARAMETER);
}

TEST_F(ChipUnitTest, TheM5Q1SelectorTakesEverySelectionWithoutARequest) {
    Run(SmallDevice([](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 3)
            .Uac1InputTerminal(2, 0x0201, 2, 3)
            .Uac1SelectorUnit(4, {1, 2})
            .Uac1OutputTerminal(3, 0x0301, 4);
    }));
    auto* selector = Make<CM5Q1SelectorUnit>(POOL_TAG("09R2"));
    ASSERT_EQ(selector->InitFromDescriptor(DescriptorOf(4), Common(), Common()), STATUS_SUCCESS);
    requests_.clear();
    for (ULONG input : {0u, 1u, 3u}) {
        EXPECT_EQ(selector->SetSelection(input), STATUS_SUCCESS) << input;
    }
    EXPECT_TRUE(RequestsTo(4).empty());
    ULONG selected = 0, inputs = 0;
    EXPECT_EQ(selector->GetSelection(&selected), STATUS_SUCCESS);
    EXPECT_EQ(RequestsTo(4).size(), 1u); // the device's own selection is still read
    EXPECT_EQ(selector->GetInputCount(&inputs), STATUS_SUCCESS);
    EXPECT_EQ(inputs, 2u);
}

TEST_F(ChipUnitTest, TheM5Q2VolumeSendsTheStepBelowAndSavesTheLevelAskedFor) {
    Personality p;
    p.ranges[{2, 2}] = {ControlRange{-0x4000, 0, 1}, ControlRange{-0x4000, 0, 1}, ControlRange{-0x4000, 0, 1}};
    Run(SmallDevice([](ConfigurationBuilder& b) {
            b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1FeatureUnit(2, 1, 1, {0x03, 0x00, 0x00}).Uac1OutputTerminal(3, 0x0302, 2);
        }),
        p);
    auto* unit = Make<CM5Q2FeatureUnit>(POOL_TAG("17R5"));
    ASSERT_EQ(unit->InitFromDescriptor(DescriptorOf(2), Common(), Common()), STATUS_SUCCESS) << Log();
    PUNIT volume = nullptr;
    for (ULONG i = 0, n = 0; unit->GetLinkedCount(&n), i < n; ++i) {
        PUNIT node = nullptr;
        unit->GetLinkedNode(i, &node);
        volume = node->GetKind() == kNodeVolume ? node : volume;
    }
    ASSERT_NE(dynamic_cast<CM5Q2VolumeNode*>(volume), nullptr);
    auto* level = As<ILevelControl>(volume, IID_ILevelControl);
    struct Case {
        LONG asked, sent;
    };
    // One wire step is 256 level units.
    for (Case c : {Case{-2600, -2816}, Case{-2560, -2560}, Case{-1, -256}, Case{0, 0}, Case{kLevelSilence, kLevelSilence}}) {
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(level->SetLevel(0, c.asked), STATUS_SUCCESS);
        const auto wire = model_->ControlValue(2, 2, 0);
        ASSERT_TRUE(wire.has_value());
        EXPECT_EQ(static_cast<SHORT>(*wire), c.asked == kLevelSilence ? SHORT(0x8000) : SHORT(c.sent / 256));
        LONG kept = 0;
        level->GetLevel(0, &kept);
        EXPECT_EQ(kept, c.asked);
    }
    EXPECT_EQ(level->SetLevel(5, 0), STATUS_INVALID_PARAMETER);
}

} // namespace
