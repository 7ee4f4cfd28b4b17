/*
 * Runs the port class side of an audio adapter driver: it builds the device object, dispatches its
 * requests, and keeps one process-wide registry of subdevices and physical connections. A driver
 * calls PcInitializeAdapterDriver, then PcAddAdapterDevice; its start routine can create ports
 * with PcNewPort, call Init on them and register them, in that order, because registration needs
 * the descriptor Init obtains. Requests enter through PcDispatchIrp, which handles power and PnP
 * here and hands filter and pin requests to DispatchKsIrp. The registry sits behind one
 * non-recursive mutex, so port references are released and miniports called only after it is
 * dropped.
 */
#include <algorithm>
#include <cstring>
#include <map>

#include "port_internal.h"

namespace pcmodel::detail {
namespace {

constexpr ULONG kAdapterSignature = 0x50434C53; // "PCLS"

// Port class's part of the FDO extension.
struct AdapterExtension {
    // Stays first so AdapterOf can test it before trusting the rest of the extension. It is
    // cleared on removal, after which the device no longer counts as an adapter.
    ULONG signature;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    PCPFNSTARTDEVICE startDevice;
    // Holds one reference, or null while no power management object is registered. Replacing the
    // object or removing the device releases it.
    PADAPTERPOWERMANAGEMENT power;
    // Last state the adapter and miniports were told about. DispatchPower compares against it to
    // avoid repeating a notification.
    DEVICE_POWER_STATE deviceState;
};
// The structure lives at the start of the device extension, in the space reserved for port class.
// Growing it past that size would overlap data a driver keeps behind the reserved area.
static_assert(sizeof(AdapterExtension) <= PORT_CLASS_DEVICE_EXTENSION_SIZE);

struct Subdevice {
    PDEVICE_OBJECT device;
    std::u16string name;
    CPort* port; // one reference
    // Symbolic links of the enabled interfaces, in the order of the descriptor's categories. They
    // are needed later to disable the interfaces again, and the first one identifies the filter to
    // PhysicalConnectionOf.
    std::vector<std::u16string> links;
};

// A directed link between two pins. The port pointers carry no reference, so unregistering a
// subdevice has to erase the connections that name its port.
struct Connection {
    PDEVICE_OBJECT device;
    CPort* from;
    ULONG fromPin;
    CPort* to;
    ULONG toPin;
};

// Everything here is read and written under the lock. Since std::mutex is not recursive, a
// function that takes it must not be called by code already holding it.
struct State {
    std::mutex lock;
    std::vector<Subdevice> subdevices;
    std::vector<Connection> connections;
    std::vector<GeneratedEvent> generated;
    std::vector<ForwardedContent> forwarded;
    DWORD version = kVersionWin10;
};

State& state() {
    static State s;
    return s;
}

AdapterExtension* AdapterOf(PDEVICE_OBJECT device) {
    if (!device || !device->DeviceExtension)
        return nullptr;
    auto* ext = static_cast<AdapterExtension*>(device->DeviceExtension);
    return ext->signature == kAdapterSignature ? ext : nullptr;
}

// Returns an empty string for a port that is not registered. It takes the registry lock itself, so
// the caller must not hold it.
std::u16string NameOf(const CPort* port) {
    std::lock_guard guard(state().lock);
    for (const auto& s : state().subdevices)
        if (s.port == port)
            return s.name;
    return {};
}

// IRegistryKey over a registry handle.
class CRegistryKey : public CUnknown, public IRegistryKey {
public:
    CRegistryKey(PUNKNOWN outer, HANDLE key) : CUnknown(outer), key_(key) {}
    // The object owns the handle from construction on, so whoever passes one in must not close it
    // as well.
    ~CRegistryKey() override { ZwClose(key_); }
    DECLARE_STD_UNKNOWN()

    NTSTATUS QueryKey(KEY_INFORMATION_CLASS infoClass, PVOID info, ULONG length,
                      PULONG resultLength) override {
        return ZwQueryKey(key_, infoClass, info, length, resultLength);
    }
    NTSTATUS QueryValueKey(PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS infoClass, PVOID info,
                           ULONG length, PULONG resultLength) override {
        return ZwQueryValueKey(key_, name, infoClass, info, length, resultLength);
    }
    NTSTATUS SetValueKey(PUNICODE_STRING name, ULONG type, PVOID data, ULONG size) override {
        return ZwSetValueKey(key_, name, 0, type, data, size);
    }
    NTSTATUS DeleteValueKey(PUNICODE_STRING name) override { return ZwDeleteValueKey(key_, name); }
    NTSTATUS NewSubKey(IRegistryKey** subKey, PUNKNOWN outer, ACCESS_MASK access, PUNICODE_STRING name,
                       ULONG createOptions, PULONG disposition) override {
        OBJECT_ATTRIBUTES attributes;
        // Passing key_ as the root directory makes the name relative to this key. The new handle
        // is a kernel handle, valid in whatever process context the object is later used.
        InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, key_,
                                   nullptr);
        return Make(subKey, outer, access, &attributes, createOptions, disposition);
    }

    static NTSTATUS Make(IRegistryKey** out, PUNKNOWN outer, ACCESS_MASK access,
                         POBJECT_ATTRIBUTES attributes, ULONG createOptions, PULONG disposition) {
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = nullptr;
        HANDLE key = nullptr;
        // Opens the key if it exists and creates it otherwise; disposition, when supplied, tells
        // the caller which happened.
        NTSTATUS status = ZwCreateKey(&key, access, attributes, 0, nullptr, createOptions, disposition);
        if (!NT_SUCCESS(status))
            return status;
        return Wrap(out, outer, key);
    }

    // Takes over the handle and returns an object with one reference for the caller. The count is
    // raised through the non-delegating method because an outer object, if given, would otherwise
    // receive the reference.
    static NTSTATUS Wrap(IRegistryKey** out, PUNKNOWN outer, HANDLE key) {
        auto* object = new CRegistryKey(outer, key);
        object->NonDelegatingAddRef();
        *out = object;
        return STATUS_SUCCESS;
    }

private:
    HANDLE key_;
};

NTSTATUS CRegistryKey::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (iid == IID_IRegistryKey) {
        *object = static_cast<IRegistryKey*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Two routes lead to a key. The general type is named by the object attributes and may be created;
// the other types are located from the device, and for them attributes, createOptions and
// disposition are not used, so disposition keeps the value it had.
NTSTATUS NewRegistryKeyFor(PREGISTRYKEY* out, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                           PDEVICE_OBJECT device, POBJECT_ATTRIBUTES attributes, ULONG createOptions,
                           PULONG disposition) {
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    if (type == GeneralRegistryKey)
        return CRegistryKey::Make(out, outer, access, attributes, createOptions, disposition);
    ULONG keyType;
    switch (type) {
    case DriverRegistryKey:
        keyType = PLUGPLAY_REGKEY_DRIVER;
        break;
    case DeviceRegistryKey:
        keyType = PLUGPLAY_REGKEY_DEVICE;
        break;
    case HwProfileRegistryKey:
        // The two flags together select the device's key within the current hardware profile
        // instead of its ordinary key.
        keyType = PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (!device)
        return STATUS_INVALID_PARAMETER;
    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(device, keyType, access, &key);
    if (!NT_SUCCESS(status))
        return status;
    return CRegistryKey::Wrap(out, outer, key);
}

// Calls f for each miniport of the device that offers IPowerNotify; the others are skipped. Ports
// are first collected under the lock with a reference each, then visited without it, because a
// miniport may call back into functions that take the lock, such as GetVersion.
template <class F> void ForEachPowerNotify(PDEVICE_OBJECT device, F f) {
    std::vector<CPort*> ports;
    {
        std::lock_guard guard(state().lock);
        for (auto& s : state().subdevices)
            if (s.device == device) {
                // Keeps the port alive once the lock is dropped, even if the subdevice is
                // unregistered before its turn comes. The matching release is at the end of the
                // second loop.
                s.port->NonDelegatingAddRef();
                ports.push_back(s.port);
            }
    }
    for (CPort* port : ports) {
        PPOWERNOTIFY notify = nullptr;
        if (port->miniport_ && NT_SUCCESS(port->miniport_->QueryInterface(
                                   IID_IPowerNotify, reinterpret_cast<PVOID*>(&notify)))) {
            f(notify);
            notify->Release();
        }
        port->NonDelegatingRelease();
    }
}

NTSTATUS SignalForwarded(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops completion at this driver, so the request still belongs to ForwardAndWait's caller,
    // which has to complete it again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request to the lower device and waits until it has completed it there.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copies the stack location rather than skipping it, because the completion routine is stored
    // in the next location and needs one of its own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalForwarded, &done, TRUE, TRUE, TRUE);
    bool power = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER;
    if (power)
        PoCallDriver(lower, irp);
    else
        IoCallDriver(lower, irp);
    // The event lives on this stack frame, so the function must not return before it is signalled.
    // The completion routine is set for success, error and cancel alike, so the wait needs no
    // special case for a request that finishes immediately.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Gives the request away: after this call the caller may no longer touch it. The major function is
// read first, because skipping moves the current stack location.
NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp) {
    bool power = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER;
    IoSkipCurrentIrpStackLocation(irp);
    return power ? PoCallDriver(lower, irp) : IoCallDriver(lower, irp);
}

// Finishes a request this driver still owns and returns the same status, so a dispatch routine can
// end with it and keep the two values in agreement.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The FDO is power pageable: its power requests and the adapter's power calls run at
// PASSIVE_LEVEL. A device power-up goes down the stack before the adapter hears of it, a
// power-down after.
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp, AdapterExtension* adapter) {
    PAGED_CODE();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Has to come while the current stack location is still this driver's, before any path below
    // passes the request on or completes it.
    PoStartNextPowerIrp(irp);
    // System power requests and other minor codes are not interpreted here; only setting or
    // querying a device state concerns the adapter.
    if (stack->Parameters.Power.Type != DevicePowerState ||
        (stack->MinorFunction != IRP_MN_SET_POWER && stack->MinorFunction != IRP_MN_QUERY_POWER))
        return PassDown(adapter->lower, irp);
    POWER_STATE newState = stack->Parameters.Power.State;
    if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
        // An adapter without power management agrees to any state. A refusal completes the request
        // right here, so the lower drivers never see a query that is going to fail.
        NTSTATUS status = adapter->power ? adapter->power->QueryPowerChangeState(newState) : STATUS_SUCCESS;
        if (!NT_SUCCESS(status))
            return CompleteWith(irp, status);
        return PassDown(adapter->lower, irp);
    }
    // A repeated state causes no notifications. Because the device is created as D0, a first
    // request for D0 takes this path and is simply passed down.
    if (newState.DeviceState == adapter->deviceState)
        return PassDown(adapter->lower, irp);
    if (newState.DeviceState == PowerDeviceD0) {
        // The lower device must have power before the adapter or a miniport touches hardware. If
        // it fails, nobody is notified and deviceState keeps its old value, so a later D0 request
        // is handled in full. From D3 the order is lower device, adapter, miniports.
        NTSTATUS status = ForwardAndWait(adapter->lower, irp);
        if (NT_SUCCESS(status)) {
            if (adapter->power)
                adapter->power->PowerChangeState(newState);
            adapter->deviceState = newState.DeviceState;
            ForEachPowerNotify(device, [&](PPOWERNOTIFY n) { n->PowerChangeNotify(newState); });
        }
        return CompleteWith(irp, status);
    }
    // Miniports hear of leaving D0 before the adapter.
    ForEachPowerNotify(device, [&](PPOWERNOTIFY n) { n->PowerChangeNotify(newState); });
    if (adapter->power)
        adapter->power->PowerChangeState(newState);
    // Recorded before the request goes down, since PassDown gives it away. Going from D0 to D3,
    // the order is miniports, adapter, then lower device.
    adapter->deviceState = newState.DeviceState;
    return PassDown(adapter->lower, irp);
}

// Moves the device's entries out of the registry under the lock and does the rest without it.
// Disabling interfaces and releasing miniports can run other code, which would deadlock if it
// asked for the registry lock.
void RemoveSubdevices(PDEVICE_OBJECT device) {
    std::vector<Subdevice> removed;
    {
        std::lock_guard guard(state().lock);
        auto& subs = state().subdevices;
        for (auto it = subs.begin(); it != subs.end();)
            if (it->device == device) {
                removed.push_back(std::move(*it));
                it = subs.erase(it);
            } else {
                ++it;
            }
        std::erase_if(state().connections, [&](const Connection& c) { return c.device == device; });
    }
    for (auto& s : removed) {
        for (auto& link : s.links) {
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(link.c_str()));
            IoSetDeviceInterfaceState(&text, FALSE);
        }
        // Comes before the registry's reference is dropped: the adapter's objects may hold the
        // port longer, and this is what lets the miniport go anyway.
        s.port->ReleaseChildren();
        s.port->NonDelegatingRelease();
    }
}

} // namespace

// ---- ports ----

CPort::~CPort() {
    if (miniport_)
        miniport_->Release();
}

void CPort::ReleaseChildren() {
    // Both fields are cleared before the release, so code run by the miniport's destruction finds
    // a port without children. The descriptor is only forgotten, not freed, as it belongs to the
    // miniport. A second call does nothing.
    PMINIPORT miniport = miniport_;
    miniport_ = nullptr;
    descriptor_ = nullptr;
    if (miniport)
        miniport->Release();
}

// A port answers to its own kind's interface only, although the class inherits all three; asking a
// Topology port for IPortWaveRT falls through to CUnknown. IPort is reached through IPortTopology
// for every kind, and PortOf depends on that exact path when it casts back.
NTSTATUS CPort::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    PVOID answer = nullptr;
    if (iid == IID_IPort)
        answer = static_cast<PPORT>(static_cast<IPortTopology*>(this));
    else if (iid == IID_IPortTopology && kind_ == PortKind::Topology)
        answer = static_cast<IPortTopology*>(this);
    else if (iid == IID_IPortWaveCyclic && kind_ == PortKind::WaveCyclic)
        answer = static_cast<IPortWaveCyclic*>(this);
    else if (iid == IID_IPortWaveRT && kind_ == PortKind::WaveRT)
        answer = static_cast<IPortWaveRT*>(this);
    else if (iid == IID_IPortEvents)
        answer = static_cast<IPortEvents*>(this);
    else if (iid == IID_IPortClsVersion)
        answer = static_cast<IPortClsVersion*>(this);
    else if (iid == IID_IUnregisterSubdevice)
        answer = static_cast<IUnregisterSubdevice*>(this);
    else if (iid == IID_IUnregisterPhysicalConnection)
        answer = static_cast<IUnregisterPhysicalConnection*>(this);
    if (!answer)
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    *object = answer;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CPort::Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                     PRESOURCELIST ResourceList) {
    if (!DeviceObject || !UnknownMiniport)
        return STATUS_INVALID_PARAMETER;
    // A port takes one miniport. A failed Init leaves this field null, so the call can be
    // repeated, while a second call after success is refused.
    if (miniport_)
        return STATUS_INVALID_DEVICE_REQUEST;
    PMINIPORT miniport = nullptr;
    NTSTATUS status;
    if (kind_ == PortKind::Topology) {
        PMINIPORTTOPOLOGY topology = nullptr;
        status = UnknownMiniport->QueryInterface(IID_IMiniportTopology, reinterpret_cast<PVOID*>(&topology));
        if (!NT_SUCCESS(status))
            return STATUS_INVALID_PARAMETER;
        // QueryInterface has already supplied a reference, which from here on belongs to the local
        // miniport pointer: it moves to miniport_ on success and is released on failure.
        status = topology->Init(UnknownAdapter, ResourceList, static_cast<IPortTopology*>(this));
        miniport = topology;
    } else if (kind_ == PortKind::WaveRT) {
        PMINIPORTWAVERT wave = nullptr;
        status = UnknownMiniport->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&wave));
        if (!NT_SUCCESS(status))
            return STATUS_INVALID_PARAMETER;
        status = wave->Init(UnknownAdapter, ResourceList, static_cast<IPortWaveRT*>(this));
        miniport = wave;
    } else {
        // WaveCyclic miniports are not modelled; the port serves IPortClsVersion.
        return STATUS_NOT_SUPPORTED;
    }
    PPCFILTER_DESCRIPTOR descriptor = nullptr;
    if (NT_SUCCESS(status))
        status = miniport->GetDescription(&descriptor);
    // A miniport that reports success without a descriptor is rejected, because later code takes a
    // non-null descriptor_ as the sign of an initialised port.
    if (NT_SUCCESS(status) && !descriptor)
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    if (!NT_SUCCESS(status)) {
        miniport->Release();
        return status;
    }
    // The fields are set only when every step has succeeded, so a failure leaves no
    // half-initialised port behind.
    device_ = DeviceObject;
    miniport_ = miniport;
    descriptor_ = descriptor;
    return STATUS_SUCCESS;
}

NTSTATUS CPort::GetDeviceProperty(DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                  PULONG result) {
    return PcGetDeviceProperty(device_, property, length, buffer, result);
}

NTSTATUS CPort::NewRegistryKey(PREGISTRYKEY* out, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                               POBJECT_ATTRIBUTES attributes, ULONG createOptions, PULONG disposition) {
    return NewRegistryKeyFor(out, outer, type, access, device_, attributes, createOptions, disposition);
}

// Marks an entry the port already knows as ready to be signalled. An entry that is not in events_
// is ignored, and GenerateEventList passes over those not yet marked.
void CPort::AddEventToEventList(PKSEVENT_ENTRY entry) {
    if (!entry)
        return;
    std::lock_guard guard(eventsLock_);
    for (PortEvent* event : events_)
        if (&event->entry == entry)
            event->listed = true;
}

// Takes the event off the list without freeing it; the caller keeps ownership. Waiting for
// eventsLock_ also means that a GenerateEventList walk in progress has finished with it.
void CPort::RemoveEvent(PortEvent* event) {
    std::lock_guard guard(eventsLock_);
    std::erase(events_, event);
}

// Callable at any IRQL up to DISPATCH_LEVEL. A null set, a pin id without PinEvent and a node id
// without NodeEvent are wild cards.
void CPort::GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                              ULONG NodeId) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        kmodel::Violation("GenerateEventList above DISPATCH_LEVEL");
    GUID set = Set ? *Set : GUID_NULL;
    {
        // NameOf is called before the guard is taken because both use the same lock. The call is
        // recorded even if no enabled event matches, with GUID_NULL standing for a null set.
        std::u16string name = NameOf(this);
        std::lock_guard guard(state().lock);
        state().generated.push_back({name, set, EventId, PinEvent != 0, PinId, NodeEvent != 0, NodeId});
    }
    std::lock_guard guard(eventsLock_);
    for (PortEvent* event : events_) {
        if (!event->listed || (Set && !(event->entry.EventSet == set)) || event->entry.EventId != EventId)
            continue;
        // Filter events carry ULONG(-1) as their pin, so they match only when PinEvent is false.
        // For example, PinEvent true with PinId 2 signals events on pin 2 alone, whatever their
        // node, as long as NodeEvent is false.
        if ((PinEvent && event->pin != PinId) || (NodeEvent && event->node != NodeId))
            continue;
        KeSetEvent(event->event, IO_NO_INCREMENT, FALSE);
    }
}

DWORD CPort::GetVersion() {
    std::lock_guard guard(state().lock);
    return state().version;
}

NTSTATUS CPort::UnregisterSubdevice(PDEVICE_OBJECT device, PUNKNOWN unknown) {
    CPort* port = PortOf(unknown);
    if (!port)
        return STATUS_INVALID_PARAMETER;
    Subdevice removed;
    {
        std::lock_guard guard(state().lock);
        auto& subs = state().subdevices;
        // Device and port must both match, so a port registered on another device gives
        // STATUS_NOT_FOUND and stays registered.
        auto it = std::find_if(subs.begin(), subs.end(),
                               [&](const Subdevice& s) { return s.device == device && s.port == port; });
        if (it == subs.end())
            return STATUS_NOT_FOUND;
        removed = std::move(*it);
        subs.erase(it);
        // Connections hold bare pointers, so those naming this port at either end go in the same
        // locked step. Otherwise a lookup could compare against a port that no longer exists.
        std::erase_if(state().connections,
                      [&](const Connection& c) { return c.from == port || c.to == port; });
    }
    for (auto& link : removed.links) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(link.c_str()));
        IoSetDeviceInterfaceState(&text, FALSE);
    }
    // Gives up the registry's reference, outside the lock because it may be the last one and
    // destroy the port along with its miniport.
    removed.port->NonDelegatingRelease();
    return STATUS_SUCCESS;
}

NTSTATUS CPort::UnregisterPhysicalConnection(PDEVICE_OBJECT device, PUNKNOWN fromUnknown, ULONG fromPin,
                                             PUNKNOWN toUnknown, ULONG toPin) {
    CPort* from = PortOf(fromUnknown);
    CPort* to = PortOf(toUnknown);
    std::lock_guard guard(state().lock);
    auto& list = state().connections;
    auto it = std::find_if(list.begin(), list.end(), [&](const Connection& c) {
        // Direction counts: a connection registered from A to B is not found when the ends are
        // swapped. Null ports match nothing, since registration refuses them.
        return c.device == device && c.from == from && c.fromPin == fromPin && c.to == to && c.toPin == toPin;
    });
    if (it == list.end())
        return STATUS_NOT_FOUND;
    list.erase(it);
    return STATUS_SUCCESS;
}

bool PhysicalConnectionOf(const CPort* port, ULONG pin, std::u16string* link, ULONG* otherPin) {
    std::lock_guard guard(state().lock);
    for (const auto& c : state().connections) {
        // Works from either end. With a connection from port A pin 1 to port B pin 0, asking for A
        // and 1 yields B's link and 0, and asking for B and 0 yields A's link and 1.
        const CPort* other = c.from == port && c.fromPin == pin ? c.to : c.to == port && c.toPin == pin ? c.from
                                                                                                        : nullptr;
        if (!other)
            continue;
        // The connection knows only the port, so its link comes from the subdevice list. If the
        // other port is unregistered or has no interface, the search goes on, and the outputs stay
        // untouched when it ends in false.
        for (const auto& s : state().subdevices)
            if (s.port == other && !s.links.empty()) {
                *link = s.links.front();
                *otherPin = other == c.to ? c.toPin : c.fromPin;
                return true;
            }
    }
    return false;
}

// The result is borrowed: the reference from QueryInterface is released before returning, so the
// pointer is good only while the caller's own reference keeps the port alive.
CPort* PortOf(PUNKNOWN unknown) {
    if (!unknown)
        return nullptr;
    PPORT port = nullptr;
    if (!NT_SUCCESS(unknown->QueryInterface(IID_IPort, reinterpret_cast<PVOID*>(&port))))
        return nullptr;
    // Every IPort this layer hands out is a CPort.
    auto* object = static_cast<CPort*>(static_cast<IPortTopology*>(port));
    port->Release();
    return object;
}

CPort* FindFilter(PDEVICE_OBJECT device, const std::u16string& name) {
    // Compares the lengths first, then each character in upper case: "Wave" equals "WAVE", while
    // "Wave" and "Wave2" already differ in size.
    auto same = [](const std::u16string& a, const std::u16string& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
                return false;
        return true;
    };
    std::lock_guard guard(state().lock);
    for (auto& s : state().subdevices)
        if ((!device || s.device == device) && same(s.name, name)) {
            // Taken under the lock, so the port cannot be unregistered and destroyed between being
            // found and being returned. The caller must release it.
            s.port->NonDelegatingAddRef();
            return s.port;
        }
    return nullptr;
}

PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT fdo) {
    AdapterExtension* adapter = AdapterOf(fdo);
    return adapter ? adapter->pdo : nullptr;
}

} // namespace pcmodel::detail

using namespace pcmodel::detail;

// ---- adapter functions ----

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING,
                                   PDRIVER_ADD_DEVICE AddDevice) {
    if (!DriverObject || !AddDevice)
        return STATUS_INVALID_PARAMETER;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    // Every major function goes to one routine. A driver that wants to handle some requests itself
    // has to set its own entries after this call.
    for (auto& dispatch : DriverObject->MajorFunction)
        dispatch = PcDispatchIrp;
    return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG, ULONG DeviceExtensionSize) {
    if (!DriverObject || !PhysicalDeviceObject || !StartDevice)
        return STATUS_INVALID_PARAMETER;
    // Zero asks for the minimum. A larger value leaves the driver room after port class's part,
    // and a non-zero smaller one is refused because AdapterExtension might not fit.
    if (DeviceExtensionSize == 0)
        DeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE;
    if (DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_KS,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    auto* adapter = static_cast<AdapterExtension*>(fdo->DeviceExtension);
    std::memset(adapter, 0, sizeof(*adapter));
    adapter->signature = kAdapterSignature;
    adapter->pdo = PhysicalDeviceObject;
    adapter->startDevice = StartDevice;
    // A new device is taken to be running at full power, which is the starting point for the
    // comparison in DispatchPower.
    adapter->deviceState = PowerDeviceD0;
    // Returns the device that was on top of the stack, which is where requests must be forwarded;
    // it need not be the PDO. On failure the new device object is deleted again.
    adapter->lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    if (!adapter->lower) {
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    fdo->Flags |= DO_POWER_PAGABLE;
    // Done last, since the device accepts requests from then on. The I/O manager clears this flag
    // only for devices created during driver initialisation, not for those made in AddDevice.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    AdapterExtension* adapter = AdapterOf(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    if (!adapter)
        return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (stack->MajorFunction) {
    case IRP_MJ_POWER:
        return DispatchPower(DeviceObject, Irp, adapter);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_DEVICE_CONTROL:
        return DispatchKsIrp(DeviceObject, Irp);
    case IRP_MJ_PNP:
        break;
    default:
        return PassDown(adapter->lower, Irp);
    }
    // Only PnP requests get this far; the other major functions have returned from the switch
    // above.
    PAGED_CODE();
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The lower device starts first.
        NTSTATUS status = ForwardAndWait(adapter->lower, Irp);
        // The driver's start routine runs only if the lower device started, and its result becomes
        // the status of the request.
        if (NT_SUCCESS(status))
            status = adapter->startDevice(DeviceObject, Irp, nullptr);
        return CompleteWith(Irp, status);
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        NTSTATUS status = ForwardAndWait(adapter->lower, Irp);
        // Read after the wait, when the lower drivers have filled the structure in, so the adapter
        // adjusts their values rather than having its own overwritten. The stack location is still
        // valid because the request has not been completed.
        auto* caps = static_cast<PDEVICE_CAPABILITIES>(stack->Parameters.Others.Argument1);
        if (NT_SUCCESS(status) && adapter->power && caps)
            status = adapter->power->QueryDeviceCapabilities(caps);
        return CompleteWith(Irp, status);
    }
    case IRP_MN_REMOVE_DEVICE: {
        // Comes first, while the stack is still attached: interfaces are disabled and miniports
        // released before the adapter's power object and the device object go.
        RemoveSubdevices(DeviceObject);
        if (adapter->power) {
            adapter->power->Release();
            adapter->power = nullptr;
        }
        PDEVICE_OBJECT lower = adapter->lower;
        // A removal cannot be refused, so success is set before the request travels down the
        // stack.
        Irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS status = PassDown(lower, Irp);
        // Detaching waits until the request has been sent, as the lower device is still needed to
        // receive it. The adapter structure is part of the device object and must not be used
        // after the deletion below.
        IoDetachDevice(lower);
        adapter->signature = 0;
        IoDeleteDevice(DeviceObject);
        return status;
    }
    default:
        return PassDown(adapter->lower, Irp);
    }
}

// The return value tells whether the call was valid, not how the request ended; a request
// completed with an error still returns STATUS_SUCCESS.
NTSTATUS PcCompleteIrp(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status) {
    if (!Irp)
        return STATUS_INVALID_PARAMETER;
    Irp->IoStatus.Status = Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
    if (!OutPort)
        return STATUS_INVALID_PARAMETER;
    *OutPort = nullptr;
    PortKind kind;
    if (ClassId == CLSID_PortTopology)
        kind = PortKind::Topology;
    else if (ClassId == CLSID_PortWaveCyclic)
        kind = PortKind::WaveCyclic;
    else if (ClassId == CLSID_PortWaveRT)
        kind = PortKind::WaveRT;
    else
        return STATUS_INVALID_PARAMETER;
    auto* port = new CPort(kind);
    // The caller gets the first reference. The port cannot be registered until its Init has
    // succeeded.
    port->NonDelegatingAddRef();
    *OutPort = static_cast<IPortTopology*>(port);
    return STATUS_SUCCESS;
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown) {
    PAGED_CODE();
    AdapterExtension* adapter = AdapterOf(DeviceObject);
    CPort* port = PortOf(Unknown);
    // A null descriptor_ means the port was never initialised or has already let go of its
    // miniport, so there is nothing to register.
    if (!adapter || !Name || !*Name || !port || !port->descriptor_)
        return STATUS_INVALID_PARAMETER;
    std::u16string name(reinterpret_cast<const char16_t*>(Name));
    {
        std::lock_guard guard(state().lock);
        // A name has to be unique within its device, while two devices may use the same one. A
        // port can be registered only once, whatever the device or name.
        for (const auto& s : state().subdevices)
            if (s.device == DeviceObject && s.name == name)
                return STATUS_OBJECT_NAME_COLLISION;
            else if (s.port == port)
                return STATUS_INVALID_DEVICE_REQUEST;
    }
    Subdevice sub{DeviceObject, name, port, {}};
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, Name);
    const PCFILTER_DESCRIPTOR* d = port->descriptor_;
    NTSTATUS status = STATUS_SUCCESS;
    // One interface is registered per category, with the filter's name as reference string. A
    // descriptor without categories still registers the subdevice, just with no links.
    for (ULONG i = 0; i < d->CategoryCount && NT_SUCCESS(status); ++i) {
        UNICODE_STRING link{};
        status = IoRegisterDeviceInterface(adapter->pdo, &d->Categories[i], &reference, &link);
        if (!NT_SUCCESS(status))
            break;
        NTSTATUS enable = IoSetDeviceInterfaceState(&link, TRUE);
        if (!NT_SUCCESS(enable) && enable != STATUS_OBJECT_NAME_EXISTS)
            status = enable;
        // Length counts bytes, so it is divided by the character size: 80 bytes make 40
        // characters. The link is stored even if enabling failed, so the cleanup below covers it
        // too, and it is copied before the buffer is freed.
        sub.links.emplace_back(reinterpret_cast<const char16_t*>(link.Buffer), link.Length / sizeof(WCHAR));
        RtlFreeUnicodeString(&link);
    }
    if (!NT_SUCCESS(status)) {
        for (auto& link : sub.links) {
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(link.c_str()));
            IoSetDeviceInterfaceState(&text, FALSE);
        }
        return status;
    }
    // The registry's reference is taken once nothing can fail any more, which is why the error
    // path above has none to give back.
    port->NonDelegatingAddRef();
    port->name_ = name;
    std::lock_guard guard(state().lock);
    state().subdevices.push_back(std::move(sub));
    return STATUS_SUCCESS;
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin) {
    PAGED_CODE();
    CPort* from = PortOf(FromUnknown);
    CPort* to = PortOf(ToUnknown);
    if (!AdapterOf(DeviceObject) || !from || !to || !from->descriptor_ || !to->descriptor_)
        return STATUS_INVALID_PARAMETER;
    // Pins are numbered from zero, so a descriptor with four pins accepts 0 to 3.
    if (FromPin >= from->descriptor_->PinCount || ToPin >= to->descriptor_->PinCount)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(state().lock);
    // The duplicate test covers both ports and both pins but not the device. The same pin may take
    // part in several connections as long as the other end differs.
    for (const auto& c : state().connections)
        if (c.from == from && c.fromPin == FromPin && c.to == to && c.toPin == ToPin)
            return STATUS_OBJECT_NAME_COLLISION;
    state().connections.push_back({DeviceObject, from, FromPin, to, ToPin});
    return STATUS_SUCCESS;
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID PvContext) {
    AdapterExtension* adapter = AdapterOf(static_cast<PDEVICE_OBJECT>(PvContext));
    if (!Unknown || !adapter)
        return STATUS_INVALID_PARAMETER;
    PADAPTERPOWERMANAGEMENT power = nullptr;
    // The reference obtained here passes to the extension. The old object is released only after
    // this succeeds, so a failed call keeps the previous registration.
    NTSTATUS status = Unknown->QueryInterface(IID_IAdapterPowerManagement, reinterpret_cast<PVOID*>(&power));
    if (!NT_SUCCESS(status))
        return status;
    if (adapter->power)
        adapter->power->Release();
    adapter->power = power;
    return STATUS_SUCCESS;
}

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition) {
    PAGED_CODE();
    return NewRegistryKeyFor(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess,
                             static_cast<PDEVICE_OBJECT>(DeviceObject), ObjectAttributes, CreateOptions,
                             Disposition);
}

NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
    // Callers pass the functional device, but the property lookup needs the physical one. A null
    // device, or one that is not an adapter, ends with STATUS_INVALID_PARAMETER, which is also
    // what a port reports before Init has set its device.
    PDEVICE_OBJECT pdo = PhysicalDeviceOf(static_cast<PDEVICE_OBJECT>(DeviceObject));
    if (!pdo)
        return STATUS_INVALID_PARAMETER;
    return IoGetDeviceProperty(pdo, DeviceProperty, BufferLength, PropertyBuffer, ResultLength);
}

NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID, PDRMFORWARD DrmForward) {
    if (!DrmForward)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(state().lock);
    // Stores a copy of the structure, so the caller's may go away afterwards. Nothing is sent to a
    // device; ForwardedContents returns these records.
    state().forwarded.push_back({ContentId, *DrmForward});
    return STATUS_SUCCESS;
}

// Returns copies made under the lock, so the list stays usable while subdevices come and go. It
// holds no references to the ports.
std::vector<RegisteredFilter> pcmodel::detail::RegisteredFilters() {
    std::lock_guard guard(state().lock);
    std::vector<RegisteredFilter> out;
    for (const auto& s : state().subdevices)
        out.push_back({s.name, s.device, s.links});
    return out;
}

// ---- records ----

namespace pcmodel {

std::vector<GeneratedEvent> GeneratedEvents() {
    std::lock_guard guard(state().lock);
    return state().generated;
}

std::vector<ForwardedContent> ForwardedContents() {
    std::lock_guard guard(state().lock);
    return state().forwarded;
}

// Affects what every port's GetVersion returns from now on, including ports that already exist,
// until it is set again or Reset restores the default.
void SetPortClsVersion(DWORD version) {
    std::lock_guard guard(state().lock);
    state().version = version;
}

void Reset() {
    // The port pointers are saved before the list is cleared, because each entry stands for one
    // reference. They are released after the lock is dropped, since destroying a port also
    // releases its miniport.
    std::vector<CPort*> ports;
    {
        std::lock_guard guard(state().lock);
        for (auto& s : state().subdevices)
            ports.push_back(s.port);
        state().subdevices.clear();
        state().connections.clear();
        state().generated.clear();
        state().forwarded.clear();
        state().version = kVersionWin10;
    }
    for (CPort* port : ports)
        port->NonDelegatingRelease();
}

} // namespace pcmodel
