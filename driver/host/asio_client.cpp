/*
 * Acts as a user-mode client of the driver: it finds an enabled device interface, opens a file on
 * it and sends each setting or command as a device control request on that file. A successful
 * CreateBuffers leaves the ring addresses that Ring and RingData turn into host pointers, and
 * Close empties that list again. The follower turns a ring's wrapping position and its transfer
 * count into a running byte total, from which the writer works out how far ahead to fill.
 */
#include "asio_client.h"

#include "Adapter.h"

#include <cstring>

namespace asioclient {

std::optional<std::u16string> AsioInterfaceLink() {
    for (const kmodel::DeviceInterface& i : kmodel::DeviceInterfaces()) {
        if (i.classGuid == DVASIOPrivateInterface && i.enabled) {
            return i.symbolicLink;
        }
    }
    return std::nullopt;
}

NTSTATUS AsioClient::Open(const std::u16string& link) {
    // A second Open would otherwise lose the earlier file and event without releasing them.
    Close();
    return process_.OpenDeviceInterface(link, &file_);
}

void AsioClient::Close() {
    // Each handle is nulled once released, so the destructor's Close after an explicit one does
    // nothing.
    if (file_ != nullptr) {
        process_.CloseFile(file_);
        file_ = nullptr;
    }
    if (switchEvent_ != nullptr) {
        process_.CloseHandle(switchEvent_);
        switchEvent_ = nullptr;
    }
    addresses_.clear();
}

NTSTATUS AsioClient::Request(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                             ULONG_PTR* information) {
    ULONG_PTR got = 0;
    const NTSTATUS status = process_.DeviceIoControl(file_, code, input, inputLength, output, outputLength, &got);
    if (information != nullptr) {
        *information = got;
    }
    return status;
}

NTSTATUS AsioClient::Command(ULONG code, ULONG value) {
    return Request(code, &value, sizeof(value), nullptr, 0);
}

NTSTATUS AsioClient::Query(ULONG code, ULONG count, std::vector<ULONG>* words) {
    // Sized and zeroed before the request, so that a caller such as GetChannels can index the
    // words even when the request failed.
    words->assign(count, 0);
    return Request(code, nullptr, 0, words->data(), count * sizeof(ULONG));
}

NTSTATUS AsioClient::DriverName(std::string* name) {
    char text[256] = {};
    ULONG_PTR got = 0;
    // One byte less than the array is offered, which keeps a terminating zero behind an answer of
    // the full 255 bytes.
    const NTSTATUS status = Request(IOCTL_DVASIO_0x800, nullptr, 0, text, sizeof(text) - 1, &got);
    *name = NT_SUCCESS(status) ? std::string(text) : std::string();
    return status;
}

NTSTATUS AsioClient::GetChannels(Channels* channels) {
    std::vector<ULONG> w;
    const NTSTATUS status = Query(IOCTL_DVASIO_0x801, 4, &w);
    *channels = {w[0], w[1], w[2]};
    return status;
}

NTSTATUS AsioClient::ChannelInfo(bool isInput, ULONG channel, AsioChannelInfo* info) {
    *info = AsioChannelInfo{};
    info->channel = static_cast<LONG>(channel);
    info->isInput = isInput ? 1 : 0;
    return Request(IOCTL_DVASIO_0x802, info, sizeof(*info), info, sizeof(*info));
}

NTSTATUS AsioClient::SampleTypes(ULONG* current, std::vector<ULONG>* types) {
    // The five types at most: two words and five codes.
    ULONG answer[7] = {};
    ULONG_PTR got = 0;
    const NTSTATUS status = Request(IOCTL_DVASIO_0x803, nullptr, 0, answer, sizeof(answer), &got);
    types->clear();
    // Both leading words must have arrived. Otherwise the list stays empty and *current keeps the
    // caller's value.
    if (NT_SUCCESS(status) && got >= 8) {
        *current = answer[0];
        // Bounded by the driver's count, the array's five slots and the bytes returned: with 16
        // bytes back, i = 1 needs 16 and passes, i = 2 needs 20 and ends the loop.
        for (ULONG i = 0; i < answer[1] && i < 5 && 8 + 4 * (i + 1) <= got; ++i) {
            types->push_back(answer[2 + i]);
        }
    }
    return status;
}

NTSTATUS AsioClient::CreateBuffers(ULONG bufferFrames, const std::vector<BufferRequest>& buffers) {
    Channels channels;
    NTSTATUS status = GetChannels(&channels);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Three leading words, then a direction and a channel for each buffer: two buffers make 7
    // words, 28 bytes.
    std::vector<ULONG> request = {0, static_cast<ULONG>(buffers.size()), bufferFrames};
    for (const BufferRequest& b : buffers) {
        request.push_back(b.isInput ? 1 : 0);
        request.push_back(b.channel);
    }
    // The answer goes into the same buffer: at least one address per engine.
    if (request.size() < channels.engines) {
        request.resize(channels.engines, 0);
    }
    ULONG_PTR got = 0;
    status = process_.DeviceIoControl(file_, IOCTL_DVASIO_0x80E, request.data(),
                                      static_cast<ULONG>(request.size() * sizeof(ULONG)), request.data(),
                                      channels.engines * sizeof(ULONG), &got);
    addresses_.clear();
    if (NT_SUCCESS(status)) {
        // Only the words the driver returned are addresses; those behind them still hold the
        // request. 8 bytes returned give two rings.
        addresses_.assign(request.begin(), request.begin() + static_cast<long>(got / sizeof(ULONG)));
    }
    return status;
}

NTSTATUS AsioClient::Start() {
    // Made at the first start and used again by later ones, until Close or Forget drops it.
    if (switchEvent_ == nullptr) {
        switchEvent_ = process_.CreateEvent(SynchronizationEvent);
    }
    const ULONG handle = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(switchEvent_));
    return Command(IOCTL_DVASIO_0x810, handle);
}

const AsioRing* AsioClient::Ring(size_t i) const {
    return i < addresses_.size() ? static_cast<const AsioRing*>(process_.HostAddress(addresses_[i], sizeof(AsioRing)))
                                 : nullptr;
}

PUCHAR AsioClient::RingData(size_t i) const {
    const AsioRing* ring = Ring(i);
    if (ring == nullptr) {
        return nullptr;
    }
    // The data lies behind the header at a fixed distance, and its length is known only from the
    // header, which is why that is mapped first.
    return static_cast<PUCHAR>(process_.HostAddress(addresses_[i] + kAsioRingHeaderBytes, ring->DataSize));
}

RingFollower::RingFollower(const AsioClient& client, size_t ring) : client_(client), ring_(ring) {
    const AsioRing* header = client_.Ring(ring_);
    if (header != nullptr) {
        // Counting from StartPosition rather than Position lets the first Follow include bytes
        // moved before this object was made.
        last_ = header->StartPosition;
        lastTicks_ = header->TickCount;
    }
}

ULONGLONG RingFollower::Follow() {
    const AsioRing* ring = client_.Ring(ring_);
    if (ring == nullptr || ring->DataSize == 0) {
        return moved_;
    }
    const ULONG size = ring->DataSize;
    const ULONG at = ring->Position;
    const ULONG ticks = ring->TickCount;
    // Unsigned subtraction keeps the difference right when the count itself wraps to zero.
    const ULONG transfers = ticks - lastTicks_;
    // Adding the size first keeps the unsigned value from going below zero: size 1000, last 900,
    // now 100 gives 200.
    ULONGLONG delta = (at + size - last_ % size) % size;
    // Only a single transfer shows its own size. A move of 0 is not learned from, since it could
    // also be a whole wrap.
    if (transfers == 1 && delta != 0) {
        bytesPerTick_ = static_cast<ULONG>(delta);
    } else if (transfers > 1 && bytesPerTick_ != 0) {
        // The wraps that bring the position's move nearest to what the transfers carried.
        const ULONGLONG carried = ULONGLONG(transfers) * bytesPerTick_;
        if (carried > delta) {
            // With size 1000, 300 bytes a transfer and 4 transfers, 1200 were carried but the
            // position moved 200: (1000 + 500) / 1000 adds one wrap, giving 1200.
            delta += (carried - delta + size / 2) / size * size;
        }
    }
    moved_ += delta;
    last_ = at;
    lastTicks_ = ticks;
    return moved_;
}

RingWriter::RingWriter(const AsioClient& client, size_t ring, ULONG ahead)
    : client_(client), ring_(ring), ahead_(ahead), follower_(client, ring) {}

} // namespace asioclient
