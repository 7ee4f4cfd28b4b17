// The calling convention of the HID library Trusket: its 7 operations. Results are nonzero on
// success.
#pragma once

#include <windows.h>

#include <cstdint>

using PFN_TrusketInit = int32_t (*)(HWND notifyWindow, uint16_t vendorId, uint16_t productId, uint32_t interfaceIndex,
                                    uint32_t usagePage);
using PFN_TrusketFunctionEnableControl = int32_t (*)(uint32_t function, uint32_t enable, void* parameter);
using PFN_TrusketSetOutputReport = int32_t (*)(uint8_t* report, uint32_t length);
using PFN_TrusketGetInputReport = int32_t (*)(uint8_t* report, uint32_t length);
using PFN_TrusketSetOutputFeature = int32_t (*)(uint8_t* report, uint32_t length);
using PFN_TrusketGetInputFeature = int32_t (*)(uint8_t* report, uint32_t length);
using PFN_TrusketClose = int32_t (*)();

// The notification the library posts to the window given to TrusketInit: wParam is the code
// (2: the headset's button), lParam 0.
inline constexpr UINT kTrusketNotifyMessage = 5120;
inline constexpr uint32_t kTrusketButtonCode = 2;

// The headphone-speaker switch exchange: the output report {kTrusketReportId,
// kTrusketSwitchRegister} selects the switch register; the feature report of kTrusketFeatureLength
// bytes {kTrusketReportId, kTrusketSwitchRegister, kTrusketWriteRequest or 0, switch, 0...}
// writes it, or reads it back with byte 3 holding the device's switch.
inline constexpr uint8_t kTrusketReportId = 0xED;
inline constexpr uint8_t kTrusketSwitchRegister = 0x02;
inline constexpr uint8_t kTrusketWriteRequest = 0x02;
inline constexpr uint32_t kTrusketFeatureLength = 32;
