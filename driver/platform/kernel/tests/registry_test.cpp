/*
 * Checks the registry model from two sides: the Zw calls that a driver makes, and the kmodel
 * functions that prepare keys, read values back and save or load them as text. The RegistryTest
 * fixture resets the registry before each test and wraps plain strings in the structures that the
 * Zw calls expect. An opened key holds a pool block until ZwClose, so tests close the handles they
 * obtain.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "cm_registry.h"
#include "kernel_test.h"

namespace {

// A temporary file of this process (test programs of both builds may run at once).
std::string TempFile(const char* name) {
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
}

constexpr char16_t kSettings[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\0000\\Settings";

class RegistryTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A reset does not leave the registry bare: \Registry\Machine\SOFTWARE can be opened right
        // after it, while kSettings has to be created first.
        kmodel::RegistryReset();
    }

    // With a null root the path has to be absolute; otherwise it is taken relative to the root
    // key. The disposition is passed on only when create is true.
    NTSTATUS Open(const char16_t* path, HANDLE* key, bool create, HANDLE root = nullptr,
                  ULONG* disposition = nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                                   nullptr);
        return create ? ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    disposition)
                      : ZwOpenKey(key, KEY_ALL_ACCESS, &attributes);
    }

    NTSTATUS Set(HANDLE key, const char16_t* value, ULONG type, const void* data, ULONG size) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, value);
        // The cast is needed because ZwSetValueKey takes a non-const pointer, though the data is
        // input only. The size is in bytes.
        return ZwSetValueKey(key, &name, 0, type, const_cast<void*>(data), size);
    }

    // A null buffer with length 0 asks for the size alone, which comes back in result.
    NTSTATUS Query(HANDLE key, const char16_t* value, void* buffer, ULONG length, ULONG* result) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, value);
        return ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, length, result);
    }
};

TEST_F(RegistryTest, CreateOpensOneLevelAndReportsDisposition) {
    HANDLE key = nullptr;
    ULONG disposition = 0;
    // Creating makes the last component only. ASIO does not exist yet, so Headset cannot be made
    // below it; once ASIO is there, the relative create further down succeeds.
    EXPECT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\ASIO\\Headset", &key, true),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\ASIO", &key, true, nullptr, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ZwClose(key);
    // Key names are compared without regard to case, so this opens the key made above, and the
    // disposition tells the two outcomes apart.
    ASSERT_EQ(Open(u"\\REGISTRY\\machine\\software\\asio", &key, true, nullptr, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    HANDLE sub = nullptr;
    ASSERT_EQ(Open(u"Headset", &sub, true, key), STATUS_SUCCESS);
    ZwClose(sub);
    ZwClose(key);
    EXPECT_TRUE(kmodel::RegistryKeyExists(u"\\Registry\\Machine\\SOFTWARE\\ASIO\\Headset"));
    EXPECT_EQ(Open(u"\\Registry\\Machine\\Missing", &key, false), STATUS_OBJECT_NAME_NOT_FOUND);
    // An empty component or a missing leading backslash makes the path itself invalid, which is a
    // different answer from a well-formed path to a key that does not exist.
    EXPECT_EQ(Open(u"\\Registry\\\\Machine", &key, false), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(Open(u"Machine\\SOFTWARE", &key, false), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(RegistryTest, QueryValueSizeAnswersAndRoundTrip) {
    kmodel::RegistryCreateKey(kSettings);
    HANDLE key = nullptr;
    ASSERT_EQ(Open(kSettings, &key, false), STATUS_SUCCESS);
    const UCHAR data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(Set(key, u"Gain2", REG_BINARY, data, sizeof(data)), STATUS_SUCCESS);

    const ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // The answer is read through a structure pointer, so the byte buffer needs the alignment of
    // that structure.
    alignas(8) UCHAR buffer[64];
    ULONG result = 0;
    // The length decides between three answers. Below the fixed part nothing fits and the buffer
    // is too small. From there up to fixed + 4 the header is filled in, but the five data bytes do
    // not fit, which is an overflow. At fixed + 5 the query succeeds. In the first and second case
    // result still tells the full size.
    EXPECT_EQ(Query(key, u"Gain2", nullptr, 0, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, fixed + 5);
    EXPECT_EQ(Query(key, u"Gain2", buffer, fixed - 1, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Query(key, u"Gain2", buffer, fixed + 4, &result), STATUS_BUFFER_OVERFLOW);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(info->Type, ULONG(REG_BINARY));
    EXPECT_EQ(info->DataLength, 5u);
    EXPECT_EQ(result, fixed + 5);
    ASSERT_EQ(Query(key, u"GAIN2", buffer, fixed + 5, &result), STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(info->Data, data, 5));
    EXPECT_EQ(Query(key, u"Gain3", buffer, sizeof(buffer), &result), STATUS_OBJECT_NAME_NOT_FOUND);

    // A rewrite replaces type and data; the stored name keeps its first case.
    ULONG dword = 7;
    ASSERT_EQ(Set(key, u"gain2", REG_DWORD, &dword, sizeof(dword)), STATUS_SUCCESS);
    kmodel::RegistryValue value;
    ASSERT_TRUE(kmodel::RegistryGetValue(kSettings, u"GAIN2", &value));
    EXPECT_EQ(value.type, ULONG(REG_DWORD));
    EXPECT_EQ(value.data.size(), 4u);
    ZwClose(key);
}

TEST_F(RegistryTest, QueryKeyBasicAndNameInformation) {
    kmodel::RegistryCreateKey(kSettings);
    HANDLE key = nullptr;
    ASSERT_EQ(Open(kSettings, &key, false), STATUS_SUCCESS);
    alignas(8) UCHAR buffer[512];
    ULONG result = 0;
    const ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    EXPECT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, 4, &result), STATUS_BUFFER_TOO_SMALL);
    // "Settings" has 8 characters of 2 bytes each, so 16 bytes follow the fixed part; no
    // terminator is counted.
    EXPECT_EQ(result, fixed + 16);
    EXPECT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, fixed, &result), STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
    auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
    // NameLength is in bytes and the name has no terminator, so the string is built from half that
    // number of characters.
    EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"Settings");
    ASSERT_EQ(ZwQueryKey(key, KeyNameInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
    auto* name = reinterpret_cast<PKEY_NAME_INFORMATION>(buffer);
    // Name information gives the full path, where basic information gives the last component only.
    EXPECT_EQ(std::u16string(name->Name, name->NameLength / 2), kSettings);
    ZwClose(key);
}

TEST_F(RegistryTest, BadHandlesAndAccessAbovePassiveLevel) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"x");
    ULONG result = 0;
    EXPECT_EQ(ZwQueryValueKey(reinterpret_cast<HANDLE>(0x1234), &name, KeyValuePartialInformation, nullptr, 0,
                              &result),
              STATUS_INVALID_HANDLE);
    HANDLE key = nullptr;
    ASSERT_EQ(Open(kSettings, &key, false), STATUS_OBJECT_NAME_NOT_FOUND);
    kmodel::RegistryCreateKey(kSettings);
    ASSERT_EQ(Open(kSettings, &key, false), STATUS_SUCCESS);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::string violation = ViolationOf([&] { Query(key, u"x", nullptr, 0, &result); });
    // The violation leaves the IRQL raised, so it is lowered here, before ZwClose, which has to
    // run at PASSIVE_LEVEL.
    KeLowerIrql(old);
    EXPECT_NE(violation.find("ZwQueryValueKey above PASSIVE_LEVEL"), std::string::npos);
    ZwClose(key);
}

TEST_F(RegistryTest, KeyObjectsComeFromPool) {
    HANDLE key = nullptr;
    // An open key takes one pool block with this tag. When that allocation fails, the open fails
    // with it, although the key exists.
    kmodel::FailAllocationsWithTag(POOL_TAG("Key "));
    EXPECT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE", &key, false), STATUS_INSUFFICIENT_RESOURCES);
    kmodel::ClearPoolFaults();
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE", &key, false), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Key ")), 1u);
    ZwClose(key);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Key ")), 0u);
}

TEST_F(RegistryTest, SaveAndLoadKeepKeysAndTypedValues) {
    // A quote, a backslash, a space and two characters outside ASCII: what a quoted text format
    // has to escape or encode.
    const std::u16string odd = u"Na\"me\\ \u00e9\u20ac";
    // No create call comes first, because setting a value makes its key as well.
    kmodel::RegistrySetDword(kSettings, u"Option", 0x12345678);
    kmodel::RegistrySetString(kSettings, odd, u"Text");
    // A value without data has to come back as present and empty, not as missing.
    kmodel::RegistrySetValue(kSettings, u"Empty", REG_BINARY, {});
    kmodel::RegistryCreateKey(std::u16string(kSettings) + u"\\Sub");
    std::string file = TempFile("registry_round_trip.txt");
    ASSERT_TRUE(kmodel::RegistrySave(file, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control"));

    // The registry is emptied of these keys first, so whatever is found after the load came from
    // the file.
    kmodel::RegistryReset();
    EXPECT_FALSE(kmodel::RegistryKeyExists(kSettings));
    ASSERT_TRUE(kmodel::RegistryLoad(file));
    EXPECT_TRUE(kmodel::RegistryKeyExists(std::u16string(kSettings) + u"\\Sub"));
    kmodel::RegistryValue value;
    ASSERT_TRUE(kmodel::RegistryGetValue(kSettings, u"option", &value));
    EXPECT_EQ(value.type, ULONG(REG_DWORD));
    // The number is stored with its low byte first.
    EXPECT_EQ(value.data, (std::vector<UCHAR>{0x78, 0x56, 0x34, 0x12}));
    ASSERT_TRUE(kmodel::RegistryGetValue(kSettings, odd, &value));
    EXPECT_EQ(value.name, odd);
    // "Text" is stored with its terminator: 5 characters of 2 bytes make 10.
    EXPECT_EQ(value.data.size(), 10u);
    ASSERT_TRUE(kmodel::RegistryGetValue(kSettings, u"Empty", &value));
    EXPECT_TRUE(value.data.empty());
    std::remove(file.c_str());
}

TEST_F(RegistryTest, MalformedTextIsRefusedWithoutChanges) {
    std::string file = TempFile("registry_bad.txt");
    // The second and third texts open with a valid key line before the bad one. A loader that
    // applied each line as it read would leave that key behind, so a text has to be accepted whole
    // before anything changes.
    for (const char* text : {"\"v\"=4:00\n",                           // value before any key
                             "[\\Registry\\Machine\\A]\n\"v\"=4:0g\n", // bad hex
                             "[\\Registry\\Machine\\A]\n\"v\"4:00\n",  // no '='
                             "[Machine\\A]\n"}) {                      // not absolute
        { std::ofstream(file) << text; }
        // The stream was a temporary, so the file is already flushed and closed when the load
        // reads it.
        EXPECT_FALSE(kmodel::RegistryLoad(file)) << text;
        EXPECT_FALSE(kmodel::RegistryKeyExists(u"\\Registry\\Machine\\A")) << text;
    }
    EXPECT_FALSE(kmodel::RegistryLoad(file + ".missing"));
    std::remove(file.c_str());
}

} // namespace
