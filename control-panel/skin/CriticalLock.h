// CCriticalLock: the process's mutual-exclusion primitive over one Win32 critical section.
// Re-entrant on the owning thread; every Lock needs its Unlock. Where the locked code can
// throw, hold it with CCriticalLockGuard instead of pairing the calls by hand.
#pragma once

#include <windows.h>

class CCriticalLock {
public:
    CCriticalLock() { ::InitializeCriticalSection(&m_cs); }
    ~CCriticalLock() { ::DeleteCriticalSection(&m_cs); }

    CCriticalLock(const CCriticalLock&) = delete;
    CCriticalLock& operator=(const CCriticalLock&) = delete;

    void Lock() { ::EnterCriticalSection(&m_cs); }
    void Unlock() { ::LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

// Holds a CCriticalLock from construction to the end of the scope, exceptions included.
class CCriticalLockGuard {
public:
    explicit CCriticalLockGuard(CCriticalLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CCriticalLockGuard() { m_lock.Unlock(); }

    CCriticalLockGuard(const CCriticalLockGuard&) = delete;
    CCriticalLockGuard& operator=(const CCriticalLockGuard&) = delete;

private:
    CCriticalLock& m_lock;
};
