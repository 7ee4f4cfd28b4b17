// PemblorTestControl: commands with which tests drive the simulated headset. Not one of the 14
// operations. Endpoints are named by their scenario name or endpoint type name.
//
//   load FILE                          another scenario (relative to the library's folder)
//   reset                              the current scenario again, faults and delays cleared
//   event CODE FLAGS                   raise an event
//   state ENDPOINT active|disabled|notpresent|unplugged|N
//   device remove|arrive               the whole headset goes or comes back
//   set ENDPOINT CONTROL VALUE [ARG]   the device changes a control by itself (raises its events)
//   get ENDPOINT CONTROL [ARG]         read a control (reply: its text)
//   fail read|write CONTROL [ENDPOINT] make a control unreadable or unwritable
//   fail range CONTROL [ENDPOINT]      a write outside the control's range fails (by default it
//                                      is clamped to the range and rounded to the step)
//   defaults unplugged allow|refuse    whether an unplugged endpoint can take a default role
//                                      (refused after every load)
//   listen removal keep|stop           whether listen-to-device survives the removal of the
//                                      whole device (stopped by default, and after every load)
//   fail CreateDeviceList [COUNT]      fail the next COUNT calls (every call without COUNT)
//   count render|capture N             GetDeviceCount answers N for the flow, whatever the list
//                                      holds (GetDeviceById still refuses what it lacks)
//   delay OPERATION MS                 make an operation take MS longer
//   clear faults                       undo fail (read, write, range, CreateDeviceList), count
//                                      and delay
//   sound length MS|hold|file          simulated length of every sound (hold: until stopped)
//   sound output auto|simulate         allow the wave output, or always simulate
//   query init                         "guid", "plain" or "none"
//   query scenario                     the scenario file, then " error: ..." when it did not load
//   query sound                        "idle" or "playing SERIAL MASK ENDPOINT-ID LENGTH-MS device|simulated"
//   query listen ENDPOINT              "1" while listen-to-device runs
//   query terminal                     the output terminal
//   query hid-ids                      "VVVV PPPP": vendor and product id of the headset present
//   query calls OPERATION              how often the operation was called
//   query writes CONTROL               "COUNT TICK": the program's accepted writes of the control
//                                      (any endpoint) since the last load, and the
//                                      GetTickCount64 of the last one (0 without any)
//   query asio                         number of open ASIO panel windows

#include "Library.h"

#include <cwctype>

using namespace pemblor;
using standin::LockGuard;
using standin::ParseInt;

namespace {

constexpr int32_t kBadCommand = 1;

bool ParseStateWord(const std::wstring& word, uint32_t& state) {
    static const std::pair<const wchar_t*, uint32_t> names[] = {
        {L"active", 1}, {L"disabled", 2}, {L"notpresent", 4}, {L"unplugged", 8}};
    for (const auto& [name, value] : names) {
        if (word == name) {
            state = value;
            return true;
        }
    }
    long long n = 0;
    if (!ParseInt(word, n) || n < 0) {
        return false;
    }
    state = static_cast<uint32_t>(n);
    return true;
}

// The four hexadecimal digits after a marker of the device ID.
bool IdAfter(const std::wstring& text, const wchar_t* marker, std::wstring& id) {
    size_t at = text.find(marker);
    if (at == std::wstring::npos || at + 8 > text.size()) {
        return false;
    }
    id = text.substr(at + 4, 4);
    for (auto& c : id) {
        if (!std::iswxdigit(c)) {
            return false;
        }
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return true;
}

int32_t Query(Library& lib, const std::vector<std::wstring>& w, std::wstring& reply) {
    const std::wstring what = w.size() > 1 ? w[1] : L"";
    if (what == L"init") {
        reply = lib.initMode;
    } else if (what == L"scenario") {
        reply = lib.scenarioPath + (lib.scenarioError.empty() ? L"" : L" error: " + lib.scenarioError);
    } else if (what == L"sound") {
        if (!lib.sound.Active()) {
            reply = L"idle";
        } else {
            reply = L"playing " + std::to_wstring(lib.soundSerial) + L" " + std::to_wstring(lib.soundMask) + L" " +
                    std::to_wstring(lib.soundEndpoint) + L" " + std::to_wstring(lib.sound.LengthMs()) +
                    (lib.sound.OnDevice() ? L" device" : L" simulated");
        }
    } else if (what == L"listen" && w.size() == 3) {
        uint32_t id = 0;
        if (!lib.device.FindByName(w[2], id)) {
            return kBadCommand;
        }
        reply = lib.device.IsListening(id) ? L"1" : L"0";
    } else if (what == L"terminal") {
        reply = std::to_wstring(lib.device.Terminal());
    } else if (what == L"hid-ids") {
        std::wstring vid, pid;
        const std::wstring& id = lib.device.Spec().deviceId;
        if (!lib.device.HasDevice() || !IdAfter(id, L"vid_", vid) || !IdAfter(id, L"pid_", pid)) {
            return kErrNotFound;
        }
        reply = vid + L" " + pid;
    } else if (what == L"calls" && w.size() == 3) {
        auto it = lib.calls.find(w[2]);
        reply = std::to_wstring(it == lib.calls.end() ? 0 : it->second);
    } else if (what == L"writes" && w.size() == 3) {
        auto it = lib.writes.find(w[2]);
        const Library::WriteRecord record = it == lib.writes.end() ? Library::WriteRecord{} : it->second;
        reply = std::to_wstring(record.count) + L" " + std::to_wstring(record.lastTick);
    } else if (what == L"asio") {
        reply = std::to_wstring(AsioPanelCount());
    } else {
        return kBadCommand;
    }
    return 0;
}

int32_t Run(const std::wstring& command, std::wstring& reply) {
    const std::vector<std::wstring> w = standin::SplitWords(command);
    Library& lib = Lib();
    LockGuard guard(lib.lock);
    const std::wstring verb = w.empty() ? L"" : w[0];
    long long a = 0, b = 0;
    Events events;
    int32_t result = 0;
    if (verb == L"load" && w.size() >= 2) {
        LoadScenario(standin::Trim(standin::Trim(command).substr(4))); // a path may hold spaces
        lib.failCreateDeviceList = 0;
        lib.forcedCounts[0] = lib.forcedCounts[1] = -1;
        lib.delays.clear();
        lib.writes.clear();
        return lib.scenarioError.empty() ? 0 : kErrInvalidArg;
    }
    if (verb == L"reset" && w.size() == 1) {
        std::wstring path = lib.scenarioPath;
        LoadScenario(path);
        lib.failCreateDeviceList = 0;
        lib.forcedCounts[0] = lib.forcedCounts[1] = -1;
        lib.delays.clear();
        lib.writes.clear();
        lib.forcedSoundLength = TestSound::kLengthOfFile;
        lib.soundOutput = -1;
        return 0;
    }
    if (verb == L"event" && w.size() == 3 && ParseInt(w[1], a) && ParseInt(w[2], b)) {
        Raise({Event{static_cast<uint32_t>(a), static_cast<uint32_t>(b), 0}});
        return 0;
    }
    if (verb == L"state" && w.size() == 3) {
        uint32_t id = 0, state = 0;
        if (!lib.device.FindByName(w[1], id) || !ParseStateWord(w[2], state) || !lib.device.SetState(id, state, events)) {
            return kBadCommand;
        }
    } else if (verb == L"device" && w.size() == 2 && (w[1] == L"remove" || w[1] == L"arrive")) {
        lib.device.SetPresent(w[1] == L"arrive", events);
    } else if ((verb == L"set" && (w.size() == 4 || w.size() == 5)) || (verb == L"get" && (w.size() == 3 || w.size() == 4))) {
        uint32_t id = 0;
        size_t argAt = verb == L"set" ? 4 : 3;
        if (!lib.device.FindByName(w[1], id) || (w.size() > argAt && !ParseInt(w[argAt], a))) {
            return kBadCommand;
        }
        int arg = w.size() > argAt ? static_cast<int>(a) : 0;
        if (verb == L"set") {
            result = lib.device.SetFromDevice(id, w[2], w[3], arg, events);
        } else {
            uint8_t argBuffer[1024] = {};
            memcpy(argBuffer, &arg, sizeof arg);
            EndpointHandle handle{id, 0, 0, 0};
            Answer answer;
            result = lib.device.Read(handle, w[2], argBuffer, answer);
            if (result == 0 && answer.isText) {
                reply = answer.text;
            } else if (result == 0) {
                for (uint8_t byte : answer.bytes) {
                    wchar_t hex[4];
                    swprintf(hex, 4, L"%02X", byte);
                    reply += hex;
                }
            }
        }
    } else if (verb == L"fail" && w.size() >= 2 && w[1] == L"CreateDeviceList" && w.size() <= 3) {
        lib.failCreateDeviceList = w.size() == 3 && ParseInt(w[2], a) && a > 0 ? static_cast<int>(a) : -1;
    } else if (verb == L"count" && w.size() == 3 && (w[1] == L"render" || w[1] == L"capture") && ParseInt(w[2], a) &&
               a >= 0 && a <= 0xFFFFFFFFLL) {
        lib.forcedCounts[w[1] == L"render" ? 0 : 1] = a;
    } else if (verb == L"fail" && (w.size() == 3 || w.size() == 4) &&
               (w[1] == L"read" || w[1] == L"write" || w[1] == L"range")) {
        std::wstring endpoint = w.size() == 4 ? w[3] : L"";
        if (w[1] == L"read") {
            lib.device.FailRead(w[2], endpoint);
        } else if (w[1] == L"write") {
            lib.device.FailWrite(w[2], endpoint);
        } else {
            lib.device.FailRange(w[2], endpoint);
        }
    } else if (verb == L"defaults" && w.size() == 3 && w[1] == L"unplugged" && (w[2] == L"allow" || w[2] == L"refuse")) {
        lib.device.AllowUnpluggedDefault(w[2] == L"allow");
    } else if (verb == L"listen" && w.size() == 3 && w[1] == L"removal" && (w[2] == L"keep" || w[2] == L"stop")) {
        lib.device.KeepListeningOnRemoval(w[2] == L"keep");
    } else if (verb == L"delay" && w.size() == 3 && ParseInt(w[2], a) && a >= 0 && a <= 60000) {
        lib.delays[w[1]] = static_cast<DWORD>(a);
    } else if (verb == L"clear" && w.size() == 2 && w[1] == L"faults") {
        lib.device.ClearFaults();
        lib.failCreateDeviceList = 0;
        lib.forcedCounts[0] = lib.forcedCounts[1] = -1;
        lib.delays.clear();
    } else if (verb == L"sound" && w.size() == 3 && w[1] == L"length") {
        if (w[2] == L"hold") {
            lib.forcedSoundLength = TestSound::kHold;
        } else if (w[2] == L"file") {
            lib.forcedSoundLength = TestSound::kLengthOfFile;
        } else if (ParseInt(w[2], a) && a >= 0 && a <= 600000) {
            lib.forcedSoundLength = static_cast<int>(a);
        } else {
            return kBadCommand;
        }
    } else if (verb == L"sound" && w.size() == 3 && w[1] == L"output" && (w[2] == L"auto" || w[2] == L"simulate")) {
        lib.soundOutput = w[2] == L"auto" ? 1 : 0;
    } else if (verb == L"query") {
        return Query(lib, w, reply);
    } else {
        return kBadCommand;
    }
    Raise(events);
    CheckSoundEndpoint();
    return result;
}

} // namespace

extern "C" int32_t PemblorTestControl(const wchar_t* command, wchar_t* reply, uint32_t replyChars) {
    if (!command) {
        return kBadCommand;
    }
    std::wstring answer;
    int32_t result = Run(command, answer);
    standin::CopyText(answer, reply, replyChars);
    return result;
}
