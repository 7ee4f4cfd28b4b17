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

#include <algorithm>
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

// Tones per channel: channel c of a 16-bit client frame is a sine of 1000 + 250 c Hz, so every
// channel a fold takes in shows in the device's two; channels 0 and 1 silent when `earsSilent`.
struct ToneClient {
    static constexpr double kAmplitude = 2400;
    WORD channels = 8;
    bool earsSilent = false;
    ULONGLONG frames = 0;
    void Fill(PUCHAR buffer, ULONG bytes);
};

// What a two-channel device's ears did over frames [from, to) of its sink.
struct EarTrace {
    LONG largestStep = 0;
    LONG peak = 0;
    LONG quietEnvelope = 0x7FFFFFFF; // the least Envelope over the range
    static EarTrace Of(const usbsim::UacHeadset::Sink& sink, size_t from, size_t to);
    // The largest sample of either ear over the 48 frames up to frame i.
    static LONG Envelope(const usbsim::UacHeadset::Sink& sink, size_t i);
    // The longest run of frames of [from, to) whose envelope stays below the level.
    static size_t LongestQuiet(const usbsim::UacHeadset::Sink& sink, size_t from, size_t to, LONG level);
};

// A switched effect's ears at the device: each steady path (0 and 1) over its last 100 ms, the
// whole run from the first of them on, and the longest run below half the quieter steady level.
struct SwitchRun {
    EarTrace steady[2];
    EarTrace whole;
    size_t longestQuiet = 0;
    LONG SteadyStep() const { return std::max(steady[0].largestStep, steady[1].largestStep); }
};

// Tones in the format through the started render stream's device endpoint 0x01, in URBs of 1 ms
// (a fade of 4 ms spans four of them): on path 0 for 200 ms, then set(1) for 200 ms, set(0) for
// 100 ms, and twice set(1) turned back by set(0) 1 and 3 ms later, while fading() holds, each
// followed by 100 ms. The effect starts on path 0.
void PlaySwitches(CUSBStreamBase* stream, usbsim::UacHeadset& model, WAVEFORMATEXTENSIBLE format, bool earsSilent,
                  const std::function<void(LONG)>& set, const std::function<bool()>& fading, SwitchRun* run);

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
