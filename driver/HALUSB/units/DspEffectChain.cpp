/*
 * Limits peaks by looking one block ahead: Process collects input into one bank while it plays
 * finished output from the other. Each time 128 frames are complete, RunBlock measures them and
 * picks one gain for all channels, and Ramp applies it to the block before them. The gain is
 * therefore already down when the loud block is played. m_Bank names the output bank being played
 * and the input bank to be rendered next. Allocate and SetFormat must both have succeeded before
 * Process changes any sample, and the class does no locking of its own.
 */
#include "DspEffectChain.h"

#include "ipps.h"
#include "ntddk.h"

#include <cstring>

namespace {

constexpr ULONG kDspTag = POOL_TAG("DSPs");
constexpr ULONG kBankBytes = 2 * CDspEffectChain::kBlockFrames * sizeof(float);
constexpr float kSlowRampDivisor = 10240.0f;        // 80 blocks of 128 frames
// One float step near 1.0. A smaller increment could be rounded away in g + step, and the gain
// would stop short of its target.
constexpr float kMinStepFactor = 1.0f / 8388608.0f; // 2^-23

// A comparison with NaN is false, so a NaN in a is dropped in favour of b, but a NaN in b is
// returned.
inline float MaxOf(float a, float b) {
    return a > b ? a : b;
}
inline float MinOf(float a, float b) {
    return a < b ? a : b;
}

// A NaN from a processing unit plays as silence and does not reach the peak measurement.
void SilenceNaN(float* samples, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        // Only NaN differs from itself. A floating-point compiler mode that assumes there are no
        // NaNs could remove this test.
        if (samples[i] != samples[i]) {
            samples[i] = 0.0f;
        }
    }
}

} // namespace

// Allocates nothing. Channel gains start at 0, so without SetChannelGains the chain fades to
// silence.
CDspEffectChain::CDspEffectChain()
    : m_Format{}, m_Input{}, m_Output{}, m_Bank(0), m_InputPos(0),
      m_OutputPos(0), m_ChannelGain{}, m_WindowPeak{}, m_PeakHistory{}, m_HistoryCounter(0), m_Ceiling(1.0f),
      m_Mode(0), m_bAllocated(0) {
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_CurrentGain[c] = 1.0f;
        m_TargetGain[c] = 1.0f;
        m_FastRamp[c] = 1;
    }
}

CDspEffectChain::~CDspEffectChain() {
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (m_Input[c] != nullptr) {
            ExFreePoolWithTag(m_Input[c], kDspTag);
        }
        if (m_Output[c] != nullptr) {
            ExFreePoolWithTag(m_Output[c], kDspTag);
        }
    }
}

bool CDspEffectChain::Allocate() {
    if (m_bAllocated) {
        return true;
    }
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        for (float** slot : {&m_Input[c], &m_Output[c]}) {
            // Slots filled by an earlier failed attempt are kept, so calling Allocate again
            // requests only the missing banks; the destructor frees a partial set as well.
            if (*slot == nullptr) {
                *slot = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kBankBytes, kDspTag));
                if (*slot == nullptr) {
                    return false;
                }
            }
        }
    }
    // Set before Reset, which returns at once while this is 0 and would leave the pool memory
    // uncleared.
    m_bAllocated = 1;
    Reset();
    return true;
}

bool CDspEffectChain::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
    Reset();
    if (format == nullptr || format->Format.nChannels > kMaxChannels) {
        // A zeroed format makes ChannelCount 0, which is what stops Process after a refusal.
        m_Format = WAVEFORMATEXTENSIBLE{};
        return false;
    }
    // Copies the whole extensible structure, so a caller holding a bare WAVEFORMATEX must not pass
    // it here.
    std::memcpy(&m_Format, format, sizeof m_Format);
    return true;
}

void CDspEffectChain::SetMode(ULONG mode) {
    m_Mode = mode;
    for (ULONG& f : m_FastRamp) {
        f = 1;
    }
}

void CDspEffectChain::SetChannelGains(float gain) {
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_ChannelGain[c] = gain;
        if (m_Mode == 0) {
            m_FastRamp[c] = 1;
        }
    }
}

void CDspEffectChain::SetMasterGain(float ceiling) {
    m_Ceiling = ceiling;
    for (ULONG& f : m_FastRamp) {
        f = 1;
    }
}

// The current gain, ceiling, mode and format survive. The next block starts from the old gain, and
// the fast ramp brings it up within that block.
void CDspEffectChain::Reset() {
    if (!m_bAllocated) {
        return;
    }
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_FastRamp[c] = 1;
        ippsZero_32f(m_Input[c], 2 * kBlockFrames);
        ippsZero_32f(m_Output[c], 2 * kBlockFrames);
    }
    std::memset(m_WindowPeak, 0, sizeof m_WindowPeak);
    std::memset(m_PeakHistory, 0, sizeof m_PeakHistory);
    m_HistoryCounter = 0;
    m_Bank = 0;
    m_InputPos = 0;
    m_OutputPos = 0;
}

void CDspEffectChain::Process(float** channels, ULONG frames) {
    const ULONG count = ChannelCount();
    if (!m_bAllocated || channels == nullptr || count == 0) {
        return;
    }
    float* user[kMaxChannels];
    for (ULONG c = 0; c < count; ++c) {
        user[c] = channels[c];
    }
    ULONG done = 0;
    while (done < frames) {
        // Both positions advance together, so the input limit also keeps the output inside its
        // bank. From position 100, 200 frames run as 28, 128 and 44. The trip through float is
        // exact for results up to 128.
        const ULONG chunk = MinOf(frames - done, kBlockFrames - m_InputPos);
        const ULONG inBank = (m_Bank + 1) % 2;
        for (ULONG c = 0; c < count; ++c) {
            float* in = m_Input[c] + inBank * kBlockFrames + m_InputPos;
            // The input has to be saved before the output copy below overwrites the same caller
            // buffer.
            ippsCopy_32f(user[c] + done, in, static_cast<int>(chunk));
            SilenceNaN(in, chunk);
        }
        m_InputPos += chunk;
        if (m_InputPos == kBlockFrames) {
            // Runs before m_Bank flips: it renders into the bank that the flip below makes the
            // playing one.
            RunBlock();
            m_InputPos -= kBlockFrames;
        }
        for (ULONG c = 0; c < count; ++c) {
            ippsCopy_32f(m_Output[c] + m_Bank * kBlockFrames + m_OutputPos, user[c] + done,
                         static_cast<int>(chunk));
        }
        m_OutputPos += chunk;
        if (m_OutputPos == kBlockFrames) {
            m_OutputPos -= kBlockFrames;
            m_Bank ^= 1;
        }
        done += chunk;
    }
}

void CDspEffectChain::RunBlock() {
    const ULONG count = ChannelCount();
    const ULONG newest = (m_Bank + 1) % 2;
    for (ULONG c = 0; c < count; ++c) {
        const float* block = m_Input[c] + newest * kBlockFrames;
        float hi = 0;
        float lo = 0;
        ippsMax_32f(block, kBlockFrames, &hi);
        ippsMin_32f(block, kBlockFrames, &lo);
        const float peak = MaxOf(hi < 0 ? -hi : hi, lo < 0 ? -lo : lo);
        float window = peak;
        for (ULONG back = 1; back < kHoldBlocks; ++back) {
            // Adding kHistoryBlocks keeps the unsigned index from wrapping: with the counter at 5
            // and back at 19, the slot is 186.
            window =
                MaxOf(window, m_PeakHistory[c][(m_HistoryCounter + kHistoryBlocks - back) % kHistoryBlocks]);
        }
        m_WindowPeak[c] = window;
        m_PeakHistory[c][m_HistoryCounter] = peak;
        const float a = m_ChannelGain[c];
        // With a ceiling of 0 or more, this branch needs a window above 0, so silence does not
        // divide by zero.
        float target = a * window > m_Ceiling ? m_Ceiling / window : a;
        m_TargetGain[c] = target < 0 ? 0.0f : target;
    }
    m_HistoryCounter = (m_HistoryCounter + 1) % kHistoryBlocks;

    // The lowest target serves all channels, so a peak in one lowers the others equally and the
    // balance between them stays.
    float common = m_TargetGain[0];
    for (ULONG c = 1; c < count; ++c) {
        common = MinOf(common, m_TargetGain[c]);
    }
    for (ULONG c = 0; c < count; ++c) {
        Ramp(c, common);
    }
}

// Plays the previous block (input bank m_Bank) into output bank m_Bank + 1 with the gain moving
// from the current gain towards the common target.
void CDspEffectChain::Ramp(ULONG channel, float target) {
    const float* in = m_Input[channel] + m_Bank * kBlockFrames;
    float* out = m_Output[channel] + ((m_Bank + 1) % 2) * kBlockFrames;
    const float n = static_cast<float>(kBlockFrames);
    float g = m_CurrentGain[channel];
    if (g < target) {
        // The slow rise covers 1/80 of the remaining gap per block: from 0.5 towards 1.0 the first
        // block ends near 0.50625, and the next step is computed from the smaller gap.
        float step = (target - g) / (m_FastRamp[channel] ? n : kSlowRampDivisor);
        step = MaxOf(step, g * kMinStepFactor);
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            out[i] = in[i] * g;
            g = MinOf(g + step, target);
        }
    } else if (g > target) {
        // A fall takes exactly one block, whatever the ramp flag says, because the louder block
        // follows directly.
        const float step = MaxOf((g - target) / n, g * kMinStepFactor);
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            out[i] = in[i] * g;
            g = MaxOf(g - step, target);
        }
        // The fall ends on the target: the rounding of n subtractions can leave g a few steps of
        // the last place above it, and the next block would start above its ceiling.
        g = target;
    } else {
        ippsMulC_32f(in, g, out, kBlockFrames);
    }
    m_FastRamp[channel] = 0;
    m_CurrentGain[channel] = g;
}
