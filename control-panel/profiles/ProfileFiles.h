// Profile files and their list entries on disk: the endpoint table of the profile format, the
// file-name and key functions, and the one check through which a profile name becomes a path.
//
// A user profile is a pair in the data folder's "Profile\<endpoint type name>\": "<name>.profile"
// (the settings) and "<name>.dvl" (the list entry, made from "UserDefineFormwork.dvl" of the
// install folder's "profile\"). Built-in profiles are such pairs in the install folder's
// "profile\default\".
#pragma once

#include "device/DeviceInfoSetting.h"

#include <cstdint>
#include <string>
#include <vector>

// The endpoint rows of profile files: the same table the endpoint property store uses.
inline constexpr const EndpointNameRow (&ProfileEndpointTable)[16] = EndpointNameTable;
// The first row of the type in table order; null when the table has none.
const EndpointNameRow* FindProfileEndpointRow(uint32_t endpointType);

inline constexpr const wchar_t* kListEntryTemplate = L"UserDefineFormwork.dvl";
inline constexpr const wchar_t* kBuiltInProfileFolder = L"default\\";
// The entry documents of the profiles the install ships (under its profile folder), which the
// profile list shows first, and the entries of that folder itself, which it shows last.
inline std::wstring BuiltInProfileEntriesPattern(const std::wstring& profileFolder) {
    return profileFolder + kBuiltInProfileFolder + L"*.dvl";
}
inline std::wstring ProfileFolderEntriesPattern(const std::wstring& profileFolder) { return profileFolder + L"*.dvl"; }
// The files under the profile folder that are never entries of the list: the template of new entries.
inline std::vector<std::wstring> ProfileEntryExclusions(const std::wstring& profileFolder) {
    return {profileFolder + kListEntryTemplate};
}
// The prefix a built-in profile's key takes from its folder; user names cannot hold it.
inline constexpr wchar_t kBuiltInKeyMark = L'*';

// Appends to `list` the full paths (folder of the pattern + file name) of the files matching
// `pattern`, in the file system's order, except paths equal to an exclusion and, with
// bRequireProfile, entries whose profile file (GetProfilePathForEntry) does not exist. Returns
// the size the list had on entry.
size_t EnumerateProfileEntryFiles(std::vector<std::wstring>& list, const std::vector<std::wstring>& exclusions,
                                  const std::wstring& pattern, int bRequireProfile);
// The path up to its last "." followed by ".profile"; empty for an empty path or one without ".".
std::wstring GetProfilePathForEntry(const std::wstring& path);
// The characters between the last "\" and the last "."; empty unless both exist in that order.
std::wstring GetFileStem(const std::wstring& path);
// GetFileStem + ".profile".
std::wstring GetProfileFileName(const std::wstring& path);
// The path up to and including its last "\"; empty without one.
std::wstring GetFolderPath(const std::wstring& path);
// The key of a list entry or profile file. A user profile's key is the name of its folder, "_"
// and its stem ("Speaker_Game"). With bBuiltIn (the files of the install folder's
// "profile\default\") the key is "*" + stem: file names cannot hold "*", so the mark comes from
// the folder, and a built-in key always holds "*" while no user key can. Empty without a stem,
// and for a user key, without a folder name.
std::wstring MakeProfileKey(const std::wstring& path, int bBuiltIn);
// "%s_%s" of a and b.
std::wstring JoinProfileKey(const std::wstring& a, const std::wstring& b);

enum class ProfileNameCheck {
    Valid,
    Empty,   // nothing to name a file by
    Invalid, // a file name cannot be made of it
};
// The one check before a profile name becomes part of a path in `folder` (ending in "\"). Refused:
// the characters / \ : * ? " < > | and the control characters 1 to 31; the device names CON, PRN,
// AUX, NUL, COM1 to COM9 and LPT1 to LPT9 in any letter case, alone or before an extension; a
// trailing dot or space (also "." and ".."); a name whose longest file, folder + name +
// ".profile", would reach MAX_PATH. A valid name cannot leave the folder.
ProfileNameCheck CheckProfileName(const std::wstring& folder, const std::wstring& name);

// The user profile folder of an endpoint type name: data folder + "Profile\" + name + "\".
std::wstring UserProfileFolder(const std::wstring& dataFolder, const std::wstring& typeName);
