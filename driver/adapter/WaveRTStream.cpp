// The WaveRT stream: buffer allocation, the state walk that registers, opens and starts the USB
// stream's client, and the position, notification and packet bookkeeping driven by its messages.
#include "WaveRTStream.h"

#include <cstring>

namespace {

constexpr ULONG kPageBytes = 4096;
constexpr ULONG kRenderUrbDepth = 2;
constexpr ULONG kCaptureUrbDepth = 3;
constexpr ULONG kStartFrameLead = 5;

// The performance counter in 10-microsecond units.
ULONGLONG Now10us() {
    LARGE_INTEGER frequency{};
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    const ULONGLONG f = frequency.QuadPart > 0 ? static_cast<ULONGLONG>(frequency.QuadPart) : 1;
    const ULONGLONG c = static_cast<ULONGLONG>(counter.QuadPart);
    return c / f * 100000 + c % f * 100000 / f;
}

// Hands back the raw count for timestamps given to callers. The optional frequency is reported as
// at least 1.
LONGLONG RawCounter(LONGLONG* frequency = nullptr) {
    LARGE_INTEGER f{};
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&f);
    if (frequency != nullptr) {
        *frequency = f.QuadPart > 0 ? f.QuadPart : 1;
    }
    return counter.QuadPart;
}

} // namespace

CWaveRTStream::CWaveRTStream(PUNKNOWN outerUnknown) : CUnknown(outerUnknown) {
    // The lock has no initializer in the class, and Init already takes it, so it must be set up
    // here.
    KeInitializeSpinLock(&lock);
}

CWaveRTStream::~CWaveRTStream() {
    // Port class walks the stream back to stop first; what a failed walk left is ended here.
    if (clientId != nullptr && engine != nullptr) {
        PUSBSTREAM usb = nullptr;
        // The stream interface is fetched for this one use and released again; no member holds it
        // between calls.
        if (NT_SUCCESS(engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&usb)))) {
            EndClient(usb);
            usb->Release();
        }
    }
    if (bufferMdl != nullptr) {
        // Must come before portStream is released, because FreeBuffer unmaps and frees the pages
        // through it.
        FreeBuffer(bufferMdl);
    }
    while (notificationEvents != nullptr) {
        EventEntry* entry = notificationEvents;
        notificationEvents = entry->next;
        ExFreePoolWithTag(entry, kWaveRTEventTag);
    }
    if (portStream != nullptr) {
        portStream->Release();
    }
    if (engine != nullptr) {
        engine->Release();
    }
    if (miniport != nullptr) {
        // Set only at the end of a successful Init, so a stream whose Init failed does not lower a
        // count it never raised.
        if (counted) {
            miniport->StreamDeleted();
        }
        // Drops the reference Init took. It comes last because StreamDeleted still needs the
        // miniport.
        static_cast<IMiniportWaveRT*>(miniport)->Release();
    }
}

NTSTATUS CWaveRTStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (iid == IID_IUnknown) {
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    PVOID answer = nullptr;
    if (iid == IID_IMiniportWaveRTStream || iid == IID_IMiniportWaveRTStreamNotification) {
        // Each interface is a separate base with its own pointer value, so the cast must name the
        // exact base being asked for before the result becomes a PVOID.
        answer = static_cast<IMiniportWaveRTStreamNotification*>(this);
    } else if (iid == IID_IDrmAudioStream) {
        answer = static_cast<IDrmAudioStream*>(this);
    } else if (iid == IID_IMiniportWaveRTOutputStream && !capture) {
        // The packet interfaces depend on direction: a render stream answers only for the output
        // one and a capture stream only for the input one.
        answer = static_cast<IMiniportWaveRTOutputStream*>(this);
    } else if (iid == IID_IMiniportWaveRTInputStream && capture) {
        answer = static_cast<IMiniportWaveRTInputStream*>(this);
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    *object = answer;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::Init(CWaveRTMiniport* owner, PPORTWAVERTSTREAM newPortStream, ULONG newPin, bool isCapture,
                             PKSDATAFORMAT dataFormat, PSTREAMENGINE newEngine, PDEVICE_OBJECT newDeviceObject) {
    PAGED_CODE();
    if (owner == nullptr || newPortStream == nullptr || newEngine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    WaveRTFormat checked{};
    // Validation runs before any reference is taken, so a rejected format leaves every member null
    // and the destructor has nothing to undo.
    NTSTATUS status = ValidateDataFormat(dataFormat, newEngine, &checked);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    static_cast<IMiniportWaveRT*>(owner)->AddRef();
    miniport = owner;
    newEngine->AddRef();
    engine = newEngine;
    newPortStream->AddRef();
    portStream = newPortStream;
    deviceObject = newDeviceObject;
    pin = newPin;
    capture = isCapture;
    format = checked.wave;
    msPerUrb = 10;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    ResetPositionLocked();
    KeReleaseSpinLock(&lock, irql);
    miniport->StreamCreated();
    // Pairs with the StreamCreated call above; the destructor calls StreamDeleted only when this
    // is set.
    counted = true;
    return STATUS_SUCCESS;
}

// The caller holds the lock. Positions, packet numbers, the end-of-stream mark and the length ring
// go back to their start together, since each is measured against the others. The buffer, its
// packet layout and the registered events stay, so the stream can run again without a new
// allocation.
void CWaveRTStream::ResetPositionLocked() {
    // Packet numbers start at 0, so -1 means that none has been read or written yet.
    lastReadPacket = -1;
    lastWrittenPacket = -1;
    packetCount = 0;
    linearBytes = 0;
    packetBoundaryBytes = 0;
    m_bEoSReceived = false;
    eosPosition = 0;
    position = 0;
    copyPosition = 0;
    nextAdvance = 0;
    lastPosition = {};
    notifyBytes = 0;
    std::memset(lengthRing, 0, sizeof(lengthRing));
    ringRead = 0;
    ringWrite = 0;
}

NTSTATUS CWaveRTStream::SetFormat(PKSDATAFORMAT dataFormat) {
    PAGED_CODE();
    // The rate is used by every position calculation while running, so a format change is refused
    // until the stream has left run.
    if (state == KSSTATE_RUN) {
        return STATUS_UNSUCCESSFUL;
    }
    WaveRTFormat checked{};
    NTSTATUS status = ValidateDataFormat(dataFormat, engine, &checked);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const WAVEFORMATEX& next = checked.wave.Format;
    // Only channels, sample rate and sample size are compared. When all three match, the stored
    // format stays as it is, even if other fields differ.
    if (next.nChannels == format.Format.nChannels && next.nSamplesPerSec == format.Format.nSamplesPerSec &&
        next.wBitsPerSample == format.Format.wBitsPerSample) {
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    // Replaced under the lock because the message handlers and position queries read the format
    // while holding it.
    format = checked.wave;
    KeReleaseSpinLock(&lock, irql);
    return STATUS_SUCCESS;
}

// Shared by the destructor, by leaving run and by a failed start. The results of stopping and
// closing are ignored, so the client may be in any of its stages; only a failed unregister is
// reported, and then client and clientId are kept so that the call can be repeated.
NTSTATUS CWaveRTStream::EndClient(PUSBSTREAM usb) {
    PVOID id = clientId;
    usb->StopClient(id, nullptr);
    usb->CloseClient(id);
    NTSTATUS status = usb->UnregisterClient(id);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    // From here on OnMessage drops whatever still arrives, because it handles messages only while
    // client is set.
    client = nullptr;
    clientId = nullptr;
    KeReleaseSpinLock(&lock, irql);
    return STATUS_SUCCESS;
}

// Only run needs a USB client: entering it registers, opens and starts one, and leaving it ends
// that client. Stop also clears the positions, while acquire and pause keep them. The state member
// is written last, so a failed step leaves the old state in place.
NTSTATUS CWaveRTStream::SetState(KSSTATE newState) {
    PAGED_CODE();
    if (engine == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSBSTREAM usb = nullptr;
    // Every return below this point must release this interface.
    NTSTATUS status = engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&usb));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (newState == state) {
        usb->Release();
        return STATUS_SUCCESS;
    }
    // Leaving run (stepped or not): the client goes.
    if (state == KSSTATE_RUN && newState < KSSTATE_RUN && clientId != nullptr) {
        // If the client cannot be unregistered, the walk ends here and the stream stays in run.
        status = EndClient(usb);
        if (!NT_SUCCESS(status)) {
            usb->Release();
            return status;
        }
    }
    if (newState == KSSTATE_STOP) {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        ResetPositionLocked();
        KeReleaseSpinLock(&lock, irql);
    } else if (newState == KSSTATE_RUN) {
        // Running needs a buffer, as the message handlers copy to and from it and take positions
        // modulo its size.
        if (buffer == nullptr || bufferSize == 0) {
            usb->Release();
            return STATUS_UNSUCCESSFUL;
        }
        const ULONG ms = engine->GetDefaultMsPerUrb();
        msPerUrb = ms;
        // RegisterClient gets the address of a copy, so the stream's own format is not exposed to
        // the call.
        WAVEFORMATEXTENSIBLE wanted = format;
        StreamClientRecord* record = nullptr;
        status = usb->RegisterClient(kStreamClientWaveRT, &wanted, ms, capture ? kCaptureUrbDepth : kRenderUrbDepth,
                                     WaveRTNotificationCallback, this, &record);
        // Success without a record is treated as failure, because the record is dereferenced just
        // below.
        if (NT_SUCCESS(status) && record == nullptr) {
            status = STATUS_UNSUCCESSFUL;
        }
        if (!NT_SUCCESS(status)) {
            usb->Release();
            return status;
        }
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        // Published before the client is opened and started, since OnMessage ignores every message
        // while client is null.
        client = record;
        clientId = record->registration;
        KeReleaseSpinLock(&lock, irql);
        // Goes in as the wanted milliseconds per transfer and is passed on to StartClient as
        // OpenClient leaves it.
        ULONG opened = ms;
        ULONG frame = 0;
        status = usb->OpenClient(clientId, &opened, &frame);
        if (NT_SUCCESS(status)) {
            ULONG running = opened;
            // The start is placed a few frames after the one OpenClient reported: for frame 1000
            // the client starts at 1005.
            status = usb->StartClient(clientId, frame + kStartFrameLead, &running, nullptr);
            // A zero leaves the engine default stored above in place.
            if (NT_SUCCESS(status) && running != 0) {
                msPerUrb = running;
            }
        }
        if (!NT_SUCCESS(status)) {
            // The opened record goes back to the registered list before it can be unregistered.
            EndClient(usb);
            usb->Release();
            return status;
        }
        KeAcquireSpinLock(&lock, &irql);
        // ElapsedLocked measures from this time. Without it, the first position query in run would
        // count from the last tick of an earlier run and jump straight to its limit.
        lastTickTime = Now10us();
        KeReleaseSpinLock(&lock, irql);
    }
    usb->Release();
    state = newState;
    return STATUS_SUCCESS;
}

// Shortens an advance so that the position stops at the end-of-stream offset instead of running on
// into stale data. Without an end of stream the advance passes unchanged.
ULONG CWaveRTStream::ClampToEndOfStream(ULONG base, ULONG advance) const {
    if (!m_bEoSReceived || bufferSize == 0) {
        return advance;
    }
    if (base <= eosPosition) {
        // At the offset itself the room is 0, so later ticks no longer move the position.
        const ULONG room = eosPosition - base;
        return advance < room ? advance : room;
    }
    // Past the end of stream's offset: stop there once the span wraps beyond it.
    const ULONGLONG reach = static_cast<ULONGLONG>(base) + advance;
    if (reach >= bufferSize) {
        const ULONG end = static_cast<ULONG>(reach % bufferSize);
        if (end > eosPosition) {
            // Takes off the part that lies beyond the offset. With a 1000-byte buffer, the end at
            // 200, base 900 and advance 400, the span would end at 300, so 300 is returned and the
            // position lands on 200.
            return advance - (end - eosPosition);
        }
    }
    return advance;
}

// Estimates how far the hardware has moved since the last tick. The caller holds the lock.
ULONG CWaveRTStream::ElapsedLocked(ULONG limit) const {
    const ULONGLONG now = Now10us();
    const ULONGLONG since = now > lastTickTime ? now - lastTickTime : 0;
    // Time is in 10-microsecond units, hence the division by 100000: 3.5 ms is 350 units, which at
    // 192000 bytes per second gives 672 bytes.
    ULONGLONG elapsed = since * format.Format.nAvgBytesPerSec / 100000;
    // The limit is the advance expected at the next tick, so a late tick cannot let the estimate
    // run ahead and then make the position step back.
    if (elapsed > limit) {
        elapsed = limit;
    }
    return ClampToEndOfStream(position, static_cast<ULONG>(elapsed));
}

// Ticks move the position in whole transfers; between them this adds the estimated bytes, so
// callers see smooth movement. The stored position itself is not changed. Outside run the last
// reported value is returned.
NTSTATUS CWaveRTStream::GetPosition(PKSAUDIO_POSITION out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (state == KSSTATE_RUN && bufferSize != 0) {
        // Render takes the oldest queued length, which the next tick will consume. Capture takes
        // nextAdvance, because its position follows one tick behind the queue.
        const ULONG limit = capture ? nextAdvance : (RingEmpty() ? 0 : lengthRing[ringRead]);
        const ULONG elapsed = ElapsedLocked(limit);
        const ULONGLONG offset = (static_cast<ULONGLONG>(position) + elapsed) % bufferSize;
        lastPosition.PlayOffset = offset;
        lastPosition.WriteOffset = offset;
    }
    *out = lastPosition;
    KeReleaseSpinLock(&lock, irql);
    return STATUS_SUCCESS;
}

// Shared by both allocation calls, which have already checked the size and that no buffer exists.
// The buffer members are set only once the pages are both allocated and mapped.
NTSTATUS CWaveRTStream::AllocateBuffer(ULONG size, PMDL* mdl) {
    PHYSICAL_ADDRESS highest{};
    // Limits the pages to physical addresses below 4 GB.
    highest.QuadPart = 0xFFFFFFFF;
    PMDL pages = portStream->AllocatePagesForMdl(highest, size);
    if (pages == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* mapped = static_cast<PUCHAR>(portStream->MapAllocatedPages(pages, MmCached));
    if (mapped == nullptr) {
        // Without a mapping the pages are of no use and nothing else refers to them yet, so they
        // are freed here.
        portStream->FreePagesFromMdl(pages);
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    buffer = mapped;
    bufferMdl = pages;
    bufferSize = size;
    copyPosition = 0;
    position = 0;
    KeReleaseSpinLock(&lock, irql);
    *mdl = pages;
    return STATUS_SUCCESS;
}

void CWaveRTStream::FreeBuffer(PMDL mdl) {
    // Anything but the current buffer's MDL is ignored, so a repeated free does nothing.
    if (mdl == nullptr || mdl != bufferMdl) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    PUCHAR mapped = buffer;
    // The handlers copy under the same lock and check this pointer first. Once it is null and the
    // lock is released, no copy can be using the mapping, so the pages can be unmapped below.
    buffer = nullptr;
    bufferMdl = nullptr;
    bufferSize = 0;
    // A count of zero also turns the packet model off.
    notificationCount = 0;
    bytesPerNotification = 0;
    KeReleaseSpinLock(&lock, irql);
    portStream->UnmapAllocatedPages(mapped, mdl);
    portStream->FreePagesFromMdl(mdl);
}

NTSTATUS CWaveRTStream::AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize, ULONG* offset,
                                            MEMORY_CACHING_TYPE* cacheType) {
    PAGED_CODE();
    if (mdl == nullptr || actualSize == nullptr || offset == nullptr || cacheType == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG align = format.Format.nBlockAlign;
    // One buffer at a time: the old one has to be freed before another is allocated.
    if (requestedSize == 0 || align == 0 || bufferMdl != nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG size = requestedSize < kWaveRTMaxBufferBytes ? requestedSize : kWaveRTMaxBufferBytes;
    // Rounds up to whole pages, then to whole blocks so that no frame is split at the wrap. With
    // 6-byte blocks a request for 5000 bytes becomes 8192 and then 8196. Capping first keeps the
    // additions from overflowing.
    size = (size + kPageBytes - 1) / kPageBytes * kPageBytes;
    size = (size + align - 1) / align * align;
    NTSTATUS status = AllocateBuffer(size, mdl);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The whole buffer counts as one notification, so registered events are signalled once per
    // lap. The zero count below keeps the packet calls unsupported.
    bytesPerNotification = size;
    notificationCount = 0;
    *actualSize = size;
    *offset = 0;
    *cacheType = MmCached;
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::AllocateBufferWithNotification(ULONG count, ULONG requestedSize, PMDL* mdl,
                                                       ULONG* actualSize, ULONG* offset,
                                                       MEMORY_CACHING_TYPE* cacheType) {
    PAGED_CODE();
    if (mdl == nullptr || actualSize == nullptr || offset == nullptr || cacheType == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (count == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG align = format.Format.nBlockAlign;
    if (requestedSize == 0 || align == 0 || requestedSize < align || bufferMdl != nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Every packet holds whole blocks.
    if (requestedSize / align < count) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG size = requestedSize < kWaveRTMaxBufferBytes ? requestedSize : kWaveRTMaxBufferBytes;
    // Rounding down to a multiple of blocks times packets gives equal packets of whole blocks. For
    // 4-byte blocks, 3 packets and 10000 bytes the unit is 12, the size 9996 and each packet 3332
    // bytes. It is 64 bits wide because the product can exceed a ULONG.
    const ULONGLONG unit = static_cast<ULONGLONG>(align) * count;
    size = static_cast<ULONG>(size / unit * unit);
    // Reached only when the size cap falls below one unit, since the request itself was found
    // large enough above.
    if (size == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = AllocateBuffer(size, mdl);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    // Size and count change together under the lock, as the tick handler uses one and the packet
    // calls the other.
    bytesPerNotification = size / count;
    notificationCount = count;
    KeReleaseSpinLock(&lock, irql);
    *actualSize = size;
    *offset = 0;
    *cacheType = MmCached;
    return STATUS_SUCCESS;
}

void CWaveRTStream::FreeAudioBuffer(PMDL mdl, ULONG) {
    FreeBuffer(mdl);
}

void CWaveRTStream::FreeBufferWithNotification(PMDL mdl, ULONG) {
    FreeBuffer(mdl);
}

void CWaveRTStream::GetHWLatency(PKSRTAUDIO_HWLATENCY latency) {
    if (latency != nullptr) {
        latency->FifoSize = 32;
        latency->ChipsetDelay = 0;
        latency->CodecDelay = 4;
    }
}

// Only the pointer is stored and no reference is taken, so the event must stay valid until it is
// unregistered.
NTSTATUS CWaveRTStream::RegisterNotificationEvent(PKEVENT event) {
    if (event == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Allocated before the lock is taken, so no allocation happens under the spin lock. The pool
    // is nonpaged because the list is walked with that lock held.
    auto* entry = static_cast<EventEntry*>(AllocateZeroedPool(NonPagedPoolNx, sizeof(EventEntry), kWaveRTEventTag));
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    entry->event = event;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    EventEntry** tail = &notificationEvents;
    bool known = false;
    while (*tail != nullptr) {
        // The walk goes to the end even after a match, because it also finds the tail to append
        // to.
        known = known || (*tail)->event == event;
        tail = &(*tail)->next;
    }
    if (!known) {
        *tail = entry;
    }
    KeReleaseSpinLock(&lock, irql);
    if (known) {
        // A duplicate is refused, so one event is never signalled twice for the same packet; the
        // unused entry is freed after unlocking.
        ExFreePoolWithTag(entry, kWaveRTEventTag);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CWaveRTStream::UnregisterNotificationEvent(PKEVENT event) {
    EventEntry* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    // Walking the links rather than the entries lets the first entry be removed the same way as a
    // later one.
    for (EventEntry** link = &notificationEvents; *link != nullptr; link = &(*link)->next) {
        if ((*link)->event == event) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    KeReleaseSpinLock(&lock, irql);
    if (found == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // The entry was unlinked under the lock, so the tick handler can no longer reach it when it is
    // freed.
    ExFreePoolWithTag(found, kWaveRTEventTag);
    return STATUS_SUCCESS;
}

// The stream keeps nothing of the content ID; it hands the request to the engine's DRM interface
// and returns that result.
NTSTATUS CWaveRTStream::SetContentId(ULONG contentId, PVOID drmRights) {
    if (engine == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    IUsbStreamDrm* drm = nullptr;
    NTSTATUS status = engine->QueryInterface(IID_IUsbStreamDrm, reinterpret_cast<PVOID*>(&drm));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = drm->SetContentId(contentId, drmRights);
    drm->Release();
    return status;
}

// --- Packets -------------------------------------------------------------------------------------

NTSTATUS CWaveRTStream::GetPacketCount(ULONG* count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    // Read under the same lock as the count. The count is written out even when the stream has no
    // packets and the call reports that it is not supported.
    const bool model = PacketModel();
    *count = static_cast<ULONG>(packetCount);
    KeReleaseSpinLock(&lock, irql);
    return model ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

NTSTATUS CWaveRTStream::GetReadPacket(ULONG* packetNumber, DWORD* flags, ULONG64* performanceCount, BOOL* moreData) {
    if (packetNumber == nullptr || flags == nullptr || performanceCount == nullptr || moreData == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *flags = 0;
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    NTSTATUS status = STATUS_SUCCESS;
    // Packets are numbered from 0, so after 3 finished packets the newest is 2. With none finished
    // this is -1.
    const LONGLONG newest = static_cast<LONGLONG>(packetCount) - 1;
    if (!PacketModel()) {
        status = STATUS_NOT_SUPPORTED;
    } else if (state < KSSTATE_PAUSE) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (newest < 0 || newest == lastReadPacket) {
        // Each packet is handed out once. As only the newest is offered, packets finished since
        // the last call and not read are passed over.
        status = STATUS_DEVICE_NOT_READY;
    } else {
        const ULONG packetBytes = bufferSize / notificationCount;
        const ULONG elapsed = state == KSSTATE_RUN ? ElapsedLocked(nextAdvance) : 0;
        // Bytes from the start of the newest packet up to now. With 1920-byte packets, 3 finished,
        // 5760 linear bytes and 192 elapsed, this is 5760 - 3840 + 192 = 2112.
        const ULONGLONG into = linearBytes - static_cast<ULONGLONG>(newest) * packetBytes + elapsed;
        const ULONG rate = format.Format.nAvgBytesPerSec != 0 ? format.Format.nAvgBytesPerSec : 1;
        LONGLONG frequency = 1;
        const LONGLONG now = RawCounter(&frequency);
        // Turns those bytes into time and then into counter ticks, which are taken from the
        // current count to date the packet's start. At 192000 bytes per second 2112 bytes are 11
        // ms, or 110000 ticks of a 10 MHz counter.
        const ULONGLONG hundredNs = into * 10000000ull / rate;
        const LONGLONG ticks = static_cast<LONGLONG>(hundredNs * static_cast<ULONGLONG>(frequency) / 10000000ull);
        *packetNumber = static_cast<ULONG>(newest);
        *performanceCount = static_cast<ULONG64>(now > ticks ? now - ticks : 0);
        *moreData = FALSE;
        // Set only on success, so a failed call does not use up the packet.
        lastReadPacket = newest;
    }
    KeReleaseSpinLock(&lock, irql);
    return status;
}

NTSTATUS CWaveRTStream::SetWritePacket(ULONG packetNumber, DWORD flags, ULONG eosPacketLength) {
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    NTSTATUS status = STATUS_SUCCESS;
    // While running, packet packetCount is the one being played, so the next to write is one
    // further; before that it is packetCount itself. After 4 finished packets a running stream
    // expects 5.
    const ULONG expected = static_cast<ULONG>(packetCount + (state == KSSTATE_RUN ? 1 : 0));
    if (!PacketModel()) {
        status = STATUS_NOT_SUPPORTED;
    } else if (m_bEoSReceived) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (packetNumber != expected) {
        // The signed difference orders the numbers correctly even across the 32-bit wrap. With 5
        // expected, 4 gives -1 and is late, while 6 is an overrun.
        status = static_cast<LONG>(packetNumber - expected) < 0 ? STATUS_DATA_LATE_ERROR : STATUS_DATA_OVERRUN;
    } else {
        const ULONG packetBytes = bufferSize / notificationCount;
        // The packet's slot in the cyclic buffer: packet 5 in a buffer of 2 packets of 1920 bytes
        // starts at 1920.
        const ULONG start = packetNumber % notificationCount * packetBytes;
        if (!(flags & kWritePacketEndOfStream)) {
            lastWrittenPacket = packetNumber;
        } else if (eosPacketLength > packetBytes) {
            status = STATUS_INVALID_PARAMETER;
        } else if (static_cast<ULONGLONG>(start) + eosPacketLength > bufferSize) {
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            // The valid bytes of the last packet end here, so 480 bytes in a slot at 1920 give
            // 2400. ClampToEndOfStream stops the position there, and further writes are refused
            // until the positions are reset.
            eosPosition = start + eosPacketLength;
            m_bEoSReceived = true;
        }
    }
    const bool ended = NT_SUCCESS(status) && (flags & kWritePacketEndOfStream);
    KeReleaseSpinLock(&lock, irql);
    if (ended) {
        DbgPrint("m_bEoSReceived \n");
    }
    return status;
}

NTSTATUS CWaveRTStream::GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    NTSTATUS status = STATUS_SUCCESS;
    if (!PacketModel()) {
        status = STATUS_NOT_SUPPORTED;
    } else {
        ULONG elapsed = 0;
        if (state == KSSTATE_RUN) {
            // An empty ring means no transfer is known to be under way, so nothing is added to the
            // counted bytes.
            elapsed = ElapsedLocked(RingEmpty() ? 0 : lengthRing[ringRead]);
        }
        const ULONG align = format.Format.nBlockAlign != 0 ? format.Format.nBlockAlign : 1;
        // Uses the linear count, which does not wrap with the buffer: 19200 bytes plus 96 elapsed
        // are 4824 blocks of 4 bytes.
        out->u64PositionInBlocks = (linearBytes + elapsed) / align;
        // Read under the same lock as the position, so no tick can fall between the two values.
        out->u64QPCPosition = static_cast<ULONGLONG>(RawCounter());
    }
    KeReleaseSpinLock(&lock, irql);
    return status;
}

// --- Messages of the USB stream ------------------------------------------------------------------

VOID CWaveRTStream::WaveRTNotificationCallback(PVOID context, PVOID argument1, PVOID) {
    // The context is the stream pointer that SetState passed to RegisterClient.
    auto* stream = static_cast<CWaveRTStream*>(context);
    auto* message = static_cast<const StreamMessage*>(argument1);
    if (stream == nullptr || message == nullptr || message->record == nullptr) {
        return;
    }
    stream->OnMessage(*message);
}

// Holds the lock for the whole message, so the handlers it calls rely on it and must not take it
// themselves.
void CWaveRTStream::OnMessage(const StreamMessage& message) {
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (client != nullptr) {
        const StreamClientRecord* record = message.record;
        // The rate belongs to the record in the message, which need not be this stream's own
        // client. The handlers compare it with the stream's rate to tell whether the byte counts
        // apply to this buffer.
        const ULONG rate = record->format.Format.nAvgBytesPerSec;
        switch (message.code) {
        case kStreamMessagePosition:
            if (record->started) {
                OnPositionTick(static_cast<ULONG>(message.value1), rate);
            }
            break;
        case kStreamMessageParameters:
            // The take-over flag shares the value with the milliseconds and is masked off first.
            OnStreamParameters(static_cast<ULONG>(message.value1) & ~kStreamParametersTakeOver, rate);
            // The hardware comes back to this stream: its copies go on from the frame at the
            // position, which moved on at the stream's own rate meanwhile.
            if (record == client && (message.value1 & kStreamParametersTakeOver) != 0 &&
                rate == format.Format.nAvgBytesPerSec && !capture && bufferSize != 0) {
                const ULONG align = format.Format.nBlockAlign != 0 ? format.Format.nBlockAlign : 1;
                // Rounding down to a whole block keeps the channels in order: position 1001 with
                // 4-byte blocks gives 1000.
                copyPosition = position / align * align;
            }
            break;
        case kStreamMessageRenderData:
            // Another client's format runs the hardware: its byte counts are not this buffer's.
            if (record->started && rate == format.Format.nAvgBytesPerSec) {
                OnRenderData(reinterpret_cast<PUCHAR>(message.value1), message.value2, record == client);
            }
            break;
        case kStreamMessageCaptureData:
            if (record->started) {
                OnCaptureData(reinterpret_cast<const UCHAR*>(message.value1), message.value2);
            }
            break;
        default:
            break;
        }
    }
    KeReleaseSpinLock(&lock, irql);
}

// Splits a byte rate into whole bytes per millisecond and a remainder in thousandths, so 176400
// becomes 176 and 400. The accumulators are cleared because what they carried was measured at the
// old rate.
void CWaveRTStream::SetUsbRate(ULONG rate) {
    usbRate = rate;
    usbBytesPerMs = rate / 1000;
    usbBytesRemainder = rate % 1000;
    usbRemainderAcc = 0;
    usbResidual = 0;
}

void CWaveRTStream::OnStreamParameters(ULONG ms, ULONG rate) {
    streamBytesPerMs = format.Format.nAvgBytesPerSec / 1000;
    streamBytesRemainder = format.Format.nAvgBytesPerSec % 1000;
    streamRemainderAcc = 0;
    if (rate != format.Format.nAvgBytesPerSec) {
        SetUsbRate(rate);
    }
    if (ms != 0) {
        // A zero leaves the current value in place.
        msPerUrb = ms;
    }
}

void CWaveRTStream::QueueLength(ULONG length) {
    lengthRing[ringWrite] = length;
    // Equal indexes mean empty, so one slot always stays free and the ring holds at most 99
    // lengths.
    ringWrite = (ringWrite + 1) % kWaveRTLengthRingEntries;
    if (ringWrite == ringRead) {
        ringRead = (ringRead + 1) % kWaveRTLengthRingEntries; // full: the oldest entry goes
    }
}

void CWaveRTStream::OnRenderData(PUCHAR data, ULONG length, bool own) {
    // A transfer must be shorter than the buffer, because the copy below is split at most once.
    if (buffer == nullptr || length >= bufferSize) {
        return;
    }
    // For another client's request of the same rate nothing is copied, but the copy position and
    // the queue still move, which keeps this stream in step with the hardware.
    if (own && data != nullptr) {
        // The part up to the end of the buffer; the rest comes from its start. With 7680 bytes,
        // copy position 6720 and length 1920, both parts are 960 bytes and the copy position
        // becomes 960.
        const ULONG first = bufferSize - copyPosition < length ? bufferSize - copyPosition : length;
        std::memcpy(data, buffer + copyPosition, first);
        std::memcpy(data + first, buffer, length - first);
    }
    copyPosition = (copyPosition + length) % bufferSize;
    // The position does not move yet: a later tick takes this length from the ring.
    QueueLength(length);
}

void CWaveRTStream::OnCaptureData(const UCHAR* data, ULONG length) {
    if (buffer == nullptr || data == nullptr || length >= bufferSize) {
        return;
    }
    // The same split as for render, in the other direction.
    const ULONG first = bufferSize - copyPosition < length ? bufferSize - copyPosition : length;
    std::memcpy(buffer + copyPosition, data, first);
    std::memcpy(buffer, data + first, length - first);
    copyPosition = (copyPosition + length) % bufferSize;
    // Queued after the copy, so the position never covers bytes that are not in the buffer yet.
    QueueLength(length);
}

// Moves the position once per tick, with the lock held by OnMessage. At the stream's own rate the
// advance comes from the queued transfer lengths; at another rate the tick's bytes are turned into
// milliseconds and back into bytes of this stream.
void CWaveRTStream::OnPositionTick(ULONG bytes, ULONG rate) {
    if (bufferSize == 0) {
        return;
    }
    if (rate != format.Format.nAvgBytesPerSec) {
        // Another client's format runs the hardware: the position follows the clock of the USB
        // stream's bytes at this stream's own rate.
        if (rate != usbRate) {
            SetUsbRate(rate);
        }
        if (streamBytesPerMs == 0 && streamBytesRemainder == 0) {
            streamBytesPerMs = format.Format.nAvgBytesPerSec / 1000;
            streamBytesRemainder = format.Format.nAvgBytesPerSec % 1000;
        }
        // Below 1000 bytes per second there is no whole byte per millisecond to divide by.
        if (usbBytesPerMs == 0) {
            return;
        }
        // At 176400 bytes per second, 1764 bytes give 1764 / 176 = 10 ms. The remainder adds 400 *
        // 10 / 1000 = 4 bytes, so all 1764 are used and no residual is carried.
        const ULONG ms = (usbResidual + bytes) / usbBytesPerMs;
        const ULONGLONG u = static_cast<ULONGLONG>(usbBytesRemainder) * ms + usbRemainderAcc;
        usbRemainderAcc = static_cast<ULONG>(u % 1000);
        const ULONGLONG used = static_cast<ULONGLONG>(usbBytesPerMs) * ms + u / 1000;
        const ULONGLONG carried = static_cast<ULONGLONG>(usbResidual) + bytes;
        // Bytes that did not fill a millisecond wait for the next tick, so rounding does not add
        // up to drift.
        usbResidual = carried > used ? static_cast<ULONG>(carried - used) : 0;
        const ULONGLONG s = static_cast<ULONGLONG>(streamBytesRemainder) * ms + streamRemainderAcc;
        streamRemainderAcc = static_cast<ULONG>(s % 1000);
        // The same milliseconds at this stream's rate: 10 ms at 192000 bytes per second are 1920
        // bytes.
        const ULONG advance = static_cast<ULONG>(static_cast<ULONGLONG>(streamBytesPerMs) * ms + s / 1000);
        position = static_cast<ULONG>((static_cast<ULONGLONG>(position) + advance) % bufferSize);
        lastTickTime = Now10us();
        if (!capture) {
            if (!RingEmpty()) {
                // One entry still goes per tick, so lengths queued earlier do not pile up while
                // the clock drives the position.
                ringRead = (ringRead + 1) % kWaveRTLengthRingEntries;
            }
            nextAdvance = RingEmpty() ? 0 : lengthRing[ringRead];
        } else {
            nextAdvance = advance;
        }
        return;
    }
    lastTickTime = Now10us();
    ULONG advance = 0;
    if (!capture) {
        if (!RingEmpty()) {
            // For render, the oldest queued length is the transfer this tick accounts for; the one
            // behind it becomes the limit for estimates until the next tick.
            advance = lengthRing[ringRead];
            ringRead = (ringRead + 1) % kWaveRTLengthRingEntries;
        }
        nextAdvance = RingEmpty() ? 0 : lengthRing[ringRead];
    } else {
        // Capture runs one tick behind its queue: a length taken from the ring now becomes
        // nextAdvance and moves the position at the following tick. Until then it serves as the
        // limit for estimates.
        advance = nextAdvance;
        if (!RingEmpty()) {
            nextAdvance = lengthRing[ringRead];
            ringRead = (ringRead + 1) % kWaveRTLengthRingEntries;
        } else {
            nextAdvance = 0;
        }
    }
    // Clamped before any counter is raised, so the position, the linear bytes and the notification
    // bytes all stop at the end of stream.
    advance = ClampToEndOfStream(position, advance);
    position = static_cast<ULONG>((static_cast<ULONGLONG>(position) + advance) % bufferSize);
    notifyBytes += advance;
    linearBytes += advance;
    if (bytesPerNotification != 0 && notifyBytes >= bytesPerNotification) {
        packetBoundaryBytes += bytesPerNotification;
        lastPacketQpc = RawCounter();
        if (!m_bEoSReceived) {
            // The packet number stands still once the end of stream is set, although events are
            // still signalled.
            packetCount += 1;
        }
        for (EventEntry* entry = notificationEvents; entry != nullptr; entry = entry->next) {
            // The Wait argument must be FALSE, because the call is made with a spin lock held.
            KeSetEvent(entry->event, IO_NO_INCREMENT, FALSE);
        }
        // Subtracting instead of clearing keeps the surplus for the next packet: 1800 bytes plus
        // 192 against 1920 leave 72.
        notifyBytes -= bytesPerNotification;
    }
}
