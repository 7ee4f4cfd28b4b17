/*
 * Builds the device's units and streams, answers capability queries by vendor and product pair,
 * and supplies the numbering and delay steps of the miniport update. ProbHW drives the build in a
 * fixed order: control interface, streaming interface, then the microphone mark, which needs the
 * engines that the streaming step creates. GetDeviceInfoEx falls back on DeviceInfo and the engine
 * count for pairs without fixed values. The two update steps are overrides that work on the same
 * list of engines and on a registry setting.
 */
#include "HalUAC20.h"

#include "AdapterExtension.h"
#include "ControlNodes.h"
#include "HalConfiguration.h"
#include "SettingsRegistry.h"
#include "StreamEngineBase.h"

#include <cstring>
#include <string_view>
#include <utility>

using namespace halconfig;

namespace {

constexpr ULONG kPinTypeMicrophone = 7;

} // namespace

// Both indices start as kNoPipe, which Start and Stop take to mean that no thread runs.
CHalUAC20::CHalUAC20(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalUAC10(outerUnknown, vendorId, productId), m_InterruptPipeIndex(kNoPipe), m_BulkPipeIndex(kNoPipe) {}

CHalUAC20::~CHalUAC20() {
    // Ends the interrupt thread before the members it uses are destroyed; without a thread this
    // does nothing. Inside a destructor the call resolves to this class's Stop.
    Stop();
}

// A failure on the control interface returns at once, while a failure on the streaming interface
// still lets the microphone terminal be marked.
NTSTATUS CHalUAC20::ProbHW() {
    PAGED_CODE();
    NTSTATUS status = BuildFromControlInterface();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = BuildFromStreamingInterface();
    // The first failure stands: a later step that succeeds does not hide it.
    const NTSTATUS marked = MarkMicrophoneTerminal();
    if (NT_SUCCESS(status)) {
        status = marked;
    }
    if (Matches(kAsioDevicePair, m_idVendor, m_idProduct)) {
        WriteAsioRegistration();
        return STATUS_SUCCESS;
    }
    return status;
}

// Takes the first engine with the microphone pin type and records in its source terminal which of
// two switch kinds the engine contains. Having no microphone, no source terminal or neither switch
// is normal and returns success.
NTSTATUS CHalUAC20::MarkMicrophoneTerminal() {
    PSTREAMENGINE microphone = nullptr;
    for (ULONG i = 0, n = GetStreamEngineCount(); i < n && microphone == nullptr; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || engine == nullptr) {
            break;
        }
        if (engine->GetTerminalPinType() == kPinTypeMicrophone) {
            microphone = engine;
        }
    }
    if (microphone == nullptr) {
        return STATUS_SUCCESS;
    }
    bool switch23 = false;
    bool switch24 = false;
    PUNIT terminal = nullptr;
    for (ULONG i = 0, n = microphone->GetUnitCount(); i < n; ++i) {
        PUNIT node = nullptr;
        if (!NT_SUCCESS(microphone->GetUnit(i, &node)) || node == nullptr) {
            break;
        }
        const ULONG kind = node->GetKind();
        switch23 = switch23 || kind == kNodeDeviceSwitch23;
        switch24 = switch24 || kind == kNodeDeviceSwitch24;
        // A later source terminal replaces an earlier one, so the last in the engine's list is
        // marked.
        terminal = kind == kNodeSourceTerminal ? node : terminal;
    }
    if (terminal == nullptr || (!switch23 && !switch24)) {
        return STATUS_SUCCESS;
    }
    PTERMINAL info = nullptr;
    NTSTATUS status = terminal->QueryInterface(IID_ITerminal, reinterpret_cast<PVOID*>(&info));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG words[kTerminalInfoWords] = {};
    status = info->GetTerminalInfo(words);
    if (NT_SUCCESS(status)) {
        // One switch kind adds 0x1000, the other 0x200, and both together 0x1200. The OR keeps the
        // word's other bits, so marking again changes nothing.
        words[0] |= (switch23 ? 0x1000u : 0) | (switch24 ? 0x200u : 0);
        status = info->SetTerminalInfo(words);
    }
    info->Release();
    return status;
}

void CHalUAC20::WriteAsioRegistration() {
    constexpr ULONG kKeyBytes = 1024;
    constexpr ULONG kValueBytes = 100;
    // Key paths of this size are kept off the small kernel stack. All three buffers are needed; if
    // one is missing, the registry is left alone and the others are still freed below.
    auto* key1 = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kKeyBytes, kHalUac20Tag));
    auto* key2 = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kKeyBytes, kHalUac20Tag));
    auto* value = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kValueBytes, kHalUac20Tag));
    if (key1 != nullptr && key2 != nullptr && value != nullptr) {
        RtlStringCbPrintfW(key1, kKeyBytes, u"%s\\ASIO", u"\\Registry\\Machine\\SOFTWARE");
        DbgPrint("%s AccessRegistry 1.[%S] = %x\n", "CHalUAC20::ProbHW", key1, STATUS_SUCCESS);
        AccessAbsoluteRegistryValue(key1, nullptr, kValueBytes, value, kSettingRead, REG_SZ);
        RtlStringCbPrintfW(key2, kKeyBytes, u"%s\\ASIO\\%s", u"\\Registry\\Machine\\SOFTWARE", u"Vexor SoundCard");
        std::memset(value, 0, kValueBytes);
        AccessAbsoluteRegistryValue(key2, nullptr, kValueBytes, value, kSettingRead, REG_SZ);
        for (const auto& entry : {std::pair<PCWSTR, PCWSTR>{u"CLSID", kAsioDriverClsid},
                                  std::pair<PCWSTR, PCWSTR>{u"Description", u"Vexor SoundCard(64)"}}) {
            // The whole buffer is passed on as the value's size, so the remains of the previous
            // string must not follow the new terminator.
            std::memset(value, 0, kValueBytes);
            RtlStringCbCopyW(value, kValueBytes, entry.second);
            AccessAbsoluteRegistryValue(key2, entry.first, kValueBytes, value, kSettingWrite, REG_SZ);
        }
    }
    for (PWSTR buffer : {key1, key2, value}) {
        if (buffer != nullptr) {
            ExFreePoolWithTag(buffer, kHalUac20Tag);
        }
    }
}

// Fills a local record and copies it out at the end, so a null info is refused before any work and
// words not set here read as zero. Fixed pairs are tested first and the first match wins; other
// devices are answered by direction and pin type.
NTSTATUS CHalUAC20::GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) {
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    ULONG& word0 = record.Words[0];
    ULONG& word6 = record.Words[kEngineInfoFlagsWord];
    const USHORT vid = m_idVendor;
    const USHORT pid = m_idProduct;
    if (Matches(kUac20InfoPairA, vid, pid)) {
        word0 = pinType == 1 ? 0x003C008E : pinType == 2 ? 0x003C00AE : pinType == 7 ? 0x00028200 : 0;
    } else if (Matches(kUac20InfoPairB, vid, pid) || Matches(kUac20InfoPairC, vid, pid)) {
        // For these pairs pin type 7 yields 0x00028000 with flags 2, while pin type 5 matches
        // nothing and leaves both words zero.
        word0 = pinType == 1 ? 0x003C0087 : pinType == 2 ? 0x003C0026 : pinType == 7 ? 0x00028000 : 0;
        word6 = pinType == 1 || pinType == 2 || pinType == 3 || pinType == 6 || pinType == 20 || pinType == 7 ? 2 : 0;
    } else if (Matches(kUac20InfoPairD, vid, pid)) {
        word0 = pinType == 2 ? 0x0000603F : pinType == 7 ? 0x00029000 : 0;
        word6 = pinType == 2 ? 3 : 0;
    } else if (Matches(kUac20InfoPairE, vid, pid)) {
        // Pin type 3 counts only in direction 0: there it gives 2, in direction 1 it gives 0.
        // Types 2 and 7 give 2 in both.
        word6 = pinType == 2 || pinType == 7 || (pinType == 3 && direction == 0) ? 2 : 0;
    } else if (direction != 0) {
        if (pinType != kPinTypeSpdif) {
            word6 = Matches(kUac20InfoPairF, vid, pid) ? 0x10 : 0x12;
            if (pinType == 7 || pinType == 11 || pinType == 20) {
                // Only two bits of the device's word pass: 0x06020001 becomes 0x04020000.
                word0 = DeviceInfo.Words[0] & 0x04020000;
            }
        }
    } else if (pinType == kPinTypeSpdif) {
        // The device-wide flags are given to an S/PDIF pin only when its engine is the sole one;
        // otherwise both words stay zero.
        if (GetStreamEngineCount() == 1) {
            word6 = DeviceInfo.Words[kEngineInfoFlagsWord];
        }
    } else {
        // The mask drops bits 8 to 12, 22 to 24 and 26 to 31 of the device's word.
        word0 = DeviceInfo.Words[0] & 0x023FE0FF;
        word6 = DeviceInfo.Words[kEngineInfoFlagsWord];
    }
    *info = record;
    return STATUS_SUCCESS;
}

void CHalUAC20::PowerChangeState(POWER_STATE newState) {
    DbgPrint("%s DeviceState[%x]\n", "CHalUAC20::PowerChangeState", newState.DeviceState);
    CHalUAC10::PowerChangeState(newState); // the 2.0 branch's RestoreHardware does nothing
}

// The first number whose candidate name another engine of the pin type does not already carry;
// the counter when every other engine's name is the candidate (or there is none).
ULONG CHalUAC20::RenamedEngineNumber(ULONG engineIndex, PSTREAMENGINE engine, ULONG counter, PCWSTR pattern,
                                     PCWSTR prefix, PWSTR candidate, PWSTR scratch) {
    const ULONG pinType = engine->GetTerminalPinType();
    const ULONG count = GetStreamEngineCount();
    for (ULONG n = 0; n < counter; ++n) {
        RtlStringCbPrintfW(candidate, kMiniportNameBytes, pattern, prefix, n);
        for (ULONG k = 0; k < count; ++k) {
            PSTREAMENGINE peer = nullptr;
            // The engine itself is passed over, as are engines of another pin type, so names are
            // compared within one pin type.
            if (k == engineIndex || !NT_SUCCESS(GetStreamEngine(k, &peer)) || peer == nullptr ||
                peer->GetTerminalPinType() != pinType) {
                continue;
            }
            // Cleared for each peer, so that no part of the previous peer's name can enter the
            // comparison.
            std::memset(scratch, 0, kMiniportNameBufferBytes);
            peer->GetName(scratch);
            if (std::u16string_view(scratch) != std::u16string_view(candidate)) {
                return n;
            }
        }
    }
    return counter;
}

// The configured "UpdateMiniportDelay" in milliseconds; none without the value.
void CHalUAC20::PauseBeforeInstall() {
    ULONG delay = 0;
    if (NT_SUCCESS(AccessSetting(deviceObject, kSettingRead, &delay, sizeof(delay), u"UpdateMiniportDelay"))) {
        LARGE_INTEGER interval;
        // A negative interval is relative and counts units of 100 ns, 10000 to the millisecond: a
        // delay of 250 gives -2500000. The cast comes before the minus because negating the
        // unsigned value would wrap.
        interval.QuadPart = -static_cast<LONGLONG>(delay) * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}
