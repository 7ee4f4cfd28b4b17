// Units that process audio inside the driver, and the processor objects that clients of a USB
// stream attach. For integer PCM (effective tag 1) the data is the engine's table of per-channel
// float buffers, for any other format the interleaved stream data. Implementers inherit the
// defaults of every operation but Process.
#pragma once

#include "Unknown.h"
#include "WaveFormat.h"
#include "nt_types.h"

TLV_GUID(IID_ISoftwareProcessing, 0x1EDBBC0C, 0xAA74, 0x4046, 0x91, 0x1E, 0xC8, 0xBD, 0xE6, 0x4A, 0x66, 0xFF);

struct ISoftwareProcessing : IUnknown {
    virtual NTSTATUS Reserved1(ULONG, ULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
    virtual NTSTATUS Reserved2(ULONG, ULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
    virtual NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE) { return STATUS_SUCCESS; }
    virtual NTSTATUS StopProcessing() { return STATUS_SUCCESS; }
    // A negative result ends the engine's walk over its units for the block.
    virtual NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) = 0;
    // Called for every processing unit when a USB stream stops.
    virtual NTSTATUS ResetProcessing() { return STATUS_SUCCESS; }
    // Whether the unit is made for a two-channel device (it folds more channels to two or places
    // them around two ears). Such a unit owns the stereo output of every integer PCM block it is
    // given: channels 0 and 1 leave it holding everything the device is to hear of the block, on
    // every path and through every fade, so the render stream folds none of it again. It passes
    // the block while its engine's device carries the client's channels
    // (CStreamEngineBase::SetTwoChannelUnitsBypassed).
    virtual BOOLEAN FoldsForTwoChannelDevice() { return FALSE; }

protected:
    ~ISoftwareProcessing() = default;
};
typedef ISoftwareProcessing* PSOFTWAREPROCESSING;

// Process serves the engine's first processor list, Process2 the second.
struct IStreamProcessor : IUnknown {
    virtual NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) = 0;
    virtual NTSTATUS Process2(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) = 0;

protected:
    ~IStreamProcessor() = default;
};
typedef IStreamProcessor* PSTREAMPROCESSOR;
