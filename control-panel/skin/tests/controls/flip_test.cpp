// The 3D flip under Wine's Direct3D 9: frames read back and pushed to the dialog, the angles it
// plays, the capability check, and the layer animation that runs when Init fails.
#include "controls_fixture.h"

#include "skin/PanelFlip3D.h"

#include <gtest/gtest.h>

#include <vector>

using namespace controls_test;
using skin_test::FillLayer;

namespace {

// Channels of an ARGB value.
int Red(DWORD c) {
    return static_cast<int>((c >> 16) & 0xFF);
}
int Blue(DWORD c) {
    return static_cast<int>(c & 0xFF);
}

class FlipTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dlg.SetBackgroundImage(skin_test::WritePng(folder, L"wide.png", 520, 100, kBlack, kBlack).c_str());
        dlg.SetDialogSize(520, 100);
        ASSERT_TRUE(dlg.BuildBackground());
        // The status panel (blue) under the profile panel (red), both 490 x 66.
        status = new FillLayer(kPanel, &dlg, kBlue);
        profile = new FillLayer(kPanel, &dlg, kRed);
    }
    void TearDown() override {
        CPanelFlip3D::SetCreateDeviceHook(nullptr);
        DialogTest::TearDown();
    }
    // The frame's pixel at (x, y) of the panel.
    static DWORD FramePixel(CPanelFlip3D& flip, int x, int y) {
        Gdiplus::Color c;
        flip.GetFrameBitmap()->GetPixel(x, y, &c);
        return c.GetValue();
    }
    static HRESULT FailingCreateDevice(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                       IDirect3DDevice9** ppDevice) {
        *ppDevice = nullptr;
        return D3DERR_NOTAVAILABLE;
    }

    static constexpr RECT kPanel{15, 17, 505, 83};
    FillLayer* status = nullptr;
    FillLayer* profile = nullptr;
};

TEST(FlipAngles, TwelveFramesEndingFlatOrEdgeOn) {
    int angles[16];
    ASSERT_EQ(FlipFrameAngles(FALSE, angles), 12);
    EXPECT_EQ(std::vector<int>(angles, angles + 12),
              (std::vector<int>{80, 70, 60, 50, 40, 30, 20, 10, 7, 4, 1, 0}));
    ASSERT_EQ(FlipFrameAngles(TRUE, angles), 12);
    EXPECT_EQ(std::vector<int>(angles, angles + 12),
              (std::vector<int>{3, 6, 9, 12, 22, 32, 42, 52, 62, 72, 82, 90}));
}

TEST(FlipCaps, TextureSupportThePanelNeeds) {
    D3DCAPS9 good{};
    good.MaxTextureWidth = 4096;
    good.Caps3 = D3DCAPS3_COPY_TO_VIDMEM;
    struct Case {
        const char* what;
        DWORD maxWidth, caps3, textureCaps;
        BOOL allowed;
    } cases[] = {
        {"full support", 4096, D3DCAPS3_COPY_TO_VIDMEM, 0, TRUE},
        {"power of two with conditional", 4096, D3DCAPS3_COPY_TO_VIDMEM,
         D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, TRUE},
        {"power of two only", 4096, D3DCAPS3_COPY_TO_VIDMEM, D3DPTEXTURECAPS_POW2, FALSE},
        {"square only", 4096, D3DCAPS3_COPY_TO_VIDMEM, D3DPTEXTURECAPS_SQUAREONLY, FALSE},
        {"no copy to video memory", 4096, 0, 0, FALSE},
        {"texture narrower than the panel", 256, D3DCAPS3_COPY_TO_VIDMEM, 0, FALSE},
        {"texture as wide as the panel", 490, D3DCAPS3_COPY_TO_VIDMEM, 0, TRUE},
    };
    for (const Case& c : cases) {
        D3DCAPS9 caps = good;
        caps.MaxTextureWidth = c.maxWidth;
        caps.Caps3 = c.caps3;
        caps.TextureCaps = c.textureCaps;
        EXPECT_EQ(FlipCapsAllow(caps, 490), c.allowed) << c.what;
    }
}

TEST(FlipMatrices, PerspectiveOfTheFlatPanelFillsTheViewport) {
    // The 2-unit-high quad at z = 0, seen from the eye distance of a 12 degree field of view,
    // spans the whole height; 7.4242425 units of half width span the width at 490 : 66.
    const float fov = 0.20943951f;
    const float eyeZ = -1 / std::tan(fov / 2);
    const FlipMatrix view = FlipLookAtLH(D3DVECTOR{0, 0, eyeZ}, D3DVECTOR{0, 0, 0}, D3DVECTOR{0, 1, 0});
    const FlipMatrix projection = FlipPerspectiveFovLH(fov, 490.0f / 66.0f, 1, -eyeZ * 33);
    const FlipMatrix all = FlipMultiply(view, projection);
    auto project = [&](float x, float y) {
        const float px = x * all.m[0][0] + y * all.m[1][0] + all.m[3][0];
        const float py = x * all.m[0][1] + y * all.m[1][1] + all.m[3][1];
        const float pw = x * all.m[0][3] + y * all.m[1][3] + all.m[3][3];
        return std::pair<float, float>(px / pw, py / pw);
    };
    const auto corner = project(7.4242425f, 1);
    EXPECT_NEAR(corner.first, 1.0f, 1e-4);
    EXPECT_NEAR(corner.second, 1.0f, 1e-4);
    // Turned by 90 degrees the quad's top edge goes into the depth, and its width shrinks to 0.8.
    const FlipMatrix world = FlipMultiply(FlipRotationX(90 * 0.017453292f), FlipScaling(0.8f, 0.8f, 1));
    EXPECT_NEAR(world.m[1][1], 0.0f, 1e-6);
    EXPECT_NEAR(world.m[1][2], 1.0f, 1e-6);
    EXPECT_NEAR(world.m[0][0], 0.8f, 1e-6);
}

TEST_F(FlipTest, FramesShowThePanelFlatTurnedAndEdgeOnAndReachTheWindow) {
    CPanelFlip3D flip;
    flip.SetPanels(status, profile);
    ASSERT_TRUE(flip.Init()) << "Direct3D 9 device under Wine (needs Mesa's GL drivers)";
    ASSERT_NE(flip.GetDevice(), nullptr);

    // Flat: the profile panel fills the frame exactly, corners included.
    ASSERT_TRUE(flip.DrawFrame(0));
    for (POINT p : {POINT{0, 0}, POINT{489, 0}, POINT{0, 65}, POINT{489, 65}, POINT{245, 33}}) {
        const DWORD c = FramePixel(flip, p.x, p.y);
        EXPECT_GT(Red(c), 0xE0) << p.x << "," << p.y;
        EXPECT_LT(Blue(c), 0x20) << p.x << "," << p.y;
    }
    // Half turned: the middle still shows the profile panel, the top and bottom rows the status
    // panel behind it.
    ASSERT_TRUE(flip.DrawFrame(60));
    EXPECT_GT(Red(FramePixel(flip, 245, 33)), 0xC0);
    EXPECT_GT(Blue(FramePixel(flip, 245, 1)), 0xE0);
    EXPECT_GT(Blue(FramePixel(flip, 245, 64)), 0xE0);

    // Turned away: the last frame is edge-on, so the status panel shows.
    const UINT pushes = dlg.GetPresentCount();
    flip.Run(true);
    EXPECT_EQ(flip.GetFrameCount(), 2 + 12);
    EXPECT_EQ(flip.GetLastAngle(), 90.0f);
    EXPECT_GE(dlg.GetPresentCount(), pushes + 12);
    EXPECT_GT(Blue(FramePixel(flip, 100, 10)), 0xE0);
    EXPECT_GT(Blue(skin_test::PixelAt(dlg, 15 + 100, 17 + 10)), 0xE0); // what went to the window

    // Turned in: ends flat on the profile panel, in the window too.
    flip.Run(false);
    EXPECT_EQ(flip.GetLastAngle(), 0.0f);
    EXPECT_GT(Red(skin_test::PixelAt(dlg, 15 + 100, 17 + 10)), 0xE0);

    // A second Init does not touch Direct3D again.
    CPanelFlip3D::SetCreateDeviceHook(&FailingCreateDevice);
    EXPECT_TRUE(flip.Init());
    flip.Release();
    flip.Release();
    EXPECT_EQ(flip.GetDevice(), nullptr);
    EXPECT_FALSE(flip.DrawFrame(0));
}

TEST_F(FlipTest, InitFailsWithoutPanelOrDeviceAndTheSwitchFallsBackToTheLayerAnimation) {
    {
        CPanelFlip3D flip;
        EXPECT_FALSE(flip.Init()); // no panels
        FillLayer empty(RECT{0, 0, 0, 0}, &dlg, kGreen);
        flip.SetPanels(status, &empty);
        EXPECT_FALSE(flip.Init()); // empty rectangle
    }
    CPanelFlip3D::SetCreateDeviceHook(&FailingCreateDevice);
    {
        CPanelFlip3D flip;
        flip.SetPanels(status, profile);
        EXPECT_FALSE(flip.Init());
        EXPECT_EQ(flip.GetDevice(), nullptr);
        EXPECT_FALSE(flip.DrawFrame(0));
        flip.Release(); // only what was made
    }
    // Switching to the profile panel: the layer animation fades it in, the status panel goes.
    status->SetVisible(TRUE, FALSE);
    profile->SetVisible(FALSE, FALSE);
    const UINT pushes = dlg.GetPresentCount();
    EXPECT_FALSE(SwitchPanelsWithFlip(status, profile, nullptr, FALSE));
    EXPECT_EQ(profile->GetLayerAnimateStyle(), 2u); // a show run of the layer animation
    EXPECT_GT(dlg.GetPresentCount(), pushes);
    EXPECT_TRUE(profile->IsVisible());
    EXPECT_FALSE(status->IsVisible());
    EXPECT_FALSE(dlg.IsInputBlocked());
}

} // namespace
