// Port objects and the registry of subdevices shared by port class and the engine side.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "portcls.h"

namespace pcmodel::detail {

enum class PortKind { Topology, WaveCyclic, WaveRT };

class CPort : public CUnknown,
              public IPortTopology,
              public IPortWaveCyclic,
              public IPortWaveRT,
              public IPortEvents,
              public IPortClsVersion,
              public IUnregisterSubdevice,
              public IUnregisterPhysicalConnection {
public:
    explicit CPort(PortKind kind) : CUnknown(nullptr), kind_(kind) {}
    ~CPort() override;
    DECLARE_STD_UNKNOWN()

    NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                  PRESOURCELIST ResourceList) override;
    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                               PVOID PropertyBuffer, PULONG ResultLength) override;
    NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                            ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                            ULONG CreateOptions, PULONG Disposition) override;
    void AddEventToEventList(PKSEVENT_ENTRY EventEntry) override;
    void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                           ULONG NodeId) override;
    DWORD GetVersion() override;
    NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) override;
    NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                          PUNKNOWN ToUnknown, ULONG ToPin) override;

    void RemoveEvent(struct PortEvent* event);
    // Drops the miniport (and the descriptor it owns) when the device is removed, so that a port
    // kept by the adapter's objects no longer keeps the miniport and what it references alive.
    void ReleaseChildren();

    PortKind kind_;
    PDEVICE_OBJECT device_ = nullptr;
    PMINIPORT miniport_ = nullptr; // one reference
    PPCFILTER_DESCRIPTOR descriptor_ = nullptr;
    std::mutex eventsLock_;
    std::vector<struct PortEvent*> events_; // enabled; signalled once the handler added them
    std::u16string name_; // once registered
    std::mutex pinsLock_;
    std::vector<ULONG> openPins_; // instances per pin
};

// An event enabled on a filter or pin: port class's entry around the KSEVENT_ENTRY it gives the
// miniport's handler.
struct PortEvent {
    KSEVENT_ENTRY entry;
    const void* owner; // the filter or pin object
    ULONG pin;         // ULONG(-1) for a filter event
    ULONG node;        // ULONG(-1) unless a node event
    PKEVENT event;     // referenced
    PVOID clientData;  // the KSEVENTDATA the client enabled it with
    const PCEVENT_ITEM* item;
    bool listed;       // AddEventToEventList was called
};

// The port behind a port's IUnknown, or null.
CPort* PortOf(PUNKNOWN unknown);
// The port of the filter registered on the device under the name, compared without regard to
// case (with a reference), or null; a null device matches every device.
CPort* FindFilter(PDEVICE_OBJECT device, const std::u16string& name);

// The filters registered on every device, in order, as their device interfaces announce them.
struct RegisteredFilter {
    std::u16string name;
    PDEVICE_OBJECT device;
    std::vector<std::u16string> links;
};
std::vector<RegisteredFilter> RegisteredFilters();

// The other end of a registered physical connection of the port's pin, from either side: the
// other filter's first device interface and its pin. False when the pin has none.
bool PhysicalConnectionOf(const CPort* port, ULONG pin, std::u16string* link, ULONG* otherPin);

// Create, close, cleanup and device control of filters and pins (IRP_MJ_CREATE with the
// filter's reference string or a pin's connect request, IOCTL_KS_*).
NTSTATUS DispatchKsIrp(PDEVICE_OBJECT device, PIRP irp);

// The lower device of a port-class FDO, or null for other devices.
PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT fdo);


} // namespace pcmodel::detail
