/*
 * Checks the arithmetic of the geometry types and the basics of CString with exact values. Most
 * rectangle operators run through one table based on a single rectangle; the other checks change a
 * value step by step, so their order matters.
 */
#include "afx/afxwin.h"

#include <gtest/gtest.h>

namespace {

TEST(Geometry, RectOperators) {
    const CRect base(10, 20, 110, 70);
    struct Case {
        const char* what;
        CRect got;
        CRect expected;
    } cases[] = {
        {"+ point", base + CPoint(5, -5), CRect(15, 15, 115, 65)},
        {"- size", base - CSize(10, 20), CRect(0, 0, 100, 50)},
        {"+ rect inflates", base + CRect(1, 2, 3, 4), CRect(9, 18, 113, 74)},
        {"- rect deflates", base - CRect(1, 2, 3, 4), CRect(11, 22, 107, 66)},
        {"& intersects", base & CRect(100, 60, 200, 200), CRect(100, 60, 110, 70)},
        {"& disjoint is empty", base & CRect(200, 200, 300, 300), CRect(0, 0, 0, 0)},
        {"| unites", base | CRect(0, 0, 5, 5), CRect(0, 0, 110, 70)},
        {"point + rect", CPoint(1, 1) + static_cast<LPCRECT>(base), CRect(11, 21, 111, 71)},
        {"point and size", CRect(CPoint(3, 4), CSize(10, 20)), CRect(3, 4, 13, 24)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }

    CRect r = base;
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    EXPECT_EQ(r.Size(), CSize(100, 50));
    // Halfway between the edges: (10+110)/2 = 60 and (20+70)/2 = 45.
    EXPECT_EQ(r.CenterPoint(), CPoint(60, 45));
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    EXPECT_FALSE(r.PtInRect(CPoint(110, 70))); // right and bottom edges are outside
    r.MoveToXY(0, 0);
    EXPECT_EQ(r, CRect(0, 0, 100, 50));
    // The order is left, top, right, bottom: 0+4, 0+2, 100-3, 50-1.
    r.DeflateRect(4, 2, 3, 1);
    EXPECT_EQ(r, CRect(4, 2, 97, 49));
    CRect flipped(10, 10, 0, 0);
    // Swaps sides that are the wrong way round.
    flipped.NormalizeRect();
    EXPECT_EQ(flipped, CRect(0, 0, 10, 10));
    EXPECT_TRUE(CRect().IsRectNull());
    // No width is enough to be empty; null means that all four values are 0.
    EXPECT_TRUE(CRect(5, 5, 5, 9).IsRectEmpty());
    EXPECT_FALSE(CRect(5, 5, 5, 9).IsRectNull());
}

TEST(Geometry, PointAndSizeOperators) {
    CPoint p(3, 4);
    EXPECT_EQ(p + CSize(1, 1), CPoint(4, 5));
    EXPECT_EQ(p - CPoint(1, 2), CSize(2, 2)); // point minus point is a distance
    EXPECT_EQ(-p, CPoint(-3, -4));
    p += CPoint(10, 10);
    p -= CSize(1, 2);
    // 3+10-1 and 4+10-2 both make 12.
    EXPECT_EQ(p, CPoint(12, 12));
    EXPECT_NE(p, CPoint(12, 13));
    // A mouse message packs signed 16-bit coordinates.
    EXPECT_EQ(CPoint(static_cast<LPARAM>(MAKELPARAM(-5, 7))), CPoint(-5, 7));
    EXPECT_EQ(CSize(2, 3) + CSize(1, 1), CSize(3, 4));
    EXPECT_EQ(-CSize(2, 3), CSize(-2, -3));
    // The type of the right operand decides: size plus point is a point.
    EXPECT_EQ(CSize(2, 3) + CPoint(1, 1), CPoint(3, 4));
}

TEST(String, ConvertsAtTheBoundary) {
    CString s(L"Telvo");
    s += L' ';
    s += CString(std::wstring(L"Audio"));
    EXPECT_EQ(s, L"Telvo Audio");
    EXPECT_EQ(s.GetLength(), 11);
    EXPECT_EQ(std::wstring(s.GetString(), s.GetLength()), L"Telvo Audio");
    // A null pointer counts as an empty string.
    EXPECT_EQ(CString(nullptr), L"");
    EXPECT_TRUE(CString(L"abc", 0).IsEmpty());
    EXPECT_EQ(L"x" + CString(L"y") + L"z", L"xyz");
    EXPECT_TRUE(CString(L"a") < CString(L"b"));
}

} // namespace
