#include "controls_fixture.h"

#include "markup/AppServices.h"
#include "markup/DvlController.h"
#include "markup/DvlElementFactory.h"
#include "markup/DvlObject.h"
#include "skin/SkinButton.h"
#include "skin/SkinRepeatButton.h"
#include "skin/SkinShape.h"
#include "skin/SkinStatic.h"
#include "test_paths.h"

#include <gmock/gmock.h>
#include <memory>
#include <gtest/gtest.h>

using namespace controls_test;
using testing::ElementsAre;

namespace {

// The application's services: the skin folder, a dictionary of one key, and the handler of
// the demo document's canvas.
class FakeApp : public IAppServices {
public:
    std::wstring GetInstallFolder() const override { return skin; }
    std::wstring GetDataFolder() const override { return skin; }
    std::wstring GetSkinFolder() const override { return skin; }
    std::wstring GetLanguageText(const std::wstring& key) const override {
        return key == L"ml_On" ? L"Switched on" : L"";
    }
    void ShowTrayIcon(int) override {}
    bool IsMainWindowVisible() const override { return true; }
    void ShowMainWindow(int) override {}
    IHandler* CreateHandlerByName(const std::wstring& name) override {
        return name == L"Demo" && log != nullptr ? new RecordingHandler(*log) : nullptr;
    }
    std::wstring skin;
    std::vector<std::string>* log = nullptr;
};

class ElementTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        app.skin = folder.Path();
        app.log = &log;
        SetAppServices(&app);
    }
    void TearDown() override {
        for (IDvlObject* element : elements) {
            element->Release();
        }
        DialogTest::TearDown();
        SetAppServices(nullptr);
    }
    // An element of the factory, its control not yet placed (released with the test).
    IDvlObject* Element(const wchar_t* kind) {
        IDvlObject* element = CreateDvlElement(kind, nullptr);
        EXPECT_NE(element, nullptr) << Narrow(kind);
        elements.push_back(element);
        owned.emplace_back(dynamic_cast<CxSkinCtrl*>(element->GetControl()));
        return element;
    }
    template <class T>
    T* ControlOf(IDvlObject* element) {
        return dynamic_cast<T*>(element->GetControl());
    }

    FakeApp app;
    std::vector<IDvlObject*> elements;
    std::vector<std::unique_ptr<CxSkinCtrl>> owned;
};

TEST_F(ElementTest, FactoryRowsMakeTheirControls) {
    EXPECT_NE(ControlOf<CxSkinButton>(Element(L"Button")), nullptr);
    EXPECT_NE(ControlOf<CxSkinCheckbox>(Element(L"CheckBox")), nullptr);
    EXPECT_NE(ControlOf<CxSkinRadioButton>(Element(L"RadioButton")), nullptr);
    EXPECT_NE(ControlOf<CxSkinRepeatButton>(Element(L"RepeatButton")), nullptr);
    EXPECT_NE(ControlOf<CxSkinStatic>(Element(L"Image")), nullptr);
    EXPECT_NE(ControlOf<CxSkinStatic>(Element(L"TextBlock")), nullptr);
    EXPECT_NE(ControlOf<CxSkinShape>(Element(L"Shape")), nullptr);
    EXPECT_EQ(ControlOf<CxSkinCheckbox>(Element(L"Button")), nullptr);
}

TEST_F(ElementTest, ButtonChainAttributesAndTheirFailures) {
    const std::wstring red = Png(L"red.png", kRed);
    IDvlObject* radio = Element(L"RadioButton");
    auto* r = ControlOf<CxSkinRadioButton>(radio);
    // A missing image drops only its attribute; the element still knows it and goes on.
    EXPECT_EQ(radio->SetAttribute(L"Image.Down", L"missing.png"), 1);
    EXPECT_EQ(radio->SetAttribute(L"Image.Normal", L"red.png"), 1);
    EXPECT_EQ(r->GetImage(CxSkinButton::IMG_DOWN), nullptr);
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_NORMAL), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"Image.Selected", L"red.png"), 1);
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_POWER_NORMAL), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"Image.Check.MouseOver", red.c_str()), 1); // a full path as it is
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_POWER_OVER), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"Image.Uncheck.MouseOver", L"nowhere.png"), 1);
    EXPECT_EQ(radio->SetAttribute(L"Image.Normal", L""), 0);
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_NORMAL), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"GroupName", L"Room"), 1);
    EXPECT_EQ(r->GetGroupName(), L"Room");
    EXPECT_EQ(radio->SetAttribute(L"RepeatClick", L"True"), 1);
    EXPECT_TRUE(r->m_bRepeatClick);
    EXPECT_EQ(radio->SetAttribute(L"RepeatClick", L"true"), 1);
    EXPECT_FALSE(r->m_bRepeatClick);
    EXPECT_EQ(radio->SetAttribute(L"Tooltip.Check", L"ml_On"), 1);
    EXPECT_EQ(r->GetCheckToolTip(), L"Switched on");
    EXPECT_EQ(radio->SetAttribute(L"Tooltip.Check", L"ml_Unknown"), 1);
    EXPECT_EQ(r->GetCheckToolTip(), L"ml_Unknown");
    EXPECT_EQ(radio->SetAttribute(L"Left", L"7"), 1); // the common ones through the chain

    // Names further down the chain are unknown above it.
    const struct {
        const wchar_t* kind;
        const wchar_t* name;
        int known;
    } table[] = {{L"CheckBox", L"GroupName", 0},          {L"Button", L"Image.Check.Normal", 0},
                 {L"Button", L"RepeatClick", 0},          {L"RepeatButton", L"Image.MouseOver", 1},
                 {L"RepeatButton", L"Image.Uncheck.Normal", 0}, {L"CheckBox", L"Image.Content", 1},
                 {L"CheckBox", L"Image.Check.Normal", 1}, {L"Button", L"Source", 0}};
    for (const auto& row : table) {
        EXPECT_EQ(Element(row.kind)->SetAttribute(row.name, L"red.png"), row.known)
            << Narrow(row.kind) << " " << Narrow(row.name);
    }
}

TEST_F(ElementTest, ImageAndTextBlockAttributes) {
    Png(L"logo.png", kRed, 32, 16);
    for (const wchar_t* kind : {L"Image", L"TextBlock"}) {
        IDvlObject* e = Element(kind);
        auto* s = ControlOf<CxSkinStatic>(e);
        EXPECT_EQ(e->SetAttribute(L"Source", L"gone.png"), 1);
        EXPECT_EQ(s->GetContentImage(), nullptr);
        EXPECT_EQ(e->SetAttribute(L"Source", L"logo.png"), 1);
        EXPECT_NE(s->GetContentImage(), nullptr);
        const struct {
            const wchar_t* word;
            int mode;
        } stretches[] = {{L"Uniform", 2}, {L"uniform", 2}, {L"Fill", 2}, {L"None", 1}, {L"UniformToFill", 3}};
        for (const auto& st : stretches) {
            EXPECT_EQ(e->SetAttribute(L"Stretch", st.word), 1);
            EXPECT_EQ(s->GetStretchMode(), st.mode) << Narrow(st.word);
        }
        e->SetAttribute(L"TextWrapping", L"Wrap");
        EXPECT_EQ(s->GetTextWrapping(), 0);
        e->SetAttribute(L"TextWrapping", L"NoWrap");
        EXPECT_EQ(s->GetTextWrapping(), 4096);
        e->SetAttribute(L"BorderLine", L"1,0,1,0");
        EXPECT_EQ(s->GetBorderLine(), L"1,0,1,0");
        e->SetAttribute(L"BorderLineColor", L"Red");
        EXPECT_EQ(s->GetBorderLineColor(), 0xFFFF0000u);
        e->SetAttribute(L"PickColorControl", L"True");
        EXPECT_TRUE(s->m_bPickColor);
        e->SetAttribute(L"PickColorControl", L"Yes");
        EXPECT_FALSE(s->m_bPickColor);
        EXPECT_EQ(e->SetAttribute(L"Source", L""), 0);
        EXPECT_EQ(e->SetAttribute(L"GroupName", L"x"), 0);
    }
}

TEST_F(ElementTest, ShapeAttributes) {
    IDvlObject* e = Element(L"Shape");
    auto* s = ControlOf<CxSkinShape>(e);
    const struct {
        const wchar_t* name;
        const wchar_t* value;
        int type, fill;
    } words[] = {{L"Type", L"Ellipse", 1, 1}, {L"Type", L"Rectangle", 0, 1}, {L"Type", L"Triangle", 2, 1},
                 {L"Fill", L"Gradient", 2, 2}, {L"Fill", L"Outline", 2, 0}, {L"Fill", L"Solid", 2, 1}};
    for (const auto& w : words) {
        EXPECT_EQ(e->SetAttribute(w.name, w.value), 1);
        EXPECT_EQ(s->GetShapeType(), w.type);
        EXPECT_EQ(s->GetFillType(), w.fill);
    }
    e->SetAttribute(L"Width", L"100");
    e->SetAttribute(L"Height", L"40");
    EXPECT_EQ(e->SetAttribute(L"Gradient.StartPoint", L"0.5,1"), 1);
    EXPECT_EQ(s->GetGradientStartPoint().x, 50);
    EXPECT_EQ(s->GetGradientStartPoint().y, 40);
    EXPECT_EQ(e->SetAttribute(L"Gradient.StartPoint", L"0.1,0.2,0.3"), 1);
    EXPECT_EQ(s->GetGradientStartPoint().x, 50);
    e->SetAttribute(L"Gradient.Stops", L"1,#FF0000FF;0,#FFFF0000;x;1.5,Lime");
    ASSERT_EQ(s->GetGradientStops().size(), 2u);
    EXPECT_EQ(s->GetGradientStops()[0]->m_colour, 0xFF0000FFu);
    EXPECT_EQ(s->GetGradientStops()[1]->m_dOffset, 1.5);
    e->SetAttribute(L"Solid.Color", L"#80FF0000");
    EXPECT_EQ(s->GetSolidColor(), 0x80FF0000u);
}

// Saves the dialog's composed frame as a PNG, through a temporary file in the same folder.
bool SaveFrame(CLayerDialog& dialog, const std::wstring& path) {
    dialog.CLayerDialog::InvalidateRect(nullptr, TRUE);
    std::vector<DWORD> pixels = dialog.GetWindowPixels();
    const SIZE size = dialog.GetLayerSize();
    Gdiplus::Bitmap bitmap(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB,
                           reinterpret_cast<BYTE*>(pixels.data()));
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    const std::wstring temp = path + L".tmp";
    if (bitmap.Save(temp.c_str(), &png, nullptr) != Gdiplus::Ok) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

TEST_F(ElementTest, DemoDocumentIsLoadedClickedThroughAndSaved) {
    folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
    Png(L"demo-bg.png", 0xFF202020, 320, 200);
    Png(L"red.png", kRed);
    Png(L"blue.png", kBlue);
    Png(L"grey.png", kGrey);
    Png(L"green.png", kGreen);
    Png(L"yellow.png", kYellow);
    Png(L"logo.png", kCyan, 48, 24);
    folder.Write(L"Demo.dvl", R"(<Window Name="DemoWindow" Width="320" Height="200" Background.Image="demo-bg.png">
  <Canvas Name="Demo" Left="0" Top="0" Width="320" Height="200">
    <Button Name="BtnOk" Left="10" Top="10" Width="60" Height="24" Image.Normal="red.png" Image.MouseOver="blue.png"
            Text="OK" Foreground="White"/>
    <CheckBox Name="BtnEnable" Left="80" Top="10" Width="40" Height="24" Image.Uncheck.Normal="grey.png"
              Image.Check.Normal="green.png" Image.Down="missing.png"/>
    <RepeatButton Name="BtnUp" Left="130" Top="10" Width="30" Height="24" Image.Normal="blue.png"/>
    <RadioButton Name="RoomS" GroupName="Room" Left="10" Top="50" Width="30" Height="20"
                 Image.Uncheck.Normal="grey.png" Image.Check.Normal="yellow.png"/>
    <Panel Left="50" Top="40" Width="100" Height="40">
      <RadioButton Name="RoomL" GroupName="Room" Left="10" Top="10" Width="30" Height="20"
                   Image.Uncheck.Normal="grey.png" Image.Check.Normal="yellow.png"/>
    </Panel>
    <TextBlock Name="Title" Left="10" Top="90" Text="Telvo Audio" Foreground="White" BorderLine="1,1,1,1"
               BorderLineColor="Cyan"/>
    <Image Name="Logo" Left="200" Top="10" Source="logo.png"/>
    <Image Name="Broken" Left="200" Top="50" Width="30" Height="20" Source="missing.png" Background="Fuchsia"/>
    <Shape Name="Ball" Type="Ellipse" Fill="Solid" Solid.Color="#FFFF8000" Left="10" Top="130" Width="52" Height="52"/>
    <Shape Name="Peak" Type="Triangle" Fill="Solid" Solid.Color="Lime" Left="80" Top="130" Width="52" Height="52"/>
    <Shape Name="Band" Fill="Gradient" Left="150" Top="130" Width="152" Height="52"
           Gradient.StartPoint="0,0" Gradient.EndPoint="1,0" Gradient.Stops="0,#FFFF0000;0.5,#FF00FF00;1,#FF0000FF"/>
  </Canvas>
</Window>)");
    IDvlController* controller = CreateDvlController();
    ASSERT_EQ(controller->Load(folder.Path(L"Demo.dvl").c_str(), &dlg, nullptr), 1) << Narrow(GetLastDvlFailure());
    controller->Release();
    ASSERT_EQ(dlg.GetLayerSize().cx, 320);

    // Every kind drawn where the document puts it.
    EXPECT_EQ(Pixel(15, 15), static_cast<DWORD>(kRed));     // button
    EXPECT_EQ(Pixel(85, 15), static_cast<DWORD>(kGrey));    // check box, its missing down image dropped
    EXPECT_EQ(Pixel(145, 15), static_cast<DWORD>(kBlue));   // repeat button
    EXPECT_EQ(Pixel(220, 20), static_cast<DWORD>(kCyan));   // image at its own size
    EXPECT_EQ(Pixel(215, 60), static_cast<DWORD>(kMagenta)); // missing source: background only
    EXPECT_EQ(Pixel(36, 156), 0xFFFF8000u);                  // ellipse
    EXPECT_EQ(Pixel(105, 175), static_cast<DWORD>(kGreen));  // triangle
    EXPECT_GT(Pixel(155, 150) >> 16 & 0xFF, 0xC0u);          // gradient red at the left

    // Clicked through.
    Send(WM_MOUSEMOVE, 40, 20);
    EXPECT_EQ(Pixel(15, 15), static_cast<DWORD>(kBlue));
    Click(40, 20);
    Click(100, 20);
    Click(20, 60);
    Click(70, 60);
    Click(145, 20);
    EXPECT_THAT(log, ElementsAre("hover BtnOk", "click BtnOk", "click BtnEnable", "click RoomS", "click RoomL",
                                 "click BtnUp"));
    EXPECT_EQ(Pixel(85, 15), static_cast<DWORD>(kGreen));
    EXPECT_EQ(Pixel(15, 55), static_cast<DWORD>(kGrey));
    EXPECT_EQ(Pixel(65, 55), static_cast<DWORD>(kYellow));

    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    EXPECT_TRUE(SaveFrame(dlg, stage + L"..\\controls-demo.png"));
}

} // namespace
