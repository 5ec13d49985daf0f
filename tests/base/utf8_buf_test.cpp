/*
 * Exercises the UTF-8 text buffer and the conversions between UTF-8, UTF-16 and the ANSI code
 * page. Most conversions come as a measuring function and a writing function, and the tests hold
 * both to the same count, because a destination is sized from the measurement. The buffer tests
 * read buf, len, size and stack_buf directly to tell inline storage from a heap block and to see
 * which growth rule ran. Setters and appenders round capacity differently, so the tables expect a
 * value for each. ANSI expectations beyond ASCII are checked only under code page 1252.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/utf8_buf_internal.h"
#include "base/wchar_buf.h"
#include "support/test_buf.h"

namespace utf8_buf_test {

namespace {

// Measures first, then converts into a string of exactly that many units. The counted converter
// gets no extra room for a terminator, so the result is right only if both functions agree on the
// count.
std::wstring utf16_of(const std::string &utf8)
{
    std::wstring out(size_t(utf8_wchar_length_counted(utf8.data(), int32_t(utf8.size()))), L'\0');
    utf8_to_wchar_counted(out.data(), utf8.data(), int32_t(utf8.size()));
    return out;
}

// The counterpart of utf16_of with the same measure-then-write steps; the round trip tests chain
// the two.
std::string utf8_of(const std::wstring &utf16)
{
    std::string out(size_t(wchar_utf8_length_counted(utf16.data(), int32_t(utf16.size()))), '\0');
    wchar_to_utf8_counted(out.data(), utf16.data(), int32_t(utf16.size()));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Growth

TEST(Utf8Buf, SettersGrowBy64KStepsAndAppendersByPowersOfTwo)
{
    // The three operations run in this order on one buffer, so a row can show what a setter does
    // with a block that an appender allocated.
    struct Case {
        const char *what;
        int32_t first_setter;   // bytes set first
        int32_t appended;       // bytes appended after that
        int32_t second_setter;  // bytes set last (0: none)
        // Capacity includes the terminator: 259 bytes of text need 260.
        int32_t size;           // capacity at the end
    };
    // A setter rounds the need up to a multiple of 65536 once it passes 260: 65536 bytes need
    // 65537 and so take 131072. An appender rounds up to a power of two: 259 + 1 + NUL is 261 and
    // takes 512, while 259 + 253 + NUL is 513 and takes 1024.
    const Case cases[] = {
        {"small text stays inline", 10, 0, 0, 260},
        {"259 bytes fill the inline storage", 259, 0, 0, 260},
        {"a 300-byte text moves to 64 KB", 300, 0, 0, 65536},
        {"need 65536 fits 64 KB exactly", 65535, 0, 0, 65536},
        {"need 65537 takes 128 KB", 65536, 0, 0, 131072},
        {"appending to a full inline buffer takes 512", 259, 1, 0, 512},
        {"appending into room left keeps 512", 259, 252, 0, 512},
        {"a larger append takes the next power of two", 259, 253, 0, 1024},
        {"appending to a 64 KB setter block doubles it", 65535, 1, 0, 131072},
        {"a setter never shrinks a heap block", 300, 0, 10, 65536},
        {"a setter reuses an appender's block that fits", 259, 1, 400, 512},
        {"a setter replaces an appender's block that does not fit", 259, 1, 600, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBuf b;
        std::string first(size_t(c.first_setter), 'a');
        utf8_buf_copy_utf8(&b.b, first.c_str());
        std::string expected = first;
        // Rows with 0 here skip the append, so they show the setter's rounding alone.
        if (c.appended) {
            std::string more(size_t(c.appended), 'b');
            utf8_buf_cat_counted(&b.b, more.data(), c.appended);
            expected += more;
        }
        // The second setter replaces the text, so the expectation is rebuilt and not extended. The
        // block is kept if the need fits: 401 fits in 512, but 601 does not and goes to the
        // setter's 64 KB.
        if (c.second_setter) {
            expected.assign(size_t(c.second_setter), 'c');
            utf8_buf_copy_counted(&b.b, expected.data(), int32_t(expected.size()));
        }
        EXPECT_EQ(c.size, b.b.size);
        // Comparing two booleans checks both directions: capacity above 260 must be a heap block,
        // and capacity 260 must be the inline array.
        EXPECT_EQ(c.size > 260, b.b.buf != b.b.stack_buf);
        EXPECT_EQ(expected, b.str());
        // len does not count the terminator, yet it must be in place after every mix of setters
        // and appenders.
        EXPECT_EQ(0, b.b.buf[b.b.len]);
    }
}

TEST(Utf8Buf, AppendingToA510ByteHeapBufferOfSize512KeepsIt)
{
    // 259 + 251 gives 510 bytes, or 511 with the NUL. One more character needs exactly 512, which
    // still fits; a comparison off by one would move the text to a larger block.
    TestBuf b;
    std::string text(259, 'x');
    utf8_buf_copy_utf8(&b.b, text.c_str());
    utf8_buf_cat_counted(&b.b, std::string(251, 'y').data(), 251);
    ASSERT_EQ(512, b.b.size);
    ASSERT_EQ(510, b.b.len);
    // Kept to show that the append writes into the same block, which an unchanged size alone would
    // not prove.
    char *block = b.b.buf;
    utf8_buf_cat_char(&b.b, 'z');
    EXPECT_EQ(512, b.b.size);
    EXPECT_EQ(block, b.b.buf);
    EXPECT_EQ(511, b.b.len);
    EXPECT_EQ('z', b.b.buf[510]);
}

TEST(Utf8Buf, RoundingNear2GiBCapsInsteadOfWrapping)
{
    // The need is 64 bits wide while capacities are 32 bits, so a rounding result above 2147483647
    // has to be capped.
    struct Case {
        int64_t need;
        int32_t setter;
        int32_t appender;
    };
    // For 2^30 + 1 the next power of two is 2^31, which an int32_t cannot hold, so the appender
    // gives 2147483647. The setter still has room for one more 64 KB step there. Its last full
    // step is 0x7FFF0000, and a need one byte higher is capped as well.
    const Case cases[] = {
        {0, 260, 1},
        {1, 260, 1},
        {2, 260, 2},
        {260, 260, 512},
        {261, 65536, 512},
        {65536, 65536, 65536},
        {65537, 131072, 131072},
        {int64_t(1) << 30, 1 << 30, 1 << 30},
        {(int64_t(1) << 30) + 1, (1 << 30) + 65536, 2147483647},
        {0x7FFF0000, 0x7FFF0000, 2147483647},
        {0x7FFF0001, 2147483647, 2147483647},
        {2147483647, 2147483647, 2147483647},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.need);
        // Only the rounding functions are called, with no buffer, so needs near 2 GiB are checked
        // without allocating them.
        EXPECT_EQ(c.setter, _utf8_buf_setter_size(c.need));
        EXPECT_EQ(c.appender, _utf8_buf_appender_size(c.need));
    }
}

TEST(Utf8Buf, EmptyNullAndGrowKeepTheirStorageRules)
{
    TestBuf b;
    utf8_buf_copy_utf8(&b.b, std::string(300, 'a').c_str());
    // Emptying must keep this block and its capacity; only the length and the first byte change.
    char *block = b.b.buf;
    EXPECT_EQ(block, utf8_buf_empty(&b.b));
    EXPECT_EQ(0, b.b.len);
    EXPECT_EQ(65536, b.b.size);
    EXPECT_EQ(0, b.b.buf[0]);

    // A null buffer differs from an empty one: it has no storage and capacity 0. Emptying it
    // brings the inline storage back.
    utf8_buf_set_null(&b.b);
    EXPECT_EQ(nullptr, b.b.buf);
    EXPECT_EQ(0, b.b.size);
    utf8_buf_empty(&b.b);
    EXPECT_EQ(b.b.stack_buf, b.b.buf);
    EXPECT_EQ(260, b.b.size);

    // Made null once more so that this time the setter itself has to restore the inline storage.
    utf8_buf_set_null(&b.b);
    EXPECT_EQ(3, utf8_buf_copy_utf8(&b.b, "abc"));
    EXPECT_EQ(b.b.stack_buf, b.b.buf);

    // The setter rule applies here too: 100000 lies between one and two steps of 65536, so the
    // capacity becomes 131072.
    EXPECT_EQ(1, utf8_buf_try_grow_no_copy(&b.b, 100000));
    EXPECT_EQ(131072, b.b.size);
    EXPECT_NE(b.b.stack_buf, b.b.buf);
    char *heap = b.b.buf;
    EXPECT_EQ(heap, utf8_buf_grow_no_copy(&b.b, 1000)) << "room that exists is reused";
    EXPECT_EQ(131072, b.b.size);
}

TEST(Utf8Buf, ReallocCopyReplacesAHeapString)
{
    // A null old string is allowed and makes the call a plain first copy.
    char *s = utf8_realloc_copy(nullptr, "first");
    EXPECT_STREQ("first", s);
    // The new text may come from the old string itself.
    s = utf8_realloc_copy(s, s + 2);
    EXPECT_STREQ("rst", s);
    // The string belongs to the caller, who frees the last returned pointer; earlier pointers are
    // dead once they have been passed back in.
    mem_free(s);
}

// ---------------------------------------------------------------------------------------------
// Appenders and edits

TEST(Utf8Buf, AppendersAddTheirForms)
{
    // One buffer collects all the forms in turn, so the expected text also proves that each append
    // starts at the end of the one before.
    TestBuf b;
    utf8_buf_copy_utf8(&b.b, "x");
    utf8_buf_cat_utf8(&b.b, "y");
    utf8_buf_cat_char(&b.b, ',');
    // The quoted form adds the outer quotes and doubles each inner one, as in a CSV field.
    utf8_buf_cat_quoted(&b.b, "say \"hi\"");
    utf8_buf_cat_char(&b.b, ',');
    // The first character takes two bytes. The second is a surrogate pair in UTF-16 and must
    // become one four-byte sequence, not two of three bytes.
    utf8_buf_cat_wchar(&b.b, L"\u00E9\U0001F600");
    // A lone surrogate is kept and encoded as the three bytes ED A0 80, so no unit is lost.
    utf8_buf_cat_wchar_char(&b.b, L'\xD800');
    utf8_buf_cat_wchar_char(&b.b, L'\u20AC');
    // Neither call may add anything: in the second the count of 0 decides, whatever the pointer
    // holds.
    utf8_buf_cat_utf8(&b.b, "");
    utf8_buf_cat_counted(&b.b, "zzz", 0);
    EXPECT_EQ("xy,\"say \"\"hi\"\"\",\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80\xE2\x82\xAC", b.str());
    EXPECT_EQ(0, b.b.buf[b.b.len]);

    // Every ampersand goes, the doubled ones too, which leaves two blanks between the words.
    // wchar_strip_mnemonics differs: it keeps one of a doubled pair.
    utf8_buf_copy_utf8(&b.b, "&File && &Edit&");
    utf8_buf_remove_ampersands(&b.b);
    EXPECT_EQ("File  Edit", b.str());
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(Utf8Conversion, MalformedBytesAreSkippedOrTakenAsTheyCome)
{
    // counted selects which pair of functions runs: the ones given a byte count or the ones that
    // stop at a NUL.
    struct Case {
        const char *what;
        std::string utf8;
        bool counted;
        std::wstring utf16;
    };
    // C3 28 decodes as (3 << 6) | 0x28 = 0xE8, and the overlong C0 AF as (0 << 6) | 0x2F, a slash.
    // Some literals are split in two because a following letter such as b is a hex digit and would
    // be read as part of the \x escape.
    const Case cases[] = {
        {"C3 28 is one unit, the second byte not examined", "\xC3\x28", false, L"\u00E8"},
        {"a sequence cut by the count gives nothing", "\xE2\x82", true, L""},
        {"a sequence cut by the NUL is skipped", "\xE2\x82", false, L""},
        {"a lead followed too soon by the NUL",
         "a\xE2"
         "b",
         false, L"ab"},
        {"stray continuation and F8-FF bytes",
         "\x80"
         "a\xF8\xFF"
         "b",
         true, L"ab"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", true, L"\xD83D\xDE00"},
        {"a lone surrogate comes back", "\xED\xA0\x80", true, L"\xD800"},
        {"overlong forms decode to their value", "\xC0\xAF", true, L"/"},
        {"a NUL inside counted text is a unit", std::string("a\0b", 3), true, std::wstring(L"a\0b", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t out[16] = {};
        int32_t n;
        // A terminator is expected only from the NUL-terminated form; the counted form's result is
        // bounded by n.
        if (c.counted) {
            EXPECT_EQ(int32_t(c.utf16.size()),
                      utf8_wchar_length_counted(c.utf8.data(), int32_t(c.utf8.size())));
            n = utf8_to_wchar_counted(out, c.utf8.data(), int32_t(c.utf8.size()));
        } else {
            EXPECT_EQ(int32_t(c.utf16.size()), utf8_wchar_length(c.utf8.c_str()));
            n = utf8_to_wchar(out, c.utf8.c_str());
            EXPECT_EQ(0, out[n]);
        }
        // Built from n units and not up to the first NUL, since one row has a NUL inside its text.
        EXPECT_EQ(c.utf16, std::wstring(out, size_t(n)));
    }
}

TEST(Utf8Conversion, SupplementaryAndLoneSurrogatesRoundTrip)
{
    // The pair stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
    EXPECT_EQ("\xF0\x9F\x98\x80", utf8_of(L"\xD83D\xDE00"));
    EXPECT_EQ("\xED\xA0\x80", utf8_of(L"\xD800"));
    EXPECT_EQ(std::wstring(L"\xD800"), utf16_of("\xED\xA0\x80"));
    // A pair split by the count is two lone halves.
    EXPECT_EQ("\xED\xA0\xBD", utf8_of(std::wstring(L"\xD83D")));
}

TEST(Utf8Conversion, BoundedConversionStopsBeforeAPairThatDoesNotFit)
{
    wchar_t out[8];
    // Every untouched unit now reads 0x5555, so a stray write can be seen.
    mem_set(out, 0x55, sizeof(out));
    // The room includes the terminator. Of 3 units 2 are left for text: a takes one, and the pair
    // needs two, so conversion ends after a and does not write half a character. With room 4
    // everything fits.
    EXPECT_EQ(1, utf8_to_wchar_n(out, 3, "a\xF0\x9F\x98\x80"));
    EXPECT_EQ(L'a', out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(3, utf8_to_wchar_n(out, 4, "a\xF0\x9F\x98\x80"));
    EXPECT_EQ(0, out[3]);
    EXPECT_EQ(2, utf8_to_wchar_n(out, 3, "abcdef"));
    EXPECT_EQ(std::wstring(L"ab"), std::wstring(out));
    mem_set(out, 0x55, sizeof(out));
    EXPECT_EQ(0, utf8_to_wchar_n(out, 0, "abc"));
    EXPECT_EQ(wchar_t(0x5555), out[0]) << "room 0 writes nothing";
}

TEST(Utf8Conversion, NoTabsAndDoubledAmpersands)
{
    wchar_t out[16];
    EXPECT_EQ(2, utf8_wchar_length_counted_no_tabs("a\tb", 3));
    EXPECT_EQ(2, utf8_to_wchar_counted_no_tabs(out, "a\tb", 3));
    EXPECT_EQ(std::wstring(L"ab"), std::wstring(out, 2));
    // A null destination makes the call measure only. Each ampersand counts twice, so five
    // characters with three ampersands give 8.
    EXPECT_EQ(8, utf8_to_wchar_double_ampersands(nullptr, "a&b&&"));
    EXPECT_EQ(8, utf8_to_wchar_double_ampersands(out, "a&b&&"));
    EXPECT_EQ(std::wstring(L"a&&b&&&&"), std::wstring(out));
}

// Every decoder, encoder and length function agrees on random input, and UTF-16 survives the trip
// through UTF-8 whatever its units.
TEST(Utf8Conversion, MeasuredLengthsEqualWrittenLengthsOnRandomText)
{
    // The fixed seed repeats the same 400 rounds on each run, so the round number in a failure is
    // enough to reproduce it.
    std::mt19937 random(20240601);
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        int32_t len = int32_t(random() % 100);
        std::string bytes(size_t(len), '\0');
        // From mostly high bytes (leads, continuations and cuts all occur) to long ASCII runs with
        // a few high bytes between; never a NUL.
        const unsigned ascii_in_16 = 4 + 4 * unsigned(round % 4);
        for (char &c : bytes) {
            // The ASCII share is 4, 8, 12 or 16 in 16 depending on the round, so every fourth
            // round is pure ASCII. Neither branch can yield 0, which would end the NUL-terminated
            // functions early.
            c = char(random() % 16 < ascii_in_16 ? 1 + random() % 0x7F : 0x80 + random() % 0x80);
        }
        // One byte gives at most one unit, but a doubled ampersand gives two; hence twice the
        // length, plus room for the terminator.
        std::vector<wchar_t> out(size_t(len) * 2 + 2);
        EXPECT_EQ(utf8_wchar_length(bytes.c_str()), utf8_to_wchar(out.data(), bytes.c_str()));
        EXPECT_EQ(utf8_wchar_length_counted(bytes.data(), len),
                  utf8_to_wchar_counted(out.data(), bytes.data(), len));
        EXPECT_EQ(utf8_wchar_length_counted_no_tabs(bytes.data(), len),
                  utf8_to_wchar_counted_no_tabs(out.data(), bytes.data(), len));
        // The mask conversion drops tabs, so it must measure the same as the no-tabs functions.
        // The text doubles as its own mask, as only the count is compared here.
        EXPECT_EQ(utf8_wchar_length_counted_no_tabs(bytes.data(), len),
                  utf8_highlight_mask_to_wchar(nullptr, bytes.data(), len,
                                               reinterpret_cast<const uint8_t *>(bytes.data())));
        EXPECT_EQ(utf8_to_wchar_double_ampersands(nullptr, bytes.c_str()),
                  utf8_to_wchar_double_ampersands(out.data(), bytes.c_str()));

        std::wstring units(size_t(random() % 48), L'\0');
        // No unit becomes 0, so the NUL-terminated functions see the same text as the counted
        // ones.
        for (wchar_t &u : units) {
            // Surrogates half of the time, so that pairs and lone halves mix.
            u = wchar_t(random() % 2 ? 0xD800 + random() % 0x800 : 1 + random() % 0xFFFF);
        }
        // Three bytes per unit is the most UTF-16 can need, since a surrogate pair takes four for
        // its two units; one more byte holds the terminator.
        std::string utf8(size_t(units.size()) * 3 + 1, '\0');
        EXPECT_EQ(wchar_utf8_length(units.c_str()), wchar_to_utf8(utf8.data(), units.c_str()));
        int32_t n = wchar_utf8_length_counted(units.data(), int32_t(units.size()));
        EXPECT_EQ(n, wchar_to_utf8_counted(utf8.data(), units.data(), int32_t(units.size())));
        // Cuts off the spare bytes, which would otherwise be decoded as NUL units.
        utf8.resize(size_t(n));
        EXPECT_EQ(units, utf16_of(utf8));
    }
}

// ASCII runs are read in wide steps; a NUL-terminated text that ends right before an unreadable page
// must still convert without touching that page.
TEST(Utf8Conversion, TextEndingAtAPageBoundaryIsReadSafely)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Both pages come from one allocation, so the second directly follows the first.
    char *area =
        static_cast<char *>(VirtualAlloc(nullptr, page * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, area);
    DWORD old;
    // From here on a read of even one byte past the first page raises an access violation.
    ASSERT_TRUE(VirtualProtect(area + page, page, PAGE_NOACCESS, &old));
    for (size_t len : {1u, 7u, 15u, 16u, 17u, 40u}) {
        SCOPED_TRACE(len);
        // Places the text so that its NUL is the last readable byte.
        char *text = area + page - len - 1;
        memset(text, 'k', len);
        text[len] = 0;
        std::vector<wchar_t> out(len + 1);
        EXPECT_EQ(int32_t(len), utf8_wchar_length(text));
        EXPECT_EQ(int32_t(len), utf8_to_wchar(out.data(), text));
        EXPECT_EQ(std::wstring(len, L'k'), std::wstring(out.data()));
        // A counted text may end at the page edge without a NUL.
        char *counted = area + page - len;
        // This start is one byte further on, so the fill also overwrites the NUL written above and
        // nothing ends the text but its count.
        memset(counted, 'k', len);
        EXPECT_EQ(int32_t(len), utf8_to_wchar_counted(out.data(), counted, int32_t(len)));
    }
    // MEM_RELEASE requires size 0 and the base address, and frees both pages.
    VirtualFree(area, 0, MEM_RELEASE);
}

TEST(Utf8Conversion, HighlightMaskFollowsTheDrawnUnits)
{
    // 'a', TAB, 'é' (2 bytes), U+1F600 (4 bytes), 'b'
    const char text[] = "a\t\xC3\xA9\xF0\x9F\x98\x80"
                        "b";
    // One mask value per UTF-8 byte, of which the value at a character's first byte counts. The
    // tab's 2 vanishes with the tab, and the 4 is written twice because its character becomes two
    // units.
    const uint8_t mask[] = {1, 2, 3, 0, 4, 0, 0, 0, 5};
    uint8_t out[8] = {};
    EXPECT_EQ(5, utf8_highlight_mask_to_wchar(out, text, 9, mask));
    const uint8_t expected[] = {1, 3, 4, 4, 5};
    EXPECT_EQ(0, memcmp(expected, out, 5));

    TestBuf b;
    EXPECT_EQ(5, utf8_buf_highlight_mask_to_wchar(&b.b, text, 9, mask));
    EXPECT_EQ(5, b.b.len);
    EXPECT_EQ(0, memcmp(expected, b.b.buf, 5));
    EXPECT_EQ(0, b.b.buf[5]);
}

TEST(Utf8Buf, SettersConvertFromEveryForm)
{
    TestBuf b;
    EXPECT_EQ(5, utf8_buf_copy_wchar(&b.b, L"\u00E9t\u00E9"));
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", b.str());
    // The count of 1 takes only the first half of the pair, which is stored as a lone surrogate of
    // three bytes.
    EXPECT_EQ(3, utf8_buf_copy_wchar_counted(&b.b, L"\xD83D\xDE00", 1));
    EXPECT_EQ("\xED\xA0\xBD", b.str());
    EXPECT_EQ(4, utf8_buf_copy_counted(&b.b, "abcdef", 4));
    EXPECT_EQ("abcd", b.str());

    // The list's closing NUL is written but not counted: ab and its NUL are 3 bytes, the accented
    // letter and its NUL another 3, and the seventh byte ends the list.
    EXPECT_EQ(6, utf8_buf_copy_wchar_multi(&b.b, L"ab\0\u00E9\0\0"));
    EXPECT_EQ(std::string("ab\0\xC3\xA9\0\0", 7), std::string(b.b.buf, 7));
    EXPECT_EQ(0, utf8_buf_copy_wchar_multi(&b.b, L"\0"));
    EXPECT_EQ(0, b.b.buf[0]);
}

TEST(Utf8Conversion, AnsiFormsFollowTheCodePage)
{
    TestBuf b;
    EXPECT_EQ(3, utf8_buf_copy_ansi(&b.b, "abc"));
    EXPECT_EQ("abc", b.str());
    EXPECT_EQ(2, utf8_buf_copy_ansi_counted(&b.b, "xyz", 2));
    EXPECT_EQ("xy", b.str());
    EXPECT_EQ(3, utf8_ansi_length("abc"));
    char out[16];
    EXPECT_EQ(3, utf8_to_ansi(out, "abc"));
    EXPECT_STREQ("abc", out);
    // The byte E9 stands for this letter only in some code pages, so the check runs under 1252
    // alone.
    if (GetACP() == 1252) {
        EXPECT_EQ(1, utf8_buf_copy_utf8_to_ansi(&b.b, "\xC3\xA9"));
        EXPECT_EQ("\xE9", b.str());
        EXPECT_EQ(2, utf8_buf_copy_ansi(&b.b, "\xE9"));
        EXPECT_EQ("\xC3\xA9", b.str());
    }
}

TEST(Utf8Conversion, SizedAnsiConversionNeverWritesPastTheField)
{
    // size is the whole field with its terminator, so 4 leaves room for three characters.
    struct Case {
        int32_t size;
        const char *expected;  // null: nothing written
    };
    const Case cases[] = {
        {0, nullptr}, {1, ""}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {16, "abcdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char out[20];
        mem_set(out, 'Q', sizeof(out));
        int32_t n = utf8_to_ansi_sized(out, c.size, "abcdef");
        if (!c.expected) {
            EXPECT_EQ(0, n);
            EXPECT_EQ('Q', out[0]);
            continue;
        }
        EXPECT_STREQ(c.expected, out);
        EXPECT_EQ(int32_t(strlen(c.expected)), n);
        // The byte just past the field must still hold the fill; out has 20 bytes, so this index
        // is valid even for size 16.
        EXPECT_EQ('Q', out[c.size]);
    }
}

TEST(Utf8Buf, FoldingSettersSizeAndWriteTheFoldedText)
{
    TestBuf b;
    EXPECT_EQ(4, utf8_buf_copy_lower(&b.b, "\xC3\x80"
                                           "BC"));
    EXPECT_EQ("\xC3\xA0"
              "bc",
              b.str());
    // The count is in source bytes: 3 covers the two-byte letter and B, leaving C and D out.
    EXPECT_EQ(3, utf8_buf_copy_lower_counted(&b.b,
                                             "\xC3\x80"
                                             "BCD",
                                             3));
    EXPECT_EQ("\xC3\xA0"
              "b",
              b.str());
    // Dropping the accent turns two bytes into one, so the length must come from the folded text
    // and not from the source.
    EXPECT_EQ(2, utf8_buf_copy_nodiacritics(&b.b, "\xC3\x89"
                                                  "a"));
    EXPECT_EQ("Ea", b.str());
    EXPECT_EQ(2, utf8_buf_copy_lower_nodiacritics(&b.b, "\xC3\x89"
                                                        "A"));
    EXPECT_EQ("ea", b.str());
    EXPECT_EQ(1, utf8_buf_copy_lower_nodiacritics_counted(&b.b,
                                                          "\xC3\x89"
                                                          "A",
                                                          2));
    EXPECT_EQ("e", b.str());
    // A long text folds into a heap block sized by the setter rule.
    std::string big(300, 'Q');
    EXPECT_EQ(300, utf8_buf_copy_lower(&b.b, big.c_str()));
    EXPECT_EQ(std::string(300, 'q'), b.str());
    EXPECT_EQ(65536, b.b.size);
}

// The try twins take any count: a text whose UTF-8 form passes the limit is refused and leaves the
// buffer absent, and a pair across the edge of a conversion piece stays one character.
TEST(Utf8Conversion, TryCopiesRefuseTextsPastTheirLimit)
{
    // The pair's first half is the last unit of the first 2^20 and its second half is the next
    // unit, so cutting the text at that size would part them.
    std::wstring long_text(size_t(1) << 20, L'a');
    long_text.back() = 0xD83D;
    long_text += L"\xDE00"
                 L"b";
    const std::string long_utf8 = std::string((size_t(1) << 20) - 1, 'a') + "\xF0\x9F\x98\x80" + "b";
    struct Case {
        std::wstring units;
        uint64_t limit;
        int ok;
        std::string text;
    };
    // The limit counts UTF-8 bytes without the terminator: the first text has 3 bytes, so 3 passes
    // and 2 is refused. Empty text passes even a limit of 0.
    const Case cases[] = {
        {L"h\xE9", 3, 1, "h\xC3\xA9"},
        {L"h\xE9", 2, 0, ""},
        {L"", 0, 1, ""},
        {long_text, uint64_t(1) << 40, 1, long_utf8},
        {long_text, long_utf8.size() - 1, 0, ""},
    };
    for (const Case &c : cases) {
        TestBuf b;
        // Earlier text is put in so that a refusal has to discard it and not just leave an unused
        // buffer alone.
        utf8_buf_copy_utf8(&b.b, "old");
        EXPECT_EQ(c.ok, utf8_buf_try_copy_wchar_counted(&b.b, c.units.data(), c.units.size(), c.limit))
            << c.limit;
        if (c.ok) {
            // Compared as a boolean, since EXPECT_EQ would print both strings of over a million
            // characters on failure.
            EXPECT_TRUE(std::string(b.b.buf, size_t(b.b.len)) == c.text) << c.limit;
        } else {
            EXPECT_EQ(nullptr, b.b.buf);
            EXPECT_EQ(0, b.b.len);
        }
    }
    if (GetACP() != 1252) return;
    struct AnsiCase {
        std::string bytes;
        uint64_t limit;
        int ok;
        std::string text;
    };
    // In 1252 the byte 80 is the euro sign with three UTF-8 bytes, and E9 takes two, so the first
    // row needs exactly 5. Thirty euro signs grow to 90 bytes and pass the limit of 64 although
    // the source is shorter than that.
    const AnsiCase ansi_cases[] = {
        {"\x80\xE9", 5, 1, "\xE2\x82\xAC\xC3\xA9"},
        {"\x80\xE9", 4, 0, ""},
        {std::string(30, '\x80'), 64, 0, ""},
        {"abc", 2, 0, ""},
        {"", 0, 1, ""},
    };
    for (const AnsiCase &c : ansi_cases) {
        TestBuf b;
        EXPECT_EQ(c.ok, utf8_buf_try_copy_ansi_counted(&b.b, c.bytes.data(), c.bytes.size(), c.limit));
        // A refused copy leaves a null buf, from which no string may be built, so an empty one
        // stands in.
        EXPECT_EQ(c.text, c.ok ? std::string(b.b.buf, size_t(b.b.len)) : std::string());
        if (!c.ok) {
            EXPECT_EQ(nullptr, b.b.buf);
        }
    }
}

}  // namespace utf8_buf_test
