// The driver loaded through its entry and driven as the PnP manager and the audio engine drive it:
// device add, start, KS requests, power, stop, surprise removal and removal, on simulated UAC 1.0
// headsets.
#include "ks_data_format.h"
#include "Adapter.h"

#include "TopologyMiniport.h"
#include "WaveRTMiniport.h"
#include "uac10_fixture.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace uac10test;
using namespace std::chrono_literals;

namespace {

constexpr UCHAR kRenderEndpoint = 0x01;
constexpr UCHAR kCaptureEndpoint = 0x82;
// Every tag the driver's start allocates with, directly or through its objects.
constexpr ULONG kDriverTags[] = {
    POOL_TAG("PcCr"), POOL_TAG("USBd"), POOL_TAG("str "), POOL_TAG("Temp"), POOL_TAG("TOPO"), POOL_TAG("WAVC"),
    POOL_TAG("UAC1"), POOL_TAG("UA10"), POOL_TAG("URB "), POOL_TAG("USBS"), POOL_TAG("US10"), POOL_TAG("Stre"),
    POOL_TAG("HALB"), POOL_TAG("Lis"),  POOL_TAG("pmet"), POOL_TAG("PcRt"), POOL_TAG("Irp "), POOL_TAG("UAC2"),
    POOL_TAG("UA20"), POOL_TAG("US20")};

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

std::vector<std::u16string> FilterNames() {
    std::vector<std::u16string> names;
    for (const pcmodel::FilterInfo& f : pcmodel::Filters()) {
        names.push_back(f.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined16(const std::vector<std::u16string>& names) {
    std::string s;
    for (const std::u16string& n : names) {
        s += s.empty() ? "" : " ";
        s += Narrow(n);
    }
    return s;
}

bool InterfaceEnabled(const GUID& guid) {
    for (const kmodel::DeviceInterface& i : kmodel::DeviceInterfaces()) {
        if (i.classGuid == guid) {
            return i.enabled;
        }
    }
    return false;
}
bool InterfaceRegistered(const GUID& guid) {
    for (const kmodel::DeviceInterface& i : kmodel::DeviceInterfaces()) {
        if (i.classGuid == guid) {
            return true;
        }
    }
    return false;
}

NTSTATUS SignalIrpDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A request of the major function (and PnP minor function) sent to the top of the stack, with a
// file object of the name for create, close and device control; the IRP's final status.
NTSTATUS SendRequest(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, const std::u16string* fileName = nullptr,
                     ULONG code = 0) {
    FILE_OBJECT file{};
    std::u16string name = fileName != nullptr ? *fileName : u"";
    file.FileName.Buffer = reinterpret_cast<PWSTR>(name.data());
    file.FileName.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
    file.FileName.MaximumLength = file.FileName.Length;
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    if (fileName != nullptr) {
        next->FileObject = &file;
        irp->Tail.Overlay.OriginalFileObject = &file;
    }
    next->Parameters.DeviceIoControl.IoControlCode = code;
    IoSetCompletionRoutine(irp, SignalIrpDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

WAVEFORMATEXTENSIBLE Pcm16(WORD channels, ULONG rate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * channels * 2, static_cast<WORD>(channels * 2), 16, 22};
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = channels == 1 ? 0x4 : 0x3;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// A different value for every frame and channel.
int16_t SampleOf(ULONGLONG frame, ULONG channel) {
    return static_cast<int16_t>((frame * 7919 + channel * 104729 + 13) & 0xFFFF);
}

KSNODEPROPERTY_AUDIO_CHANNEL NodeProperty(ULONG id, ULONG verb, ULONG node, LONG channel) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property = {KSPROPSETID_Audio, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeProperty.NodeId = node;
    r.Channel = channel;
    return r;
}

class AdapterTest : public Uac10DeviceTest {
protected:
    void SetUp() override {
        Uac10DeviceTest::SetUp();
        ASSERT_EQ(DriverEntry(driver_, nullptr), STATUS_SUCCESS);
    }
    void TearDown() override {
        pins_.clear();
        filters_.clear();
        Uac10DeviceTest::TearDown();
        ExpectNothingLive();
    }
    // A stereo headset started with selective suspend enabled in its device key.
    void StartWithSelectiveSuspend() {
        const ready::ReadyDevice d = ready::Uac1StereoHeadset();
        PlugAndAdd(d.set, d.personality, d.speed, [this] {
            ASSERT_TRUE(kmodel::RegistrySetDword(kmodel::DeviceRegistryPath(pdo_, PLUGPLAY_REGKEY_DEVICE),
                                                 u"SelectiveSuspendEnabled", 1));
        });
        ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS) << Log();
    }
    void ExpectNothingLive() {
        kmodel::RunUntilQuiescent();
        for (ULONG tag : kDriverTags) {
            EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
        }
    }

    // Plugs the device and lets the PnP manager add the driver's device.
    void PlugAndAdd(const DescriptorSet& set, Personality personality = {}, Speed speed = Speed::Full,
                    const std::function<void()>& beforeAdd = nullptr) {
        model_ = std::make_unique<UacHeadset>(set, std::move(personality));
        bus_ = std::make_unique<UsbBus>(*model_, speed, kmodel::SampleUsbIdentity());
        model_->Attach(bus_.get());
        pdo_ = bus_->Pdo();
        if (beforeAdd) {
            beforeAdd();
        }
        ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
        fdo_ = pdo_->AttachedDevice;
        ASSERT_NE(fdo_, nullptr);
    }
    // Plugs, adds and starts; the start must succeed.
    void StartOn(const DescriptorSet& set, Personality personality = {}, Speed speed = Speed::Full) {
        PlugAndAdd(set, std::move(personality), speed);
        ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS) << Log();
    }
    void StartHeadset() {
        const ready::ReadyDevice d = ready::Uac1StereoHeadset();
        StartOn(d.set, d.personality, d.speed);
    }
    void Remove() {
        pins_.clear();
        filters_.clear();
        Close();
    }
    AdapterExtension* Extension() const { return GetAdapterExtension(fdo_); }
    CUsbAudioDevice* DeviceObject() const {
        return static_cast<CUsbAudioDevice*>(static_cast<CHalBase*>(Extension()->Device));
    }

    pcmodel::Filter* Open(const std::u16string& name) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        auto filter = pcmodel::Filter::Open(name, &status);
        EXPECT_EQ(status, STATUS_SUCCESS) << Narrow(name) << " among " << Joined16(FilterNames());
        filters_.push_back(std::move(filter));
        return filters_.back().get();
    }
    pcmodel::Pin* OpenPin(pcmodel::Filter* filter, const WAVEFORMATEXTENSIBLE& wave) {
        std::vector<BYTE> format = DataFormat(wave);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        auto pin = filter->OpenPin(0, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status,
                                   static_cast<ULONG>(format.size()));
        EXPECT_EQ(status, STATUS_SUCCESS) << Log();
        if (pin == nullptr) {
            return nullptr;
        }
        pins_.push_back(std::move(pin));
        return pins_.back().get();
    }
    void RunFor(std::chrono::milliseconds total, const std::function<void()>& step) {
        for (auto t = 0ms; t < total; t += 5ms) {
            kmodel::AdvanceTime(5ms);
            step();
        }
    }

    std::vector<std::unique_ptr<pcmodel::Pin>> pins_;
    std::vector<std::unique_ptr<pcmodel::Filter>> filters_;
};

} // namespace

// --- Start, naming, interfaces and removal -------------------------------------------------------

TEST_F(AdapterTest, StartsOnEveryUac10HeadsetWithItsSubdevicesAndInterfacesAndRemovesWithoutALeak) {
    struct Case {
        std::string name;
        DescriptorSet set;
        Speed speed;
        std::string filters;
    };
    const ready::ReadyDevice stereo = ready::Uac1StereoHeadset();
    const ready::ReadyDevice sevenOne = ready::Uac1SevenOne();
    std::vector<Case> cases = {
        // The capture engine of the microphone and the line input is the recording mix.
        {"ready-made stereo headset", stereo.set, stereo.speed, "GlobalTopo HPOut00Wave RecIn00Wave"},
        {"ready-made 7.1", sevenOne.set, sevenOne.speed, "GlobalTopo SPKOut00Wave"},
        {"sidetone mixer", LoadRealSet("uac1-headset-sidetone-mixer.bin"), Speed::Full,
         "GlobalTopo MicIn00Wave SPKOut00Wave"},
        {"two functions 8ch", LoadRealSet("uac1-two-functions-8ch.bin"), Speed::Full,
         "GlobalTopo MicIn00Wave RecOut00Wave SPKOut00Wave"},
        {"high-speed 4ch", LoadRealSet("uac1-highspeed-4ch-headset.bin"), Speed::High,
         "GlobalTopo HeadSetIn00Wave SPKOut00Wave"},
        {"spdif", LoadRealSet("uac1-spdif-io-type3.bin"), Speed::Full, "GlobalTopo SPDIFIn00Wave SPDIFOut00Wave"},
        {"chat game", LoadRealSet("uac1-two-functions-chat-game.bin"), Speed::Full,
         "GlobalTopo HPOut00Wave HeadSetIn00Wave HeadSetOut00Wave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOn(c.set, {}, c.speed);
        const std::string names = Joined16(FilterNames());
        EXPECT_EQ(names, c.filters);
        EXPECT_NE(Extension()->Device, nullptr);
        EXPECT_TRUE(InterfaceEnabled(DVEnumPrivateInterface));
        // Registered, but no engine is served through it yet.
        EXPECT_TRUE(InterfaceRegistered(DVASIOPrivateInterface));
        EXPECT_FALSE(InterfaceEnabled(DVASIOPrivateInterface));
        Remove();
        EXPECT_TRUE(FilterNames().empty());
        EXPECT_FALSE(InterfaceRegistered(DVEnumPrivateInterface));
        EXPECT_FALSE(InterfaceRegistered(DVASIOPrivateInterface));
        ExpectNothingLive();
    }
}

// A stream with no format whose packet its endpoint carries at the bus speed keeps its place in the
// engine list (the engine positions and the device information stay) without a wave subdevice, and
// the log names the interface, the endpoint's packet size and the speed; the device starts with the
// streams that can run. A device none of whose streams can run is refused with those reasons.
TEST_F(AdapterTest, AStreamWithoutAFittingFormatHasNoSubdeviceAndOnlyADeviceWithNoneIsRefused) {
    // The high-speed 8-channel set at full speed: 48 frames of 32 bytes do not fit 224 bytes.
    PlugAndAdd(LoadRealSet("uac2-8ch-implicit-feedback.bin"), {}, Speed::Full);
    EXPECT_EQ(pcmodel::StartDevice(fdo_), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_NE(Log().find("CHalUAC20::BuildStreams: no stream of the device can run: interface 2: endpoint 0x03 "
                         "carries 224 bytes a packet at full speed, the smallest format needs 1536; interface 3: "
                         "endpoint 0x83 carries 224 bytes a packet at full speed, the smallest format needs 1536"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(FilterNames().empty());
    Remove();
    ExpectNothingLive();

    // The two-clock headset with a render endpoint of 16 bytes at high speed: 6 frames of the
    // stereo setting's 4 bytes do not fit; the microphone runs.
    DescriptorSet set = LoadRealSet("uac2-headset-two-clocks.bin");
    bool patched = false;
    for (size_t at = 0; at + 7 <= set.configuration.size() && set.configuration[at] >= 2; at += set.configuration[at]) {
        if (set.configuration[at + 1] == 5 && set.configuration[at + 2] == 0x02) {
            set.configuration[at + 4] = 16;
            set.configuration[at + 5] = 0;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    kmodel::ClearDebugOutput();
    StartOn(set, {}, Speed::High);
    EXPECT_NE(Log().find("CHalUAC20::BuildStreams: no format fits interface 1: endpoint 0x02 carries 16 bytes a "
                         "packet at high speed, the smallest format needs 24; engine 0 has no wave subdevice"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("no stream of the device can run"), std::string::npos);
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo HeadSetIn00Wave");
    CUsbAudioDevice* device = DeviceObject();
    ASSERT_EQ(device->GetStreamEngineCount(), 2u);
    PSTREAMENGINE render = nullptr;
    PSTREAMENGINE capture = nullptr;
    ASSERT_EQ(device->GetStreamEngine(0, &render), STATUS_SUCCESS);
    ASSERT_EQ(device->GetStreamEngine(1, &capture), STATUS_SUCCESS);
    EXPECT_EQ(render->GetEngineType(), 0u);
    EXPECT_EQ(render->GetFormatCount(), 0u);
    EXPECT_EQ(capture->GetEngineType(), 1u);
    EXPECT_GT(capture->GetFormatCount(), 0u);
    EngineInfo info{};
    EXPECT_EQ(device->GetDeviceInfo(1, &info), STATUS_SUCCESS);
    // A jack or power change walks the engines again: the render engine still installs nothing.
    POWER_STATE p{};
    p.DeviceState = PowerDeviceD3;
    device->PowerChangeState(p);
    p.DeviceState = PowerDeviceD0;
    device->PowerChangeState(p);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo HeadSetIn00Wave");
    Remove();
    ExpectNothingLive();

    // The 7.1 headset with 48 channels in both render settings, at 8 kHz on 1023-byte packets (8
    // frames of 96 bytes fit): the refusal names the channels the engine cannot take.
    DescriptorSet wide = ready::Uac1SevenOne().set;
    for (size_t at = 0; at + 8 <= wide.configuration.size() && wide.configuration[at] >= 2;
         at += wide.configuration[at]) {
        UCHAR* d = &wide.configuration[at];
        if (d[1] == 0x24 && d[2] == 0x02 && d[3] == 1 && d[0] >= 11) {
            d[4] = 48;
            d[8] = 0x40, d[9] = 0x1F, d[10] = 0; // 8000 Hz
        } else if (d[1] == 5 && d[2] == 0x01) {
            d[4] = 0xFF, d[5] = 0x03;
        }
    }
    kmodel::ClearDebugOutput();
    PlugAndAdd(wide, {}, Speed::Full);
    EXPECT_EQ(pcmodel::StartDevice(fdo_), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_NE(Log().find("CHalUAC10::BuildStreams: no stream of the device can run: interface 1 offers no format at "
                         "full speed; 48 channels, at most 8"),
              std::string::npos)
        << Log();
    Remove();
    ExpectNothingLive();
}

TEST_F(AdapterTest, EnginesAreNamedPerTypeAndDirectionFromZero) {
    // Two headphone outputs on one function and a microphone: numbered per type and direction.
    auto twoOutputs = [](ConfigurationBuilder& b) {
        b.Uac1InputTerminal(1, 0x0101, 2, 0x3)
            .Uac1OutputTerminal(3, 0x0302, 1)
            .Uac1InputTerminal(4, 0x0101, 2, 0x3)
            .Uac1OutputTerminal(6, 0x0302, 4)
            .Uac1InputTerminal(7, 0x0201, 1, 0x0)
            .Uac1OutputTerminal(9, 0x0101, 7);
    };
    ConfigurationBuilder b;
    b.Interface(0, 0, 1, 1, 0).Uac1Header({1, 2, 3});
    twoOutputs(b);
    for (UCHAR i = 1; i <= 3; ++i) {
        const bool capture = i == 3;
        b.Interface(i, 0, 1, 2, 0)
            .Interface(i, 1, 1, 2, 0)
            .Uac1AsGeneral(i == 1 ? 1 : i == 2 ? 4 : 9)
            .Uac1FormatType(1, capture ? 1 : 2, 2, 16, {48000});
        if (capture) {
            b.AudioEndpoint(0x83, uac::kIsoAsync, 98, 1);
        } else {
            b.AudioEndpoint(i, uac::kIsoAdaptive, 192, 1);
        }
        b.Uac1AsEndpoint(0x01);
    }
    DeviceFields f;
    f.bcdUSB = 0x0110;
    f.maxPacketSize0 = 64;
    f.idVendor = 0x1234;
    f.idProduct = 0x5678;
    StartOn({"two outputs", BuildDeviceDescriptor(f), b.Build()});
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo HPOut00Wave HPOut01Wave MicIn00Wave");
    Remove();

    // A device without streaming interfaces: the topology subdevice only.
    ConfigurationBuilder control;
    control.Interface(0, 0, 1, 1, 0).Uac1Header({}).Uac1InputTerminal(1, 0x0201, 1, 0).Uac1OutputTerminal(3, 0x0301, 1);
    StartOn({"control only", BuildDeviceDescriptor(f), control.Build()});
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo");
    EXPECT_TRUE(InterfaceEnabled(DVEnumPrivateInterface));
}

TEST_F(AdapterTest, StartFailsOnAnOldPortClassAndRemoveThenOnlyDropsTheInterfaces) {
    pcmodel::SetPortClsVersion(kVersionWin8);
    const ready::ReadyDevice d = ready::Uac1StereoHeadset();
    PlugAndAdd(d.set, d.personality, d.speed);
    EXPECT_EQ(pcmodel::StartDevice(fdo_), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Extension()->Device, nullptr);
    EXPECT_FALSE(InterfaceEnabled(DVEnumPrivateInterface));
    EXPECT_TRUE(InterfaceRegistered(DVEnumPrivateInterface));
    Remove();
    EXPECT_TRUE(kmodel::DeviceInterfaces().empty());
    pcmodel::SetPortClsVersion(kVersionWin10);
}

TEST_F(AdapterTest, EachAllocationOfStartFailedInTurnThenRemovedLeavesNothing) {
    const ready::ReadyDevice d = ready::Uac1StereoHeadset();
    // The allocations of a start that succeeds.
    PlugAndAdd(d.set, d.personality, d.speed);
    const auto before = kmodel::PoolAllocationAttempts();
    ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS);
    const auto count = kmodel::PoolAllocationAttempts() - before;
    Remove();
    ExpectNothingLive();
    ASSERT_GT(count, 20u);
    for (unsigned long long n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        PlugAndAdd(d.set, d.personality, d.speed);
        kmodel::FailAllocation(n);
        const NTSTATUS status = pcmodel::StartDevice(fdo_);
        kmodel::ClearPoolFaults();
        if (!NT_SUCCESS(status)) {
            EXPECT_EQ(Extension()->Device, nullptr);
        }
        Remove();
        ExpectNothingLive();
        if (HasFailure()) {
            break;
        }
    }
}

// --- Hooks ------------------------------------------------------------------------------------------

TEST_F(AdapterTest, CreateAndCloseOnTheAsioNameReachTheAsioHandlingAndOthersGoToPortClass) {
    StartHeadset();
    struct Case {
        std::u16string name;
        UCHAR major;
        NTSTATUS expected;
    };
    // The ASIO name in any letter case opens and closes a client; a close or request of a file that
    // is no client fails; port class answers a create for a name it has no filter for itself.
    const std::u16string unknownFilter = u"\\NoSuchFilter";
    const NTSTATUS portClassCreate = SendRequest(fdo_, IRP_MJ_CREATE, 0, &unknownFilter);
    ASSERT_NE(portClassCreate, STATUS_UNSUCCESSFUL);
    for (const Case& c : {Case{u"\\DVASIOPrivateInterface", IRP_MJ_CREATE, STATUS_SUCCESS},
                          Case{u"\\DVASIOPrivateInterface", IRP_MJ_CLOSE, STATUS_SUCCESS},
                          Case{u"\\dvasioprivateINTERFACE", IRP_MJ_CREATE, STATUS_SUCCESS},
                          Case{u"\\dvasioprivateINTERFACE", IRP_MJ_CLOSE, STATUS_SUCCESS},
                          Case{u"\\DVASIOPrivateInterface", IRP_MJ_CLOSE, STATUS_UNSUCCESSFUL},
                          Case{u"\\DVASIOPrivateInterface", IRP_MJ_DEVICE_CONTROL, STATUS_INVALID_PARAMETER},
                          Case{u"", IRP_MJ_CREATE, portClassCreate},
                          Case{u"\\DVASIOPrivateInterfaceX", IRP_MJ_CREATE, portClassCreate}}) {
        SCOPED_TRACE(Narrow(c.name) + " major " + std::to_string(c.major));
        EXPECT_EQ(SendRequest(fdo_, c.major, 0, &c.name, 0x1D6000), c.expected);
    }
}

// --- The milestone: volume, render and capture through the driver's own dispatch -------------------

TEST_F(AdapterTest, VolumeSetThroughKsAndRenderAndCaptureEndToEndSampleExact) {
    StartHeadset();
    // The headphone volume (FU2, the render path's volume node) set in 1/65536 dB through the
    // topology filter reaches the device in 1/256 dB.
    pcmodel::Filter* topology = Open(u"GlobalTopo");
    const ULONG volumeNode = 3;
    const LONG level = -6 * 65536;
    for (LONG channel : {0, 1}) {
        KSNODEPROPERTY_AUDIO_CHANNEL set = NodeProperty(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, volumeNode, channel);
        LONG value = level;
        ASSERT_EQ(topology->Property(&set, sizeof(set), &value, sizeof(value)).status, STATUS_SUCCESS) << Log();
        EXPECT_EQ(model_->ControlValue(2, 2, static_cast<UCHAR>(channel + 1)), std::optional<LONG>(level / 256));
        KSNODEPROPERTY_AUDIO_CHANNEL get = NodeProperty(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volumeNode, channel);
        value = 0;
        ASSERT_EQ(topology->Property(&get, sizeof(get), &value, sizeof(value)).status, STATUS_SUCCESS);
        EXPECT_EQ(value, level);
    }

    // Render: every frame written ahead of the position reaches the device as written.
    const WAVEFORMATEXTENSIBLE stereo = Pcm16(2, 48000);
    pcmodel::Pin* render = OpenPin(Open(u"HPOut00Wave"), stereo);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->AllocateBuffer(stereo.Format.nAvgBytesPerSec / 20), STATUS_SUCCESS);
    const ULONG size = render->BufferSize();
    ULONGLONG written = 0;
    ULONGLONG consumed = 0;
    ULONG last = 0;
    auto follow = [&] {
        KSAUDIO_POSITION p{};
        ASSERT_EQ(render->GetPosition(&p), STATUS_SUCCESS);
        consumed += (static_cast<ULONG>(p.PlayOffset) + size - last) % size;
        last = static_cast<ULONG>(p.PlayOffset);
        for (; written < (consumed + size) / 4 * 4; written += 4) {
            const int16_t frame[2] = {SampleOf(written / 4, 0), SampleOf(written / 4, 1)};
            render->Write(static_cast<ULONG>(written % size), frame, 4);
        }
    };
    follow();
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();

    // Capture at the same time: the model's ramp, in order.
    model_->SetSignal(kCaptureEndpoint, Signal{Signal::Ramp});
    const WAVEFORMATEXTENSIBLE mono = Pcm16(1, 48000);
    pcmodel::Pin* capture = OpenPin(Open(u"RecIn00Wave"), mono);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->AllocateBuffer(mono.Format.nAvgBytesPerSec / 20), STATUS_SUCCESS);
    const ULONG captureSize = capture->BufferSize();
    ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
    std::vector<int16_t> recorded;
    ULONG read = 0;
    RunFor(1000ms, [&] {
        follow();
        KSAUDIO_POSITION p{};
        ASSERT_EQ(capture->GetPosition(&p), STATUS_SUCCESS);
        const ULONG upTo = static_cast<ULONG>(p.WriteOffset) / 2 * 2;
        std::vector<int16_t> chunk(((upTo + captureSize - read) % captureSize) / 2);
        capture->Read(read, chunk.data(), static_cast<ULONG>(chunk.size() * 2));
        recorded.insert(recorded.end(), chunk.begin(), chunk.end());
        read = upTo;
    });
    ASSERT_EQ(render->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(capture->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    pins_.clear();
    kmodel::RunUntilQuiescent();

    const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
    ASSERT_EQ(sink.channels.size(), 2u);
    const size_t frames = sink.channels[0].size();
    EXPECT_GE(frames, 48000u * 95 / 100);
    EXPECT_LE(frames, written / 4);
    for (ULONG ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(sink.channels[ch].size(), frames);
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(sink.channels[ch][i], SampleOf(i, ch)) << "channel " << ch << " frame " << i;
        }
    }
    ASSERT_GE(recorded.size(), 48000u * 90 / 100);
    for (size_t i = 1; i < recorded.size(); ++i) {
        ASSERT_EQ(static_cast<int16_t>(recorded[i - 1] + 1), recorded[i]) << "sample " << i;
    }
}

// --- The interrupt thread -------------------------------------------------------------------------

TEST_F(AdapterTest, AFeatureUnitChangeOnTheDeviceRaisesAControlChangeOnTheRegisteredNode) {
    StartHeadset();
    pcmodel::Filter* topology = Open(u"GlobalTopo");
    const ULONG volumeNode = 3;
    KSE_NODE enable{};
    enable.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY};
    enable.NodeId = volumeNode;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto enabled = topology->EnableEvent(&enable, sizeof(enable), &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    enabled->TakeSignal(); // the start's sweep
    const size_t before = pcmodel::GeneratedEvents().size();

    // A status word from a streaming endpoint touches no unit.
    ASSERT_TRUE(model_->SendStatusWord(0x01, 2));
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(pcmodel::GeneratedEvents().size(), before);
    EXPECT_FALSE(enabled->TakeSignal());

    // The knob turned on the device: the node reads it back and the event is signalled.
    ASSERT_TRUE(model_->ChangeControl(2, 2, 1, -10 * 256));
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(enabled->TakeSignal());
    const auto events = pcmodel::GeneratedEvents();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events.back().set, KSEVENTSETID_AudioControlChange);
    EXPECT_TRUE(events.back().nodeEvent);
    KSNODEPROPERTY_AUDIO_CHANNEL get = NodeProperty(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volumeNode, 0);
    LONG value = 0;
    ASSERT_EQ(topology->Property(&get, sizeof(get), &value, sizeof(value)).status, STATUS_SUCCESS);
    EXPECT_EQ(value, -10 * 65536);
    enabled.reset();
}

// The interrupt thread's first pass reads every control back. Here the device answers that read
// before a client's set and the answer reaches the driver after it (the read's completion waits on
// the virtual clock): the set stands, in the node and on the device.
TEST_F(AdapterTest, ASetWhileTheStartsReadBackIsOnTheWireIsNotUndoneByIt) {
    struct Case {
        const char* name;
        ULONG property;
        ULONG node;
        UCHAR entity;
        USHORT wireValue;                  // wValue of the read held back
        LONG value;                        // set through the topology filter
        std::function<LONG(UacHeadset&)> device;
        LONG onDevice;
    } cases[] = {
        {"volume", KSPROPERTY_AUDIO_VOLUMELEVEL, 3, 2, 0x0201, -6 * 65536,
         [](UacHeadset& m) { return m.ControlValue(2, 2, 1).value_or(0); }, -6 * 256},
        {"mute", KSPROPERTY_AUDIO_MUTE, 4, 2, 0x0100, 1, [](UacHeadset& m) { return m.ControlValue(2, 1, 0).value_or(0); },
         1},
        {"mux", KSPROPERTY_AUDIO_MUX_SOURCE, 0, 6, 0x0000, 2, [](UacHeadset& m) { return m.Selection(6).value_or(0); },
         2},
    };
    constexpr auto kHeld = 50ms;
    const std::thread::id client = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> held{false};
        const ready::ReadyDevice d = ready::Uac1StereoHeadset();
        PlugAndAdd(d.set, d.personality, d.speed, [&] {
            bus_->DelayNextControl(kHeld, [&](const SetupPacket& s) {
                const bool read = s.bmRequestType == 0xA1 && s.bRequest == 0x81 && s.wValue == c.wireValue &&
                                  s.wIndex >> 8 == c.entity && std::this_thread::get_id() != client;
                held = held || read;
                return read;
            });
        });
        ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS) << Log();
        kmodel::RunUntilQuiescent();
        ASSERT_TRUE(held);

        pcmodel::Filter* topology = Open(u"GlobalTopo");
        KSNODEPROPERTY_AUDIO_CHANNEL set = NodeProperty(c.property, KSPROPERTY_TYPE_SET, c.node, 0);
        LONG value = c.value;
        ASSERT_EQ(topology->Property(&set, sizeof(set), &value, sizeof(value)).status, STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(kHeld);
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(c.device(*model_), c.onDevice);
        KSNODEPROPERTY_AUDIO_CHANNEL get = NodeProperty(c.property, KSPROPERTY_TYPE_GET, c.node, 0);
        value = 0;
        ASSERT_EQ(topology->Property(&get, sizeof(get), &value, sizeof(value)).status, STATUS_SUCCESS);
        EXPECT_EQ(value, c.value);
        Remove();
    }
}

// A value the device reports past its control's range after a change is a bad answer: the node
// keeps the value it had; one in range is taken, before and after. The volume's range is the
// device's (-60 to 0 dB), a mute is off or on. Both class versions read values back through the
// same nodes.
TEST_F(AdapterTest, AValueTheDeviceReportsPastItsRangeLeavesTheNodesValue) {
    struct Case {
        const char* name;
        const GUID* nodeType;
        ULONG property;
        UCHAR selector;
        UCHAR channel;
        LONG taken;               // in range, after the start's value
        std::vector<LONG> bad;    // past the range
        LONG takenAgain;          // in range, after the bad ones
    } cases[] = {
        {"volume", &KSNODETYPE_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 2, 1, -20 * 256, {6 * 256, 0x7FFF}, -30 * 256},
        {"mute", &KSNODETYPE_MUTE, KSPROPERTY_AUDIO_MUTE, 1, 0, 1, {2, 0xFF}, 0},
    };
    for (bool uac2 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(uac2 ? "UAC 2.0 " : "UAC 1.0 ") + c.name);
            const ready::ReadyDevice d = uac2 ? ready::Uac2HighSpeedHeadset() : ready::Uac1StereoHeadset();
            StartOn(d.set, d.personality, d.speed);
            kmodel::RunUntilQuiescent();
            pcmodel::Filter* topology = Open(u"GlobalTopo");
            std::vector<ULONG> nodes;
            for (const pcmodel::FilterInfo& f : pcmodel::Filters()) {
                for (ULONG n = 0; f.name == u"GlobalTopo" && n < f.nodeTypes.size(); ++n) {
                    if (f.nodeTypes[n] == *c.nodeType) {
                        nodes.push_back(n);
                    }
                }
            }
            auto values = [&] {
                std::vector<LONG> read;
                for (ULONG node : nodes) {
                    KSNODEPROPERTY_AUDIO_CHANNEL get = NodeProperty(c.property, KSPROPERTY_TYPE_GET, node, 0);
                    LONG value = 0;
                    EXPECT_EQ(topology->Property(&get, sizeof(get), &value, sizeof(value)).status, STATUS_SUCCESS);
                    read.push_back(value);
                }
                return read;
            };
            auto change = [&](LONG wire) {
                EXPECT_TRUE(model_->ChangeControl(2, c.selector, c.channel, wire));
                kmodel::RunUntilQuiescent();
                return values();
            };
            // The node of unit 2's control is the one that follows a change in range.
            const std::vector<LONG> start = values();
            const std::vector<LONG> taken = change(c.taken);
            ASSERT_EQ(taken.size(), start.size());
            size_t followed = 0;
            for (size_t i = 0; i < taken.size(); ++i) {
                followed += taken[i] != start[i] ? 1 : 0;
            }
            ASSERT_EQ(followed, 1u);
            for (LONG wire : c.bad) {
                EXPECT_EQ(change(wire), taken) << "device value " << wire << " was taken";
            }
            EXPECT_NE(change(c.takenAgain), taken) << "a value in range after the bad ones was not taken";
            Remove();
        }
    }
}

TEST_F(AdapterTest, ATerminalsStatusWordMakesEveryEngineLookAtItsWaveSubdeviceAgain) {
    StartHeadset();
    kmodel::RunUntilQuiescent(); // the thread's first sweep
    CUsbAudioDevice* device = DeviceObject();
    PSTREAMENGINE render = nullptr;
    ASSERT_EQ(device->GetStreamEngine(0, &render), STATUS_SUCCESS);
    ASSERT_EQ(render->GetEngineType(), 0u);
    // The subdevice taken away behind the driver's back comes back only with the terminal's report.
    ASSERT_EQ(render->RemoveWaveSubdevice(fdo_, nullptr, static_cast<IDeviceCommon*>(device)), STATUS_SUCCESS);
    ASSERT_EQ(Joined16(FilterNames()), "GlobalTopo RecIn00Wave");
    ASSERT_TRUE(model_->SendStatusWord(0x00, 2)); // FU2, not a terminal
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo RecIn00Wave");
    ASSERT_TRUE(model_->SendStatusWord(0x00, 3)); // OT3, the headphones
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo HPOut00Wave RecIn00Wave");
    // A one-byte transfer carries no status word: the last word is not taken again.
    ASSERT_EQ(render->RemoveWaveSubdevice(fdo_, nullptr, static_cast<IDeviceCommon*>(device)), STATUS_SUCCESS);
    bus_->SendInterruptData(0x84, {0x00});
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo RecIn00Wave");
    ASSERT_TRUE(model_->SendStatusWord(0x00, 3)); // the thread still listens
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo HPOut00Wave RecIn00Wave");
}

// The device object refuses requests once it found the device gone: at the surprise removal that
// follows, the thread's abort is refused, so it cancels its own transfer and the stop ends (a
// transfer left pending would leave every thread waiting, which the kernel layer reports).
TEST_F(AdapterTest, ASurpriseRemovalWhoseAbortIsRefusedCancelsTheThreadsTransfer) {
    StartHeadset();
    kmodel::RunUntilQuiescent();
    ASSERT_EQ(bus_->PendingRequests(), 1u);
    ASSERT_EQ(DeviceObject()->SetDeviceStarted(0), STATUS_SUCCESS);
    bus_->ClearTrace();
    EXPECT_EQ(SendRequest(fdo_, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(bus_->PendingRequests(), 0u);
    for (const TraceEntry& e : bus_->Trace()) {
        EXPECT_NE(e.kind, TraceEntry::AbortPipe) << "a request the device object refuses reached the bus";
    }
    Remove();
    ExpectNothingLive();
}

// The output terminal of a built configuration (by id) gets another terminal type.
void RetypeOutputTerminal(std::vector<UCHAR>& configuration, UCHAR id, USHORT type) {
    for (size_t at = 0; at + 5 < configuration.size() && configuration[at] != 0; at += configuration[at]) {
        if (configuration[at + 1] == 0x24 && configuration[at + 2] == 0x03 && configuration[at + 3] == id) {
            configuration[at + 4] = static_cast<UCHAR>(type);
            configuration[at + 5] = static_cast<UCHAR>(type >> 8);
            return;
        }
    }
    ADD_FAILURE() << "no output terminal " << unsigned(id);
}

namespace {

// The device with its headphone output (terminal 3) switchable between headphones and speakers,
// with a detectable stereo jack.
ready::ReadyDevice WithSwitchableHeadphones(ready::ReadyDevice d) {
    TerminalSetup headphones;
    headphones.jacks = {{0x3, 0x00011000}};
    headphones.types = {0x0302, 0x0301};
    headphones.currentType = 0x0302;
    d.personality.terminals[3] = headphones;
    return d;
}

// The render engine's pin-type selector (referenced), or null.
PPINTYPESELECTOR PinTypeSelectorOf(PSTREAMENGINE engine) {
    for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
        PUNIT node = nullptr;
        if (NT_SUCCESS(engine->GetUnit(i, &node)) && node->GetKind() == kNodePinTypeSelector) {
            return QueryNodeInterface<IPinTypeSelector>(node, IID_IPinTypeSelector);
        }
    }
    return nullptr;
}

// The render filters (headphones or speakers) there are.
std::vector<std::string> RenderFilters() {
    std::vector<std::string> out;
    for (const std::u16string& f : FilterNames()) {
        const std::string n = Narrow(f);
        if (n.rfind("HPOut", 0) == 0 || n.rfind("SPKOut", 0) == 0) {
            out.push_back(n);
        }
    }
    return out;
}

} // namespace

// Wave subdevices are installed and removed from three sides at once: the interrupt thread (jack
// reports), pin-type switches (UpdateMiniports) and power changes, on a device of each class
// version whose headphone output (terminal 3) switches between headphones and speakers.
// Afterwards the one render filter is the one named after the engine, and nothing is left behind
// (run under ASan too).
TEST_F(AdapterTest, SubdeviceChangesFromTheThreadPinTypeSwitchesAndPowerChangesDoNotRace) {
    struct Case {
        const char* version;
        ready::ReadyDevice device;
        std::function<bool(UacHeadset&)> reportJacks; // terminal 3's jack report
    };
    Case uac2{"UAC 2.0", ready::Uac2HighSpeedHeadset(),
              [](UacHeadset& m) { return m.SendInterruptMessage(0, 1, 0x0200, 3 << 8 | 0); }};
    // A headset output: the UAC 2.0 builder gives a headphone output fixed pin types instead.
    RetypeOutputTerminal(uac2.device.set.configuration, 3, 0x0402);
    const Case cases[] = {
        {"UAC 1.0", ready::Uac1StereoHeadset(), [](UacHeadset& m) { return m.SendStatusWord(0x00, 3); }},
        uac2,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        kmodel::RegistryReset();
        const ready::ReadyDevice d = WithSwitchableHeadphones(c.device);
        StartOn(d.set, d.personality, d.speed);
        kmodel::RunUntilQuiescent();
        CUsbAudioDevice* device = DeviceObject();
        PSTREAMENGINE render = nullptr;
        ASSERT_EQ(device->GetStreamEngine(0, &render), STATUS_SUCCESS);
        ASSERT_EQ(render->GetEngineType(), 0u);
        PPINTYPESELECTOR selector = PinTypeSelectorOf(render);
        ASSERT_NE(selector, nullptr);

        constexpr int kRounds = 40;
        std::thread jacks([&] {
            for (int k = 0; k < kRounds * 2; ++k) {
                model_->SetJackConnection(3, k % 2 == 0 ? 0x0 : 0x3);
                c.reportJacks(*model_);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::thread switches([&] {
            for (int k = 0; k < kRounds; ++k) {
                selector->SelectPinType(k % 2 == 0 ? 1 : 2); // a refused install is no fault here
            }
        });
        std::thread power([&] {
            for (int k = 0; k < kRounds / 2; ++k) {
                for (DEVICE_POWER_STATE state : {PowerDeviceD3, PowerDeviceD0}) {
                    POWER_STATE p{};
                    p.DeviceState = state;
                    device->PowerChangeState(p);
                }
            }
        });
        jacks.join();
        switches.join();
        power.join();
        kmodel::RunUntilQuiescent();

        // Plugged and switched over and back (a switch reads the jacks again), then reported: the
        // render engine's one filter carries its current name.
        ASSERT_TRUE(model_->SetJackConnection(3, 0x3));
        EXPECT_EQ(selector->SelectPinType(1), STATUS_SUCCESS);
        EXPECT_EQ(selector->SelectPinType(2), STATUS_SUCCESS);
        ASSERT_TRUE(c.reportJacks(*model_));
        kmodel::RunUntilQuiescent();
        WCHAR name[kStreamEngineNameBytes] = {};
        ASSERT_EQ(render->GetName(name), STATUS_SUCCESS);
        EXPECT_EQ(RenderFilters(), std::vector<std::string>{Narrow(std::u16string(name)) + "Wave"})
            << Joined16(FilterNames());
        selector->Release();
        Remove();
        ExpectNothingLive();
    }
}

// The subdevice lock, step by step: a pin-type switch holds its update in the pause before it
// installs the renamed engine ("UpdateMiniportDelay", on the virtual clock), with the old
// subdevice removed; a jack report that comes meanwhile makes the HAL thread update the engines'
// subdevices, which must wait for the lock: while the switch is held no render filter appears.
// Once the clock runs on, the switch installs the engine under its new name, once.
TEST_F(AdapterTest, ASubdeviceUpdateWaitsWhileAPinTypeSwitchHoldsTheLock) {
    ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
    RetypeOutputTerminal(d.set.configuration, 3, 0x0402);
    d = WithSwitchableHeadphones(d);
    PlugAndAdd(d.set, d.personality, d.speed, [this] {
        ASSERT_TRUE(kmodel::RegistrySetDword(SettingsPath(), u"UpdateMiniportDelay", 100));
    });
    ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS) << Log();
    kmodel::RunUntilQuiescent();
    CUsbAudioDevice* device = DeviceObject();
    PSTREAMENGINE render = nullptr;
    ASSERT_EQ(device->GetStreamEngine(0, &render), STATUS_SUCCESS);
    PPINTYPESELECTOR selector = PinTypeSelectorOf(render);
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(RenderFilters().size(), 1u) << Joined16(FilterNames());

    // The switch, on a system thread: it stops in the pause, holding the lock.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr,
                                   [](PVOID context) { static_cast<PPINTYPESELECTOR>(context)->SelectPinType(1); },
                                   selector),
              STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(RenderFilters().empty()) << "the switch did not stop between removal and install";

    // A jack report meanwhile: the HAL thread's update waits for the lock.
    ASSERT_TRUE(model_->SetJackConnection(3, 0x3));
    ASSERT_TRUE(model_->SendInterruptMessage(0, 1, 0x0200, 3 << 8 | 0));
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(RenderFilters().empty()) << "an update ran inside the held switch: " << Joined16(FilterNames());

    kmodel::AdvanceTime(150ms);
    kmodel::RunUntilQuiescent();
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    ZwClose(handle);
    kmodel::RunUntilQuiescent();
    WCHAR name[kStreamEngineNameBytes] = {};
    ASSERT_EQ(render->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(RenderFilters(), std::vector<std::string>{Narrow(std::u16string(name)) + "Wave"})
        << Joined16(FilterNames());
    EXPECT_EQ(render->GetTerminalPinType(), 1u);
    selector->Release();
    Remove();
    ExpectNothingLive();
}

// --- Stop, surprise removal and removal with the thread running --------------------------------------

TEST_F(AdapterTest, StopOrSurpriseRemovalEndsTheThreadAndRemoveFreesEverything) {
    for (bool surprise : {false, true}) {
        SCOPED_TRACE(surprise ? "surprise removal" : "stop");
        StartHeadset();
        kmodel::RunUntilQuiescent();
        // The thread's status transfer waits on the bus.
        EXPECT_EQ(bus_->PendingRequests(), 1u);
        if (surprise) {
            bus_->Unplug();
            kmodel::RunUntilQuiescent();
            EXPECT_EQ(bus_->SurpriseRemovals(), 1u);
            EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo");
            EXPECT_FALSE(InterfaceEnabled(DVEnumPrivateInterface));
            EXPECT_TRUE(InterfaceRegistered(DVEnumPrivateInterface));
        } else {
            EXPECT_EQ(SendRequest(fdo_, IRP_MJ_PNP, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
        }
        kmodel::RunUntilQuiescent();
        Remove();
        ExpectNothingLive();
    }
}

// --- Power and selective suspend ------------------------------------------------------------------------

TEST_F(AdapterTest, AnIdleDeviceGoesToD2AndKsTrafficWakesIt) {
    ASSERT_NO_FATAL_FAILURE(StartWithSelectiveSuspend());
    CUsbAudioDevice* device = DeviceObject();
    ASSERT_TRUE(device->SelectiveSuspendOn());
    // While a stream runs the device is not idle: the timer queues no idle request.
    {
        const WAVEFORMATEXTENSIBLE stereo = Pcm16(2, 48000);
        pcmodel::Pin* render = OpenPin(Open(u"HPOut00Wave"), stereo);
        ASSERT_NE(render, nullptr);
        ASSERT_EQ(render->AllocateBuffer(stereo.Format.nAvgBytesPerSec / 20), STATUS_SUCCESS);
        ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        RunFor(5500ms, [] {});
        EXPECT_FALSE(bus_->Idle());
        EXPECT_EQ(device->GetPowerState(), PowerDeviceD0);
        ASSERT_EQ(render->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        pins_.clear();
        filters_.clear();
    }
    kmodel::RunUntilQuiescent();
    const size_t running = bus_->PendingRequests();
    kmodel::AdvanceTime(5100ms);
    kmodel::RunUntilQuiescent();
    // The idle notification waits on the bus; the stack says the device may sleep.
    EXPECT_EQ(bus_->PendingRequests(), running + 1);
    ASSERT_TRUE(bus_->Idle());
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(device->GetPowerState(), PowerDeviceD2);
    // The HAL left D0: its thread ended and its transfer was aborted.
    EXPECT_EQ(bus_->PendingRequests(), 1u);

    // Opening the topology filter wakes the device before port class sees the request.
    Open(u"GlobalTopo");
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(device->GetPowerState(), PowerDeviceD0);
    EXPECT_EQ(bus_->PendingRequests(), running);
}

// A stream whose device refuses the zero-bandwidth select when its pin closes still gives the
// device's I/O count back: the device goes idle as after any close.
TEST_F(AdapterTest, APinWhoseZeroBandwidthSelectIsRefusedStillLetsTheDeviceIdle) {
    ASSERT_NO_FATAL_FAILURE(StartWithSelectiveSuspend());
    CUsbAudioDevice* device = DeviceObject();
    kmodel::RunUntilQuiescent();
    const size_t running = bus_->PendingRequests();
    const WAVEFORMATEXTENSIBLE stereo = Pcm16(2, 48000);
    pcmodel::Pin* render = OpenPin(Open(u"HPOut00Wave"), stereo);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->AllocateBuffer(stereo.Format.nAvgBytesPerSec / 20), STATUS_SUCCESS);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    RunFor(100ms, [] {});
    UCHAR streaming = 0xFF;
    for (const TraceEntry& e : bus_->Trace()) {
        if (e.kind == TraceEntry::SelectInterface && e.alternateSetting != 0) {
            streaming = e.endpoint;
        }
    }
    ASSERT_NE(streaming, 0xFF);
    bus_->ClearTrace();
    // Leaving run closes the stream: its select of setting 0 fails.
    bus_->FailNextSelectInterface(streaming, 0, USBD_STATUS_STALL_PID);
    render->SetState(KSSTATE_STOP);
    pins_.clear();
    filters_.clear();
    kmodel::RunUntilQuiescent();
    bool refused = false;
    for (const TraceEntry& e : bus_->Trace()) {
        refused = refused || (e.kind == TraceEntry::SelectInterface && e.endpoint == streaming &&
                              e.alternateSetting == 0 && e.status == USBD_STATUS_STALL_PID);
    }
    ASSERT_TRUE(refused) << "the close selected no zero-bandwidth setting";
    kmodel::AdvanceTime(5100ms);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(bus_->PendingRequests(), running + 1); // the idle notification
    ASSERT_TRUE(bus_->Idle());
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(device->GetPowerState(), PowerDeviceD2);
}

// A D0 request made at DISPATCH_LEVEL, from a DPC or from the idle request's completion on the
// bus thread, reaches the adapter at PASSIVE_LEVEL through port class (its power routine is
// paged code that takes the ASIO mutex).
TEST_F(AdapterTest, WakeRequestsFromDispatchLevelReachTheDeviceAtPassiveLevel) {
    ASSERT_NO_FATAL_FAILURE(StartWithSelectiveSuspend());
    CUsbAudioDevice* device = DeviceObject();
    kmodel::RunUntilQuiescent();
    const size_t running = bus_->PendingRequests();
    auto sleep = [&] {
        kmodel::AdvanceTime(5100ms);
        kmodel::RunUntilQuiescent();
        ASSERT_TRUE(bus_->Idle());
        kmodel::RunUntilQuiescent();
        ASSERT_EQ(device->GetPowerState(), PowerDeviceD2);
    };

    // The stack gives the idle notification up: the completion routine asks for D0.
    sleep();
    bus_->Resume(STATUS_CANCELLED);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(device->GetPowerState(), PowerDeviceD0);
    EXPECT_EQ(bus_->PendingRequests(), running);

    // A DPC asks for D0 while the idle notification still waits on the bus.
    sleep();
    static KDPC dpc;
    static PDEVICE_OBJECT target;
    target = pdo_;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID, PVOID, PVOID) {
            POWER_STATE d0;
            d0.DeviceState = PowerDeviceD0;
            EXPECT_EQ(PoRequestPowerIrp(target, IRP_MN_SET_POWER, d0, nullptr, nullptr, nullptr), STATUS_PENDING);
        },
        nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(device->GetPowerState(), PowerDeviceD0);
    Open(u"GlobalTopo"); // and KS traffic ends the idle notification
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(bus_->PendingRequests(), running);
}

TEST_F(AdapterTest, WithoutSelectiveSuspendNoIdleRequestIsMade) {
    StartHeadset();
    ASSERT_FALSE(DeviceObject()->SelectiveSuspendOn());
    kmodel::RunUntilQuiescent();
    const size_t running = bus_->PendingRequests();
    kmodel::AdvanceTime(12000ms);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(bus_->PendingRequests(), running);
    EXPECT_FALSE(bus_->Idle());
}

TEST_F(AdapterTest, ASecondStartAfterRemovalFindsTheEnginesAsTheFirst) {
    // The first start's interrupt sweep reads every terminal, the USB-streaming ones too; what it
    // saves must not change the engines of the next start.
    StartHeadset();
    Remove();
    StartHeadset();
    EXPECT_EQ(Joined16(FilterNames()), "GlobalTopo HPOut00Wave RecIn00Wave");
}

// --- The UAC 2.0 interrupt thread ---------------------------------------------------------------

TEST_F(AdapterTest, AUac20EntityInterruptReachesItsNodeAndRaisesTheControlChange) {
    const ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
    StartOn(d.set, d.personality, d.speed);
    pcmodel::Filter* topology = Open(u"GlobalTopo");
    const ULONG volumeNode = 2; // FU2's volume, the headphones' two channels
    KSE_NODE enable{};
    enable.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY};
    enable.NodeId = volumeNode;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto enabled = topology->EnableEvent(&enable, sizeof(enable), &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    enabled->TakeSignal();
    const size_t before = pcmodel::GeneratedEvents().size();

    // Messages from an endpoint, of another interface or not about CUR touch no unit.
    ASSERT_TRUE(model_->SendInterruptMessage(0x02, 1, 0x0201, 0x0200));
    ASSERT_TRUE(model_->SendInterruptMessage(0x00, 1, 0x0201, 0x0205));
    ASSERT_TRUE(model_->SendInterruptMessage(0x00, 2, 0x0201, 0x0200));
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(pcmodel::GeneratedEvents().size(), before);
    EXPECT_FALSE(enabled->TakeSignal());

    // The volume moved on the device: its message reaches FU2, the node reads back, the event goes.
    ASSERT_TRUE(model_->ChangeControl(2, 2, 1, -10 * 256));
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(enabled->TakeSignal());
    const auto events = pcmodel::GeneratedEvents();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events.back().set, KSEVENTSETID_AudioControlChange);
    EXPECT_TRUE(events.back().nodeEvent);
    KSNODEPROPERTY_AUDIO_CHANNEL get = NodeProperty(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volumeNode, 0);
    LONG value = 0;
    ASSERT_EQ(topology->Property(&get, sizeof(get), &value, sizeof(value)).status, STATUS_SUCCESS);
    EXPECT_EQ(value, -10 * 65536);
    enabled.reset();
    // Stop ends the thread with its interrupt transfer pending.
    Remove();
}

// A terminal-type report on OT6, the capture engine's USB-streaming terminal, which has one pin
// type: the terminal keeps it and saves nothing under its unit's name (where a terminal 6 of
// another configuration of the device would take it for its own).
TEST_F(AdapterTest, AUac20UsbStreamingTerminalKeepsItsPinTypeOnATerminalTypeReport) {
    const ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
    StartOn(d.set, d.personality, d.speed);
    kmodel::RunUntilQuiescent();
    auto* hal = dynamic_cast<CHalUAC10*>(DeviceObject()->GetHalDevice());
    ASSERT_NE(hal, nullptr);
    PUNIT unit = nullptr;
    ASSERT_EQ(hal->FindUsbUnit(6, &unit), STATUS_SUCCESS);
    auto* terminal = As<ITerminal>(unit, IID_ITerminal);
    ASSERT_TRUE(model_->SetTerminalType(6, 0x0101)); // the device answers its own type when asked
    kmodel::RunUntilQuiescent();
    ULONG pinType = 99;
    ASSERT_EQ(terminal->GetPinType(&pinType), STATUS_SUCCESS);
    EXPECT_EQ(pinType, 0u);
    kmodel::RegistryValue saved;
    EXPECT_FALSE(kmodel::RegistryGetValue(SettingsPath(), u"UACUnit06", &saved));
    Remove();
}
