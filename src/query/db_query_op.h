#pragma once
// Op nodes: the nodes of a compiled folder or file program. A program is a singly linked list in
// term order (list_next); the decision links (match_next, nomatch_next) form the graph that the
// evaluator walks. Every node is one heap block: the header, then the operands of its opcode.
#include <cstdint>

#include "base/block_array.h"
#include "base/pool.h"

struct db_query_op {
    db_query_op *list_next;     // creation order; every node of the program is reached through it
    db_query_op *match_next;    // null: a match here is the program's result
    db_query_op *nomatch_next;  // null: no match here is the result
    int32_t opcode;             // 0 to 387
    uint32_t filter_mark;       // 0 search text, 1 filter text
    // The slack of the node's folded text operand (utf8_fold_slack in base/fold.h), worked out
    // where the text is folded: how many bytes a text it matches may lack against it. 0 for the
    // nodes without one.
    int32_t pattern_slack;
    int32_t reserved;
};
static_assert(sizeof(db_query_op) == 40);

// The operands follow the header directly.
inline void *_db_query_op_operands(db_query_op *op)
{
    return op + 1;
}

// Constant nodes, without operands.
enum : int32_t {
    DB_QUERY_OP_ALWAYS = 0,
    DB_QUERY_OP_NEVER = 1,
};

// Opcode families whose operands own memory (the op free releases it).
enum : int32_t {
    DB_QUERY_OP_TYPE = 222,         // 222-225: text matcher, then the pattern
    DB_QUERY_OP_REGEX = 226,        // 226-229: a compiled pattern (regex_t)
    DB_QUERY_OP_COUNT = 334,        // 334/335: db_query_count_operands
    DB_QUERY_OP_FRN = 336,          // 336/337: db_query_frn_operands
    DB_QUERY_OP_CONTENT = 338,      // 338-347: text matcher, then the pattern
    DB_QUERY_OP_TAG_TEXT = 354,     // 354-363: text matcher, then the pattern
    DB_QUERY_OP_CHILD = 366,        // 366/367: text matcher, pre-pass marks, then the pattern
    DB_QUERY_OP_CHILD_COUNT = 368,  // 368-373: db_query_child_count_operands
    DB_QUERY_OP_FILELIST = 384,     // 384-387: db_query_filelist_operands, then the list text
    DB_QUERY_OP_LAST = 387,
};

// A text test against a pattern folded beforehand, with the pattern's slack (utf8_fold_slack in
// base/fold.h); the tests without byte-count bounds ignore it.
typedef int (*db_query_match_function)(const char *text, int32_t text_length, const char *pattern,
                                       int32_t pattern_length, int32_t pattern_slack);
// A text matcher: its functions and the length and slack of the pattern, which the op keeps right
// behind these fields (behind the family's further operands where there are some).
typedef void (*db_query_pattern_function)(const char *pattern, int32_t pattern_length);
struct db_query_matcher {
    db_query_match_function match;
    db_query_pattern_function addref;   // one more reference on the pattern
    db_query_pattern_function release;  // drops one
    int32_t pattern_length;
    int32_t pattern_slack;
};

// The operands of a count: op. The last three are the executors' cache of the results found so
// far in an unfinished sequential fill.
struct db_query_count_operands {
    uint32_t limit;
    int32_t partial_count;
    void **block_end;    // the fill's block end the partial count was computed for
    block_array *array;  // the array being filled then; null until first used
};

// The operands of an frn: op. Both the folder and the file node carry the chain slot; only the
// file node's chain holds entries (each heap block links the next through its first word).
struct db_query_frn_operands {
    uint64_t id_low;
    uint64_t id_high;
    void *chain;
};

// The operands of a child-count op (368-373). The counts, one per folder of the searched folder
// array, exist only while the folder driver runs.
struct db_query_child_count_operands {
    int32_t *counts;
    int32_t minimum;
    int32_t maximum;
};

// One entry of a filelist: list: a piece of the op's own text between two '|'.
struct db_query_list_item {
    const char *text;  // not terminated
    db_query_list_item *next;
    int32_t has_backslash;
    int32_t length;
};
static_assert(sizeof(db_query_list_item) == 24);

// Orders two counted texts; a filelist: op's comparator, chosen by the term's case and
// diacritics flags.
typedef int (*db_query_text_compare_function)(const char *a, int32_t a_length, const char *b,
                                              int32_t b_length);

// The operands of a filelist: op (384-387): the list the driver builds from the text before a
// search and frees after it, then the text with its terminator.
struct db_query_filelist_operands {
    db_query_list_item **sorted;  // null outside a search
    db_query_text_compare_function compare;
    int32_t count;
    block_pool pool;  // the entries
    int32_t text_length;
};

inline const char *_db_query_filelist_text(const db_query_filelist_operands *operands)
{
    return reinterpret_cast<const char *>(operands + 1);
}

// Constructors: each appends the node at the program's tail (the head takes it when the program
// is empty) with null decision links, and returns it.
db_query_op *_db_query_op_new(db_query_op **head, db_query_op **tail, int32_t size, int32_t opcode,
                              uint32_t filter_mark);
// Copies the text folded by the term's case and diacritics bits, as every text operand is.
void _db_query_fold_copy(struct utf8_buf *out, const char *text, uint32_t flags);
// A text operand: signed 32-bit length, then the text folded by the term's case and diacritics
// bits, without terminator.
db_query_op *_db_query_op_new_text(db_query_op **head, db_query_op **tail, const char *text, uint32_t flags,
                                   int32_t opcode, uint32_t filter_mark);
// Opcode 0 (always) when flag is non-zero, else 1 (never).
db_query_op *_db_query_op_new_const(db_query_op **head, db_query_op **tail, uint32_t flag,
                                    uint32_t filter_mark);
// Frees one node and what its operands own.
void _db_query_op_free(db_query_op *op);
// Frees a whole program by its creation-order links; the decision links are never followed.
void _db_query_op_free_list(db_query_op *head);

// The text operand of a node made by _db_query_op_new_text.
int32_t _db_query_op_text_length(const db_query_op *op);
const char *_db_query_op_text(const db_query_op *op);
// Where the pattern of a matcher lies when it follows the matcher directly.
inline const char *_db_query_matcher_pattern(const db_query_matcher *matcher)
{
    return reinterpret_cast<const char *>(matcher + 1);
}

// An entry of a rooted path node's root list: its 64-bit key comes first.
int _db_query_compare_list_key(const void *a, const void *b);
// Extension list items {text pointer, signed 32-bit length}. Forward: bytes over the shorter
// length, then the lengths. Reverse: the pointer is at the text's last byte, compared code point
// by code point backwards, then the lengths.
struct db_query_text_item {
    const char *text;
    int32_t length;
};
int _db_query_compare_text(const void *a, const void *b);
int _db_query_compare_text_reverse(const void *a, const void *b);
// The counted text begins with the prefix, which the term's flags folded already.
int _db_query_text_starts_with(const char *text, int32_t length, const char *prefix, int32_t prefix_length,
                               uint32_t flags);
// 0 when the counted text equals the folded pattern, else a signed order.
int32_t _db_query_text_compare(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                               uint32_t flags);
// Two backslashes, or an ASCII letter and ':'.
int _db_query_is_absolute_path(const char *text);
