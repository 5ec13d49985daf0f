// A query's result and selection sets, their index space, totals and cursors.
#include "query/db_query_results.h"

#include "base/block_array.h"
#include "base/compare.h"
#include "base/output_file.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_itemref.h"
#include "query/db_query_op.h"

namespace {

// The three sets of one index space (results or selection) and its cursor.
struct db_query_space {
    // These point at members of the query, so a space is a view built for one call: it owns
    // nothing and must not outlive the query.
    block_array *special;
    block_array *folders;
    block_array *files;
    db_query_cursor *cursor;
};

// The initializer follows the field order of db_query_space: special, folders, files, cursor. The
// pointers have the same type for all three sets, so a swapped pair would still compile.
db_query_space _db_query_results_space(db_query *query)
{
    return {&query->special_results, &query->folder_results, &query->file_results, &query->result_cursor};
}

// The selection has a cursor of its own, so walking the selected items leaves the position of a
// walk over the results alone.
db_query_space _db_query_selection_space(db_query *query)
{
    return {&query->special_selection, &query->folder_selection, &query->file_selection,
            &query->selection_cursor};
}

// The kind of the special-order range, or DB_RESULT_NONE when the query has no special order.
int32_t _db_query_special_kind(const db_query *query)
{
    // The kinds returned here are nonzero and DB_RESULT_NONE is 0, so callers use the result
    // directly as the test for a special order.
    if (query->special_order == DB_SPECIAL_ORDER_RECENT_CHANGES) return DB_RESULT_RECENT_CHANGE;
    if (query->special_order == DB_SPECIAL_ORDER_RUN_HISTORY) return DB_RESULT_RUN_HISTORY;
    return DB_RESULT_NONE;
}

int32_t _db_query_space_total(const db_query *query, const db_query_space &space)
{
    // Without a special order the special set counts as empty whatever it holds, the same rule
    // _db_query_space_get applies, so totals and valid indexes agree.
    int32_t special = _db_query_special_kind(query) ? space.special->count : 0;
    return special + space.folders->count + space.files->count;
}

// The element at an index of the space, through the space's one-step cursor: the same index
// returns the cached element, the next one steps once, any other searches the blocks.
int32_t _db_query_space_get(const db_query *query, const db_query_space &space, int32_t index, void **out)
{
    const int32_t special_kind = _db_query_special_kind(query);
    const int32_t special_count = special_kind ? space.special->count : 0;
    block_array *array;
    int32_t kind;
    // Folders first lays the space out as special, folders, files; otherwise it is files, folders,
    // special. With 2 special entries, 3 folders and 4 files, index 4 is the third folder in the
    // first layout (4 - 2 = 2) and the first folder in the second (4 - 4 = 0).
    if (query->folders_first) {
        // Each failed test takes the size of the set it passed off the index, so the index ends up
        // relative to the chosen array. A negative index would pass this first test, which is why
        // callers must not give one.
        if (index < special_count) {
            array = space.special;
            kind = special_kind;
        } else if ((index -= special_count) < space.folders->count) {
            array = space.folders;
            kind = DB_RESULT_FOLDER;
        } else if ((index -= space.folders->count) < space.files->count) {
            array = space.files;
            kind = DB_RESULT_FILE;
        } else {
            // Past the end neither the output nor the cursor is written, so the cursor still
            // serves the next valid index.
            return DB_RESULT_NONE;
        }
    } else {
        if (index < space.files->count) {
            array = space.files;
            kind = DB_RESULT_FILE;
        } else if ((index -= space.files->count) < space.folders->count) {
            array = space.folders;
            kind = DB_RESULT_FOLDER;
        } else if ((index -= space.folders->count) < special_count) {
            array = space.special;
            kind = special_kind;
        } else {
            return DB_RESULT_NONE;
        }
    }
    // From here on the index is relative to one array, as is the cursor's. The two can be compared
    // only when the kinds match, and a cursor reset to DB_RESULT_NONE matches no set.
    db_query_cursor *cursor = space.cursor;
    if (cursor->kind == kind) {
        if (cursor->index == index) {
            *out = cursor->item;
            return kind;
        }
        if (cursor->index == index - 1) {
            // The next row of the same block is one load: the walk of a painted list or an export.
            block_array_block *block = array->blocks[cursor->block];
            // The block's count is checked before the slot is advanced, so a cursor on the last
            // slot stays put for the block-crossing step below.
            if (cursor->slot + 1 < block->count) {
                void *item = block->items()[++cursor->slot];
                cursor->index = index;
                cursor->item = item;
                *out = item;
                return kind;
            }
            // This moves the cursor's block and slot on to the next block. If it yields nothing,
            // the full search below sets every cursor field again.
            void *item = block_array_next(array, &cursor->block, &cursor->slot);
            if (item) {
                cursor->index = index;
                cursor->item = item;
                *out = item;
                return kind;
            }
        }
    }
    // The search is the path for a first access, a jump, a step backwards or a change of set; it
    // leaves the cursor ready for index + 1.
    int32_t block = 0;
    int32_t slot = 0;
    void *item = block_array_get(array, index, &block, &slot);
    cursor->kind = kind;
    cursor->index = index;
    cursor->item = item;
    cursor->block = block;
    cursor->slot = slot;
    *out = item;
    return kind;
}

// An element of a space as {record, is-folder}.
int _db_query_space_get_item(const db_query *query, const db_query_space &space, int32_t index,
                             db_result_item *out)
{
    // Stays unset when the index is past the end; the default case returns without reading it.
    void *element;
    int32_t kind = _db_query_space_get(query, space, index, &element);
    switch (kind) {
    case DB_RESULT_FOLDER:
        out->item = element;
        out->is_folder = 1;
        return 1;
    case DB_RESULT_FILE:
        out->item = element;
        out->is_folder = 0;
        return 1;
    case DB_RESULT_RECENT_CHANGE:
    case DB_RESULT_RUN_HISTORY:
        // A special entry wraps a record. Callers get the record itself, so they need not know
        // which set the row came from.
        out->item = _db_special_entry_get_item(element);
        out->is_folder = _db_special_entry_is_folder(element);
        return 1;
    default: return 0;
    }
}

// A file's size for the totals; keep_totals is only set while the layout stores sizes.
uint64_t _db_query_file_size(const void *file)
{
    return _db_item_get_u64(file, 0);
}

void _db_query_total_add(uint64_t *size, int32_t *count, const void *file)
{
    // A file of unknown size is counted but adds no bytes: sizes 100, unknown and 50 give a count
    // of 3 and a size of 150.
    uint64_t s = _db_query_file_size(file);
    (*count)++;
    if (s != FILE_INFO_NOT_AVAILABLE) *size += s;
}

void _db_query_total_sub(uint64_t *size, int32_t *count, const void *file)
{
    // Takes off the size the record holds now, so the record must still carry the size it was
    // added with, or the total drifts. _db_query_recalc_selection_totals rebuilds the selected
    // totals from scratch.
    uint64_t s = _db_query_file_size(file);
    (*count)--;
    if (s != FILE_INFO_NOT_AVAILABLE) *size -= s;
}

// The global index of the element equal to key, or -1.
int32_t _db_query_position(const block_array *array, db_query_compare compare, const void *key)
{
    // A set without a comparator cannot be searched and an empty one has nothing to find; both
    // answer -1.
    if (!compare || !array->count) return -1;
    int32_t block, slot;
    if (!block_array_find_pos(array, compare, key, &block, &slot)) return -1;
    // The search yields a block and a slot; this turns the pair into a position counted from the
    // start of the array.
    return block_array_get_index(array, block, slot);
}

// Inserts or removes an element of one set with its comparator; folder and file comparators may
// read the query's caches through the database's current query.
int _db_query_set_insert(db_query *query, block_array *set, db_query_compare compare, void *element)
{
    // Must be set before the comparator runs, since the comparator gets only the elements and
    // finds its query through the database.
    query->db->current_query = query;
    return block_array_insert(set, compare, element, element);
}

int _db_query_set_remove(db_query *query, block_array *set, db_query_compare compare, const void *element)
{
    // Removal locates the element by comparison, so the values it is sorted by must still be those
    // the set was ordered with.
    query->db->current_query = query;
    return block_array_remove(set, compare, element) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single elements

int _db_query_add_folder_result(db_query *query, void *folder)
{
    // Leaving here on a duplicate keeps the change from being announced when nothing changed.
    // Folders have no part in the totals.
    if (!_db_query_set_insert(query, &query->folder_results, query->folder_compare, folder)) return 0;
    _db_query_results_changed(query);
    return 1;
}

int _db_query_add_file_result(db_query *query, void *file)
{
    // The early return also guards the totals: a file added twice would otherwise be counted
    // twice.
    if (!_db_query_set_insert(query, &query->file_results, query->file_compare, file)) return 0;
    _db_query_results_changed(query);
    if (query->keep_totals) _db_query_total_add(&query->result_size, &query->result_count, file);
    return 1;
}

int _db_query_remove_folder_result(db_query *query, void *folder)
{
    if (!_db_query_set_remove(query, &query->folder_results, query->folder_compare, folder)) return 0;
    _db_query_results_changed(query);
    return 1;
}

int _db_query_remove_file_result(db_query *query, void *file)
{
    if (!_db_query_set_remove(query, &query->file_results, query->file_compare, file)) return 0;
    _db_query_results_changed(query);
    // The file's size is read after it has left the set, so the record must stay valid until this
    // call returns.
    if (query->keep_totals) _db_query_total_sub(&query->result_size, &query->result_count, file);
    return 1;
}

// The set stores the entry, not its record, and orders it with special_compare. Only an entry for
// a file reaches the totals, with the size of the record it wraps.
int _db_query_add_history_result(db_query *query, void *entry)
{
    if (!_db_query_set_insert(query, &query->special_results, query->special_compare, entry)) return 0;
    _db_query_results_changed(query);
    if (query->keep_totals && !_db_special_entry_is_folder(entry)) {
        _db_query_total_add(&query->result_size, &query->result_count, _db_special_entry_get_item(entry));
    }
    return 1;
}

int _db_query_remove_history_result(db_query *query, void *entry)
{
    if (!_db_query_set_remove(query, &query->special_results, query->special_compare, entry)) return 0;
    _db_query_results_changed(query);
    // The entry is read again after its removal from the set, so the caller may release it only
    // once this call has returned.
    if (query->keep_totals && !_db_special_entry_is_folder(entry)) {
        _db_query_total_sub(&query->result_size, &query->result_count, _db_special_entry_get_item(entry));
    }
    return 1;
}

// Selection sets use the same comparators as the result sets, so selected items come in the order
// of their rows. No results change is announced, as the rows stay the same.
int _db_query_select_folder(db_query *query, void *folder)
{
    if (!_db_query_set_insert(query, &query->folder_selection, query->folder_compare, folder)) return 0;
    // An insertion can shift slots and positions, so the cached index, block and slot no longer
    // belong together.
    _db_query_reset_selection_cursor(query);
    return 1;
}

int _db_query_deselect_folder(db_query *query, void *folder)
{
    // Deselecting an element that was not selected returns here, with the cursor and the totals as
    // they were.
    if (!_db_query_set_remove(query, &query->folder_selection, query->folder_compare, folder)) return 0;
    _db_query_reset_selection_cursor(query);
    return 1;
}

int _db_query_select_file(db_query *query, void *file)
{
    if (!_db_query_set_insert(query, &query->file_selection, query->file_compare, file)) return 0;
    _db_query_reset_selection_cursor(query);
    // The selected totals are separate from the result totals and follow file selections one by
    // one, so reading them needs no walk over the selection.
    if (query->keep_totals) _db_query_total_add(&query->selected_size, &query->selected_count, file);
    return 1;
}

int _db_query_deselect_file(db_query *query, void *file)
{
    if (!_db_query_set_remove(query, &query->file_selection, query->file_compare, file)) return 0;
    _db_query_reset_selection_cursor(query);
    // Runs only after a successful removal, which pairs each subtraction with the addition made
    // when the file was selected.
    if (query->keep_totals) _db_query_total_sub(&query->selected_size, &query->selected_count, file);
    return 1;
}

int _db_query_select_history_result(db_query *query, void *entry)
{
    if (!_db_query_set_insert(query, &query->special_selection, query->special_compare, entry)) return 0;
    _db_query_reset_selection_cursor(query);
    // The entry's folder byte decides, not the set it is in: the special set mixes folders and
    // files.
    if (query->keep_totals && !_db_special_entry_is_folder(entry)) {
        _db_query_total_add(&query->selected_size, &query->selected_count, _db_special_entry_get_item(entry));
    }
    return 1;
}

int _db_query_deselect_history_result(db_query *query, void *entry)
{
    if (!_db_query_set_remove(query, &query->special_selection, query->special_compare, entry)) return 0;
    _db_query_reset_selection_cursor(query);
    // The same test as on selection, so an entry that was skipped then is skipped now and the
    // totals stay balanced.
    if (query->keep_totals && !_db_special_entry_is_folder(entry)) {
        _db_query_total_sub(&query->selected_size, &query->selected_count, _db_special_entry_get_item(entry));
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Whole sets

void _db_query_clear_results(db_query *query)
{
    block_array_clear(&query->special_results);
    block_array_clear(&query->folder_results);
    block_array_clear(&query->file_results);
    // No cursor and no cached index may outlive the order it was taken in.
    query->result_cursor.kind = DB_RESULT_NONE;
    _db_itemref_invalidate_indexes(query);
    query->results_changed_posted = 0;
    query->results_changed_deferred = 0;
    // Reset even when keep_totals is off, so a later fill with totals starts from zero.
    query->result_size = 0;
    query->result_count = 0;
}

void _db_query_clear_selection(db_query *query)
{
    block_array_clear(&query->special_selection);
    block_array_clear(&query->folder_selection);
    block_array_clear(&query->file_selection);
    // Setting the kind is enough: _db_query_space_get compares it before it looks at the cached
    // item, which would otherwise be an element no longer in the set.
    query->selection_cursor.kind = DB_RESULT_NONE;
    query->selected_size = 0;
    query->selected_count = 0;
}

void _db_query_recalc_selection_totals(db_query *query)
{
    // Without keep_totals the records may hold no size to read, so the totals are left as they
    // are.
    if (!query->keep_totals) return;
    uint64_t size = 0;
    int32_t count = 0;
    int32_t block = 0;
    // Slot -1 of block 0 stands just before the first element, so the first step lands on slot 0.
    int32_t slot = -1;
    void *element;
    while ((element = block_array_next(&query->file_selection, &block, &slot)) != nullptr) {
        _db_query_total_add(&size, &count, element);
    }
    // Entries of the special set count only under a special order, in line with the index space.
    if (_db_query_special_kind(query)) {
        block = 0;
        slot = -1;
        while ((element = block_array_next(&query->special_selection, &block, &slot)) != nullptr) {
            // Folder entries are skipped just as they are on selection, so a recount and the
            // running totals give the same figures.
            if (!_db_special_entry_is_folder(element)) {
                _db_query_total_add(&size, &count, _db_special_entry_get_item(element));
            }
        }
    }
    query->selected_size = size;
    query->selected_count = count;
}

void _db_query_reset_selection_cursor(db_query *query)
{
    // The other cursor fields keep old values, but they are not read until a search has filled
    // them all again.
    query->selection_cursor.kind = DB_RESULT_NONE;
}

// ---------------------------------------------------------------------------------------------
// The index space

int32_t _db_query_get_result_entry(db_query *query, void **element, int32_t index)
{
    *element = nullptr;
    // The element was set to null first, so a caller sees null together with DB_RESULT_NONE when
    // the index is past the end.
    return _db_query_space_get(query, _db_query_results_space(query), index, element);
}

int _db_query_get_selected_item(db_query *query, db_result_item *out, int32_t n)
{
    return _db_query_space_get_item(query, _db_query_selection_space(query), n, out);
}

int _db_query_get_result(db_query *query, db_result_item *out, int32_t index)
{
    return _db_query_space_get_item(query, _db_query_results_space(query), index, out);
}

int32_t _db_query_get_result_total(const db_query *query)
{
    // The cast only lets the view be built from non-const pointers; the total reads the counts and
    // writes nothing.
    db_query *q = const_cast<db_query *>(query);
    return _db_query_space_total(query, _db_query_results_space(q));
}

int32_t _db_query_get_selection_total(const db_query *query)
{
    db_query *q = const_cast<db_query *>(query);
    return _db_query_space_total(query, _db_query_selection_space(q));
}

// Probes the special set, then folders, then files, and adds the sizes of the sets lying in front
// of the hit. With 2 special entries, 3 folders and 4 files, the file at position 1 is index 6
// with folders first and index 1 otherwise.
int32_t _db_query_get_result_index(db_query *query, const void *item)
{
    struct db *db = query->db;
    const int32_t special_count = _db_query_special_kind(query) ? query->special_results.count : 0;
    const int32_t folder_count = query->folder_results.count;
    const int32_t file_count = query->file_results.count;
    if (special_count) {
        // The special set holds entries, so the record is first mapped to its entry in the list
        // behind the active order.
        const void *entry = query->special_order == DB_SPECIAL_ORDER_RECENT_CHANGES
                                ? _db_recent_change_find(db, item)
                                : _db_run_history_find_item(db, item);
        if (entry) {
            int32_t at = _db_query_position(&query->special_results, query->special_compare, entry);
            // A record with an entry that is not among the results falls through to the folder and
            // file sets.
            if (at >= 0) return query->folders_first ? at : file_count + folder_count + at;
        }
    }
    db->current_query = query;
    int32_t at = _db_query_position(&query->folder_results, query->folder_compare, item);
    if (at >= 0) return at + (query->folders_first ? special_count : file_count);
    db->current_query = query;
    at = _db_query_position(&query->file_results, query->file_compare, item);
    if (at >= 0) return at + (query->folders_first ? special_count + folder_count : 0);
    return -1;
}

int32_t _db_query_find_result_by_prefix(db_query *query, const char *prefix, int32_t prefix_length,
                                        int32_t start)
{
    int32_t n = db_get_result_count(query);
    if (n <= 0) return -1;
    if (start < 0) start = 0;
    // A start past the end becomes the last row: with 5 results, start 7 becomes 4, and the search
    // covers row 4, then rows 0 to 3.
    if (start > n - 1) start = n - 1;
    // The first pass runs from start to the end, the second from 0 up to but not including start,
    // so no row is tested twice.
    for (int32_t pass = 0; pass < 2; pass++) {
        int32_t first = pass ? 0 : start;
        int32_t end = pass ? start : n;
        for (int32_t i = first; i < end; i++) {
            db_result_item result;
            // Rows are read in ascending order, which the result cursor turns into single steps.
            // The cursor is left at the last row read.
            if (!_db_query_get_result(query, &result, i)) break;
            if (utf8_is_prefix_nocase(prefix, prefix_length, _db_item_get_name(result.item),
                                      static_cast<int32_t>(_db_item_get_name_length(result.item)))) {
                return i;
            }
        }
    }
    return -1;
}

int32_t _db_query_count_results_so_far(db_query *query, block_array *array, void **cursor, void **block_end,
                                       db_query_op *op)
{
    // Results already placed in the sets; the array still being filled is counted on top of them.
    const int32_t finished = query->folder_results.count + query->file_results.count;
    if (!array) return finished;
    // The op's operands keep the count between calls, so the full blocks are not counted again on
    // every call.
    db_query_count_operands *cache = static_cast<db_query_count_operands *>(_db_query_op_operands(op));
    // A new block brings a new block_end, so the cached part is rebuilt when the fill moves to
    // another block or another array.
    if (cache->array != array || cache->block_end != block_end) {
        cache->partial_count = finished + block_array_append_count_full(array);
        cache->array = array;
        cache->block_end = block_end;
    }
    if (array->block_count > 0) {
        // The distance from cursor to block_end is the number of free slots in the current block.
        // With 10 slots free, BLOCK_ARRAY_SLOTS - 10 elements of it are in use.
        return cache->partial_count + BLOCK_ARRAY_SLOTS - static_cast<int32_t>(block_end - cursor);
    }
    return cache->partial_count;
}
