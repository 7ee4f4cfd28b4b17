// The path records of the render streams: what each render stream class does with its data and
// transfers, one constant record per class.
#pragma once

struct RenderPathTraits {
    bool effectChainInFill = false;   // the stream's effect chain over every packet
    bool feedbackUrbs = false;        // feedback contexts beside the data contexts
    bool highSpeedFeedback = false;   // 16.16 feedback moves the packets too
    bool logsTransferErrors = false;  // a failed transfer writes a log line
    bool gatedByHalParameter = false; // the engine's pass runs only while the HAL's parameter is non-zero
    // A completed data URB fails on a failed packet too (logged when the stream logs failures);
    // else the URB's own status decides, without a log line.
    bool scansPacketStatus = false;
};
