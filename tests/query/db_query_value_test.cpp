// The value parsers: sizes with keywords, units, fractions, ranges and comparisons; integer
// ranges with comparisons; image dimensions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "services/config_keys.h"
#include "base/parse.h"
#include "query/db_query_compile_value_internal.h"
#include "query/db_query_value.h"
#include "support/scoped_value.h"

namespace db_query_value_test {

namespace {

// Runs a table of query texts through the value parsers and compares the range each one writes and
// the text it leaves unread. One shared cursor moves through every row's text, and the parser kind
// in the row picks the calls and the fields to compare. A second test takes attribute letters to
// bits and back, so that the writer and the mask parser cannot drift apart.
constexpr uint64_t MAX = DB_QUERY_SIZE_MAX;
constexpr uint64_t UNKNOWN = DB_QUERY_SIZE_UNKNOWN;
constexpr uint64_t INT_TOP = 2147483647;
// The upper bound of a dimension side that the text leaves open: "1920" fixes the width alone, so
// its height runs from 0 to this value.
constexpr uint64_t NO_LIMIT = 0xFFFFFFFFu;

enum Parser { SIZE, INT, DIMENSION };

// The defaults fit the plain row: all text consumed and the usual size limits. A row that changes
// small or huge must spell out the fields before them.
struct Case {
    Parser parser;
    std::string text;
    uint64_t minimum;
    uint64_t maximum;
    const char *left = "";
    int32_t kind = 0;  // dimensions: kind, then the height range
    uint64_t min_height = 0;
    uint64_t max_height = 0;
    int32_t small = 102400;  // size_small
    int32_t huge = 134217728;
};

// The size term's road: the comparison prefix, the value with ranges, the comparison.
void parse_size_term(const char **cursor, uint64_t *minimum, uint64_t *maximum)
{
    // The prefix stands before the number, so it must be off the cursor before the size is read.
    // It can only be applied last because it works on the finished range: "1kb" is 1 to 1024,
    // which > turns into 1025 to MAX and < into 0 to 0.
    const db_query_value_compare compare = _db_query_parse_compare(cursor);
    _db_query_parse_size(cursor, minimum, maximum, 1);
    _db_query_apply_size_compare(compare, minimum, maximum);
}

}  // namespace

TEST(QueryValue, ParsersReadSizesIntegersAndDimensions)
{
    const std::string zeros64(64, '0'), zeros100k(100000, '0');
    // A size with a unit stands for the 1024 bytes ending at its value: "2kb" is 1025 to 2048 and
    // "1mb" is 1047553 to 1048576. A minimum above the maximum, as in "<0kb" with 1 and 0, is a
    // range that no size meets.
    const Case cases[] = {
        {SIZE, "", 0, MAX},
        {SIZE, "1kb", 1, 1024},
        {SIZE, "2kb", 1025, 2048},
        {SIZE, "1.5kb", 1025, 2048},
        {SIZE, "1mb", 1047553, 1048576},
        {SIZE, "1.5mb", 1571841, 1572864},
        {SIZE, "10.7", 10, 10},
        {SIZE, "1,0,2,4", 1024, 1024},
        {SIZE, "1024b", 1024, 1024},
        {SIZE, "tinyfoo", 1, 10240, "foo"},
        {SIZE, "empty", 0, 0},
        {SIZE, "unknown", UNKNOWN, UNKNOWN},
        {SIZE, "gigantic", 134217729, MAX},
        {SIZE, "1kb..2kb", 1, 2048},
        {SIZE, "1kb-", 1, MAX},
        {SIZE, "..1mb", 0, 1048576},
        {SIZE, "tiny..huge", 1, 134217728, "", 0, 0, 0, 5000},
        {SIZE, "small", 10241, 5000, "", 0, 0, 0, 5000},
        {SIZE, "1KB", 1, 1024},
        {SIZE, "10kbfoo", 9217, 10240, "foo"},
        {SIZE, ">1kb", 1025, MAX},
        {SIZE, "<1kb", 0, 0},
        {SIZE, ">=1kb", 1, MAX},
        {SIZE, "<=1kb", 0, 1024},
        {SIZE, "==1kb", 1, 1024},
        // Mends: no fraction digit past the 19th reaches the divisor; no bytes are [0, 0]; the
        // keyword bounds are added in 64 bits.
        {SIZE, "1." + zeros64, 1, 1},
        {SIZE, "1." + zeros64 + "kb", 1, 1024},
        {SIZE, "1." + zeros100k + "kb", 1, 1024},
        {SIZE, "1.5" + zeros64 + "1kb", 1025, 2048},
        {SIZE, "0kb", 0, 0},
        {SIZE, "0.0mb", 0, 0},
        {SIZE, "<0kb", 1, 0},
        {SIZE, ">0kb", 1, MAX},
        {SIZE, "gigantic", 2147483648ull, MAX, "", 0, 0, 0, 102400, 2147483647},
        {INT, "", 1, INT_TOP},
        {INT, "3..", 3, 0},
        {INT, "3-5", 3, 5},
        {INT, "1,000", 1000, 1000},
        {INT, ">5", 6, INT_TOP},
        {INT, ">=5", 5, INT_TOP},
        {INT, "<=5", 0, 5},
        {INT, "<5", 0, 4},
        {INT, "<0", 1, 0},
        {INT, ">2147483647", 1, 0},
        {INT, "abc", 0, 0, "abc"},
        {DIMENSION, "", 0, NO_LIMIT, "", 3, 0, NO_LIMIT},
        {DIMENSION, "800x600..1024x768", 800, 1024, "", 3, 600, 768},
        {DIMENSION, "800x600..1024", 800, 1024, "", 3, 600, NO_LIMIT},
        {DIMENSION, "1920", 1920, 1920, "", 3, 0, NO_LIMIT},
        {DIMENSION, ">=800x600", 800, 800, "", 3, 600, 600},
        {DIMENSION, ">800x600", 800, 800, "", 2, 600, 600},
        {DIMENSION, "<800X600", 800, 800, "", 1, 600, 600},
        {DIMENSION, "8*6", 8, 8, "", 3, 6, 6},
    };
    for (const Case &c : cases) {
        // Set anew for each row, because the keywords read these limits: with huge at 134217728,
        // "gigantic" starts at 134217729.
        ScopedValue<int32_t> small(size_small, c.small), huge(size_huge, c.huge);
        // Cut for the failure message, as one row holds 100000 zeros.
        const std::string shown = c.text.substr(0, 40);
        const char *cursor = c.text.c_str();
        uint64_t minimum = 0, maximum = 0;
        if (c.parser == SIZE) {
            parse_size_term(&cursor, &minimum, &maximum);
        } else if (c.parser == INT) {
            // Neither has a starting value, so the parser must write both even where it reads no
            // number: "abc" gives 0 and 0.
            int32_t lo, hi;
            _db_query_parse_int_compare(&cursor, &lo, &hi);
            // Widening through uint32_t keeps a negative bound from passing: -1 becomes
            // 4294967295, which is above INT_TOP.
            minimum = static_cast<uint32_t>(lo);
            maximum = static_cast<uint32_t>(hi);
        } else {
            db_query_dimension d = {};
            _db_query_parse_dimension_compare(&cursor, &d);
            minimum = d.min_width;
            maximum = d.max_width;
            EXPECT_EQ(c.kind, d.kind) << shown;
            EXPECT_EQ(c.min_height, d.min_height) << shown;
            EXPECT_EQ(c.max_height, d.max_height) << shown;
        }
        EXPECT_EQ(c.minimum, minimum) << shown;
        EXPECT_EQ(c.maximum, maximum) << shown;
        // The parser has to stop at the first byte it cannot use, so "10kbfoo" leaves "foo".
        EXPECT_STREQ(c.left, cursor) << shown;
    }
}

TEST(QueryValue, AttributeLettersAreTheReverseOfTheLetterWriter)
{
    // Walks the product's own table, so a new letter is covered without a change here. Entries
    // must be lower case, since the upper case form is computed by offset: 'h' - 'a' + 'A' is 'H'.
    for (const db_query_attribute_letter &l : db_query_attribute_letters) {
        char letters[16];
        file_attributes_to_letters(letters, l.bit);
        EXPECT_EQ(std::string(1, static_cast<char>(l.letter - 'a' + 'A')), letters) << l.letter;
        const char lower[2] = {l.letter, 0};
        const char upper[2] = {static_cast<char>(l.letter - 'a' + 'A'), 0};
        EXPECT_EQ(l.bit, _db_query_attribute_mask(lower));
        EXPECT_EQ(l.bit, _db_query_attribute_mask(upper));
    }
    // h gives 0x2 and s gives 0x4, together 0x6; the second h adds nothing, and the other
    // characters set no bit.
    EXPECT_EQ(0x6u, _db_query_attribute_mask("hHsxyz!"));
}

}  // namespace db_query_value_test
