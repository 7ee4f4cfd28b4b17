// The stream engine's interface: one engine per endpoint and direction. The USB streams implement
// it on the stream engine base; the adapter, the HAL classes and the WaveRT miniport use it.
#pragma once

#include "UnitBase.h"
#include "Unknown.h"
#include "WaveFormat.h"
#include "portcls.h"

TLV_GUID(IID_IStreamEngine, 0x3D64C291, 0x9F42, 0x43E5, 0xA4, 0x68, 0x2C, 0x5D, 0xC9, 0xBB, 0x23, 0x53);

// Creates the WaveRT miniport of the engine at the given position of the device's engine list.
typedef NTSTATUS (*PFNCREATEWAVEMINIPORT)(PUNKNOWN* miniport, REFCLSID classId, PUNKNOWN outerUnknown,
                                          POOL_TYPE poolType, ULONG engineIndex);

// Longest engine name, in bytes with its terminator.
constexpr ULONG kStreamEngineNameBytes = 100;

struct IStreamEngine : IUnknown {
    // 0 render, 1 capture.
    virtual ULONG GetEngineType() = 0;
    // The pin type code of the engine's endpoint (19 for a capture engine with several inputs).
    virtual ULONG GetTerminalPinType() = 0;
    // A name longer than kStreamEngineNameBytes is refused and the old one stays.
    virtual NTSTATUS SetName(PCWSTR name) = 0;
    // Copies the name with its terminator into a buffer of kStreamEngineNameBytes characters.
    virtual NTSTATUS GetName(PWSTR name) = 0;
    virtual ULONG GetFormatCount() = 0;
    virtual NTSTATUS GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) = 0;
    virtual ULONG GetUnitCount() = 0;
    // No reference is added to the unit handed out.
    virtual NTSTATUS GetUnit(ULONG index, PUNIT* unit) = 0;
    virtual NTSTATUS SetWaveSubdeviceInfo(PFNCREATEWAVEMINIPORT miniportCreator, REFCLSID portClassId) = 0;
    virtual NTSTATUS SetTopology(PPORT topologyPort, PUNKNOWN topologyMiniport) = 0;
    // Installs the WaveRT subdevice while the endpoint is connected, removes it while it is not; an
    // engine without a format installs none.
    virtual NTSTATUS UpdateWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) = 0;
    virtual NTSTATUS RemoveWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) = 0;
    // Finds a supported format equal to the given one; a plain format is rewritten to its match.
    virtual NTSTATUS CheckFormat(PWAVEFORMATEXTENSIBLE format) = 0;
    virtual NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) = 0;
    virtual NTSTATUS UnregisterCallback(PVOID registration) = 0;
    // The device power state changed (1 to 4 = D0 to D3).
    virtual NTSTATUS PowerStateChanged(ULONG newState, ULONG reserved) = 0;
    virtual ULONG GetDefaultMsPerUrb() = 0;
    // Block processing (data, byte count; frames for the channel-buffer passes).
    virtual NTSTATUS ProcessBuffer(PVOID data, ULONG bytes) = 0;
    virtual NTSTATUS ProcessUnitsBuffer(PVOID data, ULONG bytes) = 0;
    virtual NTSTATUS RunProcessingUnits(PVOID data, ULONG frames, ULONG useWorkBuffers) = 0;
    virtual NTSTATUS RunProcessorsDirect(PVOID data, ULONG bytes) = 0;
    virtual NTSTATUS RunProcessors(ULONG frames) = 0;
    virtual NTSTATUS RunProcessors2Direct(PVOID data, ULONG bytes) = 0;
    virtual NTSTATUS RunProcessors2(ULONG frames) = 0;
    // engineType 0 render, 1 capture; defaultMsPerUrb 0 picks 10 (render) or 5 (capture).
    virtual NTSTATUS Init(ULONG engineType, ULONG defaultMsPerUrb) = 0;

protected:
    ~IStreamEngine() = default;
};
typedef IStreamEngine* PSTREAMENGINE;
