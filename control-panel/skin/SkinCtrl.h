// CxSkinCtrl: the base of every skin control, a layer of the tree that is also a skin object.
// The markup sets its placement, then SetID, SetParent and Create place it in the tree.
#pragma once

#include "LayerDialog.h"
#include "LayerWnd.h"
#include "SkinObject.h"

#include <string>

namespace Gdiplus {
class Graphics;
class GraphicsPath;
} // namespace Gdiplus

class CxSkinCtrl : public CLayerWnd, public CxSkinObject {
    DECLARE_DYNAMIC(CxSkinCtrl)
public:
    CxSkinCtrl();
    ~CxSkinCtrl() override;

    using CLayerWnd::Create;

    // Skin-object part: the layer placed at (left, top, left + width, top + height) under the
    // parent layer with the control's id.
    BOOL Create() override;
    std::wstring GetTypeName() override { return L"control"; }
    void SetID(UINT nID) override { m_nID = nID; }
    // Stores the parent object as the layer's parent object and its layer as the parent layer.
    void SetParent(IxSkinObject* pParent) override;

    BOOL IsContainer() override { return FALSE; }
    // The untransformed placement while transformed, else the layer rectangle.
    void GetWindowRect(RECT* lpRect) override;
    BOOL HitTest(POINT pt, BOOL bDeep) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnRButtonDown(UINT nFlags, POINT pt) override;

    virtual void Redraw(BOOL bWhole) { Invalidate(bWhole); }

    // 0..200 points; anything above (as unsigned) throws CxSkinControlsException.
    void SetFontSize(UINT nFontSize);
    double GetFontSize() const { return m_dFontSize; }
    void SetRotateAngle(double dAngle, BOOL bRedraw);
    void SetScale(double dScaleX, double dScaleY, BOOL bRedraw);
    // Wedge clip with its apex at the bottom centre; 180 or more removes it.
    void SetClipAngle(int nAngle, BOOL bRedraw);
    Gdiplus::GraphicsPath* GetClipPath() const { return m_pClipPath; }
    // A system cursor id (bSystem) or a program cursor resource.
    void SetCursor(LPCWSTR lpszCursorId, BOOL bSystem);
    HCURSOR GetCursor() const { return m_hCursor; }
    BOOL IsCursorShown() const { return m_bCursorShown; }
    virtual void UpdateCursor(BOOL bInside);
    void EnableWindow(BOOL bEnable, BOOL bRedraw);
    void SetFreeze(BOOL bFreeze) { m_bFrozen = bFreeze; }

    BOOL IsTransformed();
    // Recomputes the transform and the layer rectangle about the origin point.
    void UpdateTransform(BOOL bRedraw);

    // The process's standard arrow cursor.
    static HCURSOR GetArrowCursor();

    void SetName(const std::wstring& name) { CLayerWnd::SetName(name); }
    std::wstring GetName() const { return CLayerWnd::GetName(); }
    void SetText(const std::wstring& text) { m_strText = text; }
    const std::wstring& GetText() const { return m_strText; }
    void SetTag(const std::wstring& tag) { m_strTag = tag; }
    std::wstring GetTag() const { return m_strTag; }
    void SetToolTip(std::wstring toolTip) { m_strToolTip = std::move(toolTip); }
    void SetBackground(Gdiplus::ARGB colour) {
        m_background = colour;
        m_bHasBackground = TRUE;
    }
    void SetForeground(Gdiplus::ARGB colour) { m_foreground = colour; }
    void SetDisableForeground(Gdiplus::ARGB colour) { m_disableForeground = colour; }
    void SetFontStyle(int nStyle) { m_nFontStyle = nStyle; }
    void SetOpacity(int nTransparency) { m_nTransparency = static_cast<UINT>(nTransparency); }
    void SetTextHorizontalAlignment(int nAlign) { m_nTextHAlign = nAlign; }
    void SetTextVerticalAlignment(int nAlign) { m_nTextVAlign = nAlign; }
    void SetScaleX(double d) { m_dScaleX = d; }
    void SetScaleY(double d) { m_dScaleY = d; }
    void SetLeft(int n) { m_nLeft = n; }
    void SetTop(int n) { m_nTop = n; }
    void SetWidth(int n) { m_nWidth = n; }
    void SetHeight(int n) { m_nHeight = n; }
    void SetFontFamily(const std::wstring& family) { m_strFontFamily = family; }
    // Captures the pixels of pDC under the control into the snapshot.
    virtual BOOL Paint(CDC* pDC);
    // GDI+ set up before the control paints: quality modes and the world transform about the
    // origin point while transformed. Nothing for null.
    void PrepareGraphics(Gdiplus::Graphics* pGraphics);
    void EndGraphics(Gdiplus::Graphics* pGraphics);
    // The text's size in the control's font, 5 pixels wider; (0, 0) without text or window.
    SIZE MeasureText();
    // The size becomes MeasureText's, the top-left kept; no redraw.
    void FitToText();
    // Creates pOther at this control's rectangle and hands it the text and font properties.
    void CopyTo(CxSkinCtrl* pOther);
    virtual CxSkinCtrl* Clone() { return nullptr; }
    virtual void BeforeDraw(CDC*) {}
    // Applies the transform of a transformed control and registers its tooltip tool.
    virtual void InitTransformAndToolTip();
    // The root dialog's tooltip shows text for this control.
    void UpdateToolTipText(const std::wstring& text);
    const std::wstring& GetFontFamily() const { return m_strFontFamily; }
    UINT GetID() const { return m_nID; }
    CLayerWnd* GetParentLayerOfObject() const { return m_pParentLayer; }

protected:
    UINT m_nID = 1;
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    Gdiplus::Matrix* m_pTransform = nullptr;
    double m_dRotateAngle = 0;
    double m_dScaleX = 1.0;
    double m_dScaleY = 1.0;
    double m_dSkewX = 0;
    double m_dSkewY = 0;
    double m_dOriginX = 0.5;
    double m_dOriginY = 0.5;
    Gdiplus::GraphicsPath* m_pClipPath = nullptr;
    int m_nClipAngle = 361;
    HCURSOR m_hCursor = nullptr;
    BOOL m_bCursorShown = FALSE;
    BOOL m_bFrozen = FALSE;
    UINT m_nTransparency = 0;
    std::wstring m_strToolTip;
    std::wstring m_strTag;
    std::wstring m_strText;
    BOOL m_bHasBackground = FALSE;
    Gdiplus::ARGB m_background = 0xFF000000;
    Gdiplus::ARGB m_foreground = 0xFFD3D3D3;
    Gdiplus::ARGB m_disableForeground = 0xFF808080;
    double m_dFontSize = 10.0;
    std::wstring m_strFontFamily;
    int m_nFontStyle = 0;
    int m_nTextHAlign = 1;
    int m_nTextVAlign = 1;
    CMemoryBitmapDC m_snapshot;
    CLayerWnd* m_pParentLayer = nullptr;
};
