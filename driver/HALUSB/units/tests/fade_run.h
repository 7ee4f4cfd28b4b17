// A path switch and its reversal mid-fade on a block of any channel count, measured against the
// effect's two steady paths: the tests of the surround unit and of the DSP effect nodes share it.
#pragma once

#include "nt_types.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace fadetest {

// 48 kHz: a fade's half is 96 frames, so the gain moves by at most 1/95 a frame.
constexpr ULONG kRate = 48000;
constexpr ULONG kBlock = 48;
constexpr float kFadeGainStep = 1.0f / 95.0f;

struct FadeRun {
    float steadyStep = 0; // the largest sample step of the ears on either steady path
    float steadyPeak = 0; // the largest ear sample on either steady path
    float fadeStep = 0;   // the largest ear step from the block before the switch to the end
    bool finite = true;   // no NaN or infinity on any channel, at any time
    // What a fade between the two paths may step at most: the louder path's own step and the
    // gain's step on its peak.
    float Bound() const { return steadyStep + steadyPeak * kFadeGainStep + 1e-6f; }
};

// Sines of 1 kHz (amplitude 0.1, another phase on each channel) through process in blocks of 48
// frames. The effect settles on path to and then on path from, each measured over 960 frames; then
// set(to) switches it, and reverseAfter frames later set(from) turns the fade around.
inline FadeRun RunSwitchAndReversal(ULONG channels, LONG from, ULONG reverseAfter, const std::function<void(LONG)>& set,
                                    const std::function<void(float* const*, ULONG)>& process) {
    const float w = 2.0f * 3.14159265f * 1000.0f / static_cast<float>(kRate);
    const ULONG ears = std::min<ULONG>(channels, 2);
    std::vector<std::vector<float>> data(channels, std::vector<float>(kBlock));
    std::vector<float*> table(channels);
    FadeRun run;
    ULONG t = 0;
    // One block; its ears appended to out when given.
    auto block = [&](std::vector<std::vector<float>>* out) {
        for (ULONG c = 0; c < channels; ++c) {
            for (ULONG j = 0; j < kBlock; ++j) {
                data[c][j] = 0.1f * std::sin(w * static_cast<float>(t + j) + 0.7f * static_cast<float>(c));
            }
            table[c] = data[c].data();
        }
        process(table.data(), kBlock);
        t += kBlock;
        for (ULONG c = 0; c < channels; ++c) {
            for (float x : data[c]) {
                run.finite = run.finite && std::isfinite(x);
            }
        }
        for (ULONG c = 0; out != nullptr && c < ears; ++c) {
            (*out)[c].insert((*out)[c].end(), data[c].begin(), data[c].end());
        }
    };
    auto largestStep = [&](const std::vector<std::vector<float>>& out) {
        float largest = 0;
        for (const std::vector<float>& x : out) {
            for (size_t i = 1; i < x.size(); ++i) {
                largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
            }
        }
        return largest;
    };
    for (const LONG path : {1 - from, from}) {
        set(path);
        for (ULONG f = 0; f < 2880; f += kBlock) {
            block(nullptr);
        }
        std::vector<std::vector<float>> steady(ears);
        for (ULONG f = 0; f < 960; f += kBlock) {
            block(&steady);
        }
        run.steadyStep = std::max(run.steadyStep, largestStep(steady));
        for (const std::vector<float>& x : steady) {
            for (float v : x) {
                run.steadyPeak = std::max(run.steadyPeak, std::fabs(v));
            }
        }
    }
    std::vector<std::vector<float>> out(ears);
    block(&out);
    set(1 - from);
    for (ULONG f = 0; f < reverseAfter + 960; f += kBlock) {
        if (f == reverseAfter) {
            set(from);
        }
        block(&out);
    }
    run.fadeStep = largestStep(out);
    return run;
}

} // namespace fadetest
