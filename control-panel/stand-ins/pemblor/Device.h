// The simulated headset at run time: its endpoints, their controls and what a change raises.
#pragma once

#include "PemblorApi.h"
#include "Scenario.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pemblor {

// Answers of the library (0 is success).
inline constexpr int32_t kErrNotFound = static_cast<int32_t>(0x80070490);      // no such endpoint or control
inline constexpr int32_t kErrInvalidArg = static_cast<int32_t>(0x80070057);    // bad value or argument
inline constexpr int32_t kErrReadOnly = static_cast<int32_t>(0x80070005);      // control cannot be written
inline constexpr int32_t kErrNotActive = static_cast<int32_t>(0x88890004);     // endpoint is not active
inline constexpr int32_t kErrFault = static_cast<int32_t>(0x8007001F);         // injected by a test
inline constexpr int32_t kErrNotInitialised = static_cast<int32_t>(0x8007139F); // PemblorInit not called

struct Event {
    uint32_t code = 0;
    uint32_t flags = 0;
    uintptr_t detail = 0;
};
using Events = std::vector<Event>;

// A read's answer: wide text (numbers as decimal text) or raw bytes.
struct Answer {
    bool isText = true;
    std::wstring text;
    std::vector<uint8_t> bytes;
};

class Device {
public:
    void Load(const Scenario& scenario);
    const DeviceSpec& Spec() const { return m_Device; }
    bool HasDevice() const; // at least one endpoint is listed

    uint32_t Count(uint32_t flow) const;
    bool HandleAt(uint32_t flow, uint32_t index, EndpointHandle& handle) const;

    // arg and value point at the caller's 1024-byte buffers, or are null.
    int32_t Read(const EndpointHandle& handle, const std::wstring& name, const uint8_t* arg, Answer& answer) const;
    int32_t Write(const EndpointHandle& handle, const std::wstring& name, const uint8_t* value, const uint8_t* arg,
                  Events& events);

    // Endpoint look-ups for the library's other services. Ids of listed endpoints only.
    bool IsActive(uint32_t id) const;
    bool IsListedFlow(uint32_t id, uint32_t flow) const;
    int32_t SetListening(uint32_t id, bool on);
    bool IsListening(uint32_t id) const;

    // Changes that the device makes by itself (test hooks).
    bool FindByName(const std::wstring& nameOrType, uint32_t& id) const;
    bool SetState(uint32_t id, uint32_t state, Events& events);
    void SetPresent(bool present, Events& events); // the whole device arrives or goes
    bool IsPresent() const { return m_Present; }
    int32_t SetFromDevice(uint32_t id, const std::wstring& name, const std::wstring& value, int arg, Events& events);
    uint32_t Terminal() const { return m_Terminal; }

    // Fault injection: a control that cannot be read or written, on one endpoint or (empty
    // selector) on all of them.
    void FailRead(const std::wstring& control, const std::wstring& endpoint) { m_FailRead.insert({control, endpoint}); }
    void FailWrite(const std::wstring& control, const std::wstring& endpoint) { m_FailWrite.insert({control, endpoint}); }
    // A write outside the control's range fails instead of being clamped to it.
    void FailRange(const std::wstring& control, const std::wstring& endpoint) { m_FailRange.insert({control, endpoint}); }
    void ClearFaults();
    // Whether an unplugged endpoint can take a default role (as some devices allow).
    void AllowUnpluggedDefault(bool allow) { m_AllowUnpluggedDefault = allow; }
    // Whether listen-to-device keeps running when the whole device goes (stops by default), so
    // that only the program's own stop can end it.
    void KeepListeningOnRemoval(bool keep) { m_KeepListeningOnRemoval = keep; }

private:
    struct Volume {
        bool present = false;
        int channels = 0;
        double minDb = 0;
        double maxDb = 0;
        double master = 1;
        std::vector<double> channel;
    };
    struct Control {
        ControlSpec spec;
        std::map<int, double> values; // stored: by argument (0 without arguments); level: current
        std::wstring text;
        int surround[3] = {0, 0, 0};
    };
    struct Endpoint {
        EndpointSpec spec;
        uint32_t state = 1;
        Volume volume;
        Volume aaVolume;
        Format format;
        std::map<std::wstring, Control> controls;
        uint32_t terminal = 0; // terminal value of the group it belongs to, 0 for none
        bool listening = false;
    };

    const Endpoint* Find(uint32_t id) const;
    Endpoint* Find(uint32_t id);
    bool Faulty(const std::set<std::pair<std::wstring, std::wstring>>& faults, const Endpoint& e,
                const std::wstring& name) const;
    bool Knows(const Endpoint& e, const std::wstring& name) const;
    bool Identity(const Endpoint& e, const std::wstring& name, Answer& answer) const;
    int VolumeChannels(const Endpoint& e, const Volume& v) const;
    int32_t ReadVolume(const Endpoint& e, const Volume& v, bool db, const uint8_t* arg, Answer& answer) const;
    int32_t WriteVolume(Endpoint& e, Volume& v, bool db, const uint8_t* value, const uint8_t* arg, Events& events);
    int32_t ReadFormat(const Endpoint& e, const std::wstring& name, const uint8_t* arg, Answer& answer) const;
    int32_t WriteFormat(Endpoint& e, const std::wstring& name, const uint8_t* value, Events& events);
    int32_t ReadTerminal(const Endpoint& e, const uint8_t* arg, Answer& answer) const;
    int32_t WriteTerminal(Endpoint& e, const uint8_t* value, const uint8_t* arg, Events& events);
    int32_t ReadDefault(const Endpoint& e, const uint8_t* arg, Answer& answer) const;
    int32_t WriteDefault(Endpoint& e, const uint8_t* value, const uint8_t* arg, Events& events);
    int32_t ReadControl(const Endpoint& e, const Control& c, const uint8_t* arg, Answer& answer) const;
    int32_t WriteControl(Endpoint& e, Control& c, double value, const std::wstring& text, const uint8_t* arg,
                         Events& events);
    // The value the control takes for a write: clamped to its range and rounded to its step;
    // false when the write is refused instead.
    bool FitToRange(const Endpoint& e, const ControlSpec& s, double& value) const;
    bool CanBeDefault(const Endpoint& e) const;
    void PropertyChanged(const Endpoint& e, const std::wstring& name, Events& events) const;
    void ChooseDefaults(uint32_t flow, Events& events);
    void ApplyState(Endpoint& e, uint32_t state, Events& events);

    DeviceSpec m_Device;
    std::vector<Endpoint> m_Endpoints;
    uint32_t m_Defaults[2][kRoleCount] = {};
    uint32_t m_Terminal = 0;
    bool m_Present = true;
    std::set<std::pair<std::wstring, std::wstring>> m_FailRead;
    std::set<std::pair<std::wstring, std::wstring>> m_FailWrite;
    std::set<std::pair<std::wstring, std::wstring>> m_FailRange;
    bool m_AllowUnpluggedDefault = false;
    bool m_KeepListeningOnRemoval = false;
};

std::wstring NumberText(ValueKind kind, double value);

} // namespace pemblor
