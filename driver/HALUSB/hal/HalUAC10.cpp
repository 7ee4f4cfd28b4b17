/*
 * Turns a UAC 1.0 device's descriptors into the HAL's units and stream engines and keeps them
 * working through power and pin-type changes. A probe first fills DeviceInfo, then builds the
 * units of the audio-control interfaces and after them the streams; a bitmap records which control
 * interfaces have their units. The unit list owns one reference per unit and serves lookups by
 * entity id. Init creates that list and so has to run before a probe. m_SubdeviceLock is held
 * while wave subdevices are updated or renamed, so that power changes and pin-type changes do not
 * interleave.
 */
#include "HalUAC10.h"

#include "AdapterExtension.h"
#include "ControlNodes.h"
#include "HalConfiguration.h"
#include "StreamEngineBase.h"
#include "UacUnit.h"
#include "UsbStreamBase.h"

using namespace halconfig;

namespace {

constexpr ULONG kWord0 = 0;
constexpr ULONG kWord4 = 4;
constexpr ULONG kPinTypeMicrophone = 7;
constexpr ULONG kPinTypeEchoSuppressingSpeakerphone = 18;

constexpr WCHAR kR9V7[] = u"R9V7";
constexpr WCHAR kVkj614[] = u"VKJ614";
constexpr WCHAR kK2D6[] = u"K2D6";
constexpr WCHAR kVkj683[] = u"VKJ683";

// One byte of a chip register by vendor request ("other" recipient, device to host, index 0).
NTSTATUS ReadChipByte(PUSBDEVICEIO io, UCHAR request, USHORT value, UCHAR* byte) {
    *byte = 0;
    ULONG length = 1;
    return UsbVendorRequest(io, request, value, 0, true, byte, &length, kHalProbeTag);
}

} // namespace

// --- CUsbUnitList ---------------------------------------------------------------------------

NTSTATUS CUsbUnitList::Create(ULONG tag) {
    if (m_List == nullptr) {
        m_List = new (NonPagedPoolNx, tag) CKernelList();
    }
    return m_List != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Returns a borrowed pointer: no reference is added, so it is good only while the list holds the
// unit. The walk runs through to the end, so among entries with equal ids the last one met wins. A
// missing list gives the same STATUS_UNSUCCESSFUL as an unknown id.
NTSTATUS CUsbUnitList::Find(ULONG id, PUNIT* unit) const {
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    if (m_List != nullptr) {
        CKernelList::Node* position = m_List->GetHeadPosition();
        PVOID item = nullptr;
        while (m_List->GetNext(position, &item)) {
            if (static_cast<PUNIT>(item)->GetIndex() == id) {
                *unit = static_cast<PUNIT>(item);
            }
        }
    }
    return *unit != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUsbUnitList::Add(PUNIT unit) {
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_List == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The list owns one reference per entry, taken before the insertion and given back if the
    // insertion fails. Entries go in at the head, which ReleaseNewest relies on.
    unit->AddRef();
    if (m_List->AddHead(unit) == nullptr) {
        unit->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

PUNIT CUsbUnitList::At(ULONG position) const {
    PVOID item = nullptr;
    return m_List != nullptr && m_List->GetAt(static_cast<LONG>(position), &item) ? static_cast<PUNIT>(item) : nullptr;
}

void CUsbUnitList::ReleaseAll() {
    ReleaseEntriesAndDelete<IUnit>(m_List);
}

// count is the number of units to keep, not to release. As Add inserts at the head, removing heads
// undoes the latest additions: with 5 units before a build and 8 after it, ReleaseNewest(5) drops
// the last 3.
void CUsbUnitList::ReleaseNewest(ULONG count) {
    PVOID item = nullptr;
    while (Count() > count && m_List->RemoveHead(&item)) {
        static_cast<PUNIT>(item)->Release();
    }
}

// --- CHalUAC10 ------------------------------------------------------------------------------

CHalUAC10::CHalUAC10(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
    : CHalBase(outerUnknown), m_ControlInterfaceNumber(0), m_InterfaceInfo(nullptr), m_StatusPipeIndex(-1),
      m_Thread(nullptr), m_idVendor(vendorId), m_idProduct(productId), m_BuiltControlInterfaces{} {
    KeInitializeEvent(&m_StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ThreadEndedEvent, NotificationEvent, FALSE);
}

CHalUAC10::~CHalUAC10() {
    // Called from a destructor, this reaches the Stop of CHalUAC10 itself and not a derived
    // override, whose part of the object is already gone. A chip class with its own thread
    // therefore has to end it in its own destructor.
    Stop();
    if (m_InterfaceInfo != nullptr) {
        ExFreePoolWithTag(m_InterfaceInfo, kHalUrbTag);
        m_InterfaceInfo = nullptr;
    }
    m_UsbUnits.ReleaseAll();
}

NTSTATUS CHalUAC10::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IHalTopology && AnswersTopology()) {
        *object = static_cast<IHalTopology*>(this);
        static_cast<IHalTopology*>(this)->AddRef();
        return STATUS_SUCCESS;
    }
    return CHalBase::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CHalUAC10::Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                         PDEVICE_OBJECT physicalDevice) {
    PAGED_CODE();
    NTSTATUS status = m_UsbUnits.Create(kHalUac10Tag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return CHalBase::Init(resourceList, functionalDevice, lowerDevice, physicalDevice);
}

NTSTATUS CHalUAC10::ReadChipString(PUSBDEVICEIO io, PUCHAR buffer, PULONG received) {
    *received = kChipStringBytes;
    NTSTATUS status =
        UsbGetDescriptor(io, USB_STRING_DESCRIPTOR_TYPE, kChipStringIndex, kLanguageEnglishUs, buffer, received,
                         kHalProbeTag);
    // received is the buffer size on entry and the byte count on return, so it is set back to
    // kChipStringBytes before the second index is tried. Otherwise the fallback would run with
    // whatever the failed request left there.
    if (!NT_SUCCESS(status)) {
        *received = kChipStringBytes;
        status = UsbGetDescriptor(io, USB_STRING_DESCRIPTOR_TYPE, kChipStringFallbackIndex, kLanguageEnglishUs,
                                  buffer, received, kHalProbeTag);
    }
    return status;
}

// Compares the string with the known prefixes in turn and sets the DeviceInfo words for the one
// that fits. An unknown string is no error: it returns success with the words as the caller
// cleared them. A failed register read or an unexpected VKJ614 register state does end the probe.
NTSTATUS CHalUAC10::IdentifyChip(PUSBDEVICEIO io, const UCHAR* chip, ULONG received) {
    if (StringDescriptorStartsWith(chip, received, kR9V7, 4)) {
        UCHAR byte = 0;
        NTSTATUS status = ReadChipByte(io, 2, 0x51, &byte);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (byte == 0x1F) {
            ULONG word0 = 0x003E10A0;
            if (InRows(kR9V7Rows, m_idVendor, m_idProduct)) {
                word0 = 0x003E00A5;
            } else if (Matches(kR9V7PairA0, m_idVendor, m_idProduct)) {
                word0 = 0x003E00A0;
            } else if (Matches(kR9V7PairA4, m_idVendor, m_idProduct)) {
                word0 = 0x003E00A4;
            }
            DeviceInfo.Words[kWord0] = word0;
        }
        return STATUS_SUCCESS;
    }
    if (StringDescriptorStartsWith(chip, received, kVkj614, 6)) {
        UCHAR a = 0;
        UCHAR b = 0;
        NTSTATUS status = ReadChipByte(io, 0, 0x1A, &a);
        if (NT_SUCCESS(status)) {
            status = ReadChipByte(io, 0, 0x20, &b);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Bits 1 to 3 of the first register choose the case, and bit 1 of the second must be
        // clear. For example, a = 0x09 masks to 0x08 and a = 0x0F to 0x0E, which adds the ASIO
        // flag, while a = 0x0A fits neither and fails the probe.
        if ((b & 0x02) == 0 && (a & 0x0E) == 0x08) {
            DeviceInfo.Words[kWord0] = 0x0003E087;
        } else if ((b & 0x02) == 0 && (a & 0x0E) == 0x0E) {
            DeviceInfo.Words[kEngineInfoFlagsWord] = kEngineInfoAsioCapable;
            DeviceInfo.Words[kWord0] = 0x0003E087;
        } else {
            return STATUS_UNSUCCESSFUL;
        }
        return STATUS_SUCCESS;
    }
    if (StringDescriptorStartsWith(chip, received, kK2D6, 4)) {
        DeviceInfo.Words[kEngineInfoFlagsWord] = 0;
        DeviceInfo.Words[kWord0] = 0x023EF28F;
    } else if (StringDescriptorStartsWith(chip, received, kVkj683, 6)) {
        DeviceInfo.Words[kEngineInfoFlagsWord] = kEngineInfoAsioCapable;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHalUAC10::ProbHW() {
    PAGED_CODE();
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* chip = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, kChipStringBytes, kHalProbeTag));
    if (chip == nullptr) {
        io->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG received = 0;
    status = ReadChipString(io, chip, &received);
    // Cleared before either path below writes to it, so a repeated probe cannot keep words from an
    // earlier one. When the string cannot be read, pairs C and D get fixed words and go on; for
    // other devices the failure stands and nothing is built.
    DeviceInfo = EngineInfo{};
    if (!NT_SUCCESS(status)) {
        if (Matches(kFallbackPairC, m_idVendor, m_idProduct)) {
            DeviceInfo.Words[kWord0] = 0x00000024;
            status = STATUS_SUCCESS;
        } else if (Matches(kFallbackPairD, m_idVendor, m_idProduct)) {
            DeviceInfo.Words[kWord0] = 0x003C0264;
            DeviceInfo.Words[kWord4] = 0x0000000C;
            status = STATUS_SUCCESS;
        }
    } else {
        status = IdentifyChip(io, chip, received);
    }
    if (NT_SUCCESS(status)) {
        status = BuildFromControlInterface();
    }
    if (NT_SUCCESS(status)) {
        status = BuildFromStreamingInterface();
    }
    ExFreePoolWithTag(chip, kHalProbeTag);
    io->Release();
    return status;
}

// The probe for chip classes that set their information without reading a string. kProbeDeviceInfo
// clears DeviceInfo and calls SetChipInfo; without it the record is left alone. kProbeRestore
// restores the hardware last, after the units and streams are built, and a failure skips the steps
// after it.
NTSTATUS CHalUAC10::ProbeChip(ULONG steps) {
    PAGED_CODE();
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if ((steps & kProbeDeviceInfo) != 0) {
        status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
        if (!NT_SUCCESS(status)) {
            return status;
        }
        DeviceInfo = EngineInfo{};
        status = SetChipInfo();
    }
    if (NT_SUCCESS(status)) {
        status = BuildFromControlInterface();
    }
    if (NT_SUCCESS(status)) {
        status = BuildFromStreamingInterface();
    }
    if (NT_SUCCESS(status) && (steps & kProbeRestore) != 0) {
        status = RestoreHardware();
    }
    if (io != nullptr) {
        io->Release();
    }
    return status;
}

NTSTATUS CHalUAC10::BuildFromInterface(UCHAR subclass) {
    PAGED_CODE();
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUSB_CONFIGURATION_DESCRIPTOR configuration = io->GetConfigurationDescriptor();
    if (configuration == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        // -1 matches any value, and 1 is the USB audio class. Finding no such interface is not a
        // failure here: status is still STATUS_SUCCESS and nothing is built.
        PUSB_INTERFACE_DESCRIPTOR found =
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, 1, subclass, -1);
        if (found != nullptr) {
            const ULONG offset =
                static_cast<ULONG>(reinterpret_cast<PUCHAR>(found) - reinterpret_cast<PUCHAR>(configuration));
            const ULONG remaining = configuration->wTotalLength - offset;
            if (subclass == 1) {
                m_ControlInterfaceNumber = found->bInterfaceNumber;
                status = BuildFunctions(configuration, found, remaining);
            } else {
                status = BuildStreams(configuration, found, remaining);
            }
        }
    }
    io->Release();
    return status;
}

// The units of every audio-control interface, the first one's first. A further function whose
// entity ids repeat ones already built, or that fails to build, is left without units (its streams
// are not built then); only the first function's failure ends the build.
NTSTATUS CHalUAC10::BuildFunctions(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR first,
                                   ULONG bytes) {
    NTSTATUS status = BuildUnitsOf(first, bytes);
    const PUCHAR end = reinterpret_cast<PUCHAR>(configuration) + configuration->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(first) + first->bLength;
    while (NT_SUCCESS(status) && at < end) {
        PUSB_INTERFACE_DESCRIPTOR next = USBD_ParseConfigurationDescriptorEx(configuration, at, -1, -1, 1, 1, -1);
        if (next == nullptr) {
            break;
        }
        const PUCHAR found = reinterpret_cast<PUCHAR>(next);
        const ULONG remaining = static_cast<ULONG>(end - found);
        // Moves past the interface just found so that the next search cannot return it again. A
        // bLength of 0 still advances by one byte, which keeps the loop from running forever.
        at = found + (next->bLength != 0 ? next->bLength : 1);
        if (next->bAlternateSetting != 0 || IsControlInterfaceBuilt(next->bInterfaceNumber)) {
            continue;
        }
        if (next->bLength < sizeof(USB_INTERFACE_DESCRIPTOR) || next->bInterfaceProtocol != 0) {
            DbgPrint("%s::BuildUnits: audio-control interface %d is not UAC 1.0; its units and streams are not "
                     "built\n",
                     ClassName(), next->bInterfaceNumber);
            continue;
        }
        // Entity ids are unique only within one audio function, while FindUsbUnit looks a unit up
        // by its id alone, so a repeated id could resolve to a unit of the wrong function.
        const LONG repeated = RepeatedEntityId(next, remaining);
        if (repeated >= 0) {
            DbgPrint("%s::BuildUnits: audio-control interface %d repeats entity id %d of another function; its "
                     "units and streams are not built\n",
                     ClassName(), next->bInterfaceNumber, repeated);
            continue;
        }
        // Both counts are taken before the build so that a failure can cut the two lists back to
        // them. The failure stays in built and not in status, so the search goes on with the next
        // function.
        const ULONG usbUnits = GetUsbUnitCount();
        const ULONG nodes = GetUnitCount();
        const NTSTATUS built = BuildUnitsOf(next, remaining);
        if (!NT_SUCCESS(built)) {
            DbgPrint("%s::BuildUnits: audio-control interface %d failed to build (0x%X); its units and streams "
                     "are not built\n",
                     ClassName(), next->bInterfaceNumber, built);
            m_UsbUnits.ReleaseNewest(usbUnits);
            ReleaseTailEntries<IUnit>(units, nodes);
        }
    }
    return status;
}

NTSTATUS CHalUAC10::BuildUnitsOf(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) {
    const NTSTATUS status = BuildUnits(control, bytes);
    if (NT_SUCCESS(status)) {
        MarkControlInterfaceBuilt(control->bInterfaceNumber);
    }
    return status;
}

void CHalUAC10::MarkControlInterfaceBuilt(UCHAR interfaceNumber) {
    // One bit per interface number, 32 to a word: interface 37 is bit 5 of word 1, and the highest
    // UCHAR value, 255, is bit 31 of word 7.
    m_BuiltControlInterfaces[interfaceNumber / 32] |= 1u << (interfaceNumber % 32);
}

bool CHalUAC10::IsControlInterfaceBuilt(UCHAR interfaceNumber) const {
    return (m_BuiltControlInterfaces[interfaceNumber / 32] >> (interfaceNumber % 32) & 1) != 0;
}

// The first entity id of the interface's class-specific descriptors that names a unit already
// built, or -1.
LONG CHalUAC10::RepeatedEntityId(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) const {
    const PUCHAR end = reinterpret_cast<PUCHAR>(control) + bytes;
    // Four readable bytes and a bLength of at least 4 are needed, so d[3] lies inside the
    // descriptor and the walk always advances. It ends at the first descriptor that is not
    // class-specific, which closes the control block.
    for (PUCHAR d = reinterpret_cast<PUCHAR>(control) + control->bLength;
         d + 4 <= end && d[0] >= 4 && d + d[0] <= end && d[1] == kCsInterface; d += d[0]) {
        PUNIT unit = nullptr;
        // The header is passed over because its byte 3 belongs to the version field bcdADC and is
        // not an entity id.
        if (d[2] != kUacHeader && NT_SUCCESS(FindUsbUnit(d[3], &unit))) {
            return d[3];
        }
    }
    return -1;
}

NTSTATUS CHalUAC10::BuildFromControlInterface() {
    return BuildFromInterface(1);
}

// Engines without a format are tolerated as long as another engine has one; if none has, the probe
// fails with STATUS_DEVICE_CONFIGURATION_ERROR. A first pass looks for such an engine, so the text
// buffers are allocated just when there is something to report. A device with no engines at all
// passes.
NTSTATUS CHalUAC10::BuildFromStreamingInterface() {
    NTSTATUS status = BuildFromInterface(2);
    const ULONG count = GetStreamEngineCount();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool withoutFormat = false;
    for (ULONG i = 0; i < count && !withoutFormat; ++i) {
        PSTREAMENGINE engine = nullptr;
        withoutFormat = NT_SUCCESS(GetStreamEngine(i, &engine)) && engine != nullptr && engine->GetFormatCount() == 0;
    }
    if (!withoutFormat) {
        return status;
    }
    constexpr size_t kReasonBytes = 160;
    constexpr size_t kRefusalBytes = 512;
    auto* reason = static_cast<PSTR>(AllocateZeroedPool(PagedPool, kReasonBytes, kHalProbeTag));
    auto* refusal = static_cast<PSTR>(AllocateZeroedPool(PagedPool, kRefusalBytes, kHalProbeTag));
    if (reason == nullptr || refusal == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG runnable = 0;
    for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || engine == nullptr) {
            continue;
        }
        if (engine->GetFormatCount() != 0) {
            ++runnable;
            continue;
        }
        PUSBSTREAM usb = nullptr;
        if (!NT_SUCCESS(engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&usb)))) {
            RtlStringCbPrintfA(reason, kReasonBytes, "engine %u offers no format", i);
        } else {
            static_cast<CUSBStreamBase*>(usb)->DescribeNoFormat(reason, kReasonBytes);
            usb->Release();
        }
        DbgPrint("%s::BuildStreams: no format fits %s; engine %u has no wave subdevice\n", ClassName(), reason, i);
        size_t used = 0;
        // Finds the end of the text so far and appends there with the room left: after 40 bytes,
        // 472 remain. The separator goes in from the second reason on, and text that does not fit
        // is cut off but still terminated.
        RtlStringCbLengthA(refusal, kRefusalBytes, &used);
        RtlStringCbPrintfA(refusal + used, kRefusalBytes - used, used != 0 ? "; %s" : "%s", reason);
    }
    if (NT_SUCCESS(status) && runnable == 0) {
        DbgPrint("%s::BuildStreams: no stream of the device can run: %s\n", ClassName(), refusal);
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    for (PSTR buffer : {reason, refusal}) {
        if (buffer != nullptr) {
            ExFreePoolWithTag(buffer, kHalProbeTag);
        }
    }
    return status;
}

NTSTATUS CHalUAC10::GetDeviceInfo(ULONG index, EngineInfo* info) {
    const ULONG count = GetStreamEngineCount();
    if (count == 0) {
        return GetDeviceInfoEx(0, 0, info);
    }
    const ULONG last = index < count ? index : count - 1; // an index past the end: the last engine
    PSTREAMENGINE engine = nullptr;
    NTSTATUS status = GetStreamEngine(last, &engine);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = GetDeviceInfoEx(engine->GetEngineType(), engine->GetTerminalPinType(), info);
    return status < 0 ? status : STATUS_SUCCESS;
}

// Builds the answer in a zeroed local record and writes info once, at the end. The configured
// pairs come first: pair A adds bit 0x00800000 for capture from a microphone, and pair B takes
// word 0 from the direction and pin type alone. For other devices an S/PDIF pin gets the zeroed
// record and the other pins a copy of three DeviceInfo words.
NTSTATUS CHalUAC10::GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) {
    if (info == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EngineInfo record{};
    const bool capture = direction != 0;
    if (Matches(kInfoPairA, m_idVendor, m_idProduct)) {
        record.Words[kWord0] = DeviceInfo.Words[kWord0] | (capture && pinType == kPinTypeMicrophone ? 0x00800000 : 0);
        record.Words[kEngineInfoFlagsWord] = DeviceInfo.Words[kEngineInfoFlagsWord];
    } else if (Matches(kInfoPairB, m_idVendor, m_idProduct)) {
        if (capture && pinType == kPinTypeMicrophone) {
            record.Words[kWord0] = 0x00028000;
        } else if (!capture && pinType == kPinTypeHeadphones) {
            record.Words[kWord0] = 0x00000008;
        } else if (!capture && pinType == kPinTypeEchoSuppressingSpeakerphone) {
            record.Words[kWord0] = 0x00040000;
        }
        record.Words[kEngineInfoFlagsWord] = DeviceInfo.Words[kEngineInfoFlagsWord];
    } else if (pinType != kPinTypeSpdif) {
        record.Words[kWord0] = DeviceInfo.Words[kWord0];
        record.Words[kWord4] = DeviceInfo.Words[kWord4];
        record.Words[kEngineInfoFlagsWord] = DeviceInfo.Words[kEngineInfoFlagsWord];
    }
    *info = record;
    return STATUS_SUCCESS;
}

// Ignores a repeated state and values outside D0 to D3. On the way to D0 the hardware and the
// units are restored before the engines hear of it, and Start comes last; for the other states
// Stop follows the engines. The first engine that fails ends the loop, but Start or Stop still
// runs.
void CHalUAC10::PowerChangeState(POWER_STATE newState) {
    const DEVICE_POWER_STATE state = newState.DeviceState;
    if (state == powerState || state < PowerDeviceD0 || state > PowerDeviceD3) {
        return;
    }
    if (state == PowerDeviceD0) {
        RestoreHardware();
        NotifyUnitsPowerChange();
    }
    powerState = state;
    m_SubdeviceLock.Lock();
    const ULONG count = GetStreamEngineCount();
    for (ULONG i = 0; i < count; ++i) {
        PSTREAMENGINE engine = nullptr;
        if (!NT_SUCCESS(GetStreamEngine(i, &engine)) || !NT_SUCCESS(engine->PowerStateChanged(state, 0))) {
            break;
        }
        if (state == PowerDeviceD0 &&
            !NT_SUCCESS(engine->UpdateWaveSubdevice(deviceObject, nullptr, static_cast<IDeviceCommon*>(this)))) {
            break;
        }
    }
    m_SubdeviceLock.Unlock();
    if (state == PowerDeviceD0) {
        Start();
    } else {
        Stop();
    }
}

NTSTATUS CHalUAC10::GetCallbackObject(PCALLBACK_OBJECT* object) {
    if (object == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *object = callbackObject;
    return STATUS_SUCCESS;
}

// Whether the engine's first pin-type node reports a changed pin type; the report is cleared.
bool CHalUAC10::TakePinTypeChange(PSTREAMENGINE engine) {
    const ULONG count = engine->GetUnitCount();
    for (ULONG i = 0; i < count; ++i) {
        PUNIT node = nullptr;
        if (!NT_SUCCESS(engine->GetUnit(i, &node)) || node == nullptr) {
            return false;
        }
        // The first pin-type selector decides and later ones are not asked. Reading a change also
        // clears it, so one change is reported once, and a caller that gets true has to act on it.
        if (node->GetKind() != kNodePinTypeSelector) {
            continue;
        }
        PPINTYPESELECTOR selector = QueryNodeInterface<IPinTypeSelector>(node, IID_IPinTypeSelector);
        if (selector == nullptr) {
            return false;
        }
        const bool changed = selector->IsPinTypeChanged() != FALSE;
        if (changed) {
            selector->ClearPinTypeChanged();
        }
        selector->Release();
        return changed;
    }
    return false;
}

// Engines whose pin type changed get their wave subdevice again, under the name of their new type.
NTSTATUS CHalUAC10::UpdateMiniports(ULONG terminalId) {
    PAGED_CODE();
    m_SubdeviceLock.Lock();
    const NTSTATUS status = RenameChangedEngines(terminalId);
    m_SubdeviceLock.Unlock();
    return status;
}

NTSTATUS CHalUAC10::InstallRenamedEngine(PSTREAMENGINE engine, ULONG) {
    return engine->UpdateWaveSubdevice(deviceObject, nullptr, static_cast<IDeviceCommon*>(this));
}

ULONG CHalUAC10::RenamedEngineNumber(ULONG, PSTREAMENGINE, ULONG counter, PCWSTR, PCWSTR, PWSTR, PWSTR) {
    // A counter of 3 gives 2 and so a name ending in Out02 or In02; a counter of 0 gives 0 instead
    // of wrapping to the largest ULONG.
    return counter != 0 ? counter - 1 : 0;
}

// Runs under the caller's m_SubdeviceLock. For each changed engine the old subdevice is removed,
// the engine gets its new name and the subdevice is installed again, in that order. The first
// failure ends the pass, and engines not reached keep their change report for a later call. Having
// no engine counts as a failure.
NTSTATUS CHalUAC10::RenameChangedEngines(ULONG terminalId) {
    const ULONG count = GetStreamEngineCount();
    if (count == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    PUNKNOWN adapter = static_cast<IDeviceCommon*>(this);
    const ULONG tag = Layout().miniportNameTag;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count; ++i) {
        PSTREAMENGINE engine = nullptr;
        status = GetStreamEngine(i, &engine);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (engine == nullptr || !TakePinTypeChange(engine)) {
            continue;
        }
        auto* name = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kMiniportNameBufferBytes, tag));
        auto* scratch = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kMiniportNameBufferBytes, tag));
        auto release = [&]() {
            for (PWSTR buffer : {name, scratch}) {
                if (buffer != nullptr) {
                    ExFreePoolWithTag(buffer, tag);
                }
            }
        };
        if (name == nullptr || scratch == nullptr) {
            release();
            return STATUS_UNSUCCESSFUL;
        }
        status = engine->RemoveWaveSubdevice(deviceObject, nullptr, adapter);
        if (NT_SUCCESS(status)) {
            const ULONG pinType = engine->GetTerminalPinType();
            ULONG counter = 0;
            // The counter stays 0 without a device extension or for a pin type beyond the counter
            // table, which is indexed by pin type. The prefix likewise falls back to an empty
            // string.
            if (deviceObject != nullptr && deviceObject->DeviceExtension != nullptr &&
                pinType < kNameCounterCount) {
                counter = GetAdapterExtension(deviceObject)->RenderNameCounters[pinType];
            }
            const PCWSTR prefix = pinType < kSubdeviceNamePrefixCount ? SubdeviceNamePrefixes[pinType] : u"";
            const PCWSTR pattern = engine->GetEngineType() == 0 ? u"%sOut%02d" : u"%sIn%02d";
            const ULONG number = RenamedEngineNumber(i, engine, counter, pattern, prefix, name, scratch);
            // RenamedEngineNumber was given name as a work buffer, so it is cleared before the
            // final name is formatted into it.
            RtlZeroMemory(name, kMiniportNameBufferBytes);
            status = RtlStringCbPrintfW(name, kMiniportNameBytes, pattern, prefix, number);
            if (NT_SUCCESS(status)) {
                status = engine->SetName(name);
            }
            PauseBeforeInstall();
        }
        release();
        if (NT_SUCCESS(status)) {
            status = InstallRenamedEngine(engine, terminalId);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return status;
}

// Stops at the first engine that fails and returns its status. With no engines it succeeds, unlike
// RenameChangedEngines.
NTSTATUS CHalUAC10::UpdateEngineSubdevices() {
    NTSTATUS status = STATUS_SUCCESS;
    m_SubdeviceLock.Lock();
    for (ULONG i = 0, n = GetStreamEngineCount(); i < n && NT_SUCCESS(status); ++i) {
        PSTREAMENGINE engine = nullptr;
        status = GetStreamEngine(i, &engine);
        if (NT_SUCCESS(status)) {
            status = engine->UpdateWaveSubdevice(deviceObject, nullptr, static_cast<IDeviceCommon*>(this));
        }
    }
    m_SubdeviceLock.Unlock();
    return status;
}
