// The printf-style formatter behind RtlStringCb*PrintfW/A and DbgPrint, in the Windows dialect:
// flags - + space # 0, width and precision (also *), sizes h hh l (32 bits) ll I64 I32 I z and w,
// conversions d i u o x X c C s S Z p %. %p prints the pointer in upper-case hexadecimal with
// all its digits. An unknown conversion is copied as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "nt_types.h"

namespace kmodel {

// Writes at most capacity - 1 units and a terminator (nothing when capacity is 0); answers the
// length of the whole text, so a result >= capacity means it was cut.
size_t FormatV(WCHAR* dest, size_t capacity, const WCHAR* format, va_list args);
size_t FormatV(char* dest, size_t capacity, const char* format, va_list args);

// True when the format has a conversion that reads UTF-16 text (%ws, %wZ, %S, %C, ...) in the
// narrow dialect.
bool HasWideConversion(const char* format);

} // namespace kmodel
