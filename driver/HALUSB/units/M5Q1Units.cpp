#include "M5Q1Units.h"

#include "Uac10Descriptors.h"
#include "UacNodes.h"

namespace {

constexpr ChipJackSet kInputJacks[] = {kChipMicrophoneSet};
constexpr ChipJackSet kOutputJacks[] = {{1, 1, kChipGreenJack}, {2, 1, kChipGreenJack}};

constexpr ChipTerminalTraits kInputTraits = {kM5Q1UnitTag, kInputJacks, 1, STATUS_SUCCESS, true, nullptr, 0};
constexpr ChipTerminalTraits kOutputTraits = {kM5Q1UnitTag, kOutputJacks, 2, STATUS_SUCCESS, true, nullptr, 0};

// What the sink nodes of the outputs carry as their terminal information.
constexpr ULONG kOutputFeatureWord = 0x003E02A4;
constexpr USHORT kCommunicationSpeaker = 0x0306;

} // namespace

const ChipTerminalTraits& CM5Q1InputTerminal::Traits() const {
    return kInputTraits;
}

const ChipTerminalTraits& CM5Q1OutputTerminal::Traits() const {
    return kOutputTraits;
}

NTSTATUS CM5Q1OutputTerminal::InitWithJackFlags(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal,
                                                ULONG spdif, ULONG headphones) {
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = m_Pins.Append(headphones != 0 ? 2 : 1);
    if (NT_SUCCESS(status) && spdif != 0) {
        status = m_Pins.Append(3);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return InitFromDescriptor(descriptor, device, hal);
}

NTSTATUS CM5Q1OutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    const ULONG count = m_Pins.m_ulFixedPinTypeCount;
    index = m_pDescriptor[uac10::kEntityId];
    kind = kUacOutputTerminal;
    const ULONG source = m_pDescriptor[uac10::kOutputTerminalSource];
    NTSTATUS status = SetSourceIds(1, &source);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_pDeviceObject = hal->GetDeviceObject();
    ULONG next = hal->GetUnitCount();
    m_Pins.m_ulFixedPinType = TerminalType() == kCommunicationSpeaker ? 1 : OutputDescriptorPinType(TerminalType());
    if (count == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG words[kTerminalInfoWords] = {kOutputFeatureWord};
    PUNKNOWN self = static_cast<ITerminal*>(this);
    for (ULONG k = 0; k < count; ++k) {
        status = AddNode(new (NonPagedPoolNx, kM5Q1UnitTag) CUacSinkTerminalNode(nullptr, next, k), hal, next,
                         [&](CUacSinkTerminalNode* n) { return n->Attach(self, words); });
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (count > 1) {
        if (auto* node = new (NonPagedPoolNx, kM5Q1UnitTag) CUacPinTypeNode(nullptr, next); node != nullptr) {
            status = AddNode(node, hal, next,
                             [&](CUacPinTypeNode* n) { return n->Attach(self, m_pDeviceObject, hal); });
        }
    }
    return status;
}
