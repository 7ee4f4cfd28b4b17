/*
 * Runs the markup library against real skin controls: documents written to a temporary folder are
 * loaded by a controller into a popup dialog or a panel on it, and the resulting layers, handlers
 * and pixels are examined. A fake set of application services logs each handler request and
 * supplies recording handlers for names beginning with H, so one log shows the order of creating,
 * attaching, refreshing and releasing. Recording elements and controls cover the level below:
 * which setter an attribute calls and in what order elements are released. The services are
 * reached through a global pointer, set before the controller is made and cleared after each test.
 */
#include "dialog_fixture.h"
#include "handler_stub.h"
#include "skin_test_ids.h"
#include "temp_folder.h"
#include "fake_app_services.h"
#include "test_paths.h"

#include "markup/AppServices.h"
#include "markup/DvlContainers.h"
#include "markup/DvlController.h"
#include "markup/DvlElementFactory.h"
#include "markup/DvlEmbed.h"
#include "markup/EmbedHandlers.h"
#include "markup/DvlObject.h"
#include "skin/SkinDialog.h"
#include "skin/SkinPanel.h"
#include "skin/SkinToolTip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Registered while globals are initialised, which is before the tests run. Googletest takes
// ownership of the object and sets it up ahead of the first test.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Taken before any element exists: the first control ID of the process.
const UINT g_firstControlId = NextControlId();

// Cuts each character to a byte, which suits the ASCII names and texts used here.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Logs what happens to it under its name.
class RecordingHandler : public StubHandler, public IProfileListHost {
public:
    void BuildProfileList(IxSkinObject* pPanel, const RECT* pRect) override {
        // A target that is not a control is logged as a question mark instead of a name.
        auto* pCtrl = dynamic_cast<CxSkinCtrl*>(pPanel);
        m_log.push_back(Narrow(m_name) + " list in " + (pCtrl != nullptr ? Narrow(pCtrl->GetName()) : "?") + " " +
                        std::to_string(pRect->left) + "," + std::to_string(pRect->top) + "," +
                        std::to_string(pRect->right) + "," + std::to_string(pRect->bottom));
    }
    // The log is held by reference, so the vector has to outlive the handler, which still writes
    // its release line there.
    RecordingHandler(std::vector<std::string>& log, std::wstring name) : m_log(log), m_name(std::move(name)) {}
    void Attach(CLayerWnd* pOwner) override {
        owner = pOwner;
        m_log.push_back(Narrow(m_name) + " attach");
    }
    void Refresh() override { m_log.push_back(Narrow(m_name) + " refresh"); }
    void Release() override {
        m_log.push_back(Narrow(m_name) + " release");
        // The handler deletes itself, so it has to come from new. The log line is written first
        // because m_name is gone afterwards.
        delete this;
    }
    void OnPanelScroll(BOOL bVertical, int nPos) override {
        m_log.push_back(Narrow(m_name) + " scroll " + std::to_string(bVertical) + " " + std::to_string(nPos));
    }
    std::wstring GetName() override { return m_name; }
    CLayerWnd* owner = nullptr;

private:
    std::vector<std::string>& m_log;
    std::wstring m_name;
};

// A control that logs the setter calls the common attributes make.
class RecordingCtrl : public CxSkinCtrl {
public:
    // Most setters below pass the call on after logging it, but SetFontSize and SetCursor only
    // log, so the font size and cursor of the control do not change.
    std::vector<std::string> calls;
    void SetOpacity(int n) override {
        calls.push_back("opacity " + std::to_string(n));
        CxSkinCtrl::SetOpacity(n);
    }
    void SetFontSize(UINT n) override { calls.push_back("font " + std::to_string(n)); }
    void SetScaleX(double d) override {
        calls.push_back("scaleX " + std::to_string(d));
        CxSkinCtrl::SetScaleX(d);
    }
    void SetCursor(LPCWSTR id, BOOL system) override {
        // The cursors expected here are numbers carried in the pointer and not strings, so the
        // pointer value itself is logged.
        calls.push_back("cursor " + std::to_string(reinterpret_cast<UINT_PTR>(id)) + " " + std::to_string(system));
    }
    void SetBackground(Gdiplus::ARGB c) override {
        calls.push_back("background");
        CxSkinCtrl::SetBackground(c);
    }
    void SetText(const std::wstring& t) override {
        calls.push_back("text " + Narrow(t));
        CxSkinCtrl::SetText(t);
    }
};

class RecordingElement : public CDvlObject {
public:
    explicit RecordingElement(std::vector<std::string>* releases = nullptr, std::string name = "")
        : m_releases(releases), m_name(std::move(name)) {}
    // The control is also kept under its own type, so that a test can reach its calls and delete
    // it: releasing the element does not delete the control.
    void CreateControl() override { m_pControl = ctrl = new RecordingCtrl; }
    void Release() override {
        if (m_releases != nullptr) {
            m_releases->push_back(m_name);
        }
        // Comes last because the base call goes on to release the children and may end this
        // object. Logging before it is what puts a parent ahead of its children in the list.
        CDvlObject::Release();
    }
    RecordingCtrl* ctrl = nullptr;

private:
    std::vector<std::string>* m_releases;
    std::string m_name;
};

// A control whose image setter fails like a missing image file does.
class ThrowingElement : public CDvlObject {
public:
    void CreateControl() override { m_pControl = new RecordingCtrl; }
    int SetAttribute(const wchar_t* name, const wchar_t* value) override {
        if (std::wstring(name) == L"Image.Normal") {
            // Thrown as a pointer to a heap object, so only a catch of the pointer type matches,
            // and whoever catches it has the object to dispose of.
            throw new CxSkinControlsException((std::wstring(L"SetNormalSkin: failed to load image (") + value + L")!").c_str());
        }
        return CDvlObject::SetAttribute(name, value);
    }
};

// A factory for the controller that knows one name more than the ordinary one. The extra element
// gets its ID and its parent by hand here; other names go to CreateDvlElement unchanged.
IDvlObject* CreateWithThrower(const std::wstring& name, IDvlObject* pParent) {
    if (name == L"Thrower") {
        IDvlObject* p = MakeDvlElement<ThrowingElement>();
        p->SetID(NextControlId());
        p->SetParent(pParent);
        return p;
    }
    return CreateDvlElement(name, pParent);
}

class PopupDialog : public CxSkinDialog {
public:
    PopupDialog() = default;
};

class DvlTest : public testing::Test {
protected:
    void SetUp() override {
        app.SetFolder(folder.Path());
        // Handlers for names beginning with "H"; every request is logged.
        app.makeHandler = [this](const std::wstring& name) -> IHandler* {
            log.push_back("create " + Narrow(name));
            // Names without the leading H get no handler, but their request is already in the log,
            // hence expected lines such as "create Inner" with no attach after them.
            return !name.empty() && name[0] == L'H' ? new RecordingHandler(log, name) : nullptr;
        };
        SetAppServices(&app);
        // An empty base dictionary is enough, but it has to be there:
        // WithoutTheBaseDictionaryNothingIsBuilt shows that a controller made while the file is
        // missing builds nothing.
        folder.Write(L"DesignDictResource.dvl", "<ResourceDictionary.MergedDictionaries/>");
        app.controller = controller = CreateDvlController(&CreateWithThrower);
        ASSERT_TRUE(dlg.Create(IDD_SKIN_TEST_POPUP, nullptr));
        dlg.SetDialogSize(300, 200);
        ASSERT_TRUE(dlg.BuildBackground());
        panel = new CxSkinPanel;
        panel->SetWidth(300);
        panel->SetHeight(200);
        panel->SetParent(&dlg);
        panel->Create();
    }
    // The dialog goes first, while the log and the services still exist, because handlers released
    // with it write to the log. The global services pointer is cleared before the member app is
    // destroyed, or it would dangle.
    void TearDown() override {
        dlg.DestroyWindow();
        controller->Release();
        SetAppServices(nullptr);
    }
    std::wstring Doc(const std::wstring& name, const std::string& text) { return folder.Write(name + L".dvl", text); }
    // Null for a null layer as well as for a child that is not a panel, so one check of the result
    // covers both.
    static CxSkinPanel* PanelAt(CLayerWnd* layer, int index) {
        return dynamic_cast<CxSkinPanel*>(layer != nullptr ? layer->GetChild(index) : nullptr);
    }

    TempFolder folder;
    FakeAppServices app;
    std::vector<std::string> log;
    IDvlController* controller = nullptr;
    PopupDialog dlg;
    CxSkinPanel* panel = nullptr;
};

// The counter belongs to the process, so the first ID is taken at start-up, before a test can use
// it. The loop then runs the first range out, and tests that follow get numbers from the second
// range; they can expect at least 10001 but no exact value.
TEST(ControlIds, StartAt10001AndWrapFrom60001To30001) {
    EXPECT_EQ(g_firstControlId, 10001u);
    UINT id = 0;
    while ((id = NextControlId()) < 60001u) {
    }
    EXPECT_EQ(id, 60001u);
    EXPECT_EQ(NextControlId(), 30001u);
    EXPECT_EQ(NextControlId(), 30002u);
}

// Names are compared exactly, so canvas and PANEL make nothing. Window makes no element either: it
// serves as the root of a document and not as something inside one.
TEST(ElementFactory, CanvasAndPanelMakeOnePanelElementOtherNamesNone) {
    for (const wchar_t* name : {L"Canvas", L"Panel"}) {
        IDvlObject* e = CreateDvlElement(name, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(dynamic_cast<CDvlCanvas*>(e), nullptr);
        auto* control = dynamic_cast<CxSkinPanel*>(e->GetControl());
        ASSERT_NE(control, nullptr);
        EXPECT_GE(control->GetID(), 10001u);
        // Releasing the element leaves its control alive, so the control's address is taken
        // beforehand and it is deleted separately.
        e->Release();
        delete control;
    }
    for (const wchar_t* name : {L"canvas", L"PANEL", L"Window", L"", L"Unknown"}) {
        EXPECT_EQ(CreateDvlElement(name, nullptr), nullptr) << Narrow(name);
    }
    IDvlObject* embed = CreateDvlElement(L"Embed", nullptr);
    ASSERT_NE(embed, nullptr);
    EXPECT_EQ(embed->GetTypeName(), L"Embed");
    embed->Release();
}

TEST_F(DvlTest, CommonAttributesReachTheControlsSetters) {
    app.texts[L"ml_Known"] = L"Translated";
    // The DPI is a global that outlives the test, so it is put back after the table. The checks in
    // the loop are EXPECTs, which do not leave the function, so the restoring line is reached even
    // when a row fails.
    const int savedDpi = g_nSkinDpi;
    g_nSkinDpi = 144;
    // Opacity is held to 0..1 and turned into a transparency percentage: 0.333 gives 100 - 33.3 =
    // 66.7, cut to 66, and nan counts as 0. FontSize is held to 0..100 and scaled by 96 / 144: 12
    // gives 8, while 150 becomes 100 and then 66. A ScaleX below 0.1 falls back to 1, but one
    // above 10 is held at 10. An empty value or a name in the wrong case answers 0 and calls no
    // setter.
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int answer;
        std::vector<std::string> calls;
    } cases[] = {
        {L"Opacity", L"1.5", 1, {"opacity 0"}},
        {L"Opacity", L"-1", 1, {"opacity 100"}},
        {L"Opacity", L"0.333", 1, {"opacity 66"}},
        {L"Opacity", L"nan", 1, {"opacity 100"}},
        {L"FontSize", L"12", 1, {"font 8"}},
        {L"FontSize", L"-3", 1, {"font 0"}},
        {L"FontSize", L"150", 1, {"font 66"}},
        {L"ScaleX", L"0.05", 1, {"scaleX 1.000000"}},
        {L"ScaleX", L"0.1", 1, {"scaleX 0.100000"}},
        {L"ScaleX", L"25", 1, {"scaleX 10.000000"}},
        {L"Cursor", L"Hand", 1, {"cursor 32649 1"}},
        {L"Cursor", L"hand", 1, {"cursor 32512 1"}},
        {L"Cursor", L"SelectColorCursor", 1, {"cursor 129 0"}},
        {L"Text", L"ml_Known", 1, {"text Translated"}},
        {L"Opacity", L"", 0, {}},
        {L"opacity", L"1", 0, {}},
    };
    // A wrong word is not the same as a wrong name: the cursor word hand still answers 1 and sets
    // a cursor, only a different one from Hand.
    for (const Case& c : cases) {
        // A new element for each row, so calls holds the setters of that row alone.
        IDvlObject* e = MakeDvlElement<RecordingElement>();
        auto* ctrl = static_cast<RecordingCtrl*>(e->GetControl());
        EXPECT_EQ(e->SetAttribute(c.name, c.value), c.answer) << Narrow(c.name) << "=" << Narrow(c.value);
        EXPECT_EQ(ctrl->calls, c.calls) << Narrow(c.name) << "=" << Narrow(c.value);
        e->Release();
        delete ctrl;
    }
    g_nSkinDpi = savedDpi;

    // Fields written directly, and words compared exactly.
    auto* e = static_cast<RecordingElement*>(MakeDvlElement<RecordingElement>());
    RecordingCtrl* ctrl = e->ctrl;
    // The angle is kept as a fraction of 45 degrees, held to -1..1: 30 / 45 is about 0.667, and
    // -90 / 45 = -2 becomes -1.
    e->SetAttribute(L"SkewAngleX", L"30");
    e->SetAttribute(L"SkewAngleY", L"-90");
    EXPECT_NEAR(ctrl->GetSkewX(), 30 / 45.0, 1e-9);
    EXPECT_DOUBLE_EQ(ctrl->GetSkewY(), -1.0);
    // Each part is held to 0..1, so 2 becomes 1 and -1 becomes 0.
    e->SetAttribute(L"TransformOrigin", L"2,-1");
    EXPECT_DOUBLE_EQ(ctrl->GetOriginX(), 1.0);
    EXPECT_DOUBLE_EQ(ctrl->GetOriginY(), 0.0);
    // Three parts do not make a point: the value is dropped as a whole and the earlier origin
    // stays.
    e->SetAttribute(L"TransformOrigin", L"0.3,0.2,0.1");
    EXPECT_DOUBLE_EQ(ctrl->GetOriginX(), 1.0);
    // Normal takes away the lowest bit only, 3 to 2, so the other style bit set earlier survives.
    ctrl->SetFontStyle(3);
    e->SetAttribute(L"FontWeight", L"Normal");
    EXPECT_EQ(ctrl->GetFontStyle(), 2);
    // "Center" gives back the centring a dictionary's "Left" took; other words keep what was set.
    for (const auto& [word, align] : std::vector<std::pair<const wchar_t*, int>>{
             {L"Left", 0}, {L"Center", 1}, {L"Right", 2}, {L"Centre", 2}, {L"center", 2}, {L"Left", 0}, {L"", 0}}) {
        e->SetAttribute(L"Text.HorizontalAlignment", word);
        EXPECT_EQ(ctrl->GetTextHorizontalAlignment(), align) << Narrow(word);
    }
    e->SetAttribute(L"Visibility", L"Hidden");
    EXPECT_FALSE(ctrl->IsVisible());
    // Hidden has to be spelled exactly; hidden makes the control visible again.
    e->SetAttribute(L"Visibility", L"hidden");
    EXPECT_TRUE(ctrl->IsVisible());
    // Six digits are taken as an opaque colour, 0xFFFF0000. Transparent then switches the
    // background off but keeps the colour, and it does not go through SetBackground, which is why
    // one call is counted.
    e->SetAttribute(L"Background", L"#FF0000");
    e->SetAttribute(L"Background", L"Transparent");
    EXPECT_FALSE(ctrl->HasBackground());
    EXPECT_EQ(ctrl->GetBackground(), 0xFFFF0000u);
    EXPECT_EQ(std::count(ctrl->calls.begin(), ctrl->calls.end(), "background"), 1);
    e->SetAttribute(L"Tooltip", L"ml_Known");
    EXPECT_EQ(ctrl->GetToolTip(), L"Translated");
    EXPECT_EQ(ctrl->GetToolTipKey(), L"ml_Known");
    // The mark follows the latest lookup: set by the tooltip key, which has a text, and cleared
    // below by ml_Missing, which has none and is shown as it stands.
    EXPECT_TRUE(ctrl->IsLocalisableText());
    e->SetAttribute(L"Text", L"ml_Missing");
    EXPECT_EQ(ctrl->GetText(), L"ml_Missing");
    EXPECT_FALSE(ctrl->IsLocalisableText());
    e->SetAttribute(L"Width", L"-5");
    e->SetAttribute(L"Width", L"40");
    EXPECT_EQ(e->GetSize().cx, 40);
    e->Release();
    delete ctrl;
}

// An element logs its release before the base class turns to its children, so root comes first and
// the children follow in the reverse order of their SetParent calls.
TEST_F(DvlTest, ReleasingARootReleasesItsChildrenLastFirst) {
    std::vector<std::string> releases;
    auto* root = new RecordingElement(&releases, "root");
    root->CreateControl();
    std::vector<RecordingCtrl*> controls{root->ctrl};
    for (const char* name : {"first", "second", "third"}) {
        auto* child = new RecordingElement(&releases, name);
        child->CreateControl();
        child->SetParent(root);
        controls.push_back(child->ctrl);
    }
    EXPECT_EQ(root->GetChildCount(), 3);
    root->Release();
    EXPECT_THAT(releases, ElementsAre("root", "third", "second", "first"));
    // The controls are still alive after the elements are gone and are deleted by hand, the
    // children's before the root's.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        delete *it;
    }
}

TEST_F(DvlTest, LoadChoosesTheElementByTypeNameAndAnswersWhetherTheObjectItselfWasFilled) {
    const std::wstring dialogDoc = Doc(L"Dialog", "<Window Name=\"HDialog\" Width=\"220\" Height=\"120\" Left=\"5\" "
                                                  "Tooltip=\"x\"><Canvas Name=\"Inner\"/></Window>");
    // Without a placement the Window element describes dlg itself, so its width, name and handler
    // end up on the dialog and the answer is 1. The canvas inside asks for a handler too, but gets
    // none.
    EXPECT_EQ(controller->Load(dialogDoc.c_str(), &dlg, nullptr), 1);
    EXPECT_THAT(log, ElementsAre("create HDialog", "HDialog attach", "create Inner"));
    EXPECT_EQ(dlg.GetDialogSize().cx, 220);
    EXPECT_EQ(dlg.GetDialogName(), L"HDialog");
    auto* handler = static_cast<RecordingHandler*>(dlg.GetHandler());
    // The handler keeps its owner as a CLayerWnd, and a base class part can lie at another address
    // than the whole object, so the dialog is converted step by step before the pointers are
    // compared.
    EXPECT_EQ(handler->owner, static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(&dlg)));

    // Into a panel: a canvas element around it; with a placement a new root is built under it
    // and the answer is 0 although the document was built.
    const std::wstring panelDoc = Doc(L"Page", "<Canvas Scroll.cy=\"50\"><Canvas/></Canvas>");
    const int before = panel->GetChildCount();
    // This load fills panel itself: the root's scroll range lands on it and only the inner canvas
    // becomes a child. The placed load below makes the root a new child, so each of the two adds
    // one.
    EXPECT_EQ(controller->Load(panelDoc.c_str(), panel, nullptr), 1);
    EXPECT_EQ(panel->GetScrollRange(TRUE), 50);
    EXPECT_EQ(panel->GetChildCount(), before + 1);
    const RECT placement{0, 0, 40, 30};
    EXPECT_EQ(controller->Load(panelDoc.c_str(), panel, &placement), 0);
    EXPECT_EQ(panel->GetChildCount(), before + 2);

    // A missing target or file answers 0 as well, so a caller cannot tell a failure from a placed
    // document by the answer alone.
    EXPECT_EQ(controller->Load(panelDoc.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(controller->Load(folder.Path(L"Missing.dvl").c_str(), panel, nullptr), 0);
}

TEST_F(DvlTest, WithoutTheBaseDictionaryNothingIsBuilt) {
    ::DeleteFileW(folder.Path(L"DesignDictResource.dvl").c_str());
    IDvlController* bare = CreateDvlController();
    const std::wstring doc = Doc(L"Page", "<Canvas><Canvas/></Canvas>");
    // The element around panel is released by this pointer at the end of the test, before TearDown
    // destroys the dialog that panel belongs to.
    std::unique_ptr<IDvlObject, void (*)(IDvlObject*)> parent(CreateDvlCanvasFor(panel),
                                                              [](IDvlObject* p) { p->Release(); });
    const RECT r{0, 0, 10, 10};
    // Both ways in have to notice the missing dictionary: Load answers 0, Create answers null, and
    // panel gets no child from either.
    EXPECT_EQ(bare->Load(doc.c_str(), panel, nullptr), 0);
    EXPECT_EQ(bare->Create(doc.c_str(), parent.get(), &r), nullptr);
    EXPECT_EQ(panel->GetChildCount(), 0);
    bare->Release();
}

// The skipped elements do not even ask for a handler: canvas is unknown because of its case, and
// Window is not built inside a document. Their children are lost with them although Canvas is a
// known name, and the load still answers 1.
TEST_F(DvlTest, UnknownNamesAndWindowElementsAreSkippedWithTheirSubtrees) {
    const std::wstring doc = Doc(L"Page", "<Canvas><canvas Name=\"HLost1\"><Canvas Name=\"HLost2\"/></canvas>"
                                          "<Window><Canvas Name=\"HLost3\"/></Window>"
                                          "<Canvas Name=\"Kept\"/></Canvas>");
    EXPECT_EQ(controller->Load(doc.c_str(), panel, nullptr), 1);
    EXPECT_THAT(log, ElementsAre("create Kept"));
    ASSERT_EQ(panel->GetChildCount(), 1);
    EXPECT_EQ(PanelAt(panel, 0)->GetName(), L"Kept");
}

// A parent's handler is in place before its children are created, so a child built without one can
// find it above. Only the root's handler is refreshed, when everything below it exists; HSub gets
// no refresh line, and the canvas without a name makes no request.
TEST_F(DvlTest, AContainersHandlerIsAttachedBeforeItsChildrenAndTheRootsRefreshedOnceAtTheEnd) {
    const std::wstring doc = Doc(L"Page", "<Canvas Name=\"HPage\"><Canvas Name=\"HSub\"><Canvas Name=\"Plain\"/>"
                                          "</Canvas><Canvas/></Canvas>");
    EXPECT_EQ(controller->Load(doc.c_str(), panel, nullptr), 1);
    EXPECT_THAT(log, ElementsAre("create HPage", "HPage attach", "create HSub", "HSub attach", "create Plain",
                                     "HPage refresh"));
    EXPECT_EQ(panel->GetName(), L"HPage");
    CxSkinPanel* sub = PanelAt(panel, 0);
    ASSERT_NE(sub, nullptr);
    CxSkinPanel* plain = PanelAt(sub, 0);
    ASSERT_NE(plain, nullptr);
    // The unnamed panels report to the nearest handler above.
    EXPECT_EQ(plain->FindHandler(), sub->GetHandler());
    EXPECT_EQ(PanelAt(panel, 1)->FindHandler(), panel->GetHandler());
    EXPECT_EQ(static_cast<RecordingHandler*>(sub->GetHandler())->owner, sub);
}

// The panel of these tests, recording each step of a slide.
class SlidingPanel : public CxSkinPanel {
public:
    std::vector<int> dx;

protected:
    // Notes the horizontal step and passes the move on, so the children really move and their
    // final position can be checked too.
    void OffsetChildren(int x, int y) override {
        dx.push_back(x);
        CxSkinPanel::OffsetChildren(x, y);
    }
};

TEST_F(DvlTest, PanelSlidesItsChildrenInTwentyStepsAndTheirTooltipsFollow) {
    auto* sliding = new SlidingPanel;
    sliding->SetLeft(10);
    sliding->SetTop(10);
    sliding->SetWidth(200);
    sliding->SetHeight(150);
    sliding->SetParent(&dlg);
    sliding->Create();
    sliding->SetHandler(new RecordingHandler(log, L"HList"));
    auto* child = new RecordingCtrl;
    child->SetLeft(100);
    child->SetTop(40);
    child->SetWidth(50);
    child->SetHeight(30);
    child->SetToolTip(L"help");
    child->SetParent(sliding);
    child->Create();

    sliding->SetScrollRange(100, TRUE);
    sliding->SetPageSize(30, TRUE);
    // TRUE picks the vertical axis, and the last argument asks for the gradual slide. This move is
    // made at once: the child goes from 40 to 40 - 90 = -50, while the panel itself stays at 10.
    sliding->SetScrollPos(90, TRUE, FALSE);
    EXPECT_EQ(sliding->GetPlacement().top, 10);
    RECT r;
    child->GetRect(&r);
    EXPECT_EQ(r.top, 40 - 90);
    // One notch toward the user: clamped to 100, reported, the child 10 pixels higher.
    POINT inside{50, 50};
    ::ClientToScreen(dlg.m_hWnd, &inside);
    // The wheel takes its point in screen coordinates, hence the conversion. In the dialog (50,
    // 50) lies inside the panel, which covers 10 to 210 across and 10 to 160 down.
    EXPECT_TRUE(sliding->OnMouseWheel(0, -120, inside));
    EXPECT_EQ(sliding->GetScrollPos(TRUE), 100);
    child->GetRect(&r);
    EXPECT_EQ(r.top, 40 - 100);
    EXPECT_EQ(log.back(), "HList scroll 1 100");
    // Nothing more to scroll on either axis: the wheel passes on.
    EXPECT_FALSE(sliding->OnMouseWheel(0, -120, inside));

    // The tooltip of the moved child is found where the child is now.
    sliding->SetScrollPos(0, TRUE, FALSE);
    sliding->SetScrollRange(100, FALSE);
    sliding->dx.clear();
    sliding->SetScrollPos(45, FALSE, TRUE);
    // 45 pixels in twenty steps are 2.25 each, sent as whole pixels with the fraction carried on:
    // fifteen steps of 2 and five of 3 make 45. A pixel completed exactly on a step is sent one
    // step later (4 * 2.25 = 9, but 8 have gone by then), and the last step brings the rest.
    EXPECT_THAT(sliding->dx, ElementsAre(-2, -2, -2, -2, -3, -2, -2, -2, -3, -2, -2, -2, -3, -2, -2, -2, -3, -2, -2, -3));
    sliding->dx.clear();
    sliding->SetScrollPos(35, FALSE, TRUE);
    // From 45 back to 35 the children move right by 10, half a pixel a step. The steps have to add
    // up to exactly 10, or the children would drift away from the scroll position with repeated
    // slides.
    EXPECT_THAT(sliding->dx, ElementsAre(0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1));
    CxSkinToolTip* tip = ToolTipOfLayer(child);
    ASSERT_NE(tip, nullptr);
    // The panel starts at 10 and the child at 100, scrolled by 35, and 5 more is inside it: x =
    // 80. The vertical position is back at 0, so y = 10 + 40 + 5 = 55.
    POINT at{10 + 100 - 35 + 5, 10 + 40 + 5};
    POINT screen = at;
    ::ClientToScreen(dlg.m_hWnd, &screen);
    // A mouse message carries client coordinates in its parameter and screen coordinates in its
    // point, so both are filled in.
    MSG move{dlg.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y), 0, screen};
    tip->RelayEvent(&move);
    ASSERT_NE(tip->GetCurrentTool(), nullptr);
    EXPECT_EQ(tip->GetCurrentTool()->m_pOwner, child);
}

TEST_F(DvlTest, TheProfileListEmbedAsksTheHandlerOfItsPanelToBuildTheList) {
    const std::wstring doc = Doc(L"Profiles", "<Canvas Name=\"HProfile\"><Canvas Name=\"HList\">"
                                              "<Embed Name=\"PanelProfileListContent\" Left=\"3\" Top=\"4\" "
                                              "Width=\"50\" Height=\"60\"/></Canvas>"
                                              "<Canvas Name=\"Plain\"><Embed Name=\"PanelProfileListContent\" "
                                              "Width=\"5\" Height=\"5\"/></Canvas></Canvas>");
    // The rectangle is relative to the panel holding the Embed: Left 3 and Width 50 give a right
    // edge of 53, Top 4 and Height 60 a bottom of 64. Without Left and Top it starts at 0,0.
    EXPECT_EQ(controller->Load(doc.c_str(), panel, nullptr), 1);
    // The list panel's own handler builds it into that panel; the panel without a handler of
    // its own asks the nearest one above it. No document of that name is looked for.
    EXPECT_THAT(log, testing::Contains("HList list in HList 3,4,53,64"));
    EXPECT_THAT(log, testing::Contains("HProfile list in Plain 0,0,5,5"));
    // The last failure may be left over from an earlier load, so the check is for this name and
    // not for an empty text.
    EXPECT_EQ(GetLastDvlFailure().find(L"PanelProfileListContent"), std::wstring::npos);
}

TEST_F(DvlTest, AChainOfEmbeddedDocumentsStopsAtTheNestingLimitWithAReport) {
    // Documents N0 .. N(limit): each embeds the next; the last is a plain canvas.
    for (int i = 0; i <= kMaxDvlNesting; ++i) {
        const std::string next = "N" + std::to_string(i + 1);
        Doc(L"N" + std::to_wstring(i),
            i < kMaxDvlNesting ? "<Canvas><Embed Name=\"" + next + "\" Width=\"10\" Height=\"10\"/></Canvas>"
                               : std::string("<Canvas/>"));
    }
    // The refused Embed does not fail the load: the answer stays 1 and the levels above it remain.
    EXPECT_EQ(controller->Load(folder.Path(L"N0.dvl").c_str(), panel, nullptr), 1);
    // The load itself is one level: the documents below it are built up to the limit.
    int depth = 0;
    for (CLayerWnd* layer = panel; layer->GetChildCount() > 0; layer = layer->GetChild(0)) {
        ++depth;
    }
    // With a limit of 8, N0 fills panel itself and N1 to N7 become seven nested panels. The Embed
    // in N7, which asks for N8, is the one refused.
    EXPECT_EQ(depth, kMaxDvlNesting - 1);
    EXPECT_THAT(GetLastDvlFailure(), HasSubstr(L"nested deeper than 8"));
}

TEST_F(DvlTest, EmbedBuildsAChainThreeDeepAndRefusesSelfEmbeddingAndPaths) {
    Doc(L"Second", "<Canvas><Embed Name=\"Third\" Left=\"1\" Top=\"2\" Width=\"30\" Height=\"20\"/></Canvas>");
    Doc(L"Third", "<Canvas Name=\"HThird\"><Canvas/></Canvas>");
    const std::wstring first = Doc(L"First", "<Canvas><Embed Name=\"Second\" Left=\"5\" Top=\"6\" Width=\"100\" "
                                             "Height=\"80\" Visibility=\"Hidden\"><Canvas Name=\"HInside\"/></Embed>"
                                             "</Canvas>");
    EXPECT_EQ(controller->Load(first.c_str(), panel, nullptr), 1);
    CxSkinPanel* second = PanelAt(panel, 0);
    ASSERT_NE(second, nullptr);
    // The attributes of the Embed go to the root of the document it names: that panel is hidden
    // and reaches from 5 to 5 + 100 = 105.
    EXPECT_FALSE(second->IsVisible());
    RECT r;
    second->GetRect(&r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 105);
    CxSkinPanel* third = PanelAt(second, 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetName(), L"HThird");
    EXPECT_NE(PanelAt(third, 0), nullptr);
    // The embedded root's handler is refreshed when its own document is complete; content
    // written inside the Embed element is not built.
    EXPECT_THAT(log, ElementsAre("create HThird", "HThird attach", "HThird refresh"));

    // A document that embeds itself, directly or through another, is refused.
    Doc(L"Loop", "<Canvas><Embed Name=\"Loop\" Width=\"10\" Height=\"10\"/></Canvas>");
    Doc(L"Ping", "<Canvas><Embed Name=\"Pong\" Width=\"10\" Height=\"10\"/></Canvas>");
    Doc(L"Pong", "<Canvas><Canvas Name=\"Pong\"/><Embed Name=\"Ping\" Width=\"10\" Height=\"10\"/></Canvas>");
    // The panel built for Second is used again as a target, emptied first so that the child counts
    // below start from zero.
    auto* loopPanel = static_cast<CxSkinPanel*>(panel->GetChild(0));
    loopPanel->DestroyChildren();
    EXPECT_EQ(controller->Load(folder.Path(L"Loop.dvl").c_str(), loopPanel, nullptr), 1);
    EXPECT_EQ(loopPanel->GetChildCount(), 0);
    EXPECT_THAT(GetLastDvlFailure(), HasSubstr(L"embeds itself"));
    // Ping fills loopPanel and Pong becomes its one child. The Embed of Ping inside Pong closes
    // the circle, and only that link is left out.
    EXPECT_EQ(controller->Load(folder.Path(L"Ping.dvl").c_str(), loopPanel, nullptr), 1);
    ASSERT_EQ(loopPanel->GetChildCount(), 1);
    EXPECT_EQ(PanelAt(loopPanel, 0)->GetChildCount(), 1); // Pong's own canvas, no second Ping
    EXPECT_THAT(GetLastDvlFailure(), HasSubstr(L"Ping.dvl\" refused: it embeds itself"));

    // Only a bare document name becomes a path.
    for (const char* name : {"..\\\\Second", "sub/Third", "C:Third", ""}) {
        const std::wstring doc = Doc(L"Bad", std::string("<Canvas><Embed Name=\"") + name + "\" Width=\"5\"/></Canvas>");
        loopPanel->DestroyChildren();
        // A refused name is not a failed build: the Embed leaves no child, and the document around
        // it still answers 1.
        EXPECT_EQ(controller->Load(doc.c_str(), loopPanel, nullptr), 1) << name;
        EXPECT_EQ(loopPanel->GetChildCount(), 0) << name;
    }
    EXPECT_FALSE(IsBareDocumentName(L".."));
    EXPECT_TRUE(IsBareDocumentName(L"apoSpeakerVol"));
}

TEST_F(DvlTest, AFailingSetterEndsTheBuildLeavingNoControlAndTheProgramGoesOn) {
    const std::wstring doc = Doc(L"Broken", "<Canvas><Canvas Name=\"HBefore\"><Canvas/></Canvas>"
                                            "<Thrower Image.Normal=\"missing.png\"/><Canvas Name=\"HAfter\"/></Canvas>");
    // HBefore and its child are complete when Thrower fails, yet they are taken down again, as the
    // release line shows, and HAfter is not reached. The exception stops inside Load, which turns
    // it into the answer 0 and a stored message.
    EXPECT_EQ(controller->Load(doc.c_str(), panel, nullptr), 0);
    EXPECT_EQ(panel->GetChildCount(), 0);
    EXPECT_THAT(log, ElementsAre("create HBefore", "HBefore attach", "HBefore release"));
    EXPECT_THAT(GetLastDvlFailure(), HasSubstr(L"SetNormalSkin: failed to load image (missing.png)!"));

    // Create answers null and unlinks the partial root from the caller's element.
    IDvlObject* parent = CreateDvlCanvasFor(panel);
    const RECT r{0, 0, 50, 50};
    EXPECT_EQ(controller->Create(doc.c_str(), parent, &r), nullptr);
    EXPECT_EQ(static_cast<CDvlCanvas*>(parent)->GetChildCount(), 0);
    EXPECT_EQ(panel->GetChildCount(), 0);

    // Inside an embedded document only that document fails.
    Doc(L"Outer", "<Canvas><Embed Name=\"Broken\" Width=\"9\" Height=\"9\"/><Canvas Name=\"HNext\"/></Canvas>");
    log.clear();
    // Broken is taken down on its own and Outer goes on to HNext, so panel ends up with a single
    // child and the answer is 1.
    EXPECT_EQ(controller->Load(folder.Path(L"Outer.dvl").c_str(), panel, nullptr), 1);
    ASSERT_EQ(panel->GetChildCount(), 1);
    EXPECT_EQ(PanelAt(panel, 0)->GetName(), L"HNext");
    parent->Release();
}

TEST_F(DvlTest, AMultiLevelDocumentIsComposedIntoTheSkinnedDialog) {
    // The fixture's panel lies over the dialog and has no part in the picture, so it is hidden
    // first.
    panel->SetVisible(FALSE, FALSE);
    skin_test::WritePng(folder, L"back.png", 8, 8, 0xFF404040, 0xFF404040);
    skin_test::WritePng(folder, L"blue.png", 8, 8, 0xFF2050C0, 0xFF2050C0);
    // Red on the left and green on the right: finding both colours far apart shows that the image
    // covers the whole panel and not just its own 8 by 8 pixels.
    skin_test::WritePng(folder, L"split.png", 8, 8, 0xFFE03030, 0xFF30C040);
    skin_test::WritePng(folder, L"yellow.png", 8, 8, 0xFFF0D020, 0xFFF0D020);
    Doc(L"Part", "<Canvas Background.Image=\"yellow.png\"><Canvas Left=\"10\" Top=\"10\" Width=\"20\" Height=\"10\" "
                 "Background.Image=\"blue.png\"/></Canvas>");
    const std::wstring main = Doc(
        L"Main", "<Window Width=\"240\" Height=\"160\" Background.Image=\"back.png\">"
                 "<Canvas Left=\"10\" Top=\"10\" Width=\"220\" Height=\"140\" Background.Image=\"blue.png\">"
                 "<Panel Left=\"10\" Top=\"10\" Width=\"100\" Height=\"50\" Background.Image=\"split.png\"/>"
                 "<Embed Name=\"Part\" Left=\"120\" Top=\"70\" Width=\"90\" Height=\"60\"/></Canvas></Window>");
    ASSERT_EQ(controller->Load(main.c_str(), &dlg, nullptr), 1);
    // SetUp built the background for 300 by 200, so it is built again at the document's size
    // before pixels are read.
    dlg.SetDialogSize(240, 160);
    ASSERT_TRUE(dlg.BuildBackground());
    // The qualified name calls the CLayerDialog function itself, whatever a derived class has
    // under that name.
    dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);

    using skin_test::NearPixel;
    using skin_test::PixelAt;
    // Each point picks out one layer in dialog coordinates. The split panel starts at 10 + 10 = 20
    // and is 100 wide, so x = 30 is in its left half and 90 in its right. The embedded canvas
    // starts at (130, 80) and its blue patch at (140, 90), so (145, 95) hits the patch and (200,
    // 125) the yellow around it.
    EXPECT_TRUE(NearPixel(PixelAt(dlg, 5, 5), 0xFF404040, 8)) << std::hex << PixelAt(dlg, 5, 5);
    EXPECT_TRUE(NearPixel(PixelAt(dlg, 15, 100), 0xFF2050C0, 8)) << std::hex << PixelAt(dlg, 15, 100);
    EXPECT_TRUE(NearPixel(PixelAt(dlg, 30, 40), 0xFFE03030, 8)) << std::hex << PixelAt(dlg, 30, 40);
    EXPECT_TRUE(NearPixel(PixelAt(dlg, 90, 40), 0xFF30C040, 8)) << std::hex << PixelAt(dlg, 90, 40);
    EXPECT_TRUE(NearPixel(PixelAt(dlg, 200, 125), 0xFFF0D020, 8)) << std::hex << PixelAt(dlg, 200, 125);
    EXPECT_TRUE(NearPixel(PixelAt(dlg, 145, 95), 0xFF2050C0, 8)) << std::hex << PixelAt(dlg, 145, 95);

    // The frame as a picture beside the install folder.
    const std::wstring install = InstallFolder();
    // Without an install folder there is no place for the picture and it is left out; the pixel
    // checks above do not depend on it.
    if (!install.empty()) {
        const SIZE size = dlg.GetLayerSize();
        std::vector<DWORD> pixels = dlg.GetWindowPixels();
        // The bitmap uses the buffer in place, with four bytes a pixel and size.cx * 4 a row, so
        // pixels has to outlive frame. Declared first, it is destroyed last.
        Gdiplus::Bitmap frame(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB,
                              reinterpret_cast<BYTE*>(pixels.data()));
        const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
        // No separator is added between the two parts, so the folder has to end with one for the
        // dots to mean its parent.
        const std::wstring path = install + L"..\\composed_frame.png";
        EXPECT_EQ(frame.Save(path.c_str(), &png, nullptr), Gdiplus::Ok);
    }
}

} // namespace
