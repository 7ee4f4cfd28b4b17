// What a device got of a client's frames, told from the frames themselves: one check for every
// stream tlvhost runs (WaveRT and ASIO, render and capture) and for wavtool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tlvhost {

// The frames the device should hold, interleaved, in the device's LSB. Where no float processing
// runs they are integers and the device must hold them bit for bit (tolerance 0); where it runs
// they are the exact (double) result of the processing, a device frame within `tolerance` of one
// is that frame, and it differs by how far the device is from it.
struct ReceptionReference {
    size_t channels = 0;
    std::vector<double> samples;
    double tolerance = 0;
};

// Where the client's frames are told by their place, not their values: the device played the
// client's linear positions in order, the file's frame f at position f. Positions the driver
// read before they were written (an underrun) carried the ring's older data, `ringFrames` back.
struct ReceptionPositions {
    struct Range {
        uint64_t first = 0;
        uint64_t count = 0;
    };
    std::vector<Range> skipped; // in frames, in order
    uint64_t ringFrames = 0;    // 0: unknown
};

struct Reception {
    uint64_t frames = 0;    // the file's
    uint64_t lost = 0;      // the file's frames the device never got
    uint64_t repeated = 0;  // device frames between the file's first and last that brought no new one
    uint64_t differing = 0; // frames that arrived with other values
    uint64_t mostLsb = 0;   // their largest difference, in the device's LSB (rounded up)
    bool anchored = false;  // some run of distinct frames was found
    std::optional<uint64_t> positionFrom; // the file frame from which frames are counted by position
    uint64_t firstAt = 0;   // the device frame where the file's first frame landed
    bool inOrder = false;   // every frame once, in order
};

// A run of this many frames, each once in the file and none silent, places the file at the device.
constexpr size_t kAnchorRun = 4;

// `device`: interleaved samples of reference.channels channels.
Reception CheckReception(const ReceptionReference& reference, const std::vector<int32_t>& device,
                         const ReceptionPositions& positions = {});

// The figures as tlvhost prints them: what was received ("... frames lost L, frames repeated R"),
// then a line for frames that differ. `what` names the frames ("the file's").
std::string ReceptionText(const Reception& r, const std::string& what = "the file's");

// A recording of a signal whose frames carry their index modulo `period` (the microphone's ramp):
// each step between two frames other than one is a gap; its size is the one of that residue
// nearest to what the position said was written over there (none: the residue itself), a step of
// zero or back is a repeat.
struct SignalSteps {
    uint64_t gaps = 0;
    uint64_t lost = 0;
    uint64_t repeated = 0;
};
struct PositionGap {
    uint64_t frame = 0; // the recorded frame before which the reader found frames written over
    uint64_t frames = 0;
};
SignalSteps CountSignalSteps(const std::vector<uint64_t>& index, uint64_t period, const std::vector<PositionGap>& gaps);

} // namespace tlvhost
