#include "HalR8V5.h"

#include "HalConfiguration.h"

NTSTATUS CHalR8V5::SetChipInfo() {
    DeviceInfo.Words[0] = halconfig::Matches(halconfig::kR8V5Pair, m_idVendor, m_idProduct) ? 0x00000024 : 0x0000000F;
    return STATUS_SUCCESS;
}

NTSTATUS CHalR8V5::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}
