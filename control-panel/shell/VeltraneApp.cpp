// The application object: start-up, the single instance, the start decision and the exit.
#include "VeltraneApp.h"

#include "HandlerFactory.h"
#include "MainHandler.h"
#include "markup/DvlParser.h"
#include "pages/effects/EffectDefaultsRoutines.h"
#include "profiles/ProfileFiles.h"
#include "skin/FrameTrace.h"
#include "skin/SkinDraw.h"
#include "skin/SkinFonts.h"
#include "skin/SkinObject.h"
#include "skin/SkinText.h"

#include <dbghelp.h>
#include <gdiplus.h>
#include <shellapi.h>

#include <new>

namespace {

constexpr const wchar_t* kProgramFile = L"TelvoAudioCenter.exe";
constexpr const wchar_t* kProgramName = L"TelvoAudioCenter"; // the fixed file name without ".exe"
// Last part of the mutex name in InitInstance. The early probe and the later creation share that
// one string, so both look at the same mutex.
constexpr const wchar_t* kMutexSuffix = L"QT417R5_Telvo_QZ804";
constexpr const wchar_t* kProgramTitle = L"Telvo Audio Center";
// The longest "Common AppData" value taken; a longer one is not a usable folder.
constexpr DWORD kMaxFolderChars = 1024;

struct SwitchBit {
    const wchar_t* text;
    uint32_t bit;
};
// Compared whole and case-sensitively: "/D" or "/dh" sets nothing.
constexpr SwitchBit kSwitches[] = {
    {L"/d", StartFlag::RunWithoutDevice}, {L"/h", StartFlag::Hidden}, {L"/u", StartFlag::DeleteFiles},
    {L"/q", StartFlag::Quit},             {L"/i", StartFlag::FactoryDefaults},
};

// Creates a folder with every missing parent. The debug-help routine takes ANSI paths; a path
// that the ANSI code page cannot carry is made component by component instead.
void MakeFolderPath(const std::wstring& folder) {
    BOOL lossy = FALSE;
    // With length -1 the count includes the terminator, and lossy becomes TRUE when a character
    // has no ANSI equivalent. Such a path would name a different folder, so it takes the loop
    // below.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n > 0 && !lossy) {
        std::string ansi(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.c_str(), -1, ansi.data(), n, nullptr, nullptr);
        MakeSureDirectoryPathExists(ansi.c_str());
        return;
    }
    // The search starts at 3 to step over a drive root such as "C:\". For "C:\Data\App\" it
    // creates "C:\Data", then "C:\Data\App"; the last folder is made only because the path ends
    // with a backslash. Folders that already exist just make the call fail, which is ignored.
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
}

// A full path of a local or network folder, ending with a backslash.
bool IsAbsoluteFolder(const std::wstring& folder) {
    if (folder.size() < 3 || folder.back() != L'\\') {
        return false;
    }
    return (folder[1] == L':' && folder[2] == L'\\') || folder.compare(0, 2, L"\\\\") == 0;
}

} // namespace

uint32_t StartFlagsFromArguments(const std::vector<std::wstring>& arguments) {
    uint32_t flags = 0;
    for (const std::wstring& argument : arguments) {
        // Bits are combined with OR, so the order of switches and repeated ones make no
        // difference, and unknown arguments are ignored.
        for (const SwitchBit& s : kSwitches) {
            if (argument == s.text) {
                flags |= s.bit;
            }
        }
    }
    return flags;
}

std::wstring CommonAppDataFromValue(bool keyOpened, const std::wstring& value, const std::wstring& installFolder) {
    if (!keyOpened || value.empty()) {
        return installFolder;
    }
    // Exactly one percent sign cannot enclose a variable name, so "C:\Data%" gives the install
    // folder. A plain "C:\Data" passes and becomes "C:\Data\"; the install folder already ends
    // with its backslash.
    const size_t first = value.find(L'%');
    if (first != std::wstring::npos && value.find(L'%', first + 1) == std::wstring::npos) {
        return installFolder;
    }
    return value + L"\\";
}

StartDecision DecideStart(bool hasDriver, bool deviceAvailable, bool jackEmpty, int systemTray, uint32_t& flags) {
    // Without a device access layer no page could work, "/d" or not.
    if (!hasDriver) {
        return StartDecision::ShowDeviceMissing;
    }
    if (!deviceAvailable) {
        if (!(flags & StartFlag::RunWithoutDevice)) {
            return jackEmpty ? StartDecision::ShowJackEmpty : StartDecision::ShowDeviceMissing;
        }
        // Written back to the caller's flags, so the rest of the run knows that it started without
        // a device.
        flags |= StartFlag::NoDevice;
    }
    // Applies with a device present as well: "/d" with the tray setting at 0 ends the start either
    // way.
    if ((flags & StartFlag::RunWithoutDevice) && systemTray == 0) {
        return StartDecision::End;
    }
    return StartDecision::RunMainDialog;
}

void AddBuiltInProfileEntries(std::vector<std::wstring>& documents, const std::wstring& profileFolder) {
    // Read once and applied to both listings, which append to the documents already in the vector.
    const std::vector<std::wstring> exclusions = ProfileEntryExclusions(profileFolder);
    EnumerateProfileEntryFiles(documents, exclusions, BuiltInProfileEntriesPattern(profileFolder), 1);
    EnumerateProfileEntryFiles(documents, exclusions, ProfileFolderEntriesPattern(profileFolder), 0);
}

BEGIN_MESSAGE_MAP(CVeltraneApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CVeltraneApp::CVeltraneApp() {
    SetAppServices(this);
    SetDeviceHost(this);
}

CVeltraneApp::~CVeltraneApp() {
    // Cleared only while still pointing here, so that a service object registered later by someone
    // else is kept.
    if (GetAppServices() == this) {
        SetAppServices(nullptr);
    }
    if (GetDeviceHost() == this) {
        SetDeviceHost(nullptr);
    }
    delete m_pLanguageText;
    if (m_hInstanceMutex) {
        CloseHandle(m_hInstanceMutex);
    }
}

std::wstring CVeltraneApp::GetCommonAppDataFolder() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return CommonAppDataFromValue(false, {}, m_strInstallFolder);
    }
    std::wstring value;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query only measures. A value of another type, an empty one or one above the limit
    // leaves the text empty, which CommonAppDataFromValue turns into the install folder.
    if (RegQueryValueExW(key, L"Common AppData", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0 && bytes <= kMaxFolderChars * sizeof(wchar_t)) {
        // The extra character also covers an odd byte count: 5 bytes give 5 / 2 + 1 = 3
        // characters, which is 6 bytes of room.
        std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD read = bytes;
        if (RegQueryValueExW(key, L"Common AppData", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &read) == ERROR_SUCCESS &&
            read <= bytes) {
            // The stored text need not end with a terminator.
            buffer.resize(read / sizeof(wchar_t));
            // Cuts at the first terminator; without one, find returns npos and the whole buffer is
            // taken.
            value = buffer.substr(0, buffer.find(L'\0'));
        }
    }
    RegCloseKey(key);
    return CommonAppDataFromValue(true, value, m_strInstallFolder);
}

void CVeltraneApp::SetupFolders() {
    wchar_t module[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    // A return value of MAX_PATH means the path was cut off, so it is dropped. In an empty path
    // the search gives npos, npos + 1 wraps to 0, and the install folder is empty too.
    std::wstring path(module, n < MAX_PATH ? n : 0);
    m_strInstallFolder = path.substr(0, path.find_last_of(L'\\') + 1);

    // Needs m_strInstallFolder set above, because GetCommonAppDataFolder falls back to it.
    m_strDataFolder = GetCommonAppDataFolder() + kProgramName + L"\\";
    // The empty entry stands for the data folder itself.
    for (const wchar_t* sub : {L"", L"Profile\\", L"EffectPlugins\\"}) {
        MakeFolderPath(m_strDataFolder + sub);
    }
    m_strSkinFolder = m_strInstallFolder + L"Skin\\" + L"Veltrane\\";
    m_strProfileFolder = m_strInstallFolder + L"profile\\";

    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL known = GetVersionExW(&version);
#pragma GCC diagnostic pop
    m_bVistaOrLater = 0;
    m_bWin7OrLater = 0;
    if (known) {
        const DWORD major = version.dwMajorVersion;
        const DWORD minor = version.dwMinorVersion;
        // Version 5.2 sets neither flag, 6.0 only the first, 6.1 and 10.0 both. If the version
        // cannot be read, both stay 0.
        if (major > 5 || (major == 5 && minor > 2)) {
            m_bVistaOrLater = 1;
            m_bWin7OrLater = (major > 6 || (major == 6 && minor > 0)) ? 1 : 0;
        }
    }
}

void CVeltraneApp::ParseCommandLine() {
    m_nStartFlags = 0;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) {
        return;
    }
    std::vector<std::wstring> arguments;
    // Argument 0 is the program itself and is skipped.
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(argv[i]);
    }
    LocalFree(argv);
    m_nStartFlags = StartFlagsFromArguments(arguments);
}

BOOL CVeltraneApp::InitInstance() {
    frame_trace::Mark(L"first code");
    frame_trace::Phase(L"folders and command line");
    SetupFolders();
    ParseCommandLine();

    // A start that goes on past the instance checks sets up the display and starts the graphics
    // early, so that Wine's set-up and the workers overlap the settings, the language and the
    // driver; the checks themselves stay where they are.
    const std::wstring mutexName = std::wstring(kProgramFile) + kProgramTitle + kMutexSuffix;
    bool startEarly = false;
    // False only for "/q" without "/i", a start that ends at the quit check below and needs
    // neither display nor graphics.
    if ((m_nStartFlags & (StartFlag::Quit | StartFlag::FactoryDefaults)) != StartFlag::Quit) {
        // Only a probe that decides about starting early. Another instance may still appear after
        // it, so CreateMutexW below has the final say.
        HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, mutexName.c_str());
        if (running != nullptr) {
            CloseHandle(running);
        } else {
            startEarly = true;
            StartDisplayWarmUp();
        }
    }

    frame_trace::Phase(L"settings");
    m_pSetting = new (std::nothrow) CAppSetting();
    // After the settings, because the image decoding started in StartGraphics reads the last page
    // name from them.
    if (startEarly) {
        frame_trace::Phase(L"GDI+ start");
        StartGraphics();
    }
    frame_trace::Phase(L"language");
    if (m_pSetting && !LoadLanguageResources(m_pSetting->m_strLanguage)) {
        ::MessageBoxW(nullptr, L"Failed to find language resource!", m_pszAppName, MB_OK);
        return FALSE;
    }

    frame_trace::Phase(L"instance checks");
    const std::wstring title = GetLanguageText(L"ml_Main_Title");
    if (!title.empty()) {
        // Set before the instance check, since ForwardToRunningInstance searches for a window with
        // this title. A missing text leaves the earlier title in place.
        m_strTitle = title;
    }
    // The instance names use the program's own title, not the translated one: a start in
    // another language still finds the running instance.
    m_nInstanceMessage = RegisterWindowMessageW((std::wstring(kProgramFile) + kProgramTitle).c_str());

    m_hInstanceMutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    // CreateMutexW returns a valid handle for an existing mutex too; only the last error tells the
    // two cases apart, so no other call may come between.
    if (m_hInstanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
        ForwardToRunningInstance();
        return FALSE;
    }

    // "/q" ends the start here, with "/u" after deleting the files. With "/i" it goes on to the
    // driver.
    if (m_nStartFlags & StartFlag::Quit) {
        if (m_nStartFlags & StartFlag::DeleteFiles) {
            DeleteProfileFiles();
        }
        if (!(m_nStartFlags & StartFlag::FactoryDefaults)) {
            return FALSE;
        }
    }

    // Reached without graphics when the early start was skipped or when GDI+ failed to start then;
    // in the second case this is another try.
    if (!m_bGdiplusStarted) {
        frame_trace::Phase(L"GDI+ start");
        StartGraphics();
    }

    frame_trace::Phase(L"skin controller");
    m_pSkinController = CreateDvlController();
    RegisterEffectDefaultsRoutines();
    frame_trace::Phase(L"driver instance");
    m_pDriverInstance = CreateDriverInstance();

    frame_trace::Phase(L"device state");
    const bool hasDriver = m_pDriverInstance != nullptr;
    // The driver is asked only when it exists, and about the jack only when the device is
    // unavailable.
    const bool available = hasDriver && m_pDriverInstance->IsDeviceAvailable();
    const bool jackEmpty = hasDriver && !available && m_pDriverInstance->IsDeviceJackEmpty();
    frame_trace::EndPhase();
    // Without settings the tray value counts as 0, which ends a "/d" start. The call may also add
    // NoDevice to m_nStartFlags.
    switch (DecideStart(hasDriver, available, jackEmpty, m_pSetting ? m_pSetting->m_nSystemTray : 0,
                        m_nStartFlags)) {
    case StartDecision::ShowJackEmpty:
        ShowDeviceJackEmptyMessage();
        return FALSE;
    case StartDecision::ShowDeviceMissing:
        ShowDeviceNotExistMessage();
        return FALSE;
    case StartDecision::End:
        return FALSE;
    case StartDecision::RunMainDialog:
        break;
    }

    // The main window's phases follow on from here up to its first show.
    frame_trace::Phase(L"main window creation");
    if (CDialog* dialog = CreateMainDialog()) {
        // Set for the whole modal run, because ShowTrayIcon, ShowMainWindow and
        // GetMainDialogObject reach the dialog through it, and cleared before the delete so that
        // none of them sees a dead object.
        m_pMainWnd = dialog;
        dialog->DoModal();
        m_pMainWnd = nullptr;
        delete dialog;
    }
    // The modal loop has already run the whole session, so FALSE keeps the framework from starting
    // a message loop of its own.
    return FALSE;
}

void CVeltraneApp::StartDisplayWarmUp() {
    // If the thread cannot be created the handle stays null and JoinDisplayWarmUp has nothing to
    // wait for; the display is then set up on first use.
    m_hDisplayWarmUp = ::CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            frame_trace::Span span(L"display set-up (worker thread)");
            if (HDC dc = ::GetDC(nullptr)) {
                ::ReleaseDC(nullptr, dc);
            }
            return 0;
        },
        nullptr, 0, nullptr);
}

void CVeltraneApp::JoinDisplayWarmUp() {
    if (m_hDisplayWarmUp != nullptr) {
        ::WaitForSingleObject(m_hDisplayWarmUp, INFINITE);
        ::CloseHandle(m_hDisplayWarmUp);
        // Nulled so that a second call neither waits on nor closes the handle again.
        m_hDisplayWarmUp = nullptr;
    }
}

void CVeltraneApp::StartGraphics() {
    Gdiplus::GdiplusStartupInput gdiplus;
    m_bGdiplusStarted = Gdiplus::GdiplusStartup(&m_nGdiplusToken, &gdiplus, nullptr) == Gdiplus::Ok;
    if (m_bGdiplusStarted) {
        // Fonts and images both build on GDI+, so they start only after it did. Any start with
        // "/q", even together with "/i", skips the image decoding.
        StartSkinFontWarmUp(GetDefaultFontFamily());
        if ((m_nStartFlags & StartFlag::Quit) == 0) {
            StartMainWindowImageDecode();
        }
    }
}

void CVeltraneApp::StartMainWindowImageDecode() {
    // The main window's document and the page it shows first when the settings name one; the
    // listing itself runs on the first worker.
    std::vector<std::wstring> documents{m_strSkinFolder + L"MainWindow.dvl"};
    const std::wstring page = m_pSetting != nullptr ? m_pSetting->m_strLastAPOName : std::wstring();
    // Only a known page name becomes part of a file name: a page "X" gives "apoX.dvl" in the skin
    // folder.
    if (!page.empty() && IsKnownPageName(page)) {
        documents.push_back(m_strSkinFolder + L"apo" + page + L".dvl");
    }
    // Local copies, captured by value: the listing runs on a worker after this function has
    // returned, and must not read members of the application object meanwhile.
    const std::wstring folder = m_strSkinFolder;
    const std::wstring profiles = m_strProfileFolder;
    StartSkinImageDecodeAhead(
        [folder, documents, profiles] {
            std::vector<std::wstring> all = documents;
            AddBuiltInProfileEntries(all, profiles);
            return ListDocumentImages(folder, folder + L"DesignDictResource.dvl", all);
        },
        kImageDecodeWorkers);
}

void CVeltraneApp::ForwardToRunningInstance() {
    HWND running = FindWindowW(nullptr, m_strTitle.c_str());
    if (!running) {
        return;
    }
    // The hidden flag is dropped, so a second start with "/h" does not pass it on; the other
    // switches travel in wParam.
    m_nStartFlags &= ~StartFlag::Hidden;
    SetWindowPos(running, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Broadcast to the top-level windows; the number comes from RegisterWindowMessageW, so it is
    // the same in both processes.
    PostMessageW(HWND_BROADCAST, m_nInstanceMessage, m_nStartFlags, 0);
}

int CVeltraneApp::ExitInstance() {
    frame_trace::EndPhase();
    // Waits for the display thread before anything is torn down, on every way out of InitInstance
    // that leads here.
    JoinDisplayWarmUp();
    if (m_pSetting) {
        m_pSetting->SaveSettings();
        delete m_pSetting;
        m_pSetting = nullptr;
    }
    if (m_pSkinController) {
        m_pSkinController->Release();
        m_pSkinController = nullptr;
    }
    if (IProfileController* store = GetProfileController()) {
        store->Release();
    }
    if (m_pDriverInstance) {
        m_pDriverInstance->Release();
        m_pDriverInstance = nullptr;
    }
    delete m_pLanguageText;
    // Nulled because the destructor deletes the same member again.
    m_pLanguageText = nullptr;
    // After the settings were saved, so that the fresh setting.ini goes too.
    if (m_nStartFlags & StartFlag::DeleteFiles) {
        DeleteProfileFiles();
    }
    if (m_bGdiplusStarted) {
        // Joins the decode workers first: the listing among them keeps the documents it read.
        ReleaseSkinImageCache();
        ReleaseDocumentsReadAhead();
        ReleaseTextPictures();
        ReleaseSkinFonts();
        // GDI+ objects must be gone before the shutdown, which is why the pictures and fonts are
        // released above it.
        Gdiplus::GdiplusShutdown(m_nGdiplusToken);
        m_bGdiplusStarted = 0;
    }
    return CWinApp::ExitInstance();
}

void CVeltraneApp::DeleteProfileFiles() {
    // An empty or relative folder would make the pattern search the current folder.
    if (!IsAbsoluteFolder(m_strDataFolder)) {
        return;
    }
    const DWORD folderAttributes = GetFileAttributesW(m_strDataFolder.c_str());
    // A folder that is a link or junction is refused too, since deleting through it would hit
    // files somewhere else.
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return;
    }
    CFileFind finder;
    BOOL more = finder.FindFile((m_strDataFolder + L"*.*").c_str());
    while (more) {
        // FindNextFile must run before the first entry can be read. It returns FALSE together with
        // the last entry, which is still valid, so the body handles that one before the loop ends.
        more = finder.FindNextFile();
        // Subfolders, and with them the files in Profile and EffectPlugins, stay; links are left
        // alone as well.
        if (finder.IsDirectory() || finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        const CString name = finder.GetFileName();
        const std::wstring file(name.GetString(), static_cast<size_t>(name.GetLength()));
        if (file.empty() || file.find_first_of(L"\\/:") != std::wstring::npos) {
            continue;
        }
        const std::wstring path = m_strDataFolder + file;
        // Passes over a file whose name starts with a dot, such as ".keep", and every file when a
        // folder on the path does.
        if (path.find(L"\\.", 1) != std::wstring::npos) {
            continue;
        }
        DeleteFileW(path.c_str());
    }
}

void CVeltraneApp::ShowTrayIcon(int show) {
    // The cast gives null without a main window or for one that is no main dialog, and the request
    // is then dropped.
    if (auto* dialog = dynamic_cast<IMainDialog*>(m_pMainWnd)) {
        dialog->ShowTrayIcon(show);
    }
}

bool CVeltraneApp::IsMainWindowVisible() const {
    return m_pMainWnd && m_pMainWnd->m_hWnd && ::IsWindowVisible(m_pMainWnd->m_hWnd);
}

void CVeltraneApp::ShowMainWindow(int showCommand) {
    if (m_pMainWnd && m_pMainWnd->m_hWnd) {
        m_pMainWnd->ShowWindow(showCommand);
    }
}

IHandler* CVeltraneApp::CreateHandlerByName(const std::wstring& name) {
    // The leading :: selects the free function; without it this method would call itself.
    return ::CreateHandlerByName(name);
}

IxSkinObject* CVeltraneApp::GetMainDialogObject() {
    return dynamic_cast<IxSkinObject*>(m_pMainWnd);
}

std::wstring CVeltraneApp::GetLastApoName() const {
    return m_pSetting ? m_pSetting->m_strLastAPOName : std::wstring();
}

void CVeltraneApp::SetAudioDevice(const std::wstring& name) {
    if (m_pSetting) {
        // Changes the setting in memory; ExitInstance calls SaveSettings at the end of the run.
        m_pSetting->m_strAudioDevice = name;
    }
}

int CVeltraneApp::GetSettingInt(const std::wstring& key) const {
    if (!m_pSetting) {
        return 0;
    }
    // Pairs each key with the address of its field, so the value returned is the current one. Keys
    // must match exactly.
    const std::pair<const wchar_t*, const int*> ints[] = {
        {L"UITransparent", &m_pSetting->m_nUITransparent},
        {L"SystemTray", &m_pSetting->m_nSystemTray},
        {L"WelcomeMsg", &m_pSetting->m_nWelcomeMsg},
        {L"ENCPromptMsg", &m_pSetting->m_nENCPromptMsg},
        {L"MicInListenToDevice", &m_pSetting->m_nMicInListenToDevice},
        {L"LineInListenToDevice", &m_pSetting->m_nLineInListenToDevice},
        {L"AuxInListenToDevice", &m_pSetting->m_nAuxInListenToDevice},
        {L"EQIndex", &m_pSetting->m_nEQIndex},
        {L"QuarterEQIndex", &m_pSetting->m_nQuarterEQIndex},
    };
    for (const auto& [name, field] : ints) {
        if (key == name) {
            return *field;
        }
    }
    // An unknown key gives 0, which a caller cannot tell from a stored 0.
    return 0;
}
