// The state of the stand-in configuration library, shared by its operations and test hooks.
#pragma once

#include "Device.h"
#include "StandInCommon.h"
#include "TestSound.h"

#include <deque>
#include <map>
#include <string>

namespace pemblor {

struct Library {
    ~Library() {
        for (HANDLE h : {wake, soundDone}) {
            if (h) {
                CloseHandle(h);
            }
        }
    }

    standin::SrwLock lock;
    bool initialised = false;
    std::wstring initMode = L"none"; // "guid" or "plain" once initialised
    bool scenarioLoaded = false;
    std::wstring scenarioPath;
    std::wstring scenarioError;
    Device device;
    std::vector<EndpointHandle> list[2]; // as CreateDeviceList last built it

    PemblorEventCallback callback = nullptr;
    void* context = nullptr;
    std::deque<Event> queue;
    bool stopping = false;
    uintptr_t generation = 0; // of the event thread that may run
    HANDLE wake = nullptr;      // auto-reset: the event thread has work
    HANDLE soundDone = nullptr; // auto-reset: the wave output finished a buffer
    standin::LibraryThread thread;

    TestSound sound;
    uint64_t soundSerial = 0;
    uint32_t soundMask = 0;
    uint32_t soundEndpoint = 0;
    int forcedSoundLength = TestSound::kLengthOfFile;
    int soundOutput = -1; // -1 as the scenario says, 0 simulate, 1 wave output allowed

    int failCreateDeviceList = 0; // calls still to fail; -1 every call
    long long forcedCounts[2] = {-1, -1}; // GetDeviceCount's answer per flow; -1 the list's size
    std::map<std::wstring, DWORD> delays;
    std::map<std::wstring, uint64_t> calls;
    // The program's accepted writes per control name, with the tick of the last one.
    struct WriteRecord {
        uint64_t count = 0;
        ULONGLONG lastTick = 0;
    };
    std::map<std::wstring, WriteRecord> writes;
};

Library& Lib();

// Both under Lib().lock.
void LoadScenario(const std::wstring& path);
void Raise(const Events& events);
// Ends the playing sound and reports its end (event 8) once.
void EndSound();
// Ends the sound when its endpoint stopped being active.
void CheckSoundEndpoint();

// Counts the call and waits the delay a test set for the operation; outside the lock.
void EnterOperation(const wchar_t* operation);

// ASIO panel windows, on the calling thread.
int32_t OpenAsioPanel(const GUID& asioDriver);
void CloseAsioPanels();
size_t AsioPanelCount();

} // namespace pemblor
