#include "HalM5Q2.h"

namespace {

constexpr ULONG kCapture = 1;
constexpr ULONG kPinTypeHeadphones = 2;
constexpr ULONG kPinTypeMicrophone = 7;

} // namespace

NTSTATUS CHalM5Q2::ProbHW() {
    return ProbeChip(0);
}

NTSTATUS CHalM5Q2::GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) {
    if (direction == kCapture) {
        return ChipEngineInfo(info, pinType == kPinTypeMicrophone ? 0x00020200 : 0);
    }
    return ChipEngineInfo(info, pinType == kPinTypeHeadphones ? 0x003C00A4 : 0);
}
