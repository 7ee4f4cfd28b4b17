// The USB device object's request interface: what every unit, stream and HAL reaches the device
// through. The helpers below build the control requests several of them send.
#pragma once

#include "Unknown.h"
#include "ntddk.h"
#include "usb.h"

TLV_GUID(IID_IUsbDeviceIo, 0x4E0BFAF2, 0x66CC, 0x40AC, 0x82, 0x03, 0xC3, 0xC4, 0xD0, 0x8C, 0xD4, 0xFF);

struct IUsbDeviceIo : IUnknown {
    virtual PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() = 0;
    virtual USBD_CONFIGURATION_HANDLE GetConfigurationHandle() = 0;
    // bInterfaceNumber of the first audio-control interface.
    virtual UCHAR GetInterfaceNumber() = 0;
    virtual NTSTATUS SetDeviceStarted(UCHAR started) = 0;
    virtual NTSTATUS CallLowerDriver(PIRP irp) = 0;
    // Sends the URB and waits for it at most 500 ms; a late request is cancelled and its final
    // status returned. Passive level.
    virtual NTSTATUS SendUrbSync(PURB urb) = 0;
    // The bus frame number (0 when the bus cannot tell); always success.
    virtual NTSTATUS GetCurrentFrame(PULONG frame) = 0;
    virtual PIRP AllocateIrp() = 0;
    virtual NTSTATUS FreeIrp(PIRP irp) = 0;
    virtual BOOLEAN IsHighSpeed() = 0;
    // Both answer TRUE when the device is gone.
    virtual BOOLEAN ResetPortIfNeeded() = 0;
    virtual BOOLEAN CyclePort() = 0;
    virtual PDEVICE_OBJECT GetLowerDevice() = 0;
    virtual LONG IncrementIoCount() = 0;
    virtual LONG DecrementIoCount() = 0;
    virtual NTSTATUS SelectHal() = 0;

protected:
    ~IUsbDeviceIo() = default;
};
typedef IUsbDeviceIo* PUSBDEVICEIO;

// GET_DESCRIPTOR_FROM_DEVICE into the buffer; length in: the bytes asked for, out: the bytes
// transferred (0 on failure).
NTSTATUS UsbGetDescriptor(PUSBDEVICEIO io, UCHAR type, UCHAR index, USHORT language, PVOID buffer,
                          PULONG length, ULONG tag);

// A vendor request to the "other" recipient (read: device to host with short transfers allowed);
// length in: the buffer's size, out: the bytes transferred (0 on failure or without a buffer).
NTSTATUS UsbVendorRequest(PUSBDEVICEIO io, UCHAR request, USHORT value, USHORT index, bool read,
                          PVOID buffer, PULONG length, ULONG tag);
// The same to the recipient of a vendor URB function (URB_FUNCTION_VENDOR_DEVICE, _INTERFACE, ...).
NTSTATUS UsbVendorRequestTo(PUSBDEVICEIO io, USHORT function, UCHAR request, USHORT value, USHORT index, bool read,
                            PVOID buffer, PULONG length, ULONG tag);

// Whether a string descriptor of `received` bytes starts with the UTF-16 code units given. A reply
// shorter than the units, a bLength that claims fewer of them or more bytes than arrived, or
// another descriptor type is no match.
bool StringDescriptorStartsWith(const UCHAR* descriptor, ULONG received, const WCHAR* units, ULONG count);
