// The headphone-speaker virtualizer in its headphone mode: the switch (shared with the speaker
// mode's page, which the listening mode tells apart), the virtual room size, music or movie,
// channel copy and the eight-channel speaker test, usable with two channels. Also the plain
// page the headset's surround entry shows.
#pragma once

#include "SurroundPage.h"

#include <cstdint>

class CQuibSurroundHeadPhoneHandler : public CHeadphoneRoomPage {
public:
    CQuibSurroundHeadPhoneHandler();

    // The built-in defaults of an endpoint type whose switch cannot be read.
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    void ShowEffectSwitch(int32_t switchValue, BOOL bRedraw) override;
    BOOL OnButtonClick(const std::wstring& name) override;

    // Flips channel copy; 1 when written.
    virtual int SetChannelCopy();
    // Mode 0 music, 1 movie; the answer carries nothing.
    int SetMode(uint32_t mode) override;

    // IQuibSurroundHeadPhoneHandler
    int ToggleEnable() override;
    int SetRoomSize(uint32_t size) override;

    BOOL IsChannelCopyOn() const { return m_bChannelCopy != 0; }

private:
    uint32_t m_bChannelCopy = 1;
};

class CSpeakerQuibSurroundHeadPhoneHandler : public CQuibSurroundHeadPhoneHandler {
public:
    CSpeakerQuibSurroundHeadPhoneHandler() { m_strName = L"SpeakerQuibSurroundHeadPhoneHandler"; }
};

class CHeadPhoneQuibSurroundHeadPhoneHandler : public CQuibSurroundHeadPhoneHandler {
public:
    CHeadPhoneQuibSurroundHeadPhoneHandler() { m_strName = L"HeadPhoneQuibSurroundHeadPhoneHandler"; }
};

class CHeadsetQuibSurroundHeadPhoneHandler : public CQuibSurroundHeadPhoneHandler {
public:
    CHeadsetQuibSurroundHeadPhoneHandler() { m_strName = L"HeadsetQuibSurroundHeadPhoneHandler"; }
};

// A page without device logic of its own.
class CQuibSurroundHandler : public CBaseHandler {
public:
    CQuibSurroundHandler() { m_strName = L"QuibSurroundHandler"; }
};

class CHeadsetQuibSurroundHandler : public CQuibSurroundHandler {
public:
    CHeadsetQuibSurroundHandler() { m_strName = L"HeadsetQuibSurroundHandler"; }
};
