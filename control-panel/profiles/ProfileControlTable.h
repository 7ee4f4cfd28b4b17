// The profile control table: which property controls a profile holds, for which endpoint types,
// under which feature page, behind which master switch, with which value type and role. Constant
// data, built during static initialisation in row order.
#pragma once

#include <cstdint>
#include <string>

// Kind bits of a row.
inline constexpr uint32_t PCR_MASTER_SWITCH = 1;  // the master switch of a feature
inline constexpr uint32_t PCR_DEVICE_CONTROL = 2; // a device control, written under "Name"
inline constexpr uint32_t PCR_MATCHED = 4;        // compared when matching a stored profile

// Value types of a row.
namespace ProfileValueType {
inline constexpr uint32_t Int = 0;
inline constexpr uint32_t Float = 2;
inline constexpr uint32_t Int16 = 5; // the format controls: 16-bit reads when priming and polling
} // namespace ProfileValueType

struct ProfileControlRow {
    std::wstring ControlName;
    uint32_t EndpointMask = 0;
    std::wstring FeaturePage;
    std::wstring MasterSwitch;
    uint32_t ValueType = 0;
    uint32_t Kind = 0;
};

// 104 rows of controls, then empty rows whose mask 0 never applies.
inline constexpr int kProfileControlRowCount = 150;
extern const ProfileControlRow ProfileControlTable[kProfileControlRowCount];

// Index of the first row of exactly this name (case-sensitive), -1 when none. The empty name
// finds the first empty row.
int FindControlRow(const std::wstring& name);

// The mask bit of an endpoint type; any type without one of its own counts as Speaker (1).
uint32_t EndpointTypeToMaskBit(uint32_t endpointType);
// The endpoint type of a mask bit; bit 256 (SPDIFInRCA) and any other bit give Speaker (1).
uint32_t MaskBitToEndpointType(uint32_t maskBit);
