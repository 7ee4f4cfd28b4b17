// The stream engine base: what every engine of an endpoint shares. Its type and name, the units on
// its signal path and the processing units among them, the formats it offers, the client and
// processor lists that the USB stream manages under the engine spin lock, the float work buffers
// and the block-processing pass of the data roads, its WaveRT subdevice with the physical
// connection to the topology filter, and a callback object.
#pragma once

#include "KernelList.h"
#include "MiniportPrivate.h"
#include "MutexLock.h"
#include "PoolAlloc.h"
#include "SoftwareProcessing.h"
#include "StreamEngine.h"
#include "WaveFormat.h"
#include "ntddk.h"

// Pool tag of the engine's lists, buffers and name.
constexpr ULONG kStreamEngineTag = POOL_TAG("Stre");

// Kind codes of the nodes the engine looks at.
constexpr ULONG kNodeKindSourceTerminal = 0;
constexpr ULONG kNodeKindSinkTerminal = 1;
constexpr ULONG kNodeKindMux = 4;
constexpr ULONG kNodeKindSum = 5;
constexpr ULONG kNodeKindPinTypeSelector = 13;
// Pin type codes the engine acts on.
constexpr ULONG kPinTypeUsbStreaming = 0;
constexpr ULONG kPinTypeHeadphones = 2;
constexpr ULONG kPinTypeSpdif = 3;
constexpr ULONG kPinTypeHeadset = 14;
constexpr ULONG kPinTypeSeventeen = 17;
constexpr ULONG kPinTypeSeveralInputs = 19;

class CStreamEngineBase : public IStreamEngine, public CUnknown, public CPoolObject {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kChunkFrames = 512;
    static constexpr ULONG kWorkBufferBytes = 16 * 1024;
    static constexpr ULONG kChannelBufferBytes = kChunkFrames * sizeof(float);

    explicit CStreamEngineBase(ULONG interfaceNumber, PUNKNOWN outerUnknown = nullptr);
    ~CStreamEngineBase() override;

    DECLARE_STD_UNKNOWN()

    // The node of the terminal the engine's stream is linked to, when it has one (the USB streams):
    // the bridge of a stream whose linked terminal is not of USB streaming type.
    virtual bool GetStreamingTerminalNode(PULONG) const { return false; }

    // IStreamEngine.
    ULONG GetEngineType() override { return engineType; }
    ULONG GetTerminalPinType() override;
    NTSTATUS SetName(PCWSTR name) override;
    NTSTATUS GetName(PWSTR name) override;
    ULONG GetFormatCount() override;
    NTSTATUS GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) override;
    ULONG GetUnitCount() override;
    NTSTATUS GetUnit(ULONG index, PUNIT* unit) override;
    NTSTATUS SetWaveSubdeviceInfo(PFNCREATEWAVEMINIPORT miniportCreator, REFCLSID portClassId) override;
    NTSTATUS SetTopology(PPORT topologyPort, PUNKNOWN topologyMiniport) override;
    NTSTATUS UpdateWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) override;
    NTSTATUS RemoveWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) override;
    NTSTATUS CheckFormat(PWAVEFORMATEXTENSIBLE format) override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) override;
    NTSTATUS UnregisterCallback(PVOID registration) override;
    NTSTATUS PowerStateChanged(ULONG, ULONG) override { return STATUS_SUCCESS; }
    ULONG GetDefaultMsPerUrb() override { return defaultMsPerUrb; }
    // Block processing (data, byte count); every pass first checks for whole frames.
    // ProcessBuffer runs at DISPATCH_LEVEL: units and both processor lists under the engine lock.
    NTSTATUS ProcessBuffer(PVOID data, ULONG bytes) override;
    NTSTATUS ProcessUnitsBuffer(PVOID data, ULONG bytes) override;
    NTSTATUS RunProcessingUnits(PVOID data, ULONG frames, ULONG useWorkBuffers) override;
    // While set, the processing units made for a two-channel device (ISoftwareProcessing
    // FoldsForTwoChannelDevice) pass every block: the USB stream sets it when its setting carries
    // the client's channel count, and a count other than two.
    void SetTwoChannelUnitsBypassed(bool bypassed) { twoChannelUnitsBypassed = bypassed; }
    bool TwoChannelUnitsBypassed() const { return twoChannelUnitsBypassed; }
    NTSTATUS RunProcessorsDirect(PVOID data, ULONG bytes) override;
    NTSTATUS RunProcessors(ULONG frames) override;
    NTSTATUS RunProcessors2Direct(PVOID data, ULONG bytes) override;
    NTSTATUS RunProcessors2(ULONG frames) override;
    // engineType 0 render, 1 capture; defaultMsPerUrb 0 picks 10 (render) or 5 (capture).
    NTSTATUS Init(ULONG engineType, ULONG defaultMsPerUrb) override;

    NTSTATUS AllocateWorkBuffers();
    NTSTATUS AddProcessingUnit(PSOFTWAREPROCESSING unit);
    // A copy in the format list (and in the stereo list for two channels).
    NTSTATUS AddFormat(const WAVEFORMATEXTENSIBLE* format);
    // One entry per unit index; a unit that processes audio also joins the processing list.
    NTSTATUS AttachUnit(PUNIT unit);
    ULONG InterfaceNumber() const { return interfaceNumber; }

    // Client records (first word the key, then the client's id pointer) under the engine lock;
    // records are neither referenced nor freed here.
    NTSTATUS AddClientLocked(PVOID record);
    PVOID FindClientLocked(PVOID id);
    PVOID RemoveClientLocked(PVOID id);
    NTSTATUS InsertSortedLocked(PVOID record);
    PVOID GetFirstSortedLocked();
    PVOID FindSortedLocked(PVOID id);
    PVOID RemoveSortedLocked(PVOID id);
    NTSTATUS InsertSorted2Locked(PVOID record);
    PVOID GetFirstSorted2Locked();
    PVOID FindSorted2Locked(PVOID id);
    PVOID RemoveSorted2Locked(PVOID id);
    // Processor objects: the lists hold one reference each.
    NTSTATUS AddProcessorLocked(PSTREAMPROCESSOR processor);
    NTSTATUS RemoveProcessorLocked(PSTREAMPROCESSOR processor);
    NTSTATUS AddProcessor2Locked(PSTREAMPROCESSOR processor);
    NTSTATUS RemoveProcessor2Locked(PSTREAMPROCESSOR processor);

protected:
    enum class Road { UnitsOnly, Full };
    // One pass over the data in blocks of kChunkFrames frames under the engine lock and the float
    // bracket: the road's units and processors (none when engineSteps is false), then on integer
    // PCM the stream's own block step (RunsBlockStep, BlockStep). Each block is converted to float
    // once; a pass with nothing to run converts nothing. A failed unit or processor ends the
    // engine's steps (its status answered); the block step still runs on every block, the failed
    // one as it came.
    NTSTATUS RunPass(PVOID data, ULONG bytes, bool engineSteps);
    // A render stream's own float work on every integer PCM block of a pass, after the units and
    // processors, in the channel buffers. unitsOwnStereo: a unit made for a two-channel device
    // processed the block, so channels 0 and 1 hold everything the device is to hear of it.
    virtual bool RunsBlockStep() const { return false; }
    virtual void BlockStep(ULONG, bool) {}
    NTSTATUS CheckFrames(ULONG bytes, ULONG* frames) const;
    NTSTATUS CheckChannelTables() const;
    NTSTATUS RunChunks(PVOID data, ULONG frames, Road road, bool engineSteps, bool blockStep);
    // The processing units over one block; *ownStereo when a unit made for a two-channel device
    // processed it.
    NTSTATUS RunUnits(PVOID buffers, ULONG frames, bool* ownStereo);
    NTSTATUS RunProcessorList(CKernelList* list, bool second, PVOID data, ULONG frames);
    NTSTATUS RunProcessorsDirectOn(CKernelList* list, bool second, PVOID data, ULONG bytes);
    NTSTATUS AddProcessorTo(CKernelList* list, PSTREAMPROCESSOR processor);
    NTSTATUS RemoveProcessorFrom(CKernelList* list, PSTREAMPROCESSOR processor);
    NTSTATUS InsertLocked(CKernelList* list, PVOID record, bool sorted);
    PVOID FindLocked(CKernelList* list, PVOID id, bool remove);
    PVOID FirstLocked(CKernelList* list);
    bool NoWork() const;
    bool IsEndpointConnected();
    NTSTATUS InstallWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter);
    // The physical connection of the installed subdevice, registered or unregistered.
    NTSTATUS ConnectEndpoint(PDEVICE_OBJECT deviceObject);
    NTSTATUS DisconnectEndpoint(PDEVICE_OBJECT deviceObject);
    void FreeLists();

    ULONG interfaceNumber;
    ULONG engineType;
    ULONG defaultMsPerUrb;
    PWSTR name; // kStreamEngineNameBytes + 2, paged
    CKernelList* processingUnits;
    volatile bool twoChannelUnitsBypassed = false;
    CKernelList* units;
    CKernelList* formats;
    CKernelList* stereoFormats;
    CKernelList* registeredClients;
    CKernelList* openedClients;
    CKernelList* runningClients;
    CKernelList* processors;
    CKernelList* processors2;
    float* workBuffer;
    float** channelBuffers;
    CMutexLock engineMutex;
    KSPIN_LOCK engineLock;
    PCALLBACK_OBJECT callbackObject;
    WAVEFORMATEXTENSIBLE m_CurrentWaveFormat;
    PFNCREATEWAVEMINIPORT miniportCreator;
    GUID portClassId;
    PPORT wavePort;
    PPORT topologyPort;
    PMINIPORTPRIVATE topologyPrivate;
    ULONG topologyPin;
};
