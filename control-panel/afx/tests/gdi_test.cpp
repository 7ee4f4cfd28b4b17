/*
 * Exercises the drawing wrappers against real GDI objects. Pixels painted into a memory bitmap
 * show that the viewport origin, clipping and copying take effect, and handle queries show which
 * wrapper owns what. Whatever a test selects into a device context is swapped back out before its
 * wrapper goes, because GDI does not delete an object that is still selected.
 */
#include "afx_test_support.h"

#include <gtest/gtest.h>

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

TEST(Gdi, MemoryDcDrawsThroughViewportOriginAndClipRegion) {
    CClientDC screen(nullptr);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&screen));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 40, 40));
    // Read before the selection, to prove that the returned wrapper stands for the bitmap that was
    // there.
    HGDIOBJ original = ::GetCurrentObject(mem, OBJ_BITMAP);
    CBitmap* previous = mem.SelectObject(&bitmap);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previous->m_hObject, original);

    mem.FillSolidRect(0, 0, 40, 40, kRed);
    const CPoint oldOrigin = mem.SetViewportOrg(10, 10);
    EXPECT_EQ(oldOrigin, CPoint(0, 0));
    EXPECT_EQ(mem.GetViewportOrg(), CPoint(10, 10));
    mem.FillSolidRect(0, 0, 5, 5, kBlue); // lands at (10, 10)..(15, 15)
    // GetPixel takes logical coordinates as well. With the origin still at (10, 10), asking for
    // (12, 12) would read the device pixel (22, 22).
    mem.SetViewportOrg(oldOrigin);
    EXPECT_EQ(mem.GetPixel(12, 12), kBlue);
    EXPECT_EQ(mem.GetPixel(2, 2), kRed);
    EXPECT_EQ(mem.GetPixel(16, 16), kRed);

    CRgn clip;
    ASSERT_TRUE(clip.CreateRectRgn(0, 0, 4, 4));
    // The clip region is in device units, so the green fill of 40 by 40 reaches only the pixels 0
    // to 3 each way. GDI works on a copy of the region.
    EXPECT_EQ(mem.SelectClipRgn(&clip), SIMPLEREGION);
    mem.FillSolidRect(0, 0, 40, 40, kGreen);
    EXPECT_EQ(mem.SelectClipRgn(nullptr), SIMPLEREGION);
    EXPECT_EQ(mem.GetPixel(1, 1), kGreen);
    EXPECT_EQ(mem.GetPixel(8, 8), kRed);

    CDC copy;
    ASSERT_TRUE(copy.CreateCompatibleDC(&mem));
    CBitmap copyBitmap;
    // Made from the screen, not from the new memory DC: that one still holds a monochrome bitmap,
    // and a bitmap compatible with it would have no colours.
    ASSERT_TRUE(copyBitmap.CreateCompatibleBitmap(&screen, 40, 40));
    CBitmap* copyPrevious = copy.SelectObject(&copyBitmap);
    ASSERT_TRUE(copy.BitBlt(0, 0, 40, 40, &mem, 0, 0, SRCCOPY));
    // One sample from each colour: green inside the clip, blue from the shifted fill, red
    // elsewhere.
    for (POINT p : {POINT{1, 1}, POINT{12, 12}, POINT{30, 30}}) {
        EXPECT_EQ(copy.GetPixel(p), mem.GetPixel(p));
    }

    EXPECT_EQ(mem.SetBkMode(TRANSPARENT), OPAQUE);
    EXPECT_EQ(mem.GetBkMode(), TRANSPARENT);

    // Both bitmaps are declared after their DCs and so are destroyed first; they must be out of
    // the DCs by then.
    CBitmap* back = mem.SelectObject(previous);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_hObject, bitmap.m_hObject);
    copy.SelectObject(copyPrevious);
}

TEST(Gdi, TemporaryWrappersAreOfTheHandlesKindAndReused) {
    CClientDC screen(nullptr);
    CGdiObject* brush = CGdiObject::FromHandle(::GetStockObject(BLACK_BRUSH));
    EXPECT_TRUE(brush->IsKindOf(RUNTIME_CLASS(CBrush)));
    // The same pointer comes back, so asking twice for a handle does not build a second wrapper.
    EXPECT_EQ(CBrush::FromHandle(static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH))), brush);
    EXPECT_EQ(CBitmap::FromHandle(reinterpret_cast<HBITMAP>(::GetStockObject(BLACK_BRUSH))), nullptr)
        << "a brush is not a bitmap";
    EXPECT_EQ(CDC::FromHandle(screen.m_hDC), CDC::FromHandle(screen.m_hDC));

    LOGFONTW lf{};
    lf.lfHeight = -13;
    lstrcpyW(lf.lfFaceName, L"Tahoma");
    CFont font;
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    LOGFONTW back{};
    ASSERT_GT(font.GetLogFont(&back), 0);
    EXPECT_STREQ(back.lfFaceName, L"Tahoma");
    CFont* oldFont = screen.SelectObject(&font);
    ASSERT_NE(oldFont, nullptr);
    EXPECT_TRUE(oldFont->IsKindOf(RUNTIME_CLASS(CFont)));
    EXPECT_GT(screen.GetTextExtent(CString(L"Telvo")).cx, 0);
    screen.SelectObject(oldFont);

    CWnd wnd;
    ASSERT_TRUE(afx_test::CreatePopup(wnd));
    CDC* dc = wnd.GetDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(wnd.ReleaseDC(dc), 1);
    wnd.DestroyWindow();
}

TEST(Gdi, OwningWrappersDeleteTheirHandles) {
    HGDIOBJ handle = nullptr;
    {
        CBrush brush(RGB(1, 2, 3));
        handle = brush.m_hObject;
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(::GetObjectType(handle), static_cast<DWORD>(OBJ_BRUSH));
    }
    // GetObjectType answers 0 for a handle that is no longer valid.
    EXPECT_EQ(::GetObjectType(handle), 0u);

    CBrush detached(RGB(4, 5, 6));
    // Detach hands the handle over: the destructor will not delete it, so the test has to.
    HGDIOBJ kept = detached.Detach();
    EXPECT_EQ(detached.m_hObject, nullptr);
    EXPECT_EQ(::GetObjectType(kept), static_cast<DWORD>(OBJ_BRUSH));
    ::DeleteObject(kept);
}

} // namespace
