// The USB driver interface: standard descriptors, URBs, USBD status values, the USBD library
// calls, the internal device controls of the USB stack and its bus interface.
#pragma once

#include "ntddk.h"

// ---- Standard descriptors (packed, as on the wire) ----------------------------------------

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

// Bit 7 of bEndpointAddress gives the direction as seen from the host: 0x81 & 0x80 is non-zero, so
// it is an IN endpoint, while 0x01 gives 0 and is OUT.
#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_DIRECTION_IN(address) (((address) & USB_ENDPOINT_DIRECTION_MASK) != 0)
// Applies to bmAttributes. Isochronous endpoints also use the bits above these two, so compare
// only after masking: 0x05 & 0x03 is 0x01, isochronous.
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03

#pragma pack(push, 1)
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Counts the bytes of this descriptor and of the interface, endpoint and class descriptors
    // that follow it, so it bounds any walk through them. The 9 bytes here must be read first to
    // learn how much to request in full.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    // In units of 2 mA up to high speed: 50 means 100 mA.
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    // Descriptors that share bInterfaceNumber but differ here are alternatives for one interface,
    // and one of them is active at a time.
    UCHAR bAlternateSetting;
    // Endpoint zero is not counted, so 0 is a valid value.
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

// 7 bytes; audio-class endpoints append bRefresh and bSynchAddress (9 bytes).
typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // At high speed, bits 0-10 hold the packet size and bits 11-12 the extra transactions per
    // microframe: 0x1400 is 1024 bytes with 2 extra, 3072 bytes per microframe.
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

typedef struct _USB_STRING_DESCRIPTOR {
    // In bytes, with this two-byte header included. The text has no terminating null, so its
    // length must come from here: bLength 10 leaves (10 - 2) / 2 = 4 characters.
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
} USB_STRING_DESCRIPTOR, *PUSB_STRING_DESCRIPTOR;

// The prefix that lets a walker step over descriptors of unknown type by adding bLength. A bLength
// below 2 cannot be valid, and 0 would keep the walk in place forever.
typedef struct _USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;
#pragma pack(pop)

// These sizes are fixed by the USB standard. Without the packing above, the configuration
// descriptor would be padded from 9 to 10 bytes and the endpoint descriptor from 7 to 8, shifting
// whatever is read after them.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// ---- USBD status ---------------------------------------------------------------------------

typedef LONG USBD_STATUS;

// Tests only the sign bit, so USBD_STATUS_PENDING (0x40000000) also counts as success. Check
// USBD_PENDING first where the difference matters.
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
// The cast to ULONG makes the shift unsigned, leaving the top two bits: 0x40000000 gives 1,
// 0x80000300 gives 2 and 0xC0000004 gives 3.
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

// Goes through ULONG because the error codes do not fit a positive LONG: 0xC0000004 keeps its 32
// bits and becomes negative, which USBD_SUCCESS and USBD_ERROR rely on.
#define TLV_USBD(value) static_cast<USBD_STATUS>(static_cast<ULONG>(value))
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = TLV_USBD(0x00000000);
inline constexpr USBD_STATUS USBD_STATUS_PENDING = TLV_USBD(0x40000000);
inline constexpr USBD_STATUS USBD_STATUS_CRC = TLV_USBD(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = TLV_USBD(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = TLV_USBD(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = TLV_USBD(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = TLV_USBD(0xC0000009);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = TLV_USBD(0xC000000C);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = TLV_USBD(0xC000000F);
inline constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = TLV_USBD(0xC0000011);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = TLV_USBD(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = TLV_USBD(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = TLV_USBD(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = TLV_USBD(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = TLV_USBD(0x80000900);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = TLV_USBD(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = TLV_USBD(0xC0000B00);
inline constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = TLV_USBD(0xC0000E00);
inline constexpr USBD_STATUS USBD_STATUS_INTERFACE_NOT_FOUND = TLV_USBD(0xC0004000);
inline constexpr USBD_STATUS USBD_STATUS_TIMEOUT = TLV_USBD(0xC0006000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = TLV_USBD(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = TLV_USBD(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = TLV_USBD(0xC0020000);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_LATE = TLV_USBD(0xC0050000);
#undef TLV_USBD

// ---- Pipes and interfaces ------------------------------------------------------------------

typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// The values equal the USB_ENDPOINT_TYPE_* codes, so bmAttributes & USB_ENDPOINT_TYPE_MASK
// converts directly to this type.
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
} USBD_PIPE_TYPE;

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0x1000 // one page
// Set in PipeFlags to make MaximumPacketSize an input that overrides the endpoint descriptor's
// value. Otherwise the bus driver fills in that field.
#define USBD_PF_CHANGE_MAX_PACKET 0x00000001

typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    // Filled in when the configuration or interface is selected, then passed in transfer and pipe
    // URBs. Selecting another setting makes the old handle invalid.
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length; // of this block with all its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    // Really NumberOfPipes entries long. Allocate with GET_USBD_INTERFACE_SIZE, and step to the
    // next interface block by Length rather than by sizeof.
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// One pipe is already inside the structure, hence the minus one. With 64-bit pointers the
// structure takes 48 bytes and a pipe 24, so 3 endpoints need 48 + 24 * 2 = 96 bytes.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                                                \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * ((numEndpoints) - 1))

// A list for n interfaces needs n + 1 entries, the last being the terminator. The Interface
// pointers lead into the created URB and dangle once that URB is freed.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// ---- URBs ----------------------------------------------------------------------------------

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
// The function code in the URB header decides which member of the URB union is meaningful. It must
// match the structure that was filled in.
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
// Clears the halt on the device's endpoint and resets the host's side of the pipe, which keeps the
// data toggles in step. Like the abort, it takes an _URB_PIPE_REQUEST.
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020

// Zero, so it cannot be tested with a mask. Test USBD_TRANSFER_DIRECTION_IN instead; an IN
// transfer that allows short data has flags 1 | 2 = 3.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
// Lets an IN transfer that ends before the buffer is full complete without an error. The real
// count is then in TransferBufferLength.
#define USBD_SHORT_TRANSFER_OK 2
// The bus driver picks the starting frame itself instead of taking StartFrame from the caller.
#define USBD_START_ISO_TRANSFER_ASAP 4

struct _URB;

// Each request structure below begins with this header, so Function and Status can be read through
// UrbHeader before the kind of URB is known.
struct _URB_HEADER {
    // The size of the whole request, trailing pipes or packets included. Being a USHORT, it cannot
    // express more than 65535 bytes.
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Working space for the host controller driver. Its size is part of the layout, since the request
// fields after it depend on their offsets.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor; // null: unconfigure
    // Returned by a successful selection, and needed later as input to _URB_SELECT_INTERFACE.
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface; // followed by the other interfaces
};

struct _URB_SELECT_INTERFACE {
    struct _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Same arithmetic as GET_USBD_INTERFACE_SIZE, with the header and configuration handle added: 2
// pipes with 64-bit pointers take 80 + 24 = 104 bytes.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes)                                                        \
    (sizeof(struct _URB_SELECT_INTERFACE) + sizeof(USBD_PIPE_INFORMATION) * ((totalPipes) - 1))

struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    // On submission the size of the buffer, on completion the bytes actually transferred. Set it
    // again before reusing the URB, or the next transfer is limited to the last count.
    ULONG TransferBufferLength;
    // The data is described either by this address or by TransferBufferMDL.
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
};

typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    // Set by the caller, relative to the start of the transfer buffer. A packet's room runs to the
    // next packet's offset: with 192-byte packets the offsets are 0, 192, 384.
    ULONG Offset;
    ULONG Length; // bytes received (IN)
    // Packets fail individually, so check this for each one even when the URB as a whole
    // succeeded.
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    // Really NumberOfPackets entries long, so the URB must be allocated for that many.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// The WDK's size: the structure (with its one descriptor) and n descriptors more.
#define GET_ISO_URB_SIZE(n) (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n))

// Matches the vendor or class request field for field: Index and DescriptorType are the low and
// high bytes of its Value, and LanguageId lies on its Index. String descriptor 2 (type 0x03) thus
// reads as Value 0x0302.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    // The direction must be given here, because the function code names only the request's type
    // and recipient.
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// Holds just one pipe or one isochronous packet. Requests with more must be allocated by the size
// macros and cast to PURB; sizeof(URB) is too small for them as they grow.
typedef struct _URB {
    union {
        struct _URB_HEADER UrbHeader;
        struct _URB_SELECT_INTERFACE UrbSelectInterface;
        struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        struct _URB_PIPE_REQUEST UrbPipeRequest;
        struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
        struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    };
} URB, *PURB;

// ---- USBD library --------------------------------------------------------------------------

// The first interface descriptor at or after StartPosition matching every argument that is not -1.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol);

// A select-configuration URB (non-paged pool, free with ExFreePool) with one interface block per
// list entry (the list ends with a null InterfaceDescriptor). Each block holds the interface's
// number, alternate setting and pipe count, every pipe with USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
// the entry's Interface points at its block. Null when the pool refuses or the list is empty.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

// ---- Internal device controls ----------------------------------------------------------------

#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
// Built as device type 0x22 in the high word, function number shifted left by 2, and method 3
// (neither) in the low bits: 0x00220013 is function 4. With this method the I/O manager does not
// buffer the parameters.
#define IOCTL_INTERNAL_USB_SUBMIT_URB 0x00220003
#define IOCTL_INTERNAL_USB_RESET_PORT 0x00220007
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS 0x00220013
// Makes the device look unplugged and plugged in again, so its driver stack is removed and
// rebuilt. A port reset does not do that by itself.
#define IOCTL_INTERNAL_USB_CYCLE_PORT 0x0022001F
#define IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION 0x00220027

// Separate bits of one status word: a connected and enabled port reads 3, so test each with a
// mask.
#define USBD_PORT_ENABLED 0x00000001
#define USBD_PORT_CONNECTED 0x00000002

typedef VOID USB_IDLE_CALLBACK(PVOID Context);
typedef USB_IDLE_CALLBACK* USB_IDLE_CALLBACK_ROUTINE;
// Must stay valid while the idle request is pending, because the bus driver calls IdleCallback
// with IdleContext later, when the device may be suspended.
typedef struct _USB_IDLE_CALLBACK_INFO {
    USB_IDLE_CALLBACK_ROUTINE IdleCallback;
    PVOID IdleContext;
} USB_IDLE_CALLBACK_INFO, *PUSB_IDLE_CALLBACK_INFO;

// The URB of an IOCTL_INTERNAL_USB_SUBMIT_URB stack location (argument 1).
#define URB_FROM_IRP(Irp) (static_cast<PURB>(IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument1))

// ---- Bus interface (IRP_MN_QUERY_INTERFACE) -----------------------------------------------------

#ifndef IRP_MN_QUERY_INTERFACE
#define IRP_MN_QUERY_INTERFACE 0x08
#endif

#ifndef TLV_INTERFACE_DEFINED
#define TLV_INTERFACE_DEFINED
typedef VOID INTERFACE_REFERENCE(PVOID Context);
typedef INTERFACE_REFERENCE* PINTERFACE_REFERENCE;
typedef VOID INTERFACE_DEREFERENCE(PVOID Context);
typedef INTERFACE_DEREFERENCE* PINTERFACE_DEREFERENCE;
// The common start of every queried interface. Context is handed back to both routines, and each
// reference must be balanced by one dereference.
typedef struct _INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

// Parameters.QueryInterface of an IRP_MN_QUERY_INTERFACE stack location, laid over
// Parameters.Others (see QueryInterfaceParameters).
struct TLV_QUERY_INTERFACE_PARAMETERS {
    const GUID* InterfaceType;
    USHORT Size;
    USHORT Version;
    // The caller's buffer, which the driver answering the query fills in; Size tells that driver
    // how much room there is.
    PINTERFACE Interface;
    PVOID InterfaceSpecificData;
};
inline TLV_QUERY_INTERFACE_PARAMETERS* QueryInterfaceParameters(PIO_STACK_LOCATION stack) {
    // Stops the build if the overlay would reach past Parameters.Others. With 64-bit pointers it
    // takes 32 bytes, the size of the four pointer arguments there.
    static_assert(sizeof(TLV_QUERY_INTERFACE_PARAMETERS) <= sizeof(stack->Parameters.Others));
    // The result points into the stack location itself, so writes through it change the request,
    // and it is valid only as long as the IRP.
    return reinterpret_cast<TLV_QUERY_INTERFACE_PARAMETERS*>(&stack->Parameters.Others);
}
#endif

inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xb1a96a13, 0x3de0, 0x4574, {0x9b, 0x01, 0xc0, 0x8f, 0xea, 0xb3, 0x18, 0xd6}};
#define USB_BUSIF_USBDI_VERSION_0 0x0000
#define USB_BUSIF_USBDI_VERSION_1 0x0001

typedef struct _USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;

typedef struct _USB_BUS_INFORMATION_LEVEL_0 {
    ULONG TotalBandwidth;
    ULONG ConsumedBandwidth;
} USB_BUS_INFORMATION_LEVEL_0;

typedef VOID USB_BUSIFFN_GETUSBDI_VERSION(PVOID BusContext, PUSBD_VERSION_INFORMATION VersionInformation,
                                          PULONG HcdCapabilities);
// Level selects the structure expected in the buffer, with USB_BUS_INFORMATION_LEVEL_0 for level
// 0. The buffer's length is passed in by pointer.
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_INFORMATION(PVOID BusContext, ULONG Level, PVOID BusInformationBuffer,
                                                   PULONG BusInformationBufferLength,
                                                   PULONG BusInformationActualLength);
typedef BOOLEAN USB_BUSIFFN_IS_DEVICE_HIGH_SPEED(PVOID BusContext);
typedef NTSTATUS USB_BUSIFFN_ENUM_LOG_ENTRY(PVOID BusContext, ULONG DriverTag, ULONG EnumTag, ULONG P1,
                                            ULONG P2);
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_TIME(PVOID BusContext, PULONG CurrentUsbFrame);
typedef NTSTATUS USB_BUSIFFN_SUBMIT_ISO_OUT_URB(PVOID BusContext, PURB Urb);

// The first five members match INTERFACE in order and type, so it can be passed as a PINTERFACE in
// the query. The order of the function pointers is a binary contract with the bus driver and must
// not change.
typedef struct _USB_BUS_INTERFACE_USBDI_V1 {
    USHORT Size;
    USHORT Version;
    // Pass this as the first argument to each function below. It may be used only until the
    // matching InterfaceDereference.
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    USB_BUSIFFN_GETUSBDI_VERSION* GetUSBDIVersion;
    USB_BUSIFFN_QUERY_BUS_TIME* QueryBusTime; // the current 1 ms frame number
    USB_BUSIFFN_SUBMIT_ISO_OUT_URB* SubmitIsoOutUrb;
    USB_BUSIFFN_QUERY_BUS_INFORMATION* QueryBusInformation;
    USB_BUSIFFN_IS_DEVICE_HIGH_SPEED* IsDeviceHighSpeed;
} USB_BUS_INTERFACE_USBDI_V1, *PUSB_BUS_INTERFACE_USBDI_V1;
