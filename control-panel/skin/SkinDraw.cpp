#include "SkinDraw.h"

#include "CriticalLock.h"
#include "FrameTrace.h"
#include "SkinFonts.h"
#include "SkinPng.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

using namespace Gdiplus;

namespace {

// The alpha scale of a faded or dimmed draw; negative when a plain draw will do.
float FadeAlphaScale(int transparency, BOOL dimmed) {
    if (!dimmed && transparency < 1) {
        return -1.0f;
    }
    // Above 100 is fully transparent, never a plain (opaque) draw.
    const int t = transparency < 1 ? 0 : (transparency > 100 ? 100 : transparency);
    return static_cast<float>((100 - t) * (dimmed ? 0.4 : 1.0) / 100.0);
}

// Image attributes with an identity colour matrix whose alpha scale is alpha; built per draw.
void SetFadeMatrix(ImageAttributes& attributes, float alpha) {
    ColorMatrix matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};
    matrix.m[3][3] = alpha;
    attributes.SetColorMatrix(&matrix, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
}

void DrawPart(Graphics* graphics, Image* image, const Rect& dst, int sx, int sy, int sw, int sh,
              const ImageAttributes* attributes) {
    graphics->DrawImage(image, dst, sx, sy, sw, sh, UnitPixel, attributes);
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Image and destination sizes; false when there is nothing to draw (the fits divide by them).
bool DrawableSizes(Graphics* graphics, Image* image, const RECT& dest, int& iw, int& ih, int& dw, int& dh) {
    if (graphics == nullptr || image == nullptr) {
        return false;
    }
    iw = static_cast<int>(image->GetWidth());
    ih = static_cast<int>(image->GetHeight());
    dw = Width(dest);
    dh = Height(dest);
    return iw > 0 && ih > 0 && dw > 0 && dh > 0;
}

} // namespace

wchar_t* MultiByteToWide(const char* text, UINT codePage) {
    if (text == nullptr || *text == '\0') {
        return nullptr;
    }
    const int n = ::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        return nullptr;
    }
    auto* out = new wchar_t[n];
    if (::MultiByteToWideChar(codePage, 0, text, -1, out, n) <= 0) {
        delete[] out;
        return nullptr;
    }
    return out;
}

char* WideToMultiByte(const wchar_t* text, UINT codePage) {
    if (text == nullptr || *text == L'\0') {
        return nullptr;
    }
    const int n = ::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return nullptr;
    }
    auto* out = new char[n];
    if (::WideCharToMultiByte(codePage, 0, text, -1, out, n, nullptr, nullptr) <= 0) {
        delete[] out;
        return nullptr;
    }
    return out;
}

char* WideToAnsi(const wchar_t* text) { return WideToMultiByte(text, CP_ACP); }

std::string WideToAnsiString(const std::wstring& text) {
    std::unique_ptr<char[]> buffer(WideToMultiByte(text.c_str(), ::GetACP()));
    return buffer ? std::string(buffer.get()) : std::string();
}

std::wstring AnsiToWideString(const std::string& text) {
    std::unique_ptr<wchar_t[]> buffer(MultiByteToWide(text.c_str(), ::GetACP()));
    return buffer ? std::wstring(buffer.get()) : std::wstring();
}

namespace {

std::atomic<long> g_nLivePixelBuffers{0};
// The bitmaps handed out over opaque pixels that are alive.
std::atomic<long> g_nLiveOpaqueBitmaps{0};

// A file's decoded image: a PNG file's pixels (B, G, R, A bytes with straight alpha, rows of
// 4 * width bytes), which every bitmap handed out for it shares; any other file's bitmap as GDI+
// decoded it, in its own pixel format, which each load copies. Counted while it lives.
struct SkinPixels {
    SkinPixels() { g_nLivePixelBuffers.fetch_add(1, std::memory_order_relaxed); }
    ~SkinPixels() { g_nLivePixelBuffers.fetch_sub(1, std::memory_order_relaxed); }
    SkinPixels(const SkinPixels&) = delete;
    SkinPixels& operator=(const SkinPixels&) = delete;
    UINT width = 0;
    UINT height = 0;
    PngPixels png;
    std::unique_ptr<Bitmap> decoded;
    // Every pixel's alpha is 255 (found once, at the decode).
    bool opaque = false;
    BYTE* Bytes() { return png.bytes.get(); }
};

bool AllAlphaOpaque(const BYTE* bgra, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        if (bgra[4 * i + 3] != 255) {
            return false;
        }
    }
    return true;
}

// Pixel formats without alpha, whose every pixel is opaque (an indexed palette may carry alpha).
bool IsOpaqueFormat(PixelFormat format) {
    return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat48bppRGB ||
           format == PixelFormat16bppRGB555 || format == PixelFormat16bppRGB565;
}

// A copy of the whole bitmap in its own format, holding no file; null when GDI+ cannot make it.
Bitmap* CopyBitmap(Bitmap* source) {
    Bitmap* copy = source->Clone(0, 0, static_cast<INT>(source->GetWidth()), static_cast<INT>(source->GetHeight()),
                                 source->GetPixelFormat());
    if (copy != nullptr && copy->GetLastStatus() != Ok) {
        delete copy;
        copy = nullptr;
    }
    return copy;
}

// A bitmap over pixels it shares with the cache and the other bitmaps of the same file version.
class CSharedSkinBitmap : public Bitmap {
public:
    explicit CSharedSkinBitmap(std::shared_ptr<SkinPixels> pixels)
        : Bitmap(static_cast<INT>(pixels->width), static_cast<INT>(pixels->height), static_cast<INT>(4 * pixels->width),
                 PixelFormat32bppARGB, pixels->Bytes()),
          m_pixels(std::move(pixels)) {
        if (m_pixels->opaque) {
            g_nLiveOpaqueBitmaps.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~CSharedSkinBitmap() override {
        if (m_pixels->opaque) {
            g_nLiveOpaqueBitmaps.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    bool IsOpaque() const { return m_pixels->opaque; }

private:
    std::shared_ptr<SkinPixels> m_pixels;
};

// A decoded skin image, kept while its file is the one it was decoded from. Replacing an entry
// frees no pixels a bitmap handed out still stands on.
struct CachedSkinImage {
    FILETIME written;
    DWORD sizeHigh;
    DWORD sizeLow;
    std::shared_ptr<SkinPixels> pixels;
};

// Never destroyed at exit: the images must go before GdiplusShutdown (ReleaseSkinImageCache).
CCriticalLock& SkinImageCacheLock() {
    static CCriticalLock* const s_pLock = new CCriticalLock;
    return *s_pLock;
}

std::map<std::wstring, CachedSkinImage>& SkinImageCache() {
    static auto* const s_pCache = new std::map<std::wstring, CachedSkinImage>;
    return *s_pCache;
}

// The files checked within the open check scope of this thread: whether each gave an image.
struct ImageChecks {
    int depth = 0;
    std::map<std::wstring, bool> checked;
};
thread_local ImageChecks t_imageChecks;

// The file's image; null when it cannot be decoded. PNG files the decoder refuses and other
// files are decoded by GDI+ and copied, so that the file is closed again (a bitmap loaded from a
// file keeps it open).
std::shared_ptr<SkinPixels> DecodeSkinImage(const std::wstring& path) {
    frame_trace::CostTimer timer(frame_trace::Cost::ImageDecode);
    PngPixels png = DecodePngFile(path);
    if (png.bytes) {
        auto pixels = std::make_shared<SkinPixels>();
        pixels->width = png.width;
        pixels->height = png.height;
        pixels->opaque = AllAlphaOpaque(png.bytes.get(), static_cast<size_t>(png.width) * png.height);
        pixels->png = std::move(png);
        return pixels;
    }
    std::unique_ptr<Bitmap> copy;
    {
        std::unique_ptr<Bitmap> loaded(Bitmap::FromFile(path.c_str()));
        if (!loaded || loaded->GetLastStatus() != Ok) {
            return nullptr;
        }
        copy.reset(CopyBitmap(loaded.get()));
    }
    if (!copy) {
        return nullptr;
    }
    auto pixels = std::make_shared<SkinPixels>();
    pixels->decoded = std::move(copy);
    return pixels;
}

BOOL SameFile(const CachedSkinImage& cached, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return ::CompareFileTime(&cached.written, &data.ftLastWriteTime) == 0 && cached.sizeHigh == data.nFileSizeHigh &&
           cached.sizeLow == data.nFileSizeLow;
}

// A bitmap of its own over the entry's pixels (a copy of a GDI+ decoded one); null when GDI+
// cannot make one.
Bitmap* ShareSkinImage(const CachedSkinImage& entry) {
    if (entry.pixels->decoded) {
        return CopyBitmap(entry.pixels->decoded.get());
    }
    auto* bitmap = new CSharedSkinBitmap(entry.pixels);
    if (bitmap->GetLastStatus() != Ok) {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

// The cached image of path after a check of its file (decoded again when the file changed);
// null when it gives none. Under the cache's lock.
const CachedSkinImage* CheckedSkinImage(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return nullptr;
    }
    auto& cache = SkinImageCache();
    auto it = cache.find(path);
    if (it == cache.end() || !SameFile(it->second, data)) {
        std::shared_ptr<SkinPixels> pixels = DecodeSkinImage(path);
        if (!pixels) {
            return nullptr;
        }
        CachedSkinImage entry{data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow, std::move(pixels)};
        if (it != cache.end()) {
            it->second = std::move(entry);
        } else {
            it = cache.emplace(path, std::move(entry)).first;
        }
    }
    return &it->second;
}

// Decoding ahead: worker threads decode a list of files into the cache while the UI thread does
// other work; a load of a file a worker has in hand waits for it, a load of one no worker took
// yet takes it from the list and decodes it itself.
struct DecodeAhead {
    std::mutex lock;
    std::condition_variable changed;
    bool listed = false;                 // the list is known (or given up)
    bool stopping = false;               // the program ends: no file is taken any more
    std::vector<std::wstring> files;     // in the order given
    size_t next = 0;                     // the first file not yet taken
    std::set<std::wstring> waiting;      // listed, not yet taken
    std::set<std::wstring> decoding;     // in a worker's hands
    std::function<std::vector<std::wstring>()> list;
    std::vector<HANDLE> threads;

    // Under the lock.
    void Reset() {
        listed = stopping = false;
        files.clear();
        next = 0;
        waiting.clear();
        decoding.clear();
        list = nullptr;
        threads.clear();
    }
};

DecodeAhead& Ahead() {
    static auto* const s_pAhead = new DecodeAhead;
    return *s_pAhead;
}

// Puts a worker's decode in the cache unless the file changed meanwhile or the cache has it.
void StoreDecoded(const std::wstring& path, const WIN32_FILE_ATTRIBUTE_DATA& data, std::shared_ptr<SkinPixels> pixels) {
    CCriticalLockGuard guard(SkinImageCacheLock());
    auto& cache = SkinImageCache();
    auto it = cache.find(path);
    CachedSkinImage entry{data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow, std::move(pixels)};
    if (it == cache.end()) {
        cache.emplace(path, std::move(entry));
    } else if (!SameFile(it->second, data)) {
        it->second = std::move(entry);
    }
}

bool Cached(const std::wstring& path, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    CCriticalLockGuard guard(SkinImageCacheLock());
    auto it = SkinImageCache().find(path);
    return it != SkinImageCache().end() && SameFile(it->second, data);
}

DWORD WINAPI DecodeAheadWorker(void* pFirst) {
    DecodeAhead& ahead = Ahead();
    if (pFirst != nullptr) {
        // The first worker lists the files; the others wait for the list.
        std::vector<std::wstring> files;
        {
            frame_trace::Span span(L"image list (worker thread)");
            files = ahead.list();
        }
        std::lock_guard<std::mutex> guard(ahead.lock);
        for (std::wstring& file : files) {
            if (ahead.waiting.insert(file).second) {
                ahead.files.push_back(std::move(file));
            }
        }
        ahead.listed = true;
        ahead.changed.notify_all();
    }
    frame_trace::Span span(L"image decodes (worker thread)");
    for (;;) {
        std::wstring path;
        {
            std::unique_lock<std::mutex> guard(ahead.lock);
            ahead.changed.wait(guard, [&ahead] { return ahead.listed || ahead.stopping; });
            while (ahead.next < ahead.files.size() && ahead.waiting.count(ahead.files[ahead.next]) == 0) {
                ++ahead.next;
            }
            if (ahead.stopping || ahead.next >= ahead.files.size()) {
                return 0;
            }
            path = ahead.files[ahead.next++];
            ahead.waiting.erase(path);
            ahead.decoding.insert(path);
        }
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && !Cached(path, data)) {
            // A file that gives no image is left to the load, which fails as without the worker.
            if (std::shared_ptr<SkinPixels> pixels = DecodeSkinImage(path)) {
                StoreDecoded(path, data, std::move(pixels));
            }
        }
        std::lock_guard<std::mutex> guard(ahead.lock);
        ahead.decoding.erase(path);
        ahead.changed.notify_all();
    }
}

// Before a load of path: waits for the list, then for a worker that has the file in hand; a
// listed file no worker took yet is taken off the list (the caller decodes it).
void WaitForDecodeAhead(const std::wstring& path) {
    DecodeAhead& ahead = Ahead();
    std::unique_lock<std::mutex> guard(ahead.lock);
    if (ahead.threads.empty()) {
        return;
    }
    if (!ahead.listed || ahead.decoding.count(path) != 0) {
        frame_trace::CostTimer timer(frame_trace::Cost::ImageWait);
        ahead.changed.wait(guard, [&ahead, &path] {
            return ahead.stopping || (ahead.listed && ahead.decoding.count(path) == 0);
        });
    }
    ahead.waiting.erase(path);
}

// Stops the workers taking files and waits for them to end.
void JoinDecodeAhead() {
    DecodeAhead& ahead = Ahead();
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> guard(ahead.lock);
        ahead.stopping = true;
        ahead.changed.notify_all();
        threads.swap(ahead.threads);
    }
    for (HANDLE thread : threads) {
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
    std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.Reset();
}
} // namespace

CSkinImageCheckScope::CSkinImageCheckScope() { ++t_imageChecks.depth; }

CSkinImageCheckScope::~CSkinImageCheckScope() {
    if (--t_imageChecks.depth == 0) {
        t_imageChecks.checked.clear();
    }
}

Bitmap* LoadSkinImage(const std::wstring& path) {
    if (path.empty()) {
        return nullptr;
    }
    frame_trace::CostTimer timer(frame_trace::Cost::ImageLoad);
    WaitForDecodeAhead(path);
    CCriticalLockGuard guard(SkinImageCacheLock());
    const CachedSkinImage* pEntry = nullptr;
    auto checked = t_imageChecks.depth > 0 ? t_imageChecks.checked.find(path) : t_imageChecks.checked.end();
    if (checked != t_imageChecks.checked.end()) {
        if (!checked->second) {
            return nullptr;
        }
        auto it = SkinImageCache().find(path);
        pEntry = it != SkinImageCache().end() ? &it->second : CheckedSkinImage(path);
    } else {
        pEntry = CheckedSkinImage(path);
        if (t_imageChecks.depth > 0) {
            t_imageChecks.checked[path] = pEntry != nullptr;
        }
    }
    return pEntry != nullptr ? ShareSkinImage(*pEntry) : nullptr;
}

void StartSkinImageDecodeAhead(std::function<std::vector<std::wstring>()> list, int workers) {
    DecodeAhead& ahead = Ahead();
    std::lock_guard<std::mutex> guard(ahead.lock);
    if (!ahead.threads.empty() || !list || workers < 1) {
        return;
    }
    ahead.list = std::move(list);
    for (int i = 0; i < workers; ++i) {
        HANDLE thread = ::CreateThread(nullptr, 0, DecodeAheadWorker, i == 0 ? &ahead : nullptr, 0, nullptr);
        if (thread == nullptr) {
            if (i == 0) {
                ahead.Reset(); // the loads decode every file themselves
                return;
            }
            break;
        }
        ahead.threads.push_back(thread);
    }
}

void JoinSkinImageDecodeAhead() { JoinDecodeAhead(); }

long LiveSkinPixelBuffers() { return g_nLivePixelBuffers.load(std::memory_order_relaxed); }

void ReleaseSkinImageCache() {
    JoinDecodeAhead();
    CCriticalLockGuard guard(SkinImageCacheLock());
    SkinImageCache().clear();
}

BOOL AnyOpaqueSkinImage() {
    return g_nLiveOpaqueBitmaps.load(std::memory_order_relaxed) > 0 ? TRUE : FALSE;
}

BOOL IsOpaqueSkinImage(Image* image) {
    if (image == nullptr) {
        return FALSE;
    }
    if (const auto* shared = dynamic_cast<const CSharedSkinBitmap*>(image)) {
        return shared->IsOpaque();
    }
    return IsOpaqueFormat(image->GetPixelFormat());
}

namespace {

// Where DrawSkinImage draws which part of an image of iw x ih.
void PlaceSkinImage(const RECT& dest, int fitMode, int iw, int ih, Rect& src, Rect& dst) {
    const int dw = Width(dest);
    const int dh = Height(dest);
    src = Rect(0, 0, iw, ih);
    dst = Rect(dest.left, dest.top, dw, dh);
    switch (fitMode) {
    case SKIN_FIT_NONE:
        dst.Width = std::min(iw, dw);
        dst.Height = std::min(ih, dh);
        break;
    case SKIN_FIT_UNIFORM:
        if (ih * dw > iw * dh) {
            dst.Width = iw * dh / ih;
            dst.X = dest.left + (dw - dst.Width) / 2;
        } else {
            dst.Height = ih * dw / iw;
            dst.Y = dest.top + (dh - dst.Height) / 2;
        }
        break;
    case SKIN_FIT_UNIFORM_TO_FILL:
        if (ih * dw > iw * dh) {
            src.Height = iw * dh / dw;
            src.Y = (ih - src.Height) / 2;
        } else {
            src.Width = ih * dw / dh;
            src.X = (iw - src.Width) / 2;
        }
        break;
    default:
        break;
    }
}

} // namespace

BOOL GetSkinImageCover(Image* image, const RECT& dest, int fitMode, int transparency, BOOL dimmed, RECT* lpCover) {
    if (image == nullptr || lpCover == nullptr || FadeAlphaScale(transparency, dimmed) >= 0 || !IsOpaqueSkinImage(image)) {
        return FALSE;
    }
    const int iw = static_cast<int>(image->GetWidth());
    const int ih = static_cast<int>(image->GetHeight());
    if (iw <= 0 || ih <= 0 || Width(dest) <= 0 || Height(dest) <= 0) {
        return FALSE;
    }
    Rect src, dst;
    PlaceSkinImage(dest, fitMode, iw, ih, src, dst);
    // Scaled, the resampling may leave edge pixels short of opaque.
    if (src.Width != dst.Width || src.Height != dst.Height || dst.Width <= 0 || dst.Height <= 0) {
        return FALSE;
    }
    *lpCover = RECT{dst.X, dst.Y, dst.X + dst.Width, dst.Y + dst.Height};
    return TRUE;
}

BOOL CopyImageUnscaled(Bitmap* target, Bitmap* image, const GraphicsPath* clip) {
    if (target == nullptr || image == nullptr) {
        return FALSE;
    }
    const INT w = static_cast<INT>(image->GetWidth());
    const INT h = static_cast<INT>(image->GetHeight());
    if (w <= 0 || h <= 0 || static_cast<INT>(target->GetWidth()) != w || static_cast<INT>(target->GetHeight()) != h) {
        return FALSE;
    }
    // The clip as the rectangles GDI+ fills through it.
    std::vector<Rect> scans;
    if (clip != nullptr) {
        Region region(clip);
        Matrix identity;
        const UINT count = region.GetRegionScansCount(&identity);
        scans.resize(count);
        INT filled = static_cast<INT>(count);
        if (count != 0 && region.GetRegionScans(&identity, scans.data(), &filled) != Ok) {
            return FALSE;
        }
        scans.resize(static_cast<size_t>(std::max(filled, 0)));
    } else {
        scans.emplace_back(0, 0, w, h);
    }
    Rect all(0, 0, w, h);
    BitmapData from{};
    if (image->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &from) != Ok) {
        return FALSE;
    }
    BitmapData to{};
    if (target->LockBits(&all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &to) != Ok) {
        image->UnlockBits(&from);
        return FALSE;
    }
    for (const Rect& scan : scans) {
        const INT left = std::max(scan.X, 0), right = std::min(scan.X + scan.Width, w);
        const INT top = std::max(scan.Y, 0), bottom = std::min(scan.Y + scan.Height, h);
        for (INT y = top; y < bottom; ++y) {
            const auto* src = reinterpret_cast<const ARGB*>(static_cast<const BYTE*>(from.Scan0) + y * from.Stride);
            auto* dst = reinterpret_cast<ARGB*>(static_cast<BYTE*>(to.Scan0) + y * to.Stride);
            for (INT x = left; x < right; ++x) {
                // A pixel of alpha 0 leaves the target as it is, as a draw does.
                if ((src[x] & 0xFF000000u) != 0) {
                    dst[x] = src[x];
                }
            }
        }
    }
    target->UnlockBits(&to);
    image->UnlockBits(&from);
    return TRUE;
}

void PremultiplyPixels(const BYTE* source, BYTE* target, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, source += 4, target += 4) {
        const unsigned alpha = source[3];
        if (alpha == 255) {
            std::memcpy(target, source, 4);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            target[c] = static_cast<BYTE>((source[c] * alpha + 127) / 255);
        }
        target[3] = static_cast<BYTE>(alpha);
    }
}

void DrawSkinImage(Graphics* graphics, Image* image, const RECT& dest, int fitMode, int transparency, BOOL dimmed) {
    int iw, ih, dw, dh;
    if (!DrawableSizes(graphics, image, dest, iw, ih, dw, dh)) {
        return;
    }
    Rect src, dst;
    PlaceSkinImage(dest, fitMode, iw, ih, src, dst);
    const float alpha = FadeAlphaScale(transparency, dimmed);
    if (alpha < 0) {
        DrawPart(graphics, image, dst, src.X, src.Y, src.Width, src.Height, nullptr);
        return;
    }
    ImageAttributes attributes;
    SetFadeMatrix(attributes, alpha);
    DrawPart(graphics, image, dst, src.X, src.Y, src.Width, src.Height, &attributes);
}

void DrawImageThreePart(Graphics* graphics, Image* image, const RECT& dest, int transparency, BOOL dimmed,
                        BOOL threePart, int leftCap, int rightCap) {
    int iw, ih, dw, dh;
    if (!DrawableSizes(graphics, image, dest, iw, ih, dw, dh)) {
        return;
    }
    ImageAttributes attributes;
    const ImageAttributes* pAttributes = nullptr;
    if (const float alpha = FadeAlphaScale(transparency, dimmed); alpha >= 0) {
        SetFadeMatrix(attributes, alpha);
        pAttributes = &attributes;
    }
    if (dw == iw || !threePart) {
        DrawPart(graphics, image, Rect(dest.left, dest.top, dw, dh), 0, 0, iw, ih, pAttributes);
        return;
    }
    DrawPart(graphics, image, Rect(dest.left, dest.top, leftCap, dh), 0, 0, leftCap, ih, pAttributes);
    // The middle's destination reaches half a pixel past each boundary with a cap: drawn to the
    // boundary exactly, the column there was left undrawn at some places (a transparent seam).
    graphics->DrawImage(image,
                        RectF(REAL(dest.left + leftCap) - 0.5f, REAL(dest.top), REAL(dw - leftCap - rightCap) + 1.0f,
                              REAL(dh)),
                        REAL(leftCap), 0, REAL(iw - leftCap - rightCap), REAL(ih), UnitPixel, pAttributes);
    DrawPart(graphics, image, Rect(dest.right - rightCap, dest.top, rightCap, dh), iw - rightCap, 0, rightCap, ih,
             pAttributes);
}

void DrawImageSupersampled(Graphics* graphics, Image* image, const RECT& dest, int fitMode, int transparency,
                           BOOL dimmed, const GraphicsPath* clip) {
    if (graphics == nullptr || image == nullptr) {
        return;
    }
    const int dw = Width(dest);
    const int dh = Height(dest);
    if (dw <= 0 || dh <= 0) {
        return;
    }
    Bitmap big(3 * dw, 3 * dh, graphics);
    {
        Graphics g(&big);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        Matrix transform(3, 0, 0, 3, -3, -3);
        g.SetTransform(&transform);
        if (clip != nullptr) {
            g.SetClip(clip, CombineModeReplace);
        }
        DrawSkinImage(&g, image, RECT{0, 0, dw, dh}, fitMode, transparency, dimmed);
    }
    graphics->DrawImage(&big, Rect(dest.left, dest.top, dw, dh), 0, 0, 3 * dw, 3 * dh, UnitPixel);
}

void DrawImageShapeBlurred(Graphics* graphics, const Rect& rect, Bitmap* image, ARGB colour, int penWidth) {
    if (graphics == nullptr || image == nullptr || rect.Width / 5 <= 0 || rect.Height / 5 <= 0) {
        return;
    }
    Bitmap small(rect.Width / 5, rect.Height / 5, graphics);
    {
        Graphics g(&small);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        Matrix transform(0.2f, 0, 0, 0.2f, -0.2f, -0.2f);
        g.SetTransform(&transform);
        std::unique_ptr<GraphicsPath> path(PathFromKeyColour(image));
        Pen pen(Color(colour), static_cast<REAL>(penWidth));
        SolidBrush brush{Color(colour)};
        g.DrawPath(&pen, path.get());
        g.FillPath(&brush, path.get());
    }
    graphics->SetSmoothingMode(SmoothingModeAntiAlias);
    graphics->SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics->DrawImage(&small, rect);
    graphics->ResetTransform();
}

void DrawTextBlurred(Graphics* graphics, const Rect& rect, const wchar_t* text, const wchar_t* family, int size,
                     ARGB colour, int penWidth) {
    if (graphics == nullptr || text == nullptr || rect.Width / 5 <= 0 || rect.Height / 5 <= 0) {
        return;
    }
    Bitmap small(rect.Width / 5, rect.Height / 5, graphics);
    {
        Graphics g(&small);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        Matrix transform(0.202f, 0, 0, 0.202f, -0.2f, -0.2f);
        g.SetTransform(&transform);
        // An unknown family leaves the path empty.
        const FontFamily* pFamily = family != nullptr ? SkinFontFamily(family) : nullptr;
        GraphicsPath path;
        const StringFormat format; // the defaults; Wine's GDI+ refuses a null format here
        if (pFamily != nullptr) {
            path.AddString(text, -1, pFamily, FontStyleBold, static_cast<REAL>(size + 3),
                           PointF(0, static_cast<REAL>(rect.Height / 5)), &format);
        }
        Pen pen(Color(colour), static_cast<REAL>(penWidth));
        SolidBrush brush{Color(colour)};
        g.DrawPath(&pen, &path);
        g.FillPath(&brush, &path);
    }
    graphics->SetSmoothingMode(SmoothingModeAntiAlias);
    graphics->SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics->DrawImage(&small, rect);
}

void DrawTextToBitmap(Graphics* graphics, const wchar_t* text, const RECT& dest, const Font* font, const Brush* brush,
                      const StringFormat* format, const SIZE* size) {
    if (graphics == nullptr || text == nullptr) {
        return;
    }
    const int w = size != nullptr ? size->cx : Width(dest);
    const int h = size != nullptr ? size->cy : Height(dest);
    if (w <= 0 || h <= 0) {
        return;
    }
    const std::unique_ptr<Bitmap> bitmap(NewTextBitmap(text, w, h, font, brush, format));
    graphics->DrawImage(bitmap.get(), dest.left, dest.top, 0, 0, Width(dest), Height(dest), UnitPixel);
}

Bitmap* NewTextBitmap(const wchar_t* text, int w, int h, const Font* font, const Brush* brush,
                      const StringFormat* format) {
    auto* bitmap = new Bitmap(w, h, PixelFormat32bppARGB);
    {
        Graphics g(bitmap);
        g.SetTextRenderingHint(TextRenderingHintAntiAlias);
        g.DrawString(text, -1, font, RectF(0, 0, static_cast<REAL>(w), static_cast<REAL>(h)), format, brush);
    }
    return bitmap;
}

void DrawTextAt(Graphics* graphics, int x, int y, const wchar_t* text, const Font* font, const Brush* brush) {
    const SIZE size = MeasureText(graphics, text, font, 20);
    StringFormat format;
    format.SetAlignment(StringAlignmentNear);
    DrawTextToBitmap(graphics, text, RECT{x, y, x + size.cx, y + size.cy}, font, brush, &format);
}

void DrawTextEllipsis(Graphics* graphics, const wchar_t* text, const RECT& dest, const Font* font, const Brush* brush,
                      const StringFormat* format) {
    if (graphics == nullptr || text == nullptr) {
        return;
    }
    const std::wstring whole(text);
    if (whole.empty()) {
        return;
    }
    const int width = Width(dest);
    if (MeasureText(graphics, whole.c_str(), font, 0).cx <= width) {
        DrawTextToBitmap(graphics, whole.c_str(), dest, font, brush, format);
        return;
    }
    for (size_t n = whole.size() - 1; n >= 1; --n) {
        const std::wstring shortened = whole.substr(0, n) + L"...";
        if (MeasureText(graphics, shortened.c_str(), font, 0).cx <= width) {
            DrawTextToBitmap(graphics, shortened.c_str(), dest, font, brush, format);
            return;
        }
    }
}

namespace {

// What a measurement depends on: the font (family, em size, style, unit), the graphics' DPI, page
// unit and scale, text rendering hint and world transform, the text and how much of it, the
// layout rectangle and the format (none: format is -1).
struct MeasureKey {
    std::wstring family;
    REAL size;
    INT style;
    INT fontUnit;
    REAL dpiX, dpiY;
    INT pageUnit;
    REAL pageScale;
    INT hint;
    REAL transform[6];
    std::wstring text;
    INT length = -1;
    REAL layout[4] = {};
    INT format = -1;
    INT alignment = 0, lineAlignment = 0, trimming = 0;
    bool typographic = false;

    auto Tie() const {
        return std::tie(family, size, style, fontUnit, dpiX, dpiY, pageUnit, pageScale, hint, transform[0], transform[1],
                        transform[2], transform[3], transform[4], transform[5], text, length, layout[0], layout[1],
                        layout[2], layout[3], format, alignment, lineAlignment, trimming, typographic);
    }
    bool operator<(const MeasureKey& other) const { return Tie() < other.Tie(); }
};

// The measured bounds; cleared when it grows past kMaxMeasures (texts are the dictionary's and
// the device's names, far fewer).
constexpr size_t kMaxMeasures = 8192;

struct MeasureCache {
    std::mutex lock;
    std::map<MeasureKey, RectF> bounds;
};

MeasureCache& Measures() {
    static auto* const s_pCache = new MeasureCache;
    return *s_pCache;
}

// False when the font or the graphics cannot tell what the key needs.
bool MakeMeasureKey(Graphics* graphics, const Font* font, const wchar_t* text, MeasureKey& key) {
    if (font == nullptr) {
        return false;
    }
    FontFamily family;
    WCHAR name[LF_FACESIZE] = {};
    Matrix transform;
    if (font->GetFamily(&family) != Ok || family.GetFamilyName(name) != Ok || graphics->GetTransform(&transform) != Ok ||
        transform.GetElements(key.transform) != Ok) {
        return false;
    }
    key.family = name;
    key.size = font->GetSize();
    key.style = font->GetStyle();
    key.fontUnit = static_cast<INT>(font->GetUnit());
    key.dpiX = graphics->GetDpiX();
    key.dpiY = graphics->GetDpiY();
    key.pageUnit = static_cast<INT>(graphics->GetPageUnit());
    key.pageScale = graphics->GetPageScale();
    key.hint = static_cast<INT>(graphics->GetTextRenderingHint());
    key.text = text;
    return true;
}

// graphics->MeasureString's bounds, kept under the key (made by the caller, false: not kept).
RectF KeptMeasure(MeasureKey&& key, bool keyed, const std::function<RectF()>& measure) {
    MeasureCache& cache = Measures();
    if (keyed) {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.bounds.find(key);
        if (it != cache.bounds.end()) {
            return it->second;
        }
    }
    frame_trace::CostTimer timer(frame_trace::Cost::TextMeasure);
    const RectF bounds = measure();
    if (keyed) {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.bounds.size() >= kMaxMeasures) {
            cache.bounds.clear();
        }
        cache.bounds.emplace(std::move(key), bounds);
    }
    return bounds;
}

} // namespace

SIZE MeasureText(Graphics* graphics, const wchar_t* text, const Font* font, int extra) {
    if (graphics == nullptr || text == nullptr) {
        return SIZE{extra, 0};
    }
    MeasureKey key;
    const bool keyed = MakeMeasureKey(graphics, font, text, key);
    const RectF bounds = KeptMeasure(std::move(key), keyed, [&] {
        RectF measured;
        graphics->MeasureString(text, -1, font, RectF(0, 0, 0, 0), &measured);
        return measured;
    });
    return SIZE{static_cast<LONG>(bounds.Width + extra), static_cast<LONG>(bounds.Height)};
}

RectF MeasureTextIn(Graphics* graphics, const wchar_t* text, int length, const Font* font, const RectF& layout,
                    const StringFormat* format, bool typographic) {
    if (graphics == nullptr || text == nullptr || format == nullptr) {
        return RectF();
    }
    MeasureKey key;
    const bool keyed = MakeMeasureKey(graphics, font, text, key);
    key.length = length;
    key.layout[0] = layout.X;
    key.layout[1] = layout.Y;
    key.layout[2] = layout.Width;
    key.layout[3] = layout.Height;
    key.format = format->GetFormatFlags();
    key.alignment = static_cast<INT>(format->GetAlignment());
    key.lineAlignment = static_cast<INT>(format->GetLineAlignment());
    key.trimming = static_cast<INT>(format->GetTrimming());
    key.typographic = typographic;
    return KeptMeasure(std::move(key), keyed, [&] {
        RectF measured;
        graphics->MeasureString(text, length, font, layout, format, &measured);
        return measured;
    });
}

GraphicsPath* PathFromKeyColour(Bitmap* bitmap) {
    if (bitmap == nullptr) {
        return nullptr;
    }
    auto* path = new GraphicsPath();
    const int w = static_cast<int>(bitmap->GetWidth());
    const int h = static_cast<int>(bitmap->GetHeight());
    Color keyColour(0xFF000000);
    if (bitmap->GetPixel(0, 0, &keyColour) != Ok) {
        keyColour = Color(0xFF000000);
    }
    const ARGB key = keyColour.GetValue();
    if ((key >> 24) > 250) {
        path->AddRectangle(Rect(0, 0, w, h));
        return path;
    }
    Rect whole(0, 0, w, h);
    BitmapData data{};
    if (bitmap->LockBits(&whole, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok) {
        return path;
    }
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const ARGB*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
        int x = 0;
        while (x < w) {
            if (ColorEquals(row[x], key)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < w && !ColorEquals(row[x], key)) {
                ++x;
            }
            path->AddRectangle(Rect(start, y, x - start, 1));
        }
    }
    bitmap->UnlockBits(&data);
    return path;
}

BOOL ColorEquals(ARGB a, ARGB b) { return a == b; }

std::wstring GetFolderOfPath(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash + 1);
}

BOOL IsFloatEqual(float a, float b, float epsilon) {
    const float difference = a - b;
    return std::fabs(static_cast<double>(difference)) < static_cast<double>(epsilon);
}

void DrainMouseMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, 0x020E, PM_REMOVE)) {
    }
}

void SetRowTextFormat(Gdiplus::StringFormat& format) {
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
}
