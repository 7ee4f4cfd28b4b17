// CPoint, CSize and CRect: the Win32 POINT, SIZE and RECT with constructors and operators.
// Each derives from its Win32 structure, so it can be passed wherever one is expected.
#pragma once

#include <windows.h>

// CPoint has operators that return these types by value. A declaration is enough here, but their
// bodies must wait until both classes are complete, at the end of the header.
class CSize;
class CRect;

class CPoint : public POINT {
public:
    CPoint() { x = 0; y = 0; }
    CPoint(int initX, int initY) { x = initX; y = initY; }
    CPoint(POINT initPt) { x = initPt.x; y = initPt.y; }
    explicit CPoint(SIZE initSize) { x = initSize.cx; y = initSize.cy; }
    // From a mouse message's lParam: signed 16-bit x in the low word, y in the high word.
    explicit CPoint(LPARAM dwPoint) {
        // The cast to short restores the sign: a low word of 0xFFF6 becomes -10, where LOWORD
        // alone would give 65526. Negative values are normal left of or above the origin, for
        // example during mouse capture.
        x = static_cast<short>(LOWORD(dwPoint));
        y = static_cast<short>(HIWORD(dwPoint));
    }

    void Offset(int xOffset, int yOffset) { x += xOffset; y += yOffset; }
    void Offset(POINT point) { Offset(point.x, point.y); }
    void Offset(SIZE size) { Offset(size.cx, size.cy); }
    void SetPoint(int X, int Y) { x = X; y = Y; }

    bool operator==(POINT point) const { return x == point.x && y == point.y; }
    bool operator!=(POINT point) const { return !(*this == point); }
    CPoint& operator+=(SIZE size) { Offset(size); return *this; }
    CPoint& operator-=(SIZE size) { Offset(-size.cx, -size.cy); return *this; }
    CPoint& operator+=(POINT point) { Offset(point); return *this; }
    CPoint& operator-=(POINT point) { Offset(-point.x, -point.y); return *this; }
    CPoint operator+(SIZE size) const { return CPoint(x + size.cx, y + size.cy); }
    CPoint operator-(SIZE size) const { return CPoint(x - size.cx, y - size.cy); }
    CPoint operator+(POINT point) const { return CPoint(x + point.x, y + point.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
    inline CSize operator-(POINT point) const; // distance between two points
    inline CRect operator+(const RECT* lpRect) const;
    inline CRect operator-(const RECT* lpRect) const;
};

// Also serves as a signed distance, so either member may be negative; nothing here clamps them.
class CSize : public SIZE {
public:
    CSize() { cx = 0; cy = 0; }
    CSize(int initCX, int initCY) { cx = initCX; cy = initCY; }
    CSize(SIZE initSize) { cx = initSize.cx; cy = initSize.cy; }
    explicit CSize(POINT initPt) { cx = initPt.x; cy = initPt.y; }

    void SetSize(int CX, int CY) { cx = CX; cy = CY; }
    bool operator==(SIZE size) const { return cx == size.cx && cy == size.cy; }
    bool operator!=(SIZE size) const { return !(*this == size); }
    CSize& operator+=(SIZE size) { cx += size.cx; cy += size.cy; return *this; }
    CSize& operator-=(SIZE size) { cx -= size.cx; cy -= size.cy; return *this; }
    CSize operator+(SIZE size) const { return CSize(cx + size.cx, cy + size.cy); }
    CSize operator-(SIZE size) const { return CSize(cx - size.cx, cy - size.cy); }
    CSize operator-() const { return CSize(-cx, -cy); }
    // With a POINT operand the result is a position, not a size: (10, 10) minus the point (3, 4)
    // is the CPoint (7, 6).
    CPoint operator+(POINT point) const { return CPoint(cx + point.x, cy + point.y); }
    CPoint operator-(POINT point) const { return CPoint(cx - point.x, cy - point.y); }
};

// Edges follow the Win32 convention: right and bottom lie just outside the area, so width is right
// - left with no + 1. The edges are stored as given and may be reversed until NormalizeRect is
// called.
class CRect : public RECT {
public:
    CRect() { ::SetRectEmpty(this); }
    CRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    CRect(const RECT& srcRect) { ::CopyRect(this, &srcRect); }
    // A null pointer is accepted here and gives the all-zero rectangle.
    CRect(const RECT* lpSrcRect) { if (lpSrcRect) ::CopyRect(this, lpSrcRect); else ::SetRectEmpty(this); }
    CRect(POINT point, SIZE size) { ::SetRect(this, point.x, point.y, point.x + size.cx, point.y + size.cy); }
    CRect(POINT topLeft, POINT bottomRight) { ::SetRect(this, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y); }

    // Negative when the edges are reversed: left 10 and right 4 give -6.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division rounds toward zero, so edges 0 and 5 give 2, while -5 and 0 give -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }

    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }

    // TRUE for zero or negative width or height at any position, whereas IsRectNull needs all four
    // edges to be 0: (5, 5, 5, 9) is empty but not null.
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // The left and top edges count as inside, the right and bottom edges do not. Reversed edges
    // contain no point, so normalize first.
    BOOL PtInRect(POINT point) const { return ::PtInRect(this, point); }

    void SetRect(int x1, int y1, int x2, int y2) { ::SetRect(this, x1, y1, x2, y2); }
    void SetRectEmpty() { ::SetRectEmpty(this); }
    void CopyRect(LPCRECT lpSrcRect) { ::CopyRect(this, lpSrcRect); }
    BOOL EqualRect(LPCRECT lpRect) const { return ::EqualRect(this, lpRect); }

    void InflateRect(int x, int y) { ::InflateRect(this, x, y); }
    void InflateRect(SIZE size) { ::InflateRect(this, size.cx, size.cy); }
    // Each amount moves its own edge outward: (10, 10, 20, 20) inflated by 1, 2, 3, 4 becomes (9,
    // 8, 23, 24).
    void InflateRect(int l, int t, int r, int b) { left -= l; top -= t; right += r; bottom += b; }
    void DeflateRect(int x, int y) { ::InflateRect(this, -x, -y); }
    void DeflateRect(SIZE size) { ::InflateRect(this, -size.cx, -size.cy); }
    // Nothing stops the edges from crossing: (0, 0, 10, 10) deflated by 6 on every side becomes
    // (6, 6, 4, 4), which is empty.
    void DeflateRect(int l, int t, int r, int b) { left += l; top += t; right -= r; bottom -= b; }
    void OffsetRect(int x, int y) { ::OffsetRect(this, x, y); }
    void OffsetRect(POINT point) { ::OffsetRect(this, point.x, point.y); }
    void OffsetRect(SIZE size) { ::OffsetRect(this, size.cx, size.cy); }
    // The right edge must be set first, because Width() still needs the old left: 10..30 moved to
    // 5 gives right 25, then left 5.
    void MoveToX(int x) { right = Width() + x; left = x; }
    void MoveToY(int y) { bottom = Height() + y; top = y; }
    void MoveToXY(int x, int y) { MoveToX(x); MoveToY(y); }
    void MoveToXY(POINT point) { MoveToXY(point.x, point.y); }
    // Swaps each axis on its own, for example after a drag up or to the left, so that width and
    // height are not negative.
    void NormalizeRect() {
        if (left > right) { LONG t = left; left = right; right = t; }
        if (top > bottom) { LONG t = top; top = bottom; bottom = t; }
    }
    // Without an overlap the result is the empty rectangle and the return value is FALSE.
    BOOL IntersectRect(LPCRECT lpRect1, LPCRECT lpRect2) { return ::IntersectRect(this, lpRect1, lpRect2); }
    // An empty source rectangle is ignored, so its position does not stretch the union.
    BOOL UnionRect(LPCRECT lpRect1, LPCRECT lpRect2) { return ::UnionRect(this, lpRect1, lpRect2); }

    // Compares the four edges, so two empty rectangles at different positions are not equal.
    bool operator==(const RECT& rect) const { return ::EqualRect(this, &rect) != FALSE; }
    bool operator!=(const RECT& rect) const { return !(*this == rect); }
    CRect& operator+=(POINT point) { OffsetRect(point); return *this; }
    CRect& operator+=(SIZE size) { OffsetRect(size); return *this; }
    // A rectangle operand is read as four per-side amounts and grows this one, while a point or
    // size operand moves it. The pointer is dereferenced, so it must not be null.
    CRect& operator+=(LPCRECT lpRect) { InflateRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom); return *this; }
    CRect& operator-=(POINT point) { OffsetRect(-point.x, -point.y); return *this; }
    CRect& operator-=(SIZE size) { OffsetRect(-size.cx, -size.cy); return *this; }
    CRect& operator-=(LPCRECT lpRect) { DeflateRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom); return *this; }
    CRect& operator&=(const RECT& rect) { ::IntersectRect(this, this, &rect); return *this; }
    CRect& operator|=(const RECT& rect) { ::UnionRect(this, this, &rect); return *this; }
    // The binary operators change a copy through the matching compound operator, so both operands
    // stay as they were.
    CRect operator+(POINT point) const { CRect r(*this); r += point; return r; }
    CRect operator+(SIZE size) const { CRect r(*this); r += size; return r; }
    CRect operator+(LPCRECT lpRect) const { CRect r(*this); r += lpRect; return r; }
    CRect operator-(POINT point) const { CRect r(*this); r -= point; return r; }
    CRect operator-(SIZE size) const { CRect r(*this); r -= size; return r; }
    CRect operator-(LPCRECT lpRect) const { CRect r(*this); r -= lpRect; return r; }
    CRect operator&(const RECT& rect) const { CRect r(*this); r &= rect; return r; }
    CRect operator|(const RECT& rect) const { CRect r(*this); r |= rect; return r; }
};

inline CSize CPoint::operator-(POINT point) const { return CSize(x - point.x, y - point.y); }
// The rectangle is moved by this point. A null lpRect starts as the all-zero rectangle, so the
// point (3, 4) then gives (3, 4, 3, 4).
inline CRect CPoint::operator+(const RECT* lpRect) const { CRect r(lpRect); r += *this; return r; }
inline CRect CPoint::operator-(const RECT* lpRect) const { CRect r(lpRect); r -= *this; return r; }
