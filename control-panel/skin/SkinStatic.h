// CxSkinStatic: static text and image. Shows a content image (or its background colour), an
// optional text and optional one-pixel frame lines, and sizes itself from its image or its
// text when the markup gives no size. With m_bPickColor it is a screen colour picker: a press
// switches to the colour-picking cursor (program cursor resource 129) and, while the button is
// held, every mouse move reports the screen pixel under the cursor to its listener.
#pragma once

#include "SkinCtrl.h"

#include <string>

namespace Gdiplus {
class Bitmap;
}

// The program's cursor resource shown while picking a colour.
constexpr UINT IDC_SKIN_PICK_COLOR = 129;
// Text format flag word that keeps the text on one line (GDI+'s StringFormatFlagsNoWrap).
constexpr INT SKIN_TEXT_NOWRAP = 0x1000;

class IxSkinStatic {
public:
    // Deletes the current image and loads path; a path that gives no image (the empty one
    // too) throws CxSkinControlsException*, leaving no image.
    virtual void SetContentImage(std::wstring path) = 0;
    // GDI+ string format flags of the text: 0 wraps, SKIN_TEXT_NOWRAP keeps one line. TRUE.
    virtual BOOL SetTextWrapping(INT nFlags) = 0;

protected:
    virtual ~IxSkinStatic() = default;
};

class CxSkinStatic : public CxSkinCtrl, public virtual IxSkinStatic {
public:
    CxSkinStatic() = default;
    ~CxSkinStatic() override;

    void SetContentImage(std::wstring path) override;
    BOOL SetTextWrapping(INT nFlags) override {
        m_nTextFormatFlags = nFlags;
        return TRUE;
    }

    void SetBorderLineColor(Gdiplus::ARGB colour) { m_borderColour = colour; }
    // "left,top,right,bottom": each non-zero value switches that side's line on. A text that
    // does not split into exactly four pieces is ignored.
    void SetBorderLine(const std::wstring& text);
    // Copies the control's snapshot, when there is one, to pDC at (0, 0) with the client size.
    void DrawCached(CDC* pDC);

    // Places the layer, takes the static listener of the handler above it, measures the text
    // and sizes an empty rectangle from the image or the text.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    void Draw(CDC* pDC, const RECT* lpClip) override;
    // The content image where it is drawn 1:1 and opaque (no clip wedge, enabled, no transparency).
    BOOL GetOpaqueRect(RECT* lpRect) override;
    // Border lines lie on the pixels just outside the rectangle.
    void GetDrawRect(RECT* lpRect) override;
    // Not hit by the dialog's own press test (bDeep), so a static placed directly in a dialog
    // drags the window like its background.
    BOOL HitTest(POINT pt, BOOL bDeep) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;

    // A new static created at this one's rectangle with its text, font and frame.
    CxSkinCtrl* Clone() override;
    // The control base's copy, then the text wrapping and the frame for a static target.
    void CopyTo(CxSkinCtrl* pTarget);

    // Image fitting mode of the content image (SkinFitMode); the markup's "Stretch".
    void SetStretchMode(int nMode) { m_nStretchMode = nMode; }
    int GetStretchMode() const { return m_nStretchMode; }
    INT GetTextWrapping() const { return m_nTextFormatFlags; }
    Gdiplus::ARGB GetBorderLineColor() const { return m_borderColour; }
    const std::wstring& GetBorderLine() const { return m_strBorder; }
    RECT GetBorderSides() const { return m_border; }
    Gdiplus::Bitmap* GetContentImage() const { return m_pContentImage; }
    BOOL IsPicking() const { return m_bPicking; }
    // The measured text size (each at most 600 by 400).
    SIZE GetMeasuredTextSize() const { return SIZE{GetTextPoint().x, GetTextPoint().y}; }

    // Colour picking allowed; written directly by the markup.
    BOOL m_bPickColor = FALSE;

private:
    // MeasureText capped at 600 by 400, stored as the measured text size.
    SIZE MeasureCapped();

    Gdiplus::Bitmap* m_pContentImage = nullptr;
    INT m_nTextFormatFlags = SKIN_TEXT_NOWRAP;
    Gdiplus::ARGB m_borderColour = 0xFFFFFFFF;
    std::wstring m_strBorder;
    RECT m_border{0, 0, 0, 0};
    BOOL m_bPicking = FALSE;
    IxSkinStaticListener* m_pListener = nullptr;
    int m_nStretchMode = 0;
};

// The colour (0x00BBGGRR) of the screen pixel at pt (screen coordinates), read through a
// display context with CAPTUREBLT; CLR_INVALID when it cannot be read.
COLORREF ReadScreenPixel(POINT pt);
// What a colour pick reads the screen with; null restores ReadScreenPixel (for tests).
using ScreenPixelReader = COLORREF (*)(POINT pt);
void SetScreenPixelReader(ScreenPixelReader pReader);
