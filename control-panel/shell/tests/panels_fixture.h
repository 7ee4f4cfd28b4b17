// The main window's document on the stand-in headset: theApp on the staged install folder with
// the shipped skin and a device access object over the stand-in library, the document loaded
// into a shown skinned dialog whose handler is a recording fake of the main window handler.
#pragma once

#include "BaseHandler.h"
#include "IMainHandler.h"
#include "PanelDeviceList.h"
#include "PanelStatus.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "StandInHooks.h"
#include "ui_fixture.h"
#include "control_fixture.h"
#include "dialog_fixture.h"
#include "fake_app_services.h"
#include "temp_folder.h"
#include "test_paths.h"

#include "device/DriverInstance.h"
#include "markup/DvlController.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDialog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace panels_test {

// Converts one wchar_t to one char with no code page, so only plain ASCII text comes through
// intact; it suits log entries and failure messages, not arbitrary user text.
inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The main window handler as the panels see it: every call logged as "<operation> <argument>".
class RecordingMain : public CBaseHandler, public IMainHandler {
public:
    // Keeps a reference to the caller's vector, which therefore has to outlive this handler. The
    // name is set here, in the base class's field.
    explicit RecordingMain(std::vector<std::string>& log) : m_log(log) { m_strName = L"MainWindow"; }

    // An empty body that isn't logged, so a test can't tell from the log whether this call was
    // made.
    void ShowStartDevicePage(IxSkinObject*, const RECT&) override {}
    void ShowInfoDialog() override { Log("ShowInfoDialog"); }
    void ShowSettingsDialog() override { Log("ShowSettingsDialog"); }
    void OpenMainWindow() override { Log("OpenMainWindow"); }
    void MinimizeWindow() override { Log("MinimizeWindow"); }
    void CloseWindow() override { Log("CloseWindow"); }
    void ShowAsioPanel() override { Log("ShowAsioPanel"); }
    // Both arguments are dropped, so the entry shows that a notification came and not which one.
    void OnDeviceNotify(UINT, UINT) override { Log("OnDeviceNotify"); }
    void OpenUrl(const std::wstring& url) override { Log("OpenUrl", url); }
    void SwitchPanel(UINT nPanel, BOOL) override { Log("SwitchPanel", std::to_wstring(nPanel)); }
    void UpdateStatus(const wchar_t* pszName, BOOL bFlag) override {
        // A null name is logged as "(null)" instead of being put into a wstring, which would be
        // undefined. The flag is written as its number: name "Mic" with TRUE gives "UpdateStatus
        // Mic 1".
        Log("UpdateStatus", (pszName != nullptr ? pszName : L"(null)") + std::wstring(L" ") + std::to_wstring(bFlag));
    }
    float GetMasterVolume() override { return 0.0f; }
    void SwitchDevicePage(const std::wstring& pageName, BOOL bForce) override {
        // The suffix appears only for a forced switch: page "Sound" gives "SwitchDevicePage
        // Sound", and with bForce set "SwitchDevicePage Sound force".
        Log("SwitchDevicePage", pageName + (bForce ? L" force" : L""));
    }
    void ShowStartPageIfNone() override { Log("ShowStartPageIfNone"); }
    void RefreshCurrentPage() override { Log("RefreshCurrentPage"); }
    void RefreshVirtualPages() override { Log("RefreshVirtualPages"); }
    void ReloadPages() override { Log("ReloadPages"); }
    void OpenSettingPage(UINT) override { Log("OpenSettingPage"); }
    void OpenSurroundPage(UINT) override { Log("OpenSurroundPage"); }
    void SyncMasterMute() override { Log("SyncMasterMute"); }
    void SyncMasterVolume() override { Log("SyncMasterVolume"); }
    // The BOOL queries from here on give a fixed FALSE and leave no log entry; QueryChanges also
    // leaves its output arguments as the caller set them.
    BOOL IsMasterChanged() override { return FALSE; }
    BOOL OnVolumeChanged() override { return FALSE; }
    BOOL QueryChanges(BOOL&, BOOL&, BOOL&, std::wstring&) override { return FALSE; }
    void RefreshChanged(BOOL, BOOL, BOOL, const std::wstring&) override {}
    BOOL RefreshPageIfNamed(const std::wstring&) override { return FALSE; }
    void OnSettingsApplied() override { Log("OnSettingsApplied"); }
    void OnTestSoundDone() override { Log("OnTestSoundDone"); }
    void RefreshMainWindow(BOOL) override { Log("RefreshMainWindow"); }
    void RefreshSidePanel() override { Log("RefreshSidePanel"); }
    void RestoreFactoryDefaults() override { Log("RestoreFactoryDefaults"); }
    void CloseDeviceListMenu() override { Log("CloseDeviceListMenu"); }
    void EnableMainToolTips(BOOL bEnable) override { Log("EnableMainToolTips", std::to_wstring(bEnable)); }
    void UpdateDeviceListToolTips() override { Log("UpdateDeviceListToolTips"); }
    void ReloadStatusTexts() override { Log("ReloadStatusTexts"); }

private:
    // An empty argument adds no trailing space, so OpenUrl with an empty address is logged as just
    // "OpenUrl".
    void Log(const char* what, const std::wstring& argument = L"") {
        m_log.push_back(std::string(what) + (argument.empty() ? "" : " " + Narrow(argument)));
    }
    std::vector<std::string>& m_log;
};

// Everything up to the device: theApp on the staged install folder, the skin controller and
// the device access object on a scenario.
class OnDevice : public testing::Test {
protected:
    // Fills the global theApp with what the panels read from it. A failed ASSERT returns from this
    // function only, so a derived SetUp has to check for the failure itself.
    void SetUp() override {
        const std::wstring install = InstallFolder();
        ASSERT_FALSE(install.empty()) << "TAC_STAGE_DIR is not set";
        theApp.m_strInstallFolder = install;
        // Joined without a separator, so InstallFolder has to return a path that ends in a
        // backslash.
        theApp.m_strSkinFolder = install + L"Skin\\Veltrane\\";
        theApp.m_strDataFolder = data.Path();
        // TearDown leaves the language map in place, so the one from the previous test is freed
        // here before an empty map replaces it.
        delete theApp.m_pLanguageText;
        theApp.m_pLanguageText = new std::map<std::wstring, std::wstring>;
        theApp.m_pSetting = new CAppSetting;
        theApp.m_pSetting->m_strAudioDevice = L"Test Headset";
        SetAppServices(&services);
        theApp.m_pSkinController = CreateDvlController();
        ASSERT_NE(theApp.m_pSkinController, nullptr);
        driver = new CDriverInstance(theApp);
        theApp.m_pDriverInstance = driver;
    }
    void TearDown() override {
        // Handles the messages still queued while the driver and the skin controller exist, since
        // their handlers may reach either through theApp.
        skin_test::PumpMessages();
        // The global pointer is cleared before the delete, so theApp never holds a pointer to a
        // destroyed driver.
        theApp.m_pDriverInstance = nullptr;
        delete driver;
        theApp.m_pSkinController->Release();
        theApp.m_pSkinController = nullptr;
        // The services object is a member of this fixture and dies with it, so the global goes
        // back to theApp.
        SetAppServices(&theApp);
        delete theApp.m_pSetting;
        theApp.m_pSetting = nullptr;
    }

    // Sends the command to the library module that the driver holds, so it works only once SetUp
    // has created the driver. Load takes a result of 0 as success.
    int Hook(const std::wstring& command, std::wstring* reply = nullptr) {
        return StandInCommand(driver->ConfigLibraryModule(), "PemblorTestControl", command, reply);
    }
    // A staged scenario ("Pemblor", "Stereo", ...), enumerated with its default devices.
    void Load(const std::wstring& scenario) {
        // "Stereo" is sent as "load Stereo.scenario". The load is checked twice: by the result
        // code, then by looking for "error" in the reply to the query.
        std::wstring reply;
        ASSERT_EQ(Hook(L"load " + scenario + L".scenario"), 0);
        Hook(L"query scenario", &reply);
        ASSERT_EQ(reply.find(L"error"), std::wstring::npos) << Narrow(reply);
        driver->EnumerateEndpoints();
        driver->RefreshDefaultEndpoints();
    }

    TempFolder data;
    shell_test::TestServices services;
    // Owned by the fixture; theApp.m_pDriverInstance points to the same object between SetUp and
    // TearDown.
    CDriverInstance* driver = nullptr;
};

// The main window's document in a shown dialog at (40, 40).
class MainWindow : public OnDevice {
protected:
    void SetUp() override {
        OnDevice::SetUp();
        // An ASSERT that fails in the base SetUp doesn't stop this one, and without this check a
        // dialog would be opened on a half-prepared theApp.
        if (HasFatalFailure()) {
            return;
        }
        Reopen();
    }
    void TearDown() override {
        // The window goes first, while the skin controller and the driver that its controls may
        // use still exist.
        if (dialog.m_hWnd != nullptr) {
            dialog.DestroyWindow();
        }
        OnDevice::TearDown();
    }
    // A new dialog for the next document, the last one destroyed.
    void Reopen() {
        // The same dialog object is used again, so the old window is destroyed and its queued
        // messages handled before Create. Call Open afterwards: it loads the document and looks up
        // deviceList and status anew.
        if (dialog.m_hWnd != nullptr) {
            dialog.DestroyWindow();
            skin_test::PumpMessages();
        }
        ASSERT_TRUE(dialog.Create(IDD_UI_DIALOG, nullptr));
        // Each dialog gets its own handler, but all of them write to the same log, so earlier
        // entries stay until TakeLog.
        main = new RecordingMain(log);
        main->Attach(&dialog);
        dialog.SetHandler(main);
    }
    // Loads the scenario, then the main window's document, and shows it.
    void Open(const std::wstring& scenario) {
        Load(scenario);
        const std::wstring path = theApp.m_strSkinFolder + L"MainWindow.dvl";
        ASSERT_EQ(theApp.m_pSkinController->Load(path.c_str(), static_cast<CxSkinObject*>(&dialog), nullptr), 1)
            << Narrow(GetLastDvlFailure());
        ::SetWindowPos(dialog.m_hWnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
        // HandlerOf gives null for a missing control and the cast gives null for a handler of
        // another type, so the asserts below catch both.
        deviceList = dynamic_cast<CPanelDeviceListHandler*>(HandlerOf(L"PanelDeviceList"));
        status = dynamic_cast<CPanelStatusHandler*>(HandlerOf(L"PanelStatus"));
        ASSERT_NE(deviceList, nullptr);
        ASSERT_NE(status, nullptr);
        // Lets the messages raised by loading and showing the document be handled before the test
        // looks at the panels.
        skin_test::PumpMessages();
    }
    CxSkinCtrl* Find(const std::wstring& name) { return main->FindControl(name); }
    IHandler* HandlerOf(const std::wstring& name) {
        CxSkinCtrl* pCtrl = Find(name);
        return pCtrl != nullptr ? static_cast<CxSkinObject*>(pCtrl)->GetHandler() : nullptr;
    }
    // FALSE also means that the control is missing or isn't a button; use Find when the test
    // depends on it being there.
    BOOL Checked(const std::wstring& name) {
        auto* pButton = dynamic_cast<IxSkinButton*>(Find(name));
        return pButton != nullptr && pButton->GetCheck();
    }
    // A missing control gives an all-zero rectangle.
    RECT Rect(const std::wstring& name) {
        RECT rc{};
        if (CxSkinCtrl* pCtrl = Find(name)) {
            pCtrl->GetRect(&rc);
        }
        return rc;
    }
    // Joins the entries in call order, such as "CloseWindow; ShowAsioPanel", and empties the log,
    // so the next call returns only what came after this one.
    std::string TakeLog() {
        std::string text;
        for (const std::string& entry : log) {
            text += (text.empty() ? "" : "; ") + entry;
        }
        log.clear();
        return text;
    }
    // The composed frame's pixel at a point of the named control, in window coordinates.
    DWORD PixelIn(const std::wstring& name, int dx, int dy) {
        // The offset counts from the control's top left corner: a control at (100, 50) with dx 3
        // and dy 4 reads (103, 54). For a missing control the offset counts from the window's
        // origin.
        RECT rc{};
        if (CxSkinCtrl* pCtrl = Find(name)) {
            pCtrl->GetRectInWindow(&rc);
        }
        // Invalidating and pumping has the frame drawn again before the pixel is read, so it shows
        // the current state.
        static_cast<CLayerWnd&>(dialog).Invalidate(TRUE);
        skin_test::PumpMessages();
        return skin_test::PixelAt(dialog, rc.left + dx, rc.top + dy);
    }

    skin_test::HostDialog dialog;
    std::vector<std::string> log;
    RecordingMain* main = nullptr; // released by the dialog
    // This pointer and status are borrowed from the loaded document's controls and are set by
    // Open.
    CPanelDeviceListHandler* deviceList = nullptr;
    CPanelStatusHandler* status = nullptr;
};

} // namespace panels_test
