// The application object: folders, start switches, single instance, settings, language texts,
// GDI+, the skin controller and the device access layer, the start decision and the clean exit.
// Every handler reaches the shared state through `theApp`.
#pragma once

#include "afx/afxwin.h"
#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "markup/AppSetting.h"
#include "markup/DvlController.h"
#include "markup/ProfileStore.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IxSkinObject;

// Start flags, one bit per switch.
namespace StartFlag {
inline constexpr uint32_t RunWithoutDevice = 1; // "/d"
inline constexpr uint32_t Hidden = 2;           // "/h"
inline constexpr uint32_t DeleteFiles = 4;      // "/u"
inline constexpr uint32_t Quit = 8;             // "/q"
inline constexpr uint32_t FactoryDefaults = 16; // "/i"
inline constexpr uint32_t NoDevice = 32;        // set by the program: "/d" and no usable device
} // namespace StartFlag

// The bits of the arguments after the program name; an argument counts only when it equals a
// switch exactly.
uint32_t StartFlagsFromArguments(const std::vector<std::wstring>& arguments);

// The common application-data folder from the "Common AppData" value as read: the value with a
// backslash appended, used unexpanded. The install folder when the key could not be opened,
// the value is empty or holds a single '%'.
std::wstring CommonAppDataFromValue(bool keyOpened, const std::wstring& value, const std::wstring& installFolder);

// What start-up does once the device access layer was asked for.
enum class StartDecision {
    RunMainDialog,     // run the main dialog
    ShowJackEmpty,     // show the jack-empty message and end
    ShowDeviceMissing, // show the device-missing message and end
    End,               // end at once ("/d" and the tray setting off)
};
// hasDriver: the device access layer exists; systemTray: the SystemTray setting. Sets
// StartFlag::NoDevice in flags when the program runs without a usable device.
StartDecision DecideStart(bool hasDriver, bool deviceAvailable, bool jackEmpty, int systemTray, uint32_t& flags);

// Appends the documents of the profile list's built-in entries, as the list's build finds them in
// the install folder's profile folder (profileFolder, ending with a backslash).
void AddBuiltInProfileEntries(std::vector<std::wstring>& documents, const std::wstring& profileFolder);

// What the application needs of the main dialog beyond a window (the main dialog implements it).
class IMainDialog {
public:
    // Zero removes the tray icon; non-zero shows it, creating it when there is none.
    virtual void ShowTrayIcon(int show) = 0;

protected:
    ~IMainDialog() = default;
};

// Makes the main dialog (not yet created as a window). Defined with the program's sources, not
// in the shell library (test programs define their own). Null: start-up ends after the device
// check.
CDialog* CreateMainDialog();

class CVeltraneApp : public CWinApp, public IAppServices, public IDeviceHost {
public:
    CVeltraneApp();
    ~CVeltraneApp() override;
    CVeltraneApp(const CVeltraneApp&) = delete;
    CVeltraneApp& operator=(const CVeltraneApp&) = delete;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // Start-up steps.
    void SetupFolders();
    std::wstring GetCommonAppDataFolder() const;
    void ParseCommandLine();
    // Deletes the plain files directly in the data folder (never subfolders, links or files
    // whose name begins with a dot).
    void DeleteProfileFiles();

    bool IsVistaOrLater() const override { return m_bVistaOrLater != 0; }
    BOOL IsWin7OrLater() const { return m_bWin7OrLater; }
    static BOOL Is64BitProcess() { return 1; }

    // Language texts.
    BOOL LoadLanguageResources(const std::wstring& code);
    void SetLanguageText(const std::wstring& key, const std::wstring& text);
    std::wstring GetLanguageText(const std::wstring& key) const override;
    std::wstring FindLanguageKey(const std::wstring& text) const;

    // The fixed messages (skinned message boxes without parent).
    void ShowDeviceJackEmptyMessage();
    void ShowDeviceNotExistMessage();
    void ShowEffectsSuiteMissingMessage();
    void ShowEncPromptDialog();


    // IAppServices
    std::wstring GetInstallFolder() const override { return m_strInstallFolder; }
    std::wstring GetDataFolder() const override { return m_strDataFolder; }
    std::wstring GetSkinFolder() const override { return m_strSkinFolder; }
    void ShowTrayIcon(int show) override;
    bool IsMainWindowVisible() const override;
    void ShowMainWindow(int showCommand) override;
    IHandler* CreateHandlerByName(const std::wstring& name) override;
    IDvlController* GetSkinController() override { return m_pSkinController; }
    IxSkinObject* GetMainDialogObject() override;

    // IDeviceHost (GetInstallFolder, GetDataFolder and IsVistaOrLater above)
    std::wstring GetLastApoName() const override;
    void SetAudioDevice(const std::wstring& name) override;
    int GetSettingInt(const std::wstring& key) const override;

    BOOL m_bDefaultDeviceChanged = 0;
    std::wstring m_strInstallFolder;
    std::wstring m_strSkinFolder;
    std::wstring m_strDataFolder;
    std::wstring m_strProfileFolder;
    std::wstring m_strTitle = L"Telvo Audio Center";
    int32_t m_nDpi = 96;
    uint32_t m_nStartFlags = 0;
    uint32_t m_nInstanceMessage = 0;
    std::map<std::wstring, std::wstring>* m_pLanguageText = nullptr;
    IDvlController* m_pSkinController = nullptr;
    IDriverInstance* m_pDriverInstance = nullptr;
    CAppSetting* m_pSetting = nullptr;
    std::wstring m_strLanguageName;
    BOOL m_bVistaOrLater = 0;
    BOOL m_bWin7OrLater = 0;

    DECLARE_MESSAGE_MAP()

private:
    // A second instance: hands its flags to the running one's window.
    void ForwardToRunningInstance();
    // One dictionary file's texts (its "sys:String" entries) into the text map, in file order;
    // a file that cannot be read adds nothing.
    void LoadLanguageFile(const std::wstring& path);
    // The display's first use on a worker thread (joined by ExitInstance): the system loads and
    // sets up its display driver there (under Wine: the X server connection, screens and keyboard)
    // while the UI thread reads the settings, the language and the driver.
    void StartDisplayWarmUp();
    void JoinDisplayWarmUp();
    // GdiplusStartup, then the font warm-up and (but for "/q") the image decodes ahead.
    void StartGraphics();
    // Decodes the images the main window's first build loads on worker threads (joined by
    // ReleaseSkinImageCache at the end): those of its document, of the page it shows first and of
    // the profile list's built-in entries, whose documents the listing keeps for their builds.
    void StartMainWindowImageDecode();
    static constexpr int kImageDecodeWorkers = 2;
    // One fixed message, dropped while the same message is still shown.
    void ShowFixedMessage(BOOL& showing, const std::wstring& text);

    HANDLE m_hInstanceMutex = nullptr;
    HANDLE m_hDisplayWarmUp = nullptr;
    ULONG_PTR m_nGdiplusToken = 0;
    BOOL m_bGdiplusStarted = 0;
    BOOL m_bShowingJackEmpty = 0;
    BOOL m_bShowingDeviceMissing = 0;
    BOOL m_bShowingEffectsSuiteMissing = 0;
};

extern CVeltraneApp theApp;
