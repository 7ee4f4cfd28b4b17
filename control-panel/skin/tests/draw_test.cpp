/*
 * Checks the skin library's parsing, drawing, image loading and pixel conversion helpers, mostly
 * by comparing real output with worked-out numbers. The parsers run over tables of text and
 * result, while the drawing tests paint onto an off-screen 32-bit bitmap and read single pixels,
 * extents or whole images back. The loading tests write small files, rewrite them under set write
 * times and watch a process-wide count of live pixel buffers, so they compare against a count
 * taken at their start. The last groups hold fast pixel routines to what GDI+ itself produces.
 * GDI+ has to be running before a test builds a bitmap, which the global environment sees to.
 */
#include "gdiplus_session.h"

#include "../../markup/tests/temp_folder.h"
#include "skin/SkinButton.h"
#include "skin/SkinControlsException.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

using namespace Gdiplus;

namespace {

// Registered during static initialisation, so googletest knows it before the run starts and sets
// it up ahead of the first test. That matters for the Canvas fixture, whose constructor already
// creates GDI+ objects. googletest owns and deletes the environment, so the pointer kept here must
// not be deleted.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Eight digits are read as alpha and colour, and six digits get alpha FF. Any other digit count in
// the table and an unknown name give opaque white. Names are case sensitive: "Red" is found, "red"
// falls back to white. "#GG0000" has a valid length but bad digits, and gives opaque black instead
// of white.
TEST(ParseColorValue, HexFormsAndNames) {
    struct Case {
        const wchar_t* text;
        ARGB expected;
    } cases[] = {
        {L"#80FF0000", 0x80FF0000}, {L"#FF0000", 0xFFFF0000}, {L"#00ff00", 0xFF00FF00},
        {L"#12345", 0xFFFFFFFF},    {L"#123456789", 0xFFFFFFFF}, {L"", 0xFFFFFFFF},
        {L"red", 0xFFFFFFFF},       {L"Red", 0xFFFF0000},       {L"Green", 0xFF008000},
        {L"LightGray", 0xFFD3D3D3}, {L"Teal", 0xFF008080},      {L"Unknown", 0xFFFFFFFF},
        {L"#GG0000", 0xFF000000},   {L"#000000", 0xFF000000},   {L"#00FFFFFF", 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        // PrintToString puts the text in quotes, so a failure on the empty string is still
        // readable.
        EXPECT_EQ(ParseColorValue(c.text), c.expected) << testing::PrintToString(std::wstring(c.text));
    }
}

// ParseNumber skips leading blanks and stops at the first character that does not belong to the
// number: "  -2.25px" gives -2.25 and "7,5" gives 7. Text without a number gives 0, and so do
// "nan" and "inf", which the C library's own conversion would accept.
TEST(ParseNumberPointRect, Tables) {
    struct Num {
        const wchar_t* text;
        double expected;
    } numbers[] = {{L"", 0}, {L"abc", 0}, {L"0.5", 0.5}, {L"  -2.25px", -2.25}, {L"+3", 3}, {L"1e2", 100}, {L"7,5", 7},
                   {L"nan", 0}, {L"inf", 0}, {L"-infinity", 0}};
    for (const Num& n : numbers) {
        EXPECT_DOUBLE_EQ(ParseNumber(n.text), n.expected) << testing::PrintToString(std::wstring(n.text));
    }
    // A locale whose decimal separator is a comma does not change the reading.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string setlocale returns may be overwritten by the next call.
    const std::string saved = old ? old : "C";
    // The two names cover different C runtimes, and the second is tried only if the first is
    // refused. Where neither locale is installed, the check is skipped and does not fail.
    if (std::setlocale(LC_NUMERIC, "German_Germany.1252") || std::setlocale(LC_NUMERIC, "de_DE")) {
        EXPECT_DOUBLE_EQ(ParseNumber(L"0.75"), 0.75);
        // The locale belongs to the whole process, so leaving it changed would affect the tests
        // that run later.
        std::setlocale(LC_NUMERIC, saved.c_str());
    }

    // A single number is the y value, not x: "7" gives (0, 7). With two or more, the first is x
    // and the second y, further ones are dropped, and a part that is not a number counts as 0.
    struct Pt {
        const wchar_t* text;
        LONG x, y;
    } points[] = {{L"7", 0, 7}, {L"3,4", 3, 4}, {L"", 0, 0}, {L"-1,2,9", -1, 2}, {L"a,5", 0, 5}};
    for (const Pt& p : points) {
        const POINT r = ParsePoint(p.text);
        EXPECT_EQ(r.x, p.x) << testing::PrintToString(std::wstring(p.text));
        EXPECT_EQ(r.y, p.y) << testing::PrintToString(std::wstring(p.text));
    }

    // With fewer than four numbers the last one goes to bottom and the ones before it fill from
    // left: "5" gives bottom 5, "1,2" gives left 1 and bottom 2, "1,2,3" gives left 1, top 2,
    // bottom 3 and right 0. A fifth number is ignored, so bottom stays 4.
    struct Rc {
        const wchar_t* text;
        RECT expected;
    } rects[] = {{L"1,2,3,4", {1, 2, 3, 4}}, {L"5", {0, 0, 0, 5}}, {L"1,2", {1, 0, 0, 2}},
                 {L"1,2,3", {1, 2, 0, 3}},   {L"", {0, 0, 0, 0}},  {L"1,2,3,4,5", {1, 2, 3, 4}}};
    for (const Rc& c : rects) {
        const RECT r = ParseRect(c.text);
        // RECT has no equality operator, so the four edges are compared one by one and printed
        // together on failure.
        EXPECT_TRUE(r.left == c.expected.left && r.top == c.expected.top && r.right == c.expected.right &&
                    r.bottom == c.expected.bottom)
            << testing::PrintToString(std::wstring(c.text)) << " -> " << r.left << "," << r.top << "," << r.right
            << "," << r.bottom;
    }
}

TEST(SplitByDelimiters, Table) {
    using V = std::vector<std::wstring>;
    // Each character of the delimiters splits on its own, and empty pieces are dropped. The two
    // empty-looking inputs differ: an empty text gives one empty string, while ",,," gives no
    // piece at all. Callers that take the first element must allow for the second case.
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiters;
        V expected;
    } cases[] = {
        {L",a,,b,", L",", V{L"a", L"b"}},
        {L"", L",", V{L""}},
        {L",,,", L",", V{}},
        {L"a b;c", L" ;", V{L"a", L"b", L"c"}},
        {L"abc", L",", V{L"abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitByDelimiters(c.text, c.delimiters), c.expected) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(SmallHelpers, FloatEqualityFolderAndConversions) {
    EXPECT_TRUE(IsFloatEqual(1.0f, 1.0009f, 0.001f));
    EXPECT_FALSE(IsFloatEqual(1.0f, 1.01f, 0.001f));
    // The difference must be strictly below the tolerance, so a tolerance of 0 makes even equal
    // numbers unequal.
    EXPECT_FALSE(IsFloatEqual(1.0f, 1.0f, 0.0f)) << "strictly smaller";
    EXPECT_TRUE(IsFloatEqual(-2.0f, -2.0f, 1e-6f));

    EXPECT_EQ(GetFolderOfPath(L"C:\\skin\\a.png"), L"C:\\skin\\");
    // Without a backslash there is no folder to cut off, and the text comes back whole, not empty.
    EXPECT_EQ(GetFolderOfPath(L"a.png"), L"a.png");

    EXPECT_TRUE(ColorEquals(0x80FF0000, 0x80FF0000));
    // Alpha takes part in the comparison: these two differ only there.
    EXPECT_FALSE(ColorEquals(0x80FF0000, 0x81FF0000));

    // The raw conversions return null for null and for empty input, so a caller has to test the
    // result before using it as a string. Otherwise the result is an array the caller frees with
    // delete[], hence the unique_ptr of arrays below.
    EXPECT_EQ(MultiByteToWide(nullptr, CP_UTF8), nullptr);
    EXPECT_EQ(MultiByteToWide("", CP_UTF8), nullptr);
    EXPECT_EQ(WideToMultiByte(L"", CP_UTF8), nullptr);
    std::unique_ptr<wchar_t[]> w(MultiByteToWide("\xC3\xA9t\xC3\xA9", CP_UTF8));
    ASSERT_NE(w, nullptr);
    // Five UTF-8 bytes become three characters, since each accented letter takes two bytes.
    EXPECT_STREQ(w.get(), L"\u00E9t\u00E9");
    std::unique_ptr<char[]> m(WideToMultiByte(w.get(), CP_UTF8));
    EXPECT_STREQ(m.get(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(AnsiToWideString(WideToAnsiString(L"Volume 5")), L"Volume 5");
    // Unlike the raw conversions above, the string versions turn empty into empty.
    EXPECT_EQ(WideToAnsiString(L""), "");
}

// A 32-bit canvas, cleared to transparent, with a graphics on it.
class Canvas : public testing::Test {
protected:
    Canvas() : bitmap_(200, 200, PixelFormat32bppARGB), graphics_(&bitmap_) { Reset(); }
    // Clear overwrites pixels instead of blending, so a transparent colour really empties the
    // canvas. It does not undo a transform or a clip set on graphics_.
    void Reset() { graphics_.Clear(Color(0, 0, 0, 0)); }
    ARGB Pixel(int x, int y) {
        Color c;
        bitmap_.GetPixel(x, y, &c);
        return c.GetValue();
    }
    // Alpha is the top byte of an ARGB value.
    BYTE Alpha(int x, int y) { return static_cast<BYTE>(Pixel(x, y) >> 24); }
    // The extent of non-transparent pixels along a row or column through (x, y).
    void ExtentAt(int x, int y, int& left, int& right, int& top, int& bottom) {
        // The -1 stays when no pixel qualifies. Right and bottom are one past the last pixel, as
        // in a RECT: opaque pixels 10 to 109 give 10 and 110. Only alpha above 128 counts, so a
        // faint antialiased edge does not widen the extent. A gap between the first and last such
        // pixel goes unnoticed.
        left = right = top = bottom = -1;
        for (int i = 0; i < 200; ++i) {
            if (Alpha(i, y) > 128) {
                if (left < 0) left = i;
                right = i + 1;
            }
            if (Alpha(x, i) > 128) {
                if (top < 0) top = i;
                bottom = i + 1;
            }
        }
    }

    // Must stay declared before graphics_: members are built in this order and destroyed in
    // reverse, and graphics_ draws on this bitmap for its whole life.
    Bitmap bitmap_;
    Graphics graphics_;
};

TEST_F(Canvas, DrawSkinImagePlacesEachFitMode) {
    std::unique_ptr<Bitmap> image(skin_test::SolidBitmap(100, 50, 0xFFFF0000));
    // The probe must lie inside the drawn image, as the extents are measured along its row and
    // column. In the first case a 100x50 image fits a 100x100 box at scale 1 and leaves 50 rows,
    // half of them above, so it covers 35 to 85. In the second the height of 30 limits the scale
    // to 0.6, and the 60 wide image starts at 10 + 20 = 30.
    struct Case {
        int mode;
        RECT dest;
        int probeX, probeY;
        int left, right, top, bottom;
    } cases[] = {
        {SKIN_FIT_UNIFORM, {10, 10, 110, 110}, 60, 60, 10, 110, 35, 85},
        {SKIN_FIT_UNIFORM, {10, 10, 110, 40}, 60, 25, 30, 90, 10, 40},  // 60 wide, centred
        {SKIN_FIT_FILL, {10, 10, 110, 110}, 60, 60, 10, 110, 10, 110},
        {7, {10, 10, 60, 60}, 30, 30, 10, 60, 10, 60},                   // unknown: fill
        {SKIN_FIT_NONE, {10, 10, 160, 160}, 30, 30, 10, 110, 10, 60},    // natural size
        {SKIN_FIT_NONE, {10, 10, 60, 160}, 30, 30, 10, 60, 10, 60},      // shrunk to 50 wide
        {SKIN_FIT_UNIFORM_TO_FILL, {10, 10, 110, 110}, 60, 60, 10, 110, 10, 110},
    };
    for (const Case& c : cases) {
        Reset();
        DrawSkinImage(&graphics_, image.get(), c.dest, c.mode, 0, FALSE);
        int l, r, t, b;
        ExtentAt(c.probeX, c.probeY, l, r, t, b);
        // One pixel of slack allows for interpolated edges; the probe's colour below is compared
        // exactly.
        EXPECT_NEAR(l, c.left, 1) << "mode " << c.mode;
        EXPECT_NEAR(r, c.right, 1) << "mode " << c.mode;
        EXPECT_NEAR(t, c.top, 1) << "mode " << c.mode;
        EXPECT_NEAR(b, c.bottom, 1) << "mode " << c.mode;
        EXPECT_EQ(Pixel(c.probeX, c.probeY), 0xFFFF0000u) << "mode " << c.mode;
    }
}

TEST_F(Canvas, UniformToFillCropsTheCentre) {
    // Left half blue, right half green: a square destination keeps the middle 50 columns.
    std::unique_ptr<Bitmap> image(new Bitmap(100, 50, PixelFormat32bppARGB));
    {
        Graphics g(image.get());
        SolidBrush blue{Color(0xFF0000FF)}, green{Color(0xFF00FF00)};
        g.FillRectangle(&blue, 0, 0, 50, 50);
        g.FillRectangle(&green, 50, 0, 50, 50);
    }
    // Filling 100x100 from 100x50 needs scale 2, which makes the image 200 wide, so 50 drawn
    // columns are cut on each side. The colour change at source column 50 then lands at x 50. If
    // the crop started at the left edge, only blue would remain and the probe at x 75 would fail.
    DrawSkinImage(&graphics_, image.get(), RECT{0, 0, 100, 100}, SKIN_FIT_UNIFORM_TO_FILL, 0, FALSE);
    EXPECT_EQ(Pixel(25, 50), 0xFF0000FFu);
    EXPECT_EQ(Pixel(75, 50), 0xFF00FF00u);
}

TEST_F(Canvas, FadedAndDimmedAlpha) {
    std::unique_ptr<Bitmap> image(skin_test::SolidBitmap(20, 20, 0xFF00FF00));
    // Transparency is a percentage clamped to 0 to 100, and dimming multiplies what is left by
    // 0.4. So 50 gives 255 * 0.5 = 127.5, about 128; dimmed alone gives 102; both together give
    // 255 * 0.5 * 0.4 = 51. The -5 behaves as 0 and the 150 as 100.
    struct Case {
        int transparency;
        BOOL dimmed;
        int alpha;
    } cases[] = {{0, FALSE, 255}, {50, TRUE, 51}, {0, TRUE, 102}, {-5, TRUE, 102}, {50, FALSE, 128}, {100, FALSE, 0},
                   {150, FALSE, 0}, {101, TRUE, 0}};
    for (const Case& c : cases) {
        Reset();
        DrawSkinImage(&graphics_, image.get(), RECT{0, 0, 20, 20}, SKIN_FIT_FILL, c.transparency, c.dimmed);
        EXPECT_NEAR(Alpha(10, 10), c.alpha, 2) << c.transparency << " dimmed " << c.dimmed;
    }
    Reset();
    // The three-part draw has to apply the same fading: x 30 lies in the stretched middle, between
    // the 5 pixel caps, and again gives 51.
    DrawImageThreePart(&graphics_, image.get(), RECT{0, 0, 60, 20}, 50, TRUE, TRUE, 5, 5);
    EXPECT_NEAR(Alpha(30, 10), 51, 2);
}

TEST_F(Canvas, ThreePartKeepsTheCapsAndStretchesTheMiddle) {
    // 30 wide: red left cap 10, green middle 10, blue right cap 10.
    std::unique_ptr<Bitmap> image(new Bitmap(30, 10, PixelFormat32bppARGB));
    {
        Graphics g(image.get());
        SolidBrush red{Color(0xFFFF0000)}, green{Color(0xFF00FF00)}, blue{Color(0xFF0000FF)};
        g.FillRectangle(&red, 0, 0, 10, 10);
        g.FillRectangle(&green, 10, 0, 10, 10);
        g.FillRectangle(&blue, 20, 0, 10, 10);
    }
    // With 10 pixel caps the middle spans 10 to 110. The probe at 95 tells this from a plain
    // stretch, where each third would be 40 wide and 95 would be blue.
    DrawImageThreePart(&graphics_, image.get(), RECT{0, 0, 120, 10}, 0, FALSE, TRUE, 10, 10);
    EXPECT_EQ(Pixel(4, 5), 0xFFFF0000u);
    EXPECT_EQ(Pixel(60, 5), 0xFF00FF00u);
    EXPECT_EQ(Pixel(95, 5), 0xFF00FF00u);
    EXPECT_EQ(Pixel(115, 5), 0xFF0000FFu);
    Reset();
    DrawImageThreePart(&graphics_, image.get(), RECT{0, 0, 120, 10}, 0, FALSE, FALSE, 10, 10);
    // With the flag off the whole image is scaled by 4, so red reaches x 40. With caps kept, x 35
    // would be green.
    EXPECT_EQ(Pixel(35, 5), 0xFFFF0000u) << "one stretched image";
}

TEST_F(Canvas, SupersampledDrawHonoursTheClip) {
    std::unique_ptr<Bitmap> image(skin_test::SolidBitmap(30, 30, 0xFFFF0000));
    GraphicsPath clip;
    clip.AddRectangle(Rect(1, 1, 15, 30)); // left half, in the drawn coordinates
    // The image covers x 0 to 30 but the clip ends at 16, so the probe at 25 would be opaque if
    // the clip were lost or taken in the enlarged coordinates of the supersampled picture.
    DrawImageSupersampled(&graphics_, image.get(), RECT{0, 0, 30, 30}, SKIN_FIT_FILL, 0, FALSE, &clip);
    EXPECT_GT(Alpha(5, 15), 200);
    EXPECT_EQ(Alpha(25, 15), 0);
}

TEST_F(Canvas, PathFromKeyColour) {
    EXPECT_EQ(PathFromKeyColour(nullptr), nullptr);
    // Transparent key with a 4x3 opaque block at (2, 1).
    std::unique_ptr<Bitmap> image(skin_test::SolidBitmap(10, 6, 0x00000000));
    {
        Graphics g(image.get());
        SolidBrush black{Color(0xFF000000)};
        g.FillRectangle(&black, 2, 1, 4, 3);
    }
    // The caller owns the returned path. A null image gives a null path.
    std::unique_ptr<GraphicsPath> path(PathFromKeyColour(image.get()));
    Rect bounds;
    path->GetBounds(&bounds);
    EXPECT_EQ(bounds.X, 2);
    EXPECT_EQ(bounds.Y, 1);
    EXPECT_EQ(bounds.Width, 4);
    EXPECT_EQ(bounds.Height, 3);
    // Column 1 is just left of the block, so the path must follow the block's edge and not merely
    // have the right bounds.
    EXPECT_FALSE(path->IsVisible(1, 2));
    EXPECT_TRUE(path->IsVisible(3, 2));
    // An opaque key: the whole image.
    std::unique_ptr<Bitmap> opaque(skin_test::SolidBitmap(8, 5, 0xFFFFFFFF));
    std::unique_ptr<GraphicsPath> all(PathFromKeyColour(opaque.get()));
    all->GetBounds(&bounds);
    EXPECT_EQ(bounds.Width, 8);
    EXPECT_EQ(bounds.Height, 5);
}

TEST_F(Canvas, TextEllipsisDrawsWhatFits) {
    FontFamily family(L"Tahoma");
    std::unique_ptr<Font> font(family.IsAvailable() ? new Font(&family, 12, FontStyleRegular, UnitPixel)
                                                     : new Font(FontFamily::GenericSansSerif(), 12, FontStyleRegular, UnitPixel));
    SolidBrush brush{Color(0xFF000000)};
    StringFormat format;
    const SIZE full = MeasureText(&graphics_, L"Headset", font.get(), 0);
    const SIZE one = MeasureText(&graphics_, L"H", font.get(), 0);
    const SIZE dots = MeasureText(&graphics_, L"H...", font.get(), 0);
    // The narrow cases below only mean something if the whole word is wider than "H...". A font
    // where this fails ends the test here.
    ASSERT_GT(full.cx, dots.cx);
    // The last argument of MeasureText is added to the measured width.
    EXPECT_EQ(MeasureText(&graphics_, L"Headset", font.get(), 20).cx, full.cx + 20);

    // Gives one past the rightmost column with any ink, or 0 when nothing was drawn. Only the top
    // 30 rows are searched, which is the height of the rectangles used here.
    auto inkRight = [&] {
        int right = 0;
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 30; ++y)
                if (Alpha(x, y) > 0) right = x + 1;
        return right;
    };
    // A text that fits is drawn in full; so is a one-character text.
    DrawTextEllipsis(&graphics_, L"Headset", RECT{0, 0, full.cx + 2, 30}, font.get(), &brush, &format);
    const int fullInk = inkRight();
    // Ink beyond the width of "H..." shows that more than the shortest shortened form was drawn.
    EXPECT_GT(fullInk, dots.cx);
    Reset();
    DrawTextEllipsis(&graphics_, L"H", RECT{0, 0, one.cx + 2, 30}, font.get(), &brush, &format);
    EXPECT_GT(inkRight(), 0);
    // Too narrow for the whole text: a prefix with "..." that stays inside the width.
    Reset();
    // One pixel less than the measured width is enough to force shortening.
    DrawTextEllipsis(&graphics_, L"Headset", RECT{0, 0, full.cx - 1, 30}, font.get(), &brush, &format);
    EXPECT_GT(inkRight(), 0);
    EXPECT_LE(inkRight(), full.cx - 1);
    // Narrower than "H...": nothing at all.
    Reset();
    DrawTextEllipsis(&graphics_, L"Headset", RECT{0, 0, dots.cx - 1, 30}, font.get(), &brush, &format);
    EXPECT_EQ(inkRight(), 0);
}

TEST_F(Canvas, BlurredShapesAndTextStayInsideTheirRectangle) {
    // Counts pixels with any alpha at all, so even the faintest spill of a blur shows up as
    // outside. Contains leaves out the right and bottom edge, matching the pixels a rectangle of
    // that size covers.
    auto inkOutside = [&](const Rect& r) {
        int inside = 0, outside = 0;
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 200; ++y)
                if (Alpha(x, y) > 0) (r.Contains(x, y) ? inside : outside)++;
        return std::make_pair(inside, outside);
    };
    // An opaque key colour: the whole image is the shape, the rectangle fills with the colour.
    std::unique_ptr<Bitmap> image(skin_test::SolidBitmap(100, 100, 0xFF0000FF));
    const Rect shape(20, 20, 100, 100);
    DrawImageShapeBlurred(&graphics_, shape, image.get(), 0xFF00FF00, 1);
    auto [inside, outside] = inkOutside(shape);
    EXPECT_EQ(outside, 0);
    // Alpha is masked off here and checked separately, since only the colour has to be exact: the
    // given green, not the image's blue.
    EXPECT_EQ(Pixel(70, 70) & 0x00FFFFFFu, 0x0000FF00u);
    EXPECT_GT(Alpha(70, 70), 200);
    Matrix identity;
    Matrix current;
    // Reset() clears pixels only, so a transform left on graphics_ would shift the draws that
    // follow.
    graphics_.GetTransform(&current);
    EXPECT_TRUE(current.Equals(&identity)) << "the target's transform is reset";

    Reset();
    const Rect textRect(10, 10, 150, 60);
    // GetFamilyName writes up to LF_FACESIZE characters. Asking GDI+ for its generic family avoids
    // depending on a particular installed font.
    WCHAR family[LF_FACESIZE] = {};
    FontFamily::GenericSansSerif()->GetFamilyName(family);
    DrawTextBlurred(&graphics_, textRect, L"Bass", family, 40, 0xFFFFFFFF, 2);
    std::tie(inside, outside) = inkOutside(textRect);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);

    Reset();
    std::unique_ptr<Font> font(new Font(FontFamily::GenericSansSerif(), 14, FontStyleRegular, UnitPixel));
    SolidBrush brush{Color(0xFF000000)};
    // The size includes 20 pixels of extra width, so the box tested below has that much room
    // beyond the plain text.
    const SIZE size = MeasureText(&graphics_, L"Mic", font.get(), 20);
    DrawTextAt(&graphics_, 30, 40, L"Mic", font.get(), &brush);
    std::tie(inside, outside) = inkOutside(Rect(30, 40, size.cx, size.cy));
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
}

namespace {

// A w x h 24-bit BMP file, every byte of its pixels `fill`.
std::string Bmp24(int w, int h, char fill) {
    // BMP rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and a row takes 12.
    const int stride = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof(ih);
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly, at 14 + 40 = 54. For the 3x2 image the file size
    // is then 54 + 12 * 2 = 78 bytes.
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + stride * h;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    bytes.append(stride * h, fill);
    return bytes;
}

} // namespace

TEST(LoadSkinImage, LoadsAFileAndRefusesMissingOnes) {
    // An empty path, a missing file and a file that is no image all give null and no exception, so
    // the caller decides whether that is an error.
    EXPECT_EQ(LoadSkinImage(L""), nullptr);
    TempFolder folder;
    EXPECT_EQ(LoadSkinImage(folder.Path(L"missing.png")), nullptr);
    const std::wstring path = folder.Write(L"a.bmp", Bmp24(3, 2, '\x40'));
    std::unique_ptr<Bitmap> image(LoadSkinImage(path));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 3u);
    EXPECT_EQ(image->GetHeight(), 2u);
    const std::wstring junk = folder.Write(L"junk.png", "not an image");
    EXPECT_EQ(LoadSkinImage(junk), nullptr);
}

// A w x h PNG file at path, every pixel `fill`, written by GDI+'s encoder.
void WritePng(const std::wstring& path, int w, int h, ARGB fill) {
    const CLSID png{0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    Bitmap image(w, h, PixelFormat32bppARGB);
    {
        // The inner block destroys the Graphics before Save, so the drawing is finished when the
        // pixels are encoded.
        Graphics g(&image);
        g.Clear(Color(fill));
    }
    // A fatal assertion leaves only this helper, not the test that called it. It also needs a
    // function returning void, which is why the path is not returned.
    ASSERT_EQ(image.Save(path.c_str(), &png, nullptr), Ok);
}

DWORD FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A file that cannot be queried counts as size 0. The low half of the size is enough for the
    // small files written here.
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

// The colour at (x, y) of the image drawn alone onto a canvas of its size.
ARGB DrawnPixel(Bitmap* image, int x, int y) {
    const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
    Bitmap canvas(w, h, PixelFormat32bppARGB);
    {
        Graphics g(&canvas);
        g.Clear(Color(0));
        // The destination has the image's own size, so no scaling mixes neighbouring colours
        // before the pixel is read.
        DrawSkinImage(&g, image, RECT{0, 0, w, h}, 0, 0, FALSE);
    }
    Color c;
    canvas.GetPixel(x, y, &c);
    return c.GetValue();
}

// Loads of one file share its decoded pixels: deleting one bitmap leaves the others drawing, and
// a file rewritten since is decoded again without taking the pixels from bitmaps that hold them.
TEST(LoadSkinImage, BitmapsOfAFileSharePixelsThatOutliveEachOfThem) {
    TempFolder folder;
    const std::wstring path = folder.Path(L"shared.png");
    WritePng(path, 4, 4, 0xFF404040);
    // Write times are set by hand because two writes in quick succession could otherwise carry
    // times too close to tell apart.
    ASSERT_TRUE(SetWriteTime(path, 1));
    // The count covers the whole process and may include images cached by earlier tests, so the
    // checks below are relative to it.
    const long buffers = LiveSkinPixelBuffers();
    std::unique_ptr<Bitmap> first(LoadSkinImage(path));
    std::unique_ptr<Bitmap> second(LoadSkinImage(path));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first.get(), second.get());
    EXPECT_EQ(LiveSkinPixelBuffers(), buffers + 1) << "two loads of one version share one buffer";
    first.reset();
    EXPECT_EQ(DrawnPixel(second.get(), 1, 1), 0xFF404040u);

    // The same size, another content and a new write time: read again.
    const DWORD size = FileSize(path);
    WritePng(path, 4, 4, 0xFF808080);
    // Equal sizes make the write time the only one of the two that can reveal the change; without
    // this the reload might succeed for the wrong reason.
    ASSERT_EQ(FileSize(path), size);
    ASSERT_TRUE(SetWriteTime(path, 2));
    std::unique_ptr<Bitmap> rewritten(LoadSkinImage(path));
    ASSERT_NE(rewritten, nullptr);
    EXPECT_EQ(DrawnPixel(rewritten.get(), 0, 0), 0xFF808080u);
    EXPECT_EQ(DrawnPixel(second.get(), 1, 1), 0xFF404040u) << "the replaced entry's pixels are still drawn";
    // A freed buffer may still hold the picture: the count tells whether the bitmap holds it.
    EXPECT_EQ(LiveSkinPixelBuffers(), buffers + 2) << "the replaced version lives while a bitmap stands on it";
    WritePng(path, 6, 5, 0xFF202020);
    std::unique_ptr<Bitmap> resized(LoadSkinImage(path));
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->GetWidth(), 6u);
    EXPECT_EQ(DrawnPixel(resized.get(), 5, 4), 0xFF202020u);

    // One buffer for each version: the first is held through second, the next through rewritten,
    // and the newest through resized.
    EXPECT_EQ(LiveSkinPixelBuffers(), buffers + 3);

    ASSERT_TRUE(::DeleteFileW(path.c_str()));
    // A cached picture must not hide that the file is gone.
    EXPECT_EQ(LoadSkinImage(path), nullptr);
    EXPECT_EQ(DrawnPixel(rewritten.get(), 3, 3), 0xFF808080u);
    // These two bitmaps were the last users of the two replaced versions, so the count drops from
    // 3 to 1 above the start. The one left belongs to the newest version.
    second.reset();
    rewritten.reset();
    EXPECT_EQ(LiveSkinPixelBuffers(), buffers + 1) << "the last bitmap of a replaced version frees its buffer";
}

// Within one document build a file is checked once; the next build, or a load outside one,
// sees the file as it is now.
TEST(LoadSkinImage, ADocumentBuildChecksEachFileOnce) {
    TempFolder folder;
    const std::wstring path = folder.Path(L"icon.png");
    WritePng(path, 2, 2, 0xFF404040);
    ASSERT_TRUE(SetWriteTime(path, 1));
    {
        // While the scope is open, a file already loaded in it is not looked at again, so the
        // rewrite below stays unseen.
        CSkinImageCheckScope build;
        std::unique_ptr<Bitmap> before(LoadSkinImage(path));
        ASSERT_NE(before, nullptr);
        WritePng(path, 2, 2, 0xFF808080);
        ASSERT_TRUE(SetWriteTime(path, 2));
        {
            // Scopes nest: the inner one takes over what the outer one has checked, and its end
            // must not end the outer one. The load after this block tests the latter.
            CSkinImageCheckScope embedded; // a document the build embeds
            std::unique_ptr<Bitmap> during(LoadSkinImage(path));
            ASSERT_NE(during, nullptr);
            EXPECT_EQ(DrawnPixel(during.get(), 0, 0), 0xFF404040u);
        }
        std::unique_ptr<Bitmap> later(LoadSkinImage(path));
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(DrawnPixel(later.get(), 0, 0), 0xFF404040u);
    }
    // With the outermost scope closed the file is checked again, and the new picture appears.
    std::unique_ptr<Bitmap> after(LoadSkinImage(path));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(DrawnPixel(after.get(), 0, 0), 0xFF808080u);
}

// A file that turned corrupt gives no image, so a setter raises its error at load, while a
// control that loaded it before still draws what it had.
TEST(LoadSkinImage, ACorruptFileStillFailsTheSetter) {
    TempFolder folder;
    const std::wstring path = folder.Path(L"face.png");
    WritePng(path, 3, 3, 0xFF404040);
    ASSERT_TRUE(SetWriteTime(path, 1));
    CxSkinButton loaded;
    loaded.SetContentSkin(path);
    // Keeps the good picture's pixels in use while the file beneath them is replaced by junk.
    std::unique_ptr<Bitmap> held(LoadSkinImage(path));
    ASSERT_NE(held, nullptr);
    folder.Write(L"face.png", "this is no image at all");
    ASSERT_TRUE(SetWriteTime(path, 2));
    CxSkinButton failing;
    try {
        failing.SetContentSkin(path);
        ADD_FAILURE() << "no error for a corrupt image";
    } catch (CxSkinControlsException* pError) {
        // The message has to name the setter, so the failing call can be found from the error
        // alone.
        EXPECT_NE(std::wstring(pError->GetMessage()).find(L"SetContentSkin"), std::wstring::npos);
        // The exception is thrown as a pointer, in MFC style, so the handler has to release it
        // with Delete().
        pError->Delete();
    }
    EXPECT_EQ(DrawnPixel(held.get(), 2, 2), 0xFF404040u);
}

// Waits up to 10 s for the live pixel buffers to reach n.
bool BuffersReach(long n) {
    // Waiting stops at n or more, but the result demands exactly n, so a buffer too many is
    // reported as a failure too.
    for (int i = 0; i < 2000 && LiveSkinPixelBuffers() < n; ++i) {
        ::Sleep(5);
    }
    return LiveSkinPixelBuffers() == n;
}

// Files decoded ahead are the ones loads hand out while unchanged; a file changed since its
// decode ahead gives its new picture, and one that gives no image still fails the setter.
TEST(SkinImageDecodeAhead, LoadsCheckTheFilesAsWithoutIt) {
    TempFolder folder;
    const std::wstring changed = folder.Path(L"changed.png"), kept = folder.Path(L"kept.png");
    const std::wstring corrupt = folder.Write(L"corrupt.png", "no picture in here");
    WritePng(changed, 4, 4, 0xFF404040);
    ASSERT_TRUE(SetWriteTime(changed, 1));
    WritePng(kept, 5, 5, 0xFF606060);
    const long buffers = LiveSkinPixelBuffers();
    // The lambda holds copies of the paths, so it does not depend on this function's variables
    // whenever it is run.
    StartSkinImageDecodeAhead([=] { return std::vector<std::wstring>{changed, corrupt, kept}; }, 2);
    // Three files are listed but only two give pixels; the corrupt one adds no buffer.
    ASSERT_TRUE(BuffersReach(buffers + 2)) << "both pictures decoded ahead";

    WritePng(changed, 4, 4, 0xFF808080);
    ASSERT_TRUE(SetWriteTime(changed, 2));
    std::unique_ptr<Bitmap> fresh(LoadSkinImage(changed));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(DrawnPixel(fresh.get(), 1, 1), 0xFF808080u) << "the file as it is now, not as decoded ahead";
    std::unique_ptr<Bitmap> ahead(LoadSkinImage(kept));
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(DrawnPixel(ahead.get(), 4, 4), 0xFF606060u);
    // Loading the changed file added a buffer and freed the one decoded ahead, which no bitmap was
    // using. The unchanged file added none, so the total is still 2.
    EXPECT_EQ(LiveSkinPixelBuffers(), buffers + 2) << "the unchanged file's decode ahead used, the changed one's replaced";

    CxSkinButton failing;
    try {
        failing.SetContentSkin(corrupt);
        ADD_FAILURE() << "no error for a corrupt image decoded ahead";
    } catch (CxSkinControlsException* pError) {
        EXPECT_NE(std::wstring(pError->GetMessage()).find(L"SetContentSkin"), std::wstring::npos);
        pError->Delete();
    }
    // Waits for the workers before the test ends, so none of them alters the buffer count a later
    // test starts from.
    JoinSkinImageDecodeAhead();
}

// The program's end waits for the workers: no decode lands in the cache after it was freed.
TEST(SkinImageDecodeAhead, TheEndJoinsTheWorkers) {
    TempFolder folder;
    std::vector<std::wstring> files;
    // Many fairly large files make it likely that decoding is still under way after the short
    // sleep, so the release below has workers to wait for.
    for (int i = 0; i < 24; ++i) {
        files.push_back(folder.Path(L"big" + std::to_wstring(i) + L".png"));
        WritePng(files.back(), 400, 300, 0xFF000000u + static_cast<ARGB>(i));
    }
    StartSkinImageDecodeAhead([files] { return files; }, 2);
    ::Sleep(10);
    ReleaseSkinImageCache();
    // Taken right after the release. A worker that outlived it would change the count during the
    // pause that follows.
    const long after = LiveSkinPixelBuffers();
    ::Sleep(300);
    EXPECT_EQ(LiveSkinPixelBuffers(), after) << "a worker still decoding after the end";
}

TEST(DrainMouseMessages, LeavesNoClickQueued) {
    // A popup without WS_VISIBLE never appears on screen; it only gives the posted messages a
    // window to go to.
    HWND wnd = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, nullptr);
    ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ::PostMessageW(wnd, WM_LBUTTONUP, 0, 0);
    ::PostMessageW(wnd, WM_MOUSEWHEEL, 0, 0);
    ::PostMessageW(wnd, WM_APP, 0, 0);
    DrainMouseMessages();
    MSG msg;
    // A null window looks at the messages of the whole thread. The range includes the wheel
    // message as well as the buttons, and PM_NOREMOVE only looks.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, 0x020E, PM_NOREMOVE));
    // Taking the message out also leaves nothing of this test in the queue.
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE)) << "other messages stay";
    ::DestroyWindow(wnd);
}

} // namespace

// The parts of a combo box's label drawn at the places the pages put them: every column of the
// box shows its part, with no seam where the stretched middle meets a cap.
TEST_F(Canvas, ThreePartLeavesNoSeamWhereverItIsDrawn) {
    std::unique_ptr<Bitmap> image(new Bitmap(160, 26, PixelFormat32bppARGB));
    {
        Graphics g(image.get());
        SolidBrush red{Color(0xFFFF0000)}, green{Color(0xFF00FF00)}, blue{Color(0xFF0000FF)};
        g.FillRectangle(&red, 0, 0, 15, 26);
        g.FillRectangle(&green, 15, 0, 106, 26);
        g.FillRectangle(&blue, 121, 0, 39, 26);
    }
    Bitmap wide(500, 26, PixelFormat32bppARGB);
    Graphics g(&wide);
    // The same box is drawn at several offsets because rounding where the parts meet can depend on
    // the position. The furthest one ends at 300 + 170 = 470, inside the 500 wide bitmap.
    for (int left : {0, 24, 200, 224, 300}) {
        g.Clear(Color(0, 0, 0, 0));
        DrawImageThreePart(&g, image.get(), RECT{left, 0, left + 170, 26}, 0, FALSE, TRUE, 15, 39);
        // Gathers the numbers of all wrong columns, so one failure shows where the seam lies and
        // how wide it is.
        std::string wrong;
        for (int x = 0; x < 170; ++x) {
            Color c;
            wide.GetPixel(left + x, 13, &c);
            // The right cap starts at 170 - 39 = 131, so the 106 wide source middle is stretched
            // to 116 columns, 15 to 130. Colours are compared exactly, so a blended column at a
            // joint counts as wrong.
            const ARGB part = x < 15 ? 0xFFFF0000 : x < 131 ? 0xFF00FF00 : 0xFF0000FF;
            if (c.GetValue() != part) {
                wrong += " " + std::to_string(x);
            }
        }
        EXPECT_EQ(wrong, "") << "drawn at " << left;
    }
}

namespace {

// Every alpha value over the image, with colours that differ from pixel to pixel (alpha 0 ones
// included, whose colour a draw must not take).
std::unique_ptr<Bitmap> AlphaPattern(INT w, INT h) {
    auto image = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
    for (INT y = 0; y < h; ++y) {
        for (INT x = 0; x < w; ++x) {
            // The steps 7 and 13 spread the alpha values over the image. At (31, 3) the sum is 217
            // + 39 = 256, which wraps to alpha 0 over a colour that is not black.
            const ARGB alpha = static_cast<ARGB>((x * 7 + y * 13) % 256);
            // The unsigned products wrap around, which is well defined, and the mask keeps the 24
            // colour bits clear of alpha.
            const ARGB colour = (static_cast<ARGB>(x) * 2654435761u + static_cast<ARGB>(y) * 40503u) & 0x00FFFFFFu;
            image->SetPixel(x, y, Color((alpha << 24) | colour));
        }
    }
    return image;
}

std::vector<ARGB> PixelsOf(Bitmap& bitmap) {
    // Stored row by row, so pixel (x, y) is at y * width + x. The failure message of the copy test
    // turns an index back into a position that way.
    std::vector<ARGB> pixels;
    for (UINT y = 0; y < bitmap.GetHeight(); ++y) {
        for (UINT x = 0; x < bitmap.GetWidth(); ++x) {
            Color c;
            bitmap.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &c);
            pixels.push_back(c.GetValue());
        }
    }
    return pixels;
}

// A dialog's rounded outline: arcs at the corners, as the skinned dialogs clip their background.
std::unique_ptr<GraphicsPath> RoundedOutline(INT w, INT h) {
    auto path = std::make_unique<GraphicsPath>();
    constexpr INT kArc = 25;
    // The arcs run clockwise from the top right corner, and GDI+ joins each one to the previous by
    // a straight line, which makes the sides. CloseFigure adds the top edge. Changing the order
    // would cross the outline.
    path->AddArc(w - 1 - kArc, 0, kArc, kArc, 270, 90);
    path->AddArc(w - 1 - kArc, h - 1 - kArc, kArc, kArc, 0, 90);
    path->AddArc(0, h - 1 - kArc, kArc, kArc, 90, 90);
    path->AddArc(0, 0, kArc, kArc, 180, 90);
    path->CloseFigure();
    return path;
}

TEST(CopyImageUnscaled, GivesWhatTheBackgroundsDrawGivesForEveryFitAndClip) {
    constexpr INT w = 97, h = 61;
    const std::unique_ptr<Bitmap> image = AlphaPattern(w, h);
    const std::unique_ptr<GraphicsPath> rounded = RoundedOutline(w, h);
    GraphicsPath ellipse;
    ellipse.AddEllipse(RectF(3.5f, 2.25f, 80.0f, 50.5f));
    // The three cases are no clip, straight sides with round corners, and an ellipse at fractional
    // coordinates, whose edge cuts through pixels almost everywhere.
    const GraphicsPath* clips[] = {nullptr, rounded.get(), &ellipse};
    for (const GraphicsPath* clip : clips) {
        Bitmap copied(w, h, PixelFormat32bppARGB);
        ASSERT_TRUE(CopyImageUnscaled(&copied, image.get(), clip));
        const std::vector<ARGB> copy = PixelsOf(copied);
        // The destination equals the image size, so every fit mode should place the image
        // unscaled, and one copy can be compared with all of them.
        for (int fit = SKIN_FIT_FILL; fit <= SKIN_FIT_UNIFORM_TO_FILL; ++fit) {
            // The background's own draw: its modes and clip, on a transparent bitmap.
            Bitmap drawn(w, h, PixelFormat32bppARGB);
            {
                Graphics graphics(&drawn);
                graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
                graphics.SetSmoothingMode(SmoothingModeAntiAlias);
                if (clip != nullptr) {
                    graphics.SetClip(clip, CombineModeReplace);
                }
                DrawSkinImage(&graphics, image.get(), RECT{0, 0, w, h}, fit, 0, FALSE);
            }
            const std::vector<ARGB> draw = PixelsOf(drawn);
            // The initial value of first lies past the end and means no difference; the message
            // below tests for it before indexing.
            size_t differing = 0, first = draw.size();
            for (size_t i = 0; i < draw.size(); ++i) {
                if (draw[i] != copy[i]) {
                    // The old count is 0 only at the first difference, so later ones leave the
                    // remembered index alone.
                    first = differing++ == 0 ? i : first;
                }
            }
            EXPECT_EQ(differing, 0u) << "fit " << fit << ", clip " << (clip == nullptr ? 0 : clip == &ellipse ? 2 : 1)
                                     << ": first at (" << first % w << ", " << first / w << ") drawn " << std::hex
                                     << (first < draw.size() ? draw[first] : 0) << " copied "
                                     << (first < copy.size() ? copy[first] : 0);
        }
    }
}

TEST(CopyImageUnscaled, RefusesAnotherSizeAndWritesNothing) {
    const std::unique_ptr<Bitmap> image = AlphaPattern(20, 10);
    // One target is a column wider and the other a row shorter, so both dimensions are tested
    // separately.
    for (const SIZE size : {SIZE{21, 10}, SIZE{20, 9}}) {
        Bitmap target(size.cx, size.cy, PixelFormat32bppARGB);
        EXPECT_FALSE(CopyImageUnscaled(&target, image.get(), nullptr));
        // A new bitmap starts out as all zeros, so any other value would mean pixels were written
        // before the refusal.
        for (const ARGB pixel : PixelsOf(target)) {
            ASSERT_EQ(pixel, 0u);
        }
    }
    EXPECT_FALSE(CopyImageUnscaled(nullptr, image.get(), nullptr));
}

} // namespace

namespace {

TEST(PremultiplyPixels, GivesWhatGdiplusConversionGivesForEveryColourAndAlpha) {
    // Every colour value against every alpha, on each channel.
    Bitmap image(256, 256, PixelFormat32bppARGB);
    // The row is the alpha and the column the colour value. Red takes c, green 255 - c and blue 7c
    // modulo 256. As 7 is odd, blue also meets each value once in a row, so each channel sees all
    // 65536 pairs.
    for (INT a = 0; a < 256; ++a) {
        for (INT c = 0; c < 256; ++c) {
            image.SetPixel(c, a, Color(static_cast<BYTE>(a), static_cast<BYTE>(c), static_cast<BYTE>(255 - c),
                                       static_cast<BYTE>((c * 7) & 255)));
        }
    }
    Rect all(0, 0, 256, 256);
    BitmapData straight{}, converted{};
    ASSERT_EQ(image.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &straight), Ok);
    std::vector<BYTE> source(256 * 256 * 4);
    for (int y = 0; y < 256; ++y) {
        // Rows are copied one at a time because the locked bitmap may have a stride other than the
        // 256 * 4 = 1024 bytes of a packed row.
        std::memcpy(&source[static_cast<size_t>(y) * 1024], static_cast<const BYTE*>(straight.Scan0) + y * straight.Stride, 1024);
    }
    image.UnlockBits(&straight);
    // Locking the same bitmap in the premultiplied format makes GDI+ convert it, which supplies
    // the expected bytes. The first lock has to be released before this one.
    ASSERT_EQ(image.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &converted), Ok);
    std::vector<BYTE> expected(source.size());
    for (int y = 0; y < 256; ++y) {
        std::memcpy(&expected[static_cast<size_t>(y) * 1024], static_cast<const BYTE*>(converted.Scan0) + y * converted.Stride, 1024);
    }
    image.UnlockBits(&converted);
    std::vector<BYTE> premultiplied(source.size());
    // The last argument counts pixels, not bytes; both buffers hold four bytes for each.
    PremultiplyPixels(source.data(), premultiplied.data(), 256 * 256);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The counter moves only when the bytes differ, as the comparison comes first. Details are
        // printed for the first five, while the total goes on counting for the check at the end.
        if (premultiplied[i] != expected[i] && differing++ < 5) {
            // The index is split back into its parts: byte 1030 is in row 1, so alpha 1, at offset
            // 6, which is colour 1 and channel 2.
            ADD_FAILURE() << "alpha " << i / 1024 << " colour " << (i % 1024) / 4 << " channel " << i % 4 << ": "
                          << int(premultiplied[i]) << " against " << int(expected[i]);
        }
    }
    EXPECT_EQ(differing, 0u);
}

} // namespace
