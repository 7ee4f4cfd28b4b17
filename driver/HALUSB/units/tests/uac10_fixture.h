// A started UAC 1.0 device on the simulated bus: the USB device object with the generic UAC 1.0
// HAL, its unit graph printed in one line per unit, and every control request the device saw.
#pragma once

#include "HalUAC10.h"
#include "UacFeatureUnit.h"
#include "UacNodes.h"
#include "UacTerminals.h"
#include "UsbAudioDevice.h"
#include "plugged_device.h"

#include "raw_descriptor_loader.h"
#include "ready_devices.h"
#include "uac_headset.h"

#include "audio_engine.h"
#include "ntddk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace uac10test {

using namespace usbsim;

constexpr ULONG kTags[] = {POOL_TAG("UAC1"), POOL_TAG("UA10"), POOL_TAG("AUAT"), POOL_TAG("Topo"),
                           POOL_TAG("MTag"), POOL_TAG("VTag"), POOL_TAG("TerT"), POOL_TAG("SelT"),
                           POOL_TAG("Temp"), POOL_TAG("HALB"), POOL_TAG("Lis"),  POOL_TAG("Term")};

inline std::string KindName(ULONG kind) {
    switch (kind) {
    case 0: return "src";
    case 1: return "sink";
    case 2: return "mute";
    case 3: return "vol";
    case 4: return "mux";
    case 5: return "sum";
    case 6: return "agc";
    case 7: return "loud";
    case 9: return "bass";
    case 10: return "mid";
    case 11: return "treble";
    case 13: return "pintype";
    case 25: return "effect";
    default: return "kind" + std::to_string(kind);
    }
}

inline std::string UnitName(ULONG kind) {
    switch (kind) {
    case 2: return "IT";
    case 3: return "OT";
    case 4: return "MU";
    case 5: return "SU";
    case 6: return "FU";
    default: return "?";
    }
}

inline std::string Ids(PUNIT unit) {
    ULONG ids[16] = {};
    ULONG count = 16;
    unit->GetSourceIds(&count, ids);
    std::string s;
    for (ULONG i = 0; i < count; ++i) {
        s += i == 0 ? "" : ",";
        s += std::to_string(ids[i]);
    }
    return s;
}

// "3 vol x2<-1": index, kind, channels of a control (pin type of a terminal), node sources.
inline std::string DescribeNode(PUNIT node) {
    std::string s = std::to_string(node->GetIndex()) + " " + KindName(node->GetKind());
    PVOID object = nullptr;
    ULONG value = 0;
    if (NT_SUCCESS(node->QueryInterface(IID_ISwitchControl, &object))) {
        static_cast<ISwitchControl*>(object)->GetChannelCount(&value);
        static_cast<ISwitchControl*>(object)->Release();
        s += " x" + std::to_string(value);
    } else if (NT_SUCCESS(node->QueryInterface(IID_ILevelControl, &object))) {
        static_cast<ILevelControl*>(object)->GetChannelCount(&value);
        static_cast<ILevelControl*>(object)->Release();
        s += " x" + std::to_string(value);
    } else if (NT_SUCCESS(node->QueryInterface(IID_ITerminal, &object))) {
        static_cast<ITerminal*>(object)->GetPinType(&value);
        static_cast<ITerminal*>(object)->Release();
        s += "(pin " + std::to_string(value) + ")";
    }
    if (node->GetSourceCount() != 0) {
        s += "<-" + Ids(node);
    }
    return s;
}

// One line per descriptor-backed unit in the order they were made: "FU2<-8: 3 vol x2<-1, 2 mute
// x1<-3", its nodes from the upstream end of its chain to the downstream end; then one line per
// node of no unit (those the stream builder adds to the engines' paths): "engine: 4 mute x1<-0".
inline std::vector<std::string> DescribeGraph(CHalUAC10* hal) {
    std::vector<std::string> lines;
    std::vector<PUNIT> linked;
    for (ULONG p = hal->GetUsbUnitCount(); p-- > 0;) {
        auto* unit = static_cast<CUACUnit*>(hal->GetUsbUnit(p));
        std::string line = UnitName(unit->GetKind()) + std::to_string(unit->GetIndex());
        if (unit->GetSourceCount() != 0) {
            line += "<-" + Ids(unit);
        }
        line += ":";
        ULONG count = 0;
        unit->GetLinkedCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PUNIT node = nullptr;
            unit->GetLinkedNode(i, &node);
            line += (i == 0 ? " " : ", ") + DescribeNode(node);
            linked.push_back(node);
        }
        lines.push_back(line);
    }
    for (ULONG i = 0; i < hal->GetUnitCount(); ++i) {
        PUNIT node = nullptr;
        if (NT_SUCCESS(hal->GetUnit(i, &node)) && std::find(linked.begin(), linked.end(), node) == linked.end()) {
            lines.push_back("engine: " + DescribeNode(node));
        }
    }
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines, const char* separator = "\n") {
    std::string all;
    for (const std::string& line : lines) {
        all += line + separator;
    }
    return all;
}

inline DescriptorSet LoadRealSet(const char* file) {
    LoadResult loaded = LoadDescriptorFile(std::string(TLV_USB_DEVICE_SETS) + "/" + file);
    EXPECT_TRUE(loaded.ok) << file << ": " << loaded.error;
    return loaded.set;
}

// A one-function UAC 1.0 device with the given audio-control descriptors after the header and one
// streaming interface for the terminal link: render (from input terminal 1) or capture (to the
// output terminal given).
inline DescriptorSet SmallStreamingDevice(const std::function<void(ConfigurationBuilder&)>& units, UCHAR terminalLink,
                                          bool capture, USHORT vid, USHORT pid) {
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0).Uac1Header({1});
    units(b);
    b.Interface(1, 0, 1, 2, 0)
        .Interface(1, 1, 1, 2, 0)
        .Uac1AsGeneral(terminalLink)
        .Uac1FormatType(1, capture ? 1 : 2, 2, 16, {48000});
    if (capture) {
        b.AudioEndpoint(0x82, uac::kIsoAsync, 98, 1);
    } else {
        b.AudioEndpoint(0x01, uac::kIsoAdaptive, 192, 1);
    }
    b.Uac1AsEndpoint(0x01);
    DeviceFields f;
    f.bcdUSB = 0x0110;
    f.maxPacketSize0 = 64;
    f.idVendor = vid;
    f.idProduct = pid;
    return {"small", BuildDeviceDescriptor(f), b.Build()};
}

// A render device streaming to input terminal 1.
inline DescriptorSet SmallDevice(const std::function<void(ConfigurationBuilder&)>& units, USHORT vid = 0x1234,
                                 USHORT pid = 0x5678) {
    return SmallStreamingDevice(units, 1, false, vid, pid);
}

// A capture device streaming from the output terminal given.
inline DescriptorSet SmallCaptureDevice(const std::function<void(ConfigurationBuilder&)>& units, UCHAR terminalLink) {
    return SmallStreamingDevice(units, terminalLink, true, 0x1234, 0x5678);
}

// A high-speed UAC 2.0 device with the given audio-control descriptors after the header and one
// render interface streaming to input terminal 1.
inline DescriptorSet Uac2Device(const std::function<void(ConfigurationBuilder&)>& units) {
    ConfigurationBuilder b(0x80, 100);
    b.InterfaceAssociation(0, 2, 1, 0, 0x20).Interface(0, 0, 1, 1, 0x20).Uac2Header(0x04);
    units(b);
    b.Interface(1, 0, 1, 2, 0x20)
        .Interface(1, 1, 1, 2, 0x20)
        .Uac2AsGeneral(1, 1, 0x1, 2, 0x3)
        .Uac2FormatType(1, 2, 16)
        .Endpoint(0x01, uac::kIsoAdaptive, 200, 1)
        .Uac2AsEndpoint();
    DeviceFields f;
    f.bcdUSB = 0x0200;
    f.maxPacketSize0 = 64;
    f.idVendor = 0x1234;
    f.idProduct = 0x5678;
    return {"uac2-small", BuildDeviceDescriptor(f), b.Build()};
}

class Uac10DeviceTest : public PluggedDeviceTest {
protected:
    std::vector<ULONG> LeakTags() const override { return {std::begin(kTags), std::end(kTags)}; }

    // Plugs the device; every control request it answers is recorded (the personality's own hook
    // still runs first).
    void Plug(const DescriptorSet& set, Personality personality = {}, Speed speed = Speed::Full) {
        auto own = personality.hook;
        personality.hook = [this, own](const SetupPacket& s, std::vector<UCHAR>& data) -> std::optional<USBD_STATUS> {
            requests_.push_back(s);
            return own ? own(s, data) : std::nullopt;
        };
        ASSERT_EQ(PlugDevice(set, std::move(personality), speed), STATUS_SUCCESS);
    }
    NTSTATUS Start() { return StartDevice(); }
    // Plugs and starts; the start must succeed.
    void Run(const DescriptorSet& set, Personality personality = {}, Speed speed = Speed::Full) {
        Plug(set, std::move(personality), speed);
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        ASSERT_NE(Hal(), nullptr);
    }
    void Close() override {
        PluggedDeviceTest::Close();
        requests_.clear();
    }

    CHalUAC10* Hal() const {
        // Through IDeviceCommon: the chip HALs that do not answer IHalTopology have one too.
        return device_ != nullptr ? dynamic_cast<CHalUAC10*>(device_->GetHalDevice()) : nullptr;
    }
    template <typename Unit> Unit* UsbUnit(ULONG id) const {
        PUNIT unit = nullptr;
        EXPECT_EQ(Hal()->FindUsbUnit(id, &unit), STATUS_SUCCESS) << "unit " << id;
        return static_cast<Unit*>(static_cast<CUACUnit*>(unit));
    }
    PUNIT Node(ULONG index) const {
        PUNIT node = nullptr;
        EXPECT_EQ(Hal()->GetUnit(index, &node), STATUS_SUCCESS) << "node " << index;
        return node;
    }
    // The node of a kind that a unit linked (the first in its list).
    PUNIT LinkedNode(ULONG unitId, ULONG kind) const {
        auto* unit = UsbUnit<CUACUnit>(unitId);
        ULONG count = 0;
        unit->GetLinkedCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PUNIT node = nullptr;
            unit->GetLinkedNode(i, &node);
            if (node->GetKind() == kind) {
                return node;
            }
        }
        ADD_FAILURE() << "unit " << unitId << " has no node of kind " << kind;
        return nullptr;
    }
    template <typename Interface> Interface* As(PUNKNOWN object, REFIID iid) const {
        PVOID out = nullptr;
        EXPECT_EQ(object->QueryInterface(iid, &out), STATUS_SUCCESS);
        static_cast<Interface*>(out)->Release(); // the object outlives the test's use
        return static_cast<Interface*>(out);
    }
    // The control requests to one entity (Index high byte) since the last Clear.
    std::vector<SetupPacket> RequestsTo(UCHAR entity) const {
        std::vector<SetupPacket> out;
        for (const SetupPacket& s : requests_) {
            if ((s.bmRequestType & 0x60) != 0 && (s.wIndex >> 8) == entity) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::u16string SettingsPath() const { return kmodel::DeviceRegistryPath(pdo_, PLUGPLAY_REGKEY_DRIVER) + u"\\Settings"; }
    std::string Log() const { return Joined(kmodel::DebugOutput(), ""); }

    std::vector<SetupPacket> requests_;
};

} // namespace uac10test
