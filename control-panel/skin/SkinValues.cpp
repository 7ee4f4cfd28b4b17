/*
 * Turns attribute texts into colours, numbers, points, rectangles and token lists, keeping no
 * state between calls. Malformed input is not reported: the parsers fall back to values such as
 * opaque white or 0, so a caller cannot tell a bad text from one that spells the fallback.
 * Integers go through _wtoi, which skips leading blanks and stops at the first character that is
 * not a digit.
 */
#include "SkinValues.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cwctype>

namespace {

struct NamedColour {
    const wchar_t* name;
    DWORD value;
};

const NamedColour kColourNames[] = {
    {L"White", 0xFFFFFFFF},  {L"Black", 0xFF000000},  {L"Red", 0xFFFF0000},     {L"Green", 0xFF008000},
    {L"Blue", 0xFF0000FF},   {L"Yellow", 0xFFFFFF00}, {L"Cyan", 0xFF00FFFF},    {L"Gray", 0xFF808080},
    {L"Silver", 0xFFC0C0C0}, {L"Purple", 0xFF800080}, {L"Maroon", 0xFF800000},  {L"Fuchsia", 0xFFFF00FF},
    {L"Lime", 0xFF00FF00},   {L"Olive", 0xFF808000},  {L"Navy", 0xFF000080},    {L"Teal", 0xFF008080},
    {L"LightGray", 0xFFD3D3D3},
};

// wcstol base 16 of count characters from pos (stops at the first invalid one).
long HexAt(const std::wstring& text, size_t pos, size_t count) {
    return std::wcstol(text.substr(pos, count).c_str(), nullptr, 16);
}

} // namespace

DWORD ParseColorValue(const std::wstring& text) {
    if (text.empty()) {
        return 0xFFFFFFFF;
    }
    if (text[0] == L'#') {
        if (text.size() == 9) {
            // "#80FF0000" takes 0x80 from characters 1 and 2 as alpha and 0xFF0000 from the other
            // six. The mask matters because wcstol accepts a sign: a negative result would
            // otherwise set the alpha bits too.
            return (static_cast<DWORD>(HexAt(text, 1, 2)) << 24) | (static_cast<DWORD>(HexAt(text, 3, 6)) & 0xFFFFFF);
        }
        if (text.size() == 7) {
            return 0xFF000000 | (static_cast<DWORD>(HexAt(text, 1, 6)) & 0xFFFFFF);
        }
        return 0xFFFFFFFF;
    }
    for (const NamedColour& c : kColourNames) {
        if (text == c.name) {
            return c.value;
        }
    }
    return 0xFFFFFFFF;
}

double ParseNumber(const std::wstring& text) {
    // atof's leading-number rules, with the full stop as the one separator.
    size_t pos = 0;
    while (pos < text.size() && std::iswspace(text[pos])) {
        ++pos;
    }
    // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
    if (pos < text.size() && text[pos] == L'+') {
        ++pos;
    }
    std::string ascii;
    // from_chars reads char, so the copy is narrowed. It can stop at the first non-ASCII
    // character, since no number continues past one.
    for (; pos < text.size() && text[pos] < 0x80; ++pos) {
        ascii += static_cast<char>(text[pos]);
    }
    double value = 0;
    if (std::from_chars(ascii.data(), ascii.data() + ascii.size(), value).ec != std::errc()) {
        return 0;
    }
    // "nan" and "inf" are no numbers of the markup.
    return std::isfinite(value) ? value : 0;
}

POINT ParsePoint(const std::wstring& text) {
    const size_t comma = text.find(L',');
    if (comma == std::wstring::npos) {
        return POINT{0, _wtoi(text.c_str())};
    }
    return POINT{_wtoi(text.substr(0, comma).c_str()), _wtoi(text.c_str() + comma + 1)};
}

RECT ParseRect(const std::wstring& text) {
    LONG values[4] = {0, 0, 0, 0};
    std::wstring rest = text;
    // A missing comma leaves the slot at 0 and the rest untouched. For "1,2" the first pass takes
    // 1, the next two find no comma, and 2 is left for bottom.
    for (int i = 0; i < 3; ++i) {
        const size_t comma = rest.find(L',');
        if (comma != std::wstring::npos) {
            values[i] = _wtoi(rest.substr(0, comma).c_str());
            rest.erase(0, comma + 1);
        }
    }
    values[3] = _wtoi(rest.c_str());
    return RECT{values[0], values[1], values[2], values[3]};
}

std::vector<std::wstring> SplitByDelimiters(const std::wstring& text, const std::wstring& delimiters) {
    if (text.empty()) {
        return {std::wstring()};
    }
    std::vector<std::wstring> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(delimiters, pos);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        if (end > pos) {
            tokens.push_back(text.substr(pos, end - pos));
        }
        // At the end this gives npos, which ends the loop. A text of delimiters alone therefore
        // returns an empty vector, unlike an empty text, so callers must check before taking the
        // first token.
        pos = text.find_first_not_of(delimiters, end);
    }
    return tokens;
}
