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

struct db_query_highlight_item;

// What a caller that highlights many records keeps from one to the next, so that no record
// allocates: the last record's full path and marks, and the replay's working memory.
struct db_highlight_work {
    utf8_buf full;   // the record's full path
    utf8_buf marks;  // one byte per byte of the full path, 1 where a search term matched
    int32_t name_length;
    utf8_buf eval;
    db_query_highlight_item *free_items;
};
void db_highlight_work_init(db_highlight_work *work);
void db_highlight_work_kill(db_highlight_work *work);
// Replays the program on the record once, for every kind of text taken after it.
void _db_query_highlight_record(db_query *query, db_highlight_work *work, int is_folder, const void *record);
// The text of one kind and its mask, as _db_query_get_highlight gives them, from the last record.
void _db_query_highlight_take(const db_highlight_work *work, int32_t kind, utf8_buf *text, utf8_buf *mask);
