// The audio engine's side of port class, for tests and host tools: the registered filters and
// physical connections, property and event requests as the engine sends them, and WaveRT pins
// driven through their states, buffers, positions, notifications and packets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "portcls.h"

namespace pcmodel {

struct PinInfo {
    ULONG id;
    KSPIN_DATAFLOW dataFlow;
    KSPIN_COMMUNICATION communication;
    GUID category;
    ULONG dataRangeCount;
};

struct FilterInfo {
    std::u16string name;
    PDEVICE_OBJECT device;
    std::vector<GUID> categories;
    std::vector<std::u16string> interfaces; // symbolic links, one per category
    std::vector<PinInfo> pins;
    std::vector<GUID> nodeTypes;
};
std::vector<FilterInfo> Filters();

struct PhysicalConnection {
    std::u16string fromFilter;
    ULONG fromPin;
    std::u16string toFilter;
    ULONG toPin;
};
std::vector<PhysicalConnection> PhysicalConnections();

// Every IPortEvents::GenerateEventList call.
struct GeneratedEvent {
    std::u16string filter;
    GUID set;
    ULONG id;
    bool pinEvent;
    ULONG pin;
    bool nodeEvent;
    ULONG node;
};
std::vector<GeneratedEvent> GeneratedEvents();

struct ForwardedContent {
    ULONG contentId;
    DRMFORWARD forward;
};
std::vector<ForwardedContent> ForwardedContents();

// What IPortClsVersion answers (kVersionWin10 by default).
void SetPortClsVersion(DWORD version);

// Forgets every filter, connection and record (between tests).
void Reset();

// Sends a device power IRP (set, or query when query is true) to the FDO through its driver.
NTSTATUS SendDevicePower(PDEVICE_OBJECT fdo, DEVICE_POWER_STATE state, bool query);
// Sends IRP_MN_START_DEVICE to the FDO through its driver.
NTSTATUS StartDevice(PDEVICE_OBJECT fdo);
// Sends IRP_MN_REMOVE_DEVICE: the subdevices go, the FDO is detached and deleted (its memory
// stays until the request is over).
NTSTATUS RemoveDevice(PDEVICE_OBJECT fdo);

struct PropertyResult {
    NTSTATUS status;
    ULONG valueSize; // bytes answered, or needed on STATUS_BUFFER_OVERFLOW / STATUS_BUFFER_TOO_SMALL
};

// An enabled event: signalled each time the port generates a matching event.
class EnabledEvent {
public:
    // Disables the event: the handler hears PCEVENT_VERB_REMOVE and the port drops the entry.
    ~EnabledEvent();
    ULONG SignalCount() const;
    KSEVENT_ENTRY* Entry() { return &entry_; }

private:
    friend class Filter;
    KSEVENT_ENTRY entry_{};
    ULONG count_ = 0;
    PUNKNOWN port_ = nullptr;
    const PCEVENT_ITEM* item_ = nullptr;
};

class Pin;

class Filter {
public:
    // Null when no filter of that name is registered.
    static std::unique_ptr<Filter> Open(const std::u16string& name);
    ~Filter();

    // request starts with a KSPROPERTY (a KSNODEPROPERTY with KSPROPERTY_TYPE_TOPOLOGY); the
    // bytes after it are the instance.
    PropertyResult Property(const void* request, ULONG requestSize, void* value, ULONG valueSize);
    // event is a KSEVENT (a KSE_NODE with KSEVENT_TYPE_TOPOLOGY). Null with the status on failure.
    std::unique_ptr<EnabledEvent> EnableEvent(const void* event, ULONG eventSize, NTSTATUS* status);
    // Opens a pin with the format (a KSDATAFORMAT followed by its wave format); the format is
    // intersected with the pin's data ranges through the miniport. At most MaxFilterInstanceCount
    // pins of an id are open at once.
    std::unique_ptr<Pin> OpenPin(ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status);

    PUNKNOWN Port() const { return port_; }

private:
    Filter() = default;
    friend class Pin;
    PUNKNOWN port_ = nullptr;
    std::u16string name_;
};

class Pin {
public:
    ~Pin(); // back to stop, buffer freed, stream released

    NTSTATUS AllocateBuffer(ULONG requestedSize);
    NTSTATUS AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize);
    // Walks through every state between the current one and the target.
    NTSTATUS SetState(KSSTATE state);
    KSSTATE State() const { return state_; }
    NTSTATUS GetPosition(KSAUDIO_POSITION* position);
    KSRTAUDIO_HWLATENCY HwLatency();

    BYTE* Buffer() const { return buffer_; }
    ULONG BufferSize() const { return bufferSize_; }
    // Cyclic copies from/to the buffer starting at offset.
    void Write(ULONG offset, const void* data, ULONG size);
    void Read(ULONG offset, void* data, ULONG size) const;

    // Registers a notification event owned by the pin.
    NTSTATUS RegisterNotification();
    // Waits on the notification event; STATUS_TIMEOUT when it stays clear.
    NTSTATUS WaitNotification(LONGLONG timeout100ns);

    NTSTATUS GetReadPacket(ULONG* packetNumber, DWORD* flags, ULONG64* performanceCount, BOOL* moreData);
    NTSTATUS SetWritePacket(ULONG packetNumber, DWORD flags, ULONG eosPacketLength);
    NTSTATUS GetPacketCount(ULONG* packetCount);
    NTSTATUS GetPresentationPosition(KSAUDIO_PRESENTATION_POSITION* position);

    PropertyResult Property(const void* request, ULONG requestSize, void* value, ULONG valueSize);
    PMINIPORTWAVERTSTREAM Stream() const { return stream_; }

private:
    friend class Filter;
    Pin() = default;
    PUNKNOWN port_ = nullptr;
    ULONG pinId_ = 0;
    PMINIPORTWAVERTSTREAM stream_ = nullptr;
    IUnknown* portStream_ = nullptr;
    KSSTATE state_ = KSSTATE_STOP;
    PMDL mdl_ = nullptr;
    BYTE* buffer_ = nullptr;
    ULONG bufferSize_ = 0;
    bool withNotification_ = false;
    std::unique_ptr<KEVENT> notification_;
};

} // namespace pcmodel
