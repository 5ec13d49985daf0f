// Value parsers: numbers, sizes, integer ranges and dimensions.
#include "query/db_query_value.h"

#include "services/config_keys.h"
#include "base/parse.h"

namespace {

// Compares the range directly, so bytes of multi-byte UTF-8 characters, negative where char is
// signed, are simply not digits.
inline bool _is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits with ',' skipped, modulo 2^32.
uint32_t _parse_u32(const char **cursor)
{
    // "1,024" gives 1024 and "4294967297" wraps to 1. Without a digit the result is 0, which
    // callers cannot tell from a typed 0.
    uint32_t value = 0;
    const char *p = *cursor;
    for (; _is_digit(*p) || *p == ','; p++) {
        if (*p != ',') value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    *cursor = p;
    return value;
}

// ".." or else "-" behind a value starts its upper half.
int _consume_range_separator(const char **cursor)
{
    // At most one separator is taken; when neither is there the cursor stays and the caller keeps
    // a single value.
    return utf8_consume_prefix(cursor, "..") || utf8_consume_prefix(cursor, "-");
}

// One named size class: above *low, up to and including *high. The rows hold pointers to the
// settings, so the values current at parse time are used.
struct size_keyword {
    const char *word;
    int32_t *low;  // null: 0 (or, with high null too, the unknown size)
    int32_t *high;
};

// The bounds are the settings sign-extended to 64 bits and the + 1 is added in 64 bits, so that a
// setting of 2147483647 cannot overflow into a range that starts near 2^64.
uint64_t _setting(const int32_t *value)
{
    return static_cast<uint64_t>(static_cast<int64_t>(*value));
}

int _parse_size_keyword(const char **cursor, uint64_t *minimum, uint64_t *maximum)
{
    const size_keyword keywords[] = {
        {"tiny", nullptr, &size_tiny},         {"small", &size_tiny, &size_small},
        {"medium", &size_small, &size_medium}, {"large", &size_medium, &size_large},
        {"huge", &size_large, &size_huge},     {"gigantic", &size_huge, nullptr},
    };
    if (utf8_consume_prefix_ascii_nocase(cursor, "empty")) {
        *minimum = *maximum = 0;
        return 1;
    }
    // Each class starts one byte above the previous one's top, so neighbours do not overlap: with
    // size_tiny 10240 and size_small 102400, "small" is 10241 to 102400. "tiny" starts at 1
    // because 0 belongs to "empty". Only a prefix is matched; text behind the word is left at the
    // cursor.
    for (const size_keyword &k : keywords) {
        if (!utf8_consume_prefix_ascii_nocase(cursor, k.word)) continue;
        *minimum = k.low ? _setting(k.low) + 1 : 1;
        *maximum = k.high ? _setting(k.high) : DB_QUERY_SIZE_MAX;
        return 1;
    }
    if (utf8_consume_prefix_ascii_nocase(cursor, "unknown")) {
        *minimum = *maximum = DB_QUERY_SIZE_UNKNOWN;
        return 1;
    }
    return 0;
}

// 10^19 is the last power of ten that fits 64 bits: further fraction digits could only turn the
// divisor into 0.
constexpr int32_t SIZE_FRACTION_DIGITS = 19;

void _parse_size_value(const char **cursor, uint64_t *minimum, uint64_t *maximum)
{
    // Also reached for the upper half of a range, which makes "5kb.." open-ended.
    if (!**cursor) {
        *minimum = 0;
        *maximum = DB_QUERY_SIZE_MAX;
        return;
    }
    if (_parse_size_keyword(cursor, minimum, maximum)) return;
    const uint64_t whole = static_cast<uint64_t>(_db_query_parse_number(cursor));
    uint64_t numerator = 0, divisor = 1;
    // The peek keeps the range separator whole: in "1..5" the first dot must not be taken as a
    // decimal point.
    if (!utf8_peek_prefix(cursor, "..") && utf8_consume_prefix(cursor, ".")) {
        int32_t digits = 0;
        const char *p = *cursor;
        for (; _is_digit(*p); p++, digits++) {
            // Surplus digits are still stepped over, so that the cursor reaches the unit behind
            // them.
            if (digits >= SIZE_FRACTION_DIGITS) continue;
            numerator = numerator * 10 + static_cast<uint64_t>(*p - '0');
            divisor *= 10;
        }
        *cursor = p;
    }
    static const struct {
        const char *word;
        uint64_t bytes;
    } units[] = {{"eb", 1ull << 60}, {"pb", 1ull << 50}, {"tb", 1ull << 40},
                 {"gb", 1ull << 30}, {"mb", 1ull << 20}, {"kb", 1ull << 10}};
    for (const auto &unit : units) {
        if (!utf8_consume_prefix_ascii_nocase(cursor, unit.word)) continue;
        // "1.5kb" has whole 1, numerator 5 and divisor 10: 1024 + 5 * 1024 / 10 = 1536 bytes.
        // Rounded up to whole kilobytes the maximum is 2048, and the minimum 1025.
        const uint64_t bytes = whole * unit.bytes + (numerator * unit.bytes) / divisor;
        // Every size that shows as that many whole kilobytes; no bytes show as 0 KB only at 0.
        if (!bytes) {
            *minimum = *maximum = 0;
            return;
        }
        *maximum = (bytes + 1023) & ~1023ull;
        *minimum = *maximum - 1023;
        return;
    }
    // Bytes are matched exactly, with or without the "b". The numerator is below the divisor, so a
    // fraction of a byte is dropped: "1.5" means 1.
    utf8_consume_prefix_ascii_nocase(cursor, "b");
    *minimum = *maximum = whole + numerator / divisor;
}

}  // namespace

// The two-character operators are tried before their first characters; otherwise ">=" would be
// read as ">" and leave "=" in front of the number.
db_query_value_compare _db_query_parse_compare(const char **cursor)
{
    if (utf8_consume_prefix(cursor, ">=")) return db_query_value_compare::greater_equal;
    if (utf8_consume_prefix(cursor, ">")) return db_query_value_compare::greater;
    if (utf8_consume_prefix(cursor, "<=")) return db_query_value_compare::less_equal;
    if (utf8_consume_prefix(cursor, "<")) return db_query_value_compare::less;
    // A second "=" is optional, so "=" and "==" mean the same.
    if (utf8_consume_prefix(cursor, "=")) {
        utf8_consume_prefix(cursor, "=");
        return db_query_value_compare::equal;
    }
    return db_query_value_compare::none;
}

// The 64-bit counterpart of _parse_u32, with the same comma handling. A sign is not consumed: at
// "-5" it returns 0 and leaves the cursor on the "-".
int64_t _db_query_parse_number(const char **cursor)
{
    uint64_t value = 0;
    const char *p = *cursor;
    for (; _is_digit(*p) || *p == ','; p++) {
        if (*p != ',') value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    *cursor = p;
    return static_cast<int64_t>(value);
}

void _db_query_parse_size(const char **cursor, uint64_t *minimum, uint64_t *maximum, int allow_range)
{
    if (!**cursor) {
        *minimum = 0;
        *maximum = DB_QUERY_SIZE_MAX;
        return;
    }
    _parse_size_value(cursor, minimum, maximum);
    // Each half is itself a range; the result runs from the lower half's minimum to the upper
    // half's maximum. "1kb..2kb" joins 1 to 1024 and 1025 to 2048 into 1 to 2048.
    if (allow_range && _consume_range_separator(cursor)) {
        uint64_t upper_minimum, upper_maximum;
        _parse_size_value(cursor, &upper_minimum, &upper_maximum);
        *maximum = upper_maximum;
    }
}

// Works on the whole range a size stands for, not on one number: "1kb" is 1 to 1024, so ">1kb"
// starts at 1025 while ">=1kb" starts at 1. With equal or none the range is kept.
void _db_query_apply_size_compare(db_query_value_compare compare, uint64_t *minimum, uint64_t *maximum)
{
    switch (compare) {
    case db_query_value_compare::greater_equal: *maximum = DB_QUERY_SIZE_MAX; break;
    case db_query_value_compare::greater:
        *minimum = *maximum + 1;
        *maximum = DB_QUERY_SIZE_MAX;
        break;
    case db_query_value_compare::less_equal: *minimum = 0; break;
    case db_query_value_compare::less:
        // Nothing lies below 0, and subtracting 1 would wrap to the largest value, so an empty
        // range (1 to 0) is set. Otherwise "<2kb", whose minimum is 1025, becomes 0 to 1024.
        if (*minimum == 0) {
            *minimum = 1;
            *maximum = 0;
        } else {
            *maximum = *minimum - 1;
            *minimum = 0;
        }
        break;
    default: break;
    }
}

void _db_query_parse_int_range(const char **cursor, int32_t *minimum, int32_t *maximum, int allow_range)
{
    const uint32_t value = _parse_u32(cursor);
    // Without a separator both bounds are the same: "7" gives 7 to 7, "10-20" gives 10 to 20.
    uint32_t upper = value;
    if (allow_range && _consume_range_separator(cursor)) upper = _parse_u32(cursor);
    *minimum = static_cast<int32_t>(value);
    *maximum = static_cast<int32_t>(upper);
}

void _db_query_parse_int_compare(const char **cursor, int32_t *minimum, int32_t *maximum)
{
    // Empty text asks for any value but 0.
    if (!**cursor) {
        *minimum = 1;
        *maximum = DB_QUERY_INT_MAX;
        return;
    }
    // The operator comes before the numbers and applies to the range as a whole: ">5-10" starts at
    // 11, "<5-10" ends at 4.
    const db_query_value_compare compare = _db_query_parse_compare(cursor);
    _db_query_parse_int_range(cursor, minimum, maximum, 1);
    switch (compare) {
    case db_query_value_compare::greater_equal: *maximum = DB_QUERY_INT_MAX; break;
    case db_query_value_compare::greater:
        // Nothing lies above the top value, and adding 1 would leave the range, so the result is
        // the empty range 1 to 0.
        if (*maximum == DB_QUERY_INT_MAX) {
            *minimum = 1;
            *maximum = 0;
        } else {
            *minimum = *maximum + 1;
            *maximum = DB_QUERY_INT_MAX;
        }
        break;
    case db_query_value_compare::less_equal: *minimum = 0; break;
    case db_query_value_compare::less:
        // "<0" can match nothing and also becomes 1 to 0, rather than getting a maximum of -1.
        if (*minimum == 0) {
            *minimum = 1;
            *maximum = 0;
        } else {
            *maximum = *minimum - 1;
            *minimum = 0;
        }
        break;
    default: break;
    }
}

void _db_query_parse_dimension(const char **cursor, db_query_dimension *out, int allow_range)
{
    const uint32_t width = _parse_u32(cursor);
    if (utf8_consume_prefix(cursor, "x") || utf8_consume_prefix(cursor, "X") ||
        utf8_consume_prefix(cursor, "*")) {
        out->min_height = out->max_height = _parse_u32(cursor);
    } else {
        // A width alone leaves the height open: "1920" accepts any height, "1920x1080" only 1080.
        out->min_height = 0;
        out->max_height = 0xFFFFFFFFu;
    }
    out->min_width = out->max_width = width;
    // The upper half is parsed by the same function with ranges off, so the recursion ends after
    // one level. Only its maxima are used: "640x480-1920x1080" gives widths 640 to 1920 and
    // heights 480 to 1080. If the upper half has no height, the maximum height is open.
    if (allow_range && _consume_range_separator(cursor)) {
        db_query_dimension upper;
        _db_query_parse_dimension(cursor, &upper, 0);
        out->max_width = upper.max_width;
        out->max_height = upper.max_height;
    }
}

void _db_query_parse_dimension_compare(const char **cursor, db_query_dimension *out)
{
    if (!**cursor) {
        *out = {3, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
        return;
    }
    const db_query_value_compare compare = _db_query_parse_compare(cursor);
    out->kind = compare == db_query_value_compare::less      ? 1
                : compare == db_query_value_compare::greater ? 2
                                                             : 3;
    // The bounds stay as typed; the operator is not worked into them as
    // _db_query_parse_int_compare does. This call leaves kind alone, so the value set above
    // survives.
    _db_query_parse_dimension(cursor, out, 1);
}
