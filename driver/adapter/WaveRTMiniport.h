// The WaveRT filter of one stream engine: a streaming pin and a bridge pin to the topology filter
// with one converter node between, data ranges derived from the engine's formats, format
// intersection, and the one stream the filter allows.
#pragma once

#include "HalBase.h"
#include "MiniportPrivate.h"
#include "MutexLock.h"
#include "PoolAlloc.h"
#include "StreamEngine.h"
#include "portcls.h"

constexpr ULONG kWaveRTMiniportTag = POOL_TAG("WAVC");

// The size of the extensible format the intersection answers (KSDATAFORMAT + WAVEFORMATEXTENSIBLE).
constexpr ULONG kWaveRTFormatBytes = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
// Characters of a filter name, without its terminator.
constexpr ULONG kWaveRTFilterNameChars = 54;
// The filter's pins.
constexpr ULONG kWaveRTStreamingPin = 0;
constexpr ULONG kWaveRTBridgePin = 1;
// The filter's engine-information property (KSPROPSETID_DvLevel).
constexpr ULONG kDvLevelEngineInfo = 1;

// The adapter's device mutex: serialises the adapter's subdevice installs and removals with the
// teardown of a WaveRT miniport. One kernel mutex for the driver, recursive for its owner, taken
// at passive level only.
CMutexLock& AdapterDeviceMutex();

// Creates the miniport of the engine at engineIndex in the device's engine list and answers its
// non-delegating unknown with one reference (PFNCREATEWAVEMINIPORT).
NTSTATUS CreateWaveRTMiniport(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                              ULONG engineIndex);

// A data format as the pin create hands it over: the wave format it carries (18 + cbSize bytes
// copied, at most the extensible form) and the signal-processing mode of its attributes.
struct WaveRTFormat {
    WAVEFORMATEXTENSIBLE wave;
    ULONG waveBytes;
};
// Checks the format's header, size and wave format (and, with the engine, that the engine runs it);
// STATUS_INVALID_PARAMETER or STATUS_NOT_SUPPORTED for anything else. The stream's SetFormat uses it too.
NTSTATUS ValidateDataFormat(PKSDATAFORMAT dataFormat, PSTREAMENGINE engine, WaveRTFormat* out);

class CWaveRTMiniport : public IMiniportWaveRT,
                        public IMiniportAudioSignalProcessing,
                        public IMiniportPrivate,
                        public IPowerNotify,
                        public CUnknown,
                        public CPoolObject {
public:
    CWaveRTMiniport(PUNKNOWN outerUnknown, ULONG engineIndex);
    ~CWaveRTMiniport() override;
    DECLARE_STD_UNKNOWN()

    // IMiniport.
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                   ULONG outputLength, PVOID resultFormat, PULONG resultLength) override;
    // IMiniportWaveRT.
    NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVERT port) override;
    NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin, BOOLEAN capture,
                       PKSDATAFORMAT dataFormat) override;
    NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION description) override;
    // IMiniportAudioSignalProcessing.
    NTSTATUS GetModes(ULONG pin, GUID* modes, ULONG* count) override;
    // IMiniportPrivate.
    NTSTATUS MapTerminal(PULONG terminal) override;
    NTSTATUS GetSubdeviceName(PCWSTR* name) override;
    // IPowerNotify.
    void PowerChangeNotify(POWER_STATE state) override;

    // The stream's bookkeeping: counted at its Init, uncounted when it goes.
    void StreamCreated();
    void StreamDeleted();

    ULONG EngineIndex() const { return enginePosition; }
    PSTREAMENGINE Engine() const { return engine; }
    PDEVICECOMMON Device() const { return device; }
    DEVICE_POWER_STATE PowerState() const { return powerState; }
    ULONG DataRangeCount() const { return rangeCount; }
    const KSDATARANGE_AUDIO* DataRange(ULONG index) const { return index < rangeCount ? &dataRanges[index] : nullptr; }

private:
    NTSTATUS BuildDataRanges();
    NTSTATUS BuildFilterDescriptor();
    // The engine format with these channels, rate, valid bits and sub-format.
    bool FindEngineFormat(ULONG channels, ULONG rate, ULONG validBits, const GUID& subFormat,
                          WAVEFORMATEXTENSIBLE* format);
    void FreeAll();

    ULONG enginePosition;
    // The port owns this miniport: kept without a reference, so the two do not keep each other alive.
    PPORTWAVERT port = nullptr;
    PDEVICECOMMON device = nullptr; // referenced
    PSTREAMENGINE engine = nullptr; // referenced
    PWSTR filterName = nullptr;
    PPCFILTER_DESCRIPTOR filterDescriptor = nullptr; // with its pin, node and connection tables
    KSDATARANGE_AUDIO* dataRanges = nullptr;
    ULONG rangeCount = 0;
    PKSDATARANGE* dataRangeTable = nullptr; // each range followed by its attribute list
    DEVICE_POWER_STATE powerState = PowerDeviceUnspecified;
    volatile LONG streamExists = 0;
    volatile LONG streamCount = 0;
    KEVENT noStreamEvent; // signalled while no stream is left
};
