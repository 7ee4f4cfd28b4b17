/*
 * Fades between two paths through silence: Retarget sets up or turns a fade, and Run plays it over
 * successive blocks.
 */
#include "PathFade.h"

void CPathFade::Retarget(ULONG path, ULONG framesPerMs) {
    if (path == m_Target) {
        return;
    }
    if (!Running()) {
        m_Target = path;
        m_Half = 2 * framesPerMs;
        m_Pos = 0;
        if (m_Half < 2) {
            Reset(path);
        }
        return;
    }
    // The gain of the path sounding now is met again at the mirrored position of the reversed fade.
    m_Target = path;
    // With a half of 96 and 30 frames played, the last gain was 66/95; the new position 162 starts
    // at (162 - 96)/95, the same gain.
    m_Pos = 2 * m_Half - m_Pos;
    if (m_Pos >= 2 * m_Half) {
        Reset(path);
    }
}

void CPathFade::Run(float* const* out, float* const* const paths[2], ULONG channels, ULONG frames) {
    if (!Running()) {
        return;
    }
    const ULONG ears = channels < 2 ? channels : 2;
    const ULONG half = m_Half;
    // Retarget never starts a fade with a half below 2, so the divisor is at least 1.
    const float step = 1.0f / static_cast<float>(half - 1);
    const float* const* to = paths[m_Target];
    const float* const* from = paths[1 - m_Target];
    for (ULONG c = 0; c < ears; ++c) {
        for (ULONG j = 0; j < frames; ++j) {
            const ULONG p = m_Pos + j;
            if (p < half) {
                out[c][j] = from[c][j] * (1.0f - static_cast<float>(p) * step);
            } else if (p < 2 * half) {
                out[c][j] = to[c][j] * (static_cast<float>(p - half) * step);
            } else {
                out[c][j] = to[c][j];
            }
        }
    }
    // Advanced after both ears, which must start from the same position.
    m_Pos += frames;
    if (m_Pos >= 2 * half) {
        Reset(m_Target);
    }
}
