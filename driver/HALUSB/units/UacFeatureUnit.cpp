/*
 * Answers which controls a UAC 1.0 feature unit has, on which channels and over what range, and
 * makes a node for each supported one. Standard selectors are looked up in the descriptor's
 * bitmaps, vendor selectors in a table held in m_pBlock; Bitmap hides that difference from most
 * callers. Channel requests go through GetChannelCount, which validates the selector, and then
 * become the channel number used on the wire. GetRange takes the same bitmaps to choose one
 * channel and asks the device for its limits.
 */
#include "UacFeatureUnit.h"

#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "UacNodes.h"

namespace {

// The vendor table's fields.
constexpr ULONG kTableControlSize = 18;
constexpr ULONG kTableMasterBitmap = 19;
constexpr ULONG kTableChannelBitmaps = 21;

// The flag lies outside the selector's low byte as sent: ReadRange masks with 0xFF when it builds
// the request value.
bool IsVendor(ULONG selector) {
    return (selector & kVendorControl) != 0;
}

// UAC 1.0 exchanges the side and back channel pairs against the order the nodes count in.
ULONG ExchangeSurroundPairs(ULONG channel) {
    // The mapping is its own inverse, and the master, channels 1 to 4 and those above 8 pass
    // unchanged. It is applied after the bitmaps have been tested, because those are indexed by
    // the unexchanged number.
    switch (channel) {
    case 5:
        return 7;
    case 6:
        return 8;
    case 7:
        return 5;
    case 8:
        return 6;
    default:
        return channel;
    }
}

} // namespace

NTSTATUS CUACFeatureUnit::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    return InitUac10Unit(this, kUacFeatureUnit, descriptor, device, hal);
}

// Bytes past the end, or a missing block, read as 0, so a short table looks like one whose
// remaining controls are absent.
UCHAR CUACFeatureUnit::TableByte(ULONG offset) const {
    return m_pBlock != nullptr && offset < m_ulBlockLength ? m_pBlock[offset] : 0;
}

// A vendor table has usable channel bitmaps only with two-byte entries; with another size the
// callers count no logical channels for it.
bool CUACFeatureUnit::ChannelBitmaps(ULONG selector) const {
    return !IsVendor(selector) || TableByte(kTableControlSize) == 2;
}

USHORT CUACFeatureUnit::Bitmap(ULONG selector, ULONG channel) const {
    if (!IsVendor(selector)) {
        return uac10::FeatureControls(m_pDescriptor, channel);
    }
    // Channel 0 is the master. Channel bitmaps follow it two bytes apart, low byte first: channel
    // 3 is at 21 + 2 * 2 = 25.
    const ULONG offset = channel == 0 ? kTableMasterBitmap : kTableChannelBitmaps + 2 * (channel - 1);
    return static_cast<USHORT>(TableByte(offset) | TableByte(offset + 1) << 8);
}

NTSTATUS CUACFeatureUnit::GetChannelCount(ULONG selector, PULONG count) {
    const USHORT mask = UacControlMask(selector);
    if (count == nullptr || !IsFeatureUnit() || mask == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Without this test the missing table would read as zeros and end in STATUS_UNSUCCESSFUL, as
    // if the control were merely absent.
    if (IsVendor(selector) && m_pBlock == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG channels = ChannelBitmaps(selector) ? uac10::FeatureChannelCount(m_pDescriptor) : 0;
    const ULONG counted = CountControlChannels(channels, [&](ULONG ch) { return (Bitmap(selector, ch) & mask) != 0; });
    *count = counted;
    // The count is stored even when it is 0 and the call fails.
    return counted != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// GetChannelCount runs first because it rejects unknown selectors and gives the count that the
// channel is resolved against. The number is written only on success.
NTSTATUS CUACFeatureUnit::ChannelNumber(ULONG selector, ULONG channel, PULONG number) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const USHORT mask = UacControlMask(selector);
    ULONG ch = 0;
    status = ControlChannelNumber(count, channel, ChannelBitmaps(selector), true,
                                  [&](ULONG c) { return (Bitmap(selector, c) & mask) != 0; }, &ch);
    if (NT_SUCCESS(status)) {
        *number = ExchangeSurroundPairs(ch);
    }
    return status;
}

// Unlike ChannelNumber, it tests the descriptor's own bitmaps for whatever selector it gets, and
// leaves the exchange of the surround pairs to the caller.
NTSTATUS CUACFeatureUnit::StrictChannelNumber(ULONG selector, ULONG channel, bool exchangePairs, PULONG number) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG ch = 0;
    status = ControlChannelNumber(count, channel, true, false, [&](ULONG c) {
        return (uac10::FeatureControls(m_pDescriptor, c) & UacControlMask(selector)) != 0;
    }, &ch);
    if (NT_SUCCESS(status)) {
        *number = exchangePairs ? ExchangeSurroundPairs(ch) : ch;
    }
    return status;
}

// Fills words in the order maximum, minimum, resolution and stops at the first failure. failed,
// when given, receives the index of that request, or 3 when all succeeded, so the words below that
// index are valid.
NTSTATUS CUACFeatureUnit::ReadRange(ULONG selector, ULONG channelNumber, ULONG length, USHORT words[3],
                                    PULONG failed, USHORT function) {
    static constexpr UCHAR kRequests[3] = {kUacGetMax, kUacGetMin, kUacGetRes};
    // The selector is the high byte and the channel the low one: control 2 on channel 1 gives
    // 0x0201.
    const USHORT value = static_cast<USHORT>((selector & 0xFF) << 8 | (channelNumber & 0xFF));
    // wire holds two bytes, so a larger length would overrun it. With length 1 its second byte
    // stays 0 and the word is the plain byte value.
    length = length < 2 ? length : 2;
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR wire[2] = {};
        // The length is also the minimum, so a short answer counts as a failure and does not leave
        // a half-filled word.
        const NTSTATUS status = SendRequest(function, true, kRequests[i], value, wire, length, length);
        if (!NT_SUCCESS(status)) {
            if (failed != nullptr) {
                *failed = i;
            }
            return status;
        }
        words[i] = static_cast<USHORT>(wire[0] | wire[1] << 8);
    }
    if (failed != nullptr) {
        *failed = 3;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUACFeatureUnit::GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) {
    ULONG count = 0;
    NTSTATUS status = CheckRangeRequest(selector, maximum, minimum, resolution, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The first logical channel that has the control, else the master.
    const ULONG channels = ChannelBitmaps(selector) ? uac10::FeatureChannelCount(m_pDescriptor) : 0;
    const ULONG ch =
        FirstControlChannel(channels, [&](ULONG c) { return (Bitmap(selector, c) & UacControlMask(selector)) != 0; });
    // Tone controls are one byte on the wire and volume is two, which decides both the request
    // length and the conversion below.
    const bool tone = IsUacToneControl(selector);
    USHORT words[3] = {};
    ULONG failed = 0;
    status = ReadRange(selector, ch, tone ? 1 : 2, words, &failed,
                       IsVendor(selector) ? URB_FUNCTION_VENDOR_INTERFACE : URB_FUNCTION_CLASS_INTERFACE);
    // Index 2 means that the maximum and minimum have already arrived, so only the resolution
    // needs a substitute. A failure of either of those is returned to the caller.
    if (!NT_SUCCESS(status) && failed == 2) {
        // Many devices stall GET_RES: one step of the wire unit, as other hosts take it.
        DbgPrint("UAC 1.0 feature unit %u: GET_RES of control %u failed (0x%08X); resolution 1\n", index,
                 selector, unsigned(status));
        // This is a raw wire value; it passes through level below like a device's answer, so the
        // caller gets it in level units.
        words[2] = 1;
        status = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto level = [tone](USHORT word) {
        return tone ? UacToneToLevel(static_cast<UCHAR>(word)) : UacVolumeToLevel(word);
    };
    *maximum = level(words[0]);
    *minimum = level(words[1]);
    *resolution = level(words[2]);
    return STATUS_SUCCESS;
}

bool CUACFeatureUnit::HasControl(ULONG selector) const {
    const USHORT mask = UacControlMask(selector);
    if (mask == 0 || !IsFeatureUnit()) {
        return false;
    }
    if (!IsVendor(selector)) {
        const ULONG channels = uac10::FeatureChannelCount(m_pDescriptor);
        // Starts at 0 and includes the last channel, so a control found on the master alone counts
        // too.
        for (ULONG k = 0; k <= channels; ++k) {
            if ((uac10::FeatureControls(m_pDescriptor, k) & mask) != 0) {
                return true;
            }
        }
        return false;
    }
    if (m_pBlock == nullptr || TableByte(kTableControlSize) != 2) {
        return false;
    }
    // The scan runs to the end of the block and not to the descriptor's channel count. Testing
    // offset + 1 skips a lone last byte: with a length of 24 the bitmaps at 19 and 21 are read and
    // byte 23 is not.
    for (ULONG offset = kTableMasterBitmap; offset + 1 < m_ulBlockLength; offset += 2) {
        if (((m_pBlock[offset] | m_pBlock[offset + 1] << 8) & mask) != 0) {
            return true;
        }
    }
    return false;
}

CUacVolumeNode* CUACFeatureUnit::NewVolumeNode(ULONG nodeIndex) {
    return new (NonPagedPoolNx, NodeTag()) CUacVolumeNode(nullptr, nodeIndex);
}

NTSTATUS CUACFeatureUnit::CreateNodes(PDEVICECOMMON hal) {
    // A selector added here needs its own case in make, or it falls to the default and gets a
    // switchable effect node.
    static constexpr ULONG kSelectors[] = {kFeatureMute,   kFeatureVolume, kFeatureBass,     kFeatureMid,
                                           kFeatureTreble, kFeatureAgc,    kFeatureLoudness, kFeatureVendor12};
    // add is generic so that it receives each node with its concrete class; its return type has to
    // be the same for all of them, because make deduces a single one.
    auto make = [this](ULONG selector, ULONG next, auto add) {
        switch (selector) {
        case kFeatureMute:
            return add(new (NonPagedPoolNx, NodeTag()) CUacMuteNode(nullptr, next));
        case kFeatureVolume:
            return add(NewVolumeNode(next));
        case kFeatureBass:
            return add(new (NonPagedPoolNx, NodeTag()) CUacBassNode(nullptr, next));
        case kFeatureMid:
            return add(new (NonPagedPoolNx, NodeTag()) CUacMidNode(nullptr, next));
        case kFeatureTreble:
            return add(new (NonPagedPoolNx, NodeTag()) CUacTrebleNode(nullptr, next));
        case kFeatureAgc:
            return add(new (NonPagedPoolNx, NodeTag()) CUacAgcNode(nullptr, next));
        case kFeatureLoudness:
            return add(new (NonPagedPoolNx, NodeTag()) CUacLoudnessNode(nullptr, next));
        // Of the selectors listed above, this is reached by kFeatureVendor12 alone.
        default:
            return add(new (NonPagedPoolNx, NodeTag()) CUacSwitchableEffectNode(nullptr, next));
        }
    };
    return CreateControlNodes(
        hal, kSelectors, sizeof(kSelectors) / sizeof(kSelectors[0]),
        [this](ULONG selector) { return CheckFeatureSupported(selector); }, make, true);
}
