// CVeltraneDlg: the program's main window. A skinned dialog showing "MainWindow.dvl" whose
// behaviour lives in the attached main window handler (IMainHandler); the dialog itself owns
// the start-up after the window exists, the private messages through which pages, panels, the
// tray and the device talk to the main window, the commands of the title buttons and the tray
// menu, the open child dialogs, hiding to the tray and exiting, the refresh timer, the tray
// icon, the start flags of the first and of a forwarded start, full-screen tracking, and the
// device side: the library callback, device arrival and removal and the pre-Vista mixer.
//
// The library callback runs on the library's thread. It only posts to the dialog (each kind
// of message at most once while one waits, the end-of-sound reports one by one) and sets the
// refresh-pending flag; every handler call runs here on the UI thread.
#pragma once

#include "IMainHandler.h"
#include "UIDialog.h"
#include "VeltraneApp.h"

#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CSystemTray;

constexpr UINT_PTR ID_REFRESH_TIMER = 1234;
constexpr UINT kRefreshTimerMs = 500;
// The wait for a device's endpoints to settle after it arrived.
constexpr DWORD kDeviceArrivalSettleMs = 500;

class CVeltraneDlg : public CUIDialog, public IMainDialog, public IChildDialogHost {
public:
    explicit CVeltraneDlg(CWnd* pParent = nullptr);
    ~CVeltraneDlg() override;

    // The configuration library's event callback (any thread).
    static void OnDriverEvent(void* context, void* detail, uint32_t event, uint32_t flags);
    // Posts the message unless one of its kind still waits in the queue (any thread).
    BOOL PostUniqueMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // The refresh timer refreshes what changed at its next tick (any thread).
    static void RequestStatusRefresh() { s_bRefreshPending = 1; }

    // IMainDialog
    void ShowTrayIcon(int show) override;
    // IChildDialogHost
    void AddChildDialog(CUIDialog* pDialog) override;
    void RemoveChildDialog(CUIDialog* pDialog) override;

    // A child dialog of that skin name is open; FALSE for an empty name.
    BOOL IsDialogOpen(const std::wstring& name) const;
    // Closes every child dialog, the last opened first.
    void CloseChildDialogs();
    const std::vector<CUIDialog*>& GetChildDialogs() const { return m_arrChildDialogs; }

    // Applies start flags in the order 32, 2, 4, 16, 8.
    void HandleStartupFlags(uint32_t flags);

    // The commands.
    void HideToTray();
    void MinimizeWindow();
    void ShowMainWindow();
    void ShowWelcomeDialog();
    void ShowSettingsDialog();
    void OnAppClose();
    void ExitApplication();

    // Device arrival (1) or removal (0) on the UI thread.
    void OnDeviceChanged(BOOL bArrival, WPARAM wParam, LPARAM lParam);
    // Closes the library's ASIO panel windows owned by this dialog.
    void CloseAsioPanelWindows();
    // Before Vista.
    BOOL OpenMixer();
    void CloseMixer();
    BOOL RegisterAudioInterfaceNotification();

    void RefreshLayeredWindow() override;

    // The attached main window handler; null when the handler attached is none.
    IMainHandler* GetMainHandler() const;
    CSystemTray* GetSystemTray() const { return m_pSystemTray; }
    UINT GetTrayMessage() const { return m_nTrayMessage; }
    BOOL IsRefreshTimerRunning() const { return m_nRefreshTimer != 0; }
    BOOL IsHidingToTray() const { return m_bHidingToTray; }
    BOOL IsWelcomePending() const { return m_bWelcomePending; }
    BOOL IsFullScreen() const { return m_bFullScreen; }

    // Set once by ExitApplication; the library callback ignores every event from then on.
    static std::atomic<LONG> s_bExiting;
    // Set by RequestStatusRefresh, consumed by the refresh timer.
    static std::atomic<LONG> s_bRefreshPending;
    // "winmm_devicechange", before Vista only.
    static UINT s_nWinmmDeviceChange;

protected:
    void DoDataExchange(CDataExchange*) override {}
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnDestroy();
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);

    DECLARE_MESSAGE_MAP()

private:
    // The private and registered messages; TRUE when the message was one of them.
    void HandlePrivateMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInstanceMessage(WPARAM wParam);
    void OnRefreshTimer();
    void OnDeviceChange(WPARAM wParam, LPARAM lParam);
    void OnMixerChange();
    void OnVolumeChanged();
    void OnDeviceRemoved();
    void OnDeviceArrived();

    HICON m_hIcon = nullptr;
    HICON m_hTrayIcon = nullptr;
    CSystemTray* m_pSystemTray = nullptr;
    UINT m_nTrayMessage = 0;
    UINT m_nMixerDevices = 0;
    HMIXER m_hMixer = nullptr;
    MIXERCAPSW m_MixerCaps{};
    HDEVNOTIFY m_hDeviceNotify = nullptr;
    UINT_PTR m_nRefreshTimer = 0;
    BOOL m_bWelcomePending = FALSE;
    BOOL m_bHidingToTray = FALSE;
    BOOL m_bFullScreen = FALSE;
    std::vector<CUIDialog*> m_arrChildDialogs;
    BOOL m_bTrayIconLoadedFromFile = FALSE;
    BOOL m_bAppBarRegistered = FALSE;
};
