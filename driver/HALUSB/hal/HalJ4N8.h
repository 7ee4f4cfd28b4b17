// The J4N8 chip's HAL: device information by the configured products; its own terminals and render
// stream. It runs no HAL thread: its poll-enable flag is never set.
#pragma once

#include "HalUAC10.h"
#include "UsbStreamChips.h"

// The J4N8 render stream: the processing streams' packet fill and completion (the engine's pass,
// which runs the output's surround unit, then the effect chain; the device gets the first two
// channels), and never a feedback URB.
class CUSBStreamJ4N8Render : public CUSBStreamW2F3Render {
public:
    using CUSBStreamW2F3Render::CUSBStreamW2F3Render;

protected:
    bool HasFeedbackContexts() const override { return false; }
};

class CHalJ4N8 : public CHalUAC10 {
public:
    CHalJ4N8(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);
    ~CHalJ4N8() override;
    const char* ClassName() const override { return "CHalJ4N8"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;

    bool PollEnabled() const { return m_PollEnabled != 0; }
    bool ThreadRunning() const { return m_ThreadRunning != 0; }

protected:
    NTSTATUS SetChipInfo() override;
    // The microphone input and the speaker and headphone outputs are the chip's classes.
    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override;
    // Render through CUSBStreamJ4N8Render, capture as the generic HAL.
    NTSTATUS NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode,
                       CUSBStreamBase** stream) override;

private:
    UCHAR m_PollEnabled;
    UCHAR m_ThreadRunning;
    KTIMER m_PollTimer;
};
