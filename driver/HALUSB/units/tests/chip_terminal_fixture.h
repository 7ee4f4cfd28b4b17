// The chip terminals made by hand from the descriptors of a started UAC 1.0 headset, as the chip
// builders make them: IT1 USB -> OT5 headphones, OT6 speaker; IT7 microphone -> OT8 USB.
#pragma once

#include "uac10_fixture.h"

namespace uac10test {

// A jack record's channels, colour and connected word.
struct Record {
    ULONG mapping, color, connected;
    bool operator==(const Record&) const = default;
};

class ChipTerminalTest : public Uac10DeviceTest {
protected:
    // The chips' pool tags besides the generic ones.
    explicit ChipTerminalTest(std::vector<ULONG> chipTags) : chipTags_(std::move(chipTags)) {}

    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        tags.insert(tags.end(), chipTags_.begin(), chipTags_.end());
        return tags;
    }
    void Close() override {
        for (CUACUnit* unit : made_) {
            unit->NonDelegatingRelease();
        }
        made_.clear();
        Uac10DeviceTest::Close();
        kmodel::RegistryReset();
    }
    void RunHeadset(Personality p = {}) {
        Run(SmallDevice([](ConfigurationBuilder& b) {
                b.Uac1InputTerminal(1, 0x0101, 2, 3)
                    .Uac1OutputTerminal(5, 0x0302, 1)
                    .Uac1OutputTerminal(6, 0x0301, 1)
                    .Uac1InputTerminal(7, 0x0201, 1, 0)
                    .Uac1OutputTerminal(8, 0x0101, 7);
            }),
            std::move(p));
    }
    PDEVICECOMMON Common() const { return static_cast<IDeviceCommon*>(Hal()); }
    const UCHAR* DescriptorOf(ULONG id) const { return UsbUnit<CUACUnit>(id)->Descriptor(); }
    // A unit of the class with the next unit index, released by Close.
    template <typename Unit> Unit* Make(ULONG tag) {
        auto* unit = new (NonPagedPoolNx, tag) Unit(nullptr, Hal()->GetUsbUnitCount());
        unit->NonDelegatingAddRef();
        made_.push_back(unit);
        return unit;
    }
    // A unit's nodes in list order.
    static std::vector<PUNIT> Linked(CUACUnit* unit) {
        std::vector<PUNIT> nodes;
        ULONG count = 0;
        unit->GetLinkedCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PUNIT node = nullptr;
            unit->GetLinkedNode(i, &node);
            nodes.push_back(node);
        }
        return nodes;
    }
    // The records a jack description request wrote (up to four), each checked for the chips'
    // common analogue jack and for words 6 and 8 left as they were.
    static std::vector<Record> Jacks(ITerminal* t, ULONG position, ULONG bytes = 144,
                                     NTSTATUS expected = STATUS_SUCCESS) {
        JackRecord records[4];
        std::memset(records, 0xEE, sizeof(records));
        EXPECT_EQ(t->GetJackDescriptions(bytes, records, position), expected);
        std::vector<Record> out;
        for (const JackRecord& r : records) {
            if (r.channelMapping == 0xEEEEEEEE) {
                break;
            }
            EXPECT_EQ(r.connectionType, 1u);
            EXPECT_EQ(r.geoLocation, 1u);
            EXPECT_EQ(r.genLocation, 0u);
            EXPECT_EQ(r.portConnection, 0u);
            EXPECT_EQ(r.flags, 0xEEEEEEEEu); // words 6 and 8 untouched
            EXPECT_EQ(r.reserved, 0xEEEEEEEEu);
            out.push_back({r.channelMapping, r.color, r.connected});
        }
        return out;
    }
    static ULONG JackCount(ITerminal* t, ULONG position, NTSTATUS expected = STATUS_SUCCESS) {
        ULONG count = 99;
        EXPECT_EQ(t->GetJackCount(&count, position), expected);
        return count;
    }
    // The kinds of a unit's nodes in list order.
    static std::vector<ULONG> NodeKinds(CUACUnit* unit) {
        std::vector<ULONG> kinds;
        for (PUNIT node : Linked(unit)) {
            kinds.push_back(node->GetKind());
        }
        return kinds;
    }

    std::vector<CUACUnit*> made_;

private:
    std::vector<ULONG> chipTags_;
};

} // namespace uac10test
