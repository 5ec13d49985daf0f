// Search compilation: db_query_search, the compile step of one term, special names, and the
// compilers of plain text and paths, regular expressions and extension lists.
#include <cstring>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/wildcard.h"
#include "db/db_internal.h"
#include "index/db_rdc.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_compile_folder_internal.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_compile_value_internal.h"
#include "query/db_query_date_internal.h"
#include "query/db_query_dupe.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "query/db_query_results.h"
#include "query/db_query_search.h"

namespace {

// The value has to agree with the job kinds that _db_query_undo_cancelled_job takes, where 0
// stands for a search.
constexpr int32_t DB_JOB_SEARCH = 0;

// Reduces a flag to exactly 0 or 1, because the compilers below multiply and add the result to
// form opcodes. The raw mask value would land in an unrelated opcode.
inline int32_t _bit(uint32_t flags, uint32_t flag)
{
    return (flags & flag) ? 1 : 0;
}

// Both nodes are text nodes with one opcode.
void _text_nodes(db_query *query, db_query_term *term, const char *text, int32_t opcode)
{
    // The lambda ignores its folder argument: the folder and file nodes get the same text, flags
    // and opcode. Case and diacritics are therefore settled once, in the opcode the caller
    // computed, while term->flags governs how the text is folded.
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _db_query_op_new_text(head, tail, text, term->flags, opcode, term->filter_mark);
    });
}

// Both nodes are operand-less nodes with one opcode.
void _bare_nodes(db_query *query, db_query_term *term, int32_t folder_opcode, int32_t file_opcode)
{
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int is_folder) {
        return _db_query_op_new(head, tail, sizeof(db_query_op), is_folder ? folder_opcode : file_opcode,
                                term->filter_mark);
    });
}

// ---------------------------------------------------------------------------------------------
// Special names

struct db_query_special {
    const char *name;
    // The plain form; the negated form is the next number, so "dupe:" is 174 and its negation 175.
    // A new entry needs both numbers free.
    int32_t opcode;
    uint32_t needs;  // layout flags the node needs besides the presorted array; 0: none
    // Tested against the same layout word as needs. Both must be present in full, or the term
    // turns into a constant.
    uint32_t presorted;
};

const db_query_special db_query_specials[] = {
    {"root:", 172, 0, 0},
    {"empty:", 194, 0, 0},
    {"dupe:", 174, 0, 0},
    {"namepartdupe:", 176, 0, 0},
    {"dupenamepart:", 176, 0, 0},
    {"sizedupe:", 178, DB_LAYOUT_SIZE, 0x100},
    {"dupesize:", 178, DB_LAYOUT_SIZE, 0x100},
    {"datecreateddupe:", 180, DB_LAYOUT_DATE_CREATED, 0x200},
    {"dcdupe:", 180, DB_LAYOUT_DATE_CREATED, 0x200},
    {"dupedc:", 180, DB_LAYOUT_DATE_CREATED, 0x200},
    {"datemodifieddupe:", 182, DB_LAYOUT_DATE_MODIFIED, 0x400},
    {"dmdupe:", 182, DB_LAYOUT_DATE_MODIFIED, 0x400},
    {"dupedm:", 182, DB_LAYOUT_DATE_MODIFIED, 0x400},
    {"dateaccesseddupe:", 184, DB_LAYOUT_DATE_ACCESSED, 0x800},
    {"dadupe:", 184, DB_LAYOUT_DATE_ACCESSED, 0x800},
    {"dupeda:", 184, DB_LAYOUT_DATE_ACCESSED, 0x800},
    {"attributesdupe:", 186, DB_LAYOUT_ATTRIBUTES, 0x1000},
    {"attribdupe:", 186, DB_LAYOUT_ATTRIBUTES, 0x1000},
    {"dupeattrib:", 186, DB_LAYOUT_ATTRIBUTES, 0x1000},
};

// Takes the term only when its whole text equals a table name, so "dupe:" is taken and "dupe:x" is
// left to the compilers that follow. Returns 1 once both nodes are made and 0 with nothing
// changed, which lets _compile_term go on trying.
int _compile_special(db_query *query, db_query_term *term)
{
    for (const db_query_special &special : db_query_specials) {
        if (strcmp(term->text, special.name) != 0) continue;
        const int32_t n = _bit(term->flags, TERM_NOT);
        const int32_t opcode = special.opcode + n;
        // A constant that matches nothing, or everything when negated.
        const int32_t never = n ? DB_QUERY_OP_ALWAYS : DB_QUERY_OP_NEVER;
        int32_t folder_opcode = opcode, file_opcode = opcode;
        // The test for 194 applies to folders alone. A file gets the constant instead: no file
        // matches "empty:", and each file matches its negation.
        if (special.opcode == 194) file_opcode = never;
        if (special.needs) {
            const uint32_t layout = query->db->layout.flags;
            // A folder's size is a property of its own layout bit.
            const uint32_t folder_needs =
                special.needs == DB_LAYOUT_SIZE ? DB_LAYOUT_FOLDER_SIZE : special.needs;
            // Folders and files are judged apart, as the index can hold one property and lack the
            // other. With file sizes and bit 0x100 present but no folder sizes, "sizedupe:" keeps
            // opcode 178 for files while folders get the constant. Without this check a node would
            // ask for a property or a sorted array that the layout does not have.
            if ((layout & (folder_needs | special.presorted)) != (folder_needs | special.presorted)) {
                folder_opcode = never;
            }
            if ((layout & (special.needs | special.presorted)) != (special.needs | special.presorted)) {
                file_opcode = never;
            }
        }
        _bare_nodes(query, term, folder_opcode, file_opcode);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Plain text and paths

int _is_ascii_term(uint32_t flags, const char *text)
{
    // TERM_ASCII is set by _parse_flags from the fast_ascii_search setting, so turning that off
    // disables all the twin opcodes chosen through _use_twin. An empty text passes the byte test.
    if (!(flags & TERM_ASCII)) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p >= 0x80) return 0;
    }
    return 1;
}

// The twin is for texts that only ASCII lowering can match: case ignored, diacritics kept.
int _use_twin(uint32_t flags, const char *text)
{
    return !(flags & TERM_CASE) && (flags & TERM_DIACRITICS) && _is_ascii_term(flags, text);
}

// One entry of the roots and folders an absolute path can lie under.
struct db_query_root_entry {
    void *record;
    int32_t is_folder;
    // With 1 the node admits the folder itself as well as what lies below it. With 0 the entry
    // came from a text ending in a backslash and is the folder named by the text without that
    // backslash.
    int32_t kind;
};

// Collects the index records that an absolute path resolves to. A zero-filled list is a valid
// empty one. The three counters are kept in step with the entries by _root_add, and _path_node
// uses them to pick the smallest node layout that can hold the list. Whoever fills the list frees
// its entries after the nodes are built, since the nodes take copies.
struct db_query_root_list {
    db_query_root_entry *entries;
    int32_t count;
    int32_t capacity;
    int32_t kind1;
    int32_t kind0;
    int32_t file_roots;
};

// Appends without looking for duplicates, so callers must not offer the same record twice.
// Capacity goes 8, 16, 32 and so on. Growth moves the entries, so a pointer into the array is
// stale after the next call.
void _root_add(db_query_root_list *list, void *record, int is_folder, int32_t kind)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 8;
        db_query_root_entry *grown = static_cast<db_query_root_entry *>(
            mem_alloc(sizeof(db_query_root_entry) * static_cast<size_t>(capacity)));
        if (list->count)
            memcpy(grown, list->entries, sizeof(db_query_root_entry) * static_cast<size_t>(list->count));
        if (list->entries) mem_free(list->entries);
        list->entries = grown;
        list->capacity = capacity;
    }
    // The counters have to change together with the entry: a file root that went uncounted would
    // be put in a layout that stores neither its kind nor a marker for it.
    list->entries[list->count++] = {record, is_folder, kind};
    if (kind)
        list->kind1++;
    else
        list->kind0++;
    if (!is_folder) list->file_roots++;
}

// The length is carried apart because the key is often a slice of a longer string, such as the
// last component of a path or K without its trailing backslash, and need not end in a zero byte
// there.
struct db_query_name_key {
    const char *text;
    int32_t length;
};

// Orders a record against a folded key; never equal, so the insert position is the last name
// below the key and the walk starts right behind it.
int _compare_name_below(const void *item, const void *key)
{
    const db_query_name_key *k = static_cast<const db_query_name_key *>(key);
    int32_t order = utf8_compare_nocase_nodiacritics_to_folded(
        _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)), k->text, k->length);
    return order < 0 ? -1 : 1;
}

// Calls visit(record, name, length) for each name from the first not below the key while
// keep(name, length) holds.
template <class Keep, class Visit>
void _walk_names(const block_array *array, const char *key, int32_t key_length, Keep keep, Visit visit)
{
    if (!array->count) return;
    db_query_name_key k = {key, key_length};
    int32_t block, slot;
    // The search leaves the position on the last name below the key, and block_array_next steps
    // forward before it returns a record, so the first one visited is the first name not below the
    // key.
    block_array_find_insert_pos(array, &block, &slot, _compare_name_below, &k);
    for (void *item; (item = block_array_next(array, &block, &slot)) != nullptr;) {
        const char *name = _db_item_get_name(item);
        int32_t length = static_cast<int32_t>(_db_item_get_name_length(item));
        // Stopping at the first refusal is right only because the array is sorted by the same
        // case-blind and diacritic-blind order as the key, which puts the wanted names side by
        // side. A keep test stricter than that order would end the walk too early; stricter tests
        // belong in visit.
        if (!keep(name, length)) break;
        visit(item, name, length);
    }
}

// Picks between a family's twin and its general opcode. The twin formulas have no case or
// diacritics term, because _use_twin holds only with case ignored and diacritics kept. In the path
// family at 230 that combination would be 230 + 2 = 232, and the twin 238 takes its place.
int32_t _twin_or(uint32_t flags, const char *text, int32_t twin, int32_t opcode)
{
    return _use_twin(flags, text) ? twin : opcode;
}

// No terminator is written and the node sizes leave no room for one. Readers of the operands must
// go by the stored length.
void _fill_text(char *at, const utf8_buf *folded)
{
    memcpy(at, folded->buf, static_cast<size_t>(folded->len));
}

// The absolute-path nodes: the text P (folded again by the flags) behind the family's list.
db_query_op *_path_node(db_query_op **head, db_query_op **tail, const char *text, uint32_t flags,
                        uint32_t mark, const db_query_root_list *list)
{
    // Within each family of _path_node the offset is case + 2 * diacritics + 4 * negation. For the
    // family at 230, a case-sensitive term that ignores diacritics gives 231, and its negation
    // 235.
    const int32_t c = _bit(flags, TERM_CASE), d = _bit(flags, TERM_DIACRITICS), n = _bit(flags, TERM_NOT);
    // Nothing in the index matches the path, so the node falls back to comparing text, with the
    // opcodes from 286 or the twins at 294 and 295. The text is handed over with the flags and not
    // folded here.
    if (!list->count) {
        return _db_query_op_new_text(head, tail, text, flags,
                                     _twin_or(flags, text, 294 + n, 286 + c + 2 * d + 4 * n), mark);
    }
    utf8_buf folded;
    utf8_buf_init(&folded);
    _db_query_fold_copy(&folded, text, flags);
    const int32_t length = folded.len;
    db_query_op *op;
    char *operands;
    // The general layout, needed when entries differ in kind or when one is a file, even if it is
    // the sole entry: count, text length, then 16 bytes per entry (record, kind, zeroed padding),
    // then the text. Two entries and a 3-byte text take 8 + 32 + 3 = 43 bytes behind the node
    // header.
    if (list->file_roots || (list->kind0 && list->kind1)) {
        const int32_t count = list->count;
        int32_t size = static_cast<int32_t>(sizeof(db_query_op)) + 8 + count * 16 + length;
        op =
            _db_query_op_new(head, tail, size, _twin_or(flags, text, 238 + n, 230 + c + 2 * d + 4 * n), mark);
        operands = static_cast<char *>(_db_query_op_operands(op));
        memcpy(operands, &count, 4);
        memcpy(operands + 4, &length, 4);
        void **keys = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<size_t>(count)));
        // The sort works on an array of pointers, so the entries themselves stay in place and are
        // copied into the node in sorted order afterwards.
        for (int32_t i = 0; i < count; i++) keys[i] = &list->entries[i];
        sort_multithreaded(keys, count, _db_query_compare_list_key);
        for (int32_t i = 0; i < count; i++) {
            const db_query_root_entry *entry = static_cast<const db_query_root_entry *>(keys[i]);
            char *at = operands + 8 + i * 16;
            memcpy(at, &entry->record, sizeof(void *));
            memcpy(at + 8, &entry->kind, 4);
            memset(at + 12, 0, 4);
        }
        mem_free(keys);
        // The text starts right behind the last entry, at 8 + count * 16. This offset, the size
        // passed to the allocation and whatever reads the node must change together.
        _fill_text(operands + 8 + count * 16, &folded);
    } else if (list->count == 1) {
        const int32_t kind = list->entries[0].kind;
        const int32_t opcode = kind ? _twin_or(flags, text, 278 + n, 270 + 4 * n + 2 * d + c)
                                    : _twin_or(flags, text, 268 + n, 260 + 4 * n + 2 * d + c);
        op = _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op)) + 12 + length, opcode,
                              mark);
        operands = static_cast<char *>(_db_query_op_operands(op));
        memcpy(operands, &list->entries[0].record, sizeof(void *));
        memcpy(operands + 8, &length, 4);
        _fill_text(operands + 12, &folded);
    } else {
        // Several folders of one kind. The earlier branches have taken file roots and mixed kinds,
        // so entry 0 speaks for the whole list and bare record pointers are enough: 8 bytes each
        // in place of 16.
        const int32_t count = list->count;
        const int32_t kind = list->entries[0].kind;
        const int32_t opcode = kind ? _twin_or(flags, text, 258 + n, 250 + 4 * n + 2 * d + c)
                                    : _twin_or(flags, text, 248 + n, 240 + 4 * n + 2 * d + c);
        op = _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op)) + 8 + count * 8 + length,
                              opcode, mark);
        operands = static_cast<char *>(_db_query_op_operands(op));
        memcpy(operands, &count, 4);
        memcpy(operands + 4, &length, 4);
        void **records = reinterpret_cast<void **>(operands + 8);
        for (int32_t i = 0; i < count; i++) records[i] = list->entries[i].record;
        // Sorts in place inside the node, so the records end up in address order and not in the
        // order in which the name walks found them.
        sort_multithreaded(records, count, _db_compare_pointer);
        _fill_text(operands + 8 + count * 8, &folded);
    }
    // Computed from the folded text, since folding can change the byte length. It has to be done
    // before the buffer is released.
    op->pattern_slack = utf8_fold_slack(folded.buf, length);
    utf8_buf_kill(&folded);
    return op;
}

int _ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The roots whose names begin with P, folders then files, found through P's search key K; the
// bare forms log each.
void _scan_roots(struct db *db, const utf8_buf *p, const utf8_buf *k, uint32_t flags, bool log,
                 db_query_root_list *list)
{
    // Two tests narrow the roots. K, which ignores case and diacritics, bounds the walk to a run
    // of neighbouring names; root_of_p then applies the term's own flags and drops records that
    // have a parent. With case matching on, "C:" walks past a root named "c:" but does not add it.
    const int32_t k_slack = utf8_fold_slack(k->buf, k->len);
    auto keep = [&](const char *name, int32_t length) {
        return utf8_match_prefix_nocase_nodiacritics(name, length, k->buf, k->len, k_slack);
    };
    auto root_of_p = [&](void *item, const char *name, int32_t length) {
        return !_db_item_get_parent(item) && _db_query_text_starts_with(name, length, p->buf, p->len, flags);
    };
    _walk_names(&db->folder_name_array, k->buf, k->len, keep,
                [&](void *item, const char *name, int32_t length) {
                    if (!root_of_p(item, name, length)) return;
                    if (log) debug_printf("FOLDER ROOT %t STARTWITH %s\n", name, length, p->buf);
                    _root_add(list, item, 1, 1);
                });
    _walk_names(&db->file_name_array, k->buf, k->len, keep,
                [&](void *item, const char *name, int32_t length) {
                    if (!root_of_p(item, name, length)) return;
                    if (log) debug_printf("FILE ROOT %t STARTWITH %s \n", name, length, p->buf);
                    // Entries made here are of kind 1. A file root also raises file_roots, which
                    // forces the general layout in _path_node.
                    _root_add(list, item, 0, 1);
                });
}

// Folders below the roots whose full path is the path's text, found by the key's last component.
void _search_folders(struct db *db, const char *path_text, int32_t path_length, const char *key,
                     int32_t key_length, uint32_t flags, int32_t kind, db_query_root_list *list)
{
    // Only folders whose own name equals the last component have their full path built and
    // compared, which spares that work for the rest of the index. The name test ignores case and
    // diacritics, and the path comparison then applies the term's flags.
    const char *last;
    int32_t last_length;
    path_split_counted(key, key_length, nullptr, nullptr, &last, &last_length);
    // Without a last component there is no name to look up, and an empty key would start the walk
    // at the first folder.
    if (last_length <= 0) return;
    utf8_buf path;
    utf8_buf_init(&path);
    auto same = [&](const char *name, int32_t length) {
        return utf8_compare_nocase_nodiacritics_to_folded(name, length, last, last_length) == 0;
    };
    _walk_names(&db->folder_name_array, last, last_length, same, [&](void *item, const char *, int32_t) {
        // Roots are left to the callers, which look at them by name on their own. Adding them here
        // as well would put the same record in the list twice.
        if (!_db_item_get_parent(item)) return;
        _db_get_full_path(&path, item);
        if (_db_query_text_compare(path.buf, path.len, path_text, path_length, flags) != 0) return;
        debug_printf("FOLDER SEARCH %t\n", path.buf, path.len);
        _root_add(list, item, 1, kind);
    });
    utf8_buf_kill(&path);
}

// Turns a drive or network path into nodes that name the index records it lies under, so that
// matching need not compare whole paths. Returns 0, with the term unchanged, for anything it does
// not handle; _compile_plain then carries on. "C:" and "\\server" take the root form and
// "C:\Windows\" the folder form, while "C:\Win" is refused because its last component is
// unfinished.
int _compile_absolute_path(db_query *query, db_query_term *term, int32_t wildcards)
{
    const uint32_t flags = term->flags;
    // Whole-word and whole-filename terms are turned away because the nodes made here test what a
    // path begins with and have no opcode for the other two.
    if (!(flags & TERM_PATH) || (flags & (TERM_WHOLE_WORD | TERM_WHOLE_FILENAME))) return 0;
    if (wildcards > 1) return 0;
    const char *typed = term->text;
    const size_t typed_length = strlen(typed);
    const bool two_backslashes = typed[0] == '\\' && typed[1] == '\\';
    const bool drive = _ascii_letter(typed[0]) && typed[1] == ':';
    if (!two_backslashes && !drive) return 0;

    // P: the text in the term's fold, without the one trailing star a count of 1 allows.
    utf8_buf p;
    utf8_buf_init(&p);
    _db_query_fold_copy(&p, typed, flags);
    // A count of 1 may also be a '?' or a star in the middle, and neither can be cut off the end.
    // Those go back to the plain compiler. "C:\*" becomes "C:\" here and takes the folder form.
    if (wildcards == 1) {
        if (!p.len || p.buf[p.len - 1] != '*') {
            utf8_buf_kill(&p);
            return 0;
        }
        p.buf[--p.len] = 0;
    }
    utf8_buf k;
    utf8_buf_init(&k);
    // K is made from P after the star is gone; otherwise the star would be part of the key for the
    // name walks.
    utf8_buf_copy_lower_nodiacritics(&k, p.buf);

    struct db *db = query->db;
    db_query_root_list list = {};
    // The forms are read partly from the typed text and partly from P. "C:*" has three typed
    // characters, so it is no root form, and its P "C:" does not end in a backslash either, so it
    // is refused.
    const bool root_form = (two_backslashes && !strchr(typed + 2, '\\')) || (drive && typed_length == 2);
    const bool folder_form = !root_form && p.len && p.buf[p.len - 1] == '\\';
    auto begins_with_p = [&](const char *name, int32_t length) {
        return _db_query_text_starts_with(name, length, p.buf, p.len, flags);
    };
    if (root_form) {
        _scan_roots(db, &p, &k, flags, true, &list);
    } else if (folder_form) {
        // The walk uses K without its trailing backslash so that it meets both sorts of root. For
        // P "\\server\" a root named "\\server\share" begins with P and gets kind 1, and a root
        // named "\\server" equals P without the backslash and gets kind 0. No name can pass both
        // tests, so a root is added once at most.
        const int32_t k1_length = k.len - 1;
        const int32_t k1_slack = utf8_fold_slack(k.buf, k1_length);
        auto keep = [&](const char *name, int32_t length) {
            return utf8_match_prefix_nocase_nodiacritics(name, length, k.buf, k1_length, k1_slack);
        };
        _walk_names(&db->folder_name_array, k.buf, k1_length, keep,
                    [&](void *item, const char *name, int32_t length) {
                        if (_db_item_get_parent(item)) return;
                        if (begins_with_p(name, length)) _root_add(&list, item, 1, 1);
                        if (_db_query_text_compare(name, length, p.buf, p.len - 1, flags) == 0) {
                            _root_add(&list, item, 1, 0);
                        }
                    });
        _walk_names(&db->file_name_array, k.buf, k1_length, keep,
                    [&](void *item, const char *name, int32_t length) {
                        if (!_db_item_get_parent(item) && begins_with_p(name, length))
                            _root_add(&list, item, 0, 1);
                    });
        // Folders below the roots are compared without the trailing backslash, as the full path of
        // a folder such as "C:\Windows" is matched against P cut by one byte. They get kind 0,
        // like a root of exactly that name.
        _search_folders(db, p.buf, p.len - 1, k.buf, k1_length, flags, 0, &list);
    } else {
        // Both buffers are released on this way out too; the list is still empty, so it holds no
        // memory.
        utf8_buf_kill(&k);
        utf8_buf_kill(&p);
        return 0;
    }
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _path_node(head, tail, p.buf, flags, term->filter_mark, &list);
    });
    if (list.entries) mem_free(list.entries);
    utf8_buf_kill(&k);
    utf8_buf_kill(&p);
    return 1;
}

// Both constant ops of a shell: term that names no folder with a drive or network path.
void _shell_constants(db_query *query, db_query_term *term)
{
    const uint32_t flags = term->flags;
    // A side that the term does not apply to takes its fixed answer from the ALWAYS flag.
    // Otherwise the constant is false, or true when negated. The value passed on is the masked
    // flag, so it counts as zero or nonzero. The two sides can differ, which is why each node is
    // made on its own here.
    const uint32_t folder = (flags & TERM_FILES_ONLY) ? (flags & TERM_FOLDER_ALWAYS) : (flags & TERM_NOT);
    const uint32_t file = (flags & TERM_FOLDERS_ONLY) ? (flags & TERM_FILE_ALWAYS) : (flags & TERM_NOT);
    term->folderop =
        _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail, folder, term->filter_mark);
    term->fileop = _db_query_op_new_const(&query->file_ops, &query->file_ops_tail, file, term->filter_mark);
}

// The path-component forms: 0 none, 1 begins, 2 ends, 3 equals.
int _component_form(const char *text)
{
    const size_t length = strlen(text);
    if (!length) return 0;
    const char *first = strchr(text, '\\');
    if (!first) return 0;
    const char *second = strchr(first + 1, '\\');
    if (first == text && !second) return 1;
    if (first == text + length - 1) return 2;
    if (first == text && second == text + length - 1) return 3;
    return 0;
}

// The last resort for a term: it has no way to decline, so each term ends up with nodes. It first
// simplifies the text in place, shedding wildcards that a cheaper test can replace, then picks an
// opcode family by shape. The order of the steps matters, as each one reads the text and flags the
// step before it left.
void _compile_plain(db_query *query, db_query_term *term)
{
    char *text = term->text;
    // Stays 0 when wildcards are off for the term, so a typed star is then an ordinary character
    // to match.
    int32_t w = 0;
    if (term->flags & TERM_WILDCARDS) {
        // Read for the collapse step, which has no use for it yet.
        const int star_dot_star =
            (term->flags & TERM_WHOLE_FILENAME_WILDCARDS) && replace_exact_trailing_star_dot_star_with_star;
        (void)star_dot_star;
        w = wildcard_collapse_stars(text);
        if (w == 1) {
            // A lone star becomes the empty text and loses its whole-word and whole-filename
            // flags. With the whole-filename flag kept, the empty text would come out below as
            // matching nothing.
            if (strcmp(text, "*") == 0) {
                text[0] = 0;
                term->flags &= ~(TERM_WHOLE_WORD | TERM_WHOLE_FILENAME);
                w = 0;
            } else if (!(term->flags & (TERM_WHOLE_FILENAME_WILDCARDS | TERM_WHOLE_WORD))) {
                // In a substring test "foo*" and "*foo" mean the same as "foo", so the star goes
                // and no wildcard matcher is needed. This does not hold for whole names or whole
                // words, which the condition leaves out. A single '?' is not stripped and stays a
                // wildcard.
                if (wildcard_strip_leading_star(text) || wildcard_strip_trailing_star(text)) w = 0;
            }
        } else if (w == 2 && wildcard_strip_outer_stars(text)) {
            term->flags &= ~(TERM_WHOLE_WORD | TERM_WHOLE_FILENAME);
            w = 0;
        }
    }
    // Has to come before the separator test below, so that "src/main" is seen as "src\main" and
    // switches to path matching.
    if (convert_forward_slash_to_backslash) {
        for (char *p = text; *p; p++) {
            if (*p == '/') *p = '\\';
        }
    }
    if (match_path_when_search_contains_path_separator && !(term->flags & TERM_PATH)) {
        // Must be set before _compile_absolute_path, which refuses terms without TERM_PATH, and
        // before the flags are copied for the opcode arithmetic.
        if (_db_query_is_absolute_path(text) || strchr(text, '\\')) term->flags |= TERM_PATH;
    }
    if (_compile_absolute_path(query, term, w)) return;

    // Copied only now because the steps above may have cleared or set bits in term->flags; an
    // earlier copy would give the wrong opcode.
    const uint32_t flags = term->flags;
    const int32_t c = _bit(flags, TERM_CASE), d = _bit(flags, TERM_DIACRITICS), p = _bit(flags, TERM_PATH);
    const int32_t ww = _bit(flags, TERM_WHOLE_WORD), n = _bit(flags, TERM_NOT);
    int32_t opcode;
    const bool component_terms = (flags & TERM_PATH) && !(flags & (TERM_WHOLE_WORD | TERM_WHOLE_FILENAME));
    const int form = w == 0 && component_terms ? _component_form(text) : 0;
    if (form) {
        // Each form has ten opcodes, eight general and two twins: forms 1, 2 and 3 start at 296,
        // 306 and 316. "\foo\" with case matching on and diacritics ignored gives 316 + 1 = 317.
        const int32_t base = 296 + 10 * (form - 1);
        opcode = _twin_or(flags, text, base + 8 + n, base + c + 2 * d + 4 * n);
    } else if (w == 0 && component_terms && _db_query_is_absolute_path(text)) {
        // An unfinished absolute path such as "C:\Win" shares the prefix family with "foo*" below.
        // TERM_PATH is known to be set here, so p is 1: with case and diacritics ignored that is
        // 122 + 4 = 126.
        opcode = _twin_or(flags, text, 138 + p + 2 * n, 122 + c + 2 * d + 4 * p + 8 * n);
    } else if (w == 1 && (flags & TERM_WHOLE_FILENAME_WILDCARDS) && wildcard_strip_leading_star(text)) {
        opcode = _twin_or(flags, text, 158 + p + 2 * n, 142 + c + 2 * d + 4 * p + 8 * n);
    } else if (w == 1 && (flags & TERM_WHOLE_FILENAME_WILDCARDS) && wildcard_strip_trailing_star(text)) {
        opcode = _twin_or(flags, text, 138 + p + 2 * n, 122 + c + 2 * d + 4 * p + 8 * n);
    } else if (w >= 1) {
        if (flags & TERM_WHOLE_FILENAME_WILDCARDS) {
            opcode = _twin_or(flags, text, 118 + p + 2 * n, 102 + c + 2 * d + 4 * p + 8 * n);
        } else {
            // This family and the substring family from 2 carry a whole-word bit, so their other
            // bits sit one place higher than in the whole-name families: case counts 2, diacritics
            // 4, path 8 and negation 16.
            opcode = _twin_or(flags, text, 94 + ww + 2 * p + 4 * n, 62 + ww + 2 * c + 4 * d + 8 * p + 16 * n);
        }
    } else if (!text[0]) {
        // The empty text is in every name; an empty whole name is no name.
        opcode = (_bit(flags, TERM_WHOLE_FILENAME) != n) ? DB_QUERY_OP_NEVER : DB_QUERY_OP_ALWAYS;
    } else if (flags & TERM_WHOLE_FILENAME) {
        opcode = _twin_or(flags, text, 58 + p + 2 * n, 42 + c + 2 * d + 4 * p + 8 * n);
    } else {
        // A whole-word, case-sensitive term that ignores diacritics and paths gives 2 + 1 + 2 = 5,
        // and its negation 21.
        opcode = _twin_or(flags, text, 34 + ww + 2 * p + 4 * n, 2 + ww + 2 * c + 4 * d + 8 * p + 16 * n);
    }
    _text_nodes(query, term, text, opcode);
}

// ---------------------------------------------------------------------------------------------
// Regular expressions

db_query_op *_new_regex(db_query_op **head, db_query_op **tail, uint32_t flags, const char *pattern,
                        uint32_t mark)
{
    // The four regex opcodes run from 226 to 229: add 1 for matching against the path and 2 for
    // negation. Case is settled in the compile flags and has no opcode of its own.
    const int32_t n = _bit(flags, TERM_NOT);
    db_query_op *op =
        _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + sizeof(regex_t)),
                         226 + _bit(flags, TERM_PATH) + 2 * n, mark);
    // The compiled pattern lives inside the node, so the node's operands are exactly one regex_t,
    // and regcomp fills it in place.
    regex_t *compiled = static_cast<regex_t *>(_db_query_op_operands(op));
    const int cflags = REG_UTF8 | REG_UCP | ((flags & TERM_CASE) ? 0 : REG_ICASE);
    if (regcomp(compiled, pattern, cflags) != 0) {
        // A pattern that does not compile matches nothing (everything when negated); the node
        // keeps no compiled pattern for the op free to release.
        op->opcode = n ? DB_QUERY_OP_ALWAYS : DB_QUERY_OP_NEVER;
    }
    return op;
}

int _is_regex_meta(char c)
{
    // The check for zero is needed because strchr also finds the terminator of its string and
    // would report the end of the pattern as a metacharacter. A lone ']' or '}' is literal, so
    // neither is listed.
    return c && strchr(".\\[^$*{?+|()", c) != nullptr;
}

}  // namespace

db_query_op *_db_query_op_new_regex(db_query_op **head, db_query_op **tail, uint32_t flags,
                                    const char *pattern, uint32_t filter_mark)
{
    return _new_regex(head, tail, flags, pattern, filter_mark);
}

db_query_op *_db_query_op_new_bytes(db_query_op **head, db_query_op **tail, int32_t opcode,
                                    const void *operands, size_t size, uint32_t filter_mark)
{
    db_query_op *op =
        _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + size), opcode, filter_mark);
    // A size of 0 skips the copy, so a caller without operands may pass null.
    if (size) memcpy(_db_query_op_operands(op), operands, size);
    return op;
}

// Takes any term with TERM_REGEX, whatever its text, and so keeps it from the plain compiler. A
// pattern without metacharacters becomes a substring test, which gives the same matches without
// running the regex engine.
int _db_query_compile_regex(db_query *query, db_query_term *term)
{
    if (!(term->flags & TERM_REGEX)) return 0;
    const char *pattern = term->text;
    const int32_t n = _bit(term->flags, TERM_NOT);
    // An empty pattern is settled here with bare nodes, opcode 0 or, when negated, 1, and does not
    // reach regcomp.
    if (!pattern[0]) {
        _bare_nodes(query, term, n, n);
        return 1;
    }
    int32_t metas = 0;
    for (const char *p = pattern; *p; p++) {
        if (!_is_regex_meta(*p)) continue;
        metas++;
        // An escaped backslash is one unit: without the skip its second half would be read as the
        // start of another escape. Any backslash still counts at least once, so such a pattern
        // goes to the regex engine.
        if (p[0] == '\\' && p[1] == '\\') p++;
    }
    if (match_path_when_search_contains_path_separator && !(term->flags & TERM_PATH)) {
        // In a regular expression a literal path separator is written as two backslashes, so that
        // pair is looked for and not a single one, which would also be found in "\d".
        if ((_ascii_letter(pattern[0]) && pattern[1] == ':') || strstr(pattern, "\\\\"))
            term->flags |= TERM_PATH;
    }
    if (metas) {
        _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
            return _new_regex(head, tail, term->flags, pattern, term->filter_mark);
        });
        return 1;
    }
    // Literal text: a substring test that keeps diacritics, without whole words.
    const uint32_t flags = term->flags;
    const uint32_t text_flags = (flags & (TERM_CASE | TERM_PATH)) | TERM_DIACRITICS;
    // The same family as the plain substring test, whose base is 2 and whose diacritics bit is
    // worth 4; that bit is fixed on, hence 6. Case matching gives 8, and adding the path bit gives
    // 16.
    const int32_t opcode = 6 + 2 * _bit(flags, TERM_CASE) + 8 * _bit(flags, TERM_PATH) + 16 * n;
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _db_query_op_new_text(head, tail, pattern, text_flags, opcode, term->filter_mark);
    });
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Extension lists

int _db_query_compile_ext(db_query *query, db_query_term *term)
{
    // Builds a sorted list of extensions into one file node, while folders get a constant. An
    // empty entry, as in "ext:" or "ext:jpg;;png", changes the sort order, the opcode family and
    // which end of each text the entries point to.
    const char *cursor = term->text;
    if (!utf8_consume_prefix(&cursor, "ext:")) return 0;
    const uint32_t flags = term->flags;
    const uint32_t mark = term->filter_mark;
    const int32_t n = _bit(flags, TERM_NOT);
    utf8_buf folded;
    utf8_buf_init(&folded);
    _db_query_fold_copy(&folded, cursor, flags);

    // Entries in text order; a ';' at the very end adds no empty entry.
    int32_t count = 0, bytes = 0;
    bool has_empty = false;
    // The first pass counts entries and bytes so that everything can be allocated once. "jpg;png;"
    // gives 2 entries and 6 bytes: at the second ';' the next byte is the terminator, so the loop
    // stops there.
    for (const char *p = folded.buf;;) {
        const char *end = strchr(p, ';');
        int32_t length = static_cast<int32_t>(end ? end - p : static_cast<int32_t>(strlen(p)));
        count++;
        bytes += length;
        if (!length) has_empty = true;
        if (!end || !end[1]) break;
        p = end + 1;
    }
    db_query_text_item *items =
        static_cast<db_query_text_item *>(mem_alloc(sizeof(db_query_text_item) * static_cast<size_t>(count)));
    void **order = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<size_t>(count)));
    {
        int32_t i = 0;
        // Must split just as the counting pass did. It is bounded by count, so a closing ';' is
        // not turned into one more entry.
        for (const char *p = folded.buf; i < count; i++) {
            const char *end = strchr(p, ';');
            int32_t length = static_cast<int32_t>(end ? end - p : static_cast<int32_t>(strlen(p)));
            // The suffix order compares from the last byte.
            items[i] = {has_empty ? p : p + length - 1, length};
            order[i] = &items[i];
            if (end) p = end + 1;
        }
    }

    if (flags & TERM_FILES_ONLY) {
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail,
                                                flags & TERM_FOLDER_ALWAYS, mark);
    } else {
        // A folder does not match an extension list, so its constant is n: false for the plain
        // term, true for the negated one.
        term->folderop = _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail, n, mark);
    }
    // The comparator must fit the end that the entries point to. Sorting moves only the pointers
    // in order, and the items still refer to the folded buffer, so both have to live until the
    // texts are copied.
    sort_multithreaded(order, count, has_empty ? _db_query_compare_text : _db_query_compare_text_reverse);
    if (flags & TERM_FOLDERS_ONLY) {
        term->fileop =
            _db_query_op_new_const(&query->file_ops, &query->file_ops_tail, flags & TERM_FILE_ALWAYS, mark);
    } else {
        // Two families of ten again: from 374 with an empty entry, from 162 without. "ext:jpg;png"
        // with case and diacritics ignored gives 162, and its negation 166.
        const int32_t k = _bit(flags, TERM_CASE) + 2 * _bit(flags, TERM_DIACRITICS);
        const bool twin = _use_twin(flags, folded.buf);
        int32_t opcode;
        if (has_empty)
            opcode = twin ? 382 + n : 374 + 4 * n + k;
        else
            opcode = twin ? 170 + n : 162 + 4 * n + k;
        const int32_t size = static_cast<int32_t>(sizeof(db_query_op) + 8 +
                                                  sizeof(db_query_ext_entry) * static_cast<size_t>(count)) +
                             bytes;
        db_query_op *op = _db_query_op_new(&query->file_ops, &query->file_ops_tail, size, opcode, mark);
        char *operands = static_cast<char *>(_db_query_op_operands(op));
        // The node holds the count, four zero bytes that bring the entries to offset 8, the
        // entries, and then the texts back to back without separators.
        memcpy(operands, &count, 4);
        memset(operands + 4, 0, 4);
        db_query_ext_entry *entries = reinterpret_cast<db_query_ext_entry *>(operands + 8);
        char *at = reinterpret_cast<char *>(entries + count);
        for (int32_t i = 0; i < count; i++) {
            const db_query_text_item *item = static_cast<const db_query_text_item *>(order[i]);
            const char *first = has_empty ? item->text : item->text + 1 - item->length;
            memcpy(at, first, static_cast<size_t>(item->length));
            entries[i].length = item->length;
            // These pointers lead into the node's own text area, so the node does not depend on
            // the folded buffer, but a byte copy of the node would still point into the old one.
            entries[i].text = has_empty ? at : at + item->length - 1;
            at += item->length;
        }
        term->fileop = op;
    }
    if (debug_verbose) {
        for (int32_t i = 0; i < count; i++) {
            const db_query_text_item *item = static_cast<const db_query_text_item *>(order[i]);
            const char *first = has_empty ? item->text : item->text + 1 - item->length;
            debug_printf("ext: count %d/%d, %t\n", i + 1, count, first, item->length);
        }
    }
    mem_free(order);
    mem_free(items);
    utf8_buf_kill(&folded);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// One term, and the search

namespace {

// The term compilers, in the order terms are offered to them. A term none of them takes goes on
// to the regex and plain-text steps.
const db_query_term_compiler db_query_term_compilers[26] = {
    _db_query_compile_ext,
    _db_query_compile_filelist,
    _db_query_compile_fsi,
    _db_query_compile_len,
    _db_query_compile_depth,
    _db_query_compile_size,
    _db_query_compile_type,
    _db_query_compile_shell,
    _db_query_compile_content,
    _db_query_compile_child,
    _db_query_compile_childcount,
    _db_query_compile_childfilecount,
    _db_query_compile_childfoldercount,
    _db_query_compile_datemodified,
    _db_query_compile_dateaccessed,
    _db_query_compile_recentchange,
    _db_query_compile_runcount,
    _db_query_compile_daterun,
    _db_query_compile_count,
    _db_query_compile_frn,
    _db_query_compile_datecreated,
    _db_query_compile_attributes,
    _db_query_compile_startwith,
    _db_query_compile_endwith,
    _db_query_compile_infolder,
    _db_query_compile_filelistfilename,
};

void _compile_term(db_query *query, db_query_term *term)
{
    if (verbose) debug_color_printf(DEBUG_GREEN, "termtext %s\n", term->text);
    // Terms without the function flag skip the name table and the 26 compilers, so their text is
    // not read as a function. A compiler that returns 1 must have set both folderop and fileop,
    // since _db_query_compile_search reads both without a check.
    if (term->flags & TERM_FUNCTION) {
        if (_compile_special(query, term)) return;
        for (db_query_term_compiler compile : db_query_term_compilers) {
            if (compile && compile(query, term)) return;
        }
    }
    if (_db_query_compile_regex(query, term)) return;
    _compile_plain(query, term);
}

char *_copy_text(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(mem_alloc(size));
    memcpy(copy, text, size);
    return copy;
}

// Merges the options of one request with the global settings for whole-filename wildcards and fast
// ASCII matching. Wildcards are on for each parse; the search and the filter each get their own
// set of flags.
uint32_t _parse_flags(int match_case, int whole_word, int path, int diacritics, int regex)
{
    uint32_t flags = TERM_WILDCARDS;
    if (match_whole_filename_when_using_wildcards) flags |= TERM_WHOLE_FILENAME_WILDCARDS;
    if (match_case) flags |= TERM_CASE;
    if (whole_word) flags |= TERM_WHOLE_WORD;
    if (path) flags |= TERM_PATH;
    if (diacritics) flags |= TERM_DIACRITICS;
    if (fast_ascii_search) flags |= TERM_ASCII;
    if (regex) flags |= TERM_REGEX;
    return flags;
}

// What a search job over the query's programs needs before it starts (after the DB wait): no
// results, the sort to walk and the cancel flags down.
void _prepare_search_job(db_query *query, int32_t sort, int32_t x, int32_t y)
{
    // A notice still queued would speak of the results that are about to be cleared. The posted
    // mark is reset with it, so that the new job's notice is not taken for one already under way.
    event_cancel(_db_query_results_changed_proc, query);
    query->results_changed_posted = 0;
    _db_query_clear_results(query);
    query->requested_sort = sort;
    query->busy_x = x;
    query->busy_y = y;
    // Lowered only after the wait: db_query_search raises both flags to stop the job that was
    // running, and the new job would stop at once if they stayed up.
    _db_query_flag_store(&query->cancel_search, 0);
    _db_query_flag_store(&query->cancel_sort, 0);
}

void _start_search_job(db_query *query)
{
    struct db *db = query->db;
    // The job slot is filled before the thread is created, because the new thread may run before
    // os_thread_create returns.
    db->pending_jobs++;
    db->job_query = query;
    db->job_kind = DB_JOB_SEARCH;
    db->job_thread = os_thread_create(_db_query_search_thread_proc, query);
}

}  // namespace

void _db_query_compile_search(db_query *query, int match_case, int match_whole_word, int match_path,
                              int match_diacritics, int match_regex, int hide_empty_search_results,
                              const char *search, int filter_flags, const char *filter)
{
    if (!filter) filter = "";
    // An empty search with this option gives two constant-false programs, and the filter is not
    // even parsed.
    if (hide_empty_search_results && !search[0]) {
        _db_query_op_new_const(&query->folder_ops, &query->folder_ops_tail, 0, 0);
        _db_query_op_new_const(&query->file_ops, &query->file_ops_tail, 0, 0);
    } else {
        db_query_term *first = _db_query_term_parse_all(
            query, _parse_flags(match_case, match_whole_word, match_path, match_diacritics, match_regex),
            search, 0);
        if (filter[0]) {
            uint32_t flags = _parse_flags(filter_flags & 0x1, filter_flags & 0x2, filter_flags & 0x4,
                                          filter_flags & 0x8, filter_flags & 0x10);
            db_query_term *filter_first = _db_query_term_parse_all(query, flags, filter, 1);
            db_query_term *last = first;
            for (db_query_term *t = first; t; t = t->list_next) {
                // A term with no next is a place where the search has matched, so each of these
                // exits is led into the filter, which then has to match as well. For "a b" with
                // filter "c", a still leads to b and b now leads to c. The failure links stay as
                // they were.
                if (!t->next) t->next = filter_first;
                last = t;
            }
            // Joins the two term lists so that the loops below compile, link and free the filter's
            // terms too. The search parse must have returned at least one term for this, even for
            // an empty text.
            last->list_next = filter_first;
        }
        // All terms are compiled before any are linked, because a link needs the nodes of terms
        // that come later in the list.
        for (db_query_term *t = first; t; t = t->list_next) _compile_term(query, t);
        for (db_query_term *t = first; t; t = t->list_next) {
            debug_printf("term %p, flags: %04x, next: %p, notnext: %p\nfolderop: %d, fileop: %d, term: %s\n",
                         t, t->flags, t->next, t->notnext, t->folderop->opcode, t->fileop->opcode, t->text);
        }
        for (db_query_term *t = first; t;) {
            db_query_term *next = t->list_next;
            // Turns the links between terms into links between nodes, separately for the folder
            // and the file program. A null link means the program ends there. Each term is freed
            // as soon as it is done, which relies on next and notnext pointing to terms later in
            // the list.
            t->folderop->match_next = t->next ? t->next->folderop : nullptr;
            t->folderop->nomatch_next = t->notnext ? t->notnext->folderop : nullptr;
            t->fileop->match_next = t->next ? t->next->fileop : nullptr;
            t->fileop->nomatch_next = t->notnext ? t->notnext->fileop : nullptr;
            mem_free(t);
            t = next;
        }
    }
    // Runs on both paths, so the duplicate terms of the previous search do not linger when the new
    // programs are only constants.
    _db_query_set_dupe_kinds(query, _db_query_dupe_kinds(query));
}

void db_query_search(db_query *query, int match_case, int match_whole_word, int match_path,
                     int match_diacritics, int match_regex, int hide_empty_search_results,
                     int clear_selection_on_search, const char *search, int filter_flags, const char *filter,
                     int sort, int x, int y, int want_total_size)
{
    struct db *db = query->db;
    // Nothing is compiled yet, since the special names and paths depend on the layout and records
    // of a loaded database.
    if (!db->loaded) {
        query->pending_match_case = match_case;
        query->pending_match_whole_word = match_whole_word;
        query->pending_match_path = match_path;
        query->pending_match_diacritics = match_diacritics;
        query->pending_match_regex = match_regex;
        query->pending_hide_empty = hide_empty_search_results;
        query->pending_clear_selection = clear_selection_on_search;
        // The replay may hand back the stored texts themselves: copy before freeing.
        char *stored_search = _copy_text(search);
        if (query->pending_search) mem_free(query->pending_search);
        query->pending_search = stored_search;
        // A null filter is stored as null and not as an empty text; both mean no filter when the
        // search is run.
        char *stored_filter = filter ? _copy_text(filter) : nullptr;
        if (query->pending_filter) mem_free(query->pending_filter);
        query->pending_filter = stored_filter;
        query->pending_filter_flags = filter_flags;
        query->pending_sort = sort;
        query->pending_x = x;
        query->pending_y = y;
        query->pending_want_totals = want_total_size;
        event_cancel(_db_query_fileinfo_cache_changed_proc, query);
        event_post(_db_query_results_changed_proc, query);
        return;
    }
    if (!filter) filter = "";
    // Raised before the wait so that a running job which polls them ends early and the wait is
    // short.
    _db_query_flag_store(&query->cancel_search, 1);
    _db_query_flag_store(&query->cancel_sort, 1);
    debug_color_printf(DEBUG_GREEN, "search '%s' filter '%s' sort %d\n", search, filter, sort);
    _db_wait(db, "db_query_search");
    // Searches that follow each other without a pause keep the db busy at every other chance.
    db_monitor_folder_read_directory_changes_due(db);
    if (clear_selection_on_search) {
        _db_query_clear_selection(query);
        _db_itemref_clear_all(query);
    }
    // The old programs may be freed only after the wait, as a running job could still be walking
    // them.
    _db_query_free_ops(query);
    _prepare_search_job(query, sort, x, y);
    // Totals need file sizes in the index, so the request is dropped when the layout has none.
    query->keep_totals = (db->layout.flags & DB_LAYOUT_SIZE) ? want_total_size : 0;

    _db_query_compile_search(query, match_case, match_whole_word, match_path, match_diacritics, match_regex,
                             hide_empty_search_results, search, filter_flags, filter);
    // Comes last: from here on the search thread works with the programs and the fields set above.
    _start_search_job(query);
}

void _db_query_search_again(db_query *query, int32_t sort, int32_t x, int32_t y)
{
    // The programs and keep_totals stay as the last search left them, and the selection is not
    // touched here. The caller must have done the DB wait, because clearing the results and
    // lowering the cancel flags would disturb a running job.
    _prepare_search_job(query, sort, x, y);
    _start_search_job(query);
}

// Compiles a path that the shell has resolved. It differs from a typed path in that it needs no
// TERM_PATH, has no wildcards and may end without a backslash: "C:\Users\Public" is looked up as a
// whole folder. A path with neither a drive nor a network start gives constants. Returns 1 in each
// case.
int _db_query_compile_shell_path(db_query *query, db_query_term *term, const char *path)
{
    const uint32_t flags = term->flags;
    const bool two_backslashes = path[0] == '\\' && path[1] == '\\';
    const bool drive = _ascii_letter(path[0]) && path[1] == ':';
    const bool bare = (two_backslashes && !strchr(path + 2, '\\')) || (drive && !path[2]);
    if (!two_backslashes && !drive) {
        _shell_constants(query, term);
        return 1;
    }
    utf8_buf p, k;
    utf8_buf_init(&p);
    utf8_buf_init(&k);
    _db_query_fold_copy(&p, path, flags);
    utf8_buf_copy_lower_nodiacritics(&k, p.buf);
    struct db *db = query->db;
    // Every entry is of kind 1: the ops admit the folder itself as well as what lies below it.
    db_query_root_list list = {};
    _scan_roots(db, &p, &k, flags, bare, &list);
    // A bare drive or server name can only be a root, which _scan_roots has covered, so the search
    // below the roots is left out.
    if (!bare && db->folder_name_array.count)
        _search_folders(db, p.buf, p.len, k.buf, k.len, flags, 1, &list);
    _db_query_both_ops(query, term, [&](db_query_op **head, db_query_op **tail, int) {
        return _path_node(head, tail, p.buf, flags, term->filter_mark, &list);
    });
    if (list.entries) mem_free(list.entries);
    utf8_buf_kill(&k);
    utf8_buf_kill(&p);
    return 1;
}

int _db_query_compile_shell(db_query *query, db_query_term *term)
{
    const char *cursor = term->text;
    // Peeks without moving the cursor past the prefix, since os_shell_parse_path is given the
    // whole term including "shell:".
    if (!utf8_peek_prefix(&cursor, "shell:")) return 0;
    LPITEMIDLIST pidl = os_shell_parse_path(term->text);
    if (!pidl) {
        // A name the shell cannot resolve still counts as handled; returning 0 would let the text
        // go on to be searched for as a plain name.
        _shell_constants(query, term);
        return 1;
    }
    utf8_buf path;
    utf8_buf_init(&path);
    if (os_shell_get_path_from_pidl(pidl, &path)) {
        debug_printf("got shell folder %s\n", path.buf);
        _db_query_compile_shell_path(query, term, path.buf);
    } else {
        _shell_constants(query, term);
    }
    // The item list belongs to this function and is released on both outcomes above.
    CoTaskMemFree(pidl);
    utf8_buf_kill(&path);
    return 1;
}
