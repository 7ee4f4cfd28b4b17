/*
 * Implements the counted-string routines, the bounded string functions and their narrow and wide
 * variants. Counted strings keep Length and MaximumLength in bytes, as USHORTs, and need no
 * terminator; the routines that fill a buffer add one when it fits. The bounded functions convert
 * byte sizes to units and share the Copy and Print templates, which terminate whatever they cut.
 * Buffers allocated by the two conversion routines carry one pool tag and go back through the
 * matching free routine.
 */
#include "rtl_string.h"

#include <algorithm>

#include "ex_pool.h"
#include "kernel_internal.h"
#include "rtl_format.h"

namespace {

constexpr ULONG kStringTag = POOL_TAG("Strg");
// Largest even number a USHORT holds, so it is also the largest byte count for whole WCHARs.
constexpr USHORT kMaxStringBytes = 0xFFFE;

template <typename Ch>
size_t Length(const Ch* s) {
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

// Bounded length in units; false when no terminator lies within max.
template <typename Ch>
bool BoundedLength(const Ch* s, size_t max, size_t* length) {
    for (size_t n = 0; n < max; ++n) {
        if (s[n] == 0) {
            *length = n;
            return true;
        }
    }
    return false;
}

template <typename Ch>
NTSTATUS Copy(Ch* dest, size_t cchDest, const Ch* src) {
    if (cchDest == 0 || cchDest > NTSTRSAFE_MAX_CCH) {
        return STATUS_INVALID_PARAMETER;
    }
    size_t i = 0;
    // The loop stops one unit early to leave room for the terminator. With cchDest 4, abc fits,
    // while abcd stores abc and stops at i = 3 on a d, which gives STATUS_BUFFER_OVERFLOW.
    for (; i + 1 < cchDest && src[i] != 0; ++i) {
        dest[i] = src[i];
    }
    dest[i] = 0;
    return src[i] == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

template <typename Ch>
NTSTATUS Print(Ch* dest, size_t cchDest, const Ch* format, va_list args) {
    if (cchDest == 0 || cchDest > NTSTRSAFE_MAX_CCH) {
        return STATUS_INVALID_PARAMETER;
    }
    size_t needed = kmodel::FormatV(dest, cchDest, format, args);
    // The needed length leaves out the terminator, so a text of exactly cchDest units was already
    // cut. The shortened, terminated text stays in the buffer.
    return needed < cchDest ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

PVOID AllocateString(size_t bytes) {
    return ExAllocatePoolWithTag(PagedPool, bytes, kStringTag);
}

} // namespace

// Copies no text: the string points at the source, which must outlive it. The result must not go
// to RtlFreeUnicodeString, because the buffer did not come from AllocateString.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    // The limit leaves room for the terminator in MaximumLength, so neither field can wrap. The
    // text abc gives Length 6 and MaximumLength 8, and longer sources are capped at 0xFFFC bytes.
    size_t bytes = std::min<size_t>(Length(SourceString) * sizeof(WCHAR), kMaxStringBytes - 2);
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    // Same scheme with one-byte units: the cap of 0xFFFD keeps MaximumLength within 0xFFFE.
    size_t bytes = std::min<size_t>(Length(SourceString), kMaxStringBytes - 1);
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
}

// For buffers allocated by RtlAnsiStringToUnicodeString. Clearing the fields makes a second call
// on the same string do nothing.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer != nullptr) {
        ExFreePoolWithTag(UnicodeString->Buffer, kStringTag);
    }
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

// Counterpart for buffers allocated by RtlUnicodeStringToAnsiString.
VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
    if (AnsiString->Buffer != nullptr) {
        ExFreePoolWithTag(AnsiString->Buffer, kStringTag);
    }
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter) {
    WCHAR c = SourceCharacter;
    // Covers ASCII and the Latin-1 letters whose capitals lie 0x20 lower. 0xF7 is the division
    // sign and is left out, since the shift would turn it into the multiplication sign. Other
    // characters come back unchanged.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<WCHAR>(c - 0x20);
    }
    return c;
}

CHAR RtlUpperChar(CHAR Character) {
    return (Character >= 'a' && Character <= 'z') ? static_cast<CHAR>(Character - 0x20) : Character;
}

// Orders by code unit, not by language rules. The first differing pair decides; if one string is a
// prefix of the other, the shorter is less, so ab against abc gives -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
    size_t n1 = String1->Length / sizeof(WCHAR);
    size_t n2 = String2->Length / sizeof(WCHAR);
    for (size_t i = 0; i < std::min(n1, n2); ++i) {
        WCHAR a = String1->Buffer[i];
        WCHAR b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b) {
            // Widening to LONG before subtracting keeps the sign right for the whole WCHAR range.
            return static_cast<LONG>(a) - static_cast<LONG>(b);
        }
    }
    return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
    // Comparing lengths first settles most unequal pairs cheaply and works because upcasing here
    // maps one unit to one unit.
    return String1->Length == String2->Length &&
           RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// Cuts the text silently when the destination is too small, so a caller that cares must compare
// the lengths. A null source empties the string but leaves its buffer alone.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT bytes = std::min(SourceString->Length, DestinationString->MaximumLength);
    // Keeps whole units: with MaximumLength 7 and a source of 10 bytes, 7 becomes 6. The
    // terminator would then need 8 bytes and is left out.
    bytes &= ~1;
    // Using memmove allows the two buffers to overlap.
    std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) {
        DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
    }
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (Source->Length == 0) {
        return STATUS_SUCCESS;
    }
    // The sum is formed in size_t because two USHORT lengths could wrap and slip past the check.
    // If the text does not fit, nothing is appended.
    size_t total = size_t(Destination->Length) + Source->Length;
    if (total > Destination->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length,
                 Source->Buffer, Source->Length);
    // Length changes after the move, so appending a string to itself still copies the old length.
    Destination->Length = static_cast<USHORT>(total);
    if (total + sizeof(WCHAR) <= Destination->MaximumLength) {
        Destination->Buffer[total / sizeof(WCHAR)] = 0;
    }
    return STATUS_SUCCESS;
}

// A null source counts as nothing to append. The temporary string borrows the source text and
// needs no freeing.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (Source == nullptr) {
        return STATUS_SUCCESS;
    }
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                      PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    size_t bytes = size_t(SourceString->Length) * sizeof(WCHAR);
    // Applies to caller-supplied buffers too. The longest accepted source has 32766 characters:
    // 65532 bytes plus 2 for the terminator is exactly 0xFFFE.
    if (bytes + sizeof(WCHAR) > kMaxStringBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    if (AllocateDestinationString) {
        // A failed allocation leaves the destination as it was. On success its previous Buffer
        // pointer is overwritten without being freed.
        auto* buffer = static_cast<PWSTR>(AllocateString(bytes + sizeof(WCHAR)));
        if (buffer == nullptr) {
            return STATUS_NO_MEMORY;
        }
        DestinationString->Buffer = buffer;
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (USHORT i = 0; i < SourceString->Length; ++i) {
        // Each byte becomes one unit with the same code. The cast to UCHAR stops bytes from 0x80
        // up from being sign-extended to 0xFF80 and above.
        DestinationString->Buffer[i] = static_cast<UCHAR>(SourceString->Buffer[i]);
    }
    DestinationString->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) {
        DestinationString->Buffer[SourceString->Length] = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString,
                                      PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    // At most 32767 units fit in a USHORT byte count, so count + 1 cannot overflow MaximumLength
    // and no upper check is needed.
    size_t count = SourceString->Length / sizeof(WCHAR);
    if (AllocateDestinationString) {
        auto* buffer = static_cast<PCHAR>(AllocateString(count + 1));
        if (buffer == nullptr) {
            return STATUS_NO_MEMORY;
        }
        DestinationString->Buffer = buffer;
        DestinationString->MaximumLength = static_cast<USHORT>(count + 1);
    } else if (count > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < count; ++i) {
        WCHAR c = SourceString->Buffer[i];
        // Codes from 0x100 up have no single-byte form here and become question marks, so
        // converting back does not restore them.
        DestinationString->Buffer[i] = c < 0x100 ? static_cast<CHAR>(c) : '?';
    }
    DestinationString->Length = static_cast<USHORT>(count);
    // Text that fills the buffer exactly is accepted and left without a terminator.
    if (count + 1 <= DestinationString->MaximumLength) {
        DestinationString->Buffer[count] = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfW(PWSTR pszDest, size_t cbDest, PCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // An odd byte size is rounded down to whole units, so cbDest 1 becomes 0 and Print refuses it
    // with STATUS_INVALID_PARAMETER.
    NTSTATUS status = Print(pszDest, cbDest / sizeof(WCHAR), pszFormat, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCchPrintfW(PWSTR pszDest, size_t cchDest, PCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = Print(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbVPrintfW(PWSTR pszDest, size_t cbDest, PCWSTR pszFormat, va_list argList) {
    return Print(pszDest, cbDest / sizeof(WCHAR), pszFormat, argList);
}

NTSTATUS RtlStringCbPrintfA(PSTR pszDest, size_t cbDest, PCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = Print(pszDest, cbDest, pszFormat, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCchPrintfA(PSTR pszDest, size_t cchDest, PCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    NTSTATUS status = Print(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbCopyW(PWSTR pszDest, size_t cbDest, PCWSTR pszSrc) {
    return Copy(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

NTSTATUS RtlStringCchCopyW(PWSTR pszDest, size_t cchDest, PCWSTR pszSrc) {
    return Copy(pszDest, cchDest, pszSrc);
}

NTSTATUS RtlStringCbCopyA(PSTR pszDest, size_t cbDest, PCSTR pszSrc) {
    return Copy(pszDest, cbDest, pszSrc);
}

// Reports the length in bytes without the terminator. A null string, too large a limit or no
// terminator within the limit fails and reports 0. The output pointer may be null when the check
// alone is wanted.
NTSTATUS RtlStringCbLengthW(PCWSTR psz, size_t cbMax, size_t* pcbLength) {
    size_t length = 0;
    if (psz == nullptr || cbMax > NTSTRSAFE_MAX_CCH * sizeof(WCHAR) ||
        !BoundedLength(psz, cbMax / sizeof(WCHAR), &length)) {
        if (pcbLength != nullptr) {
            *pcbLength = 0;
        }
        return STATUS_INVALID_PARAMETER;
    }
    if (pcbLength != nullptr) {
        *pcbLength = length * sizeof(WCHAR);
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringCchLengthW(PCWSTR psz, size_t cchMax, size_t* pcchLength) {
    size_t bytes = 0;
    // The byte version makes all the checks, and its 0 on failure carries over to the unit count.
    NTSTATUS status = RtlStringCbLengthW(psz, cchMax * sizeof(WCHAR), &bytes);
    if (pcchLength != nullptr) {
        *pcchLength = bytes / sizeof(WCHAR);
    }
    return status;
}

NTSTATUS RtlStringCbLengthA(PCSTR psz, size_t cbMax, size_t* pcbLength) {
    size_t length = 0;
    // The null and limit tests come first, so BoundedLength does not run on bad input.
    bool found = psz != nullptr && cbMax <= NTSTRSAFE_MAX_CCH && BoundedLength(psz, cbMax, &length);
    if (pcbLength != nullptr) {
        *pcbLength = found ? length : 0;
    }
    return found ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Returns how many leading bytes match, not an ordering: abcd against abXd gives 2. The blocks are
// equal when the result is Length.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
    auto* a = static_cast<const UCHAR*>(Source1);
    auto* b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i]) {
        ++i;
    }
    return i;
}
