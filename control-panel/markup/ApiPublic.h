// Windows version class and the launchers of the Windows sound tools.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CApiPublic {
public:
    virtual ~CApiPublic() = default;

    static uint32_t GetOSVersionClass();
    static void OpenSoundControlPanel();
    static void OpenSoundRecorder();
    static void OpenVolumeMixer();
    static void OpenMediaPlayer();

    // What the system reports, and the numbers it really runs (hasReal is false when unknown).
    struct OsVersion {
        OSVERSIONINFOW info;
        bool hasReal;
        DWORD realMajor;
        DWORD realMinor;
    };
    static uint32_t ClassifyVersion(const OsVersion& version);

    // Test seams: where the version comes from, and how a program is started
    // (answers the shell's value: above 32 is success).
    using VersionSourceFn = bool (*)(OsVersion* version);
    using ShellExecuteFn = INT_PTR (*)(const std::wstring& file, const std::wstring& parameters);
    static void SetVersionSource(VersionSourceFn source);
    static void SetShellExecute(ShellExecuteFn launch);
};
