// The calling convention of the configuration library Pemblor: its endpoint handle, the
// signatures of its 14 operations and the event codes of its callback.
#pragma once

#include <windows.h>

#include <cstdint>

// One audio endpoint as the library lists it. Passed to the library by value.
struct EndpointHandle {
    uint32_t Id;       // the library's identifier
    uint32_t Type;     // EndpointType
    uint32_t DataFlow; // 0 render, 1 capture
    uint32_t State;    // 1 active, 2 disabled, 4 not present, 8 unplugged
};
static_assert(sizeof(EndpointHandle) == 16);

// Runs on the library's own thread: (registered context, event detail, event code, flags).
using PemblorEventCallback = void (*)(void* context, void* detail, uint32_t event, uint32_t flags);

using PFN_PemblorInit = int32_t (*)();
using PFN_PemblorInitWithGUID = int32_t (*)(GUID interfaceGuid);
using PFN_CreateDeviceList = int32_t (*)();
using PFN_GetDeviceCount = int32_t (*)(uint32_t flow, uint32_t* count);
using PFN_GetDeviceById = int32_t (*)(uint32_t flow, uint32_t index, EndpointHandle* handle);
// value and args are addresses of pointers to 1024-byte buffers; args may be null; write 0 reads.
using PFN_PropertyControl = int32_t (*)(EndpointHandle endpoint, const wchar_t* control, void** value, void** args,
                                        uint8_t write);
using PFN_RegisterCallbackFunction = int32_t (*)(PemblorEventCallback callback, void* context);
using PFN_PlayTestSound = int32_t (*)(const wchar_t* wavePath, uint32_t channelMask, EndpointHandle endpoint);
using PFN_StopTestSound = int32_t (*)();
using PFN_CloseTestSound = int32_t (*)();
using PFN_ShowAsioPanel = int32_t (*)(GUID asioDriver);
using PFN_RunListen2Device = int32_t (*)(EndpointHandle endpoint);
using PFN_StopListen2Device = int32_t (*)(EndpointHandle endpoint);
using PFN_PemblorUnInit = int32_t (*)();

// The driver's enumeration interface {072FC3FB-73A5-4736-84F3-989DE41EEC59}.
inline constexpr GUID kPemblorInterfaceGuid = {
    0x072FC3FB, 0x73A5, 0x4736, {0x84, 0xF3, 0x98, 0x9D, 0xE4, 0x1E, 0xEC, 0x59}};

// Event codes of the callback. Codes without a meaning of their own carry a whole flags value.
namespace PemblorEvent {
inline constexpr uint32_t kRenderVolume = 0;   // a render endpoint's volume changed
inline constexpr uint32_t kCaptureVolume = 1;  // a capture endpoint's volume changed
inline constexpr uint32_t kMute = 2;           // a mute switch changed
inline constexpr uint32_t kDeviceState = 3;    // flags below
inline constexpr uint32_t kBoost = 5;          // "BoostControl" changed
inline constexpr uint32_t kTestSoundDone = 8;  // a test sound ended (detail: its serial number)
inline constexpr uint32_t kRenderProperty = 12;
inline constexpr uint32_t kCaptureProperty = 13;
inline constexpr uint32_t kAgc = 14;           // "AGCControl" changed
} // namespace PemblorEvent

// Flags of PemblorEvent::kDeviceState.
namespace PemblorFlags {
inline constexpr uint32_t kDeviceArrived = 1;
inline constexpr uint32_t kEndpointDisabled = 2;
inline constexpr uint32_t kEndpointNotPresent = 4;
inline constexpr uint32_t kEndpointUnplugged = 8;
inline constexpr uint32_t kEndpointActive = 16;
inline constexpr uint32_t kDeviceRemoved = 32;
inline constexpr uint32_t kDefaultChanged = 64;
inline constexpr uint32_t kPropertyChanged = 128;
inline constexpr uint32_t kReapplyListenRender = 256;
inline constexpr uint32_t kReapplyListenCapture = 512;
} // namespace PemblorFlags
