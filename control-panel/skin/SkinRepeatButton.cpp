#include "SkinRepeatButton.h"

#include "CriticalLock.h"

#include <algorithm>
#include <map>

IMPLEMENT_DYNAMIC(CxSkinRepeatButton, CxSkinButton)

namespace {

UINT SystemStartTimer(UINT nDelay, LPTIMECALLBACK proc, DWORD_PTR dwUser) {
    return ::timeSetEvent(nDelay, 0, proc, dwUser, TIME_PERIODIC);
}

void SystemKillTimer(UINT nId) { ::timeKillEvent(nId); }

void SystemKeyboardSettings(int* pDelay, int* pSpeed) {
    int delay = 1;
    DWORD speed = 31;
    ::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    ::SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
    *pDelay = delay;
    *pSpeed = static_cast<int>(speed);
}

const RepeatButtonPlatform kSystemPlatform = {SystemStartTimer, SystemKillTimer, SystemKeyboardSettings};
const RepeatButtonPlatform* g_pPlatform = &kSystemPlatform;

// The running timers: where each one's ticks go. The timer routine reads it, the UI thread
// writes it; a tick is posted only while its timer is listed and no earlier tick of it is
// still waiting in the queue.
struct TimerTarget {
    HWND hWnd;
    const CxSkinRepeatButton* pButton;
    bool bPosted;
};

CCriticalLock& TimerLock() {
    static CCriticalLock s_lock;
    return s_lock;
}

std::map<UINT, TimerTarget>& Timers() {
    static std::map<UINT, TimerTarget> s_timers;
    return s_timers;
}

void KeyboardSettings(int* pDelay, int* pSpeed) {
    int delay = 0;
    int speed = 0;
    g_pPlatform->keyboardSettings(&delay, &speed);
    *pDelay = std::clamp(delay, 0, 3);
    *pSpeed = std::clamp(speed, 0, 31);
}

} // namespace

void CxSkinRepeatButton::SetPlatform(const RepeatButtonPlatform* pPlatform) {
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
    return static_cast<UINT>(400 - 12 * speed);
}

CxSkinRepeatButton::~CxSkinRepeatButton() { StopRepeatTimer(); }

void CALLBACK CxSkinRepeatButton::TimerProc(UINT uTimerId, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR) {
    if (dwUser == 0) {
        return;
    }
    CCriticalLockGuard guard(TimerLock());
    auto it = Timers().find(uTimerId);
    if (it == Timers().end() || it->second.pButton != reinterpret_cast<const CxSkinRepeatButton*>(dwUser) ||
        it->second.bPosted) {
        return;
    }
    // The button is only named in the message, never touched here.
    if (::PostMessageW(it->second.hWnd, WM_REPEAT_BUTTON_TICK, static_cast<WPARAM>(dwUser),
                       static_cast<LPARAM>(uTimerId))) {
        it->second.bPosted = true;
    }
}

UINT CxSkinRepeatButton::StartTimer(UINT nDelay) {
    CWnd* pWnd = GetOwnerWnd();
    const HWND hWnd = pWnd != nullptr ? pWnd->GetSafeHwnd() : nullptr;
    if (hWnd == nullptr) {
        return 0;
    }
    // Listed under the lock, so an early first tick waits until its target is known.
    CCriticalLockGuard guard(TimerLock());
    const UINT nId = g_pPlatform->startTimer(nDelay, TimerProc, reinterpret_cast<DWORD_PTR>(this));
    if (nId != 0) {
        Timers()[nId] = TimerTarget{hWnd, this, false};
    }
    return nId;
}

void CxSkinRepeatButton::StopRepeatTimer() {
    const UINT nId = m_nTimerId;
    m_nTimerId = 0;
    m_nRepeatState = 0;
    if (nId == 0) {
        return;
    }
    {
        CCriticalLockGuard guard(TimerLock());
        Timers().erase(nId);
    }
    // Outside the lock: killing may wait for a running timer routine, which takes the lock.
    g_pPlatform->killTimer(nId);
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
    if (m_nTimerId != 0) {
        StopRepeatTimer();
    }
    m_nTimerId = StartTimer(FirstRepeatDelay());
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
    const UINT nId = static_cast<UINT>(lParam);
    {
        CCriticalLockGuard guard(TimerLock());
        auto it = Timers().find(nId);
        if (it != Timers().end() && it->second.pButton == this) {
            it->second.bPosted = false;
        }
    }
    // A tick of a timer stopped since it was posted.
    if (nId == 0 || nId != m_nTimerId) {
        return 0;
    }
    OnRepeatTick();
    return 0;
}

void CxSkinRepeatButton::OnRepeatTick() {
    if (!IsCursorInside()) {
        StopRepeatTimer();
        return;
    }
    if (m_nRepeatState == 1) {
        StopRepeatTimer();
        SetTimerId(StartTimer(RepeatPeriod()));
        SetRepeatState(2);
        DisarmClick();
        return;
    }
    if (m_nRepeatState >= 2) {
        ReportClick();
    }
}
