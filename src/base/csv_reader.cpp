#include "base/csv_reader.h"

#include <cstdint>
#include <cstring>

#include "base/mem.h"
#include "base/read_stream.h"
#include "base/utf8_buf.h"
#include "base/parse.h"

struct csv_reader {
    read_stream *stream;
    int32_t row_ended;  // the last field read found the end of its row
    utf8_buf line;      // the current row; fields are cut out of it in place
    char *cursor;       // next field, or null when the next read starts a new row
    int32_t bom_pending;
    int32_t row_holds_nul;
};

csv_reader *csv_reader_open(const char *path)
{
    read_stream *stream = read_stream_open_file(path);
    if (!stream) return nullptr;
    csv_reader *r = (csv_reader *)mem_alloc(sizeof(csv_reader));
    r->stream = stream;
    r->row_ended = 0;
    utf8_buf_init(&r->line);
    utf8_buf_empty(&r->line);
    r->cursor = nullptr;
    r->bom_pending = 1;
    r->row_holds_nul = 0;
    return r;
}

void csv_reader_close(csv_reader *r)
{
    read_stream_close(r->stream);
    utf8_buf_kill(&r->line);
    mem_free(r);
}

char *csv_reader_get_field_ex(csv_reader *r, int *empty_before_comma)
{
    if (empty_before_comma) *empty_before_comma = 0;
    if (!r->cursor) {
        if (!read_stream_read_line(r->stream, &r->line)) {
            r->row_holds_nul = 0;
            return nullptr;
        }
        // Before the fields are cut out of the line with terminators of their own.
        r->row_holds_nul = memchr(r->line.buf, 0, size_t(r->line.len)) != nullptr;
        r->cursor = r->line.buf;
        if (r->bom_pending) {
            r->cursor = (char *)utf8_skip_bom(r->cursor);
            r->bom_pending = 0;
        }
    }
    char *end = r->line.buf + r->line.len;
    char *p = r->cursor;
    if (p == end) {
        r->row_ended = 1;
        return nullptr;
    }
    // The field is rewritten in place from its first byte; the output never passes the input.
    char *field = p;
    char *w = p;
    if (*p == '"') {
        p++;
        while (p < end) {
            if (*p == '"') {
                if (p + 1 < end && p[1] == '"') {
                    *w++ = '"';
                    p += 2;
                    continue;
                }
                p++;
                break;
            }
            *w++ = *p++;
        }
        // Whatever follows the closing quote up to the comma joins the field unquoted.
        while (p < end && *p != ',') *w++ = *p++;
    } else {
        while (p < end && *p != ',') p++;
        w = p;
        if (empty_before_comma && p == field && p < end) *empty_before_comma = 1;
    }
    r->cursor = p < end ? p + 1 : end;
    *w = 0;
    return field;
}

char *csv_reader_get_field(csv_reader *r)
{
    return csv_reader_get_field_ex(r, nullptr);
}

int csv_reader_next_row(csv_reader *r)
{
    if (!r->row_ended) return 0;
    r->row_ended = 0;
    r->cursor = nullptr;
    return 1;
}

int csv_reader_row_holds_nul(const csv_reader *r)
{
    return r->row_holds_nul;
}
