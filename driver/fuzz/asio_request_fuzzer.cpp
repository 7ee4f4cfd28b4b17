// The input drives the ASIO request table of an ASIO-capable headset (UAC 1.0 or 2.0) started
// through the driver's entry, as user-mode clients could, through the driver's own create,
// device-control, cleanup and close dispatchers: files opened in two processes (the second may
// hold the first one's files) on the names a client uses and on names that are no client's,
// requests of any length and content, start and stop with events of the processes, power
// changes that keep a stop pending, cancels, the clock (the streams run on it) and cleanup and
// close, and a process that ends while the other still holds its file; meanwhile the device plays
// its side as the input scripts it (packets, faults, interrupts, feedback, run-time answers) and
// may be pulled out, with a stop kept or not. Every answer is checked:
// with an output buffer, Information within its length, nothing past it touched, and no word of
// fresh or freed pool in what was copied back (the output is filled beforehand with a byte the
// pool never holds). Byte 0: the device (modulo kDevices). Then operations, at most kMaxOperations, each an
// operation byte (modulo kOperations) and its arguments:
//   0 request: file (byte, modulo kFiles), process (byte, modulo 2), code (byte: modulo the table's
//     codes, past them a code from the next 4 bytes), input length and output length (2 bytes
//     each, at most kMaxBuffer), a flags byte (bit 0: the first input word is an event handle of
//     the process), then the input bytes
//   1 open: file (byte: modulo kFiles, the file; divided by kFiles, modulo kFileNames, the name
//     its create carries); a file already open is cleaned up and closed first
//   2 cleanup and close: file
//   3 time: milliseconds to run the clock (one byte, modulo kMaxStepMs)
//   4 power: D0 for an even byte, D3 otherwise
//   5 cancel: the oldest pending request is cancelled
//   6 share: file, the second process gets a handle to it
//   7 exit: process (byte, modulo 2); its files that the other does not hold are cleaned up and
//     closed, then it ends (its views go) and a new process takes its place
//   8 device side: an operation of fuzz::DeviceSide (its byte, then its arguments)
//   9 pulled out (surprise removal): even, the clients keep their files; odd, they close them
// Operation bytes from kPnpFirst up are the rest of PnP and power ((byte - kPnpFirst) modulo
// kPnpOperations), in the order the PnP manager keeps: 0 query-stop, 1 stop (only after a
// query-stop that succeeded), 2 cancel-stop (after a query-stop, before a stop), 3 start (only
// after a stop), 4 query-remove, 5 cancel-remove (after a query-remove), 6 D1, 7 D2.
// The power changes are IRP_MN_SET_POWER requests to the adapter device, as the power manager
// sends them; after the device is pulled out none reach it, nor PnP requests.
//
// After each request the driver completed at once, the device-answer rule holds for what the ASIO
// path does on the device (the clock's rate, the endpoints' sampling frequency, the streaming
// interfaces' alternate settings, vendor request 7), with the answers to the requests the request
// itself sent (not those of a stream's control thread that recovers meanwhile):
//   - a write the device refused (a stalled class or vendor OUT request) during a request that
//     answered success is a fault, except where the driver ignores the answer on purpose: the
//     UAC 1.0 render endpoint's sampling-frequency write (the render ignores its result, the
//     capture returns it; many devices stall it) and vendor request 7 at the start and stop, whose
//     result is not looked at;
//   - a request that failed leaves what the table's reads answer as it was: the device object's
//     ASIO fields, the file's client record and whether it holds a buffer-switch event (read
//     directly: GetSampleTypes and GetLatencies change the record), and after a failed
//     CreateBuffers or StartStreaming the streaming interfaces are at the alternate settings they
//     had. One field changes on a failing request: GetBufferSize takes AsioLatency into the
//     record's LatencyIndex before a DSD rate it cannot size fails. A failing CreateBuffers leaves
//     OwnedFlag and ActiveClient as it found them;
//   - a PCM stream the driver reports started (StartStreaming's success, or any success after a
//     bad rate read) runs on the device at the rate of the buffers, on every streaming interface
//     the driver selected whose rate write the device did not refuse: the driver took no bad
//     rate answer and told the client no rate the device does not run at. Not when the script
//     answered a rate write with success for the model (the device said it took the rate and
//     did not), which no answer shows the driver; nor on a UAC 1.0 render endpoint whose rate
//     write the device refused at any earlier time (ignored as above, it runs on at its own rate
//     while its stream stays open).
#include "device_side.h"
#include "fuzz_devices.h"

#include "Adapter.h"
#include "AsioPrivate.h"
#include "fuzz_support.h"
#include "ready_devices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr size_t kMaxOperations = 64;
constexpr int kOperations = 10;
constexpr uint8_t kPnpFirst = 240;
constexpr int kPnpOperations = 8;
constexpr size_t kFiles = 3;
constexpr size_t kMaxBuffer = 512;
// Streams run on the clock: long steps cost much and find little more than short ones.
constexpr int kMaxStepMs = 64;
// The names a create carries: a client's (the ASIO interface's in any letter case), and names
// that are no client's: the interface's reference string without its separator, the other
// private interface, a name below the interface's, none. Port class answers those.
const char16_t* const kFileNames[] = {u"\\DVASIOPrivateInterface", u"\\dvasioPRIVATEinterface",
                                      u"DVASIOPrivateInterface",    u"\\DVEnumPrivateInterface",
                                      u"\\DVASIOPrivateInterface\\1", u""};
constexpr size_t kFileNameCount = sizeof(kFileNames) / sizeof(kFileNames[0]);
// The caller's output before a request: neither fresh (0xA5) nor freed (0xDD) nor zeroed pool.
constexpr UCHAR kOutputFill = 0x3C;
constexpr ULONG kFreshPoolWord = 0xA5A5A5A5;
constexpr ULONG kFreedPoolWord = 0xDDDDDDDD;

const std::vector<fuzz::NamedDevice>& Devices() {
    static const std::vector<fuzz::NamedDevice> devices = [] {
        std::vector<fuzz::NamedDevice> list;
        for (const usbsim::ready::ReadyDevice& d : {usbsim::ready::Uac1AsioHeadset(), usbsim::ready::Uac2AsioHeadset()}) {
            list.push_back({d.set.name, d.set, d.personality, d.speed});
        }
        return list;
    }();
    return devices;
}

// A request the driver kept pending, completed later by the driver.
struct Pending {
    KEVENT done;
    IO_STATUS_BLOCK io{};
    PIRP irp = nullptr;
    ULONG code = 0;
    ULONG inLength = 0;
    std::vector<UCHAR> output;
};

struct File {
    std::unique_ptr<FILE_OBJECT> object;
    std::u16string name; // the object's FileName
    bool held[2] = {}; // the processes with a handle to it
};

struct Context {
    explicit Context(fuzz::AdapterDevice& d) : device(d), side(d.Simulated()) {
        for (size_t p = 0; p < 2; ++p) {
            NewProcess(p);
        }
    }
    void NewProcess(size_t p) {
        processes[p] = std::make_unique<kmodel::UserProcess>();
        events[p] = processes[p]->CreateEvent(SynchronizationEvent);
    }
    fuzz::AdapterDevice& device;
    fuzz::DeviceSide side;
    std::unique_ptr<kmodel::UserProcess> processes[2];
    HANDLE events[2] = {};
    File files[kFiles];
    std::list<Pending> pending;
    bool unplugged = false;
    // Where the PnP manager's sequence stands.
    bool stopQueried = false, stopped = false, removeQueried = false;
    // UAC 1.0 render endpoints whose rate write the device refused at any time (a start, a power
    // restart, a recovery): the driver ignores it and the endpoint runs on at the
    // device's own rate for as long as the stream stays open, also through later requests.
    std::vector<UCHAR> renderRateRefused;
    // A rate write the script answered with success that the model never saw, at any time (a
    // start, the restart of a device a request woke): the device runs on at its old rate, which
    // no answer shows the driver, for as long as the stream stays open.
    bool rateWriteNotTaken = false;
};

// Notes the refused UAC 1.0 render rate writes, and rate writes the device said it took and did
// not, among answers given.
void NoteRefusedRenderRates(Context& c, const std::vector<fuzz::AnswerScript::Given>& given);

[[noreturn]] void Fault(const char* what, const Pending& p) {
    std::fprintf(stderr, "request 0x%X (in %u, out %zu): %s; status 0x%X, Information %zu\n",
                 static_cast<unsigned>(p.code), static_cast<unsigned>(p.inLength), p.output.size(), what,
                 static_cast<unsigned>(p.io.Status), static_cast<size_t>(p.io.Information));
    std::abort();
}

// A completed answer: with an output buffer the I/O manager copies Information bytes into it.
void CheckAnswer(const Pending& p) {
    const size_t out = p.output.size();
    if (out == 0 || NT_ERROR(p.io.Status)) {
        return;
    }
    if (p.io.Information > out) {
        Fault("Information past the output buffer", p);
    }
    for (size_t i = p.io.Information; i < out; ++i) {
        if (p.output[i] != kOutputFill) {
            Fault("a byte past Information changed", p);
        }
    }
    // Past the input the system buffer held pool: an answered word of it was never written.
    for (size_t at = (p.inLength + 3) & ~size_t(3); at + 4 <= p.io.Information; at += 4) {
        ULONG word = 0;
        std::memcpy(&word, p.output.data() + at, 4);
        if (word == kFreshPoolWord || word == kFreedPoolWord) {
            Fault("an answered word the driver did not write", p);
        }
    }
}

// --- The device-answer rule ----------------------------------------------------------------------

usbsim::UacHeadset& Model(Context& c) {
    return *c.device.Simulated().model;
}

// The audio streaming interfaces of the configuration (class 1, subclass 2).
std::vector<UCHAR> StreamingInterfaces(const std::vector<UCHAR>& configuration) {
    std::vector<UCHAR> interfaces;
    for (size_t p = 0; p + 6 < configuration.size() && configuration[p] >= 2; p += configuration[p]) {
        if (configuration[p + 1] == 0x04 && configuration[p + 5] == 0x01 && configuration[p + 6] == 0x02 &&
            std::find(interfaces.begin(), interfaces.end(), configuration[p + 2]) == interfaces.end()) {
            interfaces.push_back(configuration[p + 2]);
        }
    }
    return interfaces;
}

// The isochronous data endpoints (not feedback) of one alternate setting of an interface.
std::vector<UCHAR> DataEndpoints(const std::vector<UCHAR>& configuration, UCHAR interfaceNumber, UCHAR alternate) {
    std::vector<UCHAR> endpoints;
    bool inside = false;
    for (size_t p = 0; p + 3 < configuration.size() && configuration[p] >= 2; p += configuration[p]) {
        if (configuration[p + 1] == 0x04) {
            inside = configuration[p + 2] == interfaceNumber && configuration[p + 3] == alternate;
        } else if (inside && configuration[p + 1] == 0x05 && p + 3 < configuration.size() &&
                   (configuration[p + 3] & 0x03) == 0x01 && ((configuration[p + 3] >> 4) & 0x03) != 1) {
            endpoints.push_back(configuration[p + 2]);
        }
    }
    return endpoints;
}

// What the request table's reads answer from, read directly.
struct AsioState {
    ULONG defaultDepth = 0, lastDepth = 0, latency = 0, rate = 0, owned = 0;
    const void* active = nullptr;
    bool client = false;
    ULONG sampleType = 0, latencyIndex = 0, sampleRate = 0, mode = 0, hasBuffers = 0;
    bool switchEvent = false;
    std::vector<UCHAR> alternates; // the streaming interfaces' alternate settings on the device
};

// The names of the record and device fields in which two states differ; empty when they agree.
std::string FieldsThatDiffer(const AsioState& a, const AsioState& b) {
    std::string names;
    auto field = [&names](const char* name, bool same) {
        if (!same) {
            names += std::string(" ") + name;
        }
    };
    field("AsioDefaultBitDepth", a.defaultDepth == b.defaultDepth);
    field("AsioLastBitDepth", a.lastDepth == b.lastDepth);
    field("AsioLatency", a.latency == b.latency);
    field("AsioSampleRate", a.rate == b.rate);
    field("OwnedFlag", a.owned == b.owned);
    field("ActiveClient", a.active == b.active);
    field("(the file's record)", a.client == b.client);
    field("SampleType", a.sampleType == b.sampleType);
    field("LatencyIndex", a.latencyIndex == b.latencyIndex);
    field("SampleRate", a.sampleRate == b.sampleRate);
    field("Mode", a.mode == b.mode);
    field("HasBuffers", a.hasBuffers == b.hasBuffers);
    field("SwitchEvent", a.switchEvent == b.switchEvent);
    return names;
}

AsioState Snapshot(Context& c, PFILE_OBJECT file) {
    AsioState a;
    CUsbAudioDevice* d = c.device.Device();
    a.defaultDepth = d->AsioDefaultBitDepthValue();
    a.lastDepth = d->AsioLastBitDepthValue();
    a.latency = d->AsioLatencyValue();
    a.rate = d->AsioSampleRateValue();
    a.owned = d->AsioOwnedFlagValue();
    a.active = d->AsioActiveClientValue();
    if (const AsioClientRecord* r = d->AsioClientValue(file)) {
        a.client = true;
        a.sampleType = r->SampleType;
        a.latencyIndex = r->LatencyIndex;
        a.sampleRate = r->SampleRate;
        a.mode = r->Mode;
        a.hasBuffers = r->HasBuffers;
        a.switchEvent = r->SwitchEvent != nullptr;
    }
    for (UCHAR i : StreamingInterfaces(Model(c).Descriptors().configuration)) {
        a.alternates.push_back(Model(c).CurrentAlternateSetting(i));
    }
    return a;
}

const char* RequestName(ULONG code) {
    switch (code) {
    case IOCTL_DVASIO_0x803: return "GetSampleTypes (0x803)";
    case IOCTL_DVASIO_0x807: return "SetSampleType (0x807)";
    case IOCTL_DVASIO_0x80B: return "CanSampleRate (0x80B)";
    case IOCTL_DVASIO_0x80C: return "SetSampleRate (0x80C)";
    case IOCTL_DVASIO_0x80E: return "CreateBuffers (0x80E)";
    case IOCTL_DVASIO_0x810: return "StartStreaming (0x810)";
    case IOCTL_DVASIO_0x811: return "StopStreaming (0x811)";
    case IOCTL_DVASIO_0x814: return "CanMode and SetMode (0x814)";
    case IOCTL_DVASIO_0x815: return "SetMode (0x815)";
    default: return "request";
    }
}

[[noreturn]] void RuleFault(const char* what, ULONG code, NTSTATUS status, const usbsim::SetupPacket* setup = nullptr) {
    std::fprintf(stderr, "fuzz: %s 0x%X: %s; status 0x%X", RequestName(code), static_cast<unsigned>(code), what,
                 static_cast<unsigned>(status));
    if (setup != nullptr) {
        std::fprintf(stderr, " (device request type 0x%02X request 0x%02X value 0x%04X index 0x%04X)",
                     setup->bmRequestType, setup->bRequest, setup->wValue, setup->wIndex);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// A UAC 1.0 render endpoint's sampling-frequency write, whose result the render ignores.
bool IsRenderRateWrite(const usbsim::SetupPacket& s, const usbsim::UacHeadset& model) {
    return (s.bmRequestType & 0x80) == 0 && (s.bmRequestType & 0x1F) == 2 && (s.wIndex & 0x80) == 0 &&
           fuzz::IsRateRequest(s, model);
}

// Vendor request 7 at the ASIO start and stop, whose result is not looked at.
bool IsAsioSignal(const usbsim::SetupPacket& s) {
    return ((s.bmRequestType >> 5) & 3) == 2 && (s.bmRequestType & 0x80) == 0 && s.bRequest == 7;
}

void NoteRefusedRenderRates(Context& c, const std::vector<fuzz::AnswerScript::Given>& given) {
    for (const fuzz::AnswerScript::Given& g : given) {
        const UCHAR endpoint = static_cast<UCHAR>(g.setup.wIndex);
        if (!g.bad && (g.setup.bmRequestType & 0x80) == 0 && fuzz::IsRateRequest(g.setup, Model(c))) {
            c.rateWriteNotTaken = true;
        }
        if (g.bad && IsRenderRateWrite(g.setup, Model(c)) &&
            std::find(c.renderRateRefused.begin(), c.renderRateRefused.end(), endpoint) == c.renderRateRefused.end()) {
            c.renderRateRefused.push_back(endpoint);
        }
    }
}

// After a request completed at once with the given status.
void CheckDeviceAnswers(Context& c, ULONG code, NTSTATUS status, const AsioState& before, PFILE_OBJECT file,
                        const std::vector<fuzz::AnswerScript::Given>& given) {
    usbsim::UacHeadset& model = Model(c);
    bool badRateRead = false;
    // A rate write the script answered with success but the model never saw (a device that says it
    // took the rate and runs on at the old one): nothing the driver can tell from its answers.
    bool scriptedRateWrite = false;
    std::vector<UCHAR> refusedRateEndpoints; // UAC 1.0 endpoints whose rate write the device refused
    for (const fuzz::AnswerScript::Given& g : given) {
        const bool in = (g.setup.bmRequestType & 0x80) != 0;
        // What the device answered to rate writes decides the rates it runs at, whichever thread
        // sent them (the request itself, or the restart of the device it woke).
        if (!in && !g.bad && fuzz::IsRateRequest(g.setup, model)) {
            scriptedRateWrite = true;
        }
        if (!in && g.bad && (g.setup.bmRequestType & 0x1F) == 2 && fuzz::IsRateRequest(g.setup, model)) {
            refusedRateEndpoints.push_back(static_cast<UCHAR>(g.setup.wIndex));
        }
        // Only what the request sent counts for its answer: a stream's control thread may recover
        // (select the setting again and write the rate) while the request waits for the stream,
        // and a request that wakes the device leaves the restart to the power path.
        if (g.thread != std::this_thread::get_id() || !g.bad) {
            continue;
        }
        if (in) {
            badRateRead = badRateRead || fuzz::IsRateRequest(g.setup, model);
            continue;
        }
        if (NT_SUCCESS(status) && !IsRenderRateWrite(g.setup, model) && !IsAsioSignal(g.setup)) {
            RuleFault("a write the device refused answered success", code, status, &g.setup);
        }
    }
    const AsioState after = Snapshot(c, file);
    if (!NT_SUCCESS(status)) {
        AsioState expected = before;
        if (code == IOCTL_DVASIO_0x80D && expected.client) {
            expected.latencyIndex = before.latency; // GetBufferSize takes it first
        }
        // The settings are the requests' that select them, which no stream runs beside (no
        // recovery moves them meanwhile); other requests wait for running streams.
        if (code != IOCTL_DVASIO_0x80E && code != IOCTL_DVASIO_0x810) {
            expected.alternates = after.alternates;
        }
        if (after.alternates != expected.alternates) {
            RuleFault("a failed request left a streaming interface at another alternate setting", code, status);
        }
        const std::string changed = FieldsThatDiffer(after, expected);
        if (!changed.empty()) {
            RuleFault(("a failed request changed what the table's reads answer:" + changed).c_str(), code, status);
        }
        return;
    }
    // A PCM stream reported started runs on the device at the rate of its buffers.
    if (code != IOCTL_DVASIO_0x810 && !badRateRead) {
        return;
    }
    CUsbAudioDevice* d = c.device.Device();
    const AsioClientRecord* owner = d->AsioActiveClientValue();
    if (c.unplugged || scriptedRateWrite || c.rateWriteNotTaken || !d->AsioStreamingOn() || owner == nullptr ||
        owner->Mode != kAsioModePcm) {
        return;
    }
    const std::vector<UCHAR>& configuration = model.Descriptors().configuration;
    for (UCHAR i : StreamingInterfaces(configuration)) {
        const UCHAR alternate = model.CurrentAlternateSetting(i);
        if (alternate == 0) {
            continue;
        }
        for (UCHAR endpoint : DataEndpoints(configuration, i, alternate)) {
            if (std::find(refusedRateEndpoints.begin(), refusedRateEndpoints.end(), endpoint) !=
                    refusedRateEndpoints.end() ||
                std::find(c.renderRateRefused.begin(), c.renderRateRefused.end(), endpoint) !=
                    c.renderRateRefused.end()) {
                continue;
            }
            if (model.StreamRate(endpoint) != owner->SampleRate) {
                RuleFault(badRateRead ? "after a bad rate answer the stream runs on the device at another rate than "
                                        "the buffers'"
                                      : "the started stream runs on the device at another rate than the buffers'",
                          code, status);
            }
        }
    }
}

// A create, cleanup or close of the file in the process.
NTSTATUS SendFileRequest(Context& c, FILE_OBJECT* file, UCHAR major, size_t process) {
    kmodel::ProcessContext in(*c.processes[process]);
    return fuzz::SendFileRequest(c.device.Fdo(), file, major);
}

// The last handle goes: the cleanup and the close run in the process that held it.
void CloseIn(Context& c, File& f, size_t process) {
    SendFileRequest(c, f.object.get(), IRP_MJ_CLEANUP, process);
    SendFileRequest(c, f.object.get(), IRP_MJ_CLOSE, process);
    f.object.reset();
    f.held[0] = f.held[1] = false;
}

void Close(Context& c, File& f) {
    if (f.object) {
        CloseIn(c, f, f.held[0] ? 0 : 1);
    }
}

// The process's handles go with it; its views go with its address space, also those of buffers
// whose file the other process still holds.
void Exit(Context& c, size_t process) {
    bool heldElsewhere = false;
    for (File& f : c.files) {
        if (!f.object || !f.held[process]) {
            continue;
        }
        if (f.held[1 - process]) {
            f.held[process] = false;
            heldElsewhere = true;
        } else {
            CloseIn(c, f, process);
        }
    }
    c.processes[process]->Exit(heldElsewhere);
    c.NewProcess(process);
}

void Open(Context& c, File& f, const char16_t* name) {
    Close(c, f);
    f.object = std::make_unique<FILE_OBJECT>();
    f.name = name;
    f.object->FileName.Buffer = const_cast<PWSTR>(f.name.c_str());
    f.object->FileName.Length = f.object->FileName.MaximumLength =
        static_cast<USHORT>(f.name.size() * sizeof(WCHAR));
    if (!NT_SUCCESS(SendFileRequest(c, f.object.get(), IRP_MJ_CREATE, 0))) {
        f.object.reset();
        return;
    }
    f.held[0] = true;
}

void Request(fuzz::Reader& in, Context& c) {
    File& f = c.files[in.Byte() % kFiles];
    const size_t process = in.Byte() % 2;
    const uint8_t pick = in.Byte();
    const std::vector<ULONG>& codes = fuzz::AsioCodes();
    const ULONG code = pick < codes.size() * 8 ? codes[pick % codes.size()] : in.Word32();
    const ULONG inLength = in.Word16() % (kMaxBuffer + 1);
    const ULONG outLength = in.Word16() % (kMaxBuffer + 1);
    const uint8_t flags = in.Byte();
    std::vector<UCHAR> input = in.Bytes(inLength);
    input.resize(inLength);
    if ((flags & 1) != 0 && inLength >= 4) {
        const auto handle = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(c.events[process]));
        std::memcpy(input.data(), &handle, 4);
    }
    // Only the file's processes reach it.
    if (!f.object || !f.held[process]) {
        return;
    }
    Pending& p = c.pending.emplace_back();
    p.code = code;
    p.inLength = inLength;
    p.output.assign(outLength, kOutputFill);
    KeInitializeEvent(&p.done, NotificationEvent, FALSE);
    p.irp = IoBuildDeviceIoControlRequest(code, c.device.Fdo(), inLength != 0 ? input.data() : nullptr, inLength,
                                          outLength != 0 ? p.output.data() : nullptr, outLength, FALSE, &p.done,
                                          &p.io);
    if (p.irp == nullptr) {
        c.pending.pop_back();
        return;
    }
    p.irp->RequestorMode = UserMode;
    p.irp->Tail.Overlay.OriginalFileObject = f.object.get();
    IoGetNextIrpStackLocation(p.irp)->FileObject = f.object.get();
    kmodel::ProcessContext context(*c.processes[process]);
    p.irp->IoStatus.Information = 0;
    // The rule is the ASIO request table's: a file of another name goes to port class.
    const bool asio = c.device.Device() != nullptr && RtlEqualUnicodeString(&f.object->FileName, &AsioFileName, TRUE);
    const AsioState before = asio ? Snapshot(c, f.object.get()) : AsioState{};
    NoteRefusedRenderRates(c, c.device.Simulated().answers->TakeGiven());
    // The dispatcher completes what it does not keep.
    const NTSTATUS status = IoCallDriver(c.device.Fdo(), p.irp);
    const std::vector<fuzz::AnswerScript::Given> given = c.device.Simulated().answers->TakeGiven();
    NoteRefusedRenderRates(c, given);
    if (asio && status != STATUS_PENDING) {
        CheckDeviceAnswers(c, code, status, before, f.object.get(), given);
    }
}

// The rest of PnP and power, in the PnP manager's order.
void PnpOperation(Context& c, int operation) {
    if (c.unplugged) {
        return;
    }
    switch (operation) {
    case 0:
        if (!c.stopped) {
            c.stopQueried = NT_SUCCESS(c.device.Pnp(IRP_MN_QUERY_STOP_DEVICE));
        }
        break;
    case 1:
        if (c.stopQueried && !c.stopped) {
            c.device.Pnp(IRP_MN_STOP_DEVICE);
            c.stopped = true;
            c.stopQueried = false;
        }
        break;
    case 2:
        if (c.stopQueried) {
            c.device.Pnp(IRP_MN_CANCEL_STOP_DEVICE);
            c.stopQueried = false;
        }
        break;
    case 3:
        if (c.stopped) {
            c.device.Start();
            c.stopped = false;
        }
        break;
    case 4:
        if (!c.stopped) {
            c.removeQueried = NT_SUCCESS(c.device.Pnp(IRP_MN_QUERY_REMOVE_DEVICE)) || c.removeQueried;
        }
        break;
    case 5:
        if (c.removeQueried) {
            c.device.Pnp(IRP_MN_CANCEL_REMOVE_DEVICE);
            c.removeQueried = false;
        }
        break;
    case 6:
        c.device.Power(PowerDeviceD1);
        break;
    case 7:
        c.device.Power(PowerDeviceD2);
        break;
    }
}

// Requests the driver has completed are forgotten.
void Reap(Context& c) {
    c.pending.remove_if([](Pending& p) {
        if (KeReadStateEvent(&p.done) == 0) {
            return false;
        }
        CheckAnswer(p);
        return true;
    });
}

void Operate(fuzz::Reader& in, Context& c) {
    const uint8_t operation = in.Byte();
    if (operation >= kPnpFirst) {
        PnpOperation(c, (operation - kPnpFirst) % kPnpOperations);
        Reap(c);
        return;
    }
    switch (operation % kOperations) {
    case 0:
        Request(in, c);
        break;
    case 1: {
        const uint8_t pick = in.Byte();
        Open(c, c.files[pick % kFiles], kFileNames[pick / kFiles % kFileNameCount]);
        break;
    }
    case 2:
        Close(c, c.files[in.Byte() % kFiles]);
        break;
    case 3:
        kmodel::AdvanceTime(std::chrono::milliseconds(in.Byte() % kMaxStepMs));
        break;
    case 4:
        c.device.Power(in.Byte() % 2 == 0 ? PowerDeviceD0 : PowerDeviceD3);
        break;
    case 5:
        if (!c.pending.empty()) {
            IoCancelIrp(c.pending.front().irp);
        }
        break;
    case 6: {
        File& f = c.files[in.Byte() % kFiles];
        f.held[1] = f.object != nullptr;
        break;
    }
    case 7:
        Exit(c, in.Byte() % 2);
        break;
    case 8:
        c.side.Operate(in.Byte(), in);
        break;
    case 9: {
        const bool close = in.Byte() % 2 != 0;
        c.device.Unplug();
        c.unplugged = true;
        if (close) {
            for (File& f : c.files) {
                Close(c, f);
            }
        }
        break;
    }
    }
    Reap(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fuzz::ResetPlatform();
    {
        fuzz::AdapterDevice device(Devices()[data[0] % Devices().size()].Input());
        if (NT_SUCCESS(device.Start()) && device.Device() != nullptr) {
            fuzz::Reader in(data + 1, size - 1);
            Context c(device);
            for (size_t n = 0; n < kMaxOperations && in.More(); ++n) {
                Operate(in, c);
            }
            // The files' cleanup ends what is still pending on them.
            for (File& f : c.files) {
                Close(c, f);
            }
            kmodel::RunUntilQuiescent();
            Reap(c);
            if (!c.pending.empty()) {
                std::fprintf(stderr, "a request stayed pending after its file's cleanup\n");
                std::abort();
            }
            for (auto& p : c.processes) {
                p->Exit();
            }
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
