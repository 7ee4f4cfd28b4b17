// The stream builder of both class versions: one USB stream per audio-streaming interface, its
// formats, and the nodes on each engine's signal path. The UAC 2.0 HAL supplies its own stream
// creation, descriptor fields and rates (Uac20TopologyBuilder.cpp).
#include "ControlNodes.h"
#include "HalUAC10.h"
#include "StandardRates.h"
#include "Uac10Units.h"
#include "UsbStream10.h"

#include <cstring>

namespace {

constexpr UCHAR kCsEndpoint = 0x25;
constexpr UCHAR kAsGeneral = 1;
constexpr UCHAR kFormatType = 2;
constexpr UCHAR kAcHeader = 1;
constexpr UCHAR kFormatTypeI = 1;
constexpr UCHAR kFormatTypeIII = 3;
// Shared by both upstream walks. WalkRing::Push does not check for room, so each walk compares
// Free() with what it is about to queue.
constexpr ULONG kWalkRing = 20;
constexpr ULONG kMaxSources = 10;
constexpr ULONG kMaxOutputTerminals = 10;
// The version from which a capture engine does without a mux node; FinishEngine and
// FinishTwoUnitEngine add one on older systems.
constexpr ULONG kNtddiVista = 0x06000000;


// Little-endian 24-bit value, as the sampling rates are stored: the bytes 80 BB 00 give 0x00BB80,
// which is 48000. The caller must have checked that three bytes are there.
ULONG Read24(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16;
}

// Capture does not use the standard masks: one channel becomes front centre (0x4), two become
// front left and right (0x3), and a larger count gets 0, which assigns no speaker positions.
DWORD ChannelMask(ULONG engineType, UCHAR channels) {
    if (engineType == 0) {
        return StandardChannelMask(channels);
    }
    return channels == 1 ? 0x4 : (channels == 2 ? 0x3 : 0);
}

// Node ids visited by one walk over the unit graph (node ids are 32-bit; a walk meets at most the
// HAL's node count).
class VisitedSet {
public:
    // False means "do not expand this id", either because it was seen or because the table is
    // full. The walks treat both alike, so they end even when the units form a cycle.
    bool Add(ULONG id) {
        for (ULONG i = 0; i < count_; ++i) {
            if (ids_[i] == id) {
                return false;
            }
        }
        if (count_ == kCapacity) {
            return false; // a graph this large is not walked further
        }
        ids_[count_++] = id;
        return true;
    }

private:
    static constexpr ULONG kCapacity = 1024;
    ULONG ids_[kCapacity] = {};
    ULONG count_ = 0;
};

// Breadth-first over node sources; the ring keeps at most kWalkRing ids.
class WalkRing {
public:
    explicit WalkRing(ULONG first) { Push(first); }
    bool Empty() const { return count_ == 0; }
    ULONG Free() const { return kWalkRing - count_; }
    // The write position follows from read_ and count_: with read_ 18 and count_ 3 the id goes to
    // slot 21 % 20 = 1. On a full ring it would land on the oldest waiting id, so Free() must be
    // above zero.
    void Push(ULONG id) {
        ids_[(read_ + count_) % kWalkRing] = id;
        ++count_;
    }
    // Needs a ring that is not empty; otherwise count_, being unsigned, would wrap and Empty()
    // would no longer end the walk.
    ULONG Pop() {
        const ULONG id = ids_[read_];
        read_ = (read_ + 1) % kWalkRing;
        --count_;
        return id;
    }

private:
    ULONG ids_[kWalkRing] = {};
    ULONG read_ = 0;
    ULONG count_ = 0;
};

// Compares node indices, not pointers. Pointers from GetUnit and FindUnit are used without a
// Release throughout this code, unlike the interfaces obtained through QueryNodeInterface.
bool EngineHoldsUnit(PSTREAMENGINE engine, ULONG index) {
    const ULONG count = engine->GetUnitCount();
    for (ULONG i = 0; i < count; ++i) {
        PUNIT unit = nullptr;
        if (NT_SUCCESS(engine->GetUnit(i, &unit)) && unit != nullptr && unit->GetIndex() == index) {
            return true;
        }
    }
    return false;
}

} // namespace

// Whether the target node lies upstream of the node (the node itself included).
bool CHalUAC10::ReachesUpstream(ULONG from, ULONG target) {
    VisitedSet visited;
    WalkRing ring(from);
    while (!ring.Empty()) {
        const ULONG id = ring.Pop();
        // Compared before the lookup, so the starting id matches itself without needing a source,
        // and the target is found even where the walk would not expand it.
        if (id == target) {
            return true;
        }
        PUNIT node = nullptr;
        // A repeated id or one without a node is a dead end here, not an error: the other branches
        // are still searched.
        if (!visited.Add(id) || !NT_SUCCESS(FindUnit(id, &node))) {
            continue;
        }
        ULONG sources[kMaxSources] = {};
        // count goes in as the room in the array and comes back as the number of ids, so it has to
        // be set anew before each call.
        ULONG count = kMaxSources;
        if (node->GetSourceCount() == 0 || !NT_SUCCESS(node->GetSourceIds(&count, sources))) {
            continue;
        }
        for (ULONG i = 0; i < count && ring.Free() > 0; ++i) {
            ring.Push(sources[i]);
        }
    }
    return false;
}

NTSTATUS CHalUAC10::AttachNodesToEngine(PSTREAMENGINE engine, ULONG startIndex) {
    return AttachEngineNodes(engine, startIndex);
}

// Walks from startIndex against the signal flow and attaches each node it meets, the start node
// first. Capture starts at its streaming terminal, render once at each physical output that the
// stream reaches. An error ends the walk at once and leaves the nodes attached so far on the
// engine.
NTSTATUS CHalUAC10::AttachEngineNodes(PSTREAMENGINE engine, ULONG startIndex) {
    PAGED_CODE();
    auto* base = dynamic_cast<CStreamEngineBase*>(engine);
    if (base == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A render engine's own streaming terminal may sit behind a mixer: the mixer's input that
    // leads to it is followed, its other inputs are not.
    auto* stream = dynamic_cast<CUSBStreamBase*>(engine);
    // render also vouches for stream: TerminalNodeIndex() below is reached only when this is true,
    // so an engine that is not a USB stream never dereferences the null pointer.
    const bool render = engine->GetEngineType() == 0 && stream != nullptr;
    VisitedSet visited;
    WalkRing ring(startIndex);
    NTSTATUS status = STATUS_SUCCESS;
    while (!ring.Empty()) {
        const ULONG id = ring.Pop();
        // A held node is neither attached twice nor expanded. When two outputs share a path, the
        // second walk stops where it meets the nodes that the first one attached.
        if (!visited.Add(id) || EngineHoldsUnit(engine, id)) {
            continue;
        }
        PUNIT node = nullptr;
        status = FindUnit(id, &node);
        if (!NT_SUCCESS(status)) {
            DbgPrint("%s::AttachNodesToEngine: node %d does not exist\n", ClassName(), id);
            return status;
        }
        status = base->AttachUnit(node);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        const ULONG sourceCount = node->GetSourceCount();
        if (sourceCount == 0) {
            continue;
        }
        // Checked before the ids are fetched, because both the local array and the ring must take
        // all of them. A node with 11 sources, or one with 4 when 3 slots are free, fails the
        // engine instead of leaving it with part of its path.
        if (sourceCount > kMaxSources || ring.Free() < sourceCount) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG sources[kMaxSources] = {};
        ULONG count = kMaxSources;
        status = node->GetSourceIds(&count, sources);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The sum node itself is already attached at this point. For a capture engine none of its
        // inputs is queued, so the capture path ends at the mixer; for render each input is tested
        // separately with ReachesUpstream.
        const bool sum = node->GetKind() == kNodeKindSum;
        for (ULONG i = 0; i < count; ++i) {
            if (!sum || (render && ReachesUpstream(sources[i], stream->TerminalNodeIndex()))) {
                ring.Push(sources[i]);
            }
        }
    }
    return status;
}

// Chooses where the upstream walk begins. A capture stream's terminal is the sink end of its path,
// so one walk from there covers it. A render stream's terminal is the source end, with nothing of
// the path upstream of it, so the physical outputs have to be found first and walked back from.
NTSTATUS CHalUAC10::AssociateEngineTerminals(CUSBStreamBase* stream, ULONG streamingTerminalNode) {
    if (stream->GetEngineType() == 1) {
        return AttachEngineNodes(stream, streamingTerminalNode);
    }
    ULONG outputs[kMaxOutputTerminals] = {};
    ULONG outputCount = 0;
    const ULONG unitCount = GetUnitCount();
    for (ULONG i = 0; i < unitCount && outputCount < kMaxOutputTerminals; ++i) {
        PUNIT node = nullptr;
        ULONG pinType = 0;
        // A sink terminal counts as a physical output only when a pin type can be read for it and
        // is not 0. That keeps out sinks without one, and the list stops at ten entries.
        if (NT_SUCCESS(GetUnit(i, &node)) && node->GetKind() == kNodeKindSinkTerminal &&
            QueryTerminalPinType(node, &pinType) && pinType != 0) {
            outputs[outputCount++] = node->GetIndex();
        }
    }
    if (outputCount == 0) {
        DbgPrint("%s::BuildStreams: no physical output for the render stream of interface %d\n", ClassName(),
                 stream->InterfaceNumber());
        return STATUS_INVALID_PARAMETER;
    }
    bool attached = false;
    NTSTATUS status = STATUS_SUCCESS;
    // One render engine can feed several outputs, so the loop does not stop at the first match.
    // Outputs the stream does not reach are passed over, but a failed walk from one it does reach
    // fails the stream, and the walk's own status is replaced by STATUS_INVALID_PARAMETER.
    for (ULONG o = 0; o < outputCount; ++o) {
        if (!ReachesUpstream(outputs[o], streamingTerminalNode)) {
            continue;
        }
        status = AttachEngineNodes(stream, outputs[o]);
        if (!NT_SUCCESS(status)) {
            return STATUS_INVALID_PARAMETER;
        }
        attached = true;
    }
    if (!attached) {
        DbgPrint("%s::BuildStreams: terminal node %d reaches no physical output\n", ClassName(), streamingTerminalNode);
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Offers the stream one format for each rate of a format descriptor. The format comes by value as
// a template: channels, sizes and mask are set already, and rate, byte rate and subformat are
// filled in here. Byte 7 tells the two layouts apart: a count of discrete rates, or 0 for a lower
// and an upper bound.
NTSTATUS CHalUAC10::AddFormatsFromDescriptor(CUSBStreamBase* stream, const UCHAR* descriptor, USHORT formatTag,
                                             UCHAR alternateSetting, WAVEFORMATEXTENSIBLE format) {
    const UCHAR length = descriptor[0];
    if (length < 8) {
        return STATUS_INVALID_PARAMETER;
    }
    // The discrete count is a single byte, so such a list has at most 255 rates and fits.
    ULONG rates[256] = {};
    ULONG rateCount = 0;
    const UCHAR types = descriptor[7];
    if (types != 0) {
        // Rate i takes bytes 8 + 3i to 10 + 3i, and the list ends where the descriptor does,
        // whatever the count says. With length 14 and a count of 3, the ends are 11, 14 and 17, so
        // two rates are read.
        for (ULONG i = 0; i < types && 8 + 3 * (i + 1) <= length; ++i) {
            rates[rateCount++] = Read24(descriptor + 8 + 3 * i);
        }
    } else {
        // Two three-byte bounds after the eight leading bytes: 8 + 6 = 14.
        if (length < 14) {
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG lower = Read24(descriptor + 8);
        const ULONG upper = Read24(descriptor + 11);
        const ULONG tableSize = kStandardRateCount;
        ULONG i = tableSize, j = tableSize;
        // Running downwards and overwriting leaves the lowest matching index: i for the first
        // table rate not below lower, j for the first not below upper. k-- > 0 tests before
        // decrementing, so index 0 is visited and the unsigned counter does not wrap inside the
        // loop.
        for (ULONG k = tableSize; k-- > 0;) {
            if (StandardRateTable[k] >= lower) {
                i = k;
            }
            if (StandardRateTable[k] >= upper) {
                j = k;
            }
        }
        // An index still at tableSize means that no table rate is as high as that bound.
        if (i == tableSize || j == tableSize) {
            DbgPrint("%s::BuildStreams: rate range %d-%d lies outside the standard rates\n", ClassName(), lower,
                     upper);
            return STATUS_INVALID_PARAMETER;
        }
        // Bounds given in reverse order leave j below i; swapping them lets the inclusive loop
        // below run upwards in either case.
        if (j < i) {
            const ULONG t = i;
            i = j;
            j = t;
        }
        for (ULONG k = i; k <= j; ++k) {
            rates[rateCount++] = StandardRateTable[k];
        }
    }
    const UCHAR formatType = descriptor[3];
    for (ULONG r = 0; r < rateCount; ++r) {
        format.Format.nSamplesPerSec = rates[r];
        // Depends on nBlockAlign being final: 48000 Hz with 4-byte frames gives 192000 bytes per
        // second.
        format.Format.nAvgBytesPerSec = rates[r] * format.Format.nBlockAlign;
        NTSTATUS status = STATUS_SUCCESS;
        if (formatType == kFormatTypeI) {
            format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            status = stream->OfferFormat(format, alternateSetting);
        } else if ((formatTag & 0x2001) != 0) {
            // Each rate goes in twice, as two different IEC 61937 subformats. The second is
            // offered only when the first was accepted, and both use the same rate, frame size and
            // alternate setting.
            format.SubFormat = kIec61937Ac3SubFormat;
            status = stream->OfferFormat(format, alternateSetting);
            if (NT_SUCCESS(status)) {
                format.SubFormat = kIec61937WmaProSubFormat;
                status = stream->OfferFormat(format, alternateSetting);
            }
        } else {
            return STATUS_UNSUCCESSFUL;
        }
        // The first refusal ends the loop; formats offered before it are not withdrawn here.
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// A node the builder made and initialised (status) joins the unit list and the engine; the
// builder's reference is dropped in every case.
NTSTATUS CHalUAC10::AddBuiltNode(CUnitBase* node, NTSTATUS status, CUSBStreamBase* stream) {
    // status brings in the result of the node's own setup, so a node that failed there is only
    // released. The node joins the unit list before the engine; if the engine then refuses it,
    // nothing here takes it off the list again.
    if (NT_SUCCESS(status)) {
        status = AddUnit(node);
    }
    if (NT_SUCCESS(status)) {
        status = stream->AttachUnit(node);
    }
    node->NonDelegatingRelease();
    return status;
}

// index is the number the new node will have and source the node that feeds it. The caller must
// still point the output terminal at the mute, or the signal path will not run through it.
NTSTATUS CHalUAC10::AddSoftwareMuteNode(ULONG index, ULONG source, CUSBStreamBase* stream) {
    auto* node = new (NonPagedPoolNx, kHalUac10Tag) CSoftMuteNode(nullptr, index);
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Taken before Init, so the node is held while it sets itself up; AddBuiltNode gives this
    // reference back.
    node->NonDelegatingAddRef();
    return AddBuiltNode(node, node->Init(source, 1), stream);
}

NTSTATUS CHalUAC10::AddMuxNode(ULONG index, ULONG count, const ULONG* ids, CUSBStreamBase* stream) {
    auto* node = new (NonPagedPoolNx, kHalUac10Tag) CMuxNode(nullptr, index);
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->NonDelegatingAddRef();
    return AddBuiltNode(node, node->SetSourceIds(count, ids), stream);
}

// The output terminal unit whose last node is the given node gets a new first source.
NTSTATUS CHalUAC10::RelinkOutputTerminal(ULONG terminalNode, ULONG source) {
    // Searches the USB units, not the nodes, because one unit may consist of several. The unit is
    // recognised by its last node, the one the engine's path ends in, while the new source is
    // given to its first, where the signal enters.
    const ULONG count = m_UsbUnits.Count();
    for (ULONG i = 0; i < count; ++i) {
        PUNIT unit = m_UsbUnits.At(i);
        ULONG last = 0;
        if (unit != nullptr && unit->GetKind() == kUnitKindOutputTerminal &&
            NT_SUCCESS(AsUacUnit(unit)->GetLastNodeIndex(&last)) && last == terminalNode) {
            return AsUacUnit(unit)->SetFirstNodeSources(1, &source);
        }
    }
    // No matching unit is not an error: the links simply stay as they are.
    return STATUS_SUCCESS;
}

// Whether the node is the last node of a terminal that a streaming interface of the device's
// configuration links.
bool CHalUAC10::IsStreamingTerminalNode(ULONG node) {
    // First turns the node index back into the terminal's unit number, since descriptors know only
    // that number. -1 marks a node that ends no terminal and also lets the search stop at the
    // first match.
    LONG terminal = -1;
    for (ULONG i = 0, count = m_UsbUnits.Count(); i < count && terminal < 0; ++i) {
        PUNIT unit = m_UsbUnits.At(i);
        ULONG last = 0;
        if (unit != nullptr && (unit->GetKind() == kUnitKindInputTerminal || unit->GetKind() == kUnitKindOutputTerminal) &&
            NT_SUCCESS(AsUacUnit(unit)->GetLastNodeIndex(&last)) && last == node) {
            terminal = static_cast<LONG>(unit->GetIndex());
        }
    }
    PUSBDEVICEIO io = nullptr;
    if (terminal < 0 || !NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io)))) {
        return false;
    }
    const PUSB_CONFIGURATION_DESCRIPTOR configuration = io->GetConfigurationDescriptor();
    io->Release();
    if (configuration == nullptr) {
        return false;
    }
    const PUCHAR base = reinterpret_cast<PUCHAR>(configuration);
    const PUCHAR end = base + configuration->wTotalLength;
    bool streaming = false;
    // The checks keep the walk inside the configuration: length and type must be readable, a
    // length below 2 would stall it or leave the type unread, and the whole descriptor must fit.
    for (PUCHAR at = base; at + 2 <= end && at[0] >= 2 && at + at[0] <= end; at += at[0]) {
        if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE && at[0] >= 9) {
            // Class 1 with subclass 2 is audio streaming. The flag holds for the class-specific
            // descriptors that follow, up to the next interface descriptor; byte 3 of AS_GENERAL
            // is the terminal link compared below.
            streaming = at[5] == 1 && at[6] == 2;
        } else if (streaming && at[1] == kCsInterface && at[0] >= 4 && at[2] == kAsGeneral && at[3] == terminal) {
            return true;
        }
    }
    return false;
}

// An engine of two terminals has no control on its path, so a software mute is put between them.
// With 12 nodes so far, the mute becomes node 12 and is fed by the input; where a mux is needed it
// becomes node 13, fed by the mute. The output terminal is then linked to the last of these.
NTSTATUS CHalUAC10::FinishTwoUnitEngine(CUSBStreamBase* stream) {
    PUNIT first = nullptr;
    PUNIT second = nullptr;
    // The results are not tested because both pointers start as null and are checked before the
    // engine is changed.
    stream->GetUnit(0, &first);
    stream->GetUnit(1, &second);
    // The order of attachment differs with direction, so the roles are taken from the node kinds,
    // not the positions.
    PUNIT input = first != nullptr && first->GetKind() == kNodeKindSourceTerminal ? first : second;
    PUNIT output = input == first ? second : first;
    if (input == nullptr || output == nullptr || input->GetKind() != kNodeKindSourceTerminal ||
        output->GetKind() != kNodeKindSinkTerminal) {
        DbgPrint("%s::BuildStreams: a two-node engine without an input and an output terminal stays as it is\n",
                 ClassName());
        return STATUS_SUCCESS;
    }
    // A device may route one stream's terminal straight to another's: the path is then the other
    // engine's too, and a mute on it would silence both.
    const ULONG physical = stream->GetEngineType() == 0 ? output->GetIndex() : input->GetIndex();
    if (IsStreamingTerminalNode(physical)) {
        DbgPrint("%s::BuildStreams: terminal node %d of the two-node engine of interface %d is another stream's; "
                 "the engine gets no software mute\n",
                 ClassName(), physical, stream->InterfaceNumber());
        return STATUS_SUCCESS;
    }
    const ULONG muteIndex = GetUnitCount();
    NTSTATUS status = AddSoftwareMuteNode(muteIndex, input->GetIndex(), stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG linked = muteIndex;
    // The mux follows the mute, so the mute is its single source and the output has to take the
    // mux instead.
    if (stream->GetEngineType() == 1 && !RtlIsNtDdiVersionAvailable(kNtddiVista)) {
        status = AddMuxNode(muteIndex + 1, 1, &muteIndex, stream);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        linked = muteIndex + 1;
    }
    // Done once all new nodes exist: if one could not be built, the output still has its old
    // source. The result is not used, so an output that cannot be relinked does not fail the
    // stream.
    RelinkOutputTerminal(output->GetIndex(), linked);
    return status;
}

// Completes an engine once its path is attached. Two nodes call for a software mute; of the larger
// engines, only capture on systems before Vista is examined, for a missing mux.
NTSTATUS CHalUAC10::FinishEngine(CUSBStreamBase* stream) {
    const ULONG count = stream->GetUnitCount();
    if (count == 2) {
        return FinishTwoUnitEngine(stream);
    }
    if (stream->GetEngineType() == 0 || RtlIsNtDdiVersionAvailable(kNtddiVista)) {
        return STATUS_SUCCESS;
    }
    ULONG terminals = 0;
    bool mux = false;
    PUNIT output = nullptr;
    for (ULONG i = 0; i < count; ++i) {
        PUNIT unit = nullptr;
        if (!NT_SUCCESS(stream->GetUnit(i, &unit))) {
            continue;
        }
        const ULONG kind = unit->GetKind();
        // The conditional operator binds more loosely than ||, so a terminal of either kind adds 1
        // and other nodes add 0.
        terminals += kind == kNodeKindSourceTerminal || kind == kNodeKindSinkTerminal ? 1 : 0;
        mux = mux || kind == kNodeKindMux;
        if (kind == kNodeKindSinkTerminal && output == nullptr) {
            output = unit;
        }
    }
    // A mux is added only to a plain path: one further terminal besides the sink, and no mux yet.
    // Engines with several inputs are left alone.
    if (terminals != 2 || mux || output == nullptr) {
        return STATUS_SUCCESS;
    }
    ULONG source = 0;
    ULONG one = 1;
    // Room for one id is offered, so at most the output's first source is read. The mux is then
    // placed between the two: 9 feeding 5 becomes 9, mux, 5.
    if (!NT_SUCCESS(output->GetSourceIds(&one, &source)) || one == 0) {
        return STATUS_SUCCESS;
    }
    const ULONG muxIndex = GetUnitCount();
    NTSTATUS status = AddMuxNode(muxIndex, 1, &source, stream);
    if (NT_SUCCESS(status)) {
        RelinkOutputTerminal(output->GetIndex(), muxIndex);
    }
    return status;
}

// The audio-control interface whose header lists the streaming interface, or -1.
LONG CHalUAC10::OwningControlInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR streamingInterface) {
    const PUCHAR base = reinterpret_cast<PUCHAR>(configuration);
    const PUCHAR end = base + configuration->wTotalLength;
    LONG control = -1;
    bool inControl = false;
    for (PUCHAR at = base; at + 2 <= end && at[0] >= 2 && at + at[0] <= end; at += at[0]) {
        if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE && at[0] >= 9) {
            // control remembers the number of the latest audio-control interface. inControl is
            // cleared by an interface of another kind, so a class-specific descriptor with the
            // same subtype there is not taken for a header.
            inControl = at[5] == 1 && at[6] == 1;
            control = inControl ? at[2] : control;
        } else if (inControl && at[1] == kCsInterface && at[2] == kAcHeader && at[0] >= 8) {
            // Byte 7 counts the streaming interfaces and their numbers start at byte 8. The loop
            // also stops at the descriptor's own end: a count of 3 in a 10-byte header reads bytes
            // 8 and 9 only.
            const UCHAR count = at[7];
            for (UCHAR i = 0; i < count && 8u + i < at[0]; ++i) {
                if (at[8 + i] == streamingInterface) {
                    return control;
                }
            }
        }
    }
    return -1;
}

// Gives back the reference that InitStream took and InstallStream handed over. BuildStreams has
// one walk for each interface, so its early returns release the stream as well.
CHalUAC10::StreamWalk::~StreamWalk() {
    if (stream != nullptr) {
        stream->Release();
    }
}

// Each turn of the outer loop handles one streaming interface with all its alternate settings.
// Within it, AS_GENERAL creates the stream and notes the format tag, and the format descriptor
// after it offers the rates; in the other order there is no stream yet and the build fails. The
// finished engine then gets its extra nodes and its buffers. An error stops the whole build,
// whereas a skipped interface lets it go on.
NTSTATUS CHalUAC10::BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                 PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface, ULONG bytes) {
    PAGED_CODE();
    if (configuration == nullptr || firstStreamingInterface == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const UacLayout& layout = Layout();
    const PUCHAR configBase = reinterpret_cast<PUCHAR>(configuration);
    const PUCHAR configEnd = configBase + configuration->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(firstStreamingInterface);
    if (at < configBase || at >= configEnd) {
        return STATUS_INVALID_PARAMETER;
    }
    // bytes limits the first interface only; later turns run to the end of the configuration.
    PUCHAR end = at + bytes < configEnd ? at + bytes : configEnd;
    NTSTATUS status = STATUS_SUCCESS;
    while (at != nullptr) {
        auto* interfaceDescriptor = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(at);
        // The remaining size is tested first, so the fields are read only when nine bytes are
        // there.
        if (end - at < 9 || interfaceDescriptor->bLength < 9 || interfaceDescriptor->bInterfaceClass != 1 ||
            interfaceDescriptor->bInterfaceSubClass != 2 || interfaceDescriptor->bInterfaceProtocol != layout.protocol) {
            DbgPrint("%s::BuildStreams: interface at offset %d is not a %s audio-streaming interface\n", ClassName(),
                     static_cast<int>(at - configBase), layout.version);
            return STATUS_INVALID_PARAMETER;
        }
        const UCHAR number = interfaceDescriptor->bInterfaceNumber;
        StreamWalk walk(configuration, number, interfaceDescriptor->bAlternateSetting);
        PUCHAR d = at + interfaceDescriptor->bLength;
        while (d < end) {
            const ULONG left = static_cast<ULONG>(end - d);
            // A zero length would keep d in place for ever, and one beyond the remaining bytes
            // would carry the reads past the end.
            if (left < 2 || d[0] == 0 || d[0] > left) {
                DbgPrint("%s::BuildStreams: truncated descriptor at offset %d\n", ClassName(),
                         static_cast<int>(d - configBase));
                return STATUS_UNSUCCESSFUL;
            }
            const UCHAR length = d[0];
            const UCHAR type = d[1];
            if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
                // Another setting of the same interface continues this walk and its stream; a
                // different interface number ends it.
                if (length < 9 || d[2] != number) {
                    break;
                }
                walk.alternateSetting = d[3];
            } else if (type == kCsInterface && length >= 3 && d[2] == kAsGeneral && !walk.skipped) {
                if (length < layout.asGeneralLength) {
                    DbgPrint("%s::BuildStreams: AS_GENERAL of interface %d is %u bytes, %u needed\n", ClassName(),
                             number, length, layout.asGeneralLength);
                    return STATUS_INVALID_PARAMETER;
                }
                // Later alternate settings share the stream that the first AS_GENERAL created, but
                // each one's AS_GENERAL is still read, as its format tag may differ.
                if (walk.stream == nullptr) {
                    status = CreateStream(walk, d[3]);
                    if (!NT_SUCCESS(status)) {
                        return status;
                    }
                }
                // Also runs right after CreateStream has skipped the interface, when walk.stream
                // is still null; an override must not assume a stream.
                ReadAsGeneral(walk, d);
            } else if (type == kCsInterface && length >= 3 && d[2] == kFormatType && !walk.skipped) {
                status = OfferSettingFormats(walk, d);
                if (!NT_SUCCESS(status)) {
                    return status;
                }
            } else if (type != kCsInterface && type != USB_ENDPOINT_DESCRIPTOR_TYPE && type != kCsEndpoint) {
                // Endpoint descriptors are stepped over, since their direction is checked in
                // CreateStream. Another type, such as an interface association, belongs to what
                // comes next and ends the walk.
                break;
            }
            d += length;
        }
        // There is no stream when the interface was skipped or had no AS_GENERAL, as with one that
        // has only an idle setting.
        if (walk.stream != nullptr) {
            // Waits until all settings have been read: the node count then decides about mute and
            // mux, and the work buffers follow once the formats are known.
            status = FinishEngine(walk.stream);
            if (NT_SUCCESS(status)) {
                status = walk.stream->AllocateWorkBuffers();
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        // Resumes where the inner walk stopped. Class 1 and subclass 2 are required and -1 leaves
        // number, setting and protocol open, so a streaming interface of another protocol is found
        // too and fails the check at the top of the loop.
        PUSB_INTERFACE_DESCRIPTOR next =
            d < configEnd ? USBD_ParseConfigurationDescriptorEx(configuration, d, -1, -1, 1, 2, -1) : nullptr;
        at = reinterpret_cast<PUCHAR>(next);
        end = configEnd;
    }
    // Comes after the last interface, so the mute and mux nodes added for the engines are already
    // part of the paths it follows.
    PinTypeListenerPass();
    return status;
}

// Tells broken descriptors from unsupported ones. A format descriptor that cannot be read fails
// the build, while a readable one with an unusable channel count or sample size is passed over
// with success, so the other settings still count.
NTSTATUS CHalUAC10::OfferSettingFormats(StreamWalk& walk, const UCHAR* descriptor) {
    FormatShape shape{};
    NTSTATUS status = walk.stream != nullptr ? ReadFormatShape(walk, descriptor, &shape) : STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(status)) {
        DbgPrint("%s::BuildStreams: unusable format descriptor in interface %d\n", ClassName(), walk.interfaceNumber);
        return status;
    }
    if (shape.channels == 0 || shape.channels > CStreamEngineBase::kMaxChannels || shape.subslot == 0 ||
        shape.subslot > Layout().maxSubslot) {
        DbgPrint("%s::BuildStreams: format with %d channels of %d bytes in interface %d is refused\n", ClassName(),
                 shape.channels, shape.subslot, walk.interfaceNumber);
        // The stream is told only of counts above the maximum, not of a zero count or an unusable
        // sample size.
        if (shape.channels > CStreamEngineBase::kMaxChannels) {
            walk.stream->NoteRefusedChannels(shape.channels);
        }
        return STATUS_SUCCESS;
    }
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = shape.channels;
    // The container comes from the subslot, the precision from validBits: stereo in 4-byte
    // subslots with 24 valid bits gives a block of 8, 32 bits per sample and 24 valid ones.
    format.Format.nBlockAlign = static_cast<WORD>(shape.subslot * shape.channels);
    format.Format.wBitsPerSample = static_cast<WORD>(8 * shape.subslot);
    // The bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: 40 - 18.
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = shape.validBits;
    format.dwChannelMask = shape.mask;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    const ULONG engineType = walk.stream->GetEngineType();
    // Comes before the rates are added, because the byte rate is worked out from nBlockAlign as it
    // stands then.
    ShapeStreamFormat(engineType, format);
    status = AddSettingRates(walk, descriptor, format);
    // The second pass repeats the same rates with a channel mask of 0, and only after the first
    // succeeded. AddSettingRates takes the format as const, so nothing but the mask differs
    // between the passes.
    if (NT_SUCCESS(status) && engineType == 1 && shape.channels < 4 && RepeatsCaptureFormatsWithoutMask()) {
        format.dwChannelMask = 0;
        status = AddSettingRates(walk, descriptor, format);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("%s::BuildStreams: the formats of interface %d alternate setting %d: 0x%X\n", ClassName(),
                 walk.interfaceNumber, walk.alternateSetting, status);
    }
    return status;
}

// Little-endian: the bytes 01 00 give tag 0x0001. BuildStreams has checked the length, and the tag
// stays in the walk until the next AS_GENERAL.
void CHalUAC10::ReadAsGeneral(StreamWalk& walk, const UCHAR* asGeneral) {
    walk.formatTag = static_cast<USHORT>(asGeneral[5] | asGeneral[6] << 8);
}

NTSTATUS CHalUAC10::ReadFormatShape(StreamWalk& walk, const UCHAR* d, FormatShape* shape) {
    if (d[0] < 8 || (d[3] != kFormatTypeI && d[3] != kFormatTypeIII)) {
        return STATUS_INVALID_PARAMETER;
    }
    *shape = {d[4], d[5], d[6], ChannelMask(walk.stream->GetEngineType(), d[4])};
    return STATUS_SUCCESS;
}

NTSTATUS CHalUAC10::AddSettingRates(StreamWalk& walk, const UCHAR* d, const WAVEFORMATEXTENSIBLE& format) {
    return AddFormatsFromDescriptor(walk.stream, d, walk.formatTag, walk.alternateSetting, format);
}

// A streaming interface names a terminal of its own function's audio-control interface; one whose
// units were not built gets no stream.
bool CHalUAC10::StreamingFunctionBuilt(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber) {
    const LONG owner = OwningControlInterface(configuration, interfaceNumber);
    // An interface that no header lists has owner -1 and passes, so only a known owner without
    // units rules a stream out.
    if (owner >= 0 && !IsControlInterfaceBuilt(static_cast<UCHAR>(owner))) {
        DbgPrint("%s::BuildStreams: streaming interface %d belongs to audio-control interface %d, whose units "
                 "are not built; it gets no stream\n",
                 ClassName(), interfaceNumber, owner);
        return false;
    }
    return true;
}

// Makes the stream for an interface's first AS_GENERAL. There are two ways to get none: setting
// skipped and returning success leaves out this interface alone, while an error status ends the
// build. The owner is checked before the terminal lookup, since a link into units that were not
// built could fail there and stop everything.
NTSTATUS CHalUAC10::CreateStream(StreamWalk& walk, UCHAR terminalLink) {
    if (!StreamingFunctionBuilt(walk.configuration, walk.interfaceNumber)) {
        walk.skipped = true;
        return STATUS_SUCCESS;
    }
    PUNIT linked = nullptr;
    ULONG terminalNode = 0;
    NTSTATUS status = FindStreamTerminal(walk.interfaceNumber, terminalLink, &linked, &terminalNode);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!DataEndpointMatches(walk.configuration, walk.interfaceNumber, walk.alternateSetting, terminalLink, linked)) {
        walk.skipped = true;
        return STATUS_SUCCESS;
    }
    // Seen from the device, data played by the host enters at an input terminal, hence 0 for
    // render; an output terminal sends data to the host, hence 1 for capture.
    const ULONG engineType = linked->GetKind() == kUnitKindInputTerminal ? 0 : 1;
    CUSBStreamBase* stream = nullptr;
    status = NewLinkedStream(walk, linked, engineType, terminalNode, &stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return InstallStream(stream, terminalNode, &walk.stream);
}

NTSTATUS CHalUAC10::NewLinkedStream(StreamWalk& walk, PUNIT, ULONG engineType, ULONG terminalNode,
                                    CUSBStreamBase** stream) {
    return NewStream(engineType, walk.interfaceNumber, terminalNode, stream);
}

// Compares the direction implied by the linked terminal with that of the data endpoint. An
// interface where the two disagree is skipped by CreateStream before a stream is allocated.
bool CHalUAC10::DataEndpointMatches(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber,
                                    UCHAR alternateSetting, UCHAR terminalLink, PUNIT terminal) {
    const bool render = terminal->GetKind() == kUnitKindInputTerminal;
    // The data endpoint of the setting that holds the link, else of the interface's first setting
    // that has one.
    StreamSettingRecord setting;
    UCHAR endpoint = 0;
    if (ReadStreamSetting(configuration, interfaceNumber, alternateSetting, render, &setting)) {
        endpoint = setting.streamEndpoint;
    }
    const PUCHAR base = reinterpret_cast<PUCHAR>(configuration);
    const PUCHAR end = base + configuration->wTotalLength;
    // Runs only while no endpoint is known, and leaves out the setting already tried. This covers
    // an AS_GENERAL in a setting without bandwidth whose sibling settings hold the endpoint.
    for (PUCHAR at = base; endpoint == 0 && at + 2 <= end && at[0] >= 2 && at + at[0] <= end; at += at[0]) {
        if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE && at[0] >= 9 && at[2] == interfaceNumber &&
            at[3] != alternateSetting && ReadStreamSetting(configuration, interfaceNumber, at[3], render, &setting)) {
            endpoint = setting.streamEndpoint;
        }
    }
    // An interface without a data endpoint has nothing to contradict the link.
    if (endpoint == 0 || ((endpoint & 0x80) == 0) == render) {
        // Bit 7 clear means OUT, which render needs: 0x01 fits render and 0x81 fits capture, while
        // 0x81 on a render link is a mismatch.
        return true;
    }
    DbgPrint("%s::BuildStreams: streaming interface %d links %s %d, which makes it a %s stream, but its data "
             "endpoint 0x%02X is %s; it gets no stream and its formats are skipped\n",
             ClassName(), interfaceNumber, render ? "input terminal" : "output terminal", terminalLink,
             render ? "render" : "capture", endpoint, (endpoint & 0x80) != 0 ? "IN" : "OUT");
    return false;
}

// A failed allocation is passed on as null, because InitStream tests for it in one place for both
// classes.
NTSTATUS CHalUAC10::NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode, CUSBStreamBase** out) {
    CUSBStreamBase* stream = nullptr;
    if (engineType == 0) {
        stream = new (NonPagedPoolNx, kHalUac10Tag) CUSBStream10Render(nullptr, interfaceNumber, terminalNode);
    } else {
        stream = new (NonPagedPoolNx, kHalUac10Tag) CUSBStream10Capture(nullptr, interfaceNumber, terminalNode);
    }
    return InitStream(stream, engineType, out);
}

NTSTATUS CHalUAC10::FindStreamTerminal(UCHAR interfaceNumber, UCHAR terminalLink, PUNIT* terminal,
                                       PULONG terminalNode) {
    PUNIT linked = nullptr;
    NTSTATUS status = FindUsbUnit(terminalLink, &linked);
    if (!NT_SUCCESS(status)) {
        DbgPrint("%s::BuildStreams: terminal %d of streaming interface %d names no unit\n", ClassName(), terminalLink,
                 interfaceNumber);
        return status;
    }
    const ULONG kind = linked->GetKind();
    // The link must name a terminal: the kind found here decides between render and capture, and
    // another unit would wrongly count as capture.
    if (kind != kUnitKindInputTerminal && kind != kUnitKindOutputTerminal) {
        DbgPrint("%s::BuildStreams: unit %d linked from interface %d is no terminal\n", ClassName(), terminalLink,
                 interfaceNumber);
        return STATUS_INVALID_PARAMETER;
    }
    // The engine's path is made of nodes, so the terminal's last node stands for it from here on.
    status = AsUacUnit(linked)->GetLastNodeIndex(terminalNode);
    if (NT_SUCCESS(status)) {
        *terminal = linked;
    }
    return status;
}

// On success the caller holds one reference to the stream; on failure that reference is already
// dropped and out is not written.
NTSTATUS CHalUAC10::InitStream(CUSBStreamBase* stream, ULONG engineType, CUSBStreamBase** out) {
    if (stream == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->NonDelegatingAddRef();
    const NTSTATUS status = stream->Init(engineType, GetOuterUnknown(), DefaultMsPerUrb(engineType));
    if (!NT_SUCCESS(status)) {
        stream->NonDelegatingRelease();
        return status;
    }
    *out = stream;
    return STATUS_SUCCESS;
}

// Takes over the caller's reference and passes it on through out only when both steps succeed. On
// failure it is released here and walk.stream stays null, so the walk's destructor does not
// release it again.
NTSTATUS CHalUAC10::InstallStream(CUSBStreamBase* stream, ULONG terminalNode, CUSBStreamBase** out) {
    NTSTATUS status = AddStreamEngine(stream);
    if (NT_SUCCESS(status)) {
        status = AssociateEngineTerminals(stream, terminalNode);
    }
    if (!NT_SUCCESS(status)) {
        stream->NonDelegatingRelease();
        return status;
    }
    *out = stream;
    return STATUS_SUCCESS;
}

// Follows the path upstream from each pin type selector and connects the listeners on it, so that
// nodes before the selector learn which pin type is in use.
void CHalUAC10::PinTypeListenerPass() {
    const ULONG count = GetUnitCount();
    for (ULONG i = 0; i < count; ++i) {
        PUNIT selector = nullptr;
        if (!NT_SUCCESS(GetUnit(i, &selector)) || selector->GetKind() != kNodeKindPinTypeSelector) {
            continue;
        }
        PPINTYPESELECTOR pinTypes = QueryNodeInterface<IPinTypeSelector>(selector, IID_IPinTypeSelector);
        if (pinTypes == nullptr) {
            continue;
        }
        ULONG pinType = 0;
        ULONG source = 0;
        ULONG one = 1;
        if (NT_SUCCESS(pinTypes->GetPinType(&pinType)) && NT_SUCCESS(selector->GetSourceIds(&one, &source)) &&
            one != 0) {
            // Starts empty for each selector, because two of them may share nodes. Together with
            // the step limit it ends the chain when the sources loop back.
            VisitedSet visited;
            for (ULONG step = 0; step < count && visited.Add(source); ++step) {
                PUNIT node = nullptr;
                // Only an unbranched chain is followed. A node with no source or with several ends
                // it and is not asked for a listener itself.
                if (!NT_SUCCESS(FindUnit(source, &node)) || node->GetSourceCount() != 1) {
                    break;
                }
                PPINTYPELISTENER listener = QueryNodeInterface<IPinTypeListener>(node, IID_IPinTypeListener);
                if (listener != nullptr) {
                    // The listener is given the current pin type directly and is then registered
                    // with the selector, so its state does not wait for a first change.
                    listener->OnPinTypeChanged(pinType, nullptr);
                    pinTypes->AddPinTypeListener(listener);
                    listener->Release();
                }
                // The previous call wrote its result into this variable, so the room for one id
                // has to be stated again.
                one = 1;
                if (!NT_SUCCESS(node->GetSourceIds(&one, &source)) || one == 0) {
                    break;
                }
            }
        }
        pinTypes->Release();
    }
}
