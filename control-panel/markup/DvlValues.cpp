/*
 * Converts attribute texts to numbers, with null read as zero and out-of-range values brought to
 * the nearest bound.
 */
#include "DvlValues.h"

#include "AppServices.h"

#include "skin/SkinValues.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>

bool IsEmptyValue(const wchar_t* value) { return value == nullptr || value[0] == L'\0'; }

int ReadDvlInteger(const wchar_t* value) {
    if (value == nullptr) {
        return 0;
    }
    wchar_t* end = nullptr;
    errno = 0;
    // Text beyond long long stops at that type's limits, so the clamp below still works:
    // "99999999999" gives INT_MAX.
    long long n = std::wcstoll(value, &end, 10);
    if (end == value) {
        return 0;
    }
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

double ReadDvlNumber(const wchar_t* value) { return value != nullptr ? ParseNumber(value) : 0.0; }

double ClampDouble(double d, double lo, double hi) { return d < lo ? lo : (d > hi ? hi : d); }

int ReadDvlFontHeight(const wchar_t* value) {
    const double d = ReadDvlNumber(value);
    // The bounds are tested before the cast, so 1e12 gives 100 without overflowing int.
    const int size = d < 1.0 ? 1 : (d > 100.0 ? 100 : static_cast<int>(d));
    // A DPI that was never measured counts as 96.
    const int dpi = g_nSkinDpi > 0 ? g_nSkinDpi : 96;
    return size * 96 / dpi;
}
