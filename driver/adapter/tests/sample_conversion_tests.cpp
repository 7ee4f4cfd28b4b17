/*
 * Tests the path audio takes through the stream engine: integer PCM is split into float channels,
 * handed to processing units, then to two lists of processors, and written back in place. The
 * conversion tests call the converters directly with Buffers; the others drive an engine with
 * FakeUnit objects that record each call. A pass cuts the data into chunks of at most 512 frames,
 * and the fixture runs it at DISPATCH_LEVEL. The tests call Init, then AllocateWorkBuffers, then
 * set a format before a pass. Faults are injected through kmodel, whose state outlives a single
 * test.
 */
#include "FloatingPointBracket.h"
#include "SampleConversion.h"
#include "StreamEngineBase.h"
#include "ipps_kernels.h"
#include "kit_test_environment.h"

#include "ntddk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace {

// Samples take whole bytes, so two channels of 24 bits give a block align of 2 * 3 = 6 and 288000
// bytes per second. The 22 extra bytes are declared only for the extensible tag, though SubFormat
// is filled in for every tag.
WAVEFORMATEXTENSIBLE Pcm(WORD channels, WORD bits, WORD tag = WAVE_FORMAT_EXTENSIBLE) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * 48000u;
    f.Format.cbSize = tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
    f.SubFormat.Data1 = WAVE_FORMAT_PCM;
    return f;
}

// Eight channel buffers and a work buffer of the engine's sizes.
struct Buffers {
    // -7 lies outside the range of converted samples, so a slot that a conversion missed stands
    // out.
    std::vector<std::vector<float>> ch = std::vector<std::vector<float>>(8, std::vector<float>(512, -7.0f));
    std::vector<float*> table;
    std::vector<float> work = std::vector<float>(4096);
    // table points into the vectors of ch, so these must not be resized, and a copied Buffers
    // would still point to the channels of its source.
    Buffers() {
        for (auto& c : ch) {
            table.push_back(c.data());
        }
    }
};

// Writes the low width bytes in little-endian order. Negative values keep their two's complement
// form: -0x800000 at width 3 becomes 00 00 80.
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::int64_t value, int width) {
    for (int b = 0; b < width; ++b) {
        bytes[at + b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * b));
    }
}

std::int64_t Get(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
    std::uint64_t u = 0;
    for (int b = 0; b < width; ++b) {
        u |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
    }
    // Moves the sample's sign bit up to bit 63 so that the signed shift back extends it. At width
    // 2 the shift is 48, and the bytes 00 80 come back as -32768.
    const int shift = 64 - 8 * width;
    return static_cast<std::int64_t>(u << shift) >> shift;
}

TEST(SampleConversion, EdgesInBothDirections) {
    struct In {
        WORD bits;
        std::int64_t pcm;
        float value;
    };
    // Full scale is 2^(bits - 1), so 0x4000 / 32768 is 0.5 and the lowest value is exactly -1.
    // These values are exact in float and must survive both directions.
    for (const In& c : {In{16, 0x4000, 0.5f},
                        {16, -32768, -1.0f},
                        {16, 1, 1.0f / 32768},
                        {24, -0x800000, -1.0f},
                        {24, 0x400000, 0.5f},
                        {24, -1, -1.0f / 8388608},
                        {32, INT32_MIN, -1.0f},
                        {32, 0x40000000, 0.5f}}) {
        Buffers b;
        WAVEFORMATEXTENSIBLE f = Pcm(1, c.bits);
        std::vector<std::uint8_t> pcm(4);
        Put(pcm, 0, c.pcm, c.bits / 8);
        PcmToFloat(pcm.data(), b.table.data(), b.work.data(), 1, f);
        EXPECT_EQ(b.ch[0][0], c.value) << c.bits << " " << c.pcm;
        // The filler shows a write that is too wide: a 24-bit sample may touch bytes 0 to 2 but
        // not byte 3.
        std::vector<std::uint8_t> back(4, 0xEE);
        FloatToPcm(back.data(), b.table.data(), b.work.data(), 1, f);
        EXPECT_EQ(Get(back, 0, c.bits / 8), c.pcm) << c.bits;
        if (c.bits < 32) {
            EXPECT_EQ(back[c.bits / 8], 0xEE) << "wrote past the sample";
        }
    }
    struct Out {
        WORD bits;
        float value;
        std::int64_t pcm;
    };
    // These go one way only, as they clamp or lose a fraction. 1.0 scales to 32768, one above the
    // 16-bit maximum, and becomes 0x7FFF. -0.99999 scales to about -32767.67 and gives -32767, so
    // the fraction is cut off and not rounded.
    for (const Out& c : {Out{16, 1.5f, 0x7FFF},
                         {16, -0.99999f, -32767},
                         {16, -1.5f, -32768},
                         {16, 1.0f, 0x7FFF},
                         {24, 1.5f, 0x7FFFFF},
                         {24, -1.5f, -0x800000},
                         {32, 1.5f, INT32_MAX},
                         {32, -2.0f, INT32_MIN},
                         {32, 1.0f, INT32_MAX}}) {
        Buffers b;
        b.ch[0][0] = c.value;
        std::vector<std::uint8_t> pcm(4);
        FloatToPcm(pcm.data(), b.table.data(), b.work.data(), 1, Pcm(1, c.bits));
        EXPECT_EQ(Get(pcm, 0, c.bits / 8), c.pcm) << c.bits << " " << c.value;
    }
}

TEST(SampleConversion, InterleavedRoundTripForOneToEightChannels) {
    for (WORD bits : {16, 24, 32}) {
        const int width = bits / 8;
        for (WORD channels = 1; channels <= 8; ++channels) {
            // 37 is no multiple of 4 or 8, so a conversion working in vectors of those widths also
            // has to handle a remainder.
            const ULONG frames = 37;
            WAVEFORMATEXTENSIBLE f = Pcm(channels, bits);
            std::vector<std::uint8_t> pcm(frames * f.Format.nBlockAlign);
            for (ULONG i = 0; i < frames; ++i) {
                for (WORD c = 0; c < channels; ++c) {
                    // 32-bit values keep 24 significant bits, which float carries exactly.
                    std::int64_t v =
                        (static_cast<std::int64_t>(c) * 997 - static_cast<std::int64_t>(i) * 31) *
                        (bits == 32 ? 256 : 1);
                    // No two samples in the block are equal, so a swapped channel or frame shows
                    // up. The values run from -1116 to 6979 before scaling and so fit in 16 bits.
                    Put(pcm, (i * channels + c) * width, v, width);
                }
            }
            Buffers b;
            PcmToFloat(pcm.data(), b.table.data(), b.work.data(), frames, f);
            // Dividing by a power of two is exact here, which allows comparing for equality
            // without a tolerance.
            const double full = bits == 16 ? 32768.0 : bits == 24 ? 8388608.0 : 2147483648.0;
            for (ULONG i = 0; i < frames; ++i) {
                for (WORD c = 0; c < channels; ++c) {
                    ASSERT_EQ(b.ch[c][i], Get(pcm, (i * channels + c) * width, width) / full)
                        << bits << "/" << c;
                }
            }
            std::vector<std::uint8_t> back(pcm.size(), 0);
            FloatToPcm(back.data(), b.table.data(), b.work.data(), frames, f);
            ASSERT_EQ(back, pcm) << bits << " bits, " << channels << " channels";
        }
    }
}

// A processing unit that runs a test function and counts what it is given.
class FakeUnit : public ISoftwareProcessing, public IStreamProcessor {
public:
    NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
    // Only counts: the tests own the fakes, so Release deletes nothing. refs starts at 1 for the
    // test itself and reads 2 while an engine holds the fake.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override {
        return Record(format, data, frames, "unit");
    }
    NTSTATUS Process2(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override {
        return Record(format, data, frames, "processor2");
    }
    // Tells the engine that the unit is made for a two-channel device; the block step tests depend
    // on this answer.
    BOOLEAN FoldsForTwoChannelDevice() override { return twoChannel ? TRUE : FALSE; }
    // The first-list processor call; in this fake the unit's Process serves for it too.
    NTSTATUS Record(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames, const char* who) {
        // Everything is noted before work runs, so mxcsr and irql show the state the engine set up
        // for the call. result is returned even if work has changed the data, which lets a test
        // fail a chunk after altering it.
        calls.push_back(who);
        chunks.push_back(frames);
        mxcsr.push_back(_mm_getcsr());
        irql.push_back(KeGetCurrentIrql());
        if (work) {
            work(format, data, frames);
        }
        return result;
    }
    LONG refs = 1;
    bool twoChannel = false;
    NTSTATUS result = STATUS_SUCCESS;
    std::function<void(PWAVEFORMATEXTENSIBLE, PVOID, ULONG)> work;
    std::vector<std::string> calls;
    std::vector<ULONG> chunks;
    std::vector<unsigned> mxcsr;
    std::vector<KIRQL> irql;
};

class TestEngine : public CStreamEngineBase {
public:
    TestEngine() : CStreamEngineBase(1) {}
    // Stores the format without checking it, so tests can install one that the engine has to
    // refuse during the pass.
    void SetFormat(const WAVEFORMATEXTENSIBLE& f) { m_CurrentWaveFormat = f; }
    float** Channels() const { return channelBuffers; }
};

class ProcessBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Debug output is kept across tests; clearing it lets a test compare the whole list of
        // messages.
        kmodel::ClearDebugOutput();
        ASSERT_EQ(engine.Init(0, 0), STATUS_SUCCESS);
        ASSERT_EQ(engine.AllocateWorkBuffers(), STATUS_SUCCESS);
        // Stereo 16-bit, 4 bytes a frame, unless a test sets another format.
        engine.SetFormat(Pcm(2, 16));
    }
    // ProcessBuffer runs at DISPATCH_LEVEL, as in a USB completion.
    NTSTATUS Run(std::vector<std::uint8_t>& data) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS st = engine.ProcessBuffer(data.data(), static_cast<ULONG>(data.size()));
        // Lowered before returning, so the caller's assertions run at the old level.
        KeLowerIrql(old);
        return st;
    }
    static std::vector<std::uint8_t> Ramp16(ULONG frames, WORD channels) {
        std::vector<std::uint8_t> d(frames * channels * 2);
        for (std::size_t i = 0; i < d.size() / 2; ++i) {
            // Starts at -20000, -19963 and so on. The cast wraps the ramp: sample 1426 is 32762
            // and sample 1427 is -32737, so long blocks cover nearly the full range in both signs.
            Put(d, 2 * i, static_cast<std::int16_t>(i * 37 - 20000), 2);
        }
        return d;
    }
    // A unit that halves every channel.
    void Halve(FakeUnit& u) {
        // For integer PCM the engine passes a table of channel pointers as data, hence the cast.
        // Other formats bring interleaved bytes, on which this function must not run.
        u.work = [](PWAVEFORMATEXTENSIBLE f, PVOID data, ULONG frames) {
            float** ch = static_cast<float**>(data);
            for (WORD c = 0; c < f->Format.nChannels; ++c) {
                for (ULONG i = 0; i < frames; ++i) {
                    ch[c][i] *= 0.5f;
                }
            }
        };
    }
    // The units outlive the engine, which releases them.
    FakeUnit unit, first, second;
    // Declared after the fakes and therefore destroyed before them. In the other order its
    // destructor would call Release on dead objects.
    TestEngine engine;
};

TEST_F(ProcessBufferTest, WithoutUnitsOrProcessorsTheDataStaysBitIdentical) {
    std::vector<std::uint8_t> data = Ramp16(300, 2);
    data[0] = 0xFF; // odd values included
    const std::vector<std::uint8_t> copy = data;
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    EXPECT_EQ(data, copy);
}

TEST_F(ProcessBufferTest, PartialFrameIsRefusedWithItsMessage) {
    engine.SetFormat(Pcm(3, 16)); // block align 6
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    // 1000 bytes are 166 frames of 6 bytes with 4 left over, so the whole block is refused and not
    // just its tail.
    std::vector<std::uint8_t> data(1000, 0x11);
    EXPECT_EQ(Run(data), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(data, std::vector<std::uint8_t>(1000, 0x11));
    EXPECT_TRUE(unit.calls.empty());
    ASSERT_EQ(kmodel::DebugOutput().size(), 1u);
    EXPECT_EQ(kmodel::DebugOutput()[0],
              "0 != lBufSize(1000) Div m_CurrentWaveFormat.Format.nBlockAlign(6) \n");
    // These entry points can be called without ProcessBuffer, so each has to check the frame size
    // itself.
    for (auto call : {&CStreamEngineBase::ProcessUnitsBuffer, &CStreamEngineBase::RunProcessorsDirect,
                      &CStreamEngineBase::RunProcessors2Direct}) {
        EXPECT_EQ((engine.*call)(data.data(), 1000), STATUS_UNSUCCESSFUL);
    }
}

TEST_F(ProcessBufferTest, LongBlockRunsInChunksOf512AndIsWrittenBackProcessed) {
    Halve(unit);
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    EXPECT_EQ(unit.refs, 2);
    std::vector<std::uint8_t> data = Ramp16(1300, 2);
    const std::vector<std::uint8_t> in = data;
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    // 1300 frames are 512 + 512 + 276; the last chunk is passed at its real length.
    EXPECT_EQ(unit.chunks, (std::vector<ULONG>{512, 512, 276}));
    for (KIRQL level : unit.irql) {
        EXPECT_EQ(level, DISPATCH_LEVEL);
    }
    for (std::size_t i = 0; i < data.size() / 2; ++i) {
        const std::int64_t v = Get(in, 2 * i, 2);
        // Sample 1 is -19963, whose half is -9981.5 and is stored as -9981, just as integer
        // division gives it.
        ASSERT_EQ(Get(data, 2 * i, 2), v / 2) << i; // halved, rounded toward zero
    }
}

TEST_F(ProcessBufferTest, UnitsThenBothProcessorListsAndAFailureEndsThePass) {
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    ASSERT_EQ(engine.AddProcessorLocked(&first), STATUS_SUCCESS);
    ASSERT_EQ(engine.AddProcessor2Locked(&second), STATUS_SUCCESS);
    // 600 frames make two chunks, 512 and 88, so each participant is called twice in a good pass.
    std::vector<std::uint8_t> data = Ramp16(600, 2);
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    EXPECT_EQ(unit.chunks.size(), 2u);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"unit", "unit"})); // first list: Process
    EXPECT_EQ(second.calls, (std::vector<std::string>{"processor2", "processor2"}));

    first.result = STATUS_DEVICE_DATA_ERROR;
    // Changes the first sample in the float buffer before failing. If the chunk were still written
    // back, the -20000 in the data would turn into 0.
    first.work = [](PWAVEFORMATEXTENSIBLE, PVOID d, ULONG) { static_cast<float**>(d)[0][0] = 0.0f; };
    std::vector<std::uint8_t> failing = Ramp16(600, 2);
    const std::vector<std::uint8_t> in = failing;
    EXPECT_EQ(Run(failing), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(second.calls.size(), 2u); // not reached
    EXPECT_EQ(first.chunks.size(), 3u); // stopped after the first chunk
    EXPECT_EQ(failing, in);             // the failed chunk is not written back

    EXPECT_EQ(engine.RemoveProcessorLocked(&first), STATUS_SUCCESS);
    EXPECT_EQ(first.refs, 1);
    // A second removal finds nothing and must not release again, or refs would fall below the
    // test's own reference.
    EXPECT_EQ(engine.RemoveProcessorLocked(&first), STATUS_NOT_FOUND);
    EXPECT_EQ(engine.RemoveProcessor2Locked(&second), STATUS_SUCCESS);
}

// An engine with a block step of its own, as the render streams have: it adds 0.25 to channel 0
// and keeps what it was told of every block.
class StepEngine : public TestEngine {
public:
    // Like the fixture's Run, but through RunPass, which also takes the choice of whether units
    // and processors take part at all.
    NTSTATUS Pass(std::vector<std::uint8_t>& data, bool engineSteps) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS st = RunPass(data.data(), static_cast<ULONG>(data.size()), engineSteps);
        KeLowerIrql(old);
        return st;
    }
    bool RunsBlockStep() const override { return true; }
    void BlockStep(ULONG frames, bool unitsOwnStereo) override {
        // One entry a block, so the list shows a block that was skipped, repeated or given the
        // wrong flag.
        steps.push_back({frames, unitsOwnStereo});
        for (ULONG i = 0; i < frames; ++i) {
            // 0.25 of full scale is 8192 in a 16-bit sample.
            channelBuffers[0][i] += 0.25f;
        }
    }
    std::vector<std::pair<ULONG, bool>> steps;
};

// The stream's block step runs in the same pass as the units, on every block once, told whether a
// unit made for a two-channel device processed it; after a failed engine step it still runs, on
// the rest of the blocks as they came.
TEST(StreamEngineBase, TheBlockStepFollowsTheUnitsInTheSamePass) {
    struct Case {
        const char* what;
        bool twoChannel;
        bool bypassed;
        bool engineSteps;
        NTSTATUS processorResult;
        bool owned;      // what the step is told of each block
        float unitGain;  // on the data the step sees
        NTSTATUS result;
    };
    // The last case fails after the unit has already halved the chunk, yet the step must see a
    // gain of 1: the unit's work is dropped and the step starts from the original data, with the
    // flag false.
    for (const Case& c : {Case{"a two-channel unit", true, false, true, STATUS_SUCCESS, true, 0.5f, STATUS_SUCCESS},
                          Case{"another unit", false, false, true, STATUS_SUCCESS, false, 0.5f, STATUS_SUCCESS},
                          Case{"the two-channel unit bypassed", true, true, true, STATUS_SUCCESS, false, 1, STATUS_SUCCESS},
                          Case{"no engine steps", true, false, false, STATUS_SUCCESS, false, 1, STATUS_SUCCESS},
                          Case{"a processor fails", true, false, true, STATUS_DEVICE_DATA_ERROR, false, 1,
                               STATUS_DEVICE_DATA_ERROR}}) {
        SCOPED_TRACE(c.what);
        FakeUnit unit, processor;
        unit.twoChannel = c.twoChannel;
        unit.work = [](PWAVEFORMATEXTENSIBLE, PVOID d, ULONG frames) {
            for (ULONG i = 0; i < frames; ++i) {
                // Halves channel 0 only, the one the step adds to, so the result depends on their
                // order.
                static_cast<float**>(d)[0][i] *= 0.5f;
            }
        };
        processor.result = c.processorResult;
        {
            StepEngine engine;
            ASSERT_EQ(engine.Init(0, 0), STATUS_SUCCESS);
            ASSERT_EQ(engine.AllocateWorkBuffers(), STATUS_SUCCESS);
            engine.SetFormat(Pcm(2, 16));
            engine.SetTwoChannelUnitsBypassed(c.bypassed);
            ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
            ASSERT_EQ(engine.AddProcessorLocked(&processor), STATUS_SUCCESS);
            std::vector<std::uint8_t> data(1100 * 4);
            for (std::size_t f = 0; f < 1100; ++f) {
                Put(data, 4 * f, 4000, 2);
                Put(data, 4 * f + 2, -4000, 2);
            }
            EXPECT_EQ(engine.Pass(data, c.engineSteps), c.result);
            // 1100 frames are 512 + 512 + 76. The list is complete in the failing case too, where
            // the processor stops the engine steps but not the blocks.
            const std::vector<std::pair<ULONG, bool>> blocks = {{512, c.owned}, {512, c.owned}, {76, c.owned}};
            EXPECT_EQ(engine.steps, blocks);
            for (std::size_t f = 0; f < 1100; ++f) {
                // With the unit, 4000 becomes 2000 + 8192 = 10192; adding first and halving later
                // would give 6096. With a gain of 1 it is 12192. Channel 1 is touched by neither
                // and keeps -4000.
                ASSERT_EQ(Get(data, 4 * f, 2), static_cast<std::int64_t>(4000 * c.unitGain + 8192)) << f;
                ASSERT_EQ(Get(data, 4 * f + 2, 2), -4000) << f;
            }
            EXPECT_EQ(engine.RemoveProcessorLocked(&processor), STATUS_SUCCESS);
        }
    }
}

TEST_F(ProcessBufferTest, NegativeUnitResultStopsTheUnitWalk) {
    FakeUnit& a = unit;
    FakeUnit& b = first;
    // NTSTATUS error codes are negative, and this one both ends the walk before the second unit
    // and becomes the result of the pass.
    a.result = STATUS_UNSUCCESSFUL;
    ASSERT_EQ(engine.AddProcessingUnit(&a), STATUS_SUCCESS);
    ASSERT_EQ(engine.AddProcessingUnit(&b), STATUS_SUCCESS);
    std::vector<std::uint8_t> data = Ramp16(10, 2);
    EXPECT_EQ(Run(data), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_TRUE(b.calls.empty());
}

TEST_F(ProcessBufferTest, OtherFormatsGiveUnitsTheInterleavedDataAndSkipProcessors) {
    PVOID seen = nullptr;
    unit.work = [&](PWAVEFORMATEXTENSIBLE, PVOID d, ULONG) { seen = d; };
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    ASSERT_EQ(engine.AddProcessorLocked(&first), STATUS_SUCCESS);
    // Float can be declared by the format tag itself or, under the extensible tag, by SubFormat;
    // both have to take the same path.
    for (WAVEFORMATEXTENSIBLE f : {Pcm(2, 32, WAVE_FORMAT_IEEE_FLOAT), Pcm(2, 32)}) {
        f.SubFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT;
        engine.SetFormat(f);
        std::vector<std::uint8_t> data(8 * 700, 0x3C);
        // The unit stays registered for both formats, so the chunks of the first round must not
        // count in the second.
        unit.chunks.clear();
        EXPECT_EQ(Run(data), STATUS_SUCCESS);
        EXPECT_EQ(unit.chunks, (std::vector<ULONG>{512, 188}));
        // The last call got the address of frame 512 in the caller's own buffer, 8 bytes a frame.
        // Units thus work in place on such data, without a float copy.
        EXPECT_EQ(seen, data.data() + 512 * 8);
        EXPECT_EQ(data, std::vector<std::uint8_t>(8 * 700, 0x3C));
    }
    EXPECT_TRUE(first.calls.empty());
}

TEST_F(ProcessBufferTest, EightBitPcmLeavesTheDataUnchanged) {
    // A halving unit makes the check meaningful: if its output were written back, the bytes would
    // change. The pass still reports success.
    Halve(unit);
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    engine.SetFormat(Pcm(2, 8));
    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::vector<std::uint8_t> in = data;
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    EXPECT_EQ(data, in);
}

TEST_F(ProcessBufferTest, FormatsThatDoNotFitTheChannelTablesAreRefused) {
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    // Ten channels exceed the eight channel buffers that the engine allocates.
    WAVEFORMATEXTENSIBLE ten = Pcm(10, 16);
    WAVEFORMATEXTENSIBLE shortFrame = Pcm(2, 24);
    shortFrame.Format.nBlockAlign = 4; // two 3-byte samples do not fit
    for (const WAVEFORMATEXTENSIBLE& f : {ten, shortFrame}) {
        engine.SetFormat(f);
        // Twenty whole frames, so the partial-frame check passes and the refusal comes from the
        // format itself.
        std::vector<std::uint8_t> data(f.Format.nBlockAlign * 20u, 0x5A);
        EXPECT_EQ(Run(data), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(data, std::vector<std::uint8_t>(data.size(), 0x5A));
        EXPECT_EQ(engine.ProcessUnitsBuffer(data.data(), static_cast<ULONG>(data.size())),
                  STATUS_INVALID_PARAMETER);
    }
    EXPECT_TRUE(unit.calls.empty());
    // With a block align of 0 no frame count can be computed. The result is the one a partial
    // frame gets, not STATUS_INVALID_PARAMETER.
    engine.SetFormat(WAVEFORMATEXTENSIBLE{}); // block align 0
    std::vector<std::uint8_t> data(8);
    EXPECT_EQ(Run(data), STATUS_UNSUCCESSFUL);
}

TEST_F(ProcessBufferTest, BracketSetsFlushToZeroAndRestoresMxcsr) {
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    const unsigned original = _mm_getcsr();
    // 0xE000 covers the flush-to-zero bit and the two rounding bits. Starting with the opposite of
    // what the bracket sets makes both the change and the restoration visible.
    const unsigned before = (original & ~0xE000u) | _MM_ROUND_TOWARD_ZERO; // no FTZ, truncating
    _mm_setcsr(before);
    std::vector<std::uint8_t> data = Ramp16(4, 2);
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    const unsigned after = _mm_getcsr();
    // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave
    // truncating rounding to later tests.
    _mm_setcsr(original);
    ASSERT_EQ(unit.mxcsr.size(), 1u);
    EXPECT_EQ(unit.mxcsr[0] & 0xE000u, 0x8000u); // flush-to-zero, round to nearest
    EXPECT_EQ(after, before);
    EXPECT_EQ(kmodel::FloatingPointBracketDepth(), 0u);
}

TEST_F(ProcessBufferTest, FailedSaveSkipsTheFloatWork) {
    Halve(unit);
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    std::vector<std::uint8_t> data = Ramp16(100, 2);
    const std::vector<std::uint8_t> in = data;
    const unsigned csr = _mm_getcsr();
    // Fails one save only, so the second Run below can show that the error leaves nothing behind.
    kmodel::FailFloatingPointSaves(1);
    EXPECT_FALSE(NT_SUCCESS(Run(data)));
    EXPECT_EQ(data, in);
    EXPECT_TRUE(unit.calls.empty());
    EXPECT_EQ(_mm_getcsr(), csr);
    EXPECT_EQ(kmodel::DebugOutput(), (std::vector<std::string>{"Save FPU error\n"}));
    EXPECT_EQ(Run(data), STATUS_SUCCESS); // the next pass works again
    EXPECT_EQ(unit.calls.size(), 1u);
}

TEST_F(ProcessBufferTest, NothingToDoSucceedsEvenWhenTheStateCannotBeSaved) {
    std::vector<std::uint8_t> data = Ramp16(100, 2);
    const std::vector<std::uint8_t> in = data;
    // With no unit or processor registered there is no float work, so a state that cannot be saved
    // must not turn the pass into an error.
    kmodel::FailFloatingPointSaves(1);
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    EXPECT_EQ(data, in);
    // Disarms the fault, which this pass may leave unused, so that it cannot hit a save in a later
    // test.
    kmodel::FailFloatingPointSaves(0);
}

// While the kit runs its AVX2 table the bracket also keeps the AVX state saved; a failed save of
// either state leaves the block unprocessed and nothing open.
TEST_F(ProcessBufferTest, BracketSavesTheAvxStateForTheAvx2Table) {
    if (!kit::SelectKernels(true)) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    Halve(unit);
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    // A bracket may already be open around the test, so depths are compared with this value and
    // not with 0.
    const unsigned outside = kmodel::ExtendedStateBracketDepth();
    unsigned inside = 0;
    unit.work = [&](PWAVEFORMATEXTENSIBLE, PVOID, ULONG) { inside = kmodel::ExtendedStateBracketDepth(); };
    std::vector<std::uint8_t> data = Ramp16(8, 2);
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    EXPECT_EQ(inside, outside + 1);
    EXPECT_EQ(kmodel::ExtendedStateBracketDepth(), outside);

    // Now the floating-point state can be saved but the AVX state cannot. The pass has to give
    // back the first one, which the bracket depth of 0 below confirms.
    kmodel::FailExtendedStateSaves(1);
    const std::vector<std::uint8_t> in = data;
    EXPECT_EQ(Run(data), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(data, in);
    EXPECT_EQ(unit.calls.size(), 1u);
    EXPECT_EQ(kmodel::FloatingPointBracketDepth(), 0u);
    EXPECT_EQ(kmodel::DebugOutput(), (std::vector<std::string>{"Save FPU error\n"}));

    kit::SelectKernels(false);
    // Cleared so that the value compared below cannot be left over from the AVX2 pass.
    inside = 0;
    EXPECT_EQ(Run(data), STATUS_SUCCESS);
    EXPECT_EQ(inside, outside); // the SSE2 table needs no AVX state
}

TEST(SampleConversion, NaNBecomesSilence) {
    for (WORD bits : {16, 24, 32}) {
        Buffers b;
        b.ch[0][0] = std::numeric_limits<float>::quiet_NaN();
        // NaN of either sign is tried, because a clamp built on comparisons does not catch NaN:
        // every ordered comparison with it is false.
        b.ch[0][1] = -std::numeric_limits<float>::quiet_NaN();
        // The filler is not zero, so a zero read back must have been written. Eight bytes hold two
        // samples even at 32 bits.
        std::vector<std::uint8_t> pcm(8, 0xEE);
        FloatToPcm(pcm.data(), b.table.data(), b.work.data(), 2, Pcm(1, bits));
        EXPECT_EQ(Get(pcm, 0, bits / 8), 0) << bits;
        EXPECT_EQ(Get(pcm, bits / 8, bits / 8), 0) << bits;
    }
}

TEST_F(ProcessBufferTest, UnitsOnlyPassAndDirectProcessorCalls) {
    Halve(unit);
    std::vector<std::uint8_t> data = Ramp16(700, 2);
    const std::vector<std::uint8_t> in = data;
    EXPECT_EQ(engine.ProcessUnitsBuffer(data.data(), static_cast<ULONG>(data.size())), STATUS_SUCCESS);
    EXPECT_EQ(data, in); // no units: nothing touched
    ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
    ASSERT_EQ(engine.AddProcessorLocked(&first), STATUS_SUCCESS);
    EXPECT_EQ(engine.ProcessUnitsBuffer(data.data(), static_cast<ULONG>(data.size())), STATUS_SUCCESS);
    EXPECT_EQ(unit.chunks, (std::vector<ULONG>{512, 188}));
    EXPECT_TRUE(first.calls.empty());
    // Reads channel 1 of the first frame: -19963 has become -9981, so the units-only pass writes
    // its result back.
    EXPECT_EQ(Get(data, 2, 2), Get(in, 2, 2) / 2);

    PVOID seen = nullptr;
    first.work = [&](PWAVEFORMATEXTENSIBLE, PVOID d, ULONG) { seen = d; };
    EXPECT_EQ(engine.RunProcessorsDirect(data.data(), static_cast<ULONG>(data.size())), STATUS_SUCCESS);
    EXPECT_EQ(seen, data.data());
    // A direct call neither converts nor splits: all 700 frames arrive at once, at the caller's
    // address.
    EXPECT_EQ(first.chunks.back(), 700u);
    EXPECT_EQ(engine.RunProcessors2Direct(data.data(), 8), STATUS_SUCCESS); // empty list
    ASSERT_EQ(engine.AddProcessor2Locked(&second), STATUS_SUCCESS);
    EXPECT_EQ(engine.RunProcessors2Direct(data.data(), 8), STATUS_SUCCESS);
    EXPECT_EQ(second.calls, (std::vector<std::string>{"processor2"}));
    engine.SetFormat(Pcm(2, 32, WAVE_FORMAT_IEEE_FLOAT));
    // Success here means that the processor was skipped, as the unchanged call count confirms.
    EXPECT_EQ(engine.RunProcessorsDirect(data.data(), 8), STATUS_SUCCESS); // not integer PCM
    EXPECT_EQ(first.calls.size(), 1u);
}

TEST(StreamEngineBase, ReleasesWhatItHoldsAndFreesItsBuffers) {
    const ULONG tag = POOL_TAG("Stre");
    // Blocks with this tag may be alive already, so only the difference from these counts is
    // checked.
    const size_t before = kmodel::PoolLiveBlocks(tag);
    const size_t bytesBefore = kmodel::PoolLiveBytes(tag);
    FakeUnit unit, processor;
    {
        TestEngine engine;
        ASSERT_EQ(engine.Init(1, 0), STATUS_SUCCESS);
        EXPECT_EQ(engine.GetDefaultMsPerUrb(), 5u);
        // Makes the setup break off partway, after some allocations may have succeeded. The second
        // call must then complete it.
        kmodel::FailAllocation(3);
        EXPECT_EQ(engine.AllocateWorkBuffers(), STATUS_INSUFFICIENT_RESOURCES);
        kmodel::ClearPoolFaults();
        EXPECT_EQ(engine.AllocateWorkBuffers(), STATUS_SUCCESS);
        // The exact sum shows that the failed attempt left nothing extra. 16 * 1024 bytes are the
        // 4096 floats of the work buffer, and each of the eight channels takes 512 floats, or 2048
        // bytes.
        EXPECT_EQ(kmodel::PoolLiveBytes(tag) - bytesBefore,
                  9 * sizeof(CKernelList) + (kStreamEngineNameBytes + 2) + 16 * 1024 + 8 * sizeof(float*) + 8 * 2048);
        EXPECT_EQ(engine.AddProcessingUnit(nullptr), STATUS_INVALID_PARAMETER);
        ASSERT_EQ(engine.AddProcessingUnit(&unit), STATUS_SUCCESS);
        ASSERT_EQ(engine.AddProcessorLocked(&processor), STATUS_SUCCESS);
        EXPECT_EQ(unit.refs, 2);
        EXPECT_EQ(processor.refs, 2);
    }
    // Neither object was removed by hand, so it is the engine's destructor that gave back the
    // references of the unit and the processor.
    EXPECT_EQ(unit.refs, 1);
    EXPECT_EQ(processor.refs, 1);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before);
}

} // namespace
