#include "HalJ4N8.h"

#include "HalConfiguration.h"
#include "J4N8Units.h"
#include "Uac10Units.h"

namespace {

// The microphone input and the speaker and headphone outputs are the chip's classes.
constexpr ChipOutputRow kOutputs[] = {{0x0301, MakeJackOutput<CJ4N8OutputTerminal>, 0, 0, 0},
                                      {0x0302, MakeJackOutput<CJ4N8OutputTerminal>, 0, 1, 0}};
constexpr ChipTraits kTraits = {
    .unitTag = kUac10UnitTag,
    .streamTag = kHalUac10Tag,
    .microphone = MakeMicrophone<CJ4N8InputTerminal>,
    .outputs = kOutputs,
    .render = MakeChipStream<CUSBStreamJ4N8Render>,
    .renderChannels = ChipRenderChannels::StereoAndEight,
};

} // namespace

CHalJ4N8::CHalJ4N8(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalChip<CHalUAC10>(outerUnknown, vendorId, productId), m_PollEnabled(0), m_ThreadRunning(0) {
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

const ChipTraits& CHalJ4N8::Traits() const {
    return kTraits;
}
