// Property terms: size:, fsi:, len:, parents:/depth:, runcount:, count:, attributes: and the child
// terms of folders, each compiled into one folder op and one file op.
#include <cstring>

#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_compile_value_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "query/db_query_value.h"

// Turns a property term's text into one op at the end of the query's folder program and one at the
// end of its file program. A compiler first tries its keyword against the term and returns 0 with
// nothing appended if it does not fit, so the caller can offer the term elsewhere; otherwise it
// parses the operand, picks an opcode and returns 1. NOT has no op of its own: it shifts the
// opcode or becomes the value of a constant op. Some compilers also set flags on the query about
// what running those ops requires.
constexpr db_query_attribute_letter db_query_attribute_letters[14] = {
    {'a', FILE_ATTRIBUTE_ARCHIVE},       {'c', FILE_ATTRIBUTE_COMPRESSED},
    {'d', FILE_ATTRIBUTE_DIRECTORY},     {'e', FILE_ATTRIBUTE_ENCRYPTED},
    {'h', FILE_ATTRIBUTE_HIDDEN},        {'i', FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
    {'l', FILE_ATTRIBUTE_REPARSE_POINT}, {'n', FILE_ATTRIBUTE_NORMAL},
    {'o', FILE_ATTRIBUTE_OFFLINE},       {'p', FILE_ATTRIBUTE_SPARSE_FILE},
    {'r', FILE_ATTRIBUTE_READONLY},      {'s', FILE_ATTRIBUTE_SYSTEM},
    {'t', FILE_ATTRIBUTE_TEMPORARY},     {'v', FILE_ATTRIBUTE_DEVICE},
};

// ORs the bits together, so order and repeats do not matter: "RH" and "hrr" both give
// FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 1 | 2 = 3. Text without a known letter gives 0.
uint32_t _db_query_attribute_mask(const char *text)
{
    uint32_t mask = 0;
    // Read as unsigned bytes because each one indexes the lower-case table; a UTF-8 byte of 0x80
    // or more could be negative as a plain char.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        const char c = static_cast<char>(ascii_lower_table[*p]);
        for (const db_query_attribute_letter &l : db_query_attribute_letters) {
            if (l.letter == c) mask |= l.bit;
        }
    }
    return mask;
}

namespace {

// Exactly 0 or 1, not the raw flag bit, because callers add it to an opcode or use it as a
// constant op's value.
inline int32_t _not(const db_query_term *term)
{
    return (term->flags & TERM_NOT) ? 1 : 0;
}

// A pair of 32-bit bounds behind one opcode in both programs.
int _compile_int_range(db_query *query, db_query_term *term, const char *keyword, int32_t opcode)
{
    const char *cursor = term->text;
    // Leaving before anything is appended lets a caller try a second keyword on the same term, as
    // the depth compiler does.
    if (!utf8_consume_prefix(&cursor, keyword)) return 0;
    int32_t range[2];
    _db_query_parse_int_compare(&cursor, &range[0], &range[1]);
    // The builder may run for both programs, or for one when the term is files-only or
    // folders-only. The bounds are copied into each op, so the local array need not outlive this
    // call.
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _db_query_op_new_bytes(head, tail, opcode, range, sizeof(range), term->filter_mark);
    });
    return 1;
}

// Files have no children: a child term's file op is the constant of NOT.
template <class Build> void _child_ops(db_query *query, db_query_term *term, Build build)
{
    const uint32_t flags = term->flags;
    if (flags & TERM_FILES_ONLY) {
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail,
                                                flags & TERM_FOLDER_ALWAYS, term->filter_mark);
    } else {
        term->folderop = build(&query->folder_ops, &query->folder_ops_tail);
    }
    // Only a folders-only term takes its file constant from the always bits. Any other child term
    // gets 0 for files, or 1 when negated.
    term->fileop = _db_query_op_new_const(
        &query->file_ops, &query->file_ops_tail,
        (flags & TERM_FOLDERS_ONLY) ? (flags & TERM_FILE_ALWAYS) : _not(term), term->filter_mark);
}

// The opcode passed in is the plain form and the next number is its negation, so 368 becomes 369
// under NOT.
int _compile_child_count(db_query *query, db_query_term *term, const char *keyword, int32_t opcode)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, keyword)) return 0;
    db_query_child_count_operands operands = {nullptr, 0, 0};
    _db_query_parse_int_compare(&cursor, &operands.minimum, &operands.maximum);
    _child_ops(query, term, [&](db_query_op **head, db_query_op **tail) {
        return _db_query_op_new_bytes(head, tail, opcode + _not(term), &operands, sizeof(operands),
                                      term->filter_mark);
    });
    return 1;
}

}  // namespace

int _db_query_compile_size(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "size:")) return 0;
    // The comparison is read before the value, then applied to the range the value parses to, so
    // these three calls must keep their order.
    const db_query_value_compare compare = _db_query_parse_compare(&cursor);
    uint64_t range[2];
    _db_query_parse_size(&cursor, &range[0], &range[1], 1);
    _db_query_apply_size_compare(compare, &range[0], &range[1]);
    const uint32_t layout = query->db->layout.flags;
    const int32_t n = _not(term);
    // Two opcode pairs, chosen by whether the database stores sizes: 200 and 201 when it does, 198
    // and 199 when it does not, the odd one being the negation.
    const int32_t opcode = ((layout & DB_LAYOUT_SIZE) ? 200 : 198) + n;
    const uint32_t flags = term->flags;
    // The query is marked as using property values only when a range op is really appended, so a
    // term reduced to two constants does not mark it.
    auto range_op = [&](db_query_op **head, db_query_op **tail) {
        query->uses_property_values = 1;
        query->needs_fileinfo_values = (layout & DB_LAYOUT_SIZE) ? 0 : 1;
        return _db_query_op_new_bytes(head, tail, opcode, range, sizeof(range), term->filter_mark);
    };
    // Without folder sizes no folder has a size, whatever the term's kind.
    if (!(layout & DB_LAYOUT_FOLDER_SIZE)) {
        term->folderop =
            _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail, n, term->filter_mark);
    } else if (flags & TERM_FILES_ONLY) {
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail,
                                                flags & TERM_FOLDER_ALWAYS, term->filter_mark);
    } else {
        term->folderop = range_op(&query->folder_ops, &query->folder_ops_tail);
    }
    // The file side is written out here rather than through _db_query_both_ops because the folder
    // side has the extra case of a layout without folder sizes.
    if (flags & TERM_FOLDERS_ONLY) {
        term->fileop = _db_query_op_new_const(&query->file_ops, &query->file_ops_tail,
                                              flags & TERM_FILE_ALWAYS, term->filter_mark);
    } else {
        term->fileop = range_op(&query->file_ops, &query->file_ops_tail);
    }
    return 1;
}

int _db_query_compile_fsi(db_query *query, db_query_term *term)
{
    return _compile_int_range(query, term, "fsi:", 188 + _not(term));
}

// NOT adds 2 here because the TERM_PATH form takes the odd number: 190 plain, 191 with TERM_PATH,
// 192 negated, 193 with both.
int _db_query_compile_len(db_query *query, db_query_term *term)
{
    return _compile_int_range(query, term,
                              "len:", 190 + ((term->flags & TERM_PATH) ? 1 : 0) + 2 * _not(term));
}

int _db_query_compile_depth(db_query *query, db_query_term *term)
{
    // Both keywords give the same opcodes. The second is tried only when the first returned 0, so
    // a term never gets two pairs of ops.
    return _compile_int_range(query, term, "parents:", 196 + _not(term)) ||
           _compile_int_range(query, term, "depth:", 196 + _not(term));
}

int _db_query_compile_runcount(db_query *query, db_query_term *term)
{
    return _compile_int_range(query, term, "runcount:", 328 + _not(term));
}

int _db_query_compile_count(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "count:")) return 0;
    db_query_count_operands operands = {};
    // Commas are skipped as digit grouping and the first other character ends the number: "1,500"
    // gives 1500, "10x" gives 10, and no digits leave the limit at 0.
    for (; (*cursor >= '0' && *cursor <= '9') || *cursor == ','; cursor++) {
        if (*cursor != ',') operands.limit = operands.limit * 10 + static_cast<uint32_t>(*cursor - '0');
    }
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        query->single_threaded = 1;
        query->needs_result_order = 1;
        return _db_query_op_new_bytes(head, tail, 334 + _not(term), &operands, sizeof(operands),
                                      term->filter_mark);
    });
    return 1;
}

int _db_query_compile_attributes(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    // The tries share one cursor, relying on a failed try leaving it in place. The colon belongs
    // to each keyword, so "attribute:" cannot match the start of "attributes:".
    if (!utf8_consume_prefix(&cursor, "attributes:") && !utf8_consume_prefix(&cursor, "attribute:") &&
        !utf8_consume_prefix(&cursor, "attrib:"))
        return 0;
    const uint32_t mask = _db_query_attribute_mask(cursor);
    const bool stored = (query->db->layout.flags & DB_LAYOUT_ATTRIBUTES) != 0;
    // 208 and 209 serve a layout that stores attributes, 210 and 211 one that does not; the odd
    // number is the negation.
    const int32_t opcode = (stored ? 208 : 210) + _not(term);
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        query->uses_property_values = 1;
        query->needs_fileinfo_values = stored ? 0 : 1;
        return _db_query_op_new_bytes(head, tail, opcode, &mask, sizeof(mask), term->filter_mark);
    });
    return 1;
}

int _db_query_compile_child(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "child:")) return 0;
    utf8_buf value, pattern;
    utf8_buf_init(&value);
    utf8_buf_init(&pattern);
    utf8_buf_copy_utf8(&value, cursor);
    db_query_matcher matcher;
    _db_query_matcher_new(term->flags, value.buf, &matcher, &pattern);
    _child_ops(query, term, [&](db_query_op **head, db_query_op **tail) {
        // The operands are the matcher, one pointer-sized slot and the pattern bytes, back to
        // back. With 8-byte pointers and a pattern of 5 bytes that is sizeof(matcher) + 13; code
        // reading the op must use the same offsets.
        const size_t size = sizeof(matcher) + sizeof(void *) + static_cast<size_t>(matcher.pattern_length);
        db_query_op *op = _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + size),
                                           366 + _not(term), term->filter_mark);
        char *operands = static_cast<char *>(_db_query_op_operands(op));
        // The op's copy of the matcher needs its own reference, since the one held by this
        // function is released below.
        matcher.addref(pattern.buf, matcher.pattern_length);
        memcpy(operands, &matcher, sizeof(matcher));
        memset(operands + sizeof(matcher), 0, sizeof(void *));
        // Copies exactly pattern_length bytes and adds no terminator, so the length in the matcher
        // is what bounds the pattern.
        memcpy(operands + sizeof(matcher) + sizeof(void *), pattern.buf,
               static_cast<size_t>(matcher.pattern_length));
        return op;
    });
    // Drops this function's own hold, also when a files-only term built no matcher op. It reads
    // the pattern buffer, so it must come before the buffer is killed.
    matcher.release(pattern.buf, matcher.pattern_length);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&value);
    return 1;
}

int _db_query_compile_childcount(db_query *query, db_query_term *term)
{
    // The child terms use neighbouring opcode pairs: 366 for child:, then 368, 370 and 372 for the
    // three counts, each followed by its negation.
    return _compile_child_count(query, term, "childcount:", 368);
}

int _db_query_compile_childfilecount(db_query *query, db_query_term *term)
{
    return _compile_child_count(query, term, "childfilecount:", 370);
}

int _db_query_compile_childfoldercount(db_query *query, db_query_term *term)
{
    return _compile_child_count(query, term, "childfoldercount:", 372);
}
