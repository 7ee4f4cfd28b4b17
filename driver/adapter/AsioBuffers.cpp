// The buffers of the ASIO client that owns them: one ring per ASIO engine mapped into the client's
// process, the stream clients (key 5) that move data between the rings and the USB streams, start
// and stop, and the buffer-switch event.
#include "UsbAudioDevice.h"
#include "UsbStreamClient.h"

#include <cstring>

namespace {

// Devices that are told by vendor request 7 when ASIO streaming starts (1) and stops (0).
constexpr struct {
    USHORT vendorId;
    USHORT productId;
} kAsioSignalPairs[] = {{0x2A10, 0x0002}, {0x2A10, 0x0003}, {0x2A20, 0x0001}, {0x2A20, 0x0002}, {0x2A21, 0x0001}};
constexpr UCHAR kAsioSignalRequest = 7;

// Bytes of one sample of a client's sample type (DSD: eight bytes of bits per channel).
ULONG SampleBytes(ULONG sampleType, ULONG mode) {
    // A DSD frame is thus 64 one-bit samples per channel, which is why the frame rates below
    // divide the DSD rate by 64.
    if (mode == kAsioModeDsd) {
        return 8;
    }
    switch (sampleType) {
    case kAsioSampleInt16: return 2;
    case kAsioSampleInt24: return 3;
    // The remaining types share a four-byte container, however few of its bits are valid. An
    // unlisted type lands here too and is refused later by ClientBits, when the format is looked
    // up.
    default: return 4;
    }
}

// Frames per millisecond at the client's rate.
ULONG FramesPerMs(ULONG rate, ULONG mode) {
    // The division truncates: 44100 Hz PCM and 2822400 Hz DSD both give 44. A rate too low for one
    // frame per millisecond gives 0, so callers test the result before they divide by it.
    return mode == kAsioModeDsd ? rate / 64000 : rate / 1000;
}

// Milliseconds per URB and URB depth for a buffer of n milliseconds.
void UrbShape(ULONG n, ULONG* u, ULONG* d) {
    // Longer buffers use fewer, longer URBs, and the depth stays between 2 and 7. Examples: n = 1
    // gives 1 ms x 2, n = 10 gives 2 ms x 5, n = 17 gives 4 ms x 4, and n = 30 gives 5 ms x 5
    // because 6 is capped.
    if (n < 2) {
        *u = 1;
        *d = 2;
    } else if (n < 8) {
        *u = 1;
        *d = n;
    } else if (n < 16) {
        *u = 2;
        *d = n / 2;
    } else if (n < 20) {
        *u = 4;
        *d = n / 4;
    } else {
        *u = 5;
        *d = n / 5 < 5 ? n / 5 : 5;
    }
}

// Splits a client sample type into container bits and valid bits, the two widths a PCM format must
// match. False leaves both outputs untouched.
bool ClientBits(ULONG sampleType, WORD* bits, WORD* valid) {
    switch (sampleType) {
    case kAsioSampleInt16: *bits = 16; *valid = 16; return true;
    case kAsioSampleInt24: *bits = 24; *valid = 24; return true;
    case kAsioSampleInt32: *bits = 32; *valid = 32; return true;
    case kAsioSampleInt32Lsb16: *bits = 32; *valid = 16; return true;
    case kAsioSampleInt32Lsb18: *bits = 32; *valid = 18; return true;
    case kAsioSampleInt32Lsb20: *bits = 32; *valid = 20; return true;
    case kAsioSampleInt32Lsb24: *bits = 32; *valid = 24; return true;
    default: return false;
    }
}

// Gives the engine's USB stream interface with the reference that QueryInterface took, so the
// caller must release it. Null stands for a missing engine as well as for an engine without that
// interface.
PUSBSTREAM UsbStreamOf(PSTREAMENGINE engine) {
    PVOID stream = nullptr;
    return engine != nullptr && NT_SUCCESS(engine->QueryInterface(IID_IUsbStream, &stream))
               ? static_cast<PUSBSTREAM>(stream)
               : nullptr;
}

} // namespace

// --- Rings --------------------------------------------------------------------------------------

void CUsbAudioDevice::FreeAsioRings() {
    // The views are unmapped in the process they were mapped into; a process that has ended took
    // them with its address space.
    PEPROCESS owner = BuffersProcess;
    // STATUS_PENDING as the exit status means that the process has not ended yet.
    const bool ownerAlive = owner != nullptr && PsGetProcessExitStatus(owner) == STATUS_PENDING;
    KAPC_STATE attach{};
    // Attaching is needed only from a foreign process, because user addresses are valid just in
    // the address space they were mapped into.
    const bool attached = ownerAlive && PsGetCurrentProcess() != owner;
    if (attached) {
        KeStackAttachProcess(owner, &attach);
    }
    for (ULONG i = 0; i < EngineSlots; ++i) {
        AsioEngineEntry& entry = EngineTable[i];
        KIRQL irql;
        // The stream callback reads entry.Ring under this lock. Once the pointer is null it passes
        // the entry over, so the pool can be freed below without a copy still running into it.
        KeAcquireSpinLock(&RingLock, &irql);
        AsioRing* ring = entry.Ring;
        entry.Ring = nullptr;
        KeReleaseSpinLock(&RingLock, irql);
        // The order matters: the user view goes first, then the MDL that describes it, and the
        // pool under both last. An entry whose mapping failed has an MDL but no user address.
        if (entry.Mdl != nullptr) {
            if (entry.UserAddress != nullptr && ownerAlive) {
                MmUnmapLockedPages(entry.UserAddress, entry.Mdl);
            }
            IoFreeMdl(entry.Mdl);
        }
        if (ring != nullptr) {
            ExFreePoolWithTag(ring, kUsbDeviceTag);
        }
        // This also wipes StreamClient, so registrations have to be given back through
        // UnregisterAsioStreamClients before the rings are freed, or their records would be lost.
        entry = AsioEngineEntry{};
    }
    if (attached) {
        KeUnstackDetachProcess(&attach);
    }
    // Drops the process reference that CreateBuffers took when it began to map the rings.
    if (owner != nullptr) {
        BuffersProcess = nullptr;
        ObDereferenceObject(owner);
    }
    EngineCount = 0;
}

// True if there are no buffers to protect or if the call comes from the process the rings are
// mapped into. A file handle used from a different process therefore cannot start, stop or dispose
// the buffers.
bool CUsbAudioDevice::CallerOwnsBuffers(const AsioClientRecord* client) const {
    return client->HasBuffers == 0 || BuffersProcess == nullptr || PsGetCurrentProcess() == BuffersProcess;
}

// Finds the engine format that carries the active client's samples. ActiveClient must be set and
// the entry's State.Channels filled in beforehand. A match also sets BytesPerSample; without one
// the result is STATUS_NO_MATCH and that field stays as it was.
NTSTATUS CUsbAudioDevice::AsioClientFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) {
    PSTREAMENGINE engine = nullptr;
    NTSTATUS status = GetStreamEngine(index, &engine);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const AsioClientRecord* client = ActiveClient;
    const WORD channels = static_cast<WORD>(EngineTable[index].State.Channels);
    if (client->Mode == kAsioModeDsd) {
        // Raw-data settings carry the bits in subslots of up to four bytes: the format that takes
        // the client's bit rate by its packing, as the rate requests check it.
        for (ULONG f = 0, n = engine->GetFormatCount(); f < n; ++f) {
            WAVEFORMATEXTENSIBLE candidate{};
            if (NT_SUCCESS(engine->GetFormat(f, &candidate)) && candidate.Format.nChannels == channels &&
                AsioFormatHasRate(candidate, kAsioModeDsd, client->SampleRate)) {
                *format = candidate;
                BytesPerSample = candidate.Format.wBitsPerSample / 8;
                return STATUS_SUCCESS;
            }
        }
        return STATUS_NO_MATCH;
    }
    // The wanted format is built in full and compared field by field, with no conversion on offer.
    // A client of kAsioSampleInt32Lsb24 at 48000 Hz needs 32 container bits with 24 valid, so a
    // 24-in-24 format does not serve it.
    WAVEFORMATEXTENSIBLE wanted{};
    wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The 22 bytes are what WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX.
    wanted.Format.cbSize = 22;
    wanted.Format.nChannels = channels;
    {
        wanted.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        wanted.Format.nSamplesPerSec = client->SampleRate;
        if (!ClientBits(client->SampleType, &wanted.Format.wBitsPerSample, &wanted.Samples.wValidBitsPerSample)) {
            return STATUS_NO_MATCH;
        }
    }
    for (ULONG f = 0, n = engine->GetFormatCount(); f < n; ++f) {
        WAVEFORMATEXTENSIBLE candidate{};
        if (NT_SUCCESS(engine->GetFormat(f, &candidate)) && candidate.Format.nChannels == wanted.Format.nChannels &&
            candidate.Format.nSamplesPerSec == wanted.Format.nSamplesPerSec &&
            candidate.Format.wBitsPerSample == wanted.Format.wBitsPerSample &&
            candidate.Samples.wValidBitsPerSample == wanted.Samples.wValidBitsPerSample &&
            candidate.SubFormat == wanted.SubFormat) {
            *format = candidate;
            BytesPerSample = candidate.Format.wBitsPerSample / 8;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

// Registers one stream client for each engine that has a ring and a used channel, and stores its
// record in the entry. The records are what StartAsioStreaming opens and what the callback uses to
// find its ring.
NTSTATUS CUsbAudioDevice::RegisterAsioStreamClients() {
    const AsioClientRecord* client = ActiveClient;
    const ULONG k = FramesPerMs(client->SampleRate, client->Mode);
    ULONG u = 0;
    ULONG d = 0;
    // The buffer length in whole milliseconds picks the shape: 480 frames at 48000 Hz give k = 48
    // and n = 10, so u = 2 and d = 5.
    UrbShape(k != 0 ? BufferFrames / k : 0, &u, &d);
    // A depth above 2 is registered one lower, so the example runs with 4 URBs of 2 ms. ResetRings
    // computes Prefill from the same reduced depth; the two must change together.
    if (d > 2) {
        d -= 1;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < EngineCount && NT_SUCCESS(status); ++i) {
        AsioEngineEntry& entry = EngineTable[i];
        if (entry.Ring == nullptr || entry.State.Used == 0) {
            continue;
        }
        WAVEFORMATEXTENSIBLE format{};
        status = AsioClientFormat(i, &format);
        PSTREAMENGINE engine = nullptr;
        if (NT_SUCCESS(status)) {
            status = GetStreamEngine(i, &engine);
        }
        PUSBSTREAM stream = NT_SUCCESS(status) ? UsbStreamOf(engine) : nullptr;
        if (NT_SUCCESS(status) && stream == nullptr) {
            status = STATUS_INVALID_PARAMETER;
        }
        if (stream != nullptr) {
            // The callback gets this device as its context and later recognises the entry by the
            // record returned here.
            status = stream->RegisterClient(kStreamClientAsio, &format, u, d, AsioStreamCallback, this,
                                            &entry.StreamClient);
            stream->Release();
        }
    }
    // One failure takes back the registrations already made, so the caller finds either the full
    // set or none.
    if (!NT_SUCCESS(status)) {
        UnregisterAsioStreamClients();
    }
    return status;
}

void CUsbAudioDevice::UnregisterAsioStreamClients() {
    // The walk covers the full table rather than EngineCount, so it does not depend on that count
    // still being valid. Entries without a record are skipped, which makes a second call harmless.
    for (ULONG i = 0; i < EngineSlots; ++i) {
        AsioEngineEntry& entry = EngineTable[i];
        if (entry.StreamClient == nullptr) {
            continue;
        }
        PSTREAMENGINE engine = nullptr;
        PUSBSTREAM stream = NT_SUCCESS(GetStreamEngine(i, &engine)) ? UsbStreamOf(engine) : nullptr;
        // The stream waits for calls under way before it lets the registration go.
        StreamClientRecord* record = entry.StreamClient;
        KIRQL irql;
        // With the record cleared under the lock, the callback no longer matches this entry. The
        // local copy keeps the registration for the call below.
        KeAcquireSpinLock(&RingLock, &irql);
        entry.StreamClient = nullptr;
        KeReleaseSpinLock(&RingLock, irql);
        if (stream != nullptr) {
            // This must stay outside RingLock: the call waits for callbacks under way, and those
            // callbacks take that same lock.
            stream->UnregisterClient(record->registration);
            stream->Release();
        }
    }
}

// Builds the rings for the calling client in stages: claim ownership, allocate and map a ring per
// ASIO engine, mark the engines its channels fall on, return the ring addresses, then register the
// stream clients. A failure in a later stage frees the rings and restores the ownership. It must
// run in the client's own process, since the mapping goes into the current one.
NTSTATUS CUsbAudioDevice::CreateBuffers(PFILE_OBJECT fileObject, PVOID input, PVOID output, PULONG length,
                                        ULONG inputLength) {
    PAGED_CODE();
    if (ResetPortIfNeeded()) {
        return STATUS_INVALID_PARAMETER;
    }
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    if (input == nullptr || output == nullptr || length == nullptr || client == nullptr || AsioDetached != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The request: an unused word, the count of descriptions, the buffer frames, then the
    // descriptions {is-input, channel}; the count must fit the bytes sent.
    const auto* request = static_cast<const ULONG*>(input);
    // The three header words must be present before the count among them is read.
    if (inputLength < 3 * sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG descriptions = request[1];
    // Dividing the remaining bytes avoids the overflow that multiplying a huge count could cause.
    // With 28 bytes sent, (28 - 12) / 8 allows 2 descriptions.
    if (descriptions > (inputLength - 3 * sizeof(ULONG)) / (2 * sizeof(ULONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    // Remembered so that a failure gives up ownership only if this very call took it.
    AsioClientRecord* const previousOwner = ActiveClient;
    if (ActiveClient == nullptr) {
        ActiveClient = client;
        OwnedFlag = 1;
    }
    // Buffers that exist stay the only ones.
    if (client != ActiveClient || client->HasBuffers != 0 ||
        (client->Mode == kAsioModePcm) != (client->SampleRate < kAsioDsdMinimumRate) ||
        (client->Mode != kAsioModePcm && client->Mode != kAsioModeDsd)) {
        // The mode must also agree with the rate: PCM needs one below kAsioDsdMinimumRate, DSD one
        // at or above it. A refusal here comes before any allocation, so just the ownership has to
        // be undone.
        if (previousOwner == nullptr) {
            ActiveClient = nullptr;
            OwnedFlag = 0;
        }
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG bufferFrames = request[2];
    // Copies of the descriptions: the output is written into the same buffer.
    NTSTATUS status = STATUS_SUCCESS;
    EngineCount = GetStreamEngineCount() < EngineSlots ? GetStreamEngineCount() : EngineSlots;
    ULONG asioEngines = 0;
    ULONG outputs = 0;
    ULONG inputs = 0;
    const ULONG rate = client->SampleRate;
    // The reference keeps the process object valid for FreeAsioRings, which may run in another
    // process or after this one has ended.
    BuffersProcess = PsGetCurrentProcess();
    ObReferenceObject(BuffersProcess);
    for (ULONG i = 0; i < EngineCount && NT_SUCCESS(status); ++i) {
        PSTREAMENGINE engine = nullptr;
        bool asio = false;
        status = AsioEngineAt(i, &engine, &asio);
        if (!NT_SUCCESS(status) || !asio) {
            continue;
        }
        ++asioEngines;
        const ULONG channels = AsioEngineChannels(engine, client->Mode);
        const ULONG frameBytes = channels * SampleBytes(client->SampleType, client->Mode);
        // DSD frames hold 64 bits per channel, so 2822400 Hz becomes 44100 frames per second.
        const ULONG framesPerSecond = client->Mode == kAsioModeDsd ? rate / 64 : rate;
        // The product is formed in 64 bits because rate, frame size and duration together can
        // exceed 32. Stereo Int16 at 44100 Hz takes 176.4 bytes per ring millisecond, so the
        // result need not be a whole number of frames.
        ULONG size = static_cast<ULONG>(ULONGLONG(framesPerSecond) * frameBytes * kRingMilliseconds / 1000);
        if (frameBytes != 0) {
            // Trimming to whole frames makes the wrap fall on a frame boundary; otherwise the
            // channels would shift after each pass through the ring.
            size -= size % frameBytes;
        }
        // The header and the sample data share one block. It is nonpaged because the callback
        // touches it while holding a spin lock, where a page fault is not allowed.
        auto* ring = static_cast<AsioRing*>(AllocateZeroedPool(NonPagedPoolNx, size + kAsioRingHeaderBytes, kUsbDeviceTag));
        if (ring == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        AsioEngineEntry& entry = EngineTable[i];
        entry.Ring = ring;
        // Silence in DSD is a bit pattern, not zero, so the zeroed pool is right only for PCM.
        if (client->Mode == kAsioModeDsd) {
            std::memset(reinterpret_cast<PUCHAR>(ring) + kAsioRingHeaderBytes, kDsdIdleByte, size);
        }
        entry.Mdl = IoAllocateMdl(ring, size + kAsioRingHeaderBytes, FALSE, TRUE, nullptr);
        if (entry.Mdl == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        MmBuildMdlForNonPagedPool(entry.Mdl);
        // The client gets the header and the data in a single view, which is not executable.
        entry.UserAddress = MmMapLockedPagesSpecifyCache(entry.Mdl, UserMode, MmCached, nullptr, FALSE,
                                                         HighPagePriority | MdlMappingNoExecute);
        if (entry.UserAddress == nullptr) {
            // A success code here would let the failed mapping pass as done, so it is replaced by
            // an error.
            status = kmodel::TakeRaisedStatus();
            if (NT_SUCCESS(status)) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            }
            break;
        }
        // State is the driver's own copy of the ring header. The client can write to the mapped
        // one, so sizes and positions are taken from here and the header merely receives published
        // values.
        AsioRing& state = entry.State;
        state = AsioRing{};
        state.Channels = channels;
        state.DataSize = size;
        // Outputs and inputs are numbered separately and run on across engines. Two render engines
        // of 2 and 8 channels get FirstChannel 0 and 2, so output channel 5 belongs to the second.
        if (engine->GetEngineType() == 0) {
            state.Direction = 0;
            state.FirstChannel = outputs;
            outputs += channels;
        } else {
            state.Direction = 1;
            state.FirstChannel = inputs;
            inputs += channels;
        }
    }
    if (NT_SUCCESS(status)) {
        BufferFrames = bufferFrames;
        // The descriptions are read to the end before the first address is written, since input
        // and output may be the same buffer.
        for (ULONG n = 0; n < descriptions; ++n) {
            const ULONG direction = request[3 + 2 * n] != 0 ? 1 : 0;
            const ULONG channel = request[4 + 2 * n];
            for (ULONG i = 0; i < EngineCount; ++i) {
                AsioRing& state = EngineTable[i].State;
                // The lower bound is tested first so that the unsigned subtraction cannot wrap. A
                // channel that no engine covers is ignored.
                if (EngineTable[i].Ring != nullptr && state.Direction == direction && channel >= state.FirstChannel &&
                    channel - state.FirstChannel < state.Channels) {
                    // One requested channel puts the whole engine to use; the ring still carries
                    // all of its channels.
                    state.Used = 1;
                }
            }
        }
        // The client must have room for exactly one address per ASIO engine, used or not: three
        // engines need 12 bytes. The check precedes the first write to the output.
        if (*length != asioEngines * sizeof(ULONG)) {
            status = STATUS_INVALID_PARAMETER;
        }
    }
    if (NT_SUCCESS(status)) {
        auto* addresses = static_cast<PULONG>(output);
        AsioEngineEntry* lastInput = nullptr;
        AsioEngineEntry* lastUsed = nullptr;
        for (ULONG i = 0; i < EngineCount; ++i) {
            AsioEngineEntry& entry = EngineTable[i];
            if (entry.Ring == nullptr) {
                continue;
            }
            // A 32-bit client's address.
            *addresses++ = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(entry.UserAddress));
            if (entry.State.Used != 0) {
                lastUsed = &entry;
                lastInput = entry.State.Direction == 1 ? &entry : lastInput;
            }
        }
        // One engine alone signals the switch event, so that the client is not woken once per
        // engine. The last used input is preferred, then the last used output; if no engine is
        // used there is no source.
        AsioEngineEntry* source = lastInput != nullptr ? lastInput : lastUsed;
        if (source != nullptr) {
            source->State.SignalSource = 1;
        }
        for (ULONG i = 0; i < EngineCount; ++i) {
            if (EngineTable[i].Ring != nullptr) {
                *EngineTable[i].Ring = EngineTable[i].State;
            }
        }
        // This comes after the marking above because unused engines are not registered.
        status = RegisterAsioStreamClients();
    }
    if (!NT_SUCCESS(status)) {
        // No registration is left at this point, as RegisterAsioStreamClients undoes its own
        // failures, so the rings can go.
        FreeAsioRings();
        // A refused request leaves the ownership as it found it.
        if (previousOwner == nullptr) {
            ActiveClient = nullptr;
        }
        OwnedFlag = previousOwner != nullptr ? OwnedFlag : 0;
        return status;
    }
    // Set last, once everything stands: it blocks a second CreateBuffers and is what
    // StartStreaming asks for.
    client->HasBuffers = 1;
    *length = asioEngines * sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::DisposeBuffers(PFILE_OBJECT fileObject) {
    PAGED_CODE();
    // Declared before the lock on purpose. Destructors run in reverse order, so a kept stop's IRP
    // is completed after AsioLock has been released.
    KeptStopRun keptStop(this);
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    if (client == nullptr || client != ActiveClient) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!CallerOwnsBuffers(client)) {
        return STATUS_ACCESS_DENIED;
    }
    // A stop still waiting for power is carried out first, while the rings and the event it works
    // on exist.
    keptStop.Run(client);
    // Streams that still run would go on into freed rings; the switch event goes as at a stop.
    ReleaseAsioBuffers(client);
    // From here a different client can claim the device with CreateBuffers.
    OwnedFlag = 0;
    ActiveClient = nullptr;
    return STATUS_SUCCESS;
}

// --- Start and stop -----------------------------------------------------------------------------

void CUsbAudioDevice::VendorAsioSignal(USHORT value) {
    // Devices outside the table are sent nothing. The request has no data stage and its result is
    // dropped, so a device that refuses it does not fail the start or stop.
    for (const auto& pair : kAsioSignalPairs) {
        if (pair.vendorId == VendorId && pair.productId == ProductId) {
            ULONG none = 0;
            UsbVendorRequestTo(this, URB_FUNCTION_VENDOR_DEVICE, kAsioSignalRequest, value, 0, false, nullptr, &none,
                               kUsbDeviceTag);
        }
    }
}

// Puts the rings at their start positions and hands the event to the active client, both under
// RingLock, so the callback sees either the old state or the complete new one. The event reference
// passes to the client record.
void CUsbAudioDevice::ResetRings(PKEVENT event) {
    const AsioClientRecord* client = ActiveClient;
    KIRQL irql;
    KeAcquireSpinLock(&RingLock, &irql);
    if (client != nullptr) {
        BytesPerSample = SampleBytes(client->SampleType, client->Mode);
        const ULONG k = FramesPerMs(client->SampleRate, client->Mode);
        ULONG u = 0;
        ULONG d = 0;
        UrbShape(k != 0 ? BufferFrames / k : 0, &u, &d);
        for (ULONG i = 0; i < EngineCount; ++i) {
            AsioRing& state = EngineTable[i].State;
            if (EngineTable[i].Ring == nullptr) {
                continue;
            }
            state.TickCount = 0;
            state.Position = 0;
            state.StartPosition = 0;
            if (state.Direction == 0) {
                // The bytes of one URB. Stereo with four-byte samples, 480 frames at 48000 Hz: 4 *
                // 2 * 2 * 48 = 768, and with d = 5 the prefill is 4 * 768 = 3072.
                const ULONG b = BytesPerSample * state.Channels * u * k;
                if (d == 2) {
                    // At the smallest depth reading begins one URB before the end of the ring and
                    // then wraps to 0. With 48 frames of that format b is 384, so Position is
                    // DataSize - 384 and Prefill 768. A ring no larger than b starts at 0, which
                    // avoids an unsigned underflow.
                    state.Position = state.StartPosition = state.DataSize > b ? state.DataSize - b : 0;
                    state.Prefill = 2 * b;
                } else {
                    state.Prefill = (d - 1) * b;
                }
            }
            *EngineTable[i].Ring = state;
        }
        ActiveClient->SwitchEvent = event;
    }
    KeReleaseSpinLock(&RingLock, irql);
}

// Opens the used streams first and starts them afterwards, so that a stream that cannot open is
// found before any of them runs.
NTSTATUS CUsbAudioDevice::StartAsioStreaming() {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG frame = 0;
    ULONG opened = 0;
    // On a failure this index names the entry that refused; the rollback below covers just the
    // entries before it.
    for (; opened < EngineCount; ++opened) {
        AsioEngineEntry& entry = EngineTable[opened];
        if (entry.Ring == nullptr || entry.State.Used == 0 || entry.StreamClient == nullptr) {
            continue;
        }
        PSTREAMENGINE engine = nullptr;
        status = GetStreamEngine(opened, &engine);
        PUSBSTREAM stream = NT_SUCCESS(status) ? UsbStreamOf(engine) : nullptr;
        if (stream == nullptr) {
            status = NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
            break;
        }
        ULONG ms = 0;
        status = stream->OpenClient(entry.StreamClient->registration, &ms, &frame);
        stream->Release();
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    if (!NT_SUCCESS(status)) {
        for (ULONG i = 0; i < opened; ++i) {
            AsioEngineEntry& entry = EngineTable[i];
            PSTREAMENGINE engine = nullptr;
            PUSBSTREAM stream = entry.StreamClient != nullptr && NT_SUCCESS(GetStreamEngine(i, &engine))
                                    ? UsbStreamOf(engine)
                                    : nullptr;
            if (stream != nullptr) {
                // Stop and close undo the open but leave the registrations, so the client may try
                // again with the same buffers.
                stream->StopClient(entry.StreamClient->registration, nullptr);
                stream->CloseClient(entry.StreamClient->registration);
                stream->Release();
            }
        }
        return status;
    }
    // The streams get one common start frame, five past the frame number the last open reported,
    // so that they begin together: 1000 gives 1005.
    const ULONG startFrame = frame + 5;
    // Capture streams (1) are started before render streams (0).
    for (ULONG direction : {1u, 0u}) {
        for (ULONG i = 0; i < EngineCount; ++i) {
            AsioEngineEntry& entry = EngineTable[i];
            if (entry.Ring == nullptr || entry.State.Used == 0 || entry.State.Direction != direction ||
                entry.StreamClient == nullptr) {
                continue;
            }
            PSTREAMENGINE engine = nullptr;
            PUSBSTREAM stream = NT_SUCCESS(GetStreamEngine(i, &engine)) ? UsbStreamOf(engine) : nullptr;
            if (stream == nullptr) {
                break;
            }
            ULONG ms = 0;
            const NTSTATUS started = stream->StartClient(entry.StreamClient->registration, startFrame, &ms, nullptr);
            stream->Release();
            if (!NT_SUCCESS(started)) {
                break;
            }
        }
    }
    AsioRunning = 1;
    VendorAsioSignal(1);
    return STATUS_SUCCESS;
}

// Stops and closes the used streams but keeps their registrations, so a later start can open them
// again. An entry whose stream cannot be reached is passed over, and the status returned is that
// of the last close.
NTSTATUS CUsbAudioDevice::StopAsioStreaming() {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < EngineCount; ++i) {
        AsioEngineEntry& entry = EngineTable[i];
        if (entry.Ring == nullptr || entry.State.Used == 0 || entry.StreamClient == nullptr) {
            continue;
        }
        PSTREAMENGINE engine = nullptr;
        PUSBSTREAM stream = NT_SUCCESS(GetStreamEngine(i, &engine)) ? UsbStreamOf(engine) : nullptr;
        if (stream == nullptr) {
            continue;
        }
        stream->StopClient(entry.StreamClient->registration, nullptr);
        status = stream->CloseClient(entry.StreamClient->registration);
        stream->Release();
    }
    AsioRunning = 0;
    VendorAsioSignal(0);
    return status;
}

NTSTATUS CUsbAudioDevice::StartStreaming(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    KeptStopRun keptStop(this);
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    if (client != nullptr && CallerOwnsBuffers(client)) {
        // A stop kept from the time without power still holds the old switch event, and the test
        // below would refuse the new start. Running it first clears the way.
        keptStop.Run(client);
    }
    if (client == nullptr || buffer == nullptr || client != ActiveClient || SwitchEventOf(client) != nullptr ||
        client->HasBuffers == 0 || AsioDetached != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!CallerOwnsBuffers(client)) {
        return STATUS_ACCESS_DENIED;
    }
    // The client passes a 32-bit handle, which is widened without sign extension.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(*static_cast<const ULONG*>(buffer)));
    PVOID event = nullptr;
    // The handle is looked up in the calling process, with user-mode access checks. The reference
    // taken here belongs to the client record once ResetRings has run and is dropped by
    // ReleaseSwitchEvent.
    NTSTATUS status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The transfers queued at the start read what the rings held; the client's data begins at the
    // start positions, which the next transfers read. The event stays the client's until its stop.
    // A start the streams refused (the device stalled the rate, say) undoes itself: no event is
    // kept, so that no stop of a stream that never ran is taken and the client may start again,
    // and the rings keep what they published.
    status = StartAsioStreaming();
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(event);
        return status;
    }
    ResetRings(static_cast<PKEVENT>(event));
    return status;
}

// A held switch event is what marks a started stream, so a stop without a start, or a second stop,
// is refused.
bool CUsbAudioDevice::MayStopStreaming(const AsioClientRecord* client) const {
    return client != nullptr && client == ActiveClient && SwitchEventOf(client) != nullptr;
}

// The part of a stop shared by the direct call and the kept one. The caller must hold AsioLock.
NTSTATUS CUsbAudioDevice::StopStreamingLocked(AsioClientRecord* client) {
    if (!MayStopStreaming(client)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The event goes first, so the client gets no more signals while its streams are being closed.
    ReleaseSwitchEvent(client);
    // With this flag set the streams count as stopped already; clearing it is enough.
    if (AsioStoppedByPower != 0) {
        AsioStoppedByPower = 0;
    } else if (AsioRunning != 0) {
        StopAsioStreaming();
    }
    for (ULONG i = 0; i < EngineCount; ++i) {
        AsioEngineEntry& entry = EngineTable[i];
        if (entry.Ring != nullptr && entry.State.Used != 0) {
            // Only the data behind the header is silenced. The first transfers of the next start
            // read the ring as it is left here, and would otherwise replay old sound.
            std::memset(reinterpret_cast<PUCHAR>(entry.Ring) + kAsioRingHeaderBytes,
                        ActiveClient->Mode == kAsioModeDsd ? kDsdIdleByte : 0, entry.State.DataSize);
        }
    }
    return STATUS_SUCCESS;
}

// Stops at once in D0 or when there is no IRP to keep; otherwise the IRP is queued and
// STATUS_PENDING returned, to be ended by KeptStopRun, a cancel or the detach.
NTSTATUS CUsbAudioDevice::StopStreaming(PFILE_OBJECT fileObject, PIRP irp) {
    PAGED_CODE();
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    if (client == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!CallerOwnsBuffers(client)) {
        return STATUS_ACCESS_DENIED;
    }
    // Only the owner's stop of a started stream is kept: any other is refused now, whatever the
    // device's power, so that no other client can take the owner's place in the queue.
    if (!MayStopStreaming(client)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (powerState == PowerDeviceD0 || irp == nullptr) {
        return StopStreamingLocked(client);
    }
    KIRQL irql;
    KeAcquireSpinLock(&PendingAsioStop.lock, &irql);
    // At most one stop waits at a time. AsioLock is held across this test and the insert, so a
    // second stop cannot slip in between.
    const bool pending = !IsListEmpty(&PendingAsioStop.irps);
    KeReleaseSpinLock(&PendingAsioStop.lock, irql);
    if (pending || AsioDetached != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    irp->Tail.Overlay.DriverContext[0] = client;
    // The insert marks the IRP pending itself. Afterwards the IRP may be cancelled and completed
    // at any moment, so it must not be touched again here.
    IoCsqInsertIrp(&PendingAsioStop.csq, irp, nullptr);
    return STATUS_PENDING;
}

// The pointer comes back without a reference of its own; callers here use it just to see whether
// an event is held.
PKEVENT CUsbAudioDevice::SwitchEventOf(const AsioClientRecord* client) const {
    if (client == nullptr) {
        return nullptr;
    }
    KIRQL irql;
    KeAcquireSpinLock(&RingLock, &irql);
    PKEVENT event = client->SwitchEvent;
    KeReleaseSpinLock(&RingLock, irql);
    return event;
}

void CUsbAudioDevice::ReleaseSwitchEvent(AsioClientRecord* client) {
    KIRQL irql;
    KeAcquireSpinLock(&RingLock, &irql);
    // Taking the pointer out under the lock ends the signalling, because the callback sets the
    // event under the same lock. The event can therefore be cleared and released after the lock is
    // dropped.
    PKEVENT event = client->SwitchEvent;
    client->SwitchEvent = nullptr;
    KeReleaseSpinLock(&RingLock, irql);
    if (event != nullptr) {
        KeClearEvent(event);
        ObDereferenceObject(event);
    }
}

// Takes the client's waiting stop off the queue and runs it, but leaves completing the IRP to the
// destructor. A second call does nothing once an IRP has been taken. The caller holds AsioLock.
void CUsbAudioDevice::KeptStopRun::Run(AsioClientRecord* client) {
    if (irp_ == nullptr) {
        irp_ = IoCsqRemoveNextIrp(&device_->PendingAsioStop.csq, client->FileObject);
        if (irp_ != nullptr) {
            status_ = device_->StopStreamingLocked(client);
        }
    }
}

CUsbAudioDevice::KeptStopRun::~KeptStopRun() {
    if (irp_ != nullptr) {
        device_->EndPendingAsioStop(irp_, status_);
    }
}

// Completes a stop that has already left the queue; the caller must not use the IRP afterwards.
void CUsbAudioDevice::EndPendingAsioStop(PIRP irp, NTSTATUS status) {
    // The switch event stays the stream's: only a stop that ran lets it go.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

namespace {

// The queue's own record around the routines' argument.
template <typename Queue> Queue* QueueOf(PIO_CSQ csq) {
    // The cast is valid only while the IO_CSQ is the first member of the queue's record.
    return reinterpret_cast<Queue*>(csq);
}

} // namespace

// The cancel-safe queue calls the insert, remove and peek routines with the queue's lock held, so
// they take none themselves.
void CUsbAudioDevice::StopQueueInsert(PIO_CSQ csq, PIRP irp) {
    InsertTailList(&QueueOf<StopQueue>(csq)->irps, &irp->Tail.Overlay.ListEntry);
}

void CUsbAudioDevice::StopQueueRemove(PIO_CSQ, PIRP irp) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
}

// The next queued stop after irp (from the front for null) of the file (any for null).
PIRP CUsbAudioDevice::StopQueuePeek(PIO_CSQ csq, PIRP irp, PVOID file) {
    PLIST_ENTRY head = &QueueOf<StopQueue>(csq)->irps;
    for (PLIST_ENTRY at = irp != nullptr ? irp->Tail.Overlay.ListEntry.Flink : head->Flink; at != head;
         at = at->Flink) {
        PIRP next = CONTAINING_RECORD(at, IRP, Tail.Overlay.ListEntry);
        // The file object of the IRP's current stack location tells whose stop it is, which lets
        // KeptStopRun pick its own client's.
        if (file == nullptr || IoGetCurrentIrpStackLocation(next)->FileObject == file) {
            return next;
        }
    }
    return nullptr;
}

void CUsbAudioDevice::StopQueueLock(PIO_CSQ csq, PKIRQL irql) {
    KeAcquireSpinLock(&QueueOf<StopQueue>(csq)->lock, irql);
}

void CUsbAudioDevice::StopQueueUnlock(PIO_CSQ csq, KIRQL irql) {
    KeReleaseSpinLock(&QueueOf<StopQueue>(csq)->lock, irql);
}

// By now the IRP is off the queue and the lock is released, so it just needs completing. The
// stream itself keeps running.
void CUsbAudioDevice::StopQueueCancelled(PIO_CSQ csq, PIRP irp) {
    QueueOf<StopQueue>(csq)->device->EndPendingAsioStop(irp, STATUS_CANCELLED);
}

// Ends ASIO streaming for good: streams stopped, registrations returned, a waiting stop completed.
// The rings stay until they are freed separately. With takeLock false, holding AsioLock is the
// caller's business.
void CUsbAudioDevice::DetachAsioStreams(bool takeLock) {
    if (takeLock) {
        AsioLock.Lock();
    }
    if (AsioRunning != 0) {
        StopAsioStreaming();
    }
    AsioStoppedByPower = 0;
    if (EngineTable != nullptr) {
        UnregisterAsioStreamClients();
    }
    // Set under the lock and before the queue is emptied: from then on StopStreaming queues
    // nothing, and buffers and starts are refused.
    AsioDetached = 1;
    if (takeLock) {
        AsioLock.Unlock();
    }
    // One removal empties the queue, since StopStreaming inserts only when nothing is waiting.
    if (PIRP stop = IoCsqRemoveNextIrp(&PendingAsioStop.csq, nullptr)) {
        EndPendingAsioStop(stop, STATUS_DELETE_PENDING);
    }
}

// --- Data exchange ------------------------------------------------------------------------------

VOID CUsbAudioDevice::AsioStreamCallback(PVOID context, PVOID argument1, PVOID) {
    auto* self = static_cast<CUsbAudioDevice*>(context);
    const auto* message = static_cast<const StreamMessage*>(argument1);
    // Messages for a record that has not started are dropped, so they do not move the ring
    // positions.
    if (self == nullptr || message == nullptr || message->record == nullptr || message->record->started == 0) {
        return;
    }
    KIRQL irql;
    // Held for the whole exchange, so the ring cannot be freed, the positions reset or the event
    // released in the middle of a copy.
    KeAcquireSpinLock(&self->RingLock, &irql);
    for (ULONG i = 0; i < self->EngineCount; ++i) {
        AsioEngineEntry& entry = self->EngineTable[i];
        AsioRing* ring = entry.Ring;
        // The record identifies the engine. After the matching entry has been served the loop
        // ends.
        if (entry.StreamClient != message->record || ring == nullptr) {
            continue;
        }
        AsioRing& state = entry.State;
        PUCHAR data = reinterpret_cast<PUCHAR>(ring) + kAsioRingHeaderBytes;
        const ULONG size = state.DataSize;
        switch (message->code) {
        case kStreamMessagePosition:
            state.TickCount += 1;
            ring->TickCount = state.TickCount;
            // The ring's tick count is already published when the client wakes. Entries that are
            // not the signal source just count.
            if (state.SignalSource != 0 && self->ActiveClient != nullptr && self->ActiveClient->SwitchEvent != nullptr) {
                KeSetEvent(self->ActiveClient->SwitchEvent, IO_SOUND_INCREMENT, FALSE);
            }
            break;
        case kStreamMessageRenderData:
        case kStreamMessageCaptureData: {
            auto* buffer = reinterpret_cast<PUCHAR>(message->value1);
            const ULONG length = message->value2;
            // A block as large as the ring or larger is skipped, so the copy below wraps at most
            // once.
            if (buffer == nullptr || length >= size) {
                break;
            }
            const ULONG at = state.Position;
            // The copy is split at the end of the ring. With size 1000, position 900 and length
            // 300, the first 100 bytes lie at the end and the other 200 at the front, and the new
            // position is 1200 % 1000 = 200.
            const ULONG first = size - at < length ? size - at : length;
            // Render data goes from the ring to the USB buffer, capture data the other way;
            // without a wrap the second copy has length 0.
            if (message->code == kStreamMessageRenderData) {
                std::memcpy(buffer, data + at, first);
                std::memcpy(buffer + first, data, length - first);
            } else {
                std::memcpy(data + at, buffer, first);
                std::memcpy(data, buffer + first, length - first);
            }
            state.Position = (at + length) % size;
            // The client reads its position from the mapped header; the next copy goes by State.
            ring->Position = state.Position;
            break;
        }
        default:
            break;
        }
        break;
    }
    KeReleaseSpinLock(&self->RingLock, irql);
}
