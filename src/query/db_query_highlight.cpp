// Highlighting.
#include "query/db_query_highlight.h"

#include <cstring>

#include "db/db_internal.h"

// Placeholder until highlighting exists: the requested text and an unmarked mask.
void _db_query_get_highlight(db_query *, utf8_buf *text, utf8_buf *mask, int32_t kind, int,
                             const void *record)
{
    utf8_buf full;
    utf8_buf_init(&full);
    _db_get_full_path(&full, record);
    int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(record));
    int32_t start = 0;
    int32_t length = full.len;
    if (kind == DB_HIGHLIGHT_NAME) {
        start = full.len - name_length;
        length = name_length;
    } else if (kind == DB_HIGHLIGHT_PATH) {
        // The bytes before the name, without the separator in front of it.
        length = full.len > name_length ? full.len - name_length - 1 : 0;
    }
    if (text->size < length + 1) utf8_buf_grow_no_copy(text, length + 1);
    memcpy(text->buf, full.buf + start, static_cast<size_t>(length));
    text->buf[length] = 0;
    text->len = length;
    if (mask->size < length) utf8_buf_grow_no_copy(mask, length);
    memset(mask->buf, 0, static_cast<size_t>(length));
    utf8_buf_kill(&full);
}
