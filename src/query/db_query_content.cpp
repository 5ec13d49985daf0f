// Content terms: the text of a file through its reader.
#include "query/db_query_content.h"

#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query_op.h"
#include "query/file_read.h"

namespace {

// The op's text matcher and the pattern behind it.
const db_query_matcher *_matcher(const db_query_op *op)
{
    // The accessor takes a non-const op, hence the cast; the matcher is handed back as const, so
    // the op stays unchanged here.
    return static_cast<const db_query_matcher *>(_db_query_op_operands(const_cast<db_query_op *>(op)));
}

const char *_pattern(const db_query_matcher *matcher)
{
    // The pattern's bytes start directly after the matcher struct, in the op's operand block, so
    // the pointer is good just as long as the op is.
    return reinterpret_cast<const char *>(matcher + 1);
}

// reader: 0 the filter road, 1 raw bytes, 2 UTF-16LE, 3 UTF-16BE, 4 ANSI.
int _content_matches(const void *file, const db_query_op *op, int reader)
{
    // The path is built anew for each call and freed below, after the reader has returned. The
    // switch has no early return, because a case that left directly would skip the kill and leak
    // the buffer.
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, file);
    const db_query_matcher *m = _matcher(op);
    const char *pattern = _pattern(m);
    int result;
    switch (reader) {
    case 0:
        result = file_read_ifilter_text(path.buf, m->match, pattern, m->pattern_length, m->pattern_slack);
        break;
    case 1: result = file_read_whole(path.buf, m->match, pattern, m->pattern_length, m->pattern_slack); break;
    case 2:
    case 3:
        // Both UTF-16 readers share one call; the second argument is true for big-endian (3) and
        // false for little-endian (2).
        result =
            file_read_utf16(path.buf, reader == 3, m->match, pattern, m->pattern_length, m->pattern_slack);
        break;
    // Reader 4 lands here, so any new reader number needs its own case above or it is read as
    // ANSI.
    default: result = file_read_ansi(path.buf, m->match, pattern, m->pattern_length, m->pattern_slack); break;
    }
    utf8_buf_kill(&path);
    return result;
}

}  // namespace

int _db_file_content_matches(db_query *, const void *file, const db_query_op *op)
{
    return _content_matches(file, op, 0);
}

int _db_file_utf16_content_matches(db_query *, const void *file, const db_query_op *op)
{
    return _content_matches(file, op, 2);
}

int _db_file_utf16be_content_matches(db_query *, const void *file, const db_query_op *op)
{
    return _content_matches(file, op, 3);
}

int _db_file_ansi_content_matches(db_query *, const void *file, const db_query_op *op)
{
    return _content_matches(file, op, 4);
}

int _db_file_utf8_content_matches(db_query *, const void *file, const db_query_op *op)
{
    return _content_matches(file, op, 1);
}
