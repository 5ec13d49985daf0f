#pragma once
// Highlighting: which bytes of a result's name, path or full path the search terms matched.
#include <cstdint>

#include "base/utf8_buf.h"

struct db_query;

// Texts a highlight is asked for.
enum : int32_t {
    DB_HIGHLIGHT_NAME = 0,
    DB_HIGHLIGHT_PATH = 1,
    DB_HIGHLIGHT_FULL_PATH = 2,
};

// The requested text of the record (NUL-terminated, length set) and a mask of as many bytes, 1
// for a matched byte (the mask's length field is left alone). Both buffers grow as needed.
// The program is replayed without reading files: content and media ops count as matching,
// pre-pass ops as failing; only the ops of the search text mark.
void _db_query_get_highlight(db_query *query, utf8_buf *text, utf8_buf *mask, int32_t kind, int is_folder,
                             const void *record);
