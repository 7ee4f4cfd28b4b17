// GDI+ for the whole test program (the application starts it in the product).
#pragma once

#include "skin/SkinDraw.h"
#include "skin/SkinFonts.h"
#include "skin/SkinText.h"

#include <gtest/gtest.h>

namespace skin_test {

class GdiplusEnvironment : public testing::Environment {
public:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override {
        ReleaseSkinImageCache();
        ReleaseTextPictures();
        ReleaseSkinFonts();
        Gdiplus::GdiplusShutdown(token_);
    }

private:
    ULONG_PTR token_ = 0;
};

// A bitmap of one colour.
inline Gdiplus::Bitmap* SolidBitmap(int w, int h, Gdiplus::ARGB colour) {
    auto* b = new Gdiplus::Bitmap(w, h, PixelFormat32bppARGB);
    Gdiplus::Graphics g(b);
    g.Clear(Gdiplus::Color(colour));
    return b;
}

} // namespace skin_test
