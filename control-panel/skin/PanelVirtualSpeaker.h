// CPanelVirtualSpeaker: eight virtual speakers on a circle around a listener's head. The user
// drags single speakers (mode 0), turns the set by dragging one of them (mode 3), or lets the
// panel turn the set by itself (modes 1 and 2, clockwise and counter-clockwise).
//
// Angles are radians, 0 straight ahead (up), positive clockwise; distances are fractions of
// the circle's radius. The circle is the client rectangle less 30 pixels on each side.
//
// Turning: a worker thread computes one step every 150 ms from the latest angles and posts
// WM_SPEAKER_ROTATE_STEP to the owner window; the UI thread takes the step, moves the speaker
// objects, redraws and calls OnSpeakerAnglesChanged and OnSpeakerRotated. The thread never
// touches a layer or the listener, so stopping it is a join: SetRotateMode to 0 or 3 and
// DestroyChildren signal the stop event and wait for the thread to end. A step still queued
// for a stopped thread, or for a destroyed panel, is dropped.
#pragma once

#include "CriticalLock.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SpeakerObject.h"

#include <atomic>
#include <string>

constexpr UINT WM_SPEAKER_ROTATE_STEP = WM_SKIN_LAYERMSG_FIRST + 10;

constexpr int kSpeakerCount = 8;
constexpr int kHeadIndex = 100;

class IPanelVirtualSpeaker {
public:
    virtual BOOL SetBackgroundImage(const std::wstring& path) = 0;
    virtual BOOL SetBackgroundDisableImage(const std::wstring& path) = 0;
    // Index 0..7 or 100 (the head); only the path is stored.
    virtual BOOL SetSpeakerImage(int nIndex, const std::wstring& path) = 0;
    virtual BOOL SetSpeakerDisableImage(int nIndex, const std::wstring& path) = 0;
    virtual void SetListener(IPanelVirtualSpeakerListener* pListener) = 0;
    // Index 0..7; no redraw and no listener call.
    virtual void PlaceSpeaker(int nIndex, float fAngle, float fDistance) = 0;
    virtual int GetRotateMode() = 0;
    virtual void SetRotateMode(int nMode) = 0;

protected:
    virtual ~IPanelVirtualSpeaker() = default;
};

// The circle's geometry: the point of an angle and distance, and back. Single precision, as
// the panel keeps its angles.
POINT SpeakerPointOf(const RECT& circle, float fAngle, float fDistance);
void SpeakerPolarOf(const RECT& circle, POINT pt, float* pfAngle, float* pfDistance);
// One turning step of an angle: angle + step, brought back into -360..360 whole degrees once it
// has gone past them.
float TurnSpeakerAngle(float fAngle, float fStep);

class CPanelVirtualSpeaker : public CxSkinCtrl, public virtual IPanelVirtualSpeaker {
    DECLARE_DYNAMIC(CPanelVirtualSpeaker)
public:
    CPanelVirtualSpeaker();
    ~CPanelVirtualSpeaker() override;

    // IPanelVirtualSpeaker
    BOOL SetBackgroundImage(const std::wstring& path) override;
    BOOL SetBackgroundDisableImage(const std::wstring& path) override;
    BOOL SetSpeakerImage(int nIndex, const std::wstring& path) override;
    BOOL SetSpeakerDisableImage(int nIndex, const std::wstring& path) override;
    void SetListener(IPanelVirtualSpeakerListener* pListener) override { m_pListener = pListener; }
    void PlaceSpeaker(int nIndex, float fAngle, float fDistance) override;
    int GetRotateMode() override { return m_nRotateMode.load(); }
    void SetRotateMode(int nMode) override;

    virtual BOOL SetSpeakerToolTip(int nIndex, const std::wstring& text);
    void SetSpeakerDistance(int nIndex, float fDistance);
    // Redraw, except while a turning mode is set without a running thread.
    void Refresh();

    // Skin-object part: the layer, the listener, the tooltip and the circle.
    BOOL Create() override;
    // Throws CxSkinControlsException for a null parent; makes the head and the speakers.
    BOOL Create(const RECT* lpRect, CLayerWnd* pParent, UINT nID) override;
    void DestroyChildren() override;
    void Draw(CDC* pDC, const RECT* lpClip) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    int OnMouseOut(UINT nFlags, POINT pt) override;
    CLayerWnd* LayerFromPoint(POINT pt) override;
    BOOL IsContainer() override { return TRUE; }
    BOOL NeedsAnimationRedraw() override;
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override;

    // Read-only views for the pages and checks.
    float GetAngle(int nIndex) const { return m_angles[nIndex]; }
    float GetDistance(int nIndex) const { return m_distances[nIndex]; }
    const float* GetAngles() const { return m_angles; }
    static float GetDefaultAngle(int nIndex);
    CBaseObj* GetSpeakerObject(int nIndex) const { return m_pSpeakers[nIndex]; }
    CBaseObj* GetHeadObject() const { return m_pHead; }
    RECT GetCircleRect() const { return m_rcCircle; }
    RECT GetBackgroundRect() const { return m_rcBackground; }
    int GetDraggedIndex() const { return m_nDragged; }
    BOOL IsRotating() const { return m_hThread != nullptr; }
    IPanelVirtualSpeakerListener* GetListener() const { return m_pListener; }
    const std::wstring& GetSpeakerImagePath(int nIndex) const;
    const std::wstring& GetSpeakerDisableImagePath(int nIndex) const;
    const std::wstring& GetSpeakerToolTip(int nIndex) const;
    Gdiplus::Bitmap* GetBackgroundImage() const { return m_pBackground; }
    Gdiplus::Bitmap* GetBackgroundDisableImage() const { return m_pBackgroundDisable; }

private:
    static DWORD WINAPI RotationThread(LPVOID pParam);
    void RotationLoop();
    void StartRotation();
    void StopRotation();
    // The thread's step: the next angles from the latest ones; posted once per pending step.
    void ComputeStep();
    void LoadBackground(Gdiplus::Bitmap*& pSlot, const std::wstring& path);
    void CreateObjects(const RECT& client);
    void MoveSpeaker(int nIndex);
    std::wstring* PathSlot(std::wstring* pSpeakers, std::wstring& head, int nIndex);

    Gdiplus::Bitmap* m_pBackground = nullptr;
    Gdiplus::Bitmap* m_pBackgroundDisable = nullptr;
    std::wstring m_strHeadImage;
    std::wstring m_speakerImages[kSpeakerCount];
    std::wstring m_strHeadDisableImage;
    std::wstring m_speakerDisableImages[kSpeakerCount];
    std::wstring m_strHeadToolTip;
    std::wstring m_speakerToolTips[kSpeakerCount];
    int m_nDragged = -1;
    CBaseObj* m_pHead = nullptr;
    CBaseObj* m_pSpeakers[kSpeakerCount] = {};
    float m_angles[kSpeakerCount] = {};
    float m_distances[kSpeakerCount] = {};
    float m_savedAngles[kSpeakerCount] = {};
    IPanelVirtualSpeakerListener* m_pListener = nullptr;
    std::atomic<int> m_nRotateMode{0};
    RECT m_rcCircle{0, 0, 0, 0};
    RECT m_rcBackground{0, 0, 0, 0};
    std::atomic<LONG> m_nStop{0};
    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hDoneEvent = nullptr;
    float m_fLastReportedAngle = 0;

    // Shared with the rotation thread: the angles it starts from and the step it computed.
    CCriticalLock m_stepLock;
    HWND m_hPostWnd = nullptr;
    float m_pendingAngles[kSpeakerCount] = {};
    bool m_bStepPending = false;
};
