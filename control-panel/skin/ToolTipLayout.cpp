/*
 * Works out what the tooltip shows, where it opens and in which colours, from the arguments alone
 * except for the system colour lookup.
 */
#include "ToolTipLayout.h"

std::wstring ToolTipShownText(const std::wstring& text, bool secondShown, bool* pHasSecondPart) {
    const size_t cr = text.find(L'\r');
    *pHasSecondPart = cr != std::wstring::npos;
    if (cr == std::wstring::npos) {
        return text;
    }
    if (secondShown) {
        const size_t next = text.find(L'\r', cr + 1);
        return L"  " + text.substr(cr + 1, next == std::wstring::npos ? std::wstring::npos : next - cr - 1);
    }
    return text.substr(0, cr) + L"  ";
}

RECT PlaceTipRect(SIZE size, POINT pt, const RECT& monitor) {
    RECT r = {pt.x, pt.y, pt.x + size.cx, pt.y + size.cy};
    if (r.right > monitor.right) {
        ::OffsetRect(&r, monitor.right - r.right, 0);
    }
    // Tested after the right edge, so a tip wider than the monitor keeps its start visible and
    // overruns on the right.
    if (r.left < monitor.left) {
        ::OffsetRect(&r, monitor.left - r.left, 0);
    }
    // With the monitor ending at 1080, a tip reaching 1090 moves up 35 and ends at 1055.
    if (r.bottom > monitor.bottom) {
        ::OffsetRect(&r, 0, monitor.bottom - r.bottom - 25);
    }
    return r;
}

COLORREF ToolTipColour(DWORD argb, int systemIndex) {
    if (argb == 0xFF000000) {
        return ::GetSysColor(systemIndex);
    }
    // COLORREF keeps red in the low byte, ARGB in the third; alpha is dropped.
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}
