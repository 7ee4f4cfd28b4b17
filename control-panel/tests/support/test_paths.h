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

// Calls visit(relative, data) for every file and folder under `folder` (ending in a backslash),
// a folder before what it holds; `relative` is the entry's path below `folder`.
template <typename Visit>
void VisitTree(const std::wstring& folder, const Visit& visit, const std::wstring& relative = {}) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        visit(relative + name, data);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            VisitTree(folder, visit, relative + name + L"\\");
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}
