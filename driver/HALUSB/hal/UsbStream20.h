// The USB Audio Class 2.0 streams: the UAC 1.0 streams of each direction with the rate on the
// terminal's clock source.
#pragma once

#include "UsbStream10.h"

// What both USB Audio Class 2.0 streams add to the direction's UAC 1.0 stream: the rate goes to
// the terminal's clock source before the alternate setting is selected (no sampling-frequency
// request), the device's valid-alternate-settings control answers IsAltSettingValid, and there is
// no start-URB form.
template <typename Direction> class CUSBStream20Clocked : public Direction {
public:
    CUSBStream20Clocked(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex,
                        ULONG clockNodeIndex)
        : Direction(outerUnknown, interfaceNumber, terminalNodeIndex), m_ClockNodeIndex(clockNodeIndex) {}

    NTSTATUS SendStartUrb() override { return STATUS_NOT_IMPLEMENTED; }
    BOOLEAN IsAltSettingValid(UCHAR alternateSetting, ULONG value) override;

    ULONG ClockNodeIndex() const { return m_ClockNodeIndex; }

protected:
    NTSTATUS BeforeSelectAlternateSetting(StreamClientRecord* record) override;
    bool SendsSamplingFrequency() const override { return false; }

    ULONG m_ClockNodeIndex;
};

extern template class CUSBStream20Clocked<CUSBStream10Render>;
extern template class CUSBStream20Clocked<CUSBStream10Capture>;

// The USB Audio Class 2.0 playback stream: the packets are filled as the processing render
// streams fill them (effect chain, the channels of the device's setting to the device); high-speed
// feedback (16.16) is applied; a transfer error is recovered by resetting the pipes.
class CUSBStream20Render : public CUSBStream20Clocked<CUSBStream10Render> {
public:
    using CUSBStream20Clocked::CUSBStream20Clocked;

    NTSTATUS AbortPipe() override;
    NTSTATUS Recover() override;

protected:
    const RenderPathTraits& PathTraits() const override;
    // 3-byte (10.14) or 4-byte (16.16) entries; the current rate follows their average.
    void ApplyFeedback(const UCHAR* values, ULONG entries, ULONG entryBytes) override;
};

// The USB Audio Class 2.0 recording stream: packets are delivered as they came, without
// whole-frame rounding.
class CUSBStream20Capture : public CUSBStream20Clocked<CUSBStream10Capture> {
public:
    using CUSBStream20Clocked::CUSBStream20Clocked;

protected:
    bool DeliversWholeFrames() const override { return false; }
};
