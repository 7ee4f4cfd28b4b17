/*
 * Plays the client of an audio driver: calls on filters, pins and events become IRPs sent to the
 * top of a device stack, and the answers come back as a status and a byte count. A filter is
 * opened by name first; pins and enabled events are then made from it and borrow its process, and
 * events also its file object. Each object owns its file, handle or references and gives them back
 * in its destructor, so a half-built object can simply be dropped. On top of this, the topology
 * walk opens the registered filters and asks them for their pins and links. The last functions
 * send power and PnP requests straight to a device object.
 */
#include "audio_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "port_internal.h"

namespace pcmodel {
namespace {

using namespace detail;

// Setting the event must be the last use of the request, because the waiting thread frees it as
// soon as it wakes. The returned status stops the I/O manager from completing the IRP further,
// which leaves it to the sender to read and free.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one request for the file object to the top of the device's stack and waits for it.
// From a client in a user process the request runs in that process and comes from user mode.
NTSTATUS SendFileIrp(kmodel::UserProcess* process, PDEVICE_OBJECT top, UCHAR major, PFILE_OBJECT file, ULONG code = 0,
                     const void* input = nullptr, ULONG inputSize = 0, void* output = nullptr, ULONG outputSize = 0,
                     ULONG_PTR* information = nullptr) {
    PAGED_CODE();
    // Lives until the function returns, so both the driver call and the wait happen inside the
    // client's process; with no process it stays empty and the caller's context is kept.
    std::optional<kmodel::ProcessContext> in;
    if (process)
        in.emplace(*process);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The event lives on this stack frame, so the wait below has no timeout and is not alertable:
    // returning early would let the completion routine signal a dead frame.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // This stays the answer if no driver in the stack sets a status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = process ? UserMode : KernelMode;
    irp->UserBuffer = output;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    // Input goes in Type3InputBuffer and output in UserBuffer as raw pointers, with no system
    // copy, so the driver sees the client's own addresses. Create, cleanup and close requests skip
    // this block.
    if (major == IRP_MJ_DEVICE_CONTROL) {
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = inputSize;
        next->Parameters.DeviceIoControl.OutputBufferLength = outputSize;
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    }
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The final status is taken from the IRP and not from IoCallDriver, which may have returned
    // STATUS_PENDING. It has to be read before IoFreeIrp.
    NTSTATUS status = irp->IoStatus.Status;
    if (information)
        *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return status;
}

// The file object points into the caller's string without copying it, so the string must stay
// alive and unchanged as long as the file does. Length counts bytes without a terminator: three
// characters give 6. A pin passes its filter's file as related, a filter passes null.
PFILE_OBJECT NewFile(PDEVICE_OBJECT device, std::u16string& name, PFILE_OBJECT related) {
    auto* file = new FILE_OBJECT{};
    file->Type = 5;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->RelatedFileObject = related;
    file->FileName.Buffer = reinterpret_cast<PWSTR>(name.data());
    file->FileName.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
    file->FileName.MaximumLength = file->FileName.Length;
    return file;
}

// Cleanup goes before close, as when the last handle to a file goes away, and the memory is freed
// only after both requests have completed. Their statuses are ignored, since a destructor has
// nobody to report to.
void CloseFile(kmodel::UserProcess* process, PDEVICE_OBJECT device, PFILE_OBJECT file) {
    SendFileIrp(process, device, IRP_MJ_CLEANUP, file);
    SendFileIrp(process, device, IRP_MJ_CLOSE, file);
    delete file;
}

PropertyResult Ioctl(kmodel::UserProcess* process, PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG code, const void* request, ULONG requestSize,
                     void* value, ULONG valueSize) {
    // Starts at zero because SendFileIrp leaves it untouched when no IRP can be allocated.
    ULONG_PTR information = 0;
    NTSTATUS status =
        SendFileIrp(process, device, IRP_MJ_DEVICE_CONTROL, file, code, request, requestSize, value, valueSize, &information);
    return {status, static_cast<ULONG>(information)};
}

// An event behind a handle, as the requests that name an event carry it: a kernel handle, or a
// handle of the client's process. *event is referenced.
HANDLE NewEventHandle(kmodel::UserProcess* process, PKEVENT* event) {
    if (process) {
        HANDLE handle = process->CreateEvent(SynchronizationEvent);
        PKEVENT object = handle ? process->Event(handle) : nullptr;
        if (!object)
            return nullptr;
        // The handle belongs to the process's table, so an extra reference keeps the object usable
        // through the pointer after the handle is closed. The caller therefore has two things to
        // release, the handle and the reference, just as in the kernel case below.
        ObReferenceObject(object);
        *event = object;
        return handle;
    }
    PVOID object = kmodel::CreateObject(*ExEventObjectType, sizeof(KEVENT));
    if (!object)
        return nullptr;
    KeInitializeEvent(static_cast<PKEVENT>(object), SynchronizationEvent, FALSE);
    HANDLE handle = kmodel::CreateHandle(object, EVENT_ALL_ACCESS, true);
    *event = static_cast<PKEVENT>(object); // the creation reference stays with the client
    return handle;
}

void CloseEventHandle(kmodel::UserProcess* process, HANDLE handle) {
    if (process)
        process->CloseHandle(handle);
    else
        ZwClose(handle);
}

} // namespace

// Disabling comes first, while the handle and the event still exist. file_ is set only once
// enabling has succeeded, so after a failed attempt the destructor skips the request and just
// releases the handle and the reference. The file is borrowed from the filter, so this object must
// be destroyed before the filter is.
EnabledEvent::~EnabledEvent() {
    if (file_)
        Ioctl(process_, device_, file_, IOCTL_KS_DISABLE_EVENT, &data_, sizeof(data_), nullptr, 0);
    if (handle_)
        CloseEventHandle(process_, handle_);
    if (event_)
        ObDereferenceObject(event_);
}

bool EnabledEvent::TakeSignal() {
    // KeResetEvent returns the previous state, so this tests and consumes a signal in one step
    // without waiting. Several signals set before the call count as one.
    return KeResetEvent(event_) != 0;
}

std::unique_ptr<Filter> Filter::Open(const std::u16string& name, NTSTATUS* status, kmodel::UserProcess* process) {
    NTSTATUS ignored;
    // Binds to a local when the caller passes no status, so the code below can assign the result
    // without checking for null.
    NTSTATUS& result = status ? *status : ignored;
    CPort* port = FindFilter(nullptr, name);
    if (!port) {
        result = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    // Requests must enter at the top of the stack, above any attached filter drivers. The call
    // also references that device, and the reference is held until ~Filter; the port's own
    // reference from the lookup can be released at once.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(port->device_);
    port->NonDelegatingRelease();
    std::unique_ptr<Filter> filter(new Filter);
    filter->device_ = top;
    filter->process_ = process;
    // The name is stored in the filter before NewFile runs, because the file object keeps a
    // pointer to this very buffer.
    filter->fileName_ = u"\\" + name;
    filter->file_ = NewFile(top, filter->fileName_, nullptr);
    result = SendFileIrp(process, top, IRP_MJ_CREATE, filter->file_);
    if (!NT_SUCCESS(result)) {
        // The file was never opened, so it is deleted and cleared here; otherwise ~Filter would
        // send cleanup and close for it. The device reference is still dropped by the destructor.
        delete filter->file_;
        filter->file_ = nullptr;
        return nullptr;
    }
    return filter;
}

Filter::~Filter() {
    if (file_)
        CloseFile(process_, device_, file_);
    // Comes after CloseFile, which still sends requests to this device.
    ObDereferenceObject(device_);
}

PropertyResult Filter::Property(const void* request, ULONG requestSize, void* value, ULONG valueSize) {
    return Ioctl(process_, device_, file_, IOCTL_KS_PROPERTY, request, requestSize, value, valueSize);
}

// Creates an event, enables it on the filter and returns an object that disables it when
// destroyed. The caller's event buffer says which event is meant, while the notification data is
// supplied here.
std::unique_ptr<EnabledEvent> Filter::EnableEvent(const void* event, ULONG eventSize, NTSTATUS* status) {
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    std::unique_ptr<EnabledEvent> enabled(new EnabledEvent);
    PKEVENT kevent = nullptr;
    HANDLE handle = NewEventHandle(process_, &kevent);
    if (!handle) {
        result = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    // These members are filled before the request, so that on failure the destructor frees the
    // handle and the event reference.
    enabled->process_ = process_;
    enabled->event_ = kevent;
    enabled->handle_ = handle;
    enabled->data_.NotificationType = KSEVENTF_EVENT_HANDLE;
    enabled->data_.EventHandle.Event = handle;
    // KSEVENTDATA travels in the output buffer although the driver reads it. The disable request
    // later passes the same data_ address as its input, so the struct must stay where it is; the
    // heap allocation sees to that.
    result = Ioctl(process_, device_, file_, IOCTL_KS_ENABLE_EVENT, event, eventSize, &enabled->data_, sizeof(KSEVENTDATA))
                 .status;
    if (!NT_SUCCESS(result))
        return nullptr;
    enabled->device_ = device_;
    enabled->file_ = file_;
    return enabled;
}

// Opens a pin by a create request whose file name is the pin string, a backslash, then a binary
// KSPIN_CONNECT followed by the data format. formatBytes replaces the format's own FormatSize when
// not zero, so the number of bytes sent can differ from what the format claims; that many bytes
// must be readable at format.
std::unique_ptr<Pin> Filter::OpenPin(ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status, ULONG formatBytes) {
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    if (!format) {
        result = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    ULONG size = formatBytes ? formatBytes : format->FormatSize;
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect.PinId = pinId;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    // The extra zero byte rounds an odd length up to whole 16-bit characters. KSPIN_CONNECT has an
    // even size, so an 83-byte format uses the padding as the high half of its last character,
    // while an 82-byte one leaves it out because the loop stops at i + 1.
    std::vector<BYTE> bytes(sizeof(connect) + size + 1);
    std::memcpy(bytes.data(), &connect, sizeof(connect));
    std::memcpy(bytes.data() + sizeof(connect), format, size);
    std::unique_ptr<Pin> pin(new Pin);
    pin->fileName_ = std::u16string(KSSTRING_Pin) + u"\\";
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        pin->fileName_.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    // The filter's file is passed as the related file, which makes the name relative to the open
    // filter.
    pin->file_ = NewFile(device_, pin->fileName_, file_);
    pin->process_ = process_;
    result = SendFileIrp(process_, device_, IRP_MJ_CREATE, pin->file_);
    if (!NT_SUCCESS(result)) {
        delete pin->file_;
        pin->file_ = nullptr;
        return nullptr;
    }
    // The pin takes its own device reference only after the create succeeded. A failed pin thus
    // reaches its destructor with null file and device and releases nothing.
    ObReferenceObject(device_);
    pin->device_ = device_;
    return pin;
}

// Asks the driver to pick a format from a list of data ranges. The request holds a KSP_PIN, a
// KSMULTIPLE_ITEM and then the ranges. The list header is written last, because its size is known
// only once the ranges have been appended.
PropertyResult Filter::Intersect(ULONG pinId, const std::vector<std::vector<BYTE>>& ranges, std::vector<BYTE>* format,
                                 ULONG outputSize) {
    std::vector<BYTE> request(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM));
    KSP_PIN pin{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, {0}};
    std::memcpy(request.data(), &pin, sizeof(pin));
    for (const auto& range : ranges) {
        request.insert(request.end(), range.begin(), range.end());
        // Each range is padded so the next starts on an 8-byte boundary. The two headers take 32 +
        // 8 = 40 bytes, so an 82-byte range ends at 122 and is padded to 128; the list size is
        // then 128 - 32 = 96, which includes its own header.
        request.resize((request.size() + 7) & ~size_t(7));
    }
    KSMULTIPLE_ITEM list{static_cast<ULONG>(request.size() - sizeof(KSP_PIN)), static_cast<ULONG>(ranges.size())};
    std::memcpy(request.data() + sizeof(KSP_PIN), &list, sizeof(list));
    // At least one byte is allocated so that data() is a real pointer even for a zero-length
    // query; the size passed to the driver is still 0.
    std::vector<BYTE> out(outputSize ? outputSize : 1);
    PropertyResult r = Property(request.data(), static_cast<ULONG>(request.size()), out.data(), outputSize);
    if (format) {
        // On failure the caller's format becomes empty, but the returned result still carries the
        // size the driver reported.
        out.resize(NT_SUCCESS(r.status) ? r.valueSize : 0);
        *format = std::move(out);
    }
    return r;
}

// The file is closed first, while the notification event and the device still exist, so a driver
// that still has the event registered gets its close before the event is released.
Pin::~Pin() {
    if (file_)
        CloseFile(process_, device_, file_);
    if (notificationHandle_)
        CloseEventHandle(process_, notificationHandle_);
    if (notification_)
        ObDereferenceObject(notification_);
    if (device_)
        ObDereferenceObject(device_);
}

PropertyResult Pin::Property(const void* request, ULONG requestSize, void* value, ULONG valueSize) {
    return Ioctl(process_, device_, file_, IOCTL_KS_PROPERTY, request, requestSize, value, valueSize);
}

PropertyResult Pin::RtAudio(ULONG id, ULONG verb, void* value, ULONG valueSize) {
    KSPROPERTY p{KSPROPSETID_RtAudio, id, verb};
    return Property(&p, sizeof(p), value, valueSize);
}

// Shared tail of both allocation calls: sends the request and records the mapped buffer. The size
// kept is the one the driver actually gave, which may differ from the size requested.
NTSTATUS Pin::TakeBuffer(const void* request, ULONG requestSize) {
    KSRTAUDIO_BUFFER buffer{};
    NTSTATUS status = Property(request, requestSize, &buffer, sizeof(buffer)).status;
    if (NT_SUCCESS(status)) {
        bufferAddress_ = reinterpret_cast<ULONG_PTR>(buffer.BufferAddress);
        bufferSize_ = buffer.ActualBufferSize;
        // For a client in a process the returned address is valid only there, so it is translated
        // to one this code can use directly. If that fails the size becomes 0, which turns Read
        // and Write into no-ops, while the driver's success status is still returned.
        buffer_ = process_ ? static_cast<BYTE*>(process_->HostAddress(bufferAddress_, bufferSize_))
                           : static_cast<BYTE*>(buffer.BufferAddress);
        if (!buffer_)
            bufferSize_ = 0;
    }
    return status;
}

NTSTATUS Pin::AllocateBuffer(ULONG requestedSize) {
    KSRTAUDIO_BUFFER_PROPERTY request{{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER, KSPROPERTY_TYPE_GET},
                                      nullptr, requestedSize};
    return TakeBuffer(&request, sizeof(request));
}

NTSTATUS Pin::AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize) {
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION request{
        {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, KSPROPERTY_TYPE_GET}, nullptr,
        requestedSize, notificationCount};
    return TakeBuffer(&request, sizeof(request));
}

NTSTATUS Pin::SetState(KSSTATE state) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    return Property(&p, sizeof(p), &state, sizeof(state)).status;
}

KSSTATE Pin::State() {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    // The starting value is what the caller gets when the query fails without writing a state.
    KSSTATE state = KSSTATE_STOP;
    Property(&p, sizeof(p), &state, sizeof(state));
    return state;
}

// Prefers reading the position register directly and falls back to a property request. The driver
// is asked for a register once per pin, and a refusal is remembered too, so later calls go
// straight to the property.
NTSTATUS Pin::GetPosition(KSAUDIO_POSITION* position) {
    if (!registerChecked_) {
        registerChecked_ = true;
        KSRTAUDIO_HWREGISTER reg{};
        if (NT_SUCCESS(RtAudio(KSPROPERTY_RTAUDIO_POSITIONREGISTER, KSPROPERTY_TYPE_GET, &reg, sizeof(reg)).status))
            positionRegister_ = reg;
    }
    if (positionRegister_.Register) {
        // A register of up to 32 bits is read with one 32-bit access, a wider one with one 64-bit
        // access. The single value serves as both play and write offset. volatile forces a fresh
        // read on each call.
        ULONGLONG value = positionRegister_.Width <= 32 ? *static_cast<volatile ULONG*>(positionRegister_.Register)
                                                        : *static_cast<volatile ULONGLONG*>(positionRegister_.Register);
        position->PlayOffset = position->WriteOffset = value;
        return STATUS_SUCCESS;
    }
    KSPROPERTY p{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    return Property(&p, sizeof(p), position, sizeof(*position)).status;
}

KSRTAUDIO_HWLATENCY Pin::HwLatency() {
    KSRTAUDIO_HWLATENCY latency{};
    RtAudio(KSPROPERTY_RTAUDIO_HWLATENCY, KSPROPERTY_TYPE_GET, &latency, sizeof(latency));
    return latency;
}

// Treats the buffer as a ring: with 480 bytes, writing 20 at offset 470 fills 470 to 479 and then
// 0 to 9. Testing bufferSize_ in the loop condition prevents a division by zero when no buffer is
// mapped. Data longer than the ring overwrites its own start.
void Pin::Write(ULONG offset, const void* data, ULONG size) {
    const auto* bytes = static_cast<const BYTE*>(data);
    for (ULONG i = 0; i < size && bufferSize_; ++i)
        buffer_[(offset + i) % bufferSize_] = bytes[i];
}

void Pin::Read(ULONG offset, void* data, ULONG size) const {
    auto* bytes = static_cast<BYTE*>(data);
    // With no buffer the loop does not run and the caller's memory is left as it was.
    for (ULONG i = 0; i < size && bufferSize_; ++i)
        bytes[i] = buffer_[(offset + i) % bufferSize_];
}

NTSTATUS Pin::RegisterNotification() {
    // A pin holds one notification at a time, so a second registration is refused until the first
    // is removed.
    if (notification_)
        return STATUS_INVALID_DEVICE_REQUEST;
    PKEVENT event = nullptr;
    HANDLE handle = NewEventHandle(process_, &event);
    if (!handle)
        return STATUS_INSUFFICIENT_RESOURCES;
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request{
        {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT, KSPROPERTY_TYPE_GET}, handle};
    NTSTATUS status = Property(&request, sizeof(request), nullptr, 0).status;
    // The members are still unset here, so the destructor would not release these two; they must
    // be freed by hand.
    if (!NT_SUCCESS(status)) {
        CloseEventHandle(process_, handle);
        ObDereferenceObject(event);
        return status;
    }
    notification_ = event;
    notificationHandle_ = handle;
    return status;
}

NTSTATUS Pin::UnregisterNotification() {
    if (!notification_)
        return STATUS_INVALID_DEVICE_REQUEST;
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY request{
        {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT, KSPROPERTY_TYPE_GET},
        notificationHandle_};
    NTSTATUS status = Property(&request, sizeof(request), nullptr, 0).status;
    // The handle and the reference are released whatever the driver answered, after the request
    // that names the handle. The pin can then register again, even if the status returned is a
    // failure.
    CloseEventHandle(process_, notificationHandle_);
    ObDereferenceObject(notification_);
    notification_ = nullptr;
    notificationHandle_ = nullptr;
    return status;
}

NTSTATUS Pin::SetFormat(const void* format, ULONG formatBytes) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    // Property takes a writable pointer, so the caller's const format is copied. A length of 0
    // sends a null value.
    std::vector<BYTE> value(static_cast<const BYTE*>(format), static_cast<const BYTE*>(format) + formatBytes);
    return Property(&p, sizeof(p), value.empty() ? nullptr : value.data(), formatBytes).status;
}

NTSTATUS Pin::GetFormat(std::vector<BYTE>* format) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
    // The first, zero-length query is expected to fail with STATUS_BUFFER_OVERFLOW and report the
    // size needed. A success there gives no size to work with and is turned into
    // STATUS_UNSUCCESSFUL.
    PropertyResult size = Property(&p, sizeof(p), nullptr, 0);
    if (size.status != STATUS_BUFFER_OVERFLOW)
        return NT_SUCCESS(size.status) ? STATUS_UNSUCCESSFUL : size.status;
    format->assign(size.valueSize, 0);
    PropertyResult r = Property(&p, sizeof(p), format->data(), size.valueSize);
    format->resize(NT_SUCCESS(r.status) ? r.valueSize : 0);
    return r.status;
}

NTSTATUS Pin::WaitNotification(LONGLONG timeout100ns) {
    if (!notification_)
        return STATUS_INVALID_DEVICE_REQUEST;
    LARGE_INTEGER timeout;
    // A negative timeout is relative to now, in units of 100 ns: 10 ms is 100000 and is passed as
    // -100000, while 0 only polls. Expiry returns STATUS_TIMEOUT, which NT_SUCCESS accepts, so
    // callers must compare the status itself.
    timeout.QuadPart = -timeout100ns;
    return KeWaitForSingleObject(notification_, Executive, KernelMode, FALSE, &timeout);
}

NTSTATUS Pin::GetReadPacket(ULONG* packetNumber, DWORD* flags, ULONG64* performanceCount, BOOL* moreData) {
    // Zeroed because the outputs are copied from it even when the request fails.
    KSRTAUDIO_GETREADPACKET_INFO info{};
    NTSTATUS status = RtAudio(KSPROPERTY_RTAUDIO_GETREADPACKET, KSPROPERTY_TYPE_GET, &info, sizeof(info)).status;
    *packetNumber = info.PacketNumber;
    *flags = info.Flags;
    *performanceCount = info.PerformanceCounterValue;
    *moreData = info.MoreData;
    return status;
}

NTSTATUS Pin::SetWritePacket(ULONG packetNumber, DWORD flags, ULONG eosPacketLength) {
    KSRTAUDIO_SETWRITEPACKET_INFO info{packetNumber, flags, eosPacketLength};
    return RtAudio(KSPROPERTY_RTAUDIO_SETWRITEPACKET, KSPROPERTY_TYPE_SET, &info, sizeof(info)).status;
}

NTSTATUS Pin::GetPacketCount(ULONG* packetCount) {
    return RtAudio(KSPROPERTY_RTAUDIO_PACKETCOUNT, KSPROPERTY_TYPE_GET, packetCount, sizeof(*packetCount)).status;
}

NTSTATUS Pin::GetPresentationPosition(KSAUDIO_PRESENTATION_POSITION* position) {
    return RtAudio(KSPROPERTY_RTAUDIO_PRESENTATION_POSITION, KSPROPERTY_TYPE_GET, position, sizeof(*position)).status;
}

// ---- the topology walk ----

namespace {

// A filter property answered into a buffer sized by a first, zero-length query.
NTSTATUS QueryVariable(Filter& filter, const void* request, ULONG requestSize, std::vector<BYTE>* value) {
    PropertyResult r = filter.Property(request, requestSize, nullptr, 0);
    if (r.status != STATUS_BUFFER_OVERFLOW && r.status != STATUS_BUFFER_TOO_SMALL)
        return NT_SUCCESS(r.status) ? STATUS_UNSUCCESSFUL : r.status;
    // The second call gets exactly the size the first one reported, and the value is then cut to
    // the bytes really returned. Callers have to check the status before using it, since after a
    // failure here the buffer keeps its full size.
    value->assign(r.valueSize, 0);
    r = filter.Property(request, requestSize, value->data(), r.valueSize);
    if (NT_SUCCESS(r.status))
        value->resize(r.valueSize);
    return r.status;
}

// The items of a KSMULTIPLE_ITEM list of fixed-size entries.
template <class T> std::vector<T> QueryList(Filter& filter, const void* request, ULONG requestSize) {
    std::vector<BYTE> bytes;
    std::vector<T> out;
    if (!NT_SUCCESS(QueryVariable(filter, request, requestSize, &bytes)) || bytes.size() < sizeof(KSMULTIPLE_ITEM))
        return out;
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    // The count is limited to what the bytes can hold. A header that claims 4 GUIDs in a 60-byte
    // answer gives (60 - 8) / 16 = 3 items. A failed or too short answer yields an empty list.
    size_t count = std::min<size_t>(header.Count, (bytes.size() - sizeof(header)) / sizeof(T));
    out.resize(count);
    if (count)
        std::memcpy(out.data(), bytes.data() + sizeof(header), count * sizeof(T));
    return out;
}

// Reads one fixed-size property of a pin. Most callers ignore the result and rely on the default
// already stored in *value.
template <class T> bool QueryPin(Filter& filter, ULONG id, ULONG pin, T* value) {
    KSP_PIN request{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, pin, {0}};
    return NT_SUCCESS(filter.Property(&request, sizeof(request), value, sizeof(T)).status);
}

std::u16string Text(const std::vector<BYTE>& bytes) {
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    if (!text.empty())
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    // Going through c_str() cuts the text at its first null character, so the terminator in the
    // answer does not end up in the string. An odd trailing byte is dropped by the division above.
    return std::u16string(text.c_str());
}

} // namespace

std::vector<FilterInfo> Filters() {
    std::vector<FilterInfo> out;
    for (const auto& registered : RegisteredFilters()) {
        auto filter = Filter::Open(registered.name);
        // A filter that cannot be opened is left out of the result instead of ending the walk.
        if (!filter)
            continue;
        FilterInfo info{registered.name, registered.device, {}, registered.links, {}, {}, {}};
        KSPROPERTY topology{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES, KSPROPERTY_TYPE_GET};
        info.categories = QueryList<GUID>(*filter, &topology, sizeof(topology));
        topology.Id = KSPROPERTY_TOPOLOGY_NODES;
        info.nodeTypes = QueryList<GUID>(*filter, &topology, sizeof(topology));
        topology.Id = KSPROPERTY_TOPOLOGY_CONNECTIONS;
        info.connections = QueryList<KSTOPOLOGY_CONNECTION>(*filter, &topology, sizeof(topology));
        KSPROPERTY types{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
        // Zero if the query fails without writing, in which case the filter is listed with no
        // pins.
        ULONG pinCount = 0;
        filter->Property(&types, sizeof(types), &pinCount, sizeof(pinCount));
        for (ULONG i = 0; i < pinCount; ++i) {
            PinInfo pin{i, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, GUID_NULL, 0, {}, {}};
            QueryPin(*filter, KSPROPERTY_PIN_DATAFLOW, i, &pin.dataFlow);
            QueryPin(*filter, KSPROPERTY_PIN_COMMUNICATION, i, &pin.communication);
            QueryPin(*filter, KSPROPERTY_PIN_CATEGORY, i, &pin.category);
            QueryPin(*filter, KSPROPERTY_PIN_CINSTANCES, i, &pin.instances);
            // Only the list header is requested, which is enough for the number of ranges without
            // fetching them.
            KSMULTIPLE_ITEM ranges{};
            if (QueryPin(*filter, KSPROPERTY_PIN_DATARANGES, i, &ranges))
                pin.dataRangeCount = ranges.Count;
            KSP_PIN name{{KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET}, i, {0}};
            std::vector<BYTE> text;
            if (NT_SUCCESS(QueryVariable(*filter, &name, sizeof(name), &text)))
                pin.name = Text(text);
            info.pins.push_back(std::move(pin));
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Finds the links between filters by asking each pin which symbolic link and pin it is wired to,
// then matching that link against the interfaces of the known filters. Pins without an answer, and
// links that match no listed filter, are skipped.
std::vector<PhysicalConnection> PhysicalConnections() {
    std::vector<FilterInfo> filters = Filters();
    // The result points into filters, so that vector must not change while it is in use.
    auto filterOfLink = [&](const std::u16string& link) -> const FilterInfo* {
        for (const auto& f : filters)
            for (const auto& l : f.interfaces)
                if (l == link)
                    return &f;
        return nullptr;
    };
    std::vector<PhysicalConnection> out;
    for (const auto& f : filters) {
        auto filter = Filter::Open(f.name);
        if (!filter)
            continue;
        for (const auto& pin : f.pins) {
            KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, KSPROPERTY_TYPE_GET}, pin.id, {0}};
            std::vector<BYTE> bytes;
            // The answer must at least reach the start of the link name, or the pin number could
            // not be read from it.
            if (!NT_SUCCESS(QueryVariable(*filter, &request, sizeof(request), &bytes)) ||
                bytes.size() < offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName))
                continue;
            ULONG otherPin;
            std::memcpy(&otherPin, bytes.data() + offsetof(KSPIN_PHYSICALCONNECTION, Pin), sizeof(otherPin));
            const FilterInfo* other = filterOfLink(
                Text(std::vector<BYTE>(bytes.begin() + offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName),
                                       bytes.end())));
            if (!other)
                continue;
            // Stores the link in the direction of the data: an input pin is the receiving end. If
            // A's output pin 1 and B's input pin 0 name each other, both give {A, 1, B, 0}, so the
            // check below drops the second report.
            PhysicalConnection c = pin.dataFlow == KSPIN_DATAFLOW_IN
                                       ? PhysicalConnection{other->name, otherPin, f.name, pin.id}
                                       : PhysicalConnection{f.name, pin.id, other->name, otherPin};
            bool seen = std::any_of(out.begin(), out.end(), [&](const PhysicalConnection& o) {
                return o.fromFilter == c.fromFilter && o.fromPin == c.fromPin && o.toFilter == c.toFilter &&
                       o.toPin == c.toPin;
            });
            if (!seen)
                out.push_back(std::move(c));
        }
    }
    return out;
}

// ---- IRPs the engine side sends ----

static NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// No event is waited on here, so the request must be complete when IoCallDriver returns. KeepIrp
// stops completion from going further, which keeps the IRP valid for reading its status and
// freeing it.
static NTSTATUS SendIrp(PDEVICE_OBJECT fdo, UCHAR major, UCHAR minor, POWER_STATE power) {
    PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    // Parameters is a union shared by the request kinds, so the power fields are filled only for
    // power requests; PnP callers pass an empty state that is ignored.
    if (major == IRP_MJ_POWER) {
        stack->Parameters.Power.Type = DevicePowerState;
        stack->Parameters.Power.State = power;
    }
    IoSetCompletionRoutine(irp, KeepIrp, nullptr, TRUE, TRUE, TRUE);
    // Port class finishes these requests before it returns.
    IoCallDriver(fdo, irp);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// With query set, the driver is only asked whether it could enter the state; otherwise it is told
// to do so.
NTSTATUS SendDevicePower(PDEVICE_OBJECT fdo, DEVICE_POWER_STATE state, bool query) {
    POWER_STATE power;
    power.DeviceState = state;
    return SendIrp(fdo, IRP_MJ_POWER, query ? IRP_MN_QUERY_POWER : IRP_MN_SET_POWER, power);
}

NTSTATUS StartDevice(PDEVICE_OBJECT fdo) {
    return SendIrp(fdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, POWER_STATE{});
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT fdo) {
    // As the PnP manager does, hold the device while the request runs: its driver may still read
    // the extension after port class deleted the device.
    ObReferenceObject(fdo);
    NTSTATUS status = SendIrp(fdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, POWER_STATE{});
    ObDereferenceObject(fdo);
    return status;
}

} // namespace pcmodel
