// The PanelVS and ColorSelect elements' attribute tables, one table over every row of the
// element factory, and a demo document with both controls saved as a picture.
#include "effects_fixture.h"

#include "markup/AppServices.h"
#include "markup/DvlController.h"
#include "markup/DvlElementFactory.h"
#include "markup/DvlObject.h"
#include "skin/PanelVirtualSpeaker.h"
#include "skin/SkinButton.h"
#include "skin/SkinColorSelect.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinPanel.h"
#include "skin/SkinRepeatButton.h"
#include "skin/SkinShape.h"
#include "skin/SkinSlider.h"
#include "skin/SkinStatic.h"
#include "skin/SkinTextBox.h"
#include "fake_app_services.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

using namespace controls_test;

namespace {

// Elements made through Element() are kept in two lists, one for the references to release and one
// for the controls to delete. A document loaded into the dialog adds nothing to either list.
class EffectElementTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        app.SetFolder(folder.Path());
        app.texts = {{L"ml_Front", L"Front speaker"}};
        // Just the name "Demo" gets a handler; other names get null. The raw pointer stays in
        // demoHandler so that the demo test can compare it with the listener each control ended up
        // with.
        app.makeHandler = [this](const std::wstring& name) -> IHandler* {
            if (name != L"Demo") {
                return nullptr;
            }
            demoHandler = new EffectsHandler(log);
            return demoHandler;
        };
        SetAppServices(&app);
    }
    // The order matters: elements are released while the controls they point at still exist, then
    // the controls are deleted, then the dialog fixture is torn down. The services pointer is
    // cleared last, so that code run by any of these steps still finds it.
    void TearDown() override {
        for (IDvlObject* element : elements) {
            element->Release();
        }
        owned.clear();
        EffectsTest::TearDown();
        SetAppServices(nullptr);
    }
    // A kind for which the factory makes nothing, such as Window, comes back as null and leaves
    // both lists as they were. A control that is not a CxSkinCtrl casts to null, which the
    // unique_ptr accepts and does not delete.
    IDvlObject* Element(const wchar_t* kind) {
        IDvlObject* element = CreateDvlElement(kind, nullptr);
        if (element != nullptr) {
            elements.push_back(element);
            owned.emplace_back(dynamic_cast<CxSkinCtrl*>(element->GetControl()));
        }
        return element;
    }
    // A w x h PNG drawn by paint.
    std::wstring DrawnPng(const std::wstring& name, int w, int h,
                          const std::function<void(Gdiplus::Graphics&)>& paint) {
        Gdiplus::Bitmap bitmap(w, h, PixelFormat32bppARGB);
        {
            // The inner scope ends the Graphics before Save, so the drawing is finished when the
            // bitmap is encoded. Parts that paint does not cover stay transparent.
            Gdiplus::Graphics g(&bitmap);
            g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            paint(g);
        }
        const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
        bitmap.Save(folder.Path(name).c_str(), &png, nullptr);
        return folder.Path(name);
    }

    FakeAppServices app;
    // The demo document's handler, once made.
    EffectsHandler* demoHandler = nullptr;
    std::vector<IDvlObject*> elements;
    std::vector<std::unique_ptr<CxSkinCtrl>> owned;
};

// The check runs both ways: a factory row must be in expected or elsewhere, and a name in expected
// must have a row. A row added to the factory therefore fails here until it is listed in one of
// the two.
TEST_F(EffectElementTest, EveryFactoryRowMakesItsElement) {
    using Check = std::function<bool(IDvlObject*)>;
    // typeid compares the exact class, so a subclass of the expected control fails where
    // dynamic_cast would let it pass. A null element or control gives false. Type descriptions
    // last for the whole program, so the reference in the returned lambda stays valid.
    auto exactly = [](const std::type_info& type) {
        return Check([&type](IDvlObject* e) {
            IxSkinObject* control = e != nullptr ? e->GetControl() : nullptr;
            return control != nullptr && typeid(*control) == type;
        });
    };
    const std::map<std::wstring, Check> expected = {
        {L"Button", exactly(typeid(CxSkinButton))},
        {L"Canvas", exactly(typeid(CxSkinPanel))},
        {L"Panel", exactly(typeid(CxSkinPanel))},
        {L"CheckBox", exactly(typeid(CxSkinCheckbox))},
        {L"Image", exactly(typeid(CxSkinStatic))},
        {L"TextBlock", exactly(typeid(CxSkinStatic))},
        {L"RadioButton", exactly(typeid(CxSkinRadioButton))},
        {L"Shape", exactly(typeid(CxSkinShape))},
        {L"Slider", exactly(typeid(CxSkinSlider))},
        {L"TextBox", exactly(typeid(CxSkinTextBox))},
        {L"Embed", [](IDvlObject* e) { return e != nullptr && e->GetTypeName() == L"Embed"; }},
        {L"PanelVS", exactly(typeid(CPanelVirtualSpeaker))},
        {L"RepeatButton", exactly(typeid(CxSkinRepeatButton))},
        {L"ColorSelect", exactly(typeid(CxSkinColorSelect))},
        // A window element wraps an existing dialog; in a document it makes nothing.
        {L"Window", [](IDvlObject* e) { return e == nullptr; }},
    };
    // Rows whose elements are checked by the combo box and menu tests.
    const std::set<std::wstring> elsewhere = {L"ComboBox", L"ComboBoxItem", L"SkinMenu", L"SkinMenuItem"};

    size_t count = 0;
    const DvlElementRow* rows = GetDvlElementTable(&count);
    std::set<std::wstring> seen;
    for (size_t i = 0; i < count; ++i) {
        const std::wstring name = rows[i].name;
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << Narrow(name);
        auto it = expected.find(name);
        if (it == expected.end()) {
            EXPECT_EQ(elsewhere.count(name), 1u) << "row without a check: " << Narrow(name);
            continue;
        }
        EXPECT_TRUE(it->second(Element(name.c_str()))) << Narrow(name);
    }
    for (const auto& entry : expected) {
        EXPECT_EQ(seen.count(entry.first), 1u) << "no row: " << Narrow(entry.first);
    }
    // Names are matched exactly.
    EXPECT_EQ(CreateDvlElement(L"panelvs", nullptr), nullptr);
    // Spaces are not trimmed. The factory is called directly here, since a null result leaves
    // nothing to release.
    EXPECT_EQ(CreateDvlElement(L"ColorSelect ", nullptr), nullptr);
}

TEST_F(EffectElementTest, PanelVSAttributes) {
    IDvlObject* e = Element(L"PanelVS");
    auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(e->GetControl());
    ASSERT_NE(panel, nullptr);
    const std::wstring skin = folder.Path();
    // The suffix in an attribute name chooses the speaker index; the head sits apart at 100,
    // outside the 0 to 7 of the speakers. For "Lb" the loop sets Image.Lb, Image.Lb.Disable and
    // Tooltip.Lb and reads them back at index 2.
    const struct {
        const wchar_t* suffix;
        int index;
    } speakers[] = {{L"Head", 100}, {L"C", 0},  {L"L", 1},  {L"Lb", 2}, {L"Ls", 3},
                    {L"R", 4},      {L"Rb", 5}, {L"Rs", 6}, {L"Sw", 7}};
    for (const auto& s : speakers) {
        const std::wstring n = s.suffix;
        const std::wstring picture = L"spk-" + n + L".png";
        const std::wstring dimmed = L"spk-" + n + L"-off.png";
        // The test writes no speaker pictures to disk, yet the attribute returns 1 and the full
        // path is kept, so setting one does not depend on the file.
        EXPECT_EQ(e->SetAttribute((L"Image." + n).c_str(), picture.c_str()), 1) << Narrow(n);
        EXPECT_EQ(e->SetAttribute((L"Image." + n + L".Disable").c_str(), dimmed.c_str()), 1) << Narrow(n);
        EXPECT_EQ(e->SetAttribute((L"Tooltip." + n).c_str(), (L"tip " + n).c_str()), 1) << Narrow(n);
        EXPECT_EQ(panel->GetSpeakerImagePath(s.index), skin + picture) << Narrow(n);
        EXPECT_EQ(panel->GetSpeakerDisableImagePath(s.index), skin + dimmed) << Narrow(n);
        EXPECT_EQ(panel->GetSpeakerToolTip(s.index), L"tip " + n) << Narrow(n);
    }
    // The value is a key in the fake dictionary, so "tip C" gives way to the text found there.
    EXPECT_EQ(e->SetAttribute(L"Tooltip.C", L"ml_Front"), 1);
    EXPECT_EQ(panel->GetSpeakerToolTip(0), L"Front speaker");
    // The common tooltip is the panel's own.
    EXPECT_EQ(e->SetAttribute(L"Tooltip", L"Room"), 1);
    EXPECT_EQ(panel->GetToolTip(), L"Room");
    EXPECT_EQ(panel->GetSpeakerToolTip(0), L"Front speaker");

    Png(L"room.png", kGrey, 50, 50);
    EXPECT_EQ(e->SetAttribute(L"Image.Bg", L"room.png"), 1);
    EXPECT_NE(panel->GetBackgroundImage(), nullptr);
    EXPECT_EQ(e->SetAttribute(L"Image.Bg.Disable", L"room.png"), 1);
    EXPECT_NE(panel->GetBackgroundDisableImage(), nullptr);

    for (const wchar_t* unknown :
         {L"image.c", L"Image.c", L"Image.X", L"Image.Sw.disable", L"Tooltip.Head.Disable"}) {
        EXPECT_EQ(e->SetAttribute(unknown, L"x.png"), 0) << Narrow(unknown);
    }
    EXPECT_EQ(e->SetAttribute(L"Image.C", L""), 0);
    // The refused empty value leaves the path from the loop.
    EXPECT_EQ(panel->GetSpeakerImagePath(0), skin + L"spk-C.png");

    // Not guarded: a background that does not load leaves the element.
    bool thrown = false;
    // The exception is thrown as a pointer, so the catch frees it with Delete(). The flag tells a
    // caught exception from a call that simply returned.
    try {
        e->SetAttribute(L"Image.Bg", L"missing.png");
    } catch (CxSkinControlsException* ex) {
        thrown = true;
        ex->Delete();
    }
    EXPECT_TRUE(thrown);
    // The failed load also drops room.png, which was in place before.
    EXPECT_EQ(panel->GetBackgroundImage(), nullptr);
}

TEST_F(EffectElementTest, ColorSelectAttributes) {
    IDvlObject* e = Element(L"ColorSelect");
    auto* picker = dynamic_cast<CxSkinColorSelect*>(e->GetControl());
    ASSERT_NE(picker, nullptr);
    Png(L"content.png", kGrey, 30, 30);
    EXPECT_EQ(e->SetAttribute(L"Source", L"content.png"), 1);
    EXPECT_NE(picker->GetContentImage(), nullptr);
    // A source that does not load drops only this attribute.
    EXPECT_EQ(e->SetAttribute(L"Source", L"missing.png"), 1);
    // The old picture is gone too: after the failed load content.png is no longer held.
    EXPECT_EQ(picker->GetContentImage(), nullptr);
    EXPECT_EQ(e->SetAttribute(L"source", L"content.png"), 0);
    EXPECT_EQ(e->SetAttribute(L"Source", L""), 0);
    EXPECT_EQ(e->SetAttribute(L"Left", L"12"), 1);
    EXPECT_EQ(picker->GetPlacement().left, 12);
}


// Depth first: each child is tried, then everything below it, before the next sibling. The
// starting layer itself is not tested, and a null layer gives null.
template <class T> T* FindLayer(CLayerWnd* layer) {
    for (int i = 0; layer != nullptr && i < layer->GetChildCount(); ++i) {
        if (auto* found = dynamic_cast<T*>(layer->GetChild(i))) {
            return found;
        }
        if (T* deeper = FindLayer<T>(layer->GetChild(i))) {
            return deeper;
        }
    }
    return nullptr;
}

// The document is built from pictures drawn here, loaded, driven with mouse messages and then
// compared by log and pixel before the frame is saved. Positions in the panel are offset by its
// 10,10 and in the picker by its 300,60, since Send takes dialog coordinates.
TEST_F(EffectElementTest, DemoDocumentWithSpeakerPanelAndColourPickerIsUsedAndSaved) {
    folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
    Png(L"demo-bg.png", 0xFF1E2228, 600, 300);
    DrawnPng(L"room.png", 280, 280, [](Gdiplus::Graphics& g) {
        Gdiplus::SolidBrush floor{Gdiplus::Color(0xFF2C3440)};
        g.FillEllipse(&floor, 0, 0, 279, 279);
        Gdiplus::Pen ring{Gdiplus::Color(0xFF5A6A80), 2};
        g.DrawEllipse(&ring, 40, 40, 200, 200);
        g.DrawEllipse(&ring, 96, 96, 88, 88);
    });
    DrawnPng(L"head.png", 36, 42, [](Gdiplus::Graphics& g) {
        Gdiplus::SolidBrush skin{Gdiplus::Color(0xFFE8C09A)};
        g.FillEllipse(&skin, 3, 4, 30, 36);
        g.FillEllipse(&skin, 0, 16, 6, 10);
        g.FillEllipse(&skin, 30, 16, 6, 10);
        Gdiplus::SolidBrush nose{Gdiplus::Color(0xFFC89870)};
        g.FillEllipse(&nose, 15, 0, 6, 8);
    });
    // Colours and suffixes run in speaker index order, so entry i of each describes speaker i;
    // index 7 is Sw, which gets the larger picture.
    const Gdiplus::ARGB speakerColours[] = {0xFFE04040, 0xFF40A0E0, 0xFF40C080, 0xFFE0A040,
                                            0xFF40A0E0, 0xFF40C080, 0xFFE0A040, 0xFFA060E0};
    const wchar_t* suffixes[] = {L"C", L"L", L"Lb", L"Ls", L"R", L"Rb", L"Rs", L"Sw"};
    std::string speakerAttributes;
    for (int i = 0; i < 8; ++i) {
        const std::wstring name = std::wstring(L"spk-") + suffixes[i] + L".png";
        const int size = i == 7 ? 30 : 24;
        DrawnPng(name, size, size, [&](Gdiplus::Graphics& g) {
            Gdiplus::SolidBrush body{Gdiplus::Color(speakerColours[i])};
            g.FillRectangle(&body, 1, 1, size - 2, size - 2);
            Gdiplus::SolidBrush cone{Gdiplus::Color(0xFF202020)};
            g.FillEllipse(&cone, 5, 5, size - 10, size - 10);
            Gdiplus::SolidBrush front{Gdiplus::Color(0xFFFFFFFF)};
            g.FillRectangle(&front, size / 2 - 3, 0, 6, 3); // the side that faces the listener's way
        });
        speakerAttributes += " Image." + Narrow(suffixes[i]) + "=\"" + Narrow(name) + "\"";
    }
    folder.Write(L"Effects.dvl",
                 R"(<Window Name="DemoWindow" Width="600" Height="300" Background.Image="demo-bg.png">
  <Canvas Name="Demo" Left="0" Top="0" Width="600" Height="300">
    <PanelVS Name="Room" Left="10" Top="10" Width="280" Height="280" Image.Bg="room.png" Image.Head="head.png"
             Tooltip.C="ml_Front")" +
                     speakerAttributes + R"(/>
    <ColorSelect Name="Light" Left="300" Top="60" Width="290" Height="180"/>
  </Canvas>
</Window>)");
    IDvlController* controller = CreateDvlController();
    ASSERT_EQ(controller->Load(folder.Path(L"Effects.dvl").c_str(), &dlg, nullptr), 1)
        << Narrow(GetLastDvlFailure());
    controller->Release();

    auto* panel = FindLayer<CPanelVirtualSpeaker>(&dlg);
    auto* picker = FindLayer<CxSkinColorSelect>(&dlg);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(demoHandler, nullptr);
    // Both controls sit in the canvas named Demo and report to the handler made for that name.
    EXPECT_EQ(panel->GetListener(), demoHandler);
    EXPECT_EQ(picker->GetListener(), demoHandler);
    EXPECT_EQ(panel->GetSpeakerToolTip(0), L"Front speaker");

    // The page places the 7.1 speakers; the user drags the left back speaker a little and
    // picks a warm orange and a luminance.
    for (int i = 0; i < kSpeakerCount; ++i) {
        panel->PlaceSpeaker(i, CPanelVirtualSpeaker::GetDefaultAngle(i), i == 7 ? 0.55f : 0.85f);
    }
    panel->Refresh();
    // The centre is read before the drag, since it moves with the speaker.
    const POINT lb = panel->GetSpeakerObject(2)->getCenter();
    Send(WM_LBUTTONDOWN, 10 + lb.x, 10 + lb.y, MK_LBUTTON);
    Send(WM_MOUSEMOVE, 10 + lb.x - 12, 10 + lb.y - 20, MK_LBUTTON);
    Send(WM_LBUTTONUP, 10 + lb.x - 12, 10 + lb.y - 20);
    Send(WM_LBUTTONDOWN, 300 + 20, 60 + 30, MK_LBUTTON);
    Send(WM_LBUTTONUP, 300 + 20, 60 + 30);
    Send(WM_LBUTTONDOWN, 300 + 195, 60 + 70, MK_LBUTTON);
    Send(WM_LBUTTONUP, 300 + 195, 60 + 70);
    ASSERT_GE(log.size(), 3u);
    // The first entry comes from the drag of index 2, so placing the speakers by code added no
    // report before it.
    EXPECT_EQ(log[0].substr(0, 8), "mouse 2 ");
    EXPECT_EQ(log.back().substr(0, 13), "colour Light ");

    // Head in the middle of the room, the preview in the picked colour.
    const POINT head = panel->GetHeadObject()->getCenter();
    // In head.png the centre is 18,21, so this samples 18,26: inside the face ellipse and well
    // clear of the nose, which ends at y 8. The mask leaves alpha out.
    EXPECT_EQ(Pixel(10 + head.x, 10 + head.y + 5) & 0xFFFFFFu, 0xE8C09Au);
    const COLORREF c = picker->GetColor();
    // COLORREF holds blue high and red low, while Pixel gives ARGB. For an RGB of 255, 128, 0 the
    // COLORREF 0x000080FF becomes 0xFFFF8000.
    EXPECT_EQ(Pixel(300 + 250, 60 + 30), 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c));

    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    EXPECT_TRUE(SaveFrame(dlg, stage + L"..\\effects-demo.png"));
}

} // namespace
