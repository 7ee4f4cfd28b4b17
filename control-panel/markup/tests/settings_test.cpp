/*
 * Tests the stored settings, the language and skin path helpers, and the starting of Windows sound
 * tools, with fake application services standing in for the running program. Constructing a
 * CAppSetting loads a real INI file from a temporary folder and SaveSettings writes it, while the
 * fixture reads and writes the same keys through the Windows profile functions. The launcher tests
 * build on that fixture and add two hooks: one supplies a chosen version, the other records
 * launches and returns a preset result. Services and hooks are global, so the fixtures install
 * them in SetUp and clear them in TearDown.
 */
#include "markup/ApiPublic.h"
#include "markup/AppServices.h"
#include "markup/AppSetting.h"
#include "fake_app_services.h"
#include "temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        app.installFolder = L"C:\\Program Files\\Telvo\\";
        app.skinFolder = L"C:\\Skin\\Veltrane\\";
        app.dataFolder = temp.Path();
        SetAppServices(&app);
    }
    // The registered pointer refers to a member of this fixture, so it must be cleared before the
    // fixture is destroyed.
    void TearDown() override { SetAppServices(nullptr); }
    // Joined without a separator, so dataFolder has to end in one.
    std::wstring Ini() const { return app.dataFolder + L"setting.ini"; }
    void Write(const wchar_t* key, const wchar_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(L"Setting", key, value, Ini().c_str()));
    }
    std::wstring Read(const wchar_t* key) {
        wchar_t buf[400] = {};
        // The marker default lets a test tell a key that was never written from one stored with an
        // empty value.
        GetPrivateProfileStringW(L"Setting", key, L"<missing>", buf, 400, Ini().c_str());
        return buf;
    }
    TempFolder temp;
    FakeAppServices app;
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
    CAppSetting s;
    EXPECT_EQ(s.m_strAudioDevice, L"");
    EXPECT_EQ(s.m_strSkin, L"Veltrane");
    EXPECT_EQ(s.m_strLanguage, s.GetDefaultLanguageCode());
    EXPECT_TRUE(IsSupportedLanguageCode(s.m_strLanguage));
    EXPECT_EQ(s.m_nUITransparent, 1);
    EXPECT_EQ(s.m_nSystemTray, 1);
    EXPECT_EQ(s.m_nWelcomeMsg, 1);
    EXPECT_EQ(s.m_nENCPromptMsg, 1);
    EXPECT_EQ(s.m_nMicInListenToDevice + s.m_nLineInListenToDevice + s.m_nAuxInListenToDevice, 0);
    EXPECT_EQ(s.m_nSpeakerSampleRate, 48000u);
    EXPECT_EQ(s.m_nHeadPhoneBitDepth, 16);
    EXPECT_EQ(s.m_nEQIndex, 0);
    EXPECT_EQ(s.m_nQuarterEQIndex, 0);
}

// The 150 characters come back as 99, which fits a buffer of 100 with its terminator. Empty
// strings for skin and language fall back to the defaults, while numbers are taken as stored, even
// 7 for a switch or a negative index.
TEST_F(SettingsTest, LoadTakesValuesTruncatesAndKeepsDefaultsForEmptyStrings) {
    Write(L"AudioDevice", std::wstring(150, L'x').c_str());
    Write(L"Skin", L"");
    Write(L"MultiLanguage", L"");
    Write(L"WelcomeMsg", L"7");
    Write(L"QuarterEQIndex", L"-3");
    Write(L"LastAPOName", L"SpeakerVol");
    CAppSetting s;
    EXPECT_EQ(s.m_strAudioDevice, std::wstring(99, L'x'));
    EXPECT_EQ(s.m_strSkin, L"Veltrane");
    EXPECT_EQ(s.m_strLanguage, s.GetDefaultLanguageCode());
    EXPECT_EQ(s.m_nWelcomeMsg, 7);
    EXPECT_EQ(s.m_nQuarterEQIndex, -3);
    EXPECT_EQ(s.m_strLastAPOName, L"SpeakerVol");
}

// Codes must match exactly, including case: de-DE is taken and de-de is not. After a refused value
// the language is still a supported code, so later users of the field need not check it.
TEST_F(SettingsTest, OnlyKnownLanguageCodesAreTaken) {
    const struct {
        const wchar_t* stored;
        bool taken;
    } cases[] = {{L"de-DE", true}, {L"zh-TW", true}, {L"en-US", true},
                 {L"..\\..\\evil", false}, {L"de-de", false}, {L"xx-XX", false}};
    for (const auto& c : cases) {
        Write(L"MultiLanguage", c.stored);
        CAppSetting s;
        EXPECT_EQ(s.m_strLanguage == c.stored, c.taken) << c.stored;
        EXPECT_TRUE(IsSupportedLanguageCode(s.m_strLanguage)) << c.stored;
    }
}

TEST_F(SettingsTest, SaveWritesEveryStoredKeyAndClearingLasts) {
    {
        CAppSetting s;
        s.m_strAudioDevice = L"Headset A";
        s.m_nEQIndex = 4;
        s.m_nAuxInListenToDevice = 1;
        s.m_nSpeakerSampleRate = 96000;
        s.SaveSettings();
    }
    EXPECT_EQ(Read(L"AudioDevice"), L"Headset A");
    EXPECT_EQ(Read(L"EQIndex"), L"4");
    EXPECT_EQ(Read(L"AuxInListenToDevice"), L"1");
    EXPECT_EQ(Read(L"Skin"), L"Veltrane");
    // Not stored: the format fields and the ENC prompt switch.
    EXPECT_EQ(Read(L"SpeakerSampleRate"), L"<missing>");
    {
        CAppSetting s;
        EXPECT_EQ(s.m_strAudioDevice, L"Headset A");
        // The rate was set to 96000 before saving, but it has no key in the file, so the new
        // object is back at its default.
        EXPECT_EQ(s.m_nSpeakerSampleRate, 48000u);
        // An empty device name is a real value and must overwrite the stored one; otherwise
        // "Headset A" would return on the next load.
        s.m_strAudioDevice.clear();
        s.SaveSettings();
    }
    CAppSetting s;
    EXPECT_EQ(s.m_strAudioDevice, L"");
}

// The Windows profile reader strips one pair of enclosing quotes and trims blanks at the ends, so
// a name such as "Headset" with its quotes would come back bare if it were written unprotected.
// The cases cover matched, mixed and single quotes as well as blanks at either end.
TEST_F(SettingsTest, QuotedValuesSurviveSavingAndLoading) {
    const wchar_t* const values[] = {L"\"Headset\"", L"'A'", L"\"\"", L"\"x'", L"\"", L"a \"b\" c",
                                     // blanks at either end, as a value cut to the reader's buffer may have
                                     L"Headset   ", L"  Headset", L" ", L"\"A\" "};
    for (const wchar_t* value : values) {
        {
            CAppSetting s;
            s.m_strAudioDevice = value;
            s.SaveSettings();
        }
        CAppSetting s;
        EXPECT_EQ(s.m_strAudioDevice, value);
    }
}

// For Chinese the sublanguage decides: Traditional gives zh-TW, Simplified zh-CN, and Hong Kong
// falls back to en-US. Elsewhere regional variants share one code, so Swiss German gives de-DE and
// Brazilian Portuguese pt-PT. A language without a code, such as Greek, also gives en-US.
TEST(LanguageCodes, MapLanguageIdentifiers) {
    const struct {
        unsigned langId;
        const wchar_t* code;
    } cases[] = {
        {MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_EGYPT), L"ar-AE"},
        {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), L"zh-TW"},
        {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), L"zh-CN"},
        {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG), L"en-US"},
        {MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN), L"pt-PT"},
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_SWISS), L"de-DE"},
        {MAKELANGID(LANG_INDONESIAN, SUBLANG_DEFAULT), L"id-ID"},
        {MAKELANGID(LANG_TURKISH, SUBLANG_DEFAULT), L"tr-TR"},
        {MAKELANGID(LANG_GREEK, SUBLANG_DEFAULT), L"en-US"},
        {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), L"en-US"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageCodeForLangId(c.langId), c.code) << std::hex << c.langId;
        EXPECT_TRUE(IsSupportedLanguageCode(c.code));
    }
}

TEST_F(SettingsTest, TrayChangesTheIconAndRestoresAHiddenWindow) {
    CAppSetting s;
    // The default is already 1, so setting it again must not touch the icon.
    s.SetSystemTrayEnabled(1);
    EXPECT_TRUE(app.trayCalls.empty());
    app.visible = false;
    // Removing the icon while the window is hidden also restores the window, so that it does not
    // stay hidden without an icon. Turning the icon on again shows nothing further.
    s.SetSystemTrayEnabled(0);
    EXPECT_EQ(app.trayCalls, std::vector<int>{0});
    EXPECT_EQ(app.showCalls, std::vector<int>{SW_RESTORE});
    EXPECT_EQ(s.m_nSystemTray, 0);
    s.SetSystemTrayEnabled(1);
    EXPECT_EQ(app.trayCalls, (std::vector<int>{0, 1}));
    EXPECT_EQ(app.showCalls.size(), 1u);
    EXPECT_EQ(Read(L"SystemTray"), L"<missing>"); // the caller saves
}

TEST_F(SettingsTest, LanguageTextAndSkinPaths) {
    app.texts[L"ml_Main_Title"] = L"Telvo Audio Center";
    EXPECT_EQ(ResolveLanguageText(L"ml_Main_Title"), L"Telvo Audio Center");
    // An identifier without a text is returned unchanged, as is anything that does not begin with
    // the lower-case prefix, so callers can pass plain captions too.
    EXPECT_EQ(ResolveLanguageText(L"ml_Missing"), L"ml_Missing");
    EXPECT_EQ(ResolveLanguageText(L"Volume"), L"Volume");
    EXPECT_EQ(ResolveLanguageText(L"ml"), L"ml");
    EXPECT_EQ(ResolveLanguageText(L"ML_Main_Title"), L"ML_Main_Title");

    EXPECT_EQ(MakeSkinPath(L""), L"");
    EXPECT_EQ(MakeSkinPath(L"D:\\x.png"), L"D:\\x.png");
    EXPECT_EQ(MakeSkinPath(L"Main\\bg.png"), L"C:\\Skin\\Veltrane\\Main\\bg.png");
    // A leading backslash does not make a path absolute: the skin folder is still put in front,
    // which leaves a double backslash. Only the drive path and the empty string come back as
    // given.
    EXPECT_EQ(MakeSkinPath(L"\\bg.png"), L"C:\\Skin\\Veltrane\\\\bg.png");
}

// Builds a version record for the tables below; without the last three arguments it carries no
// real version.
CApiPublic::OsVersion Version(DWORD platform, DWORD major, DWORD minor, const wchar_t* csd = L"",
                              bool hasReal = false, DWORD realMajor = 0, DWORD realMinor = 0) {
    CApiPublic::OsVersion v{};
    v.info.dwOSVersionInfoSize = sizeof(v.info);
    v.info.dwPlatformId = platform;
    v.info.dwMajorVersion = major;
    v.info.dwMinorVersion = minor;
    // The array holds 128 characters and was zeroed above, so copying at most 127 keeps it
    // terminated.
    wcsncpy(v.info.szCSDVersion, csd, 127);
    v.hasReal = hasReal;
    v.realMajor = realMajor;
    v.realMinor = realMinor;
    return v;
}

TEST(OsVersionClass, ClassifiesByPlatformAndVersion) {
    const struct {
        CApiPublic::OsVersion v;
        uint32_t cls;
    } cases[] = {
        {Version(1, 4, 0), 0},
        {Version(1, 4, 10, L" B"), 1},
        {Version(1, 4, 10, L" A"), 2},
        {Version(1, 4, 90), 3},
        {Version(1, 5, 0), 20},
        {Version(2, 4, 0), 4},
        {Version(2, 5, 0), 5},
        {Version(2, 5, 1), 6},
        {Version(2, 5, 2), 6},
        {Version(2, 6, 0), 7},
        {Version(2, 6, 1), 9},
        {Version(2, 6, 2, L"", true, 6, 2), 10},
        {Version(2, 6, 2, L"", true, 6, 3), 11},
        {Version(2, 6, 2, L"", true, 10, 0), 12},
        {Version(2, 6, 2, L"", true, 6, 4), 7},
        {Version(2, 6, 2), 10},
        {Version(2, 6, 3), 7},
        {Version(2, 10, 0), 12},
        {Version(2, 7, 0), 20},
        {Version(2, 11, 0), 20},
        {Version(3, 6, 1), 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CApiPublic::ClassifyVersion(c.v), c.cls)
            << c.v.info.dwPlatformId << " " << c.v.info.dwMajorVersion << "." << c.v.info.dwMinorVersion;
    }
}

// Everything is static because the hooks are plain function pointers and have no object to carry
// state. The values therefore last from one test to the next. LauncherTest::SetUp resets the lists
// and the answer but not version, so a test that depends on the version must set it.
struct Launches {
    static inline std::vector<std::wstring> files;
    static inline std::vector<std::wstring> params;
    static inline INT_PTR answer = 42;
    static inline CApiPublic::OsVersion version;
    static INT_PTR Launch(const std::wstring& f, const std::wstring& p) {
        files.push_back(f);
        params.push_back(p);
        return answer;
    }
    static bool Source(CApiPublic::OsVersion* v) {
        *v = version;
        return true;
    }
};

class LauncherTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Launches::files.clear();
        Launches::params.clear();
        // ShellExecute reports success with a value above 32, so 42 stands for a launch that
        // worked.
        Launches::answer = 42;
        CApiPublic::SetShellExecute(&Launches::Launch);
        CApiPublic::SetVersionSource(&Launches::Source);
        wchar_t dir[MAX_PATH];
        GetSystemDirectoryW(dir, MAX_PATH);
        // GetSystemDirectoryW normally returns the folder without a trailing backslash, so one is
        // added before file names are appended.
        system = std::wstring(dir) + L"\\";
    }
    void TearDown() override {
        CApiPublic::SetShellExecute(nullptr);
        CApiPublic::SetVersionSource(nullptr);
        SettingsTest::TearDown();
    }
    std::wstring system;
};

// Every tool is expected with its full path, so the search path plays no part in which program
// starts. An empty recorder name in the table means the program's own recorder under the install
// folder, as expected for version 10.0.
TEST_F(LauncherTest, ToolsFollowTheVersionClassAndAreStartedByFullPath) {
    const struct {
        CApiPublic::OsVersion v;
        std::wstring recorder;
        std::wstring mixer;
    } cases[] = {
        {Version(2, 5, 1), L"sndrec32.exe", L"sndvol32.exe"},
        {Version(2, 6, 1), L"SoundRecorder.exe", L"sndvol.exe"},
        {Version(2, 6, 2, L"", true, 6, 3), L"SoundRecorder.exe", L"sndvol.exe"},
        {Version(2, 10, 0), L"", L"sndvol.exe"},
    };
    for (const auto& c : cases) {
        Launches::version = c.v;
        Launches::files.clear();
        CApiPublic::OpenSoundRecorder();
        CApiPublic::OpenVolumeMixer();
        ASSERT_EQ(Launches::files.size(), 2u);
        // The install folder already ends in a backslash and the appended part begins with a
        // slash, hence the odd pair of separators.
        const std::wstring recorder = c.recorder.empty()
                                          ? L"C:\\Program Files\\Telvo\\/SoundRecorder/Recorder.exe"
                                          : system + c.recorder;
        EXPECT_EQ(Launches::files[0], recorder);
        EXPECT_EQ(Launches::files[1], system + c.mixer);
    }
    Launches::files.clear();
    Launches::params.clear();
    CApiPublic::OpenSoundControlPanel();
    EXPECT_EQ(Launches::files, std::vector<std::wstring>{system + L"control.exe"});
    EXPECT_EQ(Launches::params, std::vector<std::wstring>{L"mmsys.cpl"});
}

TEST_F(LauncherTest, MediaPlayerFallsBackOnce) {
    // The answer stays 2 for the second attempt as well, so exactly two launches show that the
    // fallback is not repeated.
    Launches::answer = 2; // file not found
    CApiPublic::OpenMediaPlayer();
    ASSERT_EQ(Launches::files.size(), 2u);
    EXPECT_NE(Launches::files[0].find(L"\\wmplayer.exe"), std::wstring::npos);
    EXPECT_NE(Launches::files[1].find(L"\\mplayer2.exe"), std::wstring::npos);

    Launches::files.clear();
    // 33 is the lowest value that counts as success, so the first player is enough and no fallback
    // follows.
    Launches::answer = 33;
    CApiPublic::OpenMediaPlayer();
    EXPECT_EQ(Launches::files.size(), 1u);
}

} // namespace
