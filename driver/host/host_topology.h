// The filters the driver registered, read through KS requests as the audio engine reads them,
// and the node properties the tool gets and sets.
#pragma once

#include "host_effects.h"
#include "host_session.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tlvhost {

struct AudioRange {
    std::string subFormat; // "pcm", "float", "analog" or the GUID
    bool audio = false;    // a KSDATARANGE_AUDIO of the audio major type
    ULONG maxChannels = 0, minBits = 0, maxBits = 0, minRate = 0, maxRate = 0;
    std::string Text() const;
};

struct NodeView {
    ULONG index = 0;
    GUID type{};
    std::string typeName; // "volume", "mute", ...
    std::string name;     // the system's name for the node
    ULONG channels = 0;   // 0 when the node answers no basic support
    bool ranged = false;
    double minimum = 0, maximum = 0, step = 0; // in the units of the property (dB for levels)
    std::string unit;     // "dB", "switch" or empty
    std::vector<ULONG> inputs; // node pins that connections lead into (mux sources)
    std::optional<EffectView> effect; // effect nodes: the switch and the parameters
};

struct PinView {
    pcmodel::PinInfo info;
    std::string category; // the category's short name or GUID
    std::vector<AudioRange> ranges;
    // Streaming pins (render or capture) are numbered across filters for play and record.
    std::optional<ULONG> renderIndex, captureIndex;
};

struct FilterView {
    std::string name;
    std::vector<std::string> categories;
    std::vector<PinView> pins;
    std::vector<NodeView> nodes;
    std::vector<KSTOPOLOGY_CONNECTION> connections;
};

// Gives the system's names of pin categories and node types (the media-category keys a
// Windows installation holds), before the first filter is walked.
void SeedMediaCategoryNames();

std::vector<FilterView> Walk();
std::string TopologyText(const std::vector<FilterView>& filters);
nlohmann::json TopologyJson(const std::vector<FilterView>& filters);

// tlvhost get / set: prints the value of each channel (set: after the change).
struct NodeRequest {
    std::string filter, node, property;
    std::optional<LONG> channel;
    std::optional<std::string> param; // effect parameters: an index or a name
    std::optional<std::string> value; // set
};
std::string GetOrSet(const NodeRequest& request);
// FILTER:NODE:PROPERTY[:PARAM]=VALUE as the set request it names.
NodeRequest ParseSetting(const std::string& text);

std::string GuidText(const GUID& guid);

} // namespace tlvhost
