// The simulated headset as a scenario file describes it (the syntax is documented at the top of
// scenarios/Pemblor.scenario).
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pemblor {

enum class ValueKind { Int, Float, Text };

enum class ControlBehaviour {
    Stored,        // one value, or one per argument value
    Level,         // argument 0 current, 1 maximum, 2 minimum, 3 step; writes set the current level
    Surround,      // "VirtualSurroundEffectControl" and its 12-byte command
    ShiftDistance, // distance for a dB value, argument {28, dB}
    ShiftLevel,    // dB value for a distance, argument {28, distance}
    Absent,        // takes away a control that a template gave
};

struct ControlSpec {
    std::wstring name;
    ControlBehaviour behaviour = ControlBehaviour::Stored;
    ValueKind kind = ValueKind::Int;
    double value = 0;
    std::wstring text;
    bool readOnly = false;
    bool hasRange = false;
    double minimum = 0;
    double maximum = 0;
    bool hasArgs = false;
    int argFirst = 0;
    int argLast = 0;
    double step = 1;      // integers always take whole steps; floats only with "step"
    bool hasStep = false;
    int surround[3] = {0, 0, 0}; // enable, mode, room size
};

struct VolumeSpec {
    bool present = false;
    int channels = 2;
    double minDb = -96;
    double maxDb = 0;
    double scalar = 1;
};

struct Format {
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t rate = 0;
    auto operator<=>(const Format&) const = default;
};

enum DefaultRole : int { kConsole = 0, kMultimedia = 1, kCommunications = 2, kRoleCount = 3 };

struct EndpointSpec {
    std::wstring name;
    int line = 0;
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t flow = 0;
    uint32_t state = 1;
    bool defaultFor[kRoleCount] = {false, false, false};
    std::wstring friendlyName;
    std::wstring deviceId;
    uint32_t features[3] = {0, 0, 0};
    std::wstring supportFeatureText; // replaces the text built from features when set
    VolumeSpec volume;
    VolumeSpec aaVolume;
    std::set<Format> formats;
    Format format;
    std::vector<ControlSpec> controls; // later entries of one name replace earlier ones
};

struct TerminalSpec {
    uint32_t value = 0;
    std::wstring endpoint;
};

struct DeviceSpec {
    std::wstring name = L"Telvo TLV417 Gaming Headset";
    std::wstring deviceId;
    std::wstring audioCodec;
    std::wstring driverVersion;
    std::wstring firmwareVersion;
    std::wstring directXVersion = L"DirectX 12";
    bool hasAsioGuid = false;
    GUID asioGuid = {};
    std::wstring virtualSurroundGuid;
    std::vector<TerminalSpec> terminals;
    uint32_t terminal = 0;
    uint32_t inactiveTerminalState = 8;
    bool simulateSound = false;
};

struct Scenario {
    DeviceSpec device;
    std::vector<EndpointSpec> endpoints;
};

// Parses a scenario text; on failure error names the line and the fault.
bool ParseScenario(const std::wstring& text, Scenario& scenario, std::wstring& error);
// Reads a UTF-8 (or UTF-16 with byte-order mark) file and parses it.
bool LoadScenarioFile(const std::wstring& path, Scenario& scenario, std::wstring& error);

// Names of the feature bits of "GetSupportFeature"'s words; 0 when unknown.
uint32_t FeatureBit(int word, const std::wstring& name);
// Endpoint type by name ("Speaker", "SPDIFIn", ...) or number; 0 when unknown.
uint32_t EndpointTypeByName(const std::wstring& name);

bool ParseGuid(const std::wstring& text, GUID& guid);
std::wstring GuidText(const GUID& guid);

} // namespace pemblor
