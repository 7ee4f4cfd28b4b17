// The private interface through which the adapter's hooks hand the requests on the ASIO device
// interface to the USB device object. Every operation's first argument is the file object.
// What crosses to user mode (requests, answers and the mapped ring headers) keeps 32-bit fields.
#pragma once

#include "HalBase.h"

TLV_GUID(IID_IAsioPrivate, 0xDB4D55AC, 0xCB0E, 0x4611, 0x8C, 0xEB, 0x16, 0xE3, 0x23, 0x36, 0x87, 0x6D);

struct StreamClientRecord;

// Request codes: sound device type, buffered; read access for queries, write for commands.
constexpr ULONG AsioRequestCode(ULONG function, ULONG access) {
    return (FILE_DEVICE_SOUND << 16) | (access << 14) | (function << 2) | METHOD_BUFFERED;
}
constexpr ULONG kAsioRead = 1;
constexpr ULONG kAsioWrite = 2;
constexpr ULONG IOCTL_DVASIO_0x800 = AsioRequestCode(0x800, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x801 = AsioRequestCode(0x801, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x802 = AsioRequestCode(0x802, kAsioRead | kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x803 = AsioRequestCode(0x803, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x804 = AsioRequestCode(0x804, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x805 = AsioRequestCode(0x805, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x806 = AsioRequestCode(0x806, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x807 = AsioRequestCode(0x807, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x808 = AsioRequestCode(0x808, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x809 = AsioRequestCode(0x809, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x80A = AsioRequestCode(0x80A, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x80B = AsioRequestCode(0x80B, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x80C = AsioRequestCode(0x80C, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x80D = AsioRequestCode(0x80D, kAsioRead);
constexpr ULONG IOCTL_DVASIO_0x80E = AsioRequestCode(0x80E, kAsioRead | kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x80F = AsioRequestCode(0x80F, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x810 = AsioRequestCode(0x810, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x811 = AsioRequestCode(0x811, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x813 = AsioRequestCode(0x813, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x814 = AsioRequestCode(0x814, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x815 = AsioRequestCode(0x815, kAsioWrite);
constexpr ULONG IOCTL_DVASIO_0x816 = AsioRequestCode(0x816, kAsioRead);
static_assert(IOCTL_DVASIO_0x800 == 0x1D6000 && IOCTL_DVASIO_0x802 == 0x1DE008 && IOCTL_DVASIO_0x805 == 0x1DA014);

// ASIO sample types.
constexpr ULONG kAsioSampleInt16 = 16;
constexpr ULONG kAsioSampleInt24 = 17;
constexpr ULONG kAsioSampleInt32Lsb24 = 27;
constexpr ULONG kAsioSampleInt32 = 18;
constexpr ULONG kAsioSampleInt32Lsb16 = 24;
constexpr ULONG kAsioSampleInt32Lsb18 = 25;
constexpr ULONG kAsioSampleInt32Lsb20 = 26;
constexpr ULONG kAsioSampleDsd = 33;

constexpr ULONG kAsioModePcm = 0;
constexpr ULONG kAsioModeDsd = 1;
// The lowest DSD bit rate; PCM rates lie below it.
constexpr ULONG kAsioDsdMinimumRate = 2822400;
constexpr ULONG kAsioLatencyCount = 8;
constexpr ULONG kAsioLatencyMs[kAsioLatencyCount] = {4, 6, 8, 10, 20, 30, 40, 50};
// The DSD idle pattern that fills a DSD ring before the client writes.
constexpr UCHAR kDsdIdleByte = 0x69;

// The answer of the channel-information request.
struct AsioChannelInfo {
    LONG channel;
    LONG isInput;
    LONG isActive;
    LONG group;
    ULONG sampleType;
    char name[32];
};
static_assert(sizeof(AsioChannelInfo) == 52);

// The header in front of every ring's data; the whole block is mapped into the client's process.
struct AsioRing {
    ULONG Used;
    ULONG Direction;     // 0 output, 1 input
    ULONG Channels;
    ULONG FirstChannel;
    ULONG DataSize;
    ULONG Position;      // byte offset of the next transfer
    ULONG StartPosition;
    ULONG Prefill;
    ULONG SignalSource;
    ULONG TickCount;
};
constexpr ULONG kAsioRingHeaderBytes = 40;
static_assert(sizeof(AsioRing) == kAsioRingHeaderBytes);

// One entry per stream engine while a client has buffers. State is the driver's own copy of the
// ring header: the client's process can write the mapped one, so the driver only publishes to it.
struct AsioEngineEntry {
    AsioRing State;
    AsioRing* Ring;
    PVOID UserAddress;
    PMDL Mdl;
    StreamClientRecord* StreamClient;
};

// One per open file object on the ASIO interface.
struct AsioClientRecord {
    PFILE_OBJECT FileObject;
    PKEVENT NotifyEvent;
    PKEVENT SwitchEvent;
    ULONG SampleType;
    ULONG LatencyIndex;
    ULONG SampleRate;
    ULONG Mode;
    ULONG HasBuffers;
};

struct IAsioPrivate : IUnknown {
    virtual NTSTATUS OpenAsioClient(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS Reserved(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS CloseAsioClient(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS GetDriverName(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) = 0;
    virtual NTSTATUS GetChannels(PFILE_OBJECT fileObject, PVOID buffer, ULONG length) = 0;
    virtual NTSTATUS GetChannelInfo(PFILE_OBJECT fileObject, PVOID buffer, ULONG length) = 0;
    virtual NTSTATUS SetNotifyEvent(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS ReleaseNotifyEvent(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS GetOwnedFlag(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS GetSampleTypes(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) = 0;
    virtual NTSTATUS GetLatencyTable(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) = 0;
    virtual NTSTATUS SetSampleType(PFILE_OBJECT fileObject, ULONG sampleType) = 0;
    virtual NTSTATUS SetLatency(PFILE_OBJECT fileObject, ULONG index) = 0;
    virtual NTSTATUS GetLatencies(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS GetSampleRate(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS CanSampleRate(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS SetSampleRate(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS GetBufferSize(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS CreateBuffers(PFILE_OBJECT fileObject, PVOID input, PVOID output, PULONG length,
                                   ULONG inputLength) = 0;
    virtual NTSTATUS DisposeBuffers(PFILE_OBJECT fileObject) = 0;
    virtual NTSTATUS StartStreaming(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS StopStreaming(PFILE_OBJECT fileObject, PIRP irp) = 0;
    virtual NTSTATUS CanMode(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS SetMode(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    virtual NTSTATUS GetMode(PFILE_OBJECT fileObject, PVOID buffer) = 0;
    // The client's process lets go of the file (cleanup, in that process): its streaming stops and
    // its buffers are unmapped and freed there; the record stays until the close.
    virtual NTSTATUS CleanupAsioClient(PFILE_OBJECT fileObject) = 0;

protected:
    ~IAsioPrivate() = default;
};
typedef IAsioPrivate* PASIOPRIVATE;

// Serves one device-control request on the ASIO interface by the request table; the IRP is
// neither completed nor marked (STATUS_PENDING: the stop request was kept).
NTSTATUS ServeAsioRequest(PASIOPRIVATE asio, PIRP irp, PIO_STACK_LOCATION stack);
