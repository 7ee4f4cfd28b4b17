// The input picks a started device and one of its stream engines, whose WaveRT filter is
// installed and opened, with the HAL started as the adapter starts it (its interrupt thread reads
// the control interface's status endpoint), then drives the filter and its streaming pin as a
// client could, while the bus completes transfers when their frames have passed on the virtual
// clock (which only the operations move) and plays the device's side as the input scripts it.
// Byte 0: the device (modulo fuzz::WaveDevices()), byte 1: the engine. Then operations, at most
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
//   8 stream: pin, channels, bits, rate (one byte each, see Stream), notification count, buffer
//     length in ms; the format the pin's intersection answers is opened, gets its buffer and runs
//   9 packet script: a count (modulo 16, 0 ends the script), then per entry a status byte (modulo
//     the statuses of kPacketStatuses) and a length (2 bytes, 0xFFFF: the bytes received) that the
//     isochronous packets take in turn: failing statuses drop OUT and IN packets, lengths are what
//     IN packets report
//   10 interrupt: an endpoint (modulo the interrupt endpoints), a length (modulo 16), the bytes:
//     one transfer of the endpoint (a UAC 1.0 status word, a UAC 2.0 interrupt message), handled
//     before the next operation
//   11 transfer fault: an endpoint (modulo the isochronous endpoints), a status (modulo
//     kPacketStatuses, success standing for a stall): the pipe's next transfer fails whole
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
constexpr int kOperations = 12;
constexpr size_t kMaxValue = fuzz::Reader::kMaxValue;

const USBD_STATUS kPacketStatuses[] = {
    USBD_STATUS_SUCCESS,          USBD_STATUS_CRC,           USBD_STATUS_DATA_OVERRUN,
    USBD_STATUS_DATA_UNDERRUN,    USBD_STATUS_BUFFER_OVERRUN, USBD_STATUS_NOT_ACCESSED,
    USBD_STATUS_XACT_ERROR,       USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW,
    USBD_STATUS_ISO_NOT_ACCESSED_LATE, USBD_STATUS_ISOCH_REQUEST_FAILED, USBD_STATUS_BAD_START_FRAME,
    USBD_STATUS_STALL_PID,        USBD_STATUS_ENDPOINT_HALTED, USBD_STATUS_DEVICE_GONE,
    USBD_STATUS_CANCELED,
};
constexpr size_t kStatusCount = sizeof(kPacketStatuses) / sizeof(kPacketStatuses[0]);
const ULONG kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// What the input scripted for the isochronous packets, taken in turn.
struct PacketScript {
    struct Entry {
        USBD_STATUS status = USBD_STATUS_SUCCESS;
        std::optional<ULONG> length;
    };
    std::vector<Entry> entries;
    size_t nextStatus = 0;
    size_t nextLength = 0;
};

struct Context {
    fuzz::PluggedDevice& device;
    std::unique_ptr<pcmodel::Pin> pin;
    std::shared_ptr<PacketScript> script = std::make_shared<PacketScript>();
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

void Stream(fuzz::Reader& in, Context& c) {
    pcmodel::Filter* filter = c.device.WaveFilter();
    const ULONG pinId = in.Byte() % 2;
    const uint8_t channels = in.Byte();
    const uint8_t bits = in.Byte();
    const uint8_t rate = in.Byte();
    const ULONG notifications = in.Byte() % 3;
    const ULONG ms = 1 + in.Byte() % 200;
    std::vector<BYTE> format;
    if (!NT_SUCCESS(filter->Intersect(pinId, {ClientRange(channels, bits, rate)}, &format).status) ||
        format.size() < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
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

void Script(fuzz::Reader& in, Context& c) {
    PacketScript& script = *c.script;
    script.entries.clear();
    script.nextStatus = script.nextLength = 0;
    const size_t count = in.Byte() % 16;
    for (size_t i = 0; i < count; ++i) {
        PacketScript::Entry entry;
        entry.status = kPacketStatuses[in.Byte() % kStatusCount];
        const uint16_t length = in.Word16();
        if (length != 0xFFFF) {
            entry.length = length;
        }
        script.entries.push_back(entry);
    }
    if (count == 0) {
        c.device.Bus().SetPacketFault(nullptr);
        c.device.Bus().SetReportedPacketLength(nullptr);
        return;
    }
    // The bus calls these from its DPC; the script lives as long as either holds it.
    std::shared_ptr<PacketScript> held = c.script;
    c.device.Bus().SetPacketFault([held](UCHAR, ULONG, ULONG) {
        const PacketScript::Entry& e = held->entries[held->nextStatus++ % held->entries.size()];
        return e.status;
    });
    c.device.Bus().SetReportedPacketLength([held](UCHAR endpoint, ULONG, ULONG) -> std::optional<ULONG> {
        if ((endpoint & 0x80) == 0) {
            return std::nullopt;
        }
        return held->entries[held->nextLength++ % held->entries.size()].length;
    });
}

void Interrupt(fuzz::Reader& in, Context& c) {
    const std::vector<UCHAR>& endpoints = c.device.InterruptEndpoints();
    const uint8_t choice = in.Byte();
    std::vector<uint8_t> bytes = in.Bytes(in.Byte() % 16);
    if (!endpoints.empty()) {
        c.device.Bus().SendInterruptData(endpoints[choice % endpoints.size()], std::move(bytes));
        // The HAL thread takes the transfer now, not at some later operation.
        kmodel::RunUntilQuiescent();
    }
}

void TransferFault(fuzz::Reader& in, Context& c) {
    const std::vector<UCHAR>& endpoints = c.device.IsochronousEndpoints();
    const uint8_t choice = in.Byte();
    USBD_STATUS status = kPacketStatuses[in.Byte() % kStatusCount];
    if (status == USBD_STATUS_SUCCESS) {
        status = USBD_STATUS_STALL_PID;
    }
    if (!endpoints.empty()) {
        c.device.Bus().FailNextTransfer(endpoints[choice % endpoints.size()], status);
    }
}


void Operate(fuzz::Reader& in, Context& c) {
    pcmodel::Filter* filter = c.device.WaveFilter();
    std::unique_ptr<pcmodel::Pin>& pin = c.pin;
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
        Script(in, c);
        break;
    case 10:
        Interrupt(in, c);
        break;
    case 11:
        TransferFault(in, c);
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
        fuzz::PluggedDevice device(devices[data[0] % devices.size()].Input(), true);
        if (NT_SUCCESS(device.Start()) && NT_SUCCESS(device.InstallTopology()) &&
            NT_SUCCESS(device.InstallWave(data[1])) && NT_SUCCESS(device.StartHal())) {
            fuzz::Reader in(data + 2, size - 2);
            Context context{device};
            for (size_t n = 0; n < kMaxOperations && in.More(); ++n) {
                Operate(in, context);
            }
            context.pin.reset();
            device.Bus().SetPacketFault(nullptr);
            device.Bus().SetReportedPacketLength(nullptr);
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
