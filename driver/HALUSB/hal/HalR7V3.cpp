#include "HalR7V3.h"

#include "ChipLevelUnits.h"
#include "HalChipBase.h"
#include "Uac10Descriptors.h"
#include "Uac10Units.h"

NTSTATUS CHalR7V3::SetChipInfo() {
    DeviceInfo.Words[0] = 0x003FE02F;
    DeviceInfo.Words[4] = 0x0000000C;
    return STATUS_SUCCESS;
}

NTSTATUS CHalR7V3::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}

// Its terminals and feature units 9 to 14 are the chip's own classes; everything else is generic.
NTSTATUS CHalR7V3::CreateUsbUnit(const UCHAR* d, CUACUnit** unit, UCHAR controlInterface) {
    if (d == nullptr || unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    PDEVICECOMMON hal = static_cast<IDeviceCommon*>(this);
    auto make = [&]<typename Unit>() {
        return MakeUacUnit<Unit>(POOL_TAG("R7V3"), GetUsbUnitCount(), controlInterface, unit,
                                 [&](Unit* u) { return u->InitFromDescriptor(d, hal, hal); });
    };
    switch (d[uac10::kSubtype]) {
    case kUacInputTerminal:
        return make.operator()<CR7V3InputTerminal>();
    case kUacOutputTerminal:
        return make.operator()<CR7V3OutputTerminal>();
    case kUacFeatureUnit:
        switch (d[uac10::kEntityId]) {
        case 9:
            return make.operator()<CR7V3FeatureUnitA>();
        case 10:
        case 11:
        case 12:
            return make.operator()<CR7V3FeatureUnitC>();
        case 13:
        case 14:
            return make.operator()<CR7V3FeatureUnitB>();
        default:
            break;
        }
        break;
    default:
        break;
    }
    return CHalUAC10::CreateUsbUnit(d, unit, controlInterface);
}
