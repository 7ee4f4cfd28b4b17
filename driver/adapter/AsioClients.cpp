// The ASIO clients of the USB device object: one record per open file object, the settings a
// client reads and changes (sample type, latency, rate, PCM or DSD mode) and their registry copies.
#include "SettingsRegistry.h"
#include "UsbAudioDevice.h"
#include "UsbStreamClient.h"

#include <cstring>

namespace {

// Sent by GetDriverName when ProductIndex is 0, so that the device is not asked for a string then.
constexpr char kDefaultDriverName[] = "Dravik USB ASIO Device";
// The most bytes asked of the device for its product string. GetDriverName allocates two more than
// this, so the zeroed tail lies beyond whatever the request may fill.
constexpr ULONG kNameRequestBytes = 256;
// Room for 51 WCHARs. GetChannelInfo forces the last one to null before it prints the name.
constexpr ULONG kEngineNameBytes = 102;
// The sample types a client may pick, in the order the answer lists them.
constexpr ULONG kSampleTypeOrder[] = {kAsioSampleInt16, kAsioSampleInt24, kAsioSampleInt32Lsb16, kAsioSampleInt32Lsb24,
                                      kAsioSampleInt32};

bool IsPcmFormat(const WAVEFORMATEXTENSIBLE& f) {
    return f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
}
bool IsDsdFormat(const WAVEFORMATEXTENSIBLE& f) {
    return f.SubFormat == kRawDataSubFormat;
}
// A mode that is neither PCM nor DSD matches no format. CanMode relies on this to turn down
// unknown mode values without a check of its own.
bool FormatOfMode(const WAVEFORMATEXTENSIBLE& f, ULONG mode) {
    return mode == kAsioModePcm ? IsPcmFormat(f) : mode == kAsioModeDsd ? IsDsdFormat(f) : false;
}

// The ASIO sample type of an engine format.
ULONG SampleTypeOf(const WAVEFORMATEXTENSIBLE& f) {
    switch (f.Format.wBitsPerSample) {
    case 16: return kAsioSampleInt16;
    case 24: return kAsioSampleInt24;
    case 32:
        // A 32-bit container is told apart by its valid bits: 16 or 24 valid bits give one of the
        // Lsb types, and any other count, 32 included, gives the full 32-bit type.
        return f.Samples.wValidBitsPerSample == 16   ? kAsioSampleInt32Lsb16
               : f.Samples.wValidBitsPerSample == 24 ? kAsioSampleInt32Lsb24
                                                      : kAsioSampleInt32;
    default: return 0;
    }
}

// One threshold splits the rates between the modes: PCM takes those below kAsioDsdMinimumRate, DSD
// those from it upwards, and an unknown mode takes none.
bool RateSuitsMode(ULONG rate, ULONG mode) {
    return mode == kAsioModePcm ? rate < kAsioDsdMinimumRate : mode == kAsioModeDsd ? rate >= kAsioDsdMinimumRate : false;
}

// An index past the table gives the last entry, so the lookup stays inside the table whatever the
// stored setting holds.
ULONG LatencyMs(ULONG index) {
    return kAsioLatencyMs[index < kAsioLatencyCount ? index : kAsioLatencyCount - 1];
}

// Writes four bytes for each word without knowing the size of the buffer, so the caller must vouch
// for the room. GetChannels, for example, insists on exactly 16 bytes before it hands over four
// words.
void PutWords(PVOID buffer, std::initializer_list<ULONG> words) {
    auto* out = static_cast<PULONG>(buffer);
    for (ULONG w : words) {
        *out++ = w;
    }
}

} // namespace

// --- Helpers ------------------------------------------------------------------------------------

AsioClientRecord* CUsbAudioDevice::FindAsioClient(PFILE_OBJECT fileObject) {
    if (AsioClients == nullptr || fileObject == nullptr) {
        return nullptr;
    }
    PVOID item = nullptr;
    // GetNext hands out the item and moves the position on in one call; its false result ends the
    // walk. The record found stays valid only until CloseAsioClient frees it, which is why the
    // other methods here look it up after taking AsioLock and use it while they hold it.
    for (CKernelList::Node* at = AsioClients->GetHeadPosition(); AsioClients->GetNext(at, &item);) {
        auto* client = static_cast<AsioClientRecord*>(item);
        if (client->FileObject == fileObject) {
            return client;
        }
    }
    return nullptr;
}

const AsioClientRecord* CUsbAudioDevice::AsioClientValue(PFILE_OBJECT fileObject) const {
    // The cast only lets the const method share the search, which changes neither the list nor the
    // records.
    return const_cast<CUsbAudioDevice*>(this)->FindAsioClient(fileObject);
}

// Signals each client that has registered an event, including the one whose request caused the
// change. The list is not tested for null here: the callers come through WithAsioClient, which has
// already found a record in it.
void CUsbAudioDevice::NotifyAsioClients() {
    PVOID item = nullptr;
    for (CKernelList::Node* at = AsioClients->GetHeadPosition(); AsioClients->GetNext(at, &item);) {
        auto* client = static_cast<AsioClientRecord*>(item);
        if (client->NotifyEvent != nullptr) {
            KeSetEvent(client->NotifyEvent, IO_SOUND_INCREMENT, FALSE);
        }
    }
}

NTSTATUS CUsbAudioDevice::AsioEngineAt(ULONG index, PSTREAMENGINE* engine, bool* asio) {
    NTSTATUS status = GetStreamEngine(index, engine);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Starts from zeros, so the capability bit reads as clear unless GetDeviceInfo sets it.
    EngineInfo info{};
    GetDeviceInfo(index, &info);
    *asio = (info.Words[kEngineInfoFlagsWord] & kEngineInfoAsioCapable) != 0;
    return STATUS_SUCCESS;
}

// Calls visit for each engine with the ASIO flag, in index order, until visit returns false. Such
// an early stop still counts as success; only an engine that can't be fetched makes the walk fail.
// The any result tells a device without ASIO engines from one whose engines were visited.
template <typename Visit> NTSTATUS CUsbAudioDevice::VisitAsioEngines(Visit visit, bool* any) {
    *any = false;
    for (ULONG i = 0, n = GetStreamEngineCount(); i < n; ++i) {
        PSTREAMENGINE engine = nullptr;
        bool asio = false;
        NTSTATUS status = AsioEngineAt(i, &engine, &asio);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (asio) {
            *any = true;
            if (!visit(engine)) {
                break;
            }
        }
    }
    return STATUS_SUCCESS;
}

// Turns a yes or no test into three answers: STATUS_INVALID_PARAMETER when there is no ASIO
// engine, STATUS_SUCCESS when all of them pass, and STATUS_UNSUCCESSFUL when one does not. With
// two ASIO engines of which only the first supports a rate, the answer is STATUS_UNSUCCESSFUL.
template <typename Test> NTSTATUS CUsbAudioDevice::AllAsioEngines(Test test) {
    bool any = false;
    bool all = true;
    // The assignment both records the result and returns it, so the walk stops at the first engine
    // that fails and all keeps that false.
    NTSTATUS status = VisitAsioEngines([&](PSTREAMENGINE engine) { return all = test(engine); }, &any);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return !any ? STATUS_INVALID_PARAMETER : all ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The common frame of the client requests. The caller works out argumentsPresent beforehand, and
// answer runs only with a record and its arguments at hand. An unknown file and a missing argument
// give the same status.
template <typename Answer>
NTSTATUS CUsbAudioDevice::WithAsioClient(PFILE_OBJECT fileObject, bool argumentsPresent, Answer answer) {
    // Held until answer has returned, so CloseAsioClient can't free the record meanwhile and the
    // device-wide settings don't change under a request that goes through this lock.
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    if (client == nullptr || !argumentsPresent) {
        return STATUS_INVALID_PARAMETER;
    }
    return answer(*client);
}

// The largest channel count among the formats of the mode, not their sum: stereo and 8-channel PCM
// formats give 8. An engine without such a format gives 0 and so adds nothing to the totals of
// GetChannels or GetChannelInfo.
ULONG CUsbAudioDevice::AsioEngineChannels(PSTREAMENGINE engine, ULONG mode) {
    ULONG channels = 0;
    for (ULONG i = 0, n = engine->GetFormatCount(); i < n; ++i) {
        WAVEFORMATEXTENSIBLE f{};
        if (NT_SUCCESS(engine->GetFormat(i, &f)) && FormatOfMode(f, mode) && f.Format.nChannels > channels) {
            channels = f.Format.nChannels;
        }
    }
    return channels;
}

bool CUsbAudioDevice::AsioEngineHasMode(PSTREAMENGINE engine, ULONG mode) {
    for (ULONG i = 0, n = engine->GetFormatCount(); i < n; ++i) {
        WAVEFORMATEXTENSIBLE f{};
        if (NT_SUCCESS(engine->GetFormat(i, &f)) && FormatOfMode(f, mode)) {
            return true;
        }
    }
    return false;
}

// Compares an ASIO rate with the frame rate of a format. For PCM the two are equal; a DSD rate
// counts single bits and must first be divided down to the frames that carry them.
bool CUsbAudioDevice::AsioFormatHasRate(const WAVEFORMATEXTENSIBLE& f, ULONG mode, ULONG rate) {
    if (!FormatOfMode(f, mode)) {
        return false;
    }
    if (mode == kAsioModePcm) {
        return f.Format.nSamplesPerSec == rate;
    }
    if (rate < kAsioDsdMinimumRate) {
        return false;
    }
    const ULONG bits = f.Format.wBitsPerSample;
    const ULONG pairs = f.Format.nChannels / 2;
    // With 16-bit samples the channel count plays no part: a DSD rate of 2822400 needs a format of
    // 2822400 / 16 = 176400 frames per second.
    if (bits == 16) {
        return rate / 16 == f.Format.nSamplesPerSec;
    }
    // For other sizes the number of channel pairs counts as well. At 2822400 with 32 bits, two
    // channels need 88200 frames per second and four channels need 44100. The tests for zero come
    // first because a mono format has no pair and would otherwise divide by zero.
    return bits != 0 && pairs != 0 && rate / bits / pairs == f.Format.nSamplesPerSec;
}

// One matching format is enough for the engine; AllAsioEngines then asks the same of the other
// ASIO engines.
bool CUsbAudioDevice::AsioEngineHasRate(PSTREAMENGINE engine, ULONG mode, ULONG rate) {
    for (ULONG i = 0, n = engine->GetFormatCount(); i < n; ++i) {
        WAVEFORMATEXTENSIBLE f{};
        if (NT_SUCCESS(engine->GetFormat(i, &f)) && AsioFormatHasRate(f, mode, rate)) {
            return true;
        }
    }
    return false;
}

// --- Open and close -----------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::OpenAsioClient(PFILE_OBJECT fileObject) {
    PAGED_CODE();
    CMutexLockScope lock(AsioLock);
    // A file object has at most one record. A second open with the same one is refused, so a
    // search never has two candidates.
    if (fileObject == nullptr || AsioClients == nullptr || FindAsioClient(fileObject) != nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The zeroed memory matters: HasBuffers and NotifyEvent are not set below, and later code
    // reads their zero as no buffers and no event.
    auto* client =
        static_cast<AsioClientRecord*>(AllocateZeroedPool(NonPagedPoolNx, sizeof(AsioClientRecord), kUsbDeviceTag));
    if (client == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    client->FileObject = fileObject;
    // The record starts as a copy of the device-wide settings. Later changes of those reach it
    // only where a request copies them in, as GetLatencies does with the latency.
    client->SampleType = AsioDefaultBitDepth;
    client->LatencyIndex = AsioLatency;
    client->SampleRate = AsioSampleRate;
    client->Mode = kAsioModePcm;
    if (AsioClients->AddHead(client) == nullptr) {
        // The list has not taken the record, so it is still owned here and must be freed.
        ExFreePoolWithTag(client, kUsbDeviceTag);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Stops the streaming of a client with buffers, unmaps and frees them (in their process) and lets
// go of its buffer switch event.
void CUsbAudioDevice::ReleaseAsioBuffers(AsioClientRecord* client) {
    // Cleanup and close both come through here for the same record. The flag makes the second pass
    // skip the teardown, so the rings are not freed twice.
    if (client->HasBuffers != 0) {
        // Streaming stops first, then the stream clients are unregistered, and only then do the
        // rings go; in another order a running stream could still use freed memory.
        if (AsioRunning != 0) {
            StopAsioStreaming();
        }
        AsioStoppedByPower = 0;
        UnregisterAsioStreamClients();
        FreeAsioRings();
        client->HasBuffers = 0;
    }
    // Done even without buffers, so an event is let go whatever state the client was left in.
    ReleaseSwitchEvent(client);
}

NTSTATUS CUsbAudioDevice::CleanupAsioClient(PFILE_OBJECT fileObject) {
    PAGED_CODE();
    // The file's stop still kept for D0 ends first: nobody waits for it any more.
    if (PIRP stop = IoCsqRemoveNextIrp(&PendingAsioStop.csq, fileObject)) {
        EndPendingAsioStop(stop, STATUS_CANCELLED);
    }
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    // A file without a record is no error here, while CloseAsioClient reports it as one.
    if (client == nullptr) {
        return STATUS_SUCCESS;
    }
    // Only the buffers and the switch event go now. The record and its notify event remain until
    // CloseAsioClient.
    ReleaseAsioBuffers(client);
    if (client == ActiveClient) {
        ActiveClient = nullptr;
        OwnedFlag = 0;
        // The sample type chosen last becomes the default only when the active client leaves.
        // Until then GetChannelInfo goes on reporting the old default, even after SetSampleType
        // has changed AsioLastBitDepth.
        AccessSetting(deviceObject, kSettingWrite, &AsioLastBitDepth, sizeof(ULONG), u"ASIOMLDataBitDepth");
        AsioDefaultBitDepth = AsioLastBitDepth;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::CloseAsioClient(PFILE_OBJECT fileObject) {
    PAGED_CODE();
    CMutexLockScope lock(AsioLock);
    AsioClientRecord* client = FindAsioClient(fileObject);
    if (client == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ReleaseAsioBuffers(client);
    // Remembered before ActiveClient is cleared, since the test below needs to know who was
    // active.
    const bool wasActive = client == ActiveClient;
    if (wasActive) {
        ActiveClient = nullptr;
        OwnedFlag = 0;
    }
    // The chosen sample type is also taken over when nobody is active, for example after cleanup
    // has already cleared ActiveClient. While a different client is active the default stays as it
    // is.
    if (wasActive || ActiveClient == nullptr) {
        AccessSetting(deviceObject, kSettingWrite, &AsioLastBitDepth, sizeof(ULONG), u"ASIOMLDataBitDepth");
        AsioDefaultBitDepth = AsioLastBitDepth;
    }
    // Drops the reference that SetNotifyEvent took, for a client that closes without calling
    // ReleaseNotifyEvent.
    if (client->NotifyEvent != nullptr) {
        ObDereferenceObject(client->NotifyEvent);
        client->NotifyEvent = nullptr;
    }
    PVOID item = nullptr;
    for (CKernelList::Node* at = AsioClients->GetHeadPosition(); at != nullptr;) {
        // GetNext moves the position on, so the node of the current item must be kept for
        // RemoveAt.
        CKernelList::Node* node = at;
        AsioClients->GetNext(at, &item);
        if (item == client) {
            AsioClients->RemoveAt(node);
            break;
        }
    }
    // Freed only after it has left the list and ActiveClient, both under the lock, so no later
    // search can come upon it.
    ExFreePoolWithTag(client, kUsbDeviceTag);
    return STATUS_SUCCESS;
}

// --- Queries ------------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::GetDriverName(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) {
    PAGED_CODE();
    // A null buffer is allowed only with a length of 0, which asks for the size.
    const bool arguments = length != nullptr && (buffer != nullptr || *length == 0);
    return WithAsioClient(fileObject, arguments, [&](AsioClientRecord&) -> NTSTATUS {
        auto* out = static_cast<char*>(buffer);
        if (ProductIndex == 0) {
            const ULONG textLength = sizeof(kDefaultDriverName) - 1;
            // The size query gets 23 here, the 22 characters of the name and the final null,
            // together with STATUS_BUFFER_OVERFLOW.
            if (*length == 0) {
                *length = textLength + 1;
                return STATUS_BUFFER_OVERFLOW;
            }
            // The default name is cut to fit: a length of 10 yields nine characters and the null,
            // and 10 is reported back. The length is at least 1 at this point, so the subtraction
            // can't wrap.
            const ULONG copied = *length - 1 < textLength ? *length - 1 : textLength;
            std::memcpy(out, kDefaultDriverName, copied);
            out[copied] = 0;
            *length = copied + 1;
            return STATUS_SUCCESS;
        }
        auto* reply = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, kNameRequestBytes + 2, kUsbStringTag));
        if (reply == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG received = kNameRequestBytes;
        NTSTATUS status =
            UsbGetDescriptor(this, USB_STRING_DESCRIPTOR_TYPE, ProductIndex, 0x0409, reply, &received, kUsbStringTag);
        if (NT_SUCCESS(status)) {
            // The text is what both bLength and the reply hold.
            const ULONG bytes = received >= 2 ? (reply[0] < received ? reply[0] : received) : 0;
            // The first two bytes are the descriptor's header and the rest is UTF-16: 18 bytes
            // hold (18 - 2) / 2 = 8 characters. Taking the smaller of the two lengths keeps the
            // text within what was received.
            ULONG chars = bytes >= 2 ? (bytes - 2) / 2 : 0;
            const auto* text = reinterpret_cast<const WCHAR*>(reply + 2);
            // Trailing spaces are dropped before the size is worked out, so the size query and the
            // copy agree. A name of spaces alone becomes an empty string, which needs one byte.
            while (chars > 0 && text[chars - 1] == u' ') {
                --chars;
            }
            const ULONG needed = chars + 1;
            if (*length == 0) {
                status = STATUS_BUFFER_OVERFLOW;
            } else if (*length >= needed) {
                // Characters outside ASCII become question marks, so each WCHAR gives exactly one
                // byte and the needed size holds for any text.
                for (ULONG i = 0; i < chars; ++i) {
                    out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
                }
                out[chars] = 0;
            } else {
                // Unlike the default name, a device name is not cut: nothing is copied, and the
                // needed length goes back with the error.
                status = STATUS_BUFFER_TOO_SMALL;
            }
            *length = needed;
        }
        // Reached whether the request succeeded or failed, so the reply buffer is freed on both
        // paths.
        ExFreePoolWithTag(reply, kUsbStringTag);
        return status;
    });
}

NTSTATUS CUsbAudioDevice::GetChannels(PFILE_OBJECT fileObject, PVOID buffer, ULONG length) {
    PAGED_CODE();
    // Exactly four words are expected, and they are written only if the walk over the engines
    // succeeds.
    return WithAsioClient(fileObject, length == 16 && buffer != nullptr, [&](AsioClientRecord&) -> NTSTATUS {
        ULONG engines = 0, outputs = 0, inputs = 0;
        bool any = false;
        NTSTATUS status = VisitAsioEngines(
            [&](PSTREAMENGINE engine) {
                // Counts ASIO engines only. Engine type 0 adds to the outputs and any other type
                // to the inputs, with PCM channel counts even if the client is in DSD mode.
                ++engines;
                (engine->GetEngineType() == 0 ? outputs : inputs) += AsioEngineChannels(engine, kAsioModePcm);
                return true;
            },
            &any);
        if (NT_SUCCESS(status)) {
            PutWords(buffer, {engines, outputs, inputs, 0});
        }
        return status;
    });
}

NTSTATUS CUsbAudioDevice::GetChannelInfo(PFILE_OBJECT fileObject, PVOID buffer, ULONG length) {
    PAGED_CODE();
    const bool arguments = length == sizeof(AsioChannelInfo) && buffer != nullptr;
    return WithAsioClient(fileObject, arguments, [&](AsioClientRecord& client) -> NTSTATUS {
        // The buffer carries the question as well as the answer: isInput and channel are read from
        // it, the other fields are written.
        auto* info = static_cast<AsioChannelInfo*>(buffer);
        info->group = 0;
        const ULONG direction = info->isInput != 0 ? 1 : 0;
        // The cast turns a negative index into a very large number, which a single comparison then
        // treats as out of range.
        const ULONG channel = static_cast<ULONG>(info->channel);
        // The engine of the direction whose channels hold the client's channel index.
        ULONG total = 0;
        PSTREAMENGINE found = nullptr;
        bool anyAsio = false;
        NTSTATUS status = VisitAsioEngines(
            [&](PSTREAMENGINE engine) {
                if (engine->GetEngineType() == direction) {
                    const ULONG channels = AsioEngineChannels(engine, client.Mode);
                    // Channels are numbered through all engines of one direction. With engines of
                    // 2 and 4 channels, index 3 passes the first, which leaves total at 2, and
                    // falls in the second because 3 < 6; its channel there is 3 - 2 = 1.
                    if (channel < total + channels) {
                        found = engine;
                        return false;
                    }
                    total += channels;
                }
                return true;
            },
            &anyAsio);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (found == nullptr) {
            return anyAsio ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        }
        auto* name = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kEngineNameBytes, kUsbDeviceTag));
        if (name == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        found->GetName(name);
        // Ends the name inside its allocation before it is printed as a string.
        name[kEngineNameBytes / sizeof(WCHAR) - 1] = 0;
        WCHAR wide[64] = {};
        // The number is the channel within its engine and starts at 0: index 3 of the example
        // above ends in _01 ch.
        RtlStringCbPrintfW(wide, sizeof(wide), u"%ws_%02d ch", name, static_cast<int>(channel - total));
        ExFreePoolWithTag(name, kUsbDeviceTag);
        std::memset(info->name, 0, sizeof(info->name));
        // Stops one short of the field, whose bytes were cleared before, so the name stays
        // null-terminated even when it is cut.
        for (ULONG c = 0; c + 1 < sizeof(info->name) && wide[c] != 0; ++c) {
            info->name[c] = wide[c] < 0x80 ? static_cast<char>(wide[c]) : '?';
        }
        // The flag belongs to the device, so each channel shows the same state to whichever client
        // asks.
        info->isActive = OwnedFlag != 0 ? 1 : 0;
        info->sampleType = client.Mode == kAsioModeDsd ? kAsioSampleDsd : AsioDefaultBitDepth;
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetSampleTypes(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) {
    PAGED_CODE();
    return WithAsioClient(fileObject, length != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        // Starts with all types allowed and lets each engine strike out what it lacks, which
        // leaves the types common to all ASIO engines. If one offers 16 and 24 bits and another 24
        // and 32 bits, only 24 remains.
        bool available[5] = {true, true, true, true, true};
        bool anyAsio = false;
        NTSTATUS status = VisitAsioEngines(
            [&](PSTREAMENGINE engine) {
                bool has[5] = {};
                for (ULONG f = 0, count = engine->GetFormatCount(); f < count; ++f) {
                    WAVEFORMATEXTENSIBLE format{};
                    // The codes are PCM sample types (DSD is type 33, by mode): a raw-data setting
                    // of 32-bit subslots would offer 18, which no PCM format creates buffers for.
                    if (!NT_SUCCESS(engine->GetFormat(f, &format)) || !IsPcmFormat(format)) {
                        continue;
                    }
                    const ULONG type = SampleTypeOf(format);
                    for (ULONG t = 0; t < 5; ++t) {
                        // Gathers what one engine offers over all its PCM formats. It must be
                        // complete before it narrows the common list, because a single format has
                        // only one type.
                        has[t] = has[t] || kSampleTypeOrder[t] == type;
                    }
                }
                for (ULONG t = 0; t < 5; ++t) {
                    available[t] = available[t] && has[t];
                }
                return true;
            },
            &anyAsio);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ULONG count = 0;
        for (bool a : available) {
            count += a ? 1 : 0;
        }
        // Two leading words, the current type and the count, and then one word per type: three
        // types need 8 + 4 * 3 = 20 bytes.
        const ULONG needed = 8 + 4 * count;
        // A null buffer with length 0 asks for the size; with any other length it is an error.
        if (buffer == nullptr) {
            if (*length != 0) {
                return STATUS_INVALID_PARAMETER;
            }
            *length = needed;
            return anyAsio ? STATUS_BUFFER_OVERFLOW : STATUS_INVALID_PARAMETER;
        }
        // The answer is written only whole.
        if (*length < needed) {
            *length = needed;
            return STATUS_BUFFER_TOO_SMALL;
        }
        auto* out = static_cast<PULONG>(buffer);
        // The type chosen last, which may differ from the default that GetChannelInfo reports
        // until the active client goes.
        out[0] = AsioLastBitDepth;
        out[1] = count;
        ULONG at = 2;
        for (ULONG t = 0; t < 5; ++t) {
            if (available[t]) {
                out[at++] = kSampleTypeOrder[t];
            }
        }
        // The type of buffers that exist stays theirs.
        if (client.HasBuffers == 0) {
            client.SampleType = AsioLastBitDepth;
        }
        *length = needed;
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetLatencyTable(PFILE_OBJECT fileObject, PVOID buffer, PULONG length) {
    PAGED_CODE();
    return WithAsioClient(fileObject, length != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        // The current index and the count come first, then the whole table. The copy below takes
        // the full size of kAsioLatencyMs, so that array and kAsioLatencyCount must stay in step.
        constexpr ULONG kTableBytes = 4 * (2 + kAsioLatencyCount);
        if (buffer == nullptr) {
            if (*length != 0) {
                return STATUS_INVALID_PARAMETER;
            }
            *length = kTableBytes;
            return STATUS_BUFFER_OVERFLOW;
        }
        if (*length < kTableBytes) {
            // Here a short buffer leaves the length untouched, whereas GetSampleTypes reports the
            // needed one.
            return STATUS_BUFFER_TOO_SMALL;
        }
        // Brings the record up to the device-wide latency, which another client may have changed
        // since.
        client.LatencyIndex = AsioLatency;
        auto* out = static_cast<PULONG>(buffer);
        out[0] = AsioLatency;
        out[1] = kAsioLatencyCount;
        std::memcpy(out + 2, kAsioLatencyMs, sizeof(kAsioLatencyMs));
        *length = kTableBytes;
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetOwnedFlag(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord&) -> NTSTATUS {
        PutWords(buffer, {OwnedFlag});
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetMode(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        PutWords(buffer, {client.Mode});
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetSampleRate(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord&) -> NTSTATUS {
        // Reports the device-wide rate, not the one in the record. The two differ when
        // SetSampleRate is called while the client has buffers.
        PutWords(buffer, {AsioSampleRate});
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetLatencies(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        client.LatencyIndex = AsioLatency;
        const ULONG l = LatencyMs(client.LatencyIndex);
        const ULONG r = client.SampleRate;
        ULONG input = 0;
        ULONG output = 0;
        if (client.Mode != kAsioModeDsd) {
            // PCM frames in the latency time, with the rate cut to whole thousands: 48000 at 10 ms
            // gives 480 in and 960 out, and 44100 counts as 44 per ms.
            input = r / 1000 * l;
            output = 2 * input;
        } else if (r < kAsioDsdMinimumRate) {
            input = l * 2816;
            output = l * 5632;
        } else if (r % 44100 == 0) {
            // The multiple of 44100 is taken first and then scaled by 44 per ms: 5644800 at 2 ms
            // gives 2 * 128 * 44 = 11264 in and twice as much out.
            input = l * (r / 44100) * 44;
            output = l * (r / 44100) * 88;
        } else {
            input = l * (r / 48000) * 48;
            output = l * (r / 48000) * 96;
        }
        PutWords(buffer, {input, output});
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::GetBufferSize(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        client.LatencyIndex = AsioLatency;
        const ULONG r = client.SampleRate;
        if (client.Mode != kAsioModeDsd) {
            const ULONG k = r / 1000;
            // The first two words span 4 to 50 ms, the third is the chosen latency and the last is
            // a step of 1. At 48000 and 10 ms this gives 192, 2400, 480 and 1.
            PutWords(buffer, {4 * k, 50 * k, LatencyMs(client.LatencyIndex) * k, 1});
            return STATUS_SUCCESS;
        }
        ULONG base = 0;
        ULONG m = 0;
        // Picks the rate family and the multiple. A rate that belongs to neither is refused here,
        // although GetLatencies still works out an answer for it.
        if (r >= kAsioDsdMinimumRate && r % 44100 == 0) {
            base = 44;
            m = r / 44100;
        } else if (r >= kAsioDsdMinimumRate && r % 48000 == 0) {
            base = 48;
            m = r / 48000;
        } else {
            return STATUS_INVALID_PARAMETER;
        }
        // In DSD mode the first latency entry is not used; index 0 is treated as 1.
        const ULONG index = client.LatencyIndex < 1 ? 1 : client.LatencyIndex;
        // For 2822400, m is 64 and base 44, so the range runs from 6 * 2816 = 16896 to 50 * 2816 =
        // 140800. The last word is m, and the other three are multiples of it.
        PutWords(buffer, {6 * m * base, 50 * m * base, LatencyMs(index) * m * base, m});
        return STATUS_SUCCESS;
    });
}

// --- Events -------------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::SetNotifyEvent(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        // A client holds one notify event at a time and must release it before it can set another;
        // overwriting the field would lose the reference.
        if (client.NotifyEvent != nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // A 32-bit client's handle is the first word.
        HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(*static_cast<const ULONG*>(buffer)));
        PVOID event = nullptr;
        // The handle belongs to the calling process, so this must run in its context. UserMode
        // makes the system check the handle's type and access as for any user request.
        NTSTATUS status =
            ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
        if (NT_SUCCESS(status)) {
            // The reference is kept with the record until ReleaseNotifyEvent or CloseAsioClient
            // drops it. The client may close its handle in the meantime.
            client.NotifyEvent = static_cast<PKEVENT>(event);
        }
        return status;
    });
}

NTSTATUS CUsbAudioDevice::ReleaseNotifyEvent(PFILE_OBJECT fileObject) {
    PAGED_CODE();
    return WithAsioClient(fileObject, true, [&](AsioClientRecord& client) -> NTSTATUS {
        if (client.NotifyEvent == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        PVOID* slot = reinterpret_cast<PVOID*>(&client.NotifyEvent);
        // The field is emptied before the reference is dropped, so the record never points to an
        // event it no longer holds.
        PKEVENT event = static_cast<PKEVENT>(InterlockedExchangePointer(slot, nullptr));
        ObDereferenceObject(event);
        return STATUS_SUCCESS;
    });
}

// --- Settings -----------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::SetSampleType(PFILE_OBJECT fileObject, ULONG sampleType) {
    PAGED_CODE();
    return WithAsioClient(fileObject, true, [&](AsioClientRecord& client) -> NTSTATUS {
        // The rings were laid out for the type of the buffers.
        if (client.HasBuffers != 0) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        client.SampleType = sampleType;
        // Only the last choice changes here. The default and the registry copy follow in cleanup
        // or close.
        AsioLastBitDepth = sampleType;
        NotifyAsioClients();
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::SetLatency(PFILE_OBJECT fileObject, ULONG index) {
    PAGED_CODE();
    // An index outside the table would be read past its end by every later request.
    return WithAsioClient(fileObject, index < kAsioLatencyCount, [&](AsioClientRecord& client) -> NTSTATUS {
        // The device-wide value and the registry copy change at once, even if the client has
        // buffers. Other records pick up the new index at their next latency or buffer size
        // request.
        client.LatencyIndex = index;
        AsioLatency = index;
        AccessSetting(deviceObject, kSettingWrite, &AsioLatency, sizeof(ULONG), u"ASIOMLDataLatency");
        NotifyAsioClients();
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::CanSampleRate(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        const ULONG rate = *static_cast<const ULONG*>(buffer);
        // Succeeds only if each ASIO engine has a format for the rate in the client's own mode, so
        // the same rate can get different answers in PCM and DSD mode. Nothing is changed.
        return AllAsioEngines([&](PSTREAMENGINE engine) { return AsioEngineHasRate(engine, client.Mode, rate); });
    });
}

NTSTATUS CUsbAudioDevice::SetSampleRate(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        ULONG rate = *static_cast<const ULONG*>(buffer);
        // Checked before the engines are asked, so a rate from the wrong side of the DSD threshold
        // gets STATUS_INVALID_PARAMETER and not the STATUS_UNSUCCESSFUL of an unsupported one.
        if (!RateSuitsMode(rate, client.Mode) || GetStreamEngineCount() == 0) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status =
            AllAsioEngines([&](PSTREAMENGINE engine) { return AsioEngineHasRate(engine, client.Mode, rate); });
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Existing buffers keep the rate they were made with. A client with buffers at 44100 that
        // sets 48000 keeps 44100 in its record, while the device-wide rate and the registry get
        // 48000.
        if (client.HasBuffers == 0) {
            client.SampleRate = rate;
        }
        AsioSampleRate = rate;
        AccessSetting(deviceObject, kSettingWrite, &rate, sizeof(ULONG), u"ASIOMLSampleRate");
        // Clients are signalled only when the caller has buffers, which is the case where its own
        // record did not take the new rate.
        if (client.HasBuffers != 0) {
            NotifyAsioClients();
        }
        return STATUS_SUCCESS;
    });
}

NTSTATUS CUsbAudioDevice::CanMode(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord&) -> NTSTATUS {
        if (GetStreamEngineCount() == 0) {
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG mode = *static_cast<const ULONG*>(buffer);
        // Each ASIO engine must have at least one format of the mode. An unknown mode value
        // matches none and so fails with STATUS_UNSUCCESSFUL.
        return AllAsioEngines([&](PSTREAMENGINE engine) { return AsioEngineHasMode(engine, mode); });
    });
}

NTSTATUS CUsbAudioDevice::SetMode(PFILE_OBJECT fileObject, PVOID buffer) {
    PAGED_CODE();
    return WithAsioClient(fileObject, buffer != nullptr, [&](AsioClientRecord& client) -> NTSTATUS {
        // The rings were laid out for the mode of the buffers.
        if (client.HasBuffers != 0) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        // CanMode takes the mutex again on this thread.
        NTSTATUS status = CanMode(fileObject, buffer);
        // A refused mode leaves the record as it was. An accepted one changes only the mode, so
        // the client still has to set a rate that suits it.
        if (NT_SUCCESS(status)) {
            client.Mode = *static_cast<const ULONG*>(buffer);
        }
        return status;
    });
}
