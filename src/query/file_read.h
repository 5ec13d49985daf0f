#pragma once
// Text readers of the content terms: a file's bytes in one piece, or a document's plain text
// through the content filter of its type. Each hands the text to a match function and returns its
// answer; a file that cannot be read gives 0.
#include <cstdint>

#include "query/db_query_op.h"

// The match function's answer over the file's bytes; 0 when the file cannot be read whole.
int file_read_whole(const char *path, db_query_match_function match, const char *pattern,
                    int32_t pattern_length, int32_t pattern_slack);
// Over the filtered text, over the raw bytes when the type has no filter; 0 on a failure after a
// filter was found.
int file_read_ifilter_text(const char *path, db_query_match_function match, const char *pattern,
                           int32_t pattern_length, int32_t pattern_slack);

// The file read whole as UTF-16 (little-endian, or big-endian when swap) or in the ANSI code page,
// converted to UTF-8 and matched; 0 when the file or its text cannot be held.
int file_read_utf16(const char *path, int swap, db_query_match_function match, const char *pattern,
                    int32_t pattern_length, int32_t pattern_slack);
int file_read_ansi(const char *path, db_query_match_function match, const char *pattern,
                   int32_t pattern_length, int32_t pattern_slack);
