/*
 * The headphone page reads the device into its controls on Refresh and sends clicks back as
 * parameter writes. The effect switch and the listening mode are shared with the speaker page, so
 * m_bEnable means that the effect is on for headphones, not merely on. Refresh settles m_bEnable
 * first, because the room, mode and test groups take their enabled state from it. Clicks this page
 * does not know go on to OnSharedButtonClick.
 */
#include "QuibSurroundHeadPhoneHandler.h"

#include "PageControls.h"

using namespace page_controls;

namespace {

constexpr const wchar_t* kSwitch = L"Enable_KORDAX_HPSPK_LFX";
// 1 means headphones and 0 speakers; the speaker page writes the same parameter.
constexpr const wchar_t* kUseHeadphones = L"KORDAX_HPSPK_USEHP";
constexpr const wchar_t* kRoomSize = L"KORDAX_HPSPK_ROOMSIZE";
constexpr const wchar_t* kMode = L"KORDAX_HPSPK_MODE";
constexpr const wchar_t* kChannelCopy = L"Enable_Channel_COPY_LFX";
constexpr const wchar_t* kSwitchButton = L"BtnEnableQuibSurroundHeadPhone";
constexpr const wchar_t* kChannelCopyButton = L"ChannelCopy";
// The HID exchange of the headphone endpoint's effect switch, towards the device.
constexpr uint32_t kHidEffectSwitch = 2;
constexpr uint32_t kToDevice = 1;

} // namespace

CQuibSurroundHeadPhoneHandler::CQuibSurroundHeadPhoneHandler() = default;

void CQuibSurroundHeadPhoneHandler::InitDefaults(uint32_t endpointType) {
    const IntDefault defaults[] = {
        {kSwitch, 0}, {kUseHeadphones, 1}, {kChannelCopy, 0}, {kRoomSize, 1}, {kMode, 0},
    };
    // The speaker page's routine has the same gate but sets the listening mode to 0. Once the
    // switch can be read, neither routine writes anything.
    WriteDefaultsWhenGateFails(endpointType, kSwitch, defaults, sizeof defaults / sizeof defaults[0]);
}

void CQuibSurroundHeadPhoneHandler::Refresh() {
    IDriverInstance* pDriver = GetDriverInstance();
    ApplyStereoGate();
    if (FindControl(kSwitchButton) != nullptr) {
        int32_t value = 0;
        GetInt(pDriver, kSwitch, value);
        // This sets m_bEnable, so it has to come before the group updates below.
        ShowEffectSwitch(value, FALSE);
    }
    if (FindControl(kChannelCopyButton) != nullptr) {
        UpdateControlEnable(kChannelCopyButton, FALSE);
        int32_t copy = 0;
        GetInt(pDriver, kChannelCopy, copy);
        m_bChannelCopy = static_cast<uint32_t>(copy);
        SetButtonCheck(kChannelCopyButton, copy != 0);
    }
    UpdateControlEnable(L"ChannelCopy_Text", FALSE);
    UpdateControlEnable(L"Headphone_Logo", FALSE);

    RefreshRoomGroup(kRoomSize);
    RefreshModeAndTest(kMode);
}

void CQuibSurroundHeadPhoneHandler::ShowEffectSwitch(int32_t value, BOOL bRedraw) {
    // One value: the switch, or the listening mode where the endpoint also has the speaker
    // mode's page and it can be read.
    IDriverInstance* pDriver = GetDriverInstance();
    m_bEnable = static_cast<uint32_t>(value);
    // With the switch at 1 and the speaker page supported, listening mode 1 shows this page on and
    // mode 0 shows it off. Without that page the switch alone decides.
    if (value != 0 && pDriver != nullptr &&
        pDriver->IsFeatureSupported(pDriver->GetCurrentTypeName() + L"QuibSurroundSpeakers") != 0) {
        GetInt(pDriver, kUseHeadphones, value);
        m_bEnable = value == 1 ? 1 : 0;
    }
    ShowSwitch(value != 0, bRedraw);
}

BOOL CQuibSurroundHeadPhoneHandler::IsAvailable() {
    const wchar_t* const parameters[] = {kUseHeadphones, kChannelCopy, kRoomSize, kMode};
    return IsSwitchedEffectChanged(kSwitch, parameters, sizeof parameters / sizeof parameters[0]) ||
           IsInt16Changed(GetDriverInstance(), L"DevChannelNumControl");
}

// The 1 is the listening mode written when the effect goes on.
int CQuibSurroundHeadPhoneHandler::ToggleEnable() { return ToggleHeadphoneSpeakerEffect(1); }

int CQuibSurroundHeadPhoneHandler::SetChannelCopy() { return FlipSwitch(m_bChannelCopy, kChannelCopy, kChannelCopyButton); }

int CQuibSurroundHeadPhoneHandler::SetRoomSize(uint32_t size) {
    // The result is dropped, since a refused write has already put the check mark back; the answer
    // is 1 either way.
    WriteChoice(kRoomSize, size, &RoomSizeButton);
    return 1;
}

int CQuibSurroundHeadPhoneHandler::SetMode(uint32_t mode) {
    WriteChoice(kMode, mode, &ModeButton);
    return 0;
}

BOOL CQuibSurroundHeadPhoneHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        const int result = ToggleEnable();
        // The headset's own switch follows, also when the write was refused.
        if (IDriverInstance* pDriver = GetDriverInstance()) {
            pDriver->SyncHidEffectSwitch(kHidEffectSwitch, kToDevice);
        }
        return result;
    }
    if (name == kChannelCopyButton) {
        return SetChannelCopy();
    }
    // The bound matters: RoomSizeButton returns null from 3 on, and a string must not be compared
    // with null.
    for (uint32_t size = 0; size < 3; ++size) {
        if (name == RoomSizeButton(static_cast<int32_t>(size))) {
            SetRoomSize(size);
            return TRUE;
        }
    }
    return OnSharedButtonClick(name);
}
