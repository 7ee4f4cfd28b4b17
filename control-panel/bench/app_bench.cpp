// The control panel as a user feels it, measured on the real program under the stand-in headset:
// start-up next to the cost of starting any program, page switches by clicking the page buttons,
// composition while a slider is dragged and while the side panel flips, and memory and handles
// after start and after visiting every page again and again. Times come from the program's frame
// trace (skin/FrameTrace.h), on the performance counter this process shares with it.
//
//   app_bench [--short] [--starts N] [--rounds N] [--json FILE] [--install FOLDER]
#include "BuildInfo.h"
#include "LayoutProbe.h"

#include "VeltraneApp.h"
#include "resource.h"
#include "skin/FrameTrace.h"

#include <gdiplus.h>
#include <psapi.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

CVeltraneApp theApp;
CDialog* CreateMainDialog() { return nullptr; }

namespace {

constexpr uint32_t kTraceCapacity = 1 << 16;
// The quiet time after which the program is taken to be done with an action: longer than one
// slow composition, so that the next input does not land in the middle of the last one's frames.
constexpr DWORD kSettle = 400;
constexpr DWORD kFlipSettle = 1500;

double g_ticksPerMs = 1.0;

LONG64 Now() { return frame_trace::Now(); }
double Ms(LONG64 ticks) { return static_cast<double>(ticks) / g_ticksPerMs; }

std::string Utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// How far the run is, on stderr (the table goes to stdout at the end).
void Progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("app_bench: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
    va_end(args);
}

// ---- statistics ------------------------------------------------------------------------------

struct Summary {
    size_t count = 0;
    double median = 0, p25 = 0, p75 = 0, p99 = 0, min = 0, max = 0;
};

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    // Nearest rank.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

Summary Summarise(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p25 = Percentile(values, 25);
    s.p75 = Percentile(values, 75);
    s.p99 = Percentile(values, 99);
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string Json(const Summary& s) {
    char text[256];
    snprintf(text, sizeof text,
             "{\"count\": %zu, \"median\": %.3f, \"p25\": %.3f, \"p75\": %.3f, \"p99\": %.3f, \"min\": %.3f, "
             "\"max\": %.3f}",
             s.count, s.median, s.p25, s.p75, s.p99, s.min, s.max);
    return text;
}

// ---- the trace the program writes --------------------------------------------------------------

class Trace {
public:
    bool Create() {
        m_name = L"Local\\TacFrameTrace" + std::to_wstring(::GetCurrentProcessId());
        const size_t bytes = sizeof(FrameTraceHeader) + sizeof(FrameTraceRecord) * kTraceCapacity;
        m_mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes),
                                         m_name.c_str());
        if (m_mapping == nullptr) {
            return false;
        }
        m_header = static_cast<FrameTraceHeader*>(::MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (m_header == nullptr) {
            return false;
        }
        m_header->capacity = kTraceCapacity;
        m_header->next = 0;
        m_header->magic = kFrameTraceMagic;
        return true;
    }
    const std::wstring& Name() const { return m_name; }

    // Reads every record published since the last call.
    void Poll() {
        auto* slots = reinterpret_cast<FrameTraceRecord*>(m_header + 1);
        for (;;) {
            const FrameTraceRecord& slot = slots[m_read % kTraceCapacity];
            if (slot.sequence != static_cast<LONG64>(m_read) + 1) {
                return;
            }
            FrameTraceRecord copy = slot;
            if (slot.sequence != static_cast<LONG64>(m_read) + 1) {
                return; // overwritten while copied: the ring went round
            }
            m_records.push_back(copy);
            ++m_read;
        }
    }
    // Index of the next record, for searches after an action.
    size_t Mark() {
        Poll();
        return m_records.size();
    }
    const FrameTraceRecord& operator[](size_t i) const { return m_records[i]; }
    size_t Size() const { return m_records.size(); }

    // Index of the first record from `from` on that satisfies pred, waiting up to timeoutMs.
    long Wait(size_t from, DWORD timeoutMs, const std::function<bool(const FrameTraceRecord&)>& pred) {
        const LONG64 until = Now() + static_cast<LONG64>(timeoutMs * g_ticksPerMs);
        size_t i = from;
        for (;;) {
            Poll();
            for (; i < m_records.size(); ++i) {
                if (pred(m_records[i])) {
                    return static_cast<long>(i);
                }
            }
            if (Now() > until) {
                return -1;
            }
            ::Sleep(1);
        }
    }
    // Waits until nothing was recorded for quietMs (at most maxMs).
    void WaitIdle(DWORD quietMs, DWORD maxMs) {
        const LONG64 until = Now() + static_cast<LONG64>(maxMs * g_ticksPerMs);
        size_t seen = Mark();
        LONG64 last = Now();
        while (Now() < until) {
            ::Sleep(2);
            if (Mark() != seen) {
                seen = m_records.size();
                last = Now();
            } else if (Ms(Now() - last) >= quietMs) {
                return;
            }
        }
    }

private:
    std::wstring m_name;
    HANDLE m_mapping = nullptr;
    FrameTraceHeader* m_header = nullptr;
    uint64_t m_read = 0;
    std::vector<FrameTraceRecord> m_records;
};

bool IsPresentOf(const FrameTraceRecord& r, uint64_t window) {
    return r.event == static_cast<uint32_t>(FrameTraceEvent::Present) && r.window == window;
}

// A push's composition (the program drawing) and the push itself, in ms.
double DrawMs(const FrameTraceRecord& r) { return r.push != 0 ? Ms(r.push - r.begin) : 0.0; }
double PushMs(const FrameTraceRecord& r) { return r.push != 0 ? Ms(r.end - r.push) : Ms(r.end - r.begin); }

// The figures of the program's own work named by the trace: its phases (by label) and the costs
// summed within them ("phase: cost", with the number of calls).
struct Split {
    std::map<std::string, std::vector<double>> ms;
    std::map<std::string, std::vector<double>> calls;
    std::vector<std::string> order; // first seen first

    void Add(const std::string& name, double value, double count = -1) {
        if (ms.find(name) == ms.end()) {
            order.push_back(name);
        }
        ms[name].push_back(value);
        if (count >= 0) {
            calls[name].push_back(count);
        }
    }
    // The phases and tallies in records [from, to); a tally belongs to the phase recorded next.
    void AddPhases(const std::vector<const FrameTraceRecord*>& records, LONG64 t0, const char* prefix) {
        std::vector<const FrameTraceRecord*> tallies;
        for (const FrameTraceRecord* r : records) {
            if (r->event == static_cast<uint32_t>(FrameTraceEvent::Tally)) {
                tallies.push_back(r);
            } else if (r->event == static_cast<uint32_t>(FrameTraceEvent::Phase)) {
                const std::string label = Utf8(r->label);
                if (r->begin == r->end) {
                    Add(std::string(prefix) + "at " + label, Ms(r->end - t0));
                } else {
                    Add(std::string(prefix) + label, Ms(r->end - r->begin));
                }
                for (const FrameTraceRecord* t : tallies) {
                    Add(std::string(prefix) + label + ": " + Utf8(t->label), Ms(t->end - t->begin), t->flags);
                }
                tallies.clear();
            }
        }
    }
};

// ---- the program -------------------------------------------------------------------------------

struct Options {
    bool shortRun = false;
    int starts = 10;
    int rounds = 10;
    std::wstring json;
    std::wstring install;
};

std::wstring DataFolder() {
    wchar_t common[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common);
    return std::wstring(common) + L"\\TelvoAudioCenter\\";
}

// The settings of a user who has seen the welcome message, in English, closing to exit.
bool WriteSettings() {
    const std::wstring folder = DataFolder();
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::DeleteFileW((folder + L"setting.ini").c_str());
    const wchar_t* keys[][2] = {{L"MultiLanguage", L"en-US"}, {L"WelcomeMsg", L"0"}, {L"SystemTray", L"0"},
                                {L"LastAPOName", L""}};
    for (const auto& key : keys) {
        if (!::WritePrivateProfileStringW(L"Setting", key[0], key[1], (folder + L"setting.ini").c_str())) {
            return false;
        }
    }
    return true;
}

struct Process {
    HANDLE handle = nullptr;
    DWORD id = 0;
};

Process Start(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder) {
    std::wstring command = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return {};
    }
    ::CloseHandle(info.hThread);
    return Process{info.hProcess, info.dwProcessId};
}

void Stop(Process& process, HWND mainWindow) {
    if (process.handle == nullptr) {
        return;
    }
    if (mainWindow != nullptr) {
        ::PostMessageW(mainWindow, WM_COMMAND, ID_APP_CLOSE, 0);
    }
    if (::WaitForSingleObject(process.handle, 15000) != WAIT_OBJECT_0) {
        fprintf(stderr, "app_bench: the program did not close; ended\n");
        ::TerminateProcess(process.handle, 1);
        ::WaitForSingleObject(process.handle, 5000);
    }
    ::CloseHandle(process.handle);
    process = {};
}

// ---- input as the user gives it ----------------------------------------------------------------

void MoveMouse(POINT screen) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>((screen.x * 65535 + ::GetSystemMetrics(SM_CXSCREEN) / 2) /
                                    std::max(1, ::GetSystemMetrics(SM_CXSCREEN) - 1));
    input.mi.dy = static_cast<LONG>((screen.y * 65535 + ::GetSystemMetrics(SM_CYSCREEN) / 2) /
                                    std::max(1, ::GetSystemMetrics(SM_CYSCREEN) - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &input, sizeof(input));
}

void MouseButton(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof(input));
}

POINT OnScreen(HWND window, POINT inWindow) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return POINT{r.left + inWindow.x, r.top + inWindow.y};
}

// Moves there, lets the hover settle, then presses and releases; the time just before the press.
LONG64 Click(POINT screen, bool right) {
    MoveMouse(screen);
    ::Sleep(30);
    const LONG64 at = Now();
    MouseButton(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    MouseButton(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
    return at;
}

// ---- measurements ------------------------------------------------------------------------------

// Counts the system keeps of a process's objects. GetGuiResources and GetProcessHandleCount
// answer 0 under Wine; there the GDI objects are counted in the process's GDI handle table (the
// one its PEB points to) and the kernel handles in the system's handle list. Each way is trusted
// only after it counted objects this process made and freed itself.
constexpr ULONG kSystemHandleInformation = 16;
constexpr size_t kPebGdiHandleTable = 0xF8; // PEB.GdiSharedHandleTable on x64
constexpr size_t kGdiHandleCount = 0x10000;

struct GdiHandleEntry {
    uint64_t object;
    uint32_t owner;
    uint16_t unique;
    uint8_t type; // 0: a free entry
    uint8_t flags;
    uint64_t userPointer;
};
static_assert(sizeof(GdiHandleEntry) == 24, "the x64 GDI handle table entry");

struct SystemHandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry handles[1];
};

long GdiTableCount(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), &length) != 0 ||
        basic.PebBaseAddress == nullptr) {
        return -1;
    }
    uint64_t table = 0;
    SIZE_T read = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const BYTE*>(basic.PebBaseAddress) + kPebGdiHandleTable, &table,
                             sizeof(table), &read) ||
        table == 0) {
        return -1;
    }
    std::vector<GdiHandleEntry> entries(kGdiHandleCount);
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(table)), entries.data(),
                             entries.size() * sizeof(GdiHandleEntry), &read)) {
        return -1;
    }
    const DWORD pid = ::GetProcessId(process);
    long n = 0;
    for (size_t i = 0; i < read / sizeof(GdiHandleEntry); ++i) {
        // Stock objects have no owner; on Windows the table is the session's, so others' are left out.
        const uint16_t owner = static_cast<uint16_t>(entries[i].owner & 0xFFFF);
        if (entries[i].type != 0 && (owner == 0 || owner == (pid & 0xFFFF) || owner == ((pid >> 2) & 0xFFFF))) {
            ++n;
        }
    }
    return n;
}

long SystemHandleCount(DWORD pid) {
    std::vector<BYTE> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemHandleInformation),
                                                       buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == static_cast<LONG>(0xC0000004)) { // STATUS_INFO_LENGTH_MISMATCH
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0) {
            return -1;
        }
        const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
        long n = 0;
        for (ULONG i = 0; i < list->count; ++i) {
            n += list->handles[i].ownerPid == pid ? 1 : 0;
        }
        return n;
    }
    return -1;
}

// The windows a process owns: its top-level windows with their children, and message-only ones.
long WindowCount(DWORD pid) {
    struct Count {
        DWORD pid;
        long n;
    } count{pid, 0};
    const WNDENUMPROC child = [](HWND hWnd, LPARAM param) -> BOOL {
        auto* c = reinterpret_cast<Count*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hWnd, &owner);
        c->n += owner == c->pid ? 1 : 0;
        return TRUE;
    };
    const WNDENUMPROC top = [](HWND hWnd, LPARAM param) -> BOOL {
        auto* c = reinterpret_cast<Count*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hWnd, &owner);
        if (owner == c->pid) {
            ++c->n;
            ::EnumChildWindows(hWnd,
                               [](HWND, LPARAM p) -> BOOL {
                                   ++reinterpret_cast<Count*>(p)->n;
                                   return TRUE;
                               },
                               param);
        }
        return TRUE;
    };
    ::EnumWindows(top, reinterpret_cast<LPARAM>(&count));
    for (HWND h = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); h != nullptr;
         h = ::FindWindowExW(HWND_MESSAGE, h, nullptr, nullptr)) {
        child(h, reinterpret_cast<LPARAM>(&count));
    }
    return count.n;
}

enum class CountSource { System, Table, None };

struct Counters {
    CountSource gdi = CountSource::None, handles = CountSource::None;
};

// Which way counts this process's objects truly: the count must rise by what was made and come
// back when it was freed.
Counters ProbeCounters() {
    Counters c;
    HANDLE self = ::GetCurrentProcess();
    constexpr int kMade = 32;
    const auto gdiBy = [&](const std::function<long()>& count) {
        const long before = count();
        std::vector<HBRUSH> brushes;
        for (int i = 0; i < kMade; ++i) {
            brushes.push_back(::CreateSolidBrush(RGB(i, 0, 0)));
        }
        const long during = count();
        for (HBRUSH b : brushes) {
            ::DeleteObject(b);
        }
        return before > 0 && during - before == kMade && count() == before;
    };
    if (gdiBy([&] { return static_cast<long>(::GetGuiResources(self, GR_GDIOBJECTS)); })) {
        c.gdi = CountSource::System;
    } else if (gdiBy([&] { return GdiTableCount(self); })) {
        c.gdi = CountSource::Table;
    }
    const auto handlesBy = [&](const std::function<long()>& count) {
        const long before = count();
        std::vector<HANDLE> events;
        for (int i = 0; i < kMade; ++i) {
            events.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        }
        const long during = count();
        for (HANDLE e : events) {
            ::CloseHandle(e);
        }
        return before > 0 && during - before == kMade && count() == before;
    };
    const auto processCount = [&] {
        DWORD n = 0;
        return ::GetProcessHandleCount(self, &n) ? static_cast<long>(n) : -1L;
    };
    if (handlesBy(processCount)) {
        c.handles = CountSource::System;
    } else if (handlesBy([] { return SystemHandleCount(::GetCurrentProcessId()); })) {
        c.handles = CountSource::Table;
    }
    return c;
}

struct Memory {
    bool taken = false;
    double workingSetMb = 0, privateMb = 0;
    long gdi = -1, user = -1, windows = -1, handles = -1; // -1: no honest count here
};

// The private memory a process has committed, walked region by region (Wine reports no private
// usage in its memory counters).
double PrivateCommitMb(HANDLE process) {
    uint64_t bytes = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const BYTE* at = nullptr; ::VirtualQueryEx(process, at, &info, sizeof(info)) == sizeof(info);) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            bytes += info.RegionSize;
        }
        const BYTE* next = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

Memory Sample(HANDLE process, const Counters& counters) {
    Memory m;
    PROCESS_MEMORY_COUNTERS_EX counters2{};
    counters2.cb = sizeof(counters2);
    if (::K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters2), sizeof(counters2))) {
        m.workingSetMb = static_cast<double>(counters2.WorkingSetSize) / (1024.0 * 1024.0);
        m.privateMb = static_cast<double>(counters2.PrivateUsage) / (1024.0 * 1024.0);
    }
    if (m.privateMb == 0) {
        m.privateMb = PrivateCommitMb(process);
    }
    if (counters.gdi == CountSource::System) {
        m.gdi = static_cast<long>(::GetGuiResources(process, GR_GDIOBJECTS));
        m.user = static_cast<long>(::GetGuiResources(process, GR_USEROBJECTS));
    } else if (counters.gdi == CountSource::Table) {
        m.gdi = GdiTableCount(process);
    }
    m.windows = WindowCount(::GetProcessId(process));
    if (counters.handles == CountSource::System) {
        DWORD n = 0;
        m.handles = ::GetProcessHandleCount(process, &n) ? static_cast<long>(n) : -1;
    } else if (counters.handles == CountSource::Table) {
        m.handles = SystemHandleCount(::GetProcessId(process));
    }
    m.taken = true;
    return m;
}

std::string JsonCount(long n) { return n < 0 ? std::string("null") : std::to_string(n); }

std::string Json(const Memory& m) {
    char text[128];
    snprintf(text, sizeof text, "{\"working_set_mb\": %.2f, \"private_mb\": %.2f, ", m.workingSetMb, m.privateMb);
    return text + std::string("\"gdi_objects\": ") + JsonCount(m.gdi) + ", \"user_objects\": " + JsonCount(m.user) +
           ", \"windows\": " + JsonCount(m.windows) + ", \"handles\": " + JsonCount(m.handles) + "}";
}

struct PageResult {
    std::wstring page;
    bool viaJackMenu = false;
    std::vector<double> cold, warm;
    std::vector<double> own; // the program's own work in each warm switch (click to push)
    int misses = 0;
    int scrollDowns = 0;
};

class Bench {
public:
    Bench(Options options, MainLayout layout) : m_options(std::move(options)), m_layout(std::move(layout)) {}

    bool Run() {
        if (!m_trace.Create()) {
            fprintf(stderr, "app_bench: no trace mapping (%lu)\n", ::GetLastError());
            return false;
        }
        ::SetEnvironmentVariableW(L"TAC_FRAME_TRACE", m_trace.Name().c_str());
        ::SetEnvironmentVariableW(L"PEMBLOR_SCENARIO", L"Pemblor.scenario");
        m_program = m_options.install + L"TelvoAudioCenter.exe";
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        m_cmd = std::wstring(system) + L"\\cmd.exe";

        MeasureStarts();
        if (m_app.handle == nullptr) {
            return false;
        }
        m_counters = ProbeCounters();
        CheckInputFrame();
        m_trace.WaitIdle(300, 5000);
        m_memory.push_back(Sample(m_app.handle, m_counters));
        MeasurePages();
        MeasureHover();
        MeasureSliderDrag();
        MeasureFlip();
        Stop(m_app, m_main);
        return true;
    }

    // Where the program is told mouse input lands against where it draws: the layered image
    // covers the whole window, input comes in client coordinates.
    void CheckInputFrame() {
        RECT window{};
        ::GetWindowRect(m_main, &window);
        POINT origin{0, 0};
        ::ClientToScreen(m_main, &origin);
        m_inputOffset = POINT{origin.x - window.left, origin.y - window.top};
        if (m_inputOffset.x != 0 || m_inputOffset.y != 0) {
            fprintf(stderr, "app_bench: the main window's client area is (%ld, %ld) off its image: clicks land off what is drawn\n",
                    m_inputOffset.x, m_inputOffset.y);
        }
    }

    void PrintTable() const;
    std::string JsonText() const;

private:
    // Starts the program and waits for the main window's first frame on screen; the time from
    // the call that creates the process, or a negative value.
    double StartOnce(bool keep) {
        if (!WriteSettings()) {
            fprintf(stderr, "app_bench: the settings could not be written\n");
        }
        const size_t from = m_trace.Mark();
        const LONG64 t0 = Now();
        Process process = Start(m_program, L"", m_options.install);
        if (process.handle == nullptr) {
            fprintf(stderr, "app_bench: %s did not start (%lu)\n", Utf8(m_program).c_str(), ::GetLastError());
            return -1;
        }
        // The main window is the one the start page is loaded into.
        const long page = m_trace.Wait(from, 60000, [](const FrameTraceRecord& r) {
            return r.event == static_cast<uint32_t>(FrameTraceEvent::PageBegin);
        });
        double elapsed = -1;
        HWND main = nullptr;
        if (page >= 0) {
            // A layered window shows the last frame pushed to it when it becomes visible: the first
            // frame on screen is the later of the window's first push and its showing, which is
            // watched from here.
            const uint64_t window = m_trace[static_cast<size_t>(page)].window;
            main = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
            const LONG64 until = Now() + static_cast<LONG64>(60000 * g_ticksPerMs);
            while (!::IsWindowVisible(main) && Now() < until) {
                ::Sleep(1);
            }
            const LONG64 shown = Now();
            const long frame = m_trace.Wait(from, 60000, [window](const FrameTraceRecord& r) { return IsPresentOf(r, window); });
            if (frame >= 0 && ::IsWindowVisible(main)) {
                const LONG64 onScreen = std::max(shown, m_trace[static_cast<size_t>(frame)].end);
                elapsed = Ms(onScreen - t0);
                // The program's own work up to the first frame on screen, and the last push
                // before it: the frame the window shows when it appears.
                m_trace.Poll();
                std::vector<const FrameTraceRecord*> records;
                const FrameTraceRecord* last = nullptr;
                for (size_t i = from; i < m_trace.Size() && m_trace[i].end <= onScreen; ++i) {
                    records.push_back(&m_trace[i]);
                    if (IsPresentOf(m_trace[i], window)) {
                        last = &m_trace[i];
                    }
                }
                m_startSplit.AddPhases(records, t0, "start: ");
                if (last != nullptr) {
                    m_startSplit.Add("start: first frame, drawing", DrawMs(*last));
                    m_startSplit.Add("start: first frame, push", PushMs(*last));
                    // The program's own share: from its first code to the start of that push.
                    for (const FrameTraceRecord* r : records) {
                        if (r->event == static_cast<uint32_t>(FrameTraceEvent::Phase) && r->begin == r->end &&
                            Utf8(r->label) == "first code") {
                            m_appOwn.push_back(Ms((last->push != 0 ? last->push : last->begin) - r->end));
                            break;
                        }
                    }
                }
            }
        }
        if (elapsed < 0) {
            DWORD code = 0;
            ::GetExitCodeProcess(process.handle, &code);
            fprintf(stderr, "app_bench: no main window frame after start (%zu trace records; process %s %lu)\n",
                    m_trace.Size() - from, code == STILL_ACTIVE ? "running" : "ended with",
                    static_cast<unsigned long>(code));
            for (size_t i = from; i < m_trace.Size(); ++i) {
                const FrameTraceRecord& r = m_trace[i];
                fprintf(stderr, "  event %u window %llx flags %u %s\n", r.event, static_cast<unsigned long long>(r.window),
                        r.flags, Utf8(r.label).c_str());
            }
        }
        m_trace.WaitIdle(300, 10000);
        if (keep && elapsed >= 0) {
            m_app = process;
            m_main = main;
        } else {
            Stop(process, main);
        }
        return elapsed;
    }

    double WineStartOnce() {
        const LONG64 t0 = Now();
        Process process = Start(m_cmd, L"/c exit", L"");
        if (process.handle == nullptr) {
            return -1;
        }
        ::WaitForSingleObject(process.handle, 60000);
        const double elapsed = Ms(Now() - t0);
        ::CloseHandle(process.handle);
        return elapsed;
    }

    void MeasureStarts() {
        Progress("phase: start-up (%d starts)", m_options.starts);
        for (int i = 0; i < m_options.starts; ++i) {
            Progress("start %d of %d", i + 1, m_options.starts);
            const double base = WineStartOnce();
            if (base >= 0) {
                m_wineStarts.push_back(base);
            }
            const double app = StartOnce(i + 1 == m_options.starts);
            if (app >= 0) {
                m_appStarts.push_back(app);
            }
        }
    }

    // Clicks the page's button (through its jack menu for effect pages) and waits for the page's
    // first composed frame; the time from the click in ms, negative when the page did not come.
    double SwitchTo(const PageTarget& target, bool warm, double* own) {
        const POINT button = OnScreen(m_main, target.buttonPoint);
        LONG64 t0 = 0;
        size_t from = 0;
        if (target.viaJackMenu) {
            const size_t menuFrom = m_trace.Mark();
            Click(button, true);
            const uint64_t main = reinterpret_cast<uintptr_t>(m_main);
            const long shown = m_trace.Wait(menuFrom, 5000, [main](const FrameTraceRecord& r) {
                return r.event == static_cast<uint32_t>(FrameTraceEvent::Present) && r.window != main &&
                       (r.flags & 1) != 0;
            });
            if (shown < 0) {
                fprintf(stderr, "app_bench: no jack menu on %s\n", Utf8(target.button).c_str());
                return -1;
            }
            m_trace.WaitIdle(kSettle, 5000);
            const HWND menu = reinterpret_cast<HWND>(static_cast<uintptr_t>(m_trace[static_cast<size_t>(shown)].window));
            from = m_trace.Mark();
            t0 = Click(OnScreen(menu, target.itemPoint), false);
        } else {
            from = m_trace.Mark();
            t0 = Click(button, false);
        }
        const std::wstring page = target.page;
        const long end = m_trace.Wait(from, 8000, [&page](const FrameTraceRecord& r) {
            return r.event == static_cast<uint32_t>(FrameTraceEvent::PageEnd) && page == r.label;
        });
        if (end < 0) {
            fprintf(stderr, "app_bench: no switch to %s\n", Utf8(page).c_str());
            return -1;
        }
        // The page's first frame: the switch composes the window itself as it builds the page,
        // and the last push before the page is in place shows it; when the switch pushed
        // nothing, the first push after.
        const uint64_t main = reinterpret_cast<uintptr_t>(m_main);
        long frame = -1;
        for (long i = end - 1; i >= static_cast<long>(from); --i) {
            const FrameTraceRecord& r = m_trace[static_cast<size_t>(i)];
            if (r.event == static_cast<uint32_t>(FrameTraceEvent::PageBegin)) {
                break;
            }
            if (IsPresentOf(r, main)) {
                frame = i;
                break;
            }
        }
        if (frame < 0) {
            frame = m_trace.Wait(static_cast<size_t>(end) + 1, 2000,
                                 [main](const FrameTraceRecord& r) { return IsPresentOf(r, main); });
        }
        double elapsed = -1;
        if (frame >= 0) {
            const FrameTraceRecord& r = m_trace[static_cast<size_t>(frame)];
            elapsed = Ms(r.end - t0);
            m_pageCompose.push_back(Ms(r.end - r.begin));
            // The program's own work (from the click on: input, the page's build, its drawing)
            // beside the push, for the warm switches.
            if (warm) {
                std::vector<const FrameTraceRecord*> records;
                for (size_t i = from; i < static_cast<size_t>(end); ++i) {
                    records.push_back(&m_trace[i]);
                }
                m_switchSplit.AddPhases(records, t0, "switch: ");
                *own = Ms((r.push != 0 ? r.push : r.begin) - t0);
                m_switchSplit.Add("switch: program's own work (click to push)", *own);
                m_switchSplit.Add("switch: drawing", DrawMs(r));
                m_switchSplit.Add("switch: push", PushMs(r));
            }
        } else {
            fprintf(stderr, "app_bench: no frame of %s\n", Utf8(page).c_str());
        }
        m_trace.WaitIdle(kSettle, 10000);
        if (::GetEnvironmentVariableW(L"APP_BENCH_DUMP", nullptr, 0) != 0) {
            Dump(from, t0);
        }
        return elapsed;
    }

    // The records from `from` on, times from t0 (APP_BENCH_DUMP: to see what a switch does).
    void Dump(size_t from, LONG64 t0) {
        m_trace.Poll();
        for (size_t i = from; i < m_trace.Size(); ++i) {
            const FrameTraceRecord& r = m_trace[i];
            fprintf(stderr, "  %8.2f %8.2f event %u window %llx flags %u %s\n", Ms(r.begin - t0), Ms(r.end - t0),
                    r.event, static_cast<unsigned long long>(r.window), r.flags, Utf8(r.label).c_str());
        }
    }

    // The page the main window shows: the last one put in place.
    std::wstring CurrentPage() {
        m_trace.Poll();
        for (size_t i = m_trace.Size(); i-- > 0;) {
            if (m_trace[i].event == static_cast<uint32_t>(FrameTraceEvent::PageEnd)) {
                return m_trace[i].label;
            }
        }
        return {};
    }

    void MeasurePages() {
        if (m_options.shortRun) {
            // Each device's own page, the first of its menu.
            std::vector<PageTarget> kept;
            std::map<std::wstring, int> perButton;
            for (const PageTarget& target : m_layout.pages) {
                if (++perButton[target.button] <= 1) {
                    kept.push_back(target);
                }
            }
            m_layout.pages = kept;
        }
        m_pages.clear();
        for (const PageTarget& target : m_layout.pages) {
            m_pages.push_back(PageResult{target.page, target.viaJackMenu, {}, {}, {}, 0, target.scrollDowns});
        }
        Progress("phase: page switches (%d rounds over %zu pages)", m_options.rounds, m_layout.pages.size());
        for (int round = 0; round < m_options.rounds; ++round) {
            Progress("round %d of %d", round + 1, m_options.rounds);
            for (size_t i = 0; i < m_layout.pages.size(); ++i) {
                ScrollListTo(m_layout.pages[i].scrollDowns);
                if (m_layout.pages[i].page == CurrentPage()) {
                    continue; // a click on the page shown switches nothing
                }
                double own = -1;
                const double ms = SwitchTo(m_layout.pages[i], round > 0, &own);
                if (ms < 0) {
                    ++m_pages[i].misses;
                    fprintf(stderr, "app_bench: page %s did not appear (round %d)\n", Utf8(m_pages[i].page).c_str(),
                            round + 1);
                    // A menu left open would take the next click: a click on the empty caption closes it.
                    Click(OnScreen(m_main, POINT{m_layout.windowSize.cx / 2, 12}), false);
                    m_trace.WaitIdle(kSettle, 5000);
                    continue;
                }
                (round == 0 ? m_pages[i].cold : m_pages[i].warm).push_back(ms);
                if (own >= 0) {
                    m_pages[i].own.push_back(own);
                }
            }
            ScrollListTo(0);
            m_trace.WaitIdle(300, 5000);
            m_memory.push_back(Sample(m_app.handle, m_counters));
        }
    }

    // Scrolls the device list with its arrows as a user does: up to the top first when the
    // button is higher up than the list shows, then down click by click.
    void ScrollListTo(int downs) {
        const auto press = [this](POINT at) {
            Click(OnScreen(m_main, at), false);
            m_trace.WaitIdle(150, 3000);
        };
        if (downs < m_listDowns) {
            for (; m_listDowns > 0; --m_listDowns) {
                press(m_layout.scrollUp);
            }
        }
        for (; m_listDowns < downs; ++m_listDowns) {
            press(m_layout.scrollDown);
        }
    }

    // The frames the main window pushed from record `from` on: their composition times, and the
    // times between the ends of consecutive frames.
    void Frames(size_t from, std::vector<double>& compose, std::vector<double>& interval, LONG64* first = nullptr,
                LONG64* lastEnd = nullptr) {
        m_trace.Poll();
        const uint64_t main = reinterpret_cast<uintptr_t>(m_main);
        LONG64 last = 0;
        for (size_t i = from; i < m_trace.Size(); ++i) {
            const FrameTraceRecord& r = m_trace[i];
            if (!IsPresentOf(r, main)) {
                continue;
            }
            compose.push_back(Ms(r.end - r.begin));
            if (last != 0) {
                interval.push_back(Ms(r.end - last));
            } else if (first != nullptr) {
                *first = r.end;
            }
            last = r.end;
        }
        if (lastEnd != nullptr) {
            *lastEnd = last;
        }
    }

    // The pointer moved onto a device button and off it again to the empty caption, as a hand
    // passes over it: each move redraws the button alone; its frame's drawing and push.
    void MeasureHover() {
        // The device buttons the list shows as it stands.
        std::vector<POINT> buttons;
        for (const PageTarget& target : m_layout.pages) {
            const bool known = std::any_of(buttons.begin(), buttons.end(), [&target](POINT p) {
                return p.x == target.buttonPoint.x && p.y == target.buttonPoint.y;
            });
            if (!known && target.scrollDowns == m_listDowns) {
                buttons.push_back(target.buttonPoint);
            }
        }
        if (buttons.empty()) {
            fprintf(stderr, "app_bench: no device button to hover\n");
            return;
        }
        const int passes = m_options.shortRun ? 6 : 40;
        Progress("phase: hover (%d passes)", passes);
        const uint64_t main = reinterpret_cast<uintptr_t>(m_main);
        const POINT away{m_layout.windowSize.cx / 2, 12};
        MoveMouse(OnScreen(m_main, away));
        m_trace.WaitIdle(kSettle, 3000);
        for (int i = 0; i < passes; ++i) {
            for (const POINT at : {buttons[static_cast<size_t>(i) % buttons.size()], away}) {
                const size_t from = m_trace.Mark();
                MoveMouse(OnScreen(m_main, at));
                const long frame = m_trace.Wait(from, 2000, [main](const FrameTraceRecord& r) { return IsPresentOf(r, main); });
                if (frame >= 0) {
                    m_hoverDraw.push_back(DrawMs(m_trace[static_cast<size_t>(frame)]));
                    m_hoverPush.push_back(PushMs(m_trace[static_cast<size_t>(frame)]));
                }
                m_trace.WaitIdle(150, 3000);
            }
        }
        if (m_hoverPush.empty()) {
            fprintf(stderr, "app_bench: no frame while hovering over the device buttons\n");
        }
    }

    // The master slider dragged by its thumb from end to end and back, one mouse move every
    // 16 ms as a hand drags it, the button held down throughout; every move sets the device's
    // master volume.
    void MeasureSliderDrag() {
        const RECT s = m_layout.masterSlider, thumb = m_layout.masterThumb;
        if (s.right <= s.left || thumb.right <= thumb.left) {
            fprintf(stderr, "app_bench: no master slider\n");
            return;
        }
        Progress("phase: slider drag");
        const int y = (thumb.top + thumb.bottom) / 2;
        const int left = s.left + 1, right = s.right - 2;
        const int steps = m_options.shortRun ? 90 : 360;
        int x = (thumb.left + thumb.right) / 2;
        MoveMouse(OnScreen(m_main, POINT{x, y}));
        ::Sleep(30);
        m_trace.WaitIdle(100, 2000);
        const size_t from = m_trace.Mark();
        const LONG64 t0 = Now();
        MouseButton(MOUSEEVENTF_LEFTDOWN);
        int dx = -4;
        for (int i = 0; i < steps; ++i) {
            ::Sleep(16);
            x += dx;
            if (x <= left || x >= right) {
                x = std::clamp(x, left, right);
                dx = -dx;
            }
            MoveMouse(OnScreen(m_main, POINT{x, y}));
        }
        ::Sleep(16);
        MouseButton(MOUSEEVENTF_LEFTUP);
        m_dragMs = Ms(Now() - t0);
        m_trace.WaitIdle(150, 3000);
        Frames(from, m_dragCompose, m_dragInterval);
        if (m_dragCompose.empty()) {
            fprintf(stderr, "app_bench: no frame while the slider was dragged (%zu records)\n", m_trace.Size() - from);
        }
    }

    // The side-panel switch clicked as a hand clicks it: resting on it longer than the
    // double-click time first (a quicker second click is a double click, which the switch takes
    // for no click), the button held briefly.
    void MeasureFlip() {
        if (m_layout.panelSwitch.x == 0 && m_layout.panelSwitch.y == 0) {
            return;
        }
        const int clicks = m_options.shortRun ? 2 : 4;
        Progress("phase: side-panel flip (%d clicks)", clicks);
        const uint64_t main = reinterpret_cast<uintptr_t>(m_main);
        for (int i = 0; i < clicks; ++i) {
            MoveMouse(OnScreen(m_main, m_layout.panelSwitch));
            ::Sleep(::GetDoubleClickTime() + 100);
            m_trace.WaitIdle(100, 2000);
            const size_t from = m_trace.Mark();
            MouseButton(MOUSEEVENTF_LEFTDOWN);
            ::Sleep(60);
            MouseButton(MOUSEEVENTF_LEFTUP);
            // The flip first makes its Direct3D device, which under Wine can take longer than
            // any pause between frames: wait for a quiet well beyond that.
            m_trace.WaitIdle(kFlipSettle, 15000);
            m_trace.Poll();
            // The button's own press and release are the first two frames; the animation's follow.
            std::vector<LONG64> ends;
            for (size_t r = from; r < m_trace.Size(); ++r) {
                if (IsPresentOf(m_trace[r], main)) {
                    if (ends.size() >= 2) {
                        m_flipCompose.push_back(Ms(m_trace[r].end - m_trace[r].begin));
                    }
                    ends.push_back(m_trace[r].end);
                }
            }
            ++m_flipClicks;
            if (ends.size() <= 2) {
                continue;
            }
            ++m_flipAnimated;
            for (size_t f = 3; f < ends.size(); ++f) {
                m_flipInterval.push_back(Ms(ends[f] - ends[f - 1]));
            }
            m_flipMs += Ms(ends.back() - ends[2]);
            m_flipFrames += ends.size() - 3;
        }
        if (m_flipAnimated == 0) {
            fprintf(stderr, "app_bench: the side panel switched without its flip animation\n");
        }
    }

    Options m_options;
    MainLayout m_layout;
    Trace m_trace;
    std::wstring m_program, m_cmd;
    Process m_app;
    HWND m_main = nullptr;
    std::vector<double> m_wineStarts, m_appStarts;
    std::vector<double> m_appOwn; // per start: first code to the first frame's push
    std::vector<PageResult> m_pages;
    Counters m_counters;
    POINT m_inputOffset{};
    int m_listDowns = 0;
    // After start, then after each round over the pages.
    std::vector<Memory> m_memory;
    std::vector<double> m_dragCompose, m_dragInterval, m_flipCompose, m_flipInterval;
    double m_dragMs = 0, m_flipMs = 0;
    size_t m_flipFrames = 0; // frames after the first of each flip's animation, over m_flipMs
    int m_flipClicks = 0, m_flipAnimated = 0;
    // Composition of each new page's first frame (the whole window).
    std::vector<double> m_pageCompose;
    // The program's own work beside the push: per start (up to its first frame) and per warm
    // switch (up to the page's frame); the hover's frames.
    Split m_startSplit, m_switchSplit;
    std::vector<double> m_hoverDraw, m_hoverPush;
};

// The equaliser pages (hardware or software) and the volume pages, by their names.
bool IsEqualiserOrVolumePage(const std::wstring& page) {
    const auto ends = [&page](const wchar_t* tail) {
        const size_t n = std::wcslen(tail);
        return page.size() >= n && page.compare(page.size() - n, n, tail) == 0;
    };
    return ends(L"EQ") || ends(L"Vol");
}

void PrintRow(const char* name, const Summary& s) {
    printf("  %-44s %5zu %9.2f %9.2f %9.2f %9.2f %9.2f\n", name, s.count, s.median, s.p25, s.p75, s.p99, s.max);
}

// A split's rows, named as the trace names them; the calls' median count after a tally's name.
void PrintSplit(const Split& split) {
    for (const std::string& name : split.order) {
        std::string row = name;
        const auto calls = split.calls.find(name);
        if (calls != split.calls.end()) {
            char n[32];
            snprintf(n, sizeof n, " (%.0f calls)", Summarise(calls->second).median);
            row += n;
        }
        PrintRow(("  " + row).c_str(), Summarise(split.ms.at(name)));
    }
}

std::string Json(const Split& split) {
    std::string j = "{";
    for (size_t i = 0; i < split.order.size(); ++i) {
        const std::string& name = split.order[i];
        j += (i == 0 ? "\n      \"" : ",\n      \"") + JsonEscape(name) + "\": " + Json(Summarise(split.ms.at(name)));
        const auto calls = split.calls.find(name);
        if (calls != split.calls.end()) {
            j.pop_back();
            char n[48];
            snprintf(n, sizeof n, ", \"calls_median\": %.0f}", Summarise(calls->second).median);
            j += n;
        }
    }
    return j + "}";
}

void Bench::PrintTable() const {
    printf("control panel benchmark (ms; %d starts, %d rounds over %zu pages)\n", m_options.starts, m_options.rounds,
           m_pages.size());
    printf("  build: %s, compile flags %s\n", TAC_BUILD_TYPE, TAC_BUILD_FLAGS);
    printf("  %-44s %5s %9s %9s %9s %9s %9s\n", "measure", "n", "median", "p25", "p75", "p99", "max");
    const Summary wine = Summarise(m_wineStarts), app = Summarise(m_appStarts);
    PrintRow("start: cmd /c exit (Wine's own start)", wine);
    PrintRow("start: TelvoAudioCenter to first frame", app);
    printf("  %-44s %9.2f   (goal <= 300)\n", "start: beyond Wine's own (median difference)", app.median - wine.median);
    PrintRow("start: own share (first code to push)", Summarise(m_appOwn));
    std::vector<double> allCold, allWarm;
    for (const PageResult& page : m_pages) {
        allCold.insert(allCold.end(), page.cold.begin(), page.cold.end());
        allWarm.insert(allWarm.end(), page.warm.begin(), page.warm.end());
    }
    PrintSplit(m_startSplit);
    PrintRow("page switch: cold, all pages (goal median <= 50)", Summarise(allCold));
    // A switch's goal is its own work's (below) plus the push, which is Wine's.
    PrintRow("page switch: warm, all pages (goal 8 + push)", Summarise(allWarm));
    std::vector<double> allOwn, heavyOwn;
    for (const PageResult& page : m_pages) {
        allOwn.insert(allOwn.end(), page.own.begin(), page.own.end());
        if (IsEqualiserOrVolumePage(page.page)) {
            heavyOwn.insert(heavyOwn.end(), page.own.begin(), page.own.end());
        }
    }
    PrintRow("switch: own work, all pages (goal median <= 8)", Summarise(allOwn));
    PrintRow("switch: own work, EQ and volume (goal <= 15)", Summarise(heavyOwn));
    for (const PageResult& page : m_pages) {
        const Summary cold = Summarise(page.cold), warm = Summarise(page.warm);
        char via[32];
        snprintf(via, sizeof via, "%s%s", page.viaJackMenu ? "menu" : "button",
                 page.scrollDowns > 0 ? (" list+" + std::to_string(page.scrollDowns)).c_str() : "");
        // No cold figure: the page shown at start, or one that never came.
        char coldText[32];
        if (page.cold.empty()) {
            snprintf(coldText, sizeof coldText, "%8s", page.misses != 0 ? "missed" : "start");
        } else {
            snprintf(coldText, sizeof coldText, "%8.2f", cold.median);
        }
        printf("    %-30s %-13s cold %s  warm median %8.2f p99 %8.2f  own median %8.2f%s\n", Utf8(page.page).c_str(),
               via, coldText, warm.median, warm.p99, Summarise(page.own).median,
               page.misses != 0 ? ("  (not reached " + std::to_string(page.misses) + "x)").c_str() : "");
    }
    printf("  the program's own work in a warm switch, beside the push:\n");
    PrintSplit(m_switchSplit);
    PrintRow("hover over a device button: drawing", Summarise(m_hoverDraw));
    PrintRow("hover over a device button: push (goal <= 8)", Summarise(m_hoverPush));
    PrintRow("compose: a new page's first frame", Summarise(m_pageCompose));
    PrintRow("compose: slider drag, frame time (goal <= 16.7)", Summarise(m_dragCompose));
    PrintRow("compose: slider drag, frame interval", Summarise(m_dragInterval));
    printf("  %-44s %9.1f   (%zu frames in %.0f ms of dragging)\n", "compose: slider drag, frames per second",
           m_dragMs > 0 ? 1000.0 * static_cast<double>(m_dragCompose.size()) / m_dragMs : 0.0, m_dragCompose.size(),
           m_dragMs);
    PrintRow("compose: flip animation, frame time", Summarise(m_flipCompose));
    PrintRow("compose: flip animation, frame interval", Summarise(m_flipInterval));
    printf("  %-44s %9.1f   (%zu frames in %.0f ms of flipping; %d of %d clicks animated)\n",
           "compose: flip animation, frames per second",
           m_flipMs > 0 ? 1000.0 * static_cast<double>(m_flipFrames) / m_flipMs : 0.0, m_flipFrames, m_flipMs,
           m_flipAnimated, m_flipClicks);
    if (m_inputOffset.x != 0 || m_inputOffset.y != 0) {
        printf("  input: the main window's client area is (%ld, %ld) off its image: clicks land off what is drawn\n",
               m_inputOffset.x, m_inputOffset.y);
    }
    const auto count = [](long n) { return n < 0 ? std::string("n/a under Wine") : std::to_string(n); };
    printf("  memory and handles: GDI %s, USER %s, kernel handles %s\n",
           m_counters.gdi == CountSource::System  ? "GetGuiResources"
           : m_counters.gdi == CountSource::Table ? "counted in the process's GDI handle table"
                                                  : "n/a under Wine",
           m_counters.gdi == CountSource::System ? "GetGuiResources" : "n/a under Wine (windows counted instead)",
           m_counters.handles == CountSource::System  ? "GetProcessHandleCount"
           : m_counters.handles == CountSource::Table ? "counted in the system handle list"
                                                      : "n/a under Wine");
    for (size_t i = 0; i < m_memory.size(); ++i) {
        const Memory& m = m_memory[i];
        const std::string when = i == 0 ? "after start" : "after round " + std::to_string(i);
        printf("  memory %-16s working set %7.2f MB  private %7.2f MB  GDI %6s  USER %6s  windows %4s  handles %5s\n",
               when.c_str(), m.workingSetMb, m.privateMb, count(m.gdi).c_str(), count(m.user).c_str(),
               count(m.windows).c_str(), count(m.handles).c_str());
    }
    // Growth per round from the end of the first round on (the first one fills the caches).
    if (m_memory.size() >= 3) {
        const Memory& a = m_memory[1];
        const Memory& b = m_memory.back();
        const double n = static_cast<double>(m_memory.size() - 2);
        const auto per = [n](long x, long y) {
            char t[32];
            if (x < 0 || y < 0) {
                return std::string("n/a");
            }
            snprintf(t, sizeof t, "%+.1f", static_cast<double>(y - x) / n);
            return std::string(t);
        };
        printf("  memory growth per round (rounds 2..%zu)  working set %+7.2f MB  private %+7.2f MB  GDI %s  USER %s  "
               "windows %s  handles %s\n",
               m_memory.size() - 1, (b.workingSetMb - a.workingSetMb) / n, (b.privateMb - a.privateMb) / n,
               per(a.gdi, b.gdi).c_str(), per(a.user, b.user).c_str(), per(a.windows, b.windows).c_str(),
               per(a.handles, b.handles).c_str());
    }
}

std::string Bench::JsonText() const {
    std::string j = "{\n";
    char head[160];
    snprintf(head, sizeof head, "  \"starts\": %d,\n  \"rounds\": %d,\n  \"short\": %s,\n", m_options.starts,
             m_options.rounds, m_options.shortRun ? "true" : "false");
    j += head;
    j += std::string("  \"build_type\": \"") + TAC_BUILD_TYPE + "\",\n  \"compile_flags\": \"" + JsonEscape(TAC_BUILD_FLAGS) +
         "\",\n";
    const Summary wine = Summarise(m_wineStarts), app = Summarise(m_appStarts);
    j += "  \"startup\": {\"wine_cmd_exit_ms\": " + Json(wine) + ",\n    \"program_first_frame_ms\": " + Json(app);
    char diff[64];
    snprintf(diff, sizeof diff, ",\n    \"beyond_wine_median_ms\": %.3f", app.median - wine.median);
    j += diff;
    j += ",\n    \"program_own_share_ms\": " + Json(Summarise(m_appOwn));
    j += ",\n    \"program_split_ms\": " + Json(m_startSplit) + "},\n";
    std::vector<double> allCold, allWarm;
    std::string pages;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        const PageResult& page = m_pages[i];
        allCold.insert(allCold.end(), page.cold.begin(), page.cold.end());
        allWarm.insert(allWarm.end(), page.warm.begin(), page.warm.end());
        pages += "    {\"page\": \"" + Utf8(page.page) + "\", \"via\": \"" + (page.viaJackMenu ? "jack_menu" : "button") +
                 "\", \"misses\": " + std::to_string(page.misses) + ", \"cold_ms\": " + Json(Summarise(page.cold)) +
                 ", \"warm_ms\": " + Json(Summarise(page.warm)) + ", \"warm_own_ms\": " + Json(Summarise(page.own)) +
                 "}" + (i + 1 < m_pages.size() ? ",\n" : "\n");
    }
    j += "  \"page_switch\": {\"cold_ms\": " + Json(Summarise(allCold)) + ",\n    \"warm_ms\": " +
         Json(Summarise(allWarm)) + ",\n    \"warm_split_ms\": " + Json(m_switchSplit) + ",\n    \"pages\": [\n" + pages +
         "    ]},\n";
    j += "  \"hover\": {\"draw_ms\": " + Json(Summarise(m_hoverDraw)) + ", \"push_ms\": " + Json(Summarise(m_hoverPush)) +
         "},\n";
    j += "  \"composition\": {\"page_first_frame_ms\": " + Json(Summarise(m_pageCompose)) +
         ",\n    \"slider_drag_frame_ms\": " + Json(Summarise(m_dragCompose)) +
         ",\n    \"slider_drag_interval_ms\": " + Json(Summarise(m_dragInterval)) +
         ",\n    \"flip_frame_ms\": " + Json(Summarise(m_flipCompose)) +
         ",\n    \"flip_interval_ms\": " + Json(Summarise(m_flipInterval));
    char fps[200];
    snprintf(fps, sizeof fps, ",\n    \"slider_drag_fps\": %.2f, \"flip_fps\": %.2f, \"flip_clicks_animated\": [%d, %d], \"input_offset\": [%ld, %ld]},\n",
             m_dragMs > 0 ? 1000.0 * static_cast<double>(m_dragCompose.size()) / m_dragMs : 0.0,
             m_flipMs > 0 ? 1000.0 * static_cast<double>(m_flipFrames) / m_flipMs : 0.0, m_flipAnimated, m_flipClicks,
             m_inputOffset.x, m_inputOffset.y);
    j += fps;
    j += "  \"memory\": [";
    for (size_t i = 0; i < m_memory.size(); ++i) {
        j += (i == 0 ? "\n    " : ",\n    ") + Json(m_memory[i]);
    }
    j += "\n  ]\n}\n";
    return j;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == L"--short") {
            options.shortRun = true;
            options.starts = 3;
            options.rounds = 2;
        } else if (a == L"--starts" && hasValue) {
            options.starts = std::max(1, _wtoi(argv[++i]));
        } else if (a == L"--rounds" && hasValue) {
            options.rounds = std::max(1, _wtoi(argv[++i]));
        } else if (a == L"--json" && hasValue) {
            options.json = argv[++i];
        } else if (a == L"--install" && hasValue) {
            options.install = argv[++i];
        } else {
            fwprintf(stderr, L"usage: app_bench [--short] [--starts N] [--rounds N] [--json FILE] [--install FOLDER]\n");
            return false;
        }
    }
    if (options.install.empty()) {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        options.install = path;
        options.install.resize(options.install.find_last_of(L'\\') + 1);
    }
    if (options.install.back() != L'\\') {
        options.install += L'\\';
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    g_ticksPerMs = static_cast<double>(frequency.QuadPart) / 1000.0;

    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring scratch = std::wstring(temp) + L"app_bench_probe\\";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    // GDI+ stays up to the end: the skin's image cache outlives the probe.
    MainLayout layout = ProbeMainLayout(options.install, scratch);
    if (!layout.error.empty()) {
        fprintf(stderr, "app_bench: %s\n", Utf8(layout.error).c_str());
        return 1;
    }

    Bench bench(options, std::move(layout));
    const bool ran = bench.Run();
    bench.PrintTable();
    fflush(stdout);
    if (!options.json.empty()) {
        FILE* f = _wfopen(options.json.c_str(), L"wb");
        if (f == nullptr) {
            fprintf(stderr, "app_bench: cannot write %s\n", Utf8(options.json).c_str());
            return 1;
        }
        const std::string text = bench.JsonText();
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return ran ? 0 : 1;
}
