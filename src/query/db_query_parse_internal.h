#pragma once
// The term parser's readers, for its tests.
#include <cstdint>

// Reads one term's text at *cursor and moves the cursor past it; returns the text's length. With
// a null destination nothing is written (the sizing pass); otherwise the text and its terminator
// are written at out, the terminator at out + the length.
int32_t _db_query_read_term_text(char *out, const char **cursor, int32_t group_depth);
// "#" digits ":" or "#x" hex digits ":": 1, the value reduced to 16 bits and the cursor past the
// ':'; else 0 and the cursor unchanged.
int _db_query_parse_char_code(const char **cursor, uint16_t *value);
// One of the functions that keep a compare suffix, followed by ":>" or ":<": writes both (when
// out is not null), moves the cursor past them and returns their length; else 0.
int32_t _db_query_keep_compare_suffix(const char **cursor, char *out);
