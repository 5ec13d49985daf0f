#pragma once
// The opcode catalogue and the test of every opcode family, written once. Each family is a
// template with a bind step, which reads the op's operands, and a test step per record; the
// evaluator binds and tests per call, and the executors instantiate the same templates in their
// loops. A constexpr table maps every opcode to its family and the family's first opcode.
#include <cstdint>
#include <cstring>

#include "base/compare.h"
#include "base/match.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"

struct db_query;

// ---------------------------------------------------------------------------------------------
// The catalogue

enum db_query_family : uint8_t {
    DB_FAMILY_CONST,
    DB_FAMILY_CONTAINS,          // 2-33: whole word, case, diacritics, path, NOT
    DB_FAMILY_CONTAINS_ASCII,    // 34-41: whole word, path, NOT
    DB_FAMILY_WHOLE,             // 42-57: case, diacritics, path, NOT
    DB_FAMILY_WHOLE_ASCII,       // 58-61: path, NOT
    DB_FAMILY_WILD,              // 62-93: whole word, case, diacritics, path, NOT
    DB_FAMILY_WILD_ASCII,        // 94-101: whole word, path, NOT
    DB_FAMILY_WILD_NAME,         // 102-117: case, diacritics, path, NOT
    DB_FAMILY_WILD_NAME_ASCII,   // 118-121: path, NOT
    DB_FAMILY_STARTS,            // 122-137
    DB_FAMILY_STARTS_ASCII,      // 138-141
    DB_FAMILY_ENDS,              // 142-157
    DB_FAMILY_ENDS_ASCII,        // 158-161
    DB_FAMILY_EXT,               // 162-169: case, diacritics, NOT
    DB_FAMILY_EXT_ASCII,         // 170/171
    DB_FAMILY_ROOT,              // 172/173
    DB_FAMILY_DUPE,              // 174-187, pairs
    DB_FAMILY_FSI,               // 188/189
    DB_FAMILY_LEN,               // 190-193: path, NOT
    DB_FAMILY_PREPASS,           // 194/195, 366-373, 384-387: decided by a search's pre-pass
    DB_FAMILY_DEPTH,             // 196/197
    DB_FAMILY_VALUE,             // 198-221, 326-333: a size, date or attributes value, pairs
    DB_FAMILY_DATE_PAIR,         // 214-219: date modified against date created
    DB_FAMILY_TYPE,              // 222-225: a text matcher over a getter's text, pairs
    DB_FAMILY_REGEX,             // 226-229: path, NOT
    DB_FAMILY_PATH_ROOTS,        // 230-237 and its twin 238/239
    DB_FAMILY_PATH_FOLDERS,      // 240-257 and the twins 248/249, 258/259
    DB_FAMILY_PATH_FOLDER,       // 260-277 and the twins 268/269, 278/279
    DB_FAMILY_INFOLDER,          // 280-285, pairs
    DB_FAMILY_PATH,              // 286-293 and its twin 294/295
    DB_FAMILY_COMPONENT,         // 296-325: begins, ends, equals, each with its twin pair
    DB_FAMILY_COUNT,             // 334/335
    DB_FAMILY_FRN,               // 336/337
    DB_FAMILY_READER,            // 338-365: content and media, pairs
    DB_FAMILY_EXT_LOOKUP,        // 374-381: case, diacritics, NOT
    DB_FAMILY_EXT_LOOKUP_ASCII,  // 382/383
};

struct db_query_opcode_range {
    int32_t first;
    int32_t last;
    db_query_family family;
};

// Every opcode from 0 to 387, in order; the check below proves each belongs to exactly one row.
inline constexpr db_query_opcode_range db_query_opcode_ranges[] = {
    {0, 1, DB_FAMILY_CONST},
    {2, 33, DB_FAMILY_CONTAINS},
    {34, 41, DB_FAMILY_CONTAINS_ASCII},
    {42, 57, DB_FAMILY_WHOLE},
    {58, 61, DB_FAMILY_WHOLE_ASCII},
    {62, 93, DB_FAMILY_WILD},
    {94, 101, DB_FAMILY_WILD_ASCII},
    {102, 117, DB_FAMILY_WILD_NAME},
    {118, 121, DB_FAMILY_WILD_NAME_ASCII},
    {122, 137, DB_FAMILY_STARTS},
    {138, 141, DB_FAMILY_STARTS_ASCII},
    {142, 157, DB_FAMILY_ENDS},
    {158, 161, DB_FAMILY_ENDS_ASCII},
    {162, 169, DB_FAMILY_EXT},
    {170, 171, DB_FAMILY_EXT_ASCII},
    {172, 173, DB_FAMILY_ROOT},
    {174, 187, DB_FAMILY_DUPE},
    {188, 189, DB_FAMILY_FSI},
    {190, 193, DB_FAMILY_LEN},
    {194, 195, DB_FAMILY_PREPASS},
    {196, 197, DB_FAMILY_DEPTH},
    {198, 213, DB_FAMILY_VALUE},
    {214, 219, DB_FAMILY_DATE_PAIR},
    {220, 221, DB_FAMILY_VALUE},
    {222, 225, DB_FAMILY_TYPE},
    {226, 229, DB_FAMILY_REGEX},
    {230, 239, DB_FAMILY_PATH_ROOTS},
    {240, 259, DB_FAMILY_PATH_FOLDERS},
    {260, 279, DB_FAMILY_PATH_FOLDER},
    {280, 285, DB_FAMILY_INFOLDER},
    {286, 295, DB_FAMILY_PATH},
    {296, 325, DB_FAMILY_COMPONENT},
    {326, 333, DB_FAMILY_VALUE},
    {334, 335, DB_FAMILY_COUNT},
    {336, 337, DB_FAMILY_FRN},
    {338, 365, DB_FAMILY_READER},
    {366, 373, DB_FAMILY_PREPASS},
    {374, 381, DB_FAMILY_EXT_LOOKUP},
    {382, 383, DB_FAMILY_EXT_LOOKUP_ASCII},
    {384, 387, DB_FAMILY_PREPASS},
};

constexpr int32_t DB_QUERY_OPCODE_COUNT = 388;

struct db_query_opcode_info {
    db_query_family family;
    int32_t first;  // the first opcode of the family's range: k = opcode - first
};

constexpr bool _db_query_opcode_ranges_cover_once()
{
    int32_t next = 0;
    for (const db_query_opcode_range &range : db_query_opcode_ranges) {
        if (range.first != next || range.last < range.first) return false;
        next = range.last + 1;
    }
    return next == DB_QUERY_OPCODE_COUNT;
}
static_assert(_db_query_opcode_ranges_cover_once(), "every opcode belongs to exactly one family");

constexpr db_query_opcode_info _db_query_opcode_info(int32_t opcode)
{
    for (const db_query_opcode_range &range : db_query_opcode_ranges) {
        if (opcode >= range.first && opcode <= range.last) return {range.family, range.first};
    }
    return {DB_FAMILY_CONST, 0};
}

// ---------------------------------------------------------------------------------------------
// Subjects

enum db_query_subject_kind {
    DB_SUBJECT_NAME,       // the name in place
    DB_SUBJECT_PATH,       // the full path in the scratch buffer, without terminator
    DB_SUBJECT_NAME_ZERO,  // a terminated copy of the name in the scratch buffer
    DB_SUBJECT_PATH_ZERO,  // the terminated full path in the scratch buffer
};

struct db_query_subject {
    const char *text;
    int32_t length;
};

template <int Kind> inline db_query_subject _db_query_subject(const void *item, utf8_buf *scratch)
{
    if constexpr (Kind == DB_SUBJECT_NAME) {
        return {_db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item))};
    } else if constexpr (Kind == DB_SUBJECT_PATH) {
        _db_get_full_path_raw(scratch, item);
        return {scratch->buf, scratch->len};
    } else if constexpr (Kind == DB_SUBJECT_NAME_ZERO) {
        utf8_buf_copy_counted(scratch, _db_item_get_name(item),
                              static_cast<int32_t>(_db_item_get_name_length(item)));
        return {scratch->buf, scratch->len};
    } else {
        _db_get_full_path(scratch, item);
        return {scratch->buf, scratch->len};
    }
}

// ---------------------------------------------------------------------------------------------
// Matcher groups, indexed by the flavour f: 0 nocase_nodiacritics, 1 nodiacritics, 2 nocase,
// 3 exact.

inline constexpr db_query_match_function db_query_contains_group[4] = {
    utf8_contains_nocase_nodiacritics, utf8_contains_nodiacritics, utf8_contains_nocase,
    db_query_unbounded<utf8_contains>};
inline constexpr db_query_match_function db_query_contains_word_group[4] = {
    _db_query_contains_word_nocase_nodiacritics, _db_query_contains_word_nodiacritics,
    _db_query_contains_word_nocase, _db_query_contains_word};
inline constexpr db_query_match_function db_query_equals_group[4] = {
    _db_query_equals_nocase_nodiacritics, _db_query_equals_nodiacritics, _db_query_equals_nocase,
    _db_query_equals};
inline constexpr db_query_match_function db_query_wild_anywhere_group[4] = {
    db_query_unbounded<utf8_wildcard_match_anywhere_nocase_nodiacritics>,
    db_query_unbounded<utf8_wildcard_match_anywhere_nodiacritics>,
    db_query_unbounded<utf8_wildcard_match_anywhere_nocase>,
    db_query_unbounded<utf8_wildcard_match_anywhere>};
inline constexpr db_query_match_function db_query_wild_word_group[4] = {
    db_query_unbounded<utf8_wildcard_match_whole_word_nocase_nodiacritics>,
    db_query_unbounded<utf8_wildcard_match_whole_word_nodiacritics>,
    db_query_unbounded<utf8_wildcard_match_whole_word_nocase>,
    db_query_unbounded<utf8_wildcard_match_whole_word>};
inline constexpr db_query_match_function db_query_wild_name_group[4] = {
    db_query_unbounded<utf8_wildcard_match_nocase_nodiacritics>,
    db_query_unbounded<utf8_wildcard_match_nodiacritics>, db_query_unbounded<utf8_wildcard_match_nocase>,
    db_query_unbounded<utf8_wildcard_match>};
inline constexpr db_query_match_function db_query_starts_group[4] = {
    utf8_match_prefix_nocase_nodiacritics, utf8_match_prefix_nodiacritics, utf8_match_prefix_nocase,
    db_query_unbounded<utf8_match_prefix>};
inline constexpr db_query_match_function db_query_ends_group[4] = {
    utf8_match_suffix_nocase_nodiacritics, utf8_match_suffix_nodiacritics, utf8_match_suffix_nocase,
    db_query_unbounded<utf8_match_suffix>};

typedef int (*db_query_ext_function)(const char *name, int32_t length, int32_t count,
                                     const db_query_ext_entry *first);
inline constexpr db_query_ext_function db_query_ext_in_list_group[4] = {
    _db_query_ext_in_list_nocase_nodiacritics, _db_query_ext_in_list_nodiacritics,
    _db_query_ext_in_list_nocase, _db_query_ext_in_list};
inline constexpr db_query_ext_function db_query_ext_lookup_group[4] = {
    _db_query_ext_lookup_nocase_nodiacritics, _db_query_ext_lookup_nodiacritics, _db_query_ext_lookup_nocase,
    _db_query_ext_lookup};

// ---------------------------------------------------------------------------------------------
// Path components: one template per test over a flavour's four comparisons. Only a root's name
// can hold several components, so only the topmost name is searched with the separators.

// The '\' that a component pattern adds at either end is ASCII: each piece keeps the slack of the
// whole pattern.
template <db_query_match_function Prefix, db_query_match_function Suffix, db_query_match_function Equals,
          db_query_match_function Contains>
struct db_query_component_flavour {
    static int prefix(const char *t, int32_t n, const char *p, int32_t m, int32_t slack)
    {
        return Prefix(t, n, p, m, slack);
    }
    static int suffix(const char *t, int32_t n, const char *p, int32_t m, int32_t slack)
    {
        return Suffix(t, n, p, m, slack);
    }
    static int equals(const char *t, int32_t n, const char *p, int32_t m, int32_t slack)
    {
        return Equals(t, n, p, m, slack);
    }
    static int contains(const char *t, int32_t n, const char *p, int32_t m, int32_t slack)
    {
        return Contains(t, n, p, m, slack);
    }
};

using db_query_component_f0 =
    db_query_component_flavour<utf8_match_prefix_nocase_nodiacritics, utf8_match_suffix_nocase_nodiacritics,
                               _db_query_equals_nocase_nodiacritics, utf8_contains_nocase_nodiacritics>;
using db_query_component_f1 =
    db_query_component_flavour<utf8_match_prefix_nodiacritics, utf8_match_suffix_nodiacritics,
                               _db_query_equals_nodiacritics, utf8_contains_nodiacritics>;
using db_query_component_f2 = db_query_component_flavour<utf8_match_prefix_nocase, utf8_match_suffix_nocase,
                                                         _db_query_equals_nocase, utf8_contains_nocase>;
using db_query_component_f3 =
    db_query_component_flavour<db_query_unbounded<utf8_match_prefix>, db_query_unbounded<utf8_match_suffix>,
                               _db_query_equals, db_query_unbounded<utf8_contains>>;
using db_query_component_ascii =
    db_query_component_flavour<_db_query_starts_with_ascii_nocase, _db_query_ends_with_ascii_nocase,
                               _db_query_equals_ascii_nocase, db_query_unbounded<utf8_contains_ascii_nocase>>;

inline db_query_subject _db_query_name_of(const void *item)
{
    return _db_query_subject<DB_SUBJECT_NAME>(item, nullptr);
}

// Pattern: '\' + prefix. The record's own name and every ancestor's are tested.
template <class C>
int _db_query_component_begins(const void *record, const char *pattern, int32_t n, int32_t slack)
{
    for (const void *item = record;;) {
        db_query_subject name = _db_query_name_of(item);
        if (C::prefix(name.text, name.length, pattern + 1, n - 1, slack)) return 1;
        const void *parent = _db_item_get_parent(item);
        if (!parent) return C::contains(name.text, name.length, pattern, n, slack);
        item = parent;
    }
}

// Pattern: suffix + '\'. No separator follows the record's own name, so only ancestors count;
// the topmost record of the chain is also searched for the whole pattern.
template <class C>
int _db_query_component_ends(const void *record, const char *pattern, int32_t n, int32_t slack)
{
    const void *item = _db_item_get_parent(record);
    if (!item) {
        db_query_subject name = _db_query_name_of(record);
        return C::contains(name.text, name.length, pattern, n, slack);
    }
    for (;;) {
        db_query_subject name = _db_query_name_of(item);
        if (C::suffix(name.text, name.length, pattern, n - 1, slack)) return 1;
        const void *parent = _db_item_get_parent(item);
        if (!parent) return C::contains(name.text, name.length, pattern, n, slack);
        item = parent;
    }
}

// Pattern: '\' + component + '\'. A root named by several components holds its first component
// at its start: "\D:\" must find D:\data\projects and the records below it, as begins and ends
// find their components there.
template <class C>
int _db_query_component_equals(const void *record, const char *pattern, int32_t n, int32_t slack)
{
    const void *item = _db_item_get_parent(record);
    if (!item) {
        db_query_subject name = _db_query_name_of(record);
        return C::prefix(name.text, name.length, pattern + 1, n - 1, slack) ||
               C::contains(name.text, name.length, pattern, n, slack);
    }
    for (;;) {
        db_query_subject name = _db_query_name_of(item);
        if (C::equals(name.text, name.length, pattern + 1, n - 2, slack)) return 1;
        const void *parent = _db_item_get_parent(item);
        if (!parent) {
            return C::suffix(name.text, name.length, pattern, n - 1, slack) ||
                   C::prefix(name.text, name.length, pattern + 1, n - 1, slack) ||
                   C::contains(name.text, name.length, pattern, n, slack);
        }
        item = parent;
    }
}

// ---------------------------------------------------------------------------------------------
// Operand layouts

struct db_query_range_u64 {
    uint64_t minimum;
    uint64_t maximum;
};
struct db_query_range_u32 {
    uint32_t minimum;
    uint32_t maximum;
};
struct db_query_range_s32 {
    int32_t minimum;
    int32_t maximum;
};

// One entry of the root list of 230-239, sorted by record address (its key comes first).
struct db_query_path_entry {
    const void *record;
    int32_t kind;  // 1 a root whose name starts with the path, 0 a folder whose path is the text
    int32_t reserved;
};
static_assert(sizeof(db_query_path_entry) == 16);

template <class T> inline T _db_query_operand(const db_query_op *op, size_t offset)
{
    T value;
    memcpy(&value, reinterpret_cast<const char *>(op + 1) + offset, sizeof(T));
    return value;
}

// The folded text of an absolute-path or infolder: op, wherever its family keeps it.
inline db_query_subject _db_query_path_text(const db_query_op *op, db_query_family family)
{
    const char *operands = reinterpret_cast<const char *>(op + 1);
    switch (family) {
    case DB_FAMILY_PATH_ROOTS: {
        int32_t count = _db_query_operand<int32_t>(op, 0);
        return {operands + 8 + static_cast<size_t>(count) * sizeof(db_query_path_entry),
                _db_query_operand<int32_t>(op, 4)};
    }
    case DB_FAMILY_PATH_FOLDERS: {
        int32_t count = _db_query_operand<int32_t>(op, 0);
        return {operands + 8 + static_cast<size_t>(count) * sizeof(void *),
                _db_query_operand<int32_t>(op, 4)};
    }
    case DB_FAMILY_PATH_FOLDER: return {operands + 12, _db_query_operand<int32_t>(op, 8)};
    default: return {_db_query_op_text(op), _db_query_op_text_length(op)};
    }
}

// ---------------------------------------------------------------------------------------------
// Text families: Match over the subject, NOT applied.

template <db_query_match_function Match, int Subject, bool Not> struct db_query_text_test {
    const char *pattern;
    int32_t length;
    int32_t slack;
    void bind(const db_query_op *op, db_query_family family)
    {
        db_query_subject text = _db_query_path_text(op, family);
        pattern = text.text;
        length = text.length;
        slack = op->pattern_slack;
    }
    int test(const void *item, utf8_buf *scratch) const
    {
        db_query_subject subject = _db_query_subject<Subject>(item, scratch);
        return (Match(subject.text, subject.length, pattern, length, slack) != 0) != Not;
    }
};

template <db_query_ext_function Search, bool Not> struct db_query_ext_test {
    int32_t count;
    const db_query_ext_entry *first;
    void bind(const db_query_op *op)
    {
        count = _db_query_operand<int32_t>(op, 0);
        first = reinterpret_cast<const db_query_ext_entry *>(reinterpret_cast<const char *>(op + 1) + 8);
    }
    int test(const void *item) const
    {
        db_query_subject name = _db_query_name_of(item);
        return (Search(name.text, name.length, count, first) != 0) != Not;
    }
};

// The compiled pattern is shared, but regexec writes its error offset into the record it is
// given at every call: each caller works on its own copy of the small record, so threads that
// search at once do not fight over one cache line.
template <bool Path, bool Not> struct db_query_regex_test {
    regex_t compiled;
    void bind(const db_query_op *op) { memcpy(&compiled, op + 1, sizeof(compiled)); }
    int test(const void *item, utf8_buf *scratch) const
    {
        db_query_subject subject =
            _db_query_subject < Path ? DB_SUBJECT_PATH_ZERO : DB_SUBJECT_NAME_ZERO > (item, scratch);
        return _db_query_regexec(&compiled, subject.text, subject.length) != Not;
    }
};

typedef int (*db_query_component_function)(const void *record, const char *pattern, int32_t n, int32_t slack);

template <db_query_component_function Test, bool Not> struct db_query_component_test {
    const char *pattern;
    int32_t length;
    int32_t slack;
    void bind(const db_query_op *op)
    {
        pattern = _db_query_op_text(op);
        length = _db_query_op_text_length(op);
        slack = op->pattern_slack;
    }
    int test(const void *item) const { return (Test(item, pattern, length, slack) != 0) != Not; }
};

template <class T> inline bool _db_query_in_range(T value, T minimum, T maximum)
{
    return minimum <= value && value <= maximum;
}
