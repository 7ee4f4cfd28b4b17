#include "SkinText.h"

#include "SkinCtrl.h"
#include "SkinDraw.h"


void DrawControlText(Gdiplus::Graphics* graphics, const CxSkinCtrl& ctrl, const RECT& rect, Gdiplus::ARGB colour,
                     INT formatFlags, const SIZE* surface) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
    Gdiplus::StringFormat format(formatFlags);
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(ctrl.GetTextHorizontalAlignment()));
    format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(ctrl.GetTextVerticalAlignment()));
    DrawTextToBitmap(graphics, ctrl.GetText().c_str(), rect, ctrl.ControlFont(ctrl.GetFontStyle()), &brush, &format, surface);
}
