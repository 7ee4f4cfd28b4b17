// Port class's kernel-streaming side: filter and pin creation, property and event requests,
// routed to the miniports' automation tables, and port class's own pin and WaveRT properties.
#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "port_internal.h"

namespace pcmodel::detail {
namespace {

// Turns create, close and device-control IRPs into calls on a miniport and its WaveRT streams.
// Each opened file carries a KsObject in FsContext, or a KsPin for a pin, and every later request
// finds its port, stream, buffer and events through it. A filter must be opened first, since a pin
// create reaches its port through the related file object. Property requests are tried against the
// built-in answers first and then against the miniport's tables by SendProperty. Pin counts are
// shared under the port's pinsLock_ and enabled events under its eventsLock_. Close undoes what
// the other requests left on the object, in an order the stream depends on.
constexpr ULONG kStreamTag = POOL_TAG("PcRt");

// The port's IPortWaveRTStream for one pin: pages from non-paged pool described by an MDL. Pages
// the miniport never freed stay allocated, so that the leak report shows them.
class CPortStream : public CUnknown, public IPortWaveRTStream {
public:
    // The null outer unknown makes the object its own owner, so the delegating and non-delegating
    // reference calls end in the same count.
    CPortStream() : CUnknown(nullptr) {}
    ~CPortStream() override {
        for (auto& [mdl, memory] : pages_)
            IoFreeMdl(mdl);
    }
    DECLARE_STD_UNKNOWN()

    PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS, SIZE_T totalBytes) override { return Allocate(totalBytes); }
    // Both address arguments go unused: the request takes the same pool path as
    // AllocatePagesForMdl, so the two differ only in their signatures.
    PMDL AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T totalBytes) override {
        return Allocate(totalBytes);
    }
    // Only an MDL handed out by this stream and not yet freed is mapped; any other gets null
    // without being touched. The lookup compares pointers, so even a stale MDL pointer is never
    // dereferenced here.
    PVOID MapAllocatedPages(PMDL mdl, MEMORY_CACHING_TYPE cacheType) override {
        if (!pages_.count(mdl))
            return nullptr;
        return MmMapLockedPagesSpecifyCache(mdl, KernelMode, cacheType, nullptr, FALSE, NormalPagePriority);
    }
    void UnmapAllocatedPages(PVOID, PMDL) override {}
    // An MDL that is unknown or already freed is ignored, so a second call with the same pointer
    // does nothing. IoFreeMdl releases only the descriptor, so the pool block behind it, kept as
    // the map's value, is freed separately, and the entry is erased last because it supplies that
    // address.
    void FreePagesFromMdl(PMDL mdl) override {
        auto it = pages_.find(mdl);
        if (it == pages_.end())
            return;
        IoFreeMdl(mdl);
        ExFreePoolWithTag(it->second, kStreamTag);
        pages_.erase(it);
    }
    // Gives the byte count rounded up to pages, or zero for an MDL that is not in pages_. With
    // 4096-byte pages, a request for 5000 bytes was rounded to 8192 by Allocate and counts as 2.
    ULONG GetPhysicalPagesCount(PMDL mdl) override {
        return pages_.count(mdl) ? (MmGetMdlByteCount(mdl) + PAGE_SIZE - 1) / PAGE_SIZE : 0;
    }

private:
    // Common path of both allocation calls: rounds up to whole pages, clears them, describes them
    // with one MDL and records the pair in pages_, which the other methods use to recognise their
    // own MDLs. Every failure returns null with nothing left allocated.
    PMDL Allocate(SIZE_T totalBytes) {
        // The upper limit is itself a multiple of 4096, so rounding up cannot pass it and the
        // later cast to ULONG loses nothing.
        if (totalBytes == 0 || totalBytes > 0x7FFFF000)
            return nullptr;
        // Adding one less than a page and clearing the low bits rounds up: with 4096-byte pages,
        // 5000 becomes 8192, while 4096 stays 4096.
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
        // IoAllocateMdl only sets up the header. This call fills in the physical pages, which must
        // happen before the MDL is mapped or given to the miniport.
        MmBuildMdlForNonPagedPool(mdl);
        pages_[mdl] = memory;
        return mdl;
    }
    // Maps each live MDL to its pool block. An entry exists exactly as long as the pages are
    // allocated and the MDL is valid.
    std::map<PMDL, PVOID> pages_;
};

// Adds the WaveRT port stream interface to what CUnknown answers. The reference is taken before
// returning, so the caller owns one and must release it.
NTSTATUS CPortStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (iid == IID_IPortWaveRTStream) {
        *object = static_cast<IPortWaveRTStream*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// What a file object of a filter or pin stands for (its FsContext).
struct KsObject {
    // Tells whether the object is really a KsPin. Code casts down on this flag alone, and as there
    // is no virtual destructor, Close also uses it to delete through the right type.
    bool isPin = false;
    CPort* port = nullptr; // one reference
    // Pin instances per pin of the filter instance; its pins share it.
    std::shared_ptr<std::vector<ULONG>> filterPins = std::make_shared<std::vector<ULONG>>();
};

// State of one open pin. It owns a reference on the stream, the port stream and each notification
// event, all given back by Close. KsObject is its only base and sits at its start, so the
// FsContext pointer can be read as either type.
struct KsPin : KsObject {
    ULONG id = 0;
    PMINIPORTWAVERTSTREAM stream = nullptr;
    CPortStream* portStream = nullptr;
    // The last state the stream accepted, which StepState advances one step at a time. It starts
    // at stop because a new stream has not been told of any other state.
    KSSTATE state = KSSTATE_STOP;
    // The pin's one cyclic buffer, or null when there is none. Null is the test used both to allow
    // an allocation and to skip freeing.
    PMDL mdl = nullptr;
    ULONG bufferSize = 0;
    // Records which interface allocated the buffer, because FreeBuffer must give it back through
    // the matching call.
    bool withNotification = false;
    PVOID userAddress = nullptr; // the buffer's mapping into the client's process
    std::vector<PKEVENT> notifications; // referenced
    std::vector<BYTE> format;           // the connection's data format: the create's, then each one set
};

// Steps through a table by the entry size the miniport declares, not by sizeof(T), so entries that
// carry extra data after the known fields are still found at the right place. With an itemSize of
// 48, index 2 lies 96 bytes in.
template <class T> const T* Item(const T* base, ULONG itemSize, ULONG index) {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(base) + size_t(index) * itemSize);
}

// Returns null for an index past the table, which callers use to check pin numbers that come from
// a client. A declared entry size of zero means the plain descriptor size.
const PCPIN_DESCRIPTOR* PinOf(const PCFILTER_DESCRIPTOR* d, ULONG pin) {
    return pin < d->PinCount ? Item(d->Pins, d->PinSize ? d->PinSize : sizeof(PCPIN_DESCRIPTOR), pin)
                             : nullptr;
}

const PCNODE_DESCRIPTOR* NodeOf(const PCFILTER_DESCRIPTOR* d, ULONG node) {
    return node < d->NodeCount ? Item(d->Nodes, d->NodeSize ? d->NodeSize : sizeof(PCNODE_DESCRIPTOR), node)
                               : nullptr;
}

// The first entry with the same set and identifier wins. A null table counts as empty, so callers
// can pass a descriptor's AutomationTable unchecked, and entries with a null Set are passed over.
const PCPROPERTY_ITEM* FindProperty(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    if (!table)
        return nullptr;
    for (ULONG i = 0; i < table->PropertyCount; ++i) {
        const auto* item =
            Item(table->Properties, table->PropertyItemSize ? table->PropertyItemSize : sizeof(PCPROPERTY_ITEM), i);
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

// Rounds up to a multiple of 8, the spacing of ranges and attributes in kernel-streaming lists: 82
// becomes 88 and 88 stays 88.
ULONG Align8(ULONG n) {
    return (n + 7) & ~7u;
}

// A wild card on either side matches, unlike FormatMatches, where only the range may hold one,
// since a connection format has to be concrete.
bool GuidMatches(const GUID& a, const GUID& b) {
    return a == GUID_NULL || b == GUID_NULL || a == b;
}

// An attribute list (KSMULTIPLE_ITEM of 8-byte aligned KSATTRIBUTEs) lying inside size bytes.
bool ValidAttributes(const KSMULTIPLE_ITEM* list, ULONG available) {
    // The available bytes are tested first so that list->Size is read only when the header is
    // really there.
    if (available < sizeof(KSMULTIPLE_ITEM) || list->Size < sizeof(KSMULTIPLE_ITEM) || list->Size > available)
        return false;
    ULONG offset = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < list->Count; ++i) {
        if (list->Size - offset < sizeof(KSATTRIBUTE))
            return false;
        const auto* a = reinterpret_cast<const KSATTRIBUTE*>(reinterpret_cast<const BYTE*>(list) + offset);
        if (a->Size < sizeof(KSATTRIBUTE) || a->Size > list->Size - offset)
            return false;
        // The last attribute may lack its padding. In a list of Size 36 with one 28-byte
        // attribute, offset goes from 8 to 40, which is accepted. With a Count of 2 the same list
        // is refused, since Size minus offset would wrap round to a huge number on the next turn.
        offset += Align8(a->Size);
        if (offset > list->Size && i + 1 < list->Count)
            return false;
    }
    return true;
}

// Walks the list without bounds checks, so a list from a client must have passed ValidAttributes
// first. A null list simply has no attributes.
bool HasAttribute(const KSMULTIPLE_ITEM* list, const GUID& id) {
    if (!list)
        return false;
    ULONG offset = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < list->Count; ++i) {
        const auto* a = reinterpret_cast<const KSATTRIBUTE*>(reinterpret_cast<const BYTE*>(list) + offset);
        if (a->Attribute == id)
            return true;
        offset += Align8(a->Size);
    }
    return false;
}

// The pin's data ranges, each with the attribute list that follows it in the table when its
// KSDATARANGE_ATTRIBUTES flag is set (the list counts as an entry of the table).
struct RangeEntry {
    const KSDATARANGE* range;
    const KSMULTIPLE_ITEM* attributes;
};
// Pairs each range with its attribute list, so callers never take a list for a range. A table of
// three entries, a flagged range, its list and a plain range, gives two results. A flag on the
// last entry has no list to refer to and leaves attributes null.
std::vector<RangeEntry> RangesOf(const KSPIN_DESCRIPTOR& pin) {
    std::vector<RangeEntry> out;
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin.DataRanges[i];
        const KSMULTIPLE_ITEM* attributes = nullptr;
        // The increment inside the index consumes the list's entry; without it the next turn would
        // read the list as a KSDATARANGE.
        if ((range->Flags & KSDATARANGE_ATTRIBUTES) && i + 1 < pin.DataRangesCount)
            attributes = reinterpret_cast<const KSMULTIPLE_ITEM*>(pin.DataRanges[++i]);
        out.push_back({range, attributes});
    }
    return out;
}

// Port class's check of a connection format against one range: the GUIDs (wild cards in the range
// match anything), the format's size for its specifier and the attributes the range requires. The
// range's limits are left to the miniport.
bool FormatMatches(const KSDATAFORMAT* format, const KSMULTIPLE_ITEM* formatAttributes, const RangeEntry& r) {
    const KSDATARANGE* range = r.range;
    if (!(range->MajorFormat == GUID_NULL || range->MajorFormat == format->MajorFormat) ||
        !(range->SubFormat == GUID_NULL || range->SubFormat == format->SubFormat) ||
        !(range->Specifier == GUID_NULL || range->Specifier == format->Specifier))
        return false;
    if (format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        if (format->FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEX))
            return false;
        const auto* wave = &reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
        // The bytes announced by cbSize must lie inside FormatSize. A WAVEFORMATEXTENSIBLE has a
        // cbSize of 22, so it needs 64 + 18 + 22 = 104 bytes. The earlier size test has to come
        // first, because it makes cbSize itself readable.
        if (format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) + wave->cbSize)
            return false;
    }
    // Only attributes marked as required are looked for, and only when the range says it requires
    // any. Extra attributes in the format never cause a refusal.
    if ((range->Flags & KSDATARANGE_REQUIRED_ATTRIBUTES) && r.attributes) {
        ULONG offset = sizeof(KSMULTIPLE_ITEM);
        for (ULONG i = 0; i < r.attributes->Count; ++i) {
            const auto* a =
                reinterpret_cast<const KSATTRIBUTE*>(reinterpret_cast<const BYTE*>(r.attributes) + offset);
            if ((a->Flags & KSATTRIBUTE_REQUIRED) && !HasAttribute(formatAttributes, a->Attribute))
                return false;
            offset += Align8(a->Size);
        }
    }
    return true;
}

// Port class's own intersection, used when the miniport answers STATUS_NOT_IMPLEMENTED: matching
// GUIDs give the pin's range as a format, an audio range with the smaller maxima of both. Like
// port class's, it handles PCM only, and mono and stereo only (stereo when both ranges allow it);
// WAVEFORMATEXTENSIBLE is never answered.
NTSTATUS DefaultIntersection(const KSDATARANGE* client, const KSDATARANGE* own, ULONG outputLength, PVOID out,
                             PULONG resultLength) {
    if (!GuidMatches(client->MajorFormat, own->MajorFormat) || !GuidMatches(client->SubFormat, own->SubFormat) ||
        !GuidMatches(client->Specifier, own->Specifier))
        return STATUS_NO_MATCH;
    // Prefers the pin's GUID and fills its wild cards from the client. If both sides are wild the
    // result stays GUID_NULL, which the PCM test below then turns into no match for the subformat.
    auto pick = [](const GUID& a, const GUID& b) { return a == GUID_NULL ? b : a; };
    KSDATAFORMAT header = *own;
    header.MajorFormat = pick(own->MajorFormat, client->MajorFormat);
    header.SubFormat = pick(own->SubFormat, client->SubFormat);
    header.Specifier = pick(own->Specifier, client->Specifier);
    header.Flags = 0;
    if (!(header.SubFormat == KSDATAFORMAT_SUBTYPE_PCM))
        return STATUS_NO_MATCH;
    bool wave = header.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    ULONG size = wave ? sizeof(KSDATAFORMAT_WAVEFORMATEX) : sizeof(KSDATAFORMAT);
    KSDATAFORMAT_WAVEFORMATEX result{};
    if (wave) {
        // The GUIDs alone do not prove that the audio limits follow the common header, so both
        // sizes are checked before either range is read as a KSDATARANGE_AUDIO.
        if (client->FormatSize < sizeof(KSDATARANGE_AUDIO) || own->FormatSize < sizeof(KSDATARANGE_AUDIO))
            return STATUS_NO_MATCH;
        const auto* a = reinterpret_cast<const KSDATARANGE_AUDIO*>(client);
        const auto* b = reinterpret_cast<const KSDATARANGE_AUDIO*>(own);
        // The two ranges overlap when the smaller maximum is not below the larger minimum. For
        // 8000 to 48000 against 44100 to 96000, the maximum is 48000 and the minimum 44100, so
        // 48000 is chosen. Against 88200 to 96000 there is no match.
        ULONG maxRate = std::min(a->MaximumSampleFrequency, b->MaximumSampleFrequency);
        ULONG maxBits = std::min(a->MaximumBitsPerSample, b->MaximumBitsPerSample);
        if (maxRate < std::max(a->MinimumSampleFrequency, b->MinimumSampleFrequency) ||
            maxBits < std::max(a->MinimumBitsPerSample, b->MinimumBitsPerSample))
            return STATUS_NO_MATCH;
        ULONG maxChannels = std::min(a->MaximumChannels, b->MaximumChannels);
        if (maxChannels == 0)
            return STATUS_NO_MATCH;
        // A client maximum of ULONG(-1) needs no special case: against a pin maximum of 8 the
        // minimum is 8, which is then capped at 2.
        WORD channels = static_cast<WORD>(std::min<ULONG>(maxChannels, 2));
        // Bits are rounded up to whole bytes for each sample. Stereo with 20 or 24 bits gives 2 *
        // 3 = 6 bytes a frame, and at 48000 Hz an average of 288000 bytes a second.
        WORD align = static_cast<WORD>(channels * ((maxBits + 7) / 8));
        result.WaveFormatEx = {WAVE_FORMAT_PCM, channels, maxRate, maxRate * align, align,
                               static_cast<WORD>(maxBits), 0};
        header.SampleSize = align;
    }
    header.FormatSize = size;
    result.DataFormat = header;
    *resultLength = size;
    // The length is already set, so both of these statuses carry the size needed. A zero length is
    // a size query, while a short buffer is an error.
    if (outputLength == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (outputLength < size)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out, &result, size);
    return STATUS_SUCCESS;
}

// The verbs this code understands. Masking with it drops modifier flags such as
// KSPROPERTY_TYPE_TOPOLOGY before verbs are compared.
constexpr ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

// A status with the byte count that goes to IoStatus.Information. With STATUS_BUFFER_OVERFLOW or
// STATUS_BUFFER_TOO_SMALL the count is the size needed, not the bytes written.
struct Result {
    NTSTATUS status;
    ULONG size;
};

// Routes a property request to the node's or the target's automation table and checks it as
// port class does: one known verb the item allows, the fixed part of the request present.
Result SendProperty(CPort* port, const PCAUTOMATION_TABLE* targetTable, PUNKNOWN minorTarget, PIRP irp,
                    const BYTE* request, ULONG requestSize, void* value, ULONG valueSize) {
    const auto* property = reinterpret_cast<const KSPROPERTY*>(request);
    ULONG verb = property->Flags & kVerbs;
    // Comparing for equality, not testing bits, refuses a request that sets two verbs at once or
    // none.
    if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT)
        return {STATUS_INVALID_PARAMETER, 0};
    const PCAUTOMATION_TABLE* table = targetTable;
    // Stands for the filter itself in the handler's request, and is replaced when the topology
    // flag names a node.
    ULONG node = PCFILTER_NODE;
    ULONG fixed = sizeof(KSPROPERTY);
    if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (requestSize < sizeof(KSNODEPROPERTY))
            return {STATUS_INVALID_PARAMETER, 0};
        node = reinterpret_cast<const KSNODEPROPERTY*>(request)->NodeId;
        const PCNODE_DESCRIPTOR* nd = NodeOf(port->descriptor_, node);
        if (!nd)
            return {STATUS_INVALID_DEVICE_REQUEST, 0};
        // A node request looks only in the node's own table. It does not fall back to the filter's
        // or pin's table when the property is missing there.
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
    // The instance is what follows the fixed part: a 40-byte request leaves 16 bytes after a
    // 24-byte KSPROPERTY, but 8 after a 32-byte KSNODEPROPERTY. The subtraction cannot wrap,
    // because both sizes were checked.
    pr.InstanceSize = requestSize - fixed;
    // A separate copy starts at the beginning of its own allocation, so the handler can read
    // structures from it whatever the offset in the request. With no instance bytes the handler
    // gets null.
    std::vector<BYTE> instance(request + fixed, request + requestSize);
    pr.Instance = instance.empty() ? nullptr : instance.data();
    pr.ValueSize = valueSize;
    pr.Value = valueSize ? value : nullptr;
    pr.Irp = irp;
    NTSTATUS status = item->Handler(&pr);
    // A handler answering success with more than the buffer holds is refused.
    if (NT_SUCCESS(status) && status != STATUS_PENDING && pr.ValueSize > valueSize)
        return {STATUS_BUFFER_TOO_SMALL, pr.ValueSize};
    return {status, pr.ValueSize};
}

// KSPROPERTY_PIN_DATAINTERSECTION: each client range (a KSMULTIPLE_ITEM after the KSP_PIN) is
// offered with each of the pin's ranges to the miniport, in order; the first format wins.
Result DataIntersection(CPort* port, const BYTE* request, ULONG requestSize, void* value, ULONG valueSize) {
    if (requestSize < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM))
        return {STATUS_INVALID_PARAMETER, 0};
    ULONG pinId = reinterpret_cast<const KSP_PIN*>(request)->PinId;
    const PCPIN_DESCRIPTOR* pin = PinOf(port->descriptor_, pinId);
    if (!pin)
        return {STATUS_INVALID_PARAMETER, 0};
    const auto* list = reinterpret_cast<const KSMULTIPLE_ITEM*>(request + sizeof(KSP_PIN));
    ULONG available = requestSize - sizeof(KSP_PIN);
    // The client's own Size may be smaller than what was sent, but never larger. All later offsets
    // are measured against it.
    if (list->Size < sizeof(KSMULTIPLE_ITEM) || list->Size > available)
        return {STATUS_INVALID_PARAMETER, 0};
    const BYTE* base = reinterpret_cast<const BYTE*>(list);
    std::vector<RangeEntry> own = RangesOf(pin->KsPinDescriptor);
    ULONG offset = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < list->Count; ++i) {
        if (list->Size - offset < sizeof(KSDATARANGE))
            return {STATUS_INVALID_PARAMETER, 0};
        const auto* client = reinterpret_cast<const KSDATARANGE*>(base + offset);
        if (client->FormatSize < sizeof(KSDATARANGE) || client->FormatSize > list->Size - offset)
            return {STATUS_INVALID_PARAMETER, 0};
        // Padding can carry offset past the end on an unpadded last range: a Size of 92 holding
        // one 84-byte range moves offset from 8 to 96. That range is still offered, and the test
        // at the end of the loop stops before another subtraction could wrap.
        offset += Align8(client->FormatSize);
        // The client's attribute list is checked and stepped over, and counts as an item of its
        // own, hence the extra increment. Its content plays no part in the match.
        if ((client->Flags & KSDATARANGE_ATTRIBUTES) && i + 1 < list->Count) {
            const auto* attributes = reinterpret_cast<const KSMULTIPLE_ITEM*>(base + offset);
            if (offset > list->Size || !ValidAttributes(attributes, list->Size - offset))
                return {STATUS_INVALID_PARAMETER, 0};
            offset += Align8(attributes->Size);
            ++i;
        }
        for (const RangeEntry& r : own) {
            ULONG length = 0;
            NTSTATUS status = port->miniport_->DataRangeIntersection(
                pinId, const_cast<PKSDATARANGE>(client), const_cast<PKSDATARANGE>(r.range), valueSize, value,
                &length);
            // Only this status hands the pair to the built-in intersection. A miniport that
            // answers STATUS_NO_MATCH has decided, and the search goes on with the next range.
            if (status == STATUS_NOT_IMPLEMENTED)
                status = DefaultIntersection(client, r.range, valueSize, value, &length);
            // A format longer than the buffer that is said to hold it is refused.
            if (NT_SUCCESS(status) && length > valueSize)
                return {STATUS_BUFFER_TOO_SMALL, length};
            // A size answer ends the search just as success does, since it means a format was
            // found. Other failures reject only this pair.
            if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL)
                return {status, length};
        }
        if (offset > list->Size)
            break;
    }
    return {STATUS_NO_MATCH, 0};
}

// ---- port class's answers in KSPROPSETID_Pin and KSPROPSETID_Topology ----

// Answers a fixed-size value: a zero-length buffer asks for the size (STATUS_BUFFER_OVERFLOW),
// a short one is refused with the size needed.
Result FixedValue(const void* data, ULONG size, void* value, ULONG valueSize) {
    if (valueSize == 0)
        return {STATUS_BUFFER_OVERFLOW, size};
    if (valueSize < size)
        return {STATUS_BUFFER_TOO_SMALL, size};
    std::memcpy(value, data, size);
    return {STATUS_SUCCESS, size};
}

// Answers a KSMULTIPLE_ITEM list as kernel streaming does: no buffer asks for the size, a ULONG
// buffer gets the size, a header-sized one the header, a larger one the whole list or a refusal.
Result ListValue(const std::vector<BYTE>& items, ULONG count, void* value, ULONG valueSize) {
    ULONG size = static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + items.size());
    if (valueSize == 0)
        return {STATUS_BUFFER_OVERFLOW, size};
    if (valueSize >= sizeof(KSMULTIPLE_ITEM)) {
        auto* header = static_cast<KSMULTIPLE_ITEM*>(value);
        header->Size = size;
        header->Count = count;
        if (valueSize >= size) {
            if (!items.empty())
                std::memcpy(header + 1, items.data(), items.size());
            return {STATUS_SUCCESS, size};
        }
        if (valueSize == sizeof(KSMULTIPLE_ITEM))
            return {STATUS_SUCCESS, sizeof(KSMULTIPLE_ITEM)};
        return {STATUS_BUFFER_TOO_SMALL, size};
    }
    if (valueSize == sizeof(ULONG)) {
        *static_cast<ULONG*>(value) = size;
        return {STATUS_SUCCESS, sizeof(ULONG)};
    }
    return {STATUS_BUFFER_TOO_SMALL, size};
}

// Suits entries of one fixed size that lie side by side. A count of zero is allowed and gives a
// bare header.
template <class T> Result ListOf(const T* items, ULONG count, void* value, ULONG valueSize) {
    const auto* bytes = reinterpret_cast<const BYTE*>(items);
    return ListValue(std::vector<BYTE>(bytes, bytes + size_t(count) * sizeof(T)), count, value, valueSize);
}

// A null-terminated string value, with the size query of a fixed value.
Result StringValue(const std::u16string& text, void* value, ULONG valueSize) {
    std::u16string terminated = text + u'\0';
    return FixedValue(terminated.data(), static_cast<ULONG>(terminated.size() * sizeof(char16_t)), value,
                      valueSize);
}

// The pin's data ranges as they stand in the table: each range, 8-byte aligned, and the
// attribute list that follows a range flagged with KSDATARANGE_ATTRIBUTES, counted as an entry.
Result DataRanges(const KSPIN_DESCRIPTOR& pin, void* value, ULONG valueSize) {
    std::vector<BYTE> items;
    ULONG count = 0;
    auto append = [&](const void* data, ULONG size) {
        const auto* bytes = static_cast<const BYTE*>(data);
        // Pads before each entry, so the last one has no padding after it. An 84-byte range puts
        // the next entry at 88. The 8-byte header that ListValue adds in front keeps this
        // alignment in the client's buffer.
        items.resize(Align8(static_cast<ULONG>(items.size())));
        items.insert(items.end(), bytes, bytes + size);
        ++count;
    };
    for (const RangeEntry& r : RangesOf(pin)) {
        append(r.range, r.range->FormatSize);
        if (r.attributes)
            append(r.attributes, r.attributes->Size);
    }
    return ListValue(items, count, value, valueSize);
}

// The name the system keeps for a GUID under its media categories ("Name").
NTSTATUS MediaCategoryName(const GUID& guid, std::u16string* name) {
    std::u16string path = MediaCategoryKey(guid);
    // The string only points into path and its lengths are in bytes without a terminator, so path
    // must stay alive and unchanged until the key is open.
    UNICODE_STRING keyName{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                           reinterpret_cast<PWSTR>(path.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, reinterpret_cast<PCWSTR>(u"Name"));
    ULONG length = 0;
    // The first query has no buffer and serves only to learn the length. A missing value fails
    // with another status, which skips the second query and is returned after the key is closed.
    status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &length);
    // Elements of 8 bytes keep the information structure aligned, and the added one covers the
    // remainder: a length of 30 gives 4 elements, or 32 bytes. It also keeps data() usable when
    // the length is zero.
    std::vector<ULONGLONG> buffer(length / 8 + 1);
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW)
        status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size() * 8), &length);
    ZwClose(key);
    if (!NT_SUCCESS(status))
        return status;
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    if (info->Type != REG_SZ)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    name->assign(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / sizeof(char16_t));
    // Cuts the name at its first null, since registry data normally counts the terminator. Eight
    // bytes holding a three-letter name first give 4 characters and then 3, and StringValue adds a
    // single terminator again.
    name->resize(std::u16string(name->c_str()).size());
    return STATUS_SUCCESS;
}

// The name of a pin or node: its own name GUID, else its category's (type's) name.
Result NameValue(const GUID* name, const GUID* category, void* value, ULONG valueSize) {
    const GUID* guid = name && *name != GUID_NULL ? name : category;
    if (!guid)
        return {STATUS_NOT_FOUND, 0};
    std::u16string text;
    NTSTATUS status = MediaCategoryName(*guid, &text);
    if (!NT_SUCCESS(status))
        return {status, 0};
    return StringValue(text, value, valueSize);
}

// The standard interface or medium of a pin that lists none.
Result Identifiers(const KSIDENTIFIER* list, ULONG count, const GUID& standard, void* value, ULONG valueSize) {
    KSIDENTIFIER fallback{standard, 0, 0};
    return count ? ListOf(list, count, value, valueSize) : ListOf(&fallback, 1, value, valueSize);
}

// KSPROPSETID_Pin and KSPROPSETID_Topology on a filter. The miniport's own handler for the pin's
// name (on the pin's or the filter's table) and for a proposed format is used where it has one.
// Answers false for a property port class leaves to the miniport's tables.
bool FilterKsProperty(CPort* port, PIRP irp, const BYTE* request, ULONG requestSize, void* value,
                      ULONG valueSize, Result* result) {
    const auto* p = reinterpret_cast<const KSPROPERTY*>(request);
    const PCFILTER_DESCRIPTOR* d = port->descriptor_;
    ULONG verb = p->Flags & kVerbs;
    if (p->Flags & KSPROPERTY_TYPE_TOPOLOGY)
        return false;
    // This set is answered here completely: unknown identifiers and verbs other than get end in an
    // error and do not reach the miniport's tables.
    if (p->Set == KSPROPSETID_Topology) {
        if (verb != KSPROPERTY_TYPE_GET) {
            *result = {STATUS_INVALID_DEVICE_REQUEST, 0};
            return true;
        }
        switch (p->Id) {
        case KSPROPERTY_TOPOLOGY_CATEGORIES:
            *result = ListOf(d->Categories, d->CategoryCount, value, valueSize);
            return true;
        case KSPROPERTY_TOPOLOGY_NODES: {
            std::vector<GUID> types;
            for (ULONG i = 0; i < d->NodeCount; ++i)
                types.push_back(NodeOf(d, i)->Type ? *NodeOf(d, i)->Type : GUID_NULL);
            *result = ListOf(types.data(), d->NodeCount, value, valueSize);
            return true;
        }
        case KSPROPERTY_TOPOLOGY_CONNECTIONS: {
            std::vector<KSTOPOLOGY_CONNECTION> connections;
            // The fields are copied one by one, since a port class connection descriptor and the
            // kernel-streaming structure that clients read are different types.
            for (ULONG i = 0; i < d->ConnectionCount; ++i) {
                const PCCONNECTION_DESCRIPTOR& c = d->Connections[i];
                connections.push_back({c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin});
            }
            *result = ListOf(connections.data(), d->ConnectionCount, value, valueSize);
            return true;
        }
        case KSPROPERTY_TOPOLOGY_NAME: {
            const PCNODE_DESCRIPTOR* node =
                requestSize >= sizeof(KSP_NODE) ? NodeOf(d, reinterpret_cast<const KSP_NODE*>(request)->NodeId)
                                                : nullptr;
            *result = node ? NameValue(node->Name, node->Type, value, valueSize)
                           : Result{STATUS_INVALID_PARAMETER, 0};
            return true;
        }
        default:
            *result = {STATUS_NOT_FOUND, 0};
            return true;
        }
    }
    if (p->Set != KSPROPSETID_Pin)
        return false;
    if (p->Id == KSPROPERTY_PIN_DATAINTERSECTION && verb == KSPROPERTY_TYPE_GET) {
        *result = DataIntersection(port, request, requestSize, value, valueSize);
        return true;
    }
    // The pin count has no pin number in its request, so it must be answered before the KSP_PIN is
    // looked up and checked below.
    if (p->Id == KSPROPERTY_PIN_CTYPES) {
        *result = verb == KSPROPERTY_TYPE_GET ? FixedValue(&d->PinCount, sizeof(ULONG), value, valueSize)
                                              : Result{STATUS_INVALID_DEVICE_REQUEST, 0};
        return true;
    }
    // Null covers both a request too short for a KSP_PIN and a pin number outside the table. The
    // branches below turn either into STATUS_INVALID_PARAMETER.
    const PCPIN_DESCRIPTOR* pin =
        requestSize >= sizeof(KSP_PIN) ? PinOf(d, reinterpret_cast<const KSP_PIN*>(request)->PinId) : nullptr;
    if (p->Id == KSPROPERTY_PIN_NAME || p->Id == KSPROPERTY_PIN_PROPOSEDATAFORMAT) {
        // The pin's table is preferred when it has the property, otherwise the filter's is tried.
        // This comes before the get-only check below because a miniport's handler may accept other
        // verbs. A name without a handler goes on to the registry lookup, while a proposed format
        // has no built-in answer.
        const PCAUTOMATION_TABLE* table = pin && FindProperty(pin->AutomationTable, p->Set, p->Id)
                                              ? pin->AutomationTable
                                              : d->AutomationTable;
        if (pin && FindProperty(table, p->Set, p->Id)) {
            *result = SendProperty(port, table, nullptr, irp, request, requestSize, value, valueSize);
            return true;
        }
        if (p->Id == KSPROPERTY_PIN_PROPOSEDATAFORMAT) {
            *result = {pin ? STATUS_NOT_SUPPORTED : STATUS_INVALID_PARAMETER, 0};
            return true;
        }
    }
    if (verb != KSPROPERTY_TYPE_GET) {
        *result = {STATUS_INVALID_DEVICE_REQUEST, 0};
        return true;
    }
    if (!pin) {
        *result = {STATUS_INVALID_PARAMETER, 0};
        return true;
    }
    ULONG pinId = reinterpret_cast<const KSP_PIN*>(request)->PinId;
    const KSPIN_DESCRIPTOR& ks = pin->KsPinDescriptor;
    switch (p->Id) {
    case KSPROPERTY_PIN_CINSTANCES: {
        KSPIN_CINSTANCES instances{pin->MaxFilterInstanceCount, 0};
        {
            std::lock_guard guard(port->pinsLock_);
            // openPins_ gets its size when a pin is first created, so a missing entry means that
            // none is open and the count stays zero.
            if (pinId < port->openPins_.size())
                instances.CurrentCount = port->openPins_[pinId];
        }
        *result = FixedValue(&instances, sizeof(instances), value, valueSize);
        return true;
    }
    case KSPROPERTY_PIN_DATAFLOW:
        *result = FixedValue(&ks.DataFlow, sizeof(KSPIN_DATAFLOW), value, valueSize);
        return true;
    case KSPROPERTY_PIN_COMMUNICATION:
        *result = FixedValue(&ks.Communication, sizeof(KSPIN_COMMUNICATION), value, valueSize);
        return true;
    case KSPROPERTY_PIN_DATARANGES:
        *result = DataRanges(ks, value, valueSize);
        return true;
    case KSPROPERTY_PIN_INTERFACES:
        *result = Identifiers(ks.Interfaces, ks.InterfacesCount, KSINTERFACESETID_Standard, value, valueSize);
        return true;
    case KSPROPERTY_PIN_MEDIUMS:
        *result = Identifiers(ks.Mediums, ks.MediumsCount, KSMEDIUMSETID_Standard, value, valueSize);
        return true;
    case KSPROPERTY_PIN_CATEGORY:
        *result = ks.Category ? FixedValue(ks.Category, sizeof(GUID), value, valueSize)
                              : Result{STATUS_NOT_FOUND, 0};
        return true;
    case KSPROPERTY_PIN_NAME:
        *result = NameValue(ks.Name, ks.Category, value, valueSize);
        return true;
    case KSPROPERTY_PIN_PHYSICALCONNECTION: {
        std::u16string link;
        ULONG otherPin = 0;
        if (!PhysicalConnectionOf(port, pinId, &link, &otherPin)) {
            *result = {STATUS_NOT_FOUND, 0};
            return true;
        }
        // Measured from the offset of the name, not with sizeof, because the structure ends in a
        // variable-length string. With the name at offset 8, a 10-character link needs 8 + 11 * 2
        // = 30 bytes.
        ULONG size = static_cast<ULONG>(offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName) +
                                        (link.size() + 1) * sizeof(WCHAR));
        std::vector<ULONGLONG> storage(size / 8 + 1);
        auto* connection = reinterpret_cast<KSPIN_PHYSICALCONNECTION*>(storage.data());
        connection->Size = size;
        connection->Pin = otherPin;
        std::memcpy(connection->SymbolicLinkName, link.c_str(), (link.size() + 1) * sizeof(WCHAR));
        *result = FixedValue(connection, size, value, valueSize);
        return true;
    }
    default:
        *result = {STATUS_NOT_FOUND, 0};
        return true;
    }
}

// Walks through the neighbouring states, since a stream expects each transition in turn. From run
// to stop it sends pause, acquire and stop, and a target equal to the current state sends nothing.
// On failure it stops there, and pin->state still names the last state the stream took, so a later
// call continues from it.
NTSTATUS StepState(KsPin* pin, KSSTATE target) {
    while (pin->state != target) {
        KSSTATE next = static_cast<KSSTATE>(pin->state < target ? pin->state + 1 : pin->state - 1);
        NTSTATUS status = pin->stream->SetState(next);
        if (!NT_SUCCESS(status))
            return status;
        pin->state = next;
    }
    return STATUS_SUCCESS;
}

// Gives back the mapping first and then the buffer, because the MDL must still be valid when it is
// unmapped. Without a buffer it returns at once, and clearing mdl lets the client allocate again.
// It needs a live stream, so Close calls it before releasing that.
void FreeBuffer(KsPin* pin) {
    if (!pin->mdl)
        return;
    if (pin->userAddress)
        MmUnmapLockedPages(pin->userAddress, pin->mdl); // in the client's process, as close runs there
    pin->userAddress = nullptr;
    PMINIPORTWAVERTSTREAMNOTIFICATION n = nullptr;
    if (pin->withNotification &&
        NT_SUCCESS(pin->stream->QueryInterface(IID_IMiniportWaveRTStreamNotification, reinterpret_cast<PVOID*>(&n)))) {
        n->FreeBufferWithNotification(pin->mdl, pin->bufferSize);
        n->Release();
    } else {
        // Also the path for a buffer allocated with notification if the notification interface can
        // no longer be had.
        pin->stream->FreeAudioBuffer(pin->mdl, pin->bufferSize);
    }
    pin->mdl = nullptr;
    pin->bufferSize = 0;
}

// Runs f on an optional stream interface and releases it afterwards, so f must not keep the
// pointer. A stream without the interface gives STATUS_NOT_SUPPORTED, which is how clients learn
// that packets or notifications are missing.
template <class I, class F> NTSTATUS WithInterface(KsPin* pin, REFIID iid, F f) {
    I* i = nullptr;
    if (!NT_SUCCESS(pin->stream->QueryInterface(iid, reinterpret_cast<PVOID*>(&i))))
        return STATUS_NOT_SUPPORTED;
    NTSTATUS status = f(i);
    i->Release();
    return status;
}

// Returns the event with a reference the caller must drop or store, or null when the handle is
// bad, is not an event or lacks the access. The mode matters: with UserMode the handle is checked
// against the rights granted to the client.
PKEVENT EventOfHandle(HANDLE handle, KPROCESSOR_MODE mode) {
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, mode, &object,
                                              nullptr)))
        return nullptr;
    return static_cast<PKEVENT>(object);
}

// Port class's own properties of a WaveRT pin: state, position and the WaveRT set. Answers false
// for a property it does not serve.
bool PinProperty(KsPin* pin, PIRP irp, const BYTE* request, ULONG requestSize, void* value, ULONG valueSize,
                 Result* result) {
    const auto* p = reinterpret_cast<const KSPROPERTY*>(request);
    if (p->Flags & KSPROPERTY_TYPE_TOPOLOGY)
        return false;
    bool get = p->Flags & KSPROPERTY_TYPE_GET;
    bool set = p->Flags & KSPROPERTY_TYPE_SET;
    // Checks the buffer and, when it is too small, writes the size answer into *result itself.
    // Callers then return true, because the request has been answered even though it failed.
    auto need = [&](ULONG size) {
        if (valueSize < size) {
            *result = {valueSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL, size};
            return false;
        }
        return true;
    };
    if (p->Set == KSPROPSETID_Connection && p->Id == KSPROPERTY_CONNECTION_STATE) {
        if (!need(sizeof(KSSTATE)))
            return true;
        auto* state = static_cast<KSSTATE*>(value);
        if (get)
            *result = {STATUS_SUCCESS, sizeof(KSSTATE)};
        if (get)
            *state = pin->state;
        else if (set)
            *result = {StepState(pin, *state), sizeof(KSSTATE)};
        else
            *result = {STATUS_INVALID_PARAMETER, 0};
        return true;
    }
    // A new format for the open pin goes to the stream's SetFormat, whole: the value is a
    // KSDATAFORMAT and FormatSize covers no more than was sent. The pin's format is the one the
    // stream took last; a get answers it.
    if (p->Set == KSPROPSETID_Connection && p->Id == KSPROPERTY_CONNECTION_DATAFORMAT && (get || set)) {
        if (get) {
            const ULONG size = static_cast<ULONG>(pin->format.size());
            if (need(size)) {
                std::memcpy(value, pin->format.data(), size);
                *result = {STATUS_SUCCESS, size};
            }
            return true;
        }
        if (!need(sizeof(KSDATAFORMAT)))
            return true;
        auto* format = static_cast<PKSDATAFORMAT>(value);
        if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > valueSize) {
            *result = {STATUS_INVALID_PARAMETER, 0};
            return true;
        }
        // The stored format is replaced only when the stream accepts the new one, so after a
        // refusal a get still answers the previous format.
        const NTSTATUS status = pin->stream->SetFormat(format);
        if (NT_SUCCESS(status)) {
            const auto* bytes = static_cast<const BYTE*>(value);
            pin->format.assign(bytes, bytes + format->FormatSize);
        }
        *result = {status, 0};
        return true;
    }
    if (p->Set == KSPROPSETID_Audio && p->Id == KSPROPERTY_AUDIO_POSITION && get) {
        if (need(sizeof(KSAUDIO_POSITION)))
            *result = {pin->stream->GetPosition(static_cast<PKSAUDIO_POSITION>(value)), sizeof(KSAUDIO_POSITION)};
        return true;
    }
    if (!(p->Set == KSPROPSETID_RtAudio))
        return false;
    switch (p->Id) {
    case KSPROPERTY_RTAUDIO_BUFFER:
    case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION: {
        bool notify = p->Id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION;
        if (requestSize < (notify ? sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION)
                                  : sizeof(KSRTAUDIO_BUFFER_PROPERTY))) {
            *result = {STATUS_INVALID_PARAMETER, 0};
            return true;
        }
        if (!need(sizeof(KSRTAUDIO_BUFFER)))
            return true;
        // A pin has at most one buffer. Without this test a second allocation would overwrite mdl
        // and the first buffer could no longer be freed.
        if (pin->mdl) {
            *result = {STATUS_DEVICE_BUSY, 0};
            return true;
        }
        ULONG actual = 0, offset = 0;
        MEMORY_CACHING_TYPE cache = MmCached;
        PMDL mdl = nullptr;
        NTSTATUS status;
        if (notify) {
            const auto* r = reinterpret_cast<const KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION*>(request);
            // The request asks the stream for a buffer split by NotificationCount. The lambda runs
            // before WithInterface returns, so it can fill the local variables by reference.
            status = WithInterface<IMiniportWaveRTStreamNotification>(
                pin, IID_IMiniportWaveRTStreamNotification, [&](auto* n) {
                    return n->AllocateBufferWithNotification(r->NotificationCount, r->RequestedBufferSize, &mdl,
                                                             &actual, &offset, &cache);
                });
        } else {
            const auto* r = reinterpret_cast<const KSRTAUDIO_BUFFER_PROPERTY*>(request);
            status = pin->stream->AllocateAudioBuffer(r->RequestedBufferSize, &mdl, &actual, &offset, &cache);
        }
        // A stream that reports success without an MDL counts as failed, because everything below
        // works on the MDL.
        if (NT_SUCCESS(status) && !mdl)
            status = STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(status)) {
            *result = {status, 0};
            return true;
        }
        // Stored before the mapping is tried, because FreeBuffer reads all three fields to undo
        // the allocation if the mapping fails.
        pin->mdl = mdl;
        pin->bufferSize = actual;
        pin->withNotification = notify;
        BYTE* address = static_cast<BYTE*>(MmGetMdlVirtualAddress(mdl));
        // A client in a user process gets the buffer mapped into that process.
        if (irp->RequestorMode == UserMode) {
            pin->userAddress = MmMapLockedPagesSpecifyCache(mdl, UserMode, cache, nullptr, FALSE,
                                                            NormalPagePriority | MdlMappingNoExecute);
            if (!pin->userAddress) {
                // Mapping for user mode reports failure by raising a status, which is collected
                // here. If none was raised, the client gets STATUS_INSUFFICIENT_RESOURCES. The
                // buffer is freed first, so the pin is left without one and can try again.
                NTSTATUS raised = kmodel::TakeRaisedStatus();
                FreeBuffer(pin);
                *result = {NT_SUCCESS(raised) ? STATUS_INSUFFICIENT_RESOURCES : raised, 0};
                return true;
            }
            address = static_cast<BYTE*>(pin->userAddress);
        }
        auto* out = static_cast<KSRTAUDIO_BUFFER*>(value);
        // The stream may place its data some way into the first page, so its offset is added to
        // the mapped start. An offset of 256 makes the client's address 256 bytes higher than the
        // mapping.
        out->BufferAddress = address + offset;
        out->ActualBufferSize = actual;
        out->CallMemoryBarrier = FALSE;
        *result = {STATUS_SUCCESS, sizeof(KSRTAUDIO_BUFFER)};
        return true;
    }
    case KSPROPERTY_RTAUDIO_HWLATENCY:
        if (need(sizeof(KSRTAUDIO_HWLATENCY))) {
            pin->stream->GetHWLatency(static_cast<PKSRTAUDIO_HWLATENCY>(value));
            *result = {STATUS_SUCCESS, sizeof(KSRTAUDIO_HWLATENCY)};
        }
        return true;
    case KSPROPERTY_RTAUDIO_POSITIONREGISTER:
        if (need(sizeof(KSRTAUDIO_HWREGISTER)))
            *result = {pin->stream->GetPositionRegister(static_cast<PKSRTAUDIO_HWREGISTER>(value)),
                       sizeof(KSRTAUDIO_HWREGISTER)};
        return true;
    case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT:
    case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT: {
        if (requestSize < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY)) {
            *result = {STATUS_INVALID_PARAMETER, 0};
            return true;
        }
        HANDLE handle = reinterpret_cast<const KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY*>(request)->NotificationEvent;
        // The lookup gives a reference in either direction, and each path below must account for
        // it: registering stores it, while all other outcomes drop it.
        PKEVENT event = EventOfHandle(handle, irp->RequestorMode);
        if (!event) {
            *result = {STATUS_INVALID_HANDLE, 0};
            return true;
        }
        bool add = p->Id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT;
        NTSTATUS status = WithInterface<IMiniportWaveRTStreamNotification>(
            pin, IID_IMiniportWaveRTStreamNotification, [&](auto* n) {
                return add ? n->RegisterNotificationEvent(event) : n->UnregisterNotificationEvent(event);
            });
        auto it = std::find(pin->notifications.begin(), pin->notifications.end(), event);
        if (NT_SUCCESS(status) && add) {
            pin->notifications.push_back(event); // keeps the reference
        } else {
            // A successful unregister drops two references, the one kept since registration and
            // the one from this lookup. If the stream refuses, only the lookup's goes and the
            // event stays in the list for Close to handle.
            if (NT_SUCCESS(status) && it != pin->notifications.end()) {
                pin->notifications.erase(it);
                ObDereferenceObject(event);
            }
            ObDereferenceObject(event);
        }
        *result = {status, 0};
        return true;
    }
    case KSPROPERTY_RTAUDIO_PACKETCOUNT:
        if (need(sizeof(ULONG)))
            *result = {WithInterface<IMiniportWaveRTOutputStream>(
                           pin, IID_IMiniportWaveRTOutputStream,
                           [&](auto* o) { return o->GetPacketCount(static_cast<ULONG*>(value)); }),
                       sizeof(ULONG)};
        return true;
    case KSPROPERTY_RTAUDIO_PRESENTATION_POSITION:
        if (need(sizeof(KSAUDIO_PRESENTATION_POSITION)))
            *result = {WithInterface<IMiniportWaveRTOutputStream>(
                           pin, IID_IMiniportWaveRTOutputStream,
                           [&](auto* o) {
                               return o->GetOutputStreamPresentationPosition(
                                   static_cast<PKSAUDIO_PRESENTATION_POSITION>(value));
                           }),
                       sizeof(KSAUDIO_PRESENTATION_POSITION)};
        return true;
    case KSPROPERTY_RTAUDIO_GETREADPACKET:
        if (need(sizeof(KSRTAUDIO_GETREADPACKET_INFO))) {
            auto* info = static_cast<KSRTAUDIO_GETREADPACKET_INFO*>(value);
            *result = {WithInterface<IMiniportWaveRTInputStream>(
                           pin, IID_IMiniportWaveRTInputStream,
                           [&](auto* i) {
                               // The counter starts at zero and is copied out whatever the stream
                               // answers, so the field holds a defined value even when the call
                               // fails.
                               ULONG64 qpc = 0;
                               NTSTATUS s = i->GetReadPacket(&info->PacketNumber, &info->Flags, &qpc, &info->MoreData);
                               info->PerformanceCounterValue = qpc;
                               return s;
                           }),
                       sizeof(KSRTAUDIO_GETREADPACKET_INFO)};
        }
        return true;
    case KSPROPERTY_RTAUDIO_SETWRITEPACKET:
        if (need(sizeof(KSRTAUDIO_SETWRITEPACKET_INFO))) {
            const auto* info = static_cast<const KSRTAUDIO_SETWRITEPACKET_INFO*>(value);
            *result = {WithInterface<IMiniportWaveRTOutputStream>(
                           pin, IID_IMiniportWaveRTOutputStream,
                           [&](auto* o) {
                               return o->SetWritePacket(info->PacketNumber, info->Flags, info->EosPacketLength);
                           }),
                       0};
        }
        return true;
    default:
        return false;
    }
}

// The status is returned from the argument, since the IRP may already be gone once
// IoCompleteRequest has been called. Callers must not touch the IRP afterwards either.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Checks the request from the outside in: name, sizes, attributes, pin, interface and medium, then
// format. Only after that does it claim an instance and create the stream, so the earlier refusals
// have nothing to undo.
NTSTATUS CreatePin(PDEVICE_OBJECT, PIRP irp, PFILE_OBJECT file, KsObject* filter) {
    if (filter->isPin)
        return STATUS_INVALID_DEVICE_REQUEST;
    CPort* port = filter->port;
    // The explicit length is needed because the name carries a binary structure after its prefix,
    // and that may contain zeros.
    std::u16string name(reinterpret_cast<const char16_t*>(file->FileName.Buffer), file->FileName.Length / 2);
    if (!name.empty() && name[0] == u'\\')
        name.erase(0, 1);
    std::u16string prefix = std::u16string(KSSTRING_Pin) + u"\\";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The binary connect request, copied to aligned memory.
    size_t bytes = (name.size() - prefix.size()) * sizeof(char16_t);
    // The copy into 8-byte elements is needed because the prefix leaves the structures at an
    // arbitrary offset in the name. The extra element keeps the storage from being empty when
    // nothing follows the prefix.
    std::vector<ULONGLONG> storage((bytes + 7) / 8 + 1);
    std::memcpy(storage.data(), name.data() + prefix.size(), bytes);
    auto* data = reinterpret_cast<BYTE*>(storage.data());
    if (bytes < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT))
        return STATUS_INVALID_PARAMETER;
    const auto* connect = reinterpret_cast<const KSPIN_CONNECT*>(data);
    auto* format = reinterpret_cast<KSDATAFORMAT*>(data + sizeof(KSPIN_CONNECT));
    ULONG available = static_cast<ULONG>(bytes - sizeof(KSPIN_CONNECT));
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > available)
        return STATUS_INVALID_PARAMETER;
    const KSMULTIPLE_ITEM* attributes = nullptr;
    if (format->Flags & KSDATAFORMAT_ATTRIBUTES) {
        ULONG at = Align8(format->FormatSize);
        // The pointer is formed before it is known to lie in the request, but the size test comes
        // first in the condition below, so it is not read when it lies outside.
        attributes = reinterpret_cast<const KSMULTIPLE_ITEM*>(reinterpret_cast<BYTE*>(format) + at);
        if (at > available || !ValidAttributes(attributes, available - at))
            return STATUS_INVALID_PARAMETER;
    }
    const PCPIN_DESCRIPTOR* pin = PinOf(port->descriptor_, connect->PinId);
    // The port kind must be tested before the cast to the WaveRT miniport further down, which is
    // valid for that kind only.
    if (!pin || port->kind_ != PortKind::WaveRT)
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR& ks = pin->KsPinDescriptor;
    if (ks.Communication != KSPIN_COMMUNICATION_SINK && ks.Communication != KSPIN_COMMUNICATION_BOTH)
        return STATUS_INVALID_DEVICE_REQUEST; // bridge pins are not instantiated
    auto listed = [](const KSIDENTIFIER& wanted, ULONG count, const KSIDENTIFIER* list, const GUID& standard) {
        if (count == 0)
            return wanted.Set == standard && wanted.Id == 0;
        for (ULONG i = 0; i < count; ++i)
            if (list[i].Set == wanted.Set && list[i].Id == wanted.Id)
                return true;
        return false;
    };
    if (!listed(connect->Interface, ks.InterfacesCount, ks.Interfaces, KSINTERFACESETID_Standard) ||
        !listed(connect->Medium, ks.MediumsCount, ks.Mediums, KSMEDIUMSETID_Standard))
        return STATUS_NO_MATCH;
    bool matched = false;
    // One matching range is enough. The miniport still has the last word in NewStream, as limits
    // such as rate and channels were not compared.
    for (const RangeEntry& r : RangesOf(ks))
        matched = matched || FormatMatches(format, attributes, r);
    if (!matched)
        return STATUS_NO_MATCH;
    // The pin's instances: at most MaxFilterInstanceCount on this filter instance and
    // MaxGlobalInstanceCount on all instances of the filter together.
    std::shared_ptr<std::vector<ULONG>> filterPins = filter->filterPins;
    // Undoes the claim made below. It is used only when NewStream fails; for a pin that opened,
    // Close lowers the same two counts.
    auto release = [&] {
        std::lock_guard guard(port->pinsLock_);
        --port->openPins_[connect->PinId];
        --(*filterPins)[connect->PinId];
    };
    {
        // Testing and raising the counts under one lock keeps two simultaneous creates from both
        // taking the last instance. With limits of 1 for a filter instance and 2 overall, a second
        // pin on the same filter is refused, while one on another instance is accepted. The lock
        // is dropped before the miniport is called.
        std::lock_guard guard(port->pinsLock_);
        port->openPins_.resize(port->descriptor_->PinCount);
        filterPins->resize(port->descriptor_->PinCount);
        if ((*filterPins)[connect->PinId] >= pin->MaxFilterInstanceCount ||
            port->openPins_[connect->PinId] >= pin->MaxGlobalInstanceCount)
            return STATUS_INSUFFICIENT_RESOURCES;
        ++port->openPins_[connect->PinId];
        ++(*filterPins)[connect->PinId];
    }
    auto* portStream = new CPortStream;
    // Takes the reference that the KsPin will hold until Close. It also keeps the object alive
    // during NewStream, whatever the miniport does with its own references.
    portStream->NonDelegatingAddRef();
    PMINIPORTWAVERTSTREAM stream = nullptr;
    auto* wave = static_cast<PMINIPORTWAVERT>(port->miniport_);
    // Data flow is seen from the filter: a pin whose data flows out delivers recorded sound to the
    // client.
    BOOLEAN capture = ks.DataFlow == KSPIN_DATAFLOW_OUT;
    NTSTATUS status = wave->NewStream(&stream, portStream, connect->PinId, capture, format);
    if (!NT_SUCCESS(status) || !stream) {
        portStream->NonDelegatingRelease();
        release();
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    auto* object = new KsPin;
    object->isPin = true;
    // Gives the pin its own reference on the port, which Close releases for filters and pins
    // alike, so the port lives as long as any of its open objects.
    port->NonDelegatingAddRef();
    object->port = port;
    object->id = connect->PinId;
    object->filterPins = filterPins;
    object->stream = stream;
    object->portStream = portStream;
    object->format.assign(reinterpret_cast<const BYTE*>(format), reinterpret_cast<const BYTE*>(format) + format->FormatSize);
    file->FsContext = object;
    (void)irp;
    return STATUS_SUCCESS;
}

// A related file object marks a pin create, with the opened filter as the parent; without one the
// name selects a registered filter. An empty name, which means the device itself, is refused.
NTSTATUS Create(PDEVICE_OBJECT device, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!file)
        return STATUS_INVALID_PARAMETER;
    if (file->RelatedFileObject) {
        auto* parent = static_cast<KsObject*>(file->RelatedFileObject->FsContext);
        return parent ? CreatePin(device, irp, file, parent) : STATUS_INVALID_PARAMETER;
    }
    std::u16string name(reinterpret_cast<const char16_t*>(file->FileName.Buffer), file->FileName.Length / 2);
    if (!name.empty() && name[0] == u'\\')
        name.erase(0, 1);
    CPort* port = name.empty() ? nullptr : FindFilter(device, name);
    if (!port)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto* object = new KsObject;
    object->port = port; // FindFilter's reference
    file->FsContext = object;
    return STATUS_SUCCESS;
}

// Tells the handler, drops the entry from the port's list and frees it.
void Drop(KsObject* object, PortEvent* e) {
    PCEVENT_REQUEST request{object->port->miniport_, nullptr, e->node, e->item, &e->entry, PCEVENT_VERB_REMOVE,
                            nullptr};
    e->item->Handler(&request);
    object->port->RemoveEvent(e);
    ObDereferenceObject(e->event);
    delete e;
}

// Disables the events a filter or pin enabled.
void DisableEvents(KsObject* object) {
    std::vector<PortEvent*> mine;
    {
        std::lock_guard guard(object->port->eventsLock_);
        for (PortEvent* e : object->port->events_)
            if (e->owner == object)
                mine.push_back(e);
    }
    for (PortEvent* e : mine)
        Drop(object, e);
}

// Events go first because their entries point at the object. The stream is then stopped and its
// notifications and buffer are returned while it can still be called. It is released before the
// port stream, which it may need to free its pages, and the port goes last because it owns the
// locks and counts used on the way.
NTSTATUS Close(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* object = file ? static_cast<KsObject*>(file->FsContext) : nullptr;
    if (!object)
        return STATUS_SUCCESS;
    file->FsContext = nullptr;
    DisableEvents(object);
    CPort* port = object->port;
    if (object->isPin) {
        // Closing a pin walks its stream back to stop and gives back what the client left.
        auto* pin = static_cast<KsPin*>(object);
        // The result is ignored because a close cannot be refused; the remaining steps run
        // whatever state the stream reached.
        StepState(pin, KSSTATE_STOP);
        for (PKEVENT event : pin->notifications) {
            WithInterface<IMiniportWaveRTStreamNotification>(pin, IID_IMiniportWaveRTStreamNotification,
                                                             [&](auto* n) { return n->UnregisterNotificationEvent(event); });
            ObDereferenceObject(event);
        }
        FreeBuffer(pin);
        pin->stream->Release();
        pin->portStream->NonDelegatingRelease();
        {
            std::lock_guard guard(port->pinsLock_);
            --port->openPins_[pin->id];
            // The shared vector keeps this count valid whichever of the filter object and its pins
            // is deleted first.
            --(*pin->filterPins)[pin->id];
        }
        delete pin;
    } else {
        delete object;
    }
    port->NonDelegatingRelease();
    return STATUS_SUCCESS;
}

// The request names the event, while data describes how the client wants to be told. Only event
// handles are supported. The address in data also becomes the key by which DisableEvent finds the
// entry again.
NTSTATUS EnableEvent(KsObject* object, PIRP irp, const BYTE* request, ULONG requestSize, PVOID data, ULONG dataSize) {
    CPort* port = object->port;
    if (requestSize < sizeof(KSEVENT) || dataSize < sizeof(KSEVENTDATA) || !data)
        return STATUS_INVALID_PARAMETER;
    const auto* ks = reinterpret_cast<const KSEVENT*>(request);
    const auto* eventData = static_cast<const KSEVENTDATA*>(data);
    if (eventData->NotificationType != KSEVENTF_EVENT_HANDLE)
        return STATUS_NOT_SUPPORTED;
    // ULONG(-1) stands for no pin, and likewise for no node below, because zero is a valid number
    // for both.
    ULONG pinId = object->isPin ? static_cast<KsPin*>(object)->id : ULONG(-1);
    // The pin lookup needs no null check, since CreatePin refused any number outside the table.
    const PCAUTOMATION_TABLE* table =
        object->isPin ? PinOf(port->descriptor_, pinId)->AutomationTable : port->descriptor_->AutomationTable;
    ULONG node = ULONG(-1);
    if (ks->Flags & KSEVENT_TYPE_TOPOLOGY) {
        const PCNODE_DESCRIPTOR* nd =
            requestSize >= sizeof(KSE_NODE)
                ? NodeOf(port->descriptor_, reinterpret_cast<const KSE_NODE*>(request)->NodeId)
                : nullptr;
        if (!nd)
            return STATUS_INVALID_PARAMETER;
        node = reinterpret_cast<const KSE_NODE*>(request)->NodeId;
        table = nd->AutomationTable;
    }
    const PCEVENT_ITEM* item = FindEvent(table, ks->Set, ks->Id);
    if (!item || !item->Handler)
        return STATUS_NOT_FOUND;
    if (!(item->Flags & (KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT)))
        return STATUS_INVALID_DEVICE_REQUEST;
    PKEVENT event = EventOfHandle(eventData->EventHandle.Event, irp->RequestorMode);
    if (!event)
        return STATUS_INVALID_HANDLE;
    auto* e = new PortEvent{};
    // Links the entry to itself, the empty form of a LIST_ENTRY, so unlinking it is harmless even
    // if it was never inserted anywhere.
    e->entry.ListEntry.Flink = e->entry.ListEntry.Blink = &e->entry.ListEntry;
    e->entry.Object = object;
    e->entry.EventData = data;
    e->entry.NotificationType = KSEVENTF_EVENT_HANDLE;
    e->entry.EventSet = ks->Set;
    e->entry.EventId = ks->Id;
    e->owner = object;
    e->pin = pinId;
    e->node = node;
    e->event = event;
    e->clientData = data;
    e->item = item;
    {
        // The entry joins the port's list before the handler hears of it. If the handler refuses,
        // it is taken out again, the event reference is dropped and the entry is freed.
        std::lock_guard guard(port->eventsLock_);
        port->events_.push_back(e);
    }
    PCEVENT_REQUEST pr{port->miniport_, object->isPin ? static_cast<KsPin*>(object)->stream : nullptr,
                       node, item, &e->entry, PCEVENT_VERB_ADD, irp};
    NTSTATUS status = item->Handler(&pr);
    if (!NT_SUCCESS(status)) {
        port->RemoveEvent(e);
        ObDereferenceObject(event);
        delete e;
    }
    return status;
}

// Matches on the address of the client's event data and on the owner, so one object cannot disable
// an event of another that happens to use the same address. The entry is dropped outside the lock,
// as in DisableEvents.
NTSTATUS DisableEvent(KsObject* object, PVOID data) {
    PortEvent* found = nullptr;
    {
        std::lock_guard guard(object->port->eventsLock_);
        for (PortEvent* e : object->port->events_)
            if (e->owner == object && e->clientData == data)
                found = e;
    }
    if (!found)
        return STATUS_UNSUCCESSFUL;
    Drop(object, found);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceControl(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* object = stack->FileObject ? static_cast<KsObject*>(stack->FileObject->FsContext) : nullptr;
    if (!object)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inputSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID output = irp->UserBuffer;
    // The request is captured, as KS does, so that handlers never see it change.
    std::vector<BYTE> input;
    if (stack->Parameters.DeviceIoControl.Type3InputBuffer && inputSize)
        input.assign(static_cast<const BYTE*>(stack->Parameters.DeviceIoControl.Type3InputBuffer),
                     static_cast<const BYTE*>(stack->Parameters.DeviceIoControl.Type3InputBuffer) + inputSize);
    if (outputSize && !output)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    CPort* port = object->port;
    if (code == IOCTL_KS_PROPERTY) {
        if (inputSize < sizeof(KSPROPERTY))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        Result r{STATUS_NOT_FOUND, 0};
        if (object->isPin) {
            auto* pin = static_cast<KsPin*>(object);
            // For a pin, the built-in properties come first. What they do not serve goes to the
            // pin's automation table with the stream as minor target, so a miniport cannot replace
            // them through its table.
            if (!PinProperty(pin, irp, input.data(), inputSize, output, outputSize, &r))
                r = SendProperty(port, PinOf(port->descriptor_, pin->id)->AutomationTable, pin->stream, irp,
                                 input.data(), inputSize, output, outputSize);
        } else if (!FilterKsProperty(port, irp, input.data(), inputSize, output, outputSize, &r)) {
            r = SendProperty(port, port->descriptor_->AutomationTable, nullptr, irp, input.data(), inputSize,
                             output, outputSize);
        }
        if (r.status == STATUS_PENDING)
            return STATUS_PENDING; // the handler completes the IRP
        return Complete(irp, r.status, r.size);
    }
    if (code == IOCTL_KS_ENABLE_EVENT)
        return Complete(irp, EnableEvent(object, irp, input.data(), inputSize, output, outputSize), 0);
    // Disabling passes the input pointer itself, not the captured copy, because the client's
    // address is what identifies the event.
    if (code == IOCTL_KS_DISABLE_EVENT)
        return Complete(irp, DisableEvent(object, stack->Parameters.DeviceIoControl.Type3InputBuffer), 0);
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

} // namespace

// Entry point for all IRPs of filters and pins. Each path completes the IRP once, except for a
// pending property, which its handler completes. PAGED_CODE states that the caller must run below
// DISPATCH_LEVEL.
NTSTATUS DispatchKsIrp(PDEVICE_OBJECT device, PIRP irp) {
    PAGED_CODE();
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
        return Complete(irp, Create(device, irp), 0);
    case IRP_MJ_CLOSE:
        return Complete(irp, Close(irp), 0);
    // Cleanup only succeeds; events, streams and counts are released when the close arrives.
    case IRP_MJ_CLEANUP:
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
        return DeviceControl(irp);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

} // namespace pcmodel::detail

namespace pcmodel {

// Writes the GUID in registry form, with braces and upper-case digits. The text takes 38
// characters and a terminator, which fits the 40-byte buffer. The first two bytes of Data4 form a
// group of their own, and the other six follow the last dash.
std::u16string MediaCategoryKey(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\" +
           kmodel::FromUtf8(text);
}

} // namespace pcmodel
