// The topology miniport: the filter description built from the HAL's units, the private
// interface, power notification and the HAL's control-change notifications.
#include "TopologyMiniport.h"

#include "ControlNodes.h"
#include "SettingsRegistry.h"

#include <new>

namespace {

// The descriptors of count records (none without records), each made by describe; the first
// failure ends it. What was allocated stays for the miniport's destructor.
template <typename Record, typename Descriptor, typename Describe>
NTSTATUS DescribeAll(Record* records, ULONG count, Descriptor** descriptors, Describe describe) {
    // With no records the descriptor pointer stays null and no zero-byte allocation is made.
    // BuildFilterDescriptor then publishes a count of 0 beside that null pointer.
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    *descriptors = static_cast<Descriptor*>(
        AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(Descriptor), kTopologyMiniportTag));
    if (*descriptors == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < count; ++i) {
        // The descriptor starts zeroed, so describe sets just the fields that differ from zero.
        // Descriptor i always belongs to record i, which is what lets a record's id serve as the
        // pin or node number in the filter.
        const NTSTATUS status = describe(records[i], (*descriptors)[i]);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Room for 51 two-byte characters with the terminator. The name that Init prints, GlobalTopo,
// takes 22 of the 102 bytes.
constexpr ULONG kFilterNameBytes = 102;
// The longest base names in the table have 16 characters. With the underscore, the pin number and
// the terminator they stay well below 40.
constexpr ULONG kPinNameChars = 40;
// A connection walk deeper than this many nodes is refused (the visited set already stops cycles).
constexpr ULONG kMaxWalkDepth = 256;

const KSDATARANGE kAnalogBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                         KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
// One range list shared by the pins of the filter. The cast is needed because the kernel streaming
// pointer type is not const; the range itself is constant data and must not be written through it.
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kAnalogBridgeRange)};

const GUID kFilterCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY, DVEnumPrivateInterface};

// How a pin type code names its pin in one direction: a setting (base name of the value, read per
// pin) with its default, a fixed name, or none.
struct PinNaming {
    PCWSTR setting;    // null: no setting
    const GUID* name;  // default (or fixed) name, null: none
    bool needsVista;   // the name is given only from version 6.0 on
};
struct PinTypeRow {
    const GUID* category;
    const GUID* legacyCategory; // the category before version 6.0, when it differs
    PinNaming output;           // sink terminals
    PinNaming input;            // source terminals
};

// A terminal in a direction marked this way still becomes a pin; its descriptor just carries no
// name.
constexpr PinNaming kNone = {nullptr, nullptr, false};

// The row number is the pin type code, so rows can't be reordered or removed, and a new code goes
// at the end. DescribePin refuses codes past the last row. A row with a setting but no default
// name, such as 6 as input, leaves the pin unnamed unless the setting can be read.
const PinTypeRow kPinTypes[] = {
    /* 0 */ {&KSCATEGORY_AUDIO, nullptr, kNone, kNone},
    /* 1 */ {&KSNODETYPE_SPEAKER, nullptr, {u"SpeakerOutName", &TLV_PINNAME_SPEAKER_OUT, false}, kNone},
    /* 2 */ {&KSNODETYPE_HEADPHONES, nullptr, {u"HeadPhoneOutName", &TLV_PINNAME_HEADPHONE_OUT, false}, kNone},
    /* 3 */
    {&KSNODETYPE_SPDIF_INTERFACE, nullptr, {u"SpdifOutName", &TLV_PINNAME_SPDIF_OUT, false},
     {u"SpdifInName", &TLV_PINNAME_SPDIF_IN, false}},
    /* 4 */
    {&KSNODETYPE_HDMI_INTERFACE, nullptr, {nullptr, &TLV_PINNAME_HDMI, false}, {nullptr, &TLV_PINNAME_HDMI, false}},
    /* 5 */
    {&KSNODETYPE_DISPLAYPORT_INTERFACE, nullptr, {nullptr, &TLV_PINNAME_DISPLAYPORT, false},
     {nullptr, &TLV_PINNAME_DISPLAYPORT, false}},
    /* 6 */ {&KSNODETYPE_LINE_CONNECTOR, nullptr, kNone, {u"LineInName", nullptr, false}},
    /* 7 */ {&KSNODETYPE_MICROPHONE, nullptr, kNone, {u"MicroPhoneInName", &TLV_PINNAME_MICROPHONE_IN, false}},
    /* 8 */
    {&KSNODETYPE_ANALOG_CONNECTOR, nullptr, {nullptr, &TLV_PINNAME_ANALOG_CONNECTOR, true},
     {nullptr, &TLV_PINNAME_ANALOG_CONNECTOR, true}},
    /* 9 */ {&KSNODETYPE_CD_PLAYER, nullptr, kNone, kNone},
    /* 10 */ {&KSNODETYPE_VIDEO_DISC_AUDIO, nullptr, kNone, kNone},
    /* 11 */ {&KSNODETYPE_DESKTOP_MICROPHONE, nullptr, kNone, kNone},
    /* 12 */ {&KSNODETYPE_TELEPHONE, nullptr, kNone, kNone},
    /* 13 */ {&KSNODETYPE_HANDSET, nullptr, kNone, kNone},
    /* 14 */
    {&KSNODETYPE_HEADSET, nullptr, {u"HeadSetOutName", &TLV_PINNAME_HEADSET_OUT, false},
     {u"HeadSetInName", nullptr, false}},
    /* 15 */ {&KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, nullptr, kNone, kNone},
    /* 16 */
    {&KSNODETYPE_ANALOG_CONNECTOR, &KSNODETYPE_LEGACY_AUDIO_CONNECTOR, {nullptr, &TLV_PINNAME_STEREO_MIX, true},
     {nullptr, &TLV_PINNAME_STEREO_MIX, true}},
    /* 17 */ {&KSNODETYPE_HEADPHONES, nullptr, kNone, kNone},
    /* 18 */ {&KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE, nullptr, kNone, kNone},
    /* 19 */ {&KSNODETYPE_COMMUNICATION_SPEAKER, nullptr, kNone, kNone},
};
constexpr ULONG kPinTypeCount = sizeof(kPinTypes) / sizeof(kPinTypes[0]);

// On success the caller owns one reference and must release it. The pointer comes back untyped, so
// Interface and iid have to name the same interface: the cast checks nothing.
template <typename Interface> Interface* Query(PUNKNOWN object, REFIID iid, NTSTATUS* status) {
    PVOID out = nullptr;
    *status = object->QueryInterface(iid, &out);
    return NT_SUCCESS(*status) ? static_cast<Interface*>(out) : nullptr;
}

// The pin type of a terminal unit, or false when it does not answer ITerminal.
bool TerminalPinType(PUNIT unit, PULONG pinType) {
    // CollectUnits asks this once while counting and again while filling, and DescribePin asks a
    // third time. The queried reference is dropped before returning, so the caller's hold on the
    // unit is unchanged.
    NTSTATUS status;
    ITerminal* terminal = Query<ITerminal>(unit, IID_ITerminal, &status);
    if (terminal == nullptr) {
        return false;
    }
    status = terminal->GetPinType(pinType);
    terminal->Release();
    return NT_SUCCESS(status);
}

// Frees one of the miniport's blocks and forgets it.
template <typename T> void FreeBlock(T*& block) {
    // The parameter is a reference to the member itself, so clearing it here makes a second
    // FreeAll, first from a failed Init and then from the destructor, skip the block.
    if (block != nullptr) {
        ExFreePoolWithTag(block, kTopologyMiniportTag);
        block = nullptr;
    }
}

} // namespace

NTSTATUS CreateTopologyMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outerUnknown, POOL_TYPE poolType) {
    if (unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unknown = nullptr;
    // The object comes from the pool type the caller chose, while the blocks it allocates later
    // are paged in any case. The class id is not used, since this function makes one class.
    auto* miniport = new (poolType, kTopologyMiniportTag) CTopologyMiniport(outerUnknown);
    if (miniport == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The answer to IID_IUnknown is the non-delegating unknown; it holds the one reference.
    return miniport->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
}

CTopologyMiniport::CTopologyMiniport(PUNKNOWN outerUnknown) : CUnknown(outerUnknown) {}

CTopologyMiniport::~CTopologyMiniport() {
    // The callback has this object as its context, so it is unregistered before FreeAll takes away
    // the node records it searches and the device it is registered with. After a failed Init both
    // members are already null and the step is skipped.
    if (device != nullptr && callbackRegistration != nullptr) {
        device->UnregisterCallback(callbackRegistration);
    }
    callbackRegistration = nullptr;
    FreeAll();
}

// Returns the miniport to its state before Init, from any point Init may have reached. The
// releases of units rely on pinCount and nodeCount, which count filled records and not allocated
// ones, so the counts are zeroed only after both loops.
void CTopologyMiniport::FreeAll() {
    FreeBlock(filterDescriptor);
    FreeBlock(pinDescriptors);
    FreeBlock(nodeDescriptors);
    FreeBlock(connectionDescriptors);
    FreeBlock(walkState);
    if (pins != nullptr) {
        for (ULONG i = 0; i < pinCount; ++i) {
            pins[i].unit->Release();
        }
        FreeBlock(pins);
    }
    if (nodes != nullptr) {
        for (ULONG i = 0; i < nodeCount; ++i) {
            nodes[i].unit->Release();
        }
        FreeBlock(nodes);
    }
    pinCount = nodeCount = connectionCount = connectionCapacity = 0;
    FreeBlock(filterName);
    if (device != nullptr) {
        device->Release();
        device = nullptr;
    }
    // Neither port pointer is released here: Init gave the events reference back at once and never
    // took one on the port.
    portEvents = nullptr;
    port = nullptr;
}

NTSTATUS CTopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each interface is a separate base of the class with its own address, so the answer must be
    // cast to exactly the interface asked for. Handing out the bare object pointer would give
    // callers the wrong function table.
    PVOID answer = nullptr;
    if (iid == IID_IUnknown) {
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    if (iid == IID_IMiniport || iid == IID_IMiniportTopology) {
        answer = static_cast<IMiniportTopology*>(this);
    } else if (iid == IID_IMiniportPrivate) {
        answer = static_cast<IMiniportPrivate*>(this);
    } else if (iid == IID_IPowerNotify) {
        answer = static_cast<IPowerNotify*>(this);
    }
    if (answer == nullptr) {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    *object = answer;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// The caller gets a pointer to the miniport's own memory, not a copy. The descriptor and all it
// points to (pins, nodes, connections and the names inside the records) must therefore stay in
// place until the miniport goes away.
NTSTATUS CTopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
    if (description == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *description = filterDescriptor;
    return filterDescriptor != nullptr ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

NTSTATUS CTopologyMiniport::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTTOPOLOGY topologyPort) {
    PAGED_CODE();
    if (unknownAdapter == nullptr || topologyPort == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The descriptor doubles as the mark of a completed Init. A failed Init frees it through
    // FreeAll, so Init can then be called again.
    if (filterDescriptor != nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    port = topologyPort;
    NTSTATUS status = STATUS_SUCCESS;
    // Each later step runs only while status is a success, so a failure falls through to the
    // single cleanup at the end. The device reference taken here is held until FreeAll.
    device = Query<IDeviceCommon>(unknownAdapter, IID_IDeviceCommon, &status);
    if (NT_SUCCESS(status)) {
        status = CollectUnits();
    }
    if (NT_SUCCESS(status)) {
        status = BuildFilterDescriptor();
    }
    if (NT_SUCCESS(status)) {
        filterName = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kFilterNameBytes, kTopologyMiniportTag));
        status = filterName != nullptr ? RtlStringCbPrintfW(filterName, kFilterNameBytes, u"%s%s", u"Global", u"Topo")
                                       : STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        status = topologyPort->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&portEvents));
        if (NT_SUCCESS(status)) {
            portEvents->Release(); // the port outlives its miniport
        }
    }
    if (NT_SUCCESS(status)) {
        // Registration comes last because a notification may arrive as soon as it succeeds, and
        // the handler needs the node records, their ids and portEvents to be in place.
        status = device->RegisterCallback(OnHalNotification, this, &callbackRegistration);
    }
    if (!NT_SUCCESS(status)) {
        callbackRegistration = nullptr;
        FreeAll();
    }
    return status;
}

// Works in two passes over the device's units: the first counts pins and nodes to size the arrays,
// the second fills them. A pointer from GetUnit is treated as borrowed; a unit kept in a record
// gets its own reference, which FreeAll releases.
NTSTATUS CTopologyMiniport::CollectUnits() {
    const ULONG unitCount = device->GetUnitCount();
    ULONG pinTotal = 0;
    ULONG nodeTotal = 0;
    for (ULONG i = 0; i < unitCount; ++i) {
        PUNIT unit = nullptr;
        if (!NT_SUCCESS(device->GetUnit(i, &unit)) || unit == nullptr) {
            continue;
        }
        const ULONG kind = unit->GetKind();
        ULONG pinType = 0;
        if (kind == kNodeSourceTerminal || kind == kNodeSinkTerminal) {
            pinTotal += TerminalPinType(unit, &pinType) ? 1 : 0;
        } else if (kind != kNodeClock) {
            ++nodeTotal;
        }
    }
    if (pinTotal != 0) {
        pins = static_cast<PinRecord*>(
            AllocateZeroedPool(PagedPool, SIZE_T(pinTotal) * sizeof(PinRecord), kTopologyMiniportTag));
    }
    if (nodeTotal != 0) {
        nodes = static_cast<NodeRecord*>(
            AllocateZeroedPool(PagedPool, SIZE_T(nodeTotal) * sizeof(NodeRecord), kTopologyMiniportTag));
    }
    // One array may exist when the other failed. Both counts are still 0 here, so FreeAll frees
    // the array without touching its empty records.
    if ((pinTotal != 0 && pins == nullptr) || (nodeTotal != 0 && nodes == nullptr)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Wave bridge pins (pin type 0) go to the front in reverse order, the others to the back in
    // list order; nodes go to the front, so the last unit made becomes node 0.
    for (ULONG i = 0; i < unitCount; ++i) {
        PUNIT unit = nullptr;
        if (!NT_SUCCESS(device->GetUnit(i, &unit)) || unit == nullptr) {
            continue;
        }
        const ULONG kind = unit->GetKind();
        ULONG pinType = 0;
        if (kind == kNodeSourceTerminal || kind == kNodeSinkTerminal) {
            // The second test keeps the write inside the array should more terminals answer now
            // than in the counting pass.
            if (!TerminalPinType(unit, &pinType) || pinCount == pinTotal) {
                continue;
            }
            if (pinType == 0) {
                // Shifting moves whole records, so a unit's reference travels with it. For
                // terminals A, B, C, D of pin types 0, 2, 0, 7 the array grows as A, then A B,
                // then C A B, then C A B D, and C ends up as pin 0.
                for (ULONG p = pinCount; p > 0; --p) {
                    pins[p] = pins[p - 1];
                }
                pins[0] = {unit, 0, {}, false};
            } else {
                pins[pinCount] = {unit, 0, {}, false};
            }
            unit->AddRef();
            ++pinCount;
        } else if (kind != kNodeClock && nodeCount < nodeTotal) {
            for (ULONG n = nodeCount; n > 0; --n) {
                nodes[n] = nodes[n - 1];
            }
            nodes[0] = {unit, 0, {}};
            unit->AddRef();
            ++nodeCount;
        }
    }
    // Ids are given out only now because each insertion at the front moves the earlier records.
    // From here on id equals the array index, and the arrays must not be reordered.
    for (ULONG i = 0; i < pinCount; ++i) {
        pins[i].id = i;
    }
    for (ULONG i = 0; i < nodeCount; ++i) {
        nodes[i].id = i;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyMiniport::DescribePin(PinRecord& record, PCPIN_DESCRIPTOR& pin) {
    ULONG pinType = 0;
    // A terminal whose type has no row fails the whole filter description and with it Init; it is
    // not merely left out.
    if (!TerminalPinType(record.unit, &pinType) || pinType >= kPinTypeCount) {
        return STATUS_INVALID_PARAMETER;
    }
    const PinTypeRow& row = kPinTypes[pinType];
    // Directions are seen from the filter: a sink terminal takes the signal out of it, a source
    // terminal brings it in.
    const bool output = record.unit->GetKind() == kNodeSinkTerminal;
    const bool vista = RtlIsNtDdiVersionAvailable(0x06000000) != FALSE;
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = kBridgeRanges;
    pin.KsPinDescriptor.DataFlow = output ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    // These pins are ends of physical connections, so no client can open a stream on them.
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    pin.KsPinDescriptor.Category = (!vista && row.legacyCategory != nullptr) ? row.legacyCategory : row.category;

    const PinNaming& naming = output ? row.output : row.input;
    record.named = false;
    // The name in the descriptor is still null from the zeroed allocation, so the pin is described
    // in full but stays unnamed on older systems.
    if (naming.needsVista && !vista) {
        return STATUS_SUCCESS;
    }
    if (naming.setting != nullptr && device->GetDeviceObject() != nullptr) {
        WCHAR valueName[kPinNameChars];
        GUID stored = {};
        // A headphone output that is pin 3 reads the value HeadPhoneOutName_03. The number is the
        // pin's position in this filter, so a change in the unit list or its order also changes
        // which value a pin reads. A failed read falls back to the table's name.
        if (NT_SUCCESS(RtlStringCchPrintfW(valueName, kPinNameChars, u"%s_%02d", naming.setting,
                                           static_cast<int>(record.id))) &&
            NT_SUCCESS(AccessSetting(device->GetDeviceObject(), kSettingRead, &stored, sizeof(stored), valueName))) {
            record.name = stored;
            record.named = true;
        }
    }
    if (!record.named && naming.name != nullptr) {
        record.name = *naming.name;
        record.named = true;
    }
    // The descriptor points into the record, which is why the name is copied there and not left in
    // a local, and why the pins array must live as long as the descriptors.
    pin.KsPinDescriptor.Name = record.named ? &record.name : nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyMiniport::DescribeNode(NodeRecord& record, PCNODE_DESCRIPTOR& node) {
    const ULONG kind = record.unit->GetKind();
    const ULONG inputs = record.unit->GetSourceCount();
    node.Flags = 0;
    // The property handlers depend on the input count as well as the kind, because a selector with
    // fewer than two inputs is presented as another node type below.
    node.AutomationTable = TopologyNodeAutomation(kind, inputs);
    node.Name = nullptr;
    switch (kind) {
    case kNodeMute: node.Type = &KSNODETYPE_MUTE; break;
    case kNodeVolume: node.Type = &KSNODETYPE_VOLUME; break;
    case kNodeSelector:
        // With 0 or 1 inputs there is nothing to select, so the node is not offered as a
        // multiplexer.
        node.Type = inputs < 2 ? &KSNODETYPE_DEV_SPECIFIC : &KSNODETYPE_MUX;
        node.Name = inputs < 2 ? &KSNODETYPE_DEV_SPECIFIC : nullptr;
        break;
    case kNodeSum: node.Type = &KSNODETYPE_SUM; break;
    case kNodeAgc: node.Type = &KSNODETYPE_AGC; break;
    case kNodeLoudness: node.Type = &KSNODETYPE_LOUDNESS; break;
    case kNodeDeviceLevel: node.Type = &KSNODETYPE_DEV_SPECIFIC; node.Name = &TLV_NODENAME_LEVEL; break;
    // Bass, mid and treble share the tone type, so the name is what tells the three apart.
    case kNodeBass: node.Type = &KSNODETYPE_TONE; node.Name = &KSAUDFNAME_BASS; break;
    case kNodeMid: node.Type = &KSNODETYPE_TONE; node.Name = &KSAUDFNAME_MIDRANGE; break;
    case kNodeTreble: node.Type = &KSNODETYPE_TONE; node.Name = &KSAUDFNAME_TREBLE; break;
    case kNodePinTypeSelector:
        node.Type = &KSNODETYPE_DEV_SPECIFIC;
        node.Name = &TLV_NODENAME_PIN_TYPE_SELECTOR;
        break;
    case kNodeDeviceSwitch18: node.Type = &KSNODETYPE_DEV_SPECIFIC; node.Name = &TLV_NODENAME_SWITCH_18; break;
    case kNodeEffectParams: node.Type = &KSNODETYPE_DEV_SPECIFIC; node.Name = &TLV_NODENAME_EFFECT_PARAMS; break;
    case kNodeDeviceSwitch22: node.Type = &KSNODETYPE_DEV_SPECIFIC; node.Name = &TLV_NODENAME_SWITCH_22; break;
    case kNodeDeviceSwitch23: node.Type = &KSNODETYPE_DEV_SPECIFIC; node.Name = &TLV_NODENAME_SWITCH_23; break;
    case kNodeDeviceSwitch24: node.Type = &KSNODETYPE_DEV_SPECIFIC; node.Name = &TLV_NODENAME_SWITCH_24; break;
    case kNodeSwitchableEffect: {
        NTSTATUS status;
        ISwitchableEffect* effect = Query<ISwitchableEffect>(record.unit, IID_ISwitchableEffect, &status);
        if (effect == nullptr) {
            return status;
        }
        // The GUID comes from the unit at run time. It is stored in the record because the
        // descriptor keeps a pointer to it after this call.
        status = effect->GetEffectGuid(&record.name);
        effect->Release();
        if (!NT_SUCCESS(status)) {
            return status;
        }
        node.Type = &KSNODETYPE_DEV_SPECIFIC;
        node.Name = &record.name;
        break;
    }
    default:
        DbgPrint("GlobalTopo: unit %u has kind %u, which has no topology node\n", record.unit->GetIndex(), kind);
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyMiniport::BuildFilterDescriptor() {
    filterDescriptor = static_cast<PPCFILTER_DESCRIPTOR>(
        AllocateZeroedPool(PagedPool, sizeof(PCFILTER_DESCRIPTOR), kTopologyMiniportTag));
    if (filterDescriptor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The descriptor is filled in two stages: fixed values first, then counts and arrays once all
    // parts were built. On failure the partly built blocks stay in their members for Init to free
    // through FreeAll.
    filterDescriptor->AutomationTable = TopologyFilterAutomation();
    // The port walks the pin and node arrays with these strides, so they must match the element
    // types allocated by DescribeAll.
    filterDescriptor->PinSize = sizeof(PCPIN_DESCRIPTOR);
    filterDescriptor->NodeSize = sizeof(PCNODE_DESCRIPTOR);
    NTSTATUS status = DescribeAll(pins, pinCount, &pinDescriptors, [this](PinRecord& record, PCPIN_DESCRIPTOR& pin) {
        const NTSTATUS described = DescribePin(record, pin);
        if (!NT_SUCCESS(described)) {
            DbgPrint("GlobalTopo: terminal unit %u has a pin type without a pin\n", record.unit->GetIndex());
        }
        return described;
    });
    if (NT_SUCCESS(status)) {
        status = DescribeAll(nodes, nodeCount, &nodeDescriptors,
                             [this](NodeRecord& record, PCNODE_DESCRIPTOR& node) { return DescribeNode(record, node); });
    }
    if (NT_SUCCESS(status)) {
        status = BuildConnections();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    filterDescriptor->PinCount = pinCount;
    filterDescriptor->Pins = pinDescriptors;
    filterDescriptor->NodeCount = nodeCount;
    filterDescriptor->Nodes = nodeDescriptors;
    filterDescriptor->ConnectionCount = connectionCount;
    filterDescriptor->Connections = connectionDescriptors;
    filterDescriptor->CategoryCount = sizeof(kFilterCategories) / sizeof(kFilterCategories[0]);
    filterDescriptor->Categories = kFilterCategories;
    return STATUS_SUCCESS;
}

// Searches by the device's unit index, a different numbering from the pin id. The result points
// into the array and is null when the unit has no pin; NodeOfUnit does the same for nodes.
CTopologyMiniport::PinRecord* CTopologyMiniport::PinOfUnit(ULONG unitIndex) const {
    for (ULONG i = 0; i < pinCount; ++i) {
        if (pins[i].unit->GetIndex() == unitIndex) {
            return &pins[i];
        }
    }
    return nullptr;
}

CTopologyMiniport::NodeRecord* CTopologyMiniport::NodeOfUnit(ULONG unitIndex) const {
    for (ULONG i = 0; i < nodeCount; ++i) {
        if (nodes[i].unit->GetIndex() == unitIndex) {
            return &nodes[i];
        }
    }
    return nullptr;
}

void CTopologyMiniport::AddConnection(ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin) {
    for (ULONG i = 0; i < connectionCount; ++i) {
        const PCCONNECTION_DESCRIPTOR& c = connectionDescriptors[i];
        // All four ends must match. One node feeding two inputs of another gives two connections,
        // as their input pins differ.
        if (c.FromNode == fromNode && c.FromNodePin == fromPin && c.ToNode == toNode && c.ToNodePin == toPin) {
            return;
        }
    }
    // The capacity holds one connection per node input and per output pin; duplicates are dropped
    // above, so it is never reached.
    if (connectionCount < connectionCapacity) {
        connectionDescriptors[connectionCount++] = {fromNode, fromPin, toNode, toPin};
    }
}

NTSTATUS CTopologyMiniport::BuildConnections() {
    // This is an upper bound: each pin counts once though only output pins use their share, and a
    // node without sources counts as one. Two pins and nodes with 1, 3 and 0 sources give 2 + 1 +
    // 3 + 1 = 7.
    SIZE_T capacity = pinCount;
    for (ULONG i = 0; i < nodeCount; ++i) {
        const ULONG sources = nodes[i].unit->GetSourceCount();
        capacity += sources != 0 ? sources : 1;
    }
    if (capacity > 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    connectionCapacity = static_cast<ULONG>(capacity);
    if (connectionCapacity != 0) {
        connectionDescriptors = static_cast<PPCCONNECTION_DESCRIPTOR>(AllocateZeroedPool(
            PagedPool, SIZE_T(connectionCapacity) * sizeof(PCCONNECTION_DESCRIPTOR), kTopologyMiniportTag));
        if (connectionDescriptors == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (nodeCount != 0) {
        // One byte per node: 0 not visited, 1 on the path being walked, 2 finished. The zeroed
        // allocation supplies the starting state.
        walkState = static_cast<PUCHAR>(AllocateZeroedPool(PagedPool, nodeCount, kTopologyMiniportTag));
        if (walkState == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    walkCycle = false;
    NTSTATUS status = STATUS_SUCCESS;
    // The walk starts at the output pins and goes against the signal. A node that leads to no
    // output is still listed in the filter but gets no connections.
    for (ULONG p = 0; p < pinCount && NT_SUCCESS(status); ++p) {
        PUNIT unit = pins[p].unit;
        if (unit->GetKind() != kNodeSinkTerminal) {
            continue;
        }
        ULONG source = 0;
        // On entry count is the room in source, on return the number of ids written. An output
        // without a source, or with one that is neither node nor pin, fails the build.
        ULONG count = 1;
        if (!NT_SUCCESS(unit->GetSourceIds(&count, &source)) || count == 0) {
            status = STATUS_UNSUCCESSFUL;
        } else if (NodeRecord* node = NodeOfUnit(source)) {
            // The returned status is not used here. A loop is remembered in walkCycle, which is
            // tested after all outputs were walked. Upstream connections are recorded before the
            // one to the output pin.
            ConnectUpstream(node->id, 0);
            AddConnection(node->id, 0, PCFILTER_NODE, pins[p].id);
        } else if (PinRecord* from = PinOfUnit(source)) {
            // The output is fed straight from an input terminal, so the connection runs from
            // filter pin to filter pin with no node between.
            AddConnection(PCFILTER_NODE, from->id, PCFILTER_NODE, pins[p].id);
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
        if (!NT_SUCCESS(status)) {
            DbgPrint("GlobalTopo: output terminal unit %u has no source in the filter\n", unit->GetIndex());
        }
    }
    if (NT_SUCCESS(status) && walkCycle) {
        status = STATUS_INVALID_PARAMETER;
    }
    FreeBlock(walkState);
    return status;
}

// Walks depth first through the sources of one node and records every connection into it. When two
// outputs share a mixer, the second walk finds it finished and adds only its own link to it.
NTSTATUS CTopologyMiniport::ConnectUpstream(ULONG nodeId, ULONG depth) {
    if (walkState[nodeId] == 2) {
        return STATUS_SUCCESS; // its upstream connections are recorded
    }
    // State 1 means the walk came back to a node it has not left yet, which is a loop. The depth
    // limit bounds the recursion on the small kernel stack: depths 0 to 256 are walked, so a chain
    // of 257 nodes passes and a longer one is refused.
    if (walkState[nodeId] == 1 || depth > kMaxWalkDepth) {
        if (!walkCycle) {
            DbgPrint("GlobalTopo: the sources of unit %u lead back to it\n", nodes[nodeId].unit->GetIndex());
        }
        walkCycle = true;
        return STATUS_INVALID_PARAMETER;
    }
    walkState[nodeId] = 1;
    NodeRecord& node = nodes[nodeId];
    NTSTATUS status = STATUS_SUCCESS;
    const ULONG count = node.unit->GetSourceCount();
    if (count == 0) {
        // A node that reports no sources is looked up among the pins by its own unit index, and a
        // match feeds its input pin 1. This is the single connection BuildConnections reserves for
        // such a node.
        PinRecord* pin = PinOfUnit(node.unit->GetIndex());
        if (pin != nullptr) {
            AddConnection(PCFILTER_NODE, pin->id, nodeId, 1);
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    } else {
        // The id list comes from pool and not from the stack because it stays in use while the
        // recursion goes deeper.
        PULONG ids = static_cast<PULONG>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(ULONG), kTopologyTempTag));
        ULONG got = count;
        if (ids == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else if (NT_SUCCESS(status = node.unit->GetSourceIds(&got, ids))) {
            // Node pin 0 is the output and inputs start at 1, so source i enters at pin i + 1. If
            // the sources are node 3 and then filter pin 1, node 3 goes to input 1 and the filter
            // pin to input 2. An unknown source ends the loop, and connections already added
            // remain.
            for (ULONG i = 0; i < got && i < count; ++i) {
                if (NodeRecord* source = NodeOfUnit(ids[i])) {
                    // A failure further upstream leaves those connections out; the walk goes on.
                    ConnectUpstream(source->id, depth + 1);
                    AddConnection(source->id, 0, nodeId, i + 1);
                } else if (PinRecord* pin = PinOfUnit(ids[i])) {
                    AddConnection(PCFILTER_NODE, pin->id, nodeId, i + 1);
                } else {
                    status = STATUS_UNSUCCESSFUL;
                    break;
                }
            }
        }
        if (ids != nullptr) {
            ExFreePoolWithTag(ids, kTopologyTempTag);
        }
    }
    // Set after a failure too, so the node is not walked again and a later path to it is not taken
    // for a loop.
    walkState[nodeId] = 2;
    return status;
}

void CTopologyMiniport::PowerChangeNotify(POWER_STATE state) {
    const DEVICE_POWER_STATE newState = state.DeviceState;
    // A repeated state, the unspecified state and values beyond D3 are ignored. The state is only
    // recorded; no hardware is touched here.
    if (newState != powerState && newState >= PowerDeviceD0 && newState <= PowerDeviceD3) {
        powerState = newState;
    }
}

// The argument goes in as a unit index and comes back as the pin id. On failure it is set to 0,
// which is also a valid pin id, so callers must go by the status.
NTSTATUS CTopologyMiniport::MapTerminal(PULONG terminal) {
    if (terminal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < pinCount; ++i) {
        if (pins[i].unit->GetIndex() == *terminal) {
            *terminal = pins[i].id;
            return STATUS_SUCCESS;
        }
    }
    *terminal = 0;
    return STATUS_UNSUCCESSFUL;
}

// The string stays the miniport's property and must not be freed by the caller. Before a
// successful Init the answer is a null name, still with a success status.
NTSTATUS CTopologyMiniport::GetSubdeviceName(PCWSTR* name) {
    if (name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *name = filterName;
    return STATUS_SUCCESS;
}

void CTopologyMiniport::RaiseControlChange(ULONG nodeId) {
    if (portEvents != nullptr) {
        // The event is addressed to a node and not to a pin, hence the FALSE and the pin id of all
        // ones. Only listeners registered for this event on this node are signalled.
        portEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange), KSEVENT_CONTROL_CHANGE,
                                      FALSE, ULONG(-1), TRUE, nodeId);
    }
}

VOID CTopologyMiniport::OnHalNotification(PVOID context, PVOID argument1, PVOID) {
    auto* self = static_cast<CTopologyMiniport*>(context);
    const auto* words = static_cast<const ULONG*>(argument1);
    // The first argument is read as three words: the first two must both be 1, and the third is
    // the index of the changed unit. Other notifications are ignored, as are units without a node.
    if (self == nullptr || words == nullptr || words[0] != 1 || words[1] != 1) {
        return;
    }
    // The records are searched without a lock. That works because they don't change after a
    // successful Init and the destructor unregisters this callback before freeing them.
    if (NodeRecord* node = self->NodeOfUnit(words[2])) {
        self->RaiseControlChange(node->id);
    }
}
