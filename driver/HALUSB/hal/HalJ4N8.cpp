#include "HalJ4N8.h"

#include "ChipBuilders.h"
#include "HalConfiguration.h"

CHalJ4N8::CHalJ4N8(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalUAC10(outerUnknown, vendorId, productId), m_PollEnabled(0), m_ThreadRunning(0) {
    KeInitializeTimerEx(&m_PollTimer, SynchronizationTimer);
}

CHalJ4N8::~CHalJ4N8() {
    Stop();
}

NTSTATUS CHalJ4N8::SetChipInfo() {
    DeviceInfo.Words[0] =
        halconfig::Matches(halconfig::kJ4N8Products, m_idVendor, m_idProduct) ? 0x00028000 : 0x00028200;
    DeviceInfo.Words[kEngineInfoFlagsWord] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CHalJ4N8::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}

// Nothing sets the poll-enable flag and the chip has no interrupt endpoint of its own: the device
// runs without a HAL thread, and its units are not started here.
NTSTATUS CHalJ4N8::Start() {
    PAGED_CODE();
    return STATUS_SUCCESS;
}

NTSTATUS CHalJ4N8::Stop() {
    PAGED_CODE();
    if (m_ThreadRunning != 0) {
        EndHalThread();
        m_ThreadRunning = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHalJ4N8::CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) {
    return CreateChipUsbUnit(ChipUnitBuilder::J4N8, this, descriptor, unit, controlInterface, nullptr);
}

NTSTATUS CHalJ4N8::NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode,
                             CUSBStreamBase** out) {
    if (engineType != 0) {
        return CHalUAC10::NewStream(engineType, interfaceNumber, terminalNode, out);
    }
    return InitStream(new (NonPagedPoolNx, kHalUac10Tag)
                          CUSBStreamJ4N8Render(nullptr, interfaceNumber, terminalNode),
                      engineType, out);
}
