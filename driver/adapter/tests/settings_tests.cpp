/*
 * Checks how driver settings pass between caller buffers and the registry, and how an INI file
 * becomes such settings for one device. The tests work on the kmodel registry, files and pool:
 * they seed that state, call the driver function, then compare the returned status and the stored
 * bytes. The import cases are table driven, with a file and the exact values it must leave in a
 * row, and one parameterised test runs them. The stored "IniVersion" ties imports together: an
 * equal file version is skipped, while a newer one is imported and its number stored, so a call
 * depends on what earlier calls left behind.
 */
#include "DriverIni.h"
#include "SettingsRegistry.h"
#include "device_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using SettingsTest = DeviceTest;

// A read succeeds when the stored value is no longer than the buffer, and copies just the stored
// bytes. With 2 bytes stored and 4 requested, bytes 2 and 3 keep the 0xEE filler; with 17 stored
// and 16 requested, the call fails and all 16 filler bytes survive. A caller can therefore preload
// defaults before reading, but success alone does not tell it that the whole buffer was filled.
TEST_F(SettingsTest, ReadsCopyTheStoredBytesOnlyWhenTheyFit) {
    struct Case {
        const char* title;
        std::vector<UCHAR> stored; // empty: no value
        ULONG size;
        NTSTATUS status;
        std::vector<UCHAR> after; // the caller's buffer afterwards
    };
    const std::vector<UCHAR> seventeen(17, 0x11);
    const std::vector<UCHAR> forty(40, 0x22);
    std::vector<UCHAR> sixteen(16, 0x33);
    std::vector<UCHAR> defaults(16, 0xEE);
    const Case cases[] = {
        {"shorter value keeps the rest", Bytes({0x34, 0x12}), 4, STATUS_SUCCESS,
         Bytes({0x34, 0x12, 0xEE, 0xEE})},
        {"exact fit", sixteen, 16, STATUS_SUCCESS, sixteen},
        {"one byte too many", seventeen, 16, STATUS_UNSUCCESSFUL, defaults},
        {"far too many", forty, 16, STATUS_UNSUCCESSFUL, defaults},
        {"missing value", {}, 4, STATUS_OBJECT_NAME_NOT_FOUND, Bytes({0xEE, 0xEE, 0xEE, 0xEE})},
    };
    for (const Case& c : cases) {
        if (!c.stored.empty()) {
            ASSERT_TRUE(kmodel::RegistrySetValue(SettingsPath(), u"Value", REG_BINARY, c.stored));
        }
        std::vector<UCHAR> buffer(c.size, 0xEE);
        EXPECT_EQ(AccessSetting(fdo_, kSettingRead, buffer.data(), c.size, u"Value"), c.status) << c.title;
        // The first size elements of after are compared, so a row's after must hold at least size
        // bytes or the iterator range runs past its end.
        EXPECT_EQ(buffer, std::vector<UCHAR>(c.after.begin(), c.after.begin() + c.size)) << c.title;
        // Without this reset the value of one row would still be stored in the next, and the
        // "missing value" row would find the 40 bytes of the row before it.
        kmodel::RegistryReset(); // the device's keys come back on the next open
    }

    // The last reset left no "Value" in the registry, yet the expected status is the allocation
    // failure, not the missing name. Running out of pool thus takes precedence over the lookup
    // result.
    kmodel::FailAllocationsWithTag(POOL_TAG("hlep"));
    ULONG value = 0;
    EXPECT_EQ(AccessSetting(fdo_, kSettingRead, &value, sizeof(value), u"Value"),
              STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(SettingsTest, TheSettingsKeyIsCreatedOnTheFirstWrite) {
    EXPECT_FALSE(kmodel::RegistryKeyExists(SettingsPath()));
    ULONG level = 0x01020304;
    // AccessSetting takes no type and stores REG_BINARY. The bytes are those of the ULONG in
    // memory, little-endian, so 0x01020304 is stored as 4, 3, 2, 1.
    ASSERT_EQ(AccessSetting(fdo_, kSettingWrite, &level, sizeof(level), u"Level"), STATUS_SUCCESS);
    kmodel::RegistryValue value;
    ASSERT_TRUE(StoredValue(u"Level", &value));
    EXPECT_EQ(value.type, ULONG(REG_BINARY));
    EXPECT_EQ(value.data, Bytes({4, 3, 2, 1}));

    ASSERT_EQ(AccessDeviceSetting(fdo_, kSettingWrite, u"Sub", u"Mode", REG_DWORD, &level, sizeof(level)),
              STATUS_SUCCESS);
    ASSERT_TRUE(StoredValue(u"Mode", &value, u"Sub"));
    EXPECT_EQ(value.type, ULONG(REG_DWORD));
    ULONG back = 0;
    EXPECT_EQ(AccessDeviceSetting(fdo_, kSettingRead, u"Sub", u"Mode", REG_SZ, &back, sizeof(back)),
              STATUS_SUCCESS);
    EXPECT_EQ(back, level); // the stored type is not compared
}

TEST_F(SettingsTest, IndexedNamesAndRefusedTypes) {
    USHORT gain = 0x0102;
    // The index is appended to the base name in decimal, so "Foo" with 12 addresses the value
    // "Foo12". Reading back needs the same base and index.
    ASSERT_EQ(AccessIndexedSetting(fdo_, kSettingWrite, &gain, sizeof(gain), u"Foo", 12), STATUS_SUCCESS);
    kmodel::RegistryValue value;
    ASSERT_TRUE(StoredValue(u"Foo12", &value));
    EXPECT_EQ(value.data, Bytes({2, 1}));
    USHORT back = 0;
    EXPECT_EQ(AccessIndexedSetting(fdo_, kSettingRead, &back, sizeof(back), u"Foo", 12), STATUS_SUCCESS);
    EXPECT_EQ(back, gain);

    // A name longer than 49 characters is cut and used as cut.
    const std::u16string base(60, u'B');
    // The 60 letters and the digit make 61 characters, and the cut at 49 removes the index along
    // with the last 11 letters. Base names of 49 or more characters therefore lose their index,
    // and different indexes would address the same value.
    ASSERT_EQ(AccessIndexedSetting(fdo_, kSettingWrite, &gain, sizeof(gain), base.c_str(), 3),
              STATUS_SUCCESS);
    EXPECT_TRUE(StoredValue(base.substr(0, 49), &value));

    // Starting from an empty registry lets the final check show that a refused type leaves no
    // driver key behind: the write is turned down without creating the key it would have gone to.
    kmodel::RegistryReset();
    for (ULONG type : {ULONG(REG_EXPAND_SZ), ULONG(REG_MULTI_SZ), ULONG(REG_NONE)}) {
        EXPECT_EQ(AccessDeviceSetting(fdo_, kSettingWrite, nullptr, u"Bad", type, &gain, sizeof(gain)),
                  STATUS_UNSUCCESSFUL);
    }
    EXPECT_FALSE(kmodel::RegistryKeyExists(kmodel::DeviceRegistryPath(pdo_, PLUGPLAY_REGKEY_DRIVER)));
}

TEST_F(SettingsTest, AbsoluteValuesTerminateOnlyText) {
    const std::u16string key = u"\\Registry\\Machine\\SOFTWARE\\ASIO";
    std::u16string text = u"0123456789";
    // The size is in bytes and leaves out the terminator: 10 characters are passed as 20. For
    // REG_SZ the function adds a two-byte zero itself, which gives the 22 bytes checked below.
    ASSERT_EQ(
        AccessAbsoluteRegistryValue(key.c_str(), u"Description", 20, text.data(), kSettingWrite, REG_SZ),
        STATUS_SUCCESS);
    kmodel::RegistryValue value;
    ASSERT_TRUE(kmodel::RegistryGetValue(key, u"Description", &value));
    EXPECT_EQ(value.data.size(), 22u);
    EXPECT_EQ(value.data, Utf16(std::u16string(u"0123456789") + u'\0'));

    // Binary data is stored as given, and nothing past the caller's bytes is read.
    std::vector<UCHAR> three = Bytes({1, 2, 3});
    ASSERT_EQ(AccessAbsoluteRegistryValue(key.c_str(), u"Raw", 3, three.data(), kSettingWrite, REG_BINARY),
              STATUS_SUCCESS);
    ASSERT_TRUE(kmodel::RegistryGetValue(key, u"Raw", &value));
    EXPECT_EQ(value.data, three);

    std::vector<UCHAR> buffer(4, 0xEE);
    // Reads pass 0 as the type, although the value was stored as REG_BINARY. The size rules match
    // those of the device settings: 3 stored bytes fit in 4 and leave the last one alone, while a
    // size of 2 is refused.
    EXPECT_EQ(AccessAbsoluteRegistryValue(key.c_str(), u"Raw", 4, buffer.data(), kSettingRead, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(buffer, Bytes({1, 2, 3, 0xEE}));
    EXPECT_EQ(AccessAbsoluteRegistryValue(key.c_str(), u"Raw", 2, buffer.data(), kSettingRead, 0),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(AccessAbsoluteRegistryValue(key.c_str(), u"Missing", 4, buffer.data(), kSettingRead, 0),
              STATUS_OBJECT_NAME_NOT_FOUND);

    const std::u16string created = key + u"\\Driver";
    // A write with a null name and no data creates just the key. Its parent already exists here
    // from the writes above; the next call names a key whose parent is missing too, and that is
    // reported as not found instead of the whole path being built.
    EXPECT_EQ(AccessAbsoluteRegistryValue(created.c_str(), nullptr, 0, nullptr, kSettingWrite, REG_SZ),
              STATUS_SUCCESS);
    EXPECT_TRUE(kmodel::RegistryKeyExists(created));
    EXPECT_EQ(AccessAbsoluteRegistryValue(u"\\Registry\\Machine\\NoSuch\\Key", u"V", 0, nullptr,
                                          kSettingWrite, REG_BINARY),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// --- INI import -------------------------------------------------------------------------------

std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

// A file of the given version whose device section DEV (for this device) holds the lines.
std::string IniFile(const std::string& version, const std::vector<std::string>& device,
                    const std::string& end = "\r\n") {
    // The fixed lines carry checks of their own: a foreign hardware id comes first and must be
    // passed over, the matching id is in lower case, and a trailing comment must not become part
    // of the section name. Since [DEV] comes last, the caller's lines fall into it until they open
    // another section themselves.
    std::vector<std::string> lines = {"; driver options",
                                      "[VERSION]",
                                      "Ver=" + version,
                                      "",
                                      "[DRAVIK]",
                                      "usb\\vid_9999&pid_0001 = OTHER",
                                      "usb\\vid_1234&pid_5678&rev_0100 = DEV ; the headset",
                                      "",
                                      "[DEV]"};
    lines.insert(lines.end(), device.begin(), device.end());
    return Join(lines, end);
}

// Builds a comma-separated list of ones: 3 gives "1,1,1". A plain decimal 1 is stored in four
// bytes, so the accepted 256 items make a value of 1024 bytes, while 257 items store nothing.
std::string Numbers(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += i == 0 ? "1" : ",1";
    }
    return list;
}

// One value expected after an import. An empty subkey stands for the settings key itself.
struct Stored {
    std::u16string name;
    std::u16string subkey;
    ULONG type;
    std::vector<UCHAR> data;
};

// One import run. When storedVersion is set, versionAfter must be set as well, because a skipped
// import leaves the old number in place; the equal-version row has 5 in both.
struct IniCase {
    const char* title;
    std::string file;
    std::optional<ULONG> storedVersion;
    std::vector<Stored> stored;        // every value the import leaves, "IniVersion" aside
    std::optional<ULONG> versionAfter; // none: "IniVersion" stays unwritten
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IniCase.
// Failures then show the title instead of a dump of the object's bytes.
void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.title;
}

std::vector<UCHAR> Repeat(std::vector<UCHAR> part, int times) {
    std::vector<UCHAR> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Widens ASCII to UTF-16LE without a terminator: "A" becomes 0x41, 0x00. Imported text is stored
// in that form, unlike REG_SZ data written through AccessAbsoluteRegistryValue.
std::vector<UCHAR> Text(const std::string& text) {
    std::vector<UCHAR> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<UCHAR>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Names on both sides of a limit: a key of 127 characters and a subkey of 79 are accepted, one
// character more is not. These strings must stay above the table, since objects in one source file
// are initialised in order of definition and the table copies them.
const std::string k127(127, 'K');
const std::string k128(128, 'L');
const std::string s79(79, 's');
const std::string s80(80, 'S');

// Two-digit hex items take one byte and the other numbers here four, little-endian: "0x10,0x0200"
// gives 10 00 02 00 00. Numbers wrap at 32 bits, so 4294967297 is stored as 1. Empty items are
// dropped, text items are joined, and a list mixing both kinds stores nothing. A comment or
// overlong line closes a device section until its header appears again, which is why many rows
// repeat [DEV]. The limit is 4096 bytes: "A=1" with 4093 spaces fits, "B=1" with 4094 does not,
// and "C=3" after it is lost.
const IniCase kIniCases[] = {
    {"EqualVersionIsNotImported", IniFile("5", {"Gain=0x10"}), 5, {}, 5},
    {"NewerVersionIsImported", IniFile("6", {"Gain=0x10"}), 5, {{u"Gain", u"", REG_BINARY, {0x10}}}, 6},
    {"MissingStoredVersionCountsAsZero",
     IniFile("0x01", {"Gain=0x10"}),
     std::nullopt,
     {{u"Gain", u"", REG_BINARY, {0x10}}},
     1},
    {"VersionFromTheFirstEntryThatParses",
     Join({"[VERSION]", "; c", "", "Ver=3,9", "Ver=4", "[DRAVIK]", "USB\\VID_1234&PID_5678&REV_0100=DEV",
           "[DEV]", "A=1"}),
     std::nullopt,
     {{u"A", u"", REG_BINARY, {1, 0, 0, 0}}},
     3},
    {"TextVersionIsZero", IniFile("abc", {"Gain=0x10"}), std::nullopt, {}, std::nullopt},
    {"ByteAndWordItems",
     IniFile("2", {"Gain=0x10,0x20", "Wide=0x10,0x0200", "Mode=300", "Wrap=4294967297", "Hex=0XabCDef",
                   "  Spaced = 1 , ,2 ;comment"}),
     std::nullopt,
     {{u"Gain", u"", REG_BINARY, {0x10, 0x20}},
      {u"Wide", u"", REG_BINARY, {0x10, 0x00, 0x02, 0x00, 0x00}},
      {u"Mode", u"", REG_BINARY, {0x2C, 0x01, 0x00, 0x00}},
      {u"Wrap", u"", REG_BINARY, {0x01, 0x00, 0x00, 0x00}},
      {u"Hex", u"", REG_BINARY, {0xEF, 0xCD, 0xAB, 0x00}},
      {u"Spaced", u"", REG_BINARY, {1, 0, 0, 0, 2, 0, 0, 0}}},
     2},
    {"TextItemsHaveNoTerminator",
     IniFile("2", {"Name=Speaker", "Pair=Left, Right;x"}),
     std::nullopt,
     {{u"Name", u"", REG_SZ, Text("Speaker")}, {u"Pair", u"", REG_SZ, Text("LeftRight")}},
     2},
    {"SubkeySections",
     IniFile("2", {"A=1", "[DEV:Sub]", "B=2", "[OTHER]", "C=3", "[DEV]", "D=4"}),
     std::nullopt,
     {{u"A", u"", REG_BINARY, {1, 0, 0, 0}},
      {u"B", u"Sub", REG_BINARY, {2, 0, 0, 0}},
      {u"D", u"", REG_BINARY, {4, 0, 0, 0}}},
     2},
    {"CommentEndsTheSection",
     IniFile("2", {"A=1", "; comment", "B=2", "C=3", "[DEV:Sub]", "E=5"}),
     std::nullopt,
     {{u"A", u"", REG_BINARY, {1, 0, 0, 0}}, {u"E", u"Sub", REG_BINARY, {5, 0, 0, 0}}},
     2},
    {"LfOnlyFileIsOneLine", IniFile("2", {"Gain=0x10"}, "\n"), std::nullopt, {}, std::nullopt},
    {"LoneCrEndsALine",
     IniFile("2", {"Gain=0x10", "Next=0x11"}, "\r"),
     std::nullopt,
     {{u"Gain", u"", REG_BINARY, {0x10}}, {u"Next", u"", REG_BINARY, {0x11}}},
     2},
    {"NoHardwareIdMatch",
     Join({"[VERSION]", "Ver=2", "[DRAVIK]", "USB\\VID_1234&PID_9999 = DEV", "[DEV]", "Gain=0x10"}),
     std::nullopt,
     {},
     std::nullopt},
    {"KeyAndItemLimits",
     IniFile("2", {k127 + "=1", k128 + "=2", "[DEV]", "T79=" + std::string(79, 't'),
                   "T80=" + std::string(80, 't'), "[DEV]", "After=7"}),
     std::nullopt,
     {{std::u16string(127, u'K'), u"", REG_BINARY, {1, 0, 0, 0}},
      {u"T79", u"", REG_SZ, Text(std::string(79, 't'))},
      {u"After", u"", REG_BINARY, {7, 0, 0, 0}}},
     2},
    {"ValueLimitAndMixedLists",
     IniFile("2", {"V256=" + Numbers(256), "V257=" + Numbers(257), "[DEV]", "Mix=1,abc", "[DEV]",
                   "Mix2=abc,1", "[DEV]", "After=7"}),
     std::nullopt,
     {{u"V256", u"", REG_BINARY, Repeat({1, 0, 0, 0}, 256)}, {u"After", u"", REG_BINARY, {7, 0, 0, 0}}},
     2},
    {"SubkeyAndLineLimits",
     IniFile("2", {"[DEV:" + s80 + "]", "S=1", "[DEV:" + s79 + "]", "S=2", "Pad=1" + std::string(4200, ' '),
                   "[DEV]", "After=7"}),
     std::nullopt,
     {{u"S", std::u16string(79, u's'), REG_BINARY, {2, 0, 0, 0}}, {u"After", u"", REG_BINARY, {7, 0, 0, 0}}},
     2},
    {"LinesUpTo4096BytesAreEntries",
     IniFile("2", {"A=1" + std::string(4093, ' '), "[DEV]", "B=1" + std::string(4094, ' '), "C=3", "[DEV]",
                   "After=7"}),
     std::nullopt,
     {{u"A", u"", REG_BINARY, {1, 0, 0, 0}}, {u"After", u"", REG_BINARY, {7, 0, 0, 0}}},
     2},
    {"AnOverlongLineIsSkippedUpToItsEnd",
     Join({"[VERSION]", std::string(4097, 'v') + "Ver=9", "Ver=2", "[DRAVIK]",
           "USB\\VID_1234&PID_5678&REV_0100 = DEV", "[DEV]", "A=1", std::string(4097, 'p') + "[DEV:Evil]",
           "Z=5", "[DEV]", "After=7"}),
     std::nullopt,
     {{u"A", u"", REG_BINARY, {1, 0, 0, 0}}, {u"After", u"", REG_BINARY, {7, 0, 0, 0}}},
     2},
    // A header or hardware-id line past the limit selects nothing, not even by its first 4097 bytes.
    {"AnOverlongVersionHeaderSelectsNothing",
     Join({"[VERSION]" + std::string(5000, 'x'), "Ver=9", "[DRAVIK]", "USB\\VID_1234&PID_5678&REV_0100 = DEV",
           "[DEV]", "A=1"}),
     std::nullopt,
     {},
     std::nullopt},
    {"AnOverlongDeviceHeaderSelectsNothing",
     IniFile("2", {"A=1", "[DEV:x]" + std::string(5000, 'y'), "B=2", "[DEV]", "After=7"}),
     std::nullopt,
     {{u"A", u"", REG_BINARY, {1, 0, 0, 0}}, {u"After", u"", REG_BINARY, {7, 0, 0, 0}}},
     2},
    {"AnOverlongHardwareIdLineSelectsNothing",
     Join({"[VERSION]", "Ver=2", "[DRAVIK]", "USB\\VID_1234&PID_5678&REV_0100 = DEV" + std::string(5000, ' '),
           "[DEV]", "A=1"}),
     std::nullopt,
     {},
     std::nullopt},
    {"SectionNameLimit",
     Join({"[VERSION]", "Ver=2", "[DRAVIK]", "USB\\VID_1234&PID_5678&REV_0100 = " + std::string(50, 'N'),
           "USB\\VID_1234&PID_5678&REV_0100 = " + std::string(49, 'N'), "[" + std::string(50, 'N') + "]",
           "A=1", "[" + std::string(49, 'N') + "]", "B=2"}),
     std::nullopt,
     {{u"B", u"", REG_BINARY, {2, 0, 0, 0}}},
     2},
};

class IniImportTest : public DeviceTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(IniImportTest, ImportsTheDeviceSection) {
    const IniCase& c = GetParam();
    // This is the file name used when the registry holds no "ModuleName", which is the state in
    // these cases.
    WriteSystemFile("TLV417HS.INI", c.file);
    if (c.storedVersion) {
        ULONG stored = *c.storedVersion;
        ASSERT_EQ(AccessSetting(fdo_, kSettingWrite, &stored, sizeof(stored), u"IniVersion"), STATUS_SUCCESS);
    }
    // Success is expected even from rows that import nothing, so the status says nothing about
    // whether values were written; the registry comparison below decides that.
    EXPECT_EQ(ImportDriverIni(fdo_), STATUS_SUCCESS);
    kmodel::RegistryValue value;
    // Nothing else was written: no cut names, no stray values or subkeys.
    std::map<std::u16string, std::set<std::u16string>> expected{{u"", {}}};
    for (const Stored& s : c.stored) {
        ASSERT_TRUE(StoredValue(s.name, &value, s.subkey)) << kmodel::ToUtf8(s.name);
        EXPECT_EQ(value.type, s.type) << kmodel::ToUtf8(s.name);
        EXPECT_EQ(value.data, s.data) << kmodel::ToUtf8(s.name);
        expected[s.subkey].insert(s.name);
    }
    // A seeded version counts as present even when the import is skipped, so either field puts the
    // name in the expected set.
    if (c.storedVersion || c.versionAfter) {
        expected[u""].insert(u"IniVersion");
    }
    std::map<std::u16string, std::set<std::u16string>> actual;
    std::vector<std::u16string> keys = kmodel::RegistrySubkeys(SettingsPath());
    keys.push_back(u"");
    for (const std::u16string& key : keys) {
        // Indexing the map creates an entry even for a key without values, so a stray empty subkey
        // also makes the comparison fail. The settings key itself is added as the empty name,
        // matching the entry that expected starts with.
        std::set<std::u16string>& names = actual[key];
        for (const kmodel::RegistryValue& v :
             kmodel::RegistryValues(key.empty() ? SettingsPath() : SettingsPath() + u"\\" + key)) {
            names.insert(v.name);
        }
    }
    EXPECT_EQ(actual, expected);
    const bool written = StoredValue(u"IniVersion", &value);
    ASSERT_EQ(written, c.versionAfter.has_value());
    if (written) {
        ULONG version = *c.versionAfter;
        // The version is stored as a four-byte little-endian number whatever its spelling in the
        // file: "0x01" ends up as 1, 0, 0, 0, not as the single byte an ordinary item of that form
        // would give.
        EXPECT_EQ(value.data, Bytes({int(version & 0xFF), int(version >> 8 & 0xFF), int(version >> 16 & 0xFF),
                                     int(version >> 24)}));
    }
}

// The titles become test names, so they must be unique and free of spaces and punctuation, unlike
// the free-form titles in the read test.
INSTANTIATE_TEST_SUITE_P(Files, IniImportTest, ::testing::ValuesIn(kIniCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The registry may replace the file name but not the directory. Separators, a colon or ".."
// anywhere in the name, even inside "A..B", lead to the fallback path. Length counts too: the
// prefix has 12 characters, so 37 more give a path of 49, and a name of 38 is refused. A refused
// name is not an error, as BuildIniPath still succeeds.
TEST_F(SettingsTest, ModuleNameIsTakenOnlyAsABareFileName) {
    struct Case {
        std::u16string moduleName; // empty: no value
        std::u16string path;
    };
    const std::u16string fallback = u"\\SystemRoot\\TLV417HS.INI";
    const Case cases[] = {
        {u"", fallback},
        {u"OTHER.INI", u"\\SystemRoot\\OTHER.INI"},
        {std::u16string(37, u'n'), u"\\SystemRoot\\" + std::u16string(37, u'n')},
        {std::u16string(38, u'n'), fallback},
        {u"..\\SYSTEM32\\X.INI", fallback},
        {u"sub\\X.INI", fallback},
        {u"sub/X.INI", fallback},
        {u"C:X.INI", fallback},
        {u"..", fallback},
        {u"A..B", fallback},
        {std::u16string(50, u'n'), fallback}, // fills the 100 bytes read, without a terminator
    };
    for (const Case& c : cases) {
        kmodel::RegistryReset();
        if (!c.moduleName.empty()) {
            ASSERT_TRUE(kmodel::RegistrySetValue(SettingsPath(), u"ModuleName", REG_SZ, Utf16(c.moduleName)));
        }
        auto* reader = new (NonPagedPoolNx, kIniReaderTag) CIniReader(fdo_);
        ASSERT_EQ(reader->BuildIniPath(), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(reader->GetPath()), c.path) << kmodel::ToUtf8(c.moduleName);
        // The fixture's id comes back in upper case, and narrow. The path and id are checked
        // before the reader is deleted.
        EXPECT_STREQ(reader->GetHardwareId(), "USB\\VID_1234&PID_5678&REV_0100");
        delete reader;
    }

    // A bare name is read from its own file.
    WriteSystemFile("OTHER.INI", IniFile("2", {"Gain=0x10"}));
    // The lower-case name must find the file written as "OTHER.INI". Setting it also replaces the
    // 50-character name left by the last loop pass.
    ASSERT_TRUE(kmodel::RegistrySetValue(SettingsPath(), u"ModuleName", REG_SZ, Utf16(u"other.ini")));
    ASSERT_EQ(ImportDriverIni(fdo_), STATUS_SUCCESS);
    kmodel::RegistryValue value;
    EXPECT_TRUE(StoredValue(u"Gain", &value));
}

// Failing to allocate the reader is reported to the caller, while failing to allocate its buffer
// is swallowed and returns success. In the second case "IniVersion" stays unwritten, so the
// version test still sees 2 against 0 and the next call imports the file. Writing the version
// despite the failure would make that retry skip it.
TEST_F(SettingsTest, ImportFailuresAreIgnoredExceptTheReader) {
    WriteSystemFile("TLV417HS.INI", IniFile("2", {"Gain=0x10"}));
    kmodel::FailAllocationsWithTag(kIniReaderTag);
    EXPECT_EQ(ImportDriverIni(fdo_), STATUS_INSUFFICIENT_RESOURCES);
    // Clearing the fault lets the second run get past the reader allocation and reach the buffer.
    kmodel::ClearPoolFaults();
    kmodel::FailAllocationsWithTag(kIniBufferTag);
    EXPECT_EQ(ImportDriverIni(fdo_), STATUS_SUCCESS);
    kmodel::ClearPoolFaults();
    kmodel::RegistryValue value;
    EXPECT_FALSE(StoredValue(u"IniVersion", &value));
    EXPECT_EQ(ImportDriverIni(fdo_), STATUS_SUCCESS);
    EXPECT_TRUE(StoredValue(u"Gain", &value));
}

// A device whose first hardware id is longer than the reader's buffer.
class LongHardwareIdTest : public DeviceTest {
protected:
    // The fixed part has 22 characters and the tail 120, giving 142. The tail is in lower case so
    // that the test can see upper-casing as well as the cut.
    std::vector<std::u16string> HardwareIds() const override { return {u"USB\\VID_1234&PID_5678&" + tail_}; }
    const std::u16string tail_ = std::u16string(120, u'x');
};

TEST_F(LongHardwareIdTest, TheHardwareIdIsCutToItsBuffer) {
    auto* reader = new (NonPagedPoolNx, kIniReaderTag) CIniReader(fdo_);
    ASSERT_EQ(reader->BuildIniPath(), STATUS_SUCCESS);
    const std::string id = reader->GetHardwareId();
    EXPECT_EQ(id.size(), size_t(CIniReader::kMaxHardwareIdChars));
    // The first 99 characters remain: the 22 fixed ones and 77 of the upper-cased tail. Together
    // with the size check this pins kMaxHardwareIdChars at 99, not counting the terminator.
    EXPECT_EQ(id, ("USB\\VID_1234&PID_5678&" + std::string(120, 'X')).substr(0, 99));
    delete reader;
}

} // namespace
