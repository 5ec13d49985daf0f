// Date values under fixed facts (the clock, the week's first day, the date order, the two-digit
// year window): keywords, spans, names and numeric forms in UTC and across the daylight-saving
// changes of Berlin; the facts as the user's locale gives them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "query/db_query_date_internal.h"
#include "support/locale_override.h"

namespace db_query_date_test {

namespace {

// FILETIME counts units of 100 nanoseconds, so a millisecond is 10000 of them; the constants below
// use the same unit.
constexpr uint64_t MS = 10000ull;
constexpr uint64_t MINUTE = 600000000ull;
constexpr uint64_t HOUR = 36000000000ull;
constexpr uint64_t DAY = 864000000000ull;
constexpr uint64_t WEEK = 7 * DAY;
// The end of a range that is open upwards, such as last2weeks or the empty text.
constexpr uint64_t MAX = ~0ull - 1;
// One above MAX. It fills both bounds for the word unknown, and it equals 0 - 1 in unsigned
// arithmetic, the end that the year 40000 gets beside a start of 0.
constexpr uint64_t ALL = ~0ull;

// A UTC date and time as FILETIME.
uint64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    st.wMilliseconds = static_cast<WORD>(ms);
    FILETIME ft;
    // Fails the test when an expected date in a table does not exist, instead of comparing with an
    // unset value.
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The weekday is not derived from the date, so the caller must pass the matching one, counted from
// 0 for Sunday. first_weekday counts the same way. An order of 0 reads month/day/year, 1
// day/month/year and 2 year/month/day.
db_query_date_facts facts_at(int year, int month, int day, int weekday, int hour, int minute, int second,
                             int ms, int first_weekday = 0, int order = 0, int max = 2049)
{
    db_query_date_facts f = {};
    f.now.wYear = static_cast<WORD>(year);
    f.now.wMonth = static_cast<WORD>(month);
    f.now.wDay = static_cast<WORD>(day);
    f.now.wDayOfWeek = static_cast<WORD>(weekday);
    f.now.wHour = static_cast<WORD>(hour);
    f.now.wMinute = static_cast<WORD>(minute);
    f.now.wSecond = static_cast<WORD>(second);
    f.now.wMilliseconds = static_cast<WORD>(ms);
    f.first_weekday = first_weekday;
    f.date_order = order;
    f.two_digit_year_max = max;
    return f;
}

// One text with the range it must give. left is the part the parser must not consume, and the last
// three fields replace the facts of the same meaning, so a row names them only when it departs
// from the defaults.
struct Case {
    std::string text;
    uint64_t start;
    uint64_t end;
    const char *left = "";
    int first_weekday = 0;
    int order = 0;
    int max = 2049;
};

void check(const db_query_date_facts &base, const Case &c)
{
    // Works on a copy: the clock comes from the base, but the week start, date order and year
    // window always come from the case, even where the base sets others.
    db_query_date_facts f = base;
    f.first_weekday = c.first_weekday;
    f.date_order = c.order;
    f.two_digit_year_max = c.max;
    const char *cursor = c.text.c_str();
    // Starts from values that no case expects, so a bound the parser fails to write shows up, even
    // where 0 is expected.
    uint64_t range[2] = {1234, 5678};
    _db_query_parse_date_with(&f, &cursor, range, 1);
    // Some texts hold 100000 digits; the failure message needs only their beginning.
    const std::string shown = c.text.substr(0, 40);
    EXPECT_EQ(c.start, range[0]) << shown;
    EXPECT_EQ(c.end, range[1]) << shown;
    EXPECT_STREQ(c.left, cursor) << shown;
}

}  // namespace

// TZ=UTC: local dates are UTC dates.
TEST(QueryDate, ValuesUnderFixedFacts)
{
    // Wednesday 2021-03-31 14:30:15.250.
    const db_query_date_facts facts = facts_at(2021, 3, 31, 3, 14, 30, 15, 250);
    // Counted spans start from this exact moment, not from midnight: last2hours begins at
    // 12:30:15.250. Keywords such as today cover whole calendar days instead.
    const uint64_t now = utc(2021, 3, 31, 14, 30, 15, 250);
    const std::string digits(100000, '9');
    // The compact date uses up eight digits, so 99992 are left over. The string must outlive the
    // table, whose row keeps only a pointer to its characters.
    const std::string digits_after_compact = digits.substr(8);
    // Ends are inclusive, one unit before the next period starts: today ends at April 1 less 1. A
    // range takes the start of its left half and the end of its right one, so jan-mar ends just
    // before April 1. Counted months keep the day or fall back to the month's last: from March 31,
    // last1months gives February 28 and next1months April 30. With a window ending in 2049, 20
    // means 2020 and 60 means 1960; with one ending in 2029, 30 means 1930.
    const Case cases[] = {
        {"today", utc(2021, 3, 31), utc(2021, 4, 1) - 1},
        {"TODAY", utc(2021, 3, 31), utc(2021, 4, 1) - 1},
        {"todayx", utc(2021, 3, 31), utc(2021, 4, 1) - 1, "x"},
        {"yesterday", utc(2021, 3, 30), utc(2021, 3, 31) - 1},
        {"tomorrow", utc(2021, 4, 1), utc(2021, 4, 2) - 1},
        {"unknown", ALL, ALL},
        {"", 0, MAX},
        {"thisweek", utc(2021, 3, 28), utc(2021, 4, 4) - 1},
        {"thisweek", utc(2021, 3, 29), utc(2021, 4, 5) - 1, "", 1},
        {"lastweek", utc(2021, 3, 21), utc(2021, 3, 28) - 1},
        {"lastmonth", utc(2021, 2, 1), utc(2021, 3, 1) - 1},
        {"nextyear", utc(2022, 1, 1), utc(2023, 1, 1) - 1},
        {"last2weeks", now - 2 * WEEK, MAX},
        {"next3days", now, utc(2021, 4, 3, 14, 30, 15, 250)},
        {"last2hours", now - 2 * HOUR, MAX},
        {"last2week", 0, 0, "week"},
        {"last1months", utc(2021, 2, 28, 14, 30, 15, 250), MAX},
        {"next1months", now, utc(2021, 4, 30, 14, 30, 15, 250)},
        {"last1years", utc(2020, 3, 31, 14, 30, 15, 250), MAX},
        {"march", utc(2021, 3, 1), utc(2021, 4, 1) - 1},
        {"nextmar", utc(2022, 3, 1), utc(2022, 4, 1) - 1},
        {"sept", utc(2021, 9, 1), utc(2021, 10, 1) - 1, "t"},
        {"monday", utc(2021, 3, 29), utc(2021, 3, 30) - 1},
        {"lastmonday", utc(2021, 3, 22), utc(2021, 3, 23) - 1},
        {"sunday", utc(2021, 3, 28), utc(2021, 3, 29) - 1},
        {"nextfriday", utc(2021, 4, 9), utc(2021, 4, 10) - 1},
        {"month", utc(2021, 3, 29), utc(2021, 3, 30) - 1, "th"},
        {"week", utc(2000, 1, 1), utc(2001, 1, 1) - 1, "week"},
        {"t\xC3\xB4"
         "day",
         utc(2000, 1, 1), utc(2001, 1, 1) - 1,
         "t\xC3\xB4"
         "day"},
        {"20", utc(2020, 1, 1), utc(2021, 1, 1) - 1},
        {"60", utc(1960, 1, 1), utc(1961, 1, 1) - 1},
        {"30", utc(1930, 1, 1), utc(1931, 1, 1) - 1, "", 0, 0, 2029},
        {"5/2020", utc(2020, 5, 1), utc(2020, 6, 1) - 1},
        {"5/2020", utc(2020, 5, 1), utc(2020, 6, 1) - 1, "", 0, 1},
        {"3/4/2021", utc(2021, 3, 4), utc(2021, 3, 5) - 1},
        {"3/4/2021", utc(2021, 4, 3), utc(2021, 4, 4) - 1, "", 0, 1},
        {"3/4/2021", 0, DAY - 1, "", 0, 2},
        {"1-5-2020", utc(2020, 1, 5), utc(2020, 1, 6) - 1},
        {"1/5/2020/1/6/2020", utc(2020, 1, 5), utc(2020, 1, 6) - 1, "/1/6/2020"},
        {"1/5/2020-3/5/2020", utc(2020, 1, 5), utc(2020, 3, 6) - 1},
        {"2019-2020", utc(2019, 1, 1), utc(2021, 1, 1) - 1},
        {"2020-05", utc(2020, 5, 1), utc(2020, 6, 1) - 1},
        {"2020-", utc(2020, 1, 1), utc(2021, 1, 1) - 1},
        {"2020-13", utc(2020, 1, 1), utc(2014, 1, 1) - 1},
        {"20200501", utc(2020, 5, 1), utc(2020, 5, 2) - 1},
        {"202005", utc(2020, 5, 1), utc(2020, 6, 1) - 1},
        {"20200501t1030", utc(2020, 5, 1, 10, 30), utc(2020, 5, 1, 10, 30) + MINUTE - 1},
        {"2020-05-01T10:30:15.250", utc(2020, 5, 1, 10, 30, 15, 250),
         utc(2020, 5, 1, 10, 30, 15, 250) + MS - 1},
        {"2020-05-01T10:30:15.5", utc(2020, 5, 1, 10, 30, 15, 5), utc(2020, 5, 1, 10, 30, 15, 5) + MS - 1},
        {"2020-05-01/2020-05-03", utc(2020, 5, 1), utc(2020, 5, 4) - 1},
        {"2020-01-01..2020-03-31", utc(2020, 1, 1), utc(2020, 4, 1) - 1},
        {"2020-02-30", 0, DAY - 1},
        {"jan-mar", utc(2021, 1, 1), utc(2021, 4, 1) - 1},
        {"yesterday..today", utc(2021, 3, 30), utc(2021, 4, 1) - 1},
        {"40000", 0, ALL},
        {"lastfoo", 0, 0, "foo"},
        // Fields stay wide until checked: none of these wraps into a valid date.
        {"2020-05-01T" + digits, 0, HOUR - 1},
        {"2020-05-01T10:" + digits, 0, MINUTE - 1},
        // The upper half is a compact date of the first eight digits, 9999-99-99, which does not exist.
        {"2020-" + digits, utc(2020, 1, 1), DAY - 1, digits_after_compact.c_str()},
        {"1/65537/2021t10", 0, HOUR - 1, "", 0, 1},
        {"13/1/2021t10", 0, HOUR - 1},
        {"last" + digits + "months", 0, MAX},
        {"next" + digits + "years", now, 0},
        {"1/13/2021", utc(2022, 1, 1), utc(2022, 1, 2) - 1, "", 0, 1},
        {"1/1/67556", 0, DAY - 1},
    };
    // The leftovers show that names match as prefixes: todayx leaves x, sept is read as sep, and
    // month is read as mon, Monday, leaving th. A counted unit must be plural, so last2week stops
    // before week and yields 0 for both bounds.
    for (const Case &c : cases) check(facts, c);
}

// One snapshot of facts for both halves of a range, read once through the seam.
TEST(QueryDate, TheSeamServesEveryValueOfACall)
{
    const db_query_date_facts facts = facts_at(2021, 3, 31, 3, 14, 30, 15, 250);
    // The override is a global pointer to a local object. It must be cleared before this test
    // returns, or later tests would read facts that no longer exist.
    _db_query_date_facts_override = &facts;
    const char *text = "yesterday..tomorrow";
    uint64_t range[2];
    _db_query_parse_date(&text, range, 1);
    _db_query_date_facts_override = nullptr;
    EXPECT_EQ(utc(2021, 3, 30), range[0]);
    EXPECT_EQ(utc(2021, 4, 2) - 1, range[1]);
    // The arguments are day, month, year. Month 13 of 2020 carries over into January 2021, whereas
    // February 30 below is not carried into March but gives 0.
    EXPECT_EQ(utc(2021, 1, 1), _db_query_date_to_filetime(1, 13, 2020));
    EXPECT_EQ(0u, _db_query_date_to_filetime(30, 2, 2021));
    uint16_t year = 2021, month = 1;
    // The third argument is the month number itself, not an offset from the second. 0 stands for
    // December of the year before and -11 for January of that year, so 2021 becomes 2020.
    _db_query_normalize_month(&year, &month, -11);
    EXPECT_EQ(2020, year);
    EXPECT_EQ(1, month);
    // Starts from the year 2020 left by the call above, hence December 2019.
    _db_query_normalize_month(&year, &month, 0);
    EXPECT_EQ(2019, year);
    EXPECT_EQ(12, month);
}

// TZ=Europe/Berlin (its own CTest entry): a calendar day runs from local midnight to the next,
// 23 or 25 hours on the days the clocks change.
TEST(QueryDateBerlinIsolated, CalendarDaysFollowTheClockChanges)
{
    // Each row brings its own clock, since the two changes and the month spans need different
    // days.
    struct Row {
        db_query_date_facts facts;
        Case c;
    };
    // A Sunday, the day summer time ends. Local midnight is 22:00 UTC before the change and 23:00
    // UTC after it, so today runs from October 30 22:00 to October 31 23:00, 25 hours.
    const db_query_date_facts autumn = facts_at(2021, 10, 31, 0, 12, 0, 0, 0);
    // The Monday after summer time began, so yesterday is the short day: from March 27 23:00 UTC
    // to March 28 22:00 UTC, 23 hours.
    const db_query_date_facts spring = facts_at(2021, 3, 29, 1, 12, 0, 0, 0);
    // Noon is 10:00 UTC here. Month spans keep the local time of day, so last1months starts at
    // noon of February 28, which is 11:00 UTC in winter time.
    const db_query_date_facts march_end = facts_at(2021, 3, 31, 3, 12, 0, 0, 0);
    // The autumn rows start the week on Monday, so thisweek ends with the long Sunday and lasts
    // 169 hours. Hour spans ignore the clock change: noon is 11:00 UTC, and two hours before it is
    // 9:00 UTC.
    const Row rows[] = {
        {autumn, {"today", utc(2021, 10, 30, 22), utc(2021, 10, 31, 23) - 1, "", 1}},
        {autumn, {"2021-10-31", utc(2021, 10, 30, 22), utc(2021, 10, 31, 23) - 1, "", 1}},
        {autumn, {"tomorrow", utc(2021, 10, 31, 23), utc(2021, 11, 1, 23) - 1, "", 1}},
        {autumn, {"thisweek", utc(2021, 10, 24, 22), utc(2021, 10, 31, 23) - 1, "", 1}},
        {autumn, {"last2hours", utc(2021, 10, 31, 9), MAX, "", 1}},
        {spring, {"yesterday", utc(2021, 3, 27, 23), utc(2021, 3, 28, 22) - 1}},
        {spring, {"2021-03-28", utc(2021, 3, 27, 23), utc(2021, 3, 28, 22) - 1}},
        {march_end, {"last1months", utc(2021, 2, 28, 11), MAX}},
        {march_end, {"next1months", utc(2021, 3, 31, 10), utc(2021, 4, 30, 10)}},
    };
    for (const Row &r : rows) check(r.facts, r.c);
}

// The facts as the user's locale gives them, and a date read with them.
TEST(QueryDateUserLocale, FactsFollowTheUserLocale)
{
    struct Row {
        const wchar_t *format;
        const wchar_t *first_day;
        int order;
        int first_weekday;
        uint64_t march_or_april;
    };
    // Windows numbers the first day of the week from 0 for Monday to 6 for Sunday, while the facts
    // count from 0 for Sunday. So "0" must become 1 and "6" must become 0.
    const Row rows[] = {
        {L"d.M.yyyy", L"0", 1, 1, utc(2021, 4, 3)},
        {L"M/d/yyyy", L"6", 0, 0, utc(2021, 3, 4)},
    };
    for (const Row &r : rows) {
        LocaleOverride locale;
        ASSERT_TRUE(locale.set(LOCALE_SSHORTDATE, r.format));
        ASSERT_TRUE(locale.set(LOCALE_IFIRSTDAYOFWEEK, r.first_day));
        db_query_date_facts facts;
        _db_query_date_facts_read(&facts);
        EXPECT_EQ(r.order, facts.date_order) << r.order;
        EXPECT_EQ(r.first_weekday, facts.first_weekday) << r.order;
        // The loop does not override this setting, so the expectation relies on the user's
        // calendar window ending in 2049.
        EXPECT_EQ(2049, facts.two_digit_year_max) << r.order;
        const char *text = "3/4/2021";
        uint64_t range[2];
        // No override is set here, so the parser itself must pick up the locale: 3/4/2021 is April
        // 3 with the day first and March 4 with the month first.
        _db_query_parse_date(&text, range, 1);
        EXPECT_EQ(r.march_or_april, range[0]) << r.order;
        // The call above moved the pointer past the date, so it is set anew for the next text.
        text = "thisweek";
        _db_query_parse_date(&text, range, 1);
        SYSTEMTIME start;
        FILETIME ft = {static_cast<DWORD>(range[0]), static_cast<DWORD>(range[0] >> 32)};
        FileTimeToSystemTime(&ft, &start);
        // The weekday is taken from the UTC time, so it matches only where local midnight falls on
        // the same UTC day, as it does with the zone set to UTC.
        EXPECT_EQ(r.first_weekday, start.wDayOfWeek) << r.order;
    }
}

}  // namespace db_query_date_test
