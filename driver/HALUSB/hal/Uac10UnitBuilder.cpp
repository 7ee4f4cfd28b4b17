// The unit builder of both class versions: the audio-control interface's class-specific
// descriptors are checked, then become descriptor-backed units, and their node chains are linked
// along the descriptors' source ids. What differs by version comes from Layout() and the checks the
// UAC 2.0 HAL adds (Uac20TopologyBuilder.cpp).
#include "HalConfiguration.h"
#include "HalUAC10.h"
#include "Uac10Descriptors.h"
#include "Uac10Units.h"

using namespace halconfig;

namespace {

constexpr ULONG kBuilderTempTag = POOL_TAG("Temp");
// An entity id is a single descriptor byte, so tables of this size can be indexed by any id
// without a range check.
constexpr ULONG kEntityIds = 256;
// The link pass hands at most this many sources to a unit's first node.
constexpr ULONG kMaxLinkedSources = 9;
constexpr USHORT kTerminalSpeaker = 0x0301;
constexpr USHORT kTerminalHeadphones = 0x0302;
// The class-specific header and terminal fields both class versions place alike.
constexpr ULONG kLength = 0;
constexpr ULONG kType = 1;
constexpr ULONG kSubtype = 2;
constexpr ULONG kEntityId = 3;
constexpr ULONG kTerminalType = 4;

// The values in which a UAC 1.0 build differs from a 2.0 one on the same walks. A nonzero
// headphoneRewriteTerminal switches on the terminal rewrite in WalkControlDescriptors for that
// entity id; the 2.0 layout holds 0 there and never rewrites.
constexpr UacLayout kUac10Layout = {.version = "UAC 1.0",
                                    .protocol = 0,
                                    .asGeneralLength = 7,
                                    .maxSubslot = 0xFF, // no container limit of its own
                                    .checkDescriptor = uac10::CheckDescriptor,
                                    .sourceCount = uac10::SourceCount,
                                    .sourceId = uac10::SourceId,
                                    .subtypeName = uac10::SubtypeName,
                                    .createUnit = CreateUac10Unit,
                                    .headphoneRewriteTerminal = 16,
                                    .repeatsCaptureFormatsWithoutMask = true,
                                    .miniportNameTag = POOL_TAG("Temp")};

// The descriptor of each entity id, the first one of an id when several carry it.
struct EntityTable {
    // Points into the caller's descriptor bytes, so the table is only good while that buffer is;
    // null marks an id that no entity carries.
    const UCHAR* byId[kEntityIds];
};

// Expects a zeroed table and descriptors whose lengths were already checked by
// WalkControlDescriptors. Lengths 10, 12 and 9 are visited at offsets 0, 10 and 22. The walk ends
// at the first descriptor of another type, and a zero length ends it too, since the offset would
// no longer move.
void FillEntityTable(PUCHAR first, ULONG bytes, EntityTable* table) {
    for (ULONG offset = 0; offset + 2 < bytes && first[offset] != 0 && first[offset + 1] == kCsInterface;
         offset += first[offset]) {
        const UCHAR* d = first + offset;
        // The header is left out because its byte 3 belongs to the class version number, not to an
        // entity id.
        if (d[kSubtype] != kUacHeader && table->byId[d[kEntityId]] == nullptr) {
            table->byId[d[kEntityId]] = d;
        }
    }
}

} // namespace

const UacLayout& CHalUAC10::Layout() const {
    return kUac10Layout;
}

// Runs the steps in a fixed order and returns the status of the first that fails. The descriptor
// lengths are checked first because the later steps follow them, and the graph is checked before
// linking because ResolveSourceNode counts on a graph without loops.
NTSTATUS CHalUAC10::BuildUnits(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) {
    PAGED_CODE();
    const UacLayout& layout = Layout();
    // The null and size tests come first so that the header fields can be read at all. Keeping
    // bLength within bytes also stops the subtraction below from wrapping: 100 bytes with a
    // bLength of 9 leave 91.
    if (control == nullptr || bytes < sizeof(USB_INTERFACE_DESCRIPTOR) || control->bLength < 9 ||
        control->bLength > bytes || control->bInterfaceClass != 1 || control->bInterfaceSubClass != 1 ||
        control->bInterfaceProtocol != layout.protocol) {
        DbgPrint("%s::BuildUnits: not a %s audio-control interface\n", ClassName(), layout.version);
        return STATUS_INVALID_PARAMETER;
    }
    PUCHAR first = reinterpret_cast<PUCHAR>(control) + control->bLength;
    const ULONG left = bytes - control->bLength;
    // Everything is checked before the first unit asks the device anything.
    NTSTATUS status = WalkControlDescriptors(first, left, false, control->bInterfaceNumber);
    if (NT_SUCCESS(status)) {
        status = CheckEntities(first, left);
    }
    if (NT_SUCCESS(status)) {
        status = CheckUnitGraph(first, left);
    }
    if (NT_SUCCESS(status)) {
        status = WalkControlDescriptors(first, left, true, control->bInterfaceNumber);
    }
    // Linking waits until every unit exists, as a descriptor may name a source that is described
    // after it.
    if (NT_SUCCESS(status)) {
        status = LinkUsbUnits();
    }
    if (NT_SUCCESS(status)) {
        status = CheckBuiltUnits();
    }
    if (NT_SUCCESS(status)) {
        MarkControlInterfaceBuilt(control->bInterfaceNumber);
        DbgPrint("%s::BuildUnits: %u units, %u nodes\n", ClassName(), GetUsbUnitCount(), GetUnitCount());
    }
    return status;
}

// Only devices in kOutputs16And64Pair are held to this; any other passes at once. Both ids must be
// found among the built units and be output terminals.
NTSTATUS CHalUAC10::CheckBuiltUnits() {
    if (!Matches(kOutputs16And64Pair, m_idVendor, m_idProduct)) {
        return STATUS_SUCCESS;
    }
    for (ULONG id : {16u, 64u}) {
        PUNIT unit = nullptr;
        NTSTATUS status = FindUsbUnit(id, &unit);
        // A unit of another kind under this id counts as missing, so both cases share the message
        // below.
        if (NT_SUCCESS(status) && unit->GetKind() != kUnitKindOutputTerminal) {
            status = STATUS_UNSUCCESSFUL;
        }
        if (!NT_SUCCESS(status)) {
            DbgPrint("%s::BuildUnits: this device needs output terminal %u\n", ClassName(), id);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Called twice over the same bytes: with create false it only checks each descriptor, with create
// true it makes and adds a unit for each one except the header. The first failure ends either
// pass.
NTSTATUS CHalUAC10::WalkControlDescriptors(PUCHAR first, ULONG bytes, bool create, UCHAR controlInterface) {
    PAGED_CODE();
    const UacLayout& layout = Layout();
    for (ULONG offset = 0; offset < bytes;) {
        PUCHAR d = first + offset;
        const ULONG left = bytes - offset;
        // At least two bytes must remain before the type is read. A bLength of 12 with 10 bytes
        // left is refused, and the minimum of 2 guarantees that the offset advances.
        if (left < 2 || d[kLength] < 2 || d[kLength] > left) {
            DbgPrint("%s::BuildUnits: descriptor at offset %u: bLength %u runs past the interface\n", ClassName(),
                     offset, d[kLength]);
            return STATUS_UNSUCCESSFUL;
        }
        if (d[kType] != kCsInterface) {
            break; // the audio-control interface's own descriptors end here
        }
        if (!create) {
            NTSTATUS status = layout.checkDescriptor(d, left);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        } else if (d[kSubtype] != kUacHeader) {
            const UCHAR rewrite = HeadphoneRewriteTerminal();
            // All four conditions must hold. Once rewritten, the type is no longer the speaker's,
            // so another pass over the same bytes leaves it alone.
            if (rewrite != 0 && d[kSubtype] == kUacOutputTerminal && m_idVendor == kHeadphoneRewriteVendor &&
                d[kEntityId] == rewrite && uac10::Word(d, kTerminalType) == kTerminalSpeaker) {
                // Written into the cached configuration descriptor: every later reader sees it.
                d[kTerminalType] = static_cast<UCHAR>(kTerminalHeadphones);
                // The type is stored low byte first: 0x0302 becomes 0x02, then 0x03.
                d[kTerminalType + 1] = static_cast<UCHAR>(kTerminalHeadphones >> 8);
            }
            CUACUnit* unit = nullptr;
            NTSTATUS status = CreateUsbUnit(d, &unit, controlInterface);
            if (NT_SUCCESS(status)) {
                status = AddUsbUnit(static_cast<PUNIT>(unit));
                // The reference from the creation is given up whether or not the add succeeded;
                // unit is not touched after this.
                unit->Release();
            }
            if (!NT_SUCCESS(status)) {
                DbgPrint("%s::BuildUnits: %s %s %u failed: 0x%X\n", ClassName(), layout.version,
                         layout.subtypeName(d[kSubtype]), d[kEntityId], status);
                return status;
            }
        }
        offset += d[kLength];
    }
    return STATUS_SUCCESS;
}

// The unit count is read before the new unit is added, so the first unit is created with 0, the
// second with 1.
NTSTATUS CHalUAC10::CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) {
    return Layout().createUnit(descriptor, GetUsbUnitCount(), static_cast<IDeviceCommon*>(this), unit,
                               controlInterface);
}

// Fails on a source id that no entity carries and on a loop. If 5 names 6 as its source and 6
// names 5, the walk puts 5 and then 6 on the path, finds 5 still in state 1 and stops.
NTSTATUS CHalUAC10::CheckUnitGraph(PUCHAR first, ULONG bytes) {
    PAGED_CODE();
    // A depth-first walk upstream from every entity: an entity met again while it is still on the
    // walk's path closes a loop. Each entity is finished once, so the walk is bounded by the ids.
    struct Frame {
        UCHAR id;
        UCHAR next; // the next source position to follow
    };
    // Taken from pool because it is too large for a kernel stack. Zeroed memory is the right
    // start: no entity known, none seen. An id joins the path only in state 0, so 256 frames are
    // enough.
    struct Work {
        EntityTable table;
        UCHAR state[kEntityIds]; // 0 not seen, 1 on the path, 2 finished
        Frame path[kEntityIds];
    };
    const UacLayout& layout = Layout();
    auto* work = static_cast<Work*>(AllocateZeroedPool(PagedPool, sizeof(Work), kBuilderTempTag));
    if (work == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    FillEntityTable(first, bytes, &work->table);
    NTSTATUS status = STATUS_SUCCESS;
    // Each id is tried as a start, so entities that no other entity names as a source are checked
    // too.
    for (ULONG start = 0; start < kEntityIds && NT_SUCCESS(status); ++start) {
        if (work->table.byId[start] == nullptr || work->state[start] != 0) {
            continue;
        }
        ULONG depth = 0;
        work->path[depth++] = {static_cast<UCHAR>(start), 0};
        work->state[start] = 1;
        while (depth > 0 && NT_SUCCESS(status)) {
            Frame& top = work->path[depth - 1];
            const UCHAR* d = work->table.byId[top.id];
            // With all its sources followed, or none to follow, the entity is finished. Meeting it
            // again from another branch is then no loop, so two units may share a source.
            if (top.next >= layout.sourceCount(d)) {
                work->state[top.id] = 2;
                --depth;
                continue;
            }
            // The position moves on before the descent, so the walk resumes at the next source
            // when it comes back to this frame.
            const UCHAR source = layout.sourceId(d, top.next++);
            if (work->table.byId[source] == nullptr) {
                DbgPrint("%s::BuildUnits: %s %s %u: source %u names no unit\n", ClassName(), layout.version,
                         layout.subtypeName(d[kSubtype]), top.id, source);
                status = STATUS_UNSUCCESSFUL;
            } else if (work->state[source] == 1) {
                DbgPrint("%s::BuildUnits: %s %s %u: unit loop through source %u\n", ClassName(), layout.version,
                         layout.subtypeName(d[kSubtype]), top.id, source);
                status = STATUS_UNSUCCESSFUL;
            } else if (work->state[source] == 0) {
                work->state[source] = 1;
                work->path[depth++] = {source, 0};
            }
        }
    }
    ExFreePoolWithTag(work, kBuilderTempTag);
    return status;
}

// Turns an entity id into the index of the node that feeds its consumer. If unit 7 has no node and
// its only source is unit 3, whose last node is 12, the result for 7 is 12.
NTSTATUS CHalUAC10::ResolveSourceNode(ULONG id, PULONG nodeIndex) {
    // The graph has no loop, so the walk through node-less units ends within the number of units.
    for (ULONG step = 0; step <= GetUsbUnitCount(); ++step) {
        PUNIT unit = nullptr;
        NTSTATUS status = FindUsbUnit(id, &unit);
        if (!NT_SUCCESS(status)) {
            DbgPrint("%s::BuildUnits: source %u names no unit\n", ClassName(), id);
            return status;
        }
        if (NT_SUCCESS(AsUacUnit(unit)->GetLastNodeIndex(nodeIndex))) {
            return STATUS_SUCCESS;
        }
        ULONG count = 1;
        // Only a unit with exactly one source can be passed through; with none or several, no
        // single node could stand for it. GetSourceIds overwrites id, which is what the next step
        // looks up.
        if (unit->GetSourceCount() != 1 || !NT_SUCCESS(unit->GetSourceIds(&count, &id)) || count != 1) {
            break;
        }
    }
    DbgPrint("%s::BuildUnits: source %u leads to no node\n", ClassName(), id);
    return STATUS_UNSUCCESSFUL;
}

// Gives each unit's first node the last nodes of the units upstream. Units without nodes or
// sources, or with more than kMaxLinkedSources, are passed over without an error.
NTSTATUS CHalUAC10::LinkUsbUnits() {
    PAGED_CODE();
    for (ULONG position = 0; position < GetUsbUnitCount(); ++position) {
        PUNIT unit = GetUsbUnit(position);
        ULONG last = 0;
        const ULONG sources = unit->GetSourceCount();
        if (!NT_SUCCESS(AsUacUnit(unit)->GetLastNodeIndex(&last)) || sources == 0 || sources > kMaxLinkedSources) {
            continue;
        }
        ULONG ids[kMaxLinkedSources] = {};
        // Goes in as the capacity of ids and comes back as the number of entries to resolve.
        ULONG count = kMaxLinkedSources;
        NTSTATUS status = unit->GetSourceIds(&count, ids);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        for (ULONG i = 0; i < count; ++i) {
            // Replaces the entity id by its node index in place, which works because the id is
            // passed by value.
            status = ResolveSourceNode(ids[i], &ids[i]);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        AsUacUnit(unit)->SetFirstNodeSources(count, ids); // its result does not change the build's
    }
    return STATUS_SUCCESS;
}
