/*
 * Answers the pin-type and jack queries of UAC 1.0 chip terminals from a fixed code list and a
 * traits table, and builds their topology nodes. An InitWith method first appends codes to the
 * list and then runs InitFromDescriptor; CreateNodes later settles the current code and adds the
 * nodes. Jack queries go from a list position to a code, and from the code to a record set. The
 * current code is shared state: SelectPinType changes and saves it, and GetJackDescriptions
 * derives the connected flag from it.
 */
#include "ChipTerminals.h"

#include "DspEffectNode.h"
#include "SettingsRegistry.h"
#include "Uac10Descriptors.h"
#include "UacFeatureUnit.h"
#include "UacNodes.h"

namespace {

const WCHAR kSetJackConnect[] = u"SetJackConnect";
const WCHAR kInitOutputTypeBySelection[] = u"INITOTTYPEBYSEL";
constexpr USHORT kCommunicationSpeaker = 0x0306;

} // namespace

// Duplicates are stored as they come. With kMaxCodes at 5, a sixth call is refused and the list
// stays as it was.
NTSTATUS FixedPinTypes::Append(ULONG code) {
    if (m_ulFixedPinTypeCount >= kMaxCodes) {
        return STATUS_INVALID_PARAMETER;
    }
    m_aFixedPinTypes[m_ulFixedPinTypeCount++] = code;
    return STATUS_SUCCESS;
}

// Searches the filled part alone, so the zeros in unused slots do not make code 0 match.
bool FixedPinTypes::Contains(ULONG code) const {
    for (ULONG p = 0; p < m_ulFixedPinTypeCount; ++p) {
        if (m_aFixedPinTypes[p] == code) {
            return true;
        }
    }
    return false;
}

// --- CChipTerminal -----------------------------------------------------------------------------

template <typename Base> const ChipJackSet* CChipTerminal<Base>::JackSetAt(ULONG position) const {
    // Two lookups: the position gives a code, the code gives the record set. With the codes {2, 3}
    // and the stereo output traits, position 0 finds the one green jack of code 2; position 1
    // holds code 3, which has no set there, and yields null just like a position past the end.
    if (position >= m_Pins.m_ulFixedPinTypeCount) {
        return nullptr;
    }
    const ChipTerminalTraits& traits = Traits();
    for (ULONG i = 0; i < traits.jackSetCount; ++i) {
        if (traits.jackSets[i].code == m_Pins.m_aFixedPinTypes[position]) {
            return &traits.jackSets[i];
        }
    }
    return nullptr;
}

template <typename Base> NTSTATUS CChipTerminal<Base>::SelectPinType(ULONG code) {
    PDEVICECOMMON common = nullptr;
    NTSTATUS status = this->m_pDevice->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&common));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT deviceObject = common->GetDeviceObject();
    // The reference is given back ahead of the code check, so neither return below has to release
    // it.
    common->Release();
    if (!m_Pins.Contains(code)) {
        return STATUS_UNSUCCESSFUL;
    }
    m_Pins.m_ulFixedPinType = code;
    // The name is built from the unit index, as in CChipOutputTerminal::CreateNodes, which reads
    // the saved code back under it.
    WCHAR name[kValueNameChars];
    FormatUnitValueName(name, this->index);
    ULONG value = code;
    AccessSetting(deviceObject, kSettingWrite, &value, sizeof(value), name);
    return STATUS_SUCCESS;
}

template <typename Base> NTSTATUS CChipTerminal<Base>::GetJackCount(PULONG count, ULONG position) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The count is written whether or not a set exists, so a caller finds 0 there even when the
    // traits' status is a failure.
    const ChipJackSet* set = JackSetAt(position);
    *count = set != nullptr ? set->count : 0;
    return set != nullptr ? STATUS_SUCCESS : Traits().noJacksStatus;
}

template <typename Base>
NTSTATUS CChipTerminal<Base>::GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG position) {
    if (buffer == nullptr || bytes == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const ChipJackSet* set = JackSetAt(position);
    if (set == nullptr) {
        return Traits().noJacksStatus;
    }
    if (bytes < set->count * sizeof(JackRecord)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Stays 0 when the traits lack the option; the current code alone then decides the connected
    // flag.
    ULONG connect = 0;
    if (Traits().jackConnectOption) {
        AccessSetting(this->m_pDeviceObject, kSettingRead, &connect, sizeof(connect), kSetJackConnect);
    }
    auto* out = static_cast<JackRecord*>(buffer);
    for (ULONG i = 0; i < set->count; ++i) {
        // Words 6 and 8 stay as the caller left them.
        JackRecord& record = out[i];
        record.channelMapping = set->jacks[i].channelMapping;
        record.color = set->jacks[i].color;
        record.connectionType = 1;
        record.geoLocation = 1;
        record.genLocation = 0;
        record.portConnection = 0;
        // The conditional operator binds last, so either condition gives 1. With code 1 current
        // and the option off, the jacks of code 1 read 1 and those of code 2 read 0.
        record.connected = connect != 0 || m_Pins.m_ulFixedPinType == set->code ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

// The template's larger methods are defined in this source file, so they exist for these two bases
// alone. Another base class needs its own line here or its users will not link.
template class CChipTerminal<CUACInputTerminal>;
template class CChipTerminal<CUACOutputTerminal>;

// --- Input terminals ---------------------------------------------------------------------------

NTSTATUS CChipInputTerminal::InitWithConnectorType7(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each call appends, so calling this twice on one terminal lists code 7 twice.
    const NTSTATUS status = m_Pins.Append(7);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return InitFromDescriptor(descriptor, device, hal);
}

NTSTATUS CChipJackInputTerminal::CreateNodes(PDEVICECOMMON hal) {
    // Set before the base class builds its nodes, so GetPinType already answers 7 during that
    // work.
    m_Pins.m_ulFixedPinType = 7;
    return CUACInputTerminal::CreateNodes(hal);
}

NTSTATUS CChipPlainInputTerminal::CreateNodes(PDEVICECOMMON hal) {
    m_Pins.m_ulFixedPinType = 7;
    return CreateInputNodes(hal, JackRead::None);
}

// --- Output terminals --------------------------------------------------------------------------

NTSTATUS CChipOutputTerminal::InitWithTerminalCodeAndFlag(const UCHAR* descriptor, PUNKNOWN device,
                                                          PDEVICECOMMON hal, ULONG code, ULONG flag) {
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The list and the flag are in place before InitFromDescriptor runs; CreateNodes later reads
    // the flag to decide on the effect node.
    const NTSTATUS status = m_Pins.Append(code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_Pins.m_ulEffectFlag = flag;
    return InitFromDescriptor(descriptor, device, hal);
}

// Leaves *code untouched when the type is not in the traits table.
bool CChipOutputTerminal::CodeOfType(USHORT terminalType, PULONG code) const {
    const ChipTerminalTraits& traits = Traits();
    for (ULONG i = 0; i < traits.typeCount; ++i) {
        if (traits.types[i].terminalType == terminalType) {
            *code = traits.types[i].code;
            return true;
        }
    }
    return false;
}

NTSTATUS CChipOutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    index = m_pDescriptor[uac10::kEntityId];
    kind = kUacOutputTerminal;
    ULONG code = 0;
    if (!CodeOfType(TerminalType(), &code)) {
        return STATUS_SUCCESS; // a terminal the chip does not have: no node
    }
    m_pDeviceObject = hal->GetDeviceObject();
    WCHAR name[kValueNameChars];
    FormatUnitValueName(name, index);
    // Sources of the code in rising priority: the descriptor's type, the value saved by
    // SelectPinType, and, with the by-selection option set, the type the device reports now.
    AccessSetting(m_pDeviceObject, kSettingRead, &code, sizeof(code), name);
    ULONG bySelection = 0;
    AccessSetting(m_pDeviceObject, kSettingRead, &bySelection, sizeof(bySelection), kInitOutputTypeBySelection);
    USHORT current = 0;
    // A failed read is not an error: the code found so far stands. A reported type outside the
    // table ends the method even when bySelection is 0.
    if (NT_SUCCESS(ReadCurrentTerminalType(&current))) {
        ULONG currentCode = 0;
        if (!CodeOfType(current, &currentCode)) {
            DbgPrint("Chip output terminal %u: the device reports terminal type 0x%04X\n", unsigned(index),
                     unsigned(current));
            return STATUS_UNSUCCESSFUL;
        }
        if (bySelection != 0) {
            code = currentCode;
        }
    }
    m_Pins.m_ulFixedPinType = code;
    NTSTATUS status = CUACOutputTerminal::CreateNodes(hal);
    if (!NT_SUCCESS(status) || m_Pins.m_ulEffectFlag == 0) {
        return status;
    }
    // Taken after the base class has added its nodes, so the effect node's index follows theirs.
    ULONG next = hal->GetUnitCount();
    PUNKNOWN self = static_cast<IUnit*>(this);
    PDEVICE_OBJECT deviceObject = m_pDeviceObject;
    return AddNode(new (NonPagedPoolNx, Traits().tag) CSoftEffectNode(nullptr, next), hal, next,
                   [&](CSoftEffectNode* n) { return n->Attach(self, kFeatureVendor12, deviceObject); });
}

// --- Output terminals of a pin code list ------------------------------------------------------

NTSTATUS CChipListOutputTerminal::InitWithJackFlags(const UCHAR* descriptor, PUNKNOWN device,
                                                    PDEVICECOMMON hal, ULONG spdif, ULONG headphones) {
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Both flags set give {2, 3}, S/PDIF alone gives {1, 3}, headphones alone {2} and neither {1}.
    // A list of two codes is what later makes CreateListNodes add a pin-type node.
    NTSTATUS status = m_Pins.Append(headphones != 0 ? 2 : 1);
    if (NT_SUCCESS(status) && spdif != 0) {
        status = m_Pins.Append(3);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return InitFromDescriptor(descriptor, device, hal);
}

NTSTATUS CChipListOutputTerminal::CreateListNodes(PDEVICECOMMON hal, ULONG tag, ULONG featureWord,
                                                  ULONG& next) {
    const ULONG count = m_Pins.m_ulFixedPinTypeCount;
    NTSTATUS status = BeginOutputNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    next = hal->GetUnitCount();
    // Communication speakers count as speakers here.
    m_Pins.m_ulFixedPinType =
        TerminalType() == kCommunicationSpeaker ? 1 : OutputDescriptorPinType(TerminalType());
    if (count == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The words after the first are zero-initialized.
    const ULONG words[kTerminalInfoWords] = {featureWord};
    PUNKNOWN self = static_cast<ITerminal*>(this);
    // The sink node receives k, its position in the code list, along with its unit index.
    for (ULONG k = 0; k < count; ++k) {
        status = AddNode(new (NonPagedPoolNx, tag) CUacSinkTerminalNode(nullptr, next, k), hal, next,
                         [&](CUacSinkTerminalNode* n) { return n->Attach(self, words); });
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (count > 1) {
        if (auto* node = new (NonPagedPoolNx, tag) CUacPinTypeNode(nullptr, next); node != nullptr) {
            status = AddNode(node, hal, next,
                             [&](CUacPinTypeNode* n) { return n->Attach(self, m_pDeviceObject, hal); });
        }
    }
    return status;
}
