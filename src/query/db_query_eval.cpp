// The op evaluator: every opcode instantiates its family's template once, and a table built at
// compile time dispatches on the opcode.
#include "query/db_query_eval.h"

#include <array>
#include <cstring>
#include <utility>

#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_component.h"
#include "query/db_query_content.h"
#include "query/db_query_dupe.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_getters.h"
#include "query/db_query_image.h"
#include "query/db_query_member.h"
#include "query/db_query_results.h"
#include "query/db_query_tag.h"

namespace {

// Gathers what the opcode families draw on, so that one function signature fits the whole dispatch
// table. The pointers are borrowed from the caller, and _block overwrites record for each item
// while the other fields stay as they were.
struct db_query_eval_args {
    db_query *query;
    const db_query_op *op;
    int is_folder;
    const void *record;
    utf8_buf *scratch;
    // Returned unchanged by the prepass family; a nonzero value also makes the reader family
    // answer 1 without calling its reader.
    int prior_result;
    // Nonzero makes reader opcodes answer 1 without touching the file. _walk and
    // _db_query_eval_block pass 0, so there the readers do run unless prior_result stops them.
    int skip_disk;
};

// Nonzero means that the op matched, with any NOT already applied.
typedef int (*db_query_eval_function)(const db_query_eval_args &a);

// Serves the tests that need neither a family nor the scratch buffer. The test object lives on the
// stack and is bound to the op's operands anew for each record.
template <class Test> int _bind_test(const db_query_eval_args &a)
{
    Test test;
    test.bind(a.op);
    return test.test(a.record);
}

// The matcher, the subject and the negation are template arguments, so each combination becomes
// its own function and nothing about the opcode is decided while records are tested. The caller's
// scratch buffer is handed on to the test.
template <db_query_match_function Match, bool Path, bool Not>
int _text(const db_query_eval_args &a, db_query_family family)
{
    db_query_text_test<Match, Path ? DB_SUBJECT_PATH : DB_SUBJECT_NAME, Not> test;
    test.bind(a.op, family);
    return test.test(a.record, a.scratch);
}

// The number of ancestors of a record.
int32_t _depth(const void *record)
{
    // Counting starts at the parent, so a record without one has depth 0, and b in C:\a\b has
    // depth 2.
    int32_t depth = 0;
    for (const void *p = _db_item_get_parent(record); p; p = _db_item_get_parent(p)) depth++;
    return depth;
}

// UTF-16 length of the name, with bit 0 of the path variant also of every ancestor's name plus
// its separator.
int32_t _length(const void *record, bool path)
{
    // Names are held as UTF-8 but measured in UTF-16 units. For C:\a\b.txt the path variant gives
    // 5 for b.txt, plus 1 + 1 for a, plus 2 + 1 for C:, which is 10, the length of the full path.
    db_query_subject name = _db_query_name_of(record);
    int32_t length = utf8_wchar_length_counted(name.text, name.length);
    if (!path) return length;
    for (const void *p = _db_item_get_parent(record); p; p = _db_item_get_parent(p)) {
        db_query_subject parent = _db_query_name_of(p);
        length += utf8_wchar_length_counted(parent.text, parent.length) + 1;
    }
    return length;
}

// The item's run count and date run from its run-history link; an item never run has neither.
void _run_history(db_query *query, const void *record, uint32_t *count, uint64_t *date)
{
    const auto *link = static_cast<const db_run_history_link *>(_db_run_history_find_item(query->db, record));
    *count = link ? link->entry->count : 0;
    *date = link ? link->entry->last_run : 0;
}

// Reads the value straight from the record instead of through a getter. Clearing bit 0 of the
// opcode lets the plain and the NOT form share a case; the negation itself is applied at the end
// of _eval. The offsets come from the database's layout and differ between folders and files, so
// is_folder must agree with the record.
uint64_t _stored_u64(db_query *query, int is_folder, const void *record, int32_t opcode)
{
    const db_layout *layout = &query->db->layout;
    switch (opcode & ~1) {
    // This value sits at offset 0 in folder and file records alike, so no layout offset is needed.
    case 200: return _db_item_get_u64(record, 0);
    case 202:
        return _db_item_get_u64(record, is_folder ? layout->folder_date_modified_offset
                                                  : layout->file_date_modified_offset);
    case 204:
        return _db_item_get_u64(record, is_folder ? layout->folder_date_created_offset
                                                  : layout->file_date_created_offset);
    // Whatever _value_u64 has no case for and is not named above is read as the accessed date, so
    // a new 64-bit opcode needs its own case in one of the two switches.
    default:
        return _db_item_get_u64(record, is_folder ? layout->folder_date_accessed_offset
                                                  : layout->file_date_accessed_offset);
    }
}

// A size or date value, read through the getters or from the record.
uint64_t _value_u64(const db_query_eval_args &a, int32_t opcode)
{
    const void *r = a.record;
    switch (opcode & ~1) {
    case 198: return _db_query_get_file_size(a.query, r);
    case 212:
        return a.is_folder ? _db_query_get_folder_date_modified(a.query, r)
                           : _db_query_get_file_date_modified(a.query, r);
    case 220:
        return a.is_folder ? _db_query_get_folder_date_created(a.query, r)
                           : _db_query_get_file_date_created(a.query, r);
    case 326: return _db_query_get_date_recently_changed(a.query, a.is_folder, r);
    // Only the date is used. An item that was never run yields 0, which is then compared with the
    // range like any other date.
    case 330: {
        uint32_t count;
        uint64_t date;
        _run_history(a.query, r, &count, &date);
        return date;
    }
    case 332:
        return a.is_folder ? _db_query_get_folder_date_accessed(a.query, r)
                           : _db_query_get_file_date_accessed(a.query, r);
    default: return _stored_u64(a.query, a.is_folder, r, opcode);
    }
}

// The operand has one of three shapes: a 32-bit mask for 208 and 210, a 32-bit range for 328, and
// a 64-bit range for the rest. Reading the wrong shape would misread the op's bytes, so an
// opcode's branch here must agree with the operand stored for it. The result is the plain answer;
// _eval applies NOT.
int _value(const db_query_eval_args &a, int32_t opcode)
{
    const int32_t plain = opcode & ~1;
    if (plain == 208 || plain == 210) {
        uint32_t mask = _db_query_operand<uint32_t>(a.op, 0);
        uint32_t attributes;
        // 208 takes the attributes stored in the record, 210 those that the getters return.
        if (plain == 208) {
            const db_layout *layout = &a.query->db->layout;
            attributes = _db_item_get_u32(a.record, a.is_folder ? layout->folder_attributes_offset
                                                                : layout->file_attributes_offset);
        } else {
            attributes = a.is_folder ? _db_query_get_folder_attributes(a.query, a.record)
                                     : _db_query_get_file_attributes(a.query, a.record);
        }
        // All bits of the mask must be set: with mask 3, attributes 7 match because 7 & 3 is 3,
        // while attributes 1 do not. A mask of 0 matches any record.
        return (attributes & mask) == mask;
    }
    // The run count is 32 bits wide and so has a range type of its own. An item that was never run
    // counts as 0 and matches a range that starts at 0.
    if (plain == 328) {
        uint32_t count;
        uint64_t date;
        _run_history(a.query, a.record, &count, &date);
        db_query_range_u32 range = _db_query_operand<db_query_range_u32>(a.op, 0);
        return _db_query_in_range(count, range.minimum, range.maximum);
    }
    db_query_range_u64 range = _db_query_operand<db_query_range_u64>(a.op, 0);
    return _db_query_in_range(_value_u64(a, opcode), range.minimum, range.maximum);
}

// Each odd k is the exact opposite of the even k before it: 0 and 1, 2 and 3, 4 and 5. The
// negation is therefore already in the comparison, and _eval returns this result directly;
// applying the opcode's low bit as well would negate it twice.
int _date_pair(const db_query_eval_args &a, int32_t k)
{
    uint64_t dm = a.is_folder ? _db_query_get_folder_date_modified(a.query, a.record)
                              : _db_query_get_file_date_modified(a.query, a.record);
    uint64_t dc = a.is_folder ? _db_query_get_folder_date_created(a.query, a.record)
                              : _db_query_get_file_date_created(a.query, a.record);
    switch (k) {
    case 0: return dm == dc;
    case 1: return dm != dc;
    case 2: return dm >= dc;
    case 3: return dm < dc;
    case 4: return dm > dc;
    default: return dm <= dc;
    }
}

// The case numbers are the values of db_dupe_kind, and the default stands for the attributes kind.
// Both opcodes of a pair arrive with the same kind: 178 and 179 are 174 + 2 x 2 and its NOT form,
// so both ask for the size test.
int _dupe(const db_query_eval_args &a, int32_t kind)
{
    db_query *q = a.query;
    const void *r = a.record;
    if (a.is_folder) {
        switch (kind) {
        case 0:
        case 1: return _db_folder_is_dupe(q, r);  // a folder's name part is its name
        case 2: return _db_folder_is_size_dupe(q, r);
        case 3: return _db_folder_is_dc_dupe(q, r);
        case 4: return _db_folder_is_dm_dupe(q, r);
        case 5: return _db_folder_is_da_dupe(q, r);
        default: return _db_folder_is_attributes_dupe(q, r);
        }
    }
    switch (kind) {
    case 0: return _db_file_is_dupe(q, r);
    case 1: return _db_file_is_namepart_dupe(q, r);
    case 2: return _db_file_is_size_dupe(q, r);
    case 3: return _db_file_is_dc_dupe(q, r);
    case 4: return _db_file_is_dm_dupe(q, r);
    case 5: return _db_file_is_da_dupe(q, r);
    default: return _db_file_is_attributes_dupe(q, r);
    }
}

int _reader(const db_query_eval_args &a, int32_t plain)
{
    typedef int (*reader)(db_query *, const void *, const db_query_op *);
    // Indexed by half the distance from 338, so the order of the entries must follow the opcodes:
    // 338 picks the first and 364, at (364 - 338) / 2 = 13, the last. The index is not checked, so
    // a further reader opcode needs an entry here.
    static constexpr reader readers[] = {
        _db_file_content_matches,      _db_file_utf16_content_matches, _db_file_utf16be_content_matches,
        _db_file_ansi_content_matches, _db_file_utf8_content_matches,  _db_file_dimensions_match,
        _db_file_track_matches,        _db_file_year_matches,          _db_file_title_matches,
        _db_file_artist_matches,       _db_file_album_matches,         _db_file_comment_matches,
        _db_file_genre_matches,        _db_file_bitdepth_matches};
    return readers[(plain - 338) / 2](a.query, a.record, a.op);
}

// The matcher of 222-225 and the text it reads.
int _matcher_text(const db_query_eval_args &a, int32_t plain)
{
    // The matcher lies directly behind the op header and brings its own match function, pattern
    // length and slack, so these are not taken from the op.
    const db_query_matcher *matcher = reinterpret_cast<const db_query_matcher *>(a.op + 1);
    const char *text;
    int32_t length;
    // The type name comes back as a terminated string and has to be measured. The other text is
    // written into the scratch buffer, which also knows its length; it stays usable only until
    // that buffer is next written.
    if (plain == 222) {
        text = _db_query_get_file_type_name(a.query, a.is_folder, a.record);
        length = static_cast<int32_t>(strlen(text));
    } else {
        _db_file_get_filelist_filename(a.record, a.scratch);
        text = a.scratch->buf;
        length = a.scratch->len;
    }
    return matcher->match(text, length, _db_query_matcher_pattern(matcher), matcher->pattern_length,
                          matcher->pattern_slack);
}

// Matches the path of the record's parent against the op's text. The three opcode pairs store the
// same function, length and text at different operand offsets, so the offsets here must change
// together with the code that writes the operands.
int _infolder(const db_query_eval_args &a, int32_t plain)
{
    const char *operands = reinterpret_cast<const char *>(a.op + 1);
    db_query_match_function match;
    int32_t length;
    const char *text;
    if (plain == 280) {
        match = _db_query_operand<db_query_match_function>(a.op, 0);
        length = _db_query_operand<int32_t>(a.op, 8);
        text = operands + 12;
    } else if (plain == 282) {
        // As for 280, but a pointer-sized slot lies between the length and the text, which puts
        // the text at 12 + 8 = 20 where pointers take 8 bytes. The slot is not read here.
        match = _db_query_operand<db_query_match_function>(a.op, 0);
        length = _db_query_operand<int32_t>(a.op, 8);
        text = operands + 12 + sizeof(void *);
    } else {
        // A count comes first and that many pointer-sized slots precede the text: with a count of
        // 3 and 8-byte pointers the text starts at 24 + 24 = 48. The count serves only to step
        // over the slots.
        int32_t count = _db_query_operand<int32_t>(a.op, 0);
        match = _db_query_operand<db_query_match_function>(a.op, 8);
        length = _db_query_operand<int32_t>(a.op, 16);
        text = operands + 24 + static_cast<size_t>(count) * sizeof(void *);
    }
    // The path gets a buffer of its own, and the scratch buffer is left alone. The match reads
    // from it, so the result is kept in a local and the buffer is released only afterwards.
    utf8_buf parent;
    utf8_buf_init(&parent);
    _db_get_parent_path(&parent, a.record);
    int result = match(parent.buf, parent.len, text, length, a.op->pattern_slack);
    utf8_buf_kill(&parent);
    return result;
}

// The answer depends on the results the query holds at this moment and not on the record, so the
// same record can match early and fail later. With a limit of 2, one held result still matches and
// two do not; a limit of 0 matches nothing.
int _count(const db_query_eval_args &a)
{
    uint32_t limit = _db_query_operand<uint32_t>(a.op, 0);
    // The unsigned 32-bit limit is compared as a signed 64-bit number, so a large limit such as
    // 4294967295 does not turn negative.
    int64_t held = static_cast<int64_t>(a.query->folder_results.count) + a.query->file_results.count;
    return held < static_cast<int64_t>(limit);
}

// The opcode does not tell folders from files, so both tests are compiled in and is_folder picks
// one at run time.
template <db_query_component_function Folder, db_query_component_function File, bool Not>
int _component(const db_query_eval_args &a)
{
    if (a.is_folder) return _bind_test<db_query_component_test<Folder, Not>>(a);
    return _bind_test<db_query_component_test<File, Not>>(a);
}

// Splits the opcode into a block of ten and a position in it. For 309, k is 13: test 1, v 3, no
// NOT, so entry 3 of the ends table. For 315, k is 19: v 9 is the negated twin and takes entry 4;
// f is then meaningless and is ignored.
template <int32_t Op> int _component_op(const db_query_eval_args &a)
{
    constexpr int32_t k = Op - 296;
    constexpr int32_t test = k / 10;  // 0 begins, 1 ends, 2 equals
    constexpr int32_t v = k % 10;     // 0-7 the flavours with NOT in bit 2, 8/9 the twin
    constexpr bool twin = v >= 8;
    constexpr bool n = twin ? (v == 9) : (v & 4) != 0;
    constexpr int32_t f = v & 3;
    if constexpr (test == 0) {
        // The order of the entries is fixed by f: bit 0 leaves the nocase variants, bit 1 the
        // nodiacritics ones, and entry 4 is the ASCII twin. The tables below keep the same order.
        constexpr db_query_component_function folders[5] = {
            _db_folder_component_begins_nocase_nodiacritics, _db_folder_component_begins_nodiacritics,
            _db_folder_component_begins_nocase, _db_folder_component_begins,
            _db_folder_component_begins_ascii_nocase};
        constexpr db_query_component_function files[5] = {
            _db_file_component_begins_nocase_nodiacritics, _db_file_component_begins_nodiacritics,
            _db_file_component_begins_nocase, _db_file_component_begins,
            _db_file_component_begins_ascii_nocase};
        return _component<folders[twin ? 4 : f], files[twin ? 4 : f], n>(a);
    } else if constexpr (test == 1) {
        constexpr db_query_component_function items[5] = {
            _db_item_component_ends_nocase_nodiacritics, _db_item_component_ends_nodiacritics,
            _db_item_component_ends_nocase, _db_item_component_ends, _db_item_component_ends_ascii_nocase};
        return _component<items[twin ? 4 : f], items[twin ? 4 : f], n>(a);
    } else {
        // Folders and files share these functions except for entry 2, the nocase flavour, which is
        // why two tables are needed.
        constexpr db_query_component_function folders[5] = {
            _db_item_component_equals_nocase_nodiacritics, _db_item_component_equals_nodiacritics,
            _db_folder_component_equals_nocase, _db_item_component_equals,
            _db_item_component_equals_ascii_nocase};
        constexpr db_query_component_function files[5] = {
            _db_item_component_equals_nocase_nodiacritics, _db_item_component_equals_nodiacritics,
            _db_file_component_equals_nocase, _db_item_component_equals,
            _db_item_component_equals_ascii_nocase};
        return _component<folders[twin ? 4 : f], files[twin ? 4 : f], n>(a);
    }
}

// One opcode: its family's test with the selector bits of k fixed at compile time.
template <int32_t Op> int _eval(const db_query_eval_args &a)
{
    // k is the opcode's position in its family, and what its bits mean differs from family to
    // family. The branches are chosen with if constexpr, so an instantiation holds only its own
    // family's code.
    constexpr db_query_opcode_info info = _db_query_opcode_info(Op);
    constexpr int32_t k = Op - info.first;
    constexpr db_query_family family = info.family;
    if constexpr (family == DB_FAMILY_CONST) {
        // Opcode 0 matches any record; the other constant opcodes match none.
        return Op == 0;
    } else if constexpr (family == DB_FAMILY_CONTAINS || family == DB_FAMILY_WILD) {
        // Bit 0 asks for whole words, bits 1 and 2 give the flavour, bit 3 selects the path and
        // bit 4 is NOT. So k = 13 (binary 01101) is a whole-word test of flavour 2 on the path,
        // not negated.
        constexpr bool word = k & 1;
        constexpr int32_t f = (k >> 1) & 3;
        constexpr bool path = k & 8, n = k & 16;
        if constexpr (family == DB_FAMILY_CONTAINS) {
            return _text < word ? db_query_contains_word_group[f] : db_query_contains_group[f], path,
                   n > (a, family);
        } else {
            return _text < word ? db_query_wild_word_group[f] : db_query_wild_anywhere_group[f], path,
                   n > (a, family);
        }
    } else if constexpr (family == DB_FAMILY_CONTAINS_ASCII || family == DB_FAMILY_WILD_ASCII) {
        // The ASCII forms have no flavour, so path and NOT move down to bits 1 and 2: k = 5 is a
        // negated whole-word test on the name.
        constexpr bool word = k & 1, path = k & 2, n = k & 4;
        if constexpr (family == DB_FAMILY_CONTAINS_ASCII) {
            constexpr db_query_match_function match =
                word ? _db_query_contains_word_ascii_nocase : db_query_unbounded<utf8_contains_ascii_nocase>;
            return _text<match, path, n>(a, family);
        } else {
            constexpr db_query_match_function match =
                word ? db_query_unbounded<utf8_wildcard_match_whole_word_ascii_nocase>
                     : db_query_unbounded<utf8_wildcard_match_anywhere_ascii_nocase>;
            return _text<match, path, n>(a, family);
        }
    } else if constexpr (family == DB_FAMILY_WHOLE || family == DB_FAMILY_WILD_NAME ||
                         family == DB_FAMILY_STARTS || family == DB_FAMILY_ENDS) {
        // Here there is no word bit: bits 0 and 1 are the flavour, bit 2 the path and bit 3 NOT.
        // So k = 14 is flavour 2 on the path, negated.
        constexpr int32_t f = k & 3;
        constexpr bool path = k & 4, n = k & 8;
        constexpr db_query_match_function match = family == DB_FAMILY_WHOLE ? db_query_equals_group[f]
                                                  : family == DB_FAMILY_WILD_NAME
                                                      ? db_query_wild_name_group[f]
                                                  : family == DB_FAMILY_STARTS ? db_query_starts_group[f]
                                                                               : db_query_ends_group[f];
        return _text<match, path, n>(a, family);
    } else if constexpr (family == DB_FAMILY_WHOLE_ASCII || family == DB_FAMILY_WILD_NAME_ASCII ||
                         family == DB_FAMILY_STARTS_ASCII || family == DB_FAMILY_ENDS_ASCII) {
        constexpr bool path = k & 1, n = k & 2;
        constexpr db_query_match_function match =
            family == DB_FAMILY_WHOLE_ASCII       ? _db_query_equals_ascii_nocase
            : family == DB_FAMILY_WILD_NAME_ASCII ? db_query_unbounded<utf8_wildcard_match_ascii_nocase>
            : family == DB_FAMILY_STARTS_ASCII    ? _db_query_starts_with_ascii_nocase
                                                  : _db_query_ends_with_ascii_nocase;
        return _text<match, path, n>(a, family);
    } else if constexpr (family == DB_FAMILY_PATH_ROOTS || family == DB_FAMILY_PATH_FOLDERS ||
                         family == DB_FAMILY_PATH_FOLDER || family == DB_FAMILY_PATH) {
        // Each block of ten: eight flavours with NOT in bit 2, then the twin pair. The roots and
        // folders only narrow an executor's scan; the test is the path's start.
        constexpr int32_t v = k % 10;
        if constexpr (v >= 8) {
            return _text<_db_query_starts_with_ascii_nocase, true, v == 9>(a, family);
        } else {
            return _text<db_query_starts_group[v & 3], true, (v & 4) != 0>(a, family);
        }
    } else if constexpr (family == DB_FAMILY_EXT || family == DB_FAMILY_EXT_LOOKUP) {
        // Both families share the layout of k, flavour in bits 0 and 1 and NOT in bit 2, and
        // differ only in the search function.
        constexpr db_query_ext_function search =
            family == DB_FAMILY_EXT ? db_query_ext_in_list_group[k & 3] : db_query_ext_lookup_group[k & 3];
        return _bind_test<db_query_ext_test<search, (k & 4) != 0>>(a);
    } else if constexpr (family == DB_FAMILY_EXT_ASCII) {
        return _bind_test<db_query_ext_test<_db_query_ext_in_list_ascii_nocase, k == 1>>(a);
    } else if constexpr (family == DB_FAMILY_EXT_LOOKUP_ASCII) {
        return _bind_test<db_query_ext_test<_db_query_ext_lookup_ascii_nocase, k == 1>>(a);
    } else if constexpr (family == DB_FAMILY_REGEX) {
        // The regex test also takes the scratch buffer, so it cannot go through _bind_test.
        db_query_regex_test<(k & 1) != 0, (k & 2) != 0> test;
        test.bind(a.op);
        return test.test(a.record, a.scratch);
    } else if constexpr (family == DB_FAMILY_COMPONENT) {
        return _component_op<Op>(a);
    } else if constexpr (family == DB_FAMILY_PREPASS) {
        // The record is not looked at: the answer was worked out by the caller.
        // _db_query_eval_block passes 0, so in a block this opcode matches nothing.
        return a.prior_result;
    } else if constexpr (family == DB_FAMILY_READER) {
        // This must come before the negation below: the answer is 1 for the plain and the NOT form
        // alike, whereas a skipped read treated as a plain result would turn into 0 for the NOT
        // form.
        if (a.skip_disk || a.prior_result) return 1;
        // Comparing with the low bit negates for odd opcodes. It relies on the reader returning
        // exactly 0 or 1, since a 2 would differ from both and count as a match either way.
        return _reader(a, Op & ~1) != (Op & 1);
    } else {
        // The value families: plain and NOT in pairs, except len: and the date pairs.
        int result;
        if constexpr (family == DB_FAMILY_ROOT) {
            result = _db_item_get_parent(a.record) == nullptr;
        } else if constexpr (family == DB_FAMILY_DUPE) {
            result = _dupe(a, k / 2);
        } else if constexpr (family == DB_FAMILY_FSI) {
            db_query_range_u32 range = _db_query_operand<db_query_range_u32>(a.op, 0);
            // The index's id is compared as an unsigned 32-bit number, in keeping with the type of
            // the range.
            uint32_t id = static_cast<uint32_t>(_db_item_get_index(a.record)->id);
            result = _db_query_in_range(id, range.minimum, range.maximum);
        } else if constexpr (family == DB_FAMILY_LEN) {
            db_query_range_s32 range = _db_query_operand<db_query_range_s32>(a.op, 0);
            result = _db_query_in_range(_length(a.record, k & 1), range.minimum, range.maximum);
            // Bit 0 already selects the path variant here and NOT is bit 1, so this family returns
            // on its own; falling through to the shared return would take the path variant for a
            // negation.
            return result != ((k & 2) != 0);
        } else if constexpr (family == DB_FAMILY_DEPTH) {
            db_query_range_s32 range = _db_query_operand<db_query_range_s32>(a.op, 0);
            result = _db_query_in_range(_depth(a.record), range.minimum, range.maximum);
        } else if constexpr (family == DB_FAMILY_VALUE) {
            result = _value(a, Op);
        } else if constexpr (family == DB_FAMILY_DATE_PAIR) {
            return _date_pair(a, k);
        } else if constexpr (family == DB_FAMILY_TYPE) {
            result = _matcher_text(a, Op & ~1);
        } else if constexpr (family == DB_FAMILY_INFOLDER) {
            result = _infolder(a, Op & ~1);
        } else if constexpr (family == DB_FAMILY_COUNT) {
            result = _count(a);
        } else {
            // A family that has no branch above stops the build here instead of being run as a
            // file reference test.
            static_assert(family == DB_FAMILY_FRN);
            result =
                a.is_folder ? _db_folder_frn_matches(a.record, a.op) : _db_file_frn_matches(a.record, a.op);
        }
        // Shared negation for the paired families. It reads bit 0 of the opcode itself, so a pair
        // must begin at an even opcode, and the result above must be exactly 0 or 1 for the
        // comparison to negate it.
        return result != (Op & 1);
    }
}

// The sequence runs from 0 upwards, so entry i is _eval<i> and the opcode can serve as the index
// without any mapping.
template <int32_t... Ops>
constexpr std::array<db_query_eval_function, sizeof...(Ops)> _table(std::integer_sequence<int32_t, Ops...>)
{
    return {_eval<Ops>...};
}

constexpr std::array<db_query_eval_function, DB_QUERY_OPCODE_COUNT> db_query_eval_table =
    _table(std::make_integer_sequence<int32_t, DB_QUERY_OPCODE_COUNT>());

// One opcode's test over a run of records: the dispatch happens once for the run, and the test,
// inlined into the loop, is the evaluator's own.
typedef int32_t (*db_query_block_function)(db_query_eval_args &a, void *const *items, int32_t count,
                                           const int32_t *cancel, uint8_t *matches);

// Returns how many leading entries of matches were written. After a cancel that is less than
// count, and the entries from there on are left untouched, so the caller must not read them.
template <int32_t Op>
int32_t _block(db_query_eval_args &a, void *const *items, int32_t count, const int32_t *cancel,
               uint8_t *matches)
{
    for (int32_t i = 0; i < count; i++) {
        // The flag is read before each record, so a cancel waits for one test at most. If it is
        // seen at i = 3, the return is 3 and matches[0] to matches[2] hold answers.
        if (_db_query_flag_load(cancel)) return i;
        a.record = items[i];
        // Only the low eight bits are kept, so a test must not signal a match with a value such as
        // 256, which would be stored as 0.
        matches[i] = static_cast<uint8_t>(_eval<Op>(a));
    }
    return count;
}

template <int32_t... Ops>
constexpr std::array<db_query_block_function, sizeof...(Ops)>
_block_table(std::integer_sequence<int32_t, Ops...>)
{
    return {_block<Ops>...};
}

// Has the same order and size as db_query_eval_table, so one range check on the opcode serves for
// either table.
constexpr std::array<db_query_block_function, DB_QUERY_OPCODE_COUNT> db_query_block_table =
    _block_table(std::make_integer_sequence<int32_t, DB_QUERY_OPCODE_COUNT>());

// Runs a compiled program as a graph: each op names its successor for a match and for a mismatch,
// and a null successor ends the walk. The last op's result is the answer. If two tests must both
// hold, the first leads to the second on a match and to null otherwise, so a failing first test
// ends with 0. An empty program matches nothing.
int _walk(db_query *query, const db_query_op *op, int is_folder, const void *record, int prior_result)
{
    // One buffer serves the whole walk, so its storage can be reused from op to op. An op must not
    // count on text that an earlier one left in it.
    utf8_buf scratch;
    utf8_buf_init(&scratch);
    int result = 0;
    while (op) {
        result = _db_query_eval_op(query, op, is_folder, record, &scratch, prior_result, 0);
        op = result ? op->match_next : op->nomatch_next;
    }
    utf8_buf_kill(&scratch);
    return result;
}

}  // namespace

// Evaluates a single op and leaves following its successors to the caller, who also owns scratch
// and must have initialised it.
int _db_query_eval_op(db_query *query, const db_query_op *op, int is_folder, const void *record,
                      utf8_buf *scratch, int prior_result, int skip_disk)
{
    // Keeps the table index in range. An unknown opcode is a plain mismatch, so the walk goes on
    // at nomatch_next.
    if (op->opcode < 0 || op->opcode >= DB_QUERY_OPCODE_COUNT) return 0;
    db_query_eval_args args = {query, op, is_folder, record, scratch, prior_result, skip_disk};
    return db_query_eval_table[static_cast<size_t>(op->opcode)](args);
}

// Tests a run of records against one op. The records must be of the one kind that is_folder names,
// and matches needs room for count entries. The return is the number of answers written, which
// falls short of count once cancel_search is set.
int32_t _db_query_eval_block(db_query *query, const db_query_op *op, int is_folder, void *const *items,
                             int32_t count, utf8_buf *scratch, uint8_t *matches)
{
    if (op->opcode < 0 || op->opcode >= DB_QUERY_OPCODE_COUNT) {
        // An unknown opcode matches nothing, as in _db_query_eval_op, and the run is still
        // reported as complete.
        memset(matches, 0, static_cast<size_t>(count));
        return count;
    }
    // The record is filled in by _block. Prior result and skip_disk are 0, so reader opcodes in a
    // block do read.
    db_query_eval_args args = {query, op, is_folder, nullptr, scratch, 0, 0};
    return db_query_block_table[static_cast<size_t>(op->opcode)](args, items, count, &query->cancel_search,
                                                                 matches);
}

// Folders and files have separate programs, so a record must be given to the function of its kind.
// prior_result reaches each op of the walk, where the prepass and reader families use it.
int _db_query_match_folder(db_query *query, const void *folder, int prior_result)
{
    return _walk(query, query->folder_ops, 1, folder, prior_result);
}

int _db_query_match_file(db_query *query, const void *file, int prior_result)
{
    return _walk(query, query->file_ops, 0, file, prior_result);
}

namespace {

// A matching record enters one list only. The walk gets a prior result of 0, so prepass ops fail
// and reader ops really read.
void _add_if_match(db_query *query, int is_folder, void *record, void *recent_change, void *run_history)
{
    if (!_walk(query, is_folder ? query->folder_ops : query->file_ops, is_folder, record, 0)) return;
    // In the two history orders the history entry is added in place of the record. If the entry
    // for the order in force is null, control falls through and the folder or file itself is
    // added.
    if (query->special_order == DB_SPECIAL_ORDER_RECENT_CHANGES && recent_change) {
        _db_query_add_history_result(query, recent_change);
    } else if (query->special_order == DB_SPECIAL_ORDER_RUN_HISTORY && run_history) {
        _db_query_add_history_result(query, run_history);
    } else if (is_folder) {
        _db_query_add_folder_result(query, record);
    } else {
        _db_query_add_file_result(query, record);
    }
}

}  // namespace

// Either history pointer may be null; it is looked at only after a match and only in its own
// special order.
void _db_query_add_folder_if_match(db_query *query, void *folder, void *recent_change, void *run_history)
{
    _add_if_match(query, 1, folder, recent_change, run_history);
}

void _db_query_add_file_if_match(db_query *query, void *file, void *recent_change, void *run_history)
{
    _add_if_match(query, 0, file, recent_change, run_history);
}
