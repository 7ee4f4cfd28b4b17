#include "stream_fixture.h"

#include "audio_engine.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>

using namespace usbsim;

namespace {

constexpr ULONG kStreamTags[] = {POOL_TAG("USBS"), POOL_TAG("URB "), POOL_TAG("US10"), POOL_TAG("Stre"),
                                 POOL_TAG("UAC1"), POOL_TAG("Lis"),  POOL_TAG("Irp ")};

// A generic UAC 1.0 HAL that builds nothing: the tests make their streams by hand.
class EmptyHal : public CHalUAC10 {
public:
    using CHalUAC10::CHalUAC10;
    NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR, ULONG) override {
        return STATUS_SUCCESS;
    }
};

class EmptyHalDevice : public CUsbAudioDevice {
protected:
    NTSTATUS CreateHal(HalClass halClass, PUNKNOWN* unknown) override {
        if (halClass != HalClass::UAC10) {
            return CUsbAudioDevice::CreateHal(halClass, unknown);
        }
        auto* hal = new (NonPagedPoolNx, kHalUac10Tag) EmptyHal(GetOuterUnknown(), GetVendorId(), GetProductId());
        if (hal == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return hal->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
    }
};

} // namespace

DescriptorSet WithMaxPacket(DescriptorSet set, UCHAR endpoint, USHORT from, USHORT to) {
    std::vector<UCHAR>& c = set.configuration;
    for (size_t i = 0; i + 6 < c.size(); i += c[i] != 0 ? c[i] : 1) {
        if (c[i + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[i + 2] == endpoint && (c[i + 4] | c[i + 5] << 8) == from) {
            c[i + 4] = static_cast<UCHAR>(to);
            c[i + 5] = static_cast<UCHAR>(to >> 8);
        }
    }
    return set;
}

DescriptorSet WithInterval(DescriptorSet set, UCHAR endpoint, UCHAR interval) {
    std::vector<UCHAR>& c = set.configuration;
    for (size_t i = 0; i + 6 < c.size(); i += c[i] != 0 ? c[i] : 1) {
        if (c[i + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[i + 2] == endpoint) {
            c[i + 6] = interval;
        }
    }
    return set;
}

std::vector<LONG> FoldToTwo(const std::vector<LONG>& frame, ULONG containerBits) {
    float values[8] = {};
    float* table[8] = {};
    for (size_t c = 0; c < 8; ++c) {
        table[c] = &values[c];
        values[c] = c < frame.size() ? std::ldexp(static_cast<float>(frame[c]), 1 - static_cast<int>(containerBits)) : 0;
    }
    RemixChannels(table, static_cast<ULONG>(frame.size()), 2, 1, true);
    const double full = std::ldexp(1.0, static_cast<int>(containerBits) - 1);
    std::vector<LONG> out;
    for (int c = 0; c < 2; ++c) {
        const double v = std::trunc(std::ldexp(static_cast<double>(values[c]), static_cast<int>(containerBits) - 1));
        out.push_back(static_cast<LONG>(std::clamp(v, -full, full - 1)));
    }
    return out;
}

WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, WORD bits, ULONG rate, DWORD mask) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = bits;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = mask;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

void StreamClient::Callback(PVOID context, PVOID argument1, PVOID) {
    auto* client = static_cast<StreamClient*>(context);
    auto* message = static_cast<StreamMessage*>(argument1);
    std::lock_guard<std::mutex> guard(client->lock);
    if (message->record == nullptr || message->record != client->record) {
        return;
    }
    client->messages.push_back({message->code, KeGetCurrentIrql(), message->value1, message->value2});
    auto* buffer = reinterpret_cast<PUCHAR>(message->value1);
    if (message->code == kStreamMessageRenderData && client->record->started && client->fill) {
        client->fill(buffer, message->value2);
    } else if (message->code == kStreamMessageCaptureData && client->record->started) {
        client->captured.insert(client->captured.end(), buffer, buffer + message->value2);
    }
}

std::vector<StreamClient::Message> StreamClient::Of(ULONG code) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Message> found;
    for (const Message& m : messages) {
        if (m.code == code) {
            found.push_back(m);
        }
    }
    return found;
}

std::vector<ULONG> StreamTest::LeakTags() const {
    return {std::begin(kStreamTags), std::end(kStreamTags)};
}

void StreamTest::Close() {
    for (CUSBStreamBase* stream : streams_) {
        stream->NonDelegatingRelease();
    }
    streams_.clear();
    PluggedDeviceTest::Close();
}

CUsbAudioDevice* StreamTest::NewDevice() {
    return new (NonPagedPoolNx, kUsbDeviceObjectTag) EmptyHalDevice();
}

void StreamTest::Plug(const ready::ReadyDevice& d) {
    ASSERT_EQ(PlugAndStart(d), STATUS_SUCCESS) << Log();
}

NTSTATUS StreamTest::PlugAndStart(const ready::ReadyDevice& d) {
    const NTSTATUS added = PlugDevice(d.set, d.personality, d.speed);
    return NT_SUCCESS(added) ? StartDevice() : added;
}

NTSTATUS RunStreamClient(CUSBStreamBase* stream, StreamClient& client, WAVEFORMATEXTENSIBLE format, ULONG key,
                         ULONG msPerUrb, ULONG depth) {
    StreamClientRecord* record = nullptr;
    NTSTATUS status = stream->RegisterClient(key, &format, msPerUrb, depth, StreamClient::Callback, &client, &record);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    {
        std::lock_guard<std::mutex> guard(client.lock);
        client.record = record;
    }
    ULONG ms = 0;
    ULONG frame = 0;
    status = stream->OpenClient(record->registration, &ms, &frame);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return stream->StartClient(record->registration, frame + 5, &ms, nullptr);
}

void EndStreamClient(CUSBStreamBase* stream, StreamClient& client) {
    if (client.record == nullptr) {
        return;
    }
    PVOID id = client.record->registration;
    EXPECT_EQ(stream->StopClient(id, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(stream->CloseClient(id), STATUS_SUCCESS);
    EXPECT_EQ(stream->UnregisterClient(id), STATUS_SUCCESS);
    std::lock_guard<std::mutex> guard(client.lock);
    client.record = nullptr;
}

std::string StreamTest::Log() const {
    std::string all;
    for (const std::string& line : kmodel::DebugOutput()) {
        all += line;
    }
    return all;
}
