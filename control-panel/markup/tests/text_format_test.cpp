/*
 * Checks FormatString against the printf rules of Microsoft's wide functions, including null
 * formats and very long results, and MakeUpper, which changes its string in place.
 */
#include "markup/TextFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatStringTest, MicrosoftWideRules) {
    // "%s" is a wide string in a wide format, "%S" a narrow one.
    EXPECT_EQ(L"C:\\Skin\\Veltrane\\MainWindow.dvl", FormatString(L"%s%s", L"C:\\Skin\\Veltrane\\", L"MainWindow.dvl"));
    EXPECT_EQ(L"Fail to load profile file( C:\\\u00E9\u4E2D.xml )",
              FormatString(L"Fail to load profile file( %s )", L"C:\\\u00E9\u4E2D.xml"));
    EXPECT_EQ(L"narrow abc", FormatString(L"narrow %S", "abc"));
    EXPECT_EQ(L"-12|0007|1.50|ff|%", FormatString(L"%d|%04u|%.2f|%x|%%", -12, 7u, 1.5, 255));
}

TEST(FormatStringTest, EmptyResults) {
    EXPECT_EQ(L"", FormatString(nullptr));
    // A null format gives an empty string even when arguments follow.
    EXPECT_EQ(L"", FormatString(nullptr, L"x"));
    EXPECT_EQ(L"", FormatString(L"%s", L""));
    EXPECT_EQ(L"", FormatString(L""));
}

TEST(FormatStringTest, LongResultIsWhole) {
    const std::wstring part(5000, L'\u00E4');
    const std::wstring result = FormatString(L"%s%s", part.c_str(), part.c_str());
    EXPECT_EQ(10000u, result.size());
    EXPECT_EQ(part + part, result);
    // Here the length comes from the field width: 9999 blanks and the digit, out of a very short
    // format.
    EXPECT_EQ(10000u, FormatString(L"%10000d", 1).size());
}

TEST(MakeUpperTest, OnlyAsciiLetters) {
    std::wstring hex = L"0d8c:a0b1-ef";
    MakeUpper(hex);
    EXPECT_EQ(L"0D8C:A0B1-EF", hex);
    // The backtick and the brace are the direct neighbours of "a" and "z" in ASCII, so a range
    // check that is off by one would change them.
    std::wstring accented = L"\u00E4b\u00E7z\u00FF\u03B1{`";
    MakeUpper(accented);
    EXPECT_EQ(L"\u00E4B\u00E7Z\u00FF\u03B1{`", accented);
}

}  // namespace
