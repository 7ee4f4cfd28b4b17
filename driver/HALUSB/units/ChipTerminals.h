// The UAC 1.0 terminals of the chips whose builders give each terminal a fixed list of pin type
// codes: the list answers the pin-type operations, a selection only changes and saves the current
// code, and the jacks are fixed records per code instead of the device's. What differs between the
// chips (which codes have which records, which terminal types an output accepts, the status of a
// code without records) is a table of traits.
#pragma once

#include <iterator>

#include "UacTerminals.h"

// A fixed jack of a record set: channels and colour; the rest of the record is the chips' common
// analogue jack (connection type 1, geometric location 1).
struct ChipJack {
    ULONG channelMapping;
    ULONG color;
};

// The records of one pin type code.
struct ChipJackSet {
    ULONG code;
    ULONG count;
    const ChipJack* jacks;
};

// A USB terminal type an output terminal accepts and the pin type code it stands for.
struct ChipTerminalType {
    USHORT terminalType;
    ULONG code;
};

struct ChipTerminalTraits {
    ULONG tag; // of the nodes
    const ChipJackSet* jackSets;
    ULONG jackSetCount;
    // What a position whose code has no records answers (besides a count of 0).
    NTSTATUS noJacksStatus;
    // Whether a non-zero "SetJackConnect" marks every record connected.
    bool jackConnectOption;
    const ChipTerminalType* types; // output terminals
    ULONG typeCount;
};

// The chips' jacks: a pink microphone, a green stereo jack, and the four of a 7.1 speaker set
// (front, centre/LFE, back, side).
inline constexpr ChipJack kChipPinkJack[] = {{3, 0xFF0080}};
inline constexpr ChipJack kChipGreenJack[] = {{3, 0x00FF00}};
inline constexpr ChipJack kChipSpeakerJacks[] = {{3, 0x00FF00}, {0x0C, 0xFF8000}, {0x30, 0}, {0x600, 0}};
inline constexpr ChipJackSet kChipMicrophoneSet = {7, 1, kChipPinkJack};
// The microphone input's records, and the green jack of a speaker (1) or headphone (2) output.
inline constexpr ChipJackSet kChipInputJackSets[] = {kChipMicrophoneSet};
inline constexpr ChipJackSet kChipStereoOutputJackSets[] = {{1, 1, kChipGreenJack}, {2, 1, kChipGreenJack}};

// The terminals of the chips with the microphone input and the two stereo outputs (J4N8, M5Q1):
// a position without records answers success, and "SetJackConnect" is honoured.
constexpr ChipTerminalTraits ChipMicrophoneTraits(ULONG tag) {
    return {tag, kChipInputJackSets, ULONG(std::size(kChipInputJackSets)), STATUS_SUCCESS, true, nullptr, 0};
}
constexpr ChipTerminalTraits ChipStereoOutputTraits(ULONG tag) {
    return {tag, kChipStereoOutputJackSets, ULONG(std::size(kChipStereoOutputJackSets)), STATUS_SUCCESS, true, nullptr, 0};
}

// The fixed pin type list of a chip terminal.
struct FixedPinTypes {
    static constexpr ULONG kMaxCodes = 5;

    // Appends a code; a full list takes none (STATUS_INVALID_PARAMETER).
    NTSTATUS Append(ULONG code);
    // The code at a position, 0 past the end.
    ULONG CodeAt(ULONG position) const { return position < m_ulFixedPinTypeCount ? m_aFixedPinTypes[position] : 0; }
    bool Contains(ULONG code) const;

    ULONG m_ulFixedPinType = 0;
    ULONG m_ulFixedPinTypeCount = 0;
    ULONG m_aFixedPinTypes[kMaxCodes] = {};
    ULONG m_ulEffectFlag = 0; // output terminals: an effect node after the terminal's nodes
};

// The pin-type and jack operations of a chip terminal, on a UAC 1.0 terminal class.
template <typename Base> class CChipTerminal : public Base {
public:
    using Base::Base;

    NTSTATUS GetPinType(PULONG pinType) override { return AnswerValue(pinType, m_Pins.m_ulFixedPinType); }
    NTSTATUS GetPinTypeCount(PULONG count) override { return AnswerValue(count, m_Pins.m_ulFixedPinTypeCount); }
    NTSTATUS GetPinTypes(PULONG pinTypes) override {
        return CopyPinTypes(pinTypes, m_Pins.m_aFixedPinTypes, m_Pins.m_ulFixedPinTypeCount);
    }
    // A code of the list becomes current and is saved under "UACUnit%02d"; nothing goes to the
    // device. Another code: STATUS_UNSUCCESSFUL.
    NTSTATUS SelectPinType(ULONG code) override;
    NTSTATUS GetJackCount(PULONG count, ULONG position) override;
    // The records of the position's code, connected while that code is current (or by the
    // jack-connect option). A null buffer or a size of 0: STATUS_INVALID_PARAMETER; a buffer too
    // small for the records: STATUS_BUFFER_TOO_SMALL, nothing written.
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG position) override;

    const FixedPinTypes& Pins() const { return m_Pins; }

protected:
    virtual const ChipTerminalTraits& Traits() const = 0;
    const ChipJackSet* JackSetAt(ULONG position) const;

    FixedPinTypes m_Pins;
};

// Input terminals: pin code 7 and the microphone records.
class CChipInputTerminal : public CChipTerminal<CUACInputTerminal> {
public:
    using CChipTerminal::CChipTerminal;

    // Appends pin code 7, then the input terminal's InitFromDescriptor.
    NTSTATUS InitWithConnectorType7(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
};

// The input terminal's nodes as the generic class makes them (with its jack requests), the
// current code being 7.
class CChipJackInputTerminal : public CChipInputTerminal {
public:
    using CChipInputTerminal::CChipInputTerminal;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

// The input terminal's source node alone: no jack request.
class CChipPlainInputTerminal : public CChipInputTerminal {
public:
    using CChipInputTerminal::CChipInputTerminal;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};

class CChipOutputTerminal : public CChipTerminal<CUACOutputTerminal> {
public:
    using CChipTerminal::CChipTerminal;

    // Appends the code, keeps the effect flag, then the output terminal's InitFromDescriptor.
    NTSTATUS InitWithTerminalCodeAndFlag(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal, ULONG code,
                                         ULONG flag);
    // The generic output terminal's nodes for a terminal type the chip has: a descriptor type it
    // lacks gives no node (success), a current device type it lacks STATUS_UNSUCCESSFUL. Then,
    // with the effect flag, a driver-side effect node on the vendor effect switch.
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    // The code of a terminal type the chip has; false for another.
    bool CodeOfType(USHORT terminalType, PULONG code) const;
};

// The output terminals whose nodes come from their pin code list alone (no device request): one
// sink node per code, each with the chip's terminal information, and the pin-type node for several.
class CChipListOutputTerminal : public CChipTerminal<CUACOutputTerminal> {
public:
    using CChipTerminal::CChipTerminal;

    // Pin code 2 with the headphone flag, else 1, then 3 with the S/PDIF flag; then the output
    // terminal's InitFromDescriptor.
    NTSTATUS InitWithJackFlags(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal, ULONG spdif,
                               ULONG headphones);

protected:
    // The nodes, tagged, with featureWord as the first word of the sink nodes' terminal
    // information; next becomes the index after them. No code: no node and
    // STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS CreateListNodes(PDEVICECOMMON hal, ULONG tag, ULONG featureWord, ULONG& next);
};
