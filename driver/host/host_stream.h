// Playing and recording through the driver's WaveRT pins, as the audio engine streams: a cyclic
// buffer written ahead of (or read behind) the position, on the virtual clock or in real time.
#pragma once

#include "host_session.h"

#include <optional>
#include <string>
#include <vector>

namespace tlvhost {

struct StreamFormat {
    ULONG rate = 0;
    ULONG bits = 0;
    ULONG channels = 0;
};
// "RATE:BITS:CHANNELS".
StreamFormat ParseFormat(const std::string& text);

// WAV files and samples, shared by the WaveRT and the ASIO streams.
struct WavData {
    StreamFormat format;
    std::vector<LONG> samples; // interleaved, `format.bits` significant bits
};
WavData ReadWav(const std::string& path);
// Writes interleaved samples of `bits` significant bits; the file appears only when complete.
void WriteWav(const std::string& path, const std::vector<LONG>& samples, ULONG channels, ULONG rate, ULONG bits);
LONG ReadSample(const BYTE* p, ULONG bytes);
void PutSample(BYTE* p, LONG value, ULONG bytes);
// What the simulated microphone produces: "sine" or "ramp".
usbsim::Signal ParseSignal(const std::string& name);

// What the bus did with the packets of the endpoints, as one sentence, and whether it lost any.
usbsim::PacketCounts CountsOf(Session& session, const std::vector<Endpoint>& endpoints);
std::string PacketText(const usbsim::PacketCounts& counts);
bool LostPackets(const usbsim::PacketCounts& counts);

// Writes what the device received on a render endpoint as a WAV file; false without PCM frames.
bool WriteDeviceWav(const std::string& path, const usbsim::UacHeadset::Sink& sink, ULONG rate);

// What a stream printed, and whether it lost audio on the way (the summary then says where).
struct StreamReport {
    std::string summary;
    bool lost = false;
};

struct PlayOptions {
    std::string input;
    ULONG pin = 0;
    std::optional<StreamFormat> format;
    bool fast = false;
    std::string deviceOut;
};
StreamReport Play(Session& session, const PlayOptions& options);

struct RecordOptions {
    std::string output;
    double seconds = 0;
    ULONG pin = 0;
    std::optional<StreamFormat> format;
    std::string signal = "sine";
    bool fast = false;
};
StreamReport Record(Session& session, const RecordOptions& options);

} // namespace tlvhost
