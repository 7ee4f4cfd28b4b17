#include "controls_fixture.h"

#include "skin/LayerDialog.h"
#include "skin/SkinGraphics.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace controls_test;

namespace {

// A 32-bit DIB of one grey selected in a DC of its own.
struct Surface {
    Surface(int w, int h, bool topDown) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = topDown ? -h : h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc.CreateCompatibleDC(nullptr);
        bitmap = ::CreateDIBSection(dc.m_hDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        previous = ::SelectObject(dc.m_hDC, bitmap);
        for (int i = 0; i < w * h; ++i) {
            static_cast<DWORD*>(bits)[i] = 0xFF202020;
        }
    }
    ~Surface() {
        ::SelectObject(dc.m_hDC, previous);
        ::DeleteObject(bitmap);
    }
    // The pixel at (x, y) of the picture, whatever the row order.
    DWORD At(int x, int y, bool topDown) const {
        const int row = topDown ? y : height - 1 - y;
        return static_cast<const DWORD*>(bits)[row * width + x];
    }
    int width, height;
    CPixelDC dc;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
};

// Images plain, scaled, rotated and a translucent fill, some across the origin's left and top.
void DrawScene(Gdiplus::Graphics& g, Gdiplus::Bitmap* image) {
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.DrawImage(image, -5, -3, 0, 0, 100, 40, Gdiplus::UnitPixel);
    g.DrawImage(image, Gdiplus::Rect(30, 20, 130, 37), 0, 0, 100, 40, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush green(Gdiplus::Color(100, 0, 255, 0));
    g.FillEllipse(&green, 10, 10, 80, 50);
    Gdiplus::Matrix turn;
    turn.RotateAt(20, Gdiplus::PointF(50, 30));
    g.MultiplyTransform(&turn, Gdiplus::MatrixOrderPrepend);
    g.DrawImage(image, 20, 20, 0, 0, 100, 40, Gdiplus::UnitPixel);
}

// Drawn on the pixels of a DIB, whichever its row order, the picture is the one the DC itself
// gives (within rounding), at the DC's viewport origin and inside its clip only.
TEST(SkinGraphicsTest, DrawsOnThePixelsAsThroughTheDc) {
    Gdiplus::Bitmap image(100, 40, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics g(&image);
        g.Clear(Gdiplus::Color(128, 200, 50, 50));
        Gdiplus::SolidBrush blue(Gdiplus::Color(255, 0, 0, 255));
        g.FillEllipse(&blue, 10, 5, 60, 30);
    }
    const RECT clip{50, 40, 150, 100};
    for (bool topDown : {true, false}) {
        for (bool clipped : {false, true}) {
            SCOPED_TRACE(testing::Message() << "top-down " << topDown << ", clipped " << clipped);
            Surface direct(300, 200, topDown), through(300, 200, topDown);
            direct.dc.SetPixels(direct.bits, 300, 200, topDown ? TRUE : FALSE);
            for (Surface* s : {&direct, &through}) {
                ::SetViewportOrgEx(s->dc.m_hDC, 40, 30, nullptr);
                if (clipped) {
                    HRGN region = ::CreateRectRgnIndirect(&clip);
                    ::SelectClipRgn(s->dc.m_hDC, region);
                    ::DeleteObject(region);
                }
            }
            {
                CSkinGraphics target(&direct.dc);
                EXPECT_TRUE(target.OnPixels());
                DrawScene(target.Get(), &image);
            }
            {
                CSkinGraphics target(&through.dc); // a CPixelDC that knows no pixels
                EXPECT_FALSE(target.OnPixels());
                DrawScene(target.Get(), &image);
            }
            ::GdiFlush();
            int changed = 0, differing = 0, outside = 0;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 300; ++x) {
                    const DWORD a = direct.At(x, y, topDown), b = through.At(x, y, topDown);
                    changed += b != 0xFF202020 ? 1 : 0;
                    differing += skin_test::NearPixel(a, b, 2) ? 0 : 1;
                    const POINT pt{x, y};
                    if (clipped && !::PtInRect(&clip, pt)) {
                        outside += a != 0xFF202020 ? 1 : 0;
                    }
                }
            }
            EXPECT_GT(changed, 2000);
            EXPECT_EQ(differing, 0);
            EXPECT_EQ(outside, 0);
        }
    }
}

// A memory buffer made after a 32-bit DIB (as a panel's after the window's) is drawn on
// directly, and so is the layered dialog's own window picture.
TEST(SkinGraphicsTest, TheCompositionsBuffersAreDrawnOnDirectly) {
    Surface pattern(40, 30, false);
    CMemoryBitmapDC buffer;
    ASSERT_TRUE(buffer.Create(&pattern.dc, 20, 10));
    EXPECT_TRUE(CSkinGraphics(buffer.GetDC()).OnPixels());
}

using SkinGraphicsDialogTest = DialogTest;

TEST_F(SkinGraphicsDialogTest, TheWindowPictureIsDrawnOnDirectly) {
    BOOL bOnPixels = FALSE;
    ASSERT_TRUE(dlg.PresentOverlay([&bOnPixels](CDC* pDC) { bOnPixels = CSkinGraphics(pDC).OnPixels(); }));
    EXPECT_TRUE(bOnPixels);
}

} // namespace
