// Writes the generated seed corpora: make_seeds FOLDER makes FOLDER/device_start,
// FOLDER/topology_property, FOLDER/wavert_pin and FOLDER/asio_request (the INI corpus is kept as
// text files in corpus/ini_import).
#include "fuzz_devices.h"

#include "TopologyMiniport.h"
#include "WaveRTMiniport.h"

#include "ks.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

void Write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> RawString(const std::u16string& text) {
    std::vector<uint8_t> raw = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char16_t c : text) {
        raw.push_back(static_cast<uint8_t>(c));
        raw.push_back(static_cast<uint8_t>(c >> 8));
    }
    return raw;
}

void Word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void DeviceSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::vector<fuzz::NamedDevice> devices = fuzz::AllDevices();
    for (const fuzz::NamedDevice& d : devices) {
        Write(folder / d.name, fuzz::DeviceInputBytes(d.set, d.personality, d.speed));
    }
    // The stereo headset under each chip string the HAL selection knows, with register answers
    // for the ones that read chip registers, and with stalled and odd class answers.
    const fuzz::NamedDevice& stereo = devices[0];
    const char16_t* chips[] = {u"R7V3", u"R8V5", u"VKJ614B", u"VKJ702", u"VKJ683", u"VKJ620", u"VKJ715",
                               u"VKJ741", u"VKJ759", u"K7T4X1"};
    int n = 0;
    for (const char16_t* chip : chips) {
        usbsim::Personality p = stereo.personality;
        p.chipString.reset();
        std::vector<uint8_t> bytes = fuzz::DeviceInputBytes(stereo.set, p, stereo.speed);
        fuzz::AppendChunk(bytes, fuzz::kChipString, RawString(chip));
        fuzz::AppendChunk(bytes, fuzz::kVendorAnswer, {0, 0x02});
        fuzz::AppendChunk(bytes, fuzz::kVendorAnswer, {0, 0x08});
        Write(folder / ("chip-" + std::to_string(n++)), bytes);
    }
    std::vector<uint8_t> stalls = fuzz::DeviceInputBytes(stereo.set, stereo.personality, stereo.speed);
    for (int i = 0; i < 4; ++i) {
        fuzz::AppendChunk(stalls, fuzz::kClassAnswer, {1});
        fuzz::AppendChunk(stalls, fuzz::kClassAnswer, {0, 0xFF, 0x7F});
        fuzz::AppendChunk(stalls, fuzz::kClassAnswer, {0});
        fuzz::AppendChunk(stalls, fuzz::kClassAnswer, {2});
    }
    Write(folder / "class-answers", stalls);
    // Saved values the nodes read at attach, for every property device: switch bytes past 1,
    // levels at the ends of a LONG, node values (selector, pin type, effect switch) far out, and
    // selective suspend in the device parameters.
    for (const fuzz::NamedDevice& d : fuzz::PropertyDevices()) {
        struct Kind {
            const char* name;
            std::vector<uint8_t> channel; // per channel, or empty
            std::vector<uint8_t> node;    // per node, or empty
        };
        const Kind kinds[] = {{"switch-bytes", {2}, {}},
                              {"levels-high", {0xFF, 0xFF, 0xFF, 0x7F}, {}},
                              {"levels-low", {0x01, 0x00, 0x00, 0x80}, {}},
                              {"node-values", {}, {0x07, 0x00, 0x00, 0x00}}};
        for (const Kind& k : kinds) {
            std::vector<uint8_t> bytes = fuzz::DeviceInputBytes(d.set, d.personality, d.speed);
            char name[32];
            for (int node = 0; node < 24; ++node) {
                if (!k.node.empty()) {
                    std::snprintf(name, sizeof(name), "Unit%02d_", node);
                    fuzz::AppendChunk(bytes, fuzz::kSavedValue,
                                      fuzz::SavedValueBytes({false, std::u16string(name, name + std::strlen(name)),
                                                             REG_BINARY, k.node}));
                    continue;
                }
                for (int channel = 0; channel < 3; ++channel) {
                    std::snprintf(name, sizeof(name), "Unit%02d_%2d_%d", node, 0, channel);
                    fuzz::AppendChunk(bytes, fuzz::kSavedValue,
                                      fuzz::SavedValueBytes({false, std::u16string(name, name + std::strlen(name)),
                                                             REG_BINARY, k.channel}));
                }
            }
            fuzz::AppendChunk(bytes, fuzz::kSavedValue,
                              fuzz::SavedValueBytes({true, u"SelectiveSuspendEnabled", REG_DWORD, {1, 0, 0, 0}}));
            Write(folder / ("saved-" + std::string(k.name) + "-" + d.name), bytes);
        }
    }
    std::vector<uint8_t> noChip = fuzz::DeviceInputBytes(stereo.set, {}, stereo.speed);
    fuzz::AppendChunk(noChip, fuzz::kString, {0x50, 2, 3});
    Write(folder / "empty-chip-string", noChip);
}

// One request: the set's index, the bytes after the GUID, the value size and its bytes (zeros
// past those given).
void Request(std::vector<uint8_t>& out, uint8_t set, const std::vector<uint8_t>& tail, uint16_t valueSize,
             const std::vector<uint8_t>& value = {}) {
    out.push_back(set);
    out.push_back(static_cast<uint8_t>(tail.size()));
    out.push_back(static_cast<uint8_t>(valueSize));
    out.push_back(static_cast<uint8_t>(valueSize >> 8));
    out.insert(out.end(), tail.begin(), tail.end());
    // The reader takes valueSize bytes of value: the rest is zeros.
    std::vector<uint8_t> whole = value;
    whole.resize(valueSize);
    out.insert(out.end(), whole.begin(), whole.end());
}

// A step of the property target: a request (step byte 0, then the request).
void Step(std::vector<uint8_t>& out, uint8_t set, const std::vector<uint8_t>& tail, uint16_t valueSize,
          const std::vector<uint8_t>& value = {}) {
    out.push_back(0);
    Request(out, set, tail, valueSize, value);
}

// A step of the property target that queues the device's next answers to class requests: each
// its kind and data.
void ClassAnswers(std::vector<uint8_t>& out, const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& answers) {
    out.insert(out.end(), {3, 4, static_cast<uint8_t>(answers.size())});
    for (const auto& [kind, data] : answers) {
        out.push_back(kind);
        out.push_back(static_cast<uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
}

std::vector<uint8_t> NodeTail(uint32_t id, uint32_t verb, uint32_t node, uint32_t channel) {
    std::vector<uint8_t> tail;
    Word(tail, id);
    Word(tail, verb | KSPROPERTY_TYPE_TOPOLOGY);
    Word(tail, node);
    Word(tail, 0);
    Word(tail, channel);
    Word(tail, 0);
    return tail;
}

std::vector<uint8_t> PinTail(uint32_t id, uint32_t verb, uint32_t pin) {
    std::vector<uint8_t> tail;
    Word(tail, id);
    Word(tail, verb);
    Word(tail, pin);
    Word(tail, 0);
    return tail;
}

void PropertySeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const size_t devices = fuzz::PropertyDevices().size();
    // Set indexes in fuzz::PropertySets().
    enum : uint8_t { Audio, Jack, DvLevel, DvNodeInfo, DvKind13, DvEffectParams, DvKind369C, DvKind26, DvA210, Pin };
    const uint32_t audioIds[] = {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_AUDIO_MUTE,
                                 KSPROPERTY_AUDIO_BASS,        KSPROPERTY_AUDIO_MID,        KSPROPERTY_AUDIO_TREBLE,
                                 KSPROPERTY_AUDIO_AGC,         KSPROPERTY_AUDIO_LOUDNESS,   KSPROPERTY_AUDIO_DEV_SPECIFIC};
    const uint32_t verbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT};
    for (size_t d = 0; d < devices; ++d) {
        // Audio node properties over the first nodes, each verb.
        for (uint32_t verb : verbs) {
            std::vector<uint8_t> seed = {static_cast<uint8_t>(d)};
            int count = 0;
            for (uint32_t id : audioIds) {
                for (uint32_t node = 0; node < 6 && count < 60; ++node, ++count) {
                    const uint16_t size = verb == KSPROPERTY_TYPE_BASICSUPPORT ? 64 : 4;
                    Step(seed, Audio, NodeTail(id, verb, node, node % 2 == 0 ? 0 : 0xFFFFFFFF), size,
                            {0x00, 0xF0, 0xFF, 0xFF});
                }
            }
            Write(folder / ("dev" + std::to_string(d) + "-audio-" + std::to_string(verb)), seed);
        }
        // Private sets and jack descriptions.
        std::vector<uint8_t> seed = {static_cast<uint8_t>(d)};
        for (uint32_t pin = 0; pin < 5; ++pin) {
            Step(seed, Jack, PinTail(KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, pin), 64);
            Step(seed, Jack, PinTail(KSPROPERTY_JACK_DESCRIPTION2, KSPROPERTY_TYPE_GET, pin), 8);
            Step(seed, DvLevel, PinTail(kDvLevelJack, KSPROPERTY_TYPE_GET, pin), 64);
            Step(seed, DvA210, PinTail(kDvA210TerminalInfo, KSPROPERTY_TYPE_GET, pin), 32);
        }
        for (uint32_t node = 0; node < 6; ++node) {
            Step(seed, DvNodeInfo, NodeTail(kDvNodeInfoIdentity, KSPROPERTY_TYPE_GET, node, 0), 16);
            Step(seed, DvLevel, NodeTail(kDvLevelSet, KSPROPERTY_TYPE_SET, node, 0), 8, {0, 0, 0, 0, 1, 0, 0, 0});
            Step(seed, DvKind13, NodeTail(kDvKind13PinTypes, KSPROPERTY_TYPE_GET, node, 0), 64);
            Step(seed, DvKind13, NodeTail(kDvKind13CurrentPinType, KSPROPERTY_TYPE_SET, node, 0), 4, {1, 0, 0, 0});
            Step(seed, DvEffectParams, NodeTail(1, KSPROPERTY_TYPE_GET, node, 0), 64);
            Step(seed, DvKind369C, NodeTail(1, KSPROPERTY_TYPE_GET, node, 0), 64);
        }
        Step(seed, DvLevel, PinTail(kDvLevelVersion, KSPROPERTY_TYPE_GET, 0), 4);
        Step(seed, DvKind26, PinTail(1, KSPROPERTY_TYPE_GET, 0), 16);
        Step(seed, Pin, PinTail(KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET, 2), 0);
        Step(seed, Pin, PinTail(KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET, 2), 64);
        Write(folder / ("dev" + std::to_string(d) + "-private"), seed);

        // Saved values past the nodes' ranges (switch bytes of 2, levels at the top of a LONG)
        // under pin types 1 and 2, then each of the first nodes told those pin types, and their
        // values read.
        for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{2}, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F}}) {
            std::vector<uint8_t> pinTypes = {static_cast<uint8_t>(d)};
            for (uint32_t type : {1u, 2u}) {
                for (int node = 0; node < 16; ++node) {
                    for (int channel = 0; channel < 2; ++channel) {
                        char name[32];
                        const int length = std::snprintf(name, sizeof(name), "Unit%02d_%2u_%d", node,
                                                         static_cast<unsigned>(type), channel);
                        pinTypes.insert(pinTypes.end(), {0xF8, 0, static_cast<uint8_t>(length)});
                        pinTypes.insert(pinTypes.end(), name, name + length);
                        pinTypes.insert(pinTypes.end(), {0, static_cast<uint8_t>(bad.size())});
                        pinTypes.insert(pinTypes.end(), bad.begin(), bad.end());
                    }
                }
                for (uint32_t node = 0; node < 12; ++node) {
                    Step(pinTypes, DvKind13, NodeTail(kDvKind13CurrentPinType, KSPROPERTY_TYPE_SET, node, 0), 4,
                         {static_cast<uint8_t>(type), 0, 0, 0});
                }
                for (uint32_t node = 0; node < 12; ++node) {
                    Step(pinTypes, Audio, NodeTail(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, node, 0), 4);
                    Step(pinTypes, Audio, NodeTail(KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, node, 1), 4);
                }
            }
            Write(folder / ("dev" + std::to_string(d) + "-saved-at-pin-type-" + std::to_string(bad.size())), pinTypes);
        }

        // The device answering at run time: reads of the first nodes' values and ranges answered
        // short, stalled and out of range, writes stalled, each followed by a read.
        const uint32_t controls[] = {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_AUDIO_BASS};
        for (uint32_t id : controls) {
            std::vector<uint8_t> answers = {static_cast<uint8_t>(d)};
            for (uint32_t node = 0; node < 8; ++node) {
                const uint32_t channel = node % 2 == 0 ? 0 : 1;
                ClassAnswers(answers, {{3, {1}}, {1, {}}, {4, {}}});
                for (int i = 0; i < 3; ++i) {
                    Step(answers, Audio, NodeTail(id, KSPROPERTY_TYPE_GET, node, channel), 4);
                }
                ClassAnswers(answers, {{4, {}}, {4, {}}, {4, {}}, {3, {0}}});
                Step(answers, Audio, NodeTail(id, KSPROPERTY_TYPE_BASICSUPPORT, node, channel), 64);
                Step(answers, Audio, NodeTail(id, KSPROPERTY_TYPE_BASICSUPPORT, node, channel), 64);
                ClassAnswers(answers, {{1, {}}});
                Step(answers, Audio, NodeTail(id, KSPROPERTY_TYPE_SET, node, channel), 4, {0x00, 0xF0, 0xFF, 0xFF});
                Step(answers, Audio, NodeTail(id, KSPROPERTY_TYPE_GET, node, channel), 4);
            }
            Write(folder / ("dev" + std::to_string(d) + "-answers-" + std::to_string(id)), answers);
        }
        // Interrupts of the control interface whose reads the device answers short, stalled or
        // out of range: UAC 1.0 status words for terminal 1 and unit 2, UAC 2.0 messages for the
        // volume of unit 2 channel 1, the connector of terminal 3 and the volume of unit 10.
        const bool uac2 = fuzz::PropertyDevices()[d].name.rfind("uac2-", 0) == 0;
        const std::vector<std::vector<uint8_t>> interrupts =
            uac2 ? std::vector<std::vector<uint8_t>>{{0x00, 0x01, 0x01, 0x02, 0x00, 0x02},
                                                     {0x00, 0x01, 0x00, 0x02, 0x00, 0x03},
                                                     {0x00, 0x01, 0x01, 0x02, 0x00, 0x0A}}
                 : std::vector<std::vector<uint8_t>>{{0x80, 0x01}, {0xC0, 0x02}};
        std::vector<uint8_t> interrupt = {static_cast<uint8_t>(d)};
        for (uint8_t kind : {3, 1, 4, 0}) {
            for (const std::vector<uint8_t>& message : interrupts) {
                ClassAnswers(interrupt, {{kind, {1}}, {kind, {1}}, {kind, {0}}, {kind, {0}}});
                interrupt.insert(interrupt.end(), {3, 1, 0, static_cast<uint8_t>(message.size())});
                interrupt.insert(interrupt.end(), message.begin(), message.end());
                Step(interrupt, Audio, NodeTail(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 2, 0), 4);
            }
        }
        Write(folder / ("dev" + std::to_string(d) + "-interrupt-answers"), interrupt);
    }
}

template <typename T> std::vector<uint8_t> BytesOf(const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    return {bytes, bytes + sizeof(T)};
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void Half(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

KSDATAFORMAT_WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, WORD bits, ULONG rate) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    f.DataFormat.FormatSize = sizeof(f);
    f.DataFormat.SampleSize = channels * bits / 8;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatExt.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * channels * bits / 8,
                              static_cast<WORD>(channels * bits / 8), bits, 22};
    f.WaveFormatExt.Samples.wValidBitsPerSample = bits;
    f.WaveFormatExt.dwChannelMask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0x63F;
    f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

KSDATARANGE_AUDIO PcmRange() {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(r);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = 8;
    r.MinimumBitsPerSample = 8;
    r.MaximumBitsPerSample = 32;
    r.MinimumSampleFrequency = 8000;
    r.MaximumSampleFrequency = 192000;
    return r;
}

// A stream of each pin of the engine run to steady running, through dropped and late packets, a
// failed transfer and the recovery after it, pause, restart and stop; capture with short packets
// and the interrupts of the control interface.
void StreamSeeds(const std::filesystem::path& folder, size_t device, uint8_t engine, bool uac2) {
    for (uint8_t pin = 0; pin < 2; ++pin) {
        std::vector<uint8_t> seed = {static_cast<uint8_t>(device), engine};
        // Stream: the pin, 2 channels, 16 bits, 48 kHz, notifications 0 or 1, a 21 ms buffer.
        seed.insert(seed.end(), {8, pin, 2, 1, 6, static_cast<uint8_t>(pin), 20});
        seed.insert(seed.end(), {6, 100, 6, 100});
        // Every third packet late, one not accessed, IN packets short.
        seed.insert(seed.end(), {9, 0, 4, 0});
        Half(seed, 0xFFFF);
        seed.push_back(9); // ISO_NOT_ACCESSED_LATE
        Half(seed, 0);
        seed.push_back(5); // NOT_ACCESSED
        Half(seed, 0xFFFF);
        seed.push_back(0);
        Half(seed, 2);
        seed.insert(seed.end(), {6, 60, 9, 0, 0, 6, 20});
        // A stalled transfer and the recovery.
        seed.insert(seed.end(), {9, 2, 0, 0, 6, 127, 6, 100});
        // Feedback values around the nominal one and odd ones, then a clock 40 Hz fast.
        seed.insert(seed.end(), {9, 3, 0, 4});
        for (uint32_t v : {0x000C0000u, 0x000C0100u, 0u, 0xFFFFFFFFu}) {
            Word(seed, v);
        }
        seed.insert(seed.end(), {6, 30, 9, 3, 0, 0, 40, 6, 30});
        // On the control interface's endpoint (the first interrupt endpoint): UAC 1.0 status
        // words for terminal 1 and unit 2; UAC 2.0 messages (interface 0) for the volume of unit
        // 2 channel 1, the connector of terminal 3 and the volume of unit 10 channel 1.
        if (uac2) {
            seed.insert(seed.end(), {9, 1, 0, 6, 0x00, 0x01, 0x01, 0x02, 0x00, 0x02, 9, 1, 0, 6, 0x00, 0x01, 0x00,
                                     0x02, 0x00, 0x03, 9, 1, 0, 6, 0x00, 0x01, 0x01, 0x02, 0x00, 0x0A, 6, 20});
        } else {
            seed.insert(seed.end(), {9, 1, 0, 2, 0x80, 0x01, 9, 1, 0, 2, 0xC0, 0x02, 6, 20});
        }
        // The interrupt's reads answered short, stalled and out of range at run time.
        seed.insert(seed.end(), {9, 4, 3, 3, 1, 1, 1, 0, 4, 0, 9, 1, 0, 2, 0x80, 0x01, 6, 20});
        // Pause, run again, stop, run again.
        seed.insert(seed.end(), {4, 2, 6, 50, 4, 3, 6, 50, 4, 0, 6, 10, 4, 3, 6, 80, 4, 0});
        Write(folder / ("dev" + std::to_string(device) + "-engine" + std::to_string(engine) + "-stream" +
                        std::to_string(pin)),
              seed);
        // Mid-stream: a notification event registered and unregistered, a format set while
        // running and paused, then the device powered down and up, pulled out with the handles
        // kept, or pulled out with the client closing at once.
        for (uint8_t end = 0; end < 3; ++end) {
            std::vector<uint8_t> mid = {static_cast<uint8_t>(device), engine};
            mid.insert(mid.end(), {8, pin, 2, 1, 6, 1, 20, 6, 40, 11, 0, 6, 20, 11, 1, 6, 10, 11, 0});
            mid.insert(mid.end(), {12, 0, pin, 1, 1, 5, 4, 2, 12, 0, pin, 1, 1, 5, 12, 0, pin, 2, 1, 6, 4, 3, 6, 20});
            if (end == 0) {
                mid.insert(mid.end(), {10, 2, 6, 50, 10, 3, 6, 50, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            } else {
                mid.insert(mid.end(), {10, static_cast<uint8_t>(end - 1), 6, 30, 6, 30, 4, 0});
            }
            Write(folder / ("dev" + std::to_string(device) + "-engine" + std::to_string(engine) + "-midstream" +
                            std::to_string(pin) + "-" + std::to_string(end)),
                  mid);
        }
    }
}

// Each engine of each device: an intersection, a pin in a common format, its buffer, a run with
// positions and packets, its properties, and the way back to stop.
// The stream's rate requests answered badly (stalled, short, out of range): a stream opened over
// such an answer, a format set while running and one while stopped, then a pause and a run again
// over two of them; with 2 and with 8 channels.
void RateAnswerSeeds(const std::filesystem::path& folder, size_t device, uint8_t engine) {
    const std::vector<uint8_t> kinds[] = {{1, 0}, {3, 1, 1}, {4, 0}};
    for (size_t k = 0; k < 3; ++k) {
        auto answers = [&](std::vector<uint8_t>& seed, uint8_t count) {
            seed.insert(seed.end(), {9, 4, count});
            for (uint8_t i = 0; i < count; ++i) {
                seed.insert(seed.end(), kinds[k].begin(), kinds[k].end());
            }
        };
        for (uint8_t channels : {2, 8}) {
            std::vector<uint8_t> seed = {static_cast<uint8_t>(device), engine};
            answers(seed, 1);
            // Stream: pin 0, any bits, any rate, no notifications, a 21 ms buffer.
            seed.insert(seed.end(), {8, 0, channels, 0, 11, 0, 20, 6, 30});
            answers(seed, 1);
            seed.insert(seed.end(), {12, 0, 0, channels, 0, 5, 4, 0});
            answers(seed, 1);
            seed.insert(seed.end(), {12, 0, 0, channels, 0, 5, 4, 3, 6, 30, 4, 2});
            answers(seed, 2);
            seed.insert(seed.end(), {4, 3, 6, 30, 4, 0});
            Write(folder / ("dev" + std::to_string(device) + "-engine" + std::to_string(engine) + "-rate-answers" +
                            std::to_string(k) + "-ch" + std::to_string(channels)),
                  seed);
        }
    }
}

// Both directions at once (the other direction's filter through operation 240): a render and
// a capture stream at 48 kHz, one taken to 44.1 kHz by a format set while both run, paused and
// run again, the device powered down and up; on the ASIO headsets an ASIO client beside them
// opens, creates buffers, starts, stops, disposes and closes while the pins run.
void FullDuplexSeeds(const std::filesystem::path& folder, size_t device, uint8_t engine, bool asio) {
    constexpr uint8_t kSwap = 240, kAsioOpen = 241, kAsioRequest = 242, kAsioClose = 243;
    std::vector<uint8_t> seed = {static_cast<uint8_t>(device), engine};
    seed.insert(seed.end(), {8, 0, 2, 1, 6, 0, 20, 6, 30, kSwap, 8, 0, 2, 1, 6, 0, 20, 6, 30});
    seed.insert(seed.end(), {12, 0, 0, 2, 1, 5, 6, 30, kSwap, 6, 30, 4, 2, 6, 10, 4, 3, 6, 30});
    seed.insert(seed.end(), {10, 2, 6, 20, 10, 3, 6, 30, kSwap, 12, 0, 0, 2, 1, 6, 6, 30, 4, 0, kSwap, 4, 0});
    Write(folder / ("dev" + std::to_string(device) + "-engine" + std::to_string(engine) + "-full-duplex"), seed);
    if (!asio) {
        return;
    }
    // The table's indexes: 7 SetSampleType, 14 CreateBuffers, 16 StartStreaming (the event in its
    // first word), 17 StopStreaming, 15 DisposeBuffers.
    auto request = [](std::vector<uint8_t>& out, uint8_t code, const std::vector<uint32_t>& input, uint8_t outLength,
                      uint8_t flags = 0) {
        out.insert(out.end(), {kAsioRequest, code, static_cast<uint8_t>(input.size())});
        for (uint32_t w : input) {
            Word(out, w);
        }
        out.insert(out.end(), {outLength, flags});
    };
    std::vector<uint8_t> beside = {static_cast<uint8_t>(device), engine};
    beside.insert(beside.end(), {8, 0, 2, 1, 6, 0, 20, 6, 30, kSwap, 8, 0, 2, 1, 6, 0, 20, 6, 30, kAsioOpen, 0});
    request(beside, 7, {16}, 0);
    request(beside, 14, {0, 2, 192, 0, 0, 0, 1}, 8);
    request(beside, 16, {0}, 0, 1);
    beside.insert(beside.end(), {6, 40, kSwap, 6, 20});
    request(beside, 17, {}, 0);
    request(beside, 15, {}, 0);
    beside.insert(beside.end(), {kAsioClose, 6, 20, 4, 0, kSwap, 4, 0, kAsioOpen, 1, kAsioClose});
    Write(folder / ("dev" + std::to_string(device) + "-engine" + std::to_string(engine) + "-asio-beside"), beside);
}

void WaveSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::vector<fuzz::NamedDevice>& devices = fuzz::WaveDevices();
    const KSDATAFORMAT_WAVEFORMATEXTENSIBLE formats[] = {PcmFormat(2, 16, 48000), PcmFormat(1, 16, 48000),
                                                         PcmFormat(2, 24, 48000), PcmFormat(8, 16, 48000)};
    for (size_t d = 0; d < devices.size(); ++d) {
        for (uint8_t engine = 0; engine < 2; ++engine) {
            int f = 0;
            for (const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format : formats) {
                std::vector<uint8_t> seed = {static_cast<uint8_t>(d), engine};
                seed.insert(seed.end(), {2, 0, 1});
                Half(seed, 1024);
                const std::vector<uint8_t> range = BytesOf(PcmRange());
                Half(seed, static_cast<uint16_t>(range.size()));
                Append(seed, range);
                seed.insert(seed.end(), {3, 0});
                const std::vector<uint8_t> bytes = BytesOf(format);
                Half(seed, static_cast<uint16_t>(bytes.size()));
                Append(seed, bytes);
                seed.insert(seed.end(), {5, static_cast<uint8_t>(f % 2 == 0 ? 0 : 2)});
                Word(seed, 19200);
                seed.insert(seed.end(), {4, 3, 6, 10, 6, 20, 7});
                Word(seed, 0);
                Word(seed, 0);
                Word(seed, 0);
                seed.push_back(6);
                seed.push_back(30);
                // Pin property: the audio position (Audio set, id 0 ... as a KSPROPERTY).
                seed.push_back(1);
                std::vector<uint8_t> tail;
                Word(tail, KSPROPERTY_AUDIO_POSITION);
                Word(tail, KSPROPERTY_TYPE_GET);
                Request(seed, 0, tail, 16);
                // Filter property: the engine information.
                seed.push_back(0);
                tail.clear();
                Word(tail, kDvLevelEngineInfo);
                Word(tail, KSPROPERTY_TYPE_GET);
                Request(seed, 2, tail, 64);
                seed.insert(seed.end(), {4, 2, 4, 0});
                Write(folder / ("dev" + std::to_string(d) + "-engine" + std::to_string(engine) + "-format" +
                                std::to_string(f++)),
                      seed);
            }
            StreamSeeds(folder, d, engine, devices[d].name.rfind("uac2-", 0) == 0);
            RateAnswerSeeds(folder, d, engine);
        }
        FullDuplexSeeds(folder, d, 0, devices[d].name == "uac1-asio" || devices[d].name == "uac2-asio");
    }
}

// One ASIO request of the asio_request target: file 0 of the first process, the code's index in
// the target's table, the input and the output length; flags bit 0 puts an event handle first.
void AsioRequest(std::vector<uint8_t>& seed, uint8_t code, const std::vector<uint32_t>& input, uint16_t outLength,
                 uint8_t flags = 0) {
    seed.insert(seed.end(), {0, 0, 0, code});
    Half(seed, static_cast<uint16_t>(4 * input.size()));
    Half(seed, outLength);
    seed.push_back(flags);
    for (uint32_t w : input) {
        Word(seed, w);
    }
}

// Each ASIO request on each device, alone after an open; then streaming sequences: buffers
// created, started and stopped, disposed while running, a stop kept pending in D3 and what ends it,
// a second process with the file, the owner's process ending while the second holds it, and the
// size queries.
void AsioSeeds(const std::filesystem::path& folder) {
    // ASIOSTInt16LSB: offered by both headsets, and one the UAC 2.0 one creates buffers in (its
    // current type at start is not).
    constexpr uint32_t kSampleType = 16;
    std::filesystem::create_directories(folder);
    struct One {
        const char* name;
        uint8_t code; // index in the target's table
        std::vector<uint32_t> input;
        uint16_t out;
        uint8_t flags;
    };
    const One requests[] = {
        {"driver-name", 0, {}, 64, 0},   {"channels", 1, {}, 16, 0},         {"channel-info", 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 52, 0},
        {"sample-types", 3, {}, 0, 0},   {"latency-table", 4, {}, 40, 0},    {"notify-event", 5, {0}, 0, 1},
        {"owned-flag", 6, {}, 4, 0},     {"sample-type", 7, {17}, 0, 0},     {"latency", 8, {6}, 8, 0},
        {"latencies", 9, {}, 8, 0},      {"sample-rate", 10, {}, 4, 0},      {"can-rate", 11, {44100}, 0, 0},
        {"set-rate", 12, {44100}, 0, 0}, {"buffer-size", 13, {}, 16, 0},     {"create", 14, {0, 2, 192, 0, 0, 0, 1}, 8, 0},
        {"dispose", 15, {}, 0, 0},       {"start", 16, {0}, 0, 1},           {"stop", 17, {}, 0, 0},
        {"release-event", 18, {}, 0, 0}, {"can-set-mode", 19, {1}, 0, 0},    {"set-mode", 20, {1}, 0, 0},
        {"mode", 21, {}, 4, 0},
    };
    for (uint8_t device = 0; device < 2; ++device) {
        const std::string prefix = "dev" + std::to_string(device) + "-";
        for (const One& r : requests) {
            std::vector<uint8_t> seed = {device, 1, 0};
            AsioRequest(seed, r.code, r.input, r.out, r.flags);
            Write(folder / (prefix + r.name), seed);
        }
        // Open, latency, buffers for two outputs and the input, start, run, stop, dispose, close.
        std::vector<uint8_t> stream = {device, 1, 0};
        AsioRequest(stream, 7, {kSampleType}, 0);
        AsioRequest(stream, 8, {0}, 8);
        AsioRequest(stream, 14, {0, 3, 192, 0, 0, 0, 1, 1, 0}, 8);
        AsioRequest(stream, 16, {0}, 0, 1);
        stream.insert(stream.end(), {3, 30});
        AsioRequest(stream, 17, {}, 0);
        AsioRequest(stream, 15, {}, 0);
        stream.insert(stream.end(), {2, 0});
        Write(folder / (prefix + "stream"), stream);
        // Disposed while running, then a new set.
        std::vector<uint8_t> dispose = {device, 1, 0};
        AsioRequest(dispose, 7, {kSampleType}, 0);
        AsioRequest(dispose, 14, {0, 2, 192, 0, 0, 0, 1}, 8);
        AsioRequest(dispose, 16, {0}, 0, 1);
        dispose.insert(dispose.end(), {3, 20});
        AsioRequest(dispose, 15, {}, 0);
        AsioRequest(dispose, 14, {0, 1, 48, 0, 0}, 8);
        AsioRequest(dispose, 16, {0}, 0, 1);
        dispose.insert(dispose.end(), {3, 10, 2, 0});
        Write(folder / (prefix + "dispose-running"), dispose);
        // A stop kept in D3: cancelled, then another ended by D0, a third by the cleanup.
        std::vector<uint8_t> pending = {device, 1, 0};
        AsioRequest(pending, 7, {kSampleType}, 0);
        AsioRequest(pending, 14, {0, 2, 192, 0, 0, 0, 1}, 8);
        AsioRequest(pending, 16, {0}, 0, 1);
        pending.insert(pending.end(), {3, 10, 4, 1});
        AsioRequest(pending, 17, {}, 0);
        pending.insert(pending.end(), {5, 4, 0});
        AsioRequest(pending, 17, {}, 0);
        pending.insert(pending.end(), {4, 1});
        AsioRequest(pending, 17, {}, 0);
        AsioRequest(pending, 17, {}, 0);
        pending.insert(pending.end(), {3, 10, 2, 0});
        Write(folder / (prefix + "pending-stop"), pending);
        // The second process with the file: its buffer requests, then its buffers, cleaned up by
        // the first.
        std::vector<uint8_t> shared = {device, 1, 0, 6, 0};
        AsioRequest(shared, 7, {kSampleType}, 0);
        AsioRequest(shared, 14, {0, 2, 192, 0, 0, 0, 1}, 8);
        shared.insert(shared.end(), {0, 0, 1, 16, 4, 0, 0, 0, 1, 0, 0, 0, 0});
        shared.insert(shared.end(), {0, 0, 1, 15, 0, 0, 0, 0, 0});
        AsioRequest(shared, 15, {}, 0);
        shared.insert(shared.end(), {0, 0, 1, 14, 28, 0, 8, 0, 0});
        for (uint32_t w : {0u, 2u, 192u, 0u, 0u, 0u, 1u}) {
            Word(shared, w);
        }
        shared.insert(shared.end(), {0, 0, 1, 16, 4, 0, 0, 0, 1, 0, 0, 0, 0, 3, 20, 2, 0});
        Write(folder / (prefix + "second-process"), shared);
        // The owner of running buffers ends while the second process holds the file: the second
        // one's stop and dispose are refused, its close releases buffers whose views went.
        std::vector<uint8_t> exits = {device, 1, 0, 6, 0};
        AsioRequest(exits, 7, {kSampleType}, 0);
        AsioRequest(exits, 14, {0, 2, 192, 0, 0, 0, 1}, 8);
        AsioRequest(exits, 16, {0}, 0, 1);
        exits.insert(exits.end(), {3, 10, 7, 0, 3, 10});
        exits.insert(exits.end(), {0, 0, 1, 17, 0, 0, 0, 0, 0});
        exits.insert(exits.end(), {0, 0, 1, 15, 0, 0, 0, 0, 0, 2, 0});
        Write(folder / (prefix + "owner-exits"), exits);
        // Buffers streaming while the device misbehaves: late, damaged and short packets, a
        // stalled transfer, feedback values off and odd, an interrupt whose reads are answered
        // short, stalled and out of range; then stop, dispose and close.
        const bool uac2 = device == 1;
        std::vector<uint8_t> faults = {device, 1, 0};
        AsioRequest(faults, 7, {kSampleType}, 0);
        AsioRequest(faults, 14, {0, 3, 960, 0, 0, 0, 1, 1, 0}, 8);
        AsioRequest(faults, 16, {0}, 0, 1);
        faults.insert(faults.end(), {3, 20, 8, 0, 3, 9});
        Half(faults, 0xFFFF);
        faults.push_back(1); // CRC
        Half(faults, 0);
        faults.push_back(0);
        Half(faults, 2);
        faults.insert(faults.end(), {3, 30, 8, 0, 0, 8, 2, 0, 0, 3, 20, 8, 2, 1, 12, 3, 30});
        faults.insert(faults.end(), {8, 3, 1, 3});
        for (uint32_t v : {uac2 ? 0x00060000u : 0x000C0000u, 0x00100000u, 0u}) {
            Word(faults, v);
        }
        faults.insert(faults.end(), {3, 30, 8, 4, 3, 3, 1, 1, 1, 0, 4, 0});
        if (uac2) {
            faults.insert(faults.end(), {8, 1, 0, 6, 0x00, 0x01, 0x01, 0x02, 0x00, 0x02});
        } else {
            faults.insert(faults.end(), {8, 1, 0, 2, 0x80, 0x02});
        }
        faults.insert(faults.end(), {3, 30});
        AsioRequest(faults, 17, {}, 0);
        AsioRequest(faults, 15, {}, 0);
        faults.insert(faults.end(), {2, 0});
        Write(folder / (prefix + "faults-while-streaming"), faults);
        // Pulled out while streaming: the clients' requests after it, then their close; with
        // the clients closing at once; and with a stop kept in D3, which the removal ends.
        for (int way = 0; way < 3; ++way) {
            std::vector<uint8_t> out = {device, 1, 0};
            AsioRequest(out, 7, {kSampleType}, 0);
            AsioRequest(out, 14, {0, 2, 960, 0, 0, 0, 1}, 8);
            AsioRequest(out, 16, {0}, 0, 1);
            out.insert(out.end(), {3, 30});
            if (way == 2) {
                out.insert(out.end(), {4, 1});
                AsioRequest(out, 17, {}, 0);
            }
            out.insert(out.end(), {9, static_cast<uint8_t>(way == 1 ? 1 : 0), 3, 20});
            AsioRequest(out, 17, {}, 0);
            AsioRequest(out, 16, {0}, 0, 1);
            AsioRequest(out, 15, {}, 0);
            out.insert(out.end(), {4, 0, 3, 10, 2, 0});
            static const char* const names[] = {"pulled-out-streaming", "pulled-out-closing", "pulled-out-stop-kept"};
            Write(folder / (prefix + names[way]), out);
        }
        // The size queries without an output buffer and with one byte.
        std::vector<uint8_t> sizes = {device, 1, 0};
        for (uint8_t code : {0, 3, 4, 6}) {
            AsioRequest(sizes, code, {}, 0);
            AsioRequest(sizes, code, {}, 1);
        }
        Write(folder / (prefix + "size-queries"), sizes);
        // Files opened on each name the create may carry (file 0 of name n: 3 * n), a request
        // and a close on each; the names that are no client's reach port class.
        std::vector<uint8_t> names = {device};
        for (uint8_t name = 0; name < 6; ++name) {
            names.insert(names.end(), {1, static_cast<uint8_t>(3 * name)});
            AsioRequest(names, 10, {}, 4);
            names.insert(names.end(), {2, 0});
        }
        Write(folder / (prefix + "file-names"), names);
        // The rest of PnP and power while a stream runs: D1 and D2 and back, a query-remove
        // cancelled, a query-stop cancelled, then a stop and a start after it, the client's
        // requests after each.
        constexpr uint8_t kPnp = 240;
        std::vector<uint8_t> pnp = {device, 1, 0};
        AsioRequest(pnp, 7, {kSampleType}, 0);
        AsioRequest(pnp, 14, {0, 2, 192, 0, 0, 0, 1}, 8);
        AsioRequest(pnp, 16, {0}, 0, 1);
        pnp.insert(pnp.end(), {3, 20, kPnp + 6, 3, 10, 4, 0, 3, 10, kPnp + 7, 3, 10, 4, 0, 3, 10});
        pnp.insert(pnp.end(), {kPnp + 4, 3, 10, kPnp + 5, 3, 10, kPnp + 0, kPnp + 2, 3, 10});
        AsioRequest(pnp, 17, {}, 0);
        pnp.insert(pnp.end(), {kPnp + 0, kPnp + 1, 3, 10});
        AsioRequest(pnp, 16, {0}, 0, 1);
        pnp.insert(pnp.end(), {kPnp + 3, 3, 10});
        AsioRequest(pnp, 16, {0}, 0, 1);
        pnp.insert(pnp.end(), {3, 20});
        AsioRequest(pnp, 17, {}, 0);
        AsioRequest(pnp, 15, {}, 0);
        pnp.insert(pnp.end(), {2, 0});
        Write(folder / (prefix + "pnp-and-power"), pnp);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    DeviceSeeds(folder / "device_start");
    PropertySeeds(folder / "topology_property");
    WaveSeeds(folder / "wavert_pin");
    AsioSeeds(folder / "asio_request");
    return 0;
}
