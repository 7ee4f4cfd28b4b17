// Private window messages through which handlers, pages and other threads ask a skinned dialog
// for work on its UI thread (WM_USER = 1024).
#pragma once

#include <windows.h>

constexpr UINT UWM_OPEN_SETTING_PAGE = 1124;  // wParam: endpoint type
constexpr UINT UWM_REFRESH_HANDLER = 1125;    // wParam: IHandler* attached in the receiving dialog
constexpr UINT UWM_REDRAW_CONTROL = 1126;     // wParam: skin control of the receiving dialog
constexpr UINT UWM_REDRAW_TEXTBOX = 1133;     // wParam: skin text box of the receiving dialog
constexpr UINT UWM_OPEN_SURROUND_PAGE = 1141; // wParam: endpoint type

// A handler call posted from another thread (PostHandlerCall); wParam: the call's ticket.
// Kept outside the private messages above and the skin layer messages (WM_USER + 1001..2000).
constexpr UINT UWM_HANDLER_CALL = WM_USER + 2010;
