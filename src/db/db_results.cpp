// The result, selection and sort interface of a query. Runs on the UI thread; each function
// waits for the running job before it reads the query's sets.
#include "db/db_results.h"

#include <cstring>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/block_array.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_highlight.h"
#include "query/db_query_results.h"
#include "query/db_query_sort.h"

namespace {

// All bits set stands for "no total", so a real total of 0 bytes stays distinct. Both size getters
// return it before the load, while keep_totals is off, and when the set they ask about is empty.
constexpr uint64_t DB_NO_TOTAL = 0xFFFFFFFFFFFFFFFFull;
constexpr int32_t DB_SORT_COUNT = 26;
constexpr int32_t DB_SORT_NAME = 0;
constexpr int32_t DB_JOB_SORT = 1;

// Loaded and, where an index is taken, not negative: then the DB wait under the caller's name.
bool _db_results_enter(db_query *query, int32_t index, const char *name)
{
    struct db *db = query->db;
    // The loaded test comes before the wait, so a call made before the load returns at once.
    // Callers that take no index pass 0. Only the lower bound is checked here; an index past the
    // end is left to the lookup that follows.
    if (!db->loaded || index < 0) return false;
    _db_wait(db, name);
    return true;
}

// The result (selected item) at an index after the wait; false on every failure.
bool _db_results_get(db_query *query, int32_t index, const char *name, db_result_item *out)
{
    // The order of the two operands matters: the lookup reads the query's sets and may run only
    // after the wait. Callers read the output only when this returns true.
    return _db_results_enter(query, index, name) && _db_query_get_result(query, out, index);
}

// Here n is a position within the selection, not a result index; db_get_selection_result_index
// turns the one into the other.
bool _db_selection_get(db_query *query, int32_t n, const char *name, db_result_item *out)
{
    return _db_results_enter(query, n, name) && _db_query_get_selected_item(query, out, n);
}

// The name goes over with its stored length, so the copy does not look for a terminator.
void _db_results_name(utf8_buf *out, const void *item)
{
    utf8_buf_copy_counted(out, _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)));
}

// Shared body of the three highlight getters, which differ only in the kind they pass. A failed
// lookup empties both buffers, so a caller that reuses them does not pair old text with an old
// mask.
void _db_get_highlighted_result(db_query *query, int32_t index, utf8_buf *text, utf8_buf *mask, int32_t kind)
{
    db_result_item result;
    if (!_db_results_get(query, index, "_db_get_highlighted_result", &result)) {
        utf8_buf_empty(text);
        utf8_buf_empty(mask);
        return;
    }
    _db_query_get_highlight(query, text, mask, kind, result.is_folder, result.item);
}

// The three (result set, selection set) pairs of a query with the index of their first element,
// in the order of the index space.
struct db_results_range {
    block_array *results;
    block_array *selection;
    int32_t offset;
};

// Fills the output in index order and returns how many entries are valid: 3 with the special set,
// otherwise 2. With 2 special results, 3 folders and 4 files the offsets are 0, 2 and 5 when
// folders come first; otherwise files start at 0, folders at 4 and the special results at 7.
int _db_results_ranges(db_query *query, db_results_range out[3])
{
    // With any other special_order the special set takes up no indexes, even if it holds elements:
    // h is then 0 and its pair is left out.
    const bool special = query->special_order == 1 || query->special_order == 2;
    const int32_t h = special ? query->special_results.count : 0;
    const int32_t f = query->folder_results.count;
    const int32_t l = query->file_results.count;
    int n = 0;
    if (query->folders_first) {
        if (special) out[n++] = {&query->special_results, &query->special_selection, 0};
        out[n++] = {&query->folder_results, &query->folder_selection, h};
        out[n++] = {&query->file_results, &query->file_selection, h + f};
    } else {
        out[n++] = {&query->file_results, &query->file_selection, 0};
        out[n++] = {&query->folder_results, &query->folder_selection, l};
        if (special) out[n++] = {&query->special_results, &query->special_selection, l + f};
    }
    return n;
}

// One element of a sequential fill.
struct db_fill {
    block_array *array;
    // The next free slot and the end of the current block. Both start as null, and being equal
    // they make the first add append a block.
    void **cursor = nullptr;
    void **end = nullptr;
    void add(void *item)
    {
        // A block is appended only when an item needs it, so a fill without items leaves the array
        // without blocks. After the last add the cursor and end must go to
        // block_array_append_finish, as both users of this type do before they swap.
        if (cursor == end) {
            cursor = block_array_append_block(array);
            end = cursor + BLOCK_ARRAY_SLOTS;
        }
        *cursor++ = item;
    }
};

// Merges the results first to end - 1 into the selection in one pass, without a comparison:
// the selection is a subsequence of the results, so walking both side by side keeps the order.
void _db_select_range(block_array *results, block_array *selection, int32_t first, int32_t end)
{
    // A range that misses this set leaves its selection as it is. A negative first is valid and
    // simply starts at the front: first -3 with end 2 takes elements 0 and 1.
    // db_select_result_range relies on both when it shifts one range over several sets.
    if (first >= results->count || end <= 0) return;
    block_array merged;
    block_array_init(&merged);
    db_fill fill{&merged};
    // Slot -1 stands before the first element, so the first block_array_next call on each array
    // yields element 0.
    int32_t rb = 0, rs = -1, sb = 0, ss = -1;
    void *selected = block_array_next(selection, &sb, &ss);
    void *result;
    for (int32_t i = 0; (result = block_array_next(results, &rb, &rs)) != nullptr; i++) {
        // This test comes before the range test so that an element both selected and in range is
        // added once, and so that earlier selections outside the range are kept. With results A B
        // C D, selection B D and range 0 to 2, A comes from the range, B and D from the selection,
        // and C is dropped: A B D.
        if (result == selected) {
            fill.add(result);
            // The selection moves on only at a match. An element out of result order, or no longer
            // among the results, would hold the walk there and lose the selected ones after it, so
            // both arrays must stay in the same order. Once the selection runs out, the null
            // matches no result.
            selected = block_array_next(selection, &sb, &ss);
        } else if (i >= first && i < end) {
            fill.add(result);
        }
    }
    block_array_append_finish(&merged, fill.cursor, fill.end);
    // The swap puts the merged blocks under the caller's array, so pointers to the selection set
    // itself stay good; the kill then releases what the selection held before.
    block_array_swap(&merged, selection);
    block_array_kill(&merged);
}

// The selection becomes the results it lacks.
void _db_selection_invert(block_array *results, block_array *selection)
{
    // As the selection is a subsequence of the results, equal counts mean that everything is
    // selected. Two empty sets also end here.
    if (selection->count == results->count) {
        block_array_clear(selection);
        return;
    }
    // With nothing selected the inverse is the whole result set, so a plain copy replaces the
    // walk.
    if (!selection->count) {
        block_array_copy(selection, results);
        return;
    }
    block_array inverted;
    block_array_init(&inverted);
    db_fill fill{&inverted};
    int32_t rb = 0, rs = -1, sb = 0, ss = -1;
    void *selected = block_array_next(selection, &sb, &ss);
    void *result;
    // The same side-by-side walk as in _db_select_range, with the matches left out: results A B C
    // D with B D selected give A C. The output keeps the result order that the next merge needs.
    while ((result = block_array_next(results, &rb, &rs)) != nullptr) {
        if (result == selected) {
            selected = block_array_next(selection, &sb, &ss);
        } else {
            fill.add(result);
        }
    }
    block_array_append_finish(&inverted, fill.cursor, fill.end);
    block_array_swap(&inverted, selection);
    block_array_kill(&inverted);
}

// The first index at or after start of a name-ordered set whose name begins with the text
// ignoring case, or -1. The set is ordered by the folded name first, so the names that begin with
// the folded text form one run: a binary search finds its start, and the run is scanned for the
// first name that also keeps the text's diacritics.
int32_t _db_results_find_in_name_order(const block_array *set, const char *text, int32_t length,
                                       int32_t start)
{
    // Names before start are not looked at, so a start inside the run of matches begins the scan
    // right there.
    int32_t low = start < 0 ? 0 : start;
    int32_t high = set->count;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        const void *item = block_array_get(set, mid, nullptr, nullptr);
        int32_t order = utf8_compare_nocase_nodiacritics_counted(
            _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)), text, length);
        // A longer name that begins with the text sorts after it, so the first name not below the
        // text starts the run. For "ab" in aa, ab, abc, b the search looks at abc, ab and aa, and
        // ends with low at 1.
        if (order < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    int32_t block = 0, slot = 0;
    // The block and slot are filled in here so that block_array_next can go on from this position
    // without looking up each index anew.
    const void *item = block_array_get(set, low, &block, &slot);
    for (int32_t i = low; item; i++, item = block_array_next(set, &block, &slot)) {
        const char *name = _db_item_get_name(item);
        int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(item));
        // The matches are contiguous in folded order, so the first name outside the run ends the
        // search.
        if (!utf8_is_prefix_nocase_nodiacritics(name, name_length, text, length)) break;
        // A name that matches only without its diacritics is passed over, not taken as the end:
        // for "re" the scan skips "réa" and can still return a later "red".
        if (utf8_is_prefix_nocase(text, length, name, name_length)) return i;
    }
    return -1;
}

// Sort 0: the folders then the files, both in name order.
int32_t _db_results_find_sorted_by_name(db_query *query, const char *text, int32_t length, int32_t start)
{
    // Here start and the returned index count through the folders and on into the files.
    const int32_t folders = query->folder_results.count;
    if (start < folders) {
        int32_t at = _db_results_find_in_name_order(&query->folder_results, text, length, start);
        if (at >= 0) return at;
    }
    // When the folders held no match, the difference is negative and the search clamps it to 0:
    // with 3 folders and start 1, the files are searched from -2, that is from the first. With
    // start 5 the folders are skipped and the files are searched from 2.
    int32_t at = _db_results_find_in_name_order(&query->file_results, text, length, start - folders);
    return at >= 0 ? folders + at : -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Counts and elements

int32_t db_get_result_count(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_get_result_count")) return 0;
    return _db_query_get_result_total(query);
}

int32_t db_get_folder_result_count(db_query *query)
{
    // Only the folder set is counted; elements of the special set are not included, whatever their
    // kind. The file count works the same way.
    if (!_db_results_enter(query, 0, "db_get_folder_result_count")) return 0;
    return query->folder_results.count;
}

int32_t db_get_file_result_count(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_get_file_result_count")) return 0;
    return query->file_results.count;
}

void db_get_result_full_path_name(db_query *query, int32_t index, utf8_buf *out)
{
    db_result_item result;
    // On failure the buffer is emptied, so text from an earlier call does not pass for this
    // result's path. The other text getters do the same.
    if (!_db_results_get(query, index, "db_get_result_full_path_name", &result)) {
        utf8_buf_empty(out);
        return;
    }
    _db_get_full_path(out, result.item);
}

void db_get_result_path(db_query *query, int32_t index, utf8_buf *out)
{
    db_result_item result;
    if (!_db_results_get(query, index, "db_get_result_path", &result)) {
        utf8_buf_empty(out);
        return;
    }
    _db_get_parent_path(out, result.item);
}

void db_get_result_name(db_query *query, int32_t index, utf8_buf *out)
{
    db_result_item result;
    if (!_db_results_get(query, index, "db_get_result_name", &result)) {
        utf8_buf_empty(out);
        return;
    }
    _db_results_name(out, result.item);
}

int db_is_folder_result(db_query *query, int32_t index)
{
    db_result_item result;
    // A failed lookup answers 1, so this function cannot tell whether a result exists.
    // db_is_folder_selection answers the same way.
    if (!_db_results_get(query, index, "db_is_folder_result", &result)) return 1;
    return result.is_folder;
}

int db_is_root_result(db_query *query, int32_t index)
{
    db_result_item result;
    if (!_db_results_get(query, index, "db_is_root_result", &result)) return 0;
    // An item without a parent is a root. A failed lookup gives 0, the same answer as for an
    // ordinary item.
    return _db_item_get_parent(result.item) == nullptr;
}

void _db_get_highlighted_result_full_path_name(db_query *query, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    _db_get_highlighted_result(query, index, text, mask, DB_HIGHLIGHT_FULL_PATH);
}

void _db_get_highlighted_result_name(db_query *query, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    _db_get_highlighted_result(query, index, text, mask, DB_HIGHLIGHT_NAME);
}

void _db_get_highlighted_result_path(db_query *query, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    _db_get_highlighted_result(query, index, text, mask, DB_HIGHLIGHT_PATH);
}

uint64_t db_query_get_total_result_size(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_query_get_total_result_size")) return DB_NO_TOTAL;
    if (!query->keep_totals || !query->result_count) return DB_NO_TOTAL;
    return query->result_size;
}

uint64_t db_query_get_total_selection_size(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_query_get_total_selection_size")) return DB_NO_TOTAL;
    if (!query->keep_totals || !query->selected_count) return DB_NO_TOTAL;
    return query->selected_size;
}

// ---------------------------------------------------------------------------------------------
// Selection

int32_t db_get_selection_count(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_get_selection_count")) return 0;
    return _db_query_get_selection_total(query);
}

int db_select_result(db_query *query, int32_t index)
{
    if (!_db_results_enter(query, index, "db_select_result")) return 0;
    void *element;
    // The kind decides which selection set the element belongs to. Recent changes and run history
    // entries share one branch because both are kept in the special set. An index without an entry
    // falls to the default and changes nothing.
    switch (_db_query_get_result_entry(query, &element, index)) {
    case DB_RESULT_FOLDER: return _db_query_select_folder(query, element);
    case DB_RESULT_FILE: return _db_query_select_file(query, element);
    case DB_RESULT_RECENT_CHANGE:
    case DB_RESULT_RUN_HISTORY: return _db_query_select_history_result(query, element);
    default: return 0;
    }
}

int db_deselect_result(db_query *query, int32_t index)
{
    if (!_db_results_enter(query, index, "db_deselect_result")) return 0;
    void *element;
    // The cases mirror those of db_select_result; a new result kind has to be added to both and to
    // db_is_result_selected.
    switch (_db_query_get_result_entry(query, &element, index)) {
    case DB_RESULT_FOLDER: return _db_query_deselect_folder(query, element);
    case DB_RESULT_FILE: return _db_query_deselect_file(query, element);
    case DB_RESULT_RECENT_CHANGE:
    case DB_RESULT_RUN_HISTORY: return _db_query_deselect_history_result(query, element);
    default: return 0;
    }
}

int db_is_result_selected(db_query *query, int32_t index)
{
    if (!_db_results_enter(query, index, "db_is_result_selected")) return 0;
    void *element;
    const block_array *selection;
    db_query_compare compare;
    switch (_db_query_get_result_entry(query, &element, index)) {
    case DB_RESULT_FOLDER:
        // The set and its compare function must be chosen as a pair, since the lookup is only
        // right with the order the set is kept in.
        selection = &query->folder_selection;
        compare = query->folder_compare;
        break;
    case DB_RESULT_FILE:
        selection = &query->file_selection;
        compare = query->file_compare;
        break;
    case DB_RESULT_RECENT_CHANGE:
    case DB_RESULT_RUN_HISTORY:
        selection = &query->special_selection;
        compare = query->special_compare;
        break;
    default: return 0;
    }
    if (!selection->count) return 0;
    // The lookup below is handed a compare function and an element but no query, so the current
    // query is put in the database first.
    query->db->current_query = query;
    return block_array_contains(selection, compare, element);
}

int db_invert_result_selection(db_query *query, int32_t index)
{
    if (!_db_results_enter(query, index, "db_invert_result_selection")) return 0;
    // The value returned comes from the select or deselect call and does not tell which of the two
    // ran. An index without a result reads as not selected and then fails in db_select_result,
    // giving 0.
    if (db_is_result_selected(query, index)) return db_deselect_result(query, index);
    return db_select_result(query, index);
}

void db_select_result_range(db_query *query, int32_t first, int32_t count)
{
    if (!_db_results_enter(query, first, "db_select_result_range")) return;
    db_results_range ranges[3];
    int n = _db_results_ranges(query, ranges);
    for (int i = 0; i < n; i++) {
        // Shifts the range into the set's own indexes. With folders first, 2 special results, 3
        // folders and 4 files, a first of 4 and a count of 3 misses the special set, takes folder
        // 2 (range 2 to 5) and files 0 and 1 (range -1 to 2). Elements selected before stay
        // selected.
        int32_t from = first - ranges[i].offset;
        _db_select_range(ranges[i].results, ranges[i].selection, from, from + count);
    }
    // The merge changes the sets without updating the totals, so they are recomputed once after
    // the last set. The selection cursor is reset too, because the sets have been replaced.
    _db_query_recalc_selection_totals(query);
    _db_query_reset_selection_cursor(query);
}

void db_select_all(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_select_all")) return;
    // Copying the results also gives the selections the result order that the merge and the
    // inversion depend on.
    block_array_copy(&query->special_selection, &query->special_results);
    block_array_copy(&query->folder_selection, &query->folder_results);
    block_array_copy(&query->file_selection, &query->file_results);
    _db_query_recalc_selection_totals(query);
    _db_query_reset_selection_cursor(query);
}

void db_invert_all_selection(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_invert_all_selection")) return;
    // Each selection is inverted against its own result set; mixing the pairs would break the
    // subsequence rule of the walk.
    _db_selection_invert(&query->special_results, &query->special_selection);
    _db_selection_invert(&query->folder_results, &query->folder_selection);
    _db_selection_invert(&query->file_results, &query->file_selection);
    _db_query_recalc_selection_totals(query);
    _db_query_reset_selection_cursor(query);
}

void db_deselect_all(db_query *query)
{
    if (!_db_results_enter(query, 0, "db_deselect_all")) return;
    _db_query_clear_selection(query);
}

int db_is_folder_selection(db_query *query, int32_t n)
{
    db_result_item selected;
    if (!_db_selection_get(query, n, "db_is_folder_selection", &selected)) return 1;
    return selected.is_folder;
}

int db_is_root_selection(db_query *query, int32_t n)
{
    db_result_item selected;
    if (!_db_selection_get(query, n, "db_is_root_selection", &selected)) return 0;
    return _db_item_get_parent(selected.item) == nullptr;
}

void db_get_selection_full_path_name(db_query *query, int32_t n, utf8_buf *out)
{
    db_result_item selected;
    if (!_db_selection_get(query, n, "db_get_selection_full_path_name", &selected)) {
        utf8_buf_empty(out);
        return;
    }
    _db_get_full_path(out, selected.item);
}

int32_t db_get_selection_result_index(db_query *query, int32_t n)
{
    db_result_item selected;
    // The -1 on failure cannot be mistaken for the first result, whose index is 0.
    if (!_db_selection_get(query, n, "db_get_selection_result_index", &selected)) return -1;
    return _db_query_get_result_index(query, selected.item);
}

// ---------------------------------------------------------------------------------------------
// Sort and lookups

int32_t db_get_sort(db_query *query)
{
    // Before the load this is the sort that db_sort last stored, so a caller sees its choice
    // although nothing has been sorted yet.
    if (!query->db->loaded) return query->pending_sort;
    _db_wait(query->db, "db_get_sort");
    return query->sort;
}

void db_sort(db_query *query, int32_t sort, int32_t x, int32_t y)
{
    struct db *db = query->db;
    if (!db->loaded) {
        // The search replayed after the load sorts this way.
        query->pending_sort = sort;
        query->pending_x = x;
        query->pending_y = y;
        // A queued file info notice is dropped and a results notice posted in its place, although
        // no sort has run.
        event_cancel(_db_query_fileinfo_cache_changed_proc, query);
        event_post(_db_query_results_changed_proc, query);
        return;
    }
    // A sort of this query that still runs stops at its next check.
    _db_query_flag_store(&query->cancel_sort, 1);
    // The cancel flag has to be raised before this wait; otherwise the UI thread would sit through
    // the whole of the old sort.
    _db_wait(db, "db_sort");
    if (query->needs_result_order) {
        // count: keeps the first results in the order walked: reordering the kept ones would
        // show the wrong rows.
        _db_query_search_again(query, sort, x, y);
        return;
    }
    // The job lives on the heap because the thread still needs it after this function has
    // returned.
    db_sort_job *job = static_cast<db_sort_job *>(mem_alloc(sizeof(db_sort_job)));
    job->query = query;
    job->sort = sort;
    // A results notice queued before this sort is taken back, and the posted flag is cleared with
    // it so that the two agree.
    event_cancel(_db_query_results_changed_proc, query);
    query->results_changed_posted = 0;
    db->pending_jobs++;
    // Cleared only after the wait, when the old job is done with it, and before the new thread
    // starts, which would otherwise find itself cancelled.
    _db_query_flag_store(&query->cancel_sort, 0);
    db->job_query = query;
    db->job_kind = DB_JOB_SORT;
    query->busy_x = x;
    query->busy_y = y;
    // The thread is created last, once the job and the busy fields describe it.
    db->job_thread = os_thread_create(_db_sort_thread_proc, job);
}

void db_refresh(db_query *query)
{
    struct db *db = query->db;
    if (!db->loaded) return;
    _db_wait(db, "db_refresh");
    // The cached file info is dropped before the sort, so that values needed again are not taken
    // from the old cache.
    _db_query_fileinfo_clear(query);
    // An order taken from cached values is redone from fresh ones; one from stored values stands.
    const uint32_t stored = db->layout.flags;
    uint32_t needs = 0;
    switch (query->sort) {
    case 8:
    // These two sorts are redone on each refresh, with no look at the stored layout.
    case 9: query->sort_valid = 0; break;
    case 4:
    case 5: needs = DB_LAYOUT_SIZE; break;
    case 10:
    case 11: needs = DB_LAYOUT_DATE_CREATED; break;
    case 12:
    case 13: needs = DB_LAYOUT_DATE_MODIFIED; break;
    case 14:
    case 15: needs = DB_LAYOUT_ATTRIBUTES; break;
    case 22:
    case 23: needs = DB_LAYOUT_DATE_ACCESSED; break;
    default: break;
    }
    // Sort 4, for example, is redone only if the layout lacks DB_LAYOUT_SIZE. Sorts that set no
    // need keep sort_valid as it was.
    if (needs && !(stored & needs)) query->sort_valid = 0;
    // The sort goes through db_sort even when the order still stands, with the x and y already
    // held by the query.
    db_sort(query, query->sort, query->busy_x, query->busy_y);
}

int32_t _db_flip_sort_type(int32_t sort)
{
    if (sort < 0 || sort >= DB_SORT_COUNT)
        debug_fatal_error("src/db", 12085, "_db_flip_sort_type", "bad flip sort %d", sort);
    // Sorts come in even and odd pairs, so flipping the lowest bit swaps 4 and 5 either way. The
    // last pair is 24 and 25, so a valid sort stays in range.
    return sort ^ 1;
}

int db_is_fast_sort(int32_t sort)
{
    // Some sorts are fast whatever the settings, others depend on them. Sorts 8, 9, 16 and 17 have
    // no case and count as slow, as does a number out of range.
    switch (sort) {
    case 0:
    case 1:
    case 18:
    case 19:
    case 20:
    case 21:
    case 24:
    case 25: return 1;
    case 2:
    case 3: return fast_path_sort != 0;
    case 4:
    // Both settings must be on: the size has to be indexed and its fast sort enabled. The dates
    // and the attributes follow the same rule.
    case 5: return index_size && fast_size_sort;
    case 6:
    case 7: return fast_extension_sort != 0;
    case 10:
    case 11: return index_date_created && fast_date_created_sort;
    case 12:
    case 13: return index_date_modified && fast_date_modified_sort;
    case 14:
    case 15: return index_attributes && fast_attributes_sort;
    case 22:
    case 23: return index_date_accessed && fast_date_accessed_sort;
    default: return 0;
    }
}

int db_query_is_fast_sort(db_query *, int32_t sort)
{
    // The answer rests on global settings alone, so it is the same for every query.
    return db_is_fast_sort(sort);
}

int32_t db_find_nearest_string_match_result(db_query *query, const char *text, int32_t length, int32_t start)
{
    if (!query->db->loaded) return 0;
    _db_wait(query->db, "db_find_nearest_string_match_result");
    // The binary search needs names in ascending order, which only this sort gives; every other
    // sort, the reversed name sort included, takes the general prefix search.
    if (query->sort != DB_SORT_NAME) return _db_query_find_result_by_prefix(query, text, length, start);
    int32_t at = _db_results_find_sorted_by_name(query, text, length, start);
    // Wraps round to the top when nothing at or after start matches. A search that began at 0 has
    // already covered everything and is not repeated. No match gives -1, whereas a call before the
    // load gives 0.
    if (at < 0 && start != 0) at = _db_results_find_sorted_by_name(query, text, length, 0);
    return at;
}
