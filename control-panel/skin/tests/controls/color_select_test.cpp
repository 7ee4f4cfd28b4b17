// The colour picker: the hue, saturation and luminance maths against known colours, picks by
// click and drag in the field and the bar, what is reported, and the pixels it draws.
#include "effects_fixture.h"

#include "skin/SkinColorSelect.h"
#include "skin/SkinControlsException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace controls_test;
using testing::ElementsAre;

namespace {

TEST(ColorMaths, KnownColoursBothWays) {
    struct Case {
        const char* what;
        double h, s, l;
        COLORREF colour;
    } cases[] = {
        {"red", 0, 240, 120, RGB(255, 0, 0)},     {"green", 80, 240, 120, RGB(0, 255, 0)},
        {"blue", 160, 240, 120, RGB(0, 0, 255)},  {"white", 0, 0, 240, RGB(255, 255, 255)},
        {"black", 0, 0, 0, RGB(0, 0, 0)},         {"mid grey", 0, 0, 120, RGB(127, 127, 127)},
        {"dark red", 0, 240, 60, RGB(127, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HslToColor(c.h, c.s, c.l), c.colour) << c.what;
    }
    // Full luminance is white whatever the hue and saturation; no saturation is grey.
    for (double h : {0.0, 40.0, 120.0, 239.0}) {
        EXPECT_EQ(HslToColor(h, 240, 240), RGB(255, 255, 255)) << h;
        EXPECT_EQ(HslToColor(h, 0, 60), RGB(63, 63, 63)) << h;
    }
    struct Back {
        const char* what;
        COLORREF colour;
        double h, s, l;
    } back[] = {
        {"red", RGB(255, 0, 0), 0, 240, 120},           {"green", RGB(0, 255, 0), 80, 240, 120},
        {"blue", RGB(0, 0, 255), 160, 240, 120},        {"magenta", RGB(255, 0, 255), 200, 240, 120},
        {"white", RGB(255, 255, 255), 0, 0, 240},       {"pale red", RGB(255, 128, 128), 0, 240, 180.24},
        {"dark cyan", RGB(0, 64, 64), 120, 240, 30.12},
    };
    for (const Back& b : back) {
        const SkinHsl hsl = ColorToHsl(b.colour);
        EXPECT_NEAR(hsl.hue, b.h, 0.01) << b.what;
        EXPECT_NEAR(hsl.saturation, b.s, 0.01) << b.what;
        EXPECT_NEAR(hsl.luminance, b.l, 0.01) << b.what;
    }
}

// A picker at the dialog's top-left, 300 x 180, with a recording handler.
class ColorSelectTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        Resize(300, 180);
        picker = Place(new CxSkinColorSelect(), L"Light", RECT{0, 0, 300, 180});
    }
    CxSkinColorSelect* picker = nullptr;
};

TEST_F(ColorSelectTest, PicksByClickInTheFieldAndTheBar) {
    ASSERT_EQ(picker->GetListener(), effects);
    struct Case {
        POINT at;
        int hue, saturation, luminance;
    } cases[] = {
        {{0, 176}, 0, 0, 120},                                // bottom-left of the field
        {{176, 3}, 239, 240, 120},                            // top-right
        {{88, 90}, 119, 119, 120}, {{195, 3}, 119, 119, 235}, // the bar's top
        {{195, 176}, 119, 119, 1},                            // its bottom: offset 173
    };
    for (const Case& c : cases) {
        Send(WM_LBUTTONDOWN, c.at.x, c.at.y, MK_LBUTTON);
        EXPECT_EQ(picker->GetHue(), c.hue) << c.at.x << "," << c.at.y;
        EXPECT_EQ(picker->GetSaturation(), c.saturation) << c.at.x << "," << c.at.y;
        EXPECT_EQ(picker->GetLuminance(), c.luminance) << c.at.x << "," << c.at.y;
        EXPECT_EQ(picker->GetColor(), HslToColor(c.hue, c.saturation, c.luminance));
        Send(WM_LBUTTONUP, c.at.x, c.at.y);
    }
    // A press at the bar's top puts the arrows at y = 6.
    Send(WM_LBUTTONDOWN, 195, 3, MK_LBUTTON);
    EXPECT_EQ(picker->GetLuminanceOffset(), 3);
    Send(WM_LBUTTONUP, 195, 3);
    // Only releases after a pick report, with final 1; presses report nothing.
    ASSERT_EQ(log.size(), 6u);
    for (const std::string& line : log) {
        EXPECT_EQ(line.substr(line.size() - 1), "1");
    }
    // Outside both: nothing picked, nothing reported.
    const COLORREF before = picker->GetColor();
    Click(250, 150);
    EXPECT_EQ(picker->GetColor(), before);
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(ColorSelectTest, DragsReportEveryChangeAndTheReleaseOnceMore) {
    // Field drag that leaves the field: the last colour stays and nothing is reported.
    Send(WM_LBUTTONDOWN, 0, 90, MK_LBUTTON); // hue 0
    Send(WM_MOUSEMOVE, 88, 90, MK_LBUTTON);  // hue 119
    const COLORREF inField = picker->GetColor();
    Send(WM_MOUSEMOVE, 250, 90, MK_LBUTTON); // outside the field
    EXPECT_EQ(picker->GetColor(), inField);
    Send(WM_MOUSEMOVE, 176, 90, MK_LBUTTON); // back: hue 239
    Send(WM_LBUTTONUP, 176, 90);
    char a[16];
    char b[16];
    snprintf(a, sizeof a, "%06lX", static_cast<unsigned long>(inField));
    snprintf(b, sizeof b, "%06lX", static_cast<unsigned long>(picker->GetColor()));
    EXPECT_THAT(log,
                ElementsAre(std::string("colour Light ") + a + " 0", std::string("colour Light ") + b + " 0",
                            std::string("colour Light ") + b + " 1"));
    EXPECT_FALSE(picker->IsFieldDrag());

    // Bar drag follows the pointer's height anywhere: above the bar is white, below it dark.
    log.clear();
    Send(WM_LBUTTONDOWN, 195, 90, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 400, -20, MK_LBUTTON);
    EXPECT_EQ(picker->GetLuminance(), 240);
    EXPECT_EQ(picker->GetColor(), RGB(255, 255, 255));
    Send(WM_MOUSEMOVE, 195, 300, MK_LBUTTON);
    EXPECT_EQ(picker->GetLuminance(), 1);
    Send(WM_LBUTTONUP, 195, 300);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "colour Light FFFFFF 0");
    EXPECT_EQ(log[2].substr(log[2].size() - 1), "1");
}

TEST_F(ColorSelectTest, DrawsFieldMarkerBarPreviewAndArrows) {
    Send(WM_LBUTTONDOWN, 40, 60, MK_LBUTTON);
    Send(WM_LBUTTONUP, 40, 60);
    const COLORREF c = picker->GetColor();
    auto argb = [](COLORREF x) {
        return 0xFF000000u | GetRValue(x) << 16 | GetGValue(x) << 8 | GetBValue(x);
    };
    EXPECT_EQ(Pixel(250, 30), argb(c));                                                     // preview
    EXPECT_EQ(Pixel(120, 100), argb(HslToColor(120 * 240.0 / 176, 76 * 240.0 / 173, 120))); // field
    // The bar: the hue and saturation of the picked colour itself, luminance rising upwards.
    const SkinHsl hsl = ColorToHsl(c);
    EXPECT_EQ(Pixel(195, 177 - 87), argb(HslToColor(hsl.hue, hsl.saturation, 87 * 240.0 / 173)));
    EXPECT_EQ(Pixel(195, 177), 0xFF000000u);
    // The marker's bars around the picked point, its centre left open.
    const DWORD marker = argb(::GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(Pixel(40, 60 - 8), marker);
    EXPECT_EQ(Pixel(40 + 8, 60), marker);
    EXPECT_NE(Pixel(40, 60), marker);
    // The arrows beside the bar at the luminance offset.
    const int y = 3 + picker->GetLuminanceOffset();
    EXPECT_EQ(Pixel(186, y), 0xFFD3D3D3u);
    EXPECT_EQ(Pixel(205, y), 0xFFD3D3D3u);
}

TEST_F(ColorSelectTest, ContentPictureThatDoesNotLoadThrowsAndSmallControlsDrawWhatFits) {
    IxSkinColorSelect* p = picker;
    EXPECT_TRUE(p->SetContentImage(Png(L"content.png", kGrey, 10, 10)));
    EXPECT_NE(picker->GetContentImage(), nullptr);
    try {
        p->SetContentImage(folder.Path(L"missing.png"));
        ADD_FAILURE() << "no exception";
    } catch (CxSkinControlsException* e) {
        EXPECT_NE(std::wstring(e->GetMessage()).find(L"SetSkin: failed to load content image"),
                  std::wstring::npos);
        e->Delete();
    }
    EXPECT_EQ(picker->GetContentImage(), nullptr);

    // An empty placement takes the content picture's size; a small surface keeps to itself.
    auto* small = new CxSkinColorSelect();
    IxSkinColorSelect* s = small;
    s->SetContentImage(Png(L"small.png", kGreen, 100, 50));
    Place(small, L"Small", RECT{0, 120, 0, 120});
    RECT r;
    small->GetRect(&r);
    EXPECT_EQ(r.right - r.left, 100);
    EXPECT_EQ(r.bottom - r.top, 50);
    EXPECT_EQ(small->GetSurface()->GetWidth(), 100u);
    EXPECT_NE(Pixel(50, 150), 0u); // drawn without touching outside its surface
}

} // namespace
