/*
 * Turns each speaker's distance and angle into two target slots with a gain each, and mixes float
 * blocks along that route. SetSpeaker writes only the pending route m_New and raises
 * m_bRouteChanged; the next RunBlock fades from m_Current to m_New and then makes it current.
 * Process does nothing until Allocate has succeeded. No lock is taken here, so callers must keep
 * SetSpeaker and Process apart.
 */
#include "SpeakerPlacementMixer.h"

#include "DspMath.h"
#include "ipps.h"

#include <cmath>

namespace {

constexpr float kStandardAngles[CSpeakerPlacementMixer::kSlots] = {-30, 30, -150, 150, 0, -100, 100};
// Input channel (extensible order) of each slot; slot 7 is channel 3.
constexpr ULONG kChannelOfSlot[CSpeakerPlacementMixer::kSlots + 1] = {0, 1, 4, 5, 2, 6, 7, 3};
// Standard positions lie at least 30 degrees apart, so only a span of 0, with both neighbours the
// same slot, falls under this limit.
constexpr float kStandardSpan = 1.0f / 8388608.0f; // 2^-23

// x mod 360 in 0..360.
float Wrap360(float x) {
    // fmod keeps the sign of x: -30 stays -30 and becomes 330 below.
    float r = std::fmod(x, 360.0f);
    return r < 0 ? r + 360.0f : r;
}

// Inverse-square gain, 1 at the reference distance 30: 60 gives 0.25, 20 gives 2.25, and anything
// nearer than about 19.5 is held at 2.37.
float DistanceGain(float distance) {
    if (distance <= 0) {
        return CSpeakerPlacementMixer::kMaxDistanceGain;
    }
    const float ratio = CSpeakerPlacementMixer::kReferenceDistance / distance;
    const float g = ratio * ratio;
    return g > CSpeakerPlacementMixer::kMaxDistanceGain ? CSpeakerPlacementMixer::kMaxDistanceGain : g;
}

float NonZero(float g) {
    return g == 0.0f ? CSpeakerPlacementMixer::kLeak : g;
}

} // namespace

CSpeakerPlacementMixer::CSpeakerPlacementMixer()
    : m_Distance{}, m_Slot{}, m_Accumulator{}, m_Scratch(nullptr), m_Ramp(nullptr), m_LfeGain(1.0f),
      m_PreviousLfeGain(1.0f), m_bRouteChanged(0) {
    for (ULONG s = 0; s < kSlots; ++s) {
        m_StandardAngle[s] = kStandardAngles[s];
        m_Angle[s] = kStandardAngles[s];
        m_Current.lower[s] = m_Current.upper[s] = s;
        m_Current.lowerGain[s] = 1.0f;
        m_Current.upperGain[s] = kLeak;
    }
    // SetSpeaker changes one slot of m_New and RunBlock copies the whole route, so the other slots
    // must already match.
    m_New = m_Current;
}

CSpeakerPlacementMixer::~CSpeakerPlacementMixer() {
    FreeBuffers();
}

void CSpeakerPlacementMixer::FreeBuffers() {
    for (float*& b : m_Slot) {
        ippsFree(b);
        b = nullptr;
    }
    for (float*& b : m_Accumulator) {
        ippsFree(b);
        b = nullptr;
    }
    ippsFree(m_Scratch);
    ippsFree(m_Ramp);
    m_Scratch = nullptr;
    m_Ramp = nullptr;
}

bool CSpeakerPlacementMixer::Allocate() {
    bool ok = true;
    auto make = [&ok](float*& b) {
        if (b == nullptr) {
            b = ippsMalloc_32f(kBlockFrames);
        }
        ok = ok && b != nullptr;
    };
    for (float*& b : m_Slot) {
        make(b);
    }
    for (float*& b : m_Accumulator) {
        make(b);
    }
    make(m_Scratch);
    make(m_Ramp);
    // All buffers or none: Process tests m_Scratch alone and takes it to stand for the rest.
    if (!ok) {
        FreeBuffers();
    }
    return ok;
}

float CSpeakerPlacementMixer::NormalizeAngle(float angle) {
    // The remainder of an exact division: huge angles need no loop and lose nothing but whole turns.
    float a = std::fmod(angle, 360.0f);
    // 270 becomes -90 and -190 becomes 170; both 180 and -180 stay as they are.
    if (a > 180.0f) {
        a -= 360.0f;
    } else if (a < -180.0f) {
        a += 360.0f;
    }
    return a;
}

bool CSpeakerPlacementMixer::SetSpeaker(ULONG slot, float distance, float angle) {
    if (slot > kLfeSlot || !std::isfinite(distance) || !std::isfinite(angle)) {
        return false;
    }
    if (distance < 0) {
        distance = 0;
    }
    const float g = DistanceGain(distance);
    m_PreviousLfeGain = m_LfeGain;
    if (slot == kLfeSlot) {
        m_LfeGain = g;
        return true;
    }
    m_Distance[slot] = distance;
    const float a = NormalizeAngle(angle);
    m_Angle[slot] = a;

    ULONG lower = 0;
    ULONG upper = 0;
    float below = 361.0f;
    float above = 361.0f;
    // lower is the nearest standard position at or below the angle, upper the nearest at or above,
    // going round the circle. An angle of 170 finds 150 (20 below) and -150 (40 above).
    for (ULONG k = 0; k < kSlots; ++k) {
        const float toLower = Wrap360(a - m_StandardAngle[k]);
        const float toUpper = Wrap360(m_StandardAngle[k] - a);
        if (toLower < below) {
            below = toLower;
            lower = k;
        }
        if (toUpper < above) {
            above = toUpper;
            upper = k;
        }
    }
    const float p = Wrap360(a - m_StandardAngle[lower]);
    const float span = Wrap360(m_StandardAngle[upper] - m_StandardAngle[lower]);
    float lowerGain;
    float upperGain;
    // An angle on a standard position is its own neighbour on both sides; p / span would divide 0
    // by 0.
    if (span <= kStandardSpan) {
        lowerGain = g;
        upperGain = g * kLeak;
    } else {
        // Square roots keep the squared gains adding up to g squared. At 45 degrees, between 30
        // and 100, t is 15 / 70, so the gains are about 0.886 g and 0.463 g.
        const float t = p / span;
        lowerGain = g * FastSqrt(1.0f - t);
        upperGain = g * FastSqrt(t);
    }
    m_New.lower[slot] = lower;
    m_New.upper[slot] = upper;
    m_New.lowerGain[slot] = NonZero(lowerGain);
    m_New.upperGain[slot] = NonZero(upperGain);
    m_bRouteChanged = 1;
    return true;
}

bool CSpeakerPlacementMixer::GetSpeaker(ULONG slot, float* distance, float* angle) const {
    // Slot 7 leaves both outputs as they were.
    if (slot < kSlots) {
        if (distance != nullptr) {
            *distance = m_Distance[slot];
        }
        if (angle != nullptr) {
            *angle = m_Angle[slot];
        }
    }
    return true;
}

void CSpeakerPlacementMixer::Process(float* const* input, float* const* output, ULONG frames) {
    if (m_Scratch == nullptr || input == nullptr || output == nullptr) {
        return;
    }
    for (ULONG done = 0; done < frames;) {
        const ULONG n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        // All eight channels are copied in before any is written, which lets input and output be
        // the same table.
        for (ULONG s = 0; s <= kLfeSlot; ++s) {
            ippsCopy_32f(input[kChannelOfSlot[s]] + done, m_Slot[s], static_cast<int>(n));
        }
        RunBlock(n);
        for (ULONG s = 0; s <= kLfeSlot; ++s) {
            ippsCopy_32f(m_Slot[s], output[kChannelOfSlot[s]] + done, static_cast<int>(n));
        }
        done += n;
    }
}

void CSpeakerPlacementMixer::RunBlock(ULONG n) {
    if (n == 0 || n > kBlockFrames) {
        return;
    }
    const int len = static_cast<int>(n);
    // The mixing below adds to these buffers, because several slots may share a target.
    for (float* acc : m_Accumulator) {
        ippsZero_32f(acc, len);
    }
    if (!m_bRouteChanged) {
        for (ULONG s = 0; s < kSlots; ++s) {
            ippsAddProductC_32f(m_Slot[s], m_Current.lowerGain[s], m_Accumulator[m_Current.lower[s]], len);
            ippsAddProductC_32f(m_Slot[s], m_Current.upperGain[s], m_Accumulator[m_Current.upper[s]], len);
        }
        ippsMulC_32f_I(m_LfeGain, m_Slot[kLfeSlot], len);
        for (ULONG s = 0; s < kSlots; ++s) {
            ippsCopy_32f(m_Accumulator[s], m_Slot[s], len);
        }
        // A little signal in every slot keeps the filters that follow out of denormal values.
        for (float* slot : m_Slot) {
            slot[0] += kLeak;
        }
        return;
    }
    // Fade from the current route to the new one over the block: down = 1 - up, up[j] = j / n.
    const float step = 1.0f / static_cast<float>(n);
    for (ULONG j = 0; j < n; ++j) {
        m_Ramp[j] = static_cast<float>(j) * step;
    }
    for (ULONG s = 0; s < kSlots; ++s) {
        // scratch = slot x up; the fading-out part is slot - scratch.
        ippsCopy_32f(m_Slot[s], m_Scratch, len);
        ippsMul_32f_I(m_Ramp, m_Scratch, len);
        ippsAddProductC_32f(m_Scratch, m_New.lowerGain[s], m_Accumulator[m_New.lower[s]], len);
        ippsAddProductC_32f(m_Scratch, m_New.upperGain[s], m_Accumulator[m_New.upper[s]], len);
        ippsAddProductC_32f(m_Scratch, -1.0f, m_Slot[s], len);
        // From here m_Slot holds only the fading-out share, so this must follow the subtraction.
        ippsAddProductC_32f(m_Slot[s], m_Current.lowerGain[s], m_Accumulator[m_Current.lower[s]], len);
        ippsAddProductC_32f(m_Slot[s], m_Current.upperGain[s], m_Accumulator[m_Current.upper[s]], len);
    }
    float* lfe = m_Slot[kLfeSlot];
    // Linear in the gain: going from 1.0 to 0.25, frame 64 of 128 gets 0.625.
    for (ULONG j = 0; j < n; ++j) {
        lfe[j] *= m_PreviousLfeGain + (m_LfeGain - m_PreviousLfeGain) * m_Ramp[j];
    }
    for (ULONG s = 0; s < kSlots; ++s) {
        ippsCopy_32f(m_Accumulator[s], m_Slot[s], len);
    }
    m_Current = m_New;
    m_bRouteChanged = 0;
}
