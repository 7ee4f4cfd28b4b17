/*
 * Keeps the list of audio endpoints, gives some of them roles such as main render, current or
 * default capture, and reads and writes their named controls through a configuration library.
 * EnumerateEndpoints builds the owned records; the role pointers point into that list and die with
 * it. Control reads funnel into GetControlValue and writes into SetControlValue, which copy
 * through member buffers, route names starting with two underscores to the property store and feed
 * a text cache. Where locks nest, the order is list, then get or set, then cache. SetDeviceHost
 * must run before CreateDriverInstance, and Release ends the single instance.
 */
#include "DriverInstance.h"

#include "markup/TextFormat.h"
#include "skin/SkinValues.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// The host is only borrowed and never deleted here. The instance is created on demand by
// CreateDriverInstance and deleted by its own Release.
IDeviceHost* g_pHost = nullptr;
CDriverInstance* g_pInstance = nullptr;

struct TypeNameRow {
    uint32_t Type;
    const wchar_t* Name;
};

// Read in both directions, by TypeName and TypeByName. The names also start the cache keys, so two
// rows with the same name would make two endpoint types share cached values.
const TypeNameRow kTypeNames[] = {
    {1, L"Speaker"},   {2, L"MicIn"},       {3, L"LineIn"},          {4, L"SPDIFOut"},        {7, L"HeadPhone"},
    {8, L"StereoMix"}, {9, L"HDMI"},        {10, L"DesktopMic"},     {11, L"SPDIFInRCA"},     {12, L"SpeakerQuarter"},
    {13, L"Headset"},  {14, L"DesktopSpeaker"}, {15, L"FrontMic"},   {16, L"FrontHeadPhone"}, {104, L"SPDIFIn"},
};

// Longer names that share a start with a shorter one come first.
const wchar_t* const kPrefixOrder[] = {L"SpeakerQuarter", L"Speaker",    L"DesktopSpeaker", L"HeadPhone",
                                       L"FrontHeadPhone", L"Headset",    L"SPDIFOut",       L"MicIn",
                                       L"DesktopMic",     L"FrontMic",   L"LineIn",         L"SPDIFInRCA",
                                       L"SPDIFIn",        L"StereoMix",  L"HDMI"};

template <size_t N>
bool InSet(uint32_t type, const uint32_t (&set)[N]) {
    for (uint32_t t : set) {
        if (t == type) {
            return true;
        }
    }
    return false;
}

// Wider than IsActive: states 1 to 4 count, while state 8, which ProbeEndpoint can also accept,
// does not. A null record is simply not present.
bool IsPresent(const EndpointRecord* r) {
    return r && r->Handle.State >= 1 && r->Handle.State <= 4;
}

bool IsActive(const EndpointRecord* r) {
    return r && r->Handle.State == 1;
}

// Relies on the numeric value types being numbered up to and including Float, with text and block
// types above it.
bool IsNumericType(uint32_t type) {
    return type <= ValueType::Float;
}

// The size that goes with a value of the type: 0 means the default, numbers take at most 4 bytes.
uint32_t EffectiveSize(uint32_t type, uint32_t size) {
    if (IsNumericType(type)) {
        // A numeric size of 0 or 8 becomes 4 and a size of 2 stays 2, so a number never overruns
        // the 4-byte delivery buffer in GetControlValue.
        return size == 0 || size > 4 ? 4 : size;
    }
    return size;
}

// The search is case-sensitive and expects the lower-case form in the device ID that ProbeEndpoint
// stored, so DeviceId has to be filled first.
bool IsUsbEndpoint(const EndpointRecord& r) {
    return r.DeviceId.find(L"usb\\") != std::wstring::npos;
}

} // namespace

// The codes are those of kTypeNames. The set also decides the cache key of DefaultDeviceControl
// and which types SetDefaultEndpoint accepts for rendering, so a new output type has to be added
// here too.
bool IsRenderType(uint32_t type) {
    static const uint32_t set[] = {1, 4, 7, 9, 12, 13, 14, 16};
    return InSet(type, set);
}
// HDMI is an output but never becomes the main render endpoint; S/PDIF output still can.
bool IsMainRenderType(uint32_t type) {
    return type != EndpointType::HDMI && IsRenderType(type);
}
bool IsSpeakerType(uint32_t type) {
    static const uint32_t set[] = {1, 12, 14};
    return InSet(type, set);
}
bool IsMicrophoneType(uint32_t type) {
    static const uint32_t set[] = {2, 10, 15};
    return InSet(type, set);
}
// The render set without S/PDIF output (4) and HDMI (9). EnumerateEndpoints probes the equalizer
// controls only on these types.
bool IsHardwareEqType(uint32_t type) {
    static const uint32_t set[] = {1, 7, 12, 13, 14, 16};
    return InSet(type, set);
}
// Wider than the microphone set: line in, stereo mix and both S/PDIF inputs may also be made the
// default capture endpoint.
bool IsDefaultCaptureType(uint32_t type) {
    static const uint32_t set[] = {2, 3, 8, 10, 11, 15, 104};
    return InSet(type, set);
}

// Returns up to four hex digits that follow the marker, or fewer if another character comes first:
// with the marker "VEN_", an ID holding "VEN_12AB&" gives "12AB". The fallback is searched only
// when the marker is absent, and an ID with neither gives an empty string.
std::wstring HexDigitsAfterMarker(const std::wstring& deviceId, const wchar_t* marker, const wchar_t* fallback) {
    size_t at = deviceId.find(marker);
    if (at == std::wstring::npos) {
        at = deviceId.find(fallback);
    }
    if (at == std::wstring::npos) {
        return {};
    }
    // The marker's length is skipped whichever of the two strings matched, so a caller has to pass
    // a fallback of the same length.
    at += wcslen(marker);
    std::wstring digits;
    while (at < deviceId.size() && digits.size() < 4 && iswxdigit(deviceId[at])) {
        digits += deviceId[at++];
    }
    return digits;
}

void SetDeviceHost(IDeviceHost* host) {
    g_pHost = host;
}

IDeviceHost* GetDeviceHost() {
    return g_pHost;
}

// Returns null until a host has been set. Once the instance exists it keeps the host it was built
// with, so a later SetDeviceHost does not move it to another one.
IDriverInstance* CreateDriverInstance() {
    if (!g_pInstance && g_pHost) {
        g_pInstance = new CDriverInstance(*g_pHost);
    }
    return g_pInstance;
}

CDriverInstance::CDriverInstance(IDeviceHost& host) : m_Host(host) {
    // Names that are not library controls themselves. GetControlValue and SetControlValue send
    // each one as VirtualSurroundEffectControl with the block given here as the argument, in place
    // of whatever argument the caller passed.
    m_VirtualSurroundCommands = {
        {L"GetVirtualSurroundEffectGUID", {1, -1, 0}},
        {L"EnableVirtualSurroundEffect", {4, -1, 0}},
        {L"VirtualSurroundMode", {4, 1, 0}},
        {L"VirtualSurroundRoomSize", {4, 0, 0}},
    };
    // Reads and writes have separate buffers because they run under separate locks, so a get and a
    // set can overlap without overwriting each other's data.
    m_GetValueBuffer = new uint8_t[kBufferSize]();
    m_GetArgsBuffer = new uint8_t[kBufferSize]();
    m_SetValueBuffer = new uint8_t[kBufferSize]();
    m_SetArgsBuffer = new uint8_t[kBufferSize]();

    m_ConfigLib.Bind(m_Host.GetInstallFolder(), m_Host.IsVistaOrLater());
    m_HidLib.Bind(m_Host.GetInstallFolder());

    // The folder has to be set before loading, since the document is looked for there. When
    // loading fails, a document is saved at once so that the next start can find one.
    m_DeviceInfoSetting.SetDataFolder(m_Host.GetDataFolder());
    if (!m_DeviceInfoSetting.LoadDocument()) {
        m_DeviceInfoSetting.SaveDocument();
    }
    m_dwLastSetTime = 0;
}

CDriverInstance::~CDriverInstance() {
    // A DirectX-version worker still reading uses this object and the library.
    WaitForDirectXWorkers(INFINITE);
    // The records and role pointers go first, then the libraries, and the buffers last.
    // StopHidSettle has to stay ahead of unbinding the HID library.
    ClearEndpointList();
    m_ConfigLib.Unbind();
    StopHidSettle();
    m_HidLib.Unbind();
    CacheClear();
    delete[] m_GetValueBuffer;
    delete[] m_GetArgsBuffer;
    delete[] m_SetValueBuffer;
    delete[] m_SetArgsBuffer;
}

void CDriverInstance::Release() {
    // The global is cleared before the delete, so the next CreateDriverInstance builds a new
    // object instead of handing out a dead pointer.
    if (g_pInstance == this) {
        g_pInstance = nullptr;
    }
    delete this;
}

// The three functions every walk over the library's endpoints needs. ProbeDevice and
// EnumerateEndpoints check this before calling any of them.
bool CDriverInstance::ListOperationsBound() const {
    const PemblorFunctions& fn = m_ConfigLib.Functions();
    return fn.CreateDeviceList && fn.GetDeviceCount && fn.GetDeviceById;
}

// True only if the library is loaded with its needed functions and at least one endpoint is active
// and answers its probe. The call is not a plain query: it has the library create its device list
// again and updates m_bJackEmpty.
BOOL CDriverInstance::IsDeviceAvailable() {
    const PemblorFunctions& fn = m_ConfigLib.Functions();
    if (!m_ConfigLib.IsLoaded() || !fn.PemblorInit || !ListOperationsBound() || !fn.PropertyControl) {
        return FALSE;
    }
    return ProbeDevice() > 0;
}

int CDriverInstance::RegisterDeviceCallback(PemblorEventCallback callback) {
    if (!m_ConfigLib.Functions().RegisterCallbackFunction) {
        return 0;
    }
    return m_ConfigLib.RegisterCallbackFunction(callback, nullptr);
}

std::wstring CDriverInstance::TypeName(uint32_t type) {
    for (const auto& row : kTypeNames) {
        if (row.Type == type) {
            return row.Name;
        }
    }
    // Codes without a row all give the same name, so their cached controls share the "Unknown."
    // prefix as well.
    return L"Unknown";
}

int CDriverInstance::TypeByName(const std::wstring& name) {
    for (const auto& row : kTypeNames) {
        if (name == row.Name) {
            return static_cast<int>(row.Type);
        }
    }
    // LEDLight has no row in the table and is known only in this direction. It matters to
    // SetDefaultEndpoint, which treats it specially for capture.
    return name == L"LEDLight" ? static_cast<int>(EndpointType::LEDLight) : -1;
}

// Maps names with a tail to their type: "SpeakerQuarterVol" gives 12, because the longer prefix is
// tested before "Speaker", which gives 1. An empty name or one shorter than every prefix gives -1.
// A new name has to be entered both here and in kTypeNames.
int CDriverInstance::TypeByPrefix(const std::wstring& name) {
    for (const wchar_t* prefix : kPrefixOrder) {
        if (name.compare(0, wcslen(prefix), prefix) == 0) {
            return TypeByName(prefix);
        }
    }
    return -1;
}

std::wstring CDriverInstance::GetEndpointTypeName(uint32_t endpointType) {
    return TypeName(endpointType);
}
int CDriverInstance::GetEndpointTypeByName(const std::wstring& name) {
    return TypeByName(name);
}
int CDriverInstance::GetEndpointTypeByPrefix(const std::wstring& name) {
    return TypeByPrefix(name);
}

uint32_t CDriverInstance::GetEndpointCount() {
    return static_cast<uint32_t>(m_Endpoints.size());
}

uint32_t CDriverInstance::GetActiveEndpointCount() {
    uint32_t n = 0;
    for (const auto* r : m_Endpoints) {
        n += IsActive(r);
    }
    return n;
}

// The role pointers are cleared before the records are deleted, as they own nothing and would
// otherwise dangle. Any EndpointRecord pointer held elsewhere is invalid after this call.
void CDriverInstance::ClearEndpointList() {
    m_pCurrent = m_pDefaultRender = m_pDefaultCapture = m_pMainRender = nullptr;
    m_pSpeaker = m_pMicIn = m_pLineIn = m_pAuxIn = nullptr;
    for (auto* r : m_Endpoints) {
        delete r;
    }
    m_Endpoints.clear();
}

// Reads up to 255 characters. On failure the caller's string keeps its old content. The read
// passes the cache flag, but text is stored as an empty entry that CacheLookup reports as a miss.
bool CDriverInstance::ReadText(EndpointRecord& record, const wchar_t* name, std::wstring& text) {
    wchar_t buffer[256] = {};
    void* value = buffer;
    if (GetControlValue(&record, name, &value, ValueType::Text, sizeof buffer, nullptr, 0, 0, 1, 0) != 0) {
        return false;
    }
    buffer[255] = 0;
    text = buffer;
    return true;
}

// Success means that the control could be read, whatever its value; several callers use it only as
// a test for support. The result is written on success alone, and withArg sends an argument of 0
// rather than none.
bool CDriverInstance::ReadInt(EndpointRecord& record, const wchar_t* name, int32_t& result, bool withArg,
                              uint32_t argType, int updateCache, uint32_t valueType) {
    int32_t value = 0;
    int32_t arg = 0;
    void* pValue = &value;
    void* pArg = &arg;
    if (GetControlValue(&record, name, &pValue, valueType, 4, withArg ? &pArg : nullptr, argType, 4,
                        updateCache, 0) != 0) {
        return false;
    }
    result = value;
    return true;
}

bool CDriverInstance::ReadFloat(EndpointRecord& record, const wchar_t* name, float& result, bool withArg,
                                int updateCache) {
    float value = 0;
    int32_t arg = 0;
    void* pValue = &value;
    void* pArg = &arg;
    if (GetControlValue(&record, name, &pValue, ValueType::Float, 4, withArg ? &pArg : nullptr, ValueType::Int0, 4,
                        updateCache, 0) != 0) {
        return false;
    }
    result = value;
    return true;
}

// A control that cannot be read counts as not default. The answer comes from the library and not
// from the cache, so it follows changes made outside this object.
bool CDriverInstance::IsDefaultEndpoint(EndpointRecord& record) {
    int32_t value = 0;
    return ReadInt(record, L"DefaultDeviceControl", value, true, ValueType::Int, 1) && value != 0;
}

// Accepts state 1, and with includeInactive also states 2 to 4 and 8, provided that the endpoint
// answers both text queries. On success the device ID and the three feature words are filled in; a
// failure can leave the ID set already.
bool CDriverInstance::ProbeEndpoint(EndpointRecord& record, bool includeInactive) {
    if (record.Handle.Type < 1) {
        return false;
    }
    const uint32_t state = record.Handle.State;
    if (state != 1 && !(includeInactive && ((state >= 2 && state <= 4) || state == 8))) {
        return false;
    }
    std::wstring text;
    if (!ReadText(record, L"GetDeviceID", text)) {
        return false;
    }
    record.DeviceId = text;
    if (!ReadText(record, L"GetSupportFeature", text)) {
        return false;
    }
    const std::vector<std::wstring> pieces = SplitByDelimiters(text, L",");
    // The pieces at positions 0, 4 and 6 are used, so seven are the minimum. For example
    // "3,0,0,0,5,0,9" gives the feature words 3, 5 and 9. A piece that is not a number gives 0.
    if (pieces.size() < 7) {
        return false;
    }
    record.FeatureWord0 = static_cast<uint32_t>(wcstoul(pieces[0].c_str(), nullptr, 10));
    record.FeatureWord1 = static_cast<uint32_t>(wcstoul(pieces[4].c_str(), nullptr, 10));
    record.FeatureWord2 = static_cast<uint32_t>(wcstoul(pieces[6].c_str(), nullptr, 10));
    return true;
}

// A failed count reads as an empty flow, so the other flow is still walked. The cap bounds the
// loops of both callers if the library reports an absurd number.
uint32_t CDriverInstance::LibraryEndpointCount(uint32_t flow) {
    uint32_t count = 0;
    if (m_ConfigLib.GetDeviceCount(flow, &count) != 0) {
        return 0;
    }
    if (count > kMaxEndpointsPerFlow) {
        OutputDebugStringW(FormatString(L"The configuration library counts %u endpoints of flow %u; %u are read\n", count,
                                        flow, kMaxEndpointsPerFlow)
                               .c_str());
        count = kMaxEndpointsPerFlow;
    }
    return count;
}

// Counts with temporary records and leaves m_Endpoints and the roles alone. The jack counts as
// empty only when the library has exactly one endpoint over both flows and that one answers but is
// inactive: one endpoint in state 8 sets the flag, two such endpoints do not.
uint32_t CDriverInstance::ProbeDevice() {
    if (!ListOperationsBound() || m_ConfigLib.CreateDeviceList() != 0) {
        return 0;
    }
    uint32_t active = 0, total = 0, inactiveAccepted = 0;
    for (uint32_t flow = 0; flow < 2; ++flow) {
        const uint32_t count = LibraryEndpointCount(flow);
        for (uint32_t i = 0; i < count; ++i) {
            EndpointRecord record;
            // An endpoint whose handle cannot be fetched is left out of the total too, so it does
            // not affect the empty-jack test.
            if (m_ConfigLib.GetDeviceById(flow, i, &record.Handle) != 0) {
                continue;
            }
            ++total;
            if (ProbeEndpoint(record, false)) {
                ++active;
            } else if (ProbeEndpoint(record, true)) {
                ++inactiveAccepted;
            }
        }
    }
    // Recomputed at every probe: a jack that was empty can be filled again.
    m_bJackEmpty = total == 1 && active == 0 && inactiveAccepted == 1;
    return active;
}

// Rebuilds the list, the roles and the capability flags. Old records are dropped only after the
// library has created its device list, so a failed refresh keeps the former endpoints. The cache
// is cleared along with them because its keys carry only type names and could serve values of a
// replaced device.
void CDriverInstance::EnumerateEndpoints() {
    CCriticalLockGuard listGuard(m_ListLock);
    if (ListOperationsBound() && m_ConfigLib.CreateDeviceList() == 0) {
        ClearEndpointList();
        CacheClear();
        const bool vista = m_Host.IsVistaOrLater();
        for (uint32_t flow = 0; flow < 2; ++flow) {
            const uint32_t count = LibraryEndpointCount(flow);
            for (uint32_t i = 0; i < count; ++i) {
                auto* r = new EndpointRecord;
                // Inactive endpoints are kept as well, so that their state can be asked for. A
                // rejected record is deleted here; an accepted one belongs to m_Endpoints from the
                // push_back on.
                if (m_ConfigLib.GetDeviceById(flow, i, &r->Handle) != 0 || !ProbeEndpoint(*r, true)) {
                    delete r;
                    continue;
                }
                // The capture S/PDIF types are renamed before any role is given, and each role
                // only goes to an endpoint of its own flow.
                if (flow == 1 && (r->Handle.Type == EndpointType::SPDIFOut || r->Handle.Type == EndpointType::SPDIFInRCA)) {
                    r->Handle.Type = EndpointType::SPDIFIn;
                }
                // The library's own flow is saved before it is overwritten with the flow being
                // walked. The capture roles below need both to be 1, while later code such as
                // RefreshDefaultEndpoints relies on the overwritten value.
                const uint32_t libraryFlow = r->Handle.DataFlow;
                r->Handle.DataFlow = flow;
                const uint32_t type = r->Handle.Type;
                // The first fitting endpoint in library order gets each role and later ones do not
                // replace it. Being present is enough here, so a role can belong to an inactive
                // endpoint; that is why IsMainRenderActive and IsSpeakerEndpointActive test the
                // state again.
                if (IsPresent(r)) {
                    if (flow == 0 && !m_pMainRender && IsMainRenderType(type)) {
                        m_pMainRender = r;
                    }
                    if (flow == 0 && !m_pSpeaker && IsSpeakerType(type)) {
                        m_pSpeaker = r;
                    }
                    if (flow == 1 && libraryFlow == 1) {
                        if (!m_pMicIn && type == EndpointType::MicIn) {
                            m_pMicIn = r;
                        } else if (!m_pLineIn && type == EndpointType::LineIn) {
                            m_pLineIn = r;
                        } else if (!m_pAuxIn && type == EndpointType::Aux) {
                            m_pAuxIn = r;
                        }
                    }
                }
                // Unlike the roles above, the last endpoint that reports itself as default wins,
                // and its state is not considered.
                if (IsDefaultEndpoint(*r)) {
                    (flow == 0 ? m_pDefaultRender : m_pDefaultCapture) = r;
                }
                int32_t flag = 0;
                if (flow == 0) {
                    if (ReadInt(*r, L"IsSupportDTSInteractive", flag, false, 0, 1)) {
                        r->bDTSInteractive = flag == 1;
                    }
                    if (ReadInt(*r, L"IsSupportQuibSurround71", flag, false, 0, 1)) {
                        r->bSurround71 = flag == 1;
                    }
                    float level = 0;
                    // The levels themselves are thrown away: being able to read both bass and
                    // treble is what marks the endpoint as having the hardware equalizer.
                    if (IsActive(r) && IsHardwareEqType(type) && ReadFloat(*r, L"HWEQBassControl", level, false, 1) &&
                        ReadFloat(*r, L"HWEQTrebleControl", level, false, 1)) {
                        r->bHWEQ = 1;
                    }
                    if (IsActive(r) && (type == EndpointType::HeadPhone || type == EndpointType::Headset) &&
                        ReadInt(*r, L"HPAmplifierControl", flag, true, ValueType::Int0, 0, ValueType::Int0)) {
                        m_bHPAmplifier = 1;
                    }
                } else if (IsActive(r) && IsMicrophoneType(type)) {
                    float boost = 0;
                    // From Vista on the boost is a float read with a zero argument and kept out of
                    // the cache; before that it is an integer read without an argument.
                    const bool ok = vista ? ReadFloat(*r, L"BoostControl", boost, true, 0)
                                          : ReadInt(*r, L"BoostControl", flag, false, 0, 1);
                    // Before Vista the two flags exclude each other by bus: boost is accepted only
                    // for endpoints that are not USB, and gain control below only for those that
                    // are. From Vista on the bus does not matter.
                    if (ok && (vista || !IsUsbEndpoint(*r))) {
                        r->bBoost = 1;
                    }
                }
                if (ReadInt(*r, L"AGCControl", flag, false, 0, 1) && (vista || IsUsbEndpoint(*r))) {
                    r->bAGC = 1;
                }
                m_Endpoints.push_back(r);
            }
        }
        if (!m_Endpoints.empty()) {
            // The endpoint type named by the last APO name is tried first. If that type has no
            // endpoint here, or its first one is inactive, m_pCurrent is still null and the active
            // default endpoint is taken instead.
            const std::wstring last = m_Host.GetLastApoName();
            if (!last.empty()) {
                const int type = TypeByPrefix(last);
                if (type > 0) {
                    SelectEndpointByType(type);
                }
            }
            if (!m_pCurrent) {
                PickCurrentEndpoint();
            }
        }
    }
    // Also runs when the list could not be rebuilt, in which case the host is given the name of
    // the endpoint that was current before.
    if (m_pCurrent) {
        std::wstring name;
        if (ReadText(*m_pCurrent, L"GetDeviceFriendlyName", name)) {
            m_Host.SetAudioDevice(name);
        }
    }
    ReadAsioDriverGuid();
}

// ---- property controls ----------------------------------------------------------------------

bool CDriverInstance::IsVirtualPropertyName(const std::wstring& name) {
    return name.size() >= 2 && name[0] == L'_' && name[1] == L'_';
}

// Builds keys such as "Speaker.VolumeControl.-1". The default-device control is keyed by direction
// only, as "Render." or "Capture.", so the endpoints of one direction share a single entry that
// holds the last value read or written.
std::wstring CDriverInstance::CacheKey(uint32_t type, const std::wstring& name, const void* args) const {
    std::wstring key;
    if (name.find(L"DefaultDeviceControl") != std::wstring::npos) {
        key = std::wstring(IsRenderType(type) ? L"Render." : L"Capture.") + name;
    } else {
        key = TypeName(type) + L"." + name;
    }
    // Volumes are kept per channel, with -1 as a valid channel of its own. The argument must have
    // at least 4 readable bytes; the callers pass their zero-filled argument buffers, so a shorter
    // argument still reads properly.
    if ((name == L"VolumeControl" || name == L"VolumeScalarControl") && args) {
        int32_t channel = 0;
        std::memcpy(&channel, args, sizeof channel);
        if (channel >= -1) {
            key += FormatString(L".%d", channel);
        }
    }
    return key;
}

// Numbers are kept as the kind of text the library answers with, so GetControlValue parses both in
// the same way: a float of 0.5 becomes "0.500000". The value must point to at least 4 bytes. Other
// value types store an empty string, which replaces any earlier entry for the key.
void CDriverInstance::CacheStore(const std::wstring& key, uint32_t valueType, const void* value) {
    std::wstring text;
    if (valueType == ValueType::Int0 || valueType == ValueType::Int) {
        int32_t v = 0;
        std::memcpy(&v, value, sizeof v);
        text = FormatString(L"%d", v);
    } else if (valueType == ValueType::Float) {
        float v = 0;
        std::memcpy(&v, value, sizeof v);
        text = FormatString(L"%f", static_cast<double>(v));
    }
    CCriticalLockGuard guard(m_CacheLock);
    m_ControlCache[key] = text;
}

bool CDriverInstance::CacheLookup(const std::wstring& key, std::wstring& text) {
    CCriticalLockGuard guard(m_CacheLock);
    auto it = m_ControlCache.find(key);
    // An empty entry marks a value that was stored without usable text, so it counts as a miss and
    // not as zero.
    if (it == m_ControlCache.end() || it->second.empty()) {
        return false;
    }
    text = it->second;
    return true;
}

void CDriverInstance::CacheClear() {
    CCriticalLockGuard guard(m_CacheLock);
    m_ControlCache.clear();
}

// Reads one control as text and converts it to the requested type. The text comes from the
// property store, the cache or the library, in that order of choice. The caller's memory is
// written only on success, and value and args may both be null.
int CDriverInstance::GetControlValue(EndpointRecord* record, const std::wstring& name, void** value,
                                     uint32_t valueType, uint32_t size, void** args, uint32_t argsType,
                                     uint32_t argsSize, int updateCache, int fromCache) {
    if (!m_ConfigLib.Functions().PropertyControl || !record) {
        return ControlResult::Failed;
    }
    CCriticalLockGuard guard(m_GetLock);
    const void* argSource = args ? *args : nullptr;
    // Taken before a surround command swaps in its larger block, because the copy back at the end
    // must be limited by what the caller's own argument can hold.
    const uint32_t callerArgsSize = EffectiveSize(argsType, argsSize);
    auto surround = m_VirtualSurroundCommands.find(name);
    if (surround != m_VirtualSurroundCommands.end()) {
        argSource = &surround->second;
        argsType = ValueType::Block;
        argsSize = sizeof(VirtualSurroundCommand);
    }
    size = EffectiveSize(valueType, size);
    argsSize = EffectiveSize(argsType, argsSize);
    // Has to come before any copy, since the member buffers are the only place the data goes.
    // Numeric sizes are at most 4 by now, so only text and blocks can fail here.
    if (size > kBufferSize || (argSource && argsSize > kBufferSize)) {
        return ControlResult::Failed;
    }
    // A read without an argument sends a zeroed argument buffer, never a previous call's.
    std::memset(m_GetArgsBuffer, 0, kBufferSize);
    if (argSource) {
        std::memcpy(m_GetArgsBuffer, argSource, argsSize);
    }
    std::memset(m_GetValueBuffer, 0, kBufferSize);
    void* valuePtr = m_GetValueBuffer;
    void* argsPtr = m_GetArgsBuffer;
    const std::wstring key = CacheKey(record->Handle.Type, name, argSource ? m_GetArgsBuffer : nullptr);
    int result = 0;
    // These names go to the property store even when a cached value was asked for, so the cache
    // cannot hide a newer setting. A numeric read offers the whole buffer because the answer is
    // parsed as text further down, which may need more than 4 bytes.
    if (IsVirtualPropertyName(name)) {
        result = m_DeviceInfoSetting.PropertyControl(record->Handle.Type, name, &valuePtr, valueType,
                                                     IsNumericType(valueType) ? kBufferSize : size, &argsPtr,
                                                     argsType, argsSize, false);
    } else if (fromCache) {
        std::wstring text;
        if (CacheLookup(key, text)) {
            // The copy stops one character short of the buffer, which was zeroed above, so the
            // text stays terminated.
            const size_t n = text.size() < kBufferSize / 2 - 1 ? text.size() : kBufferSize / 2 - 1;
            std::memcpy(m_GetValueBuffer, text.data(), n * sizeof(wchar_t));
        } else {
            result = ControlResult::CacheMiss;
        }
    } else {
        const wchar_t* control = surround != m_VirtualSurroundCommands.end() ? L"VirtualSurroundEffectControl"
                                                                              : name.c_str();
        result = m_ConfigLib.PropertyControl(record->Handle, control, &valuePtr, &argsPtr, false);
    }
    if (result != 0) {
        return result;
    }
    // The library's answer is text; it ends inside the buffer, whatever the library left.
    auto* text = reinterpret_cast<wchar_t*>(m_GetValueBuffer);
    text[kBufferSize / sizeof(wchar_t) - 1] = 0;
    // Ends the text inside the caller's size as well: 512 bytes put the terminator at index 255.
    // The size test keeps a size of 0 or 1 from making the index wrap around.
    if (valueType == ValueType::Text && size >= sizeof(wchar_t)) {
        text[size / sizeof(wchar_t) - 1] = 0;
    }
    uint8_t delivered[4] = {};
    if (value && *value) {
        if (valueType == ValueType::Int0 || valueType == ValueType::Int) {
            const int32_t v = static_cast<int32_t>(wcstol(text, nullptr, 10));
            std::memcpy(delivered, &v, sizeof v);
            // Only the requested bytes are copied, so a 2-byte read receives the low half of the
            // integer. The full 4 bytes stay in delivered for the cache.
            std::memcpy(*value, delivered, size);
        } else if (valueType == ValueType::Float) {
            const float v = static_cast<float>(wcstod(text, nullptr));
            std::memcpy(delivered, &v, sizeof v);
            std::memcpy(*value, delivered, size);
        } else {
            std::memcpy(*value, m_GetValueBuffer, size);
        }
    }
    // The caller's argument gets back no more than it holds, also for the 12-byte commands.
    if (args && *args) {
        std::memcpy(*args, m_GetArgsBuffer, callerArgsSize < argsSize ? callerArgsSize : argsSize);
    }
    // Without a destination nothing was converted, and storing then would put a false 0 in the
    // cache.
    if (updateCache && value && *value) {
        CacheStore(key, valueType, delivered);
    }
    return 0;
}

// Writes one control, either to the property store or to the library. A null value or null args is
// passed on as null rather than as an empty buffer, so a command can be sent without either.
int CDriverInstance::SetControlValue(EndpointRecord* record, const std::wstring& name, const void* value,
                                     uint32_t valueType, uint32_t size, const void* args, uint32_t argsType,
                                     uint32_t argsSize) {
    if (!m_ConfigLib.Functions().PropertyControl || !record) {
        return ControlResult::Failed;
    }
    CCriticalLockGuard guard(m_SetLock);
    auto surround = m_VirtualSurroundCommands.find(name);
    if (surround != m_VirtualSurroundCommands.end()) {
        args = &surround->second;
        argsType = ValueType::Block;
        argsSize = sizeof(VirtualSurroundCommand);
    }
    // Stamped before the size check and the call itself, so the time marks the last attempt and
    // not the last success.
    m_dwLastSetTime = GetTickCount();
    size = EffectiveSize(valueType, size);
    argsSize = EffectiveSize(argsType, argsSize);
    if ((value && size > kBufferSize) || (args && argsSize > kBufferSize)) {
        return ControlResult::Failed;
    }
    if (value) {
        // Clearing the whole buffer also matters to the cache, which reads 4 bytes from it even
        // when the value was shorter.
        std::memset(m_SetValueBuffer, 0, kBufferSize);
        std::memcpy(m_SetValueBuffer, value, size);
    }
    if (args) {
        std::memset(m_SetArgsBuffer, 0, kBufferSize);
        std::memcpy(m_SetArgsBuffer, args, argsSize);
    }
    void* valuePtr = m_SetValueBuffer;
    void* argsPtr = m_SetArgsBuffer;
    // Returns without touching the cache, which is consistent with reads of these names never
    // consulting it.
    if (IsVirtualPropertyName(name)) {
        return m_DeviceInfoSetting.PropertyControl(record->Handle.Type, name, value ? &valuePtr : nullptr, valueType,
                                                   size, args ? &argsPtr : nullptr, argsType, argsSize, true);
    }
    const wchar_t* control = surround != m_VirtualSurroundCommands.end() ? L"VirtualSurroundEffectControl"
                                                                          : name.c_str();
    const int result =
        m_ConfigLib.PropertyControl(record->Handle, control, value ? &valuePtr : nullptr, args ? &argsPtr : nullptr,
                                    true);
    // Only a write that the library accepted reaches the cache, so a refused value is not reported
    // later. A text or block write leaves an empty entry, which makes the next cached read a miss.
    if (result == 0 && value) {
        CacheStore(CacheKey(record->Handle.Type, name, args ? m_SetArgsBuffer : nullptr), valueType, m_SetValueBuffer);
    }
    return result;
}

// Returns the first match in list order. A mask of 0 accepts any state; otherwise at least one bit
// of the mask must be set in the state. The record stays owned by the list.
EndpointRecord* CDriverInstance::FirstOfType(uint32_t type, uint32_t stateMask) const {
    for (auto* r : m_Endpoints) {
        if (r->Handle.Type == type && (stateMask == 0 || (r->Handle.State & stateMask))) {
            return r;
        }
    }
    return nullptr;
}

int CDriverInstance::SetControlOnMainEndpoint(uint32_t flow, const std::wstring& name, const void* value,
                                              uint32_t type, uint32_t size, const void* args, uint32_t argsType,
                                              uint32_t argsSize) {
    CCriticalLockGuard guard(m_ListLock);
    // Flow 0 means the main render endpoint, flow 1 the MicIn endpoint, and any other flow has
    // none. The state is not checked, so an inactive main render endpoint is still written to,
    // unlike in SetControlOnMainRender.
    EndpointRecord* r = flow == 0 ? m_pMainRender : flow == 1 ? m_pMicIn : nullptr;
    return r ? SetControlValue(r, name, value, type, size, args, argsType, argsSize) : ControlResult::NoEndpoint;
}

int CDriverInstance::SetControl(const std::wstring& name, const void* value, uint32_t type, uint32_t size,
                                const void* args, uint32_t argsType, uint32_t argsSize) {
    CCriticalLockGuard guard(m_ListLock);
    return m_pCurrent ? SetControlValue(m_pCurrent, name, value, type, size, args, argsType, argsSize)
                      : ControlResult::NoEndpoint;
}

int CDriverInstance::SetControlByType(uint32_t endpointType, const std::wstring& name, const void* value,
                                      uint32_t type, uint32_t size, const void* args, uint32_t argsType,
                                      uint32_t argsSize) {
    CCriticalLockGuard guard(m_ListLock);
    EndpointRecord* r = FirstOfType(endpointType, 1);
    return r ? SetControlValue(r, name, value, type, size, args, argsType, argsSize) : ControlResult::NoEndpoint;
}

int CDriverInstance::SetControlOnMainRender(const std::wstring& name, const void* value, uint32_t type,
                                            uint32_t size, const void* args, uint32_t argsType, uint32_t argsSize) {
    return IsMainRenderActive() ? SetControlValue(m_pMainRender, name, value, type, size, args, argsType, argsSize)
                                : ControlResult::NoEndpoint;
}

// With no current endpoint a read returns Failed, where SetControl returns NoEndpoint.
// GetControlByType and SetControlByType differ in the same way.
int CDriverInstance::GetControl(const std::wstring& name, void** value, uint32_t type, uint32_t size, void** args,
                                uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) {
    CCriticalLockGuard guard(m_ListLock);
    return m_pCurrent ? GetControlValue(m_pCurrent, name, value, type, size, args, argsType, argsSize, updateCache,
                                        fromCache)
                      : ControlResult::Failed;
}

int CDriverInstance::GetControlByType(uint32_t endpointType, const std::wstring& name, void** value, uint32_t type,
                                      uint32_t size, void** args, uint32_t argsType, uint32_t argsSize,
                                      int updateCache, int fromCache) {
    CCriticalLockGuard guard(m_ListLock);
    EndpointRecord* r = FirstOfType(endpointType, 1);
    return r ? GetControlValue(r, name, value, type, size, args, argsType, argsSize, updateCache, fromCache)
             : ControlResult::Failed;
}

// Shared by the role-based reads below. A null record gives NoEndpoint, which lets a caller tell a
// role that nobody holds from a control that could not be read.
int CDriverInstance::GetControlOnEndpoint(EndpointRecord* record, const std::wstring& name, void** value,
                                          uint32_t type, uint32_t size, void** args, uint32_t argsType,
                                          uint32_t argsSize, int updateCache, int fromCache) {
    return record != nullptr
               ? GetControlValue(record, name, value, type, size, args, argsType, argsSize, updateCache, fromCache)
               : ControlResult::NoEndpoint;
}

int CDriverInstance::GetControlOnMainRender(const std::wstring& name, void** value, uint32_t type, uint32_t size,
                                            void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                            int fromCache) {
    return GetControlOnEndpoint(IsMainRenderActive() ? m_pMainRender : nullptr, name, value, type, size, args,
                                argsType, argsSize, updateCache, fromCache);
}

int CDriverInstance::GetControlOnDefaultRender(const std::wstring& name, void** value, uint32_t type, uint32_t size,
                                               void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                               int fromCache) {
    return GetControlOnEndpoint(m_pDefaultRender, name, value, type, size, args, argsType, argsSize, updateCache,
                                fromCache);
}

int CDriverInstance::GetControlOnDefaultCapture(const std::wstring& name, void** value, uint32_t type, uint32_t size,
                                                void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                                int fromCache) {
    return GetControlOnEndpoint(m_pDefaultCapture, name, value, type, size, args, argsType, argsSize, updateCache,
                                fromCache);
}

// ---- endpoint selection and queries ---------------------------------------------------------

int CDriverInstance::SelectEndpointByType(int type) {
    if (type < 1) {
        return 0;
    }
    if (m_pCurrent && m_pCurrent->Handle.Type == static_cast<uint32_t>(type)) {
        return 0;
    }
    EndpointRecord* r = FirstOfType(static_cast<uint32_t>(type), 0);
    if (!r) {
        return 0;
    }
    m_pCurrent = IsActive(r) ? r : nullptr;
    return 1;
}

// Needs an endpoint that is both active and default, and the first in list order wins. As render
// endpoints are listed first, the default output is preferred to the default input. If none fits,
// m_pCurrent keeps its value.
int CDriverInstance::PickCurrentEndpoint() {
    for (auto* r : m_Endpoints) {
        if (IsActive(r) && IsDefaultEndpoint(*r)) {
            m_pCurrent = r;
            return 1;
        }
    }
    return 0;
}

int CDriverInstance::SelectEndpoint(const std::wstring& pageName) {
    const int result = SelectEndpointByType(TypeByPrefix(pageName));
    // PanelLEDLight matches no prefix, so the current endpoint stays selected and must not take
    // over that page's name. For other pages the name is kept for GetEndpointDisplayName.
    if (pageName != L"PanelLEDLight" && m_pCurrent) {
        m_pCurrent->DisplayName = pageName;
    }
    return result;
}

// Asks every listed endpoint again and moves the two default roles without rebuilding the list.
// Returns 1 if a role was given, moved or dropped, and 0 if both stayed as they were.
int CDriverInstance::RefreshDefaultEndpoints() {
    CCriticalLockGuard guard(m_ListLock);
    bool changed = false, renderSeen = false, captureSeen = false;
    for (auto* r : m_Endpoints) {
        if (!IsDefaultEndpoint(*r)) {
            continue;
        }
        const bool capture = r->Handle.DataFlow == 1;
        EndpointRecord*& role = capture ? m_pDefaultCapture : m_pDefaultRender;
        (capture ? captureSeen : renderSeen) = true;
        if (role != r) {
            role = r;
            changed = true;
        }
    }
    // A default that vanished is noticed only after the whole walk, when no endpoint of that
    // direction has claimed the role.
    if (!renderSeen && m_pDefaultRender) {
        m_pDefaultRender = nullptr;
        changed = true;
    }
    if (!captureSeen && m_pDefaultCapture) {
        m_pDefaultCapture = nullptr;
        changed = true;
    }
    return changed ? 1 : 0;
}

// Returns 1 only after a real change, with one exception: LEDLight asked for as capture reports 1
// although nothing is written. A return of 0 covers an unknown or unfitting type, a missing
// endpoint, a failed write and a type that is already the default.
int CDriverInstance::SetDefaultEndpoint(const std::wstring& typeName, bool render) {
    const int type = TypeByName(typeName);
    EndpointRecord*& role = render ? m_pDefaultRender : m_pDefaultCapture;
    // The test for a positive type comes first, since an unknown name gives -1, which would turn
    // into a huge unsigned number in the set lookups.
    const bool fits = type > 0 && (render ? IsRenderType(type) : IsDefaultCaptureType(type));
    EndpointRecord* r = fits ? FirstOfType(static_cast<uint32_t>(type), 0) : nullptr;
    if (!r || (role && role->Handle.Type == static_cast<uint32_t>(type))) {
        return !render && type == static_cast<int>(EndpointType::LEDLight) ? 1 : 0;
    }
    const int32_t one = 1;
    // The default is set once for each of the role arguments 0 and 2. The member pointer moves
    // only after both writes have succeeded.
    for (int32_t roleArg : {0, 2}) {
        if (SetControlValue(r, L"DefaultDeviceControl", &one, ValueType::Int, 4, &roleArg, ValueType::Int, 4) != 0) {
            return 0; // the caller tries its fall-backs
        }
    }
    role = r;
    return 1;
}

int CDriverInstance::SetDefaultRenderEndpoint(const std::wstring& typeName) {
    return SetDefaultEndpoint(typeName, true);
}

int CDriverInstance::SetDefaultCaptureEndpoint(const std::wstring& typeName) {
    return SetDefaultEndpoint(typeName, false);
}

BOOL CDriverInstance::IsMainRenderActive() {
    return IsActive(m_pMainRender);
}

BOOL CDriverInstance::IsSpeakerEndpointActive() {
    return IsActive(m_pSpeaker);
}

std::wstring CDriverInstance::GetDefaultRenderTypeName() {
    return m_pDefaultRender ? TypeName(m_pDefaultRender->Handle.Type) : L"";
}
std::wstring CDriverInstance::GetDefaultCaptureTypeName() {
    return m_pDefaultCapture ? TypeName(m_pDefaultCapture->Handle.Type) : L"";
}
std::wstring CDriverInstance::GetCurrentTypeName() {
    return m_pCurrent ? TypeName(m_pCurrent->Handle.Type) : L"";
}
// Empty unless the endpoint is active, whereas the default and current names above are given
// whatever the state.
std::wstring CDriverInstance::GetMainRenderTypeName() {
    return IsMainRenderActive() ? TypeName(m_pMainRender->Handle.Type) : L"";
}
std::wstring CDriverInstance::GetSpeakerEndpointTypeName() {
    return IsSpeakerEndpointActive() ? TypeName(m_pSpeaker->Handle.Type) : L"";
}

// The name of the page that last selected this endpoint, or the type name with "Vol" appended,
// such as "SpeakerVol", if no page has. A type name that is not known gives an empty string.
std::wstring CDriverInstance::GetEndpointDisplayName(const std::wstring& typeName) {
    const int type = TypeByName(typeName);
    if (type < 1) {
        return L"";
    }
    EndpointRecord* r = FirstOfType(static_cast<uint32_t>(type), 0);
    return r && !r->DisplayName.empty() ? r->DisplayName : typeName + L"Vol";
}

// 0 stands for an unknown name or an endpoint that is not in the list; inactive endpoints report
// their actual state.
uint32_t CDriverInstance::GetEndpointStateByName(const std::wstring& typeName) {
    const int type = TypeByName(typeName);
    EndpointRecord* r = type > 0 ? FirstOfType(static_cast<uint32_t>(type), 0) : nullptr;
    return r ? r->Handle.State : 0;
}

// The output is left untouched when nothing matches, and the same pointer is returned either way.
// A caller has to preset the handle to be able to see a miss.
EndpointHandle* CDriverInstance::GetEndpointHandle(EndpointHandle* out, uint32_t endpointType) {
    EndpointRecord* r = endpointType >= 1 ? FirstOfType(endpointType, 1) : nullptr;
    if (r && out) {
        *out = r->Handle;
    }
    return out;
}

// Appends at most one type and does not clear the vector first.
void CDriverInstance::GetDefaultRenderType(std::vector<uint32_t>& types) {
    if (m_pDefaultRender) {
        types.push_back(m_pDefaultRender->Handle.Type);
    }
}

// 0 asks about the default render endpoint and any other number about the current one, which may
// be a capture endpoint.
uint32_t CDriverInstance::GetMaxChannelCount(uint32_t which) {
    return ProbeMaxChannelCount(which == 0 ? m_pDefaultRender : m_pCurrent);
}

uint32_t CDriverInstance::ProbeMaxChannelCount(EndpointRecord* record) {
    if (!record) {
        return 0;
    }
    // The result lives in the record, so it is found once and kept until the next enumeration
    // replaces the records.
    if (record->MaxChannels != 0) {
        return record->MaxChannels;
    }
    // The largest count that any format accepts: channel counts outermost, from the largest.
    struct Format {
        uint16_t Channels;
        uint16_t BitsPerSample;
        uint32_t SampleRate;
    };
    // The struct goes to the library as a raw block, so its layout must stay exactly 2 + 2 + 4
    // bytes without padding.
    static_assert(sizeof(Format) == 8);
    // Up to 48 formats are tried. An endpoint whose largest format is 6 channels at 16 bits and
    // 48000 Hz, and which refuses 44100 Hz, fails the 12 formats with 8 channels and one more, and
    // then answers 6 on the 14th query.
    for (uint16_t channels : {8, 6, 4, 2}) {
        for (uint16_t bits : {16, 24}) {
            for (uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
                // Built anew for each query, because GetControlValue copies the argument buffer
                // back into it. The supported flag is reset too, since a failed read leaves it
                // unchanged.
                Format format{channels, bits, rate};
                int32_t supported = 0;
                void* pValue = &supported;
                void* pArg = &format;
                if (GetControlValue(record, L"IsSupportFormat", &pValue, ValueType::Int, 4, &pArg, ValueType::Block,
                                    sizeof format, 1, 0) == 0 &&
                    supported == 1) {
                    record->MaxChannels = channels;
                    return channels;
                }
            }
        }
    }
    // A count of 0 is not remembered in the record, so the next call goes through all the formats
    // again.
    return 0;
}
