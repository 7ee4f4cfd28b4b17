// The skin's GDI+ fonts and font families, made once per family, size and style and kept for
// the process: a font costs a font enumeration and a font realisation to make, and text is
// drawn on every frame. Safe from any thread (compositions run off the window thread too); the
// fonts are never changed once made, so threads share them. ReleaseSkinFonts frees them all, for
// the program's end, before GdiplusShutdown.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <string>

// The named family, or null when GDI+ does not know it (the pointer stays valid until
// ReleaseSkinFonts).
const Gdiplus::FontFamily* SkinFontFamily(const std::wstring& family);

// The font of family, em size in points and style (Gdiplus::FontStyle bits); GDI+'s generic
// sans-serif family when the family is unknown. Never null; valid until ReleaseSkinFonts.
const Gdiplus::Font* SkinFont(const std::wstring& family, double size, int style);

// Makes the family on a worker thread, right after GdiplusStartup: the first family costs GDI+'s
// font enumeration, which then overlaps the rest of the start. Until it is done, the calls above
// wait for it. Once per process.
void StartSkinFontWarmUp(const std::wstring& family);

// Waits for the warm-up (if any) and frees the fonts and families.
void ReleaseSkinFonts();
