// IMainHandler: what the main dialog, the pages, the panels and the tray popups ask of the main
// window handler. The handler attached to the main dialog (factory name "MainWindow") offers it
// as a further base; callers reach it with
//     dynamic_cast<IMainHandler*>(handler)
// on the handler of the main dialog (CBaseHandler::GetMainHandler from a page).
//
// Everything here runs on the UI thread. Other threads post to the main dialog instead.
#pragma once

#include "markup/EmbedHandlers.h"

#include <windows.h>

#include <string>

class IMainHandler : public IStartDevicePageHost {
public:
    // The feature operations, in slot order.

    // Title buttons.
    virtual void ShowInfoDialog() = 0;
    virtual void ShowSettingsDialog() = 0;
    virtual void OpenMainWindow() = 0;
    virtual void MinimizeWindow() = 0;
    // Hides to the tray with the SystemTray setting on, else closes the program.
    virtual void CloseWindow() = 0;
    virtual void ShowAsioPanel() = 0;
    // The same operation as IHandler::OnDeviceNotify: a private device message (0 with the
    // library's flags value) or the HID notification (5120 with its code).
    virtual void OnDeviceNotify(UINT nMessage, UINT nCode) = 0;
    virtual void OpenUrl(const std::wstring& url) = 0;
    // nPanel: 1 the status panel, 2 the profile panel.
    virtual void SwitchPanel(UINT nPanel, BOOL bAnimate) = 0;
    // After a write: a control name of the current endpoint or an "%s.%s" status key (endpoint
    // type name, control name); null refreshes without a key. bFlag: 1 from a page write.
    virtual void UpdateStatus(const wchar_t* pszName, BOOL bFlag) = 0;
    // The master volume of the seven output endpoint types, 0.0 to 1.0.
    virtual float GetMasterVolume() = 0;

    // Device pages and the page cache.

    // Shows the page (endpoint type name + page kind, or "PanelLEDLight"); bForce reloads the
    // page shown even when it is the same or kept loaded.
    virtual void SwitchDevicePage(const std::wstring& pageName, BOOL bForce) = 0;
    // Loads the start page when no page was loaded yet (after a device arrival).
    virtual void ShowStartPageIfNone() = 0;
    // Refreshes the page shown, or replaces it when its endpoint is no longer active.
    virtual void RefreshCurrentPage() = 0;
    virtual void RefreshVirtualPages() = 0;
    // Drops the cached pages and loads the page shown again (a new language).
    virtual void ReloadPages() = 0;
    // The endpoint's "Setting" page; nEndpointType as in EndpointType.
    virtual void OpenSettingPage(UINT nEndpointType) = 0;
    // The endpoint's surround page, when the device offers one.
    virtual void OpenSurroundPage(UINT nEndpointType) = 0;

    // Master volume and mute.

    // Bring the main window's mute button or slider into step with the device.
    virtual void SyncMasterMute() = 0;
    virtual void SyncMasterVolume() = 0;
    // Nonzero when the device's master mute or volume differs from what the window shows.
    virtual BOOL IsMasterChanged() = 0;
    // The master volume or mute changed on the device; 1 when the page shown was refreshed.
    virtual BOOL OnVolumeChanged() = 0;

    // Notifications, status and the refresh timer.

    // Which parts show changed values: the main window, the side panel, the page shown (each
    // left alone when not evaluated) and a status key. Nonzero when any flag was set.
    virtual BOOL QueryChanges(BOOL& bMain, BOOL& bPanel, BOOL& bPage, std::wstring& statusKey) = 0;
    // Refreshes what QueryChanges reported, under the handler's lock.
    virtual void RefreshChanged(BOOL bMain, BOOL bPanel, BOOL bPage, const std::wstring& statusKey) = 0;
    // Refreshes the page shown when its name contains text and it reports changed values;
    // 1 when the page's name contains text.
    virtual BOOL RefreshPageIfNamed(const std::wstring& text) = 0;
    // A profile, the factory defaults or a device change applied settings.
    virtual void OnSettingsApplied() = 0;
    // One test sound ended (one call per report).
    virtual void OnTestSoundDone() = 0;

    // Main window, dialogs and panels.

    // The whole main window; bReset after a device arrival or removal.
    virtual void RefreshMainWindow(BOOL bReset) = 0;
    // The main window's controls and the side panel (default devices changed).
    virtual void RefreshSidePanel() = 0;
    virtual void RestoreFactoryDefaults() = 0;
    virtual void CloseDeviceListMenu() = 0;
    virtual void EnableMainToolTips(BOOL bEnable) = 0;
    virtual void UpdateDeviceListToolTips() = 0;
    virtual void ReloadStatusTexts() = 0;

protected:
    ~IMainHandler() = default;
};
