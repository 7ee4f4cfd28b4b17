// The file-name and key functions of the profile files, the enumeration of list entries and the
// one check a profile name passes before it becomes a path.
#include "profiles/ProfileFiles.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        s += c >= 32 && c < 128 ? static_cast<char>(c) : '?';
    }
    return s;
}

// Sends each path through three functions. The folder keeps its trailing backslash, so a file name
// can be appended directly, and the stem ends at the last dot: "My.Set.dvl" gives "My.Set".
TEST(ProfileFileNames, SplitPathsIntoFolderStemAndProfileFile) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* stem;
        const wchar_t* profile;
    };
    // A stem needs both a folder and an extension here: "Game.dvl" alone yields an empty stem, yet
    // still has the profile path "Game.profile".
    const Case cases[] = {
        {L"C:\\Data\\Profile\\Speaker\\Game.dvl", L"C:\\Data\\Profile\\Speaker\\", L"Game",
         L"C:\\Data\\Profile\\Speaker\\Game.profile"},
        {L"C:\\P\\My.Set.dvl", L"C:\\P\\", L"My.Set", L"C:\\P\\My.Set.profile"},
        {L"C:\\P\\NoExtension", L"C:\\P\\", L"", L""},
        {L"Game.dvl", L"", L"", L"Game.profile"},
        {L"C:\\a.b\\file", L"C:\\a.b\\", L"", L"C:\\a.profile"},
        {L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFolderPath(c.path), c.folder) << Narrow(c.path);
        EXPECT_EQ(GetFileStem(c.path), c.stem) << Narrow(c.path);
        EXPECT_EQ(GetProfilePathForEntry(c.path), c.profile) << Narrow(c.path);
    }
    EXPECT_EQ(GetProfileFileName(L"C:\\P\\My.Set.dvl"), L"My.Set.profile");
}

TEST(ProfileKeys, NameUserProfilesByFolderAndStemAndBuiltInOnesByStarAndStem) {
    // The extension plays no part in the key, so a list entry and its profile file share one. With
    // 0 the last folder name goes in front of the stem; with 1 a star replaces it.
    EXPECT_EQ(MakeProfileKey(L"C:\\Data\\Profile\\Speaker\\Game.dvl", 0), L"Speaker_Game");
    EXPECT_EQ(MakeProfileKey(L"C:\\Data\\Profile\\Speaker\\Game.profile", 0), L"Speaker_Game");
    EXPECT_EQ(MakeProfileKey(L"C:\\Install\\profile\\default\\Music.dvl", 1), L"*Music");
    EXPECT_EQ(MakeProfileKey(L"C:\\Install\\profile\\default\\Music.profile", 1), L"*Music");
    // An empty key means the path could not be split. That holds for built-in profiles too,
    // although their key never shows the folder.
    EXPECT_EQ(MakeProfileKey(L"Game.dvl", 0), L"");
    EXPECT_EQ(MakeProfileKey(L"Game.dvl", 1), L"");
    EXPECT_EQ(MakeProfileKey(L"\\Game.dvl", 0), L""); // no folder name
    EXPECT_EQ(MakeProfileKey(L"C:\\Speaker\\NoExtension", 0), L"");
    EXPECT_EQ(JoinProfileKey(L"HeadPhone", L"Late night"), L"HeadPhone_Late night");
}

TEST(ProfileNameCheck, RefusesWhatAWindowsFileNameCannotHold) {
    const std::wstring folder = L"C:\\ProgramData\\TelvoAudioCenter\\Profile\\Speaker\\";
    // The character sits between two letters, so a refusal can't come from the rules on how a name
    // ends.
    for (wchar_t c : std::wstring(L"/\\:*?\"<>|")) {
        EXPECT_EQ(CheckProfileName(folder, std::wstring(L"a") + c + L"b"), ProfileNameCheck::Invalid) << Narrow({c});
    }
    // Reported as a number, because Narrow would turn each of these control characters into '?'.
    for (wchar_t c = 1; c <= 31; ++c) {
        EXPECT_EQ(CheckProfileName(folder, std::wstring(L"a") + c + L"b"), ProfileNameCheck::Invalid) << int(c);
    }
    // Device names are refused in either case and with extensions: "nul.tar.gz" counts as NUL, and
    // "AUX .x" as AUX despite the space. Windows strips a trailing dot or space, so such a name
    // would end up as a different file.
    for (const wchar_t* name : {L"CON", L"con", L"Prn", L"AUX", L"NUL", L"COM1", L"com9", L"LPT1", L"LPT9",
                                L"CON.txt", L"nul.tar.gz", L"AUX .x", L"name.", L"name ", L".", L"..", L"...",
                                L"..\\up", L"../up"}) {
        EXPECT_EQ(CheckProfileName(folder, name), ProfileNameCheck::Invalid) << Narrow(name);
    }
    // Near misses stay valid: a device name must match the whole part before the first dot, so
    // "CONSOLE", "COM10" and "con-cert" pass.
    for (const wchar_t* name : {L"Game", L"My.Set", L"Late night 2", L"CONSOLE", L"COM10", L"COM0", L"LPT", L"xCON",
                                L"con-cert", L".hidden", L"Spiel \u00fcber alles", L"\u97f3\u697d"}) {
        EXPECT_EQ(CheckProfileName(folder, name), ProfileNameCheck::Valid) << Narrow(name);
    }
    EXPECT_EQ(CheckProfileName(folder, L""), ProfileNameCheck::Empty);
}

TEST(ProfileNameCheck, RefusesANameWhoseProfileFileWouldReachMaxPath) {
    const std::wstring folder = L"C:\\Data\\Profile\\Speaker\\";
    // folder + name + ".profile" must stay below MAX_PATH characters.
    const size_t longest = MAX_PATH - 1 - folder.size() - 8;
    // The folder has 24 characters, so longest is 260 - 1 - 24 - 8 = 227. The full path is then
    // 259 characters, leaving room for the terminating null; one more letter is refused.
    EXPECT_EQ(CheckProfileName(folder, std::wstring(longest, L'a')), ProfileNameCheck::Valid);
    EXPECT_EQ(CheckProfileName(folder, std::wstring(longest + 1, L'a')), ProfileNameCheck::Invalid);
}

TEST(ProfileEntryFiles, ListsMatchingEntriesWithoutExclusionsAndWithTheirProfiles) {
    TempFolder folder;
    folder.Write(L"Game.dvl", "<RadioButton/>");
    folder.Write(L"Game.profile", "<Profile/>");
    folder.Write(L"Orphan.dvl", "<RadioButton/>");
    folder.Write(L"UserDefineFormwork.dvl", "<RadioButton/>");
    folder.Write(L"Notes.txt", "x");
    CreateDirectoryW(folder.Path(L"Folder.dvl").c_str(), nullptr);

    // The existing element shows that matches are appended and earlier content is kept.
    std::vector<std::wstring> list = {L"before"};
    const std::vector<std::wstring> exclusions = {folder.Path(L"UserDefineFormwork.dvl")};
    // With 0, an entry without a profile file is listed as well. The directory is skipped despite
    // its matching name. The result is no count: two entries are added and it is 1.
    EXPECT_EQ(EnumerateProfileEntryFiles(list, exclusions, folder.Path(L"*.dvl"), 0), 1u);
    std::vector<std::wstring> expected = {L"before", folder.Path(L"Game.dvl"), folder.Path(L"Orphan.dvl")};
    // Sorting starts after the first element, so the check doesn't depend on the order in which
    // the file system returns names.
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list, expected);

    list.clear();
    // With 1, only entries that have their profile file remain. UserDefineFormwork.dvl is no
    // longer excluded here, but drops out for lacking one.
    EXPECT_EQ(EnumerateProfileEntryFiles(list, {}, folder.Path(L"*.dvl"), 1), 0u);
    EXPECT_EQ(list, std::vector<std::wstring>{folder.Path(L"Game.dvl")});

    // A folder that doesn't exist adds nothing and leaves the list from the previous call intact.
    EXPECT_EQ(EnumerateProfileEntryFiles(list, {}, folder.Path(L"Missing\\*.dvl"), 0), 1u);
    EXPECT_EQ(list.size(), 1u);
}

TEST(ProfileEndpointTable, KeepsTheReadersOrderAndNamesOfTheProfileFormat) {
    // Compares addresses, not contents: both names must refer to the same table, so the two can't
    // drift apart.
    ASSERT_EQ(&ProfileEndpointTable[0], &EndpointNameTable[0]);
    std::wstring rows;
    // Joining the rows into one string checks order, names and number of rows in a single
    // comparison.
    for (const EndpointNameRow& row : ProfileEndpointTable) {
        rows += std::to_wstring(row.Type) + L":" + row.Name + L"/" + row.DataFlow + L" ";
    }
    EXPECT_EQ(rows, L"14:DesktopSpeakers/Out 12:SpeakersQuarter/Out 1:Speakers/Out 4:SPDIF/Out 2:Mic/In "
                    L"10:DesktopMic/In 15:FrontMic/In 3:Line/In 104:SPDIF/In 16:FrontHeadphone/Out "
                    L"7:Headphone/Out 13:Headset/Out 8:StereoMix/In 5:Aux/Out 6:CDPlayer/Out 9:HDMI/Out ");
    // SPDIF occurs twice, as type 4 for output and 104 for input, so the lookup goes by type. An
    // unknown type gives a null pointer.
    EXPECT_STREQ(FindProfileEndpointRow(104)->DataFlow, L"In");
    EXPECT_EQ(FindProfileEndpointRow(17), nullptr);
}

} // namespace
