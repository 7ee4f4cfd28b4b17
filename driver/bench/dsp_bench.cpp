// The render hot path: PCM/float conversion, the limiter and the whole block pass of a stream
// engine, each beside the same work as a plain scalar loop and a memcpy of the same bytes.
//   conversions: args bits, channels, table (0 SSE2, 1 AVX2); 512 frames per call
//   road: one second of 48 kHz 7.1 in 10 ms blocks; "core_%" is the share of one core it costs
//   dsp node: a DSP effect node's road (conversion, fold-down, both limiter chains) on the same moving
//     signal at 48 kHz 7.1, switch off, on, or flipped every 100 ms (with its fades)
//   surround: the software surround unit's road (conversion, placement, virtualizer, limiters) on
//     a moving signal at 48 kHz 7.1 and 192 kHz stereo, per 10 ms block mean and 99th percentile
//   j4n8 render: the J4N8 render stream's packet fill of one 10 ms URB (the engine's pass with the
//     surround unit, the stream's limiter, the two channels to the front) on the same moving signal
#include "DspEffectChain.h"
#include "DspEffectNode.h"
#include "HalJ4N8.h"
#include "SurroundEffectUnit.h"
#include "SampleConversion.h"
#include "StreamEngineBase.h"
#include "ipps_kernels.h"
#include "ntddk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr ULONG kFrames = 512;
constexpr ULONG kRate = 48000;
constexpr ULONG kUrbFrames = 480;

WAVEFORMATEXTENSIBLE Pcm(WORD channels, WORD bits) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = kRate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.cbSize = 22;
    f.SubFormat.Data1 = WAVE_FORMAT_PCM;
    return f;
}

struct Block {
    std::vector<std::uint8_t> pcm;
    std::vector<std::vector<float>> ch;
    std::vector<float*> table;
    std::vector<float> work;
    Block(WORD channels, WORD bits, ULONG frames)
        : pcm(static_cast<std::size_t>(frames) * channels * bits / 8), ch(8, std::vector<float>(frames)),
          work(8 * frames) {
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
        }
        for (auto& c : ch) {
            table.push_back(c.data());
        }
        for (ULONG c = 0; c < 8; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                ch[c][i] = 0.9f * std::sin(0.001f * static_cast<float>(i * (c + 1)));
            }
        }
    }
};

// The driver runs the kit inside its float bracket, which saves the AVX state; the benchmarks keep
// it saved on their thread for the whole run.
void KeepAvxStateSaved() {
    static XSTATE_SAVE save;
    static const bool saved = KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save) == STATUS_SUCCESS;
    (void)saved;
}

bool UseTable(benchmark::State& state, int arg) {
    KeepAvxStateSaved();
    if (!kit::SelectKernels(state.range(arg) == 1)) {
        state.SkipWithError("no AVX2");
        return false;
    }
    return true;
}

void Samples(benchmark::State& state, std::int64_t perIteration) {
    state.SetItemsProcessed(state.iterations() * perIteration);
}

// --- plain scalar loops doing the same work ---

std::int32_t Load(const std::uint8_t* p, int width) {
    switch (width) {
    case 2: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                         static_cast<std::uint32_t>(p[2]) << 24) >>
               8;
    default: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

void ScalarPcmToFloat(const std::uint8_t* pcm, float* const* ch, ULONG frames, WORD channels, WORD bits) {
    const int width = bits / 8;
    const float scale = 1.0f / static_cast<float>(1u << (bits - 1));
    for (ULONG f = 0; f < frames; ++f) {
        for (WORD c = 0; c < channels; ++c) {
            ch[c][f] = static_cast<float>(Load(pcm + (f * channels + c) * width, width)) * scale;
        }
    }
}

void ScalarFloatToPcm(std::uint8_t* pcm, float* const* ch, ULONG frames, WORD channels, WORD bits) {
    const int width = bits / 8;
    const double full = static_cast<double>(1u << (bits - 1));
    for (ULONG f = 0; f < frames; ++f) {
        for (WORD c = 0; c < channels; ++c) {
            double v = std::trunc(static_cast<double>(ch[c][f]) * full);
            v = v < -full ? -full : (v > full - 1 ? full - 1 : v);
            const std::int32_t i = static_cast<std::int32_t>(v);
            std::memcpy(pcm + (f * channels + c) * width, &i, width); // little endian
        }
    }
}

// The limiter's steps written as plain loops: copies through two banks, block peaks, ramps.
class ScalarLimiter {
public:
    void Process(float* const* ch, ULONG frames, ULONG channels) {
        for (ULONG done = 0; done < frames;) {
            const ULONG chunk = std::min(frames - done, 128 - pos_);
            for (ULONG c = 0; c < channels; ++c) {
                for (ULONG i = 0; i < chunk; ++i) {
                    in_[c][(bank_ ^ 1) * 128 + pos_ + i] = ch[c][done + i];
                }
            }
            for (ULONG c = 0; c < channels; ++c) {
                for (ULONG i = 0; i < chunk; ++i) {
                    ch[c][done + i] = out_[c][bank_ * 128 + pos_ + i];
                }
            }
            pos_ += chunk;
            done += chunk;
            if (pos_ == 128) {
                Step(channels);
                pos_ = 0;
                bank_ ^= 1;
            }
        }
    }

private:
    void Step(ULONG channels) {
        float common = 1e30f;
        for (ULONG c = 0; c < channels; ++c) {
            float peak = 0;
            for (ULONG i = 0; i < 128; ++i) {
                peak = std::max(peak, std::fabs(in_[c][(bank_ ^ 1) * 128 + i]));
            }
            float window = peak;
            for (ULONG b = 1; b < 20; ++b) {
                window = std::max(window, hist_[c][(counter_ + 200 - b) % 200]);
            }
            hist_[c][counter_] = peak;
            common = std::min(common, 2.0f * window > 1.0f ? 1.0f / window : 2.0f);
        }
        counter_ = (counter_ + 1) % 200;
        for (ULONG c = 0; c < channels; ++c) {
            float g = gain_[c];
            const float step = (common - g) / 128;
            for (ULONG i = 0; i < 128; ++i) {
                out_[c][(bank_ ^ 1) * 128 + i] = in_[c][bank_ * 128 + i] * g;
                g = step > 0 ? std::min(g + step, common) : std::max(g + step, common);
            }
            gain_[c] = g;
        }
    }
    float in_[8][256] = {};
    float out_[8][256] = {};
    float hist_[8][200] = {};
    float gain_[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ULONG counter_ = 0;
    ULONG bank_ = 0;
    ULONG pos_ = 0;
};

// --- conversions ---

// Runs one conversion of a 512-frame block per iteration; items are samples.
template <typename Convert> void RunConversion(benchmark::State& state, bool kitTable, Convert convert) {
    const WORD bits = static_cast<WORD>(state.range(0));
    const WORD channels = static_cast<WORD>(state.range(1));
    if (kitTable && !UseTable(state, 2)) {
        return;
    }
    Block b(channels, bits, kFrames);
    const WAVEFORMATEXTENSIBLE f = Pcm(channels, bits);
    for (auto _ : state) {
        convert(b, f);
        benchmark::ClobberMemory();
    }
    Samples(state, kFrames * channels);
}

void BM_PcmToFloat(benchmark::State& state) {
    RunConversion(state, true, [](Block& b, const WAVEFORMATEXTENSIBLE& f) {
        PcmToFloat(b.pcm.data(), b.table.data(), b.work.data(), kFrames, f);
    });
}

void BM_FloatToPcm(benchmark::State& state) {
    RunConversion(state, true, [](Block& b, const WAVEFORMATEXTENSIBLE& f) {
        FloatToPcm(b.pcm.data(), b.table.data(), b.work.data(), kFrames, f);
    });
}

void BM_PcmToFloatScalar(benchmark::State& state) {
    RunConversion(state, false, [](Block& b, const WAVEFORMATEXTENSIBLE& f) {
        ScalarPcmToFloat(b.pcm.data(), b.table.data(), kFrames, f.Format.nChannels, f.Format.wBitsPerSample);
    });
}

void BM_FloatToPcmScalar(benchmark::State& state) {
    RunConversion(state, false, [](Block& b, const WAVEFORMATEXTENSIBLE& f) {
        ScalarFloatToPcm(b.pcm.data(), b.table.data(), kFrames, f.Format.nChannels, f.Format.wBitsPerSample);
    });
}

// memcpy of the PCM bytes of the same block (items are samples, so the rates compare directly).
void BM_MemcpyPcm(benchmark::State& state) {
    std::vector<std::uint8_t> dst;
    RunConversion(state, false, [&dst](Block& b, const WAVEFORMATEXTENSIBLE&) {
        dst.resize(b.pcm.size());
        std::memcpy(dst.data(), b.pcm.data(), b.pcm.size());
    });
}

void ConversionArgs(benchmark::internal::Benchmark* b) {
    for (int bits : {16, 24, 32}) {
        for (int channels : {2, 8}) {
            for (int table : {0, 1}) {
                b->Args({bits, channels, table});
            }
        }
    }
    b->ArgNames({"bits", "ch", "avx2"});
}

void PlainArgs(benchmark::internal::Benchmark* b) {
    for (int bits : {16, 24, 32}) {
        for (int channels : {2, 8}) {
            b->Args({bits, channels});
        }
    }
    b->ArgNames({"bits", "ch"});
}

BENCHMARK(BM_PcmToFloat)->Apply(ConversionArgs);
BENCHMARK(BM_PcmToFloatScalar)->Apply(PlainArgs);
BENCHMARK(BM_FloatToPcm)->Apply(ConversionArgs);
BENCHMARK(BM_FloatToPcmScalar)->Apply(PlainArgs);
BENCHMARK(BM_MemcpyPcm)->Apply(PlainArgs);

// --- limiter, 8 channels of 512 frames ---

void BM_Limiter8(benchmark::State& state) {
    if (!UseTable(state, 0)) {
        return;
    }
    CDspEffectChain chain;
    chain.Allocate();
    WAVEFORMATEXTENSIBLE f = Pcm(8, 16);
    chain.SetFormat(&f);
    chain.SetChannelGains(2.0f);
    chain.SetMasterGain(1.0f);
    Block b(8, 16, kFrames);
    for (auto _ : state) {
        chain.Process(b.table.data(), kFrames);
        benchmark::ClobberMemory();
    }
    Samples(state, kFrames * 8);
}
BENCHMARK(BM_Limiter8)->Arg(0)->Arg(1)->ArgName("avx2");

void BM_Limiter8Scalar(benchmark::State& state) {
    ScalarLimiter limiter;
    Block b(8, 16, kFrames);
    for (auto _ : state) {
        limiter.Process(b.table.data(), kFrames, 8);
        benchmark::ClobberMemory();
    }
    Samples(state, kFrames * 8);
}
BENCHMARK(BM_Limiter8Scalar);

void BM_MemcpyFloat8(benchmark::State& state) {
    Block b(8, 16, kFrames);
    std::vector<float> dst(kFrames);
    for (auto _ : state) {
        for (ULONG c = 0; c < 8; ++c) {
            std::memcpy(dst.data(), b.table[c], kFrames * sizeof(float));
        }
        benchmark::ClobberMemory();
    }
    Samples(state, kFrames * 8);
}
BENCHMARK(BM_MemcpyFloat8);

// --- the whole road: ProcessBuffer with a unit that runs the effect chain ---

class ChainUnit : public ISoftwareProcessing {
public:
    ChainUnit() {
        chain.Allocate();
        chain.SetChannelGains(2.0f);
        chain.SetMasterGain(1.0f);
    }
    NTSTATUS QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    NTSTATUS Reserved1(ULONG, ULONG, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2(ULONG, ULONG, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) override {
        chain.SetFormat(format);
        return STATUS_SUCCESS;
    }
    NTSTATUS StopProcessing() override { return STATUS_SUCCESS; }
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE, PVOID data, ULONG frames) override {
        chain.Process(static_cast<float**>(data), frames);
        return STATUS_SUCCESS;
    }
    NTSTATUS ResetProcessing() override {
        chain.Reset();
        return STATUS_SUCCESS;
    }
    CDspEffectChain chain;
};

class BenchEngine : public CStreamEngineBase {
public:
    explicit BenchEngine(const WAVEFORMATEXTENSIBLE& f) : CStreamEngineBase(1) {
        Init(0, 0);
        AllocateWorkBuffers();
        m_CurrentWaveFormat = f;
    }
};

// One second of 48 kHz 7.1 audio per iteration, in 10 ms blocks; "core_%" is the time that second
// took as a share of one core.
template <typename PerBlock> void RunRoad(benchmark::State& state, WORD bits, PerBlock perBlock) {
    Block b(8, bits, kRate);
    const ULONG align = 8 * bits / 8;
    std::chrono::steady_clock::duration busy{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (ULONG at = 0; at < kRate; at += kUrbFrames) {
            perBlock(b.pcm.data() + at * align, kUrbFrames * align);
        }
        benchmark::ClobberMemory();
        busy += std::chrono::steady_clock::now() - start;
    }
    state.counters["core_%"] = benchmark::Counter(100.0 * std::chrono::duration<double>(busy).count(),
                                                  benchmark::Counter::kAvgIterations);
    Samples(state, static_cast<std::int64_t>(kRate) * 8);
}

void BM_Road71(benchmark::State& state) {
    const WORD bits = static_cast<WORD>(state.range(0));
    if (!UseTable(state, 1)) {
        return;
    }
    WAVEFORMATEXTENSIBLE f = Pcm(8, bits);
    ChainUnit unit;
    BenchEngine engine(f);
    unit.SetProcessingFormat(&f);
    engine.AddProcessingUnit(&unit);
    RunRoad(state, bits, [&engine](std::uint8_t* data, ULONG bytes) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old); // as in a USB completion
        engine.ProcessBuffer(data, bytes);
        KeLowerIrql(old);
    });
}
BENCHMARK(BM_Road71)
    ->ArgsProduct({{16, 24}, {0, 1}})
    ->ArgNames({"bits", "avx2"})
    ->Unit(benchmark::kMicrosecond);

void BM_Road71Scalar(benchmark::State& state) {
    const WORD bits = static_cast<WORD>(state.range(0));
    ScalarLimiter limiter;
    Block chunk(8, bits, kUrbFrames);
    RunRoad(state, bits, [&](std::uint8_t* data, ULONG) {
        ScalarPcmToFloat(data, chunk.table.data(), kUrbFrames, 8, bits);
        limiter.Process(chunk.table.data(), kUrbFrames, 8);
        ScalarFloatToPcm(data, chunk.table.data(), kUrbFrames, 8, bits);
    });
}
BENCHMARK(BM_Road71Scalar)->Arg(16)->Arg(24)->ArgName("bits")->Unit(benchmark::kMicrosecond);

void BM_Road71Memcpy(benchmark::State& state) {
    const WORD bits = static_cast<WORD>(state.range(0));
    std::vector<std::uint8_t> dst(kUrbFrames * 8 * bits / 8);
    RunRoad(state, bits, [&dst](std::uint8_t* data, ULONG bytes) { std::memcpy(dst.data(), data, bytes); });
}
BENCHMARK(BM_Road71Memcpy)->Arg(16)->Arg(24)->ArgName("bits")->Unit(benchmark::kMicrosecond);

// --- the software surround unit's road ---

// 16-bit PCM whose level and spectrum move: per 10 ms block in turn a noise burst, a sine sweep
// and silence, each channel a block later than the one before, at levels from -30 to 0 dBFS.
std::vector<std::uint8_t> MovingPcm(ULONG rate, WORD channels, ULONG frames) {
    std::vector<std::uint8_t> pcm(static_cast<std::size_t>(frames) * channels * 2);
    const ULONG block = rate / 100;
    std::uint32_t noise = 12345;
    for (ULONG f = 0; f < frames; ++f) {
        const ULONG b = f / block;
        for (WORD c = 0; c < channels; ++c) {
            const float level = std::pow(10.0f, -1.5f * static_cast<float>((b * 7 + c) % 11) / 10.0f);
            float v = 0;
            switch ((b + c) % 3) {
            case 0:
                noise = noise * 1664525u + 1013904223u;
                v = static_cast<float>(static_cast<std::int32_t>(noise)) / 2147483648.0f;
                break;
            case 1: {
                const float t = static_cast<float>(f) / static_cast<float>(rate);
                v = std::sin(6.2831853f * (50.0f + 4000.0f * t) * t * static_cast<float>(c + 1));
                break;
            }
            default:
                break;
            }
            const auto s = static_cast<std::int16_t>(std::lround(32767.0f * level * v));
            std::memcpy(&pcm[(static_cast<std::size_t>(f) * channels + c) * 2], &s, 2);
        }
    }
    return pcm;
}

// Processor time of this thread: on a loaded machine the wall clock also counts other programs.
double ThreadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One second of audio per iteration in 10 ms blocks. Counters: the share of one core, and the mean
// and 99th percentile of one block's time in microseconds, by the wall clock and by this thread's
// processor time ("cpu_").
template <typename PerBlock>
void RunTimedBlocks(benchmark::State& state, ULONG rate, WORD channels, PerBlock perBlock) {
    std::vector<std::uint8_t> pcm = MovingPcm(rate, channels, rate);
    const ULONG blockFrames = rate / 100;
    const ULONG blockBytes = blockFrames * channels * 2;
    std::vector<double> blocks;
    std::vector<double> cpuBlocks;
    std::vector<std::uint8_t> work(pcm.size());
    double busy = 0;
    double cpuBusy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), pcm.data(), pcm.size()); // the road works in place: fresh input each second
        state.ResumeTiming();
        for (ULONG at = 0; at < rate; at += blockFrames) {
            const double cpuStart = ThreadCpuMicroseconds();
            const auto start = std::chrono::steady_clock::now();
            perBlock(work.data() + static_cast<std::size_t>(at) * channels * 2, blockBytes);
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            const double cpuUs = ThreadCpuMicroseconds() - cpuStart;
            busy += us;
            cpuBusy += cpuUs;
            blocks.push_back(us);
            cpuBlocks.push_back(cpuUs);
        }
        benchmark::ClobberMemory();
    }
    auto report = [&state](const char* prefix, std::vector<double>& times, double total) {
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        const std::string p(prefix);
        state.counters[p + "core_%"] = benchmark::Counter(100.0 * total / 1e6, benchmark::Counter::kAvgIterations);
        state.counters[p + "block_mean_us"] = n ? total / static_cast<double>(n) : 0.0;
        state.counters[p + "block_p99_us"] = n ? times[std::min(n - 1, n * 99 / 100)] : 0.0;
    };
    report("", blocks, busy);
    report("cpu_", cpuBlocks, cpuBusy);
    Samples(state, static_cast<std::int64_t>(rate) * channels);
}

// args: rate (48000: 7.1, 192000: stereo), mode (0 fold-down, 1 virtual speakers), table (1 AVX2)
void BM_SurroundRoad(benchmark::State& state) {
    const ULONG rate = static_cast<ULONG>(state.range(0));
    const WORD channels = rate == 48000 ? 8 : 2;
    if (!UseTable(state, 2)) {
        return;
    }
    WAVEFORMATEXTENSIBLE f = Pcm(channels, 16);
    f.Format.nSamplesPerSec = rate;
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    auto* unit = new (NonPagedPoolNx, POOL_TAG("J4N8")) CSurroundEffectUnit(nullptr, 5);
    unit->AddRef();
    const LONG mode = static_cast<LONG>(state.range(1));
    BenchEngine engine(f);
    if (unit->Init(nullptr, nullptr) != STATUS_SUCCESS || unit->SetParams(0, 1, &mode) != STATUS_SUCCESS ||
        unit->SetProcessingFormat(&f) != STATUS_SUCCESS) {
        state.SkipWithError("surround unit");
        unit->Release();
        return;
    }
    // The user's own room: every speaker moved off its standard angle.
    const LONG room[16] = {25, -40, 35, 20, 30, -120, 30, 170, 28, 5, 32, -90, 32, 110, 30, 0};
    unit->SetParams(1, 16, room);
    engine.AddProcessingUnit(unit);
    RunTimedBlocks(state, rate, channels, [&engine](std::uint8_t* data, ULONG bytes) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old); // as in a USB completion
        engine.ProcessBuffer(data, bytes);
        KeLowerIrql(old);
    });
    unit->Release();
}
BENCHMARK(BM_SurroundRoad)
    ->Args({48000, 1, 1})
    ->Args({48000, 1, 0})
    ->Args({48000, 0, 1})
    ->Args({192000, 1, 1})
    ->Args({192000, 0, 1})
    ->ArgNames({"rate", "virtual", "avx2"})
    ->Unit(benchmark::kMicrosecond);

// The J4N8 render stream without a device: its packet fill on a URB of ten 1 ms packets.
class BenchJ4N8Stream : public CUSBStreamJ4N8Render {
public:
    BenchJ4N8Stream(PUNKNOWN device, const WAVEFORMATEXTENSIBLE& f)
        : CUSBStreamJ4N8Render(nullptr, 1, 0), m_Urb(GET_ISO_URB_SIZE(kPackets)) {
        Init(0, device, 0); // no request interface: the engine and its effect chain are all it needs
        AllocateWorkBuffers();
        m_CurrentWaveFormat = f;
        if (m_EffectChain != nullptr) {
            m_EffectChain->SetFormat(&m_CurrentWaveFormat);
        }
        m_Context.urb = reinterpret_cast<PURB>(m_Urb.data());
    }
    bool Ready() const { return m_EffectChain != nullptr && channelBuffers != nullptr; }
    // One URB's fill: the bytes the device gets.
    ULONG Fill(std::uint8_t* data, ULONG bytes) {
        auto& transfer = m_Context.urb->UrbIsochronousTransfer;
        transfer.NumberOfPackets = kPackets;
        for (ULONG i = 0; i < kPackets; ++i) {
            transfer.IsoPacket[i].Offset = i * bytes / kPackets;
            transfer.IsoPacket[i].Length = bytes / kPackets;
        }
        m_Context.buffer = data;
        ProcessBuffer(data, bytes);
        return DspPacketFill(&m_Context, bytes);
    }

private:
    static constexpr ULONG kPackets = 10;
    std::vector<std::uint8_t> m_Urb;
    TransferContext m_Context{};
};

// An unknown that offers no interface: the bench stream's device.
class NoDevice : public IUnknown {
public:
    NTSTATUS QueryInterface(REFIID, PVOID* object) override {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

// args: channels (2 or 8 at 48 kHz), mode (0 fold-down, 1 virtual speakers), table (1 AVX2)
void BM_J4N8RenderRoad(benchmark::State& state) {
    const WORD channels = static_cast<WORD>(state.range(0));
    if (!UseTable(state, 2)) {
        return;
    }
    WAVEFORMATEXTENSIBLE f = Pcm(channels, 16);
    f.Format.nAvgBytesPerSec = kRate * f.Format.nBlockAlign;
    f.dwChannelMask = channels == 8 ? 0x63F : 0x3;
    NoDevice device;
    auto* stream = new (NonPagedPoolNx, kUsbStreamTag) BenchJ4N8Stream(&device, f);
    stream->NonDelegatingAddRef();
    auto* unit = new (NonPagedPoolNx, POOL_TAG("J4N8")) CSurroundEffectUnit(nullptr, 5);
    unit->AddRef();
    const LONG mode = static_cast<LONG>(state.range(1));
    if (!stream->Ready() || unit->Init(nullptr, nullptr) != STATUS_SUCCESS ||
        unit->SetParams(0, 1, &mode) != STATUS_SUCCESS || unit->SetProcessingFormat(&f) != STATUS_SUCCESS ||
        stream->AddProcessingUnit(unit) != STATUS_SUCCESS) {
        state.SkipWithError("J4N8 render stream");
    } else {
        RunTimedBlocks(state, kRate, channels, [stream](std::uint8_t* data, ULONG bytes) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old); // as in the send path
            benchmark::DoNotOptimize(stream->Fill(data, bytes));
            KeLowerIrql(old);
        });
    }
    unit->Release();
    stream->NonDelegatingRelease();
}
BENCHMARK(BM_J4N8RenderRoad)
    ->ArgsProduct({{2, 8}, {0, 1}, {1}})
    ->Args({8, 1, 0})
    ->ArgNames({"channels", "virtual", "avx2"})
    ->Unit(benchmark::kMicrosecond);

// args: switch (0 off, 1 on, 2 flipped every tenth block), table (1 AVX2)
void BM_DspNodeRoad(benchmark::State& state) {
    if (!UseTable(state, 1)) {
        return;
    }
    WAVEFORMATEXTENSIBLE f = Pcm(8, 16);
    f.Format.nAvgBytesPerSec = kRate * f.Format.nBlockAlign;
    // The software variant: the same processing as every DSP node, with no device behind its switch.
    auto* node = new (NonPagedPoolNx, kDspEffectTag) CSoftEffectNode(nullptr, 5);
    node->AddRef();
    const LONG mode = static_cast<LONG>(state.range(0));
    BenchEngine engine(f);
    if (node->Attach(nullptr, 0x8C, nullptr) != STATUS_SUCCESS || node->Dipole() == nullptr ||
        node->SetProcessingFormat(&f) != STATUS_SUCCESS) {
        state.SkipWithError("DSP node");
        node->Release();
        return;
    }
    node->SetEnable(mode == 1 ? 1 : 0);
    engine.AddProcessingUnit(node);
    ULONG block = 0;
    RunTimedBlocks(state, kRate, 8, [&](std::uint8_t* data, ULONG bytes) {
        if (mode == 2 && ++block % 10 == 0) {
            node->SetEnable(static_cast<UCHAR>(block / 10 % 2));
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old); // as in a USB completion
        engine.ProcessBuffer(data, bytes);
        KeLowerIrql(old);
    });
    node->Release();
}
BENCHMARK(BM_DspNodeRoad)
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->Args({1, 0})
    ->ArgNames({"switch", "avx2"})
    ->Unit(benchmark::kMicrosecond);

// The same blocks copied with memcpy: the reference for the road's figures.
void BM_SurroundMemcpy(benchmark::State& state) {
    const ULONG rate = static_cast<ULONG>(state.range(0));
    const WORD channels = rate == 48000 ? 8 : 2;
    std::vector<std::uint8_t> dst(rate / 100 * channels * 2);
    RunTimedBlocks(state, rate, channels,
                   [&dst](std::uint8_t* data, ULONG bytes) { std::memcpy(dst.data(), data, bytes); });
}
BENCHMARK(BM_SurroundMemcpy)->Arg(48000)->Arg(192000)->ArgName("rate")->Unit(benchmark::kMicrosecond);

} // namespace
