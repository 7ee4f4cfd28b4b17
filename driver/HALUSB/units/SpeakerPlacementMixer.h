// Re-aims the seven main channels of a 7.1 signal: each is panned with constant-power gains between
// the two standard speaker positions that enclose its new angle and scaled by its distance; the
// low-frequency channel only gets a distance gain. A new route fades in over one block.
#pragma once

#include "nt_types.h"

class CSpeakerPlacementMixer {
public:
    static constexpr ULONG kSlots = 7;      // front left, front right, back left, back right, centre, side left, side right
    static constexpr ULONG kLfeSlot = 7;
    static constexpr ULONG kBlockFrames = 128;
    static constexpr float kMaxDistanceGain = 2.37f;
    static constexpr float kReferenceDistance = 30.0f;
    static constexpr float kLeak = 1e-12f;

    CSpeakerPlacementMixer();
    virtual ~CSpeakerPlacementMixer();
    CSpeakerPlacementMixer(const CSpeakerPlacementMixer&) = delete;
    CSpeakerPlacementMixer& operator=(const CSpeakerPlacementMixer&) = delete;

    // Allocates every missing buffer; on any failure frees them all and answers false.
    bool Allocate();
    // Slot 0..7 (7: low frequency). False, with nothing changed, for a slot above 7 or a distance
    // or angle that is not a finite number. A negative distance counts as 0.
    bool SetSpeaker(ULONG slot, float distance, float angle);
    // Slots 0..6 get their stored values; always true.
    bool GetSpeaker(ULONG slot, float* distance, float* angle) const;
    // In place when input and output are the same table; channels in extensible order.
    void Process(float* const* input, float* const* output, ULONG frames);

    // The angle brought into -180..180.
    static float NormalizeAngle(float angle);

private:
    struct Route {
        ULONG lower[kSlots];
        ULONG upper[kSlots];
        float lowerGain[kSlots];
        float upperGain[kSlots];
    };

    void FreeBuffers();
    void RunBlock(ULONG n);

    float m_StandardAngle[kSlots];
    float m_Angle[kSlots];
    float m_Distance[kSlots];
    float* m_Slot[kSlots + 1];
    float* m_Accumulator[kSlots];
    float* m_Scratch;
    float* m_Ramp; // up[j] = j / n of the block being faded
    Route m_Current;
    Route m_New;
    float m_LfeGain;
    float m_PreviousLfeGain;
    UCHAR m_bRouteChanged;
};
