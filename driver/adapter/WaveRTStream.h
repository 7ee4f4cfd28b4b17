// The WaveRT stream: the cyclic buffer and position the system's audio engine sees, moved to and
// from the engine's USB stream as one of its clients (position ticks, parameter changes, render
// data requests and captured data arrive as the stream's messages). Serves the position-polling,
// event-notification and packet models.
#pragma once

#include "PoolAlloc.h"
#include "StreamEngine.h"
#include "UsbStreamClient.h"
#include "WaveRTMiniport.h"
#include "portcls.h"

// Pool tag of the notification-event entries.
constexpr ULONG kWaveRTEventTag = POOL_TAG("CCST");
// Byte counts of the queued transfers the position follows.
constexpr ULONG kWaveRTLengthRingEntries = 100;
// The largest cyclic buffer handed out (whole pages).
constexpr ULONG kWaveRTMaxBufferBytes = 0x00FFF000;
// SetWritePacket: the packet ends the stream.
constexpr DWORD kWritePacketEndOfStream = 0x200;

class CWaveRTStream : public IMiniportWaveRTStreamNotification,
                      public IMiniportWaveRTInputStream,
                      public IMiniportWaveRTOutputStream,
                      public IDrmAudioStream,
                      public CUnknown,
                      public CPoolObject {
public:
    explicit CWaveRTStream(PUNKNOWN outerUnknown);
    ~CWaveRTStream() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS Init(CWaveRTMiniport* miniport, PPORTWAVERTSTREAM portStream, ULONG pin, bool capture,
                  PKSDATAFORMAT dataFormat, PSTREAMENGINE engine, PDEVICE_OBJECT deviceObject);

    // IMiniportWaveRTStream.
    NTSTATUS SetFormat(PKSDATAFORMAT dataFormat) override;
    NTSTATUS SetState(KSSTATE state) override;
    NTSTATUS GetPosition(PKSAUDIO_POSITION position) override;
    NTSTATUS AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize, ULONG* offset,
                                 MEMORY_CACHING_TYPE* cacheType) override;
    void FreeAudioBuffer(PMDL mdl, ULONG size) override;
    void GetHWLatency(PKSRTAUDIO_HWLATENCY latency) override;
    NTSTATUS GetPositionRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetClockRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_IMPLEMENTED; }
    // IMiniportWaveRTStreamNotification.
    NTSTATUS AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize, PMDL* mdl,
                                            ULONG* actualSize, ULONG* offset,
                                            MEMORY_CACHING_TYPE* cacheType) override;
    void FreeBufferWithNotification(PMDL mdl, ULONG size) override;
    NTSTATUS RegisterNotificationEvent(PKEVENT event) override;
    NTSTATUS UnregisterNotificationEvent(PKEVENT event) override;
    // IMiniportWaveRTInputStream.
    NTSTATUS GetReadPacket(ULONG* packetNumber, DWORD* flags, ULONG64* performanceCount, BOOL* moreData) override;
    // IMiniportWaveRTOutputStream.
    NTSTATUS SetWritePacket(ULONG packetNumber, DWORD flags, ULONG eosPacketLength) override;
    NTSTATUS GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION position) override;
    NTSTATUS GetPacketCount(ULONG* packetCount) override;
    // IDrmAudioStream.
    NTSTATUS SetContentId(ULONG contentId, PVOID drmRights) override;

    // The USB stream's messages (context = the stream, argument 1 = the StreamMessage).
    static VOID WaveRTNotificationCallback(PVOID context, PVOID argument1, PVOID argument2);

    KSSTATE State() const { return state; }
    ULONG MsPerUrb() const { return msPerUrb; }
    const WAVEFORMATEXTENSIBLE& Format() const { return format; }

private:
    struct EventEntry {
        EventEntry* next;
        PKEVENT event;
    };

    NTSTATUS AllocateBuffer(ULONG size, PMDL* mdl);
    void FreeBuffer(PMDL mdl);
    NTSTATUS EndClient(PUSBSTREAM usb);
    void ResetPositionLocked();
    void OnMessage(const StreamMessage& message);
    void OnStreamParameters(ULONG ms, ULONG usbRate);
    void OnRenderData(PUCHAR data, ULONG length, bool own);
    void OnCaptureData(const UCHAR* data, ULONG length);
    void OnPositionTick(ULONG bytes, ULONG usbRate);
    void SetUsbRate(ULONG usbRate);
    void QueueLength(ULONG length);
    bool RingEmpty() const { return ringRead == ringWrite; }
    // The bytes since the last tick, at the stream's rate, limited to limit and to the end of stream.
    ULONG ElapsedLocked(ULONG limit) const;
    ULONG ClampToEndOfStream(ULONG base, ULONG advance) const;
    bool PacketModel() const { return notificationCount != 0; }

    CWaveRTMiniport* miniport = nullptr; // referenced
    PSTREAMENGINE engine = nullptr;      // referenced
    PPORTWAVERTSTREAM portStream = nullptr; // referenced
    PDEVICE_OBJECT deviceObject = nullptr;
    ULONG pin = 0;
    bool capture = false;
    bool counted = false;
    KSSTATE state = KSSTATE_STOP;
    ULONG msPerUrb = 10;
    WAVEFORMATEXTENSIBLE format{};
    StreamClientRecord* client = nullptr;
    PVOID clientId = nullptr;

    PUCHAR buffer = nullptr;
    PMDL bufferMdl = nullptr;
    ULONG bufferSize = 0;
    ULONG notificationCount = 0;
    ULONG bytesPerNotification = 0;

    KSPIN_LOCK lock;
    ULONG position = 0;
    ULONG copyPosition = 0;
    ULONG nextAdvance = 0;
    ULONGLONG lastTickTime = 0;
    KSAUDIO_POSITION lastPosition{};
    ULONGLONG packetCount = 0;
    ULONGLONG linearBytes = 0;
    ULONGLONG packetBoundaryBytes = 0;
    LONGLONG lastPacketQpc = 0;
    LONGLONG lastReadPacket = -1;
    LONGLONG lastWrittenPacket = -1;
    bool m_bEoSReceived = false;
    ULONG eosPosition = 0;
    ULONG notifyBytes = 0;
    ULONG lengthRing[kWaveRTLengthRingEntries] = {};
    ULONG ringRead = 0;
    ULONG ringWrite = 0;
    ULONG streamBytesPerMs = 0;
    ULONG streamBytesRemainder = 0;
    ULONG streamRemainderAcc = 0;
    ULONG usbRate = 0; // the byte rate the usb* fields below were made for
    ULONG usbBytesPerMs = 0;
    ULONG usbBytesRemainder = 0;
    ULONG usbRemainderAcc = 0;
    ULONG usbResidual = 0;
    EventEntry* notificationEvents = nullptr;
};
