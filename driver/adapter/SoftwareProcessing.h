// Units that process audio inside the driver, and the processor objects that clients of a USB
// stream attach. For integer PCM (effective tag 1) the data is the engine's table of per-channel
// float buffers, for any other format the interleaved stream data.
#pragma once

#include "Unknown.h"
#include "WaveFormat.h"
#include "nt_types.h"

struct ISoftwareProcessing : IUnknown {
    virtual NTSTATUS Reserved1(ULONG a, ULONG b, ULONG c) = 0;
    virtual NTSTATUS Reserved2(ULONG a, ULONG b, ULONG c) = 0;
    virtual NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) = 0;
    virtual NTSTATUS StopProcessing() = 0;
    // A negative result ends the engine's walk over its units for the block.
    virtual NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) = 0;
    virtual NTSTATUS ResetProcessing() = 0;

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
