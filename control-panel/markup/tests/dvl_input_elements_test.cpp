/*
 * Checks the slider and text box elements of the markup, first one attribute at a time and then as
 * parts of whole documents. The attribute tests set texts on a bare element and read the outcome
 * from its control, and they free both themselves. The document tests write markup into a
 * temporary folder, let a controller build it into a real dialog and drive it with window
 * messages. Both kinds rest on the fake services and small pictures that InputElements sets up,
 * and the document fixture adds the dialog and the controller.
 */
#include "../../skin/tests/control_fixture.h"

#include "markup/AppServices.h"
#include "markup/DvlController.h"
#include "markup/DvlElementFactory.h"
#include "markup/DvlInputElements.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"
#include "tests/support/fake_app_services.h"
#include "tests/support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Registered while statics are initialised, before the tests run. GoogleTest takes ownership of
// the environment.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Gives every test a skin folder of its own with plain one-colour pictures, so sizes and pixel
// colours can be checked by number.
class InputElements : public testing::Test {
protected:
    void SetUp() override {
        app.SetFolder(temp.Path());
        // Only the window name "Demo" gets a handler. The pointer is also kept in the fixture so
        // that a test can read what the handler recorded.
        app.makeHandler = [this](const std::wstring& name) -> IHandler* {
            if (name != L"Demo") {
                return nullptr;
            }
            handler = new skin_test::RecordingHandler;
            return handler;
        };
        SetAppServices(&app);
        // The picture sizes follow the controls in kDemo, such as 200 wide for the horizontal bar.
        // The thumb's 0xFFE03030 is looked for on the dialog after the drag, so the two have to
        // change together.
        skin_test::WritePng(temp, L"barh.png", 200, 10, 0xFF3050A0, 0xFF3050A0);
        skin_test::WritePng(temp, L"fill.png", 200, 10, 0xFF40C040, 0xFF40C040);
        skin_test::WritePng(temp, L"thumbh.png", 10, 20, 0xFFE03030, 0xFFE03030);
        skin_test::WritePng(temp, L"barv.png", 10, 140, 0xFF3050A0, 0xFF3050A0);
        skin_test::WritePng(temp, L"thumbv.png", 20, 10, 0xFFE0A030, 0xFFE0A030);
        skin_test::WritePng(temp, L"box.png", 120, 24, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    // The services are reached through a global pointer, and app dies with the fixture, so the
    // pointer must be cleared here.
    void TearDown() override { SetAppServices(nullptr); }

    TempFolder temp;
    FakeAppServices app;
    // The demo document's handler, once made.
    skin_test::RecordingHandler* handler = nullptr;
};

// The element's control as its class; the element is released by the caller.
template <class T>
T* ControlOf(IDvlObject* element) {
    // Gives null when the control is of another class, so the tests also use it to check which
    // kind an element made.
    return dynamic_cast<T*>(static_cast<CxSkinObject*>(element->GetControl()));
}

TEST_F(InputElements, TheFactoryRowsMakeSliderAndTextBoxElements) {
    IDvlObject* slider = CreateDvlElement(L"Slider", nullptr);
    IDvlObject* box = CreateDvlElement(L"TextBox", nullptr);
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(ControlOf<CxSkinSlider>(slider), nullptr);
    EXPECT_NE(ControlOf<CxSkinTextBox>(box), nullptr);
    // Element names are matched by exact case.
    EXPECT_EQ(CreateDvlElement(L"slider", nullptr), nullptr);
    // Element and control are freed separately. The control is looked up through the element, so
    // it has to go first.
    delete ControlOf<CxSkinSlider>(slider);
    delete ControlOf<CxSkinTextBox>(box);
    slider->Release();
    box->Release();
}

TEST_F(InputElements, SliderAttributesTakeExactWordsScaledStepsAndTicks) {
    IDvlObject* e = MakeDvlSlider();
    CxSkinSlider* s = ControlOf<CxSkinSlider>(e);
    ASSERT_NE(s, nullptr);
    // The rows act on one slider in turn, and each gives its whole state afterwards. "horizontal"
    // is handled but leaves orientation 0, "Horizontal" sets 1, and every later row still expects
    // that 1. Moving a row changes what the others must expect.
    const struct {
        const wchar_t* name;
        const wchar_t* value;
        int handled;
        int orientation, type;
        BOOL tip;
    } words[] = {{L"Orientation", L"horizontal", 1, 0, 0, FALSE}, {L"Orientation", L"Horizontal", 1, 1, 0, FALSE},
                 {L"Type", L"progressbar", 1, 1, 0, FALSE},       {L"Type", L"ProgressBar", 1, 1, 1, FALSE},
                 {L"Tooltip.Show", L"true", 1, 1, 1, FALSE},      {L"Tooltip.Show", L"True", 1, 1, 1, TRUE},
                 {L"Minimum", L"", 0, 1, 1, TRUE},                {L"Whatever", L"1", 0, 1, 1, TRUE}};
    for (const auto& w : words) {
        EXPECT_EQ(e->SetAttribute(w.name, w.value), w.handled) << w.name << " " << w.value;
        EXPECT_EQ(s->GetOrientation(), w.orientation) << w.name << " " << w.value;
        EXPECT_EQ(s->GetSliderType(), w.type) << w.name << " " << w.value;
        EXPECT_EQ(s->IsValueTipShown(), w.tip) << w.name << " " << w.value;
    }
    EXPECT_EQ(s->GetMinimum(), 0); // the empty "Minimum" changed nothing

    // The number of decimals sets the scale, and the step is stored as a whole number in that
    // scale: "0.25" has two decimals, so the scale is 100 and the step 25. "5." has none after the
    // point and stays at scale 1.
    const struct {
        const wchar_t* value;
        UINT scale;
        int smallChange;
    } steps[] = {{L"0.25", 100, 25}, {L"1.25", 100, 125}, {L"0.5", 10, 5}, {L"3", 1, 3}, {L"5.", 1, 5}};
    for (const auto& c : steps) {
        CxSkinSlider fresh;
        // A new slider for each row keeps one row's scale from reaching the next.
        IDvlObject* f = MakeDvlSlider();
        CxSkinSlider* p = ControlOf<CxSkinSlider>(f);
        EXPECT_EQ(f->SetAttribute(L"SmallChange", c.value), 1);
        EXPECT_EQ(p->GetValueScale(), c.scale) << c.value;
        EXPECT_EQ(p->GetSmallChange(), c.smallChange) << c.value;
        delete p;
        f->Release();
    }

    // The empty part between the two commas is dropped, and the blank before 100 does no harm.
    EXPECT_EQ(e->SetAttribute(L"Ticks", L"0,,50, 100"), 1);
    EXPECT_THAT(s->GetTicks(), testing::ElementsAre(0, 50, 100));
    EXPECT_EQ(e->SetAttribute(L"Maximum", L"100"), 1);
    EXPECT_EQ(e->SetAttribute(L"Pos", L"150"), 1);
    EXPECT_EQ(s->GetPos(), 150.0f); // unclamped until Create
    // The leading number counts and the rest of the text is ignored.
    EXPECT_EQ(e->SetAttribute(L"Minimum", L"-10x"), 1);
    EXPECT_EQ(s->GetMinimum(), -10);
    delete s;
    e->Release();
}

TEST_F(InputElements, SliderImagePathsJoinTheSkinFolderAndAMissingImageThrowsWithItsPath) {
    IDvlObject* e = MakeDvlSlider();
    CxSkinSlider* s = ControlOf<CxSkinSlider>(e);
    EXPECT_EQ(e->SetAttribute(L"Image.Thumb.Normal", L"thumbh.png"), 1); // found in the skin folder
    // A relative name is joined to the skin folder, while a path with a drive is used as it
    // stands. The message must show the path that was really tried.
    const struct {
        const wchar_t* value;
        std::wstring path;
    } missing[] = {{L"nothing.png", temp.Path(L"nothing.png")}, {L"Q:\\skins\\thumb.png", L"Q:\\skins\\thumb.png"}};
    for (const auto& m : missing) {
        try {
            e->SetAttribute(L"Image.Bar.Normal", m.value);
            // Reached only when no exception came, which is the failure here.
            ADD_FAILURE() << m.value;
        } catch (CxSkinControlsException* x) {
            EXPECT_EQ(x->GetMessage(), L"CxSkinSlider::SetSkinImage: failed to load skin (" + m.path + L")!");
            // The exception is thrown as a pointer, so the catcher has to free it through Delete.
            x->Delete();
        }
    }
    delete s;
    e->Release();
}

TEST_F(InputElements, TextBoxSwitchesAreExactAndTheOtherValuesParse) {
    app.texts[L"ml_Prompt"] = L"Type a name";
    IDvlObject* e = MakeDvlTextbox();
    CxSkinTextBox* b = ControlOf<CxSkinTextBox>(e);
    ASSERT_NE(b, nullptr);
    // The attribute counts as handled although the word isn't the exact "True", so the result 1
    // doesn't mean that the switch is on.
    EXPECT_EQ(e->SetAttribute(L"Password", L"true"), 1);
    EXPECT_FALSE(b->IsPassword());
    EXPECT_EQ(e->SetAttribute(L"Password", L"True"), 1);
    EXPECT_TRUE(b->IsPassword());
    EXPECT_EQ(e->SetAttribute(L"Password", L"False"), 1);
    EXPECT_FALSE(b->IsPassword());
    EXPECT_EQ(e->SetAttribute(L"IsReadOnly", L"1"), 1);
    EXPECT_FALSE(b->IsReadOnly());
    // Pairs each attribute with the getter that shows its effect, so one loop can check them all.
    const struct {
        const wchar_t* name;
        BOOL (CxSkinTextBox::*get)() const;
    } switches[] = {{L"ClearText", &CxSkinTextBox::IsClearText}, {L"IsNumberOnly", &CxSkinTextBox::IsNumberOnly},
                    {L"IsNatural", &CxSkinTextBox::IsNatural}, {L"IsReadOnly", &CxSkinTextBox::IsReadOnly}};
    for (const auto& sw : switches) {
        EXPECT_EQ(e->SetAttribute(sw.name, L"True"), 1);
        EXPECT_TRUE((b->*sw.get)()) << sw.name;
    }
    // Unlike a slider's image, a missing background doesn't throw: the attribute is handled and
    // the box simply has no picture.
    EXPECT_EQ(e->SetAttribute(L"BackgroundImage", L"missing.png"), 1);
    EXPECT_EQ(b->GetBackgroundImage(), nullptr);
    for (const auto& [value, n] : std::vector<std::pair<const wchar_t*, int>>{{L"32abc", 32}, {L"abc", 0}}) {
        EXPECT_EQ(e->SetAttribute(L"MaxLength", value), 1);
        EXPECT_EQ(b->GetMaxLength(), n) << value;
    }
    // The hint is looked up among the texts, and a key without an entry is shown as it is.
    e->SetAttribute(L"InputHintText", L"ml_Prompt");
    EXPECT_EQ(b->GetInputHintText(), L"Type a name");
    e->SetAttribute(L"InputHintText", L"ml_Unknown");
    EXPECT_EQ(b->GetInputHintText(), L"ml_Unknown");
    // An eight-digit colour carries its alpha first, and a named colour comes out fully opaque.
    e->SetAttribute(L"SelectedBackColor", L"#80FF0000");
    e->SetAttribute(L"CaretColor", L"Red");
    EXPECT_EQ(b->GetSelectedBackColor(), 0x80FF0000u);
    EXPECT_EQ(b->GetCaretColor(), 0xFFFF0000u);
    EXPECT_EQ(e->SetAttribute(L"MaxLength", L""), 0);
    EXPECT_EQ(e->SetAttribute(L"Name", L"Box"), 1); // the common attributes come first
    EXPECT_EQ(b->GetName(), L"Box");
    delete b;
    e->Release();
}

constexpr char kDictionary[] = "<ResourceDictionary.MergedDictionaries/>";

// The tests below count on these numbers. Mouse positions are sums of Left or Top and a place
// inside the control, and the Volume limits are read back multiplied by 10 because its SmallChange
// has one decimal.
constexpr char kDemo[] = R"(<Window Name="Demo" Width="320" Height="160">
  <Slider Name="Volume" Left="10" Top="40" Width="200" Height="20" Orientation="Horizontal"
          Image.Bar.Normal="barh.png" Image.Bar.Color="fill.png" Image.Thumb.Normal="thumbh.png"
          Minimum="-10" Maximum="10" SmallChange="0.1" Pos="0" Tooltip.Show="True"/>
  <Slider Name="Balance" Left="260" Top="10" Width="20" Height="140" Orientation="Vertical"
          Image.Bar.Normal="barv.png" Image.Thumb.Normal="thumbv.png" Maximum="100" Pos="75" SmallChange="5"/>
  <TextBox Name="Level" Left="10" Top="90" Width="120" Height="24" BackgroundImage="box.png"
           Text.HorizontalAlignment="Left" Foreground="#FF000000" IsNumberOnly="True" MaxLength="4"/>
  <TextBox Name="Profile" Left="140" Top="90" Width="110" Height="24" BackgroundImage="box.png"
           Text.HorizontalAlignment="Left" Foreground="#FF606060" InputHintText="Profile name"/>
</Window>)";

// Saves the dialog's last frame beside the build's install folder.
void SaveFrame(const CLayerDialog& dialog, const std::wstring& path) {
    const SIZE size = dialog.GetLayerSize();
    // The bitmap draws on this buffer without copying it, so the vector is declared first and
    // outlives it. The rows are four bytes a pixel without padding.
    std::vector<DWORD> pixels = dialog.GetWindowPixels();
    Gdiplus::Bitmap frame(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB,
                          reinterpret_cast<BYTE*>(pixels.data()));
    // GDI+ picks the file format by the encoder's class id, not by the extension in the path.
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    EXPECT_EQ(frame.Save(path.c_str(), &png, nullptr), Gdiplus::Ok);
}

// Adds a live dialog and a controller to the fixture, with the demo markup ready in the skin
// folder.
class DemoDocument : public InputElements {
protected:
    void SetUp() override {
        // Comes first because the files below go into the folder that the services point to.
        InputElements::SetUp();
        temp.Write(L"DesignDictResource.dvl", kDictionary);
        temp.Write(L"Demo.dvl", kDemo);
        controller = CreateDvlController();
        ASSERT_TRUE(dlg.Create(IDD_SKIN_TEST_POPUP, nullptr));
    }
    void TearDown() override {
        // The window goes first, if it was made at all, then waiting messages are handled, and
        // then the controller is released. The base class comes last, so the services are still
        // there for everything that is taken down.
        if (dlg.m_hWnd != nullptr) {
            dlg.DestroyWindow();
        }
        skin_test::PumpMessages();
        controller->Release();
        InputElements::TearDown();
    }
    template <class T>
    T* Find(const wchar_t* name) {
        // Both the class and the name must match, and only direct children of the dialog are
        // searched.
        for (int i = 0; i < dlg.GetChildCount(); ++i) {
            if (auto* p = dynamic_cast<T*>(dlg.GetChild(i)); p != nullptr && p->GetName() == name) {
                return p;
            }
        }
        return nullptr;
    }
    LRESULT Send(UINT message, WPARAM wParam, int x, int y) {
        // Sending is synchronous, so the effect can be checked on the next line. Positions are
        // relative to the dialog's client area.
        return ::SendMessageW(dlg.m_hWnd, message, wParam, MAKELPARAM(x, y));
    }
    BOOL Filter(UINT message, WPARAM wParam) {
        // A sent message never passes through PreTranslateMessage, where the text box takes its
        // keys, so this calls the filter directly.
        MSG msg{dlg.m_hWnd, message, wParam, 0, 0, {0, 0}};
        return dlg.PreTranslateMessage(&msg);
    }

    IDvlController* controller = nullptr;
    skin_test::HostDialog dlg;
};

TEST_F(DemoDocument, ADocumentOfSlidersAndATextBoxIsBuiltDrivenAndSavedAsAPicture) {
    ASSERT_EQ(controller->Load(temp.Path(L"Demo.dvl").c_str(), static_cast<CxSkinObject*>(&dlg), nullptr), 1)
        << GetLastDvlFailure();
    ::SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 120, 120, 320, 160, SWP_SHOWWINDOW);
    ASSERT_NE(handler, nullptr);
    auto* volume = Find<CxSkinSlider>(L"Volume");
    auto* balance = Find<CxSkinSlider>(L"Balance");
    auto* level = Find<CxSkinTextBox>(L"Level");
    ASSERT_TRUE(volume && balance && level);
    EXPECT_EQ(volume->GetListener(), static_cast<IxSkinSliderListener*>(handler));
    // SmallChange 0.1 gives a scale of 10, so the limit -10 is held as -100.
    EXPECT_EQ(volume->GetMinimum(), -100);
    // Values grow upwards: 75 lies a quarter down the 130 long track, at 5 + 32.5 = 37.5. Taking
    // off half of the 10 high thumb leaves 32.5, cut to 32.
    EXPECT_EQ(balance->GetThumbRect().top, 32); // 75 on a track of 5..135
    auto* profile = Find<CxSkinTextBox>(L"Profile");
    ASSERT_NE(profile, nullptr);
    // With nothing typed, the box answers its hint as the text, and only HasInputText tells the
    // two apart.
    EXPECT_EQ(profile->GetText(), L"Profile name");
    EXPECT_FALSE(profile->HasInputText());

    // Drag the volume thumb from 0.0 (the middle) to the value 5.0.
    const RECT t = volume->GetThumbRect();
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 10 + (t.left + t.right) / 2, 50);
    // The slider starts at 10 and its track 5 further on, half a thumb's width. The track is 190
    // long, and 5.0 lies three quarters along the range from -10 to 10, so 142.5, rounded to 143.
    Send(WM_MOUSEMOVE, MK_LBUTTON, 10 + 5 + 143, 50);
    Send(WM_LBUTTONUP, 0, 10 + 5 + 143, 50);
    ASSERT_FALSE(handler->sliderCalls.empty());
    EXPECT_EQ(handler->sliderCalls.back().name, L"Volume");
    EXPECT_NEAR(handler->sliderCalls.back().value, 5.0f, 0.05f);
    EXPECT_EQ(handler->sliderCalls.back().flag, 1);
    const RECT moved = volume->GetThumbRect();
    EXPECT_EQ(skin_test::PixelAt(dlg, 10 + (moved.left + moved.right) / 2, 50), 0xFFE03030u);

    // The balance answers the keys once it has the focus.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 270, 10 + balance->GetThumbRect().top + 5);
    Send(WM_LBUTTONUP, 0, 270, 10 + balance->GetThumbRect().top + 5);
    Send(WM_KEYDOWN, VK_UP, 0, 0);
    EXPECT_EQ(balance->GetPos(), 80.0f);

    // The number box: click, type, Enter.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 40, 100);
    Send(WM_LBUTTONUP, 0, 40, 100);
    // The letter is refused by IsNumberOnly. The minus, 1, 2 and the point then fill the MaxLength
    // of 4, so both fives are dropped.
    for (wchar_t c : std::wstring(L"-12a.55")) {
        Filter(WM_CHAR, c);
    }
    EXPECT_EQ(level->GetText(), L"-12.");
    Filter(WM_KEYDOWN, VK_RETURN);
    EXPECT_THAT(handler->events, testing::Contains(L"changed Level -12."));
    // Has the frame drawn again, so the picture shows the state after all the input.
    dlg.CLayerWnd::Invalidate(TRUE);
    SaveFrame(dlg, InstallFolder() + L"..\\demo_controls.png");
}

TEST_F(DemoDocument, ASliderWithoutItsImagesFailsTheBuildAndTheProgramGoesOn) {
    // The text box comes first and is good by itself, so the failure strikes when part of the tree
    // already exists. The slider names no images at all.
    temp.Write(L"Broken.dvl", R"(<Window Name="Demo" Width="200" Height="100">
  <TextBox Name="Kept" Left="0" Top="0" Width="50" Height="20"/>
  <Slider Name="Bare" Left="10" Top="40" Width="100" Height="20"/>
</Window>)");
    EXPECT_EQ(controller->Load(temp.Path(L"Broken.dvl").c_str(), static_cast<CxSkinObject*>(&dlg), nullptr), 0);
    EXPECT_THAT(GetLastDvlFailure(), testing::HasSubstr(L"CxSkinSlider::SetMap: bar image is invalid!"));
    EXPECT_EQ(dlg.GetChildCount(), 0); // the partial tree is gone
    // The same controller builds the good document afterwards.
    EXPECT_EQ(controller->Load(temp.Path(L"Demo.dvl").c_str(), static_cast<CxSkinObject*>(&dlg), nullptr), 1);
}

} // namespace
