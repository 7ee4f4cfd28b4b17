// The topology filter installed through port class on started UAC 1.0 devices, reached the way
// the audio engine reaches it: real IOCTL_KS_PROPERTY requests on the opened filter.
#include "TopologyMiniport.h"

#include "ControlNodes.h"
#include "SettingsRegistry.h"
#include "uac10_fixture.h"

#include <algorithm>
#include <cstring>

using namespace uac10test;

namespace {

std::string GuidName(const GUID& g) {
    struct Known {
        const GUID* guid;
        const char* name;
    };
    // The table covers the categories and node types that the expected strings use. A GUID outside
    // it becomes "?", so an unexpected type shows up as a difference in the compared text and does
    // not stop the test.
    static const Known known[] = {
        {&KSCATEGORY_AUDIO, "audio"},
        {&KSNODETYPE_SPEAKER, "speaker"},
        {&KSNODETYPE_HEADPHONES, "headphones"},
        {&KSNODETYPE_SPDIF_INTERFACE, "spdif"},
        {&KSNODETYPE_MICROPHONE, "mic"},
        {&KSNODETYPE_HEADSET, "headset"},
        {&KSNODETYPE_LINE_CONNECTOR, "line"},
        {&KSNODETYPE_COMMUNICATION_SPEAKER, "commspeaker"},
        {&KSNODETYPE_MUTE, "mute"},
        {&KSNODETYPE_VOLUME, "volume"},
        {&KSNODETYPE_MUX, "mux"},
        {&KSNODETYPE_SUM, "sum"},
        {&KSNODETYPE_DEV_SPECIFIC, "devspecific"},
    };
    for (const Known& k : known) {
        if (*k.guid == g) {
            return k.name;
        }
    }
    return "?";
}

// "0 in audio", "1 out speaker 'Speaker Out'": pins; "0 volume": nodes; "F0>N0.1": connections.
std::string Describe(const pcmodel::FilterInfo& f) {
    std::string s = "pins:";
    for (const pcmodel::PinInfo& p : f.pins) {
        s += " ";
        s += std::to_string(p.id);
        // The flow is seen from the filter: sound enters at an "in" pin and leaves at an "out"
        // pin. A speaker is therefore "out" and a microphone "in".
        s += p.dataFlow == KSPIN_DATAFLOW_IN ? " in " : " out ";
        s += GuidName(p.category);
        // A pin without a name prints no quotes at all, as in "4 in line", so a missing name and a
        // wrong name look different in the result.
        if (!p.name.empty()) {
            // UTF-16 units are narrowed to char one by one. That keeps ASCII names intact, and the
            // names registered by these tests are ASCII.
            s += " '" + std::string(p.name.begin(), p.name.end()) + "'";
        }
        s += ";";
    }
    s += "\nnodes:";
    for (size_t i = 0; i < f.nodeTypes.size(); ++i) {
        s += " ";
        s += std::to_string(i);
        s += " ";
        s += GuidName(f.nodeTypes[i]);
        s += ";";
    }
    s += "\nconnections:";
    // PCFILTER_NODE in place of a node id means the filter itself. Pin 3 of the filter becomes
    // "F3", and pin 1 of node 2 becomes "N2.1".
    auto end = [](ULONG node, ULONG pin) {
        std::string named = node == PCFILTER_NODE ? std::string("F") : std::string("N") + std::to_string(node) + ".";
        return named + std::to_string(pin);
    };
    for (const KSTOPOLOGY_CONNECTION& c : f.connections) {
        s += " ";
        s += end(c.FromNode, c.FromNodePin);
        s += ">";
        s += end(c.ToNode, c.ToNodePin);
    }
    return s;
}

// The media names the system keeps for the default pin names.
void RegisterMediaName(const GUID& guid, const std::u16string& name) {
    // Inside a void helper the assertion leaves only this helper. The calling test goes on and
    // then fails on the name it expected.
    ASSERT_TRUE(kmodel::RegistrySetString(pcmodel::MediaCategoryKey(guid), u"Name", name));
}

// A node property with a channel instance.
KSNODEPROPERTY_AUDIO_CHANNEL NodeProperty(const GUID& set, ULONG id, ULONG verb, ULONG node, LONG channel = 0) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    // The topology flag tells kernel streaming that a node id follows the property header. Without
    // it the request would address the filter and the id would not be used to find a node.
    r.NodeProperty.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeProperty.NodeId = node;
    r.Channel = channel;
    return r;
}

// A filter property whose instance is the pin id.
KSP_PIN PinProperty(const GUID& set, ULONG id, ULONG verb, ULONG pin) {
    // No topology flag is set here: the request goes to the filter, and the pin id travels as the
    // instance data behind the property header.
    KSP_PIN r{};
    r.Property = {set, id, verb};
    r.PinId = pin;
    return r;
}

// Adds an installed and opened topology filter to a device from the base fixture. Install needs
// the device objects that the base creates, and Uninstall has to come before they are closed.
class TopologyTest : public Uac10DeviceTest {
protected:
    void TearDown() override {
        // The open filter handle is dropped before the base class takes the device down.
        Uninstall();
        Uac10DeviceTest::TearDown();
        // Counted only after the base teardown, because a registered subdevice can keep its port,
        // and with it the miniport, alive until then.
        EXPECT_EQ(kmodel::PoolLiveBlocks(kTopologyMiniportTag), 0u) << kmodel::PoolLeakReport();
    }

    // Creates the miniport, a topology port over it and registers the subdevice "GlobalTopo".
    NTSTATUS Install() {
        PUNKNOWN unknown = nullptr;
        NTSTATUS status = CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        PVOID topology = nullptr;
        // The reference taken by this query is given back two lines below. Until the port's Init
        // takes its own, the one held in unknown keeps the object alive.
        EXPECT_EQ(unknown->QueryInterface(IID_IMiniportTopology, &topology), STATUS_SUCCESS);
        // The void pointer holds the address of the IMiniportTopology part, so it is first cast
        // back to exactly that interface. Casting it straight to the class would skip the offset
        // between the interface and the whole object.
        miniport_ = static_cast<CTopologyMiniport*>(static_cast<IMiniportTopology*>(topology));
        miniport_->Release(); // the port keeps it alive
        PPORT port = nullptr;
        status = PcNewPort(&port, CLSID_PortTopology);
        if (NT_SUCCESS(status)) {
            // Port class hands the fourth argument to the miniport's Init as the adapter object.
            // That is how the miniport gets at the device, and the fixtures further down put their
            // own HAL in this place.
            status = port->Init(fdo_, nullptr, unknown, static_cast<IDeviceCommon*>(device_), nullptr);
            if (NT_SUCCESS(status)) {
                status = PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), port);
            }
            // Runs after success and failure alike. Once registered, the subdevice no longer
            // depends on this reference.
            port->Release();
        }
        unknown->Release();
        if (!NT_SUCCESS(status)) {
            // After a failure the release above may have destroyed the miniport, so the uncounted
            // pointer must not survive it.
            miniport_ = nullptr;
            return status;
        }
        // Open reports through status, so a filter that registered but does not open still makes
        // Install fail.
        filter_ = pcmodel::Filter::Open(u"GlobalTopo", &status);
        return status;
    }
    // miniport_ is only cleared and not released, since no reference is held through it. Calling
    // this twice does no harm, which the derived fixtures rely on: they call it before the base
    // teardown calls it again.
    void Uninstall() {
        filter_.reset();
        miniport_ = nullptr;
    }
    // Lets one test go through several devices. The filter has to go first, as it belongs to the
    // device that Close removes.
    void Next() {
        Uninstall();
        Close();
    }
    void RunAndInstall(const DescriptorSet& set, Speed speed = Speed::Full) {
        Run(set, Personality{}, speed);
        // The driver's log is printed with the failure, since the bare status would not tell which
        // step refused.
        ASSERT_EQ(Install(), STATUS_SUCCESS) << Log();
    }

    pcmodel::FilterInfo Topology() const {
        for (const pcmodel::FilterInfo& f : pcmodel::Filters()) {
            if (f.name == u"GlobalTopo") {
                return f;
            }
        }
        // A missing filter gives an empty description and a recorded failure. Code that then
        // indexes its pins needs the filter to be there.
        ADD_FAILURE() << "GlobalTopo is not registered";
        return {};
    }
    // The node id of the first node of a type.
    ULONG NodeOfType(const GUID& type) const {
        const pcmodel::FilterInfo f = Topology();
        // The position in the list is the node id. With several nodes of one type the lowest id
        // wins: on the stereo headset a search for a volume finds node 1 on the microphone path,
        // so a test that wants the headphone volume must name node 3 itself.
        for (ULONG i = 0; i < f.nodeTypes.size(); ++i) {
            if (f.nodeTypes[i] == type) {
                return i;
            }
        }
        ADD_FAILURE() << "no node of type " << GuidName(type);
        // 0 is also a valid node id. The failure recorded above is what marks the result as wrong.
        return 0;
    }

    // Sends a request; the value is an exactly-sized heap buffer so that ASan sees any access
    // past it.
    template <typename Request>
    pcmodel::PropertyResult Send(const Request& request, std::vector<BYTE>& value, ULONG requestSize = sizeof(Request)) {
        // An empty vector is sent as a null pointer with size 0, the usual way to ask for the
        // needed size. A requestSize below the size of the structure sends a truncated request.
        return filter_->Property(&request, requestSize, value.empty() ? nullptr : value.data(),
                                 static_cast<ULONG>(value.size()));
    }
    // The buffer starts zeroed, so 0 comes back when a refused request leaves it untouched. With a
    // failure status as the second argument, a caller can check both things at once.
    template <typename Request> LONG GetWord(const Request& request, NTSTATUS expected = STATUS_SUCCESS) {
        std::vector<BYTE> value(4);
        EXPECT_EQ(Send(request, value).status, expected);
        LONG word = 0;
        std::memcpy(&word, value.data(), 4);
        return word;
    }
    // The status is returned unchecked, so the same helper serves the sets that must be refused.
    template <typename Request> NTSTATUS SetWord(const Request& request, LONG word) {
        std::vector<BYTE> value(4);
        std::memcpy(value.data(), &word, 4);
        return Send(request, value).status;
    }

    // Not a counted reference. It is valid only while the port or the registered subdevice holds
    // the miniport.
    CTopologyMiniport* miniport_ = nullptr;
    std::unique_ptr<pcmodel::Filter> filter_;
};

struct TopologyCase {
    std::string name;
    DescriptorSet set;
    Speed speed;
    std::string topology;
};

TEST_F(TopologyTest, EveryUac10SetShowsItsPinsNodesAndConnections) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    // Reading the first string: playback enters at F1 and goes to input 1 of the sum, N5.1. The
    // microphone at F3 passes volume N1 and mute N2, whose output feeds both the mux at N0.1 and
    // the sum at N5.2. Output pins of nodes are numbered 0 and inputs start at 1.
    const std::vector<TopologyCase> cases = {
        {"ready-made stereo headset", stereo.set, stereo.speed, 
         "pins: 0 out audio; 1 in audio; 2 out headphones 'Headphones'; 3 in mic 'Mic In'; 4 in line;\n"
         "nodes: 0 mux; 1 volume; 2 mute; 3 volume; 4 mute; 5 sum;\n"
         "connections: F3>N1.1 N1.0>N2.1 N2.0>N0.1 F4>N0.2 N0.0>F0 F1>N5.1 N2.0>N5.2 N5.0>N3.1 N3.0>N4.1 N4.0>F2"},
        {"ready-made 7.1", sevenOne.set, sevenOne.speed, 
         "pins: 0 in audio; 1 out speaker 'Speaker Out';\n"
         "nodes: 0 volume; 1 mute;\n"
         "connections: F0>N0.1 N0.0>N1.1 N1.0>F1"},
        {"uac1-headset-sidetone-mixer.bin", LoadRealSet("uac1-headset-sidetone-mixer.bin"), Speed::Full, 
         "pins: 0 in audio; 1 out audio; 2 in mic 'Mic In'; 3 out speaker 'Speaker Out'; 4 in mic 'Mic In';\n"
         "nodes: 0 sum; 1 volume; 2 mute; 3 volume; 4 mute; 5 volume; 6 mute;\n"
         "connections: F2>N5.1 N5.0>N6.1 N6.0>F1 F0>N0.1 F4>N1.1 N1.0>N2.1 N2.0>N0.2 N0.0>N3.1 N3.0>N4.1 N4.0>F3"},
        {"uac1-spdif-io-type3.bin", LoadRealSet("uac1-spdif-io-type3.bin"), Speed::Full, 
         "pins: 0 out audio; 1 in audio; 2 in spdif 'SPDIF In'; 3 out spdif 'SPDIF Out';\n"
         // The capture path holds no mute of its own: the stream builder's software mute is its node.
         "nodes: 0 mute; 1 volume; 2 mute;\n"
         "connections: F2>N0.1 N0.0>F0 F1>N1.1 N1.0>N2.1 N2.0>F3"},
        {"uac1-two-functions-8ch.bin", LoadRealSet("uac1-two-functions-8ch.bin"), Speed::Full, 
         // Both functions: the second one's 8-channel speaker path is pins 0 and 5.
         "pins: 0 in audio; 1 out audio; 2 in audio; 3 out commspeaker; 4 in mic 'Mic In'; 5 out speaker 'Speaker Out';\n"
         "nodes: 0 volume; 1 mute; 2 volume; 3 mute; 4 devspecific; 5 volume; 6 mute;\n"
         "connections: F4>N2.1 N2.0>N3.1 N3.0>N4.1 N4.0>F1 F2>N5.1 N5.0>N6.1 N6.0>F3 F0>N0.1 N0.0>N1.1 N1.0>F5"},
        {"uac1-highspeed-4ch-headset.bin", LoadRealSet("uac1-highspeed-4ch-headset.bin"), Speed::High, 
         "pins: 0 out audio; 1 in audio; 2 out speaker 'Speaker Out'; 3 in headset;\n"
         "nodes: 0 volume; 1 mute; 2 volume; 3 mute;\n"
         "connections: F3>N0.1 N0.0>N1.1 N1.0>F0 F1>N2.1 N2.0>N3.1 N3.0>F2"},
        {"uac1-two-functions-chat-game.bin", LoadRealSet("uac1-two-functions-chat-game.bin"), Speed::Full, 
         // Both functions: the second one's headphone path is pins 0 and 5.
         "pins: 0 in audio; 1 in audio; 2 out audio; 3 in headset; 4 out headset 'Headset Out'; 5 out headphones 'Headphones';\n"
         "nodes: 0 volume; 1 mute; 2 volume; 3 mute; 4 volume; 5 mute;\n"
         "connections: F3>N4.1 N4.0>N5.1 N5.0>F2 F1>N2.1 N2.0>N3.1 N3.0>F4 F0>N0.1 N0.0>N1.1 N1.0>F5"},
    };
    for (const TopologyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The names are written before the filter is installed, so that a pin with a default name
        // finds its text. The line connector and communication speaker pins show no name in the
        // expected strings.
        RegisterMediaName(TLV_PINNAME_SPEAKER_OUT, u"Speaker Out");
        RegisterMediaName(TLV_PINNAME_HEADSET_OUT, u"Headset Out");
        RegisterMediaName(TLV_PINNAME_HEADPHONE_OUT, u"Headphones");
        RegisterMediaName(TLV_PINNAME_MICROPHONE_IN, u"Mic In");
        RegisterMediaName(TLV_PINNAME_SPDIF_OUT, u"SPDIF Out");
        RegisterMediaName(TLV_PINNAME_SPDIF_IN, u"SPDIF In");
        RunAndInstall(c.set, c.speed);
        const pcmodel::FilterInfo f = Topology();
        // On a mismatch the HAL's own graph is printed beside the two strings, which helps to tell
        // a wrong unit graph from a wrong translation into pins and nodes.
        EXPECT_EQ(Describe(f), c.topology) << Joined(DescribeGraph(Hal()));
        Next();
    }
}

// --- controls -----------------------------------------------------------------------------------

TEST_F(TopologyTest, VolumeAndMutePerChannelReachTheDeviceAndReadBack) {
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    RunAndInstall(sevenOne.set, sevenOne.speed);
    const ULONG volume = NodeOfType(KSNODETYPE_VOLUME);
    const ULONG mute = NodeOfType(KSNODETYPE_MUTE);

    // The range from basic support: eight channels, one stepped range each.
    std::vector<BYTE> support(40 + 16 + 8 * 16);
    // The buffer takes the whole answer: a 40-byte description, a 16-byte members header and one
    // 16-byte range for each of the eight channels, 184 bytes together.
    auto r = Send(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, volume),
                  support);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.valueSize, support.size());
    KSPROPERTY_STEPPING_LONG range{};
    // Offset 56 is the first channel's range, right behind the description and the header. The
    // loops below use it for all eight channels.
    std::memcpy(&range, support.data() + 56, sizeof(range));
    // With a step of 0 the eight levels below would be equal, and mixed-up channels could not be
    // noticed.
    ASSERT_GT(range.SteppingDelta, 0u);

    for (LONG channel = 0; channel < 8; ++channel) {
        SCOPED_TRACE(channel);
        // Every channel gets a level of its own, from one step above the minimum for channel 0 to
        // eight steps above it for channel 7. Being whole steps, the values can be read back
        // exactly.
        const LONG level = range.Bounds.SignedMinimum + LONG(range.SteppingDelta) * (channel + 1);
        ASSERT_EQ(SetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, volume,
                                       channel),
                          level),
                  STATUS_SUCCESS);
    }
    // The device holds the eight levels (in 1/256 dB), one per channel of its own order.
    std::vector<LONG> wire, expected;
    for (UCHAR channel = 1; channel <= 8; ++channel) {
        // Asks the device model for volume control 2 of unit 2. Channels on the wire count from 1,
        // because channel 0 is the master, so this loop runs from 1 to 8 where the property loop
        // ran from 0 to 7.
        wire.push_back(model_->ControlValue(2, 2, channel).value_or(0));
        // Property levels are in 1/65536 dB and the device's are in 1/256 dB, hence the division
        // by 256: 1 dB is 0x10000 here and 256 on the wire.
        expected.push_back((range.Bounds.SignedMinimum + LONG(range.SteppingDelta) * channel) / 256);
    }
    // The device may order its channels differently, so only the set of levels is compared. The
    // expected list already ascends because the step is positive. That a channel keeps its own
    // level is shown by reading back through the property below.
    std::sort(wire.begin(), wire.end());
    EXPECT_EQ(wire, expected);
    for (LONG channel = 0; channel < 8; ++channel) {
        const LONG level = range.Bounds.SignedMinimum + LONG(range.SteppingDelta) * (channel + 1);
        EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volume,
                                       channel)),
                  level);
    }

    // Mute: any non-zero value is stored as 1.
    ASSERT_EQ(SetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, mute), 5),
              STATUS_SUCCESS);
    // This mute sits on the device's master channel 0, although the property request names channel
    // 0 of the node. The property channel and the wire channel are different numberings.
    EXPECT_EQ(model_->ControlValue(2, 1, 0), std::optional<LONG>(1));
    EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, mute)), 1);
    // Clearing it afterwards shows that the switch works in both directions and that the stored 1
    // is not simply stuck.
    ASSERT_EQ(SetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, mute), 0),
              STATUS_SUCCESS);
    EXPECT_EQ(model_->ControlValue(2, 1, 0), std::optional<LONG>(0));
    // The standard sets raise no control-change event.
    EXPECT_TRUE(pcmodel::GeneratedEvents().empty());
}

TEST_F(TopologyTest, BasicSupportAnswersBySize) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    RunAndInstall(stereo.set, stereo.speed);
    // The render volume has two channels, the render mute one.
    const ULONG volume = 3; // FU2's volume, on the headphone path
    // The expected range is read from the unit behind the node, so the test does not depend on the
    // numbers of this particular device.
    PLEVELCONTROL level = As<ILevelControl>(miniport_->Node(volume)->unit, IID_ILevelControl);
    ULONG channels = 0;
    LONG maximum = 0, minimum = 0, step = 0;
    level->GetChannelCount(&channels);
    level->GetRange(&maximum, &minimum, &step);
    ASSERT_EQ(channels, 2u);

    const auto support = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, volume);
    struct Case {
        ULONG bytes;
        NTSTATUS status;
        ULONG answered;
    };
    // The full answer takes 40 + 16 + 2 x 16 = 88 bytes. Below 4 bytes the call fails and reports
    // 88. From 4 to 39 only the access flags are given, from 40 to 87 only the description, and
    // from 88 everything. A part is never cut: 87 bytes still get 40.
    for (const Case& c : {Case{0, STATUS_BUFFER_TOO_SMALL, 88}, Case{2, STATUS_BUFFER_TOO_SMALL, 88},
                          Case{4, STATUS_SUCCESS, 4}, Case{39, STATUS_SUCCESS, 4}, Case{40, STATUS_SUCCESS, 40},
                          Case{87, STATUS_SUCCESS, 40}, Case{96, STATUS_SUCCESS, 88}}) {
        SCOPED_TRACE(c.bytes);
        std::vector<BYTE> value(c.bytes);
        const auto r = Send(support, value);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.valueSize, c.answered);
        if (c.bytes >= 4 && c.bytes < 40) {
            ULONG access = 0;
            std::memcpy(&access, value.data(), 4);
            // 0x203 combines get (1), set (2) and basic support (0x200).
            EXPECT_EQ(access, 0x203u);
        }
        if (c.bytes >= 40) {
            KSPROPERTY_DESCRIPTION d{};
            std::memcpy(&d, value.data(), sizeof(d));
            EXPECT_EQ(d.AccessFlags, 0x203u);
            // The full size is stated even when only the 40-byte description fitted, so a caller
            // can learn from it how much to ask for next.
            EXPECT_EQ(d.DescriptionSize, 88u);
            EXPECT_EQ(d.PropTypeSet.Set, KSPROPTYPESETID_General);
            EXPECT_EQ(d.PropTypeSet.Id, ULONG(VT_I4));
            EXPECT_EQ(d.MembersListCount, 1u);
        }
        if (c.bytes >= 88) {
            KSPROPERTY_MEMBERSHEADER h{};
            std::memcpy(&h, value.data() + 40, sizeof(h));
            EXPECT_EQ(h.MembersFlags, ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
            // This is the size of one member, not of the whole list. Together with the count of 2
            // and the multichannel flag it means one stepped range per channel.
            EXPECT_EQ(h.MembersSize, 16u);
            EXPECT_EQ(h.MembersCount, 2u);
            EXPECT_EQ(h.Flags, ULONG(KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL));
            for (ULONG m = 0; m < 2; ++m) {
                KSPROPERTY_STEPPING_LONG s{};
                // The members lie at 56 and 72, so the second one ends exactly at 88.
                std::memcpy(&s, value.data() + 56 + 16 * m, sizeof(s));
                EXPECT_EQ(s.SteppingDelta, ULONG(step));
                EXPECT_EQ(s.Bounds.SignedMinimum, minimum);
                EXPECT_EQ(s.Bounds.SignedMaximum, maximum);
            }
        }
    }

    // Mute: a boolean with one {1, 0, 0..1} member per channel.
    std::vector<BYTE> value(72);
    // Node 4 is the mute behind the headphone volume. One channel makes 40 + 16 + 16 = 72 bytes,
    // which is also the size of the buffer.
    const auto r = Send(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, 4),
                        value);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.valueSize, 72u);
    KSPROPERTY_DESCRIPTION d{};
    std::memcpy(&d, value.data(), sizeof(d));
    EXPECT_EQ(d.PropTypeSet.Id, ULONG(VT_BOOL));
    KSPROPERTY_STEPPING_LONG s{};
    std::memcpy(&s, value.data() + 56, sizeof(s));
    EXPECT_EQ(s.SteppingDelta, 1u);
    EXPECT_EQ(s.Bounds.SignedMinimum, 0);
    EXPECT_EQ(s.Bounds.SignedMaximum, 1);
}

TEST_F(TopologyTest, MuxSelectionReachesTheSelectorUnit) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    RunAndInstall(stereo.set, stereo.speed);
    const ULONG mux = NodeOfType(KSNODETYPE_MUX);
    const auto get = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, mux);
    const auto set = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, mux);
    // Inputs count from 1. Reading the first selection beforehand makes the change to 2 below
    // visible.
    EXPECT_EQ(GetWord(get), 1);
    ASSERT_EQ(SetWord(set, 2), STATUS_SUCCESS);
    // The model is asked directly about selector unit 6, so a value that was merely kept in the
    // driver would not pass.
    EXPECT_EQ(model_->Selection(6), std::optional<UCHAR>(2));
    EXPECT_EQ(GetWord(get), 2);
    // A third input does not exist: refused, the selection stays.
    EXPECT_EQ(SetWord(set, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(model_->Selection(6), std::optional<UCHAR>(2));
    EXPECT_EQ(GetWord(get), 2);
}

// A pin-type switch the device stalls is refused on the property road, for each class version
// with its own request (UAC 1.0: vendor OUT 0x81; UAC 2.0: vendor CUR of control 8): the selector
// keeps its pin type and no setting changes. The start's switch, stalled too, is logged.
TEST_F(TopologyTest, APinTypeSwitchTheDeviceRefusesIsRefusedOnThePropertyRoad) {
    struct Case {
        const char* version;
        DescriptorSet set;
        Speed speed;
        UCHAR stalledRequest; // vendor and class OUT requests of control 8 with this code stall
    };
    const Case cases[] = {
        {"UAC 1.0", SmallDevice([](ConfigurationBuilder& b) {
             b.Uac1InputTerminal(1, 0x0101, 2, 3).Uac1OutputTerminal(5, 0x0402, 1);
         }),
         Speed::Full, 0x81},
        {"UAC 2.0", Uac2Device([](ConfigurationBuilder& b) {
             b.Uac2ClockSource(10, 0x03, 0x07).Uac2InputTerminal(1, 0x0101, 10, 2, 0x3).Uac2OutputTerminal(5, 0x0402, 1, 10);
         }),
         Speed::High, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Both class versions run in one test. Settings left by the first would change what the
        // second starts with, and its log lines could satisfy the search for the refusal message.
        kmodel::RegistryReset();
        kmodel::ClearDebugOutput();
        Personality p;
        TerminalSetup t;
        // These are the types the device offers for terminal 5. Its descriptor says 0x0402, so the
        // start tries to switch to the first offered type, and that attempt is refused too.
        t.types = {0x0301, 0x0302};
        t.jacks = {{0x3, 0x00011000}};
        p.terminals[5] = t;
        // A returned status replaces the device's answer to the control request, and nullopt lets
        // the model handle it as usual.
        p.hook = [&c](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
            // In bmRequestType, bit 7 clear means host to device, and bits 5 and 6 give the kind:
            // 0x20 for class and 0x40 for vendor. Reads pass through, so the driver can still
            // fetch the terminal's types and its current one.
            const bool out = (s.bmRequestType & 0x80) == 0;
            const bool vendorOrClass = (s.bmRequestType & 0x60) == 0x40 || (s.bmRequestType & 0x60) == 0x20;
            // The high byte of wValue carries the control number, 8, and the low byte is 0.
            if (out && vendorOrClass && s.bRequest == c.stalledRequest && s.wValue == 0x0800) {
                return USBD_STATUS_STALL_PID;
            }
            return std::nullopt;
        };
        Run(c.set, p, c.speed);
        ASSERT_EQ(Install(), STATUS_SUCCESS) << Log();
        const std::string refused = std::string(c.version) + " output terminal 5: the device refused terminal type 0x0301";
        EXPECT_NE(Log().find(refused), std::string::npos) << Log();
        const ULONG node = NodeOfType(KSNODETYPE_DEV_SPECIFIC);
        const auto current = NodeProperty(KSPROPSETID_DvKind13, kDvKind13CurrentPinType, KSPROPERTY_TYPE_GET, node);
        const auto select = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, node);
        // Takes a copy of all names and data under the settings key. Comparing two such copies
        // shows any value that was added, removed or changed by the refused switch.
        auto settings = [&] {
            std::vector<std::pair<std::u16string, std::vector<UCHAR>>> out;
            for (const kmodel::RegistryValue& v : kmodel::RegistryValues(SettingsPath())) {
                out.emplace_back(v.name, v.data);
            }
            return out;
        };
        ASSERT_EQ(GetWord(current), 1); // the first type the device lists
        const auto before = settings();
        EXPECT_EQ(SetWord(select, 2), STATUS_UNSUCCESSFUL); // the stall's status
        // The selector must not run ahead of the device: had it stored 2 before sending the
        // request, this read would show it.
        EXPECT_EQ(GetWord(current), 1);
        EXPECT_EQ(settings(), before);
        EXPECT_EQ(model_->TerminalType(5), std::optional<USHORT>(0x0402)); // the device's own, as it stayed
        Next();
    }
}

TEST_F(TopologyTest, JackDescriptionsComeFromThePinsTerminal) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    RunAndInstall(stereo.set, stereo.speed);
    const ULONG pin = 2; // the headphone output
    // The expected records come from the terminal unit that the pin stands for, so the test checks
    // the translation into the property's layout and not fixed values.
    PTERMINAL terminal = As<ITerminal>(miniport_->Pin(pin)->unit, IID_ITerminal);
    ULONG count = 0;
    ASSERT_EQ(terminal->GetJackCount(&count, 0), STATUS_SUCCESS);
    ASSERT_GT(count, 0u);
    std::vector<JackRecord> jacks(count);
    ASSERT_EQ(terminal->GetJackDescriptions(count * sizeof(JackRecord), jacks.data(), 0), STATUS_SUCCESS);

    const auto get = PinProperty(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, pin);
    // The reply is an 8-byte header with size and count, then 28 bytes per jack, so two jacks
    // would take 64. An empty buffer gets an overflow status with the needed size, one byte too
    // few is an error, and the exact size succeeds.
    std::vector<BYTE> none;
    auto r = Send(get, none);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.valueSize, 8 + 28 * count);
    std::vector<BYTE> small(8 + 28 * count - 1);
    EXPECT_EQ(Send(get, small).status, STATUS_BUFFER_TOO_SMALL);
    std::vector<BYTE> value(8 + 28 * count);
    r = Send(get, value);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.valueSize, value.size());
    ULONG words[2];
    std::memcpy(words, value.data(), 8);
    // The first header word counts the whole reply including the header itself, and the second
    // counts the jacks.
    EXPECT_EQ(words[0], 8 + 28 * count);
    EXPECT_EQ(words[1], count);
    for (ULONG j = 0; j < count; ++j) {
        KSJACK_DESCRIPTION d{};
        std::memcpy(&d, value.data() + 8 + 28 * j, sizeof(d));
        EXPECT_EQ(d.ChannelMapping, jacks[j].channelMapping);
        EXPECT_EQ(ULONG(d.Color), jacks[j].color);
        EXPECT_EQ(ULONG(d.ConnectionType), jacks[j].connectionType);
        EXPECT_EQ(ULONG(d.GeoLocation), jacks[j].geoLocation);
        EXPECT_EQ(ULONG(d.GenLocation), jacks[j].genLocation);
        EXPECT_EQ(ULONG(d.PortConnection), jacks[j].portConnection);
        EXPECT_EQ(ULONG(d.IsConnected), jacks[j].connected);
    }

    const auto get2 = PinProperty(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, KSPROPERTY_TYPE_GET, pin);
    // The second description has only two words per jack, hence 8 bytes for each behind the same
    // 8-byte header.
    std::vector<BYTE> value2(8 + 8 * count);
    ASSERT_EQ(Send(get2, value2).status, STATUS_SUCCESS);
    for (ULONG j = 0; j < count; ++j) {
        KSJACK_DESCRIPTION2 d{};
        std::memcpy(&d, value2.data() + 8 + 8 * j, sizeof(d));
        EXPECT_EQ(d.DeviceStateInfo, 0u);
        // Capability bit 0 says that the jack can detect a plug. A record flagged as having no
        // presence detection must report 0 here.
        EXPECT_EQ(d.JackCapabilities, (jacks[j].flags & kJackNoPresenceDetect) ? 0u : 1u);
    }

    // Basic support: get and basic support only.
    std::vector<BYTE> support(40);
    r = Send(PinProperty(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_BASICSUPPORT, pin), support);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    KSPROPERTY_DESCRIPTION d{};
    std::memcpy(&d, support.data(), sizeof(d));
    EXPECT_EQ(d.AccessFlags, 0x201u);
    // 40 is the bare description. No members list follows, since jack records have no range to
    // describe.
    EXPECT_EQ(d.DescriptionSize, 40u);

    // The version.
    EXPECT_EQ(GetWord(PinProperty(KSPROPSETID_DvLevel, kDvLevelVersion, KSPROPERTY_TYPE_GET, pin)), 0x00030000);
}

// --- malformed requests -------------------------------------------------------------------------

struct MalformedCase {
    const char* what;
    // Raw bytes are kept in place of a structure, so that a row can send a request shorter or
    // longer than the property expects.
    std::vector<BYTE> request;
    ULONG valueBytes;
    NTSTATUS status;
};

template <typename Request> std::vector<BYTE> Bytes(const Request& r, size_t size = sizeof(Request)) {
    // The vector starts zeroed and the smaller of the two sizes is copied. A short size therefore
    // cuts the request, and a long one pads it with zeros behind the structure.
    std::vector<BYTE> bytes(size);
    std::memcpy(bytes.data(), &r, std::min(size, sizeof(Request)));
    return bytes;
}

TEST_F(TopologyTest, MalformedRequestsAreRefusedWithinTheirBuffers) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    RunAndInstall(stereo.set, stereo.speed);
    const ULONG volume = NodeOfType(KSNODETYPE_VOLUME);
    const ULONG mute = NodeOfType(KSNODETYPE_MUTE);
    const ULONG mux = NodeOfType(KSNODETYPE_MUX);
    // Ids run from 0, so the counts themselves are the first ids past the tables.
    const ULONG nodes = miniport_->NodeCount();
    const ULONG pins = miniport_->PinCount();
    const auto getVolume = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volume);
    const auto setMute = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, mute);
    auto both = getVolume;
    // Now both the get and the set bit are on, which is no single verb.
    both.NodeProperty.Property.Flags |= KSPROPERTY_TYPE_SET;
    auto dvGet = NodeProperty(KSPROPSETID_DvLevel, kDvLevelSet, KSPROPERTY_TYPE_GET, volume);
    auto muxSupport = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_BASICSUPPORT, mux);
    const auto jack = PinProperty(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, 1);

    // An unknown node or pin, or a verb the property does not offer, gives
    // STATUS_INVALID_DEVICE_REQUEST. A property the node does not carry gives STATUS_NOT_FOUND.
    // Wrong channels and most short buffers give STATUS_INVALID_PARAMETER. The last row must
    // succeed: instance data longer than needed is no error, even at 64 KiB.
    const std::vector<MalformedCase> cases = {
        {"volume without a channel", Bytes(getVolume, sizeof(KSNODEPROPERTY)), 4, STATUS_INVALID_PARAMETER},
        {"volume with half a channel", Bytes(getVolume, sizeof(KSNODEPROPERTY) + 2), 4, STATUS_INVALID_PARAMETER},
        {"mute without a channel", Bytes(setMute, sizeof(KSNODEPROPERTY)), 4, STATUS_INVALID_PARAMETER},
        {"volume into 2 bytes", Bytes(getVolume), 2, STATUS_INVALID_PARAMETER},
        {"volume into no buffer", Bytes(getVolume), 0, STATUS_INVALID_PARAMETER},
        {"mute from 1 byte", Bytes(setMute), 1, STATUS_INVALID_PARAMETER},
        {"mux into 3 bytes", Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, mux)), 3,
         STATUS_INVALID_PARAMETER},
        {"get and set at once", Bytes(both), 4, STATUS_INVALID_PARAMETER},
        {"get of the set-only level", Bytes(dvGet), 4, STATUS_INVALID_DEVICE_REQUEST},
        {"basic support of the mux", Bytes(muxSupport), 40, STATUS_INVALID_DEVICE_REQUEST},
        {"volume channel 2 of 2",
         Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volume, 2)), 4,
         STATUS_INVALID_PARAMETER},
        {"volume master channel",
         Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volume, -1)), 4,
         STATUS_INVALID_PARAMETER},
        {"mute channel 0x7FFFFFFF",
         Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, mute, 0x7FFFFFFF)), 4,
         STATUS_INVALID_PARAMETER},
        {"volume on a mute node",
         Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, mute)), 4,
         STATUS_NOT_FOUND},
        {"node past the last",
         Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, nodes)), 4,
         STATUS_INVALID_DEVICE_REQUEST},
        {"node 0xFFFFFFFE",
         Bytes(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0xFFFFFFFE)), 4,
         STATUS_INVALID_DEVICE_REQUEST},
        {"jack without a pin", Bytes(jack, sizeof(KSPROPERTY)), 64, STATUS_INVALID_DEVICE_REQUEST},
        {"jack of the pin past the last", Bytes(PinProperty(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, pins)), 64,
         STATUS_INVALID_DEVICE_REQUEST},
        {"jack of pin 0xFFFFFFFF", Bytes(PinProperty(KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, 0xFFFFFFFF)), 64,
         STATUS_INVALID_DEVICE_REQUEST},
        {"terminal info into 31 bytes", Bytes(PinProperty(KSPROPSETID_DvA210, kDvA210TerminalInfo, KSPROPERTY_TYPE_GET, 0)), 31,
         STATUS_BUFFER_TOO_SMALL},
        {"version into 3 bytes", Bytes(PinProperty(KSPROPSETID_DvLevel, kDvLevelVersion, KSPROPERTY_TYPE_GET, 0)), 3,
         STATUS_INVALID_PARAMETER},
        {"volume with a 64 KiB instance", Bytes(getVolume, 65536), 4, STATUS_SUCCESS},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Allocated at exactly the size given in the row, so a handler that writes 4 bytes into a
        // 2-byte buffer is caught by the address checker.
        std::vector<BYTE> value(c.valueBytes);
        const auto r = filter_->Property(c.request.data(), static_cast<ULONG>(c.request.size()),
                                         value.empty() ? nullptr : value.data(), c.valueBytes);
        EXPECT_EQ(r.status, c.status);
        if (!NT_SUCCESS(r.status)) {
            // Checked after each refused row, because a set could return an error and still have
            // changed the device.
            EXPECT_EQ(model_->ControlValue(2, 1, 0), std::optional<LONG>(0)) << "the mute was not touched";
        }
    }
}

// The handlers called as port class calls them, with what port class itself never passes: null
// buffers with sizes, and ids past the tables.
TEST_F(TopologyTest, HandlersRefuseNullBuffersAndIdsPastTheTables) {
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    RunAndInstall(stereo.set, stereo.speed);
    PPCFILTER_DESCRIPTOR d = nullptr;
    // The descriptor gives access to the automation tables. Calling a handler from there leaves
    // out the checks that port class makes before a request arrives.
    ASSERT_EQ(miniport_->GetDescription(&d), STATUS_SUCCESS);
    const ULONG volume = NodeOfType(KSNODETYPE_VOLUME);
    const PCPROPERTY_ITEM& item = d->Nodes[volume].AutomationTable->Properties[0];
    // The cases below are built for the volume handler, so its place as the first property is
    // confirmed before it is used.
    ASSERT_EQ(item.Id, ULONG(KSPROPERTY_AUDIO_VOLUMELEVEL));

    LONG channel = 0;
    LONG level = 0;
    struct Case {
        const char* what;
        ULONG node;
        ULONG verb;
        PVOID instance;
        ULONG instanceSize;
        PVOID value;
        ULONG valueSize;
    };
    // Each row breaks one thing and keeps the rest plausible. The null support buffer, for
    // example, claims 96 bytes, more than the 88 of a full answer for two channels, so a test of
    // the size alone would let the handler write through null.
    for (const Case& c : {Case{"null value", volume, KSPROPERTY_TYPE_GET, &channel, 4, nullptr, 4},
                          Case{"null instance", volume, KSPROPERTY_TYPE_SET, nullptr, 4, &level, 4},
                          Case{"null support buffer", volume, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0, nullptr, 96},
                          Case{"node count", miniport_->NodeCount(), KSPROPERTY_TYPE_GET, &channel, 4, &level, 4},
                          Case{"no verb", volume, 0, &channel, 4, &level, 4}}) {
        SCOPED_TRACE(c.what);
        PCPROPERTY_REQUEST request{};
        // The handler gets its miniport back from this pointer, so it must be the interface
        // address, as port class passes it, and not the address of the class.
        request.MajorTarget = static_cast<IMiniportTopology*>(miniport_);
        request.Node = c.node;
        request.PropertyItem = &item;
        request.Verb = c.verb;
        request.Instance = c.instance;
        request.InstanceSize = c.instanceSize;
        request.Value = c.value;
        request.ValueSize = c.valueSize;
        const NTSTATUS status = item.Handler(&request);
        // Either status is accepted, since a null buffer may be treated as a wrong parameter or as
        // one that is too small. Success is what must not happen.
        EXPECT_TRUE(status == STATUS_INVALID_PARAMETER || status == STATUS_BUFFER_TOO_SMALL) << std::hex << status;
    }

    // The control-change event of the node past the last.
    const PCEVENT_ITEM& event = d->Nodes[volume].AutomationTable->Events[0];
    KSEVENT_ENTRY entry{};
    // The entry is empty and there is no IRP. The node id has to be refused before either of them
    // matters.
    PCEVENT_REQUEST request{static_cast<IMiniportTopology*>(miniport_), nullptr, miniport_->NodeCount(), &event, &entry,
                            PCEVENT_VERB_ADD, nullptr};
    EXPECT_EQ(event.Handler(&request), STATUS_INVALID_PARAMETER);
    request.Node = volume;
    // On a real node the support query succeeds without an event being added.
    request.Verb = PCEVENT_VERB_SUPPORT;
    EXPECT_EQ(event.Handler(&request), STATUS_SUCCESS);
    // 8 is not one of port class's event verbs.
    request.Verb = 8;
    EXPECT_EQ(event.Handler(&request), STATUS_INVALID_PARAMETER);
}

// --- events, private interface, names ------------------------------------------------------------

TEST_F(TopologyTest, ControlChangesRaiseTheEventOnTheirNode) {
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    RunAndInstall(sevenOne.set, sevenOne.speed);
    const ULONG volume = NodeOfType(KSNODETYPE_VOLUME);
    // The HAL counts units and the filter counts nodes. A notification carries the unit index and
    // the event must carry the node id, so the miniport has to translate between the two.
    const ULONG volumeUnit = miniport_->Node(volume)->unit->GetIndex();

    // The private level set raises it.
    ASSERT_EQ(SetWord(NodeProperty(KSPROPSETID_DvLevel, kDvLevelSet, KSPROPERTY_TYPE_SET, volume), 0), STATUS_SUCCESS);
    // The list of generated events is not emptied within this test, so the expected sizes below
    // grow from 1 to 2 to 3.
    auto events = pcmodel::GeneratedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].filter, u"GlobalTopo");
    EXPECT_EQ(events[0].set, KSEVENTSETID_AudioControlChange);
    EXPECT_EQ(events[0].id, ULONG(KSEVENT_CONTROL_CHANGE));
    EXPECT_FALSE(events[0].pinEvent);
    EXPECT_TRUE(events[0].nodeEvent);
    EXPECT_EQ(events[0].node, volume);

    // The HAL's notification names a unit: a node's raises it, a pin's does not.
    ULONG onNode[3] = {1, 1, volumeUnit};
    // The third word names the unit. This one belongs to a pin, which has no node to raise an
    // event on.
    ULONG onPin[3] = {1, 1, miniport_->Pin(0)->unit->GetIndex()};
    // Names the right unit but has another value in the first word, so a handler that looked only
    // at the unit would raise an event by mistake.
    ULONG other[3] = {2, 1, volumeUnit};
    // The routine is called directly here, with the miniport as the context it was registered
    // with.
    CTopologyMiniport::OnHalNotification(miniport_, onPin, nullptr);
    CTopologyMiniport::OnHalNotification(miniport_, other, nullptr);
    EXPECT_EQ(pcmodel::GeneratedEvents().size(), 1u);
    CTopologyMiniport::OnHalNotification(miniport_, onNode, nullptr);
    events = pcmodel::GeneratedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].node, volume);

    // The miniport listens on the HAL's callback object.
    WCHAR name[64];
    // The name contains the HAL's address as text. The casts fix which address is printed, because
    // a pointer to another base of the same object could differ and would then name a different
    // callback object.
    RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\AudioHalAddr%p", static_cast<PVOID>(static_cast<CHalBase*>(Hal())));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT callback = nullptr;
    // FALSE means that the object is opened but not created. Success therefore shows that it
    // already existed under this name.
    ASSERT_EQ(ExCreateCallback(&callback, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    ULONG onMute[3] = {1, 1, miniport_->Node(NodeOfType(KSNODETYPE_MUTE))->unit->GetIndex()};
    // ExNotifyCallback runs the registered routines before it returns, so the event can be checked
    // right away. Unlike the direct calls above, this also proves that the miniport is registered.
    ExNotifyCallback(callback, onMute, nullptr);
    // Gives back the reference that ExCreateCallback returned.
    ObDereferenceObject(callback);
    events = pcmodel::GeneratedEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back().node, NodeOfType(KSNODETYPE_MUTE));

    // An enabled event is signalled.
    KSE_NODE enable{};
    // The topology flag makes the node id behind the event header count, as it does for
    // properties.
    enable.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY};
    enable.NodeId = volume;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The returned object stands for the enabled event and has to stay alive until the signal is
    // taken from it.
    auto enabled = filter_->EnableEvent(&enable, sizeof(enable), &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    CTopologyMiniport::OnHalNotification(miniport_, onNode, nullptr);
    EXPECT_TRUE(enabled->TakeSignal());
}

TEST_F(TopologyTest, PrivateInterfaceMapsTerminalsAndNamesTheFilter) {
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    RunAndInstall(sevenOne.set, sevenOne.speed);
    PVOID object = nullptr;
    ASSERT_EQ(miniport_->QueryInterface(IID_IMiniportPrivate, &object), STATUS_SUCCESS);
    auto* priv = static_cast<IMiniportPrivate*>(object);
    // The same variable is input and output: a unit index goes in and a pin id comes out. Pin 1's
    // own unit must therefore map back to 1.
    ULONG terminal = miniport_->Pin(1)->unit->GetIndex();
    EXPECT_EQ(priv->MapTerminal(&terminal), STATUS_SUCCESS);
    EXPECT_EQ(terminal, 1u);
    // A volume unit stands behind a node and not behind a pin. The mapping fails, and the output
    // becomes 0 instead of keeping the unit index.
    terminal = miniport_->Node(0)->unit->GetIndex();
    EXPECT_EQ(priv->MapTerminal(&terminal), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(terminal, 0u);
    PCWSTR name = nullptr;
    ASSERT_EQ(priv->GetSubdeviceName(&name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"GlobalTopo");
    EXPECT_EQ(priv->GetSubdeviceName(nullptr), STATUS_INVALID_PARAMETER);
    priv->Release();
    // An interface the miniport does not offer is refused with STATUS_INVALID_PARAMETER.
    EXPECT_EQ(miniport_->QueryInterface(IID_IUnit, &object), STATUS_INVALID_PARAMETER);

    POWER_STATE state{};
    state.DeviceState = PowerDeviceD3;
    miniport_->PowerChangeNotify(state);
    EXPECT_EQ(miniport_->PowerState(), PowerDeviceD3);
    // 7 lies beyond the device power states. The miniport must ignore it and keep the last valid
    // state, D3.
    state.DeviceState = DEVICE_POWER_STATE(7);
    miniport_->PowerChangeNotify(state);
    EXPECT_EQ(miniport_->PowerState(), PowerDeviceD3);
}

TEST_F(TopologyTest, APinNameSettingReplacesTheDefaultName) {
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    RegisterMediaName(TLV_PINNAME_SPEAKER_OUT, u"Speaker Out");
    const GUID custom = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    RegisterMediaName(custom, u"Front Speakers");
    RunAndInstall(sevenOne.set, sevenOne.speed);
    // Without a setting the pin shows its default name. This is the baseline for the second half
    // of the test.
    EXPECT_EQ(Topology().pins[1].name, u"Speaker Out");
    Next();

    // Plugging and starting are done separately here, because the setting has to be written after
    // the start and before Install builds the pin descriptions.
    Plug(sevenOne.set, Personality{}, sevenOne.speed);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    GUID stored = custom;
    // The setting stores a GUID and not a text. The name shown is the one registered for that GUID
    // above.
    ASSERT_EQ(AccessSetting(fdo_, kSettingWrite, &stored, sizeof(stored), u"SpeakerOutName_01"), STATUS_SUCCESS);
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    EXPECT_EQ(Topology().pins[1].name, u"Front Speakers");
}

// --- the driver's own node kinds, on a HAL that publishes hand-made nodes -------------------------

constexpr ULONG kNodeTestTag = POOL_TAG("NodT");
// Two different GUIDs let a test tell which of the two switchable effects has answered.
constexpr GUID kEffectA = {0xA0000001, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID kEffectB = {0xB0000002, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};

// An effect block with four parameters kept in memory; parameter i describes itself as {i, -i, 1}.
template <typename Base> class TestEffect : public Base {
public:
    // The base is a template parameter, so its fields are reached through this->. They tell the
    // driver which effect the node is and how many parameters it has.
    TestEffect(ULONG index, const GUID& guid) : Base(nullptr, index) {
        this->effectGuid = guid;
        this->paramCount = 4;
    }
    NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) override {
        // The limit is on the end of the range: two values from 2 reach 4 and fit, while two from
        // 3 reach 5 and are refused.
        if (first + count > 4) {
            return STATUS_INVALID_PARAMETER;
        }
        std::memcpy(values, params + first, count * sizeof(LONG));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) override {
        if (first + count > 4) {
            return STATUS_INVALID_PARAMETER;
        }
        std::memcpy(params + first, values, count * sizeof(LONG));
        return STATUS_SUCCESS;
    }
    NTSTATUS GetParamInfo(ULONG index, PULONG info) override {
        info[0] = index;
        // The negative value is stored as its unsigned bit pattern: parameter 3 gives 0xFFFFFFFD,
        // which reads as -3 when taken as a LONG.
        info[1] = ULONG(-LONG(index));
        info[2] = 1;
        return STATUS_SUCCESS;
    }
    LONG params[4] = {};
};

// Units in list order: 0 bridge source, 1 bass <-0, 2 device level <-1, 3 switch 18 <-2, 4 pin
// type selector <-3, 5 effect parameters <-4, 6 switchable effect <-5, 7 second switchable
// effect <-6, 8 speaker sink <-7.
class NodeHal : public CHalBase {
public:
    NodeHal() : CHalBase(nullptr) {}
    // Builds one straight chain, each unit naming the one before it as its source, so that the
    // expected nodes and connections follow directly from the list order.
    NTSTATUS ProbHW() override {
        const ULONG bridge = 0, speaker = 1, types[] = {1, 2};
        const JackRecord jack = {3, 0, 1, 1, 0, 0, 0, 1, 0};
        auto* source = new (NonPagedPoolNx, kNodeTestTag) CSourceTerminalNode(nullptr, 0);
        source->Init(1, &bridge, 0, nullptr);
        auto* bass = new (NonPagedPoolNx, kNodeTestTag) CLevelNode(nullptr, 1, kNodeBass);
        // After the source id and two channels come maximum, minimum and step in 1/65536 dB: from
        // 6 dB down to -6 dB in steps of half a dB.
        bass->Init(0, 2, 0x00060000, -0x00060000, 0x8000);
        auto* level = new (NonPagedPoolNx, kNodeTestTag) CLevelNode(nullptr, 2, kNodeDeviceLevel);
        level->Init(1, 1, 0x100, -0x100, 0x10);
        auto* sw = new (NonPagedPoolNx, kNodeTestTag) CSwitchNode(nullptr, 3, kNodeDeviceSwitch18);
        sw->Init(2, 1);
        auto* pinType = new (NonPagedPoolNx, kNodeTestTag) CPinTypeNode(nullptr, 4);
        pinType->Init(3, 2, types);
        auto* effect = new (NonPagedPoolNx, kNodeTestTag) TestEffect<CEffectParamNode>(5, kEffectA);
        effect->Init(4);
        auto* first = new (NonPagedPoolNx, kNodeTestTag) TestEffect<CSwitchableEffectNode>(6, kEffectA);
        first->Init(5);
        auto* second = new (NonPagedPoolNx, kNodeTestTag) TestEffect<CSwitchableEffectNode>(7, kEffectB);
        second->Init(6);
        auto* sink = new (NonPagedPoolNx, kNodeTestTag) CSinkTerminalNode(nullptr, 8);
        sink->Init(7, 1, &speaker, 1, &jack);
        const PUNIT units[] = {source, bass, level, sw, pinType, effect, first, second, sink};
        NTSTATUS status = STATUS_SUCCESS;
        for (PUNIT unit : units) {
            // Units are created without a reference. This one lets the Release below destroy a
            // unit that the HAL did not take.
            unit->AddRef();
            // After a failure nothing more is added, but the loop goes on, because the remaining
            // units already exist and have to be released too.
            if (NT_SUCCESS(status)) {
                status = AddUnit(unit);
            }
            unit->Release();
        }
        return status;
    }
};

// Runs the topology filter over NodeHal. The plugged device only supplies the device objects that
// the HAL and the port need.
class NodeKindTest : public TopologyTest {
protected:
    void SetUp() override {
        TopologyTest::SetUp();
        const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
        Plug(sevenOne.set, Personality{}, sevenOne.speed);
        hal_ = new (NonPagedPoolNx, kNodeTestTag) NodeHal();
        // This reference belongs to the fixture and is given back in TearDown.
        hal_->NonDelegatingAddRef();
        // The HAL must have its units before the port is initialized, since the miniport builds
        // its pins and nodes from them.
        ASSERT_EQ(hal_->Init(nullptr, fdo_, pdo_, pdo_), STATUS_SUCCESS);
        // The device object's HAL stands aside: the miniport is given this one.
        device_->NonDelegatingRelease();
        // Cleared after the release so that the pointer is not used again.
        device_ = nullptr;
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx), STATUS_SUCCESS);
        PVOID topology = nullptr;
        unknown->QueryInterface(IID_IMiniportTopology, &topology);
        miniport_ = static_cast<CTopologyMiniport*>(static_cast<IMiniportTopology*>(topology));
        miniport_->Release();
        PPORT port = nullptr;
        ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
        // The adapter argument is the hand-made HAL in place of the device object that Install
        // would pass.
        ASSERT_EQ(port->Init(fdo_, nullptr, unknown, static_cast<IDeviceCommon*>(hal_), nullptr), STATUS_SUCCESS);
        ASSERT_EQ(PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), port), STATUS_SUCCESS);
        port->Release();
        unknown->Release();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        filter_ = pcmodel::Filter::Open(u"GlobalTopo", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
    }
    void TearDown() override {
        Uninstall();
        // The device is closed before the HAL is released, so that a miniport still registered
        // does not outlive the units it describes.
        Close();
        // hal_ is still null if SetUp stopped before it was made.
        if (hal_ != nullptr) {
            hal_->NonDelegatingRelease();
        }
        // Checked here, before the base teardown runs its own count, so a unit that was left
        // behind is reported under the tag of the hand-made nodes.
        EXPECT_EQ(kmodel::PoolLiveBlocks(kNodeTestTag), 0u) << kmodel::PoolLeakReport();
        TopologyTest::TearDown();
    }
    // Node ids: the last unit made is node 0.
    static constexpr ULONG kSwitchable2 = 0, kSwitchable1 = 1, kEffect = 2, kPinType = 3, kSwitch18 = 4,
                           kDeviceLevel = 5, kBass = 6;
    NodeHal* hal_ = nullptr;
};

TEST_F(NodeKindTest, NodesCarryTheTypeAndNameOfTheirKind) {
    PPCFILTER_DESCRIPTOR d = nullptr;
    ASSERT_EQ(miniport_->GetDescription(&d), STATUS_SUCCESS);
    // Of the nine units two are terminals and become pins, which leaves seven nodes. Since the
    // numbering starts at the sink, unit 7 is node 0 and unit 1 is node 6.
    ASSERT_EQ(d->NodeCount, 7u);
    EXPECT_EQ(*d->Nodes[kBass].Type, KSNODETYPE_TONE);
    EXPECT_EQ(*d->Nodes[kBass].Name, KSAUDFNAME_BASS);
    EXPECT_EQ(*d->Nodes[kDeviceLevel].Name, TLV_NODENAME_LEVEL);
    EXPECT_EQ(*d->Nodes[kPinType].Name, TLV_NODENAME_PIN_TYPE_SELECTOR);
    // Each switchable effect keeps its own effect GUID as its name.
    EXPECT_EQ(*d->Nodes[kSwitchable1].Name, kEffectA);
    EXPECT_EQ(*d->Nodes[kSwitchable2].Name, kEffectB);
    // A single chain of seven nodes between two pins has eight links.
    ASSERT_EQ(d->ConnectionCount, 8u);
    EXPECT_EQ(d->CategoryCount, 3u);
    EXPECT_EQ(d->Categories[2], DVEnumPrivateInterface);
}

TEST_F(NodeKindTest, LevelPropertiesGoOnlyToTheirKind) {
    // 0x10000 is 1 dB, inside the range and a whole number of steps. Channel 1, the second one, is
    // used so that a handler that ignored the channel count of 2 would fail.
    EXPECT_EQ(SetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_SET, kBass, 1), 0x10000),
              STATUS_SUCCESS);
    EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_GET, kBass, 1)), 0x10000);
    // The volume or treble id on a bass node is refused by the handler.
    PPCFILTER_DESCRIPTOR d = nullptr;
    miniport_->GetDescription(&d);
    // The bass node's own handler is combined with the volume id. Port class would not find this
    // pair in the node's table, so the check inside the handler can only be reached by a direct
    // call.
    const PCPROPERTY_ITEM volumeItem = {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 7,
                                        d->Nodes[kBass].AutomationTable->Properties[0].Handler};
    LONG channel = 0, value = 0;
    // In this structure the sizes come before their pointers: 4 and the channel, then 4 and the
    // value.
    PCPROPERTY_REQUEST request{static_cast<IMiniportTopology*>(miniport_), nullptr, kBass, &volumeItem, KSPROPERTY_TYPE_GET,
                               4, &channel, 4, &value, nullptr};
    EXPECT_EQ(volumeItem.Handler(&request), STATUS_INVALID_PARAMETER);
    // SetWord serves here only to obtain the status. The request itself is a get, as its verb
    // says.
    EXPECT_EQ(SetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_TYPE_GET, kBass), 0),
              STATUS_INVALID_PARAMETER);

    // The device-specific level: get and set, and its 92-byte basic support.
    const auto set = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, kDeviceLevel);
    // -0x20 is two steps of 0x10 below zero and lies within the range of this level.
    EXPECT_EQ(SetWord(set, -0x20), STATUS_SUCCESS);
    EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, kDeviceLevel)),
              -0x20);
    const auto support =
        NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_BASICSUPPORT, kDeviceLevel);
    // The full answer is 40 + 16 + 36 = 92 bytes. With 2 bytes the call fails and reports 92, and
    // with 91 it falls back to the 40-byte description.
    std::vector<BYTE> small(2), part(91), full(92);
    EXPECT_EQ(Send(support, small).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Send(support, small).valueSize, 92u);
    EXPECT_EQ(Send(support, part).valueSize, 40u);
    ASSERT_EQ(Send(support, full).valueSize, 92u);
    ULONG member[9];
    // The 36-byte member starts at 56: its own size, a 16-byte GUID at 60, the size 12 of the
    // three values that follow, then maximum, minimum and step. That makes 4 + 16 + 4 + 12.
    std::memcpy(member, full.data() + 56, sizeof(member));
    EXPECT_EQ(member[0], 36u);
    GUID name;
    std::memcpy(&name, full.data() + 60, sizeof(name));
    EXPECT_EQ(name, TLV_NODENAME_LEVEL);
    EXPECT_EQ(member[5], 12u);
    EXPECT_EQ(LONG(member[6]), 0x100);
    EXPECT_EQ(LONG(member[7]), -0x100);
    EXPECT_EQ(LONG(member[8]), 0x10);
}

TEST_F(NodeKindTest, DeviceSpecificSwitchAndNodeIdentities) {
    const auto set = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, kSwitch18);
    // Like the mute, this switch turns a non-zero value into 1, as the read below shows.
    EXPECT_EQ(SetWord(set, 9), STATUS_SUCCESS);
    EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, kSwitch18)), 1);
    struct Case {
        ULONG node;
        GUID identity;
    };
    // The identity tells the kind of node. For a switchable effect it is the GUID of its property
    // set, while the node's name is the effect's own GUID.
    for (const Case& c : {Case{kSwitch18, TLV_NODENAME_SWITCH_18}, Case{kDeviceLevel, TLV_NODENAME_LEVEL},
                          Case{kPinType, TLV_NODENAME_PIN_TYPE_SELECTOR}, Case{kEffect, TLV_NODENAME_EFFECT_PARAMS},
                          Case{kSwitchable1, KSPROPSETID_DvKind369C}}) {
        std::vector<BYTE> value(16);
        ASSERT_EQ(Send(NodeProperty(KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity, KSPROPERTY_TYPE_GET, c.node), value).status,
                  STATUS_SUCCESS);
        GUID got;
        std::memcpy(&got, value.data(), 16);
        EXPECT_EQ(got, c.identity) << c.node;
    }
    // One byte short of a GUID.
    std::vector<BYTE> short15(15);
    EXPECT_EQ(Send(NodeProperty(KSPROPSETID_DvNodeInfo, kDvNodeInfoIdentity, KSPROPERTY_TYPE_GET, kSwitch18), short15).status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(NodeKindTest, PinTypeSelectorListsAndSelects) {
    const auto list = NodeProperty(KSPROPSETID_DvKind13, kDvKind13PinTypes, KSPROPERTY_TYPE_GET, kPinType);
    // The reply has an 8-byte header and one word for each of the two pin types, 16 bytes in all.
    // 15 bytes must not get a shortened list.
    std::vector<BYTE> none, small(15), value(16);
    auto r = Send(list, none);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.valueSize, 16u);
    EXPECT_EQ(Send(list, small).status, STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(Send(list, value).status, STATUS_SUCCESS);
    ULONG words[4];
    std::memcpy(words, value.data(), 16);
    // The words are the total size, the number of types, then the types in the order given to the
    // selector.
    EXPECT_EQ(words[0], 16u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 2u);
    const auto current = NodeProperty(KSPROPSETID_DvKind13, kDvKind13CurrentPinType, KSPROPERTY_TYPE_GET, kPinType);
    EXPECT_EQ(GetWord(current), 1);
    const auto select = NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, kPinType);
    EXPECT_EQ(SetWord(select, 2), STATUS_SUCCESS);
    EXPECT_EQ(GetWord(current), 2);
    // 7 is not among the listed types 1 and 2.
    EXPECT_EQ(SetWord(select, 7), STATUS_INVALID_PARAMETER);
    // The buffer is large enough for a description, so the refusal is not a matter of size.
    std::vector<BYTE> support(40);
    EXPECT_EQ(Send(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_BASICSUPPORT, kPinType),
                   support)
                  .status,
              STATUS_NOT_SUPPORTED);
}

// {first, count} then count words.
std::vector<BYTE> ParamsValue(ULONG first, ULONG count, size_t bytes) {
    // The count written into the header and the size of the value are independent here, so a test
    // can make them disagree on purpose.
    std::vector<BYTE> value(bytes);
    std::memcpy(value.data(), &first, 4);
    std::memcpy(value.data() + 4, &count, 4);
    // The word at byte offset i becomes 100 + i, so 24 bytes carry 108, 112, 116 and 120. A rest
    // of fewer than 4 bytes would stay zero.
    for (size_t i = 8; i + 4 <= bytes; i += 4) {
        const LONG word = LONG(100 + i);
        std::memcpy(value.data() + i, &word, 4);
    }
    return value;
}

TEST_F(NodeKindTest, EffectParametersAreCheckedAgainstTheValueAndTheParameterCount) {
    const auto setParams = NodeProperty(KSPROPSETID_DvEffectParams, kDvEffectSetParams, KSPROPERTY_TYPE_SET, kEffect);
    struct Case {
        const char* what;
        ULONG first;
        ULONG count;
        size_t bytes;
        NTSTATUS status;
    };
    // The value must be exactly 8 + 4 x count bytes with a count above 0. In the last row 4 x
    // 0x40000001 is 4 in 32 bits, so a wrapped size would be 12 and seem to match. In the row
    // before, 0xFFFFFFFF + 2 wraps to 1 and would seem to lie within the four parameters.
    for (const Case& c : {Case{"two at 1", 1, 2, 16, STATUS_SUCCESS}, Case{"four at 0", 0, 4, 24, STATUS_SUCCESS},
                          Case{"value longer than the count", 1, 2, 24, STATUS_INVALID_PARAMETER},
                          Case{"value shorter than the count", 0, 3, 16, STATUS_INVALID_PARAMETER},
                          Case{"header only", 0, 0, 8, STATUS_INVALID_PARAMETER},
                          Case{"past the parameters", 3, 2, 16, STATUS_INVALID_PARAMETER},
                          Case{"first wraps around", 0xFFFFFFFF, 2, 16, STATUS_INVALID_PARAMETER},
                          Case{"huge count", 0, 0x40000001, 12, STATUS_INVALID_PARAMETER}}) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> value = ParamsValue(c.first, c.count, c.bytes);
        EXPECT_EQ(Send(setParams, value).status, c.status);
    }
    // What was set reads back with its header.
    struct {
        // The range to read travels in the instance data, behind the node property: first 0 and
        // count 4. The value buffer is output only.
        KSNODEPROPERTY node;
        ULONG first;
        ULONG count;
    } get{{{KSPROPSETID_DvEffectParams, kDvEffectGetParams, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, kEffect, 0},
          0,
          4};
    std::vector<BYTE> value(24);
    ASSERT_EQ(Send(get, value).status, STATUS_SUCCESS);
    LONG words[6];
    std::memcpy(words, value.data(), 24);
    // The reply starts with its size in bytes and the count. The words 108 to 120 come from the
    // row that set four parameters at 0, so that row overwrote the first one and none of the
    // refused rows changed anything.
    EXPECT_EQ(words[0], 24);
    EXPECT_EQ(words[1], 4);
    EXPECT_EQ(words[2], 108);
    EXPECT_EQ(words[5], 120);
    // Four parameters need 24 bytes, and a shorter buffer is refused without a partial answer.
    std::vector<BYTE> short23(23);
    EXPECT_EQ(Send(get, short23).status, STATUS_INVALID_PARAMETER);
    get.count = 0x40000000; // 8 + 4 x count wraps in 32 bits
    EXPECT_EQ(Send(get, value).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(get, value, sizeof(get) - 4).status, STATUS_INVALID_PARAMETER); // no count in the instance

    // Parameter info: an index past the parameters is refused.
    struct {
        KSNODEPROPERTY node;
        ULONG index;
    } info{{{KSPROPSETID_DvEffectParams, kDvEffectParamInfo, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, kEffect, 0},
           3};
    // The description of one parameter is three words.
    std::vector<BYTE> three(12);
    ASSERT_EQ(Send(info, three).status, STATUS_SUCCESS);
    // Equal to the parameter count, so it is the first index past the end. The test effect itself
    // answers for any index, so the refusal must come from the property handler.
    info.index = 4;
    EXPECT_EQ(Send(info, three).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_DvEffectParams, kDvEffectParamCount, KSPROPERTY_TYPE_GET, kEffect)), 4);
}

TEST_F(NodeKindTest, SwitchableEffectsAnswerTheirOwnSets) {
    std::vector<BYTE> guid(16);
    // Node 0 is the last effect of the chain, unit 7, which was made with kEffectB.
    ASSERT_EQ(Send(NodeProperty(KSPROPSETID_DvKind369C, kDvSwitchableGuid, KSPROPERTY_TYPE_GET, kSwitchable2), guid).status,
              STATUS_SUCCESS);
    GUID got;
    std::memcpy(&got, guid.data(), 16);
    EXPECT_EQ(got, kEffectB);
    // The base refuses the enable; the answer is passed on.
    EXPECT_EQ(SetWord(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET, kSwitchable1), 1),
              STATUS_UNSUCCESSFUL);
    // Parameters through DvKind369C 4, with the checks of the effect parameter set.
    const auto params = NodeProperty(KSPROPSETID_DvKind369C, kDvSwitchableParams, KSPROPERTY_TYPE_SET, kSwitchable1);
    // Two parameters need 8 + 2 x 4 = 16 bytes. The 20-byte value carries one word more than its
    // count admits.
    std::vector<BYTE> ok = ParamsValue(2, 2, 16), wrong = ParamsValue(2, 2, 20);
    EXPECT_EQ(Send(params, ok).status, STATUS_SUCCESS);
    EXPECT_EQ(Send(params, wrong).status, STATUS_INVALID_PARAMETER);
    // The private set the table lists without a meaning here.
    EXPECT_EQ(GetWord(NodeProperty(KSPROPSETID_DvKind26, 1, KSPROPERTY_TYPE_GET, kSwitchable1), STATUS_UNSUCCESSFUL), 0);
}
// --- refused and shared graphs ------------------------------------------------------------------

struct GraphUnit {
    ULONG kind;
    // Positions in the same list. They may name later units or none at all, which is how the
    // broken graphs are written.
    std::vector<ULONG> sources;
    // Read only for terminals.
    ULONG pinType = 0;
};

// Publishes units made from a list (index = position): terminals, volumes, mutes, and bare units
// of any other kind.
class GraphHal : public CHalBase {
public:
    explicit GraphHal(std::vector<GraphUnit> units) : CHalBase(nullptr), units_(std::move(units)) {}
    NTSTATUS ProbHW() override {
        NTSTATUS status = STATUS_SUCCESS;
        // Units are made one at a time, so the loop can stop at the first failure without leaving
        // others to release.
        for (ULONG i = 0; i < units_.size() && NT_SUCCESS(status); ++i) {
            const GraphUnit& u = units_[i];
            CUnitBase* unit = nullptr;
            if (u.kind == kNodeSourceTerminal) {
                auto* t = new (NonPagedPoolNx, kNodeTestTag) CSourceTerminalNode(nullptr, i);
                t->Init(1, &u.pinType, 0, nullptr);
                unit = t;
            } else if (u.kind == kNodeSinkTerminal) {
                auto* t = new (NonPagedPoolNx, kNodeTestTag) CSinkTerminalNode(nullptr, i);
                // The source 0 given here is only a start value. SetSourceIds below puts in the
                // sources from the list.
                t->Init(0, 1, &u.pinType, 0, nullptr);
                unit = t;
            } else if (u.kind == kNodeVolume) {
                auto* n = new (NonPagedPoolNx, kNodeTestTag) CLevelNode(nullptr, i, kNodeVolume);
                // One channel from 0 down to -1 dB, in steps of 1/256 dB.
                n->Init(0, 1, 0, -0x10000, 0x100);
                unit = n;
            } else if (u.kind == kNodeMute) {
                auto* n = new (NonPagedPoolNx, kNodeTestTag) CSwitchNode(nullptr, i, kNodeMute);
                n->Init(0, 1);
                unit = n;
            } else {
                unit = new (NonPagedPoolNx, kNodeTestTag) CUnitBase(nullptr, i, u.kind);
            }
            unit->NonDelegatingAddRef();
            // This replaces whatever source Init has set, and gives bare units, which have no Init
            // call here, their sources in the same way.
            status = unit->SetSourceIds(ULONG(u.sources.size()), u.sources.data());
            if (NT_SUCCESS(status)) {
                status = AddUnit(unit);
            }
            // Gives up the creator's reference. A unit that AddUnit took lives on with the HAL,
            // and any other is destroyed here.
            unit->Release();
        }
        return status;
    }

private:
    std::vector<GraphUnit> units_;
};

class GraphTest : public TopologyTest {
protected:
    void TearDown() override {
        // The filter and the device go before the units are counted, so that only a real leftover
        // remains.
        Uninstall();
        Close();
        EXPECT_EQ(kmodel::PoolLiveBlocks(kNodeTestTag), 0u) << kmodel::PoolLeakReport();
        TopologyTest::TearDown();
    }
    // Installs the miniport over a HAL of the units; the status of the port's Init.
    NTSTATUS InstallGraph(std::vector<GraphUnit> units) {
        // Plugged only for its device objects. Its own device object is dropped below and the HAL
        // of the list takes its place.
        const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
        Plug(sevenOne.set, Personality{}, sevenOne.speed);
        device_->NonDelegatingRelease();
        device_ = nullptr;
        auto* hal = new (NonPagedPoolNx, kNodeTestTag) GraphHal(std::move(units));
        hal->NonDelegatingAddRef();
        NTSTATUS status = hal->Init(nullptr, fdo_, pdo_, pdo_);
        // Null until the creation succeeds, so that the release at the end can tell whether there
        // is anything to give back.
        PUNKNOWN unknown = nullptr;
        if (NT_SUCCESS(status)) {
            status = CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx);
        }
        PPORT port = nullptr;
        // The assignment inside the condition keeps the result of PcNewPort, so its failure is
        // returned as well.
        if (NT_SUCCESS(status) && NT_SUCCESS(status = PcNewPort(&port, CLSID_PortTopology))) {
            status = port->Init(fdo_, nullptr, unknown, static_cast<IDeviceCommon*>(hal), nullptr);
            if (NT_SUCCESS(status)) {
                PVOID topology = nullptr;
                // Asked for only after the port's Init has succeeded. For a refused graph
                // miniport_ stays null, and the last release below lets the miniport go.
                unknown->QueryInterface(IID_IMiniportTopology, &topology);
                miniport_ = static_cast<CTopologyMiniport*>(static_cast<IMiniportTopology*>(topology));
                miniport_->Release();
                status = PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), port);
            }
            port->Release();
        }
        if (unknown != nullptr) {
            unknown->Release();
        }
        hal->NonDelegatingRelease(); // the miniport keeps what it needs
        return status;
    }
};

TEST_F(GraphTest, BadGraphsFailTheFilterAndReleaseEverything) {
    struct Case {
        const char* what;
        std::vector<GraphUnit> units;
        NTSTATUS status;
        const char* message;
    };
    // In the loop, units 1 and 2 name each other, so following the sources back from the sink
    // never ends at a terminal. In the third row source 9 is not in the list. The text fragment
    // makes sure that the refusal has the intended reason, since three rows share one status.
    const std::vector<Case> cases = {
        {"a loop of two nodes",
         {{kNodeSourceTerminal, {}}, {kNodeVolume, {2}}, {kNodeMute, {1}}, {kNodeSinkTerminal, {2}, 1}},
         STATUS_INVALID_PARAMETER, "lead back"},
        {"a kind without a node", {{kNodeSourceTerminal, {}}, {14, {0}}, {kNodeSinkTerminal, {1}, 1}},
         STATUS_INVALID_PARAMETER, "has kind 14"},
        {"an output fed by nothing known", {{kNodeSourceTerminal, {}}, {kNodeSinkTerminal, {9}, 1}},
         STATUS_UNSUCCESSFUL, "has no source"},
        {"pin type 20", {{kNodeSourceTerminal, {}, 20}, {kNodeSinkTerminal, {0}, 1}}, STATUS_INVALID_PARAMETER,
         "pin type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise a message from an earlier row could satisfy the search.
        kmodel::ClearDebugOutput();
        EXPECT_EQ(InstallGraph(c.units), c.status);
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        Next();
        // Checked inside the loop and not only in TearDown, so that a leak is reported for the
        // graph that caused it.
        EXPECT_EQ(kmodel::PoolLiveBlocks(kTopologyMiniportTag), 0u) << kmodel::PoolLeakReport();
        EXPECT_EQ(kmodel::PoolLiveBlocks(kNodeTestTag), 0u) << kmodel::PoolLeakReport();
    }
}

TEST_F(GraphTest, ANodeOnTwoPathsIsConnectedOnce) {
    // 0 bridge -> 1 volume -> 2 mute -> speaker 3 and headphones 4.
    ASSERT_EQ(InstallGraph({{kNodeSourceTerminal, {}},
                            {kNodeVolume, {0}},
                            {kNodeMute, {1}},
                            {kNodeSinkTerminal, {2}, 1},
                            {kNodeSinkTerminal, {2}, 2}}),
              STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = nullptr;
    ASSERT_EQ(miniport_->GetDescription(&d), STATUS_SUCCESS);
    std::string connections;
    // The descriptor's table is read directly, which keeps the order in which the connections were
    // made.
    for (ULONG i = 0; i < d->ConnectionCount; ++i) {
        const PCCONNECTION_DESCRIPTOR& c = d->Connections[i];
        // The cast to LONG prints the filter's own id, PCFILTER_NODE, as -1.
        connections += std::to_string(LONG(c.FromNode)) + "." + std::to_string(c.FromNodePin) + ">" +
                       std::to_string(LONG(c.ToNode)) + "." + std::to_string(c.ToNodePin) + " ";
    }
    // Node 0 is the mute and node 1 the volume. The source feeds the volume, the volume feeds the
    // mute, and the mute feeds pins 1 and 2. Both outputs lead back over the same two nodes, yet
    // the shared links appear once: four connections, where listing each path separately would
    // give six.
    EXPECT_EQ(connections, "-1.0>1.1 1.0>0.1 0.0>-1.1 0.0>-1.2 ");
}

} // namespace
