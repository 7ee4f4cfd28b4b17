// A user-mode ASIO client of the driver, as an ASIO driver talks to it: it opens the
// "DVASIOPrivateInterface" device interface from a user process, reads and changes the settings
// through the request table, creates the buffers, reaches the rings mapped into its process and
// starts and stops the streaming with its own buffer-switch event.
#pragma once

#include "AsioPrivate.h"

#include "ntddk.h"

#include <optional>
#include <string>
#include <vector>

namespace asioclient {

// The symbolic link of the enabled ASIO interface, if any.
std::optional<std::u16string> AsioInterfaceLink();

struct Channels {
    ULONG engines = 0;
    ULONG outputs = 0;
    ULONG inputs = 0;
};

struct BufferRequest {
    bool isInput;
    ULONG channel;
};

class AsioClient {
public:
    explicit AsioClient(kmodel::UserProcess& process) : process_(process) {}
    ~AsioClient() { Close(); }
    AsioClient(const AsioClient&) = delete;
    AsioClient& operator=(const AsioClient&) = delete;

    NTSTATUS Open(const std::u16string& link);
    // Cleanup and close of the file (also at destruction).
    void Close();
    // The process ended and took the file with it.
    void Forget() {
        file_ = nullptr;
        switchEvent_ = nullptr;
        addresses_.clear();
    }
    bool IsOpen() const { return file_ != nullptr; }
    PFILE_OBJECT File() const { return file_; }
    kmodel::UserProcess& Process() const { return process_; }

    // One request as DeviceIoControl sends it; Information in *information.
    NTSTATUS Request(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                     ULONG_PTR* information = nullptr);
    // A command with one 32-bit word of input.
    NTSTATUS Command(ULONG code, ULONG value);
    // A query of count 32-bit words.
    NTSTATUS Query(ULONG code, ULONG count, std::vector<ULONG>* words);

    NTSTATUS DriverName(std::string* name);
    NTSTATUS GetChannels(Channels* channels);
    NTSTATUS ChannelInfo(bool isInput, ULONG channel, AsioChannelInfo* info);
    // The current type, then the available ones.
    NTSTATUS SampleTypes(ULONG* current, std::vector<ULONG>* types);

    // Creates the buffers; the ring addresses of the ASIO engines, in engine order.
    NTSTATUS CreateBuffers(ULONG bufferFrames, const std::vector<BufferRequest>& buffers);
    NTSTATUS DisposeBuffers() { return Request(IOCTL_DVASIO_0x80F, nullptr, 0, nullptr, 0); }
    // Starts with a new buffer-switch event of the process.
    NTSTATUS Start();
    NTSTATUS Stop() { return Request(IOCTL_DVASIO_0x811, nullptr, 0, nullptr, 0); }
    HANDLE SwitchEvent() const { return switchEvent_; }

    size_t RingCount() const { return addresses_.size(); }
    ULONG RingAddress(size_t i) const { return addresses_[i]; }
    // The ring header and data as the process sees them (null when not mapped).
    const AsioRing* Ring(size_t i) const;
    PUCHAR RingData(size_t i) const;

private:
    kmodel::UserProcess& process_;
    PFILE_OBJECT file_ = nullptr;
    std::vector<ULONG> addresses_;
    HANDLE switchEvent_ = nullptr;
};

// The bytes the driver has moved through a ring since the start (from its start position),
// counted through whole wraps: the ring's transfer count says how many transfers passed between
// two looks, the position where the last one ended.
class RingFollower {
public:
    RingFollower(const AsioClient& client, size_t ring);
    // Looks at the ring; the bytes moved so far.
    ULONGLONG Follow();
    ULONGLONG Moved() const { return moved_; }

private:
    const AsioClient& client_;
    size_t ring_;
    ULONG last_ = 0;
    ULONG lastTicks_ = 0;
    ULONG bytesPerTick_ = 0;
    ULONGLONG moved_ = 0;
};

// Keeps an output ring written ahead of the driver's position: whatever the source gives, byte
// for byte, up to `ahead` bytes beyond what the driver has read.
class RingWriter {
public:
    RingWriter(const AsioClient& client, size_t ring, ULONG ahead);
    // Writes the next bytes; source(linear offset, out, count) fills them.
    template <typename Source> void Feed(Source&& source);
    // Bytes the driver has read since the start.
    ULONGLONG Consumed() const { return consumed_; }
    ULONGLONG Written() const { return written_; }
    // Times the driver was found past what was written, and the bytes it read unwritten (the
    // writer goes on after them, so that what follows keeps its time).
    ULONG Underruns() const { return underruns_; }
    ULONGLONG Skipped() const { return skipped_; }

private:
    void Follow() { consumed_ = follower_.Follow(); }
    const AsioClient& client_;
    size_t ring_;
    ULONG ahead_;
    RingFollower follower_;
    ULONGLONG consumed_ = 0;
    ULONGLONG written_ = 0;
    ULONG underruns_ = 0;
    ULONGLONG skipped_ = 0;
    std::vector<UCHAR> chunk_;
};

template <typename Source> void RingWriter::Feed(Source&& source) {
    Follow();
    if (consumed_ > written_) {
        ++underruns_;
        skipped_ += consumed_ - written_;
        written_ = consumed_;
    }
    const AsioRing* ring = client_.Ring(ring_);
    PUCHAR data = client_.RingData(ring_);
    if (ring == nullptr || data == nullptr || ring->DataSize == 0) {
        return;
    }
    const ULONG size = ring->DataSize;
    const ULONGLONG upTo = consumed_ + (ahead_ < size ? ahead_ : size);
    if (upTo <= written_) {
        return;
    }
    chunk_.resize(static_cast<size_t>(upTo - written_));
    source(written_, chunk_.data(), static_cast<ULONG>(chunk_.size()));
    for (size_t i = 0; i < chunk_.size(); ++i) {
        data[(ring->StartPosition + written_ + i) % size] = chunk_[i];
    }
    written_ = upTo;
}

} // namespace asioclient
