/*
 * Matches the frames a device received against the reference frames and counts what was lost,
 * repeated or changed. CheckReception fills one array, which gives each device frame the file
 * frame it holds, in passes whose order matters: value-matched runs first, then the heads of those
 * runs, then placement by position for the tail, and last the counting. Later passes only fill
 * entries that earlier ones left empty. ReceptionText turns the resulting figures into text.
 * CountSignalSteps stands apart and works from the recorded indices of a periodic signal instead
 * of a reference.
 */
#include "reception.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tlvhost {

namespace {

constexpr int64_t kNone = -1;  // a device frame that holds no frame of the file
constexpr int64_t kStale = -2; // a device frame that holds older ring data of the file, by position

// The file's frames by their values: those within a distance of a device frame.
class FrameIndex {
public:
    // A match spans twice the tolerance, 1/32 of a bucket 64 tolerances wide, so a lookup mostly
    // visits one bucket per channel and at most two. With tolerance 0 the width is 1 and integer
    // samples each have their own bucket.
    FrameIndex(const ReceptionReference& r, size_t frames)
        : r_(r), bucket_(r.tolerance > 0 ? 64 * r.tolerance : 1) {
        for (size_t f = 0; f < frames; ++f) {
            uint64_t key = kSeed;
            for (size_t c = 0; c < r.channels; ++c) {
                key = Mix(key, std::floor(r.samples[f * r.channels + c] / bucket_));
            }
            map_[key].push_back(static_cast<uint32_t>(f));
        }
    }
    // The file frames within `distance` of the frame of `value(channel)` in every channel, the
    // first two (enough to tell one from several).
    template <typename Value> std::vector<uint32_t> Near(Value value, double distance) const {
        std::vector<uint32_t> found;
        Visit(value, distance, 0, kSeed, found);
        return found;
    }
    // Two hits already prove a frame ambiguous, so the search stops there; a result of size 2
    // means "two or more".
    static constexpr size_t kEnough = 2;

private:
    static constexpr uint64_t kSeed = 1469598103934665603ull;
    // The cast goes through int64_t because buckets of negative samples are negative, and
    // converting a negative double straight to an unsigned type is undefined.
    static uint64_t Mix(uint64_t key, double bucket) {
        return (key ^ static_cast<uint64_t>(static_cast<int64_t>(bucket))) * 1099511628211ull;
    }
    // Recurses over the channels, extending the key by each bucket the distance can reach, and
    // looks the key up once every channel is in it. With tolerance 0.5 the buckets are 32 wide:
    // 31.8 reaches from 31.3 to 32.3, so buckets 0 and 1 are both tried.
    template <typename Value>
    void Visit(Value value, double distance, size_t c, uint64_t key, std::vector<uint32_t>& found) const {
        if (c == r_.channels) {
            auto it = map_.find(key);
            if (it == map_.end()) {
                return;
            }
            for (uint32_t f : it->second) {
                if (found.size() == kEnough) {
                    return;
                }
                // Sharing a key is not enough: a bucket is far wider than the distance and
                // different buckets may hash alike, so the real values decide.
                bool near = true;
                for (size_t k = 0; k < r_.channels && near; ++k) {
                    near = std::fabs(value(k) - r_.samples[f * r_.channels + k]) <= distance;
                }
                if (near) {
                    found.push_back(f);
                }
            }
            return;
        }
        const double low = std::floor((value(c) - distance) / bucket_);
        const double high = std::floor((value(c) + distance) / bucket_);
        for (double b = low; b <= high && found.size() < kEnough; ++b) {
            Visit(value, distance, c + 1, Mix(key, b), found);
        }
    }
    // Held by reference, so the ReceptionReference must outlive the index.
    const ReceptionReference& r_;
    double bucket_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> map_;
};

} // namespace

Reception CheckReception(const ReceptionReference& ref, const std::vector<int32_t>& device,
                         const ReceptionPositions& positions) {
    Reception r;
    const size_t channels = ref.channels;
    const size_t n = channels != 0 ? ref.samples.size() / channels : 0;
    const size_t got = channels != 0 ? device.size() / channels : 0;
    r.frames = n;
    if (n == 0) {
        return r;
    }
    const double tolerance = ref.tolerance;
    // The largest difference over the channels, so a single channel that is off makes the whole
    // frame differ.
    auto gap = [&](size_t p, size_t f) {
        double most = 0;
        for (size_t c = 0; c < channels; ++c) {
            most = std::max(most, std::fabs(device[p * channels + c] - ref.samples[f * channels + c]));
        }
        return most;
    };
    auto close = [&](size_t p, size_t f) { return gap(p, f) <= tolerance; };
    std::vector<char> silent(n), unique(n);
    const FrameIndex index(ref, n);
    for (size_t f = 0; f < n; ++f) {
        silent[f] = std::all_of(ref.samples.begin() + f * channels, ref.samples.begin() + (f + 1) * channels,
                                [](double v) { return v == 0; });
        // No other frame of the file comes near enough to be taken for it.
        unique[f] = index.Near([&](size_t c) { return ref.samples[f * channels + c]; }, tolerance).size() == 1;
    }
    // The bounds are tested first, so a run cut short by the end of the device data or of the file
    // cannot anchor.
    auto anchors = [&](size_t p, size_t f) {
        for (size_t j = 0; j < kAnchorRun; ++j) {
            if (p + j >= got || f + j >= n || !unique[f + j] || silent[f + j] || !close(p + j, f + j)) {
                return false;
            }
        }
        return true;
    };

    // The device's frames in runs from an anchor, each frame the file's next while they agree.
    std::vector<int64_t> at(got, kNone);
    std::vector<std::pair<size_t, size_t>> starts;
    bool inRun = false;
    size_t next = 0;
    for (size_t p = 0; p < got; ++p) {
        // Within a run only agreement with the next file frame counts, so silent or duplicate
        // frames are carried along although they could not start one.
        if (inRun && next < n && close(p, next)) {
            at[p] = static_cast<int64_t>(next++);
            continue;
        }
        // The frame that broke the run is tried as a new anchor at once. If file frames 0 to 9 are
        // followed by 20 onward, device frame 10 starts a run at 20; if they are followed by 5
        // onward, it starts one at 5 and those frames are later counted as repeats.
        inRun = false;
        const std::vector<uint32_t> near = index.Near([&](size_t c) { return double(device[p * channels + c]); }, tolerance);
        // Unique file frames can still both lie near one device frame: with tolerance 1, file
        // values 10 and 12 both match a device value of 11. Such a frame starts no run.
        if (near.size() == 1 && anchors(p, near[0])) {
            at[p] = near[0];
            next = near[0] + 1;
            inRun = true;
            starts.emplace_back(p, near[0]);
        }
    }
    r.anchored = !starts.empty();
    std::vector<char> received(n, 0);
    for (int64_t f : at) {
        if (f >= 0) {
            received[f] = 1;
        }
    }
    // A run's head of frames that cannot anchor (silence, frames alike) comes before its anchor.
    for (const auto& [p, f] : starts) {
        // Walks back from the anchor and stops at a device frame already taken or a file frame
        // already received. With three silent frames at the head of the file and an anchor at
        // device frame 13 for file frame 3, device frames 12, 11 and 10 become file frames 2, 1
        // and 0.
        for (size_t q = p, g = f; q > 0 && g > 0 && at[q - 1] == kNone && !received[g - 1] && close(q - 1, g - 1); --q, --g) {
            at[q - 1] = static_cast<int64_t>(g - 1);
            received[g - 1] = 1;
        }
    }

    // The frames after the last the runs reached, by position: from the place of that frame (or,
    // with no run, of the first sounding frame), the file's frame f at its position's offset.
    int64_t highest = -1, offset = 0;
    for (size_t p = 0; p < got; ++p) {
        // With equality allowed, the last arrival of the highest file frame sets the offset, so a
        // repeated ending is continued from its final copy.
        if (at[p] >= highest && at[p] >= 0) {
            highest = at[p];
            offset = static_cast<int64_t>(p) - at[p];
        }
    }
    if (!r.anchored) {
        size_t p = 0, f = 0;
        while (p < got && std::all_of(device.begin() + p * channels, device.begin() + (p + 1) * channels,
                                      [](int32_t v) { return v == 0; })) {
            ++p;
        }
        while (f < n && silent[f]) {
            ++f;
        }
        // Aligns the first sounding frames: five silent frames at the device and two in the file
        // give offset 3. If either side is silent throughout, the offset is 0.
        offset = p < got && f < n ? static_cast<int64_t>(p) - static_cast<int64_t>(f) : 0;
    }
    const uint64_t from = static_cast<uint64_t>(highest + 1);
    auto skipped = [&](uint64_t l) {
        for (const ReceptionPositions::Range& s : positions.skipped) {
            if (l >= s.first && l < s.first + s.count) {
                return true;
            }
        }
        return false;
    };
    // What a position read unwritten held: the ring's data of a round before, when it was written.
    auto staleOfFile = [&](uint64_t l) {
        if (positions.ringFrames == 0) {
            return l < n;
        }
        // Steps back one ring at a time to the last position that was written. With a ring of 480
        // and a file of 1000 frames, position 1100 held the data of position 620 unless that was
        // skipped too. Running out of rounds means no file data was there.
        while (l >= positions.ringFrames) {
            l -= positions.ringFrames;
            if (!skipped(l)) {
                return l < n;
            }
        }
        return false;
    };
    if (from < n) {
        r.positionFrom = from;
        auto place = [&](uint64_t l, bool file) {
            const int64_t p = static_cast<int64_t>(l) + offset;
            // Entries set by the runs stay, since a match by value outranks one by position.
            if (p < 0 || p >= static_cast<int64_t>(got) || at[p] != kNone) {
                return;
            }
            const bool quiet = std::all_of(device.begin() + p * channels, device.begin() + (p + 1) * channels,
                                           [](int32_t v) { return v == 0; });
            if (skipped(l)) {
                at[p] = staleOfFile(l) ? kStale : kNone;
            } else if (file && (!quiet || silent[l])) {
                // A sounding frame met by silence never came (a packet the bus dropped).
                at[p] = static_cast<int64_t>(l);
            }
        };
        for (uint64_t l = from; l < n; ++l) {
            place(l, true);
        }
        // Positions past the file's end can only be marked stale; passing false also keeps
        // silent[l] from being read beyond its n entries.
        for (const ReceptionPositions::Range& s : positions.skipped) {
            for (uint64_t l = std::max<uint64_t>(s.first, n); l < s.first + s.count; ++l) {
                place(l, false);
            }
        }
    }

    // Each file frame counts at its first arrival; every other device frame from the file's first
    // to its last brought no new frame.
    std::fill(received.begin(), received.end(), 0);
    // If nothing was placed, first stays at got, the counting loop does not run and all n frames
    // are lost.
    size_t first = got, last = 0;
    for (size_t p = 0; p < got; ++p) {
        if (at[p] >= 0 || at[p] == kStale) {
            first = std::min(first, p);
            last = p;
        }
    }
    uint64_t distinct = 0;
    double most = 0;
    bool ordered = true;
    int64_t previous = -1;
    for (size_t p = first; p < got && p <= last; ++p) {
        const int64_t f = at[p];
        // Starting from -1, the order holds only if the first placed frame is file frame 0 and
        // each later one follows directly; an unplaced or stale frame in between breaks it.
        ordered = ordered && f == previous + 1;
        previous = f;
        if (f < 0 || received[f]) {
            ++r.repeated;
            continue;
        }
        received[f] = 1;
        ++distinct;
        const double d = gap(p, static_cast<size_t>(f));
        // A fractional reference cannot be met exactly by integers, so differences below one LSB
        // do not count.
        if (d >= 1) {
            ++r.differing;
            most = std::max(most, d);
        }
    }
    r.lost = n - distinct;
    r.mostLsb = static_cast<uint64_t>(std::ceil(most));
    for (size_t p = 0; p < got; ++p) {
        if (at[p] == 0) {
            r.firstAt = p;
            break;
        }
    }
    // Any frame counted by position rules this out, because its order was assumed and not
    // observed.
    r.inOrder = r.anchored && ordered && r.lost == 0 && r.repeated == 0 && !r.positionFrom;
    return r;
}

std::string ReceptionText(const Reception& r, const std::string& what) {
    std::string out;
    if (!r.anchored) {
        out = what + " frames cannot be told apart (no run of " + std::to_string(kAnchorRun) +
              " frames, each once in the file and not silent): counted by position; ";
    } else if (r.inOrder) {
        out = std::string("the device received every frame ") + (r.differing == 0 ? "exactly" : "in order") +
              " (after " + std::to_string(r.firstAt) + " frames of silence); ";
    } else {
        out = "the device received " + std::to_string(r.frames - r.lost) + " of " + what + " " +
              std::to_string(r.frames) + " frames";
        if (r.positionFrom) {
            out += " (from frame " + std::to_string(*r.positionFrom) + " on counted by position: no run of " +
                   std::to_string(kAnchorRun) + " distinct sounding frames follows)";
        }
        out += "; ";
    }
    out += "frames lost " + std::to_string(r.lost) + ", frames repeated " + std::to_string(r.repeated) + "\n";
    if (r.differing != 0) {
        out += std::to_string(r.differing) + " frames differ, at most " + std::to_string(r.mostLsb) + " LSB\n";
    }
    return out;
}

SignalSteps CountSignalSteps(const std::vector<uint64_t>& index, uint64_t period, const std::vector<PositionGap>& gaps) {
    SignalSteps s;
    if (period == 0) {
        return s;
    }
    auto gone = gaps.begin();
    for (size_t f = 1; f < index.size(); ++f) {
        // The step is taken modulo the period, and reducing the previous index first keeps the
        // subtraction from going below zero. With period 1000, going from 998 to 3 is a step of 5.
        const uint64_t step = (index[f] + period - index[f - 1] % period) % period;
        // The cursor only moves forward, so gaps must be sorted by frame.
        while (gone != gaps.end() && gone->frame < f) {
            ++gone;
        }
        const bool placed = gone != gaps.end() && gone->frame == f;
        if (step == 1 && !placed) {
            continue;
        }
        if (placed) {
            // The residue's size nearest to what the position said was written over.
            const uint64_t residue = (step + period - 1) % period;
            const double rounds = std::round((static_cast<double>(gone->frames) - static_cast<double>(residue)) / period);
            // With period 1000, a step of 201 leaves residue 200; if the position reported 3190
            // frames, 2.99 rounds to 3 periods and 3200 are lost. A step of 1 can thus still hide
            // whole periods, which is why placed steps are not skipped above.
            const uint64_t lost = residue + period * static_cast<uint64_t>(std::max(0.0, rounds));
            if (lost != 0) {
                ++s.gaps;
                s.lost += lost;
            }
        } else if (step == 0) {
            ++s.repeated;
        } else if (step < period / 2) {
            // Without a reported gap, a step under half the period is read as forward and a longer
            // one as backward.
            ++s.gaps;
            s.lost += step - 1;
        } else {
            // With period 1000, going from 500 back to 491 is a step of 991 and counts 10 repeats,
            // frames 491 to 500.
            s.repeated += period - step + 1;
        }
    }
    return s;
}

} // namespace tlvhost
