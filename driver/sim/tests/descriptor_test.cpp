/*
 * Checks the two ways of getting a descriptor set: building it in code and parsing it from raw
 * bytes. The builder tests compare its output with slices of real device files and with offsets
 * counted by hand, so a descriptor of the wrong length shows up as shifted bytes. The loader test
 * joins a good device and configuration descriptor, damages a copy in one place per case and looks
 * for the reason in the error text. No bus or device model takes part.
 */
#include <gtest/gtest.h>

#include <functional>

#include "raw_descriptor_loader.h"
#include "ready_devices.h"
#include "real_sets.h"

namespace {

using usbsim::ConfigurationBuilder;

// The range is half open: 200 to 304 gives 104 bytes. Nothing is checked here, so from <= to <=
// bytes.size() must hold.
std::vector<UCHAR> Slice(const std::vector<UCHAR>& bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)};
}

// The builder reproduces descriptors of real devices byte for byte, lengths and counts included.
TEST(DescriptorBuilderTest, RebuildsRealAudioFunctions) {
    struct Case {
        const char* file;
        size_t from, to; // configuration offsets of the rebuilt part
        ConfigurationBuilder built;
    };
    // The control interface takes 9+9+12+10+9 = 49 bytes and the two streaming settings
    // 9+9+7+14+9+7 = 55, together the 104 bytes between offsets 200 and 304.
    ConfigurationBuilder uac1;
    uac1.Interface(3, 0, 1, 1, 0)
        .Uac1Header({4})
        .Uac1InputTerminal(11, 0x0101, 8, 0x063F)
        .Uac1FeatureUnit(12, 11, 1, {0x01, 0x02, 0x02})
        .Uac1OutputTerminal(13, 0x0301, 12, 0, 0x0A)
        .Interface(4, 0, 1, 2, 0)
        .Interface(4, 1, 1, 2, 0)
        .Uac1AsGeneral(11, 0x0001, 3)
        .Uac1FormatType(1, 2, 2, 16, {44100, 48000})
        .AudioEndpoint(0x02, usbsim::uac::kIsoAdaptive, 0x240, 1)
        .Uac1AsEndpoint(0x00, 1, 4);
    ConfigurationBuilder uac2;
    uac2.Interface(1, 0, 1, 1, 0x20, 6)
        .Uac2Header(0x0A)
        .Uac2ClockSource(0x10, 0x01, 0x00)
        .Uac2InputTerminal(0x20, 0x0201, 0x10, 8, 0, 0, 0x40)
        .Uac2OutputTerminal(0x40, 0x0301, 0x20, 0x10, 0, 0x20)
        .Interface(2, 0, 1, 2, 0x20)
        .Interface(2, 1, 1, 2, 0x20)
        .Uac2AsGeneral(0x20, 1, 0x1, 8, 0, 0)
        .Uac2FormatType(1, 4, 24)
        .Endpoint(0x03, usbsim::uac::kIsoAsync, 0xE0, 1)
        .Uac2AsEndpoint();
    Case cases[] = {
        {"uac1-two-functions-8ch.bin", 200, 304, uac1},
        {"uac2-8ch-implicit-feedback.bin", 40, 150, uac2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.file);
        usbsim::LoadResult real = usbsim::LoadDescriptorFile(RealSetPath(c.file));
        ASSERT_TRUE(real.ok) << real.error;
        std::vector<UCHAR> built = c.built.Build();
        // The first 9 bytes are the builder's own configuration header. It describes this one
        // function, not the whole real device, so it is left out of the comparison and its total
        // length is checked separately.
        EXPECT_EQ(Slice(built, 9, built.size()), Slice(real.set.configuration, c.from, c.to));
        EXPECT_EQ(built[2] | built[3] << 8, static_cast<int>(built.size()));
    }
}

TEST(DescriptorBuilderTest, CountsInterfacesByNumberAndEndpointsPerAlternateSetting) {
    // The offsets below follow from the lengths: interface 0 at 9, the class header at 18 (9
    // bytes), the interrupt endpoint at 27 (7 bytes), then the two settings of interface 1 at 34
    // and 43.
    std::vector<UCHAR> c = ConfigurationBuilder()
                               .Interface(0, 0, 1, 1, 0)
                               .Uac1Header({1})
                               .Endpoint(0x81, usbsim::uac::kInterrupt, 2, 32)
                               .Interface(1, 0, 1, 2, 0)
                               .Interface(1, 1, 1, 2, 0)
                               .AudioEndpoint(0x01, usbsim::uac::kIsoAsync, 192, 1, 0, 0x82)
                               .AudioEndpoint(0x82, 0x01, 3, 1, 1, 0)
                               .Interface(3, 0, 3, 0, 0)
                               .Build();
    EXPECT_EQ(c[4], 3);                            // numbers 0, 1 and 3
    EXPECT_EQ(c[9 + 4], 1);                        // audio control: the interrupt endpoint
    EXPECT_EQ(c[18 + 5], 9);                       // header wTotalLength: the header alone
    EXPECT_EQ(c[34 + 4], 0);                       // streaming alternate 0
    EXPECT_EQ(c[43 + 4], 2);                       // streaming alternate 1
    EXPECT_EQ(c[2] | c[3] << 8, static_cast<int>(c.size()));

    // A class-specific descriptor of two bytes at the end is only framed, never read into.
    std::vector<UCHAR> tail = ConfigurationBuilder().Interface(0, 0, 1, 1, 0).Raw({2, usbsim::uac::kCsInterface}).Build();
    // 9 bytes of configuration, 9 of interface and the 2 raw ones.
    EXPECT_EQ(tail.size(), 20u);
    EXPECT_EQ(tail[2], 20);
}

TEST(DescriptorLoaderTest, RefusesBrokenFramingWithTheReason) {
    usbsim::ready::ReadyDevice device = usbsim::ready::Uac1StereoHeadset();
    std::vector<UCHAR> good = device.set.device;
    good.insert(good.end(), device.set.configuration.begin(), device.set.configuration.end());
    usbsim::LoadResult ok = usbsim::ParseDescriptorSet(good, "good");
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.set.device, device.set.device);
    EXPECT_EQ(ok.set.configuration, device.set.configuration);

    struct Case {
        const char* what;
        // The configuration starts at byte 18, so byte 19 is its descriptor type and byte 27 the
        // bLength of its first interface. The last 7 bytes are the HID endpoint; claiming 9 there
        // overshoots by 2.
        std::function<void(std::vector<UCHAR>&)> damage;
        const char* reason;
    } cases[] = {
        {"short", [](auto& b) { b.resize(20); }, "too short"},
        {"no device descriptor", [](auto& b) { b[1] = 2; }, "no device descriptor"},
        {"no configuration", [](auto& b) { b[19] = 4; }, "no configuration descriptor"},
        {"cut", [](auto& b) { b.pop_back(); }, "does not match"},
        {"trailing bytes", [](auto& b) { b.push_back(0); }, "does not match"},
        {"zero length", [](auto& b) { b[18 + 9] = 0; }, "bLength 0"},
        {"past the end", [](auto& b) { b[b.size() - 7] = 9; }, "runs past wTotalLength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UCHAR> bytes = good;
        c.damage(bytes);
        usbsim::LoadResult r = usbsim::ParseDescriptorSet(bytes, "set");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        // rfind from position 0 can match just at the start, so this is a prefix test: errors
        // begin with the name passed in.
        EXPECT_EQ(r.error.rfind("set: ", 0), 0u) << r.error;
    }
    usbsim::LoadResult missing = usbsim::LoadDescriptorFile("/nonexistent/set.bin");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("cannot be opened"), std::string::npos);

    // The malformed ready-made set with a descriptor beyond its end is one the loader refuses.
    usbsim::ready::ReadyDevice truncated = usbsim::ready::TruncatedDescriptors();
    // TruncatedDescriptors keeps wTotalLength equal to the byte count, so the refusal has to come
    // from walking the descriptors: the last one claims 12 bytes where 7 are left.
    std::vector<UCHAR> bad = truncated.set.device;
    bad.insert(bad.end(), truncated.set.configuration.begin(), truncated.set.configuration.end());
    EXPECT_FALSE(usbsim::ParseDescriptorSet(bad).ok);
}

} // namespace
