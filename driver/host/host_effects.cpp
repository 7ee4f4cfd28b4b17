/*
 * Reads and changes the effect nodes of a topology filter and renders them as text or JSON. Read
 * tries the driver's two property sets in turn, builds an EffectView from the one that answers and
 * reports which it was, so that EffectGetOrSet sends its own requests through the same set. Values
 * and ranges come from the node, while parameter names and meanings are looked up here by the
 * effect's name. No state is kept between calls, so each command starts by reading the node
 * afresh.
 */
#include "host_effects.h"
#include "host_topology.h"

#include "DspEffectNode.h"
#include "SurroundEffectUnit.h"
#include "TopologyMiniport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace tlvhost {

namespace {

// Property ids of one of the two effect sets.
struct EffectSet {
    const GUID* set;
    ULONG guid, count, info, get, put;
};
constexpr EffectSet kParamsSet = {&KSPROPSETID_DvEffectParams, kDvEffectGuid,     kDvEffectParamCount,
                                  kDvEffectParamInfo,          kDvEffectGetParams, kDvEffectSetParams};
// Reading and writing share one property id in this set, so only the verb given to Request tells a
// get from a set.
constexpr EffectSet kSwitchableSet = {&KSPROPSETID_DvKind369C, kDvSwitchableGuid,   kDvSwitchableParamCount,
                                      kDvSwitchableParamInfo,  kDvSwitchableParams, kDvSwitchableParams};

// A node request with room for two instance words right behind it. The size passed to Property
// decides how many of them count: sizeof(KSNODEPROPERTY) sends none, one ULONG more sends a
// parameter index, and the whole struct sends a first index and a number of parameters.
struct NodeInstance {
    KSNODEPROPERTY node;
    ULONG words[2];
};

NodeInstance Request(const EffectSet& s, ULONG id, ULONG verb, ULONG node, ULONG a = 0, ULONG b = 0) {
    NodeInstance r{};
    // The topology flag marks the request as one for a node, so that NodeId is looked at.
    r.node.Property = {*s.set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.node.NodeId = node;
    r.words[0] = a;
    r.words[1] = b;
    return r;
}

// Indexed by (parameter index - 1) / 2, so the order must follow the surround unit's slots, and
// kParamCount may not exceed 17 while there are eight names.
const char* const kSlotNames[8] = {"fl", "fr", "bl", "br", "c", "sl", "sr", "lfe"};

// The names are also what FindParam matches on the command line, so changing one changes the
// accepted input.
std::string ParamName(const std::string& effect, ULONG index) {
    if (effect == "surround" && index < CSurroundEffectUnit::kParamCount) {
        if (index == 0) {
            return "mode";
        }
        // After the mode each slot takes two indexes, distance then angle: 1 gives slot 0 and
        // "distance-fl", 2 gives slot 0 and "angle-fl", 5 gives slot 2 and "distance-bl".
        return std::string(index % 2 == 1 ? "distance-" : "angle-") + kSlotNames[(index - 1) / 2];
    }
    if (effect == "dsp" && index < CDspEffectNode::kParamCount) {
        return index == 0 ? "selector" : "family";
    }
    // Reached for an unknown effect, and for an index past the count known for a known one.
    return "param" + std::to_string(index);
}

// A parameter of a known effect that the effect takes and never uses: the surround unit's angle
// of its low-frequency slot.
bool ChangesNothing(const std::string& effect, ULONG index) {
    return effect == "surround" && index == CSurroundEffectUnit::kParamCount - 1;
}

// What a parameter of a known effect takes and means; empty for an unknown one.
std::string ParamTakes(const std::string& effect, ULONG index) {
    if (effect == "surround" && index < CSurroundEffectUnit::kParamCount) {
        if (index == 0) {
            return "0 fold-down, any other value virtual speakers";
        }
        // The same odd and even split as in ParamName; the two must change together.
        if (index % 2 == 1) {
            return "a distance, no unit, default " + std::to_string(CSurroundEffectUnit::kDefaultDistance);
        }
        return ChangesNothing(effect, index) ? "any value; it has no effect (the low-frequency channel has no direction)"
                                             : "an angle in degrees";
    }
    if (effect == "dsp" && index < CDspEffectNode::kParamCount) {
        return index == 0 ? "0, 1 or 2"
                          : "on the base node any value, non-zero meaning on; on a tail-aware node 0 to 2 (2: family "
                            "0 with the tail off), larger values taken and changing nothing";
    }
    return "";
}

// The short names returned here are the keys that ParamName, ParamTakes and ChangesNothing compare
// with. An unknown effect goes by its GUID text and so gets generic parameter names.
std::string EffectName(const GUID& guid) {
    if (guid == GUID_SurroundEffect) {
        return "surround";
    }
    if (guid == GUID_DspEffect) {
        return "dsp";
    }
    return GuidText(guid);
}

// The on/off switch is reached through the standard audio property set, not through either of the
// effect sets, which is why it does not go through Request.
KSNODEPROPERTY SwitchRequest(ULONG verb, ULONG node) {
    KSNODEPROPERTY r{};
    r.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeId = node;
    return r;
}

// The effect with its current values; nullopt when the node answers neither set.
std::optional<EffectView> Read(pcmodel::Filter& filter, ULONG node, const EffectSet** which) {
    for (const EffectSet* s : {&kParamsSet, &kSwitchableSet}) {
        NodeInstance count = Request(*s, s->count, KSPROPERTY_TYPE_GET, node);
        ULONG n = 0;
        // A failed request and a count above 1024 both mean that this set does not apply. The
        // limit also bounds the buffer and the loop below; a count of 0 is accepted and gives an
        // effect without parameters.
        if (!NT_SUCCESS(filter.Property(&count, sizeof(KSNODEPROPERTY), &n, sizeof(n)).status) || n > 1024) {
            continue;
        }
        EffectView view;
        view.switchable = s == &kSwitchableSet;
        NodeInstance guid = Request(*s, s->guid, KSPROPERTY_TYPE_GET, node);
        GUID effect{};
        // A node that gives its count but not its GUID is still shown, as "?", with generic
        // parameter names.
        view.effect = NT_SUCCESS(filter.Property(&guid, sizeof(KSNODEPROPERTY), &effect, sizeof(effect)).status)
                          ? EffectName(effect)
                          : "?";
        if (view.switchable) {
            KSNODEPROPERTY request = SwitchRequest(KSPROPERTY_TYPE_GET, node);
            LONG enable = 0;
            // On failure enable stays empty, which EffectText shows as an unreadable switch and
            // EffectJson by leaving the key out.
            if (NT_SUCCESS(filter.Property(&request, sizeof(request), &enable, sizeof(enable)).status)) {
                view.enable = enable;
            }
        }
        NodeInstance get = Request(*s, s->get, KSPROPERTY_TYPE_GET, node, 0, n);
        // The reply starts with two header words and the values follow: with n = 3 the buffer is 5
        // LONGs and parameter 2 is at values[4].
        std::vector<LONG> values(2 + n);
        const bool read = NT_SUCCESS(
            filter.Property(&get, sizeof(get), values.data(), static_cast<ULONG>(values.size() * sizeof(LONG))).status);
        for (ULONG i = 0; i < n; ++i) {
            EffectParamView p;
            p.index = i;
            p.name = ParamName(view.effect, i);
            p.takes = ParamTakes(view.effect, i);
            // When the block read as a whole failed, each parameter is still listed, with the
            // value 0.
            p.value = read ? values[2 + i] : 0;
            NodeInstance info = Request(*s, s->info, KSPROPERTY_TYPE_GET, node, i);
            LONG words[3] = {};
            // Only the index goes along as an instance word. The reply has the maximum before the
            // minimum; without a reply the parameter stays unranged.
            if (NT_SUCCESS(filter.Property(&info, sizeof(KSNODEPROPERTY) + sizeof(ULONG), words, sizeof(words)).status)) {
                p.ranged = true;
                p.maximum = words[0];
                p.minimum = words[1];
            }
            view.params.push_back(p);
        }
        *which = s;
        return view;
    }
    return std::nullopt;
}

// A range covering all of LONG tells the user nothing, so TakesText leaves it out; EffectJson
// still writes its limits.
bool FullRange(const EffectParamView& p) {
    return p.minimum == std::numeric_limits<LONG>::min() && p.maximum == std::numeric_limits<LONG>::max();
}

// What the parameter takes, as the text shows it after its value: the known meaning, else the
// range the node answers (none for the full 32-bit range).
std::string TakesText(const EffectParamView& p) {
    // The known meaning wins over the range even when the node answers one.
    if (!p.takes.empty()) {
        return p.takes;
    }
    return p.ranged && !FullRange(p) ? std::to_string(p.minimum) + " to " + std::to_string(p.maximum) : "";
}

std::string Takes(const EffectParamView& p) {
    const std::string takes = TakesText(p);
    return takes.empty() ? "" : "; takes " + takes;
}

// Takes a whole 32-bit integer and, with onOff, also on, off, true and false in any letter case.
// Everything else ends in the UsageError at the bottom.
LONG ParseNumber(const std::string& text, const std::string& what, bool onOff) {
    std::string t = text;
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (onOff && (t == "on" || t == "true")) {
        return 1;
    }
    if (onOff && (t == "off" || t == "false")) {
        return 0;
    }
    // stoll throws invalid_argument or out_of_range, both logic errors, and the empty handler lets
    // them fall through to the common error. Trailing text is caught by the length: "12x" uses 2
    // of 3 characters and is refused.
    try {
        size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used == text.size() && v >= std::numeric_limits<LONG>::min() && v <= std::numeric_limits<LONG>::max()) {
            return static_cast<LONG>(v);
        }
    } catch (const std::logic_error&) {
    }
    throw UsageError("not a value for " + what + ": \"" + text + "\"" + (onOff ? " (on or off)" : " (an integer)"));
}

// Returns a reference into view.params, so the view must outlive it. A decimal text is matched by
// index ("016" finds 16), any text by exact name.
const EffectParamView& FindParam(const EffectView& view, const std::string& param, const std::string& where) {
    const std::optional<ULONG> index = DecimalIndex(param);
    for (const EffectParamView& p : view.params) {
        if ((index && p.index == *index) || p.name == param) {
            return p;
        }
    }
    std::string names;
    for (const EffectParamView& p : view.params) {
        names += " " + p.name;
    }
    throw UsageError(where + " has no parameter \"" + param + "\"; it has" + names);
}

} // namespace

std::optional<EffectView> ReadEffect(pcmodel::Filter& filter, ULONG node) {
    const EffectSet* which = nullptr;
    return Read(filter, node, &which);
}

std::string EffectText(const EffectView& e) {
    std::string out = "    effect " + e.effect;
    if (e.switchable) {
        out += e.enable ? (*e.enable != 0 ? " on" : " off") : " (switch unreadable)";
    }
    out += "\n";
    for (const EffectParamView& p : e.params) {
        out += "    param " + std::to_string(p.index) + " " + p.name + " " + std::to_string(p.value) + Takes(p) + "\n";
    }
    return out;
}

// The keys enable, min, max and takes appear only where there is something to say, so a reader
// must treat them as optional.
nlohmann::json EffectJson(const EffectView& e) {
    nlohmann::json j = {{"effect", e.effect}, {"switchable", e.switchable}, {"params", nlohmann::json::array()}};
    if (e.enable) {
        j["enable"] = *e.enable;
    }
    for (const EffectParamView& p : e.params) {
        nlohmann::json jp = {{"index", p.index}, {"name", p.name}, {"value", p.value}};
        if (p.ranged) {
            jp["min"] = p.minimum;
            jp["max"] = p.maximum;
        }
        if (!TakesText(p).empty()) {
            jp["takes"] = TakesText(p);
        }
        j["params"].push_back(jp);
    }
    return j;
}

// Reads the view first, then makes the change, then reads back from the driver, so the printed
// value is what the node reports and not what was sent. After a set the values in the view are out
// of date; only its names, indexes and ranges are used from there on.
std::string EffectGetOrSet(pcmodel::Filter& filter, const std::string& where, ULONG node, const std::string& property,
                           const std::optional<std::string>& param, const std::optional<std::string>& value) {
    const EffectSet* set = nullptr;
    std::optional<EffectView> view = Read(filter, node, &set);
    if (!view) {
        throw Failure(where + " is not an effect node");
    }
    if (property == "effect") {
        if (!view->switchable) {
            throw Failure(where + " is an effect without a switch (its parameters: param)");
        }
        if (value) {
            LONG sent = ParseNumber(*value, "effect", true);
            // ParseNumber lets any integer through, so a 2 is stopped here and never reaches the
            // driver.
            if (sent != 0 && sent != 1) {
                throw Failure("effect " + *value + " is outside the range of " + where + ": 0 to 1");
            }
            KSNODEPROPERTY request = SwitchRequest(KSPROPERTY_TYPE_SET, node);
            const NTSTATUS status = filter.Property(&request, sizeof(request), &sent, sizeof(sent)).status;
            if (!NT_SUCCESS(status)) {
                throw Failure("the driver refused effect " + *value + " on " + where + ": " + StatusName(status) +
                              "; effect takes 0 or 1");
            }
        }
        KSNODEPROPERTY request = SwitchRequest(KSPROPERTY_TYPE_GET, node);
        LONG enable = 0;
        const NTSTATUS status = filter.Property(&request, sizeof(request), &enable, sizeof(enable)).status;
        if (!NT_SUCCESS(status)) {
            throw Failure("the driver refused to read effect of " + where + ": " + StatusName(status));
        }
        return "effect " + where + ": " + std::to_string(enable) + "\n";
    }
    if (!param) {
        if (value) {
            throw UsageError("set " + where + " param: give the parameter (--param INDEX or NAME)");
        }
        std::string out;
        // The listing needs no further requests: the values are those Read has just fetched.
        for (const EffectParamView& p : view->params) {
            out += "param " + p.name + " " + where + ": " + std::to_string(p.value) + Takes(p) + "\n";
        }
        return out;
    }
    const EffectParamView& p = FindParam(*view, *param, where);
    if (value) {
        // The value goes to the driver as given: the node decides what it takes.
        LONG sent = ParseNumber(*value, "param " + p.name, false);
        // A write carries its index and count in the data, not as instance words: setting
        // parameter 3 to 40 sends {3, 1, 40} with a bare node request.
        const LONG words[3] = {static_cast<LONG>(p.index), 1, sent};
        NodeInstance request = Request(*set, set->put, KSPROPERTY_TYPE_SET, node);
        LONG buffer[3];
        std::memcpy(buffer, words, sizeof(words));
        const NTSTATUS status = filter.Property(&request, sizeof(KSNODEPROPERTY), buffer, sizeof(buffer)).status;
        if (!NT_SUCCESS(status)) {
            const std::string takes = TakesText(p);
            throw Failure("the driver refused param " + p.name + " " + *value + " on " + where + ": " +
                          StatusName(status) + (takes.empty() ? "" : "; " + p.name + " takes " + takes));
        }
    }
    // Asks for a block of one parameter starting at p.index; as in Read, two header words come
    // first, so the value is words[2].
    NodeInstance get = Request(*set, set->get, KSPROPERTY_TYPE_GET, node, p.index, 1);
    LONG words[3] = {};
    const NTSTATUS status = filter.Property(&get, sizeof(get), words, sizeof(words)).status;
    if (!NT_SUCCESS(status)) {
        throw Failure("the driver refused to read param " + p.name + " of " + where + ": " + StatusName(status));
    }
    std::string out = "param " + p.name + " " + where + ": " + std::to_string(words[2]) + Takes(p) + "\n";
    // Added only after a set the driver accepted, since the read-back alone would look as if the
    // change mattered.
    if (value && ChangesNothing(view->effect, p.index)) {
        out += "param " + p.name + " has no effect: the device plays the same for any value\n";
    }
    return out;
}

} // namespace tlvhost
