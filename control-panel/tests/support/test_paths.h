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

// The whole file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    return bytes;
}

// Writes the stand-in library's staged default scenario to path (a full path the test hook "load"
// takes) with every "from" replaced by "to"; false when it cannot be read or written.
inline bool WriteEditedScenario(const std::wstring& path, const std::string& from, const std::string& to) {
    std::string text = ReadFileBytes(InstallFolder() + L"Driver\\x64\\vista\\Pemblor.scenario");
    if (text.empty()) {
        return false;
    }
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    HANDLE out = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(out);
    return ok && written == text.size();
}
