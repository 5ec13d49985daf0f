// Date values (keywords, relative spans, month and weekday names, numeric dates in the locale's
// order) and the date terms that compile them into range ops or date comparisons.
#include <cstring>

#include "base/parse.h"
#include "db/db_internal.h"
#include "os/os_file.h"
#include "query/db_query.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_date_internal.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "query/db_query_value.h"

// Null selects the live clock and locale. The pointer is looked at again on each
// _db_query_parse_date call, so setting it takes effect with the next value parsed.
const db_query_date_facts *_db_query_date_facts_override = nullptr;

namespace {

// All lengths are in FILETIME ticks of 100 ns: 10,000 ticks make one millisecond.
constexpr uint64_t MS = 10000ull;
constexpr uint64_t SECOND = 1000 * MS;
constexpr uint64_t MINUTE = 60 * SECOND;
constexpr uint64_t HOUR = 60 * MINUTE;
constexpr uint64_t DAY = 24 * HOUR;
constexpr uint64_t WEEK = 7 * DAY;
// An unknown date is the all-ones value. DATE_MAX stops one below it, so a range left open at the
// top does not take in records whose date is unknown.
constexpr uint64_t DATE_UNKNOWN = ~0ull;
constexpr uint64_t DATE_MAX = ~0ull - 1;
// The last year a Windows SYSTEMTIME may hold when it is converted to a FILETIME.
constexpr int64_t LAST_YEAR = 30827;

// A local date and time whose fields stay 64-bit until the conversion checks them, so that an
// overlong field fails instead of wrapping into a valid one.
struct local_time {
    int64_t year, month, day, hour, minute, second, ms;
};

bool _is_leap(int64_t year)
{
    // Century years count just when 400 divides them: 2000 is a leap year, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t _days_in_month(int64_t year, int64_t month)
{
    static const int8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, since it indexes the table; callers check or normalise it
    // first.
    return month == 2 && _is_leap(year) ? 29 : days[month - 1];
}

// 0 when a field is out of its range or the day does not exist.
uint64_t _to_utc(const local_time &t)
{
    // The month test has to stand before the day test, which indexes a table by month. The whole
    // check precedes the casts to WORD, where a month of 65537 would otherwise turn into 1.
    if (t.year < 1601 || t.year > LAST_YEAR || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > _days_in_month(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59 || t.ms < 0 || t.ms > 999)
        return 0;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    st.wMilliseconds = static_cast<WORD>(t.ms);
    return os_local_time_to_filetime(&st);
}

// Floored month normalisation on 64-bit fields.
void _normalize(int64_t *year, int64_t *month)
{
    // Works on a zero-based month. Month 14 gives q = 1, r = 1: February of the next year. Month 0
    // gives -1, whose remainder is negative in C++, so r becomes 11 and q -1: December of the year
    // before.
    int64_t m = *month - 1;
    int64_t q = m / 12, r = m % 12;
    if (r < 0) {
        r += 12;
        q--;
    }
    *year += q;
    *month = r + 1;
}

uint64_t _month_start(int64_t year, int64_t month)
{
    // Takes months outside 1 to 12, which lets callers ask for month + 1 in December or month - 1
    // in January.
    _normalize(&year, &month);
    return _to_utc({year, month, 1, 0, 0, 0, 0});
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t _days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // Counts years from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // March to July have 153 days, a pattern that repeats every five months, so this gives the
    // days before a month. 1 March is day 0 and 1 January is (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01.
    // For 1 January 1970: era 4, yoe 369, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void _civil_from_days(int64_t z, int64_t *y, int64_t *m, int64_t *d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The three terms also keep the last day of an
    // era in year 399: for doe 146096 it is 145999 / 365 = 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The inverse of the month formula in _days_from_civil; mp is 0 for March and 11 for February,
    // and the last line below moves January and February back into the following civil year.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// The UTC value of local midnight n calendar days after the local date: a plain day count on the
// date, so a day the clocks change on keeps its 23 or 25 hours.
uint64_t _day_start(int64_t year, int64_t month, int64_t day, int64_t n)
{
    int64_t y, m, d;
    // Going through the day number carries over month and year ends: 31 January plus 1 comes back
    // as 1 February.
    _civil_from_days(_days_from_civil(year, month, day) + n, &y, &m, &d);
    return _to_utc({y, m, d, 0, 0, 0, 0});
}

// A range of whole calendar days from the local date.
void _days(const SYSTEMTIME &today, int64_t first, int64_t count, uint64_t range[2])
{
    range[0] = _day_start(today.wYear, today.wMonth, today.wDay, first);
    // The end is the last tick before the day after the span. Yesterday is first = -1, count = 1:
    // from yesterday's midnight to one tick before today's. Taking the next midnight, not adding
    // DAY, is what keeps a 23-hour day right.
    range[1] = _day_start(today.wYear, today.wMonth, today.wDay, first + count) - 1;
}

// A typed day (a day that does not exist gives 0, and the range then starts at 0).
void _typed_day(local_time t, uint64_t range[2])
{
    // Normalised here so that the start and the following midnight are computed from the same
    // month; month 13 of 2023 is read as January 2024.
    int64_t year = t.year, month = t.month;
    _normalize(&year, &month);
    range[0] = _to_utc({year, month, t.day, 0, 0, 0, 0});
    // For a day such as 30 February the end is set to DAY - 1, because _day_start would roll the
    // missing day over into March and stretch the range from 0 up to there.
    range[1] = range[0] ? _day_start(year, month, t.day, 1) - 1 : DAY - 1;
}

local_time _now_fields(const SYSTEMTIME &now)
{
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// Months and years are calendar steps on the local date; a day the target month lacks becomes its
// last day (31 March one month back is 28 February), or the range would open down to 1601.
uint64_t _shift_months(const SYSTEMTIME &now, int64_t months)
{
    // The time of day is kept, so the result is the same clock time on the target date.
    local_time t = _now_fields(now);
    t.month += months;
    _normalize(&t.year, &t.month);
    // The clamp needs the normalised month. From 29 February 2024, -12 months gives month -10,
    // normalised to February 2023, and the day drops to 28. Years out of range skip it, as _to_utc
    // turns them into 0 anyway.
    if (t.year >= 1601 && t.year <= LAST_YEAR && t.day > _days_in_month(t.year, t.month))
        t.day = _days_in_month(t.year, t.month);
    return _to_utc(t);
}

inline bool _is_digit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool _digit_or_comma(char c)
{
    return _is_digit(c) || c == ',';
}

// Digits only, modulo 2^64.
uint64_t _plain_digits(const char **cursor)
{
    // With no digit at the cursor the value is 0 and the cursor stays where it was.
    uint64_t value = 0;
    const char *p = *cursor;
    for (; _is_digit(*p); p++) value = value * 10 + static_cast<uint64_t>(*p - '0');
    *cursor = p;
    return value;
}

// No field is valid anywhere near this; larger values (wrapped ones of 2^63 or more included) are
// held here, so that the month and year arithmetic on them cannot overflow.
constexpr int64_t FIELD_LIMIT = 1000000000000000ll;

// A field read as the value parser reads numbers.
int64_t _number(const char **cursor)
{
    // The held value still fails each field check in _to_utc, so an overlong number makes the date
    // invalid and does not pass as a smaller one.
    const int64_t value = _db_query_parse_number(cursor);
    return value < 0 || value > FIELD_LIMIT ? FIELD_LIMIT : value;
}

// n digits exactly, when n digits stand there.
bool _fixed_digits(const char **cursor, int32_t n, int64_t *value)
{
    // The cursor moves only once all n digits have been seen, so on failure the caller can read
    // the same text another way. The loop stops at the terminator, as that is no digit.
    const char *p = *cursor;
    int64_t v = 0;
    for (int32_t i = 0; i < n; i++) {
        if (!_is_digit(p[i])) return false;
        v = v * 10 + (p[i] - '0');
    }
    *cursor = p + n;
    *value = v;
    return true;
}

// The range of a date and time whose last given field sets the length: 3 day, 4 hour, 5 minute,
// 6 second, 7 millisecond.
void _timed_range(const local_time &t, int32_t last_field, uint64_t range[2])
{
    if (last_field <= 3) {
        _typed_day(t, range);
        return;
    }
    // Indexed from the hour. With 14:30 the last field is 5, so the length is MINUTE and the range
    // runs from 14:30:00.000 to one tick before 14:31.
    static const uint64_t lengths[] = {HOUR, MINUTE, SECOND, MS};
    range[0] = _to_utc(t);
    range[1] = range[0] + lengths[last_field - 4] - 1;
}

void _year_range(int64_t year, uint64_t range[2])
{
    // Both ends are starts of a January, so the length of a leap year needs no special care.
    range[0] = _month_start(year, 1);
    range[1] = _month_start(year + 1, 1) - 1;
}

void _month_range(int64_t year, int64_t month, uint64_t range[2])
{
    // For December month + 1 is 13, which _month_start turns into January of the next year.
    range[0] = _month_start(year, month);
    range[1] = _month_start(year, month + 1) - 1;
}

// The year-first form: year "-" [month ["-" day ["t" hour [":"] minute [":"] second ["." ms]]]].
void _parse_year_first(const char **cursor, uint64_t range[2])
{
    // Month and day start at 1 and the time at midnight, so fields the text leaves out already
    // hold the start of their period.
    local_time t = {_number(cursor), 1, 1, 0, 0, 0, 0};
    // The dash is taken even when nothing follows, so "2024-" is the year 2024 and leaves no dash
    // behind for the caller to read as a range tail.
    utf8_consume_prefix(cursor, "-");
    if (!_digit_or_comma(**cursor)) {
        _year_range(t.year, range);
        return;
    }
    t.month = _number(cursor);
    // A dash belongs to the date just when a number follows it. In "2024-05-" it stays unread; the
    // caller takes it as a range tail with an empty upper half, which means from May 2024 on.
    if (!(**cursor == '-' && _digit_or_comma((*cursor)[1]))) {
        _month_range(t.year, t.month, range);
        return;
    }
    (*cursor)++;
    t.day = _number(cursor);
    int32_t last = 3;
    if ((**cursor == 't' || **cursor == 'T')) {
        (*cursor)++;
        // A "t" with no number after it is still consumed, and the value remains a whole day.
        if (_digit_or_comma(**cursor)) {
            t.hour = _number(cursor);
            last = 4;
            utf8_consume_prefix(cursor, ":");
            if (_digit_or_comma(**cursor)) {
                t.minute = _number(cursor);
                last = 5;
                utf8_consume_prefix(cursor, ":");
                if (_digit_or_comma(**cursor)) {
                    t.second = _number(cursor);
                    last = 6;
                    // Two dots are the range operator, so they are ruled out before a single dot
                    // may introduce milliseconds; "10:20:30..", for instance, must keep both for
                    // the caller.
                    if (!utf8_peek_prefix(cursor, "..") && utf8_consume_prefix(cursor, ".")) {
                        // The digits are a plain count, not a fraction: ".5" is 5 ms, not half a
                        // second.
                        t.ms = _number(cursor);
                        last = 7;
                    }
                }
            }
        }
    }
    _timed_range(t, last, range);
}

// The compact form: yyyymm[dd][t hh[:]mm[:]ss[.ms]].
void _parse_compact(const char **cursor, uint64_t range[2])
{
    local_time t = {0, 0, 1, 0, 0, 0, 0};
    // The results of these two reads can be ignored, because _numeric_form picks this form after
    // seeing at least six digits.
    _fixed_digits(cursor, 4, &t.year);
    _fixed_digits(cursor, 2, &t.month);
    // "202405" has no day and covers all of May 2024; "20240506" goes on to the day.
    if (!_fixed_digits(cursor, 2, &t.day)) {
        _month_range(t.year, t.month, range);
        return;
    }
    int32_t last = 3;
    if (**cursor == 't' || **cursor == 'T') {
        (*cursor)++;
        // Fields are exactly two digits wide, which is why the colons may be left out: "t1430"
        // reads as hour 14, minute 30.
        if (_fixed_digits(cursor, 2, &t.hour)) {
            last = 4;
            utf8_consume_prefix(cursor, ":");
            if (_fixed_digits(cursor, 2, &t.minute)) {
                last = 5;
                utf8_consume_prefix(cursor, ":");
                if (_fixed_digits(cursor, 2, &t.second)) {
                    last = 6;
                    if (!utf8_peek_prefix(cursor, "..") && utf8_consume_prefix(cursor, ".")) {
                        int64_t ms = 0;
                        int32_t i = 0;
                        // Takes at most three digits, so the value cannot exceed 999; with none it
                        // is 0 and the range still lasts one millisecond.
                        for (; i < 3 && _is_digit(**cursor); i++, (*cursor)++)
                            ms = ms * 10 + (**cursor - '0');
                        t.ms = ms;
                        last = 7;
                    }
                }
            }
        }
    }
    _timed_range(t, last, range);
}

int64_t _two_digit_year(const db_query_date_facts *facts, int64_t year)
{
    // Years below 100 are placed in the current century, then moved back one if they pass the
    // maximum. In 2024 with a maximum of 2049, 30 becomes 2030, while 75 becomes 2075 and then
    // 1975. Without a maximum the current century stands.
    if (year >= 100) return year;
    year += 100 * (facts->now.wYear / 100);
    if (facts->two_digit_year_max && year > facts->two_digit_year_max) year -= 100;
    return year;
}

// The separated form: up to three numbers in the locale's order.
void _parse_separated(const db_query_date_facts *facts, const char **cursor, uint64_t range[2],
                      int allow_range)
{
    int32_t dashes = 0;
    // Counts over the whole remaining text, not just this value. One dash, as in
    // "1/2/2024-3/2/2024", is the range operator; two or more, as in "1-2-2024", separate fields.
    // Where no tail is allowed, a dash can only be a separator.
    for (const char *p = *cursor; *p; p++) dashes += *p == '-';
    const bool dash_separates = !allow_range || dashes >= 2;
    int64_t numbers[3];
    int32_t count = 0;
    numbers[count++] = _number(cursor);
    while (count < 3) {
        // Tested before the single dot, which is itself a separator; otherwise the range operator
        // would be eaten as part of the date.
        if (utf8_peek_prefix(cursor, "..")) break;
        if (!(**cursor == '/' || **cursor == '.' || (**cursor == '-' && dash_separates))) break;
        (*cursor)++;
        numbers[count++] = _number(cursor);
    }
    local_time t = {0, 1, 1, 0, 0, 0, 0};
    const int32_t order = facts->date_order;
    if (count == 1) {
        _year_range(_two_digit_year(facts, numbers[0]), range);
        return;
    }
    if (count == 2) {
        // Two numbers are a month and a year. Only the year-first order puts the year in front:
        // "2024/5" there, "5/2024" in both other orders.
        if (order == 2) {
            t.year = numbers[0];
            t.month = numbers[1];
        } else {
            t.month = numbers[0];
            t.year = numbers[1];
        }
        _month_range(_two_digit_year(facts, t.year), t.month, range);
        return;
    }
    // "3/4/2024" is 4 March with order 0 and 3 April with order 1.
    if (order == 0) {
        t.month = numbers[0];
        t.day = numbers[1];
        t.year = numbers[2];
    } else if (order == 2) {
        t.year = numbers[0];
        t.month = numbers[1];
        t.day = numbers[2];
    } else {
        t.day = numbers[0];
        t.month = numbers[1];
        t.year = numbers[2];
    }
    t.year = _two_digit_year(facts, t.year);
    // A time is read only after a complete date of three numbers; the shorter forms have returned
    // by now.
    if (!(**cursor == 't' || **cursor == 'T')) {
        _typed_day(t, range);
        return;
    }
    (*cursor)++;
    t.hour = _number(cursor);
    // Unlike in the year-first form, the "t" alone makes this an hour range, and each further
    // field needs its colon.
    int32_t last = 4;
    if (utf8_consume_prefix(cursor, ":")) {
        t.minute = _number(cursor);
        last = 5;
        if (utf8_consume_prefix(cursor, ":")) {
            t.second = _number(cursor);
            last = 6;
            if (!utf8_peek_prefix(cursor, "..") && utf8_consume_prefix(cursor, ".")) {
                t.ms = _number(cursor);
                last = 7;
            }
        }
    }
    _timed_range(t, last, range);
}

// Which numeric form the text at the cursor has: 1 year-first, 2 compact, 0 separated.
int32_t _numeric_form(const char *p)
{
    const char *q = p;
    // Read through a copy, so the caller's cursor does not move. The cast makes a wrapped negative
    // number count as a large one.
    const uint64_t first = static_cast<uint64_t>(_db_query_parse_number(&q));
    if (first >= 100 && *q == '-') {
        q++;
        if (!_digit_or_comma(*q)) return 1;
        // A second number up to 12 is taken as a month, so "2020-05" is year-first. "2020-2023"
        // fails this test, has a run of four digits and goes to the separated form, which leaves
        // the dash for the range tail.
        if (static_cast<uint64_t>(_db_query_parse_number(&q)) <= 12) return 1;
    }
    // Six leading digits are the least that can hold a year and a month, so shorter runs are left
    // to the separated form.
    int32_t run = 0;
    while (_is_digit(p[run])) run++;
    return run >= 6 ? 2 : 0;
}

// The position gives the month number less one, and the short list must keep the same order.
const char *const month_names[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
const char *const month_short[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
// Sunday comes first to match SYSTEMTIME's wDayOfWeek, from which _parse_name subtracts.
const char *const day_names[] = {"sunday",   "monday", "tuesday", "wednesday",
                                 "thursday", "friday", "saturday"};
const char *const day_short[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Month and weekday names; 0 when none stands at the cursor.
int _parse_name(const db_query_date_facts *facts, const char **cursor, int64_t direction, uint64_t range[2])
{
    // Full names go first: "mar" would also match "march" and leave "ch" unread. The weekday loop
    // keeps the same order.
    for (const char *const *names : {month_names, month_short}) {
        for (int32_t m = 0; m < 12; m++) {
            if (!utf8_consume_prefix_ascii_nocase(cursor, names[m])) continue;
            // A bare name means that month in the current year; "last" and "next" move it by a
            // whole year, not to the nearest such month.
            _month_range(facts->now.wYear + direction, m + 1, range);
            return 1;
        }
    }
    for (const char *const *names : {day_names, day_short}) {
        for (int32_t w = 0; w < 7; w++) {
            if (!utf8_consume_prefix_ascii_nocase(cursor, names[w])) continue;
            // Picks the day within the Sunday-to-Saturday week, whatever the locale's first
            // weekday. On a Wednesday (3), "friday" (5) is 2 days ahead and "lastfriday" is -7 + 5
            // - 3 = 5 days back.
            _days(facts->now, 7 * direction + w - facts->now.wDayOfWeek, 1, range);
            return 1;
        }
    }
    return 0;
}

// A relative span of count units back or forward from now.
int _parse_span(const db_query_date_facts *facts, const char **cursor, uint64_t count, int64_t direction,
                uint64_t range[2])
{
    static const struct {
        const char *word;
        uint64_t length;  // 0: months, 1: years
    } units[] = {{"seconds", SECOND}, {"secs", SECOND}, {"minutes", MINUTE},
                 {"mins", MINUTE},    {"hours", HOUR},  {"weeks", WEEK},
                 {"months", 0},       {"years", 1},     {"days", DAY}};
    // Comes from the same snapshot as the calendar steps, not from a second look at the clock.
    const uint64_t now = _to_utc(_now_fields(facts->now));
    for (const auto &unit : units) {
        if (!utf8_consume_prefix_ascii_nocase(cursor, unit.word)) continue;
        uint64_t shifted;
        // Direction 0, from "this" or "current", counts backward like "last".
        const int64_t sign = direction > 0 ? 1 : -1;
        if (unit.length > 1) {
            shifted = direction > 0 ? now + count * unit.length : now - count * unit.length;
        } else {
            // Capped before the multiplication by 12, so that the product stays within 64 bits: 12
            // times the limit is 1.2e16.
            const int64_t capped =
                count > static_cast<uint64_t>(FIELD_LIMIT) ? FIELD_LIMIT : static_cast<int64_t>(count);
            const int64_t steps = capped * sign * (unit.length ? 12 : 1);
            shifted = _shift_months(facts->now, steps);
        }
        if (direction > 0) {
            range[0] = now;
            range[1] = shifted;
        } else {
            range[0] = shifted;
            // A backward span stays open at the top and does not end at now, so "last2hours" also
            // matches dates later than the clock.
            range[1] = DATE_MAX;
        }
        return 1;
    }
    return 0;
}

// One value without its range tail. Returns 1 when the value was a year-first or compact date,
// after which '/' also starts a range.
int _parse_value(const db_query_date_facts *facts, const char **cursor, uint64_t range[2], int allow_range)
{
    // An empty value matches every known date. As the upper half of a range it supplies DATE_MAX,
    // which is how "2020.." becomes open-ended.
    if (!**cursor) {
        range[0] = 0;
        range[1] = DATE_MAX;
        return 0;
    }
    static const struct {
        const char *word;
        int64_t offset;
    } day_words[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
    for (const auto &w : day_words) {
        if (!utf8_consume_prefix_ascii_nocase(cursor, w.word)) continue;
        _days(facts->now, w.offset, 1, range);
        return 0;
    }
    if (utf8_consume_prefix_ascii_nocase(cursor, "unknown")) {
        range[0] = range[1] = DATE_UNKNOWN;
        return 0;
    }
    static const struct {
        const char *word;
        int64_t direction;
    } relatives[] = {{"prev", -1},  {"last", -1}, {"past", -1},  {"next", 1},
                     {"coming", 1}, {"this", 0},  {"current", 0}};
    bool relative = false;
    int64_t direction = 0;
    for (const auto &r : relatives) {
        if (!utf8_consume_prefix_ascii_nocase(cursor, r.word)) continue;
        relative = true;
        direction = r.direction;
        break;
    }
    if (relative) {
        if (_is_digit(**cursor)) {
            const uint64_t count = _plain_digits(cursor);
            // When no unit follows, the digits stay consumed and control falls through to the
            // names and then to the 0 range below.
            if (_parse_span(facts, cursor, count, direction, range)) return 0;
        } else if (utf8_consume_prefix_ascii_nocase(cursor, "week")) {
            // Days since the locale's week began. The added 7 repairs a negative remainder: on a
            // Sunday (0) with weeks starting on Monday (1), -1 becomes 6.
            const int64_t back = ((facts->now.wDayOfWeek - facts->first_weekday) % 7 + 7) % 7;
            _days(facts->now, -back + 7 * direction, 7, range);
            return 0;
        } else if (utf8_consume_prefix_ascii_nocase(cursor, "month")) {
            // May pass month 0 or 13; _month_start carries it into the neighbouring year.
            _month_range(facts->now.wYear, facts->now.wMonth + direction, range);
            return 0;
        } else if (utf8_consume_prefix_ascii_nocase(cursor, "year")) {
            _year_range(facts->now.wYear + direction, range);
            return 0;
        }
    }
    // Has to come after the unit words, or "lastmonth" would match "mon" and be read as a Monday.
    if (_parse_name(facts, cursor, direction, range)) return 0;
    // A relative word with nothing known after it gives the single value 0 and is not tried as a
    // number.
    if (relative) {
        range[0] = range[1] = 0;
        return 0;
    }
    switch (_numeric_form(*cursor)) {
    // In these two forms '/' is no separator, so the caller may read it as a range tail, as in
    // "2024-05-01/2024-05-07".
    case 1: _parse_year_first(cursor, range); return 1;
    case 2: _parse_compact(cursor, range); return 1;
    default: _parse_separated(facts, cursor, range, allow_range); return 0;
    }
}

}  // namespace

void _db_query_date_facts_read(db_query_date_facts *facts)
{
    GetLocalTime(&facts->now);
    wchar_t text[8] = {};
    facts->first_weekday = 0;
    // Windows numbers this setting from Monday = 0, while wDayOfWeek has Sunday = 0. The shift
    // turns '0' into 1 and '6' into 0; a failed call leaves Sunday.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IFIRSTDAYOFWEEK, text, 8) && text[0] >= L'0' &&
        text[0] <= L'6')
        facts->first_weekday = (text[0] - L'0' + 1) % 7;
    // Day-month-year stands both for the locale value '1' and for a failed or unexpected answer.
    facts->date_order = 1;
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDATE, text, 8) && (text[0] == L'0' || text[0] == L'2'))
        facts->date_order = text[0] - L'0';
    DWORD maximum = 0;
    // CAL_RETURN_NUMBER delivers the value through the DWORD, so no text buffer is passed. On
    // failure 0 tells _two_digit_year that there is no maximum.
    if (!GetCalendarInfoW(LOCALE_USER_DEFAULT, CAL_GREGORIAN, CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER,
                          nullptr, 0, &maximum))
        maximum = 0;
    facts->two_digit_year_max = static_cast<int32_t>(maximum);
}

void _db_query_parse_date_with(const db_query_date_facts *facts, const char **cursor, uint64_t range[2],
                               int allow_range)
{
    const int after_full_date = _parse_value(facts, cursor, range, allow_range);
    if (!allow_range) return;
    if (utf8_consume_prefix(cursor, "..") || utf8_consume_prefix(cursor, "-") ||
        (after_full_date && utf8_consume_prefix(cursor, "/"))) {
        uint64_t upper[2];
        // Parsed with no tail of its own, so a value has at most two halves. The end of the upper
        // half is used, not its start: "2020..2021" runs to the last tick of 2021.
        _db_query_parse_date_with(facts, cursor, upper, 0);
        range[1] = upper[1];
    }
}

void _db_query_parse_date(const char **cursor, uint64_t range[2], int allow_range)
{
    // The facts are copied or read once here and then passed down, so both halves of a range see
    // the same clock.
    db_query_date_facts facts;
    if (_db_query_date_facts_override) {
        facts = *_db_query_date_facts_override;
    } else {
        _db_query_date_facts_read(&facts);
    }
    _db_query_parse_date_with(&facts, cursor, range, allow_range);
}

uint64_t _db_query_date_to_filetime(int32_t day, int32_t month, int32_t year)
{
    // Widened first, so that carrying months into the year cannot overflow 32 bits.
    int64_t y = year, m = month;
    _normalize(&y, &m);
    return _to_utc({y, m, day, 0, 0, 0, 0});
}

void _db_query_normalize_month(uint16_t *year, uint16_t *month, int32_t m)
{
    // The month comes in signed, so a caller can step below 1: year 2024 with m = 0 becomes
    // December 2023.
    int64_t y = *year, mm = m;
    _normalize(&y, &mm);
    *year = static_cast<uint16_t>(y);
    *month = static_cast<uint16_t>(mm);
}

// ---------------------------------------------------------------------------------------------
// Date terms

namespace {

// A date comparison code: 0 none, 1 ">=", 2 ">", 3 "<=", 4 "<", 5 "=" or "==".
int32_t _compare_code(db_query_value_compare compare)
{
    // The codes double as row numbers of the opcode table in _db_query_compile_date_vs_date, so
    // both must change together.
    switch (compare) {
    case db_query_value_compare::greater_equal: return 1;
    case db_query_value_compare::greater: return 2;
    case db_query_value_compare::less_equal: return 3;
    case db_query_value_compare::less: return 4;
    case db_query_value_compare::equal: return 5;
    default: return 0;
    }
}

void _apply_date_compare(int32_t code, uint64_t range[2])
{
    switch (code) {
    case 1: range[1] = DATE_MAX; break;
    case 2:
        // Starts after the whole typed period, not after its first tick: ">2023" begins with 2024.
        range[0] = range[1] + 1;
        range[1] = DATE_MAX;
        break;
    case 3: range[0] = 0; break;
    case 4:
        // Ends one tick before the period starts. For a start of 0 there is nothing below, and
        // subtracting would wrap round to the largest value and match everything; the reversed
        // pair 1, 0 is an empty range instead.
        if (range[0]) {
            range[1] = range[0] - 1;
            range[0] = 0;
        } else {
            range[0] = 1;
            range[1] = 0;
        }
        break;
    // "=" and no comparison both keep the parsed range, so "=2023" is the whole year.
    default: break;
    }
}

struct date_term {
    const char *const *keywords;  // null-terminated, long keyword first
    int32_t stored_opcode;        // with the layout flag
    int32_t getter_opcode;        // without it
    uint32_t layout_flag;         // 0: one pair, no query flags
    int32_t side;                 // date against date: 0 from dm:, 1 from dc:, -1 none
};

const char *const modified_keywords[] = {"datemodified:", "dm:", nullptr};
const char *const created_keywords[] = {"datecreated:", "dc:", nullptr};
const char *const accessed_keywords[] = {"dateaccessed:", "da:", nullptr};
const char *const recent_keywords[] = {"recentchange:", "rc:", "drc:", nullptr};
const char *const run_keywords[] = {"daterun:", "dr:", nullptr};

int _compile_date(db_query *query, db_query_term *term, const date_term &kind)
{
    const char *cursor = term->text;
    bool found = false;
    for (const char *const *k = kind.keywords; *k && !found; k++) found = utf8_consume_prefix(&cursor, *k);
    // Returning 0 before anything is changed leaves the term free for another compile function.
    if (!found) return 0;
    const bool stored = kind.layout_flag && (query->db->layout.flags & kind.layout_flag);
    // Stays 0 for kinds without a layout flag, as these have no getter variant to fall back on.
    const int32_t not_stored = kind.layout_flag && !stored ? 1 : 0;
    const int32_t n = (term->flags & TERM_NOT) ? 1 : 0;
    // Opcodes come in pairs with the negated one directly after the plain one, so a negated 202 is
    // 203.
    const int32_t opcode = (stored || !kind.layout_flag ? kind.stored_opcode : kind.getter_opcode) + n;
    const int32_t code = _compare_code(_db_query_parse_compare(&cursor));
    // Tried before the value parser, because a second date keyword such as "dc:" is not a date
    // value. When it declines, the cursor is unmoved and parsing goes on from the same place.
    if (kind.side >= 0 && _db_query_compile_date_vs_date(query, term, &cursor, code, not_stored, kind.side))
        return 1;
    uint64_t range[2];
    _db_query_parse_date(&cursor, range, 1);
    _apply_date_compare(code, range);
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        if (kind.layout_flag) {
            query->uses_property_values = 1;
            query->needs_fileinfo_values = not_stored;
        }
        // The range goes in as raw bytes, so the op's operand is the two inclusive bounds in this
        // order.
        return _db_query_op_new_bytes(head, tail, opcode, range, sizeof(range), term->filter_mark);
    });
    return 1;
}

}  // namespace

db_query_op *_db_query_op_new_date_compare(db_query_op **head, db_query_op **tail, db_query_term *term,
                                           int32_t opcode)
{
    // The pairs start at even numbers, so flipping the low bit reaches the partner from either
    // side: 216 becomes 217 and 219 becomes 218. Adding 1 would not do, as the table also yields
    // odd opcodes.
    if (term->flags & TERM_NOT) opcode ^= 1;
    return _db_query_op_new(head, tail, sizeof(db_query_op), opcode, term->filter_mark);
}

int _db_query_compile_date_vs_date(db_query *query, db_query_term *term, const char **cursor, int32_t code,
                                   int32_t not_stored, int32_t side)
{
    // Works on a copy and moves the caller's cursor only on a match.
    const char *p = *cursor;
    const bool other = side == 0
                           ? (utf8_consume_prefix(&p, "datecreated:") || utf8_consume_prefix(&p, "dc:"))
                           : (utf8_consume_prefix(&p, "datemodified:") || utf8_consume_prefix(&p, "dm:"));
    if (!other) return 0;
    *cursor = p;
    // Rows: the code; columns: from dm:, from dc:.
    static const int32_t opcodes[6][2] = {{214, 214}, {216, 219}, {218, 217},
                                          {219, 216}, {217, 218}, {214, 214}};
    // The opcodes are phrased from the modified date's side, so the created column holds the
    // mirrored comparison: "dc:>=dm:" is the same as modified <= created, 219. No sign means
    // equality, as in row 5. The side must be 0 or 1 here.
    const int32_t opcode = opcodes[code][side];
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        query->uses_property_values = 1;
        query->needs_fileinfo_values = not_stored;
        return _db_query_op_new_date_compare(head, tail, term, opcode);
    });
    return 1;
}

int _db_query_compile_datemodified(db_query *query, db_query_term *term)
{
    // The first opcode serves an index that stores the date, the second one that does not; the
    // last number selects the table column for comparing with the other date.
    return _compile_date(query, term, {modified_keywords, 202, 212, DB_LAYOUT_DATE_MODIFIED, 0});
}

int _db_query_compile_datecreated(db_query *query, db_query_term *term)
{
    return _compile_date(query, term, {created_keywords, 204, 220, DB_LAYOUT_DATE_CREATED, 1});
}

int _db_query_compile_dateaccessed(db_query *query, db_query_term *term)
{
    // Side -1 turns date-against-date off, so what follows the comparison is parsed as a date
    // value.
    return _compile_date(query, term, {accessed_keywords, 206, 332, DB_LAYOUT_DATE_ACCESSED, -1});
}

int _db_query_compile_recentchange(db_query *query, db_query_term *term)
{
    // Layout flag 0 makes _compile_date take the stored opcode and leave the query's property
    // flags alone, so both opcode fields hold the same number.
    return _compile_date(query, term, {recent_keywords, 326, 326, 0, -1});
}

int _db_query_compile_daterun(db_query *query, db_query_term *term)
{
    return _compile_date(query, term, {run_keywords, 330, 330, 0, -1});
}
