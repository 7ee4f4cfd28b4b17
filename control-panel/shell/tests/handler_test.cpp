// The handler framework on a real dialog: finding controls, the content switches, the caret's
// redraw request, messages carrying stale or foreign pointers, calls posted from other
// threads, stopping the speaker test, and the text box's context menu end to end.
#include "ui_fixture.h"

#include "UIMessages.h"

#include "handler_stub.h"
#include "skin/SkinTextBox.h"

#include <gmock/gmock.h>

#include <memory>

using namespace shell_test;
using testing::ElementsAre;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The root and TestPage are the names for which the fixture supplies handlers. Dup occurs twice,
// first inside Group and then beside it, so a search shows its order by the text it finds.
constexpr char kPage[] = R"(<Window Name="TestDialog" Width="320" Height="200">
  <Canvas Name="TestPage" Left="0" Top="0" Width="320" Height="200">
    <Canvas Name="Group" Left="0" Top="0" Width="100" Height="50">
      <TextBlock Name="Dup" Left="0" Top="0" Width="50" Height="20" Text="inner"/>
    </Canvas>
    <TextBlock Name="Dup" Left="0" Top="60" Width="50" Height="20" Text="outer"/>
    <TextBlock Name="Apply" Left="60" Top="60" Width="50" Height="20" Text="Apply"/>
    <Canvas Name="MainContent" Left="200" Top="0" Width="20" Height="20"/>
    <Canvas Name="WarningContent" Left="230" Top="0" Width="20" Height="20"/>
    <Canvas Name="GreyMainContent" Left="260" Top="0" Width="20" Height="20"/>
    <TextBox Name="Edit" Left="20" Top="120" Width="150" Height="24" Foreground="#FF000000"/>
  </Canvas>
</Window>)";

// The sequencer of the speaker test as the main window handler offers it.
class FakeSequencer : public ISpeakerTestControl {
public:
    BOOL IsPlaying() override { return playing; }
    void ClearListener() override { listenerCleared = true; }
    void Stop(BOOL bWait) override {
        // The thread is recorded before the possible wait, so a test can see that Stop was entered
        // while it still hangs.
        stopThread = ::GetCurrentThreadId();
        stopWait = bWait;
        // With an event set, Stop hangs until the test signals it; with null it finishes at once.
        if (block != nullptr) {
            ::WaitForSingleObject(block, INFINITE);
        }
        finished = true;
    }
    BOOL playing = FALSE;
    bool listenerCleared = false;
    // Written on the worker and read on the test's thread, which has to read it afresh each time;
    // the same goes for finished.
    volatile DWORD stopThread = 0;
    // -1 is neither TRUE nor FALSE, so a Stop that never ran cannot pass for one called with
    // FALSE.
    BOOL stopWait = -1;
    HANDLE block = nullptr;
    volatile bool finished = false;
};

// The root handler of the dialog. StopSpeakerTest is called on the page, and the tests see its
// effect on the sequencer held here.
class DialogHandler : public CBaseHandler, public ISpeakerTestHost {
public:
    ISpeakerTestControl* GetSpeakerTest() override { return &sequencer; }
    FakeSequencer sequencer;
};

// Logs refreshes, focus losses and its release under its name; the log outlives it.
class PageHandler : public CBaseHandler {
public:
    PageHandler(std::vector<std::string>& log, std::string name) : m_log(log), m_tag(std::move(name)) {}
    // Logging from the destructor lets a test see when the handler really goes, for example
    // together with its dialog.
    ~PageHandler() override { m_log.push_back(m_tag + " release"); }
    void Refresh() override { m_log.push_back(m_tag + " refresh"); }
    BOOL OnTextBoxKillFocus(const std::wstring& name, const std::wstring&) override {
        m_log.push_back(m_tag + " killfocus " + Narrow(name));
        return TRUE;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_tag;
};

// Keeps its focus layer when another test program's window is activated.
class TestDialog : public CUIDialog {
public:
    TestDialog() : CUIDialog(IDD_UI_DIALOG, nullptr) {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Only the loss of activation bypasses CUIDialog and goes straight to the system's default
        // handling; gaining activation takes the normal way.
        if (message == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) {
            return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
        }
        return CUIDialog::WindowProc(message, wParam, lParam);
    }
};

class Handlers : public ShellUi {
protected:
    // The dialog is owned here. The two handlers are plain pointers that must not be used once the
    // dialog has been reset.
    struct Opened {
        std::unique_ptr<TestDialog> dialog;
        DialogHandler* root = nullptr;
        PageHandler* page = nullptr;
    };
    void SetUp() override {
        ShellUi::SetUp();
        path = Document(L"TestPage.dvl", kPage);
        // The hook has to be set before Open, because creating the dialog loads the document and
        // asks for the handlers by name.
        services.makeHandler = [this](const std::wstring& name) -> IHandler* {
            if (name == L"TestDialog") {
                // The assignment hands the new handler to the caller and also keeps its address,
                // which Open picks up after the creation.
                return pendingRoot = new DialogHandler;
            }
            if (name == L"TestPage") {
                // The counter tells the pages apart in the log: "page1" belongs to the main dialog
                // and "page2" to the second one a test opens.
                return pendingPage = new PageHandler(log, "page" + std::to_string(++pages));
            }
            return nullptr;
        };
        main = Open();
    }
    void TearDown() override {
        // The dialog goes before the base fixture is torn down, and while log still exists, since
        // the page writes its last entry there.
        main.dialog.reset();
        ShellUi::TearDown();
    }
    Opened Open() {
        Opened o;
        o.dialog = std::make_unique<TestDialog>();
        o.dialog->m_strDocument = path;
        EXPECT_TRUE(o.dialog->Create(IDD_UI_DIALOG, nullptr));
        ::SetWindowPos(o.dialog->m_hWnd, HWND_TOPMOST, 80, 80, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        o.root = pendingRoot;
        o.page = pendingPage;
        // This function returns a value, so it cannot use a fatal assertion, which works only in
        // void functions.
        EXPECT_TRUE(o.root != nullptr && o.page != nullptr) << GetLastDvlFailure();
        // Messages left over from opening are handled first and the log is emptied after that, so
        // each test starts with an empty log.
        skin_test::PumpMessages();
        log.clear();
        return o;
    }
    CxSkinTextBox* Box(const Opened& o) { return dynamic_cast<CxSkinTextBox*>(o.page->FindControl(L"Edit")); }

    std::wstring path;
    std::vector<std::string> log;
    int pages = 0;
    DialogHandler* pendingRoot = nullptr;
    PageHandler* pendingPage = nullptr;
    Opened main;
};

TEST_F(Handlers, FindControlSearchesDepthFirstByExactNameAndOnlyThroughSkinControls) {
    PageHandler& page = *main.page;
    ASSERT_NE(page.FindControl(L"Dup"), nullptr);
    EXPECT_EQ(page.FindControl(L"Dup")->GetText(), L"inner"); // inside the earlier container
    EXPECT_NE(page.FindControl(L"Apply"), nullptr);
    EXPECT_EQ(page.FindControl(L"apply"), nullptr);
    EXPECT_EQ(page.FindControl(L"Missing"), nullptr);

    // A control below a layer that is no skin control is out of reach.
    RECT r{0, 0, 10, 10};
    auto* plain = new CLayerWnd;
    plain->Create(&r, page.GetOwner(), 0);
    auto* hidden = new CxSkinCtrl;
    hidden->CLayerWnd::Create(&r, plain, 0);
    hidden->SetName(L"Hidden");
    EXPECT_EQ(page.FindControl(L"Hidden"), nullptr);

    // The page reaches the dialog's handler; a handler never attached reaches nothing.
    EXPECT_EQ(page.GetMainHandler(), static_cast<IHandler*>(main.root));
    // This handler was made directly and belongs to no page, so it has neither controls to search
    // nor a dialog above it.
    PageHandler loose(log, "loose");
    EXPECT_EQ(loose.FindControl(L"Apply"), nullptr);
    EXPECT_EQ(loose.GetMainHandler(), nullptr);
}

TEST_F(Handlers, TheContentSwitchesShowWarningOrMainContentAndGreyTheContent) {
    PageHandler& page = *main.page;
    CxSkinCtrl* mainContent = page.FindControl(L"MainContent");
    CxSkinCtrl* warning = page.FindControl(L"WarningContent");
    CxSkinCtrl* grey = page.FindControl(L"GreyMainContent");
    ASSERT_TRUE(mainContent && warning && grey);
    // The count is taken before the four switches and compared after them; redrawing the changed
    // controls is left to the caller.
    const UINT presents = main.dialog->GetPresentCount();
    page.ShowMainContent(FALSE);
    EXPECT_FALSE(mainContent->IsVisible());
    EXPECT_TRUE(warning->IsVisible());
    page.ShowMainContent(TRUE);
    EXPECT_TRUE(mainContent->IsVisible());
    EXPECT_FALSE(warning->IsVisible());
    // Greying does two things at once: it disables GreyMainContent and shows the warning. The call
    // with FALSE takes both back.
    page.ShowGreyContent(TRUE);
    EXPECT_FALSE(grey->IsEnabled(FALSE));
    EXPECT_TRUE(warning->IsVisible());
    page.ShowGreyContent(FALSE);
    EXPECT_TRUE(grey->IsEnabled(FALSE));
    EXPECT_FALSE(warning->IsVisible());
    EXPECT_EQ(main.dialog->GetPresentCount(), presents); // nothing redrawn
}

TEST_F(Handlers, LanguageTextsGoBackToTheirKeysAndForwardToTheCurrentDictionary) {
    (*theApp.m_pLanguageText)[L"ml_Apply"] = L"Apply";
    PageHandler& page = *main.page;
    // FALSE looks a text up among the values and puts its key in place: "Apply" becomes
    // "ml_Apply". This has to happen while the old dictionary is still loaded, because afterwards
    // the shown text could no longer be traced to its key.
    page.ReapplyLanguageTexts(page.GetOwner(), FALSE);
    EXPECT_EQ(page.FindControl(L"Apply")->GetText(), L"ml_Apply");
    EXPECT_EQ(page.FindControl(L"Dup")->GetText(), L"inner"); // no key has this text
    // The new dictionary; the texts of the nested canvas are reached as well.
    (*theApp.m_pLanguageText)[L"ml_Apply"] = L"Anwenden";
    (*theApp.m_pLanguageText)[L"inner"] = L"innen";
    // TRUE takes each text as a key. Dup still holds "inner", which has just become a key itself,
    // so it turns into "innen".
    page.ReapplyLanguageTexts(page.GetOwner(), TRUE);
    EXPECT_EQ(page.FindControl(L"Apply")->GetText(), L"Anwenden");
    EXPECT_EQ(page.FindControl(L"Dup")->GetText(), L"innen");
}

TEST_F(Handlers, ACaretTickPostsTheRedrawOfAKnownBoxWhichTheDialogThenDraws) {
    MSG msg{};
    EXPECT_FALSE(main.page->OnCaretTimer(L"Missing"));
    // The filter covers this one message, so others waiting in the queue neither disturb the check
    // nor get lost.
    EXPECT_FALSE(::PeekMessageW(&msg, main.dialog->m_hWnd, UWM_REDRAW_TEXTBOX, UWM_REDRAW_TEXTBOX, PM_REMOVE));

    EXPECT_TRUE(main.page->OnCaretTimer(L"Edit"));
    // PM_REMOVE takes the message out of the queue, so the test has to dispatch it itself further
    // down to see the redraw.
    ASSERT_TRUE(::PeekMessageW(&msg, main.dialog->m_hWnd, UWM_REDRAW_TEXTBOX, UWM_REDRAW_TEXTBOX, PM_REMOVE));
    // The message carries the address of the CLayerWnd part. Converting to that base first
    // matters, because the address of a base can differ from that of the whole object.
    EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(Box(main))));
    const UINT presents = main.dialog->GetPresentCount();
    ::DispatchMessageW(&msg);
    EXPECT_GT(main.dialog->GetPresentCount(), presents);
}

TEST_F(Handlers, PointerMessagesActOnlyOnLiveObjectsOfTheReceivingDialog) {
    Opened other = Open();
    const HWND hWnd = main.dialog->m_hWnd;
    // SendMessage to a window of the same thread returns only after the message is handled, so
    // counters and log can be read right after it. The pointer travels as a bare address, so each
    // caller converts it beforehand to the type the message expects.
    auto send = [&](UINT message, const void* p) {
        ::SendMessageW(hWnd, message, reinterpret_cast<WPARAM>(p), 0);
    };
    CLayerWnd* ownBox = Box(main);
    CLayerWnd* foreignBox = Box(other);

    UINT presents = main.dialog->GetPresentCount();
    // The other dialog's count is watched too, so that a redraw of the foreign box in its own
    // window would also be noticed.
    const UINT otherPresents = other.dialog->GetPresentCount();
    for (UINT message : {UWM_REDRAW_TEXTBOX, UWM_REDRAW_CONTROL}) {
        send(message, foreignBox);
        send(message, nullptr);
    }
    EXPECT_EQ(main.dialog->GetPresentCount(), presents);
    EXPECT_EQ(other.dialog->GetPresentCount(), otherPresents);
    send(UWM_REDRAW_TEXTBOX, ownBox);
    EXPECT_GT(main.dialog->GetPresentCount(), presents);
    // The count is taken anew, so that the second message has to cause a redraw of its own.
    presents = main.dialog->GetPresentCount();
    send(UWM_REDRAW_CONTROL, ownBox);
    EXPECT_GT(main.dialog->GetPresentCount(), presents);

    send(UWM_REFRESH_HANDLER, static_cast<IHandler*>(other.page));
    send(UWM_REFRESH_HANDLER, nullptr);
    EXPECT_TRUE(log.empty());
    send(UWM_REFRESH_HANDLER, static_cast<IHandler*>(main.page));
    EXPECT_THAT(log, ElementsAre("page1 refresh"));

    // The other dialog goes with its page; its old pointers are stale now.
    IHandler* stalePage = other.page;
    // From here on foreignBox and stalePage point to destroyed objects. Only their addresses are
    // sent, so the dialog must recognise them by looking them up, without reading what they point
    // to.
    other.dialog.reset();
    EXPECT_THAT(log, ElementsAre("page1 refresh", "page2 release"));
    presents = main.dialog->GetPresentCount();
    send(UWM_REDRAW_TEXTBOX, foreignBox);
    send(UWM_REDRAW_CONTROL, foreignBox);
    send(UWM_REFRESH_HANDLER, stalePage);
    EXPECT_EQ(main.dialog->GetPresentCount(), presents);
    EXPECT_EQ(log.size(), 2u);
}

// The struct lies on the test's stack; the test waits for the worker, which reads it.
struct PostArgs {
    HWND hWnd;
    IHandler* handler;
    DWORD* ranOn;
};

DWORD WINAPI PostFromWorker(LPVOID p) {
    auto* args = static_cast<PostArgs*>(p);
    // The pointer is copied out first, so the posted call holds the target address itself and does
    // not depend on args, as it runs after the worker has returned.
    DWORD* ranOn = args->ranOn;
    return PostHandlerCall(args->hWnd, args->handler, [ranOn](IHandler*) { *ranOn = ::GetCurrentThreadId(); }) ? 0 : 1;
}

TEST_F(Handlers, CallsPostedFromOtherThreadsRunOnTheUiThreadUnlessTheHandlerIsGone) {
    DWORD ranOn = 0;
    PostArgs args{main.dialog->m_hWnd, main.page, &ranOn};
    HANDLE worker = ::CreateThread(nullptr, 0, &PostFromWorker, &args, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    ::WaitForSingleObject(worker, 5000);
    // The worker returns 0 for an accepted call and 1 for a refused one, so 2 shows that no exit
    // code was read.
    DWORD code = 2;
    ::GetExitCodeThread(worker, &code);
    ::CloseHandle(worker);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ranOn, 0u); // not before the UI thread handles it
    skin_test::PumpMessages();
    EXPECT_EQ(ranOn, ::GetCurrentThreadId());

    // Posted, then the handler goes before the message is handled: the call is dropped.
    ranOn = 0;
    // This handler belongs to the test and to no dialog, so the test can release it between the
    // posting and the handling.
    auto* doomed = new PageHandler(log, "doomed");
    args.handler = doomed;
    worker = ::CreateThread(nullptr, 0, &PostFromWorker, &args, 0, nullptr);
    ::WaitForSingleObject(worker, 5000);
    ::CloseHandle(worker);
    // The release has to come before the messages are pumped; the other way round the call would
    // still find its handler.
    doomed->Release();
    skin_test::PumpMessages();
    EXPECT_EQ(ranOn, 0u);
    // A handler that is no live handler of the framework is refused at once.
    StubHandler stub;
    EXPECT_FALSE(PostHandlerCall(main.dialog->m_hWnd, &stub, [](IHandler*) {}));
    // The pointer is stale by now, so the refusal must come from a lookup of its address.
    EXPECT_FALSE(PostHandlerCall(main.dialog->m_hWnd, doomed, [](IHandler*) {}));
}

TEST_F(Handlers, StopSpeakerTestStopsAPlayingTestOnAWorkerAndClearsTheListenerUnlessKept) {
    const struct {
        BOOL playing;
        BOOL keep;
        bool stopped;
        bool cleared;
    } cases[] = {{FALSE, FALSE, false, false}, {TRUE, FALSE, true, true}, {TRUE, TRUE, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.playing) + " " + std::to_string(c.keep));
        FakeSequencer& s = main.root->sequencer;
        // A fresh sequencer for every case, so that no thread or flag recorded in the one before
        // can count for this one.
        s = FakeSequencer{};
        s.playing = c.playing;
        main.page->StopSpeakerTest(c.keep);
        // Thread ids are never 0, so a value other than 0 means that Stop was called.
        EXPECT_EQ(s.stopThread != 0, c.stopped);
        EXPECT_EQ(s.listenerCleared, c.cleared);
        if (c.stopped) {
            EXPECT_NE(s.stopThread, ::GetCurrentThreadId());
            EXPECT_EQ(s.stopWait, FALSE);
        }
    }
}

TEST_F(Handlers, StopSpeakerTestGivesUpWaitingForAStopThatHangs) {
    FakeSequencer& s = main.root->sequencer;
    s = FakeSequencer{};
    s.playing = TRUE;
    // A manual-reset event that starts unsignalled: Stop hangs on it until SetEvent, and after
    // that it stays signalled.
    s.block = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    main.page->StopSpeakerTest(FALSE);
    EXPECT_NE(s.stopThread, 0u);
    EXPECT_FALSE(s.finished); // returned while the worker still waits
    ::SetEvent(s.block);
    // Waits at most 200 times 10 ms, about two seconds, for the worker to leave Stop. The event
    // and the sequencer have to last until then, since the worker still uses both.
    for (int i = 0; i < 200 && !s.finished; ++i) {
        ::Sleep(10);
    }
    EXPECT_TRUE(s.finished);
    ::CloseHandle(s.block);
}

// The clipboard's Unicode text, or set to text (null empties it).
std::wstring ClipboardText() {
    std::wstring text;
    // Only one window at a time can have the clipboard open, so another program may block it for a
    // moment; 50 tries of 10 ms give it about half a second.
    for (int i = 0; i < 50 && !::OpenClipboard(nullptr); ++i) {
        ::Sleep(10);
    }
    // Without Unicode text on the clipboard the handle is null and the result stays empty. The
    // handle belongs to the clipboard, so the text is copied while it is locked and the memory is
    // not freed.
    if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
            text = p;
            ::GlobalUnlock(h);
        }
    }
    ::CloseClipboard();
    return text;
}

void SetClipboard(const wchar_t* text) {
    for (int i = 0; i < 50 && !::OpenClipboard(nullptr); ++i) {
        ::Sleep(10);
    }
    ::EmptyClipboard();
    if (text != nullptr) {
        // The terminating null is part of the data: "abc" takes 4 characters of 2 bytes, 8 bytes
        // in all.
        const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        // The clipboard needs movable memory. Once SetClipboardData succeeds the system owns the
        // block, so it is not freed here.
        HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
        memcpy(::GlobalLock(h), text, bytes);
        ::GlobalUnlock(h);
        ::SetClipboardData(CF_UNICODETEXT, h);
    }
    ::CloseClipboard();
}

class TextBoxMenu : public Handlers {
protected:
    // A right click on the box, which asks its handler for the menu.
    CxSkinMenu* RightClickBox() {
        RECT r{};
        // The click goes to the middle of the box, in coordinates of the dialog's window, because
        // the messages are sent to the dialog and not to the box.
        Box(main)->GetRectInWindow(&r);
        const LPARAM pt = PointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ::SendMessageW(main.dialog->m_hWnd, WM_RBUTTONDOWN, MK_RBUTTON, pt);
        ::SendMessageW(main.dialog->m_hWnd, WM_RBUTTONUP, 0, pt);
        return main.page->GetTextBoxMenu();
    }
    static bool Enabled(CxSkinMenu* menu, const wchar_t* name) {
        for (int i = 0; i < menu->GetItemCount(); ++i) {
            auto* item = dynamic_cast<CxSkinMenuItem*>(menu->GetItem(i));
            if (item != nullptr && item->GetName() == name) {
                // An item counts as enabled when the disabled bit is clear, whatever its other
                // flags are. A missing item fails the test and gives false.
                return (item->GetFlags() & SKIN_MENU_DISABLED) == 0;
            }
        }
        ADD_FAILURE() << "no item " << Narrow(name);
        return false;
    }
    static void ClickItem(CxSkinMenu* menu, const wchar_t* name) {
        for (int i = 0; i < menu->GetItemCount(); ++i) {
            if (menu->GetItem(i)->GetName() == name) {
                RECT r{};
                // The item's rectangle gives the point inside the menu's own window, to which the
                // move, the press and the release are sent in the order a real mouse would produce
                // them.
                menu->GetItem(i)->GetRect(&r);
                const LPARAM pt = PointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                ::SendMessageW(menu->m_hWnd, WM_MOUSEMOVE, 0, pt);
                ::SendMessageW(menu->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, pt);
                ::SendMessageW(menu->m_hWnd, WM_LBUTTONUP, 0, pt);
                // The search ends with the click, since the command may close the menu or change
                // it.
                return;
            }
        }
        ADD_FAILURE() << "no item " << Narrow(name);
    }
};

TEST_F(TextBoxMenu, EachEditCommandOfTheMenuActsOnTheBoxItWasOpenedFor) {
    // Read a row as a full round from the text "hello": in the first, all of it is selected and
    // the clipboard is empty, so Cut leaves an empty box and "hello" on the clipboard. Delete
    // empties the box too but leaves the "X" alone.
    const struct {
        BOOL selectAll;
        const wchar_t* clipboard; // null: empty
        const wchar_t* command;
        const wchar_t* textAfter;
        const wchar_t* clipboardAfter;
    } cases[] = {
        {TRUE, nullptr, L"TextBox_Cut", L"", L"hello"},
        {TRUE, L"X", L"TextBox_Copy", L"hello", L"hello"},
        {TRUE, L"abc", L"TextBox_Paste", L"abc", L"abc"},
        {TRUE, L"X", L"TextBox_Delete", L"", L"X"},
        {FALSE, nullptr, L"TextBox_SelectAll", L"hello", L""},
    };
    CxSkinTextBox* box = Box(main);
    ASSERT_NE(box, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.command));
        box->SetText(L"hello", FALSE);
        if (c.selectAll) {
            box->ExecuteEditCommand(L"TextBox_SelectAll");
        }
        // The clipboard is filled before the right click, because the menu decides on opening
        // whether Paste is enabled.
        SetClipboard(c.clipboard);
        const int loads = controller->menuLoads;
        CxSkinMenu* menu = RightClickBox();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(controller->menuLoads, loads + 1); // a new menu from the document each time
        EXPECT_TRUE(menu->IsWindowVisible());
        EXPECT_EQ(menu->GetMenuName(), L"Edit");
        EXPECT_EQ(main.page->GetMenuTarget(), L"Edit");
        // Cut and Copy depend on a selection and Paste on text in the clipboard. Delete and
        // SelectAll are expected to be enabled in every row, even in the last one, where nothing
        // is selected.
        EXPECT_EQ(Enabled(menu, L"TextBox_Cut"), c.selectAll != FALSE);
        EXPECT_EQ(Enabled(menu, L"TextBox_Copy"), c.selectAll != FALSE);
        EXPECT_EQ(Enabled(menu, L"TextBox_Paste"), c.clipboard != nullptr);
        EXPECT_TRUE(Enabled(menu, L"TextBox_Delete"));
        EXPECT_TRUE(Enabled(menu, L"TextBox_SelectAll"));

        ClickItem(menu, c.command);
        EXPECT_FALSE(menu->IsWindowVisible());
        EXPECT_EQ(box->GetText(), c.textAfter);
        EXPECT_EQ(ClipboardText(), c.clipboardAfter);
        // The target is set only while the menu is open for a box; after the command it is empty
        // again.
        EXPECT_EQ(main.page->GetMenuTarget(), L"");
    }
    EXPECT_TRUE(box->HasSelection()); // after select-all
}

TEST_F(TextBoxMenu, ClosingWithoutAChoiceTakesTheFocusAndOtherMenusChangeNothing) {
    CxSkinTextBox* box = Box(main);
    ASSERT_NE(box, nullptr);
    box->SetText(L"keep", FALSE);
    box->ExecuteEditCommand(L"TextBox_SelectAll");
    CxSkinMenu* menu = RightClickBox();
    ASSERT_NE(menu, nullptr);
    // A command of another menu, even with an edit command's name, is not this menu's.
    main.page->OnMenuCommand(L"Other", 4, L"TextBox_Delete");
    EXPECT_EQ(box->GetText(), L"keep");
    EXPECT_EQ(main.page->GetMenuTarget(), L"Edit");

    // Emptied here so that the check below sees only what closing the menu logs. The point -5, -5
    // lies outside the menu's window, above and to the left of it.
    log.clear();
    ::SendMessageW(menu->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(-5, -5));
    ::SendMessageW(menu->m_hWnd, WM_LBUTTONUP, 0, PointParam(-5, -5));
    EXPECT_FALSE(menu->IsWindowVisible());
    EXPECT_THAT(log, ElementsAre("page1 killfocus Edit"));
    EXPECT_EQ(main.page->GetMenuTarget(), L"");
    EXPECT_EQ(box->GetText(), L"keep");

    // A right click on a name that is no text box leaves only an empty menu object.
    main.page->OnTextBoxMenu(L"Apply");
    ASSERT_NE(main.page->GetTextBoxMenu(), nullptr);
    // No window was created for it, and no target was set.
    EXPECT_EQ(main.page->GetTextBoxMenu()->m_hWnd, nullptr);
    EXPECT_EQ(main.page->GetMenuTarget(), L"");
}

} // namespace
