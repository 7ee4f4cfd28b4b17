/*
 * Loads and saves the user presets as one whole map; there is no update of a single record.
 * Reading pulls the file into memory first and then walks it record by record, checking each
 * length before any byte behind it is touched. Writing builds the complete image in memory, puts
 * it in a temporary file and swaps that in as the last step, so a failure before the swap leaves
 * the old presets in place.
 */
#include "EqProfileFile.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Assembling the value byte by byte fixes the byte order and allows any address, which matters
// because records start at unaligned offsets. Each byte is widened before its shift so that the
// top one cannot reach a sign bit.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Up to limit bytes of the file; false when it cannot be opened or read.
bool ReadHead(const std::wstring& path, size_t limit, std::vector<uint8_t>& data) {
    // Sharing delete access lets another process replace the file by a move while it is open here.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The buffer grows as the file is read: preset files are small, the limit is not.
    constexpr size_t kChunk = 16 * 1024;
    size_t total = 0;
    bool ok = true;
    while (total < limit) {
        const size_t chunk = std::min(kChunk, limit - total);
        data.resize(total + chunk);
        DWORD got = 0;
        if (!::ReadFile(file, data.data() + total, static_cast<DWORD>(chunk), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    CloseHandle(file);
    // Cuts off the unused end of the last chunk. After a read error even the bytes already read
    // are dropped, so a partial file is never parsed.
    data.resize(ok ? total : 0);
    return ok;
}

} // namespace

EqProfileMap ReadEqProfileFile(const std::wstring& path) {
    EqProfileMap profiles;
    std::vector<uint8_t> data;
    if (!ReadHead(path, kEqProfileFileMax, data)) {
        return profiles;
    }
    const size_t size = data.size();
    size_t at = 0;
    // The offset never passes the size, because a record is added only after it was found to fit;
    // the unsigned subtraction therefore cannot wrap.
    while (size - at >= 4) {
        const uint32_t units = ReadU32(data.data() + at);
        if (units == 0 || units > kEqProfileNameMax) {
            break;
        }
        // A three-unit name makes a record of 4 + 6 + 40 = 50 bytes.
        const size_t record = 4 + 2 * static_cast<size_t>(units) + 40;
        if (size - at < record) {
            break;
        }
        const uint8_t* p = data.data() + at + 4;
        std::wstring name;
        for (uint32_t i = 0; i < units; ++i) {
            const wchar_t c = static_cast<wchar_t>(p[2 * i] | p[2 * i + 1] << 8);
            // Ends only the name. The gains and the next record are still located by the stored
            // length, so units after the 0 do not shift them.
            if (c == 0) {
                break;
            }
            name += c;
        }
        p += 2 * static_cast<size_t>(units);
        EqGains gains{};
        bool finite = true;
        for (size_t b = 0; b < gains.size(); ++b) {
            const uint32_t bits = ReadU32(p + 4 * b);
            std::memcpy(&gains[b], &bits, 4);
            finite = finite && std::isfinite(gains[b]);
        }
        if (!name.empty() && finite) {
            // emplace leaves an existing entry untouched, which is what makes the first of two
            // equal names win.
            profiles.emplace(name, gains);
        }
        at += record;
    }
    return profiles;
}

bool WriteEqProfileFile(const std::wstring& path, const EqProfileMap& profiles) {
    std::vector<uint8_t> out;
    for (const auto& [name, gains] : profiles) {
        // Such a name must not be written: the reader stops at its length, and every record after
        // it would be lost.
        if (name.empty() || name.size() > kEqProfileNameMax) {
            continue;
        }
        AppendU32(out, static_cast<uint32_t>(name.size()));
        for (wchar_t c : name) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        for (float g : gains) {
            uint32_t bits = 0;
            std::memcpy(&bits, &g, 4);
            AppendU32(out, bits);
        }
    }
    const std::wstring temp = path + L".tmp";
    // The hidden attribute is needed here too: CREATE_ALWAYS is refused on an existing hidden file
    // unless it is given, so a leftover temporary file would block saving.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // An empty store skips the write and still replaces the old file with an empty one, which is
    // how the last preset disappears.
    bool ok = out.empty() || (::WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
                              written == out.size());
    // The call stands before the && so that flush and close also run after a failed write. The
    // handle must be closed before the move, as it was opened without sharing.
    ok = ::FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileW(temp.c_str());
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN)) {
        SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    return true;
}
