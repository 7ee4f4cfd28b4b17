/*
 * Paints one shape in the layer's own coordinates, choosing first by fill type and then by shape
 * type. The shape owns its gradient stops and keeps them in ascending order, because Draw turns
 * each neighbouring pair into one band. A band is made by narrowing the clip and filling the whole
 * shape again, so the outline of the shape holds across bands. Create takes its rectangle from the
 * geometry members, so these must be set first.
 */
#include "SkinShape.h"
#include "SkinGraphics.h"

#include <algorithm>
#include <memory>

IMPLEMENT_DYNAMIC(CGradientStop, CObject)

CxSkinShape::~CxSkinShape() {
    // The stops are owned here; pointers read through GetGradientStops die with the shape.
    for (CGradientStop* pStop : m_stops) {
        delete pStop;
    }
}

void CxSkinShape::SetGradientStartPoint(double fx, double fy) {
    // The cast drops the fraction: a width of 101 at 0.5 gives 50.
    m_gradientStart = POINT{static_cast<LONG>(m_nWidth * fx), static_cast<LONG>(m_nHeight * fy)};
}

void CxSkinShape::SetGradientEndPoint(double fx, double fy) {
    m_gradientEnd = POINT{static_cast<LONG>(m_nWidth * fx), static_cast<LONG>(m_nHeight * fy)};
}

bool CxSkinShape::AddGradientStop(double dOffset, Gdiplus::ARGB colour) {
    for (const CGradientStop* pStop : m_stops) {
        // An equal offset is refused too, so a second stop at 0.5 returns false.
        if (pStop->m_dOffset >= dOffset) {
            return false;
        }
    }
    m_stops.push_back(new CGradientStop(dOffset, colour));
    return true;
}

void CxSkinShape::SetGradientFocus(double p) {
    if (m_stops.size() != 3) {
        return;
    }
    // For p from 0 to 1 the order of the stops holds: 0.2 gives 0, 0.2, 0.6 and 0.8 gives 0.4,
    // 0.8, 1.0. At p = 0 the first two coincide.
    m_stops[0]->m_dOffset = std::max(0.0, p - 0.4);
    m_stops[1]->m_dOffset = p;
    m_stops[2]->m_dOffset = std::min(1.0, p + 0.4);
}

BOOL CxSkinShape::Create() {
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL bCreated = CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID);
    if (bCreated) {
        IxSkinCtrl* pCtrl = this;
        pCtrl->InitTransformAndToolTip();
    }
    return bCreated;
}

void CxSkinShape::FillShape(Gdiplus::Graphics* graphics, const Gdiplus::Brush* brush, float x, float y, float w,
                            float h) {
    if (m_nShapeType == 1) {
        graphics->FillEllipse(brush, x, y, w, h);
    } else if (m_nShapeType == 2) {
        Gdiplus::GraphicsPath path(Gdiplus::FillModeAlternate);
        const Gdiplus::PointF points[3] = {{x + w * 0.5f, y}, {x + w, y + h}, {x, y + h}};
        path.AddPolygon(points, 3);
        Gdiplus::Region region(&path);
        graphics->FillRegion(brush, &region);
    } else {
        graphics->FillRectangle(brush, x, y, w, h);
    }
}

void CxSkinShape::Draw(CDC* pDC, const RECT*) {
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    PrepareGraphics(&graphics);
    // A layer 100 pixels wide is filled up to x = 98; the 2-pixel outline, centred on its path,
    // reaches 99 and still fits.
    const auto w = static_cast<float>(m_nWidth - 2);
    const auto h = static_cast<float>(m_nHeight - 2);
    if (m_nFillType == 1) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(m_solidColour)};
        FillShape(&graphics, &brush, 0, 0, w, h);
    } else if (m_nFillType == 2) {
        Gdiplus::Region saved;
        graphics.GetClip(&saved);
        if (m_stops.size() >= 2) {
            // The gradient points only choose the axis: x values less than 2 pixels apart, as with
            // the default points, give a vertical gradient. Where the bands lie comes from the
            // stop offsets alone.
            const bool bHorizontal = std::abs(m_gradientStart.x - m_gradientEnd.x) >= 2;
            for (size_t i = 0; i + 1 < m_stops.size(); ++i) {
                const CGradientStop* a = m_stops[i];
                const CGradientStop* b = m_stops[i + 1];
                Gdiplus::RectF band;
                Gdiplus::RectF brushRect;
                if (bHorizontal) {
                    const auto x0 = static_cast<float>(w * a->m_dOffset);
                    const auto x1 = static_cast<float>(w * b->m_dOffset);
                    band = Gdiplus::RectF(x0, 0, x1 - x0, h);
                    // The brush reaches one pixel past the band at both ends, which keeps its edge
                    // colours from wrapping into view and its rectangle from being empty when two
                    // stops coincide.
                    brushRect = Gdiplus::RectF(x0 - 1, 0, x1 - x0 + 2, h);
                } else {
                    const auto y0 = static_cast<float>(h * a->m_dOffset);
                    const auto y1 = static_cast<float>(h * b->m_dOffset);
                    band = Gdiplus::RectF(0, y0, w, y1 - y0);
                    brushRect = Gdiplus::RectF(0, y0 - 1, w, y1 - y0 + 2);
                }
                // Each band starts again from the caller's clip. Intersecting with the previous
                // band's clip instead would leave nothing to paint.
                graphics.SetClip(&saved, Gdiplus::CombineModeReplace);
                graphics.SetClip(band, Gdiplus::CombineModeIntersect);
                Gdiplus::LinearGradientBrush brush(brushRect, Gdiplus::Color(a->m_colour), Gdiplus::Color(b->m_colour),
                                                   bHorizontal ? Gdiplus::LinearGradientModeHorizontal
                                                               : Gdiplus::LinearGradientModeVertical);
                brush.SetWrapMode(Gdiplus::WrapModeTile);
                // Only the band shows: with w = 100 and stops at 0.2 and 0.8, x = 20 to 80 is
                // painted and the rest stays untouched.
                FillShape(&graphics, &brush, 0, 0, w, h);
            }
        }
        graphics.SetClip(&saved, Gdiplus::CombineModeReplace);
    } else {
        Gdiplus::Pen pen(Gdiplus::Color(m_solidColour), 2.0f);
        if (m_nShapeType == 1) {
            graphics.DrawEllipse(&pen, 0.0f, 0.0f, w, h);
        } else if (m_nShapeType == 2) {
            // Whole-pixel corners: w = 99 puts the apex at x = 49.
            const Gdiplus::Point points[3] = {{static_cast<INT>(w * 0.5f), 0},
                                              {static_cast<INT>(w), static_cast<INT>(h)},
                                              {0, static_cast<INT>(h)}};
            graphics.DrawPolygon(&pen, points, 3);
        } else {
            graphics.DrawRectangle(&pen, 0.0f, 0.0f, w, h);
        }
    }
    EndGraphics(&graphics);
}
