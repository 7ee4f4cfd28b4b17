/*
 * Checks the kernel string routines against exact expected text, lengths and status codes:
 * formatting, comparison, building counted strings, conversion between wide and narrow, and
 * bounded length and copy. Two variadic helpers format into a stack buffer and return an owning
 * string, so a test can compare by value. Other tests call the routines on small buffers sized so
 * that one more character tips the result from success to failure.
 */
#include <gmock/gmock.h>

#include <string>

#include "kernel_test.h"

namespace {

using StringTest = KernelTest;

// The Cb routine counts its size in bytes, so sizeof is passed rather than 128. A failing status
// is reported here, and the text up to the first NUL is still returned.
std::u16string Wide(PCWSTR format, ...) {
    WCHAR buffer[128];
    va_list args;
    va_start(args, format);
    EXPECT_EQ(RtlStringCbVPrintfW(buffer, sizeof buffer, format, args), STATUS_SUCCESS);
    va_end(args);
    return buffer;
}

std::string Narrow(PCSTR format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    kmodel::FormatV(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

TEST_F(StringTest, WideFormatter) {
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Gain");
    int value = 0;
    // The rows are formatted while the array is initialised. For 5 and 1, %02d pads with a zero
    // and %2d with a space, giving Unit05_ 1_. In a wide format %s, %ws and %ls read wide text,
    // while %S and %hs read narrow text. A null string prints as (null), and the unknown
    // conversion %y is copied unchanged.
    struct Case {
        // The smallest int is spelled -2147483647 - 1 because 2147483648 does not fit in an int
        // before the minus applies.
        std::u16string got, expected;
    } cases[] = {
        {Wide(u"%s%02d_%2d_", u"Unit", 5, 1), u"Unit05_ 1_"},
        {Wide(u"%s%02d_%2d_", u"Unit", 12, 14), u"Unit12_14_"},
        {Wide(u"%s%d", u"Gain", 2), u"Gain2"},
        {Wide(u"%sOut%02d", u"SPK", 0), u"SPKOut00"},
        {Wide(u"%ws|%S|%hs|%ls", u"wide", "narrow", "h", u"l"), u"wide|narrow|h|l"},
        {Wide(u"%x %X %08X %#x", 0xabcu, 0xabcu, 0xabcu, 255u), u"abc ABC 00000ABC 0xff"},
        {Wide(u"%p", reinterpret_cast<void*>(0x12ab)), u"00000000000012AB"},
        {Wide(u"%-4d|%+d|%5.3d|%d", 7, 7, 7, -2147483647 - 1), u"7   |+7|  007|-2147483648"},
        {Wide(u"%ld %lu %I64d %llx %Iu", -1, 4000000000u, -5LL, 0x1FFFFFFFFULL, size_t(9)),
         u"-1 4000000000 -5 1ffffffff 9"},
        {Wide(u"%c%C%%", u'\u00e9', 'x'), u"\u00e9x%"},
        {Wide(u"[%wZ] [%.3s] [%6s]", &name, u"abcdef", u"ab"), u"[Gain] [abc] [    ab]"},
        {Wide(u"%s %y", static_cast<PCWSTR>(nullptr), value), u"(null) %y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST_F(StringTest, NarrowFormatterReadsTheOtherKindWithCapitalS) {
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "section");
    EXPECT_EQ(Narrow("%s [%S] %ws %Z", "narrow", u"wide", u"w", &ansi), "narrow [wide] w section");
    EXPECT_EQ(Narrow("%S", u"\u20ac"), "?");
    EXPECT_TRUE(kmodel::HasWideConversion("x %S"));
    EXPECT_TRUE(kmodel::HasWideConversion("%wZ"));
    // In %%S the two percent signs form one literal percent, so the S after them is plain text.
    EXPECT_FALSE(kmodel::HasWideConversion("%s %d %hs %%S"));
}

TEST_F(StringTest, PrintfCutsToTheBufferAndSaysSo) {
    // Room for 18 characters and a terminator. The first call produces 13 + 6 = 19 characters, so
    // the last underscore is dropped; the second produces 16 + 2 = 18 and just fits.
    WCHAR name[19];
    EXPECT_EQ(RtlStringCchPrintfW(name, 19, u"%s%02d_%2d_", u"UnitUnitUnitU", 5, 1),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(name), u"UnitUnitUnitU05_ 1");
    EXPECT_EQ(RtlStringCchPrintfW(name, 19, u"%s%02d", u"abcdefghijklmnop", 1), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"abcdefghijklmnop01");
    // One byte cannot hold even a terminating WCHAR, so this is a bad parameter, not an overflow.
    EXPECT_EQ(RtlStringCbPrintfW(name, 1, u"x"), STATUS_INVALID_PARAMETER);
    char narrow[4];
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof narrow, "%d", 12345), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(narrow, "123");
}

TEST_F(StringTest, CountedStringsCompareWithAndWithoutCase) {
    UNICODE_STRING a, b, c;
    RtlInitUnicodeString(&a, u"\\DVASIOPrivateInterface");
    RtlInitUnicodeString(&b, u"\\dvasioprivateinterface");
    RtlInitUnicodeString(&c, u"\\DVASIOPrivateInterfaceX");
    // 23 characters of two bytes make 46; MaximumLength adds the terminator.
    EXPECT_EQ(a.Length, 46);
    EXPECT_EQ(a.MaximumLength, 48);
    EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &c, TRUE));
    // A string that is a prefix of the other sorts first. In the next check D (0x44) sorts before
    // d (0x64) because case counts.
    EXPECT_LT(RtlCompareUnicodeString(&a, &c, TRUE), 0);
    EXPECT_LT(RtlCompareUnicodeString(&a, &b, FALSE), 0);

    WCHAR storage[8];
    // Sixteen bytes take eight characters and leave no terminator, so storage must be read with an
    // explicit length.
    UNICODE_STRING target{0, sizeof storage, storage};
    RtlCopyUnicodeString(&target, &a);
    EXPECT_EQ(target.Length, 16);
    EXPECT_EQ(std::u16string(storage, 8), u"\\DVASIOP");
    // Setting Length to zero empties the string without clearing storage, which still holds old
    // letters. Reading back abcd therefore also shows that appending writes a terminator. The
    // final append would need 4 + 5 = 9 characters, one more than fits.
    target.Length = 0;
    EXPECT_EQ(RtlAppendUnicodeToString(&target, u"ab"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&target, u"cd"), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(storage), u"abcd");
    EXPECT_EQ(RtlAppendUnicodeToString(&target, u"efghi"), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(StringTest, ConversionsAllocateFromPoolUntilFreed) {
    const ULONG tag = POOL_TAG("Strg");
    // Counts are compared with this baseline. TRUE in the conversions asks them to allocate the
    // destination buffer, so two more blocks are live until both strings are freed.
    size_t before = kmodel::PoolLiveBlocks(tag);
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "USB\\VID_1234\xe9");
    UNICODE_STRING wide;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wide.Buffer, wide.Length / 2), u"USB\\VID_1234\u00e9");
    // This character has no narrow form here and comes back as a question mark, while the one at
    // the end survives as byte 0xe9.
    wide.Buffer[0] = u'\u4e2d';
    ANSI_STRING back;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "?SB\\VID_1234\xe9");
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before + 2);
    RtlFreeUnicodeString(&wide);
    RtlFreeAnsiString(&back);
    EXPECT_EQ(kmodel::PoolLiveBlocks(tag), before);

    kmodel::FailAllocationsWithTag(tag);
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_NO_MEMORY);
}

TEST_F(StringTest, BoundedLengthAndCopy) {
    std::u16string fifty(50, u'x'), fortyNine(49, u'y');
    // Starts nonzero so that the zero seen later must have been written by the failing call. Fifty
    // characters fill 100 bytes without a terminator; 49 take 98 and leave two for it.
    size_t bytes = 1;
    EXPECT_EQ(RtlStringCbLengthW(fifty.c_str(), 100, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(RtlStringCbLengthW(fortyNine.c_str(), 100, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 98u);

    WCHAR name[4];
    EXPECT_EQ(RtlStringCchCopyW(name, 4, u"abc"), STATUS_SUCCESS);
    EXPECT_EQ(RtlStringCchCopyW(name, 4, u"abcd"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(name), u"abc");
}

} // namespace
