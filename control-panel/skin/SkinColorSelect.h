// CxSkinColorSelect: picks a colour from a hue and saturation field and a luminance bar, with a
// square that previews it. Colours are hue, saturation and luminance on a 0..240 scale and are
// reported as GDI COLORREF (0x00BBGGRR) with the control's name: final 0 while a drag changes
// the colour, 1 when the button is released after a drag.
//
// The layout is fixed in client pixels, whatever the control's size: the field at columns
// 0..176, rows 3..176, the bar at 191..200 x 4..177 (hit at 190..199 x 3..176), the preview at
// 221..285 x 4..68. Field, marker, bar and preview are drawn into a surface of the client size
// and computed pixel by pixel at every drawing; what falls outside the surface is not drawn.
#pragma once

#include "SkinCtrl.h"

#include <gdiplus.h>

#include <string>

class IxSkinColorSelect {
public:
    // Throws CxSkinControlsException, leaving no content picture, when the path gives none.
    virtual BOOL SetContentImage(const std::wstring& path) = 0;

protected:
    virtual ~IxSkinColorSelect() = default;
};

struct SkinHsl {
    double hue;
    double saturation;
    double luminance;
};

// 0..240 each, fractions kept.
SkinHsl ColorToHsl(COLORREF colour);
// hue, saturation and luminance 0..240 to 0x00BBGGRR.
COLORREF HslToColor(double hue, double saturation, double luminance);

class CxSkinColorSelect : public CxSkinCtrl, public virtual IxSkinColorSelect {
    DECLARE_DYNAMIC(CxSkinColorSelect)
public:
    CxSkinColorSelect();
    ~CxSkinColorSelect() override;

    BOOL SetContentImage(const std::wstring& path) override;

    BOOL Create() override;
    using CxSkinCtrl::Create;
    void Draw(CDC* pDC, const RECT* lpClip) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;

    void SetListener(IxSkinColorSelectListener* pListener) { m_pListener = pListener; }
    IxSkinColorSelectListener* GetListener() const { return m_pListener; }
    COLORREF GetColor() const { return m_colour; }
    int GetHue() const { return m_nHue; }
    int GetSaturation() const { return m_nSaturation; }
    int GetLuminance() const { return m_nLuminance; }
    POINT GetMarkerPoint() const { return m_marker; }
    int GetLuminanceOffset() const { return m_nLuminanceOffset; }
    BOOL IsFieldDrag() const { return m_bFieldDrag; }
    BOOL IsBarDrag() const { return m_bBarDrag; }
    Gdiplus::Bitmap* GetContentImage() const { return m_pContent; }
    Gdiplus::Bitmap* GetSurface() const { return m_pSurface; }

private:
    void PickField(POINT pt);
    void PickLuminance(int y);
    void DrawSurface();
    void NotifyChanged(int nFinal);

    IxSkinColorSelectListener* m_pListener = nullptr;
    Gdiplus::Bitmap* m_pContent = nullptr;
    std::wstring m_strContentPath;
    Gdiplus::Bitmap* m_pSurface = nullptr;
    RECT m_rcField{0, 3, 177, 177};
    RECT m_rcBar{190, 3, 200, 177};
    int m_nBarLeft = 190;
    int m_nBarTop = 3;
    POINT m_marker{0, 3};
    int m_nLuminanceOffset = 87;
    COLORREF m_colour = 0x000000FF;
    BYTE m_nHue = 0;
    BYTE m_nSaturation = 240;
    BYTE m_nLuminance = 120;
    BOOL m_bBarDrag = FALSE;
    BOOL m_bFieldDrag = FALSE;
};
