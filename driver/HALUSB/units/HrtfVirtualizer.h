// Binaural rendering of a 7.1 float signal for headphones: every main channel is filtered by a
// 25-tap left-ear and right-ear response with an interaural delay and summed per ear; the
// low-frequency channel joins both ears at half level. The responses come from the table of the
// stream's sample rate (44100 or 48000 Hz). At other rates no measured response fits, and the
// renderer plays a plain stereo fold-down of the placed speakers instead (each main channel to the
// ear of its side, the centre at 0.707 to both), so nothing is lost or coloured.
#pragma once

#include "HrtfTables.h"
#include "nt_types.h"

struct CHrtfRenderer;

class CHrtfVirtualizer {
public:
    static constexpr ULONG kChannels = 8;
    static constexpr ULONG kLfeChannel = 3;
    static constexpr ULONG kChunkFrames = 64;
    static constexpr ULONG kMaxDelay = 40;
    static constexpr float kMaxDistanceGain = 6.31f;
    static constexpr float kOutputGain = 1.1875f;

    CHrtfVirtualizer();
    ~CHrtfVirtualizer();
    CHrtfVirtualizer(const CHrtfVirtualizer&) = delete;
    CHrtfVirtualizer& operator=(const CHrtfVirtualizer&) = delete;

    // Creates the renderer when missing; false when an allocation fails.
    bool Allocate();
    // Places every channel at its standard azimuth, elevation 0.5 degrees and the reference distance.
    void SetSampleRate(ULONG rate);
    // False, with nothing changed, for values that are not above 0 or not finite.
    bool SetReferenceDistance(float distance);
    // Renders in place: channel 0 the left ear, 1 the right ear, 2 and 4..7 cleared, 3 unchanged.
    // The second table is not used. Without a renderer the signal passes unchanged.
    void Process(float* const* channels, float* const* unused, ULONG frames);
    void Reset() {}
    void Free();

    ULONG SampleRate() const { return m_SampleRate; }
    // Whether the rate has a measured table (else the fold-down serves).
    static bool HasTable(ULONG rate);

private:
    bool PlaceChannel(ULONG slot, float azimuth, float elevation, float distance);
    void RenderChunk(float* const* channels, ULONG offset, ULONG n);

    float m_ReferenceDistance;
    ULONG m_SampleRate;
    CHrtfRenderer* m_pRenderer;
    LONG m_Azimuth[kChannels];
};
