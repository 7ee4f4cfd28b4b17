#include "audio_engine.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "port_internal.h"

namespace pcmodel {
namespace detail {

std::mutex& SignalLock() {
    static std::mutex lock;
    return lock;
}

void SignalEvent(PKSEVENT_ENTRY entry) {
    std::lock_guard guard(SignalLock());
    if (entry->EventData)
        ++*static_cast<ULONG*>(entry->EventData);
}

namespace {

template <class T> const T* Item(const T* base, ULONG itemSize, ULONG index) {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(base) + size_t(index) * itemSize);
}

const PCPIN_DESCRIPTOR* PinOf(const PCFILTER_DESCRIPTOR* d, ULONG pin) {
    return pin < d->PinCount ? Item(d->Pins, d->PinSize ? d->PinSize : sizeof(PCPIN_DESCRIPTOR), pin)
                             : nullptr;
}

const PCNODE_DESCRIPTOR* NodeOf(const PCFILTER_DESCRIPTOR* d, ULONG node) {
    return node < d->NodeCount ? Item(d->Nodes, d->NodeSize ? d->NodeSize : sizeof(PCNODE_DESCRIPTOR), node)
                               : nullptr;
}

const PCPROPERTY_ITEM* FindProperty(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    if (!table)
        return nullptr;
    for (ULONG i = 0; i < table->PropertyCount; ++i) {
        const auto* item =
            Item(table->Properties,
                 table->PropertyItemSize ? table->PropertyItemSize : sizeof(PCPROPERTY_ITEM), i);
        if (item->Set && *item->Set == set && item->Id == id)
            return item;
    }
    return nullptr;
}

const PCEVENT_ITEM* FindEvent(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    if (!table)
        return nullptr;
    for (ULONG i = 0; i < table->EventCount; ++i) {
        const auto* item =
            Item(table->Events, table->EventItemSize ? table->EventItemSize : sizeof(PCEVENT_ITEM), i);
        if (item->Set && *item->Set == set && item->Id == id)
            return item;
    }
    return nullptr;
}

constexpr ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

// Routes a property request to the node's or the target's automation table and checks it as
// port class does: one known verb the item allows, the fixed part of the request present.
PropertyResult SendProperty(CPort* port, const PCAUTOMATION_TABLE* targetTable, PUNKNOWN minorTarget,
                            const void* request, ULONG requestSize, void* value, ULONG valueSize) {
    PAGED_CODE();
    if (!port || !port->descriptor_ || !request || requestSize < sizeof(KSPROPERTY) || (valueSize && !value))
        return {STATUS_INVALID_PARAMETER, 0};
    const auto* property = static_cast<const KSPROPERTY*>(request);
    ULONG verb = property->Flags & kVerbs;
    if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT)
        return {STATUS_INVALID_PARAMETER, 0};
    const PCAUTOMATION_TABLE* table = targetTable;
    ULONG node = PCFILTER_NODE;
    ULONG fixed = sizeof(KSPROPERTY);
    if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (requestSize < sizeof(KSNODEPROPERTY))
            return {STATUS_INVALID_PARAMETER, 0};
        node = static_cast<const KSNODEPROPERTY*>(request)->NodeId;
        const PCNODE_DESCRIPTOR* nd = NodeOf(port->descriptor_, node);
        if (!nd)
            return {STATUS_INVALID_DEVICE_REQUEST, 0};
        table = nd->AutomationTable;
        fixed = sizeof(KSNODEPROPERTY);
    }
    const PCPROPERTY_ITEM* item = FindProperty(table, property->Set, property->Id);
    if (!item || !item->Handler)
        return {STATUS_NOT_FOUND, 0};
    if (!(item->Flags & verb))
        return {STATUS_INVALID_DEVICE_REQUEST, 0};
    PCPROPERTY_REQUEST pr{};
    pr.MajorTarget = port->miniport_;
    pr.MinorTarget = minorTarget;
    pr.Node = node;
    pr.PropertyItem = item;
    pr.Verb = verb;
    pr.InstanceSize = requestSize - fixed;
    // The handler may not write through the instance; the copy keeps the caller's request intact.
    std::vector<BYTE> instance(static_cast<const BYTE*>(request) + fixed,
                               static_cast<const BYTE*>(request) + requestSize);
    pr.Instance = instance.empty() ? nullptr : instance.data();
    pr.ValueSize = valueSize;
    pr.Value = value;
    NTSTATUS status = item->Handler(&pr);
    // A handler answering success with more than the buffer holds is refused.
    if (NT_SUCCESS(status) && status != STATUS_PENDING && pr.ValueSize > valueSize)
        return {STATUS_BUFFER_TOO_SMALL, pr.ValueSize};
    return {status, pr.ValueSize};
}

constexpr ULONG kStreamTag = POOL_TAG("PcRt");

// The port's IPortWaveRTStream for one pin: pages from non-paged pool described by an MDL.
class CPortStream : public CUnknown, public IPortWaveRTStream {
public:
    CPortStream() : CUnknown(nullptr) {}
    ~CPortStream() override {
        for (auto& [mdl, memory] : pages_) {
            IoFreeMdl(mdl);
            ExFreePoolWithTag(memory, kStreamTag);
        }
    }
    DECLARE_STD_UNKNOWN()

    PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS, SIZE_T totalBytes) override { return Allocate(totalBytes); }
    PMDL AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T totalBytes) override {
        return Allocate(totalBytes);
    }
    PVOID MapAllocatedPages(PMDL mdl, MEMORY_CACHING_TYPE cacheType) override {
        if (!pages_.count(mdl))
            return nullptr;
        return MmMapLockedPagesSpecifyCache(mdl, KernelMode, cacheType, nullptr, FALSE, NormalPagePriority);
    }
    void UnmapAllocatedPages(PVOID, PMDL) override {}
    void FreePagesFromMdl(PMDL mdl) override {
        auto it = pages_.find(mdl);
        if (it == pages_.end())
            return;
        IoFreeMdl(mdl);
        ExFreePoolWithTag(it->second, kStreamTag);
        pages_.erase(it);
    }
    ULONG GetPhysicalPagesCount(PMDL mdl) override {
        return pages_.count(mdl) ? (MmGetMdlByteCount(mdl) + PAGE_SIZE - 1) / PAGE_SIZE : 0;
    }

private:
    PMDL Allocate(SIZE_T totalBytes) {
        if (totalBytes == 0 || totalBytes > 0x7FFFF000)
            return nullptr;
        SIZE_T rounded = (totalBytes + PAGE_SIZE - 1) & ~SIZE_T(PAGE_SIZE - 1);
        PVOID memory = ExAllocatePoolWithTag(NonPagedPoolNx, rounded, kStreamTag);
        if (!memory)
            return nullptr;
        std::memset(memory, 0, rounded);
        PMDL mdl = IoAllocateMdl(memory, static_cast<ULONG>(rounded), FALSE, FALSE, nullptr);
        if (!mdl) {
            ExFreePoolWithTag(memory, kStreamTag);
            return nullptr;
        }
        MmBuildMdlForNonPagedPool(mdl);
        pages_[mdl] = memory;
        return mdl;
    }
    std::map<PMDL, PVOID> pages_;
};

NTSTATUS CPortStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (iid == IID_IPortWaveRTStream) {
        *object = static_cast<IPortWaveRTStream*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Default intersection: same major format, sub format and specifier, and a wave format inside
// the audio range.
bool FormatInRange(const KSDATAFORMAT* format, const KSDATARANGE* range) {
    if (!(format->MajorFormat == range->MajorFormat) || !(format->SubFormat == range->SubFormat) ||
        !(format->Specifier == range->Specifier))
        return false;
    if (format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX &&
        range->FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
        format->FormatSize >= sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        const auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
        const auto* wave = &reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
        return wave->nChannels <= audio->MaximumChannels &&
               wave->wBitsPerSample >= audio->MinimumBitsPerSample &&
               wave->wBitsPerSample <= audio->MaximumBitsPerSample &&
               wave->nSamplesPerSec >= audio->MinimumSampleFrequency &&
               wave->nSamplesPerSec <= audio->MaximumSampleFrequency;
    }
    return true;
}

} // namespace
} // namespace detail

using namespace detail;

EnabledEvent::~EnabledEvent() {
    if (port_) {
        CPort* port = PortOf(port_);
        PCEVENT_REQUEST request{port->miniport_,     nullptr, entry_.Flags, item_, &entry_,
                                PCEVENT_VERB_REMOVE, nullptr};
        item_->Handler(&request);
        port->RemoveEvent(&entry_);
        port_->Release();
    }
}

ULONG EnabledEvent::SignalCount() const {
    std::lock_guard guard(SignalLock());
    return count_;
}

std::unique_ptr<Filter> Filter::Open(const std::u16string& name) {
    CPort* port = FindFilter(name);
    if (!port)
        return nullptr;
    std::unique_ptr<Filter> filter(new Filter);
    filter->port_ = static_cast<IPortTopology*>(port); // the reference FindFilter took
    filter->name_ = name;
    return filter;
}

Filter::~Filter() {
    port_->Release();
}

PropertyResult Filter::Property(const void* request, ULONG requestSize, void* value, ULONG valueSize) {
    CPort* port = PortOf(port_);
    return SendProperty(port, port->descriptor_->AutomationTable, nullptr, request, requestSize, value,
                        valueSize);
}

std::unique_ptr<EnabledEvent> Filter::EnableEvent(const void* event, ULONG eventSize, NTSTATUS* status) {
    PAGED_CODE();
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    CPort* port = PortOf(port_);
    if (!event || eventSize < sizeof(KSEVENT)) {
        result = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    const auto* ks = static_cast<const KSEVENT*>(event);
    const PCAUTOMATION_TABLE* table = port->descriptor_->AutomationTable;
    ULONG node = PCFILTER_NODE;
    if (ks->Flags & KSEVENT_TYPE_TOPOLOGY) {
        const PCNODE_DESCRIPTOR* nd =
            eventSize >= sizeof(KSE_NODE)
                ? NodeOf(port->descriptor_, static_cast<const KSE_NODE*>(event)->NodeId)
                : nullptr;
        if (!nd) {
            result = STATUS_INVALID_PARAMETER;
            return nullptr;
        }
        node = static_cast<const KSE_NODE*>(event)->NodeId;
        table = nd->AutomationTable;
    }
    const PCEVENT_ITEM* item = FindEvent(table, ks->Set, ks->Id);
    if (!item || !item->Handler) {
        result = STATUS_NOT_FOUND;
        return nullptr;
    }
    if (!(item->Flags & (KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT))) {
        result = STATUS_INVALID_DEVICE_REQUEST;
        return nullptr;
    }
    std::unique_ptr<EnabledEvent> enabled(new EnabledEvent);
    enabled->entry_.ListEntry.Flink = enabled->entry_.ListEntry.Blink = &enabled->entry_.ListEntry;
    enabled->entry_.Object = port_;
    enabled->entry_.EventData = &enabled->count_;
    enabled->entry_.NotificationType = KSEVENT_TYPE_ENABLE;
    enabled->entry_.EventSet = ks->Set;
    enabled->entry_.EventId = ks->Id;
    enabled->entry_.Flags = node;
    PCEVENT_REQUEST request{port->miniport_,  nullptr,          node,   item,
                            &enabled->entry_, PCEVENT_VERB_ADD, nullptr};
    result = item->Handler(&request);
    if (!NT_SUCCESS(result)) {
        port->RemoveEvent(&enabled->entry_);
        return nullptr;
    }
    port_->AddRef();
    enabled->port_ = port_;
    enabled->item_ = item;
    return enabled;
}

std::unique_ptr<Pin> Filter::OpenPin(ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status) {
    PAGED_CODE();
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    CPort* port = PortOf(port_);
    const PCPIN_DESCRIPTOR* pin = PinOf(port->descriptor_, pinId);
    if (port->kind_ != PortKind::WaveRT || !pin || !format || format->FormatSize < sizeof(KSDATAFORMAT)) {
        result = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    if (pin->KsPinDescriptor.Communication != KSPIN_COMMUNICATION_SINK &&
        pin->KsPinDescriptor.Communication != KSPIN_COMMUNICATION_BOTH) {
        result = STATUS_INVALID_DEVICE_REQUEST; // bridge pins are not instantiated
        return nullptr;
    }
    // The format must intersect one of the pin's ranges; the miniport decides first.
    std::vector<BYTE> resultant(format->FormatSize);
    bool matched = false;
    for (ULONG i = 0; i < pin->KsPinDescriptor.DataRangesCount && !matched; ++i) {
        PKSDATARANGE range = pin->KsPinDescriptor.DataRanges[i];
        ULONG length = 0;
        NTSTATUS intersect = port->miniport_->DataRangeIntersection(
            pinId, const_cast<PKSDATARANGE>(format), range, static_cast<ULONG>(resultant.size()),
            resultant.data(), &length);
        if (intersect == STATUS_NOT_IMPLEMENTED)
            matched = FormatInRange(format, range);
        else
            matched = NT_SUCCESS(intersect);
    }
    if (!matched) {
        result = STATUS_NO_MATCH;
        return nullptr;
    }
    {
        std::lock_guard guard(port->pinsLock_);
        port->openPins_.resize(port->descriptor_->PinCount);
        if (port->openPins_[pinId] >= pin->MaxFilterInstanceCount) {
            result = STATUS_INSUFFICIENT_RESOURCES;
            return nullptr;
        }
        ++port->openPins_[pinId];
    }
    auto* portStream = new CPortStream;
    portStream->NonDelegatingAddRef();
    PMINIPORTWAVERTSTREAM stream = nullptr;
    auto* wave = static_cast<PMINIPORTWAVERT>(port->miniport_);
    BOOLEAN capture = pin->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    result = wave->NewStream(&stream, portStream, pinId, capture, const_cast<PKSDATAFORMAT>(format));
    if (!NT_SUCCESS(result) || !stream) {
        portStream->NonDelegatingRelease();
        std::lock_guard guard(port->pinsLock_);
        --port->openPins_[pinId];
        if (NT_SUCCESS(result))
            result = STATUS_UNSUCCESSFUL;
        return nullptr;
    }
    std::unique_ptr<Pin> opened(new Pin);
    port_->AddRef();
    opened->port_ = port_;
    opened->pinId_ = pinId;
    opened->stream_ = stream;
    opened->portStream_ = static_cast<IPortWaveRTStream*>(portStream);
    return opened;
}

Pin::~Pin() {
    SetState(KSSTATE_STOP);
    if (notification_) {
        PMINIPORTWAVERTSTREAMNOTIFICATION n = nullptr;
        if (NT_SUCCESS(stream_->QueryInterface(IID_IMiniportWaveRTStreamNotification,
                                               reinterpret_cast<PVOID*>(&n)))) {
            n->UnregisterNotificationEvent(notification_.get());
            n->Release();
        }
    }
    if (mdl_) {
        if (withNotification_) {
            PMINIPORTWAVERTSTREAMNOTIFICATION n = nullptr;
            if (NT_SUCCESS(stream_->QueryInterface(IID_IMiniportWaveRTStreamNotification,
                                                   reinterpret_cast<PVOID*>(&n)))) {
                n->FreeBufferWithNotification(mdl_, bufferSize_);
                n->Release();
            }
        } else {
            stream_->FreeAudioBuffer(mdl_, bufferSize_);
        }
    }
    stream_->Release();
    portStream_->Release();
    CPort* port = PortOf(port_);
    {
        std::lock_guard guard(port->pinsLock_);
        --port->openPins_[pinId_];
    }
    port_->Release();
}

NTSTATUS Pin::AllocateBuffer(ULONG requestedSize) {
    if (mdl_)
        return STATUS_INVALID_DEVICE_REQUEST;
    ULONG actual = 0, offset = 0;
    MEMORY_CACHING_TYPE cache = MmCached;
    NTSTATUS status = stream_->AllocateAudioBuffer(requestedSize, &mdl_, &actual, &offset, &cache);
    if (!NT_SUCCESS(status)) {
        mdl_ = nullptr;
        return status;
    }
    bufferSize_ = actual;
    buffer_ = static_cast<BYTE*>(MmGetMdlVirtualAddress(mdl_)) + offset;
    return status;
}

NTSTATUS Pin::AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize) {
    if (mdl_)
        return STATUS_INVALID_DEVICE_REQUEST;
    PMINIPORTWAVERTSTREAMNOTIFICATION n = nullptr;
    if (!NT_SUCCESS(
            stream_->QueryInterface(IID_IMiniportWaveRTStreamNotification, reinterpret_cast<PVOID*>(&n))))
        return STATUS_NOT_SUPPORTED;
    ULONG actual = 0, offset = 0;
    MEMORY_CACHING_TYPE cache = MmCached;
    NTSTATUS status =
        n->AllocateBufferWithNotification(notificationCount, requestedSize, &mdl_, &actual, &offset, &cache);
    n->Release();
    if (!NT_SUCCESS(status)) {
        mdl_ = nullptr;
        return status;
    }
    withNotification_ = true;
    bufferSize_ = actual;
    buffer_ = static_cast<BYTE*>(MmGetMdlVirtualAddress(mdl_)) + offset;
    return status;
}

NTSTATUS Pin::SetState(KSSTATE target) {
    PAGED_CODE();
    while (state_ != target) {
        KSSTATE next = static_cast<KSSTATE>(state_ < target ? state_ + 1 : state_ - 1);
        NTSTATUS status = stream_->SetState(next);
        if (!NT_SUCCESS(status))
            return status;
        state_ = next;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Pin::GetPosition(KSAUDIO_POSITION* position) {
    return stream_->GetPosition(position);
}

KSRTAUDIO_HWLATENCY Pin::HwLatency() {
    KSRTAUDIO_HWLATENCY latency{};
    stream_->GetHWLatency(&latency);
    return latency;
}

void Pin::Write(ULONG offset, const void* data, ULONG size) {
    const auto* bytes = static_cast<const BYTE*>(data);
    for (ULONG i = 0; i < size && bufferSize_; ++i)
        buffer_[(offset + i) % bufferSize_] = bytes[i];
}

void Pin::Read(ULONG offset, void* data, ULONG size) const {
    auto* bytes = static_cast<BYTE*>(data);
    for (ULONG i = 0; i < size && bufferSize_; ++i)
        bytes[i] = buffer_[(offset + i) % bufferSize_];
}

NTSTATUS Pin::RegisterNotification() {
    if (notification_)
        return STATUS_INVALID_DEVICE_REQUEST;
    PMINIPORTWAVERTSTREAMNOTIFICATION n = nullptr;
    if (!NT_SUCCESS(
            stream_->QueryInterface(IID_IMiniportWaveRTStreamNotification, reinterpret_cast<PVOID*>(&n))))
        return STATUS_NOT_SUPPORTED;
    auto event = std::make_unique<KEVENT>();
    KeInitializeEvent(event.get(), SynchronizationEvent, FALSE);
    NTSTATUS status = n->RegisterNotificationEvent(event.get());
    n->Release();
    if (NT_SUCCESS(status))
        notification_ = std::move(event);
    return status;
}

NTSTATUS Pin::WaitNotification(LONGLONG timeout100ns) {
    if (!notification_)
        return STATUS_INVALID_DEVICE_REQUEST;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -timeout100ns;
    return KeWaitForSingleObject(notification_.get(), Executive, KernelMode, FALSE, &timeout);
}

NTSTATUS Pin::GetReadPacket(ULONG* packetNumber, DWORD* flags, ULONG64* performanceCount, BOOL* moreData) {
    PMINIPORTWAVERTINPUTSTREAM in = nullptr;
    if (!NT_SUCCESS(stream_->QueryInterface(IID_IMiniportWaveRTInputStream, reinterpret_cast<PVOID*>(&in))))
        return STATUS_NOT_SUPPORTED;
    NTSTATUS status = in->GetReadPacket(packetNumber, flags, performanceCount, moreData);
    in->Release();
    return status;
}

template <class F> static NTSTATUS WithOutput(PMINIPORTWAVERTSTREAM stream, F f) {
    PMINIPORTWAVERTOUTPUTSTREAM out = nullptr;
    if (!NT_SUCCESS(stream->QueryInterface(IID_IMiniportWaveRTOutputStream, reinterpret_cast<PVOID*>(&out))))
        return STATUS_NOT_SUPPORTED;
    NTSTATUS status = f(out);
    out->Release();
    return status;
}

NTSTATUS Pin::SetWritePacket(ULONG packetNumber, DWORD flags, ULONG eosPacketLength) {
    return WithOutput(stream_,
                      [&](auto* o) { return o->SetWritePacket(packetNumber, flags, eosPacketLength); });
}

NTSTATUS Pin::GetPacketCount(ULONG* packetCount) {
    return WithOutput(stream_, [&](auto* o) { return o->GetPacketCount(packetCount); });
}

NTSTATUS Pin::GetPresentationPosition(KSAUDIO_PRESENTATION_POSITION* position) {
    return WithOutput(stream_, [&](auto* o) { return o->GetOutputStreamPresentationPosition(position); });
}

PropertyResult Pin::Property(const void* request, ULONG requestSize, void* value, ULONG valueSize) {
    CPort* port = PortOf(port_);
    const PCPIN_DESCRIPTOR* pin = PinOf(port->descriptor_, pinId_);
    return SendProperty(port, pin->AutomationTable, stream_, request, requestSize, value, valueSize);
}

// ---- IRPs the engine side sends ----

static NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS SendIrp(PDEVICE_OBJECT fdo, UCHAR major, UCHAR minor, POWER_STATE power) {
    PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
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
