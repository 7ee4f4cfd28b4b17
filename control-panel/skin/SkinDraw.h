// Drawing and parsing toolkit shared by the skin elements and controls: text conversions,
// skin images, the fitted / three-part / faded / supersampled / blurred drawing variants,
// the markup value parsers, float comparison, text measuring and dropping queued mouse input.
// Drawing is GDI+; GdiplusStartup belongs to the program. The state kept is the cache of
// decoded skin images (LoadSkinImage), released by ReleaseSkinImageCache before GdiplusShutdown,
// and the shared fonts (SkinFonts.h);
// the fade's colour matrix is built per call, so draws may run on any thread that owns its
// Graphics.
#pragma once

#include "SkinValues.h"

#include <windows.h>
#include <gdiplus.h>

#include <functional>
#include <string>
#include <vector>

// Image fitting modes of DrawSkinImage; any other value fills.
enum SkinFitMode {
    SKIN_FIT_FILL = 0,    // stretched to the rectangle
    SKIN_FIT_NONE = 1,    // natural size, shrunk where it is larger than the rectangle
    SKIN_FIT_UNIFORM = 2, // whole image, aspect kept, centred
    SKIN_FIT_UNIFORM_TO_FILL = 3, // rectangle filled, aspect kept, cropped centrally
};

// New buffers (delete[] by the caller); null for a null or empty text or a failed conversion.
wchar_t* MultiByteToWide(const char* text, UINT codePage);
char* WideToMultiByte(const wchar_t* text, UINT codePage);
char* WideToAnsi(const wchar_t* text);
// The same with the current ANSI code page, into standard strings.
std::string WideToAnsiString(const std::wstring& text);
std::wstring AnsiToWideString(const std::string& text);

// New bitmap owned by the caller; null for an empty path or a file GDI+ cannot load. PNG files
// are decoded without GDI+ (SkinPng.h), to the same pixels. Each version of a file (its write
// time and size) is decoded once. The bitmaps handed out for a PNG file share its pixels, which
// live as long as any of them or the cache holds them: they are read-only, and a caller that
// would write into its image clones it first and writes into the clone. Other files' bitmaps are
// copies in GDI+'s own pixel format.
Gdiplus::Bitmap* LoadSkinImage(const std::wstring& path);

// While one is open on a thread (the outermost counts: a document build and the documents it
// embeds), LoadSkinImage checks each file's write time once; outside it, at every load.
class CSkinImageCheckScope {
public:
    CSkinImageCheckScope();
    ~CSkinImageCheckScope();
    CSkinImageCheckScope(const CSkinImageCheckScope&) = delete;
    CSkinImageCheckScope& operator=(const CSkinImageCheckScope&) = delete;
};
// Decodes files into LoadSkinImage's cache on `workers` threads while the caller goes on: the
// first lists them (list runs on it), then each takes the next file not yet taken. A load of a
// file waits for the list, and for the worker that has the file in hand; it checks the file as
// always, so a file changed since its decode ahead is decoded again, and one that gives no image
// fails the load. Once until JoinSkinImageDecodeAhead; nothing when a thread cannot be made.
void StartSkinImageDecodeAhead(std::function<std::vector<std::wstring>()> list, int workers);
// Stops the workers taking files and waits for them to end (ReleaseSkinImageCache does it too).
void JoinSkinImageDecodeAhead();
// Frees the decoded images LoadSkinImage keeps, after the workers ended; for the program's end,
// before GdiplusShutdown.
void ReleaseSkinImageCache();
// The decoded-pixel buffers alive (each made once its file was read and decoded): the cache's and
// the ones bitmaps handed out still hold.
long LiveSkinPixelBuffers();

// TRUE for an image of LoadSkinImage whose every pixel is fully opaque (known from its decode), or
// one of a pixel format without alpha.
BOOL IsOpaqueSkinImage(Gdiplus::Image* image);
// Whether a bitmap of LoadSkinImage over a decoded PNG whose pixels are all opaque is alive. While
// none is, a composition looks for no cover (images of formats without alpha alone cover nothing).
BOOL AnyOpaqueSkinImage();
// The part of dest that DrawSkinImage with these arguments covers with fully opaque pixels: all
// it draws when the image is opaque, drawn unscaled, with no transparency or dimming; FALSE for
// none.
BOOL GetSkinImageCover(Gdiplus::Image* image, const RECT& dest, int fitMode, int transparency, BOOL dimmed,
                       RECT* lpCover);

// What DrawImage of the whole image at (0, 0), unscaled and without attributes, gives on a fully
// transparent 32-bit ARGB target of the image's size, inside clip (null: everywhere): the image's
// pixels, those of alpha 0 left transparent. Copied row by row instead of drawn pixel by pixel.
// FALSE, with nothing written, where the sizes differ or either bitmap cannot be locked.
BOOL CopyImageUnscaled(Gdiplus::Bitmap* target, Gdiplus::Bitmap* image, const Gdiplus::GraphicsPath* clip);
// Straight-alpha B, G, R, A pixels to premultiplied ones, rounded as GDI+ converts them.
void PremultiplyPixels(const BYTE* source, BYTE* target, size_t pixels);
// transparency: percentage, 0 opaque. dimmed draws at 0.4 of the resulting alpha.
void DrawSkinImage(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const RECT& dest, int fitMode,
                   int transparency, BOOL dimmed);
// Left cap, stretched middle and right cap over the full height; the whole image stretched
// when threePart is FALSE or the widths are equal.
void DrawImageThreePart(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const RECT& dest, int transparency,
                        BOOL dimmed, BOOL threePart, int leftCap, int rightCap);
// Drawn at three times the size under the clip (may be null), then scaled down.
void DrawImageSupersampled(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const RECT& dest, int fitMode,
                           int transparency, BOOL dimmed, const Gdiplus::GraphicsPath* clip);
// The image's key-colour shape, outlined and filled in colour at one fifth of the size and
// stretched over rect.
void DrawImageShapeBlurred(Gdiplus::Graphics* graphics, const Gdiplus::Rect& rect, Gdiplus::Bitmap* image,
                           Gdiplus::ARGB colour, int penWidth);
// The text as a bold path of em size (size + 3), outlined and filled at about one fifth of
// the size and stretched over rect.
void DrawTextBlurred(Gdiplus::Graphics* graphics, const Gdiplus::Rect& rect, const wchar_t* text,
                     const wchar_t* family, int size, Gdiplus::ARGB colour, int penWidth);
// A new w x h ARGB bitmap (the caller's) with the text drawn into it, anti-aliased.
Gdiplus::Bitmap* NewTextBitmap(const wchar_t* text, int w, int h, const Gdiplus::Font* font,
                               const Gdiplus::Brush* brush, const Gdiplus::StringFormat* format);
// The text drawn into an ARGB bitmap of size (or of dest's size), copied to dest's top-left.
void DrawTextToBitmap(Gdiplus::Graphics* graphics, const wchar_t* text, const RECT& dest, const Gdiplus::Font* font,
                      const Gdiplus::Brush* brush, const Gdiplus::StringFormat* format, const SIZE* size = nullptr);
// The text at (x, y), measured with 20 extra pixels, near-aligned.
void DrawTextAt(Gdiplus::Graphics* graphics, int x, int y, const wchar_t* text, const Gdiplus::Font* font,
                const Gdiplus::Brush* brush);
// The whole text when it fits dest's width, else its longest proper prefix plus "..." that
// fits; nothing when not even one character and "..." fit.
void DrawTextEllipsis(Gdiplus::Graphics* graphics, const wchar_t* text, const RECT& dest, const Gdiplus::Font* font,
                      const Gdiplus::Brush* brush, const Gdiplus::StringFormat* format);
// Width: truncation of (measured width + extra); height: truncation of the measured height.
SIZE MeasureText(Gdiplus::Graphics* graphics, const wchar_t* text, const Gdiplus::Font* font, int extra);
// graphics->MeasureString(text, length, font, layout, format)'s bounds, kept like MeasureText's
// with the layout and the format's flags, alignments and trimming; typographic tells a format
// copied from GenericTypographic's from one made new. Empty for a null graphics, text or format.
Gdiplus::RectF MeasureTextIn(Gdiplus::Graphics* graphics, const wchar_t* text, int length, const Gdiplus::Font* font,
                             const Gdiplus::RectF& layout, const Gdiplus::StringFormat* format, bool typographic);
// New path: the whole image when its top-left (key) pixel is nearly opaque, else one
// one-pixel-high rectangle per run of pixels that differ from the key. Null for null.
Gdiplus::GraphicsPath* PathFromKeyColour(Gdiplus::Bitmap* bitmap);

BOOL ColorEquals(Gdiplus::ARGB a, Gdiplus::ARGB b);
// Up to and including the last backslash; the whole path without one.
std::wstring GetFolderOfPath(const std::wstring& path);
// TRUE when |a - b| (single precision) is strictly smaller than epsilon.
BOOL IsFloatEqual(float a, float b, float epsilon);
// Removes every queued mouse message of the calling thread.
void DrainMouseMessages();

// The one-line row format of lists and menus: no wrapping, trimming with an ellipsis
// character, near alignment, lines centred vertically.
void SetRowTextFormat(Gdiplus::StringFormat& format);
