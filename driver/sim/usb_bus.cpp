#include "usb_bus.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace usbsim {

namespace {

constexpr ULONGLONG kFrame = 10000;     // 1 ms
constexpr ULONGLONG kMicroframe = 1250; // 125 us
constexpr ULONGLONG kNever = ULLONG_MAX;

std::mutex g_busesLock;
std::map<PDEVICE_OBJECT, UsbBus*> g_buses;

UsbBus* BusOf(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> guard(g_busesLock);
    auto it = g_buses.find(device);
    return it == g_buses.end() ? nullptr : it->second;
}

PUCHAR BufferOf(PVOID buffer, PMDL mdl) {
    if (buffer != nullptr) {
        return static_cast<PUCHAR>(buffer);
    }
    return mdl != nullptr ? static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, 0)) : nullptr;
}

NTSTATUS StatusOf(USBD_STATUS usbd) {
    if (USBD_SUCCESS(usbd)) {
        return STATUS_SUCCESS;
    }
    if (usbd == USBD_STATUS_CANCELED) {
        return STATUS_CANCELLED;
    }
    if (usbd == USBD_STATUS_DEVICE_GONE) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (usbd == USBD_STATUS_INVALID_PARAMETER || usbd == USBD_STATUS_INVALID_PIPE_HANDLE ||
        usbd == USBD_STATUS_INVALID_URB_FUNCTION || usbd == USBD_STATUS_INTERFACE_NOT_FOUND) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_UNSUCCESSFUL;
}

// Interface callbacks of the bus interface.
VOID InterfaceNop(PVOID) {}
BOOLEAN IsHighSpeed(PVOID context) {
    return static_cast<UsbBus*>(context)->BusSpeed() == Speed::High;
}
NTSTATUS QueryBusTime(PVOID, PULONG frame) {
    if (frame == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *frame = UsbBus::CurrentFrame();
    return STATUS_SUCCESS;
}
VOID GetUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities) {
    if (version != nullptr) {
        version->USBDI_Version = 0x600;
        version->Supported_USB_Version = 0x200;
    }
    if (capabilities != nullptr) {
        *capabilities = 0;
    }
}
NTSTATUS QueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) {
    return STATUS_NOT_SUPPORTED;
}
NTSTATUS SubmitIsoOutUrb(PVOID, PURB) {
    return STATUS_NOT_SUPPORTED;
}

} // namespace

struct UsbBus::Pipe {
    UCHAR address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
    USHORT maxPacket = 0;
    UCHAR interval = 1;
    UCHAR interfaceNumber = 0;
    bool active = false;
    ULONGLONG nextSlot = 0; // where an ASAP transfer continues
    bool halted = false;    // stalled until SYNC_RESET_PIPE_AND_CLEAR_STALL
};

struct UsbBus::Pending {
    PIRP irp;
    ULONGLONG due;
    std::function<NTSTATUS()> complete; // fills the URB, answers the IRP status
    Pipe* pipe;
    bool overridden = false; // completes with the status below instead
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
};

// Reaches the bus's private members from the layer's callbacks.
struct BusAccess {
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
        UsbBus* bus = BusOf(device);
        if (bus == nullptr) {
            irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_NO_SUCH_DEVICE;
        }
        return bus->Dispatch(irp);
    }
    static VOID Cancel(PDEVICE_OBJECT device, PIRP irp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        if (UsbBus* bus = BusOf(device)) {
            bus->CancelIrp(irp);
        }
    }
    static VOID Due(PKDPC, PVOID context, PVOID, PVOID) { static_cast<UsbBus*>(context)->RunDue(); }
};

UsbBus::UsbBus(DeviceModel& model, Speed speed, const kmodel::DeviceIdentity& identity)
    : model_(model), speed_(speed) {
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\usbsim");
    for (auto& routine : driver_->MajorFunction) {
        routine = BusAccess::Dispatch;
    }
    pdo_ = kmodel::CreatePhysicalDevice(driver_, identity);
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&timerDpc_, BusAccess::Due, this);
    std::lock_guard<std::mutex> guard(g_busesLock);
    g_buses[pdo_] = this;
}

UsbBus::~UsbBus() {
    Unplug();
    kmodel::RunUntilQuiescent();
    KeCancelTimer(&timer_);
    KeRemoveQueueDpc(&timerDpc_);
    {
        std::lock_guard<std::mutex> guard(g_busesLock);
        g_buses.erase(pdo_);
    }
    IoDeleteDevice(pdo_);
    kmodel::DeleteDriverObject(driver_);
}

ULONG UsbBus::CurrentFrame() {
    return static_cast<ULONG>(kmodel::Now() / kFrame);
}

ULONG UsbBus::CurrentMicroframe() {
    return static_cast<ULONG>(kmodel::Now() / kMicroframe);
}

void UsbBus::SetSynchronousCompletion(bool synchronous) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    synchronous_ = synchronous;
}

void UsbBus::SetIdleSupported(bool supported) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    idleSupported_ = supported;
}

void UsbBus::InjectControlFault(ControlFault fault) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    controlFaults_.push_back(fault);
}

void UsbBus::DelayNextControl(std::chrono::milliseconds delay) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    controlDelays_.push_back(static_cast<ULONGLONG>(delay.count()) * kFrame);
}

void UsbBus::FailNextTransfer(UCHAR endpoint, USBD_STATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    transferFaults_[endpoint] = status;
}

void UsbBus::SetPacketFault(std::function<USBD_STATUS(UCHAR, ULONG, ULONG)> fault) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    packetFault_ = std::move(fault);
}

bool UsbBus::Plugged() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return plugged_;
}

std::vector<TraceEntry> UsbBus::Trace() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return trace_;
}

void UsbBus::ClearTrace() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    trace_.clear();
}

unsigned UsbBus::PortResets() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return portResets_;
}

unsigned UsbBus::PortCycles() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return portCycles_;
}

size_t UsbBus::PendingRequests() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pending_.size();
}

void UsbBus::Record(TraceEntry entry) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    trace_.push_back(std::move(entry));
}

NTSTATUS UsbBus::Finish(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Completes now (synchronous mode, nothing to wait for) or queues the request until due.
NTSTATUS UsbBus::Pend(PIRP irp, ULONGLONG dueTime, std::function<void()> complete, Pipe* pipe) {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    if (synchronous_ && dueTime != kNever) {
        guard.unlock();
        complete();
        return Finish(irp, irp->IoStatus.Status);
    }
    auto entry = std::make_unique<Pending>();
    entry->irp = irp;
    entry->due = dueTime;
    entry->complete = [complete, irp] {
        complete();
        return irp->IoStatus.Status;
    };
    entry->pipe = pipe;
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, BusAccess::Cancel);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        guard.unlock();
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    pending_.push_back(std::move(entry));
    ScheduleTimerLocked();
    return STATUS_PENDING;
}

void UsbBus::ScheduleTimerLocked() {
    ULONGLONG next = kNever;
    for (const auto& entry : pending_) {
        next = std::min(next, entry->due);
    }
    if (next == kNever) {
        KeCancelTimer(&timer_);
        timerDue_ = 0;
        return;
    }
    ULONGLONG now = kmodel::Now();
    if (next <= now) {
        KeInsertQueueDpc(&timerDpc_, nullptr, nullptr);
        return;
    }
    if (timerDue_ != next) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(next - now);
        KeSetTimer(&timer_, due, &timerDpc_);
        timerDue_ = next;
    }
}

void UsbBus::RunDue() {
    std::vector<std::unique_ptr<Pending>> due;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        timerDue_ = 0;
        ULONGLONG now = kmodel::Now();
        std::vector<std::unique_ptr<Pending>> rest;
        for (auto& entry : pending_) {
            if (entry->due <= now && IoSetCancelRoutine(entry->irp, nullptr) != nullptr) {
                due.push_back(std::move(entry));
            } else {
                rest.push_back(std::move(entry));
            }
        }
        pending_ = std::move(rest);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
    for (auto& entry : due) {
        if (entry->overridden) {
            PURB urb = URB_FROM_IRP(entry->irp);
            if (IoGetCurrentIrpStackLocation(entry->irp)->Parameters.DeviceIoControl.IoControlCode ==
                    IOCTL_INTERNAL_USB_SUBMIT_URB &&
                urb != nullptr) {
                urb->UrbHeader.Status = entry->usbd;
            }
            entry->irp->IoStatus.Information = 0;
            Finish(entry->irp, entry->status);
        } else {
            Finish(entry->irp, entry->complete());
        }
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ScheduleTimerLocked();
}

// Makes the pipe's pending requests (every request for a null pipe) complete with the status at
// once, in order.
void UsbBus::CompletePendingOn(Pipe* pipe, USBD_STATUS usbd, NTSTATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& entry : pending_) {
        if (pipe == nullptr || entry->pipe == pipe) {
            entry->overridden = true;
            entry->usbd = usbd;
            entry->status = status;
            entry->due = 0;
        }
    }
    ScheduleTimerLocked();
}

void UsbBus::CancelIrp(PIRP irp) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [irp](const auto& e) { return e->irp == irp; });
        if (it == pending_.end()) {
            return;
        }
        pending_.erase(it);
        if (idleIrp_ == irp) {
            idleIrp_ = nullptr;
        }
        ScheduleTimerLocked();
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        URB_FROM_IRP(irp)->UrbHeader.Status = USBD_STATUS_CANCELED;
    }
    irp->IoStatus.Information = 0;
    Finish(irp, STATUS_CANCELLED);
}

void UsbBus::Unplug() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!plugged_) {
            return;
        }
        plugged_ = false;
        idleIrp_ = nullptr;
    }
    CompletePendingOn(nullptr, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
    std::lock_guard<std::recursive_mutex> model(modelLock_);
    model_.Unplugged();
}

void UsbBus::SendInterruptData(UCHAR endpoint, std::vector<UCHAR> data) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    interruptData_[endpoint].push_back(std::move(data));
    auto pipe = pipes_.find(endpoint);
    if (pipe == pipes_.end()) {
        return;
    }
    for (auto& entry : pending_) {
        if (entry->pipe == pipe->second.get() && entry->due == kNever) {
            entry->due = kmodel::Now();
            break;
        }
    }
    ScheduleTimerLocked();
}

bool UsbBus::Idle() {
    USB_IDLE_CALLBACK_INFO info;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (idleIrp_ == nullptr) {
            return false;
        }
        info = idleInfo_;
    }
    if (info.IdleCallback != nullptr) {
        info.IdleCallback(info.IdleContext);
    }
    return true;
}

void UsbBus::Resume() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& entry : pending_) {
        if (entry->irp == idleIrp_) {
            entry->due = kmodel::Now();
        }
    }
    idleIrp_ = nullptr;
    ScheduleTimerLocked();
}

NTSTATUS UsbBus::Dispatch(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
        return DispatchPnp(irp);
    case IRP_MJ_POWER:
        PoStartNextPowerIrp(irp);
        return Finish(irp, STATUS_SUCCESS);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        break;
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    irp->IoStatus.Information = 0;
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    bool plugged = Plugged();
    if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        PURB urb = URB_FROM_IRP(irp);
        if (urb == nullptr) {
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        if (!plugged) {
            urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
            return Finish(irp, STATUS_NO_SUCH_DEVICE);
        }
        return SubmitUrb(irp, urb);
    }
    if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        if (status == nullptr) {
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        *status = plugged ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        return Finish(irp, plugged ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE);
    }
    if (!plugged) {
        return Finish(irp, STATUS_NO_SUCH_DEVICE);
    }
    if (code == IOCTL_INTERNAL_USB_RESET_PORT || code == IOCTL_INTERNAL_USB_CYCLE_PORT) {
        bool cycle = code == IOCTL_INTERNAL_USB_CYCLE_PORT;
        TraceEntry entry{cycle ? TraceEntry::CyclePort : TraceEntry::ResetPort};
        entry.frame = CurrentFrame();
        Record(entry);
        if (cycle) {
            // The device goes away and comes back unconfigured.
            for (auto& [address, pipe] : pipes_) {
                CompletePendingOn(pipe.get(), USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
            }
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (auto& [address, pipe] : pipes_) {
                pipe->active = false;
            }
            configuration_.clear();
            alternateSettings_.clear();
            portCycles_++;
        } else {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            portResets_++;
        }
        return Pend(irp, kmodel::Now(), [this, irp, cycle] {
            std::lock_guard<std::recursive_mutex> model(modelLock_);
            model_.Reset(cycle);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }, nullptr);
    }
    if (code == IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION) {
        auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
        if (info == nullptr) {
            info = static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.Others.Argument1);
        }
        std::unique_lock<std::recursive_mutex> guard(lock_);
        if (!idleSupported_) {
            guard.unlock();
            return Finish(irp, STATUS_NOT_SUPPORTED);
        }
        if (info == nullptr || info->IdleCallback == nullptr) {
            guard.unlock();
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        if (idleIrp_ != nullptr) {
            guard.unlock();
            return Finish(irp, STATUS_DEVICE_BUSY);
        }
        idleIrp_ = irp;
        idleInfo_ = *info;
        return Pend(irp, kNever, [irp] { irp->IoStatus.Status = STATUS_SUCCESS; }, nullptr);
    }
    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS UsbBus::DispatchPnp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_INTERFACE: {
        TLV_QUERY_INTERFACE_PARAMETERS* query = QueryInterfaceParameters(stack);
        if (query->InterfaceType != nullptr &&
            std::memcmp(query->InterfaceType, &USB_BUS_INTERFACE_USBDI_GUID, sizeof(GUID)) == 0) {
            if (query->Version < USB_BUSIF_USBDI_VERSION_1 || query->Size < sizeof(USB_BUS_INTERFACE_USBDI_V1) ||
                query->Interface == nullptr) {
                status = STATUS_NOT_SUPPORTED;
                break;
            }
            auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(query->Interface);
            std::memset(bus, 0, sizeof(*bus));
            bus->Size = sizeof(*bus);
            bus->Version = USB_BUSIF_USBDI_VERSION_1;
            bus->BusContext = this;
            bus->InterfaceReference = InterfaceNop;
            bus->InterfaceDereference = InterfaceNop;
            bus->GetUSBDIVersion = GetUsbdiVersion;
            bus->QueryBusTime = QueryBusTime;
            bus->SubmitIsoOutUrb = SubmitIsoOutUrb;
            bus->QueryBusInformation = QueryBusInformation;
            bus->IsDeviceHighSpeed = IsHighSpeed;
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    return Finish(irp, status);
}

NTSTATUS UsbBus::SubmitUrb(PIRP irp, PURB urb) {
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    auto& vc = urb->UrbControlVendorClassRequest;
    auto vendorClass = [&](UCHAR type, UCHAR recipient) {
        SetupPacket setup;
        setup.bmRequestType = static_cast<UCHAR>(((vc.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0) |
                                                 type | recipient);
        setup.bRequest = vc.Request;
        setup.wValue = vc.Value;
        setup.wIndex = vc.Index;
        setup.wLength = static_cast<USHORT>(vc.TransferBufferLength);
        return Control(irp, urb, setup, vc.TransferBuffer, vc.TransferBufferMDL, &vc.TransferBufferLength);
    };
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return SelectConfiguration(irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
        return SelectInterface(irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        bool abort = urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE;
        Pipe* pipe = static_cast<Pipe*>(urb->UrbPipeRequest.PipeHandle);
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            bool known = std::any_of(pipes_.begin(), pipes_.end(), [pipe](auto& p) { return p.second.get() == pipe; });
            if (!known) {
                urb->UrbHeader.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
                return Finish(irp, STATUS_INVALID_PARAMETER);
            }
            TraceEntry entry{abort ? TraceEntry::AbortPipe : TraceEntry::ResetPipe};
            entry.frame = CurrentFrame();
            entry.endpoint = pipe->address;
            trace_.push_back(entry);
            pipe->nextSlot = 0;
            if (!abort) {
                pipe->halted = false;
            }
        }
        if (abort) {
            CompletePendingOn(pipe, USBD_STATUS_CANCELED, STATUS_CANCELLED);
        }
        return Pend(irp, kmodel::Now(), [irp, urb] {
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }, nullptr);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return BulkOrInterrupt(irp, urb);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return Isoch(irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& d = urb->UrbControlDescriptorRequest;
        SetupPacket setup;
        setup.bmRequestType = 0x80;
        setup.bRequest = 6;
        setup.wValue = static_cast<USHORT>(d.DescriptorType << 8 | d.Index);
        setup.wIndex = d.LanguageId;
        setup.wLength = static_cast<USHORT>(d.TransferBufferLength);
        return Control(irp, urb, setup, d.TransferBuffer, d.TransferBufferMDL, &d.TransferBufferLength);
    }
    case URB_FUNCTION_VENDOR_DEVICE:
        return vendorClass(0x40, 0);
    case URB_FUNCTION_VENDOR_INTERFACE:
        return vendorClass(0x40, 1);
    case URB_FUNCTION_VENDOR_ENDPOINT:
        return vendorClass(0x40, 2);
    case URB_FUNCTION_VENDOR_OTHER:
        return vendorClass(0x40, 3);
    case URB_FUNCTION_CLASS_DEVICE:
        return vendorClass(0x20, 0);
    case URB_FUNCTION_CLASS_INTERFACE:
        return vendorClass(0x20, 1);
    case URB_FUNCTION_CLASS_ENDPOINT:
        return vendorClass(0x20, 2);
    case URB_FUNCTION_CLASS_OTHER:
        return vendorClass(0x20, 3);
    default:
        urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
        return Finish(irp, STATUS_INVALID_PARAMETER);
    }
}

NTSTATUS UsbBus::Control(PIRP irp, PURB urb, SetupPacket setup, PVOID buffer, PMDL mdl, PULONG length) {
    PUCHAR bytes = BufferOf(buffer, mdl);
    if (bytes == nullptr && setup.wLength != 0) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        return Finish(irp, STATUS_INVALID_PARAMETER);
    }
    bool in = (setup.bmRequestType & 0x80) != 0;
    std::vector<UCHAR> data;
    if (!in) {
        data.assign(bytes, bytes + setup.wLength);
    }
    bool timeout = false;
    ULONGLONG delay = 0;
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!controlDelays_.empty()) {
            delay = controlDelays_.front();
            controlDelays_.pop_front();
        }
        if (!controlFaults_.empty()) {
            ControlFault fault = controlFaults_.front();
            controlFaults_.pop_front();
            usbd = fault == ControlFault::Stall ? USBD_STATUS_STALL_PID : USBD_STATUS_TIMEOUT;
            timeout = fault == ControlFault::Timeout;
        }
    }
    if (usbd == USBD_STATUS_SUCCESS) {
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        UCHAR type = static_cast<UCHAR>(setup.wValue >> 8);
        if (setup.bmRequestType == 0x80 && setup.bRequest == 6 &&
            (type == USB_DEVICE_DESCRIPTOR_TYPE || type == USB_CONFIGURATION_DESCRIPTOR_TYPE)) {
            data = type == USB_DEVICE_DESCRIPTOR_TYPE ? model_.DeviceDescriptor() : model_.ConfigurationDescriptor();
        } else {
            usbd = model_.Control(setup, data);
        }
    }
    ULONG transferred = 0;
    if (USBD_SUCCESS(usbd)) {
        if (in) {
            transferred = std::min<ULONG>(static_cast<ULONG>(data.size()), setup.wLength);
            if (transferred != 0) {
                std::memcpy(bytes, data.data(), transferred);
            }
            data.resize(transferred);
        } else {
            transferred = setup.wLength;
        }
    } else {
        data.clear();
    }
    TraceEntry entry{TraceEntry::Control};
    entry.frame = CurrentFrame();
    entry.setup = setup;
    entry.data = data;
    entry.status = usbd;
    Record(entry);
    if (timeout) {
        // No answer: pending until cancelled, aborted or unplugged.
        return Pend(irp, kNever, [] {}, nullptr);
    }
    return Pend(irp, kmodel::Now() + delay, [irp, urb, usbd, length, transferred] {
        urb->UrbHeader.Status = usbd;
        *length = transferred;
        irp->IoStatus.Status = StatusOf(usbd);
    }, nullptr);
}

bool UsbBus::FillInterface(PUSBD_INTERFACE_INFORMATION info, PUSB_CONFIGURATION_DESCRIPTOR cfg) {
    PUSB_INTERFACE_DESCRIPTOR d =
        USBD_ParseConfigurationDescriptorEx(cfg, cfg, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
    if (d == nullptr || info->Length < GET_USBD_INTERFACE_SIZE(d->bNumEndpoints == 0 ? 1 : d->bNumEndpoints)) {
        return false;
    }
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(static_cast<uintptr_t>(0x100 + d->bInterfaceNumber));
    info->NumberOfPipes = d->bNumEndpoints;
    for (auto& [address, pipe] : pipes_) {
        if (pipe->interfaceNumber == d->bInterfaceNumber) {
            pipe->active = false;
        }
    }
    PUCHAR end = reinterpret_cast<PUCHAR>(cfg) + cfg->wTotalLength;
    PUCHAR p = reinterpret_cast<PUCHAR>(d) + d->bLength;
    ULONG found = 0;
    while (found < d->bNumEndpoints && p + 2 <= end && p[0] >= 2 && p + p[0] <= end &&
           p[1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
        if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && p[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            auto* e = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p);
            auto& pipe = pipes_[e->bEndpointAddress];
            if (!pipe) {
                pipe = std::make_unique<Pipe>();
            }
            pipe->address = e->bEndpointAddress;
            pipe->type = static_cast<USBD_PIPE_TYPE>(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
            pipe->maxPacket = e->wMaxPacketSize;
            pipe->interval = e->bInterval;
            pipe->interfaceNumber = d->bInterfaceNumber;
            pipe->active = true;
            pipe->nextSlot = 0;
            USBD_PIPE_INFORMATION& out = info->Pipes[found++];
            out.MaximumPacketSize = e->wMaxPacketSize;
            out.EndpointAddress = e->bEndpointAddress;
            out.Interval = e->bInterval;
            out.PipeType = pipe->type;
            out.PipeHandle = pipe.get();
            if (out.MaximumTransferSize == 0) {
                out.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            }
        }
        p += p[0];
    }
    alternateSettings_[d->bInterfaceNumber] = d->bAlternateSetting;
    return found == d->bNumEndpoints;
}

NTSTATUS UsbBus::SelectConfiguration(PIRP irp, PURB urb) {
    auto& sc = urb->UrbSelectConfiguration;
    std::vector<std::pair<UCHAR, UCHAR>> selected;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto& [address, pipe] : pipes_) {
            CompletePendingOn(pipe.get(), USBD_STATUS_CANCELED, STATUS_CANCELLED);
            pipe->active = false;
        }
        alternateSettings_.clear();
        configuration_.clear();
        TraceEntry entry{TraceEntry::SelectConfiguration};
        entry.frame = CurrentFrame();
        if (sc.ConfigurationDescriptor == nullptr) {
            sc.ConfigurationHandle = nullptr;
            trace_.push_back(entry);
        } else {
            PUSB_CONFIGURATION_DESCRIPTOR cfg = sc.ConfigurationDescriptor;
            auto* raw = reinterpret_cast<PUCHAR>(cfg);
            configuration_.assign(raw, raw + cfg->wTotalLength);
            auto* copy = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
            auto* block = reinterpret_cast<PUCHAR>(&sc.Interface);
            auto* urbEnd = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
            for (UCHAR i = 0; i < copy->bNumInterfaces && block + sizeof(USBD_INTERFACE_INFORMATION) <= urbEnd; ++i) {
                auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
                if (info->Length < sizeof(USBD_INTERFACE_INFORMATION) || block + info->Length > urbEnd ||
                    !FillInterface(info, copy)) {
                    urb->UrbHeader.Status = USBD_STATUS_INTERFACE_NOT_FOUND;
                    configuration_.clear();
                    entry.status = urb->UrbHeader.Status;
                    trace_.push_back(entry);
                    return Finish(irp, STATUS_INVALID_PARAMETER);
                }
                selected.emplace_back(info->InterfaceNumber, info->AlternateSetting);
                block += info->Length;
            }
            sc.ConfigurationHandle = configuration_.data();
            trace_.push_back(entry);
        }
    }
    return Pend(irp, kmodel::Now(), [this, irp, urb, selected] {
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        for (auto [number, alternate] : selected) {
            model_.AlternateSetting(number, alternate);
        }
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
    }, nullptr);
}

NTSTATUS UsbBus::SelectInterface(PIRP irp, PURB urb) {
    auto& si = urb->UrbSelectInterface;
    UCHAR number = si.Interface.InterfaceNumber;
    UCHAR alternate = si.Interface.AlternateSetting;
    std::vector<Pipe*> leaving;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (configuration_.empty() || si.ConfigurationHandle != configuration_.data()) {
            urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        for (auto& [address, pipe] : pipes_) {
            if (pipe->active && pipe->interfaceNumber == number) {
                leaving.push_back(pipe.get());
            }
        }
    }
    // The interface's transfers end with its old setting.
    for (Pipe* pipe : leaving) {
        CompletePendingOn(pipe, USBD_STATUS_CANCELED, STATUS_CANCELLED);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        TraceEntry entry{TraceEntry::SelectInterface};
        entry.frame = CurrentFrame();
        entry.endpoint = number;
        entry.alternateSetting = alternate;
        auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
        auto* urbEnd = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
        if (reinterpret_cast<PUCHAR>(&si.Interface) + si.Interface.Length > urbEnd || !FillInterface(&si.Interface, cfg)) {
            urb->UrbHeader.Status = USBD_STATUS_INTERFACE_NOT_FOUND;
            entry.status = urb->UrbHeader.Status;
            trace_.push_back(entry);
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        trace_.push_back(entry);
    }
    return Pend(irp, kmodel::Now(), [this, irp, urb, number, alternate] {
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        model_.AlternateSetting(number, alternate);
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
    }, nullptr);
}

// A halted pipe fails every transfer; a stall injected into a transfer halts its pipe.
USBD_STATUS UsbBus::TakeTransferFaultLocked(Pipe* pipe) {
    if (pipe->halted) {
        return USBD_STATUS_ENDPOINT_HALTED;
    }
    USBD_STATUS fault = USBD_STATUS_SUCCESS;
    if (auto it = transferFaults_.find(pipe->address); it != transferFaults_.end()) {
        fault = it->second;
        transferFaults_.erase(it);
    }
    pipe->halted = fault == USBD_STATUS_STALL_PID;
    return fault;
}

ULONG UsbBus::TransferPacketTime(const Pipe& pipe) const {
    if (speed_ == Speed::High) {
        UCHAR exponent = static_cast<UCHAR>(std::clamp<int>(pipe.interval, 1, 16) - 1);
        return static_cast<ULONG>(kMicroframe << exponent);
    }
    return static_cast<ULONG>(kFrame);
}

NTSTATUS UsbBus::Isoch(PIRP irp, PURB urb) {
    auto& iso = urb->UrbIsochronousTransfer;
    Pipe* pipe = static_cast<Pipe*>(iso.PipeHandle);
    std::unique_lock<std::recursive_mutex> guard(lock_);
    bool known = std::any_of(pipes_.begin(), pipes_.end(),
                             [pipe](auto& p) { return p.second.get() == pipe && p.second->active; });
    PUCHAR bytes = BufferOf(iso.TransferBuffer, iso.TransferBufferMDL);
    if (!known || pipe->type != UsbdPipeTypeIsochronous) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
        guard.unlock();
        return Finish(irp, STATUS_INVALID_PARAMETER);
    }
    if (iso.NumberOfPackets == 0 || urb->UrbHeader.Length < GET_ISO_URB_SIZE(iso.NumberOfPackets) ||
        (bytes == nullptr && iso.TransferBufferLength != 0)) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        guard.unlock();
        return Finish(irp, STATUS_INVALID_PARAMETER);
    }
    ULONGLONG period = TransferPacketTime(*pipe);
    ULONGLONG unit = speed_ == Speed::High ? kMicroframe : kFrame;
    ULONGLONG now = kmodel::Now();
    ULONGLONG earliest = (now / unit + 1) * unit; // the next (micro)frame boundary
    ULONGLONG start;
    if (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        start = pipe->nextSlot >= earliest ? pipe->nextSlot : (now / kFrame + 1) * kFrame;
        iso.StartFrame = static_cast<ULONG>(start / kFrame);
    } else {
        LONG ahead = static_cast<LONG>(iso.StartFrame - CurrentFrame());
        if (ahead > 1024 || ahead < -1024) {
            urb->UrbHeader.Status = USBD_STATUS_BAD_START_FRAME;
            guard.unlock();
            return Finish(irp, STATUS_UNSUCCESSFUL);
        }
        start = static_cast<ULONGLONG>(static_cast<LONGLONG>(now / kFrame) + ahead) * kFrame;
    }
    ULONG packets = iso.NumberOfPackets;
    std::vector<bool> late(packets);
    for (ULONG i = 0; i < packets; ++i) {
        late[i] = start + i * period < earliest;
    }
    ULONGLONG due = start + packets * period;
    pipe->nextSlot = due;
    USBD_STATUS transferFault = TakeTransferFaultLocked(pipe);
    ULONG frame = CurrentFrame();
    guard.unlock();
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
    return Pend(irp, due, [this, irp, urb, pipe, bytes, start, period, late, transferFault, frame, in, unit] {
        auto& t = urb->UrbIsochronousTransfer;
        TraceEntry entry{in ? TraceEntry::IsochIn : TraceEntry::IsochOut};
        entry.frame = frame;
        entry.endpoint = pipe->address;
        entry.startFrame = t.StartFrame;
        t.ErrorCount = 0;
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        std::function<USBD_STATUS(UCHAR, ULONG, ULONG)> packetFault;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            packetFault = packetFault_;
        }
        for (ULONG i = 0; i < t.NumberOfPackets; ++i) {
            USBD_ISO_PACKET_DESCRIPTOR& packet = t.IsoPacket[i];
            ULONG end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
            ULONG capacity = end > packet.Offset ? end - packet.Offset : 0;
            ULONG slot = static_cast<ULONG>((start + i * period) / unit);
            USBD_STATUS status = transferFault;
            if (USBD_SUCCESS(status) && late[i]) {
                status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
            }
            if (USBD_SUCCESS(status) && packetFault) {
                status = packetFault(pipe->address, i, slot);
            }
            ULONG length = 0;
            if (USBD_SUCCESS(status)) {
                if (in) {
                    std::vector<UCHAR> data;
                    status = model_.IsochIn(pipe->address, slot, data, capacity);
                    length = std::min<ULONG>(static_cast<ULONG>(data.size()), capacity);
                    if (data.size() > capacity && USBD_SUCCESS(status)) {
                        status = USBD_STATUS_DATA_OVERRUN;
                    }
                    if (length != 0) {
                        std::memcpy(bytes + packet.Offset, data.data(), length);
                    }
                } else {
                    length = capacity;
                    model_.IsochOut(pipe->address, slot, bytes + packet.Offset, length);
                }
                if (length != 0) {
                    entry.data.insert(entry.data.end(), bytes + packet.Offset, bytes + packet.Offset + length);
                }
            }
            if (in) {
                packet.Length = length;
            }
            packet.Status = status;
            if (!USBD_SUCCESS(status)) {
                t.ErrorCount++;
            }
            entry.packetLengths.push_back(length);
        }
        if (!USBD_SUCCESS(transferFault)) {
            t.Hdr.Status = transferFault;
        } else if (t.ErrorCount == t.NumberOfPackets) {
            t.Hdr.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
        } else {
            t.Hdr.Status = USBD_STATUS_SUCCESS;
        }
        entry.status = t.Hdr.Status;
        Record(std::move(entry));
        irp->IoStatus.Status = StatusOf(t.Hdr.Status);
    }, pipe);
}

NTSTATUS UsbBus::BulkOrInterrupt(PIRP irp, PURB urb) {
    auto& t = urb->UrbBulkOrInterruptTransfer;
    Pipe* pipe = static_cast<Pipe*>(t.PipeHandle);
    std::unique_lock<std::recursive_mutex> guard(lock_);
    bool known = std::any_of(pipes_.begin(), pipes_.end(),
                             [pipe](auto& p) { return p.second.get() == pipe && p.second->active; });
    if (!known || (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt)) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
        guard.unlock();
        return Finish(irp, STATUS_INVALID_PARAMETER);
    }
    PUCHAR bytes = BufferOf(t.TransferBuffer, t.TransferBufferMDL);
    if (bytes == nullptr && t.TransferBufferLength != 0) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        guard.unlock();
        return Finish(irp, STATUS_INVALID_PARAMETER);
    }
    USBD_STATUS fault = TakeTransferFaultLocked(pipe);
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
    bool ready = !USBD_SUCCESS(fault) || !in || !interruptData_[pipe->address].empty();
    ULONG frame = CurrentFrame();
    guard.unlock();
    return Pend(irp, ready ? kmodel::Now() : kNever, [this, irp, urb, pipe, bytes, fault, in, frame] {
        auto& x = urb->UrbBulkOrInterruptTransfer;
        TraceEntry entry{TraceEntry::BulkOrInterrupt};
        entry.frame = frame;
        entry.endpoint = pipe->address;
        USBD_STATUS status = fault;
        ULONG length = 0;
        if (USBD_SUCCESS(status) && in) {
            std::vector<UCHAR> data;
            {
                std::lock_guard<std::recursive_mutex> lock(lock_);
                auto& queue = interruptData_[pipe->address];
                data = std::move(queue.front());
                queue.pop_front();
            }
            length = std::min<ULONG>(static_cast<ULONG>(data.size()), x.TransferBufferLength);
            if (data.size() > x.TransferBufferLength) {
                status = USBD_STATUS_DATA_OVERRUN;
            } else if (length < x.TransferBufferLength && !(x.TransferFlags & USBD_SHORT_TRANSFER_OK)) {
                status = USBD_STATUS_ERROR_SHORT_TRANSFER;
            }
            if (length != 0) {
                std::memcpy(bytes, data.data(), length);
            }
        } else if (USBD_SUCCESS(status)) {
            length = x.TransferBufferLength;
        }
        if (length != 0) {
            entry.data.assign(bytes, bytes + length);
        }
        entry.packetLengths.push_back(length);
        x.TransferBufferLength = length;
        x.Hdr.Status = status;
        entry.status = status;
        Record(std::move(entry));
        irp->IoStatus.Status = StatusOf(status);
    }, pipe);
}

} // namespace usbsim
