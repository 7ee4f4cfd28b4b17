// CMainHandler: the handler of the main window's document "MainWindow.dvl". It owns what the
// main window shows outside the device pages: the title buttons, the master volume and mute,
// the quick effect switches, the frame with the page shown and the cache of pages kept loaded,
// the side panel (status or profiles) and the speaker-test sequencer; the main dialog forwards
// the device events to it, and every page reaches it through GetMainHandler.
//
// Files: MainHandler.cpp (class, refresh, side panel), MainHandlerPages.cpp (device pages and
// the page cache), MainHandlerNotify.cpp (notifications, status, refresh timer),
// MainHandlerMaster.cpp (master volume and mute, quick switches), MainHandlerButtons.cpp
// (title buttons, dialogs, launchers, factory defaults).
//
// UI thread only. RefreshPageIfNamed is the one operation a caller may run from another
// thread; it takes no lock and touches no field but the page shown.
#pragma once

#include "BaseHandler.h"
#include "IMainHandler.h"
#include "SpeakerTest.h"

#include "skin/CriticalLock.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class CLayerWnd;
class CxSkinCtrl;
class IProfilePanelHandler;

// The effects launcher of the other vendor: its path (environment variables expanded) and the
// two page names that start it instead of a page.
constexpr const wchar_t* kEffectsLauncherPath =
    L"%ProgramFiles%\\Nahimic\\Nahimic2\\UserInterface\\Nahimic2UILauncher.exe";
constexpr const wchar_t* kAudioEffectsPage = L"NahimicAudioEffects";
constexpr const wchar_t* kMicEffectsPage = L"NahimicMicEffects";
// The LED-light page: offered whatever the device's endpoints say.
constexpr const wchar_t* kLedLightPage = L"PanelLEDLight";

// TRUE for a name that may become a page document's path: letters and digits only, at most
// 100 characters, and a page the program knows (the LED page, or a name beginning with an
// endpoint type name that the handler factory has a rule for).
BOOL IsKnownPageName(const std::wstring& name);
// TRUE for an address the shell may open: http:// or https:// (any case) and nothing that
// can reach past the browser (no control characters, spaces or quotes).
BOOL IsWebAddress(const std::wstring& text);

// A virtual-room page whose room may be turning, shown or cached: the turning stops (the
// panel's thread ended before it returns) and, with nPersist set, manual mode is stored.
class IRoomRotationPage {
public:
    virtual void StopRoomRotation(UINT nPersist) = 0;

protected:
    ~IRoomRotationPage() = default;
};

class CMainHandler : public CBaseHandler, public IMainHandler, public ISpeakerTestHost {
public:
    // A page kept loaded while another page is shown.
    struct CachedPage {
        std::wstring name;
        CLayerWnd* pLayer = nullptr; // the page's root panel, owned through the record
    };

    CMainHandler();
    // Clears the page cache (the page shown goes with the main window's layer tree).
    ~CMainHandler() override;

    // IHandler
    void Refresh() override;
    // Also IMainHandler's: the private device messages and the HID notification.
    void OnDeviceNotify(UINT nMessage, UINT nCode) override;
    void OnClose() override;
    // The quick switches' change test for the refresh timer.
    BOOL IsAvailable() override;

    // Listeners of the main window's controls.
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IStartDevicePageHost: the "FrameContent" frame was built.
    void ShowStartDevicePage(IxSkinObject* pFrame, const RECT& rect) override;

    // IMainHandler
    void ShowInfoDialog() override;
    void ShowSettingsDialog() override;
    void OpenMainWindow() override;
    void MinimizeWindow() override;
    void CloseWindow() override;
    void ShowAsioPanel() override;
    void OpenUrl(const std::wstring& url) override;
    void SwitchPanel(UINT nPanel, BOOL bAnimate) override;
    void UpdateStatus(const wchar_t* pszName, BOOL bFlag) override;
    float GetMasterVolume() override;
    void SwitchDevicePage(const std::wstring& pageName, BOOL bForce) override;
    void ShowStartPageIfNone() override;
    void RefreshCurrentPage() override;
    void RefreshVirtualPages() override;
    void ReloadPages() override;
    void OpenSettingPage(UINT nEndpointType) override;
    void OpenSurroundPage(UINT nEndpointType) override;
    void SyncMasterMute() override;
    void SyncMasterVolume() override;
    BOOL IsMasterChanged() override;
    BOOL OnVolumeChanged() override;
    BOOL QueryChanges(BOOL& bMain, BOOL& bPanel, BOOL& bPage, std::wstring& statusKey) override;
    void RefreshChanged(BOOL bMain, BOOL bPanel, BOOL bPage, const std::wstring& statusKey) override;
    BOOL RefreshPageIfNamed(const std::wstring& text) override;
    void OnSettingsApplied() override;
    void OnTestSoundDone() override;
    void RefreshMainWindow(BOOL bReset) override;
    void RefreshSidePanel() override;
    void RestoreFactoryDefaults() override;
    void CloseDeviceListMenu() override;
    void EnableMainToolTips(BOOL bEnable) override;
    void UpdateDeviceListToolTips() override;
    void ReloadStatusTexts() override;

    // ISpeakerTestHost
    ISpeakerTestControl* GetSpeakerTest() override;
    SpeakerTestSequencer& SpeakerTest() { return m_SpeakerTest; }

    // Device pages and the page cache.
    // Selects the page's endpoint and marks its device (or the LED light) in the device list.
    void SelectPageDevice(const std::wstring& pageName);
    BOOL LoadDevicePage(const std::wstring& pageName, const RECT& rect);
    void ClearPageCache();
    CLayerWnd* FindCachedPage(const std::wstring& pageName) const;
    void RememberLastPage();

    // Master volume, mute and quick switches.
    void ToggleMasterMute();
    void SyncMasterControls(BOOL bRedraw);
    void ToggleSmartVolume();
    void ToggleGx();
    void ToggleEnc();
    void SyncQuickSwitches(BOOL bRedraw);
    void EnforceEffectRules();

    // The headset's HID button: the headphone-speaker effect on or off.
    void ToggleHeadphoneSpeakerEffect();

    // Title buttons and factory defaults.
    void TogglePanel();
    void SelectDefaultEndpoints();
    // Starts the other vendor's effects panel with "/SHOW_AUDIO" or "/SHOW_MIC"; the fixed
    // message when it cannot be started.
    void StartEffectsLauncher(const wchar_t* pszArguments);

    // Read access for the main dialog and tests.
    CLayerWnd* GetCurrentPage() const { return m_pCurrentPage; }
    const std::wstring& GetCurrentPageName() const { return m_strCurrentPage; }
    const RECT& GetFrameRect() const { return m_rcFrame; }
    UINT GetSidePanel() const { return m_nSidePanel; }
    const std::vector<std::unique_ptr<CachedPage>>& GetPageCache() const { return m_PageCache; }
    BOOL IsPageLoaded() const { return m_bPageLoaded; }
    int GetMasterPosition() const { return m_nMasterPosition; }
    // The handler of the page shown, or null.
    IHandler* GetCurrentPageHandler() const;
    // The main window's own control of that name: the first in depth-first pre-order under
    // the owner, outside the device pages (a page's root may carry the name of a master
    // control, "SpeakerVol"). Null before Attach.
    CxSkinCtrl* FindMainControl(const std::wstring& name) const;

private:
    // The handler stored in a page's root panel, or null.
    static IHandler* PageHandler(CLayerWnd* pPage);
    // The handler of the named panel of the main window, or null.
    IHandler* PanelHandler(const wchar_t* pszPanel) const;
    // The profile panel's operations on its handler, or null while there is none.
    IProfilePanelHandler* ProfilePanel() const;
    // The named control, visible; null when missing or hidden.
    CxSkinCtrl* FindVisibleControl(const wchar_t* pszName) const;
    // Ends the speaker test that the page's handler listens to: the page leaves the frame.
    void EndSpeakerTestOf(IHandler* pHandler);
    // An empty page for a known name whose document is not in the skin folder.
    CLayerWnd* CreatePlaceholderPage(const std::wstring& pageName, const RECT& rect);
    // Refresh of the panel that shows next.
    void RefreshAppearingPanel(UINT nPanel);
    void ShowModalDialog(const wchar_t* pszDocument);
    void PostCommand(UINT nId);
    // One quick switch's click: row 0 smart volume, 1 GX, 2 ENC.
    void ToggleQuickSwitch(int nRow);
    // TRUE when all seven output types count as muted.
    BOOL IsAllMuted();

    CLayerWnd* m_pCurrentPage = nullptr;
    std::wstring m_strCurrentPage;
    RECT m_rcFrame{0, 0, 0, 0};
    UINT m_nSidePanel = 0;
    IHandler* m_pStatusHandler = nullptr;
    IHandler* m_pProfileHandler = nullptr;
    SpeakerTestSequencer m_SpeakerTest;
    std::vector<std::unique_ptr<CachedPage>> m_PageCache;
    CCriticalLock m_Lock;
    BOOL m_bPageLoaded = 0;
    int m_nMasterPosition = 0;
    float m_fMasterVolume = 0.0f;
};
