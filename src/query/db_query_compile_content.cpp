// Content and media terms: content:, its encoding twins, and the image and audio tag terms. Files
// alone hold content, so each folder op is a constant; each file op reads the file on disk and
// marks the query to run on one thread.
#include <cstring>

#include "base/parse.h"
#include "base/utf8_buf.h"
#include "query/db_query.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_value.h"

namespace {

// Turns a search term on file content, image size or media tags into a folder op and a file op.
// The entry point looks the keyword up in a table, which gives the kind of value and the opcode,
// then parses the value by kind. Text becomes a matcher stored in the op with its pattern; numbers
// become a small block of bounds. Both routes end in one helper that makes the folder constant
// first and calls back for the file op unless the term is for folders only. A term with another
// keyword returns 0 and adds no op.
enum class content_kind : uint8_t { text, width, height, dimension, orientation, range };

struct content_keyword {
    const char *keyword;
    content_kind kind;
    int32_t opcode;  // the plain opcode; the negated term takes the next
};

const content_keyword content_keywords[] = {
    {"content:", content_kind::text, 338},
    {"utf16content:", content_kind::text, 340},
    {"utf16lecontent:", content_kind::text, 340},
    {"unicodecontent:", content_kind::text, 340},
    {"wcharcontent:", content_kind::text, 340},
    {"contentw:", content_kind::text, 340},
    {"utf16becontent:", content_kind::text, 342},
    {"ansicontent:", content_kind::text, 344},
    {"contenta:", content_kind::text, 344},
    {"utf8content:", content_kind::text, 346},
    {"width:", content_kind::width, 348},
    {"wide:", content_kind::width, 348},
    {"height:", content_kind::height, 348},
    {"high:", content_kind::height, 348},
    {"dimension:", content_kind::dimension, 348},
    {"dimensions:", content_kind::dimension, 348},
    {"orientation:", content_kind::orientation, 348},
    {"track:", content_kind::range, 350},
    {"year:", content_kind::range, 352},
    {"title:", content_kind::text, 354},
    {"artist:", content_kind::text, 356},
    {"album:", content_kind::text, 358},
    {"comment:", content_kind::text, 360},
    {"genre:", content_kind::text, 362},
    {"bitdepth:", content_kind::range, 364},
};

// The folder op, then the file op that build makes (or its constant for a folders-only term).
template <class Build> void _content_ops(db_query *query, db_query_term *term, Build build)
{
    const uint32_t flags = term->flags;
    const uint32_t mark = term->filter_mark;
    // A files-only term takes its constant from TERM_FOLDER_ALWAYS. Otherwise a folder fails the
    // plain term and so passes the negated one, which makes the TERM_NOT bit itself the answer.
    const uint32_t folder_always =
        (flags & TERM_FILES_ONLY) ? (flags & TERM_FOLDER_ALWAYS) : (flags & TERM_NOT);
    term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail, folder_always, mark);
    // build is not called on this path, so a folders-only term does not set single_threaded.
    if (flags & TERM_FOLDERS_ONLY) {
        term->fileop =
            _db_query_op_new_const(&query->file_ops, &query->file_ops_tail, flags & TERM_FILE_ALWAYS, mark);
        return;
    }
    term->fileop = build(&query->file_ops, &query->file_ops_tail);
}

void _compile_text(db_query *query, db_query_term *term, const char *value, int32_t opcode)
{
    // The matcher is built from these flags, so this must come first. TERM_WILDCARDS_GIVEN
    // replaces whatever TERM_WILDCARDS held, and the change stays in the term.
    if (term->flags & TERM_WILDCARDS_GIVEN) {
        term->flags |= TERM_WILDCARDS;
    } else {
        term->flags &= ~static_cast<uint32_t>(TERM_WILDCARDS);
    }
    utf8_buf text, pattern;
    utf8_buf_init(&text);
    utf8_buf_init(&pattern);
    utf8_buf_copy_utf8(&text, value);
    db_query_matcher matcher;
    _db_query_matcher_new(term->flags, text.buf, &matcher, &pattern);
    _content_ops(query, term, [&](db_query_op **head, db_query_op **tail) {
        // The pattern sits directly behind the matcher in the operands, so the size covers both.
        const size_t size = sizeof(matcher) + static_cast<size_t>(matcher.pattern_length);
        db_query_op *op = _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + size),
                                           opcode, term->filter_mark);
        char *operands = static_cast<char *>(_db_query_op_operands(op));
        // The op takes its own reference here; the release at the end drops only the local one.
        matcher.addref(pattern.buf, matcher.pattern_length);
        memcpy(operands, &matcher, sizeof(matcher));
        memcpy(operands + sizeof(matcher), pattern.buf, static_cast<size_t>(matcher.pattern_length));
        query->single_threaded = 1;
        return op;
    });
    // Runs for a folders-only term too, where no op took a reference.
    matcher.release(pattern.buf, matcher.pattern_length);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&text);
}

// For operands of fixed size. The callback sets single_threaded, so the mark comes only with an op
// that reads files.
void _compile_bytes(db_query *query, db_query_term *term, int32_t opcode, const void *operands, size_t size)
{
    _content_ops(query, term, [&](db_query_op **head, db_query_op **tail) {
        query->single_threaded = 1;
        return _db_query_op_new_bytes(head, tail, opcode, operands, size, term->filter_mark);
    });
}

}  // namespace

int _db_query_compile_content(db_query *query, db_query_term *term)
{
    const char *value = term->text;
    const content_keyword *found = nullptr;
    // Each keyword ends in a colon, so none is a prefix of another and the table order does not
    // change the result.
    for (const content_keyword &k : content_keywords) {
        if (utf8_consume_prefix(&value, k.keyword)) {
            found = &k;
            break;
        }
    }
    if (!found) return 0;
    // Plain artist: gives 356 and its negation 357, so base opcodes must stay at least two apart.
    const int32_t opcode = found->opcode + ((term->flags & TERM_NOT) ? 1 : 0);
    // Starts with both ranges wide open. width: and height: narrow one pair and leave the other at
    // 0 to 0xFFFFFFFF, which excludes no size.
    db_query_dimension dimension = {3, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
    int32_t minimum = 0, maximum = 0;
    switch (found->kind) {
    case content_kind::text: _compile_text(query, term, value, opcode); break;
    case content_kind::width:
    case content_kind::height:
        _db_query_parse_int_compare(&value, &minimum, &maximum);
        if (found->kind == content_kind::width) {
            dimension.min_width = static_cast<uint32_t>(minimum);
            dimension.max_width = static_cast<uint32_t>(maximum);
        } else {
            dimension.min_height = static_cast<uint32_t>(minimum);
            dimension.max_height = static_cast<uint32_t>(maximum);
        }
        _compile_bytes(query, term, opcode, &dimension, sizeof(dimension));
        break;
    case content_kind::dimension:
        _db_query_parse_dimension_compare(&value, &dimension);
        _compile_bytes(query, term, opcode, &dimension, sizeof(dimension));
        break;
    case content_kind::orientation:
        if (utf8_peek_prefix(&value, "landscape") || utf8_peek_prefix(&value, "portrait")) {
            // Orientation shares opcode 348 with the size terms; kind 4 or 5 instead of 3 tells
            // them apart.
            dimension.kind = utf8_peek_prefix(&value, "landscape") ? 4 : 5;
            _compile_bytes(query, term, opcode, &dimension, sizeof(dimension));
        } else {
            // Any other value matches no file, or every file when negated. Nothing is read from
            // disk, so single_threaded stays as it was.
            _content_ops(query, term, [&](db_query_op **head, db_query_op **tail) {
                return _db_query_op_new_const(head, tail, term->flags & TERM_NOT, term->filter_mark);
            });
        }
        break;
    case content_kind::range: {
        _db_query_parse_int_compare(&value, &minimum, &maximum);
        // Minimum, then maximum. track:, year: and bitdepth: share this layout and differ only in
        // opcode.
        const uint32_t range[2] = {static_cast<uint32_t>(minimum), static_cast<uint32_t>(maximum)};
        _compile_bytes(query, term, opcode, range, sizeof(range));
        break;
    }
    }
    return 1;
}
