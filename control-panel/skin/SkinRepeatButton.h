// CxSkinRepeatButton: a push button that, held down, reports clicks over and over: the first
// after the keyboard repeat delay ((d + 1) x 250 ms), then one per keyboard repeat period
// (400 - 12 x s ms), while the button is held and the cursor stays on it; a press shorter than
// the delay reports one click on release, a longer one none on release.
//
// The repeats come from a CLayerTimer posting WM_REPEAT_BUTTON_TICK to the owner dialog, which
// hands it to the button on the UI thread only while the button is a live layer; the button
// acts on it only while that timer is still its own. So the cursor test, the timer switch and
// the listener call all run on the UI thread, and a tick that arrives after the button was
// destroyed or its timer stopped does nothing.
#pragma once

#include "LayerTimer.h"
#include "SkinButton.h"
#include "SkinDialog.h"

constexpr UINT WM_REPEAT_BUTTON_TICK = WM_SKIN_LAYERMSG_FIRST + 1;

class IxSkinRepeatButton {
public:
    // Kills a running timer; the timer id and the repeat state become 0.
    virtual void StopRepeatTimer() = 0;
    // The cursor (screen coordinates) lies inside the button's client rectangle on screen.
    virtual BOOL IsCursorInside() = 0;
    // 0 idle, 1 waiting for the first repeat, 2 repeating.
    virtual int GetRepeatState() = 0;
    virtual void SetRepeatState(int nState) = 0;
    virtual UINT GetTimerId() = 0;
    // The id is the running timer's own: 0 stops it, any other id leaves it as it is.
    virtual void SetTimerId(UINT nId) = 0;

protected:
    virtual ~IxSkinRepeatButton() = default;
};

// Where the repeat button gets its timers and the keyboard settings; tests drive them.
struct RepeatButtonPlatform {
    // As LayerTimerSource: null for the system's multimedia timers.
    UINT (*startTimer)(UINT nDelay, LPTIMECALLBACK proc, DWORD_PTR dwUser);
    void (*killTimer)(UINT nId);
    // SPI_GETKEYBOARDDELAY (0..3) and SPI_GETKEYBOARDSPEED (0..31).
    void (*keyboardSettings)(int* pDelay, int* pSpeed);
};

class CxSkinRepeatButton : public CxSkinButton, public IxSkinRepeatButton {
    DECLARE_DYNAMIC(CxSkinRepeatButton)
public:
    CxSkinRepeatButton() = default;
    ~CxSkinRepeatButton() override;

    void StopRepeatTimer() override;
    BOOL IsCursorInside() override;
    int GetRepeatState() override { return m_nRepeatState; }
    void SetRepeatState(int nState) override { m_nRepeatState = nState; }
    UINT GetTimerId() override { return m_timer.GetId(); }
    void SetTimerId(UINT nId) override;

    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    int OnMouseOut(UINT nFlags, POINT pt) override;
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override;

    // The first-repeat delay and the repeat period for the current keyboard settings.
    static UINT FirstRepeatDelay();
    static UINT RepeatPeriod();
    // Null restores the system's timers and settings.
    static void SetPlatform(const RepeatButtonPlatform* pPlatform);

private:
    // The tick on the UI thread: what the timer routine does with the button.
    void OnRepeatTick();
    // A periodic timer for this button; its id, 0 when none could be started.
    UINT StartTimer(UINT nDelay);

    CLayerTimer m_timer;
    int m_nRepeatState = 0;
};
