/*
 * Exercises the effect property settings kept in Profile.xml by driving them through a Device and
 * then checking both the values read back and the text of the saved file. The fixture loads one
 * scenario on a host of its own, and its Write and Read find an endpoint by type before they reach
 * a property. The lists of values belong to the class CDeviceInfoSetting and not to an object, so
 * a fresh start takes three steps in order: drop the Device, reset the lists, build a new Device.
 * The last test leaves the Device out and calls PropertyControl directly, to check how each value
 * type becomes text.
 */
#include "DeviceTesting.h"

#include <cstdio>

using namespace device_testing;

namespace {

// A file that cannot be opened gives the same empty string as an empty file, so callers must look
// for expected text and not only for the absence of something.
std::string ReadAll(const std::wstring& path) {
    std::string text;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
            // The chunk has no terminator and the last one is usually short, so the count from
            // fread sets the length.
            text.append(chunk, n);
        }
        fclose(f);
    }
    return text;
}

void WriteAll(const std::wstring& path, const std::string& text) {
    // Mode "wb" empties an existing file first, so nothing of the earlier document remains behind
    // the new text.
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

class PropertyStore : public ::testing::Test {
protected:
    PropertyStore() : d(std::make_unique<Device>(host)) { d->Load(L"Pemblor.scenario"); }

    // The name is appended as it stands, so dataFolder has to end in a separator.
    std::wstring Path() const { return host.dataFolder + L"Profile.xml"; }
    int Write(uint32_t type, const wchar_t* name, int32_t v) { return d->WriteInt(d->Find(type), name, v); }
    int Read(uint32_t type, const wchar_t* name, int32_t& v) { return d->ReadInt(d->Find(type), name, v); }
    // A new run of the program: the lists start from their defaults and Profile.xml is read.
    void Restart() {
        // Assigning the new Device directly would build it while the old one still lived; the
        // explicit reset ends the old one before the lists change.
        d.reset();
        CDeviceInfoSetting::ResetToDefaults();
        d = std::make_unique<Device>(host);
        d->Load(L"Pemblor.scenario");
    }

    // Must stay declared before d: the constructor builds the Device from host, and members are
    // destroyed in reverse order, so the Device goes first.
    FakeHost host;
    std::unique_ptr<Device> d;
};

TEST_F(PropertyStore, DefaultDocument) {
    const std::string xml = ReadAll(Path());
    ASSERT_FALSE(xml.empty());
    EXPECT_NE(xml.find("<Profile Name=\"Backup\">"), std::string::npos) << xml.substr(0, 200);
    // Endpoints in the order of the name table, each with its effects in row order.
    size_t at = 0;
    for (const char* piece :
         {"<Endpoint Name=\"DesktopSpeakers\" DataFlow=\"Out\">", "DesktopSpeakerVolume", "VirtualDesktopSpeaker",
          "<Endpoint Name=\"SpeakersQuarter\"", "SpeakerQuarterVolume", "<Endpoint Name=\"Speakers\"",
          "\"SpeakerVolume\"",
          "<Property Name=\"\" Value=\"1\" UIName=\"__FrontBalance\" ValueType=\"System.Boolean\" Args=\"\" "
          "ArgsType=\"\"",
          "\"VirtualSpeaker\"", "__WiseArround", "__Manual", "<Endpoint Name=\"SPDIF\" DataFlow=\"Out\">",
          "<Endpoint Name=\"Mic\" DataFlow=\"In\">", "__AABalance", "<Endpoint Name=\"SPDIF\" DataFlow=\"In\">",
          "SPDIFInVolume", "<Endpoint Name=\"Headset\"", "<Endpoint Name=\"Aux\" DataFlow=\"Out\"",
          "<Endpoint Name=\"CDPlayer\" DataFlow=\"Out\"", "<Endpoint Name=\"HDMI\"", "HDMIVolume"}) {
        // Each search starts where the last piece was found, which turns the list into a check of
        // order as well as presence. The closing quote in "Speakers" keeps it from matching
        // SpeakersQuarter.
        const size_t next = xml.find(piece, at);
        ASSERT_NE(next, std::string::npos) << piece;
        at = next;
    }
    EXPECT_EQ(xml.find("SPDIFInRCAVolume"), std::string::npos); // type 11 has no endpoint row
}

TEST_F(PropertyStore, ReadsWritesAndSharedRows) {
    // The steps run in order on one Device and build on each other: Speaker writes 0 to
    // __FrontBalance, SpeakerQuarter then reads 0, and DesktopSpeaker still reads 1.
    struct Step {
        uint32_t type;
        const wchar_t* name;
        int write; // -1: read only
        int result;
        int32_t read;
    } steps[] = {
        {EndpointType::Headset, L"__Balance", -1, 0, 1},
        {EndpointType::HeadPhone, L"__AABalance", -1, -1, 0},
        {EndpointType::MicIn, L"__AABalance", -1, 0, 1},
        {EndpointType::Aux, L"__Balance", -1, -1, 0},
        {EndpointType::Speaker, L"__Clockwise", -1, 0, 0}, // answered by the virtual row
        {EndpointType::Speaker, L"__FrontBalance", 0, 0, 0},
        {EndpointType::SpeakerQuarter, L"__FrontBalance", -1, 0, 0},  // shared with Speaker
        {EndpointType::DesktopSpeaker, L"__FrontBalance", -1, 0, 1},  // its own
        {EndpointType::HeadPhone, L"__Clockwise", 1, 0, 1},
        {EndpointType::FrontHeadPhone, L"__Clockwise", -1, 0, 1},     // shared with HeadPhone
        {EndpointType::SPDIFOut, L"__Clockwise", -1, 0, 0},           // its own
        {EndpointType::SPDIFIn, L"__Balance", 0, 0, 0},
        {EndpointType::HDMI, L"__Nothing", 1, -1, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.type << " " << std::string(s.name, s.name + wcslen(s.name)));
        if (s.write >= 0) {
            // A write and the read after it share one expected result, so an unknown name such as
            // __Nothing must fail both ways with -1.
            EXPECT_EQ(Write(s.type, s.name, s.write), s.result);
        }
        // 55 is not a value any step expects, so finding it afterwards proves that a failed read
        // left the caller's variable alone.
        int32_t v = 55;
        EXPECT_EQ(Read(s.type, s.name, v), s.result);
        EXPECT_EQ(v, s.result == 0 ? s.read : 55);
    }
}

TEST_F(PropertyStore, RoundTripThroughARestart) {
    // Two of the three values are written through one endpoint type and read after the restart
    // through the type that shares the row, so the sharing has to survive the file too.
    ASSERT_EQ(Write(EndpointType::Speaker, L"__SideBalance", 0), 0);
    ASSERT_EQ(Write(EndpointType::MicIn, L"__AABalance", 0), 0);
    ASSERT_EQ(Write(EndpointType::FrontHeadPhone, L"__Manual", 1), 0);
    Restart();
    int32_t v = 9;
    EXPECT_EQ(Read(EndpointType::SpeakerQuarter, L"__SideBalance", v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Read(EndpointType::MicIn, L"__AABalance", v), 0);
    EXPECT_EQ(v, 0);
    // Never written here, so it must still be 1: saving __AABalance may not touch its neighbour in
    // the same endpoint.
    EXPECT_EQ(Read(EndpointType::MicIn, L"__Balance", v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Read(EndpointType::HeadPhone, L"__Manual", v), 0);
    EXPECT_EQ(v, 1);
}

TEST_F(PropertyStore, UnknownEntriesAreDropped) {
    d.reset();
    // Neither the profile nor the endpoint name is a known one, yet the Headset value below
    // becomes 0: an effect is recognised by its own name.
    WriteAll(Path(), "<Profile Name=\"Other\"><Endpoint Name=\"Whatever\">"
                     "<ApoEffect Name=\"HeadsetVolume\"><Property UIName=\"__Balance\" Value=\"0\"/>"
                     "<Property UIName=\"__Bogus\" Value=\"0\"/></ApoEffect>"
                     "<ApoEffect Name=\"NoSuchEffect\"><Property UIName=\"__Balance\" Value=\"0\"/></ApoEffect>"
                     "</Endpoint></Profile>");
    CDeviceInfoSetting::ResetToDefaults();
    d = std::make_unique<Device>(host);
    d->Load(L"Pemblor.scenario");
    int32_t v = 9;
    EXPECT_EQ(Read(EndpointType::Headset, L"__Balance", v), 0);
    EXPECT_EQ(v, 0);
    // The 0 under NoSuchEffect must not spill into another effect's __Balance.
    EXPECT_EQ(Read(EndpointType::HDMI, L"__Balance", v), 0);
    EXPECT_EQ(v, 1);
    // The value is already 1, so this write matters only for the file, which must afterwards hold
    // known entries alone, under the name Backup.
    ASSERT_EQ(Write(EndpointType::HDMI, L"__Balance", 1), 0);
    const std::string xml = ReadAll(Path());
    EXPECT_EQ(xml.find("__Bogus"), std::string::npos);
    EXPECT_EQ(xml.find("NoSuchEffect"), std::string::npos);
    EXPECT_NE(xml.find("<Profile Name=\"Backup\">"), std::string::npos);
}

TEST_F(PropertyStore, BrokenDocumentIsReplaced) {
    d.reset();
    WriteAll(Path(), "<Profile><Endpoint");
    // Constructing the Device is enough to replace the document; no Load is needed. The broken
    // text stops before any Name, so the HDMI endpoint can only come from the new file.
    d = std::make_unique<Device>(host);
    EXPECT_NE(ReadAll(Path()).find("<Endpoint Name=\"HDMI\""), std::string::npos);
}

TEST_F(PropertyStore, LostAndUnwritableFiles) {
    ASSERT_EQ(Write(EndpointType::Speaker, L"__RearBalance", 0), 0);
    // Deleted while running: the next write brings every current value back.
    ASSERT_TRUE(DeleteFileW(Path().c_str()));
    ASSERT_EQ(Write(EndpointType::Headset, L"__Balance", 0), 0);
    std::string xml = ReadAll(Path());
    EXPECT_NE(xml.find("Value=\"0\" UIName=\"__RearBalance\""), std::string::npos);

    // A save that fails answers the failure and keeps the old value, in memory and in the file
    // written by the next successful save.
    int32_t old = 9;
    ASSERT_EQ(Read(EndpointType::LineIn, L"__AABalance", old), 0);
    // Takes the opposite of the current value, so a refused write that slipped through would show
    // up in the comparison with old.
    const int32_t refused = old == 0 ? 1 : 0;
    // The read-only attribute makes opening the file for writing fail, which is how the save is
    // made to fail.
    ASSERT_TRUE(SetFileAttributesW(Path().c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Write(EndpointType::LineIn, L"__AABalance", refused), -1);
    int32_t v = 9;
    EXPECT_EQ(Read(EndpointType::LineIn, L"__AABalance", v), 0);
    EXPECT_EQ(v, old);
    ASSERT_TRUE(SetFileAttributesW(Path().c_str(), FILE_ATTRIBUTE_NORMAL));
    // Saves through a different property. Had the refused value stayed in memory, this save would
    // carry it into the file and the restart would read it back.
    ASSERT_EQ(Write(EndpointType::StereoMix, L"__Balance", 0), 0);
    Restart();
    EXPECT_EQ(Read(EndpointType::LineIn, L"__AABalance", v), 0);
    EXPECT_EQ(v, old);
}

TEST(PropertyStoreValues, WrittenTextByValueType) {
    CDeviceInfoSetting::ResetToDefaults();
    CDeviceInfoSetting store;
    store.SetDataFolder(TempFolder());
    // Only size bytes count, low byte first: 2C 01 05 05 with size 2 is 0x012C, so "300", and the
    // two fives are ignored. Type 2 reads 0x3F200000 as a float and prints six decimals. Type 3 is
    // wide text that ends at a null or at size, so 4 bytes of "abc" give "ab".
    struct Case {
        uint32_t valueType;
        std::vector<uint8_t> bytes;
        uint32_t size;
        const wchar_t* text;
    } cases[] = {
        {1, {0xFF, 0xFF, 0xFF, 0xFF}, 4, L"-1"},
        {0, {7, 0, 0, 0, 9, 9}, 6, L"7"}, // four bytes at most
        {1, {0x2C, 0x01, 0x05, 0x05}, 2, L"300"},
        {2, {0, 0, 0x20, 0x3F}, 4, L"0.625000"},
        {3, {'o', 0, 'n', 0, 0, 0, 'x', 0}, 8, L"on"},
        {3, {'a', 0, 'b', 0, 'c', 0}, 4, L"ab"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(c.bytes);
        buffer.resize(1024);
        void* p = buffer.data();
        ASSERT_EQ(store.PropertyControl(EndpointType::Headset, L"__Balance", &p, c.valueType, c.size, nullptr, 0, 0,
                                        true),
                  0);
        wchar_t text[64] = {};
        void* out = text;
        // Reading as type 3 returns the stored text whatever type it was written with; the final
        // argument is true for a write and false for a read.
        ASSERT_EQ(store.PropertyControl(EndpointType::Headset, L"__Balance", &out, 3, sizeof text, nullptr, 0, 0,
                                        false),
                  0);
        EXPECT_STREQ(text, c.text);
    }
    // A read keeps room for the terminator.
    wchar_t small[2] = {L'x', L'x'};
    void* out = small;
    ASSERT_EQ(store.PropertyControl(EndpointType::Headset, L"__Balance", &out, 3, sizeof small, nullptr, 0, 0, false),
              0);
    // Relies on the last case having stored "ab". The buffer is two characters long, so one fits
    // beside the terminator, and the x filling shows that the zero was really written.
    EXPECT_EQ(small[0], L'a');
    EXPECT_EQ(small[1], 0);
    // The stored "ab" would otherwise stay in the shared lists for tests that run later in the
    // same process.
    CDeviceInfoSetting::ResetToDefaults();
}

} // namespace
