// The driver's entry and its adapter device: driver entry, device add and start with the topology
// and WaveRT subdevices, and the create, close, device-control and PnP hooks in front of port
// class.
#pragma once

#include "AdapterExtension.h"
#include "StreamEngine.h"

// Interface class of the ASIO private interface.
TLV_GUID(DVASIOPrivateInterface, 0xF1FCC36E, 0x3D71, 0x43F5, 0xB8, 0x6B, 0x86, 0x2A, 0xAA, 0x2E, 0x08, 0x26);

// Lowest port class version the driver starts on.
constexpr DWORD kMinimumPortClsVersion = kVersionWin81;
// Most subdevices per adapter device.
constexpr ULONG kMaxSubdevices = 20;
// The subdevice-name buffer (bytes) and the longest name with its terminator (characters).
constexpr ULONG kNameBufferBytes = 102;
constexpr ULONG kSubdeviceNameChars = 49;

// A port class miniport creation routine (out object, class id, outer unknown, pool type).
typedef NTSTATUS (*PFNCREATEMINIPORT)(PUNKNOWN* miniport, REFCLSID classId, PUNKNOWN outerUnknown, POOL_TYPE poolType);

extern "C++" {
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice);
NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList);
// Creates the port and the miniport, initialises the port and registers the subdevice under the
// miniport's name; only then are the out objects given (the port with a reference, the miniport
// without one). Both out parameters are optional.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, REFCLSID portClassId, REFCLSID miniportClassId,
                          PFNCREATEMINIPORT createMiniport, PUNKNOWN adapter, PUNKNOWN* outPort,
                          PUNKNOWN* outMiniport);
NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);
// Cleanup of an ASIO client's file releases its buffers in its own process.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp);
}

// The file name of a file object opened through the ASIO interface ("\DVASIOPrivateInterface").
extern UNICODE_STRING AsioFileName;
