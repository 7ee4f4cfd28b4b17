/*
 * Brings up one USB audio device, picks the chip-specific HAL that serves it and forwards the
 * common device calls to that HAL. Init prepares the client list and idle state; ProbHW then reads
 * and checks the descriptors, selects the configuration, fetches the bus interface, creates the
 * HAL and loads the texts and ASIO defaults, stopping at the first step that fails. The HAL is
 * created with this object as its outer unknown, so its interface pointers are held without
 * counted references. Synchronous requests end in SendOwnedIrp, which does not return before the
 * IRP has completed. Connected is the shared sign that the device is present, and SendUrbSync
 * refuses work once it is 0.
 */
#include "UsbAudioDevice.h"

#include "DriverIni.h"
#include "HalConfiguration.h"
#include "HalUAC10.h"
#include "SettingsRegistry.h"

using namespace halconfig;

namespace {

constexpr ULONG kTextBufferBytes = 260;
constexpr ULONG kTextRequestBytes = 256;
// Bytes of UTF-16 text kept from a string descriptor: 100 / 2 = 50 units, the last one reserved
// for the terminator.
constexpr ULONG kTextMeasureBytes = 100;
constexpr ULONG kPathBytes = 1024;
constexpr ULONG kKeyInfoBytes = 512;
constexpr UCHAR kAudioClass = 1;
constexpr UCHAR kAudioControlSubclass = 1;

// Six devices whose default ASIO sample type is not 16-bit, and the vendor whose manufacturer
// text is written for three products only.
struct AsioDepthRow {
    IdPair device;
    ULONG sampleType;
};
constexpr AsioDepthRow kAsioDepthRows[] = {
    {{0x2A10, 0x0001}, kAsioSampleInt24},      {{0x2A10, 0x0002}, kAsioSampleInt24},
    {{0x2A11, 0x0001}, kAsioSampleInt32Lsb24}, {{0x2A11, 0x0002}, kAsioSampleInt32Lsb24},
    {{0x2A11, 0x0003}, kAsioSampleInt32Lsb24}, {{0x2A11, 0x0004}, kAsioSampleInt32Lsb24},
};
constexpr USHORT kMfgVendor = 0x2A12;
constexpr USHORT kMfgProducts[] = {0x0001, 0x0002, 0x0003};

constexpr WCHAR kK7T4X1[] = u"K7T4X1";
struct ChipRule {
    const WCHAR* text;
    ULONG units;
};
// Has no terminating zero, so it is compared by an explicit length of 3 units.
constexpr WCHAR kBinaryMark[] = {0x000B, 0x0005, 0x0050};

// Counts UTF-16 units without the terminator; callers multiply by sizeof(WCHAR) where they need
// bytes.
ULONG TextLength(PCWSTR text) {
    ULONG n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager's completion work, so the IRP
// stays with the sender, which still reads IoStatus from it and frees it.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS Refuse(ULONG offset, const char* what) {
    DbgPrint("CUsbAudioDevice: configuration descriptor refused at offset %u: %s\n", offset, what);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
}

// Every length and count of the configuration checked against the bytes that hold it.
NTSTATUS ValidateConfiguration(const UCHAR* d, ULONG total) {
    // The size test comes first, so d[0] and d[1] are read only when at least 9 bytes exist; that
    // also covers the read of d[4] at the end.
    if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR) || d[0] < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        d[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE || d[0] > total) {
        return Refuse(0, "no configuration descriptor");
    }
    // Indexed by interface number, so an interface is counted once even if its alternate setting 0
    // appears twice.
    bool seen[256] = {};
    ULONG interfaces = 0;
    ULONG endpointsExpected = 0;
    ULONG interfaceOffset = 0;
    for (ULONG at = d[0]; at < total;) {
        const ULONG length = d[at];
        // The type byte at + 1 needs two bytes, and a length below 2 could stop the walk from
        // advancing. With total 40 and at 32, a length of 9 is refused because 8 bytes are left.
        if (total - at < 2 || length < 2 || length > total - at) {
            return Refuse(at, "bLength runs past wTotalLength or is below 2");
        }
        const UCHAR type = d[at + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_INTERFACE_DESCRIPTOR)) {
                return Refuse(at, "interface descriptor shorter than 9 bytes");
            }
            // A new interface begins while the previous one still lacks endpoints, so the offset
            // reported is that of the previous interface.
            if (endpointsExpected != 0) {
                return Refuse(interfaceOffset, "bNumEndpoints exceeds the endpoint descriptors that follow");
            }
            // Counts down with each endpoint descriptor that follows. Descriptors of other types,
            // such as class-specific ones, may stand in between and leave the count alone.
            endpointsExpected = d[at + 4];
            interfaceOffset = at;
            // bNumInterfaces counts interfaces, not alternate settings, so settings above 0 are
            // checked for their endpoints but not added to the total.
            if (d[at + 3] == 0 && !seen[d[at + 2]]) {
                seen[d[at + 2]] = true;
                ++interfaces;
            }
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                return Refuse(at, "endpoint descriptor shorter than 7 bytes");
            }
            if (endpointsExpected == 0) {
                return Refuse(at, "endpoint descriptor outside its interface's bNumEndpoints");
            }
            --endpointsExpected;
        }
        at += length;
    }
    // The last interface has no successor to trigger the check inside the loop.
    if (endpointsExpected != 0) {
        return Refuse(interfaceOffset, "bNumEndpoints exceeds the endpoint descriptors that follow");
    }
    // Zero or more interfaces than were found is refused, while a smaller number passes: with 3
    // found, a declared 2 is accepted and 4 is not. SelectConfiguration can therefore find as many
    // interfaces as the descriptor declares.
    if (d[4] == 0 || d[4] > interfaces) {
        return Refuse(4, "bNumInterfaces does not match the interfaces that follow");
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CreateUsbAudioDevice(PDEVICECOMMON* device) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Nonpaged because the object embeds spin locks, a timer, a DPC and events, which the kernel
    // touches at raised IRQL.
    CUsbAudioDevice* object = new (NonPagedPoolNx, kUsbDeviceObjectTag) CUsbAudioDevice();
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return object->NonDelegatingQueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(device));
}

CUsbAudioDevice::CUsbAudioDevice()
    : CHalBase(nullptr), ConfigDescriptor(nullptr), ConfigHandle(nullptr), Interfaces(nullptr), InterfaceCount(0),
      HalUnknown(nullptr), HalDevice(nullptr), HalPower(nullptr), HalTopology(nullptr), VendorId(0), ProductId(0),
      ManufacturerIndex(0), ProductIndex(0), Connected(0), ControlInterfaceNumber(0), HighSpeed(FALSE),
      BusInterface{}, IrpStackSize(1), AsioDefaultBitDepth(kAsioSampleInt16), AsioLastBitDepth(kAsioSampleInt16),
      AsioLatency(4), AsioSampleRate(48000), EngineTable(nullptr), EngineSlots(0), EngineCount(0),
      BufferFrames(0), BytesPerSample(0), AsioRunning(0), AsioStoppedByPower(0), AsioDetached(0),
      PendingAsioStop{}, BuffersProcess(nullptr), RingLock(0), ActiveClient(nullptr), OwnedFlag(0),
      CyclePortDone(0), BusyCount(0), IoCount(0),
      SelectiveSuspend(0), IdleLock(0), IdleCallbackInfo(nullptr), IdleIrp(nullptr), IdlePending(0), IdleIrpRefs(0),
      AsioClients(nullptr) {
    // The unit is 100 ns, so 10000 asks for a 1 ms clock. The request stands for the life of the
    // object, and the destructor withdraws it with FALSE.
    ExSetTimerResolution(10000, TRUE);
    KeInitializeSpinLock(&IdleLock);
    KeInitializeSpinLock(&RingLock);
    // The queue's lock, list and back pointer are ready before IoCsqInitialize ties the
    // cancel-safe queue to its callbacks.
    PendingAsioStop.device = this;
    KeInitializeSpinLock(&PendingAsioStop.lock);
    InitializeListHead(&PendingAsioStop.irps);
    IoCsqInitialize(&PendingAsioStop.csq, StopQueueInsert, StopQueueRemove, StopQueuePeek, StopQueueLock,
                    StopQueueUnlock, StopQueueCancelled);
    KeInitializeTimerEx(&IdleTimer, NotificationTimer);
    KeInitializeDpc(&IdleDpc, IdleTimerRoutine, this);
    // These three events start signalled, meaning that no work is outstanding. An object destroyed
    // before such work began passes straight through the destructor's waits.
    KeInitializeEvent(&IdleDoneEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&DeferredWorkDone, NotificationEvent, TRUE);
    KeInitializeEvent(&PowerUpDone, NotificationEvent, TRUE);
}

CUsbAudioDevice::~CUsbAudioDevice() {
    // The last reference is gone, and its release may hold the device mutex, which ranks after the
    // ASIO lock: the streams are detached without that lock.
    DetachAsioStreams(false);
    if (SelectiveSuspend != 0) {
        KeCancelTimer(&IdleTimer);
    }
    // An idle request still with the USB stack ends now; its completion would restart the timer.
    BusyCount = 2;
    CancelIdleRequest();
    // HalUnknown carries the one reference this object holds on the HAL. HalDevice, HalTopology
    // and HalPower gave theirs back in SelectHal, so they must not be used after this release.
    if (HalUnknown != nullptr) {
        HalUnknown->Release();
        HalUnknown = nullptr;
    }
    FreeInterfaces();
    if (ConfigDescriptor != nullptr) {
        ExFreePoolWithTag(ConfigDescriptor, kUsbDeviceTag);
    }
    // Records of files whose close never came; their buffers went at cleanup.
    for (PVOID item = nullptr; AsioClients != nullptr && AsioClients->RemoveHead(&item);) {
        auto* client = static_cast<AsioClientRecord*>(item);
        ReleaseAsioBuffers(client);
        if (client->NotifyEvent != nullptr) {
            ObDereferenceObject(client->NotifyEvent);
        }
        ExFreePoolWithTag(client, kUsbDeviceTag);
    }
    if (EngineTable != nullptr) {
        ExFreePoolWithTag(EngineTable, kUsbDeviceTag);
    }
    delete AsioClients;
    KeWaitForSingleObject(&DeferredWorkDone, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&IdleDoneEvent, Executive, KernelMode, FALSE, nullptr);
    // The completion restarts the timer before it signals its end; no routine may run later.
    KeCancelTimer(&IdleTimer);
    // KeCancelTimer does not wait for a DPC that is already queued or running; the flush does.
    // Without it IdleTimerRoutine could run on a destroyed object.
    KeFlushQueuedDpcs();
    // Waited on a second time because the timer routine could still run between the first wait and
    // the flush.
    KeWaitForSingleObject(&DeferredWorkDone, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&PowerUpDone, Executive, KernelMode, FALSE, nullptr);
    ConfigHandle = nullptr;
    ExSetTimerResolution(10000, FALSE);
}

// Interfaces implemented here are handed out with AddRef, and the topology comes from the HAL.
// Other ids go to the base class, including IID_IDeviceCommon, which CreateUsbAudioDevice asks
// for.
NTSTATUS CUsbAudioDevice::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (iid == IID_IUsbDeviceIo) {
        *object = static_cast<IUsbDeviceIo*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    if (iid == IID_IHalTopology) {
        *object = HalTopology;
        // Until SelectHal has found a topology, the caller gets a null pointer together with the
        // error status.
        if (HalTopology == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        HalTopology->AddRef(); // counted on this object, the HAL's outer unknown
        return STATUS_SUCCESS;
    }
    if (iid == IID_IAsioPrivate) {
        *object = static_cast<IAsioPrivate*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CHalBase::NonDelegatingQueryInterface(iid, object);
}

// --- IDeviceCommon ----------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::GetDeviceInfo(ULONG index, EngineInfo* info) {
    // HalDevice stays null until SelectHal succeeds in its query. Up to then this and the similar
    // forwarders below answer through the base class or with a fixed default.
    return HalDevice != nullptr ? HalDevice->GetDeviceInfo(index, info) : CHalBase::GetDeviceInfo(index, info);
}

NTSTATUS CUsbAudioDevice::GetComponentId(PKSCOMPONENTID id, PVOID) {
    if (id == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *id = KSCOMPONENTID{};
    // The manufacturer and product GUIDs are built from the USB ids read in ReadDescriptors, while
    // the component GUID is the same for each device.
    INIT_USBAUDIO_MID(&id->Manufacturer, VendorId);
    INIT_USBAUDIO_PID(&id->Product, ProductId);
    id->Component = {0x8F1275F0, 0x26E9, 0x4264, {0xBA, 0x4D, 0x39, 0xFF, 0xF0, 0x1D, 0x94, 0xAA}};
    return STATUS_SUCCESS;
}

ULONG CUsbAudioDevice::GetStreamEngineCount() {
    // Zero engines without a HAL lets loops over the engines, like the one in ReadAsioDefaults,
    // run no pass.
    return HalDevice != nullptr ? HalDevice->GetStreamEngineCount() : 0;
}

NTSTATUS CUsbAudioDevice::GetStreamEngine(ULONG index, PSTREAMENGINE* engine) {
    return HalDevice != nullptr ? HalDevice->GetStreamEngine(index, engine)
                                : CHalBase::GetStreamEngine(index, engine);
}

ULONG CUsbAudioDevice::GetUnitCount() {
    return HalDevice != nullptr ? HalDevice->GetUnitCount() : 0;
}

NTSTATUS CUsbAudioDevice::GetUnit(ULONG index, PUNIT* unit) {
    return HalDevice != nullptr ? HalDevice->GetUnit(index, unit) : CHalBase::GetUnit(index, unit);
}

NTSTATUS CUsbAudioDevice::Start() {
    return HalDevice != nullptr ? HalDevice->Start() : STATUS_DEVICE_NOT_READY;
}

NTSTATUS CUsbAudioDevice::Stop() {
    // The ASIO streams are detached before the HAL stops beneath them. With no HAL there is
    // nothing more to stop, so the call succeeds, whereas Start without one fails.
    DetachAsioStreams();
    return HalDevice != nullptr ? HalDevice->Stop() : STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) {
    return HalDevice != nullptr ? HalDevice->RegisterCallback(callback, context, registration)
                                : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUsbAudioDevice::UnregisterCallback(PVOID registration) {
    return HalDevice != nullptr ? HalDevice->UnregisterCallback(registration) : STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::SetHalParameter(ULONG value) {
    return HalDevice != nullptr ? HalDevice->SetHalParameter(value) : STATUS_NOT_IMPLEMENTED;
}

ULONG CUsbAudioDevice::GetHalParameter() {
    return HalDevice != nullptr ? HalDevice->GetHalParameter() : 1;
}

NTSTATUS CUsbAudioDevice::Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                               PDEVICE_OBJECT physicalDevice) {
    PAGED_CODE();
    // Set before other work because SendUrbSync and ResetPortIfNeeded return early while it is 0.
    Connected = 1;
    // Running out of memory is the one import failure that ends Init; other results of the import
    // are ignored.
    if (ImportDriverIni(functionalDevice) == STATUS_INSUFFICIENT_RESOURCES) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A repeated Init keeps the existing list and the client records in it; the destructor frees
    // both.
    if (AsioClients == nullptr) {
        AsioClients = new (NonPagedPoolNx, kUsbDeviceTag) CKernelList();
        if (AsioClients == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS status = CHalBase::Init(resourceList, functionalDevice, lowerDevice, physicalDevice);
    ULONG enabled = 0;
    // Selective suspend is opt-in: a missing or unreadable value leaves it off, as does a stored
    // 0.
    SelectiveSuspend =
        NT_SUCCESS(ReadDeviceParameter(u"SelectiveSuspendEnabled", sizeof(enabled), &enabled)) && enabled != 0;
    // The resting value is 1, not 0. SendUrbSync adds 1 for the length of a request, so with one
    // running and nothing else counted it reads 2.
    BusyCount = 1;
    IoCount = 0;
    IdlePending = 0;
    // The timer starts only after the base class has initialised, but the counters above are reset
    // in either case.
    if (NT_SUCCESS(status) && SelectiveSuspend != 0) {
        StartIdleTimer();
    }
    return status;
}

// --- Probe ------------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::ProbHW() {
    PAGED_CODE();
    // Must come before ReadDescriptors, since AllocateIrp sizes IRPs by this field and the
    // constructor's value of 1 is only a placeholder depth.
    IrpStackSize = static_cast<CCHAR>(deviceObject->StackSize + 1);
    NTSTATUS status = ReadDescriptors();
    if (NT_SUCCESS(status)) {
        status = SelectConfiguration();
    }
    if (NT_SUCCESS(status)) {
        status = QueryBusInterface();
    }
    if (NT_SUCCESS(status)) {
        status = SelectHal();
    }
    if (NT_SUCCESS(status)) {
        // The HAL gets the same device objects as this class but no resource list. From here on
        // the engine count and device info come from it, which is why the texts, table and
        // defaults follow.
        status = HalDevice->Init(nullptr, deviceObject, initArg3, initArg4);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WriteDeviceTexts();
    const ULONG engines = GetStreamEngineCount();
    // A device without engines is still a success; EngineTable stays null and EngineSlots stays 0.
    if (engines != 0) {
        EngineTable = static_cast<AsioEngineEntry*>(
            AllocateZeroedPool(NonPagedPoolNx, SIZE_T(engines) * sizeof(AsioEngineEntry), kUsbDeviceTag));
        if (EngineTable == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        EngineSlots = engines;
    }
    ReadAsioDefaults();
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::ReadDescriptors() {
    USB_DEVICE_DESCRIPTOR device{};
    ULONG length = sizeof(device);
    NTSTATUS status = UsbGetDescriptor(this, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &device, &length, kUsbDeviceTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // length went in as the buffer size and came back as the bytes received. Both it and the
    // descriptor's own bLength must cover the structure before the ids are taken from it.
    if (length < sizeof(device) || device.bLength < sizeof(device) || device.bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE) {
        DbgPrint("CUsbAudioDevice: device descriptor refused: %u bytes, bLength %u\n", length, device.bLength);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    VendorId = device.idVendor;
    ProductId = device.idProduct;
    ManufacturerIndex = device.iManufacturer;
    ProductIndex = device.iProduct;

    // The configuration is read twice: first its 9-byte header for wTotalLength, then the whole.
    // With wTotalLength 250, 9 bytes are read, 250 are allocated and the second read must return
    // exactly 250.
    USB_CONFIGURATION_DESCRIPTOR head{};
    length = sizeof(head);
    status = UsbGetDescriptor(this, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &head, &length, kUsbDeviceTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (length < sizeof(head) || head.wTotalLength < sizeof(head)) {
        return Refuse(0, "configuration header shorter than 9 bytes or wTotalLength below 9");
    }
    const ULONG total = head.wTotalLength;
    ConfigDescriptor = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocateZeroedPool(NonPagedPoolNx, total, kUsbDeviceTag));
    if (ConfigDescriptor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    length = total;
    status = UsbGetDescriptor(this, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, ConfigDescriptor, &length, kUsbDeviceTag);
    // The second answer is compared with the first because the buffer and the checks in
    // ValidateConfiguration are sized by the first wTotalLength.
    if (NT_SUCCESS(status) && (length != total || ConfigDescriptor->wTotalLength != total)) {
        DbgPrint("CUsbAudioDevice: configuration descriptor refused at offset 2: wTotalLength %u, %u bytes read\n",
                 total, length);
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (NT_SUCCESS(status)) {
        status = ValidateConfiguration(reinterpret_cast<PUCHAR>(ConfigDescriptor), total);
    }
    // Clearing the pointer keeps a refused descriptor from SelectConfiguration, which tests for
    // null, and from a second free in the destructor.
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(ConfigDescriptor, kUsbDeviceTag);
        ConfigDescriptor = nullptr;
    }
    return status;
}

// Entries may be null when SelectConfiguration failed halfway through its copies. Resetting the
// pointer makes a second call, such as the destructor's, do nothing.
void CUsbAudioDevice::FreeInterfaces() {
    if (Interfaces == nullptr) {
        return;
    }
    for (ULONG i = 0; i < InterfaceCount; ++i) {
        if (Interfaces[i] != nullptr) {
            ExFreePoolWithTag(Interfaces[i], kUsbDeviceTag);
        }
    }
    ExFreePoolWithTag(Interfaces, kUsbDeviceTag);
    Interfaces = nullptr;
    InterfaceCount = 0;
}

NTSTATUS CUsbAudioDevice::SelectConfiguration() {
    if (ConfigDescriptor == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG count = ConfigDescriptor->bNumInterfaces;
    // One entry more than the interfaces: the zeroed last one, with its null InterfaceDescriptor,
    // marks the end of the list for USBD_CreateConfigurationRequestEx.
    auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(
        AllocateZeroedPool(PagedPool, (count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), kUsbDeviceTag));
    if (list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG found = 0;
    // Interface numbers may have gaps, so the numbers are probed until enough are found. With
    // interfaces 0, 1 and 3 and a count of 3, number 2 yields null and the loop ends after 3.
    // Alternate setting 0 is the one selected.
    for (ULONG number = 0; number <= 0xFF && found < count; ++number) {
        PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(
            ConfigDescriptor, ConfigDescriptor, static_cast<LONG>(number), 0, -1, -1, -1);
        if (d != nullptr) {
            list[found++].InterfaceDescriptor = d;
        }
    }
    PURB urb = USBD_CreateConfigurationRequestEx(ConfigDescriptor, list);
    ExFreePoolWithTag(list, kUsbDeviceTag);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The URB holds one block per interface, back to back and of varying size because the pipe
    // count differs. The walk therefore steps by each block's own Length and stops at the end of
    // the URB.
    PUCHAR block = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    PUCHAR end = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
    for (ULONG i = 0; i < found && block < end; ++i) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
        for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
            // Pipe settings are input to the request; the USB stack fills in the pipe handles when
            // it selects the configuration.
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            info->Pipes[p].PipeFlags = 0;
            info->Pipes[p].PipeHandle = nullptr;
        }
        block += info->Length;
    }
    NTSTATUS status = SendUrbSync(urb);
    if (NT_SUCCESS(status)) {
        // The blocks are copied because they live inside the URB, which is freed below, while the
        // pipe handles in them are needed for later transfers. The extra byte keeps the request
        // above zero bytes even if found is 0.
        Interfaces = static_cast<PUSBD_INTERFACE_INFORMATION*>(
            AllocateZeroedPool(NonPagedPoolNx, found * sizeof(PUSBD_INTERFACE_INFORMATION) + 1, kUsbDeviceTag));
        status = Interfaces != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        InterfaceCount = found;
        block = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
        for (ULONG i = 0; NT_SUCCESS(status) && i < found; ++i) {
            auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
            // The structure includes one pipe entry, so the smallest valid Length is its size less
            // that entry, as for an interface without endpoints. Lengths are checked here because
            // the stack has written to the URB since it was built.
            if (info->Length < sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION) ||
                block + info->Length > end) {
                status = STATUS_DEVICE_DATA_ERROR;
                break;
            }
            Interfaces[i] = static_cast<PUSBD_INTERFACE_INFORMATION>(
                AllocateZeroedPool(NonPagedPoolNx, info->Length, kUsbDeviceTag));
            if (Interfaces[i] == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            RtlCopyMemory(Interfaces[i], info, info->Length);
            block += info->Length;
        }
        // The handle is stored only once the copies are complete; otherwise the partial set is
        // freed and ConfigHandle keeps its old value.
        if (NT_SUCCESS(status)) {
            ConfigHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        } else {
            FreeInterfaces();
        }
    }
    // USBD_CreateConfigurationRequestEx allocated the URB, so it is freed without this driver's
    // tag.
    ExFreePool(urb);
    return status;
}

NTSTATUS CUsbAudioDevice::QueryBusInterface() {
    PIRP irp = AllocateIrp();
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A PnP IRP must start out as STATUS_NOT_SUPPORTED, so that a query no lower driver handles
    // comes back as a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    TLV_QUERY_INTERFACE_PARAMETERS* query = QueryInterfaceParameters(next);
    query->InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    query->Size = sizeof(BusInterface);
    query->Version = USB_BUSIF_USBDI_VERSION_1;
    // The bus driver writes its table of functions straight into this member, from which
    // GetCurrentFrame later calls QueryBusTime.
    query->Interface = reinterpret_cast<PINTERFACE>(&BusInterface);
    query->InterfaceSpecificData = nullptr;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    NTSTATUS status = SendOwnedIrp(irp, &done);
    IoFreeIrp(irp);
    HighSpeed = FALSE;
    // A successful status is not enough: the context and the speed function must both be filled
    // in, or the probe fails.
    if (NT_SUCCESS(status) && BusInterface.BusContext != nullptr && BusInterface.IsDeviceHighSpeed != nullptr) {
        HighSpeed = BusInterface.IsDeviceHighSpeed(BusInterface.BusContext);
        return STATUS_SUCCESS;
    }
    BusInterface.BusContext = nullptr;
    DbgPrint("CUsbAudioDevice: the bus offers no USB bus interface (version 1): 0x%X\n", status);
    return STATUS_UNSUCCESSFUL;
}

// --- HAL selection ------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::CreateHal(HalClass halClass, PUNKNOWN* unknown) {
    // The leading :: selects the free function rather than this member. Passing the outer unknown
    // aggregates the HAL, so its delegated queries and reference counts arrive at this object.
    return ::CreateHal(halClass, unknown, GetOuterUnknown(), VendorId, ProductId, ControlInterfaceNumber);
}

NTSTATUS CUsbAudioDevice::VendorRequest(UCHAR request, USHORT value, USHORT index, bool read, PVOID buffer,
                                        PULONG length) {
    return UsbVendorRequest(this, request, value, index, read, buffer, length, POOL_TAG("Urb"));
}

NTSTATUS CUsbAudioDevice::VendorRead(PVOID buffer, PULONG length, UCHAR request, USHORT value) {
    return VendorRequest(request, value, 0, true, buffer, length);
}

// Decides in a fixed order: one id pair that overrides everything, then the audio protocol, then
// the chip name in a string descriptor, and the id tables when a protocol 0 device yields no such
// string. A failure leaves no usable choice in *halClass.
NTSTATUS CUsbAudioDevice::ChooseHal(HalClass* halClass) {
    // The -1 arguments are wildcards, so the first interface of class 1 and subclass 1 is taken
    // whatever its number, alternate setting or protocol.
    PUSB_INTERFACE_DESCRIPTOR control = USBD_ParseConfigurationDescriptorEx(
        ConfigDescriptor, ConfigDescriptor, -1, -1, kAudioClass, kAudioControlSubclass, -1);
    if (control == nullptr) {
        DbgPrint("CUsbAudioDevice::SelectHal: no audio-control interface\n");
        return STATUS_UNSUCCESSFUL;
    }
    ControlInterfaceNumber = control->bInterfaceNumber;
    if (Matches(kM5Q2AltPair, VendorId, ProductId)) {
        *halClass = HalClass::M5Q2Alt;
        return STATUS_SUCCESS;
    }
    // In the USB audio class, protocol 0 stands for version 1.0 and 0x20 for version 2.0.
    const UCHAR protocol = control->bInterfaceProtocol;
    if (protocol != 0 && protocol != 0x20) {
        DbgPrint("CUsbAudioDevice::SelectHal: audio class protocol 0x%X is not served\n", protocol);
        return STATUS_UNSUCCESSFUL;
    }
    auto* chip = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, kChipStringBytes, kHalProbeTag));
    if (chip == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // From here on failures are recorded in status instead of returned, so that control reaches
    // the free of chip at the end.
    ULONG received = kChipStringBytes;
    NTSTATUS status = STATUS_SUCCESS;
    // received is captured by reference, so a comparison uses the length of the latest read,
    // including the fallback read.
    auto starts = [&](const WCHAR* text, ULONG units) {
        return StringDescriptorStartsWith(chip, received, text, units);
    };
    if (protocol == 0x20) {
        NTSTATUS read = UsbGetDescriptor(this, USB_STRING_DESCRIPTOR_TYPE, kChipStringFallbackIndex,
                                         kLanguageEnglishUs, chip, &received, kHalProbeTag);
        // A failed read and an unfamiliar name both lead to the generic 2.0 HAL, so a missing
        // string does not refuse a version 2.0 device.
        if (!NT_SUCCESS(read) || !starts(kK7T4X1, 6)) {
            *halClass = HalClass::UAC20;
        } else {
            *halClass = Matches(kK7T4AltPair, VendorId, ProductId) ? HalClass::K7T4Alt : HalClass::K7T4;
        }
    } else {
        NTSTATUS read = UsbGetDescriptor(this, USB_STRING_DESCRIPTOR_TYPE, kChipStringIndex, kLanguageEnglishUs,
                                         chip, &received, kHalProbeTag);
        if (!NT_SUCCESS(read)) {
            // The failed read may have changed the length, so the full buffer size is offered
            // again for the fallback index.
            received = kChipStringBytes;
            read = UsbGetDescriptor(this, USB_STRING_DESCRIPTOR_TYPE, kChipStringFallbackIndex, kLanguageEnglishUs,
                                    chip, &received, kHalProbeTag);
        }
        if (!NT_SUCCESS(read)) {
            // Without a chip string the ids alone decide. Inside the M5Q1 family the single Ext
            // pair is tested before the Alt ranges, so it wins if both match.
            if (InRows(kM5Q1Family, VendorId, ProductId)) {
                *halClass = Matches(kM5Q1ExtPair, VendorId, ProductId) ? HalClass::M5Q1Ext
                            : InRows(kM5Q1AltRanges, VendorId, ProductId) ? HalClass::M5Q1Alt
                                                                          : HalClass::M5Q1;
            } else if (InRows(kM5Q2Rows, VendorId, ProductId)) {
                *halClass = HalClass::M5Q2;
            } else if (Matches(kM5Q2ExtPair, VendorId, ProductId)) {
                *halClass = HalClass::M5Q2Ext;
            } else {
                DbgPrint("CUsbAudioDevice::SelectHal: no chip string and no configured row\n");
                status = STATUS_UNSUCCESSFUL;
            }
        } else if (starts(kBinaryMark, 3)) {
            *halClass = HalClass::R7V1;
        } else if (starts(u"R7V3", 4)) {
            *halClass = HalClass::R7V3;
        } else if (starts(u"R8V5", 4)) {
            *halClass = HalClass::R8V5;
        } else if (starts(u"VKJ614B", 7) || starts(u"VKJ702", 6)) {
            UCHAR a = 0;
            UCHAR b = 0;
            // Chips with either name are told apart further by register bits. VKJ614B needs
            // registers 0x20 and 0x1A; VKJ702 needs 0x1A alone, and a stays 0.
            const bool v614 = starts(u"VKJ614B", 7);
            // A register that answers no byte is a failed read; the refusal names what came back.
            auto readRegister = [&](USHORT reg, UCHAR* byte) {
                ULONG length = 1;
                NTSTATUS read = VendorRead(byte, &length, 0, reg);
                if (!NT_SUCCESS(read) || length != 1) {
                    DbgPrint("CUsbAudioDevice::SelectHal: chip register 0x%02X answered 0x%08X with %u bytes; the "
                             "device is refused\n",
                             unsigned(reg), unsigned(read), unsigned(NT_SUCCESS(read) ? length : 0));
                    return NT_SUCCESS(read) ? STATUS_UNSUCCESSFUL : read;
                }
                return STATUS_SUCCESS;
            };
            if (v614) {
                status = readRegister(0x20, &a);
            }
            if (NT_SUCCESS(status)) {
                status = readRegister(0x1A, &b);
            }
            if (NT_SUCCESS(status)) {
                // Scattered bits are gathered into one number. For VKJ614B, b = 0x08 and a = 0
                // give 4, which is accepted, but a = 0x02 adds 8 and 12 is refused. For VKJ702, b
                // = 0x40 gives 2, which is accepted, and b = 0x41 gives 3, which is refused.
                const ULONG v = v614 ? (((b >> 1) & 7) | ((a & 2) << 2)) : ((b & 1) | ((b >> 5) & 6));
                if (v == (v614 ? 4u : 2u)) {
                    *halClass = HalClass::J4N8;
                } else {
                    DbgPrint("CUsbAudioDevice::SelectHal: chip registers give %u\n", v);
                    status = STATUS_UNSUCCESSFUL;
                }
            }
        } else if (starts(u"VKJ683", 6)) {
            *halClass = Matches(kVkj683M5Q2Pair, VendorId, ProductId) ? HalClass::M5Q2 : HalClass::UAC10;
        } else if (starts(u"VKJ620", 6) || starts(u"VKJ715", 6)) {
            *halClass = HalClass::K9R2;
        } else if (starts(u"VKJ741", 6)) {
            *halClass = HalClass::W2F3;
        } else if (starts(u"VKJ759", 6)) {
            *halClass = HalClass::W2F5;
        } else {
            *halClass = HalClass::UAC10;
        }
    }
    ExFreePoolWithTag(chip, kHalProbeTag);
    return status;
}

NTSTATUS CUsbAudioDevice::SelectHal() {
    PAGED_CODE();
    HalClass halClass = HalClass::UAC10;
    NTSTATUS status = ChooseHal(&halClass);
    if (NT_SUCCESS(status)) {
        status = CreateHal(halClass, &HalUnknown);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = HalUnknown->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&HalDevice));
    if (NT_SUCCESS(status)) {
        // The topology is optional: its failure clears the pointer and leaves status untouched.
        // The device and power interfaces are required, and their failure is returned.
        if (!NT_SUCCESS(HalUnknown->QueryInterface(IID_IHalTopology, reinterpret_cast<PVOID*>(&HalTopology)))) {
            HalTopology = nullptr;
        }
        status = HalUnknown->QueryInterface(IID_IAdapterPowerManagement, reinterpret_cast<PVOID*>(&HalPower));
    }
    // The queries counted on this object, the HAL's outer unknown: it must not keep itself alive.
    for (PVOID kept : {static_cast<PVOID>(HalDevice), static_cast<PVOID>(HalTopology), static_cast<PVOID>(HalPower)}) {
        // Null entries, such as a topology the HAL lacks, hold no reference and are passed over.
        if (kept != nullptr) {
            Release();
        }
    }
    return status;
}

// --- Device texts and ASIO defaults -----------------------------------------------------------

NTSTATUS CUsbAudioDevice::VisitInstanceKeys(PCWSTR subkey, InstanceKeyVisit visit, PVOID context,
                                            bool stopAtSuccess) {
    ULONG size = 0;
    // Called without a buffer just to learn the size, so its status is not looked at.
    IoGetDeviceProperty(initArg4, DevicePropertyHardwareID, 0, nullptr, &size);
    // The 4 extra zero bytes leave room for two terminating WCHARs behind the property data.
    auto* ids = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, size + 4, kUsbDeviceTag));
    auto* keyInfo = static_cast<PKEY_BASIC_INFORMATION>(AllocateZeroedPool(PagedPool, kKeyInfoBytes, kUsbDeviceTag));
    auto* path = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kPathBytes, kUsbDeviceTag));
    NTSTATUS status = STATUS_NO_MEMORY;
    HANDLE deviceKey = nullptr;
    // The tests run left to right, so status stays STATUS_NO_MEMORY if an allocation failed and
    // otherwise holds the result of the first call that failed.
    if (ids != nullptr && keyInfo != nullptr && path != nullptr &&
        NT_SUCCESS(status = IoGetDeviceProperty(initArg4, DevicePropertyHardwareID, size, ids, &size)) &&
        NT_SUCCESS(status = IoOpenDeviceRegistryKey(initArg4, PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                                                    KEY_ALL_ACCESS, &deviceKey))) {
        ULONG got = 0;
        const NTSTATUS named = ZwQueryKey(deviceKey, KeyBasicInformation, keyInfo, kKeyInfoBytes - 2, &got);
        ZwClose(deviceKey);
        status = NT_SUCCESS(named) ? STATUS_OBJECT_NAME_NOT_FOUND : named;
        WCHAR keyName[128] = {};
        // NameLength is in bytes and Name has no terminator. At most 127 characters are copied, so
        // the zeroed last element of keyName ends the string.
        const ULONG nameChars = keyInfo->NameLength / 2 < 127 ? keyInfo->NameLength / 2 : 127;
        RtlCopyMemory(keyName, keyInfo->Name, nameChars * 2);
        for (PWSTR c = ids; *c != 0; ++c) {
            if (*c == u',') {
                *c = 0;
                break;
            }
        }
        const PCWSTR end = ids + size / sizeof(WCHAR);
        // The property is a list of zero-terminated strings closed by an empty one; both that
        // empty string and the end of the data stop the walk.
        for (PWSTR id = ids; NT_SUCCESS(named) && id < end && *id != 0;) {
            NTSTATUS attempt = STATUS_OBJECT_NAME_NOT_FOUND;
            for (PCWSTR root : {u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\%s\\%s",
                                u"\\Registry\\Machine\\Enum\\%s\\%s"}) {
                RtlStringCbPrintfW(path, kPathBytes, root, id, keyName);
                if (subkey != nullptr) {
                    // used counts characters and the limit counts bytes: a path of 60 characters
                    // leaves 1024 - 120 = 904 bytes for the subkey.
                    const size_t used = TextLength(path);
                    RtlStringCbPrintfW(path + used, kPathBytes - used * sizeof(WCHAR), u"\\%s", subkey);
                }
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, path);
                OBJECT_ATTRIBUTES attributes;
                InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
                HANDLE key = nullptr;
                attempt = ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
                // The first root that opens settles this id: the second is not tried even if the
                // visit itself fails.
                if (NT_SUCCESS(attempt)) {
                    attempt = visit(key, context);
                    ZwClose(key);
                    break;
                }
            }
            id += TextLength(id) + 1;
            // With stopAtSuccess the first successful visit ends the walk. Without it, three ids
            // mean three attempts, and the status returned is that of the third alone.
            const bool last = id >= end || *id == 0 || (stopAtSuccess && NT_SUCCESS(attempt));
            if (last) {
                status = attempt;
                break;
            }
        }
    }
    for (PVOID block : {static_cast<PVOID>(ids), static_cast<PVOID>(keyInfo), static_cast<PVOID>(path)}) {
        if (block != nullptr) {
            ExFreePoolWithTag(block, kUsbDeviceTag);
        }
    }
    return status;
}

NTSTATUS CUsbAudioDevice::SetDeviceKeyValue(PCWSTR valueName, PCWSTR text, ULONG bytes) {
    // A lambda that captures nothing can be passed as a plain function pointer, so the arguments
    // travel through context. The structure may live on the stack because the visits finish before
    // this call returns.
    struct Value {
        PCWSTR name;
        PCWSTR text;
        ULONG bytes;
    } value{valueName, text, bytes};
    // Success does not stop the walk, so the value is written under each hardware id whose key
    // opens.
    return VisitInstanceKeys(
        nullptr,
        [](HANDLE key, PVOID context) {
            auto* v = static_cast<Value*>(context);
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, v->name);
            return ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<PWSTR>(v->text), v->bytes);
        },
        &value, false);
}

void CUsbAudioDevice::WriteDeviceText(UCHAR index, PCWSTR valueName, ULONG tag) {
    auto* buffer = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, kTextBufferBytes, tag));
    if (buffer == nullptr) {
        return;
    }
    ULONG received = kTextRequestBytes;
    if (NT_SUCCESS(UsbGetDescriptor(this, USB_STRING_DESCRIPTOR_TYPE, index, kLanguageEnglishUs, buffer, &received,
                                    tag)) &&
        received >= 2 && buffer[1] == USB_STRING_DESCRIPTOR_TYPE) {
        // The text is what both bLength and the reply hold, at most 49 characters with a terminator.
        const ULONG bytes = (buffer[0] < received ? buffer[0] : received);
        // The first 2 bytes are the descriptor header: a bLength of 18 with 18 bytes received
        // gives (18 - 2) / 2 = 8 characters.
        ULONG chars = bytes >= 2 ? (bytes - 2) / 2 : 0;
        if (chars > kTextMeasureBytes / 2 - 1) {
            chars = kTextMeasureBytes / 2 - 1;
        }
        auto* text = reinterpret_cast<PWSTR>(buffer + 2);
        // Trailing spaces are dropped; a text of spaces alone shrinks to an empty string, which is
        // still written.
        while (chars > 0 && text[chars - 1] == u' ') {
            --chars;
        }
        text[chars] = 0;
        // The byte count includes the terminator, as REG_SZ data should: 8 characters make 18
        // bytes.
        SetDeviceKeyValue(valueName, text, (chars + 1) * 2);
    }
    ExFreePoolWithTag(buffer, tag);
}

void CUsbAudioDevice::WriteDeviceTexts() {
    PAGED_CODE();
    // A string index of 0 in the device descriptor means that the device has no such string.
    if (ProductIndex != 0) {
        WriteDeviceText(ProductIndex, u"FriendlyName", kUsbDeviceTag);
    }
    bool mfg = ManufacturerIndex != 0;
    if (mfg && VendorId == kMfgVendor) {
        // For this vendor the answer turns into no unless the product is listed: 0x0002 gets its
        // manufacturer text, 0x0004 does not.
        mfg = false;
        for (USHORT product : kMfgProducts) {
            mfg = mfg || product == ProductId;
        }
    }
    if (mfg) {
        WriteDeviceText(ManufacturerIndex, u"Mfg", kUsbStringTag);
    }
}

void CUsbAudioDevice::ReadAsioDefaults() {
    AsioDefaultBitDepth = AsioLastBitDepth = kAsioSampleInt16;
    AsioLatency = 4;
    AsioSampleRate = 48000;
    AccessSetting(deviceObject, kSettingRead, &AsioDefaultBitDepth, sizeof(ULONG), u"ASIOMLDataBitDepth");
    AccessSetting(deviceObject, kSettingRead, &AsioLastBitDepth, sizeof(ULONG), u"ASIOMLDataBitDepth");
    AccessSetting(deviceObject, kSettingRead, &AsioLatency, sizeof(ULONG), u"ASIOMLDataLatency");
    AccessSetting(deviceObject, kSettingRead, &AsioSampleRate, sizeof(ULONG), u"ASIOMLSampleRate");
    bool asio = false;
    // One capable engine is enough, so the search stops at the first.
    for (ULONG i = 0, n = GetStreamEngineCount(); i < n && !asio; ++i) {
        // Zeroed because the status of GetDeviceInfo is not checked: an engine that fills in
        // nothing counts as not ASIO capable.
        EngineInfo info{};
        GetDeviceInfo(i, &info);
        asio = (info.Words[kEngineInfoFlagsWord] & kEngineInfoAsioCapable) != 0;
    }
    ULONG stored = 0;
    // The depth table applies only when the value is absent from the settings. A stored value, or
    // a read that fails for another reason, keeps what was loaded above.
    if (!asio || AccessSetting(deviceObject, kSettingRead, &stored, sizeof(stored), u"ASIOMLDataBitDepth") !=
                     STATUS_OBJECT_NAME_NOT_FOUND) {
        return;
    }
    AsioDefaultBitDepth = AsioLastBitDepth = kAsioSampleInt16;
    for (const AsioDepthRow& row : kAsioDepthRows) {
        if (Matches(row.device, VendorId, ProductId)) {
            AsioDefaultBitDepth = AsioLastBitDepth = row.sampleType;
            ULONG code = row.sampleType;
            // Storing the table's choice means that the next probe finds the value and returns
            // early, so a later change to the setting is not overwritten.
            AccessSetting(deviceObject, kSettingWrite, &code, sizeof(code), u"ASIOMLDataBitDepth");
            break;
        }
    }
}

// --- Requests -----------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::SetDeviceStarted(UCHAR started) {
    Connected = started;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::CallLowerDriver(PIRP irp) {
    return IoCallDriver(initArg3, irp);
}

PIRP CUsbAudioDevice::AllocateIrp() {
    return IoAllocateIrp(IrpStackSize, FALSE);
}

NTSTATUS CUsbAudioDevice::FreeIrp(PIRP irp) {
    IoFreeIrp(irp);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::GetCurrentFrame(PULONG frame) {
    if (frame == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A missing or failing bus time shows as frame 0, not in the status, which is a success for a
    // non-null pointer.
    if (BusInterface.QueryBusTime == nullptr || !NT_SUCCESS(BusInterface.QueryBusTime(BusInterface.BusContext, frame))) {
        *frame = 0;
    }
    return STATUS_SUCCESS;
}

// Sends an IRP that the caller allocated and will free. The caller's event must start unsignalled,
// and it may live on the stack because this method waits for completion.
NTSTATUS CUsbAudioDevice::SendOwnedIrp(PIRP irp, PKEVENT done) {
    PAGED_CODE();
    // The three TRUE flags run the routine on success, error and cancellation alike, so done is
    // signalled however the request ends.
    IoSetCompletionRoutine(irp, SignalDone, done, TRUE, TRUE, TRUE);
    NTSTATUS status = CallLowerDriver(irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        // A negative value makes the timeout relative to now instead of an absolute system time.
        timeout.QuadPart = -kUsbRequestTimeout100ns;
        if (KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            DbgPrint("STATUS_TIMEOUT\n");
            IoCancelIrp(irp);
            // The IRP belongs to the stack until it completes.
            KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
        }
    }
    // The IRP holds the final result, since the call itself may have returned just STATUS_PENDING.
    // After a timeout this is the status with which the cancelled request completed.
    return irp->IoStatus.Status;
}

NTSTATUS CUsbAudioDevice::SendUrbSync(PURB urb) {
    PAGED_CODE();
    if (!Connected) {
        return STATUS_UNSUCCESSFUL;
    }
    // Raised around the request, and lowered on success and failure alike, so that the device
    // counts as busy while it is with the USB stack.
    InterlockedIncrement(&BusyCount);
    bool built = false;
    NTSTATUS status = InternalRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, urb, &built);
    // Losing the device clears Connected, and later URBs fail at once instead of waiting on absent
    // hardware.
    if (status == STATUS_DEVICE_NOT_CONNECTED) {
        Connected = 0;
    }
    InterlockedDecrement(&BusyCount);
    return status;
}

// built separates a failed allocation from a request that was sent and failed, which the status
// alone would not show reliably; ResetPortIfNeeded depends on it.
NTSTATUS CUsbAudioDevice::InternalRequest(ULONG ioControlCode, PVOID argument, bool* built) {
    PIRP irp = AllocateIrp();
    *built = irp != nullptr;
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    // The USB stack takes its argument from here for internal controls: a URB for a submit, or a
    // ULONG to fill in for the port status.
    next->Parameters.Others.Argument1 = argument;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    NTSTATUS status = SendOwnedIrp(irp, &done);
    IoFreeIrp(irp);
    return status;
}

// Returns TRUE when the device is gone and FALSE when it is still usable. Only
// STATUS_NO_SUCH_DEVICE leads to recovery; other failures of the first query mark the device as
// lost.
BOOLEAN CUsbAudioDevice::ResetPortIfNeeded() {
    PAGED_CODE();
    if (!Connected) {
        return TRUE;
    }
    // Keeps the sequence of query, delay, reset and power change from being interleaved with
    // another caller's.
    PortLock.Lock();
    ULONG port = 0;
    bool built = false;
    NTSTATUS status = InternalRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port, &built);
    if (!built) {
        Connected = 0;
    } else if (NT_SUCCESS(status)) {
        if ((port & USBD_PORT_CONNECTED) == 0) {
            Connected = 0;
        }
    } else if (status == STATUS_NO_SUCH_DEVICE) {
        LARGE_INTEGER delay;
        // 10000 units of 100 ns are 1 ms, so this waits 100 ms, relative because it is negative,
        // before asking the port again.
        delay.QuadPart = -100 * 10000LL;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        port = 0;
        status = InternalRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port, &built);
        // If the port still cannot be queried after the delay, a reset is skipped and the port is
        // cycled, which also clears Connected.
        if (!NT_SUCCESS(status)) {
            CyclePort();
        } else if ((port & USBD_PORT_CONNECTED) != 0) {
            InternalRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, &built);
            if (HalPower != nullptr) {
                // A reset returns a USB device to its default state, so the HAL is taken through
                // D3 and back to D0 to run its power-up handling again.
                POWER_STATE state;
                state.DeviceState = PowerDeviceD3;
                HalPower->PowerChangeState(state);
                state.DeviceState = PowerDeviceD0;
                HalPower->PowerChangeState(state);
            }
        } else {
            Connected = 0;
        }
    } else {
        Connected = 0;
    }
    PortLock.Unlock();
    return !Connected;
}

BOOLEAN CUsbAudioDevice::CyclePort() {
    PAGED_CODE();
    // The exchange lets one caller through for the life of the object, since CyclePortDone is not
    // reset here; later calls just report the connection state.
    if (InterlockedExchange(&CyclePortDone, 1) == 0) {
        ULONG word = 0;
        bool built = false;
        InternalRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, &word, &built);
        Connected = 0; // the device is enumerated again
    }
    return !Connected;
}
