// PNG files decoded with stb_image into GDI+'s pixel layout, without the system's image codecs
// (under Wine those cost milliseconds per image).
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A PNG file's pixels as GDI+ keeps PixelFormat32bppARGB: B, G, R, A bytes with straight alpha,
// rows of 4 * width bytes; the very values GDI+ decodes from the file.
struct PngPixels {
    struct Free {
        void operator()(BYTE* bytes) const;
    };
    UINT width = 0;
    UINT height = 0;
    std::unique_ptr<BYTE, Free> bytes;
};

// The file read whole and decoded. No bytes when the file cannot be read or is larger than a
// skin image can be, is no PNG, has a chunk cut short or failing its CRC, or the decoder refuses
// it: GDI+ is left to decide about those.
PngPixels DecodePngFile(const std::wstring& path);

// The CRC-32 a PNG chunk carries, over its type and data (n bytes from typeAndData).
uint32_t PngChunkCrc(const BYTE* typeAndData, size_t n);
