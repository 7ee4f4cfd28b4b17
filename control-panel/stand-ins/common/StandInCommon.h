// Helpers shared by the stand-in libraries: text parsing, locking and a library-owned thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// The module that contains this code, and its folder ending in a backslash.
HMODULE ThisModule();
std::wstring ModuleFolder(HMODULE module);

std::wstring Trim(const std::wstring& text);
std::vector<std::wstring> SplitWords(const std::wstring& text);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
// Whole-text integer: decimal with an optional sign, or hexadecimal with 0x.
bool ParseInt(const std::wstring& text, long long& value);
bool ParseDouble(const std::wstring& text, double& value);

// Copies text into a caller's buffer of chars characters, always terminated.
void CopyText(const std::wstring& text, wchar_t* buffer, size_t chars);

class SrwLock {
public:
    void Lock() { AcquireSRWLockExclusive(&m_Lock); }
    void Unlock() { ReleaseSRWLockExclusive(&m_Lock); }

private:
    SRWLOCK m_Lock = SRWLOCK_INIT;
};

class LockGuard {
public:
    explicit LockGuard(SrwLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~LockGuard() { m_Lock.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    SrwLock& m_Lock;
};

// A worker thread that keeps this module loaded while it runs, so that a library freed before
// its thread ended never runs unloaded code. The routine returns when asked to stop.
class LibraryThread {
public:
    using Routine = void (*)(void* parameter);

    ~LibraryThread();
    bool Start(Routine routine, void* parameter);
    // Waits up to timeoutMs for the routine to return; the thread is forgotten either way.
    bool Join(DWORD timeoutMs);
    bool IsRunning() const { return m_hThread != nullptr; }
    DWORD ThreadId() const { return m_ThreadId; }

private:
    HANDLE m_hThread = nullptr;
    DWORD m_ThreadId = 0;
};

} // namespace standin
