/*
 * Checks a skin control's font size limit, rotation, clip path, cursor, graphics transform and
 * copying. Each test builds a dialog object without a window and puts controls in it, so results
 * come from getters, path points and a transformed point pair rather than from drawn pixels. The
 * dialog is declared ahead of its controls, so the controls are destroyed first and their parent
 * outlives them.
 */
#include "skin/SkinCtrl.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinDialog.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <gdiplus.h>

#include <vector>

namespace {

// Gives the rectangle twice: as the control's own placement and as the argument of Create. {10,
// 20, 70, 40} becomes left 10, top 20, width 60, height 20.
class Ctrl : public CxSkinCtrl {
public:
    Ctrl(CLayerWnd* parent, RECT r) {
        SetLeft(r.left);
        SetTop(r.top);
        SetWidth(r.right - r.left);
        SetHeight(r.bottom - r.top);
        Create(&r, parent, 1);
    }
};

TEST(SkinCtrl, SetFontSizeAcceptsUpTo200AndThrowsAboveWithTheValue) {
    CLayerDialog root;
    Ctrl c(&root, {0, 0, 10, 10});
    c.SetFontSize(0);
    c.SetFontSize(200);
    EXPECT_EQ(c.GetFontSize(), 200.0);
    const struct {
        // The size is unsigned, so -3 arrives as 4294967295 - 2, far above 200, and is refused as
        // too large; the message prints it signed again.
        UINT size;
        const wchar_t* message;
    } cases[] = {{201, L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=201)!"},
                 {static_cast<UINT>(-3), L"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=-3)!"}};
    for (const auto& test : cases) {
        try {
            c.SetFontSize(test.size);
            ADD_FAILURE() << test.size;
        } catch (CxSkinControlsException* e) {
            EXPECT_EQ(e->GetMessage(), test.message);
            // The exception is thrown as a pointer, so the catcher has to free it through Delete.
            e->Delete();
        }
    }
    EXPECT_EQ(c.GetFontSize(), 200.0);
}

TEST(SkinCtrl, UntransformedKeepsPlacementAndQuarterTurnSwapsSidesAboutTheCentre) {
    CLayerDialog root;
    Ctrl c(&root, {10, 20, 70, 40});
    c.UpdateTransform(FALSE);
    EXPECT_FALSE(c.IsTransformed());
    RECT r;
    c.GetRect(&r);
    EXPECT_EQ(CRect(r), CRect(10, 20, 70, 40));

    // The 60 x 20 control has its centre at (40, 30); turned by 90 degrees it covers about (30, 0)
    // to (50, 60). GetWindowRect further down still reports the unturned placement.
    c.SetRotateAngle(90, FALSE);
    EXPECT_TRUE(c.IsTransformed());
    c.GetRect(&r);
    EXPECT_NEAR(r.right - r.left, 20, 1);
    EXPECT_NEAR(r.bottom - r.top, 60, 1);
    EXPECT_NEAR((r.left + r.right) / 2, 40, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, 30, 1);
    c.GetWindowRect(&r);
    EXPECT_EQ(CRect(r), CRect(10, 20, 70, 40));
}

// Needs a non-null path; GetPathPoints fills the array, which is sized from the path's own count
// beforehand.
std::vector<Gdiplus::PointF> PathPoints(Gdiplus::GraphicsPath* path) {
    std::vector<Gdiplus::PointF> points(static_cast<size_t>(path->GetPointCount()));
    path->GetPathPoints(points.data(), static_cast<INT>(points.size()));
    return points;
}

TEST(SkinCtrl, ClipAngleWedges) {
    CLayerDialog root;
    Ctrl wide(&root, {0, 0, 100, 40});
    wide.SetClipAngle(90, FALSE);
    // tan(45) * 100 > 40: a triangle from the top edge to the bottom centre.
    std::vector<Gdiplus::PointF> p = PathPoints(wide.GetClipPath());
    ASSERT_EQ(p.size(), 3u);
    // The apex is at (50, 40). At 45 degrees to either side, rising 40 moves 40 across, which
    // gives x 10 and 90 on the top edge.
    EXPECT_NEAR(p[0].X, 10, 1);
    EXPECT_EQ(p[1].X, 50);
    EXPECT_EQ(p[1].Y, 40);
    EXPECT_NEAR(p[2].X, 90, 1);

    // Here tan(45) * 40 is 40, below the height of 100, so the outline has five points; the second
    // lies at 100 - 40 = 60.
    Ctrl tall(&root, {0, 0, 40, 100});
    tall.SetClipAngle(90, FALSE);
    p = PathPoints(tall.GetClipPath());
    ASSERT_EQ(p.size(), 5u);
    EXPECT_NEAR(p[1].Y, 60, 1);
    EXPECT_EQ(p[2].X, 20);
    EXPECT_EQ(p[2].Y, 100);
    EXPECT_EQ(p[4].X, 40);

    tall.SetClipAngle(-5, FALSE);
    EXPECT_NE(tall.GetClipPath(), nullptr);
    tall.SetClipAngle(361, FALSE);
    EXPECT_EQ(tall.GetClipPath(), nullptr);
}

TEST(SkinCtrl, DisablingRestoresTheArrowOverAShownCursor) {
    CLayerDialog root;
    Ctrl c(&root, {0, 0, 10, 10});
    c.SetCursor(IDC_HAND, TRUE);
    // Were both handles the same, the comparison with the arrow at the end would prove nothing.
    ASSERT_NE(c.GetCursor(), CxSkinCtrl::GetArrowCursor());
    c.UpdateCursor(TRUE);
    EXPECT_TRUE(c.IsCursorShown());
    c.EnableWindow(FALSE, FALSE);
    EXPECT_FALSE(c.IsCursorShown());
    EXPECT_FALSE(c.IsEnabled(FALSE));
    c.SetCursor(IDC_ARROW, TRUE);
    EXPECT_EQ(c.GetCursor(), CxSkinCtrl::GetArrowCursor());
}

TEST(SkinCtrl, PrepareGraphicsRotatesAboutTheOriginPointAndEndGraphicsResets) {
    CLayerDialog root;
    Ctrl c(&root, {0, 0, 60, 20});
    c.SetRotateAngle(90, FALSE);
    Gdiplus::Bitmap bitmap(4, 4, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&bitmap);
    c.PrepareGraphics(&graphics);
    // A null graphics is ignored and leaves the transform set just before untouched.
    c.PrepareGraphics(nullptr);
    Gdiplus::PointF points[2] = {{30, 10}, {40, 10}};
    // World to page applies the rotation: the centre (30, 10) stays, and the point 10 to its right
    // lands 10 below it, since y grows downwards.
    graphics.TransformPoints(Gdiplus::CoordinateSpacePage, Gdiplus::CoordinateSpaceWorld, points, 2);
    EXPECT_NEAR(points[0].X, 30, 0.01);
    EXPECT_NEAR(points[0].Y, 10, 0.01);
    EXPECT_NEAR(points[1].X, 30, 0.01);
    EXPECT_NEAR(points[1].Y, 20, 0.01);
    c.EndGraphics(&graphics);
    Gdiplus::Matrix m;
    graphics.GetTransform(&m);
    EXPECT_TRUE(m.IsIdentity());
}

TEST(SkinCtrl, CopyToCreatesTheOtherAtTheRectangleWithTextAndFontOnly) {
    CLayerDialog root;
    Ctrl c(&root, {5, 6, 25, 16});
    IxSkinCtrl* markup = &c;
    markup->SetText(L"Hi");
    markup->SetName(L"source");
    markup->SetTag(L"t");
    markup->SetFontSize(12);
    markup->SetFontFamily(L"Arial");
    EXPECT_EQ(c.GetName(), L"source");
    CxSkinCtrl other;
    // The target has not been created yet; CopyTo creates it under the source's parent. Name and
    // tag stay empty.
    c.CopyTo(&other);
    c.CopyTo(nullptr);
    RECT r;
    other.GetRect(&r);
    EXPECT_EQ(CRect(r), CRect(5, 6, 25, 16));
    EXPECT_EQ(other.GetParentLayer(), static_cast<CLayerWnd*>(&root));
    EXPECT_EQ(other.GetText(), L"Hi");
    EXPECT_EQ(other.GetFontSize(), 12.0);
    EXPECT_EQ(other.GetFontFamily(), L"Arial");
    EXPECT_EQ(other.GetName(), L"");
    EXPECT_EQ(other.GetTag(), L"");
    other.SetText(L"");
    EXPECT_EQ(other.MeasureText().cx, 0);
}

} // namespace
