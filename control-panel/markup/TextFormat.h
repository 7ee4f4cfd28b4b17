// The control panel's printf-style wide formatter and its ASCII case helper.
#pragma once

#include <string>

// Microsoft printf rules: "%s" takes a wide string, "%S" a narrow one. Null format or a
// failed format gives the empty string.
std::wstring FormatString(const wchar_t* format, ...);

// Upper-cases "a".."z" in place; every other character stays.
void MakeUpper(std::wstring& text);
