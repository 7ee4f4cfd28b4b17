/*
 * Probes a USB audio chip, fits its options to the device, builds units and streams from them, and
 * keeps a cache of the chip registers, written through HID output reports. ProbHW settles the
 * options before it builds anything, because the builders read them, and writes the cached
 * registers out last. Where the device table enables it, a polling thread samples an input bit and
 * passes debounced states to the gain processor and feature unit 11. Render streams call back into
 * the HAL to set register 0 when opened, and rebuild part of their format lists when renamed.
 */
#include "HalR7V1.h"

#include "HalChipBase.h"

#include "SettingsRegistry.h"
#include "Uac10Units.h"
#include "UsbDeviceIo.h"
#include "ipps.h"

#include <cstring>

using namespace halconfig;

namespace {

constexpr ULONG kR7V1HalTag = kR7V1Tag;
constexpr ULONG kUrbBytes = 80;

// Chip bytes: a one-byte vendor read of the "other" recipient.
constexpr UCHAR kChipByteRequest = 0x81;
constexpr USHORT kChipByteA = 9;
constexpr USHORT kChipByteB = 8;
// Only these bits of the second byte take part in the match with kChipB: a byte of 0x1F becomes
// 0x1F & 0x63 = 0x03 and matches.
constexpr UCHAR kChipByteBMask = 0x63;
constexpr UCHAR kChipA = 0x9F;
constexpr UCHAR kChipB = 3;

// HID on interface 3: the output report that writes a register, the input report that is polled.
constexpr USHORT kHidInterface = 3;
constexpr UCHAR kHidGetReport = 0x01;
constexpr UCHAR kHidSetReport = 0x09;
// In a HID report request the high byte of wValue is the report type (1 input, 2 output) and the
// low byte the report ID, 0 for both reports here.
constexpr USHORT kInputReport = 0x0100;
constexpr USHORT kOutputReport = 0x0200;
constexpr UCHAR kRegisterWriteCommand = 0x20;
constexpr ULONG kInputReportBytes = 3;
constexpr UCHAR kWatchedInputBit = 0x10;

// RestoreHardware writes registers 0 to 4 from the cache and treats register 5 apart, clearing and
// setting its 0x3000 bits.
constexpr USHORT kRegisterDefaults[CHalR7V1::kRegisterCount] = {0x2004, 0x3002, 0xF800, 0x143F, 0x0000, 0x3000};

constexpr ULONG kDeviceInfoWord0 = 0x003FE08F;

constexpr KPRIORITY kThreadPriority = 16;
constexpr LONG kPollMs = 50;
// 30 samples at 50 ms span 1.5 seconds; the input must hold one level across this whole window
// before the thread enters state 0 or state 2.
constexpr ULONG kHistory = 30;

// The names of the option bytes, in the HAL's order, and the order ProbHW reads them in.
const WCHAR* const kOptionNames[CHalR7V1::kOptionCount] = {
    u"DisableMicInTerminal",   u"DisableLineInTerminal",  u"DisableSpdifInTerminal", u"DisableMicInAAUnit",
    u"DisableLineInAAUnit",    u"DisableMicInRecUnit",    u"DisableLineInRecUnit",   u"DisableStereoMixRecUnit",
    u"SupportHPOut",           u"SupportSpdifOut",        u"Disable2ChOutSupported", u"Disable4ChOutSupported",
    u"Disable6ChOutSupported", u"Disable8ChOutSupported",
};
// Follows the order of kOptionNames, so a new option needs its place in both arrays and in
// kReadOrder. The three defaults of 1 are DisableStereoMixRecUnit, SupportHPOut and
// SupportSpdifOut.
constexpr UCHAR kOptionDefaults[CHalR7V1::kOptionCount] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
constexpr CHalR7V1::Option kReadOrder[CHalR7V1::kOptionCount] = {
    CHalR7V1::DisableMicInAAUnit,     CHalR7V1::DisableLineInAAUnit,   CHalR7V1::DisableMicInRecUnit,
    CHalR7V1::DisableLineInRecUnit,   CHalR7V1::DisableStereoMixRecUnit, CHalR7V1::DisableLineInTerminal,
    CHalR7V1::DisableMicInTerminal,   CHalR7V1::DisableSpdifInTerminal, CHalR7V1::SupportHPOut,
    CHalR7V1::SupportSpdifOut,        CHalR7V1::Disable2ChOutSupported, CHalR7V1::Disable4ChOutSupported,
    CHalR7V1::Disable6ChOutSupported, CHalR7V1::Disable8ChOutSupported,
};

VOID HalR7V1Thread(PVOID context) {
    static_cast<CHalR7V1*>(context)->RunPollingThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

bool IsPcmFormat(const WAVEFORMATEXTENSIBLE* format) {
    return format != nullptr && EffectiveFormatTag(*format) == WAVE_FORMAT_PCM;
}

} // namespace

// ---- CSoftwareGainProcessor ----

NTSTATUS CSoftwareGainProcessor::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    // The mode is read once, so a change made by the polling thread in the middle of a call cannot
    // split one buffer between two gains. Modes other than kAttenuate and kMute, and formats that
    // are not PCM, pass through untouched, since scaling would corrupt encoded data.
    const LONG mode = m_Mode;
    if (!IsPcmFormat(format) || data == nullptr || (mode != kAttenuate && mode != kMute)) {
        return STATUS_SUCCESS;
    }
    // The data is an array of one float buffer per channel, not interleaved samples, which is why
    // each channel is handled separately and a null channel is skipped.
    float** channels = static_cast<float**>(data);
    for (ULONG c = 0; c < format->Format.nChannels; ++c) {
        if (channels[c] == nullptr) {
            continue;
        }
        if (mode == kAttenuate) {
            // A factor of 0.25 lowers the level by about 12 dB.
            ippsMulC_32f_I(0.25f, channels[c], int(frames));
        } else {
            ippsZero_32f(channels[c], int(frames));
        }
    }
    return STATUS_SUCCESS;
}

// ---- CHalR7V1 ----

CHalR7V1::CHalR7V1(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalChip<CHalUAC10>(outerUnknown, vendorId, productId), m_ChipRegisters{}, m_PollEnabled(0), m_ThreadRunning(0),
      m_Options{}, m_GainProcessor(nullptr), m_InputState(0) {
    // A synchronization timer resets itself when a wait on it is satisfied, so each period wakes
    // the polling thread once. It is initialized here because the thread cancels it on exit even
    // if it was never set.
    KeInitializeTimerEx(&m_PollTimer, SynchronizationTimer);
    ResetRegisters();
    std::memcpy(m_Options, kOptionDefaults, sizeof(m_Options));
}

CHalR7V1::~CHalR7V1() {
    // The thread uses m_GainProcessor, so it has to end before that reference is released.
    EndPollingThread();
    if (m_GainProcessor != nullptr) {
        m_GainProcessor->NonDelegatingRelease();
        m_GainProcessor = nullptr;
    }
}

void CHalR7V1::ResetRegisters() {
    for (ULONG i = 0; i < kRegisterCount; ++i) {
        // With kRestoreFlag on every entry, the RestoreHardware call at the end of ProbHW writes
        // all of registers 0 to 4, not just those that were changed.
        m_ChipRegisters[i] = {kRegisterDefaults[i], kRestoreFlag};
    }
}

void CHalR7V1::ReadOptions() {
    // Starting again from the defaults keeps values of an earlier probe, or ones forced by
    // ApplyDeviceTable, from surviving. A setting that cannot be read leaves its default in place,
    // and only the low byte of a stored value is kept.
    std::memcpy(m_Options, kOptionDefaults, sizeof(m_Options));
    for (Option option : kReadOrder) {
        ULONG value = m_Options[option];
        if (NT_SUCCESS(AccessSetting(deviceObject, kSettingRead, &value, sizeof(value), kOptionNames[option]))) {
            m_Options[option] = static_cast<UCHAR>(value);
        }
    }
}

// Runs after ReadOptions, so what it forces wins over the stored settings. The first matching pair
// ends the search: a listed pair whose branch also needs the chip bytes keeps its options as read
// when they differ, and does not fall through to the last branch, which serves unlisted devices
// with the matching chip bytes.
void CHalR7V1::ApplyDeviceTable(UCHAR chipA, UCHAR chipB) {
    const bool ab = chipA == kChipA && chipB == kChipB;
    auto disableInputs = [this]() {
        m_Options[DisableLineInTerminal] = 1;
        m_Options[DisableSpdifInTerminal] = 1;
        m_Options[SupportHPOut] = 0;
        m_Options[SupportSpdifOut] = 0;
    };
    DeviceInfo.Words[0] = kDeviceInfoWord0;
    if (IsPair(kR7V1Pairs[0])) {
        if (ab) {
            for (Option o : {DisableSpdifInTerminal, Disable4ChOutSupported, Disable8ChOutSupported,
                             DisableLineInRecUnit, DisableStereoMixRecUnit}) {
                m_Options[o] = 1;
            }
            m_Options[SupportHPOut] = 0;
            m_Options[SupportSpdifOut] = 0;
            m_ChipRegisters[1].value = 0x3032;
            // The only place that turns polling on; for every other device Start succeeds without
            // creating a thread.
            m_PollEnabled = 1;
            DeviceInfo.Words[0] = 0x003E0084;
        }
    } else if (IsPair(kR7V1Pairs[1])) {
        if (ab) {
            DeviceInfo.Words[0] = 0;
            for (Option o : {DisableStereoMixRecUnit, DisableSpdifInTerminal, Disable2ChOutSupported,
                             Disable4ChOutSupported, Disable8ChOutSupported}) {
                m_Options[o] = 1;
            }
            m_Options[SupportHPOut] = 0;
            m_Options[SupportSpdifOut] = 0;
        }
    } else if (IsPair(kR7V1Pairs[2])) {
        disableInputs();
        DeviceInfo.Words[0] = 0x0003E09F;
    } else if (IsPair(kR7V1Pairs[3])) {
        disableInputs();
    } else if (IsPair(kR7V1Pairs[4]) || IsPair(kR7V1Pairs[5])) {
        if (ab) {
            disableInputs();
            m_Options[Disable8ChOutSupported] = 1;
        }
    } else if (IsPair(kR7V1Pairs[6])) {
        disableInputs();
        m_Options[Disable8ChOutSupported] = 1;
    } else if (IsPair(kR7V1Pairs[7])) {
        disableInputs();
        m_Options[Disable8ChOutSupported] = 0;
    } else if (ab) {
        m_Options[Disable8ChOutSupported] = 1;
    }
    // Applies whether the option came from the settings or from the table above: without
    // two-channel output, the headphone and S/PDIF outputs are withdrawn as well.
    if (Set(Disable2ChOutSupported)) {
        m_Options[SupportHPOut] = 0;
        m_Options[SupportSpdifOut] = 0;
    }
}

NTSTATUS CHalR7V1::ProbHW() {
    PAGED_CODE();
    ResetRegisters();
    // ApplyDeviceTable only ever sets this, so it has to be cleared before each probe.
    m_PollEnabled = 0;
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR chipA = 0;
    UCHAR chipB = 0;
    PURB urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, kUrbBytes > sizeof(URB) ? kUrbBytes : sizeof(URB),
                                                     kHalProbeTag));
    if (urb != nullptr) {
        auto read = [&](USHORT index, UCHAR* byte) {
            std::memset(urb, 0, sizeof(URB));
            urb->UrbHeader.Function = URB_FUNCTION_VENDOR_OTHER;
            urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
            auto& rq = urb->UrbControlVendorClassRequest;
            rq.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
            rq.TransferBuffer = byte;
            rq.TransferBufferLength = 1;
            rq.Request = kChipByteRequest;
            rq.Value = 0;
            rq.Index = index;
            NTSTATUS sent = io->SendUrbSync(urb);
            // USBD_SHORT_TRANSFER_OK lets a transfer of no bytes succeed, so the length has to be
            // checked before the byte can be used.
            if (NT_SUCCESS(sent) && rq.TransferBufferLength != 1) {
                sent = STATUS_DEVICE_DATA_ERROR;
            }
            if (!NT_SUCCESS(sent)) {
                *byte = 0;
            }
            return sent;
        };
        // The result of this first read is not checked: a failure leaves chipA at 0, which does
        // not match kChipA, and the device is handled as having other chip bytes. Failure of the
        // second read ends the probe.
        read(kChipByteA, &chipA);
        status = read(kChipByteB, &chipB);
        chipB &= kChipByteBMask;
        if (!NT_SUCCESS(status)) {
            DbgPrint("CHalR7V1::ProbHW: the chip does not answer its second byte (0x%X)\n", status);
        }
    }
    if (NT_SUCCESS(status)) {
        // The order matters: options first, then the table that overrides them, then the rewritten
        // configuration, and only then the control and streaming interfaces, whose builders read
        // the options. Each later step runs only if the one before succeeded.
        ReadOptions();
        DeviceInfo = EngineInfo{};
        ApplyDeviceTable(chipA, chipB);
        PUSB_CONFIGURATION_DESCRIPTOR configuration = io->GetConfigurationDescriptor();
        status = configuration != nullptr ? RewriteConfiguration(configuration) : STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        status = BuildFromControlInterface();
    }
    if (NT_SUCCESS(status)) {
        status = BuildFromStreamingInterface();
    }
    if (NT_SUCCESS(status)) {
        status = RestoreHardware();
    }
    if (urb != nullptr) {
        ExFreePoolWithTag(urb, kHalProbeTag);
    }
    io->Release();
    return status;
}

// ---- chip registers ----

NTSTATUS CHalR7V1::GetChipRegister(ULONG index, PUSHORT value) {
    // Answers from the cache and sends nothing to the device. After a refused write the cache
    // still holds the last accepted value.
    if (index >= kRegisterCount || value == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *value = m_ChipRegisters[index].value;
    return STATUS_SUCCESS;
}

// Replaces only the bits in mask and sends the whole 16-bit register. With register 0 at 0x2004,
// value 0x6000 and mask 0x7000 give (0x2004 & ~0x7000) | 0x6000 = 0x6004, sent as the bytes 0x20,
// 0x04, 0x60, 0x00. The request goes out even if the value does not change; a mask of 0 sends
// nothing.
NTSTATUS CHalR7V1::UpdateChipRegister(ULONG index, USHORT value, USHORT mask) {
    PAGED_CODE();
    if (index >= kRegisterCount) {
        return STATUS_UNSUCCESSFUL;
    }
    if (mask == 0) {
        return STATUS_SUCCESS;
    }
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PURB urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, kUrbBytes > sizeof(URB) ? kUrbBytes : sizeof(URB),
                                                     kR7V1HalTag));
    if (urb == nullptr) {
        io->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The lock covers reading the cache, the transfer and storing the result. Without it, two
    // callers changing different bits of one register could each start from the old value and undo
    // the other's change.
    m_RegisterLock.Lock();
    ChipRegister& reg = m_ChipRegisters[index];
    const USHORT wanted = mask == 0xFFFF ? value : static_cast<USHORT>((reg.value & ~mask) | (value & mask));
    UCHAR report[4] = {kRegisterWriteCommand, static_cast<UCHAR>(wanted), static_cast<UCHAR>(wanted >> 8),
                       static_cast<UCHAR>(index)};
    urb->UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
    urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    auto& rq = urb->UrbControlVendorClassRequest;
    rq.TransferFlags = 0;
    rq.TransferBuffer = report;
    rq.TransferBufferLength = sizeof(report);
    rq.Request = kHidSetReport;
    rq.Value = kOutputReport;
    rq.Index = kHidInterface;
    status = io->SendUrbSync(urb);
    // STATUS_TIMEOUT counts as a success for NT_SUCCESS, so it is turned into an error here;
    // otherwise the cache would record a value the chip may never have received.
    if (status == STATUS_TIMEOUT) {
        status = STATUS_IO_TIMEOUT;
    }
    if (NT_SUCCESS(status)) {
        reg.value = wanted;
        // kRestoreFlag stays set, so a register that has it is written again by every
        // RestoreHardware, not just the first.
        reg.flags = static_cast<USHORT>(reg.flags & ~kStaleFlag);
    } else {
        // The cached value is left alone and the register marked stale, so the next
        // RestoreHardware writes the last accepted value, not the refused one.
        reg.flags = static_cast<USHORT>(reg.flags | kStaleFlag);
        DbgPrint("CHalR7V1::UpdateChipRegister: register %u = 0x%04X refused (0x%X)\n", index, wanted, status);
    }
    m_RegisterLock.Unlock();
    ExFreePoolWithTag(urb, kR7V1HalTag);
    io->Release();
    return status;
}

// Pulses the 0x3000 bits of register 5 low for at least 1 ms and then writes the other registers
// from the cache. The pulse comes first and its results are ignored; the first refused register
// among the rest ends the loop, and its status becomes the result.
NTSTATUS CHalR7V1::RestoreHardware() {
    PAGED_CODE();
    UpdateChipRegister(5, 0, 0x3000);
    LARGE_INTEGER delay;
    delay.QuadPart = -10000; // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    UpdateChipRegister(5, 0x3000, 0x3000);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < 5; ++i) {
        if ((m_ChipRegisters[i].flags & (kRestoreFlag | kStaleFlag)) == 0) {
            continue;
        }
        // A full mask makes UpdateChipRegister send the cached value as it is, which also clears
        // kStaleFlag on success.
        status = UpdateChipRegister(i, m_ChipRegisters[i].value, 0xFFFF);
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    return status;
}

// ---- units and streams ----

namespace {

// Output terminal 3 is the jack terminal the options shape.
NTSTATUS MakeJackOutput(const ChipUnitArgs& a, ULONG, ULONG) {
    // The cast holds because this builder is reachable only through kTraits, which
    // CHalR7V1::Traits returns. The last option is inverted on the way: Disable8ChOutSupported at
    // 1 passes 0, and at 0 passes 1.
    const auto* hal = static_cast<const CHalR7V1*>(a.hal);
    return MakeUacUnit<CR7V1JackOutputTerminal>(a.tag, a.index, a.controlInterface, a.unit,
                                                [&](CR7V1JackOutputTerminal* u) {
                                                    return u->InitFromDescriptor(
                                                        a.descriptor, a.device, a.common,
                                                        hal->OptionValue(CHalR7V1::SupportSpdifOut),
                                                        hal->OptionValue(CHalR7V1::SupportHPOut),
                                                        hal->OptionValue(CHalR7V1::Disable8ChOutSupported) != 0 ? 0 : 1);
                                                });
}

CUSBStreamBase* MakeRenderStream(ULONG tag, UCHAR interfaceNumber, ULONG terminalNode, CHalUAC10* hal) {
    return new (NonPagedPoolNx, tag)
        CUSBStreamR7V1Render(nullptr, interfaceNumber, terminalNode, static_cast<CHalR7V1*>(hal));
}

// Feature units 2, 8 and 15: the vendors' variants on pairs B and C; unit 11: pair A's variant.
bool IsPair(const ChipUnitArgs& a, const IdPair& pair) {
    return Matches(pair, a.hal->VendorId(), a.hal->ProductId());
}
NTSTATUS MakeFeatureUnitC(const ChipUnitArgs& a, ULONG, ULONG) {
    return IsPair(a, kR7V1PairB)   ? MakeFromDescriptor<CR7V1FeatureUnitCVendor1>(a, 0, 0)
           : IsPair(a, kR7V1PairC) ? MakeFromDescriptor<CR7V1FeatureUnitCVendor2>(a, 0, 0)
                                   : MakeFromDescriptor<CR7V1FeatureUnitC>(a, 0, 0);
}
NTSTATUS MakeFeatureUnit11(const ChipUnitArgs& a, ULONG, ULONG) {
    return IsPair(a, kR7V1PairA) ? MakeFromDescriptor<CR7V1FeatureUnitAVariant>(a, 0, 0)
                                 : MakeFromDescriptor<CR7V1FeatureUnitA>(a, 0, 0);
}

constexpr ChipUnitRow kOutputTerminals[] = {{3, MakeJackOutput}};
constexpr ChipUnitRow kFeatures[] = {{2, MakeFeatureUnitC},
                                     {8, MakeFeatureUnitC},
                                     {15, MakeFeatureUnitC},
                                     {9, MakeFromDescriptor<CR7V1FeatureUnitA>},
                                     {11, MakeFeatureUnit11},
                                     {13, MakeFromDescriptor<CR7V1MuteLedFeatureUnit>},
                                     {16, MakeFromDescriptor<CR7V1FeatureUnitB>}};
// Every input terminal, output terminal 3, the selector and the feature units are the chip's; the
// render stream follows its chip register.
constexpr ChipTraits kTraits = {
    .unitTag = kR7V1Tag,
    .streamTag = kR7V1HalTag,
    .input = MakeFromDescriptor<CR7V1InputTerminal>,
    .outputTerminals = kOutputTerminals,
    .selector = MakeFromDescriptor<CR7V1SelectorUnit>,
    .features = kFeatures,
    .render = MakeRenderStream,
};

} // namespace

const ChipTraits& CHalR7V1::Traits() const {
    return kTraits;
}

NTSTATUS CHalR7V1::BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface, ULONG bytes) {
    PAGED_CODE();
    // The base class creates the engines; the loop below only adds processing units to them, so it
    // must run second.
    NTSTATUS status = CHalChip<CHalUAC10>::BuildStreams(configuration, firstStreamingInterface, bytes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const bool pairA = IsPair(kR7V1PairA);
    const bool swap = m_idVendor != kR7V1PairC.vendorId && m_idProduct != kR7V1PairC.productId &&
                      !Set(Disable8ChOutSupported);
    for (ULONG i = 0, n = GetStreamEngineCount(); i < n; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || engine == nullptr || engine->GetEngineType() != 0) {
            continue;
        }
        auto* base = dynamic_cast<CStreamEngineBase*>(engine);
        if (base == nullptr) {
            continue;
        }
        if (pairA) {
            // Made only for pair A. The HAL keeps a reference because ApplyInputState changes the
            // mode long after the engine was built.
            auto* gain = new (NonPagedPoolNx, kR7V1HalTag) CSoftwareGainProcessor(nullptr);
            if (gain != nullptr) {
                gain->NonDelegatingAddRef();
                gain->ResetMode();
                status = base->AddProcessingUnit(gain);
                if (m_GainProcessor != nullptr) {
                    m_GainProcessor->NonDelegatingRelease();
                }
                m_GainProcessor = gain; // the HAL's reference is the creation one
            }
            base->AllocateWorkBuffers();
        }
        if (swap) {
            // The HAL never touches the swapper again, so its own reference covers just the
            // hand-over to the engine, unlike that of the gain processor.
            auto* swapper = new (NonPagedPoolNx, kR7V1HalTag) CR7V1ChannelSwapProcessor(nullptr);
            if (swapper != nullptr) {
                swapper->NonDelegatingAddRef();
                status = base->AddProcessingUnit(swapper);
                swapper->NonDelegatingRelease();
            }
            base->AllocateWorkBuffers();
        }
    }
    return status;
}

NTSTATUS CHalR7V1::InstallRenamedEngine(PSTREAMENGINE, ULONG terminalId) {
    // The terminal makes every engine install its wave subdevice again.
    HalHandleInterrupt(terminalId);
    return STATUS_SUCCESS;
}

// ---- the polling thread ----

NTSTATUS CHalR7V1::Start() {
    PAGED_CODE();
    // At most one thread runs at a time. When creation fails the flag stays 0, so a later Start
    // tries again.
    if (m_PollEnabled == 0 || m_ThreadRunning != 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = CreateHalThread(HalR7V1Thread, kThreadPriority);
    if (NT_SUCCESS(status)) {
        m_ThreadRunning = 1;
    }
    return status;
}

// Called from both Stop and the destructor; the flag makes the second call do nothing.
void CHalR7V1::EndPollingThread() {
    if (m_ThreadRunning != 0) {
        EndHalThread();
        m_ThreadRunning = 0;
    }
}

NTSTATUS CHalR7V1::Stop() {
    PAGED_CODE();
    EndPollingThread();
    return STATUS_SUCCESS;
}

// Publishes a new state and passes it on. Unit 11 is the variant class only on pair A, so
// elsewhere the cast yields null and the unit is left alone. The state number goes to SetMode
// unchanged, so the thread's states 0, 1 and 2 must stay in step with the processor's modes.
void CHalR7V1::ApplyInputState(LONG state) {
    InterlockedExchange(&m_InputState, state);
    PUNIT unit = nullptr;
    if (NT_SUCCESS(FindUsbUnit(11, &unit))) {
        if (auto* through = dynamic_cast<CR7V1FeatureUnitAVariant*>(AsUacUnit(unit)); through != nullptr) {
            through->ReapplyMute(state == 0 ? 1 : 0);
        }
    }
    if (m_GainProcessor != nullptr) {
        m_GainProcessor->SetMode(state);
    }
}

void CHalR7V1::RunPollingThread() {
    PUSBDEVICEIO io = nullptr;
    PURB urb = nullptr;
    if (NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)))) {
        urb = static_cast<PURB>(
            AllocateZeroedPool(NonPagedPoolNx, kUrbBytes > sizeof(URB) ? kUrbBytes : sizeof(URB), kR7V1HalTag));
    }
    UCHAR report[kInputReportBytes] = {};
    // One sample: 1 while the watched bit is clear; false when the report cannot be read.
    auto sample = [&](UCHAR* value) {
        // The same URB serves every sample, and a completed request leaves its own status and
        // length in it, so it is filled in afresh each time.
        std::memset(urb, 0, sizeof(URB));
        urb->UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
        urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        auto& rq = urb->UrbControlVendorClassRequest;
        rq.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        rq.TransferBuffer = report;
        rq.TransferBufferLength = sizeof(report);
        rq.Request = kHidGetReport;
        rq.Value = kInputReport;
        rq.Index = kHidInterface;
        const NTSTATUS status = io->SendUrbSync(urb);
        // STATUS_TIMEOUT passes NT_SUCCESS and needs its own test. An empty transfer is refused
        // too, since report[0] would still hold the previous sample.
        if (!NT_SUCCESS(status) || status == STATUS_TIMEOUT || rq.TransferBufferLength < 1) {
            return false;
        }
        *value = (report[0] & kWatchedInputBit) == 0 ? 1 : 0;
        return true;
    };
    UCHAR history[kHistory] = {};
    LONG state = 0;
    InterlockedExchange(&m_InputState, 0);
    // A device that cannot deliver even the first report is not polled: the timer is never set and
    // the thread goes straight to its cleanup.
    bool running = urb != nullptr && sample(&history[0]);
    if (running) {
        LARGE_INTEGER due;
        KeQuerySystemTime(&due);
        // A positive due time is absolute, in units of 100 ns: 50 * 10000 = 500000 units, or 50 ms
        // from now. The period passed to KeSetTimerEx is in milliseconds.
        due.QuadPart += LONGLONG(kPollMs) * 10000;
        KeSetTimerEx(&m_PollTimer, due, kPollMs, nullptr);
        if (m_GainProcessor != nullptr) {
            PUNIT unit = nullptr;
            if (NT_SUCCESS(FindUsbUnit(11, &unit))) {
                if (auto* through = dynamic_cast<CR7V1FeatureUnitAVariant*>(AsUacUnit(unit)); through != nullptr) {
                    // Matches the starting state 0, for which ApplyInputState also passes 1.
                    through->ReapplyMute(1);
                }
            }
        }
    }
    ULONG position = 0;
    while (running) {
        PVOID objects[2] = {&m_PollTimer, &m_StopEvent};
        const NTSTATUS woke =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        // Index 0 is the timer; the stop event ends the loop. If both are signalled the timer is
        // reported first, and the stop is seen at the next wait.
        if (woke != STATUS_WAIT_0) {
            break;
        }
        // The history is a ring, so each sample replaces the one taken 30 periods earlier. One
        // failed read ends polling for good.
        position = (position + 1) % kHistory;
        if (!sample(&history[position])) {
            break;
        }
        if (m_GainProcessor == nullptr) {
            continue;
        }
        ULONG ones = 0;
        for (UCHAR s : history) {
            ones += s;
        }
        // State 0 needs 30 zeros and state 2 needs 30 ones, while a mixed window only moves 0 to
        // 1. From all zeros, the first one gives state 1 at once and 29 more give state 2. A
        // single zero then leaves 29 ones and changes nothing; only a full window of zeros returns
        // to state 0.
        if (ones == 0 && state != 0) {
            state = 0;
        } else if (ones == kHistory && state != 2) {
            state = 2;
        } else if (ones != 0 && ones != kHistory && state == 0) {
            state = 1;
        } else {
            continue;
        }
        ApplyInputState(state);
    }
    // Reached on every exit, also when the timer was never set; cancelling an idle but initialized
    // timer is harmless.
    KeCancelTimer(&m_PollTimer);
    if (urb != nullptr) {
        ExFreePoolWithTag(urb, kR7V1HalTag);
    }
    if (io != nullptr) {
        io->Release();
    }
    // Signalled after the URB and the interface are released, and on early failures too, so a
    // waiter is never left hanging.
    KeSetEvent(&m_ThreadEndedEvent, IO_NO_INCREMENT, FALSE);
}

// ---- CUSBStreamR7V1Render ----

namespace {

// The first field equals kRawDataTag and the two must agree: SetName adds these formats by subtype
// and removes them by tag.
constexpr GUID kRawDataSubtype = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr WORD kRawDataTag = 0x0092;

// The stream's supported-format entries (the layout CUSBStreamBase keeps).
struct SupportedFormatEntry {
    UCHAR alternateSetting;
    WAVEFORMATEXTENSIBLE format;
};

// Frees every item whose format the predicate picks. The list must own its items, allocated from
// pool with the given tag, and offset says where the format lies inside an item.
template <typename Predicate> void RemoveFrom(CKernelList* list, ULONG tag, Predicate pick, ULONG offset) {
    if (list == nullptr) {
        return;
    }
    CKernelList::Node* position = list->GetHeadPosition();
    while (position != nullptr) {
        CKernelList::Node* at = position;
        PVOID item = nullptr;
        // Moves on before the node is removed; afterwards the node could no longer be used to find
        // the next one.
        list->GetNext(position, &item);
        if (pick(*reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(static_cast<PUCHAR>(item) + offset))) {
            list->RemoveAt(at);
            ExFreePoolWithTag(item, tag);
        }
    }
}

} // namespace

NTSTATUS CUSBStreamR7V1Render::Open(StreamClientRecord* record, PULONG frame) {
    // The stream opens first, so a refused open leaves the chip untouched. Results of the register
    // writes below are ignored, and a rate other than the three listed keeps the previous rate
    // bits.
    const NTSTATUS status = OpenStream(record, frame);
    if (!NT_SUCCESS(status) || m_pChip == nullptr) {
        return status;
    }
    const WAVEFORMATEXTENSIBLE& format = record->format;
    switch (format.Format.nSamplesPerSec) {
    case 44100:
        m_pChip->UpdateChipRegister(0, 0x0000, 0x7000);
        break;
    case 48000:
        m_pChip->UpdateChipRegister(0, 0x2000, 0x7000);
        break;
    case 96000:
        m_pChip->UpdateChipRegister(0, 0x6000, 0x7000);
        break;
    default:
        break;
    }
    // Written on every open, so a PCM stream clears the bit an earlier non-PCM one set. From
    // 0x2004, a non-PCM stream at 96000 Hz leaves 0x6004 and then 0x6006.
    m_pChip->UpdateChipRegister(0, EffectiveFormatTag(format) != WAVE_FORMAT_PCM ? 0x0002 : 0x0000, 0x0002);
    return status;
}

template <typename Predicate> void CUSBStreamR7V1Render::RemoveFormats(Predicate pick) {
    // The first two lists hold bare formats, hence offset 0; the third holds entries with an
    // alternate setting in front and uses another pool tag.
    RemoveFrom(formats, kStreamEngineTag, pick, 0);
    RemoveFrom(stereoFormats, kStreamEngineTag, pick, 0);
    RemoveFrom(m_SupportedFormats, kUsbStreamTag, pick, offsetof(SupportedFormatEntry, format));
}

// Two channels of 16 bits make a 4-byte block, so 48000 Hz gives 192000 bytes per second. The
// cbSize of 22 is what WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX; the mask 0x3 is front left and
// right, left at 0 for non-PCM data.
NTSTATUS CUSBStreamR7V1Render::AddTwoChannelFormat(const GUID& subFormat, ULONG rate, UCHAR alternateSetting) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = rate;
    format.Format.nBlockAlign = 4;
    format.Format.nAvgBytesPerSec = rate * 4;
    format.Format.wBitsPerSample = 16;
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = subFormat == KSDATAFORMAT_SUBTYPE_PCM ? 0x3 : 0;
    format.SubFormat = subFormat;
    return AddSupportedFormat(format, alternateSetting);
}

NTSTATUS CUSBStreamR7V1Render::SetName(PCWSTR name) {
    NTSTATUS status = CStreamEngineBase::SetName(name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The name is set first because the pin type decides which formats the stream offers. Types
    // outside 1 to 3 keep their lists.
    const ULONG pinType = GetTerminalPinType();
    if (pinType < 1 || pinType > 3) {
        return status;
    }
    engineMutex.Lock();
    // Both kinds are removed before any is added, so repeated renames neither pile up duplicates
    // nor keep formats of the former pin type. The mutex is held until the lists are complete
    // again.
    RemoveFormats([](const WAVEFORMATEXTENSIBLE& f) { return EffectiveFormatTag(f) == kRawDataTag; });
    RemoveFormats([](const WAVEFORMATEXTENSIBLE& f) {
        return EffectiveFormatTag(f) == WAVE_FORMAT_PCM && f.Format.nSamplesPerSec == 96000;
    });
    // Type 1 gets nothing back and so ends without 96000 Hz PCM or raw data. For type 3 the first
    // failed addition stops the rest, and the formats already added stay.
    if (pinType == 2) {
        status = AddTwoChannelFormat(KSDATAFORMAT_SUBTYPE_PCM, 96000, 5);
    } else if (pinType == 3) {
        status = AddTwoChannelFormat(kRawDataSubtype, 44100, 2);
        if (NT_SUCCESS(status)) {
            status = AddTwoChannelFormat(kRawDataSubtype, 48000, 2);
        }
        if (NT_SUCCESS(status)) {
            status = AddTwoChannelFormat(kRawDataSubtype, 96000, 5);
        }
    }
    engineMutex.Unlock();
    return status;
}
