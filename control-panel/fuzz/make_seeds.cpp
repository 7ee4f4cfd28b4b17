// Writes the generated seeds of the control panel's binary formats: make_seeds DIR puts the EQ
// preset files, written by the equaliser pages' own writer, into DIR/cp_eq_preset, and the
// stand-in headsets of the scenario files (TAC_SCENARIOS) as the device target's inputs into
// DIR/cp_device_layer.
#include "FuzzSupport.h"

#include "FuzzSystem.h"

#include "device/DriverInstance.h"
#include "pages/effects/EqProfileFile.h"

#include <map>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// The folder must already exist, because a stream opened in a missing one writes nothing and no
// error is raised here; main creates both folders first. An older seed of the same name is
// replaced.
void Dump(const std::filesystem::path& folder, const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the real writer against the harness's file store and hands back a copy of the bytes, so the
// reset at the next call doesn't touch earlier results. A refused write ends the program with 1
// before the missing file's bytes could be dereferenced.
std::vector<uint8_t> Written(const EqProfileMap& profiles) {
    fuzz::ResetFiles();
    const std::wstring path = fuzz::kFolder + L"seed.dat";
    if (!WriteEqProfileFile(path, profiles)) {
        std::fprintf(stderr, "make_seeds: the preset file was not written\n");
        std::exit(1);
    }
    return *fuzz::FileBytes(path);
}

// ---- the stand-in headsets as device target inputs ----

void Chunk(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& data) {
    // A chunk is a type byte, a 16-bit length with the low byte first, then the data; 300 bytes
    // give the length bytes 0x2C, 0x01. Data must stay within 65535 bytes, as the length has no
    // room for more.
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.push_back(static_cast<uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
}

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void Le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Cuts a comment and the blanks at both ends. A '#' counts only at the very start or after a
// space, so "Id=3 # front" gives "Id=3" while "A#1" stays whole. Blank and comment lines both come
// back empty.
std::string Trimmed(const std::string& text) {
    const size_t hash = text.find(" #");
    std::string t = text.substr(0, text[0] == '#' ? 0 : hash);
    const size_t first = t.find_first_not_of(" \t\r");
    const size_t last = t.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : t.substr(first, last - first + 1);
}

// A key set twice keeps its last value, so an endpoint's own line overrides a template's if it
// stands below the "use" line. Controls keep their order and their duplicates.
struct ScenarioEndpoint {
    std::map<std::string, std::string> keys;
    std::vector<std::pair<std::string, std::string>> controls; // name, answer text
};

// The scenario's sections as lines; an endpoint takes its templates' lines where it uses them.
void AddLines(const std::map<std::string, std::vector<std::string>>& templates, const std::vector<std::string>& lines,
              ScenarioEndpoint& e, int depth) {
    // A line holding '=' anywhere is taken as a key line; the others are control lines of name,
    // kind and answer.
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string key = Trimmed(line.substr(0, eq));
            const std::string value = Trimmed(line.substr(eq + 1));
            // The depth limit ends templates that use each other in a circle. At depth 8 a "use"
            // line is stored as an ordinary key and goes no deeper; unknown template names are
            // passed over.
            if (key == "use" && depth < 8) {
                std::istringstream names(value);
                for (std::string name; names >> name;) {
                    auto t = templates.find(name);
                    if (t != templates.end()) {
                        AddLines(templates, t->second, e, depth + 1);
                    }
                }
            } else if (key == "Volume" || key == "AAVolume") {
                // CH MIN..MAX SCALAR: the master's level and scalar, the range and channels.
                std::istringstream v(value);
                std::string channels, range, scalar;
                v >> channels >> range >> scalar;
                const size_t dots = range.find("..");
                const double low = dots != std::string::npos ? std::atof(range.substr(0, dots).c_str()) : 0;
                const double high = dots != std::string::npos ? std::atof(range.substr(dots + 2).c_str()) : 0;
                const double k = std::atof(scalar.c_str());
                const std::string prefix = key == "Volume" ? "" : "AA";
                // The level is placed linearly in the range: "2 -60..0 0.5" gives -60 + 0.5 * 60,
                // written as "-30.000000". A range without ".." counts as 0 to 0, so its level is
                // 0 too.
                e.controls.push_back({prefix + "VolumeControl", std::to_string(low + k * (high - low))});
                e.controls.push_back({prefix + "VolumeScalarControl", scalar});
                e.controls.push_back({"Get" + prefix + "MaxVol", std::to_string(high)});
                e.controls.push_back({"Get" + prefix + "MinVol", std::to_string(low)});
                e.controls.push_back({"GetVolumeChannelCount", channels});
            } else {
                e.keys[key] = value;
            }
            continue;
        }
        std::istringstream words(line);
        std::string name, kind, value;
        words >> name >> kind;
        // A text answer takes the rest of the line with its inner spaces, a number just the next
        // word. Lines of another kind add nothing.
        if (kind == "text") {
            std::getline(words, value);
            e.controls.push_back({name, Trimmed(value)});
        } else if (kind == "int" || kind == "float" || kind == "level-int" || kind == "level-float") {
            words >> value;
            e.controls.push_back({name, value});
        }
    }
}

std::vector<uint8_t> WideText(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (char c : text) {
        // The cast to an unsigned byte comes first because a plain char may be negative: 0xE9
        // would otherwise widen to 0xFFFFFFE9. Each byte of the text becomes one 4-byte character,
        // so "A" gives 41 00 00 00 and then the four zero bytes of the end.
        Le32(bytes, static_cast<uint8_t>(c)); // the library's wide characters, as this build has them
    }
    Le32(bytes, 0);
    return bytes;
}

// The name's length is a single byte, so a name may have at most 255 characters. The answer needs
// no length of its own, as it fills the rest of the chunk: for "GetDeviceID" it starts at byte 4 +
// 1 + 1 + 11 = 17.
void ControlChunk(std::vector<uint8_t>& out, uint32_t endpoint, const std::string& name, const std::string& text) {
    std::vector<uint8_t> d;
    Le32(d, endpoint);
    d.push_back(0);
    d.push_back(static_cast<uint8_t>(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    const std::vector<uint8_t> answer = WideText(text);
    d.insert(d.end(), answer.begin(), answer.end());
    Chunk(out, 2, d);
}

// Fixed answers, just enough to construct a CDriverInstance, which ScenarioInput needs for turning
// endpoint type names into numbers.
class SeedHost final : public IDeviceHost {
public:
    std::wstring GetInstallFolder() const override { return L"C:\\Program\\"; }
    std::wstring GetDataFolder() const override { return fuzz::kFolder; }
    bool IsVistaOrLater() const override { return true; }
    std::wstring GetLastApoName() const override { return {}; }
    void SetAudioDevice(const std::wstring&) override {}
    int GetSettingInt(const std::wstring&) const override { return 0; }
};

// The headset of one scenario file as the device target's input: its endpoints, every control
// and identity text each answers, a HID feature report holding the switch, and the program's
// calls as the main window makes them: the list, the pages' endpoints and features, reads and
// writes, the HID open, its settle and the switch both ways, the effect defaults.
std::vector<uint8_t> ScenarioInput(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::vector<std::string>> templates;
    std::vector<std::pair<std::string, std::vector<std::string>>> endpoints;
    std::map<std::string, std::string> device;
    // Points at the section now being filled. Growing the endpoints vector can move its elements,
    // but the pointer is set anew at each header, so it never outlives such a move; map entries
    // stay where they are.
    std::vector<std::string>* lines = nullptr;
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = Trimmed(raw);
        if (line.empty()) {
            continue;
        }
        if (line[0] == '[') {
            // Splits at the first space, so "[endpoint Front Speakers]" gives the kind "endpoint"
            // and the name "Front Speakers". Lines under an unknown kind, or before the first
            // header, are dropped.
            const std::string inner = line.substr(1, line.find(']') - 1);
            const size_t space = inner.find(' ');
            const std::string kind = inner.substr(0, space);
            const std::string name = space == std::string::npos ? "" : inner.substr(space + 1);
            lines = nullptr;
            if (kind == "template") {
                lines = &templates[name];
            } else if (kind == "endpoint") {
                endpoints.push_back({name, {}});
                lines = &endpoints.back().second;
            } else if (kind == "device") {
                // The bracketed key can't meet a template's name, since a header's text is cut at
                // its first ']'.
                lines = &templates["[device]"];
            }
            continue;
        }
        if (lines != nullptr) {
            lines->push_back(line);
        }
    }
    ScenarioEndpoint facts;
    // Expansion starts after the whole file is read, so a section may use a template that stands
    // further down. Without a device section the facts are empty texts.
    AddLines(templates, templates["[device]"], facts, 0);
    fuzz::ResetSystem();
    SeedHost host;
    CDriverInstance types(host);
    std::vector<uint8_t> out;
    std::vector<std::string> names;
    for (const auto& [name, body] : endpoints) {
        ScenarioEndpoint e;
        AddLines(templates, body, e, 0);
        const uint32_t id = static_cast<uint32_t>(std::atoi(e.keys["Id"].c_str()));
        const std::string& typeText = e.keys["Type"];
        // The type may be given by name or by number: a name the driver layer doesn't know falls
        // through to atoi.
        int type = types.GetEndpointTypeByName(std::wstring(typeText.begin(), typeText.end()));
        if (type <= 0) {
            type = std::atoi(typeText.c_str());
        }
        const uint32_t flow = e.keys["Flow"] == "capture" ? 1 : 0;
        const std::string& state = e.keys["State"];
        // A state that is missing or not one of these three words counts as active, 1.
        const uint32_t stateBits = state == "disabled" ? 2 : state == "notpresent" ? 4 : state == "unplugged" ? 8 : 1;
        // The handle is 17 bytes: the flow as one byte, then id, type, flow and state as four
        // bytes each. The control chunks below repeat the id to name their endpoint.
        std::vector<uint8_t> handle = {static_cast<uint8_t>(flow)};
        Le32(handle, id);
        Le32(handle, static_cast<uint32_t>(type));
        Le32(handle, flow);
        Le32(handle, stateBits);
        Chunk(out, 1, handle);
        // Feature words named in the scenario are offered whole.
        auto word = [&](const char* key) { return e.keys.count(key) != 0 && e.keys[key] != "none" ? "4294967295" : "0"; };
        // Seven words, with the scenario's three at places 0, 4 and 6. If just Features1 is named,
        // the text is "0,0,0,0,4294967295,0,0". An explicit SupportFeature key replaces it below.
        const std::string features = std::string(word("Features0")) + ",0,0,0," + word("Features1") + ",0," + word("Features2");
        const std::string deviceId = e.keys.count("DeviceID") != 0 ? e.keys["DeviceID"] : facts.keys["DeviceID"];
        const std::string friendly =
            e.keys.count("FriendlyName") != 0 ? e.keys["FriendlyName"] : name + " (" + facts.keys["Name"] + ")";
        const std::string defaults = e.keys["Default"];
        std::vector<std::pair<std::string, std::string>> answers = {
            {"GetDeviceID", deviceId},
            {"GetSupportFeature", e.keys.count("SupportFeature") != 0 ? e.keys["SupportFeature"] : features},
            {"GetDeviceFriendlyName", friendly},
            {"GetAudioCodecName", facts.keys["AudioCodec"]},
            {"GetDriverVer", facts.keys["DriverVersion"]},
            {"GetFirmwareVer", facts.keys["FirmwareVersion"]},
            {"GetDirectXVer", facts.keys["DirectXVersion"]},
            {"DefaultDeviceControl", !defaults.empty() && defaults != "none" ? "1" : "0"},
        };
        answers.insert(answers.end(), e.controls.begin(), e.controls.end());
        for (const auto& [control, text] : answers) {
            ControlChunk(out, id, control, text);
            // Kept in step with the chunks written, duplicates and later endpoints included,
            // because pick counts places in this list.
            names.push_back(control);
        }
    }
    // The switch as the headset reports it, then an undelivered report.
    std::vector<uint8_t> report = {1, 0xED, 0x02, 0x00, 0x01};
    // The leading byte stands before the report and isn't part of its length, hence the 1 +; the
    // added bytes are zero.
    report.resize(1 + kTrusketFeatureLength);
    Chunk(out, 4, report);
    Chunk(out, 4, {0});
    Chunk(out, 6, {0, 0});
    // The calls; names are picked by their place after the target's six own ones.
    auto pick = [&](const std::string& name) {
        // The first match counts. GetDeviceFriendlyName is the third answer of the first endpoint,
        // place 2, so it becomes 8. A name that no endpoint answers gives the number just past the
        // last one.
        const auto it = std::find(names.begin(), names.end(), name);
        return static_cast<uint8_t>(6 + (it - names.begin()));
    };
    // Calls follow one another without length or separator, so adding or dropping one byte shifts
    // the meaning of what comes after it.
    std::vector<uint8_t> calls = {0, 1};
    for (uint8_t page : {0, 1, 2, 3, 4, 5}) {
        calls.insert(calls.end(), {5, page, 6, page});
    }
    for (const char* name : {"VolumeControl", "MuteControl", "GetDeviceFriendlyName", "Enable_KORDAX_HPSPK_LFX"}) {
        // A read of the current endpoint (int, 4 bytes), a text read of 64 bytes, a cached read.
        calls.insert(calls.end(), {2, 0, 1, pick(name), 1, 4, 0, 0, 0, 0, 0, 1});
        calls.insert(calls.end(), {2, 1, 7, pick(name), 3, 64, 0, 0, 0, 0, 0, 0});
        calls.insert(calls.end(), {2, 2, 1, pick(name), 1, 4, 0, 0, 0, 0, 0, 2});
        // A write of 1 and a read back from the cache.
        calls.insert(calls.end(), {3, 0, 1, pick(name), 1, 4, 0, 1, 0, 0, 0, 0});
    }
    calls.insert(calls.end(), {4, 0, 4, 1, 200, 4, 1, 200, 4, 1, 200, 4, 4, 4, 5, 4, 4, 4, 6, 8, 4, 7, 32});
    calls.insert(calls.end(), {8, 7, 1, 0, 9, 2, 1, 0, 10, 0, 11, 0, 2, 4, 2});
    // Written last, since the picks need the full name list. The calls come to 2 + 24 + 192 + 23 +
    // 15 = 256 bytes, so the length bytes are 0x00, 0x01.
    Chunk(out, 5, calls);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cp_make_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "cp_eq_preset";
    std::filesystem::create_directories(folder);

    const EqGains flat{};
    const EqGains rock{4.5f, 3.0f, -1.5f, -2.0f, 0.5f, 2.5f, 4.0f, 5.0f, 5.5f, 6.0f};
    Dump(folder, "one.dat", Written({{L"Rock", rock}}));
    Dump(folder, "several.dat",
         Written({{L"Flat", flat}, {L"Jazz \u00e9t\u00e9", rock}, {L"\u4e2d\u6587", flat}, {L"\U0001F3B5", rock}}));
    // Exactly the longest name the store may hold, the upper edge of the length check.
    Dump(folder, "longest-name.dat", Written({{std::wstring(kEqProfileNameMax, L'N'), rock}}));

    // The reader's edges: a record cut short, a zero length before more data, a name with a unit
    // 0 inside, gains that are no numbers.
    std::vector<uint8_t> cut = Written({{L"Kept", rock}, {L"Cut", flat}});
    // Whichever record the writer put last loses its final gain and three of the four bytes of the
    // gain before; the other record stays whole.
    cut.resize(cut.size() - 7);
    Dump(folder, "cut-short.dat", cut);
    std::vector<uint8_t> zero = Written({{L"Before", rock}});
    const std::vector<uint8_t> after = Written({{L"After", flat}});
    // The record after the zero length is complete in itself, so it's the zero alone that decides
    // whether "After" is read.
    zero.insert(zero.end(), {0, 0, 0, 0});
    zero.insert(zero.end(), after.begin(), after.end());
    Dump(folder, "zero-length.dat", zero);
    std::vector<uint8_t> inner = Written({{L"ab", rock}});
    // Bytes 0 to 3 are the name's length and 4 to 5 the 'a', so 6 and 7 are the 'b'. The length
    // still says two units.
    inner[6] = 0;
    inner[7] = 0;
    Dump(folder, "inner-zero.dat", inner);
    EqGains nan = rock;
    nan[3] = std::numeric_limits<float>::quiet_NaN();
    nan[7] = std::numeric_limits<float>::infinity();
    std::vector<uint8_t> numbers = Written({{L"Good", rock}});
    std::vector<uint8_t> bad = Written({{L"Bad", rock}});
    // Offset 22 is gain 3: 4 bytes of length, 6 for the three units of "Bad" and 12 for the gains
    // 0 to 2. It is patched in the written bytes, leaving the name and the other gains as they
    // were.
    std::memcpy(bad.data() + 4 + 6 + 12, &nan[3], 4);
    // The format has no header or count, so two files joined end to end are one valid file.
    numbers.insert(numbers.end(), bad.begin(), bad.end());
    Dump(folder, "not-finite.dat", numbers);

    const std::filesystem::path devices = std::filesystem::path(argv[1]) / "cp_device_layer";
    std::filesystem::create_directories(devices);
    for (const auto& entry : std::filesystem::directory_iterator(TAC_SCENARIOS)) {
        if (entry.path().extension() == ".scenario") {
            // The seed takes the scenario's name without its extension. ScenarioInput resets the
            // system itself, so the order in which the directory lists its files doesn't affect a
            // seed's content.
            Dump(devices, entry.path().stem().string().c_str(), ScenarioInput(entry.path()));
        }
    }
    fuzz::ResetSystem();
    fuzz::ResetFiles();
    return 0;
}
