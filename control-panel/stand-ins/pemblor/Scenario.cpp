/*
 * Turns a scenario text into one device and its endpoints, and refuses the whole text at the first
 * mistake. LoadScenarioFile decodes the bytes to wide text and ParseScenario gives that to a
 * Parser, which first cuts it into sections, then interprets the device and endpoint lines, and
 * last checks the rules that span several endpoints. Templates are held as raw lines and applied
 * to each endpoint that uses them, so later lines override earlier ones. Failures come back as
 * false with a message, and the caller's Scenario is assigned after complete success.
 */
#include "Scenario.h"

#include "StandInCommon.h"

#include <cwctype>

namespace pemblor {

using standin::EqualsNoCase;
using standin::ParseDouble;
using standin::ParseInt;
using standin::SplitWords;
using standin::Trim;

namespace {

// The word tells which of an endpoint's three feature words the bit belongs to. Bits repeat
// between words: 0x1 is Virtual in word 0 and EX in word 2, so a lookup must compare both.
struct FeatureName {
    int word;
    uint32_t bit;
    const wchar_t* name;
};

// Adding a row also widens "all" for its word: for word 2 that is now 0x1 | 0x2 = 0x3. A bit
// without a name can still be set by number.
constexpr FeatureName kFeatureNames[] = {
    {0, 0x1, L"Virtual"},          {0, 0x2, L"EM"},
    {0, 0x4, L"EQ"},               {0, 0x8, L"Dorvex"},
    {0, 0x10, L"HQZ"},             {0, 0x20, L"QuibSurroundHeadPhone"},
    {0, 0x40, L"QuibSurroundSpeakers"}, {0, 0x80, L"Parolin"},
    {0, 0x200, L"NoiseReduction"}, {0, 0x400, L"BeamForming"},
    {0, 0x800, L"AEC"},            {0, 0x1000, L"ENC"},
    {0, 0x2000, L"PitchShifter"},  {0, 0x4000, L"VocalFading"},
    {0, 0x8000, L"SingingEcho"},   {0, 0x20000, L"MagicVoice"},
    {0, 0x40000, L"QuibVoiceClarity"}, {0, 0x80000, L"QuibDynamicBass"},
    {0, 0x100000, L"QuibSmartVolume"}, {0, 0x200000, L"QuibGlintar"},
    {1, 0x40, L"DTSNeoPC"},        {1, 0x80, L"DTSSS"},
    {2, 0x1, L"EX"},               {2, 0x2, L"ASIO"},
};

struct TypeName {
    uint32_t type;
    const wchar_t* name;
};

// The numbers have gaps; a type without a name here can be written as its number.
constexpr TypeName kTypeNames[] = {
    {1, L"Speaker"},      {2, L"MicIn"},          {3, L"LineIn"},  {4, L"SPDIFOut"},
    {5, L"Aux"},          {7, L"HeadPhone"},      {8, L"StereoMix"}, {9, L"HDMI"},
    {10, L"DesktopMic"},  {11, L"SPDIFInRCA"},    {12, L"SpeakerQuarter"}, {13, L"Headset"},
    {14, L"DesktopSpeaker"}, {15, L"FrontMic"},   {16, L"FrontHeadPhone"}, {104, L"SPDIFIn"},
};

// Templates may use templates; deeper nesting than this is a loop or a mistake.
constexpr int kMaxTemplateDepth = 8;

// Keeps the number from the file, because blank and comment lines are dropped and a position in
// the section would no longer lead to the right place.
struct Line {
    int number;
    std::wstring text;
};

// The lines stay unparsed until the section is used; those of a template are parsed anew for each
// use.
struct Section {
    std::wstring kind; // "device", "template" or "endpoint"
    std::wstring name;
    int line = 0;
    std::vector<Line> lines;
};

std::wstring LineError(int line, const std::wstring& what) {
    return L"line " + std::to_wstring(line) + L": " + what;
}

// Drops a comment: '#' at the start of the line or after white space.
std::wstring StripComment(const std::wstring& line) {
    // A '#' inside a word is kept: "Name = A#1 # note" becomes "Name = A#1 ".
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == L'#' && (i == 0 || std::iswspace(line[i - 1]))) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Equal ends are accepted, so 3..3 is a range of one value. A failed call may already have changed
// low, so callers must drop the result then.
bool ParseRange(const std::wstring& text, double& low, double& high) {
    size_t dots = text.find(L"..");
    return dots != std::wstring::npos && ParseDouble(text.substr(0, dots), low) &&
           ParseDouble(text.substr(dots + 2), high) && low <= high;
}

// Parsed in 64 bits first, so that -1 and 4294967296 are refused instead of wrapping into a valid
// number. On failure value is untouched.
bool ParseUnsigned(const std::wstring& text, uint32_t& value) {
    long long v = 0;
    if (!ParseInt(text, v) || v < 0 || v > 0xFFFFFFFFLL) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Takes a name in any case or its number. The states are single bits and exactly one must be
// given: 8 is accepted, 3 is not.
bool ParseState(const std::wstring& text, uint32_t& state) {
    static const std::pair<const wchar_t*, uint32_t> names[] = {
        {L"active", 1}, {L"disabled", 2}, {L"notpresent", 4}, {L"unplugged", 8}};
    for (const auto& [name, value] : names) {
        if (EqualsNoCase(text, name)) {
            state = value;
            return true;
        }
    }
    return ParseUnsigned(text, state) && (state == 1 || state == 2 || state == 4 || state == 8);
}

// "CHANNELS MIN..MAX SCALAR"
bool ParseVolume(const std::wstring& text, VolumeSpec& volume) {
    // "2 -60..0 0.5" gives two channels, a range from -60 to 0 dB and a scalar of 0.5. The minimum
    // must lie below the maximum, so 0..0 fails here although ParseRange takes it. "none" removes
    // a volume that a template set, and a refused text leaves the former volume alone.
    auto words = SplitWords(text);
    if (words.size() == 1 && EqualsNoCase(words[0], L"none")) {
        volume = VolumeSpec{};
        return true;
    }
    long long channels = 0;
    VolumeSpec v;
    if (words.size() != 3 || !ParseInt(words[0], channels) || channels < 1 || channels > 8 ||
        !ParseRange(words[1], v.minDb, v.maxDb) || v.minDb >= v.maxDb || !ParseDouble(words[2], v.scalar) ||
        v.scalar < 0 || v.scalar > 1) {
        return false;
    }
    v.present = true;
    v.channels = static_cast<int>(channels);
    volume = v;
    return true;
}

bool ParseNumberList(const std::wstring& text, std::vector<uint32_t>& values) {
    size_t start = 0;
    // The comparison includes the size itself, so that after a trailing comma the empty last piece
    // is still examined. Zero is refused as an entry.
    while (start <= text.size()) {
        size_t comma = text.find(L',', start);
        std::wstring piece = text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        uint32_t v = 0;
        if (!ParseUnsigned(piece, v) || v == 0) {
            return false;
        }
        values.push_back(v);
        if (comma == std::wstring::npos) {
            break;
        }
        start = comma + 1;
    }
    return !values.empty();
}

// "CHANNELS BITS RATES", each a comma list; every combination is accepted. "none" clears.
bool ParseFormats(const std::wstring& text, std::set<Format>& formats) {
    // "2,8 16,24 48000" adds 2 x 2 x 1 = 4 formats. They join those already in the set, so several
    // lines add up; a template's formats go away with "none" first. All three lists are parsed
    // before anything is inserted.
    auto words = SplitWords(text);
    if (words.size() == 1 && EqualsNoCase(words[0], L"none")) {
        formats.clear();
        return true;
    }
    std::vector<uint32_t> channels, bits, rates;
    if (words.size() != 3 || !ParseNumberList(words[0], channels) || !ParseNumberList(words[1], bits) ||
        !ParseNumberList(words[2], rates)) {
        return false;
    }
    for (uint32_t c : channels) {
        for (uint32_t b : bits) {
            for (uint32_t r : rates) {
                formats.insert(Format{c, b, r});
            }
        }
    }
    return true;
}

// Zeros pass here; whether the format is allowed is decided in Check. Zero channels count there as
// no format, which lets an endpoint without Formats cancel the one from a template.
bool ParseFormat(const std::wstring& text, Format& format) {
    auto words = SplitWords(text);
    return words.size() == 3 && ParseUnsigned(words[0], format.channels) && ParseUnsigned(words[1], format.bits) &&
           ParseUnsigned(words[2], format.rate);
}

bool ParseFeatures(int word, const std::wstring& text, uint32_t& bits) {
    // Starts from nothing, so a line replaces the whole word that a template set rather than
    // adding to it. Items work from left to right: "EQ none AEC" leaves 0x800, and "EQ 65536" in
    // word 0 gives 0x4 | 0x10000 = 0x10004.
    bits = 0;
    for (const auto& item : SplitWords(text)) {
        if (EqualsNoCase(item, L"all")) {
            for (const auto& f : kFeatureNames) {
                bits |= f.word == word ? f.bit : 0;
            }
        } else if (EqualsNoCase(item, L"none")) {
            bits = 0;
        } else if (uint32_t bit = FeatureBit(word, item)) {
            bits |= bit;
        } else if (uint32_t number = 0; ParseUnsigned(item, number)) {
            bits |= number;
        } else {
            return false;
        }
    }
    return true;
}

bool ParseRoles(const std::wstring& text, bool (&roles)[kRoleCount]) {
    static const wchar_t* names[kRoleCount] = {L"console", L"multimedia", L"communications"};
    // Collected apart, so that an unknown word leaves roles as they were. Words work from left to
    // right: "all none console" ends with console alone.
    bool parsed[kRoleCount] = {false, false, false};
    for (const auto& word : SplitWords(text)) {
        if (EqualsNoCase(word, L"all")) {
            parsed[0] = parsed[1] = parsed[2] = true;
            continue;
        }
        if (EqualsNoCase(word, L"none")) {
            parsed[0] = parsed[1] = parsed[2] = false;
            continue;
        }
        bool known = false;
        for (int r = 0; r < kRoleCount; ++r) {
            if (EqualsNoCase(word, names[r])) {
                parsed[r] = known = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    for (int r = 0; r < kRoleCount; ++r) {
        roles[r] = parsed[r];
    }
    return true;
}

// NAME KIND [VALUE...] [MIN..MAX] [args A..B] [step S] [readonly]
bool ParseControl(const std::wstring& text, ControlSpec& control, std::wstring& error) {
    auto words = SplitWords(text);
    if (words.size() < 2) {
        error = L"a control needs a name and a kind";
        return false;
    }
    // Every field goes back to its default, so a control that overrides a template's keeps nothing
    // of it, neither range nor step.
    control = ControlSpec{};
    control.name = words[0];
    const std::wstring& kind = words[1];
    size_t next = 2;
    // Reads the word at next and moves past it. Each kind takes as many numbers as it needs, and
    // the options begin wherever that leaves next.
    auto needNumber = [&](double& out) {
        if (next >= words.size() || !ParseDouble(words[next], out)) {
            error = L"control " + control.name + L" needs a number";
            return false;
        }
        ++next;
        return true;
    };
    if (kind == L"int" || kind == L"float") {
        control.kind = kind == L"int" ? ValueKind::Int : ValueKind::Float;
        if (!needNumber(control.value)) {
            return false;
        }
    } else if (kind == L"text") {
        // Cut from the line itself and not from the words, so blanks inside the text survive. The
        // search starts behind the name: in "textmode text Hello  World" it must find the second
        // "text". All that follows belongs to the text, so this kind takes no options and
        // "readonly" would be part of it.
        size_t at = text.find(kind, text.find(control.name) + control.name.size());
        control.kind = ValueKind::Text;
        control.text = Trim(text.substr(at + kind.size()));
        control.readOnly = true;
        return true;
    } else if (kind == L"level-int" || kind == L"level-float") {
        control.behaviour = ControlBehaviour::Level;
        control.kind = kind == L"level-int" ? ValueKind::Int : ValueKind::Float;
        if (!needNumber(control.value)) {
            return false;
        }
    } else if (kind == L"surround") {
        control.behaviour = ControlBehaviour::Surround;
        for (int& part : control.surround) {
            double v = 0;
            if (!needNumber(v)) {
                return false;
            }
            // A fraction is cut off: 2.7 becomes 2.
            part = static_cast<int>(v);
        }
    } else if (kind == L"shift-distance" || kind == L"shift-level") {
        control.behaviour = kind == L"shift-distance" ? ControlBehaviour::ShiftDistance : ControlBehaviour::ShiftLevel;
        control.readOnly = true;
    } else if (kind == L"none") {
        // A marker that takes the place of a template's control of the same name; Check removes it
        // once all lines have been applied.
        control.behaviour = ControlBehaviour::Absent;
    } else {
        error = L"unknown control kind " + kind;
        return false;
    }
    // Options may come in any order, and a repeated one overrides the earlier. "args" or "step" as
    // the last word has no operand and ends as an unknown option.
    for (; next < words.size(); ++next) {
        const std::wstring& option = words[next];
        if (option == L"readonly") {
            control.readOnly = true;
        } else if (option == L"args" && next + 1 < words.size()) {
            double first = 0, last = 0;
            if (!ParseRange(words[++next], first, last)) {
                error = L"bad argument range of " + control.name;
                return false;
            }
            control.hasArgs = true;
            // Argument bounds are whole numbers, so fractions are cut off here as well.
            control.argFirst = static_cast<int>(first);
            control.argLast = static_cast<int>(last);
        } else if (option == L"step" && next + 1 < words.size()) {
            // A level control may report a step of 0, as a unit without a resolution does.
            if (!ParseDouble(words[++next], control.step) || control.step < 0 ||
                (control.step == 0 && control.behaviour != ControlBehaviour::Level)) {
                error = L"bad step of " + control.name;
                return false;
            }
            control.hasStep = true;
        } else if (ParseRange(option, control.minimum, control.maximum)) {
            // A word that is no option name is tried as the value range, which therefore needs no
            // keyword.
            control.hasRange = true;
        } else {
            // A reversed range such as 5..1 is reported here too, since ParseRange refuses it.
            error = L"unknown option " + option + L" of " + control.name;
            return false;
        }
    }
    // Checked after the options, as the range may stand anywhere among them. A level cannot do
    // without one: "Bass level-int 12 0..10" fails for its value and "Bass level-int 5" for the
    // missing range. Other kinds are held to a range if they give one.
    if (control.behaviour == ControlBehaviour::Level) {
        if (!control.hasRange || control.value < control.minimum || control.value > control.maximum) {
            error = L"level " + control.name + L" needs a range holding its value";
            return false;
        }
    } else if (control.hasRange && (control.value < control.minimum || control.value > control.maximum)) {
        error = L"value of " + control.name + L" lies outside its range";
        return false;
    }
    return true;
}

// Names stay unique within an endpoint, and a replaced control keeps its place in the order. If a
// template says "Bass int 3" and a later line "Bass int 5", one control with the value 5 remains.
void PutControl(std::vector<ControlSpec>& controls, const ControlSpec& control) {
    for (auto& existing : controls) {
        if (existing.name == control.name) {
            existing = control;
            return;
        }
    }
    controls.push_back(control);
}

// Serves a single Run and writes straight into the Scenario it refers to, which is left half
// filled on failure. ParseScenario therefore gives it a local one.
class Parser {
public:
    explicit Parser(Scenario& scenario) : m_Scenario(scenario) {}

    bool Run(const std::wstring& text, std::wstring& error) {
        // The whole text is split before any line is interpreted, so an endpoint may use a
        // template that stands further down.
        if (!Split(text, error)) {
            return false;
        }
        for (const auto& section : m_Sections) {
            if (section.kind == L"device") {
                for (const auto& line : section.lines) {
                    if (!DeviceLine(line, error)) {
                        return false;
                    }
                }
            } else if (section.kind == L"endpoint") {
                EndpointSpec endpoint;
                endpoint.name = section.name;
                endpoint.line = section.line;
                // The chain of templates now open; it starts empty for each endpoint, so different
                // endpoints can use the same template.
                std::vector<std::wstring> visiting;
                if (!EndpointLines(section.lines, endpoint, visiting, error)) {
                    return false;
                }
                m_Scenario.endpoints.push_back(endpoint);
            }
        }
        // Comes last, because a terminal may name an endpoint whose section follows the device's.
        return Check(error);
    }

private:
    bool Split(const std::wstring& text, std::wstring& error) {
        // Points into m_Sections, whose elements can move when it grows; it is set again after
        // each push_back and so stays valid until the next header.
        Section* current = nullptr;
        int number = 0;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(L'\n', start);
            std::wstring raw = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            // Counts every line, including the empty and comment lines that are not stored.
            ++number;
            std::wstring line = Trim(StripComment(raw));
            if (!line.empty()) {
                if (line.front() == L'[') {
                    if (line.back() != L']') {
                        error = LineError(number, L"a section header ends with ]");
                        return false;
                    }
                    auto words = SplitWords(line.substr(1, line.size() - 2));
                    // A device stands alone and the other kinds need exactly one name. "[device
                    // X]", "[template]" and "[endpoint Front Left]" are all refused.
                    if (words.empty() || (words[0] != L"device" && words[0] != L"template" && words[0] != L"endpoint") ||
                        (words[0] == L"device") != (words.size() == 1) || words.size() > 2) {
                        error = LineError(number, L"sections are [device], [template NAME] and [endpoint NAME]");
                        return false;
                    }
                    Section section;
                    section.kind = words[0];
                    section.name = words.size() > 1 ? words[1] : std::wstring();
                    section.line = number;
                    for (const auto& other : m_Sections) {
                        // A template and an endpoint may share a name, as each kind is looked up
                        // by itself. Further [device] sections are accepted and continue the same
                        // device.
                        if (other.kind == section.kind && section.kind != L"device" && other.name == section.name) {
                            error = LineError(number, L"a second " + section.kind + L" named " + section.name);
                            return false;
                        }
                    }
                    m_Sections.push_back(section);
                    current = &m_Sections.back();
                } else if (!current) {
                    error = LineError(number, L"text before the first section");
                    return false;
                } else {
                    current->lines.push_back(Line{number, line});
                }
            }
            if (end == std::wstring::npos) {
                break;
            }
            start = end + 1;
        }
        return true;
    }

    // Decides between a setting and a control line. The part before the first '=' must be a single
    // word: "Label text a=b" has three there, so it returns false and EndpointLines reads the line
    // as a control. Later '=' signs stay in the value.
    static bool SplitKey(const std::wstring& line, std::wstring& key, std::wstring& value) {
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) {
            return false;
        }
        key = Trim(line.substr(0, eq));
        value = Trim(line.substr(eq + 1));
        return !key.empty() && SplitWords(key).size() == 1;
    }

    // Keys are matched with exact case, and a repeated key overrides the earlier one. For an
    // endpoint a line without a valid key may be a control; here it is an error.
    bool DeviceLine(const Line& line, std::wstring& error) {
        DeviceSpec& d = m_Scenario.device;
        std::wstring key, value;
        if (!SplitKey(line.text, key, value)) {
            error = LineError(line.number, L"the device section holds key = value lines");
            return false;
        }
        bool ok = true;
        if (key == L"Name") {
            d.name = value;
        } else if (key == L"DeviceID") {
            d.deviceId = value;
        } else if (key == L"AudioCodec") {
            d.audioCodec = value;
        } else if (key == L"DriverVersion") {
            d.driverVersion = value;
        } else if (key == L"FirmwareVersion") {
            d.firmwareVersion = value;
        } else if (key == L"DirectXVersion") {
            d.directXVersion = value;
        } else if (key == L"AsioGuid") {
            ok = ParseGuid(value, d.asioGuid);
            // Follows ok, so a bad GUID also withdraws an earlier good one.
            d.hasAsioGuid = ok;
        } else if (key == L"VirtualSurroundGuid") {
            GUID guid;
            ok = ParseGuid(value, guid);
            // Written back through GuidText, so the stored text has braces and capitals however
            // the scenario spelled it.
            d.virtualSurroundGuid = ok ? GuidText(guid) : std::wstring();
        } else if (key == L"Terminals") {
            // A new line replaces the list. "1:Front 2:Head" gives two terminals, with values
            // limited to 1..32. After the first bad item the others are skipped. Whether the
            // endpoints exist is left to Check, since they may not have been read yet.
            d.terminals.clear();
            for (const auto& item : SplitWords(value)) {
                size_t colon = item.find(L':');
                TerminalSpec t;
                ok = ok && colon != std::wstring::npos && ParseUnsigned(item.substr(0, colon), t.value) &&
                     t.value >= 1 && t.value <= 32 && colon + 1 < item.size();
                if (ok) {
                    t.endpoint = item.substr(colon + 1);
                    d.terminals.push_back(t);
                }
            }
        } else if (key == L"Terminal") {
            ok = ParseUnsigned(value, d.terminal);
        } else if (key == L"InactiveTerminalState") {
            // Any state except active, 1, which would contradict the key.
            ok = ParseState(value, d.inactiveTerminalState) && d.inactiveTerminalState != 1;
        } else if (key == L"SoundOutput") {
            ok = value == L"auto" || value == L"simulate";
            d.simulateSound = value == L"simulate";
        } else {
            error = LineError(line.number, L"unknown device key " + key);
            return false;
        }
        if (!ok) {
            error = LineError(line.number, L"bad value of " + key);
        }
        return ok;
    }

    // The pointer stays valid because no section is added after Split. Names are unique among
    // templates, so the first match is the one meant.
    const Section* FindTemplate(const std::wstring& name) const {
        for (const auto& section : m_Sections) {
            if (section.kind == L"template" && section.name == name) {
                return &section;
            }
        }
        return nullptr;
    }

    // Applies lines to e in order and calls itself for templates, so the same settings are allowed
    // in both. A "use" at the top supplies defaults for the lines below it; one further down
    // overrides what stands above. Errors inside a template carry the template's line number.
    bool EndpointLines(const std::vector<Line>& lines, EndpointSpec& e, std::vector<std::wstring>& visiting,
                       std::wstring& error) {
        for (const auto& line : lines) {
            std::wstring key, value;
            if (!SplitKey(line.text, key, value)) {
                ControlSpec control;
                std::wstring what;
                if (!ParseControl(line.text, control, what)) {
                    error = LineError(line.number, what);
                    return false;
                }
                PutControl(e.controls, control);
                continue;
            }
            bool ok = true;
            if (key == L"use") {
                for (const auto& name : SplitWords(value)) {
                    const Section* t = FindTemplate(name);
                    if (!t) {
                        error = LineError(line.number, L"no template named " + name);
                        return false;
                    }
                    // Looks through the open chain alone: A using B using A is caught with [A, B]
                    // open, while using A twice side by side is allowed.
                    for (const auto& open : visiting) {
                        if (open == name) {
                            error = LineError(line.number, L"template " + name + L" uses itself");
                            return false;
                        }
                    }
                    // Eight templates may be open at once; a ninth inside them is refused, which
                    // bounds the recursion.
                    if (visiting.size() >= kMaxTemplateDepth) {
                        error = LineError(line.number, L"templates nested too deeply");
                        return false;
                    }
                    visiting.push_back(name);
                    bool used = EndpointLines(t->lines, e, visiting, error);
                    // Removed before the result is looked at, so the next name on the line sees
                    // the chain without it.
                    visiting.pop_back();
                    if (!used) {
                        return false;
                    }
                }
            } else if (key == L"Id") {
                // Zero is refused because Check takes it as a sign that no Id was given; the same
                // holds for Type.
                ok = ParseUnsigned(value, e.id) && e.id != 0;
            } else if (key == L"Type") {
                e.type = EndpointTypeByName(value);
                ok = e.type != 0;
            } else if (key == L"Flow") {
                ok = value == L"render" || value == L"capture" || value == L"0" || value == L"1";
                e.flow = (value == L"capture" || value == L"1") ? 1 : 0;
            } else if (key == L"State") {
                ok = ParseState(value, e.state);
            } else if (key == L"Default") {
                ok = ParseRoles(value, e.defaultFor);
            } else if (key == L"FriendlyName") {
                e.friendlyName = value;
            } else if (key == L"DeviceID") {
                e.deviceId = value;
            } else if (key == L"Features0" || key == L"Features1" || key == L"Features2") {
                // The comparison above admits three keys, so the last character gives an index of
                // 0, 1 or 2.
                int word = key.back() - L'0';
                ok = ParseFeatures(word, value, e.features[word]);
            } else if (key == L"SupportFeature") {
                e.supportFeatureText = value;
            } else if (key == L"Volume") {
                ok = ParseVolume(value, e.volume);
            } else if (key == L"AAVolume") {
                ok = ParseVolume(value, e.aaVolume);
            } else if (key == L"Formats") {
                ok = ParseFormats(value, e.formats);
            } else if (key == L"Format") {
                ok = ParseFormat(value, e.format);
            } else {
                error = LineError(line.number, L"unknown endpoint key " + key);
                return false;
            }
            if (!ok) {
                error = LineError(line.number, L"bad value of " + key);
                return false;
            }
        }
        return true;
    }

    bool Check(std::wstring& error) {
        auto& endpoints = m_Scenario.endpoints;
        // Counted per flow and role, so a render and a capture endpoint may both be the console
        // default.
        int defaults[2][kRoleCount] = {};
        for (size_t i = 0; i < endpoints.size(); ++i) {
            auto& e = endpoints[i];
            if (e.id == 0 || e.type == 0) {
                error = LineError(e.line, L"endpoint " + e.name + L" needs an Id and a Type");
                return false;
            }
            // Compares with the earlier endpoints, so each pair is met once and the error names
            // the later one.
            for (size_t j = 0; j < i; ++j) {
                if (endpoints[j].id == e.id) {
                    error = LineError(e.line, L"endpoint " + e.name + L" repeats the Id of " + endpoints[j].name);
                    return false;
                }
            }
            for (int r = 0; r < kRoleCount; ++r) {
                // The count goes up just for roles the endpoint claims; the second claim makes it
                // 2 and fails.
                if (e.defaultFor[r] && ++defaults[e.flow][r] > 1) {
                    error = LineError(e.line, L"a second default endpoint of one role: " + e.name);
                    return false;
                }
            }
            // A Format line can stand before its Formats or come from a template, so the two are
            // compared once both are final.
            if (!e.formats.empty() && !e.formats.count(e.format)) {
                error = LineError(e.line, L"the Format of " + e.name + L" is not among its Formats");
                return false;
            }
            if (e.formats.empty() && e.format.channels != 0) {
                error = LineError(e.line, L"endpoint " + e.name + L" has a Format but no Formats");
                return false;
            }
            // Drops the controls marked "none"; the markers have done their work once no further
            // line can replace them.
            std::vector<ControlSpec> kept;
            for (const auto& c : e.controls) {
                if (c.behaviour != ControlBehaviour::Absent) {
                    kept.push_back(c);
                }
            }
            e.controls = kept;
        }
        const DeviceSpec& d = m_Scenario.device;
        // Without terminals the device's Terminal must be 0. With them it must equal one of their
        // values, which the loop finds out.
        bool terminalFound = d.terminals.empty() && d.terminal == 0;
        for (const auto& t : d.terminals) {
            bool known = false;
            for (const auto& e : endpoints) {
                // The endpoint must be a render one, flow 0; a capture endpoint of that name does
                // not count.
                known = known || (e.name == t.endpoint && e.flow == 0);
            }
            if (!known) {
                error = L"terminal " + std::to_wstring(t.value) + L" names no render endpoint " + t.endpoint;
                return false;
            }
            terminalFound = terminalFound || t.value == d.terminal;
        }
        if (!terminalFound) {
            error = L"the device's Terminal is not among its Terminals";
            return false;
        }
        return true;
    }

    Scenario& m_Scenario;
    std::vector<Section> m_Sections;
};

} // namespace

// Matches exact case and returns 0 for an unknown name, which ParseFeatures takes as the cue to
// try a number.
uint32_t FeatureBit(int word, const std::wstring& name) {
    for (const auto& f : kFeatureNames) {
        if (f.word == word && name == f.name) {
            return f.bit;
        }
    }
    return 0;
}

uint32_t EndpointTypeByName(const std::wstring& name) {
    for (const auto& t : kTypeNames) {
        if (name == t.name) {
            return t.type;
        }
    }
    uint32_t number = 0;
    // Zero stands for "no such type", so the text "0" is refused by the caller just like an
    // unknown name.
    return ParseUnsigned(name, number) ? number : 0;
}

// Accepts 36 characters, or 38 with braces, and digits in either case. The guid may be partly
// written when a late digit is bad, so it must not be used after false.
bool ParseGuid(const std::wstring& text, GUID& guid) {
    std::wstring t = text;
    if (t.size() == 38 && t.front() == L'{' && t.back() == L'}') {
        t = t.substr(1, 36);
    }
    if (t.size() != 36 || t[8] != L'-' || t[13] != L'-' || t[18] != L'-' || t[23] != L'-') {
        return false;
    }
    // Reads a fixed number of digits by hand, so a sign or blank that a library conversion might
    // skip is an error. "1F" gives 1 * 16 + 15 = 31.
    auto hex = [&](size_t at, size_t digits, unsigned long long& out) {
        out = 0;
        for (size_t i = at; i < at + digits; ++i) {
            wchar_t c = t[i];
            int v = (c >= L'0' && c <= L'9') ? c - L'0'
                    : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                    : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                               : -1;
            if (v < 0) {
                return false;
            }
            out = out * 16 + static_cast<unsigned>(v);
        }
        return true;
    };
    unsigned long long a, b, c, v;
    if (!hex(0, 8, a) || !hex(9, 4, b) || !hex(14, 4, c)) {
        return false;
    }
    guid.Data1 = static_cast<unsigned long>(a);
    guid.Data2 = static_cast<unsigned short>(b);
    guid.Data3 = static_cast<unsigned short>(c);
    // Where each of the last eight bytes starts: two in the fourth group, then six behind the
    // hyphen at 23.
    const size_t at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hex(at[i], 2, v)) {
            return false;
        }
        guid.Data4[i] = static_cast<unsigned char>(v);
    }
    return true;
}

std::wstring GuidText(const GUID& g) {
    // The braced form has 38 characters and a terminator, 39 in all. ParseGuid reads this form
    // back.
    wchar_t text[40];
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool ParseScenario(const std::wstring& text, Scenario& scenario, std::wstring& error) {
    // Parsed into a local, so a failure leaves the caller's scenario unchanged.
    Scenario parsed;
    Parser parser(parsed);
    if (!parser.Run(text, error)) {
        return false;
    }
    scenario = parsed;
    return true;
}

bool LoadScenarioFile(const std::wstring& path, Scenario& scenario, std::wstring& error) {
    // A scenario is a small text; anything larger is not one.
    constexpr DWORD kMaxBytes = 1 << 20;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = L"cannot open " + path;
        return false;
    }
    LARGE_INTEGER size{};
    std::string bytes;
    // The size is tested before the buffer is allocated; exactly 1048576 bytes still pass.
    bool read = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxBytes;
    if (read) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file counts as read without a call to ReadFile; fewer bytes than the size
        // promised is a failure.
        read = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                                 got == bytes.size());
    }
    CloseHandle(file);
    if (!read) {
        error = L"cannot read " + path;
        return false;
    }
    std::wstring text;
    // The bytes FF FE mark UTF-16 in the byte order that Windows uses for wchar_t. An odd last
    // byte falls away in the division by 2.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    } else {
        // Everything else is taken as UTF-8, with or without its mark. The first conversion asks
        // for the length; as the byte count is given, no terminator is included in it.
        size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, static_cast<int>(bytes.size() - skip), nullptr, 0);
        text.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, static_cast<int>(bytes.size() - skip), text.data(), n);
    }
    // Lines are split at '\n', so with Windows line ends a '\r' would stay behind; as a blank it
    // is trimmed away.
    for (auto& c : text) {
        if (c == L'\r') {
            c = L' ';
        }
    }
    if (!ParseScenario(text, scenario, error)) {
        size_t slash = path.find_last_of(L"\\/");
        error = (slash == std::wstring::npos ? path : path.substr(slash + 1)) + L" " + error;
        return false;
    }
    return true;
}

} // namespace pemblor
