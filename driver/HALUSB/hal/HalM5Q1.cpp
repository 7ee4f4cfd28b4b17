#include "HalM5Q1.h"

NTSTATUS CHalM5Q1::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003E02A4;
    DeviceInfo.Words[kEngineInfoFlagsWord] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CHalM5Q1Ext::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003A02A4;
    DeviceInfo.Words[kEngineInfoFlagsWord] = 0;
    return STATUS_SUCCESS;
}
