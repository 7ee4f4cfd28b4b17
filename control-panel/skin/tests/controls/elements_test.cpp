/*
 * Makes controls from markup, singly through the element factory or from whole documents, and
 * compares what they then report, draw and log. The attribute tests set a name and a value on one
 * element and read the result back from its control; the return value is checked apart from the
 * effect, since an attribute whose image is missing can still return 1. The document tests write
 * pictures and markup into the skin folder, load them into a dialog or menu, send mouse messages
 * and compare pixels and a shared log. The fake services must be installed before an element is
 * made, as they supply the folder, texts and handlers.
 */
#include "controls_fixture.h"

#include "markup/AppServices.h"
#include "markup/DvlController.h"
#include "markup/DvlElementFactory.h"
#include "markup/DvlObject.h"
#include "markup/DvlMenu.h"
#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinDropList.h"
#include "skin/SkinMenu.h"
#include "skin/SkinRepeatButton.h"
#include "skin/SkinShape.h"
#include "skin/SkinStatic.h"
#include "fake_app_services.h"
#include "test_paths.h"

#include <gmock/gmock.h>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

using namespace controls_test;
using testing::ElementsAre;

namespace {

// Gives the tests a dialog, the fake services and a list of the elements they made. Handlers and
// menu listeners write to the one log, so a test can compare the order of reports from different
// controls.
class ElementTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The skin folder, a dictionary of one key, and the handler of the demo document's canvas.
        app.SetFolder(folder.Path());
        app.texts = {{L"ml_On", L"Switched on"}};
        // Each request for "Demo" makes a new handler that writes to the fixture's log; for other
        // names the canvas gets none.
        app.makeHandler = [this](const std::wstring& name) -> IHandler* {
            return name == L"Demo" ? new RecordingHandler(log) : nullptr;
        };
        SetAppServices(&app);
    }
    // Elements are released before the dialog goes, and the services stay in place until both are
    // done. The controls in owned are not cleared here: they are deleted with the test object,
    // after this method has returned.
    void TearDown() override {
        for (IDvlObject* element : elements) {
            element->Release();
        }
        DialogTest::TearDown();
        SetAppServices(nullptr);
    }
    // An element of the factory, its control not yet placed (released with the test).
    IDvlObject* Element(const wchar_t* kind) {
        // The kind must be one for which the factory makes an element, because the pointer is used
        // straight away. Window, which yields null, is not for this helper.
        IDvlObject* element = CreateDvlElement(kind, nullptr);
        EXPECT_NE(element, nullptr) << Narrow(kind);
        elements.push_back(element);
        // The element keeps pointing at the control but the test deletes it, since it joins no
        // parent here.
        owned.emplace_back(dynamic_cast<CxSkinCtrl*>(element->GetControl()));
        return element;
    }
    // Null means that the control is of another class, so a test can use it to rule a class out as
    // well as to reach the control's own getters.
    template <class T>
    T* ControlOf(IDvlObject* element) {
        return dynamic_cast<T*>(element->GetControl());
    }

    FakeAppServices app;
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
    // The cast accepts subclasses, so this line is the one that tells a plain button from a check
    // box.
    EXPECT_EQ(ControlOf<CxSkinCheckbox>(Element(L"Button")), nullptr);
}

// One radio button takes the attributes in turn, so later steps also show that an earlier failure
// did no lasting harm. The table at the end then tries names on the other button kinds.
TEST_F(ElementTest, ButtonChainAttributesAndTheirFailures) {
    const std::wstring red = Png(L"red.png", kRed);
    IDvlObject* radio = Element(L"RadioButton");
    auto* r = ControlOf<CxSkinRadioButton>(radio);
    // A missing image drops only its attribute; the element still knows it and goes on.
    EXPECT_EQ(radio->SetAttribute(L"Image.Down", L"missing.png"), 1);
    EXPECT_EQ(radio->SetAttribute(L"Image.Normal", L"red.png"), 1);
    EXPECT_EQ(r->GetImage(CxSkinButton::IMG_DOWN), nullptr);
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_NORMAL), nullptr);
    // Selected and Check are two spellings for the checked state: Image.Selected fills the normal
    // picture of that state and Image.Check.MouseOver its hover picture.
    EXPECT_EQ(radio->SetAttribute(L"Image.Selected", L"red.png"), 1);
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_POWER_NORMAL), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"Image.Check.MouseOver", red.c_str()), 1); // a full path as it is
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_POWER_OVER), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"Image.Uncheck.MouseOver", L"nowhere.png"), 1);
    // An empty value is refused with 0 and the picture loaded before stays, unlike a missing file,
    // which is accepted with 1.
    EXPECT_EQ(radio->SetAttribute(L"Image.Normal", L""), 0);
    EXPECT_NE(r->GetImage(CxSkinButton::IMG_NORMAL), nullptr);
    EXPECT_EQ(radio->SetAttribute(L"GroupName", L"Room"), 1);
    EXPECT_EQ(r->GetGroupName(), L"Room");
    EXPECT_EQ(radio->SetAttribute(L"RepeatClick", L"True"), 1);
    EXPECT_TRUE(r->m_bRepeatClick);
    // The value is compared by case: "true" is accepted as an attribute but switches the flag off
    // again, because it is not "True".
    EXPECT_EQ(radio->SetAttribute(L"RepeatClick", L"true"), 1);
    EXPECT_FALSE(r->m_bRepeatClick);
    EXPECT_EQ(radio->SetAttribute(L"Tooltip.Check", L"ml_On"), 1);
    EXPECT_EQ(r->GetCheckToolTip(), L"Switched on");
    // A key that the dictionary lacks is shown as it stands, so a plain text and an unknown key
    // are treated alike.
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
        // Each row gets a fresh element, so no row depends on what another one set.
        EXPECT_EQ(Element(row.kind)->SetAttribute(row.name, L"red.png"), row.known)
            << Narrow(row.kind) << " " << Narrow(row.name);
    }
}

// Both kinds make a CxSkinStatic, so the same checks run on each and a difference between the two
// shows up as a failure.
TEST_F(ElementTest, ImageAndTextBlockAttributes) {
    Png(L"logo.png", kRed, 32, 16);
    for (const wchar_t* kind : {L"Image", L"TextBlock"}) {
        IDvlObject* e = Element(kind);
        auto* s = ControlOf<CxSkinStatic>(e);
        // The missing file comes first, while the control has no picture yet, and the good one
        // second, to show that the element still takes a Source after a failure.
        EXPECT_EQ(e->SetAttribute(L"Source", L"gone.png"), 1);
        EXPECT_EQ(s->GetContentImage(), nullptr);
        EXPECT_EQ(e->SetAttribute(L"Source", L"logo.png"), 1);
        EXPECT_NE(s->GetContentImage(), nullptr);
        // Of these words None gives 1 and UniformToFill gives 3, while Uniform in either case and
        // Fill all give 2.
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
        // "Yes" is not "True", so it turns off what the line before turned on.
        e->SetAttribute(L"PickColorControl", L"Yes");
        EXPECT_FALSE(s->m_bPickColor);
        EXPECT_EQ(e->SetAttribute(L"Source", L""), 0);
        // A static does not know the radio button's group name and answers 0.
        EXPECT_EQ(e->SetAttribute(L"GroupName", L"x"), 0);
    }
}

TEST_F(ElementTest, ShapeAttributes) {
    IDvlObject* e = Element(L"Shape");
    auto* s = ControlOf<CxSkinShape>(e);
    // All rows act on one shape and each compares both values, so a row also shows what must not
    // change. The Fill rows expect type 2, left by Triangle, and the Type rows expect fill 1
    // throughout.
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
    // Gradient points are given as fractions of the shape's size, so the size is set first. With
    // 100 by 40, the point "0.5,1" becomes x 50 and y 40.
    e->SetAttribute(L"Width", L"100");
    e->SetAttribute(L"Height", L"40");
    EXPECT_EQ(e->SetAttribute(L"Gradient.StartPoint", L"0.5,1"), 1);
    EXPECT_EQ(s->GetGradientStartPoint().x, 50);
    EXPECT_EQ(s->GetGradientStartPoint().y, 40);
    // Three numbers do not make a point. The attribute still returns 1, but the 50 from before
    // stays.
    EXPECT_EQ(e->SetAttribute(L"Gradient.StartPoint", L"0.1,0.2,0.3"), 1);
    EXPECT_EQ(s->GetGradientStartPoint().x, 50);
    // Two of the four entries are kept: the blue one at 1 and the one at 1.5, whose offset is not
    // cut down to 1. The entry at 0 and the bare "x" leave no stop, and the rest of the list is
    // still read.
    e->SetAttribute(L"Gradient.Stops", L"1,#FF0000FF;0,#FFFF0000;x;1.5,Lime");
    ASSERT_EQ(s->GetGradientStops().size(), 2u);
    EXPECT_EQ(s->GetGradientStops()[0]->m_colour, 0xFF0000FFu);
    EXPECT_EQ(s->GetGradientStops()[1]->m_dOffset, 1.5);
    // The first two digits are alpha, so the colour stays half transparent and is not forced to
    // opaque.
    e->SetAttribute(L"Solid.Color", L"#80FF0000");
    EXPECT_EQ(s->GetSolidColor(), 0x80FF0000u);
}


// Shows that attributes, nesting, drawing and mouse handling work together in one document. Pixels
// are compared at rest first and after the clicks second, since the clicks change what the
// controls show.
TEST_F(ElementTest, DemoDocumentIsLoadedClickedThroughAndSaved) {
    folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
    Png(L"demo-bg.png", 0xFF202020, 320, 200);
    Png(L"red.png", kRed);
    Png(L"blue.png", kBlue);
    Png(L"grey.png", kGrey);
    Png(L"green.png", kGreen);
    Png(L"yellow.png", kYellow);
    Png(L"logo.png", kCyan, 48, 24);
    // Several entries are there for their edge case: BtnEnable and Broken name a missing picture,
    // Logo has no size of its own, and RoomL sits in a nested panel while sharing its group with
    // RoomS outside it.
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
    // Logo has no Width or Height, so this point is covered only because the picture's 48 by 24 is
    // used from 200,10.
    EXPECT_EQ(Pixel(220, 20), static_cast<DWORD>(kCyan));   // image at its own size
    EXPECT_EQ(Pixel(215, 60), static_cast<DWORD>(kMagenta)); // missing source: background only
    // The centre of Ball: 10 + 26 and 130 + 26.
    EXPECT_EQ(Pixel(36, 156), 0xFFFF8000u);                  // ellipse
    // The point lies 45 of 52 pixels down, near the base, where the triangle is wide.
    EXPECT_EQ(Pixel(105, 175), static_cast<DWORD>(kGreen));  // triangle
    // The shift brings red down to the lowest byte. A lower bound is used because the colour
    // already starts to fade a few pixels from the edge.
    EXPECT_GT(Pixel(155, 150) >> 16 & 0xFF, 0xC0u);          // gradient red at the left

    // Clicked through.
    Send(WM_MOUSEMOVE, 40, 20);
    EXPECT_EQ(Pixel(15, 15), static_cast<DWORD>(kBlue));
    Click(40, 20);
    Click(100, 20);
    Click(20, 60);
    // RoomL starts at 60,50 in the dialog: the panel's 50,40 plus its own 10,10.
    Click(70, 60);
    Click(145, 20);
    // The hover report appears once, from the move sent before the first click, although that
    // click falls on the same button.
    EXPECT_THAT(log, ElementsAre("hover BtnOk", "click BtnOk", "click BtnEnable", "click RoomS", "click RoomL",
                                 "click BtnUp"));
    EXPECT_EQ(Pixel(85, 15), static_cast<DWORD>(kGreen));
    // RoomS was clicked but is grey again, because the later click on RoomL took the selection.
    // The group thus works by name across parents, not among siblings alone.
    EXPECT_EQ(Pixel(15, 55), static_cast<DWORD>(kGrey));
    EXPECT_EQ(Pixel(65, 55), static_cast<DWORD>(kYellow));

    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    EXPECT_TRUE(SaveFrame(dlg, stage + L"..\\controls-demo.png"));
}

} // namespace

namespace {

// Each row gets its own combo box, and the dpi is part of the row because font heights depend on
// it.
TEST_F(ElementTest, ComboBoxAttributesReadTheirValueFormsAndAMissingImageDropsOnlyItself) {
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int dpi;
        std::function<void(CxSkinComboBox*)> check;
    };
    // Font heights are held between 1 and 100 and scaled by 96 over the dpi, so 10 at 120 dpi
    // gives 8. Bold and False must match by case, and other words leave the weight at 0 or the
    // dynamic width on. Numbers are read from the start of the text: " 70px" gives 70 and "abc"
    // gives 0. Unlike the buttons, a combo box returns 1 for a name it does not know.
    const Case cases[] = {
        {L"Item.Text.FontHeight", L"0", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(1).fontSize, 1); }},
        {L"Item.Text.FontHeight", L"-4", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(0).fontSize, 1); }},
        {L"Item.Text.FontHeight", L"250", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(0).fontSize, 100); }},
        {L"Item.Text.FontHeight", L"10", 120, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(1).fontSize, 8); }},
        {L"Item.Text.FontWeight", L"Bold", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(1).fontStyle, 1); }},
        {L"Item.Text.FontWeight", L"bold", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(0).fontStyle, 0); }},
        {L"Droplist.DynamicWidth", L"False", 96, [](CxSkinComboBox* c) { EXPECT_FALSE(c->IsDropListDynamicWidth()); }},
        {L"Droplist.DynamicWidth", L"false", 96, [](CxSkinComboBox* c) { EXPECT_TRUE(c->IsDropListDynamicWidth()); }},
        {L"Droplist.DynamicWidth", L"0", 96, [](CxSkinComboBox* c) { EXPECT_TRUE(c->IsDropListDynamicWidth()); }},
        {L"Droplist.Background", L"#FF102030", 96,
         [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetStyle(0).backColour, 0xFF102030u); }},
        {L"Item.Background.Selected", L"#FF405060", 96,
         [](CxSkinComboBox* c) {
             // Selected touches style 1 alone; style 0 must still hold its black.
             EXPECT_EQ(c->GetDropList()->GetStyle(1).backColour, 0xFF405060u);
             EXPECT_EQ(c->GetDropList()->GetStyle(0).backColour, 0xFF000000u);
         }},
        {L"Droplist.Margin", L"1,2,3,4", 96,
         [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropList()->GetMargins().bottom, 4); }},
        {L"Label.Width", L" 70px", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetLabelRect().right, 70); }},
        {L"Dropbutton.Left", L"abc", 96, [](CxSkinComboBox* c) { EXPECT_EQ(c->GetDropButtonRect().left, 0); }},
        {L"Unknown.Name", L"1", 96, [](CxSkinComboBox*) {}},
    };
    // The dpi is a global that other tests share, so it is put back after the loop. The loop's
    // checks are of the EXPECT kind, which do not return early, so a failed row cannot skip that.
    const int savedDpi = g_nSkinDpi;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.name) + L"=" + c.value));
        // Set before the element is made and the attribute read, so the whole row runs at this
        // dpi.
        g_nSkinDpi = c.dpi;
        IDvlObject* element = Element(L"ComboBox");
        EXPECT_EQ(element->SetAttribute(c.name, c.value), 1);
        c.check(ControlOf<CxSkinComboBox>(element));
    }
    g_nSkinDpi = savedDpi;

    IDvlObject* element = Element(L"ComboBox");
    auto* combo = ControlOf<CxSkinComboBox>(element);
    EXPECT_EQ(element->SetAttribute(L"Dropbutton.Image.Normal", L"missing.png"), 1);
    EXPECT_EQ(element->SetAttribute(L"Droplist.Image.Background", L"missing.png"), 1);
    // No list picture was loaded, so there is no height to take from one and the limit is 0 until
    // Droplist.Height sets it. With a picture 80 high, the demo test below gets 80.
    EXPECT_EQ(combo->GetDropListMaxHeight(), 0);
    EXPECT_EQ(element->SetAttribute(L"Droplist.Height", L"90"), 1);
    EXPECT_EQ(combo->GetDropListMaxHeight(), 90);
    EXPECT_EQ(element->SetAttribute(L"Droplist.Height", L""), 0);
}

// Covers the menu first, through an element wrapped around an existing window, and then single
// items made by the factory.
TEST_F(ElementTest, SkinMenuAndItemAttributes) {
    CxSkinMenu menu;
    ASSERT_TRUE(menu.Create(kDialogTemplate, nullptr));
    menu.SetName(L"kept");
    // The element stands for a menu that is already there. It does not own it: the menu is a local
    // of this test and is still used by its own name afterwards.
    IDvlObject* element = CreateDvlMenuFor(static_cast<CxSkinObject*>(&menu));
    struct Opacity {
        const wchar_t* value;
        UINT transparency;
    };
    // The menu stores transparency in percent, the reverse of the attribute: 0.8 leaves 20. Values
    // outside 0 to 1 are held at the ends, so 1.5 gives 0 and -1 gives 100.
    for (const Opacity& o : {Opacity{L"0.8", 20}, Opacity{L"1.5", 0}, Opacity{L"-1", 100}}) {
        element->SetAttribute(L"Opacity", o.value);
        EXPECT_EQ(menu.GetOpacity(), o.transparency) << Narrow(o.value);
    }
    EXPECT_EQ(element->SetAttribute(L"Name", L"other"), 1);  // no effect on a menu
    EXPECT_EQ(menu.GetMenuName(), L"kept");
    element->Release();

    struct Item {
        const wchar_t* name;
        const wchar_t* value;
        int result;
        std::function<void(CxSkinMenuItem*)> check;
    };
    // Flags are searched for within the text and one wins, they are not added up.
    // "Disabled|Checked" gives 8 and not 10, and "xSeparatorx Checked" gives 0x800, so Separator
    // goes before Checked and Checked before Disabled. An effect word that matches neither
    // spelling gives 3. Content passes through the dictionary and ends up as the item's tooltip
    // text. An unknown name under Over returns 1, while Text.FontHeight and Left return 0.
    const Item cases[] = {
        {L"Flags", L"Checked", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetFlags(), 8); }},
        {L"Flags", L"Disabled|Checked", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetFlags(), 8); }},
        {L"Flags", L"xSeparatorx Checked", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetFlags(), 0x800); }},
        {L"Flags", L"checked", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetFlags(), 0); }},
        {L"Effect", L"Image", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetEffect(), 1); }},
        {L"Effect", L"ColorMasking", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetEffect(), 2); }},
        {L"Effect", L"image", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetEffect(), 3); }},
        {L"Content", L"ml_On", 1, [](CxSkinMenuItem* i) { EXPECT_EQ(i->GetToolTip(), L"Switched on"); }},
        {L"Over.Unknown", L"1", 1, [](CxSkinMenuItem*) {}},
        {L"Text.FontHeight", L"12", 0, [](CxSkinMenuItem*) {}},
        {L"Left", L"5", 0, [](CxSkinMenuItem*) {}},
    };
    for (const Item& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.name) + L"=" + c.value));
        // The factory is called directly and not through Element(), which would also put the item
        // in owned. The release below already deletes it, so it would be deleted twice.
        IDvlObject* item = CreateDvlElement(L"SkinMenuItem", nullptr);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->SetAttribute(c.name, c.value), c.result);
        c.check(dynamic_cast<CxSkinMenuItem*>(item->GetControl()));
        item->Release();  // never joined a menu: deleted with its element
    }
}

// A good and a broken document go through the same controller into two menus, to show what a
// failure leaves behind.
TEST_F(ElementTest, AMenuDocumentLoadsIntoAnExistingMenuAndAFailedImageEndsTheBuild) {
    folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
    folder.Write(L"Menu.dvl", R"(<SkinMenu Name="Ignored" MaxWidth="150" TrackingAlign="Top">
  <SkinMenuItem Name="Cut" Content="ml_On" Flags="Checked"/>
  <SkinMenuItem Name="Line" Flags="Separator"/>
  <SkinMenuItem Name="Paste" Content="Paste" Flags="Disabled"/>
</SkinMenu>)");
    // The good item stands before the bad one, so that the count at the end shows whether the
    // finished part is kept.
    folder.Write(L"Broken.dvl", R"(<SkinMenu>
  <SkinMenuItem Name="First" Content="First"/>
  <SkinMenuItem Name="Bad" Image.Check="missing.png"/>
</SkinMenu>)");
    CxSkinMenu menu;
    ASSERT_TRUE(menu.Create(kDialogTemplate, nullptr));
    IDvlController* controller = CreateDvlController();
    // The menu window is created before the load; the document adds its items to it and makes no
    // menu of its own.
    ASSERT_EQ(controller->Load(folder.Path(L"Menu.dvl").c_str(), static_cast<CxSkinObject*>(&menu), nullptr), 1)
        << Narrow(GetLastDvlFailure());
    // This must stop the test on failure, because the loop below uses items 0 to 2 without looking
    // for null.
    ASSERT_EQ(menu.GetItemCount(), 3);
    const wchar_t* names[] = {L"Cut", L"Line", L"Paste"};
    const int flags[] = {8, 0x800, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu.GetItem(i)->GetName(), names[i]);
        EXPECT_EQ(static_cast<CxSkinMenuItem*>(menu.GetItem(i))->GetFlags(), flags[i]);
    }
    EXPECT_EQ(menu.GetItem(0)->GetToolTip(), L"Switched on");
    // The menu had no name before, and the document's "Ignored" did not give it one.
    EXPECT_EQ(menu.GetMenuName(), L"");
    EXPECT_TRUE(menu.TrackPopupMenu(100, 300));
    // "Top" is not "TOP": align 0, the arrow's tip on the left edge.
    EXPECT_EQ(menu.GetShape()[5].x, 0);
    // The qualified call goes straight to the window class and passes by any ShowWindow of the
    // menu's own.
    menu.CWnd::ShowWindow(SW_HIDE);

    CxSkinMenu other;
    ASSERT_TRUE(other.Create(kDialogTemplate, nullptr));
    // A missing picture in a menu item fails the whole load, whereas the buttons and statics above
    // just go without it.
    EXPECT_EQ(controller->Load(folder.Path(L"Broken.dvl").c_str(), static_cast<CxSkinObject*>(&other), nullptr), 0);
    EXPECT_NE(GetLastDvlFailure().find(L"LoadImage: failed to load"), std::wstring::npos);
    EXPECT_EQ(other.GetItemCount(), 1);  // what came before stays
    controller->Release();
}

// Records the menu's reports.
class MenuLog : public IxSkinMenuListener {
public:
    // Keeps a reference and no copy, so the log must outlive this listener. Sharing the fixture's
    // log puts menu reports in one sequence with those of the combo box.
    explicit MenuLog(std::vector<std::string>& log) : m_log(log) {}
    void OnMenuShow(const std::wstring& menu, BOOL bShow) override {
        m_log.push_back("menushow " + Narrow(menu) + " " + std::to_string(bShow));
    }
    void OnMenuCommand(const std::wstring& menu, int id, const std::wstring& item) override {
        m_log.push_back("menucommand " + Narrow(menu) + " " + std::to_string(id) + " " + Narrow(item));
    }

private:
    std::vector<std::string>& m_log;
};

// The combo box is driven first and the menu second, each saved while its popup is open. The order
// of steps matters, because the log at the end is compared as a whole.
TEST_F(ElementTest, ComboAndMenuDemoIsDrivenAndItsOpenPopupsAreSaved) {
    folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
    Png(L"demo-bg.png", 0xFF202020, 320, 200);
    skin_test::WritePng(folder, L"label.png", 120, 24, 0xFF3A3A3A, 0xFF5A5A5A);
    Png(L"drop.png", kGreen, 20, 24);
    Png(L"dropsel.png", kYellow, 20, 24);
    skin_test::WritePng(folder, L"list.png", 140, 80, 0xFF303048, 0xFF484870);
    Png(L"row.png", 0xFF404040, 60, 20);
    Png(L"hot.png", 0xFF2060C0, 60, 20);
    Png(L"bar.png", 0xFF606060, 8, 60);
    Png(L"thumb.png", kCyan, 8, 10);
    Png(L"arrow.png", kOrange, 8, 10);
    // The last two combo items test gaps: one has no Name and the other no Content. The two stray
    // items sit under the canvas, outside a combo box or menu, and must not stop the load.
    folder.Write(L"ComboDemo.dvl", R"(<Window Name="DemoWindow" Width="320" Height="200" Background.Image="demo-bg.png">
  <Canvas Name="Demo" Left="0" Top="0" Width="320" Height="200">
    <ComboBox Name="Rate" Left="20" Top="20" Width="140" Height="24" Image.Background="label.png"
              Label.Left="8" Label.Top="0" Label.Width="100" Label.Height="24" Label.Text.Color="White"
              Dropbutton.Left="120" Dropbutton.Top="0" Dropbutton.Width="20" Dropbutton.Height="24"
              Dropbutton.Image.Normal="drop.png" Dropbutton.Image.Selected="dropsel.png"
              Droplist.Image.Background="list.png" Droplist.Margin="4,4,4,4" Item.Height="20"
              Item.Image.Normal="row.png" Item.Image.Selected="hot.png" Item.Text.Color.Normal="White"
              Item.Text.Color.Selected="Yellow" Scroll.Image.Background="bar.png" Scroll.Image.Thumb="thumb.png"
              ScrollButton.Top.Image.Normal="arrow.png" ScrollButton.Bottom.Image.Normal="arrow.png">
      <ComboBoxItem Name="44100" Content="44.1 kHz"/>
      <ComboBoxItem Name="48000" Content="48 kHz"/>
      <ComboBoxItem Name="96000" Content="96 kHz"/>
      <ComboBoxItem Name="192000" Content="ml_On"/>
      <ComboBoxItem Content="No value"/>
      <ComboBoxItem Name="empty"/>
    </ComboBox>
    <ComboBoxItem Name="stray" Content="Under a canvas"/>
    <SkinMenuItem Name="stray" Content="Under a canvas"/>
  </Canvas>
</Window>)");
    Png(L"check.png", kGreen, 12, 12);
    Png(L"sep.png", 0xFFB0B0B0, 40, 3);
    // Headphones has no ID, unlike Speakers, which is why the command id is matched by pattern at
    // the end.
    folder.Write(L"DemoMenu.dvl", R"(<SkinMenu Background="#FFF4F4F4" MaxWidth="140" Margin.Item="6,6,6,6"
          Margin.Background="8,0,0,8" Border="1" Border.Color="#FF707070">
  <SkinMenuItem Name="Speakers" ID="1" Content="Speakers" Flags="Checked" Image.Check="check.png"
                Effect="ColorMasking" Over.Background="#FF2060C0" Over.Text.Foreground="#FF2060C0"/>
  <SkinMenuItem Name="Headphones" Content="Headphones" Effect="ColorMasking" Over.Background="#FF2060C0"/>
  <SkinMenuItem Name="Line" Flags="Separator" Image.Separator="sep.png"/>
  <SkinMenuItem Name="Mixer" Content="Volume mixer" Flags="Disabled"/>
</SkinMenu>)");

    IDvlController* controller = CreateDvlController();
    ASSERT_EQ(controller->Load(folder.Path(L"ComboDemo.dvl").c_str(), &dlg, nullptr), 1) << Narrow(GetLastDvlFailure());
    CxSkinComboBox* combo = nullptr;
    std::vector<CLayerWnd*> stack{&dlg};
    // Walks the layer tree with a list of layers still to visit, and ends at the first combo box.
    // The dialog itself is the first one looked at.
    while (!stack.empty() && combo == nullptr) {
        CLayerWnd* layer = stack.back();
        stack.pop_back();
        combo = dynamic_cast<CxSkinComboBox*>(layer);
        for (int i = 0; i < layer->GetChildCount(); ++i) {
            stack.push_back(layer->GetChild(i));
        }
    }
    ASSERT_NE(combo, nullptr);
    IxSkinComboBox* c = combo;
    ASSERT_EQ(c->GetCount(), 6);  // the stray item joined nothing
    std::wstring text;
    c->GetLBText(3, text);
    EXPECT_EQ(text, L"Switched on");
    EXPECT_EQ(c->GetItemValue(1), L"48000");
    // An item without a Name has an empty value, and one without Content has an empty text; both
    // still count as items.
    EXPECT_EQ(c->GetItemValue(4), L"");
    c->GetLBText(5, text);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(combo->GetDropListMaxHeight(), 80);  // from the list's background image

    ::SetCursorPos(5, 5);
    // The later log holds no entry for this choice, so selecting by code is not reported the way
    // the user's choice is.
    c->SetCurSel(1, TRUE);
    Click(40, 30);
    CxSkinDropList* list = combo->GetDropList();
    ASSERT_TRUE(list->IsWindowVisible());
    ::SendMessageW(list->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(40, 54));
    // The pointer is at y 54 in the list. Less the margin of 4, that is 50, and with rows of 20 it
    // falls in row 2.
    EXPECT_EQ(list->GetHotIndex(), 2);
    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    // Saved before the button messages, because releasing the button over a row closes the list.
    EXPECT_TRUE(SaveFrame(*list, stage + L"..\\combo-popup.png"));
    ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 54));
    ::SendMessageW(list->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(40, 54));
    EXPECT_FALSE(list->IsWindowVisible());
    EXPECT_EQ(combo->GetLabelText(), L"96 kHz");
    EXPECT_TRUE(SaveFrame(dlg, stage + L"..\\combo-chosen.png"));

    CxSkinMenu menu;
    ASSERT_TRUE(menu.Create(kDialogTemplate, nullptr));
    // The menu document has no Name, and one there would have no effect, so the name that the log
    // lines carry is set here.
    menu.SetName(L"Jack");
    MenuLog menuLog(log);
    menu.SetFallbackListener(&menuLog);
    ASSERT_EQ(controller->Load(folder.Path(L"DemoMenu.dvl").c_str(), static_cast<CxSkinObject*>(&menu), nullptr), 1)
        << Narrow(GetLastDvlFailure());
    controller->Release();
    ASSERT_TRUE(menu.TrackPopupMenu(400, 300));
    RECT second{};
    // The rectangle is read after the menu is shown, and its middle is used for both the hover and
    // the release.
    menu.GetItem(1)->GetRect(&second);
    ::SendMessageW(menu.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(second.left + 40, (second.top + second.bottom) / 2));
    // The fade is advanced by sending its timer message ten times, so the test does not have to
    // wait for the real timer.
    for (int i = 0; i < 10; ++i) {
        ::SendMessageW(menu.m_hWnd, WM_TIMER, IDT_MENU_FADE, 0);
    }
    // Repaints the menu through the base class after the last fade step, so that the pixel and the
    // saved frame show the hovered item.
    menu.CLayerDialog::InvalidateRect(nullptr, TRUE);
    // The ColorMasking outline of the hovered item.
    EXPECT_EQ(skin_test::PixelAt(menu, second.left + 30, second.top), 0xFF2060C0u);
    EXPECT_TRUE(SaveFrame(menu, stage + L"..\\menu-popup.png"));
    ::SendMessageW(menu.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(second.left + 40, (second.top + second.bottom) / 2));
    EXPECT_FALSE(menu.IsWindowVisible());
    // The hide is reported before the command, so a listener gets the command when the menu is
    // already closed. The combo box reports once, with the row picked by mouse.
    EXPECT_THAT(log, ElementsAre("combo Rate 2", "menushow Jack 1", "menushow Jack 0",
                                 testing::MatchesRegex("menucommand Jack \\d+ Headphones")));
}

} // namespace
