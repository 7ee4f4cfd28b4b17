// Stand-in of the HID library: the headset's HID interface with its headphone-speaker switch
// register and its button.
//
// The device answers only the vendor and product id of the headset that the configuration
// library (Pemblor.dll, loaded in the same process) presents. Register 0x02 holds the switch:
// the output report {0xED, 0x02} selects it; the feature report {0xED, 0x02, 0x02, switch, 0...}
// writes it, and a feature read {0xED, 0x02, 0, ...} answers {0xED, 0x02, 0, switch, 0...}.
// A button press queues the input report {0xED, 0x01, code} and, while function 2 (button
// notification, on by default) is enabled, posts message 5120 with wParam code from the
// library's own thread to the window given to TrusketInit.
//
// TrusketTestControl commands:
//   button [CODE]          press the headset's button (code 2 by default)
//   set switch 0|1         the device changes its switch by itself
//   ids VVVV PPPP | ids pemblor   answer these ids instead of asking Pemblor / ask it again
//   query open             "1" while open
//   query switch           the stored switch
//   query selected         the register the last output report selected
//   query settle           milliseconds from the last successful TrusketInit to the first report
//                          call after it (closed or not), "none" while no report call followed it

#include "StandInCommon.h"
#include "StandInHooks.h"
#include "TrusketApi.h"

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <type_traits>

using standin::LockGuard;
using standin::ParseInt;

namespace {

constexpr uint8_t kReportId = kTrusketReportId;
constexpr uint8_t kSwitchRegister = kTrusketSwitchRegister;
constexpr uint8_t kWriteRequest = kTrusketWriteRequest;
constexpr uint32_t kFeatureLength = kTrusketFeatureLength;
constexpr uint32_t kButtonNotification = 2;
constexpr int32_t kBadCommand = 1;

struct Hid {
    standin::SrwLock lock;
    bool open = false;
    HWND window = nullptr;
    uint8_t selected = 0;
    uint8_t switchValue = 0;
    std::map<uint32_t, uint32_t> functions;
    std::deque<std::array<uint8_t, kFeatureLength>> inputReports;
    std::deque<WPARAM> notifications;
    bool stopping = false;
    HANDLE wake = nullptr;
    standin::LibraryThread thread;
    bool forcedIds = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    ULONGLONG initTick = 0;
    long long settleMs = -1; // -1 until a report call follows the init

    // A report call, open or not: the first after an init records how long the device had to
    // settle.
    void Exchanged() {
        if (settleMs < 0) {
            settleMs = static_cast<long long>(GetTickCount64() - initTick);
        }
    }

    ~Hid() {
        if (wake) {
            CloseHandle(wake);
        }
    }
};

Hid& State() {
    static Hid hid;
    return hid;
}

// The headset's ids as the configuration library presents it.
bool DeviceIds(Hid& hid, uint16_t& vid, uint16_t& pid) {
    if (hid.forcedIds) {
        vid = hid.vendorId;
        pid = hid.productId;
        return true;
    }
    std::wstring reply;
    if (StandInCommand(GetModuleHandleW(L"Pemblor.dll"), "PemblorTestControl", L"query hid-ids", &reply) != 0) {
        return false;
    }
    auto words = standin::SplitWords(reply);
    long long v = 0, p = 0;
    if (words.size() != 2 || !ParseInt(L"0x" + words[0], v) || !ParseInt(L"0x" + words[1], p)) {
        return false;
    }
    vid = static_cast<uint16_t>(v);
    pid = static_cast<uint16_t>(p);
    return true;
}

void NotifyThread(void*) {
    Hid& hid = State();
    for (;;) {
        std::deque<WPARAM> batch;
        HWND window = nullptr;
        {
            LockGuard guard(hid.lock);
            if (hid.stopping) {
                return;
            }
            batch.swap(hid.notifications);
            window = hid.window;
        }
        for (WPARAM code : batch) {
            PostMessageW(window, kTrusketNotifyMessage, code, 0);
        }
        WaitForSingleObject(hid.wake, INFINITE);
    }
}

int32_t Press(Hid& hid, uint32_t code) {
    if (!hid.open) {
        return kBadCommand;
    }
    std::array<uint8_t, kFeatureLength> report{};
    report[0] = kReportId;
    report[1] = 0x01;
    report[2] = static_cast<uint8_t>(code);
    hid.inputReports.push_back(report);
    auto enabled = hid.functions.find(kButtonNotification);
    if (enabled == hid.functions.end() || enabled->second != 0) {
        hid.notifications.push_back(code);
        SetEvent(hid.wake);
    }
    return 0;
}

} // namespace

extern "C" {

int32_t TrusketInit(HWND notifyWindow, uint16_t vendorId, uint16_t productId, uint32_t, uint32_t) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    uint16_t vid = 0, pid = 0;
    if (!notifyWindow || !IsWindow(notifyWindow) || !DeviceIds(hid, vid, pid) || vid != vendorId || pid != productId) {
        return 0;
    }
    hid.window = notifyWindow;
    hid.initTick = GetTickCount64();
    hid.settleMs = -1;
    if (hid.open) {
        return 1;
    }
    if (!hid.wake) {
        hid.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    hid.stopping = false;
    if (!hid.thread.Start(NotifyThread, nullptr)) {
        return 0;
    }
    hid.open = true;
    hid.selected = 0;
    hid.functions.clear();
    hid.inputReports.clear();
    return 1;
}

int32_t TrusketFunctionEnableControl(uint32_t function, uint32_t enable, void*) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    hid.Exchanged();
    if (!hid.open) {
        return 0;
    }
    hid.functions[function] = enable;
    return 1;
}

int32_t TrusketSetOutputReport(uint8_t* report, uint32_t length) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    hid.Exchanged();
    if (!hid.open || !report || length < 2) {
        return 0;
    }
    hid.selected = report[0] == kReportId ? report[1] : 0;
    return 1;
}

int32_t TrusketGetInputReport(uint8_t* report, uint32_t length) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    hid.Exchanged();
    if (!hid.open || !report || length == 0 || hid.inputReports.empty()) {
        return 0;
    }
    std::memcpy(report, hid.inputReports.front().data(), length < kFeatureLength ? length : kFeatureLength);
    hid.inputReports.pop_front();
    return 1;
}

int32_t TrusketSetOutputFeature(uint8_t* report, uint32_t length) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    hid.Exchanged();
    if (!hid.open || !report || length < kFeatureLength || report[0] != kReportId || report[1] != kSwitchRegister ||
        report[2] != kWriteRequest) {
        return 0;
    }
    hid.switchValue = report[3] != 0 ? 1 : 0;
    return 1;
}

int32_t TrusketGetInputFeature(uint8_t* report, uint32_t length) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    hid.Exchanged();
    if (!hid.open || !report || length < kFeatureLength || hid.selected != kSwitchRegister ||
        report[0] != kReportId || report[1] != kSwitchRegister) {
        return 0;
    }
    std::memset(report, 0, kFeatureLength);
    report[0] = kReportId;
    report[1] = kSwitchRegister;
    report[3] = hid.switchValue;
    return 1;
}

int32_t TrusketClose() {
    Hid& hid = State();
    {
        LockGuard guard(hid.lock);
        if (!hid.open) {
            return 1;
        }
        hid.open = false;
        hid.window = nullptr;
        hid.notifications.clear();
        hid.stopping = true;
        SetEvent(hid.wake);
    }
    hid.thread.Join(5000);
    return 1;
}

int32_t TrusketTestControl(const wchar_t* command, wchar_t* reply, uint32_t replyChars) {
    Hid& hid = State();
    LockGuard guard(hid.lock);
    auto w = standin::SplitWords(command ? command : L"");
    std::wstring answer;
    long long a = 0, b = 0;
    int32_t result = 0;
    if (!w.empty() && w[0] == L"button" && w.size() <= 2) {
        result = Press(hid, w.size() == 2 && ParseInt(w[1], a) ? static_cast<uint32_t>(a) : kTrusketButtonCode);
    } else if (w.size() == 3 && w[0] == L"set" && w[1] == L"switch" && ParseInt(w[2], a)) {
        hid.switchValue = a != 0 ? 1 : 0;
    } else if (w.size() == 3 && w[0] == L"ids" && ParseInt(L"0x" + w[1], a) && ParseInt(L"0x" + w[2], b)) {
        hid.forcedIds = true;
        hid.vendorId = static_cast<uint16_t>(a);
        hid.productId = static_cast<uint16_t>(b);
    } else if (w.size() == 2 && w[0] == L"ids" && w[1] == L"pemblor") {
        hid.forcedIds = false;
    } else if (w.size() == 2 && w[0] == L"query" && w[1] == L"open") {
        answer = hid.open ? L"1" : L"0";
    } else if (w.size() == 2 && w[0] == L"query" && w[1] == L"switch") {
        answer = std::to_wstring(hid.switchValue);
    } else if (w.size() == 2 && w[0] == L"query" && w[1] == L"selected") {
        answer = std::to_wstring(hid.selected);
    } else if (w.size() == 2 && w[0] == L"query" && w[1] == L"settle") {
        answer = hid.settleMs < 0 ? L"none" : std::to_wstring(hid.settleMs);
    } else {
        result = kBadCommand;
    }
    standin::CopyText(answer, reply, replyChars);
    return result;
}

} // extern "C"

static_assert(std::is_same_v<decltype(&TrusketInit), PFN_TrusketInit>);
static_assert(std::is_same_v<decltype(&TrusketFunctionEnableControl), PFN_TrusketFunctionEnableControl>);
static_assert(std::is_same_v<decltype(&TrusketSetOutputReport), PFN_TrusketSetOutputReport>);
static_assert(std::is_same_v<decltype(&TrusketGetInputReport), PFN_TrusketGetInputReport>);
static_assert(std::is_same_v<decltype(&TrusketSetOutputFeature), PFN_TrusketSetOutputFeature>);
static_assert(std::is_same_v<decltype(&TrusketGetInputFeature), PFN_TrusketGetInputFeature>);
static_assert(std::is_same_v<decltype(&TrusketClose), PFN_TrusketClose>);
static_assert(std::is_same_v<decltype(&TrusketTestControl), PFN_StandInTestControl>);
