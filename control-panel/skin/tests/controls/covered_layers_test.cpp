// Layers under opaque ones: a composition skips them, and the window as last composed is still,
// pixel for pixel, the window drawn whole with every layer.
#include "controls_fixture.h"

#include "skin/SkinButton.h"
#include "skin/SkinDraw.h"
#include "skin/SkinPanel.h"
#include "skin/SkinStatic.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace controls_test;

namespace {

using CountingButton = Counting<CxSkinButton>;
using CountingStatic = Counting<CxSkinStatic>;

// Where two pictures of the window differ: how many pixels, and the first.
std::string Differences(const std::vector<DWORD>& a, const std::vector<DWORD>& b, LONG width) {
    if (a.size() != b.size()) {
        return "sizes differ";
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && differing++ == 0) {
            first = i;
        }
    }
    if (differing == 0) {
        return {};
    }
    return std::to_string(differing) + " pixels, the first at (" + std::to_string(first % width) + ", " +
           std::to_string(first / width) + ")";
}

class CoveredLayers : public DialogTest {
protected:
    void TearDown() override {
        CLayerWnd::SetSkipCovered(TRUE);
        DialogTest::TearDown();
    }
    // A w x h PNG of one colour whose pixels at spots have the given alpha.
    std::wstring SpottedPng(const std::wstring& name, Gdiplus::ARGB colour, int w, int h, BYTE alpha,
                            const std::vector<POINT>& spots) {
        Gdiplus::Bitmap bitmap(w, h, PixelFormat32bppARGB);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                bitmap.SetPixel(x, y, Gdiplus::Color(colour));
            }
        }
        for (const POINT& spot : spots) {
            bitmap.SetPixel(spot.x, spot.y, Gdiplus::Color((colour & 0x00FFFFFF) | (static_cast<DWORD>(alpha) << 24)));
        }
        const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
        const std::wstring path = folder.Path(name);
        bitmap.Save(path.c_str(), &png, nullptr);
        return path;
    }
    CountingButton* Button(const std::wstring& name, Gdiplus::ARGB colour, RECT r) {
        auto* button = new CountingButton();
        button->SetNormalSkin(Png(name + L".png", colour, r.right - r.left, r.bottom - r.top));
        return Place(button, name, r);
    }
    CountingStatic* Picture(const std::wstring& name, const std::wstring& image, RECT r) {
        auto* picture = new CountingStatic();
        picture->SetContentImage(image);
        return Place(picture, name, r);
    }
    // The window as last composed against the window drawn whole with every layer.
    // The first frame: the window composed whole, skipping what is covered.
    void FirstFrame() { dlg.CLayerDialog::InvalidateRect(nullptr, TRUE); }
    void ExpectComposedIsTheWholeDrawing(const std::string& after) {
        Pump();
        const std::vector<DWORD> composed = dlg.GetWindowPixels();
        CLayerWnd::SetSkipCovered(FALSE);
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        const std::vector<DWORD> whole = dlg.GetWindowPixels();
        CLayerWnd::SetSkipCovered(TRUE);
        EXPECT_EQ(Differences(composed, whole, dlg.GetLayerSize().cx), "") << "after " << after;
    }
    void Compose(const RECT& area) { dlg.CLayerDialog::InvalidateRect(&area, FALSE); }
};

// An opaque picture over the whole of one button and part of another: the first is not drawn
// while the composition stays under the picture, the second is; both show again when the
// picture hides, and a change of the covered button under it changes nothing.
TEST_F(CoveredLayers, ALayerUnderAnOpaqueOneIsSkippedUntilItsCoverGoes) {
    CountingButton* partly = Button(L"Partly", kRed, RECT{20, 20, 100, 70});
    CountingButton* wholly = Button(L"Wholly", kBlue, RECT{40, 30, 60, 50});
    CountingStatic* cover = Picture(L"Cover", Png(L"cover.png", kGreen, 50, 40), RECT{30, 25, 80, 65});
    ASSERT_TRUE(IsOpaqueSkinImage(std::unique_ptr<Gdiplus::Bitmap>(LoadSkinImage(folder.Path(L"cover.png"))).get()));
    FirstFrame();
    ExpectComposedIsTheWholeDrawing("the first frame");

    // The picture redrawn: within its area both buttons are under it.
    const int whollyBefore = wholly->draws, partlyBefore = partly->draws, coverBefore = cover->draws;
    cover->Redraw(FALSE);
    EXPECT_EQ(wholly->draws, whollyBefore) << "drawn under the opaque picture";
    EXPECT_EQ(partly->draws, partlyBefore) << "drawn where only the picture shows";
    EXPECT_GT(cover->draws, coverBefore);
    ExpectComposedIsTheWholeDrawing("the picture redrawn");
    // An area larger than the picture: around it the background and the partly covered button.
    const int whollyInside = wholly->draws, partlyInside = partly->draws;
    Compose(RECT{0, 0, 120, 90});
    EXPECT_GT(partly->draws, partlyInside) << "it shows around the picture";
    EXPECT_EQ(wholly->draws, whollyInside);
    ExpectComposedIsTheWholeDrawing("an area past the picture");

    const int whollyCovered = wholly->draws;
    wholly->SetCheck(TRUE, TRUE);
    wholly->Redraw(FALSE);
    EXPECT_EQ(wholly->draws, whollyCovered);
    ExpectComposedIsTheWholeDrawing("the covered button changed");

    cover->SetVisible(FALSE, TRUE);
    EXPECT_GT(wholly->draws, whollyCovered) << "uncovered, it is drawn";
    ExpectComposedIsTheWholeDrawing("the picture hidden");
    cover->SetVisible(TRUE, TRUE);
    ExpectComposedIsTheWholeDrawing("the picture shown again");

    // The background under the picture is not restored, and it shows nothing of it.
    Compose(RECT{35, 30, 75, 60});
    ExpectComposedIsTheWholeDrawing("an area inside the picture");
}

// Pictures that let what is under them show are no cover: the button under each is drawn and
// shows through, and the window is the whole drawing.
TEST_F(CoveredLayers, APictureThatLetsTheLayerUnderItShowIsNoCover) {
    const struct {
        const char* what;
        std::function<CountingStatic*()> make;
    } cases[] = {
        {"three pixels of alpha 128",
         [this] {
             return Picture(L"P", SpottedPng(L"spots.png", kGreen, 50, 40, 128, {{5, 5}, {25, 20}, {44, 33}}),
                            RECT{30, 25, 80, 65});
         }},
        {"one pixel of alpha 254",
         [this] {
             return Picture(L"P", SpottedPng(L"spot.png", kGreen, 50, 40, 254, {{49, 39}}), RECT{30, 25, 80, 65});
         }},
        {"an opaque image drawn at 30% transparency",
         [this] {
             CountingStatic* p = Picture(L"P", Png(L"o.png", kGreen, 50, 40), RECT{30, 25, 80, 65});
             static_cast<IxSkinCtrl*>(p)->SetOpacity(30);
             return p;
         }},
        {"an opaque image, disabled (dimmed)",
         [this] {
             CountingStatic* p = Picture(L"P", Png(L"o.png", kGreen, 50, 40), RECT{30, 25, 80, 65});
             p->EnableWindow(FALSE, TRUE);
             return p;
         }},
        {"an opaque image stretched",
         [this] {
             return Picture(L"P", Png(L"small.png", kGreen, 17, 13), RECT{30, 25, 80, 65});
         }},
        {"an opaque image under a clip wedge",
         [this] {
             CountingStatic* p = Picture(L"P", Png(L"o.png", kGreen, 50, 40), RECT{30, 25, 80, 65});
             p->SetClipAngle(90, TRUE);
             return p;
         }},
        {"an opaque image rotated",
         [this] {
             CountingStatic* p = Picture(L"P", Png(L"o.png", kGreen, 50, 40), RECT{30, 25, 80, 65});
             p->SetRotateAngle(10, TRUE);
             return p;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dlg.DestroyChildren();
        CountingButton* under = Button(L"Under", kRed, RECT{30, 25, 80, 65});
        ASSERT_NE(c.make(), nullptr);
        const int before = under->draws;
        Compose(RECT{30, 25, 80, 65});
        EXPECT_GT(under->draws, before) << "skipped under a picture it shows through";
        ExpectComposedIsTheWholeDrawing(c.what);
    }
}

// A button opaque at rest and see-through while hovered: the hover draws what is under it.
TEST_F(CoveredLayers, AHoverThatMakesAButtonSeeThroughDrawsWhatIsUnderIt) {
    CountingStatic* under = Picture(L"Under", Png(L"red.png", kRed, 60, 30), RECT{20, 20, 80, 50});
    auto* button = new CxSkinButton();
    button->SetNormalSkin(Png(L"normal.png", kGreen, 60, 30));
    button->SetOverSkin(SpottedPng(L"over.png", kYellow, 60, 30, 100, {{10, 10}, {30, 15}}));
    Place(button, L"B", RECT{20, 20, 80, 50});
    FirstFrame();
    ExpectComposedIsTheWholeDrawing("the first frame");
    const int rest = under->draws;
    button->Redraw(FALSE);
    EXPECT_EQ(under->draws, rest) << "under the opaque normal image";

    Send(WM_MOUSEMOVE, 40, 30);
    ASSERT_TRUE(button->IsHovered());
    EXPECT_GT(under->draws, rest);
    ExpectComposedIsTheWholeDrawing("the hover");
    Send(WM_MOUSEMOVE, 200, 140);
    ExpectComposedIsTheWholeDrawing("the hover's end");
}

// An opaque panel fading out over a button: while it fades the button shows through it.
TEST_F(CoveredLayers, AFadingPanelIsNoCover) {
    Button(L"Under", kRed, RECT{40, 30, 100, 70});
    auto* panel = new CxSkinPanel();
    Place(panel, L"Fading", RECT{30, 20, 110, 80});
    panel->SetBackgroundImage(LoadSkinImage(Png(L"panel.png", kGreen, 80, 60)));
    FirstFrame();
    ExpectComposedIsTheWholeDrawing("the first frame");
    ASSERT_EQ(skin_test::PixelAt(dlg, 60, 50), static_cast<DWORD>(kGreen));

    std::vector<DWORD> frames;
    dlg.SetPushObserver([&](const RECT&) {
        if (panel->IsVisible()) {
            frames.push_back(skin_test::PixelAt(dlg, 60, 50));
        }
    });
    panel->SetLayerAnimateStyle(2);
    panel->Animate(FALSE);
    dlg.SetPushObserver(nullptr);
    bool redShows = false;
    for (DWORD pixel : frames) {
        redShows = redShows || ((pixel >> 16) & 0xFF) > 0x20;
    }
    EXPECT_TRUE(redShows) << "the button never showed through the fading panel (" << frames.size() << " frames)";
    EXPECT_FALSE(panel->IsVisible());
    ExpectComposedIsTheWholeDrawing("the fade");
}

} // namespace
