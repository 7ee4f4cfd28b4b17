// The user EQ preset file: records of {u32 name length N, N UTF-16LE units, 10 little-endian
// 32-bit float gains}, one after the other to the end of the file, without header or count.
#pragma once

#include <array>
#include <map>
#include <string>

using EqGains = std::array<float, 10>;
// Ordered by plain UTF-16 code units, as std::wstring compares on Windows.
using EqProfileMap = std::map<std::wstring, EqGains>;

// The longest name a record holds (the reader's buffer keeps one unit for a terminator).
constexpr size_t kEqProfileNameMax = 255;
// No real file comes near this: reading stops here, so a huge file cannot fill memory.
constexpr size_t kEqProfileFileMax = 1024 * 1024;

// The records of the file, the first of a name winning. A file that cannot be opened gives an
// empty store; reading ends at a record with N = 0, at a record cut short by the end of the file
// (dropped, the earlier ones kept), at a name longer than the field holds, and at the size limit.
// A name is the units before its first unit 0; a record whose name is then empty, or whose gains
// are not finite numbers, is skipped.
EqProfileMap ReadEqProfileFile(const std::wstring& path);

// Writes the store in its order to a temporary file beside path and moves it over the old one,
// marked hidden. FALSE, with the old file as it was, when any step fails.
bool WriteEqProfileFile(const std::wstring& path, const EqProfileMap& profiles);
