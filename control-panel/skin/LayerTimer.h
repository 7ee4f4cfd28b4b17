// CLayerTimer: a multimedia timer whose ticks become layer messages on the UI thread.
//
// The timer routine runs on the timer's thread and never touches the layer: under a process-
// wide lock it looks its timer up in the list of running timers and posts `message` to the
// owner window that was current at Start, with the layer in wParam and the timer id in
// lParam. While one tick of a timer waits in the queue no further one is posted, so a busy UI
// thread is not flooded. The dialog hands the message to the layer only while it is a live
// layer of its tree; the layer takes it with Accept, which answers TRUE only for a tick of the
// timer it still runs. Stop (and the destructor) take the timer off the list under the lock
// before killing it, so once Stop returns no tick of it is posted any more, not even one that
// was already in flight.
#pragma once

#include <windows.h>

#include <mmsystem.h>

class CLayerWnd;

// Where a CLayerTimer gets its multimedia timers; a null member means the system's
// (timeSetEvent periodic / timeKillEvent). Tests fire the routine by hand through it.
struct LayerTimerSource {
    // A periodic timer of nPeriod ms calling proc with dwUser; 0 when none was started.
    UINT (*start)(UINT nPeriod, LPTIMECALLBACK proc, DWORD_PTR dwUser);
    void (*kill)(UINT nId);
};

class CLayerTimer {
public:
    CLayerTimer() = default;
    ~CLayerTimer() { Stop(); }
    CLayerTimer(const CLayerTimer&) = delete;
    CLayerTimer& operator=(const CLayerTimer&) = delete;

    // Stops a running timer, then starts a periodic one of nPeriod ms for pLayer. FALSE (and
    // nothing runs) when the layer has no owner window or the timer cannot be made. The timer
    // comes from source, which also kills it.
    BOOL Start(CLayerWnd* pLayer, UINT message, UINT nPeriod, const LayerTimerSource& source = {});
    // Kills the timer; nothing when none runs.
    void Stop();
    BOOL IsRunning() const { return m_nId != 0; }
    UINT GetId() const { return m_nId; }
    // UI thread, for a received message's lParam: TRUE when it is a tick of the running timer;
    // the next tick may then be posted.
    BOOL Accept(LPARAM lParam);

private:
    UINT m_nId = 0;
    LayerTimerSource m_source{};
};
