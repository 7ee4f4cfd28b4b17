#include "HalR7V3.h"

NTSTATUS CHalR7V3::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003FE02F;
    DeviceInfo.Words[4] = 0x0000000C;
    return STATUS_SUCCESS;
}

NTSTATUS CHalR7V3::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}
