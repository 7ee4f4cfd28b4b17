// The switch between two processing paths of an effect: on the ear channels the sounding path
// falls to silence over 2 ms, then the other rises from silence over the next 2 ms. The position
// carries across blocks of any length; a request back to the old path during a fade turns the
// fade around at the gain reached, so no request makes a step.
#pragma once

#include "nt_types.h"

class CPathFade {
public:
    // Steady on path (0 or 1), no fade.
    void Reset(ULONG path) {
        m_Target = path;
        m_Half = 0;
        m_Pos = 0;
    }
    // Makes path the target. From steady on the other path a fade starts; during a fade a request
    // for the path it leaves reverses it from the gains reached; a request for the target changes
    // nothing. framesPerMs sets the length of a fade that starts here; below 1 there is no fade.
    void Retarget(ULONG path, ULONG framesPerMs);
    // Writes the ear channels of a block of channels channels (the first two; one of a mono block)
    // into out (not one of the paths' buffers) for frames frames of a fade and moves it on;
    // nothing while steady. paths[p][c] is channel c of path p.
    void Run(float* const* out, float* const* const paths[2], ULONG channels, ULONG frames);

    ULONG Target() const { return m_Target; }
    bool Running() const { return m_Half != 0; }

private:
    ULONG m_Target = 0;
    ULONG m_Half = 0; // frames of each half of the running fade; 0 while steady
    ULONG m_Pos = 0;  // frames of the running fade already played
};
