// Pure pieces of the skinned tooltip: the shown part of a two-part tool text, the popup's
// placement on its monitor, and the system tooltip colours.
#pragma once

#include <windows.h>

#include <string>

// A text with a carriage return has two parts: the first shown as "first  ", the second as
// "  second" (up to the next carriage return). Without one the text is used whole.
std::wstring ToolTipShownText(const std::wstring& text, bool secondShown, bool* pHasSecondPart);

// The size placed with its top-left at pt, then kept on the monitor: moved left past the right
// edge, right past the left edge, and up by the overflow plus 25 pixels past the bottom.
RECT PlaceTipRect(SIZE size, POINT pt, const RECT& monitor);

// 0xFF000000 stands for the system colour (COLOR_INFOBK or COLOR_INFOTEXT) as a COLORREF.
COLORREF ToolTipColour(DWORD argb, int systemIndex);
