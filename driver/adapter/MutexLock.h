// Object wrapper around a kernel mutex, embedded by value in its owner. Acquisition is recursive
// for the owning thread (each Lock needs its Unlock); passive level only. Callers pair Lock and
// Unlock on every path.
#pragma once

#include "ntddk.h"

class CMutexLock {
public:
    CMutexLock() { KeInitializeMutex(&m_Mutex, 0); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    virtual bool Lock();
    virtual bool Reserved1();
    virtual bool Unlock();
    virtual bool Reserved2();
    // True only when the mutex was taken without waiting.
    virtual bool TryLock();
    // The same as Unlock.
    virtual bool ReleaseLock();

private:
    KMUTEX m_Mutex;
};

// Holds a CMutexLock for a scope.
class CMutexLockScope {
public:
    explicit CMutexLockScope(CMutexLock& lock) : lock_(lock) { lock_.Lock(); }
    ~CMutexLockScope() { lock_.Unlock(); }
    CMutexLockScope(const CMutexLockScope&) = delete;
    CMutexLockScope& operator=(const CMutexLockScope&) = delete;

private:
    CMutexLock& lock_;
};
