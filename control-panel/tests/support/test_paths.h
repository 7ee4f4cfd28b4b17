// Folders that the build hands to test programs.
#pragma once

#include <windows.h>

#include <string>

// A path the build gave (a Unix path under Wine) as a Windows path.
inline std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path[0] == L'/') {
        path = L"Z:" + path;
    }
    for (auto& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

// The staged install folder (TAC_STAGE_DIR), ending in a backslash; empty when it is not set.
inline std::wstring InstallFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"TAC_STAGE_DIR", buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    return WindowsPath(buffer) + L"\\";
}
