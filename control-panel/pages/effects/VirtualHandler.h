// The virtual speaker room page of an output endpoint: eight virtual speakers placed around the
// listener's head on the speaker panel "PanelVSRoom", the effect switch, the turning modes, a
// one-dB step of every speaker's level at once (the device turns levels into distances and
// back), the default room and channel copy. The page keeps nothing of the device's state: it
// reads the property controls again whenever it shows them. It stays loaded, hidden, when
// another device page is shown, and its turning room goes on writing the angles of its own
// endpoint type.
//
// Threads: the panel's turning thread only computes and posts; its steps reach this page on the
// UI thread (OnSpeakerAnglesChanged, OnSpeakerRotated). m_RoomLock still serialises an angle
// write with a dB step, and stopping the turning joins the panel's thread, so no step reaches a
// page that is gone.
#pragma once

#include "EffectPage.h"
#include "MainHandler.h"

#include "device/DriverInstance.h"
#include "skin/CriticalLock.h"

#include <cstdint>
#include <string>

class CPanelVirtualSpeaker;

class IVirtualHandler {
public:
    // The effect switch to its opposite; 1.
    virtual int ToggleEnable() = 0;
    // Mode 0 manual, 1 clockwise, 2 counter-clockwise, 3 wise-around, on the panel and in the
    // endpoint's stored mode; the running turn's own mode again stops it. 0.
    virtual int SetRotationMode(uint32_t nMode) = 0;
    // Default angles, every speaker at the distance of -4 dB; 1.
    virtual int ResetSpeakers() = 0;
    // Every speaker one dB louder or softer, within -13..+4 dB; 0.
    virtual int VolumeUp() = 0;
    virtual int VolumeDown() = 0;
    // Writes one speaker's angle (radians) and radius factor and shows its level; 1. When the
    // device refuses either, the panel and the level show the speaker where the device holds it
    // (or where it was shown before, when that cannot be read) and the answer is 0.
    virtual int SetSpeakerPosition(int nIndex, float fAngle, float fRadius, uint32_t bRedraw) = 0;
    // Channel copy to its opposite (turning it on turns Neo:PC off); 1.
    virtual int ToggleChannelCopy() = 0;

protected:
    ~IVirtualHandler() = default;
};

constexpr int kRoomSpeakerCount = 8;
constexpr int kRoomControlCount = 44;
constexpr int kRoomMinDb = -13;
constexpr int kRoomMaxDb = 4;
constexpr int kRoomDefaultDb = -4;

class CVirtualHandler : public CEffectHandler, public IVirtualHandler, public IRoomRotationPage {
public:
    CVirtualHandler();
    ~CVirtualHandler() override;

    // Per speaker, in the panel's index order: centre, left front, left back, left side, right
    // front, right back, right side, subwoofer.
    static const wchar_t* const SpeakerAngleControlNames[kRoomSpeakerCount];
    static const wchar_t* const SpeakerDistanceControlNames[kRoomSpeakerCount];
    static const wchar_t* const SpeakerDbTextNames[kRoomSpeakerCount];
    static const wchar_t* const SpeakerDbBarNames[kRoomSpeakerCount];
    static const float DefaultSpeakerAngles[kRoomSpeakerCount];
    // The controls enabled only while the effect is on.
    static const wchar_t* const RoomControlNames[kRoomControlCount];
    // The radio button of each mode, by mode.
    static const wchar_t* const RotationModeButtonNames[4];

    // Panel radians to device degrees, and back; device distance to panel radius factor, and back
    // (at least 19).
    static int32_t AngleToDegrees(float fAngle);
    static float DegreesToAngle(int32_t nDegrees);
    static float DistanceToRadius(int32_t nDistance);
    static int32_t RadiusToDistance(float fRadius);
    // The device's conversions of the current endpoint; 0 when the query fails.
    static int32_t DbToDistance(int32_t nDb);
    static int32_t DistanceToDb(int32_t nDistance);

    // Fills in the effect's settings of an endpoint type whose switch cannot be read.
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    // The page's canvas names its endpoint ("DesktopSpeakerVirtual"): that endpoint type is the
    // one the page's turning room and stored mode belong to from then on.
    void Attach(CLayerWnd* pOwner) override;
    void Refresh() override;
    void OnClose() override;
    BOOL KeepPageLoaded() override { return TRUE; }
    BOOL IsAvailable() override;
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSpeakerMouse(int nIndex, float fAngle, float fRadius, int nRedraw) override;
    BOOL OnSpeakerAnglesChanged(const float* pAngles, BOOL bRedraw) override;
    void OnSpeakerRotated() override;

    // IVirtualHandler
    int ToggleEnable() override;
    int SetRotationMode(uint32_t nMode) override;
    int ResetSpeakers() override;
    int VolumeUp() override;
    int VolumeDown() override;
    int SetSpeakerPosition(int nIndex, float fAngle, float fRadius, uint32_t bRedraw) override;
    int ToggleChannelCopy() override;

    // A turning room stops; with nPersist manual mode is stored too, else the stored mode stays
    // so that the next Refresh turns the room again.
    void StopRoomRotation(UINT nPersist) override;

    uint32_t GetEndpointType() const { return m_nEndpointType; }

protected:
    CVirtualHandler(const wchar_t* handlerName, uint32_t endpointType);

    // The endpoint type whose angles the turning room writes and whose stored mode the page
    // sets: the subclass's, until the page's canvas names its own.
    uint32_t m_nEndpointType = 0;
    CCriticalLock m_RoomLock;

private:
    static BOOL IsEffectOn();
    void RefreshRoom();
    // The speaker placed in the panel and its level shown from the device.
    void ShowDeviceSpeaker(int nIndex, BOOL bRedraw);
    void RefreshControls(BOOL bCheckButton);
    void SyncModeButtons(BOOL bRedraw);
    void StepVolume(BOOL bUp);
    // The level a speaker's dB bar and text show, without redraw unless asked.
    void ShowSpeakerDb(int nIndex, int32_t nDb, BOOL bRedraw);
    CPanelVirtualSpeaker* FindPanel() const;
};

class CSpeakerVirtualHandler : public CVirtualHandler {
public:
    CSpeakerVirtualHandler() : CVirtualHandler(L"SpeakerVirtualHandler", EndpointType::Speaker) {}
};

class CSpeakerQuarterVirtualHandler : public CVirtualHandler {
public:
    CSpeakerQuarterVirtualHandler() : CVirtualHandler(L"SpeakerQuarterVirtualHandler", EndpointType::SpeakerQuarter) {}
};

class CHeadPhoneVirtualHandler : public CVirtualHandler {
public:
    CHeadPhoneVirtualHandler() : CVirtualHandler(L"HeadPhoneVirtualHandler", EndpointType::HeadPhone) {}
};

class CSPDIFOutVirtualHandler : public CVirtualHandler {
public:
    CSPDIFOutVirtualHandler() : CVirtualHandler(L"SPDIFOutVirtualHandler", EndpointType::SPDIFOut) {}
};

class CHeadsetVirtualHandler : public CVirtualHandler {
public:
    CHeadsetVirtualHandler() : CVirtualHandler(L"HeadsetVirtualHandler", EndpointType::Headset) {}
};
