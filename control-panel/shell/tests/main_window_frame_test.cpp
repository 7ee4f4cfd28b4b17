// The main window's frame: the layered image covers the whole window, so the client area (where
// mouse input is reported) must be the whole window too, or every click lands off what is drawn.
#include "main_dialog_fixture.h"

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

TEST_F(MainDialog, TheClientAreaIsTheWholeDrawnWindow) {
    Open();
    ASSERT_NE(dlg->m_hWnd, nullptr);
    RECT window{}, client{};
    ::GetWindowRect(dlg->m_hWnd, &window);
    ::GetClientRect(dlg->m_hWnd, &client);
    POINT origin{0, 0};
    ::ClientToScreen(dlg->m_hWnd, &origin);
    EXPECT_EQ(origin.x, window.left);
    EXPECT_EQ(origin.y, window.top);
    EXPECT_EQ(client.right, window.right - window.left);
    EXPECT_EQ(client.bottom, window.bottom - window.top);
    EXPECT_EQ(::GetWindowLongPtrW(dlg->m_hWnd, GWL_STYLE) & WS_CAPTION, 0);
    // The title a second start finds the window by is still set.
    wchar_t caption[64] = {};
    ::GetWindowTextW(dlg->m_hWnd, caption, 64);
    EXPECT_STREQ(caption, L"Main Dialog Test");
}

} // namespace
