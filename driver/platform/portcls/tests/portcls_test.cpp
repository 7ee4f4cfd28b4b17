/*
 * Builds a small adapter on port class and drives it as a client would, through pcmodel and
 * kmodel. StartDevice registers a topology filter and a WaveRT filter, connects them and registers
 * power management; the fixture does this before each PortClsTest and removes the device
 * afterwards. Requests enter as IRPs through the driver's hooks, go on to PcDispatchIrp and end in
 * the handlers, miniports and streams. Those report through globals and static members, so a test
 * that switches one of them puts it back. The tests outside the fixture need no device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio_engine.h"
#include "ntddk.h"

namespace {

// ---- a small adapter: one topology filter with a volume node, one WaveRT render filter ----

LONG g_volume = 0;
// The last state the topology miniport was told. The fixture leaves it alone, so a test sends
// power before it reads this.
POWER_STATE g_notified{};
// Holds a counted reference from the first topology port's QueryInterface. Null means no port has
// supplied it yet; TearDown releases it and sets it back to null.
PPORTEVENTS g_topologyEvents = nullptr;

// Serves the volume item's three verbs on g_volume. Setting also raises the control-change event,
// which is how the event tests get their signal.
NTSTATUS VolumeHandler(PPCPROPERTY_REQUEST request) {
    // Comes first because the answer is a description, not a LONG, and needs no channel: the size
    // checks further down would be the wrong ones for it.
    if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
        // A size query. STATUS_BUFFER_OVERFLOW is a warning, not an error, so the needed size
        // still gets back to the client.
        if (request->ValueSize == 0) {
            request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
            return STATUS_BUFFER_OVERFLOW;
        }
        if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION))
            return STATUS_BUFFER_TOO_SMALL;
        // No member lists follow, so the description's own size is the whole answer and the list
        // count is 0.
        auto* d = static_cast<KSPROPERTY_DESCRIPTION*>(request->Value);
        *d = {KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT,
              sizeof(KSPROPERTY_DESCRIPTION),
              {KSPROPTYPESETID_General, VT_I4, 0},
              0,
              0};
        request->ValueSize = sizeof(*d);
        return STATUS_SUCCESS;
    }
    // The instance is the LONG channel behind the node property. A request of just
    // sizeof(KSNODEPROPERTY) has none and ends here, as does a 2-byte value.
    if (request->InstanceSize < sizeof(LONG) || request->ValueSize < sizeof(LONG))
        return STATUS_BUFFER_TOO_SMALL;
    if (request->Verb & KSPROPERTY_TYPE_GET)
        *static_cast<LONG*>(request->Value) = g_volume;
    else {
        g_volume = *static_cast<LONG*>(request->Value);
        // A local copy, because GenerateEventList takes a pointer to a GUID that is not const.
        GUID set = KSEVENTSETID_AudioControlChange;
        // Raised after g_volume is stored, so a client that reads the level on the signal gets the
        // new one. PinEvent is FALSE, which makes the pin number irrelevant; the node is the one
        // the request named.
        g_topologyEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            request->Node);
    }
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

// Counts PCEVENT_VERB_REMOVE calls, so a test can see that dropping an enabled event reaches the
// handler once.
int g_eventRemoves = 0;

// On ADD the entry goes into the port's event list. REMOVE is only counted: the handler does not
// unlink the entry itself.
NTSTATUS ControlChangeHandler(PPCEVENT_REQUEST request) {
    if (request->Verb == PCEVENT_VERB_ADD)
        g_topologyEvents->AddEventToEventList(request->EventEntry);
    if (request->Verb == PCEVENT_VERB_REMOVE)
        ++g_eventRemoves;
    return STATUS_SUCCESS;
}

// Stands behind the mute item, which allows GET alone. It answers with an empty value; a SET is
// expected to be refused before it gets here.
NTSTATUS GetOnlyHandler(PPCPROPERTY_REQUEST request) {
    request->ValueSize = 0;
    return STATUS_SUCCESS;
}

// Volume takes all three verbs and mute only GET, which gives the tests an item that exists but
// refuses a verb.
const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, VolumeHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, PCPROPERTY_ITEM_FLAG_GET, GetOnlyHandler},
};
const PCEVENT_ITEM kVolumeEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_ONESHOT, ControlChangeHandler},
};
// The counts 2 and 1 are written by hand and must follow the lengths of the two arrays above.
const PCAUTOMATION_TABLE kVolumeTable = {sizeof(PCPROPERTY_ITEM), 2, kVolumeProperties, 0, 0, nullptr,
                                         sizeof(PCEVENT_ITEM),    1, kVolumeEvents,     0};

// Allows up to 2 channels, 16 bits and 48000 Hz only. Not const: one test widens it for a while,
// and the stream pin's table points at it, so the change shows without a new registration.
KSDATARANGE_AUDIO kPcmRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                 KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                               2,
                               16,
                               16,
                               48000,
                               48000};
PKSDATARANGE kRanges[] = {&kPcmRange.DataRange};
// A range for pins that carry no client data: it ends at the KSDATARANGE and names no wave format.
KSDATARANGE kBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                             KSDATAFORMAT_SPECIFIER_NONE}};
PKSDATARANGE kBridgeRanges[] = {&kBridgeRange};

// Makes a pin that stands for a fixed connection. KSPIN_COMMUNICATION_NONE says no client can open
// it, and the instance limits stay 0 from the empty initialiser.
PCPIN_DESCRIPTOR BridgePin(KSPIN_DATAFLOW flow, const GUID* category) {
    PCPIN_DESCRIPTOR pin{};
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = kBridgeRanges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    pin.KsPinDescriptor.Category = category;
    return pin;
}

// Pin 0 receives the wave filter's output and pin 1 leaves towards the headphones. The headphones
// category is what gives pin 1 a name in the topology walk.
const PCPIN_DESCRIPTOR kTopologyPins[] = {BridgePin(KSPIN_DATAFLOW_IN, &KSCATEGORY_AUDIO),
                                          BridgePin(KSPIN_DATAFLOW_OUT, &KSNODETYPE_HEADPHONES)};
// The node has no name GUID, so its name has to come from KSNODETYPE_VOLUME.
const PCNODE_DESCRIPTOR kTopologyNodes[] = {{0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr}};
// The path is filter pin 0, node 0 in at its pin 1, node 0 out at its pin 0, filter pin 1.
const PCCONNECTION_DESCRIPTOR kTopologyConnections[] = {{PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 1}};
// One device interface is made for each category: two here and three for the wave filter give the
// five the registration test counts.
const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
PCFILTER_DESCRIPTOR kTopologyFilter = {0,
                                       nullptr,
                                       sizeof(PCPIN_DESCRIPTOR),
                                       2,
                                       kTopologyPins,
                                       sizeof(PCNODE_DESCRIPTOR),
                                       1,
                                       kTopologyNodes,
                                       2,
                                       kTopologyConnections,
                                       2,
                                       kTopologyCategories};

// One open instance for each filter instance, two over all of them. The instance tests depend on
// these two numbers.
PCPIN_DESCRIPTOR StreamPin() {
    PCPIN_DESCRIPTOR pin{};
    pin.MaxGlobalInstanceCount = 2;
    pin.MaxFilterInstanceCount = 1;
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = kRanges;
    pin.KsPinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    return pin;
}
// A filter property whose first instance word is the pin.
NTSTATUS JackHandler(PPCPROPERTY_REQUEST request) {
    // The size is checked before the pin number is read. Only pin 1, the bridge pin, has a jack;
    // any other pin is an invalid parameter.
    if (request->InstanceSize < sizeof(ULONG) || *static_cast<ULONG*>(request->Instance) != 1)
        return STATUS_INVALID_PARAMETER;
    if (request->ValueSize < sizeof(KSJACK_DESCRIPTION)) {
        // The status is chosen before ValueSize is overwritten, since it depends on whether the
        // client passed 0 (a size query) or a buffer that is too short.
        NTSTATUS status = request->ValueSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
        request->ValueSize = sizeof(KSJACK_DESCRIPTION);
        return status;
    }
    *static_cast<KSJACK_DESCRIPTION*>(request->Value) = {
        3, 0, eConnTypeOtherAnalog, eGeoLocNotApplicable, eGenLocInternal, ePortConnIntegratedDevice, TRUE};
    request->ValueSize = sizeof(KSJACK_DESCRIPTION);
    return STATUS_SUCCESS;
}
// The wave miniport names its pins itself: "Wave 0", "Wave 1".
NTSTATUS PinNameHandler(PPCPROPERTY_REQUEST request) {
    if (request->InstanceSize < sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    // Seven characters with the terminator, so sizeof(name) is 14 bytes and the terminator is part
    // of the answer.
    char16_t name[] = u"Wave 0";
    // Puts the pin number over the digit at index 5: pin 1 gives "Wave 1". One digit is enough for
    // this filter's two pins.
    name[5] = static_cast<char16_t>(u'0' + *static_cast<ULONG*>(request->Instance));
    if (request->ValueSize < sizeof(name)) {
        NTSTATUS status = request->ValueSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
        request->ValueSize = sizeof(name);
        return status;
    }
    std::memcpy(request->Value, name, sizeof(name));
    request->ValueSize = sizeof(name);
    return STATUS_SUCCESS;
}
// The pin-name item belongs to a set port class also answers. Having it here checks that the
// miniport's handler is asked first.
const PCPROPERTY_ITEM kJackProperties[] = {
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, PCPROPERTY_ITEM_FLAG_GET, JackHandler},
    {&KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, PCPROPERTY_ITEM_FLAG_GET, PinNameHandler}};
// Hangs on the filter, not on a node, so its handlers find the pin in the instance data.
const PCAUTOMATION_TABLE kWaveTable = {
    sizeof(PCPROPERTY_ITEM), 2, kJackProperties, 0, 0, nullptr, 0, 0, nullptr, 0};

// Pin 0 is the one clients stream to; pin 1 is the bridge that StartDevice connects to the
// topology filter.
const PCPIN_DESCRIPTOR kWavePins[] = {StreamPin(), BridgePin(KSPIN_DATAFLOW_OUT, &KSCATEGORY_AUDIO)};
const GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_REALTIME};
// No nodes and no connections: the counts are 0 and the pointers null.
PCFILTER_DESCRIPTOR kWaveFilter = {
    0,       &kWaveTable, sizeof(PCPIN_DESCRIPTOR), 2, kWavePins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0,
    nullptr, 3,           kWaveCategories};

// The topology filter's miniport. It also answers IPowerNotify, through which port class tells it
// about device power.
class TopologyMiniport : public CUnknown, public IMiniportTopology, public IPowerNotify {
public:
    TopologyMiniport() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = failDescription ? nullptr : &kTopologyFilter;
        return failDescription ? STATUS_DEVICE_CONFIGURATION_ERROR : STATUS_SUCCESS;
    }
    // Declining here makes port class use its default intersection, which is what the intersection
    // tests check.
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    // The first topology port's events are the ones the handlers use.
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY port) override {
        // A second topology miniport, as some tests create, leaves the stored pointer alone.
        // QueryInterface adds the reference that TearDown drops.
        return g_topologyEvents
                   ? STATUS_SUCCESS
                   : port->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&g_topologyEvents));
    }
    void PowerChangeNotify(POWER_STATE state) override { g_notified = state; }
    // Makes GetDescription fail. It has to be set before the miniport is given to a port, as Init
    // asks for the description.
    bool failDescription = false;
};

NTSTATUS TopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    // Each interface has its own base object inside the miniport, so the pointer is cast to the
    // exact base before it becomes a PVOID. With the wrong base the caller would call through
    // another interface's table. IID_IMiniport gets the same pointer, since IMiniportTopology
    // extends it.
    PVOID answer = iid == IID_IMiniport || iid == IID_IMiniportTopology
                       ? static_cast<IMiniportTopology*>(this)
                   : iid == IID_IPowerNotify ? static_cast<PVOID>(static_cast<IPowerNotify*>(this))
                                             : nullptr;
    // Leaves IID_IUnknown and unknown ids to the base, which also sets the result to null when it
    // refuses.
    if (!answer)
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    *object = answer;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// A render stream whose position runs at the format's byte rate while it runs.
class WaveStream : public CUnknown,
                   public IMiniportWaveRTStreamNotification,
                   public IMiniportWaveRTOutputStream {
public:
    // Keeps a reference on the port stream, because the buffer's pages are allocated and freed
    // through it for as long as this object lives.
    WaveStream(PPORTWAVERTSTREAM portStream, ULONG byteRate)
        : CUnknown(nullptr), port_(portStream), rate_(byteRate) {
        port_->AddRef();
    }
    ~WaveStream() override { port_->Release(); }
    DECLARE_STD_UNKNOWN()

    NTSTATUS SetFormat(PKSDATAFORMAT) override { return acceptFormats ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED; }
    // Static, because the stream is made inside NewStream and a test never holds the object. Off
    // unless a test wants a format change to be taken.
    static inline bool acceptFormats = false;
    // Keeps the played bytes across pauses. Entering RUN notes the time; leaving it adds the bytes
    // since then to played_; STOP sets the count back to 0.
    NTSTATUS SetState(KSSTATE state) override {
        // Records the steps as they arrive, so tests can check the order in which port class walks
        // the states.
        states.push_back(state);
        if (state == KSSTATE_RUN)
            runSince_ = kmodel::Now();
        else if (state_ == KSSTATE_RUN)
            played_ += Elapsed();
        // After the run time has been added, so a stop straight from RUN also ends at 0.
        if (state == KSSTATE_STOP)
            played_ = 0;
        state_ = state;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetPosition(PKSAUDIO_POSITION position) override {
        // Bytes of earlier runs plus those of the current one, not yet wrapped to the buffer.
        ULONGLONG bytes = played_ + (state_ == KSSTATE_RUN ? Elapsed() : 0);
        // Wraps the running count into the buffer. size_ is 0 until a buffer is allocated, and the
        // offset is then 0 instead of a division by zero.
        position->PlayOffset = size_ ? bytes % size_ : 0;
        position->WriteOffset = position->PlayOffset;
        // The notification is given from here, so it only comes when somebody asks for the
        // position. It needs half a buffer played: with 19200 bytes, 1920 is too few and 11520 is
        // enough.
        if (event_ && bytes >= size_ / 2)
            KeSetEvent(event_, IO_NO_INCREMENT, FALSE);
        return STATUS_SUCCESS;
    }
    NTSTATUS AllocateAudioBuffer(ULONG size, PMDL* mdl, ULONG* actual, ULONG* offset,
                                 MEMORY_CACHING_TYPE* cache) override {
        // All bits set, so pages may lie anywhere in physical memory.
        PHYSICAL_ADDRESS high;
        high.QuadPart = -1;
        *mdl = port_->AllocatePagesForMdl(high, size);
        // No pages, no buffer: size_ keeps its old value, as it is set only after this check.
        if (!*mdl)
            return STATUS_INSUFFICIENT_RESOURCES;
        port_->MapAllocatedPages(*mdl, MmCached);
        *actual = size_ = size;
        *offset = 0;
        *cache = MmCached;
        return STATUS_SUCCESS;
    }
    void FreeAudioBuffer(PMDL mdl, ULONG) override {
        if (!keepPages)
            port_->FreePagesFromMdl(mdl);
    }
    // Static for the same reason as acceptFormats; the leak test sets it around a pin's whole
    // life.
    static inline bool keepPages = false; // a miniport that forgets to free its buffer
    // The last of the three values is the codec delay, which the stream test reads back as 4.
    void GetHWLatency(PKSRTAUDIO_HWLATENCY latency) override { *latency = {32, 0, 4}; }
    // There is no hardware register to map, so positions come from GetPosition.
    NTSTATUS GetPositionRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS GetClockRegister(PKSRTAUDIO_HWREGISTER) override { return STATUS_NOT_SUPPORTED; }
    // The notification count is not used: the buffer is the ordinary one and GetPosition decides
    // when to signal.
    NTSTATUS AllocateBufferWithNotification(ULONG, ULONG size, PMDL* mdl, ULONG* actual, ULONG* offset,
                                            MEMORY_CACHING_TYPE* cache) override {
        return AllocateAudioBuffer(size, mdl, actual, offset, cache);
    }
    void FreeBufferWithNotification(PMDL mdl, ULONG size) override { FreeAudioBuffer(mdl, size); }
    // Holds one event; registering another replaces it.
    NTSTATUS RegisterNotificationEvent(PKEVENT event) override {
        event_ = event;
        return STATUS_SUCCESS;
    }
    NTSTATUS UnregisterNotificationEvent(PKEVENT event) override {
        // Only the event now registered can be removed, so a wrong pointer leaves the registration
        // in place.
        if (event_ != event)
            return STATUS_INVALID_PARAMETER;
        event_ = nullptr;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetWritePacket(ULONG packet, DWORD, ULONG) override {
        lastPacket = packet;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION p) override {
        *p = {0, 0};
        return STATUS_SUCCESS;
    }
    // Packets are numbered from 0, so the count is the last number plus one: after packet 4 it is
    // 5.
    NTSTATUS GetPacketCount(ULONG* count) override {
        *count = lastPacket + 1;
        return STATUS_SUCCESS;
    }

    // Shared by all streams and kept from test to test, so a test clears it before the steps it
    // wants to look at.
    static inline std::vector<KSSTATE> states;
    ULONG lastPacket = 0;

private:
    // Now counts 100 ns units, 10000000 to the second. Multiplying first keeps the fraction: 10 ms
    // is 100000 units, and at 192000 bytes a second that gives 1920 bytes.
    ULONGLONG Elapsed() const { return (kmodel::Now() - runSince_) * rate_ / 10000000; }
    PPORTWAVERTSTREAM port_;
    // Bytes per second, taken from nAvgBytesPerSec of the format the stream was opened with.
    ULONG rate_;
    ULONG size_ = 0;
    KSSTATE state_ = KSSTATE_STOP;
    // Meaningful only while state_ is KSSTATE_RUN.
    ULONGLONG runSince_ = 0;
    // Bytes of finished runs since the last STOP; the current run is added when the position is
    // read.
    ULONGLONG played_ = 0;
    // Null while nothing is registered, in which case GetPosition signals nothing.
    PKEVENT event_ = nullptr;
};

NTSTATUS WaveStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    PVOID answer = nullptr;
    // One pointer answers both ids, since the notification interface begins with the stream's
    // methods. The input-stream id is not answered, and so GetReadPacket on this pin ends in
    // STATUS_NOT_SUPPORTED.
    if (iid == IID_IMiniportWaveRTStream || iid == IID_IMiniportWaveRTStreamNotification)
        answer = static_cast<IMiniportWaveRTStreamNotification*>(this);
    else if (iid == IID_IMiniportWaveRTOutputStream)
        answer = static_cast<IMiniportWaveRTOutputStream*>(this);
    if (!answer)
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    *object = answer;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// A wave miniport whose intersection answers success with more than the buffer holds.
bool g_overlongIntersection = false;

// The wave filter's miniport: it creates the streams and checks the channel limit that port class
// leaves to it.
class WaveMiniport : public CUnknown, public IMiniportWaveRT {
public:
    WaveMiniport() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = &kWaveFilter;
        return STATUS_SUCCESS;
    }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG outputLength, PVOID,
                                   PULONG resultLength) override {
        // Normally declines, so that the default intersection runs. With the switch on it claims 8
        // bytes more than the buffer holds, without writing anything.
        if (!g_overlongIntersection)
            return STATUS_NOT_IMPLEMENTED;
        *resultLength = outputLength + 8;
        return STATUS_SUCCESS;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVERT) override { return STATUS_SUCCESS; }
    NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG, BOOLEAN,
                       PKSDATAFORMAT format) override {
        // The cast relies on port class refusing formats without room for a wave format; one of
        // the stream test's cases sends such a format.
        auto* wave = &reinterpret_cast<PKSDATAFORMAT_WAVEFORMATEX>(format)->WaveFormatEx;
        // Reads the range at the time of the call: with a maximum of 2, a six-channel format is
        // refused.
        if (wave->nChannels > kPcmRange.MaximumChannels) // the range's limits are the miniport's to check
            return STATUS_INVALID_PARAMETER;
        auto* s = new WaveStream(portStream, wave->nAvgBytesPerSec);
        // Takes the count from 0 to 1. This is the reference the caller receives with the stream.
        s->NonDelegatingAddRef();
        *stream = static_cast<IMiniportWaveRTStreamNotification*>(s);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION) override { return STATUS_SUCCESS; }
};

NTSTATUS WaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (!(iid == IID_IMiniport || iid == IID_IMiniportWaveRT))
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    *object = static_cast<IMiniportWaveRT*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Takes the adapter's power calls. What it sees is kept in static members, because the object
// belongs to port class once it is registered and tests cannot reach it.
class Power : public CUnknown, public IAdapterPowerManagement {
public:
    Power() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    // As the driver does: the change takes a mutex, which needs PASSIVE_LEVEL or APC_LEVEL.
    void PowerChangeState(POWER_STATE state) override {
        // Noted before the wait, so the level is the one port class called with.
        irql = KeGetCurrentIrql();
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        last = state;
        KeReleaseMutex(&mutex, FALSE);
    }
    // The fixture initialises it before it starts the device, as PowerChangeState waits on it.
    static inline KMUTEX mutex;
    // Starts at a level no call could come in on, so a later PASSIVE_LEVEL shows that a call took
    // place.
    static inline KIRQL irql = HIGH_LEVEL;
    NTSTATUS QueryPowerChangeState(POWER_STATE state) override {
        // Refuses D3 and nothing else, which gives the query test one state that fails and others
        // that pass.
        return state.DeviceState == PowerDeviceD3 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    }
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }
    static inline POWER_STATE last{};
};

NTSTATUS Power::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (!(iid == IID_IAdapterPowerManagement))
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    *object = static_cast<IAdapterPowerManagement*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// These two ports keep the reference PcNewPort gave. It outlasts the device's removal and is
// released in TearDown.
PPORT g_topologyPort = nullptr;
PPORT g_wavePort = nullptr;

// Creates a port of the class and initialises it with a newly made miniport, whose count is still
// 0. The port comes back in out even when Init fails, so the caller releases it in both cases.
template <class T>
NTSTATUS NewPortWith(PDEVICE_OBJECT device, PIRP irp, REFCLSID clsid, T* miniport, PPORT* out) {
    // Without this reference, a matching AddRef and Release inside Init would take the count from
    // 0 to 1 and back, and delete the miniport in the middle of the call.
    miniport->NonDelegatingAddRef();
    NTSTATUS status = PcNewPort(out, clsid);
    if (NT_SUCCESS(status))
        status = (*out)->Init(device, irp, static_cast<IMiniport*>(miniport), nullptr, nullptr);
    // From here on the port's own reference is what keeps the miniport alive.
    miniport->NonDelegatingRelease();
    return status;
}

// Port class calls this when the device starts. Each step runs only if the ones before it
// succeeded, and the first failure is returned. Both filters must be registered before they can be
// connected.
NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp, PRESOURCELIST) {
    NTSTATUS status = NewPortWith(device, irp, CLSID_PortTopology, new TopologyMiniport, &g_topologyPort);
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(device, const_cast<PWSTR>(u"GlobalTopo"), g_topologyPort);
    if (NT_SUCCESS(status))
        status = NewPortWith(device, irp, CLSID_PortWaveRT, new WaveMiniport, &g_wavePort);
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(device, const_cast<PWSTR>(u"SPKOut00Wave"), g_wavePort);
    if (NT_SUCCESS(status))
        status = PcRegisterPhysicalConnection(device, g_wavePort, 1, g_topologyPort, 0);
    if (NT_SUCCESS(status)) {
        auto* power = new Power;
        // Same pattern as for the miniports: a reference of our own for the length of the call,
        // after which only the one taken by port class is left.
        power->NonDelegatingAddRef();
        status = PcRegisterAdapterPowerManagement(static_cast<IAdapterPowerManagement*>(power), device);
        power->NonDelegatingRelease();
    }
    return status;
}

// The driver's own hooks in front of port class, as an adapter installs them after
// PcInitializeAdapterDriver: they count what they see and pass everything on.
struct Hooked {
    int creates = 0;
    int closes = 0;
    std::vector<ULONG> controls;
};
Hooked g_hooked;
// One routine serves both majors, so it looks at the stack location to decide which counter to
// raise.
NTSTATUS HookCreateClose(PDEVICE_OBJECT device, PIRP irp) {
    (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE ? g_hooked.creates : g_hooked.closes)++;
    // Passing the IRP on is what gets it completed; the hook itself never completes one.
    return PcDispatchIrp(device, irp);
}
NTSTATUS HookDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    // Read before the dispatch, because the IRP may be completed and gone when PcDispatchIrp
    // returns.
    g_hooked.controls.push_back(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode);
    return PcDispatchIrp(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // Asks for 64 bytes beyond port class's part of the extension, as an adapter with data of its
    // own would.
    return PcAddAdapterDevice(driver, pdo, StartDevice, 10, PORT_CLASS_DEVICE_EXTENSION_SIZE + 64);
}

// Creates a bus driver, the adapter driver and a USB device, adds and starts the adapter, and
// takes it apart in reverse. Each test begins with both filters registered and connected.
class PortClsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Controls and registry are reset before any device exists, so nothing from an earlier
        // test takes part in the start.
        kmodel::ResetTestControls();
        kmodel::RegistryReset();
        bus_ = kmodel::CreateDriverObject(u"\\Driver\\usbhub");
        driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
        const kmodel::DeviceIdentity identity = kmodel::SampleUsbIdentity();
        pdo_ = kmodel::CreatePhysicalDevice(bus_, identity);
        ASSERT_EQ(PcInitializeAdapterDriver(driver_, nullptr, AddDevice), STATUS_SUCCESS);
        // The hooks go in after PcInitializeAdapterDriver, which fills the whole dispatch table
        // and would overwrite them.
        driver_->MajorFunction[IRP_MJ_CREATE] = HookCreateClose;
        driver_->MajorFunction[IRP_MJ_CLOSE] = HookCreateClose;
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HookDeviceControl;
        g_hooked = {};
        // Must come before the start, after which power changes may reach PowerChangeState.
        KeInitializeMutex(&Power::mutex, 0);
        ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
        // AddDevice does not return the device it made; it is found as the one attached on top of
        // the physical device.
        fdo_ = pdo_->AttachedDevice;
        ASSERT_NE(fdo_, nullptr);
        ASSERT_EQ(pcmodel::StartDevice(fdo_), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Removal comes first and must leave no filter behind. The ports survive it through the
        // references held in the globals.
        EXPECT_EQ(pcmodel::RemoveDevice(fdo_), STATUS_SUCCESS);
        EXPECT_TRUE(pcmodel::Filters().empty());
        pcmodel::Reset();
        // The pointer is null when the start did not get as far as the topology miniport's Init.
        if (g_topologyEvents)
            g_topologyEvents->Release();
        g_topologyEvents = nullptr;
        g_topologyPort->Release();
        g_wavePort->Release();
        // The physical device goes after the FDO above it, and the drivers after their devices.
        IoDeleteDevice(pdo_);
        kmodel::DeleteDriverObject(driver_);
        kmodel::DeleteDriverObject(bus_);
        // Lets work that is still queued run out, so that none of it falls into the next test.
        kmodel::RunUntilQuiescent();
    }
    PDRIVER_OBJECT bus_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
};

// Builds a volume request for channel 0 of a node. KSPROPERTY_TYPE_TOPOLOGY is added to the verb
// because it marks the request as one for a node; without it NodeId would not be looked at.
KSNODEPROPERTY_AUDIO_CHANNEL VolumeRequest(ULONG verb, ULONG node = 0) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                               verb | KSPROPERTY_TYPE_TOPOLOGY};
    r.NodeProperty.NodeId = node;
    r.Channel = 0;
    return r;
}

// Checks what StartDevice left behind: two filters in registration order, their interfaces, and
// one connection that can be removed once.
TEST_F(PortClsTest, FiltersAreRegisteredWithTheirCategoriesPinsAndConnection) {
    auto filters = pcmodel::Filters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, u"GlobalTopo");
    ASSERT_EQ(filters[0].categories.size(), 2u);
    EXPECT_TRUE(filters[0].categories[1] == KSCATEGORY_TOPOLOGY);
    ASSERT_EQ(filters[0].nodeTypes.size(), 1u);
    EXPECT_TRUE(filters[0].nodeTypes[0] == KSNODETYPE_VOLUME);
    EXPECT_EQ(filters[1].name, u"SPKOut00Wave");
    // One interface for each of the wave filter's three categories.
    EXPECT_EQ(filters[1].interfaces.size(), 3u);
    ASSERT_EQ(filters[1].pins.size(), 2u);
    EXPECT_EQ(filters[1].pins[0].communication, KSPIN_COMMUNICATION_SINK);

    size_t enabled = 0;
    for (const auto& i : kmodel::DeviceInterfaces())
        if (i.pdo == pdo_ && i.enabled)
            ++enabled;
    // Two interfaces from the topology filter and three from the wave filter.
    EXPECT_EQ(enabled, 5u);

    auto connections = pcmodel::PhysicalConnections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].fromFilter, u"SPKOut00Wave");
    EXPECT_EQ(connections[0].fromPin, 1u);
    EXPECT_EQ(connections[0].toFilter, u"GlobalTopo");

    PUNREGISTERPHYSICALCONNECTION unreg = nullptr;
    // The unregister interface is asked of a port. Its connection call names both ends itself.
    ASSERT_EQ(g_wavePort->QueryInterface(IID_IUnregisterPhysicalConnection, reinterpret_cast<PVOID*>(&unreg)),
              STATUS_SUCCESS);
    EXPECT_EQ(unreg->UnregisterPhysicalConnection(fdo_, g_wavePort, 1, g_topologyPort, 0), STATUS_SUCCESS);
    EXPECT_TRUE(pcmodel::PhysicalConnections().empty());
    // The connection is already gone, so the same call now finds nothing.
    EXPECT_EQ(unreg->UnregisterPhysicalConnection(fdo_, g_wavePort, 1, g_topologyPort, 0), STATUS_NOT_FOUND);
    unreg->Release();
}

// A name can be registered only once, and unregistering a filter takes its interfaces and
// connections along.
TEST_F(PortClsTest, DuplicateNameAndUnregisteredSubdevice) {
    PPORT port = nullptr;
    auto* miniport = new TopologyMiniport;
    // A port can be initialised without an IRP after the device has started.
    EXPECT_EQ(NewPortWith(fdo_, nullptr, CLSID_PortTopology, miniport, &port), STATUS_SUCCESS);
    EXPECT_EQ(PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"GlobalTopo"), port),
              STATUS_OBJECT_NAME_COLLISION);
    // The failed registration leaves this as the port's reference to drop.
    port->Release();

    PUNREGISTERSUBDEVICE unreg = nullptr;
    ASSERT_EQ(g_topologyPort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&unreg)),
              STATUS_SUCCESS);
    EXPECT_EQ(unreg->UnregisterSubdevice(fdo_, g_topologyPort), STATUS_SUCCESS);
    unreg->Release();
    EXPECT_EQ(pcmodel::Filters().size(), 1u);
    EXPECT_EQ(pcmodel::Filter::Open(u"GlobalTopo"), nullptr);
    // The wave filter is still there, but a connection cannot outlive the filter at its other end.
    EXPECT_TRUE(pcmodel::PhysicalConnections().empty());
    size_t enabled = 0;
    for (const auto& i : kmodel::DeviceInterfaces())
        if (i.pdo == pdo_ && i.enabled)
            ++enabled;
    // What is left are the wave filter's three.
    EXPECT_EQ(enabled, 3u);
}

// When the miniport has no description, Init returns the miniport's own status and the port stays
// unusable for registration.
TEST_F(PortClsTest, FailingDescriptionFailsInit) {
    auto* miniport = new TopologyMiniport;
    miniport->failDescription = true;
    PPORT port = nullptr;
    EXPECT_EQ(NewPortWith(fdo_, nullptr, CLSID_PortTopology, miniport, &port),
              STATUS_DEVICE_CONFIGURATION_ERROR);
    // The port exists but was never initialised, which is an invalid parameter and not a name
    // problem.
    EXPECT_EQ(PcRegisterSubdevice(fdo_, const_cast<PWSTR>(u"Other"), port), STATUS_INVALID_PARAMETER);
    port->Release();
}

TEST_F(PortClsTest, VolumePropertyReachesTheHandlerAndIsChecked) {
    auto filter = pcmodel::Filter::Open(u"GlobalTopo");
    ASSERT_NE(filter, nullptr);
    // Levels are in steps of 1/65536 dB, so this is -6 dB.
    LONG value = -6 << 16;
    auto set = VolumeRequest(KSPROPERTY_TYPE_SET);
    auto r = filter->Property(&set, sizeof(set), &value, sizeof(value));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(g_volume, -6 << 16);
    LONG got = 0;
    auto get = VolumeRequest(KSPROPERTY_TYPE_GET);
    r = filter->Property(&get, sizeof(get), &got, sizeof(got));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.valueSize, sizeof(LONG));
    EXPECT_EQ(got, -6 << 16);

    struct Case {
        const char* what;
        KSNODEPROPERTY_AUDIO_CHANNEL request;
        ULONG requestSize;
        ULONG valueSize;
        NTSTATUS status;
    };
    // Mute exists on the node but its item allows only GET, so a SET tests the verb check and not
    // the search for the item.
    auto mute = VolumeRequest(KSPROPERTY_TYPE_SET);
    mute.NodeProperty.Property.Id = KSPROPERTY_AUDIO_MUTE;
    // Some cases stop in port class and some in the handler. The 2-byte value and the missing
    // channel pass port class and are refused by VolumeHandler; the refused verb, the short
    // request, unknown node 7 and the double verb never reach it.
    const Case cases[] = {
        {"verb the item refuses", mute, sizeof(mute), sizeof(LONG), STATUS_INVALID_DEVICE_REQUEST},
        {"value too small", get, sizeof(get), 2, STATUS_BUFFER_TOO_SMALL},
        {"no channel instance", get, sizeof(KSNODEPROPERTY), sizeof(LONG), STATUS_BUFFER_TOO_SMALL},
        {"request shorter than a node property", get, sizeof(KSPROPERTY) + 4, sizeof(LONG),
         STATUS_INVALID_PARAMETER},
        {"unknown node", VolumeRequest(KSPROPERTY_TYPE_GET, 7), sizeof(get), sizeof(LONG),
         STATUS_INVALID_DEVICE_REQUEST},
        {"two verbs", VolumeRequest(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET), sizeof(get), sizeof(LONG),
         STATUS_INVALID_PARAMETER},
    };
    // The value buffer is always a whole LONG; c.valueSize only says how much of it the request
    // admits to.
    for (const auto& c : cases) {
        LONG v = 0;
        EXPECT_EQ(filter->Property(&c.request, c.requestSize, &v, c.valueSize).status, c.status) << c.what;
    }

    auto support = VolumeRequest(KSPROPERTY_TYPE_BASICSUPPORT);
    // A null buffer of length 0 asks for the size, which the handler returns with
    // STATUS_BUFFER_OVERFLOW.
    r = filter->Property(&support, sizeof(support), nullptr, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.valueSize, sizeof(KSPROPERTY_DESCRIPTION));
    KSPROPERTY_DESCRIPTION description{};
    r = filter->Property(&support, sizeof(support), &description, sizeof(description));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(description.PropTypeSet.Id, ULONG(VT_I4));
    EXPECT_TRUE(description.PropTypeSet.Set == KSPROPTYPESETID_General);
}

// Enables the event on node 0, lets a volume change raise it, then tries generations that should
// and should not match.
TEST_F(PortClsTest, ControlChangeEventIsGeneratedAndSeen) {
    auto filter = pcmodel::Filter::Open(u"GlobalTopo");
    // The topology flag makes the NodeId that follows, 0, part of the request, so the entry
    // belongs to that node.
    KSE_NODE event{{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                    KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY},
                   0,
                   0};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto enabled = filter->EnableEvent(&event, sizeof(event), &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    LONG value = 3;
    auto set = VolumeRequest(KSPROPERTY_TYPE_SET);
    ASSERT_EQ(filter->Property(&set, sizeof(set), &value, sizeof(value)).status, STATUS_SUCCESS);
    EXPECT_TRUE(enabled->TakeSignal());
    // Taking the signal uses it up, and one change gives one signal.
    EXPECT_FALSE(enabled->TakeSignal());
    auto generated = pcmodel::GeneratedEvents();
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0].filter, u"GlobalTopo");
    EXPECT_TRUE(generated[0].nodeEvent);
    EXPECT_EQ(generated[0].node, 0u);

    // Matching follows the wild-card rules: another node or a named pin does not match this node
    // entry; no node (NodeEvent FALSE) or a null set matches every entry. Any IRQL up to
    // DISPATCH_LEVEL may generate.
    struct Case {
        GUID* set;
        BOOL pinEvent;
        ULONG pin;
        BOOL nodeEvent;
        ULONG node;
        bool signalled;
    };
    GUID controlChange = KSEVENTSETID_AudioControlChange;
    GUID other = KSPROPSETID_Audio;
    // Three near misses, then two matches. In the fourth case pin 7 does not matter because
    // PinEvent is FALSE, and in the last node 9 does not matter because NodeEvent is FALSE.
    const Case cases[] = {
        {&controlChange, FALSE, 0, TRUE, 5, false}, {&controlChange, TRUE, 1, TRUE, 0, false},
        {&other, FALSE, 0, TRUE, 0, false},         {nullptr, FALSE, 7, TRUE, 0, true},
        {&controlChange, FALSE, 0, FALSE, 9, true},
    };
    for (const Case& c : cases) {
        KIRQL old;
        // Raised to DISPATCH_LEVEL for the call itself and lowered again before the result is
        // checked.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        g_topologyEvents->GenerateEventList(c.set, KSEVENT_CONTROL_CHANGE, c.pinEvent, c.pin, c.nodeEvent, c.node);
        KeLowerIrql(old);
        EXPECT_EQ(enabled->TakeSignal(), c.signalled) << c.node << " " << c.pin;
    }
    g_eventRemoves = 0;
    // Dropping the object disables the event, which must reach the handler as a single REMOVE.
    enabled.reset();
    EXPECT_EQ(g_eventRemoves, 1);
    ASSERT_EQ(filter->Property(&set, sizeof(set), &value, sizeof(value)).status, STATUS_SUCCESS);
    // One from the first SET, five from the table and one from the last SET. Generations are
    // recorded even when no entry is there to receive them.
    EXPECT_EQ(pcmodel::GeneratedEvents().size(), 7u);
}

// A property on the filter can concern one pin: the pin number travels behind the KSPROPERTY and
// reaches the handler as its instance.
TEST_F(PortClsTest, FilterPropertyTakesThePinAsInstance) {
    auto filter = pcmodel::Filter::Open(u"SPKOut00Wave");
    KSP_PIN request{{KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET}, 1, {0}};
    // The handler also answers size queries, so the client can learn the length before it supplies
    // a buffer.
    auto r = filter->Property(&request, sizeof(request), nullptr, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.valueSize, sizeof(KSJACK_DESCRIPTION));
    KSJACK_DESCRIPTION jack{};
    r = filter->Property(&request, sizeof(request), &jack, sizeof(jack));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(jack.ConnectionType, eConnTypeOtherAnalog);
    EXPECT_EQ(jack.IsConnected, TRUE);
    // The item exists but takes no SET, hence an invalid request. The unknown id 9 further down
    // gives STATUS_NOT_FOUND instead.
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    EXPECT_EQ(filter->Property(&request, sizeof(request), &jack, sizeof(jack)).status,
              STATUS_INVALID_DEVICE_REQUEST);
    request.Property.Id = 9;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    EXPECT_EQ(filter->Property(&request, sizeof(request), &jack, sizeof(jack)).status, STATUS_NOT_FOUND);
}

// A 48000 Hz, 16-bit format with its derived fields filled in: for two channels, 4 bytes a frame
// and 192000 bytes a second, the rate WaveStream uses for its position.
KSDATAFORMAT_WAVEFORMATEX PcmFormat(WORD channels) {
    KSDATAFORMAT_WAVEFORMATEX f{};
    f.DataFormat.FormatSize = sizeof(f);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatEx = {WAVE_FORMAT_PCM, channels, 48000, 48000u * channels * 2, WORD(channels * 2), 16, 0};
    return f;
}

// Follows one pin from refused formats through buffer, run, stop and close, with numbers that come
// from WaveStream's clock.
TEST_F(PortClsTest, WaveRTStreamRunsAndStops) {
    auto filter = pcmodel::Filter::Open(u"SPKOut00Wave");
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // Port class matches the GUIDs; the miniport checks the limits.
    auto six = PcmFormat(6);
    EXPECT_EQ(filter->OpenPin(0, &six.DataFormat, &status), nullptr);
    // The miniport's own status comes through unchanged.
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    auto floating = PcmFormat(2);
    floating.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    EXPECT_EQ(filter->OpenPin(0, &floating.DataFormat, &status), nullptr);
    EXPECT_EQ(status, STATUS_NO_MATCH);
    auto truncated = PcmFormat(2);
    // Leaves 10 bytes for a WAVEFORMATEX, which takes 18.
    truncated.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + 10; // no room for the wave format
    EXPECT_EQ(filter->OpenPin(0, &truncated.DataFormat, &status), nullptr);
    EXPECT_EQ(status, STATUS_NO_MATCH);
    auto stereo = PcmFormat(2);
    EXPECT_EQ(filter->OpenPin(1, &stereo.DataFormat, &status), nullptr); // bridge pin

    // Drops the steps that streams of earlier tests recorded.
    WaveStream::states.clear();
    auto pin = filter->OpenPin(0, &stereo.DataFormat, &status);
    ASSERT_NE(pin, nullptr);
    // The first pin is still open, and the pin allows one instance for each filter.
    EXPECT_EQ(filter->OpenPin(0, &stereo.DataFormat, &status), nullptr); // one instance only
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    // 19200 bytes are 100 ms at 192000 bytes a second, so the later positions stay within the
    // first pass.
    ASSERT_EQ(pin->AllocateBufferWithNotification(2, 19200), STATUS_SUCCESS);
    ASSERT_EQ(pin->BufferSize(), 19200u);
    ASSERT_EQ(pin->RegisterNotification(), STATUS_SUCCESS);
    const BYTE tail[4] = {1, 2, 3, 4};
    // The four bytes land at 19198, 19199, 0 and 1, so the buffer's first byte is the third one
    // written, 3.
    pin->Write(19198, tail, 4); // wraps
    BYTE back[4] = {};
    pin->Read(19198, back, 4);
    EXPECT_EQ(std::memcmp(tail, back, 4), 0);
    EXPECT_EQ(pin->Buffer()[0], 3);

    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // One call to RUN reaches the stream as three steps.
    EXPECT_EQ(WaveStream::states, (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}));
    KSAUDIO_POSITION position{};
    kmodel::AdvanceTime(std::chrono::milliseconds(10));
    ASSERT_EQ(pin->GetPosition(&position), STATUS_SUCCESS);
    // 10 ms at 192000 bytes a second.
    EXPECT_EQ(position.PlayOffset, 1920u);
    // 1920 bytes are less than half the buffer, so the position call above has not signalled yet.
    EXPECT_EQ(pin->WaitNotification(0), STATUS_TIMEOUT);
    kmodel::AdvanceTime(std::chrono::milliseconds(50));
    ASSERT_EQ(pin->GetPosition(&position), STATUS_SUCCESS);
    // 60 ms have now been played, 11520 bytes, which is past the half at 9600. The position call
    // must come first, as it sets the event.
    EXPECT_EQ(position.PlayOffset, 11520u);
    EXPECT_EQ(pin->WaitNotification(0), STATUS_SUCCESS);

    EXPECT_EQ(pin->SetWritePacket(4, 0, 0), STATUS_SUCCESS);
    ULONG packets = 0;
    EXPECT_EQ(pin->GetPacketCount(&packets), STATUS_SUCCESS);
    // Packets 0 to 4.
    EXPECT_EQ(packets, 5u);
    ULONG packet;
    DWORD flags;
    ULONG64 qpc;
    BOOL more;
    // A render stream offers no input interface.
    EXPECT_EQ(pin->GetReadPacket(&packet, &flags, &qpc, &more), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(pin->HwLatency().CodecDelay, 4u);

    ASSERT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    // Three steps up and three down: PAUSE, ACQUIRE and STOP follow the first three.
    EXPECT_EQ(WaveStream::states.size(), 6u);
    EXPECT_EQ(WaveStream::states.back(), KSSTATE_STOP);
    ASSERT_EQ(pin->GetPosition(&position), STATUS_SUCCESS);
    // STOP cleared the played bytes, so the position begins anew.
    EXPECT_EQ(position.PlayOffset, 0u);

    // Leaves the pin in the middle of the states, so that closing it has a way to go.
    pin->SetState(KSSTATE_PAUSE);
    WaveStream::states.clear();
    pin.reset(); // closing walks back to stop
    EXPECT_EQ(WaveStream::states, (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_STOP}));
    // Closing gave the one instance back.
    pin = filter->OpenPin(0, &stereo.DataFormat, &status);
    EXPECT_NE(pin, nullptr);
}

// Reading the pin's format gives the one it was opened with until the stream accepts another; a
// refused change leaves it as it was.
TEST_F(PortClsTest, PinDataFormatIsTheLastOneTheStreamTook) {
    auto filter = pcmodel::Filter::Open(u"SPKOut00Wave");
    auto stereo = PcmFormat(2);
    auto mono = PcmFormat(1);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto pin = filter->OpenPin(0, &stereo.DataFormat, &status);
    ASSERT_NE(pin, nullptr);
    // Compares whole structures byte by byte, so a single changed field would show.
    auto bytes = [](const KSDATAFORMAT_WAVEFORMATEX& f) {
        const auto* b = reinterpret_cast<const BYTE*>(&f);
        return std::vector<BYTE>(b, b + sizeof(f));
    };
    std::vector<BYTE> format;
    ASSERT_EQ(pin->GetFormat(&format), STATUS_SUCCESS);
    EXPECT_EQ(format, bytes(stereo));
    KSPROPERTY get{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
    // Room for the general part only. The answer is a whole wave format, so the read is refused.
    BYTE small[sizeof(KSDATAFORMAT)] = {};
    EXPECT_EQ(pin->Property(&get, sizeof(get), small, sizeof(small)).status, STATUS_BUFFER_TOO_SMALL);

    // Set here as well, so the outcome does not depend on what ran before.
    WaveStream::acceptFormats = false;
    EXPECT_EQ(pin->SetFormat(&mono, sizeof(mono)), STATUS_NOT_SUPPORTED);
    ASSERT_EQ(pin->GetFormat(&format), STATUS_SUCCESS);
    EXPECT_EQ(format, bytes(stereo));
    WaveStream::acceptFormats = true;
    EXPECT_EQ(pin->SetFormat(&mono, sizeof(mono)), STATUS_SUCCESS);
    // Switched off at once after the call, before anything can end the test.
    WaveStream::acceptFormats = false;
    ASSERT_EQ(pin->GetFormat(&format), STATUS_SUCCESS);
    EXPECT_EQ(format, bytes(mono));
}

// Opening, property request and close each have to show up in the hooks, and a name that is not
// registered is refused.
TEST_F(PortClsTest, RequestsPassTheDriversHooks) {
    {
        // The inner block closes the filter at its end, which is what makes the close count after
        // it 1.
        auto filter = pcmodel::Filter::Open(u"globaltopo"); // reference strings ignore case
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(g_hooked.creates, 1);
        LONG value = 0;
        auto get = VolumeRequest(KSPROPERTY_TYPE_GET);
        EXPECT_EQ(filter->Property(&get, sizeof(get), &value, sizeof(value)).status, STATUS_SUCCESS);
        // Exactly one control request: opening the filter has sent none of its own.
        EXPECT_EQ(g_hooked.controls, std::vector<ULONG>{IOCTL_KS_PROPERTY});
    }
    EXPECT_EQ(g_hooked.closes, 1);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(pcmodel::Filter::Open(u"NoSuchFilter", &status), nullptr);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
}

// Checks the default intersection: size query, a wild card, a mix of limits and ranges tried in
// turn.
TEST_F(PortClsTest, IntersectionOffersClientRangesAndFallsBackToTheDefault) {
    auto filter = pcmodel::Filter::Open(u"GlobalTopo");
    // The topology miniport answers STATUS_NOT_IMPLEMENTED: port class's default intersection.
    KSDATARANGE wildcard = kBridgeRange;
    // A null GUID leaves the subformat open, to be decided by the pin's range.
    wildcard.SubFormat = GUID_NULL;
    std::vector<BYTE> bytes(sizeof(wildcard));
    std::memcpy(bytes.data(), &wildcard, sizeof(wildcard));
    std::vector<BYTE> format;
    // The last argument is the buffer length; 0 makes it a size query.
    auto r = filter->Intersect(0, {bytes}, &format, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.valueSize, sizeof(KSDATAFORMAT));
    // A range without a wave format gives a bare KSDATAFORMAT.
    r = filter->Intersect(0, {bytes}, &format);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT));
    const auto* f = reinterpret_cast<const KSDATAFORMAT*>(format.data());
    EXPECT_TRUE(f->SubFormat == KSDATAFORMAT_SUBTYPE_PCM); // the wild card filled from the pin's range
    // An audio client range against the wave pin's range: the smaller maxima.
    auto wave = pcmodel::Filter::Open(u"SPKOut00Wave");
    KSDATARANGE_AUDIO client = kPcmRange;
    // The client allows more than the pin in channels and rate, so the pin's limits decide: 2 out
    // of 8 channels and 48000 out of 192000 Hz.
    client.MaximumChannels = 8;
    client.MinimumSampleFrequency = 8000;
    client.MaximumSampleFrequency = 192000;
    KSDATARANGE other = kBridgeRange;
    other.MajorFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; // matches nothing, tried first
    std::vector<BYTE> first(sizeof(other)), second(sizeof(client));
    std::memcpy(first.data(), &other, sizeof(other));
    std::memcpy(second.data(), &client, sizeof(client));
    // The first range fails and the second is still tried; one that matches is enough.
    r = wave->Intersect(0, {first, second}, &format);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT_WAVEFORMATEX));
    const auto* w = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data());
    EXPECT_EQ(w->WaveFormatEx.nChannels, 2);
    EXPECT_EQ(w->WaveFormatEx.nSamplesPerSec, 48000u);
    EXPECT_EQ(w->WaveFormatEx.wBitsPerSample, 16);
    // With the unmatched range alone nothing is left to offer.
    EXPECT_EQ(wave->Intersect(0, {first}, &format).status, STATUS_NO_MATCH);
}

// The default intersection against a pin range wider than stereo: it answers stereo when both
// ranges allow two channels, mono when the client allows one only, and PCM only (a float range,
// named or matched by a wild card, gives no format).
TEST_F(PortClsTest, TheDefaultIntersectionAnswersMonoOrStereoPcmOnly) {
    // The range is shared by the whole program, so it is saved here and put back at the end.
    const KSDATARANGE_AUDIO saved = kPcmRange;
    // The registered pin points at this range, so the filter uses the wider limits at once.
    kPcmRange.MaximumChannels = 8;
    kPcmRange.MinimumSampleFrequency = 8000;
    kPcmRange.MaximumSampleFrequency = 96000;
    kPcmRange.MaximumBitsPerSample = 24;
    auto wave = pcmodel::Filter::Open(u"SPKOut00Wave");
    ASSERT_NE(wave, nullptr);
    // Offers a single range and returns only the status; the format comes back through the
    // pointer.
    auto intersect = [&](const KSDATARANGE_AUDIO& client, std::vector<BYTE>* format) {
        std::vector<BYTE> bytes(sizeof(client));
        std::memcpy(bytes.data(), &client, sizeof(client));
        return wave->Intersect(0, {bytes}, format).status;
    };
    struct Case {
        ULONG clientChannels;
        WORD channels;
    };
    // Clients that allow 8, 6 or 2 channels get stereo, and one that allows 1 gets mono, though
    // the pin itself allows 8.
    for (const Case& c : {Case{8, 2}, Case{6, 2}, Case{2, 2}, Case{1, 1}}) {
        SCOPED_TRACE(c.clientChannels);
        KSDATARANGE_AUDIO client = kPcmRange;
        client.MaximumChannels = c.clientChannels;
        std::vector<BYTE> format;
        ASSERT_EQ(intersect(client, &format), STATUS_SUCCESS);
        ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT_WAVEFORMATEX));
        const auto* w = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data());
        EXPECT_EQ(w->WaveFormatEx.wFormatTag, WAVE_FORMAT_PCM); // never WAVEFORMATEXTENSIBLE
        EXPECT_EQ(w->WaveFormatEx.nChannels, c.channels);
        EXPECT_EQ(w->WaveFormatEx.nSamplesPerSec, 96000u);
        EXPECT_EQ(w->WaveFormatEx.wBitsPerSample, 24);
        // 24 bits are 3 bytes a sample: 6 bytes a frame in stereo, 3 in mono.
        EXPECT_EQ(w->WaveFormatEx.nBlockAlign, c.channels * 3);
    }
    // PCM only: a float pin range gives nothing, to a float client and to a wild card alike.
    kPcmRange.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    // Copied after the change, so the client names the float subformat too and the ranges do
    // match; the refusal comes from the format, not from the comparison.
    KSDATARANGE_AUDIO client = kPcmRange;
    std::vector<BYTE> format;
    EXPECT_EQ(intersect(client, &format), STATUS_NO_MATCH);
    client.DataRange.SubFormat = GUID_NULL;
    EXPECT_EQ(intersect(client, &format), STATUS_NO_MATCH);
    // The same wild card on the PCM range gets the stereo format.
    kPcmRange.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ASSERT_EQ(intersect(client, &format), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data())->WaveFormatEx.nChannels, 2);
    kPcmRange = saved;
}

// MaxFilterInstanceCount holds per filter instance, MaxGlobalInstanceCount over all of them.
TEST_F(PortClsTest, PinInstancesAreLimitedPerFilterAndGlobally) {
    auto stereo = PcmFormat(2);
    std::vector<std::unique_ptr<pcmodel::Filter>> filters;
    // Declared after the filters, so the pins are destroyed before the filters they belong to.
    std::vector<std::unique_ptr<pcmodel::Pin>> pins;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (int i = 0; i < 3; ++i) {
        filters.push_back(pcmodel::Filter::Open(u"SPKOut00Wave"));
        ASSERT_NE(filters.back(), nullptr);
        auto pin = filters.back()->OpenPin(0, &stereo.DataFormat, &status);
        SCOPED_TRACE(i);
        if (i < 2) {
            ASSERT_NE(pin, nullptr);
            // This filter has used its one instance, whatever the global count is.
            EXPECT_EQ(filters.back()->OpenPin(0, &stereo.DataFormat, &status), nullptr);
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
            pins.push_back(std::move(pin));
        } else {
            EXPECT_EQ(pin, nullptr); // the third instance of the filter: none left
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        }
    }
    // Frees one of the two global instances. The third filter has no pin of its own open, so its
    // next attempt succeeds.
    pins.erase(pins.begin());
    EXPECT_NE(filters.back()->OpenPin(0, &stereo.DataFormat, &status), nullptr);
}

// A miniport that reports more bytes than it was given room for must not have its answer passed
// on.
TEST_F(PortClsTest, IntersectionLongerThanTheBufferIsRefused) {
    auto wave = pcmodel::Filter::Open(u"SPKOut00Wave");
    std::vector<BYTE> client(sizeof(kPcmRange));
    std::memcpy(client.data(), &kPcmRange, sizeof(kPcmRange));
    std::vector<BYTE> format;
    // Switched on for this one call only, since the next intersection needs the default again.
    g_overlongIntersection = true;
    auto r = wave->Intersect(0, {client}, &format);
    g_overlongIntersection = false;
    EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
    // Port class's own answers PCM only, mono or stereo: an eight-channel client gets stereo.
    KSDATARANGE_AUDIO wide = kPcmRange;
    wide.MaximumChannels = 8;
    std::memcpy(client.data(), &wide, sizeof(wide));
    r = wave->Intersect(0, {client}, &format);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data())->WaveFormatEx.nChannels, 2);
}

// A DPC runs at DISPATCH_LEVEL, where the adapter could not wait on its mutex. The power IRP
// started there must therefore reach PowerChangeState later, at PASSIVE_LEVEL.
TEST_F(PortClsTest, DevicePowerFromADpcReachesTheAdapterAtPassiveLevel) {
    // Static, because the DPC object has to stay in place while it is queued and a lambda used as
    // a plain function pointer cannot capture the target.
    static KDPC dpc;
    static PDEVICE_OBJECT target;
    target = pdo_;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID, PVOID, PVOID) {
            POWER_STATE d2;
            d2.DeviceState = PowerDeviceD2;
            PoRequestPowerIrp(target, IRP_MN_SET_POWER, d2, nullptr, nullptr, nullptr);
        },
        nullptr);
    // Only queues it. The DPC, the power IRP and the deferred call all run inside
    // RunUntilQuiescent.
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(Power::last.DeviceState, PowerDeviceD2);
    // Differs from the member's starting value, so it also shows that the call was made.
    EXPECT_EQ(Power::irql, PASSIVE_LEVEL);
}

// A streaming pin whose range requires the signal-processing mode attribute; the attribute list
// follows the range in the table and counts as an entry.
struct ModeAttributes {
    KSMULTIPLE_ITEM header;
    KSATTRIBUTE mode;
};
// The size counts header and attribute together; the count gives the attributes alone, 1.
ModeAttributes kModeList = {{sizeof(ModeAttributes), 1},
                            {sizeof(KSATTRIBUTE), KSATTRIBUTE_REQUIRED, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE}};
// The same limits as kPcmRange. The flags say that an attribute list is the next entry and that it
// holds a required one.
KSDATARANGE_AUDIO kModeRange = {{{sizeof(KSDATARANGE_AUDIO), KSDATARANGE_ATTRIBUTES | KSDATARANGE_REQUIRED_ATTRIBUTES,
                                  0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                                  KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                                2, 16, 16, 48000, 48000};
// The second entry is not a range: it is cast to fit the array, and the flags of the first tell a
// reader how to take it.
PKSDATARANGE kModeRanges[] = {&kModeRange.DataRange, reinterpret_cast<PKSDATARANGE>(&kModeList)};
PCPIN_DESCRIPTOR ModePin() {
    PCPIN_DESCRIPTOR pin = StreamPin();
    // Counts the attribute list too, so one range gives 2. With 1 the list would lie outside the
    // table.
    pin.KsPinDescriptor.DataRangesCount = 2;
    pin.KsPinDescriptor.DataRanges = kModeRanges;
    return pin;
}
const PCPIN_DESCRIPTOR kModePins[] = {ModePin()};
// Shares the wave filter's categories but has one pin and no automation table.
PCFILTER_DESCRIPTOR kModeFilter = {
    0, nullptr, sizeof(PCPIN_DESCRIPTOR), 1, kModePins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0,
    nullptr, 3, kWaveCategories};
// A wave miniport with another description; interfaces and streams are inherited.
struct ModeMiniport : WaveMiniport {
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = &kModeFilter;
        return STATUS_SUCCESS;
    }
};

// Registers the mode filter on the device and opens it.
std::unique_ptr<pcmodel::Filter> OpenModeFilter(PDEVICE_OBJECT fdo) {
    PPORT port = nullptr;
    EXPECT_EQ(NewPortWith(fdo, nullptr, CLSID_PortWaveRT, new ModeMiniport, &port), STATUS_SUCCESS);
    EXPECT_EQ(PcRegisterSubdevice(fdo, const_cast<PWSTR>(u"ModeWave"), port), STATUS_SUCCESS);
    // The registration holds the port from here on, or the open below would find nothing.
    port->Release();
    return pcmodel::Filter::Open(u"ModeWave");
}

// A format without the required mode attribute does not match, one with it opens, and a broken
// list is an error of its own.
TEST_F(PortClsTest, PinCreateNeedsTheRangesRequiredAttributes) {
    auto filter = OpenModeFilter(fdo_);
    ASSERT_NE(filter, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    auto plain = PcmFormat(2);
    // The format is right in every other way; only the attribute is missing.
    EXPECT_EQ(filter->OpenPin(0, &plain.DataFormat, &status), nullptr);
    EXPECT_EQ(status, STATUS_NO_MATCH);

    struct {
        KSDATAFORMAT_WAVEFORMATEX format;
        BYTE pad[6]; // the attribute list starts 8-byte aligned
        KSMULTIPLE_ITEM header;
        KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE mode;
    } withMode{};
    withMode.format = PcmFormat(2);
    // Tells port class that an attribute list follows the format.
    withMode.format.DataFormat.Flags = KSDATAFORMAT_ATTRIBUTES;
    // The size covers the header and the one attribute with its mode.
    withMode.header = {sizeof(KSMULTIPLE_ITEM) + sizeof(withMode.mode), 1};
    withMode.mode = {{sizeof(withMode.mode), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE},
                     AUDIO_SIGNALPROCESSINGMODE_DEFAULT};
    // The total length is passed separately, since FormatSize ends with the wave format and does
    // not cover the list.
    auto pin = filter->OpenPin(0, &withMode.format.DataFormat, &status, sizeof(withMode));
    EXPECT_NE(pin, nullptr);
    EXPECT_EQ(status, STATUS_SUCCESS);

    withMode.header.Size = 4; // a list shorter than its header
    // Closes the first pin, so that a refusal cannot come from the limit of one instance.
    pin.reset();
    EXPECT_EQ(filter->OpenPin(0, &withMode.format.DataFormat, &status, sizeof(withMode)), nullptr);
    // Too short to hold even its own header, so the list is malformed and not merely unmatched.
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

// The pages of a stream's buffer are tracked under a pool tag, so a miniport that keeps them shows
// up after the pin is gone.
TEST_F(PortClsTest, BufferPagesAMiniportNeverFreedShowInTheLeakReport) {
    auto filter = pcmodel::Filter::Open(u"SPKOut00Wave");
    auto stereo = PcmFormat(2);
    // Compared as a difference, because blocks from earlier tests may still be live.
    size_t before = kmodel::PoolLiveBlocks(POOL_TAG("PcRt"));
    WaveStream::keepPages = true;
    auto pin = filter->OpenPin(0, &stereo.DataFormat, nullptr);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->AllocateBuffer(4096), STATUS_SUCCESS);
    pin.reset();
    // Put back after the pin is closed, since closing is when FreeAudioBuffer looks at it.
    WaveStream::keepPages = false;
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("PcRt")), before + 1);
    EXPECT_NE(kmodel::PoolLeakReport().find("PcRt"), std::string::npos);
}

// A query can be refused by the adapter; a change goes to the adapter and to the topology
// miniport.
TEST_F(PortClsTest, PowerReachesAdapterAndMiniports) {
    // TRUE sends the query, FALSE the change itself. The adapter's refusal of D3 becomes the
    // result.
    EXPECT_EQ(pcmodel::SendDevicePower(fdo_, PowerDeviceD3, true), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pcmodel::SendDevicePower(fdo_, PowerDeviceD2, false), STATUS_SUCCESS);
    EXPECT_EQ(Power::last.DeviceState, PowerDeviceD2);
    EXPECT_EQ(g_notified.DeviceState, PowerDeviceD2);
    EXPECT_EQ(pcmodel::SendDevicePower(fdo_, PowerDeviceD0, false), STATUS_SUCCESS);
    EXPECT_EQ(g_notified.DeviceState, PowerDeviceD0);
}

// Covers the smaller services: port version, registry keys, device properties and the forwarding
// of content ids.
TEST_F(PortClsTest, VersionRegistryKeyAndDeviceProperty) {
    PPORT cyclic = nullptr;
    ASSERT_EQ(PcNewPort(&cyclic, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    PPORTCLSVERSION version = nullptr;
    // Answered by a port that was never initialised, so an adapter can ask for the version early.
    ASSERT_EQ(cyclic->QueryInterface(IID_IPortClsVersion, reinterpret_cast<PVOID*>(&version)),
              STATUS_SUCCESS);
    EXPECT_EQ(version->GetVersion(), DWORD(kVersionWin10));
    pcmodel::SetPortClsVersion(kVersionWin8);
    // The interface obtained before the change sees the new version, so it is looked up at each
    // call.
    EXPECT_EQ(version->GetVersion(), DWORD(kVersionWin8));
    version->Release();
    cyclic->Release();

    PREGISTRYKEY key = nullptr;
    ASSERT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, fdo_, nullptr, nullptr, 0,
                               nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING sub;
    RtlInitUnicodeString(&sub, u"Settings");
    PREGISTRYKEY child = nullptr;
    // The key does not exist yet in the reset registry, so this call creates it.
    ASSERT_EQ(key->NewSubKey(&child, nullptr, KEY_ALL_ACCESS, &sub, 0, nullptr), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Level");
    ULONG level = 7;
    EXPECT_EQ(child->SetValueKey(&name, REG_DWORD, &level, sizeof(level)), STATUS_SUCCESS);
    BYTE buffer[64];
    ULONG length = 0;
    ASSERT_EQ(child->QueryValueKey(&name, KeyValuePartialInformation, buffer, sizeof(buffer), &length),
              STATUS_SUCCESS);
    // The least significant byte of the little-endian DWORD comes first, which is the whole of the
    // value 7.
    EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data[0], 7);
    child->Release();
    key->Release();

    WCHAR ids[128];
    ULONG result = 0;
    // Hardware ids come as a list of strings. Reading up to the first terminator gives the first
    // one, the id with the revision.
    ASSERT_EQ(PcGetDeviceProperty(fdo_, DevicePropertyHardwareID, sizeof(ids), ids, &result), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(ids), u"USB\\VID_1234&PID_5678&REV_0100");

    // The device object in the structure is the target; the content id is what gets recorded for
    // it.
    DRMFORWARD forward{0, fdo_, nullptr, nullptr};
    EXPECT_EQ(PcForwardContentToDeviceObject(9, nullptr, &forward), STATUS_SUCCESS);
    ASSERT_EQ(pcmodel::ForwardedContents().size(), 1u);
    EXPECT_EQ(pcmodel::ForwardedContents()[0].contentId, 9u);
}

// ---- port class's pin and topology properties, and the walk built on them ----

void SetMediaCategoryName(const GUID& guid, const std::u16string& name) {
    // A failed assertion in a helper leaves the helper only; the test goes on and fails at the
    // missing name.
    ASSERT_TRUE(kmodel::RegistrySetString(pcmodel::MediaCategoryKey(guid), u"Name", name));
}

// Compared field by field because the two structures are different types, one from the client side
// and one from the descriptor.
bool SameConnection(const KSTOPOLOGY_CONNECTION& a, const PCCONNECTION_DESCRIPTOR& b) {
    return a.FromNode == b.FromNode && a.FromNodePin == b.FromNodePin && a.ToNode == b.ToNode &&
           a.ToNodePin == b.ToNodePin;
}

// The description of the filters is gathered by sending property requests, as a client would, and
// has to agree with the descriptors registered.
TEST_F(PortClsTest, TopologyWalkGoesThroughPinAndTopologyProperties) {
    SetMediaCategoryName(KSNODETYPE_HEADPHONES, u"Headphones");
    auto wave = pcmodel::Filter::Open(u"SPKOut00Wave");
    auto stereo = PcmFormat(2);
    // Kept open during the walk, so the pin's current instance count is 1 and not 0.
    auto pin = wave->OpenPin(0, &stereo.DataFormat, nullptr);
    ASSERT_NE(pin, nullptr);
    // Cleared after the opens, so the count below belongs to the walk alone.
    g_hooked.controls.clear();

    auto filters = pcmodel::Filters();
    // Shows that the walk really goes through the driver's dispatch and does not read the tables
    // directly.
    EXPECT_GT(std::count(g_hooked.controls.begin(), g_hooked.controls.end(), ULONG(IOCTL_KS_PROPERTY)), 10);
    ASSERT_EQ(filters.size(), 2u);
    const auto& topo = filters[0];
    ASSERT_EQ(topo.connections.size(), 2u);
    EXPECT_TRUE(SameConnection(topo.connections[0], kTopologyConnections[0]));
    EXPECT_TRUE(SameConnection(topo.connections[1], kTopologyConnections[1]));
    ASSERT_EQ(topo.pins.size(), 2u);
    EXPECT_EQ(topo.pins[0].dataFlow, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(topo.pins[1].dataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_TRUE(topo.pins[1].category == KSNODETYPE_HEADPHONES);
    EXPECT_EQ(topo.pins[1].name, u"Headphones"); // the category's name: the pin has none of its own
    EXPECT_EQ(topo.pins[0].name, u"");          // no name known for KSCATEGORY_AUDIO
    const auto& render = filters[1];
    ASSERT_EQ(render.pins.size(), 2u);
    EXPECT_EQ(render.pins[0].name, u"Wave 0"); // the miniport's handler wins
    EXPECT_EQ(render.pins[0].instances.PossibleCount, 1u);
    EXPECT_EQ(render.pins[0].instances.CurrentCount, 1u);
    EXPECT_EQ(render.pins[0].dataRangeCount, 1u);
    EXPECT_TRUE(render.categories[2] == KSCATEGORY_REALTIME);

    // Each end of the physical connection answers the other; the walk lists it once.
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_PHYSICALCONNECTION, KSPROPERTY_TYPE_GET}, 0, {0}};
    auto topoFilter = pcmodel::Filter::Open(u"GlobalTopo");
    // The answer holds a link name of unknown length, so the size is asked first and the buffer
    // made to fit.
    auto r = topoFilter->Property(&request, sizeof(request), nullptr, 0);
    ASSERT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    std::vector<BYTE> bytes(r.valueSize);
    ASSERT_EQ(topoFilter->Property(&request, sizeof(request), bytes.data(), r.valueSize).status, STATUS_SUCCESS);
    const auto* connection = reinterpret_cast<const KSPIN_PHYSICALCONNECTION*>(bytes.data());
    EXPECT_EQ(connection->Size, r.valueSize);
    EXPECT_EQ(connection->Pin, 1u);
    // The name is the other filter's first interface, which lets a client open the far end.
    EXPECT_EQ(std::u16string(connection->SymbolicLinkName), render.interfaces[0]);
    // The same pin number on the wave filter is its streaming pin, which has no physical
    // connection; that one is on pin 1.
    EXPECT_EQ(wave->Property(&request, sizeof(request), bytes.data(), r.valueSize).status, STATUS_NOT_FOUND);
    auto physical = pcmodel::PhysicalConnections();
    ASSERT_EQ(physical.size(), 1u);
    EXPECT_EQ(physical[0].fromFilter, u"SPKOut00Wave");
    EXPECT_EQ(physical[0].toFilter, u"GlobalTopo");
    EXPECT_EQ(physical[0].toPin, 0u);
}

// Size rules of the three kinds of answer, lists, names and fixed values, followed by bad ids and
// the defaults for interfaces and mediums.
TEST_F(PortClsTest, PinAndTopologyPropertiesAnswerSizeQueriesAndRefuseBadIds) {
    SetMediaCategoryName(KSNODETYPE_VOLUME, u"Volume");
    auto topo = pcmodel::Filter::Open(u"GlobalTopo");
    // 8 bytes of header and two connections of 16 bytes each, 40 in all.
    const ULONG listSize = sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(KSTOPOLOGY_CONNECTION);
    // Six characters and the terminator, 14 bytes.
    const ULONG nameSize = sizeof(u"Volume");
    KSPROPERTY connections{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS, KSPROPERTY_TYPE_GET};
    KSP_NODE nodeName{{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NAME, KSPROPERTY_TYPE_GET}, 0, 0};
    KSP_PIN flow{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET}, 1, {0}};
    // A list accepts two short buffers: 4 bytes get the total size alone and 8 get the header with
    // size and count. Any other short length is refused, and the size needed is returned with the
    // refusal.
    struct Case {
        const char* what;
        const void* request;
        ULONG requestSize;
        ULONG valueSize;
        NTSTATUS status;
        ULONG answered;
    } cases[] = {
        {"list, size query", &connections, sizeof(connections), 0, STATUS_BUFFER_OVERFLOW, listSize},
        {"list, ULONG gets the size", &connections, sizeof(connections), 4, STATUS_SUCCESS, 4},
        {"list, header only", &connections, sizeof(connections), 8, STATUS_SUCCESS, 8},
        {"list, short", &connections, sizeof(connections), listSize - 1, STATUS_BUFFER_TOO_SMALL, listSize},
        {"list, whole", &connections, sizeof(connections), listSize, STATUS_SUCCESS, listSize},
        {"list, odd short", &connections, sizeof(connections), 6, STATUS_BUFFER_TOO_SMALL, listSize},
        {"name, size query", &nodeName, sizeof(nodeName), 0, STATUS_BUFFER_OVERFLOW, nameSize},
        {"name, short", &nodeName, sizeof(nodeName), nameSize - 2, STATUS_BUFFER_TOO_SMALL, nameSize},
        {"name", &nodeName, sizeof(nodeName), nameSize, STATUS_SUCCESS, nameSize},
        {"fixed, size query", &flow, sizeof(flow), 0, STATUS_BUFFER_OVERFLOW, 4},
        {"fixed, short", &flow, sizeof(flow), 2, STATUS_BUFFER_TOO_SMALL, 4},
    };
    for (const Case& c : cases) {
        // Filled with a value that is not zero, so bytes left unwritten do not pass for an answer.
        std::vector<BYTE> value(64, 0xCC);
        auto r = topo->Property(c.request, c.requestSize, value.data(), c.valueSize);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.valueSize, c.answered) << c.what;
        if (c.request == &connections && c.valueSize == 4) {
            // The lone ULONG is the size of the whole list, not of what was returned.
            EXPECT_EQ(*reinterpret_cast<ULONG*>(value.data()), listSize);
        }
        if (c.request == &connections && c.valueSize == 8) {
            EXPECT_EQ(reinterpret_cast<KSMULTIPLE_ITEM*>(value.data())->Count, 2u);
        }
        if (c.request == &nodeName && NT_SUCCESS(r.status)) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value.data())), u"Volume");
        }
    }

    // Out-of-range pin and node ids, for every pin property port class answers; no set.
    for (ULONG id : {KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_PIN_DATARANGES,
                     KSPROPERTY_PIN_INTERFACES, KSPROPERTY_PIN_MEDIUMS, KSPROPERTY_PIN_COMMUNICATION,
                     KSPROPERTY_PIN_PHYSICALCONNECTION, KSPROPERTY_PIN_CATEGORY, KSPROPERTY_PIN_NAME}) {
        // Pins are numbered from 0 and the filter has two, so 2 is the first number out of range.
        KSP_PIN bad{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, 2, {0}};
        BYTE value[256];
        EXPECT_EQ(topo->Property(&bad, sizeof(bad), value, sizeof(value)).status, STATUS_INVALID_PARAMETER) << id;
    }
    // The only node is 0.
    nodeName.NodeId = 1;
    EXPECT_EQ(topo->Property(&nodeName, sizeof(nodeName), nullptr, 0).status, STATUS_INVALID_PARAMETER);
    // The pin number is valid here, so the refusal is about the verb.
    flow.Property.Flags = KSPROPERTY_TYPE_SET;
    ULONG in = 0;
    EXPECT_EQ(topo->Property(&flow, sizeof(flow), &in, sizeof(in)).status, STATUS_INVALID_DEVICE_REQUEST);

    // A pin listing no interface or medium has the standard ones.
    KSP_PIN interfaces{{KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, KSPROPERTY_TYPE_GET}, 0, {0}};
    // A header with room for one entry; a longer list would not fit and the call would fail.
    struct {
        KSMULTIPLE_ITEM header;
        KSIDENTIFIER item;
    } standard{};
    ASSERT_EQ(topo->Property(&interfaces, sizeof(interfaces), &standard, sizeof(standard)).status, STATUS_SUCCESS);
    EXPECT_EQ(standard.header.Count, 1u);
    EXPECT_TRUE(standard.item.Set == KSINTERFACESETID_Standard);
    interfaces.Property.Id = KSPROPERTY_PIN_MEDIUMS;
    ASSERT_EQ(topo->Property(&interfaces, sizeof(interfaces), &standard, sizeof(standard)).status, STATUS_SUCCESS);
    EXPECT_TRUE(standard.item.Set == KSMEDIUMSETID_Standard);
}

// The list of ranges keeps the attribute list in its place behind the range it belongs to.
TEST_F(PortClsTest, DataRangesCarryTheAttributeListAsAnEntry) {
    auto filter = OpenModeFilter(fdo_);
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET}, 0, {0}};
    auto r = filter->Property(&request, sizeof(request), nullptr, 0);
    ASSERT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    const ULONG rangeAt = sizeof(KSMULTIPLE_ITEM);
    // Entries begin at multiples of 8: adding 7 and clearing the low three bits turns a size of 84
    // into 88, and leaves 88 as it is.
    const ULONG listAt = rangeAt + ((sizeof(KSDATARANGE_AUDIO) + 7) & ~7u);
    ASSERT_EQ(r.valueSize, listAt + sizeof(ModeAttributes));
    std::vector<BYTE> value(r.valueSize);
    ASSERT_EQ(filter->Property(&request, sizeof(request), value.data(), r.valueSize).status, STATUS_SUCCESS);
    // Range and attribute list are counted alike, the same as in the pin's own table.
    EXPECT_EQ(reinterpret_cast<KSMULTIPLE_ITEM*>(value.data())->Count, 2u);
    EXPECT_EQ(std::memcmp(value.data() + rangeAt, &kModeRange, sizeof(kModeRange)), 0);
    EXPECT_EQ(std::memcmp(value.data() + listAt, &kModeList, sizeof(kModeList)), 0);
}

// The same pin used from a user process: the buffer, the notification event and enabled events all
// have to belong to that process and be gone when it exits.
TEST_F(PortClsTest, ClientInAUserProcessGetsTheBufferMappedThere) {
    kmodel::UserProcess process;
    auto filter = pcmodel::Filter::Open(u"SPKOut00Wave", nullptr, &process);
    ASSERT_NE(filter, nullptr);
    auto stereo = PcmFormat(2);
    auto pin = filter->OpenPin(0, &stereo.DataFormat, nullptr);
    ASSERT_NE(pin, nullptr);
    // Taken with the pin open but no buffer yet, to compare with after the failed attempt.
    size_t pages = kmodel::PoolLiveBlocks(POOL_TAG("PcRt"));
    // Only the next mapping fails; the second allocation needs no reset.
    process.FailMappings(STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pin->AllocateBuffer(4096), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("PcRt")), pages); // the buffer went back

    ASSERT_EQ(pin->AllocateBuffer(4096), STATUS_SUCCESS);
    EXPECT_EQ(process.MappingCount(), 1u);
    // The process sees the buffer at an address below 4 GB.
    EXPECT_LT(pin->BufferAddress(), ULONG_PTR(1) << 32);
    ASSERT_NE(pin->Buffer(), nullptr);
    // Translating the process's address has to lead to the same memory that Buffer gives the test.
    EXPECT_EQ(process.HostAddress(pin->BufferAddress(), pin->BufferSize()), pin->Buffer());
    EXPECT_NE(reinterpret_cast<BYTE*>(pin->BufferAddress()), pin->Buffer());
    // The notification event is a handle of the process.
    ASSERT_EQ(pin->RegisterNotification(), STATUS_SUCCESS);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // Closed while still running, so the states are walked down and the mapping is removed in one
    // go.
    pin.reset(); // the mapping goes inside the process
    EXPECT_EQ(process.MappingCount(), 0u);
    filter.reset();

    // An event enabled from the process names a handle of the process.
    auto topo = pcmodel::Filter::Open(u"GlobalTopo", nullptr, &process);
    KSE_NODE event{{KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                    KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY},
                   0,
                   0};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto enabled = topo->EnableEvent(&event, sizeof(event), &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    LONG value = 3;
    auto set = VolumeRequest(KSPROPERTY_TYPE_SET);
    ASSERT_EQ(topo->Property(&set, sizeof(set), &value, sizeof(value)).status, STATUS_SUCCESS);
    EXPECT_TRUE(enabled->TakeSignal());
    // Event, then filter, then process: what uses the process's handles is closed before it exits.
    enabled.reset();
    topo.reset();
    process.Exit();
}

// The ids of a USB device are put into fixed GUIDs by adding them to the first field; the other
// fields do not change.
TEST(KernelStreaming, UsbAudioManufacturerAndProductIds) {
    GUID mid, pid;
    INIT_USBAUDIO_MID(&mid, 0x1234);
    INIT_USBAUDIO_PID(&pid, 0x0001);
    EXPECT_EQ(mid.Data1, 0x4E1CECD2u + 0x1234);
    EXPECT_EQ(mid.Data2, 0x1679);
    EXPECT_EQ(pid.Data1, 0xABCC5A5Fu);
    EXPECT_EQ(pid.Data4[7], 0xBA);
}

// The first field is 0xDFF219E0 plus the USB terminal type: a speaker is 0x0301, giving
// 0xDFF21CE1, and a microphone is 0x0201, giving 0xDFF21BE1.
TEST(KernelStreaming, TerminalTypesFollowTheUsbTerminalScheme) {
    EXPECT_EQ(KSNODETYPE_SPEAKER.Data1, 0xDFF21CE1u);
    EXPECT_EQ(KSNODETYPE_HEADSET.Data1, 0xDFF21DE2u);
    EXPECT_EQ(KSNODETYPE_VIDEO_DISC_AUDIO.Data1, 0xDFF220EAu);
    EXPECT_EQ(KSNODETYPE_COMMUNICATION_SPEAKER.Data1, 0xDFF21CE6u);
    EXPECT_EQ(KSNODETYPE_MICROPHONE.Data1, 0xDFF21BE1u);
}

// In an aggregated object the interface's IUnknown methods must go to the outer object, while the
// outer reaches the inner through the non-delegating one.
TEST(StandardUnknown, AggregatedObjectAnswersThroughItsOuter) {
    // Refuses every query with a status CUnknown does not use, so the test can tell who answered.
    // It lives on the stack and only counts references.
    struct Outer final : IUnknown {
        NTSTATUS QueryInterface(REFIID, PVOID*) override {
            ++queries;
            return STATUS_NOT_SUPPORTED;
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        int queries = 0;
        ULONG refs = 1;
    } outer;
    // Writes the three methods out instead of using DECLARE_STD_UNKNOWN, which also declares a
    // NonDelegatingQueryInterface; a local class could not define that outside its body.
    struct Inner : CUnknown, IPowerNotify {
        explicit Inner(PUNKNOWN o) : CUnknown(o) {}
        NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
            return GetOuterUnknown()->QueryInterface(iid, object);
        }
        ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }
        ULONG Release() override { return GetOuterUnknown()->Release(); }
        void PowerChangeNotify(POWER_STATE) override {}
    };
    auto* inner = new Inner(&outer);
    // The inner's own count, from 0 to 1. The outer's count is separate and not touched by it.
    inner->NonDelegatingAddRef();
    IPowerNotify* notify = inner;
    PVOID object = nullptr;
    // Even IID_IUnknown goes to the outer, so a client sees one identity for the whole object.
    EXPECT_EQ(notify->QueryInterface(IID_IUnknown, &object), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(outer.queries, 1);
    notify->AddRef();
    EXPECT_EQ(outer.refs, 2u);
    notify->Release();
    // The outer keeps the inner through its non-delegating IUnknown.
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, &object), STATUS_SUCCESS);
    auto* innerUnknown = static_cast<IUnknown*>(object);
    // These releases bypass the outer and take the inner's count from 2 to 1.
    EXPECT_EQ(innerUnknown->Release(), 1u);
    EXPECT_EQ(innerUnknown->Release(), 0u); // deletes the inner
}

} // namespace
