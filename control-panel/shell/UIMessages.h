// Private window messages through which handlers, pages and other threads ask a skinned dialog
// for work on its UI thread (WM_USER = 1024).
#pragma once

#include <windows.h>

constexpr UINT UWM_OPEN_SETTING_PAGE = 1124;  // wParam: endpoint type
constexpr UINT UWM_REFRESH_HANDLER = 1125;    // wParam: IHandler* attached in the receiving dialog
constexpr UINT UWM_REDRAW_CONTROL = 1126;     // wParam: skin control of the receiving dialog
constexpr UINT UWM_REDRAW_TEXTBOX = 1133;     // wParam: skin text box of the receiving dialog
constexpr UINT UWM_OPEN_SURROUND_PAGE = 1141; // wParam: endpoint type

// Posted to the main dialog (the device callback, the main window handler, the tray).
constexpr UINT UWM_DEFERRED_POST = 1074;      // wParam: a message to post once
constexpr UINT UWM_DEVICE_REMOVED = 1127;     // wParam: 1 or 0
constexpr UINT UWM_DEVICE_ARRIVED = 1128;
constexpr UINT UWM_SETTINGS_APPLIED = 1129;
constexpr UINT UWM_PROPERTY_CHANGED = 1130;
constexpr UINT UWM_VOLUME_CHANGED = 1131;
constexpr UINT UWM_TEST_SOUND_DONE = 1134;    // one per end-of-sound report
constexpr UINT UWM_REDRAW_WINDOW = 1135;
constexpr UINT UWM_CLOSE_TRAY_POPUPS = 1136;  // to the tray window
constexpr UINT UWM_REAPPLY_LISTEN_512 = 1137; // library flags 512
constexpr UINT UWM_REAPPLY_LISTEN_256 = 1139; // library flags 256
constexpr UINT UWM_REFRESH_PAGE = 1140;
constexpr UINT UWM_APPBAR_NOTIFY = 1174;      // wParam: notification, lParam: state
constexpr UINT UWM_HID_NOTIFY = 5120;         // wParam: code
// The page shown is refreshed when its name contains "Boost" / "AGC" (library events 5 and 14).
constexpr UINT UWM_REFRESH_BOOST_PAGE = WM_USER + 2011;
constexpr UINT UWM_REFRESH_AGC_PAGE = WM_USER + 2012;

// A handler call posted from another thread (PostHandlerCall); wParam: the call's ticket.
// Kept outside the private messages above and the skin layer messages (WM_USER + 1001..2000).
constexpr UINT UWM_HANDLER_CALL = WM_USER + 2010;
