// The input is a device (chunks, see fuzz_support.h): its descriptors go to the device model as
// they stand, past the raw loader's framing checks, with the chip string, other strings and the
// answers to class and vendor requests the input gives. The driver starts the USB device object
// (descriptors, configuration, HAL selection, units and streams) and, when that succeeds, builds
// and opens the topology filter over it.
//
// The mutator works on the chunks and, inside the configuration, on whole descriptors: a changed
// descriptor gets its bLength and the configuration its wTotalLength again, so that the driver's
// parsers see consistent framing with odd contents (a short class descriptor, one too many, one
// out of place). Now and then it changes the raw bytes, framing included.
#include "fuzz_support.h"

#include <algorithm>
#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using Bytes = std::vector<uint8_t>;

// libFuzzer's own mutations on a byte string, at most maxSize long afterwards.
void Mutate(Bytes& bytes, size_t maxSize) {
    const size_t size = bytes.size();
    bytes.resize(std::max(maxSize, size));
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, maxSize));
}

// The descriptors of a configuration by their bLength; what cannot be framed is the tail.
std::vector<Bytes> SplitDescriptors(const Bytes& configuration, Bytes* tail) {
    std::vector<Bytes> descriptors;
    size_t at = 0;
    while (at + 2 <= configuration.size() && configuration[at] >= 2 && at + configuration[at] <= configuration.size()) {
        descriptors.emplace_back(configuration.begin() + at, configuration.begin() + at + configuration[at]);
        at += configuration[at];
    }
    tail->assign(configuration.begin() + at, configuration.end());
    return descriptors;
}

Bytes JoinDescriptors(const std::vector<Bytes>& descriptors) {
    Bytes out;
    for (const Bytes& d : descriptors) {
        out.insert(out.end(), d.begin(), d.end());
    }
    if (out.size() >= 4 && out[1] == 2) {
        out[2] = static_cast<uint8_t>(out.size());
        out[3] = static_cast<uint8_t>(out.size() >> 8);
    }
    return out;
}

void MutateConfiguration(Bytes& configuration, std::minstd_rand& random) {
    Bytes tail;
    std::vector<Bytes> descriptors = SplitDescriptors(configuration, &tail);
    if (descriptors.empty() || random() % 8 == 0) {
        Mutate(configuration, configuration.size() + 64);
        return;
    }
    const size_t pick = random() % descriptors.size();
    Bytes& d = descriptors[pick];
    switch (random() % 5) {
    case 0: // contents and length of one descriptor, its type kept
    case 1: {
        Bytes body(d.begin() + 2, d.end());
        Mutate(body, 253);
        d.resize(2);
        d.insert(d.end(), body.begin(), body.end());
        d[0] = static_cast<uint8_t>(d.size());
        break;
    }
    case 2: // cut short
        if (d.size() > 2) {
            d.resize(2 + random() % (d.size() - 2));
            d[0] = static_cast<uint8_t>(d.size());
        }
        break;
    case 3: // a copy elsewhere
        descriptors.insert(descriptors.begin() + random() % (descriptors.size() + 1), Bytes(d));
        break;
    case 4: // gone
        if (pick != 0) {
            descriptors.erase(descriptors.begin() + pick);
        }
        break;
    }
    configuration = JoinDescriptors(descriptors);
    configuration.insert(configuration.end(), tail.begin(), tail.end());
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    std::vector<fuzz::Chunk> chunks = fuzz::SplitChunks(data, size);
    const auto configuration = std::find_if(chunks.begin(), chunks.end(),
                                            [](const fuzz::Chunk& c) { return c.type == fuzz::kConfiguration; });
    if (chunks.empty() || random() % 16 == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    if (configuration != chunks.end() && random() % 4 != 0) {
        MutateConfiguration(configuration->data, random);
    } else {
        switch (random() % 3) {
        case 0: {
            fuzz::Chunk& c = chunks[random() % chunks.size()];
            Mutate(c.data, c.data.size() + 32);
            break;
        }
        case 1: { // a new answer to a class or vendor request, or a string
            fuzz::Chunk c;
            c.type = static_cast<uint8_t>(fuzz::kChipString + random() % 4);
            c.data.resize(1 + random() % 8);
            for (uint8_t& b : c.data) {
                b = static_cast<uint8_t>(random());
            }
            chunks.insert(chunks.begin() + random() % (chunks.size() + 1), std::move(c));
            break;
        }
        case 2:
            chunks.erase(chunks.begin() + random() % chunks.size());
            break;
        }
    }
    Bytes out;
    for (const fuzz::Chunk& c : chunks) {
        fuzz::AppendChunk(out, c.type, c.data);
    }
    if (out.size() > maxSize) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::copy(out.begin(), out.end(), data);
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetPlatform();
    {
        fuzz::PluggedDevice device(fuzz::ParseDeviceInput(data, size));
        if (NT_SUCCESS(device.Start())) {
            device.InstallTopology();
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
