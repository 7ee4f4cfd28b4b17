#include "HalR8V5.h"

#include "ChipLevelUnits.h"
#include "HalChipBase.h"
#include "Uac10Descriptors.h"
#include "Uac10Units.h"

#include "HalConfiguration.h"

NTSTATUS CHalR8V5::SetChipInfo() {
    DeviceInfo.Words[0] = halconfig::Matches(halconfig::kR8V5Pair, m_idVendor, m_idProduct) ? 0x00000024 : 0x0000000F;
    return STATUS_SUCCESS;
}

NTSTATUS CHalR8V5::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}

// Its terminals and feature units 9, 10 and 13 are the chip's own classes (output terminal 6 of the
// headphone-rewrite vendor comes here already rewritten by the walk).
NTSTATUS CHalR8V5::CreateUsbUnit(const UCHAR* d, CUACUnit** unit, UCHAR controlInterface) {
    if (d == nullptr || unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    PDEVICECOMMON hal = static_cast<IDeviceCommon*>(this);
    auto make = [&]<typename Unit>(const UCHAR* descriptor) {
        return MakeUacUnit<Unit>(POOL_TAG("R8V5"), GetUsbUnitCount(), controlInterface, unit,
                                 [&](Unit* u) { return u->InitFromDescriptor(descriptor, hal, hal); });
    };
    switch (d[uac10::kSubtype]) {
    case kUacInputTerminal:
        return make.operator()<CR8V5InputTerminal>(d);
    case kUacOutputTerminal:
        return make.operator()<CR8V5OutputTerminal>(d);
    case kUacFeatureUnit:
        switch (d[uac10::kEntityId]) {
        case 9:
            return make.operator()<CR8V5FeatureUnitA>(d);
        case 10:
            return make.operator()<CR8V5FeatureUnitC>(d);
        case 13:
            return make.operator()<CR8V5FeatureUnitB>(d);
        default:
            break;
        }
        break;
    default:
        break;
    }
    return CHalUAC10::CreateUsbUnit(d, unit, controlInterface);
}
