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
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    NTSTATUS status = STATUS_SUCCESS;
    if (direction == kCapture) {
        if (pinType == kPinTypeMicrophone) {
            record.Words[0] = 0x04020000;
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    } else if (pinType == kPinTypeSpeaker) {
        record.Words[0] = 0x003C0024;
    } else if (pinType == kPinTypeHeadphones) {
        record.Words[0] = 0x04000000;
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    *info = record;
    return status;
}

NTSTATUS CHalW2F5::GetDeviceInfoEx(ULONG direction, ULONG, EngineInfo* info) {
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    NTSTATUS status = STATUS_SUCCESS;
    if (direction == kCapture) {
        if (ControlInterfaceNumber == 1) {
            record.Words[0] = 0x04020000;
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    } else if (ControlInterfaceNumber == 1) {
        record.Words[0] = 0x003C0024;
        OutputChannelCount = 8;
    } else if (ControlInterfaceNumber == 4) {
        record.Words[0] = 0x04000000;
        OutputChannelCount = 2;
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    *info = record;
    return status;
}
