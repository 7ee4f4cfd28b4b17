/*
 * Makes 32-bit bitmaps and chooses how GDI+ draws for a DC: straight into the pixel memory of a
 * CPixelDC when the DC's state can be carried over, otherwise through the HDC. CPixelDC wraps its
 * memory in a GDI+ bitmap on first need and keeps it until the next SetPixels. On the pixel path
 * CSkinGraphics reads clip and origin once, when constructed, so later changes to the DC do not
 * reach it.
 */
#include "SkinGraphics.h"

HBITMAP CreateTopDownDib(HDC hPattern, int nWidth, int nHeight, void** ppBits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = nWidth;
    // A negative height puts the top row first in memory.
    info.bmiHeader.biHeight = -nHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return ::CreateDIBSection(hPattern, &info, DIB_RGB_COLORS, ppBits, nullptr, 0);
}

void CPixelDC::SetPixels(void* pBits, int nWidth, int nHeight, BOOL bTopDown) {
    // The bitmap points into the old memory, so it goes before the new pixels are taken.
    m_pPixelBitmap.reset();
    const BOOL bValid = pBits != nullptr && nWidth > 0 && nHeight > 0;
    m_pBits = bValid ? static_cast<BYTE*>(pBits) : nullptr;
    m_nWidth = bValid ? nWidth : 0;
    m_nHeight = bValid ? nHeight : 0;
    m_bTopDown = bTopDown;
}

BYTE* CPixelDC::PixelRow(int y) const {
    // Bottom-up memory stores the top row last: with height 10 and width 4, y = 0 gives row 9, at
    // byte 9 * 4 * 4 = 144.
    const int row = m_bTopDown ? y : m_nHeight - 1 - y;
    return m_pBits + static_cast<size_t>(row) * static_cast<size_t>(m_nWidth) * 4;
}

Gdiplus::Bitmap* CPixelDC::PixelBitmap() {
    if (m_pPixelBitmap == nullptr && m_pBits != nullptr) {
        auto bitmap = std::make_unique<Gdiplus::Bitmap>(m_nWidth, m_nHeight, PixelStride(), PixelFormat32bppPARGB,
                                                        PixelRow(0));
        // A failed bitmap is not kept, so the next call tries again.
        if (bitmap->GetLastStatus() == Gdiplus::Ok) {
            m_pPixelBitmap = std::move(bitmap);
        }
    }
    return m_pPixelBitmap.get();
}

CSkinGraphics::CSkinGraphics(CDC* pDC) {
    auto* pPixels = dynamic_cast<CPixelDC*>(pDC);
    m_bOnPixels = pPixels != nullptr && TryPixels(pPixels);
    if (!m_bOnPixels) {
        m_pGraphics = std::make_unique<Gdiplus::Graphics>(pDC->m_hDC);
    }
}

BOOL CSkinGraphics::TryPixels(CPixelDC* pDC) {
    const HDC hdc = pDC->m_hDC;
    // Only origins are carried over below, so a DC with a scaling map mode or advanced graphics
    // mode draws through its HDC.
    if (hdc == nullptr || !pDC->HasPixels() ||
        ::GetMapMode(hdc) != MM_TEXT || ::GetGraphicsMode(hdc) != GM_COMPATIBLE) {
        return FALSE;
    }
    POINT viewport{}, window{};
    ::GetViewportOrgEx(hdc, &viewport);
    ::GetWindowOrgEx(hdc, &window);
    RECT area{0, 0, pDC->PixelWidth(), pDC->PixelHeight()};
    HRGN hClip = ::CreateRectRgn(0, 0, 0, 0);
    if (hClip == nullptr) {
        return FALSE;
    }
    BOOL bRectangular = TRUE;
    // The result is 1 only when a clip region is set; without one the area stays the whole
    // surface.
    if (::GetClipRgn(hdc, hClip) == 1) {
        RECT box{};
        const int kind = ::GetRgnBox(hClip, &box);
        // The box of a complex region covers more than the region, so clipping to it would let
        // drawing spill out.
        bRectangular = kind == SIMPLEREGION || kind == NULLREGION;
        if (!::IntersectRect(&area, &area, &box)) {
            ::SetRectEmpty(&area);
        }
    }
    ::DeleteObject(hClip);
    // Nothing to draw on: the DC draws nothing either.
    if (!bRectangular || ::IsRectEmpty(&area)) {
        return FALSE;
    }
    ::GdiFlush();
    // The whole surface with the clip box as GDI+'s clip: Wine's scaled drawing depends on where
    // the target bitmap starts, so a target cut to the clip would draw other pixels there.
    const int w = pDC->PixelWidth();
    const int h = pDC->PixelHeight();
    Gdiplus::Bitmap* pTarget = pDC->PixelBitmap();
    if (pTarget == nullptr) {
        return FALSE;
    }
    m_pGraphics = std::make_unique<Gdiplus::Graphics>(pTarget);
    if (m_pGraphics->GetLastStatus() != Gdiplus::Ok) {
        m_pGraphics.reset();
        return FALSE;
    }
    // The box is in device pixels, so the clip is set before the translation, which would shift
    // it.
    if (area.left != 0 || area.top != 0 || area.right != w || area.bottom != h) {
        m_pGraphics->SetClip(Gdiplus::Rect(area.left, area.top, area.right - area.left, area.bottom - area.top));
    }
    // With viewport origin 10 and window origin 3, dx is 7, and logical x 5 lands on pixel 12, as
    // in GDI.
    const int dx = viewport.x - window.x;
    const int dy = viewport.y - window.y;
    if (dx != 0 || dy != 0) {
        m_pGraphics->TranslateTransform(static_cast<Gdiplus::REAL>(dx), static_cast<Gdiplus::REAL>(dy));
    }
    return TRUE;
}
