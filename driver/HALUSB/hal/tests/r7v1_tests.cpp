// The R7V1 chip end to end on the simulated R7V1 headset: the descriptor rewrite by options and
// configured devices, the refusal of another layout, the chip's units, terminals and selector, the
// chip registers and their restore at power-up, and the debounced polled input.
#include "FloatingPointBracket.h"
#include "HalR7V1.h"
#include "MuxControl.h"
#include "uac10_fixture.h"

#include "r7v1_headset.h"

#include <chrono>
#include <cstring>
#include <sstream>

using namespace uac10test;
using namespace std::chrono_literals;

namespace {

constexpr ULONG kR7V1Tags[] = {POOL_TAG("R7V1"), POOL_TAG("pmet"), POOL_TAG("USBS"), POOL_TAG("US10"),
                               POOL_TAG("Stre"), POOL_TAG("URB ")};

// Fixture for a device whose chip stays reachable from the test. A test plugs and starts in one
// step with RunR7V1, or calls PlugR7V1 and then Start when the start should fail. Both sides of a
// transfer can then be checked: the driver's objects through R7V1() and the base fixture's
// lookups, and the simulated hardware through chip_ and model_.
class R7V1Test : public Uac10DeviceTest {
protected:
    // Extends the base fixture's list instead of replacing it, so the pools the base class names
    // stay in the set.
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        tags.insert(tags.end(), std::begin(kR7V1Tags), std::end(kR7V1Tags));
        return tags;
    }
    // Plugs the headset with the options given ("Settings" DWORDs) and the chip bytes.
    void PlugR7V1(const std::vector<std::pair<std::u16string, ULONG>>& options = {}, UCHAR chipA = 0,
                  UCHAR chipB = 0, USHORT vid = 0x3A71, USHORT pid = 0x0711) {
        // The handle on the chip and the copy of the configuration are both taken before Plug.
        // Tests can therefore still read the registers and compare against the bytes as they were
        // before any rewrite.
        ready::R7V1Device d = ready::R7V1Headset(vid, pid);
        chip_ = d.chip;
        chip_->SetChipBytes(chipA, chipB);
        original_ = d.device.set.configuration;
        Plug(d.device.set, d.device.personality, d.device.speed);
        // The options have to be in the registry before the device starts, because they shape the
        // descriptor rewrite done at start. This is why starting is left to the caller.
        for (const auto& [name, value] : options) {
            kmodel::RegistrySetDword(SettingsPath(), name, value);
        }
    }
    void RunR7V1(const std::vector<std::pair<std::u16string, ULONG>>& options = {}, UCHAR chipA = 0,
                 UCHAR chipB = 0, USHORT vid = 0x3A71, USHORT pid = 0x0711) {
        PlugR7V1(options, chipA, chipB, vid, pid);
        // Fatal assertions need a void function and leave only this one, so this helper returns
        // nothing. Tests that expect a failed start use PlugR7V1 with Start instead.
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        ASSERT_NE(Hal(), nullptr);
    }
    // Each case of a table starts from an empty registry.
    void Close() override {
        // The base class takes the device down first, while chip_ still keeps the simulated chip
        // alive and the registry still holds its settings. Tests that run several devices call
        // this between them.
        Uac10DeviceTest::Close();
        chip_.reset();
        kmodel::RegistryReset();
    }
    // Gives null when there is no HAL or when the HAL is of another class, since dynamic_cast
    // passes a null pointer through.
    CHalR7V1* R7V1() const { return dynamic_cast<CHalR7V1*>(Hal()); }
    // A stereo PCM block of two frames of 0.5 through a node's processing: {left 0, left 1, right 0,
    // right 1}.
    std::vector<float> Processed(PUNIT node) const {
        // Only the tag and the channel count are filled in; the number of frames goes to Process
        // as an argument.
        WAVEFORMATEXTENSIBLE pcm{};
        pcm.Format.wFormatTag = WAVE_FORMAT_PCM;
        pcm.Format.nChannels = 2;
        float left[2] = {0.5f, 0.5f};
        float right[2] = {0.5f, 0.5f};
        float* channels[2] = {left, right};
        // The node does floating-point arithmetic, so the bracket has to be open before Process is
        // called. It stays open until the function returns.
        CFloatingPointBracket bracket;
        EXPECT_EQ(As<ISoftwareProcessing>(node, IID_ISoftwareProcessing)->Process(&pcm, channels, 2), STATUS_SUCCESS);
        // Indexes 1 and 3 are the second frame of the left and right channel, which the volume
        // checks read.
        return {left[0], left[1], right[0], right[1]};
    }
    // Asks the device object rather than the model, so the result is the rewritten configuration
    // after a good start and the original bytes after a refused one.
    const UCHAR* Configuration() const {
        return reinterpret_cast<const UCHAR*>(static_cast<IUsbDeviceIo*>(device_)->GetConfigurationDescriptor());
    }
    // The rewritten configuration in short: the audio-control descriptors ("IT1:8ch", "MU10<-1,9,11
    // n8 m12", "FU13<-10 x8", "SU14<-8,15,16", "OT7<-14"), then the alternate settings
    // ("1.1:8ch@44100,48000"), with the totals checked.
    std::string Describe() const {
        // Walks the descriptors in the order they are stored, so the text also pins down their
        // order. A malformed list gives an error text instead of the summary, which then shows up
        // in the failed comparison.
        const UCHAR* d = Configuration();
        // The total length is little-endian in bytes 2 and 3, and the shift binds tighter than the
        // OR: bytes 0x2C 0x01 give 0x2C | 0x100 = 300.
        const ULONG total = d[2] | d[3] << 8;
        std::ostringstream out;
        UCHAR interfaceNumber = 0;
        ULONG headerTotal = 0;
        ULONG controlBytes = 0;
        bool inControl = false;
        for (ULONG at = 0; at < total; at += d[at]) {
            const UCHAR* x = d + at;
            // A length of 0 would keep the walk at the same offset for ever, and a length of 1
            // leaves no room for the type byte read next.
            if (x[0] < 2) {
                return "bad bLength at " + std::to_string(at);
            }
            if (x[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
                interfaceNumber = x[2];
                inControl = false;
                // Alternate setting 0 prints nothing, so a streaming interface appears only
                // through its numbered settings, such as "1.1:".
                if (x[3] != 0) {
                    out << int(interfaceNumber) << "." << int(x[3]) << ":";
                }
            } else if (x[1] == kCsInterface && (interfaceNumber == 0 || (x[2] == 2 && x[0] >= 8))) {
                // On a streaming interface this is a format-type descriptor: the channel count is
                // in byte 4, the number of discrete rates in byte 7, and three little-endian bytes
                // per rate follow from byte 8. 44100 is stored as 44 AC 00. The length test of at
                // least 8 in the condition makes byte 7 readable.
                if (interfaceNumber != 0) {
                    out << int(x[4]) << "ch@";
                    for (UCHAR r = 0; r < x[7]; ++r) {
                        out << (r == 0 ? "" : ",") << (x[8 + 3 * r] | x[9 + 3 * r] << 8 | x[10 + 3 * r] << 16);
                    }
                    out << " ";
                    // Streaming descriptors are not part of the audio-control header's total, so
                    // they must not reach the byte count below.
                    continue;
                }
                // The header's own length is counted too, because its total covers the header
                // together with the unit and terminal descriptors.
                controlBytes += x[0];
                switch (x[2]) {
                case 1:
                    inControl = true;
                    headerTotal = x[5] | x[6] << 8;
                    continue;
                case 2:
                    out << "IT" << int(x[3]) << ":" << int(x[7]) << "ch ";
                    break;
                case 3:
                    out << "OT" << int(x[3]) << "<-" << int(x[7]) << " ";
                    break;
                case 4:
                case 5: {
                    // Mixer and selector share their start: the id in byte 3, the number of input
                    // pins in byte 4, then one source id per pin.
                    out << (x[2] == 4 ? "MU" : "SU") << int(x[3]) << "<-";
                    for (UCHAR i = 0; i < x[4]; ++i) {
                        out << (i == 0 ? "" : ",") << int(x[5 + i]);
                    }
                    if (x[2] == 4) {
                        // The channel count follows the pins, so its place moves with their
                        // number. The length checks the mixer's control bitmap, one bit per input
                        // channel and output channel: inputs of 8, 2 and 2 channels into 8 outputs
                        // need 96 bits or 12 bytes, and 10 + 3 pins + 12 = 25. With two inputs it
                        // is 10 + 2 + 10 = 22.
                        out << " n" << int(x[5 + x[4]]) << " len" << int(x[0]);
                    }
                    out << " ";
                    break;
                }
                case 6:
                    // The channel count is worked out from the length: 7 fixed bytes, then one
                    // control entry for the master and one per channel. A 10-byte unit with
                    // one-byte entries gives 3 / 1 - 1 = 2 channels.
                    out << "FU" << int(x[3]) << "<-" << int(x[4]) << " x" << (x[0] - 7) / x[5] - 1 << " ";
                    break;
                }
            }
        }
        if (!inControl && headerTotal == 0) {
            return "no header";
        }
        // A rewrite that drops or adds a unit has to correct the header total as well; a mismatch
        // is returned as text so that the expected string cannot match.
        if (headerTotal != controlBytes) {
            return "header total " + std::to_string(headerTotal) + " for " + std::to_string(controlBytes) + " bytes";
        }
        // Each item ends with a space, so the last one is cut off to keep the expected strings
        // free of it.
        std::string s = out.str();
        return s.empty() ? s : s.substr(0, s.size() - 1);
    }
    // The values written to register 1 in the order they were sent, repeats included, which shows
    // a transition that the final register value would hide.
    std::vector<ULONG> Register1Writes() const {
        std::vector<ULONG> values;
        for (const auto& w : chip_->Writes()) {
            if (w.reg == 1) {
                values.push_back(w.value);
            }
        }
        return values;
    }

    // Shared with the simulated device, so the test sees the same registers the driver writes.
    // Empty until a device is plugged and again after Close.
    std::shared_ptr<ready::R7V1Chip> chip_;
    // The configuration as plugged, used to show that a failed start leaves the descriptors alone.
    std::vector<UCHAR> original_;
};

// Read by source ids, playback runs 1 to mixer 10, feature unit 13 and output 3. Input 4 feeds
// unit 9 into that mixer and unit 8 into selector 14, input 5 does the same with 11 and 15, and
// input 6 reaches only the selector through 16. The selector ends in recording output 7.
const std::string kDefaultControl =
    "IT1:8ch IT4:2ch FU8<-4 x2 FU9<-4 x2 MU10<-1,9,11 n8 len25 FU13<-10 x8 OT3<-13 OT7<-14 SU14<-8,15,16 "
    "IT5:2ch FU15<-5 x2 FU11<-5 x2 IT6:2ch FU16<-6 x2";
// Interface 1 carries playback and interface 2 recording, so a case without a recording path has
// to list its settings without 2.1.
const std::string kAllAlternates = "1.1:8ch@44100,48000 1.2:2ch@44100,48000 1.3:4ch@44100,48000 "
                                   "1.4:6ch@44100,48000 1.5:2ch@96000 2.1:2ch@44100,48000";

TEST_F(R7V1Test, EachOptionShapesTheRewrittenConfiguration) {
    struct Case {
        const char* title;
        std::vector<std::pair<std::u16string, ULONG>> options;
        std::string expected;
    };
    // The options have knock-on effects that the rows spell out. A selector with a single source
    // left disappears and output 7 takes that source directly, as in "OT7<-16". A mixer left with
    // only input 1 disappears too, as in "FU13<-1". With no recording source at all, output 7 and
    // interface 2 both go. The stereo mix is off by default, so its rows set the option to 0 to
    // get it.
    const std::vector<Case> cases = {
        {"defaults: no stereo mix, a selector of three", {}, kDefaultControl + " " + kAllAlternates},
        {"no microphone terminal",
         {{u"DisableMicInTerminal", 1}},
         "IT1:8ch MU10<-1,11 n8 len22 FU13<-10 x8 OT3<-13 OT7<-14 SU14<-15,16 IT5:2ch FU15<-5 x2 FU11<-5 x2 IT6:2ch "
         "FU16<-6 x2 " + kAllAlternates},
        {"no line terminal",
         {{u"DisableLineInTerminal", 1}},
         "IT1:8ch IT4:2ch FU8<-4 x2 FU9<-4 x2 MU10<-1,9 n8 len22 FU13<-10 x8 OT3<-13 OT7<-14 SU14<-8,16 IT6:2ch "
         "FU16<-6 x2 " + kAllAlternates},
        {"no S/PDIF input",
         {{u"DisableSpdifInTerminal", 1}},
         "IT1:8ch IT4:2ch FU8<-4 x2 FU9<-4 x2 MU10<-1,9,11 n8 len25 FU13<-10 x8 OT3<-13 OT7<-14 SU14<-8,15 IT5:2ch "
         "FU15<-5 x2 FU11<-5 x2 " + kAllAlternates},
        {"no analogue-through at all: the playback unit takes the input terminal",
         {{u"DisableMicInAAUnit", 1}, {u"DisableLineInAAUnit", 1}},
         "IT1:8ch IT4:2ch FU8<-4 x2 FU13<-1 x8 OT3<-13 OT7<-14 SU14<-8,15,16 IT5:2ch FU15<-5 x2 IT6:2ch FU16<-6 x2 " +
             kAllAlternates},
        {"no microphone and line recording units",
         {{u"DisableMicInRecUnit", 1}, {u"DisableLineInRecUnit", 1}},
         "IT1:8ch IT4:2ch FU9<-4 x2 MU10<-1,9,11 n8 len25 FU13<-10 x8 OT3<-13 OT7<-16 IT5:2ch FU11<-5 x2 IT6:2ch "
         "FU16<-6 x2 " + kAllAlternates},
        {"no recording source left: no recording path",
         {{u"DisableMicInRecUnit", 1}, {u"DisableLineInRecUnit", 1}, {u"DisableSpdifInTerminal", 1}},
         "IT1:8ch IT4:2ch FU9<-4 x2 MU10<-1,9,11 n8 len25 FU13<-10 x8 OT3<-13 IT5:2ch FU11<-5 x2 1.1:8ch@44100,48000 "
         "1.2:2ch@44100,48000 1.3:4ch@44100,48000 1.4:6ch@44100,48000 1.5:2ch@96000"},
        {"the stereo mix the only source",
         {{u"DisableMicInRecUnit", 1}, {u"DisableLineInRecUnit", 1}, {u"DisableSpdifInTerminal", 1},
          {u"DisableStereoMixRecUnit", 0}},
         "IT1:8ch IT4:2ch FU9<-4 x2 MU10<-1,9,11 n8 len25 FU13<-10 x8 OT3<-13 MU12<-9,11 n2 len13 OT7<-2 IT5:2ch "
         "FU11<-5 x2 FU2<-12 x2 " + kAllAlternates},
        {"the stereo mix kept",
         {{u"DisableStereoMixRecUnit", 0}},
         "IT1:8ch IT4:2ch FU8<-4 x2 FU9<-4 x2 MU10<-1,9,11 n8 len25 FU13<-10 x8 OT3<-13 MU12<-9,11 n2 len13 OT7<-14 "
         "SU14<-8,15,16,2 IT5:2ch FU15<-5 x2 FU11<-5 x2 IT6:2ch FU2<-12 x2 FU16<-6 x2 " + kAllAlternates},
        {"5.1 playback",
         {{u"Disable8ChOutSupported", 1}},
         "IT1:6ch IT4:2ch FU8<-4 x2 FU9<-4 x2 MU10<-1,9,11 n6 len21 FU13<-10 x6 OT3<-13 OT7<-14 SU14<-8,15,16 "
         "IT5:2ch FU15<-5 x2 FU11<-5 x2 IT6:2ch FU16<-6 x2 1.2:2ch@44100,48000 1.3:4ch@44100,48000 "
         "1.4:6ch@44100,48000 1.5:2ch@96000 2.1:2ch@44100,48000"},
        {"no 2, 4 and 6-channel settings",
         {{u"Disable2ChOutSupported", 1}, {u"Disable4ChOutSupported", 1}, {u"Disable6ChOutSupported", 1}},
         kDefaultControl + " 1.1:8ch@44100,48000 1.5:2ch@96000 2.1:2ch@44100,48000"},
        {"no input terminal: no recording path",
         {{u"DisableMicInTerminal", 1}, {u"DisableLineInTerminal", 1}, {u"DisableSpdifInTerminal", 1}},
         "IT1:8ch FU13<-1 x8 OT3<-13 1.1:8ch@44100,48000 1.2:2ch@44100,48000 1.3:4ch@44100,48000 "
         "1.4:6ch@44100,48000 1.5:2ch@96000"},
    };
    for (const Case& c : cases) {
        // The title goes into any failure message, including those raised inside RunR7V1.
        SCOPED_TRACE(c.title);
        RunR7V1(c.options);
        EXPECT_EQ(Describe(), c.expected) << Log();
        Close();
    }
}

TEST_F(R7V1Test, ConfiguredDevicesAndChipBytesSetTheOptions) {
    using halconfig::kR7V1Pairs;
    // Row 8: the chip bytes of the A/B test and no configured pair.
    RunR7V1({}, 0x9F, 0x03);
    // The option is set although the registry holds nothing, so its value comes from the chip
    // bytes.
    EXPECT_EQ(R7V1()->OptionValue(CHalR7V1::Disable8ChOutSupported), 1);
    EXPECT_EQ(R7V1()->Info().Words[0], 0x003FE08Fu);
    EXPECT_FALSE(R7V1()->PollEnabled());
    Close();
    // Row 1 (pair A) with the A/B test: the polled input, register 1 and the device information.
    RunR7V1({}, 0x9F, 0x03 | 0x80, kR7V1Pairs[0].vendorId, kR7V1Pairs[0].productId);
    // Polling needs both the vendor and product pair and the chip bytes: the case above has the
    // same first byte with another pair, the case below has this pair with 0x9E, and both leave it
    // off.
    EXPECT_TRUE(R7V1()->PollEnabled());
    EXPECT_EQ(R7V1()->Info().Words[0], 0x003E0084u);
    EXPECT_EQ(chip_->Register(1), 0x3032);
    EXPECT_EQ(R7V1()->OptionValue(CHalR7V1::SupportHPOut), 0);
    EXPECT_NE(R7V1()->GainProcessor(), nullptr);
    Close();
    // Pair A without the A/B test gets nothing.
    RunR7V1({}, 0x9E, 0x03, kR7V1Pairs[0].vendorId, kR7V1Pairs[0].productId);
    EXPECT_FALSE(R7V1()->PollEnabled());
    EXPECT_EQ(R7V1()->OptionValue(CHalR7V1::DisableSpdifInTerminal), 0);
    Close();
    // Row 3 (pair C): line and S/PDIF inputs go whatever the chip bytes.
    RunR7V1({}, 0, 0, kR7V1Pairs[2].vendorId, kR7V1Pairs[2].productId);
    EXPECT_EQ(R7V1()->Info().Words[0], 0x0003E09Fu);
    // With the line and S/PDIF inputs gone, unit 8 is the only recording source, so output 7 takes
    // it directly without a selector. The mixer keeps two inputs and shrinks to 22 bytes.
    EXPECT_EQ(Describe(), "IT1:8ch IT4:2ch FU8<-4 x2 FU9<-4 x2 MU10<-1,9 n8 len22 FU13<-10 x8 OT3<-13 OT7<-8 " +
                              kAllAlternates);
    Close();
}

TEST_F(R7V1Test, ALayoutThatIsNotTheChipsIsRefusedAndLeftAsItIs) {
    ready::R7V1Device d = ready::R7V1ShortLayout();
    chip_ = d.chip;
    Plug(d.device.set, d.device.personality, d.device.speed);
    EXPECT_EQ(Start(), STATUS_DEVICE_CONFIGURATION_ERROR);
    // The log text is checked along with the status, since the same status is returned for a
    // mismatch at any offset.
    EXPECT_NE(Log().find("not the R7V1 layout at offset 0"), std::string::npos) << Log();
    const UCHAR* now = Configuration();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::memcmp(now, d.device.set.configuration.data(), d.device.set.configuration.size()), 0);

    // The chip's layout with a feature unit's id changed: refused at that unit.
    Close();
    ready::R7V1Device other = ready::R7V1Headset();
    chip_ = other.chip;
    // Byte 3 of a unit descriptor is its id. The descriptor starts at 97, so byte 100 is changed
    // while the log names 97, the start of the descriptor that does not fit.
    other.device.set.configuration[97 + 3] = 12;
    Plug(other.device.set, other.device.personality, other.device.speed);
    EXPECT_EQ(Start(), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_NE(Log().find("offset 97 (feature unit)"), std::string::npos) << Log();
}

TEST_F(R7V1Test, BothPlaybackLayoutsOffFailsTheStart) {
    // Either layout alone can be switched off: without 8 channels the playback terminal falls back
    // to 6. With both off no layout is left, and the start fails with a status that differs from
    // the one for a foreign layout.
    PlugR7V1({{u"Disable8ChOutSupported", 1}, {u"Disable6ChOutSupported", 1}});
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    ASSERT_NE(Configuration(), nullptr);
    EXPECT_EQ(std::memcmp(Configuration(), original_.data(), original_.size()), 0);
}

TEST_F(R7V1Test, TheSelectorSpeaksTheChipsInputCodes) {
    // Inputs 15, 16, 2: codes 2, 3, 4.
    ready::R7V1Device d = ready::R7V1Headset();
    chip_ = d.chip;
    chip_->SetChipBytes(0, 0);
    UCHAR answer = 0;
    // The hook already installed is copied before it is replaced, so that the wrapper can pass on
    // every request it does not answer itself.
    auto own = d.device.personality.hook;
    d.device.personality.hook = [&answer, own](const SetupPacket& s, std::vector<UCHAR>& data)
        -> std::optional<USBD_STATUS> {
        // Matches a class request that reads from an interface (0xA1) with GET_CUR (0x81),
        // addressed to unit 14 in the high byte of wIndex. While answer is 0 the model replies, so
        // the first part of the test sees real selections.
        if (answer != 0 && s.bmRequestType == 0xA1 && s.bRequest == 0x81 && (s.wIndex >> 8) == 14) {
            data = {answer};
            return USBD_STATUS_SUCCESS;
        }
        return own(s, data);
    };
    Plug(d.device.set, d.device.personality, d.device.speed);
    // Dropping unit 8 from the recording sources and adding the stereo mix makes the selector's
    // positions differ from the chip's codes, which the default inputs 8, 15, 16 would not show.
    kmodel::RegistrySetDword(SettingsPath(), u"DisableMicInRecUnit", 1);
    kmodel::RegistrySetDword(SettingsPath(), u"DisableStereoMixRecUnit", 0);
    ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
    auto* selector = UsbUnit<CR7V1SelectorUnit>(14);
    ULONG count = 0;
    ASSERT_EQ(selector->GetInputCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    for (ULONG input = 1; input <= 3; ++input) {
        ASSERT_EQ(selector->SetSelection(input), STATUS_SUCCESS);
        // The device receives the chip's code and the caller sees the position: input 1 goes out
        // as 2 and is read back as 1.
        EXPECT_EQ(model_->Selection(14), input + 1);
        ULONG read = 0;
        ASSERT_EQ(selector->GetSelection(&read), STATUS_SUCCESS);
        EXPECT_EQ(read, input);
    }
    // One past the three inputs, so the call is refused.
    EXPECT_EQ(selector->SetSelection(4), STATUS_INVALID_PARAMETER);
    // A code no input has reads as input 1, whose code goes out again.
    answer = 7;
    ULONG read = 0;
    ASSERT_EQ(selector->GetSelection(&read), STATUS_SUCCESS);
    EXPECT_EQ(read, 1u);
    // The loop left code 4 in the model, so finding 2 shows that reading the selection also wrote
    // it.
    EXPECT_EQ(model_->Selection(14), 2);
}

TEST_F(R7V1Test, PlaybackVolumeFollowsTheStepTable) {
    struct Case {
        SHORT code;
        LONG level;
    };
    // Codes are in 1/256 dB and levels in 1/65536 dB, so a plain conversion multiplies by 256. The
    // last two rows do just that, while the earlier ones come from the table: code -256, which is
    // -1 dB, reads as -62 * 256, about -0.24 dB.
    const Case reads[] = {{0, 0}, {-256, -62 * 256}, {-4352, -1411 * 256}, {-4608, -1529 * 256}, {-9216, -8500 * 256},
                          {-9728, -9728 * 256}, {-12000, -12000 * 256}};
    for (const Case& c : reads) {
        EXPECT_EQ(R7V1CodeToLevel(static_cast<USHORT>(c.code)), c.level) << c.code;
    }
    EXPECT_EQ(R7V1CodeToLevel(0x8000), kLevelSilence);
    // A level between two steps takes the louder one. -1500 lies between -1411 and -1529 and gives
    // -4352, although -1529 is nearer; -10 lies between 0 and -62 and gives 0. Levels above 0 are
    // held at 0.
    const Case writes[] = {{-256, -100 * 256}, {-256, -62 * 256}, {0, -10 * 256}, {0, 256 * 256},
                           {-4352, -1411 * 256}, {-4352, -1500 * 256}, {-9216, -8500 * 256}};
    for (const Case& c : writes) {
        EXPECT_EQ(static_cast<SHORT>(R7V1LevelToCode(c.level)), c.code) << c.level;
    }
    EXPECT_EQ(R7V1LevelToCode(kLevelSilence), 0x8000);

    // Through the topology's volume node: the range and a level set on the device.
    RunR7V1();
    auto* volume = As<ILevelControl>(LinkedNode(13, kNodeVolume), IID_ILevelControl);
    LONG max = 0, min = 0, step = 0;
    ASSERT_EQ(volume->GetRange(&max, &min, &step), STATUS_SUCCESS);
    EXPECT_EQ(max, 0);
    // In decibels the range runs from -34.5 to 0, and the step of 16384 is 0.25 dB.
    EXPECT_EQ(min, -8832 * 256);
    EXPECT_EQ(step, 16384);
    ASSERT_EQ(volume->SetLevel(2, -2048 * 256), STATUS_SUCCESS);
    // Node channels count from 0, while the device keeps 0 for the master, so channel 2 is found
    // at 3. The -8 dB asked for goes out as -5376, which is -21 dB in device units.
    EXPECT_EQ(model_->ControlValue(13, 2, 3), -5376);
    // The analogue-through and recording scales.
    auto* through = UsbUnit<CR7V1FeatureUnitA>(9);
    ASSERT_EQ(through->SetLevel(kFeatureVolume, 0, -9 * 65536), STATUS_SUCCESS);
    // Unit 9 has its own scale: -9 dB is sent as -6 dB. The read below converts back, so the
    // caller gets the same -9 dB it set.
    EXPECT_EQ(model_->ControlValue(9, 2, 1), -6 * 256);
    LONG level = 0;
    ASSERT_EQ(through->GetLevel(kFeatureVolume, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -9 * 65536);
    auto* recording = UsbUnit<CR7V1FeatureUnitC>(8);
    ASSERT_EQ(recording->SetLevel(kFeatureVolume, 1, -3 * 65536), STATUS_SUCCESS);
    // Unit 8 scales the other way, and -3 dB is sent as -8 dB.
    EXPECT_EQ(model_->ControlValue(8, 2, 2), -8 * 256);
}

TEST_F(R7V1Test, MuteLedFollowsTheOptions) {
    struct Case {
        const char* title;
        ULONG need;
        ULONG reverse;
        std::vector<ULONG> expected; // register 1 after mute, then after unmute
    };
    // The two expected values differ only in bit 5 (0x20), which drives the LED. Without reversal
    // it is set by the mute and cleared by the unmute.
    const Case cases[] = {
        {"lit while muted", 1, 0, {0x3032, 0x3012}},
        {"reversed", 1, 1, {0x3012, 0x3032}},
        {"no LED", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        RunR7V1({{u"NeedMuteLED", c.need}, {u"ReverseMuteLED", c.reverse}});
        auto* mute = As<ISwitchControl>(LinkedNode(13, kNodeMute), IID_ISwitchControl);
        // Register 1 is also written during start, so the log is emptied to leave only what the
        // two mute calls cause.
        chip_->ClearWrites();
        ASSERT_EQ(mute->SetValue(0, 1), STATUS_SUCCESS);
        ASSERT_EQ(mute->SetValue(0, 0), STATUS_SUCCESS);
        EXPECT_EQ(Register1Writes(), c.expected);
        // The device's own mute has to be cleared as well, whatever the LED options say.
        EXPECT_EQ(model_->ControlValue(13, 1, 0), 0);
        Close();
    }
}

TEST_F(R7V1Test, OutputPinTypesRouteTheChip) {
    RunR7V1();
    auto* terminal = UsbUnit<CR7V1JackOutputTerminal>(3);
    ULONG count = 0;
    ULONG types[3] = {};
    ASSERT_EQ(terminal->GetPinTypeCount(&count), STATUS_SUCCESS);
    ASSERT_EQ(count, 3u);
    terminal->GetPinTypes(types);
    EXPECT_EQ(types[0], 1u);
    EXPECT_EQ(types[1], 2u);
    EXPECT_EQ(types[2], 3u);
    // The speaker routing went out at start.
    EXPECT_EQ(chip_->Register(2), 0xE000);
    // Type 3 clears bit 1 of register 1 and sets bit 15 of register 0. Types 2 and 1 follow in
    // that order to show that both bits are put back and that register 2 returns to its value from
    // start.
    ASSERT_EQ(terminal->SelectPinType(3), STATUS_SUCCESS);
    EXPECT_EQ(chip_->Register(2), 0xE7F8);
    EXPECT_EQ(chip_->Register(1) & 0x0002, 0);
    EXPECT_EQ(chip_->Register(0) & 0x8000, 0x8000);
    ASSERT_EQ(terminal->SelectPinType(2), STATUS_SUCCESS);
    EXPECT_EQ(chip_->Register(2), 0xFFE0);
    EXPECT_EQ(chip_->Register(1) & 0x0002, 2);
    EXPECT_EQ(chip_->Register(0) & 0x8000, 0);
    ASSERT_EQ(terminal->SelectPinType(1), STATUS_SUCCESS);
    EXPECT_EQ(chip_->Register(2), 0xE000);
    EXPECT_EQ(chip_->Register(1) & 0x0002, 2);
    EXPECT_EQ(chip_->Register(0) & 0x8000, 0);
    // Only the types the terminal listed can be selected.
    EXPECT_EQ(terminal->SelectPinType(7), STATUS_UNSUCCESSFUL);
    // Speaker jacks of the 8-channel layout: four records; a short buffer gets none and is told so.
    ULONG jacks = 0;
    ASSERT_EQ(terminal->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 4u);
    JackRecord records[4] = {};
    ASSERT_EQ(terminal->GetJackDescriptions(sizeof(records), records, 0), STATUS_SUCCESS);
    // The mapping is a speaker mask: 0xC is front centre and low frequency, and 0x600 in the last
    // record is side left and side right.
    EXPECT_EQ(records[1].channelMapping, 0xCu);
    EXPECT_EQ(records[1].color, 0xFF8000u);
    EXPECT_EQ(records[3].channelMapping, 0x600u);
    EXPECT_EQ(records[0].connected, 1u);
    JackRecord untouched[3] = {};
    // A marker that would be overwritten if even the first record were filled in.
    untouched[0].channelMapping = 0xAB;
    ASSERT_EQ(terminal->GetJackDescriptions(100, untouched, 0), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(untouched[0].channelMapping, 0xABu);
    Close();

    // Without headphones and S/PDIF: one pin type, one sink node, no pin-type node.
    RunR7V1({{u"SupportHPOut", 0}, {u"SupportSpdifOut", 0}});
    // Closing destroyed the earlier terminal, so the pointer has to be looked up again.
    terminal = UsbUnit<CR7V1JackOutputTerminal>(3);
    ULONG linked = 0;
    terminal->GetLinkedCount(&linked);
    EXPECT_EQ(linked, 1u);
}

// The microphone's recording unit 8 of the configured pairs B and C: pair B mutes in software and
// sends no mute to the device; pair C adds a switch that lives in bits 4-5 of chip register 1.
TEST_F(R7V1Test, PairBAndCUnitsBypassTheDevicesMute) {
    RunR7V1({}, 0, 0, halconfig::kR7V1PairB.vendorId, halconfig::kR7V1PairB.productId);
    PUNIT mute = LinkedNode(8, kNodeMute);
    // Drops the requests made during start, so that any request to unit 8 found below must come
    // from the mute.
    requests_.clear();
    ASSERT_EQ(As<ISwitchControl>(mute, IID_ISwitchControl)->SetValue(0, 1), STATUS_SUCCESS);
    EXPECT_TRUE(RequestsTo(8).empty());
    // The samples prove the mute took effect, since the device was never told about it.
    EXPECT_EQ(Processed(mute), std::vector<float>(4, 0.0f));
    Close();

    RunR7V1({}, 0, 0, halconfig::kR7V1PairC.vendorId, halconfig::kR7V1PairC.productId);
    auto* chipSwitch = As<ISwitchControl>(LinkedNode(8, kNodeDeviceSwitch22), IID_ISwitchControl);
    ASSERT_EQ(chipSwitch->SetValue(0, 1), STATUS_SUCCESS);
    // On clears bit 5 and leaves 0x10; off sets both bits and gives 0x30.
    EXPECT_EQ(chip_->Register(1) & 0x30, 0x10);
    UCHAR value = 0;
    ASSERT_EQ(chipSwitch->GetValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(chipSwitch->SetValue(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(chip_->Register(1) & 0x30, 0x30);
    // A refused register write keeps the old value.
    chip_->SetRefuseWrites(true);
    EXPECT_FALSE(NT_SUCCESS(chipSwitch->SetValue(0, 1)));
    // The variable still holds 1 from the earlier read, so a 0 here was really returned by this
    // call.
    ASSERT_EQ(chipSwitch->GetValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
}

TEST_F(R7V1Test, RegistersComeBackAfterPowerDown) {
    // The LED option makes register 1 depend on the mute, which lets the test see that a restored
    // register also carries the mute state.
    RunR7V1({{u"NeedMuteLED", 1}});
    auto* mute = As<ISwitchControl>(LinkedNode(13, kNodeMute), IID_ISwitchControl);
    ASSERT_EQ(mute->SetValue(0, 1), STATUS_SUCCESS);
    USHORT cached[5] = {};
    for (ULONG i = 0; i < 5; ++i) {
        R7V1()->GetChipRegister(i, &cached[i]);
        EXPECT_EQ(chip_->Register(int(i)), cached[i]) << i;
    }
    // A refused write keeps the cache and marks the register; the chip keeps its value.
    chip_->SetRefuseWrites(true);
    EXPECT_NE(R7V1()->UpdateChipRegister(3, 0x1111, 0xFFFF), STATUS_SUCCESS);
    USHORT now = 0;
    R7V1()->GetChipRegister(3, &now);
    // The cache has to follow the chip and not the request; otherwise the restore at power-up
    // would send a value that was refused.
    EXPECT_EQ(now, cached[3]);
    EXPECT_NE(R7V1()->RegisterFlags(3) & CHalR7V1::kStaleFlag, 0);
    // Writes must be accepted again before the power cycle, or the restore would be refused too.
    chip_->SetRefuseWrites(false);

    POWER_STATE state{};
    state.DeviceState = PowerDeviceD3;
    device_->PowerChangeState(state);
    // The simulated registers are lost only after the device has gone to D3, and the log is
    // emptied after that. Whatever is logged from here on was sent by the return to D0.
    chip_->PowerLoss();
    chip_->ClearWrites();
    state.DeviceState = PowerDeviceD0;
    device_->PowerChangeState(state);
    const auto writes = chip_->Writes();
    // Two writes to register 5 come first, then registers 0 to 4 in ascending order, which makes
    // seven. Later writes are allowed.
    ASSERT_GE(writes.size(), 7u);
    EXPECT_EQ(writes[0].reg, 5);
    EXPECT_EQ(writes[0].value, 0x0000);
    EXPECT_EQ(writes[1].reg, 5);
    EXPECT_EQ(writes[1].value, 0x3000);
    for (ULONG i = 0; i < 5; ++i) {
        EXPECT_EQ(writes[2 + i].reg, i);
        // Bits 4 and 5 of register 1 are masked out here, since the mute LED lives there; the line
        // after the loop checks them.
        EXPECT_EQ(chip_->Register(int(i)) & (i == 1 ? 0xFFCF : 0xFFFF), cached[i] & (i == 1 ? 0xFFCF : 0xFFFF)) << i;
    }
    EXPECT_EQ(chip_->Register(1) & 0x30, 0x30); // the LED of the restored mute
    // Restoring the register successfully also clears the mark left by the refused write.
    EXPECT_EQ(R7V1()->RegisterFlags(3) & CHalR7V1::kStaleFlag, 0);
}

TEST_F(R7V1Test, PolledInputSetsTheGainModeAfterItsDebounce) {
    const auto pair = halconfig::kR7V1PairA;
    RunR7V1({}, 0x9F, 0x03, pair.vendorId, pair.productId);
    CSoftwareGainProcessor* gain = R7V1()->GainProcessor();
    ASSERT_NE(gain, nullptr);
    // This starts the device's stream activity and with it the polling thread; the fixture's own
    // Start only brought the device up.
    ASSERT_EQ(device_->Start(), STATUS_SUCCESS);
    ASSERT_TRUE(R7V1()->ThreadRunning());
    kmodel::RunUntilQuiescent();
    // The line's analogue-through mute is forced on while the input stays inactive.
    EXPECT_EQ(model_->ControlValue(11, 1, 0), 1);
    // The input is sampled every 50 ms and the last 30 samples are judged, a window of 1.5
    // seconds. Two seconds fill it with inactive samples.
    kmodel::AdvanceTime(2s);
    EXPECT_EQ(gain->Mode(), CSoftwareGainProcessor::kPassThrough);

    chip_->SetInputActive(true);
    kmodel::AdvanceTime(50ms);
    // A single active sample among inactive ones is enough to attenuate, and the line's mute is
    // lifted at the same moment.
    EXPECT_EQ(gain->Mode(), CSoftwareGainProcessor::kAttenuate);
    EXPECT_EQ(model_->ControlValue(11, 1, 0), 0);
    kmodel::AdvanceTime(1400ms); // 29 samples active, one of the old inactive ones left
    EXPECT_EQ(gain->Mode(), CSoftwareGainProcessor::kAttenuate);
    // The 30th active sample pushes out the last inactive one, and a window that is active
    // throughout mutes.
    kmodel::AdvanceTime(50ms);
    EXPECT_EQ(gain->Mode(), CSoftwareGainProcessor::kMute);

    // Back to inactive: mixed samples keep the mute; 30 inactive ones end it.
    chip_->SetInputActive(false);
    // 29 inactive samples leave one active one in the window. Mixed samples attenuate when coming
    // from pass-through but do not weaken a mute already reached.
    kmodel::AdvanceTime(1450ms);
    EXPECT_EQ(gain->Mode(), CSoftwareGainProcessor::kMute);
    kmodel::AdvanceTime(50ms);
    EXPECT_EQ(gain->Mode(), CSoftwareGainProcessor::kPassThrough);
    EXPECT_EQ(model_->ControlValue(11, 1, 0), 1);

    // The processor on the render data: attenuate is a quarter, mute is silence. The engine runs
    // it inside its floating-point bracket.
    CFloatingPointBracket bracket;
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 2;
    float left[4] = {1, 1, 1, 1};
    float right[4] = {-1, -1, -1, -1};
    float* channels[2] = {left, right};
    gain->SetMode(CSoftwareGainProcessor::kAttenuate);
    gain->Process(&format, channels, 4);
    EXPECT_EQ(left[3], 0.25f);
    EXPECT_EQ(right[0], -0.25f);
    // The buffers already hold a quarter of the input, so the mute is checked on samples that are
    // still not zero.
    gain->SetMode(CSoftwareGainProcessor::kMute);
    gain->Process(&format, channels, 4);
    EXPECT_EQ(left[0], 0.0f);

    EXPECT_EQ(device_->Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(R7V1()->ThreadRunning());
    // The thread has to be gone after Stop: 500 ms would cover ten sampling periods, and the count
    // of input reads must not move.
    const ULONG reads = chip_->InputReads();
    kmodel::AdvanceTime(500ms);
    EXPECT_EQ(chip_->InputReads(), reads);
}

TEST_F(R7V1Test, ChannelSwapExchangesTheSideAndBackPairs) {
    CR7V1ChannelSwapProcessor swap(nullptr);
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 8;
    float buffers[8][1] = {};
    // The processor exchanges the pointers in this table and leaves the samples where they are, so
    // the checks compare addresses.
    float* table[8];
    for (int c = 0; c < 8; ++c) {
        table[c] = buffers[c];
    }
    ASSERT_EQ(swap.Process(&format, table, 1), STATUS_SUCCESS);
    EXPECT_EQ(table[4], buffers[6]);
    EXPECT_EQ(table[6], buffers[4]);
    EXPECT_EQ(table[5], buffers[7]);
    EXPECT_EQ(table[7], buffers[5]);
    // A 6-channel format has no second pair to exchange. The table is still swapped from the first
    // call, so it is compared with a copy taken just before this one.
    format.Format.nChannels = 6;
    float* six[8];
    std::memcpy(six, table, sizeof(six));
    swap.Process(&format, table, 1);
    EXPECT_EQ(std::memcmp(six, table, sizeof(six)), 0);
}

} // namespace

namespace {

// Stands in for the notification callback that RegisterClient takes, as this test waits for no
// messages.
void NoMessages(PVOID, PVOID, PVOID) {}

TEST_F(R7V1Test, SpdifOutputChangesFormatsNodesAndTheRateRegister) {
    RunR7V1();
    CUSBStreamBase* render = nullptr;
    for (ULONG i = 0; i < Hal()->GetStreamEngineCount(); ++i) {
        PSTREAMENGINE engine = nullptr;
        if (NT_SUCCESS(Hal()->GetStreamEngine(i, &engine)) && engine->GetEngineType() == 0) {
            render = dynamic_cast<CUSBStreamBase*>(engine);
        }
    }
    // The cast gives null for a null pointer too, so this also catches the case where the search
    // found no render engine.
    ASSERT_NE(dynamic_cast<CUSBStreamR7V1Render*>(render), nullptr);
    // Lists the formats as "tag:channels@rate". It asks the engine anew on each call, because
    // choosing another pin type changes the list.
    auto formats = [render]() {
        std::vector<std::string> out;
        for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f{};
            render->GetFormat(i, &f);
            out.push_back(std::to_string(EffectiveFormatTag(f)) + ":" + std::to_string(f.Format.nChannels) + "@" +
                          std::to_string(f.Format.nSamplesPerSec));
        }
        return Joined(out, " ");
    };
    EXPECT_NE(formats().find("1:2@96000"), std::string::npos);

    auto* selector = As<IPinTypeSelector>(LinkedNode(3, kNodePinTypeSelector), IID_IPinTypeSelector);
    ASSERT_EQ(selector->SelectPinType(3), STATUS_SUCCESS) << Log();
    EXPECT_EQ(render->GetTerminalPinType(), 3u);
    const std::string spdif = formats();
    EXPECT_EQ(spdif.find("1:2@96000"), std::string::npos) << spdif;
    // 146 is 0x92, WAVE_FORMAT_DOLBY_AC3_SPDIF, the raw data sent over S/PDIF.
    for (const char* raw : {"146:2@44100", "146:2@48000", "146:2@96000"}) {
        EXPECT_NE(spdif.find(raw), std::string::npos) << raw << " in " << spdif;
    }

    // The S/PDIF nodes of unit 13 act on the render data now.
    auto* mute = As<ISwitchControl>(LinkedNode(13, kNodeMute), IID_ISwitchControl);
    ASSERT_EQ(mute->SetValue(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(Processed(LinkedNode(13, kNodeMute)), std::vector<float>(4, 0.0f));
    // The S/PDIF volume is a software gain on the render data: -6 dB on the first channel.
    auto* volume = As<ILevelControl>(LinkedNode(13, kNodeVolume), IID_ILevelControl);
    ASSERT_EQ(volume->SetLevel(0, -6 * 65536), STATUS_SUCCESS);
    ASSERT_EQ(volume->SetLevel(1, 0), STATUS_SUCCESS);
    // Only the volume node is run here, so the mute switched on above does not silence the result.
    // -6 dB is a factor of 10^(-6/20) = 0.501187.
    const std::vector<float> gained = Processed(LinkedNode(13, kNodeVolume));
    EXPECT_NEAR(gained[1], 0.5f * 0.501187f, 1e-5f);
    EXPECT_NEAR(gained[3], 0.5f, 1e-6f);

    // Opening the stream at 48 kHz programs the rate bits of register 0; raw data sets bit 1.
    WAVEFORMATEXTENSIBLE format{};
    ASSERT_EQ(render->GetFormat(0, &format), STATUS_SUCCESS);
    for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
        WAVEFORMATEXTENSIBLE f{};
        render->GetFormat(i, &f);
        if (EffectiveFormatTag(f) == 146 && f.Format.nSamplesPerSec == 48000) {
            format = f;
        }
    }
    ASSERT_EQ(format.Format.nSamplesPerSec, 48000u);
    // Each rate's code in bits 12-14 of register 0; raw data sets bit 1, PCM clears it.
    auto open = [&](ULONG rate, USHORT tag, USHORT code, int setting = -1) {
        SCOPED_TRACE(std::to_string(tag) + " at " + std::to_string(rate));
        WAVEFORMATEXTENSIBLE f{};
        for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE candidate{};
            render->GetFormat(i, &candidate);
            if (EffectiveFormatTag(candidate) == tag && candidate.Format.nSamplesPerSec == rate) {
                f = candidate;
            }
        }
        // The format starts zeroed, so a combination missing from the list leaves a rate of 0 and
        // stops here with the list printed.
        ASSERT_EQ(f.Format.nSamplesPerSec, rate) << formats();
        StreamClientRecord* record = nullptr;
        ASSERT_EQ(render->RegisterClient(3, &f, 10, 2, NoMessages, nullptr, &record), STATUS_SUCCESS);
        ULONG ms = 0;
        ULONG frame = 0;
        ASSERT_EQ(render->OpenClient(record->registration, &ms, &frame), STATUS_SUCCESS) << Log();
        // The registers are read while the stream is open, and the client is closed before it is
        // unregistered.
        EXPECT_EQ(chip_->Register(0) & 0x7000, code);
        EXPECT_EQ(chip_->Register(0) & 0x0002, tag == WAVE_FORMAT_PCM ? 0 : 0x0002);
        if (setting >= 0) {
            EXPECT_EQ(model_->CurrentAlternateSetting(1), setting);
        }
        EXPECT_EQ(render->CloseClient(record->registration), STATUS_SUCCESS);
        EXPECT_EQ(render->UnregisterClient(record->registration), STATUS_SUCCESS);
    };
    // 48000 has code 2, 96000 code 6 and 44100 code 0. With 44100 last, the test also shows that
    // the bits of the previous rate are cleared.
    open(48000, 146, 0x2000);
    open(96000, 146, 0x6000);
    open(44100, 146, 0x0000);

    // Headphones: no raw data, and 96 kHz PCM, which plays on alternate setting 5.
    ASSERT_EQ(selector->SelectPinType(2), STATUS_SUCCESS) << Log();
    const std::string headphones = formats();
    EXPECT_NE(headphones.find("1:2@96000"), std::string::npos) << headphones;
    EXPECT_EQ(headphones.find("146:"), std::string::npos) << headphones;
    open(96000, WAVE_FORMAT_PCM, 0x6000, 5);
    // Off S/PDIF the volume's gain and the mute leave the render data alone.
    EXPECT_EQ(Processed(LinkedNode(13, kNodeVolume)), std::vector<float>(4, 0.5f));
    EXPECT_EQ(Processed(LinkedNode(13, kNodeMute)), std::vector<float>(4, 0.5f));
}

// The S/PDIF input's mute acts in software, and only while the recording selector picks that input.
TEST_F(R7V1Test, TheSpdifInputMuteActsWhileTheSelectorPicksIt) {
    RunR7V1();
    auto* mux = As<IMuxControl>(LinkedNode(14, kNodeSelector), IID_IMuxControl);
    PUNIT muteNode = LinkedNode(16, kNodeMute);
    ASSERT_EQ(As<ISwitchControl>(muteNode, IID_ISwitchControl)->SetValue(0, 1), STATUS_SUCCESS);
    // The selector's inputs are units 8, 15 and 16, so input 3 is the muted one. The order 1, 3, 2
    // shows the mute start when the input is picked and stop again when it is left, with no new
    // call to the switch.
    for (const ULONG input : {1u, 3u, 2u}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(mux->SetSelection(input), STATUS_SUCCESS);
        EXPECT_EQ(Processed(muteNode), std::vector<float>(4, input == 3 ? 0.0f : 0.5f));
    }
}

} // namespace
