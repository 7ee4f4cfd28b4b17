// What the USB streams share below the stream classes: their pool tags and transfer limits, the
// record of what an alternate setting of a streaming interface carries, and the context of one
// URB in flight.
#pragma once

#include "ntddk.h"
#include "usb.h"

// Pool tags: stream objects and client records, URB pools, capture rings.
constexpr ULONG kUsbStreamTag = POOL_TAG("USBS");
constexpr ULONG kUsbStreamUrbTag = POOL_TAG("URB ");
constexpr ULONG kUsbStream10Tag = POOL_TAG("US10");
constexpr ULONG kUsbStream20Tag = POOL_TAG("US20");

// Limits of the transfers.
constexpr ULONG kMaxUrbDepth = 50;

// What one alternate setting of a streaming interface carries, read from its descriptors: the AS
// interface's channels (UAC 2.0 AS_GENERAL, UAC 1.0 FORMAT_TYPE bNrChannels), subslot size and
// bit resolution, and the data endpoint of the stream's direction with what one packet of it holds
// (wMaxPacketSize bits 0-10 times 1 + bits 11-12, per interval). Format registration and the
// packet fill both read it; a field the descriptors do not give is 0.
struct StreamSettingRecord {
    UCHAR alternateSetting = 0;
    bool described = false; // the setting's interface descriptor was found
    bool uac2 = false;      // bInterfaceProtocol 0x20
    UCHAR channels = 0;
    UCHAR subslotBytes = 0;
    UCHAR bitResolution = 0;
    UCHAR dataEndpoint = 0;     // of the stream's direction (the last one, as the pipe roles go); 0 none
    UCHAR streamEndpoint = 0;   // the first isochronous data endpoint whatever its direction; 0 none
    bool feedbackPipe = false;  // render: an IN pipe beside the OUT data pipe, two pipes in all
    UCHAR feedbackInterval = 0; // render: bInterval of the IN pipe (the last one)
    ULONG packetCapacity = 0;   // bytes of one packet of the data endpoint
    ULONG packetsPerMs = 1;
};

// The record of an alternate setting of the interface in the configuration descriptor (render: the
// OUT data endpoint, capture: the IN one); false when the setting is not there. Packets per ms are
// not filled in (the stream knows the bus speed).
bool ReadStreamSetting(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber, UCHAR alternateSetting,
                       bool render, StreamSettingRecord* record);
// Bytes one packet of an endpoint carries.
inline ULONG PacketCapacity(USHORT maxPacketSize) {
    return (maxPacketSize & 0x7FFu) * (1u + ((maxPacketSize >> 11) & 0x3u));
}

class CUSBStreamBase;

// One URB in flight: its IRP and URB, the stream it belongs to, the bytes it carries, its transfer
// buffer and its slot.
struct TransferContext {
    PIRP irp;
    PURB urb;
    CUSBStreamBase* owner;
    ULONG bytes;
    PUCHAR buffer;
    ULONG index;
};
