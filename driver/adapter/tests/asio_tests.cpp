// The ASIO private interface through the driver's entry, as a user-mode ASIO driver uses it from
// its process: the request table, settings, buffers mapped into the process, streaming with the
// buffer-switch event, and the buffers' lifetime (close, cleanup, surprise removal).
#include "Adapter.h"
#include "AdapterExtension.h"
#include "UsbAudioDevice.h"
#include "AsioPrivate.h"
#include "asio_client.h"
#include "ks_data_format.h"
#include "uac10_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>

using namespace uac10test;
using namespace asioclient;
using namespace std::chrono_literals;

namespace {

constexpr UCHAR kRenderEndpoint = 0x01;
constexpr ULONG kDriverTags[] = {
    POOL_TAG("PcCr"), POOL_TAG("USBd"), POOL_TAG("str "), POOL_TAG("Temp"), POOL_TAG("TOPO"), POOL_TAG("WAVC"),
    POOL_TAG("UAC1"), POOL_TAG("UA10"), POOL_TAG("URB "), POOL_TAG("USBS"), POOL_TAG("US10"), POOL_TAG("Stre"),
    POOL_TAG("HALB"), POOL_TAG("Lis"),  POOL_TAG("pmet"), POOL_TAG("PcRt"), POOL_TAG("Irp "), POOL_TAG("Mdl "),
    POOL_TAG("UAC2"), POOL_TAG("UA20"), POOL_TAG("US20")};

// A different value for every frame and channel, never all zero in a frame.
int16_t SampleOf(ULONGLONG frame, ULONG channel) {
    const auto v = static_cast<int16_t>((frame * 7919 + channel * 104729 + 13) & 0xFFFF);
    return v == 0 ? 1 : v;
}

// Interleaved 16-bit frames of SampleOf, by byte offset.
void Pcm16Source(ULONG channels, ULONGLONG offset, PUCHAR out, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        const ULONGLONG byte = offset + i;
        const ULONGLONG sample = byte / 2;
        const auto value = static_cast<uint16_t>(SampleOf(sample / channels, static_cast<ULONG>(sample % channels)));
        out[i] = static_cast<UCHAR>(byte % 2 == 0 ? value : value >> 8);
    }
}

class AsioTest : public Uac10DeviceTest {
protected:
    void SetUp() override {
        Uac10DeviceTest::SetUp();
        ASSERT_EQ(DriverEntry(driver_, nullptr), STATUS_SUCCESS);
    }
    void TearDown() override {
        clients_.clear();
        other_.reset();
        process_.reset();
        Uac10DeviceTest::TearDown();
        ExpectNothingLive();
    }
    void ExpectNothingLive() {
        kmodel::RunUntilQuiescent();
        for (ULONG tag : kDriverTags) {
            EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
        }
    }
    void StartOn(const ready::ReadyDevice& d) {
        model_ = std::make_unique<UacHeadset>(d.set, d.personality);
        bus_ = std::make_unique<UsbBus>(*model_, d.speed, kmodel::SampleUsbIdentity());
        model_->Attach(bus_.get());
        pdo_ = bus_->Pdo();
        ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
        fdo_ = pdo_->AttachedDevice;
        ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS) << Log();
        process_ = std::make_unique<kmodel::UserProcess>();
    }
    // A new client of the process, opened on the ASIO interface.
    AsioClient& NewClient(kmodel::UserProcess* process = nullptr) {
        clients_.push_back(std::make_unique<AsioClient>(process != nullptr ? *process : *process_));
        const std::optional<std::u16string> link = AsioInterfaceLink();
        EXPECT_TRUE(link.has_value());
        if (link) {
            EXPECT_EQ(clients_.back()->Open(*link), STATUS_SUCCESS) << Log();
        }
        return *clients_.back();
    }
    void Remove() {
        clients_.clear();
        Close();
    }
    ULONG StoredDword(const std::u16string& name) const {
        kmodel::RegistryValue v;
        ULONG value = 0xFFFFFFFF;
        if (kmodel::RegistryGetValue(SettingsPath(), name, &v) && v.data.size() == 4) {
            std::memcpy(&value, v.data.data(), 4);
        }
        return value;
    }
    // A request on the ASIO name from a file object the test makes (no user process); the status.
    NTSTATUS RawRequest(PFILE_OBJECT file, UCHAR major, ULONG code, void* out, ULONG outLength) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io{};
        PIRP irp = IoBuildDeviceIoControlRequest(code, fdo_, nullptr, 0, out, outLength, FALSE, &done, &io);
        if (irp == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        IoGetNextIrpStackLocation(irp)->MajorFunction = major;
        IoGetNextIrpStackLocation(irp)->FileObject = file;
        NTSTATUS status = IoCallDriver(fdo_, irp);
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = io.Status;
        }
        return status;
    }
    PKEVENT SwitchEventOf(const AsioClient& client) { return client.Process().Event(client.SwitchEvent()); }
    CUsbAudioDevice* UsbDevice() const {
        return static_cast<CUsbAudioDevice*>(static_cast<CHalBase*>(GetAdapterExtension(fdo_)->Device));
    }
    void SetPower(DEVICE_POWER_STATE state) {
        POWER_STATE power;
        power.DeviceState = state;
        UsbDevice()->PowerChangeState(power);
    }
    // Sends the client's stop from its process without waiting for it; the status of the send.
    NTSTATUS SendStop(const AsioClient& c, PKEVENT done, PIO_STATUS_BLOCK io, PIRP* sent) {
        KeInitializeEvent(done, NotificationEvent, FALSE);
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_DVASIO_0x811, fdo_, nullptr, 0, nullptr, 0, FALSE, done, io);
        *sent = irp;
        if (irp == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        IoGetNextIrpStackLocation(irp)->FileObject = c.File();
        kmodel::ProcessContext in(c.Process());
        return IoCallDriver(fdo_, irp);
    }
    // Sends the client's stop from its process while the device sleeps: the driver keeps it.
    PIRP PendStop(const AsioClient& c, PKEVENT done, PIO_STATUS_BLOCK io) {
        PIRP irp = nullptr;
        EXPECT_EQ(SendStop(c, done, io, &irp), STATUS_PENDING);
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(KeReadStateEvent(done), 0);
        return irp;
    }
    // A client streaming on the ASIO headset whose stop the sleeping device keeps.
    struct KeptStop {
        AsioClient* client = nullptr;
        PKEVENT event = nullptr;
        LONG eventRefs = 0;
        PIRP irp = nullptr;
    };
    KeptStop StreamAndKeepAStop(PKEVENT done, PIO_STATUS_BLOCK io) {
        KeptStop kept;
        StartOn(ready::Uac1AsioHeadset());
        AsioClient& c = NewClient();
        kept.client = &c;
        EXPECT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
        EXPECT_EQ(c.Start(), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(20ms);
        kept.event = SwitchEventOf(c);
        if (kept.event == nullptr) {
            ADD_FAILURE() << "no switch event";
            return kept;
        }
        kept.eventRefs = kmodel::ObjectReferenceCount(kept.event);
        SetPower(PowerDeviceD3);
        kept.irp = PendStop(c, done, io);
        return kept;
    }
    // The UAC 2.0 device stalls SET_CUR of a clock source's frequency control while *refuse holds.
    void StallClockRateWhile(const bool* refuse) {
        model_->personality().hook = [refuse](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
            if (*refuse && s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0100) {
                return USBD_STATUS_STALL_PID;
            }
            return std::nullopt;
        };
    }
    // The values of vendor request 7 the device has had.
    std::vector<USHORT> AsioSignals() const {
        std::vector<USHORT> values;
        for (const SetupPacket& s : model_->VendorRequests()) {
            if (s.bRequest == 7) {
                values.push_back(s.wValue);
            }
        }
        return values;
    }
    // Unplugs the device and runs the clock until its removal took the ASIO interface away.
    void UnplugAndWait() {
        bus_->Unplug();
        // The streams' recovery waits run out on the clock before the removal goes on.
        for (int t = 0; t < 50 && AsioInterfaceLink().has_value(); ++t) {
            kmodel::AdvanceTime(100ms);
            kmodel::RunUntilQuiescent();
        }
        EXPECT_FALSE(AsioInterfaceLink().has_value());
    }

    std::unique_ptr<kmodel::UserProcess> process_;
    std::unique_ptr<kmodel::UserProcess> other_;
    std::vector<std::unique_ptr<AsioClient>> clients_;
};

// The index of the first frame of the stream in the device's two channels (after the silence the
// start's transfers carried), or npos.
size_t StreamStart(const UacHeadset::Sink& sink) {
    for (size_t i = 0; sink.channels.size() == 2 && i < sink.channels[0].size(); ++i) {
        if (sink.channels[0][i] == SampleOf(0, 0) && sink.channels[1][i] == SampleOf(0, 1)) {
            return i;
        }
    }
    return std::string::npos;
}

} // namespace

// --- The request table ----------------------------------------------------------------------------

TEST_F(AsioTest, AUac10AsioHeadsetAnswersTheRequestTable) {
    StartOn(ready::Uac1AsioHeadset());
    AsioClient& c = NewClient();
    std::string name;
    ASSERT_EQ(c.DriverName(&name), STATUS_SUCCESS);
    EXPECT_EQ(name, "Telvo USB Headset");
    Channels channels;
    ASSERT_EQ(c.GetChannels(&channels), STATUS_SUCCESS);
    EXPECT_EQ(channels.engines, 2u);
    EXPECT_EQ(channels.outputs, 2u);
    EXPECT_EQ(channels.inputs, 1u);
    AsioChannelInfo info;
    ASSERT_EQ(c.ChannelInfo(false, 1, &info), STATUS_SUCCESS);
    EXPECT_STREQ(info.name, "HPOut00_01 ch");
    EXPECT_EQ(info.sampleType, 16u);
    EXPECT_EQ(info.isActive, 0);
    ASSERT_EQ(c.ChannelInfo(true, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(std::string(info.name).substr(0, 2) + std::string(info.name).substr(std::strlen(info.name) - 6),
              std::string(info.name).substr(0, 2) + "_00 ch");
    // Beyond all channels: the structure stays as sent.
    ASSERT_EQ(c.ChannelInfo(true, 7, &info), STATUS_SUCCESS);
    EXPECT_STREQ(info.name, "");

    ULONG current = 0;
    std::vector<ULONG> types;
    ASSERT_EQ(c.SampleTypes(&current, &types), STATUS_SUCCESS);
    EXPECT_EQ(current, 16u);
    // The microphone has only 16-bit formats.
    EXPECT_EQ(types, std::vector<ULONG>({16}));
    std::vector<ULONG> w;
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x804, 10, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({4, 8, 4, 6, 8, 10, 20, 30, 40, 50}));
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x80A, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], 48000u);
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, 6), STATUS_SUCCESS);
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x809, 2, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({1920, 3840}));
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x80D, 4, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({192, 2400, 1920, 1}));
    // The latency set and the latencies in one request.
    ULONG latency[2] = {4, 0};
    ULONG_PTR got = 0;
    ASSERT_EQ(c.Request(IOCTL_DVASIO_0x808, latency, 4, latency, 8, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(latency[0], 960u);
    EXPECT_EQ(latency[1], 1920u);

    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x80B, 48000), STATUS_SUCCESS);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x80B, 96000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x80C, 96000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x80C, 2822400), STATUS_INVALID_PARAMETER);
    // No DSD formats: DSD mode is refused and the mode stays PCM.
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x815, 1), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x816, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], 0u);
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x806, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], 0u);
}

TEST_F(AsioTest, MalformedRequestsAreRefusedAndChangeNothing) {
    StartOn(ready::Uac1AsioHeadset());
    AsioClient& c = NewClient();
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, 2), STATUS_SUCCESS);
    struct Case {
        const char* what;
        ULONG code;
        ULONG in;
        ULONG out;
        NTSTATUS status;
        ULONG_PTR information;
    };
    UCHAR buffer[64];
    for (const Case& k : {
             Case{"unknown function 0x812", AsioRequestCode(0x812, kAsioWrite), 4, 0, STATUS_NOT_SUPPORTED, 0},
             Case{"another device type", 0x226000, 0, 4, STATUS_NOT_SUPPORTED, 0},
             Case{"owned flag size", IOCTL_DVASIO_0x806, 0, 0, STATUS_BUFFER_OVERFLOW, 4},
             Case{"owned flag into 2 bytes", IOCTL_DVASIO_0x806, 0, 2, STATUS_BUFFER_TOO_SMALL, 0},
             Case{"latencies into 4 bytes", IOCTL_DVASIO_0x809, 0, 4, STATUS_SUCCESS, 0},
             Case{"channels into 20 bytes", IOCTL_DVASIO_0x801, 0, 20, STATUS_INVALID_PARAMETER, 0},
             Case{"channel info into 51 bytes", IOCTL_DVASIO_0x802, 52, 51, STATUS_INVALID_PARAMETER, 0},
             Case{"latency table into 39 bytes", IOCTL_DVASIO_0x804, 0, 39, STATUS_BUFFER_TOO_SMALL, 0},
             Case{"sample types into 9 bytes", IOCTL_DVASIO_0x803, 0, 9, STATUS_BUFFER_TOO_SMALL, 0},
             Case{"sample types size", IOCTL_DVASIO_0x803, 0, 0, STATUS_BUFFER_OVERFLOW, 12},
             Case{"notify event of 3 bytes", IOCTL_DVASIO_0x805, 3, 0, STATUS_SUCCESS, 0},
             Case{"latency of 2 bytes", IOCTL_DVASIO_0x808, 2, 0, STATUS_SUCCESS, 0},
             Case{"rate of no bytes", IOCTL_DVASIO_0x80C, 0, 0, STATUS_SUCCESS, 0},
             Case{"start with 8 bytes", IOCTL_DVASIO_0x810, 8, 0, STATUS_SUCCESS, 0},
             Case{"stop with input", IOCTL_DVASIO_0x811, 4, 0, STATUS_SUCCESS, 0},
             Case{"buffer size into 12 bytes", IOCTL_DVASIO_0x80D, 0, 12, STATUS_SUCCESS, 0},
             Case{"create without input", IOCTL_DVASIO_0x80E, 0, 8, STATUS_SUCCESS, 0},
         }) {
        SCOPED_TRACE(k.what);
        std::memset(buffer, 0xEE, sizeof(buffer));
        ULONG_PTR information = 99;
        EXPECT_EQ(c.Request(k.code, buffer, k.in, buffer, k.out, &information), k.status);
        EXPECT_EQ(information, k.information);
    }
    // The latency index past the table, a handle that is no event, a create whose count runs past
    // its bytes or whose output is not one address per engine.
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x808, 8), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(NT_SUCCESS(c.Command(IOCTL_DVASIO_0x805, 0x1234)));
    ULONG create[8] = {0, 100, 192, 0, 0, 0, 1};
    EXPECT_EQ(c.Request(IOCTL_DVASIO_0x80E, create, sizeof(create), create, 8), STATUS_INVALID_PARAMETER);
    create[1] = 2;
    EXPECT_EQ(c.Request(IOCTL_DVASIO_0x80E, create, sizeof(create), create, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.Request(IOCTL_DVASIO_0x80E, create, sizeof(create), create, 12), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(process_->MappingCount(), 0u);
    std::vector<ULONG> w;
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x806, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], 0u) << "a refused create leaves nobody owning the buffers";
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x809, 2, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({384, 768}));
    EXPECT_EQ(c.Request(IOCTL_DVASIO_0x80F, nullptr, 0, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.Stop(), STATUS_INVALID_PARAMETER);

    // A file object that is no client of the device, on the ASIO name.
    FILE_OBJECT foreign{};
    std::u16string name = u"\\DVASIOPrivateInterface";
    foreign.FileName.Buffer = reinterpret_cast<PWSTR>(name.data());
    foreign.FileName.Length = foreign.FileName.MaximumLength = static_cast<USHORT>(name.size() * 2);
    for (ULONG code : {IOCTL_DVASIO_0x801, IOCTL_DVASIO_0x80A, IOCTL_DVASIO_0x80F}) {
        ULONG out[4] = {};
        EXPECT_EQ(RawRequest(&foreign, IRP_MJ_DEVICE_CONTROL, code, out, sizeof(out)), STATUS_INVALID_PARAMETER)
            << std::hex << code;
    }
}

// The I/O manager copies Information bytes of the system buffer back: a request answers only what
// it wrote, and the rest of the caller's buffer keeps what the caller had there (not fresh pool).
// The size queries as callers ask them: an output length of 0 learns the needed length in
// Information; a buffer shorter than that gets nothing; the needed length or more gets the answer.
TEST_F(AsioTest, RequestsAnswerOnlyTheBytesTheyWroteAndReadOnlyTheInputSent) {
    StartOn(ready::Uac1AsioHeadset());
    AsioClient& c = NewClient();
    struct Case {
        std::string what;
        ULONG code;
        ULONG in;
        NTSTATUS status;
        ULONG_PTR written;
        ULONG out = 64;
    };
    std::vector<Case> cases = {
        Case{"latency with the latencies", IOCTL_DVASIO_0x808, 4, STATUS_SUCCESS, 8},
        Case{"latency without input", IOCTL_DVASIO_0x808, 0, STATUS_SUCCESS, 0},
        Case{"latencies", IOCTL_DVASIO_0x809, 0, STATUS_SUCCESS, 8},
        Case{"sample rate", IOCTL_DVASIO_0x80A, 0, STATUS_SUCCESS, 4},
        Case{"buffer sizes", IOCTL_DVASIO_0x80D, 0, STATUS_SUCCESS, 16},
        Case{"mode", IOCTL_DVASIO_0x816, 0, STATUS_SUCCESS, 4},
        // The channel and the direction asked for are the input's: without them nothing is done.
        Case{"channel info without input", IOCTL_DVASIO_0x802, 0, STATUS_BUFFER_TOO_SMALL, 0},
        Case{"channel info of 51 input bytes", IOCTL_DVASIO_0x802, 51, STATUS_BUFFER_TOO_SMALL, 0},
    };
    const std::pair<const char*, ULONG> sizeQueries[] = {{"driver name", IOCTL_DVASIO_0x800},
                                                         {"sample types", IOCTL_DVASIO_0x803},
                                                         {"latency table", IOCTL_DVASIO_0x804},
                                                         {"owned flag", IOCTL_DVASIO_0x806}};
    const ULONG needed[] = {sizeof("Telvo USB Headset"), 12, 40, 4};
    for (size_t q = 0; q < 4; ++q) {
        const ULONG n = needed[q];
        const std::string what = sizeQueries[q].first;
        const ULONG code = sizeQueries[q].second;
        cases.push_back({what + " size", code, 0, STATUS_BUFFER_OVERFLOW, n, 0});
        cases.push_back({what + " into 1 byte", code, 0, STATUS_BUFFER_TOO_SMALL, 0, 1});
        cases.push_back({what + " into one byte less", code, 0, STATUS_BUFFER_TOO_SMALL, 0, n - 1});
        cases.push_back({what + " into its length", code, 0, STATUS_SUCCESS, n, n});
        cases.push_back({what, code, 0, STATUS_SUCCESS, n, 64});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ULONG input[16] = {4};
        UCHAR out[64];
        std::memset(out, 0xEE, sizeof(out));
        ULONG_PTR information = 99;
        EXPECT_EQ(c.Request(k.code, k.in != 0 ? input : nullptr, k.in, k.out != 0 ? out : nullptr, k.out, &information),
                  k.status);
        EXPECT_EQ(information, k.written);
        for (size_t i = k.out != 0 ? k.written : 0; i < sizeof(out); ++i) {
            ASSERT_EQ(out[i], 0xEE) << "byte " << i;
        }
    }
}

TEST_F(AsioTest, ADeviceWithoutAsioEnginesOffersNoInterfaceAndRefusesTheRequests) {
    StartOn(ready::Uac1StereoHeadset());
    EXPECT_FALSE(AsioInterfaceLink().has_value());
    // Reached all the same by the file name, the device object has no ASIO engine to serve.
    FILE_OBJECT file{};
    std::u16string name = u"\\DVASIOPrivateInterface";
    file.FileName.Buffer = reinterpret_cast<PWSTR>(name.data());
    file.FileName.Length = file.FileName.MaximumLength = static_cast<USHORT>(name.size() * 2);
    ASSERT_EQ(RawRequest(&file, IRP_MJ_CREATE, 0, nullptr, 0), STATUS_SUCCESS);
    ULONG out[16] = {};
    EXPECT_EQ(RawRequest(&file, IRP_MJ_DEVICE_CONTROL, IOCTL_DVASIO_0x801, out, 16), STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(RawRequest(&file, IRP_MJ_DEVICE_CONTROL, IOCTL_DVASIO_0x803, out, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RawRequest(&file, IRP_MJ_DEVICE_CONTROL, IOCTL_DVASIO_0x804, out, 0), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(RawRequest(&file, IRP_MJ_DEVICE_CONTROL, IOCTL_DVASIO_0x80B, out, 0), STATUS_SUCCESS);
    EXPECT_EQ(RawRequest(&file, IRP_MJ_DEVICE_CONTROL, IOCTL_DVASIO_0x80E, out, 0), STATUS_SUCCESS);
    EXPECT_EQ(RawRequest(&file, IRP_MJ_CLOSE, 0, nullptr, 0), STATUS_SUCCESS);
}

TEST_F(AsioTest, SettingsAreKeptInTheRegistryAcrossACloseAndARestart) {
    StartOn(ready::Uac1AsioHeadset());
    {
        AsioClient& c = NewClient();
        ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, 6), STATUS_SUCCESS);
        ASSERT_EQ(c.Command(IOCTL_DVASIO_0x80C, 44100), STATUS_SUCCESS);
        ASSERT_EQ(c.Command(IOCTL_DVASIO_0x807, 16), STATUS_SUCCESS);
        c.Close();
    }
    EXPECT_EQ(StoredDword(u"ASIOMLDataLatency"), 6u);
    EXPECT_EQ(StoredDword(u"ASIOMLSampleRate"), 44100u);
    EXPECT_EQ(StoredDword(u"ASIOMLDataBitDepth"), 16u);
    AsioClient& again = NewClient();
    std::vector<ULONG> w;
    ASSERT_EQ(again.Query(IOCTL_DVASIO_0x809, 2, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({44 * 40, 88 * 40}));
    // A client that owned no buffers keeps the bit depth as it was left.
    ASSERT_EQ(again.Command(IOCTL_DVASIO_0x807, 17), STATUS_SUCCESS);
    again.Close();
    EXPECT_EQ(StoredDword(u"ASIOMLDataBitDepth"), 17u);
}

// --- Streaming ------------------------------------------------------------------------------------

// Runs a PCM render stream of the client on its first ring for `ms` virtual milliseconds, 1 ms at a
// time; the milliseconds at which the buffer-switch event was found set.
std::vector<int> RunRender(AsioClient& c, int ms, RingWriter& writer, ULONG channels, PKEVENT event) {
    std::vector<int> switches;
    for (int t = 1; t <= ms; ++t) {
        kmodel::AdvanceTime(1ms);
        if (KeReadStateEvent(event) != 0) {
            KeClearEvent(event);
            switches.push_back(t);
        }
        writer.Feed([&](ULONGLONG offset, PUCHAR out, ULONG count) { Pcm16Source(channels, offset, out, count); });
    }
    (void)c;
    return switches;
}

void ExpectStreamExact(const UacHeadset::Sink& sink, size_t atLeast) {
    ASSERT_EQ(sink.channels.size(), 2u);
    const size_t start = StreamStart(sink);
    ASSERT_NE(start, std::string::npos);
    for (size_t i = 0; i < start; ++i) {
        ASSERT_EQ(sink.channels[0][i], 0) << "before the stream, frame " << i;
    }
    const size_t frames = sink.channels[0].size() - start;
    EXPECT_GE(frames, atLeast);
    for (size_t i = 0; i < frames; ++i) {
        for (ULONG ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(sink.channels[ch][start + i], SampleOf(i, ch)) << "channel " << ch << " frame " << i;
        }
    }
}

TEST_F(AsioTest, APcmStreamAtTwoLatenciesSwitchesPerTransferAndReachesTheDeviceExactly) {
    StartOn(ready::Uac1AsioHeadset());
    struct Case {
        ULONG latencyIndex;
        ULONG bufferFrames;
        ULONG msPerUrb;
        ULONG prefillBytes;
    };
    // 4 ms: one URB per ms, depth 4 (3 registered); 20 ms: five ms per URB, depth 4 (3 registered).
    for (const Case& k : {Case{0, 192, 1, 3 * 192}, Case{4, 960, 5, 3 * 960}}) {
        SCOPED_TRACE("latency index " + std::to_string(k.latencyIndex));
        AsioClient& c = NewClient();
        ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, k.latencyIndex), STATUS_SUCCESS);
        std::vector<ULONG> sizes;
        ASSERT_EQ(c.Query(IOCTL_DVASIO_0x80D, 4, &sizes), STATUS_SUCCESS);
        ASSERT_EQ(sizes[2], k.bufferFrames);
        ASSERT_EQ(c.CreateBuffers(k.bufferFrames, {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
        ASSERT_EQ(c.RingCount(), 2u);
        const AsioRing* ring = c.Ring(0);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->Used, 1u);
        EXPECT_EQ(ring->Direction, 0u);
        EXPECT_EQ(ring->Channels, 2u);
        EXPECT_EQ(ring->DataSize, 7680u);
        EXPECT_EQ(ring->SignalSource, 1u);
        EXPECT_EQ(c.Ring(1)->Used, 0u);
        EXPECT_EQ(c.Ring(1)->Direction, 1u);
        std::vector<ULONG> w;
        ASSERT_EQ(c.Query(IOCTL_DVASIO_0x806, 1, &w), STATUS_SUCCESS);
        EXPECT_EQ(w[0], 1u);
        model_->ClearSink(kRenderEndpoint);
        ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
        EXPECT_EQ(ring->Prefill, k.prefillBytes);
        EXPECT_EQ(ring->Position, 0u);
        RingWriter writer(c, 0, ring->Prefill + k.bufferFrames * 4);
        writer.Feed([&](ULONGLONG offset, PUCHAR out, ULONG count) { Pcm16Source(2, offset, out, count); });
        const std::vector<int> switches = RunRender(c, 500, writer, 2, SwitchEventOf(c));
        // Once the transfers run, the event comes at every completed transfer of the ring.
        ASSERT_GE(switches.size(), 10u);
        for (size_t i = 1; i < switches.size(); ++i) {
            EXPECT_EQ(static_cast<ULONG>(switches[i] - switches[i - 1]), k.msPerUrb) << "switch " << i;
        }
        EXPECT_EQ(ring->TickCount, switches.size());
        ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
        kmodel::RunUntilQuiescent();
        ExpectStreamExact(model_->SinkOf(kRenderEndpoint), 48u * 450);
        ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
        EXPECT_EQ(process_->MappingCount(), 0u);
        c.Close();
    }
}

// A power-down stops the ASIO stream and clears the buffer-switch event; no transfer reaches the
// device and no switch comes until D0, which starts the stream again. A stop asked for in between
// waits for D0.
TEST_F(AsioTest, APowerDownStopsTheAsioStreamAndD0StartsItAgain) {
    StartOn(ready::Uac1AsioHeadset());
    AsioClient& c = NewClient();
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, 0), STATUS_SUCCESS);
    ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
    const AsioRing* ring = c.Ring(0);
    ASSERT_NE(ring, nullptr);
    model_->ClearSink(kRenderEndpoint);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    RingWriter writer(c, 0, ring->Prefill + 192 * 4);
    PKEVENT event = SwitchEventOf(c);
    ASSERT_GE(RunRender(c, 100, writer, 2, event).size(), 50u);
    auto* device = static_cast<CUsbAudioDevice*>(static_cast<CHalBase*>(GetAdapterExtension(fdo_)->Device));
    auto frames = [&] { return model_->SinkOf(kRenderEndpoint).channels.at(0).size(); };

    KeSetEvent(event, 0, FALSE);
    POWER_STATE power;
    power.DeviceState = PowerDeviceD3;
    device->PowerChangeState(power);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(KeReadStateEvent(event), 0);
    EXPECT_FALSE(device->AsioStreamingOn());
    const size_t down = frames();
    const ULONG ticks = ring->TickCount;
    EXPECT_TRUE(RunRender(c, 100, writer, 2, event).empty());
    EXPECT_EQ(frames(), down);
    EXPECT_EQ(ring->TickCount, ticks);

    power.DeviceState = PowerDeviceD0;
    device->PowerChangeState(power);
    EXPECT_TRUE(device->AsioStreamingOn());
    EXPECT_GE(RunRender(c, 100, writer, 2, event).size(), 50u);
    EXPECT_GE(frames(), down + 48u * 50);

    // A stop asked for while the device sleeps waits for D0 and ends the stream there.
    power.DeviceState = PowerDeviceD3;
    device->PowerChangeState(power);
    KEVENT done;
    IO_STATUS_BLOCK io{};
    ASSERT_NE(PendStop(c, &done, &io), nullptr);
    power.DeviceState = PowerDeviceD0;
    device->PowerChangeState(power);
    kmodel::RunUntilQuiescent();
    ASSERT_NE(KeReadStateEvent(&done), 0);
    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_FALSE(device->AsioStreamingOn());
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    c.Close();
}

TEST_F(AsioTest, TwoClientsContendForTheBuffersAndTheSecondGetsThemOnlyAfterTheFirst) {
    StartOn(ready::Uac1AsioHeadset());
    AsioClient& first = NewClient();
    AsioClient& second = NewClient();
    ASSERT_EQ(first.CreateBuffers(192, {{false, 0}, {false, 1}}), STATUS_SUCCESS);
    EXPECT_EQ(second.CreateBuffers(192, {{false, 0}}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(second.DisposeBuffers(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(second.Start(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(first.CreateBuffers(192, {{false, 0}}), STATUS_INVALID_PARAMETER) << "buffers exist";
    EXPECT_EQ(process_->MappingCount(), 2u);
    // The other client sees the buffers owned and active channels.
    std::vector<ULONG> w;
    ASSERT_EQ(second.Query(IOCTL_DVASIO_0x806, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], 1u);
    AsioChannelInfo info;
    ASSERT_EQ(second.ChannelInfo(false, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.isActive, 1);
    // Its setting changes reach the owner's notification event.
    const HANDLE notify = process_->CreateEvent(NotificationEvent);
    ASSERT_EQ(first.Command(IOCTL_DVASIO_0x805, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(notify))), STATUS_SUCCESS);
    EXPECT_EQ(first.Command(IOCTL_DVASIO_0x805, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(notify))),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(second.Command(IOCTL_DVASIO_0x808, 2), STATUS_SUCCESS);
    EXPECT_NE(KeReadStateEvent(process_->Event(notify)), 0);
    ASSERT_EQ(first.DisposeBuffers(), STATUS_SUCCESS);
    EXPECT_EQ(process_->MappingCount(), 0u);
    ASSERT_EQ(second.CreateBuffers(192, {{true, 0}}), STATUS_SUCCESS);
    EXPECT_EQ(second.Ring(1)->SignalSource, 1u) << "the used input ring drives the switches";
    // The notification event goes with its release and the client's close; the handle stays the
    // process's.
    EXPECT_EQ(first.Request(IOCTL_DVASIO_0x813, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(first.Request(IOCTL_DVASIO_0x813, nullptr, 0, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kmodel::ObjectReferenceCount(process_->Event(notify)), 1);
    second.Close();
    EXPECT_EQ(process_->MappingCount(), 0u);
    process_->CloseHandle(notify);
}

// The buffers' layout was fixed at their creation: what would change it is refused while the client
// owns them.
TEST_F(AsioTest, ModeAndSampleTypeStayWhileTheClientOwnsBuffers) {
    StartOn(ready::Uac2AsioHeadset());
    AsioClient& c = NewClient();
    AsioClient& other = NewClient();
    ULONG current = 0;
    std::vector<ULONG> types;
    ASSERT_EQ(c.SampleTypes(&current, &types), STATUS_SUCCESS);
    ASSERT_FALSE(types.empty());
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x807, types[0]), STATUS_SUCCESS);
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, 0), STATUS_SUCCESS);
    std::vector<ULONG> sizes;
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x80D, 4, &sizes), STATUS_SUCCESS);
    ASSERT_EQ(c.CreateBuffers(sizes[2], {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x815, 1), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x814, 1), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x807, kAsioSampleInt32), STATUS_INVALID_DEVICE_STATE);
    // Another client's choice of type is no change of the owner's buffers, nor is the owner's query
    // of the types, nor a rate it sets: the stream starts with the type and rate of the buffers.
    ASSERT_EQ(other.Command(IOCTL_DVASIO_0x807, kAsioSampleInt32), STATUS_SUCCESS);
    ASSERT_EQ(c.SampleTypes(&current, &types), STATUS_SUCCESS);
    EXPECT_EQ(current, kAsioSampleInt32);
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x80B, 88200), STATUS_SUCCESS);
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x80C, 88200), STATUS_SUCCESS);
    std::vector<ULONG> w;
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x816, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], kAsioModePcm);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    const AsioRing* ring = c.Ring(0);
    ASSERT_NE(ring, nullptr);
    // 48 kHz, two channels of the buffers' type; 4 ms buffers: URBs of 1 ms kept 3 ahead.
    ASSERT_EQ(sizes[2], 192u);
    const ULONG sampleBytes = types[0] == kAsioSampleInt16 ? 2 : types[0] == kAsioSampleInt24 ? 3 : 4;
    EXPECT_EQ(ring->Prefill, 3 * sampleBytes * 2 * 48);
    EXPECT_EQ(ring->DataSize, 48000 * 2 * sampleBytes * 40 / 1000);
    EXPECT_EQ(model_->StreamRate(kRenderEndpoint), 48000u);
    kmodel::AdvanceTime(20ms);
    ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
    // A stop clears a PCM ring with PCM silence.
    const PUCHAR data = c.RingData(0);
    for (ULONG i = 0; i < ring->DataSize; ++i) {
        ASSERT_EQ(data[i], 0) << "byte " << i;
    }
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x815, 1), STATUS_SUCCESS) << "without buffers";
}

// A stop asked for while the device sleeps waits in a cancel-safe queue; it ends with its client
// or its device: cancelled (its thread ended) or by the file's cleanup, refused at the removal.
// Ending the request is no stop: the switch event stays the stream's, which D0 starts again and the
// client's own stop ends; the event goes once, with that stop or the buffers.
enum class StopEnd { Cancel, Cleanup, Removal };

class AsioPendingStopTest : public AsioTest, public ::testing::WithParamInterface<StopEnd> {};

TEST_P(AsioPendingStopTest, AStopKeptForD0EndsWithItsClientOrItsDevice) {
    KEVENT done;
    IO_STATUS_BLOCK io{};
    const auto [client, event, eventRefs, irp] = StreamAndKeepAStop(&done, &io);
    ASSERT_NE(irp, nullptr);
    AsioClient& c = *client;
    NTSTATUS expected = STATUS_CANCELLED;
    switch (GetParam()) {
    case StopEnd::Cancel:
        EXPECT_TRUE(IoCancelIrp(irp));
        break;
    case StopEnd::Cleanup:
        process_->CloseFile(c.File());
        c.Forget();
        break;
    case StopEnd::Removal:
        UnplugAndWait();
        expected = STATUS_DELETE_PENDING;
        break;
    }
    kmodel::RunUntilQuiescent();
    ASSERT_NE(KeReadStateEvent(&done), 0);
    EXPECT_EQ(io.Status, expected);
    if (GetParam() != StopEnd::Cleanup) {
        EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs) << "the event stays the stream's";
    }
    if (GetParam() == StopEnd::Cancel) {
        SetPower(PowerDeviceD0);
        EXPECT_TRUE(UsbDevice()->AsioStreamingOn());
        const ULONG ticks = c.Ring(0)->TickCount;
        kmodel::AdvanceTime(30ms);
        kmodel::RunUntilQuiescent();
        EXPECT_GT(c.Ring(0)->TickCount, ticks);
        EXPECT_EQ(c.Stop(), STATUS_SUCCESS) << "the client's own stop ends the stream";
        EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
        EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
        EXPECT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    }
    if (GetParam() == StopEnd::Removal) {
        const HANDLE handle = c.SwitchEvent();
        process_->CloseFile(c.File());
        c.Forget();
        EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1) << "released once, with the buffers";
        process_->CloseHandle(handle);
    }
    c.Close();
    EXPECT_EQ(process_->MappingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, AsioPendingStopTest,
                         ::testing::Values(StopEnd::Cancel, StopEnd::Cleanup, StopEnd::Removal),
                         [](const ::testing::TestParamInfo<StopEnd>& info) {
                             switch (info.param) {
                             case StopEnd::Cancel: return std::string("Cancel");
                             case StopEnd::Cleanup: return std::string("Cleanup");
                             default: return std::string("Removal");
                             }
                         });

// A cancel that lands while D0 restarts the stream (here from the device's answer to the restart's
// vendor request 7, between the read of the switch event and the rings' reset) finds the kept stop
// already out of its queue: the restart (value 1) runs, then the kept stop (value 0), which ends
// the stream and lets the event go once.
TEST_F(AsioTest, ACancelDuringTheD0RestartFindsTheKeptStopTakenAndTheStopRunsAfterTheRestart) {
    KEVENT done;
    IO_STATUS_BLOCK io{};
    const auto [client, event, eventRefs, irp] = StreamAndKeepAStop(&done, &io);
    ASSERT_NE(irp, nullptr);
    AsioClient& c = *client;
    const size_t signalsBefore = AsioSignals().size();
    bool cancelTried = false;
    PIRP kept = irp; // a lambda of clang 14 cannot name a structured binding
    model_->OnVendorRequest([&](const SetupPacket& s) {
        if (s.bRequest == 7 && s.wValue == 1 && !cancelTried) {
            cancelTried = true;
            EXPECT_FALSE(IoCancelIrp(kept)) << "the kept stop left its queue before the restart";
        }
    });
    SetPower(PowerDeviceD0);
    model_->OnVendorRequest(nullptr);
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(cancelTried);
    ASSERT_NE(KeReadStateEvent(&done), 0);
    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
    const std::vector<USHORT> signals = AsioSignals();
    EXPECT_EQ(std::vector<USHORT>(signals.begin() + static_cast<std::ptrdiff_t>(signalsBefore), signals.end()),
              std::vector<USHORT>({1, 0}));
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
    const ULONG ticks = c.Ring(0)->TickCount;
    kmodel::AdvanceTime(10ms);
    EXPECT_EQ(c.Ring(0)->TickCount, ticks) << "the stream stays stopped";
    EXPECT_EQ(c.Stop(), STATUS_INVALID_PARAMETER) << "the stop is over";
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
}

// A stop kept for D0 ends when its client disposes its buffers or starts again, as it would have
// run in D0 just before that request: it succeeds and lets the switch event go, and at D0 the
// client's next stream runs and is its own to stop. A second stop while one is kept is refused.
TEST_F(AsioTest, AKeptStopEndsWhenItsClientDisposesItsBuffersOrStartsAgain) {
    for (bool dispose : {true, false}) {
        SCOPED_TRACE(dispose ? "dispose, create and start" : "start again");
        KEVENT done;
        IO_STATUS_BLOCK io{};
        const auto [client, event, eventRefs, irp] = StreamAndKeepAStop(&done, &io);
        ASSERT_NE(irp, nullptr);
        AsioClient& c = *client;
        KEVENT secondDone;
        IO_STATUS_BLOCK secondIo{};
        PIRP second = nullptr;
        EXPECT_EQ(SendStop(c, &secondDone, &secondIo, &second), STATUS_INVALID_PARAMETER) << "a second kept stop";
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(KeReadStateEvent(&done), 0) << "the first stays kept";
        if (dispose) {
            // Expectations only while the stop may still be kept: it must end before done goes.
            EXPECT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
            kmodel::RunUntilQuiescent();
            EXPECT_NE(KeReadStateEvent(&done), 0) << "the dispose ended the kept stop";
            EXPECT_EQ(io.Status, STATUS_SUCCESS);
            EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
            EXPECT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
        }
        EXPECT_EQ(c.Start(), STATUS_SUCCESS) << Log();
        kmodel::RunUntilQuiescent();
        EXPECT_NE(KeReadStateEvent(&done), 0) << "the start ended the kept stop";
        EXPECT_EQ(io.Status, STATUS_SUCCESS);
        EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs) << "the old stream's reference went, the new one's came";
        SetPower(PowerDeviceD0);
        kmodel::RunUntilQuiescent();
        ASSERT_NE(KeReadStateEvent(&done), 0);
        EXPECT_TRUE(UsbDevice()->AsioStreamingOn());
        const ULONG ticks = c.Ring(0)->TickCount;
        kmodel::AdvanceTime(20ms);
        kmodel::RunUntilQuiescent();
        EXPECT_GT(c.Ring(0)->TickCount, ticks) << "the new stream runs";
        EXPECT_EQ(c.Stop(), STATUS_SUCCESS);
        EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
        EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
        ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
        TearDown();
        SetUp();
    }
}

// A D0 restart the device refuses (the UAC 2.0 clock stalls the rate) leaves the rings as they
// were published and the client its switch event, with no buffer switch: the client's stop
// succeeds and lets the event go, and its next start runs.
TEST_F(AsioTest, ARestartTheDeviceRefusesAtD0LeavesTheRingsAndTheClientsStopAndStartWork) {
    StartOn(ready::Uac2AsioHeadset());
    AsioClient& c = NewClient();
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x807, kAsioSampleInt16), STATUS_SUCCESS);
    ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}, {true, 0}}), STATUS_SUCCESS) << Log();
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(20ms);
    kmodel::RunUntilQuiescent();
    PKEVENT event = SwitchEventOf(c);
    const LONG refs = kmodel::ObjectReferenceCount(event);
    SetPower(PowerDeviceD3);
    kmodel::RunUntilQuiescent();
    const AsioRing before = *c.Ring(0);
    bool refuse = true;
    StallClockRateWhile(&refuse);
    SetPower(PowerDeviceD0);
    kmodel::AdvanceTime(20ms);
    kmodel::RunUntilQuiescent();
    EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
    EXPECT_EQ(std::memcmp(c.Ring(0), &before, sizeof(before)), 0) << "the refused restart rewrote the ring";
    EXPECT_EQ(KeReadStateEvent(event), 0) << "a buffer switch without a stream";
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), refs) << "the client keeps its event";
    refuse = false;
    EXPECT_EQ(c.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), refs - 1);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), refs);
    const ULONG ticks = c.Ring(0)->TickCount;
    kmodel::AdvanceTime(20ms);
    kmodel::RunUntilQuiescent();
    EXPECT_GT(c.Ring(0)->TickCount, ticks);
    ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    model_->personality().hook = nullptr;
}

// While the device sleeps only the owner's stop of a started stream is kept; what D0 would refuse
// is refused at once, so that no other client, and no stop sent before the start, takes the
// owner's place in the queue or ends the next start's event.
TEST_F(AsioTest, OnlyTheOwnersStopOfAStartedStreamIsKeptWhileTheDeviceSleeps) {
    StartOn(ready::Uac1AsioHeadset());
    AsioClient& c = NewClient();
    AsioClient& other = NewClient();
    ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
    SetPower(PowerDeviceD3);
    KEVENT done;
    IO_STATUS_BLOCK io{};
    PIRP irp = nullptr;
    EXPECT_EQ(SendStop(c, &done, &io, &irp), STATUS_INVALID_PARAMETER) << "a stop before any start";
    EXPECT_EQ(SendStop(other, &done, &io, &irp), STATUS_INVALID_PARAMETER) << "a client without buffers";
    SetPower(PowerDeviceD0);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    PKEVENT event = SwitchEventOf(c);
    const LONG eventRefs = kmodel::ObjectReferenceCount(event);
    SetPower(PowerDeviceD3);
    EXPECT_EQ(SendStop(other, &done, &io, &irp), STATUS_INVALID_PARAMETER) << "a client without buffers";
    irp = PendStop(c, &done, &io);
    ASSERT_NE(irp, nullptr);
    EXPECT_TRUE(IoCancelIrp(irp));
    kmodel::RunUntilQuiescent();
    ASSERT_NE(KeReadStateEvent(&done), 0);
    EXPECT_EQ(io.Status, STATUS_CANCELLED);
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs);
    SetPower(PowerDeviceD0);
    EXPECT_TRUE(UsbDevice()->AsioStreamingOn());
    EXPECT_EQ(other.Stop(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
    EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
}

// The device object goes while a client never closed its file and its stop is kept for D0 (a
// harness's teardown, the driver's own destruction): the stop completes as at a removal, the
// buffers and the switch event go once, and nothing is left.
TEST_F(AsioTest, DestructionWithAKeptStopAndAClientThatNeverClosedLeavesNothing) {
    ASSERT_EQ(PlugDevice(ready::Uac1AsioHeadset().set, ready::Uac1AsioHeadset().personality,
                         ready::Uac1AsioHeadset().speed),
              STATUS_SUCCESS);
    ASSERT_EQ(StartDevice(), STATUS_SUCCESS) << Log();
    process_ = std::make_unique<kmodel::UserProcess>();
    kmodel::ProcessContext in(*process_);
    FILE_OBJECT file{};
    ASSERT_EQ(device_->OpenAsioClient(&file), STATUS_SUCCESS);
    ULONG create[7] = {0, 2, 192, 0, 0, 0, 1};
    ULONG length = 8;
    ASSERT_EQ(device_->CreateBuffers(&file, create, create, &length, sizeof(create)), STATUS_SUCCESS) << Log();
    const HANDLE handle = process_->CreateEvent(SynchronizationEvent);
    PKEVENT event = process_->Event(handle);
    ULONG start = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(handle));
    ASSERT_EQ(device_->StartStreaming(&file, &start), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(10ms);
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), 2);
    POWER_STATE power;
    power.DeviceState = PowerDeviceD3;
    device_->PowerChangeState(power);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_DVASIO_0x811, fdo_, nullptr, 0, nullptr, 0, FALSE, &done, &io);
    ASSERT_NE(irp, nullptr);
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->FileObject = &file;
    ASSERT_EQ(ServeAsioRequest(device_, irp, IoGetCurrentIrpStackLocation(irp)), STATUS_PENDING);
    EXPECT_EQ(process_->MappingCount(), 2u);
    Close();
    kmodel::RunUntilQuiescent();
    ASSERT_NE(KeReadStateEvent(&done), 0);
    EXPECT_EQ(io.Status, STATUS_DELETE_PENDING);
    EXPECT_EQ(kmodel::ObjectReferenceCount(event), 1) << "the process's handle alone";
    EXPECT_EQ(process_->MappingCount(), 0u);
    ExpectNothingLive();
    process_->CloseHandle(handle);
}

// Buffers given up while the stream runs, by a dispose without a stop or by the file's close, stop
// it, take its stream clients off the USB streams and let the switch event go.
TEST_F(AsioTest, DisposeWhileStreamingAndCloseLeaveNoStreamRegistrationBehind) {
    StartOn(ready::Uac1AsioHeadset());
    kmodel::RunUntilQuiescent();
    const size_t streamBlocks = kmodel::PoolLiveBlocks(POOL_TAG("USBS"));
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "dispose");
        AsioClient& c = NewClient();
        ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}, {true, 0}}), STATUS_SUCCESS) << Log();
        EXPECT_GT(kmodel::PoolLiveBlocks(POOL_TAG("USBS")), streamBlocks) << "the stream clients";
        ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(30ms);
        ASSERT_GT(c.Ring(1)->TickCount, 10u);
        PKEVENT event = SwitchEventOf(c);
        const LONG eventRefs = kmodel::ObjectReferenceCount(event);
        if (close) {
            c.Close();
        } else {
            ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
            EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
            EXPECT_EQ(process_->MappingCount(), 0u);
            EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
            // The client starts over.
            ASSERT_EQ(c.CreateBuffers(192, {{false, 0}}), STATUS_SUCCESS);
            ASSERT_EQ(c.Start(), STATUS_SUCCESS);
            kmodel::AdvanceTime(10ms);
            ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
            ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
            c.Close();
        }
        kmodel::AdvanceTime(20ms);
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("USBS")), streamBlocks);
        EXPECT_EQ(process_->MappingCount(), 0u);
    }
}

// A handle of the client's file in a second process (duplicated or inherited): that process cannot
// act on the buffers; when the file's last handle goes there, the buffers are unmapped in their own
// process, or released untouched when that process has ended and taken its views with it.
TEST_F(AsioTest, ASecondProcessWithTheClientsFileCannotUseItsBuffersAndItsCleanupUnmapsThemInTheirProcess) {
    StartOn(ready::Uac1AsioHeadset());
    for (bool ownerExits : {false, true}) {
        SCOPED_TRACE(ownerExits ? "the owner exits first" : "the owner closes its handle first");
        auto owner = std::make_unique<kmodel::UserProcess>();
        kmodel::UserProcess second;
        AsioClient& c = NewClient(owner.get());
        ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
        second.ShareFile(c.File(), *owner);
        const ULONG secondsEvent =
            static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(second.CreateEvent(SynchronizationEvent)));
        EXPECT_EQ(second.DeviceIoControl(c.File(), IOCTL_DVASIO_0x810, &secondsEvent, 4, nullptr, 0, nullptr),
                  STATUS_ACCESS_DENIED);
        ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
        for (ULONG code : {IOCTL_DVASIO_0x811, IOCTL_DVASIO_0x80F}) {
            EXPECT_EQ(second.DeviceIoControl(c.File(), code, nullptr, 0, nullptr, 0, nullptr), STATUS_ACCESS_DENIED)
                << std::hex << code;
        }
        kmodel::AdvanceTime(20ms);
        EXPECT_GT(c.Ring(0)->TickCount, 5u) << "the owner's stream runs on";
        EXPECT_EQ(owner->MappingCount(), 2u);
        PFILE_OBJECT file = c.File();
        const HANDLE switchEvent = c.SwitchEvent();
        c.Forget();
        clients_.pop_back();
        if (ownerExits) {
            owner->Exit();
        } else {
            owner->CloseFile(file);
        }
        second.CloseFile(file);
        EXPECT_EQ(owner->MappingCount(), 0u);
        EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Mdl ")), 0u);
        if (!ownerExits) {
            owner->CloseHandle(switchEvent);
        }
        owner.reset();
    }
}

// How a streaming client goes: its close, its process's end (cleanup of its files), or the
// device's surprise removal followed by the close.
enum class Ending { Close, ProcessExit, SurpriseRemoval };

class AsioLifetimeTest : public AsioTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(AsioLifetimeTest, AStreamingClientsBuffersAreUnmappedAndFreedAndNothingWritesIntoThem) {
    StartOn(ready::Uac1AsioHeadset());
    other_ = std::make_unique<kmodel::UserProcess>();
    kmodel::UserProcess* other = other_.get();
    AsioClient& c = NewClient(other);
    ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}, {true, 0}}), STATUS_SUCCESS);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS);
    PKEVENT event = SwitchEventOf(c);
    ASSERT_NE(event, nullptr);
    const LONG eventRefs = kmodel::ObjectReferenceCount(event);
    RingWriter writer(c, 0, 4096);
    RunRender(c, 50, writer, 2, event);
    ASSERT_GT(c.Ring(1)->TickCount, 30u);
    EXPECT_EQ(other->MappingCount(), 2u);
    const HANDLE switchHandle = c.SwitchEvent();
    auto closeFile = [&] {
        other->CloseFile(c.File());
        c.Forget();
    };
    switch (GetParam()) {
    case Ending::Close:
        closeFile();
        break;
    case Ending::ProcessExit:
        other->Exit();
        c.Forget();
        break;
    case Ending::SurpriseRemoval: {
        UnplugAndWait();
        // The rings stay the client's until it lets go; nothing moves them any more.
        const ULONG ticks = c.Ring(1)->TickCount;
        kmodel::AdvanceTime(50ms);
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(c.Ring(1)->TickCount, ticks);
        std::vector<ULONG> w;
        EXPECT_EQ(c.Query(IOCTL_DVASIO_0x806, 1, &w), STATUS_SUCCESS);
        ULONG create[5] = {0, 1, 192, 0, 0};
        EXPECT_EQ(c.Request(IOCTL_DVASIO_0x80E, create, sizeof(create), create, 8), STATUS_INVALID_PARAMETER);
        closeFile();
        break;
    }
    }
    EXPECT_EQ(other->MappingCount(), 0u);
    // The driver's reference to the switch event is gone with the buffers.
    if (GetParam() != Ending::ProcessExit) {
        EXPECT_EQ(kmodel::ObjectReferenceCount(event), eventRefs - 1);
        other->CloseHandle(switchHandle);
    }
    kmodel::AdvanceTime(20ms);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Mdl ")), 0u);
    clients_.clear();
    other_.reset();
    Remove();
    ExpectNothingLive();
}

INSTANTIATE_TEST_SUITE_P(Endings, AsioLifetimeTest,
                         ::testing::Values(Ending::Close, Ending::ProcessExit, Ending::SurpriseRemoval),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             switch (info.param) {
                             case Ending::Close: return std::string("Close");
                             case Ending::ProcessExit: return std::string("ProcessExit");
                             default: return std::string("SurpriseRemoval");
                             }
                         });

// --- DSD on a UAC 2.0 raw-data setting --------------------------------------------------------------

TEST_F(AsioTest, DsdModeStreamsTheClientsBitsToTheRawDataSettingByteForByte) {
    ready::ReadyDevice d = ready::Uac2AsioHeadset();
    std::vector<SetupPacket> vendor;
    d.personality.hook = [&vendor](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if ((s.bmRequestType & 0x7F) == 0x40) {
            vendor.push_back(s);
        }
        return std::nullopt;
    };
    StartOn(d);
    AsioClient& c = NewClient();
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x80C, 2822400), STATUS_INVALID_PARAMETER) << "PCM mode";
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x814, 1), STATUS_SUCCESS);
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x80C, 2822400), STATUS_SUCCESS);
    EXPECT_EQ(c.Command(IOCTL_DVASIO_0x80B, 2822400 * 2), STATUS_UNSUCCESSFUL);
    std::vector<ULONG> w;
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x816, 1, &w), STATUS_SUCCESS);
    EXPECT_EQ(w[0], 1u);
    AsioChannelInfo info;
    ASSERT_EQ(c.ChannelInfo(false, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.sampleType, kAsioSampleDsd);
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x808, 4), STATUS_SUCCESS);
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x809, 2, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({20 * 64 * 44, 20 * 64 * 88}));
    ASSERT_EQ(c.Query(IOCTL_DVASIO_0x80D, 4, &w), STATUS_SUCCESS);
    EXPECT_EQ(w, std::vector<ULONG>({6 * 64 * 44, 50 * 64 * 44, 20 * 64 * 44, 64}));

    ASSERT_EQ(c.CreateBuffers(w[2], {{false, 0}, {false, 1}}), STATUS_SUCCESS) << Log();
    const AsioRing* ring = c.Ring(0);
    ASSERT_NE(ring, nullptr);
    // 40 ms of 2 channels at 2822400 / 64 frames of 8 bytes each.
    EXPECT_EQ(ring->DataSize, 44100u * 16 * 40 / 1000);
    EXPECT_EQ(c.RingData(0)[0], kDsdIdleByte);
    EXPECT_EQ(c.RingData(0)[ring->DataSize - 1], kDsdIdleByte);
    model_->ClearSink(kRenderEndpoint);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    auto bits = [](ULONGLONG offset, PUCHAR out, ULONG count) {
        for (ULONG i = 0; i < count; ++i) {
            const ULONGLONG at = offset + i;
            out[i] = static_cast<UCHAR>(at % 251 == 0x69 ? 0x96 : at % 251);
        }
    };
    RingWriter writer(c, 0, ring->Prefill + 8192);
    writer.Feed(bits);
    for (int t = 0; t < 300; ++t) {
        kmodel::AdvanceTime(1ms);
        writer.Feed(bits);
    }
    ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    const std::vector<UCHAR> sent = model_->SinkOf(kRenderEndpoint).bytes;
    size_t start = 0;
    while (start < sent.size() && sent[start] == kDsdIdleByte) {
        ++start;
    }
    ASSERT_GT(sent.size() - start, 44100u * 16 / 4) << "a quarter second of DSD";
    for (size_t i = start; i < sent.size(); ++i) {
        UCHAR expected = 0;
        bits(i - start, &expected, 1);
        ASSERT_EQ(sent[i], expected) << "byte " << i - start;
    }
    // The device heard of the start and the stop.
    std::vector<USHORT> values;
    for (const SetupPacket& s : vendor) {
        if (s.bRequest == 7) {
            values.push_back(s.wValue);
        }
    }
    EXPECT_EQ(values, std::vector<USHORT>({1, 0}));
}

// --- Hand-over between the WaveRT stream and the ASIO client ------------------------------------------

// 24-bit samples, distinct per frame and channel.
LONG Sample24(ULONGLONG frame, ULONG channel) {
    return static_cast<LONG>(static_cast<ULONG>(SampleOf(frame, channel)) << 8 | ((frame + channel) & 0xFF)) << 8 >> 8;
}

TEST_F(AsioTest, AWaveRtStreamResumesOnWholeFramesAfterAnAsioClientAtAnotherRateHadTheHardware) {
    StartOn(ready::Uac1AsioHeadset());
    // WaveRT: 24-bit stereo at 48 kHz (6-byte frames).
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 6, 6, 24, 22};
    wave.Samples.wValidBitsPerSample = 24;
    wave.dwChannelMask = 0x3;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto filter = pcmodel::Filter::Open(u"HPOut00Wave", &status);
    ASSERT_NE(filter, nullptr);
    std::vector<BYTE> format = DataFormat(wave);
    auto pin = filter->OpenPin(0, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status,
                               static_cast<ULONG>(format.size()));
    ASSERT_NE(pin, nullptr) << Log();
    ASSERT_EQ(pin->AllocateBuffer(48000 * 6 / 20), STATUS_SUCCESS);
    const ULONG size = pin->BufferSize();
    ULONGLONG written = 0, consumed = 0;
    ULONG last = 0, misaligned = 0;
    auto follow = [&] {
        KSAUDIO_POSITION p{};
        ASSERT_EQ(pin->GetPosition(&p), STATUS_SUCCESS);
        misaligned += p.PlayOffset % 6 != 0 ? 1 : 0;
        consumed += (static_cast<ULONG>(p.PlayOffset) + size - last) % size;
        last = static_cast<ULONG>(p.PlayOffset);
        for (; written < (consumed + size) / 6 * 6; written += 6) {
            UCHAR frame[6];
            for (ULONG ch = 0; ch < 2; ++ch) {
                const LONG v = Sample24(written / 6, ch);
                frame[3 * ch] = static_cast<UCHAR>(v);
                frame[3 * ch + 1] = static_cast<UCHAR>(v >> 8);
                frame[3 * ch + 2] = static_cast<UCHAR>(v >> 16);
            }
            pin->Write(static_cast<ULONG>(written % size), frame, 6);
        }
    };
    auto run = [&](int ms) {
        for (int t = 0; t < ms; ++t) {
            kmodel::AdvanceTime(1ms);
            follow();
        }
    };
    follow();
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
    run(100);
    // The ASIO client takes the hardware at 44.1 kHz, 16-bit: packets of 44 and 45 frames of 4
    // bytes, which are no whole number of the WaveRT stream's frames.
    AsioClient& c = NewClient();
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x80C, 44100), STATUS_SUCCESS);
    ASSERT_EQ(c.CreateBuffers(176, {{false, 0}, {false, 1}}), STATUS_SUCCESS);
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    RingWriter writer(c, 0, 2048);
    for (int t = 0; t < 77; ++t) {
        kmodel::AdvanceTime(1ms);
        writer.Feed([](ULONGLONG offset, PUCHAR out, ULONG count) { Pcm16Source(2, offset, out, count); });
        follow();
    }
    ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    c.Close();
    model_->ClearSink(kRenderEndpoint);
    run(200);
    // The position went on at the stream's own rate while the client played.
    EXPECT_GE(consumed, 48000u * 6 * 370 / 1000);
    EXPECT_EQ(misaligned, 0u) << "positions inside a frame";
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    pin.reset();
    filter.reset();
    kmodel::RunUntilQuiescent();
    // After the hand-over the device gets whole frames of the WaveRT stream, in order.
    const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
    ASSERT_EQ(sink.channels.size(), 2u);
    const size_t frames = sink.channels[0].size();
    ASSERT_GT(frames, 48u * 150);
    ULONGLONG k = 0;
    const size_t from = frames - 48 * 100;
    while (k < 48000 * 2 && Sample24(k, 0) != sink.channels[0][from]) {
        ++k;
    }
    ASSERT_LT(k, 48000u * 2) << "frame " << from << " is no frame of the stream";
    for (size_t i = from; i < frames; ++i, ++k) {
        ASSERT_EQ(sink.channels[0][i], Sample24(k, 0)) << "frame " << i;
        ASSERT_EQ(sink.channels[1][i], Sample24(k, 1)) << "frame " << i;
    }
}

// --- Sample types that the table offers -------------------------------------------------------------

// Every sample type GetSampleTypes offers, and the current one it answers first, creates buffers
// over all channels and streams: a type offered that cannot is a wrong answer. The UAC 2.0 headset's
// identity gets 24-bit packed (17) from the configuration table; its raw-data (DSD) settings offer
// no PCM type.
class AsioSampleTypeTest : public AsioTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AsioSampleTypeTest, EveryOfferedAndTheCurrentTypeCreateBuffersAndStream) {
    StartOn(GetParam() ? ready::Uac2AsioHeadset() : ready::Uac1AsioHeadset());
    AsioClient& c = NewClient();
    ULONG current = 0;
    std::vector<ULONG> types;
    ASSERT_EQ(c.SampleTypes(&current, &types), STATUS_SUCCESS);
    ASSERT_FALSE(types.empty());
    EXPECT_NE(std::find(types.begin(), types.end(), current), types.end()) << "current type " << current;
    EXPECT_EQ(std::find(types.begin(), types.end(), kAsioSampleInt32), types.end()) << "no 32-bit PCM format";
    Channels channels;
    ASSERT_EQ(c.GetChannels(&channels), STATUS_SUCCESS);
    std::vector<BufferRequest> all;
    for (ULONG i = 0; i < channels.outputs; ++i) {
        all.push_back({false, i});
    }
    for (ULONG i = 0; i < channels.inputs; ++i) {
        all.push_back({true, i});
    }
    std::vector<ULONG> tried = types;
    tried.push_back(current);
    for (ULONG type : tried) {
        SCOPED_TRACE(testing::Message() << "sample type " << type);
        ASSERT_EQ(c.Command(IOCTL_DVASIO_0x807, type), STATUS_SUCCESS);
        std::vector<ULONG> sizes;
        ASSERT_EQ(c.Query(IOCTL_DVASIO_0x80D, 4, &sizes), STATUS_SUCCESS);
        ASSERT_EQ(c.CreateBuffers(sizes[2], all), STATUS_SUCCESS) << Log();
        const ULONG sampleBytes = type == kAsioSampleInt16 ? 2 : type == kAsioSampleInt24 ? 3 : 4;
        ASSERT_EQ(c.RingCount(), 2u);
        EXPECT_EQ(c.Ring(0)->DataSize, 48000 * channels.outputs * sampleBytes * 40 / 1000);
        ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
        EXPECT_TRUE(UsbDevice()->AsioStreamingOn());
        EXPECT_NE(model_->CurrentAlternateSetting(1), 0);
        EXPECT_NE(model_->CurrentAlternateSetting(2), 0);
        kmodel::AdvanceTime(30ms);
        kmodel::RunUntilQuiescent();
        EXPECT_GT(c.Ring(0)->TickCount, 0u);
        EXPECT_GT(c.Ring(1)->TickCount, 0u);
        ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
        ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Headsets, AsioSampleTypeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Uac20" : "Uac10");
                         });

// --- Starts the device refuses ----------------------------------------------------------------------

// A start whose stream the device refuses (the UAC 2.0 clock stalls the rate) fails and undoes
// itself: the driver keeps no switch event (so that no stop of a stream that never ran is taken
// and the client may ask again), the rings' published start state is not rewritten, and the
// streaming interfaces stay idle. Once the device takes the rate the start asked again runs.
TEST_F(AsioTest, AStartTheDeviceRefusesFailsAndKeepsNoSwitchEvent) {
    StartOn(ready::Uac2AsioHeadset());
    AsioClient& c = NewClient();
    ASSERT_EQ(c.Command(IOCTL_DVASIO_0x807, kAsioSampleInt16), STATUS_SUCCESS);
    ASSERT_EQ(c.CreateBuffers(192, {{false, 0}, {false, 1}, {true, 0}}), STATUS_SUCCESS) << Log();
    // A first stream, so that the client has its switch event before the refused start.
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << Log();
    ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    const LONG refsBefore = kmodel::ObjectReferenceCount(SwitchEventOf(c));
    const AsioRing before = *c.Ring(0);
    bool refuse = true;
    StallClockRateWhile(&refuse);
    EXPECT_FALSE(NT_SUCCESS(c.Start())) << Log();
    EXPECT_FALSE(UsbDevice()->AsioStreamingOn());
    EXPECT_EQ(model_->CurrentAlternateSetting(1), 0);
    EXPECT_EQ(model_->CurrentAlternateSetting(2), 0);
    const AsioClientRecord* record = UsbDevice()->AsioClientValue(c.File());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->SwitchEvent, nullptr) << "the failed start kept the client's event";
    EXPECT_EQ(kmodel::ObjectReferenceCount(SwitchEventOf(c)), refsBefore) << "the failed start kept a reference";
    EXPECT_EQ(std::memcmp(c.Ring(0), &before, sizeof(before)), 0) << "the failed start rewrote the ring";
    EXPECT_EQ(c.Stop(), STATUS_INVALID_PARAMETER) << "no stream to stop";
    const LONG refs = kmodel::ObjectReferenceCount(SwitchEventOf(c));
    refuse = false;
    ASSERT_EQ(c.Start(), STATUS_SUCCESS) << "the start asked again";
    EXPECT_EQ(kmodel::ObjectReferenceCount(SwitchEventOf(c)), refs + 1);
    kmodel::AdvanceTime(20ms);
    kmodel::RunUntilQuiescent();
    EXPECT_GT(c.Ring(0)->TickCount, 0u);
    ASSERT_EQ(c.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::ObjectReferenceCount(SwitchEventOf(c)), refs);
    ASSERT_EQ(c.DisposeBuffers(), STATUS_SUCCESS);
    model_->personality().hook = nullptr;
}
