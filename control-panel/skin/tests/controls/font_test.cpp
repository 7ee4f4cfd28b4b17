#include "controls_fixture.h"

#include "skin/SkinFonts.h"
#include "skin/SkinStatic.h"
#include "skin/SkinText.h"
#include "test_paths.h"

#include <gtest/gtest.h>

using namespace controls_test;

namespace {

TEST(SkinFontTest, OneFontPerFamilySizeAndStyle) {
    const Gdiplus::Font* tahoma = SkinFont(L"Tahoma", 10, Gdiplus::FontStyleRegular);
    ASSERT_NE(tahoma, nullptr);
    EXPECT_EQ(tahoma->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(SkinFont(L"Tahoma", 10, Gdiplus::FontStyleRegular), tahoma);
    EXPECT_FLOAT_EQ(tahoma->GetSize(), 10.0f);

    const Gdiplus::Font* larger = SkinFont(L"Tahoma", 12, Gdiplus::FontStyleRegular);
    const Gdiplus::Font* bold = SkinFont(L"Tahoma", 10, Gdiplus::FontStyleBold);
    EXPECT_NE(larger, tahoma);
    EXPECT_FLOAT_EQ(larger->GetSize(), 12.0f);
    EXPECT_NE(bold, tahoma);
    EXPECT_EQ(bold->GetStyle(), Gdiplus::FontStyleBold);
    EXPECT_NE(bold, larger);

    // An unknown family: GDI+'s sans-serif, kept under the name asked for.
    EXPECT_EQ(SkinFontFamily(L"No Such Family 7Q"), nullptr);
    const Gdiplus::Font* unknown = SkinFont(L"No Such Family 7Q", 10, Gdiplus::FontStyleRegular);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(SkinFont(L"No Such Family 7Q", 10, Gdiplus::FontStyleRegular), unknown);
    EXPECT_NE(unknown, tahoma);
    ASSERT_NE(SkinFontFamily(L"Tahoma"), nullptr);
    EXPECT_EQ(SkinFontFamily(L"Tahoma"), SkinFontFamily(L"Tahoma"));
}

class ControlFontTest : public DialogTest {
protected:
    // The rows, columns and pixels of the frame that hold text (not the black background) in r.
    struct Ink {
        int rows = 0;
        int columns = 0;
        int pixels = 0;
        int red = 0; // of them, red ones
    };
    Ink InkIn(RECT r) {
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        const std::vector<DWORD> frame = dlg.GetWindowPixels();
        const LONG width = dlg.GetLayerSize().cx;
        Ink ink;
        std::vector<bool> columns(static_cast<size_t>(r.right - r.left));
        for (int y = r.top; y < r.bottom; ++y) {
            bool row = false;
            for (int x = r.left; x < r.right; ++x) {
                const DWORD p = frame[static_cast<size_t>(y * width + x)];
                if (!skin_test::NearPixel(p, kBlack, 8)) {
                    ink.red += (p & 0xFFFF) == 0 ? 1 : 0; // no green, no blue
                    row = true;
                    columns[static_cast<size_t>(x - r.left)] = true;
                    ++ink.pixels;
                }
            }
            ink.rows += row ? 1 : 0;
        }
        for (bool c : columns) {
            ink.columns += c ? 1 : 0;
        }
        return ink;
    }
};

// The text follows the control's font as it changes between frames; a font kept from an
// earlier draw would leave the ink unchanged.
TEST_F(ControlFontTest, TextDrawsInTheControlsCurrentFont) {
    auto* label = new CxSkinStatic();
    label->SetText(L"Headset");
    label->SetFontFamily(L"Tahoma");
    label->SetFontSize(8);
    label->SetForeground(kWhite);
    Place(label, L"L", RECT{10, 10, 230, 150});
    const RECT area{10, 10, 230, 150};
    const Ink small = InkIn(area);
    ASSERT_GT(small.pixels, 0);

    label->SetFontSize(20);
    const Ink large = InkIn(area);
    EXPECT_GT(large.rows, small.rows * 2);
    EXPECT_GT(large.columns, small.columns * 2);

    // Italic, as Wine's GDI+ draws Tahoma's bold like its regular.
    label->SetFontStyle(Gdiplus::FontStyleItalic);
    const Ink italic = InkIn(area);
    EXPECT_NE(italic.pixels, large.pixels);
    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    EXPECT_TRUE(SaveFrame(dlg, stage + L"..\\font-italic.png"));

    label->SetFontStyle(Gdiplus::FontStyleRegular);
    label->SetFontSize(8);
    const Ink again = InkIn(area);
    EXPECT_EQ(again.rows, small.rows);
    EXPECT_EQ(again.columns, small.columns);
    EXPECT_EQ(again.pixels, small.pixels);

    // The kept picture of the text goes with a new text or colour.
    label->SetText(L"Mic");
    EXPECT_LT(InkIn(area).columns, small.columns);
    label->SetText(L"Headset");
    label->SetForeground(kRed);
    const Ink red = InkIn(area);
    EXPECT_EQ(red.pixels, small.pixels);
    EXPECT_EQ(small.red, 0);
    EXPECT_EQ(red.red, red.pixels);
}

// A label made again (a page built anew) draws the picture of its text the label before it made,
// a label of another colour has its own, and the kept pictures are bounded: once enough other
// texts were drawn, the first one is made again.
TEST_F(ControlFontTest, TextPicturesOutliveTheirControlAndStayBounded) {
    auto makeLabel = [this](const std::wstring& text, Gdiplus::ARGB colour) {
        auto* label = new CxSkinStatic();
        label->SetText(text);
        label->SetFontFamily(L"Tahoma");
        label->SetFontSize(8);
        label->SetForeground(colour);
        Place(label, L"L", RECT{10, 10, 230, 150});
        return label;
    };
    const RECT area{10, 10, 230, 150};
    CxSkinStatic* first = makeLabel(L"Headset", kWhite);
    const Ink white = InkIn(area);
    ASSERT_GT(white.pixels, 0);
    const std::weak_ptr<CTextPicture> kept = first->TextPicture();
    ASSERT_FALSE(kept.expired());
    dlg.DestroyChildren();

    CxSkinStatic* again = makeLabel(L"Headset", kWhite);
    EXPECT_EQ(InkIn(area).pixels, white.pixels);
    EXPECT_EQ(again->TextPicture(), kept.lock());
    dlg.DestroyChildren();

    CxSkinStatic* red = makeLabel(L"Headset", kRed);
    const Ink redInk = InkIn(area);
    EXPECT_NE(red->TextPicture(), kept.lock());
    EXPECT_EQ(redInk.red, redInk.pixels);
    EXPECT_EQ(redInk.pixels, white.pixels);
    dlg.DestroyChildren();

    // 220 x 140 pixels a picture: a hundred of them are more than the pictures kept.
    for (int i = 0; i < 100 && !kept.expired(); ++i) {
        makeLabel(L"Text " + std::to_wstring(i), kWhite);
        InkIn(area);
        dlg.DestroyChildren();
    }
    EXPECT_TRUE(kept.expired());
    CxSkinStatic* later = makeLabel(L"Headset", kWhite);
    EXPECT_EQ(InkIn(area).pixels, white.pixels);
    EXPECT_NE(later->TextPicture(), nullptr);
}

} // namespace
