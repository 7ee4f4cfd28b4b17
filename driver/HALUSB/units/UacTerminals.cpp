/*
 * Builds the terminal, mixer and selector units of a UAC 1.0 audio-control interface and gives
 * them their topology nodes, pin types and jack records. CreateUac10Unit picks a class by
 * descriptor subtype, and InitFromDescriptor checks the bytes before the unit takes them. Node
 * creation is a separate, later step that reads the unit's descriptor and adds nodes to the HAL.
 * An output terminal must fill its parallel position arrays before its sink nodes can be made, one
 * per position. Afterwards interrupts re-read nodes, and an output terminal also follows the type
 * the device reports.
 */
#include "UacTerminals.h"

#include <cstring>

#include "SettingsRegistry.h"
#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "UacFeatureUnit.h"
#include "UacNodes.h"
#include "UsbDeviceIo.h"

namespace {

// The vendor request that lists an output terminal's terminal types.
constexpr UCHAR kTypeListRequest = 0x86;
// Entries follow a two-byte count, and the first two bytes of an entry are its terminal type.
// Entry 2 therefore starts at byte 2 + 2 * 6 = 14.
constexpr ULONG kTypeEntryBytes = 6;

const WCHAR kSetJackConnect[] = u"SetJackConnect";
const WCHAR kInitOutputTypeBySelection[] = u"INITOTTYPEBYSEL";

// Indexed by the four-bit colour field of a jack's configuration word. With 16 entries the lookup
// needs no range check; field value 4 gives 0x00FF00.
constexpr ULONG kColours[16] = {0,        0,        0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF8000, 0xFFFF00,
                                0x800080, 0xFF0080, 0,        0,        0,        0,        0xFFFFFF, 0};

// Pin types per USB terminal type: input answer, input node key, output own type, device type.
struct PinTypeRow {
    // Both ends are inclusive, so a row with equal ends covers a single type.
    USHORT first, last;
    UCHAR input, inputNode, outputDescriptor, outputDevice;
};
// The ranges do not overlap, so the order of the rows does not matter. The two output columns can
// differ: 0x0306 gives 19 as a terminal's own type but 1 when the device reports or lists it.
constexpr PinTypeRow kPinTypeRows[] = {
    {0x0101, 0x0101, 0, 6, 0, 0},    {0x0201, 0x0201, 7, 7, 1, 1},    {0x0202, 0x0202, 7, 11, 1, 1},
    {0x0203, 0x0206, 7, 6, 1, 1},    {0x0301, 0x0301, 8, 6, 1, 1},    {0x0302, 0x0302, 8, 2, 2, 2},
    {0x0306, 0x0306, 8, 6, 19, 1},   {0x0401, 0x0401, 14, 13, 13, 13}, {0x0402, 0x0402, 14, 14, 14, 14},
    {0x0403, 0x0403, 15, 6, 1, 1},   {0x0404, 0x0404, 18, 18, 18, 18}, {0x0405, 0x0405, 15, 6, 1, 1},
    {0x0601, 0x0601, 8, 6, 6, 6},    {0x0603, 0x0603, 6, 6, 6, 6},    {0x0605, 0x0605, 3, 3, 3, 3},
};
// Stands in for types without a row, such as 0x0303, so a lookup has an answer for any value. Its
// zero range is not compared.
constexpr PinTypeRow kOtherTerminal = {0, 0, 8, 6, 1, 1};

const PinTypeRow& RowOf(USHORT type) {
    for (const PinTypeRow& row : kPinTypeRows) {
        if (type >= row.first && type <= row.last) {
            return row;
        }
    }
    return kOtherTerminal;
}

} // namespace

// An input terminal whose type fails this test answers a jack count of 0, even if the device
// supplied records.
bool ReportsJacks(USHORT type) {
    return (type >= 0x0201 && type <= 0x0206) || (type >= 0x0401 && type <= 0x0405) || type == 0x0601 ||
           type == 0x0603 || type == 0x0605;
}

NTSTATUS AnswerValue(PULONG out, ULONG value) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = value;
    return STATUS_SUCCESS;
}

// There is no size argument: the caller must provide room for count values, normally by asking for
// the pin type count first.
NTSTATUS CopyPinTypes(PULONG out, const ULONG* pinTypes, ULONG count) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG p = 0; p < count; ++p) {
        out[p] = pinTypes[p];
    }
    return STATUS_SUCCESS;
}

// A terminal with no jacks refuses a description request of any size, because count 0 fails here.
// A buffer larger than needed passes.
bool JackRequestFits(PVOID buffer, ULONG bytes, ULONG count) {
    return buffer != nullptr && bytes != 0 && count != 0 && bytes >= count * sizeof(JackRecord);
}

NTSTATUS PositionJackCount(USHORT terminalType, const ULONG* jackCounts, ULONG positions, ULONG position,
                           PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Tested before the position, so a USB-streaming terminal answers 0 with success even for a
    // position out of range.
    if (terminalType == kTerminalUsbStreaming) {
        *count = 0;
        return STATUS_SUCCESS;
    }
    if (position >= positions) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = jackCounts[position];
    return STATUS_SUCCESS;
}

NTSTATUS ReadOutputTypeOptions(PDEVICE_OBJECT device, ULONG unitIndex, PULONG pinType, PULONG bySelection) {
    WCHAR name[kValueNameChars];
    FormatUnitValueName(name, unitIndex);
    const NTSTATUS stored = AccessSetting(device, kSettingRead, pinType, sizeof(*pinType), name);
    *bySelection = 0;
    // The status of this read is dropped, which is why the option is zeroed first. The returned
    // status tells the caller about the saved pin type alone.
    AccessSetting(device, kSettingRead, bySelection, sizeof(*bySelection), kInitOutputTypeBySelection);
    return stored;
}

NTSTATUS CopyOptionJacks(PDEVICE_OBJECT device, const JackRecord* jacks, ULONG count, PVOID buffer) {
    ULONG connect = 0;
    // A missing option leaves connect at 0, so the jacks are then reported as not connected.
    AccessSetting(device, kSettingRead, &connect, sizeof(connect), kSetJackConnect);
    auto* out = static_cast<JackRecord*>(buffer);
    for (ULONG i = 0; i < count; ++i) {
        out[i] = jacks[i];
        // Only the caller's copy gets the flag. The terminal's own record keeps its state, unlike
        // in MarkJackConnections.
        out[i].connected = connect != 0 ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

ULONG InputTerminalPinType(USHORT type) {
    return RowOf(type).input;
}
ULONG InputTerminalNodePinType(USHORT type) {
    return RowOf(type).inputNode;
}
ULONG OutputDescriptorPinType(USHORT type) {
    return RowOf(type).outputDescriptor;
}
ULONG OutputDevicePinType(USHORT type) {
    return RowOf(type).outputDevice;
}

// For w = 0x01014010 the colour field is 4 (green), the connection type 1, the geometric location
// 1 and the general location 0. Bits 8 to 11 are 0, so connected starts at 0 and reserved at 1.
JackRecord DecodeJack(ULONG mask, ULONG w) {
    JackRecord r{};
    r.channelMapping = mask;
    r.color = kColours[(w >> 12) & 0xF];
    r.connectionType = (w >> 16) & 0xFF;
    r.geoLocation = (w >> 24) & 0xF;
    r.genLocation = w >> 28;
    r.connected = (w & 0xF00) != 0 ? 1 : 0;
    // MarkJackConnections relies on this field: 1 means the connected mask decides, 0 means the
    // jack cannot detect presence and counts as connected.
    r.reserved = (w & 0xF00) == 0 ? 1 : 0; // the connection follows the device's mask
    return r;
}

NTSTATUS InitUac10Unit(CUACUnit* unit, UCHAR subtype, const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    // The null tests must stay ahead of the descriptor reads, since evaluation stops at the first
    // true term.
    if (unit == nullptr || descriptor == nullptr || device == nullptr || hal == nullptr ||
        descriptor[uac10::kType] != kCsInterface || descriptor[uac10::kSubtype] != subtype) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = uac10::CheckDescriptor(descriptor, descriptor[uac10::kLength]);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return unit->InitFromDescriptorAs(subtype, descriptor, device, hal);
}

// The HAL also serves as the device passed to the unit, so a null hal is rejected later by
// InitUac10Unit.
NTSTATUS CreateUac10Unit(const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal, CUACUnit** unit,
                         LONG controlInterface) {
    if (descriptor == nullptr || unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN device = hal;
    // The unit type cannot be deduced from an argument, hence the explicit operator() calls below.
    // A new unit class needs the same InitFromDescriptor signature to be made here.
    auto make = [&]<typename Unit>() {
        return MakeUacUnit<Unit>(kUac10UnitTag, index, controlInterface, unit,
                                 [&](Unit* u) { return u->InitFromDescriptor(descriptor, device, hal); });
    };
    switch (descriptor[uac10::kSubtype]) {
    case kUacInputTerminal:
        return make.operator()<CUACInputTerminal>();
    case kUacOutputTerminal:
        return make.operator()<CUACOutputTerminal>();
    case kUacMixerUnit:
        return make.operator()<CUACMixerUnit>();
    case kUacSelectorUnit:
        return make.operator()<CUACSelectorUnit>();
    case kUacFeatureUnit:
        return make.operator()<CUACFeatureUnit>();
    // A subtype without a class here clears the caller's pointer as well as failing, so no stale
    // unit is left in it.
    default:
        *unit = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS MarkJackConnections(JackRecord* jacks, ULONG count, ULONG mask, NTSTATUS status, PVOID buffer) {
    auto* out = static_cast<JackRecord*>(buffer);
    bool undetectedConnected = false;
    for (ULONG i = 0; i < count; ++i) {
        JackRecord& jack = jacks[i];
        // With mask 0x3, a jack mapped to 0x1 is connected. One mapped to 0x4 is not if it detects
        // presence, but is if it cannot. After a failed read the caller passes mask 0, so just the
        // jacks without detection stay connected.
        if ((jack.channelMapping & mask) != 0) {
            jack.connected = 1;
        } else {
            jack.connected = jack.reserved != 0 ? 0 : 1;
            undetectedConnected = undetectedConnected || jack.connected != 0;
        }
        out[i] = jack;
    }
    // One jack taken as connected without detection is enough to hide a failed read, because the
    // buffer then holds a usable answer.
    return undetectedConnected ? STATUS_SUCCESS : status;
}

// --- CUACInputTerminal -----------------------------------------------------------------------

NTSTATUS CUACInputTerminal::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    return InitUac10Unit(this, kUacInputTerminal, descriptor, device, hal);
}

NTSTATUS CUACInputTerminal::OnInterrupt(ULONG, ULONG, PULONG nodeIndex) {
    return ReadBackNodes(kNodeSourceTerminal, true, nodeIndex) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUACInputTerminal::CreateInputNodes(PDEVICECOMMON hal, JackRead jacks, ULONG tag) {
    index = m_pDescriptor[uac10::kEntityId];
    kind = kUacInputTerminal;
    // The lambda captures by reference, which holds because CreateSourceNode runs it before
    // returning. It is skipped for JackRead::None and for a USB-streaming terminal.
    return CreateSourceNode(hal, tag, jacks != JackRead::None, [&] {
        return ReadJacks(&m_ulJackCount, &m_pJacks, jacks == JackRead::ReadRequired);
    });
}

// --- CPinTypePositions -----------------------------------------------------------------------

void CPinTypePositions::FreePositions() {
    // The record blocks go before the array that points to them, and m_ulPinTypeCount must still
    // be the old count here, so it is reset last.
    if (m_ppJacks != nullptr) {
        for (ULONG p = 0; p < m_ulPinTypeCount; ++p) {
            if (m_ppJacks[p] != nullptr) {
                // ReadJacks allocates these records with its version's tag, so the tag given to
                // the constructor has to be the same one. CUACOutputTerminal uses kUac10Tag for
                // both.
                ExFreePoolWithTag(m_ppJacks[p], m_ulPositionTag);
            }
        }
        ExFreePoolWithTag(m_ppJacks, m_ulPositionTag);
        m_ppJacks = nullptr;
    }
    for (PVOID* array : {reinterpret_cast<PVOID*>(&m_pPinTypes), reinterpret_cast<PVOID*>(&m_pTerminalTypes),
                         reinterpret_cast<PVOID*>(&m_pJackCounts)}) {
        if (*array != nullptr) {
            ExFreePoolWithTag(*array, m_ulPositionTag);
            *array = nullptr;
        }
    }
    m_ulPinTypeCount = 0;
}

NTSTATUS CPinTypePositions::AllocatePositions(ULONG count) {
    FreePositions();
    m_pPinTypes = static_cast<PULONG>(AllocateZeroedPool(NonPagedPoolNx, count * sizeof(ULONG), m_ulPositionTag));
    m_pTerminalTypes = static_cast<PUSHORT>(AllocateZeroedPool(NonPagedPoolNx, count * sizeof(USHORT), m_ulPositionTag));
    m_pJackCounts = static_cast<PULONG>(AllocateZeroedPool(NonPagedPoolNx, count * sizeof(ULONG), m_ulPositionTag));
    m_ppJacks = static_cast<JackRecord**>(AllocateZeroedPool(NonPagedPoolNx, count * sizeof(JackRecord*), m_ulPositionTag));
    // Set before the null check so that FreePositions sees a consistent state on failure. The
    // zeroed jack array makes it skip positions without records.
    m_ulPinTypeCount = count;
    if (m_pPinTypes == nullptr || m_pTerminalTypes == nullptr || m_pJackCounts == nullptr || m_ppJacks == nullptr) {
        FreePositions();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// The first match wins, and different terminal types can share a pin type: 0x0201 and 0x0301 both
// give 1, so a search for 1 finds whichever is listed first. On a miss *position is left
// untouched.
bool CPinTypePositions::FindPosition(ULONG pinType, PULONG position) const {
    for (ULONG p = 0; p < m_ulPinTypeCount; ++p) {
        if (m_pPinTypes[p] == pinType) {
            *position = p;
            return true;
        }
    }
    return false;
}

// --- CUACOutputTerminal ----------------------------------------------------------------------

NTSTATUS CUACOutputTerminal::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    return InitUac10Unit(this, kUacOutputTerminal, descriptor, device, hal);
}

// Asks twice: first for the two-byte count alone, then for the whole list once its size is known.
NTSTATUS CUACOutputTerminal::BuildPinTypeList() {
    USHORT listed = 0;
    UCHAR size[2] = {};
    NTSTATUS status =
        SendRequest(URB_FUNCTION_VENDOR_INTERFACE, true, kTypeListRequest, kTypeValue, size, sizeof(size), sizeof(size));
    if (NT_SUCCESS(status)) {
        listed = uac10::Word(size, 0);
    }
    // A device that refuses the request or lists fewer than two types has nothing to switch
    // between. Its jacks are read without writing a terminal type.
    if (!NT_SUCCESS(status) || listed < 2) {
        status = AllocatePositions(1);
        if (NT_SUCCESS(status)) {
            m_pTerminalTypes[0] = TerminalType();
            m_pPinTypes[0] = m_ulPinType; // the one position is the terminal's pin type
            status = ReadJacks(&m_pJackCounts[0], &m_ppJacks[0]);
        }
        return status;
    }
    ULONG count = listed;
    if (count > kMaxPinTypes) {
        DbgPrint("UAC 1.0 output terminal %u: %u terminal types listed, the first %u are used\n", index, count,
                 kMaxPinTypes);
        count = kMaxPinTypes;
    }
    // Three types need 3 * 6 + 2 = 20 bytes, with entries at 2, 8 and 14. The count is already
    // capped, which bounds both this block and the position arrays.
    const ULONG bytes = count * kTypeEntryBytes + 2;
    auto* list = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, bytes, kUac10Tag));
    if (list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = SendRequest(URB_FUNCTION_VENDOR_INTERFACE, true, kTypeListRequest, kTypeValue, list, bytes, bytes);
    if (NT_SUCCESS(status)) {
        status = AllocatePositions(count);
    }
    const ULONG remembered = m_ulPinType;
    // The first failure ends the loop. Positions filled by then remain owned by the object and are
    // released by the next AllocatePositions or the destructor.
    for (ULONG p = 0; p < count && NT_SUCCESS(status); ++p) {
        m_pTerminalTypes[p] = uac10::Word(list, 2 + p * kTypeEntryBytes);
        m_pPinTypes[p] = OutputDevicePinType(m_pTerminalTypes[p]);
        InitTerminalType(m_pTerminalTypes[p]); // each type's jacks are read with the device switched to it
        status = ReadJacks(&m_pJackCounts[p], &m_ppJacks[p]);
    }
    if (NT_SUCCESS(status)) {
        SelectPinType(remembered);
    }
    // Success and failure after the allocation both come through here, so the list is freed
    // exactly once.
    ExFreePoolWithTag(list, kUac10Tag);
    return status;
}

NTSTATUS CUACOutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    // The device's type wins when the option says so, whatever is saved.
    return CreateOutputNodes(hal, kUac10Tag, [this](ULONG pinType, NTSTATUS, ULONG bySelection) {
        PUSBDEVICEIO io = nullptr;
        NTSTATUS status = m_pDevice->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The query only establishes that the device offers the interface; the pointer is not used
        // again, so its reference is given back at once.
        io->Release();
        USHORT current = 0;
        // Must come before BuildPinTypeList, which switches the device through the listed types
        // and would change the answer.
        const bool haveCurrent = NT_SUCCESS(ReadCurrentTerminalType(&current));
        // BuildPinTypeList copies this value when there is a single position, so it has to be set
        // first. With the option on and a current type of 0x0402 it becomes 14; otherwise the
        // saved or descriptor pin type stands.
        m_ulPinType = haveCurrent && bySelection != 0 ? OutputDevicePinType(current) : pinType;
        status = BuildPinTypeList();
        if (NT_SUCCESS(status)) {
            const ULONG devicePinType = OutputDevicePinType(current);
            // Reading the listed types' jacks leaves the device on another type, so with several
            // positions it is now put on the chosen one. A null argument says the device's own
            // type is unknown, and the value computed above is then ignored.
            SelectStartPosition(haveCurrent ? &devicePinType : nullptr);
        }
        return status;
    });
}

NTSTATUS CUACOutputTerminal::OnInterrupt(ULONG, ULONG, PULONG) {
    // The USB-streaming terminal of a capture engine has no device-side type to follow: it keeps
    // pin type 0, which its engine and the WaveRT filter look for.
    if (TerminalType() == kTerminalUsbStreaming) {
        return STATUS_SUCCESS;
    }
    PUSBDEVICEIO io = nullptr;
    if (!NT_SUCCESS(m_pDevice->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)))) {
        return STATUS_SUCCESS;
    }
    io->Release();
    USHORT current = 0;
    if (NT_SUCCESS(ReadCurrentTerminalType(&current))) {
        // The table gives 0 for USB streaming, the code kept for a capture engine's terminal, so 1
        // is used for an output terminal of another type.
        const ULONG pinType = current == kTerminalUsbStreaming ? 1 : OutputDevicePinType(current);
        // Pin types are compared, not terminal types: a device moving from 0x0201 to 0x0301 stays
        // at 1, and nothing is saved or re-read.
        if (pinType != m_ulPinType) {
            m_ulPinType = pinType;
            // Writes m_ulPinType, so the member has to be updated first.
            SavePinType();
            ReadBackNodes(kNodePinTypeSelector, true);
            ReadBackNodes(kNodeSinkTerminal, false);
        }
    }
    return STATUS_SUCCESS;
}

// --- CUACMixerUnit ---------------------------------------------------------------------------

NTSTATUS CUACMixerUnit::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    return InitUac10Unit(this, kUacMixerUnit, descriptor, device, hal);
}

// With countOffset 4 and a count byte of 2, the ids are bytes 5 and 6, each widened to a ULONG.
// The descriptor must extend past the last id.
NTSTATUS SetPinSources(CUnitBase* unit, const UCHAR* descriptor, ULONG countOffset, ULONG tag) {
    const ULONG pins = descriptor[countOffset];
    if (pins == 0) {
        return unit->SetSourceIds(0, nullptr);
    }
    // Paged pool ties this to callers running below DISPATCH_LEVEL.
    auto* ids = static_cast<PULONG>(AllocateZeroedPool(PagedPool, pins * sizeof(ULONG), tag));
    if (ids == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < pins; ++i) {
        ids[i] = descriptor[countOffset + 1 + i];
    }
    NTSTATUS status = unit->SetSourceIds(pins, ids);
    ExFreePoolWithTag(ids, tag);
    return status;
}

// One routine serves both kinds of unit: a selector passes its own mux interface and gets a mux
// node, while a mixer passes none and gets a sum node.
NTSTATUS CUACUnit::CreatePinUnitNode(PDEVICECOMMON hal, ULONG countOffset, ULONG tag, IMuxControl* mux) {
    index = m_pDescriptor[uac10::kEntityId];
    // Taken from the descriptor rather than fixed, since the caller may be either kind of unit.
    kind = m_pDescriptor[uac10::kSubtype];
    NTSTATUS status = SetPinSources(this, m_pDescriptor, countOffset, tag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = hal->GetUnitCount();
    if (mux != nullptr) {
        PDEVICE_OBJECT deviceObject = hal->GetDeviceObject();
        return AddNode(new (NonPagedPoolNx, tag) CUacMuxNode(nullptr, next), hal, next,
                       [&](CUacMuxNode* n) { return n->Attach(mux, deviceObject); });
    }
    PUNKNOWN self = static_cast<IUnit*>(this);
    return AddNode(new (NonPagedPoolNx, tag) CUacSumNode(nullptr, next), hal, next,
                   [&](CUacSumNode* n) { return n->Attach(self); });
}

// --- CUACSelectorUnit ------------------------------------------------------------------------

NTSTATUS CUACSelectorUnit::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    return InitUac10Unit(this, kUacSelectorUnit, descriptor, device, hal);
}

