// The audio engine's side of port class, for tests and host tools: the registered filters and
// physical connections, property and event requests as the engine sends them, and WaveRT pins
// driven through their states, buffers, positions, notifications and packets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "portcls.h"

namespace pcmodel {

// The topology walk: every answer below comes from KSPROPSETID_Pin and KSPROPSETID_Topology
// requests sent to the opened filters, as the audio engine reads them.
struct PinInfo {
    ULONG id;
    KSPIN_DATAFLOW dataFlow;
    KSPIN_COMMUNICATION communication;
    GUID category;            // GUID_NULL when the pin has none
    ULONG dataRangeCount;     // entries of KSPROPERTY_PIN_DATARANGES (attribute lists count)
    KSPIN_CINSTANCES instances;
    std::u16string name;      // empty when KSPROPERTY_PIN_NAME finds none
};

struct FilterInfo {
    std::u16string name;
    PDEVICE_OBJECT device;
    std::vector<GUID> categories;
    std::vector<std::u16string> interfaces; // symbolic links, one per category
    std::vector<PinInfo> pins;
    std::vector<GUID> nodeTypes;
    std::vector<KSTOPOLOGY_CONNECTION> connections;
};
// Filters that cannot be opened are left out.
std::vector<FilterInfo> Filters();

struct PhysicalConnection {
    std::u16string fromFilter;
    ULONG fromPin;
    std::u16string toFilter;
    ULONG toPin;
};
// From KSPROPERTY_PIN_PHYSICALCONNECTION of every pin, each connection once, directed from the
// pin whose data flows out.
std::vector<PhysicalConnection> PhysicalConnections();

// The registry key under which the system keeps the name of a pin category, pin name or node
// type ("Name", REG_SZ); KSPROPERTY_PIN_NAME and KSPROPERTY_TOPOLOGY_NAME read it.
std::u16string MediaCategoryKey(const GUID& guid);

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

// The client side below sends real requests to the FDO's dispatch table, as the audio engine
// does: IRP_MJ_CREATE with the filter's reference string or a pin's KSPIN_CONNECT and format,
// IOCTL_KS_PROPERTY / IOCTL_KS_ENABLE_EVENT / IOCTL_KS_DISABLE_EVENT, cleanup and close.

// An enabled event: its kernel event is set each time the port generates a matching event.
class EnabledEvent {
public:
    // Disables the event (IOCTL_KS_DISABLE_EVENT).
    ~EnabledEvent();
    // True when the event was signalled since the last call.
    bool TakeSignal();

private:
    friend class Filter;
    friend class Pin;
    EnabledEvent() = default;
    kmodel::UserProcess* process_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
    PFILE_OBJECT file_ = nullptr;
    KSEVENTDATA data_{};
    PKEVENT event_ = nullptr; // referenced
    HANDLE handle_ = nullptr;
};

class Pin;

class Filter {
public:
    // Opens the filter registered under the name; null with the status when the create fails.
    // With a process, the filter and its pins are the client's in that process: their requests run
    // there from user mode, events are the process's handles, and the cyclic buffer is mapped
    // into the process. The process must outlive the filter and its pins.
    static std::unique_ptr<Filter> Open(const std::u16string& name, NTSTATUS* status = nullptr,
                                        kmodel::UserProcess* process = nullptr);
    ~Filter(); // cleanup and close

    // request starts with a KSPROPERTY (a KSNODEPROPERTY with KSPROPERTY_TYPE_TOPOLOGY); the
    // bytes after it are the instance.
    PropertyResult Property(const void* request, ULONG requestSize, void* value, ULONG valueSize);
    // event is a KSEVENT (a KSE_NODE with KSEVENT_TYPE_TOPOLOGY). Null with the status on failure.
    std::unique_ptr<EnabledEvent> EnableEvent(const void* event, ULONG eventSize, NTSTATUS* status);
    // Creates a pin: format is a KSDATAFORMAT of FormatSize bytes, followed (8-byte aligned) by its
    // attribute list when it has KSDATAFORMAT_ATTRIBUTES; formatBytes covers both.
    std::unique_ptr<Pin> OpenPin(ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status,
                                 ULONG formatBytes = 0);
    // KSPROPERTY_PIN_DATAINTERSECTION with the client's ranges (each followed by its attribute
    // list when flagged); the format found goes to *format. A zero outputSize asks for the size.
    PropertyResult Intersect(ULONG pinId, const std::vector<std::vector<BYTE>>& ranges, std::vector<BYTE>* format,
                             ULONG outputSize = 1024);

    PDEVICE_OBJECT Device() const { return device_; }

private:
    Filter() = default;
    friend class Pin;
    kmodel::UserProcess* process_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr; // top of the stack, referenced
    PFILE_OBJECT file_ = nullptr;
    std::u16string fileName_;
};

class Pin {
public:
    ~Pin(); // cleanup and close: port class walks the stream back to stop and frees what is left

    NTSTATUS AllocateBuffer(ULONG requestedSize);
    NTSTATUS AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize);
    // Sets the pin's state; port class steps through every state in between.
    NTSTATUS SetState(KSSTATE state);
    KSSTATE State();
    // Reads the position register when the miniport gives one, else polls KSPROPERTY_AUDIO_POSITION.
    NTSTATUS GetPosition(KSAUDIO_POSITION* position);
    KSRTAUDIO_HWLATENCY HwLatency();

    // The buffer as this side reaches it (the host memory behind a user mapping).
    BYTE* Buffer() const { return buffer_; }
    // The address KSPROPERTY_RTAUDIO_BUFFER answered: a user address of the client's process.
    ULONG_PTR BufferAddress() const { return bufferAddress_; }
    ULONG BufferSize() const { return bufferSize_; }
    // Cyclic copies from/to the buffer starting at offset.
    void Write(ULONG offset, const void* data, ULONG size);
    void Read(ULONG offset, void* data, ULONG size) const;

    // Registers a notification event owned by the pin.
    NTSTATUS RegisterNotification();
    // Unregisters the pin's notification event and closes it.
    NTSTATUS UnregisterNotification();
    // KSPROPERTY_CONNECTION_DATAFORMAT set on the open pin: format is a KSDATAFORMAT of
    // formatBytes bytes (its FormatSize as the client gives it).
    NTSTATUS SetFormat(const void* format, ULONG formatBytes);
    // KSPROPERTY_CONNECTION_DATAFORMAT get: the pin's format (FormatSize bytes).
    NTSTATUS GetFormat(std::vector<BYTE>* format);
    // Waits on the notification event; STATUS_TIMEOUT when it stays clear.
    NTSTATUS WaitNotification(LONGLONG timeout100ns);

    NTSTATUS GetReadPacket(ULONG* packetNumber, DWORD* flags, ULONG64* performanceCount, BOOL* moreData);
    NTSTATUS SetWritePacket(ULONG packetNumber, DWORD flags, ULONG eosPacketLength);
    NTSTATUS GetPacketCount(ULONG* packetCount);
    NTSTATUS GetPresentationPosition(KSAUDIO_PRESENTATION_POSITION* position);

    PropertyResult Property(const void* request, ULONG requestSize, void* value, ULONG valueSize);

private:
    friend class Filter;
    Pin() = default;
    PropertyResult RtAudio(ULONG id, ULONG verb, void* value, ULONG valueSize);
    // Sends a KSPROPERTY_RTAUDIO_BUFFER request and keeps the buffer it answers.
    NTSTATUS TakeBuffer(const void* request, ULONG requestSize);
    kmodel::UserProcess* process_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr; // referenced
    PFILE_OBJECT file_ = nullptr;
    std::u16string fileName_;
    ULONG_PTR bufferAddress_ = 0;
    BYTE* buffer_ = nullptr;
    ULONG bufferSize_ = 0;
    KSRTAUDIO_HWREGISTER positionRegister_{};
    bool registerChecked_ = false;
    PKEVENT notification_ = nullptr; // referenced
    HANDLE notificationHandle_ = nullptr;
};

} // namespace pcmodel
