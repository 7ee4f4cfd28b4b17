// The input is a headset as the device access layer meets it through its two libraries, and the
// program's calls into the layer. The configuration library Pemblor and the HID library Trusket
// are served by this target (LoadLibraryW of their files finds them): their answers are what the
// input holds, whatever their lengths and contents.
//
// The input is chunks (a type byte, a 16-bit little-endian length cut to what is left, the
// bytes):
//   1 endpoint: flow (1 byte), then the EndpointHandle (16 bytes); GetDeviceCount of a flow counts
//     its endpoint chunks, GetDeviceById answers them in order
//   2 control answer: endpoint id (4 bytes, 0 for every endpoint), result (1 byte, signed), name
//     length (1 byte), the name (ASCII), then the bytes PropertyControl reads write into the
//     value buffer (the library's text is wide characters)
//   3 library answers: CreateDeviceList's result (1 byte), GetDeviceCount's result (1 byte) and,
//     when 8 more bytes follow, the counts of render and capture it answers instead
//   4 HID answer: result (1 byte), then the bytes the next GetInputReport or GetInputFeature
//     writes (at most the length asked)
//   5 the program's calls (see Call); 6 settings: Windows Vista or later (bit 0), no HID library
//     (bit 1), no configuration library (bit 2), then the last page's name choice
// Without control answers for a control, its reads and writes answer 1 (the control is missing).
//
// After each call the layer holds to what its callers rely on: a read that failed leaves the
// caller's buffer as it was, and a read or write the library refused is not answered as success
// (one refused call among several is enough); a default endpoint that one of its two writes
// refused stays as it was;
// a write the library refused leaves the cached value as it was; the headphone-speaker switch
// takes the device's byte only from a feature report the library delivered. At the end the object
// releases both libraries, stops its timer and leaves no file open.
#include "FuzzSupport.h"
#include "FuzzSystem.h"

#include "device/DriverInstance.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxCalls = 64;
constexpr size_t kLibraryBuffer = 1024; // PropertyControl's value and argument buffers

struct ControlAnswer {
    uint32_t endpoint = 0;
    int32_t result = 0;
    std::wstring name;
    std::vector<uint8_t> bytes;
};

struct HidAnswer {
    int32_t result = 0;
    std::vector<uint8_t> bytes;
};

// What the libraries answer and what they were asked, for the one input.
struct Headset {
    std::vector<EndpointHandle> endpoints[2];
    std::vector<ControlAnswer> controls;
    int32_t createResult = 0;
    int32_t countResult = 0;
    bool countGiven = false;
    uint32_t counts[2] = {};
    std::deque<HidAnswer> hid;
    // Per call of the program: the library's read and write answers, the writes' values.
    std::vector<int32_t> reads;
    std::vector<int32_t> writes;
    std::vector<std::pair<std::wstring, int32_t>> written;
    std::vector<std::vector<uint8_t>> reports; // output reports and features sent
    bool hidFailed = false;
    int hidFeatureReads = 0;
    uint8_t lastFeatureSwitch = 0;
};

Headset* g_headset = nullptr;

int32_t CreateDeviceList() { return g_headset->createResult; }

int32_t GetDeviceCount(uint32_t flow, uint32_t* count) {
    if (flow > 1 || count == nullptr) {
        return -1;
    }
    *count = g_headset->countGiven ? g_headset->counts[flow] : static_cast<uint32_t>(g_headset->endpoints[flow].size());
    return g_headset->countResult;
}

int32_t GetDeviceById(uint32_t flow, uint32_t index, EndpointHandle* handle) {
    if (flow > 1 || index >= g_headset->endpoints[flow].size()) {
        return -1;
    }
    *handle = g_headset->endpoints[flow][index];
    return 0;
}

int32_t PropertyControl(EndpointHandle endpoint, const wchar_t* control, void** value, void** args, uint8_t write) {
    const ControlAnswer* answer = nullptr;
    for (const ControlAnswer& a : g_headset->controls) {
        if ((a.endpoint == 0 || a.endpoint == endpoint.Id) && control != nullptr && a.name == control) {
            answer = &a;
            break;
        }
    }
    const int32_t result = answer != nullptr ? answer->result : 1;
    if (write) {
        g_headset->writes.push_back(result);
        int32_t v = 0;
        if (value != nullptr && *value != nullptr) {
            std::memcpy(&v, *value, sizeof v);
        }
        g_headset->written.emplace_back(control != nullptr ? control : L"", v);
        return result;
    }
    g_headset->reads.push_back(result);
    if (answer != nullptr && value != nullptr && *value != nullptr && !answer->bytes.empty()) {
        std::memcpy(*value, answer->bytes.data(), std::min(answer->bytes.size(), kLibraryBuffer));
    }
    (void)args;
    return result;
}

int32_t Zero() { return 0; }
int32_t InitWithGuid(GUID) { return 0; }
int32_t RegisterCallback(PemblorEventCallback, void*) { return 0; }
int32_t PlayTestSound(const wchar_t*, uint32_t, EndpointHandle) { return 0; }
int32_t ShowAsio(GUID) { return 0; }
int32_t Listen(EndpointHandle) { return 0; }

int32_t HidInit(HWND, uint16_t, uint16_t, uint32_t, uint32_t) { return g_headset->hidFailed ? 0 : 1; }
int32_t HidEnable(uint32_t, uint32_t, void*) { return 1; }
int32_t HidSend(uint8_t* report, uint32_t length) {
    g_headset->reports.emplace_back(report, report + length);
    return 1;
}
int32_t HidRead(uint8_t* report, uint32_t length) {
    if (g_headset->hid.empty()) {
        return 0;
    }
    HidAnswer answer = std::move(g_headset->hid.front());
    g_headset->hid.pop_front();
    if (!answer.bytes.empty()) {
        std::memcpy(report, answer.bytes.data(), std::min<size_t>(answer.bytes.size(), length));
    }
    return answer.result;
}
int32_t HidReadFeature(uint8_t* report, uint32_t length) {
    ++g_headset->hidFeatureReads;
    const int32_t result = HidRead(report, length);
    g_headset->lastFeatureSwitch = length > 3 ? report[3] : 0;
    return result;
}

template <typename Fn>
FARPROC Proc(Fn fn) {
    return reinterpret_cast<FARPROC>(fn);
}

FARPROC PemblorExport(const char* name) {
    const std::string n = name;
    if (n == "PemblorInit" || n == "PemblorUnInit" || n == "StopTestSound" || n == "CloseTestSound") return Proc(&Zero);
    if (n == "PemblorInitWithGUID") return Proc(&InitWithGuid);
    if (n == "CreateDeviceList") return Proc(&CreateDeviceList);
    if (n == "GetDeviceCount") return Proc(&GetDeviceCount);
    if (n == "GetDeviceById") return Proc(&GetDeviceById);
    if (n == "PropertyControl") return Proc(&PropertyControl);
    if (n == "RegisterCallbackFunction") return Proc(&RegisterCallback);
    if (n == "PlayTestSound") return Proc(&PlayTestSound);
    if (n == "ShowAsioPanel") return Proc(&ShowAsio);
    if (n == "RunListen2Device" || n == "StopListen2Device") return Proc(&Listen);
    return nullptr;
}

FARPROC TrusketExport(const char* name) {
    const std::string n = name;
    if (n == "TrusketInit") return Proc(&HidInit);
    if (n == "TrusketFunctionEnableControl") return Proc(&HidEnable);
    if (n == "TrusketSetOutputReport" || n == "TrusketSetOutputFeature") return Proc(&HidSend);
    if (n == "TrusketGetInputReport") return Proc(&HidRead);
    if (n == "TrusketGetInputFeature") return Proc(&HidReadFeature);
    if (n == "TrusketClose") return Proc(&Zero);
    return nullptr;
}

const wchar_t* const kPages[] = {L"Speaker", L"SpeakerDTSNeoPC", L"HeadPhone", L"HeadPhoneEQ", L"MicIn",
                                 L"MicInQuibMagicVoice", L"LineIn", L"SPDIFOut", L"Headset", L"PanelLEDLight",
                                 L"FrontHeadPhone", L"StereoMix", L"HDMI", L"SpeakerQuarter", L"Bogus", L""};
constexpr size_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);

class Host final : public IDeviceHost {
public:
    bool vista = true;
    std::wstring lastPage;
    std::wstring GetInstallFolder() const override { return L"C:\\Program\\"; }
    std::wstring GetDataFolder() const override { return fuzz::kFolder; }
    bool IsVistaOrLater() const override { return vista; }
    std::wstring GetLastApoName() const override { return lastPage; }
    void SetAudioDevice(const std::wstring&) override {}
    int GetSettingInt(const std::wstring&) const override { return 1; }
};

// Reads the calls' bytes front to back; past the end every read answers zeros.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool More() const { return at_ < bytes_.size(); }
    uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    uint16_t Word16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Word32() { return Word16() | static_cast<uint32_t>(Word16()) << 16; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// A caller's buffer of exactly its size on the heap, filled with a pattern a read must keep
// when it fails.
struct Buffer {
    explicit Buffer(size_t size) : bytes(size, 0xC5) {}
    bool Untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xC5; });
    }
    void* Data() { return bytes.empty() ? nullptr : bytes.data(); }
    std::vector<uint8_t> bytes;
};

struct Session {
    Headset& headset;
    CDriverInstance& layer;
    HWND window = nullptr;
    std::vector<std::wstring> names;
};

const std::wstring& Name(Session& s, uint8_t pick) { return s.names[pick % s.names.size()]; }

// A read through one of the layer's getters: 0 the current endpoint, 1 an endpoint type, 2 the
// main render, 3 the default render, 4 the default capture.
int Get(Session& s, uint8_t variant, uint32_t endpointType, const std::wstring& name, Buffer& value, uint32_t type,
        uint32_t size, Buffer* args, uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) {
    void* v = value.Data();
    void* a = args != nullptr ? args->Data() : nullptr;
    void** pa = args != nullptr ? &a : nullptr;
    switch (variant % 5) {
    case 0: return s.layer.GetControl(name, &v, type, size, pa, argsType, argsSize, updateCache, fromCache);
    case 1:
        return s.layer.GetControlByType(endpointType, name, &v, type, size, pa, argsType, argsSize, updateCache,
                                        fromCache);
    case 2: return s.layer.GetControlOnMainRender(name, &v, type, size, pa, argsType, argsSize, updateCache, fromCache);
    case 3:
        return s.layer.GetControlOnDefaultRender(name, &v, type, size, pa, argsType, argsSize, updateCache, fromCache);
    default:
        return s.layer.GetControlOnDefaultCapture(name, &v, type, size, pa, argsType, argsSize, updateCache, fromCache);
    }
}

int Set(Session& s, uint8_t variant, uint32_t endpointType, const std::wstring& name, const Buffer& value,
        uint32_t type, uint32_t size, const Buffer* args, uint32_t argsType, uint32_t argsSize) {
    const void* v = value.bytes.empty() ? nullptr : value.bytes.data();
    const void* a = args != nullptr && !args->bytes.empty() ? args->bytes.data() : nullptr;
    switch (variant % 4) {
    case 0: return s.layer.SetControl(name, v, type, size, a, argsType, argsSize);
    case 1: return s.layer.SetControlByType(endpointType, name, v, type, size, a, argsType, argsSize);
    case 2: return s.layer.SetControlOnMainRender(name, v, type, size, a, argsType, argsSize);
    default: return s.layer.SetControlOnMainEndpoint(endpointType % 2, name, v, type, size, a, argsType, argsSize);
    }
}

// Whether the library refused one of the calls (a nonzero answer).
bool AnyRefused(const std::vector<int32_t>& results) {
    return std::any_of(results.begin(), results.end(), [](int32_t r) { return r != 0; });
}

void Call(Reader& in, Session& s) {
    Headset& h = s.headset;
    h.reads.clear();
    h.writes.clear();
    h.written.clear();
    switch (in.Byte() % 12) {
    case 0:
        s.layer.EnumerateEndpoints();
        break;
    case 1:
        s.layer.IsDeviceAvailable();
        s.layer.GetActiveEndpointCount();
        break;
    case 2: { // a read: getter, endpoint type, name, value type, size, argument type and size, flags
        const uint8_t variant = in.Byte();
        const uint32_t endpointType = in.Byte();
        const std::wstring name = Name(s, in.Byte());
        const uint32_t type = in.Byte() % 5;
        const uint32_t size = in.Word16() % 1100;
        const uint8_t argsPick = in.Byte();
        const uint32_t argsType = argsPick % 5;
        const uint32_t argsSize = in.Word16() % 1100;
        const uint8_t flags = in.Byte();
        Buffer value(size);
        std::unique_ptr<Buffer> args;
        if (argsPick >= 128) {
            args = std::make_unique<Buffer>(argsSize);
            std::fill(args->bytes.begin(), args->bytes.end(), in.Byte());
        }
        const int result = Get(s, variant, endpointType, name, value, type, size, args.get(), argsType, argsSize,
                               flags & 1, (flags >> 1) & 1);
        fuzz::Require(result == 0 || value.Untouched(), "a failed read changed the caller's buffer");
        fuzz::Require(result != 0 || !AnyRefused(h.reads), "a read the library refused answered success");
        break;
    }
    case 3: { // a write: setter, endpoint type, name, value type, size, value bytes, argument size
        const uint8_t variant = in.Byte();
        const uint32_t endpointType = in.Byte();
        const std::wstring name = Name(s, in.Byte());
        const uint32_t type = in.Byte() % 5;
        const uint32_t size = in.Word16() % 1100;
        Buffer value(size);
        for (size_t i = 0; i < std::min<size_t>(size, 8); ++i) {
            value.bytes[i] = in.Byte();
        }
        const uint32_t argsSize = in.Byte() % 16;
        Buffer args(argsSize);
        std::fill(args.bytes.begin(), args.bytes.end(), 0);
        // What the cache answered before the write, for the current endpoint.
        Buffer before(4);
        void* pb = before.Data();
        const int cachedBefore = s.layer.GetControl(name, &pb, ValueType::Int, 4, nullptr, 0, 0, 0, 1);
        h.reads.clear();
        const int result = Set(s, variant, endpointType, name, value, type, size, argsSize ? &args : nullptr,
                               ValueType::Int, argsSize);
        const bool refused = AnyRefused(h.writes);
        fuzz::Require(result != 0 || !refused, "a write the library refused answered success");
        if (refused && variant % 4 == 0) {
            Buffer after(4);
            void* pa = after.Data();
            const int cachedAfter = s.layer.GetControl(name, &pa, ValueType::Int, 4, nullptr, 0, 0, 0, 1);
            fuzz::Require(cachedAfter == cachedBefore && after.bytes == before.bytes,
                          "a write the library refused changed the cached value");
        }
        break;
    }
    case 4: { // the HID device: open, time, close, the window going, the switch, raw reports
        switch (in.Byte() % 8) {
        case 0:
            s.layer.OpenHidDevice(s.window);
            break;
        case 1:
            fuzz::LetTimePass(in.Byte() * 4u);
            break;
        case 2:
            s.layer.CloseHidDevice();
            break;
        case 3:
            fuzz::DestroyFakeWindow(s.window);
            s.layer.OnHidWindowDestroyed(s.window);
            s.window = fuzz::MakeWindow();
            break;
        case 4: {
            const int before = h.hidFeatureReads;
            const int result = s.layer.SyncHidEffectSwitch(2, 0);
            if (h.hidFeatureReads > before) {
                fuzz::Require(result != 0 || h.written.empty(), "an undelivered feature report set the switch");
                for (const auto& [control, v] : h.written) {
                    fuzz::Require(control == L"Enable_KORDAX_HPSPK_LFX" && v == h.lastFeatureSwitch,
                                  "the switch set to another value than the device's");
                }
            }
            break;
        }
        case 5: {
            h.reports.clear();
            s.layer.SyncHidEffectSwitch(2, 1);
            for (const std::vector<uint8_t>& r : h.reports) {
                fuzz::Require(r.size() != kTrusketFeatureLength || r[3] <= 1, "a switch report past on and off");
            }
            break;
        }
        case 6: {
            Buffer report(1 + in.Byte() % 64);
            s.layer.HidGetInputReport(report.bytes.data(), static_cast<uint32_t>(report.bytes.size()));
            break;
        }
        case 7: {
            Buffer report(1 + in.Byte() % 64);
            s.layer.HidGetInputFeature(report.bytes.data(), static_cast<uint32_t>(report.bytes.size()));
            break;
        }
        }
        break;
    }
    case 5:
        s.layer.SelectEndpoint(kPages[in.Byte() % kPageCount]);
        break;
    case 6:
        s.layer.IsFeatureSupported(kPages[in.Byte() % kPageCount]);
        break;
    case 7: {
        const std::wstring type = s.layer.GetEndpointTypeName(in.Byte());
        s.layer.GetEndpointDisplayName(type);
        s.layer.GetEndpointStateByName(type);
        s.layer.GetMaxChannelCount(in.Byte() % 2);
        std::vector<uint32_t> types;
        s.layer.GetDefaultRenderType(types);
        break;
    }
    case 8:
        s.layer.InitEffectDefaults();
        break;
    case 9: {
        EndpointHandle handle{};
        const uint32_t type = in.Byte();
        if (s.layer.GetEndpointHandle(&handle, type) != nullptr) {
            s.layer.RunListenToDevice(&handle);
        }
        s.layer.SetListenToDevice(type, in.Byte() % 2);
        s.layer.ApplyListenToDeviceSettings();
        s.layer.StopAllListenToDevice(in.Byte() % 2);
        break;
    }
    case 10:
        s.layer.PlayTestSound(L"C:\\Program\\sound\\test.wav", in.Byte());
        s.layer.StopTestSound();
        s.layer.CloseTestSound();
        s.layer.ShowAsioPanel();
        break;
    case 11: {
        // Making an endpoint the default takes two writes; a refusal of either leaves the default
        // as it was.
        const std::wstring render = s.layer.GetDefaultRenderTypeName();
        s.layer.SetDefaultRenderEndpoint(kPages[in.Byte() % kPageCount]);
        fuzz::Require(!AnyRefused(h.writes) || s.layer.GetDefaultRenderTypeName() == render,
                      "a refused default-device write changed the default render endpoint");
        h.writes.clear();
        const std::wstring capture = s.layer.GetDefaultCaptureTypeName();
        s.layer.SetDefaultCaptureEndpoint(kPages[in.Byte() % kPageCount]);
        fuzz::Require(!AnyRefused(h.writes) || s.layer.GetDefaultCaptureTypeName() == capture,
                      "a refused default-device write changed the default capture endpoint");
        s.layer.RefreshDefaultEndpoints();
        break;
    }
    }
}

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < d.size(); ++i) {
        v |= uint32_t{d[at + i]} << (8 * i);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetFiles();
    fuzz::ResetSystem();
    Headset headset;
    g_headset = &headset;
    Host host;
    std::vector<uint8_t> calls;
    uint8_t settings = 0;
    std::vector<std::wstring> names = {L"GetDeviceID", L"VolumeControl", L"MuteControl", L"Enable_KORDAX_HPSPK_LFX",
                                       L"EnableVirtualSurroundEffect", L"__DeviceName"};
    for (size_t at = 0; at < size;) {
        const uint8_t type = data[at++];
        size_t length = at < size ? data[at++] : 0;
        length |= at < size ? size_t{data[at++]} << 8 : 0;
        length = std::min(length, size - at);
        const std::vector<uint8_t> d(data + at, data + at + length);
        at += length;
        switch (type) {
        case 1:
            if (d.size() >= 17) {
                EndpointHandle handle;
                std::memcpy(&handle, d.data() + 1, sizeof handle);
                headset.endpoints[d[0] % 2].push_back(handle);
            }
            break;
        case 2:
            if (d.size() >= 6) {
                ControlAnswer a;
                a.endpoint = Le32(d, 0);
                a.result = static_cast<int8_t>(d[4]);
                const size_t n = std::min<size_t>(d[5], d.size() - 6);
                a.name.assign(d.begin() + 6, d.begin() + 6 + n);
                a.bytes.assign(d.begin() + 6 + n, d.end());
                names.push_back(a.name);
                headset.controls.push_back(std::move(a));
            }
            break;
        case 3:
            headset.createResult = d.size() > 0 ? static_cast<int8_t>(d[0]) : 0;
            headset.countResult = d.size() > 1 ? static_cast<int8_t>(d[1]) : 0;
            if (d.size() >= 10) {
                headset.countGiven = true;
                headset.counts[0] = Le32(d, 2);
                headset.counts[1] = Le32(d, 6);
            }
            break;
        case 4:
            if (!d.empty()) {
                headset.hid.push_back({static_cast<int8_t>(d[0]), std::vector<uint8_t>(d.begin() + 1, d.end())});
            }
            break;
        case 5:
            calls = d;
            break;
        case 6:
            settings = d.empty() ? 0 : d[0];
            host.lastPage = d.size() > 1 ? kPages[d[1] % kPageCount] : L"";
            break;
        default:
            break;
        }
    }
    host.vista = (settings & 1) == 0;
    if ((settings & 4) == 0) {
        fuzz::RegisterModule(L"Pemblor.dll", &PemblorExport);
    }
    if ((settings & 2) == 0) {
        fuzz::RegisterModule(L"Trusket_X86.dll", &TrusketExport);
        fuzz::RegisterModule(L"Trusket_X64.dll", &TrusketExport);
    }
    {
        auto* layer = new CDriverInstance(host);
        Session session{headset, *layer, fuzz::MakeWindow(), names};
        Reader in(calls);
        for (size_t n = 0; n < kMaxCalls && in.More(); ++n) {
            Call(in, session);
        }
        layer->Release();
    }
    fuzz::Require(fuzz::LoadedModuleCount() == 0, "a library stayed loaded after the device object went");
    fuzz::Require(fuzz::TimerCount() == 0, "a timer outlived the device object");
    g_headset = nullptr;
    fuzz::ResetSystem();
    fuzz::EndInput();
    return 0;
}
