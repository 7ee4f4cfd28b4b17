#include "SkinText.h"

#include "SkinCtrl.h"
#include "SkinDraw.h"

std::unique_ptr<Gdiplus::Font> CreateControlFont(const CxSkinCtrl& ctrl) {
    const auto size = static_cast<Gdiplus::REAL>(ctrl.GetFontSize());
    Gdiplus::FontFamily family(ctrl.GetFontFamily().c_str());
    if (family.GetLastStatus() == Gdiplus::Ok) {
        return std::make_unique<Gdiplus::Font>(&family, size, ctrl.GetFontStyle(), Gdiplus::UnitPoint);
    }
    return std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(), size, ctrl.GetFontStyle(),
                                           Gdiplus::UnitPoint);
}

void DrawControlText(Gdiplus::Graphics* graphics, const CxSkinCtrl& ctrl, const RECT& rect, Gdiplus::ARGB colour,
                     INT formatFlags, const SIZE* surface) {
    const std::unique_ptr<Gdiplus::Font> font = CreateControlFont(ctrl);
    Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
    Gdiplus::StringFormat format(formatFlags);
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(ctrl.GetTextHorizontalAlignment()));
    format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(ctrl.GetTextVerticalAlignment()));
    DrawTextToBitmap(graphics, ctrl.GetText().c_str(), rect, font.get(), &brush, &format, surface);
}
