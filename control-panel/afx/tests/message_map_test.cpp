/*
 * Sends messages to real windows and checks where they end up. Handlers write into a shared log,
 * so a test can compare the exact path: the virtual WindowProc first, then the derived map, the
 * base map and finally the default procedure. Further tests follow the tie between a window handle
 * and its object through creation, refusal and destruction, and the last one deals with owners and
 * the foreground. Tests that read the log clear it first, because earlier messages may have left
 * entries.
 */
#include "afx_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kPing = WM_APP + 1;    // handled by both classes
constexpr UINT kPong = WM_APP + 2;    // handled by the base class only
constexpr UINT kUnknown = WM_APP + 3; // handled by neither
constexpr UINT kCommand = 7;

std::vector<std::string> g_log;

class CBaseProbe : public CWnd {
public:
    int postNcDestroyCalls = 0;

protected:
    afx_msg LRESULT OnPing(WPARAM, LPARAM) { g_log.push_back("base-ping"); return 1; }
    // Doubling wParam shows both that the argument arrives and that the result gets back: 21
    // becomes 42.
    afx_msg LRESULT OnPong(WPARAM wParam, LPARAM) { g_log.push_back("base-pong"); return static_cast<LRESULT>(wParam) * 2; }
    afx_msg void OnTimer(UINT_PTR nIDEvent) { g_log.push_back("base-timer-" + std::to_string(nIDEvent)); }
    void PostNcDestroy() override { ++postNcDestroyCalls; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseProbe, CWnd)
    ON_MESSAGE(kPing, &CBaseProbe::OnPing)
    ON_MESSAGE(kPong, &CBaseProbe::OnPong)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class CDerivedProbe : public CBaseProbe {
protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Windows sends many messages of its own, so only those the tests look at are logged.
        // WM_TIMER lies below WM_APP and is not named here, which is why its expected log has no
        // "windowproc".
        if (message >= WM_APP || message == WM_SETTEXT || message == WM_COMMAND) {
            g_log.push_back("windowproc");
        }
        return CBaseProbe::WindowProc(message, wParam, lParam);
    }
    afx_msg LRESULT OnPingDerived(WPARAM, LPARAM) { g_log.push_back("derived-ping"); return 10; }
    afx_msg LRESULT OnSetText(WPARAM, LPARAM) {
        g_log.push_back("derived-settext");
        // Passes on the message being handled. Without it the handler would swallow WM_SETTEXT and
        // GetWindowText would not find the new text.
        return Default(); // the window procedure still stores the text
    }
    afx_msg void OnCommand7() { g_log.push_back("command-7"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerivedProbe, CBaseProbe)
    ON_MESSAGE(kPing, &CDerivedProbe::OnPingDerived)
    ON_MESSAGE(WM_SETTEXT, &CDerivedProbe::OnSetText)
    ON_COMMAND(kCommand, &CDerivedProbe::OnCommand7)
END_MESSAGE_MAP()

TEST(MessageMap, OwnEntryFirstThenBaseThenDefWindowProc) {
    CDerivedProbe wnd;
    ASSERT_TRUE(afx_test::CreatePopup(wnd));
    // For kPing the derived entry hides the base one, so the result is 10 and not 1. A command
    // with a handler answers 1; command 8 has none and answers 0.
    struct Case {
        UINT message;
        WPARAM wParam;
        LRESULT result;
        std::vector<std::string> log;
    } cases[] = {
        {kPing, 0, 10, {"windowproc", "derived-ping"}},
        {kPong, 21, 42, {"windowproc", "base-pong"}},
        {kUnknown, 5, 0, {"windowproc"}},
        {WM_TIMER, 3, 0, {"base-timer-3"}},
        {WM_COMMAND, MAKEWPARAM(kCommand, 0), 1, {"windowproc", "command-7"}},
        {WM_COMMAND, MAKEWPARAM(kCommand + 1, 0), 0, {"windowproc"}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        EXPECT_EQ(wnd.SendMessage(c.message, c.wParam, 0), c.result) << c.message;
        EXPECT_EQ(g_log, c.log) << c.message;
    }

    g_log.clear();
    wnd.SetWindowText(L"through Default");
    EXPECT_EQ(g_log, (std::vector<std::string>{"windowproc", "derived-settext"}));
    CString text;
    wnd.GetWindowText(text);
    EXPECT_EQ(text, L"through Default");

    g_log.clear();
    // A posted message waits in the queue, so the handler runs only when the queue is pumped.
    ASSERT_TRUE(wnd.PostMessage(kPing));
    afx_test::PumpPending();
    EXPECT_EQ(g_log, (std::vector<std::string>{"windowproc", "derived-ping"}));
    wnd.DestroyWindow();
}

TEST(MessageMap, HandleMapFollowsTheWindowLifetime) {
    CBaseProbe wnd;
    ASSERT_TRUE(afx_test::CreatePopup(wnd));
    // Kept aside because the object's m_hWnd is null once the window is destroyed.
    const HWND hWnd = wnd.m_hWnd;
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), &wnd);
    EXPECT_EQ(CWnd::FromHandle(hWnd), &wnd);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC)), AfxWndProc);

    // A window no object owns gets one temporary wrapper.
    CWnd* desktop = CWnd::GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->m_hWnd, ::GetDesktopWindow());
    EXPECT_EQ(CWnd::FromHandle(::GetDesktopWindow()), desktop);
    // The permanent map holds only windows that belong to an object; the temporary wrapper is not
    // found there.
    EXPECT_EQ(CWnd::FromHandlePermanent(::GetDesktopWindow()), nullptr);
    EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);

    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_FALSE(::IsWindow(hWnd));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(hWnd), nullptr);
    EXPECT_EQ(wnd.postNcDestroyCalls, 1);
    // With the window gone there is nothing to destroy, and the call answers FALSE.
    EXPECT_FALSE(wnd.DestroyWindow());

    HWND hScoped = nullptr;
    {
        CBaseProbe scoped;
        ASSERT_TRUE(afx_test::CreatePopup(scoped));
        hScoped = scoped.m_hWnd;
    }
    EXPECT_FALSE(::IsWindow(hScoped)) << "an object takes its window with it";
    EXPECT_EQ(CWnd::FromHandlePermanent(hScoped), nullptr);
}

class CRefusingWnd : public CWnd {
public:
    int postNcDestroyCalls = 0;

protected:
    // Windows takes -1 from WM_CREATE as a refusal, destroys the half-made window and returns a
    // null handle.
    afx_msg int OnCreate(LPCREATESTRUCT) { return -1; }
    void PostNcDestroy() override { ++postNcDestroyCalls; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRefusingWnd, CWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(MessageMap, OnCreateAnsweringMinusOneFailsTheCreation) {
    CRefusingWnd wnd;
    EXPECT_FALSE(afx_test::CreatePopup(wnd));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    // The clean-up hook runs even though creation failed, and exactly once.
    EXPECT_EQ(wnd.postNcDestroyCalls, 1);
}

// A system control class keeps its own window procedure behind the object.
class CStaticProbe : public CWnd {
protected:
    afx_msg LRESULT OnPing(WPARAM, LPARAM) { return 77; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CStaticProbe, CWnd)
    ON_MESSAGE(kPing, &CStaticProbe::OnPing)
END_MESSAGE_MAP()

TEST(MessageMap, ASystemClassIsSubclassedBehindTheObject) {
    CWnd parent;
    ASSERT_TRUE(afx_test::CreatePopup(parent));
    CStaticProbe label;
    ASSERT_TRUE(label.Create(L"STATIC", L"label text", SS_LEFT, CRect(0, 0, 50, 10), &parent, 11));
    // Answered by the object's map, while the text and control id below still come from the STATIC
    // control.
    EXPECT_EQ(label.SendMessage(kPing), 77);
    CString text;
    label.GetWindowText(text);
    EXPECT_EQ(text, L"label text");
    EXPECT_EQ(::GetDlgCtrlID(label.m_hWnd), 11);
    EXPECT_EQ(label.GetParent(), &parent);
    EXPECT_EQ(label.GetTopLevelParent(), &parent);
    // Windows destroys child windows with their parent, and the child's object has to notice and
    // drop its handle.
    parent.DestroyWindow();
    EXPECT_EQ(label.m_hWnd, nullptr) << "a child goes with its parent";
}

} // namespace

namespace {

// Shown windows 40 wide; the tests place them at x = 0, 50 and 100 so that they do not overlap. A
// popup given hWndOwner is owned by that window, not a child of it.
BOOL CreateShownPopup(CWnd& wnd, HWND hWndOwner, int x) {
    return wnd.CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP | WS_VISIBLE, x, 0, 40, 40, hWndOwner, nullptr);
}

TEST(Window, ActivateTopParentBringsTheOwnerForwardUnlessItselfIsInFront) {
    CWnd owner;
    CWnd popup;
    CWnd other;
    ASSERT_TRUE(CreateShownPopup(owner, nullptr, 0));
    ASSERT_TRUE(CreateShownPopup(popup, owner.m_hWnd, 50));
    ASSERT_TRUE(CreateShownPopup(other, nullptr, 100));
    // The climb to the top follows the owner of a popup, not only real parents.
    EXPECT_EQ(popup.GetTopLevelParent(), &owner);

    other.SetForegroundWindow();
    ASSERT_EQ(CWnd::GetForegroundWindow(), &other);
    popup.ActivateTopParent();
    EXPECT_EQ(CWnd::GetForegroundWindow(), &owner);

    // With the popup itself in front, the call must leave the foreground alone and not jump to the
    // owner.
    popup.SetForegroundWindow();
    ASSERT_EQ(CWnd::GetForegroundWindow(), &popup);
    popup.ActivateTopParent();
    EXPECT_EQ(CWnd::GetForegroundWindow(), &popup);

    EXPECT_TRUE(popup.ModifyStyleEx(0, WS_EX_LAYERED));
    EXPECT_FALSE(popup.ModifyStyleEx(0, WS_EX_LAYERED)) << "unchanged";
    EXPECT_TRUE(popup.GetExStyle() & WS_EX_LAYERED);
    EXPECT_TRUE(popup.ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_EQ(popup.GetStyle() & (WS_SYSMENU | WS_MINIMIZEBOX), static_cast<DWORD>(WS_SYSMENU | WS_MINIMIZEBOX));
    other.DestroyWindow();
    // Takes the owned popup down too, so that one needs no call of its own.
    owner.DestroyWindow();
}

} // namespace
