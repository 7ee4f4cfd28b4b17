// The WaveRT miniport: data ranges from the engine's formats, the two-pin filter description,
// format intersection and validation, and the stream it creates.
#include "WaveRTMiniport.h"

#include "NodeInterfaces.h"
#include "StreamEngineBase.h"
#include "TopologyMiniport.h"
#include "WaveRTStream.h"

#include <cstring>
#include <new>

namespace {

// Serves one stream engine to PortCls as a WaveRT filter. CreateWaveRTMiniport makes the object,
// and Init then has to succeed before the port can get a descriptor, an intersection or a stream.
// Init takes references on the device and engine, merges the engine's formats into data ranges,
// builds the descriptor that points at them, and composes the name. DataRangeIntersection turns a
// client range into one exact engine format, and NewStream checks the chosen format before
// building a stream. StreamCreated and StreamDeleted keep a count that blocks a second stream and
// makes the destructor wait.
constexpr ULONG kEngineNameBytes = 102;
// Both the least buffer the property accepts and the length it reports back.
constexpr ULONG kEngineInfoBytes = sizeof(EngineInfo);
constexpr ULONG kAttributeListBytes = sizeof(KSMULTIPLE_ITEM) + sizeof(KSATTRIBUTE);

// The attribute list that follows every range: the signal-processing mode, not required.
struct RangeAttributes {
    // Layout must stay header then attribute with no gap, because readers walk from the header by
    // byte offset. The assert below holds it to 8 + 24 = 32 bytes.
    KSMULTIPLE_ITEM header;
    KSATTRIBUTE mode;
};
static_assert(sizeof(RangeAttributes) == kAttributeListBytes);
// One instance serves the ranges of all miniports, so it is constant and must never be written
// through the table pointers. The header's size covers the whole list of 32 bytes, and its count
// is 1.
const RangeAttributes kRangeAttributes = {{kAttributeListBytes, 1},
                                          {sizeof(KSATTRIBUTE), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE}};

const KSDATARANGE kAnalogBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                         KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
// The pin descriptor wants non-const range pointers, hence the cast; the range itself stays
// read-only data.
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kAnalogBridgeRange)};

// Answers the engine-information property by passing the request to the device with this
// miniport's engine index. A short or absent buffer, including a size query with ValueSize 0, is
// refused without reporting the needed length.
NTSTATUS EngineInfoHandler(PPCPROPERTY_REQUEST request) {
    if (request->MajorTarget == nullptr || !(request->Verb & KSPROPERTY_TYPE_GET)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (request->ValueSize < kEngineInfoBytes || request->Value == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Cast in two steps: the class inherits IUnknown through several interfaces, so a direct
    // downcast from IUnknown would be ambiguous. Going through IMiniportWaveRT names the base that
    // the target pointer belongs to.
    auto* miniport = static_cast<CWaveRTMiniport*>(static_cast<IMiniportWaveRT*>(request->MajorTarget));
    NTSTATUS status = miniport->Device()->GetDeviceInfo(miniport->EngineIndex(), static_cast<EngineInfo*>(request->Value));
    if (NT_SUCCESS(status)) {
        // ValueSize goes back as the bytes written, which may be less than the caller's buffer.
        request->ValueSize = kEngineInfoBytes;
    }
    return status;
}

const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_DvLevel, kDvLevelEngineInfo, PCPROPERTY_ITEM_FLAG_GET, EngineInfoHandler},
};
const PCAUTOMATION_TABLE kFilterAutomation = {
    sizeof(PCPROPERTY_ITEM), sizeof(kFilterProperties) / sizeof(kFilterProperties[0]), kFilterProperties, 0, 0, nullptr,
    0, 0, nullptr, 0};

// The descriptor and its tables in one paged block.
struct FilterTables {
    // Must stay the first member: FreeAll frees the block through the address of this field, which
    // is the block's address only while the offset is zero.
    PCFILTER_DESCRIPTOR filter;
    PCPIN_DESCRIPTOR pins[2];
    PCNODE_DESCRIPTOR node;
    // Two links suffice: filter pin to node and node to the other filter pin.
    PCCONNECTION_DESCRIPTOR connections[2];
    GUID categories[4];
};

// The signal-processing mode attribute list of a data format: only that attribute is allowed.
NTSTATUS CheckFormatAttributes(const KSMULTIPLE_ITEM* list) {
    if (list->Size < sizeof(KSMULTIPLE_ITEM)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG offset = sizeof(KSMULTIPLE_ITEM);
    const auto* base = reinterpret_cast<const BYTE*>(list);
    for (ULONG i = 0; i < list->Count; ++i) {
        // The subtraction cannot wrap: offset starts at 8 with Size at least 8, and the loop ends
        // once offset passes Size. With Size 48 and Count 2, a first item of 40 bytes leaves 0
        // bytes, so the second is refused here.
        if (list->Size - offset < sizeof(KSATTRIBUTE)) {
            return STATUS_INVALID_PARAMETER;
        }
        const auto* attribute = reinterpret_cast<const KSATTRIBUTE*>(base + offset);
        if (attribute->Size < sizeof(KSATTRIBUTE) || attribute->Size > list->Size - offset) {
            return STATUS_INVALID_PARAMETER;
        }
        // The identifier is tested before the longer length below, so a foreign attribute yields
        // STATUS_NOT_SUPPORTED and a truncated mode attribute STATUS_INVALID_PARAMETER.
        if (!(attribute->Attribute == KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE)) {
            return STATUS_NOT_SUPPORTED;
        }
        if (attribute->Size < sizeof(KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE)) {
            return STATUS_INVALID_PARAMETER;
        }
        // Items start on 8-byte boundaries, so a size of 41 advances by 48. The padding of a last
        // item may lie beyond the list, which is why passing the end stops the walk instead of
        // failing it.
        offset += (attribute->Size + 7) & ~7u;
        if (offset > list->Size) {
            break;
        }
    }
    return STATUS_SUCCESS;
}

// The wave format's own consistency: size for its tag, no zero field, block align and byte rate.
NTSTATUS CheckWaveFormat(const WAVEFORMATEX* wave, ULONG available) {
    if (sizeof(WAVEFORMATEX) + wave->cbSize > available) {
        return STATUS_INVALID_PARAMETER;
    }
    // Together with the check above, an extensible format in 40 available bytes must have cbSize
    // of exactly 22: less fails here, more fails there.
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        (wave->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) ||
         available < sizeof(WAVEFORMATEXTENSIBLE))) {
        return STATUS_INVALID_PARAMETER;
    }
    // Containers must be whole bytes, so the division below is exact. A 20-bit sample is expressed
    // as 20 valid bits in a 24- or 32-bit container.
    if (wave->nChannels == 0 || wave->nSamplesPerSec == 0 || wave->wBitsPerSample == 0 ||
        wave->wBitsPerSample % 8 != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Two channels of 24 bits give 2 * 3 = 6 bytes a frame, and at 48000 Hz the byte rate must be
    // 288000.
    const ULONG align = static_cast<ULONG>(wave->nChannels) * (wave->wBitsPerSample / 8);
    // The product is taken in 64 bits because 32 bits could wrap to a plausible value: 32 bytes *
    // 134217729 Hz would come out as 32.
    if (wave->nBlockAlign != align ||
        static_cast<ULONGLONG>(wave->nAvgBytesPerSec) != static_cast<ULONGLONG>(align) * wave->nSamplesPerSec) {
        return STATUS_INVALID_PARAMETER;
    }
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave);
        // Only the extensible form carries a valid-bit count, which has to fit its container: 24
        // in 32 passes, 32 in 24 does not.
        const WORD valid = extensible->Samples.wValidBitsPerSample;
        if (valid == 0 || valid > wave->wBitsPerSample) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

} // namespace

// The static lives inside the function, so every caller shares one mutex and can reach it only
// through this call.
CMutexLock& AdapterDeviceMutex() {
    static CMutexLock mutex;
    return mutex;
}

// Accepts three exact sizes, then checks the wave format, the engine's support and the attributes
// in that order. The result is built in a local and stored only at the end, so a failure leaves
// the caller's output untouched. A null engine skips the support check.
NTSTATUS ValidateDataFormat(PKSDATAFORMAT dataFormat, PSTREAMENGINE engine, WaveRTFormat* out) {
    if (dataFormat == nullptr || out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG size = dataFormat->FormatSize;
    if (size < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) || !(dataFormat->MajorFormat == KSDATAFORMAT_TYPE_AUDIO)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG offset = 0;
    // With a 64-byte header the accepted sizes are 82 and 104, and 90 where 8 more bytes precede
    // the wave format. The offset decides how much CheckWaveFormat may read: 18 or 40 bytes.
    if (size == sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) || size == sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE)) {
        offset = sizeof(KSDATAFORMAT);
    } else if (size == sizeof(KSDATAFORMAT) + 8 + sizeof(WAVEFORMATEX)) {
        offset = sizeof(KSDATAFORMAT) + 8;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const BYTE*>(dataFormat) + offset);
    NTSTATUS status = CheckWaveFormat(wave, size - offset);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WaveRTFormat format{};
    // A plain format in a 104-byte block keeps just its first 18 bytes. The rest of the zeroed
    // structure stays zero, and cbSize is cleared below so that it does not announce bytes that
    // were dropped.
    format.waveBytes = wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    std::memcpy(&format.wave, wave, format.waveBytes);
    if (wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        format.wave.Format.cbSize = 0;
    }
    if (engine != nullptr) {
        // The engine gets a copy, so whatever it might change in the probe does not reach the
        // answer. Its own failure status is replaced by STATUS_INVALID_PARAMETER.
        WAVEFORMATEXTENSIBLE probe = format.wave;
        if (!NT_SUCCESS(engine->CheckFormat(&probe))) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (dataFormat->Flags & KSDATAFORMAT_ATTRIBUTES) {
        // The attribute list lies after the format, outside FormatSize, on the next 8-byte
        // boundary: size 82 puts it at 88, while 104 is already aligned.
        const ULONG at = (size + 7) & ~7u;
        status = CheckFormatAttributes(
            reinterpret_cast<const KSMULTIPLE_ITEM*>(reinterpret_cast<const BYTE*>(dataFormat) + at));
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    *out = format;
    return STATUS_SUCCESS;
}

// The new object starts without a reference; the query at the end adds the one that the caller
// owns and must release.
NTSTATUS CreateWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                              ULONG engineIndex) {
    if (unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unknown = nullptr;
    auto* miniport = new (poolType, kWaveRTMiniportTag) CWaveRTMiniport(outerUnknown, engineIndex);
    if (miniport == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return miniport->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
}

CWaveRTMiniport::CWaveRTMiniport(PUNKNOWN outerUnknown, ULONG engineIndex)
    : CUnknown(outerUnknown), enginePosition(engineIndex) {
    // Starts signalled to agree with a stream count of zero. It is a notification event, so it
    // stays signalled until StreamCreated clears it.
    KeInitializeEvent(&noStreamEvent, NotificationEvent, TRUE);
}

CWaveRTMiniport::~CWaveRTMiniport() {
    // The mutex is held through the wait, so StreamDeleted, which ends that wait, must never take
    // it or the teardown would deadlock.
    CMutexLock& mutex = AdapterDeviceMutex();
    mutex.Lock();
    // The count decides and the event only wakes the thread, so the count is read again after each
    // wait.
    while (InterlockedCompareExchange(&streamCount, 0, 0) != 0) {
        KeWaitForSingleObject(&noStreamEvent, Executive, KernelMode, FALSE, nullptr);
    }
    port = nullptr;
    FreeAll();
    mutex.Unlock();
}

// Copes with a partly built miniport, as Init calls it on failure and the destructor calls it
// later. Pointers are cleared as they go, so a second call does nothing. The descriptor goes
// before the range table it points to, and the table before the ranges.
void CWaveRTMiniport::FreeAll() {
    if (filterDescriptor != nullptr) {
        ExFreePoolWithTag(filterDescriptor, kWaveRTMiniportTag);
        filterDescriptor = nullptr;
    }
    if (dataRangeTable != nullptr) {
        ExFreePoolWithTag(dataRangeTable, kWaveRTMiniportTag);
        dataRangeTable = nullptr;
    }
    if (dataRanges != nullptr) {
        ExFreePoolWithTag(dataRanges, kWaveRTMiniportTag);
        dataRanges = nullptr;
    }
    // Reset with the array: DataRange would otherwise index a null pointer, and another Init would
    // append after stale entries.
    rangeCount = 0;
    if (filterName != nullptr) {
        ExFreePoolWithTag(filterName, kWaveRTMiniportTag);
        filterName = nullptr;
    }
    if (engine != nullptr) {
        engine->Release();
        engine = nullptr;
    }
    if (device != nullptr) {
        device->Release();
        device = nullptr;
    }
}

// Each interface is cast explicitly because the bases sit at different addresses within the
// object; returning a bare this pointer would hand out the wrong vtable.
NTSTATUS CWaveRTMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID answer = nullptr;
    if (iid == IID_IUnknown) {
        // IUnknown goes to the base class, which answers with the non-delegating unknown that an
        // aggregating owner needs, and does its own reference counting.
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    if (iid == IID_IMiniport || iid == IID_IMiniportWaveRT) {
        answer = static_cast<IMiniportWaveRT*>(this);
    } else if (iid == IID_IMiniportAudioSignalProcessing) {
        answer = static_cast<IMiniportAudioSignalProcessing*>(this);
    } else if (iid == IID_IMiniportPrivate) {
        answer = static_cast<IMiniportPrivate*>(this);
    } else if (iid == IID_IPowerNotify) {
        answer = static_cast<IPowerNotify*>(this);
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    *object = answer;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// The descriptor remains the miniport's property and is valid until FreeAll. Before a successful
// Init there is none, and the call fails.
NTSTATUS CWaveRTMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
    if (description == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *description = filterDescriptor;
    return filterDescriptor != nullptr ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

// Each step runs only if the earlier ones succeeded, and the single exit undoes everything. After
// a failure the object is back in its empty state, so Init may be called again.
NTSTATUS CWaveRTMiniport::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVERT newPort) {
    PAGED_CODE();
    if (newPort == nullptr || unknownAdapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A descriptor survives only a successful Init, so its presence marks a second call, which
    // would otherwise leak the tables and references.
    if (filterDescriptor != nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    port = newPort;
    powerState = PowerDeviceD0;
    NTSTATUS status = unknownAdapter->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&device));
    if (!NT_SUCCESS(status)) {
        // Cleared so that FreeAll does not release a pointer the failed query may have left
        // behind.
        device = nullptr;
    }
    if (NT_SUCCESS(status)) {
        PSTREAMENGINE found = nullptr;
        status = device->GetStreamEngine(enginePosition, &found);
        if (NT_SUCCESS(status) && found == nullptr) {
            status = STATUS_UNSUCCESSFUL;
        }
        if (NT_SUCCESS(status)) {
            // This is the miniport's own reference, given back in FreeAll.
            found->AddRef();
            engine = found;
        }
    }
    if (NT_SUCCESS(status)) {
        // Ranges come first because the descriptor stores the table pointer and the range count.
        status = BuildDataRanges();
    }
    if (NT_SUCCESS(status)) {
        status = BuildFilterDescriptor();
    }
    PWSTR engineName = nullptr;
    if (NT_SUCCESS(status)) {
        filterName = static_cast<PWSTR>(
            AllocateZeroedPool(PagedPool, (kWaveRTFilterNameChars + 1) * sizeof(WCHAR), kWaveRTMiniportTag));
        // GetName is given no length, so this buffer must hold its longest name. 102 bytes are 50
        // characters and a terminator; with the 4 of the suffix that makes 54, exactly
        // kWaveRTFilterNameChars.
        engineName = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kEngineNameBytes, kWaveRTMiniportTag));
        status = filterName != nullptr && engineName != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        status = engine->GetName(engineName);
    }
    if (NT_SUCCESS(status)) {
        RtlStringCchPrintfW(filterName, kWaveRTFilterNameChars + 1, u"%s%s", engineName, u"Wave");
    }
    if (engineName != nullptr) {
        ExFreePoolWithTag(engineName, kWaveRTMiniportTag);
    }
    if (!NT_SUCCESS(status)) {
        FreeAll();
        port = nullptr;
    }
    return status;
}

// Makes one range for each subformat by widening it over the engine's formats. Stereo 16-bit at
// 44100 Hz and 8 channels of 24 bits at 192000 Hz merge into up to 8 channels, 16 to 24 bits,
// 44100 to 192000 Hz. The range therefore also covers combinations the engine lacks, which is why
// the intersection looks up a real format.
NTSTATUS CWaveRTMiniport::BuildDataRanges() {
    const ULONG formatCount = engine->GetFormatCount();
    if (formatCount == 0) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    // Sized for the worst case, in which no two formats share a subformat; rangeCount tells how
    // many entries are filled.
    dataRanges = static_cast<KSDATARANGE_AUDIO*>(
        AllocateZeroedPool(PagedPool, formatCount * sizeof(KSDATARANGE_AUDIO), kWaveRTMiniportTag));
    if (dataRanges == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < formatCount; ++i) {
        WAVEFORMATEXTENSIBLE format{};
        if (!NT_SUCCESS(engine->GetFormat(i, &format))) {
            continue;
        }
        // Raw-data formats get no range, and so the intersection never offers them.
        if (format.SubFormat == RawDataSubFormat) {
            continue;
        }
        // Ranges are expressed in valid bits, not container bits: 24 valid bits in a 32-bit
        // container count as 24. FindEngineFormat compares the same field.
        const ULONG bits = format.Samples.wValidBitsPerSample;
        const ULONG rate = format.Format.nSamplesPerSec;
        KSDATARANGE_AUDIO* range = nullptr;
        for (ULONG r = 0; r < rangeCount; ++r) {
            if (dataRanges[r].DataRange.SubFormat == format.SubFormat) {
                range = &dataRanges[r];
            }
        }
        if (range != nullptr) {
            range->MaximumChannels = range->MaximumChannels > format.Format.nChannels ? range->MaximumChannels
                                                                                      : format.Format.nChannels;
            range->MinimumSampleFrequency = rate < range->MinimumSampleFrequency ? rate : range->MinimumSampleFrequency;
            range->MaximumSampleFrequency = rate > range->MaximumSampleFrequency ? rate : range->MaximumSampleFrequency;
            range->MinimumBitsPerSample = bits < range->MinimumBitsPerSample ? bits : range->MinimumBitsPerSample;
            range->MaximumBitsPerSample = bits > range->MaximumBitsPerSample ? bits : range->MaximumBitsPerSample;
            continue;
        }
        range = &dataRanges[rangeCount++];
        range->DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
        // Announces that the next table entry is this range's attribute list, so the flag and the
        // pairing built below must change together.
        range->DataRange.Flags = KSDATARANGE_ATTRIBUTES;
        range->DataRange.SampleSize = 0;
        range->DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        range->DataRange.SubFormat = format.SubFormat;
        range->DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        range->MaximumChannels = format.Format.nChannels;
        range->MinimumBitsPerSample = range->MaximumBitsPerSample = bits;
        range->MinimumSampleFrequency = range->MaximumSampleFrequency = rate;
    }
    // The engine may have formats and still end here, if all were unreadable or raw data.
    if (rangeCount == 0) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    dataRangeTable = static_cast<PKSDATARANGE*>(
        AllocateZeroedPool(PagedPool, 2 * rangeCount * sizeof(PKSDATARANGE), kWaveRTMiniportTag));
    if (dataRangeTable == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG r = 0; r < rangeCount; ++r) {
        // Ranges take the even entries and their attribute lists the odd ones, so three ranges
        // fill six entries.
        dataRangeTable[2 * r] = &dataRanges[r].DataRange;
        dataRangeTable[2 * r + 1] = reinterpret_cast<PKSDATARANGE>(const_cast<RangeAttributes*>(&kRangeAttributes));
    }
    return STATUS_SUCCESS;
}

// Fills one zeroed block, so fields not set here stay zero or null. It is published in
// filterDescriptor only once complete, and FreeAll owns it from then on.
NTSTATUS CWaveRTMiniport::BuildFilterDescriptor() {
    auto* tables = static_cast<FilterTables*>(AllocateZeroedPool(PagedPool, sizeof(FilterTables), kWaveRTMiniportTag));
    if (tables == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Engine type 0 is render; any other value is handled as capture.
    const bool render = engine->GetEngineType() == 0;

    PCPIN_DESCRIPTOR& streaming = tables->pins[kWaveRTStreamingPin];
    streaming.MaxGlobalInstanceCount = 1;
    streaming.MaxFilterInstanceCount = 1;
    // Counts table entries, attribute lists included, hence twice the number of ranges.
    streaming.KsPinDescriptor.DataRangesCount = 2 * rangeCount;
    streaming.KsPinDescriptor.DataRanges = dataRangeTable;
    streaming.KsPinDescriptor.DataFlow = render ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    streaming.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    streaming.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;

    PCPIN_DESCRIPTOR& bridge = tables->pins[kWaveRTBridgePin];
    bridge.KsPinDescriptor.DataRangesCount = 1;
    bridge.KsPinDescriptor.DataRanges = kBridgeRanges;
    bridge.KsPinDescriptor.DataFlow = render ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    // The bridge is a fixed link to another filter: it takes no connections from clients, and its
    // instance counts stay zero.
    bridge.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    bridge.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;

    tables->node.Type = render ? (engine->GetTerminalPinType() == kPinTypeSpdif ? &KSNODETYPE_SPDIF_INTERFACE
                                                                                 : &KSNODETYPE_DAC)
                               : &KSNODETYPE_ADC;
    // A connection reads from node, from pin, to node, to pin, and PCFILTER_NODE stands for the
    // filter itself. Data enters node 0 at its pin 1 and leaves at its pin 0 in both directions;
    // only the filter pins swap.
    if (render) {
        tables->connections[0] = {PCFILTER_NODE, kWaveRTStreamingPin, 0, 1};
        tables->connections[1] = {0, 0, PCFILTER_NODE, kWaveRTBridgePin};
    } else {
        tables->connections[0] = {PCFILTER_NODE, kWaveRTBridgePin, 0, 1};
        tables->connections[1] = {0, 0, PCFILTER_NODE, kWaveRTStreamingPin};
    }
    tables->categories[0] = KSCATEGORY_AUDIO;
    tables->categories[1] = render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE;
    tables->categories[2] = KSCATEGORY_REALTIME;
    tables->categories[3] = DVEnumPrivateInterface;

    PCFILTER_DESCRIPTOR& filter = tables->filter;
    filter.AutomationTable = &kFilterAutomation;
    filter.PinSize = sizeof(PCPIN_DESCRIPTOR);
    filter.PinCount = 2;
    filter.Pins = tables->pins;
    filter.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    filter.NodeCount = 1;
    filter.Nodes = &tables->node;
    filter.ConnectionCount = 2;
    filter.Connections = tables->connections;
    filter.CategoryCount = 4;
    filter.Categories = tables->categories;
    filterDescriptor = &tables->filter;
    return STATUS_SUCCESS;
}

// Needs an exact match in all four values and takes the first one in engine order. The caller
// receives the engine's complete format, with the container size and channel mask that a range
// cannot express.
bool CWaveRTMiniport::FindEngineFormat(ULONG channels, ULONG rate, ULONG validBits, const GUID& subFormat,
                                       WAVEFORMATEXTENSIBLE* format) {
    const ULONG count = engine->GetFormatCount();
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE candidate{};
        if (NT_SUCCESS(engine->GetFormat(i, &candidate)) && candidate.Format.nChannels == channels &&
            candidate.Format.nSamplesPerSec == rate && candidate.Samples.wValidBitsPerSample == validBits &&
            candidate.SubFormat == subFormat) {
            *format = candidate;
            return true;
        }
    }
    return false;
}

// Picks the highest values common to both ranges and answers with the engine format that has
// exactly those. No lower combination is tried: if the top one is not an engine format, the result
// is STATUS_NO_MATCH.
NTSTATUS CWaveRTMiniport::DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                                ULONG outputLength, PVOID resultFormat, PULONG resultLength) {
    PAGED_CODE();
    if (clientRange == nullptr || ownRange == nullptr || resultLength == nullptr || engine == nullptr ||
        pinId != kWaveRTStreamingPin) {
        return STATUS_NO_MATCH;
    }
    // The size is tested before the subformat is read. An attribute list from the range table,
    // whose first field says 32, fails here instead of being read past its end.
    if (!(clientRange->MajorFormat == KSDATAFORMAT_TYPE_AUDIO) ||
        ownRange->FormatSize < sizeof(KSDATARANGE_AUDIO) || !(clientRange->SubFormat == ownRange->SubFormat)) {
        return STATUS_NO_MATCH;
    }
    bool known = false;
    for (ULONG r = 0; r < rangeCount; ++r) {
        known = known || dataRanges[r].DataRange.SubFormat == clientRange->SubFormat;
    }
    if (!known) {
        return STATUS_NO_MATCH;
    }
    if (clientRange->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
        return STATUS_NOT_SUPPORTED;
    }
    // A size query is answered with 104 bytes before the ranges are compared, so getting a length
    // does not promise a match.
    if (outputLength == 0) {
        *resultLength = kWaveRTFormatBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outputLength < kWaveRTFormatBytes || resultFormat == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const auto* own = reinterpret_cast<const KSDATARANGE_AUDIO*>(ownRange);
    KSDATAFORMAT header{};
    ULONG channels = 0;
    ULONG rate = 0;
    ULONG bits = 0;
    // A null specifier means the client gave no audio limits, so its range is not read beyond the
    // common header and the filter's own maxima are used.
    bool wildcard = clientRange->Specifier == GUID_NULL;
    if (wildcard) {
        header = own->DataRange;
        channels = own->MaximumChannels;
        rate = own->MaximumSampleFrequency;
        bits = own->MaximumBitsPerSample;
    } else {
        if (clientRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
            return STATUS_INVALID_PARAMETER;
        }
        const auto* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(clientRange);
        // Two intervals are disjoint when one starts above the other's end. A client asking for
        // 8000 to 32000 Hz against 44100 to 192000 Hz fails here.
        if (client->MinimumSampleFrequency > own->MaximumSampleFrequency ||
            own->MinimumSampleFrequency > client->MaximumSampleFrequency ||
            client->MinimumBitsPerSample > own->MaximumBitsPerSample ||
            own->MinimumBitsPerSample > client->MaximumBitsPerSample) {
            return STATUS_NO_MATCH;
        }
        header = client->DataRange;
        header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        // Taking the smaller maximum stays inside both ranges. A client limited to 2 channels,
        // 96000 Hz and 24 bits against 8, 192000 and 32 yields 2, 96000 and 24.
        channels = client->MaximumChannels < own->MaximumChannels ? client->MaximumChannels : own->MaximumChannels;
        rate = client->MaximumSampleFrequency < own->MaximumSampleFrequency ? client->MaximumSampleFrequency
                                                                            : own->MaximumSampleFrequency;
        bits = client->MaximumBitsPerSample < own->MaximumBitsPerSample ? client->MaximumBitsPerSample
                                                                        : own->MaximumBitsPerSample;
    }
    WAVEFORMATEXTENSIBLE matched{};
    if (!FindEngineFormat(channels, rate, bits, header.SubFormat, &matched)) {
        return STATUS_NO_MATCH;
    }
    // The header was copied from a range, so its size and flags still describe that range. An
    // attribute flag left set would promise a list that does not follow this answer.
    header.FormatSize = kWaveRTFormatBytes;
    header.Flags = 0;
    header.Reserved = 0;
    header.SampleSize = wildcard ? 0 : matched.Format.nBlockAlign;
    auto* out = static_cast<BYTE*>(resultFormat);
    std::memcpy(out, &header, sizeof(header));
    std::memcpy(out + sizeof(header), &matched, sizeof(matched));
    *resultLength = kWaveRTFormatBytes;
    return STATUS_SUCCESS;
}

// Refuses a second stream, checks the format, then lets the stream initialise itself. The caller's
// pointer is nulled early and filled only on success.
NTSTATUS CWaveRTMiniport::NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin,
                                    BOOLEAN capture, PKSDATAFORMAT dataFormat) {
    PAGED_CODE();
    if (stream == nullptr || portStream == nullptr || engine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *stream = nullptr;
    if (InterlockedCompareExchange(&streamExists, 0, 0) != 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The checked copy serves only this test; the stream's Init receives the original data format.
    WaveRTFormat format{};
    NTSTATUS status = ValidateDataFormat(dataFormat, engine, &format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* object = new (NonPagedPoolNx, kWaveRTMiniportTag) CWaveRTStream(nullptr);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Holds the object while it initialises. On success the query adds the caller's reference and
    // the release below drops this one; on failure that release removes the last reference and
    // destroys the stream.
    object->NonDelegatingAddRef();
    status = object->Init(this, portStream, pin, capture != FALSE, dataFormat, engine,
                          device != nullptr ? device->GetDeviceObject() : nullptr);
    if (NT_SUCCESS(status)) {
        status = object->NonDelegatingQueryInterface(IID_IMiniportWaveRTStream, reinterpret_cast<PVOID*>(stream));
    }
    object->NonDelegatingRelease();
    return status;
}

// Pairs with StreamDeleted, and the pairing must be exact: a missed delete would block further
// streams and hang the destructor. Only the step from 0 to 1 clears the event.
void CWaveRTMiniport::StreamCreated() {
    InterlockedExchange(&streamExists, 1);
    if (InterlockedIncrement(&streamCount) == 1) {
        KeClearEvent(&noStreamEvent);
    }
}

void CWaveRTMiniport::StreamDeleted() {
    if (InterlockedDecrement(&streamCount) == 0) {
        // Cleared before the event is set, because a waiting destructor may finish as soon as it
        // is signalled and the members are then gone.
        InterlockedExchange(&streamExists, 0);
        KeSetEvent(&noStreamEvent, IO_NO_INCREMENT, FALSE);
    }
}

NTSTATUS CWaveRTMiniport::GetDeviceDescription(PDEVICE_DESCRIPTION description) {
    if (description == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Zeroing first leaves the fields not set below, the version among them, at zero.
    std::memset(description, 0, sizeof(*description));
    description->Master = TRUE;
    description->ScatterGather = TRUE;
    description->Dma32BitAddresses = TRUE;
    description->InterfaceType = 5; // PCI bus
    // 16,777,214 bytes, two short of 16 MiB.
    description->MaximumLength = 0x00FFFFFE;
    return STATUS_SUCCESS;
}

// Follows the usual two-call pattern: null modes asks for the count, and a count of 0 with a
// buffer fails but still reports 1. The default mode is the only one offered.
NTSTATUS CWaveRTMiniport::GetModes(ULONG pin, GUID* modes, ULONG* count) {
    if (pin != kWaveRTStreamingPin) {
        return STATUS_NOT_SUPPORTED;
    }
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (modes == nullptr) {
        *count = 1;
        return STATUS_SUCCESS;
    }
    if (*count == 0) {
        *count = 1;
        return STATUS_BUFFER_TOO_SMALL;
    }
    modes[0] = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
    *count = 1;
    return STATUS_SUCCESS;
}

// Finds the terminal through which the engine's stream meets the USB side, preferring one of
// streaming type and falling back to the one the engine is linked to. It answers the unit's own
// index, not its position in the list, and leaves the output untouched if nothing is found.
NTSTATUS CWaveRTMiniport::MapTerminal(PULONG terminal) {
    if (terminal == nullptr || engine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The direction is seen from the device: playback data enters it through a source terminal,
    // and recorded data leaves through a sink terminal.
    const ULONG wanted = engine->GetEngineType() == 0 ? kNodeKindSourceTerminal : kNodeKindSinkTerminal;
    const ULONG count = engine->GetUnitCount();
    for (ULONG i = 0; i < count; ++i) {
        PUNIT unit = nullptr;
        ULONG pinType = 0;
        if (!NT_SUCCESS(engine->GetUnit(i, &unit)) || unit == nullptr || unit->GetKind() != wanted) {
            continue;
        }
        if (QueryTerminalPinType(unit, &pinType) && pinType == kPinTypeUsbStreaming) {
            *terminal = unit->GetIndex();
            return STATUS_SUCCESS;
        }
    }
    // A stream linked to a terminal of another type (the direction comes from the terminal's kind):
    // its linked terminal is the bridge.
    const auto* base = dynamic_cast<const CStreamEngineBase*>(engine);
    ULONG linked = 0;
    if (base != nullptr && base->GetStreamingTerminalNode(&linked)) {
        for (ULONG i = 0; i < count; ++i) {
            PUNIT unit = nullptr;
            // The linked index is accepted only if a unit of the wanted kind carries it, so a link
            // to a terminal of the opposite direction is not reported.
            if (NT_SUCCESS(engine->GetUnit(i, &unit)) && unit != nullptr && unit->GetKind() == wanted &&
                unit->GetIndex() == linked) {
                DbgPrint("CWaveRTMiniport::MapTerminal: the %s engine's terminal node %u is not of USB streaming type; "
                         "it is the bridge\n",
                         wanted == kNodeKindSourceTerminal ? "render" : "capture", linked);
                *terminal = linked;
                return STATUS_SUCCESS;
            }
        }
    }
    return STATUS_NOT_FOUND;
}

// Lends the miniport's own string: the caller must not free it or use it after the miniport is
// gone.
NTSTATUS CWaveRTMiniport::GetSubdeviceName(PCWSTR* name) {
    if (name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *name = filterName;
    return filterName != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CWaveRTMiniport::PowerChangeNotify(POWER_STATE state) {
    const DEVICE_POWER_STATE next = state.DeviceState;
    // Only D0 to D3 are recorded; an unspecified or out-of-range state leaves the last known one
    // in place. Nothing else happens here, and PowerState reports the stored value.
    if (next != powerState && next >= PowerDeviceD0 && next <= PowerDeviceD3) {
        powerState = next;
    }
}
