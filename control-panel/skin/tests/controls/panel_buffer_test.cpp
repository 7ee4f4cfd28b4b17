#include "controls_fixture.h"

#include "skin/SkinButton.h"
#include "skin/SkinPanel.h"
#include "test_paths.h"

#include <gtest/gtest.h>

using namespace controls_test;

namespace {

using PanelBufferTest = DialogTest;

// A resized panel draws its children at its new size: grown, it shows a child moved into the new
// part, shrunk it cuts it off, and grown again it draws it whole.
TEST_F(PanelBufferTest, AResizedPanelDrawsAtItsNewSize) {
    auto* panel = new CxSkinPanel();
    Place(panel, L"P", RECT{10, 10, 60, 40});
    auto* child = new CxSkinButton();
    child->SetNormalSkin(Png(L"g.png", kGreen, 20, 10));
    Place(child, L"C", RECT{5, 5, 25, 15}, panel);
    EXPECT_EQ(Pixel(20, 20), static_cast<DWORD>(kGreen));

    const RECT wide{10, 10, 210, 130};
    panel->MoveWindow(&wide, TRUE);
    const RECT moved{150, 90, 170, 100};
    child->MoveWindow(&moved, TRUE);
    EXPECT_EQ(Pixel(165, 105), static_cast<DWORD>(kGreen));
    EXPECT_EQ(Pixel(20, 20), static_cast<DWORD>(kBlack));

    const RECT narrow{10, 10, 40, 30};
    panel->MoveWindow(&narrow, TRUE);
    EXPECT_EQ(Pixel(165, 105), static_cast<DWORD>(kBlack));
    panel->MoveWindow(&wide, TRUE);
    EXPECT_EQ(Pixel(165, 105), static_cast<DWORD>(kGreen));
    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    EXPECT_TRUE(SaveFrame(dlg, stage + L"..\\panel-buffer.png"));
}

} // namespace

namespace {

using CountingButton = Counting<CxSkinButton>;

Gdiplus::Bitmap* LoadBitmap(const std::wstring& path) { return Gdiplus::Bitmap::FromFile(path.c_str()); }

// A control that changes composes only what meets its rect, down through nested panels: the
// controls elsewhere in the same panels are not drawn, and the frame is the one a whole
// composition gives.
TEST_F(PanelBufferTest, AChangeInsideNestedPanelsRedrawsOnlyWhatItMeets) {
    auto* outer = new CxSkinPanel();
    Place(outer, L"Outer", RECT{10, 10, 210, 130});
    outer->SetBackgroundImage(LoadBitmap(Png(L"blue.png", kBlue, 200, 120)));
    auto* inner = new CxSkinPanel();
    Place(inner, L"Inner", RECT{20, 20, 120, 100}, outer);
    inner->SetBackgroundImage(LoadBitmap(Png(L"yellow.png", kYellow, 100, 80)));
    auto* changed = new CountingButton();
    changed->SetNormalSkin(Png(L"g.png", kGreen, 30, 20));
    Place(changed, L"Changed", RECT{10, 10, 40, 30}, inner);
    auto* sameInner = new CountingButton();
    sameInner->SetNormalSkin(Png(L"c.png", kCyan, 30, 20));
    Place(sameInner, L"SameInner", RECT{60, 50, 90, 70}, inner);
    auto* sameOuter = new CountingButton();
    sameOuter->SetNormalSkin(Png(L"m.png", kMagenta, 40, 30));
    Place(sameOuter, L"SameOuter", RECT{150, 10, 190, 40}, outer);
    EXPECT_EQ(Pixel(45, 45), static_cast<DWORD>(kGreen));

    const int innerDraws = sameInner->draws, outerDraws = sameOuter->draws;
    changed->SetNormalSkin(Png(L"r.png", kRed, 30, 20));
    changed->Invalidate(FALSE);
    const std::vector<DWORD> partial = dlg.GetWindowPixels();
    EXPECT_EQ(sameInner->draws, innerDraws);
    EXPECT_EQ(sameOuter->draws, outerDraws);
    EXPECT_EQ(partial.at(45 * 240 + 45), static_cast<DWORD>(kRed));

    dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
    EXPECT_GT(sameInner->draws, innerDraws);
    const std::vector<DWORD> whole = dlg.GetWindowPixels();
    ASSERT_EQ(partial.size(), whole.size());
    size_t differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        differing += partial[i] != whole[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
}

} // namespace
