/*
 * Models an audio device with endpoints, volumes, formats, terminals and named controls, and
 * serves reads and writes of them by name. Load builds the state from a scenario. Read and Write
 * then find the endpoint by id, check faults, name and state in a fixed order and pass the request
 * to a handler for that kind of value. Changes are appended to the caller's Events list, and a
 * write that changes nothing adds none. When states or presence change, ChooseDefaults repairs the
 * default roles. Nothing here takes a lock, so callers must serialise their calls.
 */
#include "Device.h"

#include "StandInCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace pemblor {

using standin::EqualsNoCase;

namespace {

// Virtual speaker distances: the loudest speaker (+4 dB) sits nearest the head, at distance 20,
// the softest (-13 dB) on the panel's unit circle, at 50; -4 dB is distance 34. Every dB of the
// range has its own distance, and a distance goes back to the dB nearest to it.
constexpr double kShiftMinDb = -13;
constexpr double kShiftMaxDb = 4;
constexpr double kShiftNearDistance = 20;
// The 17 dB from -13 to 4 are spread over the 30 units from 20 to 50. With more than one unit per
// dB, rounding never gives two levels the same distance.
constexpr double kShiftUnitsPerDb = 30.0 / 17.0;
constexpr uint32_t kShiftCommand = 28;

// Allows for the rounding of floats in range checks, and sets the smallest difference that counts
// as a change. A smaller one is neither stored nor reported.
constexpr double kTolerance = 1e-6;

int32_t ReadI32(const uint8_t* buffer, size_t offset = 0) {
    int32_t v;
    // Copied rather than cast, because a field in a byte buffer need not be aligned for its type.
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
}

uint32_t ReadU32(const uint8_t* buffer, size_t offset = 0) {
    uint32_t v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
}

uint16_t ReadU16(const uint8_t* buffer, size_t offset) {
    uint16_t v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
}

float ReadFloat(const uint8_t* buffer) {
    float v;
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

// Wide text from a 1024-byte buffer; false when it is not terminated within it.
bool ReadText(const uint8_t* buffer, std::wstring& text) {
    const auto* chars = reinterpret_cast<const wchar_t*>(buffer);
    // A wchar_t has two bytes on Windows, so 1024 bytes hold 512 of them. A result of 512 means
    // that no terminator was found.
    size_t n = wcsnlen(chars, 512);
    if (n == 512) {
        return false;
    }
    text.assign(chars, n);
    return true;
}

void SetNumber(Answer& answer, ValueKind kind, double value) {
    answer.isText = true;
    answer.text = NumberText(kind, value);
}

void SetText(Answer& answer, const std::wstring& text) {
    answer.isText = true;
    answer.text = text;
}

uint32_t StateFlags(uint32_t state) {
    switch (state) {
    case 1:
        return PemblorFlags::kEndpointActive;
    case 2:
        return PemblorFlags::kEndpointDisabled;
    case 4:
        return PemblorFlags::kEndpointNotPresent;
    // Every state other than 1, 2 and 4 is reported as unplugged, which covers state 8.
    default:
        return PemblorFlags::kEndpointUnplugged;
    }
}

// The three values of the virtual-surround command by its index: -1 enable, 1 mode, 0 room size.
int SurroundSlot(int32_t index) {
    // An index outside -1 to 1 would also land in slot 2, so callers check the range first.
    return index == -1 ? 0 : (index == 1 ? 1 : 2);
}

// The virtual-surround command {u32 operation, i32 index, u32 reserved}: false without one.
bool SurroundCommand(const uint8_t* arg, uint32_t& operation, int32_t& index) {
    if (!arg) {
        return false;
    }
    // The operation is at offset 0 and the index at offset 4; the reserved field is not read.
    operation = ReadU32(arg, 0);
    index = ReadI32(arg, 4);
    return true;
}

bool IsVolumeName(const std::wstring& name, bool& aa, bool& db) {
    // Splits the name into two choices. "AAVolumeControl" sets both aa and db,
    // "VolumeScalarControl" sets neither. Both flags are written even for other names, so they
    // mean something only when the result is true.
    aa = name.rfind(L"AA", 0) == 0;
    std::wstring base = aa ? name.substr(2) : name;
    db = base == L"VolumeControl";
    return db || base == L"VolumeScalarControl";
}

} // namespace

std::wstring NumberText(ValueKind kind, double value) {
    wchar_t text[64];
    if (kind == ValueKind::Float) {
        swprintf(text, 64, L"%.6f", value);
    } else {
        // Kinds other than Float are rounded to the nearest whole number, halves away from zero:
        // 2.5 becomes "3" and -2.5 becomes "-3".
        swprintf(text, 64, L"%lld", static_cast<long long>(std::llround(value)));
    }
    return text;
}

// Replaces the whole state, including injected faults, listening and presence, so nothing of an
// earlier scenario survives. The endpoints are built first and the defaults settled last.
void Device::Load(const Scenario& scenario) {
    m_Device = scenario.device;
    m_Endpoints.clear();
    m_FailRead.clear();
    m_FailWrite.clear();
    m_FailRange.clear();
    m_AllowUnpluggedDefault = false;
    m_KeepListeningOnRemoval = false;
    m_Present = true;
    m_Terminal = m_Device.terminal;
    std::memset(m_Defaults, 0, sizeof m_Defaults);
    for (const auto& spec : scenario.endpoints) {
        Endpoint e;
        e.spec = spec;
        e.state = spec.state;
        for (auto [source, target] : {std::pair{&spec.volume, &e.volume}, std::pair{&spec.aaVolume, &e.aaVolume}}) {
            target->present = source->present;
            target->channels = source->channels;
            target->minDb = source->minDb;
            target->maxDb = source->maxDb;
            // Volumes are held as scalars from 0 to 1, and decibels are worked out on access. The
            // master starts at the scenario's value, each channel at full level.
            target->master = source->scalar;
            target->channel.assign(static_cast<size_t>(source->channels), 1.0);
        }
        e.format = spec.format;
        for (const auto& c : spec.controls) {
            Control control;
            control.spec = c;
            control.text = c.text;
            std::copy(std::begin(c.surround), std::end(c.surround), control.surround);
            if (c.hasArgs) {
                // A control with arguments gets one value for each argument from argFirst to
                // argLast, all starting equal. One without arguments uses key 0. The keys made
                // here are the only ones that later reads and writes accept.
                for (int a = c.argFirst; a <= c.argLast; ++a) {
                    control.values[a] = c.value;
                }
            } else {
                control.values[0] = c.value;
            }
            e.controls[c.name] = control;
        }
        for (const auto& t : m_Device.terminals) {
            if (t.endpoint == spec.name) {
                e.terminal = t.value;
                // An endpoint tied to a terminal takes its state from the current terminal, which
                // overrides the state given in its own entry.
                e.state = t.value == m_Terminal ? 1 : m_Device.inactiveTerminalState;
            }
        }
        for (int r = 0; r < kRoleCount; ++r) {
            if (spec.defaultFor[r]) {
                // If several endpoints claim the same role, the last one wins. It may be inactive
                // here; ChooseDefaults sorts that out once the list is complete.
                m_Defaults[spec.flow][r] = spec.id;
            }
        }
        m_Endpoints.push_back(e);
    }
    // Loading sets a starting point and is not a change, so the events of the first choice are
    // dropped.
    Events ignored;
    ChooseDefaults(0, ignored);
    ChooseDefaults(1, ignored);
}

bool Device::HasDevice() const {
    return m_Present && !m_Endpoints.empty();
}

uint32_t Device::Count(uint32_t flow) const {
    if (!m_Present) {
        return 0;
    }
    return static_cast<uint32_t>(
        std::count_if(m_Endpoints.begin(), m_Endpoints.end(), [&](const Endpoint& e) { return e.spec.flow == flow; }));
}

bool Device::HandleAt(uint32_t flow, uint32_t index, EndpointHandle& handle) const {
    if (!m_Present) {
        return false;
    }
    uint32_t seen = 0;
    for (const auto& e : m_Endpoints) {
        // The counter advances only for endpoints of the wanted flow, because && stops at a
        // mismatch. With flows 0, 1, 0, index 1 of flow 0 is the third endpoint.
        if (e.spec.flow == flow && seen++ == index) {
            handle = EndpointHandle{e.spec.id, e.spec.type, e.spec.flow, e.state};
            return true;
        }
    }
    return false;
}

const Device::Endpoint* Device::Find(uint32_t id) const {
    // An absent device hides its endpoints without deleting them. Since most operations start with
    // this lookup, they then report "not found" without a check of their own.
    if (!m_Present) {
        return nullptr;
    }
    for (const auto& e : m_Endpoints) {
        if (e.spec.id == id) {
            return &e;
        }
    }
    return nullptr;
}

Device::Endpoint* Device::Find(uint32_t id) {
    // Shares the search with the const overload. Casting const away is allowed because this object
    // is not const here.
    return const_cast<Endpoint*>(static_cast<const Device*>(this)->Find(id));
}

// Searches by name first and through the whole list, so an exact name wins over an earlier
// endpoint of a matching type. Presence is not checked, so an endpoint can be named while the
// device is removed.
bool Device::FindByName(const std::wstring& nameOrType, uint32_t& id) const {
    for (const auto& e : m_Endpoints) {
        if (EqualsNoCase(e.spec.name, nameOrType)) {
            id = e.spec.id;
            return true;
        }
    }
    uint32_t type = EndpointTypeByName(nameOrType);
    for (const auto& e : m_Endpoints) {
        // Type 0 counts as an unknown type name and must not match an endpoint.
        if (type != 0 && e.spec.type == type) {
            id = e.spec.id;
            return true;
        }
    }
    return false;
}

bool Device::IsActive(uint32_t id) const {
    const Endpoint* e = Find(id);
    return e && e->state == 1;
}

bool Device::IsListedFlow(uint32_t id, uint32_t flow) const {
    const Endpoint* e = Find(id);
    return e && e->spec.flow == flow;
}

// Only endpoints of flow 1 can be listened to. Switching on needs an active endpoint, while
// switching off works in every state.
int32_t Device::SetListening(uint32_t id, bool on) {
    Endpoint* e = Find(id);
    if (!e) {
        return kErrNotFound;
    }
    if (e->spec.flow != 1) {
        return kErrInvalidArg;
    }
    if (on && e->state != 1) {
        return kErrNotActive;
    }
    e->listening = on;
    return 0;
}

bool Device::IsListening(uint32_t id) const {
    const Endpoint* e = Find(id);
    return e && e->listening;
}

void Device::ClearFaults() {
    m_FailRead.clear();
    m_FailWrite.clear();
    m_FailRange.clear();
}

// Changes value in place to what the control can hold. A value outside the range is normally
// clamped, not refused; it fails only when a range fault is set for this control.
bool Device::FitToRange(const Endpoint& e, const ControlSpec& s, double& value) const {
    if (!s.hasRange) {
        return true;
    }
    if ((value < s.minimum - kTolerance || value > s.maximum + kTolerance) && Faulty(m_FailRange, e, s.name)) {
        return false;
    }
    // As the driver treats a unit's control: clamped to the range, rounded to the step.
    value = std::clamp(value, s.minimum, s.maximum);
    if ((s.kind == ValueKind::Int || s.hasStep) && s.step > 0) {
        // Steps are counted from the minimum: with 0 to 10 and step 3, a value of 5 becomes 6. The
        // second clamp is needed when the range is no multiple of the step: with step 4, a value
        // of 10 rounds up to 12 and must come back to 10.
        value = std::clamp(s.minimum + std::round((value - s.minimum) / s.step) * s.step, s.minimum, s.maximum);
    }
    if (s.kind == ValueKind::Int) {
        value = std::round(value);
    }
    return true;
}

bool Device::CanBeDefault(const Endpoint& e) const {
    // State 8 qualifies only while m_AllowUnpluggedDefault is set; Load clears that flag.
    return e.state == 1 || (m_AllowUnpluggedDefault && e.state == 8);
}

// A fault pairs a control name with a selector. An empty selector hits each endpoint; otherwise it
// may be the endpoint's name, in either case, or the name of its type.
bool Device::Faulty(const std::set<std::pair<std::wstring, std::wstring>>& faults, const Endpoint& e,
                    const std::wstring& name) const {
    for (const auto& [control, selector] : faults) {
        if (control == name &&
            (selector.empty() || EqualsNoCase(selector, e.spec.name) || EndpointTypeByName(selector) == e.spec.type)) {
            return true;
        }
    }
    return false;
}

// Returns true when the name is one of the descriptive texts, even if the text is empty. Read
// turns an empty text into "not found"; Write calls this only to learn that the name is read-only.
bool Device::Identity(const Endpoint& e, const std::wstring& name, Answer& answer) const {
    if (name == L"GetDeviceID") {
        // A text given for the endpoint takes precedence over the device's own.
        SetText(answer, e.spec.deviceId.empty() ? m_Device.deviceId : e.spec.deviceId);
    } else if (name == L"GetSupportFeature") {
        if (!e.spec.supportFeatureText.empty()) {
            SetText(answer, e.spec.supportFeatureText);
        } else {
            wchar_t text[96];
            swprintf(text, 96, L"%u,0,0,0,%u,0,%u", e.spec.features[0], e.spec.features[1], e.spec.features[2]);
            SetText(answer, text);
        }
    } else if (name == L"GetDeviceFriendlyName") {
        SetText(answer, e.spec.friendlyName.empty() ? e.spec.name + L" (" + m_Device.name + L")" : e.spec.friendlyName);
    } else if (name == L"GetAudioCodecName") {
        SetText(answer, m_Device.audioCodec);
    } else if (name == L"GetDriverVer") {
        SetText(answer, m_Device.driverVersion);
    } else if (name == L"GetFirmwareVer") {
        SetText(answer, m_Device.firmwareVersion);
    } else if (name == L"GetDirectXVer") {
        SetText(answer, m_Device.directXVersion);
    } else {
        return false;
    }
    return true;
}

// The order of the checks decides which error a caller sees. Texts and default roles are answered
// in every endpoint state. For other names an unknown one gives "not found" even on an inactive
// endpoint, and only a known one can give "not active".
int32_t Device::Read(const EndpointHandle& handle, const std::wstring& name, const uint8_t* arg,
                     Answer& answer) const {
    const Endpoint* e = Find(handle.Id);
    if (!e) {
        // The DirectX version belongs to the system and is asked without an endpoint.
        bool faulty = m_FailRead.count({name, L""}) != 0;
        if (name == L"GetDirectXVer" && !faulty) {
            SetText(answer, m_Device.directXVersion);
            return 0;
        }
        return faulty ? kErrFault : kErrNotFound;
    }
    if (Faulty(m_FailRead, *e, name)) {
        return kErrFault;
    }
    if (Identity(*e, name, answer)) {
        return answer.text.empty() ? kErrNotFound : 0;
    }
    if (name == L"DefaultDeviceControl") {
        return ReadDefault(*e, arg, answer);
    }
    bool aa = false, db = false;
    const Volume* volume = nullptr;
    if (IsVolumeName(name, aa, db)) {
        volume = aa ? &e->aaVolume : &e->volume;
    }
    if (!Knows(*e, name)) {
        return kErrNotFound;
    }
    if (e->state != 1) {
        return kErrNotActive;
    }
    if (volume) {
        return ReadVolume(*e, *volume, db, arg, answer);
    }
    if (name == L"GetMaxVol" || name == L"GetAAMaxVol") {
        SetNumber(answer, ValueKind::Float, name == L"GetMaxVol" ? e->volume.maxDb : e->aaVolume.maxDb);
        return 0;
    }
    if (name == L"GetMinVol" || name == L"GetAAMinVol") {
        SetNumber(answer, ValueKind::Float, name == L"GetMinVol" ? e->volume.minDb : e->aaVolume.minDb);
        return 0;
    }
    if (name == L"GetVolumeChannelCount") {
        SetNumber(answer, ValueKind::Int, VolumeChannels(*e, e->volume));
        return 0;
    }
    if (name == L"OutputTerminalTypeControl") {
        return ReadTerminal(*e, arg, answer);
    }
    auto control = e->controls.find(name);
    if (control != e->controls.end()) {
        return ReadControl(*e, control->second, arg, answer);
    }
    // What is left after the named controls are the format names; ReadFormat refuses anything
    // else.
    return ReadFormat(*e, name, arg, answer);
}

// Follows the order of Read, with a missing value checked after the read-only texts. Writing such
// a text therefore reports "read only" even when value is null.
int32_t Device::Write(const EndpointHandle& handle, const std::wstring& name, const uint8_t* value,
                      const uint8_t* arg, Events& events) {
    Endpoint* e = Find(handle.Id);
    if (!e) {
        return kErrNotFound;
    }
    if (Faulty(m_FailWrite, *e, name)) {
        return kErrFault;
    }
    // Identity needs somewhere to put its text; only its result matters here.
    Answer unused;
    if (Identity(*e, name, unused)) {
        return kErrReadOnly;
    }
    if (!value) {
        return kErrInvalidArg;
    }
    if (name == L"DefaultDeviceControl") {
        return WriteDefault(*e, value, arg, events);
    }
    if (!Knows(*e, name)) {
        return kErrNotFound;
    }
    if (e->state != 1) {
        return kErrNotActive;
    }
    bool aa = false, db = false;
    if (IsVolumeName(name, aa, db)) {
        Volume& v = aa ? e->aaVolume : e->volume;
        return WriteVolume(*e, v, db, value, arg, events);
    }
    // These names can be read, so they are refused as read-only rather than as unknown.
    if (name == L"GetMaxVol" || name == L"GetMinVol" || name == L"GetVolumeChannelCount" || name == L"GetAAMaxVol" ||
        name == L"GetAAMinVol" || name == L"IsSupportFormat") {
        return kErrReadOnly;
    }
    if (name == L"OutputTerminalTypeControl") {
        return WriteTerminal(*e, value, arg, events);
    }
    auto control = e->controls.find(name);
    if (control != e->controls.end()) {
        Control& c = control->second;
        std::wstring text;
        double number = 0;
        if (c.spec.kind == ValueKind::Text) {
            if (!ReadText(value, text)) {
                return kErrInvalidArg;
            }
        } else if (c.spec.kind == ValueKind::Float) {
            number = ReadFloat(value);
            // NaN compares false with everything and would slip through the range checks further
            // on.
            if (!std::isfinite(number)) {
                return kErrInvalidArg;
            }
        } else {
            number = ReadI32(value);
        }
        return WriteControl(*e, c, number, text, arg, events);
    }
    return WriteFormat(*e, name, value, events);
}

// Tells whether the endpoint offers a name at all, whatever its state. Volume names depend on the
// matching volume being present, format names on a format list, and the terminal name on a
// terminal of its own.
bool Device::Knows(const Endpoint& e, const std::wstring& name) const {
    bool aa = false, db = false;
    if (IsVolumeName(name, aa, db)) {
        return (aa ? e.aaVolume : e.volume).present;
    }
    if (name == L"GetMaxVol" || name == L"GetMinVol" || name == L"GetVolumeChannelCount") {
        return e.volume.present;
    }
    if (name == L"GetAAMaxVol" || name == L"GetAAMinVol") {
        return e.aaVolume.present;
    }
    if (name == L"DevSampleRateControl" || name == L"DevBitDepthControl" || name == L"DevChannelNumControl" ||
        name == L"DevFormatControl" || name == L"IsSupportFormat") {
        return !e.spec.formats.empty();
    }
    if (name == L"OutputTerminalTypeControl") {
        return e.terminal != 0;
    }
    return e.controls.count(name) != 0;
}

int Device::VolumeChannels(const Endpoint& e, const Volume& v) const {
    // The main volume has as many channels as the endpoint's current layout plays.
    if (&v == &e.volume && !e.spec.formats.empty()) {
        return std::min<int>(v.channels, static_cast<int>(e.format.channels));
    }
    return v.channels;
}

int32_t Device::ReadVolume(const Endpoint& e, const Volume& v, bool db, const uint8_t* arg, Answer& answer) const {
    // No argument, or -1, means the master. Other numbers count channels from 0, up to what the
    // current format plays.
    int channel = arg ? ReadI32(arg) : -1;
    double scalar = 0;
    if (channel == -1) {
        scalar = v.master;
    } else if (channel >= 0 && channel < VolumeChannels(e, v)) {
        scalar = v.channel[static_cast<size_t>(channel)];
    } else {
        return kErrInvalidArg;
    }
    // The scalar is spread evenly over the decibel range: from -60 to 0 dB, 0.75 gives -60 + 0.75
    // * 60 = -15 dB.
    SetNumber(answer, ValueKind::Float, db ? v.minDb + scalar * (v.maxDb - v.minDb) : scalar);
    return 0;
}

int32_t Device::WriteVolume(Endpoint& e, Volume& v, bool db, const uint8_t* value, const uint8_t* arg,
                            Events& events) {
    int channel = arg ? ReadI32(arg) : -1;
    double* target = nullptr;
    if (channel == -1) {
        target = &v.master;
    } else if (channel >= 0 && channel < VolumeChannels(e, v)) {
        target = &v.channel[static_cast<size_t>(channel)];
    } else {
        return kErrInvalidArg;
    }
    double given = ReadFloat(value);
    double low = db ? v.minDb : 0, high = db ? v.maxDb : 1;
    // Unlike FitToRange, a volume outside its range is refused. The tolerance lets a float such as
    // 1.0000005 pass, and the clamp below brings it back to 1.
    if (!std::isfinite(given) || given < low - kTolerance || given > high + kTolerance) {
        return kErrInvalidArg;
    }
    given = std::clamp(given, low, high);
    // The reverse of ReadVolume: between -60 and 0 dB, -15 becomes 45 / 60 = 0.75.
    double scalar = db ? (given - v.minDb) / (v.maxDb - v.minDb) : given;
    // Master and channels are independent: only the addressed one changes, and an equal value
    // raises no event.
    if (std::fabs(scalar - *target) > kTolerance) {
        *target = scalar;
        events.push_back(Event{e.spec.flow == 0 ? PemblorEvent::kRenderVolume : PemblorEvent::kCaptureVolume, 0,
                               e.spec.id});
    }
    return 0;
}

int32_t Device::ReadFormat(const Endpoint& e, const std::wstring& name, const uint8_t* arg, Answer& answer) const {
    if (name == L"DevSampleRateControl") {
        SetNumber(answer, ValueKind::Int, e.format.rate);
    } else if (name == L"DevBitDepthControl") {
        SetNumber(answer, ValueKind::Int, e.format.bits);
    } else if (name == L"DevChannelNumControl") {
        SetNumber(answer, ValueKind::Int, e.format.channels);
    } else if (name == L"DevFormatControl") {
        answer.isText = false;
        answer.bytes.resize(12);
        // The binary answer is rate, bits, channels with four bytes each, the layout that
        // WriteFormat expects back.
        uint32_t fields[3] = {e.format.rate, e.format.bits, e.format.channels};
        std::memcpy(answer.bytes.data(), fields, sizeof fields);
    } else if (name == L"IsSupportFormat") {
        if (!arg) {
            return kErrInvalidArg;
        }
        // The question has its own packed layout of two 16-bit fields and one 32-bit field, eight
        // bytes in all, unlike the twelve of DevFormatControl.
        Format asked{ReadU16(arg, 0), ReadU16(arg, 2), ReadU32(arg, 4)};
        SetNumber(answer, ValueKind::Int, e.spec.formats.count(asked) ? 1 : 0);
    } else {
        return kErrNotFound;
    }
    return 0;
}

int32_t Device::WriteFormat(Endpoint& e, const std::wstring& name, const uint8_t* value, Events& events) {
    if (e.spec.formats.empty()) {
        return kErrNotFound;
    }
    // Starts from the current format, so a write of one field keeps the other two.
    Format wanted = e.format;
    if (name == L"DevSampleRateControl") {
        wanted.rate = ReadU32(value);
    } else if (name == L"DevBitDepthControl") {
        wanted.bits = ReadU32(value);
    } else if (name == L"DevChannelNumControl") {
        wanted.channels = ReadU32(value);
    } else if (name == L"DevFormatControl") {
        // The buffer's fields come in the reverse order of Format's initialisers, so offset 8 goes
        // first.
        wanted = Format{ReadU32(value, 8), ReadU32(value, 4), ReadU32(value, 0)};
    } else {
        return kErrNotFound;
    }
    // The complete combination must be listed. Going from 16 to 24 bits fails if 24 bits is
    // offered only at another rate, and the current format then stays as it was.
    if (!e.spec.formats.count(wanted)) {
        return kErrInvalidArg;
    }
    if (wanted != e.format) {
        e.format = wanted;
        PropertyChanged(e, name, events);
    }
    return 0;
}

int32_t Device::ReadTerminal(const Endpoint&, const uint8_t* arg, Answer& answer) const {
    uint32_t which = arg ? ReadU32(arg) : 0;
    if (which == 0) {
        SetNumber(answer, ValueKind::Int, m_Terminal);
    } else if (which == 2) {
        uint32_t mask = 0;
        for (const auto& t : m_Device.terminals) {
            // Terminal value n sets bit n - 1, so values 1 and 3 give 5. Values must start at 1
            // for the shift to be valid.
            mask |= 1u << (t.value - 1);
        }
        SetNumber(answer, ValueKind::Int, mask);
    } else {
        return kErrInvalidArg;
    }
    return 0;
}

// Switches the whole device to another terminal, whichever endpoint the write came through. Only
// argument 0, or none, can be written; a terminal that is not offered is refused before anything
// changes.
int32_t Device::WriteTerminal(Endpoint& writer, const uint8_t* value, const uint8_t* arg, Events& events) {
    if (arg && ReadU32(arg) != 0) {
        return kErrReadOnly;
    }
    uint32_t wanted = ReadU32(value);
    bool offered = false;
    for (const auto& t : m_Device.terminals) {
        offered = offered || t.value == wanted;
    }
    if (!offered) {
        return kErrInvalidArg;
    }
    if (wanted == m_Terminal) {
        return 0;
    }
    uint32_t previous = m_Terminal;
    m_Terminal = wanted;
    // The event names the endpoint that was written to and comes before the state events it
    // causes.
    PropertyChanged(writer, L"OutputTerminalTypeControl", events);
    // The old terminal's endpoint goes first, then the new one arrives; the defaults follow.
    for (auto& e : m_Endpoints) {
        if (e.terminal == previous) {
            ApplyState(e, m_Device.inactiveTerminalState, events);
        }
    }
    for (auto& e : m_Endpoints) {
        if (e.terminal == wanted) {
            ApplyState(e, 1, events);
        }
    }
    ChooseDefaults(0, events);
    return 0;
}

int32_t Device::ReadDefault(const Endpoint& e, const uint8_t* arg, Answer& answer) const {
    uint32_t role = arg ? ReadU32(arg) : uint32_t{kConsole};
    if (role >= kRoleCount) {
        return kErrInvalidArg;
    }
    // The answer is 1 when this endpoint holds the role within its own flow, else 0.
    SetNumber(answer, ValueKind::Int, m_Defaults[e.spec.flow][role] == e.spec.id ? 1 : 0);
    return 0;
}

int32_t Device::WriteDefault(Endpoint& e, const uint8_t* value, const uint8_t* arg, Events& events) {
    uint32_t role = arg ? ReadU32(arg) : uint32_t{kConsole};
    int32_t wanted = ReadI32(value);
    if (role >= kRoleCount || (wanted != 0 && wanted != 1)) {
        return kErrInvalidArg;
    }
    uint32_t* defaults = m_Defaults[e.spec.flow];
    // Writing 0 to an endpoint that does not hold the role succeeds and changes nothing.
    if (wanted == 0) {
        // A default endpoint is replaced by choosing another one, never unset.
        return defaults[role] == e.spec.id ? kErrInvalidArg : 0;
    }
    if (!CanBeDefault(e)) {
        return kErrNotActive;
    }
    // Compared before the assignment, which would otherwise hide the change.
    bool changed = defaults[role] != e.spec.id;
    defaults[role] = e.spec.id;
    // Like the system's sound settings, the console role carries the multimedia role along.
    if (role == kConsole) {
        // An endpoint that already has the console role but not the multimedia role still counts
        // as a change. Both roles together raise one event.
        changed = changed || defaults[kMultimedia] != e.spec.id;
        defaults[kMultimedia] = e.spec.id;
    }
    if (changed) {
        events.push_back(Event{PemblorEvent::kDeviceState, PemblorFlags::kDefaultChanged, e.spec.id});
    }
    return 0;
}

// The control's behaviour decides what the argument means: a key into the stored values, a part of
// a level, a surround command or a distance to convert.
int32_t Device::ReadControl(const Endpoint&, const Control& c, const uint8_t* arg, Answer& answer) const {
    const ControlSpec& s = c.spec;
    switch (s.behaviour) {
    case ControlBehaviour::Stored: {
        if (s.kind == ValueKind::Text) {
            SetText(answer, c.text);
            return 0;
        }
        // Without an argument the first key is used. A key that Load did not create is refused:
        // with arguments 1 to 3, asking for 4 is invalid.
        int key = s.hasArgs ? (arg ? ReadI32(arg) : s.argFirst) : 0;
        auto it = c.values.find(key);
        if (it == c.values.end()) {
            return kErrInvalidArg;
        }
        SetNumber(answer, s.kind, it->second);
        return 0;
    }
    case ControlBehaviour::Level: {
        uint32_t which = arg ? ReadU32(arg) : 0;
        // The argument picks the part: 0 the current level, 1 the maximum, 2 the minimum, 3 the
        // step.
        const double parts[4] = {c.values.at(0), s.maximum, s.minimum, s.step};
        if (which > 3) {
            return kErrInvalidArg;
        }
        SetNumber(answer, s.kind, parts[which]);
        return 0;
    }
    case ControlBehaviour::Surround: {
        uint32_t operation = 0;
        int32_t index = 0;
        if (!SurroundCommand(arg, operation, index)) {
            return kErrInvalidArg;
        }
        // Operation 1 with index -1 asks for the identifier text; operation 4 reads one of the
        // three numbers.
        if (operation == 1 && index == -1) {
            if (m_Device.virtualSurroundGuid.empty()) {
                return kErrNotFound;
            }
            SetText(answer, m_Device.virtualSurroundGuid);
            return 0;
        }
        if (operation != 4 || index < -1 || index > 1) {
            return kErrInvalidArg;
        }
        SetNumber(answer, ValueKind::Int, c.surround[SurroundSlot(index)]);
        return 0;
    }
    case ControlBehaviour::ShiftDistance:
    case ControlBehaviour::ShiftLevel: {
        if (!arg || ReadU32(arg, 0) != kShiftCommand) {
            return kErrInvalidArg;
        }
        double input = ReadI32(arg, 4);
        double result = 0;
        if (s.behaviour == ControlBehaviour::ShiftDistance) {
            // Louder means nearer. For -4 dB, 8 dB below the top, 30 / 17 * 8 is 14.1, rounded to
            // 14, which gives distance 34. Input beyond the range counts as its nearest end.
            result = kShiftNearDistance +
                     std::round(kShiftUnitsPerDb * (kShiftMaxDb - std::clamp(input, kShiftMinDb, kShiftMaxDb)));
        } else {
            // Undoes the conversion above: distance 34 gives 4 - 14 * 17 / 30 = -3.9, rounded to
            // -4 dB. The clamp comes last, so distance 60, which would be about -19 dB, gives -13.
            result = std::clamp(std::round(kShiftMaxDb - (input - kShiftNearDistance) / kShiftUnitsPerDb), kShiftMinDb,
                                kShiftMaxDb);
        }
        SetNumber(answer, ValueKind::Int, result);
        return 0;
    }
    case ControlBehaviour::Absent:
        break;
    }
    return kErrNotFound;
}

// Each case refuses bad input before it stores anything, then compares with the held value, so an
// event stands for a real change. Number or text is used according to the control's kind.
int32_t Device::WriteControl(Endpoint& e, Control& c, double value, const std::wstring& text, const uint8_t* arg,
                             Events& events) {
    const ControlSpec& s = c.spec;
    if (s.readOnly) {
        return kErrReadOnly;
    }
    switch (s.behaviour) {
    case ControlBehaviour::Stored: {
        if (s.kind == ValueKind::Text) {
            if (text != c.text) {
                c.text = text;
                PropertyChanged(e, s.name, events);
            }
            return 0;
        }
        // Fits the value first, so the comparison below uses what would really be stored. A
        // request that rounds to the current value raises no event.
        if (!FitToRange(e, s, value)) {
            return kErrInvalidArg;
        }
        int key = s.hasArgs ? (arg ? ReadI32(arg) : s.argFirst) : 0;
        auto it = c.values.find(key);
        if (it == c.values.end()) {
            return kErrInvalidArg;
        }
        if (std::fabs(it->second - value) > kTolerance) {
            it->second = value;
            PropertyChanged(e, s.name, events);
        }
        return 0;
    }
    case ControlBehaviour::Level: {
        if (arg && ReadU32(arg) != 0) {
            return kErrReadOnly; // maximum, minimum and step belong to the hardware
        }
        double level = value;
        if (!FitToRange(e, s, level)) {
            return kErrInvalidArg;
        }
        // Key 0 exists when the control was loaded without arguments, and ReadControl reads the
        // level from the same key.
        double& current = c.values[0];
        if (std::fabs(current - level) > kTolerance) {
            current = level;
            PropertyChanged(e, s.name, events);
        }
        return 0;
    }
    case ControlBehaviour::Surround: {
        uint32_t operation = 0;
        int32_t index = 0;
        if (!SurroundCommand(arg, operation, index)) {
            return kErrInvalidArg;
        }
        if (operation == 1) {
            return kErrReadOnly;
        }
        if (operation != 4 || index < -1 || index > 1) {
            return kErrInvalidArg;
        }
        int slot = SurroundSlot(index);
        // The room size in slot 2 takes 0 to 2; enable and mode take only 0 or 1. Other values are
        // refused, not clamped.
        int highest = slot == 2 ? 2 : 1;
        int wanted = static_cast<int>(value);
        if (wanted < 0 || wanted > highest) {
            return kErrInvalidArg;
        }
        if (c.surround[slot] != wanted) {
            c.surround[slot] = wanted;
            PropertyChanged(e, s.name, events);
        }
        return 0;
    }
    default:
        // The two distance conversions compute their answer from the argument and hold nothing
        // that could be written.
        return kErrReadOnly;
    }
}

void Device::PropertyChanged(const Endpoint& e, const std::wstring& name, Events& events) const {
    // The general code depends on the flow; boost, gain control and mute replace it with their
    // own, whatever the flow.
    uint32_t code = e.spec.flow == 0 ? PemblorEvent::kRenderProperty : PemblorEvent::kCaptureProperty;
    if (name == L"BoostControl") {
        code = PemblorEvent::kBoost;
    } else if (name == L"AGCControl") {
        // The test is on the last 11 characters, the length of "MuteControl", so a name with a
        // prefix before it counts too.
        code = PemblorEvent::kAgc;
    } else if (name.size() >= 11 && name.compare(name.size() - 11, 11, L"MuteControl") == 0) {
        code = PemblorEvent::kMute;
    }
    events.push_back(Event{code, 0, e.spec.id});
}

// Sets the state of one endpoint and reports it. The callers run ChooseDefaults afterwards, once
// all affected endpoints have their new state.
void Device::ApplyState(Endpoint& e, uint32_t state, Events& events) {
    if (e.state == state) {
        return;
    }
    e.state = state;
    if (state != 1) {
        // Listening needs an active endpoint, as in SetListening, and it does not resume when the
        // endpoint comes back.
        e.listening = false;
    }
    events.push_back(Event{PemblorEvent::kDeviceState, StateFlags(state), e.spec.id});
}

// Repairs the default roles of one flow. A role whose endpoint is still usable is left alone, so a
// newly active endpoint does not take over from a working default.
void Device::ChooseDefaults(uint32_t flow, Events& events) {
    bool changed = false;
    for (int role = 0; role < kRoleCount; ++role) {
        uint32_t& current = m_Defaults[flow][role];
        const Endpoint* now = Find(current);
        if (now && CanBeDefault(*now) && now->spec.flow == flow) {
            continue;
        }
        // The scenario's own choice when it is active, else the first active endpoint.
        uint32_t chosen = 0;
        for (const auto& e : m_Endpoints) {
            if (m_Present && e.spec.flow == flow && e.state == 1 && e.spec.defaultFor[role]) {
                chosen = e.spec.id;
            }
        }
        for (const auto& e : m_Endpoints) {
            // Runs only while nothing is chosen, so the first active endpoint in list order wins.
            if (!chosen && m_Present && e.spec.flow == flow && e.state == 1) {
                chosen = e.spec.id;
            }
        }
        changed = changed || chosen != current;
        current = chosen;
    }
    if (changed) {
        // One event covers all roles of the flow. Its id is 0 because the roles may now belong to
        // different endpoints.
        events.push_back(Event{PemblorEvent::kDeviceState, PemblorFlags::kDefaultChanged, 0});
    }
}

bool Device::SetState(uint32_t id, uint32_t state, Events& events) {
    Endpoint* e = Find(id);
    // Only the four single states are accepted; a combination such as 3 is refused before anything
    // changes.
    if (!e || (state != 1 && state != 2 && state != 4 && state != 8)) {
        return false;
    }
    ApplyState(*e, state, events);
    ChooseDefaults(e->spec.flow, events);
    return true;
}

// Removes the device or brings it back. The endpoints keep their states, formats and control
// values meanwhile; only the defaults, and normally listening, are lost.
void Device::SetPresent(bool present, Events& events) {
    if (present == m_Present) {
        return;
    }
    if (!present) {
        for (auto& e : m_Endpoints) {
            // Goes through the list directly and raises no event for each endpoint; the removal
            // event stands for them all.
            e.listening = e.listening && m_KeepListeningOnRemoval;
        }
        std::memset(m_Defaults, 0, sizeof m_Defaults);
        m_Present = false;
        events.push_back(Event{PemblorEvent::kDeviceState, PemblorFlags::kDeviceRemoved, 0});
        return;
    }
    // Must be set before ChooseDefaults, which finds no endpoint while the device is absent. The
    // arrival is reported before the new defaults.
    m_Present = true;
    events.push_back(Event{PemblorEvent::kDeviceState, PemblorFlags::kDeviceArrived, 0});
    ChooseDefaults(0, events);
    ChooseDefaults(1, events);
}

// Acts as if the hardware had changed a value. It packs the number as a caller would and goes
// through Write, so the same checks, injected faults, rounding and events apply.
int32_t Device::SetFromDevice(uint32_t id, const std::wstring& name, const std::wstring& value, int arg,
                              Events& events) {
    Endpoint* e = Find(id);
    double number = 0;
    if (!e || !standin::ParseDouble(value, number)) {
        return kErrInvalidArg;
    }
    bool aa = false, db = false;
    auto control = e->controls.find(name);
    bool isFloat = IsVolumeName(name, aa, db) ||
                   (control != e->controls.end() && control->second.spec.kind == ValueKind::Float);
    // As large as the largest value that Write may read, the 1024 bytes of a text.
    uint8_t valueBuffer[1024] = {};
    uint8_t argBuffer[1024] = {};
    if (isFloat) {
        float f = static_cast<float>(number);
        std::memcpy(valueBuffer, &f, sizeof f);
    } else {
        // Rounds instead of cutting off, so 1.6 is written as 2.
        int32_t i = static_cast<int32_t>(std::llround(number));
        std::memcpy(valueBuffer, &i, sizeof i);
    }
    // Passed on every time, even when it is 0; for volumes -1 addresses the master and 0 the first
    // channel.
    std::memcpy(argBuffer, &arg, sizeof arg);
    EndpointHandle handle{e->spec.id, e->spec.type, e->spec.flow, e->state};
    return Write(handle, name, valueBuffer, argBuffer, events);
}

} // namespace pemblor
