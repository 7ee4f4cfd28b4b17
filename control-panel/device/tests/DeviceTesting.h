// A device access object over the stand-in library, with a fake application host and scenarios
// written on the fly.
#pragma once

#include "DriverInstance.h"
#include "StandInHooks.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace device_testing {

// CreateDirectoryW fails once the folder exists and its result is ignored, so repeated calls are
// fine. The path ends in a backslash, so callers append a file name directly.
inline std::wstring TempFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + L"tac_device_tests\\";
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// Each host starts from the store's defaults and without Profile.xml.
class FakeHost : public IDeviceHost {
public:
    // Member initialisers run before this body, so dataFolder already holds its path when
    // Profile.xml is deleted.
    FakeHost() {
        CDeviceInfoSetting::ResetToDefaults();
        DeleteFileW((dataFolder + L"Profile.xml").c_str());
    }
    std::wstring GetInstallFolder() const override { return installFolder; }
    std::wstring GetDataFolder() const override { return dataFolder; }
    bool IsVistaOrLater() const override { return vista; }
    std::wstring GetLastApoName() const override { return lastApoName; }
    void SetAudioDevice(const std::wstring& name) override {
        audioDevice = name;
        // Counts a write even when the name is the same as before, which audioDevice alone could
        // not show.
        ++audioDeviceWrites;
    }
    int GetSettingInt(const std::wstring& key) const override {
        auto it = settings.find(key);
        return it == settings.end() ? 0 : it->second;
    }

    std::wstring installFolder = InstallFolder();
    std::wstring dataFolder = TempFolder();
    bool vista = true;
    std::wstring lastApoName;
    std::wstring audioDevice;
    int audioDeviceWrites = 0;
    std::map<std::wstring, int> settings;
};

// One endpoint of a scenario.
inline std::string Endpoint(const std::string& name, const std::string& type, const std::string& flow,
                            const std::string& state, const std::string& extra = "", int id = 0) {
    // The counter lasts as long as the process, so endpoints made without an id get different
    // numbers across scenarios. An id other than 0 is used as given and does not advance it.
    static int nextId = 1;
    return "[endpoint " + name + "]\nId = " + std::to_string(id ? id : nextId++) + "\nType = " + type +
           "\nFlow = " + flow + "\nState = " + state + "\n" + extra + "\n";
}

// Writes a scenario of the given endpoints and gives its full path.
inline std::wstring WriteScenario(const wchar_t* fileName, const std::string& endpoints) {
    std::wstring path = TempFolder() + fileName;
    // Mode wb keeps the newlines as written and replaces an earlier file of the same name. The
    // path is returned even if the open fails.
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f) {
        std::string text = "[device]\nName = Test Headset\nDeviceID = usb\\vid_2e4a&pid_0417&mi_00\\7&1&0&0000\n\n" +
                           endpoints;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

// Owns the device access object but only refers to the host, so the host must be declared first
// and outlive it.
class Device {
public:
    explicit Device(FakeHost& host) : m_Host(host), di(new CDriverInstance(host)) {}

    // The command goes to the module that di itself uses, so hooks and device calls act on the
    // same library state.
    int Hook(const std::wstring& command) {
        return StandInCommand(di->ConfigLibraryModule(), "PemblorTestControl", command, &lastReply);
    }
    std::wstring Reply(const std::wstring& command) {
        Hook(command);
        return lastReply;
    }
    // Tests compare two readings to see whether a step reached the library. std::stoi throws if
    // the reply is not a number.
    int Calls() { return std::stoi(Reply(L"query calls PropertyControl")); }

    // Loads a scenario (a staged name or a full path) and enumerates.
    void Load(const std::wstring& scenario) {
        EXPECT_EQ(Hook(L"load " + scenario), 0) << Reply(L"query scenario");
        di->EnumerateEndpoints();
    }

    EndpointRecord* Find(uint32_t type) {
        for (auto* r : di->Endpoints()) {
            if (r->Handle.Type == type) {
                return r;
            }
        }
        return nullptr;
    }

    // The call wants the address of a pointer to the value, hence p. With fromCache = 1 a miss
    // returns 1 and leaves v alone.
    int ReadInt(EndpointRecord* r, const wchar_t* name, int32_t& v, int fromCache = 0) {
        void* p = &v;
        return di->GetControlValue(r, name, &p, ValueType::Int, 4, nullptr, 0, 0, 1, fromCache);
    }
    int WriteInt(EndpointRecord* r, const wchar_t* name, int32_t v) {
        return di->SetControlValue(r, name, &v, ValueType::Int, 4, nullptr, 0, 0);
    }

    FakeHost& m_Host;
    std::unique_ptr<CDriverInstance> di;
    std::wstring lastReply;
};

} // namespace device_testing
