// The input picks a started UAC 1.0 device and one of its stream engines, whose WaveRT filter is
// installed and opened, then drives the filter and its streaming pin as a client could.
// Byte 0: the device (modulo the property devices), byte 1: the engine. Then operations, at most
// kMaxOperations, each an operation byte (modulo kOperations) and its arguments:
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
#include "fuzz_devices.h"
#include "fuzz_support.h"

#include "audio_engine.h"
#include "ks.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr size_t kMaxOperations = 48;
constexpr int kOperations = 8;
constexpr size_t kMaxValue = fuzz::Reader::kMaxValue;


void Operate(fuzz::Reader& in, pcmodel::Filter* filter, std::unique_ptr<pcmodel::Pin>& pin) {
    std::vector<uint8_t> request;
    std::vector<uint8_t> value;
    switch (in.Byte() % kOperations) {
    case 0:
        in.Property(&request, &value);
        filter->Property(request.data(), static_cast<ULONG>(request.size()), value.empty() ? nullptr : value.data(),
                         static_cast<ULONG>(value.size()));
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
        filter->Intersect(pinId, ranges, &format, outputSize);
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
        const int ms = in.Byte() % 64;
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
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::vector<fuzz::NamedDevice>& devices = fuzz::PropertyDevices();
    fuzz::ResetPlatform();
    {
        fuzz::PluggedDevice device(devices[data[0] % devices.size()].Input());
        if (NT_SUCCESS(device.Start()) && NT_SUCCESS(device.InstallTopology()) &&
            NT_SUCCESS(device.InstallWave(data[1]))) {
            fuzz::Reader in(data + 2, size - 2);
            std::unique_ptr<pcmodel::Pin> pin;
            for (size_t n = 0; n < kMaxOperations && in.More(); ++n) {
                Operate(in, device.WaveFilter(), pin);
            }
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
