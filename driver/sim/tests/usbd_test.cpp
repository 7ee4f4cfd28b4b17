/*
 * Checks the two USBD library helpers that work on descriptors in memory, without a bus or device.
 * Both tests start from the bytes of TestConfiguration. The first compares the parser's results
 * with known byte offsets; the second uses the parser to build an interface list, then checks the
 * URB made from it and the pointers written back into that list.
 */
#include <cstring>

#include "usb_test.h"

namespace {

TEST(UsbdTest, ParseFindsInterfacesByEveryFieldAndWildcard) {
    std::vector<UCHAR> raw = TestConfiguration();
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(raw.data());
    // A value of -1 matches anything. Class 3 alone finds offset 72, while class 1 with subclass 2
    // skips the audio control interface at 9 and finds 18.
    struct Case {
        LONG number, alternate, cls, subclass;
        int offset; // -1: not found
    } cases[] = {
        {1, 1, -1, -1, 27}, {-1, -1, 3, -1, 72}, {-1, -1, 1, 2, 18}, {2, 0, -1, -1, 45}, {1, 2, -1, -1, -1},
        {-1, -1, 1, 9, -1},
    };
    for (const Case& c : cases) {
        PUSB_INTERFACE_DESCRIPTOR found =
            USBD_ParseConfigurationDescriptorEx(cfg, cfg, c.number, c.alternate, c.cls, c.subclass, -1);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr) << c.number << "/" << c.alternate;
        } else {
            EXPECT_EQ(reinterpret_cast<PUCHAR>(found), raw.data() + c.offset) << c.number << "/" << c.alternate;
        }
    }
    // Continuing after a match walks on; a truncated total length hides what lies beyond it.
    PUSB_INTERFACE_DESCRIPTOR first = USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, -1, -1, -1, -1);
    // The search includes its start position, so it must begin past the first match: 18 + 9 = 27,
    // where alternate 1 lies.
    PUSB_INTERFACE_DESCRIPTOR next =
        USBD_ParseConfigurationDescriptorEx(cfg, reinterpret_cast<PUCHAR>(first) + first->bLength, 1, -1, -1, -1, -1);
    EXPECT_EQ(next->bAlternateSetting, 1);
    // Interface 3 starts at 72, beyond the shortened end at 60.
    cfg->wTotalLength = 60;
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 3, -1, -1, -1, -1), nullptr);
}

TEST(UsbdTest, CreateConfigurationRequestLaysOutInterfaceBlocks) {
    std::vector<UCHAR> raw = TestConfiguration();
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(raw.data());
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, 0, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(cfg, cfg, 3, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr},
    };
    PURB urb = USBD_CreateConfigurationRequestEx(cfg, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, cfg);
    // Both blocks have the size of a one-pipe block, even though the first interface has no pipes.
    EXPECT_EQ(urb->UrbHeader.Length,
              offsetof(struct _URB_SELECT_CONFIGURATION, Interface) + 2 * GET_USBD_INTERFACE_SIZE(1));
    EXPECT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(reinterpret_cast<PUCHAR>(list[1].Interface), reinterpret_cast<PUCHAR>(list[0].Interface) + list[0].Interface->Length);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 0u);
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 3);
    EXPECT_EQ(list[1].Interface->NumberOfPipes, 1u);
    EXPECT_EQ(list[1].Interface->Pipes[0].MaximumTransferSize, ULONG{USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE});
    ExFreePool(urb);

    // A list holding only the terminator yields no URB, so there is nothing to free.
    USBD_INTERFACE_LIST_ENTRY empty[] = {{nullptr, nullptr}};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cfg, empty), nullptr);
}

} // namespace
