// Playing and recording through the driver's WaveRT pins, as the audio engine streams: a cyclic
// buffer written ahead of (or read behind) the position, on the virtual clock or in real time.
#pragma once

#include "host_session.h"
#include "reception.h"

#include <optional>
#include <string>
#include <vector>

namespace tlvhost {

struct StreamFormat {
    ULONG rate = 0;
    ULONG bits = 0;     // valid bits of a sample
    ULONG channels = 0;
    ULONG container = 0; // bits of a sample's container; 0: the valid bits rounded up to bytes
    ULONG ContainerBits() const { return container != 0 ? container : (bits + 7) / 8 * 8; }
    ULONG ContainerBytes() const { return ContainerBits() / 8; }
};
// "RATE:BITS:CHANNELS", or "RATE:BITS/CONTAINER:CHANNELS" for samples in wider containers
// (48000:24/32:8: 24-bit samples in 4-byte containers).
StreamFormat ParseFormat(const std::string& text);
// The same text for a format.
std::string FormatText(const StreamFormat& format);

// WAV files and samples, shared by the WaveRT and the ASIO streams.
struct WavData {
    StreamFormat format;
    std::vector<LONG> samples; // interleaved, `format.bits` significant bits
};
WavData ReadWav(const std::string& path);
// Writes interleaved samples of `bits` significant bits; the file appears only when complete. A
// container wider than the bits (24 in 32) is written as WAVE_FORMAT_EXTENSIBLE with its valid bits.
void WriteWav(const std::string& path, const std::vector<LONG>& samples, ULONG channels, ULONG rate, ULONG bits,
              ULONG containerBits = 0);
LONG ReadSample(const BYTE* p, ULONG bytes);
void PutSample(BYTE* p, LONG value, ULONG bytes);
// What the simulated microphone produces: "sine" or "ramp".
usbsim::Signal ParseSignal(const std::string& name);

// What the bus did with the packets of the endpoints, as one sentence, and whether it lost any.
usbsim::PacketCounts CountsOf(Session& session, const std::vector<Endpoint>& endpoints);
std::string PacketText(const usbsim::PacketCounts& counts);
bool LostPackets(const usbsim::PacketCounts& counts);

// What each device channel should carry of a client stream of `bits`-bit samples, in the
// device's LSB, after the engine's mapping (a fold where the stream folds), for CheckReception.
ReceptionReference DeviceReference(const std::vector<LONG>& samples, ULONG clientChannels, ULONG bits,
                                   ULONG deviceChannels, ULONG deviceBits);
// A sink's samples, interleaved.
std::vector<int32_t> DeviceFrames(const usbsim::UacHeadset::Sink& sink);

// The steps of a recording of the microphone's ramp (each sample the one before plus one,
// `bits` bits, interleaved), its frame index in the signal; `gaps` where the position said frames
// were written over.
SignalSteps RampSteps(const std::vector<LONG>& samples, ULONG channels, ULONG bits, const std::vector<PositionGap>& gaps);

// Writes what the device received on a render endpoint as a WAV file; false without PCM frames.
bool WriteDeviceWav(const std::string& path, const usbsim::UacHeadset::Sink& sink, const StreamFormat& format);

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
