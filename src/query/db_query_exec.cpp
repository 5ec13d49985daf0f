// The folder and file executors. Every test is the evaluator's, except for the ops that a driver
// decided in a pre-pass, the path ops the compiler resolved to folders, count: and the ops one
// executor never decides: those are written once here, for both executors.
#include "query/db_query_exec.h"

#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_eval.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_member.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query/db_query_scan.h"

namespace {

// How an executor decides an op.
enum db_exec_mode {
    DB_EXEC_NEVER,   // no record matches
    DB_EXEC_ALWAYS,  // every record matches
    DB_EXEC_OWN,     // a test of the executors' own
    DB_EXEC_EVAL,    // the evaluator's test
};

db_exec_mode _mode(int32_t opcode, bool folder)
{
    if (opcode < 0 || opcode >= DB_QUERY_OPCODE_COUNT) return DB_EXEC_NEVER;
    const db_query_opcode_info info = _db_query_opcode_info(opcode);
    switch (info.family) {
    case DB_FAMILY_CONST: return opcode == 0 ? DB_EXEC_ALWAYS : DB_EXEC_NEVER;
    case DB_FAMILY_EXT:
    case DB_FAMILY_EXT_ASCII:
    case DB_FAMILY_EXT_LOOKUP:
    case DB_FAMILY_EXT_LOOKUP_ASCII:
    case DB_FAMILY_READER: return folder ? DB_EXEC_NEVER : DB_EXEC_EVAL;
    case DB_FAMILY_VALUE: return folder && (opcode == 198 || opcode == 199) ? DB_EXEC_NEVER : DB_EXEC_EVAL;
    case DB_FAMILY_TYPE: return folder && opcode < 224 ? DB_EXEC_NEVER : DB_EXEC_EVAL;
    case DB_FAMILY_PREPASS:
        if (opcode >= 384) return DB_EXEC_OWN;
        if (folder) return DB_EXEC_OWN;
        // Files have no children: empty: and child: hold for none, their NOT variants for all.
        if (opcode == 195 || opcode == 367) return DB_EXEC_ALWAYS;
        return DB_EXEC_NEVER;
    case DB_FAMILY_INFOLDER:
        if (opcode == 280) return DB_EXEC_NEVER;
        if (opcode == 281) return DB_EXEC_ALWAYS;
        return DB_EXEC_OWN;
    case DB_FAMILY_PATH:
        // Nothing found for the path: the plain variants hold for none, the NOT variants for all.
        if ((opcode >= 286 && opcode <= 289) || opcode == 294) return DB_EXEC_NEVER;
        return DB_EXEC_ALWAYS;
    case DB_FAMILY_PATH_ROOTS:
    case DB_FAMILY_PATH_FOLDERS:
    case DB_FAMILY_PATH_FOLDER:
    case DB_FAMILY_COUNT: return DB_EXEC_OWN;
    default: return DB_EXEC_EVAL;
    }
}

// The state of one executor call.
struct db_exec {
    db_query *query;
    const uint8_t *empty_marks;
    block_array *out;
    void **cursor;
    void **block_end;
    utf8_buf path;
    int64_t appended;  // records appended to out
    int64_t counted;   // of those, the ones added to the unit's found count
};

// The NOT bit of an op of the blocks of ten (eight flavours with NOT in bit 2, then the twins).
bool _path_not(int32_t opcode, int32_t first)
{
    const int32_t v = (opcode - first) % 10;
    return v >= 8 ? v == 9 : (v & 4) != 0;
}

template <bool Folder> int _path_test(const db_query_op *op, const void *record)
{
    const int32_t opcode = op->opcode;
    const char *operands = reinterpret_cast<const char *>(op + 1);
    if (opcode < 240) {
        const int32_t count = _db_query_operand<int32_t>(op, 0);
        const db_query_path_entry *entries = reinterpret_cast<const db_query_path_entry *>(operands + 8);
        int r = Folder ? _db_folder_under_roots(record, entries, count)
                       : _db_file_under_roots(record, entries, count);
        return r != _path_not(opcode, 230);
    }
    if (opcode < 260) {
        const int32_t count = _db_query_operand<int32_t>(op, 0);
        const void *const *folders = reinterpret_cast<const void *const *>(operands + 8);
        const bool kind0 = opcode < 250;
        int r = Folder && kind0 ? _db_item_under_folders(record, folders, count)
                                : _db_item_in_or_under_folders(record, folders, count);
        return r != _path_not(opcode, kind0 ? 240 : 250);
    }
    const void *folder = _db_query_operand<const void *>(op, 0);
    const bool kind0 = opcode < 270;
    int r;
    if (!Folder) {
        r = _db_item_in_or_under_folder(_db_item_get_parent(record), folder);
    } else {
        r = kind0 ? _db_item_under_folder(record, folder) : _db_item_in_or_under_folder(record, folder);
    }
    return r != _path_not(opcode, kind0 ? 260 : 270);
}

// An op of the executors' own at the record's position in the source array.
template <bool Folder> int _own(db_exec *e, const db_query_op *op, const void *record, int32_t position)
{
    const int32_t opcode = op->opcode;
    switch (_db_query_opcode_info(opcode).family) {
    case DB_FAMILY_PREPASS: {
        if (opcode >= 384) {
            int r = (opcode & 1) ? _db_query_path_in_filelist(op, &e->path, record)
                                 : _db_query_name_in_filelist(op, record);
            return r != (opcode >= 386);
        }
        // Only the folder executor comes here.
        if (opcode < 196) {
            const int mark = e->empty_marks ? e->empty_marks[position] : 0;
            return opcode == 194 ? mark == 1 : mark == 0;
        }
        if (opcode < 368) {
            const uint8_t *marks;
            memcpy(&marks, reinterpret_cast<const char *>(op + 1) + sizeof(db_query_matcher), sizeof(marks));
            const int mark = marks ? marks[position] : 0;
            return opcode == 366 ? mark == 1 : mark == 0;
        }
        const db_query_child_count_operands *c =
            reinterpret_cast<const db_query_child_count_operands *>(op + 1);
        const uint32_t count = c->counts ? static_cast<uint32_t>(c->counts[position]) : 0;
        int r = static_cast<uint32_t>(c->minimum) <= count && count <= static_cast<uint32_t>(c->maximum);
        return r != (opcode & 1);
    }
    case DB_FAMILY_INFOLDER: {
        int r;
        if (opcode < 284) {
            const void *folder = _db_query_operand<const void *>(op, 12);
            r = _db_item_get_parent(record) == folder;
        } else {
            r = _db_item_parent_in_folders(record, op);
        }
        return r != (opcode & 1);
    }
    case DB_FAMILY_COUNT: {
        const uint32_t limit = _db_query_operand<uint32_t>(op, 0);
        const int32_t so_far = _db_query_count_results_so_far(e->query, e->out, e->cursor, e->block_end,
                                                              const_cast<db_query_op *>(op));
        return (static_cast<uint32_t>(so_far) < limit) != (opcode & 1);
    }
    default: return _path_test<Folder>(op, record);
    }
}

template <bool Folder> int _test(db_exec *e, const db_query_op *op, const void *record, int32_t position)
{
    switch (_mode(op->opcode, Folder)) {
    case DB_EXEC_NEVER: return 0;
    case DB_EXEC_ALWAYS: return 1;
    case DB_EXEC_OWN: return _own<Folder>(e, op, record, position);
    default: return _db_query_eval_op(e->query, op, Folder, record, &e->path, 0, 0);
    }
}

void _append(db_exec *e, void *record)
{
    if (e->cursor == e->block_end) {
        e->cursor = block_array_append_block(e->out);
        e->block_end = e->cursor + BLOCK_ARRAY_SLOTS;
    }
    *e->cursor++ = record;
    e->appended++;
}

// After a block: whether the walks of a bounded search found as many matches as they may.
bool _found_enough(db_exec *e, const db_search_unit *u)
{
    if (!u->found) return false;
    const int64_t fresh = e->appended - e->counted;
    e->counted = e->appended;
    return u->found->fetch_add(fresh, std::memory_order_relaxed) + fresh >= u->found_limit;
}

// The ops reached from op, for one record.
template <bool Folder> void _walk_from(db_exec *e, const db_query_op *op, void *record, int32_t position)
{
    for (;;) {
        if (_test<Folder>(e, op, record, position)) {
            if (!op->match_next) {
                _append(e, record);
                return;
            }
            op = op->match_next;
        } else {
            if (!op->nomatch_next) return;
            op = op->nomatch_next;
        }
    }
}

// Every op reached from the head, per record.
template <bool Folder> void _general_walk(db_exec *e, const db_search_unit *u, const db_query_op *head)
{
    const int32_t *cancel = &e->query->cancel_search;
    for (int32_t b = u->first_block; b < u->first_block + u->block_count; b++) {
        block_array_block *block = u->source->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++) {
            if (_db_query_flag_load(cancel)) return;
            _walk_from<Folder>(e, head, items[i], block->first_index + i);
        }
        if (_found_enough(e, u)) return;
    }
}

// A head op that the copy of the names decides: it tests the name alone, the executor evaluates
// it, and a record it rejects is rejected (the program has no other way on from there).
bool _scans(const db_query_op *head, bool folder)
{
    return head && _mode(head->opcode, folder) == DB_EXEC_EVAL && !(head->list_next && head->nomatch_next);
}

// The head decided run by run over the copy of the names; the records it accepts go on through
// the rest of the program, or straight to the results.
template <bool Folder>
void _scanned_walk(db_exec *e, const db_search_unit *u, const db_query_op *head, const db_scan_op *scan)
{
    const int32_t *cancel = &e->query->cancel_search;
    const db_query_op *rest = head->match_next;
    uint16_t found[BLOCK_ARRAY_SLOTS];
    for (int32_t b = u->first_block; b < u->first_block + u->block_count; b++) {
        if (_db_query_flag_load(cancel)) return;
        block_array_block *block = u->source->blocks[b];
        void **items = block->items();
        const int32_t n = name_scan(&scan->plan, _db_scan_run(u->names, u->source, b), found);
        auto take = [&](int32_t i) {
            if (rest) {
                _walk_from<Folder>(e, rest, items[i], block->first_index + i);
            } else {
                _append(e, items[i]);
            }
        };
        if (!scan->negate) {
            for (int32_t j = 0; j < n; j++) take(found[j]);
        } else {
            // The NOT variant: every name between the accepted ones.
            int32_t i = 0;
            for (int32_t j = 0; j <= n; j++) {
                const int32_t until = j < n ? found[j] : block->count;
                for (; i < until; i++) take(i);
                i = until + 1;
            }
        }
        if (_found_enough(e, u)) return;
    }
}

// A program of one op: the way to decide it is chosen once, and each block runs one loop.
template <bool Folder> void _single_op(db_exec *e, const db_search_unit *u, const db_query_op *op)
{
    const db_exec_mode mode = _mode(op->opcode, Folder);
    if (mode == DB_EXEC_NEVER) return;
    const int32_t *cancel = &e->query->cancel_search;
    uint8_t matches[BLOCK_ARRAY_SLOTS];
    for (int32_t b = u->first_block; b < u->first_block + u->block_count; b++) {
        block_array_block *block = u->source->blocks[b];
        void **items = block->items();
        if (mode == DB_EXEC_EVAL) {
            const int32_t decided =
                _db_query_eval_block(e->query, op, Folder, items, block->count, &e->path, matches);
            for (int32_t i = 0; i < decided; i++) {
                if (matches[i]) _append(e, items[i]);
            }
            if (decided < block->count) return;
        } else {
            for (int32_t i = 0; i < block->count; i++) {
                if (_db_query_flag_load(cancel)) return;
                if (mode == DB_EXEC_ALWAYS || _own<Folder>(e, op, items[i], block->first_index + i)) {
                    _append(e, items[i]);
                }
            }
        }
        if (_found_enough(e, u)) return;
    }
}

template <bool Folder> void _slice(void *param)
{
    db_search_unit *u = static_cast<db_search_unit *>(param);
    db_exec e = {u->query, Folder ? u->empty_marks : nullptr, u->out, nullptr, nullptr, {}, 0, 0};
    utf8_buf_init(&e.path);
    const db_query_op *head = Folder ? u->query->folder_ops : u->query->file_ops;
    block_array_clear(u->out);
    db_scan_op scan;
    if (head && u->block_count > 0 && u->names && _scans(head, Folder) && _db_scan_bind(&scan, head)) {
        _scanned_walk<Folder>(&e, u, head, &scan);
    } else if (head && u->block_count > 0) {
        if (head->list_next) {
            _general_walk<Folder>(&e, u, head);
        } else {
            _single_op<Folder>(&e, u, head);
        }
    }
    block_array_append_finish(u->out, e.cursor, e.block_end);
    utf8_buf_kill(&e.path);
}

}  // namespace

void _db_query_search_folder_slice(void *unit)
{
    _slice<true>(unit);
}

void _db_query_search_file_slice(void *unit)
{
    _slice<false>(unit);
}

bool _db_query_exec_reads_names(const db_query_op *head, bool folder)
{
    return _scans(head, folder) && _db_scan_reads_names(head);
}
