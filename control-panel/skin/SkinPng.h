// PNG files decoded with stb_image into GDI+ bitmaps, without the system's image codecs (under
// Wine those cost milliseconds per image).
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <string>

// A new bitmap (the caller's) in PixelFormat32bppARGB with the very pixels GDI+ decodes from
// the PNG file, read whole. Null when the file cannot be read or is larger than a skin image can
// be, is no PNG, has a chunk cut short or failing its CRC, or the decoder refuses it: GDI+ is
// left to decide about those.
Gdiplus::Bitmap* DecodePngFile(const std::wstring& path);
