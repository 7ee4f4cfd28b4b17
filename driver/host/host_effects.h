// The effect nodes of a topology filter (effect parameter blocks and switchable effects) read and
// changed through the driver's private effect-parameter property sets.
#pragma once

#include "host_session.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tlvhost {

struct EffectParamView {
    ULONG index = 0;
    std::string name; // the parameter's name where the effect is known, else "param" + index
    LONG value = 0;
    bool ranged = false; // the node answers the parameter's range
    LONG minimum = 0, maximum = 0;
    std::string takes; // what the parameter takes, where the effect is known
};

struct EffectView {
    bool switchable = false;    // a switchable effect (it has an on/off switch)
    std::string effect;         // "surround", "dsp" or the effect's GUID
    std::optional<LONG> enable; // the switch, when the node answers it
    std::vector<EffectParamView> params;
};

// The effect of a node; nullopt when the node is not an effect node.
std::optional<EffectView> ReadEffect(pcmodel::Filter& filter, ULONG node);
// Lines under the node's line in the topology text.
std::string EffectText(const EffectView& effect);
nlohmann::json EffectJson(const EffectView& effect);

// tlvhost get / set of "effect" (the switch) or "param" (one parameter, by index or name; a get
// without one lists them all). where names the node in the output and in errors.
std::string EffectGetOrSet(pcmodel::Filter& filter, const std::string& where, ULONG node, const std::string& property,
                           const std::optional<std::string>& param, const std::optional<std::string>& value);

} // namespace tlvhost
