#include "HalUAC20.h"

CHalUAC20::CHalUAC20(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalBase(outerUnknown), m_idVendor(vendorId), m_idProduct(productId) {}

CHalUAC20::~CHalUAC20() {
    Stop();
    m_UsbUnits.ReleaseAll();
}

NTSTATUS CHalUAC20::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IHalTopology && AnswersTopology()) {
        *object = static_cast<IHalTopology*>(this);
        static_cast<IHalTopology*>(this)->AddRef();
        return STATUS_SUCCESS;
    }
    return CHalBase::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CHalUAC20::Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                         PDEVICE_OBJECT physicalDevice) {
    PAGED_CODE();
    NTSTATUS status = m_UsbUnits.Create(kHalUac20Tag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return CHalBase::Init(resourceList, functionalDevice, lowerDevice, physicalDevice);
}

NTSTATUS CHalUAC20::GetCallbackObject(PCALLBACK_OBJECT* object) {
    if (object == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *object = callbackObject;
    return STATUS_SUCCESS;
}

CHalPolledChip::CHalPolledChip(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalUAC10(outerUnknown, vendorId, productId), m_ThreadRunning(FALSE), m_ThreadStop(FALSE) {
    KeInitializeTimerEx(&m_PollTimer, SynchronizationTimer);
}
