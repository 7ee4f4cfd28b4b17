// CSystemTray: the program's icon in the taskbar's notification area. A single left click
// opens the skinned popup "SystemTrayLClick" above the icon (after the double-click time of
// 300 ms has passed), a double click opens the main window, a right click the skinned menu
// "SystemTrayRClick". Both popups report to the handler "SystemTray". The icon is added again
// when the shell restarts (the registered "TaskbarCreated" message).
#pragma once

#include "afx/afxwin.h"

#include <shellapi.h>

#include <string>

class CxSkinDialog;
class CxSkinMenu;

constexpr UINT kTrayIconId = 484;
constexpr UINT_PTR ID_TRAY_CLICK_TIMER = 3456;
constexpr UINT kTrayClickMs = 300;

// Screen edge of the taskbar.
namespace TaskbarEdge {
inline constexpr int Left = 0, Top = 1, Bottom = 2, Right = 3;
}

// The taskbar edge for a taskbar rectangle on a screen of width x height.
int TaskbarEdgeOf(const RECT& taskbar, int width, int height);
// Where the left popup goes: popup is the popup's window rectangle, icon the icon's; the
// popup is centred over the icon, above it (below with the taskbar at the top), and kept on
// a screen of that size: it goes to the other side of the icon when its own side has no room.
RECT PlaceTrayPopup(const RECT& popup, const RECT& icon, int edge, int screenWidth, int screenHeight);
// The 2 x 2 square around the cursor that stands for the icon when it cannot be found.
RECT CursorSquare();

class CSystemTray : public CWnd {
public:
    // The shell's Shell_NotifyIconW, replaceable by tests.
    using NotifyIconFunction = BOOL (*)(DWORD message, NOTIFYICONDATAW* data);
    static void SetNotifyIconFunction(NotifyIconFunction function);

    CSystemTray();
    ~CSystemTray() override;
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    // Creates the hidden tray window and adds the icon (tooltip cut to 127 characters); TRUE
    // when the shell took the icon.
    BOOL Create(CWnd* pParent, UINT nCallbackMessage, const std::wstring& tooltip, HICON hIcon, UINT nId);
    // Adds the icon again after HideIcon.
    void ShowIcon();
    // Removes the icon; ShowIcon can add it again.
    void HideIcon();
    // Closes both popups (posted to the tray window).
    void ClosePopups();
    // The left popup's handler refresh, when the popup exists and has one.
    void RefreshLeftPopup();

    // Icon id and mouse message of the callback message; 1 when handled.
    virtual LRESULT OnTrayNotification(WPARAM wParam, LPARAM lParam);

    BOOL IsEnabled() const { return m_bEnabled; }
    BOOL IsHidden() const { return m_bHidden; }
    const NOTIFYICONDATAW& GetIconData() const { return m_nid; }
    CxSkinDialog* GetLeftPopup() const { return m_pLeftPopup; }
    CxSkinMenu* GetMenu() const { return m_pMenu; }
    BOOL IsClickPending() const { return m_nClickTimer != 0; }
    RECT GetIconRect() const { return m_rcIcon; }
    int GetTaskbarEdge() const { return m_nTaskbarEdge; }

    // Finds the icon on the taskbar through its accessibility tree; when the icon is not
    // found there, a 2 x 2 square at the cursor. FALSE without a taskbar.
    static BOOL FindIconRect(RECT* pRect, int* pEdge);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDestroy();

    // The popups of a single and a right click.
    void ShowLeftPopup();
    void ShowMenu();
    void DestroyLeftPopup();
    void DestroyMenu();
    void StopClickTimer();

    DECLARE_MESSAGE_MAP()

private:
    BOOL Notify(DWORD message);

    BOOL m_bEnabled = FALSE;
    BOOL m_bHidden = FALSE;
    NOTIFYICONDATAW m_nid{};
    UINT_PTR m_nClickTimer = 0;
    BOOL m_bLeftDown = FALSE;
    CxSkinDialog* m_pLeftPopup = nullptr;
    CxSkinMenu* m_pMenu = nullptr;
    BOOL m_bInNotification = FALSE;
    RECT m_rcIcon{};
    int m_nTaskbarEdge = TaskbarEdge::Right;
    // The shell's version allows tray icons; the icon is re-added on a shell restart.
    BOOL m_bShellSupported = FALSE;
};
