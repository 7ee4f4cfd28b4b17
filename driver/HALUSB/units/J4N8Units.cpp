/*
 * Builds the nodes of a microphone input with a fixed pin type and of a list-based output that
 * ends in a surround effect unit.
 */
#include "J4N8Units.h"

#include "SurroundEffectUnit.h"

namespace {

// The first word of the terminal information the output's sink nodes carry.
constexpr ULONG kOutputFeatureWord = 0x6087;

} // namespace

NTSTATUS CJ4N8InputTerminal::CreateNodes(PDEVICECOMMON hal) {
    m_Pins.m_ulFixedPinType = 7;
    return CreateInputNodes(hal, JackRead::ReadRequired, kJ4N8UnitTag);
}

NTSTATUS CJ4N8OutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    ULONG next = 0;
    NTSTATUS status = CreateListNodes(hal, kJ4N8UnitTag, kOutputFeatureWord, next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNIT self = static_cast<IUnit*>(this);
    PDEVICE_OBJECT deviceObject = m_pDeviceObject;
    // The surround unit takes the index left in next once the list's nodes exist; a failed list
    // returns before it is created.
    return AddNode(new (NonPagedPoolNx, kJ4N8UnitTag) CSurroundEffectUnit(nullptr, next), hal, next,
                   [&](CSurroundEffectUnit* unit) { return unit->Init(self, deviceObject); });
}
