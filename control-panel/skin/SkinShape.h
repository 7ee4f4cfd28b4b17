// CxSkinShape: a passive control that paints a rectangle, an ellipse or a triangle (apex at
// the top centre), outlined, filled with one colour, or filled with a banded linear gradient
// built from colour stops.
#pragma once

#include "SkinCtrl.h"

#include <vector>

class CGradientStop : public CObject {
    DECLARE_DYNAMIC(CGradientStop)
public:
    CGradientStop(double dOffset, Gdiplus::ARGB colour) : m_dOffset(dOffset), m_colour(colour) {}
    // 0.0 .. 1.0 along the gradient.
    double m_dOffset;
    Gdiplus::ARGB m_colour;
};

class IxSkinShape {
public:
    // 0 rectangle, 1 ellipse, 2 triangle; other values draw a rectangle.
    virtual void SetShapeType(int nType) = 0;
    // 1 solid, 2 linear gradient, anything else outline only.
    virtual void SetFillType(int nType) = 0;
    virtual void SetSolidColor(Gdiplus::ARGB colour) = 0;
    // Fractions of the control's size at the time of the call, kept as pixels.
    virtual void SetGradientStartPoint(double fx, double fy) = 0;
    virtual void SetGradientEndPoint(double fx, double fy) = 0;
    // false, and nothing added, unless the offset is greater than every held stop's.
    virtual bool AddGradientStop(double dOffset, Gdiplus::ARGB colour) = 0;

protected:
    virtual ~IxSkinShape() = default;
};

class CxSkinShape : public CxSkinCtrl, public virtual IxSkinShape {
public:
    CxSkinShape() = default;
    ~CxSkinShape() override;

    void SetShapeType(int nType) override { m_nShapeType = nType; }
    void SetFillType(int nType) override { m_nFillType = nType; }
    void SetSolidColor(Gdiplus::ARGB colour) override { m_solidColour = colour; }
    void SetGradientStartPoint(double fx, double fy) override;
    void SetGradientEndPoint(double fx, double fy) override;
    bool AddGradientStop(double dOffset, Gdiplus::ARGB colour) override;

    // With exactly three stops: offsets max(0, p - 0.4), p, min(1, p + 0.4). No redraw.
    void SetGradientFocus(double p);

    // Places the layer; no listener.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    void Draw(CDC* pDC, const RECT* lpClip) override;

    int GetShapeType() const { return m_nShapeType; }
    int GetFillType() const { return m_nFillType; }
    Gdiplus::ARGB GetSolidColor() const { return m_solidColour; }
    POINT GetGradientStartPoint() const { return m_gradientStart; }
    POINT GetGradientEndPoint() const { return m_gradientEnd; }
    const std::vector<CGradientStop*>& GetGradientStops() const { return m_stops; }

private:
    // Fills the shape (x, y, w, h) with the brush.
    void FillShape(Gdiplus::Graphics* graphics, const Gdiplus::Brush* brush, float x, float y, float w, float h);

    int m_nShapeType = 0;
    int m_nFillType = 1;
    Gdiplus::ARGB m_solidColour = 0x00000000;
    POINT m_gradientStart{0, 0};
    POINT m_gradientEnd{0, 0};
    std::vector<CGradientStop*> m_stops;
};
