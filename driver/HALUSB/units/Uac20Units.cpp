/*
 * Makes the unit objects of a UAC 2.0 interface from their descriptors and turns their methods
 * into CUR and RANGE requests. CreateUac20Unit picks a class by subtype, and InitAs checks a
 * descriptor against its own length before the shared initialisation takes it. The CreateNodes
 * methods then publish a unit's controls, jacks or clock as nodes, numbered from the HAL's unit
 * count where the code here assigns the number. The bitmaps in the descriptor decide which feature
 * controls exist and which channel a request addresses. When the device signals a change,
 * OnInterrupt reads back the nodes of the kind concerned.
 */
#include "Uac20Units.h"

#include <cstring>

#include "SettingsRegistry.h"
#include "StandardRates.h"
#include "Uac20Descriptors.h"
#include "UacFeatureUnit.h"
#include "UacNodes.h"
#include "UsbDeviceIo.h"

namespace {

using uac20::kCur;
using uac20::kMem;
using uac20::kRange;

// Clock source controls.
constexpr UCHAR kSamplingFrequencyControl = 1;
constexpr UCHAR kClockValidControl = 2;
// A RANGE answer is a 2-byte count followed by MIN, MAX and RES for each subrange, here 4 bytes
// each. The probe of 14 bytes therefore holds a complete answer of one subrange.
constexpr ULONG kRateSubrangeBytes = 12;
constexpr ULONG kRateRangeProbe = 2 + kRateSubrangeBytes;
// Bounds the allocation made from a count the device supplies: 64 * 12 + 2 = 770 bytes at most.
constexpr ULONG kMaxRateSubranges = 64;
// bmControls of the clock source descriptor: bits 1-0 the frequency control (0b11 host-programmable).
constexpr ULONG kClockControls = 5;
// Terminal controls.
constexpr ULONG kTypeSubrangeBytes = 6;
constexpr UCHAR kTerminalConnector = 2;
// The extended-control block of a feature unit.
constexpr ULONG kBlockBitmaps = 18;
// The 18 bytes ahead of the bitmaps plus one bitmap of 4 bytes.
constexpr ULONG kBlockMinimum = 22;
constexpr ULONG kExtended = 0x80;

const WCHAR kSetJackConnect[] = u"SetJackConnect";

// The readable and writable bits of a control in a 32-bit bitmap (0 for no control).
ULONG PairMask(ULONG selector) {
    // The low seven bits choose the pair and bit 7 chooses the set of bitmaps, so 2 and 0x82 share
    // the mask 0xC but are looked up in different places. The limit of 16 keeps the shift inside
    // 32 bits.
    const ULONG n = selector & 0x7F;
    return n >= 1 && n <= 16 ? 3u << (2 * (n - 1)) : 0;
}
ULONG ReadMask(ULONG selector) {
    // The low bit of a pair stands for reading: selector 2 gives 0x4 here and 0x8 in WriteMask.
    return PairMask(selector) & 0x55555555u;
}
ULONG WriteMask(ULONG selector) {
    return PairMask(selector) & 0xAAAAAAAAu;
}

// Feature-unit controls in node order.
constexpr ULONG kFeatureSelectors[] = {1, 2, 3, 4, 5, 7, 10, 12, 0x90, 0x82, 0x8D, 0x8E, 0x8C};

// The interrupt of a selector refreshes a node of this kind, or none (-1).
LONG InterruptKind(ULONG selector) {
    // Selectors 12 and 0x90 are in kFeatureSelectors and get nodes, but have no case here, so
    // their interrupts refresh nothing.
    switch (selector) {
    case 1: return kNodeMute;
    case 2: case 0x82: return kNodeVolume;
    case 3: return kNodeBass;
    case 4: return kNodeMid;
    case 5: return kNodeTreble;
    case 7: return kNodeAgc;
    case 10: return kNodeLoudness;
    case 0x8C: return kNodeSwitchableEffect;
    case 0x8D: return kNodeDeviceSwitch23;
    case 0x8E: return kNodeDeviceSwitch24;
    default: return -1;
    }
}

void PutLong(PUCHAR p, ULONG v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    p[2] = static_cast<UCHAR>(v >> 16);
    p[3] = static_cast<UCHAR>(v >> 24);
}

} // namespace

// --- creation --------------------------------------------------------------------------------

NTSTATUS CreateUac20Unit(const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal, CUACUnit** unit,
                         LONG controlInterface) {
    if (descriptor == nullptr || unit == nullptr || descriptor[0] < 4) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN device = hal;
    // The unit class is an explicit template argument of the lambda's call operator, which is why
    // the calls below are spelled make.operator()<Unit>.
    auto make = [&]<typename Unit>(auto init) {
        return MakeUacUnit<Unit>(kUac20UnitTag, index, controlInterface, unit, init);
    };
    auto standard = [&](auto* u) { return u->InitFromDescriptor(descriptor, device, hal); };
    switch (descriptor[uac20::kSubtype]) {
    case uac20::kInputTerminal:
        return make.operator()<CUAC20InputTerminal>(standard);
    case uac20::kOutputTerminal: {
        const USHORT type = uac20::Word(descriptor, uac20::kTerminalType);
        // These are the standard terminal types for a speaker and for headphones. They get the
        // class with a fixed list of pin types; other output terminals ask the device for theirs.
        if (type == 0x0301 || type == 0x0302) {
            return make.operator()<CUAC20JackOutputTerminal>([&](CUAC20JackOutputTerminal* u) {
                return u->InitFromDescriptor(descriptor, device, hal, false, type == 0x0302);
            });
        }
        return make.operator()<CUAC20OutputTerminal>(standard);
    }
    case uac20::kMixerUnit:
        return make.operator()<CUAC20Unit>(
            [&](CUAC20Unit* u) { return u->InitMixerFromDescriptor(descriptor, device, hal); });
    case uac20::kExtensionUnit:
        return make.operator()<CUAC20Unit>(
            [&](CUAC20Unit* u) { return u->InitExtensionFromDescriptor(descriptor, device, hal); });
    case uac20::kSelectorUnit:
        return make.operator()<CUAC20SelectorUnit>(standard);
    case uac20::kFeatureUnit:
        return make.operator()<CUAC20FeatureUnit>(standard);
    case uac20::kClockSource:
        return make.operator()<CUAC20ClockSource>(standard);
    default:
        *unit = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
}

// --- CUAC20UnitBase --------------------------------------------------------------------------

NTSTATUS CUAC20UnitBase::InitAs(UCHAR subtype, const UCHAR* d, PUNKNOWN device, PDEVICECOMMON hal) {
    // Type and subtype are compared first, so a descriptor of another kind is an invalid parameter
    // and not a failed check.
    if (d == nullptr || device == nullptr || hal == nullptr || d[uac20::kType] != kCsInterface ||
        d[uac20::kSubtype] != subtype) {
        return STATUS_INVALID_PARAMETER;
    }
    // The length byte serves as the number of bytes left, so this tests the descriptor only
    // against itself. That the buffer really holds that many bytes is up to the caller.
    NTSTATUS status = uac20::CheckDescriptor(d, d[uac20::kLength]);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return InitFromDescriptorAs(subtype, d, device, hal);
}

bool CUAC20UnitBase::Is(UCHAR subtype) const {
    // The null test lets this be asked before a descriptor has been set.
    return m_pDescriptor != nullptr && m_pDescriptor[uac20::kType] == kCsInterface &&
           m_pDescriptor[uac20::kSubtype] == subtype;
}

// --- CUAC20ClockSource -----------------------------------------------------------------------

NTSTATUS CUAC20ClockSource::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IClockSource) {
        *object = static_cast<IClockSource*>(this);
        // The caller receives its own reference, taken before the pointer is reported as a
        // success.
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUACUnit::NonDelegatingQueryInterface(iid, object);
}

bool CUAC20ClockSource::IsHostProgrammable() const {
    // Both bits of the pair must be set: 0b01 is a readable rate that the host cannot change.
    return m_pDescriptor != nullptr && m_pDescriptor[uac20::kLength] > kClockControls &&
           (m_pDescriptor[kClockControls] & 0x03) == 0x03;
}

NTSTATUS CUAC20ClockSource::ReadRateRange(PULONG rates, PULONG count) {
    *count = 0;
    UCHAR probe[kRateRangeProbe] = {};
    // The first request is only there to learn the count, which sizes the second one. The control
    // selector goes in the high byte of the value, and the low byte, the channel, is 0 for a
    // clock.
    NTSTATUS status = Request(kRange, true, kSamplingFrequencyControl << 8, probe, sizeof(probe), 2);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG subranges = uac20::Word(probe, 0);
    if (subranges > kMaxRateSubranges) {
        DbgPrint("UAC 2.0 clock source %u: RANGE lists %u subranges; the first %u are read\n", unsigned(index),
                 subranges, kMaxRateSubranges);
        subranges = kMaxRateSubranges;
    }
    // No subranges is a success with a count of 0; ReadRateList turns that into
    // STATUS_NOT_SUPPORTED.
    if (subranges == 0) {
        return STATUS_SUCCESS;
    }
    const ULONG bytes = subranges * kRateSubrangeBytes + 2;
    auto* block = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, bytes, kUac20Tag));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG came = 0;
    status = Request(kRange, true, kSamplingFrequencyControl << 8, block, bytes, 2, &came);
    if (NT_SUCCESS(status)) {
        // Only the subranges the answer both counts and holds are read.
        const ULONG answered = uac20::Word(block, 0);
        // The minimum of 2 passed to Request is there so that came covers the count word, without
        // which this unsigned subtraction would wrap. An answer of 26 bytes holds (26 - 2) / 12 =
        // 2 subranges.
        const ULONG held = (came - 2) / kRateSubrangeBytes;
        if (answered < subranges || held < subranges) {
            DbgPrint("UAC 2.0 clock source %u: RANGE answered %u of %u subranges in %u bytes\n", unsigned(index),
                     answered < held ? answered : held, subranges, came);
            status = STATUS_DEVICE_DATA_ERROR;
        }
    }
    // Each rate once, in the order the answer gives them: a discrete subrange's own rate, and the
    // standard rates that a continuous one (MIN < MAX) covers, on its step when RES is above 0.
    auto add = [&](ULONG rate) {
        // The rates array must have room for kMaxClockRates entries. Duplicates are skipped, and
        // further rates are dropped without an error once it is full.
        for (ULONG i = 0; i < *count; ++i) {
            if (rates[i] == rate) {
                return;
            }
        }
        if (*count < kMaxClockRates) {
            rates[(*count)++] = rate;
        }
    };
    for (ULONG i = 0; NT_SUCCESS(status) && i < subranges; ++i) {
        const PUCHAR subrange = block + 2 + i * kRateSubrangeBytes;
        const ULONG minimum = uac20::Long(subrange, 0);
        const ULONG maximum = uac20::Long(subrange, 4);
        const ULONG resolution = uac20::Long(subrange, 8);
        if (minimum == maximum) {
            if (minimum != 0) {
                add(minimum);
            }
            continue;
        }
        if (minimum > maximum) {
            DbgPrint("UAC 2.0 clock source %u: subrange %u..%u Hz is empty\n", unsigned(index), minimum, maximum);
            continue;
        }
        for (ULONG rate : StandardRateTable) {
            // The step is counted from MIN, not from 0. With MIN 44100, MAX 96000 and RES 44100,
            // 88200 fits because the difference is 44100, while 48000 is left out because 3900 is
            // no multiple of the step.
            if (rate >= minimum && rate <= maximum && (resolution == 0 || (rate - minimum) % resolution == 0)) {
                add(rate);
            }
        }
    }
    // A failed second request or a short answer skips the loop above through status and still
    // arrives here, so the block is freed on every path after its allocation.
    ExFreePoolWithTag(block, kUac20Tag);
    return status;
}

NTSTATUS CUAC20ClockSource::ReadRateList(PULONG rates, PULONG count) {
    *count = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (!IsHostProgrammable()) {
        // The host cannot set the rate: the clock runs at its current rate, which is the only one
        // offered; a clock that does not tell it offers the RANGE rates.
        ULONG current = 0;
        // A current rate of 0 is treated like a failed read, so that 0 Hz is never offered as the
        // only rate.
        if (NT_SUCCESS(GetSampleRate(&current)) && current != 0) {
            rates[0] = current;
            *count = 1;
            return STATUS_SUCCESS;
        }
        DbgPrint("UAC 2.0 clock source %u: its rate is not host-programmable and its current rate cannot be read; "
                 "the RANGE rates are offered\n",
                 unsigned(index));
    }
    status = ReadRateRange(rates, count);
    // Successful callers can count on at least one rate in the list.
    if (NT_SUCCESS(status) && *count == 0) {
        DbgPrint("UAC 2.0 clock source %u: its RANGE answer holds no usable rate\n", unsigned(index));
        status = STATUS_NOT_SUPPORTED;
    }
    return status;
}

NTSTATUS CUAC20ClockSource::GetSupportedRateCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG rates[kMaxClockRates] = {};
    ULONG listed = 0;
    // The whole list is read from the device just to count it, and *count is left alone when that
    // fails.
    const NTSTATUS status = ReadRateList(rates, &listed);
    if (NT_SUCCESS(status)) {
        *count = listed;
    }
    return status;
}

NTSTATUS CUAC20ClockSource::GetSupportedRates(PULONG count, PULONG rates) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG list[kMaxClockRates] = {};
    ULONG listed = 0;
    const NTSTATUS status = ReadRateList(list, &listed);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (static_cast<LONG>(*count) > static_cast<LONG>(listed)) {
        *count = listed;
    }
    // A count of 0 succeeds before rates is tested, so a null array is accepted in that case.
    if (*count == 0) {
        return STATUS_SUCCESS;
    }
    if (rates == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(rates, list, *count * sizeof(ULONG));
    return STATUS_SUCCESS;
}

NTSTATUS CUAC20ClockSource::SetSampleRate(ULONG rate) {
    if (!IsHostProgrammable()) {
        // Nothing is written: the rate stands when it is the one the clock runs at.
        ULONG list[kMaxClockRates] = {};
        ULONG listed = 0;
        NTSTATUS status = ReadRateList(list, &listed);
        for (ULONG i = 0; NT_SUCCESS(status) && i < listed; ++i) {
            if (list[i] == rate) {
                return STATUS_SUCCESS;
            }
        }
        DbgPrint("UAC 2.0 clock source %u: its rate is not host-programmable; %u Hz is not its rate\n",
                 unsigned(index), rate);
        // The status of a failed read is passed on; STATUS_NOT_SUPPORTED is kept for a list that
        // was read and does not contain the rate.
        return NT_SUCCESS(status) ? STATUS_NOT_SUPPORTED : status;
    }
    UCHAR wire[4];
    // The rate goes out low byte first: 48000 is 0xBB80 and becomes 80 BB 00 00. It is not
    // compared with the RANGE list here.
    PutLong(wire, rate);
    return Request(kCur, false, kSamplingFrequencyControl << 8, wire, sizeof(wire), 0);
}

NTSTATUS CUAC20ClockSource::GetSampleRate(PULONG rate) {
    if (rate == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR wire[4] = {};
    // All four bytes are required, since a shorter answer would leave zeros in the upper part of
    // the rate. *rate is written only on success.
    NTSTATUS status = Request(kCur, true, kSamplingFrequencyControl << 8, wire, sizeof(wire), sizeof(wire));
    if (NT_SUCCESS(status)) {
        *rate = uac20::Long(wire, 0);
    }
    return status;
}

NTSTATUS CUAC20ClockSource::GetClockValid(PUCHAR valid) {
    if (valid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Request(kCur, true, kClockValidControl << 8, valid, 1, 1);
}

NTSTATUS CUAC20ClockSource::CreateNodes(PDEVICECOMMON hal) {
    // The index given at creation is replaced by the entity id, the number by which terminals name
    // their clock.
    index = m_pDescriptor[uac20::kEntityId];
    kind = uac20::kClockSource;
    NTSTATUS status = SetSourceIds(0, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = hal->GetUnitCount();
    // The cast picks the IClockSource base of this object, so the node is attached to that
    // interface.
    PUNKNOWN self = static_cast<IClockSource*>(this);
    return AddNode(new (NonPagedPoolNx, kUac20Tag) CUacClockNode(nullptr, next), hal, next,
                   [&](CUacClockNode* n) { return n->Attach(self); });
}

// --- CUAC20Unit, CUAC20SelectorUnit ----------------------------------------------------------

NTSTATUS CUAC20Unit::CreateNodes(PDEVICECOMMON hal) {
    // Mixer and extension units share this class but keep their pin count at different offsets, 4
    // and 6. Byte 4 of an extension unit belongs to wExtensionCode and would give a false count.
    const bool mixer = m_pDescriptor[uac20::kSubtype] == uac20::kMixerUnit;
    return CreatePinUnitNode(hal, mixer ? uac20::kPinCount : uac20::kExtensionPinCount, kUac20Tag);
}

// --- CUAC20FeatureUnit -----------------------------------------------------------------------

ULONG CUAC20FeatureUnit::BlockMinimum() const {
    return kBlockMinimum;
}

ULONG CUAC20FeatureUnit::BitmapCount(ULONG selector) const {
    if ((selector & kExtended) == 0) {
        return uac20::FeatureBitmapCount(m_pDescriptor);
    }
    // A block of 30 bytes gives (30 - 18) / 4 = 3 bitmaps. The subtraction needs a block of at
    // least 18 bytes, which BlockMinimum covers with its 22. Without a block the count is 0, so no
    // extended control is found.
    return m_pBlock != nullptr ? (m_ulBlockLength - kBlockBitmaps) / 4 : 0;
}

ULONG CUAC20FeatureUnit::Bitmap(ULONG selector, ULONG entry) const {
    // Reading 0 past the end lets callers test any channel number without knowing how many bitmaps
    // there are.
    if (entry >= BitmapCount(selector)) {
        return 0;
    }
    if ((selector & kExtended) == 0) {
        return uac20::FeatureBitmap(m_pDescriptor, entry);
    }
    return uac20::Long(m_pBlock, kBlockBitmaps + 4 * entry);
}

bool CUAC20FeatureUnit::HasControl(ULONG selector) const {
    const ULONG mask = PairMask(selector);
    if (mask == 0 || !IsFeatureUnit()) {
        return false;
    }
    // One bit of the pair is enough, on the master or any channel, so a control that can only be
    // read counts as present.
    for (ULONG k = 0, n = BitmapCount(selector); k < n; ++k) {
        if ((Bitmap(selector, k) & mask) != 0) {
            return true;
        }
    }
    return false;
}

NTSTATUS CUAC20FeatureUnit::GetChannelCount(ULONG selector, PULONG count) {
    if (count == nullptr || !IsFeatureUnit()) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG mask = PairMask(selector);
    const ULONG bitmaps = BitmapCount(selector);
    // Entry 0 is the master, so the channels are one fewer than the bitmaps. The test for 0 keeps
    // the subtraction from wrapping when there is no bitmap at all.
    const ULONG counted = CountControlChannels(bitmaps > 0 ? bitmaps - 1 : 0,
                                               [&](ULONG ch) { return (Bitmap(selector, ch) & mask) != 0; });
    *count = counted;
    // *count is written in both cases, so it is 0 when the control is on no channel.
    return counted != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUAC20FeatureUnit::ChannelNumber(ULONG selector, ULONG channel, bool write, PULONG number) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // An extended control is on the channel asked for or on none.
    const ULONG bit = write ? WriteMask(selector) : ReadMask(selector);
    // The count above accepts either bit of the pair, but this lookup wants the one for the
    // direction. A volume with only 0x4 set offers a channel for reading and none for writing.
    return ControlChannelNumber(count, channel, true, (selector & kExtended) == 0,
                                [&](ULONG ch) { return (Bitmap(selector, ch) & bit) != 0; }, number);
}

NTSTATUS CUAC20FeatureUnit::GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) {
    ULONG count = 0;
    NTSTATUS status = CheckRangeRequest(selector, maximum, minimum, resolution, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG mask = PairMask(selector);
    // A single channel is asked, the first that has the control, and its range stands for the
    // whole unit.
    const ULONG ch = FirstControlChannel(count, [&](ULONG c) { return (Bitmap(selector, c) & mask) != 0; });
    const bool tone = IsUacToneControl(selector);
    // The count word plus three values: 2 + 3 * 1 for the one-byte tone controls, 2 + 3 * 2 for
    // the others.
    const ULONG size = tone ? 5 : 8;
    UCHAR wire[8] = {};
    ULONG came = 0;
    // Selector 0x82 on channel 1 gives the value 0x8201. The minimum is only 2, so the full size
    // has to be tested separately below.
    status = Request(kRange, true, static_cast<USHORT>((selector & 0xFF) << 8 | ch), wire, size, 2, &came);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // One subrange, and the bytes to hold it.
    if (uac20::Word(wire, 0) != 1 || came < size) {
        // The result has room for one maximum, minimum and step, so a control with several
        // subranges is refused and not cut down to its first. The outputs are still untouched at
        // this point.
        DbgPrint("UAC 2.0 feature unit %u: RANGE of control 0x%X answered %u subranges in %u bytes\n",
                 unsigned(index), unsigned(selector), unsigned(uac20::Word(wire, 0)), came);
        return STATUS_UNSUCCESSFUL;
    }
    LONG values[3];
    // The device sends MIN, MAX, RES, so values[1] is the maximum, although the parameters list
    // the maximum first.
    for (ULONG i = 0; i < 3; ++i) {
        values[i] = tone ? UacToneToLevel(wire[2 + i]) : UacVolumeToLevel(uac20::Word(wire, 2 + 2 * i));
    }
    *maximum = values[1];
    *minimum = values[0];
    *resolution = values[2];
    return STATUS_SUCCESS;
}

NTSTATUS CUAC20FeatureUnit::CreateNodes(PDEVICECOMMON hal) {
    // add is generic because each case hands it a different node class.
    auto make = [this](ULONG selector, ULONG next, auto add) {
        const ULONG tag = NodeTag();
        switch (selector) {
        case 1: return add(new (NonPagedPoolNx, tag) CUacMuteNode(nullptr, next));
        case 2: return add(new (NonPagedPoolNx, tag) CUacVolumeNode(nullptr, next));
        case 3: return add(new (NonPagedPoolNx, tag) CUacBassNode(nullptr, next));
        case 4: return add(new (NonPagedPoolNx, tag) CUacMidNode(nullptr, next));
        case 5: return add(new (NonPagedPoolNx, tag) CUacTrebleNode(nullptr, next));
        case 7: return add(new (NonPagedPoolNx, tag) CUacAgcNode(nullptr, next));
        case 10: return add(new (NonPagedPoolNx, tag) CUacLoudnessNode(nullptr, next));
        case 12: return add(new (NonPagedPoolNx, tag) CUacLevelNode8(nullptr, next));
        case 0x90: return add(new (NonPagedPoolNx, tag) CUacSwitchNode18(nullptr, next));
        case 0x82: return add(new (NonPagedPoolNx, tag) CUacSoftVolumeNode(nullptr, next));
        case 0x8D: return add(new (NonPagedPoolNx, tag) CUacSwitchNode23(nullptr, next));
        case 0x8E: return add(new (NonPagedPoolNx, tag) CUacSwitchNode24(nullptr, next));
        // This serves 0x8C, the one entry of kFeatureSelectors without a case of its own. A
        // selector added to that table without a case here would become a switchable-effect node
        // too.
        default: return add(new (NonPagedPoolNx, tag) CUacSwitchableEffectNode(nullptr, next));
        }
    };
    return CreateControlNodes(
        hal, kFeatureSelectors, sizeof(kFeatureSelectors) / sizeof(kFeatureSelectors[0]),
        [this](ULONG selector) { return HasControl(selector); }, make, false);
}

NTSTATUS CUAC20FeatureUnit::OnInterrupt(ULONG selector, ULONG, PULONG nodeIndex) {
    const LONG nodeKind = InterruptKind(selector);
    // The control must exist in this unit's bitmaps as well as have a node kind, so an interrupt
    // for an absent control fails before any node is read.
    if (!HasControl(selector) || nodeKind < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Nodes are picked by kind alone; the channel of the interrupt is ignored.
    ReadBackNodes(static_cast<ULONG>(nodeKind), true, nodeIndex);
    return STATUS_SUCCESS;
}

// --- CUAC20Terminal --------------------------------------------------------------------------

NTSTATUS CUAC20Terminal::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IClockedTerminal) {
        *object = static_cast<IClockedTerminal*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CTerminalOf::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CUAC20Terminal::GetClockSourceId(PULONG id) {
    if (id == nullptr || m_pDescriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONG link = uac20::ClockLink(m_pDescriptor);
    // The -1 must be caught before the cast below, which would turn it into a huge id.
    if (link < 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *id = static_cast<ULONG>(link);
    return STATUS_SUCCESS;
}

// --- CUAC20InputTerminal ---------------------------------------------------------------------

NTSTATUS CUAC20InputTerminal::OnInterrupt(ULONG selector, ULONG channel, PULONG nodeIndex) {
    // Only the connector control of channel 0 is handled, as it is the one that can change the
    // jacks behind the source node.
    if (selector != kTerminalConnector || channel != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    return ReadBackNodes(kNodeSourceTerminal, true, nodeIndex) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUAC20InputTerminal::CreateNodes(PDEVICECOMMON hal) {
    // From here on the unit is known by its entity id, in place of the index it was created with.
    index = m_pDescriptor[uac20::kEntityId];
    kind = uac20::kInputTerminal;
    return CreateSourceNode(hal, kUac20Tag, true, [this] { return ReadJacks(&m_ulJackCount, &m_pJacks); });
}

// --- CUAC20OutputTerminal --------------------------------------------------------------------

NTSTATUS CUAC20OutputTerminal::ReadPinTypes() {
    UCHAR head[2] = {};
    // Only the count is fetched here. A failed request counts as no list, so a terminal that does
    // not answer it still gets its own type.
    NTSTATUS status = Request(kRange, true, kTypeValue, head, sizeof(head), sizeof(head));
    ULONG listed = NT_SUCCESS(status) ? uac20::Word(head, 0) : 0;
    PUCHAR block = nullptr;
    ULONG bytes = 8;
    if (listed >= 2) {
        if (listed > kMaxPinTypes) {
            DbgPrint("UAC 2.0 output terminal %u: %u terminal types listed, the first %u are used\n", unsigned(index),
                     listed, kMaxPinTypes);
            listed = kMaxPinTypes;
        }
        // Three types take 3 * 6 + 2 = 20 bytes, as a subrange here has 2-byte MIN, MAX and RES.
        bytes = listed * kTypeSubrangeBytes + 2;
        block = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, bytes, kUac20Tag));
        if (block == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG came = 0;
        status = Request(kRange, true, kTypeValue, block, bytes, 2, &came);
        // The types the answer holds: fewer than two is one type, the terminal's own.
        const ULONG held = NT_SUCCESS(status) ? (came - 2) / kTypeSubrangeBytes : 0;
        listed = held < listed ? held : listed;
    }
    // Also reached when the list came back shorter than announced; the partly filled block is then
    // released before its replacement is allocated.
    if (listed < 2) {
        if (block != nullptr) {
            ExFreePoolWithTag(block, kUac20Tag);
        }
        block = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, 8, kUac20Tag));
        if (block == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        listed = 1;
        // Builds an answer of one subrange in the device's own layout, so that the loop below
        // serves both cases. Type 0x0301 becomes 01 00 01 03 01 03 00 00: count 1, MIN and MAX the
        // type, RES 0.
        block[0] = 1;
        for (ULONG i = 0; i < 2; ++i) {
            block[2 + 2 * i] = static_cast<UCHAR>(TerminalType());
            block[3 + 2 * i] = static_cast<UCHAR>(TerminalType() >> 8);
        }
    }
    status = AllocatePositions(listed);
    for (ULONG p = 0; p < listed && NT_SUCCESS(status); ++p) {
        // Only MIN of a subrange is read, so each subrange stands for one type. Position 1 is read
        // at byte 2 + 6 = 8.
        m_pTerminalTypes[p] = uac20::Word(block, 2 + p * kTypeSubrangeBytes);
        m_pPinTypes[p] = OutputDescriptorPinType(m_pTerminalTypes[p]);
        if (listed > 1) {
            InitTerminalType(m_pTerminalTypes[p]); // the jacks of that type
        }
        status = ReadJacks(&m_pJackCounts[p], &m_ppJacks[p]);
    }
    // The loop ends at the first failure, and the block is freed here in either case.
    ExFreePoolWithTag(block, kUac20Tag);
    return status;
}

NTSTATUS CUAC20OutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    // The device's type wins when the option says so and nothing is saved.
    return CreateOutputNodes(hal, kUac20Tag, [this](ULONG pinType, NTSTATUS stored, ULONG bySelection) {
        USHORT current = 0;
        // The current type is read before ReadPinTypes, which calls InitTerminalType for each
        // listed type when there are several.
        const bool haveCurrent = NT_SUCCESS(ReadCurrentTerminalType(&current));
        m_ulPinType = pinType;
        if (stored == STATUS_OBJECT_NAME_NOT_FOUND && bySelection != 0 && haveCurrent) {
            m_ulPinType = OutputDescriptorPinType(current);
        }
        const NTSTATUS status = ReadPinTypes();
        if (NT_SUCCESS(status)) {
            // Without a current type this is worked out from 0, but SelectStartPosition then gets
            // null and the value goes unused.
            const ULONG devicePinType = OutputDescriptorPinType(current);
            SelectStartPosition(haveCurrent ? &devicePinType : nullptr);
        }
        return status;
    });
}

NTSTATUS CUAC20OutputTerminal::OnInterrupt(ULONG, ULONG, PULONG nodeIndex) {
    // As the UAC 1.0 terminal: a USB-streaming terminal keeps its one pin type, 0, whatever type
    // the device reports, and saves none.
    if (TerminalType() == kTerminalUsbStreaming) {
        return STATUS_SUCCESS;
    }
    USHORT current = 0;
    const NTSTATUS status = ReadCurrentTerminalType(&current);
    if (NT_SUCCESS(status)) {
        // A streaming type reported by the device is stored as pin type 1 and not as the 0 that a
        // streaming terminal keeps for itself.
        m_ulPinType = current == kTerminalUsbStreaming ? 1 : OutputDescriptorPinType(current);
        SavePinType();
    }
    const bool pinTypeNode = ReadBackNodes(kNodePinTypeSelector, true, nodeIndex);
    // The caller is told one node at most: the pin-type selector if it was read back, otherwise
    // the sink. The sinks are read back in both cases.
    const bool sinks = ReadBackNodes(kNodeSinkTerminal, false, pinTypeNode ? nullptr : nodeIndex);
    // When no node was read back, the result of reading the type decides.
    return pinTypeNode || sinks ? STATUS_SUCCESS : status;
}

// --- CUAC20JackOutputTerminal ----------------------------------------------------------------

NTSTATUS CUAC20JackOutputTerminal::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal,
                                                      bool spdif, bool headphones) {
    // Tested here as well as in InitAs, so that a bad call leaves the code list unchanged.
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Starting from 0 keeps a repeated call from appending to the old codes. The list is filled
    // before InitAs because CreateJackNodes needs the number of codes for its sinks.
    m_ulCodeCount = 0;
    m_Codes[m_ulCodeCount++] = headphones ? 2 : 1;
    if (spdif) {
        m_Codes[m_ulCodeCount++] = 3;
    }
    return InitAs(uac20::kOutputTerminal, descriptor, device, hal);
}

NTSTATUS CUAC20JackOutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    return CreateJackNodes(hal, OutputDescriptorPinType(TerminalType()), 0x043FE06F);
}

NTSTATUS CUAC20JackOutputTerminal::CreateJackNodes(PDEVICECOMMON hal, ULONG pinType, ULONG featureWord) {
    NTSTATUS status = BeginOutputNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_ulPinType = pinType;
    ULONG next = hal->GetUnitCount();
    // Chosen once from the starting pin type and captured by value, so all sinks of this terminal
    // get the same word.
    const ULONG word0 = m_ulPinType == 19 ? 0x04000000 : featureWord;
    return AddSinkNodes(hal, next, m_ulCodeCount, kUac20Tag,
                        [word0](ULONG, EngineInfo* info) { info->Words[0] = word0; });
}

NTSTATUS CUAC20JackOutputTerminal::GetPinTypeCount(PULONG count) {
    return AnswerValue(count, m_ulCodeCount);
}

NTSTATUS CUAC20JackOutputTerminal::GetPinTypes(PULONG pinTypes) {
    return CopyPinTypes(pinTypes, m_Codes, m_ulCodeCount);
}

NTSTATUS CUAC20JackOutputTerminal::SelectPinType(ULONG pinType) {
    // Only a listed code is taken and saved; any other leaves the current pin type as it was.
    for (ULONG p = 0; p < m_ulCodeCount; ++p) {
        if (m_Codes[p] == pinType) {
            m_ulPinType = pinType;
            SavePinType();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CUAC20JackOutputTerminal::GetJackCount(PULONG count, ULONG position) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A position past the list becomes code 0, which has no jack: the answer is a count of 0 and
    // success. Code 3 gives 0 as well.
    const ULONG code = position < m_ulCodeCount ? m_Codes[position] : 0;
    *count = code == 1 || code == 2 || code == 19 ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS CUAC20JackOutputTerminal::GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG position) {
    if (buffer == nullptr || bytes < sizeof(JackRecord)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG code = position < m_ulCodeCount ? m_Codes[position] : 0;
    // For a position without a jack the buffer is not written, yet the call succeeds, so callers
    // need GetJackCount to know whether a record is there.
    if (code == 1 || code == 2 || code == 19) {
        JackRecord record{};
        record.channelMapping = 3;
        record.color = 0x00FF00;
        record.connectionType = 1;
        record.geoLocation = 1;
        // A jack counts as connected while its code is the selected pin type. A nonzero
        // SetJackConnect setting overrides this for every jack, and connect starts at 0 so that it
        // has no effect unless a value is read.
        record.connected = m_ulPinType == code ? 1 : 0;
        ULONG connect = 0;
        AccessSetting(m_pDeviceObject, kSettingRead, &connect, sizeof(connect), kSetJackConnect);
        if (connect != 0) {
            record.connected = 1;
        }
        *static_cast<JackRecord*>(buffer) = record;
    }
    return STATUS_SUCCESS;
}
