#pragma once
// Value parsers of the term compilers: plain numbers, sizes with keywords, units and decimals, 32-bit
// integer ranges with an optional comparison, and image dimensions. Each reads from a cursor into
// the term's text, moves it past what it recognised and writes an inclusive range; none fails, and
// what it does not recognise stays behind the cursor.
#include <cstdint>

// The value of an image-size term. Kind 1 smaller, 2 larger, 3 within both ranges (4 landscape
// and 5 portrait belong to the orientation term); 4294967295 stands for no limit.
struct db_query_dimension {
    uint8_t kind;
    uint32_t min_width;
    uint32_t max_width;
    uint32_t min_height;
    uint32_t max_height;
};

// Sizes: all ones is the size of an item whose size is unknown; one less is the largest known size.
constexpr uint64_t DB_QUERY_SIZE_UNKNOWN = ~0ull;
constexpr uint64_t DB_QUERY_SIZE_MAX = ~0ull - 1;
constexpr int32_t DB_QUERY_INT_MAX = 2147483647;

enum class db_query_value_compare : uint8_t { none, greater_equal, greater, less_equal, less, equal };

// ">=", ">", "<=", "<", "=" or "==", or nothing consumed.
db_query_value_compare _db_query_parse_compare(const char **cursor);
// Decimal digits, ',' skipped anywhere, modulo 2^64.
int64_t _db_query_parse_number(const char **cursor);
void _db_query_parse_size(const char **cursor, uint64_t *minimum, uint64_t *maximum, int allow_range);
// The size term's comparison applied to a parsed range.
void _db_query_apply_size_compare(db_query_value_compare compare, uint64_t *minimum, uint64_t *maximum);
void _db_query_parse_int_range(const char **cursor, int32_t *minimum, int32_t *maximum, int allow_range);
void _db_query_parse_int_compare(const char **cursor, int32_t *minimum, int32_t *maximum);
// The four bounds; the kind is left as it is.
void _db_query_parse_dimension(const char **cursor, db_query_dimension *out, int allow_range);
void _db_query_parse_dimension_compare(const char **cursor, db_query_dimension *out);
