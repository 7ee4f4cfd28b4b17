/*
 * Reads the audio filters of the driver through kernel streaming property requests, describes them
 * as text or JSON, and gets or sets single node properties. Walk opens each filter in turn and
 * gathers its pins, data ranges, nodes and connections into FilterView values, from which
 * TopologyText and TopologyJson print. GetOrSet takes a fresh walk to turn names into node
 * indices, then opens the chosen filter again and sends its requests there, reading a value back
 * after it was set. Two constant tables tie this together: one gives GUIDs their names, the other
 * links each property to its id, node type and unit.
 */
#include "host_topology.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace tlvhost {

namespace {

// A level of -6.5 dB therefore travels as -425984.
constexpr double kDbUnit = 65536.0; // level properties count 1/65536 dB

// A null display name marks a category: it can be printed but gets no registry name. Short names
// need not be unique, since a node type and a pin name may share one, as "hdmi" does.
struct KnownGuid {
    const GUID* guid;
    const char* shortName;   // what topology prints and get/set match
    const char16_t* display; // the media-category name
};

// Built on the first call and kept for the life of the process. Lookups run from the top and take
// the first equal GUID. Short names must stay lower case, because FindNode lowers what the user
// typed and compares it with them directly.
const std::vector<KnownGuid>& KnownGuids() {
    static const std::vector<KnownGuid> known = {
        {&KSNODETYPE_VOLUME, "volume", u"Volume"},
        {&KSNODETYPE_MUTE, "mute", u"Mute"},
        {&KSNODETYPE_MUX, "mux", u"Mux"},
        {&KSNODETYPE_SUM, "sum", u"Sum"},
        {&KSNODETYPE_AGC, "agc", u"AGC"},
        {&KSNODETYPE_LOUDNESS, "loudness", u"Loudness"},
        {&KSNODETYPE_TONE, "tone", u"Tone"},
        {&KSNODETYPE_DAC, "dac", u"DAC"},
        {&KSNODETYPE_ADC, "adc", u"ADC"},
        {&KSNODETYPE_DEV_SPECIFIC, "dev-specific", u"Device Specific"},
        {&KSAUDFNAME_BASS, "bass", u"Bass"},
        {&KSAUDFNAME_TREBLE, "treble", u"Treble"},
        {&KSAUDFNAME_MIDRANGE, "midrange", u"Midrange"},
        {&KSNODETYPE_MICROPHONE, "microphone", u"Microphone"},
        {&KSNODETYPE_DESKTOP_MICROPHONE, "desktop-microphone", u"Desktop Microphone"},
        {&KSNODETYPE_SPEAKER, "speaker", u"Speakers"},
        {&KSNODETYPE_HEADPHONES, "headphones", u"Headphones"},
        {&KSNODETYPE_COMMUNICATION_SPEAKER, "communication-speaker", u"Communication Speaker"},
        {&KSNODETYPE_HANDSET, "handset", u"Handset"},
        {&KSNODETYPE_HEADSET, "headset", u"Headset"},
        {&KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, "speakerphone", u"Speakerphone"},
        {&KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE, "echo-suppressing-speakerphone", u"Echo Suppressing Speakerphone"},
        {&KSNODETYPE_TELEPHONE, "telephone", u"Telephone"},
        {&KSNODETYPE_ANALOG_CONNECTOR, "analog-connector", u"Analog Connector"},
        {&KSNODETYPE_LINE_CONNECTOR, "line", u"Line"},
        {&KSNODETYPE_SPDIF_INTERFACE, "spdif", u"SPDIF Interface"},
        {&KSNODETYPE_CD_PLAYER, "cd-player", u"CD Player"},
        {&KSNODETYPE_VIDEO_DISC_AUDIO, "video-disc", u"Video Disc Audio"},
        {&KSNODETYPE_HDMI_INTERFACE, "hdmi", u"HDMI"},
        {&KSNODETYPE_DISPLAYPORT_INTERFACE, "displayport", u"DisplayPort"},
        {&KSNODETYPE_LEGACY_AUDIO_CONNECTOR, "legacy-connector", u"Legacy Audio Connector"},
        {&TLV_PINNAME_SPEAKER_OUT, "speaker-out", u"Speaker Out"},
        {&TLV_PINNAME_HEADPHONE_OUT, "headphone-out", u"Headphone Out"},
        {&TLV_PINNAME_SPDIF_OUT, "spdif-out", u"SPDIF Out"},
        {&TLV_PINNAME_SPDIF_IN, "spdif-in", u"SPDIF In"},
        {&TLV_PINNAME_HDMI, "hdmi", u"HDMI"},
        {&TLV_PINNAME_DISPLAYPORT, "displayport", u"DisplayPort"},
        {&TLV_PINNAME_MICROPHONE_IN, "microphone-in", u"Microphone In"},
        {&TLV_PINNAME_ANALOG_CONNECTOR, "analog-connector", u"Analog Connector"},
        {&TLV_PINNAME_HEADSET_OUT, "headset-out", u"Headset Out"},
        {&TLV_PINNAME_STEREO_MIX, "stereo-mix", u"Stereo Mix"},
        {&TLV_NODENAME_LEVEL, "level", u"Level"},
        {&TLV_NODENAME_PIN_TYPE_SELECTOR, "pin-type-selector", u"Pin Type Selector"},
        {&TLV_NODENAME_SWITCH_18, "switch-18", u"Switch 18"},
        {&TLV_NODENAME_EFFECT_PARAMS, "effect-params", u"Effect Parameters"},
        {&TLV_NODENAME_SWITCH_22, "switch-22", u"Switch 22"},
        {&TLV_NODENAME_SWITCH_23, "switch-23", u"Switch 23"},
        {&TLV_NODENAME_SWITCH_24, "switch-24", u"Switch 24"},
        {&KSCATEGORY_AUDIO, "audio", nullptr},
        {&KSCATEGORY_TOPOLOGY, "topology", nullptr},
        {&KSCATEGORY_RENDER, "render", nullptr},
        {&KSCATEGORY_CAPTURE, "capture", nullptr},
        {&KSCATEGORY_REALTIME, "realtime", nullptr},
    };
    return known;
}

// The null GUID prints as "-", and one that the table lacks prints in full in braces, so there is
// always something to show.
std::string ShortName(const GUID& guid) {
    if (guid == GUID_NULL) {
        return "-";
    }
    for (const KnownGuid& k : KnownGuids()) {
        if (*k.guid == guid) {
            return k.shortName;
        }
    }
    return GuidText(guid);
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Two decimals are for reading only: a step under 0.005 dB prints as 0.00, so comparisons use the
// driver's integer units instead.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

// Callers get an open filter or an exception, never null. The name is widened byte by byte, so
// only ASCII names come through unchanged.
std::unique_ptr<pcmodel::Filter> OpenFilter(const std::string& name) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::u16string wide(name.begin(), name.end());
    auto filter = pcmodel::Filter::Open(wide, &status);
    if (filter == nullptr) {
        throw Failure("cannot open filter \"" + name + "\": " + StatusText(status));
    }
    return filter;
}

// Asks once with a 64 KB buffer instead of first asking for the size. The result is cut to the
// size the driver reported, but never beyond the buffer. A failure gives an empty vector, so a
// caller that checks the length may ignore the status.
std::vector<BYTE> QueryBytes(pcmodel::Filter& filter, const void* request, ULONG size, NTSTATUS* status) {
    std::vector<BYTE> value(64 * 1024);
    pcmodel::PropertyResult r = filter.Property(request, size, value.data(), static_cast<ULONG>(value.size()));
    *status = r.status;
    value.resize(NT_SUCCESS(r.status) ? std::min<size_t>(r.valueSize, value.size()) : 0);
    return value;
}

// The reply is a KSMULTIPLE_ITEM header followed by ranges of varying length, so each one is found
// from the size of the one before. A refused or too short reply gives an empty list.
std::vector<AudioRange> DataRanges(pcmodel::Filter& filter, ULONG pin) {
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, pin, {0}};
    NTSTATUS status;
    std::vector<BYTE> bytes = QueryBytes(filter, &request, sizeof(request), &status);
    std::vector<AudioRange> ranges;
    if (bytes.size() < sizeof(KSMULTIPLE_ITEM)) {
        return ranges;
    }
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, bytes.data(), sizeof(list));
    size_t at = sizeof(KSMULTIPLE_ITEM);
    // The limit is the smaller of the bytes received and the size the header claims, so a header
    // that claims too much cannot lead the loop past the buffer.
    const size_t end = std::min<size_t>(bytes.size(), list.Size);
    for (ULONG i = 0; i < list.Count && at + sizeof(KSDATARANGE) <= end; ++i) {
        KSDATARANGE range;
        // The structures are copied out because a byte buffer promises no alignment for them.
        std::memcpy(&range, bytes.data() + at, sizeof(range));
        AudioRange r;
        r.subFormat = range.SubFormat == KSDATAFORMAT_SUBTYPE_PCM          ? "pcm"
                      : range.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? "float"
                      : range.SubFormat == KSDATAFORMAT_SUBTYPE_ANALOG     ? "analog"
                                                                           : GuidText(range.SubFormat);
        // The audio fields are read only if the range says it is long enough to have them and
        // those bytes really arrived. Otherwise the range keeps just its subformat.
        if (range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO && range.FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
            at + sizeof(KSDATARANGE_AUDIO) <= end) {
            KSDATARANGE_AUDIO audio;
            std::memcpy(&audio, bytes.data() + at, sizeof(audio));
            r.audio = true;
            r.maxChannels = audio.MaximumChannels;
            r.minBits = audio.MinimumBitsPerSample;
            r.maxBits = audio.MaximumBitsPerSample;
            r.minRate = audio.MinimumSampleFrequency;
            r.maxRate = audio.MaximumSampleFrequency;
        }
        ranges.push_back(r);
        // A size of zero would leave the offset where it is and list the same range again until
        // the count ran out.
        if (range.FormatSize == 0) {
            break;
        }
        // Entries start on 8-byte boundaries: a range of 84 bytes moves the offset by 88.
        at += (range.FormatSize + 7) / 8 * 8;
        // An attribute list follows a range that flags one.
        if ((range.Flags & KSDATARANGE_ATTRIBUTES) != 0 && at + sizeof(KSMULTIPLE_ITEM) <= end) {
            KSMULTIPLE_ITEM attributes;
            std::memcpy(&attributes, bytes.data() + at, sizeof(attributes));
            at += (attributes.Size + 7) / 8 * 8;
        }
    }
    return ranges;
}

// An unanswered request gives an empty name, which the listing shows as empty quotes.
std::string NodeName(pcmodel::Filter& filter, ULONG node) {
    KSP_NODE request{};
    request.Property = {KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NAME, KSPROPERTY_TYPE_GET};
    request.NodeId = node;
    NTSTATUS status;
    std::vector<BYTE> bytes = QueryBytes(filter, &request, sizeof(request), &status);
    std::u16string name;
    // The name is put together from little-endian UTF-16 byte pairs. It ends at the first zero
    // character or at the end of the reply, and an odd last byte is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) {
            break;
        }
        name += c;
    }
    return Narrow(name);
}

// The topology flag is added to every verb, since it tells the driver that the request addresses a
// node rather than the whole filter. The empty braces clear the reserved fields.
KSNODEPROPERTY_AUDIO_CHANNEL ChannelRequest(ULONG id, ULONG verb, ULONG node, LONG channel) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property = {KSPROPSETID_Audio, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeProperty.NodeId = node;
    r.Channel = channel;
    return r;
}

// Links a property's name on the command line to its id and to the one node type that has it. Both
// bass and treble belong to tone nodes.
struct PropertyKind {
    const char* name;
    ULONG id;
    const GUID* nodeType;
    bool level; // a level in 1/65536 dB, else a switch or a number
};

// The order matters to Walk, which keeps the first range a node answers: a tone node that supports
// both shows the range of bass. Loudness is here for Walk alone, as GetOrSet leaves it out of its
// search.
const std::vector<PropertyKind>& Properties() {
    static const std::vector<PropertyKind> kinds = {
        {"volume", KSPROPERTY_AUDIO_VOLUMELEVEL, &KSNODETYPE_VOLUME, true},
        {"mute", KSPROPERTY_AUDIO_MUTE, &KSNODETYPE_MUTE, false},
        {"bass", KSPROPERTY_AUDIO_BASS, &KSNODETYPE_TONE, true},
        {"treble", KSPROPERTY_AUDIO_TREBLE, &KSNODETYPE_TONE, true},
        {"agc", KSPROPERTY_AUDIO_AGC, &KSNODETYPE_AGC, false},
        {"loudness", KSPROPERTY_AUDIO_LOUDNESS, &KSNODETYPE_LOUDNESS, false},
        {"mux", KSPROPERTY_AUDIO_MUX_SOURCE, &KSNODETYPE_MUX, false},
    };
    return kinds;
}

// Channels and the first channel's range from a property's basic support.
bool BasicSupport(pcmodel::Filter& filter, ULONG node, ULONG id, NodeView* view, bool level) {
    // One request on channel 0 is enough, because the reply describes the members of all channels
    // together.
    KSNODEPROPERTY_AUDIO_CHANNEL request = ChannelRequest(id, KSPROPERTY_TYPE_BASICSUPPORT, node, 0);
    NTSTATUS status;
    std::vector<BYTE> bytes = QueryBytes(filter, &request, sizeof(request), &status);
    // The reply holds the description, then the members header, then the first stepping member. A
    // reply that ends before that member returns false and leaves the view as it was, so its
    // channel count stays unset.
    const size_t first = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
    if (bytes.size() < first + sizeof(KSPROPERTY_STEPPING_LONG)) {
        return false;
    }
    KSPROPERTY_MEMBERSHEADER header;
    std::memcpy(&header, bytes.data() + sizeof(KSPROPERTY_DESCRIPTION), sizeof(header));
    KSPROPERTY_STEPPING_LONG member;
    std::memcpy(&member, bytes.data() + first, sizeof(member));
    // With the multichannel flag there is one member for each channel, so the member count is the
    // channel count. Without it the property has a single control.
    view->channels = (header.Flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL) != 0 ? header.MembersCount : 1;
    view->ranged = true;
    // Levels are turned into dB here: a minimum of -4194304 becomes -64. Other properties keep
    // their plain numbers.
    const double scale = level ? kDbUnit : 1.0;
    view->minimum = member.Bounds.SignedMinimum / scale;
    view->maximum = member.Bounds.SignedMaximum / scale;
    view->step = member.SteppingDelta / scale;
    view->unit = level ? "dB" : "switch";
    return true;
}

} // namespace

// The text takes 38 characters and a terminator, which fits the 40 bytes.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Equal bounds shrink to one number, as in "pcm 2ch 16-24bit 48000Hz". A range without audio
// fields is only its subformat.
std::string AudioRange::Text() const {
    if (!audio) {
        return subFormat;
    }
    auto span = [](ULONG a, ULONG b, const char* unit) {
        return (a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b)) + unit;
    };
    return subFormat + " " + std::to_string(maxChannels) + "ch " + span(minBits, maxBits, "bit") + " " +
           span(minRate, maxRate, "Hz");
}

// Stores the display names in the registry under each GUID's media category key. Entries without a
// display name are skipped.
void SeedMediaCategoryNames() {
    for (const KnownGuid& k : KnownGuids()) {
        if (k.display != nullptr) {
            kmodel::RegistrySetString(pcmodel::MediaCategoryKey(*k.guid), u"Name", k.display);
        }
    }
}

// Throws if any filter cannot be opened, so a caller gets either the complete list or none.
// Properties that a pin or node refuses only leave their fields empty.
std::vector<FilterView> Walk() {
    std::vector<FilterView> views;
    // These run on across filters: if the first filter has two render pins, 0 and 1, the next
    // filter's render pin is 2. Changing the order of the walk would change the numbers shown for
    // play and record.
    ULONG renderCount = 0, captureCount = 0;
    for (const pcmodel::FilterInfo& info : pcmodel::Filters()) {
        FilterView v;
        v.name = Narrow(info.name);
        for (const GUID& c : info.categories) {
            v.categories.push_back(ShortName(c));
        }
        auto has = [&](const GUID& g) { return std::find(info.categories.begin(), info.categories.end(), g) != info.categories.end(); };
        auto filter = OpenFilter(v.name);
        for (const pcmodel::PinInfo& pin : info.pins) {
            PinView p;
            p.info = pin;
            p.category = ShortName(pin.category);
            p.ranges = DataRanges(*filter, pin.id);
            // The pin the audio engine connects to: a sink of the wave filter's stream.
            if (pin.communication == KSPIN_COMMUNICATION_SINK || pin.communication == KSPIN_COMMUNICATION_BOTH) {
                // Data that flows into the filter is playback and data that flows out is
                // recording. The direction is tested together with the category, so a filter in
                // both categories still has each pin counted on one side only.
                if (has(KSCATEGORY_RENDER) && pin.dataFlow == KSPIN_DATAFLOW_IN) {
                    p.renderIndex = renderCount++;
                } else if (has(KSCATEGORY_CAPTURE) && pin.dataFlow == KSPIN_DATAFLOW_OUT) {
                    p.captureIndex = captureCount++;
                }
            }
            v.pins.push_back(p);
        }
        v.connections = info.connections;
        for (ULONG i = 0; i < info.nodeTypes.size(); ++i) {
            NodeView n;
            n.index = i;
            n.type = info.nodeTypes[i];
            n.typeName = ShortName(n.type);
            n.name = NodeName(*filter, i);
            // Stops at the first property that answers, because a node view holds one range. A mux
            // is left out since its value is an input pin, not a range, so its channel count stays
            // zero.
            for (const PropertyKind& k : Properties()) {
                if (*k.nodeType == n.type && k.id != KSPROPERTY_AUDIO_MUX_SOURCE &&
                    BasicSupport(*filter, i, k.id, &n, k.level)) {
                    break;
                }
            }
            // Inputs are found from the connections that end at this node. A connection to a pin
            // of the filter itself carries KSFILTER_NODE, the largest ULONG, and so matches no
            // node index.
            for (const KSTOPOLOGY_CONNECTION& c : info.connections) {
                if (c.ToNode == i) {
                    n.inputs.push_back(c.ToNodePin);
                }
            }
            std::sort(n.inputs.begin(), n.inputs.end());
            if (n.type == KSNODETYPE_DEV_SPECIFIC) {
                n.effect = ReadEffect(*filter, i);
            }
            v.nodes.push_back(n);
        }
        views.push_back(std::move(v));
    }
    return views;
}

namespace {

// KSFILTER_NODE in place of a node index means the filter's own pin, so no node is printed for it.
std::string End(ULONG node, ULONG pin) {
    return node == KSFILTER_NODE ? "pin " + std::to_string(pin)
                                 : "node " + std::to_string(node) + " pin " + std::to_string(pin);
}

// The value comes from the driver, so one outside the enumeration prints as "?".
const char* Communication(KSPIN_COMMUNICATION c) {
    switch (c) {
    case KSPIN_COMMUNICATION_NONE: return "none";
    case KSPIN_COMMUNICATION_SINK: return "sink";
    case KSPIN_COMMUNICATION_SOURCE: return "source";
    case KSPIN_COMMUNICATION_BOTH: return "both";
    case KSPIN_COMMUNICATION_BRIDGE: return "bridge";
    default: return "?";
    }
}

// Anything not measured in dB prints as 0..1, whatever bounds the driver gave.
std::string RangeText(const NodeView& n) {
    if (!n.ranged) {
        return "";
    }
    if (n.unit == "dB") {
        return Number(n.minimum) + ".." + Number(n.maximum) + " dB step " + Number(n.step);
    }
    return "0..1";
}

} // namespace

// The filters come from the caller, but the physical connections are asked for at the time of the
// call. The two agree only if the device has not changed since the walk.
std::string TopologyText(const std::vector<FilterView>& filters) {
    std::ostringstream out;
    for (const FilterView& f : filters) {
        out << "filter " << f.name << " (";
        for (size_t i = 0; i < f.categories.size(); ++i) {
            out << (i ? " " : "") << f.categories[i];
        }
        out << ")\n";
        for (const PinView& p : f.pins) {
            out << "  pin " << p.info.id << " " << (p.info.dataFlow == KSPIN_DATAFLOW_IN ? "in" : "out") << " "
                << Communication(p.info.communication) << " " << p.category;
            if (!p.info.name.empty()) {
                out << " \"" << Narrow(p.info.name) << "\"";
            }
            // Tests whether there is an index, not its value, since 0 is a valid pin number.
            if (p.renderIndex) {
                out << " [play --pin " << *p.renderIndex << "]";
            }
            if (p.captureIndex) {
                out << " [record --pin " << *p.captureIndex << "]";
            }
            out << "\n";
            for (const AudioRange& r : p.ranges) {
                out << "    range " << r.Text() << "\n";
            }
        }
        for (const NodeView& n : f.nodes) {
            out << "  node " << n.index << " " << n.typeName << " \"" << n.name << "\"";
            // A count of zero means that no property of the node described itself, so there is no
            // range to print either.
            if (n.channels != 0) {
                out << " " << n.channels << "ch " << RangeText(n);
            }
            if (n.type == KSNODETYPE_MUX && !n.inputs.empty()) {
                out << " inputs";
                for (ULONG i : n.inputs) {
                    out << " " << i;
                }
            }
            out << "\n";
            if (n.effect) {
                out << EffectText(*n.effect);
            }
        }
        for (const KSTOPOLOGY_CONNECTION& c : f.connections) {
            out << "  connection " << End(c.FromNode, c.FromNodePin) << " -> " << End(c.ToNode, c.ToNodePin) << "\n";
        }
    }
    for (const pcmodel::PhysicalConnection& c : pcmodel::PhysicalConnections()) {
        out << "physical " << Narrow(c.fromFilter) << " pin " << c.fromPin << " -> " << Narrow(c.toFilter) << " pin "
            << c.toPin << "\n";
    }
    return out.str();
}

// Follows the same order as the text form. The keys "playPin", "recordPin", "range" and "effect"
// appear only when there is a value, so readers must test for them.
nlohmann::json TopologyJson(const std::vector<FilterView>& filters) {
    using nlohmann::json;
    // The lists are created as arrays at once, so an empty one is written as [] and not as null.
    json out = {{"filters", json::array()}, {"physicalConnections", json::array()}};
    auto end = [](ULONG node, ULONG pin) {
        return node == KSFILTER_NODE ? json{{"pin", pin}} : json{{"node", node}, {"pin", pin}};
    };
    for (const FilterView& f : filters) {
        json jf = {{"name", f.name}, {"categories", f.categories}, {"pins", json::array()},
                   {"nodes", json::array()}, {"connections", json::array()}};
        for (const PinView& p : f.pins) {
            json jp = {{"index", p.info.id},
                       {"name", Narrow(p.info.name)},
                       {"direction", p.info.dataFlow == KSPIN_DATAFLOW_IN ? "in" : "out"},
                       {"communication", Communication(p.info.communication)},
                       {"category", p.category},
                       {"dataRanges", json::array()}};
            if (p.renderIndex) {
                jp["playPin"] = *p.renderIndex;
            }
            if (p.captureIndex) {
                jp["recordPin"] = *p.captureIndex;
            }
            for (const AudioRange& r : p.ranges) {
                json jr = {{"subFormat", r.subFormat}};
                if (r.audio) {
                    jr.update({{"maxChannels", r.maxChannels}, {"minBits", r.minBits}, {"maxBits", r.maxBits},
                               {"minRate", r.minRate}, {"maxRate", r.maxRate}});
                }
                jp["dataRanges"].push_back(jr);
            }
            jf["pins"].push_back(jp);
        }
        for (const NodeView& n : f.nodes) {
            json jn = {{"index", n.index}, {"type", n.typeName}, {"name", n.name}, {"channels", n.channels}};
            if (n.ranged) {
                jn["range"] = {{"min", n.minimum}, {"max", n.maximum}, {"step", n.step}, {"unit", n.unit}};
            }
            // A mux without connections still gets an empty list here, while the text form leaves
            // the word out.
            if (n.type == KSNODETYPE_MUX) {
                jn["inputs"] = n.inputs;
            }
            if (n.effect) {
                jn["effect"] = EffectJson(*n.effect);
            }
            jf["nodes"].push_back(jn);
        }
        for (const KSTOPOLOGY_CONNECTION& c : f.connections) {
            jf["connections"].push_back({{"from", end(c.FromNode, c.FromNodePin)}, {"to", end(c.ToNode, c.ToNodePin)}});
        }
        out["filters"].push_back(jf);
    }
    for (const pcmodel::PhysicalConnection& c : pcmodel::PhysicalConnections()) {
        out["physicalConnections"].push_back({{"from", {{"filter", Narrow(c.fromFilter)}, {"pin", c.fromPin}}},
                                              {"to", {{"filter", Narrow(c.toFilter)}, {"pin", c.toPin}}}});
    }
    return out;
}

namespace {

// The nodes of a filter as a usage error lists them: "0 mux, 1 volume, ...".
std::string NodeNames(const FilterView& filter) {
    // The result begins with a space, because callers append it straight after a colon.
    std::string names;
    for (const NodeView& n : filter.nodes) {
        names += (names.empty() ? " " : ", ") + std::to_string(n.index) + " " + n.typeName;
    }
    return names.empty() ? " none" : names;
}

// A decimal number is taken as an index and never tried as a name. Other text must match, without
// regard to case, either the node's name or its short type name. The reference points into the
// filter passed in, which must outlive it.
const NodeView& FindNode(const FilterView& filter, const std::string& node) {
    if (const std::optional<ULONG> index = DecimalIndex(node)) {
        if (*index < filter.nodes.size()) {
            // Works because Walk adds nodes in index order, so position and index are the same.
            return filter.nodes[*index];
        }
        throw UsageError("filter " + filter.name + " has no node " + node + "; its nodes:" + NodeNames(filter));
    }
    std::vector<const NodeView*> found;
    for (const NodeView& n : filter.nodes) {
        if (Lower(n.name) == Lower(node) || n.typeName == Lower(node)) {
            found.push_back(&n);
        }
    }
    if (found.empty()) {
        throw UsageError("filter " + filter.name + " has no node \"" + node + "\"; its nodes:" + NodeNames(filter));
    }
    // Several nodes often share a type, so "volume" may match more than one. None is picked
    // silently; the error lists the indices to choose from.
    if (found.size() > 1) {
        std::string indices;
        for (const NodeView* n : found) {
            indices += ' ';
            indices += std::to_string(n->index);
        }
        throw UsageError("\"" + node + "\" names nodes" + indices + " of " + filter.name + "; give the index");
    }
    return *found.front();
}

// The colour is padded to six hexadecimal digits, and the buffer holds the longest values that
// these fields can take.
std::string JackText(const KSJACK_DESCRIPTION& d) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "channels 0x%X color 0x%06X connection %d location %d/%d port %d connected %s",
                  static_cast<unsigned>(d.ChannelMapping), static_cast<unsigned>(d.Color), int(d.ConnectionType),
                  int(d.GeoLocation), int(d.GenLocation), int(d.PortConnection), d.IsConnected ? "yes" : "no");
    return text;
}

// The jack descriptions of a pin of the filter (KSPROPSETID_Jack on the pin's instance).
std::string Jack(const FilterView& view, const std::string& pinText) {
    // The index is checked against the walked pins before any request is sent, so a wrong number
    // is reported as a usage error and not as a refusal by the driver.
    const std::optional<ULONG> pin = DecimalIndex(pinText);
    if (!pin || *pin >= view.pins.size()) {
        throw UsageError("jack: filter " + view.name + " has no pin " + pinText + " (give the pin index, 0 to " +
                         std::to_string(view.pins.size() - 1) + ")");
    }
    auto filter = OpenFilter(view.name);
    KSP_PIN request{{KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET}, *pin, {0}};
    NTSTATUS status;
    std::vector<BYTE> bytes = QueryBytes(*filter, &request, sizeof(request), &status);
    // The status must be checked before the length, because QueryBytes also returns nothing on
    // failure and a refusal would then look like a missing list.
    if (!NT_SUCCESS(status)) {
        throw Failure("the driver refused jack of " + view.name + " pin " + pinText + ": " + StatusName(status));
    }
    if (bytes.size() < sizeof(KSMULTIPLE_ITEM)) {
        throw Failure("the driver answered no jack list for " + view.name + " pin " + pinText);
    }
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, bytes.data(), sizeof(list));
    std::string out;
    // An entry is read only if it arrived whole. With an 8-byte header and 28-byte entries, a
    // reply of 50 bytes that claims two jacks prints one, since the second would need 64.
    for (ULONG i = 0; i < list.Count && sizeof(list) + (i + 1) * sizeof(KSJACK_DESCRIPTION) <= bytes.size(); ++i) {
        KSJACK_DESCRIPTION d;
        std::memcpy(&d, bytes.data() + sizeof(list) + i * sizeof(d), sizeof(d));
        out += "jack " + std::to_string(i) + ": " + JackText(d) + "\n";
    }
    return out;
}

// Returns the number the driver takes: dB times 65536 for a level, otherwise the whole number
// itself. The words on, off, true and false work for switches but not for a mux, whose value is a
// pin number.
LONG ParseValue(const PropertyKind& kind, const std::string& text) {
    if (!kind.level) {
        const std::string t = Lower(text);
        if (kind.id != KSPROPERTY_AUDIO_MUX_SOURCE && (t == "on" || t == "true")) {
            return 1;
        }
        if (kind.id != KSPROPERTY_AUDIO_MUX_SOURCE && (t == "off" || t == "false")) {
            return 0;
        }
    }
    // The exceptions that stod throws and those thrown below all derive from logic_error, so every
    // bad value ends in the same usage error.
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        // stod stops at the first character it cannot use and accepts "nan" and "inf". Comparing
        // the length refuses text such as "3dB", and the finite test refuses the rest.
        if (used != text.size() || !std::isfinite(v)) {
            throw std::invalid_argument(text);
        }
        const double scaled = kind.level ? v * kDbUnit : v;
        if (!kind.level && scaled != std::floor(scaled)) {
            throw std::invalid_argument(text);
        }
        // Checked before the conversion, because a LONG cannot hold more: 32768 dB would scale to
        // 2147483648, one above the limit.
        if (scaled < -2147483648.0 || scaled > 2147483647.0) {
            throw std::out_of_range(text);
        }
        return static_cast<LONG>(std::lround(scaled));
    } catch (const std::logic_error&) {
        throw UsageError(std::string("not a value for ") + kind.name + ": \"" + text + "\"" +
                      (kind.level ? " (dB)" : kind.id == KSPROPERTY_AUDIO_MUX_SOURCE ? " (an input pin)" : " (0 or 1)"));
    }
}

std::string ValueText(const PropertyKind& kind, LONG value) {
    return kind.level ? Number(value / kDbUnit) + " dB" : std::to_string(value);
}

// What a property of the node takes, as a refusal says it.
std::string TakesText(const PropertyKind& kind, const NodeView& node, const NodeView& range) {
    // The two views serve different kinds: the bounds of a level come from the range queried for
    // this very property, and the inputs of a mux from the walked node.
    if (kind.level) {
        return range.ranged ? Number(range.minimum) + " to " + Number(range.maximum) + " dB in steps of " +
                                  Number(range.step) + " dB"
                            : "a level in dB";
    }
    if (kind.id == KSPROPERTY_AUDIO_MUX_SOURCE) {
        std::string inputs;
        for (ULONG i : node.inputs) {
            inputs += " " + std::to_string(i);
        }
        return "an input pin:" + (inputs.empty() ? std::string(" none") : inputs);
    }
    return "0 or 1";
}

} // namespace

// Splits at the last equals sign and then divides the part before it at the colons.
// "wave:3:volume=-6" gives filter "wave", node "3", property "volume" and value "-6"; a fourth
// part before the sign becomes the parameter. The value may contain colons, but the other parts
// may not.
NodeRequest ParseSetting(const std::string& text) {
    const size_t equals = text.rfind('=');
    std::vector<std::string> parts;
    if (equals != std::string::npos) {
        std::string head = text.substr(0, equals);
        for (size_t at = 0;;) {
            const size_t colon = head.find(':', at);
            parts.push_back(head.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
            if (colon == std::string::npos) {
                break;
            }
            at = colon + 1;
        }
    }
    // Without an equals sign no parts were collected, so the count test fails first and the
    // position is never used. Empty parts, as from a doubled or trailing colon, are refused as
    // well.
    if (parts.size() < 3 || parts.size() > 4 || equals + 1 >= text.size() ||
        std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) {
        throw UsageError("--set " + text + ": not FILTER:NODE:PROPERTY[:PARAM]=VALUE");
    }
    NodeRequest r;
    r.filter = parts[0];
    r.node = parts[1];
    r.property = parts[2];
    if (parts.size() == 4) {
        r.param = parts[3];
    }
    r.value = text.substr(equals + 1);
    return r;
}

// Without a value it only reads; with one it sets each channel and reads it back. The result has
// one line per channel. Requests that make no sense throw UsageError, and values or requests that
// the driver or its range refuses throw Failure.
std::string GetOrSet(const NodeRequest& r) {
    // The view and node used below point into this vector, so it must stay alive and unchanged
    // until the end.
    const std::vector<FilterView> filters = Walk();
    auto view = std::find_if(filters.begin(), filters.end(), [&](const FilterView& f) { return f.name == r.filter; });
    if (view == filters.end()) {
        std::string names;
        for (const FilterView& f : filters) {
            names += " " + f.name;
        }
        throw UsageError("no filter \"" + r.filter + "\"; the device has" + names);
    }
    // Options that do not apply to the property.
    if (r.param && r.property != "param") {
        throw UsageError("--param applies to param (an effect's parameter), not to " + r.property);
    }
    if (r.channel && (r.property == "jack" || r.property == "mux" || r.property == "effect" || r.property == "param")) {
        throw UsageError("--channel does not apply to " + r.property + ": it has no channels");
    }
    // For a jack the node field holds a pin index, so this has to branch off before any node is
    // looked up.
    if (r.property == "jack") {
        if (r.value) {
            throw UsageError("jack is read-only");
        }
        return Jack(*view, r.node);
    }
    if (r.property == "effect" || r.property == "param") {
        const NodeView& node = FindNode(*view, r.node);
        auto filter = OpenFilter(view->name);
        return EffectGetOrSet(*filter, view->name + " node " + std::to_string(node.index), node.index, r.property,
                              r.param, r.value);
    }
    // Loudness is passed over, so asking for it ends in the unknown property error below.
    auto kind = std::find_if(Properties().begin(), Properties().end(),
                             [&](const PropertyKind& k) { return r.property == k.name && k.id != KSPROPERTY_AUDIO_LOUDNESS; });
    if (kind == Properties().end()) {
        throw UsageError("unknown property \"" + r.property + "\" (volume, mute, bass, treble, agc, mux, jack, effect, param)");
    }
    const NodeView& node = FindNode(*view, r.node);
    if (node.type != *kind->nodeType) {
        throw UsageError("node " + std::to_string(node.index) + " of " + view->name + " is " + node.typeName +
                      " and has no " + kind->name);
    }
    const LONG value = r.value ? ParseValue(*kind, *r.value) : 0;
    auto filter = OpenFilter(view->name);
    // A level outside the property's range is refused here: the driver would clamp it.
    NodeView range;
    // Asked again for this property, because the walked node may hold another one's range: a tone
    // node keeps that of bass even when treble is wanted. If the driver gives no range, the value
    // is sent and the driver decides.
    const bool ranged = kind->level && BasicSupport(*filter, node.index, kind->id, &range, true);
    if (r.value && ranged &&
        (value < std::lround(range.minimum * kDbUnit) || value > std::lround(range.maximum * kDbUnit))) {
        throw Failure(std::string(kind->name) + " " + ValueText(*kind, value) + " is outside the range of " + view->name +
                      " node " + std::to_string(node.index) + ": " + Number(range.minimum) + " to " +
                      Number(range.maximum) + " dB");
    }
    const bool mux = kind->id == KSPROPERTY_AUDIO_MUX_SOURCE;
    std::vector<LONG> channels;
    // A channel that was asked for is sent as given, without comparing it with the node's count.
    // Otherwise every known channel is used, or channel 0 alone for a mux and for a node that
    // described no channels.
    if (r.channel) {
        channels.push_back(*r.channel);
    } else if (mux || node.channels == 0) {
        channels.push_back(0);
    } else {
        for (ULONG c = 0; c < node.channels; ++c) {
            channels.push_back(static_cast<LONG>(c));
        }
    }
    std::string out;
    // Channels are handled one after another, and a refusal throws at once: if channel 1 is
    // refused, channel 0 already has its new value.
    for (LONG channel : channels) {
        KSNODEPROPERTY_AUDIO_CHANNEL request = ChannelRequest(kind->id, 0, node.index, channel);
        // A mux request has no channel field. The node property is the first member of the larger
        // structure, so sending only its size gives the driver the shorter form from the same
        // memory.
        const ULONG requestSize = mux ? sizeof(KSNODEPROPERTY) : sizeof(request);
        // Replaces the flags on each call, so one request serves for both the set and the read
        // that follows.
        auto send = [&](ULONG verb, LONG* v) {
            request.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
            return filter->Property(&request, requestSize, v, sizeof(*v)).status;
        };
        const std::string where = view->name + " node " + std::to_string(node.index) +
                                  (mux ? "" : " channel " + std::to_string(channel));
        if (r.value) {
            // A copy is sent because the call takes a writable buffer, and the asked value is
            // still needed for the comparison below.
            LONG sent = value;
            const NTSTATUS status = send(KSPROPERTY_TYPE_SET, &sent);
            if (!NT_SUCCESS(status)) {
                throw Failure("the driver refused " + std::string(kind->name) + " " + *r.value + " on " + where + ": " +
                              StatusName(status) + "; " + kind->name + " takes " + TakesText(*kind, node, range));
            }
        }
        LONG current = 0;
        const NTSTATUS status = send(KSPROPERTY_TYPE_GET, &current);
        if (!NT_SUCCESS(status)) {
            throw Failure("the driver refused to read " + std::string(kind->name) + " of " + where + ": " +
                          StatusName(status));
        }
        out += std::string(kind->name) + " " + where + ": " + ValueText(*kind, current);
        // Compares driver units, so any rounding or clamping by the driver shows. If -6.30 dB was
        // asked and the driver keeps -6.50, the line ends in "(asked -6.30 dB)". A difference
        // below a hundredth of a dB can print the same number twice.
        if (r.value && current != value) {
            out += " (asked " + ValueText(*kind, value) + ")";
        }
        out += "\n";
    }
    return out;
}

} // namespace tlvhost
