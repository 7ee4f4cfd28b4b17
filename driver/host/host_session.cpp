/*
 * Loads the driver on a simulated USB device and takes it down again, with a few text helpers for
 * the command line. The Session constructor takes descriptors and speed from a file or from the
 * table of ready devices, runs the driver's entry, builds the device model and its bus, then adds
 * and starts the device. Close undoes this and serves both the destructor and a failed start. The
 * endpoint list is parsed once from the configuration and filtered by DataEndpoints, while
 * EngineFormats asks the driver's own stream engines.
 */
#include "host_session.h"

#include "Adapter.h"
#include "AdapterExtension.h"
#include "fixed_pin_headsets.h"
#include "r7v1_headset.h"
#include "chip_headsets.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace tlvhost {

using namespace usbsim;

namespace {

// A chip's identity on a topology of output terminals.
ready::ReadyDevice FixedPinChip(const char* chip, std::vector<USHORT> outputs, UCHAR controlInterface = 0,
                                bool selector = false) {
    // The outputs are USB audio terminal types: 0x0301 is a speaker, 0x0302 headphones, 0x0402 a
    // headset.
    ready::ChipHeadsetShape shape;
    shape.outputs = std::move(outputs);
    shape.controlInterface = controlInterface;
    shape.selector = selector;
    return ready::WithChip(ready::FixedPinHeadset(shape), ready::FindChipPersonality(chip));
}

} // namespace

// The first entry is the default when no device is named, so its place matters. Each entry holds a
// plain function pointer, so its lambda cannot capture, and a device is built only when the
// constructor calls make.
const std::vector<NamedDevice>& ReadyDevices() {
    static const std::vector<NamedDevice> devices = {
        {"stereo", "UAC 1.0 stereo headset: headphones, microphone and line in (full speed)",
         ready::Uac1StereoHeadset},
        {"7.1", "UAC 1.0 7.1 speaker with explicit feedback (full speed)", ready::Uac1SevenOne},
        {"uac2", "UAC 2.0 headset: headphones and microphone at 192 kHz (high speed)", ready::Uac2HighSpeedHeadset},
        {"uac2-32bit", "UAC 2.0 headset with a true 32-bit PCM setting for its headphones (high speed)",
         ready::Uac2ThirtyTwoBitHeadset},
        {"r7v1", "R7V1 chip headset: 5.1 speakers, headphones and S/PDIF out, four recording inputs (full speed)",
         [] { return ready::R7V1Headset().device; }},
        {"r7v1-7.1", "R7V1 chip headset whose chip bytes select 7.1 speakers (their back and side pairs swapped "
                     "on the way), headphones and S/PDIF out (full speed)",
         [] {
             // The bytes are set before the device is handed out, and so before the driver is
             // loaded on it.
             ready::R7V1Device d = ready::R7V1Headset();
             d.chip->SetChipBytes(0x00, 0x00);
             return d.device;
         }},
        {"w2f3", "W2F3 chip headset: headphones and 7.1 speakers as an 8-channel render pin, microphone (full speed)",
         [] { return FixedPinChip("W2F3", {0x0302, 0x0301}); }},
        {"w2f3-headphones", "W2F3 chip headset: headphones only, a stereo render pin, microphone (full speed)",
         [] { return FixedPinChip("W2F3", {0x0302}); }},
        {"w2f5", "W2F5 chip headset: 7.1 speakers and a headset output, microphone (full speed)",
         [] { return FixedPinChip("W2F5", {0x0301, 0x0402}, 1); }},
        {"w2f5-headset", "W2F5 chip headset on audio-control interface 4: a headset output, stereo (full speed)",
         [] { return FixedPinChip("W2F5", {0x0402}, 4); }},
        {"m5q2", "M5Q2 chip headset: headphones as an 8-channel render pin, microphone (full speed)",
         [] { return FixedPinChip("M5Q2 row", {0x0302}); }},
        {"m5q2-alt", "M5Q2Alt chip headset: headphones, a microphone without jacks (full speed)",
         [] { return FixedPinChip("M5Q2 Alt", {0x0302}); }},
        {"m5q2-ext", "M5Q2Ext chip headset: headphones, rounded-down volume steps (full speed)",
         [] { return FixedPinChip("M5Q2 Ext", {0x0302}); }},
        {"m5q1", "M5Q1 chip headset: speakers and headphones, microphone (full speed)",
         [] { return FixedPinChip("M5Q1", {0x0301, 0x0302}); }},
        {"m5q1-alt", "M5Q1Alt chip headset: headphones, microphone or line in by selector (full speed)",
         [] { return FixedPinChip("M5Q1 Alt", {0x0302}, 0, true); }},
        {"m5q1-ext", "M5Q1Ext chip headset: headphones, microphone or line in by selector (full speed)",
         [] { return FixedPinChip("M5Q1 Ext", {0x0302}, 0, true); }},
        {"k7t4", "K7T4 chip headset: headphones shown as speakers and a communication speaker (UAC 2.0, high speed)",
         [] { return ready::WithChip(ready::JackOutputsHeadset20(), ready::FindChipPersonality("K7T4")); }},
        {"k7t4-alt", "K7T4Alt chip headset: headphones and a communication speaker (UAC 2.0, high speed)",
         [] { return ready::WithChip(ready::JackOutputsHeadset20(), ready::FindChipPersonality("K7T4 Alt")); }},
        {"asio", "UAC 1.0 stereo headset whose engines serve ASIO (full speed)", ready::Uac1AsioHeadset},
        {"uac2-asio", "UAC 2.0 headset whose engines serve ASIO, with a raw-data (DSD) setting (high speed)",
         ready::Uac2AsioHeadset},
        {"r7v3", "R7V3 chip headset: headphones and microphone, the chip's level scales (full speed)",
         [] { return ready::ChipHeadset(ready::FindChipPersonality("R7V3")); }},
        {"r8v5", "R8V5 chip headset: speaker and microphone, the chip's level scales (full speed)",
         [] { return ready::ChipHeadset(ready::FindChipPersonality("R8V5")); }},
        {"k9r2", "K9R2 chip headset: headphones with the chip's effect switch, microphone and line in (full speed)",
         ready::K9R2Headset},
        {"j4n8", "J4N8 chip headset: headphones behind the driver's surround unit, microphone (full speed)",
         [] { return ready::ChipHeadset(ready::FindChipPersonality("J4N8 VKJ614B")); }},
    };
    return devices;
}

// Works per UTF-16 code unit, so the length is kept and a character outside the basic plane
// becomes two question marks.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::optional<ULONG> DecimalIndex(const std::string& text) {
    // The empty text needs its own test because all_of holds for an empty range. Signs and blanks
    // are refused, and so is anything over 32 characters, even if it is all zeros.
    if (text.empty() || text.size() > 32 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot wrap: 4294967295 passes and 4294967296 is refused.
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<ULONG>(value);
}

ULONG ParseIndex(const std::string& text, const std::string& what) {
    const std::optional<ULONG> index = DecimalIndex(text);
    if (!index) {
        throw UsageError("not an index for " + what + ": \"" + text + "\" (decimal digits)");
    }
    return *index;
}

std::string StatusText(NTSTATUS status) {
    // "0x", eight digits and the terminator take 11 of the 16 characters.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string StatusName(NTSTATUS status) {
    struct Named {
        NTSTATUS status;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
        {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
        {STATUS_NOT_FOUND, "STATUS_NOT_FOUND"},
    };
    for (const Named& n : kNames) {
        if (n.status == status) {
            return std::string(n.name) + " (" + StatusText(status) + ")";
        }
    }
    return StatusText(status);
}

namespace {

// The isochronous endpoint descriptors of a configuration (bLength 7, or 9 with bSynchAddress).
std::vector<Endpoint> IsochronousEndpoints(const std::vector<UCHAR>& configuration) {
    std::vector<Endpoint> endpoints;
    size_t alternateStart = 0; // the first endpoint added in the current alternate setting
    // Each descriptor begins with its length and its type, and the walk steps by the length. A
    // length below 2 ends it; a 0 would otherwise keep it on the same spot for ever.
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
        const UCHAR length = configuration[at];
        // Type 4 is an interface descriptor, which opens a new alternate setting; the feedback
        // match below must not reach back past it.
        if (configuration[at + 1] == 4) {
            alternateStart = endpoints.size();
        }
        // Type 5 is an endpoint descriptor. One that is too short for the fields read below, or
        // that runs past the end of the configuration, is skipped.
        if (configuration[at + 1] != 5 || length < 7 || at + length > configuration.size()) {
            continue;
        }
        Endpoint e;
        e.address = configuration[at + 2];
        e.attributes = configuration[at + 3];
        e.interval = configuration[at + 6];
        // Only the 9-byte form of USB Audio 1.0 carries the feedback address; 0 stands for none.
        e.synchAddress = length >= 9 ? configuration[at + 8] : 0;
        // A USB 2.0 endpoint descriptor has no bSynchAddress: an explicit feedback endpoint serves
        // the OUT data endpoints of its own alternate setting.
        if ((e.attributes & 0x03) == 1 && ((e.attributes >> 4) & 0x03) == 1 && e.In()) {
            // Example: OUT endpoint 0x01 without a feedback address, followed in the same setting
            // by IN endpoint 0x81 with attributes 0x11 (isochronous, usage feedback), gets
            // synchAddress 0x81. An address the descriptor gave itself is kept.
            for (size_t i = alternateStart; i < endpoints.size(); ++i) {
                if (!endpoints[i].In() && endpoints[i].synchAddress == 0) {
                    endpoints[i].synchAddress = e.address;
                }
            }
        }
        // An endpoint usually recurs in several alternate settings; the first one with a given
        // address is kept, with its attributes and interval.
        if ((e.attributes & 0x03) == 1 &&
            std::none_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& x) { return x.address == e.address; })) {
            endpoints.push_back(e);
        }
    }
    return endpoints;
}

} // namespace

// A descriptor file wins over a device name. A constructor that throws runs no destructor, so each
// failure after the driver object exists has to clean up before it throws.
Session::Session(const DeviceChoice& choice) {
    DescriptorSet set;
    Personality personality;
    if (!choice.descriptorFile.empty()) {
        // Tested ahead of the loader so that a missing file is not reported as refused
        // descriptors.
        if (!std::filesystem::is_regular_file(choice.descriptorFile)) {
            throw Failure("cannot read " + choice.descriptorFile + ": no such file");
        }
        LoadResult loaded = LoadDescriptorFile(choice.descriptorFile);
        if (!loaded.ok) {
            throw Failure("the loader refused " + choice.descriptorFile + ": " + loaded.error);
        }
        set = std::move(loaded.set);
        speed_ = Speed::Full;
        // A real set runs at the speed it was taken at.
        const std::string file = std::filesystem::path(choice.descriptorFile).filename().string();
        // Only the file name is compared, not its directory; a file that matches no known set
        // stays at full speed.
        for (const ready::RealDevice& real : ready::RealDevices()) {
            if (file == real.file) {
                speed_ = real.speed;
            }
        }
    } else {
        const std::string name = choice.readyName.empty() ? ReadyDevices().front().name : choice.readyName;
        auto found = std::find_if(ReadyDevices().begin(), ReadyDevices().end(),
                                  [&](const NamedDevice& d) { return name == d.name; });
        if (found == ReadyDevices().end()) {
            throw Failure("unknown device \"" + name + "\" (tlvhost devices lists them)");
        }
        ready::ReadyDevice device = found->make();
        set = std::move(device.set);
        personality = std::move(device.personality);
        speed_ = device.speed;
    }
    // An explicit speed overrides both sources above, and high speed wins if both flags are set.
    if (choice.highSpeed || choice.fullSpeed) {
        speed_ = choice.highSpeed ? Speed::High : Speed::Full;
    }
    if (choice.noChipString) {
        personality.chipString.reset();
    }
    // Must come before set is moved into the model below.
    endpoints_ = IsochronousEndpoints(set.configuration);

    // The failure message below quotes the last debug line, so lines from an earlier session must
    // be gone before the driver runs.
    kmodel::ClearDebugOutput();
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    NTSTATUS status = DriverEntry(driver_, nullptr);
    if (!NT_SUCCESS(status)) {
        // Neither bus nor model exists yet, so the driver object is all there is to release.
        kmodel::DeleteDriverObject(driver_);
        throw Failure("the driver's entry failed with " + StatusText(status));
    }
    model_ = std::make_unique<UacHeadset>(std::move(set), std::move(personality));
    // The bus refers to the model and the model gets a pointer to the bus, so they are built in
    // this order and tied together before the driver sees the device.
    bus_ = std::make_unique<UsbBus>(*model_, speed_, kmodel::SampleUsbIdentity());
    model_->Attach(bus_.get());
    model_->SetClockOffset(choice.clockOffset);
    bus_->SetTraceRecorded(false);
    if (choice.dropEvery != 0) {
        // The counter is shared, so copies of the callback go on counting together. It runs over
        // the packets of all endpoints: with dropEvery 3, packets 3, 6 and 9 fail.
        auto count = std::make_shared<std::atomic<unsigned>>(0);
        bus_->SetPacketFault([count, every = choice.dropEvery](UCHAR, ULONG, ULONG) {
            return ++*count % every == 0 ? USBD_STATUS_XACT_ERROR : USBD_STATUS_SUCCESS;
        });
    }
    PDEVICE_OBJECT pdo = bus_->Pdo();
    status = driver_->DriverExtension->AddDevice(driver_, pdo);
    if (NT_SUCCESS(status)) {
        // AddDevice returns only a status; the device object it attached is found on top of the
        // PDO. A non-null fdo_ later tells a failed start from a failed add.
        fdo_ = pdo->AttachedDevice;
        status = pcmodel::StartDevice(fdo_);
    }
    if (!NT_SUCCESS(status)) {
        std::string last;
        // Keeps the last line that is not blank, as the driver's most recent word on why it gave
        // up.
        for (const std::string& line : kmodel::DebugOutput()) {
            if (line.find_first_not_of(" \r\n") != std::string::npos) {
                last = line;
            }
        }
        while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) {
            last.pop_back();
        }
        // Built before Close, which clears the fdo_ that the wording depends on.
        const std::string message = std::string("the driver refused the device: ") +
                                    (fdo_ != nullptr ? "start" : "add device") + " failed with " +
                                    StatusText(status) + (last.empty() ? "" : " (\"" + last + "\")");
        Close();
        throw Failure(message);
    }
}

Session::~Session() { Close(); }

// The device is removed first, while the bus and the model it sits on still exist; then the bus
// goes before the model it refers to, and the driver object after both. The pointers are cleared
// and tested, so this also works on a session that got only part of the way, such as one whose
// AddDevice failed.
void Session::Close() {
    if (fdo_ != nullptr) {
        pcmodel::RemoveDevice(fdo_);
        fdo_ = nullptr;
    }
    pcmodel::Reset();
    bus_.reset();
    model_.reset();
    if (driver_ != nullptr) {
        kmodel::DeleteDriverObject(driver_);
        driver_ = nullptr;
    }
    kmodel::RunUntilQuiescent();
}

// An engine belongs to the filter named after it with "Wave" appended: an engine called "Line"
// would serve "LineWave". The result is empty without a device or a matching engine.
std::vector<WAVEFORMATEXTENSIBLE> Session::EngineFormats(const std::string& waveFilter) const {
    std::vector<WAVEFORMATEXTENSIBLE> formats;
    PDEVICECOMMON device = fdo_ != nullptr ? GetAdapterExtension(fdo_)->Device : nullptr;
    for (ULONG i = 0, n = device != nullptr ? device->GetStreamEngineCount() : 0; i < n; ++i) {
        PSTREAMENGINE engine = nullptr;
        WCHAR name[kStreamEngineNameBytes] = {};
        if (!NT_SUCCESS(device->GetStreamEngine(i, &engine)) || !NT_SUCCESS(engine->GetName(name)) ||
            Narrow(name) + "Wave" != waveFilter) {
            continue;
        }
        for (ULONG f = 0; f < engine->GetFormatCount(); ++f) {
            WAVEFORMATEXTENSIBLE format{};
            // A format the engine fails to return is left out, so a position in the result need
            // not equal the engine's own format index.
            if (NT_SUCCESS(engine->GetFormat(f, &format))) {
                formats.push_back(format);
            }
        }
    }
    return formats;
}

std::vector<Endpoint> Session::DataEndpoints(bool in) const {
    std::vector<Endpoint> out;
    for (const Endpoint& e : endpoints_) {
        // Two tests are needed. The usage bits mark an explicit feedback endpoint (attributes
        // 0x11), but a USB Audio 1.0 one may leave them at zero and is known only because a data
        // endpoint names its address.
        const bool feedback = ((e.attributes >> 4) & 0x03) == 1 ||
                              std::any_of(endpoints_.begin(), endpoints_.end(),
                                          [&](const Endpoint& x) { return x.synchAddress == e.address; });
        if (e.In() == in && !feedback) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace tlvhost
