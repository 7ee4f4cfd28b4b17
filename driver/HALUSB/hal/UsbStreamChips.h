// The processing streams of the J4N8, K9R2, W2F3, W2F5 and M5Q2 chips. The render streams run the
// stream's effect chain over every packet and send the device the channels its alternate setting
// carries of every client frame (an 8-channel format on a stereo setting: the two the others are
// folded into, by the surround unit or DSP node that processed the block or else by the stream),
// so that the system may see an 8-channel endpoint while the headset gets stereo; their position
// messages count the client's bytes and a failed transfer writes no log line. Each class is its path record. The W2F5 capture stream fills
// an empty packet with a whole packet of silence.
#pragma once

#include "UsbStream10.h"

// The path the processing render streams share.
class CUSBStreamDspRender : public CUSBStream10Render {
public:
    using CUSBStream10Render::CUSBStream10Render;
    static constexpr RenderPathTraits kPath = {
        .effectChainInFill = true, .feedbackUrbs = true, .scansPacketStatus = true};

protected:
    const RenderPathTraits& PathTraits() const override { return kPath; }
};

// The K9R2 family's (K9R2 and the M5Q1 chips). Its formats carry the setting's own channel count,
// so the device takes every channel the client sends.
class CUSBStreamK9R2Render : public CUSBStreamDspRender {
public:
    using CUSBStreamDspRender::CUSBStreamDspRender;
};

class CUSBStreamW2F3Render : public CUSBStreamDspRender {
public:
    using CUSBStreamDspRender::CUSBStreamDspRender;
};

// The J4N8's: never a feedback URB. A headphone output offers every format, the 8-channel forms
// too: its surround unit makes the ears' signal of them.
class CUSBStreamJ4N8Render : public CUSBStreamW2F3Render {
public:
    using CUSBStreamW2F3Render::CUSBStreamW2F3Render;
    static constexpr RenderPathTraits kPath = {.effectChainInFill = true, .scansPacketStatus = true};
    ULONG GetFormatCount() override { return formats != nullptr ? static_cast<ULONG>(formats->GetCount()) : 0; }

protected:
    const RenderPathTraits& PathTraits() const override { return kPath; }
};

// The engine's processing runs only while the HAL's parameter is non-zero; the effect chain always.
class CUSBStreamM5Q2Render : public CUSBStreamW2F3Render {
public:
    using CUSBStreamW2F3Render::CUSBStreamW2F3Render;
    static constexpr RenderPathTraits kPath = {
        .effectChainInFill = true, .feedbackUrbs = true, .gatedByHalParameter = true, .scansPacketStatus = true};

protected:
    const RenderPathTraits& PathTraits() const override { return kPath; }
};

class CUSBStreamW2F5Capture : public CUSBStream10Capture {
public:
    using CUSBStream10Capture::CUSBStream10Capture;

protected:
    // The largest packet (frames per packet x nBlockAlign), which is the packet's slot.
    ULONG EmptyPacketFill(ULONG slot) const override { return slot; }
};
