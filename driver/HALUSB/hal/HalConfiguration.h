// The configured vendor and product ids of the HAL family: the rows that select a HAL class and
// the rows of the generic UAC 1.0 HAL's device information.
#pragma once

#include "nt_types.h"

namespace halconfig {

struct IdPair {
    USHORT vendorId;
    USHORT productId;
};

// A vendor id with one product id or a range of them (first..last).
struct IdRange {
    USHORT vendorId;
    USHORT firstProduct;
    USHORT lastProduct;
};

constexpr bool Matches(const IdPair& pair, USHORT vid, USHORT pid) {
    return pair.vendorId == vid && pair.productId == pid;
}
constexpr bool Matches(const IdRange& range, USHORT vid, USHORT pid) {
    return range.vendorId == vid && pid >= range.firstProduct && pid <= range.lastProduct;
}

// Selection: the first rule (whatever the class version), the "VKJ683" and "K7T4X1" pairs.
inline constexpr IdPair kM5Q2AltPair = {0x2A01, 0x0101};
inline constexpr IdPair kVkj683M5Q2Pair = {0x2A01, 0x0201};
inline constexpr IdPair kK7T4AltPair = {0x2A02, 0x0301};

// UAC 1.0 devices without a chip string: the M5Q1 family and the M5Q2 rows.
inline constexpr IdPair kM5Q1ExtPair = {0x2A03, 0x0001};
inline constexpr IdRange kM5Q1AltRanges[] = {{0x2A04, 0x1000, 0x1062}, {0x2A04, 0x2000, 0x2062}};
inline constexpr IdRange kM5Q1Family[] = {
    {0x2A03, 0x0001, 0x0002}, {0x2A04, 0x1000, 0x1062}, {0x2A04, 0x2000, 0x2062}};
inline constexpr IdRange kM5Q2Rows[] = {
    {0x2A05, 0x0010, 0x0010}, {0x2A05, 0x0011, 0x0011}, {0x2A05, 0x0012, 0x0012},
    {0x2A06, 0x0100, 0x0102}, {0x2A06, 0x0200, 0x0204}};
inline constexpr IdPair kM5Q2ExtPair = {0x2A05, 0x0020};

// Generic UAC 1.0 HAL: GetDeviceInfoEx pairs A and B, the no-string fallbacks C and D of ProbHW,
// and the "R9V7" rows.
inline constexpr IdPair kInfoPairA = {0x2A07, 0x0001};
inline constexpr IdPair kInfoPairB = {0x2A07, 0x0002};
inline constexpr IdPair kFallbackPairC = {0x2A08, 0x0001};
inline constexpr IdPair kFallbackPairD = {0x2A08, 0x0002};
inline constexpr IdRange kR9V7Rows[] = {{0x2A09, 0x0001, 0x0001}, {0x2A09, 0x0002, 0x0002}, {0x2A09, 0x0003, 0x0003}};
inline constexpr IdPair kR9V7PairA0 = {0x2A0A, 0x0001};
inline constexpr IdPair kR9V7PairA4 = {0x2A0B, 0x0001};

// UAC 1.0 unit builder: the vendor whose output terminal 16 of type speaker is headphones, and the
// device whose topology must hold output terminals 16 and 64.
inline constexpr USHORT kHeadphoneRewriteVendor = 0x2A0C;
inline constexpr IdPair kOutputs16And64Pair = {0x2A0D, 0x0001};

// Generic UAC 2.0 HAL: the GetDeviceInfoEx pairs A to F and the device that gets the ASIO driver's
// registry entry, with the class id that entry names.
inline constexpr IdPair kUac20InfoPairA = {0x2A10, 0x0001};
inline constexpr IdPair kUac20InfoPairB = {0x2A10, 0x0002};
inline constexpr IdPair kUac20InfoPairC = {0x2A10, 0x0003};
inline constexpr IdPair kUac20InfoPairD = {0x2A10, 0x0004};
inline constexpr IdPair kUac20InfoPairE = {0x2A10, 0x0005};
inline constexpr IdPair kUac20InfoPairF = {0x2A10, 0x0006};
inline constexpr IdPair kAsioDevicePair = {0x2A10, 0x0010};
inline constexpr char16_t kAsioDriverClsid[] = u"{6E2B1F3A-5C7D-4E8F-9A0B-1C2D3E4F5A6B}";

// Chip HALs. R8V5: the pair whose device information is 0x24. J4N8: the vendor with its ten
// products whose device information lacks bit 0x200.
inline constexpr IdPair kR8V5Pair = {0x2A40, 0x0001};
inline constexpr IdRange kJ4N8Products = {0x2A41, 0x0001, 0x000A};

// K9R2: the configured-device rows (first match wins; a device of no row gets the default). V1 and V2
// are the two vendors with several rows.
inline constexpr USHORT kK9R2VendorV1 = 0x2A42;
inline constexpr USHORT kK9R2VendorV2 = 0x2A43;
struct K9R2Row {
    IdRange devices;
    ULONG word0; // before bit 0x20 is added
    ULONG word6;
    bool setsRegisterBits;
};
inline constexpr K9R2Row kK9R2Rows[] = {
    {{0x2A44, 0x0001, 0x0001}, 0x003E0084, 0x41, false},
    {{0x2A44, 0x0002, 0x0002}, 0x003E0084, 0, false},
    {{kK9R2VendorV1, 0x0101, 0x0103}, 0x003E0084, 0x40, false},
    {{kK9R2VendorV2, 0x0201, 0x0202}, 0x003E0084, 0x40, false},
    {{0x2A45, 0x0001, 0x0001}, 0x003E0084, 0x40, false},
    {{0x2A45, 0x0002, 0x0002}, 0x003E0084, 0x40, false},
    {{kK9R2VendorV1, 0x0110, 0x011A}, 0x003E0084, 0x40, false},
    {{kK9R2VendorV1, 0x0120, 0x0120}, 0x003E1080, 0, false},
    {{0x2A46, 0x0001, 0x0001}, 0x003E0284, 0, false},
    {{kK9R2VendorV2, 0x0210, 0x0210}, 0x003E1084, 0, true},
};
inline constexpr K9R2Row kK9R2DefaultRow = {{0, 0, 0}, 0x003E1084, 0, false};

template <typename Row, size_t N> constexpr bool InRows(const Row (&rows)[N], USHORT vid, USHORT pid) {
    for (const Row& row : rows) {
        if (Matches(row, vid, pid)) {
            return true;
        }
    }
    return false;
}

} // namespace halconfig
