// The real program in a process of its own: the switch table, the order of saving and deleting
// at exit, and a second start handing its switches to the running instance.
#include "ShellTesting.h"

#include <gtest/gtest.h>

#include <shlobj.h>

namespace {

constexpr const char* kTitle = "Shell Test Center";
constexpr const wchar_t* kTitleW = L"Shell Test Center";

// The program, its two libraries with their scenarios and a dictionary, copied into a private
// install folder. The data folder is the machine's: the common application-data folder.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        const std::wstring stage = InstallFolder();
        ASSERT_FALSE(stage.empty()) << "TAC_STAGE_DIR is not set";
        MakeFolders(m_install.Path(), L"Driver\\x64\\vista\\");
        MakeFolders(m_install.Path(), L"Driver\\HIDDLL\\");
        Copy(stage, L"TelvoAudioCenter.exe");
        Copy(stage, L"Driver\\HIDDLL\\Trusket_X64.dll");
        for (const wchar_t* name : {L"Pemblor.dll", L"Pemblor.scenario", L"NoDevice.scenario"}) {
            Copy(stage, std::wstring(L"Driver\\x64\\vista\\") + name);
        }
        WriteTree(m_install, L"lang\\en-US\\common.xaml", Dictionary({{"ml_Main_Title", kTitle}}));

        wchar_t common[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
        m_data = std::wstring(common) + L"\\TelvoAudioCenter\\";
        ClearDataFolder();
        CreateDirectoryW(m_data.c_str(), nullptr);
        MakeFolders(m_data, L"Profile\\");
        // The language the dictionary is for, so that no fallback changes the settings.
        WriteFile(L"setting.ini", "[Setting]\r\nMultiLanguage=en-US\r\n");
    }
    void TearDown() override { ClearDataFolder(); }

    void Copy(const std::wstring& stage, const std::wstring& relative) {
        ASSERT_TRUE(CopyFileW((stage + relative).c_str(), m_install.Path(relative).c_str(), FALSE))
            << std::string(relative.begin(), relative.end());
    }
    void WriteFile(const std::wstring& relative, const std::string& bytes) {
        HANDLE file = CreateFileW((m_data + relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    bool DataFileExists(const std::wstring& relative) const { return FileExists(m_data + relative); }
    void ClearDataFolder() const {
        for (const wchar_t* name : {L"setting.ini", L"Profile.xml", L"note.txt", L".keep", L"Profile\\p.xml"}) {
            DeleteFileW((m_data + name).c_str());
        }
    }

    // Runs the program with the arguments; its exit code, or -1 when it had to be ended.
    int Run(const std::wstring& arguments, const wchar_t* scenario = L"Pemblor.scenario",
            DWORD timeoutMs = 60000) {
        SetEnvironmentVariableW(L"PEMBLOR_SCENARIO", scenario);
        const std::wstring program = m_install.Path(L"TelvoAudioCenter.exe");
        std::wstring command = L"\"" + program + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            m_install.Path().c_str(), &startup, &process)) {
            ADD_FAILURE() << "the program did not start: " << GetLastError();
            return -2;
        }
        CloseHandle(process.hThread);
        // Keep this thread's windows answering while the program runs.
        const DWORD until = GetTickCount() + timeoutMs;
        DWORD code = STILL_ACTIVE;
        for (;;) {
            const DWORD now = GetTickCount();
            const DWORD left = now < until ? until - now : 0;
            const DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, left, QS_ALLINPUT);
            if (wait == WAIT_OBJECT_0) {
                GetExitCodeProcess(process.hProcess, &code);
                break;
            }
            if (wait != WAIT_OBJECT_0 + 1) {
                TerminateProcess(process.hProcess, 1);
                WaitForSingleObject(process.hProcess, 5000);
                code = static_cast<DWORD>(-1);
                break;
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != m_nWatched) {
                PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
                DispatchMessageW(&msg);
            }
            if (PeekMessageW(&msg, nullptr, m_nWatched, m_nWatched, PM_NOREMOVE)) {
                // Leave the watched message queued; only wait for the process now.
                if (WaitForSingleObject(process.hProcess, left) == WAIT_OBJECT_0) {
                    GetExitCodeProcess(process.hProcess, &code);
                } else {
                    TerminateProcess(process.hProcess, 1);
                    code = static_cast<DWORD>(-1);
                }
                break;
            }
        }
        CloseHandle(process.hProcess);
        return static_cast<int>(code);
    }

    TempFolder m_install;
    std::wstring m_data;
    UINT m_nWatched = 0;
};

TEST_F(ProgramTest, QuitSwitchEndsBeforeTheDeviceAndDeletesOnlyWithU) {
    // Profile.xml is written by the device access layer when it starts: its absence shows that
    // the program ended before it. setting.ini is saved at exit, and "/u" deletes it after that.
    struct Case {
        const wchar_t* arguments;
        bool deviceStarted;
        bool settingsKept;
        bool noteKept;
    } cases[] = {
        {L"/q", false, true, true},
        {L"/q /u", false, false, false},
        {L"/u /q", false, false, false},
        // Not the switch: the program starts (and, without a main dialog, ends after the check).
        {L"/Q", true, true, true},
        {L"-q", true, true, true},
        {L"/q/u", true, true, true},
        {L"/q /i", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        ClearDataFolder();
        WriteFile(L"setting.ini", "[Setting]\r\nMultiLanguage=en-US\r\n");
        WriteFile(L"note.txt", "x");
        WriteFile(L".keep", "x");
        WriteFile(L"Profile\\p.xml", "<p/>");
        EXPECT_EQ(Run(c.arguments), 0);
        EXPECT_EQ(DataFileExists(L"Profile.xml"), c.deviceStarted && c.settingsKept);
        EXPECT_EQ(DataFileExists(L"setting.ini"), c.settingsKept);
        EXPECT_EQ(DataFileExists(L"note.txt"), c.noteKept);
        EXPECT_TRUE(DataFileExists(L".keep"));
        EXPECT_TRUE(DataFileExists(L"Profile\\p.xml"));
    }
}

// The file version in the program's version resource, as "a.b.c.d".
std::wstring ProgramFileVersion(const std::wstring& path) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        return L"";
    }
    std::wstring version;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)); // RT_VERSION
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* bytes = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
    for (DWORD i = 0; bytes != nullptr && i + sizeof(VS_FIXEDFILEINFO) <= size; i += 4) {
        const auto* info = reinterpret_cast<const VS_FIXEDFILEINFO*>(bytes + i);
        if (info->dwSignature == 0xFEEF04BD) {
            version = std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
                      L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
                      std::to_wstring(LOWORD(info->dwFileVersionLS));
            break;
        }
    }
    FreeLibrary(module);
    return version;
}

TEST(ProgramVersion, TheProgramsFileVersionIsTheOneTheInformationFileShows) {
    const std::wstring stage = InstallFolder();
    ASSERT_FALSE(stage.empty());
    const std::wstring version = ProgramFileVersion(stage + L"TelvoAudioCenter.exe");
    ASSERT_FALSE(version.empty());
    std::string info;
    if (FILE* f = _wfopen((stage + L"Information.info").c_str(), L"rb")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
            info.append(chunk, n);
        }
        fclose(f);
    }
    const std::string line = "<Module Name=\"TelvoAudioCenter.exe\" Version=\"";
    const size_t at = info.find(line);
    ASSERT_NE(at, std::string::npos);
    const size_t end = info.find('"', at + line.size());
    ASSERT_NE(end, std::string::npos);
    const std::string shown = info.substr(at + line.size(), end - at - line.size());
    EXPECT_EQ(std::wstring(shown.begin(), shown.end()), version);
}

// A window with the program's caption and the instance mutex held: the program starting now is
// a second instance.
class SecondStartTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Named after the program's own title, whatever the dictionary's title.
        m_nWatched = RegisterWindowMessageW(L"TelvoAudioCenter.exeTelvo Audio Center");
        m_hMutex = CreateMutexW(nullptr, FALSE, L"TelvoAudioCenter.exeTelvo Audio CenterQT417R5_Telvo_QZ804");
        ASSERT_NE(m_hMutex, nullptr);
        m_hWindow = CreateWindowExW(0, L"STATIC", kTitleW, WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_hWindow, nullptr);
    }
    void TearDown() override {
        DestroyWindow(m_hWindow);
        CloseHandle(m_hMutex);
        ProgramTest::TearDown();
    }

    // The start flags that arrived with the registered message, or -1 when none came.
    long long Forwarded() {
        MSG msg;
        long long flags = -1;
        const DWORD until = GetTickCount() + 2000;
        while (GetTickCount() < until) {
            if (PeekMessageW(&msg, nullptr, m_nWatched, m_nWatched, PM_REMOVE)) {
                flags = static_cast<long long>(msg.wParam);
                EXPECT_EQ(msg.lParam, 0);
                break;
            }
            Sleep(20);
        }
        while (PeekMessageW(&msg, nullptr, m_nWatched, m_nWatched, PM_REMOVE)) {
        }
        return flags;
    }
    bool Topmost() const { return (GetWindowLongW(m_hWindow, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

    HANDLE m_hMutex = nullptr;
    HWND m_hWindow = nullptr;
};

TEST_F(SecondStartTest, ForwardsItsSwitchesWithoutHiddenAndRaisesTheWindow) {
    struct Case {
        const wchar_t* arguments;
        long long flags;
    } cases[] = {
        {L"", 0}, {L"/h", 0}, {L"/h /u", 4}, {L"/q /u", 12}, {L"/d /i", 17}, {L"/Q -u /hq", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        SetWindowPos(m_hWindow, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ASSERT_FALSE(Topmost());
        WriteFile(L"note.txt", "x");
        EXPECT_EQ(Run(c.arguments), 0);
        EXPECT_EQ(Forwarded(), c.flags);
        EXPECT_TRUE(Topmost());
        // The second instance ends like any other: with "/u" it deletes the data folder's files.
        EXPECT_EQ(DataFileExists(L"note.txt"), (c.flags & 4) == 0);
    }
}

TEST_F(SecondStartTest, WithoutTheRunningWindowNothingIsForwarded) {
    SetWindowTextW(m_hWindow, L"Another Caption");
    EXPECT_EQ(Run(L"/u"), 0);
    EXPECT_EQ(Forwarded(), -1);
    EXPECT_FALSE(Topmost());
}

TEST_F(SecondStartTest, TheInstanceNamesDoNotDependOnTheTranslatedTitle) {
    // Without a title the window is found by the program's own; with another translation by
    // that one; the mutex and the message keep their names either way.
    const struct {
        const char* title;
        const wchar_t* caption;
    } cases[] = {{nullptr, L"Telvo Audio Center"}, {"Telvo Audiozentrale", L"Telvo Audiozentrale"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title != nullptr ? c.title : "no title");
        WriteTree(m_install, L"lang\\en-US\\common.xaml",
                  c.title != nullptr ? Dictionary({{"ml_Main_Title", c.title}}) : Dictionary({{"ml_Main_Info", "Info"}}));
        SetWindowTextW(m_hWindow, c.caption);
        EXPECT_EQ(Run(L"/u"), 0);
        EXPECT_EQ(Forwarded(), 4);
    }
}

} // namespace
