#include "HalK7T4.h"

NTSTATUS CHalK7T4::ProbHW() {
    PAGED_CODE();
    DeviceInfo = EngineInfo{};
    DeviceInfo.Words[0] = 0x043FE004;
    NTSTATUS status = BuildFromControlInterface();
    if (NT_SUCCESS(status)) {
        status = BuildFromStreamingInterface();
    }
    return status;
}
