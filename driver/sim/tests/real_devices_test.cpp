/*
 * Exercises the simulated headset at two levels. The first test goes through the host fixture:
 * each descriptor set read from a file is plugged in, enumerated and has its streaming settings
 * selected. The second bypasses the stack and drives a model object directly with a grid of
 * control requests, then with isochronous transfers. Both find their interfaces by walking the
 * configuration bytes, using each descriptor's leading length byte as the step to the next.
 */
#include <set>

#include "headset_host.h"
#include "raw_descriptor_loader.h"
#include "real_sets.h"

namespace {

// Each real set loads, enumerates through the stack (descriptors read back byte for byte,
// configuration selected) and lets every streaming alternate setting be selected.
TEST_F(HeadsetTest, RealSetsLoadAndEnumerate) {
    for (const auto& real : usbsim::ready::RealDevices()) {
        SCOPED_TRACE(real.file);
        usbsim::LoadResult loaded = usbsim::LoadDescriptorFile(RealSetPath(real.file));
        ASSERT_TRUE(loaded.ok) << loaded.error;
        Plug(loaded.set, {}, real.speed);
        ASSERT_EQ(Enumerate(), STATUS_SUCCESS);
        EXPECT_EQ(device_, loaded.set.device);
        EXPECT_EQ(config_, loaded.set.configuration);
        int alternates = 0;
        const std::vector<UCHAR>& c = config_;
        // The walk starts past the 9-byte configuration header. A length below 2 ends it,
        // otherwise a zero length would loop forever.
        for (size_t p = 9; p + 2 <= c.size() && c[p] >= 2; p += c[p]) {
            // Class 1, subclass 2 is audio streaming. Alternate 0 counts too, so two streaming
            // interfaces with settings 0 and 1 reach the minimum of 4 below.
            if (c[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && c[p] >= 9 && c[p + 5] == 1 && c[p + 6] == 2) {
                EXPECT_EQ(Select(c[p + 2], c[p + 3]), STATUS_SUCCESS) << int(c[p + 2]) << "/" << int(c[p + 3]);
                EXPECT_EQ(model_->CurrentAlternateSetting(c[p + 2]), c[p + 3]);
                alternates++;
            }
        }
        EXPECT_GE(alternates, 4);
        // gtest calls TearDown again after the body, so the fixture must tolerate repeated calls,
        // and a Plug after one, with no SetUp between.
        TearDown();
    }
}

// Whatever the descriptors say and whatever is asked, a model answers or stalls and stays inside
// its bytes (the sanitizer build checks the latter).
TEST(DeviceModelTest, EveryRequestIsAnsweredSafely) {
    std::vector<usbsim::DescriptorSet> sets;
    for (auto make : {usbsim::ready::Uac1StereoHeadset, usbsim::ready::Uac1SevenOne, usbsim::ready::Uac2HighSpeedHeadset,
                      usbsim::ready::TruncatedDescriptors, usbsim::ready::ZeroChannelCount, usbsim::ready::UnitLoop,
                      usbsim::ready::DanglingSource}) {
        sets.push_back(make().set);
    }
    for (const auto& real : usbsim::ready::RealDevices()) {
        usbsim::LoadResult loaded = usbsim::LoadDescriptorFile(RealSetPath(real.file));
        // A set that fails to load is skipped here because the test above already reports it.
        if (loaded.ok) {
            sets.push_back(loaded.set);
        }
    }
    // Configurations cut short at many places.
    size_t complete = sets.size();
    usbsim::DescriptorSet whole = usbsim::ready::Uac2HighSpeedHeadset().set;
    // Lengths run 0, 11, 22 and so on, so the first cut is an empty configuration and others can
    // end inside a descriptor.
    for (size_t n = 0; n < whole.configuration.size(); n += 11) {
        usbsim::DescriptorSet cut = whole;
        cut.configuration.resize(n);
        sets.push_back(cut);
    }
    const UCHAR types[] = {0xA1, 0x21, 0xC1, 0x41, 0xA2, 0x22, 0x80, 0x81, 0x00, 0xC3};
    const UCHAR requests[] = {0x01, 0x02, 0x03, 0x05, 0x06, 0x09, 0x0B, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    const USHORT values[] = {0x0000, 0x0100, 0x0101, 0x0200, 0x02FF, 0x0800, 0x0201, 0x8C00, 0x0010, 0x0300, 0x2200};
    for (size_t i = 0; i < sets.size(); ++i) {
        const usbsim::DescriptorSet& set = sets[i];
        SCOPED_TRACE(set.name + " " + std::to_string(set.configuration.size()));
        usbsim::UacHeadset model(set);
        // The seeds keep the request loops running even when the configuration yields nothing, and
        // add numbers a device is unlikely to declare.
        std::set<UCHAR> interfaces = {0x7F}, ids = {0, 0xFF};
        std::vector<UCHAR> endpoints;
        const std::vector<UCHAR>& c = set.configuration;
        // Unlike the walk above, this one also stops at a descriptor that overruns the end. The
        // empty check must come before c[0] is read.
        for (size_t p = c.empty() ? 0 : c[0]; p + 2 <= c.size() && c[p] >= 2 && p + c[p] <= c.size(); p += c[p]) {
            if (c[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && c[p] >= 4) {
                interfaces.insert(c[p + 2]);
                model.AlternateSetting(c[p + 2], c[p + 3]);
            } else if (c[p + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[p] >= 3) {
                endpoints.push_back(c[p + 2]);
            } else if (c[p + 1] == usbsim::uac::kCsInterface && c[p] >= 4) {
                // Byte 3 is the ID in unit and terminal descriptors. Other subtypes hold something
                // else there, which merely adds further IDs to try.
                ids.insert(c[p + 3]);
            }
        }
        bool full = i < complete;
        for (UCHAR type : types) {
            for (UCHAR request : requests) {
                for (USHORT value : values) {
                    for (UCHAR entity : ids) {
                        for (UCHAR number : interfaces) {
                            for (size_t length : {0, 2, 14}) {
                                // One id and interface pair already costs 10 * 13 * 11 = 1430
                                // requests per length, so shortened sets use only length 2.
                                if (!full && length != 2) {
                                    continue;
                                }
                                // The index carries the entity in its high byte and the interface
                                // in its low byte: entity 5 on interface 1 gives 0x0501.
                                usbsim::SetupPacket s{type, request, value, static_cast<USHORT>(entity << 8 | number),
                                                      static_cast<USHORT>(length)};
                                // Bit 7 of the type means device to host, so the buffer starts
                                // empty; otherwise it holds the payload being sent.
                                std::vector<UCHAR> data((type & 0x80) ? 0 : length, 0x5A);
                                USBD_STATUS status = model.Control(s, data);
                                ASSERT_TRUE(status == USBD_STATUS_SUCCESS || status == USBD_STATUS_STALL_PID);
                            }
                        }
                    }
                }
            }
        }
        for (UCHAR endpoint : endpoints) {
            // 17 bytes is no whole number of 2- or 4-byte frames. Each endpoint is driven both
            // ways whatever its direction bit says, and results go unchecked: only a crash or
            // sanitizer report fails here.
            std::vector<UCHAR> packet(17, 0x33);
            model.IsochOut(endpoint, 1, packet.data(), static_cast<ULONG>(packet.size()));
            std::vector<UCHAR> in;
            model.IsochIn(endpoint, 1, in, 1024);
        }
    }
}

} // namespace
