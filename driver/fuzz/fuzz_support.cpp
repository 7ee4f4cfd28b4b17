#include "fuzz_support.h"

#include "TopologyMiniport.h"
#include "WaveRTMiniport.h"

#include "audio_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <unistd.h>

namespace fuzz {

namespace {

NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}

[[noreturn]] void Stop(const std::string& why) {
    std::fprintf(stderr, "fuzz: %s\n", why.c_str());
    std::abort();
}

struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

NTSTATUS AddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, StartDevice, 20, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

const std::string& SystemRoot() {
    static const RemoveFolder folder = [] {
        char name[] = "/tmp/tlv-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            Stop("no temporary folder");
        }
        return RemoveFolder{name};
    }();
    return folder.path;
}

void ResetPlatform() {
    kmodel::RunUntilQuiescent();
    kmodel::ResetTestControls();
    kmodel::ClearPoolFaults();
    kmodel::ClearDebugOutput();
    kmodel::RegistryReset();
    kmodel::SetSystemRoot(SystemRoot());
    if (!kmodel::ResetClock()) {
        Stop("a timer, DPC or work item outlived the last input");
    }
}

void CheckPlatformClean() {
    kmodel::RunUntilQuiescent();
    if (kmodel::PoolLiveBlocks() != 0) {
        Stop("pool blocks left:\n" + kmodel::PoolLeakReport());
    }
}

std::vector<Chunk> SplitChunks(const uint8_t* data, size_t size) {
    std::vector<Chunk> chunks;
    size_t at = 0;
    while (at < size) {
        Chunk chunk;
        chunk.type = data[at++];
        size_t length = 0;
        if (at < size) {
            length = data[at++];
        }
        if (at < size) {
            length |= size_t(data[at++]) << 8;
        }
        length = std::min(length, size - at);
        chunk.data.assign(data + at, data + at + length);
        at += length;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void AppendChunk(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& data) {
    const size_t length = std::min<size_t>(data.size(), 0xFFFF);
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), data.begin(), data.begin() + length);
}

Answer ParseAnswer(const std::vector<uint8_t>& data) {
    Answer answer;
    if (!data.empty()) {
        answer.kind = static_cast<Answer::Kind>(data[0] % 3);
        answer.data.assign(data.begin() + 1, data.end());
    }
    return answer;
}

DeviceInput ParseDeviceInput(const uint8_t* data, size_t size) {
    DeviceInput input;
    usbsim::DeviceFields fields;
    fields.bcdUSB = 0x0110;
    fields.idVendor = 0x1234;
    fields.idProduct = 0x5678;
    input.set.name = "fuzz";
    input.set.device = usbsim::BuildDeviceDescriptor(fields);
    auto classAnswers = std::make_shared<std::deque<Answer>>();
    auto vendorAnswers = std::make_shared<std::deque<Answer>>();
    for (Chunk& chunk : SplitChunks(data, size)) {
        switch (chunk.type) {
        case kDeviceDescriptor:
            chunk.data.resize(18);
            input.set.device = chunk.data;
            break;
        case kConfiguration:
            input.set.configuration = chunk.data;
            break;
        case kChipString:
            input.personality.rawStrings[usbsim::kChipStringIndex] = chunk.data;
            break;
        case kString:
            if (!chunk.data.empty()) {
                input.personality.rawStrings[chunk.data[0]].assign(chunk.data.begin() + 1, chunk.data.end());
            }
            break;
        case kClassAnswer:
            classAnswers->push_back(ParseAnswer(chunk.data));
            break;
        case kVendorAnswer:
            vendorAnswers->push_back(ParseAnswer(chunk.data));
            break;
        case kHighSpeed:
            input.speed = usbsim::Speed::High;
            break;
        default:
            break;
        }
    }
    input.personality.hook = [classAnswers, vendorAnswers](const usbsim::SetupPacket& s,
                                                           std::vector<UCHAR>& bytes) -> std::optional<USBD_STATUS> {
        const int type = (s.bmRequestType >> 5) & 3;
        std::deque<Answer>* queue = type == 1 ? classAnswers.get() : type == 2 ? vendorAnswers.get() : nullptr;
        if (queue == nullptr || queue->empty()) {
            return std::nullopt;
        }
        Answer answer = std::move(queue->front());
        queue->pop_front();
        switch (answer.kind) {
        case Answer::Data:
            if ((s.bmRequestType & 0x80) != 0) {
                bytes.assign(answer.data.begin(), answer.data.end());
            }
            return USBD_STATUS_SUCCESS;
        case Answer::Stall:
            return USBD_STATUS_STALL_PID;
        case Answer::Model:
            break;
        }
        return std::nullopt;
    };
    return input;
}

std::vector<uint8_t> DeviceInputBytes(const usbsim::DescriptorSet& set, const usbsim::Personality& personality,
                                      usbsim::Speed speed) {
    std::vector<uint8_t> out;
    AppendChunk(out, kDeviceDescriptor, set.device);
    AppendChunk(out, kConfiguration, set.configuration);
    if (personality.chipString) {
        std::vector<uint8_t> raw = {0, 3};
        for (char16_t c : *personality.chipString) {
            raw.push_back(static_cast<uint8_t>(c));
            raw.push_back(static_cast<uint8_t>(c >> 8));
        }
        raw[0] = static_cast<uint8_t>(std::min<size_t>(raw.size(), 0xFF));
        AppendChunk(out, kChipString, raw);
    }
    if (speed == usbsim::Speed::High) {
        AppendChunk(out, kHighSpeed, {});
    }
    return out;
}

std::vector<uint8_t> Reader::Bytes(size_t count) {
    const size_t take = std::min(count, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + take);
    at_ += take;
    return out;
}

void Reader::Property(std::vector<uint8_t>* request, std::vector<uint8_t>* value) {
    request->assign(sizeof(GUID), 0);
    const uint8_t setByte = Byte();
    if (setByte == 0xFF) {
        std::vector<uint8_t> guid = Bytes(sizeof(GUID));
        std::copy(guid.begin(), guid.end(), request->begin());
    } else {
        const std::vector<GUID>& sets = PropertySets();
        std::memcpy(request->data(), &sets[setByte % sets.size()], sizeof(GUID));
    }
    const size_t tail = Byte();
    const size_t valueSize = std::min<size_t>(Word16(), kMaxValue);
    std::vector<uint8_t> tailBytes = Bytes(tail);
    request->insert(request->end(), tailBytes.begin(), tailBytes.end());
    value->assign(valueSize, 0);
    std::vector<uint8_t> given = Bytes(valueSize);
    std::copy(given.begin(), given.end(), value->begin());
}

struct PluggedDevice::State {
    std::unique_ptr<usbsim::UacHeadset> model;
    std::unique_ptr<usbsim::UsbBus> bus;
    PPORT topologyPort = nullptr;
    PUNKNOWN topologyMiniport = nullptr;
    bool enginesTold = false;
    std::unique_ptr<pcmodel::Filter> filter;
    std::unique_ptr<pcmodel::Filter> wave;
    std::vector<UCHAR> isochronous;
    std::vector<UCHAR> interrupt;
};

namespace {

// Walks the descriptors of a configuration by their own lengths (stopping at a zero one).
void FindEndpoints(const std::vector<uint8_t>& configuration, std::vector<UCHAR>* isochronous,
                   std::vector<UCHAR>* interrupt) {
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] != 0; at += configuration[at]) {
        if (configuration[at + 1] == 5 && at + 4 <= configuration.size()) {
            const UCHAR address = configuration[at + 2];
            switch (configuration[at + 3] & 3) {
            case 1: isochronous->push_back(address); break;
            case 3: interrupt->push_back(address); break;
            default: break;
            }
        }
    }
}

} // namespace

PluggedDevice::PluggedDevice(DeviceInput input, bool scheduled) : state_(std::make_unique<State>()) {
    FindEndpoints(input.set.configuration, &state_->isochronous, &state_->interrupt);
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    if (PcInitializeAdapterDriver(driver_, nullptr, AddAdapterDevice) != STATUS_SUCCESS) {
        Stop("PcInitializeAdapterDriver failed");
    }
    state_->model = std::make_unique<usbsim::UacHeadset>(std::move(input.set), std::move(input.personality));
    state_->bus = std::make_unique<usbsim::UsbBus>(*state_->model, input.speed, kmodel::SampleUsbIdentity());
    state_->bus->SetSynchronousCompletion(!scheduled);
    state_->model->Attach(state_->bus.get());
    PDEVICE_OBJECT pdo = state_->bus->Pdo();
    if (driver_->DriverExtension->AddDevice(driver_, pdo) != STATUS_SUCCESS) {
        Stop("AddDevice failed");
    }
    fdo_ = pdo->AttachedDevice;
    device_ = new (NonPagedPoolNx, kUsbDeviceObjectTag) CUsbAudioDevice();
    device_->NonDelegatingAddRef();
}

PluggedDevice::~PluggedDevice() {
    if (halStarted_) {
        device_->Stop();
    }
    state_->wave.reset();
    state_->filter.reset();
    if (state_->enginesTold) {
        // As the adapter does on removal: the wave subdevices go, and the engines drop the
        // topology port (whose miniport holds the device) for one that holds nothing.
        PPORT empty = nullptr;
        if (PcNewPort(&empty, CLSID_PortTopology) != STATUS_SUCCESS) {
            Stop("no port for the engines' teardown");
        }
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(device_->GetStreamEngine(i, &engine))) {
                engine->RemoveWaveSubdevice(fdo_, nullptr, static_cast<IDeviceCommon*>(device_));
                engine->SetTopology(empty, empty);
            }
        }
        empty->Release();
    }
    if (state_->topologyPort != nullptr) {
        state_->topologyPort->Release();
    }
    if (state_->topologyMiniport != nullptr) {
        state_->topologyMiniport->Release();
    }
    device_->NonDelegatingRelease();
    if (pcmodel::RemoveDevice(fdo_) != STATUS_SUCCESS) {
        Stop("the adapter device was not removed");
    }
    pcmodel::Reset();
    state_->bus.reset();
    state_->model.reset();
    kmodel::DeleteDriverObject(driver_);
}

NTSTATUS PluggedDevice::Start() {
    PDEVICE_OBJECT pdo = state_->bus->Pdo();
    return device_->Init(nullptr, fdo_, pdo, pdo);
}

NTSTATUS PluggedDevice::InstallTopology() {
    PUNKNOWN unknown = nullptr;
    NTSTATUS status = CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    state_->topologyMiniport = unknown;
    status = PcNewPort(&state_->topologyPort, CLSID_PortTopology);
    if (NT_SUCCESS(status)) {
        status = state_->topologyPort->Init(fdo_, nullptr, unknown, static_cast<IDeviceCommon*>(device_), nullptr);
        if (NT_SUCCESS(status)) {
            status = PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), state_->topologyPort);
        }
    }
    if (NT_SUCCESS(status)) {
        state_->filter = pcmodel::Filter::Open(u"GlobalTopo", &status);
    }
    return status;
}

NTSTATUS PluggedDevice::TopologyProperty(const std::vector<uint8_t>& request, std::vector<uint8_t>& value) {
    if (!state_->filter) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return state_->filter
        ->Property(request.empty() ? nullptr : request.data(), static_cast<ULONG>(request.size()),
                   value.empty() ? nullptr : value.data(), static_cast<ULONG>(value.size()))
        .status;
}

NTSTATUS PluggedDevice::InstallWave(size_t engineChoice) {
    const ULONG count = device_->GetStreamEngineCount();
    if (!state_->filter || count == 0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    state_->enginesTold = true;
    for (ULONG i = 0; i < count; ++i) {
        PSTREAMENGINE engine = nullptr;
        NTSTATUS status = device_->GetStreamEngine(i, &engine);
        if (NT_SUCCESS(status)) {
            status = engine->SetTopology(state_->topologyPort, state_->topologyMiniport);
        }
        if (NT_SUCCESS(status)) {
            status = engine->SetWaveSubdeviceInfo(CreateWaveRTMiniport, CLSID_PortWaveRT);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    PSTREAMENGINE engine = nullptr;
    NTSTATUS status = device_->GetStreamEngine(static_cast<ULONG>(engineChoice % count), &engine);
    if (NT_SUCCESS(status)) {
        status = engine->SetName(u"Fuzz");
    }
    if (NT_SUCCESS(status)) {
        status = engine->UpdateWaveSubdevice(fdo_, nullptr, static_cast<IDeviceCommon*>(device_));
    }
    if (NT_SUCCESS(status)) {
        state_->wave = pcmodel::Filter::Open(u"FuzzWave", &status);
    }
    return status;
}

NTSTATUS PluggedDevice::StartHal() {
    const NTSTATUS status = device_->Start();
    halStarted_ = NT_SUCCESS(status);
    kmodel::RunUntilQuiescent();
    return status;
}

pcmodel::Filter* PluggedDevice::WaveFilter() const {
    return state_->wave.get();
}

usbsim::UsbBus& PluggedDevice::Bus() const {
    return *state_->bus;
}

const std::vector<UCHAR>& PluggedDevice::IsochronousEndpoints() const {
    return state_->isochronous;
}

const std::vector<UCHAR>& PluggedDevice::InterruptEndpoints() const {
    return state_->interrupt;
}

} // namespace fuzz
