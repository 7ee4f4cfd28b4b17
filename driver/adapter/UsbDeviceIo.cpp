/*
 * Builds control URBs, sends them through the device's SendUrbSync and reports how many bytes were
 * transferred. Descriptor and vendor requests share one pattern: allocate a zeroed URB, fill it,
 * send it and wait, read the length back, then free the URB. The length is read before the free
 * because the transferred count comes back in the URB itself. The string check sends nothing and
 * works on a reply the caller already holds.
 */
#include "UsbDeviceIo.h"

#include "PoolAlloc.h"

namespace {

PURB NewUrb(USHORT function, USHORT size, ULONG tag) {
    // The whole URB union is allocated whatever the request, while Length in the header gives the
    // size of the request's own structure.
    PURB urb = static_cast<PURB>(AllocateZeroedPool(NonPagedPoolNx, sizeof(URB), tag));
    if (urb != nullptr) {
        urb->UrbHeader.Function = function;
        urb->UrbHeader.Length = size;
    }
    return urb;
}

} // namespace

NTSTATUS UsbGetDescriptor(PUSBDEVICEIO io, UCHAR type, UCHAR index, USHORT language, PVOID buffer,
                          PULONG length, ULONG tag) {
    PURB urb = NewUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), tag);
    if (urb == nullptr) {
        *length = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto& request = urb->UrbControlDescriptorRequest;
    request.DescriptorType = type;
    request.Index = index;
    request.LanguageId = language;
    request.TransferBuffer = buffer;
    request.TransferBufferLength = *length;
    NTSTATUS status = io->SendUrbSync(urb);
    *length = NT_SUCCESS(status) && request.TransferBufferLength <= *length ? request.TransferBufferLength : 0;
    ExFreePoolWithTag(urb, tag);
    return status;
}

NTSTATUS UsbVendorRequest(PUSBDEVICEIO io, UCHAR request, USHORT value, USHORT index, bool read,
                          PVOID buffer, PULONG length, ULONG tag) {
    return UsbVendorRequestTo(io, URB_FUNCTION_VENDOR_OTHER, request, value, index, read, buffer, length, tag);
}

NTSTATUS UsbVendorRequestTo(PUSBDEVICEIO io, USHORT function, UCHAR request, USHORT value, USHORT index, bool read,
                            PVOID buffer, PULONG length, ULONG tag) {
    PURB urb = NewUrb(function, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), tag);
    if (urb == nullptr) {
        *length = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto& vc = urb->UrbControlVendorClassRequest;
    vc.TransferFlags = read ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_SHORT_TRANSFER_OK;
    vc.TransferBuffer = buffer;
    // Without a buffer the request carries no data, whatever *length holds on entry.
    vc.TransferBufferLength = buffer != nullptr ? *length : 0;
    vc.Request = request;
    vc.Value = value;
    vc.Index = index;
    NTSTATUS status = io->SendUrbSync(urb);
    *length = NT_SUCCESS(status) && buffer != nullptr && vc.TransferBufferLength <= *length
                  ? vc.TransferBufferLength
                  : 0;
    ExFreePoolWithTag(urb, tag);
    return status;
}

bool StringDescriptorStartsWith(const UCHAR* descriptor, ULONG received, const WCHAR* units, ULONG count) {
    // Two header bytes plus two per unit: three units need 8 bytes, so with 10 received a bLength
    // of 8 to 10 passes.
    const ULONG needed = 2 + 2 * count;
    if (descriptor == nullptr || received < needed || descriptor[0] < needed || descriptor[0] > received ||
        descriptor[1] != USB_STRING_DESCRIPTOR_TYPE) {
        return false;
    }
    for (ULONG i = 0; i < count; ++i) {
        // Units are little-endian in the descriptor: bytes 0x41, 0x00 give 0x0041.
        const WCHAR unit = static_cast<WCHAR>(descriptor[2 + 2 * i] | descriptor[3 + 2 * i] << 8);
        if (unit != units[i]) {
            return false;
        }
    }
    return true;
}
