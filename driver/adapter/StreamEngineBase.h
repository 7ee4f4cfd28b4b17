// The stream engine base: what every engine of an endpoint shares. This part holds the current
// format, the engine spin lock, the processing units and the two processor lists, the float work
// buffers and the block-processing pass of the data roads.
#pragma once

#include "KernelList.h"
#include "SoftwareProcessing.h"
#include "WaveFormat.h"
#include "ntddk.h"

class CStreamEngineBase {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kChunkFrames = 512;
    static constexpr ULONG kWorkBufferBytes = 16 * 1024;
    static constexpr ULONG kChannelBufferBytes = kChunkFrames * sizeof(float);

    explicit CStreamEngineBase(ULONG interfaceNumber);
    virtual ~CStreamEngineBase();
    CStreamEngineBase(const CStreamEngineBase&) = delete;
    CStreamEngineBase& operator=(const CStreamEngineBase&) = delete;

    // engineType 0 render, 1 capture; defaultMsPerUrb 0 picks 10 (render) or 5 (capture).
    NTSTATUS Init(ULONG engineType, ULONG defaultMsPerUrb);
    ULONG GetEngineType() const { return engineType; }
    ULONG GetDefaultMsPerUrb() const { return defaultMsPerUrb; }

    NTSTATUS AllocateWorkBuffers();
    NTSTATUS AddProcessingUnit(PSOFTWAREPROCESSING unit);
    NTSTATUS AddProcessorLocked(PSTREAMPROCESSOR processor);
    NTSTATUS RemoveProcessorLocked(PSTREAMPROCESSOR processor);
    NTSTATUS AddProcessor2Locked(PSTREAMPROCESSOR processor);
    NTSTATUS RemoveProcessor2Locked(PSTREAMPROCESSOR processor);

    // Block processing (data, byte count); every pass first checks for whole frames.
    // ProcessBuffer runs at DISPATCH_LEVEL: units and both processor lists under the engine lock.
    NTSTATUS ProcessBuffer(PVOID data, ULONG bytes);
    NTSTATUS ProcessUnitsBuffer(PVOID data, ULONG bytes);
    NTSTATUS RunProcessingUnits(PVOID data, ULONG frames, ULONG useWorkBuffers);
    NTSTATUS RunProcessorsDirect(PVOID data, ULONG bytes);
    NTSTATUS RunProcessors(ULONG frames);
    NTSTATUS RunProcessors2Direct(PVOID data, ULONG bytes);
    NTSTATUS RunProcessors2(ULONG frames);

protected:
    enum class Road { UnitsOnly, Full };
    NTSTATUS CheckFrames(ULONG bytes, ULONG* frames) const;
    NTSTATUS CheckChannelTables() const;
    NTSTATUS RunChunks(PVOID data, ULONG frames, Road road);
    NTSTATUS RunProcessorList(CKernelList* list, bool second, PVOID data, ULONG frames);
    NTSTATUS RunProcessorsDirectOn(CKernelList* list, bool second, PVOID data, ULONG bytes);
    NTSTATUS AddProcessorTo(CKernelList* list, PSTREAMPROCESSOR processor);
    NTSTATUS RemoveProcessorFrom(CKernelList* list, PSTREAMPROCESSOR processor);
    bool NoWork() const;

    ULONG interfaceNumber;
    ULONG engineType;
    ULONG defaultMsPerUrb;
    CKernelList* processingUnits;
    CKernelList* processors;
    CKernelList* processors2;
    float* workBuffer;
    float** channelBuffers;
    KSPIN_LOCK engineLock;
    WAVEFORMATEXTENSIBLE m_CurrentWaveFormat;
};
