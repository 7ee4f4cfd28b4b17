// The 14 operations of the configuration library.
//
// Test sounds: every sound that PlayTestSound accepted reports its end exactly once with event 8
// on the library's thread, whether it played to its end, was stopped (StopTestSound,
// CloseTestSound), was replaced by the next PlayTestSound or lost its endpoint. The event's
// detail is the sound's serial number. Nothing else raises event 8.

#include "Library.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

using namespace pemblor;
using standin::LockGuard;

namespace pemblor {

namespace {

// The thread of one initialisation; it ends when the library is uninitialised, even when a
// later initialisation has started another.
void EventThread(void* generation) {
    Library& lib = Lib();
    // The number travels inside the pointer, so nothing must outlive the start call. After a stop
    // and a new start, thread 1 finds generation 2 and returns, even though stopping is false
    // again.
    const auto mine = reinterpret_cast<uintptr_t>(generation);
    HANDLE handles[2] = {lib.wake, lib.soundDone};
    for (;;) {
        std::deque<Event> batch;
        PemblorEventCallback callback = nullptr;
        void* context = nullptr;
        DWORD wait = INFINITE;
        {
            LockGuard guard(lib.lock);
            if (lib.stopping || lib.generation != mine) {
                return;
            }
            // A sound that ran out by itself is noticed here. It must come before the swap, so
            // that its event goes out in this same pass.
            if (lib.sound.Active() && lib.sound.Finished(GetTickCount64())) {
                EndSound();
            }
            // Takes the waiting events in one step; callback and context are copied under the same
            // lock, so they belong together.
            batch.swap(lib.queue);
            callback = lib.callback;
            context = lib.context;
            wait = lib.sound.WaitMs(GetTickCount64());
        }
        // The callback may call back into the library, so no lock is held here.
        for (const auto& e : batch) {
            // Without a callback the events are dropped, not kept for one registered later.
            if (callback) {
                callback(context, reinterpret_cast<void*>(e.detail), e.code, e.flags);
            }
        }
        // After a non-empty batch the queue is looked at again first, as a callback may have
        // raised more. A signal set between unlocking and waiting is not lost: the events stay set
        // until a wait takes them.
        if (batch.empty()) {
            WaitForMultipleObjects(2, handles, FALSE, wait);
        }
    }
}

// A GUID has no padding, so equal bytes mean equal values.
bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A second call returns 0 without looking at its GUID or mode. With a foreign GUID the result is
// kErrNotFound, yet the library counts as initialised and its thread runs, so PemblorUnInit is
// still due.
int32_t Initialise(const GUID& interfaceGuid, const wchar_t* mode) {
    Library& lib = Lib();
    LockGuard guard(lib.lock);
    if (lib.initialised) {
        return 0;
    }
    // Created once and reused by later initialisations; the thread copies both handles when it
    // starts.
    if (!lib.wake) {
        lib.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        lib.soundDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    if (!lib.scenarioLoaded) {
        wchar_t named[MAX_PATH] = {};
        // The function returns 0 for a missing variable and the needed size for one that does not
        // fit, so just a length between those limits means a whole name.
        DWORD n = GetEnvironmentVariableW(L"PEMBLOR_SCENARIO", named, MAX_PATH);
        LoadScenario(n > 0 && n < MAX_PATH ? named : L"Pemblor.scenario");
    }
    // Both are set before the thread starts, because its first pass tests them.
    lib.stopping = false;
    ++lib.generation;
    // On failure initialised stays false, so a later call can try again.
    if (!lib.thread.Start(EventThread, reinterpret_cast<void*>(lib.generation))) {
        return kErrFault;
    }
    lib.initialised = true;
    lib.initMode = mode;
    if (!SameGuid(interfaceGuid, kPemblorInterfaceGuid)) {
        // No driver serves that interface: the library finds no device.
        lib.device.Load(Scenario{});
        return kErrNotFound;
    }
    return 0;
}

// Runs an operation of an initialised library under its lock.
template <typename Body>
int32_t Call(const wchar_t* operation, Body body) {
    // Comes before the guard because it takes the same lock itself and may sleep. A call to an
    // uninitialised library is counted and delayed too.
    EnterOperation(operation);
    Library& lib = Lib();
    LockGuard guard(lib.lock);
    return lib.initialised ? body(lib) : kErrNotInitialised;
}

} // namespace

Library& Lib() {
    static Library library;
    return library;
}

void LoadScenario(const std::wstring& path) {
    Library& lib = Lib();
    // "C:\a" and "\a" are taken as they are; "Pemblor.scenario" has neither mark and is looked up
    // beside the module.
    bool absolute = path.size() > 1 && (path[1] == L':' || path[0] == L'\\' || path[0] == L'/');
    lib.scenarioPath = absolute ? path : standin::ModuleFolder(standin::ThisModule()) + path;
    lib.scenarioError.clear();
    Scenario scenario;
    if (!LoadScenarioFile(lib.scenarioPath, scenario, lib.scenarioError)) {
        scenario = Scenario{}; // a broken scenario is a device that is not there
    }
    // The sound belongs to the old device, so it ends, with its event, before the device is
    // replaced.
    if (lib.sound.Active()) {
        EndSound();
    }
    lib.device.Load(scenario);
    // Handles of the old scenario must not be given out; the lists stay empty until the next
    // CreateDeviceList.
    lib.list[0].clear();
    lib.list[1].clear();
    lib.scenarioLoaded = true;
}

void Raise(const Events& events) {
    Library& lib = Lib();
    if (events.empty()) {
        return;
    }
    lib.queue.insert(lib.queue.end(), events.begin(), events.end());
    // Before the first initialisation there is no wake event; the queued events then wait for the
    // thread's first pass.
    if (lib.wake) {
        SetEvent(lib.wake);
    }
}

void EndSound() {
    Library& lib = Lib();
    if (!lib.sound.Active()) {
        return;
    }
    lib.sound.Stop();
    // PlayTestSound steps the serial after it has ended the old sound, so the number read here is
    // that of the sound now ending.
    Raise({Event{PemblorEvent::kTestSoundDone, 0, static_cast<uintptr_t>(lib.soundSerial)}});
}

void CheckSoundEndpoint() {
    Library& lib = Lib();
    if (lib.sound.Active() && !lib.device.IsActive(lib.soundEndpoint)) {
        EndSound();
    }
}

void EnterOperation(const wchar_t* operation) {
    Library& lib = Lib();
    DWORD delay = 0;
    {
        LockGuard guard(lib.lock);
        // The count and the delay are read under the lock, but the sleep comes after it, so other
        // threads' operations go on meanwhile.
        ++lib.calls[operation];
        auto it = lib.delays.find(operation);
        delay = it == lib.delays.end() ? 0 : it->second;
    }
    if (delay) {
        Sleep(delay); // the delay a test asked for: the call is slow, as a busy device's would be
    }
}

} // namespace pemblor

extern "C" {

int32_t PemblorInit() {
    EnterOperation(L"PemblorInit");
    return Initialise(kPemblorInterfaceGuid, L"plain");
}

int32_t PemblorInitWithGUID(GUID interfaceGuid) {
    EnterOperation(L"PemblorInitWithGUID");
    return Initialise(interfaceGuid, L"guid");
}

// State is changed under the lock, but the thread is joined outside it: the thread needs the lock
// to see that it must stop. A call without an initialised library returns 0.
int32_t PemblorUnInit() {
    EnterOperation(L"PemblorUnInit");
    Library& lib = Lib();
    {
        LockGuard guard(lib.lock);
        if (!lib.initialised) {
            return 0;
        }
        lib.initialised = false;
        lib.initMode = L"none";
        lib.stopping = true;
        lib.queue.clear(); // nothing is reported once the caller has let go
        // Stopped directly, because EndSound would put an event into the queue just emptied.
        lib.sound.Stop();
        SetEvent(lib.wake);
    }
    CloseAsioPanels();
    // A callback that runs at this moment may still finish; then the thread ends. Called from
    // that callback, the thread ends once the callback returns.
    lib.thread.Join(GetCurrentThreadId() == lib.thread.ThreadId() ? 0 : 5000);
    return 0;
}

int32_t CreateDeviceList() {
    return Call(L"CreateDeviceList", [](Library& lib) -> int32_t {
        // A count of 2 fails two calls and then lets the third work; a negative one is not counted
        // down. The former lists stay as they were.
        if (lib.failCreateDeviceList != 0) {
            if (lib.failCreateDeviceList > 0) {
                --lib.failCreateDeviceList;
            }
            return kErrFault;
        }
        for (uint32_t flow = 0; flow < 2; ++flow) {
            // The lists are copies: a change of the device shows in them after the next
            // CreateDeviceList.
            lib.list[flow].clear();
            EndpointHandle handle{};
            for (uint32_t i = 0; lib.device.HandleAt(flow, i, handle); ++i) {
                lib.list[flow].push_back(handle);
            }
        }
        return 0;
    });
}

int32_t GetDeviceCount(uint32_t flow, uint32_t* count) {
    return Call(L"GetDeviceCount", [&](Library& lib) -> int32_t {
        // Flow indexes arrays of two, so anything above 1 is refused before it is used.
        if (flow > 1 || !count) {
            return kErrInvalidArg;
        }
        *count = lib.forcedCounts[flow] >= 0 ? static_cast<uint32_t>(lib.forcedCounts[flow])
                                             : static_cast<uint32_t>(lib.list[flow].size());
        return 0;
    });
}

int32_t GetDeviceById(uint32_t flow, uint32_t index, EndpointHandle* handle) {
    return Call(L"GetDeviceById", [&](Library& lib) -> int32_t {
        if (flow > 1 || !handle) {
            return kErrInvalidArg;
        }
        // A forced count may promise more than the list holds; with 3 handles, index 3 gets
        // kErrNotFound.
        if (index >= lib.list[flow].size()) {
            return kErrNotFound;
        }
        *handle = lib.list[flow][index];
        return 0;
    });
}

int32_t PropertyControl(EndpointHandle endpoint, const wchar_t* control, void** value, void** args, uint8_t write) {
    return Call(L"PropertyControl", [&](Library& lib) -> int32_t {
        if (!control) {
            return kErrInvalidArg;
        }
        // Either pointer level may be null. A read refuses a missing value buffer; a write hands
        // the null on to the device.
        auto* valueBuffer = static_cast<uint8_t*>(value ? *value : nullptr);
        const auto* argBuffer = static_cast<const uint8_t*>(args ? *args : nullptr);
        // Reads at most 256 characters, so a longer or unterminated name is cut there.
        std::wstring name(control, wcsnlen(control, 256));
        if (!write) {
            if (!valueBuffer) {
                return kErrInvalidArg;
            }
            Answer answer;
            int32_t result = lib.device.Read(endpoint, name, argBuffer, answer);
            if (result == 0) {
                // The caller's buffers hold 1024 bytes.
                if (answer.isText) {
                    // 512 wide characters of two bytes fill the 1024 bytes exactly.
                    standin::CopyText(answer.text, reinterpret_cast<wchar_t*>(valueBuffer), 512);
                } else {
                    std::memcpy(valueBuffer, answer.bytes.data(), std::min<size_t>(answer.bytes.size(), 1024));
                }
            }
            return result;
        }
        Events events;
        int32_t result = lib.device.Write(endpoint, name, valueBuffer, argBuffer, events);
        if (result == 0) {
            Library::WriteRecord& record = lib.writes[name];
            ++record.count;
            record.lastTick = GetTickCount64();
        }
        // The device's own events are queued first; then the write may have made the sound's
        // endpoint inactive, which adds event 8 behind them.
        Raise(events);
        CheckSoundEndpoint();
        return result;
    });
}

// Works before initialisation too, as it does not go through Call. A batch the thread has already
// taken still goes to the former callback.
int32_t RegisterCallbackFunction(PemblorEventCallback callback, void* context) {
    EnterOperation(L"RegisterCallbackFunction");
    Library& lib = Lib();
    LockGuard guard(lib.lock);
    lib.callback = callback;
    lib.context = context;
    return 0;
}

int32_t PlayTestSound(const wchar_t* wavePath, uint32_t channelMask, EndpointHandle endpoint) {
    return Call(L"PlayTestSound", [&](Library& lib) -> int32_t {
        if (!wavePath || channelMask == 0) {
            return kErrInvalidArg;
        }
        // An unknown endpoint or one of the other flow is not found; a listed one that is not
        // active gets its own error.
        if (!lib.device.IsListedFlow(endpoint.Id, 0)) {
            return kErrNotFound;
        }
        if (!lib.device.IsActive(endpoint.Id)) {
            return kErrNotActive;
        }
        WaveFile wave;
        std::wstring error;
        if (!ReadWaveFile(wavePath, wave, error)) {
            return kErrInvalidArg;
        }
        // Done after all checks, so a refused call or an unreadable file leaves the current sound
        // playing.
        EndSound(); // the sound it replaces ends here
        // With -1 the scenario decides; 0 forbids the wave output and 1 allows it whatever the
        // scenario says.
        bool allowDevice = lib.soundOutput == -1 ? !lib.device.Spec().simulateSound : lib.soundOutput == 1;
        lib.sound.Start(std::move(wave), allowDevice, lib.forcedSoundLength, lib.soundDone);
        ++lib.soundSerial;
        lib.soundMask = channelMask;
        lib.soundEndpoint = endpoint.Id;
        // The thread may be in a wait worked out before this sound began; waking it makes it ask
        // for a new time-out.
        SetEvent(lib.wake);
        return 0;
    });
}

int32_t StopTestSound() {
    return Call(L"StopTestSound", [](Library&) {
        EndSound();
        return 0;
    });
}

int32_t CloseTestSound() {
    return Call(L"CloseTestSound", [](Library&) {
        EndSound();
        return 0;
    });
}

int32_t ShowAsioPanel(GUID asioDriver) {
    // Call does no more than check the driver here, so the lock is free again before the window is
    // opened.
    int32_t result = Call(L"ShowAsioPanel", [&](Library& lib) -> int32_t {
        const DeviceSpec& d = lib.device.Spec();
        return lib.device.HasDevice() && d.hasAsioGuid && SameGuid(d.asioGuid, asioDriver) ? 0 : kErrNotFound;
    });
    // The window is made outside the lock: its creation runs window procedures.
    return result == 0 ? OpenAsioPanel(asioDriver) : result;
}

int32_t RunListen2Device(EndpointHandle endpoint) {
    return Call(L"RunListen2Device", [&](Library& lib) { return lib.device.SetListening(endpoint.Id, true); });
}

int32_t StopListen2Device(EndpointHandle endpoint) {
    return Call(L"StopListen2Device", [&](Library& lib) { return lib.device.SetListening(endpoint.Id, false); });
}

} // extern "C"

// The exports keep exactly the signatures that the control panel binds.
static_assert(std::is_same_v<decltype(&PemblorInit), PFN_PemblorInit>);
static_assert(std::is_same_v<decltype(&PemblorInitWithGUID), PFN_PemblorInitWithGUID>);
static_assert(std::is_same_v<decltype(&CreateDeviceList), PFN_CreateDeviceList>);
static_assert(std::is_same_v<decltype(&GetDeviceCount), PFN_GetDeviceCount>);
static_assert(std::is_same_v<decltype(&GetDeviceById), PFN_GetDeviceById>);
static_assert(std::is_same_v<decltype(&PropertyControl), PFN_PropertyControl>);
static_assert(std::is_same_v<decltype(&RegisterCallbackFunction), PFN_RegisterCallbackFunction>);
static_assert(std::is_same_v<decltype(&PlayTestSound), PFN_PlayTestSound>);
static_assert(std::is_same_v<decltype(&StopTestSound), PFN_StopTestSound>);
static_assert(std::is_same_v<decltype(&CloseTestSound), PFN_CloseTestSound>);
static_assert(std::is_same_v<decltype(&ShowAsioPanel), PFN_ShowAsioPanel>);
static_assert(std::is_same_v<decltype(&RunListen2Device), PFN_RunListen2Device>);
static_assert(std::is_same_v<decltype(&StopListen2Device), PFN_StopListen2Device>);
static_assert(std::is_same_v<decltype(&PemblorUnInit), PFN_PemblorUnInit>);
