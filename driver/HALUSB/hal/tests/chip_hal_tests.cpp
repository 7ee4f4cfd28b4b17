// The chips with fixed pin type lists on their simulated headsets, through the HAL selection and
// the chip's builders: the unit class each descriptor became, the terminals' pin types, the render
// channel count, stream classes, formats and milliseconds per URB each builder offers.
#include "stream_fixture.h"
#include "uac10_fixture.h"

#include "ChipBuilders.h"
#include "DspFeatureUnits.h"
#include "HalUAC20.h"
#include "Uac10Units.h"
#include "K7T4Terminals.h"
#include "M5Q1Units.h"
#include "M5Q2Units.h"
#include "UsbStream20.h"
#include "UsbStreamChips.h"
#include "W2F3Units.h"
#include "W2F5Units.h"

#include "chip_headsets.h"
#include "fixed_pin_headsets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <typeinfo>

using namespace uac10test;

namespace {

constexpr ULONG kChipTags[] = {POOL_TAG("W2F5"), POOL_TAG("W2F3"), POOL_TAG("17R5"), POOL_TAG("09R2"),
                               POOL_TAG("QUIB"), POOL_TAG("K7T4"), POOL_TAG("M5Q1"), POOL_TAG("M5Q2"),
                               POOL_TAG("K9R2"), POOL_TAG("UAC2"), POOL_TAG("UA20"), POOL_TAG("USBS"),
                               POOL_TAG("US10"), POOL_TAG("US20"), POOL_TAG("URB "), POOL_TAG("Stre")};

class ChipHalTest : public Uac10DeviceTest {
protected:
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        tags.insert(tags.end(), std::begin(kChipTags), std::end(kChipTags));
        return tags;
    }
    void Close() override {
        Uac10DeviceTest::Close();
        kmodel::RegistryReset();
    }
public:
    CHalUAC10* ChipHal() const { return Hal(); }
    void RunChip(const ready::ReadyDevice& d) {
        Plug(d.set, d.personality, d.speed);
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        ASSERT_NE(ChipHal(), nullptr);
    }
    CUACUnit* Unit(ULONG id) const {
        PUNIT unit = nullptr;
        EXPECT_EQ(ChipHal()->FindUsbUnit(id, &unit), STATUS_SUCCESS) << "unit " << id;
        return unit != nullptr ? AsUacUnit(unit) : nullptr;
    }
    CUSBStreamBase* Engine(ULONG type) const {
        for (ULONG i = 0; i < ChipHal()->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(ChipHal()->GetStreamEngine(i, &engine)) && engine->GetEngineType() == type) {
                return dynamic_cast<CUSBStreamBase*>(engine);
            }
        }
        return nullptr;
    }
    // "8/0x63F" per distinct (channels, mask) of an engine's formats.
    static std::set<std::string> Layouts(CUSBStreamBase* engine) {
        std::set<std::string> out;
        for (ULONG i = 0; i < engine->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f{};
            engine->GetFormat(i, &f);
            char text[32];
            std::snprintf(text, sizeof(text), "%u/0x%X", unsigned(f.Format.nChannels), unsigned(f.dwChannelMask));
            out.insert(text);
            EXPECT_EQ(f.Format.nBlockAlign, f.Format.nChannels * f.Format.wBitsPerSample / 8);
        }
        return out;
    }
    // The first DSP effect node on the engine's path, or null.
    static CDspEffectNode* DspNodeOf(CUSBStreamBase* engine) {
        for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
            PUNIT unit = nullptr;
            if (NT_SUCCESS(engine->GetUnit(i, &unit)) && dynamic_cast<CDspEffectNode*>(unit) != nullptr) {
                return dynamic_cast<CDspEffectNode*>(unit);
            }
        }
        return nullptr;
    }
    static ULONG PinTypeOf(CUACUnit* unit) {
        ULONG pinType = 0;
        EXPECT_EQ(dynamic_cast<ITerminal*>(unit)->GetPinType(&pinType), STATUS_SUCCESS);
        return pinType;
    }

};

// The object's own class, not one derived from it.
template <typename T, typename P> bool Is(P* object) {
    return object != nullptr && typeid(*object) == typeid(T);
}

// The chip's identity on a topology of output terminals.
ready::ReadyDevice Chip(const char* chip, std::vector<USHORT> outputs, UCHAR controlInterface = 0, bool selector = false) {
    ready::ChipHeadsetShape s;
    s.outputs = std::move(outputs);
    s.controlInterface = controlInterface;
    s.selector = selector;
    return ready::WithChip(ready::FixedPinHeadset(s), ready::FindChipPersonality(chip));
}

TEST_F(ChipHalTest, EachChipMakesItsUnitsAndItsRenderFormats) {
    struct Case {
        const char* name;
        ready::ReadyDevice device;
        const char* halClass;
        std::function<void(ChipHalTest&)> check;
        std::set<std::string> render;
    };
    const std::vector<Case> cases = {
        {"W2F3 headphones then speakers", Chip("W2F3", {0x0302, 0x0301}), "CHalW2F3",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CW2F3OutputTerminal>(t.Unit(3)));
             EXPECT_TRUE(Is<CW2F3OutputTerminal>(t.Unit(6)));
             EXPECT_TRUE(Is<CW2F3InputTerminal>(t.Unit(4)));
             EXPECT_TRUE(Is<CUACOutputTerminal>(t.Unit(7)));
             EXPECT_EQ(PinTypeOf(t.Unit(3)), 2u);
             EXPECT_EQ(PinTypeOf(t.Unit(6)), 1u);
             EXPECT_TRUE(Is<CUSBStreamW2F3Render>(t.Engine(0)));
             EXPECT_EQ(t.Engine(0)->GetDefaultMsPerUrb(), 5u);
             EXPECT_TRUE(Is<CUSBStream10Capture>(t.Engine(1)));
         },
         {"8/0x63F"}},
        {"W2F3 headphones only", Chip("W2F3", {0x0302}), "CHalW2F3",
         [](ChipHalTest& t) { EXPECT_TRUE(Is<CUSBStream10Render>(t.Engine(0))); }, {"2/0x3"}},
        {"M5Q2 headphones", Chip("M5Q2 row", {0x0302}), "CHalM5Q2",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CM5Q2OutputTerminal>(t.Unit(3)));
             EXPECT_TRUE(Is<CM5Q2InputTerminal>(t.Unit(4)));
             EXPECT_TRUE(Is<CUACFeatureUnit>(t.Unit(2)));
             EXPECT_TRUE(Is<CUSBStreamM5Q2Render>(t.Engine(0)));
             EXPECT_EQ(t.Engine(0)->GetDefaultMsPerUrb(), 10u);
         },
         {"8/0x63F"}},
        {"M5Q2 speakers", Chip("M5Q2 VKJ683", {0x0301}), "CHalM5Q2",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CUACOutputTerminal>(t.Unit(3)));
             EXPECT_TRUE(Is<CUSBStream10Render>(t.Engine(0)));
         },
         {"2/0x3"}},
        {"M5Q2Ext", Chip("M5Q2 Ext", {0x0302}), "CHalM5Q2Ext",
         [](ChipHalTest& t) { EXPECT_TRUE(Is<CM5Q2FeatureUnit>(t.Unit(2))); }, {"8/0x63F"}},
        {"M5Q2Alt", Chip("M5Q2 Alt", {0x0302}), "CHalM5Q2Alt",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CM5Q2AltInputTerminal>(t.Unit(4)));
             EXPECT_TRUE(Is<CUSBStreamM5Q2Render>(t.Engine(0)));
         },
         {"8/0x63F"}},
        {"W2F5 on interface 1", Chip("W2F5", {0x0301, 0x0402}, 1), "CHalW2F5",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CW2F5OutputTerminal>(t.Unit(3)));
             EXPECT_TRUE(Is<CW2F5OutputTerminal>(t.Unit(6)));
             EXPECT_EQ(PinTypeOf(t.Unit(6)), 14u);
             EXPECT_TRUE(Is<CW2F5InputTerminal>(t.Unit(4)));
             EXPECT_TRUE(Is<CUSBStreamW2F3Render>(t.Engine(0)));
             EXPECT_TRUE(Is<CUSBStreamW2F5Capture>(t.Engine(1)));
         },
         {"8/0x63F"}},
        {"M5Q1", Chip("M5Q1", {0x0301, 0x0302}), "CHalM5Q1",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CM5Q1OutputTerminal>(t.Unit(3)));
             EXPECT_TRUE(Is<CM5Q1OutputTerminal>(t.Unit(6)));
             EXPECT_EQ(PinTypeOf(t.Unit(6)), 2u);
             EXPECT_TRUE(Is<CM5Q1InputTerminal>(t.Unit(4)));
             EXPECT_TRUE(Is<CQT309R2FeatureUnit>(t.Unit(2)));
             EXPECT_TRUE(Is<CK9R2FeatureUnit>(t.Unit(5)));
             EXPECT_TRUE(Is<CUSBStreamK9R2Render>(t.Engine(0)));
         },
         {"2/0x3"}},
        {"K9R2", Chip("K9R2 VKJ715", {0x0301, 0x0302}), "CHalK9R2",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CK9R2FeatureUnit>(t.Unit(2)));
             EXPECT_TRUE(Is<CK9R2FeatureUnit>(t.Unit(5)));
             EXPECT_TRUE(Is<CUACInputTerminal>(t.Unit(4)));
             EXPECT_TRUE(Is<CUACOutputTerminal>(t.Unit(3)));
             EXPECT_TRUE(Is<CUACOutputTerminal>(t.Unit(6)));
             EXPECT_EQ(PinTypeOf(t.Unit(6)), 2u);
             EXPECT_TRUE(Is<CUSBStreamK9R2Render>(t.Engine(0)));
             EXPECT_EQ(t.Engine(0)->GetDefaultMsPerUrb(), 10u);
             EXPECT_TRUE(Is<CUSBStream10Capture>(t.Engine(1)));
         },
         {"2/0x3"}},
        {"M5Q1Alt", Chip("M5Q1 Alt", {0x0302}, 0, true), "CHalM5Q1Alt",
         [](ChipHalTest& t) {
             EXPECT_TRUE(Is<CM5Q1SelectorUnit>(t.Unit(9)));
             EXPECT_TRUE(Is<CM5Q1OutputTerminal>(t.Unit(3)));
         },
         {"2/0x3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunChip(c.device);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_STREQ(ChipHal()->ClassName(), c.halClass);
        c.check(*this);
        ASSERT_NE(Engine(0), nullptr);
        EXPECT_EQ(Layouts(Engine(0)), c.render);
        TearDown();
        SetUp();
    }
}

TEST_F(ChipHalTest, AnOutputTerminalTheChipLacksFailsTheW2F3AndW2F5Builds) {
    for (const ready::ReadyDevice& d : {Chip("W2F3", {0x0302, 0x0603}), Chip("W2F5", {0x0301, 0x0603}, 1)}) {
        Plug(d.set, d.personality, d.speed);
        EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL) << Log();
        TearDown();
        SetUp();
    }
}

TEST_F(ChipHalTest, K7T4ShowsItsHeadphonesAsSpeakersAndK7T4AltAsHeadphones) {
    struct Case {
        const char* chip;
        const char* halClass;
        ULONG headphonePinType;
    };
    for (const Case& c : {Case{"K7T4", "CHalK7T4", 1}, Case{"K7T4 Alt", "CHalK7T4Alt", 2}}) {
        SCOPED_TRACE(c.halClass);
        RunChip(ready::WithChip(ready::JackOutputsHeadset20(), ready::FindChipPersonality(c.chip)));
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_STREQ(ChipHal()->ClassName(), c.halClass);
        CUACUnit* phones = Unit(3);
        CUACUnit* comms = Unit(8);
        if (c.headphonePinType == 1) {
            EXPECT_TRUE(Is<CK7T4OutputTerminalB>(phones));
            EXPECT_TRUE(Is<CK7T4OutputTerminalB>(comms));
        } else {
            EXPECT_TRUE(Is<CK7T4AltOutputTerminalB>(phones));
            EXPECT_TRUE(Is<CK7T4AltOutputTerminalB>(comms));
        }
        EXPECT_TRUE(Is<USB20FeatureUnit>(Unit(2)));
        EXPECT_EQ(PinTypeOf(phones), c.headphonePinType);
        EXPECT_EQ(PinTypeOf(comms), 19u);
        // The sink nodes' first terminal information word.
        for (auto [unit, word] : {std::pair{phones, 0x003FE024u}, std::pair{comms, 0x04000000u}}) {
            PUNIT sink = nullptr;
            ASSERT_EQ(unit->GetLinkedNode(0, &sink), STATUS_SUCCESS);
            ULONG info[kTerminalInfoWords] = {};
            ASSERT_EQ(dynamic_cast<ITerminal*>(sink)->GetTerminalInfo(info), STATUS_SUCCESS);
            EXPECT_EQ(info[0], word);
        }
        // Render with 5 ms per URB; the mono capture format also without its mask.
        EXPECT_TRUE(Is<CUSBStream20Render>(Engine(0)));
        EXPECT_EQ(Engine(0)->GetDefaultMsPerUrb(), 5u);
        EXPECT_EQ(Layouts(Engine(1)), (std::set<std::string>{"1/0x0", "1/0x4"}));
        TearDown();
        SetUp();
    }
}

// The M5Q2 chip's 8-channel pin on its stereo setting: the device gets the fold of the eight
// channels once. Without the engine pass (HAL parameter 0) the stream folds them behind its limiter
// (256 frames); with it, the effect node's fold-down comes through as it is, behind both limiters
// (512 frames); a node whose switch is set folds its plain path after its chain (which doubles it).
TEST_F(ChipHalTest, TheM5Q2EnginePassRunsOnlyWhileTheHalParameterIsSet) {
    struct Case {
        ULONG parameter;
        UCHAR nodeSwitch;
        size_t delay;
        LONG gain; // of the node's path
    };
    for (const Case& c : {Case{0, 0, 256, 1}, Case{1, 0, 512, 1}, Case{1, 1, 512, 2}}) {
        SCOPED_TRACE(testing::Message() << "parameter " << c.parameter << ", switch " << int(c.nodeSwitch));
        RunChip(Chip("M5Q2 row", {0x0302}));
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(ChipHal()->SetHalParameter(c.parameter), STATUS_SUCCESS);
        CUSBStreamBase* stream = Engine(0);
        ASSERT_TRUE(Is<CUSBStreamM5Q2Render>(stream));
        CDspEffectNode* node = DspNodeOf(stream);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->SetEnable(c.nodeSwitch), STATUS_SUCCESS);
        // Channel c of frame f on every channel, their fold far below full scale.
        std::vector<std::vector<LONG>> written;
        StreamClient client;
        client.fill = [&](PUCHAR buffer, ULONG bytes) {
            auto* samples = reinterpret_cast<SHORT*>(buffer);
            for (ULONG f = 0; f < bytes / 16; ++f) {
                std::vector<LONG> frame(8);
                for (ULONG c = 0; c < 8; ++c) {
                    frame[c] = static_cast<LONG>((written.size() % 500) * 4 + c);
                    samples[f * 8 + c] = static_cast<SHORT>(frame[c]);
                }
                written.push_back(frame);
            }
        };
        ASSERT_EQ(RunStreamClient(stream, client, PcmFormat(8, 16, 48000, 0x63F)), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(std::chrono::milliseconds(500));
        EndStreamClient(stream, client);
        kmodel::RunUntilQuiescent();
        const usbsim::UacHeadset::Sink sink = model_->SinkOf(0x01);
        ASSERT_EQ(sink.channels.size(), 2u);
        ASSERT_GT(sink.channels[0].size(), 20000u);
        // Past the node's fade and its chain's rise to the doubling gain.
        for (size_t i = c.delay + 2048; i < sink.channels[0].size(); ++i) {
            std::vector<LONG> frame = written[i - c.delay];
            for (LONG& v : frame) {
                v *= c.gain;
            }
            const std::vector<LONG> expected = FoldToTwo(frame, 16);
            ASSERT_EQ(sink.channels[0][i], expected[0]) << "frame " << i;
            ASSERT_EQ(sink.channels[1][i], expected[1]) << "frame " << i;
        }
        TearDown();
        SetUp();
    }
}

// The DSP node of the W2F3, W2F5 and M5Q2 outputs (the engine pass on) under a 4-, 6- or 8-channel
// client on the device's stereo setting, with tones on every channel or on all but the first two,
// switched mid-stream: on, off, on and back in the fade's fall, on and back in its rise. The node
// owns the ears on both its paths, so nothing the device hears steps further than the louder path
// does by itself, no channel comes or goes in one frame, and the only dip is the fade's own (at
// most 96 frames below half the quietest steady level).
TEST_F(ChipHalTest, ADspNodeSwitchOnAFoldedStreamNeitherClicksNorDropsOut) {
    struct Device {
        const char* name;
        ready::ReadyDevice device;
        bool halParameter;
    };
    const std::vector<Device> devices = {
        {"W2F3", Chip("W2F3", {0x0302, 0x0301}), false},
        {"W2F5", Chip("W2F5", {0x0301, 0x0402}, 1), false},
        {"M5Q2", Chip("M5Q2 row", {0x0302}), true},
    };
    struct Layout {
        WORD channels;
        DWORD mask;
    };
    for (const Device& d : devices) {
        for (const Layout l : {Layout{4, 0x33}, Layout{6, 0x3F}, Layout{8, 0x63F}}) {
            for (const bool earsSilent : {false, true}) {
                SCOPED_TRACE(testing::Message() << d.name << ", " << l.channels << " channels"
                                                << (earsSilent ? ", channels 0 and 1 silent" : ""));
                RunChip(d.device);
                if (HasFatalFailure()) {
                    return;
                }
                if (d.halParameter) {
                    ASSERT_EQ(ChipHal()->SetHalParameter(1), STATUS_SUCCESS);
                }
                CUSBStreamBase* stream = Engine(0);
                ASSERT_NE(dynamic_cast<CUSBStreamW2F3Render*>(stream), nullptr);
                CDspEffectNode* node = DspNodeOf(stream);
                ASSERT_NE(node, nullptr);
                const WAVEFORMATEXTENSIBLE format = PcmFormat(l.channels, 16, 48000, l.mask);
                if (l.channels != 8) {
                    ASSERT_EQ(stream->AddSupportedFormat(format, 1), STATUS_SUCCESS);
                }
                ASSERT_EQ(node->SetEnable(0), STATUS_SUCCESS);
                SwitchRun run;
                PlaySwitches(stream, *model_, format, earsSilent,
                             [&](LONG value) { ASSERT_EQ(node->SetEnable(static_cast<UCHAR>(value)), STATUS_SUCCESS); },
                             [&] { return node->FadeState() != CDspEffectNode::kSteady; }, &run);
                if (HasFatalFailure()) {
                    return;
                }
                ASSERT_GT(run.steady[1].peak, run.steady[0].peak); // the plain path's chain doubles
                // Two steps of the 16-bit rounding.
                EXPECT_LE(run.whole.largestStep, run.SteadyStep() + 2)
                    << "steady steps " << run.steady[0].largestStep << " and " << run.steady[1].largestStep;
                EXPECT_LE(run.longestQuiet, 96u);
                TearDown();
                SetUp();
            }
        }
    }
}

// The K9R2 render stream on the device's own channel count, stereo and 7.1 with explicit feedback:
// every channel reaches the device sample for sample behind the stream's limiter, the positions
// count the client's bytes, the feedback corrects the rate, and a failed transfer is recovered
// without a log line.
TEST_F(ChipHalTest, TheK9R2StreamPlaysEveryChannelBehindItsLimiter) {
    struct Case {
        const char* name;
        ready::ReadyDevice device;
        WORD channels;
        DWORD mask;
        double clockOffset; // Hz; 0 for the adaptive stereo endpoint, which has no feedback
    };
    const ready::ChipPersonality& chip = ready::FindChipPersonality("K9R2 VKJ715");
    const std::vector<Case> cases = {
        {"stereo", Chip("K9R2 VKJ715", {0x0302}), 2, 0x3, 0},
        {"7.1 with feedback", ready::WithChip(ready::Uac1SevenOne(), chip), 8, 0x63F, 300},
    };
    constexpr size_t kLimiterDelay = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunChip(c.device);
        if (HasFatalFailure()) {
            return;
        }
        auto* stream = dynamic_cast<CUSBStream10Render*>(Engine(0));
        ASSERT_TRUE(Is<CUSBStreamK9R2Render>(stream));
        model_->SetClockOffset(c.clockOffset);
        // Each sample names its frame and channel.
        std::vector<std::vector<LONG>> written(c.channels);
        ULONGLONG frames = 0;
        StreamClient client;
        const ULONG align = 2u * c.channels;
        client.fill = [&](PUCHAR buffer, ULONG bytes) {
            auto* samples = reinterpret_cast<SHORT*>(buffer);
            for (ULONG f = 0; f < bytes / align; ++f, ++frames) {
                for (WORD ch = 0; ch < c.channels; ++ch) {
                    const auto v = static_cast<SHORT>((frames * 8 + ch) % 4096 - 2048 + ch * 2048);
                    samples[f * c.channels + ch] = v;
                    written[ch].push_back(v);
                }
            }
        };
        ASSERT_EQ(RunStreamClient(stream, client, PcmFormat(c.channels, 16, 48000, c.mask)), STATUS_SUCCESS) << Log();
        kmodel::AdvanceTime(std::chrono::milliseconds(500));
        const usbsim::UacHeadset::Sink sink = model_->SinkOf(0x01);
        if (c.clockOffset != 0) {
            EXPECT_NEAR(stream->CurrentRate(), 48000 + c.clockOffset, 2);
        } else {
            EXPECT_EQ(stream->CurrentRate(), 48000u);
        }
        bus_->FailNextTransfer(0x01, USBD_STATUS_STALL_PID);
        kmodel::AdvanceTime(std::chrono::milliseconds(300));
        EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
        EXPECT_EQ(Log().find("Transfer Error"), std::string::npos) << Log();
        EndStreamClient(stream, client);
        kmodel::RunUntilQuiescent();

        ASSERT_EQ(sink.channels.size(), c.channels);
        ASSERT_GT(sink.channels[0].size(), 20000u);
        for (WORD ch = 0; ch < c.channels; ++ch) {
            for (size_t i = 0; i < sink.channels[ch].size(); ++i) {
                const LONG expected = i < kLimiterDelay ? 0 : written[ch][i - kLimiterDelay];
                ASSERT_EQ(sink.channels[ch][i], expected) << "channel " << ch << " frame " << i;
            }
        }
        ULONGLONG requested = 0, positioned = 0;
        for (const auto& m : client.Of(kStreamMessageRenderData)) {
            requested += m.value2;
        }
        for (const auto& m : client.Of(kStreamMessagePosition)) {
            positioned += m.value1;
        }
        EXPECT_EQ(positioned, requested);
        TearDown();
        SetUp();
    }
}

// A start of the M5Q1's K9R2 stream whose DSP effect node cannot take the format (the float state
// cannot be saved) fails and leaves the stream closed with nothing in flight; the next start plays.
TEST_F(ChipHalTest, AStartWhoseDspNodeCannotTakeTheFormatFails) {
    RunChip(Chip("M5Q1", {0x0302}));
    if (HasFatalFailure()) {
        return;
    }
    CUSBStreamBase* stream = Engine(0);
    ASSERT_TRUE(Is<CUSBStreamK9R2Render>(stream));
    StreamClient refused;
    kmodel::FailFloatingPointSaves(1);
    EXPECT_EQ(RunStreamClient(stream, refused, PcmFormat(2, 16, 48000)), STATUS_INSUFFICIENT_RESOURCES) << Log();
    kmodel::FailFloatingPointSaves(0);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Closed);
    EXPECT_EQ(stream->PendingUrbs(), 0);
    ASSERT_NE(refused.record, nullptr);
    EXPECT_EQ(stream->CloseClient(refused.record->registration), STATUS_SUCCESS);
    EXPECT_EQ(stream->UnregisterClient(refused.record->registration), STATUS_SUCCESS);
    refused.record = nullptr;
    StreamClient next;
    next.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0, bytes); };
    ASSERT_EQ(RunStreamClient(stream, next, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(std::chrono::milliseconds(100));
    EndStreamClient(stream, next);
    kmodel::RunUntilQuiescent();
    EXPECT_GT(model_->SinkOf(0x01).packets.size(), 50u);
}

// A packet fill that cannot save the float state passes its block without the effect chain, and
// the stream plays on: no float work runs outside the bracket.
TEST_F(ChipHalTest, AFillWithoutTheFloatStatePassesItsBlockUnprocessed) {
    RunChip(Chip("K9R2 VKJ715", {0x0302}));
    if (HasFatalFailure()) {
        return;
    }
    CUSBStreamBase* stream = Engine(0);
    ASSERT_TRUE(Is<CUSBStreamK9R2Render>(stream));
    StreamClient client;
    client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x21, bytes); };
    ASSERT_EQ(RunStreamClient(stream, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(std::chrono::milliseconds(100));
    const size_t before = model_->SinkOf(0x01).packets.size();
    kmodel::FailFloatingPointSaves(1);
    kmodel::AdvanceTime(std::chrono::milliseconds(100));
    kmodel::FailFloatingPointSaves(0);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Running);
    EndStreamClient(stream, client);
    kmodel::RunUntilQuiescent();
    EXPECT_GE(model_->SinkOf(0x01).packets.size(), before + 90);
}

TEST(ChipRenderFormat, TheRenderCountAndTheSampleSizeOverrideShapeTheTemplate) {
    struct Case {
        ULONG channels, bits;
        WORD wantBits, wantAlign;
        DWORD wantMask;
    };
    for (Case c : {Case{8, 0, 16, 16, 0x63F}, Case{2, 0, 16, 4, 0x3}, Case{2, 24, 24, 6, 0x3}, Case{8, 24, 24, 24, 0x63F}}) {
        WAVEFORMATEXTENSIBLE f{};
        f.Format.nChannels = 2;
        f.Format.wBitsPerSample = 16;
        f.Samples.wValidBitsPerSample = 16;
        f.Format.nBlockAlign = 4;
        ShapeChipRenderFormat(c.channels, c.bits, f);
        EXPECT_EQ(f.Format.nChannels, c.channels);
        EXPECT_EQ(f.Format.wBitsPerSample, c.wantBits);
        EXPECT_EQ(f.Samples.wValidBitsPerSample, c.wantBits);
        EXPECT_EQ(f.Format.nBlockAlign, c.wantAlign);
        EXPECT_EQ(f.dwChannelMask, c.wantMask);
    }
}

} // namespace
