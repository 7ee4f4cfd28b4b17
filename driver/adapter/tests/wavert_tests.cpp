// The WaveRT filters of a started UAC 1.0 headset, installed through the engines and port class,
// and driven as the audio engine drives them: intersection, pin create, buffers, states,
// positions and notifications, with what the device model decoded or produced.
#include "ks_data_format.h"
#include "WaveRTMiniport.h"
#include "WaveRTStream.h"

#include "TopologyMiniport.h"
#include "ControlNodes.h"
#include "StreamEngineBase.h"
#include "uac10_fixture.h"

#include "chip_headsets.h"
#include "fixed_pin_headsets.h"

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace uac10test;
using namespace std::chrono_literals;

namespace {

// In a USB endpoint address bit 7 gives the direction: 0x01 is endpoint 1 towards the device, 0x82
// is endpoint 2 towards the host.
constexpr UCHAR kRenderEndpoint = 0x01;
constexpr UCHAR kCaptureEndpoint = 0x82;
constexpr ULONG kPortStreamTag = POOL_TAG("PcRt");

// Builds a consistent extensible PCM format whose valid bits fill the container. For 2 channels,
// 16 bits and 48000 Hz the byte rate is 48000 * 2 * 16 / 8 = 192000 and the block align 4; 22 is
// the number of bytes the extensible structure adds after WAVEFORMATEX.
WAVEFORMATEXTENSIBLE Pcm(WORD channels, WORD bits, ULONG rate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * channels * bits / 8,
                static_cast<WORD>(channels * bits / 8), bits, 22};
    f.Samples.wValidBitsPerSample = bits;
    f.dwChannelMask = channels == 1 ? 0x4 : 0x3;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

std::string Describe(const WAVEFORMATEXTENSIBLE& f) {
    return std::to_string(f.Format.nChannels) + "ch " + std::to_string(f.Samples.wValidBitsPerSample) + "/" +
           std::to_string(f.Format.wBitsPerSample) + "bit " + std::to_string(f.Format.nSamplesPerSec) + "Hz";
}

// A known signal per channel: a different pseudo-random full-range value for every sample.
LONG SampleOf(ULONGLONG frame, ULONG channel, ULONG bits) {
    // Frame and channel are folded into one number, which is unique for up to eight channels. The
    // + 1 keeps channel 0 of frame 0 from multiplying zero, which would make the first sample
    // silent.
    ULONGLONG x = (frame * 8 + channel + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    // The 32 bits taken from the middle are read as signed and shifted down with their sign, so 16
    // bits give -32768 to 32767. The result is right-justified, which is also how the tests
    // compare the device's samples. bits has to be 1 to 32.
    return static_cast<LONG>(static_cast<int32_t>(static_cast<uint32_t>(x >> 16)) >> (32 - bits));
}

// The audio engine's side of a render pin: keeps the cyclic buffer full with the signal up to one
// buffer ahead of the reported position.
struct RenderWriter {
    WAVEFORMATEXTENSIBLE format;
    ULONGLONG written = 0;  // stream bytes written
    ULONGLONG consumed = 0; // stream bytes the position passed
    // Offset in the cyclic buffer at the last call, not a stream position. It starts at 0 because
    // a new stream stands at the start of its buffer.
    ULONG lastPosition = 0;

    // Turns the pin's cyclic offset into a running byte count, then writes frames until the buffer
    // is full again. Call it once before run, to fill the buffer, and then more often than once
    // per buffer length, because a whole lap between two calls looks like no movement.
    void Follow(pcmodel::Pin& pin) {
        KSAUDIO_POSITION p{};
        ASSERT_EQ(pin.GetPosition(&p), STATUS_SUCCESS);
        const ULONG size = pin.BufferSize();
        const ULONG now = static_cast<ULONG>(p.PlayOffset);
        // Adding size before the subtraction keeps the unsigned difference right across the wrap:
        // with a buffer of 9600, a last offset of 9000 and 600 now, (600 + 9600 - 9000) % 9600 is
        // 1200 bytes.
        consumed += (now + size - lastPosition) % size;
        lastPosition = now;
        const ULONG align = format.Format.nBlockAlign;
        // Rounded down to whole frames, so that written stays a multiple of the block align. With
        // 6-byte frames, a buffer of 4098 and 100 bytes consumed, 4198 becomes 4194.
        const ULONGLONG target = (consumed + size) / align * align;
        std::vector<BYTE> block(align);
        const ULONG container = format.Format.wBitsPerSample / 8;
        for (; written < target; written += align) {
            const ULONGLONG frame = written / align;
            for (ULONG ch = 0; ch < format.Format.nChannels; ++ch) {
                // The valid bits go to the top of the container, as extensible PCM wants: 24 valid
                // bits in a 32-bit container are shifted up by 8. The cast to unsigned comes first
                // so that no negative value is shifted left.
                const ULONG value = static_cast<ULONG>(SampleOf(frame, ch, format.Samples.wValidBitsPerSample))
                                    << (format.Format.wBitsPerSample - format.Samples.wValidBitsPerSample);
                // Samples go out low byte first, and only as many bytes as the container has, so a
                // 24-bit container takes three.
                for (ULONG b = 0; b < container; ++b) {
                    block[ch * container + b] = static_cast<BYTE>(value >> (8 * b));
                }
            }
            // One frame goes to one offset, so the buffer size has to be a whole number of frames
            // for the frames to meet the buffer's end exactly.
            pin.Write(static_cast<ULONG>(written % size), block.data(), align);
        }
    }
};

// Fixture that carries a headset from plug to open pin. The calls build on each other:
// StartHeadset, then Install for an engine, Open for its filter and OpenPin for its pin. The
// fixture owns the filters and pins, and the tests hold plain pointers that end with Uninstall or
// ClosePin.
class WaveRTTest : public Uac10DeviceTest {
protected:
    // Uninstall goes first because it still works on device_ and fdo_. The pool is counted last,
    // when the fixture's base has taken the device down too, so a block still live under one of
    // these tags is a reference or buffer that was not given back.
    void TearDown() override {
        Uninstall();
        Uac10DeviceTest::TearDown();
        for (ULONG tag : {kWaveRTMiniportTag, kWaveRTEventTag, kPortStreamTag, POOL_TAG("USBS"), POOL_TAG("URB "),
                          POOL_TAG("US10"), POOL_TAG("Stre")}) {
            EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
        }
    }
    // Closes the client's pins and filters and takes the filters down.
    void Uninstall() {
        // Pointers handed out by OpenPin and Open are dead from here on.
        pins_.clear();
        filters_.clear();
        // topologyPort_ also serves as the mark that there is something to take down. It is null
        // after the first pass, so TearDown may call this again after a test that has already done
        // it.
        if (device_ != nullptr && topologyPort_ != nullptr) {
            // As the adapter does on stop and removal: the wave subdevices go (the engine's port
            // holds the miniport, which holds the device), and the engines drop the topology port
            // (whose miniport holds the device) for one that holds nothing.
            PPORT empty = nullptr;
            ASSERT_EQ(PcNewPort(&empty, CLSID_PortTopology), STATUS_SUCCESS);
            for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
                PSTREAMENGINE engine = nullptr;
                ASSERT_EQ(device_->GetStreamEngine(i, &engine), STATUS_SUCCESS);
                // Success is expected for engines without an installed subdevice too, so the loop
                // need not know which ones a test installed.
                EXPECT_EQ(engine->RemoveWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
                engine->SetTopology(empty, empty);
            }
            empty->Release();
        }
        if (topologyPort_ != nullptr) {
            topologyPort_->Release();
            topologyPort_ = nullptr;
        }
        if (topologyMiniport_ != nullptr) {
            topologyMiniport_->Release();
            topologyMiniport_ = nullptr;
        }
    }

    // The headset started, its topology filter registered and every engine told of it.
    // beforeStart runs on the plugged device, before the driver starts on it.
    void StartHeadset(const ready::ReadyDevice& d = ready::Uac1StereoHeadset(),
                      const std::function<void()>& beforeStart = {}) {
        Plug(d.set, d.personality, d.speed);
        if (beforeStart) {
            beforeStart();
        }
        // A failed ASSERT leaves this helper but not the test that called it. A test that calls it
        // in a loop has to look at HasFatalFailure itself before it goes on.
        ASSERT_EQ(Start(), STATUS_SUCCESS) << Log();
        ASSERT_NE(Hal(), nullptr);
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CreateTopologyMiniport(&unknown, GUID_NULL, nullptr, NonPagedPoolNx), STATUS_SUCCESS);
        // The creation reference is kept here and released in Uninstall, after the engines and the
        // port have been dealt with.
        topologyMiniport_ = unknown;
        ASSERT_EQ(PcNewPort(&topologyPort_, CLSID_PortTopology), STATUS_SUCCESS);
        ASSERT_EQ(topologyPort_->Init(fdo_, nullptr, unknown, Device(), nullptr), STATUS_SUCCESS) << Log();
        // The wave filters' bridge pins are wired to the filter of this name, and the connection
        // tests look for it.
        ASSERT_EQ(PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), topologyPort_), STATUS_SUCCESS);
        // The engines get the topology port and the factory for their wave miniport before any
        // install. Install then has only to name the engine and ask for the update.
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            ASSERT_EQ(device_->GetStreamEngine(i, &engine), STATUS_SUCCESS);
            ASSERT_EQ(engine->SetTopology(topologyPort_, unknown), STATUS_SUCCESS);
            ASSERT_EQ(engine->SetWaveSubdeviceInfo(CreateWaveRTMiniport, CLSID_PortWaveRT), STATUS_SUCCESS);
        }
    }
    // The cast through IDeviceCommon settles which of the object's bases supplies the IUnknown
    // that the ports and engines receive.
    PUNKNOWN Device() const { return static_cast<IDeviceCommon*>(device_); }
    // First engine of the type, where the tests use 0 for render and 1 for capture. The pointer is
    // used as a borrowed one: no caller here releases it.
    PSTREAMENGINE Engine(ULONG type) const {
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            if (NT_SUCCESS(device_->GetStreamEngine(i, &engine)) && engine->GetEngineType() == type) {
                return engine;
            }
        }
        ADD_FAILURE() << "no engine of type " << type;
        return nullptr;
    }
    // Names the engine and installs its WaveRT subdevice ("<name>Wave").
    NTSTATUS Install(PSTREAMENGINE engine, const char16_t* name) {
        // The name has to be set first, because the filter is registered under it with "Wave"
        // appended. The update's status is returned rather than checked, so that a test can also
        // expect a failure such as a name collision.
        EXPECT_EQ(engine->SetName(name), STATUS_SUCCESS);
        return engine->UpdateWaveSubdevice(fdo_, nullptr, Device());
    }
    // The filter lives in filters_ behind a unique_ptr, so the returned pointer stays good while
    // more filters are opened.
    pcmodel::Filter* Open(const std::u16string& name) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        auto filter = pcmodel::Filter::Open(name, &status);
        EXPECT_EQ(status, STATUS_SUCCESS) << std::string(name.begin(), name.end());
        filters_.push_back(std::move(filter));
        return filters_.back().get();
    }
    // Opens pin 0, the streaming pin, with the wave format wrapped in a KS data format. A test
    // that wants a refusal passes the status it expects and gets null back; only a pin that was
    // made is kept in pins_.
    pcmodel::Pin* OpenPin(pcmodel::Filter* filter, const WAVEFORMATEXTENSIBLE& wave, NTSTATUS expected = STATUS_SUCCESS) {
        std::vector<BYTE> format = DataFormat(wave);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        auto pin = filter->OpenPin(0, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status,
                                   static_cast<ULONG>(format.size()));
        EXPECT_EQ(status, expected) << Describe(wave);
        if (pin == nullptr) {
            return nullptr;
        }
        pins_.push_back(std::move(pin));
        return pins_.back().get();
    }
    std::vector<WAVEFORMATEXTENSIBLE> Formats(PSTREAMENGINE engine) const {
        std::vector<WAVEFORMATEXTENSIBLE> all(engine->GetFormatCount());
        for (ULONG i = 0; i < all.size(); ++i) {
            EXPECT_EQ(engine->GetFormat(i, &all[i]), STATUS_SUCCESS);
        }
        return all;
    }
    // The engine's own format with these channels, valid bits and rate.
    WAVEFORMATEXTENSIBLE FormatOf(PSTREAMENGINE engine, WORD channels, WORD validBits, ULONG rate) const {
        // The first match wins. Without one the test is marked failed and a plain PCM format is
        // returned, so the caller still has usable numbers to go on with.
        for (const WAVEFORMATEXTENSIBLE& f : Formats(engine)) {
            if (f.Format.nChannels == channels && f.Samples.wValidBitsPerSample == validBits &&
                f.Format.nSamplesPerSec == rate) {
                return f;
            }
        }
        ADD_FAILURE() << "the engine has no " << channels << "ch " << validBits << "bit " << rate << "Hz format";
        return Pcm(channels, validBits, rate);
    }
    // Installs the render engine's filter "SPKOut00Wave" and opens its streaming pin with a
    // buffer of two packets (50 ms at 48 kHz 16-bit stereo by default).
    pcmodel::Pin* SpeakerPin(const WAVEFORMATEXTENSIBLE& format, ULONG bufferBytes = 9600) {
        EXPECT_EQ(Install(Engine(0), u"SPKOut00"), STATUS_SUCCESS) << Log();
        pcmodel::Pin* pin = OpenPin(Open(u"SPKOut00Wave"), format);
        if (pin != nullptr) {
            // Two notifications per buffer cut the default 9600 bytes into packets of 4800 bytes,
            // 25 ms each at 192 bytes a millisecond. A failure here does not stop the test, and
            // callers check the returned pin for null.
            EXPECT_EQ(pin->AllocateBufferWithNotification(2, bufferBytes), STATUS_SUCCESS);
        }
        return pin;
    }
    // Finds the index by comparing pointers, since device records and the miniport factory are
    // addressed by index. An engine that is not in the list gives the engine count, which is no
    // valid index.
    ULONG EngineIndex(PSTREAMENGINE engine) const {
        ULONG index = 0;
        for (PSTREAMENGINE at = nullptr; index < device_->GetStreamEngineCount(); ++index) {
            if (NT_SUCCESS(device_->GetStreamEngine(index, &at)) && at == engine) {
                break;
            }
        }
        return index;
    }
    // Advances the clock in steps, calling the engine's side after each.
    void RunFor(std::chrono::milliseconds total, const std::function<void()>& step, std::chrono::milliseconds each = 5ms) {
        // The clock moves first and the step runs after it, so 1000 ms in steps of 5 ms makes 200
        // calls, the last one at the end. A failed ASSERT inside the step ends that call only; the
        // loop runs on.
        for (auto t = 0ms; t < total; t += each) {
            kmodel::AdvanceTime(each);
            step();
        }
    }
    // Dropping the owner is what closes the pin. The caller's pointer is dead afterwards, and a
    // pointer that is not in the list changes nothing.
    void ClosePin(pcmodel::Pin* pin) {
        std::erase_if(pins_, [pin](const std::unique_ptr<pcmodel::Pin>& p) { return p.get() == pin; });
    }

    PPORT topologyPort_ = nullptr;
    PUNKNOWN topologyMiniport_ = nullptr;
    std::vector<std::unique_ptr<pcmodel::Pin>> pins_;
    std::vector<std::unique_ptr<pcmodel::Filter>> filters_;
};

// The result points into the list passed in. Calls that pass a fresh pcmodel::Filters() may
// therefore only compare it with null; to read the filter's fields, keep the list in a variable,
// as the registration test does.
const pcmodel::FilterInfo* FindFilter(const std::vector<pcmodel::FilterInfo>& all, const std::u16string& name) {
    for (const pcmodel::FilterInfo& f : all) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

} // namespace

// Installs one engine of each direction and compares what port class registered: categories, pins,
// nodes, the connections inside each filter and the ones between filters. The render and capture
// filters have to be mirror images of each other.
TEST_F(WaveRTTest, SubdevicesRegisterWithTheirPinsNodeCategoriesAndConnection) {
    StartHeadset();
    ASSERT_EQ(Install(Engine(0), u"SPKOut00"), STATUS_SUCCESS) << Log();
    ASSERT_EQ(Install(Engine(1), u"MICIn00"), STATUS_SUCCESS) << Log();

    const std::vector<pcmodel::FilterInfo> all = pcmodel::Filters();
    struct Expected {
        std::u16string name;
        GUID direction;
        KSPIN_DATAFLOW streamingFlow;
        GUID node;
    };
    for (const Expected& e : {Expected{u"SPKOut00Wave", KSCATEGORY_RENDER, KSPIN_DATAFLOW_IN, KSNODETYPE_DAC},
                              Expected{u"MICIn00Wave", KSCATEGORY_CAPTURE, KSPIN_DATAFLOW_OUT, KSNODETYPE_ADC}}) {
        SCOPED_TRACE(std::string(e.name.begin(), e.name.end()));
        const pcmodel::FilterInfo* f = FindFilter(all, e.name);
        ASSERT_NE(f, nullptr);
        // The vectors are compared in order, so the categories have to come in this sequence and
        // with nothing in between.
        EXPECT_EQ(f->categories, (std::vector<GUID>{KSCATEGORY_AUDIO, e.direction, KSCATEGORY_REALTIME,
                                                    DVEnumPrivateInterface}));
        ASSERT_EQ(f->pins.size(), 2u);
        EXPECT_EQ(f->pins[0].dataFlow, e.streamingFlow);
        EXPECT_EQ(f->pins[0].communication, KSPIN_COMMUNICATION_SINK);
        // One possible instance is what makes a second open of the streaming pin fail while the
        // first is still there.
        EXPECT_EQ(f->pins[0].instances.PossibleCount, 1u);
        // The bridge pin carries the same audio on to the topology filter, so its data flow is the
        // opposite of the streaming pin's.
        EXPECT_NE(f->pins[1].dataFlow, e.streamingFlow);
        EXPECT_EQ(f->pins[1].communication, KSPIN_COMMUNICATION_NONE);
        EXPECT_EQ(f->pins[1].dataRangeCount, 1u);
        // One PCM range followed by its attribute list.
        EXPECT_EQ(f->pins[0].dataRangeCount, 2u);
        EXPECT_EQ(f->nodeTypes, std::vector<GUID>{e.node});
        ASSERT_EQ(f->connections.size(), 2u);
    }
    // Render: streaming pin -> DAC -> bridge pin, the bridge wired to the topology filter's pin.
    const pcmodel::FilterInfo* render = FindFilter(all, u"SPKOut00Wave");
    EXPECT_EQ(render->connections[0].FromNode, PCFILTER_NODE);
    EXPECT_EQ(render->connections[0].FromNodePin, kWaveRTStreamingPin);
    EXPECT_EQ(render->connections[1].ToNodePin, kWaveRTBridgePin);
    const pcmodel::FilterInfo* capture = FindFilter(all, u"MICIn00Wave");
    EXPECT_EQ(capture->connections[0].FromNodePin, kWaveRTBridgePin);
    EXPECT_EQ(capture->connections[1].ToNodePin, kWaveRTStreamingPin);
    // Counts one link per direction: render from the wave filter's bridge into the topology
    // filter, capture from the topology filter into the wave filter's bridge. A link made twice
    // would raise the count above 2 and fail as well.
    int wired = 0;
    for (const pcmodel::PhysicalConnection& c : pcmodel::PhysicalConnections()) {
        if (c.fromFilter == u"SPKOut00Wave" && c.fromPin == kWaveRTBridgePin && c.toFilter == u"GlobalTopo") {
            ++wired;
        }
        if (c.fromFilter == u"GlobalTopo" && c.toFilter == u"MICIn00Wave" && c.toPin == kWaveRTBridgePin) {
            ++wired;
        }
    }
    EXPECT_EQ(wired, 2);

    // The filter's engine information: the device's record for the engine, in 32 bytes or more.
    pcmodel::Filter* filter = Open(u"SPKOut00Wave");
    KSPROPERTY request{KSPROPSETID_DvLevel, kDvLevelEngineInfo, KSPROPERTY_TYPE_GET};
    std::vector<BYTE> value(sizeof(EngineInfo));
    pcmodel::PropertyResult r = filter->Property(&request, sizeof(request), value.data(), sizeof(EngineInfo));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.valueSize, sizeof(EngineInfo));
    EngineInfo expected{};
    // The expected record is read straight from the device under the engine's index, so the
    // property has to reach the record of the engine behind this very filter.
    ASSERT_EQ(device_->GetDeviceInfo(EngineIndex(Engine(0)), &expected), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(value.data(), &expected, sizeof(expected)), 0);
    // Sixteen bytes cannot hold the record. The request is refused outright, without a shortened
    // copy or an answer with the size needed.
    EXPECT_EQ(filter->Property(&request, sizeof(request), value.data(), 16).status, STATUS_INVALID_DEVICE_REQUEST);
}

// Takes one engine through install, repeated install, removal, repeated removal and a new install,
// then makes the second engine fail on a name already in use. Filter count, connections and live
// miniport blocks show after the steps whether anything was doubled or left over.
TEST_F(WaveRTTest, RemovedSubdevicesGoAndComeBackAndAFailedInitFailsTheInstall) {
    StartHeadset();
    PSTREAMENGINE render = Engine(0);
    ASSERT_EQ(Install(render, u"SPKOut00"), STATUS_SUCCESS) << Log();
    // A second update while installed changes nothing.
    EXPECT_EQ(render->UpdateWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    // Two filters: GlobalTopo and the one wave filter.
    EXPECT_EQ(pcmodel::Filters().size(), 2u);

    EXPECT_EQ(render->RemoveWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    EXPECT_EQ(FindFilter(pcmodel::Filters(), u"SPKOut00Wave"), nullptr);
    EXPECT_TRUE(pcmodel::PhysicalConnections().empty());
    EXPECT_EQ(kmodel::PoolLiveBlocks(kWaveRTMiniportTag), 0u) << kmodel::PoolLeakReport();
    // Removing again is harmless; installing again registers the filter anew.
    EXPECT_EQ(render->RemoveWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    ASSERT_EQ(render->UpdateWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    EXPECT_NE(FindFilter(pcmodel::Filters(), u"SPKOut00Wave"), nullptr);
    EXPECT_EQ(pcmodel::PhysicalConnections().size(), 1u);

    // A name that is taken: the port refuses the second filter, the install fails and leaves
    // nothing behind.
    PSTREAMENGINE capture = Engine(1);
    // The render engine's miniport is alive at this point, so the failed install is measured
    // against this count and not against zero.
    const ULONG before = kmodel::PoolLiveBlocks(kWaveRTMiniportTag);
    EXPECT_EQ(Install(capture, u"SPKOut00"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(pcmodel::Filters().size(), 2u);
    EXPECT_EQ(kmodel::PoolLiveBlocks(kWaveRTMiniportTag), before) << kmodel::PoolLeakReport();
    // The same engine installs under a free name, so the failed attempt has left it usable.
    EXPECT_EQ(Install(capture, u"MICIn00"), STATUS_SUCCESS);
}

// Works on a miniport made directly by its factory, without the engine's install. It is asked
// first before Init and then after Init through a port, so that answers port class would translate
// or hide are seen as they are.
TEST_F(WaveRTTest, TheMiniportAnswersItsOwnInterfacesAndCallsAsPortClassMakesThem) {
    StartHeadset();
    const ULONG renderIndex = EngineIndex(Engine(0));
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateWaveRTMiniport(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, renderIndex), STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, &object), STATUS_SUCCESS);
    // The void pointer holds the IMiniportWaveRT part of the object. It has to be cast back to
    // that interface before going to the class, or the address would not be adjusted to the start
    // of the object.
    auto* miniport = static_cast<CWaveRTMiniport*>(static_cast<IMiniportWaveRT*>(object));
    PPCFILTER_DESCRIPTOR description = nullptr;
    // There is no description until Init has built it from the engine's formats, so the early call
    // is an error and not an empty descriptor.
    EXPECT_EQ(miniport->GetDescription(&description), STATUS_DEVICE_CONFIGURATION_ERROR);
    for (const GUID* iid : {&IID_IMiniport, &IID_IMiniportAudioSignalProcessing, &IID_IMiniportPrivate, &IID_IPowerNotify}) {
        PVOID other = nullptr;
        EXPECT_EQ(unknown->QueryInterface(*iid, &other), STATUS_SUCCESS);
        static_cast<PUNKNOWN>(other)->Release();
    }
    PVOID none = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_IMiniportTopology, &none), STATUS_INVALID_PARAMETER);
    // Init without a port is refused, and the same object can still be initialised properly
    // further down.
    EXPECT_EQ(miniport->Init(Device(), nullptr, nullptr), STATUS_INVALID_PARAMETER);

    // Signal-processing modes.
    GUID modes[2] = {};
    // count is the array's capacity going in and the number of modes coming out. A null array is a
    // size query and succeeds, while an array with capacity 0 is too small; both report 1. With
    // room for 2 the count comes back as 1.
    ULONG count = 2;
    EXPECT_EQ(miniport->GetModes(1, modes, &count), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(miniport->GetModes(0, modes, nullptr), STATUS_INVALID_PARAMETER);
    count = 0;
    EXPECT_EQ(miniport->GetModes(0, nullptr, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    count = 0;
    EXPECT_EQ(miniport->GetModes(0, modes, &count), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    count = 2;
    EXPECT_EQ(miniport->GetModes(0, modes, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(modes[0], AUDIO_SIGNALPROCESSINGMODE_DEFAULT);

    DEVICE_DESCRIPTION dma{};
    EXPECT_EQ(miniport->GetDeviceDescription(&dma), STATUS_SUCCESS);
    EXPECT_TRUE(dma.Master && dma.ScatterGather && dma.Dma32BitAddresses);
    EXPECT_EQ(dma.MaximumLength, 0x00FFFFFEu);
    // Power states outside D0-D3 are ignored.
    POWER_STATE power{};
    power.DeviceState = PowerDeviceD2;
    miniport->PowerChangeNotify(power);
    EXPECT_EQ(miniport->PowerState(), PowerDeviceD2);
    power.DeviceState = static_cast<DEVICE_POWER_STATE>(7);
    miniport->PowerChangeNotify(power);
    EXPECT_EQ(miniport->PowerState(), PowerDeviceD2);

    // Initialised through a port that is never registered: the engine's range, and the
    // intersection's own answers, which port class turns into a search for its next range.
    ASSERT_EQ(Engine(0)->SetName(u"SPKOut00"), STATUS_SUCCESS);
    PPORT port = nullptr;
    ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveRT), STATUS_SUCCESS);
    ASSERT_EQ(port->Init(fdo_, nullptr, unknown, Device(), nullptr), STATUS_SUCCESS) << Log();
    // The D2 stored above is gone: Init puts the power state back to D0.
    EXPECT_EQ(miniport->PowerState(), PowerDeviceD0);
    PCWSTR name = nullptr;
    ASSERT_EQ(miniport->GetSubdeviceName(&name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"SPKOut00Wave");
    ASSERT_EQ(miniport->DataRangeCount(), 1u);
    // Copied, so that client can be changed field by field below while the miniport's own range
    // stays as it is.
    const KSDATARANGE_AUDIO own = *miniport->DataRange(0);
    EXPECT_EQ(own.DataRange.Flags, static_cast<ULONG>(KSDATARANGE_ATTRIBUTES));
    EXPECT_EQ(own.DataRange.FormatSize, sizeof(KSDATARANGE_AUDIO));
    EXPECT_EQ(own.MaximumChannels, 2u);
    // The range is an envelope around the engine's formats. 24 bits at 44100 Hz lies inside it
    // although the headset has 24 bits at 48000 Hz only, so a match with the range does not yet
    // mean a match with a format.
    EXPECT_EQ(own.MinimumBitsPerSample, 16u);
    EXPECT_EQ(own.MaximumBitsPerSample, 24u);
    EXPECT_EQ(own.MinimumSampleFrequency, 44100u);
    EXPECT_EQ(own.MaximumSampleFrequency, 48000u);
    KSDATARANGE_AUDIO client = own;
    BYTE out[kWaveRTFormatBytes] = {};
    ULONG length = 0;
    // Client, output buffer and length are captured by reference, so each call sees the changes
    // made to client just before it.
    auto intersect = [&](ULONG outputLength = sizeof(out)) {
        return miniport->DataRangeIntersection(0, &client.DataRange, const_cast<PKSDATARANGE>(&own.DataRange),
                                               outputLength, out, &length);
    };
    client.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
    EXPECT_EQ(intersect(), STATUS_NOT_SUPPORTED);
    client.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    client.DataRange.FormatSize = sizeof(KSDATARANGE);
    EXPECT_EQ(intersect(), STATUS_INVALID_PARAMETER);
    // The client range is still the short one from the call before, yet the answer is now about
    // the output. The output length is therefore looked at before the client range's size: 0 asks
    // for the size, anything below it is too small.
    EXPECT_EQ(intersect(0), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(length, kWaveRTFormatBytes);
    EXPECT_EQ(intersect(kWaveRTFormatBytes - 1), STATUS_BUFFER_TOO_SMALL);
    // The range is still short here as well. No match instead of an invalid parameter shows that
    // the major format is compared before the size is checked.
    client.DataRange.MajorFormat = GUID_NULL;
    EXPECT_EQ(intersect(), STATUS_NO_MATCH);
    client = own;
    // With a wildcard specifier a one-byte output is too small in the same way, and with enough
    // room the intersection finds a format.
    client.DataRange.Specifier = GUID_NULL;
    EXPECT_EQ(intersect(1), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(miniport->DataRangeIntersection(1, &client.DataRange, const_cast<PKSDATARANGE>(&own.DataRange),
                                              sizeof(out), out, &length),
              STATUS_NO_MATCH);
    ASSERT_EQ(intersect(), STATUS_SUCCESS);
    EXPECT_EQ(length, kWaveRTFormatBytes);
    // Gives back the QueryInterface reference, then the creation reference, then the port. The
    // port was not registered, so there is no subdevice to take down.
    miniport->Release();
    unknown->Release();
    port->Release();
}

// Asks the same questions through an open filter, where port class chooses the range and turns a
// miniport refusal into no match. The answers have to be formats the engine really has, not just
// values inside its range.
TEST_F(WaveRTTest, DataRangesAndIntersectionFollowTheEngineFormats) {
    StartHeadset();
    PSTREAMENGINE render = Engine(0);
    ASSERT_EQ(Install(render, u"SPKOut00"), STATUS_SUCCESS);
    ASSERT_EQ(Install(Engine(1), u"MICIn00"), STATUS_SUCCESS);
    pcmodel::Filter* filter = Open(u"SPKOut00Wave");

    // Returns the client range as raw bytes, the form Intersect takes. The flags stay 0, so no
    // attribute list is announced after it.
    auto range = [](ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate, const GUID& specifier,
                    const GUID& subFormat = KSDATAFORMAT_SUBTYPE_PCM) {
        KSDATARANGE_AUDIO r{};
        r.DataRange.FormatSize = sizeof(r);
        r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        r.DataRange.SubFormat = subFormat;
        r.DataRange.Specifier = specifier;
        r.MaximumChannels = channels;
        r.MinimumBitsPerSample = minBits;
        r.MaximumBitsPerSample = maxBits;
        r.MinimumSampleFrequency = minRate;
        r.MaximumSampleFrequency = maxRate;
        const auto* bytes = reinterpret_cast<const BYTE*>(&r);
        return std::vector<BYTE>(bytes, bytes + sizeof(r));
    };
    // The stereo headset: 2ch 16-bit 44.1/48 kHz and 2ch 24-bit 48 kHz in one PCM range.
    std::vector<BYTE> format;
    pcmodel::PropertyResult r = filter->Intersect(0, {range(8, 8, 32, 8000, 192000, GUID_NULL)}, &format);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.valueSize, kWaveRTFormatBytes);
    const auto* wildcard = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(format.data());
    EXPECT_EQ(wildcard->DataFormat.FormatSize, kWaveRTFormatBytes);
    // A wildcard specifier leaves the sample size at 0. With the WAVEFORMATEX specifier, checked
    // further down, it is the block align.
    EXPECT_EQ(wildcard->DataFormat.SampleSize, 0u);
    EXPECT_EQ(Describe(wildcard->WaveFormatExt), "2ch 24/24bit 48000Hz");

    struct Case {
        const char* name;
        std::vector<BYTE> client;
        NTSTATUS status;
        std::string format;
    };
    // Of several formats that fit, the highest one is expected: a 16-bit client open to 44100 and
    // 48000 Hz gets 48000, and one limited to 44100 gets that. A mono client gets nothing, because
    // the engine's formats have two channels.
    const Case cases[] = {
        {"16-bit client", range(2, 16, 16, 44100, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), STATUS_SUCCESS,
         "2ch 16/16bit 48000Hz"},
        {"44.1 kHz only", range(2, 16, 16, 44100, 44100, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), STATUS_SUCCESS,
         "2ch 16/16bit 44100Hz"},
        {"mono client: no such format", range(1, 16, 16, 48000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX),
         STATUS_NO_MATCH, ""},
        {"rates apart", range(2, 16, 24, 96000, 192000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), STATUS_NO_MATCH, ""},
        {"float subformat", range(2, 32, 32, 48000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
                                  KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), STATUS_NO_MATCH, ""},
        {"short client range",
         [&] {
             std::vector<BYTE> r64 = range(2, 16, 16, 48000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
             // Cut down to the bare KSDATARANGE with the size field to match, so the range agrees
             // with itself but carries no audio limits.
             r64.resize(sizeof(KSDATARANGE));
             reinterpret_cast<KSDATARANGE*>(r64.data())->FormatSize = sizeof(KSDATARANGE);
             return r64;
         }(),
         STATUS_NO_MATCH, ""}, // refused by the miniport; port class tries its next range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        format.clear();
        r = filter->Intersect(0, {c.client}, &format);
        EXPECT_EQ(r.status, c.status);
        if (c.status == STATUS_SUCCESS) {
            ASSERT_EQ(format.size(), kWaveRTFormatBytes);
            const auto* f = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(format.data());
            EXPECT_EQ(Describe(f->WaveFormatExt), c.format);
            EXPECT_EQ(f->DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
            EXPECT_EQ(f->DataFormat.SampleSize, f->WaveFormatExt.Format.nBlockAlign);
            // The format found is the engine's own.
            WAVEFORMATEXTENSIBLE probe = f->WaveFormatExt;
            EXPECT_EQ(render->CheckFormat(&probe), STATUS_SUCCESS);
            EXPECT_EQ(std::memcmp(&probe, &f->WaveFormatExt, sizeof(probe)), 0);
        }
    }
    // The size query answers the extensible size.
    r = filter->Intersect(0, {range(2, 16, 16, 48000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}, &format, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.valueSize, kWaveRTFormatBytes);
    // 100 bytes is neither a size query nor enough: the format takes 104, a 64-byte KSDATAFORMAT
    // and a 40-byte WAVEFORMATEXTENSIBLE.
    EXPECT_EQ(filter->Intersect(0, {range(2, 16, 16, 48000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}, &format, 100)
                  .status,
              STATUS_BUFFER_TOO_SMALL);

    // The capture pin answers from its own engine: one mono 16-bit range.
    pcmodel::Filter* capture = Open(u"MICIn00Wave");
    format.clear();
    r = capture->Intersect(0, {range(2, 16, 16, 48000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)}, &format);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(Describe(reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(format.data())->WaveFormatExt),
              "1ch 16/16bit 48000Hz");
}

// Plays a second of the known signal in every format the engine offers and compares what the
// device decoded from frame 0 on. One lost, doubled or shifted frame puts all later ones out of
// step, so the first mismatch gives the place where it happened.
TEST_F(WaveRTTest, RenderPlaysEveryOfferedFormatSampleExact) {
    StartHeadset();
    PSTREAMENGINE engine = Engine(0);
    ASSERT_EQ(Install(engine, u"SPKOut00"), STATUS_SUCCESS);
    const std::vector<WAVEFORMATEXTENSIBLE> formats = Formats(engine);
    ASSERT_GE(formats.size(), 3u);
    pcmodel::Filter* filter = Open(u"SPKOut00Wave");
    for (const WAVEFORMATEXTENSIBLE& f : formats) {
        SCOPED_TRACE(Describe(f));
        // The device's record is emptied so that its frame 0 is frame 0 of this format's writer.
        model_->ClearSink(kRenderEndpoint);
        pcmodel::Pin* pin = OpenPin(filter, f);
        ASSERT_NE(pin, nullptr);
        // A twentieth of the byte rate is 50 ms in any format: 8820 bytes for 16-bit stereo at
        // 44100 Hz, 9600 at 48000 Hz.
        ASSERT_EQ(pin->AllocateBufferWithNotification(2, f.Format.nAvgBytesPerSec / 20), STATUS_SUCCESS);
        RenderWriter writer{f};
        // Called before run, so the first transfers already find a full buffer of signal.
        writer.Follow(*pin);
        ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
        RunFor(1000ms, [&] { writer.Follow(*pin); });
        ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        ClosePin(pin);
        // Lets the transfers still in flight come to an end before the device's record is read.
        // The pin is closed by then, as the next format needs its only instance.
        kmodel::RunUntilQuiescent();

        const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
        ASSERT_EQ(sink.channels.size(), f.Format.nChannels);
        const size_t frames = sink.channels[0].size();
        // Five per cent is allowed for starting up: at 48000 Hz at least 45600 frames of the
        // second have to arrive.
        EXPECT_GE(frames, f.Format.nSamplesPerSec * 95 / 100);
        // The position never let the writer overwrite what the device had still to get.
        EXPECT_LE(frames, writer.written / f.Format.nBlockAlign);
        for (ULONG ch = 0; ch < f.Format.nChannels; ++ch) {
            ASSERT_EQ(sink.channels[ch].size(), frames);
            for (size_t i = 0; i < frames; ++i) {
                ASSERT_EQ(sink.channels[ch][i], SampleOf(i, ch, f.Samples.wValidBitsPerSample))
                    << "channel " << ch << " frame " << i;
            }
        }
    }
}

// The render position counts the bytes the device took: once the first transfers are under way it
// keeps its distance to the device's own count within a packet (1 ms) for the whole run, so a
// position that gains or loses a few bytes on every tick is seen within a second.
TEST_F(WaveRTTest, TheRenderPositionFollowsTheBytesTheDeviceConsumed) {
    StartHeadset();
    const WAVEFORMATEXTENSIBLE f = FormatOf(Engine(0), 2, 16, 48000);
    pcmodel::Pin* pin = SpeakerPin(f);
    ASSERT_NE(pin, nullptr);
    RenderWriter writer{f};
    writer.Follow(*pin);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
    std::vector<LONGLONG> lead; // the position's bytes less the device's, every 10 ms (one transfer)
    RunFor(1000ms, [&] {
        writer.Follow(*pin);
        const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
        // Until the first transfer arrives the device may have no channels on record, which counts
        // as zero bytes.
        const LONGLONG device =
            sink.channels.empty() ? 0 : static_cast<LONGLONG>(sink.channels[0].size()) * f.Format.nBlockAlign;
        lead.push_back(static_cast<LONGLONG>(writer.consumed) - device);
    }, 10ms);
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(lead.size(), 100u);
    // 192000 / 1000 = 192 bytes for 48000 Hz, 16-bit stereo.
    const LONGLONG packet = f.Format.nAvgBytesPerSec / 1000;
    // The sixth reading is the base line, taken once the start is over. The distance itself may be
    // up to ten packets, since transfers are in flight; what the loop limits is its change.
    const LONGLONG settled = lead[5];
    EXPECT_LE(std::llabs(settled), 10 * packet);
    // Small errors add up over the run: a position that gains 4 bytes at every 10 ms step is 376
    // bytes away from the base line after 94 steps, well past the 192 allowed.
    for (size_t i = 5; i < lead.size(); ++i) {
        ASSERT_LE(std::llabs(lead[i] - settled), packet) << "at " << i * 10 << " ms";
    }
}

// The device produces a ramp, so each sample read must be its predecessor plus one. Reading only
// up to the reported position shows two things at once: nothing is lost or repeated, and the
// position does not run ahead of the data in the buffer.
TEST_F(WaveRTTest, CaptureReadsTheModelsRampInOrderBehindThePosition) {
    StartHeadset();
    PSTREAMENGINE engine = Engine(1);
    ASSERT_EQ(Install(engine, u"MICIn00"), STATUS_SUCCESS);
    model_->SetSignal(kCaptureEndpoint, Signal{Signal::Ramp});
    const WAVEFORMATEXTENSIBLE f = FormatOf(engine, 1, 16, 48000);
    pcmodel::Pin* pin = OpenPin(Open(u"MICIn00Wave"), f);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->AllocateBuffer(f.Format.nAvgBytesPerSec / 20), STATUS_SUCCESS);
    // The size is read back because the allocation may round the request up, and the wrap
    // arithmetic below needs the real length.
    const ULONG size = pin->BufferSize();
    ASSERT_EQ(size % f.Format.nBlockAlign, 0u);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
    std::vector<int16_t> samples;
    ULONG read = 0;
    RunFor(1000ms, [&] {
        KSAUDIO_POSITION p{};
        ASSERT_EQ(pin->GetPosition(&p), STATUS_SUCCESS);
        // Rounded down to a whole 16-bit sample, so that no half sample is read. What is left over
        // is picked up next time.
        const ULONG upTo = static_cast<ULONG>(p.WriteOffset) / 2 * 2;
        // Distance around the buffer since the last read. Equal offsets mean nothing new, so the 5
        // ms polling has to stay well under one buffer length.
        const ULONG bytes = (upTo + size - read) % size;
        std::vector<int16_t> chunk(bytes / 2);
        pin->Read(read, chunk.data(), bytes);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
        read = upTo;
    });
    ASSERT_GE(samples.size(), 48000u * 90 / 100);
    for (size_t i = 1; i < samples.size(); ++i) {
        // The sum is cut back to 16 bits so that the step from 32767 to -32768, where the ramp
        // wraps, counts as consecutive.
        ASSERT_EQ(static_cast<int16_t>(samples[i - 1] + 1), samples[i]) << "sample " << i;
    }
}

// Polls every millisecond for a second, so that two notifications 25 ms apart cannot fall into one
// poll. Each signal is checked against the packet count and against the bytes the position has
// passed.
TEST_F(WaveRTTest, NotificationsComeAtTheBuffersHalvesAndPacketsCount) {
    StartHeadset();
    const WAVEFORMATEXTENSIBLE f = FormatOf(Engine(0), 2, 16, 48000);
    pcmodel::Pin* pin = SpeakerPin(f);
    ASSERT_NE(pin, nullptr);
    // Exactly the size asked for, without rounding to pages, so each half is 4800 bytes.
    ASSERT_EQ(pin->BufferSize(), 9600u);
    ASSERT_EQ(pin->RegisterNotification(), STATUS_SUCCESS);
    RenderWriter writer{f};
    writer.Follow(*pin);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    int signals = 0;
    ULONG64 lastPacketCount = 0;
    RunFor(1000ms, [&] {
        writer.Follow(*pin);
        // A wait of 0 only looks, and a successful one uses the signal up. Otherwise the polls
        // that follow would count the same half again.
        if (pin->WaitNotification(0) == STATUS_SUCCESS) {
            ++signals;
            // Each signal is one more half of the buffer played.
            ULONG packets = 0;
            ASSERT_EQ(pin->GetPacketCount(&packets), STATUS_SUCCESS);
            EXPECT_EQ(packets, lastPacketCount + 1);
            lastPacketCount = packets;
            // The position has to have reached the end of a packet by the time the packet is
            // announced, or the client would overwrite audio not yet played.
            EXPECT_GE(writer.consumed, packets * 4800ull);
        }
    }, 1ms);
    // 25 ms halves: 40 a second (the first one after the URBs in flight).
    EXPECT_GE(signals, 38);
    EXPECT_LE(signals, 40);
    // The next packet to write is one past those played.
    EXPECT_EQ(pin->SetWritePacket(static_cast<ULONG>(lastPacketCount + 2), 0, 0), STATUS_DATA_OVERRUN);
    EXPECT_EQ(pin->SetWritePacket(static_cast<ULONG>(lastPacketCount), 0, 0), STATUS_DATA_LATE_ERROR);
}

// Runs, pauses for 200 ms and runs again with the same writer. Its counters carry on over the
// pause, so position and signal both have to resume exactly where they stopped for the final
// comparison to hold.
TEST_F(WaveRTTest, PauseHoldsThePositionAndResumeGoesOnWithTheSignal) {
    StartHeadset();
    const WAVEFORMATEXTENSIBLE f = FormatOf(Engine(0), 2, 16, 48000);
    pcmodel::Pin* pin = SpeakerPin(f);
    ASSERT_NE(pin, nullptr);
    RenderWriter writer{f};
    writer.Follow(*pin);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    RunFor(300ms, [&] { writer.Follow(*pin); });
    ASSERT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    // Transfers under way at the pause may still finish, so position and frame count are taken
    // only after everything has settled.
    kmodel::RunUntilQuiescent();
    KSAUDIO_POSITION paused{};
    ASSERT_EQ(pin->GetPosition(&paused), STATUS_SUCCESS);
    const size_t framesAtPause = model_->SinkOf(kRenderEndpoint).channels[0].size();
    EXPECT_EQ(model_->CurrentAlternateSetting(1), 0u); // the USB stream is closed
    kmodel::AdvanceTime(200ms);
    KSAUDIO_POSITION still{};
    ASSERT_EQ(pin->GetPosition(&still), STATUS_SUCCESS);
    EXPECT_EQ(still.PlayOffset, paused.PlayOffset);
    EXPECT_EQ(model_->SinkOf(kRenderEndpoint).channels[0].size(), framesAtPause);

    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    RunFor(300ms, [&] { writer.Follow(*pin); });
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    KSAUDIO_POSITION stopped{};
    ASSERT_EQ(pin->GetPosition(&stopped), STATUS_SUCCESS);
    // Unlike pause, stop puts the position back to the start of the buffer.
    EXPECT_EQ(stopped.PlayOffset, 0u);
    // What played after the pause continues the signal where it stopped.
    const UacHeadset::Sink sink = model_->SinkOf(kRenderEndpoint);
    // 300 ms hold 14400 frames. At least 12000 beyond the pause have to arrive, so the comparison
    // below really covers the resumed part.
    ASSERT_GT(sink.channels[0].size(), framesAtPause + 48000 * 25 / 100);
    for (ULONG ch = 0; ch < 2; ++ch) {
        // Compared from the very first frame, so the seam at the pause is checked together with
        // both runs.
        for (size_t i = 0; i < sink.channels[ch].size(); ++i) {
            ASSERT_EQ(sink.channels[ch][i], SampleOf(i, ch, 16)) << "channel " << ch << " frame " << i;
        }
    }
}

// Uses the USB interface's alternate setting as the witness: 1 while the stream is open, 0 when it
// is closed. The states are then read together with position and buffer, first going up without a
// buffer and later with one.
TEST_F(WaveRTTest, StatesStepThroughAcquireAndPauseAndRunNeedsABuffer) {
    StartHeadset();
    ASSERT_EQ(Install(Engine(0), u"SPKOut00"), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE f = FormatOf(Engine(0), 2, 16, 48000);
    pcmodel::Pin* pin = OpenPin(Open(u"SPKOut00Wave"), f);
    ASSERT_NE(pin, nullptr);
    // No buffer: the walk stops at pause with run refused.
    EXPECT_EQ(pin->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pin->State(), KSSTATE_PAUSE);
    EXPECT_EQ(model_->CurrentAlternateSetting(1), 0u);
    ASSERT_EQ(pin->AllocateBuffer(4000), STATUS_SUCCESS);
    EXPECT_EQ(pin->BufferSize(), 4096u); // whole pages, whole frames
    // A pin has one buffer at a time; asking again while it is held is busy, even for the same
    // size.
    EXPECT_EQ(pin->AllocateBuffer(4000), STATUS_DEVICE_BUSY);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(model_->CurrentAlternateSetting(1), 1u);
    kmodel::AdvanceTime(100ms);
    KSAUDIO_POSITION p{};
    ASSERT_EQ(pin->GetPosition(&p), STATUS_SUCCESS);
    EXPECT_NE(p.PlayOffset, 0u);
    EXPECT_EQ(p.PlayOffset % 4, 0u);
    // Down to acquire: the client leaves the USB stream, the position stays until stop.
    ASSERT_EQ(pin->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(model_->CurrentAlternateSetting(1), 0u);
    KSAUDIO_POSITION held{};
    ASSERT_EQ(pin->GetPosition(&held), STATUS_SUCCESS);
    // No time passes between reading p and leaving run, and the transfers that finish afterwards
    // must not move the position either.
    EXPECT_EQ(held.PlayOffset, p.PlayOffset);
    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(pin->GetPosition(&held), STATUS_SUCCESS);
    EXPECT_EQ(held.PlayOffset, 0u);
    // A second pin on the one-instance streaming pin is refused while the first is open.
    pcmodel::Pin* second = OpenPin(filters_.back().get(), f, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(second, nullptr);
    ClosePin(pin);
    // Closing the first pin gives its instance back, so the same open now succeeds.
    EXPECT_NE(OpenPin(filters_.back().get(), f), nullptr);
}

// Edits one good format in many ways and hands it straight to the validator, then repeats some of
// the edits through a real pin create. The table starts with formats that have to pass, so a
// validator that refuses everything fails as well.
TEST_F(WaveRTTest, BadFormatsAreRefusedBeforeAStreamIsMade) {
    StartHeadset();
    PSTREAMENGINE engine = Engine(0);
    const WAVEFORMATEXTENSIBLE good = FormatOf(engine, 2, 16, 48000);
    struct Case {
        const char* name;
        std::function<void(std::vector<BYTE>&)> edit;
        NTSTATUS status;
    };
    // Pointers are worked out again at each use, because an edit may resize or replace the vector
    // and leave an older pointer behind.
    auto wave = [](std::vector<BYTE>& b) { return reinterpret_cast<WAVEFORMATEXTENSIBLE*>(b.data() + sizeof(KSDATAFORMAT)); };
    auto header = [](std::vector<BYTE>& b) { return reinterpret_cast<KSDATAFORMAT*>(b.data()); };
    // Turns the extensible format into a plain WAVEFORMATEX one. The bytes are cut off and the
    // size field set to match, then the tag and cbSize are changed so that the format no longer
    // promises an extension.
    auto plain = [&](std::vector<BYTE>& b) {
        b.resize(sizeof(KSDATAFORMAT_WAVEFORMATEX));
        header(b)->FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
        wave(b)->Format.wFormatTag = WAVE_FORMAT_PCM;
        wave(b)->Format.cbSize = 0;
    };
    const Case cases[] = {
        {"the engine's format", [](std::vector<BYTE>&) {}, STATUS_SUCCESS},
        {"plain PCM", plain, STATUS_SUCCESS},
        {"plain PCM after a DirectSound header",
         [&](std::vector<BYTE>& b) {
             plain(b);
             // The DirectSound layout has 8 more bytes between the KS header and the wave format.
             // They stay zero here, and the wave format is found 8 bytes further on.
             std::vector<BYTE> moved(sizeof(KSDATAFORMAT) + 8 + sizeof(WAVEFORMATEX));
             std::memcpy(moved.data(), b.data(), sizeof(KSDATAFORMAT));
             std::memcpy(moved.data() + sizeof(KSDATAFORMAT) + 8, b.data() + sizeof(KSDATAFORMAT), sizeof(WAVEFORMATEX));
             b = moved;
             header(b)->FormatSize = static_cast<ULONG>(b.size());
         },
         STATUS_SUCCESS},
        {"shorter than a wave format", [&](std::vector<BYTE>& b) { b.resize(81); header(b)->FormatSize = 81; },
         STATUS_INVALID_PARAMETER},
        {"a size of no layout", [&](std::vector<BYTE>& b) { b.resize(96); header(b)->FormatSize = 96; },
         STATUS_INVALID_PARAMETER},
        {"not audio", [&](std::vector<BYTE>& b) { header(b)->MajorFormat = KSDATAFORMAT_SUBTYPE_PCM; },
         STATUS_INVALID_PARAMETER},
        {"82 bytes tagged extensible",
         [&](std::vector<BYTE>& b) { b.resize(82); header(b)->FormatSize = 82; }, STATUS_INVALID_PARAMETER},
        {"extensible with cbSize 0", [&](std::vector<BYTE>& b) { wave(b)->Format.cbSize = 0; }, STATUS_INVALID_PARAMETER},
        {"cbSize past the format", [&](std::vector<BYTE>& b) { wave(b)->Format.cbSize = 200; }, STATUS_INVALID_PARAMETER},
        {"no channels", [&](std::vector<BYTE>& b) { wave(b)->Format.nChannels = 0; wave(b)->Format.nBlockAlign = 0; },
         STATUS_INVALID_PARAMETER},
        {"no bits", [&](std::vector<BYTE>& b) { wave(b)->Format.wBitsPerSample = 0; wave(b)->Format.nBlockAlign = 0; },
         STATUS_INVALID_PARAMETER},
        {"no rate", [&](std::vector<BYTE>& b) { wave(b)->Format.nSamplesPerSec = 0; wave(b)->Format.nAvgBytesPerSec = 0; },
         STATUS_INVALID_PARAMETER},
        {"block align off", [&](std::vector<BYTE>& b) { wave(b)->Format.nBlockAlign = 3; }, STATUS_INVALID_PARAMETER},
        {"byte rate off", [&](std::vector<BYTE>& b) { wave(b)->Format.nAvgBytesPerSec += 4; }, STATUS_INVALID_PARAMETER},
        {"valid bits above the container", [&](std::vector<BYTE>& b) { wave(b)->Samples.wValidBitsPerSample = 20; },
         STATUS_INVALID_PARAMETER},
        {"a rate the engine lacks",
         [&](std::vector<BYTE>& b) {
             // Rate and byte rate are changed together, 96000 * 4 = 384000, so the format is
             // consistent in itself and only the comparison with the engine's formats can refuse
             // it.
             wave(b)->Format.nSamplesPerSec = 96000;
             wave(b)->Format.nAvgBytesPerSec = 96000 * 4;
         },
         STATUS_INVALID_PARAMETER},
        {"six channels",
         [&](std::vector<BYTE>& b) {
             *wave(b) = Pcm(6, 16, 48000);
         },
         STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> bytes = DataFormat(good);
        c.edit(bytes);
        // An exactly-sized copy, so that a read past the format is seen.
        std::vector<BYTE> exact(bytes);
        WaveRTFormat out{};
        EXPECT_EQ(ValidateDataFormat(reinterpret_cast<PKSDATAFORMAT>(exact.data()), engine, &out), c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(out.wave.Format.nAvgBytesPerSec, good.Format.nAvgBytesPerSec);
        }
    }

    // Attribute lists: only the signal-processing mode is accepted.
    static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) % 8 == 0); // the list follows at once
    // Lays the attribute list and its one attribute directly behind the format, the place where
    // the KSDATAFORMAT_ATTRIBUTES flag says they are.
    struct Attributed {
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE format;
        KSMULTIPLE_ITEM list;
        KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE mode;
    };
    Attributed a{};
    std::memcpy(&a.format, DataFormat(good).data(), sizeof(a.format));
    a.format.DataFormat.Flags = KSDATAFORMAT_ATTRIBUTES;
    // The list's size counts its own 8-byte header as well as the attributes that follow.
    a.list = {sizeof(KSMULTIPLE_ITEM) + sizeof(a.mode), 1};
    a.mode.AttributeHeader = {sizeof(a.mode), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE};
    a.mode.SignalProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
    WaveRTFormat out{};
    EXPECT_EQ(ValidateDataFormat(&a.format.DataFormat, engine, &out), STATUS_SUCCESS);
    // The size now covers just the attribute header and leaves no room for the mode GUID, so the
    // attribute is malformed although its id is known.
    a.mode.AttributeHeader.Size = sizeof(KSATTRIBUTE);
    EXPECT_EQ(ValidateDataFormat(&a.format.DataFormat, engine, &out), STATUS_INVALID_PARAMETER);
    // Well formed but with an id that is not the processing mode: not supported, rather than
    // invalid.
    a.mode.AttributeHeader = {sizeof(a.mode), 0, KSDATAFORMAT_SUBTYPE_PCM};
    EXPECT_EQ(ValidateDataFormat(&a.format.DataFormat, engine, &out), STATUS_NOT_SUPPORTED);
    // Less than the list's own 8-byte header. The attribute still has the unknown id, so the
    // change of status shows that the list's size is checked before its attributes are looked at.
    a.list.Size = 4;
    EXPECT_EQ(ValidateDataFormat(&a.format.DataFormat, engine, &out), STATUS_INVALID_PARAMETER);

    // Through a pin create, extensible and plain: refused, and the pin can be made right after
    // with a good format.
    ASSERT_EQ(Install(engine, u"SPKOut00"), STATUS_SUCCESS);
    pcmodel::Filter* filter = Open(u"SPKOut00Wave");
    // The true values are a block align of 4 and a byte rate of 192000. Each is tried both too low
    // and too high.
    const std::function<void(std::vector<BYTE>&)> inconsistent[] = {
        [&](std::vector<BYTE>& b) { wave(b)->Format.nBlockAlign = 3; },
        [&](std::vector<BYTE>& b) { wave(b)->Format.nBlockAlign = 8; },
        [&](std::vector<BYTE>& b) { wave(b)->Format.nAvgBytesPerSec += 4; },
        [&](std::vector<BYTE>& b) { wave(b)->Format.nAvgBytesPerSec = 48000 * 2; },
    };
    for (bool extensible : {true, false}) {
        for (size_t i = 0; i < std::size(inconsistent); ++i) {
            SCOPED_TRACE(std::string(extensible ? "extensible" : "plain") + " inconsistency " + std::to_string(i));
            std::vector<BYTE> bytes = DataFormat(good);
            if (!extensible) {
                plain(bytes);
            }
            inconsistent[i](bytes);
            NTSTATUS status = STATUS_SUCCESS;
            auto pin = filter->OpenPin(0, reinterpret_cast<const KSDATAFORMAT*>(bytes.data()), &status,
                                       static_cast<ULONG>(bytes.size()));
            EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
            EXPECT_FALSE(pin);
        }
    }
    std::vector<BYTE> plainGood = DataFormat(good);
    plain(plainGood);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto pin = filter->OpenPin(0, reinterpret_cast<const KSDATAFORMAT*>(plainGood.data()), &status,
                               static_cast<ULONG>(plainGood.size()));
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(pin);
    // Closed by hand because this pin is not in pins_, and the streaming pin has a single instance
    // for the open that follows.
    pin.reset();
    EXPECT_NE(OpenPin(filter, good), nullptr);
}

// Tries the two ways to allocate with sizes at and beyond their limits on a format whose 6-byte
// frame does not divide a page. Closing the pin after each round has to give back what the port
// allocated for the stream.
TEST_F(WaveRTTest, BuffersAreBoundedAlignedAndGiveBack) {
    StartHeadset();
    ASSERT_EQ(Install(Engine(0), u"SPKOut00"), STATUS_SUCCESS);
    pcmodel::Filter* filter = Open(u"SPKOut00Wave");
    // 24-bit stereo: six-byte frames.
    const WAVEFORMATEXTENSIBLE f = FormatOf(Engine(0), 2, 24, 48000);
    ASSERT_EQ(f.Format.nBlockAlign, 6u);
    pcmodel::Pin* pin = OpenPin(filter, f);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->AllocateBuffer(0), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(pin->AllocateBuffer(1), STATUS_SUCCESS);
    EXPECT_EQ(pin->BufferSize(), 4098u); // a page, then whole frames
    ClosePin(pin);
    EXPECT_EQ(kmodel::PoolLiveBlocks(kPortStreamTag), 0u) << kmodel::PoolLeakReport();

    pin = OpenPin(filter, f);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->AllocateBufferWithNotification(0, 9600), STATUS_INVALID_PARAMETER);
    // Five bytes are less than one 6-byte frame, so nothing is left after rounding to frames.
    EXPECT_EQ(pin->AllocateBufferWithNotification(2, 5), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pin->AllocateBufferWithNotification(4, 18), STATUS_INVALID_PARAMETER); // not a frame per packet
    // An enormous request is cut to the limit and succeeds. The result still has to divide by 12,
    // two packets of whole 6-byte frames.
    ASSERT_EQ(pin->AllocateBufferWithNotification(2, 0xFFFFFFF0u), STATUS_SUCCESS);
    EXPECT_LE(pin->BufferSize(), kWaveRTMaxBufferBytes);
    EXPECT_EQ(pin->BufferSize() % 12, 0u);
    ClosePin(pin);
    EXPECT_EQ(kmodel::PoolLiveBlocks(kPortStreamTag), 0u) << kmodel::PoolLeakReport();
}

// Unplugs the device under a running stream, removes the subdevice and closes the pin last. The
// client may go on calling its pin in between, so the stream has to keep alive what it uses until
// that close.
TEST_F(WaveRTTest, SurpriseRemovalWhileRunningFreesEverythingWhenThePinCloses) {
    StartHeadset();
    PSTREAMENGINE engine = Engine(0);
    const WAVEFORMATEXTENSIBLE f = FormatOf(engine, 2, 16, 48000);
    pcmodel::Pin* pin = SpeakerPin(f);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->RegisterNotification(), STATUS_SUCCESS);
    RenderWriter writer{f};
    writer.Follow(*pin);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    RunFor(100ms, [&] { writer.Follow(*pin); });

    bus_->Unplug();
    // The writer goes on asking for the position with the device gone, and each query has to
    // succeed.
    RunFor(200ms, [&] { writer.Follow(*pin); });
    // The adapter removes the subdevice while the client still holds its pin.
    EXPECT_EQ(engine->RemoveWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    EXPECT_EQ(FindFilter(pcmodel::Filters(), u"SPKOut00Wave"), nullptr);
    // The filter is no longer registered, but the open pin still holds the miniport; that is why
    // its memory is not free yet.
    EXPECT_GT(kmodel::PoolLiveBlocks(kWaveRTMiniportTag), 0u);
    KSAUDIO_POSITION p{};
    EXPECT_EQ(pin->GetPosition(&p), STATUS_SUCCESS);
    // Closing the pin walks it back to stop and frees buffer, events, stream and miniport.
    filters_.clear();
    ClosePin(pin);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(kmodel::PoolLiveBlocks(kWaveRTMiniportTag), 0u) << kmodel::PoolLeakReport();
    EXPECT_EQ(kmodel::PoolLiveBlocks(kWaveRTEventTag), 0u) << kmodel::PoolLeakReport();
    EXPECT_EQ(kmodel::PoolLiveBlocks(kPortStreamTag), 0u) << kmodel::PoolLeakReport();
}

TEST_F(WaveRTTest, TheSubdevicesFollowTheHeadphoneJack) {
    ready::ReadyDevice d = ready::Uac1StereoHeadset();
    // A detectable stereo jack on the headphone terminal, unplugged at start.
    d.personality.terminals[3].jacks = {{0x3, 0x00014000 | 1u << 24 | 1u << 28}};
    // No channel of the jack is connected when the driver starts.
    d.personality.terminals[3].connectedMask = 0x0;
    StartHeadset(d);
    PSTREAMENGINE render = Engine(0);
    // With nothing plugged in the update succeeds without making a filter. A successful install
    // therefore does not prove that the filter exists.
    ASSERT_EQ(Install(render, u"SPKOut00"), STATUS_SUCCESS);
    EXPECT_EQ(FindFilter(pcmodel::Filters(), u"SPKOut00Wave"), nullptr);
    EXPECT_EQ(kmodel::PoolLiveBlocks(kWaveRTMiniportTag), 0u);

    // On the device's report the HAL thread has the terminal and its linked node re-read the jacks.
    auto* terminal = UsbUnit<CUACOutputTerminal>(3);
    PUNIT sink = LinkedNode(3, kNodeKindSinkTerminal);
    ULONG node = 0;
    // Order matters: the model's jack changes first, the terminal and its node read it again, and
    // only then does the update act on the new state.
    ASSERT_TRUE(model_->SetJackConnection(3, 0x3));
    ASSERT_EQ(terminal->OnInterrupt(0, 0, &node), STATUS_SUCCESS);
    ASSERT_EQ(sink->ReadBackValues(), STATUS_SUCCESS);
    ASSERT_EQ(render->UpdateWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    EXPECT_NE(FindFilter(pcmodel::Filters(), u"SPKOut00Wave"), nullptr);
    EXPECT_EQ(pcmodel::PhysicalConnections().size(), 1u);

    ASSERT_TRUE(model_->SetJackConnection(3, 0x0));
    ASSERT_EQ(terminal->OnInterrupt(0, 0, &node), STATUS_SUCCESS);
    ASSERT_EQ(sink->ReadBackValues(), STATUS_SUCCESS);
    // The same update call that made the filter now takes it away; no separate removal is needed.
    ASSERT_EQ(render->UpdateWaveSubdevice(fdo_, nullptr, Device()), STATUS_SUCCESS);
    EXPECT_EQ(FindFilter(pcmodel::Filters(), u"SPKOut00Wave"), nullptr);
    EXPECT_TRUE(pcmodel::PhysicalConnections().empty());
    EXPECT_EQ(kmodel::PoolLiveBlocks(kWaveRTMiniportTag), 0u) << kmodel::PoolLeakReport();
}

// Opens a second client on the engine's stream at another rate and watches the first pin. Its
// position has to go on at 44100 Hz while the hardware runs at 48000, and its notifications have
// to wait until its own format is back.
TEST_F(WaveRTTest, AnotherClientsFormatMovesThePositionAtTheStreamsOwnRate) {
    StartHeadset();
    PSTREAMENGINE engine = Engine(0);
    const WAVEFORMATEXTENSIBLE f = FormatOf(engine, 2, 16, 44100);
    pcmodel::Pin* pin = SpeakerPin(f, 17640); // 100 ms
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->RegisterNotification(), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    kmodel::AdvanceTime(100ms);

    // A client with a higher key takes the hardware at 48 kHz.
    PUSBSTREAM usb = nullptr;
    ASSERT_EQ(engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&usb)), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE other = FormatOf(engine, 2, 16, 48000);
    StreamClientRecord* record = nullptr;
    // Answers requests for render data, and just those under its own key, with zeros in the buffer
    // the message names.
    auto silent = [](PVOID, PVOID message, PVOID) {
        auto* m = static_cast<StreamMessage*>(message);
        if (m->code == kStreamMessageRenderData && m->record->key == kStreamClientAsio) {
            std::memset(reinterpret_cast<void*>(m->value1), 0, m->value2);
        }
    };
    ASSERT_EQ(usb->RegisterClient(kStreamClientAsio, &other, 10, 2, silent, nullptr, &record), STATUS_SUCCESS);
    ULONG ms = 0, frame = 0;
    ASSERT_EQ(usb->OpenClient(record->registration, &ms, &frame), STATUS_SUCCESS);
    // Starts a few frames after the one OpenClient returned, so the start still lies ahead.
    ASSERT_EQ(usb->StartClient(record->registration, frame + 5, &ms, nullptr), STATUS_SUCCESS);
    // Leaves time for the change of format to finish. The wait after it takes away a notification
    // left from before, so the timeout expected at the end speaks for the other client's time
    // alone.
    kmodel::AdvanceTime(50ms);
    (void)pin->WaitNotification(0);
    KSAUDIO_POSITION before{}, after{};
    ASSERT_EQ(pin->GetPosition(&before), STATUS_SUCCESS);
    // 1920-byte transfers of the other format carry 10 ms: this stream moves 176.4 bytes a
    // millisecond of them, and no notification is due for them.
    ULONG moved = 0;
    for (int i = 0; i < 20; ++i) {
        kmodel::AdvanceTime(5ms);
        ASSERT_EQ(pin->GetPosition(&after), STATUS_SUCCESS);
        // Taken in steps of 5 ms on a 100 ms buffer, so the position cannot go round unnoticed
        // between two readings.
        moved += static_cast<ULONG>((after.PlayOffset + 17640 - before.PlayOffset) % 17640);
        before = after;
    }
    // Twenty steps of 5 ms make 100 ms, which is 17640 bytes at 44100 Hz in 16-bit stereo, with a
    // tenth allowed on either side.
    EXPECT_GE(moved, 17640u - 1764);
    EXPECT_LE(moved, 17640u + 1764);
    // 882 bytes are 5 ms at 176.4 bytes a millisecond, the shortest time that comes to whole
    // frames and whole milliseconds here. Rounding at each transfer would leave a remainder.
    EXPECT_EQ(moved % 882, 0u) << moved;
    EXPECT_EQ(pin->WaitNotification(0), STATUS_TIMEOUT);

    // Back to this stream's own transfers: notifications again.
    ASSERT_EQ(usb->StopClient(record->registration, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(usb->CloseClient(record->registration), STATUS_SUCCESS);
    ASSERT_EQ(usb->UnregisterClient(record->registration), STATUS_SUCCESS);
    usb->Release();
    kmodel::AdvanceTime(200ms);
    EXPECT_EQ(pin->WaitNotification(0), STATUS_SUCCESS);
}

TEST_F(WaveRTTest, AnEndOfStreamPacketStopsThePositionAtItsEnd) {
    StartHeadset();
    const WAVEFORMATEXTENSIBLE f = FormatOf(Engine(0), 2, 16, 48000);
    pcmodel::Pin* pin = SpeakerPin(f);
    ASSERT_NE(pin, nullptr);
    // Starts at a value the driver would not report, so the 0 checked below must have been written
    // by the call.
    ULONG packets = 99;
    ASSERT_EQ(pin->GetPacketCount(&packets), STATUS_SUCCESS);
    EXPECT_EQ(packets, 0u);
    // Paused, the next packet is the one the count names.
    EXPECT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(pin->SetWritePacket(1, 0, 0), STATUS_DATA_OVERRUN);
    EXPECT_EQ(pin->SetWritePacket(0, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // Runs until packet 0 has been played. Packet 1 is then playing and packet 2, in the first
    // half again, is the next to write.
    while (packets == 0) {
        kmodel::AdvanceTime(1ms);
        ASSERT_EQ(pin->GetPacketCount(&packets), STATUS_SUCCESS);
    }
    // Packet 2 (the first half again) ends the stream at its start.
    EXPECT_EQ(pin->SetWritePacket(2, kWritePacketEndOfStream, 4801), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(pin->SetWritePacket(2, kWritePacketEndOfStream, 0), STATUS_SUCCESS);
    EXPECT_NE(Log().find("m_bEoSReceived \n"), std::string::npos);
    // Once the end has been announced, no further packet is taken, not even the same number.
    EXPECT_EQ(pin->SetWritePacket(2, 0, 0), STATUS_INVALID_DEVICE_STATE);
    kmodel::AdvanceTime(200ms);
    KSAUDIO_POSITION p{};
    ASSERT_EQ(pin->GetPosition(&p), STATUS_SUCCESS);
    // The last packet has length 0, so the stream ends after packet 1, at byte 9600, which is
    // offset 0 of the 9600-byte buffer. The second look 50 ms later tells a position that stands
    // still from one just passing.
    EXPECT_EQ(p.PlayOffset, 0u);
    kmodel::AdvanceTime(50ms);
    ASSERT_EQ(pin->GetPosition(&p), STATUS_SUCCESS);
    EXPECT_EQ(p.PlayOffset, 0u);
    ULONG after = 0;
    ASSERT_EQ(pin->GetPacketCount(&after), STATUS_SUCCESS);
    EXPECT_EQ(after, packets); // no packet counts once the stream has ended
}

// Follows capture packets through their states: invalid before run, not ready until a packet is
// complete, and not ready again once it has been read.
TEST_F(WaveRTTest, CapturePacketsAreReadOnceEach) {
    StartHeadset();
    PSTREAMENGINE engine = Engine(1);
    ASSERT_EQ(Install(engine, u"MICIn00"), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE f = FormatOf(engine, 1, 16, 48000);
    pcmodel::Pin* pin = OpenPin(Open(u"MICIn00Wave"), f);
    ASSERT_NE(pin, nullptr);
    // Mono 16-bit at 48000 Hz is 96 bytes a millisecond, so each of the two packets is 2400 bytes
    // or 25 ms.
    ASSERT_EQ(pin->AllocateBufferWithNotification(2, 4800), STATUS_SUCCESS); // 50 ms
    ASSERT_EQ(pin->RegisterNotification(), STATUS_SUCCESS);
    ULONG number = 0;
    // flags and more start with the opposite of what is expected, so a call that left them alone
    // would fail.
    DWORD flags = 1;
    ULONG64 counter = 0;
    BOOL more = TRUE;
    EXPECT_EQ(pin->GetReadPacket(&number, &flags, &counter, &more), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(pin->GetReadPacket(&number, &flags, &counter, &more), STATUS_DEVICE_NOT_READY);
    ASSERT_EQ(pin->WaitNotification(1000000), STATUS_SUCCESS); // 100 ms at most
    ASSERT_EQ(pin->GetReadPacket(&number, &flags, &counter, &more), STATUS_SUCCESS);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(more);
    // The packet began 25 ms of audio (and what has come since) before now.
    LARGE_INTEGER frequency{};
    const LONGLONG now = KeQueryPerformanceCounter(&frequency).QuadPart;
    // The counter belongs to the packet's first sample, not to the moment it became ready, so it
    // lies at least a whole packet back. The bound of 60 ms below leaves room for transfer delay
    // and polling.
    EXPECT_LE(static_cast<LONGLONG>(counter), now - frequency.QuadPart * 25 / 1000);
    EXPECT_GE(static_cast<LONGLONG>(counter), now - frequency.QuadPart * 60 / 1000);
    EXPECT_EQ(pin->GetReadPacket(&number, &flags, &counter, &more), STATUS_DEVICE_NOT_READY);
    ASSERT_EQ(pin->WaitNotification(1000000), STATUS_SUCCESS);
    ASSERT_EQ(pin->GetReadPacket(&number, &flags, &counter, &more), STATUS_SUCCESS);
    EXPECT_EQ(number, 1u);
}

// The settings another configuration of the device instance left, a pin type saved under every
// unit index: the streaming terminals keep their one pin type, so every engine still finds its
// terminal and gets its filter.
TEST_F(WaveRTTest, PinTypesSavedByAnotherConfigurationLeaveEveryEngineItsFilter) {
    const std::pair<const char*, ready::ReadyDevice> devices[] = {
        {"UAC 1.0 headset", ready::Uac1StereoHeadset()},
        {"UAC 2.0 headset", ready::Uac2HighSpeedHeadset()},
        {"K7T4", ready::WithChip(ready::JackOutputsHeadset20(), ready::FindChipPersonality("K7T4"))},
    };
    for (const auto& [what, d] : devices) {
        SCOPED_TRACE(what);
        StartHeadset(d, [this] {
            // Writes UACUnit01 to UACUnit99, with a leading zero below 10. It runs before the
            // driver starts, so the values are in place when the driver does.
            for (int index = 1; index < 100; ++index) {
                std::u16string name = u"UACUnit";
                name += static_cast<char16_t>(u'0' + index / 10);
                name += static_cast<char16_t>(u'0' + index % 10);
                ASSERT_TRUE(kmodel::RegistrySetDword(SettingsPath(), name, 2));
            }
        });
        // An ASSERT that failed in StartHeadset has only left the helper, and the rest of the loop
        // would work on a device that did not start.
        if (HasFatalFailure()) {
            return;
        }
        for (ULONG type : {0u, 1u}) {
            const std::u16string name = type == 0 ? u"Out" : u"In";
            ASSERT_EQ(Install(Engine(type), name.c_str()), STATUS_SUCCESS) << Log();
            EXPECT_NE(FindFilter(pcmodel::Filters(), name + u"Wave"), nullptr);
        }
        // Uninstall needs the device, so it comes before Close. Both are needed before the next
        // device is plugged in.
        Uninstall();
        Close();
    }
}

TEST_F(WaveRTTest, EveryEngineOfTheRealSetsGetsItsFilter) {
    for (const ready::RealDevice& real : ready::RealDevices()) {
        // Finding the prefix at position 0 means the name starts with it; sets of other kinds are
        // passed over.
        if (std::string(real.file).rfind("uac1-", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(real.file);
        StartHeadset({LoadRealSet(real.file), {}, real.speed});
        ULONG installed = 0;
        for (ULONG i = 0; i < device_->GetStreamEngineCount(); ++i) {
            PSTREAMENGINE engine = nullptr;
            ASSERT_EQ(device_->GetStreamEngine(i, &engine), STATUS_SUCCESS);
            // The engine's index makes the names differ when a device has several engines of one
            // type, since a name already taken fails the install.
            const std::u16string name = (engine->GetEngineType() == 0 ? u"Out" : u"In") + std::u16string(1, u'0' + i);
            ASSERT_EQ(Install(engine, name.c_str()), STATUS_SUCCESS) << Log();
            // Counted instead of demanded, because an install can succeed without a filter when
            // nothing is plugged into its jack. Each filter that does exist must have its one
            // connection, and at least one has to exist.
            installed += FindFilter(pcmodel::Filters(), name + u"Wave") != nullptr ? 1 : 0;
        }
        EXPECT_GT(installed, 0u);
        EXPECT_EQ(pcmodel::PhysicalConnections().size(), installed);
        Uninstall();
        Close();
    }
}

namespace {

// A UAC 2.0 clock's frequency written with SET CUR.
bool IsClockRateWrite(const SetupPacket& s, const usbsim::UacHeadset& model) {
    // 0x21 is a class request to an interface in the host-to-device direction, so reads do not
    // match. The high byte of wValue selects the sampling frequency control, and the high byte of
    // wIndex is the entity, which must be one of the model's clocks.
    return s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0100 &&
           model.ClockRate(static_cast<UCHAR>(s.wIndex >> 8)).has_value();
}

} // namespace

// The stream programs the clock at every open: a refused rate write fails the run that opens the
// stream and the format set that opens it again, and the running stream, its format and the
// device's clock stay as they were.
TEST_F(WaveRTTest, ARefusedUac20ClockWriteFailsTheOpenAndTheFormatChange) {
    bool refuse = false;
    ready::ReadyDevice d = ready::Uac2HighSpeedHeadset();
    // Stalls clock writes while the test asks for it. An empty answer leaves the request to the
    // model, so all other traffic goes on as usual.
    d.personality.hook = [this, &refuse](const SetupPacket& s, std::vector<UCHAR>&) -> std::optional<USBD_STATUS> {
        if (refuse && IsClockRateWrite(s, *model_)) {
            return USBD_STATUS_STALL_PID;
        }
        return std::nullopt;
    };
    StartHeadset(d);
    PSTREAMENGINE engine = Engine(0);
    // Collects the different rates at 16-bit stereo from the engine itself. The first two then
    // differ in nothing but the rate, so changing between them has to write the clock.
    std::vector<ULONG> rates;
    for (const WAVEFORMATEXTENSIBLE& f : Formats(engine)) {
        if (f.Format.nChannels == 2 && f.Samples.wValidBitsPerSample == 16 &&
            std::find(rates.begin(), rates.end(), f.Format.nSamplesPerSec) == rates.end()) {
            rates.push_back(f.Format.nSamplesPerSec);
        }
    }
    ASSERT_GE(rates.size(), 2u);
    const WAVEFORMATEXTENSIBLE first = FormatOf(engine, 2, 16, rates[0]);
    const WAVEFORMATEXTENSIBLE second = FormatOf(engine, 2, 16, rates[1]);
    pcmodel::Pin* pin = SpeakerPin(first, first.Format.nAvgBytesPerSec / 10);
    ASSERT_NE(pin, nullptr);

    refuse = true;
    EXPECT_NE(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
    EXPECT_NE(pin->State(), KSSTATE_RUN);
    refuse = false;
    // The same pin runs as soon as the device accepts the write, so the refused attempt has left
    // nothing open or half set.
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS) << Log();
    std::optional<UCHAR> clock;
    // The clock's id is not known here, so the first entity whose rate equals the running stream's
    // is taken. The counter is an int, because a UCHAR could not reach the end of the range.
    for (int id = 1; id < 256 && !clock; ++id) {
        if (model_->ClockRate(static_cast<UCHAR>(id)) == std::optional<ULONG>(rates[0])) {
            clock = static_cast<UCHAR>(id);
        }
    }
    ASSERT_TRUE(clock.has_value()) << "no clock at " << rates[0] << " Hz";

    refuse = true;
    const std::vector<BYTE> format = DataFormat(second);
    EXPECT_NE(pin->SetFormat(format.data(), static_cast<ULONG>(format.size())), STATUS_SUCCESS) << Log();
    refuse = false;
    std::vector<BYTE> now;
    ASSERT_EQ(pin->GetFormat(&now), STATUS_SUCCESS);
    // The whole format block is compared, so the pin still reports the old format and not a
    // mixture of both.
    EXPECT_EQ(now, DataFormat(first));
    EXPECT_EQ(model_->ClockRate(*clock), std::optional<ULONG>(rates[0]));
    EXPECT_EQ(pin->State(), KSSTATE_RUN);
    KSAUDIO_POSITION before{}, after{};
    ASSERT_EQ(pin->GetPosition(&before), STATUS_SUCCESS);
    // 20 ms is a fifth of the 100 ms buffer, so a moving position cannot have come round to the
    // same offset.
    kmodel::AdvanceTime(20ms);
    ASSERT_EQ(pin->GetPosition(&after), STATUS_SUCCESS);
    EXPECT_NE(after.PlayOffset, before.PlayOffset); // still running
}
