/*
 * Simulates a USB host controller port with one device, seen by drivers as a physical device
 * object in a modelled kernel. Requests enter through Dispatch; URBs go on through SubmitUrb to a
 * method that validates them, and accepted ones reach Pend, which completes them at once or queues
 * them until a due time. A timer DPC runs RunDue to complete what is due; cancel, abort, unplug
 * and port cycle end queued requests early. lock_ guards the bus state and modelLock_ the device
 * model; code that needs both takes modelLock_ first. Setters arm faults that later requests
 * consume.
 */
#include "usb_bus.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace usbsim {

namespace {

// Times count 100 ns units, the unit kernel timers use, so 10000 of them make one frame and eight
// microframes fill it.
constexpr ULONGLONG kFrame = 10000;     // 1 ms
constexpr ULONGLONG kMicroframe = 1250; // 125 us
// Due time of a request that waits for an event, such as a report or a cancel, and not for the
// clock.
constexpr ULONGLONG kNever = ULLONG_MAX;

// Guards g_buses alone and is held just for the lookup or update, so no driver code runs under it.
std::mutex g_busesLock;
// Several device objects can map to one bus: a port cycle adds a new one, and the old entry stays
// until the bus is destroyed, so late requests on the old object still find their bus.
std::map<PDEVICE_OBJECT, UsbBus*> g_buses;

UsbBus* BusOf(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> guard(g_busesLock);
    auto it = g_buses.find(device);
    return it == g_buses.end() ? nullptr : it->second;
}

// The transfer buffer: the virtual address, else the MDL's system address when the MDL covers
// the length. False when length bytes are not described.
bool TransferBytes(PVOID buffer, PMDL mdl, ULONG length, PUCHAR* bytes) {
    *bytes = nullptr;
    // A virtual address wins over the MDL and its length is taken on the caller's word; only the
    // MDL path compares the length with what is described.
    if (buffer != nullptr) {
        *bytes = static_cast<PUCHAR>(buffer);
    } else if (mdl != nullptr && MmGetMdlByteCount(mdl) >= length) {
        *bytes = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, 0));
    }
    // A zero-length transfer needs no buffer: it succeeds with null bytes, so callers must not
    // touch the pointer when the length is 0.
    return *bytes != nullptr || length == 0;
}

// The host controller reads and writes the URB and its transfer buffer at DISPATCH_LEVEL, at
// submission and at completion: neither may lie in paged pool.
void CheckUrbResident(PURB urb) {
    // Trusts the header's Length and reads fields that depend on the function, so SubmitUrb calls
    // this after it has checked both.
    kmodel::CheckResident(urb, urb->UrbHeader.Length, "URB");
    PVOID buffer = nullptr;
    ULONG length = 0;
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        buffer = urb->UrbBulkOrInterruptTransfer.TransferBuffer;
        length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        break;
    case URB_FUNCTION_ISOCH_TRANSFER:
        buffer = urb->UrbIsochronousTransfer.TransferBuffer;
        length = urb->UrbIsochronousTransfer.TransferBufferLength;
        break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        buffer = urb->UrbControlDescriptorRequest.TransferBuffer;
        length = urb->UrbControlDescriptorRequest.TransferBufferLength;
        break;
    case URB_FUNCTION_SELECT_CONFIGURATION:
        // Checks the fixed descriptor header; a null descriptor, which asks to unconfigure the
        // device, has nothing to check.
        if (auto* cfg = urb->UrbSelectConfiguration.ConfigurationDescriptor) {
            kmodel::CheckResident(cfg, sizeof(*cfg), "configuration descriptor");
        }
        return;
    case URB_FUNCTION_SELECT_INTERFACE:
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return;
    default:
        // The remaining functions that SubmitUrb lets through are the vendor and class requests,
        // which share one structure.
        buffer = urb->UrbControlVendorClassRequest.TransferBuffer;
        length = urb->UrbControlVendorClassRequest.TransferBufferLength;
        break;
    }
    // A buffer described by an MDL alone leaves this pointer null and is not checked.
    if (buffer != nullptr) {
        kmodel::CheckResident(buffer, length, "transfer buffer");
    }
}

// Repeats the check just before completion, because memory that was resident at submission may
// have been freed or replaced while the request was queued. Requests other than URB submissions
// pass through.
void CheckRequestResident(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        if (PURB urb = URB_FROM_IRP(irp)) {
            CheckUrbResident(urb);
        }
    }
}

// Port controls and configuration and interface selections are sent at PASSIVE_LEVEL only.
void RequirePassive(const char* what) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > PASSIVE_LEVEL) {
        kmodel::Violation(std::string(what) + " sent at " +
                          (irql == APC_LEVEL ? "APC_LEVEL" : irql == DISPATCH_LEVEL ? "DISPATCH_LEVEL" : "a raised IRQL") +
                          ", allowed at PASSIVE_LEVEL only");
    }
}

// The smallest header Length of each function's structure (0: no such function here).
size_t MinimumUrbLength(USHORT function) {
    // Structures that end in a variable part count up to that part only. The method that handles
    // the function checks the rest once it knows how many blocks or packets there are.
    switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        // The interface blocks are left out because a request to unconfigure the device carries
        // none.
        return offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    case URB_FUNCTION_SELECT_INTERFACE:
        return offsetof(struct _URB_SELECT_INTERFACE, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return sizeof(struct _URB_PIPE_REQUEST);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
        return sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    default:
        return 0;
    }
}

// Picks the row of the completion status table. Whatever is neither isochronous nor bulk or
// interrupt counts as Control, including selections, pipe requests and unknown functions.
RequestKind KindOf(USHORT function) {
    if (function == URB_FUNCTION_ISOCH_TRANSFER) {
        return RequestKind::Isochronous;
    }
    return function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ? RequestKind::BulkOrInterrupt : RequestKind::Control;
}

// The bytes an interface block needs for its pipes.
size_t InterfaceSize(ULONG pipes) {
    return offsetof(USBD_INTERFACE_INFORMATION, Pipes) + sizeof(USBD_PIPE_INFORMATION) * pipes;
}

// Upper limits on the packets of one isochronous URB; Isoch picks one by the bus speed.
constexpr ULONG kMaxFullSpeedPackets = 256;
constexpr ULONG kMaxHighSpeedPackets = 1024;

// Gives the IRP status that goes with a URB status. Codes without a case of their own, such as a
// stall or a timeout, become STATUS_UNSUCCESSFUL.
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
// Either output pointer may be null, and the other is still filled.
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

// One open endpoint of the current settings. The address of this object is the pipe handle given
// to the driver, so a Pipe must stay where it is and must outlive each queued request that points
// to it.
struct UsbBus::Pipe {
    UCHAR address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
    USHORT maxPacket = 0;
    UCHAR interval = 1;
    UCHAR interfaceNumber = 0;
    // Absolute time in 100 ns units, the end of the last transfer booked. 0 means no transfer has
    // been booked since the pipe was created, aborted or reset.
    ULONGLONG nextSlot = 0; // where an ASAP transfer continues
    bool halted = false;    // stalled until SYNC_RESET_PIPE_AND_CLEAR_STALL
};

// A queued request. Its entry sits in pending_ until RunDue or CancelIrp takes it out, and whoever
// takes it out completes the IRP.
struct UsbBus::Pending {
    PIRP irp;
    ULONGLONG due;
    std::function<NTSTATUS()> complete; // fills the URB, answers the IRP status
    // Null for requests that belong to no pipe, so aborting a pipe leaves them alone.
    Pipe* pipe;
    RequestKind kind = RequestKind::Control;
    // Interrupt and bulk IN: receives the pipe's next report when the transfer becomes due.
    std::shared_ptr<std::vector<UCHAR>> report;
    // Set when a request is ended early. The complete function is then skipped, so the request has
    // no transfer effects, trace entry or packet counts from it.
    bool overridden = false; // completes with the status below instead
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
};

// Context of one removal work item. QueueRemoval allocates it and the work routine deletes it.
struct UsbBus::RemovalWork {
    UsbBus* bus;
    PDEVICE_OBJECT gone;
    bool arrive;
    PIO_WORKITEM item;
};

// Reaches the bus's private members from the layer's callbacks.
struct BusAccess {
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
        // After a port cycle the old device object still resolves to its bus here;
        // UsbBus::Dispatch is what tells it from the current one.
        UsbBus* bus = BusOf(device);
        if (bus == nullptr) {
            irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_NO_SUCH_DEVICE;
        }
        return bus->Dispatch(device, irp);
    }
    static NTSTATUS QueryBusTime(PVOID context, PULONG frame) {
        auto* bus = static_cast<UsbBus*>(context);
        if (frame == nullptr || bus == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // The status is read under the lock and the frame is written only on success, so a
        // scripted failure leaves the caller's value unchanged.
        NTSTATUS status;
        {
            std::lock_guard<std::recursive_mutex> guard(bus->lock_);
            status = bus->queryBusTimeStatus_;
        }
        if (NT_SUCCESS(status)) {
            *frame = UsbBus::CurrentFrame();
        }
        return status;
    }
    static VOID Removal(PDEVICE_OBJECT, PVOID context) {
        auto* work = static_cast<UsbBus::RemovalWork*>(context);
        // The work must finish before the item and the context are freed, as RunRemoval uses the
        // fields passed from it.
        work->bus->RunRemoval(work->gone, work->arrive);
        IoFreeWorkItem(work->item);
        delete work;
    }
    static NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
        // Stops completion processing so that the IRP stays with RunRemoval, which allocated it
        // and frees it after the wait.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    static VOID Cancel(PDEVICE_OBJECT device, PIRP irp) {
        // CancelIrp takes lock_ and completes the IRP, and neither may happen while the
        // system-wide cancel spin lock is held. It is released first, at the IRQL saved in the
        // IRP.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        if (UsbBus* bus = BusOf(device)) {
            bus->CancelIrp(irp);
        }
    }
    static VOID Due(PKDPC, PVOID context, PVOID, PVOID) { static_cast<UsbBus*>(context)->RunDue(); }
};

UsbBus::UsbBus(DeviceModel& model, Speed speed, const kmodel::DeviceIdentity& identity)
    : model_(model), speed_(speed), identity_(identity) {
    // Gives each request kind the same default statuses for each way of ending early;
    // SetCompletionStatus can replace single cells later.
    for (auto& row : table_) {
        row[static_cast<int>(EndState::DeviceGone)] = {USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE};
        row[static_cast<int>(EndState::NotConnected)] = {USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE};
        row[static_cast<int>(EndState::Halted)] = {USBD_STATUS_ENDPOINT_HALTED, STATUS_UNSUCCESSFUL};
        row[static_cast<int>(EndState::Cancelled)] = {USBD_STATUS_CANCELED, STATUS_CANCELLED};
    }
    // Control requests differ from the defaults: a stall there is reported as STALL_PID, while a
    // halted pipe reports ENDPOINT_HALTED.
    table_[static_cast<int>(RequestKind::Control)][static_cast<int>(EndState::Halted)] = {USBD_STATUS_STALL_PID,
                                                                                        STATUS_UNSUCCESSFUL};
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\usbsim");
    // Routes each major function to one entry point, which sorts them by the stack location.
    for (auto& routine : driver_->MajorFunction) {
        routine = BusAccess::Dispatch;
    }
    pdo_ = kmodel::CreatePhysicalDevice(driver_, identity);
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&timerDpc_, BusAccess::Due, this);
    // Registration comes last, when the timer, the DPC and the device object exist, since from
    // here on a request on the device object reaches this bus.
    std::lock_guard<std::mutex> guard(g_busesLock);
    g_buses[pdo_] = this;
}

UsbBus::~UsbBus() {
    // Unplugging ends the queued requests and may queue a removal. Both finish in a DPC or work
    // item that uses this object, so the kernel model is run until quiet before anything is torn
    // down.
    Unplug();
    kmodel::RunUntilQuiescent();
    KeCancelTimer(&timer_);
    KeRemoveQueueDpc(&timerDpc_);
    // The current device object is already in the list if a port cycle retired it and no new one
    // took its place; adding it twice would delete it twice.
    if (std::find(retiredPdos_.begin(), retiredPdos_.end(), pdo_) == retiredPdos_.end()) {
        retiredPdos_.push_back(pdo_);
    }
    for (PDEVICE_OBJECT pdo : retiredPdos_) {
        {
            // The map entry goes before the device object, so a lookup cannot yield a bus for a
            // deleted device.
            std::lock_guard<std::mutex> guard(g_busesLock);
            g_buses.erase(pdo);
        }
        IoDeleteDevice(pdo);
    }
    kmodel::DeleteDriverObject(driver_);
}

PDEVICE_OBJECT UsbBus::Pdo() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pdo_;
}

// Whole frames since time 0, cut to 32 bits. At time 25000 this gives frame 2, and
// CurrentMicroframe gives 20.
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

// Faults form a queue: each control transfer with valid parameters takes the front one, whatever
// its setup packet, and then does not reach the device model.
void UsbBus::InjectControlFault(ControlFault fault) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    controlFaults_.push_back(fault);
}

void UsbBus::FailNextSelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting, USBD_STATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // One shot for this pair of interface and setting. Arming the pair again before it is used
    // replaces the status.
    selectFaults_[{interfaceNumber, alternateSetting}] = status;
}

void UsbBus::DelayNextControl(std::chrono::milliseconds delay, std::function<bool(const SetupPacket&)> match) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Milliseconds become 100 ns units: a delay of 5 becomes 50000. An empty match accepts any
    // setup packet.
    controlDelays_.push_back({static_cast<ULONGLONG>(delay.count()) * kFrame, std::move(match)});
}

void UsbBus::FailNextTransfer(UCHAR endpoint, USBD_STATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Holds one fault per endpoint address, taken by the next transfer that finds its pipe not
    // halted. It can be armed before the pipe exists, as the key is the address.
    transferFaults_[endpoint] = status;
}

void UsbBus::RefuseNextTransfer(UCHAR endpoint) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    refusals_.insert(endpoint);
}

// The function receives the endpoint address, the packet index and the packet's (micro)frame
// number. It is called during completion, under modelLock_ but without lock_, for packets that
// have not already failed.
void UsbBus::SetPacketFault(std::function<USBD_STATUS(UCHAR, ULONG, ULONG)> fault) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    packetFault_ = std::move(fault);
}

// Takes the same arguments as the packet fault and applies to IN packets. An empty optional keeps
// the true length; another value changes what the URB reports but not the bytes copied or the
// length in the trace.
void UsbBus::SetReportedPacketLength(std::function<std::optional<ULONG>(UCHAR, ULONG, ULONG)> length) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    reportedLength_ = std::move(length);
}

void UsbBus::ScriptPortStatus(std::vector<PortAnswer> answers) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Replaces answers left from an earlier script. Each port status query takes one, and when
    // they run out the answer follows the plugged state again.
    portScript_.assign(answers.begin(), answers.end());
}

unsigned UsbBus::PortStatusQueries() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return portStatusQueries_;
}

void UsbBus::SetQueryBusTimeStatus(NTSTATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    queryBusTimeStatus_ = status;
}

void UsbBus::SetBusInterfaceOffered(bool offered) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    busInterfaceOffered_ = offered;
}

// Called with the new device object after a port cycle, from the removal work item and with no bus
// lock held.
void UsbBus::SetArrivalCallback(std::function<void(PDEVICE_OBJECT)> arrival) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    arrival_ = std::move(arrival);
}

void UsbBus::SetCompletionStatus(RequestKind kind, EndState state, CompletionStatus status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    table_[static_cast<int>(kind)][static_cast<int>(state)] = status;
}

CompletionStatus UsbBus::CompletionStatusOf(RequestKind kind, EndState state) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Looked up when a request ends, not when it is submitted, so a change to the table also
    // applies to requests already queued.
    return table_[static_cast<int>(kind)][static_cast<int>(state)];
}

unsigned UsbBus::SurpriseRemovals() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return surpriseRemovals_;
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
    // Transfers are the bulk of the traffic and can be switched off; control transfers,
    // selections, pipe requests and port requests are kept regardless.
    if (traceRecorded_ || (entry.kind != TraceEntry::IsochOut && entry.kind != TraceEntry::IsochIn &&
                           entry.kind != TraceEntry::BulkOrInterrupt)) {
        trace_.push_back(std::move(entry));
    }
}

void UsbBus::SetTraceRecorded(bool recorded) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    traceRecorded_ = recorded;
}

PacketCounts UsbBus::PacketCountsOf(UCHAR endpoint) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An endpoint without completed isochronous packets yields zero counts, and the lookup does
    // not add an entry for it.
    auto found = packetCounts_.find(endpoint);
    return found != packetCounts_.end() ? found->second : PacketCounts{};
}

void UsbBus::ClearPacketCounts() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    packetCounts_.clear();
}

// After IoCompleteRequest the owner may have freed the IRP and its URB, so the status is returned
// from the parameter and nothing may read the IRP afterwards.
NTSTATUS UsbBus::Finish(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A URB the stack refuses: completed at once, nothing behind it touched.
NTSTATUS UsbBus::Refuse(PIRP irp, PURB urb, USBD_STATUS usbd) {
    // The URB is written before the IRP completes, because its owner may free it from the
    // completion routine.
    urb->UrbHeader.Status = usbd;
    return Finish(irp, StatusOf(usbd));
}

// Compares the handle as a bare pointer and never follows it, so a stale or made-up handle is
// simply not found.
UsbBus::Pipe* UsbBus::CurrentPipeLocked(PVOID handle) const {
    for (const auto& [address, pipe] : pipes_) {
        if (pipe.get() == handle) {
            return pipe.get();
        }
    }
    return nullptr;
}

// The interface's pipes (every pipe for -1) leave the current settings; their handles die.
void UsbBus::RetirePipesLocked(int interfaceNumber) {
    for (auto it = pipes_.begin(); it != pipes_.end();) {
        if (interfaceNumber < 0 || it->second->interfaceNumber == interfaceNumber) {
            // Moved aside, not destroyed: queued entries and their completion functions still hold
            // raw pointers to the pipe. Keeping the memory also means a new pipe cannot get the
            // address, and thus the handle, of an old one.
            retiredPipes_.push_back(std::move(it->second));
            it = pipes_.erase(it);
        } else {
            ++it;
        }
    }
}

PVOID UsbBus::NewHandleLocked() {
    // The address of a new element serves as the handle and its value is not used. The container
    // must keep its elements in place as it grows, or handles already given out would change
    // meaning.
    handles_.emplace_back(0);
    return &handles_.back();
}

// Completes now (synchronous mode, nothing to wait for) or queues the request until due. A
// request with a report slot is due only once a report of its pipe is there for it.
NTSTATUS UsbBus::Pend(PIRP irp, ULONGLONG dueTime, std::function<void()> complete, Pipe* pipe, RequestKind kind,
                      std::shared_ptr<std::vector<UCHAR>> report) {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    // Synchronous mode does not wait for the due time, so an isochronous transfer completes before
    // its slots have passed. A request due at kNever is queued all the same.
    if (synchronous_ && dueTime != kNever) {
        bool ready = true;
        if (report != nullptr) {
            // A request with a report slot must come with a pipe, whose address picks the report
            // queue.
            auto& queue = interruptData_[pipe->address];
            ready = !queue.empty();
            if (ready) {
                *report = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (ready) {
            // The completion function may take modelLock_ and then lock_. Running it with lock_
            // held would reverse that order and could deadlock with another thread, and it would
            // hold the lock across driver code.
            guard.unlock();
            CheckRequestResident(irp);
            complete();
            return Finish(irp, irp->IoStatus.Status);
        }
        // No report is there yet, so even in synchronous mode the request is queued until
        // SendInterruptData wakes it.
        dueTime = kNever;
    }
    auto entry = std::make_unique<Pending>();
    entry->irp = irp;
    entry->due = dueTime;
    entry->complete = [complete, irp] {
        CheckRequestResident(irp);
        complete();
        return irp->IoStatus.Status;
    };
    entry->pipe = pipe;
    entry->kind = kind;
    entry->report = std::move(report);
    // From here on the return value must be STATUS_PENDING, even on the path that completes the
    // IRP as cancelled right away.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, BusAccess::Cancel);
    // The IRP may have been cancelled before the routine was set. If the exchange returns the
    // routine, it will not run and the IRP is completed here. If it returns null, the routine is
    // already on its way and waits for lock_ in CancelIrp, so the entry must be queued for it to
    // find.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        CompletionStatus cancelled = table_[static_cast<int>(kind)][static_cast<int>(EndState::Cancelled)];
        guard.unlock();
        if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode ==
            IOCTL_INTERNAL_USB_SUBMIT_URB) {
            URB_FROM_IRP(irp)->UrbHeader.Status = cancelled.usbd;
        }
        irp->IoStatus.Status = cancelled.status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    pending_.push_back(std::move(entry));
    ScheduleTimerLocked();
    return STATUS_PENDING;
}

// Arms the timer for the earliest due time in the queue. It must be called after each change to
// pending_ or to a due time, or a request could stay queued past its time.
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
    // Already due: the DPC is queued directly. Queuing it again while it is still waiting has no
    // effect, so repeated calls are harmless.
    if (next <= now) {
        KeInsertQueueDpc(&timerDpc_, nullptr, nullptr);
        return;
    }
    // timerDue_ remembers the armed time, with 0 for none, so adding a later request does not set
    // the timer again.
    if (timerDue_ != next) {
        LARGE_INTEGER due;
        // A negative value is a relative time in 100 ns units. With now at 10000 and the next
        // request due at 25000 it is -15000, or 1.5 ms.
        due.QuadPart = -static_cast<LONGLONG>(next - now);
        KeSetTimer(&timer_, due, &timerDpc_);
        timerDue_ = next;
    }
}

void UsbBus::RunDue() {
    // Works in two phases: due entries leave the queue under the lock, then they complete without
    // it, since completion calls the model and the drivers' completion routines, which may submit
    // new requests.
    std::vector<std::unique_ptr<Pending>> due;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Forgets the armed time, so that the call at the end arms the timer again even for the
        // same due time.
        timerDue_ = 0;
        ULONGLONG now = kmodel::Now();
        std::vector<std::unique_ptr<Pending>> rest;
        for (auto& entry : pending_) {
            bool ready = entry->due <= now;
            // Two transfers can both count on the same report. With one report queued, the first
            // entry takes it and the second finds the queue empty here. Overridden entries need no
            // report.
            if (ready && entry->report != nullptr && !entry->overridden &&
                interruptData_[entry->pipe->address].empty()) {
                entry->due = kNever; // another transfer took the report: wait for the next
                ready = false;
            }
            // Removing the cancel routine decides who completes the IRP. A null result means
            // cancellation has begun, so the entry stays queued for CancelIrp to find and finish.
            if (ready && IoSetCancelRoutine(entry->irp, nullptr) != nullptr) {
                if (entry->report != nullptr && !entry->overridden) {
                    auto& queue = interruptData_[entry->pipe->address];
                    *entry->report = std::move(queue.front());
                    queue.pop_front();
                }
                due.push_back(std::move(entry));
            } else {
                rest.push_back(std::move(entry));
            }
        }
        pending_ = std::move(rest);
    }
    // Requests that fell due by the same pass complete in the order of their due times.
    // Ended-early ones have due 0 and go first, and equal times keep their queue order.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
    for (auto& entry : due) {
        if (entry->overridden) {
            PURB urb = URB_FROM_IRP(entry->irp);
            // Requests such as the idle notification carry no URB, so the URB status is written
            // only when the control code says there is one.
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
    // Covers both the entries left in the queue and those that completion routines have added in
    // the meantime.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ScheduleTimerLocked();
}

// Makes the pipe's pending requests (every request for a null pipe) complete at once, in order,
// with the statuses of the state for their kind.
void UsbBus::CompletePendingOn(Pipe* pipe, EndState state) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Entries are only marked here, and RunDue completes them. Callers must therefore not assume
    // that the IRPs have finished when this returns.
    for (auto& entry : pending_) {
        if (pipe == nullptr || entry->pipe == pipe) {
            // Copied now, so a later change to the table does not affect a request already marked.
            CompletionStatus end = table_[static_cast<int>(entry->kind)][static_cast<int>(state)];
            entry->overridden = true;
            entry->usbd = end.usbd;
            entry->status = end.status;
            entry->due = 0;
        }
    }
    ScheduleTimerLocked();
}

void UsbBus::CancelIrp(PIRP irp) {
    CompletionStatus cancelled;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [irp](const auto& e) { return e->irp == irp; });
        // The entry is already out of the queue, and whoever took it out completes the IRP;
        // completing it here too would finish it twice.
        if (it == pending_.end()) {
            return;
        }
        cancelled = table_[static_cast<int>((*it)->kind)][static_cast<int>(EndState::Cancelled)];
        pending_.erase(it);
        // Frees the place for another idle request; Dispatch accepts one at a time.
        if (idleIrp_ == irp) {
            idleIrp_ = nullptr;
        }
        ScheduleTimerLocked();
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        URB_FROM_IRP(irp)->UrbHeader.Status = cancelled.usbd;
    }
    irp->IoStatus.Information = 0;
    Finish(irp, cancelled.status);
}

void UsbBus::Unplug() {
    PDEVICE_OBJECT pdo;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // A second call does nothing, so the destructor can unplug without asking whether a test
        // has done so.
        if (!plugged_) {
            return;
        }
        // Cleared before the queue is emptied, so requests arriving from here on are refused in
        // Dispatch instead of joining the queue.
        plugged_ = false;
        idleIrp_ = nullptr;
        pdo = pdo_;
    }
    CompletePendingOn(nullptr, EndState::DeviceGone);
    {
        // The model is told without lock_ held, which keeps the lock order and lets the model call
        // the bus.
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        model_.Unplugged();
    }
    QueueRemoval(pdo, false);
}

// The stack above a PDO whose device went away hears of it from a work item, as from the PnP
// manager; after a port cycle the device then comes back on a new PDO.
void UsbBus::QueueRemoval(PDEVICE_OBJECT gone, bool arrive) {
    // With no driver attached there is nobody to notify, but a port cycle still needs the work
    // item to create the new device object.
    if (gone->AttachedDevice == nullptr && !arrive) {
        return;
    }
    auto* work = new RemovalWork{this, gone, arrive, IoAllocateWorkItem(gone)};
    // Without a work item the notice is dropped, and after a port cycle the new device object does
    // not appear.
    if (work->item == nullptr) {
        delete work;
        return;
    }
    IoQueueWorkItem(work->item, BusAccess::Removal, DelayedWorkQueue, work);
}

// Runs from a work item because it may block until the driver stack has handled the surprise
// removal. Only after that does a cycled device come back.
void UsbBus::RunRemoval(PDEVICE_OBJECT gone, bool arrive) {
    if (gone->AttachedDevice != nullptr) {
        // The reference keeps the top device object alive while the IRP is in the stack, and it is
        // dropped at the end of the block.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(gone);
        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        if (irp != nullptr) {
            // The event lives in this stack frame, so the function may not leave the block before
            // Signal has run. It waits on STATUS_PENDING; any other result means the IRP has
            // already completed.
            KEVENT done;
            KeInitializeEvent(&done, NotificationEvent, FALSE);
            // PnP requests start out as STATUS_NOT_SUPPORTED, which tells the sender when no
            // driver has handled them.
            irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
            PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
            next->MajorFunction = IRP_MJ_PNP;
            next->MinorFunction = IRP_MN_SURPRISE_REMOVAL;
            IoSetCompletionRoutine(irp, BusAccess::Signal, &done, TRUE, TRUE, TRUE);
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                surpriseRemovals_++;
            }
            if (IoCallDriver(top, irp) == STATUS_PENDING) {
                KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            }
            IoFreeIrp(irp);
        }
        ObDereferenceObject(top);
    }
    if (!arrive) {
        return;
    }
    PDEVICE_OBJECT fresh = kmodel::CreatePhysicalDevice(driver_, identity_);
    if (fresh == nullptr) {
        return;
    }
    {
        // The new object enters the map before it is announced, since the arrival callback may
        // send requests to it at once.
        std::lock_guard<std::mutex> guard(g_busesLock);
        g_buses[fresh] = this;
    }
    std::function<void(PDEVICE_OBJECT)> arrival;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Until this point pdo_ still names the retired object, which is why Dispatch also looks
        // at the retired list.
        pdo_ = fresh;
        arrival = arrival_;
    }
    if (arrival) {
        arrival(fresh);
    }
}

void UsbBus::SendInterruptData(UCHAR endpoint, std::vector<UCHAR> data) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Reports are kept by endpoint address even while no such pipe is open, and a later transfer
    // on that address receives them in order.
    interruptData_[endpoint].push_back(std::move(data));
    auto pipe = pipes_.find(endpoint);
    if (pipe == pipes_.end()) {
        return;
    }
    for (auto& entry : pending_) {
        // Wakes one waiting transfer per report, the oldest. Entries already woken have a due time
        // other than kNever and are skipped, so with two waiting transfers a second report wakes
        // the second one.
        if (entry->pipe == pipe->second.get() && entry->report != nullptr && entry->due == kNever) {
            entry->due = kmodel::Now();
            break;
        }
    }
    ScheduleTimerLocked();
}

// Calls the driver's idle callback if an idle request is queued and returns false if none is. The
// request itself stays queued until Resume, a cancel or the loss of the device ends it.
bool UsbBus::Idle() {
    USB_IDLE_CALLBACK_INFO info;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (idleIrp_ == nullptr) {
            return false;
        }
        // The callback data is copied so that the callback runs without lock_; it may send
        // requests back to this bus.
        info = idleInfo_;
    }
    if (info.IdleCallback != nullptr) {
        info.IdleCallback(info.IdleContext);
    }
    return true;
}

void UsbBus::Resume(NTSTATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& entry : pending_) {
        // With no idle request, idleIrp_ is null and matches no entry, so nothing changes.
        if (entry->irp == idleIrp_) {
            entry->due = kmodel::Now();
            // STATUS_SUCCESS goes through the normal completion function, while another status
            // replaces it through the override.
            if (status != STATUS_SUCCESS) {
                entry->overridden = true;
                entry->status = status;
            }
        }
    }
    idleIrp_ = nullptr;
    ScheduleTimerLocked();
}

NTSTATUS UsbBus::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
        return DispatchPnp(irp);
    case IRP_MJ_POWER:
        // The next power IRP must be released before this one is completed.
        PoStartNextPowerIrp(irp);
        return Finish(irp, STATUS_SUCCESS);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        break;
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    irp->IoStatus.Information = 0;
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // The IRQL rule is checked before the device state, so a call at the wrong level is reported
    // even when the device is gone.
    switch (code) {
    case IOCTL_INTERNAL_USB_RESET_PORT:
        RequirePassive("IOCTL_INTERNAL_USB_RESET_PORT");
        break;
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
        RequirePassive("IOCTL_INTERNAL_USB_CYCLE_PORT");
        break;
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
        RequirePassive("IOCTL_INTERNAL_USB_GET_PORT_STATUS");
        break;
    default:
        break;
    }
    bool plugged;
    NTSTATUS away;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The device must be plugged in and the request must come through the current device
        // object. After a port cycle, requests on the old object fail as if the device were gone,
        // although plugged_ is still true.
        plugged = plugged_ && device == pdo_ &&
                  std::find(retiredPdos_.begin(), retiredPdos_.end(), device) == retiredPdos_.end();
        away = table_[static_cast<int>(RequestKind::Control)][static_cast<int>(EndState::NotConnected)].status;
    }
    if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        PURB urb = URB_FROM_IRP(irp);
        if (urb == nullptr) {
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        if (!plugged) {
            // The statuses depend on the kind of URB, so a test can give isochronous and control
            // requests different errors on a missing device.
            CompletionStatus end = CompletionStatusOf(KindOf(urb->UrbHeader.Function), EndState::NotConnected);
            urb->UrbHeader.Status = end.usbd;
            return Finish(irp, end.status);
        }
        return SubmitUrb(irp, urb);
    }
    if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        if (status == nullptr) {
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        // A port query is answered even when the device is away. The plugged state gives the
        // default answer and a scripted answer replaces it.
        PortAnswer answer = plugged ? PortAnswer::Connected : PortAnswer::NoSuchDevice;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            portStatusQueries_++;
            if (!portScript_.empty()) {
                answer = portScript_.front();
                portScript_.pop_front();
            }
        }
        *status = answer == PortAnswer::Connected ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        return Finish(irp, answer == PortAnswer::NoSuchDevice ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS);
    }
    if (!plugged) {
        return Finish(irp, away);
    }
    // Both requests are recorded and completed alike, but only a cycle drops the configuration and
    // replaces the device object; a reset leaves the pipes and their handles valid.
    if (code == IOCTL_INTERNAL_USB_RESET_PORT || code == IOCTL_INTERNAL_USB_CYCLE_PORT) {
        bool cycle = code == IOCTL_INTERNAL_USB_CYCLE_PORT;
        TraceEntry entry{cycle ? TraceEntry::CyclePort : TraceEntry::ResetPort};
        entry.frame = CurrentFrame();
        Record(entry);
        if (cycle) {
            // The device goes away: the old PDO's requests end, its stack hears of the removal and
            // the device comes back unconfigured on a new PDO.
            CompletePendingOn(nullptr, EndState::DeviceGone);
            std::lock_guard<std::recursive_mutex> guard(lock_);
            RetirePipesLocked(-1);
            configuration_.clear();
            configHandle_ = nullptr;
            alternateSettings_.clear();
            idleIrp_ = nullptr;
            // Retiring the object under the same lock as the state above means that no request can
            // see the pipes gone and the object still current.
            retiredPdos_.push_back(device);
            portCycles_++;
        } else {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            portResets_++;
        }
        // Queued after the older requests were marked as gone, so the port request itself is not
        // marked and completes with success.
        NTSTATUS status = Pend(irp, kmodel::Now(), [this, irp, cycle] {
            std::lock_guard<std::recursive_mutex> model(modelLock_);
            model_.Reset(cycle);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }, nullptr, RequestKind::Control);
        if (cycle) {
            QueueRemoval(device, true);
        }
        return status;
    }
    if (code == IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION) {
        // The callback structure is accepted in either of two places of the stack location, and
        // Argument1 is read when the first is null.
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
        // Set while lock_ is still held and before the request is queued, so two idle requests
        // cannot both be accepted. Pend locks again, which the recursive mutex allows.
        idleIrp_ = irp;
        // Copied, so the bus does not depend on the caller's structure afterwards.
        idleInfo_ = *info;
        return Pend(irp, kNever, [irp] { irp->IoStatus.Status = STATUS_SUCCESS; }, nullptr, RequestKind::Control);
    }
    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS UsbBus::DispatchPnp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // An IRP this driver does not handle goes back with the status it arrived with, as a bus
    // driver must not overwrite it.
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_INTERFACE: {
        TLV_QUERY_INTERFACE_PARAMETERS* query = QueryInterfaceParameters(stack);
        bool offered;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            offered = busInterfaceOffered_;
        }
        // A query for another interface keeps its incoming status; turning the offer off makes
        // this interface look just as unknown.
        if (offered && query->InterfaceType != nullptr &&
            std::memcmp(query->InterfaceType, &USB_BUS_INTERFACE_USBDI_GUID, sizeof(GUID)) == 0) {
            if (query->Version < USB_BUSIF_USBDI_VERSION_1 || query->Size < sizeof(USB_BUS_INTERFACE_USBDI_V1) ||
                query->Interface == nullptr) {
                status = STATUS_NOT_SUPPORTED;
                break;
            }
            auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(query->Interface);
            // Clears the structure before filling it, so members not set below are null or zero.
            std::memset(bus, 0, sizeof(*bus));
            bus->Size = sizeof(*bus);
            bus->Version = USB_BUSIF_USBDI_VERSION_1;
            // A plain pointer without a count, since the reference functions do nothing. The
            // interface may be used only while the bus object exists.
            bus->BusContext = this;
            bus->InterfaceReference = InterfaceNop;
            bus->InterfaceDereference = InterfaceNop;
            bus->GetUSBDIVersion = GetUsbdiVersion;
            bus->QueryBusTime = BusAccess::QueryBusTime;
            bus->SubmitIsoOutUrb = SubmitIsoOutUrb;
            bus->QueryBusInformation = QueryBusInformation;
            bus->IsDeviceHighSpeed = IsHighSpeed;
            status = STATUS_SUCCESS;
        }
        break;
    }
    // These are acknowledged without any change to the bus. Pipes and queued requests stay as they
    // are, and the destructor, not REMOVE_DEVICE, deletes the device object.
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

// Checks run from the outside in: a known function, then enough length for its structure, and only
// then are fields of that structure read.
NTSTATUS UsbBus::SubmitUrb(PIRP irp, PURB urb) {
    size_t minimum = MinimumUrbLength(urb->UrbHeader.Function);
    if (minimum == 0) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
    if (urb->UrbHeader.Length < minimum) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    CheckUrbResident(urb);
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    auto& vc = urb->UrbControlVendorClassRequest;
    // Builds the setup packet for the eight vendor and class functions. The request type joins
    // direction, type and recipient: a vendor request to an interface with the IN flag gives 0x80
    // | 0x40 | 1 = 0xC1. Control fills in wLength.
    auto vendorClass = [&](UCHAR type, UCHAR recipient) {
        SetupPacket setup;
        setup.bmRequestType = static_cast<UCHAR>(((vc.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0) |
                                                 type | recipient);
        setup.bRequest = vc.Request;
        setup.wValue = vc.Value;
        setup.wIndex = vc.Index;
        return Control(irp, urb, setup, vc.TransferBuffer, vc.TransferBufferMDL, &vc.TransferBufferLength);
    };
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        RequirePassive("URB_FUNCTION_SELECT_CONFIGURATION");
        return SelectConfiguration(irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
        RequirePassive("URB_FUNCTION_SELECT_INTERFACE");
        return SelectInterface(irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        bool abort = urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE;
        Pipe* pipe;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            pipe = CurrentPipeLocked(urb->UrbPipeRequest.PipeHandle);
            if (pipe == nullptr) {
                return Refuse(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
            }
            TraceEntry entry{abort ? TraceEntry::AbortPipe : TraceEntry::ResetPipe};
            entry.frame = CurrentFrame();
            entry.endpoint = pipe->address;
            trace_.push_back(entry);
            // Forgets the booked slots, so the next ASAP transfer starts at a coming frame and the
            // gap is not counted as missed.
            pipe->nextSlot = 0;
            if (!abort) {
                // Only the reset clears a halt; after an abort a halted pipe keeps failing its
                // transfers.
                pipe->halted = false;
            }
        }
        if (abort) {
            CompletePendingOn(pipe, EndState::Cancelled);
        }
        // Queued without a pipe and after the pipe's transfers were marked. In a common pass of
        // RunDue the cancelled transfers, due at 0, complete before the abort that ended them.
        return Pend(irp, kmodel::Now(), [irp, urb] {
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }, nullptr, RequestKind::Control);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return BulkOrInterrupt(irp, urb);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return Isoch(irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& d = urb->UrbControlDescriptorRequest;
        SetupPacket setup;
        // The standard device-to-host request GET_DESCRIPTOR, with the type in the high byte of
        // wValue and the index in the low byte: string descriptor (3) number 1 gives 0x0301.
        setup.bmRequestType = 0x80;
        setup.bRequest = 6;
        setup.wValue = static_cast<USHORT>(d.DescriptorType << 8 | d.Index);
        setup.wIndex = d.LanguageId;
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
        return Refuse(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

// Carries out the transfer at submission, including the copy of IN data to the caller's buffer;
// only the statuses and the transferred length wait for completion.
NTSTATUS UsbBus::Control(PIRP irp, PURB urb, SetupPacket setup, PVOID buffer, PMDL mdl, PULONG length) {
    PUCHAR bytes;
    // wLength has 16 bits, so a longer buffer cannot be expressed and is refused rather than cut.
    if (*length > 0xFFFF || !TransferBytes(buffer, mdl, *length, &bytes)) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    setup.wLength = static_cast<USHORT>(*length);
    bool in = (setup.bmRequestType & 0x80) != 0;
    std::vector<UCHAR> data;
    if (!in && setup.wLength != 0) {
        data.assign(bytes, bytes + setup.wLength);
    }
    bool timeout = false;
    ULONGLONG delay = 0;
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    CompletionStatus stall;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The first delay whose match accepts this packet is used up, so several can be armed for
        // different requests. The match function runs under lock_.
        const auto delayed = std::find_if(controlDelays_.begin(), controlDelays_.end(),
                                          [&](const ControlDelay& d) { return !d.match || d.match(setup); });
        if (delayed != controlDelays_.end()) {
            delay = delayed->delay;
            controlDelays_.erase(delayed);
        }
        if (!controlFaults_.empty()) {
            ControlFault fault = controlFaults_.front();
            controlFaults_.pop_front();
            usbd = fault == ControlFault::Stall ? USBD_STATUS_STALL_PID : USBD_STATUS_TIMEOUT;
            timeout = fault == ControlFault::Timeout;
        }
        stall = table_[static_cast<int>(RequestKind::Control)][static_cast<int>(EndState::Halted)];
    }
    if (usbd == USBD_STATUS_SUCCESS) {
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        UCHAR type = static_cast<UCHAR>(setup.wValue >> 8);
        // Device and configuration descriptors come from the model's own accessors, and other
        // requests, string descriptors included, go to its Control method.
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
            // The device may offer more than was asked for: an 18-byte descriptor read with
            // wLength 8 transfers 8 bytes, and the trace keeps those 8.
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
    NTSTATUS status = StatusOf(usbd);
    // An injected stall and one from the model are treated alike, and both get the statuses the
    // table holds for a halted control request.
    if (usbd == USBD_STATUS_STALL_PID) {
        usbd = stall.usbd;
        status = stall.status;
    }
    TraceEntry entry{TraceEntry::Control};
    entry.frame = CurrentFrame();
    entry.setup = setup;
    entry.data = data;
    entry.status = usbd;
    // Recorded before the request is queued, so control entries stand in submission order and a
    // timed-out request shows up although its IRP is still open.
    Record(entry);
    if (timeout) {
        // No answer: pending until cancelled, aborted or unplugged.
        return Pend(irp, kNever, [] {}, nullptr, RequestKind::Control);
    }
    // The length pointer leads into the URB, which the caller must keep until completion. The
    // field holds the requested size until then.
    return Pend(irp, kmodel::Now() + delay, [irp, urb, usbd, status, length, transferred] {
        urb->UrbHeader.Status = usbd;
        *length = transferred;
        irp->IoStatus.Status = status;
    }, nullptr, RequestKind::Control);
}

// Fills the interface block from the configuration; the interface's pipes get new handles.
bool UsbBus::FillInterface(PUSBD_INTERFACE_INFORMATION info, PUSB_CONFIGURATION_DESCRIPTOR cfg) {
    PUSB_INTERFACE_DESCRIPTOR d =
        USBD_ParseConfigurationDescriptorEx(cfg, cfg, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
    // Refuses the block before any pipe or field changes if the setting does not exist or the
    // caller left too little room for its pipes.
    if (d == nullptr || info->Length < InterfaceSize(d->bNumEndpoints)) {
        return false;
    }
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    info->InterfaceHandle = NewHandleLocked();
    info->NumberOfPipes = d->bNumEndpoints;
    // The old setting's pipes go first, as the new setting may use the same endpoint addresses.
    RetirePipesLocked(d->bInterfaceNumber);
    PUCHAR end = reinterpret_cast<PUCHAR>(cfg) + cfg->wTotalLength;
    PUCHAR p = reinterpret_cast<PUCHAR>(d) + d->bLength;
    ULONG found = 0;
    // Walks the descriptors after the interface descriptor up to the next interface. A length
    // below 2 ends the walk, as 0 would loop forever, and a descriptor must lie wholly inside
    // wTotalLength to be read.
    while (found < d->bNumEndpoints && p + 2 <= end && p[0] >= 2 && p + p[0] <= end &&
           p[1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
        // Other descriptors between the endpoints, such as class-specific ones, are stepped over
        // by their length.
        if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && p[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            auto* e = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p);
            auto& pipe = pipes_[e->bEndpointAddress];
            // The address may still belong to a pipe of another interface; that one is retired, so
            // one address has at most one current pipe.
            if (pipe) {
                retiredPipes_.push_back(std::move(pipe));
            }
            pipe = std::make_unique<Pipe>();
            pipe->address = e->bEndpointAddress;
            pipe->type = static_cast<USBD_PIPE_TYPE>(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
            pipe->maxPacket = e->wMaxPacketSize;
            pipe->interval = e->bInterval;
            pipe->interfaceNumber = d->bInterfaceNumber;
            USBD_PIPE_INFORMATION& out = info->Pipes[found++];
            out.MaximumPacketSize = e->wMaxPacketSize;
            out.EndpointAddress = e->bEndpointAddress;
            out.Interval = e->bInterval;
            out.PipeType = pipe->type;
            out.PipeHandle = pipe.get();
            // A size the caller has set is kept, and only 0 gets the default.
            if (out.MaximumTransferSize == 0) {
                out.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            }
        }
        p += p[0];
    }
    alternateSettings_[d->bInterfaceNumber] = d->bAlternateSetting;
    // False when the descriptors end before bNumEndpoints endpoints were found. By then pipes have
    // been created, so failure here does not mean that nothing changed.
    return found == d->bNumEndpoints;
}

NTSTATUS UsbBus::SelectConfiguration(PIRP irp, PURB urb) {
    auto& sc = urb->UrbSelectConfiguration;
    // The interface settings in use, handed to the model when the request completes.
    std::vector<std::pair<UCHAR, UCHAR>> selected;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The transfers are marked before the pipes are retired, since the loop finds the pipes
        // through pipes_.
        for (auto& [address, pipe] : pipes_) {
            CompletePendingOn(pipe.get(), EndState::Cancelled);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        RetirePipesLocked(-1);
        alternateSettings_.clear();
        configuration_.clear();
        configHandle_ = nullptr;
        TraceEntry entry{TraceEntry::SelectConfiguration};
        entry.frame = CurrentFrame();
        // A null descriptor unconfigures the device: the state was cleared above, and the request
        // completes with no interface reported to the model.
        if (sc.ConfigurationDescriptor == nullptr) {
            sc.ConfigurationHandle = nullptr;
            trace_.push_back(entry);
        } else {
            PUSB_CONFIGURATION_DESCRIPTOR cfg = sc.ConfigurationDescriptor;
            auto* raw = reinterpret_cast<PUCHAR>(cfg);
            // The bus keeps its own copy, which SelectInterface parses later when the caller's may
            // be gone. At least a full header is copied, so the header fields can be read even if
            // wTotalLength is smaller.
            configuration_.assign(raw, raw + std::max<size_t>(cfg->wTotalLength, sizeof(*cfg)));
            auto* copy = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
            copy->wTotalLength = cfg->wTotalLength;
            auto* block = reinterpret_cast<PUCHAR>(&sc.Interface);
            auto* urbEnd = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
            // One block per interface of the configuration, each inside the URB.
            for (UCHAR i = 0; i < copy->bNumInterfaces; ++i) {
                auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
                // The order matters: the block's header must lie inside the URB before its Length
                // is read, and then Length must cover the header and end within the URB.
                bool fits = block + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= urbEnd &&
                            info->Length >= offsetof(USBD_INTERFACE_INFORMATION, Pipes) &&
                            info->Length <= static_cast<size_t>(urbEnd - block);
                if (!fits || !FillInterface(info, copy)) {
                    urb->UrbHeader.Status = fits ? USBD_STATUS_INTERFACE_NOT_FOUND : USBD_STATUS_INVALID_PARAMETER;
                    // Undoes the interfaces already set up, so a failed selection leaves the
                    // device unconfigured rather than half configured.
                    RetirePipesLocked(-1);
                    alternateSettings_.clear();
                    configuration_.clear();
                    entry.status = urb->UrbHeader.Status;
                    trace_.push_back(entry);
                    return Finish(irp, STATUS_INVALID_PARAMETER);
                }
                selected.emplace_back(info->InterfaceNumber, info->AlternateSetting);
                // Blocks vary in size with their number of pipes, so the next one is found by this
                // one's Length.
                block += info->Length;
            }
            // A new handle for each selection makes SelectInterface refuse one from an earlier
            // configuration.
            configHandle_ = NewHandleLocked();
            sc.ConfigurationHandle = configHandle_;
            trace_.push_back(entry);
        }
    }
    // The model learns of the settings on completion. The list is captured by value because this
    // function has returned by then.
    return Pend(irp, kmodel::Now(), [this, irp, urb, selected] {
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        for (auto [number, alternate] : selected) {
            model_.AlternateSetting(number, alternate);
        }
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
    }, nullptr, RequestKind::Control);
}

NTSTATUS UsbBus::SelectInterface(PIRP irp, PURB urb) {
    auto& si = urb->UrbSelectInterface;
    UCHAR number = si.Interface.InterfaceNumber;
    UCHAR alternate = si.Interface.AlternateSetting;
    std::vector<Pipe*> leaving;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Cannot wrap below zero, because SubmitUrb has checked that the URB reaches past the
        // start of Interface.
        size_t room = urb->UrbHeader.Length - offsetof(struct _URB_SELECT_INTERFACE, Interface);
        if (configuration_.empty() || si.ConfigurationHandle == nullptr || si.ConfigurationHandle != configHandle_ ||
            si.Interface.Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) || si.Interface.Length > room) {
            return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        }
        // An injected failure is taken before any pipe is touched, so the old setting and its
        // transfers go on.
        if (auto fault = selectFaults_.find({number, alternate}); fault != selectFaults_.end()) {
            TraceEntry entry{TraceEntry::SelectInterface};
            entry.frame = CurrentFrame();
            entry.endpoint = number;
            entry.alternateSetting = alternate;
            entry.status = fault->second;
            trace_.push_back(entry);
            const USBD_STATUS status = fault->second;
            selectFaults_.erase(fault);
            return Refuse(irp, urb, status);
        }
        // Collects the pipes first and marks their transfers after the loop; retired pipes stay
        // allocated, so the pointers remain valid without the lock.
        for (auto& [address, pipe] : pipes_) {
            if (pipe->interfaceNumber == number) {
                leaving.push_back(pipe.get());
            }
        }
    }
    // The interface's transfers end with its old setting.
    for (Pipe* pipe : leaving) {
        CompletePendingOn(pipe, EndState::Cancelled);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        TraceEntry entry{TraceEntry::SelectInterface};
        entry.frame = CurrentFrame();
        entry.endpoint = number;
        entry.alternateSetting = alternate;
        auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
        if (!FillInterface(&si.Interface, cfg)) {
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
    }, nullptr, RequestKind::Control);
}

// A halted pipe fails every transfer with the Halted statuses; a stall injected into a transfer
// fails it with the stall and halts its pipe.
void UsbBus::TakeTransferFaultLocked(Pipe* pipe, RequestKind kind, USBD_STATUS* usbd, NTSTATUS* status) {
    // Returns before the armed fault is looked at, so a fault waits until the halt is cleared.
    if (pipe->halted) {
        CompletionStatus halted = table_[static_cast<int>(kind)][static_cast<int>(EndState::Halted)];
        *usbd = halted.usbd;
        *status = halted.status;
        return;
    }
    USBD_STATUS fault = USBD_STATUS_SUCCESS;
    if (auto it = transferFaults_.find(pipe->address); it != transferFaults_.end()) {
        fault = it->second;
        transferFaults_.erase(it);
    }
    // Only a stall halts the pipe. The stalled transfer reports STALL_PID, and those after it
    // report the Halted statuses until the pipe is reset.
    pipe->halted = fault == USBD_STATUS_STALL_PID;
    *usbd = fault;
    *status = StatusOf(fault);
}

// Time between two packets. At high speed it is 2^(interval - 1) microframes: interval 4 gives
// 1250 << 3 = 10000, one frame. Clamping to 1-16 keeps the shift in range. Otherwise it is one
// frame.
ULONG UsbBus::TransferPacketTime(const Pipe& pipe) const {
    if (speed_ == Speed::High) {
        UCHAR exponent = static_cast<UCHAR>(std::clamp<int>(pipe.interval, 1, 16) - 1);
        return static_cast<ULONG>(kMicroframe << exponent);
    }
    return static_cast<ULONG>(kFrame);
}

// Checks the URB and books its time slots at submission; the packets are moved to or from the
// model in the completion function, when the last slot has passed.
NTSTATUS UsbBus::Isoch(PIRP irp, PURB urb) {
    auto& iso = urb->UrbIsochronousTransfer;
    std::unique_lock<std::recursive_mutex> guard(lock_);
    Pipe* pipe = CurrentPipeLocked(iso.PipeHandle);
    if (pipe == nullptr || pipe->type != UsbdPipeTypeIsochronous) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    // Taken before slots are booked, so a refused transfer leaves the pipe's schedule unchanged.
    if (refusals_.erase(pipe->address) != 0) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    bool high = speed_ == Speed::High;
    ULONG packets = iso.NumberOfPackets;
    // At high speed a transfer fills whole frames: 8, 4, 2 or 1 packets each for bInterval 1-4.
    ULONG perFrame = high && pipe->interval >= 1 && pipe->interval <= 4 ? 8u >> (pipe->interval - 1) : 1u;
    // The packet count is bounded before it is multiplied into the required length. At bInterval 1
    // a frame holds 8 packets, so 16 are accepted and 12 are refused.
    if (packets == 0 || packets > (high ? kMaxHighSpeedPackets : kMaxFullSpeedPackets) || packets % perFrame != 0 ||
        urb->UrbHeader.Length < offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) +
                                    packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR)) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    PUCHAR bytes;
    if (!TransferBytes(iso.TransferBuffer, iso.TransferBufferMDL, iso.TransferBufferLength, &bytes)) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
    // An OUT packet carries at most what the endpoint takes in one (micro)frame: wMaxPacketSize,
    // at high speed times its transactions per microframe.
    ULONG maxBytes = pipe->maxPacket & 0x7FFu;
    // Bits 11 and 12 hold the additional transactions. For 0x1400 the low bits give 1024 and the
    // field is 2, so a packet may carry 1024 * 3 = 3072 bytes.
    if (high) {
        maxBytes *= 1u + ((pipe->maxPacket >> 11) & 3u);
    }
    // Offsets must not decrease or pass the buffer's end. Packet sizes are differences of
    // neighbouring offsets, and an unsigned difference would wrap to a huge size otherwise.
    for (ULONG i = 0; i < packets; ++i) {
        if (iso.IsoPacket[i].Offset > iso.TransferBufferLength ||
            (i != 0 && iso.IsoPacket[i].Offset < iso.IsoPacket[i - 1].Offset)) {
            return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        }
    }
    for (ULONG i = 0; i < packets && !in; ++i) {
        ULONG end = i + 1 < packets ? iso.IsoPacket[i + 1].Offset : iso.TransferBufferLength;
        if (end - iso.IsoPacket[i].Offset > maxBytes) {
            return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        }
    }
    ULONGLONG period = TransferPacketTime(*pipe);
    ULONGLONG unit = high ? kMicroframe : kFrame;
    ULONGLONG now = kmodel::Now();
    // At time 25000 this is 26250 at high speed and 30000 at full speed. A packet before that
    // boundary can no longer be served.
    ULONGLONG earliest = (now / unit + 1) * unit; // the next (micro)frame boundary
    ULONGLONG start;
    if (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        // Continues right after the previous transfer if that slot can still be reached, else
        // starts at the next whole frame. With nextSlot at 20000 and the time at 25000 the start
        // is 30000, and StartFrame becomes 3.
        start = pipe->nextSlot >= earliest ? pipe->nextSlot : (now / kFrame + 1) * kFrame;
        iso.StartFrame = static_cast<ULONG>(start / kFrame);
    } else {
        // The signed difference stays right when the 32-bit frame number wraps: StartFrame 5 at
        // current frame 0xFFFFFFFE is 7 frames ahead.
        LONG ahead = static_cast<LONG>(iso.StartFrame - CurrentFrame());
        if (ahead > 1024 || ahead < -1024) {
            urb->UrbHeader.Status = USBD_STATUS_BAD_START_FRAME;
            guard.unlock();
            return Finish(irp, STATUS_UNSUCCESSFUL);
        }
        // The distance is added to the full 64-bit frame count, as StartFrame alone has lost the
        // upper bits. The start may lie in the past, and the packets there are marked late.
        start = static_cast<ULONGLONG>(static_cast<LONGLONG>(now / kFrame) + ahead) * kFrame;
    }
    std::vector<bool> late(packets);
    // Decided at submission. At full speed and time 25000, a transfer starting in frame 1 has
    // packets at 10000 and 20000, which are late, and one at 30000, which is on time.
    for (ULONG i = 0; i < packets; ++i) {
        late[i] = start + i * period < earliest;
    }
    // Counts the slots left empty between transfers: nextSlot 30000, a start at 60000 and a period
    // of 10000 make 3. A pipe without a booked slot has no gap.
    if (pipe->nextSlot != 0 && start > pipe->nextSlot) {
        packetCounts_[pipe->address].missedSlots += static_cast<ULONG>((start - pipe->nextSlot) / period);
    }
    ULONGLONG due = start + packets * period;
    // The slots are booked before the fault is taken, so a failing transfer still uses up its time
    // and completes when its slots have passed.
    pipe->nextSlot = due;
    USBD_STATUS transferFault;
    NTSTATUS transferStatus;
    TakeTransferFaultLocked(pipe, RequestKind::Isochronous, &transferFault, &transferStatus);
    ULONG frame = CurrentFrame();
    // Released before Pend, which in synchronous mode runs the function below at once; it takes
    // modelLock_ first, so this thread must not hold lock_.
    guard.unlock();
    return Pend(irp, due, [this, irp, urb, pipe, bytes, start, period, late, transferFault, transferStatus, frame, in,
                           unit] {
        auto& t = urb->UrbIsochronousTransfer;
        TraceEntry entry{in ? TraceEntry::IsochIn : TraceEntry::IsochOut};
        entry.frame = frame;
        entry.endpoint = pipe->address;
        entry.startFrame = t.StartFrame;
        t.ErrorCount = 0;
        std::lock_guard<std::recursive_mutex> model(modelLock_);
        // Both hooks are copied under lock_ and called without it, so a hook may call the bus, and
        // replacing one does not disturb a transfer in progress.
        std::function<USBD_STATUS(UCHAR, ULONG, ULONG)> packetFault;
        std::function<std::optional<ULONG>(UCHAR, ULONG, ULONG)> reportedLength;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            packetFault = packetFault_;
            reportedLength = reportedLength_;
        }
        for (ULONG i = 0; i < t.NumberOfPackets; ++i) {
            USBD_ISO_PACKET_DESCRIPTOR& packet = t.IsoPacket[i];
            // The packet's region runs to the next packet's offset (the buffer's end for the last).
            ULONG end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
            ULONG region = end - packet.Offset;
            // The packet's (micro)frame number: start 30000, packet 2 and a period and unit of
            // 1250 give 32500 / 1250 = 26.
            ULONG slot = static_cast<ULONG>((start + i * period) / unit);
            // The first failure wins: a transfer fault, then lateness, then an injected packet
            // fault. A packet with one of these does not reach the model and moves no bytes.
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
                    status = model_.IsochIn(pipe->address, slot, data, region);
                    // A device sending past the region babbles: the region is kept, the packet overruns.
                    length = std::min<ULONG>(static_cast<ULONG>(data.size()), region);
                    if (data.size() > region && USBD_SUCCESS(status)) {
                        status = USBD_STATUS_DATA_OVERRUN;
                    }
                    if (length != 0) {
                        std::memcpy(bytes + packet.Offset, data.data(), length);
                    }
                } else {
                    // An OUT packet has no length of its own in the URB; it sends its whole
                    // region.
                    length = region;
                    status = model_.IsochOutPacket(pipe->address, slot, bytes + packet.Offset, length);
                }
                if (length != 0) {
                    entry.data.insert(entry.data.end(), bytes + packet.Offset, bytes + packet.Offset + length);
                }
            }
            if (in) {
                // Only the Length the driver sees is replaced; the trace below gets the true
                // length.
                std::optional<ULONG> reported = reportedLength ? reportedLength(pipe->address, i, slot) : std::nullopt;
                packet.Length = reported.value_or(length);
            }
            packet.Status = status;
            if (!USBD_SUCCESS(status)) {
                t.ErrorCount++;
            }
            entry.packetLengths.push_back(length);
        }
        NTSTATUS status = STATUS_SUCCESS;
        // A transfer fault decides the URB status by itself. Otherwise the transfer fails only if
        // each packet failed; with some good packets it succeeds, and ErrorCount tells how many
        // did not.
        if (!USBD_SUCCESS(transferFault)) {
            t.Hdr.Status = transferFault;
            status = transferStatus;
        } else if (t.ErrorCount == t.NumberOfPackets) {
            t.Hdr.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
            status = StatusOf(t.Hdr.Status);
        } else {
            t.Hdr.Status = USBD_STATUS_SUCCESS;
        }
        entry.status = t.Hdr.Status;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            PacketCounts& counts = packetCounts_[pipe->address];
            for (ULONG i = 0; i < t.NumberOfPackets; ++i) {
                const USBD_STATUS packet = USBD_SUCCESS(transferFault) ? t.IsoPacket[i].Status : transferFault;
                // Each packet counts here and in at most one of the groups below. Transfers ended
                // early do not run this function, so their packets are not counted.
                counts.packets++;
                if (packet == USBD_STATUS_ISO_NOT_ACCESSED_LATE) {
                    counts.late++;
                } else if (packet == USBD_STATUS_NOT_ACCESSED || packet == USBD_STATUS_ISO_NOT_ACCESSED_BY_HW) {
                    counts.notAccessed++;
                } else if (!USBD_SUCCESS(packet)) {
                    counts.failed++;
                }
            }
        }
        Record(std::move(entry));
        irp->IoStatus.Status = status;
    }, pipe, RequestKind::Isochronous);
}

NTSTATUS UsbBus::BulkOrInterrupt(PIRP irp, PURB urb) {
    auto& t = urb->UrbBulkOrInterruptTransfer;
    std::unique_lock<std::recursive_mutex> guard(lock_);
    Pipe* pipe = CurrentPipeLocked(t.PipeHandle);
    if (pipe == nullptr || (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt)) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    PUCHAR bytes;
    if (!TransferBytes(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength, &bytes)) {
        return Refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    USBD_STATUS fault;
    NTSTATUS faultStatus;
    // Taken at submission, so faults go to transfers in the order they were submitted, even if
    // they complete in another.
    TakeTransferFaultLocked(pipe, RequestKind::BulkOrInterrupt, &fault, &faultStatus);
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
    // An IN transfer without a fault needs a report. A failing one must not wait for a report or
    // use one up, and an OUT transfer can complete at once.
    bool waits = USBD_SUCCESS(fault) && in;
    // Shared between the queue entry, through which Pend or RunDue puts the report in, and the
    // completion function that reads it.
    auto report = waits ? std::make_shared<std::vector<UCHAR>>() : nullptr;
    // Only a hint, as the report is not taken yet: an earlier transfer may still get it, and then
    // RunDue sends this one back to waiting.
    bool ready = !waits || !interruptData_[pipe->address].empty();
    ULONG frame = CurrentFrame();
    guard.unlock();
    return Pend(irp, ready ? kmodel::Now() : kNever, [this, irp, urb, pipe, bytes, fault, faultStatus, in, frame,
                                                      report] {
        auto& x = urb->UrbBulkOrInterruptTransfer;
        TraceEntry entry{TraceEntry::BulkOrInterrupt};
        entry.frame = frame;
        entry.endpoint = pipe->address;
        USBD_STATUS status = fault;
        ULONG length = 0;
        if (USBD_SUCCESS(status) && in) {
            const std::vector<UCHAR>& data = *report;
            // Copies what fits. An 8-byte report in a 4-byte buffer gives 4 bytes and
            // DATA_OVERRUN; a 4-byte report in an 8-byte buffer gives 4 bytes and is an error
            // unless the URB allows short transfers.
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
            // OUT data is taken whole and goes to the trace; the model is not called for it.
            length = x.TransferBufferLength;
        }
        if (length != 0) {
            entry.data.assign(bytes, bytes + length);
        }
        entry.packetLengths.push_back(length);
        // The field changes meaning here, from the size of the buffer to the bytes transferred, so
        // the comparisons above must come before it.
        x.TransferBufferLength = length;
        x.Hdr.Status = status;
        entry.status = status;
        Record(std::move(entry));
        // A halted or faulted transfer keeps the IRP status chosen at submission, which may come
        // from the table; otherwise the status follows from the URB's.
        irp->IoStatus.Status = USBD_SUCCESS(fault) ? StatusOf(status) : faultStatus;
    }, pipe, RequestKind::BulkOrInterrupt, report);
}

} // namespace usbsim
