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
        m_bEnable = static_cast<uint32_t>(value);
        ShowSwitch(m_bEnable != 0);
    }
    UpdateControlEnable(L"Headphone_Logo", FALSE);

    RefreshRoomGroup(kRoomSize);
    RefreshModeAndTest(kMode);
}

int CVirtualQuibSurroundHeadPhoneHandler::ToggleEnable() {
    m_bEnable = m_bEnable == 0 ? 1 : 0;
    if (SetInt(GetDriverInstance(), kSwitch, static_cast<int32_t>(m_bEnable)) != 0) {
        return 0;
    }
    if (m_bEnable == 0) {
        EndSpeakerTest();
    }
    Refresh();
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
