/*
 * Registers the driver with port class and then puts its own dispatch routines in front, so that
 * requests on the ASIO interface's file are served here and other requests go on to port class.
 * AddDevice fills the adapter extension, StartDevice builds the device object with a topology
 * subdevice and one wave subdevice per stream engine, and DispatchPnp takes them down again. The
 * extension carries the state between these calls: the lower device, the interface links with
 * their flags, and the device object, which stays null until a start has succeeded. The adapter's
 * device mutex covers building and removing subdevices and the extension's release of the device.
 */
#include "Adapter.h"

#include "AsioPrivate.h"
#include "MiniportPrivate.h"
#include "PoolAlloc.h"
#include "TopologyMiniport.h"
#include "UsbAudioDevice.h"
#include "WaveRTMiniport.h"

namespace {

// Windows XP's programming interface.
constexpr ULONG kNtDdiWinXp = 0x05010000;
constexpr ULONG kTempTagAdapter = POOL_TAG("Temp");

// These strings own no memory: DriverEntry points them at literals. The reference strings are
// registered without a backslash, while the file name of an opened interface begins with one,
// hence the separate file name strings.
UNICODE_STRING AsioReference;
UNICODE_STRING EnumReference;
UNICODE_STRING EnumFileName;

AdapterExtension* ExtensionOf(PDEVICE_OBJECT deviceObject) {
    return GetAdapterExtension(deviceObject);
}

// Takes the adapter's device mutex for a scope.
class DeviceMutexScope {
public:
    DeviceMutexScope() { AdapterDeviceMutex().Lock(); }
    ~DeviceMutexScope() { AdapterDeviceMutex().Unlock(); }
    // A copy would unlock the mutex a second time when destroyed.
    DeviceMutexScope(const DeviceMutexScope&) = delete;
    DeviceMutexScope& operator=(const DeviceMutexScope&) = delete;
};

// The port class version through a WaveCyclic port made only to ask it.
bool PortClsVersionSufficient() {
    PPORT port = nullptr;
    if (!NT_SUCCESS(PcNewPort(&port, CLSID_PortWaveCyclic))) {
        return false;
    }
    IPortClsVersion* version = nullptr;
    bool sufficient = false;
    // A port without the version interface leaves the answer at false, which makes StartDevice
    // fail.
    if (NT_SUCCESS(port->QueryInterface(IID_IPortClsVersion, reinterpret_cast<PVOID*>(&version)))) {
        sufficient = version->GetVersion() >= kMinimumPortClsVersion;
        version->Release();
    }
    port->Release();
    return sufficient;
}

// Every engine in order leaves its wave subdevice; a failure ends the walk.
void RemoveWaveSubdevices(PDEVICE_OBJECT deviceObject, PDEVICECOMMON device, bool log) {
    PUNKNOWN unknown = nullptr;
    if (!NT_SUCCESS(device->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)))) {
        return;
    }
    DeviceMutexScope scope;
    // The loop has no count of its own: GetStreamEngine failing for an index past the last engine
    // ends it.
    for (ULONG i = 0;; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(device->GetStreamEngine(i, &engine))) {
            break;
        }
        if (!NT_SUCCESS(engine->RemoveWaveSubdevice(deviceObject, nullptr, unknown))) {
            if (log) {
                DbgPrint("Remove Miniport Failed StreamEngine ulIdx = %d\n", i);
            }
            break;
        }
    }
    unknown->Release();
}

// The flag makes a second call harmless, as when a surprise removal is followed by the remove
// request.
void DisableInterface(PUNICODE_STRING link, BOOLEAN* enabled) {
    if (*enabled) {
        IoSetDeviceInterfaceState(link, FALSE);
        *enabled = FALSE;
    }
}

// IoRegisterDeviceInterface allocated the string. It must be freed after DisableInterface, which
// still needs the name.
void FreeInterfaceLink(PUNICODE_STRING link, BOOLEAN* registered) {
    if (*registered) {
        RtlFreeUnicodeString(link);
        *registered = FALSE;
    }
}

// Port class takes over the request here, so callers must not touch the IRP afterwards.
NTSTATUS PassToPortClass(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return PcDispatchIrp(deviceObject, irp);
}

// The file object of a create, close or device-control request names the ASIO interface.
bool IsAsioRequest(PIO_STACK_LOCATION stack) {
    // The name is compared without regard to case. Requests without a file object count as not
    // ASIO.
    return stack->FileObject != nullptr && RtlEqualUnicodeString(&stack->FileObject->FileName, &AsioFileName, TRUE);
}

// On success the caller owns a reference and must release it. Before a successful start there is
// no device to ask, and the result is an error with a null pointer.
NTSTATUS QueryAsio(AdapterExtension* extension, PASIOPRIVATE* asio) {
    *asio = nullptr;
    if (extension->Device == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return extension->Device->QueryInterface(IID_IAsioPrivate, reinterpret_cast<PVOID*>(asio));
}

// Wakes the device for a request with a stack location and answers that location when the
// request is for the ASIO interface; null sends the request on to port class.
PIO_STACK_LOCATION AsioRequestStack(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack == nullptr) {
        return nullptr;
    }
    AdapterExtension* extension = ExtensionOf(deviceObject);
    // The device is woken for requests that go on to port class too, not just for ASIO ones.
    // Before the first successful start there is nothing to wake.
    if (extension->Device != nullptr) {
        extension->Device->EnsureAwake();
    }
    return IsAsioRequest(stack) ? stack : nullptr;
}

// The create and close hooks: ASIO requests open or close an ASIO client, all else goes to port
// class.
NTSTATUS DispatchCreateOrClose(PDEVICE_OBJECT deviceObject, PIRP irp, bool create) {
    PIO_STACK_LOCATION stack = AsioRequestStack(deviceObject, irp);
    if (stack == nullptr) {
        return PassToPortClass(deviceObject, irp);
    }
    AdapterExtension* extension = ExtensionOf(deviceObject);
    PASIOPRIVATE asio = nullptr;
    NTSTATUS status = QueryAsio(extension, &asio);
    if (NT_SUCCESS(status)) {
        // The file object identifies the client: open, cleanup and close each pass it on.
        status = create ? asio->OpenAsioClient(stack->FileObject) : asio->CloseAsioClient(stack->FileObject);
        asio->Release();
    }
    // Whatever went wrong, the caller sees the one status STATUS_UNSUCCESSFUL.
    if (!NT_SUCCESS(status)) {
        status = STATUS_UNSUCCESSFUL;
        irp->IoStatus.Status = status;
    }
    // The IRP may be gone once completed, so the status is returned from the local variable.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

UNICODE_STRING AsioFileName;

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    PAGED_CODE();
    // The names are set before port class can call AddDevice or a request can be compared with
    // them.
    RtlInitUnicodeString(&AsioReference, u"DVASIOPrivateInterface");
    RtlInitUnicodeString(&AsioFileName, u"\\DVASIOPrivateInterface");
    RtlInitUnicodeString(&EnumReference, u"DVEnumPrivateInterface");
    RtlInitUnicodeString(&EnumFileName, u"\\DVEnumPrivateInterface");
    // Checked before anything is registered, so there is nothing to undo on this return.
    if (!RtlIsNtDdiVersionAvailable(kNtDdiWinXp)) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = PcInitializeAdapterDriver(driverObject, registryPath, AddDevice);
    if (NT_SUCCESS(status)) {
        // Must follow PcInitializeAdapterDriver, which fills the dispatch table itself and would
        // overwrite these entries. The entries not replaced here stay with port class.
        driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
        driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
        driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
        driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
        driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    }
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) {
    PAGED_CODE();
    // Taken before port class attaches its own device object, while the top of the stack is still
    // the device below this driver. The reference is held until the remove request.
    PDEVICE_OBJECT lower = IoGetAttachedDeviceReference(physicalDevice);
    NTSTATUS status = PcAddAdapterDevice(driverObject, physicalDevice, StartDevice, kMaxSubdevices,
                                         kAdapterExtensionSize);
    if (!NT_SUCCESS(status)) {
        // No device is left to drop it at removal.
        ObDereferenceObject(lower);
        return status;
    }
    // The top of the stack is now the new functional device. This call takes no reference, unlike
    // the one above.
    PDEVICE_OBJECT functional = IoGetAttachedDevice(physicalDevice);
    AdapterExtension* extension = ExtensionOf(functional);
    // Clears the flags, the name counters and the device pointer, on which the dispatch routines
    // rely before the first start.
    RtlZeroMemory(extension, sizeof(*extension));
    extension->LowerDevice = lower;
    extension->FunctionalDevice = functional;
    extension->PhysicalDevice = physicalDevice;
    if (NT_SUCCESS(IoRegisterDeviceInterface(physicalDevice, &DVEnumPrivateInterface, &EnumReference,
                                             &extension->EnumInterfaceLink))) {
        // The flag tells removal that there is a link string to free.
        extension->EnumInterfaceRegistered = TRUE;
    }
    status = IoRegisterDeviceInterface(physicalDevice, &DVASIOPrivateInterface, &AsioReference,
                                       &extension->AsioInterfaceLink);
    if (NT_SUCCESS(status)) {
        extension->AsioInterfaceRegistered = TRUE;
    }
    return status;
}

// Each step runs only while the status is good, and the releases at the end are shared by success
// and failure, so a new step needs no cleanup path of its own.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, REFCLSID portClassId, REFCLSID miniportClassId,
                          PFNCREATEMINIPORT createMiniport, PUNKNOWN adapter, PUNKNOWN* outPort,
                          PUNKNOWN* outMiniport) {
    PAGED_CODE();
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICECOMMON device = nullptr;
    // Serves as a check that the adapter is a device object of this driver, and the reference
    // keeps it alive during the call.
    NTSTATUS status = adapter->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&device));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PPORT port = nullptr;
    PUNKNOWN miniport = nullptr;
    PMINIPORTPRIVATE miniportPrivate = nullptr;
    status = PcNewPort(&port, portClassId);
    if (NT_SUCCESS(status) && createMiniport == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status)) {
        status = createMiniport(&miniport, miniportClassId, nullptr, NonPagedPoolNx);
    }
    if (NT_SUCCESS(status)) {
        // The port must be bound to its miniport before it is registered, since registration
        // exposes it to the system.
        status = port->Init(deviceObject, irp, miniport, adapter, nullptr);
    }
    PCWSTR name = nullptr;
    if (NT_SUCCESS(status)) {
        status = miniport->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&miniportPrivate));
    }
    if (NT_SUCCESS(status)) {
        status = miniportPrivate->GetSubdeviceName(&name);
    }
    if (NT_SUCCESS(status)) {
        status = PcRegisterSubdevice(deviceObject, const_cast<PWSTR>(name), port);
    }
    if (NT_SUCCESS(status)) {
        // The port goes out with a reference of its own, which the caller must release.
        if (outPort != nullptr) {
            port->AddRef();
            *outPort = port;
        }
        // The miniport goes out without a reference: the caller must not release it and may use it
        // only as long as the port lives.
        if (outMiniport != nullptr) {
            *outMiniport = miniport;
        }
    }
    // After a success the registered port stays with port class and holds its miniport, so the
    // local references can go.
    if (miniportPrivate != nullptr) {
        miniportPrivate->Release();
    }
    if (port != nullptr) {
        port->Release();
    }
    if (miniport != nullptr) {
        miniport->Release();
    }
    device->Release();
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList) {
    PAGED_CODE();
    AdapterExtension* extension = ExtensionOf(deviceObject);
    // Asked before anything is created, so an insufficient version needs no cleanup.
    if (!PortClsVersionSufficient()) {
        return STATUS_UNSUCCESSFUL;
    }
    PDEVICECOMMON device = nullptr;
    // This reference belongs to the function and is dropped at its end on success and failure
    // alike.
    NTSTATUS status = CreateUsbAudioDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PWSTR name = nullptr;
    PUNKNOWN topologyPort = nullptr;
    PUNKNOWN topologyMiniport = nullptr;
    status = device->Init(resourceList, deviceObject, extension->LowerDevice, extension->PhysicalDevice);
    if (NT_SUCCESS(status)) {
        status = PcRegisterAdapterPowerManagement(device, deviceObject);
    }
    if (NT_SUCCESS(status)) {
        name = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kNameBufferBytes, kTempTagAdapter));
        status = name != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    bool asioCapable = false;
    if (NT_SUCCESS(status)) {
        // The mutex is held for building the subdevices only; it is released at the end of this
        // block, before the device is started.
        DeviceMutexScope scope;
        // The topology comes first because every engine is then connected to its port and
        // miniport.
        status = InstallSubdevice(deviceObject, irp, CLSID_PortTopology, CLSID_PortTopology, CreateTopologyMiniport,
                                  device, &topologyPort, &topologyMiniport);
        for (ULONG i = 0, n = device->GetStreamEngineCount(); NT_SUCCESS(status) && i < n; ++i) {
            PSTREAMENGINE engine = nullptr;
            status = device->GetStreamEngine(i, &engine);
            if (!NT_SUCCESS(status)) {
                break;
            }
            const bool render = engine->GetEngineType() == 0;
            ULONG type = engine->GetTerminalPinType();
            // The type indexes both the name counters and the prefix table, so a value outside the
            // table falls back to entry 0.
            if (type >= kSubdeviceNamePrefixCount) {
                type = 0; // no recognised terminal
            }
            // Counted per direction and terminal type: the first two outputs of a type end in
            // Out00 and Out01, while its first input ends in In00. The counters live in the
            // extension and are not reset here, so a later start goes on from the old numbers.
            UCHAR& counter = render ? extension->RenderNameCounters[type] : extension->CaptureNameCounters[type];
            const ULONG number = counter++;
            status = RtlStringCbPrintfW(name, (kSubdeviceNameChars + 1) * sizeof(WCHAR),
                                        render ? u"%sOut%02d" : u"%sIn%02d", SubdeviceNamePrefixes[type], number);
            if (status == STATUS_BUFFER_OVERFLOW) {
                status = STATUS_SUCCESS; // cut at the longest name
            }
            if (NT_SUCCESS(status)) {
                // Name, miniport factory and topology are handed over first, since
                // UpdateWaveSubdevice then installs the subdevice with them.
                status = engine->SetName(name);
            }
            if (NT_SUCCESS(status)) {
                status = engine->SetWaveSubdeviceInfo(CreateWaveRTMiniport, CLSID_PortWaveRT);
            }
            if (NT_SUCCESS(status)) {
                status = engine->SetTopology(static_cast<PPORT>(topologyPort), topologyMiniport);
            }
            if (NT_SUCCESS(status)) {
                status = engine->UpdateWaveSubdevice(deviceObject, irp, device);
                if (!NT_SUCCESS(status)) {
                    DbgPrint("StartDevice: the wave subdevice of engine %u failed: 0x%X\n", i, status);
                }
            }
            if (NT_SUCCESS(status)) {
                EngineInfo info{};
                device->GetDeviceInfo(i, &info);
                // One capable engine is enough for the whole device to offer ASIO.
                asioCapable = asioCapable || (info.Words[kEngineInfoFlagsWord] & kEngineInfoAsioCapable) != 0;
            }
        }
    }
    if (NT_SUCCESS(status)) {
        status = device->Start();
    }
    if (NT_SUCCESS(status) && asioCapable) {
        // Only a device object that serves the ASIO requests offers the interface.
        PASIOPRIVATE asio = nullptr;
        // Only asks whether the interface is there; the reference is given back at once.
        if (NT_SUCCESS(device->QueryInterface(IID_IAsioPrivate, reinterpret_cast<PVOID*>(&asio)))) {
            asio->Release();
            // Failing to enable the ASIO interface does not fail the start, whereas the private
            // enumeration interface below must come up.
            if (NT_SUCCESS(IoSetDeviceInterfaceState(&extension->AsioInterfaceLink, TRUE))) {
                extension->AsioInterfaceEnabled = TRUE;
            }
        }
    }
    if (NT_SUCCESS(status)) {
        status = IoSetDeviceInterfaceState(&extension->EnumInterfaceLink, TRUE);
        if (NT_SUCCESS(status)) {
            extension->EnumInterfaceEnabled = TRUE;
        }
    }
    if (NT_SUCCESS(status)) {
        // The extension gets its own reference only when everything has succeeded. A failed start
        // leaves the pointer as it was.
        device->AddRef();
        extension->Device = device;
    }
    // Drops the creation reference. After a success the extension's reference keeps the device
    // alive until the remove request.
    device->Release();
    if (name != nullptr) {
        ExFreePoolWithTag(name, kTempTagAdapter);
    }
    // Only the port is released, as InstallSubdevice lends the topology miniport without a
    // reference.
    if (topologyPort != nullptr) {
        topologyPort->Release();
    }
    return status;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return DispatchCreateOrClose(deviceObject, irp, true);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return DispatchCreateOrClose(deviceObject, irp, false);
}

// The last handle of an ASIO client's file goes (in its process, also when the process ends):
// its buffers are unmapped there.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = AsioRequestStack(deviceObject, irp);
    if (stack == nullptr) {
        return PassToPortClass(deviceObject, irp);
    }
    PASIOPRIVATE asio = nullptr;
    if (NT_SUCCESS(QueryAsio(ExtensionOf(deviceObject), &asio))) {
        asio->CleanupAsioClient(stack->FileObject);
        asio->Release();
    }
    // A cleanup reports success whether or not the ASIO interface could be reached.
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = AsioRequestStack(deviceObject, irp);
    if (stack == nullptr) {
        return PassToPortClass(deviceObject, irp);
    }
    AdapterExtension* extension = ExtensionOf(deviceObject);
    // No bytes are returned unless ServeAsioRequest sets a count.
    irp->IoStatus.Information = 0;
    PASIOPRIVATE asio = nullptr;
    NTSTATUS status = QueryAsio(extension, &asio);
    if (NT_SUCCESS(status)) {
        status = ServeAsioRequest(asio, irp, stack);
        asio->Release();
    } else {
        // A device that is not started or lacks the ASIO interface is answered as a bad parameter,
        // whatever QueryAsio reported.
        status = STATUS_INVALID_PARAMETER;
    }
    // A kept request belongs to its queue: it may be cancelled and gone already.
    if (status != STATUS_PENDING) {
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PAGED_CODE();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    AdapterExtension* extension = ExtensionOf(deviceObject);
    const UCHAR minor = stack->MinorFunction;
    // A start request goes on without waking the device, even if an earlier start left one in the
    // extension.
    if (minor != IRP_MN_START_DEVICE && extension->Device != nullptr) {
        extension->Device->EnsureAwake();
    }
    if (minor == IRP_MN_REMOVE_DEVICE) {
        // The interfaces are switched off first, so that no new client can find the device while
        // it is stopped and its subdevices are removed.
        DisableInterface(&extension->AsioInterfaceLink, &extension->AsioInterfaceEnabled);
        FreeInterfaceLink(&extension->AsioInterfaceLink, &extension->AsioInterfaceRegistered);
        DisableInterface(&extension->EnumInterfaceLink, &extension->EnumInterfaceEnabled);
        FreeInterfaceLink(&extension->EnumInterfaceLink, &extension->EnumInterfaceRegistered);
        // Copied to a local because the extension goes away with the device object, and the device
        // is still needed after port class has handled the request.
        PDEVICECOMMON device = extension->Device;
        if (device != nullptr) {
            device->Stop();
            RemoveWaveSubdevices(deviceObject, device, true);
        }
        // Port class deletes the device object; what the extension held is taken first.
        PDEVICE_OBJECT lower = extension->LowerDevice;
        NTSTATUS status = PassToPortClass(deviceObject, irp);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Gives back the reference AddDevice took on the lower device, once port class is done
        // with the stack.
        ObDereferenceObject(lower);
        if (device != nullptr) {
            // The extension's reference is dropped under the mutex, so that it cannot overlap with
            // subdevices being built or removed.
            DeviceMutexScope scope;
            device->Release();
        }
        return status;
    }
    // The hardware is gone but the device object remains until the remove request. So the device
    // pointer, the link strings and the lower device are kept here for that request to release,
    // and the extension can still be used after port class has run.
    if (minor == IRP_MN_SURPRISE_REMOVAL) {
        PDEVICECOMMON device = extension->Device;
        if (device != nullptr) {
            device->Stop();
            RemoveWaveSubdevices(deviceObject, device, false);
        }
        NTSTATUS status = PassToPortClass(deviceObject, irp);
        DisableInterface(&extension->AsioInterfaceLink, &extension->AsioInterfaceEnabled);
        DisableInterface(&extension->EnumInterfaceLink, &extension->EnumInterfaceEnabled);
        return status;
    }
    // Start requests take this way too: port class calls StartDevice while handling them.
    return PassToPortClass(deviceObject, irp);
}
