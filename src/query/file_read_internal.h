#pragma once
// What the tests of the text readers reach.
#include <cstdint>

#include "query/db_query_op.h"

// Test seam: the largest text in bytes that a reader hands to a matcher (raw bytes, converted
// text, joined filter text); larger is unreadable. No setting reaches it: tests lower it to reach
// the "too large" branches with small files.
extern uint64_t _file_read_text_limit;

// Shared by the readers: the file's bytes in a mem_try_alloc block with a NUL behind them (null
// when empty); 0 when the file cannot be opened, sized or read, or is larger than limit.
int _file_read_bytes(const char *path, uint64_t limit, char **out, uint64_t *length);
// The match function over the text; a text of no bytes goes as null.
int _file_read_match(db_query_match_function match, const char *text, uint64_t length, const char *pattern,
                     int32_t pattern_length, int32_t pattern_slack);
