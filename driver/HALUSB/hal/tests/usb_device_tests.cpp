/*
 * Runs the USB device object of the driver against simulated headsets and checks what a start, a
 * control request, a port event and a removal do to it. A device case plugs a descriptor set with
 * a personality, starts the object, compares its state, registry values, log and bus counters with
 * a table row, and closes it before the next row. TestDevice notes the HAL class the selection
 * asks for and, while recording is on, puts a HAL in place of the generic 1.0 one that writes its
 * builder arguments to the global g_build. Recording is a member of the device, so it is switched
 * off after the plug and before the start. The last tests leave the bus out: they make HALs
 * straight from the factories on a fake outer unknown, and feed string descriptors to the prefix
 * matcher.
 */
#include "HalConfiguration.h"
#include "HalFactories.h"
#include "HalUAC20.h"
#include "StreamEngineBase.h"
#include "UacNodes.h"
#include "UsbAudioDevice.h"
#include "fake_stream_engine.h"
#include "plugged_device.h"

#include "raw_descriptor_loader.h"
#include "ready_devices.h"
#include "uac_headset.h"
#include "chip_headsets.h"

#include "audio_engine.h"
#include "ntddk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace usbsim;

namespace {

// The pool tags handed to the base fixture through LeakTags. A tag that the driver starts to use
// has to be added here to be handed over with the others.
constexpr ULONG kDriverTags[] = {POOL_TAG("PcCr"), POOL_TAG("USBd"), POOL_TAG("str "), POOL_TAG("pmet"),
                                 POOL_TAG("Urb"),  POOL_TAG("UAC1"), POOL_TAG("UAC2"), POOL_TAG("HALB"),
                                 POOL_TAG("Temp"), POOL_TAG("Lis"),  POOL_TAG("R7V3"), POOL_TAG("K7T4"), POOL_TAG("R8V5"), POOL_TAG("J4N8"),
                                 POOL_TAG("K9R2"), POOL_TAG("M5Q1"), POOL_TAG("W2F3"), POOL_TAG("W2F5"),
                                 POOL_TAG("M5Q2")};

// Joins without a separator, because the captured lines bring their own line ends (one test
// expects exactly "STATUS_TIMEOUT\n"). A message that was printed in several pieces can therefore
// still be found with one search.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

// A generic UAC 1.0 HAL whose unit builder only records what it was given.
struct BuildCall {
    std::vector<PUSB_INTERFACE_DESCRIPTOR> controls; // every audio-control interface built, in order
    // Runs parallel to controls: entry i is the byte count that came with control interface i.
    std::vector<ULONG> bytes;
    // Holds the interface of the latest BuildStreams call and stays null when there was none.
    // streamCalls tells one call from several.
    PUSB_INTERFACE_DESCRIPTOR streaming = nullptr;
    int streamCalls = 0;
};
// Global because the recording HAL is created deep inside the device's start, where a test has no
// handle to it. The vectors grow with each start, so a test that starts several devices and looks
// at them must reset this between the starts.
BuildCall g_build;

// Replaces just the two builders, so the probe that calls them is still the one of CHalUAC10. Both
// builders report success, which lets the start run on to its end without any real units or
// streams.
class RecordingHal : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    // Keeps the pointers themselves, not copies. The start test compares them by address with
    // interfaces it parses from the device's own configuration descriptor, so they mean something
    // only until that device is closed.
    NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) override {
        g_build.controls.push_back(control);
        g_build.bytes.push_back(bytes);
        return STATUS_SUCCESS;
    }
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR streaming, ULONG) override {
        g_build.streaming = streaming;
        g_build.streamCalls++;
        return STATUS_SUCCESS;
    }
};

// The device object with the generic UAC 1.0 HAL replaced by the recording one.
class TestDevice : public CUsbAudioDevice {
public:
    // The starting value doubles as "no HAL was asked for": a 1.0 device whose start fails before
    // the selection ends must still show UAC20 here. On a 2.0 device the value cannot tell the two
    // apart, so there the start's status has to be checked as well.
    HalClass chosen = HalClass::UAC20;
    // Affects the generic 1.0 class alone. A test that needs real engines or units clears it
    // between Plug, which makes the device object, and Start, which creates the HAL.
    bool record = true;

protected:
    // Notes the class before anything is created, so chosen is right even when the creation or the
    // later probe fails. With recording on, UAC10 gets the recording HAL; the other classes go to
    // the driver's own creation.
    NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown) override {
        chosen = halClass;
        if (!record || halClass != HalClass::UAC10) {
            return CUsbAudioDevice::CreateHal(halClass, unknown);
        }
        auto* hal = new (NonPagedPoolNx, kHalUac10Tag) RecordingHal(GetOuterUnknown(), GetVendorId(), GetProductId());
        if (hal == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Names the non-delegating method explicitly so that the caller receives the HAL's own
        // unknown, with a reference counted on the HAL. An ordinary QueryInterface on the
        // aggregated object would go to the outer device object and count there.
        return hal->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
    }
};

// Binds the plugged-device fixture to TestDevice. Most tests follow Plug, optional changes to the
// bus or device, Start, checks; those that loop over a table add Close so the next row begins with
// a new object.
class UsbDeviceTest : public PluggedDeviceTest {
protected:
    void SetUp() override {
        PluggedDeviceTest::SetUp();
        // g_build outlives a test, so what the previous test recorded has to be dropped here.
        g_build = {};
    }
    std::vector<ULONG> LeakTags() const override { return {std::begin(kDriverTags), std::end(kDriverTags)}; }
    CUsbAudioDevice* NewDevice() override { return new (NonPagedPoolNx, kUsbDeviceObjectTag) TestDevice(); }
    // The unchecked cast relies on NewDevice above being the place where device_ comes from; if
    // that is changed to make another class, this must change with it.
    TestDevice* Test() const { return static_cast<TestDevice*>(device_); }
    // A failed assertion here leaves this helper only, not the test that called it; the calling
    // test still runs its next line.
    void Plug(const DescriptorSet& set, Personality personality, Speed speed) {
        ASSERT_EQ(PlugDevice(set, std::move(personality), speed), STATUS_SUCCESS);
    }
    void Plug(const ready::ReadyDevice& d) { Plug(d.set, d.personality, d.speed); }
    NTSTATUS Start() { return StartDevice(); }
    std::string Log() const { return Joined(kmodel::DebugOutput()); }
    // A GET_DESCRIPTOR of the device descriptor through the object.
    NTSTATUS ReadDeviceDescriptor() {
        // A plain control request that the tests use to try the request path: faults and delays
        // set on the bus hit it, and the bus trace shows whether it was sent at all.
        USB_DEVICE_DESCRIPTOR d{};
        ULONG length = sizeof(d);
        return UsbGetDescriptor(device_, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &d, &length, POOL_TAG("Test"));
    }
};

// A set with the device descriptor's ids changed.
DescriptorSet WithIds(DescriptorSet set, USHORT vid, USHORT pid) {
    // The ids sit at offsets 8 and 10 of the device descriptor, low byte first: vendor 0x2A10 is
    // stored as 0x10 at offset 8 and 0x2A at offset 9.
    set.device[8] = static_cast<UCHAR>(vid);
    set.device[9] = static_cast<UCHAR>(vid >> 8);
    set.device[10] = static_cast<UCHAR>(pid);
    set.device[11] = static_cast<UCHAR>(pid >> 8);
    return set;
}

// --- Start ------------------------------------------------------------------------------------

TEST_F(UsbDeviceTest, StartSelectsTheConfigurationAndReachesTheUnitBuilderOnEverySet) {
    // Every set goes through the same checks, and the expected answer is derived from the set
    // itself. The name has a say too: "two-functions" and "clock-selector" in it change what is
    // expected, so renaming a set file can change the outcome.
    struct Case {
        std::string name;
        DescriptorSet set;
        Speed speed;
    };
    std::vector<Case> cases;
    for (const ready::ReadyDevice& d :
         {ready::Uac1StereoHeadset(), ready::Uac1SevenOne(), ready::Uac2HighSpeedHeadset()}) {
        cases.push_back({d.set.name, d.set, d.speed});
    }
    for (const ready::RealDevice& real : ready::RealDevices()) {
        LoadResult loaded = LoadDescriptorFile(std::string(TLV_USB_DEVICE_SETS) + "/" + real.file);
        ASSERT_TRUE(loaded.ok) << real.file << ": " << loaded.error;
        cases.push_back({real.file, loaded.set, real.speed});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the record and the log are cleared per set. Otherwise the interfaces of the set
        // before would still be in g_build.controls, and a search in the log could find an older
        // message.
        g_build = {};
        kmodel::ClearDebugOutput();
        Plug(c.set, Personality{}, c.speed);
        const NTSTATUS status = Start();
        const auto* config = device_->GetConfigurationDescriptor();
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->wTotalLength, c.set.configuration.size());
        EXPECT_EQ(device_->GetInterfaceCount(), config->bNumInterfaces);
        EXPECT_NE(device_->GetConfigurationHandle(), nullptr);
        EXPECT_EQ(device_->IsHighSpeed() != FALSE, c.speed == Speed::High);
        const PUCHAR base = reinterpret_cast<PUCHAR>(const_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config));
        // In this parser -1 matches anything. The call looks for the first interface of class 1
        // (audio) and subclass 1 (audio control), whatever its number, alternate setting or
        // protocol; its protocol then decides which HAL class is expected.
        PUSB_INTERFACE_DESCRIPTOR control = USBD_ParseConfigurationDescriptorEx(
            const_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config), base, -1, -1, 1, 1, -1);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(device_->GetInterfaceNumber(), control->bInterfaceNumber);
        // Protocol 0 marks a UAC 1.0 control interface. Those sets run on the recording HAL, so
        // the arguments of the builders can be checked; the others get the real 2.0 HAL and are
        // judged by status, log and topology.
        if (control->bInterfaceProtocol == 0) {
            EXPECT_EQ(status, STATUS_SUCCESS) << Log();
            EXPECT_EQ(Test()->chosen, HalClass::UAC10);
            // The units of every audio-control interface (function), each to the configuration's end.
            std::vector<PUSB_INTERFACE_DESCRIPTOR> controls;
            std::vector<ULONG> bytes;
            // Collects the control interfaces independently of the driver. The search resumes
            // behind the descriptor just found, since starting at it again would find the same one
            // forever. The byte count runs to the end of the whole configuration: an interface at
            // offset 9 of 200 bytes gives 191.
            for (PUCHAR at = base; (control = USBD_ParseConfigurationDescriptorEx(
                                        const_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config), at, -1, 0, 1, 1, -1)) !=
                                   nullptr;
                 at = reinterpret_cast<PUCHAR>(control) + control->bLength) {
                controls.push_back(control);
                bytes.push_back(config->wTotalLength - ULONG(reinterpret_cast<PUCHAR>(control) - base));
            }
            EXPECT_EQ(g_build.controls, controls);
            EXPECT_EQ(g_build.bytes, bytes);
            EXPECT_EQ(controls.size(), c.name.find("two-functions") != std::string::npos ? 2u : 1u);
            // Then the streams, from the first streaming interface.
            EXPECT_EQ(g_build.streamCalls, 1);
            // Subclass 2 is audio streaming. The builder has to receive the first such interface
            // in the configuration, and one time only, even when the device has two audio
            // functions.
            EXPECT_EQ(g_build.streaming, USBD_ParseConfigurationDescriptorEx(
                                             const_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config), base, -1, -1, 1, 2, -1));
            EXPECT_NE(device_->GetHalTopology(), nullptr);
        } else {
            // The 2.0 HAL starts the sets it takes and names what it refuses.
            EXPECT_EQ(Test()->chosen, HalClass::UAC20);
            // A set with a clock selector is expected to fail the start, with the selector's id in
            // the log, so the reason can be read from there.
            if (c.name.find("clock-selector") != std::string::npos) {
                EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
                EXPECT_NE(Log().find("clock selector 40"), std::string::npos) << Log();
            } else {
                EXPECT_EQ(status, STATUS_SUCCESS) << Log();
                EXPECT_NE(device_->GetHalTopology(), nullptr);
            }
        }
        Close();
    }
}

TEST_F(UsbDeviceTest, StartWritesTheTextsAndImportsTheIni) {
    ready::ReadyDevice d = ready::Uac1StereoHeadset();
    // The trailing blanks are deliberate: the friendly name is expected without them. String 2
    // ends up as FriendlyName and string 1 as Mfg.
    d.personality.strings[2] = u"Telvo Headset   ";
    d.personality.strings[1] = u"Telvo";
    char folder[] = "/tmp/usb-device-tests-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why folder is a writable array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    kmodel::SetSystemRoot(folder);
    {
        // The inner block closes the stream, so the text is on disk before the start reads it.
        std::ofstream ini(std::string(folder) + "/TLV417HS.INI", std::ios::binary);
        // The import takes two steps: the line with the device's hardware id names the section
        // DEV, and the values of that section become settings. Gain=0x10 arrives as the single
        // byte 0x10. The ids must match those of the plugged headset or nothing is imported.
        ini << "[VERSION]\r\nVer=3\r\n[DRAVIK]\r\nUSB\\VID_1234&PID_5678&REV_0100 = DEV\r\n[DEV]\r\nGain=0x10\r\n";
    }
    Plug(d);
    const NTSTATUS started = Start();
    // The root is put back and the folder removed before the status is asserted, because a failed
    // assertion ends the test and would leave both behind.
    kmodel::SetSystemRoot("");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(started, STATUS_SUCCESS) << Log();
    const std::u16string settings = kmodel::DeviceRegistryPath(pdo_, PLUGPLAY_REGKEY_DRIVER) + u"\\Settings";
    kmodel::RegistryValue gain;
    ASSERT_TRUE(kmodel::RegistryGetValue(settings, u"Gain", &gain)) << Log();
    EXPECT_EQ(gain.data, std::vector<UCHAR>{0x10});
    const std::u16string key = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\" +
                               kmodel::SampleUsbIdentity().instanceId;
    kmodel::RegistryValue value;
    ASSERT_TRUE(kmodel::RegistryGetValue(key, u"FriendlyName", &value));
    EXPECT_EQ(value.type, REG_SZ);
    const std::u16string expected = u"Telvo Headset";
    // The registry size counts bytes and includes the terminator: 13 characters plus one, times
    // two, is 28. That terminator is also what ends the string in the comparison below.
    EXPECT_EQ(value.data.size(), (expected.size() + 1) * 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value.data.data())), expected);
    ASSERT_TRUE(kmodel::RegistryGetValue(key, u"Mfg", &value));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value.data.data())), u"Telvo");
    // Nothing was stored for these three, so they show the values the device falls back to.
    EXPECT_EQ(device_->AsioDefaultBitDepthValue(), kAsioSampleInt16);
    EXPECT_EQ(device_->AsioLatencyValue(), 4u);
    EXPECT_EQ(device_->AsioSampleRateValue(), 48000u);
}

// The default ASIO sample type of an ASIO-capable device (the VKJ683 chip marks it) without a
// stored one comes from the device table, and is stored; a stored type or a device the table
// does not list, or one that is not ASIO-capable, leaves 16-bit with nothing written.
TEST_F(UsbDeviceTest, TheDefaultAsioSampleTypeComesFromTheDeviceTable) {
    // stored is what the registry holds before the start, and saved what it must hold afterwards.
    // A row with saved absent shows that the 16-bit fallback is used but not written, so it cannot
    // later pass for a stored choice.
    struct Case {
        const char* title;
        const char16_t* chip;
        USHORT vid, pid;
        std::optional<ULONG> stored;
        ULONG expected;
        std::optional<ULONG> saved; // the value afterwards; nullopt: absent
    };
    const Case cases[] = {
        {"listed 24-bit packed", u"VKJ683", 0x2A10, 0x0001, std::nullopt, kAsioSampleInt24, kAsioSampleInt24},
        {"listed 24 in 32", u"VKJ683", 0x2A11, 0x0004, std::nullopt, kAsioSampleInt32Lsb24, kAsioSampleInt32Lsb24},
        {"not listed", u"VKJ683", 0x2A11, 0x0005, std::nullopt, kAsioSampleInt16, std::nullopt},
        {"listed, not ASIO-capable", u"K2D6", 0x2A10, 0x0002, std::nullopt, kAsioSampleInt16, std::nullopt},
        {"listed, a type stored", u"VKJ683", 0x2A10, 0x0001, kAsioSampleInt32Lsb24, kAsioSampleInt32Lsb24,
         kAsioSampleInt32Lsb24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A type that one row causes to be saved would count as a stored one in the next row, so
        // the registry starts empty each time.
        kmodel::RegistryReset();
        ready::ReadyDevice d = ready::Uac1StereoHeadset();
        d.personality.chipString = c.chip;
        Plug(WithIds(d.set, c.vid, c.pid), d.personality, d.speed);
        const std::u16string settings = kmodel::DeviceRegistryPath(pdo_, PLUGPLAY_REGKEY_DRIVER) + u"\\Settings";
        // Has to lie between the plug and the start: the path is built from the plugged device,
        // and the start is what reads the value.
        if (c.stored) {
            ASSERT_TRUE(kmodel::RegistrySetDword(settings, u"ASIOMLDataBitDepth", *c.stored));
        }
        Test()->record = false;
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        EXPECT_EQ(device_->AsioDefaultBitDepthValue(), c.expected);
        EXPECT_EQ(device_->AsioLastBitDepthValue(), c.expected);
        kmodel::RegistryValue value;
        const bool present = kmodel::RegistryGetValue(settings, u"ASIOMLDataBitDepth", &value);
        // Checks absence as well as presence. The bytes are read only when the value exists, and
        // then as one four-byte number.
        ASSERT_EQ(present, c.saved.has_value());
        if (present) {
            ASSERT_EQ(value.data.size(), 4u);
            ULONG code = 0;
            std::memcpy(&code, value.data.data(), 4);
            EXPECT_EQ(code, *c.saved);
        }
        Close();
    }
}

TEST_F(UsbDeviceTest, AStartWithoutTheBusInterfaceFails) {
    // The failure comes before the selection, which the untouched chosen value below confirms.
    Plug(ready::Uac1StereoHeadset());
    bus_->SetBusInterfaceOffered(false);
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Test()->chosen, HalClass::UAC20); // no HAL was chosen
    EXPECT_NE(Log().find("no USB bus interface"), std::string::npos);
}

// --- Malformed sets ---------------------------------------------------------------------------

TEST_F(UsbDeviceTest, MalformedConfigurationsAreRefusedWithTheirOffset) {
    const DescriptorSet good = ready::Uac1StereoHeadset().set;
    struct Case {
        const char* title;
        std::function<void(std::vector<UCHAR>&)> change;
        std::string message;
    };
    // Rewrites wTotalLength, low byte first at offsets 2 and 3, after a change of size: 300 bytes
    // (0x012C) become 0x2C, 0x01. Without it a set with added bytes would show a wrong total
    // instead of the defect the row is about.
    auto setTotal = [](std::vector<UCHAR>& c) {
        c[2] = static_cast<UCHAR>(c.size());
        c[3] = static_cast<UCHAR>(c.size() >> 8);
    };
    // Each row breaks one thing in a good set. Offset 9 is the first descriptor after the 9-byte
    // configuration descriptor, here an interface, so 9 + 4 is its bNumEndpoints. The offset in
    // the message is that of the offending descriptor, and an endpoint appended at the end is
    // reported at the old size of the set.
    const std::vector<Case> cases = {
        {"bLength 0", [](std::vector<UCHAR>& c) { c[9] = 0; }, "at offset 9: bLength"},
        {"bLength past the end",
         [&](std::vector<UCHAR>& c) {
             // Adds a descriptor of which two bytes exist while its length byte claims 40. The
             // total is set to cover the two bytes, so the length is the one thing that runs over.
             c.push_back(40);
             c.push_back(0x24);
             setTotal(c);
         },
         "bLength runs past wTotalLength"},
        {"interface of 5 bytes", [](std::vector<UCHAR>& c) { c[9] = 5; c.insert(c.begin() + 14, {0, 0, 0, 0}); },
         "at offset 9: interface descriptor shorter"},
        {"bNumEndpoints too large", [](std::vector<UCHAR>& c) { c[9 + 4] += 1; }, "bNumEndpoints exceeds"},
        {"an endpoint past bNumEndpoints",
         [&](std::vector<UCHAR>& c) {
             c.insert(c.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x85, 0x03, 8, 0, 10});
             setTotal(c);
         },
         "at offset " + std::to_string(good.configuration.size()) + ": endpoint descriptor outside"},
        {"bNumInterfaces too large", [](std::vector<UCHAR>& c) { c[4] = 9; }, "at offset 4: bNumInterfaces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DescriptorSet set = good;
        c.change(set.configuration);
        // This row inserts four bytes but leaves the total to be set here. It is picked by its
        // title, so the title has to be changed in both places.
        if (std::string(c.title) == "interface of 5 bytes") {
            setTotal(set.configuration);
        }
        kmodel::ClearDebugOutput();
        Plug(set, Personality{}, Speed::Full);
        EXPECT_EQ(Start(), STATUS_DEVICE_CONFIGURATION_ERROR);
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        // After a refusal no configuration may stay behind in the object for later code to parse.
        EXPECT_EQ(device_->GetConfigurationDescriptor(), nullptr);
        Close();
    }
}

// --- Selection --------------------------------------------------------------------------------

struct SelectionCase {
    const char* title;
    bool uac2;
    std::optional<std::vector<UCHAR>> chip50; // raw string descriptor 0x50; nullopt: stalled
    std::optional<std::vector<UCHAR>> chip32;
    USHORT vid = 0x1234, pid = 0x5678;
    std::vector<VendorRegister> registers;
    std::optional<HalClass> expected; // nullopt: the start fails in the selection
};

// Builds a raw string descriptor: length, type 3, then the units low byte first. A given bLength
// replaces the length byte and nothing else, so it can claim less or more than is there.
// Str(u"R7V3", 8) is 10 bytes long but claims 8, which leaves the units R, 7 and V.
std::vector<UCHAR> Str(const std::u16string& text, int bLength = -1) {
    std::vector<UCHAR> d = {static_cast<UCHAR>(bLength >= 0 ? bLength : 2 + 2 * text.size()), 3};
    for (char16_t c : text) {
        d.push_back(static_cast<UCHAR>(c));
        d.push_back(static_cast<UCHAR>(c >> 8));
    }
    return d;
}

// A register that answers request 0 with one byte. Callers change the copy they get: to another
// request, to a stall, or to an answer without bytes.
VendorRegister Chip(USHORT value, UCHAR byte) {
    VendorRegister r;
    r.recipient = 3;
    r.request = 0;
    r.value = value;
    r.data = {byte};
    return r;
}

using halconfig::kK7T4AltPair;
using halconfig::kM5Q1ExtPair;
using halconfig::kM5Q2AltPair;

// Neighbouring rows often differ in one detail to pin a rule's edge: product 0x0204 lies in the
// M5Q2 range and 0x0205 does not; K7T4X1 matches as a prefix but K7T4X does not. When neither
// string answers on a 1.0 device, the id pair alone decides, and a pair of no rule fails the
// start. The titles become test names, so they must stay distinct.
const SelectionCase kSelection[] = {
    {"generic chip string", false, Str(u"Telvo Generic"), std::nullopt, 0x1234, 0x5678, {}, HalClass::UAC10},
    {"R7V3 and more", false, Str(u"R7V3-xyz"), std::nullopt, 0x1234, 0x5678, {}, HalClass::R7V3},
    {"R8V5 at 0x32 only", false, std::nullopt, Str(u"R8V5"), 0x1234, 0x5678, {}, HalClass::R8V5},
    {"R7V1 mark", false, Str(std::u16string{0x000B, 0x0005, 0x0050}), std::nullopt, 0x1234, 0x5678, {}, HalClass::R7V1},
    {"R7V1 mark cut short", false, Str(std::u16string{0x000B, 0x0005}), std::nullopt, 0x1234, 0x5678, {}, HalClass::UAC10},
    {"bLength hides the last unit", false, Str(u"R7V3", 8), std::nullopt, 0x1234, 0x5678, {}, HalClass::UAC10},
    {"VKJ702 v = 2", false, Str(u"VKJ702"), std::nullopt, 0x1234, 0x5678, {Chip(0x1A, 0x40)}, HalClass::J4N8},
    {"VKJ702 v = 3", false, Str(u"VKJ702"), std::nullopt, 0x1234, 0x5678, {Chip(0x1A, 0x41)}, std::nullopt},
    {"VKJ614B v = 4", false, Str(u"VKJ614B"), std::nullopt, 0x1234, 0x5678, {Chip(0x20, 0x00), Chip(0x1A, 0x08)}, HalClass::J4N8},
    {"VKJ614B v = 12", false, Str(u"VKJ614B"), std::nullopt, 0x1234, 0x5678, {Chip(0x20, 0x02), Chip(0x1A, 0x08)}, std::nullopt},
    {"VKJ683 pair", false, Str(u"VKJ683"), std::nullopt, 0x2A01, 0x0201, {}, HalClass::M5Q2},
    {"VKJ683 other", false, Str(u"VKJ683"), std::nullopt, 0x2A01, 0x0202, {}, HalClass::UAC10},
    {"VKJ620", false, Str(u"VKJ620"), std::nullopt, 0x1234, 0x5678, {}, HalClass::K9R2},
    {"VKJ715", false, Str(u"VKJ715"), std::nullopt, 0x1234, 0x5678, {}, HalClass::K9R2},
    {"VKJ741", false, Str(u"VKJ741"), std::nullopt, 0x1234, 0x5678, {}, HalClass::W2F3},
    {"VKJ759", false, Str(u"VKJ759"), std::nullopt, 0x1234, 0x5678, {}, HalClass::W2F5},
    {"first rule on 2.0", true, std::nullopt, std::nullopt, kM5Q2AltPair.vendorId, kM5Q2AltPair.productId, {}, HalClass::M5Q2Alt},
    {"no string, M5Q1 Ext", false, std::nullopt, std::nullopt, kM5Q1ExtPair.vendorId, kM5Q1ExtPair.productId, {}, HalClass::M5Q1Ext},
    {"no string, M5Q1 Alt range end", false, std::nullopt, std::nullopt, 0x2A04, 0x1062, {}, HalClass::M5Q1Alt},
    {"no string, M5Q1 member", false, std::nullopt, std::nullopt, 0x2A03, 0x0002, {}, HalClass::M5Q1},
    {"no string, M5Q2 range", false, std::nullopt, std::nullopt, 0x2A06, 0x0204, {}, HalClass::M5Q2},
    {"no string, past the M5Q2 range", false, std::nullopt, std::nullopt, 0x2A06, 0x0205, {}, std::nullopt},
    {"no string, M5Q2 Ext", false, std::nullopt, std::nullopt, 0x2A05, 0x0020, {}, HalClass::M5Q2Ext},
    {"2.0 without 0x32", true, std::nullopt, std::nullopt, 0x1234, 0x5678, {}, HalClass::UAC20},
    {"2.0 K7T4X1 and more", true, std::nullopt, Str(u"K7T4X1zz"), 0x1234, 0x5678, {}, HalClass::K7T4},
    {"2.0 K7T4X pair but short", true, std::nullopt, Str(u"K7T4X"), kK7T4AltPair.vendorId, kK7T4AltPair.productId, {}, HalClass::UAC20},
    {"2.0 K7T4X1 pair", true, std::nullopt, Str(u"K7T4X1"), kK7T4AltPair.vendorId, kK7T4AltPair.productId, {}, HalClass::K7T4Alt},
};

class SelectionTest : public UsbDeviceTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, ChoosesTheHal) {
    const SelectionCase& c = GetParam();
    ready::ReadyDevice d = c.uac2 ? ready::Uac2HighSpeedHeadset() : ready::Uac1StereoHeadset();
    // Drops the ready headset's own chip string, so that the raw descriptors of the row are the
    // sole answer.
    d.personality.chipString.reset();
    // An index the row leaves out is stalled explicitly. The driver then sees a refused request,
    // which is a different case from a string that matches no rule.
    for (auto [index, raw] : {std::pair{UCHAR(0x50), c.chip50}, std::pair{UCHAR(0x32), c.chip32}}) {
        if (raw) {
            d.personality.rawStrings[index] = *raw;
        } else {
            d.personality.stalledStrings.insert(index);
        }
    }
    d.personality.registers = c.registers;
    Plug(WithIds(d.set, c.vid, c.pid), d.personality, d.speed);
    Test()->record = false;
    const NTSTATUS status = Start();
    if (!c.expected) {
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << Log();
        EXPECT_EQ(Test()->chosen, HalClass::UAC20); // nothing was created
        return;
    }
    EXPECT_EQ(Test()->chosen, *c.expected);
    // For this class the choice is all that can be checked here, since its probe fails on this
    // headset.
    if (*c.expected == HalClass::R7V1) {
        // The R7V1 probe reads the chip's bytes, which this headset does not answer.
        EXPECT_FALSE(NT_SUCCESS(status));
        return;
    }
    // The first rule looks at the ids before the protocol, so it can pick a 1.0 class for a 2.0
    // device. The start then fails later, in the unit builder, and the status and the log line
    // show that it came that far.
    if (*c.expected == HalClass::M5Q2Alt && c.uac2) {
        // A UAC 1.0 class on a 2.0 device: its unit builder refuses the control interface.
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_NE(Log().find("CHalM5Q2Alt::BuildUnits: not a UAC 1.0 audio-control interface"), std::string::npos);
        return;
    }
    // Every other class probes as itself and builds the headset's render and capture engines.
    EXPECT_EQ(status, STATUS_SUCCESS) << Log();
    auto* hal = dynamic_cast<CHalUAC10*>(device_->GetHalDevice());
    ASSERT_NE(hal, nullptr);
    EXPECT_STREQ(hal->ClassName(), HalClassName(*c.expected));
    EXPECT_EQ(device_->GetStreamEngineCount(), 2u);
}

// Each chip personality of the simulated headsets: the class chosen, its probe's device information,
// whether it answers IHalTopology, and the engine information of the headset's two engines (render
// headphones, capture of two microphones).
TEST_F(UsbDeviceTest, EveryChipHalIsSelectedAndProbesItsDeviceInformation) {
    // word0, word4 and word6 belong to the whole device; the render and capture pairs are the
    // status and word 0 of one engine each.
    struct Expected {
        const char* title;
        ULONG word0, word4, word6;
        bool topology;
        NTSTATUS renderStatus;
        ULONG renderWord0;
        NTSTATUS captureStatus;
        ULONG captureWord0;
    };
    constexpr NTSTATUS ok = STATUS_SUCCESS, no = STATUS_UNSUCCESSFUL;
    // Up to the M5Q1 Ext row both engines repeat the device's word 0. In the K7T4 rows 0x043FE004
    // is split by direction: render loses 0x04000000, capture keeps just 0x04000000 and
    // 0x00020000, so the latter shows up in both. The W2F and M5Q2 rows have word 0 at zero for
    // the device and take the engine values from elsewhere.
    const Expected expected[] = {
        {"R7V3", 0x003FE02F, 0xC, 0, false, ok, 0x003FE02F, ok, 0x003FE02F},
        {"R8V5 pair", 0x24, 0, 0, false, ok, 0x24, ok, 0x24},
        {"R8V5", 0x0F, 0, 0, false, ok, 0x0F, ok, 0x0F},
        {"J4N8 VKJ614B", 0x00028200, 0, 0, false, ok, 0x00028200, ok, 0x00028200},
        {"J4N8 VKJ702 configured", 0x00028000, 0, 0, false, ok, 0x00028000, ok, 0x00028000},
        {"K9R2 VKJ620 register bits", 0x003E10A4, 0, 0, false, ok, 0x003E10A4, ok, 0x003E10A4},
        {"K9R2 VKJ715", 0x003E00A4, 0, 0x41, false, ok, 0x003E00A4, ok, 0x003E00A4},
        {"M5Q1", 0x003E02A4, 0, 0, true, ok, 0x003E02A4, ok, 0x003E02A4},
        {"M5Q1 Alt", 0x003E02A4, 0, 0, true, ok, 0x003E02A4, ok, 0x003E02A4},
        {"M5Q1 Ext", 0x003A02A4, 0, 0, true, ok, 0x003A02A4, ok, 0x003A02A4},
        // The generic 2.0 engine information masks the chip's flags by direction.
        {"K7T4", 0x043FE004, 0, 0, false, ok, 0x003FE004, ok, 0x04020000},
        {"K7T4 Alt", 0x043FE004, 0, 0, true, ok, 0x003FE004, ok, 0x04020000},
        {"W2F3", 0, 0, 0, false, ok, 0x04000000, no, 0},
        // Its first audio-control interface is 0: no engine is described.
        {"W2F5", 0, 0, 0, false, no, 0, no, 0},
        {"M5Q2 VKJ683", 0, 0, 0, false, ok, 0x003C00A4, no, 0},
        {"M5Q2 row", 0, 0, 0, false, ok, 0x003C00A4, no, 0},
        {"M5Q2 Alt", 0, 0, 0, false, ok, 0x003C00A4, no, 0},
        {"M5Q2 Ext", 0, 0, 0, false, ok, 0x003C00A4, no, 0},
    };
    // Ties the table to the list of personalities: adding a chip there without a row here fails at
    // once instead of going untested.
    ASSERT_EQ(ready::ChipPersonalities().size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.title);
        const ready::ChipPersonality& chip = ready::FindChipPersonality(e.title);
        kmodel::ClearDebugOutput();
        Plug(ready::ChipHeadset(chip));
        Test()->record = false;
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        EXPECT_STREQ(HalClassName(Test()->chosen), chip.halClass);
        auto* hal = dynamic_cast<CHalUAC10*>(device_->GetHalDevice());
        ASSERT_NE(hal, nullptr);
        EXPECT_STREQ(hal->ClassName(), chip.halClass);
        const EngineInfo& info = hal->Info();
        EXPECT_EQ(info.Words[0], e.word0);
        EXPECT_EQ(info.Words[4], e.word4);
        EXPECT_EQ(info.Words[6], e.word6);
        EXPECT_EQ(device_->GetHalTopology() != nullptr, e.topology);
        ASSERT_EQ(device_->GetStreamEngineCount(), 2u);
        for (ULONG engine = 0; engine < 2; ++engine) {
            EngineInfo record{};
            // A marker that no row expects. The call has to overwrite it even when it fails: both
            // W2F5 engines return an error and still must leave word 0 at zero.
            record.Words[0] = 0xDEAD;
            EXPECT_EQ(hal->GetDeviceInfo(engine, &record), engine == 0 ? e.renderStatus : e.captureStatus);
            EXPECT_EQ(record.Words[0], engine == 0 ? e.renderWord0 : e.captureWord0) << "engine " << engine;
        }
        // Only the M5Q2 family keeps a parameter.
        const bool m5q2 = std::string(chip.halClass).rfind("CHalM5Q2", 0) == 0;
        EXPECT_EQ(hal->GetHalParameter(), m5q2 ? 0u : 1u);
        EXPECT_EQ(hal->SetHalParameter(7), m5q2 ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(hal->GetHalParameter(), m5q2 ? 7u : 1u);
        Close();
    }
}

// The K9R2 configured-device rows: first match wins, a vendor of several rows with a product of none
// falls to the default row, and the row that writes two register bits reads each register, changes
// bit 7 and writes it back; a register that answers no byte is not written and the probe goes on.
TEST_F(UsbDeviceTest, K9R2RowsChooseTheDeviceInformationAndWriteTheRegisterBits) {
    using halconfig::kK9R2Rows;
    struct Case {
        const char* title;
        USHORT vid, pid;
        ULONG word0, word6;
    };
    // The titles count rows from one and the array from zero, so "row 2" is kK9R2Rows[1]. The ids
    // are taken from the first or last product of a range to test its ends, and the final two rows
    // use known vendors with a product between the ranges.
    const Case cases[] = {
        {"row 2", kK9R2Rows[1].devices.vendorId, kK9R2Rows[1].devices.firstProduct, 0x003E00A4, 0},
        {"row 3 last product", halconfig::kK9R2VendorV1, kK9R2Rows[2].devices.lastProduct, 0x003E00A4, 0x40},
        {"row 7", halconfig::kK9R2VendorV1, kK9R2Rows[6].devices.lastProduct, 0x003E00A4, 0x40},
        {"row 8", halconfig::kK9R2VendorV1, kK9R2Rows[7].devices.firstProduct, 0x003E10A0, 0},
        {"row 9", kK9R2Rows[8].devices.vendorId, kK9R2Rows[8].devices.firstProduct, 0x003E02A4, 0},
        {"vendor V1, a product of no row", halconfig::kK9R2VendorV1, 0x0104, 0x003E10A4, 0},
        {"vendor V2, a product of no row", halconfig::kK9R2VendorV2, 0x0203, 0x003E10A4, 0},
    };
    // Copied once and given new ids in each round. The chip string stays the same, so the
    // selection still leads to K9R2 and the ids affect nothing but the row lookup.
    ready::ChipPersonality chip = ready::FindChipPersonality("K9R2 VKJ715");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        chip.vendorId = c.vid;
        chip.productId = c.pid;
        Plug(ready::ChipHeadset(chip));
        Test()->record = false;
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        auto* hal = dynamic_cast<CHalUAC10*>(device_->GetHalDevice());
        ASSERT_NE(hal, nullptr);
        EXPECT_EQ(hal->Info().Words[0], c.word0);
        EXPECT_EQ(hal->Info().Words[6], c.word6);
        Close();
    }
    // Row 10: 0xC4 = 0x05 gets bit 7 set, 0xC0 = 0x85 gets it cleared.
    const ready::ChipPersonality& bits = ready::FindChipPersonality("K9R2 VKJ620 register bits");
    // Finds what the model holds for a write (request 1) to the register. It looks at the model as
    // it is when called, so it must be used after the start and before Close.
    auto written = [&](USHORT reg) -> std::optional<std::vector<UCHAR>> {
        for (const VendorRegister& r : model_->personality().registers) {
            if (r.request == 1 && r.value == reg) {
                return r.data;
            }
        }
        return std::nullopt;
    };
    Plug(ready::ChipHeadset(bits));
    Test()->record = false;
    ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
    // 0x05 with bit 7 set is 0x85, and 0x85 with bit 7 cleared is 0x05. The other bits must come
    // through unchanged, which shows that the register was read before it was written.
    EXPECT_EQ(written(0xC4), std::vector<UCHAR>{0x85});
    EXPECT_EQ(written(0xC0), std::vector<UCHAR>{0x05});
    Close();
    // A register that answers nothing, one that stalls: no write, the probe still succeeds.
    ready::ReadyDevice quiet = ready::ChipHeadset(bits);
    // Depends on the order of this personality's register list: entries 0 and 1 answer the reads,
    // entries 2 and 3 take the writes. The 0xEE bytes survive only if no write arrives.
    quiet.personality.registers[0].data.clear();
    quiet.personality.registers[1].stall = true;
    quiet.personality.registers[2].data = {0xEE}; // an empty write would replace these
    quiet.personality.registers[3].data = {0xEE};
    Plug(quiet);
    Test()->record = false;
    ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
    EXPECT_EQ(written(0xC4), std::vector<UCHAR>{0xEE});
    EXPECT_EQ(written(0xC0), std::vector<UCHAR>{0xEE});
    // The log text is matched to the letter, including the number at its end, so a change to the
    // driver's message has to be made here too.
    EXPECT_NE(Log().find("CHalK9R2::ReadData, fail: 0xC0000001, line464"), std::string::npos) << Log();
    auto* hal = dynamic_cast<CHalUAC10*>(device_->GetHalDevice());
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->Info().Words[0], 0x003E10A4u);
}

// gtest accepts letters, digits and underscores in a test name, so the rest is replaced: "VKJ702 v
// = 2" becomes VKJ702_v___2. Two titles that differ in punctuation alone would collide. The cast
// is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Rules, SelectionTest, ::testing::ValuesIn(kSelection), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.title; *p != 0; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

// A J4N8 chip register that stalls or answers no byte refuses the device, and the log names the
// register and its answer.
TEST_F(UsbDeviceTest, AJ4N8RegisterWithoutAByteRefusesTheDeviceAndSaysWhich) {
    // Two ways to give no byte: a stall makes the request itself fail, while the other register
    // completes with success and zero length. The log must keep them apart, 0xC0000001 against
    // 0x00000000.
    VendorRegister stalled = Chip(0x20, 0);
    stalled.stall = true;
    stalled.data.clear();
    VendorRegister empty = Chip(0x1A, 0);
    empty.data.clear();
    struct Case {
        const char* what;
        const char16_t* chip;
        std::vector<VendorRegister> registers;
        const char* line;
    };
    for (const Case& c : {Case{"VKJ614B, 0x20 stalls", u"VKJ614B", {stalled, Chip(0x1A, 0x08)},
                               "chip register 0x20 answered 0xC0000001 with 0 bytes"},
                          Case{"VKJ614B, 0x1A answers nothing", u"VKJ614B", {Chip(0x20, 0x00), empty},
                               "chip register 0x1A answered 0x00000000 with 0 bytes"},
                          Case{"VKJ702, 0x1A answers nothing", u"VKJ702", {empty},
                               "chip register 0x1A answered 0x00000000 with 0 bytes"}}) {
        SCOPED_TRACE(c.what);
        ready::ReadyDevice d = ready::Uac1StereoHeadset();
        d.personality.chipString.reset();
        d.personality.rawStrings[0x50] = Str(c.chip);
        d.personality.registers = c.registers;
        // The last two rows expect the same line, so a log left over from the row before would
        // satisfy the search.
        kmodel::ClearDebugOutput();
        Plug(d.set, d.personality, d.speed);
        EXPECT_FALSE(NT_SUCCESS(Start()));
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        Close();
    }
}

// The generic 1.0 probe: the chip strings it knows and the registers behind them.
// The generic 1.0 probe builds the units and then the streams on them: each engine's terminal pin
// type is what the terminal nodes the unit side made on its path report.
TEST_F(UsbDeviceTest, AUac1HeadsetProbeBuildsEnginesOnTheTerminalNodesOfItsUnits) {
    // IT1 USB and FU5 feed MU8 -> FU2 -> OT3 headphones; IT4 microphone -> FU5 -> SU6 (with IT9
    // microphone) -> OT7 USB.
    Plug(ready::Uac1StereoHeadset());
    // The real HAL is needed, because the recording one builds neither units nor engines.
    Test()->record = false;
    ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
    ASSERT_EQ(device_->GetStreamEngineCount(), 2u);
    struct Seen {
        ULONG engineType;
        ULONG pinType;
        std::vector<ULONG> terminalPinTypes; // of the physical terminals (kind 1 render, 0 capture)
    };
    std::vector<Seen> seen;
    for (ULONG i = 0; i < 2; ++i) {
        PSTREAMENGINE engine = nullptr;
        ASSERT_EQ(device_->GetStreamEngine(i, &engine), STATUS_SUCCESS);
        Seen s{engine->GetEngineType(), engine->GetTerminalPinType(), {}};
        for (ULONG u = 0; u < engine->GetUnitCount(); ++u) {
            PUNIT unit = nullptr;
            ASSERT_EQ(engine->GetUnit(u, &unit), STATUS_SUCCESS);
            // Render paths end in a sink terminal and capture paths begin at source terminals, so
            // the engine's direction decides which node kind is worth asking; units of other kinds
            // are skipped.
            const ULONG wanted = s.engineType == 0 ? kNodeSinkTerminal : kNodeSourceTerminal;
            if (unit->GetKind() != wanted) {
                continue;
            }
            // The unit side's own node classes, not stand-ins.
            if (s.engineType == 0) {
                EXPECT_NE(dynamic_cast<CUacSinkTerminalNode*>(unit), nullptr);
            } else {
                EXPECT_NE(dynamic_cast<CUacSourceTerminalNode*>(unit), nullptr);
            }
            ULONG pinType = 0;
            ASSERT_TRUE(QueryTerminalPinType(unit, &pinType));
            // A type of 0 is a terminal that names no physical pin, so it is left out of the list.
            if (pinType != 0) {
                s.terminalPinTypes.push_back(pinType);
            }
        }
        seen.push_back(s);
    }
    ASSERT_EQ(seen[0].engineType, 0u);
    EXPECT_EQ(seen[0].terminalPinTypes, std::vector<ULONG>{2}); // headphones
    EXPECT_EQ(seen[0].pinType, 2u);
    ASSERT_EQ(seen[1].engineType, 1u);
    EXPECT_EQ(seen[1].terminalPinTypes.size(), 2u); // both microphones
    // One physical terminal gives the engine its own type, as with the headphones above. With two
    // on the path there is no single type to report, so the engine answers with the value for
    // several inputs.
    EXPECT_EQ(seen[1].pinType, kPinTypeSeveralInputs);
}

// Runs with recording on: the probe and its device information are those of CHalUAC10, and the
// builders merely count. A successful row therefore also shows that the probe went on to the units
// after reading the chip.
TEST_F(UsbDeviceTest, GenericProbeFillsTheDeviceInformationFromTheChip) {
    struct Case {
        const char* title;
        std::optional<std::u16string> chip; // nullopt: neither 0x50 nor 0x32 answers
        USHORT vid, pid;
        std::vector<VendorRegister> registers;
        NTSTATUS status;
        ULONG word0, word4, word6;
    };
    // Chip always makes request 0; this variant sets the request too, since the R9V7 rows answer
    // on request 2.
    auto reg = [](UCHAR request, USHORT value, UCHAR byte) {
        VendorRegister r = Chip(value, byte);
        r.request = request;
        return r;
    };
    const Case cases[] = {
        {"R9V7 0x1F", u"R9V7", 0x1234, 0x5678, {reg(2, 0x51, 0x1F)}, STATUS_SUCCESS, 0x003E10A0, 0, 0},
        {"R9V7 row", u"R9V7", 0x2A09, 0x0002, {reg(2, 0x51, 0x1F)}, STATUS_SUCCESS, 0x003E00A5, 0, 0},
        {"R9V7 other byte", u"R9V7", 0x1234, 0x5678, {reg(2, 0x51, 0x1E)}, STATUS_SUCCESS, 0, 0, 0},
        {"R9V7 stalled", u"R9V7", 0x1234, 0x5678, {}, STATUS_UNSUCCESSFUL, 0, 0, 0},
        {"VKJ614x A 8", u"VKJ614x", 0x1234, 0x5678, {reg(0, 0x1A, 0x08), reg(0, 0x20, 0x00)}, STATUS_SUCCESS,
         0x0003E087, 0, 0},
        {"VKJ614x A E", u"VKJ614x", 0x1234, 0x5678, {reg(0, 0x1A, 0x0E), reg(0, 0x20, 0x00)}, STATUS_SUCCESS,
         0x0003E087, 0, 2},
        {"VKJ614x B bit 1", u"VKJ614x", 0x1234, 0x5678, {reg(0, 0x1A, 0x08), reg(0, 0x20, 0x02)},
         STATUS_UNSUCCESSFUL, 0, 0, 0},
        {"K2D6", u"K2D6", 0x1234, 0x5678, {}, STATUS_SUCCESS, 0x023EF28F, 0, 0},
        {"VKJ683", u"VKJ683", 0x1234, 0x5678, {}, STATUS_SUCCESS, 0, 0, 2},
        {"fallback D", std::nullopt, halconfig::kFallbackPairD.vendorId, halconfig::kFallbackPairD.productId, {},
         STATUS_SUCCESS, 0x003C0264, 0xC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ready::ReadyDevice d = ready::Uac1StereoHeadset();
        d.personality.chipString = c.chip;
        if (!c.chip) {
            d.personality.stalledStrings = {0x50, 0x32};
        }
        d.personality.registers = c.registers;
        // Fallback D has no chip string and is no M5Q1 or M5Q2 device: the selection takes a
        // chip string from 0x32 only for it to stall again in the probe.
        if (!c.chip) {
            d.personality.stalledStrings = {0x50};
            d.personality.rawStrings[0x32] = Str(u"Telvo");
            // bRequest 6 with wValue 0x0332 asks for string (type 3) number 0x32. The first such
            // read, made by the selection, passes, and from the second on it stalls. The counter
            // sits behind a shared pointer so that copies of the hook go on counting together.
            d.personality.hook = [n = std::make_shared<int>(0)](const SetupPacket& s, std::vector<UCHAR>&)
                -> std::optional<USBD_STATUS> {
                if (s.bRequest == 6 && s.wValue == 0x0332 && ++*n > 1) {
                    return USBD_STATUS_STALL_PID;
                }
                return std::nullopt;
            };
        }
        Plug(WithIds(d.set, c.vid, c.pid), d.personality, d.speed);
        EXPECT_EQ(Start(), c.status) << Log();
        if (c.status == STATUS_SUCCESS) {
            EngineInfo info{};
            ASSERT_EQ(device_->GetDeviceInfo(0, &info), STATUS_SUCCESS);
            EXPECT_EQ(info.Words[0], c.word0);
            EXPECT_EQ(info.Words[4], c.word4);
            EXPECT_EQ(info.Words[6], c.word6);
            EXPECT_EQ(g_build.controls.size(), 1u); // the topology is built all the same
        }
        // controls is appended to, so without this the next successful row would find two entries
        // where it expects one.
        g_build = {};
        Close();
    }
}

TEST_F(UsbDeviceTest, AnInterfaceProtocolOtherThan1Or2FailsUnlessTheFirstRuleMatches) {
    for (bool firstRule : {false, true}) {
        ready::ReadyDevice d = ready::Uac1StereoHeadset();
        DescriptorSet set = d.set;
        // Walks the descriptors by their length bytes, starting behind the 9-byte configuration
        // descriptor. It looks for type 4 (interface), class 1, subclass 1, and puts an unknown
        // protocol at offset 7. The walk needs a well-formed set, as a length of 0 would keep it
        // in place.
        for (size_t at = 9; at + 8 < set.configuration.size(); at += set.configuration[at]) {
            if (set.configuration[at + 1] == 4 && set.configuration[at + 5] == 1 && set.configuration[at + 6] == 1) {
                set.configuration[at + 7] = 0x30;
            }
        }
        if (firstRule) {
            set = WithIds(set, kM5Q2AltPair.vendorId, kM5Q2AltPair.productId);
        }
        Plug(set, d.personality, d.speed);
        Test()->record = false;
        // The first rule's UAC 1.0 class then refuses the control interface of the unknown protocol.
        EXPECT_EQ(Start(), firstRule ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Test()->chosen, firstRule ? HalClass::M5Q2Alt : HalClass::UAC20);
        Close();
    }
}

// --- Requests -----------------------------------------------------------------------------------

TEST_F(UsbDeviceTest, StalledLateAndNeverAnsweredRequests) {
    Plug(ready::Uac1StereoHeadset());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // The fault hits a single request; the read after it succeeds, so a stall leaves nothing
    // behind that blocks later requests.
    bus_->InjectControlFault(ControlFault::Stall);
    EXPECT_FALSE(NT_SUCCESS(ReadDeviceDescriptor()));
    EXPECT_EQ(ReadDeviceDescriptor(), STATUS_SUCCESS);

    kmodel::ClearDebugOutput();
    const ULONGLONG before = kmodel::Now();
    // The answer would come after 600 ms, but the driver gives up at 500 ms. Time counts in units
    // of 100 ns, so the difference is exactly 500 * 10000 = 5,000,000, and the timeout message is
    // the whole log.
    bus_->DelayNextControl(std::chrono::milliseconds(600));
    EXPECT_EQ(ReadDeviceDescriptor(), STATUS_CANCELLED);
    EXPECT_EQ(kmodel::Now() - before, 500 * 10000ull);
    EXPECT_EQ(kmodel::DebugOutput(), (std::vector<std::string>{"STATUS_TIMEOUT\n"}));

    bus_->InjectControlFault(ControlFault::Timeout);
    EXPECT_EQ(ReadDeviceDescriptor(), STATUS_CANCELLED);
    // A request that was given up must be cancelled on the bus as well, or it would stay pending
    // with a buffer its caller has left. A timeout also does not count as a disconnect, as the
    // last two checks show.
    EXPECT_EQ(bus_->PendingRequests(), 0u);
    EXPECT_EQ(ReadDeviceDescriptor(), STATUS_SUCCESS);
    EXPECT_TRUE(device_->IsConnected());
}

TEST_F(UsbDeviceTest, NotConnectedStopsEveryLaterRequestBeforeTheBus) {
    Plug(ready::Uac1StereoHeadset());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Makes control requests to the unplugged device end with "not connected". The first one still
    // travels to the bus and its answer is what clears the connected state; from then on the
    // object refuses requests itself.
    bus_->SetCompletionStatus(RequestKind::Control, EndState::NotConnected,
                              {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED});
    bus_->Unplug();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(ReadDeviceDescriptor(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(device_->IsConnected());
    // Emptied so that the trace can prove that the next read never reached the bus; its status
    // differs too, STATUS_UNSUCCESSFUL instead of the answer from the bus.
    bus_->ClearTrace();
    EXPECT_EQ(ReadDeviceDescriptor(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(bus_->Trace().empty());
    EXPECT_TRUE(device_->ResetPortIfNeeded());
}

TEST_F(UsbDeviceTest, RemovalWithARequestInFlight) {
    Plug(ready::Uac1StereoHeadset());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PUSBDEVICEIO io = nullptr;
    // A second reference on the device object, owned by the user of the request and released at
    // the very end.
    ASSERT_EQ(device_->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)), STATUS_SUCCESS);
    // This request will get no answer of its own, which keeps it in flight until the removal.
    bus_->InjectControlFault(ControlFault::Timeout);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    HANDLE thread = nullptr;
    // The thread body is a lambda without captures, as it has to convert to a plain function
    // pointer, so its data goes through this struct. Both the struct and the result live on the
    // test's stack, and the thread must have ended before the test returns.
    struct Context {
        PUSBDEVICEIO io;
        std::atomic<NTSTATUS>* result;
    } context{io, &result};
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID c) {
                                       auto* ctx = static_cast<Context*>(c);
                                       USB_DEVICE_DESCRIPTOR d{};
                                       ULONG length = sizeof(d);
                                       *ctx->result = UsbGetDescriptor(ctx->io, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &d,
                                                                       &length, POOL_TAG("Test"));
                                       PsTerminateSystemThread(STATUS_SUCCESS);
                                   },
                                   &context),
              STATUS_SUCCESS);
    // Waits until the request is really on the bus; unplugging earlier would test a request that
    // starts on a removed device instead.
    while (bus_->PendingRequests() == 0) {
        std::this_thread::yield();
    }
    bus_->Unplug();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(result.load(), STATUS_NO_SUCH_DEVICE);
    ZwClose(thread);
    // The request's user still holds the object: it lives until that reference goes.
    Close();
    // Close gives up the test's reference but the object must live on, since io still points into
    // it. The release below is the last one and has to free it.
    EXPECT_GT(kmodel::PoolLiveBlocks(kUsbDeviceObjectTag), 0u);
    io->Release();
    EXPECT_EQ(kmodel::PoolLiveBlocks(kUsbDeviceObjectTag), 0u);
}

// One answer settles the matter when it is Connected or NotConnected. NoSuchDevice leads to a
// second query: Connected then resets the port and keeps the device, NotConnected marks it gone,
// and a repeated NoSuchDevice cycles the port and marks it gone. A reset and a cycle never occur
// together.
TEST_F(UsbDeviceTest, PortResetAndCycle) {
    struct Case {
        std::vector<PortAnswer> answers;
        bool gone;
        unsigned resets, cycles;
    };
    for (const Case& c : {Case{{PortAnswer::Connected}, false, 0, 0},
                          Case{{PortAnswer::NotConnected}, true, 0, 0},
                          Case{{PortAnswer::NoSuchDevice, PortAnswer::Connected}, false, 1, 0},
                          Case{{PortAnswer::NoSuchDevice, PortAnswer::NotConnected}, true, 0, 0},
                          Case{{PortAnswer::NoSuchDevice, PortAnswer::NoSuchDevice}, true, 0, 1}}) {
        SCOPED_TRACE(c.answers.size() * 10 + (c.gone ? 1 : 0));
        Plug(ready::Uac1StereoHeadset());
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        bus_->ScriptPortStatus(c.answers);
        const ULONGLONG before = kmodel::Now();
        EXPECT_EQ(device_->ResetPortIfNeeded() != FALSE, c.gone);
        EXPECT_EQ(device_->IsConnected(), !c.gone);
        // The number of queries must equal the length of the script, so a clear first answer is
        // not asked again and there is no third try.
        EXPECT_EQ(bus_->PortStatusQueries(), c.answers.size());
        EXPECT_EQ(bus_->PortResets(), c.resets);
        EXPECT_EQ(bus_->PortCycles(), c.cycles);
        if (c.answers.size() == 2) {
            EXPECT_GE(kmodel::Now() - before, 100 * 10000ull); // the retry waits 100 ms
        }
        // Asks for a cycle directly, with the device marked as started, and the count must stay at
        // one.
        if (c.cycles == 1) {
            device_->SetDeviceStarted(1);
            EXPECT_FALSE(device_->CyclePort()); // the second call sends nothing
            EXPECT_EQ(bus_->PortCycles(), 1u);
        }
        kmodel::RunUntilQuiescent();
        Close();
    }
}

TEST_F(UsbDeviceTest, CurrentFrameIsZeroWhenTheBusCannotTell) {
    Plug(ready::Uac1StereoHeadset());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Moves the bus clock on before the first query, so that the zero in the second half comes
    // from the failed query.
    kmodel::AdvanceTime(std::chrono::milliseconds(7));
    ULONG frame = 0;
    EXPECT_EQ(device_->GetCurrentFrame(&frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, UsbBus::CurrentFrame());
    bus_->SetQueryBusTimeStatus(STATUS_UNSUCCESSFUL);
    // The call still reports success when the bus query fails and overwrites the old frame number,
    // so callers see 0 and not a stale value.
    EXPECT_EQ(device_->GetCurrentFrame(&frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, 0u);
}

// --- The object and its HAL --------------------------------------------------------------------

TEST_F(UsbDeviceTest, InterfacesAndAggregationReferences) {
    Plug(ready::Uac1StereoHeadset());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // After the start only the test's own reference holds the object.
    EXPECT_EQ(device_->AddRef(), 2u);
    EXPECT_EQ(device_->Release(), 1u);
    PHALTOPOLOGY topology = nullptr;
    ASSERT_EQ(device_->QueryInterface(IID_IHalTopology, reinterpret_cast<PVOID*>(&topology)), STATUS_SUCCESS);
    EXPECT_EQ(topology, device_->GetHalTopology());
    // Three is the test's own reference, the topology interface and this AddRef. The aggregated
    // HAL's interfaces count on the outer object, so whoever holds one keeps the whole device
    // alive.
    EXPECT_EQ(device_->AddRef(), 3u); // the HAL's interface counts on the device object
    device_->Release();
    topology->Release();
    // The ASIO private interface counts on the device object too.
    PVOID asio = nullptr;
    ASSERT_EQ(device_->QueryInterface(IID_IAsioPrivate, &asio), STATUS_SUCCESS);
    EXPECT_EQ(asio, static_cast<IAsioPrivate*>(device_));
    EXPECT_EQ(device_->AddRef(), 3u);
    device_->Release();
    static_cast<IAsioPrivate*>(asio)->Release();
    KSCOMPONENTID id{};
    ASSERT_EQ(device_->GetComponentId(&id, nullptr), STATUS_SUCCESS);
    // The first GUID field is a fixed base plus the id: for vendor 0x1234 it is 0x4E1CECD2 +
    // 0x1234 = 0x4E1CFF06. The product field works the same way, while the component field does
    // not vary with the device.
    EXPECT_EQ(id.Manufacturer.Data1, 0x4E1CECD2u + device_->GetVendorId());
    EXPECT_EQ(id.Product.Data1, 0xABCC5A5Eu + device_->GetProductId());
    EXPECT_EQ(id.Component.Data1, 0x8F1275F0u);
}

TEST_F(UsbDeviceTest, EveryFactoryMakesItsClassAndAFailedAllocationLeavesTheOutPointer) {
    struct Row {
        HalClass halClass;
        bool topology;
    };
    const Row rows[] = {{HalClass::UAC10, true},   {HalClass::UAC20, true},   {HalClass::R7V1, true},
                        {HalClass::R7V3, false},   {HalClass::R8V5, false},   {HalClass::J4N8, false},
                        {HalClass::K9R2, false},   {HalClass::M5Q1, true},    {HalClass::M5Q1Alt, true},
                        {HalClass::M5Q1Ext, true}, {HalClass::K7T4, false},   {HalClass::K7T4Alt, true},
                        {HalClass::W2F3, false},   {HalClass::W2F5, false},   {HalClass::M5Q2, false},
                        {HalClass::M5Q2Alt, false}, {HalClass::M5Q2Ext, false}};
    FakeStreamEngine outer(0, 0); // any unknown stands for the device object
    // The outer object is a local variable. This reference is kept to the end, so the paired calls
    // below never bring its count to zero.
    outer.NonDelegatingAddRef();
    for (const Row& row : rows) {
        SCOPED_TRACE(HalClassName(row.halClass));
        PUNKNOWN hal = nullptr;
        ASSERT_EQ(CreateHal(row.halClass, &hal, &outer, 0x1234, 0x5678, 4), STATUS_SUCCESS);
        PVOID topology = nullptr;
        // Queries through the non-delegating unknown count on the outer unknown.
        const NTSTATUS st = hal->QueryInterface(IID_IHalTopology, &topology);
        EXPECT_EQ(NT_SUCCESS(st), row.topology);
        if (topology != nullptr) {
            // The topology reference was counted on the outer object, so it is given back there.
            outer.Release();
        }
        PDEVICECOMMON common = nullptr;
        ASSERT_EQ(hal->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&common)), STATUS_SUCCESS);
        EXPECT_EQ(outer.AddRef(), 3u);
        // Two releases: one undoes the AddRef of the check, the other gives back the reference
        // behind common. The pointer stays usable because hal still holds the object, and it must
        // not be touched after hal's release.
        outer.Release();
        outer.Release();
        kmodel::ClearDebugOutput();
        // Every probe needs the device's request interface, which this outer unknown lacks.
        EXPECT_EQ(common->ProbHW(), STATUS_INVALID_PARAMETER);
        auto* uac = dynamic_cast<CHalUAC10*>(common);
        ASSERT_NE(uac, nullptr);
        EXPECT_STREQ(uac->ClassName(), HalClassName(row.halClass));
        const bool m5q2 = row.halClass == HalClass::M5Q2 || row.halClass == HalClass::M5Q2Alt ||
                          row.halClass == HalClass::M5Q2Ext;
        EXPECT_EQ(common->SetHalParameter(7), m5q2 ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(common->GetHalParameter(), m5q2 ? 7u : 1u);
        // The HAL's own count drops to zero here and ends it. The outer count is then checked to
        // be back at the test's one reference, so no probe or query left one behind.
        EXPECT_EQ(hal->Release(), 0u);
        EXPECT_EQ(outer.AddRef(), 2u);
        outer.Release();
    }
    // An address that is compared but never used as an object. If the factory cleared or set the
    // out pointer before it failed, the last check would notice.
    PUNKNOWN untouched = reinterpret_cast<PUNKNOWN>(uintptr_t(0x10));
    kmodel::FailAllocation(1);
    EXPECT_EQ(CreateHalUAC10(&untouched, &outer, 1, 2), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::ClearPoolFaults();
    EXPECT_EQ(untouched, reinterpret_cast<PUNKNOWN>(uintptr_t(0x10)));
}

// --- The generic 1.0 HAL's device information ---------------------------------------------------

TEST(HalUac10, DeviceInformationPerEngine) {
    FakeStreamEngine outer(0, 0);
    outer.NonDelegatingAddRef();
    struct Case {
        halconfig::IdPair device;
        ULONG direction, pinType;
        ULONG word0, word6;
    };
    // For a listed pair both direction and pin type select word 0: kInfoPairA gives 0x00800000 for
    // type 7 in direction 1 and 0 for the same type in direction 0. A type the pair does not list
    // gives zero.
    const Case cases[] = {
        {{0x1234, 1}, 0, 1, 0, 0},                 // generic device: DeviceInfo (zero before a probe)
        {{0x1234, 1}, 0, 3, 0, 0},                 // S/PDIF: all zero
        {halconfig::kInfoPairB, 1, 7, 0x00028000, 0},
        {halconfig::kInfoPairB, 0, 2, 0x00000008, 0},
        {halconfig::kInfoPairB, 0, 18, 0x00040000, 0},
        {halconfig::kInfoPairB, 0, 1, 0, 0},
        {halconfig::kInfoPairA, 1, 7, 0x00800000, 0},
        {halconfig::kInfoPairA, 0, 7, 0, 0},
    };
    for (const Case& c : cases) {
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CreateHalUAC10(&unknown, &outer, c.device.vendorId, c.device.productId), STATUS_SUCCESS);
        PDEVICECOMMON hal = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&hal)), STATUS_SUCCESS);
        EngineInfo info{};
        // A leftover value in a word that no row sets. It has to come back as 0, so the call must
        // fill the whole record and not just the words it has something for.
        info.Words[3] = 99;
        EXPECT_EQ(hal->GetDeviceInfoEx(c.direction, c.pinType, &info), STATUS_SUCCESS);
        EXPECT_EQ(info.Words[0], c.word0) << c.device.productId << " " << c.pinType;
        EXPECT_EQ(info.Words[3], 0u);
        EXPECT_EQ(hal->GetDeviceInfoEx(0, 0, nullptr), STATUS_UNSUCCESSFUL);
        // The interface goes first, as it counts on the outer object; releasing the unknown
        // afterwards ends the HAL itself.
        hal->Release();
        unknown->Release();
    }
}

TEST(HalUac10, DeviceInfoOfAnIndexPastTheEndDescribesTheLastEngine) {
    FakeStreamEngine outer(0, 0);
    outer.NonDelegatingAddRef();
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateHalUAC10(&unknown, &outer, halconfig::kInfoPairB.vendorId, halconfig::kInfoPairB.productId),
              STATUS_SUCCESS);
    PDEVICECOMMON common = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&common)), STATUS_SUCCESS);
    auto* hal = static_cast<CHalUAC10*>(common);
    EngineInfo info{};
    // No probe has run, so there is no engine at all, and an index of 5 must still succeed without
    // reading past the list.
    EXPECT_EQ(hal->GetDeviceInfo(5, &info), STATUS_SUCCESS); // no engine: render, type 0
    EXPECT_EQ(info.Words[0], 0u);
    common->Release();
    unknown->Release();
}

// --- Chip strings ---------------------------------------------------------------------------

TEST(ChipString, ShortOrMalformedDescriptorsDoNotMatch) {
    const std::u16string k = u"K7T4X1";
    struct Case {
        std::vector<UCHAR> d;
        ULONG received;
        bool match;
    };
    std::vector<UCHAR> good = Str(k + u"abc");
    std::vector<UCHAR> wrongType = good;
    wrongType[1] = 2;
    // A match on six units needs 2 + 6 * 2 = 14 bytes, both received and claimed by bLength. With
    // bLength 12 just (12 - 2) / 2 = 5 units count, although all bytes arrived. A bLength of 60
    // with 14 bytes received fails too, even though the six units are there. The last row has the
    // right shape and differs in its final unit.
    const Case cases[] = {
        {good, ULONG(good.size()), true},
        {good, 13, false},             // the reply stops inside the sixth unit
        {Str(k + u"abc", 12), ULONG(good.size()), false}, // bLength claims five units
        {Str(k, 60), 14, false},       // bLength claims more than arrived
        {wrongType, ULONG(good.size()), false},
        {Str(u"K7T4X2"), 14, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringDescriptorStartsWith(c.d.data(), c.received, k.c_str(), 6), c.match);
    }
}

} // namespace
