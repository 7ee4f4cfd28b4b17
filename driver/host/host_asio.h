// Playing and recording as a low-latency ASIO client: through the driver's ASIO interface from a
// user process, with the buffers mapped into it and the buffer-switch event.
#pragma once

#include "host_session.h"
#include "host_stream.h"

#include <optional>
#include <string>

namespace tlvhost {

struct AsioPlayOptions {
    std::string input;
    std::optional<double> latencyMs; // the nearest latency of the driver's table at least this long
    bool fast = false;
    std::string deviceOut;
    // The client stops looking at the event and feeding the ring for this long, 200 ms in (a
    // test of the loss figures).
    ULONG stallMs = 0;
};
StreamReport AsioPlay(Session& session, const AsioPlayOptions& options);

struct AsioRecordOptions {
    std::string output;
    double seconds = 0;
    std::optional<double> latencyMs;
    std::string signal = "sine";
    bool fast = false;
    // The client stops reading the ring for this long, 200 ms in.
    ULONG stallMs = 0;
};
StreamReport AsioRecord(Session& session, const AsioRecordOptions& options);

} // namespace tlvhost
