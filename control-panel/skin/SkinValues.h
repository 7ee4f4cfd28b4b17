// The markup's value parsers: colours, numbers, points, rectangles and token lists, as the skin
// elements and controls read their attribute texts. No drawing: these build without GDI+.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// "#RRGGBB", "#AARRGGBB" or a colour name (case-sensitive); white otherwise. The value is GDI+'s
// ARGB.
DWORD ParseColorValue(const std::wstring& text);
// Leading decimal number with a full stop as separator, whatever the C locale; 0 when none.
double ParseNumber(const std::wstring& text);
// "x,y"; without a comma (0, the whole text's integer).
POINT ParsePoint(const std::wstring& text);
// "a,b,c,d" into left, top, right, bottom; the last value always takes the rest: "5" gives
// (0, 0, 0, 5), "1,2" gives (1, 0, 0, 2).
RECT ParseRect(const std::wstring& text);
// Tokens between delimiter characters, no empty ones; an empty text gives one empty string.
std::vector<std::wstring> SplitByDelimiters(const std::wstring& text, const std::wstring& delimiters);
