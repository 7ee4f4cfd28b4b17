#include "HalW2F3.h"

namespace {

constexpr ULONG kCapture = 1;
constexpr ULONG kPinTypeSpeaker = 1;
constexpr ULONG kPinTypeHeadphones = 2;
constexpr ULONG kPinTypeMicrophone = 7;

} // namespace

NTSTATUS CHalW2F3::ProbHW() {
    return ProbeChip(kProbeRestore);
}

NTSTATUS CHalW2F3::GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) {
    if (direction == kCapture) {
        return ChipEngineInfo(info, pinType == kPinTypeMicrophone ? 0x04020000 : 0);
    }
    return ChipEngineInfo(info, pinType == kPinTypeSpeaker      ? 0x003C0024
                                : pinType == kPinTypeHeadphones ? 0x04000000
                                                                : 0);
}

NTSTATUS CHalW2F5::GetDeviceInfoEx(ULONG direction, ULONG, EngineInfo* info) {
    if (direction == kCapture) {
        return ChipEngineInfo(info, ControlInterfaceNumber == 1 ? 0x04020000 : 0);
    }
    if (info != nullptr && (ControlInterfaceNumber == 1 || ControlInterfaceNumber == 4)) {
        OutputChannelCount = ControlInterfaceNumber == 1 ? 8 : 2;
    }
    return ChipEngineInfo(info, ControlInterfaceNumber == 1   ? 0x003C0024
                                : ControlInterfaceNumber == 4 ? 0x04000000
                                                              : 0);
}
