// The language dictionaries: the fallback search, which files win, the entry rules and the
// look-ups of the text map.
#include "ShellTesting.h"
#include "VeltraneApp.h"

#include <gtest/gtest.h>

namespace {

// Writes small dictionary files into a temporary install folder, loads them through theApp and
// reads the resulting text map back. Folders and settings must be in place before a load, which
// SetUp sees to. Settings, map and language name are global state, so TearDown frees or clears
// them and each test starts without a map.
class LanguageTest : public testing::Test {
protected:
    void SetUp() override {
        theApp.m_strInstallFolder = m_install.Path();
        theApp.m_strDataFolder = m_data.Path();
        theApp.m_pSetting = new CAppSetting();
    }
    void TearDown() override {
        delete theApp.m_pSetting;
        theApp.m_pSetting = nullptr;
        delete theApp.m_pLanguageText;
        theApp.m_pLanguageText = nullptr;
        theApp.m_strLanguageName.clear();
    }
    // The extra text is raw markup, for entries that a key and value pair cannot express.
    void Dict(const std::wstring& relative, const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& extra = {}) {
        WriteTree(m_install, L"lang\\" + relative, Dictionary(entries, extra));
    }
    static std::wstring Text(const wchar_t* key) { return theApp.GetLanguageText(key); }

    TempFolder m_install;
    TempFolder m_data;
};

TEST_F(LanguageTest, MissingOrUnknownCodeFallsBackToTheFirstTableCodeWithFiles) {
    Dict(L"ja-JP\\common.xaml", {{"Key", "ja"}});
    Dict(L"de-DE\\common.xaml", {{"Key", "de"}});
    // A code that is no culture must not reach outside the dictionary folders.
    WriteTree(m_install, L"evil\\x.xaml", Dictionary({{"Key", "evil"}}));
    // A known culture without files, a path that would lead from lang to evil\x.xaml, and no code
    // at all. Each must end at de-DE, although ja-JP was written first.
    for (const wchar_t* code : {L"fr-FR", L"..\\evil", L""}) {
        SCOPED_TRACE(std::string(code, code + wcslen(code)));
        // Set to the requested code, so the check below shows that the load itself replaced it.
        theApp.m_pSetting->m_strLanguage = code;
        EXPECT_TRUE(theApp.LoadLanguageResources(code));
        EXPECT_EQ(Text(L"Key"), L"de");
        // Changed, so that the exit saves it.
        EXPECT_EQ(theApp.m_pSetting->m_strLanguage, L"de-DE");
    }
}

TEST_F(LanguageTest, NoDictionaryAtAllFails) {
    // The culture folder exists but holds no .xaml file, so the folder alone does not count as a
    // dictionary.
    WriteTree(m_install, L"lang\\en-US\\readme.txt", "not a dictionary");
    EXPECT_FALSE(theApp.LoadLanguageResources(L"en-US"));
    EXPECT_EQ(Text(L"ml_Main_Title"), L"");
}

TEST_F(LanguageTest, ChosenCultureWinsAndOtherCulturesCommonKeysStay) {
    // da-DK is read first among the common files, en-US after it; the chosen culture's files
    // come last again.
    Dict(L"da-DK\\common.xaml", {{"Shared", "da"}});
    Dict(L"da-DK\\pages.xaml", {{"Page", "da page"}});
    // If this dot file were read, it could replace Page and would add Stale.
    Dict(L"da-DK\\.old.xaml", {{"Page", "stale"}, {"Stale", "stale"}});
    // A directory whose name matches the dictionary pattern; the load must still succeed with it
    // there.
    CreateDirectoryW(m_install.Path(L"lang\\da-DK\\folder.xaml").c_str(), nullptr);
    Dict(L"en-US\\common.xaml", {{"Shared", "en"}, {"OnlyEn", "en only"}});
    Dict(L"en-US\\pages.xaml", {{"EnPage", "not common"}});

    ASSERT_TRUE(theApp.LoadLanguageResources(L"da-DK"));
    // The value goes from da to en and back to da; without the last pass over the chosen culture
    // it would end as en.
    EXPECT_EQ(Text(L"Shared"), L"da");
    EXPECT_EQ(Text(L"OnlyEn"), L"en only");
    EXPECT_EQ(Text(L"Page"), L"da page");
    EXPECT_EQ(Text(L"Stale"), L"");
    // Of a culture not chosen, only the common file is read, so en-US\pages.xaml adds nothing.
    EXPECT_EQ(Text(L"EnPage"), L"");
}

// Second fails because x:Key is not its first attribute, Other because of its element name, and
// Nested because it is not directly under the root.
TEST_F(LanguageTest, OnlyWellFormedEntriesCountAndTheDescriptionGoesUnderTheName) {
    Dict(L"en-US\\common.xaml",
         {{"Plain", "plain"}, {"Empty", ""}, {"", "no key"}, {"LanguageName", "English"},
          {"LanguageDescription", "English (United States)"}},
         "  <sys:String Note=\"n\" x:Key=\"Second\">key not first</sys:String>\n"
         "  <String x:Key=\"Other\">other element</String>\n"
         "  <Group><sys:String x:Key=\"Nested\">nested</sys:String></Group>\n");
    ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
    EXPECT_EQ(Text(L"Plain"), L"plain");
    // Counts keys because Text returns an empty string for a missing key too, which would hide an
    // entry stored with an empty value.
    for (const wchar_t* absent : {L"Empty", L"", L"Second", L"Other", L"Nested", L"LanguageDescription"}) {
        EXPECT_EQ(theApp.m_pLanguageText->count(absent), 0u) << std::string(absent, absent + wcslen(absent));
    }
    EXPECT_EQ(Text(L"LanguageName"), L"English");
    EXPECT_EQ(theApp.m_strLanguageName, L"English");
    // The description is filed under the value of LanguageName, here "English", and not under its
    // own key.
    EXPECT_EQ(Text(L"English"), L"English (United States)");
}

TEST_F(LanguageTest, LookUpsOfTheTextMap) {
    // Before any load there is no map: writes are dropped, reads are empty.
    theApp.SetLanguageText(L"Message_Text", L"early");
    EXPECT_EQ(Text(L"Message_Text"), L"");
    EXPECT_EQ(theApp.FindLanguageKey(L"early"), L"");

    // Two keys share one text to test the order, and the trailing space in the third tests exact
    // matching.
    Dict(L"en-US\\common.xaml", {{"b_key", "same"}, {"a_key", "same"}, {"c_key", "Same "}});
    ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
    EXPECT_EQ(theApp.FindLanguageKey(L"same"), L"a_key"); // the first in key order
    EXPECT_EQ(theApp.FindLanguageKey(L"Same"), L"");      // exact text only
    theApp.SetLanguageText(L"a_key", L"changed");
    EXPECT_EQ(Text(L"a_key"), L"changed");
    // The search follows later writes: a_key no longer holds "same", so b_key is now the first
    // match.
    EXPECT_EQ(theApp.FindLanguageKey(L"same"), L"b_key");
}

} // namespace
