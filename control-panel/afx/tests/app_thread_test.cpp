/*
 * Tests the life of an application object and of worker threads. CTestApp logs its InitInstance
 * and ExitInstance calls and lets a test supply the body of the first, so AfxWinMain can be run
 * with different outcomes. The thread tests pass records or counters to worker functions and wait
 * on events or thread handles before they read the results.
 */
#include "afx_test_support.h"
#include "afx_test_ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr UINT kDestroyMe = WM_APP + 20;
constexpr UINT kAppCommand = 555;

class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp(L"afx app test") {}
    std::function<BOOL(CTestApp&)> init;
    int exitCode = 0;
    // Starts at a value the base class is not expected to return, so a skipped ExitInstance shows
    // up in the tests.
    int baseExitCode = -100;
    std::vector<std::string> log;

    BOOL InitInstance() override {
        log.push_back("init");
        return init ? init(*this) : FALSE;
    }
    int ExitInstance() override {
        log.push_back("exit");
        // The base result is stored apart from the returned exitCode, so a test can check both: in
        // the first test the base gives 0 while AfxWinMain returns 7.
        baseExitCode = CWinApp::ExitInstance();
        return exitCode;
    }

protected:
    afx_msg void OnAppCommand() { log.push_back("app-command"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
    ON_COMMAND(kAppCommand, &CTestApp::OnAppCommand)
END_MESSAGE_MAP()

class CSelfDestroyingWnd : public CWnd {
protected:
    // Runs when the posted message is dispatched, so the window goes away from inside the message
    // loop.
    afx_msg LRESULT OnDestroyMe(WPARAM, LPARAM) { DestroyWindow(); return 0; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSelfDestroyingWnd, CWnd)
    ON_MESSAGE(kDestroyMe, &CSelfDestroyingWnd::OnDestroyMe)
END_MESSAGE_MAP()

TEST(Application, ExitInstanceRunsAfterAFalseInitInstanceAndGivesTheExitCode) {
    CTestApp app;
    app.exitCode = 7;
    // Declared outside the lambda because the window has to stay open after InitInstance returns.
    CWnd leftOpen;
    app.init = [&](CTestApp& a) {
        EXPECT_EQ(AfxGetApp(), &a);
        EXPECT_EQ(AfxGetThread(), &a);
        EXPECT_STREQ(a.m_lpCmdLine, L"/d /h");
        EXPECT_STREQ(AfxGetAppName(), L"afx app test");
        EXPECT_TRUE(afx_test::CreatePopup(leftOpen));
        a.m_pMainWnd = &leftOpen;
        // FALSE skips the message loop, yet ExitInstance must still run and the window must still
        // be destroyed.
        return FALSE;
    };
    wchar_t cmdLine[] = L"/d /h";
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, cmdLine, SW_HIDE), 7);
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "exit"}));
    EXPECT_EQ(app.baseExitCode, 0);
    EXPECT_EQ(AfxGetInstanceHandle(), ::GetModuleHandleW(nullptr));
    EXPECT_EQ(leftOpen.m_hWnd, nullptr) << "a main window left open is destroyed";
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(Application, DestroyingTheMainWindowEndsRun) {
    CTestApp app;
    app.exitCode = 3;
    CSelfDestroyingWnd mainWnd;
    app.init = [&](CTestApp& a) {
        EXPECT_TRUE(afx_test::CreatePopup(mainWnd));
        a.m_pMainWnd = &mainWnd;
        // Posted and not called directly, so the main window dies only once Run is pumping
        // messages.
        mainWnd.PostMessage(kDestroyMe);
        return TRUE;
    };
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_HIDE), 3);
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "exit"}));
    EXPECT_EQ(app.baseExitCode, 0) << "the WM_QUIT of the destroyed main window";
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(AfxGetApp(), &app);
}

// Posts two commands it has no entry for, then IDOK, which it handles itself.
class CCommandDialog : public CDialog {
public:
    CCommandDialog() : CDialog(IDD_TEST_MAIN, nullptr) {}
    BOOL OnInitDialog() override {
        // The three commands are handled in the order posted; IDOK must come last because it
        // closes the dialog.
        PostMessage(WM_COMMAND, kAppCommand, 0);
        PostMessage(WM_COMMAND, ID_HELP, 0);
        PostMessage(WM_COMMAND, IDOK, 0);
        return CDialog::OnInitDialog();
    }
};

TEST(Application, CommandsADialogDoesNotHandleReachTheApplicationMap) {
    CTestApp app;
    CCommandDialog dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // ID_HELP goes to the inherited CWinApp::OnHelp, which adds nothing to this log, so one entry
    // is expected.
    EXPECT_EQ(app.log, (std::vector<std::string>{"app-command"}));
}

// The defaults are the opposite of what the test expects, so a field the worker never wrote makes
// it fail.
struct WorkerRecord {
    HANDLE done = nullptr;
    LPVOID seenParam = nullptr;
    int priority = -100;
    bool hasThreadObject = false;
    bool isApp = true;
};

UINT __cdecl RecordingWorker(LPVOID pParam) {
    auto* rec = static_cast<WorkerRecord*>(pParam);
    rec->seenParam = pParam;
    rec->priority = ::GetThreadPriority(::GetCurrentThread());
    rec->hasThreadObject = AfxGetThread() != nullptr;
    // Compares the two pointers on the worker's own thread; the test expects a thread object that
    // differs from the application.
    rec->isApp = AfxGetThread() == AfxGetApp();
    ::SetEvent(rec->done);
    return 0;
}

TEST(WorkerThread, AfxBeginThreadRunsTheFunctionAtNormalPriority) {
    WorkerRecord rec;
    // A manual-reset event that starts unsignalled. The worker sets it after filling the record,
    // so the test reads complete values once the wait succeeds.
    rec.done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CWinThread* thread = AfxBeginThread(RecordingWorker, &rec);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(::WaitForSingleObject(rec.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(rec.seenParam, &rec);
    EXPECT_EQ(rec.priority, THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(rec.hasThreadObject);
    EXPECT_FALSE(rec.isApp);
    ::CloseHandle(rec.done);
}

class CProbeThread : public CWinThread {
public:
    CProbeThread(AFX_THREADPROC fn, LPVOID param, HANDLE deleted) : CWinThread(fn, param), deleted_(deleted) {}
    // Signals from the destructor, which lets the test see a deletion without touching the freed
    // object. The event belongs to the test and has to outlive the thread object.
    ~CProbeThread() override { ::SetEvent(deleted_); }

private:
    HANDLE deleted_;
};

UINT __cdecl CountingWorker(LPVOID pParam) {
    ++*static_cast<int*>(pParam);
    // An arbitrary non-zero result that the test can recognise as the thread's exit code.
    return 17;
}

TEST(WorkerThread, AnAutoDeleteThreadFreesItselfWhenItsFunctionReturns) {
    HANDLE deleted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int runs = 0;
    auto* thread = new CProbeThread(CountingWorker, &runs, deleted);
    ASSERT_TRUE(thread->CreateThread());
    // From CreateThread on, the object may delete itself at any moment, so the test waits on its
    // own event and not on the thread's handle.
    ASSERT_EQ(::WaitForSingleObject(deleted, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(runs, 1);

    // Without auto-delete the object stays, and the function's result is the exit code.
    ::ResetEvent(deleted);
    auto* kept = new CProbeThread(CountingWorker, &runs, deleted);
    // Must be set before the thread starts; otherwise the object could be gone before its handle
    // and exit code are read.
    kept->m_bAutoDelete = FALSE;
    ASSERT_TRUE(kept->CreateThread(CREATE_SUSPENDED));
    EXPECT_EQ(runs, 1) << "suspended";
    kept->ResumeThread();
    ASSERT_EQ(::WaitForSingleObject(kept->m_hThread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeThread(kept->m_hThread, &code);
    EXPECT_EQ(code, 17u);
    EXPECT_EQ(runs, 2);
    // A zero timeout only polls: the event is still unset after the thread has ended, so nothing
    // has deleted the object.
    EXPECT_EQ(::WaitForSingleObject(deleted, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    delete kept;
    EXPECT_EQ(::WaitForSingleObject(deleted, 0), WAIT_OBJECT_0);
    ::CloseHandle(deleted);
}

} // namespace
