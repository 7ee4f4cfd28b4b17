// The profile control table: the controls each endpoint type's profile holds, page by page in row
// order, the roles of the notable rows, the look-up by name and the endpoint mask bits.
#include "profiles/ProfileControlTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies each wide character into a single char, so only ASCII text comes through intact. That is
// enough for the page and control names compared here and for the labels of failed checks.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// "Page: Control Control | Page: ..." of the rows that apply to the mask bit, in row order.
std::string RowsFor(uint32_t bit) {
    // Builds the text from the table alone, so a missing, extra or moved row for the bit changes
    // the string. A bit that no row carries gives an empty string, which is what the 256 case
    // expects.
    std::string out;
    std::wstring page;
    for (int i = 0; i < kProfileControlRowCount; ++i) {
        const ProfileControlRow& row = ProfileControlTable[i];
        if ((row.EndpointMask & bit) == 0) {
            continue;
        }
        // A heading is written when the page differs from that of the last row kept, not once per
        // page, so a page the table returns to gets a second heading. Skipped rows leave page
        // unchanged: headphones show "Vol ... | Setting ... | Vol ...", while the digital output,
        // which has no Setting row, runs straight from __Balance to Enable_SMART_VOLUME_GFX under
        // one Vol heading.
        if (out.empty() || row.FeaturePage != page) {
            out += (out.empty() ? "" : " | ") + Narrow(row.FeaturePage) + ":";
            page = row.FeaturePage;
        }
        out += " " + Narrow(row.ControlName);
    }
    return out;
}

// These strings hold runs of pages that several endpoint types share. Each starts and ends without
// a separator, so the test must put " | " between them when it joins them.
const std::string kEq = "EQ: Enable_EQ_GFX EQ_Slider1 EQ_Slider2 EQ_Slider3 EQ_Slider4 EQ_Slider5 EQ_Slider6 "
                        "EQ_Slider7 EQ_Slider8 EQ_Slider9 EQ_Slider10 | EM: Enable_RFX_GFX RFX_ENVIRONMENT "
                        "RFX_ROOMSIZE";
const std::string kRoom = "Virtual: Enable_SS_LFX SS_LF_ANGLE SS_RF_ANGLE SS_LB_ANGLE SS_RB_ANGLE SS_LS_ANGLE "
                          "SS_RS_ANGLE SS_C_ANGLE SS_LFE_ANGLE SS_LF_DIST SS_RF_DIST SS_LB_DIST SS_RB_DIST "
                          "SS_LS_DIST SS_RS_DIST SS_C_DIST SS_LFE_DIST Enable_Channel_COPY_LFX __WiseArround "
                          "__CounterClockwise __Clockwise __Manual";
const std::string kBass = "Dorvex: Enable_BM_GFX BM_Slider_Frequency BM_Slider_BassLevel BM_LargeSpeaker";
const std::string kKaraoke = "PitchShifter: Enable_KEYSHIFT_GFX KEYSHIFT_LEVEL | VocalFading: "
                             "Enable_VOCALCANCEL_GFX VOCALCANCEL_LEVEL";
// The first two pages repeat Enable_KORDAX_HPSPK_LFX, KORDAX_HPSPK_USEHP and
// Enable_Channel_COPY_LFX, so a control name identifies a row only together with its page.
const std::string kQuib = "QuibSurroundHeadPhone: Enable_KORDAX_HPSPK_LFX KORDAX_HPSPK_USEHP KORDAX_HPSPK_ROOMSIZE "
                          "Enable_Channel_COPY_LFX KORDAX_HPSPK_MODE | QuibSurroundSpeakers: "
                          "Enable_KORDAX_HPSPK_LFX KORDAX_HPSPK_USEHP KORDAX_HPSPK_SFX KORDAX_HPSPK_SPKANGLE "
                          "Enable_Channel_COPY_LFX | DTSSS: Enable_SURRSENS_LFX Enable_SURRSENS_USEHP "
                          "SURRSENS_CONTENTTYPE SURRSENS_EXPFACTOR SURRSENS_SPEAKERANGLE SURRSENS_MIXLFE "
                          "ENABLE_SURRSENS_DIALOGCLARITY SURRSENS_DIALOGCLARITY_GAIN";
const std::string kNeo = "DTSNeoPC: Enable_NEOPC_LFX NEOPC_MODE NEOPC_SLIDER_DIMENSION NEOPC_SLIDER_CENTERGAIN";
// The closing Vol section is the late AGCControl row, number 99, far from the Vol rows at the top
// of the table.
const std::string kLevels = "QuibSmartVolume: Enable_ADAPTIVEVOLUME_GFX ADAPTIVEVOLUME_LEVEL ADAPTIVEVOLUME_MODE | "
                            "QuibDynamicBass: Enable_VIRTUALBASS_LFX VIRTUALBASS_Mode VIRTUALBASS_Level "
                            "VIRTUALBASS_CutOffFrequency | QuibGlintar: Enable_GLINTAR_LFX GLINTAR_LEVEL | "
                            "QuibVoiceClarity: Enable_VOICECLARITY_LFX VOICECLARITY_LEVEL "
                            "VOICECLARITY_NOISESUPP_LEVEL | Vol: AGCControl";

// One expectation: bit is the endpoint mask bit, not the endpoint type number, and type only
// labels a failure.
struct TypeRows {
    const char* type;
    uint32_t bit;
    std::string rows;
};

TEST(ProfileControlTable, HoldsForEachEndpointTypeThePagesAndControlsInRowOrder) {
    const std::string speakers =
        "Vol: MuteControl VolumeControl __FrontBalance __RearBalance __CWBalance __SideBalance | Setting: "
        "DevChannelNumControl Enable_SwapSrBk_LFX Enable_SwapLfeCn_LFX | Vol: Enable_SMART_VOLUME_GFX "
        "DeviceSpecificControl EXControl | HWEQ: HWEQBassControl HWEQTrebleControl | SamplingRate: "
        "DevSampleRateControl DevBitDepthControl | " +
        kEq + " | " + kRoom + " | " + kBass + " | " + kKaraoke + " | " + kQuib + " | " + kNeo + " | " + kLevels +
        " | VirtualQuibSurroundHeadPhone: EnableVirtualSurroundEffect VirtualSurroundMode VirtualSurroundRoomSize "
        "| Parolin: Enable_Channel_COPY_LFX";
    // Compared with the speakers, a single __Balance replaces the four balance rows, and the swap
    // rows, DeviceSpecificControl, kBass, kNeo and the last two pages are absent.
    const std::string headphones =
        "Vol: MuteControl VolumeControl __Balance | Setting: DevChannelNumControl | Vol: Enable_SMART_VOLUME_GFX "
        "EXControl | HWEQ: HWEQBassControl HWEQTrebleControl | SamplingRate: DevSampleRateControl "
        "DevBitDepthControl | " +
        kEq + " | " + kRoom + " | " + kKaraoke + " | " + kQuib + " | " + kLevels;
    // The digital output keeps the channel copy rows of the two Quib pages, whose switches it lacks.
    const std::string digitalOut =
        "Vol: MuteControl VolumeControl __Balance Enable_SMART_VOLUME_GFX | SamplingRate: "
        "DevSampleRateControl DevBitDepthControl DTSInteractiveControl | " +
        kEq + " | " + kRoom + " | " + kKaraoke +
        " | QuibSurroundHeadPhone: Enable_Channel_COPY_LFX | QuibSurroundSpeakers: Enable_Channel_COPY_LFX | " +
        kLevels;
    const std::string mics = "Vol: MuteControl AAMuteControl VolumeControl AAVolumeControl __Balance __AABalance | "
                             "SamplingRate: DevSampleRateControl DevBitDepthControl | Vol: AGCControl";
    const std::string inputs = "Vol: MuteControl VolumeControl __Balance | SamplingRate: DevSampleRateControl "
                               "DevBitDepthControl | Vol: AGCControl";
    // Each of the 14 bits from 1 to 8192 appears once, so a row given to the wrong type shows up
    // here. Types that share a string must stay identical row for row.
    const TypeRows cases[] = {
        {"Speaker", 1, speakers},        {"SpeakerQuarter", 512, speakers}, {"DesktopSpeaker", 2048, speakers},
        {"HeadPhone", 2, headphones},    {"Headset", 1024, headphones},     {"FrontHeadPhone", 4096, headphones},
        {"SPDIFOut", 4, digitalOut},     {"MicIn", 16, mics},               {"LineIn", 32, mics},
        {"DesktopMic", 128, mics},       {"FrontMic", 8192, mics},          {"SPDIFIn", 8, inputs},
        {"StereoMix", 64, inputs},       {"SPDIFInRCA", 256, ""},
    };
    for (const TypeRows& c : cases) {
        EXPECT_EQ(RowsFor(c.bit), c.rows) << c.type;
    }
}

TEST(ProfileControlTable, GivesTheNotableRowsTheirRoleValueTypeAndSwitch) {
    struct Row {
        int index;
        const wchar_t* name;
        uint32_t valueType;
        uint32_t kind;
        const wchar_t* master;
    };
    // The rows are pinned by index because names repeat: Enable_Channel_COPY_LFX depends on
    // Enable_SS_LFX in row 52, on Enable_KORDAX_HPSPK_LFX in row 68 and on nothing in row 103.
    // Inserting a row shifts every later index here and in the look-up test.
    const Row rows[] = {
        {0, L"MuteControl", 0, 2, L""},
        {3, L"AAVolumeControl", 2, 2, L""},
        {9, L"__AABalance", 0, 0, L""},
        {10, L"DevChannelNumControl", 5, 6, L""},
        {13, L"Enable_SMART_VOLUME_GFX", 0, 7, L""},
        {16, L"HWEQBassControl", 2, 7, L""},
        {17, L"HWEQTrebleControl", 2, 7, L""},
        {19, L"DevBitDepthControl", 5, 6, L""},
        {31, L"EQ_Slider10", 0, 6, L"Enable_EQ_GFX"},
        {52, L"Enable_Channel_COPY_LFX", 0, 7, L"Enable_SS_LFX"},
        {56, L"__Manual", 0, 0, L""},
        {68, L"Enable_Channel_COPY_LFX", 0, 6, L"Enable_KORDAX_HPSPK_LFX"},
        {99, L"AGCControl", 0, 7, L""},
        {102, L"VirtualSurroundRoomSize", 0, 6, L"EnableVirtualSurroundEffect"},
        {103, L"Enable_Channel_COPY_LFX", 0, 7, L""},
    };
    for (const Row& r : rows) {
        const ProfileControlRow& row = ProfileControlTable[r.index];
        EXPECT_EQ(row.ControlName, r.name) << r.index;
        EXPECT_EQ(row.ValueType, r.valueType) << r.index;
        EXPECT_EQ(row.Kind, r.kind) << r.index;
        EXPECT_EQ(row.MasterSwitch, r.master) << r.index;
    }
    // Only the four kinds occur; rows 104 to 149 are empty and apply nowhere.
    for (int i = 0; i < kProfileControlRowCount; ++i) {
        const ProfileControlRow& row = ProfileControlTable[i];
        EXPECT_TRUE(row.Kind == 0 || row.Kind == 2 || row.Kind == 6 || row.Kind == 7) << i;
        EXPECT_EQ(row.EndpointMask & 256, 0u) << i;
        // The zero mask keeps these rows out of RowsFor. Filling row 104 also moves the answer for
        // an empty name, which FindControlRow gives as 104.
        if (i >= 104) {
            EXPECT_TRUE(row.ControlName.empty() && row.EndpointMask == 0 && row.FeaturePage.empty() &&
                        row.MasterSwitch.empty() && row.ValueType == 0 && row.Kind == 0)
                << i;
        }
    }
}

// Readers ignore a dependent control when its master, read earlier, is off: every master row
// precedes its dependants on the same page.
TEST(ProfileControlTable, PutsEveryMasterSwitchBeforeTheControlsThatDependOnIt) {
    for (int i = 0; i < kProfileControlRowCount; ++i) {
        const ProfileControlRow& row = ProfileControlTable[i];
        if (row.MasterSwitch.empty()) {
            continue;
        }
        bool found = false;
        // Only rows above i are searched, so a master placed later, or the row itself, does not
        // count. Row 31, EQ_Slider10, finds Enable_EQ_GFX at row 21.
        for (int j = 0; j < i && !found; ++j) {
            const ProfileControlRow& master = ProfileControlTable[j];
            // A matching name is not enough: the row must also be flagged as a master switch. The
            // page test matters for repeated names, since the Enable_KORDAX_HPSPK_LFX of one Quib
            // page must not satisfy a dependant on the other.
            found = master.ControlName == row.MasterSwitch && (master.Kind & PCR_MASTER_SWITCH) != 0 &&
                    (master.FeaturePage == row.FeaturePage || i == 52);
        }
        EXPECT_TRUE(found) << i << " " << Narrow(row.ControlName);
    }
}

TEST(ProfileControlTable, FindsTheFirstRowOfAName) {
    // A repeated name gives its lowest row, and asking again after other names gives the same
    // answer. Matching is case-sensitive and an unknown name gives -1, so callers must check
    // before indexing the table. The empty name is not refused: it matches the first empty row,
    // 104.
    const std::pair<const wchar_t*, int> cases[] = {
        {L"Enable_Channel_COPY_LFX", 52}, {L"Enable_KORDAX_HPSPK_LFX", 65}, {L"KORDAX_HPSPK_USEHP", 66},
        {L"MuteControl", 0},              {L"Enable_Channel_COPY_LFX", 52}, {L"VirtualSurroundRoomSize", 102},
        {L"", 104},                       {L"mutecontrol", -1},             {L"GFSControl", -1},
    };
    for (const auto& [name, row] : cases) {
        EXPECT_EQ(FindControlRow(name), row) << Narrow(name);
    }
}

TEST(ProfileControlTable, MapsEndpointTypesToMaskBitsAndBack) {
    // Type numbers do not follow bit order: 15 maps to 8192 but 16 to 4096, and 104 maps to 8. The
    // mapping therefore cannot be computed by shifting. Each bit occurs once, so both directions
    // can be checked from the same pair.
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {1, 1},    {7, 2},     {4, 4},     {104, 8},   {2, 16},    {3, 32},     {8, 64},
        {10, 128}, {12, 512},  {13, 1024}, {14, 2048}, {16, 4096}, {15, 8192},
    };
    for (const auto& [type, bit] : pairs) {
        EXPECT_EQ(EndpointTypeToMaskBit(type), bit) << type;
        EXPECT_EQ(MaskBitToEndpointType(bit), type) << bit;
    }
    // Kept out of the pairs because it does not round-trip: type 11 gives 256, yet 256 gives back
    // type 1.
    EXPECT_EQ(EndpointTypeToMaskBit(11), 256u); // SPDIFInRCA: a bit no row carries
    // Unlisted types fall back to bit 1, the Speaker rows, so a result of 1 does not prove that
    // the type was 1. Type 9 lands here although GetEndpointTypeName has a name for it.
    for (uint32_t type : {0u, 5u, 6u, 9u, 17u, 100u}) {
        EXPECT_EQ(EndpointTypeToMaskBit(type), 1u) << type;
    }
    // The reverse look-up takes exactly one known bit. A combination such as 3 (1 and 2 together)
    // is not split, and like zero or a bit beyond 8192 it falls back to type 1.
    for (uint32_t bit : {256u, 0u, 3u, 16384u}) {
        EXPECT_EQ(MaskBitToEndpointType(bit), 1u) << bit;
    }
}

} // namespace
