#include "StreamEngineBase.h"

#include "FloatingPointBracket.h"
#include "SampleConversion.h"

namespace {

constexpr ULONG kEngineTag = POOL_TAG("Stre");

CKernelList* NewList() {
    return new (NonPagedPoolNx, kEngineTag) CKernelList();
}

bool IsEmptyList(const CKernelList* list) {
    return list == nullptr || list->IsEmpty();
}

} // namespace

CStreamEngineBase::CStreamEngineBase(ULONG interfaceNumber)
    : interfaceNumber(interfaceNumber), engineType(0), defaultMsPerUrb(0), processingUnits(nullptr),
      processors(nullptr), processors2(nullptr), workBuffer(nullptr), channelBuffers(nullptr),
      engineLock(0), m_CurrentWaveFormat{} {
    KeInitializeSpinLock(&engineLock);
}

CStreamEngineBase::~CStreamEngineBase() {
    ReleaseEntriesAndDelete<ISoftwareProcessing>(processingUnits);
    if (workBuffer != nullptr) {
        ExFreePoolWithTag(workBuffer, kEngineTag);
    }
    if (channelBuffers != nullptr) {
        for (ULONG c = 0; c < kMaxChannels; ++c) {
            if (channelBuffers[c] != nullptr) {
                ExFreePoolWithTag(channelBuffers[c], kEngineTag);
            }
        }
        ExFreePoolWithTag(channelBuffers, kEngineTag);
    }
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    CKernelList* first = processors;
    CKernelList* second = processors2;
    processors = nullptr;
    processors2 = nullptr;
    KeReleaseSpinLock(&engineLock, irql);
    ReleaseEntriesAndDelete<IStreamProcessor>(first);
    ReleaseEntriesAndDelete<IStreamProcessor>(second);
}

NTSTATUS CStreamEngineBase::Init(ULONG type, ULONG msPerUrb) {
    engineType = type;
    defaultMsPerUrb = msPerUrb != 0 ? msPerUrb : (type == 0 ? 10 : 5);
    processingUnits = NewList();
    processors = NewList();
    processors2 = NewList();
    if (processingUnits == nullptr || processors == nullptr || processors2 == nullptr) {
        ReleaseEntriesAndDelete<ISoftwareProcessing>(processingUnits);
        ReleaseEntriesAndDelete<IStreamProcessor>(processors);
        ReleaseEntriesAndDelete<IStreamProcessor>(processors2);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeSpinLock(&engineLock);
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::AllocateWorkBuffers() {
    if (workBuffer == nullptr) {
        workBuffer = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kWorkBufferBytes, kEngineTag));
    }
    if (channelBuffers == nullptr) {
        channelBuffers = static_cast<float**>(
            ExAllocatePoolWithTag(NonPagedPoolNx, kMaxChannels * sizeof(float*), kEngineTag));
        if (channelBuffers != nullptr) {
            for (ULONG c = 0; c < kMaxChannels; ++c) {
                channelBuffers[c] = nullptr;
            }
        }
    }
    if (workBuffer == nullptr || channelBuffers == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (channelBuffers[c] == nullptr) {
            channelBuffers[c] =
                static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kChannelBufferBytes, kEngineTag));
            if (channelBuffers[c] == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::AddProcessingUnit(PSOFTWAREPROCESSING unit) {
    return AddReferenced(processingUnits, unit);
}

NTSTATUS CStreamEngineBase::AddProcessorTo(CKernelList* list, PSTREAMPROCESSOR processor) {
    if (processor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    processor->AddRef();
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    if (list == nullptr || list->AddTail(processor) == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    KeReleaseSpinLock(&engineLock, irql);
    if (!NT_SUCCESS(status)) {
        processor->Release();
    }
    return status;
}

NTSTATUS CStreamEngineBase::RemoveProcessorFrom(CKernelList* list, PSTREAMPROCESSOR processor) {
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    if (list != nullptr) {
        for (CKernelList::Node* node = list->GetHeadPosition(); node != nullptr; node = node->next) {
            if (node->item == processor) {
                list->RemoveAt(node);
                found = true;
                break;
            }
        }
    }
    KeReleaseSpinLock(&engineLock, irql);
    if (!found) {
        return STATUS_NOT_FOUND;
    }
    processor->Release();
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::AddProcessorLocked(PSTREAMPROCESSOR p) {
    return AddProcessorTo(processors, p);
}
NTSTATUS CStreamEngineBase::RemoveProcessorLocked(PSTREAMPROCESSOR p) {
    return RemoveProcessorFrom(processors, p);
}
NTSTATUS CStreamEngineBase::AddProcessor2Locked(PSTREAMPROCESSOR p) {
    return AddProcessorTo(processors2, p);
}
NTSTATUS CStreamEngineBase::RemoveProcessor2Locked(PSTREAMPROCESSOR p) {
    return RemoveProcessorFrom(processors2, p);
}

NTSTATUS CStreamEngineBase::CheckFrames(ULONG bytes, ULONG* frames) const {
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    if (align == 0 || bytes % align != 0) {
        DbgPrint("0 != lBufSize(%d) Div m_CurrentWaveFormat.Format.nBlockAlign(%d) \n", bytes, align);
        return STATUS_UNSUCCESSFUL;
    }
    *frames = bytes / align;
    return STATUS_SUCCESS;
}

// Integer PCM goes through the eight channel buffers: the format must fit them, its frames must
// hold its samples, and the buffers must exist.
NTSTATUS CStreamEngineBase::CheckChannelTables() const {
    const WAVEFORMATEX& f = m_CurrentWaveFormat.Format;
    if (f.nChannels == 0 || f.nChannels > kMaxChannels ||
        f.nBlockAlign < f.nChannels * PcmBytesPerSample(m_CurrentWaveFormat)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (workBuffer == nullptr || channelBuffers == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (channelBuffers[c] == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

bool CStreamEngineBase::NoWork() const {
    return IsEmptyList(processingUnits) && IsEmptyList(processors) && IsEmptyList(processors2);
}

NTSTATUS CStreamEngineBase::RunChunks(PVOID data, ULONG frames, Road road) {
    const WORD tag = EffectiveFormatTag(m_CurrentWaveFormat);
    const bool units = !IsEmptyList(processingUnits);
    const bool first = road == Road::Full && !IsEmptyList(processors);
    const bool second = road == Road::Full && !IsEmptyList(processors2);
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    NTSTATUS status = STATUS_SUCCESS;
    if (tag == WAVE_FORMAT_PCM) {
        status = CheckChannelTables();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    PUCHAR cursor = static_cast<PUCHAR>(data);
    while (frames > 0) {
        const ULONG chunk = frames < kChunkFrames ? frames : kChunkFrames;
        if (tag == WAVE_FORMAT_PCM) {
            PcmToFloat(cursor, channelBuffers, workBuffer, chunk, m_CurrentWaveFormat);
            if (units) {
                status = RunProcessingUnits(cursor, chunk, 1);
                if (!NT_SUCCESS(status)) {
                    break;
                }
            }
            if (first) {
                status = RunProcessors(chunk);
                if (!NT_SUCCESS(status)) {
                    break;
                }
            }
            if (second) {
                status = RunProcessors2(chunk);
                if (!NT_SUCCESS(status)) {
                    break;
                }
            }
            FloatToPcm(cursor, channelBuffers, workBuffer, chunk, m_CurrentWaveFormat);
        } else if (units) {
            status = RunProcessingUnits(cursor, chunk, tag);
            if (!NT_SUCCESS(status)) {
                break;
            }
        }
        cursor += static_cast<SIZE_T>(chunk) * align;
        frames -= chunk;
    }
    return status;
}

NTSTATUS CStreamEngineBase::ProcessBuffer(PVOID data, ULONG bytes) {
    ULONG frames = 0;
    NTSTATUS status = CheckFrames(bytes, &frames);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KefAcquireSpinLockAtDpcLevel(&engineLock);
    if (!NoWork()) {
        CFloatingPointBracket bracket;
        // Without a saved state the block passes unprocessed.
        status = bracket.IsOpen() ? RunChunks(data, frames, Road::Full) : bracket.SaveStatus();
    }
    KefReleaseSpinLockFromDpcLevel(&engineLock);
    return status;
}

NTSTATUS CStreamEngineBase::ProcessUnitsBuffer(PVOID data, ULONG bytes) {
    ULONG frames = 0;
    NTSTATUS status = CheckFrames(bytes, &frames);
    if (!NT_SUCCESS(status) || IsEmptyList(processingUnits)) {
        return status;
    }
    CFloatingPointBracket bracket;
    if (!bracket.IsOpen()) {
        return bracket.SaveStatus();
    }
    return RunChunks(data, frames, Road::UnitsOnly);
}

NTSTATUS CStreamEngineBase::RunProcessingUnits(PVOID data, ULONG frames, ULONG useWorkBuffers) {
    NTSTATUS status = STATUS_SUCCESS;
    if (processingUnits == nullptr) {
        return status;
    }
    PVOID buffers = useWorkBuffers == 1 ? static_cast<PVOID>(channelBuffers) : data;
    CKernelList::Node* position = processingUnits->GetHeadPosition();
    PVOID item = nullptr;
    while (processingUnits->GetNext(position, &item)) {
        status = static_cast<PSOFTWAREPROCESSING>(item)->Process(&m_CurrentWaveFormat, buffers, frames);
        if (status < 0) {
            break;
        }
    }
    return status;
}

NTSTATUS CStreamEngineBase::RunProcessorList(CKernelList* list, bool second, PVOID data, ULONG frames) {
    NTSTATUS status = STATUS_SUCCESS;
    if (list == nullptr) {
        return status;
    }
    CKernelList::Node* position = list->GetHeadPosition();
    PVOID item = nullptr;
    while (list->GetNext(position, &item)) {
        PSTREAMPROCESSOR processor = static_cast<PSTREAMPROCESSOR>(item);
        status = second ? processor->Process2(&m_CurrentWaveFormat, data, frames)
                        : processor->Process(&m_CurrentWaveFormat, data, frames);
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    return status;
}

NTSTATUS CStreamEngineBase::RunProcessors(ULONG frames) {
    return RunProcessorList(processors, false, channelBuffers, frames);
}

NTSTATUS CStreamEngineBase::RunProcessors2(ULONG frames) {
    return RunProcessorList(processors2, true, channelBuffers, frames);
}

NTSTATUS CStreamEngineBase::RunProcessorsDirectOn(CKernelList* list, bool second, PVOID data, ULONG bytes) {
    ULONG frames = 0;
    NTSTATUS status = CheckFrames(bytes, &frames);
    if (!NT_SUCCESS(status) || EffectiveFormatTag(m_CurrentWaveFormat) != WAVE_FORMAT_PCM) {
        return status;
    }
    CFloatingPointBracket bracket;
    if (!bracket.IsOpen()) {
        return bracket.SaveStatus();
    }
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    status = IsEmptyList(list) ? STATUS_SUCCESS : RunProcessorList(list, second, data, frames);
    KeReleaseSpinLock(&engineLock, irql);
    return status;
}

NTSTATUS CStreamEngineBase::RunProcessorsDirect(PVOID data, ULONG bytes) {
    return RunProcessorsDirectOn(processors, false, data, bytes);
}

NTSTATUS CStreamEngineBase::RunProcessors2Direct(PVOID data, ULONG bytes) {
    return RunProcessorsDirectOn(processors2, true, data, bytes);
}
