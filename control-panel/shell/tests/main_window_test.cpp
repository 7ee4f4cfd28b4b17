// The main window handler under Wine: the shipped skin, the stand-in headset and the real
// handler factory, in a test dialog that attaches CMainHandler as the main dialog does.
#include "MainHandler.h"

#include "HandlerFactory.h"
#include "UIDialog.h"
#include "UIMessages.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "StandInHooks.h"
#include "ui_fixture.h"
#include "control_fixture.h"
#include "controls/controls_fixture.h"
#include "fake_app_services.h"
#include "temp_folder.h"
#include "test_paths.h"

#include "markup/DvlController.h"
#include "skin/PanelFlip3D.h"
#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinDropList.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs during static initialization, so GDI+ is registered before any test starts. GoogleTest owns
// the environment once it is added, so nothing here deletes it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Cuts each wide character to a single byte, so the text stays right for ASCII names only; it
// serves for page markup and failure messages.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Both folders must end with a backslash because the relative path is appended as it is. Existing
// files are overwritten.
void CopyTree(const std::wstring& from, const std::wstring& to) {
    ::CreateDirectoryW(to.c_str(), nullptr);
    // A folder has to be visited before its contents, because CopyFileW does not create missing
    // folders.
    VisitTree(from, [&](const std::wstring& relative, const WIN32_FIND_DATAW& data) {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ::CreateDirectoryW((to + relative).c_str(), nullptr);
        } else {
            ::CopyFileW((from + relative).c_str(), (to + relative).c_str(), FALSE);
        }
    });
}

// A page handler that counts what the main handler does to it.
struct PageCounts {
    // Counted in the constructor, so a page taken from the cache leaves it unchanged while a page
    // loaded again raises it.
    int made = 0;
    // Counted in the destructor; made minus released gives the handlers still alive.
    int released = 0;
    int refreshes = 0;
    // Stays unchanged when a kept page is merely hidden, which tells hiding from closing.
    int closes = 0;
    // Rises when a running speaker test is ended while this page is its listener.
    int soundStops = 0;
};

// The counts live outside the handler, in the fixture, so a test can still read them after the
// page and its handler are gone.
class CountingPageHandler : public CBaseHandler {
public:
    // The counts are held by reference and must outlive the handler, because the destructor still
    // writes to them. bKeep fixes the answer of KeepPageLoaded for the handler's whole life.
    CountingPageHandler(const std::wstring& name, PageCounts& counts, BOOL bKeep)
        : m_counts(counts), m_bKeep(bKeep) {
        m_strName = name + L"Handler";
        ++m_counts.made;
    }
    ~CountingPageHandler() override { ++m_counts.released; }
    void Refresh() override { ++m_counts.refreshes; }
    void OnClose() override { ++m_counts.closes; }
    void OnSoundPlayStop(UINT) override { ++m_counts.soundStops; }
    // TRUE makes the main handler hide the page and hold it in its cache on a switch; with FALSE
    // the page is closed and its handler released.
    BOOL KeepPageLoaded() override { return m_bKeep; }

private:
    PageCounts& m_counts;
    BOOL m_bKeep;
};

// A dialog of the settings or information kind: notes its document and closes.
class ClosingDialogHandler : public CBaseHandler {
public:
    // Keeps a reference to the fixture's list, since the handler goes with its dialog while the
    // test reads the list afterwards.
    explicit ClosingDialogHandler(std::vector<std::wstring>& documents) : m_documents(documents) {}
    // The document is noted before the dialog is ended. Ending it from the refresh lets the modal
    // call in the main handler return without any user input; a layer without a dialog is noted as
    // "?", which matches no expected document.
    void Refresh() override {
        CUIDialog* pDialog = UIDialogOfLayer(m_pOwner);
        m_documents.push_back(pDialog != nullptr ? pDialog->m_strDocument : L"?");
        EndOwnerDialog(IDCANCEL);
    }

private:
    std::vector<std::wstring>& m_documents;
};

// The application's services with the test's handlers first, then the program's factory, and
// the test's main window as the main dialog.
class MainWindowServices : public shell_test::TestServices {
public:
    // Passes the question on to the application object in place of the base test services' answer,
    // so the code under test finds the window that the test installed there.
    IxSkinObject* GetMainDialogObject() override { return theApp.GetMainDialogObject(); }
};

// The main window as the main dialog builds it: the handler "MainWindow" attached to the
// dialog first, then the document loaded into it.
class MainWindowDialog : public CUIDialog {
public:
    MainWindowDialog() : CUIDialog(IDD_UI_DIALOG, nullptr) {}
    CMainHandler* handler = nullptr;
    std::vector<UINT> commands;

protected:
    // The order matters: the handler is attached and the main window registered before the base
    // class loads the document, so the handler is already in place while the controls are built.
    BOOL OnInitDialog() override {
        IHandler* pHandler = GetAppServices()->CreateHandlerByName(L"MainWindow");
        // Gives null when the factory returns nothing or another kind of handler; Open checks for
        // that before it uses the pointer.
        handler = dynamic_cast<CMainHandler*>(pHandler);
        SetHandler(pHandler);
        if (pHandler != nullptr) {
            pHandler->Attach(static_cast<CLayerDialog*>(this));
        }
        theApp.m_pMainWnd = this;
        return CUIDialog::OnInitDialog();
    }
    // Records the window commands and swallows them, so a posted close or hide command is seen by
    // the test but not carried out. OK and Cancel go on to the base class, and so do all other
    // messages.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND && LOWORD(wParam) != IDCANCEL && LOWORD(wParam) != IDOK) {
            commands.push_back(LOWORD(wParam));
            return 0;
        }
        return CUIDialog::WindowProc(message, wParam, lParam);
    }
};

// Closes every skinned dialog that opens modally over the main window, noting its document.
class ModalCloser {
public:
    // The callback is a lambda without captures, as a timer procedure must be, so its state is
    // static and one closer may exist at a time. The timer belongs to no window; the message loop
    // of the modal dialog itself dispatches it, which is how it runs while the test is blocked
    // inside the opening call.
    explicit ModalCloser(CWnd* pMain) {
        s_pMain = pMain;
        s_documents.clear();
        m_timer = ::SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) {
            // FromHandlePermanent returns null for a window MFC has no object for, and the cast
            // drops windows that are not skinned dialogs, so both are left alone.
            auto* pOpen = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
            // The timer fires every 30 ms and may see the same dialog again before it has closed;
            // the insert succeeds the first time only, so each dialog is noted and cancelled once.
            if (pOpen != nullptr && pOpen != s_pMain && s_closed.insert(pOpen->m_hWnd).second) {
                // The cancel that follows is posted, not sent, so the dialog ends from its own
                // message loop and not inside this timer callback.
                s_documents.push_back(pOpen->m_strDocument);
                ::PostMessageW(pOpen->m_hWnd, WM_COMMAND, IDCANCEL, 0);
            }
        });
    }
    ~ModalCloser() {
        ::KillTimer(nullptr, m_timer);
        // Window handles can be reused by the system, so the closed ones are forgotten here. The
        // documents stay readable until the next closer clears them.
        s_closed.clear();
    }
    // Accumulates over the closer's life; a test that needs the effect of one step compares the
    // size before and after it.
    static std::vector<std::wstring> s_documents;

private:
    UINT_PTR m_timer;
    static CWnd* s_pMain;
    // Handles already cancelled, kept to avoid noting a dialog twice.
    static std::set<HWND> s_closed;
};
std::vector<std::wstring> ModalCloser::s_documents;
CWnd* ModalCloser::s_pMain = nullptr;
std::set<HWND> ModalCloser::s_closed;

// Each test gets its own data folder, settings, driver instance and window, while the application
// object is global: SetUp fills its fields and TearDown takes them back. A test calls Open to load
// a scenario and create the window, then drives the handler directly or by mouse messages and
// reads the device through Hook.
class MainWindow : public testing::Test {
protected:
    // The skin is copied once for the suite so that tests can write and delete documents without
    // touching the installed one. Such a change stays for the tests that run later, apart from the
    // two page documents SetUp writes anew.
    static void SetUpTestSuite() {
        s_skin = std::make_unique<TempFolder>();
        CopyTree(InstallFolder() + L"Skin\\Veltrane\\", s_skin->Path());
    }
    static void TearDownTestSuite() { s_skin.reset(); }

    // The folders and services are set before the language, the skin controller and the driver are
    // created. No window exists yet after this; Open creates it once a scenario is loaded.
    void SetUp() override {
        ASSERT_FALSE(InstallFolder().empty());
        theApp.m_strInstallFolder = InstallFolder();
        theApp.m_strSkinFolder = s_skin->Path();
        theApp.m_strDataFolder = data.Path();
        SetAppServices(&services);
        theApp.m_pSetting = new CAppSetting;
        // Without a remembered page the window starts on the page of the default render endpoint,
        // so tests do not depend on a page stored before.
        theApp.m_pSetting->m_strLastAPOName.clear();
        // The text object left by an earlier test is deleted and its pointer cleared before the
        // resources are loaded again.
        delete theApp.m_pLanguageText;
        theApp.m_pLanguageText = nullptr;
        theApp.LoadLanguageResources(L"en-US");
        theApp.m_pSkinController = CreateDvlController();
        SetDeviceHost(&theApp);
        driver = new CDriverInstance(theApp);
        theApp.m_pDriverInstance = driver;
        // The test's handlers are asked for first. Two pages and two dialogs are answered here;
        // null for any other name lets the program's own factory create the handler.
        services.makeHandler = [this](const std::wstring& name) -> IHandler* {
            // SpeakerVirtual stands for a page that is kept loaded and reports to kept;
            // HeadPhoneEQ stands for one that is destroyed on leaving and reports to plain.
            if (name == L"SpeakerVirtual" || name == L"HeadPhoneEQ") {
                return new CountingPageHandler(name, name == L"SpeakerVirtual" ? kept : plain,
                                               name == L"SpeakerVirtual");
            }
            if (name == L"Dialog_AppSetting" || name == L"DialogInfo") {
                return new ClosingDialogHandler(dialogs);
            }
            return nullptr;
        };
        // The small documents replace the skin's own for these two pages, since the counting
        // handlers need no controls of the real ones.
        Page(L"SpeakerVirtual");
        Page(L"HeadPhoneEQ");
    }
    // The window goes first, while the driver, the skin controller and the services its handlers
    // may use still exist. Pending messages are then drained before the driver is deleted. The
    // application's own services come back last, because the test's services are a member of this
    // fixture and die with it.
    void TearDown() override {
        // The window is absent when a test never opened it or has already closed it.
        if (dialog != nullptr) {
            dialog->DestroyWindow();
            dialog.reset();
        }
        skin_test::PumpMessages();
        theApp.m_pMainWnd = nullptr;
        // Cleared before the delete, so the application does not point at a freed driver while the
        // destructor runs.
        theApp.m_pDriverInstance = nullptr;
        delete driver;
        theApp.m_pSkinController->Release();
        theApp.m_pSkinController = nullptr;
        delete theApp.m_pSetting;
        theApp.m_pSetting = nullptr;
        SetAppServices(&theApp);
    }

    // A small page document in the skin folder: its root names the page.
    static void Page(const std::wstring& name) {
        // Page documents are found as "apo" plus the page name plus ".dvl". The width of 726 is
        // that of the frame the main window gives its pages.
        s_skin->Write(L"apo" + name + L".dvl",
                      "<Canvas Name=\"" + Narrow(name) + "\" Width=\"726\" Height=\"432\">"
                      "<TextBlock Name=\"Title\" Left=\"24\" Top=\"18\" Width=\"300\" Height=\"24\" Text=\"" +
                          Narrow(name) + "\"/></Canvas>");
    }

    // Sends one text command to the headset library and returns 0 on success. The answer lands in
    // reply, which the next command overwrites, so it has to be read or copied before another
    // call.
    int Hook(const std::wstring& command) {
        return StandInCommand(driver->ConfigLibraryModule(), "PemblorTestControl", command, &reply);
    }
    // Returns a copy of the answer, so two values read one after the other can be compared.
    std::wstring Get(const std::wstring& command) {
        Hook(L"get " + command);
        return reply;
    }
    // Volumes are fractions from 0 to 1, while slider positions run from 0 to 100. An answer that
    // is not a number makes stod throw, which GoogleTest reports as a failure.
    double Volume(const wchar_t* endpoint) { return std::stod(Get(std::wstring(endpoint) + L" VolumeScalarControl -1")); }

    // Loads the scenario and opens the main window on it.
    void Open(const wchar_t* scenario = L"Pemblor.scenario", const wchar_t* document = L"MainWindow.dvl") {
        // The scenario is loaded and the endpoints enumerated before the window is created,
        // because the start page is chosen from what the device offers at that time.
        ASSERT_EQ(Hook(std::wstring(L"load ") + scenario), 0) << Narrow(reply);
        driver->EnumerateEndpoints();
        dialog = std::make_unique<MainWindowDialog>();
        dialog->m_strDocument = theApp.m_strSkinFolder + document;
        ASSERT_TRUE(dialog->Create(IDD_UI_DIALOG, nullptr));
        // Borrowed from the dialog, so it must not be used after the dialog is destroyed; a test
        // that reopens the window gets a new pointer here.
        main = dialog->handler;
        ASSERT_NE(main, nullptr);
        // This first refresh brings up the status panel and puts the controls in step with the
        // device.
        main->RefreshMainWindow(FALSE);
        ::SetWindowPos(dialog->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        skin_test::PumpMessages();
    }

    // Returns null for a name the document does not contain.
    CxSkinCtrl* Control(const wchar_t* name) { return main->FindMainControl(name); }
    void Mouse(UINT message, POINT pt, WPARAM keys) {
        ::SendMessageW(dialog->m_hWnd, message, keys, MAKELPARAM(pt.x, pt.y));
    }
    // A press at the middle of the slider, a move toward its low end and the release.
    void DragControl(const wchar_t* name) {
        // Sends the whole sequence a user's drag produces, with an intermediate move, so the
        // slider goes through its press, track and release handling instead of a direct call to
        // the main handler.
        CxSkinCtrl* pSlider = Control(name);
        ASSERT_NE(pSlider, nullptr);
        ASSERT_TRUE(pSlider->IsVisible());
        RECT r{};
        pSlider->GetRectInWindow(&r);
        const POINT from{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        // One sixth in from the left, so the pointer stays on the slider. With left 100 and right
        // 220 the press is at 160, the first move goes to 140 and the last to 120.
        const POINT to{r.left + (r.right - r.left) / 6, from.y};
        Mouse(WM_MOUSEMOVE, from, 0);
        Mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, POINT{(from.x + to.x) / 2, from.y}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
        // The release carries no button flag, as Windows reports the state after the button has
        // gone up.
        Mouse(WM_LBUTTONUP, to, 0);
        skin_test::PumpMessages();
    }
    // The pixels of the control's rectangle in a picture of the window.
    std::vector<DWORD> Area(const std::vector<DWORD>& picture, const wchar_t* name) {
        // Pixels are stored row by row over the layer's width: with a width of 900, x 5 on row 2
        // is element 1805. The picture must come from the window open now, since its width is
        // used, and at() throws for an index beyond the picture.
        RECT r{};
        Control(name)->GetRectInWindow(&r);
        const LONG width = dialog->GetLayerSize().cx;
        std::vector<DWORD> area;
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                area.push_back(picture.at(static_cast<size_t>(y * width + x)));
            }
        }
        return area;
    }
    // The window as last composed, with the pointer away from every control.
    std::vector<DWORD> Composed() {
        // A control under the pointer may be drawn highlighted; moving the pointer to the same
        // corner each time leaves state changes as the difference between two pictures.
        Mouse(WM_MOUSEMOVE, POINT{1, 1}, 0);
        skin_test::PumpMessages();
        return dialog->GetWindowPixels();
    }
    // A missing control, or one that is not a button, also counts as unchecked, so FALSE alone
    // does not show that the control exists.
    BOOL Checked(const wchar_t* name) {
        auto* pButton = dynamic_cast<CxSkinButton*>(Control(name));
        return pButton != nullptr && pButton->GetCheck();
    }
    // Pictures go to the folder above the install folder, and a failed save fails the test.
    void SavePicture(const std::wstring& name) {
        EXPECT_TRUE(controls_test::SaveFrame(*dialog, InstallFolder() + L"..\\" + name));
    }

    // Shared by the suite and released in TearDownTestSuite; static, so the copy is made once.
    static std::unique_ptr<TempFolder> s_skin;
    TempFolder data;
    // The application points at this object from SetUp until TearDown restores its own services.
    MainWindowServices services;
    // Owned by the fixture and deleted in TearDown; the application holds the same pointer
    // meanwhile.
    CDriverInstance* driver = nullptr;
    std::unique_ptr<MainWindowDialog> dialog;
    CMainHandler* main = nullptr;
    std::wstring reply;
    // Counts for SpeakerVirtual, the page that stays loaded.
    PageCounts kept;
    // Counts for HeadPhoneEQ, the page that is destroyed when left.
    PageCounts plain;
    // Documents of the settings and information dialogs, in the order they opened.
    std::vector<std::wstring> dialogs;
    shell_test::ModalWatchdog watchdog; // a dialog the closer leaves open fails the test instead of hanging it
};
std::unique_ptr<TempFolder> MainWindow::s_skin;

// --- page names and web links --------------------------------------------------------------

TEST(PageNames, OnlyBareNamesOfPagesTheProgramKnowsMayBecomePaths) {
    // A page name becomes part of a file name, so a path separator, a drive prefix, an extension
    // or a space makes it unknown. The match is case sensitive, and an endpoint name without a
    // page kind, such as Speaker, is not a page.
    const struct {
        const wchar_t* name;
        BOOL known;
    } cases[] = {
        {L"SpeakerVol", TRUE},          {L"HeadsetQuibSurroundHeadphone", TRUE},
        {L"PanelLEDLight", TRUE},       {L"SpeakerSetting", TRUE},
        {L"MicInAGC", TRUE},            {L"HeadPhoneQuibSmartVolume", TRUE}, // contained-word rules
        {L"", FALSE},                   {L"MainWindow", FALSE}, // a factory name, but no page
        {L"PanelStatus", FALSE},        {L"Dialog_AppSetting", FALSE},
        {L"..\\MainWindow", FALSE},     {L"Speaker\\..\\Vol", FALSE},
        {L"SpeakerVol.dvl", FALSE},     {L"C:SpeakerVol", FALSE},
        {L"Speaker Vol", FALSE},        {L"SpeakerUnknownKind", FALSE},
        {L"Speaker", FALSE},            {L"speakervol", FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsKnownPageName(c.name), c.known) << Narrow(c.name);
    }
    // The name begins and ends like SpeakerVol but is 210 characters long; a valid start and end
    // are not enough.
    EXPECT_FALSE(IsKnownPageName(L"Speaker" + std::wstring(200, L'A') + L"Vol"));
}

TEST(WebLinks, OnlyHttpAndHttpsAddressesAreOpened) {
    const struct {
        const wchar_t* text;
        BOOL opened;
    } cases[] = {
        {L"https://www.telvo-audio.example/", TRUE},
        {L"HTTP://example.org/a?b=c", TRUE},
        {L"http://", FALSE},
        {L"file:///C:/Windows/System32/calc.exe", FALSE},
        {L"C:\\Windows\\System32\\calc.exe", FALSE},
        {L"javascript:alert(1)", FALSE},
        {L"mailto:x@example.org", FALSE},
        {L"https://example.org/\" -flag", FALSE},
        {L"https://example.org/a b", FALSE},
        {L"", FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWebAddress(c.text), c.opened) << Narrow(c.text);
    }
}

// --- start page ------------------------------------------------------------------------------

TEST_F(MainWindow, StartPageIsTheRememberedPageOnlyWhileTheDeviceOffersIt) {
    // A remembered name is used when it is a known page name and the device offers the page;
    // otherwise the window falls back to the default endpoint. The LED page is the exception to
    // the second condition.
    const struct {
        const wchar_t* last;
        const wchar_t* scenario;
        bool remembered; // else the default render endpoint's page
    } cases[] = {
        {L"HeadPhoneEQ", L"Pemblor.scenario", true},
        {L"PanelLEDLight", L"Minimal.scenario", true}, // never asked of the device
        {L"SPDIFOutEQ", L"Stereo.scenario", false},    // no longer offered
        {L"", L"Pemblor.scenario", false},
        {L"..\\..\\MainWindow", L"Pemblor.scenario", false},
        {L"HeadPhoneEQ.dvl", L"Pemblor.scenario", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.last) + " on " + Narrow(c.scenario));
        // Loaded here ahead of Open so that the fallback can be worked out from the same endpoints
        // the window will see.
        ASSERT_EQ(Hook(std::wstring(L"load ") + c.scenario), 0);
        driver->EnumerateEndpoints();
        // Has to be set before Open, because the start page is chosen while the window comes up.
        theApp.m_pSetting->m_strLastAPOName = c.last;
        const std::wstring fallback = driver->GetEndpointDisplayName(driver->GetDefaultRenderTypeName());
        Open(c.scenario);
        const std::wstring expected = c.remembered ? c.last : fallback;
        EXPECT_EQ(main->GetCurrentPageName(), expected);
        ASSERT_NE(main->GetCurrentPage(), nullptr);
        EXPECT_TRUE(main->IsPageLoaded());
        // The page really shown is written back, so a name that was refused does not survive in
        // the settings.
        EXPECT_EQ(theApp.m_pSetting->m_strLastAPOName, expected);
        const RECT frame = main->GetFrameRect();
        EXPECT_EQ(frame.left, 180);
        EXPECT_EQ(frame.right - frame.left, 726);
        // Each case needs a window that starts anew; the old one is closed before the next
        // scenario is loaded.
        dialog->DestroyWindow();
        dialog.reset();
    }
}

TEST_F(MainWindow, WithoutEndpointsTheFrameWaitsForTheDeviceToArrive) {
    Open(L"NoDevice.scenario");
    EXPECT_EQ(main->GetCurrentPage(), nullptr);
    EXPECT_FALSE(main->IsPageLoaded());
    // Asking again without a device must neither load a page nor lose the frame's place, because
    // the page loaded later is positioned by it.
    main->ShowStartPageIfNone(); // still nothing: the stored frame is kept
    EXPECT_EQ(main->GetFrameRect().left, 180);
    ASSERT_EQ(Hook(L"load Pemblor.scenario"), 0);
    driver->EnumerateEndpoints();
    // The endpoints have been enumerated again by now, so a start page can be found; it takes the
    // stored frame, with its left edge at 180 and its top at 56.
    main->ShowStartPageIfNone();
    ASSERT_NE(main->GetCurrentPage(), nullptr);
    RECT r{};
    main->GetCurrentPage()->GetRect(&r);
    EXPECT_EQ(r.left, 180);
    EXPECT_EQ(r.top, 56);
}

// --- page switching and the cache -----------------------------------------------------------

TEST_F(MainWindow, KeptPageComesBackFromTheCacheOtherPagesAreDestroyed) {
    // Walks between a kept page and a plain one and tells reuse from reloading by the counters: a
    // page from the cache is refreshed but not made again, while the plain one is closed and
    // released.
    Open();
    main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    CLayerWnd* pVirtual = main->GetCurrentPage();
    ASSERT_NE(pVirtual, nullptr);
    EXPECT_EQ(kept.made, 1);

    main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    // The cache holds a record for the kept page alone; the plain page now shown gets none.
    ASSERT_EQ(main->GetPageCache().size(), 1u);
    EXPECT_EQ(main->GetPageCache()[0]->pLayer, pVirtual);
    EXPECT_FALSE(pVirtual->IsVisible());
    EXPECT_EQ(kept.closes, 0);

    const int refreshes = kept.refreshes;
    main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    EXPECT_EQ(main->GetCurrentPage(), pVirtual); // the same object, not loaded again
    EXPECT_TRUE(pVirtual->IsVisible());
    EXPECT_EQ(kept.made, 1);
    EXPECT_EQ(kept.refreshes, refreshes + 1);
    EXPECT_EQ(plain.closes, 1); // the plain page was closed and released with its controls
    EXPECT_EQ(plain.released, 1);
    // Coming back from the cache must also set the driver's current endpoint, or later reads and
    // writes would still go to the headphones.
    EXPECT_EQ(driver->GetCurrentTypeName(), L"Speaker");
    // Its device is marked again, so that a click on the headphones' tile is not ignored.
    EXPECT_TRUE(Checked(L"MenuSpeakers"));
    EXPECT_FALSE(Checked(L"MenuHeadPhone"));

    main->SwitchDevicePage(L"SpeakerVirtual", FALSE); // the page shown: nothing
    EXPECT_EQ(kept.refreshes, refreshes + 1);
    main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    // A kept page's record stays in the cache while the page is shown, so leaving it a second time
    // finds the record and adds nothing.
    EXPECT_EQ(main->GetPageCache().size(), 1u); // no second record

    // A new language: the cache is cleared and the page shown is built again.
    main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    // The shown page is itself a kept one, so its old handler is released and a second one made,
    // which the counters show as 2 made and 1 released.
    main->ReloadPages();
    EXPECT_TRUE(main->GetPageCache().empty());
    EXPECT_EQ(kept.made, 2);
    EXPECT_EQ(kept.released, 1);
    EXPECT_EQ(main->GetCurrentPageName(), L"SpeakerVirtual");
}

TEST_F(MainWindow, APageSwitchClosesTheDropListThePageHasOpen) {
    Open();
    // The test's factory does not answer for this page, so it gets its real handler and a real
    // combo box with a list window of its own.
    main->SwitchDevicePage(L"SpeakerSetting", FALSE);
    ASSERT_EQ(main->GetCurrentPageName(), L"SpeakerSetting");
    auto* pPage = dynamic_cast<CBaseHandler*>(main->GetCurrentPageHandler());
    ASSERT_NE(pPage, nullptr);
    auto* pCombo = dynamic_cast<CxSkinComboBox*>(pPage->FindControl(L"OutputTerminalTypeControl"));
    ASSERT_NE(pCombo, nullptr);
    pCombo->ShowDropList();
    CxSkinDropList* pList = pCombo->GetDropList();
    ASSERT_NE(pList->m_hWnd, nullptr);
    ASSERT_TRUE(::IsWindowVisible(pList->m_hWnd));
    // The handle is saved because the combo box and its list object may be gone after the switch;
    // a saved handle can still be asked about.
    const HWND hList = pList->m_hWnd;
    main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    skin_test::PumpMessages();
    // Either outcome is right: the list window destroyed, or left hidden.
    EXPECT_FALSE(::IsWindow(hList) && ::IsWindowVisible(hList));
}

TEST_F(MainWindow, NamesThatCannotLoadLeaveThePageShown) {
    Open();
    main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    CLayerWnd* pPage = main->GetCurrentPage();
    // None of these names is a page, though two of them are names the program uses elsewhere. The
    // page on view must be neither replaced nor closed, so the name has to be checked before the
    // old page is touched.
    for (const wchar_t* name : {L"..\\MainWindow", L"Dialog_AppSetting", L"MainWindow", L""}) {
        main->SwitchDevicePage(name, FALSE);
        EXPECT_EQ(main->GetCurrentPage(), pPage) << Narrow(name);
        EXPECT_EQ(main->GetCurrentPageName(), L"HeadPhoneEQ");
    }
    EXPECT_EQ(plain.closes, 0);
}

TEST_F(MainWindow, PageWithoutDocumentOpensEmptyUnderItsName) {
    Open();
    // Deleted from the suite's copy of the skin, so the page has no document to load.
    DeleteFileW((theApp.m_strSkinFolder + L"apoSpeakerDorvex.dvl").c_str());
    main->SwitchDevicePage(L"SpeakerDorvex", FALSE);
    auto* pPage = dynamic_cast<CxSkinCtrl*>(main->GetCurrentPage());
    ASSERT_NE(pPage, nullptr);
    EXPECT_EQ(pPage->GetName(), L"SpeakerDorvex");
    EXPECT_EQ(main->GetCurrentPageName(), L"SpeakerDorvex");
    // The argument is looked for within the page's name: Dorvex occurs in SpeakerDorvex, so the
    // page is refreshed, while Boost does not and the call answers FALSE.
    EXPECT_TRUE(main->RefreshPageIfNamed(L"Dorvex"));
    EXPECT_FALSE(main->RefreshPageIfNamed(L"Boost"));
}

TEST_F(MainWindow, APageWhoseEndpointWentAwayIsReplacedOnTheNextRefresh) {
    Open();
    main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    ASSERT_EQ(Hook(L"state HeadPhone disabled"), 0);
    driver->EnumerateEndpoints();
    const std::wstring expected = driver->GetEndpointDisplayName(driver->GetDefaultRenderTypeName());
    // Guards the test itself: if the fallback were the page already shown, the check after the
    // refresh would pass without a switch.
    ASSERT_NE(expected, L"HeadPhoneEQ");
    // The refresh notices that the page's endpoint is no longer offered and loads the default
    // endpoint's page instead; the old page's handler is released on the way.
    main->RefreshCurrentPage();
    EXPECT_EQ(main->GetCurrentPageName(), expected);
    EXPECT_EQ(plain.released, 1);
}

TEST_F(MainWindow, MicrophonePagesApplyTheListenSettingAgain) {
    Open();
    // Changing the setting alone does not reach the device, as the query that follows shows;
    // opening a microphone page applies it.
    theApp.m_pSetting->m_nMicInListenToDevice = 1;
    Hook(L"query listen MicIn");
    ASSERT_EQ(reply, L"0");
    main->SwitchDevicePage(L"MicInENC", FALSE);
    Hook(L"query listen MicIn");
    EXPECT_EQ(reply, L"1");
    theApp.m_pSetting->m_nMicInListenToDevice = 0;
    // Another microphone page is used, since switching to the page already shown does nothing and
    // would not apply the setting.
    main->SwitchDevicePage(L"MicInBeamForming", FALSE);
    Hook(L"query listen MicIn");
    EXPECT_EQ(reply, L"0");
}

TEST_F(MainWindow, SettingAndSurroundPagesByEndpointType) {
    Open();
    main->OpenSettingPage(EndpointType::HeadPhone);
    EXPECT_EQ(main->GetCurrentPageName(), L"HeadPhoneSetting"); // never offered, still opens
    main->OpenSurroundPage(EndpointType::HeadPhone);
    EXPECT_EQ(main->GetCurrentPageName(), L"HeadPhoneQuibSurroundHeadPhone");
    // The line input has no surround page, so the call leaves the current page in place.
    main->OpenSurroundPage(EndpointType::LineIn);
    EXPECT_EQ(main->GetCurrentPageName(), L"HeadPhoneQuibSurroundHeadPhone");
}

// --- side panel -------------------------------------------------------------------------------

TEST_F(MainWindow, SidePanelSwitchesWithTheFlipOrItsFallback) {
    Open();
    // Panel 1 is the status panel and panel 2 the profile panel, and both are checked by number
    // and by visibility.
    EXPECT_EQ(main->GetSidePanel(), 1u); // the first refresh shows the status panel
    EXPECT_TRUE(Control(L"PanelStatus")->IsVisible());
    EXPECT_FALSE(Control(L"PanelProfile")->IsVisible());
    main->Refresh();
    EXPECT_EQ(main->GetSidePanel(), 1u);

    // With Direct3D refused the layer animation plays; without animation the switch is immediate.
    CPanelFlip3D::SetCreateDeviceHook([](IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                         IDirect3DDevice9**) -> HRESULT { return E_FAIL; });
    // Visibility is checked right after each call without pumping messages, so the animated switch
    // too must be complete when SwitchPanel returns.
    for (BOOL animate : {TRUE, FALSE}) {
        main->SwitchPanel(2, animate);
        EXPECT_TRUE(Control(L"PanelProfile")->IsVisible()) << animate;
        EXPECT_FALSE(Control(L"PanelStatus")->IsVisible()) << animate;
        main->SwitchPanel(1, animate);
        EXPECT_TRUE(Control(L"PanelStatus")->IsVisible()) << animate;
        EXPECT_FALSE(Control(L"PanelProfile")->IsVisible()) << animate;
    }
    // The hook is static and outlives the test, so it is removed before the real device is tried.
    CPanelFlip3D::SetCreateDeviceHook(nullptr);
    // The switch button, with whatever Direct3D this machine has.
    main->OnButtonClick(L"PanelSwitchButton");
    EXPECT_EQ(main->GetSidePanel(), 2u);
    EXPECT_TRUE(Control(L"PanelProfile")->IsVisible());
    EXPECT_FALSE(Control(L"PanelStatus")->IsVisible());
    // Input must be accepted again once the switch is over, or the window would stay deaf to the
    // mouse.
    EXPECT_FALSE(dialog->IsInputBlocked());
    main->OnButtonClick(L"PanelSwitchButton");
    EXPECT_EQ(main->GetSidePanel(), 1u);
    EXPECT_TRUE(Control(L"PanelStatus")->IsVisible());
}

TEST_F(MainWindow, WithoutAProfilePanelTheSwitchOnlyRecordsThePanel) {
    // A document with a status panel and a page frame but no profile panel, so the switch has
    // nothing to show in place of the status panel.
    s_skin->Write(L"MainNoProfile.dvl",
                  R"(<Window Width="300" Height="200"><Canvas Name="PanelStatus" Left="0" Top="0" Width="100" Height="50"/>)"
                  R"(<Embed Name="FrameContent" Left="100" Top="0" Width="200" Height="200"/></Window>)");
    Open(L"Pemblor.scenario", L"MainNoProfile.dvl");
    main->SwitchPanel(2, FALSE);
    // The number changes to 2 while the status panel stays on view, since hiding it would leave
    // the side empty.
    EXPECT_EQ(main->GetSidePanel(), 2u);
    EXPECT_TRUE(Control(L"PanelStatus")->IsVisible());
}

// --- master volume and mute -------------------------------------------------------------------

TEST_F(MainWindow, MasterSliderMovesEveryOutputByTheSameAmount) {
    Open();
    // The master stands at the loudest output, and the difference to the new position is added to
    // each output and clamped to 0 and 1. In the first row 0.8 goes to 0.5, a shift of -0.3, so
    // 0.2 and 0.1 end at 0. In the second the shift is +0.1, which takes 0.6 to 0.7 and 0.3 to
    // 0.4.
    const struct {
        double speaker, headphone, headset;
        float position;
        double speakerAfter, headphoneAfter, headsetAfter;
    } cases[] = {
        {0.8, 0.2, 0.1, 50, 0.5, 0.0, 0.0},  // clamped at the bottom
        {0.9, 0.6, 0.3, 100, 1.0, 0.7, 0.4}, // the loudest reaches the top
        {0.2, 0.3, 0.7, 40, 0.0, 0.0, 0.4},  // the headset is the loudest and sets the master
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // The remaining outputs are set to silence so that none of them can be the loudest and
        // decide the master.
        for (const wchar_t* other : {L"SPDIFOut", L"SpeakerQuarter", L"DesktopSpeaker"}) {
            Hook(std::wstring(L"set ") + other + L" VolumeScalarControl 0 -1");
        }
        Hook(L"set Speaker VolumeScalarControl " + std::to_wstring(c.speaker) + L" -1");
        Hook(L"set HeadPhone VolumeScalarControl " + std::to_wstring(c.headphone) + L" -1");
        Hook(L"set Headset VolumeScalarControl " + std::to_wstring(c.headset) + L" -1");
        EXPECT_TRUE(main->OnSliderChanged(L"SpeakerVol", c.position, 1));
        // The tolerance is a little more than one slider step, which is 0.01 of the volume.
        EXPECT_NEAR(Volume(L"Speaker"), c.speakerAfter, 0.011);
        EXPECT_NEAR(Volume(L"HeadPhone"), c.headphoneAfter, 0.011);
        EXPECT_NEAR(Volume(L"Headset"), c.headsetAfter, 0.011);
        EXPECT_NEAR(main->GetMasterVolume(), c.position / 100.0f, 0.011);
    }
    const double before = Volume(L"Speaker");
    // The name merely begins like the master slider's; it is refused, and the device keeps its
    // volume.
    EXPECT_FALSE(main->OnSliderChanged(L"SpeakerVolume", 10, 1));
    EXPECT_NEAR(Volume(L"Speaker"), before, 0.001);
}

// The master slider dragged through the window with every output refusing the volume: the
// window as last composed shows the slider where the device is (the position before the drag
// when the device cannot be read either), and the handler's position agrees.
TEST_F(MainWindow, ARefusedMasterSliderDragShowsTheVolumeTheDeviceKept) {
    Open();
    auto* pSlider = dynamic_cast<IxSkinSlider*>(Control(L"SpeakerVol"));
    ASSERT_NE(pSlider, nullptr);
    const wchar_t* outputs[] = {L"Speaker", L"HeadPhone", L"SPDIFOut", L"SpeakerQuarter", L"Headset", L"DesktopSpeaker"};
    // Both rounds start at 60 with the device moved to 40 unseen. A refused write is followed by a
    // read-back: when that works the slider must show 40, and when it is refused too the slider
    // returns to 60.
    for (const bool bReadRefused : {false, true}) {
        SCOPED_TRACE(bReadRefused ? "read-back refused" : "read back");
        for (const wchar_t* output : outputs) {
            Hook(std::wstring(L"set ") + output + L" VolumeScalarControl 0.6 -1");
        }
        // Brings the slider to 60 before the device is moved, so that this is the position the
        // drag starts from.
        main->RefreshMainWindow(FALSE);
        skin_test::PumpMessages();
        ASSERT_NEAR(pSlider->GetPos(), 60, 1);
        const std::vector<DWORD> before = Composed();
        // The device moved behind the window: the read-back shows 40, an unreadable device 60.
        for (const wchar_t* output : outputs) {
            Hook(std::wstring(L"set ") + output + L" VolumeScalarControl 0.4 -1");
            Hook(std::wstring(L"fail write VolumeScalarControl ") + output);
            if (bReadRefused) {
                Hook(std::wstring(L"fail read VolumeScalarControl ") + output);
            }
        }
        DragControl(L"SpeakerVol");
        // Taken while the faults are still active and before any other refresh, so the picture
        // shows what the drag itself left behind.
        const std::vector<DWORD> after = Composed();
        // The faults must be lifted before the volumes are checked, since those checks read the
        // same control.
        Hook(L"clear faults");
        const int shown = bReadRefused ? 60 : 40;
        EXPECT_NEAR(pSlider->GetPos(), shown, 1);
        EXPECT_NEAR(main->GetMasterPosition(), shown, 1);
        for (const wchar_t* output : outputs) {
            EXPECT_NEAR(Volume(output), 0.4, 0.001) << Narrow(output);
        }
        if (bReadRefused) {
            EXPECT_TRUE(after == before) << "the window shows another volume than before the refused drag";
        } else {
            // The slider as a full redraw of the device's state draws it (the page, which also
            // shows a volume the device changed behind it, is left out).
            main->RefreshMainWindow(FALSE);
            dialog->CLayerWnd::Invalidate(TRUE);
            skin_test::PumpMessages();
            EXPECT_TRUE(Area(Composed(), L"SpeakerVol") == Area(after, L"SpeakerVol"))
                << "the composed slider is not what the device's state draws";
        }
    }
}

TEST_F(MainWindow, MasterMuteToTheDeviceAndBackFromADeviceEvent) {
    Open();
    const wchar_t* outputs[] = {L"Speaker", L"HeadPhone", L"SPDIFOut", L"SpeakerQuarter", L"Headset", L"DesktopSpeaker"};
    for (const wchar_t* output : outputs) {
        Hook(std::wstring(L"set ") + output + L" MuteControl 1");
    }
    // One output left unmuted is enough for the click to mute all of them instead of unmuting.
    Hook(L"set HeadPhone MuteControl 0");
    main->OnButtonClick(L"SpeakerMute");
    for (const wchar_t* output : outputs) {
        EXPECT_EQ(Get(std::wstring(output) + L" MuteControl"), L"1") << Narrow(output);
    }
    EXPECT_TRUE(Checked(L"SpeakerMute"));
    // Every present output muted (the absent FrontHeadPhone counts as muted): all unmuted.
    main->OnButtonClick(L"SpeakerMute");
    for (const wchar_t* output : outputs) {
        EXPECT_EQ(Get(std::wstring(output) + L" MuteControl"), L"0") << Narrow(output);
    }
    EXPECT_FALSE(Checked(L"SpeakerMute"));
    // The device changes by itself; the volume event brings the controls into step.
    for (const wchar_t* output : outputs) {
        Hook(L"set " + std::wstring(output) + L" MuteControl 1");
    }
    // The loudest output sets the master, so 0.3 here against 0.1 for the others puts the slider
    // at 30.
    Hook(L"set Speaker VolumeScalarControl 0.3 -1");
    for (const wchar_t* output : {L"HeadPhone", L"SPDIFOut", L"SpeakerQuarter", L"Headset", L"DesktopSpeaker"}) {
        Hook(std::wstring(L"set ") + output + L" VolumeScalarControl 0.1 -1");
    }
    // Called directly in place of the library's event, so the result does not depend on when a
    // notification arrives.
    main->OnVolumeChanged();
    EXPECT_TRUE(Checked(L"SpeakerMute"));
    auto* pSlider = dynamic_cast<IxSkinSlider*>(Control(L"SpeakerVol"));
    EXPECT_NEAR(pSlider->GetPos(), 30, 1);
    EXPECT_EQ(main->GetMasterPosition(), 30);
}

TEST_F(MainWindow, MasterControlsAreDisabledWithoutAnActiveMainRenderEndpoint) {
    Open(L"Stereo.scenario");
    EXPECT_TRUE(Control(L"SpeakerVol")->IsEnabled(FALSE));
    // With the headphone gone this scenario has no active main render endpoint left, so the
    // refresh must disable both the slider and the mute button.
    ASSERT_EQ(Hook(L"state HeadPhone disabled"), 0);
    driver->EnumerateEndpoints();
    main->Refresh();
    EXPECT_FALSE(Control(L"SpeakerVol")->IsEnabled(FALSE));
    EXPECT_FALSE(Control(L"SpeakerMute")->IsEnabled(FALSE));
}

// --- quick switches -----------------------------------------------------------------------------

TEST_F(MainWindow, QuickSwitchesShowOnlyWithTheirFeatureAndWriteTheDevice) {
    Open(L"Stereo.scenario"); // a headphone without smart volume or GX
    EXPECT_FALSE(Control(L"EnableSmartVol")->IsVisible());
    EXPECT_FALSE(Control(L"EnableGX")->IsVisible());
    // The first window is closed before the platform flag changes, so that the second one is built
    // with it set.
    dialog->DestroyWindow();
    dialog.reset();

    // A global flag that outlives the test; it is set back at the end.
    theApp.m_bVistaOrLater = TRUE; // GX needs it
    Open();
    // The loudspeakers offer GX but not HQZ; the digital output offers both.
    const struct {
        const wchar_t* render;
        const wchar_t* shown;
        const wchar_t* hidden;
        const wchar_t* control;
    } cases[] = {
        {L"Speaker", L"EnableGX", L"EnableSmartVol", L"EXControl"},
        {L"SPDIFOut", L"EnableSmartVol", nullptr, L"Enable_SMART_VOLUME_GFX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.render));
        // The default is changed in the system first and then read back by the driver; the handler
        // sees it at the next refresh.
        driver->SetDefaultRenderEndpoint(c.render);
        driver->RefreshDefaultEndpoints();
        ASSERT_EQ(driver->GetDefaultRenderTypeName(), c.render);
        main->Refresh();
        EXPECT_TRUE(Control(c.shown)->IsVisible());
        if (c.hidden != nullptr) {
            EXPECT_FALSE(Control(c.hidden)->IsVisible());
        }
        const std::wstring render = c.render;
        // The start value is read, not assumed, so the checks hold whether the feature begins on
        // or off.
        const std::wstring before = Get(render + L" " + c.control);
        main->OnButtonClick(c.shown);
        const std::wstring after = Get(render + L" " + c.control);
        EXPECT_NE(after, before);
        EXPECT_EQ(Checked(c.shown), after == L"1");
        // The device changes it by itself: the timer's change test sees it.
        Hook(L"set " + render + L" " + c.control + L" " + (after == L"1" ? L"0" : L"1"));
        BOOL bMain = 0, bPanel = 0, bPage = 0;
        std::wstring key;
        // Fills in which parts differ from what is shown and for which key; the same values are
        // then handed to RefreshChanged, which updates the button.
        EXPECT_TRUE(main->QueryChanges(bMain, bPanel, bPage, key));
        EXPECT_TRUE(bMain);
        main->RefreshChanged(bMain, bPanel, bPage, key);
        EXPECT_EQ(Checked(c.shown), after != L"1");
        // A value the device cannot give is reset to off.
        Hook(std::wstring(L"fail read ") + c.control + L" " + render);
        // The refresh cannot read the control, so it shows the button as off and also writes 0 to
        // the device, which keeps the two in agreement.
        main->Refresh();
        Hook(L"clear faults");
        EXPECT_FALSE(Checked(c.shown));
        EXPECT_EQ(Get(render + L" " + c.control), L"0");
    }
    theApp.m_bVistaOrLater = FALSE;
}

TEST_F(MainWindow, TheEncPromptShowsEachTimeEncGoesOnWhileItsSettingIsOn) {
    Open();
    // The prompt is modal and opens inside OnButtonClick, so without the closer the click would
    // not return.
    ModalCloser closer(dialog.get());
    theApp.m_pSetting->m_nENCPromptMsg = 1;
    const std::wstring capture = driver->GetDefaultCaptureTypeName();
    // Starts from off, so that the first click switches the feature on.
    Hook(L"set " + capture + L" Enable_ENC_LFX 0");
    main->OnButtonClick(L"EnableENC"); // on: prompt
    EXPECT_EQ(Get(capture + L" Enable_ENC_LFX"), L"1");
    EXPECT_TRUE(Checked(L"EnableENC"));
    main->OnButtonClick(L"EnableENC"); // off: none
    EXPECT_FALSE(Checked(L"EnableENC"));
    // With the write refused the device stays at 0, so the feature did not go on and the prompt
    // must not appear.
    Hook(L"fail write Enable_ENC_LFX " + capture);
    main->OnButtonClick(L"EnableENC"); // on, refused: no prompt, the switch shows off as the device
    EXPECT_FALSE(Checked(L"EnableENC"));
    // Three clicks so far, one of which really switched the feature on.
    EXPECT_EQ(ModalCloser::s_documents.size(), 1u);
    Hook(L"fail read Enable_ENC_LFX " + capture);
    main->OnButtonClick(L"EnableENC"); // refused, unreadable too: off as before the click
    EXPECT_FALSE(Checked(L"EnableENC"));
    Hook(L"clear faults");
    theApp.m_pSetting->m_nENCPromptMsg = 0;
    main->OnButtonClick(L"EnableENC"); // on without the setting: none
    ASSERT_EQ(ModalCloser::s_documents.size(), 1u);
    for (const auto& document : ModalCloser::s_documents) {
        EXPECT_EQ(document, theApp.m_strSkinFolder + L"Dialog_ENCPromptMsg.dvl");
    }
}

// For each button the same click is made twice: with the write refused, and with the read-back
// refused as well. In both rounds the picture, the button, the device and the number of prompts
// must be as they were before the click.
TEST_F(MainWindow, ARefusedMasterControlClickShowsWhatTheDeviceKeptAndNothingFollows) {
    Open();
    ModalCloser closer(dialog.get());
    theApp.m_pSetting->m_nENCPromptMsg = 1;
    const std::wstring capture = driver->GetDefaultCaptureTypeName();
    const std::wstring render = driver->GetDefaultRenderTypeName();
    struct Case {
        const char* what;
        const wchar_t* button;
        std::wstring endpoint;
        const wchar_t* control;
        // It differs from the endpoint in the first case, where the control belongs to the capture
        // device while the render default just stays as it was.
        std::wstring defaultRender; // the one whose feature shows the button
    };
    const Case cases[] = {
        {"noise cancelling quick switch", L"EnableENC", capture, L"Enable_ENC_LFX", render},
        {"master mute", L"SpeakerMute", render, L"MuteControl", render},
        // The loudspeakers lack smart volume; the digital output offers it.
        {"smart volume quick switch", L"EnableSmartVol", L"SPDIFOut", L"Enable_SMART_VOLUME_GFX", L"SPDIFOut"},
    };
    for (const Case& c : cases) {
        driver->SetDefaultRenderEndpoint(c.defaultRender);
        driver->RefreshDefaultEndpoints();
        ASSERT_EQ(driver->GetDefaultRenderTypeName(), c.defaultRender);
        for (const bool bReadRefused : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bReadRefused ? ", read-back refused" : ""));
            // The control is set to off and the window refreshed, so both sides agree before the
            // click and any later difference comes from it.
            Hook(L"set " + c.endpoint + L" " + c.control + L" 0");
            main->RefreshMainWindow(FALSE);
            skin_test::PumpMessages();
            ASSERT_FALSE(Checked(c.button));
            ASSERT_TRUE(Control(c.button)->IsVisible());
            const std::vector<DWORD> before = Composed();
            // The list grows over all cases, so the number before the click is the reference.
            const size_t prompts = ModalCloser::s_documents.size();
            Hook(std::wstring(L"fail write ") + c.control + L" " + c.endpoint);
            if (bReadRefused) {
                Hook(std::wstring(L"fail read ") + c.control + L" " + c.endpoint);
            }
            // A real click through the window, so the button's own pressed and toggled drawing has
            // to be undone as well, not just its stored state.
            skin_test::ClickControl(*dialog, Control(c.button));
            // Compared before the faults are cleared, so a later successful read cannot repair the
            // picture first.
            const bool bSame = Composed() == before;
            Hook(L"clear faults");
            EXPECT_TRUE(bSame) << "the window shows another state than the device kept";
            EXPECT_FALSE(Checked(c.button));
            EXPECT_EQ(Get(c.endpoint + L" " + c.control), L"0");
            EXPECT_EQ(ModalCloser::s_documents.size(), prompts);
        }
    }
}

// --- notifications -------------------------------------------------------------------------------

TEST_F(MainWindow, HeadsetButtonTogglesTheHeadphoneSpeakerEffectOtherCodesAreIgnored) {
    Open();
    Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 0");
    // The message and the code must both match: here the code is wrong, and in the next call the
    // message is.
    main->OnDeviceNotify(UWM_HID_NOTIFY, 1);
    main->OnDeviceNotify(0, 128);
    EXPECT_EQ(Get(L"HeadPhone Enable_KORDAX_HPSPK_LFX"), L"0");
    // Code 2 inverts the current value, so the first call turns 0 into 1 and the second turns it
    // back.
    main->OnDeviceNotify(UWM_HID_NOTIFY, 2);
    EXPECT_EQ(Get(L"HeadPhone Enable_KORDAX_HPSPK_LFX"), L"1");
    main->OnDeviceNotify(UWM_HID_NOTIFY, 2);
    EXPECT_EQ(Get(L"HeadPhone Enable_KORDAX_HPSPK_LFX"), L"0");
}

// --- speaker test ---------------------------------------------------------------------------------

TEST_F(MainWindow, LeavingThePageOrLosingTheDeviceEndsTheSpeakerTestWithoutALateStep) {
    Open();
    // Keeps the sound from ending by itself, so the end reports come from the test's own calls.
    Hook(L"sound length hold");
    SpeakerTestSequencer& test = main->SpeakerTest();
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "leaving the page" : "device removal");
        // The first round ends on another page, so the listening page is opened anew for the
        // second.
        main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
        IHandler* pPage = main->GetCurrentPageHandler();
        ASSERT_NE(pPage, nullptr);
        test.SetListener(pPage);
        ASSERT_TRUE(test.PlaySequence({SoundIndex::FrontLeft, SoundIndex::FrontRight}));
        ASSERT_TRUE(test.IsPlaying());
        const int stops = plain.soundStops;
        if (road == 0) {
            main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
            // The listener is a plain pointer to the page's handler, which is destroyed with the
            // page, so it must be cleared by the switch.
            EXPECT_EQ(test.GetListener(), nullptr);
            EXPECT_EQ(plain.soundStops, stops + 1); // heard before the page went
        } else {
            ASSERT_EQ(Hook(L"device remove"), 0);
            driver->EnumerateEndpoints();
            // The removal has to be noticed here, before the device comes back; otherwise the test
            // would go on as if nothing had happened.
            main->RefreshMainWindow(TRUE);
            ASSERT_EQ(Hook(L"device arrive"), 0);
            driver->EnumerateEndpoints();
        }
        EXPECT_FALSE(test.IsPlaying());
        // Taken as a normal report this would step on to the front right speaker; the stopped test
        // has to ignore it.
        main->OnTestSoundDone(); // the library's late report of the stopped sound
        Hook(L"query sound");
        EXPECT_EQ(reply, L"idle");
        EXPECT_FALSE(test.IsPlaying());
    }
}

TEST_F(MainWindow, AReportLostWithTheDeviceDoesNotStallTheNextSpeakerTest) {
    Open();
    Hook(L"sound length hold");
    SpeakerTestSequencer& test = main->SpeakerTest();
    ASSERT_TRUE(test.PlaySequence({SoundIndex::FrontLeft, SoundIndex::FrontRight}));
    // The headset goes and comes back; the end of the sound it was playing is never reported.
    ASSERT_EQ(Hook(L"device remove"), 0);
    driver->EnumerateEndpoints();
    // Ends the running test. The report of its sound is not awaited, since a removed device cannot
    // send it.
    main->RefreshMainWindow(TRUE);
    ASSERT_EQ(Hook(L"device arrive"), 0);
    driver->EnumerateEndpoints();
    main->RefreshMainWindow(TRUE);
    EXPECT_FALSE(test.IsPlaying());
    // The next test steps on its own first report.
    ASSERT_TRUE(test.PlaySequence({SoundIndex::FrontLeft, SoundIndex::FrontRight}));
    // If the lost report were still counted as due, this one would be taken for it and dropped,
    // and the test would stay on the front left speaker.
    main->OnTestSoundDone();
    EXPECT_TRUE(test.IsPlaying());
    EXPECT_EQ(test.GetCurrentIndex(), static_cast<int>(SoundIndex::FrontRight));
    main->OnTestSoundDone();
    EXPECT_FALSE(test.IsPlaying());
}

TEST_F(MainWindow, TheRefreshKeepsTheEffectRulesOfTheCurrentEndpoint) {
    Open();
    // With the headphone speaker on, GFS becomes the opposite of channel copy: copy 1 gives GFS 0,
    // copy 0 gives GFS 1. With it off these rows keep GFS, and channel copy is cleared when there
    // are two channels and no virtual speakers.
    const struct {
        int headphoneSpeaker, copy, gfs, channels, virtualSpeakers;
        int copyAfter, gfsAfter;
    } cases[] = {
        {1, 1, 1, 8, 0, 1, 0}, // the headphone speaker with channel copy: no GFS
        {1, 0, 0, 8, 0, 0, 1}, // without channel copy: GFS on
        {1, 1, 0, 8, 0, 1, 0}, // already as the rule wants
        {0, 1, 1, 2, 0, 0, 1}, // two channels without virtual speakers: no channel copy
        {0, 1, 1, 2, 1, 1, 1}, // with virtual speakers the copy stays
        {0, 1, 1, 8, 0, 1, 1}, // with eight channels too
    };
    for (const auto& c : cases) {
        // Prints the inputs of the row, so the first one reads "111 8 0" in a failure.
        SCOPED_TRACE(::testing::Message() << c.headphoneSpeaker << c.copy << c.gfs << " " << c.channels << " "
                                          << c.virtualSpeakers);
        Hook(L"set Speaker Enable_KORDAX_HPSPK_LFX " + std::to_wstring(c.headphoneSpeaker));
        Hook(L"set Speaker Enable_Channel_COPY_LFX " + std::to_wstring(c.copy));
        Hook(L"set Speaker GFSControl " + std::to_wstring(c.gfs));
        ASSERT_EQ(Hook(L"set Speaker DevChannelNumControl " + std::to_wstring(c.channels)), 0) << Narrow(reply);
        Hook(L"set Speaker Enable_SS_LFX " + std::to_wstring(c.virtualSpeakers));
        // The values were set behind the handler, so this refresh is what applies the rules and
        // writes the corrected values to the device.
        main->Refresh();
        EXPECT_EQ(Get(L"Speaker Enable_Channel_COPY_LFX"), std::to_wstring(c.copyAfter));
        EXPECT_EQ(Get(L"Speaker GFSControl"), std::to_wstring(c.gfsAfter));
    }
}

// --- title buttons, dialogs, launchers --------------------------------------------------------------

TEST_F(MainWindow, TitleButtonsPostTheWindowCommands) {
    Open();
    // The tray setting decides what the close button means: with 1 the window is hidden to the
    // tray, with 0 the program is closed.
    theApp.m_pSetting->m_nSystemTray = 1;
    main->OnButtonClick(L"BtnClose");
    theApp.m_pSetting->m_nSystemTray = 0;
    main->OnButtonClick(L"BtnClose");
    main->OnButtonClick(L"BtnMinimize");
    main->OpenMainWindow();
    main->OnButtonClick(L"BtnCloseAll"); // only the exact names
    // The commands are posted, so they reach the dialog's WindowProc, which records them, when the
    // queue is pumped.
    skin_test::PumpMessages();
    EXPECT_EQ(dialog->commands,
              (std::vector<UINT>{IDC_HIDE_TO_TRAY, ID_APP_CLOSE, IDC_MINIMIZE_WINDOW, ID_OPEN_MAIN_WINDOW}));
}

TEST_F(MainWindow, SettingsAndInformationOpenTheirDocumentsModally) {
    Open();
    // Each call returns because the handler made by the test ends its dialog at the first refresh;
    // the documents are therefore noted in click order.
    main->OnButtonClick(L"BtnSetting");
    main->OnButtonClick(L"BtnInfo");
    EXPECT_EQ(dialogs, (std::vector<std::wstring>{theApp.m_strSkinFolder + L"Dialog_AppSetting.dvl",
                                                  theApp.m_strSkinFolder + L"DialogInfo.dvl"}));
}

TEST_F(MainWindow, AsioButtonFollowsTheDefaultRenderFeatureBit) {
    Open(L"Stereo.scenario");
    // The right side is 0 or 1, so the comparison also requires IsVisible to answer exactly TRUE
    // or FALSE.
    EXPECT_EQ(Control(L"BtnASIO")->IsVisible(), driver->GetDefaultRenderFeatureBit() != 0);
    dialog->DestroyWindow();
    dialog.reset();
    Open();
    EXPECT_EQ(Control(L"BtnASIO")->IsVisible(), driver->GetDefaultRenderFeatureBit() != 0);
}

TEST_F(MainWindow, EffectsLauncherMissingShowsTheFixedMessagePresentStartsIt) {
    Open();
    main->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    // Takes the place of the program folder, so whether the launcher is found depends on the test
    // and not on the machine. It is deleted when the test returns, so the started program has to
    // end before that.
    TempFolder programs;
    wchar_t saved[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"ProgramFiles", saved, MAX_PATH);
    ::SetEnvironmentVariableW(L"ProgramFiles", programs.Path().c_str());
    {
        ModalCloser closer(dialog.get());
        // Emptied before each attempt, so that text found afterwards was set by that attempt.
        theApp.SetLanguageText(L"Message_Text", L"");
        main->SwitchDevicePage(L"NahimicMicEffects", FALSE);
        EXPECT_EQ(theApp.GetLanguageText(L"Message_Text"), L"Can't find the audio effects control panel.");
        // A launcher name is not a page: with or without the program, the page on view stays.
        EXPECT_EQ(main->GetCurrentPageName(), L"HeadPhoneEQ");

        std::wstring folder = programs.Path();
        // CreateDirectoryW makes the last folder of a path only, so the tree is built one level at
        // a time.
        for (const wchar_t* part : {L"Nahimic\\", L"Nahimic2\\", L"UserInterface\\"}) {
            folder += part;
            ::CreateDirectoryW(folder.c_str(), nullptr);
        }
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        // A small system program that ends by itself is copied under the launcher's name, so a
        // successful start leaves nothing running.
        ASSERT_TRUE(::CopyFileW((std::wstring(system) + L"\\hostname.exe").c_str(),
                                (folder + L"Nahimic2UILauncher.exe").c_str(), FALSE));
        theApp.SetLanguageText(L"Message_Text", L"");
        main->SwitchDevicePage(L"NahimicAudioEffects", FALSE);
        // Still empty, so no message was prepared and the launcher was found.
        EXPECT_EQ(theApp.GetLanguageText(L"Message_Text"), L"");
        EXPECT_EQ(main->GetCurrentPageName(), L"HeadPhoneEQ");
    }
    ::SetEnvironmentVariableW(L"ProgramFiles", saved);
    ::Sleep(200); // the launched program ends
}

// --- pictures ---------------------------------------------------------------------------------------

TEST_F(MainWindow, PicturesOfThreePages) {
    Open();
    // One page each for an output, a microphone and the lights, drawn by their real handlers. The
    // test checks the page name and that the file was saved; the pictures themselves are not
    // compared with anything.
    for (const wchar_t* page : {L"SpeakerVol", L"MicInVol", L"PanelLEDLight"}) {
        main->SwitchDevicePage(page, FALSE);
        EXPECT_EQ(main->GetCurrentPageName(), page);
        skin_test::PumpMessages();
        SavePicture(std::wstring(L"main_window_") + page + L".png");
    }
}

} // namespace
