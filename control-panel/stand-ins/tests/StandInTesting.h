// Test helpers for the stand-in libraries: the staged install folder, a bound Pemblor with its
// test hook, property reads and writes, and a log of the library's events.
#pragma once

#include "ConfigLibrary.h"
#include "StandInHooks.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace standin_testing {


// Writes a file of the given bytes into the temporary folder and gives its path.
inline std::wstring WriteTempFile(const wchar_t* name, const std::string& content) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + name;
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f) {
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    return path;
}

struct EventRecord {
    uint32_t event;
    uint32_t flags;
    uintptr_t detail;
    DWORD thread;
};

// Collects the library's callbacks; tests wait on it with a generous time-out.
class EventLog {
public:
    EventLog() {
        InitializeCriticalSection(&m_Lock);
        m_Arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~EventLog() {
        CloseHandle(m_Arrived);
        DeleteCriticalSection(&m_Lock);
    }

    static void Callback(void* context, void* detail, uint32_t event, uint32_t flags) {
        auto* log = static_cast<EventLog*>(context);
        EnterCriticalSection(&log->m_Lock);
        log->m_Records.push_back({event, flags, reinterpret_cast<uintptr_t>(detail), GetCurrentThreadId()});
        LeaveCriticalSection(&log->m_Lock);
        SetEvent(log->m_Arrived);
    }

    std::vector<EventRecord> Records() {
        EnterCriticalSection(&m_Lock);
        auto copy = m_Records;
        LeaveCriticalSection(&m_Lock);
        return copy;
    }

    void Clear() {
        EnterCriticalSection(&m_Lock);
        m_Records.clear();
        LeaveCriticalSection(&m_Lock);
    }

    // Waits until the log holds a record that matches; false after timeoutMs.
    bool WaitFor(const std::function<bool(const EventRecord&)>& match, DWORD timeoutMs = 10000) {
        ULONGLONG end = GetTickCount64() + timeoutMs;
        for (;;) {
            for (const auto& r : Records()) {
                if (match(r)) {
                    return true;
                }
            }
            ULONGLONG now = GetTickCount64();
            if (now >= end) {
                return false;
            }
            WaitForSingleObject(m_Arrived, static_cast<DWORD>(end - now));
        }
    }

    bool WaitForEvent(uint32_t event, uint32_t flags = 0, DWORD timeoutMs = 10000) {
        return WaitFor([&](const EventRecord& r) { return r.event == event && r.flags == flags; }, timeoutMs);
    }

    size_t Count(uint32_t event) {
        size_t n = 0;
        for (const auto& r : Records()) {
            n += r.event == event;
        }
        return n;
    }

private:
    CRITICAL_SECTION m_Lock;
    HANDLE m_Arrived;
    std::vector<EventRecord> m_Records;
};

// Raises a marker event through the hook and waits for it: every event the library raised
// before it has then been delivered.
constexpr uint32_t kMarkerEvent = 99;

struct ReadResult {
    int32_t result;
    std::wstring text;
    std::vector<uint8_t> bytes;
};

// Pemblor bound from the staged install folder, for one test.
class PemblorSession {
public:
    explicit PemblorSession(const std::wstring& scenario = L"Pemblor.scenario") {
        bound = library.Bind(InstallFolder(), true);
        if (bound) {
            EXPECT_EQ(Hook(L"load " + scenario), 0) << Reply(L"query scenario");
            library.RegisterCallbackFunction(&EventLog::Callback, &events);
        }
    }

    int32_t Hook(const std::wstring& command) {
        return StandInCommand(library.Module(), "PemblorTestControl", command, &lastReply);
    }
    std::wstring Reply(const std::wstring& command) {
        Hook(command);
        return lastReply;
    }

    // Every event raised so far has reached the callback (the log keeps them, and a marker).
    bool Drain() {
        const uint32_t serial = ++m_nMarkers;
        Hook(L"event " + std::to_wstring(kMarkerEvent) + L" " + std::to_wstring(serial));
        return events.WaitForEvent(kMarkerEvent, serial);
    }

    std::vector<EndpointHandle> List(uint32_t flow) {
        std::vector<EndpointHandle> handles;
        uint32_t count = 0;
        if (library.GetDeviceCount(flow, &count) != 0) {
            return handles;
        }
        for (uint32_t i = 0; i < count; ++i) {
            EndpointHandle h{};
            if (library.GetDeviceById(flow, i, &h) == 0) {
                handles.push_back(h);
            }
        }
        return handles;
    }

    // The first listed endpoint of a type (any state), or a zero handle.
    EndpointHandle Endpoint(uint32_t type, uint32_t flow) {
        for (const auto& h : List(flow)) {
            if (h.Type == type) {
                return h;
            }
        }
        return EndpointHandle{};
    }

    ReadResult Read(const EndpointHandle& h, const wchar_t* name, const void* arg = nullptr, size_t argSize = 0) {
        std::memset(m_Value, 0, sizeof m_Value);
        std::memset(m_Args, 0, sizeof m_Args);
        if (arg) {
            std::memcpy(m_Args, arg, argSize);
        }
        void* value = m_Value;
        void* args = m_Args;
        ReadResult r{library.PropertyControl(h, name, &value, &args, false), {}, {}};
        r.text = reinterpret_cast<const wchar_t*>(m_Value);
        r.bytes.assign(m_Value, m_Value + 32);
        return r;
    }
    ReadResult ReadArg(const EndpointHandle& h, const wchar_t* name, int32_t arg) {
        return Read(h, name, &arg, sizeof arg);
    }

    int32_t Write(const EndpointHandle& h, const wchar_t* name, const void* data, size_t size, const void* arg = nullptr,
                  size_t argSize = 0) {
        std::memset(m_Value, 0, sizeof m_Value);
        std::memset(m_Args, 0, sizeof m_Args);
        std::memcpy(m_Value, data, size);
        if (arg) {
            std::memcpy(m_Args, arg, argSize);
        }
        void* value = m_Value;
        void* args = m_Args;
        return library.PropertyControl(h, name, &value, arg ? &args : nullptr, true);
    }
    int32_t WriteInt(const EndpointHandle& h, const wchar_t* name, int32_t v) { return Write(h, name, &v, sizeof v); }
    int32_t WriteInt(const EndpointHandle& h, const wchar_t* name, int32_t v, int32_t arg) {
        return Write(h, name, &v, sizeof v, &arg, sizeof arg);
    }
    int32_t WriteFloat(const EndpointHandle& h, const wchar_t* name, float v, int32_t arg) {
        return Write(h, name, &v, sizeof v, &arg, sizeof arg);
    }

    EventLog events; // outlives the library, whose thread calls it
    CConfigLibrary library;
    bool bound = false;
    std::wstring lastReply;

private:
    uint8_t m_Value[1024];
    uint8_t m_Args[1024];
    uint32_t m_nMarkers = 0;
};

// Endpoint types of the default scenario, by the panel's numbers.
namespace type {
constexpr uint32_t Speaker = 1, MicIn = 2, LineIn = 3, SPDIFOut = 4, Aux = 5, HeadPhone = 7, StereoMix = 8, HDMI = 9,
                   DesktopMic = 10, SpeakerQuarter = 12, Headset = 13, DesktopSpeaker = 14, FrontMic = 15,
                   FrontHeadPhone = 16;
}

} // namespace standin_testing
