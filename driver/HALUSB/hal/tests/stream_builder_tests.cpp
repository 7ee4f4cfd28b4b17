// The UAC 1.0 stream builder on ready-made and real descriptor sets, over a simplified unit side
// made of the unit and node classes: one node per audio-control entity (index = entity id),
// terminals as terminal nodes with one pin type, each terminal unit holding its terminal node.
#include "ControlNodes.h"
#include "HalUAC10.h"
#include "Uac10Units.h"
#include "stream_fixture.h"
#include "UsbStreamBase.h"

#include "raw_descriptor_loader.h"
#include "ready_devices.h"
#include "uac_headset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace usbsim;

namespace {

constexpr ULONG kTestTag = POOL_TAG("Test");

std::string RealSetPath(const std::string& file) {
    return std::string(TLV_USB_DEVICE_SETS) + "/" + file;
}

// A descriptor-backed terminal (kind 2 input, 3 output) whose only node is its terminal node.
class TestUsbUnit : public CUACUnit {
public:
    TestUsbUnit(ULONG id, ULONG kind) : CUACUnit(nullptr, id) { this->kind = kind; }
    // Makes nothing, because BuildUnits creates the terminal node itself and hands it over through
    // LinkNode.
    NTSTATUS CreateNodes(PDEVICECOMMON) override { return STATUS_SUCCESS; }
    // The sources of the unit's first node.
    std::vector<ULONG> FirstSources() {
        // The head node reports its source count first, the vector is sized to it, and the count
        // written back by GetSourceIds trims the result. A unit without a linked node gives an
        // empty list.
        PUNIT head = nullptr;
        if (!NT_SUCCESS(GetLinkedNode(0, &head))) {
            return {};
        }
        std::vector<ULONG> ids(head->GetSourceCount());
        ULONG count = static_cast<ULONG>(ids.size());
        head->GetSourceIds(&count, ids.data());
        ids.resize(count);
        return ids;
    }
};

// Maps a 16-bit terminal type to the pin type that the expectations below use, for example 0x0302
// to 2. An unlisted type becomes 6, so a real set with an unusual terminal still gets a node.
ULONG PinTypeOf(USHORT terminalType) {
    switch (terminalType) {
    case 0x0101:
        return 0;
    case 0x0301:
        return 1;
    case 0x0302:
        return 2;
    case 0x0605:
        return 3;
    case 0x0201:
        return 7;
    case 0x0402:
        return 14;
    default:
        return 6;
    }
}

// The generic UAC 1.0 HAL with a unit builder that makes the simplified units of its
// audio-control interface.
class BuildingHal : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    // Walks the records behind the control interface descriptor and makes one node for each entity
    // it knows, plus a TestUsbUnit for terminals. Setup problems show up as EXPECT failures; the
    // returned status is success either way.
    NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) override {
        PUCHAR at = reinterpret_cast<PUCHAR>(control) + control->bLength;
        const PUCHAR end = reinterpret_cast<PUCHAR>(control) + bytes;
        // The checks run in this order so that the length and type bytes are inside the block
        // before they are read. A length of at least 3 makes the subtype at[2] readable and keeps
        // a zero length from looping forever. The next interface descriptor ends the walk, so a
        // later interface's records are not taken for entities.
        for (; at + 2 <= end && at[0] >= 3 && at + at[0] <= end && at[1] != USB_INTERFACE_DESCRIPTOR_TYPE;
             at += at[0]) {
            if (at[1] != 0x24) {
                continue;
            }
            const ULONG id = at[3];
            std::vector<ULONG> sources;
            CUnitBase* node = nullptr;
            TestUsbUnit* unit = nullptr;
            switch (at[2]) {
            case 2: {
                // The terminal type is little-endian in bytes 4 and 5: 0x01 then 0x03 gives
                // 0x0301, which is pin type 1.
                ULONG pinType = PinTypeOf(static_cast<USHORT>(at[4] | at[5] << 8));
                auto* terminal = new (NonPagedPoolNx, kTestTag) CSourceTerminalNode(nullptr, id);
                EXPECT_EQ(terminal->Init(1, &pinType, 0, nullptr), STATUS_SUCCESS);
                node = terminal;
                unit = new (NonPagedPoolNx, kTestTag) TestUsbUnit(id, 2);
                break;
            }
            case 3: {
                ULONG pinType = PinTypeOf(static_cast<USHORT>(at[4] | at[5] << 8));
                auto* terminal = new (NonPagedPoolNx, kTestTag) CSinkTerminalNode(nullptr, id);
                // Byte 7 of an output terminal is its source id. The node receives it through
                // Init, so `sources` stays empty and SetSourceIds is skipped below.
                EXPECT_EQ(terminal->Init(at[7], 1, &pinType, 0, nullptr), STATUS_SUCCESS);
                node = terminal;
                unit = new (NonPagedPoolNx, kTestTag) TestUsbUnit(id, 3);
                break;
            }
            case 4:
            case 5:
                node = new (NonPagedPoolNx, kTestTag) CUnitBase(nullptr, id, at[2] == 4 ? kNodeKindSum : kNodeKindMux);
                // Byte 4 counts the inputs and the source ids follow it: with at[4] equal to 2,
                // the ids are at[5] and at[6].
                sources.assign(at + 5, at + 5 + at[4]);
                break;
            case 6:
                node = new (NonPagedPoolNx, kTestTag) CUnitBase(nullptr, id, 3);
                // A feature unit has a single input, whose id is byte 4.
                sources = {at[4]};
                break;
            default:
                // Goes straight to the next record, the loop header still advancing `at`. The
                // header record ends up here too, and its byte 3 is not an entity id. Falling
                // through instead would use a null node.
                continue;
            }
            // This reference keeps the node alive through AddUnit and LinkNode and is given back
            // at the end of the pass. The unit below is handled the same way.
            node->NonDelegatingAddRef();
            if (!sources.empty()) {
                node->SetSourceIds(static_cast<ULONG>(sources.size()), sources.data());
            }
            AddUnit(node);
            if (unit != nullptr) {
                unit->NonDelegatingAddRef();
                EXPECT_EQ(unit->Init(at, GetOuterUnknown()), STATUS_SUCCESS);
                // The terminal node goes to two places: into the HAL's node list by AddUnit and
                // into its unit by LinkNode. FirstSources reads it back through the unit.
                EXPECT_EQ(unit->LinkNode(node), STATUS_SUCCESS);
                AddUsbUnit(unit);
                unit->NonDelegatingRelease();
            }
            node->NonDelegatingRelease();
        }
        return STATUS_SUCCESS;
    }
};

class BuildingDevice : public CUsbAudioDevice {
public:
    // Borrowed pointer without a reference of its own, set by CreateHal. It is usable while the
    // started device still holds its HAL.
    BuildingHal* hal = nullptr;

protected:
    // Swaps in BuildingHal for UAC 1.0 and leaves the other classes to the base. The query on the
    // last line gives the caller its reference.
    NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown) override {
        if (halClass != HalClass::UAC10) {
            return CUsbAudioDevice::CreateHal(halClass, unknown);
        }
        hal = new (NonPagedPoolNx, kHalUac10Tag) BuildingHal(GetOuterUnknown(), GetVendorId(), GetProductId());
        return hal->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
    }
};

// What the tests expect of one engine. Type 0 is render, and `formats` is a count. The defaulted
// comparison lets whole vectors be compared, so the order of the engines matters as well.
struct EngineSummary {
    ULONG interfaceNumber;
    ULONG type;
    ULONG formats;
    bool operator==(const EngineSummary&) const = default;
};

// Lets gtest print a mismatch readably: {1, 0, 3} appears as {if1 render 3}.
std::ostream& operator<<(std::ostream& out, const EngineSummary& e) {
    return out << "{if" << e.interfaceNumber << (e.type == 0 ? " render " : " capture ") << e.formats << "}";
}

class StreamBuilderTest : public StreamTest {
protected:
    void TearDown() override {
        StreamTest::TearDown();
        // The fixture's own leak tags do not include this one, so nodes and units are counted
        // here, after the base teardown has run.
        EXPECT_EQ(kmodel::PoolLiveBlocks(kTestTag), 0u) << kmodel::PoolLeakReport();
    }
    CUsbAudioDevice* NewDevice() override {
        // The typed pointer is kept beside the fixture's own device pointer so that Hal() can
        // reach the HAL. Another plug replaces it.
        building_ = new (NonPagedPoolNx, kUsbDeviceObjectTag) BuildingDevice();
        return building_;
    }
    NTSTATUS Start(const DescriptorSet& set, Speed speed) { return PlugAndStart({set, Personality{}, speed}); }
    BuildingHal* Hal() const { return building_->hal; }
    std::vector<EngineSummary> Engines() {
        std::vector<EngineSummary> engines;
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            EXPECT_EQ(device_->GetStreamEngine(i, &engine), STATUS_SUCCESS);
            // The engine interface has no interface number, so the cast goes to the stream class
            // that does.
            auto* stream = dynamic_cast<CUSBStreamBase*>(engine);
            engines.push_back({stream->InterfaceNumber(), engine->GetEngineType(), engine->GetFormatCount()});
        }
        return engines;
    }
    // For use after a successful start with an index that exists, since the tests dereference the
    // result without checking it.
    CUSBStreamBase* Stream(ULONG i) {
        PSTREAMENGINE engine = nullptr;
        device_->GetStreamEngine(i, &engine);
        return dynamic_cast<CUSBStreamBase*>(engine);
    }
    // Keeps the stream's own order, which runs from the output terminal back towards the input, as
    // in {3, 2, 8, 1}.
    static std::vector<ULONG> UnitIndices(CUSBStreamBase* stream) {
        std::vector<ULONG> indices;
        for (ULONG i = 0; i < stream->GetUnitCount(); ++i) {
            PUNIT unit = nullptr;
            stream->GetUnit(i, &unit);
            indices.push_back(unit->GetIndex());
        }
        return indices;
    }

    BuildingDevice* building_ = nullptr;
};

// The continuous range of the stereo headset's capture format, changed.
DescriptorSet WithCaptureRange(ULONG lower, ULONG upper) {
    DescriptorSet set = ready::Uac1StereoHeadset().set;
    std::vector<UCHAR>& c = set.configuration;
    // The bound covers the last byte written, c[i + 13]. A zero length byte moves on by one, so
    // the walk always ends.
    for (size_t i = 0; i + 14 <= c.size(); i += c[i] != 0 ? c[i] : 1) {
        // Byte 7 equal to 0 marks a continuous range, with the lower rate in bytes 8 to 10 and the
        // upper in 11 to 13. Input terminals share subtype 2, but their byte 7 is the channel
        // count, so a terminal with channels is left alone.
        if (c[i + 1] == 0x24 && c[i + 2] == 2 && c[i + 7] == 0) {
            for (int b = 0; b < 3; ++b) {
                // Rates are three bytes, low byte first: 46000 is 0xB3B0 and is stored as B0 B3
                // 00.
                c[i + 8 + b] = static_cast<UCHAR>(lower >> (8 * b));
                c[i + 11 + b] = static_cast<UCHAR>(upper >> (8 * b));
            }
        }
    }
    return set;
}

} // namespace

TEST_F(StreamBuilderTest, EveryUac1SetGetsItsStreamsAndFormats) {
    struct Case {
        std::string name;
        DescriptorSet set;
        Speed speed;
        std::vector<EngineSummary> engines;
    };
    std::vector<Case> cases = {
        // 2ch 16-bit at 44.1 and 48 kHz plus 24-bit at 48 kHz; mono capture over 8-48 kHz (seven
        // rates), each with and without its channel mask.
        {"stereo headset", ready::Uac1StereoHeadset().set, Speed::Full, {{1, 0, 3}, {2, 1, 14}}},
        {"7.1", ready::Uac1SevenOne().set, Speed::Full, {{1, 0, 3}}},
        {"capture 44.1-46 kHz", WithCaptureRange(44100, 46000), Speed::Full, {{1, 0, 3}, {2, 1, 4}}},
    };
    const std::map<std::string, std::vector<EngineSummary>> real = {
        {"uac1-headset-sidetone-mixer.bin", {{1, 1, 8}, {2, 0, 9}}},
        {"uac1-spdif-io-type3.bin", {{2, 1, 24}, {3, 0, 10}}},
        // The second function's streaming interface 4 names a terminal of its own audio-control
        // interface 3.
        {"uac1-two-functions-8ch.bin", {{1, 1, 2}, {2, 0, 1}, {4, 0, 7}}},
        {"uac1-two-functions-chat-game.bin", {{1, 1, 16}, {2, 0, 8}, {4, 0, 8}}},
        {"uac1-highspeed-4ch-headset.bin", {{1, 0, 1}, {2, 1, 2}}},
    };
    for (const ready::RealDevice& r : ready::RealDevices()) {
        LoadResult loaded = LoadDescriptorFile(RealSetPath(r.file));
        ASSERT_TRUE(loaded.ok) << r.file;
        // Sets without an entry in the map are still loaded, which checks that their files parse,
        // but they do not become cases.
        if (real.count(r.file) != 0) {
            cases.push_back({r.file, loaded.set, r.speed, real.at(r.file)});
        }
    }
    // Three ready-made cases and five from the map. A file name missing from RealDevices would
    // otherwise drop its case silently.
    ASSERT_EQ(cases.size(), 8u);
    // The second function's input terminal 11 renumbered 7, an id of the first function: that
    // function is refused whole and the first one starts.
    DescriptorSet repeated = LoadDescriptorFile(RealSetPath("uac1-two-functions-8ch.bin")).set;
    const std::vector<UCHAR> it11 = {0x0c, 0x24, 0x02, 0x0b};
    auto at = std::search(repeated.configuration.begin(), repeated.configuration.end(), it11.begin(), it11.end());
    ASSERT_NE(at, repeated.configuration.end());
    // The match begins at the length byte, so index 3 is the entity id.
    at[3] = 7;
    cases.push_back({"second function repeating an entity id", repeated, Speed::Full, {{1, 1, 2}, {2, 0, 1}}});
    // The second audio-control interface claims UAC 2.0: it is left out the same way.
    DescriptorSet uac2 = LoadDescriptorFile(RealSetPath("uac1-two-functions-8ch.bin")).set;
    const std::vector<UCHAR> ac3 = {0x09, 0x04, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00};
    auto control = std::search(uac2.configuration.begin(), uac2.configuration.end(), ac3.begin(), ac3.end());
    ASSERT_NE(control, uac2.configuration.end());
    // Byte 7 of an interface descriptor is its protocol. The pattern ends with the old value 0x00,
    // so this is the last byte matched.
    control[7] = 0x20;
    cases.push_back({"second function of UAC 2.0", uac2, Speed::Full, {{1, 1, 2}, {2, 0, 1}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log checks below must not find text left by an earlier case.
        kmodel::ClearDebugOutput();
        ASSERT_EQ(Start(c.set, c.speed), STATUS_SUCCESS) << Log();
        EXPECT_EQ(Engines(), c.engines);
        // The case name selects these checks, so renaming a case can turn them off. With control
        // interface 3 refused, streaming interface 4 has no owner, which is why the expected
        // engines lack {4, 0, 7}.
        if (c.name.find("second function") != std::string::npos) {
            const char* why = c.name.find("repeating") != std::string::npos
                                  ? "audio-control interface 3 repeats entity id 7"
                                  : "audio-control interface 3 is not UAC 1.0";
            EXPECT_NE(Log().find(why), std::string::npos) << Log();
            EXPECT_NE(Log().find("streaming interface 4 belongs to audio-control interface 3"), std::string::npos);
        }
        Close();
    }
}

TEST_F(StreamBuilderTest, FormatsCarryTheirAlternateSettingMaskAndRates) {
    ASSERT_EQ(Start(ready::Uac1SevenOne().set, Speed::Full), STATUS_SUCCESS) << Log();
    CUSBStreamBase* render = Stream(0);
    WAVEFORMATEXTENSIBLE f{};
    ASSERT_EQ(render->GetFormat(0, &f), STATUS_SUCCESS);
    EXPECT_EQ(f.Format.nChannels, 8);
    EXPECT_EQ(f.dwChannelMask, 0x63Fu);
    // Eight channels of two bytes make 16 bytes a frame, and 48000 frames make 768000 bytes a
    // second.
    EXPECT_EQ(f.Format.nBlockAlign, 16);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 48000u * 16);
    EXPECT_EQ(f.Format.cbSize, 22);
    UCHAR alternate = 0;
    // The format alone has to lead back to its alternate setting: the 8-channel one to 1, the 44.1
    // kHz stereo one below to 2.
    EXPECT_EQ(render->FindAltSetting(&f, &alternate), STATUS_SUCCESS);
    EXPECT_EQ(alternate, 1);
    ASSERT_EQ(render->GetFormat(1, &f), STATUS_SUCCESS);
    EXPECT_EQ(f.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.dwChannelMask, 0x3u);
    EXPECT_EQ(render->FindAltSetting(&f, &alternate), STATUS_SUCCESS);
    EXPECT_EQ(alternate, 2);
    Close();

    ASSERT_EQ(Start(ready::Uac1StereoHeadset().set, Speed::Full), STATUS_SUCCESS);
    CUSBStreamBase* capture = Stream(1);
    std::vector<ULONG> rates;
    std::vector<DWORD> masks;
    for (ULONG i = 0; i < capture->GetFormatCount(); ++i) {
        ASSERT_EQ(capture->GetFormat(i, &f), STATUS_SUCCESS);
        rates.push_back(f.Format.nSamplesPerSec);
        masks.push_back(f.dwChannelMask);
    }
    const std::vector<ULONG> seven = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    std::vector<ULONG> twice = seven;
    twice.insert(twice.end(), seven.begin(), seven.end());
    // The fourteen formats are the seven rates in rising order, listed twice. The mask counts
    // below show that one half carries mask 0x4 and the other half 0.
    EXPECT_EQ(rates, twice);
    EXPECT_EQ(std::count(masks.begin(), masks.end(), 0x4u), 7);
    EXPECT_EQ(std::count(masks.begin(), masks.end(), 0u), 7);
    Close();

    // A range beyond the standard rates is refused.
    EXPECT_EQ(Start(WithCaptureRange(8000, 192000), Speed::Full), STATUS_INVALID_PARAMETER);
    EXPECT_NE(Log().find("rate range 8000-192000"), std::string::npos) << Log();
}

TEST_F(StreamBuilderTest, EnginesHoldTheirPathAndPassAMixerOnlyTowardsTheirOwnTerminal) {
    // Stereo headset: IT1 (USB) and FU5 (microphone) feed MU8 -> FU2 -> OT3; IT4 -> FU5 -> SU6
    // (with IT9) -> OT7 (USB).
    ASSERT_EQ(Start(ready::Uac1StereoHeadset().set, Speed::Full), STATUS_SUCCESS) << Log();
    // MU8 also takes FU5, yet 5 is absent: from a render terminal the path goes through the mixer
    // only towards USB terminal 1.
    EXPECT_EQ(UnitIndices(Stream(0)), (std::vector<ULONG>{3, 2, 8, 1}));
    // A selector is followed into both inputs, so 5 and 9 come before 4, the source of 5. Two
    // terminals at the far end are the reason for kPinTypeSeveralInputs below.
    EXPECT_EQ(UnitIndices(Stream(1)), (std::vector<ULONG>{7, 6, 5, 9, 4}));
    EXPECT_EQ(Stream(0)->GetTerminalPinType(), 2u);
    EXPECT_EQ(Stream(1)->GetTerminalPinType(), kPinTypeSeveralInputs);
    Close();

    // Sidetone set: IT4 (USB) and FU11 (IT10) feed MU12 -> FU5 -> OT6.
    LoadResult loaded = LoadDescriptorFile(RealSetPath("uac1-headset-sidetone-mixer.bin"));
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(Start(loaded.set, Speed::Full), STATUS_SUCCESS) << Log();
    // Engine 1 is the render side here, as interface 1 of this set is capture. FU11 and IT10 are
    // left out at mixer 12.
    EXPECT_EQ(UnitIndices(Stream(1)), (std::vector<ULONG>{6, 5, 12, 4}));
}

// A streaming interface whose second AS_GENERAL is short fails the start; its stream (with its
// control thread, callback object and effect chain) is released with the device.
TEST_F(StreamBuilderTest, AShortSecondAsGeneralFailsTheStartWithoutLeakingItsStream) {
    ConfigurationBuilder b(0x80, 50);
    // The first AS_GENERAL is complete and the raw one after it has 5 bytes instead of 7, so it
    // ends before its format tag.
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1})
        .Uac1InputTerminal(10, 0x0101, 2, 0x0003)
        .Uac1OutputTerminal(11, 0x0301, 10)
        .Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(10)
        .Raw({5, 0x24, 1, 10, 1})
        .Uac1FormatType(1, 2, 2, 16, {48000})
        .AudioEndpoint(0x01, uac::kIsoAdaptive, 192, 1)
        .Uac1AsEndpoint(0x01);
    DescriptorSet set{"short AS_GENERAL", ready::Uac1StereoHeadset().set.device, b.Build()};
    EXPECT_EQ(Start(set, Speed::Full), STATUS_INVALID_PARAMETER) << Log();
    Close(); // the fixture checks the pools
}

TEST_F(StreamBuilderTest, TwoTerminalEnginesGainASoftwareMuteAndOnOldSystemsACaptureMux) {
    ConfigurationBuilder b(0x80, 50);
    // Two straight paths without a feature unit, 10 to 11 and 12 to 13. The packet sizes follow
    // from 48 frames a millisecond: stereo 16-bit needs 192 bytes, mono needs 96, and 98 leaves
    // room for one extra frame.
    b.Interface(0, 0, 1, 1, 0)
        .Uac1Header({1, 2})
        .Uac1InputTerminal(10, 0x0101, 2, 0x0003)
        .Uac1OutputTerminal(11, 0x0301, 10)
        .Uac1InputTerminal(12, 0x0201, 1, 0x0000)
        .Uac1OutputTerminal(13, 0x0101, 12)
        .Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(10)
        .Uac1FormatType(1, 2, 2, 16, {48000})
        .AudioEndpoint(0x01, uac::kIsoAdaptive, 192, 1)
        .Uac1AsEndpoint(0x01)
        .Interface(2, 0, 1, 2, 0)
        .Interface(2, 1, 1, 2, 0)
        .Uac1AsGeneral(13)
        .Uac1FormatType(1, 1, 2, 16, {48000})
        .AudioEndpoint(0x82, uac::kIsoAsync, 98, 1)
        .Uac1AsEndpoint(0x01);
    DescriptorSet set{"two terminals", ready::Uac1StereoHeadset().set.device, b.Build()};
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "before 6.0" : "6.0 and later");
        // Set before the start, because the units are added while the device starts.
        kmodel::SetOsVersion(old ? NTDDI_WS03 : NTDDI_WIN10);
        ASSERT_EQ(Start(set, Speed::Full), STATUS_SUCCESS) << Log();
        // Four terminal nodes: the render mute is node 4, the capture mute 5 (and its mux 6).
        EXPECT_EQ(UnitIndices(Stream(0)), (std::vector<ULONG>{11, 10, 4}));
        EXPECT_EQ(UnitIndices(Stream(1)),
                  old ? (std::vector<ULONG>{13, 12, 5, 6}) : (std::vector<ULONG>{13, 12, 5}));
        PUNIT output = nullptr;
        ASSERT_EQ(Hal()->FindUsbUnit(11, &output), STATUS_SUCCESS);
        // The mute is spliced in front of the output terminal: 11 was fed by 10 and is now fed by
        // 4. On the capture side 13 is fed by mute 5, or by mux 6 on the old system.
        EXPECT_EQ(static_cast<TestUsbUnit*>(AsUacUnit(output))->FirstSources(), std::vector<ULONG>{4});
        ASSERT_EQ(Hal()->FindUsbUnit(13, &output), STATUS_SUCCESS);
        EXPECT_EQ(static_cast<TestUsbUnit*>(AsUacUnit(output))->FirstSources(), std::vector<ULONG>{old ? 6u : 5u});
        Close();
    }
    // The version belongs to the kernel model, and the last pass left it at the old system.
    kmodel::SetOsVersion(NTDDI_WIN10);
}
