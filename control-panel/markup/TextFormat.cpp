/*
 * Formats wide text in two passes, measuring and then writing, and upper-cases ASCII letters.
 */
#include "markup/TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

std::wstring FormatString(const wchar_t* format, ...) {
    std::wstring result;
    if (!format) {
        return result;
    }
    va_list args;
    va_start(args, format);
    va_list count;
    // Measuring uses up its argument list, so it works on a copy and leaves args for the writing
    // pass.
    va_copy(count, args);
    // The CRT's own wide formatters, not MinGW's C99 replacements: "%s" is a wide string here.
    const int length = _vscwprintf(format, count);
    va_end(count);
    if (length > 0) {
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size_t(length) + 1]());
        // A failed allocation or write leaves result empty.
        if (buffer && _vsnwprintf(buffer.get(), size_t(length) + 1, format, args) > 0) {
            result = buffer.get();
        }
    }
    va_end(args);
    return result;
}

void MakeUpper(std::wstring& text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - 32);
        }
    }
}
