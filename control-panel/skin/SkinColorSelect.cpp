/*
 * Lets the user choose a colour from a hue and saturation field and a luminance bar, and shows it
 * in a preview square. A press starts a drag in one of the two areas, PickField or PickLuminance
 * turns the point into the current colour, and NotifyChanged redraws and tells the listener. Hue,
 * saturation and luminance run from 0 to 240, and ColorToHsl and HslToColor convert them to and
 * from RGB. Draw lays the content image or background down first, then the pixels that DrawSurface
 * computes, then the arrows beside the bar.
 */
#include "SkinColorSelect.h"
#include "SkinGraphics.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "markup/TextFormat.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CxSkinColorSelect, CxSkinCtrl)

namespace {

constexpr Gdiplus::ARGB kArrowColour = 0xFFD3D3D3;

// COLORREF keeps red in the low byte and ARGB keeps blue there, so the two change places: RGB(255,
// 128, 0) is 0x000080FF and becomes 0xFFFF8000.
Gdiplus::ARGB Opaque(COLORREF c) {
    return 0xFF000000u | (static_cast<Gdiplus::ARGB>(GetRValue(c)) << 16) |
           (static_cast<Gdiplus::ARGB>(GetGValue(c)) << 8) | GetBValue(c);
}

// Gives one colour channel between m1 (lowest) and m2 (highest) for a hue t in turns: it rises
// over the first sixth, holds m2 up to a half, falls until two thirds and then stays at m1. One
// wrap is enough, as HslToColor shifts a hue of 0 to 1 by a third at most.
double HueValue(double m1, double m2, double t) {
    if (t < 0) {
        t += 1;
    } else if (t > 1) {
        t -= 1;
    }
    if (6 * t < 1) {
        return m1 + (m2 - m1) * 6 * t;
    }
    if (2 * t < 1) {
        return m2;
    }
    if (3 * t < 2) {
        return m1 + (m2 - m1) * (2.0 / 3.0 - t) * 6;
    }
    return m1;
}

// trunc(v x 255) modulo 256.
BYTE Component(double v) {
    // Truncates, so 0.5 gives 127. A value above 1 wraps instead of stopping at 255, so 1.01 gives
    // 1; callers have to keep their input in range.
    return static_cast<BYTE>(static_cast<int>(v * 255) & 0xFF);
}

// Writes into a locked 32-bit surface; pixels outside it are left out.
class SurfaceWriter {
public:
    explicit SurfaceWriter(Gdiplus::Bitmap* pBitmap) : m_pBitmap(pBitmap) {
        if (pBitmap == nullptr) {
            return;
        }
        m_w = static_cast<int>(pBitmap->GetWidth());
        m_h = static_cast<int>(pBitmap->GetHeight());
        Gdiplus::Rect all(0, 0, m_w, m_h);
        // If the lock fails, or there is no bitmap, m_bLocked stays false and Set does nothing.
        m_bLocked = pBitmap->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                                      PixelFormat32bppARGB, &m_data) == Gdiplus::Ok;
    }
    ~SurfaceWriter() {
        if (m_bLocked) {
            m_pBitmap->UnlockBits(&m_data);
        }
    }
    // A copy would unlock the same bitmap a second time.
    SurfaceWriter(const SurfaceWriter&) = delete;
    SurfaceWriter& operator=(const SurfaceWriter&) = delete;

    void Set(int x, int y, Gdiplus::ARGB argb) {
        if (!m_bLocked || x < 0 || y < 0 || x >= m_w || y >= m_h) {
            return;
        }
        // Stride counts bytes, so the row is found on a byte pointer before the cast to pixels.
        auto* row = reinterpret_cast<Gdiplus::ARGB*>(static_cast<BYTE*>(m_data.Scan0) + y * m_data.Stride);
        row[x] = argb;
    }

private:
    Gdiplus::Bitmap* m_pBitmap;
    Gdiplus::BitmapData m_data{};
    bool m_bLocked = false;
    int m_w = 0;
    int m_h = 0;
};

} // namespace

SkinHsl ColorToHsl(COLORREF colour) {
    const double r = GetRValue(colour) / 255.0;
    const double g = GetGValue(colour) / 255.0;
    const double b = GetBValue(colour) / 255.0;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    // Greys have no hue, and d would be 0 in the divisions below.
    if (mx == mn) {
        return SkinHsl{0, 0, l * 240};
    }
    const double d = mx - mn;
    const double s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double h = 0;
    if (r == mx) {
        h = (g - b) / d;
    } else if (g == mx) {
        h = 2 + (b - r) / d;
    } else {
        h = 4 + (r - g) / d;
    }
    h /= 6;
    // Reds that lean to blue come out negative and are turned once round: RGB(255, 0, 128) gives
    // about -0.084, then 0.916, a hue of about 220.
    if (h < 0) {
        h += 1;
    }
    return SkinHsl{h * 240, s * 240, l * 240};
}

COLORREF HslToColor(double hue, double saturation, double luminance) {
    const double h = hue / 240;
    const double s = saturation / 240;
    const double l = luminance / 240;
    if (s == 0) {
        const BYTE grey = Component(l);
        return RGB(grey, grey, grey);
    }
    // For hue 0, saturation 240 and luminance 120, m2 is 1 and m1 is 0, which gives RGB(255, 0,
    // 0).
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    return RGB(Component(HueValue(m1, m2, h + 1.0 / 3)), Component(HueValue(m1, m2, h)),
               Component(HueValue(m1, m2, h - 1.0 / 3)));
}

CxSkinColorSelect::CxSkinColorSelect() = default;

CxSkinColorSelect::~CxSkinColorSelect() {
    delete m_pContent;
    delete m_pSurface;
}

BOOL CxSkinColorSelect::SetContentImage(const std::wstring& path) {
    delete m_pContent;
    m_pContent = LoadSkinImage(path);
    // Stored before the check, so after a failed load the path names the file that failed while
    // m_pContent is null.
    m_strContentPath = path;
    if (m_pContent == nullptr) {
        throw new CxSkinControlsException(
            FormatString(L"SetSkin: failed to load content image (%s)!", path.c_str()).c_str());
    }
    return TRUE;
}

BOOL CxSkinColorSelect::Create() {
    RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    if (!CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID)) {
        return FALSE;
    }
    // Cleared first, so that no earlier listener remains when the parent is not a skin object.
    m_pListener = nullptr;
    if (auto* pParent = dynamic_cast<CxSkinObject*>(GetParentObject())) {
        m_pListener = pParent->FindHandler();
    }
    if (::IsRectEmpty(&rc) && m_pContent != nullptr) {
        // Only the missing dimension comes from the image: 200 by 0 with a 290 by 180 image
        // becomes 200 by 180.
        if (m_nWidth == 0) {
            m_nWidth = static_cast<int>(m_pContent->GetWidth());
        }
        if (m_nHeight == 0) {
            m_nHeight = static_cast<int>(m_pContent->GetHeight());
        }
        rc = RECT{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
        MoveWindow(&rc, FALSE);
    }
    RECT client;
    GetClientRect(&client);
    delete m_pSurface;
    m_pSurface = nullptr;
    // An empty control gets no surface, and Draw then leaves out the field, bar and preview.
    if (client.right > 0 && client.bottom > 0) {
        m_pSurface = new Gdiplus::Bitmap(client.right, client.bottom, PixelFormat32bppARGB);
    }
    IxSkinCtrl* pCtrl = this;
    pCtrl->InitTransformAndToolTip();
    return TRUE;
}

void CxSkinColorSelect::PickField(POINT pt) {
    // Hue stops at 239 because 240 is a full turn and the same red as 0: x = 88 gives 119 and x =
    // 177 is cut from 240 to 239.
    m_nHue = static_cast<BYTE>(std::min(pt.x * 239 / 176, 239L));
    // Saturation is 240 at row 3, where the painted field starts, and 0 at row 176.
    m_nSaturation = static_cast<BYTE>(std::min((176 - pt.y) * 240 / 173, 240L));
    m_colour = HslToColor(m_nHue, m_nSaturation, m_nLuminance);
    m_marker = pt;
}

void CxSkinColorSelect::PickLuminance(int y) {
    // Clamping lets a drag go on above or below the bar. Offset 0 gives luminance 240, 87 gives
    // 120 and 173 gives 1.
    m_nLuminanceOffset = std::clamp(y, 0, 173);
    m_nLuminance = static_cast<BYTE>(std::min((174 - m_nLuminanceOffset) * 240 / 174, 240));
    m_colour = HslToColor(m_nHue, m_nSaturation, m_nLuminance);
}

void CxSkinColorSelect::NotifyChanged(int nFinal) {
    Redraw(FALSE);
    if (m_pListener != nullptr) {
        m_pListener->OnColorChanged(GetName(), m_colour, nFinal);
    }
}

// Picks without notifying; a press and release without a move is reported once, by OnLButtonUp.
void CxSkinColorSelect::OnLButtonDown(UINT nFlags, POINT pt) {
    if (::PtInRect(&m_rcField, pt)) {
        PickField(pt);
        m_bFieldDrag = TRUE;
    } else if (::PtInRect(&m_rcBar, pt)) {
        PickLuminance(pt.y);
        m_bBarDrag = TRUE;
    }
    CxSkinCtrl::OnLButtonDown(nFlags, pt);
}

void CxSkinColorSelect::OnMouseMove(UINT nFlags, POINT pt) {
    bool bChanged = false;
    // A field drag pauses while the pointer is off the field, whereas a bar drag goes on anywhere.
    if (m_bFieldDrag && ::PtInRect(&m_rcField, pt)) {
        PickField(pt);
        bChanged = true;
    } else if (m_bBarDrag) {
        PickLuminance(pt.y);
        bChanged = true;
    }
    if (bChanged) {
        NotifyChanged(0);
    }
    CLayerWnd::OnMouseMove(nFlags, pt);
}

void CxSkinColorSelect::OnLButtonUp(UINT nFlags, POINT pt) {
    if (m_bFieldDrag || m_bBarDrag) {
        m_bFieldDrag = FALSE;
        m_bBarDrag = FALSE;
        // Reports the last picked colour as final (1, against 0 during the drag); the release
        // point itself is not picked.
        NotifyChanged(1);
    }
    CxSkinCtrl::OnLButtonUp(nFlags, pt);
}

void CxSkinColorSelect::DrawSurface() {
    SurfaceWriter surface(m_pSurface);
    for (int row = 3; row <= 176; ++row) {
        const double saturation = (176 - row) * 240.0 / 173;
        for (int x = 0; x <= 176; ++x) {
            // Painted at the fixed luminance 120, so the field looks the same wherever the bar
            // stands; the picked colour uses the current luminance.
            surface.Set(x, row, Opaque(HslToColor(x * 240.0 / 176, saturation, 120)));
        }
    }
    m_marker.x = std::clamp(m_marker.x, 0L, 177L);
    m_marker.y = std::clamp(m_marker.y, 3L, 175L);
    const Gdiplus::ARGB markerColour = Opaque(::GetSysColor(COLOR_WINDOW));
    auto markerPixel = [&](int cx, int cy) {
        const POINT p{m_marker.x - 9 + cx, m_marker.y - 9 + cy};
        if (::PtInRect(&m_rcField, p)) {
            surface.Set(p.x, p.y, markerColour);
        }
    };
    // Four arms, each 3 pixels wide and 5 long, reach from 5 to 9 pixels off the marker point, so
    // the picked spot stays visible between them.
    for (int a = 0; a < 5; ++a) {
        for (int b = 8; b <= 10; ++b) {
            markerPixel(b, a);      // top
            markerPixel(b, a + 14); // bottom
            markerPixel(a, b);      // left
            markerPixel(a + 14, b); // right
        }
    }
    // Taken from the colour itself, so a grey, black or white one gives a bar of plain greys. The
    // limits at 240 keep rounding from pushing HslToColor out of range.
    const SkinHsl current = ColorToHsl(m_colour);
    const double hue = std::min(current.hue, 240.0);
    const double saturation = std::min(current.saturation, 240.0);
    for (int i = 0; i <= 173; ++i) {
        const Gdiplus::ARGB c = Opaque(HslToColor(hue, saturation, i * 240.0 / 173));
        for (int x = 191; x <= 200; ++x) {
            // Runs upwards, from black at row 177 to white at row 4.
            surface.Set(x, 177 - i, c);
        }
    }
    const Gdiplus::ARGB preview = Opaque(m_colour);
    for (int y = 4; y <= 68; ++y) {
        for (int x = 221; x <= 285; ++x) {
            surface.Set(x, y, preview);
        }
    }
}

void CxSkinColorSelect::Draw(CDC* pDC, const RECT*) {
    CSkinGraphics target(pDC);
    Gdiplus::Graphics* pGraphics = &target.Get();
    PrepareGraphics(pGraphics);
    RECT client;
    GetClientRect(&client);
    const BOOL bDimmed = CLayerWnd::IsEnabled(TRUE) ? FALSE : TRUE;
    if (m_pContent != nullptr) {
        if (GetClipPath() != nullptr) {
            DrawImageSupersampled(pGraphics, m_pContent, client, static_cast<int>(GetBackgroundStretch()), 0,
                                  bDimmed, GetClipPath());
        } else {
            DrawSkinImage(pGraphics, m_pContent, client, static_cast<int>(GetBackgroundStretch()), 0,
                          bDimmed);
        }
    } else if (HasBackground()) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(GetBackground())};
        pGraphics->FillRectangle(&brush, 0, 0, client.right, client.bottom);
    }
    if (m_pSurface != nullptr) {
        // The writer unlocks the bitmap when DrawSurface returns, which has to happen before GDI+
        // can draw it. Each draw computes all 177 by 174 field pixels anew.
        DrawSurface();
        // The size is given in pixels because GDI+ would otherwise scale by the bitmap's
        // resolution.
        pGraphics->DrawImage(m_pSurface, 0, 0, static_cast<INT>(m_pSurface->GetWidth()),
                             static_cast<INT>(m_pSurface->GetHeight()));
    }
    Gdiplus::SolidBrush arrowBrush{Gdiplus::Color(kArrowColour)};
    const int y = m_nBarTop + m_nLuminanceOffset;
    // The tips stand at x = 189 and 202, just clear of the bar's columns 191 to 200.
    const Gdiplus::Point left[3] = {{189, y}, {182, y - 3}, {182, y + 3}};
    const Gdiplus::Point right[3] = {{202, y}, {209, y - 3}, {209, y + 3}};
    pGraphics->FillPolygon(&arrowBrush, left, 3);
    pGraphics->FillPolygon(&arrowBrush, right, 3);
    EndGraphics(pGraphics);
}
