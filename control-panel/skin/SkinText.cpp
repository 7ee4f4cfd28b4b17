/*
 * Draws text by way of finished bitmaps, so that GDI+ lays a text out once and later paints just
 * copy pixels. A request becomes a key of all that shapes the picture; an equal key is looked for
 * first in the caller's own pointer, then in a process-wide store, and a new bitmap is rendered
 * when both fail. The store drops its least recently used pictures to stay within a byte limit.
 * Lookup, rendering and drawing run under the store's one lock.
 */
#include "SkinText.h"

#include "CriticalLock.h"
#include "SkinCtrl.h"
#include "SkinDraw.h"

#include <list>
#include <map>
#include <tuple>

bool CTextPicture::Key::operator==(const Key& other) const {
    return text == other.text && font == other.font && colour == other.colour && formatFlags == other.formatFlags &&
           hAlign == other.hAlign && vAlign == other.vAlign && width == other.width && height == other.height &&
           trimming == other.trimming && typographic == other.typographic;
}

// The order for the map in TextPictures. It must compare the same fields as operator==: a field
// left out here would make the map return the picture of a different key.
bool CTextPicture::Key::operator<(const Key& other) const {
    return std::tie(text, font, colour, formatFlags, hAlign, vAlign, width, height, trimming, typographic) <
           std::tie(other.text, other.font, other.colour, other.formatFlags, other.hAlign, other.vAlign, other.width,
                    other.height, other.trimming, other.typographic);
}

namespace {

// The pictures last used, most recent first, up to kKeptBytes of pixels. A picture is drawn
// under the lock: a GDI+ image is not to be used by two threads at once, and compositions run
// off the window thread too.
constexpr size_t kKeptBytes = 8u << 20;

// The three containers describe the same set of pictures: byKey holds iterators into recent, and
// bytes is the sum of PictureBytes over it. A change to one must be made to the others under the
// lock.
struct TextPictures {
    CCriticalLock lock;
    std::list<std::shared_ptr<CTextPicture>> recent;
    std::map<CTextPicture::Key, std::list<std::shared_ptr<CTextPicture>>::iterator> byKey;
    size_t bytes = 0;
};

// Never destroyed at exit: the bitmaps must go before GdiplusShutdown (ReleaseTextPictures).
TextPictures& Pictures() {
    static auto* const s_pPictures = new TextPictures;
    return *s_pPictures;
}

size_t PictureBytes(const CTextPicture::Key& key) {
    return static_cast<size_t>(key.width) * static_cast<size_t>(key.height) * 4;
}

// Under the lock: the kept picture of the key, made when there is none.
std::shared_ptr<CTextPicture> FindOrMakePicture(TextPictures& pictures, CTextPicture::Key&& key) {
    auto found = pictures.byKey.find(key);
    if (found != pictures.byKey.end()) {
        // splice moves the node without invalidating its iterator, so the entry in byKey stays
        // right and needs no update.
        pictures.recent.splice(pictures.recent.begin(), pictures.recent, found->second);
        return *found->second;
    }
    Gdiplus::SolidBrush brush{Gdiplus::Color(key.colour)};
    std::unique_ptr<Gdiplus::StringFormat> format(key.typographic ? Gdiplus::StringFormat::GenericTypographic()->Clone()
                                                                  : new Gdiplus::StringFormat(key.formatFlags));
    // This replaces the flags of the typographic clone too, so a caller who wants those of
    // GenericTypographic must include them in the key.
    format->SetFormatFlags(key.formatFlags);
    format->SetAlignment(static_cast<Gdiplus::StringAlignment>(key.hAlign));
    format->SetLineAlignment(static_cast<Gdiplus::StringAlignment>(key.vAlign));
    format->SetTrimming(static_cast<Gdiplus::StringTrimming>(key.trimming));
    std::unique_ptr<Gdiplus::Bitmap> bitmap(
        NewTextBitmap(key.text.c_str(), key.width, key.height, key.font, &brush, format.get()));
    // The key is moved away here, after the rendering has read it; from now on picture->key is the
    // one to use.
    auto picture = std::make_shared<CTextPicture>(CTextPicture{std::move(key), std::move(bitmap)});
    const size_t bytes = PictureBytes(picture->key);
    // Makes room before adding. A 400 by 100 picture counts 160,000 bytes, so 52 of them fit in
    // 8,388,608 and the 53rd pushes out the oldest.
    while (!pictures.recent.empty() && pictures.bytes + bytes > kKeptBytes) {
        const CTextPicture::Key& oldest = pictures.recent.back()->key;
        pictures.bytes -= PictureBytes(oldest);
        // oldest refers into the list's last picture, so the map entry goes first and the picture
        // after it.
        pictures.byKey.erase(oldest);
        pictures.recent.pop_back();
    }
    // A picture larger than the whole limit is not stored; it lives as long as the caller's
    // pointer to it.
    if (bytes <= kKeptBytes) {
        pictures.recent.push_front(picture);
        pictures.byKey.emplace(picture->key, pictures.recent.begin());
        pictures.bytes += bytes;
    }
    return picture;
}

} // namespace

void ReleaseTextPictures() {
    TextPictures& pictures = Pictures();
    CCriticalLockGuard guard(pictures.lock);
    // This drops the store's share alone: a picture that a caller still holds lives on until that
    // pointer goes.
    pictures.byKey.clear();
    pictures.recent.clear();
    pictures.bytes = 0;
}

void DrawControlText(Gdiplus::Graphics* graphics, const CxSkinCtrl& ctrl, const RECT& rect, Gdiplus::ARGB colour,
                     INT formatFlags, const SIZE* surface) {
    const int w = surface != nullptr ? surface->cx : rect.right - rect.left;
    const int h = surface != nullptr ? surface->cy : rect.bottom - rect.top;
    if (graphics == nullptr || w <= 0 || h <= 0) {
        return;
    }
    CTextPicture::Key key{ctrl.GetText(),
                          ctrl.ControlFont(ctrl.GetFontStyle()),
                          colour,
                          formatFlags,
                          ctrl.GetTextHorizontalAlignment(),
                          ctrl.GetTextVerticalAlignment(),
                          w,
                          h};
    DrawTextPicture(graphics, std::move(key), rect, ctrl.TextPicture());
}

void DrawTextPicture(Gdiplus::Graphics* graphics, CTextPicture::Key&& key, const RECT& rect,
                     std::shared_ptr<CTextPicture>& kept) {
    if (graphics == nullptr || key.text.empty() || key.width <= 0 || key.height <= 0) {
        return;
    }
    TextPictures& pictures = Pictures();
    CCriticalLockGuard guard(pictures.lock);
    // Comparing with the caller's picture first saves the map lookup on a plain repaint.
    if (kept == nullptr || !(kept->key == key)) {
        kept = FindOrMakePicture(pictures, std::move(key));
    }
    // Takes the part of the picture from its top-left corner that is as large as rect: with a 200
    // by 40 surface and a 120 by 20 rect, the rest is cut off.
    graphics->DrawImage(kept->bitmap.get(), rect.left, rect.top, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                        Gdiplus::UnitPixel);
}
