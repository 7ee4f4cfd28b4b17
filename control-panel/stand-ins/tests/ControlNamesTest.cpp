// The default scenario answers every property control that the control panel uses, on the
// endpoints that use it (the list and its groups are in ControlNames.txt).

#include "StandInTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

using namespace standin_testing;

namespace {

// The first word of a list line is the control's name, widened character by character because the
// library takes wide names. The second is the group that decides which endpoints must answer it.
struct Entry {
    std::wstring name;
    std::string group;
};

// A file that does not open gives an empty list. The test's size check turns that into a failure,
// where a loop over nothing would have passed.
std::vector<Entry> ReadControlNames() {
    std::vector<Entry> entries;
    FILE* file = _wfopen(WindowsPath(TAC_CONTROL_NAMES).c_str(), L"r");
    if (!file) {
        return entries;
    }
    char buffer[256];
    while (fgets(buffer, sizeof buffer, file)) {
        std::istringstream words(buffer);
        std::string name, group;
        if (!(words >> name) || name[0] == '#') {
            continue;
        }
        words >> group;
        entries.push_back({std::wstring(name.begin(), name.end()), group});
    }
    fclose(file);
    return entries;
}

// The endpoint types that must answer a control of each group. The group "every" is not here
// because the test handles it itself. A control whose group is in neither place must still be
// answered by at least one endpoint.
const std::map<std::string, std::set<uint32_t>> kGroups = {
    {"output", {type::Speaker, type::HeadPhone, type::SPDIFOut, type::SpeakerQuarter, type::Headset,
                type::DesktopSpeaker, type::FrontHeadPhone}},
    {"headphones", {type::HeadPhone, type::Headset, type::FrontHeadPhone}},
    {"spdif", {type::SPDIFOut}},
    {"aa", {type::MicIn, type::LineIn, type::DesktopMic, type::FrontMic}},
    {"mic", {type::MicIn, type::DesktopMic, type::FrontMic}},
};

// How the panel's device layer sends a name: the four virtual-surround names become one
// control with a command; the queries take their argument blocks.
ReadResult ReadAsThePanelDoes(PemblorSession& session, const EndpointHandle& h, const std::wstring& name) {
    struct Command {
        uint32_t operation;
        int32_t index;
        uint32_t reserved;
    };
    static const std::map<std::wstring, Command> surround = {
        {L"GetVirtualSurroundEffectGUID", {1, -1, 0}}, {L"EnableVirtualSurroundEffect", {4, -1, 0}},
        {L"VirtualSurroundMode", {4, 1, 0}},           {L"VirtualSurroundRoomSize", {4, 0, 0}},
        {L"VirtualSurroundEffectControl", {4, -1, 0}},
    };
    // For example, VirtualSurroundRoomSize is sent as VirtualSurroundEffectControl with the
    // command {4, 0, 0}.
    if (auto it = surround.find(name); it != surround.end()) {
        return session.Read(h, L"VirtualSurroundEffectControl", &it->second, sizeof it->second);
    }
    if (name == L"GetSpeakerShiftDistanceByDB" || name == L"GetSpeakerShiftVolumeLevel") {
        int32_t arg[2] = {28, -4};
        return session.Read(h, name.c_str(), arg, sizeof arg);
    }
    if (name == L"IsSupportFormat") {
        // The rate goes in as two 16-bit halves, low half first, so on a little-endian machine the
        // eight bytes read as channels, bits and a 32-bit rate. 48000 fits the low half, which
        // leaves the high one 0.
        uint16_t arg[4] = {2, 16, 48000 & 0xFFFF, 48000 >> 16};
        return session.Read(h, name.c_str(), arg, sizeof arg);
    }
    return session.ReadArg(h, name.c_str(), 0);
}

TEST(ControlNames, TheDefaultScenarioAnswersEveryControlThePanelUses) {
    auto entries = ReadControlNames();
    ASSERT_GT(entries.size(), 100u) << "the list of control names is missing";
    PemblorSession session;
    ASSERT_TRUE(session.bound);
    ASSERT_EQ(session.library.CreateDeviceList(), 0);
    std::vector<EndpointHandle> active;
    for (uint32_t flow : {0u, 1u}) {
        for (const auto& h : session.List(flow)) {
            if (h.State == 1) {
                active.push_back(h);
            }
        }
    }
    for (const auto& entry : entries) {
        int answered = 0;
        for (const auto& h : active) {
            // Endpoints outside the control's group are asked too, since an answer from any of
            // them counts towards the total checked after the loop.
            bool answers = ReadAsThePanelDoes(session, h, entry.name).result == 0;
            answered += answers;
            auto group = kGroups.find(entry.group);
            // The panel lists a capture endpoint of the digital types as SPDIFIn.
            uint32_t panelType = h.DataFlow == 1 && (h.Type == 4 || h.Type == 11) ? 104 : h.Type;
            // Matching on panelType keeps a digital capture endpoint, which shares its type number
            // with the digital output, out of the output groups.
            bool required = entry.group == "every" || (group != kGroups.end() && group->second.count(panelType));
            EXPECT_TRUE(answers || !required) << "endpoint " << h.Id << " (type " << h.Type << ") lacks "
                                              << std::string(entry.name.begin(), entry.name.end());
        }
        EXPECT_GT(answered, 0) << std::string(entry.name.begin(), entry.name.end()) << " is answered nowhere";
    }
}

} // namespace
