// The input picks a device started through the driver's entry (its topology and wave subdevices
// registered, the HAL's interrupt thread reading the control interface's status endpoint) and
// one of its wave subdevices, which is opened, then drives the filter and its streaming pin as a
// client could while the bus completes transfers when their frames have passed on the virtual
// clock (which only the operations move) and plays the device's side as the input scripts it;
// the device may be pulled out or powered down with the stream running.
// Byte 0: the device (modulo fuzz::WaveDevices()), byte 1: the wave subdevice; the first wave
// subdevice of the other direction is opened beside it, so that a pin per direction can be open
// at once. Then operations, at most kMaxOperations, each an operation byte (modulo kOperations)
// and its arguments, on the current filter and its pin:
//   0 filter property, 1 pin property: a request as the topology target reads it (set, tail,
//     value size, tail bytes, value bytes)
//   2 data intersection: pin, range count, output size (2 bytes), then per range its size (2 bytes)
//     and bytes
//   3 pin create: pin, format size (2 bytes), the format bytes (a KSDATAFORMAT and what follows);
//     a pin already open is closed first
//   4 state: the KSSTATE (modulo 4)
//   5 buffer: notification count (0: none), requested size (4 bytes)
//   6 time: milliseconds to run the clock (one byte), then the position is read
//   7 packets: GetReadPacket, SetWritePacket with packet, flags and end-of-stream length
//     (4 bytes each), GetPacketCount and the presentation position
//   8 stream: pin, channels, bits, rate (one byte each, see Stream), notification count, buffer
//     length in ms; the format the pin's intersection answers is opened, gets its buffer and runs
//   9 device side: an operation of fuzz::DeviceSide (its byte, then its arguments)
//   10 the device goes (modulo 4): 0 pulled out (surprise removal) with the client's handles
//     kept, 1 pulled out and the client closes the pin and the filter, 2 D3, 3 D0
//   11 notification event: even registers one on the pin, odd unregisters it
//   12 format on the open pin: even, then pin channels, bits, rate (as Stream) the intersection's
//     format; odd, then a size (2 bytes) and the bytes as they stand
// Operation bytes from kBesideFirst up ((byte - kBesideFirst) modulo kBesideOperations):
//   0 the other direction's filter and pin become the current ones (the pin stays open)
//   1 ASIO open: an ASIO client beside the pins opens its file (byte: modulo 2, the client's
//     name or the interface's reference string, which is no client's)
//   2 ASIO request: code (byte, modulo the table's codes), a count of input words (modulo 16)
//     and the words (4 bytes each), output length (byte), flags (bit 0: the first input word is
//     the client's event handle)
//   3 ASIO close: the client's file is cleaned up and closed
//
// After each operation the device-answer rule holds for the stream rates (the UAC 1.0 endpoint
// sampling frequency, the UAC 2.0 clock frequency): an operation that answered success wrote no
// rate the device refused; a pin create, state change or format set that failed left the device's
// streaming interfaces at the alternate settings they had, and a failed format set also left the
// rates, the pin's format and its state as they were, a running pin still running; after a bad
// rate answer (a stall, a short answer, a value past its range) a request without side effects
// answers what it answers with the device's own answers, and a pin that runs runs at the rate
// the device's clock has. A bad answer to a feature unit's read while streaming is held to the
// same: a request without side effects answers as with the device's own answers, and after an
// interrupt whose reads got only bad answers every node of the topology filter answers as before.
// On a UAC 2.0 device whose one clock source clocks both directions, the clock runs at the rate
// of the last stream open (a pin taken to run, or a running pin's new format), as the stream
// programs it at every open, unless a rate answer was scripted since, a D0 restart, an ASIO
// request or a removal came after it. Two directions running at two rates on the one clock are
// noted once per process on stderr (the device can run only one of them right).
#include "device_side.h"
#include "fuzz_devices.h"
#include "fuzz_support.h"

#include "AsioPrivate.h"
#include "WaveRTStream.h"
#include "audio_engine.h"
#include "ks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <thread>

namespace {

constexpr size_t kMaxOperations = 48;
constexpr int kOperations = 13;
constexpr uint8_t kBesideFirst = 240;
constexpr int kBesideOperations = 4;
constexpr size_t kMaxValue = fuzz::Reader::kMaxValue;

const ULONG kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// A request of the ASIO client that the driver kept, completed later.
struct AsioPending {
    KEVENT done;
    IO_STATUS_BLOCK io{};
    std::vector<UCHAR> output;
};

// An ASIO client beside the pins, in a process of its own.
struct AsioClient {
    std::unique_ptr<kmodel::UserProcess> process = std::make_unique<kmodel::UserProcess>();
    HANDLE event = process->CreateEvent(SynchronizationEvent);
    std::unique_ptr<FILE_OBJECT> file;
    std::u16string name;
    std::list<AsioPending> pending;
};

struct Context {
    Context(fuzz::AdapterDevice& d, std::unique_ptr<pcmodel::Filter> f)
        : device(d), filter(std::move(f)), side(d.Simulated()) {}
    fuzz::AdapterDevice& device;
    std::unique_ptr<pcmodel::Filter> filter;
    std::unique_ptr<pcmodel::Pin> pin;
    fuzz::DeviceSide side;
    // The input has made the stream's packets fail, pulled the device out, powered it down or
    // ended the stream: from then on a position may stop of its own.
    bool packetsDisturbed = false;
    // The other direction's filter and pin (none when the device has one direction).
    std::unique_ptr<pcmodel::Filter> spareFilter;
    std::unique_ptr<pcmodel::Pin> sparePin;
    std::unique_ptr<pcmodel::Filter> topology;
    AsioClient asio;
    std::vector<UCHAR> featureUnits;
    // The one clock source of a UAC 2.0 device, the rate of the last stream open, and whether a
    // rate answer was scripted since.
    std::optional<UCHAR> clock;
    std::optional<ULONG> lastOpenRate;
    bool rateScripted = false;
};

// --- The device-answer rule -----------------------------------------------------------------

// An alternate setting of an audio-streaming interface and its isochronous data endpoints.
struct StreamingSetting {
    UCHAR interfaceNumber = 0;
    UCHAR alternateSetting = 0;
    std::vector<UCHAR> dataEndpoints;
};

// The configuration's streaming settings, walked by the descriptors' own lengths.
std::vector<StreamingSetting> StreamingSettings(const std::vector<uint8_t>& configuration) {
    std::vector<StreamingSetting> settings;
    bool streaming = false;
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] != 0; at += configuration[at]) {
        const uint8_t type = configuration[at + 1];
        if (type == 4 && at + 7 <= configuration.size()) {
            streaming = configuration[at + 5] == 1 && configuration[at + 6] == 2;
            if (streaming) {
                settings.push_back({configuration[at + 2], configuration[at + 3], {}});
            }
        } else if (type == 5 && streaming && at + 4 <= configuration.size()) {
            // Isochronous, and no explicit feedback endpoint (data, or data that is implicit feedback).
            const uint8_t attributes = configuration[at + 3];
            if ((attributes & 0x03) == 0x01 && (attributes & 0x30) != 0x10) {
                settings.back().dataEndpoints.push_back(configuration[at + 2]);
            }
        }
    }
    return settings;
}

// What the device holds for its streams: each streaming interface's alternate setting and each
// data endpoint's rate.
struct DeviceStreams {
    std::vector<UCHAR> alternates;
    std::vector<ULONG> rates;
};

DeviceStreams StreamsOf(Context& c) {
    const usbsim::UacHeadset& model = *c.device.Simulated().model;
    DeviceStreams d;
    for (const StreamingSetting& s : StreamingSettings(model.Descriptors().configuration)) {
        if (s.alternateSetting == 0) {
            d.alternates.push_back(model.CurrentAlternateSetting(s.interfaceNumber));
        }
        for (UCHAR endpoint : s.dataEndpoints) {
            d.rates.push_back(model.StreamRate(endpoint));
        }
    }
    return d;
}

// Whether every data endpoint of the settings the device streams on runs at the rate.
bool DeviceStreamsAt(Context& c, ULONG rate) {
    const usbsim::UacHeadset& model = *c.device.Simulated().model;
    for (const StreamingSetting& s : StreamingSettings(model.Descriptors().configuration)) {
        if (s.alternateSetting == 0 || model.CurrentAlternateSetting(s.interfaceNumber) != s.alternateSetting) {
            continue;
        }
        for (UCHAR endpoint : s.dataEndpoints) {
            if (model.StreamRate(endpoint) != rate) {
                return false;
            }
        }
    }
    return true;
}

// The bad answers to rate requests since the last look.
struct RateAnswers {
    bool refusedWrite = false;
    bool badRead = false;
    bool badUnitRead = false; // a feature unit's read
};

// A class request to one of the feature units.
bool IsFeatureUnitRequest(const usbsim::SetupPacket& s, const std::vector<UCHAR>& units) {
    return ((s.bmRequestType >> 5) & 3) == 1 && (s.bmRequestType & 0x1F) == 1 &&
           std::find(units.begin(), units.end(), static_cast<UCHAR>(s.wIndex >> 8)) != units.end();
}

// The feature units of the configuration (audio-control class descriptors of subtype 6).
std::vector<UCHAR> FeatureUnits(const std::vector<uint8_t>& configuration) {
    std::vector<UCHAR> units;
    bool control = false;
    for (size_t at = 0; at + 4 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
        if (configuration[at + 1] == 4 && at + 7 <= configuration.size()) {
            control = configuration[at + 5] == 1 && configuration[at + 6] == 1;
        } else if (control && configuration[at + 1] == 0x24 && configuration[at + 2] == 6) {
            units.push_back(configuration[at + 3]);
        }
    }
    return units;
}

// The answers given since the last look; a scripted answer to a rate request is noted.
std::vector<fuzz::AnswerScript::Given> Take(Context& c) {
    std::vector<fuzz::AnswerScript::Given> given = c.device.Simulated().answers->TakeGiven();
    const usbsim::UacHeadset& model = *c.device.Simulated().model;
    for (const fuzz::AnswerScript::Given& g : given) {
        c.rateScripted = c.rateScripted || fuzz::IsRateRequest(g.setup, model);
    }
    return given;
}

RateAnswers TakeRateAnswers(Context& c) {
    RateAnswers r;
    const usbsim::UacHeadset& model = *c.device.Simulated().model;
    for (const fuzz::AnswerScript::Given& g : Take(c)) {
        if (g.bad && (g.setup.bmRequestType & 0x80) != 0 && IsFeatureUnitRequest(g.setup, c.featureUnits)) {
            r.badUnitRead = true;
        }
        // Only what the operation sent counts: the other direction's stream may recover on its
        // control thread (select its setting again and write its rate) meanwhile.
        if (!g.bad || !fuzz::IsRateRequest(g.setup, model) || g.thread != std::this_thread::get_id()) {
            continue;
        }
        if ((g.setup.bmRequestType & 0x80) != 0) {
            r.badRead = true;
            continue;
        }
        // The UAC 1.0 sampling-frequency write to a render (OUT) endpoint: the render stream goes
        // on without it on purpose, as many devices stall it; the capture's refusal fails its open.
        const bool renderSamplingFrequency = (g.setup.bmRequestType & 0x1F) == 2 && (g.setup.wIndex & 0x80) == 0;
        if (!renderSamplingFrequency) {
            r.refusedWrite = true;
        }
    }
    return r;
}

[[noreturn]] void Fault(const char* operation, const char* what, NTSTATUS status) {
    std::fprintf(stderr, "fuzz: %s: %s (status 0x%X)\n", operation, what, static_cast<unsigned>(status));
    std::abort();
}

// What a step may change only when it succeeds.
enum class Step { Other, PinCreate, State, Format };

struct PinSnapshot {
    DeviceStreams device;
    bool open = false;
    std::vector<BYTE> format;
    KSSTATE state = KSSTATE_STOP;
    bool moving = false;
};

// Whether a running pin's position moves over a few milliseconds of the clock, looked at twice
// (5 and 12 ms) so that a buffer the advance wraps exactly does not hide it; the device gives its
// own answers meanwhile, so the probe takes nothing from the script.
bool PositionMoves(Context& c) {
    if (!c.pin || c.pin->State() != KSSTATE_RUN) {
        return false;
    }
    fuzz::AnswerScript& answers = *c.device.Simulated().answers;
    answers.Pause(true);
    KSAUDIO_POSITION last{};
    bool read = NT_SUCCESS(c.pin->GetPosition(&last));
    bool moved = false;
    for (const auto step : {std::chrono::milliseconds(5), std::chrono::milliseconds(7)}) {
        kmodel::AdvanceTime(step);
        KSAUDIO_POSITION now{};
        read = read && NT_SUCCESS(c.pin->GetPosition(&now));
        moved = moved || now.PlayOffset != last.PlayOffset;
        last = now;
    }
    answers.Pause(false);
    Take(c);
    return read && moved;
}

PinSnapshot Snapshot(Context& c, Step step) {
    PinSnapshot s;
    s.device = StreamsOf(c);
    s.open = c.pin != nullptr;
    if (c.pin) {
        c.pin->GetFormat(&s.format);
        s.state = c.pin->State();
        if (step == Step::Format && !c.packetsDisturbed) {
            s.moving = PositionMoves(c);
        }
    }
    Take(c);
    return s;
}

// The pin's rate as its format gives it; 0 without a pin or a wave format.
ULONG PinRate(pcmodel::Pin* pin) {
    std::vector<BYTE> format;
    if (pin == nullptr || !NT_SUCCESS(pin->GetFormat(&format)) || format.size() < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return 0;
    }
    return reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data())->WaveFormatEx.nSamplesPerSec;
}

ULONG PinRate(Context& c) {
    return PinRate(c.pin.get());
}

// The rule after a step with side effects (a request without any is asked again instead, see
// Unchanged).
void CheckStep(Context& c, const char* operation, Step step, const PinSnapshot& before, NTSTATUS status) {
    // A pin taken to run, or a running pin's new format, opened its stream; a rate answer the
    // script gave that open counts against it.
    if (NT_SUCCESS(status) && c.pin && (step == Step::State || step == Step::Format) &&
        c.pin->State() == KSSTATE_RUN && (before.state != KSSTATE_RUN || step == Step::Format)) {
        c.lastOpenRate = PinRate(c);
        c.rateScripted = false;
    }
    const RateAnswers answers = TakeRateAnswers(c);
    if (NT_SUCCESS(status)) {
        if (answers.refusedWrite) {
            Fault(operation, "answered success over a rate write the device refused", status);
        }
        if (answers.badRead && c.pin && c.pin->State() == KSSTATE_RUN && !DeviceStreamsAt(c, PinRate(c))) {
            Fault(operation, "a bad rate answer let the pin run at a rate the device does not stream at", status);
        }
        return;
    }
    if (step == Step::Other) {
        return;
    }
    const DeviceStreams after = StreamsOf(c);
    if (after.alternates != before.device.alternates) {
        Fault(operation, "failed and left a streaming interface at another alternate setting", status);
    }
    if (step != Step::Format || !c.pin || !before.open) {
        return;
    }
    if (after.rates != before.device.rates) {
        Fault(operation, "failed and left the device's stream rate changed", status);
    }
    std::vector<BYTE> format;
    c.pin->GetFormat(&format);
    if (format != before.format) {
        Fault(operation, "failed and changed the pin's data format", status);
    }
    if (c.pin->State() != before.state) {
        Fault(operation, "failed and changed the pin's state", status);
    }
    if (before.moving && !PositionMoves(c)) {
        Fault(operation, "failed and stopped the running pin", status);
    }
}

// What a request without side effects answers, and what it answers with the device's own answers.
struct Outcome {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG size = 0;
    std::vector<BYTE> value;
    bool operator==(const Outcome&) const = default;
};

template <typename Ask> Outcome Unscripted(Context& c, Ask ask) {
    fuzz::AnswerScript& answers = *c.device.Simulated().answers;
    answers.Pause(true);
    Outcome o = ask();
    answers.Pause(false);
    Take(c);
    return o;
}

// After a request without side effects: a bad rate answer either failed it or changed nothing.
template <typename Ask> void Unchanged(Context& c, const char* operation, Ask ask) {
    Take(c);
    const Outcome outcome = ask();
    const RateAnswers answers = TakeRateAnswers(c);
    if (answers.refusedWrite && NT_SUCCESS(outcome.status)) {
        Fault(operation, "answered success over a rate write the device refused", outcome.status);
    }
    if ((answers.badRead || answers.badUnitRead) && NT_SUCCESS(outcome.status) && !(Unscripted(c, ask) == outcome)) {
        Fault(operation,
              answers.badRead ? "a bad rate answer was passed on as success"
                              : "a bad answer to a feature unit's read was passed on as success",
              outcome.status);
    }
}

// The step a pin property request is: a state or format set, or a get (no side effects).
Step PinRequestStep(const std::vector<uint8_t>& request, bool* get) {
    KSPROPERTY p{};
    std::memcpy(&p, request.data(), std::min(request.size(), sizeof(p)));
    constexpr ULONG verbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    *get = request.size() >= sizeof(p) && (p.Flags & verbs) == KSPROPERTY_TYPE_GET;
    if (request.size() < sizeof(p) || (p.Flags & verbs) != KSPROPERTY_TYPE_SET || !(p.Set == KSPROPSETID_Connection)) {
        return Step::Other;
    }
    return p.Id == KSPROPERTY_CONNECTION_STATE ? Step::State
           : p.Id == KSPROPERTY_CONNECTION_DATAFORMAT ? Step::Format
                                                      : Step::Other;
}

// A property request to the filter or the pin: a get is asked again with the device's own
// answers, anything else is a step (a pin's state or format set, or another).
template <typename Target>
void PropertyRequest(Context& c, Target& target, bool pin, const std::vector<uint8_t>& request,
                     const std::vector<uint8_t>& value) {
    bool get = false;
    Step step = PinRequestStep(request, &get);
    if (!pin) {
        step = Step::Other; // a filter has no connection state or format
    }
    const char* operation = pin ? "pin property" : "filter property";
    auto send = [&] {
        std::vector<uint8_t> answer = value;
        const pcmodel::PropertyResult r = target.Property(request.data(), static_cast<ULONG>(request.size()),
                                                          answer.empty() ? nullptr : answer.data(),
                                                          static_cast<ULONG>(answer.size()));
        return Outcome{r.status, r.valueSize, answer};
    };
    if (get) {
        Unchanged(c, operation, send);
        return;
    }
    const PinSnapshot before = Snapshot(c, step);
    CheckStep(c, operation, step, before, send().status);
}

// A pin create after the pin open before is closed.
void CreatePin(Context& c, const char* operation, ULONG pinId, const std::vector<BYTE>& format) {
    c.pin.reset();
    const PinSnapshot before = Snapshot(c, Step::PinCreate);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    c.pin = c.filter->OpenPin(pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status,
                              static_cast<ULONG>(format.size()));
    CheckStep(c, operation, Step::PinCreate, before, c.pin ? STATUS_SUCCESS : (NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status));
}

NTSTATUS SetPinState(Context& c, const char* operation, KSSTATE state) {
    const PinSnapshot before = Snapshot(c, Step::State);
    const NTSTATUS status = c.pin->SetState(state);
    CheckStep(c, operation, Step::State, before, status);
    return status;
}

// The client's range: up to the channels asked, one bit depth (or any), one rate (or any).
std::vector<BYTE> ClientRange(uint8_t channels, uint8_t bits, uint8_t rate) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(r);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = channels % 9 == 0 ? 8 : channels % 9;
    static const ULONG depths[] = {0, 16, 24, 32};
    const ULONG depth = depths[bits % 4];
    r.MinimumBitsPerSample = depth == 0 ? 8 : depth;
    r.MaximumBitsPerSample = depth == 0 ? 32 : depth;
    const size_t rateCount = sizeof(kRates) / sizeof(kRates[0]);
    const size_t pick = rate % (rateCount + 1);
    r.MinimumSampleFrequency = pick == rateCount ? 1 : kRates[pick];
    r.MaximumSampleFrequency = pick == rateCount ? 384000 : kRates[pick];
    const auto* bytes = reinterpret_cast<const BYTE*>(&r);
    return {bytes, bytes + sizeof(r)};
}

// What the filter's intersection answers for the client's ranges.
Outcome Intersection(pcmodel::Filter* filter, ULONG pinId, const std::vector<std::vector<BYTE>>& ranges,
                     ULONG outputSize) {
    Outcome o;
    const pcmodel::PropertyResult r = filter->Intersect(pinId, ranges, &o.value, outputSize);
    o.status = r.status;
    o.size = r.valueSize;
    return o;
}

// The format the filter's intersection answers for the client's range; empty when none.
std::vector<BYTE> IntersectedFormat(Context& c, ULONG pinId, uint8_t channels, uint8_t bits, uint8_t rate) {
    const std::vector<std::vector<BYTE>> ranges = {ClientRange(channels, bits, rate)};
    Outcome outcome;
    Unchanged(c, "data intersection", [&] {
        outcome = Intersection(c.filter.get(), pinId, ranges, 1024);
        return outcome;
    });
    if (!NT_SUCCESS(outcome.status) || outcome.value.size() < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        outcome.value.clear();
    }
    return outcome.value;
}

void Stream(fuzz::Reader& in, Context& c) {
    pcmodel::Filter* filter = c.filter.get();
    const ULONG pinId = in.Byte() % 2;
    const uint8_t channels = in.Byte();
    const uint8_t bits = in.Byte();
    const uint8_t rate = in.Byte();
    const ULONG notifications = in.Byte() % 3;
    const ULONG ms = 1 + in.Byte() % 200;
    if (filter == nullptr) {
        return;
    }
    const std::vector<BYTE> format = IntersectedFormat(c, pinId, channels, bits, rate);
    if (format.empty()) {
        return;
    }
    CreatePin(c, "stream: pin create", pinId, format);
    if (!c.pin) {
        return;
    }
    const auto* wave = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data());
    const ULONG size = static_cast<ULONG>(uint64_t(wave->WaveFormatEx.nAvgBytesPerSec) * ms / 1000);
    const PinSnapshot before = Snapshot(c, Step::Other);
    const NTSTATUS status =
        notifications == 0 ? c.pin->AllocateBuffer(size) : c.pin->AllocateBufferWithNotification(notifications, size);
    CheckStep(c, "stream: buffer", Step::Other, before, status);
    if (NT_SUCCESS(status)) {
        SetPinState(c, "stream: run", KSSTATE_RUN);
    }
}

void Removal(fuzz::Reader& in, Context& c) {
    // The restart at D0 opens the streams again in the driver's order; a removal ends them.
    c.lastOpenRate.reset();
    switch (in.Byte() % 4) {
    case 0:
        c.device.Unplug();
        break;
    case 1:
        c.device.Unplug();
        c.pin.reset();
        c.filter.reset();
        c.sparePin.reset();
        c.spareFilter.reset();
        break;
    case 2:
        c.device.Power(PowerDeviceD3);
        break;
    case 3:
        c.device.Power(PowerDeviceD0);
        break;
    }
}

void Format(fuzz::Reader& in, Context& c) {
    std::vector<BYTE> format;
    if (in.Byte() % 2 == 0) {
        const ULONG pinId = in.Byte() % 2;
        const uint8_t channels = in.Byte();
        const uint8_t bits = in.Byte();
        const uint8_t rate = in.Byte();
        if (c.filter) {
            format = IntersectedFormat(c, pinId, channels, bits, rate);
        }
    } else {
        format = in.Bytes(std::min<size_t>(in.Word16(), kMaxValue));
    }
    if (c.pin) {
        const PinSnapshot before = Snapshot(c, Step::Format);
        const NTSTATUS status =
            c.pin->SetFormat(format.empty() ? nullptr : format.data(), static_cast<ULONG>(format.size()));
        CheckStep(c, "format set", Step::Format, before, status);
    }
}

// --- Both directions, and an ASIO client beside them -------------------------------------------

// A render subdevice's name ends in "Out", its two-digit number and "Wave".
bool IsRender(const std::u16string& name) {
    constexpr size_t kTail = sizeof("Out00Wave") - 1;
    return name.size() >= kTail && name.compare(name.size() - kTail, 3, u"Out") == 0;
}

// What every node of the topology filter answers, with the device's own answers.
std::vector<fuzz::NodeAnswer> NodeValues(Context& c) {
    if (!c.topology) {
        return {};
    }
    return fuzz::NodeValues([&c](const std::vector<uint8_t>& request, size_t valueSize) {
        fuzz::NodeAnswer a;
        a.value.assign(valueSize, 0);
        fuzz::AnswerScript& answers = *c.device.Simulated().answers;
        answers.Pause(true);
        a.status = c.topology->Property(request.data(), static_cast<ULONG>(request.size()), a.value.data(),
                                        static_cast<ULONG>(a.value.size()))
                       .status;
        answers.Pause(false);
        return a;
    });
}

// A device-side step; an interrupt whose reads got only bad answers leaves the nodes as they were.
void DeviceStep(fuzz::Reader& in, Context& c) {
    const uint8_t operation = in.Byte();
    // Packet scripts, failed transfers and feedback change what the stream moves by.
    const int kind = operation % fuzz::DeviceSide::kOperations;
    c.packetsDisturbed = c.packetsDisturbed || kind == 0 || kind == 2 || kind == 3;
    const bool interrupt = kind == 1 && !c.device.Simulated().answers->Empty();
    std::vector<fuzz::NodeAnswer> before;
    if (interrupt) {
        before = NodeValues(c);
    }
    Take(c);
    c.side.Operate(operation, in);
    if (!interrupt) {
        return;
    }
    const std::vector<fuzz::AnswerScript::Given> given = Take(c);
    const bool onlyBad = !given.empty() && std::all_of(given.begin(), given.end(),
                                                       [](const fuzz::AnswerScript::Given& g) { return g.bad; });
    if (onlyBad && NodeValues(c) != before) {
        Fault("device side", "a bad device answer to a read after an interrupt changed a node's value", STATUS_SUCCESS);
    }
}

void ReapAsio(Context& c) {
    c.asio.pending.remove_if([](AsioPending& p) { return KeReadStateEvent(&p.done) != 0; });
}

void CloseAsio(Context& c) {
    if (!c.asio.file) {
        return;
    }
    kmodel::ProcessContext in(*c.asio.process);
    fuzz::SendFileRequest(c.device.Fdo(), c.asio.file.get(), IRP_MJ_CLEANUP);
    fuzz::SendFileRequest(c.device.Fdo(), c.asio.file.get(), IRP_MJ_CLOSE);
    c.asio.file.reset();
}

void OpenAsio(Context& c, bool clientName) {
    CloseAsio(c);
    c.asio.file = std::make_unique<FILE_OBJECT>();
    c.asio.name = clientName ? u"\\DVASIOPrivateInterface" : u"DVASIOPrivateInterface";
    c.asio.file->FileName.Buffer = const_cast<PWSTR>(c.asio.name.c_str());
    c.asio.file->FileName.Length = c.asio.file->FileName.MaximumLength =
        static_cast<USHORT>(c.asio.name.size() * sizeof(WCHAR));
    kmodel::ProcessContext in(*c.asio.process);
    if (!NT_SUCCESS(fuzz::SendFileRequest(c.device.Fdo(), c.asio.file.get(), IRP_MJ_CREATE))) {
        c.asio.file.reset();
    }
}

void AsioRequest(fuzz::Reader& in, Context& c) {
    const std::vector<ULONG>& codes = fuzz::AsioCodes();
    const ULONG code = codes[in.Byte() % codes.size()];
    const size_t words = in.Byte() % 16;
    std::vector<UCHAR> input = in.Bytes(4 * words);
    input.resize(4 * words);
    const ULONG outLength = in.Byte();
    if ((in.Byte() & 1) != 0 && words != 0) {
        const auto handle = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(c.asio.event));
        std::memcpy(input.data(), &handle, 4);
    }
    if (!c.asio.file) {
        return;
    }
    AsioPending& p = c.asio.pending.emplace_back();
    p.output.assign(outLength, 0);
    KeInitializeEvent(&p.done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, c.device.Fdo(), input.empty() ? nullptr : input.data(),
                                             static_cast<ULONG>(input.size()),
                                             outLength != 0 ? p.output.data() : nullptr, outLength, FALSE, &p.done,
                                             &p.io);
    if (irp == nullptr) {
        c.asio.pending.pop_back();
        return;
    }
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = c.asio.file.get();
    IoGetNextIrpStackLocation(irp)->FileObject = c.asio.file.get();
    kmodel::ProcessContext context(*c.asio.process);
    if (NT_SUCCESS(IoCallDriver(c.device.Fdo(), irp))) {
        c.lastOpenRate.reset(); // the ASIO streams program the clock their own way
    }
}

void Beside(fuzz::Reader& in, Context& c, int operation) {
    switch (operation) {
    case 0:
        if (c.spareFilter) {
            std::swap(c.filter, c.spareFilter);
            std::swap(c.pin, c.sparePin);
        }
        break;
    case 1:
        OpenAsio(c, in.Byte() % 2 == 0);
        break;
    case 2:
        AsioRequest(in, c);
        break;
    case 3:
        CloseAsio(c);
        break;
    }
}

// The shared clock after a step.
void CheckClock(Context& c) {
    if (!c.clock || !c.device.Bus().Plugged()) {
        return;
    }
    Take(c);
    const std::optional<ULONG> clockRate = c.device.Simulated().model->ClockRate(*c.clock);
    const bool running = (c.pin && c.pin->State() == KSSTATE_RUN) || (c.sparePin && c.sparePin->State() == KSSTATE_RUN);
    if (!running || !clockRate) {
        return;
    }
    if (c.pin && c.sparePin && c.pin->State() == KSSTATE_RUN && c.sparePin->State() == KSSTATE_RUN &&
        PinRate(c.pin.get()) != PinRate(c.sparePin.get())) {
        static bool noted = false;
        if (!noted) {
            noted = true;
            std::fprintf(stderr, "fuzz note: both directions run on one clock at two rates (%u and %u Hz), the clock at %u Hz\n",
                         static_cast<unsigned>(PinRate(c.pin.get())), static_cast<unsigned>(PinRate(c.sparePin.get())),
                         static_cast<unsigned>(*clockRate));
        }
    }
    if (c.lastOpenRate && !c.rateScripted && *clockRate != *c.lastOpenRate) {
        std::fprintf(stderr, "fuzz: the shared clock runs at %u Hz, the last open at %u Hz\n",
                     static_cast<unsigned>(*clockRate), static_cast<unsigned>(*c.lastOpenRate));
        std::abort();
    }
}

void OperateOne(fuzz::Reader& in, Context& c, uint8_t operation);

void Operate(fuzz::Reader& in, Context& c) {
    const uint8_t operation = in.Byte();
    if (operation >= kBesideFirst) {
        Beside(in, c, (operation - kBesideFirst) % kBesideOperations);
        ReapAsio(c);
        CheckClock(c);
        return;
    }
    OperateOne(in, c, operation);
    ReapAsio(c);
    CheckClock(c);
}

void OperateOne(fuzz::Reader& in, Context& c, uint8_t operation) {
    pcmodel::Filter* filter = c.filter.get();
    std::unique_ptr<pcmodel::Pin>& pin = c.pin;
    std::vector<uint8_t> request;
    std::vector<uint8_t> value;
    switch (operation % kOperations) {
    case 0:
        in.Property(&request, &value);
        if (filter) {
            PropertyRequest(c, *filter, false, request, value);
        }
        break;
    case 1:
        in.Property(&request, &value);
        if (pin) {
            PropertyRequest(c, *pin, true, request, value);
        }
        break;
    case 2: {
        const ULONG pinId = in.Byte();
        const size_t count = in.Byte() % 5;
        const ULONG outputSize = std::min<ULONG>(in.Word16(), kMaxValue);
        std::vector<std::vector<BYTE>> ranges;
        for (size_t i = 0; i < count; ++i) {
            ranges.push_back(in.Bytes(std::min<size_t>(in.Word16(), kMaxValue)));
        }
        if (filter) {
            Unchanged(c, "data intersection", [&] { return Intersection(filter, pinId, ranges, outputSize); });
        }
        break;
    }
    case 3: {
        const ULONG pinId = in.Byte();
        std::vector<uint8_t> format = in.Bytes(std::min<size_t>(in.Word16(), kMaxValue));
        // Port class reads a whole KSDATAFORMAT header; a shorter format is the client's
        // malformed create, which the port refuses before the miniport sees it.
        if (format.size() < sizeof(KSDATAFORMAT)) {
            format.resize(sizeof(KSDATAFORMAT));
        }
        pin.reset();
        if (filter) {
            CreatePin(c, "pin create", pinId, format);
        }
        break;
    }
    case 4: {
        const KSSTATE state = static_cast<KSSTATE>(in.Byte() % 4);
        if (pin) {
            SetPinState(c, "state", state);
        }
        break;
    }
    case 5: {
        const ULONG notifications = in.Byte();
        const ULONG size = in.Word32();
        if (pin) {
            const PinSnapshot before = Snapshot(c, Step::Other);
            const NTSTATUS status = notifications == 0 ? pin->AllocateBuffer(size)
                                                       : pin->AllocateBufferWithNotification(notifications, size);
            CheckStep(c, "buffer", Step::Other, before, status);
        }
        break;
    }
    case 6: {
        const int ms = in.Byte() % 128;
        kmodel::AdvanceTime(std::chrono::milliseconds(ms));
        if (pin) {
            KSAUDIO_POSITION position{};
            pin->GetPosition(&position);
        }
        break;
    }
    case 7: {
        const ULONG packet = in.Word32();
        const DWORD flags = in.Word32();
        const ULONG eos = in.Word32();
        if (pin) {
            ULONG number = 0;
            DWORD readFlags = 0;
            ULONG64 counter = 0;
            BOOL more = FALSE;
            pin->GetReadPacket(&number, &readFlags, &counter, &more);
            if (NT_SUCCESS(pin->SetWritePacket(packet, flags, eos)) && (flags & kWritePacketEndOfStream) != 0) {
                c.packetsDisturbed = true; // the position stops at the stream's end
            }
            ULONG count = 0;
            pin->GetPacketCount(&count);
            KSAUDIO_PRESENTATION_POSITION presentation{};
            pin->GetPresentationPosition(&presentation);
        }
        break;
    }
    case 8:
        Stream(in, c);
        break;
    case 9:
        DeviceStep(in, c);
        break;
    case 10:
        c.packetsDisturbed = true;
        Removal(in, c);
        break;
    case 11:
        if (pin) {
            if (in.Byte() % 2 == 0) {
                pin->RegisterNotification();
            } else {
                pin->UnregisterNotification();
            }
        }
        break;
    case 12:
        Format(in, c);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::vector<fuzz::NamedDevice>& devices = fuzz::WaveDevices();
    fuzz::ResetPlatform();
    {
        fuzz::AdapterDevice device(devices[data[0] % devices.size()].Input());
        const std::vector<std::u16string> names = NT_SUCCESS(device.Start()) ? device.WaveFilters()
                                                                               : std::vector<std::u16string>{};
        if (!names.empty()) {
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            const std::u16string& chosen = names[data[1] % names.size()];
            Context c(device, pcmodel::Filter::Open(chosen, &status));
            const auto it = std::find_if(names.begin(), names.end(),
                                         [&](const std::u16string& n) { return IsRender(n) != IsRender(chosen); });
            if (it != names.end()) {
                c.spareFilter = pcmodel::Filter::Open(*it, &status);
            }
            c.topology = pcmodel::Filter::Open(u"GlobalTopo", &status);
            const usbsim::UacHeadset& model = *device.Simulated().model;
            c.featureUnits = FeatureUnits(model.Descriptors().configuration);
            std::vector<UCHAR> clocks;
            for (int id = 1; id < 256; ++id) {
                if (model.ClockRate(static_cast<UCHAR>(id))) {
                    clocks.push_back(static_cast<UCHAR>(id));
                }
            }
            if (clocks.size() == 1) {
                c.clock = clocks[0];
            }
            fuzz::Reader in(data + 2, size - 2);
            for (size_t n = 0; c.filter && n < kMaxOperations && in.More(); ++n) {
                Operate(in, c);
            }
            // The cleanup ends what the ASIO client still has pending.
            CloseAsio(c);
            kmodel::RunUntilQuiescent();
            ReapAsio(c);
            if (!c.asio.pending.empty()) {
                std::fprintf(stderr, "fuzz: an ASIO request stayed pending after its file's cleanup\n");
                std::abort();
            }
            c.asio.process->Exit();
            c.pin.reset();
            c.filter.reset();
            c.sparePin.reset();
            c.spareFilter.reset();
            c.topology.reset();
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
