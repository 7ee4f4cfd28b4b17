// A started USB device object on a simulated headset (its HAL builds nothing), and stream
// clients that record what the stream tells them.
#pragma once

#include "HalUAC10.h"
#include "UsbAudioDevice.h"
#include "UsbStream10.h"
#include "plugged_device.h"

#include "ready_devices.h"
#include "uac_headset.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The set with the largest packet of an endpoint's alternate setting changed.
usbsim::DescriptorSet WithMaxPacket(usbsim::DescriptorSet set, UCHAR endpoint, USHORT from, USHORT to);
// The set with the bInterval of an endpoint changed in every alternate setting.
usbsim::DescriptorSet WithInterval(usbsim::DescriptorSet set, UCHAR endpoint, UCHAR interval);

// A 40-byte PCM format as the stream builder registers it.
WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, WORD bits, ULONG rate, DWORD mask = 0x3);

// What a two-channel device gets of a 4-, 6- or 8-channel client frame (samples as their
// containers of containerBits hold them, sign-extended): the effect layer's fold (RemixChannels)
// in float, back in the container, cut toward zero and held to full scale.
std::vector<LONG> FoldToTwo(const std::vector<LONG>& frame, ULONG containerBits);

// One client of a stream: fills render buffers from `fill`, keeps capture data, and records the
// messages for its record (code, IRQL, values).
struct StreamClient {
    struct Message {
        ULONG code;
        KIRQL irql;
        ULONG_PTR value1;
        ULONG value2;
    };
    static void Callback(PVOID context, PVOID argument1, PVOID argument2);

    std::mutex lock;
    StreamClientRecord* record = nullptr;
    std::function<void(PUCHAR buffer, ULONG bytes)> fill;
    std::vector<UCHAR> captured;
    std::vector<Message> messages;
    std::vector<Message> Of(ULONG code);
};

// Register, open and start (at the opened frame + 5); the start status.
NTSTATUS RunStreamClient(CUSBStreamBase* stream, StreamClient& client, WAVEFORMATEXTENSIBLE format, ULONG key = 3,
                         ULONG msPerUrb = 10, ULONG depth = 2);
// Stop, close and unregister.
void EndStreamClient(CUSBStreamBase* stream, StreamClient& client);

class StreamTest : public PluggedDeviceTest {
protected:
    std::vector<ULONG> LeakTags() const override;
    void Plug(const usbsim::ready::ReadyDevice& device);
    // Plugs the device and starts the device object; the start's status.
    NTSTATUS PlugAndStart(const usbsim::ready::ReadyDevice& device);
    // Releases the streams, then the device as the base does.
    void Close() override;
    // The device object a plug makes (one whose HAL builds nothing).
    CUsbAudioDevice* NewDevice() override;
    // Makes a stream on the started device (engine type from the class) with the formats given.
    template <typename Stream>
    Stream* MakeStream(ULONG interfaceNumber, std::vector<std::pair<WAVEFORMATEXTENSIBLE, UCHAR>> formats) {
        auto* stream = new (NonPagedPoolNx, kUsbStreamTag) Stream(nullptr, interfaceNumber, 0);
        stream->NonDelegatingAddRef();
        streams_.push_back(stream);
        const ULONG type = std::is_base_of_v<CUSBStream10Capture, Stream> ? 1 : 0;
        EXPECT_EQ(stream->Init(type, static_cast<IUsbDeviceIo*>(device_), 0), STATUS_SUCCESS);
        for (auto& [format, alternate] : formats) {
            EXPECT_EQ(stream->AddSupportedFormat(format, alternate), STATUS_SUCCESS);
        }
        return stream;
    }
    // Register, open and start (at the opened frame + 5); the start status.
    NTSTATUS Run(CUSBStreamBase* stream, StreamClient& client, WAVEFORMATEXTENSIBLE format, ULONG key = 3,
                 ULONG msPerUrb = 10, ULONG depth = 2) {
        return RunStreamClient(stream, client, format, key, msPerUrb, depth);
    }
    void End(CUSBStreamBase* stream, StreamClient& client) { EndStreamClient(stream, client); }
    std::string Log() const;

    std::vector<CUSBStreamBase*> streams_;
};
