// A private folder for one test's files, removed with everything in it.
#pragma once

#include <windows.h>

#include <string>

// Each object makes its own folder under the temp path when constructed and deletes the whole tree
// when destroyed, so a test's files live just as long as the object. Write, Path and List work on
// names inside that folder. The free functions take full paths, such as those Write returns, to
// read a file back or give it a known write time.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // Shared by the objects of one process, so their folders differ in number, while the
        // process id keeps parallel runs apart. If a folder of that name is left from an earlier
        // process, CreateDirectoryW fails and the loop tries the next number.
        static unsigned serial = 0;
        for (;;) {
            m_path = std::wstring(base) + L"markup-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++serial) + L"\\";
            if (CreateDirectoryW(m_path.c_str(), nullptr)) {
                break;
            }
        }
    }
    ~TempFolder() { Remove(m_path); }
    // A copy would hold the same path, and whichever object died first would delete the other's
    // files.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring Path(const std::wstring& name) const { return m_path + name; }

    // The byte count is passed on, so embedded nulls reach the file unchanged; CREATE_ALWAYS
    // replaces an earlier file of that name.
    std::wstring Write(const std::wstring& name, const std::string& bytes) const {
        std::wstring path = Path(name);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
        }
        return path;
    }

    // Names of the files in the folder, sorted by the file system.
    std::wstring List() const {
        std::wstring names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((m_path + L"*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            if (data.cFileName[0] != L'.') {
                names += names.empty() ? L"" : L"|";
                names += data.cFileName;
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }

private:
    static void Remove(const std::wstring& folder) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                std::wstring path = folder + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    Remove(path + L"\\");
                } else {
                    // DeleteFileW refuses a read-only file, so the attributes are reset first.
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(find, &data));
            // The search handle keeps the folder in use, so it is closed before RemoveDirectoryW.
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring m_path;
};

inline std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char chunk[4096];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop.
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) {
        bytes.append(chunk, read);
    }
    CloseHandle(file);
    return bytes;
}

// Sets the file's write time to `minutes` after 2020-01-01; false when it could not.
inline bool SetWriteTime(const std::wstring& path, int minutes) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    SYSTEMTIME base{2020, 1, 3, 1, 0, 0, 0, 0};
    FILETIME time{};
    SystemTimeToFileTime(&base, &time);
    ULARGE_INTEGER t{{time.dwLowDateTime, time.dwHighDateTime}};
    // FILETIME counts units of 100 ns, so one minute adds 600,000,000.
    t.QuadPart += static_cast<ULONGLONG>(minutes) * 60ULL * 10000000ULL;
    time = FILETIME{t.LowPart, t.HighPart};
    const BOOL set = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return set != FALSE;
}
