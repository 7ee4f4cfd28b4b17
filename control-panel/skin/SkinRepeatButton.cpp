/*
 * A press starts a timer for the first-repeat delay and enters state 1. The first accepted tick
 * swaps it for a timer at the repeat period and enters state 2, and ticks after that report
 * clicks. Release, the mouse leaving, or a tick with the cursor outside stops the timer and
 * returns to state 0. Timings come through one platform pointer shared by the buttons.
 */
#include "SkinRepeatButton.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CxSkinRepeatButton, CxSkinButton)

namespace {

void SystemKeyboardSettings(int* pDelay, int* pSpeed) {
    // These values stand if a query fails: 500 ms before the first repeat, then 28 ms.
    int delay = 1;
    DWORD speed = 31;
    ::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    ::SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
    *pDelay = delay;
    *pSpeed = static_cast<int>(speed);
}

const RepeatButtonPlatform kSystemPlatform = {nullptr, nullptr, SystemKeyboardSettings};
const RepeatButtonPlatform* g_pPlatform = &kSystemPlatform;

void KeyboardSettings(int* pDelay, int* pSpeed) {
    int delay = 0;
    int speed = 0;
    g_pPlatform->keyboardSettings(&delay, &speed);
    *pDelay = std::clamp(delay, 0, 3);
    *pSpeed = std::clamp(speed, 0, 31);
}

} // namespace

void CxSkinRepeatButton::SetPlatform(const RepeatButtonPlatform* pPlatform) {
    // Only the pointer is kept, so the caller's structure must outlive its use here.
    g_pPlatform = pPlatform != nullptr ? pPlatform : &kSystemPlatform;
}

UINT CxSkinRepeatButton::FirstRepeatDelay() {
    int delay = 0;
    int speed = 0;
    KeyboardSettings(&delay, &speed);
    return static_cast<UINT>((delay + 1) * 250);
}

UINT CxSkinRepeatButton::RepeatPeriod() {
    int delay = 0;
    int speed = 0;
    KeyboardSettings(&delay, &speed);
    // The clamped speed keeps this between 400 ms (speed 0) and 28 ms (speed 31), never zero or
    // negative.
    return static_cast<UINT>(400 - 12 * speed);
}

CxSkinRepeatButton::~CxSkinRepeatButton() { StopRepeatTimer(); }

UINT CxSkinRepeatButton::StartTimer(UINT nDelay) {
    const LayerTimerSource source{g_pPlatform->startTimer, g_pPlatform->killTimer};
    m_timer.Start(this, WM_REPEAT_BUTTON_TICK, nDelay, source);
    return m_timer.GetId();
}

void CxSkinRepeatButton::StopRepeatTimer() {
    m_timer.Stop();
    m_nRepeatState = 0;
}

void CxSkinRepeatButton::SetTimerId(UINT nId) {
    if (nId != m_timer.GetId()) {
        m_timer.Stop();
    }
}

BOOL CxSkinRepeatButton::IsCursorInside() {
    POINT cursor{};
    if (!::GetCursorPos(&cursor)) {
        return FALSE;
    }
    RECT rc;
    GetClientRect(&rc);
    RectToScreen(&rc);
    return ::PtInRect(&rc, cursor);
}

void CxSkinRepeatButton::OnLButtonDown(UINT nFlags, POINT pt) {
    // A press that arrives with no release before it must not leave the earlier timer running.
    if (m_timer.IsRunning()) {
        StopRepeatTimer();
    }
    StartTimer(FirstRepeatDelay());
    m_nRepeatState = 1;
    CxSkinButton::OnLButtonDown(nFlags, pt);
}

void CxSkinRepeatButton::OnLButtonUp(UINT nFlags, POINT pt) {
    if (m_nRepeatState != 0) {
        StopRepeatTimer();
    }
    CxSkinButton::OnLButtonUp(nFlags, pt);
}

int CxSkinRepeatButton::OnMouseOut(UINT nFlags, POINT pt) {
    StopRepeatTimer();
    return CxSkinButton::OnMouseOut(nFlags, pt);
}

LRESULT CxSkinRepeatButton::OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) {
    if (message != WM_REPEAT_BUTTON_TICK) {
        return CxSkinButton::OnLayerMessage(message, lParam, reserved);
    }
    // A tick of a timer stopped since it was posted is dropped.
    if (m_timer.Accept(lParam)) {
        OnRepeatTick();
    }
    return 0;
}

void CxSkinRepeatButton::OnRepeatTick() {
    if (!IsCursorInside()) {
        StopRepeatTimer();
        return;
    }
    if (m_nRepeatState == 1) {
        StopRepeatTimer();
        // StartTimer returns the id m_timer now holds, so SetTimerId leaves the new timer running.
        // State 2 must be set after StopRepeatTimer, which zeroes it.
        SetTimerId(StartTimer(RepeatPeriod()));
        SetRepeatState(2);
        DisarmClick();
        return;
    }
    if (m_nRepeatState >= 2) {
        ReportClick();
    }
}
