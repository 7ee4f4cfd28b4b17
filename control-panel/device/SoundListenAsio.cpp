// Test sound, listen-to-device and the ASIO panel: the configuration library's services that
// are not property controls.
#include "DriverInstance.h"

#include <rpc.h>

#include <cwctype>

namespace {

// WAVEFORMATEXTENSIBLE speaker bits by the speaker test's channel index.
uint32_t ChannelMask(uint32_t channel) {
    // The order is not that of the bits: front pair, back pair, centre, low frequency, side pair.
    // Index 2 therefore gives 0x10 (back left) and index 4 gives 0x4 (front centre). An index past
    // 7 plays on the front left.
    static const uint32_t masks[8] = {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400};
    return channel < 8 ? masks[channel] : 0x1;
}

// The text form of a GUID without braces: 8-4-4-4-12 hexadecimal digits.
bool IsGuidText(const std::wstring& text) {
    // Text in braces is 38 characters long and is refused here.
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i])) {
            return false;
        }
    }
    return true;
}

const wchar_t* const kInputSourceNames[] = {L"MicIn", L"LineIn", L"AuxIn"};

} // namespace

BOOL CDriverInstance::PlayTestSound(const std::wstring& file, uint32_t channel) {
    if (!m_ConfigLib.Functions().PlayTestSound || !m_pCurrent) {
        return FALSE;
    }
    // A capture endpoint plays nothing: its samples (the voice changer's) are heard through the
    // system's default output.
    const EndpointRecord* target = m_pCurrent->Handle.DataFlow == 0 ? m_pCurrent : DefaultRender();
    if (!target) {
        return FALSE;
    }
    return m_ConfigLib.PlayTestSound(file.c_str(), ChannelMask(channel), target->Handle) == 0;
}

BOOL CDriverInstance::StopTestSound() {
    if (!m_ConfigLib.Functions().StopTestSound || !m_pCurrent) {
        return FALSE;
    }
    return m_ConfigLib.StopTestSound() == 0;
}

BOOL CDriverInstance::CloseTestSound() {
    if (!m_ConfigLib.Functions().CloseTestSound || !m_pCurrent) {
        return FALSE;
    }
    return m_ConfigLib.CloseTestSound() == 0;
}

// A library without the operation answers 0, the same as success, and that test comes before the
// one for a null handle.
int CDriverInstance::RunListenToDevice(const EndpointHandle* handle) {
    if (!m_ConfigLib.Functions().RunListen2Device) {
        return 0;
    }
    return handle ? m_ConfigLib.RunListen2Device(*handle) : ControlResult::Failed;
}

// Since a missing operation answers 0 here too, SetListenToDevice then records the input as
// stopped.
int CDriverInstance::StopListenToDevice(const EndpointHandle* handle) {
    if (!m_ConfigLib.Functions().StopListen2Device) {
        return 0;
    }
    return handle ? m_ConfigLib.StopListen2Device(*handle) : ControlResult::Failed;
}

// Finds the flag and endpoint record that belong to an input type; both microphone types share one
// pair. The record can be null even when a flag is returned, so the caller has to check both.
uint32_t* CDriverInstance::ListenStoppedFlag(uint32_t endpointType, EndpointRecord*& record) {
    switch (endpointType) {
    case EndpointType::MicIn:
    case EndpointType::DesktopMic:
        record = m_pMicIn;
        return &m_bMicInListenStopped;
    case EndpointType::LineIn:
        record = m_pLineIn;
        return &m_bLineInListenStopped;
    case EndpointType::Aux:
        record = m_pAuxIn;
        return &m_bAuxInListenStopped;
    default:
        record = nullptr;
        return nullptr;
    }
}

// Input is an index, not an endpoint type: 0 microphone, 1 line in, 2 aux in. Larger values answer
// 0.
uint32_t CDriverInstance::IsListenStopped(uint32_t input) const {
    const uint32_t flags[3] = {m_bMicInListenStopped, m_bLineInListenStopped, m_bAuxInListenStopped};
    return input < 3 ? flags[input] : 0;
}

// Stops the input first in either case and starts it only from the stopped state, so turning on an
// input that is already running restarts it.
BOOL CDriverInstance::SetListenToDevice(uint32_t endpointType, uint32_t enable) {
    EndpointRecord* record = nullptr;
    uint32_t* stopped = ListenStoppedFlag(endpointType, record);
    if (!stopped || !record) {
        return FALSE;
    }
    const int stop = StopListenToDevice(&record->Handle);
    if (stop == 0) {
        *stopped = 1;
    }
    // When enabling, a failed stop is tolerated if the flag already says stopped: with the flag at
    // 1 the start goes ahead, with 0 the call returns FALSE. When disabling, the result is that of
    // the stop.
    if (!enable || *stopped == 0) {
        return stop == 0;
    }
    // A failed start leaves the flag at 1, so the input still counts as stopped and a later call
    // can try again.
    if (RunListenToDevice(&record->Handle) != 0) {
        return FALSE;
    }
    *stopped = 0;
    return TRUE;
}

// A flag is set where the stop succeeded. With force all three are set, even for inputs that have
// no endpoint or did not stop, so a later SetListenToDevice may start them even if its own stop
// fails.
void CDriverInstance::StopAllListenToDevice(uint32_t force) {
    EndpointRecord* const records[3] = {m_pMicIn, m_pLineIn, m_pAuxIn};
    uint32_t* const flags[3] = {&m_bMicInListenStopped, &m_bLineInListenStopped, &m_bAuxInListenStopped};
    for (int i = 0; i < 3; ++i) {
        if (records[i] && StopListenToDevice(&records[i]->Handle) == 0) {
            *flags[i] = 1;
        }
    }
    if (force) {
        for (uint32_t* flag : flags) {
            *flag = 1;
        }
    }
}

// Only turns inputs on: one whose setting is not 1 is left as it is, not stopped.
void CDriverInstance::ApplyListenToDeviceSettings() {
    for (const wchar_t* name : kInputSourceNames) {
        const int type = TypeByName(name);
        const wchar_t* setting = nullptr;
        // Both microphone types read the same setting. A type outside these cases leaves the
        // setting null and is skipped.
        if (type == static_cast<int>(EndpointType::MicIn) || type == static_cast<int>(EndpointType::DesktopMic)) {
            setting = L"MicInListenToDevice";
        } else if (type == static_cast<int>(EndpointType::LineIn)) {
            setting = L"LineInListenToDevice";
        } else if (type == static_cast<int>(EndpointType::Aux)) {
            setting = L"AuxInListenToDevice";
        }
        if (setting && m_Host.GetSettingInt(setting) == 1) {
            SetListenToDevice(static_cast<uint32_t>(type), 1);
        }
    }
}

// The old GUID is cleared first, so every early return leaves it empty, which ShowAsioPanel takes
// as nothing to show.
void CDriverInstance::ReadAsioDriverGuid() {
    m_AsioGuid.clear();
    std::wstring deviceId;
    if (!m_pCurrent || !ReadText(*m_pCurrent, L"GetDeviceID", deviceId)) {
        return;
    }
    // The section is the vendor and product id, four hexadecimal digits each; any other text
    // after the markers names no section.
    std::wstring section = HexDigitsAfterMarker(deviceId, L"vid_", L"ven_");
    // USB device ids carry vid_ and pid_, while PCI and HD Audio ids carry ven_ and dev_.
    const std::wstring product = HexDigitsAfterMarker(deviceId, L"pid_", L"dev_");
    if (section.size() != 4 || product.size() != 4) {
        return;
    }
    section += product;
    // For example, vendor 1a2b and product 3c4d give the section 1A2B3C4D.
    for (auto& c : section) {
        c = static_cast<wchar_t>(towupper(c));
    }
    wchar_t guid[100] = {};
    // A missing file, section or key yields the empty default. The text is not checked here;
    // ShowAsioPanel does that before using it.
    GetPrivateProfileStringW(section.c_str(), L"GUID", L"", guid, 100, (m_Host.GetInstallFolder() + L"ASIO.ini").c_str());
    m_AsioGuid = guid;
}

void CDriverInstance::ShowAsioPanel() {
    if (!m_ConfigLib.Functions().ShowAsioPanel || m_AsioGuid.empty()) {
        return;
    }
    GUID asioDriver{};
    // Parsed from a copy, because UuidFromStringW takes a pointer to non-const text.
    std::wstring text = m_AsioGuid;
    if (!IsGuidText(text) || UuidFromStringW(reinterpret_cast<RPC_WSTR>(text.data()), &asioDriver) != RPC_S_OK) {
        OutputDebugStringW((L"ShowAsioPanel: the GUID of ASIO.ini is not a GUID: " + m_AsioGuid + L"\n").c_str());
        return;
    }
    m_ConfigLib.ShowAsioPanel(asioDriver);
}
