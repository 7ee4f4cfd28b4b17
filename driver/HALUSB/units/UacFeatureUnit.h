// The feature units: what both class versions share (the control requests, the extra control
// block, the node walk), and the UAC 1.0 feature unit, which reads and writes the unit's controls
// with class requests (vendor requests for vendor controls) and makes one control node per
// control the device offers.
#pragma once

#include "UacUnit.h"

class CUacVolumeNode;

// Control selectors of the controls that get nodes.
enum : ULONG {
    kFeatureMute = 1,
    kFeatureVolume = 2,
    kFeatureBass = 3,
    kFeatureMid = 4,
    kFeatureTreble = 5,
    kFeatureAgc = 7,
    kFeatureLoudness = 10,
    kFeatureVendor12 = 0x8C,
};
// Bit 7 of a selector marks a vendor control, described by the vendor table.
constexpr ULONG kVendorControl = 0x80;

// The control's bit in a bmaControls bitmap, the vendor mark aside; 0 for a selector that names
// no control.
inline USHORT UacControlMask(ULONG selector) {
    const ULONG n = selector & 0x7F;
    return n >= 1 && n <= 16 ? static_cast<USHORT>(1u << (n - 1)) : 0;
}
// Bass, mid and treble: one byte on the wire, on the tone scale.
inline bool IsUacToneControl(ULONG selector) {
    return selector == kFeatureBass || selector == kFeatureMid || selector == kFeatureTreble;
}
// The vendor table is used only up to this length.
constexpr ULONG kVendorTableMaximum = 21;

// The channel walks of a feature unit of either class version over a control's bitmaps, where
// has(k) tells whether bitmap k (0 = master) has the control.
// The first of channels 1 to last that has it, else 0 (the master).
template <typename HasFn> ULONG FirstControlChannel(ULONG last, HasFn has) {
    for (ULONG c = 1; c <= last; ++c) {
        if (has(c)) {
            return c;
        }
    }
    return 0;
}
// The channels 1 to last that have it; none but the master: 1.
template <typename HasFn> ULONG CountControlChannels(ULONG last, HasFn has) {
    ULONG counted = 0;
    for (ULONG c = 1; c <= last; ++c) {
        if (has(c)) {
            ++counted;
        }
    }
    return counted == 0 && has(0) ? 1 : counted;
}
// The channel number a zero-based node channel of the count the control has goes out as: with
// several channels the logical channel, with one the master. When tested, a channel whose bitmap
// lacks the control is refused, unless nextChannel lets a single one move to the next bitmap.
template <typename HasFn>
NTSTATUS ControlChannelNumber(ULONG count, ULONG channel, bool tested, bool nextChannel, HasFn has, PULONG number) {
    if (channel >= count) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG ch = count > 1 ? channel + 1 : channel;
    if (tested && !has(ch)) {
        if (!nextChannel || count != 1 || !has(ch + 1)) {
            return STATUS_INVALID_PARAMETER;
        }
        ++ch;
    }
    *number = ch;
    return STATUS_SUCCESS;
}

// The requests of a class version's feature unit: the codes of CUR reads and writes and of the
// MEM read of its extra block, whether vendor controls (selector bit 7) go out as vendor requests,
// the version that opens its messages and the tag of its blocks and nodes.
struct FeatureRequests {
    UCHAR getCur;
    UCHAR setCur;
    UCHAR getMem;
    bool vendorControlRequests;
    const char* version;
    ULONG tag;
};

// A feature unit of either class version, on its unit base: the two control-request interfaces
// (the one-byte controls and the levels, by CUR requests on the channel numbers each version
// finds in its bitmaps), the extra control block the device reads out by MEM, and the node walk
// over the version's controls with the chip units' hooks. What differs is each version's: the
// bitmaps, the ranges, the controls and their nodes, and the level words.
template <typename Base, FeatureRequests Requests>
class CFeatureUnitOf : public IUacByteControlRequest, public IUacControlRequest, public Base {
protected:
    using Base::GetOuterUnknown;

public:
    using Base::Base;
    ~CFeatureUnitOf() override {
        if (m_pBlock != nullptr) {
            ExFreePoolWithTag(m_pBlock, Requests.tag);
        }
    }

    DECLARE_STD_UNKNOWN()

    NTSTATUS GetValue(ULONG selector, ULONG channel, PUCHAR value) override {
        ULONG ch = 0;
        NTSTATUS status = ValueChannel(selector, channel, false, &ch);
        if (NT_SUCCESS(status) && value == nullptr) {
            status = STATUS_INVALID_PARAMETER;
        }
        UCHAR byte = 0;
        if (NT_SUCCESS(status)) {
            status = CurRequest(selector, true, ch, &byte, 1);
        }
        if (NT_SUCCESS(status)) {
            *value = byte;
        }
        return status;
    }
    NTSTATUS SetValue(ULONG selector, ULONG channel, UCHAR value) override {
        ULONG ch = 0;
        const NTSTATUS status = ValueChannel(selector, channel, true, &ch);
        return NT_SUCCESS(status) ? CurRequest(selector, false, ch, &value, 1) : status;
    }
    // A one-byte level on the tone scale (IsByteLevel), the others a 16-bit word (WordToLevel).
    NTSTATUS GetLevel(ULONG selector, ULONG channel, PLONG level) override {
        ULONG ch = 0;
        NTSTATUS status = LevelChannel(selector, channel, false, &ch);
        if (NT_SUCCESS(status) && level == nullptr) {
            status = STATUS_INVALID_PARAMETER;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        const bool byteLevel = IsByteLevel(selector);
        UCHAR wire[2] = {};
        status = CurRequest(selector, true, ch, wire, byteLevel ? 1 : 2);
        if (NT_SUCCESS(status)) {
            *level = byteLevel ? UacToneToLevel(wire[0]) : WordToLevel(static_cast<USHORT>(wire[0] | wire[1] << 8));
        }
        return status;
    }
    NTSTATUS SetLevel(ULONG selector, ULONG channel, LONG level) override {
        ULONG ch = 0;
        const NTSTATUS status = LevelChannel(selector, channel, true, &ch);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (IsByteLevel(selector)) {
            UCHAR wire = LevelToByte(level);
            return CurRequest(selector, false, ch, &wire, 1);
        }
        const USHORT word = LevelToWord(level);
        UCHAR wire[2] = {static_cast<UCHAR>(word), static_cast<UCHAR>(word >> 8)};
        return CurRequest(selector, false, ch, wire, 2);
    }

protected:
    // Node creation hooks of the chip feature units: the pool tag of the nodes, and a step before
    // each offered control's node that may add nodes of its own; *handled set means the control
    // needs no standard node.
    virtual ULONG NodeTag() const { return Requests.tag; }
    virtual NTSTATUS AddChipNodes(ULONG, PDEVICECOMMON, ULONG&, bool* handled) {
        *handled = false;
        return STATUS_SUCCESS;
    }
    // Level coding hooks: the controls carried as one byte on the tone scale, and the conversions
    // of the 16-bit word of the others (silence included) and of the byte.
    virtual bool IsByteLevel(ULONG selector) const { return IsUacToneControl(selector); }
    virtual LONG WordToLevel(USHORT wire) const { return UacVolumeToLevel(wire); }
    virtual USHORT LevelToWord(LONG level) const = 0;
    virtual UCHAR LevelToByte(LONG level) const = 0;
    // The channel number of a zero-based node channel of a one-byte control and of a level.
    virtual NTSTATUS ValueChannel(ULONG selector, ULONG channel, bool write, PULONG number) = 0;
    virtual NTSTATUS LevelChannel(ULONG selector, ULONG channel, bool write, PULONG number) = 0;

    // CUR of the control on a channel number: IN answers must fill length.
    NTSTATUS CurRequest(ULONG selector, bool in, ULONG channelNumber, PVOID data, ULONG length) {
        const bool vendor = Requests.vendorControlRequests && (selector & kVendorControl) != 0;
        const USHORT value = static_cast<USHORT>((selector & 0xFF) << 8 | (channelNumber & 0xFF));
        return this->SendRequest(vendor ? URB_FUNCTION_VENDOR_INTERFACE : URB_FUNCTION_CLASS_INTERFACE, in,
                                 in ? Requests.getCur : Requests.setCur, value, data, length, in ? length : 0);
    }
    // The extra control block: MEM of its length (a word at offset 16), then of the block (offset
    // 0). A block outside minimum..maximum bytes, or one that does not come, is no block.
    NTSTATUS ReadClassSpecific() override {
        UCHAR wire[2] = {};
        NTSTATUS status = this->SendRequest(URB_FUNCTION_CLASS_INTERFACE, true, Requests.getMem, kBlockLengthOffset,
                                            wire, sizeof(wire), sizeof(wire));
        const ULONG length = static_cast<USHORT>(wire[0] | wire[1] << 8);
        if (!NT_SUCCESS(status) || length < BlockMinimum() || length > BlockMaximum()) {
            return STATUS_SUCCESS;
        }
        auto* block = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, length, Requests.tag));
        if (block == nullptr) {
            return STATUS_SUCCESS;
        }
        status = this->SendRequest(URB_FUNCTION_CLASS_INTERFACE, true, Requests.getMem, 0, block, length, length);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(block, Requests.tag);
            return STATUS_SUCCESS;
        }
        m_pBlock = block;
        m_ulBlockLength = length;
        return STATUS_SUCCESS;
    }
    virtual ULONG BlockMinimum() const = 0;
    virtual ULONG BlockMaximum() const = 0;

    // The start of every feature unit's node creation: index, kind and the one source from the
    // descriptor.
    NTSTATUS SetFeatureSources() {
        this->index = this->m_pDescriptor[uacdesc::kEntityId];
        this->kind = uacdesc::kFeatureUnit;
        const ULONG source = this->m_pDescriptor[uacdesc::kFeatureSource];
        return this->SetSourceIds(1, &source);
    }
    // The nodes of the offered controls, in the order of the selectors: the chip step first, then
    // the node make(selector, next, add) hands to add (null when it could not be allocated),
    // attached with the selector and the HAL's device object. A mute that cannot be allocated
    // fails the creation, another node that cannot be allocated is left out, and so is a level
    // whose range the device does not give when dropRangelessLevels. Without an offered control
    // the unit gets no node.
    template <typename SupportedFn, typename MakeFn>
    NTSTATUS CreateControlNodes(PDEVICECOMMON hal, const ULONG* selectors, ULONG selectorCount, SupportedFn supported,
                                MakeFn make, bool dropRangelessLevels) {
        NTSTATUS status = SetFeatureSources();
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ULONG next = hal->GetUnitCount();
        PDEVICE_OBJECT deviceObject = hal->GetDeviceObject();
        PUNKNOWN self = static_cast<IUacByteControlRequest*>(this);
        status = STATUS_INSUFFICIENT_RESOURCES;
        bool offered = false;
        for (ULONG i = 0; i < selectorCount; ++i) {
            const ULONG selector = selectors[i];
            if (!supported(selector)) {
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
            bool allocated = false;
            auto add = [&]<typename Node>(Node* node) {
                allocated = node != nullptr;
                if (allocated) {
                    result = this->AddNode(node, hal, next,
                                           [&](Node* n) { return n->Attach(self, selector, deviceObject); });
                }
            };
            make(selector, next, add);
            if (!allocated) {
                if (selector == kFeatureMute) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                continue; // a later node that cannot be made is left out
            }
            if (dropRangelessLevels && !NT_SUCCESS(result) && result != STATUS_INSUFFICIENT_RESOURCES &&
                (selector == kFeatureVolume || IsUacToneControl(selector))) {
                // A level whose range the device does not give has no node; the other controls stay.
                DbgPrint("%s feature unit %u: control %u has no range (0x%08X); it is left out\n", Requests.version,
                         unsigned(this->index), unsigned(selector), unsigned(result));
                status = STATUS_SUCCESS;
                continue;
            }
            status = result;
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        if (!offered) {
            DbgPrint("%s feature unit %u offers no control; it gets no node\n", Requests.version,
                     unsigned(this->index));
            return STATUS_SUCCESS;
        }
        return status;
    }
    // What every GetRange checks first: a feature unit, the outs given, the control's channels.
    NTSTATUS CheckRangeRequest(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution, PULONG count) {
        if (!IsFeatureUnit() || maximum == nullptr || minimum == nullptr || resolution == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        return static_cast<IUacControlRequest*>(this)->GetChannelCount(selector, count);
    }
    bool IsFeatureUnit() const {
        return this->m_pDescriptor != nullptr && this->m_pDescriptor[uacdesc::kType] == kCsInterface &&
               this->m_pDescriptor[uacdesc::kSubtype] == uacdesc::kFeatureUnit;
    }

    PUCHAR m_pBlock = nullptr; // non-paged, the version's tag
    ULONG m_ulBlockLength = 0;

private:
    static constexpr USHORT kBlockLengthOffset = 16;
};

template <typename Base, FeatureRequests Requests>
NTSTATUS CFeatureUnitOf<Base, Requests>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    const NTSTATUS status = QueryControlRequests(this, iid, object);
    return status != STATUS_NOT_FOUND ? status : CUACUnit::NonDelegatingQueryInterface(iid, object);
}

inline constexpr FeatureRequests kUac10FeatureRequests = {kUacGetCur, kUacSetCur, kUacGetMem, true, kUac10Version,
                                                          kUac10Tag};

class CUACFeatureUnit : public CFeatureUnitOf<CUACUnit, kUac10FeatureRequests> {
public:
    using CFeatureUnitOf::CFeatureUnitOf;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

    // GetChannelCount serves both interfaces.
    NTSTATUS GetChannelCount(ULONG selector, PULONG count) override;
    // The device's answers as they are (the nodes put an inverted range in order).
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override;

    NTSTATUS OnInterrupt(ULONG, ULONG, PULONG) override { return STATUS_SUCCESS; }
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    // Whether the control is offered at all (master or any channel).
    bool HasControl(ULONG selector) const;
    // The vendor table: the block read by GET_MEM, used up to kVendorTableMaximum bytes.
    bool HasVendorTable() const { return m_pBlock != nullptr; }

protected:
    ULONG BlockMinimum() const override { return 1; }
    ULONG BlockMaximum() const override { return kVendorTableMaximum; }

    // Node creation hooks of the chip feature units besides those of every feature unit: the
    // control test and the node of the volume control.
    virtual bool CheckFeatureSupported(ULONG selector) { return HasControl(selector); }
    virtual CUacVolumeNode* NewVolumeNode(ULONG nodeIndex);
    // Level request hook of the chip feature units: the channel number a node channel goes out
    // as.
    virtual NTSTATUS LevelChannelNumber(ULONG selector, ULONG channel, PULONG number) {
        return ChannelNumber(selector, channel, number);
    }
    USHORT LevelToWord(LONG level) const override { return LevelToUacVolume(level); }
    UCHAR LevelToByte(LONG level) const override { return LevelToUacTone(level); }
    NTSTATUS ValueChannel(ULONG selector, ULONG channel, bool, PULONG number) override {
        return ChannelNumber(selector, channel, number);
    }
    NTSTATUS LevelChannel(ULONG selector, ULONG channel, bool, PULONG number) override {
        return LevelChannelNumber(selector, channel, number);
    }
    // The channel number of a zero-based node channel when that channel's own bitmap in the
    // descriptor has the control (no search of the next channel), with the surround pairs
    // exchanged when asked.
    NTSTATUS StrictChannelNumber(ULONG selector, ULONG channel, bool exchangePairs, PULONG number);
    // GET_MAX, GET_MIN and GET_RES, in that order, of the control on channel number ch: length (1
    // or 2) bytes each, little-endian into words (a one-byte answer zero-extended), sent as the
    // function's requests. The reads stop at the first failure, whose status is returned; *failed
    // (when given) is then the failed request's position, 3 when all three succeeded.
    NTSTATUS ReadRange(ULONG selector, ULONG channelNumber, ULONG length, USHORT words[3], PULONG failed = nullptr,
                       USHORT function = URB_FUNCTION_CLASS_INTERFACE);

private:
    // The bitmap of channel number ch (0 master) for the selector: the descriptor's, or the
    // vendor table's for vendor controls.
    USHORT Bitmap(ULONG selector, ULONG channel) const;
    UCHAR TableByte(ULONG offset) const;
    // Whether the bitmaps of logical channels are looked at for the selector: always for the
    // descriptor's controls, for vendor controls with a table of 2-byte bitmaps.
    bool ChannelBitmaps(ULONG selector) const;
    // The channel number a zero-based node channel goes out as; fails for a channel the unit
    // does not offer the control on.
    NTSTATUS ChannelNumber(ULONG selector, ULONG channel, PULONG number);
};
