/*
 * Creates, stacks and deletes device objects, and keeps the PnP identity and device interfaces of
 * physical devices. CreatePhysicalDevice makes the bottom device of a stack and records its
 * identity; drivers then create their own devices with IoCreateDevice and attach them above it.
 * Property queries and interface registration look the identity up by device pointer, while
 * opening a registry key first walks down to the bottom device. Stack links, driver device lists,
 * identities and interfaces share one mutex that is not recursive, so helpers ending in Locked
 * expect it held, and functions that take it themselves are called after it is released.
 */
#include "io_device.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "cm_registry.h"
#include "ex_pool.h"
#include "io_internal.h"
#include "io_irp.h"
#include "ke_context.h"

namespace {

constexpr ULONG kStringTag = POOL_TAG("Strg");
// Alignment of the parts that IoCreateDevice lays out in one block.
constexpr SIZE_T kAlign = 16;

OBJECT_TYPE g_deviceType{"Device", POOL_TAG("Devi"), nullptr};
// IoDeviceObjectType is a pointer to a pointer, so the type's address needs a variable of its own
// to point at.
POBJECT_TYPE g_deviceTypePointer = &g_deviceType;

struct Devices {
    std::mutex mutex; // device stacks, driver lists, identities and interfaces
    // Having an entry here is what makes a device a PDO for this code: CreatePhysicalDevice adds
    // it and IoDeleteDevice removes it.
    std::map<PDEVICE_OBJECT, kmodel::DeviceIdentity> identities;
    std::map<std::u16string, kmodel::DeviceInterface> interfaces; // by upper-case link
};

Devices& TheDevices() {
    // Allocated once and never destroyed, so it stays usable while other static objects are being
    // torn down at exit.
    static Devices& devices = *new Devices;
    return devices;
}

using kmodel::detail::UpperName;

void CheckIrql(const char* function, KIRQL highest) {
    kmodel::detail::CheckIrqlAtMost(function, highest);
}

// Next multiple of kAlign: 40 gives 55 / 16 * 16 = 48, and 48 stays 48.
SIZE_T RoundUp(SIZE_T value) {
    return (value + kAlign - 1) / kAlign * kAlign;
}

// Follows the upward links to the device with nothing attached, which may be the argument itself.
// The caller holds the Devices mutex, since attaching and detaching change these links.
PDEVICE_OBJECT TopLocked(PDEVICE_OBJECT device) {
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

// The same walk downwards through AttachedTo; in a stack built on a physical device it ends at the
// PDO. The caller holds the Devices mutex.
PDEVICE_OBJECT BottomLocked(PDEVICE_OBJECT device) {
    while (device->DeviceObjectExtension->AttachedTo != nullptr) {
        device = device->DeviceObjectExtension->AttachedTo;
    }
    return device;
}

// A string from paged pool with the Rtl tag, as RtlFreeUnicodeString expects.
NTSTATUS AllocateString(const std::u16string& text, PUNICODE_STRING out) {
    // Room for the terminator, which MaximumLength counts and Length does not: "AB" gives 6 bytes,
    // Length 4 and MaximumLength 6.
    SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kStringTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(buffer, text.c_str(), bytes);
    out->Buffer = buffer;
    out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    out->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

// Builds the REG_MULTI_SZ layout: each text with its terminator, then one more terminator for the
// list. "AB" and "C" become 6 characters, 12 bytes; an empty list becomes a single terminator, 2
// bytes.
std::vector<UCHAR> MultiString(const std::vector<std::u16string>& texts) {
    std::u16string joined;
    for (const auto& text : texts) {
        joined += text;
        joined += u'\0';
    }
    joined += u'\0';
    std::vector<UCHAR> bytes(joined.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), joined.data(), bytes.size());
    return bytes;
}

std::vector<UCHAR> SingleString(const std::u16string& text) {
    // The vector starts zeroed, so the two bytes left after the copy are the terminator.
    std::vector<UCHAR> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    return bytes;
}

// Returns a pointer into the map, or null for a device without an identity. It is good only while
// the caller holds the mutex, because IoDeleteDevice may erase the entry afterwards;
// DeviceRegistryPath therefore copies the identity.
const kmodel::DeviceIdentity* IdentityLocked(PDEVICE_OBJECT device) {
    auto& devices = TheDevices();
    auto it = devices.identities.find(device);
    return it == devices.identities.end() ? nullptr : &it->second;
}

// A bus driver without PnP or power routines of its own: what such a PDO does with the requests
// its function driver passes down (state changes succeed, other requests keep their status).
NTSTATUS DefaultBusPnp(PDEVICE_OBJECT, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_CAPABILITIES:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    // Read before completing, because the IRP may already be freed when IoCompleteRequest returns.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Ends any power request at the bottom of the stack with success. The constant is returned because
// the IRP may be gone after completion.
NTSTATUS DefaultBusPower(PDEVICE_OBJECT, PIRP irp) {
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

} // namespace

POBJECT_TYPE* IoDeviceObjectType = &g_deviceTypePointer;

// Creates one block that holds the device object, its system extension and the driver's own
// extension, in that order. The new device still carries DO_DEVICE_INITIALIZING, which its creator
// has to clear, as CreatePhysicalDevice does.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
    UNREFERENCED_PARAMETER(DeviceName);
    CheckIrql("IoCreateDevice", PASSIVE_LEVEL);
    if (DriverObject == nullptr || DeviceObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const SIZE_T deviceBytes = RoundUp(sizeof(DEVICE_OBJECT));
    const SIZE_T extensionBytes = RoundUp(sizeof(DEVOBJ_EXTENSION));
    // The first two parts are rounded up so that the part behind each starts at a multiple of 16
    // from the start of the block. One allocation means that the extensions live exactly as long
    // as the device object.
    PVOID body = kmodel::CreateObject(&g_deviceType, deviceBytes + extensionBytes + DeviceExtensionSize);
    if (body == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* device = static_cast<PDEVICE_OBJECT>(body);
    auto* base = static_cast<char*>(body);
    device->Type = 3;
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    device->DriverObject = DriverObject;
    device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    device->Characteristics = DeviceCharacteristics;
    device->DeviceType = DeviceType;
    // A device alone needs one IRP stack location; IoAttachDeviceToDeviceStack raises this when
    // the device goes on top of others.
    device->StackSize = 1;
    device->DeviceObjectExtension = reinterpret_cast<PDEVOBJ_EXTENSION>(base + deviceBytes);
    device->DeviceObjectExtension->Type = 13;
    device->DeviceObjectExtension->Size = sizeof(DEVOBJ_EXTENSION);
    device->DeviceObjectExtension->DeviceObject = device;
    // Null without a driver extension, so that nobody gets a pointer just past the block.
    device->DeviceExtension = DeviceExtensionSize != 0 ? base + deviceBytes + extensionBytes : nullptr;
    {
        std::lock_guard<std::mutex> guard(TheDevices().mutex);
        // Pushed at the head, so a driver's list runs from the newest device to the oldest.
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

// Takes the device out of its driver's list, forgets its identity and interfaces, and then drops a
// reference. The memory can outlive this call while others, such as callers of
// IoGetAttachedDeviceReference, still hold references.
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    CheckIrql("IoDeleteDevice", PASSIVE_LEVEL);
    {
        auto& devices = TheDevices();
        std::lock_guard<std::mutex> guard(devices.mutex);
        // The device below would keep an AttachedDevice pointer to the deleted one, so
        // IoDetachDevice has to come first.
        if (DeviceObject->DeviceObjectExtension->AttachedTo != nullptr) {
            kmodel::Violation("IoDeleteDevice of a device still attached to a lower device");
        }
        // Walks the links rather than the devices, so that removing the head of the list needs no
        // case of its own.
        PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != DeviceObject) {
            link = &(*link)->NextDevice;
        }
        if (*link == nullptr) {
            kmodel::Violation("IoDeleteDevice of a device its driver does not have");
        } else {
            *link = DeviceObject->NextDevice;
        }
        // Both maps hold bare device pointers. An entry left behind would describe a later device
        // that happened to get the same address.
        devices.identities.erase(DeviceObject);
        for (auto it = devices.interfaces.begin(); it != devices.interfaces.end();) {
            it = it->second.pdo == DeviceObject ? devices.interfaces.erase(it) : std::next(it);
        }
    }
    // Done after the mutex is released, as this may be the last reference and start the object's
    // destruction.
    ObDereferenceObject(DeviceObject);
}

// Puts SourceDevice on top of the stack that TargetDevice belongs to, and returns the device
// directly below it, which is TargetDevice only when nothing was attached there before. The caller
// should send requests down to the returned device.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    CheckIrql("IoAttachDeviceToDeviceStack", PASSIVE_LEVEL);
    std::lock_guard<std::mutex> guard(TheDevices().mutex);
    // A device that already has a neighbour above or below is refused; linking it again would cut
    // the existing stack apart.
    if (SourceDevice->DeviceObjectExtension->AttachedTo != nullptr ||
        SourceDevice->AttachedDevice != nullptr) {
        kmodel::Violation("IoAttachDeviceToDeviceStack of a device already in a stack");
        return nullptr;
    }
    PDEVICE_OBJECT top = TopLocked(TargetDevice);
    top->AttachedDevice = SourceDevice;
    SourceDevice->DeviceObjectExtension->AttachedTo = top;
    // One more location than the device below needs: a PDO has 1, the function device on it 2 and
    // a filter above that 3. An IRP allocated with the top's StackSize thus has a location for
    // each device on its way down.
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// Takes the lower device of the pair, the one that IoAttachDeviceToDeviceStack returned, and
// clears the link on both sides.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    CheckIrql("IoDetachDevice", PASSIVE_LEVEL);
    std::lock_guard<std::mutex> guard(TheDevices().mutex);
    PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
    if (above == nullptr) {
        kmodel::Violation("IoDetachDevice of a device with nothing attached");
        return;
    }
    above->DeviceObjectExtension->AttachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

// Takes no reference, so the result is good only as long as something else keeps the stack
// together. IoGetAttachedDeviceReference is the variant for callers without that guarantee.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<std::mutex> guard(TheDevices().mutex);
    return TopLocked(DeviceObject);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    CheckIrql("IoGetAttachedDeviceReference", DISPATCH_LEVEL);
    std::lock_guard<std::mutex> guard(TheDevices().mutex);
    PDEVICE_OBJECT top = TopLocked(DeviceObject);
    // Taken while the mutex is still held. IoDeleteDevice needs the same mutex before it drops its
    // reference, so it cannot slip in between finding the top and referencing it.
    ObReferenceObject(top);
    return top;
}

// Derives the link name from the PDO's instance ID, records the interface as disabled and returns
// the name in a new string that the caller frees. The name depends only on instance, class and
// reference string, so registering again yields the same link.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
    CheckIrql("IoRegisterDeviceInterface", PASSIVE_LEVEL);
    if (InterfaceClassGuid == nullptr || SymbolicLinkName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string link;
    {
        auto& devices = TheDevices();
        std::lock_guard<std::mutex> guard(devices.mutex);
        const kmodel::DeviceIdentity* identity = IdentityLocked(PhysicalDeviceObject);
        if (identity == nullptr) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        std::u16string instance = identity->instanceId;
        for (auto& c : instance) {
            if (c == u'\\') {
                c = u'#';
            }
        }
        std::u16string reference = kmodel::ToU16(ReferenceString);
        link = u"\\??\\" + instance + u"#" + kmodel::GuidText(*InterfaceClassGuid);
        if (!reference.empty()) {
            link += u"\\" + reference;
        }
        auto key = UpperName(link);
        // An existing entry is left alone, so registering again does not disable an interface that
        // is already enabled.
        if (devices.interfaces.count(key) == 0) {
            devices.interfaces[key] =
                kmodel::DeviceInterface{link, *InterfaceClassGuid, reference, PhysicalDeviceObject, false};
        }
    }
    return AllocateString(link, SymbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    CheckIrql("IoSetDeviceInterfaceState", PASSIVE_LEVEL);
    auto& devices = TheDevices();
    std::lock_guard<std::mutex> guard(devices.mutex);
    auto it = devices.interfaces.find(UpperName(kmodel::ToU16(SymbolicLinkName)));
    if (it == devices.interfaces.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    bool enable = Enable != FALSE;
    // Asking for the state the interface already has is reported and changes nothing: a second
    // enable gives STATUS_OBJECT_NAME_EXISTS, a second disable STATUS_OBJECT_NAME_NOT_FOUND.
    if (it->second.enabled == enable) {
        return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    it->second.enabled = enable;
    return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    CheckIrql("IoGetDeviceProperty", PASSIVE_LEVEL);
    // The property is built here under the mutex, so that the caller's buffers are written after
    // it is released.
    std::vector<UCHAR> data;
    {
        std::lock_guard<std::mutex> guard(TheDevices().mutex);
        const kmodel::DeviceIdentity* identity = IdentityLocked(DeviceObject);
        if (identity == nullptr) {
            kmodel::Violation("IoGetDeviceProperty of a device that is not a PDO");
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        switch (DeviceProperty) {
        case DevicePropertyHardwareID:
            data = MultiString(identity->hardwareIds);
            break;
        case DevicePropertyCompatibleIDs:
            data = MultiString(identity->compatibleIds);
            break;
        case DevicePropertyDeviceDescription:
            data = SingleString(identity->description);
            break;
        case DevicePropertyDriverKeyName:
            data = SingleString(identity->driverKey);
            break;
        default:
            return STATUS_INVALID_PARAMETER;
        }
    }
    // Set before the size check, so a caller can ask with a length of 0, get
    // STATUS_BUFFER_TOO_SMALL and learn how many bytes to allocate.
    if (ResultLength != nullptr) {
        *ResultLength = static_cast<ULONG>(data.size());
    }
    if (BufferLength < data.size() || (PropertyBuffer == nullptr && !data.empty())) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(PropertyBuffer, data.data(), data.size());
    return STATUS_SUCCESS;
}

// Accepts any device of a stack and opens the key of the PDO at its bottom. The key is created
// first if needed, so opening does not depend on an earlier writer.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DevInstRegKey) {
    CheckIrql("IoOpenDeviceRegistryKey", PASSIVE_LEVEL);
    PDEVICE_OBJECT pdo;
    {
        std::lock_guard<std::mutex> guard(TheDevices().mutex);
        pdo = BottomLocked(DeviceObject);
    }
    // Called after the mutex is released, because DeviceRegistryPath locks it again. An empty path
    // means that the bottom device has no identity or the key type is unknown.
    std::u16string path = kmodel::DeviceRegistryPath(pdo, DevInstKeyType);
    if (path.empty()) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!kmodel::RegistryCreateKey(path)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    UNICODE_STRING name;
    // The name borrows the characters of path, which therefore has to live until ZwOpenKey
    // returns.
    name.Buffer = const_cast<PWSTR>(path.c_str());
    name.Length = static_cast<USHORT>(path.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(DevInstRegKey, DesiredAccess, &attributes);
}

namespace kmodel {

// The driver object, its extension and its name come from operator new and not from pool, so pool
// fault injection does not reach them and DeleteDriverObject must release them. The dispatch table
// starts out null.
PDRIVER_OBJECT CreateDriverObject(const std::u16string& name) {
    auto* driver = new DRIVER_OBJECT{};
    driver->Type = 4;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = new DRIVER_EXTENSION{};
    driver->DriverExtension->DriverObject = driver;
    auto* text = new WCHAR[name.size() + 1];
    std::memcpy(text, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    driver->DriverName.Buffer = text;
    driver->DriverName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    // The two extra bytes are the terminator copied above.
    driver->DriverName.MaximumLength = static_cast<USHORT>(driver->DriverName.Length + 2);
    return driver;
}

VOID DeleteDriverObject(PDRIVER_OBJECT driver) {
    if (driver->DeviceObject != nullptr) {
        Violation("a driver object deleted while it still has devices");
    }
    // Frees the array from CreateDriverObject, so DriverName.Buffer must still point to it.
    delete[] driver->DriverName.Buffer;
    delete driver->DriverExtension;
    delete driver;
}

// A ready identity for one USB device, with the more specific hardware ID first. Compatible IDs
// and description keep their defaults.
DeviceIdentity SampleUsbIdentity() {
    DeviceIdentity identity;
    identity.hardwareIds = {u"USB\\VID_1234&PID_5678&REV_0100", u"USB\\VID_1234&PID_5678"};
    identity.instanceId = u"USB\\VID_1234&PID_5678\\5&1a2b&0&1";
    identity.driverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003";
    return identity;
}

PDEVICE_OBJECT CreatePhysicalDevice(PDRIVER_OBJECT busDriver, const DeviceIdentity& identity) {
    // Only missing routines are filled in, so a bus driver that handles PnP or power itself keeps
    // its own. Both must be set before requests reach the PDO, or IofCallDriver would fail them
    // with STATUS_INVALID_DEVICE_REQUEST.
    if (busDriver->MajorFunction[IRP_MJ_PNP] == nullptr) {
        busDriver->MajorFunction[IRP_MJ_PNP] = DefaultBusPnp;
    }
    if (busDriver->MajorFunction[IRP_MJ_POWER] == nullptr) {
        busDriver->MajorFunction[IRP_MJ_POWER] = DefaultBusPower;
    }
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(busDriver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo))) {
        return nullptr;
    }
    pdo->Flags = (pdo->Flags & ~ULONG(DO_DEVICE_INITIALIZING)) | DO_BUS_ENUMERATED_DEVICE;
    {
        std::lock_guard<std::mutex> guard(TheDevices().mutex);
        // Has to be stored before DeviceRegistryPath is called below, which finds the driver key
        // through this entry.
        TheDevices().identities[pdo] = identity;
    }
    // An enumerated device has its instance key and its driver's software key.
    RegistryCreateKey(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\" + identity.instanceId);
    if (!identity.driverKey.empty()) {
        RegistryCreateKey(DeviceRegistryPath(pdo, PLUGPLAY_REGKEY_DRIVER));
    }
    return pdo;
}

// Builds the registry path for a PDO, or an empty string without an identity or for an unknown key
// type. A device key normally ends in Enum\instance\Device Parameters; with the hardware profile
// flag the path goes through the current profile and ends at the instance. A driver key ends in
// Control\Class\driverKey.
std::u16string DeviceRegistryPath(PDEVICE_OBJECT pdo, ULONG keyType) {
    DeviceIdentity identity;
    {
        std::lock_guard<std::mutex> guard(TheDevices().mutex);
        const DeviceIdentity* found = IdentityLocked(pdo);
        if (found == nullptr) {
            return {};
        }
        identity = *found;
    }
    std::u16string base = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet";
    bool profile = (keyType & PLUGPLAY_REGKEY_CURRENT_HWPROFILE) != 0;
    if (profile) {
        base += u"\\Hardware Profiles\\Current\\System\\CurrentControlSet";
    }
    // The profile flag is removed first, so that the cases compare the key type alone.
    switch (keyType & ~ULONG(PLUGPLAY_REGKEY_CURRENT_HWPROFILE)) {
    case PLUGPLAY_REGKEY_DEVICE:
        return base + u"\\Enum\\" + identity.instanceId + (profile ? u"" : u"\\Device Parameters");
    case PLUGPLAY_REGKEY_DRIVER:
        return base + u"\\Control\\Class\\" + identity.driverKey;
    default:
        return {};
    }
}

// Returns copies ordered by upper-case link, so callers can look through them without the mutex
// while drivers change the originals.
std::vector<DeviceInterface> DeviceInterfaces() {
    std::lock_guard<std::mutex> guard(TheDevices().mutex);
    std::vector<DeviceInterface> list;
    for (const auto& [key, entry] : TheDevices().interfaces) {
        list.push_back(entry);
    }
    return list;
}

// False for an unknown link as well as for a disabled interface; upper and lower case count as
// equal.
bool IsDeviceInterfaceEnabled(const std::u16string& symbolicLink) {
    std::lock_guard<std::mutex> guard(TheDevices().mutex);
    auto it = TheDevices().interfaces.find(UpperName(symbolicLink));
    return it != TheDevices().interfaces.end() && it->second.enabled;
}

std::u16string GuidText(const GUID& guid) {
    // The text takes 38 characters, 32 digits, 4 hyphens and 2 braces, and the terminator makes
    // 39.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return FromUtf8(text);
}

} // namespace kmodel
