/*
 * Builds the feature units of three DSP-hosting chips and decides which effect nodes a control
 * selector brings into a unit. CreateDspFeatureUnit picks the class and starts its initialisation
 * from the descriptor. AddChipNodes then answers for one selector at a time: it adds nodes through
 * the shared AddDspNode and uses handled to tell its caller whether the selector is dealt with.
 */
#include "DspFeatureUnits.h"

#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "Uac20Descriptors.h"

namespace {

constexpr char kQT309R2Path[] = "HALUSB\\USBUAUnitQT309R2";
constexpr char kK7T4X1Path[] = "HALUSB\\USBUAUnitK7T4X1";
constexpr UCHAR kK7T4DspUnitId = 2;

} // namespace

// handled follows from the selector alone, so it stays true even when AddDspNode runs out of
// memory, leaves the node out and still reports success.
NTSTATUS CK9R2FeatureUnit::AddChipNodes(ULONG selector, PDEVICECOMMON hal, ULONG& next, bool* handled) {
    *handled = selector == kFeatureVendor12;
    return *handled ? AddDspNode<CDspEffectNode>(hal, next) : STATUS_SUCCESS;
}

NTSTATUS CQT309R2FeatureUnit::Init(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    DbgPrint("@@ CQT309R2FeatureUnit::%s, %s, %d\n", "Init", kQT309R2Path, __LINE__);
    // The tests run left to right, so the pointers and the length byte are checked before the type
    // and subtype are read.
    if (descriptor == nullptr || device == nullptr || hal == nullptr || descriptor[0] < 3 ||
        descriptor[uac10::kType] != kCsInterface || descriptor[uac10::kSubtype] != kUacFeatureUnit) {
        return STATUS_INVALID_PARAMETER;
    }
    DbgPrint("@@ pFeature->bUnitID %d, CQT309R2FeatureUnit::%s, %s, %d\n", int(descriptor[uac10::kEntityId]), "Init",
             kQT309R2Path, __LINE__);
    const NTSTATUS status = InitFromDescriptor(descriptor, device, hal);
    DbgPrint("@@ ntStatus %x, CQT309R2FeatureUnit::%s, %s, %d\n", unsigned(status), "Init", kQT309R2Path, __LINE__);
    return status;
}

NTSTATUS CQT309R2FeatureUnit::CreateNodes(PDEVICECOMMON hal) {
    DbgPrint("@@ UnitId %u, SrcId %u, CQT309R2FeatureUnit::%s, %s, %d\n", unsigned(m_pDescriptor[uac10::kEntityId]),
             unsigned(m_pDescriptor[uac10::kFeatureSource]), "InitFeatureUnit", kQT309R2Path, __LINE__);
    return CDspHostingFeatureUnit::CreateNodes(hal);
}

bool CQT309R2FeatureUnit::CheckFeatureSupported(ULONG selector) {
    DbgPrint("ulCS %d, %s, %s, %d\n", int(selector), "CheckFeatureSupported", kQT309R2Path, __LINE__);
    // A vendor selector needs the vendor table; without one it is refused here and HasControl is
    // not asked.
    if ((selector & kVendorControl) != 0 && !HasVendorTable()) {
        DbgPrint("@@ m_pMemFeatureDesc NULL break %s, %s, %d\n", "CheckFeatureSupported", kQT309R2Path, __LINE__);
        return false;
    }
    return HasControl(selector);
}

NTSTATUS CQT309R2FeatureUnit::AddChipNodes(ULONG selector, PDEVICECOMMON hal, ULONG& next, bool* handled) {
    *handled = selector == kFeatureVendor12;
    // handled stays false for the mute, so the caller still makes the mute node after this one.
    if (selector == kFeatureMute) {
        return AddDspNode<CQT309R2EffectNode>(hal, next);
    }
    return *handled ? AddDspNode<CDspEffectNode>(hal, next) : STATUS_SUCCESS;
}

NTSTATUS USB20FeatureUnit::CreateNodes(PDEVICECOMMON hal) {
    DbgPrint("@@ UnitId %u, SrcId %u, USB20FeatureUnit::%s, %s, %d\n", unsigned(m_pDescriptor[uac20::kEntityId]),
             unsigned(m_pDescriptor[uac20::kFeatureSource]), "InitFeatureUnit", kK7T4X1Path, __LINE__);
    return CDspHostingFeatureUnit::CreateNodes(hal);
}

NTSTATUS USB20FeatureUnit::AddChipNodes(ULONG selector, PDEVICECOMMON hal, ULONG& next, bool* handled) {
    // The unit ID does not affect handled: on unit 5, say, the vendor switch counts as handled
    // although no node is added, which keeps the caller from making one of its own.
    const bool dspUnit = m_pDescriptor[uac20::kEntityId] == kK7T4DspUnitId;
    *handled = selector == kFeatureVendor12;
    if (selector == kFeatureMute && dspUnit) {
        return AddDspNode<CK7T4EffectNode>(hal, next);
    }
    return *handled && dspUnit ? AddDspNode<CDspEffectNode>(hal, next) : STATUS_SUCCESS;
}

NTSTATUS CreateDspFeatureUnit(DspFeatureUnitClass unitClass, const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal,
                              CUACUnit** unit, LONG controlInterface) {
    if (descriptor == nullptr || unit == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // One object serves as both the unit's device and its HAL.
    PUNKNOWN device = hal;
    switch (unitClass) {
    case DspFeatureUnitClass::K9R2:
        return MakeUacUnit<CK9R2FeatureUnit>(kUac10UnitTag, index, controlInterface, unit, [&](CK9R2FeatureUnit* u) {
            return u->InitFromDescriptor(descriptor, device, hal);
        });
    case DspFeatureUnitClass::QT309R2:
        return MakeUacUnit<CQT309R2FeatureUnit>(kUac10UnitTag, index, controlInterface, unit,
                                                [&](CQT309R2FeatureUnit* u) { return u->Init(descriptor, device, hal); });
    case DspFeatureUnitClass::K7T4:
        return MakeUacUnit<USB20FeatureUnit>(kUac20UnitTag, index, controlInterface, unit, [&](USB20FeatureUnit* u) {
            return u->InitFromDescriptor(descriptor, device, hal);
        });
    }
    *unit = nullptr;
    // Reached only for a value outside the enumeration. The unit pointer is cleared here, while
    // the null-argument return above leaves it untouched.
    return STATUS_INVALID_PARAMETER;
}
