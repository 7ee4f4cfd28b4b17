/*
 * Holds the fixed table of controls a profile can contain and translates between endpoint type
 * numbers and the single bits used in its masks. Each row ties a control to its endpoints, its
 * feature page, the switch it depends on, its value type and the flags that decide how it is
 * treated. The profile handler loops over the rows to switch effects off, to add missing switches
 * and to look for changes, and it finds single rows by name. Since names repeat, the order of the
 * rows is part of their meaning.
 */
#include "ProfileControlTable.h"

namespace {

// Endpoint masks of the rows.
constexpr uint32_t kAll = 16127;         // every listed type but SPDIFInRCA
// The complement of the speakers within the full mask: 16127 - 2561 = 13566. A change to either of
// the two has to be carried over here.
constexpr uint32_t kNotSpeakers = 13566; // headphones, digital, inputs, headset
// The bits 16 + 32 + 128 + 8192 from the table of mask bits below.
constexpr uint32_t kMics = 8368;         // MicIn, LineIn, DesktopMic, FrontMic
constexpr uint32_t kOutputs = 7687;      // the output types with the digital output
// The output mask without bit 4: 7687 - 4 = 7683.
constexpr uint32_t kAnalogOut = 7683;    // the output types without the digital output
// The bits 1 + 512 + 2048. Bit 1 is also what EndpointTypeToMaskBit returns for an unknown type,
// so such a type is treated like the first speaker type.
constexpr uint32_t kSpeakers = 2561;     // Speaker, SpeakerQuarter, DesktopSpeaker
constexpr uint32_t kDigitalOut = 4;      // SPDIFOut

// All three flags: the control is set to 0 before a profile is applied, recorded as "0" when a
// profile lacks it, and compared with the device.
constexpr uint32_t kMaster = PCR_MASTER_SWITCH | PCR_DEVICE_CONTROL | PCR_MATCHED; // 7
// Compared with the device but not switched off beforehand, so a setting the profile leaves out
// keeps its present value.
constexpr uint32_t kSetting = PCR_DEVICE_CONTROL | PCR_MATCHED;                    // 6
// Without PCR_MATCHED the value is still written when a profile is applied, but it is neither
// collected nor compared. Turning the volume therefore does not move the selection away from the
// chosen profile.
constexpr uint32_t kLevel = PCR_DEVICE_CONTROL;                                    // 2: volume and mute
// No flag is set, so the loops that switch off, fill in or look for changes pass these rows by,
// and collecting drops the properties as well.
constexpr uint32_t kVirtual = 0;                                                   // "__" properties

constexpr uint32_t I = ProfileValueType::Int;
constexpr uint32_t F = ProfileValueType::Float;
constexpr uint32_t S = ProfileValueType::Int16;

// Pairs an endpoint type number with its mask bit. The two are independent numbers: type 7 has bit
// 2, while type 2 has bit 16.
struct MaskBitRow {
    uint32_t Type;
    uint32_t Bit;
};
// Each bit occurs once and is a power of two, so masks can be combined with OR and tested with
// AND. Together the bits give 16383; the full row mask leaves out 256 and is 16127.
constexpr MaskBitRow kMaskBits[] = {
    {1, 1},     {7, 2},      {4, 4},      {104, 8},     {2, 16},      {3, 32},      {8, 64},
    {10, 128},  {11, 256},   {12, 512},   {13, 1024},   {14, 2048},   {16, 4096},   {15, 8192},
};

} // namespace

// For a repeated name the first row supplies value type, switch and flags. Enable_Channel_COPY_LFX
// resolves to row 52, so its relevance depends on Enable_SS_LFX, while its later rows count only
// in loops over the whole table. A row moved ahead of its namesake changes that. The switch column
// must spell the name of another row exactly; otherwise no record is found for it and the setting
// always counts as switched on.
const ProfileControlRow ProfileControlTable[kProfileControlRowCount] = {
    {L"MuteControl", kAll, L"Vol", L"", I, kLevel},
    {L"AAMuteControl", kMics, L"Vol", L"", I, kLevel},
    {L"VolumeControl", kAll, L"Vol", L"", F, kLevel},
    {L"AAVolumeControl", kMics, L"Vol", L"", F, kLevel},
    {L"__FrontBalance", kSpeakers, L"Vol", L"", I, kVirtual},
    {L"__RearBalance", kSpeakers, L"Vol", L"", I, kVirtual},
    {L"__CWBalance", kSpeakers, L"Vol", L"", I, kVirtual},
    {L"__SideBalance", kSpeakers, L"Vol", L"", I, kVirtual},
    {L"__Balance", kNotSpeakers, L"Vol", L"", I, kVirtual},
    {L"__AABalance", kMics, L"Vol", L"", I, kVirtual},
    // 10
    {L"DevChannelNumControl", kAnalogOut, L"Setting", L"", S, kSetting},
    {L"Enable_SwapSrBk_LFX", kSpeakers, L"Setting", L"", I, kSetting},
    {L"Enable_SwapLfeCn_LFX", kSpeakers, L"Setting", L"", I, kSetting},
    {L"Enable_SMART_VOLUME_GFX", kOutputs, L"Vol", L"", I, kMaster},
    {L"DeviceSpecificControl", kSpeakers, L"Vol", L"", I, kSetting},
    {L"EXControl", kAnalogOut, L"Vol", L"", I, kMaster},
    {L"HWEQBassControl", kAnalogOut, L"HWEQ", L"", F, kMaster},
    {L"HWEQTrebleControl", kAnalogOut, L"HWEQ", L"", F, kMaster},
    {L"DevSampleRateControl", kAll, L"SamplingRate", L"", I, kSetting},
    {L"DevBitDepthControl", kAll, L"SamplingRate", L"", S, kSetting},
    // 20
    {L"DTSInteractiveControl", kDigitalOut, L"SamplingRate", L"", I, kSetting},
    {L"Enable_EQ_GFX", kOutputs, L"EQ", L"", I, kMaster},
    {L"EQ_Slider1", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider2", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider3", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider4", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider5", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider6", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider7", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider8", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    // 30
    {L"EQ_Slider9", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"EQ_Slider10", kOutputs, L"EQ", L"Enable_EQ_GFX", I, kSetting},
    {L"Enable_RFX_GFX", kOutputs, L"EM", L"", I, kMaster},
    {L"RFX_ENVIRONMENT", kOutputs, L"EM", L"Enable_RFX_GFX", I, kSetting},
    {L"RFX_ROOMSIZE", kOutputs, L"EM", L"Enable_RFX_GFX", I, kSetting},
    {L"Enable_SS_LFX", kOutputs, L"Virtual", L"", I, kMaster},
    {L"SS_LF_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_RF_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_LB_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_RB_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    // 40
    {L"SS_LS_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_RS_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_C_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_LFE_ANGLE", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_LF_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_RF_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_LB_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_RB_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_LS_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_RS_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    // 50
    {L"SS_C_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    {L"SS_LFE_DIST", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kSetting},
    // A master switch that itself depends on the room's switch.
    {L"Enable_Channel_COPY_LFX", kOutputs, L"Virtual", L"Enable_SS_LFX", I, kMaster},
    {L"__WiseArround", kOutputs, L"Virtual", L"", I, kVirtual},
    {L"__CounterClockwise", kOutputs, L"Virtual", L"", I, kVirtual},
    {L"__Clockwise", kOutputs, L"Virtual", L"", I, kVirtual},
    {L"__Manual", kOutputs, L"Virtual", L"", I, kVirtual},
    {L"Enable_BM_GFX", kSpeakers, L"Dorvex", L"", I, kMaster},
    {L"BM_Slider_Frequency", kSpeakers, L"Dorvex", L"Enable_BM_GFX", I, kSetting},
    {L"BM_Slider_BassLevel", kSpeakers, L"Dorvex", L"Enable_BM_GFX", I, kSetting},
    // 60
    {L"BM_LargeSpeaker", kSpeakers, L"Dorvex", L"Enable_BM_GFX", I, kSetting},
    {L"Enable_KEYSHIFT_GFX", kOutputs, L"PitchShifter", L"", I, kMaster},
    {L"KEYSHIFT_LEVEL", kOutputs, L"PitchShifter", L"Enable_KEYSHIFT_GFX", I, kSetting},
    {L"Enable_VOCALCANCEL_GFX", kOutputs, L"VocalFading", L"", I, kMaster},
    {L"VOCALCANCEL_LEVEL", kOutputs, L"VocalFading", L"Enable_VOCALCANCEL_GFX", I, kSetting},
    {L"Enable_KORDAX_HPSPK_LFX", kAnalogOut, L"QuibSurroundHeadPhone", L"", I, kMaster},
    {L"KORDAX_HPSPK_USEHP", kAnalogOut, L"QuibSurroundHeadPhone", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"KORDAX_HPSPK_ROOMSIZE", kAnalogOut, L"QuibSurroundHeadPhone", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"Enable_Channel_COPY_LFX", kOutputs, L"QuibSurroundHeadPhone", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"KORDAX_HPSPK_MODE", kAnalogOut, L"QuibSurroundHeadPhone", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    // 70
    {L"Enable_KORDAX_HPSPK_LFX", kAnalogOut, L"QuibSurroundSpeakers", L"", I, kMaster},
    {L"KORDAX_HPSPK_USEHP", kAnalogOut, L"QuibSurroundSpeakers", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"KORDAX_HPSPK_SFX", kAnalogOut, L"QuibSurroundSpeakers", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"KORDAX_HPSPK_SPKANGLE", kAnalogOut, L"QuibSurroundSpeakers", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"Enable_Channel_COPY_LFX", kOutputs, L"QuibSurroundSpeakers", L"Enable_KORDAX_HPSPK_LFX", I, kSetting},
    {L"Enable_SURRSENS_LFX", kAnalogOut, L"DTSSS", L"", I, kMaster},
    {L"Enable_SURRSENS_USEHP", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    {L"SURRSENS_CONTENTTYPE", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    {L"SURRSENS_EXPFACTOR", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    {L"SURRSENS_SPEAKERANGLE", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    // 80
    {L"SURRSENS_MIXLFE", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    {L"ENABLE_SURRSENS_DIALOGCLARITY", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    {L"SURRSENS_DIALOGCLARITY_GAIN", kAnalogOut, L"DTSSS", L"Enable_SURRSENS_LFX", I, kSetting},
    {L"Enable_NEOPC_LFX", kSpeakers, L"DTSNeoPC", L"", I, kMaster},
    {L"NEOPC_MODE", kSpeakers, L"DTSNeoPC", L"Enable_NEOPC_LFX", I, kSetting},
    {L"NEOPC_SLIDER_DIMENSION", kSpeakers, L"DTSNeoPC", L"Enable_NEOPC_LFX", I, kSetting},
    {L"NEOPC_SLIDER_CENTERGAIN", kSpeakers, L"DTSNeoPC", L"Enable_NEOPC_LFX", I, kSetting},
    {L"Enable_ADAPTIVEVOLUME_GFX", kOutputs, L"QuibSmartVolume", L"", I, kMaster},
    {L"ADAPTIVEVOLUME_LEVEL", kOutputs, L"QuibSmartVolume", L"Enable_ADAPTIVEVOLUME_GFX", I, kSetting},
    {L"ADAPTIVEVOLUME_MODE", kOutputs, L"QuibSmartVolume", L"Enable_ADAPTIVEVOLUME_GFX", I, kSetting},
    // 90
    {L"Enable_VIRTUALBASS_LFX", kOutputs, L"QuibDynamicBass", L"", I, kMaster},
    {L"VIRTUALBASS_Mode", kOutputs, L"QuibDynamicBass", L"Enable_VIRTUALBASS_LFX", I, kSetting},
    {L"VIRTUALBASS_Level", kOutputs, L"QuibDynamicBass", L"Enable_VIRTUALBASS_LFX", I, kSetting},
    {L"VIRTUALBASS_CutOffFrequency", kOutputs, L"QuibDynamicBass", L"Enable_VIRTUALBASS_LFX", I, kSetting},
    {L"Enable_GLINTAR_LFX", kOutputs, L"QuibGlintar", L"", I, kMaster},
    {L"GLINTAR_LEVEL", kOutputs, L"QuibGlintar", L"Enable_GLINTAR_LFX", I, kSetting},
    {L"Enable_VOICECLARITY_LFX", kOutputs, L"QuibVoiceClarity", L"", I, kMaster},
    {L"VOICECLARITY_LEVEL", kOutputs, L"QuibVoiceClarity", L"Enable_VOICECLARITY_LFX", I, kSetting},
    {L"VOICECLARITY_NOISESUPP_LEVEL", kOutputs, L"QuibVoiceClarity", L"Enable_VOICECLARITY_LFX", I, kSetting},
    {L"AGCControl", kAll, L"Vol", L"", I, kMaster},
    // 100
    {L"EnableVirtualSurroundEffect", kSpeakers, L"VirtualQuibSurroundHeadPhone", L"", I, kMaster},
    {L"VirtualSurroundMode", kSpeakers, L"VirtualQuibSurroundHeadPhone", L"EnableVirtualSurroundEffect", I, kSetting},
    {L"VirtualSurroundRoomSize", kSpeakers, L"VirtualQuibSurroundHeadPhone", L"EnableVirtualSurroundEffect", I,
     kSetting},
    {L"Enable_Channel_COPY_LFX", kSpeakers, L"Parolin", L"", I, kMaster},
    // Rows 104 to 149 are empty.
};

int FindControlRow(const std::wstring& name) {
    // A linear, case-sensitive search in which the lowest index wins. The empty rows at the end
    // take part, so an empty name finds the first of them instead of giving -1.
    for (int i = 0; i < kProfileControlRowCount; ++i) {
        if (ProfileControlTable[i].ControlName == name) {
            return i;
        }
    }
    return -1;
}

uint32_t EndpointTypeToMaskBit(uint32_t endpointType) {
    for (const MaskBitRow& row : kMaskBits) {
        if (row.Type == endpointType) {
            return row.Bit;
        }
    }
    // An unknown type gets the bit of type 1, not 0, so the result cannot be used to test whether
    // a type is known.
    return 1;
}

uint32_t MaskBitToEndpointType(uint32_t maskBit) {
    for (const MaskBitRow& row : kMaskBits) {
        // Bit 256 is left out on purpose of the comparison, so the way back is not exact for its
        // type: 11 becomes 256, and 256 becomes 1. The argument must be a single bit, as a
        // combined mask such as 7683 equals no row and also ends as type 1.
        if (row.Bit == maskBit && row.Bit != 256) {
            return row.Type;
        }
    }
    return 1;
}
