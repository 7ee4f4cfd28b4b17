// The J4N8 chip's terminals made from the descriptors of a started UAC 1.0 headset as its builder
// makes them: the output's nodes per pin code list with the surround unit last, its jack records
// and selection; the microphone input's jack request and its fixed record.
#include "chip_terminal_fixture.h"

#include "J4N8Units.h"
#include "SurroundEffectUnit.h"

using namespace uac10test;

namespace {

constexpr ULONG kJ4N8Tag = POOL_TAG("J4N8");

class J4N8UnitTest : public ChipTerminalTest {
protected:
    J4N8UnitTest() : ChipTerminalTest({kJ4N8Tag}) {}
};

TEST_F(J4N8UnitTest, OutputNodesFollowThePinCodeListAndTheSurroundUnitComesLast) {
    struct Case {
        const char* name;
        ULONG terminal, spdif, headphones;
        std::vector<ULONG> codes;
        std::vector<ULONG> kinds; // of the linked nodes, in the order they were made
        ULONG pinType;            // of the terminal's type
    };
    const Case cases[] = {
        {"headphones {2}", 5, 0, 1, {2}, {kNodeSinkTerminal, kNodeEffectParams}, 2},
        {"speaker with S/PDIF {1, 3}",
         6,
         1,
         0,
         {1, 3},
         {kNodeSinkTerminal, kNodeSinkTerminal, kNodePinTypeSelector, kNodeEffectParams},
         1},
    };
    RunHeadset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG before = Hal()->GetUnitCount();
        requests_.clear();
        auto* t = Make<CJ4N8OutputTerminal>(kJ4N8Tag);
        ASSERT_EQ(t->InitWithJackFlags(DescriptorOf(c.terminal), Common(), Common(), c.spdif, c.headphones),
                  STATUS_SUCCESS)
            << Log();
        EXPECT_TRUE(RequestsTo(static_cast<UCHAR>(c.terminal)).empty()); // nodes from the list alone
        ULONG count = 0, codes[5] = {}, pinType = 0;
        ASSERT_EQ(t->GetPinTypeCount(&count), STATUS_SUCCESS);
        ASSERT_EQ(t->GetPinTypes(codes), STATUS_SUCCESS);
        EXPECT_EQ(std::vector<ULONG>(codes, codes + count), c.codes);
        ASSERT_EQ(t->GetPinType(&pinType), STATUS_SUCCESS);
        EXPECT_EQ(pinType, c.pinType);

        // The chain runs from the surround unit, upstream, to the terminal's own nodes.
        std::vector<PUNIT> nodes = Linked(t);
        ASSERT_EQ(nodes.size(), c.kinds.size());
        EXPECT_NE(dynamic_cast<CSurroundEffectUnit*>(nodes.front()), nullptr);
        // In the order they were made:
        std::sort(nodes.begin(), nodes.end(), [](PUNIT a, PUNIT b) { return a->GetIndex() < b->GetIndex(); });
        std::vector<ULONG> kinds;
        for (PUNIT node : nodes) {
            kinds.push_back(node->GetKind());
        }
        EXPECT_EQ(kinds, c.kinds);
        // Every node is on the HAL's list, indexed in order after those there before.
        ASSERT_EQ(Hal()->GetUnitCount(), before + nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(nodes[i]->GetIndex(), before + i);
            EXPECT_EQ(Node(static_cast<ULONG>(before + i)), nodes[i]);
        }
        // The sink nodes carry the chip's terminal information word.
        for (size_t k = 0; k < c.codes.size(); ++k) {
            ULONG info[kTerminalInfoWords] = {};
            auto* sink = dynamic_cast<ITerminal*>(nodes[k]);
            ASSERT_NE(sink, nullptr);
            ASSERT_EQ(sink->GetTerminalInfo(info), STATUS_SUCCESS);
            EXPECT_EQ(info[0], 0x6087u);
        }
        // The last node is the surround unit: a processing unit with its effect parameters.
        auto* surround = dynamic_cast<CSurroundEffectUnit*>(nodes.back());
        ASSERT_NE(surround, nullptr);
        PVOID processing = nullptr;
        ASSERT_EQ(surround->QueryInterface(IID_ISoftwareProcessing, &processing), STATUS_SUCCESS);
        static_cast<ISoftwareProcessing*>(processing)->Release();
        GUID guid{};
        ASSERT_EQ(surround->GetEffectGuid(&guid), STATUS_SUCCESS);
        EXPECT_EQ(guid, GUID_SurroundEffect);
        ULONG params = 0;
        ASSERT_EQ(surround->GetParamCount(&params), STATUS_SUCCESS);
        EXPECT_EQ(params, 17u);
    }
}

TEST_F(J4N8UnitTest, OutputJacksFollowTheCurrentCodeAndSelectionKeepsToTheList) {
    RunHeadset();
    auto* t = Make<CJ4N8OutputTerminal>(kJ4N8Tag);
    ASSERT_EQ(t->InitWithJackFlags(DescriptorOf(6), Common(), Common(), 1, 0), STATUS_SUCCESS) << Log();
    // Codes {1, 3}: a green jack for the speaker, none for S/PDIF.
    EXPECT_EQ(JackCount(t, 0), 1u);
    EXPECT_EQ(JackCount(t, 1), 0u);
    EXPECT_EQ(Jacks(t, 0, sizeof(JackRecord)), (std::vector<Record>{{3, 0x00FF00, 1}}));
    EXPECT_EQ(Jacks(t, 1), std::vector<Record>{});
    EXPECT_EQ(Jacks(t, 0, sizeof(JackRecord) - 1, STATUS_BUFFER_TOO_SMALL), std::vector<Record>{});
    // S/PDIF current: the speaker jack reads unplugged; the choice is saved, nothing is sent.
    requests_.clear();
    EXPECT_EQ(t->SelectPinType(3), STATUS_SUCCESS);
    EXPECT_EQ(t->SelectPinType(2), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(Jacks(t, 0), (std::vector<Record>{{3, 0x00FF00, 0}}));
    kmodel::RegistryValue saved;
    ASSERT_TRUE(kmodel::RegistryGetValue(SettingsPath(), u"UACUnit06", &saved));
    EXPECT_EQ(saved.data, (std::vector<UCHAR>{3, 0, 0, 0}));
    kmodel::RegistrySetDword(SettingsPath(), u"SetJackConnect", 1);
    EXPECT_EQ(Jacks(t, 0), (std::vector<Record>{{3, 0x00FF00, 1}}));
}

TEST_F(J4N8UnitTest, MicrophoneAsksForTheDeviceJacksButReportsItsFixedRecord) {
    // The device has a line-in jack of its own; the terminal still reports the pink microphone.
    Personality p;
    p.terminals[7].jacks = {{0x3, 0x00013000}};
    RunHeadset(p);
    requests_.clear();
    auto* t = Make<CJ4N8InputTerminal>(kJ4N8Tag);
    ASSERT_EQ(t->InitWithConnectorType7(DescriptorOf(7), Common(), Common()), STATUS_SUCCESS) << Log();
    size_t jackReads = 0;
    for (const SetupPacket& s : RequestsTo(7)) {
        jackReads += s.bmRequestType == 0xC1 && s.bRequest == 0x81 && s.wValue == 0x02FF ? 1 : 0;
    }
    EXPECT_EQ(jackReads, 2u); // the count, then the entries
    ULONG pinType = 0;
    ASSERT_EQ(t->GetPinType(&pinType), STATUS_SUCCESS);
    EXPECT_EQ(pinType, 7u);
    EXPECT_EQ(JackCount(t, 0), 1u);
    EXPECT_EQ(Jacks(t, 0, sizeof(JackRecord)), (std::vector<Record>{{3, 0xFF0080, 1}}));
    const std::vector<PUNIT> nodes = Linked(t);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetKind(), kNodeSourceTerminal);
}

TEST_F(J4N8UnitTest, AFailedJackEntriesReadEndsTheMicrophonesNodes) {
    Personality p;
    p.terminals[7].jacks = {{0x3, 0x00013000}, {0x4, 0x00013000}};
    // The count comes; the entries (17 bytes) stall.
    p.hook = [](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if (s.bRequest == 0x81 && s.wValue == 0x02FF && s.wLength > 9 && (s.wIndex >> 8) == 7) {
            return USBD_STATUS_STALL_PID;
        }
        return std::nullopt;
    };
    RunHeadset(p);
    const ULONG before = Hal()->GetUnitCount();
    auto* t = Make<CJ4N8InputTerminal>(kJ4N8Tag);
    EXPECT_FALSE(NT_SUCCESS(t->InitWithConnectorType7(DescriptorOf(7), Common(), Common())));
    EXPECT_EQ(Hal()->GetUnitCount(), before);
}

} // namespace
