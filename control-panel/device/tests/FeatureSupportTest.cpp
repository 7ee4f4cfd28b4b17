/*
 * Checks which control pages IsFeatureSupported offers for a given device. A page name is an
 * endpoint name followed by a feature name; without an endpoint name the current endpoint answers.
 * The result depends on the endpoint's feature words and controls, its state and type, its
 * formats, whether it is a USB endpoint, and the Windows generation reported by the host. One
 * written scenario serves the table and the run before Vista, so their answers can be compared
 * directly, while the staged scenarios cover an absent device and the default headset.
 */
#include "DeviceTesting.h"

using namespace device_testing;

namespace {

// The endpoints differ on purpose. The speaker has only two-channel formats while the headphones
// also have eight, which decides DTSNeoPC. FrontMic has its own hdaudio DeviceID; the others leave
// the usb one of the device section in force, which matters for boost and AGC before Vista.
std::wstring FeatureScenario() {
    return WriteScenario(
        L"features.scenario",
        Endpoint("Speaker", "Speaker", "render", "active",
                 "Default = all\nFeatures0 = QuibSmartVolume Dorvex HQZ QuibSurroundHeadPhone EQ PitchShifter\n"
                 "Features1 = DTSNeoPC DTSSS\nFeatures2 = EX ASIO\nFormats = 2 16 44100,48000\n"
                 "Format = 2 16 48000\nAAVolume = 2 -96..0 0.5\nAGCControl int 0\n"
                 "HWEQBassControl float 0\nHWEQTrebleControl float 0\nIsSupportQuibSurround71 int 1 readonly\n") +
            Endpoint("HeadPhone", "HeadPhone", "render", "active",
                     "Features0 = HQZ Dorvex\nFeatures1 = DTSNeoPC\nFormats = 2,8 16 48000\nFormat = 2 16 48000\n") +
            Endpoint("FrontHeadPhone", "FrontHeadPhone", "render", "unplugged", "Features0 = EQ\n") +
            Endpoint("MicIn", "MicIn", "capture", "active",
                     "Default = all\nFeatures0 = SingingEcho MagicVoice ENC QuibSurroundHeadPhone\n"
                     "BoostControl level-float 0 0..10 step 10\n") +
            Endpoint("FrontMic", "FrontMic", "capture", "active",
                     "Features0 = MagicVoice NoiseReduction\nDeviceID = hdaudio\\func_01&ven_10ec\n"
                     "BoostControl level-float 0 0..10 step 10\nAGCControl int 0\n") +
            Endpoint("LineIn", "LineIn", "capture", "active", "Features0 = NoiseReduction\n"));
}

// A listed feature alone is not enough. Dorvex is listed for both outputs but offered only on the
// speaker, and LineIn lists NoiseReduction yet answers 0. Some pages answer with a feature bit
// such as 0x4 or 0x100000 instead of 1, so the exact value is compared; callers that only want yes
// or no must test for nonzero.
TEST(FeatureSupport, Table) {
    FakeHost host;
    Device d(host);
    d.Load(FeatureScenario());
    struct Case {
        const wchar_t* page;
        uint32_t expected;
    } cases[] = {
        {L"SpeakerSetting", 0},
        {L"SpeakerVol", 1},
        {L"SpeakerSamplingRate", 1},
        {L"SpeakerQuibSmartVolume", 0x100000},
        {L"SpeakerEQ", 0x4},
        {L"SpeakerVirtual", 0},
        {L"SpeakerDorvex", 1},
        {L"SpeakerHQZ", 0}, // HQZ gives way to the smart volume
        {L"SpeakerQuibSurroundHeadPhone", 1},
        {L"SpeakerKaraoke", 1},
        {L"SpeakerDTSSS", 0x80},
        {L"SpeakerDTSNeoPC", 0}, // stereo only
        {L"SpeakerEX", 0x1},
        {L"SpeakerHWEQ", 1},
        {L"SpeakerAGC", 1},
        {L"SpeakerIsSupportQuibSurround71", 1},
        {L"SpeakerIsSupportDTSInteractive", 0},
        {L"Speakereq", 0},
        {L"Speaker", 0},
        {L"HeadPhoneHQZ", 1},
        {L"HeadPhoneDorvex", 0},
        {L"HeadPhoneDTSNeoPC", 1},
        {L"HeadPhoneHWEQ", 0},
        {L"FrontHeadPhoneEQ", 0}, // unplugged
        {L"FrontHeadPhoneVol", 0},
        {L"HDMIVol", 0}, // no record
        {L"MicInKaraoke", 1},
        {L"MicInQuibMagicVoice", 0},
        {L"MicInENC", 1},
        {L"MicInQuibSurroundHeadPhone", 0},
        {L"MicInBoost", 1},
        {L"MicInAEC", 0},
        {L"FrontMicQuibMagicVoice", 1},
        {L"FrontMicKaraoke", 0},
        {L"FrontMicNoiseReduction", 1},
        {L"FrontMicBoost", 1},
        {L"FrontMicAGC", 1},
        {L"LineInNoiseReduction", 0},
        {L"LineInVol", 1},
        {L"Vol", 1}, // the current endpoint
        {L"EQ", 0x4},
        {L"AAVolumeControl", 1},
        {L"", 0},
    };
    for (const auto& c : cases) {
        // Copying wide characters into a narrow string is enough for the message, as the page
        // names are plain ASCII.
        EXPECT_EQ(d.di->IsFeatureSupported(c.page), c.expected)
            << std::string(c.page, c.page + wcslen(c.page));
    }
    EXPECT_EQ(d.di->GetDefaultRenderFeatureBit(), 0x2u);
    // The channel probe ran once per endpoint and keeps its answer.
    const int calls = d.Calls();
    // The table already asked this page, so the repeated question must be answered without another
    // library call.
    EXPECT_EQ(d.di->IsFeatureSupported(L"HeadPhoneDTSNeoPC"), 1u);
    EXPECT_EQ(d.Calls(), calls);
    // A current endpoint without the AA volume.
    d.di->SelectEndpoint(L"HeadPhoneVol");
    EXPECT_EQ(d.di->IsFeatureSupported(L"AAVolumeControl"), 0u);
    EXPECT_EQ(d.di->IsFeatureSupported(L"HQZ"), 1u);
}

TEST(FeatureSupport, BeforeVista) {
    FakeHost host;
    // Set before the load, so that everything worked out from then on sees the older system.
    host.vista = false;
    Device d(host);
    d.Load(FeatureScenario());
    // The same page answers 0x1 in the table, so only the system makes the difference.
    EXPECT_EQ(d.di->IsFeatureSupported(L"SpeakerEX"), 0u);
    // Before Vista a USB microphone has no boost page; AGC stays for USB endpoints.
    EXPECT_EQ(d.di->IsFeatureSupported(L"MicInBoost"), 0u);
    EXPECT_EQ(d.di->IsFeatureSupported(L"SpeakerAGC"), 1u);
    // A microphone that is no USB endpoint keeps its boost but loses its AGC page.
    EXPECT_EQ(d.di->IsFeatureSupported(L"FrontMicBoost"), 1u);
    EXPECT_EQ(d.di->IsFeatureSupported(L"FrontMicAGC"), 0u);
}

TEST(FeatureSupport, NoDevice) {
    FakeHost host;
    Device d(host);
    d.Load(L"NoDevice.scenario");
    // Two different gaps give the same 0: here there is no current endpoint, and in the next line
    // no record of the named type.
    EXPECT_EQ(d.di->IsFeatureSupported(L"Vol"), 0u);
    EXPECT_EQ(d.di->IsFeatureSupported(L"SpeakerVol"), 0u);
    EXPECT_EQ(d.di->GetDefaultRenderFeatureBit(), 0u);
}

} // namespace

namespace {

// The default headset lets every page be shown, HQZ included: one output lacks the smart volume.
TEST(FeatureSupport, TheDefaultHeadsetOffersHqzOnOneOutput) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    EXPECT_EQ(d.di->IsFeatureSupported(L"SPDIFOutHQZ"), 1u);
    // HQZ and the smart volume exclude each other on one output, so the S/PDIF output and the
    // speaker must give opposite answers for the two pages.
    EXPECT_EQ(d.di->IsFeatureSupported(L"SPDIFOutQuibSmartVolume"), 0u);
    EXPECT_EQ(d.di->IsFeatureSupported(L"SpeakerHQZ"), 0u);
    EXPECT_NE(d.di->IsFeatureSupported(L"SpeakerQuibSmartVolume"), 0u);
}

} // namespace
