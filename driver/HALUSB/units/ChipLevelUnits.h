// The R7V3 and R8V5 chips' units: feature units whose level controls map between the node's
// decibel scale and the chip's register values by each chip's rules, with fixed ranges, and
// terminals that make one terminal node and read nothing from the device.
#pragma once

#include "UacFeatureUnit.h"
#include "UacTerminals.h"

constexpr ULONG kR7V3NodeTag = POOL_TAG("3V7R");
constexpr ULONG kR8V5NodeTag = POOL_TAG("R8V5");

// The register's silence and its level.
constexpr SHORT kChipRegisterSilence = SHORT(-32768);

// A feature unit of a level-mapping chip: byte controls on the master channel only, level controls
// on the channel the node asks for (no search of the next), no vendor table.
class CChipLevelFeatureUnit : public CUACFeatureUnit {
public:
    using CUACFeatureUnit::CUACFeatureUnit;

    NTSTATUS GetValue(ULONG selector, ULONG channel, PUCHAR value) override;
    NTSTATUS SetValue(ULONG selector, ULONG channel, UCHAR value) override;
    // The one-byte controls (mute, automatic gain, loudness) act on the master channel only: 1 for
    // them; the level controls count their channels as every feature unit does.
    NTSTATUS GetChannelCount(ULONG selector, PULONG count) override;
    // Asks the device for its maximum, minimum and resolution and, when all three came, gives the
    // chip's fixed range (or the device's answers for a one-byte control).
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override;

    // The chip's rules between the register (signed 16 bits) and the level (1/65536 dB), without
    // silence, which both sides of every class map to each other.
    virtual LONG RegisterToLevel(SHORT reg) const = 0;
    virtual SHORT LevelToRegister(LONG level) const = 0;
    virtual void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const = 0;
    // Controls read and written as one byte with the UAC 1.0 tone scaling.
    bool IsByteLevel(ULONG) const override { return false; }

    LONG ToLevel(SHORT reg) const { return reg == kChipRegisterSilence ? LONG(0x80000000) : RegisterToLevel(reg); }
    SHORT ToRegister(LONG level) const {
        return level == LONG(0x80000000) ? kChipRegisterSilence : LevelToRegister(level);
    }

protected:
    NTSTATUS ReadClassSpecific() override { return STATUS_SUCCESS; }
    bool CheckFeatureSupported(ULONG selector) override;
    // The register is the level request's word.
    NTSTATUS LevelChannelNumber(ULONG selector, ULONG channel, PULONG number) override;
    LONG WordToLevel(USHORT wire) const override { return ToLevel(static_cast<SHORT>(wire)); }
    USHORT LevelToWord(LONG level) const override { return static_cast<USHORT>(ToRegister(level)); }

private:
    NTSTATUS Control(bool in, UCHAR request, ULONG selector, ULONG channelNumber, PVOID data, ULONG length);
};

template <ULONG Tag> class CChipFamilyFeatureUnit : public CChipLevelFeatureUnit {
public:
    using CChipLevelFeatureUnit::CChipLevelFeatureUnit;

protected:
    ULONG NodeTag() const override { return Tag; }
};

// R7V3 A: the 38-row table; 0 to -33 dB in 1/8 dB steps.
class CR7V3FeatureUnitA : public CChipFamilyFeatureUnit<kR7V3NodeTag> {
public:
    using CChipFamilyFeatureUnit::CChipFamilyFeatureUnit;
    LONG RegisterToLevel(SHORT reg) const override;
    SHORT LevelToRegister(LONG level) const override;
    void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const override;
    bool IsByteLevel(ULONG selector) const override;
};
// R7V3 B: (step + 4) x 1.5 dB; -36 to +22.5 dB.
class CR7V3FeatureUnitB : public CR7V3FeatureUnitA {
public:
    using CR7V3FeatureUnitA::CR7V3FeatureUnitA;
    LONG RegisterToLevel(SHORT reg) const override;
    SHORT LevelToRegister(LONG level) const override;
    void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const override;
};
// R7V3 C: (step + 15) x 1.5 dB + 6 dB; -6 to +33 dB.
class CR7V3FeatureUnitC : public CR7V3FeatureUnitA {
public:
    using CR7V3FeatureUnitA::CR7V3FeatureUnitA;
    LONG RegisterToLevel(SHORT reg) const override;
    SHORT LevelToRegister(LONG level) const override;
    void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const override;
};
// R8V5 A: whole decibels, -16 - 192 per dB; -37 to 0 dB. Tone controls take the same two-byte rules.
class CR8V5FeatureUnitA : public CChipFamilyFeatureUnit<kR8V5NodeTag> {
public:
    using CChipFamilyFeatureUnit::CChipFamilyFeatureUnit;
    LONG RegisterToLevel(SHORT reg) const override;
    SHORT LevelToRegister(LONG level) const override;
    void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const override;
};
// R8V5 B: 384 per 1.5 dB from 3456; -13.5 to 9 dB.
class CR8V5FeatureUnitB : public CChipFamilyFeatureUnit<kR8V5NodeTag> {
public:
    using CChipFamilyFeatureUnit::CChipFamilyFeatureUnit;
    LONG RegisterToLevel(SHORT reg) const override;
    SHORT LevelToRegister(LONG level) const override;
    void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const override;
};
// R8V5 C: the UAC 1.0 scale; 0 to +22.5 dB.
class CR8V5FeatureUnitC : public CChipFamilyFeatureUnit<kR8V5NodeTag> {
public:
    using CChipFamilyFeatureUnit::CChipFamilyFeatureUnit;
    LONG RegisterToLevel(SHORT reg) const override;
    SHORT LevelToRegister(LONG level) const override;
    void FixedRange(PLONG maximum, PLONG minimum, PLONG resolution) const override;
};

// Terminals with exactly one terminal node, made with the family's tag; no jack or terminal-type
// request, no saved value.
template <ULONG Tag> class CChipInputTerminal : public CUACInputTerminal {
public:
    using CUACInputTerminal::CUACInputTerminal;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};
template <ULONG Tag> class CChipOutputTerminal : public CUACOutputTerminal {
public:
    using CUACOutputTerminal::CUACOutputTerminal;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;
};
using CR7V3InputTerminal = CChipInputTerminal<kR7V3NodeTag>;
using CR7V3OutputTerminal = CChipOutputTerminal<kR7V3NodeTag>;
using CR8V5InputTerminal = CChipInputTerminal<kR8V5NodeTag>;
using CR8V5OutputTerminal = CChipOutputTerminal<kR8V5NodeTag>;
