// Start-up decisions that need no process of their own: switches, the data folder's base and
// the device check.
#include "ShellTesting.h"
#include "VeltraneApp.h"

#include <gtest/gtest.h>

namespace {

// Checks the start-up functions with plain values and tables of cases, without a device or a
// window. StartFlagsFromArguments turns the switches into bits, and DecideStart weighs such bits
// with the device state and the tray value and may add a bit of its own. The base of the data
// folder comes from a value or falls back to the install folder. Only the profile entries need
// real files, which a temporary folder holds.
TEST(StartFlags, SwitchesMustMatchExactly) {
    struct Case {
        std::vector<std::wstring> arguments;
        uint32_t flags;
    } cases[] = {
        {{}, 0},
        {{L"/d"}, 1},
        {{L"/h"}, 2},
        {{L"/u"}, 4},
        {{L"/q"}, 8},
        {{L"/i"}, 16},
        {{L"/q", L"/u"}, 12},
        {{L"/d", L"/h", L"/u", L"/q", L"/i"}, 31},
        {{L"/Q", L"-q", L"/qu", L"/q ", L"q", L"/"}, 0},
        {{L"/u", L"/u"}, 4},
    };
    for (const Case& c : cases) {
        // Brackets keep the borders of the arguments visible in a failure message: "/q " with its
        // trailing blank prints as "[/q ]".
        std::wstring joined;
        for (const auto& a : c.arguments) {
            joined += L"[" + a + L"]";
        }
        EXPECT_EQ(StartFlagsFromArguments(c.arguments), c.flags) << std::string(joined.begin(), joined.end());
    }
}

// A usable value only gains a trailing backslash, and a %NAME% pair in it stays as written. A lone
// percent sign, as in "C:\Data%Half", gives the install folder, as does an empty value. The last
// case shows that a good value does not count when the key was not opened.
TEST(CommonAppData, ValueIsUsedUnexpandedOrFallsBackToTheInstallFolder) {
    const std::wstring install = L"C:\\Program Files\\Telvo\\";
    struct Case {
        bool keyOpened;
        const wchar_t* value;
        const wchar_t* folder;
    } cases[] = {
        {true, L"C:\\ProgramData", L"C:\\ProgramData\\"},
        {true, L"%ALLUSERSPROFILE%\\Application Data", L"%ALLUSERSPROFILE%\\Application Data\\"},
        {true, L"C:\\Data%Half", L"C:\\Program Files\\Telvo\\"},
        {true, L"", L"C:\\Program Files\\Telvo\\"},
        {false, L"C:\\ProgramData", L"C:\\Program Files\\Telvo\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommonAppDataFromValue(c.keyOpened, c.value, install), c.folder)
            << std::string(c.value, c.value + wcslen(c.value));
    }
}

// Bit 1 gets past a missing device only when the device access layer exists, and bit 32 is then
// added: 1 becomes 33. With tray 0 and bit 1 the program ends even if the device is available,
// while tray 0 without that bit still runs the main dialog.
TEST(StartDecision, DeviceStateSwitchesAndTray) {
    using D = StartDecision;
    struct Case {
        bool hasDriver, available, jackEmpty;
        int tray;
        uint32_t flags;
        D decision;
        uint32_t flagsAfter;
    } cases[] = {
        {true, true, false, 1, 0, D::RunMainDialog, 0},
        {true, false, true, 1, 0, D::ShowJackEmpty, 0},
        {true, false, false, 1, 0, D::ShowDeviceMissing, 0},
        {true, false, false, 1, 1, D::RunMainDialog, 1 | 32},
        {true, false, true, 0, 1, D::End, 1 | 32},
        {true, true, false, 0, 1, D::End, 1},
        {true, true, false, 0, 0, D::RunMainDialog, 0},
        // No device access layer at all: the device-missing message, "/d" or not.
        {false, false, false, 1, 0, D::ShowDeviceMissing, 0},
        {false, false, false, 1, 1, D::ShowDeviceMissing, 1},
    };
    for (const Case& c : cases) {
        // DecideStart changes the flags it is given, so each case passes a copy and the failure
        // message can still print the original ones.
        uint32_t flags = c.flags;
        EXPECT_EQ(DecideStart(c.hasDriver, c.available, c.jackEmpty, c.tray, flags), c.decision)
            << c.hasDriver << c.available << c.jackEmpty << c.tray << c.flags;
        EXPECT_EQ(flags, c.flagsAfter);
    }
}

// The start reads ahead the documents of the profile list's built-in entries: those its build
// makes entries of, in its order, after the documents already named.
TEST(StartDocuments, TheProfileListsBuiltInEntriesAsItsBuildFindsThem) {
    TempFolder install;
    // Game has both of its files and is listed. NoProfile lacks the ".profile" and Orphan the
    // ".dvl", so neither is. UserDefine.dvl is listed without a ".profile" of its own, and
    // UserDefineFormwork.dvl must stay out.
    for (const wchar_t* file : {L"profile\\default\\Game.dvl", L"profile\\default\\Game.profile",
                                L"profile\\default\\NoProfile.dvl", L"profile\\default\\Orphan.profile",
                                L"profile\\UserDefine.dvl", L"profile\\UserDefineFormwork.dvl",
                                L"profile\\default.profile"}) {
        WriteTree(install, file, "<RadioButton/>");
    }
    const std::wstring profiles = install.Path(L"profile\\");
    // A document that is already there shows that the entries are appended and nothing is
    // replaced.
    std::vector<std::wstring> documents{L"C:\\skin\\MainWindow.dvl"};
    AddBuiltInProfileEntries(documents, profiles);
    EXPECT_EQ(documents, (std::vector<std::wstring>{L"C:\\skin\\MainWindow.dvl", profiles + L"default\\Game.dvl",
                                                    profiles + L"UserDefine.dvl"}));
}

} // namespace
