/*
 * Turns ticks of multimedia timers, which arrive on another thread, into messages posted to a
 * layer's owner window. One map from timer id to target, guarded by one lock, is what the callback
 * and the CLayerTimer methods share. Start adds an entry, the callback posts and marks it, Accept
 * clears the mark so that the next tick can go out, and Stop removes it.
 */
#include "LayerTimer.h"

#include "CriticalLock.h"
#include "LayerWnd.h"

#include <map>

namespace {

struct TimerTarget {
    HWND hWnd;
    UINT message;
    WPARAM layer;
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

void CALLBACK LayerTimerProc(UINT uTimerId, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    CCriticalLockGuard guard(TimerLock());
    auto it = Timers().find(uTimerId);
    if (it == Timers().end() || it->second.bPosted) {
        return;
    }
    // Marked only after a successful post: a tick the message queue refuses is simply tried again
    // at the next period.
    if (::PostMessageW(it->second.hWnd, it->second.message, it->second.layer, static_cast<LPARAM>(uTimerId))) {
        it->second.bPosted = true;
    }
}

} // namespace

BOOL CLayerTimer::Start(CLayerWnd* pLayer, UINT message, UINT nPeriod, const LayerTimerSource& source) {
    // m_nId holds a single id, so the old timer has to go before a new one overwrites it. Any
    // failure below therefore leaves the object stopped.
    Stop();
    CWnd* pWnd = pLayer != nullptr ? pLayer->GetOwnerWnd() : nullptr;
    const HWND hWnd = pWnd != nullptr ? pWnd->GetSafeHwnd() : nullptr;
    if (hWnd == nullptr) {
        return FALSE;
    }
    // Listed under the lock, so an early first tick waits until its target is known.
    CCriticalLockGuard guard(TimerLock());
    const UINT nId = source.start != nullptr ? source.start(nPeriod, LayerTimerProc, 0)
                                             : ::timeSetEvent(nPeriod, 0, LayerTimerProc, 0, TIME_PERIODIC);
    if (nId == 0) {
        return FALSE;
    }
    Timers()[nId] = TimerTarget{hWnd, message, reinterpret_cast<WPARAM>(pLayer), false};
    m_nId = nId;
    m_source = source;
    return TRUE;
}

void CLayerTimer::Stop() {
    const UINT nId = m_nId;
    if (nId == 0) {
        return;
    }
    m_nId = 0;
    {
        CCriticalLockGuard guard(TimerLock());
        Timers().erase(nId);
    }
    // Outside the lock: killing may wait for a running timer routine, which takes the lock.
    if (m_source.kill != nullptr) {
        m_source.kill(nId);
    } else {
        ::timeKillEvent(nId);
    }
}

BOOL CLayerTimer::Accept(LPARAM lParam) {
    if (m_nId == 0 || static_cast<UINT>(lParam) != m_nId) {
        return FALSE;
    }
    CCriticalLockGuard guard(TimerLock());
    auto it = Timers().find(m_nId);
    if (it != Timers().end()) {
        it->second.bPosted = false;
    }
    return TRUE;
}
