/*
 * Finds profile entries on disk and converts between their paths, names and keys. The path
 * functions work on the text alone, cutting at the last backslash and the last dot, and several
 * return an empty string for a path they cannot use, which callers have to test for.
 * CheckProfileName covers the opposite direction, from a name to a path.
 */
#include "ProfileFiles.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace {

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsReservedDeviceName(const std::wstring& name) {
    // Windows reserves these names before any extension, and ignores blanks before that dot.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    std::wstring upper;
    for (wchar_t c : base) {
        upper += static_cast<wchar_t>(towupper(c));
    }
    for (const wchar_t* reserved : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (upper == reserved) {
            return true;
        }
    }
    // Exactly four characters ending in 1 to 9 are reserved: "com1.txt" is cut to "COM1" and
    // matches, while "COM0" and "COM10" do not.
    return upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
           upper[3] >= L'1' && upper[3] <= L'9';
}

} // namespace

const EndpointNameRow* FindProfileEndpointRow(uint32_t endpointType) {
    for (const EndpointNameRow& row : ProfileEndpointTable) {
        if (row.Type == endpointType) {
            return &row;
        }
    }
    return nullptr;
}

size_t EnumerateProfileEntryFiles(std::vector<std::wstring>& list, const std::vector<std::wstring>& exclusions,
                                  const std::wstring& pattern, int bRequireProfile) {
    // The size on entry is also the index of the first path added: with 3 paths already in the
    // list, the result is 3 and new ones start at list[3].
    const size_t sizeOnEntry = list.size();
    const std::wstring folder = GetFolderPath(pattern);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return sizeOnEntry;
    }
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // In a do-while loop, continue jumps to the FindNextFileW condition, so a skipped item
            // still advances the search.
            continue;
        }
        const std::wstring path = folder + data.cFileName;
        // Paths are compared as plain text, so an exclusion must match in folder spelling and
        // letter case.
        if (std::find(exclusions.begin(), exclusions.end(), path) != exclusions.end()) {
            continue;
        }
        if (bRequireProfile && !FileExists(GetProfilePathForEntry(path))) {
            continue;
        }
        list.push_back(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return sizeOnEntry;
}

std::wstring GetProfilePathForEntry(const std::wstring& path) {
    const size_t dot = path.rfind(L'.');
    if (path.empty() || dot == std::wstring::npos) {
        return {};
    }
    return path.substr(0, dot) + L".profile";
}

std::wstring GetFileStem(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    const size_t dot = path.rfind(L'.');
    // A dot before the last backslash belongs to a folder name, so "C:\a.b\Game" has no stem.
    if (slash == std::wstring::npos || dot == std::wstring::npos || dot < slash) {
        return {};
    }
    return path.substr(slash + 1, dot - slash - 1);
}

std::wstring GetProfileFileName(const std::wstring& path) {
    return GetFileStem(path) + L".profile";
}

std::wstring GetFolderPath(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring MakeProfileKey(const std::wstring& path, int bBuiltIn) {
    const std::wstring stem = GetFileStem(path);
    if (stem.empty()) {
        return {};
    }
    if (bBuiltIn) {
        // Built-in profiles: "*" + stem; the "*" stands for the install folder's "profile\default\".
        return kBuiltInKeyMark + stem;
    }
    const size_t last = path.rfind(L'\\');
    // With last at 0, last - 1 would wrap round to npos and the next search would cover the whole
    // path again.
    if (last == 0 || last == std::wstring::npos) {
        return {};
    }
    // The folder name lies between the last two backslashes: "C:\Data\Profile\Speaker\Game.dvl"
    // gives "Speaker" and the key "Speaker_Game".
    const size_t previous = path.rfind(L'\\', last - 1);
    if (previous == std::wstring::npos) {
        return {};
    }
    return JoinProfileKey(path.substr(previous + 1, last - previous - 1), stem);
}

std::wstring JoinProfileKey(const std::wstring& a, const std::wstring& b) {
    return a + L"_" + b;
}

ProfileNameCheck CheckProfileName(const std::wstring& folder, const std::wstring& name) {
    if (name.empty()) {
        return ProfileNameCheck::Empty;
    }
    for (wchar_t c : name) {
        // A null character inside the name is refused too, because a path passed on through
        // c_str() would end there.
        if ((c >= 1 && c <= 31) || c == 0 || wcschr(L"/\\:*?\"<>|", c) != nullptr) {
            return ProfileNameCheck::Invalid;
        }
    }
    if (name.back() == L'.' || name.back() == L' ' || IsReservedDeviceName(name)) {
        return ProfileNameCheck::Invalid;
    }
    // MAX_PATH is 260 and counts the terminating null, so the sum may reach 259: a folder of 40
    // characters leaves 211 for the name, as 40 + 211 + 8 = 259.
    if (folder.size() + name.size() + wcslen(L".profile") >= MAX_PATH) {
        return ProfileNameCheck::Invalid;
    }
    return ProfileNameCheck::Valid;
}

// No separator is inserted after dataFolder, so it has to end in a backslash already.
std::wstring UserProfileFolder(const std::wstring& dataFolder, const std::wstring& typeName) {
    return dataFolder + L"Profile\\" + typeName + L"\\";
}
