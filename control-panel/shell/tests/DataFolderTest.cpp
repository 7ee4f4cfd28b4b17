// Deleting the data folder's files: plain files directly in it, nothing else.
#include "ShellTesting.h"
#include "VeltraneApp.h"

#include <gtest/gtest.h>

namespace {

// Each test fills a temporary folder, points the global theApp at it, runs DeleteProfileFiles and
// looks at what is left on disk. The folder path outlives the test because theApp is shared by the
// whole process, so TearDown clears it.
class DeleteFilesTest : public testing::Test {
protected:
    void TearDown() override { theApp.m_strDataFolder.clear(); }
    TempFolder m_data;
};

TEST_F(DeleteFilesTest, DeletesPlainFilesOnly) {
    m_data.Write(L"setting.ini", "x");
    m_data.Write(L"Profile.xml", "x");
    m_data.Write(L".hidden", "x");
    WriteTree(m_data, L"Profile\\Game.xml", "x");
    WriteTree(m_data, L"EffectPlugins\\plugin.dat", "x");
    theApp.m_strDataFolder = m_data.Path();
    theApp.DeleteProfileFiles();
    // List leaves out names that begin with a dot, so the survival of .hidden needs its own check.
    EXPECT_EQ(m_data.List(), L"EffectPlugins|Profile");
    EXPECT_TRUE(FileExists(m_data.Path(L".hidden")));
    EXPECT_TRUE(FileExists(m_data.Path(L"Profile\\Game.xml")));
    EXPECT_TRUE(FileExists(m_data.Path(L"EffectPlugins\\plugin.dat")));
}

TEST_F(DeleteFilesTest, AnEmptyOrRelativeFolderNeverMeansTheCurrentOne) {
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    WriteTree(m_data, L"data\\inner.txt", "x");
    m_data.Write(L"outer.txt", "x");
    ASSERT_TRUE(SetCurrentDirectoryW(m_data.Path().c_str()));
    // From this current directory an empty path would reach outer.txt and "data\" would reach
    // inner.txt, so deleting through either shows below.
    for (const wchar_t* folder : {L"", L"data\\", L"\\"}) {
        theApp.m_strDataFolder = folder;
        theApp.DeleteProfileFiles();
    }
    SetCurrentDirectoryW(saved);
    EXPECT_TRUE(FileExists(m_data.Path(L"outer.txt")));
    EXPECT_TRUE(FileExists(m_data.Path(L"data\\inner.txt")));
}

} // namespace
