#include "controls_fixture.h"

#include "skin/SkinButton.h"
#include "skin/SkinPanel.h"
#include "test_paths.h"

#include <gtest/gtest.h>

using namespace controls_test;

namespace {

using PanelBufferTest = DialogTest;

// The panel composes its children in a buffer it keeps between frames: grown, it shows a child
// moved into the new part, and shrunk and grown again it still draws whole.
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
