// A small headset-like device for the USB stack's tests: interface 1 streams out (isochronous
// 0x01 in its alternate setting 1), interface 2 streams in (0x82), interface 3 reports (0x83).
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "usb_bus.h"

// The descriptors start at offsets 0, 9, 18, 27, 36, 45, 54, 63, 72 and 81, and tests rely on
// these positions. Adding or resizing one shifts all that follow.
inline std::vector<UCHAR> TestConfiguration() {
    std::vector<UCHAR> c = {
        9, 2, 0, 0, 4, 1, 0, 0x80, 50,       // configuration, total length patched below
        9, 4, 0, 0, 0, 1, 1, 0, 0,           // audio control
        9, 4, 1, 0, 0, 1, 2, 0, 0,           // streaming out, zero bandwidth
        9, 4, 1, 1, 1, 1, 2, 0, 0,           //   alternate 1
        9, 5, 0x01, 0x09, 192, 0, 1, 0, 0,   //   isochronous OUT, audio form
        9, 4, 2, 0, 0, 1, 2, 0, 0,           // streaming in
        9, 4, 2, 1, 1, 1, 2, 0, 0,           //   alternate 1
        9, 5, 0x82, 0x05, 100, 0, 1, 0, 0,   //   isochronous IN
        9, 4, 3, 0, 1, 3, 0, 0, 0,           // HID
        7, 5, 0x83, 0x03, 8, 0, 4,           //   interrupt IN
    };
    // The total length is little-endian: 88 bytes give 88 in the low byte and 0 in the high byte.
    c[2] = static_cast<UCHAR>(c.size());
    c[3] = static_cast<UCHAR>(c.size() >> 8);
    return c;
}

// Records the calls it receives and plays back answers that the test has set up in its public
// fields.
class TestModel : public usbsim::DeviceModel {
public:
    USBD_STATUS Control(const usbsim::SetupPacket& setup, std::vector<UCHAR>& data) override {
        controls.push_back(setup);
        // Bit 0x80 marks a device-to-host request; only then is data replaced. Every request is
        // recorded and succeeds.
        if (setup.bmRequestType & 0x80) {
            data = controlAnswer;
        }
        return USBD_STATUS_SUCCESS;
    }
    std::vector<UCHAR> DeviceDescriptor() override {
        // The IDs are little-endian: 0x34, 0x12 is vendor 0x1234 and 0x78, 0x56 is product 0x5678,
        // matching the hardware ID in UsbHostTest::Identity.
        return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 0, 1};
    }
    std::vector<UCHAR> ConfigurationDescriptor() override { return configuration; }
    void IsochOut(UCHAR, ULONG frame, const UCHAR*, ULONG length) override {
        outFrames.push_back(frame);
        outLengths.push_back(length);
    }
    USBD_STATUS IsochIn(UCHAR, ULONG frame, std::vector<UCHAR>& data, ULONG) override {
        inFrames.push_back(frame);
        // With nothing queued, the packet succeeds and data is left as it was passed in.
        if (inPackets.empty()) {
            return USBD_STATUS_SUCCESS;
        }
        // This copies the front entry, so bytes and status outlive the pop. Each queued entry
        // serves one call, in order.
        auto [bytes, status] = inPackets.front();
        inPackets.pop_front();
        data = bytes;
        return status;
    }
    void AlternateSetting(UCHAR number, UCHAR alternate) override { alternates.emplace_back(number, alternate); }
    void Reset(bool cycle) override { resets.push_back(cycle); }
    void Unplugged() override { unplugged = true; }

    // Returned by value on each query, so a test can alter it beforehand.
    std::vector<UCHAR> configuration = TestConfiguration();
    std::vector<UCHAR> controlAnswer;
    std::vector<usbsim::SetupPacket> controls;
    std::vector<ULONG> outFrames, outLengths, inFrames;
    std::deque<std::pair<std::vector<UCHAR>, USBD_STATUS>> inPackets;
    std::vector<std::pair<UCHAR, UCHAR>> alternates;
    std::vector<bool> resets;
    bool unplugged = false;
};
