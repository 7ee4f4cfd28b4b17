/*
 * Waits on and releases the kernel mutex for the lock wrapper.
 */
#include "MutexLock.h"

bool CMutexLock::Lock() {
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    return true;
}

bool CMutexLock::Reserved1() {
    return false;
}

bool CMutexLock::Unlock() {
    KeReleaseMutex(&m_Mutex, FALSE);
    return true;
}

bool CMutexLock::Reserved2() {
    return false;
}

bool CMutexLock::TryLock() {
    LARGE_INTEGER noWait;
    noWait.QuadPart = 0;
    // A timed-out wait returns STATUS_TIMEOUT, which NT_SUCCESS would accept, hence the exact
    // comparison.
    return KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, &noWait) == STATUS_SUCCESS;
}

bool CMutexLock::ReleaseLock() {
    return CMutexLock::Unlock();
}
