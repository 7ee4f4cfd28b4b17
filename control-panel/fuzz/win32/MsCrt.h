// The Microsoft C library's functions the readers call beyond the standard ones (stdio.h and
// wchar.h there), included ahead of every source of the native build.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// "%s" takes a wide string, "%S" a narrow one.
int _vscwprintf(const wchar_t* format, va_list args);
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
// Wide-path fopen; a file of the in-memory table, read modes only.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
// Decimal integer of the text, kept within the int range.
int _wtoi(const wchar_t* text);
