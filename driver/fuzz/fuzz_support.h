// What the fuzz targets share: a platform brought back to the same state before each input, a
// reader of the chunked inputs, and one simulated USB device plugged in under the driver's
// port-class adapter device. The bus completes every request inside the call that sends it, or
// (for streaming) when its frame has passed on the virtual clock, which only the input moves; either
// way an input replays the same way on its own.
#pragma once

#include "UsbAudioDevice.h"

#include "uac_headset.h"

#include "ntddk.h"

namespace pcmodel {
class Filter;
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fuzz {

// The driver's AddDevice as the tests install it: port class's adapter device, no own start.
NTSTATUS AddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);

// Once per process: a temporary folder stands for "\SystemRoot\".
const std::string& SystemRoot();

// Before an input: test controls, debug output, registry and the virtual clock back to boot.
void ResetPlatform();
// After an input: every pool block freed, nothing left queued; a leak stops the run.
void CheckPlatformClean();

// Chunks: a type byte, a 16-bit little-endian length (cut to what is left), then the bytes.
struct Chunk {
    uint8_t type = 0;
    std::vector<uint8_t> data;
};
std::vector<Chunk> SplitChunks(const uint8_t* data, size_t size);
void AppendChunk(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& data);

// Reads an input front to back; past its end every read answers zeros (or fewer bytes).
class Reader {
public:
    static constexpr size_t kMaxValue = 4096;
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Word32() { return Word16() | static_cast<uint32_t>(Word16()) << 16; }
    std::vector<uint8_t> Bytes(size_t count);
    // A property request and its value buffer: the set (a byte picking one of PropertySets(), or
    // 0xFF followed by 16 GUID bytes), the count of request bytes after the GUID (one byte), the
    // value size (two bytes, at most kMaxValue), those request bytes, then the value's first
    // bytes (the rest is zero).
    void Property(std::vector<uint8_t>* request, std::vector<uint8_t>* value);

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The property sets a request can pick by index.
const std::vector<GUID>& PropertySets();

// A scripted answer of the device to one control request.
struct Answer {
    enum Kind : uint8_t {
        Data = 0,       // the bytes given (a short or odd answer)
        Stall = 1,      // the request stalls
        Model = 2,      // the device model answers
        Short = 3,      // the model's answer cut to the length given (first data byte, below wLength)
        OutOfRange = 4, // the model's answer moved past its range (a value past the maximum, a range
                        // whose minimum lies above its maximum)
    } kind = Model;
    std::vector<uint8_t> data;
};
constexpr int kAnswerKinds = 5;
// Chunk data as an answer: its first byte picks the kind (modulo kAnswerKinds), the rest is the
// data.
Answer ParseAnswer(const std::vector<uint8_t>& data);

// The device's scripted answers to class and vendor requests, taken in order (each queue on its
// own) ahead of the model, at start or at run time. Every answer that was taken and was no
// model answer is recorded with the request it answered.
class AnswerScript {
public:
    struct Given {
        usbsim::SetupPacket setup;
        Answer::Kind kind;
        bool bad; // a stall, an answer shorter than asked, or one past its range (IN requests)
        // The thread that sent the request (the bus answers a control request in its sender's
        // call): a target's own request, or a stream's control thread recovering meanwhile.
        std::thread::id thread = std::this_thread::get_id();
    };
    void Queue(bool vendor, Answer answer);
    void Clear();
    bool Empty() const { return queues_[0].empty() && queues_[1].empty(); }
    // Takes the record of the answers given since the last call.
    std::vector<Given> TakeGiven();
    // The personality's hook in front of which the script answers; the model answers what the
    // script and that hook leave.
    std::function<std::optional<USBD_STATUS>(const usbsim::SetupPacket&, std::vector<UCHAR>&)>
    Hook(std::function<std::optional<USBD_STATUS>(const usbsim::SetupPacket&, std::vector<UCHAR>&)> own);
    void Bind(usbsim::UacHeadset* model) { model_ = model; }
    // While paused the model answers everything and nothing is taken from the queues.
    void Pause(bool paused) { paused_ = paused; }

private:
    std::optional<USBD_STATUS> Answer_(const usbsim::SetupPacket& s, std::vector<UCHAR>& bytes);
    usbsim::UacHeadset* model_ = nullptr;
    bool modelAnswering_ = false;
    bool paused_ = false;
    std::deque<Answer> queues_[2];
    std::vector<Given> given_;
};

// Whether a class request reads or writes a stream's rate: the sampling-frequency control of a
// UAC 1.0 endpoint, or the frequency control of one of the model's UAC 2.0 clock sources.
bool IsRateRequest(const usbsim::SetupPacket& setup, const usbsim::UacHeadset& model);

// The device and its answers as a device-start input holds them.
enum ChunkType : uint8_t {
    kDeviceDescriptor = 1,
    kConfiguration = 2,
    kChipString = 3,   // the raw string descriptor at the chip string index
    kString = 4,       // an index byte, then a raw string descriptor
    kClassAnswer = 5,  // answers to class requests, in order
    kVendorAnswer = 6, // answers to vendor requests, in order
    kHighSpeed = 7,    // the device runs at high speed
    kSavedValue = 8,   // a value saved before the start (SavedValue)
};
// A registry value the driver finds at its start: a key byte (even: the driver key's "Settings",
// where the nodes keep their values; odd: the device key's "Device Parameters"), a name length
// byte, that many name bytes (one character each), a type byte (modulo 3: REG_BINARY, REG_DWORD,
// REG_SZ), then the data.
struct SavedValue {
    bool deviceParameter = false;
    std::u16string name;
    ULONG type = REG_BINARY;
    std::vector<uint8_t> data;
};
SavedValue ParseSavedValue(const std::vector<uint8_t>& data);
std::vector<uint8_t> SavedValueBytes(const SavedValue& value);
// Writes the values where the driver of the device on the PDO reads them.
void WriteSavedValues(PDEVICE_OBJECT pdo, const std::vector<SavedValue>& values);
// What the driver keeps of the device on the PDO: the values under its "Settings".
std::vector<SavedValue> ReadSavedSettings(PDEVICE_OBJECT pdo);
struct DeviceInput {
    usbsim::DescriptorSet set;
    usbsim::Personality personality;
    usbsim::Speed speed = usbsim::Speed::Full;
    std::vector<Answer> classAnswers;
    std::vector<Answer> vendorAnswers;
    std::vector<SavedValue> saved;
};
// Without a device descriptor chunk the device is a UAC 1.0 one (VID 0x1234, PID 0x5678).
DeviceInput ParseDeviceInput(const uint8_t* data, size_t size);
std::vector<uint8_t> DeviceInputBytes(const usbsim::DescriptorSet& set, const usbsim::Personality& personality,
                                      usbsim::Speed speed);

// The model of a device with the input's answers in front of it, on a bus of its own.
struct SimulatedDevice {
    explicit SimulatedDevice(DeviceInput input, bool scheduled);
    ~SimulatedDevice(); // the bus goes before its model
    std::shared_ptr<AnswerScript> answers = std::make_shared<AnswerScript>();
    std::unique_ptr<usbsim::UacHeadset> model;
    std::unique_ptr<usbsim::UsbBus> bus;
    std::vector<UCHAR> isochronous; // the configuration's endpoint addresses
    std::vector<UCHAR> interrupt;
    std::vector<SavedValue> saved; // written before the start
};

// A simulated device on its bus with the driver's adapter device and the USB device object.
class PluggedDevice {
public:
    // scheduled: requests complete from the bus's DPC when due on the virtual clock (streams run,
    // stop and recover as on a real bus); otherwise inside the call that sends them.
    explicit PluggedDevice(DeviceInput input, bool scheduled = false);
    ~PluggedDevice(); // releases the device object, removes the adapter device, unplugs the bus
    PluggedDevice(const PluggedDevice&) = delete;
    PluggedDevice& operator=(const PluggedDevice&) = delete;

    // The device object's start: descriptors, configuration, HAL selection and the HAL's start.
    NTSTATUS Start();
    CUsbAudioDevice* Device() const { return device_; }
    PDEVICE_OBJECT Fdo() const { return fdo_; }

    // The topology filter registered as "GlobalTopo" on the started device and opened.
    NTSTATUS InstallTopology();
    // A property request to the opened topology filter; the value buffer is exactly valueSize
    // bytes on the heap.
    NTSTATUS TopologyProperty(const std::vector<uint8_t>& request, std::vector<uint8_t>& value);

    // After InstallTopology: every engine gets the topology and the WaveRT miniport, and the
    // chosen engine (modulo their count) installs its wave subdevice "FuzzWave", which is opened.
    NTSTATUS InstallWave(size_t engineChoice);
    pcmodel::Filter* WaveFilter() const;
    // The adapter's last step of a start: the HAL's own start, which runs its interrupt thread
    // on the control interface's status endpoint. Returns once the thread waits for its first
    // transfer; the destructor stops the HAL first, as a removal does.
    NTSTATUS StartHal();

    SimulatedDevice& Simulated() const;
    usbsim::UsbBus& Bus() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
    CUsbAudioDevice* device_ = nullptr;
    bool halStarted_ = false;
};

// A simulated device started through the driver's own entry, as the PnP manager starts it:
// DriverEntry, AddDevice, IRP_MN_START_DEVICE (which registers the topology and wave subdevices
// and starts the HAL), and at the end IRP_MN_REMOVE_DEVICE. The bus runs its frames on the
// virtual clock.
class AdapterDevice {
public:
    explicit AdapterDevice(DeviceInput input);
    ~AdapterDevice();
    AdapterDevice(const AdapterDevice&) = delete;
    AdapterDevice& operator=(const AdapterDevice&) = delete;

    NTSTATUS Start(); // IRP_MN_START_DEVICE
    // The started device object; null before a start succeeded.
    CUsbAudioDevice* Device() const;
    PDEVICE_OBJECT Fdo() const { return fdo_; }
    SimulatedDevice& Simulated() const { return *simulated_; }
    usbsim::UsbBus& Bus() const { return *simulated_->bus; }
    // The registered wave subdevices' names, in order.
    std::vector<std::u16string> WaveFilters() const;

    // The device is pulled out: IRP_MN_SURPRISE_REMOVAL reaches the driver (from the bus's work
    // item), open handles stay until their clients close them.
    void Unplug();
    // IRP_MN_SET_POWER for the device state; nothing once unplugged.
    NTSTATUS Power(DEVICE_POWER_STATE state);
    // A PnP request of the minor function as the PnP manager sends it (the status preset to
    // STATUS_NOT_SUPPORTED); nothing once unplugged.
    NTSTATUS Pnp(UCHAR minor);

private:
    std::unique_ptr<SimulatedDevice> simulated_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
};

// A create, cleanup or close of the file sent to the top of the device's stack in the caller's
// process, as the I/O manager sends it; the dispatcher's status.
NTSTATUS SendFileRequest(PDEVICE_OBJECT fdo, FILE_OBJECT* file, UCHAR major);

// The ASIO request codes a client sends, in the table's order.
const std::vector<ULONG>& AsioCodes();

// One answer of a topology node: the status and the value's bytes.
struct NodeAnswer {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<uint8_t> value;
    bool operator==(const NodeAnswer&) const = default;
};
// What every node of a topology filter answers for its levels and switches (volume, tone, mute,
// AGC, loudness), channel by channel up to the first that fails (past its channels, or no such
// control), and for master; ask sends one property request with a value of the given size.
std::vector<NodeAnswer> NodeValues(
    const std::function<NodeAnswer(const std::vector<uint8_t>& request, size_t valueSize)>& ask);

} // namespace fuzz
