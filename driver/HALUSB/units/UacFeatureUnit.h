// The UAC 1.0 feature unit: reads and writes the unit's controls with class requests (vendor
// requests for vendor controls), and makes one control node per control the device offers.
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

class CUACFeatureUnit : public IUacByteControlRequest, public IUacControlRequest, public CUACUnit {
public:
    CUACFeatureUnit(PUNKNOWN outerUnknown, ULONG index) : CUACUnit(outerUnknown, index) {}
    ~CUACFeatureUnit() override;

    DECLARE_STD_UNKNOWN()

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

    // IUacByteControlRequest (GetChannelCount serves both interfaces).
    NTSTATUS GetValue(ULONG selector, ULONG channel, PUCHAR value) override;
    NTSTATUS SetValue(ULONG selector, ULONG channel, UCHAR value) override;
    NTSTATUS GetChannelCount(ULONG selector, PULONG count) override;
    // IUacControlRequest.
    NTSTATUS GetLevel(ULONG selector, ULONG channel, PLONG level) override;
    NTSTATUS SetLevel(ULONG selector, ULONG channel, LONG level) override;
    // The device's answers as they are (the nodes put an inverted range in order).
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override;

    NTSTATUS OnInterrupt(ULONG, ULONG, PULONG) override { return STATUS_SUCCESS; }
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    // Whether the control is offered at all (master or any channel).
    bool HasControl(ULONG selector) const;
    bool HasVendorTable() const { return m_pVendorTable != nullptr; }

protected:
    // The vendor table: GET_MEM of its length (offset 16), then of the table (offset 0).
    NTSTATUS ReadClassSpecific() override;

    // Node creation hooks of the chip feature units: the pool tag of the nodes, the control test,
    // and a step before each offered control's node that may add nodes of its own; *handled set
    // means the control needs no standard node.
    virtual ULONG NodeTag() const { return kUac10Tag; }
    virtual bool CheckFeatureSupported(ULONG selector) { return HasControl(selector); }
    virtual NTSTATUS AddChipNodes(ULONG, PDEVICECOMMON, ULONG&, bool* handled) {
        *handled = false;
        return STATUS_SUCCESS;
    }
    // The node of the volume control.
    virtual CUacVolumeNode* NewVolumeNode(ULONG nodeIndex);
    // Level request hooks of the chip feature units: the channel number a node channel goes out
    // as, the controls carried as one byte on the tone scale, and the conversions of the 16-bit
    // word of the others (silence included).
    virtual NTSTATUS LevelChannelNumber(ULONG selector, ULONG channel, PULONG number) {
        return ChannelNumber(selector, channel, number);
    }
    virtual bool IsByteLevel(ULONG selector) const;
    // The channel number of a zero-based node channel when that channel's own bitmap in the
    // descriptor has the control (no search of the next channel), with the surround pairs
    // exchanged when asked.
    NTSTATUS StrictChannelNumber(ULONG selector, ULONG channel, bool exchangePairs, PULONG number);
    virtual LONG WordToLevel(USHORT wire) const { return UacVolumeToLevel(wire); }
    virtual USHORT LevelToWord(LONG level) const { return LevelToUacVolume(level); }
    // GET_MAX, GET_MIN and GET_RES, in that order, of the control on channel number ch: length (1
    // or 2) bytes each, little-endian into words (a one-byte answer zero-extended), sent as the
    // function's requests. The reads stop at the first failure, whose status is returned; *failed
    // (when given) is then the failed request's position, 3 when all three succeeded.
    NTSTATUS ReadRange(ULONG selector, ULONG channelNumber, ULONG length, USHORT words[3], PULONG failed = nullptr,
                       USHORT function = URB_FUNCTION_CLASS_INTERFACE);

private:
    bool IsFeatureUnit() const;
    // The bitmap of channel number ch (0 master) for the selector: the descriptor's, or the
    // vendor table's for vendor controls.
    USHORT Bitmap(ULONG selector, ULONG channel) const;
    UCHAR TableByte(ULONG offset) const;
    // The channel number a zero-based node channel goes out as; fails for a channel the unit
    // does not offer the control on.
    NTSTATUS ChannelNumber(ULONG selector, ULONG channel, PULONG number);
    NTSTATUS Request(ULONG selector, bool in, UCHAR request, ULONG channelNumber, PVOID data, ULONG length);
    // Vendor requests for vendor controls, class requests for the others.
    static USHORT RequestFunction(ULONG selector);

    PUCHAR m_pVendorTable = nullptr; // non-paged, kUac10Tag
    ULONG m_ulVendorTableLength = 0;
};
