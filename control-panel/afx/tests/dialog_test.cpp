/*
 * Tests the modal loop and the modeless life of CDialog. CProbeDialog and CPopupProbe append their
 * calls to the shared g_log, which tests that compare it clear first, and the expected vectors fix
 * the order of data exchange, initialisation, key filtering and showing. Most tests post messages
 * from the onInit hook, so these wait in the queue until DoModal's loop starts and then end the
 * dialog with a known code.
 */
#include "afx_test_support.h"
#include "afx_test_ids.h"

#include "afx/afx_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr UINT kDestroyMe = WM_APP + 10;
// The command id differs from the code 42 its handler passes to EndDialog, so a test can tell
// which of the two DoModal returned.
constexpr UINT kEndWith42 = 4242;

std::vector<std::string> g_log;

class CProbeDialog : public CDialog {
public:
    CProbeDialog(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {}
    std::function<void(CProbeDialog&)> onInit;
    bool endOnShow = false;
    int postNcDestroyCalls = 0;

    BOOL OnInitDialog() override {
        // The base call comes first because it runs the data exchange; that is why "load" stands
        // before "init" in the expected logs.
        CDialog::OnInitDialog();
        g_log.push_back("init");
        if (onInit) {
            onInit(*this);
        }
        return TRUE;
    }
    // m_bSaveAndValidate tells the direction: true when values go from the controls to the
    // members, false when the controls are filled.
    void DoDataExchange(CDataExchange* pDX) override { g_log.push_back(pDX->m_bSaveAndValidate ? "save" : "load"); }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYDOWN) {
            g_log.push_back("dialog-pretranslate");
        }
        // Passing the message on matters: the base class turns the Escape key into a cancel.
        return CDialog::PreTranslateMessage(pMsg);
    }

protected:
    afx_msg void OnEndWith42() { EndDialog(42); }
    afx_msg LRESULT OnDestroyMe(WPARAM, LPARAM) { DestroyWindow(); return 0; }
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus) {
        CDialog::OnShowWindow(bShow, nStatus);
        if (bShow && endOnShow) {
            g_log.push_back("shown");
            // Ends the dialog from within the show message, so the result 5 proves that the window
            // was shown.
            EndDialog(5);
        }
    }
    void PostNcDestroy() override { ++postNcDestroyCalls; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeDialog, CDialog)
    ON_COMMAND(kEndWith42, &CProbeDialog::OnEndWith42)
    ON_MESSAGE(kDestroyMe, &CProbeDialog::OnDestroyMe)
    ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

TEST(ModalDialog, APostedCommandEndsTheLoopWithItsCode) {
    // Pairs each command with the expected result and log. IDOK is the one case with "save", since
    // accepting reads the controls back while the other two leave them alone.
    struct Case {
        UINT command;
        INT_PTR result;
        std::vector<std::string> log;
    } cases[] = {
        {IDOK, IDOK, {"load", "init", "save"}},
        {IDCANCEL, IDCANCEL, {"load", "init"}},
        {kEndWith42, 42, {"load", "init"}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        CProbeDialog dlg(IDD_TEST_MAIN, nullptr);
        // Kept apart from the object, whose own m_hWnd is null by the time DoModal returns.
        HWND hWnd = nullptr;
        dlg.onInit = [&](CProbeDialog& d) {
            hWnd = d.m_hWnd;
            d.PostMessage(WM_COMMAND, MAKEWPARAM(c.command, 0), 0);
        };
        EXPECT_EQ(dlg.DoModal(), c.result) << c.command;
        EXPECT_EQ(g_log, c.log) << c.command;
        EXPECT_FALSE(::IsWindow(hWnd)) << "DoModal destroys the window";
        EXPECT_EQ(dlg.m_hWnd, nullptr);
    }
}

TEST(ModalDialog, EscapeEndsItWithCancel) {
    g_log.clear();
    CProbeDialog dlg(IDD_TEST_MAIN, nullptr);
    // The key is posted, so it passes through the loop's PreTranslateMessage step; a sent message
    // would bypass it.
    dlg.onInit = [](CProbeDialog& d) { d.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0x00010001); };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(g_log, (std::vector<std::string>{"load", "init", "dialog-pretranslate"}));
}

// Wrappers of windows no object owns, made while a message is handled, are freed once the
// loop is idle; until then they stay valid.
CProbeDialog* g_pIdleDialog = nullptr;
// Globals, because a timer callback gets no pointer to the test's locals. This one holds the
// number of temporary wrappers just after they are made, the next one the number at the latest
// tick.
size_t g_tempsInHandler = 0;
size_t g_tempsAfterIdle = 0;

int g_ticks = 0;

// Ticks until the queue was found empty once between two ticks (at most 100).
void CALLBACK CheckTemporariesAfterIdle(HWND, UINT, UINT_PTR id, DWORD) {
    g_tempsAfterIdle = afx_detail::GetThreadState().tempWnds.objects.size();
    // Ticks are counted only while wrappers remain. After 100 the dialog ends anyway, and the
    // non-zero count fails the test instead of hanging it.
    if (g_tempsAfterIdle != 0 && ++g_ticks < 100) {
        return;
    }
    ::KillTimer(g_pIdleDialog->m_hWnd, id);
    g_pIdleDialog->EndDialog(7);
}

TEST(ModalDialog, TemporaryWrappersOfForeignWindowsAreFreedWhenTheLoopIsIdle) {
    g_log.clear();
    CProbeDialog dlg(IDD_TEST_MAIN, nullptr);
    std::vector<HWND> foreign;
    g_pIdleDialog = &dlg;
    dlg.onInit = [&foreign](CProbeDialog& d) {
        for (int i = 0; i < 20; ++i) {
            // Made with the bare API call, so no CWnd object owns the window and FromHandle has to
            // supply a temporary wrapper.
            HWND h = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            foreign.push_back(h);
            CWnd* pWrapper = CWnd::FromHandle(h);
            EXPECT_EQ(pWrapper->m_hWnd, h);
        }
        g_tempsInHandler = afx_detail::GetThreadState().tempWnds.objects.size();
        ::SetTimer(d.m_hWnd, 9, 20, &CheckTemporariesAfterIdle);
    };
    EXPECT_EQ(dlg.DoModal(), 7);
    // At least 20 and not exactly 20, since other windows met while the dialog starts may have
    // wrappers as well.
    EXPECT_GE(g_tempsInHandler, 20u);
    EXPECT_EQ(g_tempsAfterIdle, 0u);
    // Freeing a wrapper leaves its window alive, so the test has to destroy these itself.
    for (HWND h : foreign) {
        ::DestroyWindow(h);
    }
}

TEST(ModalDialog, EndDialogInOnInitDialogSkipsTheLoop) {
    g_log.clear();
    CProbeDialog dlg(IDD_TEST_MAIN, nullptr);
    dlg.onInit = [](CProbeDialog& d) {
        // The dialog is ended before the loop starts, so DoModal has to notice this and return 9
        // straight away.
        d.EndDialog(9);
        d.PostMessage(WM_COMMAND, IDOK, 0); // never handled: the loop does not run
    };
    EXPECT_EQ(dlg.DoModal(), 9);
    EXPECT_EQ(g_log, (std::vector<std::string>{"load", "init"}));
    // Clears what this test left in the thread's queue, so that it cannot reach the next test's
    // loop.
    afx_test::PumpPending();
}

TEST(ModalDialog, DestroyingTheMainDialogEndsTheLoopAndClearsTheMainWindow) {
    CWinApp app(L"afx dialog test");
    CProbeDialog dlg(IDD_TEST_MAIN, nullptr);
    app.m_pMainWnd = &dlg;
    dlg.onInit = [&](CProbeDialog& d) {
        EXPECT_EQ(AfxGetMainWnd(), &d);
        // The dialog destroys its window without calling EndDialog, which is why DoModal is
        // expected to give -1.
        d.PostMessage(kDestroyMe);
    };
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(dlg.postNcDestroyCalls, 1);
    MSG msg;
    // Filters for WM_QUIT alone. One left in the queue would end the loop of the next dialog this
    // thread shows.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "no Run loop to end";
}

TEST(ModalDialog, AHiddenTemplateIsShownWhenTheQueueRunsEmpty) {
    g_log.clear();
    CProbeDialog dlg(IDD_TEST_POPUP, nullptr);
    // The dialog ends itself as soon as it is shown; no command is posted, because a busy queue
    // would delay the showing.
    dlg.endOnShow = true;
    // Starts as true so that the check fails if onInit never runs.
    bool visibleAtInit = true;
    dlg.onInit = [&](CProbeDialog& d) { visibleAtInit = d.IsWindowVisible(); };
    EXPECT_EQ(dlg.DoModal(), 5);
    EXPECT_FALSE(visibleAtInit);
    EXPECT_EQ(g_log, (std::vector<std::string>{"load", "init", "shown"}));
}

TEST(ModalDialog, TheOwnerIsDisabledWhileTheLoopRuns) {
    CWnd owner;
    ASSERT_TRUE(afx_test::CreatePopup(owner));
    // Uses the template that starts hidden; the cancel is already queued when the loop begins.
    CProbeDialog dlg(IDD_TEST_POPUP, &owner);
    BOOL ownerEnabled = TRUE;
    HWND dialogOwner = nullptr;
    dlg.onInit = [&](CProbeDialog& d) {
        // Read while the dialog is up, as the owner is expected to be enabled again once DoModal
        // returns.
        ownerEnabled = owner.IsWindowEnabled();
        // GW_OWNER asks for the owner in particular, whereas GetParent can mean either a parent or
        // an owner.
        dialogOwner = ::GetWindow(d.m_hWnd, GW_OWNER);
        d.PostMessage(WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_EQ(dialogOwner, owner.m_hWnd);
    EXPECT_TRUE(owner.IsWindowEnabled());
    owner.DestroyWindow();
}

// A popup owned by the dialog, as the skin menu and the drop list are.
class CPopupProbe : public CWnd {
public:
    // The value PreTranslateMessage returns for a key: TRUE stops the message there, FALSE lets it
    // go on to the dialog and then to the window.
    BOOL swallow = FALSE;
    CDialog* dialog = nullptr;

    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYDOWN) {
            g_log.push_back("popup-pretranslate");
            // Posted, so it queues behind the key now being handled and the dialog ends only after
            // that key has taken its full path.
            dialog->PostMessage(WM_COMMAND, kEndWith42, 0);
            return swallow;
        }
        return FALSE;
    }

protected:
    afx_msg void OnKeyDown(UINT nChar, UINT, UINT) { g_log.push_back("popup-keydown-" + std::to_string(nChar)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPopupProbe, CWnd)
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

TEST(ModalDialog, AnOwnedPopupSeesItsKeysBeforeTheDialog) {
    // With swallow off, the key visits the popup's filter, the dialog's filter and then the
    // popup's handler, which logs 65 for 'A'. With it on, the popup's filter is the last to see
    // it.
    struct Case {
        BOOL swallow;
        std::vector<std::string> log;
    } cases[] = {
        {FALSE, {"load", "init", "popup-pretranslate", "dialog-pretranslate", "popup-keydown-65"}},
        {TRUE, {"load", "init", "popup-pretranslate"}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        CProbeDialog dlg(IDD_TEST_MAIN, nullptr);
        // Declared after the dialog it points to, so it is destroyed first.
        CPopupProbe popup;
        popup.swallow = c.swallow;
        popup.dialog = &dlg;
        dlg.onInit = [&](CProbeDialog& d) {
            ASSERT_TRUE(afx_test::CreatePopup(popup, d.m_hWnd));
            popup.PostMessage(WM_KEYDOWN, 'A', 0x001E0001);
        };
        EXPECT_EQ(dlg.DoModal(), 42);
        EXPECT_EQ(g_log, c.log) << "swallow " << c.swallow;
        EXPECT_EQ(popup.m_hWnd, nullptr) << "owned popups go with the dialog";
    }
}

TEST(ModelessDialog, CreateRunsOnInitDialogAndDestroyEndsIt) {
    g_log.clear();
    CProbeDialog dlg(IDD_TEST_POPUP, nullptr);
    ASSERT_TRUE(dlg.Create(IDD_TEST_POPUP));
    // No messages were pumped in between, so OnInitDialog must have run inside Create.
    EXPECT_EQ(g_log, (std::vector<std::string>{"load", "init"}));
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_hWnd), &dlg);
    CRect rc;
    dlg.GetClientRect(&rc);
    EXPECT_GT(rc.Width(), 0);
    // The object still holds its first window, so a second Create is refused and the checks below
    // apply to the first.
    EXPECT_FALSE(dlg.Create(IDD_TEST_POPUP)) << "one window per object";
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.postNcDestroyCalls, 1);

    // No template has the id 999, so DoModal fails before there is a window and returns -1.
    CProbeDialog missing(999, nullptr);
    EXPECT_EQ(missing.DoModal(), -1) << "no such template";
}

TEST(ModelessDialog, CenterWindowPlacesItOverItsVisibleOwner) {
    CWnd owner;
    // Visible, unlike the other owners here. It spans 100 to 500 across and 100 to 400 down, so
    // its centre is (300, 250).
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    CProbeDialog dlg(IDD_TEST_POPUP, &owner);
    ASSERT_TRUE(dlg.Create(IDD_TEST_POPUP, &owner));
    dlg.CenterWindow();
    CRect rcOwner;
    CRect rcDlg;
    owner.GetWindowRect(&rcOwner);
    dlg.GetWindowRect(&rcDlg);
    // One pixel of tolerance, because halving an odd width or height rounds.
    EXPECT_LE(std::abs(rcDlg.CenterPoint().x - rcOwner.CenterPoint().x), 1);
    EXPECT_LE(std::abs(rcDlg.CenterPoint().y - rcOwner.CenterPoint().y), 1);
    dlg.DestroyWindow();
    owner.DestroyWindow();
}

} // namespace
