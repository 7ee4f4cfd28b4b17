// The fixed messages: their texts, title and style in the message box, and a second request
// for the message shown being dropped.
#include "ui_fixture.h"

#include <gtest/gtest.h>

using namespace shell_test;

namespace {

// Calls the app's show functions for real and reads what they gave the box from the language map,
// where text, title and type remain after it closes. Where a test needs an open box, a timer fires
// inside the modal loop and runs a step that examines the active dialog and ends it, so the show
// call returns only after the step. The step hands its findings back through locals, which are
// checked once the box is gone. The GDI+ environment registered here is set up before the first
// test.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class FixedMessages : public ShellUi {
protected:
    // The base runs first because the assignment dereferences the map. It replaces the whole
    // content, so only these three keys exist at the start of a test.
    void SetUp() override {
        ShellUi::SetUp();
        (*theApp.m_pLanguageText) = {{L"ml_Main_Info", L"Information"},
                                     {L"ml_Main_DeviceJackEmpty", L"Plug the headset in."},
                                     {L"ml_Main_DeviceNotExist", L"No headset was found."}};
    }
    // The pointer is nulled after the delete because theApp lives on into the next test.
    void TearDown() override {
        ShellUi::TearDown();
        delete theApp.m_pLanguageText;
        theApp.m_pLanguageText = nullptr;
    }
    static std::wstring Text(const wchar_t* key) { return theApp.GetLanguageText(key); }
};

// The third text has no entry in the fixture's map, so it cannot come from a look-up there.
TEST_F(FixedMessages, EachShowsItsTextUnderTheInformationTitleAsAnErrorBox) {
    // Without a message-box document the box closes at once; what it was given stays in the map.
    const struct {
        void (CVeltraneApp::*show)();
        const wchar_t* text;
    } cases[] = {
        {&CVeltraneApp::ShowDeviceJackEmptyMessage, L"Plug the headset in."},
        {&CVeltraneApp::ShowDeviceNotExistMessage, L"No headset was found."},
        {&CVeltraneApp::ShowEffectsSuiteMissingMessage, L"Can't find the audio effects control panel."},
    };
    for (const auto& c : cases) {
        // Emptied so that the text check passes only if this call wrote it.
        theApp.SetLanguageText(L"Message_Text", L"");
        (theApp.*c.show)();
        EXPECT_EQ(Text(L"Message_Text"), c.text);
        EXPECT_EQ(Text(L"Message_Title"), L"Information");
        // The map holds strings only, so MB_ICONERROR (0x10) appears as decimal text.
        EXPECT_EQ(Text(L"Message_Type"), L"16");
    }
}

TEST_F(FixedMessages, ARequestForTheMessageShownIsDroppedAnotherMessageIsNot) {
    const std::wstring document =
        Document(L"DialogMessageBox.dvl", R"(<Window Name="DialogMessageBox" Width="120" Height="60"/>)");
    // A timer callback is a plain function pointer and its lambda cannot capture; a static is
    // reachable from it without capture.
    static std::function<void()>* s_pStep = nullptr;
    bool opened = false;
    std::wstring afterSame, afterOther;
    std::function<void()> step = [&] {
        // The permanent map yields the dialog's own C++ object, which the cast needs; a temporary
        // wrapper would not be a CUIDialog.
        CUIDialog* open = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
        ASSERT_NE(open, nullptr);
        opened = true;
        // Boxes opened from here close at once and leave their text in the map.
        DeleteFileW(document.c_str());
        // A marker: a dropped request leaves it in place, while an accepted one overwrites it.
        theApp.SetLanguageText(L"Message_Text", L"untouched");
        theApp.ShowDeviceNotExistMessage();
        afterSame = Text(L"Message_Text");
        theApp.ShowDeviceJackEmptyMessage();
        afterOther = Text(L"Message_Text");
        // Ends the outer box; its show call below is blocked until this happens.
        open->EndDialog(IDCANCEL);
    };
    s_pStep = &step;
    // With no window the timer belongs to the thread, and the box's modal loop dispatches it. The
    // callback kills it first, so it cannot fire again while the step opens further boxes.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (auto* p = s_pStep) {
            s_pStep = nullptr;
            (*p)();
        }
    });
    theApp.ShowDeviceNotExistMessage();
    ::KillTimer(nullptr, timer);
    s_pStep = nullptr;
    // A failed assertion inside the step leaves only the lambda, so this flag tells whether the
    // step got past it.
    ASSERT_TRUE(opened);
    EXPECT_EQ(afterSame, L"untouched");
    EXPECT_EQ(afterOther, L"Plug the headset in.");
    // Once closed, the same message can be shown again.
    theApp.ShowDeviceNotExistMessage();
    EXPECT_EQ(Text(L"Message_Text"), L"No headset was found.");
}

TEST_F(FixedMessages, TheEncPromptRunsItsDocumentOverTheMainWindow) {
    Document(L"Dialog_ENCPromptMsg.dvl", R"(<Window Name="Dialog_ENCPromptMsg" Width="120" Height="60"/>)");
    CWnd mainWindow;
    ASSERT_TRUE(mainWindow.CreateEx(0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    // Points at a local window, so it must be reset before the test returns.
    theApp.m_pMainWnd = &mainWindow;
    static std::function<void()>* s_pStep = nullptr;
    std::wstring document;
    HWND owner = nullptr;
    std::function<void()> step = [&] {
        CUIDialog* open = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
        ASSERT_NE(open, nullptr);
        document = open->m_strDocument;
        // Path and owner are read while the dialog is open, as the window handle is no longer
        // valid after it closes.
        owner = ::GetWindow(open->m_hWnd, GW_OWNER);
        open->EndDialog(IDCANCEL);
    };
    s_pStep = &step;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (auto* p = s_pStep) {
            s_pStep = nullptr;
            (*p)();
        }
    });
    theApp.ShowEncPromptDialog();
    ::KillTimer(nullptr, timer);
    s_pStep = nullptr;
    theApp.m_pMainWnd = nullptr;
    EXPECT_EQ(document, folder.Path(L"Dialog_ENCPromptMsg.dvl"));
    EXPECT_EQ(owner, mainWindow.m_hWnd);
    mainWindow.DestroyWindow();
}

} // namespace
