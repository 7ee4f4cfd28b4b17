#include "SkinPng.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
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
        if (BigEndian32(type + 4 + length) != PngChunkCrc(type, 4 + size_t{length})) {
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

PngPixels DecodePng(const BYTE* data, size_t size) {
    PngPixels pixels;
    if (data == nullptr || size < sizeof(kSignature) || size > INT_MAX ||
        std::memcmp(data, kSignature, sizeof(kSignature)) != 0 || !ChunksIntact(data, size)) {
        return pixels;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    pixels.bytes.reset(stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4));
    if (!pixels.bytes) {
        return pixels;
    }
    pixels.width = static_cast<UINT>(w);
    pixels.height = static_cast<UINT>(h);
    // Both keep straight alpha; GDI+ has B, G, R, A in memory where stb_image has R, G, B, A.
    BYTE* p = pixels.bytes.get();
    for (BYTE* const end = p + size_t{pixels.width} * pixels.height * 4; p != end; p += 4) {
        std::swap(p[0], p[2]);
    }
    return pixels;
}

} // namespace

void PngPixels::Free::operator()(BYTE* bytes) const { stbi_image_free(bytes); }

uint32_t PngChunkCrc(const BYTE* typeAndData, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c = kCrcTable[(c ^ typeAndData[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

PngPixels DecodePngFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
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
    return whole ? DecodePng(bytes.data(), bytes.size()) : PngPixels{};
}
