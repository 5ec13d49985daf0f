// Op nodes: constructors, freeing, and the small compares and text tests the compilers share.
#include "query/db_query_op.h"

#include <pcreposix.h>

#include <cstring>

#include "base/compare.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "query/db_query_parse.h"

// Appends a node to the list, which then owns it until _db_query_op_free_list. The size covers
// header and operands together, so it must be at least sizeof(db_query_op).
db_query_op *_db_query_op_new(db_query_op **head, db_query_op **tail, int32_t size, int32_t opcode,
                              uint32_t filter_mark)
{
    db_query_op *op = static_cast<db_query_op *>(mem_alloc(static_cast<uint64_t>(size)));
    // Only the header is cleared. The caller must fill the operands before the op is used or
    // freed, since _db_query_op_free reads pointers out of them for several opcodes.
    memset(op, 0, sizeof(db_query_op));
    op->opcode = opcode;
    op->filter_mark = filter_mark;
    // A null tail marks the empty list, so the caller has to start with it null. The head is
    // written only for the first op.
    if (*tail) {
        (*tail)->list_next = op;
    } else {
        *head = op;
    }
    *tail = op;
    return op;
}

void _db_query_fold_copy(utf8_buf *out, const char *text, uint32_t flags)
{
    // A set flag keeps its property and a clear one folds it away; other bits are masked off. Élan
    // stays as it is with both flags, becomes Elan with TERM_CASE alone, élan with TERM_DIACRITICS
    // alone and elan with neither.
    const uint32_t kept = flags & (TERM_CASE | TERM_DIACRITICS);
    if (kept == (TERM_CASE | TERM_DIACRITICS)) {
        utf8_buf_copy_utf8(out, text);
    } else if (kept == TERM_CASE) {
        utf8_buf_copy_nodiacritics(out, text);
    } else if (kept == TERM_DIACRITICS) {
        utf8_buf_copy_lower(out, text);
    } else {
        utf8_buf_copy_lower_nodiacritics(out, text);
    }
}

db_query_op *_db_query_op_new_text(db_query_op **head, db_query_op **tail, const char *text, uint32_t flags,
                                   int32_t opcode, uint32_t filter_mark)
{
    utf8_buf folded;
    utf8_buf_init(&folded);
    _db_query_fold_copy(&folded, text, flags);
    // Folding can change the byte count, as É takes two bytes and e one. The node is therefore
    // sized from the folded text, which has to exist before the allocation.
    int32_t length = folded.len;
    // The operands are a 4-byte length and the folded bytes without a terminator, so a folded text
    // of 5 bytes needs 9 bytes behind the header.
    int32_t size = static_cast<int32_t>(sizeof(db_query_op) + sizeof(int32_t)) + length;
    db_query_op *op = _db_query_op_new(head, tail, size, opcode, filter_mark);
    op->pattern_slack = utf8_fold_slack(folded.buf, length);
    char *operands = static_cast<char *>(_db_query_op_operands(op));
    memcpy(operands, &length, sizeof(length));
    memcpy(operands + sizeof(length), folded.buf, static_cast<size_t>(length));
    utf8_buf_kill(&folded);
    return op;
}

db_query_op *_db_query_op_new_const(db_query_op **head, db_query_op **tail, uint32_t flag,
                                    uint32_t filter_mark)
{
    // Neither constant op has operands, so the header is the whole node. Any nonzero flag selects
    // the always op.
    return _db_query_op_new(head, tail, sizeof(db_query_op), flag ? DB_QUERY_OP_ALWAYS : DB_QUERY_OP_NEVER,
                            filter_mark);
}

int32_t _db_query_op_text_length(const db_query_op *op)
{
    int32_t length;
    // Reads back the length that _db_query_op_new_text stored first, so it fits only ops with that
    // operand layout.
    memcpy(&length, op + 1, sizeof(length));
    return length;
}

const char *_db_query_op_text(const db_query_op *op)
{
    // The text is not terminated and must be used together with _db_query_op_text_length.
    return reinterpret_cast<const char *>(op + 1) + sizeof(int32_t);
}

namespace {

bool _db_query_in(int32_t opcode, int32_t first, int32_t last)
{
    // Both ends are included, so a range written as first to first + 3 covers four opcodes.
    return opcode >= first && opcode <= last;
}

void _db_query_matcher_release(const db_query_matcher *matcher, const char *pattern)
{
    // A matcher without a release function holds nothing beyond the op's own memory. The regex
    // matcher has one because its pattern bytes carry a pointer to a shared expression.
    if (matcher->release) matcher->release(pattern, matcher->pattern_length);
}

}  // namespace

void _db_query_op_free(db_query_op *op)
{
    // The opcode tells which resources the operands own. They are let go first, because the
    // operands lie inside the block that the last line frees. An opcode in none of the ranges
    // frees just its node, so a new op that owns memory needs a branch here. The op is not
    // unlinked from its list.
    const int32_t opcode = op->opcode;
    void *operands = _db_query_op_operands(op);
    if (_db_query_in(opcode, DB_QUERY_OP_REGEX, DB_QUERY_OP_REGEX + 3)) {
        // regfree releases what the compiled expression allocated; the regex_t itself is part of
        // the op's block.
        regfree(static_cast<regex_t *>(operands));
    } else if (_db_query_in(opcode, DB_QUERY_OP_TYPE, DB_QUERY_OP_TYPE + 3) ||
               _db_query_in(opcode, DB_QUERY_OP_CONTENT, DB_QUERY_OP_CONTENT + 9) ||
               _db_query_in(opcode, DB_QUERY_OP_TAG_TEXT, DB_QUERY_OP_TAG_TEXT + 9)) {
        const db_query_matcher *matcher = static_cast<const db_query_matcher *>(operands);
        _db_query_matcher_release(matcher, _db_query_matcher_pattern(matcher));
    } else if (_db_query_in(opcode, DB_QUERY_OP_CHILD, DB_QUERY_OP_CHILD + 1)) {
        // The pre-pass marks lie between the matcher and its pattern.
        const db_query_matcher *matcher = static_cast<const db_query_matcher *>(operands);
        _db_query_matcher_release(matcher, _db_query_matcher_pattern(matcher) + sizeof(void *));
    } else if (_db_query_in(opcode, DB_QUERY_OP_CHILD_COUNT, DB_QUERY_OP_CHILD_COUNT + 5)) {
        mem_free(static_cast<db_query_child_count_operands *>(operands)->counts);
    } else if (_db_query_in(opcode, DB_QUERY_OP_FILELIST, DB_QUERY_OP_FILELIST + 3)) {
        db_query_filelist_operands *list = static_cast<db_query_filelist_operands *>(operands);
        mem_free(list->sorted);
        block_pool_kill(&list->pool);
    } else if (_db_query_in(opcode, DB_QUERY_OP_FRN, DB_QUERY_OP_FRN + 1)) {
        void *block = static_cast<db_query_frn_operands *>(operands)->chain;
        while (block) {
            void *next;
            // Only the first pointer of each block is read, so the next link must stay the first
            // field of db_query_frn_entry. It is copied out before the block is freed.
            memcpy(&next, block, sizeof(next));
            mem_free(block);
            block = next;
        }
    }
    mem_free(op);
}

void _db_query_op_free_list(db_query_op *head)
{
    while (head) {
        // The link lives inside the op, so it is saved before the op goes. The caller's head and
        // tail still hold the old addresses afterwards.
        db_query_op *next = head->list_next;
        _db_query_op_free(head);
        head = next;
    }
}

// Orders elements by their first eight bytes, read as an unsigned key. Explicit comparisons are
// used because a 64-bit difference does not fit an int: keys 0 and 4294967296 would look equal
// after narrowing.
int _db_query_compare_list_key(const void *a, const void *b)
{
    uint64_t ka, kb;
    memcpy(&ka, a, sizeof(ka));
    memcpy(&kb, b, sizeof(kb));
    if (ka < kb) return -1;
    if (ka > kb) return 1;
    return 0;
}

int _db_query_compare_text(const void *a, const void *b)
{
    const db_query_text_item *x = static_cast<const db_query_text_item *>(a);
    const db_query_text_item *y = static_cast<const db_query_text_item *>(b);
    int32_t n = x->length < y->length ? x->length : y->length;
    // Unsigned bytes put non-ASCII text after ASCII; as signed chars, a lead byte such as 0xC3
    // would be negative and sort before z.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(x->text);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(y->text);
    for (int32_t i = 0; i < n; i++) {
        if (p[i] != q[i]) return p[i] - q[i];
    }
    // When the shared part is equal the shorter text comes first: ab against abc gives 2 - 3 = -1.
    return x->length - y->length;
}

int _db_query_compare_text_reverse(const void *a, const void *b)
{
    const db_query_text_item *x = static_cast<const db_query_text_item *>(a);
    const db_query_text_item *y = static_cast<const db_query_text_item *>(b);
    int32_t order = utf8_compare_counted_backwards(x->text, x->length, y->text, y->length);
    if (order) return order;
    // Length settles what the backwards compare leaves equal, with the shorter text first as in
    // _db_query_compare_text.
    return x->length - y->length;
}

int _db_query_text_starts_with(const char *text, int32_t length, const char *prefix, int32_t prefix_length,
                               uint32_t flags)
{
    switch (flags & (TERM_CASE | TERM_DIACRITICS)) {
    case TERM_CASE | TERM_DIACRITICS:
        // This test keeps memcmp inside the text. Byte counts decide only in the exact case; the
        // folding cases leave the length to their matchers, since a folded text may differ in
        // size.
        if (prefix_length > length) return 0;
        return memcmp(text, prefix, static_cast<size_t>(prefix_length)) == 0;
    case TERM_CASE: return utf8_match_prefix_nodiacritics(text, length, prefix, prefix_length);
    case TERM_DIACRITICS: return utf8_match_prefix_nocase(text, length, prefix, prefix_length);
    default: return utf8_match_prefix_nocase_nodiacritics(text, length, prefix, prefix_length);
    }
}

int32_t _db_query_text_compare(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                               uint32_t flags)
{
    // The pattern must already be folded for the same flags, as _db_query_fold_copy does. The
    // folding compares take it as it stands, so an unfolded capital in it would not meet its
    // lower-case text.
    switch (flags & (TERM_CASE | TERM_DIACRITICS)) {
    case TERM_CASE | TERM_DIACRITICS: return utf8_compare_counted(text, length, pattern, pattern_length);
    case TERM_CASE: return utf8_compare_nodiacritics_to_folded(text, length, pattern, pattern_length);
    case TERM_DIACRITICS: return utf8_compare_nocase_to_folded(text, length, pattern, pattern_length);
    default: return utf8_compare_nocase_nodiacritics_to_folded(text, length, pattern, pattern_length);
    }
}

int _db_query_is_absolute_path(const char *text)
{
    // The second byte is read only after the first proved to be a backslash, or below a letter, so
    // an empty terminated text is handled. Nothing after the colon is checked: C: and c:\dir both
    // count, \dir does not.
    if (text[0] == '\\' && text[1] == '\\') return 1;
    char c = text[0];
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && text[1] == ':';
}
