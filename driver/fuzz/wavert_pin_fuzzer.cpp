// The input picks a device started through the driver's entry (its topology and wave subdevices
// registered, the HAL's interrupt thread reading the control interface's status endpoint) and
// one of its wave subdevices, which is opened, then drives the filter and its streaming pin as a
// client could while the bus completes transfers when their frames have passed on the virtual
// clock (which only the operations move) and plays the device's side as the input scripts it;
// the device may be pulled out or powered down with the stream running.
// Byte 0: the device (modulo fuzz::WaveDevices()), byte 1: the wave subdevice. Then operations,
// at most kMaxOperations, each an operation byte (modulo kOperations) and its arguments:
//   0 filter property, 1 pin property: a request as the topology target reads it (set, tail,
//     value size, tail bytes, value bytes)
//   2 data intersection: pin, range count, output size (2 bytes), then per range its size (2 bytes)
//     and bytes
//   3 pin create: pin, format size (2 bytes), the format bytes (a KSDATAFORMAT and what follows);
//     a pin already open is closed first
//   4 state: the KSSTATE (modulo 4)
//   5 buffer: notification count (0: none), requested size (4 bytes)
//   6 time: milliseconds to run the clock (one byte), then the position is read
//   7 packets: GetReadPacket, SetWritePacket with packet, flags and end-of-stream length
//     (4 bytes each), GetPacketCount and the presentation position
//   8 stream: pin, channels, bits, rate (one byte each, see Stream), notification count, buffer
//     length in ms; the format the pin's intersection answers is opened, gets its buffer and runs
//   9 device side: an operation of fuzz::DeviceSide (its byte, then its arguments)
//   10 the device goes (modulo 4): 0 pulled out (surprise removal) with the client's handles
//     kept, 1 pulled out and the client closes the pin and the filter, 2 D3, 3 D0
//   11 notification event: even registers one on the pin, odd unregisters it
//   12 format on the open pin: even, then pin channels, bits, rate (as Stream) the intersection's
//     format; odd, then a size (2 bytes) and the bytes as they stand
#include "device_side.h"
#include "fuzz_devices.h"
#include "fuzz_support.h"

#include "audio_engine.h"
#include "ks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kMaxOperations = 48;
constexpr int kOperations = 13;
constexpr size_t kMaxValue = fuzz::Reader::kMaxValue;

const ULONG kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

struct Context {
    fuzz::AdapterDevice& device;
    std::unique_ptr<pcmodel::Filter> filter;
    std::unique_ptr<pcmodel::Pin> pin;
    fuzz::DeviceSide side;
};

// The client's range: up to the channels asked, one bit depth (or any), one rate (or any).
std::vector<BYTE> ClientRange(uint8_t channels, uint8_t bits, uint8_t rate) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(r);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = channels % 9 == 0 ? 8 : channels % 9;
    static const ULONG depths[] = {0, 16, 24, 32};
    const ULONG depth = depths[bits % 4];
    r.MinimumBitsPerSample = depth == 0 ? 8 : depth;
    r.MaximumBitsPerSample = depth == 0 ? 32 : depth;
    const size_t rateCount = sizeof(kRates) / sizeof(kRates[0]);
    const size_t pick = rate % (rateCount + 1);
    r.MinimumSampleFrequency = pick == rateCount ? 1 : kRates[pick];
    r.MaximumSampleFrequency = pick == rateCount ? 384000 : kRates[pick];
    const auto* bytes = reinterpret_cast<const BYTE*>(&r);
    return {bytes, bytes + sizeof(r)};
}

// The format the filter's intersection answers for the client's range; empty when none.
std::vector<BYTE> IntersectedFormat(pcmodel::Filter* filter, ULONG pinId, uint8_t channels, uint8_t bits,
                                    uint8_t rate) {
    std::vector<BYTE> format;
    if (!NT_SUCCESS(filter->Intersect(pinId, {ClientRange(channels, bits, rate)}, &format).status) ||
        format.size() < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        format.clear();
    }
    return format;
}

void Stream(fuzz::Reader& in, Context& c) {
    pcmodel::Filter* filter = c.filter.get();
    const ULONG pinId = in.Byte() % 2;
    const uint8_t channels = in.Byte();
    const uint8_t bits = in.Byte();
    const uint8_t rate = in.Byte();
    const ULONG notifications = in.Byte() % 3;
    const ULONG ms = 1 + in.Byte() % 200;
    if (filter == nullptr) {
        return;
    }
    const std::vector<BYTE> format = IntersectedFormat(filter, pinId, channels, bits, rate);
    if (format.empty()) {
        return;
    }
    c.pin.reset();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    c.pin = filter->OpenPin(pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status,
                            static_cast<ULONG>(format.size()));
    if (!c.pin) {
        return;
    }
    const auto* wave = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data());
    const ULONG size = static_cast<ULONG>(uint64_t(wave->WaveFormatEx.nAvgBytesPerSec) * ms / 1000);
    status = notifications == 0 ? c.pin->AllocateBuffer(size) : c.pin->AllocateBufferWithNotification(notifications, size);
    if (NT_SUCCESS(status)) {
        c.pin->SetState(KSSTATE_RUN);
    }
}

void Removal(fuzz::Reader& in, Context& c) {
    switch (in.Byte() % 4) {
    case 0:
        c.device.Unplug();
        break;
    case 1:
        c.device.Unplug();
        c.pin.reset();
        c.filter.reset();
        break;
    case 2:
        c.device.Power(PowerDeviceD3);
        break;
    case 3:
        c.device.Power(PowerDeviceD0);
        break;
    }
}

void Format(fuzz::Reader& in, Context& c) {
    std::vector<BYTE> format;
    if (in.Byte() % 2 == 0) {
        const ULONG pinId = in.Byte() % 2;
        const uint8_t channels = in.Byte();
        const uint8_t bits = in.Byte();
        const uint8_t rate = in.Byte();
        if (c.filter) {
            format = IntersectedFormat(c.filter.get(), pinId, channels, bits, rate);
        }
    } else {
        format = in.Bytes(std::min<size_t>(in.Word16(), kMaxValue));
    }
    if (c.pin) {
        c.pin->SetFormat(format.empty() ? nullptr : format.data(), static_cast<ULONG>(format.size()));
    }
}

void Operate(fuzz::Reader& in, Context& c) {
    pcmodel::Filter* filter = c.filter.get();
    std::unique_ptr<pcmodel::Pin>& pin = c.pin;
    std::vector<uint8_t> request;
    std::vector<uint8_t> value;
    switch (in.Byte() % kOperations) {
    case 0:
        in.Property(&request, &value);
        if (filter) {
            filter->Property(request.data(), static_cast<ULONG>(request.size()), value.empty() ? nullptr : value.data(),
                             static_cast<ULONG>(value.size()));
        }
        break;
    case 1:
        in.Property(&request, &value);
        if (pin) {
            pin->Property(request.data(), static_cast<ULONG>(request.size()), value.empty() ? nullptr : value.data(),
                          static_cast<ULONG>(value.size()));
        }
        break;
    case 2: {
        const ULONG pinId = in.Byte();
        const size_t count = in.Byte() % 5;
        const ULONG outputSize = std::min<ULONG>(in.Word16(), kMaxValue);
        std::vector<std::vector<BYTE>> ranges;
        for (size_t i = 0; i < count; ++i) {
            ranges.push_back(in.Bytes(std::min<size_t>(in.Word16(), kMaxValue)));
        }
        std::vector<BYTE> format;
        if (filter) {
            filter->Intersect(pinId, ranges, &format, outputSize);
        }
        break;
    }
    case 3: {
        const ULONG pinId = in.Byte();
        std::vector<uint8_t> format = in.Bytes(std::min<size_t>(in.Word16(), kMaxValue));
        // Port class reads a whole KSDATAFORMAT header; a shorter format is the client's
        // malformed create, which the port refuses before the miniport sees it.
        if (format.size() < sizeof(KSDATAFORMAT)) {
            format.resize(sizeof(KSDATAFORMAT));
        }
        pin.reset();
        if (!filter) {
            break;
        }
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        pin = filter->OpenPin(pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status,
                              static_cast<ULONG>(format.size()));
        break;
    }
    case 4: {
        const KSSTATE state = static_cast<KSSTATE>(in.Byte() % 4);
        if (pin) {
            pin->SetState(state);
        }
        break;
    }
    case 5: {
        const ULONG notifications = in.Byte();
        const ULONG size = in.Word32();
        if (pin) {
            if (notifications == 0) {
                pin->AllocateBuffer(size);
            } else {
                pin->AllocateBufferWithNotification(notifications, size);
            }
        }
        break;
    }
    case 6: {
        const int ms = in.Byte() % 128;
        kmodel::AdvanceTime(std::chrono::milliseconds(ms));
        if (pin) {
            KSAUDIO_POSITION position{};
            pin->GetPosition(&position);
        }
        break;
    }
    case 7: {
        const ULONG packet = in.Word32();
        const DWORD flags = in.Word32();
        const ULONG eos = in.Word32();
        if (pin) {
            ULONG number = 0;
            DWORD readFlags = 0;
            ULONG64 counter = 0;
            BOOL more = FALSE;
            pin->GetReadPacket(&number, &readFlags, &counter, &more);
            pin->SetWritePacket(packet, flags, eos);
            ULONG count = 0;
            pin->GetPacketCount(&count);
            KSAUDIO_PRESENTATION_POSITION presentation{};
            pin->GetPresentationPosition(&presentation);
        }
        break;
    }
    case 8:
        Stream(in, c);
        break;
    case 9:
        c.side.Operate(in.Byte(), in);
        break;
    case 10:
        Removal(in, c);
        break;
    case 11:
        if (pin) {
            if (in.Byte() % 2 == 0) {
                pin->RegisterNotification();
            } else {
                pin->UnregisterNotification();
            }
        }
        break;
    case 12:
        Format(in, c);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::vector<fuzz::NamedDevice>& devices = fuzz::WaveDevices();
    fuzz::ResetPlatform();
    {
        fuzz::AdapterDevice device(devices[data[0] % devices.size()].Input());
        const std::vector<std::u16string> names = NT_SUCCESS(device.Start()) ? device.WaveFilters()
                                                                               : std::vector<std::u16string>{};
        if (!names.empty()) {
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            Context c{device, pcmodel::Filter::Open(names[data[1] % names.size()], &status), nullptr,
                      fuzz::DeviceSide(device.Simulated())};
            fuzz::Reader in(data + 2, size - 2);
            for (size_t n = 0; c.filter && n < kMaxOperations && in.More(); ++n) {
                Operate(in, c);
            }
            c.pin.reset();
            c.filter.reset();
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
