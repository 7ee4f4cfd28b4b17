/*
 * Turns a class-specific audio unit descriptor into a chain of nodes and carries the unit's USB
 * control requests. Initialisation copies the descriptor, runs ReadClassSpecific and CreateNodes,
 * then wires the nodes in list order. The list head is the input end, where outside sources are
 * attached, and the tail is the output end. SendRequest builds the unit's address from the copied
 * descriptor and passes it to SendRequestTo, which owns the URB. The free functions convert device
 * units to and from levels and format value names.
 */
#include "UacUnit.h"

#include "UsbDeviceIo.h"

#include <cstring>

// ---- device units and levels ----

LONG UacVolumeToLevel(USHORT wire) {
    // The wire value is signed, in 1/256 dB, and levels are in 1/65536 dB. 0xFF00 is -256, giving
    // -65536, or -1 dB; without the SHORT cast it would come out as +255 dB.
    return LONG(static_cast<SHORT>(wire)) * 256;
}

USHORT LevelToUacVolume(LONG level) {
    if (level == kLevelSilence) {
        return kUacVolumeSilence;
    }
    // The shift rounds towards minus infinity, so a level of -100 becomes -1, not 0.
    LONG v = level >> 8;
    if (v > 0x7FFF) {
        v = 0x7FFF;
    } else if (v < -0x7FFF) {
        v = -0x7FFF; // 0x8000 means silence
    }
    return static_cast<USHORT>(static_cast<SHORT>(v));
}

LONG UacToneToLevel(UCHAR wire) {
    // Tone steps are a quarter dB, hence 65536 / 4. 0xFC is -4 and gives -65536, or -1 dB.
    return LONG(static_cast<signed char>(wire)) * 16384;
}

UCHAR LevelToUacTone(LONG level) {
    LONG v = level >> 14;
    if (v > 127) {
        v = 127;
    } else if (v < -128) {
        v = -128;
    }
    return static_cast<UCHAR>(static_cast<signed char>(v));
}

// ---- saved value names ----

void FormatChannelValuePrefix(WCHAR (&name)[kValueNameChars], ULONG nodeIndex, ULONG pinType) {
    // The second number is padded with a space, not a zero: node 3 with pin type 1 gives "Unit03_
    // 1_". Changing the padding would change the name under which a value is looked up.
    RtlStringCchPrintfW(name, kValueNameChars, u"%s%02d_%2d_", u"Unit", int(nodeIndex), int(pinType));
}

void FormatNodeValueName(WCHAR (&name)[kValueNameChars], ULONG nodeIndex) {
    RtlStringCchPrintfW(name, kValueNameChars, u"%s%02d_", u"Unit", int(nodeIndex));
}

void FormatUnitValueName(WCHAR (&name)[kValueNameChars], ULONG unitIndex) {
    RtlStringCchPrintfW(name, kValueNameChars, u"%s%02d", u"UACUnit", int(unitIndex));
}

void NotifyNodeChange(PCALLBACK_OBJECT callbackObject, ULONG nodeIndex) {
    if (callbackObject == nullptr) {
        return;
    }
    // The array can live on the stack because ExNotifyCallback runs the registered callbacks
    // before it returns. A callback must copy the words if it needs them later.
    ULONG words[4] = {1, 1, nodeIndex, 0};
    ExNotifyCallback(callbackObject, words, nullptr);
}

// Kinds 4 and 5 are left out on purpose: SetFirstNodeSources gives them a whole source array
// instead of replacing one id.
bool TakesChainedSource(ULONG kind) {
    return kind == 1 || kind == 2 || kind == 3 || (kind >= 6 && kind <= 11) || kind == 13 || kind == 15 ||
           (kind >= 18 && kind <= 20) || (kind >= 22 && kind <= 25);
}

namespace {

// The first source id of a node becomes the id given (the array was sized by the attach).
void SetFirstSource(PUNIT node, ULONG id) {
    // Sources can only be set as a whole array, so the ids are read, the first is replaced and all
    // are written back. If the allocation or the read fails, the node silently keeps its old
    // sources.
    ULONG count = node->GetSourceCount();
    if (count == 0) {
        node->SetSourceIds(1, &id);
        return;
    }
    PULONG ids = static_cast<PULONG>(AllocateZeroedPool(PagedPool, SIZE_T(count) * sizeof(ULONG), kUacUnitTag));
    if (ids == nullptr) {
        return;
    }
    ULONG n = count;
    if (NT_SUCCESS(node->GetSourceIds(&n, ids)) && n == count) {
        ids[0] = id;
        node->SetSourceIds(count, ids);
    }
    ExFreePoolWithTag(ids, kUacUnitTag);
}

} // namespace

// ---- the unit ----

CUACUnit::CUACUnit(PUNKNOWN outerUnknown, ULONG index)
    : CUnitBase(outerUnknown, index, 0), m_pDevice(nullptr), m_pDescriptor(nullptr), m_pNodeList(nullptr),
      m_ControlInterface(-1) {}

CUACUnit::~CUACUnit() {
    if (m_pDescriptor != nullptr) {
        ExFreePoolWithTag(m_pDescriptor, kUacUnitTag);
    }
    ReleaseEntriesAndDelete<IUnit>(m_pNodeList);
}

// Byte 0 is the descriptor's own length, and at least 4 bytes are needed because SendRequest reads
// byte 3. Both allocations come before any member changes, so a failed call leaves the earlier
// state intact. The copy is in paged pool, so code reading it must run below DISPATCH_LEVEL.
NTSTATUS CUACUnit::Init(const UCHAR* descriptor, PUNKNOWN device) {
    if (descriptor == nullptr || device == nullptr || descriptor[0] < 4) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG length = descriptor[0];
    PUCHAR copy = static_cast<PUCHAR>(AllocateZeroedPool(PagedPool, length, kUacUnitTag));
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CKernelList* list = new (NonPagedPoolNx, kUacUnitTag) CKernelList();
    if (list == nullptr) {
        ExFreePoolWithTag(copy, kUacUnitTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(copy, descriptor, length);
    if (m_pDescriptor != nullptr) {
        ExFreePoolWithTag(m_pDescriptor, kUacUnitTag);
    }
    ReleaseEntriesAndDelete<IUnit>(m_pNodeList);
    m_pDescriptor = copy;
    m_pNodeList = list;
    m_pDevice = device;
    return STATUS_SUCCESS;
}

NTSTATUS CUACUnit::OnInterrupt(ULONG, ULONG, PULONG nodeIndex) {
    PUNIT node = nullptr;
    // The interrupt is tied to a node only when the unit has exactly one; with several there is no
    // telling which changed.
    if (nodeIndex == nullptr || m_pNodeList == nullptr || m_pNodeList->GetCount() != 1 ||
        !m_pNodeList->GetAt(0, reinterpret_cast<PVOID*>(&node))) {
        return STATUS_UNSUCCESSFUL;
    }
    *nodeIndex = node->GetIndex();
    return STATUS_SUCCESS;
}

NTSTATUS CUACUnit::InitFromDescriptorAs(UCHAR subtype, const UCHAR* descriptor, PUNKNOWN device,
                                        PDEVICECOMMON hal) {
    // Three bytes are enough to check type and subtype here; Init then insists on the fourth.
    if (descriptor == nullptr || device == nullptr || hal == nullptr || descriptor[0] < 3 ||
        descriptor[1] != kCsInterface || descriptor[2] != subtype) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = Init(descriptor, device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ReadClassSpecific();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Nodes must be linked before ChainNodes can wire them. If this step fails, the descriptor
    // copy and list stay with the unit until the destructor or another Init frees them.
    status = CreateNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ChainNodes();
    return status;
}

NTSTATUS CUACUnit::LinkNode(PUNIT node) {
    if (node == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pNodeList == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    node->AddRef();
    // Adding at the head reverses the order: the node linked last becomes position 0. Nodes must
    // therefore be linked from the output end back to the input end. The reference taken above
    // belongs to the list entry and is dropped if no entry is made.
    if (m_pNodeList->AddHead(node) == nullptr) {
        node->Release();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void CUACUnit::ChainNodes() {
    if (m_pNodeList == nullptr || m_pNodeList->IsEmpty()) {
        return;
    }
    CKernelList::Node* position = m_pNodeList->GetHeadPosition();
    PVOID item = nullptr;
    m_pNodeList->GetNext(position, &item);
    ULONG previous = static_cast<PUNIT>(item)->GetIndex();
    while (m_pNodeList->GetNext(position, &item)) {
        PUNIT node = static_cast<PUNIT>(item);
        const ULONG kind = node->GetKind();
        if (TakesChainedSource(kind)) {
            SetFirstSource(node, previous);
        }
        // A kind 1 node is a side branch: it receives a source but does not feed the next node.
        // With node 5 at the head, then node 6 of kind 1, then node 7 of kind 3, both 6 and 7 get
        // source 5. The head always counts as a source, whatever its kind.
        if (kind != 1) {
            previous = node->GetIndex();
        }
    }
}

NTSTATUS CUACUnit::GetLastNodeIndex(PULONG nodeIndex) {
    PVOID item = nullptr;
    if (nodeIndex == nullptr || m_pNodeList == nullptr || m_pNodeList->IsEmpty() ||
        !m_pNodeList->GetAt(m_pNodeList->GetCount() - 1, &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    *nodeIndex = static_cast<PUNIT>(item)->GetIndex();
    return STATUS_SUCCESS;
}

NTSTATUS CUACUnit::SetFirstNodeSources(ULONG count, const ULONG* ids) {
    PVOID item = nullptr;
    if (ids == nullptr || m_pNodeList == nullptr || !m_pNodeList->GetAt(0, &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    PUNIT head = static_cast<PUNIT>(item);
    const ULONG kind = head->GetKind();
    if (kind == 4 || kind == 5) {
        // A count that differs from the node's own is ignored, yet the call still returns success.
        if (count == head->GetSourceCount()) {
            head->SetSourceIds(count, ids);
        }
    } else if (TakesChainedSource(kind) && count != 0) {
        SetFirstSource(head, ids[0]);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUACUnit::GetLinkedNode(ULONG position, PUNIT* node) {
    if (node == nullptr || m_pNodeList == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID item = nullptr;
    // The unsigned comparison comes first so that a huge position cannot turn negative in the LONG
    // cast. No reference is added here, so the caller must not release the node or keep it beyond
    // the list's hold on it.
    if (position >= ULONG(m_pNodeList->GetCount()) || !m_pNodeList->GetAt(LONG(position), &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    *node = static_cast<PUNIT>(item);
    return STATUS_SUCCESS;
}

NTSTATUS CUACUnit::GetLinkedCount(PULONG count) {
    if (count == nullptr || m_pNodeList == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *count = ULONG(m_pNodeList->GetCount());
    return STATUS_SUCCESS;
}

// Without a list the count stays 0 and the result is false. nodeIndex receives the first match
// only, even when later ones are read back too, and is untouched when nothing matches.
bool CUACUnit::ReadBackNodes(ULONG nodeKind, bool first, PULONG nodeIndex) {
    ULONG count = 0;
    GetLinkedCount(&count);
    bool any = false;
    for (ULONG i = 0; i < count; ++i) {
        PUNIT node = nullptr;
        if (NT_SUCCESS(GetLinkedNode(i, &node)) && node->GetKind() == nodeKind) {
            if (nodeIndex != nullptr && !any) {
                *nodeIndex = node->GetIndex();
            }
            node->ReadBackValues();
            any = true;
            if (first) {
                break;
            }
        }
    }
    return any;
}

NTSTATUS CUACUnit::AddToHal(PDEVICECOMMON hal, PUNIT unit) {
    if (hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The cast is unchecked, so hal must really be a CHalBase.
    return static_cast<CHalBase*>(hal)->AddUnit(unit);
}

NTSTATUS CUACUnit::SendRequest(USHORT function, bool in, UCHAR request, USHORT value, PVOID data, ULONG length,
                               ULONG minimumIn, PULONG transferred) {
    if (m_pDescriptor == nullptr || m_pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = m_pDevice->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const UCHAR interfaceNumber =
        m_ControlInterface >= 0 ? static_cast<UCHAR>(m_ControlInterface) : io->GetInterfaceNumber();
    // The high byte is the unit id from the descriptor and the low byte the interface: unit 5 on
    // interface 1 gives 0x0501. A negative m_ControlInterface means the device's own interface
    // number is used.
    const USHORT index = static_cast<USHORT>(m_pDescriptor[3] << 8 | interfaceNumber);
    io->Release();
    return SendRequestTo(function, in, request, value, index, data, length, minimumIn, transferred);
}

NTSTATUS CUACUnit::SendRequestTo(USHORT function, bool in, UCHAR request, USHORT value, USHORT index, PVOID data,
                                 ULONG length, ULONG minimumIn, PULONG transferred) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    if (m_pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = m_pDevice->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PURB urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(URB), kUacUnitTag));
    if (urb == nullptr) {
        io->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = function;
    urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    auto& rq = urb->UrbControlVendorClassRequest;
    rq.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN : 0;
    rq.TransferBufferLength = length;
    rq.TransferBuffer = length != 0 ? data : nullptr;
    rq.Request = request;
    rq.Value = value;
    rq.Index = index;
    status = io->SendUrbSync(urb);
    // rq refers into the URB, so the byte count must be saved before the URB is freed.
    const ULONG came = rq.TransferBufferLength;
    ExFreePoolWithTag(urb, kUacUnitTag);
    io->Release();
    if (status == STATUS_TIMEOUT) {
        status = STATUS_IO_TIMEOUT; // a success code: callers would take the unwritten data
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A short answer counts as failure even though the transfer succeeded: 1 byte where 2 are
    // needed returns an error and leaves transferred at 0. The buffer may already hold part of the
    // answer.
    if (in && (came < minimumIn || came > length)) {
        DbgPrint("CUACUnit %u: request 0x%02X value 0x%04X answered %u bytes, %u needed\n", unsigned(this->index),
                 unsigned(request), unsigned(value), unsigned(came), unsigned(minimumIn));
        return STATUS_DEVICE_DATA_ERROR;
    }
    if (transferred != nullptr) {
        *transferred = in ? came : length;
    }
    return STATUS_SUCCESS;
}
