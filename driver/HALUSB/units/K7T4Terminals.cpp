/*
 * Gives output terminals their one pin code and builds their jack nodes; the two CreateNodes
 * differ in the pin type used for headphones.
 */
#include "K7T4Terminals.h"

#include "UacTerminals.h"

namespace {

constexpr ULONG kK7T4FeatureWord = 0x003FE024;
constexpr USHORT kHeadphones = 0x0302;

} // namespace

NTSTATUS CK7T4OutputTerminalBase::InitWithTerminalCode(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal,
                                                       ULONG code) {
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_ulCodeCount >= kMaxPinTypes) {
        return STATUS_INVALID_PARAMETER;
    }
    // Stored before the descriptor is read, and kept even if that fails, so a repeated call adds a
    // second entry.
    m_Codes[m_ulCodeCount++] = code;
    return CUAC20OutputTerminal::InitFromDescriptor(descriptor, device, hal);
}

NTSTATUS CK7T4OutputTerminalB::CreateNodes(PDEVICECOMMON hal) {
    // Headphones (0x0302) are shown as pin type 1 here; other terminal types take the generic
    // mapping.
    const ULONG pinType = TerminalType() == kHeadphones ? 1 : OutputDescriptorPinType(TerminalType());
    return CreateJackNodes(hal, pinType, kK7T4FeatureWord);
}

NTSTATUS CK7T4AltOutputTerminalB::CreateNodes(PDEVICECOMMON hal) {
    return CreateJackNodes(hal, OutputDescriptorPinType(TerminalType()), kK7T4FeatureWord);
}
