/*
 * Keeps the state of one audio stream and runs its sample blocks through software processing. Init
 * builds the lists and the callback object, after which units, formats and processors are added.
 * UpdateWaveSubdevice creates or drops the wave subdevice as the endpoint becomes connected or
 * not. ProcessBuffer cuts a block into chunks, spreads integer PCM over float channel buffers,
 * runs processing units and then the two processor lists, and writes the result back in place.
 * engineLock guards the client and processor lists and is held for a whole ProcessBuffer pass, so
 * a change to those lists waits until the pass ends.
 */
#include "StreamEngineBase.h"

#include "FloatingPointBracket.h"
#include "HalBase.h"
#include "NodeInterfaces.h"
#include "SampleConversion.h"

#include <cstring>

namespace {

constexpr ULONG kEngineTag = kStreamEngineTag;
// Room for the longest name SetName accepts plus its terminator.
constexpr ULONG kNameBufferBytes = kStreamEngineNameBytes + sizeof(WCHAR);
// On 64-bit the callback name takes 26 fixed characters, 16 pointer digits and a terminator: 43
// characters or 86 bytes, which fits.
constexpr ULONG kCallbackNameBytes = 98;
// Counted in units of 100 ns, so 500000 is 50 ms.
constexpr LONGLONG kClientPoll100ns = 500000;
constexpr ULONG kWaveBridgePin = 1;

// Nonpaged, because these lists are also walked with a spin lock held, where a page fault cannot
// be served.
CKernelList* NewList() {
    return new (NonPagedPoolNx, kEngineTag) CKernelList();
}

// A list that was never made counts as empty, so callers can ask before Init has run or after it
// has failed.
bool IsEmptyList(const CKernelList* list) {
    return list == nullptr || list->IsEmpty();
}

// The format lists own their entries, so each block is freed before the list itself. The pointer
// is taken by reference and cleared, which makes a second call, such as the destructor's after
// FreeLists, do nothing.
void DeleteFormatList(CKernelList*& list) {
    if (list == nullptr) {
        return;
    }
    PVOID item = nullptr;
    while (list->RemoveHead(&item)) {
        ExFreePoolWithTag(item, kEngineTag);
    }
    delete list;
    list = nullptr;
}

// The id of a client record: the pointer after its 32-bit key.
PVOID RecordId(PVOID record) {
    PVOID id = nullptr;
    // The offset is sizeof(PVOID) and not 4 because alignment pads the key: on 64-bit the pointer
    // starts at byte 8. Every record put into a client list must have this layout.
    std::memcpy(&id, static_cast<PUCHAR>(record) + sizeof(PVOID), sizeof(id));
    return id;
}

} // namespace

// Each pointer starts as null, so the destructor can run on an engine whose Init was never called
// or failed.
CStreamEngineBase::CStreamEngineBase(ULONG interfaceNumber, PUNKNOWN outerUnknown)
    : CUnknown(outerUnknown), interfaceNumber(interfaceNumber), engineType(0), defaultMsPerUrb(0), name(nullptr),
      processingUnits(nullptr), units(nullptr), formats(nullptr), stereoFormats(nullptr),
      registeredClients(nullptr), openedClients(nullptr), runningClients(nullptr), processors(nullptr),
      processors2(nullptr), workBuffer(nullptr), channelBuffers(nullptr), engineLock(0), callbackObject(nullptr),
      m_CurrentWaveFormat{}, miniportCreator(nullptr), portClassId{}, wavePort(nullptr), topologyPort(nullptr),
      topologyPrivate(nullptr), topologyPin(0) {
    KeInitializeSpinLock(&engineLock);
}

// Must run at an IRQL that allows waiting, because it sleeps until the three client lists have
// drained. It blocks without a time limit if a client never removes its record.
CStreamEngineBase::~CStreamEngineBase() {
    ReleaseEntriesAndDelete<ISoftwareProcessing>(processingUnits);
    ReleaseEntriesAndDelete<IUnit>(units);
    if (workBuffer != nullptr) {
        ExFreePoolWithTag(workBuffer, kEngineTag);
    }
    if (channelBuffers != nullptr) {
        for (ULONG c = 0; c < kMaxChannels; ++c) {
            // Entries may be null when AllocateWorkBuffers ran out of memory part of the way
            // through.
            if (channelBuffers[c] != nullptr) {
                ExFreePoolWithTag(channelBuffers[c], kEngineTag);
            }
        }
        ExFreePoolWithTag(channelBuffers, kEngineTag);
    }
    DeleteFormatList(formats);
    DeleteFormatList(stereoFormats);
    // Clients unregister first; the engine waits for them.
    while (!IsEmptyList(runningClients) || !IsEmptyList(openedClients) || !IsEmptyList(registeredClients)) {
        LARGE_INTEGER interval;
        // A negative interval is relative to now; a positive one would be read as an absolute
        // system time.
        interval.QuadPart = -kClientPoll100ns;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    delete runningClients;
    delete openedClients;
    delete registeredClients;
    KIRQL irql;
    // The processor lists are unhooked under the lock but released after it is dropped, so that a
    // processor's final Release does not run at raised IRQL with engineLock held.
    KeAcquireSpinLock(&engineLock, &irql);
    CKernelList* first = processors;
    CKernelList* second = processors2;
    processors = nullptr;
    processors2 = nullptr;
    KeReleaseSpinLock(&engineLock, irql);
    ReleaseEntriesAndDelete<IStreamProcessor>(first);
    ReleaseEntriesAndDelete<IStreamProcessor>(second);
    if (name != nullptr) {
        ExFreePoolWithTag(name, kEngineTag);
    }
    if (callbackObject != nullptr) {
        // Drops the reference that ExCreateCallback gave to Init.
        ObDereferenceObject(callbackObject);
    }
    if (wavePort != nullptr) {
        wavePort->Release();
    }
    if (topologyPort != nullptr) {
        topologyPort->Release();
    }
}

// Answers for IStreamEngine itself and leaves IUnknown to the base class. For another id the
// caller's pointer is cleared and STATUS_INVALID_PARAMETER returned, so a failed query leaves no
// stale pointer behind.
NTSTATUS CStreamEngineBase::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IStreamEngine) {
        *object = static_cast<IStreamEngine*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    if (object != nullptr && iid == IID_IUnknown) {
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    if (object != nullptr) {
        *object = nullptr;
    }
    return STATUS_INVALID_PARAMETER;
}

// Undoes the list part of Init after a failure. Init may have stopped with some lists still null,
// and deleting a null pointer does nothing.
void CStreamEngineBase::FreeLists() {
    ReleaseEntriesAndDelete<ISoftwareProcessing>(processingUnits);
    ReleaseEntriesAndDelete<IUnit>(units);
    DeleteFormatList(formats);
    DeleteFormatList(stereoFormats);
    delete registeredClients;
    delete openedClients;
    delete runningClients;
    // delete leaves the pointers set, so without this the destructor would walk and delete the
    // client lists a second time.
    registeredClients = openedClients = runningClients = nullptr;
    ReleaseEntriesAndDelete<IStreamProcessor>(processors);
    ReleaseEntriesAndDelete<IStreamProcessor>(processors2);
}

// Allocates everything first and tests once at the end, so there is a single failure path that
// frees the lists and the name. Lists, name and callback object that already exist are kept and
// not replaced.
NTSTATUS CStreamEngineBase::Init(ULONG type, ULONG msPerUrb) {
    PAGED_CODE();
    engineType = type;
    // A given value wins; 0 asks for the default. So (type 0, 0) gives 10, (type 1, 0) gives 5 and
    // (type 1, 8) gives 8.
    defaultMsPerUrb = msPerUrb != 0 ? msPerUrb : (type == 0 ? 10 : 5);
    CKernelList** lists[] = {&processingUnits, &units,          &formats,    &stereoFormats, &registeredClients,
                             &openedClients,   &runningClients, &processors, &processors2};
    bool made = true;
    for (CKernelList** list : lists) {
        if (*list == nullptr) {
            *list = NewList();
        }
        // One failure keeps this false for the rest of the loop, even if later lists are made;
        // FreeLists then cleans up those that were.
        made = made && *list != nullptr;
    }
    if (made && name == nullptr) {
        name = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kNameBufferBytes, kEngineTag));
    }
    PWSTR callbackName = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kCallbackNameBytes, kEngineTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (made && name != nullptr && callbackName != nullptr) {
        status = STATUS_SUCCESS;
        if (callbackObject == nullptr) {
            // The engine's own address in the name keeps the callback objects of several engines
            // apart.
            RtlStringCbPrintfW(callbackName, kCallbackNameBytes, u"\\Callback\\StreamEngineAddr%p",
                               static_cast<PVOID>(this));
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, callbackName);
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            // The first TRUE creates the object if the name is new, the second lets more than one
            // client register on it.
            status = ExCreateCallback(&callbackObject, &attributes, TRUE, TRUE);
        }
    }
    if (callbackName != nullptr) {
        // The text is needed only while the object is being created, so it is freed on success and
        // failure alike.
        ExFreePoolWithTag(callbackName, kEngineTag);
    }
    if (!NT_SUCCESS(status)) {
        FreeLists();
        if (name != nullptr) {
            ExFreePoolWithTag(name, kEngineTag);
            name = nullptr;
        }
        callbackObject = nullptr;
        return status;
    }
    KeInitializeSpinLock(&engineLock);
    return STATUS_SUCCESS;
}

// The length is checked in full before anything is copied, so a refused name leaves the old one as
// it was. An empty string is accepted and clears the name.
NTSTATUS CStreamEngineBase::SetName(PCWSTR newName) {
    if (newName == nullptr || name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T length = 0;
    while (newName[length] != 0) {
        // The count is raised before the test, so a name of exactly kStreamEngineNameBytes passes
        // and its terminator lands in the extra WCHAR of the buffer.
        if (++length * sizeof(WCHAR) > kStreamEngineNameBytes) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    std::memcpy(name, newName, (length + 1) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// No buffer size is passed in, so out must have room for kStreamEngineNameBytes plus one
// terminating WCHAR.
NTSTATUS CStreamEngineBase::GetName(PWSTR out) {
    if (out == nullptr || name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T length = 0;
    while (name[length] != 0 && length * sizeof(WCHAR) < kStreamEngineNameBytes) {
        ++length;
    }
    std::memcpy(out, name, length * sizeof(WCHAR));
    out[length] = 0;
    return STATUS_SUCCESS;
}

// Reduces the unit list to one pin type. With engineType 0 a pin type selector decides at once,
// otherwise a sink terminal does. For other engine types the source terminals with a nonzero pin
// type are counted. 0 means that nothing suitable was found.
ULONG CStreamEngineBase::GetTerminalPinType() {
    if (units == nullptr) {
        return 0;
    }
    ULONG result = 0;
    ULONG chosen = 0;
    ULONG inputs = 0;
    CKernelList::Node* position = units->GetHeadPosition();
    PVOID item = nullptr;
    while (units->GetNext(position, &item)) {
        PUNIT unit = static_cast<PUNIT>(item);
        const ULONG kind = unit->GetKind();
        ULONG pinType = 0;
        if (engineType == 0) {
            if (kind == kNodeKindPinTypeSelector && QuerySelectorPinType(unit, &pinType)) {
                return pinType;
            }
            if (kind == kNodeKindSinkTerminal && QueryTerminalPinType(unit, &pinType)) {
                // The scan goes on, because a selector further down the list takes precedence and
                // a later sink terminal replaces an earlier one.
                result = pinType;
            }
        } else if (kind == kNodeKindSourceTerminal && QueryTerminalPinType(unit, &pinType) && pinType != 0) {
            if (inputs == 0 || (chosen == kPinTypeSpdif && pinType != kPinTypeSpdif)) {
                chosen = pinType;
            }
            ++inputs;
        }
    }
    if (engineType == 0) {
        return result;
    }
    // No usable source terminal gives 0, a single one gives its own type, and two or more give
    // kPinTypeSeveralInputs whatever their types are.
    return inputs >= 2 ? kPinTypeSeveralInputs : chosen;
}

// Counts the list that suits the current pin type, so the answer can change when a selector or
// terminal reports another type. Take six formats, two of them stereo: a headphone pin sees 2, a
// pin type outside the stereo group sees 6.
ULONG CStreamEngineBase::GetFormatCount() {
    if (engineType == 0) {
        const ULONG pinType = GetTerminalPinType();
        const bool stereoOnly = pinType == kPinTypeHeadphones || pinType == kPinTypeSpdif ||
                                pinType == kPinTypeHeadset || pinType == kPinTypeSeventeen;
        if (stereoOnly) {
            if (!IsEmptyList(stereoFormats)) {
                return static_cast<ULONG>(stereoFormats->GetCount());
            }
            // Without stereo formats these two pin types offer nothing, while headphones and
            // headset fall through to the full list. With six formats and none stereo, S/PDIF gets
            // 0 and headphones get 6.
            if (pinType == kPinTypeSpdif || pinType == kPinTypeSeventeen) {
                return 0;
            }
        }
    }
    return formats != nullptr ? static_cast<ULONG>(formats->GetCount()) : 0;
}

// The index counts within the list that GetFormatCount measured, so the same list has to be picked
// here. The whole WAVEFORMATEXTENSIBLE is copied out, and the caller's buffer must be that large.
NTSTATUS CStreamEngineBase::GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) {
    const ULONG count = GetFormatCount();
    if (format == nullptr || index >= count) {
        return STATUS_INVALID_PARAMETER;
    }
    // GetFormatCount chose the stereo list when it answers with fewer entries than the full one.
    CKernelList* list = formats;
    if (engineType == 0 && !IsEmptyList(stereoFormats) && formats != nullptr &&
        count == static_cast<ULONG>(stereoFormats->GetCount())) {
        // Equal counts alone do not prove that the stereo list was used: with three formats, all
        // stereo, both lists hold three. The pin type settles it.
        const ULONG pinType = GetTerminalPinType();
        if (pinType == kPinTypeHeadphones || pinType == kPinTypeSpdif || pinType == kPinTypeHeadset ||
            pinType == kPinTypeSeventeen) {
            list = stereoFormats;
        }
    }
    PVOID item = nullptr;
    if (list == nullptr || !list->GetAt(static_cast<LONG>(index), &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    std::memcpy(format, item, sizeof(WAVEFORMATEXTENSIBLE));
    return STATUS_SUCCESS;
}

ULONG CStreamEngineBase::GetUnitCount() {
    return units != nullptr ? static_cast<ULONG>(units->GetCount()) : 0;
}

// The unit is handed out without taking a reference, so the pointer is good only while the unit
// list keeps the unit. On failure the result is null, except when unit itself is null.
NTSTATUS CStreamEngineBase::GetUnit(ULONG index, PUNIT* unit) {
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    if (units == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID item = nullptr;
    if (index >= GetUnitCount() || !units->GetAt(static_cast<LONG>(index), &item)) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = static_cast<PUNIT>(item);
    return STATUS_SUCCESS;
}

// Stores a private copy, so the caller may reuse its structure afterwards. Two-channel formats
// also go into the stereo list that GetFormatCount and GetFormat use. Duplicates are not looked
// for.
NTSTATUS CStreamEngineBase::AddFormat(const WAVEFORMATEXTENSIBLE* format) {
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (formats == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    auto copy = [format]() {
        PVOID block = AllocateZeroedPool(NonPagedPoolNx, sizeof(WAVEFORMATEXTENSIBLE), kEngineTag);
        if (block != nullptr) {
            std::memcpy(block, format, sizeof(WAVEFORMATEXTENSIBLE));
        }
        return block;
    };
    PVOID entry = copy();
    if (entry == nullptr || formats->AddTail(entry) == nullptr) {
        if (entry != nullptr) {
            ExFreePoolWithTag(entry, kEngineTag);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (format->Format.nChannels == 2 && stereoFormats != nullptr) {
        // A second block and not the same pointer: DeleteFormatList frees the entries of each
        // list, so a shared block would be freed twice.
        PVOID stereo = copy();
        if (stereo == nullptr || stereoFormats->AddTail(stereo) == nullptr) {
            if (stereo != nullptr) {
                ExFreePoolWithTag(stereo, kEngineTag);
            }
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

// Adds a unit once, told apart by its index. A unit that also offers ISoftwareProcessing joins the
// processing list, and units run there in the order in which they were attached.
NTSTATUS CStreamEngineBase::AttachUnit(PUNIT unit) {
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (units == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG index = unit->GetIndex();
    CKernelList::Node* position = units->GetHeadPosition();
    PVOID item = nullptr;
    while (units->GetNext(position, &item)) {
        if (static_cast<PUNIT>(item)->GetIndex() == index) {
            // A second unit with the same index counts as already attached, so callers may reach
            // it by several routes without an error.
            return STATUS_SUCCESS;
        }
    }
    NTSTATUS status = AddReferenced(units, unit);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PSOFTWAREPROCESSING processing = nullptr;
    // Not offering the interface is no failure: status keeps the success of the first insertion.
    if (NT_SUCCESS(unit->QueryInterface(IID_ISoftwareProcessing, reinterpret_cast<PVOID*>(&processing))) &&
        processing != nullptr) {
        status = AddProcessingUnit(processing);
        // Gives back the reference that QueryInterface took for this local pointer.
        processing->Release();
    }
    return status;
}

// Looks for a listed format equal to the caller's. An extensible request is compared byte by byte
// and left unchanged; a plain one is matched on its main fields and then completed from the entry,
// so format is both input and output.
NTSTATUS CStreamEngineBase::CheckFormat(PWAVEFORMATEXTENSIBLE format) {
    if (format == nullptr || formats == nullptr) {
        return STATUS_NO_MATCH;
    }
    const WAVEFORMATEX& in = format->Format;
    CKernelList::Node* position = formats->GetHeadPosition();
    PVOID item = nullptr;
    while (formats->GetNext(position, &item)) {
        const auto* entry = static_cast<const WAVEFORMATEXTENSIBLE*>(item);
        if (in.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            SIZE_T bytes = sizeof(WAVEFORMATEX) + in.cbSize;
            // cbSize comes from the caller. WAVEFORMATEX is 18 bytes and the extensible form adds
            // 22, so a cbSize above 22 would make the comparison read past the 40-byte entry.
            if (bytes > sizeof(WAVEFORMATEXTENSIBLE)) {
                continue;
            }
            if (std::memcmp(entry, format, bytes) == 0) {
                return STATUS_SUCCESS;
            }
            continue;
        }
        if (entry->Format.nChannels == in.nChannels && entry->Format.nSamplesPerSec == in.nSamplesPerSec &&
            entry->Format.wBitsPerSample == in.wBitsPerSample &&
            static_cast<WORD>(entry->SubFormat.Data1) == in.wFormatTag) {
            // in refers to the same memory that the next copy overwrites, so the tag has to be
            // saved first.
            const WORD tag = in.wFormatTag;
            std::memcpy(&format->Format, &entry->Format, sizeof(WAVEFORMATEX));
            format->Format.wFormatTag = tag;
            // The caller passed a plain header, so it must not come back announcing extension
            // bytes it does not have. Fields that were not compared, such as nBlockAlign and
            // nAvgBytesPerSec, now hold the entry's values.
            format->Format.cbSize = 0;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

// The value stored in registration has to be handed to UnregisterCallback later. The call fails if
// Init has not created the callback object.
NTSTATUS CStreamEngineBase::RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) {
    if (registration == nullptr || callbackObject == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *registration = ExRegisterCallback(callbackObject, callback, context);
    return *registration != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CStreamEngineBase::UnregisterCallback(PVOID registration) {
    if (registration != nullptr) {
        ExUnregisterCallback(registration);
    }
    return STATUS_SUCCESS;
}

// Has to be called before UpdateWaveSubdevice, which fails while no creator is set.
NTSTATUS CStreamEngineBase::SetWaveSubdeviceInfo(PFNCREATEWAVEMINIPORT creator, REFCLSID classId) {
    if (creator == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    miniportCreator = creator;
    portClassId = classId;
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::SetTopology(PPORT port, PUNKNOWN miniport) {
    if (port == nullptr || miniport == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // The new reference is taken before the old one is dropped, so setting the same port again
    // cannot release its last reference.
    port->AddRef();
    if (topologyPort != nullptr) {
        topologyPort->Release();
    }
    topologyPort = port;
    PMINIPORTPRIVATE priv = nullptr;
    NTSTATUS status = miniport->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&priv));
    // If the query fails the port stays set but this is null, and InstallWaveSubdevice will then
    // refuse to register a wave subdevice.
    topologyPrivate = NT_SUCCESS(status) ? priv : nullptr;
    if (topologyPrivate != nullptr) {
        topologyPrivate->Release(); // kept without a reference: the miniport outlives the engine's use
    }
    return status;
}

// True as soon as one terminal on the device side of the stream is usable: a sink terminal for
// engineType 0, a source terminal otherwise. Terminals without a pin type are passed over.
bool CStreamEngineBase::IsEndpointConnected() {
    if (units == nullptr) {
        return false;
    }
    const ULONG wanted = engineType == 0 ? kNodeKindSinkTerminal : kNodeKindSourceTerminal;
    CKernelList::Node* position = units->GetHeadPosition();
    PVOID item = nullptr;
    while (units->GetNext(position, &item)) {
        PUNIT unit = static_cast<PUNIT>(item);
        ULONG pinType = 0;
        if (unit->GetKind() != wanted || !QueryTerminalPinType(unit, &pinType) || pinType == 0) {
            continue;
        }
        ULONG jacks = 0;
        bool connected = false;
        // A terminal that reports no jack information or zero jacks cannot be unplugged and counts
        // as connected. With one jack and nothing plugged in, the search goes on to the next
        // terminal.
        if (!QueryTerminalJacks(unit, &jacks, &connected) || jacks == 0 || connected) {
            return true;
        }
    }
    return false;
}

// The arguments run from source to destination: with engineType 0 data flows from the wave filter
// into the topology filter, otherwise the other way round. DisconnectEndpoint must name the same
// ends in the same order.
NTSTATUS CStreamEngineBase::ConnectEndpoint(PDEVICE_OBJECT deviceObject) {
    if (engineType == 0) {
        return PcRegisterPhysicalConnection(deviceObject, wavePort, kWaveBridgePin, topologyPort, topologyPin);
    }
    return PcRegisterPhysicalConnection(deviceObject, topologyPort, topologyPin, wavePort, kWaveBridgePin);
}

// wavePort must not be null here; both callers check that first. The connection is removed by the
// port on its source side, which is why the owner depends on engineType.
NTSTATUS CStreamEngineBase::DisconnectEndpoint(PDEVICE_OBJECT deviceObject) {
    PUNREGISTERPHYSICALCONNECTION connection = nullptr;
    PUNREGISTERSUBDEVICE subdevice = nullptr;
    PPORT owner = engineType == 0 ? wavePort : topologyPort;
    NTSTATUS status = STATUS_SUCCESS;
    if (owner != nullptr) {
        status = owner->QueryInterface(IID_IUnregisterPhysicalConnection, reinterpret_cast<PVOID*>(&connection));
    }
    NTSTATUS second = wavePort->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&subdevice));
    if (NT_SUCCESS(status)) {
        status = second;
    }
    // Both interfaces are needed before anything is taken down. If one is missing, wavePort stays
    // set and the failed query's status is returned.
    if (connection != nullptr && subdevice != nullptr) {
        status = engineType == 0 ? connection->UnregisterPhysicalConnection(deviceObject, wavePort, kWaveBridgePin,
                                                                           topologyPort, topologyPin)
                                 : connection->UnregisterPhysicalConnection(deviceObject, topologyPort, topologyPin,
                                                                           wavePort, kWaveBridgePin);
        status = subdevice->UnregisterSubdevice(deviceObject, wavePort);
        wavePort->Release();
        // Clearing the pointer marks the subdevice as gone, so a later UpdateWaveSubdevice can
        // install a new one.
        wavePort = nullptr;
    }
    if (connection != nullptr) {
        connection->Release();
    }
    if (subdevice != nullptr) {
        subdevice->Release();
    }
    return status;
}

// Brings the wave subdevice into line with the jack state, using wavePort as the record of what is
// installed. Connected without a port installs and connects, a port without a connection is torn
// down, and the other two combinations change nothing, so it can be called repeatedly.
NTSTATUS CStreamEngineBase::UpdateWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) {
    PAGED_CODE();
    if (miniportCreator == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // An engine without a format cannot run: it keeps its place in the device's list but has no
    // subdevice (its builder said why).
    if (GetFormatCount() == 0 && wavePort == nullptr) {
        return STATUS_SUCCESS;
    }
    const bool connected = IsEndpointConnected();
    if (connected && wavePort == nullptr) {
        NTSTATUS status = InstallWaveSubdevice(deviceObject, irp, adapter);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        return ConnectEndpoint(deviceObject);
    }
    if (!connected && wavePort != nullptr) {
        return DisconnectEndpoint(deviceObject);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::RemoveWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP, PUNKNOWN) {
    PAGED_CODE();
    if (wavePort == nullptr) {
        return STATUS_SUCCESS;
    }
    return DisconnectEndpoint(deviceObject);
}

// Builds port and miniport and registers them. Each step runs only if the ones before it
// succeeded, and the releases at the end cover whatever was obtained, so every failure after the
// position search leaves through the same exit. SetTopology must have succeeded beforehand.
NTSTATUS CStreamEngineBase::InstallWaveSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) {
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PDEVICECOMMON device = nullptr;
    NTSTATUS status = adapter->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&device));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG count = device->GetStreamEngineCount();
    // Starting at count means "not found". The position matters because the miniport creator
    // receives it as the index of this engine.
    ULONG position = count;
    for (ULONG i = 0; i < count; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (NT_SUCCESS(device->GetStreamEngine(i, &engine)) && engine == static_cast<IStreamEngine*>(this)) {
            position = i;
            break;
        }
    }
    device->Release();
    if (position == count) {
        return STATUS_UNSUCCESSFUL;
    }
    PPORT port = nullptr;
    PUNKNOWN miniport = nullptr;
    PMINIPORTPRIVATE wavePrivate = nullptr;
    status = PcNewPort(&port, portClassId);
    if (NT_SUCCESS(status)) {
        status = miniportCreator(&miniport, portClassId, nullptr, NonPagedPoolNx, position);
    }
    if (NT_SUCCESS(status)) {
        status = port->Init(deviceObject, irp, miniport, adapter, nullptr);
    }
    if (NT_SUCCESS(status)) {
        status = miniport->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&wavePrivate));
    }
    PCWSTR subdeviceName = nullptr;
    ULONG word = 0;
    if (NT_SUCCESS(status)) {
        status = wavePrivate->GetSubdeviceName(&subdeviceName);
    }
    if (NT_SUCCESS(status)) {
        status = wavePrivate->MapTerminal(&word);
    }
    if (NT_SUCCESS(status)) {
        // Reuses word, so the topology miniport's answer replaces the wave miniport's and is the
        // one kept as topologyPin.
        status = topologyPrivate != nullptr ? topologyPrivate->MapTerminal(&word) : STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        status = PcRegisterSubdevice(deviceObject, const_cast<PWSTR>(subdeviceName), port);
    }
    if (NT_SUCCESS(status)) {
        // wavePort holds a reference of its own, since the local one is released below.
        // DisconnectEndpoint or the destructor gives it back.
        port->AddRef();
        wavePort = port;
        topologyPin = word;
    }
    if (wavePrivate != nullptr) {
        wavePrivate->Release();
    }
    if (miniport != nullptr) {
        miniport->Release();
    }
    if (port != nullptr) {
        port->Release();
    }
    return status;
}

// Common insertion for the client lists, either at the tail or by key. The record itself is linked
// and not copied, so it must be nonpaged and stay valid until it is removed.
NTSTATUS CStreamEngineBase::InsertLocked(CKernelList* list, PVOID record, bool sorted) {
    if (record == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (list != nullptr) {
        status = sorted ? list->InsertByKey(record)
                        : (list->AddTail(record) != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
    }
    KeReleaseSpinLock(&engineLock, irql);
    return status;
}

// Walks the list for the record whose id pointer matches. The record is returned after the lock
// has been dropped, so the caller must make sure that nobody frees it meanwhile. With remove set
// it is out of the list and the caller has to dispose of it.
PVOID CStreamEngineBase::FindLocked(CKernelList* list, PVOID id, bool remove) {
    PVOID found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    if (list != nullptr) {
        for (CKernelList::Node* node = list->GetHeadPosition(); node != nullptr; node = node->next) {
            if (RecordId(node->item) == id) {
                found = node->item;
                if (remove) {
                    list->RemoveAt(node);
                }
                // The search must stop after a removal, because the node's next pointer can no
                // longer be relied on.
                break;
            }
        }
    }
    KeReleaseSpinLock(&engineLock, irql);
    return found;
}

PVOID CStreamEngineBase::FirstLocked(CKernelList* list) {
    PVOID first = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    if (list != nullptr) {
        list->GetAt(0, &first);
    }
    KeReleaseSpinLock(&engineLock, irql);
    return first;
}

// The methods ending in Locked take engineLock themselves. Calling one with the lock already held
// would deadlock, since spin locks are not recursive. This list keeps arrival order, while the
// opened and running lists are inserted by key.
NTSTATUS CStreamEngineBase::AddClientLocked(PVOID record) {
    return InsertLocked(registeredClients, record, false);
}
PVOID CStreamEngineBase::FindClientLocked(PVOID id) {
    return FindLocked(registeredClients, id, false);
}
PVOID CStreamEngineBase::RemoveClientLocked(PVOID id) {
    return FindLocked(registeredClients, id, true);
}
NTSTATUS CStreamEngineBase::InsertSortedLocked(PVOID record) {
    return InsertLocked(openedClients, record, true);
}
PVOID CStreamEngineBase::GetFirstSortedLocked() {
    return FirstLocked(openedClients);
}
PVOID CStreamEngineBase::FindSortedLocked(PVOID id) {
    return FindLocked(openedClients, id, false);
}
PVOID CStreamEngineBase::RemoveSortedLocked(PVOID id) {
    return FindLocked(openedClients, id, true);
}
// Works like the opened list but on runningClients; a record here has to be removed separately
// from its entries in the other two lists.
NTSTATUS CStreamEngineBase::InsertSorted2Locked(PVOID record) {
    return InsertLocked(runningClients, record, true);
}
PVOID CStreamEngineBase::GetFirstSorted2Locked() {
    return FirstLocked(runningClients);
}
PVOID CStreamEngineBase::FindSorted2Locked(PVOID id) {
    return FindLocked(runningClients, id, false);
}
PVOID CStreamEngineBase::RemoveSorted2Locked(PVOID id) {
    return FindLocked(runningClients, id, true);
}

// Can be called again after a failure: buffers that exist are kept and only the missing ones are
// allocated. Nothing is freed on failure, as the destructor releases whatever is there.
NTSTATUS CStreamEngineBase::AllocateWorkBuffers() {

    if (workBuffer == nullptr) {
        workBuffer = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kWorkBufferBytes, kEngineTag));
    }
    if (channelBuffers == nullptr) {
        channelBuffers = static_cast<float**>(
            ExAllocatePoolWithTag(NonPagedPoolNx, kMaxChannels * sizeof(float*), kEngineTag));
        if (channelBuffers != nullptr) {
            for (ULONG c = 0; c < kMaxChannels; ++c) {
                // The pool memory arrives uninitialised, and both the loop below and the
                // destructor take a non-null entry for a real buffer.
                channelBuffers[c] = nullptr;
            }
        }
    }
    if (workBuffer == nullptr || channelBuffers == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (channelBuffers[c] == nullptr) {
            channelBuffers[c] =
                static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, kChannelBufferBytes, kEngineTag));
            if (channelBuffers[c] == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::AddProcessingUnit(PSOFTWAREPROCESSING unit) {
    return AddReferenced(processingUnits, unit);
}

NTSTATUS CStreamEngineBase::AddProcessorTo(CKernelList* list, PSTREAMPROCESSOR processor) {
    if (processor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // The reference is taken before the processor becomes visible in the list, so a removal
    // straight after the unlock cannot release one that was never taken.
    processor->AddRef();
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    if (list == nullptr || list->AddTail(processor) == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    KeReleaseSpinLock(&engineLock, irql);
    if (!NT_SUCCESS(status)) {
        // Done after unlocking, so that code run by Release does not execute under the spin lock.
        processor->Release();
    }
    return status;
}

// Unlinks the first match only, so a processor added twice has to be removed twice. A pass holds
// engineLock while processors run, so once the node is unlinked under the lock no pass is still
// inside the processor through it, and the list's reference can be dropped.
NTSTATUS CStreamEngineBase::RemoveProcessorFrom(CKernelList* list, PSTREAMPROCESSOR processor) {
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&engineLock, &irql);
    if (list != nullptr) {
        for (CKernelList::Node* node = list->GetHeadPosition(); node != nullptr; node = node->next) {
            if (node->item == processor) {
                list->RemoveAt(node);
                found = true;
                break;
            }
        }
    }
    KeReleaseSpinLock(&engineLock, irql);
    if (!found) {
        return STATUS_NOT_FOUND;
    }
    processor->Release();
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngineBase::AddProcessorLocked(PSTREAMPROCESSOR p) {
    return AddProcessorTo(processors, p);
}
NTSTATUS CStreamEngineBase::RemoveProcessorLocked(PSTREAMPROCESSOR p) {
    return RemoveProcessorFrom(processors, p);
}
// Processors in this list are run through Process2, and in a full pass they come after those in
// the first list.
NTSTATUS CStreamEngineBase::AddProcessor2Locked(PSTREAMPROCESSOR p) {
    return AddProcessorTo(processors2, p);
}
NTSTATUS CStreamEngineBase::RemoveProcessor2Locked(PSTREAMPROCESSOR p) {
    return RemoveProcessorFrom(processors2, p);
}

// Accepts whole frames only. With a block alignment of 4, 1920 bytes are 480 frames, while 1922
// leave a remainder of 2 and are refused. Zero bytes are valid and give zero frames. On failure
// frames is not written.
NTSTATUS CStreamEngineBase::CheckFrames(ULONG bytes, ULONG* frames) const {
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    // The zero test must come first, as it protects the remainder and the division below.
    if (align == 0 || bytes % align != 0) {
        DbgPrint("0 != lBufSize(%d) Div m_CurrentWaveFormat.Format.nBlockAlign(%d) \n", bytes, align);
        return STATUS_UNSUCCESSFUL;
    }
    *frames = bytes / align;
    return STATUS_SUCCESS;
}

// Integer PCM goes through the eight channel buffers: the format must fit them, its frames must
// hold its samples, and the buffers must exist.
NTSTATUS CStreamEngineBase::CheckChannelTables() const {
    const WAVEFORMATEX& f = m_CurrentWaveFormat.Format;
    if (f.nChannels == 0 || f.nChannels > kMaxChannels ||
        f.nBlockAlign < f.nChannels * PcmBytesPerSample(m_CurrentWaveFormat)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (workBuffer == nullptr || channelBuffers == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (channelBuffers[c] == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

// Lets RunPass leave out the floating-point save and the sample conversion when no list has an
// entry.
bool CStreamEngineBase::NoWork() const {
    return IsEmptyList(processingUnits) && IsEmptyList(processors) && IsEmptyList(processors2);
}

// Processes data in place, at most kChunkFrames frames at a time. PCM goes through the channel
// buffers; other formats are handed to the processing units as they are and skip processors and
// block step. The caller must have an open floating-point bracket and must keep other users of the
// channel buffers out.
NTSTATUS CStreamEngineBase::RunChunks(PVOID data, ULONG frames, Road road, bool engineSteps, bool blockStep) {
    const WORD tag = EffectiveFormatTag(m_CurrentWaveFormat);
    // This flag hides the member of the same name and speaks of processingUnits, not of the unit
    // list.
    const bool units = engineSteps && !IsEmptyList(processingUnits);
    const bool first = engineSteps && road == Road::Full && !IsEmptyList(processors);
    const bool second = engineSteps && road == Road::Full && !IsEmptyList(processors2);
    // The block step works on the channel buffers, which are filled only for PCM.
    const bool step = blockStep && tag == WAVE_FORMAT_PCM;
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    NTSTATUS status = STATUS_SUCCESS;
    if (tag == WAVE_FORMAT_PCM) {
        status = CheckChannelTables();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // After a failed engine step the pass ends; where the stream has a block step of its own, that
    // step still runs over the failed block as it came and over every later one.
    bool engineFailed = false;
    PUCHAR cursor = static_cast<PUCHAR>(data);
    while (frames > 0) {
        const ULONG chunk = frames < kChunkFrames ? frames : kChunkFrames;
        if (tag == WAVE_FORMAT_PCM) {
            PcmToFloat(cursor, channelBuffers, workBuffer, chunk, m_CurrentWaveFormat);
            // Becomes true once a two-channel unit has run on this chunk, and is passed on so that
            // BlockStep knows about it.
            bool ownStereo = false;
            NTSTATUS engine = STATUS_SUCCESS;
            if (units && !engineFailed) {
                engine = RunUnits(channelBuffers, chunk, &ownStereo);
            }
            if (first && !engineFailed && NT_SUCCESS(engine)) {
                engine = RunProcessors(chunk);
            }
            if (second && !engineFailed && NT_SUCCESS(engine)) {
                engine = RunProcessors2(chunk);
            }
            if (!NT_SUCCESS(engine)) {
                status = engine;
                // Take three chunks where the second fails. Without a block step, the first stays
                // processed and the other two keep their input. With one, the first gets
                // everything and the other two get the block step alone. The error returned is the
                // second chunk's, since no engine step runs afterwards to replace it.
                engineFailed = true;
                if (!step) {
                    break; // the failed block is not written back
                }
                // The failed steps may have changed the floats part of the way. The caller's block
                // still holds the input, because write-back comes last, so it is converted afresh.
                PcmToFloat(cursor, channelBuffers, workBuffer, chunk, m_CurrentWaveFormat);
                ownStereo = false;
            }
            if (step) {
                BlockStep(chunk, ownStereo);
            }
            FloatToPcm(cursor, channelBuffers, workBuffer, chunk, m_CurrentWaveFormat);
        } else if (units) {
            bool ownStereo = false;
            status = RunUnits(cursor, chunk, &ownStereo);
            if (!NT_SUCCESS(status)) {
                break;
            }
        }
        // The cast makes the product pointer-sized, so it is not cut to 32 bits on a 64-bit
        // system.
        cursor += static_cast<SIZE_T>(chunk) * align;
        frames -= chunk;
    }
    return status;
}

// Runs one block under engineLock. The floating-point state is saved only if there is work, and a
// block without work returns success untouched.
NTSTATUS CStreamEngineBase::RunPass(PVOID data, ULONG bytes, bool engineSteps) {
    ULONG frames = 0;
    NTSTATUS status = CheckFrames(bytes, &frames);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // This form does not raise the IRQL, so the caller must already be running at DISPATCH_LEVEL.
    KefAcquireSpinLockAtDpcLevel(&engineLock);
    const bool engineWork = engineSteps && !NoWork();
    const bool step = RunsBlockStep();
    if (engineWork || step) {
        CFloatingPointBracket bracket;
        // Without a saved state the block passes unprocessed.
        status = bracket.IsOpen() ? RunChunks(data, frames, Road::Full, engineWork, step) : bracket.SaveStatus();
    }
    KefReleaseSpinLockFromDpcLevel(&engineLock);
    return status;
}

NTSTATUS CStreamEngineBase::ProcessBuffer(PVOID data, ULONG bytes) {
    return RunPass(data, bytes, true);
}

// Runs the processing units alone, without processors and without block step. It takes no lock, so
// the caller has to keep it from overlapping another pass, which for PCM would use the same
// channel buffers.
NTSTATUS CStreamEngineBase::ProcessUnitsBuffer(PVOID data, ULONG bytes) {
    ULONG frames = 0;
    NTSTATUS status = CheckFrames(bytes, &frames);
    if (!NT_SUCCESS(status) || IsEmptyList(processingUnits)) {
        return status;
    }
    CFloatingPointBracket bracket;
    if (!bracket.IsOpen()) {
        return bracket.SaveStatus();
    }
    return RunChunks(data, frames, Road::UnitsOnly, true, false);
}

NTSTATUS CStreamEngineBase::RunProcessingUnits(PVOID data, ULONG frames, ULONG useWorkBuffers) {
    bool ownStereo = false;
    // Only the value 1 selects the channel buffers, and the units then receive a table of channel
    // pointers instead of the caller's data.
    return RunUnits(useWorkBuffers == 1 ? static_cast<PVOID>(channelBuffers) : data, frames, &ownStereo);
}

// Runs the units in list order and stops at the first failure, leaving the work of earlier units
// in the buffers. ownStereo is only ever raised here, so callers must start it at false.
NTSTATUS CStreamEngineBase::RunUnits(PVOID buffers, ULONG frames, bool* ownStereo) {
    NTSTATUS status = STATUS_SUCCESS;
    if (processingUnits == nullptr) {
        return status;
    }
    CKernelList::Node* position = processingUnits->GetHeadPosition();
    PVOID item = nullptr;
    while (processingUnits->GetNext(position, &item)) {
        auto* unit = static_cast<PSOFTWAREPROCESSING>(item);
        const bool twoChannel = unit->FoldsForTwoChannelDevice() != FALSE;
        // A bypassed unit does not run and so does not raise ownStereo either.
        if (twoChannel && twoChannelUnitsBypassed) {
            continue;
        }
        status = unit->Process(&m_CurrentWaveFormat, buffers, frames);
        if (status < 0) {
            break;
        }
        *ownStereo = *ownStereo || twoChannel;
    }
    return status;
}

// Takes no lock, so the caller must hold engineLock. For the same reason a processor must not add
// or remove processors from inside Process or Process2: that would wait for the lock its own pass
// is holding.
NTSTATUS CStreamEngineBase::RunProcessorList(CKernelList* list, bool second, PVOID data, ULONG frames) {
    NTSTATUS status = STATUS_SUCCESS;
    if (list == nullptr) {
        return status;
    }
    CKernelList::Node* position = list->GetHeadPosition();
    PVOID item = nullptr;
    while (list->GetNext(position, &item)) {
        PSTREAMPROCESSOR processor = static_cast<PSTREAMPROCESSOR>(item);
        status = second ? processor->Process2(&m_CurrentWaveFormat, data, frames)
                        : processor->Process(&m_CurrentWaveFormat, data, frames);
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    return status;
}

NTSTATUS CStreamEngineBase::RunProcessors(ULONG frames) {
    return RunProcessorList(processors, false, channelBuffers, frames);
}

NTSTATUS CStreamEngineBase::RunProcessors2(ULONG frames) {
    return RunProcessorList(processors2, true, channelBuffers, frames);
}

// Hands processors the caller's raw block in one piece, without chunks or float conversion. A
// format other than PCM returns success with the data unchanged.
NTSTATUS CStreamEngineBase::RunProcessorsDirectOn(CKernelList* list, bool second, PVOID data, ULONG bytes) {
    ULONG frames = 0;
    NTSTATUS status = CheckFrames(bytes, &frames);
    if (!NT_SUCCESS(status) || EffectiveFormatTag(m_CurrentWaveFormat) != WAVE_FORMAT_PCM) {
        return status;
    }
    CFloatingPointBracket bracket;
    if (!bracket.IsOpen()) {
        return bracket.SaveStatus();
    }
    KIRQL irql;
    // Unlike RunPass this raises the IRQL itself and restores it afterwards, so it may be called
    // below DISPATCH_LEVEL, but not with engineLock already held.
    KeAcquireSpinLock(&engineLock, &irql);
    status = IsEmptyList(list) ? STATUS_SUCCESS : RunProcessorList(list, second, data, frames);
    KeReleaseSpinLock(&engineLock, irql);
    return status;
}

NTSTATUS CStreamEngineBase::RunProcessorsDirect(PVOID data, ULONG bytes) {
    return RunProcessorsDirectOn(processors, false, data, bytes);
}

NTSTATUS CStreamEngineBase::RunProcessors2Direct(PVOID data, ULONG bytes) {
    return RunProcessorsDirectOn(processors2, true, data, bytes);
}
