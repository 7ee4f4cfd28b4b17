// Multi-channel output protection: a look-ahead peak limiter with one gain for all channels and a
// ceiling. Works in place on float channel buffers in blocks of 128 frames and delays the signal by
// 256 frames (two banks: one being filled, one being played).
#pragma once

#include "WaveFormat.h"
#include "nt_types.h"

class CDspEffectChain {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kBlockFrames = 128;
    static constexpr ULONG kHistoryBlocks = 200;
    static constexpr ULONG kHoldBlocks = 20; // the newest block and the 19 before it

    CDspEffectChain();
    ~CDspEffectChain();
    CDspEffectChain(const CDspEffectChain&) = delete;
    CDspEffectChain& operator=(const CDspEffectChain&) = delete;

    // Allocates the banks of all channels; false when the pool is exhausted.
    bool Allocate();
    // Resets, then keeps the format. A format of more than 8 channels (or none) is refused: the
    // chain then processes no channel and answers false.
    bool SetFormat(const WAVEFORMATEXTENSIBLE* format);
    void SetMode(ULONG mode);
    void SetChannelGains(float gain);
    void SetMasterGain(float ceiling);
    void Reset();
    void ResetState() { Reset(); }
    // Processes frames of the format's channels in place.
    void Process(float** channels, ULONG frames);

    ULONG ChannelCount() const { return m_Format.Format.nChannels; }
    float CurrentGain(ULONG channel) const { return m_CurrentGain[channel]; }

private:
    void RunBlock();
    void Ramp(ULONG channel, float target);

    WAVEFORMATEXTENSIBLE m_Format;
    float* m_Input[kMaxChannels];
    float* m_Output[kMaxChannels];
    ULONG m_Bank;
    ULONG m_InputPos;
    ULONG m_OutputPos;
    float m_ChannelGain[kMaxChannels];
    float m_CurrentGain[kMaxChannels];
    float m_TargetGain[kMaxChannels];
    float m_WindowPeak[kMaxChannels];
    float m_PeakHistory[kMaxChannels][kHistoryBlocks];
    ULONG m_HistoryCounter;
    float m_Ceiling;
    ULONG m_Mode;
    ULONG m_FastRamp[kMaxChannels];
    ULONG m_bAllocated;
};
