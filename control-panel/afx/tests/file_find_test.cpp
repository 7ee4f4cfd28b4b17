/*
 * Runs CFileFind against a real folder in the temp directory. The fixture builds three files and
 * one subfolder before a test and removes them afterwards, so the tests can compare a listing with
 * exact contents. A search goes in two steps: FindFile starts it, and FindNextFile makes an entry
 * readable while telling whether another one follows.
 */
#include "afx/afxwin.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

class FileFindTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The temp path already ends in a backslash, and the process id keeps test runs going on
        // at the same time apart.
        folder_ = std::wstring(temp) + L"afx_find_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        for (const wchar_t* name : {L"a.txt", L".hidden", L"setting.ini"}) {
            HANDLE h = ::CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            ::CloseHandle(h);
        }
        ASSERT_TRUE(::CreateDirectoryW((folder_ + L"Profile").c_str(), nullptr));
    }
    // RemoveDirectory takes only empty folders, so the files and the subfolder go before the
    // folder itself.
    void TearDown() override {
        for (const wchar_t* name : {L"a.txt", L".hidden", L"setting.ini"}) {
            ::DeleteFileW((folder_ + name).c_str());
        }
        ::RemoveDirectoryW((folder_ + L"Profile").c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    std::wstring folder_;
};

TEST_F(FileFindTest, ListsEveryEntryWithPathAndKind) {
    struct Entry {
        BOOL directory;
        BOOL dots;
        std::wstring path;
    };
    std::map<std::wstring, Entry> seen;
    CFileFind finder;
    BOOL more = finder.FindFile((folder_ + L"*.*").c_str());
    ASSERT_TRUE(more);
    EXPECT_EQ(std::wstring(finder.GetRoot()), folder_);
    while (more) {
        // The result speaks of the entry after this one. The last entry therefore comes with FALSE
        // and must still be read, which is why the loop tests the value only after storing.
        more = finder.FindNextFile();
        // Keyed by name, because the order in which the file system lists entries is not part of
        // the check.
        seen[std::wstring(finder.GetFileName())] = {finder.IsDirectory(), finder.IsDots(),
                                                     std::wstring(finder.GetFilePath())};
    }
    const std::map<std::wstring, Entry> expected = {
        {L".", {TRUE, TRUE, folder_ + L"."}},
        {L"..", {TRUE, TRUE, folder_ + L".."}},
        {L".hidden", {FALSE, FALSE, folder_ + L".hidden"}},
        {L"a.txt", {FALSE, FALSE, folder_ + L"a.txt"}},
        {L"setting.ini", {FALSE, FALSE, folder_ + L"setting.ini"}},
        {L"Profile", {TRUE, FALSE, folder_ + L"Profile"}},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [name, want] : expected) {
        // Tested before the lookups below, since operator[] would quietly insert an empty entry
        // for a missing name.
        ASSERT_TRUE(seen.count(name)) << std::string(name.begin(), name.end());
        EXPECT_EQ(seen[name].directory, want.directory) << std::string(name.begin(), name.end());
        EXPECT_EQ(seen[name].dots, want.dots) << std::string(name.begin(), name.end());
        EXPECT_EQ(seen[name].path, want.path) << std::string(name.begin(), name.end());
    }
}

TEST_F(FileFindTest, APatternThatMatchesNothingFindsNothing) {
    CFileFind finder;
    EXPECT_FALSE(finder.FindNextFile()) << "before FindFile";
    EXPECT_FALSE(finder.FindFile((folder_ + L"*.none").c_str()));
    // A folder that does not exist gives the same answer as a pattern without a match.
    EXPECT_FALSE(finder.FindFile((folder_ + L"missing\\*.*").c_str()));
    EXPECT_TRUE(finder.GetFileName().IsEmpty());

    // One match: the first FindNextFile already answers FALSE, and the entry is readable.
    ASSERT_TRUE(finder.FindFile((folder_ + L"a.*").c_str()));
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), L"a.txt");
}

} // namespace
