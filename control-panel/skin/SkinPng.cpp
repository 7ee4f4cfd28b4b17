#include "SkinPng.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A deflate stream expands up to a thousandfold: no single allocation of the decoder may pass
// this, which holds any skin image many times over.
constexpr size_t kMaxDecodeBytes = size_t{64} << 20;
// Larger files are left to GDI+ without being read here.
constexpr LONGLONG kMaxPngFileBytes = LONGLONG{16} << 20;

void* CappedMalloc(size_t n) { return n <= kMaxDecodeBytes ? std::malloc(n) : nullptr; }
void* CappedRealloc(void* p, size_t n) { return n <= kMaxDecodeBytes ? std::realloc(p, n) : nullptr; }

} // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
// The reasons are not read, and the decoder writes some of them into shared static buffers.
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS 8192
#define STBI_MALLOC(n) CappedMalloc(n)
#define STBI_REALLOC(p, n) CappedRealloc(p, n)
#define STBI_FREE(p) std::free(p)
#include <stb_image.h>

using namespace Gdiplus;

namespace {

constexpr BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(const BYTE* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t BigEndian32(const BYTE* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// From the signature to IEND every chunk is whole and passes its CRC, IHDR first. The decoder
// checks none of it, and GDI+ refuses a file that fails it.
bool ChunksIntact(const BYTE* data, size_t size) {
    size_t at = sizeof(kSignature);
    for (bool first = true; size - at >= 12; first = false) {
        const uint32_t length = BigEndian32(data + at);
        if (length > size - at - 12) {
            return false;
        }
        const BYTE* type = data + at + 4;
        if (BigEndian32(type + 4 + length) != Crc32(type, 4 + size_t{length})) {
            return false;
        }
        if (first && std::memcmp(type, "IHDR", 4) != 0) {
            return false;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            return true;
        }
        at += 12 + size_t{length};
    }
    return false;
}

struct StbiFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

Bitmap* DecodePng(const BYTE* data, size_t size) {
    if (data == nullptr || size < sizeof(kSignature) || size > INT_MAX ||
        std::memcmp(data, kSignature, sizeof(kSignature)) != 0 || !ChunksIntact(data, size)) {
        return nullptr;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbiFree> rgba(stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4));
    if (!rgba) {
        return nullptr;
    }
    auto bitmap = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
    if (bitmap->GetLastStatus() != Ok) {
        return nullptr;
    }
    Rect all(0, 0, w, h);
    BitmapData locked{};
    if (bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat32bppARGB, &locked) != Ok) {
        return nullptr;
    }
    // Both keep straight alpha; GDI+ has B, G, R, A in memory where stb_image has R, G, B, A.
    const stbi_uc* from = rgba.get();
    for (int y = 0; y < h; ++y) {
        BYTE* to = static_cast<BYTE*>(locked.Scan0) + static_cast<ptrdiff_t>(y) * locked.Stride;
        for (int x = 0; x < w; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
    if (bitmap->UnlockBits(&locked) != Ok) {
        return nullptr;
    }
    return bitmap.release();
}

} // namespace

Bitmap* DecodePngFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    std::vector<BYTE> bytes;
    LARGE_INTEGER size{};
    DWORD read = 0;
    bool whole = false;
    if (::GetFileSizeEx(file, &size) && size.QuadPart >= LONGLONG{sizeof(kSignature)} &&
        size.QuadPart <= kMaxPngFileBytes) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        whole = ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                read == bytes.size();
    }
    ::CloseHandle(file);
    return whole ? DecodePng(bytes.data(), bytes.size()) : nullptr;
}
