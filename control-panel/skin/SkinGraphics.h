// GDI+ drawing on the composition's memory DCs. Through an HDC, Wine's GDI+ draws every image
// and fill into a temporary bitmap and blends that back with GDI (about ten times the cost of
// the drawing itself); on a bitmap it draws on the pixels. A CPixelDC knows where the pixels of
// its 32-bit DIB are, so CSkinGraphics draws on them directly.
#pragma once

#include "afx/afxwin.h"
#include <gdiplus.h>

#include <memory>

// A top-down 32-bit DIB section compatible with hPattern, its rows at *ppBits; null on failure.
HBITMAP CreateTopDownDib(HDC hPattern, int nWidth, int nHeight, void** ppBits);

// A memory DC whose maker selected a 32-bit premultiplied DIB in it and said where its rows are.
class CPixelDC : public CDC {
public:
    // The rows of the selected DIB (top-down or bottom-up); null bits: none known.
    void SetPixels(void* pBits, int nWidth, int nHeight, BOOL bTopDown);
    void ClearPixels() { SetPixels(nullptr, 0, 0, TRUE); }

    BOOL HasPixels() const { return m_pBits != nullptr; }
    BYTE* PixelRow(int y) const;
    int PixelWidth() const { return m_nWidth; }
    int PixelHeight() const { return m_nHeight; }
    // Bytes from one row to the next below it (negative for bottom-up rows).
    int PixelStride() const { return m_bTopDown ? m_nWidth * 4 : -m_nWidth * 4; }
    // The pixels as a GDI+ bitmap on them, made at the first call (a bitmap costs more to make
    // than most drawings); null without pixels or when GDI+ refuses it.
    Gdiplus::Bitmap* PixelBitmap();

private:
    std::unique_ptr<Gdiplus::Bitmap> m_pPixelBitmap;
    BYTE* m_pBits = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    BOOL m_bTopDown = TRUE;
};

// A GDI+ graphics for drawing on pDC as through the DC: on a CPixelDC it draws on the pixels,
// the DC's clip (a rectangle only) as its clip and the viewport origin as its origin; otherwise,
// and for a DC in another mapping mode, through the DC. Its clip holds the DC's: a drawing that
// clips itself intersects the clip and puts back what it found.
class CSkinGraphics {
public:
    explicit CSkinGraphics(CDC* pDC);
    CSkinGraphics(const CSkinGraphics&) = delete;
    CSkinGraphics& operator=(const CSkinGraphics&) = delete;

    Gdiplus::Graphics& Get() { return *m_pGraphics; }
    // Whether it draws on the pixels (for tests).
    BOOL OnPixels() const { return m_bOnPixels; }

private:
    BOOL TryPixels(CPixelDC* pDC);

    BOOL m_bOnPixels = FALSE;
    std::unique_ptr<Gdiplus::Graphics> m_pGraphics;
};
