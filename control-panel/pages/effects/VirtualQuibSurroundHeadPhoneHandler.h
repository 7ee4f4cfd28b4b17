// The platform's virtual surround for headphones on an endpoint that runs eight channels: the
// switch, the room size, music or movie and the eight-channel speaker test. The device layer
// sends its three controls as sub-commands of one control of the configuration library.
#pragma once

#include "SurroundPage.h"

#include <cstdint>

class CVirtualQuibSurroundHeadPhoneHandler : public CHeadphoneRoomPage {
public:
    CVirtualQuibSurroundHeadPhoneHandler() = default;

    // IHandler
    void Refresh() override;
    void ShowEffectSwitch(int32_t switchValue, BOOL bRedraw) override;
    BOOL OnButtonClick(const std::wstring& name) override;

    int SetMode(uint32_t mode) override;

    // IQuibSurroundHeadPhoneHandler
    int ToggleEnable() override;
    int SetRoomSize(uint32_t size) override;

protected:
    // The switch, the room-size group and the mode group as the device has them.
    void RefreshControls();
};

class CSpeakerVirtualQuibSurroundHeadPhoneHandler : public CVirtualQuibSurroundHeadPhoneHandler {
public:
    CSpeakerVirtualQuibSurroundHeadPhoneHandler() { m_strName = L"SpeakerVirtualQuibSurroundHeadPhoneHandler"; }
};
