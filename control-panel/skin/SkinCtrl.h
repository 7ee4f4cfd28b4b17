// CxSkinCtrl: the base of every skin control, a layer of the tree that is also a skin object.
// The markup sets its placement, then SetID, SetParent and Create place it in the tree.
#pragma once

#include "LayerDialog.h"
#include "LayerWnd.h"
#include "SkinObject.h"

#include <memory>
#include <string>

class CTextPicture;

namespace Gdiplus {
class Font;
class Graphics;
class GraphicsPath;
} // namespace Gdiplus

// The common interface of the skin controls, through which the markup sets their attributes.
class IxSkinCtrl {
public:
    virtual BOOL Create(const RECT* lpRect, CLayerWnd* pParent, UINT nID) = 0;
    virtual void Draw(CDC* pDC, const RECT* lpClip) = 0;
    virtual BOOL Paint(CDC* pDC) = 0;
    virtual BOOL IsContainer() = 0;
    virtual void Redraw(BOOL bWhole) = 0;
    virtual void InitTransformAndToolTip() = 0;
    virtual void SetRotateAngle(double dAngle, BOOL bRedraw) = 0;
    virtual void SetScale(double dScaleX, double dScaleY, BOOL bRedraw) = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual std::wstring GetName() const = 0;
    virtual void SetLeft(int n) = 0;
    virtual void SetTop(int n) = 0;
    virtual void SetWidth(int n) = 0;
    virtual void SetHeight(int n) = 0;
    virtual void SetText(const std::wstring& text) = 0;
    virtual void SetBackground(Gdiplus::ARGB colour) = 0;
    virtual void SetForeground(Gdiplus::ARGB colour) = 0;
    virtual void SetDisableForeground(Gdiplus::ARGB colour) = 0;
    virtual void SetFontSize(UINT nFontSize) = 0;
    virtual void SetFontStyle(int nStyle) = 0;
    virtual void SetFontFamily(const std::wstring& family) = 0;
    virtual void SetTag(const std::wstring& tag) = 0;
    virtual std::wstring GetTag() const = 0;
    virtual void SetToolTip(std::wstring toolTip) = 0;
    virtual void SetOpacity(int nTransparency) = 0;
    virtual void SetTextHorizontalAlignment(int nAlign) = 0;
    virtual void SetTextVerticalAlignment(int nAlign) = 0;
    virtual void SetScaleX(double d) = 0;
    virtual void SetScaleY(double d) = 0;
    virtual void SetCursor(LPCWSTR lpszCursorId, BOOL bSystem) = 0;
    virtual void SetFreeze(BOOL bFreeze) = 0;
    virtual void EnableWindow(BOOL bEnable, BOOL bRedraw) = 0;
    virtual void SetClipAngle(int nAngle, BOOL bRedraw) = 0;

protected:
    virtual ~IxSkinCtrl() = default;
};

class CxSkinCtrl : public CLayerWnd, public CxSkinObject, public virtual IxSkinCtrl {
    DECLARE_DYNAMIC(CxSkinCtrl)
public:
    CxSkinCtrl();
    ~CxSkinCtrl() override;

    BOOL Create(const RECT* lpRect, CLayerWnd* pParent, UINT nID) override {
        return CLayerWnd::Create(lpRect, pParent, nID);
    }
    // Paints nothing.
    void Draw(CDC*, const RECT*) override {}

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

    void Redraw(BOOL bWhole) override { Invalidate(bWhole); }

    // 0..200 points; anything above (as unsigned) throws CxSkinControlsException.
    void SetFontSize(UINT nFontSize) override;
    double GetFontSize() const { return m_dFontSize; }
    void SetRotateAngle(double dAngle, BOOL bRedraw) override;
    void SetScale(double dScaleX, double dScaleY, BOOL bRedraw) override;
    // Wedge clip with its apex at the bottom centre; 180 or more removes it.
    void SetClipAngle(int nAngle, BOOL bRedraw) override;
    Gdiplus::GraphicsPath* GetClipPath() const { return m_pClipPath; }
    // The wedge's opening in degrees as last set (361 before any).
    int GetClipAngle() const { return m_nClipAngle; }
    // A system cursor id (bSystem) or a program cursor resource.
    void SetCursor(LPCWSTR lpszCursorId, BOOL bSystem) override;
    HCURSOR GetCursor() const { return m_hCursor; }
    BOOL IsCursorShown() const { return m_bCursorShown; }
    virtual void UpdateCursor(BOOL bInside);
    void EnableWindow(BOOL bEnable, BOOL bRedraw) override;
    void SetFreeze(BOOL bFreeze) override { m_bFrozen = bFreeze; }

    BOOL IsTransformed();
    BOOL MayDrawOutsideRect() override { return CLayerWnd::MayDrawOutsideRect() || IsTransformed(); }
    // Recomputes the transform and the layer rectangle about the origin point.
    void UpdateTransform(BOOL bRedraw);

    // The process's standard arrow cursor.
    static HCURSOR GetArrowCursor();

    void SetName(const std::wstring& name) override { CLayerWnd::SetName(name); }
    std::wstring GetName() const override { return CLayerWnd::GetName(); }
    void SetText(const std::wstring& text) override { m_strText = text; }
    const std::wstring& GetText() const { return m_strText; }
    void SetTag(const std::wstring& tag) override { m_strTag = tag; }
    std::wstring GetTag() const override { return m_strTag; }
    void SetToolTip(std::wstring toolTip) override { m_strToolTip = std::move(toolTip); }
    void SetBackground(Gdiplus::ARGB colour) override {
        m_background = colour;
        m_bHasBackground = TRUE;
    }
    void SetForeground(Gdiplus::ARGB colour) override { m_foreground = colour; }
    void SetDisableForeground(Gdiplus::ARGB colour) override { m_disableForeground = colour; }
    void SetFontStyle(int nStyle) override { m_nFontStyle = nStyle; }
    void SetOpacity(int nTransparency) override { m_nTransparency = static_cast<UINT>(nTransparency); }
    void SetTextHorizontalAlignment(int nAlign) override { m_nTextHAlign = nAlign; }
    void SetTextVerticalAlignment(int nAlign) override { m_nTextVAlign = nAlign; }
    void SetScaleX(double d) override { m_dScaleX = d; }
    void SetScaleY(double d) override { m_dScaleY = d; }
    void SetLeft(int n) override { m_nLeft = n; }
    void SetTop(int n) override { m_nTop = n; }
    void SetWidth(int n) override { m_nWidth = n; }
    void SetHeight(int n) override { m_nHeight = n; }
    void SetFontFamily(const std::wstring& family) override { m_strFontFamily = family; }
    // Captures the pixels of pDC under the control into the snapshot.
    BOOL Paint(CDC* pDC) override;
    // GDI+ set up before the control paints: quality modes and the world transform about the
    // origin point while transformed. Nothing for null.
    void PrepareGraphics(Gdiplus::Graphics* pGraphics);
    void EndGraphics(Gdiplus::Graphics* pGraphics);
    // The text's size in the control's font, 5 pixels wider; (0, 0) without text or window.
    SIZE MeasureText();
    // The shared font of the control's family (GDI+'s sans-serif when unknown), size in points
    // and nStyle; looked up on every call, so a changed family or size takes effect at once.
    const Gdiplus::Font* ControlFont(int nStyle) const;
    // The text as last drawn, for DrawControlText.
    std::shared_ptr<CTextPicture>& TextPicture() const { return m_pTextPicture; }
    // The size becomes MeasureText's, the top-left kept; no redraw.
    void FitToText();
    // Creates pOther at this control's rectangle and hands it the text and font properties.
    void CopyTo(CxSkinCtrl* pOther);
    virtual CxSkinCtrl* Clone() { return nullptr; }
    virtual void BeforeDraw(CDC*) {}
    // Applies the transform of a transformed control and registers its tooltip tool.
    void InitTransformAndToolTip() override;
    // The root dialog's tooltip shows text for this control.
    void UpdateToolTipText(const std::wstring& text);
    const std::wstring& GetFontFamily() const { return m_strFontFamily; }
    UINT GetID() const { return m_nID; }
    CLayerWnd* GetParentLayerOfObject() const { return m_pParentLayer; }

    // Fields the markup and the page handlers write directly, without redraw.
    // Shear factors -1.0 .. 1.0 (the markup's angle / 45).
    void SetSkewX(double d) { m_dSkewX = d; }
    void SetSkewY(double d) { m_dSkewY = d; }
    double GetSkewX() const { return m_dSkewX; }
    double GetSkewY() const { return m_dSkewY; }
    // Transform origin as fractions of width and height.
    void SetOrigin(double dX, double dY) {
        m_dOriginX = dX;
        m_dOriginY = dY;
    }
    double GetOriginX() const { return m_dOriginX; }
    double GetOriginY() const { return m_dOriginY; }
    const std::wstring& GetToolTip() const { return m_strToolTip; }
    // The markup's language key when the tooltip text came from one; empty otherwise.
    void SetToolTipKey(const std::wstring& key) { m_strToolTipKey = key; }
    const std::wstring& GetToolTipKey() const { return m_strToolTipKey; }
    void SetTextPoint(POINT pt) { m_textPoint = pt; }
    POINT GetTextPoint() const { return m_textPoint; }
    // The size came from the text; handlers refit the control after SetText.
    void SetFitToText(BOOL bFit) { m_bFitToText = bFit; }
    BOOL IsFitToText() const { return m_bFitToText; }
    // FALSE when the text did not come from a language key, so a language switch leaves it.
    void SetLocalisableText(BOOL bLocalisable) { m_bLocalisableText = bLocalisable; }
    BOOL IsLocalisableText() const { return m_bLocalisableText; }
    // Switches background painting on or off without touching the colour.
    void SetHasBackground(BOOL bHas) { m_bHasBackground = bHas; }
    BOOL HasBackground() const { return m_bHasBackground; }
    Gdiplus::ARGB GetBackground() const { return m_background; }
    Gdiplus::ARGB GetForeground() const { return m_foreground; }
    Gdiplus::ARGB GetDisableForeground() const { return m_disableForeground; }
    int GetFontStyle() const { return m_nFontStyle; }
    UINT GetOpacity() const { return m_nTransparency; }
    double GetRotateAngle() const { return m_dRotateAngle; }
    double GetScaleX() const { return m_dScaleX; }
    double GetScaleY() const { return m_dScaleY; }
    int GetTextHorizontalAlignment() const { return m_nTextHAlign; }
    int GetTextVerticalAlignment() const { return m_nTextVAlign; }
    BOOL IsFrozen() const { return m_bFrozen; }
    RECT GetPlacement() const { return RECT{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight}; }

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
    std::wstring m_strToolTipKey;
    std::wstring m_strTag;
    std::wstring m_strText;
    POINT m_textPoint{0, 0};
    BOOL m_bFitToText = FALSE;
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
    // The text as last drawn (DrawControlText), drawn again while nothing of it changed.
    mutable std::shared_ptr<CTextPicture> m_pTextPicture;
    BOOL m_bLocalisableText = TRUE;
    CLayerWnd* m_pParentLayer = nullptr;
};
