/*
 * Checks the formatters that turn sizes, numbers, dates, window titles and right-to-left text into
 * display strings, mostly by running tables of cases into a fresh buffer and comparing the result.
 * The formatters take part of their input from process-wide state: the UI string table, format
 * settings, the instance name, the interface direction and the user locale. Scoped helpers, or a
 * manual save and restore, change that state around the calls, so it has to be in place before a
 * formatter runs. One test starts a child process, so that running out of stack there shows up as
 * a failed exit code.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/display_format.h"
#include "base/ui_text.h"
#include "os/os_settings.h"
#include "support/harness.h"
#include "support/locale_override.h"
#include "support/test_buf.h"

namespace display_format_test {

// Suites named *UserLocale read or change the user locale's formats, which every process of the
// run shares through the prefix's registry: CTest runs them one at a time.

namespace {

using Buf = TestBuf;

using WBuf = TestWBuf;

// The English texts of the UI strings these formatters use, as the string table holds them.
class EnglishTexts {
public:
    EnglishTexts()
    {
        // The highest id used is 1638, so 1639 slots make it a valid index; slots without an entry
        // below stay null.
        texts_.assign(1639, nullptr);
        const std::pair<int, const char *> entries[] = {
            {0, "Corvenlake"},     {114, "KB"},
            {437, "MB"},           {438, "GB"},
            {1260, "TB"},          {1261, "PB"},
            {1171, "bytes"},       {1629, "%S %S"},
            {1638, "%S %S"},       {557, "$s?{$s - }$t$i?{ ($i)}"},
            {558, "$t$i?{ ($i)}"}, {1079, "$s?{$s - }$t"},
        };
        for (const auto &e : entries) texts_[size_t(e.first)] = e.second;
        ui_text_set_table(texts_.data(), int(texts_.size()));
    }
    // Detaches the table before the vector behind it is destroyed, so the global table is not left
    // pointing at freed memory.
    ~EnglishTexts() { ui_text_set_table(nullptr, 0); }
    // A translation that words an entry differently.
    void set(int id, const char *text) { texts_[size_t(id)] = text; }

private:
    std::vector<const char *> texts_;
};

// Sets text settings and byte settings for a scope, restoring them after.
struct TextSetting {
    // The setting is a writable char pointer, so it is aimed at this object's own copy of the
    // value. That copy lives until after the destructor body has put the old pointer back. Nested
    // guards on one setting must end in reverse order, as scopes do.
    TextSetting(char *&setting, const char *value) : setting_(setting), saved_(setting), value_(value)
    {
        setting_ = value_.data();
    }
    ~TextSetting() { setting_ = saved_; }
    char *&setting_;
    char *saved_;
    std::string value_;
};

struct ByteSetting {
    ByteSetting(uint8_t &setting, uint8_t value) : setting_(setting), saved_(setting) { setting_ = value; }
    ~ByteSetting() { setting_ = saved_; }
    uint8_t &setting_;
    uint8_t saved_;
};

// 2020-01-02 14:05:09.042 UTC (the run is pinned to TZ=UTC and en-US).
constexpr uint64_t FILETIME_2020 = 132224475090420000ull;

std::string utf8_of(const std::wstring &w)
{
    return to_utf8(w);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbers and sizes

TEST(DisplayUserLocale, SizesInEveryMode)
{
    EnglishTexts texts;
    const uint64_t all_ones = UINT64_MAX;
    struct Case {
        int mode;
        uint64_t size;
        const char *expected;
    };
    // Mode 0 shows about three digits and cuts off the rest: 10239 / 1024 is 9.999 and gives 9.99.
    // It changes unit at 1000, not 1024, so 1024000 bytes, exactly 1000 KB, becomes 0.97 MB. PB is
    // the last unit and just grows. Modes 2, 3 and 4 round up to whole KB, MB and GB, so 1025
    // bytes are 2 KB; for the largest size, adding 1023 before dividing would overflow. Mode 5 is
    // expected to act like mode 0. UINT64_MAX means no size and gives an empty text.
    const Case cases[] = {
        {0, 0, "0 bytes"},
        {0, 999, "999 bytes"},
        {0, 1000, "0.97 KB"},
        {0, 1536, "1.50 KB"},
        {0, 10239, "9.99 KB"},
        {0, 10240, "10.0 KB"},
        {0, 20000, "19.5 KB"},
        {0, 102400, "100 KB"},
        {0, 500000, "488 KB"},
        {0, 1023999, "999 KB"},
        {0, 1024000, "0.97 MB"},
        {0, 1048576, "1.00 MB"},
        {0, 1024000ull << 10, "0.97 GB"},
        {0, 5ull << 40, "5.00 TB"},
        {0, 1000ull << 50, "1000 PB"},
        {0, all_ones / 100, "163 PB"},
        {0, all_ones - 1, "16383 PB"},
        {5, 1536, "1.50 KB"},
        {1, 1234567, "1,234,567"},
        {1, 1ull << 63, "9,223,372,036,854,775,808"},
        {2, 0, "0 KB"},
        {2, 1, "1 KB"},
        {2, 1025, "2 KB"},
        {2, 1234567, "1,206 KB"},
        {2, all_ones - 1, "18,014,398,509,481,984 KB"},
        {3, 1, "1 MB"},
        {3, 3ull << 20, "3 MB"},
        {4, (1ull << 30) + 1, "2 GB"},
        {0, all_ones, ""},
        {1, all_ones, ""},
        {2, all_ones, ""},
        {3, all_ones, ""},
        {4, all_ones, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.size));
        Buf b;
        // The old text proves that the formatter replaces the content, and that an unknown size
        // clears it instead of leaving it standing.
        utf8_buf_copy_utf8(&b.b, "previous");
        utf8_buf_format_size(&b.b, c.mode, c.size);
        EXPECT_EQ(c.expected, b.str());
    }
}

TEST(DisplayUserLocale, NumbersFollowTheUsersGroupingPicture)
{
    EnglishTexts texts;
    LocaleOverride locale;
    struct Case {
        const wchar_t *grouping;
        const wchar_t *separator;
        int64_t value;
        const char *expected;
    };
    // In a grouping picture a final 0 repeats the group before it: "3;2;0" takes three digits,
    // then twos, giving 12,34,567. Without the 0, "3" splits off a single group and leaves 1234
    // whole. Negative values appear in parentheses. INT64_MIN is included because its magnitude,
    // 9223372036854775808, does not fit in int64_t, so a plain negation would overflow.
    const Case cases[] = {
        {L"3;0", L",", 1234567, "1,234,567"},
        {L"3;2;0", L",", 1234567, "12,34,567"},
        {L"3", L",", 1234567, "1234,567"},
        {L"3;0", L",", -1234, "(1,234)"},
        {L"3;0", L"'", 1234567, "1'234'567"},
        {L"3;0", L",", 0, "0"},
        {L"3;0", L",", INT64_MIN, "(9,223,372,036,854,775,808)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(utf8_of(c.grouping) + " " + std::to_string(c.value));
        ASSERT_TRUE(locale.set(LOCALE_SGROUPING, c.grouping));
        ASSERT_TRUE(locale.set(LOCALE_STHOUSAND, c.separator));
        Buf b;
        utf8_buf_format_number(&b.b, c.value);
        EXPECT_EQ(c.expected, b.str());
    }
    // The size texts take the decimal separator from the locale too.
    ASSERT_TRUE(locale.set(LOCALE_SDECIMAL, L","));
    ASSERT_TRUE(locale.set(LOCALE_STHOUSAND, L"."));
    ASSERT_TRUE(locale.set(LOCALE_SGROUPING, L"3;0"));
    Buf b;
    utf8_buf_format_size(&b.b, 0, 1000);
    EXPECT_EQ("0,97 KB", b.str());
    // Rounded up, 1234567 bytes are 1206 KB; the dot here is the thousands separator set above,
    // not a decimal point.
    utf8_buf_format_size(&b.b, 2, 1234567);
    EXPECT_EQ("1.206 KB", b.str());
    Buf info;
    utf8_buf_get_locale_info(&info.b, LOCALE_USER_DEFAULT, LOCALE_SDECIMAL);
    EXPECT_EQ(",", info.str());
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TEST(DisplayUserLocale, DatesWithPicturesMillisecondsAndOrder)
{
    EnglishTexts texts;
    struct Case {
        const char *what;
        const char *date_picture;
        const char *time_picture;
        uint8_t order;
        int rtl;
        const char *expected;
    };
    // An empty picture falls back to the locale's own format. Order 0 follows the direction
    // argument, 1 puts the date first and 2 the time first, so the last two rows pass the
    // direction that would give the opposite order. The milliseconds keep their leading zero: 42
    // ms is 042.
    const Case cases[] = {
        {"short date, hours and minutes", "", "", 0, 0, "1/2/2020 2:05 PM"},
        {"milliseconds", "", "HH:mm:ss.SSS", 0, 0, "1/2/2020 14:05:09.042"},
        {"milliseconds alone", "", "SSS", 0, 0, "1/2/2020 042"},
        {"custom date", "yyyy-MM-dd", "HH:mm", 0, 0, "2020-01-02 14:05"},
        {"right to left puts the time first", "", "", 0, 1, "2:05 PM 1/2/2020"},
        {"date first whatever the direction", "", "", 1, 1, "1/2/2020 2:05 PM"},
        {"time first whatever the direction", "", "", 2, 0, "2:05 PM 1/2/2020"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The guards live for one iteration, so each case starts from the settings that were in
        // force before the loop.
        TextSetting date(date_format, c.date_picture);
        TextSetting time(time_format, c.time_picture);
        ByteSetting order(date_time_order, c.order);
        Buf b;
        utf8_buf_format_filetime(&b.b, FILETIME_2020, c.rtl);
        EXPECT_EQ(c.expected, b.str());
    }
    // A translation may word the order its own way.
    texts.set(1638, "%S (%S)");
    Buf b;
    // Direction 1 puts the time first and so selects entry 1638, where the first %S is the time
    // and the second the date.
    utf8_buf_format_filetime(&b.b, FILETIME_2020, 1);
    EXPECT_EQ("2:05 PM (1/2/2020)", b.str());
}

TEST(DisplayUserLocale, NotAvailableDateIsEmptyInEveryForm)
{
    EnglishTexts texts;
    for (uint8_t order : {0, 1, 2}) {
        ByteSetting o(date_time_order, order);
        Buf b;
        // Filled again before each call, since an empty result is only telling if the buffer held
        // something.
        utf8_buf_copy_utf8(&b.b, "previous");
        utf8_buf_format_filetime(&b.b, UINT64_MAX, 0);
        EXPECT_EQ("", b.str());
        utf8_buf_copy_utf8(&b.b, "previous");
        utf8_buf_format_filetime_iso(&b.b, UINT64_MAX);
        EXPECT_EQ("", b.str());
    }
    Buf iso;
    // The ISO form stops at whole seconds: the 42 ms of the constant are dropped.
    utf8_buf_format_filetime_iso(&iso.b, FILETIME_2020);
    EXPECT_EQ("2020-01-02 14:05:09", iso.str());
}

TEST(DisplayUserLocale, HourListOfTheSchedulingPages)
{
    struct Case {
        int minutes;
        const char *expected;
    };
    // Minutes count from midnight: 750 is 12 * 60 + 30, hence 12:30 PM, and 0 is 12:00 AM on the
    // twelve-hour clock.
    const Case cases[] = {{0, "12:00 AM"}, {60, "1:00 AM"}, {750, "12:30 PM"}, {1380, "11:00 PM"}};
    for (const Case &c : cases) {
        Buf b;
        EXPECT_EQ(1, utf8_buf_format_minutes_time(&b.b, c.minutes));
        EXPECT_EQ(c.expected, b.str());
    }
}

// Run by its own CTest entry under TZ=Europe/Zurich: east of UTC the "not available" value must
// still give an empty text instead of a date in 1601.
TEST(DisplayZurichIsolated, NotAvailableDateIsEmptyEastOfUtc)
{
    EnglishTexts texts;
    Buf b;
    // An ordinary date first proves that the one-hour offset is in effect; under UTC the checks
    // below would pass without testing anything. Adding that hour, 36000000000 ticks of 100 ns, to
    // UINT64_MAX would wrap to 35999999999, a time just under an hour into 1601.
    utf8_buf_format_filetime_iso(&b.b, 132223968000000000ull);  // 2020-01-02 00:00 UTC
    ASSERT_EQ("2020-01-02 01:00:00", b.str());
    utf8_buf_format_filetime(&b.b, UINT64_MAX, 0);
    EXPECT_EQ("", b.str());
    utf8_buf_format_filetime_iso(&b.b, UINT64_MAX);
    EXPECT_EQ("", b.str());
}

// ---------------------------------------------------------------------------------------------
// Texts that do not depend on the locale

TEST(DisplayText, VersionAttributesAndMenuTexts)
{
    Buf b;
    utf8_buf_format_version(&b.b);
    EXPECT_EQ("1.4.1.895 (x64)", b.str());
    utf8_buf_format_version_number(&b.b);
    EXPECT_EQ("1.4.1.895", b.str());
    utf8_buf_format_attributes(&b.b, 0x21);
    EXPECT_EQ("RA", b.str());
    // Letters come in ascending bit order. These 15 bits give 14 letters because 0x8 has none; the
    // next check pairs it with 0x8000, which has none either, and expects an empty text.
    utf8_buf_format_attributes(&b.b, 0x7FFF);
    EXPECT_EQ("RHSDAVNTPLCOIE", b.str());
    utf8_buf_format_attributes(&b.b, 0x8008);
    EXPECT_EQ("", b.str());

    for (uint8_t escape : {1, 0}) {
        ByteSetting amp(menu_escape_amp, escape);
        // A tab becomes a space, since menus use it to set off the shortcut column. With the
        // setting on, each ampersand is doubled so that the menu shows it instead of underlining
        // the next character. The returned pointer is the end of the text, where a caller can go
        // on writing.
        char *end = utf8_buf_copy_menu_text(&b.b, "a\tb&c&");
        EXPECT_EQ(escape ? "a b&&c&&" : "a b&c&", b.str());
        EXPECT_EQ(b.b.buf + b.b.len, end);
    }
}

TEST(DisplayText, TitleFormats)
{
    EnglishTexts texts;
    struct Case {
        const char *format;
        const char *search;
        const char *instance;
        const char *expected;
    };
    // A condition holds when its variable is not empty: $s is the search, $i the instance name, $t
    // the title and $v the version; an unknown one such as $x counts as empty and takes the else
    // group. A dollar sign makes the next dollar or brace literal. A syntax error ends the output
    // but keeps what was already written, so "a$s?{b}:c" gives "ab".
    const Case cases[] = {
        {"$s?{$s - }$t$i?{ ($i)}", "report", "", "report - Corvenlake"},
        {"$s?{$s - }$t$i?{ ($i)}", nullptr, "work", "Corvenlake (work)"},
        {"$t$i?{ ($i)}", nullptr, "", "Corvenlake"},
        {"$s?{$s - }$t", "/docs/", "", "/docs/ - Corvenlake"},
        {"$x?{a}:{b}", "s", "", "b"},
        {"$s?{a}:{b}", "s", "", "a"},
        {"$$5", nullptr, "", "$5"},
        {"${x$}", nullptr, "", "{x}"},
        {"$s?{", "report", "", ""},
        {"x$s?{", "report", "", "x"},
        {"a$s?b", "report", "", "a"},
        {"a$s?{b}:c", "report", "", "ab"},
        {"a}b", nullptr, "", "a}b"},
        {"$v", nullptr, "", "1.4.1.895 (x64)"},
        {"$s?{$s?{nested}}", "x", "", "nested"},
        // A lone '$' at the end outputs nothing, also inside a group, which then is unclosed.
        {"abc$", nullptr, "", "abc"},
        {"a$s?{b$", "report", "", "ab"},
        {"", nullptr, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // The global needs a writable pointer, so the name gets its own string. It is put back
        // right after the call, before that string goes out of scope.
        std::string name = c.instance;
        char *saved = instance_name;
        instance_name = name.data();
        Buf b;
        int32_t n = utf8_buf_format_title(&b.b, c.search, c.format);
        instance_name = saved;
        EXPECT_EQ(c.expected, b.str());
        EXPECT_EQ(int32_t(strlen(c.expected)), n);
        EXPECT_EQ(0, b.b.buf[n]);
    }
}

namespace {

// levels groups inside one another, each after an "a"; closed: the groups end and a "z" follows.
// Each group's condition ("$$", the text "$") is never empty, so every "a" shows.
std::string nested_title_format(int levels, bool closed)
{
    // Two closed levels give "a$$?{a$$?{}}z", which expands to "aaz".
    std::string format;
    for (int i = 0; i < levels; i++) format += "a$$?{";
    if (closed) format += std::string((size_t)levels, '}') + "z";
    return format;
}

}  // namespace

// A deep format comes from the ini file as easily as a flat one: expanding it must not run out
// of stack (the process would die at each start, with the tray tip and the HTTP title).
TEST_CHILD(title_format_deep_nesting)
{
    // Each level is five characters, so the larger format is 500000 long. The groups stay
    // unclosed, and the printed length tells how many levels were expanded.
    for (int levels : {20000, 100000}) {
        Buf b;
        int32_t n = utf8_buf_format_title(&b.b, nullptr, nested_title_format(levels, false).c_str());
        printf("%d:%d ", levels, (int)n);
    }
    return 0;
}

TEST(DisplayText, TitleFormatsNestedPastTheBoundStopAsASyntaxError)
{
    RunOptions options;
    options.stdout_mode = ChildStdout::file;
    RunResult r = run_child("title_format_deep_nesting", options);
    EXPECT_EQ(0u, r.exit_code);
    // 64 groups deep at most: the "a" before the 65th group is the last text.
    EXPECT_EQ("20000:65 100000:65 ", r.out);
    struct Case {
        int levels;
        std::string expected;
    };
    // At 64 levels the closing braces are read and the "z" appears. At 65 the output stops at the
    // last opening, after 65 letters, and the "z" is never reached.
    const Case cases[] = {
        {63, std::string(63, 'a') + "z"},
        {64, std::string(64, 'a') + "z"},
        {65, std::string(65, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.levels);
        Buf b;
        int32_t n = utf8_buf_format_title(&b.b, nullptr, nested_title_format(c.levels, true).c_str());
        EXPECT_EQ(c.expected, b.str());
        EXPECT_EQ((int32_t)c.expected.size(), n);
    }
}

TEST(DisplayText, RightToLeftRangesAndMarks)
{
    struct Case {
        wchar_t unit;
        int rtl;
    };
    // Most values sit in pairs on either side of a range edge, such as 05F4 and 05F5 or FEFC and
    // FEFD, so a bound moved by one shows up. The directional marks are told apart too: 200E is
    // left-to-right, 200F right-to-left.
    const Case cases[] = {
        {0x05BD, 0}, {0x05BE, 1}, {0x05BF, 0}, {0x05C0, 1}, {0x05D0, 1}, {0x05F4, 1},
        {0x05F5, 0}, {0x200E, 0}, {0x200F, 1}, {0x202B, 1}, {0x202E, 1}, {0xFB1D, 1},
        {0xFB1E, 0}, {0xFEFC, 1}, {0xFEFD, 0}, {L'a', 0},   {0, 0},      {0xFFFF, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rtl, wchar_is_rtl(c.unit)) << std::hex << int(c.unit);

    EXPECT_EQ(0, utf8_has_rtl("plain"));
    EXPECT_EQ(1, utf8_has_rtl("a\xD7\x90"));  // U+05D0
    EXPECT_EQ(0, utf8_has_rtl(""));

    WBuf path;
    wchar_buf_copy_utf8(&path.b, "C:\\a\\b");
    // Each path component is enclosed in U+202A and U+202C while the backslashes stay outside, so
    // a right-to-left name cannot reorder its neighbours. One U+200F closes the whole path.
    wchar_buf_bidi_wrap_path(&path.b);
    EXPECT_EQ(std::wstring(L"\u202AC:\u202C\\\u202Aa\u202C\\\u202Ab\u202C\u200F"), path.str());
    Buf upath;
    utf8_buf_copy_utf8(&upath.b, "C:\\a\\b");
    utf8_buf_bidi_wrap_path(&upath.b);
    EXPECT_EQ(to_utf8(L"\u202AC:\u202C\\\u202Aa\u202C\\\u202Ab\u202C\u200F"), upath.str());

    Buf b;
    utf8_buf_copy_utf8(&b.b, "x ");
    // The marks go around the appended text alone; "x " stays in front of them. The wrap and
    // override calls below enclose the whole buffer instead, the latter with U+202D, which forces
    // the direction even on right-to-left letters.
    utf8_buf_cat_bidi_ltr(&b.b, "ltr");
    EXPECT_EQ("x " + to_utf8(L"\u202A\u200Eltr\u202C\u200F"), b.str());
    utf8_buf_copy_utf8(&b.b, "wrap");
    utf8_buf_bidi_wrap_ltr(&b.b);
    EXPECT_EQ(to_utf8(L"\u202A\u200Ewrap\u202C\u200F"), b.str());
    utf8_buf_copy_utf8(&b.b, "over");
    utf8_buf_bidi_override_ltr(&b.b);
    EXPECT_EQ(to_utf8(L"\u202Dover\u202C\u200F"), b.str());
}

TEST(DisplayText, ControlTextsAreWrappedOnlyInARightToLeftInterface)
{
    uint8_t saved = ui_text_rtl;
    struct Case {
        uint8_t rtl;
        const char *text;
        std::wstring expected;
    };
    // Wrapping needs a right-to-left interface and a text without right-to-left characters, so the
    // Hebrew row stays as it is. An empty text has none either and still gets its four marks.
    const Case cases[] = {
        {0, "C:\\x", L"C:\\x"},
        {1, "C:\\x", L"\u202A\u200EC:\\x\u202C\u200F"},
        {1, "\xD7\x90 hebrew", L"\u05D0 hebrew"},
        {1, "", L"\u202A\u200E\u202C\u200F"},
    };
    for (const Case &c : cases) {
        ui_text_rtl = c.rtl;
        WBuf w;
        wchar_buf_copy_utf8_bidi(&w.b, c.text);
        EXPECT_EQ(c.expected, w.str()) << c.text;
        EXPECT_EQ(0, w.b.buf[w.b.len]);
    }
    // Reached even after a mismatch, because EXPECT checks do not leave the function; an ASSERT in
    // the loop could skip this and leak the direction into later tests.
    ui_text_rtl = saved;
}

}  // namespace display_format_test
