/*
 * Turns a flat byte string into a simulated USB headset with the driver running on it, and carries
 * requests to that driver. Input bytes are split into chunks, gathered into a DeviceInput and used
 * to build a SimulatedDevice, whose model asks an AnswerScript before it answers a control request
 * itself. PluggedDevice sets up the driver's objects step by step, topology before wave, while
 * AdapterDevice goes through DriverEntry and the normal start. ResetPlatform belongs before an
 * input and CheckPlatformClean after its devices are destroyed; both abort the process when
 * something was left behind.
 */
#include "fuzz_support.h"

#include "TopologyMiniport.h"
#include "WaveRTMiniport.h"

#include "Adapter.h"
#include "AsioPrivate.h"
#include "AdapterExtension.h"
#include "audio_engine.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>
#include <unistd.h>

namespace fuzz {

namespace {

// Installs no subdevices, which leaves PluggedDevice free to install the topology and wave ones
// itself.
NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}

[[noreturn]] void Stop(const std::string& why) {
    std::fprintf(stderr, "fuzz: %s\n", why.c_str());
    std::abort();
}

// Held in a static by SystemRoot, so the folder goes when the process exits normally. The error
// code overload is used because an exception leaving a destructor would terminate the process.
struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

// The extension size is just the part PortCls keeps for itself, and 20 is the limit on subdevices
// that may be registered.
NTSTATUS AddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, StartDevice, 20, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

const std::string& SystemRoot() {
    static const RemoveFolder folder = [] {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char name[] = "/tmp/tlv-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            Stop("no temporary folder");
        }
        // Returned as a temporary that is built directly in the static; a separate copy would
        // delete the folder when it was destroyed.
        return RemoveFolder{name};
    }();
    return folder.path;
}

void ResetPlatform() {
    // Pending work runs out first, so that none of it meets the cleared registry, faults or
    // controls of the next input.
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
    // Deferred work may still free memory, so it is finished before the blocks are counted.
    kmodel::RunUntilQuiescent();
    if (kmodel::PoolLiveBlocks() != 0) {
        Stop("pool blocks left:\n" + kmodel::PoolLeakReport());
    }
}

// A chunk is a type byte, a length of two bytes, low byte first, and the data. Any input decodes:
// missing length bytes count as zero and a length past the end is cut. For example 02 03 00 AA BB
// asks for 3 bytes, has 2 left, and gives type 2 with AA BB.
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

// The reverse of SplitChunks. Data beyond 65535 bytes is dropped, since the two length bytes could
// not express it and the following chunk would be read from the wrong place.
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
        // The modulo folds any byte into the range of kinds; the bytes after it are the payload.
        // Empty data leaves the default Answer.
        answer.kind = static_cast<Answer::Kind>(data[0] % kAnswerKinds);
        answer.data.assign(data.begin() + 1, data.end());
    }
    return answer;
}

namespace {

// Little-endian values of 1 to 4 bytes, signed for widths below 3 (the controls' values) and
// unsigned past them (sampling frequencies).
int64_t ValueAt(const std::vector<UCHAR>& bytes, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v |= uint64_t(bytes[at + i]) << (8 * i);
    }
    // The top bit marks a negative value: 00 80 at width 2 reads as 0x8000, and 0x8000 - 0x10000
    // gives -32768. Width must be at least 1 here, which the callers check.
    if (width < 3 && (v >> (8 * width - 1)) != 0) {
        return int64_t(v) - (int64_t(1) << (8 * width));
    }
    return int64_t(v);
}

// Keeps just the low bytes in two's complement, so -1 at width 2 becomes FF FF. The caller makes
// sure that the value fits and that the vector reaches at + width.
void PutValue(std::vector<UCHAR>& bytes, size_t at, size_t width, int64_t v) {
    for (size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<UCHAR>(uint64_t(v) >> (8 * i));
    }
}

} // namespace

void AnswerScript::Queue(bool vendor, Answer answer) {
    // Index 0 holds class answers and index 1 vendor answers, matching the request type minus one
    // in Answer_.
    queues_[vendor ? 1 : 0].push_back(std::move(answer));
}

void AnswerScript::Clear() {
    queues_[0].clear();
    queues_[1].clear();
}

std::vector<AnswerScript::Given> AnswerScript::TakeGiven() {
    // Leaves the record empty, so each call returns what was given since the previous one.
    return std::exchange(given_, {});
}

std::function<std::optional<USBD_STATUS>(const usbsim::SetupPacket&, std::vector<UCHAR>&)> AnswerScript::Hook(
    std::function<std::optional<USBD_STATUS>(const usbsim::SetupPacket&, std::vector<UCHAR>&)> own) {
    // The lambda keeps a plain pointer to this script, so the script must outlive the model that
    // holds the hook. A scripted answer comes first, then the personality's own hook if there is
    // one, and no value from either lets the model answer.
    return [this, own](const usbsim::SetupPacket& s, std::vector<UCHAR>& bytes) -> std::optional<USBD_STATUS> {
        if (std::optional<USBD_STATUS> scripted = Answer_(s, bytes)) {
            return scripted;
        }
        return own ? own(s, bytes) : std::nullopt;
    };
}

std::optional<USBD_STATUS> AnswerScript::Answer_(const usbsim::SetupPacket& s, std::vector<UCHAR>& bytes) {
    // Bits 5 and 6 hold the request type: 0xA1 gives 1 (class), 0xC0 gives 2 (vendor) and 0x80
    // gives 0 (standard), which is not scripted.
    const int type = (s.bmRequestType >> 5) & 3;
    // modelAnswering_ stops a request the script itself makes to the model from using up another
    // queued answer. The type is tested before the queue, because type 0 would index it at -1.
    if (modelAnswering_ || paused_ || (type != 1 && type != 2) || queues_[type - 1].empty()) {
        return std::nullopt;
    }
    // Taken off the queue before its kind is looked at, so an answer that ends up leaving the
    // request to the model still counts for this request.
    Answer answer = std::move(queues_[type - 1].front());
    queues_[type - 1].pop_front();
    const bool in = (s.bmRequestType & 0x80) != 0;
    switch (answer.kind) {
    case Answer::Model:
        return std::nullopt;
    case Answer::Data:
        // For an OUT request the bytes are what the host sent, so they stay as they are and only
        // the status is scripted.
        if (in) {
            bytes.assign(answer.data.begin(), answer.data.end());
        }
        // The last field is true when the host gets less than it asked for: one byte for a wLength
        // of 2 sets it, two bytes do not.
        given_.push_back({s, answer.kind, in && answer.data.size() < s.wLength});
        return USBD_STATUS_SUCCESS;
    case Answer::Stall:
        given_.push_back({s, answer.kind, true});
        return USBD_STATUS_STALL_PID;
    case Answer::Short:
    case Answer::OutOfRange:
        break;
    }
    // Both remaining kinds alter a reply of the model, so they need an IN request with room for
    // data and a bound model. Otherwise the request goes on as if unscripted.
    if (!in || model_ == nullptr || s.wLength == 0) {
        return std::nullopt;
    }
    // What the model itself answers, asked past the script.
    auto modelAnswer = [this](const usbsim::SetupPacket& setup, std::vector<UCHAR>& out) {
        modelAnswering_ = true;
        out.clear();
        const USBD_STATUS status = model_->Control(setup, out);
        modelAnswering_ = false;
        // Cut to what the host can receive, since the width of a value is later taken from the
        // size of the reply.
        if (out.size() > setup.wLength) {
            out.resize(setup.wLength);
        }
        return status;
    };
    const USBD_STATUS status = modelAnswer(s, bytes);
    // A refusal by the model is passed on as it is and not recorded.
    if (status != USBD_STATUS_SUCCESS) {
        return status;
    }
    if (answer.kind == Answer::Short) {
        // The modulo keeps the length below wLength: a first byte of 5 with wLength 2 leaves 1
        // byte. The minimum keeps resize from padding a reply that was already shorter.
        const size_t length = std::min<size_t>(answer.data.empty() ? 0 : answer.data[0] % s.wLength, bytes.size());
        bytes.resize(length);
        given_.push_back({s, answer.kind, true});
        return USBD_STATUS_SUCCESS;
    }
    // Out of range: a current value one past the maximum (or below the minimum when the maximum
    // is the type's largest), a minimum above the maximum and a maximum below the minimum, a zero
    // resolution, subranges whose minimum lies above their maximum.
    const size_t width = bytes.size();
    // UAC 2.0 has CUR 0x01 and RANGE 0x02, while UAC 1.0 reads CUR, MIN, MAX and RES with 0x81 to
    // 0x84.
    const bool uac2 = s.bRequest == 0x01 || s.bRequest == 0x02;
    bool moved = false;
    auto limit = [&](UCHAR uac1Request, bool maximum, int64_t* value) {
        // The copy keeps wValue and wIndex, so the limit asked for belongs to the same control of
        // the same unit.
        usbsim::SetupPacket other = s;
        std::vector<UCHAR> reply;
        if (uac2) {
            other.bRequest = 0x02;
            // Room for all subranges, because the overall maximum stands in the last one.
            other.wLength = 0xFFFF;
            if (modelAnswer(other, reply) != USBD_STATUS_SUCCESS || reply.size() < 2) {
                return false;
            }
            const size_t count = size_t(reply[0]) | size_t(reply[1]) << 8;
            // After the two count bytes come MIN, MAX and RES per subrange. Two subranges at width
            // 2 make 14 bytes: 12 / 6 gives 2, the expected width. MIN is then read at offset 2
            // and the last MAX at 2 + 4 * 2 = 10. Testing count first avoids dividing by zero.
            if (count == 0 || (reply.size() - 2) % (3 * count) != 0 || (reply.size() - 2) / (3 * count) != width) {
                return false;
            }
            *value = ValueAt(reply, maximum ? 2 + (3 * count - 2) * width : 2, width);
            return true;
        }
        other.bRequest = uac1Request;
        if (modelAnswer(other, reply) != USBD_STATUS_SUCCESS || reply.size() != width) {
            return false;
        }
        *value = ValueAt(reply, 0, width);
        return true;
    };
    int64_t v = 0;
    if (width >= 1 && width <= 4) {
        // Controls of one and two bytes are signed, wider ones unsigned.
        const int64_t top = width < 3 ? (int64_t(1) << (8 * width - 1)) - 1 : (int64_t(1) << (8 * width)) - 1;
        // Width 1 spans -128 to 127, width 2 spans -32768 to 32767, and width 3 spans 0 to
        // 16777215.
        const int64_t bottom = width < 3 ? -(int64_t(1) << (8 * width - 1)) : 0;
        if (s.bRequest == 0x81 || s.bRequest == 0x01) { // CUR
            // With a maximum of 0 the current value becomes 1. If the maximum is unknown or
            // already the type's largest, one below the minimum is tried; if that fails too, the
            // reply stays unchanged.
            if (limit(0x83, true, &v) && v < top) {
                PutValue(bytes, 0, width, v + 1);
                moved = true;
            } else if (limit(0x82, false, &v) && v > bottom) {
                PutValue(bytes, 0, width, v - 1);
                moved = true;
            }
        } else if (s.bRequest == 0x82 && limit(0x83, true, &v) && v < top) { // MIN
            PutValue(bytes, 0, width, v + 1);
            moved = true;
        } else if (s.bRequest == 0x83 && limit(0x82, false, &v) && v > bottom) { // MAX
            PutValue(bytes, 0, width, v - 1);
            moved = true;
        } else if (s.bRequest == 0x84) { // RES
            PutValue(bytes, 0, width, 0);
            moved = true;
        }
    }
    if (s.bRequest == 0x02 && bytes.size() >= 2) { // RANGE
        const size_t count = size_t(bytes[0]) | size_t(bytes[1]) << 8;
        // A reply cut down to the count alone gives a width of 0 and is left as it is, and so is
        // one that ends inside a subrange.
        const size_t w = count == 0 ? 0 : (bytes.size() - 2) / (3 * count);
        if (w >= 1 && w <= 4 && 2 + 3 * count * w == bytes.size()) {
            for (size_t i = 0; i < count; ++i) {
                const size_t at = 2 + 3 * i * w;
                const int64_t low = ValueAt(bytes, at, w);
                const int64_t high = ValueAt(bytes, at + w, w);
                PutValue(bytes, at, w, high);
                PutValue(bytes, at + w, w, low);
                // Swapping equal limits changes nothing, so the maximum goes one lower: 0 to 0
                // becomes a minimum of 0 and a maximum of -1. A range of -10 to 5 is already
                // reversed by the swap.
                if (low == high) {
                    PutValue(bytes, at + w, w, low - 1);
                }
            }
            moved = true;
        }
    }
    // A reply that could not be pushed out of range still goes to the host, but is not recorded as
    // a scripted one.
    if (moved) {
        given_.push_back({s, answer.kind, true});
    }
    return USBD_STATUS_SUCCESS;
}

// Recognises the sampling frequency control in both classes. UAC 1.0 addresses an endpoint, UAC
// 2.0 a clock entity whose ID is the high byte of wIndex, so 0x0900 means entity 9. The entity
// must be checked against the model, because mute on channel 0 of a feature unit has the same
// wValue.
bool IsRateRequest(const usbsim::SetupPacket& s, const usbsim::UacHeadset& model) {
    constexpr USHORT kFrequencyControl = 0x0100;
    const UCHAR recipient = s.bmRequestType & 0x1F;
    if (((s.bmRequestType >> 5) & 3) != 1 || s.wValue != kFrequencyControl) {
        return false;
    }
    if (recipient == 2) {
        return true;
    }
    return recipient == 1 && model.ClockRate(static_cast<UCHAR>(s.wIndex >> 8)).has_value();
}

namespace {

// The position in this table is what an input stores, so reordering it changes the type of values
// in existing inputs.
constexpr ULONG kSavedTypes[] = {REG_BINARY, REG_DWORD, REG_SZ};

std::u16string SettingsKey(PDEVICE_OBJECT pdo) {
    return kmodel::DeviceRegistryPath(pdo, PLUGPLAY_REGKEY_DRIVER) + u"\\Settings";
}

} // namespace

// The bytes are a flag, a name length, the name, a type and the data. 01 02 41 42 01 07 is a
// device parameter called AB of type REG_DWORD with the single data byte 07.
SavedValue ParseSavedValue(const std::vector<uint8_t>& data) {
    Reader in(data.data(), data.size());
    SavedValue value;
    value.deviceParameter = in.Byte() % 2 != 0;
    for (uint8_t c : in.Bytes(in.Byte())) {
        value.name.push_back(static_cast<char16_t>(c));
    }
    value.type = kSavedTypes[in.Byte() % 3];
    // Asks for more than can be left, and Bytes cuts that to the rest of the input.
    value.data = in.Bytes(data.size());
    return value;
}

// Writes the layout ParseSavedValue reads. Names are cut at 255 characters and keep the low byte
// of each character.
std::vector<uint8_t> SavedValueBytes(const SavedValue& value) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(value.deviceParameter ? 1 : 0),
                                static_cast<uint8_t>(std::min<size_t>(value.name.size(), 0xFF))};
    for (size_t i = 0; i < out[1]; ++i) {
        out.push_back(static_cast<uint8_t>(value.name[i]));
    }
    const size_t type = std::find(std::begin(kSavedTypes), std::end(kSavedTypes), value.type) - std::begin(kSavedTypes);
    // A type outside the table gives index 3, which wraps to 0 and is stored as REG_BINARY.
    out.push_back(static_cast<uint8_t>(type % 3));
    out.insert(out.end(), value.data.begin(), value.data.end());
    return out;
}

// Device parameters go to the device's hardware key, the others to the Settings key under the
// driver key.
void WriteSavedValues(PDEVICE_OBJECT pdo, const std::vector<SavedValue>& values) {
    for (const SavedValue& v : values) {
        const std::u16string key =
            v.deviceParameter ? kmodel::DeviceRegistryPath(pdo, PLUGPLAY_REGKEY_DEVICE) : SettingsKey(pdo);
        kmodel::RegistrySetValue(key, v.name, v.type, v.data);
    }
}

// Reads back the Settings key alone, so each value is marked as not being a device parameter and
// WriteSavedValues would put it back in the same place.
std::vector<SavedValue> ReadSavedSettings(PDEVICE_OBJECT pdo) {
    std::vector<SavedValue> saved;
    for (const kmodel::RegistryValue& v : kmodel::RegistryValues(SettingsKey(pdo))) {
        saved.push_back({false, v.name, v.type, v.data});
    }
    return saved;
}

// Starts from a valid device descriptor, so an input without one still describes a device.
// Repeated descriptor or configuration chunks replace the earlier one, while answers and saved
// values add up in input order.
DeviceInput ParseDeviceInput(const uint8_t* data, size_t size) {
    DeviceInput input;
    usbsim::DeviceFields fields;
    fields.bcdUSB = 0x0110;
    fields.idVendor = 0x1234;
    fields.idProduct = 0x5678;
    input.set.name = "fuzz";
    input.set.device = usbsim::BuildDeviceDescriptor(fields);
    for (Chunk& chunk : SplitChunks(data, size)) {
        switch (chunk.type) {
        case kDeviceDescriptor:
            // A device descriptor is 18 bytes long; shorter data is padded with zeros and longer
            // data cut.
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
            // The first byte is the string index and the rest the raw descriptor, so an empty
            // chunk names no string and is dropped.
            if (!chunk.data.empty()) {
                input.personality.rawStrings[chunk.data[0]].assign(chunk.data.begin() + 1, chunk.data.end());
            }
            break;
        case kClassAnswer:
            input.classAnswers.push_back(ParseAnswer(chunk.data));
            break;
        case kVendorAnswer:
            input.vendorAnswers.push_back(ParseAnswer(chunk.data));
            break;
        case kHighSpeed:
            input.speed = usbsim::Speed::High;
            break;
        case kSavedValue:
            input.saved.push_back(ParseSavedValue(chunk.data));
            break;
        // Unknown types are skipped and the chunks after them still count.
        default:
            break;
        }
    }
    return input;
}

// Writes chunks that ParseDeviceInput reads back. Raw strings, scripted answers and saved values
// are not written.
std::vector<uint8_t> DeviceInputBytes(const usbsim::DescriptorSet& set, const usbsim::Personality& personality,
                                      usbsim::Speed speed) {
    std::vector<uint8_t> out;
    AppendChunk(out, kDeviceDescriptor, set.device);
    AppendChunk(out, kConfiguration, set.configuration);
    if (personality.chipString) {
        // A string descriptor starts with its length and type 3. The length is filled in once the
        // characters are added: AB becomes 06 03 41 00 42 00.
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
    // Gives fewer bytes than asked when the input runs out, so callers that need a fixed size pad
    // the result themselves.
    const size_t take = std::min(count, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + take);
    at_ += take;
    return out;
}

// Reads a set selector, a tail length, a value size, the tail and then the value. The request is a
// GUID plus the tail, which can be too short for a full KSPROPERTY, while the value has its
// announced size, padded with zeros.
void Reader::Property(std::vector<uint8_t>* request, std::vector<uint8_t>* value) {
    request->assign(sizeof(GUID), 0);
    const uint8_t setByte = Byte();
    // 0xFF takes the GUID from the input, with zeros where the input ends early; other bytes
    // select a known set.
    if (setByte == 0xFF) {
        std::vector<uint8_t> guid = Bytes(sizeof(GUID));
        std::copy(guid.begin(), guid.end(), request->begin());
    } else {
        const std::vector<GUID>& sets = PropertySets();
        std::memcpy(request->data(), &sets[setByte % sets.size()], sizeof(GUID));
    }
    const size_t tail = Byte();
    // The cap limits what a two-byte size can make the harness allocate.
    const size_t valueSize = std::min<size_t>(Word16(), kMaxValue);
    std::vector<uint8_t> tailBytes = Bytes(tail);
    request->insert(request->end(), tailBytes.begin(), tailBytes.end());
    value->assign(valueSize, 0);
    std::vector<uint8_t> given = Bytes(valueSize);
    std::copy(given.begin(), given.end(), value->begin());
}

struct PluggedDevice::State {
    std::unique_ptr<SimulatedDevice> simulated;
    PPORT topologyPort = nullptr;
    PUNKNOWN topologyMiniport = nullptr;
    // Tells the destructor that engines may hold the topology port and have to let go of it.
    bool enginesTold = false;
    std::unique_ptr<pcmodel::Filter> filter;
    std::unique_ptr<pcmodel::Filter> wave;
};

namespace {

// Walks the descriptors of a configuration by their own lengths (stopping at a zero one).
void FindEndpoints(const std::vector<uint8_t>& configuration, std::vector<UCHAR>* isochronous,
                   std::vector<UCHAR>* interrupt) {
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] != 0; at += configuration[at]) {
        // Type 5 is an endpoint descriptor, with its address at offset 2 and attributes at offset
        // 3. In 07 05 81 05 the low two attribute bits give 1, so 0x81 is isochronous. An address
        // repeated in several alternate settings is listed each time.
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

// The endpoints are read before the descriptor set is moved into the model, and the hook is
// wrapped before the personality goes with it. Saved values are written last, because their
// registry path needs the bus's PDO.
SimulatedDevice::SimulatedDevice(DeviceInput input, bool scheduled) : saved(std::move(input.saved)) {
    FindEndpoints(input.set.configuration, &isochronous, &interrupt);
    for (Answer& a : input.classAnswers) {
        answers->Queue(false, std::move(a));
    }
    for (Answer& a : input.vendorAnswers) {
        answers->Queue(true, std::move(a));
    }
    input.personality.hook = answers->Hook(std::move(input.personality.hook));
    model = std::make_unique<usbsim::UacHeadset>(std::move(input.set), std::move(input.personality));
    answers->Bind(model.get());
    bus = std::make_unique<usbsim::UsbBus>(*model, input.speed, kmodel::SampleUsbIdentity());
    bus->SetSynchronousCompletion(!scheduled);
    model->Attach(bus.get());
    WriteSavedValues(bus->Pdo(), saved);
}

SimulatedDevice::~SimulatedDevice() {
    // The bus refers to the model, so it goes first.
    bus.reset();
    model.reset();
}

// Builds the driver's objects without DriverEntry, so a caller can run the start-up steps singly.
// Failures here end the process because there is nothing to test without a device.
PluggedDevice::PluggedDevice(DeviceInput input, bool scheduled) : state_(std::make_unique<State>()) {
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    if (PcInitializeAdapterDriver(driver_, nullptr, AddAdapterDevice) != STATUS_SUCCESS) {
        Stop("PcInitializeAdapterDriver failed");
    }
    state_->simulated = std::make_unique<SimulatedDevice>(std::move(input), scheduled);
    PDEVICE_OBJECT pdo = state_->simulated->bus->Pdo();
    if (driver_->DriverExtension->AddDevice(driver_, pdo) != STATUS_SUCCESS) {
        Stop("AddDevice failed");
    }
    // AddDevice attaches the adapter's device object on top of the PDO, which is where it is
    // picked up.
    fdo_ = pdo->AttachedDevice;
    device_ = new (NonPagedPoolNx, kUsbDeviceObjectTag) CUsbAudioDevice();
    // This reference is the harness's own and is given back in the destructor.
    device_->NonDelegatingAddRef();
}

PluggedDevice::~PluggedDevice() {
    if (halStarted_) {
        device_->Stop();
    }
    // Open filters go before the ports and miniports behind them.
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
    // The adapter device sits on the bus's PDO, so it is removed before the simulated bus is
    // destroyed.
    if (pcmodel::RemoveDevice(fdo_) != STATUS_SUCCESS) {
        Stop("the adapter device was not removed");
    }
    pcmodel::Reset();
    state_->simulated.reset();
    kmodel::DeleteDriverObject(driver_);
}

// Runs just the device's Init; its own Start is called by StartHal.
NTSTATUS PluggedDevice::Start() {
    PDEVICE_OBJECT pdo = state_->simulated->bus->Pdo();
    return device_->Init(nullptr, fdo_, pdo, pdo);
}

NTSTATUS PluggedDevice::InstallTopology() {
    PUNKNOWN unknown = nullptr;
    NTSTATUS status = CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stored at once, so the destructor releases it even when a later step fails. The port is kept
    // in the same way.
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

// Gives the topology to every engine but creates a wave subdevice for one. It needs the filter
// opened by InstallTopology, and at least one engine for the modulo below.
NTSTATUS PluggedDevice::InstallWave(size_t engineChoice) {
    const ULONG count = device_->GetStreamEngineCount();
    if (!state_->filter || count == 0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Set before the first engine is touched, so a failure halfway through the loop is still
    // undone by the destructor.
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
    // Any number selects an engine: choice 7 with 3 engines gives engine 1.
    NTSTATUS status = device_->GetStreamEngine(static_cast<ULONG>(engineChoice % count), &engine);
    if (NT_SUCCESS(status)) {
        // The filter is opened below as FuzzWave, so this name and that one must change together.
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
    // Kept so that the destructor stops a device only if it did start.
    halStarted_ = NT_SUCCESS(status);
    kmodel::RunUntilQuiescent();
    return status;
}

pcmodel::Filter* PluggedDevice::WaveFilter() const {
    return state_->wave.get();
}

SimulatedDevice& PluggedDevice::Simulated() const {
    return *state_->simulated;
}

usbsim::UsbBus& PluggedDevice::Bus() const {
    return *state_->simulated->bus;
}

// Takes the driver's own entry points, and scheduled rather than synchronous transfer completion.
AdapterDevice::AdapterDevice(DeviceInput input) {
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    if (DriverEntry(driver_, nullptr) != STATUS_SUCCESS) {
        Stop("DriverEntry failed");
    }
    simulated_ = std::make_unique<SimulatedDevice>(std::move(input), true);
    PDEVICE_OBJECT pdo = simulated_->bus->Pdo();
    if (driver_->DriverExtension->AddDevice(driver_, pdo) != STATUS_SUCCESS) {
        Stop("AddDevice failed");
    }
    fdo_ = pdo->AttachedDevice;
}

AdapterDevice::~AdapterDevice() {
    kmodel::RunUntilQuiescent();
    if (pcmodel::RemoveDevice(fdo_) != STATUS_SUCCESS) {
        Stop("the adapter device was not removed");
    }
    pcmodel::Reset();
    simulated_.reset();
    kmodel::DeleteDriverObject(driver_);
}

NTSTATUS AdapterDevice::Start() {
    const NTSTATUS status = pcmodel::StartDevice(fdo_);
    kmodel::RunUntilQuiescent();
    return status;
}

CUsbAudioDevice* AdapterDevice::Device() const {
    // The extension's interface pointer is cast down through CHalBase, and null is returned while
    // the extension holds no device.
    PDEVICECOMMON device = GetAdapterExtension(fdo_)->Device;
    return device == nullptr ? nullptr : static_cast<CUsbAudioDevice*>(static_cast<CHalBase*>(device));
}

// Lists the filters registered by this adapter at the moment of the call, leaving out the topology
// filter by its name.
std::vector<std::u16string> AdapterDevice::WaveFilters() const {
    std::vector<std::u16string> names;
    for (const pcmodel::FilterInfo& f : pcmodel::Filters()) {
        if (f.device == fdo_ && f.name != u"GlobalTopo") {
            names.push_back(f.name);
        }
    }
    return names;
}

void AdapterDevice::Unplug() {
    // A second unplug does nothing.
    if (simulated_->bus->Plugged()) {
        simulated_->bus->Unplug();
        kmodel::RunUntilQuiescent();
    }
}

NTSTATUS AdapterDevice::Power(DEVICE_POWER_STATE state) {
    // Once the device is unplugged no power request is sent.
    if (!simulated_->bus->Plugged()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const NTSTATUS status = pcmodel::SendDevicePower(fdo_, state, false);
    kmodel::RunUntilQuiescent();
    return status;
}

namespace {

// Stops completion at this point, so the IRP remains the sender's to read and free.
NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

// Sends a file request as user mode would. The IRP is freed as soon as IoCallDriver returns, so
// the request has to finish within the call.
NTSTATUS SendFileRequest(PDEVICE_OBJECT fdo, FILE_OBJECT* file, UCHAR major) {
    PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = UserMode;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->Tail.Overlay.OriginalFileObject = file;
    // A freshly allocated IRP has no current stack location; the next one is what the called
    // driver sees.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    IoSetCompletionRoutine(irp, KeepIrp, nullptr, TRUE, TRUE, TRUE);
    const NTSTATUS status = IoCallDriver(fdo, irp);
    IoFreeIrp(irp);
    return status;
}

const std::vector<ULONG>& AsioCodes() {
    // Runs in order from 0x800 to 0x816, with no entry for 0x812.
    static const std::vector<ULONG> codes = {
        IOCTL_DVASIO_0x800, IOCTL_DVASIO_0x801, IOCTL_DVASIO_0x802, IOCTL_DVASIO_0x803, IOCTL_DVASIO_0x804,
        IOCTL_DVASIO_0x805, IOCTL_DVASIO_0x806, IOCTL_DVASIO_0x807, IOCTL_DVASIO_0x808, IOCTL_DVASIO_0x809,
        IOCTL_DVASIO_0x80A, IOCTL_DVASIO_0x80B, IOCTL_DVASIO_0x80C, IOCTL_DVASIO_0x80D, IOCTL_DVASIO_0x80E,
        IOCTL_DVASIO_0x80F, IOCTL_DVASIO_0x810, IOCTL_DVASIO_0x811, IOCTL_DVASIO_0x813, IOCTL_DVASIO_0x814,
        IOCTL_DVASIO_0x815, IOCTL_DVASIO_0x816};
    return codes;
}

namespace {

std::vector<uint8_t> NodeRequest(uint32_t id, uint32_t node, uint32_t channel) {
    KSNODEPROPERTY_AUDIO_CHANNEL p{};
    p.NodeProperty.Property.Set = KSPROPSETID_Audio;
    p.NodeProperty.Property.Id = id;
    // The topology flag tells the receiver that a node ID follows the property header.
    p.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    p.NodeProperty.NodeId = node;
    p.Channel = channel;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    return {bytes, bytes + sizeof(p)};
}

} // namespace

// Reads the tone, volume and switch values of all nodes through a callback, so the walk does not
// depend on how requests are sent. Failed answers are kept in the list too.
std::vector<NodeAnswer> NodeValues(
    const std::function<NodeAnswer(const std::vector<uint8_t>& request, size_t valueSize)>& ask) {
    constexpr uint32_t kMaxChannels = 32;
    const KSPROPERTY p{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    const NodeAnswer list = ask({bytes, bytes + sizeof(p)}, sizeof(KSMULTIPLE_ITEM));
    // Stays 0 when the node list cannot be read, which gives an empty result.
    ULONG count = 0;
    if (NT_SUCCESS(list.status) && list.value.size() >= sizeof(KSMULTIPLE_ITEM)) {
        std::memcpy(&count, list.value.data() + offsetof(KSMULTIPLE_ITEM, Count), sizeof(count));
    }
    std::vector<NodeAnswer> values;
    for (uint32_t node = 0; node < count; ++node) {
        for (uint32_t id : {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_AUDIO_BASS,
                            KSPROPERTY_AUDIO_MID, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_AUDIO_AGC,
                            KSPROPERTY_AUDIO_LOUDNESS}) {
            for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
                values.push_back(ask(NodeRequest(id, node, channel), 4));
                // The first failing channel ends the loop after being recorded. A node with two
                // channels gives three answers here and one more for 0xFFFFFFFF, four per
                // property.
                if (!NT_SUCCESS(values.back().status)) {
                    break;
                }
            }
            values.push_back(ask(NodeRequest(id, node, 0xFFFFFFFFu), 4));
        }
    }
    return values;
}

NTSTATUS AdapterDevice::Pnp(UCHAR minor) {
    if (!simulated_->bus->Plugged()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // PnP requests start out as not supported, so this status remains if no driver handles the
    // request.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minor;
    IoSetCompletionRoutine(irp, KeepIrp, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(fdo_, irp);
    // Taken from the IRP, which KeepIrp has kept alive, and read before it is freed.
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    kmodel::RunUntilQuiescent();
    return status;
}

} // namespace fuzz
