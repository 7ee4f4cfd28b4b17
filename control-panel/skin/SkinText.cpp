#include "SkinText.h"

#include "SkinCtrl.h"
#include "SkinDraw.h"

bool CTextPicture::Key::operator==(const Key& other) const {
    return text == other.text && font == other.font && colour == other.colour && formatFlags == other.formatFlags &&
           hAlign == other.hAlign && vAlign == other.vAlign && width == other.width && height == other.height;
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
    std::unique_ptr<CTextPicture>& picture = ctrl.TextPicture();
    if (picture == nullptr || !(picture->key == key)) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
        Gdiplus::StringFormat format(formatFlags);
        format.SetAlignment(static_cast<Gdiplus::StringAlignment>(key.hAlign));
        format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(key.vAlign));
        std::unique_ptr<Gdiplus::Bitmap> bitmap(NewTextBitmap(key.text.c_str(), w, h, key.font, &brush, &format));
        picture = std::make_unique<CTextPicture>(CTextPicture{std::move(key), std::move(bitmap)});
    }
    graphics->DrawImage(picture->bitmap.get(), rect.left, rect.top, 0, 0, rect.right - rect.left,
                        rect.bottom - rect.top, Gdiplus::UnitPixel);
}
