// The USB stream as its clients see it (the WaveRT stream, the ASIO clients): the interface,
// the client record and the messages the stream sends them on its callback object.
#pragma once

#include "SoftwareProcessing.h"
#include "Unknown.h"
#include "WaveFormat.h"
#include "ntddk.h"

TLV_GUID(IID_IUsbStream, 0x7C4D1930, 0x875A, 0x418C, 0xA0, 0xA4, 0x3A, 0x30, 0x45, 0x6A, 0x89, 0x96);
TLV_GUID(IID_IUsbStreamDrm, 0xAA68946D, 0x7D26, 0x4137, 0x9A, 0x5D, 0x71, 0xE1, 0xED, 0xB6, 0xC0, 0xCC);

// The raw-data (DSD) subformat; its first field is the maker's USB vendor id.
constexpr GUID kRawDataSubFormat = {0x00002A10, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Client keys.
constexpr ULONG kStreamClientWaveRT = 3;
constexpr ULONG kStreamClientAsio = 5;

// Message codes.
constexpr ULONG kStreamMessagePosition = 1;
constexpr ULONG kStreamMessageParameters = 2;
constexpr ULONG kStreamMessageRenderData = 3;
constexpr ULONG kStreamMessageCaptureData = 4;
// In the parameters message: another client took over the stream, or it was recovered.
constexpr ULONG kStreamParametersTakeOver = 0x80000000;

// The capture ring holds this many milliseconds of the stream's format.
constexpr ULONG kRingMilliseconds = 40;

// One client of a stream: registered, opened, or opened and running.
struct StreamClientRecord {
    ULONG key;
    PVOID registration; // the client's id
    ULONG msPerUrb;
    ULONG urbDepth;
    WAVEFORMATEXTENSIBLE format;
    UCHAR started;
};

// The first argument of every notification on the stream's callback object (the second is 0).
struct StreamMessage {
    StreamClientRecord* record;
    ULONG code;
    ULONG_PTR value1; // code 1: bytes; 2: ms per URB (| take-over bit); 3, 4: the buffer
    ULONG value2;     // code 2: URB depth; 3, 4: the buffer's length in bytes
};

// One transfer of the stream (the stream's own record; clients pass it back as they got it).
struct TransferContext;

struct IUsbStream : IUnknown {
    virtual NTSTATUS RegisterClient(ULONG key, PWAVEFORMATEXTENSIBLE format, ULONG msPerUrb, ULONG urbDepth,
                                    PCALLBACK_FUNCTION callback, PVOID context, StreamClientRecord** record) = 0;
    virtual NTSTATUS UnregisterClient(PVOID id) = 0;
    virtual NTSTATUS StartClient(PVOID id, ULONG startFrame, PULONG msPerUrb, PSTREAMPROCESSOR processor) = 0;
    virtual NTSTATUS StopClient(PVOID id, PSTREAMPROCESSOR processor) = 0;
    virtual NTSTATUS OpenClient(PVOID id, PULONG msPerUrb, PULONG frame) = 0;
    virtual NTSTATUS CloseClient(PVOID id) = 0;
    virtual NTSTATUS SelectAlternateSetting(UCHAR alternateSetting, StreamClientRecord* record) = 0;
    virtual NTSTATUS ReleaseTransferContexts() = 0;
    virtual NTSTATUS AbortPipe() = 0;
    virtual NTSTATUS Recover() = 0;
    virtual NTSTATUS SelectZeroBandwidth() = 0;
    virtual NTSTATUS Restart() = 0;
    virtual NTSTATUS SendUrb() = 0;
    virtual NTSTATUS SendStartUrb() = 0;
    virtual NTSTATUS OnUrbComplete(PDEVICE_OBJECT deviceObject, PIRP irp, TransferContext* context) = 0;
    virtual void ControlLoop() = 0;
    virtual NTSTATUS Open(StreamClientRecord* record, PULONG frame) = 0;
    virtual NTSTATUS Close() = 0;
    virtual NTSTATUS Start(ULONG startFrame, BOOLEAN explicitFrame) = 0;
    virtual NTSTATUS Stop() = 0;
    virtual BOOLEAN IsAltSettingValid(UCHAR alternateSetting, ULONG value) = 0;

protected:
    ~IUsbStream() = default;
};
typedef IUsbStream* PUSBSTREAM;

struct IUsbStreamDrm : IUnknown {
    virtual NTSTATUS SetContentId(ULONG contentId, PVOID drmRights) = 0;

protected:
    ~IUsbStreamDrm() = default;
};
