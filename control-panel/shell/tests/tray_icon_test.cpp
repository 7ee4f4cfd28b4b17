// The tray icon: adding and removing it, its tooltip, a shell restart, the clicks and the
// placing of the left popup, the right-click menu without an ASIO item on devices without the
// panel, and the icon going at exit.
#include "main_dialog_fixture.h"

#include "skin/SkinMenu.h"

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

UINT TaskbarCreated() { return ::RegisterWindowMessageW(L"TaskbarCreated"); }

TEST(TrayPlacement, TheTaskbarEdgeFollowsItsRectangle) {
    struct Case {
        RECT taskbar;
        int edge;
    } cases[] = {
        {{0, 0, 40, 768}, TaskbarEdge::Left},     {{0, 0, 1024, 30}, TaskbarEdge::Top},
        {{0, 738, 1024, 768}, TaskbarEdge::Bottom}, {{984, 0, 1024, 768}, TaskbarEdge::Right},
        // Straddling the middle both ways: the default.
        {{0, 0, 1024, 768}, TaskbarEdge::Right},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TaskbarEdgeOf(c.taskbar, 1024, 768), c.edge)
            << c.taskbar.left << "," << c.taskbar.top << "," << c.taskbar.right << "," << c.taskbar.bottom;
    }
}

TEST(TrayPlacement, ThePopupIsCentredOnTheIconAndKeptOnTheScreen) {
    const RECT popup{0, 0, 250, 96};
    struct Case {
        RECT icon;
        int edge;
        RECT placed;
    } cases[] = {
        // Above the icon, 2 pixels apart, centred.
        {{500, 740, 516, 756}, TaskbarEdge::Bottom, {383, 642, 633, 738}},
        // Below it with the taskbar at the top.
        {{500, 4, 516, 20}, TaskbarEdge::Top, {383, 22, 633, 118}},
        // Too far left: starts at 1; too far right: ends at the screen width - 1.
        {{10, 740, 26, 756}, TaskbarEdge::Left, {1, 642, 251, 738}},
        {{1010, 740, 1022, 756}, TaskbarEdge::Right, {773, 642, 1023, 738}},
        // No room above (the cursor square near the top): below it; no room below: above.
        {{100, 4, 102, 6}, TaskbarEdge::Right, {1, 8, 251, 104}},
        {{500, 700, 516, 716}, TaskbarEdge::Top, {383, 602, 633, 698}},
    };
    for (const Case& c : cases) {
        const RECT p = PlaceTrayPopup(popup, c.icon, c.edge, 1024, 768);
        EXPECT_EQ(p.left, c.placed.left);
        EXPECT_EQ(p.top, c.placed.top);
        EXPECT_EQ(p.right, c.placed.right);
        EXPECT_EQ(p.bottom, c.placed.bottom);
    }
}

using TrayIcon = MainDialog;

TEST_F(TrayIcon, FollowsTheSettingAndComesBackAfterAShellRestart) {
    theApp.m_pSetting->m_nSystemTray = 0;
    Open();
    EXPECT_EQ(dlg->GetSystemTray(), nullptr);
    EXPECT_TRUE(g_Tray.messages.empty());

    // The settings dialog switches the setting on.
    theApp.m_pSetting->SetSystemTrayEnabled(1);
    ASSERT_NE(dlg->GetSystemTray(), nullptr);
    EXPECT_EQ(g_Tray.messages, (std::vector<DWORD>{NIM_ADD}));
    EXPECT_EQ(g_Tray.last.uID, kTrayIconId);
    EXPECT_EQ(g_Tray.last.uCallbackMessage, dlg->GetTrayMessage());
    EXPECT_EQ(g_Tray.last.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_STREQ(g_Tray.last.szTip, L"Main Dialog Test");

    ::SendMessageW(TrayWindow(), TaskbarCreated(), 0, 0);
    EXPECT_EQ(g_Tray.messages, (std::vector<DWORD>{NIM_ADD, NIM_ADD}));
    // Hidden: a restart leaves it out; shown again: in.
    dlg->ShowTrayIcon(0);
    dlg->ShowTrayIcon(0);
    ::SendMessageW(TrayWindow(), TaskbarCreated(), 0, 0);
    EXPECT_EQ(g_Tray.messages, (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_DELETE}));
    dlg->ShowTrayIcon(1);
    EXPECT_EQ(g_Tray.Count(NIM_ADD), 3u);

    // Exit takes the icon away.
    ::SendMessageW(dlg->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    EXPECT_EQ(dlg->m_hWnd, nullptr);
    EXPECT_EQ(g_Tray.messages.back(), static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(g_Tray.Count(NIM_DELETE), 2u);
}

TEST_F(TrayIcon, AShellThatRefusedTheIconGetsItWhenItRestarts) {
    g_Tray.answer = FALSE;
    Open();
    CSystemTray* tray = dlg->GetSystemTray();
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->IsEnabled());
    // Disabled: hiding and showing reach no shell.
    dlg->ShowTrayIcon(0);
    dlg->ShowTrayIcon(1);
    EXPECT_EQ(g_Tray.messages.size(), 1u);
    g_Tray.answer = TRUE;
    ::SendMessageW(TrayWindow(), TaskbarCreated(), 0, 0);
    EXPECT_TRUE(tray->IsEnabled());
    dlg->ShowTrayIcon(0);
    EXPECT_EQ(g_Tray.messages, (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_DELETE}));
}

TEST_F(TrayIcon, ALongTooltipIsCut) {
    (*theApp.m_pLanguageText)[L"ml_Main_TrayMenu_SystemTray"] = std::wstring(200, L'x');
    Open();
    EXPECT_EQ(std::wstring(g_Tray.last.szTip), std::wstring(127, L'x'));
}

TEST_F(TrayIcon, ClicksOpenThePopupTheWindowOrNothing) {
    Open();
    CSystemTray* tray = dlg->GetSystemTray();
    ASSERT_NE(tray, nullptr);
    const UINT message = dlg->GetTrayMessage();
    auto mouse = [&](UINT what, WPARAM id = kTrayIconId) { return ::SendMessageW(TrayWindow(), message, id, what); };

    // A release whose press was not seen, and another icon's clicks: nothing.
    mouse(WM_LBUTTONUP);
    EXPECT_EQ(mouse(WM_LBUTTONDOWN, kTrayIconId + 1), 0);
    mouse(WM_LBUTTONUP, kTrayIconId + 1);
    EXPECT_FALSE(tray->IsClickPending());

    // A double click opens the main window and never the popup.
    ::ShowWindow(dlg->m_hWnd, SW_HIDE);
    log->Clear();
    mouse(WM_LBUTTONDOWN);
    mouse(WM_LBUTTONUP);
    EXPECT_TRUE(tray->IsClickPending());
    mouse(WM_LBUTTONDBLCLK);
    EXPECT_FALSE(tray->IsClickPending());
    EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), 1u);
    EXPECT_TRUE(Visible());
    skin_test::PumpFor(450);
    EXPECT_EQ(tray->GetLeftPopup(), nullptr);

    // A right press cancels a pending single click.
    mouse(WM_LBUTTONDOWN);
    mouse(WM_LBUTTONUP);
    mouse(WM_RBUTTONDOWN);
    EXPECT_FALSE(tray->IsClickPending());
    skin_test::PumpFor(450);
    EXPECT_EQ(tray->GetLeftPopup(), nullptr);

    // A single click shows the popup after the double-click time.
    mouse(WM_LBUTTONDOWN);
    mouse(WM_LBUTTONUP);
    skin_test::PumpFor(150);
    EXPECT_EQ(tray->GetLeftPopup(), nullptr);
    ASSERT_TRUE(skin_test::PumpUntil(1000, [&] { return tray->GetLeftPopup() != nullptr; }));
    EXPECT_TRUE(::IsWindowVisible(tray->GetLeftPopup()->m_hWnd));

    // Wherever the click is, and with no taskbar to find the icon in, the popup opens by the
    // cursor and lies on the screen.
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    for (const POINT at : {POINT{4, 4}, POINT{width / 2, height / 2}, POINT{width - 3, height - 3}}) {
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));
        mouse(WM_LBUTTONDOWN);
        mouse(WM_LBUTTONUP);
        ASSERT_TRUE(skin_test::PumpUntil(1000, [&] { return !tray->IsClickPending(); }));
        ASSERT_NE(tray->GetLeftPopup(), nullptr);
        RECT popup{};
        ::GetWindowRect(tray->GetLeftPopup()->m_hWnd, &popup);
        EXPECT_GE(popup.left, 0) << at.x << "," << at.y;
        EXPECT_GE(popup.top, 0) << at.x << "," << at.y;
        EXPECT_LE(popup.right, width) << at.x << "," << at.y;
        EXPECT_LE(popup.bottom, height) << at.x << "," << at.y;
        // By the cursor: the cursor is within the popup's width and just above or below it.
        EXPECT_LE(popup.left, at.x + 2);
        EXPECT_GE(popup.right, at.x);
        EXPECT_TRUE((popup.bottom <= at.y && popup.bottom >= at.y - 8) || (popup.top >= at.y && popup.top <= at.y + 8))
            << popup.top << ".." << popup.bottom << " at " << at.y;
    }

    // The main window moving off screen closes it.
    ::SetWindowPos(dlg->m_hWnd, nullptr, -32000, -32000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    skin_test::PumpMessages();
    EXPECT_TRUE(tray->GetLeftPopup() == nullptr || tray->GetLeftPopup()->m_hWnd == nullptr);
    EXPECT_GE(log->Count(L"CloseDeviceListMenu"), 1u);
}

TEST_F(TrayIcon, TheMenuOffersAsioOnlyWithTheDevicesPanel) {
    std::set<bool> seen;
    for (const wchar_t* scenario : {L"Pemblor.scenario", L"Minimal.scenario", L"Stereo.scenario"}) {
        SCOPED_TRACE(shell_test::Narrow(scenario));
        ASSERT_EQ(Hook(std::wstring(L"load ") + scenario), 0);
        Driver()->EnumerateEndpoints();
        Open();
        const bool offered = Driver()->GetDefaultRenderFeatureBit() != 0;
        seen.insert(offered);
        ::SendMessageW(TrayWindow(), dlg->GetTrayMessage(), kTrayIconId, WM_RBUTTONUP);
        CxSkinMenu* menu = dlg->GetSystemTray()->GetMenu();
        ASSERT_NE(menu, nullptr);
        bool asio = false;
        for (int i = 0; i < menu->GetItemCount(); ++i) {
            asio = asio || menu->GetItem(i)->GetName() == L"ASIO";
        }
        EXPECT_EQ(asio, offered);
        EXPECT_GT(menu->GetItemCount(), 5);
        Close();
    }
    // Both roads were taken.
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
