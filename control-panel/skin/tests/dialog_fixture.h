// Helpers of the layered and skinned dialog tests: a layer that fills itself with one
// colour, PNG files written with GDI+, and reading pixels of a composed frame.
#pragma once

#include "gdiplus_session.h"

#include "../../markup/tests/temp_folder.h"
#include "skin/LayerDialog.h"

#include <memory>
#include <string>

namespace skin_test {

// A control-like layer that fills its rectangle with one ARGB colour through GDI+.
class FillLayer : public CLayerWnd {
public:
    FillLayer(RECT r, CLayerWnd* parent, Gdiplus::ARGB colour) : colour(colour) { Create(&r, parent, 0); }
    BOOL IsContainer() override { return FALSE; }
    void Draw(CDC* pDC, const RECT*) override {
        ++draws;
        Gdiplus::Graphics graphics(pDC->m_hDC);
        Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
        RECT r;
        GetClientRect(&r);
        graphics.FillRectangle(&brush, 0, 0, r.right, r.bottom);
    }
    Gdiplus::ARGB colour;
    int draws = 0;
};

// A w x h PNG whose left half is `left` and right half `right`.
inline std::wstring WritePng(const TempFolder& folder, const std::wstring& name, int w, int h, Gdiplus::ARGB left,
                             Gdiplus::ARGB right) {
    Gdiplus::Bitmap bitmap(w, h, PixelFormat32bppARGB);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bitmap.SetPixel(x, y, Gdiplus::Color(x < w / 2 ? left : right));
        }
    }
    // The PNG encoder.
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    const std::wstring path = folder.Path(name);
    bitmap.Save(path.c_str(), &png, nullptr);
    return path;
}

inline DWORD PixelAt(const CLayerDialog& dialog, int x, int y) {
    const std::vector<DWORD> pixels = dialog.GetWindowPixels();
    const SIZE size = dialog.GetLayerSize();
    return pixels.at(static_cast<size_t>(y) * static_cast<size_t>(size.cx) + static_cast<size_t>(x));
}

// Each channel of a and b within tolerance.
inline bool NearPixel(DWORD a, DWORD b, int tolerance = 2) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (ca - cb > tolerance || cb - ca > tolerance) {
            return false;
        }
    }
    return true;
}

} // namespace skin_test
