/*
 * Drives a real tooltip control through the life of its tools: add, read, change, remove. One tool
 * has a fixed text; the other asks its owner window, which answers from its WM_NOTIFY handler and
 * counts the requests.
 */
#include "afx_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Answers the tooltip's text requests for callback tools.
class CToolOwner : public CWnd {
public:
    int requests = 0;

protected:
    afx_msg LRESULT OnNotify(WPARAM, LPARAM lParam) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        if (info->hdr.code == TTN_GETDISPINFOW) {
            ++requests;
            lstrcpynW(info->szText, (L"row " + std::to_wstring(info->hdr.idFrom)).c_str(), 80);
            // Points into the structure itself, since the string built above is gone after its
            // statement. szText has room for 80 characters, terminator included.
            info->lpszText = info->szText;
        }
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CToolOwner, CWnd)
    ON_MESSAGE(WM_NOTIFY, &CToolOwner::OnNotify)
END_MESSAGE_MAP()

std::wstring ToolText(CToolTipCtrl& tip, CWnd& owner, UINT_PTR id) {
    wchar_t buffer[128] = {};
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // The control finds a tool by the pair of window and id, so both must match those given to
    // AddTool.
    ti.hwnd = owner.m_hWnd;
    ti.uId = id;
    ti.lpszText = buffer;
    tip.SendMessage(TTM_GETTEXTW, 128, reinterpret_cast<LPARAM>(&ti));
    return buffer;
}

TEST(ToolTipCtrl, ToolsPerRectangleWithFixedAndCallbackTexts) {
    CToolOwner owner;
    ASSERT_TRUE(afx_test::CreatePopup(owner));
    CToolTipCtrl tip;
    ASSERT_TRUE(tip.Create(&owner));
    wchar_t cls[64] = {};
    ::GetClassNameW(tip.m_hWnd, cls, 64);
    EXPECT_STREQ(cls, TOOLTIPS_CLASSW);
    EXPECT_EQ(::GetWindow(tip.m_hWnd, GW_OWNER), owner.m_hWnd);
    tip.Activate(TRUE);

    const CRect first(0, 0, 20, 10);
    const CRect second(0, 10, 20, 20);
    ASSERT_TRUE(tip.AddTool(&owner, L"first row", &first, 1));
    ASSERT_TRUE(tip.AddTool(&owner, LPSTR_TEXTCALLBACKW, &second, 2));
    EXPECT_EQ(tip.GetToolCount(), 2);
    EXPECT_EQ(ToolText(tip, owner, 1), L"first row");
    EXPECT_EQ(ToolText(tip, owner, 2), L"row 2");
    // Only the callback tool asked its owner, once, for the text read above; the fixed text needed
    // no request.
    EXPECT_EQ(owner.requests, 1);

    tip.UpdateTipText(L"changed", &owner, 1);
    EXPECT_EQ(ToolText(tip, owner, 1), L"changed");
    tip.DelTool(&owner, 1);
    EXPECT_EQ(tip.GetToolCount(), 1);
    tip.DelTool(&owner, 2);
    EXPECT_EQ(tip.GetToolCount(), 0);

    // Built by hand at (5, 5), a point inside the first tool's former rectangle.
    MSG move{owner.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), static_cast<DWORD>(::GetMessageTime()), {5, 5}};
    tip.RelayEvent(&move); // no tool left: nothing to show
    EXPECT_FALSE(tip.IsWindowVisible());
    owner.DestroyWindow();
    EXPECT_EQ(tip.m_hWnd, nullptr) << "an owned tooltip goes with its owner";
}

} // namespace
