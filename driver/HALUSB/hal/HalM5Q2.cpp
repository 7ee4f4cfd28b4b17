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
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    NTSTATUS status = STATUS_SUCCESS;
    if (direction == kCapture) {
        if (pinType == kPinTypeMicrophone) {
            record.Words[0] = 0x00020200;
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    } else if (pinType == kPinTypeHeadphones) {
        record.Words[0] = 0x003C00A4;
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    *info = record;
    return status;
}
