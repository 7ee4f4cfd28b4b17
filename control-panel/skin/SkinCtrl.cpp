/*
 * Gives skin controls their shared placement, font, text measuring, tooltip, cursor and
 * transformation. The setters for angle and scale store their values and call UpdateTransform,
 * which rebuilds the matrix and resizes the layer to the box around the transformed control;
 * PrepareGraphics later applies the same matrix to the drawing. m_nWidth and m_nHeight therefore
 * stay the untransformed size, while GetRect may answer a larger box. SetParent has to come before
 * the Create without parameters, which takes its parent layer from there.
 */
#include "SkinCtrl.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "SkinFonts.h"
#include "SkinText.h"
#include "SkinToolTip.h"
#include "markup/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <memory>

IMPLEMENT_DYNAMIC(CxSkinCtrl, CLayerWnd)

CxSkinCtrl::CxSkinCtrl() : m_hCursor(GetArrowCursor()), m_strFontFamily(GetDefaultFontFamily()) { m_pLayer = this; }

CxSkinCtrl::~CxSkinCtrl() {
    delete m_pClipPath;
    // Mirrors InitTransformAndToolTip, which registers a tool only for a non-empty text.
    if (!m_strToolTip.empty()) {
        if (CxSkinToolTip* pToolTip = ToolTipOfLayer(this)) {
            pToolTip->DelTool(this, 0);
        }
    }
    m_snapshot.Release();
    delete m_pTransform;
    // Focus and capture are given up so that no later input is sent to a destroyed layer.
    KillFocus();
    ReleaseCapture();
}

// Builds the rectangle from the stored place and size, so left 10 and width 50 give right 60.
// Transformation and tooltip wait until the layer exists.
BOOL CxSkinCtrl::Create() {
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL bCreated = Create(&rc, m_pParentLayer, m_nID);
    if (bCreated) {
        InitTransformAndToolTip();
    }
    return bCreated;
}

void CxSkinCtrl::InitTransformAndToolTip() {
    if (IsTransformed()) {
        UpdateTransform(FALSE);
    }
    if (!m_strToolTip.empty()) {
        if (CxSkinToolTip* pToolTip = ToolTipOfLayer(this)) {
            pToolTip->AddTool(this, m_strToolTip.c_str(), nullptr, 0);
        }
    }
}

// Changes only the text shown by the tooltip; m_strToolTip stays as it was.
void CxSkinCtrl::UpdateToolTipText(const std::wstring& text) {
    if (CxSkinToolTip* pToolTip = ToolTipOfLayer(this)) {
        pToolTip->UpdateTipText(text.c_str(), this);
    }
}

// Keeps a copy of the pixels that the target already holds within the layer's rectangle. It
// answers TRUE even when the snapshot could not be made.
BOOL CxSkinCtrl::Paint(CDC* pDC) {
    RECT r;
    GetRect(&r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (m_snapshot.Create(pDC, w, h)) {
        ::BitBlt(m_snapshot.GetDC()->m_hDC, 0, 0, w, h, pDC->m_hDC, r.left, r.top, SRCCOPY);
    }
    return TRUE;
}

// Sets drawing quality and transformation for a control that draws from its own 0,0. A running
// animation's frame matrix takes the place of the control's own; EndGraphics undoes either.
void CxSkinCtrl::PrepareGraphics(Gdiplus::Graphics* pGraphics) {
    if (pGraphics == nullptr) {
        return;
    }
    pGraphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    pGraphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    if (!m_strText.empty()) {
        pGraphics->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    }
    if (!IsTransformed()) {
        return;
    }
    if (GetAnimation() != nullptr && GetFrameTransform() != nullptr) {
        // Before the graphics' own origin (the DC's viewport origin when it draws on pixels).
        Gdiplus::Matrix origin;
        pGraphics->GetTransform(&origin);
        pGraphics->SetTransform(GetFrameTransform());
        pGraphics->MultiplyTransform(&origin, Gdiplus::MatrixOrderAppend);
        return;
    }
    // The origin is a fraction of the untransformed size: 0.5 and 0.5 on a 100 x 40 control give
    // the pivot 50,20.
    const float ox = static_cast<float>(m_nWidth * m_dOriginX);
    const float oy = static_cast<float>(m_nHeight * m_dOriginY);
    // With prepending, the step added last acts first: a point is moved by minus the pivot,
    // transformed, and moved back. The pivot 50,20 goes to 0,0 and returns to 50,20, so it stays
    // in place.
    pGraphics->TranslateTransform(ox, oy, Gdiplus::MatrixOrderPrepend);
    if (m_pTransform != nullptr) {
        pGraphics->MultiplyTransform(m_pTransform, Gdiplus::MatrixOrderPrepend);
    }
    pGraphics->TranslateTransform(-ox, -oy, Gdiplus::MatrixOrderPrepend);
}

// This resets to identity, not to the state before PrepareGraphics; an earlier world transform is
// lost as well.
void CxSkinCtrl::EndGraphics(Gdiplus::Graphics* pGraphics) {
    if (pGraphics != nullptr) {
        pGraphics->ResetTransform();
    }
}

// Answers 0 x 0 without text or an owner window, since a window DC is needed for measuring.
SIZE CxSkinCtrl::MeasureText() {
    SIZE size = {0, 0};
    CWnd* pWnd = GetOwnerWnd();
    if (m_strText.empty() || pWnd == nullptr || pWnd->m_hWnd == nullptr) {
        return size;
    }
    const Gdiplus::Font* font = ControlFont(m_nFontStyle);
    const HDC hdc = ::GetDC(pWnd->m_hWnd);
    {
        // The graphics object must end before its DC is released, hence the inner block.
        Gdiplus::Graphics graphics(hdc);
        size = ::MeasureText(&graphics, m_strText.c_str(), font, 5);
    }
    ::ReleaseDC(pWnd->m_hWnd, hdc);
    return size;
}

const Gdiplus::Font* CxSkinCtrl::ControlFont(int nStyle) const { return SkinFont(m_strFontFamily, m_dFontSize, nStyle); }

// Keeps the top left corner and changes only the layer's rectangle. An empty text shrinks it to
// nothing.
void CxSkinCtrl::FitToText() {
    const SIZE size = MeasureText();
    RECT r;
    GetRect(&r);
    r.right = r.left + size.cx;
    r.bottom = r.top + size.cy;
    MoveWindow(&r, FALSE);
}

// Creates the other control at the same place under the same parent layer, then copies text, font,
// colour, alignment and size. Rotation, scale, skew, tooltip and cursor are not copied.
void CxSkinCtrl::CopyTo(CxSkinCtrl* pOther) {
    if (pOther == nullptr) {
        return;
    }
    RECT r;
    GetRect(&r);
    IxSkinCtrl* pCtrl = pOther;
    pCtrl->Create(&r, GetParentLayer(), 1);
    pCtrl->SetText(m_strText);
    pCtrl->SetForeground(m_foreground);
    pCtrl->SetFontSize(static_cast<UINT>(m_dFontSize));
    pCtrl->SetFontFamily(m_strFontFamily);
    pCtrl->SetFontStyle(m_nFontStyle);
    pCtrl->SetTextHorizontalAlignment(m_nTextHAlign);
    pCtrl->SetTextVerticalAlignment(m_nTextVAlign);
    pCtrl->SetWidth(m_nWidth);
    pCtrl->SetHeight(m_nHeight);
}

// A null parent is ignored, and the former one stays.
void CxSkinCtrl::SetParent(IxSkinObject* pParent) {
    if (pParent == nullptr) {
        return;
    }
    SetParentObject(pParent);
    // Every skin object is a CxSkinObject; its layer is the dialog's layered part or the control.
    m_pParentLayer = static_cast<CxSkinObject*>(pParent)->GetLayer();
}

HCURSOR CxSkinCtrl::GetArrowCursor() {
    // Loaded once, so that UpdateCursor can recognise the arrow by comparing handles.
    static const HCURSOR s_arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    return s_arrow;
}

// For a transformed control the layer's rectangle is the enlarged box, so the plain placement is
// given instead.
void CxSkinCtrl::GetWindowRect(RECT* lpRect) {
    if (IsTransformed()) {
        *lpRect = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
        return;
    }
    GetRect(lpRect);
}

BOOL CxSkinCtrl::HitTest(POINT pt, BOOL bDeep) { return CLayerWnd::HitTest(pt, bDeep) && !m_bFrozen; }

// The capture brings the moves and the release of a drag here even when the pointer leaves the
// control; a right press takes only the focus.
void CxSkinCtrl::OnLButtonDown(UINT nFlags, POINT pt) {
    SetFocus();
    SetCapture();
    CLayerWnd::OnLButtonDown(nFlags, pt);
}

void CxSkinCtrl::OnRButtonDown(UINT nFlags, POINT pt) {
    SetFocus();
    CLayerWnd::OnRButtonDown(nFlags, pt);
}

// 200 passes, 201 throws, and the former size then stays.
void CxSkinCtrl::SetFontSize(UINT nFontSize) {
    if (nFontSize > 200) {
        throw new CxSkinControlsException(
            FormatString(L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=%d)!", nFontSize).c_str());
    }
    m_dFontSize = nFontSize;
}

void CxSkinCtrl::SetRotateAngle(double dAngle, BOOL bRedraw) {
    if (dAngle != m_dRotateAngle) {
        m_dRotateAngle = dAngle;
        UpdateTransform(bRedraw);
    }
}

// A difference up to 0.001 on both axes is dropped: going from 1.0 to 1.0005 neither stores nor
// redraws anything.
void CxSkinCtrl::SetScale(double dScaleX, double dScaleY, BOOL bRedraw) {
    if (std::fabs(dScaleX - m_dScaleX) > 0.001 || std::fabs(dScaleY - m_dScaleY) > 0.001) {
        m_dScaleX = dScaleX;
        m_dScaleY = dScaleY;
        UpdateTransform(bRedraw);
    }
}

// The limits for angle, scale and skew are repeated in UpdateTransform and have to stay the same
// in both places.
BOOL CxSkinCtrl::IsTransformed() {
    if (GetAnimation() != nullptr && GetFrameTransform() != nullptr) {
        return TRUE;
    }
    return m_dRotateAngle > 0 || std::fabs(m_dScaleX - 1.0) > 0.001 || std::fabs(m_dScaleY - 1.0) > 0.001 ||
           std::fabs(m_dSkewX) > 0.001 || std::fabs(m_dSkewY) > 0.001;
}

// Rebuilds everything around the centre of the present layer rectangle. A 100 x 40 control at
// 10,10 has its centre at 60,30; turned by 90 degrees about its middle, its box becomes about
// 40..80 by -20..80, with the same centre.
void CxSkinCtrl::UpdateTransform(BOOL bRedraw) {
    RECT r;
    GetRect(&r);
    const int cx = (r.left + r.right) / 2;
    const int cy = (r.top + r.bottom) / 2;
    RECT placed = {cx - m_nWidth / 2, cy - m_nHeight / 2, 0, 0};
    placed.right = placed.left + m_nWidth;
    placed.bottom = placed.top + m_nHeight;
    const float ox = static_cast<float>(placed.left + m_nWidth * m_dOriginX);
    const float oy = static_cast<float>(placed.top + m_nHeight * m_dOriginY);
    if (!IsTransformed()) {
        // Without a transformation the layer shrinks back from the box to its plain size.
        MoveWindow(&placed, FALSE);
    } else {
        if (m_pTransform == nullptr) {
            m_pTransform = new Gdiplus::Matrix();
        }
        // The matrix is reused, so it restarts from identity. Because each step is prepended, a
        // point is skewed first, then scaled, then rotated; another order gives another shape.
        m_pTransform->Reset();
        if (m_dRotateAngle > 0) {
            m_pTransform->Rotate(static_cast<float>(m_dRotateAngle), Gdiplus::MatrixOrderPrepend);
        }
        if (std::fabs(m_dScaleX - 1.0) > 0.001 || std::fabs(m_dScaleY - 1.0) > 0.001) {
            m_pTransform->Scale(static_cast<float>(m_dScaleX), static_cast<float>(m_dScaleY),
                                Gdiplus::MatrixOrderPrepend);
        }
        if (std::fabs(m_dSkewX) > 0.001 || std::fabs(m_dSkewY) > 0.001) {
            m_pTransform->Shear(static_cast<float>(m_dSkewX), static_cast<float>(m_dSkewY),
                                Gdiplus::MatrixOrderPrepend);
        }
        CRect shifted(placed);
        // The matrix works about 0,0, so the pivot is moved there first and added back to the
        // finished box.
        shifted.OffsetRect(-static_cast<int>(ox), -static_cast<int>(oy));
        Gdiplus::PointF corners[4] = {
            {static_cast<float>(shifted.left), static_cast<float>(shifted.top)},
            {static_cast<float>(shifted.right), static_cast<float>(shifted.top)},
            {static_cast<float>(shifted.right), static_cast<float>(shifted.bottom)},
            {static_cast<float>(shifted.left), static_cast<float>(shifted.bottom)}};
        m_pTransform->TransformPoints(corners, 4);
        const CPoint centre = shifted.CenterPoint();
        float minX = static_cast<float>(centre.x), maxX = minX;
        float minY = static_cast<float>(centre.y), maxY = minY;
        for (const Gdiplus::PointF& p : corners) {
            minX = std::min(minX, p.X);
            maxX = std::max(maxX, p.X);
            minY = std::min(minY, p.Y);
            maxY = std::max(maxY, p.Y);
        }
        RECT box = {static_cast<int>(minX) + static_cast<int>(ox), static_cast<int>(minY) + static_cast<int>(oy),
                    static_cast<int>(maxX) + static_cast<int>(ox), static_cast<int>(maxY) + static_cast<int>(oy)};
        MoveWindow(&box, FALSE);
    }
    if (bRedraw) {
        Redraw(FALSE);
    }
}

// Builds a clip path with its tip at the bottom centre, opening upwards. From 180 degrees on there
// is no clipping and the path is deleted.
void CxSkinCtrl::SetClipAngle(int nAngle, BOOL bRedraw) {
    if (nAngle == m_nClipAngle) {
        return;
    }
    m_nClipAngle = nAngle;
    if (nAngle >= 180) {
        delete m_pClipPath;
        m_pClipPath = nullptr;
    } else if (nAngle >= 0) {
        RECT rc;
        GetClientRect(&rc);
        const int w = rc.right - rc.left;
        const int h = rc.bottom - rc.top;
        if (m_pClipPath == nullptr) {
            m_pClipPath = new Gdiplus::GraphicsPath();
        } else {
            m_pClipPath->Reset();
        }
        const double t1 = std::tan((180 - nAngle) * 0.5 / 180 * 3.14159);
        if (t1 * w > h) {
            // Here the sides reach the top edge. For 60 degrees, width 100 and height 50, t2 is
            // about 0.577, so the triangle runs from 21,0 to 50,50 to 78,0.
            const double t2 = std::tan(nAngle * 0.5 / 180 * 3.14159);
            const int cx = (rc.left + rc.right) / 2;
            const Gdiplus::Point points[3] = {{static_cast<int>(cx - t2 * h), 0},
                                              {m_nWidth / 2, m_nHeight},
                                              {static_cast<int>(cx + t2 * h), 0}};
            m_pClipPath->AddPolygon(points, 3);
        } else {
            const int y = static_cast<int>(h - t1 * w);
            const Gdiplus::Point points[5] = {{0, 0}, {0, y}, {m_nWidth / 2, m_nHeight}, {w, y}, {w, 0}};
            m_pClipPath->AddPolygon(points, 5);
        }
    }
    if (bRedraw) {
        Redraw(FALSE);
    }
}

void CxSkinCtrl::SetCursor(LPCWSTR lpszCursorId, BOOL bSystem) {
    // Cursors from LoadCursor are shared; the system frees them.
    if (lpszCursorId == IDC_ARROW) {
        m_hCursor = GetArrowCursor();
        return;
    }
    m_hCursor = ::LoadCursorW(bSystem ? nullptr : ::GetModuleHandleW(nullptr), lpszCursorId);
    // An identifier that cannot be loaded falls back to the arrow, so UpdateCursor does not set a
    // null cursor, which would hide the pointer.
    if (m_hCursor == nullptr) {
        m_hCursor = GetArrowCursor();
    }
}

// Controls with the plain arrow leave the system cursor alone; others set theirs on entry and the
// arrow on leaving.
void CxSkinCtrl::UpdateCursor(BOOL bInside) {
    if (m_hCursor == GetArrowCursor()) {
        return;
    }
    ::SetCursor(bInside ? m_hCursor : GetArrowCursor());
    m_bCursorShown = bInside;
}

void CxSkinCtrl::EnableWindow(BOOL bEnable, BOOL bRedraw) {
    if (IsEnabled(FALSE) == bEnable) {
        return;
    }
    EnableLayer(bEnable);
    if (bRedraw) {
        Redraw(TRUE);
    }
    // A control disabled under the pointer must not leave its special cursor showing.
    if (!bEnable) {
        UpdateCursor(FALSE);
    }
}
