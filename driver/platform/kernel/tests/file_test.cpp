/*
 * Checks opening and reading files below \SystemRoot through the Zw calls, backed by a temporary
 * directory on the host. SetUp builds a small tree and makes its root directory the system root,
 * leaving one file beside it as the target for names that try to climb out. Tests open through
 * OpenFile and close the handles they get.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kernel_test.h"
#include "cm_registry.h"
#include "zw_file.h"

namespace {

class FileTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The process id keeps test processes that run side by side apart, and remove_all clears
        // what an earlier process with the same id may have left.
        base_ = std::filesystem::path(::testing::TempDir()) / ("zw_file_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_ / "root" / "Sub");
        // The temporary stream is closed at the end of its statement, so the contents are written
        // before a test reads them. With these ten digits, each byte's digit equals its offset.
        std::ofstream(base_ / "root" / "TLV417HS.INI") << "0123456789";
        std::ofstream(base_ / "root" / "Sub" / "inner.txt") << "x";
        std::ofstream(base_ / "outside.txt") << "secret";
        kmodel::SetSystemRoot((base_ / "root").string());
    }
    void TearDown() override {
        kmodel::SetSystemRoot("");
        std::filesystem::remove_all(base_);
        KernelTest::TearDown();
    }

    // RtlInitUnicodeString does not copy, so path must stay valid during the call. FILE_OPEN opens
    // existing files without creating one, and the synchronous option gives the handle the file
    // position that reads without an offset depend on.
    NTSTATUS OpenFile(const char16_t* path, HANDLE* file) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        IO_STATUS_BLOCK io{};
        return ZwCreateFile(file, GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                            FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }

    std::filesystem::path base_;
};

TEST_F(FileTest, ReadsAtOffsetsUntilEndOfFile) {
    HANDLE file = nullptr;
    ASSERT_EQ(OpenFile(u"\\SystemRoot\\tlv417hs.ini", &file), STATUS_SUCCESS);
    char buffer[8] = {};
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER offset;
    offset.QuadPart = 6;
    // Of the 10 bytes, 4 remain at offset 6, so asking for 8 yields 4 with STATUS_SUCCESS. End of
    // file is reported when not one byte is left.
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, &offset, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Without an offset the read continues where the last one ended.
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, nullptr, nullptr),
              STATUS_END_OF_FILE);
    EXPECT_EQ(io.Information, 0u);
    for (LONGLONG at : {10, 11, 1000}) {
        offset.QuadPart = at;
        EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, &offset, nullptr),
                  STATUS_END_OF_FILE)
            << at;
    }
    offset.QuadPart = 0;
    // An explicit offset also moves the position: 3 bytes from 0 leave it at 3, so the next read
    // returns 345.
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 3, &offset, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 3, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, 3), "345");
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
}

TEST_F(FileTest, NamesOutsideTheRootAreRefused) {
    std::filesystem::create_symlink(base_ / "outside.txt", base_ / "root" / "link.txt");
    // Form counts as well as target: .\TLV417HS.INI stays inside the root yet is refused. A
    // missing last component gives NAME_NOT_FOUND, a missing directory before it PATH_NOT_FOUND,
    // and a directory opened as a file NAME_NOT_FOUND.
    struct Case {
        const char16_t* name;
        NTSTATUS status;
    } cases[] = {
        {u"\\SystemRoot\\Sub\\Inner.TXT", STATUS_SUCCESS},
        {u"\\SystemRoot\\..\\outside.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\Sub\\..\\..\\outside.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\.\\TLV417HS.INI", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\Sub/../../outside.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\C:outside.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\\\TLV417HS.INI", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\link.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\missing.ini", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\SystemRoot\\Missing\\a.ini", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRoot\\Sub", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\??\\C:\\outside.txt", STATUS_OBJECT_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        HANDLE file = nullptr;
        EXPECT_EQ(OpenFile(c.name, &file), c.status) << kmodel::ToUtf8(c.name);
        if (NT_SUCCESS(c.status)) {
            ZwClose(file);
        }
    }
    kmodel::SetSystemRoot("");
    HANDLE file = nullptr;
    EXPECT_EQ(OpenFile(u"\\SystemRoot\\TLV417HS.INI", &file), STATUS_OBJECT_PATH_NOT_FOUND);
}

} // namespace
