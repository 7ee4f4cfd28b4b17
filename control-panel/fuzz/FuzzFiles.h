// The in-memory file table behind the native Win32 stand-in: the targets put their input there
// under a Windows path, the readers open it through the usual calls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Forgets every file; open handles are a fault of the code under test (see OpenHandleCount).
void ResetFiles();
void PutFile(const std::wstring& path, const uint8_t* data, size_t size, DWORD attributes = FILE_ATTRIBUTE_NORMAL);
void PutFile(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL);
// The bytes of a file, or null when there is none.
const std::vector<uint8_t>* FileBytes(const std::wstring& path);
size_t FileCount();
size_t OpenHandleCount();
// WriteFile, FlushFileBuffers and WritePrivateProfileStringW fail from now on (a full disk) until
// reset; files are still made.
void FailWrites(bool fail);

// The wide text of UTF-8 bytes as UTF-16 units (ill-formed stretches become U+FFFD).
std::wstring Widen(const std::string& utf8);

}  // namespace fuzz
