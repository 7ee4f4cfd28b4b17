// Port class: adapter registration, ports and miniports, subdevices, physical connections,
// power management, registry keys, events and the WaveRT stream interfaces.
#pragma once

#include "ks.h"
#include "stdunk.h"

// Port class's part of an adapter FDO's extension: 64 pointer-sized words.
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

// The address is a signed LARGE_INTEGER, so a limit given as QuadPart = -1 has every bit set and
// bounds nothing.
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef ULONGLONG ULONG64;

// Interface and class ids (values only need to be consistent inside the system).
#define TLV_PC_IID(name, n)                                                                                  \
    TLV_GUID(name, 0x7B2D0000 + (n), 0x5A17, 0x4C11, 0x9E, 0x3D, 0x50, 0x43, 0x4C, 0x53, 0x00, 0x01)
// n is added to the first GUID field and the rest stays the same: IID_IPort begins with 0x7B2D0001
// and CLSID_PortTopology with 0x7B2D0100. A number used twice would give two interfaces one id,
// and QueryInterface could not tell them apart.
TLV_PC_IID(IID_IPort, 1);
TLV_PC_IID(IID_IPortTopology, 2);
TLV_PC_IID(IID_IPortWaveCyclic, 3);
TLV_PC_IID(IID_IPortWaveRT, 4);
TLV_PC_IID(IID_IPortWaveRTStream, 5);
TLV_PC_IID(IID_IPortEvents, 6);
TLV_PC_IID(IID_IPortClsVersion, 7);
TLV_PC_IID(IID_IMiniport, 8);
TLV_PC_IID(IID_IMiniportTopology, 9);
TLV_PC_IID(IID_IMiniportWaveRT, 10);
TLV_PC_IID(IID_IMiniportWaveRTStream, 11);
TLV_PC_IID(IID_IMiniportWaveRTStreamNotification, 12);
TLV_PC_IID(IID_IMiniportWaveRTInputStream, 13);
TLV_PC_IID(IID_IMiniportWaveRTOutputStream, 14);
// Spelled out in full instead of being numbered, which leaves 15 free in the series.
TLV_GUID(IID_IAdapterPowerManagement, 0x793417D0, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9, 0x0A, 0xB1, 0xB0);
TLV_PC_IID(IID_IPowerNotify, 16);
TLV_PC_IID(IID_IRegistryKey, 17);
TLV_PC_IID(IID_IUnregisterSubdevice, 18);
TLV_PC_IID(IID_IUnregisterPhysicalConnection, 19);
TLV_PC_IID(IID_IMiniportAudioSignalProcessing, 20);
TLV_PC_IID(IID_IDrmAudioStream, 21);
TLV_PC_IID(IID_IResourceList, 22);
// Class ids start at 0x100, clear of the interface numbers below them, so new interfaces can be
// added without a collision.
TLV_PC_IID(CLSID_PortTopology, 0x100);
TLV_PC_IID(CLSID_PortWaveCyclic, 0x101);
TLV_PC_IID(CLSID_PortWaveRT, 0x102);

struct IResourceList : IUnknown {
    virtual ULONG NumberOfEntries() = 0;
};
typedef IResourceList* PRESOURCELIST;

// Descriptors.
struct _PCPROPERTY_REQUEST;
struct _PCEVENT_REQUEST;
// An item holds a handler and a request points back at its item, so the request structures are
// declared ahead to break the circle.
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(struct _PCPROPERTY_REQUEST* PropertyRequest);
typedef NTSTATUS (*PCPFNEVENT_HANDLER)(struct _PCEVENT_REQUEST* EventRequest);

// The item flags are the request verb bits themselves, so a verb can be checked against an item
// with a plain AND and no translation.
#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT

// Names one property by set and id, the verbs it takes and the function that serves them. Set is a
// pointer, so the GUID it names must live as long as the table.
typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    // Untyped, unlike the handlers of property and event items: the compiler does not check the
    // signature of what is stored here.
    PVOID Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM;

#define PCEVENT_ITEM_FLAG_ENABLE KSEVENT_TYPE_ENABLE
#define PCEVENT_ITEM_FLAG_ONESHOT KSEVENT_TYPE_ONESHOT
#define PCEVENT_ITEM_FLAG_BASICSUPPORT KSEVENT_TYPE_BASICSUPPORT

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNEVENT_HANDLER Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

// Three lists, each given as item size, count and pointer. The size is the step from one item to
// the next, and a list that is not used has count 0 and a null pointer.
typedef struct {
    ULONG PropertyItemSize;
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const PCMETHOD_ITEM* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const PCEVENT_ITEM* Events;
    ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

// The counts limit how many instances of the pin may be open. With 2 globally and 1 per filter, a
// second open on the same filter fails while one on another filter instance succeeds.
typedef struct {
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

// A node has no number of its own: its index in the filter's Nodes array is the id that
// connections and requests use.
typedef struct {
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    // May be null. The node's name is then looked up by its Type.
    const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

// All bits set, a value no node index reaches, so it can stand for the filter itself at either end
// of a connection.
#define KSFILTER_NODE ((ULONG)-1)
#define PCFILTER_NODE KSFILTER_NODE

// One directed link. Where a node field is KSFILTER_NODE, the pin beside it is a filter pin,
// otherwise a pin of that node: {KSFILTER_NODE, 0, 0, 1} leads from filter pin 0 into pin 1 of
// node 0.
typedef struct {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;

// The whole static shape of a filter. The miniport hands out a pointer to it, not a copy, so the
// descriptor and the arrays below it must stay in place while the filter exists.
typedef struct {
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    // Byte step between the entries of Pins; it has to be the size of the element type really used
    // there.
    ULONG PinSize;
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

// MajorTarget is the miniport (its IMiniportTopology or IMiniportWaveRT pointer), MinorTarget the
// IMiniportWaveRTStream of a pin instance (or null).
typedef struct _PCPROPERTY_REQUEST {
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    // Index into the filter's Nodes, or KSFILTER_NODE when the request is for the filter or a pin.
    ULONG Node;
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;
    // Size of what follows the fixed property header in the request, such as the pin number of a
    // filter property or the channel of a node property. A handler must check it before it reads
    // Instance.
    ULONG InstanceSize;
    PVOID Instance;
    // Capacity on entry, bytes written or needed on return. Zero on entry asks for the size,
    // answered with STATUS_BUFFER_OVERFLOW and the size needed.
    ULONG ValueSize;
    PVOID Value;
    PIRP Irp;
} PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;

// A handler sees ADD when a client enables the event and REMOVE when that enabling ends.
#define PCEVENT_VERB_NONE 0
#define PCEVENT_VERB_ADD 1
#define PCEVENT_VERB_REMOVE 2
#define PCEVENT_VERB_SUPPORT 4

typedef struct _PCEVENT_REQUEST {
    PUNKNOWN MajorTarget;
    PUNKNOWN MinorTarget;
    ULONG Node;
    const PCEVENT_ITEM* EventItem;
    // The client's enabled event. On ADD the handler passes it to
    // IPortEvents::AddEventToEventList, without which GenerateEventList has no entry to signal.
    PKSEVENT_ENTRY EventEntry;
    ULONG Verb;
    PIRP Irp;
} PCEVENT_REQUEST, *PPCEVENT_REQUEST;

// Device description a WaveRT miniport fills for its DMA needs.
typedef struct {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN Dma64BitAddresses;
    ULONG InterfaceType;
    ULONG MaximumLength;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

typedef struct {
    USHORT Size;
    USHORT Version;
    // Sixteen one-bit flags and the sixteen reserved bits fill one ULONG. A new flag must take its
    // bit from Reserved, or Address and what follows would move.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG Reserved : 16;
    ULONG Address;
    ULONG UINumber;
    // Indexed by SYSTEM_POWER_STATE, whose values run from 0 (unspecified) to 6 (shutdown).
    DEVICE_POWER_STATE DeviceState[7];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// Registry keys.
typedef enum {
    // These values travel as plain ULONG RegistryKeyType parameters, so the compiler will not
    // notice a number from elsewhere.
    DriverRegistryKey,
    HwProfileRegistryKey,
    DeviceRegistryKey,
    DeviceInterfaceRegistryKey,
    GeneralRegistryKey
} PC_REGISTRY_KEY_TYPE;

struct IRegistryKey : IUnknown {
    virtual NTSTATUS QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                              PULONG ResultLength) = 0;
    // The layout of the answer depends on the class asked for: KeyValuePartialInformation puts the
    // value's bytes at Data, after type and length.
    virtual NTSTATUS QueryValueKey(PUNICODE_STRING ValueName,
                                   KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                   PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) = 0;
    virtual NTSTATUS DeleteValueKey(PUNICODE_STRING ValueName) = 0;
    // Opens the sub key, creating it when missing.
    virtual NTSTATUS NewSubKey(IRegistryKey** SubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                               PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) = 0;
};
typedef IRegistryKey* PREGISTRYKEY;

// Ports.
struct IPort : IUnknown {
    // Must succeed before the port is registered as a subdevice. It asks the miniport for its
    // description, and a failure there becomes the result of Init.
    virtual NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                          PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) = 0;
    virtual NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                       PVOID PropertyBuffer, PULONG ResultLength) = 0;
    virtual NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                                    ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                                    PULONG Disposition) = 0;
};
typedef IPort* PPORT;

// The port interfaces add no methods. Being distinct types, they let a miniport's Init name the
// kind of port it needs and have the compiler check it.
struct IPortTopology : IPort {};
typedef IPortTopology* PPORTTOPOLOGY;
struct IPortWaveCyclic : IPort {};
typedef IPortWaveCyclic* PPORTWAVECYCLIC;
struct IPortWaveRT : IPort {};
typedef IPortWaveRT* PPORTWAVERT;

struct IPortEvents : IUnknown {
    // Called from an event handler for PCEVENT_VERB_ADD; later GenerateEventList calls look among
    // the entries added here.
    virtual void AddEventToEventList(PKSEVENT_ENTRY EventEntry) = 0;
    // Signals the matching entries. A null Set matches any set, and PinId or NodeId counts only
    // when the BOOL before it is TRUE.
    virtual void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                   ULONG NodeId) = 0;
};
typedef IPortEvents* PPORTEVENTS;

// Versions rise with the number, so "at least" can be tested with >=. GetVersion returns an
// unsigned DWORD, in which -1 is the largest value, so test for kVersionInvalid first.
#define kVersionInvalid (-1)
#define kVersionWin98 1
#define kVersionWinXP 5
#define kVersionWin7 9
#define kVersionWin8 10
#define kVersionWin81 11
#define kVersionWin10 12
struct IPortClsVersion : IUnknown {
    virtual DWORD GetVersion() = 0;
};
typedef IPortClsVersion* PPORTCLSVERSION;

// Page services for a stream's audio buffer. Pages are allocated, then mapped; they are unmapped
// with the address the mapping gave and the same MDL, and freed last.
struct IPortWaveRTStream : IUnknown {
    // HighAddress is the highest physical address the device can reach. Null is returned when no
    // pages can be had.
    virtual PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS HighAddress, SIZE_T TotalBytes) = 0;
    virtual PMDL AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                               SIZE_T TotalBytes) = 0;
    virtual PVOID MapAllocatedPages(PMDL MemoryDescriptorList, MEMORY_CACHING_TYPE CacheType) = 0;
    virtual void UnmapAllocatedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) = 0;
    virtual void FreePagesFromMdl(PMDL MemoryDescriptorList) = 0;
    virtual ULONG GetPhysicalPagesCount(PMDL MemoryDescriptorList) = 0;
};
typedef IPortWaveRTStream* PPORTWAVERTSTREAM;

// Miniports.
struct IMiniport : IUnknown {
    virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) = 0;
    // STATUS_NOT_IMPLEMENTED leaves the work to port class's default intersection. On success
    // ResultantFormatLength must not exceed OutputBufferLength, or the client gets
    // STATUS_BUFFER_TOO_SMALL.
    virtual NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                           PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                           PVOID ResultantFormat, PULONG ResultantFormatLength) = 0;
};
typedef IMiniport* PMINIPORT;

struct IMiniportTopology : IMiniport {
    virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) = 0;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

typedef struct {
    PVOID Register;
    ULONG Width;
    ULONGLONG Numerator;
    ULONGLONG Denominator;
    ULONG Accuracy;
} KSRTAUDIO_HWREGISTER, *PKSRTAUDIO_HWREGISTER;

struct IMiniportWaveRTStream : IUnknown {
    virtual NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) = 0;
    // States come one step at a time: going from STOP to RUN arrives as ACQUIRE, PAUSE, RUN, and
    // the way back in reverse.
    virtual NTSTATUS SetState(KSSTATE State) = 0;
    virtual NTSTATUS GetPosition(PKSAUDIO_POSITION Position) = 0;
    // ActualSize may differ from the request. The MDL returned here is the one later given to
    // FreeAudioBuffer.
    virtual NTSTATUS AllocateAudioBuffer(ULONG RequestedSize, PMDL* AudioBufferMdl, ULONG* ActualSize,
                                         ULONG* OffsetFromFirstPage, MEMORY_CACHING_TYPE* CacheType) = 0;
    virtual void FreeAudioBuffer(PMDL AudioBufferMdl, ULONG BufferSize) = 0;
    virtual void GetHWLatency(PKSRTAUDIO_HWLATENCY HwLatency) = 0;
    virtual NTSTATUS GetPositionRegister(PKSRTAUDIO_HWREGISTER Register) = 0;
    virtual NTSTATUS GetClockRegister(PKSRTAUDIO_HWREGISTER Register) = 0;
};
typedef IMiniportWaveRTStream* PMINIPORTWAVERTSTREAM;

// Extends the stream interface, so one pointer serves both ids in QueryInterface.
struct IMiniportWaveRTStreamNotification : IMiniportWaveRTStream {
    virtual NTSTATUS AllocateBufferWithNotification(ULONG NotificationCount, ULONG RequestedSize,
                                                    PMDL* AudioBufferMdl, ULONG* ActualSize,
                                                    ULONG* OffsetFromFirstPage,
                                                    MEMORY_CACHING_TYPE* CacheType) = 0;
    virtual void FreeBufferWithNotification(PMDL AudioBufferMdl, ULONG BufferSize) = 0;
    virtual NTSTATUS RegisterNotificationEvent(PKEVENT NotificationEvent) = 0;
    // Takes the same event pointer that was registered; it is how the stream finds the
    // registration.
    virtual NTSTATUS UnregisterNotificationEvent(PKEVENT NotificationEvent) = 0;
};
typedef IMiniportWaveRTStreamNotification* PMINIPORTWAVERTSTREAMNOTIFICATION;

// Packet interfaces stand beside the stream interface, not under it: they are reached by
// QueryInterface, and a stream may leave either out.
struct IMiniportWaveRTInputStream : IUnknown {
    virtual NTSTATUS GetReadPacket(ULONG* PacketNumber, DWORD* Flags, ULONG64* PerformanceCount,
                                   BOOL* MoreData) = 0;
};
typedef IMiniportWaveRTInputStream* PMINIPORTWAVERTINPUTSTREAM;

struct IMiniportWaveRTOutputStream : IUnknown {
    virtual NTSTATUS SetWritePacket(ULONG PacketNumber, DWORD Flags, ULONG EosPacketLength) = 0;
    virtual NTSTATUS GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION Position) = 0;
    virtual NTSTATUS GetPacketCount(ULONG* PacketCount) = 0;
};
typedef IMiniportWaveRTOutputStream* PMINIPORTWAVERTOUTPUTSTREAM;

struct IMiniportWaveRT : IMiniport {
    virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVERT Port) = 0;
    // The stream handed back carries a reference for the caller. A stream that keeps PortStream
    // takes its own reference on it.
    virtual NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream, ULONG Pin,
                               BOOLEAN Capture, PKSDATAFORMAT DataFormat) = 0;
    virtual NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION DeviceDescription) = 0;
};
typedef IMiniportWaveRT* PMINIPORTWAVERT;

struct IMiniportAudioSignalProcessing : IUnknown {
    virtual NTSTATUS GetModes(ULONG Pin, GUID* SignalProcessingModes, ULONG* NumSignalProcessingModes) = 0;
};

struct IDrmAudioStream : IUnknown {
    virtual NTSTATUS SetContentId(ULONG ContentId, PVOID DrmRights) = 0;
};

// Power.
struct IAdapterPowerManagement : IUnknown {
    // Returns nothing and so cannot refuse; a refusal belongs in QueryPowerChangeState.
    virtual void PowerChangeState(POWER_STATE NewState) = 0;
    virtual NTSTATUS QueryPowerChangeState(POWER_STATE NewStateQuery) = 0;
    virtual NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) = 0;
};
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

struct IPowerNotify : IUnknown {
    // Reaches a miniport that answers IID_IPowerNotify, without any registration.
    virtual void PowerChangeNotify(POWER_STATE PowerState) = 0;
};
typedef IPowerNotify* PPOWERNOTIFY;

// Run-time removal.
struct IUnregisterSubdevice : IUnknown {
    // Takes the filter's name, its device interfaces and the physical connections that end at it.
    virtual NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) = 0;
};
typedef IUnregisterSubdevice* PUNREGISTERSUBDEVICE;

struct IUnregisterPhysicalConnection : IUnknown {
    // Takes the same ends and pins as the registration; when no such connection exists the result
    // is STATUS_NOT_FOUND.
    virtual NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                  ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) = 0;
};
typedef IUnregisterPhysicalConnection* PUNREGISTERPHYSICALCONNECTION;

// Adapter functions.
typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// Installs port class dispatch for every major function and the add-device routine.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// Creates the FDO on the PDO's stack; its extension is DeviceExtensionSize bytes (at least
// PORT_CLASS_DEVICE_EXTENSION_SIZE; the first PORT_CLASS_DEVICE_EXTENSION_SIZE are port class's).
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// The end point for a driver's own dispatch routines: a routine that hooks a major function passes
// the IRP on here.
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS PcCompleteIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status);
// Gives a referenced port that still needs Init. The caller releases it, also when Init fails.
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
// Creates the filter under the name, with an interface for each of the miniport's categories.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown);
// From is the side the audio leaves. Both subdevices must be registered first.
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID PvContext);
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID SubDevice,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition);
NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength);
NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PDRMFORWARD DrmForward);
