// The DSP-hosting feature units on started simulated headsets (their HAL makes the chip feature
// units from the descriptors), their DSP effect nodes reached through the topology filter with
// real KS property requests, and the nodes' block processing in a stream engine's pass.
#include "DspFeatureUnits.h"
#include "DspMath.h"
#include "FloatingPointBracket.h"
#include "HalUAC20.h"
#include "SettingsRegistry.h"
#include "StreamEngineBase.h"
#include "UsbStreamBase.h"
#include "TopologyMiniport.h"
#include "chip_headsets.h"
#include "fade_run.h"
#include "fixed_pin_headsets.h"
#include "uac10_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <type_traits>
#include <cmath>
#include <cstring>

namespace {

using namespace uac10test;

// The class the test HALs make for every feature unit of a UAC 1.0 device.
DspFeatureUnitClass g_uac10Class = DspFeatureUnitClass::K9R2;

// A HAL of the generic class that makes the chip feature units: K7T4 for UAC 2.0, the class above
// for UAC 1.0.
template <typename Base> class DspHal : public Base {
public:
    using Base::Base;

protected:
    NTSTATUS CreateUsbUnit(const UCHAR* d, CUACUnit** unit, UCHAR controlInterface) override {
        if (d[2] != kUacFeatureUnit) {
            return Base::CreateUsbUnit(d, unit, controlInterface);
        }
        const DspFeatureUnitClass unitClass = std::is_same_v<Base, CHalUAC20> ? DspFeatureUnitClass::K7T4 : g_uac10Class;
        return CreateDspFeatureUnit(unitClass, d, this->GetUsbUnitCount(), static_cast<IDeviceCommon*>(this), unit,
                                    controlInterface);
    }
};

class DspDevice : public CUsbAudioDevice {
protected:
    NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown) override {
        CHalUAC10* hal = nullptr;
        if (halClass == HalClass::UAC10) {
            hal = new (NonPagedPoolNx, kHalUac10Tag) DspHal<CHalUAC10>(GetOuterUnknown(), GetVendorId(), GetProductId());
        } else if (halClass == HalClass::UAC20) {
            hal = new (NonPagedPoolNx, kHalUac20Tag) DspHal<CHalUAC20>(GetOuterUnknown(), GetVendorId(), GetProductId());
        } else {
            return CUsbAudioDevice::CreateHal(halClass, unknown);
        }
        if (hal == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return hal->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
    }
};

// A UAC 1.0 vendor table of 21 bytes whose master bitmap offers the vendor effect switch (0x8C).
// UAC 1.0: IT1 -> FU2 -> OT3, FU2 with the master controls given and volume on both channels.
DescriptorSet Uac1Device(USHORT master) {
    return SmallDevice([=](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 0).Uac1FeatureUnit(2, 1, 1, {master, 0x02, 0x02}).Uac1OutputTerminal(3, 0x0301, 2);
    });
}

// UAC 2.0: IT1 -> FU2 -> FU5 -> OT3, both feature units with a master mute and volume per channel.
DescriptorSet Uac2DspDevice() {
    return Uac2Device([](ConfigurationBuilder& b) {
        b.Uac2ClockSource(10, 0x03, 0x07)
            .Uac2InputTerminal(1, 0x0101, 10, 2, 0x3)
            .Uac2FeatureUnit(2, 1, {0x3, 0xC, 0xC})
            .Uac2FeatureUnit(5, 2, {0x3, 0xC, 0xC})
            .Uac2OutputTerminal(3, 0x0603, 5, 10);
    });
}

KSNODEPROPERTY_AUDIO_CHANNEL NodeProperty(const GUID& set, ULONG id, ULONG verb, ULONG node) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeProperty.NodeId = node;
    return r;
}

struct ParamsInstance {
    KSNODEPROPERTY node;
    ULONG first;
    ULONG count;
};

class DspTest : public Uac10DeviceTest {
protected:
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        for (ULONG tag : {POOL_TAG("UAC2"), POOL_TAG("UA20"), POOL_TAG("US20"), POOL_TAG("cloc"), kDspEffectTag,
                          kK7T4Tag, kQT309R2Tag, kK9R2Tag, POOL_TAG("DSPs"), kTopologyMiniportTag}) {
            tags.push_back(tag);
        }
        return tags;
    }
    CUsbAudioDevice* NewDevice() override { return new (NonPagedPoolNx, kUsbDeviceObjectTag) DspDevice(); }
    void TearDown() override {
        filter_.reset();
        Uac10DeviceTest::TearDown();
        g_uac10Class = DspFeatureUnitClass::K9R2;
    }
    void Close() override {
        filter_.reset();
        Uac10DeviceTest::Close();
    }

    // Runs the device and opens its topology filter, as the adapter registers it.
    void RunWithFilter(const DescriptorSet& set, Personality personality = {}, Speed speed = Speed::Full) {
        Run(set, std::move(personality), speed);
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx), STATUS_SUCCESS);
        PPORT port = nullptr;
        ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
        NTSTATUS status = port->Init(fdo_, nullptr, unknown, static_cast<IDeviceCommon*>(device_), nullptr);
        if (NT_SUCCESS(status)) {
            status = PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), port);
        }
        port->Release();
        unknown->Release();
        ASSERT_EQ(status, STATUS_SUCCESS);
        filter_ = pcmodel::Filter::Open(u"GlobalTopo", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
    }
    void RunUac1(DspFeatureUnitClass unitClass, USHORT master, Personality p = {}) {
        g_uac10Class = unitClass;
        p.unitMemory[2] = ready::EffectSwitchVendorTable();
        RunWithFilter(Uac1Device(master), std::move(p));
    }
    void RunUac2(Personality p = {}) {
        p.unitMemory[2] = ready::EffectSwitchExtendedBlock();
        p.unitMemory[5] = ready::EffectSwitchExtendedBlock();
        RunWithFilter(Uac2DspDevice(), std::move(p), Speed::High);
    }

    // The DSP nodes a unit linked, in the order they were made.
    std::vector<CDspEffectNode*> DspNodes(ULONG unitId) const {
        std::vector<CDspEffectNode*> nodes;
        auto* unit = UsbUnit<CUACUnit>(unitId);
        if (unit == nullptr) {
            ADD_FAILURE() << "no unit " << unitId << "\n" << Log();
            return nodes;
        }
        ULONG count = 0;
        unit->GetLinkedCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PUNIT node = nullptr;
            unit->GetLinkedNode(i, &node);
            if (node->GetKind() == kNodeSwitchableEffect) {
                nodes.push_back(static_cast<CDspEffectNode*>(node));
            }
        }
        std::sort(nodes.begin(), nodes.end(), [](CDspEffectNode* a, CDspEffectNode* b) {
            return a->GetIndex() < b->GetIndex();
        });
        return nodes;
    }
    // The topology filter's node id of a HAL node: terminals become pins and clocks nothing; of the
    // others, the last in the HAL's list is node 0.
    ULONG FilterNode(PUNIT node) const {
        ULONG position = 0, total = 0;
        for (ULONG i = 0; i < Hal()->GetUnitCount(); ++i) {
            PUNIT unit = nullptr;
            Hal()->GetUnit(i, &unit);
            const ULONG kind = unit->GetKind();
            if (kind == kNodeSourceTerminal || kind == kNodeSinkTerminal || kind == kNodeClock) {
                continue;
            }
            if (unit == node) {
                position = total;
            }
            ++total;
        }
        return total - 1 - position;
    }

    template <typename Request> pcmodel::PropertyResult Send(const Request& request, std::vector<BYTE>& value) {
        return filter_->Property(&request, sizeof(Request), value.empty() ? nullptr : value.data(),
                                 static_cast<ULONG>(value.size()));
    }
    NTSTATUS SetSwitch(ULONG node, LONG value) {
        std::vector<BYTE> v(4);
        std::memcpy(v.data(), &value, 4);
        return Send(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, node), v).status;
    }
    LONG GetSwitch(ULONG node) {
        std::vector<BYTE> v(4, 0xEE);
        EXPECT_EQ(Send(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, node), v).status,
                  STATUS_SUCCESS);
        LONG word = 0;
        std::memcpy(&word, v.data(), 4);
        return word;
    }
    NTSTATUS SetParams(ULONG node, ULONG first, std::vector<LONG> values) {
        std::vector<BYTE> v(8 + 4 * values.size());
        const ULONG count = static_cast<ULONG>(values.size());
        std::memcpy(v.data(), &first, 4);
        std::memcpy(v.data() + 4, &count, 4);
        if (!values.empty()) {
            std::memcpy(v.data() + 8, values.data(), 4 * values.size());
        }
        return Send(NodeProperty(KSPROPSETID_DvKind369C, kDvSwitchableParams, KSPROPERTY_TYPE_SET, node), v).status;
    }
    std::vector<LONG> GetParams(ULONG node) {
        ParamsInstance get{{{KSPROPSETID_DvKind369C, kDvSwitchableParams, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY},
                            node, 0},
                           0,
                           2};
        std::vector<BYTE> v(16);
        EXPECT_EQ(Send(get, v).status, STATUS_SUCCESS);
        LONG words[4];
        std::memcpy(words, v.data(), 16);
        return {words[2], words[3]};
    }
    // A saved value of the device's "Settings" key, or -1 when absent.
    LONG Saved(const std::u16string& name) const {
        kmodel::RegistryValue value;
        if (!kmodel::RegistryGetValue(SettingsPath(), name, &value) || value.data.empty()) {
            return -1;
        }
        LONG word = 0;
        std::memcpy(&word, value.data.data(), std::min<size_t>(4, value.data.size()));
        return word;
    }
    static std::u16string Name(ULONG index, int param = -1) {
        char text[16];
        std::snprintf(text, sizeof text, "Unit%02u_", unsigned(index));
        std::u16string name(text, text + std::strlen(text));
        if (param >= 0) {
            name += static_cast<char16_t>(u'0' + param);
        }
        return name;
    }

    std::unique_ptr<pcmodel::Filter> filter_;
};

// ---------------------------------------------------------------- units and nodes from descriptors

TEST_F(DspTest, EachChipUnitGetsItsDspNodesFromTheDescriptors) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> graph;
    };
    const Case cases[] = {
        {"K9R2 with mute", [&] { RunUac1(DspFeatureUnitClass::K9R2, 0x01); },
         {"IT1: 0 src(pin 0)", "FU2<-1: 3 effect<-0, 2 vol x2<-3, 1 mute x1<-2", "OT3<-2: 4 sink(pin 1)<-1"}},
        // The tail-aware node is made just before the mute node, so it sits downstream of it.
        {"QT309R2 with mute", [&] { RunUac1(DspFeatureUnitClass::QT309R2, 0x01); },
         {"IT1: 0 src(pin 0)", "FU2<-1: 4 effect<-0, 3 vol x2<-4, 2 mute x1<-3, 1 effect<-2",
          "OT3<-2: 5 sink(pin 1)<-1"}},
        // Without the mute control neither the mute node nor the tail-aware node; the rest stays.
        {"QT309R2 without mute", [&] { RunUac1(DspFeatureUnitClass::QT309R2, 0x00); },
         {"IT1: 0 src(pin 0)", "FU2<-1: 2 effect<-0, 1 vol x2<-2", "OT3<-2: 3 sink(pin 1)<-1"}},
        // Only unit 2 of the K7T4 hosts DSP nodes; unit 5 has its 0x8C control but no node for it.
        {"K7T4", [&] { RunUac2(); },
         {"?10: 0 kind12", "IT1: 1 src(pin 0)", "FU2<-1: 5 effect<-1, 4 vol x2<-5, 3 mute x1<-4, 2 effect<-3",
          "FU5<-2: 7 vol x2<-2, 6 mute x1<-7", "OT3<-5: 8 sink(pin 6)<-6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(Joined(DescribeGraph(Hal())), Joined(c.graph));
        // The UAC 1.0 stream builder puts the nodes of the render path into the engine, so the DSP
        // nodes run in its block pass.
        if (std::string(c.name) != "K7T4") {
            PSTREAMENGINE engine = nullptr;
            ASSERT_EQ(Hal()->GetStreamEngine(0, &engine), STATUS_SUCCESS);
            for (CDspEffectNode* node : DspNodes(2)) {
                bool found = false;
                for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
                    PUNIT unit = nullptr;
                    found = found || (NT_SUCCESS(engine->GetUnit(i, &unit)) && unit == static_cast<PUNIT>(node));
                }
                EXPECT_TRUE(found) << "node " << node->GetIndex();
            }
        }
        // Every DSP node has its effect objects, and the filter names it by the effect GUID.
        PPCFILTER_DESCRIPTOR d = nullptr;
        for (CDspEffectNode* node : DspNodes(2)) {
            EXPECT_NE(node->Dipole(), nullptr);
            GUID guid{};
            ASSERT_EQ(node->GetEffectGuid(&guid), STATUS_SUCCESS);
            EXPECT_EQ(guid, GUID_DspEffect);
            std::vector<BYTE> value(16);
            ASSERT_EQ(Send(NodeProperty(KSPROPSETID_DvKind369C, kDvSwitchableGuid, KSPROPERTY_TYPE_GET, FilterNode(node)),
                           value)
                          .status,
                      STATUS_SUCCESS);
            std::memcpy(&guid, value.data(), 16);
            EXPECT_EQ(guid, GUID_DspEffect);
        }
        (void)d;
        Close();
        requests_.clear();
    }
}

TEST_F(DspTest, TheQT309R2UnitTracesItsInitAndControlTests) {
    RunUac1(DspFeatureUnitClass::QT309R2, 0x01);
    const std::string log = Log();
    for (const char* line : {"@@ CQT309R2FeatureUnit::Init, HALUSB\\USBUAUnitQT309R2",
                             "@@ pFeature->bUnitID 2, CQT309R2FeatureUnit::Init",
                             "@@ UnitId 2, SrcId 1, CQT309R2FeatureUnit::InitFeatureUnit, HALUSB\\USBUAUnitQT309R2",
                             "ulCS 140, CheckFeatureSupported"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // A new dipole object reports selectors 1, families 0, tail on and mode 0; the tail-aware node
    // sets both selectors to 0 and turns the tail off with its family parameter 2.
    CHeadSetDipoleWrap fresh;
    EXPECT_EQ(fresh.GetSelector0(), 1u);
    EXPECT_EQ(fresh.GetSelector1(), 1u);
    EXPECT_EQ(fresh.GetFamily0(), 0u);
    EXPECT_EQ(fresh.GetFamily1(), 0u);
    EXPECT_EQ(fresh.GetMode(), 0u);
    kmodel::ClearDebugOutput();
    EXPECT_EQ(fresh.GetEnableTail(), 1u);
    EXPECT_EQ(Log(), "CHeadSetDipoleWrap m_bEnableTail = 1\n");
    const std::vector<CDspEffectNode*> nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->Dipole()->GetSelector1(), 0u);
    EXPECT_EQ(nodes[0]->Dipole()->GetEnableTail(), 0u);
    EXPECT_EQ(GetParams(FilterNode(nodes[0])), (std::vector<LONG>{0, 2}));
    EXPECT_EQ(GetParams(FilterNode(nodes[1])), (std::vector<LONG>{1, 0}));
}

// ---------------------------------------------------------------- properties

TEST_F(DspTest, SwitchAndParametersThroughTheTopologyFilter) {
    RunUac2();
    const std::vector<CDspEffectNode*> nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    CDspEffectNode* tail = nodes[0];
    CDspEffectNode* base = nodes[1];
    const ULONG tailId = FilterNode(tail), baseId = FilterNode(base);

    std::vector<BYTE> count(4);
    ASSERT_EQ(Send(NodeProperty(KSPROPSETID_DvKind369C, kDvSwitchableParamCount, KSPROPERTY_TYPE_GET, baseId), count)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(count[0], 2);
    std::vector<BYTE> support(40);
    EXPECT_EQ(
        Send(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_BASICSUPPORT, baseId), support)
            .status,
        STATUS_NOT_SUPPORTED);

    // The switch goes to the device's 0x8C control and is saved.
    requests_.clear();
    ASSERT_EQ(SetSwitch(baseId, 1), STATUS_SUCCESS);
    EXPECT_EQ(GetSwitch(baseId), 1);
    EXPECT_EQ(model_->ControlValue(2, 0x8C, 0), 1);
    EXPECT_EQ(Saved(Name(base->GetIndex())), 1);

    // Base node: parameter 0 out of range is skipped, parameter 1 taken as a flag; only what was
    // accepted is stored and saved.
    EXPECT_EQ(SetParams(baseId, 0, {5, 1}), STATUS_SUCCESS);
    EXPECT_EQ(GetParams(baseId), (std::vector<LONG>{1, 1}));
    EXPECT_EQ(Saved(Name(base->GetIndex(), 0)), -1);
    EXPECT_EQ(Saved(Name(base->GetIndex(), 1)), 1);
    EXPECT_EQ(base->Dipole()->GetFamily0(), 1u);
    EXPECT_EQ(base->Dipole()->GetFamily1(), 1u);
    EXPECT_EQ(SetParams(baseId, 0, {2}), STATUS_SUCCESS);
    EXPECT_EQ(base->Dipole()->GetSelector0(), 2u);
    EXPECT_EQ(Saved(Name(base->GetIndex(), 0)), 2);
    EXPECT_EQ(SetParams(baseId, 1, {7}), STATUS_SUCCESS); // any family value is a flag
    EXPECT_EQ(GetParams(baseId), (std::vector<LONG>{2, 7}));

    // Refused: nothing acceptable, past the parameters, no values; nothing changes.
    struct Refused {
        const char* what;
        ULONG node;
        ULONG first;
        std::vector<LONG> values;
    };
    for (const Refused& r : {Refused{"selector 3", baseId, 0, {3}}, Refused{"negative selector", baseId, 0, {-1}},
                             Refused{"past the end", baseId, 1, {0, 0}}, Refused{"first 2", baseId, 2, {0}},
                             Refused{"no values", baseId, 0, {}},
                             Refused{"tail-aware selector 9", tailId, 0, {9}}}) {
        SCOPED_TRACE(r.what);
        const std::vector<LONG> before = GetParams(r.node);
        EXPECT_EQ(SetParams(r.node, r.first, r.values), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(GetParams(r.node), before);
    }
    EXPECT_EQ(Saved(Name(base->GetIndex(), 0)), 2);

    // Tail-aware node: family 2 means family 0 with the tail off.
    EXPECT_EQ(SetParams(tailId, 1, {1}), STATUS_SUCCESS);
    EXPECT_EQ(tail->Dipole()->GetFamily0(), 1u);
    EXPECT_EQ(SetParams(tailId, 1, {2}), STATUS_SUCCESS);
    EXPECT_EQ(tail->Dipole()->GetFamily0(), 0u);
    EXPECT_EQ(tail->Dipole()->GetFamily1(), 0u);
    EXPECT_EQ(tail->Dipole()->GetEnableTail(), 0u);
    EXPECT_EQ(GetParams(tailId), (std::vector<LONG>{0, 2}));
    EXPECT_EQ(Saved(Name(tail->GetIndex(), 1)), 2);
    // A family from 3 (or below 0) is taken, stored and saved, and changes nothing in the dipole;
    // beside a refused selector it is taken alone.
    for (const LONG family : {3, -2}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(SetParams(tailId, 0, {9, family}), STATUS_SUCCESS);
        EXPECT_EQ(GetParams(tailId), (std::vector<LONG>{0, family}));
        EXPECT_EQ(Saved(Name(tail->GetIndex(), 1)), family);
        EXPECT_EQ(tail->Dipole()->GetFamily0(), 0u);
        EXPECT_EQ(tail->Dipole()->GetEnableTail(), 0u);
    }
}

// A tail-aware node (K7T4, QT309R2) takes a family from 3 without touching the dipole: after
// family 1 the families stay 1, where family 2 would have made them 0.
TEST_F(DspTest, ATailAwareNodeKeepsFamilyOnesStateForAFamilyFromThree) {
    for (const char* nodeClass : {"K7T4", "QT309R2"}) {
        SCOPED_TRACE(nodeClass);
        const bool k7t4 = std::strcmp(nodeClass, "K7T4") == 0;
        if (k7t4) {
            RunUac2();
        } else {
            RunUac1(DspFeatureUnitClass::QT309R2, 0x01);
        }
        const std::vector<CDspEffectNode*> nodes = DspNodes(2);
        ASSERT_EQ(nodes.size(), 2u);
        CDspEffectNode* tail = nodes[0];
        ASSERT_TRUE(k7t4 ? dynamic_cast<CK7T4EffectNode*>(tail) != nullptr
                         : dynamic_cast<CQT309R2EffectNode*>(tail) != nullptr);
        const ULONG id = FilterNode(tail);
        ASSERT_EQ(SetParams(id, 1, {1}), STATUS_SUCCESS);
        ASSERT_EQ(tail->Dipole()->GetFamily0(), 1u);
        EXPECT_EQ(SetParams(id, 1, {3}), STATUS_SUCCESS);
        EXPECT_EQ(GetParams(id)[1], 3);
        EXPECT_EQ(Saved(Name(tail->GetIndex(), 1)), 3);
        EXPECT_EQ(tail->Dipole()->GetFamily0(), 1u);
        EXPECT_EQ(tail->Dipole()->GetFamily1(), 1u);
        EXPECT_EQ(tail->Dipole()->GetEnableTail(), 0u);
        TearDown();
        SetUp();
    }
}

// The simulated chip headsets of the families whose feature unit 2 hosts the effect switch: a
// switch through the topology filter reaches the device as a SET_CUR of control 0x8C.
TEST_F(DspTest, TheM5Q1AndK7T4SwitchesReachTheDevice) {
    struct Case {
        const char* chip;
        ready::ReadyDevice device;
        bool uac2;
    };
    const Case cases[] = {
        {"M5Q1", ready::FixedPinHeadset({{0x0301, 0x0302}}), false},
        {"M5Q1 Alt", ready::FixedPinHeadset({{0x0302}, 0, true}), false},
        {"M5Q1 Ext", ready::FixedPinHeadset({{0x0302}, 0, true}), false},
        {"K7T4", ready::JackOutputsHeadset20(), true},
        {"K7T4 Alt", ready::JackOutputsHeadset20(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        const ready::ReadyDevice d = ready::WithChip(c.device, ready::FindChipPersonality(c.chip));
        kmodel::ClearDebugOutput();
        RunWithFilter(d.set, d.personality, d.speed);
        const std::vector<CDspEffectNode*> nodes = DspNodes(2);
        ASSERT_FALSE(nodes.empty()) << Log();
        if (!c.uac2) {
            // The M5Q1 chips' unit 2, and no other, is the QT309R2 unit: its trace names it, and its
            // tail-aware node comes first with the tail off.
            const std::string log = Log();
            const std::string trace = "@@ pFeature->bUnitID ";
            const size_t at = log.find(trace);
            EXPECT_EQ(log.compare(at, trace.size() + 28, trace + "2, CQT309R2FeatureUnit::Init"), 0) << log;
            EXPECT_EQ(log.find(trace, at + 1), std::string::npos) << log;
            EXPECT_EQ(GetParams(FilterNode(nodes[0])), (std::vector<LONG>{0, 2}));
        }
        for (CDspEffectNode* node : nodes) {
            for (const LONG value : {1, 0}) {
                requests_.clear();
                ASSERT_EQ(SetSwitch(FilterNode(node), value), STATUS_SUCCESS);
                EXPECT_EQ(GetSwitch(FilterNode(node)), value);
                // A SET_CUR of the control to unit 2 (vendor on UAC 1.0, class on UAC 2.0), whose
                // data byte the device holds.
                const std::vector<SetupPacket> sent = RequestsTo(2);
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0].bmRequestType & 0x80, 0);
                EXPECT_EQ(sent[0].bmRequestType & 0x60, c.uac2 ? 0x20 : 0x40);
                EXPECT_EQ(sent[0].wValue >> 8, 0x8C);
                EXPECT_EQ(model_->ControlValue(2, 0x8C, 0), value);
            }
        }
        Close();
    }
}

TEST_F(DspTest, ARefusedSwitchChangesNothingOnEitherNode) {
    Personality p;
    bool refuse = false;
    p.hook = [&](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if (refuse && (s.bmRequestType & 0x80) == 0 && (s.wValue >> 8) == 0x8C) {
            return USBD_STATUS_STALL_PID;
        }
        return std::nullopt;
    };
    RunUac2(std::move(p));
    const std::vector<CDspEffectNode*> nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    refuse = true;
    // The request's status comes back; the switch, its change flags and its saved byte stay, so
    // the processing keeps its path too.
    for (CDspEffectNode* node : nodes) {
        SCOPED_TRACE(node->GetIndex());
        const LONG saved = Saved(Name(node->GetIndex()));
        // A processing pass takes the flags of the start.
        PSOFTWAREPROCESSING processing = As<ISoftwareProcessing>(static_cast<PUNIT>(node), IID_ISoftwareProcessing);
        ASSERT_EQ(processing->Process(nullptr, nullptr, 0), STATUS_SUCCESS);
        ASSERT_EQ(node->ChangeFlag(0), 0);
        EXPECT_EQ(SetSwitch(FilterNode(node), 1), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(GetSwitch(FilterNode(node)), 0);
        EXPECT_EQ(Saved(Name(node->GetIndex())), saved);
        EXPECT_EQ(node->ChangeFlag(0), 0);
        EXPECT_EQ(node->Switch(), 0u);
    }
}

TEST_F(DspTest, SwitchAndParametersComeBackAfterARestart) {
    RunUac2();
    std::vector<CDspEffectNode*> nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    const ULONG tailIndex = nodes[0]->GetIndex(), baseIndex = nodes[1]->GetIndex();
    ASSERT_EQ(SetSwitch(FilterNode(nodes[1]), 1), STATUS_SUCCESS);
    ASSERT_EQ(SetParams(FilterNode(nodes[1]), 0, {0, 1}), STATUS_SUCCESS);
    ASSERT_EQ(SetParams(FilterNode(nodes[0]), 0, {2, 1}), STATUS_SUCCESS);
    Close();
    requests_.clear();

    // The device forgets; the driver's saved values come back and the switch goes out again.
    RunUac2();
    nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    ASSERT_EQ(nodes[0]->GetIndex(), tailIndex);
    ASSERT_EQ(nodes[1]->GetIndex(), baseIndex);
    EXPECT_EQ(GetSwitch(FilterNode(nodes[1])), 1);
    EXPECT_EQ(model_->ControlValue(2, 0x8C, 0), 1);
    EXPECT_EQ(GetParams(FilterNode(nodes[1])), (std::vector<LONG>{0, 1}));
    EXPECT_EQ(nodes[1]->Dipole()->GetSelector0(), 0u);
    EXPECT_EQ(nodes[1]->Dipole()->GetFamily0(), 1u);
    EXPECT_EQ(GetParams(FilterNode(nodes[0])), (std::vector<LONG>{2, 1}));
    EXPECT_EQ(nodes[0]->Dipole()->GetSelector0(), 2u);
    EXPECT_EQ(nodes[0]->Dipole()->GetFamily0(), 1u);
    const std::u16string settings = SettingsPath();
    Close();

    // A saved selector a request would refuse is ignored at start; a saved family of 9 is kept, as
    // a request would keep it, and leaves the tail-aware dipole as its set-up made it.
    const std::vector<UCHAR> bad = {9, 0, 0, 0};
    ASSERT_TRUE(kmodel::RegistrySetValue(settings, Name(tailIndex, 0), REG_BINARY, bad));
    ASSERT_TRUE(kmodel::RegistrySetValue(settings, Name(tailIndex, 1), REG_BINARY, bad));
    RunUac2();
    nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(GetParams(FilterNode(nodes[0])), (std::vector<LONG>{0, 9}));
    EXPECT_EQ(nodes[0]->Dipole()->GetFamily0(), 0u);
    EXPECT_NE(Log().find("saved parameter 0 (9) is out of range"), std::string::npos) << Log();
}

// ---------------------------------------------------------------- processing

WAVEFORMATEXTENSIBLE Pcm(WORD channels, ULONG rate = 48000, WORD bits = 16) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// A stream engine of its own that runs the node in its block pass.
class PassEngine : public CStreamEngineBase {
public:
    explicit PassEngine(const WAVEFORMATEXTENSIBLE& f) : CStreamEngineBase(1) {
        Init(0, 0);
        AllocateWorkBuffers();
        m_CurrentWaveFormat = f;
    }
};

struct Block {
    std::vector<std::vector<float>> ch;
    std::vector<float*> table;
    Block(ULONG channels, ULONG frames) : ch(channels, std::vector<float>(frames)), table(channels) {
        for (ULONG c = 0; c < channels; ++c) {
            table[c] = ch[c].data();
        }
    }
};

class DspProcessingTest : public DspTest {
protected:
    void SetUp() override {
        DspTest::SetUp();
        RunUac2();
        const std::vector<CDspEffectNode*> nodes = DspNodes(2);
        ASSERT_EQ(nodes.size(), 2u);
        node_ = nodes[1];
        id_ = FilterNode(node_);
    }
    void TearDown() override {
        if (engine_ != nullptr) {
            engine_->NonDelegatingRelease();
            engine_ = nullptr;
        }
        DspTest::TearDown();
    }
    void Start(const WAVEFORMATEXTENSIBLE& f) {
        format_ = f;
        engine_ = new (NonPagedPoolNx, POOL_TAG("test")) PassEngine(f);
        engine_->NonDelegatingAddRef();
        PSOFTWAREPROCESSING processing = As<ISoftwareProcessing>(static_cast<PUNIT>(node_), IID_ISoftwareProcessing);
        ASSERT_EQ(engine_->AddProcessingUnit(processing), STATUS_SUCCESS);
        ASSERT_EQ(processing->SetProcessingFormat(&format_), STATUS_SUCCESS);
    }
    // One block through the engine's pass at dispatch level inside the float bracket, as the
    // engine's ProcessBuffer runs it from a USB completion.
    void Pass(float* const* table, ULONG frames) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        {
            CFloatingPointBracket bracket;
            EXPECT_EQ(engine_->RunProcessingUnits(const_cast<float**>(table), frames, 0), STATUS_SUCCESS);
        }
        KeLowerIrql(old);
    }
    void Pass(Block& b, ULONG frames) { Pass(b.table.data(), frames); }
    // Steady blocks of a constant per channel until the chains' delay has passed.
    Block Constant(const std::vector<float>& levels, ULONG frames = 480, int blocks = 4) {
        Block b(static_cast<ULONG>(levels.size()), frames);
        for (int k = 0; k < blocks; ++k) {
            for (size_t c = 0; c < levels.size(); ++c) {
                std::fill(b.ch[c].begin(), b.ch[c].end(), levels[c]);
            }
            Pass(b, frames);
        }
        return b;
    }

    CDspEffectNode* node_ = nullptr;
    ULONG id_ = 0;
    PassEngine* engine_ = nullptr;
    WAVEFORMATEXTENSIBLE format_{};
};

TEST_F(DspProcessingTest, TheSwitchChoosesTheFoldDownOrThePlainCopy) {
    Start(Pcm(8));
    ASSERT_EQ(SetSwitch(id_, 0), STATUS_SUCCESS);
    const std::vector<float> in = {0.10f, 0.02f, 0.05f, 0.03f, 0.04f, 0.06f, 0.01f, 0.07f};
    Block b = Constant(in);
    EXPECT_EQ(node_->FadeState(), CDspEffectNode::kSteady);
    // FL + 0.707 C + LFE + BL + SL and FR + 0.707 C + LFE + BR + SR; the other channels as they came.
    const float left = 0.10f + 0.707f * 0.05f + 0.03f + 0.04f + 0.01f;
    const float right = 0.02f + 0.707f * 0.05f + 0.03f + 0.06f + 0.07f;
    EXPECT_NEAR(b.ch[0][479], left, 1e-6f);
    EXPECT_NEAR(b.ch[1][479], right, 1e-6f);
    for (ULONG c = 2; c < 8; ++c) {
        EXPECT_NEAR(b.ch[c][479], in[c], 1e-6f) << c;
    }
    // Switched on: the plain copy after the first chain's gain of 2, its ears the fold of it.
    ASSERT_EQ(SetSwitch(id_, 1), STATUS_SUCCESS);
    b = Constant(in);
    EXPECT_NEAR(b.ch[0][479], 2.0f * left, 1e-6f);
    EXPECT_NEAR(b.ch[1][479], 2.0f * right, 1e-6f);
    for (ULONG c = 2; c < 8; ++c) {
        EXPECT_NEAR(b.ch[c][479], 2.0f * in[c], 1e-6f) << c;
    }
}

// A 1 kHz sine on channel 0 of an 8-channel stream, and the largest step of an output.
struct SineRun {
    static constexpr float kAmplitude = 0.2f;
    static constexpr float kW = 2.0f * 3.14159265f * 1000.0f / 48000.0f;
    // The louder path (plain, gain 2) bounds the sine's own step.
    static constexpr float kOwnStep = 2 * kAmplitude * kW;
    static float LargestStep(const std::vector<float>& x) {
        float largest = 0;
        for (size_t i = 1; i < x.size(); ++i) {
            largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
        }
        return largest;
    }
};

TEST_F(DspProcessingTest, ASwitchFadesThroughSilenceWithoutAStepOnASine) {
    struct Case {
        const char* what;
        LONG to;
        ULONG frames;
    };
    // 48 kHz: 96 frames out, 96 in, across blocks of any length.
    for (const Case& c : {Case{"on, 480-frame blocks", 1, 480}, Case{"off, 480-frame blocks", 0, 480},
                          Case{"on, 192-frame blocks", 1, 192}, Case{"off, 120-frame blocks", 0, 120},
                          Case{"on, 48-frame blocks", 1, 48}, Case{"off, 441-frame blocks", 0, 441}}) {
        SCOPED_TRACE(c.what);
        Start(Pcm(8));
        ASSERT_EQ(SetSwitch(id_, 1 - c.to), STATUS_SUCCESS);
        const float amplitude = SineRun::kAmplitude, w = SineRun::kW;
        ULONG t = 0;
        Block b(8, c.frames);
        auto sine = [&](ULONG frames) {
            for (ULONG i = 0; i < frames; ++i, ++t) {
                b.ch[0][i] = amplitude * std::sin(w * static_cast<float>(t));
                for (ULONG ch = 1; ch < 8; ++ch) {
                    b.ch[ch][i] = 0;
                }
            }
            Pass(b, frames);
        };
        const int warm = static_cast<int>(2880 / c.frames);
        for (int k = 0; k < warm; ++k) {
            sine(c.frames);
        }
        std::vector<float> out(b.ch[0].begin(), b.ch[0].end());
        ASSERT_EQ(SetSwitch(id_, c.to), STATUS_SUCCESS);
        const int blocks = static_cast<int>(192 / c.frames) + 2;
        for (int k = 0; k < blocks; ++k) {
            sine(c.frames);
            out.insert(out.end(), b.ch[0].begin(), b.ch[0].end());
        }
        EXPECT_EQ(node_->FadeState(), CDspEffectNode::kSteady);
        // The gain moves by at most 1/95 per frame.
        const float fadeStep = 2 * amplitude / 95.0f;
        EXPECT_LE(SineRun::LargestStep(out), SineRun::kOwnStep + fadeStep + 1e-5f);
        const size_t change = c.frames;
        EXPECT_NEAR(out[change + 95], 0.0f, 1e-6f); // silence at the turn
        EXPECT_NEAR(out[change + 96], 0.0f, 1e-6f);
        // After the fade the new path plays: twice the sine when on, the sine itself when off.
        const float gain = c.to != 0 ? 2.0f : 1.0f;
        const size_t late = out.size() - 1;
        const ULONG tLate = t - 1 - 256; // the chains delay by 256 frames
        EXPECT_NEAR(out[late], gain * amplitude * std::sin(w * static_cast<float>(tLate)), 1e-4f);
        engine_->NonDelegatingRelease();
        engine_ = nullptr;
    }
}

TEST_F(DspProcessingTest, SwitchingBackDuringTheDipTurnsItAroundWithoutAStep) {
    // 48-frame blocks; the switch goes back at 0 %, 50 % or 90 % of the 192-frame dip (the first
    // block boundary there): no step beyond twice the sine's own, and the old path at the end.
    for (const ULONG percent : {0u, 50u, 90u}) {
        for (const LONG from : {0, 1}) {
            SCOPED_TRACE("back at " + std::to_string(percent) + " %, from " + std::to_string(from));
            Start(Pcm(8));
            ASSERT_EQ(SetSwitch(id_, from), STATUS_SUCCESS);
            constexpr ULONG kBlock = 48, kChange = 2880;
            const ULONG back = kChange + (percent * 192 / 100 + kBlock - 1) / kBlock * kBlock;
            const ULONG end = back + 960;
            Block b(8, kBlock);
            std::vector<float> out;
            for (ULONG t0 = 0; t0 < end; t0 += kBlock) {
                if (t0 == kChange) {
                    ASSERT_EQ(SetSwitch(id_, 1 - from), STATUS_SUCCESS);
                }
                if (t0 == back) {
                    ASSERT_EQ(SetSwitch(id_, from), STATUS_SUCCESS);
                }
                for (ULONG i = 0; i < kBlock; ++i) {
                    b.ch[0][i] = SineRun::kAmplitude * std::sin(SineRun::kW * static_cast<float>(t0 + i));
                    for (ULONG ch = 1; ch < 8; ++ch) {
                        b.ch[ch][i] = 0;
                    }
                }
                Pass(b, kBlock);
                if (t0 + kBlock >= kChange) {
                    out.insert(out.end(), b.ch[0].begin(), b.ch[0].end());
                }
            }
            EXPECT_LE(SineRun::LargestStep(out), 2 * SineRun::kOwnStep);
            EXPECT_EQ(node_->FadeState(), CDspEffectNode::kSteady);
            const float gain = from != 0 ? 2.0f : 1.0f;
            EXPECT_NEAR(out.back(), gain * SineRun::kAmplitude * std::sin(SineRun::kW * static_cast<float>(end - 1 - 256)),
                        1e-4f);
            engine_->NonDelegatingRelease();
            engine_ = nullptr;
        }
    }
}

// Every node variant on every channel count it takes: a switch, and a reversal in the fall or in
// the rise of its fade. No fault, no NaN or infinity, and the ears step no further than the
// louder steady path does.
TEST_F(DspProcessingTest, EveryVariantSwitchesAndReversesOnOneToEightChannels) {
    auto check = [&](const char* variant) {
        SCOPED_TRACE(variant);
        for (ULONG channels = 1; channels <= 8; ++channels) {
            for (const LONG from : {0, 1}) {
                for (const ULONG reverseAfter : {48u, 144u}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels, from " + std::to_string(from) + ", back after " +
                                 std::to_string(reverseAfter));
                    Start(Pcm(static_cast<WORD>(channels)));
                    const fadetest::FadeRun run = fadetest::RunSwitchAndReversal(
                        channels, from, reverseAfter,
                        [&](LONG value) { ASSERT_EQ(node_->SetEnable(static_cast<UCHAR>(value)), STATUS_SUCCESS); },
                        [&](float* const* table, ULONG frames) { Pass(table, frames); });
                    EXPECT_TRUE(run.finite);
                    EXPECT_GT(run.steadyPeak, 0.05f);
                    EXPECT_LE(run.fadeStep, run.Bound());
                    EXPECT_EQ(node_->FadeState(), CDspEffectNode::kSteady);
                    engine_->NonDelegatingRelease();
                    engine_ = nullptr;
                }
            }
        }
    };
    // The UAC 2.0 unit 2: the K7T4 node, then the base node.
    std::vector<CDspEffectNode*> nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    ASSERT_NE(dynamic_cast<CK7T4EffectNode*>(nodes[0]), nullptr);
    node_ = nodes[0];
    check("K7T4");
    node_ = nodes[1];
    check("base");
    auto* soft = new (NonPagedPoolNx, kDspEffectTag) CSoftEffectNode(nullptr, 40);
    soft->AddRef();
    ASSERT_EQ(soft->Attach(nullptr, 0x8C, fdo_), STATUS_SUCCESS);
    node_ = soft;
    check("software");
    node_ = nullptr;
    soft->Release();
    Close();
    RunUac1(DspFeatureUnitClass::QT309R2, 0x01);
    nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 2u);
    ASSERT_NE(dynamic_cast<CQT309R2EffectNode*>(nodes[0]), nullptr);
    node_ = nodes[0];
    check("QT309R2");
}

TEST_F(DspProcessingTest, BlocksTheNodeDoesNotFoldPassUnchanged) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
    };
    WAVEFORMATEXTENSIBLE floating = Pcm(8, 48000, 32);
    floating.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    WAVEFORMATEXTENSIBLE raw = Pcm(8);
    raw.SubFormat = RawDataSubFormat;
    for (const Case& c : {Case{"float", floating}, Case{"raw data", raw}, Case{"stereo", Pcm(2)}}) {
        SCOPED_TRACE(c.what);
        Start(c.format);
        ASSERT_EQ(SetSwitch(id_, 1), STATUS_SUCCESS);
        const ULONG n = c.format.Format.nChannels;
        Block b(n, 480);
        for (ULONG ch = 0; ch < n; ++ch) {
            for (ULONG i = 0; i < 480; ++i) {
                b.ch[ch][i] = 0.01f * static_cast<float>(ch + 1) + 1e-5f * static_cast<float>(i);
            }
        }
        const Block before = b;
        Pass(b, 480);
        EXPECT_EQ(b.ch, before.ch);
        EXPECT_EQ(node_->FadeState(), CDspEffectNode::kSteady);
        engine_->NonDelegatingRelease();
        engine_ = nullptr;
    }
    // The chains were given the float form of the format.
    GUID subFormat;
    std::memcpy(&subFormat, &node_->FloatFormat().SubFormat, sizeof subFormat); // the format is packed
    EXPECT_EQ(subFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(node_->FloatFormat().Format.nBlockAlign, 8);
}

// The node still owns the ears of what it is given: the other channels are folded in, nothing
// else changes.
TEST_F(DspProcessingTest, ANodeWithoutItsEffectObjectsKeepsItsSwitchAndOnlyFoldsTheEars) {
    Close();
    kmodel::FailAllocationsWithTag(kDspEffectTag);
    RunUac2();
    kmodel::ClearPoolFaults();
    EXPECT_NE(Log().find("no work buffers; the effect does not run in the driver"), std::string::npos) << Log();
    node_ = DspNodes(2)[1];
    id_ = FilterNode(node_);
    EXPECT_EQ(node_->Dipole(), nullptr);
    EXPECT_EQ(SetSwitch(id_, 1), STATUS_SUCCESS);
    EXPECT_EQ(GetSwitch(id_), 1);
    EXPECT_EQ(SetParams(id_, 0, {2, 1}), STATUS_SUCCESS);
    EXPECT_EQ(GetParams(id_), (std::vector<LONG>{2, 1}));
    Start(Pcm(8));
    Block b(8, 480);
    for (ULONG ch = 0; ch < 8; ++ch) {
        std::fill(b.ch[ch].begin(), b.ch[ch].end(), 0.1f * static_cast<float>(ch));
    }
    Block expected(8, 480);
    for (ULONG ch = 0; ch < 8; ++ch) {
        std::copy(b.ch[ch].begin(), b.ch[ch].end(), expected.ch[ch].begin());
    }
    RemixChannels(expected.table.data(), 8, 2, 480, true);
    Pass(b, 480);
    EXPECT_EQ(b.ch, expected.ch);
}

// The node of outputs whose effect runs only in the driver: no device request for its switch.
TEST_F(DspTest, TheSoftwareNodeKeepsItsSwitchWithoutTheDevice) {
    RunUac2();
    auto* node = new (NonPagedPoolNx, kDspEffectTag) CSoftEffectNode(nullptr, 40);
    node->AddRef();
    ASSERT_EQ(node->Attach(nullptr, 0x8C, fdo_), STATUS_SUCCESS);
    ASSERT_NE(node->Dipole(), nullptr);
    requests_.clear();
    EXPECT_EQ(node->SetEnable(1), STATUS_SUCCESS);
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(Saved(Name(40)), 1);
    EXPECT_EQ(node->ChangeFlag(0), 1);
    EXPECT_EQ(node->ReadBackValues(), STATUS_INVALID_PARAMETER);
    node->Release();
    // A new node takes the saved switch.
    node = new (NonPagedPoolNx, kDspEffectTag) CSoftEffectNode(nullptr, 40);
    node->AddRef();
    ASSERT_EQ(node->Attach(nullptr, 0x8C, fdo_), STATUS_SUCCESS);
    UCHAR enable = 0;
    EXPECT_EQ(node->GetEnable(&enable), STATUS_SUCCESS);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(node->Switch(), 1u);
    node->Release();
}

// ---------------------------------------------------------------- end to end

// A render client of a USB stream that writes one fixed 16-bit frame into every data request.
struct FrameClient {
    StreamClientRecord* record = nullptr;
    std::vector<std::int16_t> frame;
    static void Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<FrameClient*>(context);
        auto* message = static_cast<StreamMessage*>(argument1);
        if (message->record == nullptr || message->record != self->record || message->code != kStreamMessageRenderData ||
            !self->record->started) {
            return;
        }
        auto* buffer = reinterpret_cast<PUCHAR>(message->value1);
        const ULONG align = static_cast<ULONG>(self->frame.size() * 2);
        for (ULONG at = 0; at + align <= message->value2; at += align) {
            std::memcpy(buffer + at, self->frame.data(), align);
        }
    }
};

// The K9R2 unit on a 7.1 headset: its setting carries the client's eight channels, so the node,
// made for two-channel devices, passes the block whatever its switch says.
TEST_F(DspTest, ThePlayedStreamReachesAnEightChannelDeviceAsPlayed) {
    g_uac10Class = DspFeatureUnitClass::K9R2;
    ready::ReadyDevice d = ready::Uac1SevenOne();
    d.personality.unitMemory[2] = ready::EffectSwitchVendorTable();
    RunWithFilter(d.set, d.personality, d.speed);
    const std::vector<CDspEffectNode*> nodes = DspNodes(2);
    ASSERT_EQ(nodes.size(), 1u);
    PSTREAMENGINE engine = nullptr;
    ASSERT_EQ(Hal()->GetStreamEngine(0, &engine), STATUS_SUCCESS);
    auto* stream = static_cast<CUSBStreamBase*>(engine);
    const std::vector<std::int16_t> in = {3000, 600, 1500, 900, 1200, 1800, 300, 2100};
    WAVEFORMATEXTENSIBLE format = Pcm(8);
    format.dwChannelMask = 0x63F;
    for (LONG on : {0, 1}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        ASSERT_EQ(SetSwitch(FilterNode(nodes[0]), on), STATUS_SUCCESS);
        model_->ClearSink(0x01);
        FrameClient client;
        client.frame = in;
        StreamClientRecord* record = nullptr;
        ASSERT_EQ(stream->RegisterClient(3, &format, 10, 2, FrameClient::Callback, &client, &record), STATUS_SUCCESS);
        client.record = record;
        ULONG ms = 0, frame = 0;
        ASSERT_EQ(stream->OpenClient(record->registration, &ms, &frame), STATUS_SUCCESS) << Log();
        ASSERT_EQ(stream->StartClient(record->registration, frame + 5, &ms, nullptr), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(std::chrono::milliseconds(300));
        EXPECT_EQ(stream->StopClient(record->registration, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(stream->CloseClient(record->registration), STATUS_SUCCESS);
        EXPECT_EQ(stream->UnregisterClient(record->registration), STATUS_SUCCESS);
        kmodel::RunUntilQuiescent();
        const UacHeadset::Sink sink = model_->SinkOf(0x01);
        ASSERT_EQ(sink.channels.size(), 8u);
        ASSERT_GT(sink.channels[0].size(), 10000u);
        EXPECT_TRUE(stream->TwoChannelUnitsBypassed());
        const std::vector<LONG> expected(in.begin(), in.end());
        for (ULONG c = 0; c < 8; ++c) {
            EXPECT_NEAR(sink.channels[c].back(), expected[c], 2) << "channel " << c;
        }
    }
}

} // namespace
