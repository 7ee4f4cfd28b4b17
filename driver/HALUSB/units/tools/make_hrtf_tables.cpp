// Derives the virtualizer's filter tables (HrtfTables.cpp) from a measured HRTF set in the SOFA
// format: per supported rate and channel slot the far-ear and near-ear responses of the slot's
// azimuth, cut to 25 taps from each ear's onset, with a fixed far-ear delay.
//   make_hrtf_tables SOFA-FILE > HrtfTables.cpp
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kTaps = 25;
constexpr int kLead = 1;      // samples kept before an ear's onset
constexpr int kFadeTaps = 8;  // half-Hann fade at the end of the cut
constexpr double kOnsetLevel = 0.1;
// Energy of the 0-degree responses: with the renderer's output gain of 1.1875 a centred source
// reaches each ear at about the fold-down's centre gain of 0.707.
constexpr double kFrontEnergy = 0.707 / 1.1875;
constexpr double kMaxCoefficient = 32000.0 / 32768.0;

struct Pair {
    int azimuth;                 // measured direction, degrees to the right of the front
    int farDelay44100, farDelay48000;
};
// Slots 0/1, 2/3, 4/5 and 6/7 of the table.
constexpr Pair kPairs[4] = {{30, 11, 12}, {0, 0, 0}, {150, 13, 14}, {99, 28, 31}};

struct Entry {
    int azimuth;
    int farDelay;
    double far[kTaps];
    double nearEar[kTaps];
};

int Onset(const std::vector<float>& h) {
    float peak = 0;
    for (float v : h) {
        peak = std::max(peak, std::fabs(v));
    }
    for (size_t i = 0; i < h.size(); ++i) {
        if (std::fabs(h[i]) >= kOnsetLevel * peak) {
            return std::max(0, static_cast<int>(i) - kLead);
        }
    }
    return 0;
}

void Cut(const std::vector<float>& h, double* out) {
    const int start = Onset(h);
    for (int k = 0; k < kTaps; ++k) {
        const size_t i = static_cast<size_t>(start + k);
        double v = i < h.size() ? h[i] : 0.0;
        const int fromEnd = kTaps - 1 - k;
        if (fromEnd < kFadeTaps) {
            v *= 0.5 - 0.5 * std::cos(M_PI * (fromEnd + 1) / (kFadeTaps + 1));
        }
        out[k] = v;
    }
}

double Energy(const double* c) {
    double e = 0;
    for (int k = 0; k < kTaps; ++k) {
        e += c[k] * c[k];
    }
    return std::sqrt(e);
}

bool MakeTable(const char* file, int rate, Entry* entries) {
    int length = 0;
    int err = 0;
    MYSOFA_EASY* easy = mysofa_open_no_norm(file, static_cast<float>(rate), &length, &err);
    if (easy == nullptr) {
        std::fprintf(stderr, "make_hrtf_tables: %s: error %d\n", file, err);
        return false;
    }
    const float radius = 1.4f; // the set was measured at 1.4 m
    std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
    for (int p = 0; p < 4; ++p) {
        // SOFA azimuths turn to the left: a source at -azimuth lies on the right, where the right
        // ear is the near one.
        const double a = -kPairs[p].azimuth * M_PI / 180.0;
        float delayLeft = 0;
        float delayRight = 0;
        mysofa_getfilter_float_nointerp(easy, radius * static_cast<float>(std::cos(a)),
                                        radius * static_cast<float>(std::sin(a)), 0.0f, left.data(),
                                        right.data(), &delayLeft, &delayRight);
        Entry& e = entries[p];
        e.azimuth = kPairs[p].azimuth;
        e.farDelay = rate == 44100 ? kPairs[p].farDelay44100 : kPairs[p].farDelay48000;
        Cut(left, e.far);
        Cut(right, e.nearEar);
        std::fprintf(stderr, "%d Hz, %3d deg: onsets near %d far %d (%d samples apart), table delay %d\n",
                     rate, e.azimuth, Onset(right), Onset(left), Onset(left) - Onset(right), e.farDelay);
    }
    mysofa_close(easy);
    // One scale for the whole table keeps the level differences between directions.
    double scale = kFrontEnergy / std::max(Energy(entries[1].nearEar), 1e-9);
    double peak = 0;
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < kTaps; ++k) {
            peak = std::max({peak, std::fabs(entries[p].far[k]), std::fabs(entries[p].nearEar[k])});
        }
    }
    scale = std::min(scale, kMaxCoefficient / std::max(peak, 1e-9));
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < kTaps; ++k) {
            entries[p].far[k] *= scale;
            entries[p].nearEar[k] *= scale;
        }
    }
    return true;
}

void PrintCoefficients(const double* c) {
    std::printf("{");
    for (int k = 0; k < kTaps; ++k) {
        std::printf("%s%ld", k == 0 ? "" : ", ", std::lround(c[k] * 32768.0));
    }
    std::printf("}");
}

void PrintTable(int rate, const Entry* entries) {
    std::printf("const HrtfTableEntry kHrtfTable%d[8] = {\n", rate);
    for (int slot = 0; slot < 8; ++slot) {
        const Entry& e = entries[slot / 2];
        std::printf("    {%d, %d, 0,\n     ", e.azimuth, e.farDelay);
        PrintCoefficients(e.far);
        std::printf(",\n     ");
        PrintCoefficients(e.nearEar);
        std::printf("},\n");
    }
    std::printf("};\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hrtf_tables SOFA-FILE > HrtfTables.cpp\n");
        return 2;
    }
    Entry t44[4];
    Entry t48[4];
    if (!MakeTable(argv[1], 44100, t44) || !MakeTable(argv[1], 48000, t48)) {
        return 1;
    }
    std::printf("// Generated by scripts/make-hrtf-tables from the MIT KEMAR normal-pinna HRTF set (MIT Media\n"
                "// Lab, 1994, Bill Gardner and Keith Martin; free to use with credit), as Debian's libmysofa1\n"
                "// ships it, resampled to each rate. Do not edit: run the script again.\n"
                "#include \"HrtfTables.h\"\n\n");
    PrintTable(44100, t44);
    std::printf("\n");
    PrintTable(48000, t48);
    return 0;
}
