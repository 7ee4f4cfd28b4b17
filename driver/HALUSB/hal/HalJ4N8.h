// The J4N8 chip's HAL: device information by the configured products; its own terminals and render
// stream, and 8-channel render formats on a stereo setting for its surround units. It runs no HAL
// thread: its poll-enable flag is never set.
#pragma once

#include "HalChipBase.h"
#include "UsbStreamChips.h"

class CHalJ4N8 : public CHalChip<CHalUAC10> {
public:
    CHalJ4N8(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);
    ~CHalJ4N8() override;
    const char* ClassName() const override { return "CHalJ4N8"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    const ChipTraits& Traits() const override;

    bool PollEnabled() const { return m_PollEnabled != 0; }
    bool ThreadRunning() const { return m_ThreadRunning != 0; }

protected:
    NTSTATUS SetChipInfo() override;

private:
    UCHAR m_PollEnabled;
    UCHAR m_ThreadRunning;
    KTIMER m_PollTimer;
};
