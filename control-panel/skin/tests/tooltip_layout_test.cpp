/*
 * Checks the tooltip's helper functions with tables of inputs and expected results, creating no
 * window. One test covers the choice of the shown text part, one the placement of the popup, one
 * the resolving of colours. No case depends on another.
 */
#include "skin/ToolTipLayout.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolTipText, TwoPartTextsShowOnePartWithTheTwoSpacesOfTheMarker) {
    const struct {
        const wchar_t* text;
        bool second;
        const wchar_t* shown;
        bool hasSecond;
    } cases[] = {
        {L"Volume", false, L"Volume", false},
        {L"Volume", true, L"Volume", false},
        {L"Short\rLong help", false, L"Short  ", true},
        {L"Short\rLong help", true, L"  Long help", true},
        {L"A\rB\rC", true, L"  B", true},
        {L"\rB", false, L"  ", true},
    };
    for (const auto& test : cases) {
        // Starts as the opposite of the expected value, so a function that leaves the flag
        // untouched fails too.
        bool hasSecond = !test.hasSecond;
        EXPECT_EQ(ToolTipShownText(test.text, test.second, &hasSecond), test.shown) << test.text;
        EXPECT_EQ(hasSecond, test.hasSecond) << test.text;
    }
}

TEST(ToolTipPlacement, KeptOnTheMonitorAndLiftedOffTheCursorAtTheBottom) {
    const RECT monitor = {0, 0, 800, 600};
    const struct {
        POINT pt;
        RECT expected;
    } cases[] = {
        {{100, 120}, {100, 120, 200, 140}},
        {{750, 120}, {700, 120, 800, 140}},
        {{-30, 120}, {0, 120, 100, 140}},
        {{100, 590}, {100, 555, 200, 575}},
    };
    for (const auto& test : cases) {
        // At x 750 the right edge would be 850, so the tip moves left to 700. At y 590 it goes
        // above the cursor and ends at 575, not merely up to the monitor's edge.
        const RECT r = PlaceTipRect({100, 20}, test.pt, monitor);
        EXPECT_TRUE(::EqualRect(&r, &test.expected)) << test.pt.x << "," << test.pt.y << " -> " << r.left << ","
                                                     << r.top;
    }
}

TEST(ToolTipColour, OpaqueBlackMeansTheSystemColour) {
    EXPECT_EQ(ToolTipColour(0xFF000000, COLOR_INFOBK), ::GetSysColor(COLOR_INFOBK));
    EXPECT_EQ(ToolTipColour(0xFF000000, COLOR_INFOTEXT), ::GetSysColor(COLOR_INFOTEXT));
    // RGB packs red lowest, so 0xFF102030 must come back as 0x00302010.
    EXPECT_EQ(ToolTipColour(0xFF102030, COLOR_INFOBK), RGB(0x10, 0x20, 0x30));
}

} // namespace
