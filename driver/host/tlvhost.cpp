// tlvhost: runs the driver on a simulated headset from the command line, as the PnP manager and
// the audio engine would - topology, node controls, playback and capture.
#include "host_asio.h"
#include "host_session.h"
#include "host_stream.h"
#include "host_topology.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

using namespace tlvhost;

namespace {

// The exit codes, as the help lists them.
struct ExitCode {
    int code;
    const char* meaning;
};
constexpr int kDone = 0;
constexpr int kError = 1;
constexpr int kCommandLineError = 2;
constexpr int kLostAudio = 3;
// The help text is built by walking this table, while main returns the constants directly. A new
// exit code therefore needs both a constant and a row here, or it is returned without being
// listed.
constexpr ExitCode kExitCodes[] = {
    {kDone, "done"},
    {kError, "an error, told in one line"},
    {kCommandLineError, "a command-line error (a missing, extra or malformed argument)"},
    {kLostAudio, "a stream ran but lost audio: frames lost or repeated on the way (its summary says where; "
                 "frames that arrived with other values are named there but are no loss)"},
};

// Walks kExitCodes and adds one indented line per row, such as "  2  a command-line error ...", so
// the codes in the help are the ones main returns.
std::string HelpFooter() {
    std::string text = "Each run starts the device afresh: what set changes is gone at the next run (play --set "
                       "applies settings to the stream of that run).\nExit codes:";
    for (const ExitCode& e : kExitCodes) {
        text += "\n  " + std::to_string(e.code) + "  " + e.meaning;
    }
    return text;
}

// The real-time clock for the length of a stream that does not run on the virtual clock.
class ClockMode {
public:
    // Sets the clock in both cases: false selects the virtual clock explicitly instead of relying
    // on the mode left behind. Callers pass the negated --fast flag.
    explicit ClockMode(bool realTime) : realTime_(realTime) { kmodel::SetRealTimeClock(realTime_); }
    ~ClockMode() {
        // Runs when the stream's block is left, also when the stream call throws Failure, so the
        // clock is virtual again before the Session declared outside that block is destroyed.
        if (realTime_) {
            kmodel::SetRealTimeClock(false);
        }
    }

private:
    bool realTime_;
};

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"tlvhost: runs the TLV417HS driver on a simulated USB headset, as the PnP manager and the "
                 "audio engine drive it."};
    // Exactly one subcommand per run. The code below relies on it: subcommands share variables,
    // and the chain of parsed() tests takes a single branch.
    app.require_subcommand(1);
    // Lets the device options also stand after the subcommand, as in "play in.wav --fast
    // --drop-packets 100". Subcommands take this setting over when they are created, so it has to
    // come before the add_subcommand calls.
    app.fallthrough();
    DeviceChoice choice;
    auto* device = app.add_option("--device", choice.readyName, "a ready-made headset (tlvhost devices lists them)");
    app.add_option("--descriptors", choice.descriptorFile,
                   "a raw descriptor set: the 18-byte device descriptor, then the whole configuration")
        ->excludes(device);
    app.add_flag("--no-chip-string", choice.noChipString, "the device answers no chip string");
    // Joins the file names of the high-speed sets with ", " (no separator before the first) for
    // the --high-speed help. Taking them from RealDevices keeps the help in step with that list.
    std::string highSpeedSets;
    for (const usbsim::ready::RealDevice& real : usbsim::ready::RealDevices()) {
        if (real.speed == usbsim::Speed::High) {
            highSpeedSets += std::string(highSpeedSets.empty() ? "" : ", ") + real.file;
        }
    }
    // The pointer is kept so that --full-speed can exclude this flag: giving both is a parse
    // error, and giving neither is the third case the help describes.
    auto* highSpeed = app.add_flag(
        "--high-speed", choice.highSpeed,
        "the device runs at high speed. Without --high-speed or --full-speed the known real sets " + highSpeedSets +
            " run at high speed, the other known sets and any other descriptor file at full speed, a ready-made "
            "headset at the speed tlvhost devices gives");
    app.add_flag("--full-speed", choice.fullSpeed, "the device runs at full speed")->excludes(highSpeed);
    app.add_option("--drop-packets", choice.dropEvery,
                   "the bus drops every Nth isochronous packet, as a faulty link would");
    app.add_option("--clock-offset", choice.clockOffset,
                   "the device's clock runs HZ off the stream rate: its feedback asks for more or fewer frames");
    app.footer(HelpFooter());

    auto* devices = app.add_subcommand("devices", "lists the ready-made headsets");

    bool json = false;
    auto* topology = app.add_subcommand("topology", "filters, pins, nodes and connections");
    topology->add_flag("--json", json, "as JSON");

    // One request serves both get and set. Binding both subcommands to the same variables is
    // possible because only one of them can be parsed in a run.
    NodeRequest node;
    std::string channel;
    std::string value, param;
    auto* get = app.add_subcommand("get", "reads a node property of every channel (or of --channel)");
    auto* set = app.add_subcommand("set", "sets a node property of every channel (or of --channel), for this run");
    for (CLI::App* c : {get, set}) {
        c->add_option("FILTER", node.filter, "a filter name, as topology prints it")->required();
        c->add_option("NODE", node.node, "a node index or name (jack: a pin index)")->required();
        c->add_option("PROPERTY", node.property,
                      "volume (dB), mute, bass (dB), treble (dB), agc, mux, jack, effect (an effect's switch), "
                      "param (an effect's parameter)")
            ->required();
        c->add_option("--channel", channel, "one channel");
        c->add_option("--param", param, "param: the parameter's index or name, as topology shows it");
    }
    // Added to set alone and after the loop, because positionals are filled in the order they are
    // added: FILTER NODE PROPERTY VALUE.
    set->add_option("VALUE", value, "in the units topology shows")->required();

    PlayOptions play;
    std::string playFormat;
    auto* playCommand = app.add_subcommand("play", "plays a WAV file through a render pin");
    playCommand->add_option("IN", play.input, "a 16, 24 or 32-bit PCM WAV file (also 24 bits in 32-bit WAVE_FORMAT_EXTENSIBLE containers)")->required();
    // Pins are read as text and converted by ParseIndex after parsing. An empty string means the
    // option was not given, and the pin in the options struct is then left as it was.
    std::string playPin, recordPin;
    playCommand->add_option("--pin", playPin, "the render pin, numbered as topology shows [play --pin N]");
    playCommand->add_option("--format", playFormat, "RATE:BITS[/CONTAINER]:CHANNELS of the stream (default: the file's)");
    playCommand->add_flag("--fast", play.fast, "on the virtual clock, as fast as it runs");
    playCommand->add_option("--device-out", play.deviceOut, "writes what the device received as a WAV file");
    std::vector<std::string> playSettings;
    playCommand->add_option("--set", playSettings,
                            "FILTER:NODE:PROPERTY[:PARAM]=VALUE, as tlvhost set takes them, before the stream starts "
                            "(e.g. GlobalTopo:2:param:mode=1)");

    RecordOptions record;
    std::string recordFormat;
    auto* recordCommand = app.add_subcommand("record", "records from a capture pin");
    recordCommand->add_option("OUT", record.output, "the WAV file to write")->required();
    recordCommand->add_option("--seconds", record.seconds, "how long")->required();
    recordCommand->add_option("--pin", recordPin, "the capture pin, numbered as topology shows [record --pin N]");
    recordCommand->add_option("--format", recordFormat, "RATE:BITS[/CONTAINER]:CHANNELS, 48000:24/32:8 for 24-bit samples in 4 bytes (default: from the pin's first range)");
    recordCommand->add_option("--signal", record.signal, "what the simulated microphone produces: sine or ramp");
    recordCommand->add_flag("--fast", record.fast, "on the virtual clock, as fast as it runs");

    AsioPlayOptions asioPlay;
    // Held apart from the options struct and copied there only when --latency was given, so that
    // leaving it out differs from asking for 0 ms.
    double playLatency = 0;
    auto* asioPlayCommand = app.add_subcommand("asio-play", "plays a WAV file as a low-latency ASIO client");
    asioPlayCommand->add_option("IN", asioPlay.input, "a 16, 24 or 32-bit PCM WAV file")->required();
    asioPlayCommand->add_option("--latency", playLatency, "the buffer in ms (the driver's nearest latency at least as long)");
    asioPlayCommand->add_flag("--fast", asioPlay.fast, "on the virtual clock, as fast as it runs");
    asioPlayCommand->add_option("--device-out", asioPlay.deviceOut, "writes what the device received as a WAV file");
    asioPlayCommand->add_option("--stall", asioPlay.stallMs,
                                "the client stops feeding the ring for this many ms, 200 ms in (a test of the loss figures)");
    asioPlayCommand->footer("Prints the file's frames lost and repeated at the device; exit code 3 when any was.");

    AsioRecordOptions asioRecord;
    double recordLatency = 0;
    auto* asioRecordCommand = app.add_subcommand("asio-record", "records as a low-latency ASIO client");
    asioRecordCommand->add_option("OUT", asioRecord.output, "the WAV file to write")->required();
    asioRecordCommand->add_option("--seconds", asioRecord.seconds, "how long")->required();
    asioRecordCommand->add_option("--latency", recordLatency, "the buffer in ms");
    asioRecordCommand->add_option("--signal", asioRecord.signal, "what the simulated microphone produces: sine or ramp");
    asioRecordCommand->add_flag("--fast", asioRecord.fast, "on the virtual clock, as fast as it runs");
    asioRecordCommand->add_option("--stall", asioRecord.stallMs,
                                  "the client stops reading the ring for this many ms, 200 ms in (a test of the loss figures)");
    asioRecordCommand->footer("Prints the gaps and the frames lost and repeated in the recording; exit code 3 when any was.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The help requests derive from ParseError, so their handlers must stand before the
        // general one, or --help would be reported as an error. Here exit prints the help and
        // gives code 0.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line, as every other error.
        std::fprintf(stderr, "tlvhost: %s (tlvhost --help)\n", e.what());
        // Returns the code from the table above instead of the library's own number for the kind
        // of parse error.
        return kCommandLineError;
    }

    try {
        if (devices->parsed()) {
            // Each device starts as it would alone, with the global device options (--no-chip-string).
            // The simulated devices share one device instance: each gets a registry of its own, or
            // the settings one leaves under the instance's key would be read by the next.
            for (const NamedDevice& d : ReadyDevices()) {
                std::cout << d.name << "\t" << d.description;
                // A failure is caught per device, so one headset that cannot start gets a note on
                // its own line and the list goes on. The command still ends with kDone.
                try {
                    DeviceChoice ready = choice;
                    ready.readyName = d.name;
                    // The copy keeps the other global options, but the name from the list has to
                    // decide the device, so a descriptor file given on the command line is
                    // dropped.
                    ready.descriptorFile.clear();
                    kmodel::RegistryReset();
                    // Built only to see whether the device starts. It is destroyed at the end of
                    // this block, before the next device's registry reset.
                    Session session(ready);
                } catch (const Failure& e) {
                    std::cout << "\t(cannot start yet: " << e.what() << ")";
                }
                std::cout << "\n";
            }
            return kDone;
        }
        // One variable is enough for play and record, since at most one of the two strings is
        // filled. Parsing comes before the Session, so a malformed format ends the run before the
        // device is started. With no --format it stays empty.
        std::optional<StreamFormat> format;
        if (!playFormat.empty()) {
            format = ParseFormat(playFormat);
        }
        if (!recordFormat.empty()) {
            format = ParseFormat(recordFormat);
        }
        SeedMediaCategoryNames();
        Session session(choice);
        // Filled only by the four stream commands. Topology, get and set leave it as constructed,
        // though they pass through the same summary and loss test at the end.
        StreamReport report;
        if (topology->parsed()) {
            const std::vector<FilterView> filters = Walk();
            std::cout << (json ? TopologyJson(filters).dump(2) + "\n" : TopologyText(filters));
        } else if (get->parsed() || set->parsed()) {
            // Both subcommands are asked because they share the variable. The test is on count,
            // not on the text, so node.channel is touched only when the option was really given.
            if (get->count("--channel") != 0 || set->count("--channel") != 0) {
                node.channel = static_cast<LONG>(ParseIndex(channel, "--channel"));
            }
            // The value is the only thing that sets a set request apart from a get request with
            // the same arguments; both go through GetOrSet.
            if (set->parsed()) {
                node.value = value;
            }
            if (get->count("--param") != 0 || set->count("--param") != 0) {
                node.param = param;
            }
            std::cout << GetOrSet(node);
        } else if (playCommand->parsed()) {
            // Applied in command-line order to the session that then plays, each result printed at
            // once. If one throws Failure, no stream is started.
            for (const std::string& setting : playSettings) {
                std::cout << GetOrSet(ParseSetting(setting));
            }
            play.format = format;
            if (!playPin.empty()) {
                play.pin = ParseIndex(playPin, "--pin");
            }
            // Has to be a named object: it holds the clock mode until the end of this branch,
            // where a temporary would switch back before Play ran.
            ClockMode clock(!play.fast);
            report = Play(session, play);
        } else if (asioPlayCommand->parsed()) {
            if (asioPlayCommand->count("--latency") != 0) {
                asioPlay.latencyMs = playLatency;
            }
            ClockMode clock(!asioPlay.fast);
            report = AsioPlay(session, asioPlay);
        } else if (asioRecordCommand->parsed()) {
            if (asioRecordCommand->count("--latency") != 0) {
                asioRecord.latencyMs = recordLatency;
            }
            ClockMode clock(!asioRecord.fast);
            report = AsioRecord(session, asioRecord);
        } else if (recordCommand->parsed()) {
            record.format = format;
            if (!recordPin.empty()) {
                record.pin = ParseIndex(recordPin, "--pin");
            }
            ClockMode clock(!record.fast);
            report = Record(session, record);
        }
        std::cout << report.summary;
        // Tested after the summary is printed, so a run that ends with code 3 has already said
        // where audio was lost.
        if (report.lost) {
            return kLostAudio;
        }
    } catch (const Failure& e) {
        // Output already printed, such as the results of --set, is pushed out first, so that it
        // stands before the error line when both streams go to the same place.
        std::cout.flush();
        std::fprintf(stderr, "tlvhost: %s\n", e.what());
        // The exception is caught by reference and keeps its real type, so the cast can tell a
        // UsageError, which gives 2 just like a parse error, from other failures, which give 1.
        return dynamic_cast<const UsageError*>(&e) != nullptr ? kCommandLineError : kError;
    }
    return kDone;
}
