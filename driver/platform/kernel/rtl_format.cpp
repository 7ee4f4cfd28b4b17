/*
 * Formats printf-style text for narrow and UTF-16 buffers with one set of templates. Format walks
 * the string, lets Parse turn each conversion into a Spec, fetches the matching argument and
 * passes it to PutNumber or PutText. Both go through PutPadded into a Sink, which stores what fits
 * and counts the rest. Arguments must be taken in the order width, precision, value, since they
 * come from one va_list. HasWideConversion reuses Parse without arguments to inspect a format.
 */
#include "rtl_format.h"

#include <cstring>
#include <type_traits>

#include "rtl_string.h"

namespace kmodel {
namespace {

// Writes into the caller's buffer while there is room and counts everything.
template <typename Ch>
class Sink {
public:
    Sink(Ch* dest, size_t capacity) : dest_(dest), capacity_(capacity) {}

    void Put(char32_t c) {
        // One unit stays reserved for the terminator, which Finish writes. With capacity 4 and the
        // text abcdef, a, b and c are stored, the terminator goes to index 3 and Finish returns 6.
        if (dest_ != nullptr && length_ + 1 < capacity_) {
            dest_[length_] = Narrow(c);
        }
        ++length_;
    }
    void Repeat(char32_t c, long count) {
        for (long i = 0; i < count; ++i) {
            Put(c);
        }
    }
    size_t Finish() {
        if (dest_ != nullptr && capacity_ > 0) {
            dest_[length_ < capacity_ ? length_ : capacity_ - 1] = 0;
        }
        return length_;
    }

private:
    // Narrow output keeps codes below 0x100 as single bytes and replaces the others with a
    // question mark.
    static Ch Narrow(char32_t c) {
        if constexpr (std::is_same_v<Ch, char>) {
            return c < 0x100 ? static_cast<char>(c) : '?';
        } else {
            return static_cast<Ch>(c);
        }
    }

    Ch* dest_;
    size_t capacity_;
    size_t length_ = 0;
};

enum class Size { Default, Char, Short, Long, LongLong, Pointer, Wide };

// One parsed conversion. A precision of -1 means none was given, which differs from an explicit 0.
struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    long width = 0;
    long precision = -1;
    Size size = Size::Default;
    char type = 0;
};

// Reads the conversion after a '%'; answers the position after it (the type is 0 at the end).
template <typename Ch>
const Ch* Parse(const Ch* p, Spec& spec, va_list* args) {
    // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, so %08x
    // gives the zero flag and width 8.
    for (;; ++p) {
        if (*p == '-') {
            spec.left = true;
        } else if (*p == '+') {
            spec.plus = true;
        } else if (*p == ' ') {
            spec.space = true;
        } else if (*p == '#') {
            spec.alternate = true;
        } else if (*p == '0') {
            spec.zero = true;
        } else {
            break;
        }
    }
    if (*p == '*') {
        // Without an argument list a star counts as 0, which is enough for a caller that looks at
        // types alone. A negative width argument means left alignment with its absolute value.
        spec.width = args ? va_arg(*args, int) : 0;
        if (spec.width < 0) {
            spec.left = true;
            spec.width = -spec.width;
        }
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') {
            spec.width = spec.width * 10 + (*p++ - '0');
        }
    }
    if (*p == '.') {
        ++p;
        // A dot without digits means precision 0, while a negative star argument counts as no
        // precision.
        spec.precision = 0;
        if (*p == '*') {
            spec.precision = args ? va_arg(*args, int) : 0;
            if (spec.precision < 0) {
                spec.precision = -1;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                spec.precision = spec.precision * 10 + (*p++ - '0');
            }
        }
    }
    // Longer prefixes are tested before their shorter forms, or hh would be read as h and I64 as a
    // pointer-sized I. The && chains stop at the terminator, so nothing behind it is read.
    if (p[0] == 'h' && p[1] == 'h') {
        spec.size = Size::Char;
        p += 2;
    } else if (p[0] == 'h') {
        spec.size = Size::Short;
        ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
        spec.size = Size::LongLong;
        p += 2;
    } else if (p[0] == 'l') {
        spec.size = Size::Long;
        ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        spec.size = Size::LongLong;
        p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        spec.size = Size::Default;
        p += 3;
    } else if (p[0] == 'I' || p[0] == 'z' || p[0] == 't' || p[0] == 'j') {
        spec.size = Size::Pointer;
        ++p;
    } else if (p[0] == 'w') {
        spec.size = Size::Wide;
        ++p;
    }
    spec.type = *p == 0 ? 0 : static_cast<char>(*p);
    // At the end of the text the position stays on the terminator, so the caller's loop stops
    // there.
    return *p == 0 ? p : p + 1;
}

// Whether a string or character conversion reads UTF-16 text.
template <typename Ch>
bool ReadsWide(const Spec& spec) {
    constexpr bool wideDialect = !std::is_same_v<Ch, char>;
    if (spec.size == Size::Short) {
        return false;
    }
    if (spec.size == Size::Long || spec.size == Size::Wide) {
        return true;
    }
    bool lower = spec.type == 's' || spec.type == 'c';
    return lower == wideDialect;
}

// The width is a minimum, so longer text is not cut. The body must put exactly length units, or
// the padding comes out wrong.
template <typename Ch>
void PutPadded(Sink<Ch>& out, const Spec& spec, long length, auto&& body) {
    long pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left) {
        out.Repeat(' ', pad);
    }
    body();
    if (spec.left) {
        out.Repeat(' ', pad);
    }
}

// A negative count means terminated text, and a count of 0 or more gives the length in units.
template <typename Ch, typename Unit>
void PutText(Sink<Ch>& out, const Spec& spec, const Unit* text, long count) {
    if (text == nullptr) {
        static const char null[] = "(null)";
        // A null pointer prints as (null), still subject to the precision: %.3s gives (nu.
        PutText<Ch, char>(out, spec, null, spec.precision >= 0 && spec.precision < 6 ? spec.precision : 6);
        return;
    }
    if (count < 0) {
        count = 0;
        // The precision is tested before the unit is read, so text with a precision needs no
        // terminator within that many units.
        while ((spec.precision < 0 || count < spec.precision) && text[count] != 0) {
            ++count;
        }
    } else if (spec.precision >= 0 && count > spec.precision) {
        count = spec.precision;
    }
    PutPadded(out, spec, count, [&] {
        for (long i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<Unit, char>) {
                // Going through unsigned char keeps bytes from 0x80 up from being sign-extended
                // into large codes.
                out.Put(static_cast<unsigned char>(text[i]));
            } else {
                out.Put(text[i]);
            }
        }
    });
}

// Prints sign or prefix, then zeros, then digits. For %+05d and 42 the prefix is + and there are
// two digits, length 3, so two zeros are added and the result is +0042.
template <typename Ch>
void PutNumber(Sink<Ch>& out, Spec spec, unsigned long long magnitude, bool negative) {
    // Digits are collected lowest first and printed backwards. 32 places are enough, as a 64-bit
    // value has at most 22 octal digits.
    char digits[32];
    int count = 0;
    unsigned base = spec.type == 'o' ? 8 : (spec.type == 'x' || spec.type == 'X' || spec.type == 'p') ? 16 : 10;
    const char* set = spec.type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    for (unsigned long long v = magnitude; v != 0; v /= base) {
        digits[count++] = set[v % base];
    }
    // The value 0 yields no digits in the loop above. The default minimum of 1 supplies its single
    // 0, and with precision 0 nothing is printed.
    long minimum = spec.precision >= 0 ? spec.precision : 1;
    long zeros = minimum > count ? minimum - count : 0;
    const char* prefix = "";
    if (negative) {
        prefix = "-";
    } else if ((spec.type == 'd' || spec.type == 'i') && spec.plus) {
        prefix = "+";
    } else if ((spec.type == 'd' || spec.type == 'i') && spec.space) {
        prefix = " ";
    } else if (spec.alternate && magnitude != 0 && base == 16 && spec.type != 'p') {
        // The alternate octal form asks for a leading 0, so one is added when the precision has
        // not already supplied it.
        prefix = spec.type == 'x' ? "0x" : "0X";
    } else if (spec.alternate && base == 8 && zeros == 0) {
        zeros = 1;
    }
    long prefixLength = static_cast<long>(std::strlen(prefix));
    long length = prefixLength + zeros + count;
    // The zero flag gives way to left alignment and to an explicit precision. Zeros are counted
    // into the length here, so PutPadded adds no spaces as well.
    if (spec.zero && !spec.left && spec.precision < 0 && spec.width > length) {
        zeros += spec.width - length;
        length = spec.width;
    }
    PutPadded(out, spec, length, [&] {
        for (const char* c = prefix; *c; ++c) {
            out.Put(static_cast<unsigned char>(*c));
        }
        out.Repeat('0', zeros);
        while (count > 0) {
            out.Put(static_cast<unsigned char>(digits[--count]));
        }
    });
}

// Variadic calls promote small integers to int, so they are read as int and then cut: %hhd with
// 200 prints -56. The l size takes the default branch because a Windows long has 32 bits.
long long SignedArgument(Size size, va_list& args) {
    switch (size) {
    case Size::Char:
        return static_cast<signed char>(va_arg(args, int));
    case Size::Short:
        return static_cast<short>(va_arg(args, int));
    case Size::LongLong:
        return va_arg(args, long long);
    case Size::Pointer:
        return va_arg(args, intptr_t);
    default:
        return va_arg(args, int);
    }
}

// Unsigned twin of SignedArgument, with the same size choices and zero extension: %hhx with -1
// prints ff.
unsigned long long UnsignedArgument(Size size, va_list& args) {
    switch (size) {
    case Size::Char:
        return static_cast<unsigned char>(va_arg(args, unsigned));
    case Size::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned));
    case Size::LongLong:
        return va_arg(args, unsigned long long);
    case Size::Pointer:
        return va_arg(args, uintptr_t);
    default:
        return va_arg(args, unsigned);
    }
}

template <typename Ch>
size_t Format(Ch* dest, size_t capacity, const Ch* format, va_list source) {
    // Working on a copy leaves the caller's list where it was. The local variable also gives Parse
    // a real va_list address, since on some platforms a va_list parameter decays to a pointer.
    va_list args;
    va_copy(args, source);
    Sink<Ch> out(dest, capacity);
    for (const Ch* p = format; *p != 0;) {
        if (*p != '%') {
            out.Put(static_cast<std::make_unsigned_t<Ch>>(*p++));
            continue;
        }
        const Ch* start = p;
        Spec spec;
        p = Parse(p + 1, spec, &args);
        switch (spec.type) {
        case '%':
            out.Put('%');
            break;
        case 'd':
        case 'i': {
            long long value = SignedArgument(spec.size, args);
            // Subtracting in unsigned arithmetic gives the right magnitude even for the lowest
            // long long, whose negation would overflow.
            unsigned long long magnitude =
                value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
            PutNumber(out, spec, magnitude, value < 0);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            PutNumber(out, spec, UnsignedArgument(spec.size, args), false);
            break;
        case 'p': {
            // Precision supplies the leading zeros, so a pointer shows two digits per byte, 16 on
            // a 64-bit build, even when null.
            spec.precision = static_cast<long>(2 * sizeof(void*));
            spec.zero = false;
            PutNumber(out, spec, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false);
            break;
        }
        case 'c':
        case 'C': {
            // Characters arrive promoted to int size. The explicit count of 1 below makes a zero
            // character count as output rather than as the end of text.
            unsigned value = va_arg(args, unsigned);
            if (ReadsWide<Ch>(spec)) {
                WCHAR c = static_cast<WCHAR>(value);
                PutText<Ch, WCHAR>(out, spec, &c, 1);
            } else {
                char c = static_cast<char>(value);
                PutText<Ch, char>(out, spec, &c, 1);
            }
            break;
        }
        case 's':
        case 'S':
            if (ReadsWide<Ch>(spec)) {
                PutText<Ch, WCHAR>(out, spec, va_arg(args, const WCHAR*), -1);
            } else {
                PutText<Ch, char>(out, spec, va_arg(args, const char*), -1);
            }
            break;
        case 'Z':
            if (spec.size == Size::Wide) {
                // Counted strings are printed by Length, which is in bytes and is halved for wide
                // text, so no terminator is needed. A null structure and a null Buffer both print
                // as (null).
                auto* s = va_arg(args, const UNICODE_STRING*);
                PutText<Ch, WCHAR>(out, spec, s ? s->Buffer : nullptr,
                                   s ? s->Length / static_cast<long>(sizeof(WCHAR)) : -1);
            } else {
                auto* s = va_arg(args, const ANSI_STRING*);
                PutText<Ch, char>(out, spec, s ? s->Buffer : nullptr, s ? s->Length : -1);
            }
            break;
        default:
            // The unknown conversion is copied from its percent sign on. Its value argument is not
            // consumed, but a star in it has already taken one.
            for (const Ch* c = start; c != p; ++c) {
                out.Put(static_cast<std::make_unsigned_t<Ch>>(*c));
            }
            break;
        }
    }
    va_end(args);
    return out.Finish();
}

} // namespace

size_t FormatV(WCHAR* dest, size_t capacity, const WCHAR* format, va_list args) {
    return Format(dest, capacity, format, args);
}

size_t FormatV(char* dest, size_t capacity, const char* format, va_list args) {
    return Format(dest, capacity, format, args);
}

// Parse steps over a whole conversion at a time, so the s in %%s is seen as plain text and not as
// a conversion.
bool HasWideConversion(const char* format) {
    for (const char* p = format; *p != 0;) {
        if (*p++ != '%') {
            continue;
        }
        Spec spec;
        p = Parse(p, spec, nullptr);
        bool text = spec.type == 's' || spec.type == 'S' || spec.type == 'c' || spec.type == 'C';
        if ((text && ReadsWide<char>(spec)) || (spec.type == 'Z' && spec.size == Size::Wide)) {
            return true;
        }
    }
    return false;
}

} // namespace kmodel
