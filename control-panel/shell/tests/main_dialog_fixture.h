// The main dialog's tests: the dialog created on the shipped main document and the stand-in
// headset, with a recording main window handler attached and the shell's tray calls recorded.
#pragma once

#include "ui_fixture.h"

#include "IMainHandler.h"
#include "SystemTray.h"
#include "UIMessages.h"
#include "VeltraneDlg.h"

#include "StandInHooks.h"
#include "device/DriverInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace main_dialog_test {

// What the handler was asked, in order, and on which threads.
struct CallLog {
    // Each method below holds this lock for its whole body. The mutex is not recursive, so none of
    // them may call another.
    std::mutex lock;
    std::vector<std::wstring> calls;
    // Runs parallel to calls: threads[i] is the thread that made calls[i]. This holds because Add
    // fills both and Clear empties both under the one lock.
    std::vector<DWORD> threads;

    void Add(const std::wstring& call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        threads.push_back(::GetCurrentThreadId());
    }
    // Hands out a copy, so a caller can index and search it while further calls are being
    // recorded.
    std::vector<std::wstring> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    // Matches the whole text, arguments included: a recorded "RefreshMainWindow 1" does not count
    // for "RefreshMainWindow 0".
    size_t Count(const std::wstring& call) {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
        threads.clear();
    }
};

// A main window handler that records every call.
class RecordingMainHandler : public CBaseHandler, public IMainHandler {
public:
    // The name is the one the fixture's makeHandler answers to.
    explicit RecordingMainHandler(std::shared_ptr<CallLog> log) : m_Log(std::move(log)) { m_strName = L"MainWindow"; }

    void Refresh() override { m_Log->Add(L"Refresh"); }
    void OnClose() override { m_Log->Add(L"OnClose"); }
    void ShowStartDevicePage(IxSkinObject*, const RECT&) override { m_Log->Add(L"ShowStartDevicePage"); }

    void ShowInfoDialog() override { m_Log->Add(L"ShowInfoDialog"); }
    void ShowSettingsDialog() override { m_Log->Add(L"ShowSettingsDialog"); }
    void OpenMainWindow() override { m_Log->Add(L"OpenMainWindow"); }
    void MinimizeWindow() override { m_Log->Add(L"MinimizeWindow"); }
    void CloseWindow() override { m_Log->Add(L"CloseWindow"); }
    void ShowAsioPanel() override { m_Log->Add(L"ShowAsioPanel"); }
    // Both numbers are written in decimal, so message 0 with code 128 is logged as "OnDeviceNotify
    // 0 128".
    void OnDeviceNotify(UINT message, UINT code) override {
        m_Log->Add(L"OnDeviceNotify " + std::to_wstring(message) + L" " + std::to_wstring(code));
    }
    void OpenUrl(const std::wstring& url) override { m_Log->Add(L"OpenUrl " + url); }
    void SwitchPanel(UINT panel, BOOL) override { m_Log->Add(L"SwitchPanel " + std::to_wstring(panel)); }
    void UpdateStatus(const wchar_t*, BOOL) override { m_Log->Add(L"UpdateStatus"); }
    // Not recorded, and neither is IsMasterChanged, so these two questions cannot disturb a test
    // that compares the full list of calls.
    float GetMasterVolume() override { return 0.5f; }
    void SwitchDevicePage(const std::wstring& name, BOOL force) override {
        m_Log->Add(L"SwitchDevicePage " + name + L" " + std::to_wstring(force));
    }
    void ShowStartPageIfNone() override { m_Log->Add(L"ShowStartPageIfNone"); }
    void RefreshCurrentPage() override { m_Log->Add(L"RefreshCurrentPage"); }
    void RefreshVirtualPages() override { m_Log->Add(L"RefreshVirtualPages"); }
    void ReloadPages() override { m_Log->Add(L"ReloadPages"); }
    void OpenSettingPage(UINT type) override { m_Log->Add(L"OpenSettingPage " + std::to_wstring(type)); }
    void OpenSurroundPage(UINT type) override { m_Log->Add(L"OpenSurroundPage " + std::to_wstring(type)); }
    void SyncMasterMute() override { m_Log->Add(L"SyncMasterMute"); }
    void SyncMasterVolume() override { m_Log->Add(L"SyncMasterVolume"); }
    BOOL IsMasterChanged() override { return FALSE; }
    BOOL OnVolumeChanged() override {
        m_Log->Add(L"OnVolumeChanged");
        return FALSE;
    }
    // Answers from changes, which a test fills in beforehand. The key alone is no change: with the
    // three flags FALSE the answer is FALSE whatever the key holds.
    BOOL QueryChanges(BOOL& bMain, BOOL& bPanel, BOOL& bPage, std::wstring& key) override {
        m_Log->Add(L"QueryChanges");
        bMain = changes.main;
        bPanel = changes.panel;
        bPage = changes.page;
        key = changes.key;
        return changes.main || changes.panel || changes.page;
    }
    // The flags are written as three digits without separators: TRUE, FALSE, TRUE with the key K
    // gives "RefreshChanged 101 K".
    void RefreshChanged(BOOL bMain, BOOL bPanel, BOOL bPage, const std::wstring& key) override {
        m_Log->Add(L"RefreshChanged " + std::to_wstring(bMain) + std::to_wstring(bPanel) + std::to_wstring(bPage) +
                   L" " + key);
    }
    BOOL RefreshPageIfNamed(const std::wstring& text) override {
        m_Log->Add(L"RefreshPageIfNamed " + text);
        return FALSE;
    }
    void OnSettingsApplied() override { m_Log->Add(L"OnSettingsApplied"); }
    void OnTestSoundDone() override { m_Log->Add(L"OnTestSoundDone"); }
    void RefreshMainWindow(BOOL reset) override { m_Log->Add(L"RefreshMainWindow " + std::to_wstring(reset)); }
    void RefreshSidePanel() override { m_Log->Add(L"RefreshSidePanel"); }
    void RestoreFactoryDefaults() override { m_Log->Add(L"RestoreFactoryDefaults"); }
    void CloseDeviceListMenu() override { m_Log->Add(L"CloseDeviceListMenu"); }
    void EnableMainToolTips(BOOL) override { m_Log->Add(L"EnableMainToolTips"); }
    void UpdateDeviceListToolTips() override { m_Log->Add(L"UpdateDeviceListToolTips"); }
    void ReloadStatusTexts() override { m_Log->Add(L"ReloadStatusTexts"); }

    // FALSE throughout by default, so QueryChanges reports nothing until a test assigns other
    // values.
    struct Changes {
        BOOL main = FALSE, panel = FALSE, page = FALSE;
        std::wstring key;
    } changes;

private:
    // Shared with the fixture, so the calls stay readable after the handler is gone and one log
    // can span several Open calls.
    std::shared_ptr<CallLog> m_Log;
};

// The tray calls that reached the shell.
struct TrayRecord {
    std::vector<DWORD> messages;
    NOTIFYICONDATAW last{};
    // What the shell is told about each tray call; TRUE stands for success, as with
    // Shell_NotifyIcon.
    BOOL answer = TRUE;
    size_t Count(DWORD message) const {
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }
};
// A global because the hook is a plain function pointer with no context argument. Counts add up
// over several Open calls unless a test assigns a fresh TrayRecord.
inline TrayRecord g_Tray;
inline BOOL RecordNotifyIcon(DWORD message, NOTIFYICONDATAW* data) {
    g_Tray.messages.push_back(message);
    g_Tray.last = *data;
    return g_Tray.answer;
}

// theApp's services, with the tray and main-window calls going to the dialog as in the program.
class MainServices : public shell_test::TestServices {
public:
    void ShowTrayIcon(int show) override { theApp.ShowTrayIcon(show); }
    bool IsMainWindowVisible() const override { return theApp.IsMainWindowVisible(); }
    void ShowMainWindow(int showCommand) override { theApp.ShowMainWindow(showCommand); }
    IxSkinObject* GetMainDialogObject() override { return theApp.GetMainDialogObject(); }
};

// The main dialog on the shipped skin and the stand-in headset. SetUp stops before the
// dialog exists; Open creates it.
class MainDialog : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(InstallFolder().empty()) << "TAC_STAGE_DIR is not set";
        theApp.m_strInstallFolder = InstallFolder();
        theApp.m_strSkinFolder = InstallFolder() + L"Skin\\Veltrane\\";
        theApp.m_strDataFolder = data.Path();
        theApp.m_bVistaOrLater = 1;
        theApp.m_bWin7OrLater = 1;
        theApp.m_nStartFlags = 0;
        theApp.m_bDefaultDeviceChanged = 0;
        // theApp outlives the single test, so whatever map it still holds is freed before the
        // pointer is replaced. Deleting a null pointer does nothing.
        delete theApp.m_pLanguageText;
        // Holds only the title. A test that needs other texts adds them to this map or loads a
        // language.
        theApp.m_pLanguageText = new std::map<std::wstring, std::wstring>{{L"ml_Main_Title", L"Main Dialog Test"}};
        theApp.m_strTitle = L"Main Dialog Test";
        SetAppServices(&services);
        theApp.m_pSetting = new CAppSetting;
        // The baseline is a tray icon and no welcome dialog. Tests that want something else change
        // these before Open.
        theApp.m_pSetting->m_nSystemTray = 1;
        theApp.m_pSetting->m_nWelcomeMsg = 0;
        theApp.m_pSkinController = CreateDvlController();
        auto* driver = new CDriverInstance(theApp);
        // Has to be stored before the first Hook call, because Hook reaches the library through
        // Driver(), which reads this pointer.
        theApp.m_pDriverInstance = driver;
        ASSERT_EQ(Hook(L"load Pemblor.scenario"), 0) << Reply(L"query scenario");
        // Comes after the scenario is loaded, so that the endpoint list is built from that
        // headset.
        driver->EnumerateEndpoints();

        log = std::make_shared<CallLog>();
        // Asked for handlers by name. It returns nullptr for other names and whenever
        // attachHandler is off, which leaves the choice of handler to the services.
        services.makeHandler = [this](const std::wstring& name) -> IHandler* {
            if (name != L"MainWindow" || !attachHandler) {
                return nullptr;
            }
            // The fixture keeps a plain pointer for access only and never deletes the handler;
            // Close clears the pointer along with the dialog.
            handler = new RecordingMainHandler(log);
            return handler;
        };
        g_Tray = TrayRecord{};
        CSystemTray::SetNotifyIconFunction(&RecordNotifyIcon);
        // A static that outlives the dialog. Left at 1 by a test that ended the program, it would
        // make the next dialog ignore library events.
        CVeltraneDlg::s_bExiting = 0;
    }
    void TearDown() override {
        // Goes first, while the services, driver, skin controller and settings the dialog was
        // opened with still exist.
        Close();
        CSystemTray::SetNotifyIconFunction(nullptr);
        // services is a member of this fixture and dies with it, so the application must stop
        // pointing at it here.
        SetAppServices(&theApp);
        theApp.m_pDriverInstance->Release();
        theApp.m_pDriverInstance = nullptr;
        theApp.m_pSkinController->Release();
        theApp.m_pSkinController = nullptr;
        delete theApp.m_pSetting;
        theApp.m_pSetting = nullptr;
        delete theApp.m_pLanguageText;
        theApp.m_pLanguageText = nullptr;
        CVeltraneDlg::s_bExiting = 0;
    }

    // The pump handles what creation posted, so a start that hides the window has done so on
    // return. A failed ASSERT leaves only this function, not the calling test, which is why some
    // tests check m_hWnd again.
    void Open() {
        dlg = std::make_unique<CVeltraneDlg>(nullptr);
        theApp.m_pMainWnd = dlg.get();
        ASSERT_TRUE(dlg->Create(IDD_MAIN_DIALOG, nullptr));
        skin_test::PumpMessages();
    }
    // Can be called without Open, twice, or after the window has destroyed itself. The pump runs
    // before the object is deleted, so messages left by the destruction are handled while it still
    // exists.
    void Close() {
        if (dlg != nullptr && dlg->m_hWnd != nullptr) {
            // The qualified name bypasses virtual dispatch, so an override in a derived class is
            // not run.
            dlg->CDialog::DestroyWindow();
        }
        skin_test::PumpMessages();
        dlg.reset();
        theApp.m_pMainWnd = nullptr;
        handler = nullptr;
    }

    CDriverInstance* Driver() { return static_cast<CDriverInstance*>(theApp.m_pDriverInstance); }
    // Returns the command's result, which the tests expect to be 0 on success, and overwrites
    // lastReply each time.
    int Hook(const std::wstring& command) {
        return StandInCommand(Driver()->ConfigLibraryModule(), "PemblorTestControl", command, &lastReply);
    }
    std::wstring Reply(const std::wstring& command) {
        Hook(command);
        return lastReply;
    }
    // GetModuleHandleW only finds a module that is already loaded and takes no reference. The
    // reply is kept local, so lastReply is left alone.
    std::wstring TrusketReply(const std::wstring& command) {
        std::wstring reply;
        StandInCommand(::GetModuleHandleW(L"Trusket_X64.dll"), "TrusketTestControl", command, &reply);
        return reply;
    }
    // Pumps until the handler was asked call (count times), at most timeoutMs.
    bool WaitForCall(const std::wstring& call, size_t count = 1, DWORD timeoutMs = 5000) {
        // True as soon as the count is reached, so it proves "at least". Tests that need an exact
        // number pump a little longer and count again.
        return skin_test::PumpUntil(timeoutMs, [&] { return log->Count(call) >= count; });
    }
    bool Visible() const { return ::IsWindowVisible(dlg->m_hWnd) != FALSE; }
    HWND TrayWindow() const { return dlg->GetSystemTray() != nullptr ? dlg->GetSystemTray()->m_hWnd : nullptr; }

    TempFolder data;
    MainServices services;
    std::shared_ptr<CallLog> log;
    RecordingMainHandler* handler = nullptr;
    // Read when the dialog asks for its handler, so it must be set before Open.
    bool attachHandler = true;
    std::unique_ptr<CVeltraneDlg> dlg;
    std::wstring lastReply;
    shell_test::ModalWatchdog watchdog;
};

} // namespace main_dialog_test
