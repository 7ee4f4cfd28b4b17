#include "UacFeatureUnit.h"

#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "UacNodes.h"

namespace {

// The vendor table's fields.
constexpr ULONG kTableLengthOffset = 16;
constexpr ULONG kTableControlSize = 18;
constexpr ULONG kTableMasterBitmap = 19;
constexpr ULONG kTableChannelBitmaps = 21;

bool IsVendor(ULONG selector) {
    return (selector & kVendorControl) != 0;
}

// The controls whose nodes read a range at attach.
bool IsLevel(ULONG selector) {
    return selector == kFeatureVolume || IsUacToneControl(selector);
}

// UAC 1.0 exchanges the side and back channel pairs against the order the nodes count in.
ULONG ExchangeSurroundPairs(ULONG channel) {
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

CUACFeatureUnit::~CUACFeatureUnit() {
    if (m_pVendorTable != nullptr) {
        ExFreePoolWithTag(m_pVendorTable, kUac10Tag);
    }
}

NTSTATUS CUACFeatureUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    const NTSTATUS status = QueryControlRequests(this, iid, object);
    return status != STATUS_NOT_FOUND ? status : CUACUnit::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CUACFeatureUnit::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    return InitUac10Unit(this, kUacFeatureUnit, descriptor, device, hal);
}

bool CUACFeatureUnit::IsFeatureUnit() const {
    return m_pDescriptor != nullptr && m_pDescriptor[uac10::kType] == kCsInterface &&
           m_pDescriptor[uac10::kSubtype] == kUacFeatureUnit;
}

UCHAR CUACFeatureUnit::TableByte(ULONG offset) const {
    return m_pVendorTable != nullptr && offset < m_ulVendorTableLength ? m_pVendorTable[offset] : 0;
}

USHORT CUACFeatureUnit::Bitmap(ULONG selector, ULONG channel) const {
    if (!IsVendor(selector)) {
        return uac10::FeatureControls(m_pDescriptor, channel);
    }
    const ULONG offset = channel == 0 ? kTableMasterBitmap : kTableChannelBitmaps + 2 * (channel - 1);
    return static_cast<USHORT>(TableByte(offset) | TableByte(offset + 1) << 8);
}

NTSTATUS CUACFeatureUnit::ReadClassSpecific() {
    USHORT length = 0;
    NTSTATUS status = SendRequest(URB_FUNCTION_CLASS_INTERFACE, true, kUacGetMem, kTableLengthOffset, &length,
                                  sizeof(length), sizeof(length));
    if (!NT_SUCCESS(status) || length == 0 || length > kVendorTableMaximum) {
        return STATUS_SUCCESS; // no vendor table: no vendor controls
    }
    auto* table = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, length, kUac10Tag));
    if (table == nullptr) {
        return STATUS_SUCCESS;
    }
    status = SendRequest(URB_FUNCTION_CLASS_INTERFACE, true, kUacGetMem, 0, table, length, length);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(table, kUac10Tag);
        return STATUS_SUCCESS;
    }
    m_pVendorTable = table;
    m_ulVendorTableLength = length;
    return STATUS_SUCCESS;
}

NTSTATUS CUACFeatureUnit::GetChannelCount(ULONG selector, PULONG count) {
    const USHORT mask = UacControlMask(selector);
    if (count == nullptr || !IsFeatureUnit() || mask == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const bool vendor = IsVendor(selector);
    if (vendor && m_pVendorTable == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG counted = 0;
    if (!vendor || TableByte(kTableControlSize) == 2) {
        const ULONG channels = uac10::FeatureChannelCount(m_pDescriptor);
        for (ULONG ch = 1; ch <= channels; ++ch) {
            if ((Bitmap(selector, ch) & mask) != 0) {
                ++counted;
            }
        }
    }
    if (counted == 0 && (Bitmap(selector, 0) & mask) != 0) {
        counted = 1; // the master channel
    }
    *count = counted;
    return counted != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUACFeatureUnit::ChannelNumber(ULONG selector, ULONG channel, PULONG number) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (channel >= count) {
        return STATUS_INVALID_PARAMETER;
    }
    const USHORT mask = UacControlMask(selector);
    ULONG ch = count > 1 ? channel + 1 : channel;
    const bool tested = !IsVendor(selector) || TableByte(kTableControlSize) == 2;
    if (tested && (Bitmap(selector, ch) & mask) == 0) {
        if (count == 1 && (Bitmap(selector, ch + 1) & mask) != 0) {
            ++ch;
        } else {
            return STATUS_INVALID_PARAMETER;
        }
    }
    *number = ExchangeSurroundPairs(ch);
    return STATUS_SUCCESS;
}

NTSTATUS CUACFeatureUnit::StrictChannelNumber(ULONG selector, ULONG channel, bool exchangePairs, PULONG number) {
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (channel >= count) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG ch = count > 1 ? channel + 1 : channel;
    if ((uac10::FeatureControls(m_pDescriptor, ch) & UacControlMask(selector)) == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *number = exchangePairs ? ExchangeSurroundPairs(ch) : ch;
    return STATUS_SUCCESS;
}

USHORT CUACFeatureUnit::RequestFunction(ULONG selector) {
    return IsVendor(selector) ? URB_FUNCTION_VENDOR_INTERFACE : URB_FUNCTION_CLASS_INTERFACE;
}

NTSTATUS CUACFeatureUnit::Request(ULONG selector, bool in, UCHAR request, ULONG channelNumber, PVOID data,
                                  ULONG length) {
    const USHORT value = static_cast<USHORT>((selector & 0xFF) << 8 | (channelNumber & 0xFF));
    return SendRequest(RequestFunction(selector), in, request, value, data, length, in ? length : 0);
}

NTSTATUS CUACFeatureUnit::ReadRange(ULONG selector, ULONG channelNumber, ULONG length, USHORT words[3],
                                    PULONG failed, USHORT function) {
    static constexpr UCHAR kRequests[3] = {kUacGetMax, kUacGetMin, kUacGetRes};
    const USHORT value = static_cast<USHORT>((selector & 0xFF) << 8 | (channelNumber & 0xFF));
    length = length < 2 ? length : 2;
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR wire[2] = {};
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

NTSTATUS CUACFeatureUnit::GetValue(ULONG selector, ULONG channel, PUCHAR value) {
    ULONG ch = 0;
    NTSTATUS status = ChannelNumber(selector, channel, &ch);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR byte = 0;
    status = Request(selector, true, kUacGetCur, ch, &byte, 1);
    if (NT_SUCCESS(status)) {
        *value = byte;
    }
    return status;
}

NTSTATUS CUACFeatureUnit::SetValue(ULONG selector, ULONG channel, UCHAR value) {
    ULONG ch = 0;
    NTSTATUS status = ChannelNumber(selector, channel, &ch);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return Request(selector, false, kUacSetCur, ch, &value, 1);
}

bool CUACFeatureUnit::IsByteLevel(ULONG selector) const {
    return IsUacToneControl(selector);
}

NTSTATUS CUACFeatureUnit::GetLevel(ULONG selector, ULONG channel, PLONG level) {
    ULONG ch = 0;
    NTSTATUS status = LevelChannelNumber(selector, channel, &ch);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (level == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IsByteLevel(selector)) {
        UCHAR wire = 0;
        status = Request(selector, true, kUacGetCur, ch, &wire, 1);
        if (NT_SUCCESS(status)) {
            *level = UacToneToLevel(wire);
        }
        return status;
    }
    UCHAR wire[2] = {};
    status = Request(selector, true, kUacGetCur, ch, wire, 2);
    if (NT_SUCCESS(status)) {
        *level = WordToLevel(static_cast<USHORT>(wire[0] | wire[1] << 8));
    }
    return status;
}

NTSTATUS CUACFeatureUnit::SetLevel(ULONG selector, ULONG channel, LONG level) {
    ULONG ch = 0;
    NTSTATUS status = LevelChannelNumber(selector, channel, &ch);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (IsByteLevel(selector)) {
        UCHAR wire = LevelToUacTone(level);
        return Request(selector, false, kUacSetCur, ch, &wire, 1);
    }
    const USHORT word = LevelToWord(level);
    UCHAR wire[2] = {static_cast<UCHAR>(word), static_cast<UCHAR>(word >> 8)};
    return Request(selector, false, kUacSetCur, ch, wire, 2);
}

NTSTATUS CUACFeatureUnit::GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) {
    if (!IsFeatureUnit() || maximum == nullptr || minimum == nullptr || resolution == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The first logical channel that has the control, else the master.
    ULONG ch = 0;
    if (!IsVendor(selector) || TableByte(kTableControlSize) == 2) {
        const ULONG channels = uac10::FeatureChannelCount(m_pDescriptor);
        for (ULONG c = 1; c <= channels && ch == 0; ++c) {
            if ((Bitmap(selector, c) & UacControlMask(selector)) != 0) {
                ch = c;
            }
        }
    }
    const bool tone = IsUacToneControl(selector);
    USHORT words[3] = {};
    ULONG failed = 0;
    status = ReadRange(selector, ch, tone ? 1 : 2, words, &failed, RequestFunction(selector));
    if (!NT_SUCCESS(status) && failed == 2) {
        // Many devices stall GET_RES: one step of the wire unit, as other hosts take it.
        DbgPrint("UAC 1.0 feature unit %u: GET_RES of control %u failed (0x%08X); resolution 1\n", index,
                 selector, unsigned(status));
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
        for (ULONG k = 0; k <= channels; ++k) {
            if ((uac10::FeatureControls(m_pDescriptor, k) & mask) != 0) {
                return true;
            }
        }
        return false;
    }
    if (m_pVendorTable == nullptr || TableByte(kTableControlSize) != 2) {
        return false;
    }
    for (ULONG offset = kTableMasterBitmap; offset + 1 < m_ulVendorTableLength; offset += 2) {
        if (((m_pVendorTable[offset] | m_pVendorTable[offset + 1] << 8) & mask) != 0) {
            return true;
        }
    }
    return false;
}

CUacVolumeNode* CUACFeatureUnit::NewVolumeNode(ULONG nodeIndex) {
    return new (NonPagedPoolNx, NodeTag()) CUacVolumeNode(nullptr, nodeIndex);
}

NTSTATUS CUACFeatureUnit::CreateNodes(PDEVICECOMMON hal) {
    index = m_pDescriptor[uac10::kEntityId];
    kind = kUacFeatureUnit;
    const ULONG source = m_pDescriptor[uac10::kFeatureSource];
    NTSTATUS status = SetSourceIds(1, &source);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = hal->GetUnitCount();
    PDEVICE_OBJECT deviceObject = hal->GetDeviceObject();
    PUNKNOWN self = static_cast<IUacByteControlRequest*>(this);
    status = STATUS_INSUFFICIENT_RESOURCES;
    bool offered = false;
    auto add = [&]<typename Node>(Node* node, ULONG selector) {
        return AddNode(node, hal, next, [&](Node* n) { return n->Attach(self, selector, deviceObject); });
    };
    for (ULONG selector : {kFeatureMute, kFeatureVolume, kFeatureBass, kFeatureMid, kFeatureTreble, kFeatureAgc,
                           kFeatureLoudness, kFeatureVendor12}) {
        if (!CheckFeatureSupported(selector)) {
            continue;
        }
        offered = true;
        bool handled = false;
        status = AddChipNodes(selector, hal, next, &handled);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (handled) {
            continue;
        }
        NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;
        bool allocated = true;
        auto make = [&]<typename Node>() {
            Node* node = new (NonPagedPoolNx, NodeTag()) Node(nullptr, next);
            allocated = node != nullptr;
            if (allocated) {
                result = add(node, selector);
            }
        };
        switch (selector) {
        case kFeatureMute:
            make.operator()<CUacMuteNode>();
            break;
        case kFeatureVolume:
            if (CUacVolumeNode* node = NewVolumeNode(next); node != nullptr) {
                result = add(node, selector);
            } else {
                allocated = false;
            }
            break;
        case kFeatureBass:
            make.operator()<CUacBassNode>();
            break;
        case kFeatureMid:
            make.operator()<CUacMidNode>();
            break;
        case kFeatureTreble:
            make.operator()<CUacTrebleNode>();
            break;
        case kFeatureAgc:
            make.operator()<CUacAgcNode>();
            break;
        case kFeatureLoudness:
            make.operator()<CUacLoudnessNode>();
            break;
        default:
            make.operator()<CUacSwitchableEffectNode>();
            break;
        }
        if (!allocated) {
            if (selector == kFeatureMute) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            continue; // a later node that cannot be made is left out
        }
        if (!NT_SUCCESS(result) && result != STATUS_INSUFFICIENT_RESOURCES && IsLevel(selector)) {
            // A level whose range the device does not give has no node; the other controls stay.
            DbgPrint("UAC 1.0 feature unit %u: control %u has no range (0x%08X); it is left out\n", index, selector,
                     unsigned(result));
            status = STATUS_SUCCESS;
            continue;
        }
        status = result;
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (!offered) {
        DbgPrint("UAC 1.0 feature unit %u offers no control; it gets no node\n", index);
        return STATUS_SUCCESS;
    }
    return status;
}
