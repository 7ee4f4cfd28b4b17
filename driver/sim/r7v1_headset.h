// The R7V1 headset chip: its fixed 509-byte configuration (an eight-channel playback path with
// analogue-through mixing of microphone and line input, a recording selector over microphone,
// line, S/PDIF input and a stereo mix), the binary chip mark, its two chip bytes, and its HID
// interface 3: an input report whose bit 4 of byte 0 is an input (clear = active), and output
// reports {0x20, value low, value high, register} that write the six chip registers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ready_devices.h"

namespace usbsim::ready {

// The chip's side of the HID interface, shared by the device model and the test that drives it.
class R7V1Chip {
public:
    static constexpr int kRegisters = 6;
    struct Write {
        UCHAR reg;
        USHORT value;
    };

    USHORT Register(int index) const;
    std::vector<Write> Writes() const;
    void ClearWrites();
    // The watched input (true: the bit reads clear).
    void SetInputActive(bool active);
    ULONG InputReads() const;
    // Register writes are refused (stalled) while this is set.
    void SetRefuseWrites(bool refuse);
    // The two chip bytes the driver reads at wIndex 9 and 8.
    void SetChipBytes(UCHAR a, UCHAR b);
    // The chip loses its registers (power down): they read as zero until written.
    void PowerLoss();

    std::optional<USBD_STATUS> Answer(const SetupPacket& setup, std::vector<UCHAR>& data);

private:
    mutable std::mutex lock_;
    USHORT registers_[kRegisters] = {};
    std::vector<Write> writes_;
    bool inputActive_ = false;
    bool refuseWrites_ = false;
    ULONG inputReads_ = 0;
    UCHAR chipA_ = 0x9F;
    UCHAR chipB_ = 0x03;
};

struct R7V1Device {
    ReadyDevice device;
    std::shared_ptr<R7V1Chip> chip;
};

// The binary mark the chip answers as its chip string.
std::u16string R7V1ChipMark();
// The full layout with the given vendor and product ids.
R7V1Device R7V1Headset(USHORT vendorId = 0x3A71, USHORT productId = 0x0711);
// The mark with a layout that is not the chip's: the recording streaming interface is missing, so
// the configuration is 454 bytes long.
R7V1Device R7V1ShortLayout();

} // namespace usbsim::ready
