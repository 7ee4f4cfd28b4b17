/*
 * Shows the surround switch, room size and mode as the device holds them and writes the user's
 * choices back. Refresh greys the content unless the channel count it reads is exactly 8, then
 * fills in the controls either way. A click is matched against the switch button, then the three
 * room sizes, and otherwise goes to the shared handler. ShowEffectSwitch keeps the shown value in
 * m_bEnable, which ToggleEnable starts from.
 */
#include "VirtualQuibSurroundHeadPhoneHandler.h"

#include "PageControls.h"

using namespace page_controls;

namespace {

constexpr const wchar_t* kSwitch = L"EnableVirtualSurroundEffect";
constexpr const wchar_t* kRoomSize = L"VirtualSurroundRoomSize";
constexpr const wchar_t* kMode = L"VirtualSurroundMode";
constexpr const wchar_t* kSwitchButton = L"BtnEnableQuibSurroundHeadPhone";
constexpr int kChannels = 8;

} // namespace

void CVirtualQuibSurroundHeadPhoneHandler::Refresh() {
    ShowGreyContent(ReadChannelCount() != kChannels);
    RefreshControls();
}

void CVirtualQuibSurroundHeadPhoneHandler::RefreshControls() {
    if (FindControl(kSwitchButton) != nullptr) {
        int32_t value = 0;
        GetInt(GetDriverInstance(), kSwitch, value);
        ShowEffectSwitch(value, FALSE);
    }
    UpdateControlEnable(L"Headphone_Logo", FALSE);

    RefreshRoomGroup(kRoomSize);
    RefreshModeAndTest(kMode);
}

void CVirtualQuibSurroundHeadPhoneHandler::ShowEffectSwitch(int32_t value, BOOL bRedraw) {
    m_bEnable = static_cast<uint32_t>(value);
    ShowSwitch(m_bEnable != 0, bRedraw);
}

// Answers 1 after a flip and 0 when it failed. On failure the callback is there to show the
// device's value, and the early return skips the status reports and leaves a running speaker test
// alone.
int CVirtualQuibSurroundHeadPhoneHandler::ToggleEnable() {
    if (FlipSwitchOrShowDevice(kSwitch, m_bEnable, [this](int32_t device, BOOL bRedraw) {
            ShowEffectSwitch(device, bRedraw);
        }) != 0) {
        InvalidateOwner();
        return 0;
    }
    if (m_bEnable == 0) {
        EndSpeakerTest();
    }
    Refresh();
    // Mode and room size are reported along with the switch, although only the switch was written.
    for (const wchar_t* control : {kSwitch, kMode, kRoomSize}) {
        ReportStatus(control, TRUE);
    }
    return 1;
}

int CVirtualQuibSurroundHeadPhoneHandler::SetRoomSize(uint32_t size) {
    // Unlike the other surround pages, a room size is reported as a switch is.
    WriteChoice(kRoomSize, size, &RoomSizeButton, TRUE, TRUE);
    return 1;
}

int CVirtualQuibSurroundHeadPhoneHandler::SetMode(uint32_t mode) {
    // A mode change is not reported to the status panel.
    WriteChoice(kMode, mode, &ModeButton, FALSE);
    return 0;
}

BOOL CVirtualQuibSurroundHeadPhoneHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        return ToggleEnable();
    }
    for (uint32_t size = 0; size < 3; ++size) {
        if (name == RoomSizeButton(static_cast<int32_t>(size))) {
            return SetRoomSize(size);
        }
    }
    return OnSharedButtonClick(name);
}
