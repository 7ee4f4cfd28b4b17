// The J4N8 chip on its simulated headset, through the HAL selection and the chip's builder: the
// unit classes, the render engine with the output's surround unit on its processing list, the
// surround unit running on the real render path, no HAL thread; and the render stream's packets
// without feedback.
#include "stream_fixture.h"
#include "uac10_fixture.h"

#include "DspMath.h"
#include "HalJ4N8.h"
#include "J4N8Units.h"
#include "FloatingPointBracket.h"
#include "HrtfVirtualizer.h"
#include "SpeakerPlacementMixer.h"
#include "SurroundEffectUnit.h"

#include "chip_headsets.h"
#include "fixed_pin_headsets.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <typeinfo>

using namespace uac10test;
using namespace std::chrono_literals;

namespace {

constexpr ULONG kJ4N8Tags[] = {POOL_TAG("J4N8"), POOL_TAG("USBS"), POOL_TAG("US10"), POOL_TAG("URB "),
                               POOL_TAG("Stre")};
// The surround unit's fold-down limiter and the stream's limiter each hold two banks of 128 frames.
constexpr size_t kRenderDelay = 512;

template <typename T, typename P> bool Is(P* object) {
    return object != nullptr && typeid(*object) == typeid(T);
}

// The ears' responses of the placement mixer and the binaural renderer at the surround unit's
// default speakers to a unit impulse in a client channel (extensible order): [ear][frame].
std::array<std::vector<float>, 2> EarResponse(ULONG channel) {
    CFloatingPointBracket fp;
    CSpeakerPlacementMixer mixer;
    CHrtfVirtualizer virtualizer;
    EXPECT_TRUE(mixer.Allocate() && virtualizer.Allocate());
    const float angles[8] = {-30, 30, -150, 150, 0, -100, 100, 15};
    for (ULONG k = 0; k < 8; ++k) {
        mixer.SetSpeaker(k, 30, angles[k]);
    }
    virtualizer.SetSampleRate(48000);
    constexpr ULONG kLength = 512;
    std::vector<std::vector<float>> c(8, std::vector<float>(kLength));
    std::vector<float*> table(8);
    auto run = [&] {
        for (ULONG k = 0; k < 8; ++k) {
            table[k] = c[k].data();
        }
        mixer.Process(table.data(), table.data(), kLength);
        virtualizer.Process(table.data(), table.data(), kLength);
    };
    run(); // the mixer fades its route in over one block
    for (auto& v : c) {
        std::fill(v.begin(), v.end(), 0.0f);
    }
    c[channel][0] = 1.0f;
    run();
    return {c[0], c[1]};
}

// The device's ear channel holds an impulse's response r, of the impulse's level times the
// virtual path's gain, from frame start: silence for 100 frames before it, its peak where r has it,
// within 0.5 dB of r's peak.
void ExpectEarResponse(const std::vector<LONG>& ear, size_t start, const std::vector<float>& r, SHORT impulse) {
    // The virtual path's +4 dB (x 1.585), and the limiter's gain of 2.
    const float gain = 1.585f * 2.0f * impulse;
    const size_t peak = std::max_element(r.begin(), r.end(), [](float a, float b) {
                            return std::fabs(a) < std::fabs(b);
                        }) - r.begin();
    const double expected = std::fabs(r[peak]) * gain;
    ASSERT_GT(expected, 100.0);
    ASSERT_GE(ear.size(), start + r.size());
    size_t at = start;
    for (size_t i = start; i < start + r.size(); ++i) {
        if (std::abs(ear[i]) > std::abs(ear[at])) {
            at = i;
        }
    }
    for (size_t i = start - 100; i < start; ++i) {
        ASSERT_EQ(ear[i], 0) << i;
    }
    EXPECT_EQ(at - start, peak);
    const double got = std::abs(ear[at]);
    EXPECT_NEAR(20 * std::log10(got / expected), 0.0, 0.5) << got << " against " << expected;
}

ready::ReadyDevice J4N8Headset(std::vector<USHORT> outputs = {0x0302}, UCHAR renderChannels = 2) {
    ready::ChipHeadsetShape shape;
    shape.outputs = std::move(outputs);
    shape.renderChannels = renderChannels;
    return ready::WithChip(ready::FixedPinHeadset(shape), ready::FindChipPersonality("J4N8 VKJ614B"));
}

class J4N8HalTest : public Uac10DeviceTest {
protected:
    std::vector<ULONG> LeakTags() const override {
        std::vector<ULONG> tags = Uac10DeviceTest::LeakTags();
        tags.insert(tags.end(), std::begin(kJ4N8Tags), std::end(kJ4N8Tags));
        return tags;
    }
    void Close() override {
        Uac10DeviceTest::Close();
        kmodel::RegistryReset();
    }
    void RunChip(const ready::ReadyDevice& d) {
        Plug(d.set, d.personality, d.speed);
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        ASSERT_NE(J4N8(), nullptr);
    }
    CHalJ4N8* J4N8() const { return dynamic_cast<CHalJ4N8*>(Hal()); }
    CUACUnit* Unit(ULONG id) const { return UsbUnit<CUACUnit>(id); }
    CUSBStreamBase* Engine(ULONG type) const {
        for (ULONG i = 0; i < Hal()->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(Hal()->GetStreamEngine(i, &engine)) && engine->GetEngineType() == type) {
                return dynamic_cast<CUSBStreamBase*>(engine);
            }
        }
        return nullptr;
    }
    // The stereo J4N8 headset started, its render stream's surround unit in the mode.
    void RunInMode(LONG mode, CUSBStreamBase** stream) {
        RunChip(J4N8Headset());
        if (HasFatalFailure()) {
            return;
        }
        *stream = Engine(0);
        ASSERT_TRUE(Is<CUSBStreamJ4N8Render>(*stream));
        const std::vector<CSurroundEffectUnit*> units = SurroundUnits(*stream);
        ASSERT_EQ(units.size(), 1u);
        ASSERT_EQ(units[0]->SetParams(0, 1, &mode), STATUS_SUCCESS);
    }
    // The first of an engine's formats with the channel count and 16-bit samples (nChannels 0: none).
    static WAVEFORMATEXTENSIBLE FindFormat(CUSBStreamBase* stream, WORD channels) {
        for (ULONG i = 0; i < stream->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f{};
            if (NT_SUCCESS(stream->GetFormat(i, &f)) && f.Format.nChannels == channels && f.Format.wBitsPerSample == 16) {
                return f;
            }
        }
        return {};
    }
    // 500 ms of the 16-bit format, whose sample of channel c in the client's frame f is sample(f, c):
    // what the client wrote per channel, the device's sink and the client's messages.
    struct Played {
        std::vector<std::vector<SHORT>> written;
        usbsim::UacHeadset::Sink sink;
        std::vector<StreamClient::Message> positions;
    };
    void Play(CUSBStreamBase* stream, const WAVEFORMATEXTENSIBLE& format,
              const std::function<SHORT(ULONG frame, ULONG channel)>& sample, Played* played,
              const std::function<void()>& started = {}) {
        const ULONG channels = format.Format.nChannels;
        played->written.assign(channels, {});
        ULONG frames = 0;
        StreamClient client;
        client.fill = [&](PUCHAR buffer, ULONG bytes) {
            auto* samples = reinterpret_cast<SHORT*>(buffer);
            for (ULONG f = 0; f < bytes / (2 * channels); ++f, ++frames) {
                for (ULONG c = 0; c < channels; ++c) {
                    samples[channels * f + c] = sample(frames, c);
                    played->written[c].push_back(samples[channels * f + c]);
                }
            }
        };
        ASSERT_EQ(RunStreamClient(stream, client, format), STATUS_SUCCESS) << Log();
        if (started) {
            started();
        }
        kmodel::AdvanceTime(500ms);
        EndStreamClient(stream, client);
        kmodel::RunUntilQuiescent();
        played->sink = model_->SinkOf(0x01);
        played->positions = client.Of(kStreamMessagePosition);
        ASSERT_FALSE(played->sink.channels.empty());
        ASSERT_GT(played->sink.channels[0].size(), 20000u);
        ASSERT_LE(played->sink.channels[0].size(), played->written[0].size());
        EXPECT_EQ(played->sink.partialPackets, 0u);
    }
    // The surround units on an engine's path.
    static std::vector<CSurroundEffectUnit*> SurroundUnits(PSTREAMENGINE engine) {
        std::vector<CSurroundEffectUnit*> found;
        for (ULONG i = 0; i < engine->GetUnitCount(); ++i) {
            PUNIT unit = nullptr;
            if (NT_SUCCESS(engine->GetUnit(i, &unit))) {
                if (auto* s = dynamic_cast<CSurroundEffectUnit*>(unit); s != nullptr) {
                    found.push_back(s);
                }
            }
        }
        return found;
    }
};

TEST_F(J4N8HalTest, TheBuilderMakesTheChipsTerminalsAndPutsTheSurroundUnitOnTheRenderPath) {
    struct Case {
        const char* name;
        std::vector<USHORT> outputs;
        std::vector<ULONG> pinTypes; // of OT3, OT6
    };
    for (const Case& c :
         {Case{"headphones", {0x0302}, {2}}, Case{"speaker and headphones", {0x0301, 0x0302}, {1, 2}}}) {
        SCOPED_TRACE(c.name);
        RunChip(J4N8Headset(c.outputs));
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_STREQ(Hal()->ClassName(), "CHalJ4N8");
        const ULONG outputs[] = {3, 6};
        for (size_t i = 0; i < c.pinTypes.size(); ++i) {
            CUACUnit* out = Unit(outputs[i]);
            ASSERT_TRUE(Is<CJ4N8OutputTerminal>(out));
            ULONG pinType = 0;
            EXPECT_EQ(dynamic_cast<ITerminal*>(out)->GetPinType(&pinType), STATUS_SUCCESS);
            EXPECT_EQ(pinType, c.pinTypes[i]);
        }
        EXPECT_TRUE(Is<CJ4N8InputTerminal>(Unit(4)));
        EXPECT_TRUE(Is<CUACOutputTerminal>(Unit(7))); // USB streaming: generic
        EXPECT_TRUE(Is<CUACInputTerminal>(Unit(1)));
        EXPECT_TRUE(Is<CUACFeatureUnit>(Unit(2)));

        CUSBStreamBase* render = Engine(0);
        EXPECT_TRUE(Is<CUSBStreamJ4N8Render>(render));
        EXPECT_TRUE(Is<CUSBStream10Capture>(Engine(1)));
        ASSERT_NE(render, nullptr);
        // The stereo render formats as the descriptor has them, then the 8-channel form of each on
        // the same setting, for the surround units to fold to the device's two channels.
        std::vector<WAVEFORMATEXTENSIBLE> formats(render->GetFormatCount());
        for (ULONG i = 0; i < formats.size(); ++i) {
            ASSERT_EQ(render->GetFormat(i, &formats[i]), STATUS_SUCCESS);
        }
        ASSERT_FALSE(formats.empty());
        ASSERT_EQ(formats.size() % 2, 0u);
        const size_t half = formats.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            const WAVEFORMATEX& stereo = formats[i].Format;
            const WAVEFORMATEX& eight = formats[half + i].Format;
            EXPECT_EQ(stereo.nChannels, 2u);
            EXPECT_EQ(formats[i].dwChannelMask, 0x3u);
            EXPECT_EQ(eight.nChannels, 8u);
            EXPECT_EQ(formats[half + i].dwChannelMask, 0x63Fu);
            EXPECT_EQ(eight.nBlockAlign, 4 * stereo.nBlockAlign);
            EXPECT_EQ(eight.nAvgBytesPerSec, eight.nSamplesPerSec * eight.nBlockAlign);
            EXPECT_EQ(eight.nSamplesPerSec, stereo.nSamplesPerSec);
            EXPECT_EQ(eight.wBitsPerSample, stereo.wBitsPerSample);
            EXPECT_EQ(formats[half + i].Samples.wValidBitsPerSample, formats[i].Samples.wValidBitsPerSample);
            UCHAR stereoSetting = 0, eightSetting = 0;
            ASSERT_EQ(render->FindAltSetting(&formats[i], &stereoSetting), STATUS_SUCCESS);
            ASSERT_EQ(render->FindAltSetting(&formats[half + i], &eightSetting), STATUS_SUCCESS);
            EXPECT_EQ(eightSetting, stereoSetting);
        }
        // Every output's surround unit is on the render path; the capture path has none.
        EXPECT_EQ(SurroundUnits(render).size(), c.outputs.size());
        EXPECT_TRUE(SurroundUnits(Engine(1)).empty());
        // No HAL thread: nothing sets the poll-enable flag.
        EXPECT_FALSE(J4N8()->PollEnabled());
        EXPECT_FALSE(J4N8()->ThreadRunning());
        EXPECT_EQ(J4N8()->Stop(), STATUS_SUCCESS);
        EXPECT_EQ(J4N8()->Start(), STATUS_SUCCESS);
        EXPECT_FALSE(J4N8()->ThreadRunning());
        TearDown();
        SetUp();
    }
}

// A stereo client on the J4N8 render engine: in fold-down mode the device gets the client's
// samples exactly, behind the two limiters; with the virtual speakers the unit changes them.
// The fold-down reaches the device sample for sample; the virtual speakers turn an impulse per
// channel into the ears' responses of the placement mixer and the binaural renderer at the unit's
// default speakers, after +4 dB and the limiter's gain of 2, with the two limiters' delay.
TEST_F(J4N8HalTest, TheSurroundUnitRunsOnTheRenderEnginesBlocks) {
    constexpr ULONG kFirst = 9600, kApart = 4800;
    constexpr SHORT kImpulse = 3277; // 0.1 of full scale
    // The reference: both ears for a unit impulse in each front channel.
    const std::array<std::vector<float>, 2> reference[2] = {EarResponse(0), EarResponse(1)};
    for (LONG mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CUSBStreamBase* stream = nullptr;
        RunInMode(mode, &stream);
        if (HasFatalFailure()) {
            return;
        }
        Played played;
        Play(stream, PcmFormat(2, 16, 48000), [&](ULONG frame, ULONG c) -> SHORT {
            if (mode == 0) {
                // A tone on the left and a ramp on the right, well below full scale.
                return static_cast<SHORT>(c == 0 ? (frame % 96 < 48 ? 1 : -1) * 4000 : (frame % 2000) * 8 - 8000);
            }
            return frame == kFirst + c * kApart ? kImpulse : 0;
        }, &played);
        if (HasFatalFailure()) {
            return;
        }
        const usbsim::UacHeadset::Sink& sink = played.sink;
        const auto& written = played.written;
        ASSERT_EQ(sink.channels.size(), 2u);
        if (mode == 0) {
            for (size_t i = kRenderDelay; i < sink.channels[0].size(); ++i) {
                ASSERT_EQ(sink.channels[0][i], written[0][i - kRenderDelay]) << i;
                ASSERT_EQ(sink.channels[1][i], written[1][i - kRenderDelay]) << i;
            }
        } else {
            for (ULONG channel = 0; channel < 2; ++channel) {
                const size_t start = kFirst + channel * kApart + kRenderDelay;
                for (ULONG ear = 0; ear < 2; ++ear) {
                    SCOPED_TRACE("impulse in channel " + std::to_string(channel) + ", ear " + std::to_string(ear));
                    ExpectEarResponse(sink.channels[ear], start, reference[channel][ear], kImpulse);
                }
            }
        }
        TearDown();
        SetUp();
    }
}

// The surround unit under a 4-, 6- or 8-channel client on the J4N8's stereo setting, with tones on
// every channel or on all but the first two, switched between the fold-down and the virtual
// speakers mid-stream and back inside the fade: the unit owns the ears on both its paths, so
// nothing the device hears steps further than the louder path does by itself and the fade's gain
// on its peak, and the only dip is the fade's own.
TEST_F(J4N8HalTest, ASurroundModeSwitchNeitherClicksNorDropsOut) {
    for (const WORD channels : {4, 6, 8}) {
        for (const bool earsSilent : {false, true}) {
            SCOPED_TRACE(testing::Message() << channels << " channels" << (earsSilent ? ", channels 0 and 1 silent" : ""));
            CUSBStreamBase* stream = nullptr;
            RunInMode(0, &stream);
            if (HasFatalFailure()) {
                return;
            }
            // The 4- and 6-channel forms on the stereo setting beside the 8-channel ones it offers.
            const WAVEFORMATEXTENSIBLE format = PcmFormat(channels, 16, 48000, channels == 4 ? 0x33 : channels == 6 ? 0x3F : 0x63F);
            if (FindFormat(stream, channels).Format.nChannels != channels) {
                ASSERT_EQ(stream->AddSupportedFormat(format, 1), STATUS_SUCCESS);
            }
            CSurroundEffectUnit* unit = SurroundUnits(stream).at(0);
            SwitchRun run;
            PlaySwitches(stream, *model_, format, earsSilent,
                         [&](LONG mode) { ASSERT_EQ(unit->SetParams(0, 1, &mode), STATUS_SUCCESS); },
                         [&] { return unit->Transition() != CSurroundEffectUnit::kSteady; }, &run);
            if (HasFatalFailure()) {
                return;
            }
            const LONG peak = std::max(run.steady[0].peak, run.steady[1].peak);
            // The gain moves by 1/95 a frame; two steps of the 16-bit rounding.
            EXPECT_LE(run.whole.largestStep, run.SteadyStep() + peak / 95 + 2)
                << "steady steps " << run.steady[0].largestStep << " and " << run.steady[1].largestStep;
            EXPECT_LE(run.longestQuiet, 96u);
            TearDown();
            SetUp();
        }
    }
}

// An 8-channel client on the J4N8's stereo setting: the device gets exactly its two channels a
// frame (packets of 48 x 4 bytes), in fold-down mode the fold of the eight (centre at -3 dB, the
// others at 0 dB) behind the two limiters, with the virtual speakers an impulse in a back or side
// channel in both ears, each with the delay and level of its binaural response.
TEST_F(J4N8HalTest, AnEightChannelClientOnTheStereoSettingIsFoldedOrVirtualizedToTheEars) {
    constexpr ULONG kFirst = 9600, kApart = 4800;
    constexpr SHORT kImpulse = 3277;
    constexpr ULONG kImpulseChannels[] = {4, 7}; // back left, side right
    const std::array<std::vector<float>, 2> reference[2] = {EarResponse(kImpulseChannels[0]),
                                                            EarResponse(kImpulseChannels[1])};
    for (LONG mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CUSBStreamBase* stream = nullptr;
        RunInMode(mode, &stream);
        if (HasFatalFailure()) {
            return;
        }
        const WAVEFORMATEXTENSIBLE format = FindFormat(stream, 8);
        ASSERT_EQ(format.Format.nChannels, 8u) << Log();
        Played played;
        Play(stream, format, [&](ULONG frame, ULONG c) -> SHORT {
            if (mode == 0) {
                // A different ramp in every channel, small enough that the fold stays clear of the
                // limiter.
                return static_cast<SHORT>(((frame * (c + 1)) % 1000) * 2 - 1000 + static_cast<LONG>(c) * 50);
            }
            return (frame == kFirst && c == kImpulseChannels[0]) || (frame == kFirst + kApart && c == kImpulseChannels[1])
                       ? kImpulse
                       : 0;
        }, &played, [&] { EXPECT_FALSE(stream->TwoChannelUnitsBypassed()); });
        if (HasFatalFailure()) {
            return;
        }
        const usbsim::UacHeadset::Sink& sink = played.sink;
        const auto& written = played.written;
        ASSERT_EQ(sink.channels.size(), 2u);
        for (const usbsim::UacHeadset::Packet& p : sink.packets) {
            ASSERT_EQ(p.length, 48u * 4u);
        }
        if (mode == 0) {
            for (size_t i = kRenderDelay; i < sink.channels[0].size(); ++i) {
                std::vector<float> in(8);
                std::vector<float*> table(8);
                for (ULONG c = 0; c < 8; ++c) {
                    in[c] = written[c][i - kRenderDelay] / 32768.0f;
                    table[c] = &in[c];
                }
                RemixChannels(table.data(), 8, 2, 1, true);
                for (ULONG ear = 0; ear < 2; ++ear) {
                    ASSERT_NEAR(sink.channels[ear][i], std::lround(in[ear] * 32768.0f), 1) << "ear " << ear << " frame " << i;
                }
            }
        } else {
            for (ULONG k = 0; k < 2; ++k) {
                const size_t start = kFirst + k * kApart + kRenderDelay;
                for (ULONG ear = 0; ear < 2; ++ear) {
                    SCOPED_TRACE("impulse in channel " + std::to_string(kImpulseChannels[k]) + ", ear " +
                                 std::to_string(ear));
                    ExpectEarResponse(sink.channels[ear], start, reference[k][ear], kImpulse);
                }
            }
        }
        // Its position messages count what the client wrote: 10 packets of 768 bytes a URB.
        for (const auto& m : played.positions) {
            ASSERT_EQ(m.value1, 10u * 768u);
        }
        TearDown();
        SetUp();
    }
}

// A start whose surround unit cannot take the new format (the float state cannot be saved) fails
// and leaves the stream closed, with nothing in flight; the unit keeps the format it ran with, also
// through a later set of its parameters, and the next start takes the new one and plays.
TEST_F(J4N8HalTest, AStartWhoseSurroundUnitCannotTakeTheFormatFailsAndTheUnitKeepsItsFormat) {
    RunChip(J4N8Headset());
    if (HasFatalFailure()) {
        return;
    }
    CUSBStreamBase* stream = Engine(0);
    ASSERT_NE(stream, nullptr);
    const std::vector<CSurroundEffectUnit*> units = SurroundUnits(stream);
    ASSERT_EQ(units.size(), 1u);
    CSurroundEffectUnit* unit = units[0];
    const WAVEFORMATEXTENSIBLE stereo = FindFormat(stream, 2), eight = FindFormat(stream, 8);
    ASSERT_EQ(stereo.Format.nChannels, 2u);
    ASSERT_EQ(eight.Format.nChannels, 8u);
    auto same = [](const WAVEFORMATEXTENSIBLE& a, const WAVEFORMATEXTENSIBLE& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    StreamClient first;
    first.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0, bytes); };
    ASSERT_EQ(RunStreamClient(stream, first, stereo), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(50ms);
    EndStreamClient(stream, first);
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(same(unit->ProcessingFormat(), stereo));

    StreamClient refused;
    kmodel::FailFloatingPointSaves(1);
    EXPECT_EQ(RunStreamClient(stream, refused, eight), STATUS_INSUFFICIENT_RESOURCES) << Log();
    kmodel::FailFloatingPointSaves(0);
    EXPECT_EQ(stream->State(), CUSBStreamBase::Closed);
    EXPECT_EQ(stream->PendingUrbs(), 0);
    EXPECT_TRUE(same(unit->ProcessingFormat(), stereo));
    const LONG mode = 1;
    ASSERT_EQ(unit->SetParams(0, 1, &mode), STATUS_SUCCESS);
    EXPECT_TRUE(same(unit->ProcessingFormat(), stereo));
    ASSERT_NE(refused.record, nullptr);
    EXPECT_EQ(stream->CloseClient(refused.record->registration), STATUS_SUCCESS);
    EXPECT_EQ(stream->UnregisterClient(refused.record->registration), STATUS_SUCCESS);
    refused.record = nullptr;

    model_->ClearSink(0x01);
    StreamClient next;
    next.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0, bytes); };
    ASSERT_EQ(RunStreamClient(stream, next, eight), STATUS_SUCCESS) << Log();
    EXPECT_TRUE(same(unit->ProcessingFormat(), eight));
    kmodel::AdvanceTime(100ms);
    EndStreamClient(stream, next);
    kmodel::RunUntilQuiescent();
    EXPECT_GT(model_->SinkOf(0x01).packets.size(), 50u);
}

// A J4N8 headset whose render setting carries eight channels: the client's 8-channel frames reach
// the device as they are (the stream reads the setting's record, as the K9R2 stream does; it used
// to hand such a device a quarter of the data), and the surround unit, made for two-channel devices,
// passes the block through: only the stream's limiter delays the signal.
TEST_F(J4N8HalTest, OnAnEightChannelSettingEveryChannelPlaysSampleExactThroughTheEffects) {
    // A speaker output: a headphone output would offer the stereo formats only.
    RunChip(J4N8Headset({0x0301}, 8));
    if (HasFatalFailure()) {
        return;
    }
    CUSBStreamBase* stream = Engine(0);
    ASSERT_TRUE(Is<CUSBStreamJ4N8Render>(stream));
    ASSERT_EQ(SurroundUnits(stream).size(), 1u);
    const WAVEFORMATEXTENSIBLE format = FindFormat(stream, 8);
    ASSERT_EQ(format.Format.nChannels, 8u) << Log();
    EXPECT_EQ(format.dwChannelMask, 0x63Fu);
    Played played;
    Play(stream, format, [](ULONG frame, ULONG c) {
        return static_cast<SHORT>(((frame * 8 + c) % 4096) * 4 - 8192 + static_cast<LONG>(c) * 100);
    }, &played, [&] { EXPECT_TRUE(stream->TwoChannelUnitsBypassed()); });
    if (HasFatalFailure()) {
        return;
    }
    const usbsim::UacHeadset::Sink& sink = played.sink;
    const auto& written = played.written;
    ASSERT_EQ(sink.channels.size(), 8u);
    for (const usbsim::UacHeadset::Packet& p : sink.packets) {
        ASSERT_EQ(p.length, 48u * 16u); // every client byte reaches the device
    }
    // The stream's own limiter holds two banks of 128 frames; the surround unit adds nothing.
    const size_t delay = 256;
    for (ULONG c = 0; c < 8; ++c) {
        for (size_t i = 0; i < sink.channels[c].size(); ++i) {
            const LONG expected = i < delay ? 0 : written[c][i - delay];
            ASSERT_EQ(sink.channels[c][i], expected) << "channel " << c << " frame " << i;
        }
    }
    // Its position messages count what the client wrote: 10 packets of 768 bytes a URB.
    for (const auto& m : played.positions) {
        ASSERT_EQ(m.value1, 10u * 768u);
    }
}

// The J4N8 render stream on an asynchronous endpoint with a feedback pipe sends no feedback URB:
// its rate stays the format's while the device's clock runs off it.
TEST_F(StreamTest, TheJ4N8RenderStreamSendsNoFeedback) {
    Plug(usbsim::ready::Uac1SevenOne());
    model_->SetClockOffset(300);
    auto* stream = MakeStream<CUSBStreamJ4N8Render>(1, {{PcmFormat(2, 16, 48000), 2}});
    ASSERT_EQ(stream->AllocateWorkBuffers(), STATUS_SUCCESS);
    StreamClient client;
    client.fill = [](PUCHAR buffer, ULONG bytes) { std::memset(buffer, 0x11, bytes); };
    ASSERT_EQ(Run(stream, client, PcmFormat(2, 16, 48000)), STATUS_SUCCESS) << Log();
    kmodel::AdvanceTime(1s);
    EXPECT_EQ(static_cast<CUSBStream10Render*>(stream)->CurrentRate(), 48000u);
    End(stream, client);
    kmodel::RunUntilQuiescent();
    EXPECT_GT(bus_->PacketCountsOf(0x01).packets, 900u);
    EXPECT_EQ(bus_->PacketCountsOf(0x81).packets, 0u);
}

} // namespace
