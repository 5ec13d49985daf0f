/*
 * Checks the text helpers: numbers, dates, cursors over UTF-8 text, wildcard patterns, paths, heap
 * copies and IP addresses. Most tests are tables of input and expected result walked by one loop,
 * with single checks for pointers and cursors after them. The expected dates are built by utc()
 * from calendar fields, so the parser is compared with the system's own conversion. Functions that
 * edit their text in place get a writable copy, and heap results are released with mem_free.
 * winsock2.h comes first because windows.h can otherwise bring in the older winsock.h, whose
 * declarations clash with it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem.h"
#include "base/parse.h"
#include "base/wildcard.h"

namespace parse_test {

namespace {

// Hex digits fill the 32 bits directly, so 0xFFFFFFFF is -1, and one digit more saturates to the
// same bits. Decimal text clamps to the signed range instead. Reading ends at the first character
// that does not fit, as in 12-3, and a leading blank is not skipped, so it gives 0.
TEST(ParseNumbers, IntReadsHexOrSignedDecimalAndSaturates)
{
    struct Case {
        const char *text;
        int32_t value;
    } const cases[] = {
        {"0x1F", 31},
        {"0XfF", 255},
        {"-42abc", -42},
        {"12-3", 12},
        {"x12", 0},
        {"0x", 0},
        {" 5", 0},
        {"", 0},
        {"-", 0},
        {"0xFFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967297", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"0x100000000", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_int(c.text), c.value) << c.text;
    EXPECT_EQ(hex_digit_value('f'), 15);
    EXPECT_EQ(hex_digit_value('G'), -1);
    EXPECT_EQ(hex_digit_upper(11), 'B');
}

// Each number at its type's limit, one past it and far past it; the checked forms refuse what the
// plain forms saturate, and leave the value as it was; a text without digits is 0 for both.
TEST(ParseNumbers, NumbersPastTheirLimitNeverWrap)
{
    // The three values are what the plain forms return. The ok flags are what the checked forms
    // return, and where a flag is 0 the value column does not apply to them.
    struct Case {
        const char *text;
        int u64_ok;
        uint64_t u64;
        int u32_ok;
        uint32_t u32;
        int int_ok;
        int32_t i32;
    } const cases[] = {
        {"0", 1, 0, 1, 0, 1, 0},
        {"2147483647", 1, 2147483647ull, 1, 2147483647u, 1, INT32_MAX},
        {"2147483648", 1, 2147483648ull, 1, 2147483648u, 0, INT32_MAX},
        {"4294967295x", 1, 4294967295ull, 1, UINT32_MAX, 0, INT32_MAX},
        {"4294967296", 1, 4294967296ull, 0, UINT32_MAX, 0, INT32_MAX},
        {"18446744073709551615", 1, UINT64_MAX, 0, UINT32_MAX, 0, INT32_MAX},
        {"18446744073709551616", 0, UINT64_MAX, 0, UINT32_MAX, 0, INT32_MAX},
        {"99999999999999999999999", 0, UINT64_MAX, 0, UINT32_MAX, 0, INT32_MAX},
        {"-1", 1, 0, 1, 0, 1, -1},
        {"-2147483648", 1, 0, 1, 0, 1, INT32_MIN},
        {"-2147483649", 1, 0, 1, 0, 0, INT32_MIN},
        {"0xffffffff", 1, 0, 1, 0, 1, -1},
        {"0x100000000", 1, 0, 1, 0, 0, -1},
        {"", 1, 0, 1, 0, 1, 0},
        {"x1", 1, 0, 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_u64(c.text), c.u64);
        EXPECT_EQ(parse_u32(c.text), c.u32);
        EXPECT_EQ(parse_int(c.text), c.i32);
        // No row expects 7, so a checked form that writes its output in spite of a failure is
        // seen.
        uint64_t u64 = 7;
        uint32_t u32 = 7;
        int32_t i32 = 7;
        EXPECT_EQ(parse_u64_checked(c.text, &u64), c.u64_ok);
        EXPECT_EQ(u64, c.u64_ok ? c.u64 : 7u);
        EXPECT_EQ(parse_u32_checked(c.text, &u32), c.u32_ok);
        EXPECT_EQ(u32, c.u32_ok ? c.u32 : 7u);
        EXPECT_EQ(parse_int_checked(c.text, &i32), c.int_ok);
        EXPECT_EQ(i32, c.int_ok ? c.i32 : 7);
    }
    // A plain FILETIME number too large for 64 bits is no date.
    EXPECT_EQ(parse_filetime("18446744073709551615"), UINT64_MAX);
    // Overflow gives 0 here, unlike parse_u64, which would give UINT64_MAX; the row before shows
    // that UINT64_MAX itself is still accepted as a number.
    EXPECT_EQ(parse_filetime("99999999999999999999999"), 0u);
}

TEST(ParseNumbers, DecimalAtCursorStopsAtTheFirstOtherCharacter)
{
    // consumed counts the digits passed, leading zeros included. In the last row
    // 99999999999999999999 less five times 2^64 leaves 7766279631452241919.
    struct Case {
        const char *text;
        uint64_t value;
        int consumed;
    } const cases[] = {
        {"123abc", 123, 3},
        {"", 0, 0},
        {"abc", 0, 0},
        {"007/", 7, 3},
        // Twenty digits wrap modulo 2^64; callers that must not wrap count the digits themselves.
        {"18446744073709551616", 0, 20},
        {"99999999999999999999", 7766279631452241919ull, 20},
    };
    for (const Case &c : cases) {
        const char *cursor = c.text;
        EXPECT_EQ(advanced_search_parse_decimal(&cursor), c.value) << c.text;
        EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
    }
}

TEST(ParseNumbers, ListItemsAsNumbersTakeTheDefaultWhenEmpty)
{
    // Both the comma and the semicolon separate items, and the item that holds only a blank takes
    // the default 99. Items are read as by parse_int, so 0x10 is 16.
    const char *cursor = "7, ,0x10;-3";
    const int32_t expected[] = {7, 99, 16, -3};
    for (int32_t e : expected) {
        int32_t v = 0;
        cursor = utf8_list_next_int(cursor, &v, 99);
        // The cursor is still not null after the last item; only the next call, with nothing left
        // to read, returns null. That call stores the default too.
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(v, e);
    }
    int32_t v = 0;
    EXPECT_EQ(utf8_list_next_int(cursor, &v, 99), nullptr);
    EXPECT_EQ(v, 99);
}

// Gives a UTC calendar time as a FILETIME number, in steps of 100 ns. The fields not passed stay
// 0, so a date alone means midnight.
uint64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    SYSTEMTIME st = {};
    st.wYear = (WORD)y;
    st.wMonth = (WORD)mo;
    st.wDay = (WORD)d;
    st.wHour = (WORD)h;
    st.wMinute = (WORD)mi;
    st.wSecond = (WORD)s;
    FILETIME ft;
    // An EXPECT, because an ASSERT returns without a value and would not compile in a function
    // that returns one.
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    // The cast comes before the shift; a 32-bit value cannot be shifted by 32 bits.
    return (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
}

// 3600 seconds of 10,000,000 steps each.
constexpr uint64_t HOUR = 36000000000ull;

TEST(ParseFiletime, NumbersAndUtcDatesGiveTheirInstant)
{
    const uint64_t t = utc(2020, 1, 2, 3, 4, 5);
    struct Case {
        const char *text;
        uint64_t value;
    } const cases[] = {
        {"132223104000000000", 132223104000000000ull},
        {"20200102", 20200102},  // a compact date without T is a number
        {"", 0},
        {"2020-01-02T03:04:05Z", t},
        {"2020-01-02t03:04:05z", t},
        {"2020-01-02T03:04:05.5Z", t + 5000000},
        {"2020-01-02T03:04:05.1234567Z", t + 1234567},
        {"2020-01-02T03:04:05.123456789Z", t + 1234567},
        {"2020-01-02T03:04:05+01:00", t - HOUR},
        {"2020-01-02T03:04:05+0100", t - HOUR},
        {"2020-01-02T03:04:05+01", t - HOUR},
        {"2020-01-02T03:04:05-02:30", t + 2 * HOUR + HOUR / 2},
        {"20200102T030405Z", t},
        {"2020-01-02T03Z", utc(2020, 1, 2, 3)},
        {"2020-13-01T00:00:00Z", 0},
        {"2020-02-30T00:00:00+01:00", 0},
        {"2020-1-02T00:00:00Z", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_filetime(c.text), c.value) << c.text;
}

// Dates without a zone are local time. Each row holds its value for UTC and for Europe/Zurich; an
// extra CTest entry runs this test again under TZ=Europe/Zurich.
TEST(ParseFiletime, LocalDatesFollowTheTimeZone)
{
    TIME_ZONE_INFORMATION tzi;
    GetTimeZoneInformation(&tzi);
    int column;
    // Bias is in minutes and is what must be added to local time to get UTC, so Zurich has -60. It
    // leaves out the summer time shift, so the choice of column does not depend on the season in
    // which the test runs.
    if (tzi.Bias == 0)
        column = 0;
    else if (tzi.Bias == -60)
        column = 1;
    else
        FAIL() << "run under TZ=UTC or TZ=Europe/Zurich, not bias " << tzi.Bias;
    // Zurich is one hour ahead in January, which puts its midnight at 23:00 UTC of the day before,
    // and two hours ahead in July. The offset must therefore come from the parsed date and not
    // from today's.
    struct Case {
        const char *text;
        uint64_t value[2];
    } const cases[] = {
        {"2020-01-02", {utc(2020, 1, 2), utc(2020, 1, 1, 23)}},
        {"2020-01-02T03:04:05", {utc(2020, 1, 2, 3, 4, 5), utc(2020, 1, 2, 2, 4, 5)}},
        {"2020-01-02T03:04:05.25", {utc(2020, 1, 2, 3, 4, 5) + 2500000, utc(2020, 1, 2, 2, 4, 5) + 2500000}},
        {"2020-07-01T12:00", {utc(2020, 7, 1, 12), utc(2020, 7, 1, 10)}},  // summer time in Zurich
        {"20200701", {20200701, 20200701}},
        {"2020-07", {0, 0}},  // the day is missing
        {"2020-13-01", {0, 0}},
        {"2020-02-30T01:00:00.5", {0, 0}},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_filetime(c.text), c.value[column]) << c.text;
}

TEST(ParseText, EscapesAndAttributeLetters)
{
    EXPECT_EQ(escape_char('\t'), 't');
    EXPECT_EQ(escape_char('"'), '"');
    EXPECT_EQ(escape_char('\\'), '\\');
    EXPECT_EQ(escape_char('x'), 0);
    EXPECT_EQ(escape_char(0), 0);
    EXPECT_EQ(unescape_char('n'), '\n');
    EXPECT_EQ(unescape_char('0'), 0);
    EXPECT_EQ(unescape_char('q'), 'q');
    // The codes 7 to 13 are the control characters from \a to \r, and each must survive the way to
    // its letter and back.
    for (int c : {7, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(unescape_char(escape_char(c)), c);

    // The letters follow the bits upward from the lowest: 0x21 is 0x01 and 0x20, so R comes before
    // A. 0x7FF7 sets the 14 bits that have a letter; 0x8000 has none and adds nothing.
    struct Case {
        uint32_t attributes;
        const char *letters;
    } const cases[] = {{0x21, "RA"}, {0x10, "D"}, {0, ""}, {0x8000, ""}, {0x7FF7, "RHSDAVNTPLCOIE"}};
    for (const Case &c : cases) {
        char out[16];
        // The fill makes a missing terminator visible, also for attributes 0, where the terminator
        // is all that is written. Fourteen letters and the terminator need 15 of the 16 bytes.
        memset(out, '#', sizeof(out));
        file_attributes_to_letters(out, c.attributes);
        EXPECT_STREQ(out, c.letters);
    }
}

TEST(ParseText, CursorLiteralsAdvanceOnlyOnAMatch)
{
    const char *text = "filename";
    const char *cursor = text;
    EXPECT_EQ(utf8_consume_prefix(&cursor, "fileX"), 0);
    EXPECT_EQ(cursor, text);
    // Peek takes the address of the cursor as the consuming form does, but leaves it in place even
    // on a match.
    EXPECT_EQ(utf8_peek_prefix(&cursor, "file"), 1);
    EXPECT_EQ(cursor, text);
    EXPECT_EQ(utf8_consume_prefix(&cursor, "file"), 1);
    EXPECT_EQ(cursor, text + 4);

    const char *upper = "SELECT x";
    cursor = upper;
    EXPECT_EQ(utf8_consume_prefix_ascii_nocase(&cursor, "select"), 1);
    EXPECT_EQ(cursor, upper + 6);
    // An empty prefix matches and moves nothing. The next one agrees on the blank and x and then
    // meets the end of the text, so a partial match must not move the cursor either.
    EXPECT_EQ(utf8_consume_prefix_ascii_nocase(&cursor, ""), 1);
    EXPECT_EQ(utf8_consume_prefix_ascii_nocase(&cursor, " xy"), 0);
    EXPECT_EQ(cursor, upper + 6);

    EXPECT_EQ(utf8_has_prefix("abc", "ab"), 1);
    EXPECT_EQ(utf8_has_prefix("a", "ab"), 0);
    EXPECT_STREQ(utf8_skip_blanks(" \t\r\nx "), "x ");
    EXPECT_STREQ(utf8_skip_bom("\xEF\xBB\xBFhi"), "hi");
    // Two of the three bytes of the mark are not a mark, and the text keeps them.
    EXPECT_STREQ(utf8_skip_bom("\xEF\xBBhi"), "\xEF\xBBhi");
    char tabbed[] = "name\tvalue";
    utf8_cut_at_tab(tabbed);
    EXPECT_STREQ(tabbed, "name");
    EXPECT_EQ(utf8_has_nul_within("ab\0c", 4), 1);
    // The terminator lies at index 3, just outside the 3 counted bytes.
    EXPECT_EQ(utf8_has_nul_within("abc", 3), 0);
    EXPECT_EQ(utf8_has_nul_within("", 0), 0);
}

TEST(ParseText, TwoPassBuildingMeasuresWhatItWrites)
{
    const char *parts[] = {"one", "", "three"};
    // Pass one: no write flag from a null cursor gives the length.
    char *end = nullptr;
    for (const char *p : parts) {
        end = utf8_emit_str(0, end, p);
        end = utf8_emit_char(0, end, ',');
    }
    size_t length = (size_t)(uintptr_t)end;
    EXPECT_EQ(length, 11u);
    std::string out(length + 1, '#');
    char *cursor = out.data();
    for (const char *p : parts) {
        cursor = utf8_emit_str(1, cursor, p);
        cursor = utf8_emit_char(1, cursor, ',');
    }
    EXPECT_EQ((size_t)(cursor - out.data()), length);
    out.resize(length);
    EXPECT_EQ(out, "one,,three,");
    // A null cursor only measures, even with the write flag set.
    EXPECT_EQ((uintptr_t)utf8_emit_str(1, nullptr, "four"), 4u);

    char buf[8];
    // The returned pointer is at the terminator, ready for the next piece; a null target gives the
    // length instead.
    EXPECT_EQ(utf8_copy_end(buf, "abc"), buf + 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ((uintptr_t)utf8_copy_end(nullptr, "abcd"), 4u);
}

// The result means two things. wildcard_collapse_stars returns how many wildcards are left, so
// a*b?c gives 2 and ?*?* gives 4. The strip functions return 1 when they changed the text and 0
// when they did not.
TEST(WildcardCleanup, StarRunsCollapseAndOuterStarsStrip)
{
    struct Case {
        const char *pattern;
        int (*fn)(char *);
        int result;
        const char *after;
    } const cases[] = {
        {"a**b?c", wildcard_collapse_stars, 2, "a*b?c"},
        {"***", wildcard_collapse_stars, 1, "*"},
        {"", wildcard_collapse_stars, 0, ""},
        {"?*?**", wildcard_collapse_stars, 4, "?*?*"},
        {"*", wildcard_strip_outer_stars, 0, "*"},
        {"*abc*", wildcard_strip_outer_stars, 1, "abc"},
        {"*a*c*", wildcard_strip_outer_stars, 1, "a*c"},
        {"abc*", wildcard_strip_outer_stars, 0, "abc*"},
        {"**", wildcard_strip_outer_stars, 1, ""},
        {"*abc", wildcard_strip_leading_star, 1, "abc"},
        {"abc", wildcard_strip_leading_star, 0, "abc"},
        {"abc*", wildcard_strip_trailing_star, 1, "abc"},
        {"", wildcard_strip_trailing_star, 0, ""},
    };
    for (const Case &c : cases) {
        // The functions edit in place, which a string literal does not allow.
        char buf[16];
        strcpy(buf, c.pattern);
        EXPECT_EQ(c.fn(buf), c.result) << c.pattern;
        EXPECT_STREQ(buf, c.after) << c.pattern;
    }
}

TEST(PathText, NamesFoldersAndExtensions)
{
    EXPECT_STREQ(path_get_name("C:\\a\\b.txt"), "b.txt");
    EXPECT_STREQ(path_get_name("dir/file"), "file");
    EXPECT_STREQ(path_get_name("plain"), "plain");
    // The length leaves out the separator: C:\a is 4 bytes.
    EXPECT_EQ(path_get_parent_length("C:\\a\\b.txt"), 4);
    EXPECT_EQ(path_get_parent_length("plain"), 0);

    const char *folder, *name;
    int32_t folder_len, name_len;
    path_split("C:\\a\\b.txt", &folder, &folder_len, &name, &name_len);
    EXPECT_EQ(std::string(folder, (size_t)folder_len), "C:\\a");
    EXPECT_EQ(std::string(name, (size_t)name_len), "b.txt");
    path_split("b.txt", &folder, &folder_len, &name, &name_len);
    // Without a separator the folder is null with length 0, not a pointer to empty text.
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(folder_len, 0);
    EXPECT_STREQ(name, "b.txt");
    EXPECT_EQ(name_len, 5);
    // Only x/y/z is counted, so the name is one byte long. Null is accepted for an output the
    // caller does not want.
    path_split_counted("x/y/zzz", 5, &folder, &folder_len, nullptr, &name_len);
    EXPECT_EQ(folder_len, 3);
    EXPECT_EQ(name_len, 1);

    struct Case {
        // A dot counts only in the last name, so dir.d gives file no extension. For name. the
        // extension is empty but the form with the dot still returns the dot.
        const char *path, *extension, *dot_extension;
    } const cases[] = {
        {"C:\\dir.d\\file", "", ""}, {"archive.tar.gz", "gz", ".gz"},
        {"name.", "", "."},          {".profile", "profile", ".profile"},
        {"a/b.c/d", "", ""},         {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(path_get_extension(c.path), c.extension) << c.path;
        EXPECT_STREQ(path_get_dot_extension(c.path), c.dot_extension) << c.path;
    }
    const char *trailing = "name.";
    // Pointers are compared, since the result must point into the caller's text even when it is
    // empty.
    EXPECT_EQ(path_get_extension(trailing), trailing + 5) << "the empty text at the end";
    const char *dotted = "a\\b.c.txt";
    // The counted part is a\b.c, with its last dot at index 3. The result still runs on in the
    // full text, so a caller has to stop at its own count.
    EXPECT_EQ(path_get_extension_counted(dotted, 5), dotted + 4) << "only the counted bytes";
    EXPECT_STREQ(path_get_extension_counted("abc", 3), "");
    int32_t ext_len = -1;
    EXPECT_EQ(std::string(path_find_extension_counted("photo.jpeg", 10, &ext_len), 4), "jpeg");
    EXPECT_EQ(ext_len, 4);
    // Not found is a null pointer here, and the length 4 left from the call before is set back to
    // 0.
    EXPECT_EQ(path_find_extension_counted("photo", 5, &ext_len), nullptr);
    EXPECT_EQ(ext_len, 0);
}

TEST(PathText, RootsSeparatorsAndUrls)
{
    struct Case {
        const char *path;
        int32_t root;
    } const roots[] = {
        {"C:\\x", 2},
        {"\\\\srv\\share\\x", 11},
        {"\\\\srv", 5},
        {"\\\\srv\\share", 11},
        {"scheme://server/dir", 15},
        {"mailto:someone", 14},
        {"relative\\path", 0},
        {"", 0},
    };
    for (const Case &c : roots) EXPECT_EQ(path_root_length(c.path), c.root) << c.path;

    EXPECT_EQ(path_is_url("scheme://x"), 1);
    EXPECT_EQ(path_is_url("C:\\x"), 0);
    // The two slashes must follow the colon directly.
    EXPECT_EQ(path_is_url("a:b//c"), 0);
    EXPECT_EQ(path_is_url("no colon"), 0);
    // Seven bytes end just after the second slash; six cut it off.
    EXPECT_EQ(path_is_url_counted("http://x", 7), 1);
    EXPECT_EQ(path_is_url_counted("http://x", 6), 0);
    EXPECT_EQ(path_has_trailing_separator("C:\\"), 1);
    EXPECT_EQ(path_has_trailing_separator("a/"), 1);
    EXPECT_EQ(path_has_trailing_separator(""), 0);
    EXPECT_EQ(path_has_trailing_separator_counted("ab\\c", 3), 1);
    EXPECT_EQ(path_has_trailing_separator_counted("\\", 0), 0);
    EXPECT_EQ(path_is_drive_only("D:"), 1);
    EXPECT_EQ(path_is_drive_only("D:\\"), 0);
    EXPECT_EQ(path_has_scheme_or_drive("http://x"), 1);
    // A separator before the colon means the colon belongs to a name.
    EXPECT_EQ(path_has_scheme_or_drive("dir\\a:b"), 0);
}

TEST(PathText, SeparatorsAndDotStepsNameThePlaceWithoutThem)
{
    struct Case {
        const char *path;
        const char *place;
    } const cases[] = {
        {"C:\\dst\\new.txt\\.", "C:\\dst\\new.txt"},
        {"C:\\dst\\new.txt\\.\\/.\\", "C:\\dst\\new.txt"},
        {"C:\\dst\\new.txt\\zz\\..", "C:\\dst\\new.txt"},
        {"C:\\dst\\a\\b\\..\\.\\c\\..\\..", "C:\\dst"},
        {"C:\\dst2\\\\zz\\..\\.\\new.txt", "C:\\dst2\\new.txt"},
        {"C:\\dst\\\\x\\new.txt", "C:\\dst\\\\x\\new.txt"},
        {"C:\\dst\\..\\..\\..", "C:\\"},
        {"C:\\.", "C:\\"},
        {"C:\\dst\\new.txt.", "C:\\dst\\new.txt."},
        {"C:\\dst\\..x\\", "C:\\dst\\..x"},
        {"\\\\srv\\share\\x\\..\\..", "\\\\srv\\share"},
        {"\\\\?\\C:\\dst\\new.txt\\.\\", "\\\\?\\C:\\dst\\new.txt\\."},
        {"\\\\?\\C:\\", "\\\\?\\C:\\"},
    };
    for (const Case &c : cases) {
        std::string path = c.path;
        // The text is edited inside the string and the new length returned, so the resize cuts off
        // what is left over.
        path.resize((size_t)path_resolve_steps(path.data(), (int32_t)path.size()));
        EXPECT_EQ(std::string(c.place), path) << c.path;
    }
}

TEST(PathText, NamesTheSystemWouldReadAsAnotherFile)
{
    struct Case {
        const char *path;
        int device, stripped;
    } const cases[] = {
        {"C:\\d\\NUL", 1, 0},
        {"C:\\d\\con.txt", 1, 0},
        {"C:\\d\\Com9 .log", 1, 0},
        {"C:\\d\\lpt1\\x.txt", 1, 0},
        {"aux", 1, 0},
        {"C:\\d\\COM0", 0, 0},
        {"C:\\d\\console.txt", 0, 0},
        {"C:\\d\\nul_x", 0, 0},
        {"C:\\d\\old.txt.", 0, 1},
        {"C:\\d\\old.txt ", 0, 1},
        {"C:\\dir.\\x.txt", 0, 1},
        {"C:\\d\\..\\.\\x.txt", 0, 0},
        {"C:\\d\\", 0, 0},
        {"\\\\?\\C:\\d\\x", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.device, path_names_device(c.path)) << c.path;
        EXPECT_EQ(c.stripped, path_has_stripped_name(c.path)) << c.path;
    }
}

TEST(HeapStrings, CopiesBelongToTheCaller)
{
    char *a = utf8_alloc("hello");
    EXPECT_STREQ(a, "hello");
    // The old block is handed over and a takes the result, since the block may have moved.
    a = utf8_realloc_copy_counted(a, "world!", 5);
    EXPECT_STREQ(a, "world");
    mem_free(a);
    // Six bytes are two accented letters of two bytes each, T and the blank, so X stays out. The
    // accented letters are lowered too, not only ASCII.
    char *lower = utf8_alloc_lower_counted("\xC3\x89T\xC3\x89 X", 6);
    EXPECT_STREQ(lower, "\xC3\xA9t\xC3\xA9 ");
    mem_free(lower);
    // On Windows the last character is two 16-bit units, which must join into one UTF-8 sequence
    // of four bytes.
    char *wide = utf8_alloc_from_wchar(L"caf\u00e9 \U0001F600");
    EXPECT_STREQ(wide, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    mem_free(wide);
    for (const char *path : {"C:\\dir\\", "C:\\dir"}) {
        char *stripped = utf8_alloc_path_strip_separator(path);
        EXPECT_STREQ(stripped, "C:\\dir");
        mem_free(stripped);
    }
}

TEST(AddressText, Ipv4AndIpv6TextsNeverFail)
{
    struct V4 {
        const char *text;
        uint8_t bytes[4];
    } const v4[] = {
        {"192.168.1.300", {192, 168, 1, 44}},
        {"10.1", {10, 1, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
    };
    for (const V4 &c : v4) {
        sockaddr_in a;
        // Filled first, so that a family, port or address byte the parser leaves unset does not
        // pass as 0.
        memset(&a, 0xAB, sizeof(a));
        ipv4_parse(c.text, &a);
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(a.sin_port, 0);
        EXPECT_EQ(memcmp(&a.sin_addr, c.bytes, 4), 0) << c.text;
    }
    struct V6 {
        const char *text;
        uint16_t groups[8];
    } const v6[] = {
        {"fe80::1", {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"::", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"[2001:db8::ff00:42:8329]", {0x2001, 0xdb8, 0, 0, 0, 0xff00, 0x42, 0x8329}},
        {"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"12345::", {0x2345, 0, 0, 0, 0, 0, 0, 0}},  // groups wrap at 16 bits
    };
    for (const V6 &c : v6) {
        sockaddr_in6 a;
        memset(&a, 0xAB, sizeof(a));
        ipv6_parse(c.text, &a);
        EXPECT_EQ(a.sin6_family, AF_INET6);
        EXPECT_EQ(a.sin6_port, 0);
        EXPECT_EQ(a.sin6_flowinfo, 0u);
        EXPECT_EQ(a.sin6_scope_id, 0u);
        // The address holds each group with its high byte first: 0xfe and 0x80 join to 0xfe80.
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(a.sin6_addr.s6_addr[2 * i] << 8 | a.sin6_addr.s6_addr[2 * i + 1], c.groups[i])
                << c.text << " group " << i;
    }
}

}  // namespace

}  // namespace parse_test
