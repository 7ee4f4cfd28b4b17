/*
 * Sorts the running Windows version into a small class number and starts the sound tools that
 * belong to that class. GetOSVersionClass gathers the version numbers and ClassifyVersion, which
 * makes no system calls, maps them to the class. The openers build a full path, choosing by class
 * where the tool differs, and pass it to Launch. Two file-level function pointers, null by
 * default, replace the version query and the program start when set, and stay in force for later
 * calls until set again.
 */
#include "markup/ApiPublic.h"

#include "markup/AppServices.h"
#include "markup/TextFormat.h"

#include <shellapi.h>
#include <shlobj.h>

namespace {

CApiPublic::VersionSourceFn g_versionSource = nullptr;
CApiPublic::ShellExecuteFn g_shellExecute = nullptr;

// Major and minor number of the running system as ntdll reports them, whatever the manifest says.
bool NtdllRealVersion(DWORD* major, DWORD* minor) {
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    if (!ntdll) {
        return false;
    }
    using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    // The exported function returns nothing, so finding it is the only sign of success. The cast
    // through void* avoids a compiler warning about converting between unlike function types.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    bool ok = false;
    if (fn) {
        DWORD build = 0;
        fn(major, minor, &build);
        build &= 0xFFFF;
        ok = true;
    }
    FreeLibrary(ntdll);
    return ok;
}

INT_PTR Launch(const std::wstring& file, const std::wstring& parameters) {
    if (g_shellExecute) {
        return g_shellExecute(file, parameters);
    }
    // The HINSTANCE that ShellExecuteW returns is no real module handle but a status number, hence
    // the cast to an integer. Values up to 32 are errors.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, file.c_str(),
                                                   parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                                                   SW_SHOWNORMAL));
}

// Tools are started by their full path, never found through the search path.
std::wstring SystemTool(const wchar_t* name) {
    wchar_t dir[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // On success the count excludes the terminating null; when the buffer is too small it is the
    // size needed. A value of MAX_PATH or more therefore means that dir holds no usable path.
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    return FormatString(L"%s\\%s", dir, name);
}

std::wstring MediaPlayerTool(const wchar_t* name) {
    wchar_t dir[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, dir))) {
        return {};
    }
    return FormatString(L"%s\\Windows Media Player\\%s", dir, name);
}

} // namespace

void CApiPublic::SetVersionSource(VersionSourceFn source) {
    g_versionSource = source;
}

void CApiPublic::SetShellExecute(ShellExecuteFn launch) {
    g_shellExecute = launch;
}

// The numbers are compared literally by the openers, so changing one here means changing them
// there as well. 20 stands for a version that is not recognised.
uint32_t CApiPublic::ClassifyVersion(const OsVersion& version) {
    const OSVERSIONINFOW& info = version.info;
    const DWORD major = info.dwMajorVersion;
    const DWORD minor = info.dwMinorVersion;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (major == 4 && minor == 0) {
            return 0;
        }
        if (major == 4 && minor == 10) {
            // Windows 98 Second Edition reports " A " here, with the letter after a space, so
            // index 1 is tested and not index 0.
            return info.szCSDVersion[1] == L'A' ? 2 : 1;
        }
        if (major == 4 && minor == 90) {
            return 3;
        }
        return 20;
    }
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        return 20;
    }
    if (major < 5) {
        return 4;
    }
    if (major == 5) {
        // 5.1 and 5.2 share class 6.
        return minor == 0 ? 5 : 6;
    }
    if (major == 6) {
        switch (minor) {
        case 0: return 7;
        case 1: return 9;
        // From Windows 8.1 on, a program whose manifest does not name the system is told 6.2, so
        // this number alone cannot tell 8, 8.1 and 10 apart. For example, a reported 6.2 with real
        // numbers 10.0 gives 12.
        case 2: {
            // Without the real numbers the reported 6.2 is taken at its word: Windows 8.
            if (!version.hasReal) {
                return 10;
            }
            const DWORD realMajor = version.realMajor, realMinor = version.realMinor;
            if (realMajor == 6 && realMinor == 2) {
                return 10;
            }
            if (realMajor == 6 && realMinor == 3) {
                return 11;
            }
            if (realMajor == 10 && realMinor == 0) {
                return 12;
            }
            return 7;
        }
        default: return 7;
        }
    }
    // Reached when the system reports 10 directly, as it does to a program whose manifest names
    // Windows 10; the real numbers are not needed then.
    if (major == 10) {
        return 12;
    }
    return 20;
}

uint32_t CApiPublic::GetOSVersionClass() {
    OsVersion version{};
    // GetVersionExW reads this size to learn which structure it was given and fails if it is not
    // set.
    version.info.dwOSVersionInfoSize = sizeof(version.info);
    static_assert(sizeof(OSVERSIONINFOW) == 276);
    if (g_versionSource) {
        // A set source must fill in hasReal and the real numbers itself, because the ntdll query
        // below is not reached.
        return g_versionSource(&version) ? ClassifyVersion(version) : 20;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&version.info)) {
        return 20;
    }
#pragma GCC diagnostic pop
    const OSVERSIONINFOW& info = version.info;
    // Only a reported 6.2 is ambiguous, so ntdll is asked in that case alone; otherwise hasReal
    // stays false from the zero initialisation.
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6 && info.dwMinorVersion == 2) {
        version.hasReal = NtdllRealVersion(&version.realMajor, &version.realMinor);
    }
    return ClassifyVersion(version);
}

void CApiPublic::OpenSoundControlPanel() {
    Launch(SystemTool(L"control.exe"), L"mmsys.cpl");
}

void CApiPublic::OpenSoundRecorder() {
    const uint32_t cls = GetOSVersionClass();
    if (cls == 7 || cls == 9 || cls == 10 || cls == 11) {
        Launch(SystemTool(L"SoundRecorder.exe"), L"");
    } else if (cls == 12) {
        IAppServices* app = GetAppServices();
        const std::wstring folder = app ? app->GetInstallFolder() : std::wstring();
        Launch(FormatString(L"%s/SoundRecorder/Recorder.exe", folder.c_str()), L"");
    } else {
        Launch(SystemTool(L"sndrec32.exe"), L"");
    }
}

void CApiPublic::OpenVolumeMixer() {
    const uint32_t cls = GetOSVersionClass();
    const bool vistaOrLater = cls == 7 || cls == 9 || cls == 10 || cls == 11 || cls == 12;
    Launch(SystemTool(vistaOrLater ? L"sndvol.exe" : L"sndvol32.exe"), L"");
}

void CApiPublic::OpenMediaPlayer() {
    // The second player is tried only when the first start reports an error, that is, a value of
    // 32 or less.
    if (Launch(MediaPlayerTool(L"wmplayer.exe"), L"") <= 32) {
        Launch(MediaPlayerTool(L"mplayer2.exe"), L"");
    }
}
