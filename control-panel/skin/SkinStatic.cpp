/*
 * Sizes, paints and handles the mouse for a static control, and reads single screen pixels for its
 * colour picking. Create works from the image, text and size already set, so these must be in
 * place before it runs. The measured text size it stores is read again by Draw to decide whether
 * the text needs a larger surface than the control. The three mouse handlers share m_bPicking: a
 * press sets it, moves report colours while it is set, and the release clears it.
 */
#include "SkinStatic.h"
#include "SkinGraphics.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "SkinText.h"
#include "markup/TextFormat.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr LONG kMaxTextWidth = 600;
constexpr LONG kMaxTextHeight = 400;
// CAPTUREBLT makes the copy include layered windows, which a plain SRCCOPY may miss.
constexpr DWORD kCaptureCopy = SRCCOPY | CAPTUREBLT; // 0x40CC0020

ScreenPixelReader g_pScreenPixelReader = ReadScreenPixel;

} // namespace

void SetScreenPixelReader(ScreenPixelReader pReader) {
    // Null maps to the default reader, so the pointer is never null and OnMouseMove can call it
    // without a check.
    g_pScreenPixelReader = pReader != nullptr ? pReader : ReadScreenPixel;
}

COLORREF ReadScreenPixel(POINT pt) {
    COLORREF colour = CLR_INVALID;
    const HDC hScreen = ::CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    if (hScreen == nullptr) {
        return colour;
    }
    const HDC hMemory = ::CreateCompatibleDC(hScreen);
    // The bitmap must be compatible with the screen DC: a fresh memory DC holds a monochrome
    // bitmap, and one made from it would lose the colours.
    const HBITMAP hBitmap = ::CreateCompatibleBitmap(hScreen, 2, 2);
    if (hMemory != nullptr && hBitmap != nullptr) {
        const HGDIOBJ hOld = ::SelectObject(hMemory, hBitmap);
        // The 2 x 2 block whose pixel (1, 1) is the one under the point.
        if (::BitBlt(hMemory, 0, 0, 2, 2, hScreen, pt.x - 1, pt.y - 1, kCaptureCopy)) {
            colour = ::GetPixel(hMemory, 1, 1);
        }
        ::SelectObject(hMemory, hOld);
    }
    if (hBitmap != nullptr) {
        ::DeleteObject(hBitmap);
    }
    if (hMemory != nullptr) {
        ::DeleteDC(hMemory);
    }
    ::DeleteDC(hScreen);
    return colour;
}

CxSkinStatic::~CxSkinStatic() { delete m_pContentImage; }

void CxSkinStatic::SetContentImage(std::wstring path) {
    delete m_pContentImage;
    // The slot takes the load result before the test, so after a failure it holds null rather than
    // the deleted image. The control is not resized here; only Create takes a size from the image.
    m_pContentImage = LoadSkinImage(path);
    if (m_pContentImage == nullptr) {
        throw new CxSkinControlsException(
            FormatString(L"SetSkin: failed to load content image (%s)!", path.c_str()).c_str());
    }
}

void CxSkinStatic::SetBorderLine(const std::wstring& text) {
    const std::vector<std::wstring> pieces = SplitByDelimiters(text, L",");
    if (pieces.size() != 4) {
        return;
    }
    m_strBorder = text;
    // The numbers are switches, not widths. Text that is no number counts as 0, so "1,0,x,5" turns
    // on the left and bottom lines, both one pixel wide.
    m_border = RECT{_wtoi(pieces[0].c_str()), _wtoi(pieces[1].c_str()), _wtoi(pieces[2].c_str()),
                    _wtoi(pieces[3].c_str())};
}

void CxSkinStatic::DrawCached(CDC* pDC) {
    CDC* pCache = m_snapshot.GetDC();
    if (pCache == nullptr || pDC == nullptr) {
        return;
    }
    RECT rc;
    GetClientRect(&rc);
    ::BitBlt(pDC->m_hDC, 0, 0, rc.right - rc.left, rc.bottom - rc.top, pCache->m_hDC, 0, 0, SRCCOPY);
}

// Each side is capped on its own: a text of 900 by 30 is stored and returned as 600 by 30.
SIZE CxSkinStatic::MeasureCapped() {
    SIZE size = MeasureText();
    size.cx = std::min(size.cx, kMaxTextWidth);
    size.cy = std::min(size.cy, kMaxTextHeight);
    SetTextPoint(POINT{size.cx, size.cy});
    return size;
}

BOOL CxSkinStatic::Create() {
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    if (!CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID)) {
        return FALSE;
    }
    // A parent that is not a skin object leaves the listener as it was, null by default, which is
    // why the mouse handlers test it.
    if (auto* pParent = dynamic_cast<CxSkinObject*>(GetParentObject())) {
        m_pListener = pParent->FindHandler();
    }
    if (m_nTextFormatFlags == SKIN_TEXT_NOWRAP && !m_strText.empty()) {
        MeasureCapped();
    }
    // Only a zero side is filled in, without keeping proportions: width 0 and height 20 with a 64
    // by 32 image give 64 by 20. The image takes precedence over the text.
    if (m_nWidth == 0 || m_nHeight == 0) {
        if (m_pContentImage != nullptr) {
            if (m_nWidth == 0) {
                m_nWidth = static_cast<int>(m_pContentImage->GetWidth());
            }
            if (m_nHeight == 0) {
                m_nHeight = static_cast<int>(m_pContentImage->GetHeight());
            }
        } else if (!m_strText.empty()) {
            SIZE measured = GetMeasuredTextSize();
            // Unwrapped text was already measured above; this covers wrapped text and a
            // measurement with an empty side.
            if (measured.cx == 0 || measured.cy == 0) {
                measured = MeasureCapped();
            }
            if (m_nWidth == 0) {
                m_nWidth = measured.cx;
                SetFitToText(TRUE);
            }
            if (m_nHeight == 0) {
                m_nHeight = measured.cy;
                SetFitToText(TRUE);
            }
        }
        // The layer was created with the incomplete rectangle, so it has to be moved to the final
        // one.
        const RECT placed = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
        MoveWindow(&placed, FALSE);
    }
    InitTransformAndToolTip();
    return TRUE;
}

void CxSkinStatic::Draw(CDC* pDC, const RECT*) {
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    PrepareGraphics(&graphics);
    const RECT whole = {0, 0, m_nWidth, m_nHeight};
    const BOOL bEnabled = IsEnabled(TRUE);
    // The background colour is painted only when there is no image, so it does not show through a
    // transparent one.
    if (m_pContentImage != nullptr) {
        if (m_pClipPath != nullptr) {
            DrawImageSupersampled(&graphics, m_pContentImage, whole, m_nStretchMode, static_cast<int>(m_nTransparency),
                                  !bEnabled, m_pClipPath);
        } else {
            DrawSkinImage(&graphics, m_pContentImage, whole, m_nStretchMode, static_cast<int>(m_nTransparency),
                          !bEnabled);
        }
    } else if (m_bHasBackground) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(m_background)};
        graphics.FillRectangle(&brush, 0, 0, m_nWidth, m_nHeight);
    }
    // For a 100 by 20 control the lines run at x = -1 or 0 and x = 100, y = -1 and y = 20, at or
    // beyond the edge pixels. GetDrawRect must therefore report a larger area whenever a side is
    // on.
    if (m_border.left != 0 || m_border.top != 0 || m_border.right != 0 || m_border.bottom != 0) {
        Gdiplus::Pen pen(Gdiplus::Color(m_borderColour), 1.0f);
        const int w = m_nWidth;
        const int h = m_nHeight;
        if (m_border.left != 0) {
            graphics.DrawLine(&pen, 0, h, 0, -1);
        }
        if (m_border.top != 0) {
            graphics.DrawLine(&pen, 0, -1, w, -1);
        }
        if (m_border.right != 0) {
            graphics.DrawLine(&pen, w, -1, w, h);
        }
        if (m_border.bottom != 0) {
            graphics.DrawLine(&pen, w, h, 0, h);
        }
    }
    if (!m_strText.empty()) {
        const SIZE measured = GetMeasuredTextSize();
        SIZE surface = {m_nWidth, m_nHeight};
        // An unwrapped text of 250 by 16 in a 100 by 20 control gets a 250 by 20 surface. Wrapped
        // text always uses the control's own rectangle.
        const bool bLarger = m_nTextFormatFlags == SKIN_TEXT_NOWRAP && (measured.cx > m_nWidth || measured.cy > m_nHeight);
        if (bLarger) {
            surface = SIZE{std::max<LONG>(m_nWidth, measured.cx), std::max<LONG>(m_nHeight, measured.cy)};
        }
        DrawControlText(&graphics, *this, whole, bEnabled ? m_foreground : m_disableForeground, m_nTextFormatFlags,
                        bLarger ? &surface : nullptr);
    }
    EndGraphics(&graphics);
}

BOOL CxSkinStatic::GetOpaqueRect(RECT* lpRect) {
    // These are the cases where Draw may not put the plain image over the rectangle. A background
    // fill is never reported as opaque, whatever its colour.
    if (m_pContentImage == nullptr || m_pClipPath != nullptr || MayDrawOutsideRect() || !IsEnabled(TRUE)) {
        return FALSE;
    }
    return GetSkinImageCover(m_pContentImage, RECT{0, 0, m_nWidth, m_nHeight}, m_nStretchMode,
                             static_cast<int>(m_nTransparency), FALSE, lpRect);
}

void CxSkinStatic::GetDrawRect(RECT* lpRect) {
    GetRect(lpRect);
    if (m_border.left != 0 || m_border.top != 0 || m_border.right != 0 || m_border.bottom != 0) {
        // Anti-aliased, a line on the outside pixels may reach the next ones.
        ::InflateRect(lpRect, 2, 2);
    }
}

BOOL CxSkinStatic::HitTest(POINT pt, BOOL bDeep) {
    return !bDeep && !m_bFrozen && CLayerWnd::HitTest(pt, FALSE);
}

void CxSkinStatic::OnLButtonDown(UINT nFlags, POINT pt) {
    RECT client;
    GetClientRect(&client);
    if (m_bPickColor && ::PtInRect(&client, pt)) {
        // Capture keeps the moves and the release coming here once the cursor leaves the control,
        // which picking elsewhere on the screen depends on.
        SetCapture();
        ::SetCursor(::LoadCursorW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_SKIN_PICK_COLOR)));
        m_bPicking = TRUE;
    }
    CxSkinCtrl::OnLButtonDown(nFlags, pt);
}

void CxSkinStatic::OnMouseMove(UINT nFlags, POINT pt) {
    if (m_bPicking) {
        // The reader needs screen coordinates, so the cursor is asked for directly instead of
        // using pt.
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // A pixel that could not be read is no colour: nothing is reported.
        const COLORREF colour = g_pScreenPixelReader(cursor);
        if (m_pListener != nullptr && colour != CLR_INVALID) {
            m_pListener->OnStaticColorPicked(GetName(), colour);
        }
    }
    CLayerWnd::OnMouseMove(nFlags, pt);
}

void CxSkinStatic::OnLButtonUp(UINT nFlags, POINT pt) {
    if (m_bPicking) {
        ReleaseCapture();
        // Cleared before the listener is called, so a listener that queries IsPicking already sees
        // FALSE. A release without a pick in progress reports no click from here.
        m_bPicking = FALSE;
        if (m_pListener != nullptr) {
            m_pListener->OnStaticClick(GetName(), m_bPicking);
        }
    }
    CLayerWnd::OnLButtonUp(nFlags, pt);
}

CxSkinCtrl* CxSkinStatic::Clone() {
    auto* pClone = new CxSkinStatic();
    CopyTo(pClone);
    return pClone;
}

// The content image, stretch mode and picking flag are not copied at this level. The image is
// owned by pointer and deleted in the destructor, so sharing that pointer would delete it twice.
void CxSkinStatic::CopyTo(CxSkinCtrl* pTarget) {
    CxSkinCtrl::CopyTo(pTarget);
    if (auto* pStatic = dynamic_cast<CxSkinStatic*>(pTarget)) {
        pStatic->SetTextWrapping(m_nTextFormatFlags);
        pStatic->SetBorderLineColor(m_borderColour);
        pStatic->SetBorderLine(m_strBorder);
    }
}
