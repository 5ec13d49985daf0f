// Result sorting and selection restore.
#include "query/db_query_sort.h"

#include <cstring>
#include <utility>

#include "services/event.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_results.h"
#include "query/db_query_sort_internal.h"

// Puts a query's results into the order of a requested sort id, then rebuilds the selection in
// that same order. A request takes the first road that fits: nothing when the order already holds,
// a reversal when only the direction flips, a marker walk over presorted database arrays when the
// layout keeps them, and otherwise a comparison sort of flat copies. The last two poll the query's
// stop flag and replace the result arrays only after their last poll, so a sort that gives up
// leaves them whole. Marker walks overwrite the parent fields of database records for a while, so
// nothing else may follow a parent until they are restored.
void (*_db_query_sort_poll_hook)(db_query *query) = nullptr;

namespace {

// The sort's stop flag. A search or sort that follows raises it, and the sort then gives up at its
// next poll: at every block of a walk over results or database arrays, every item that reads the
// disk, and inside the comparison sorts. A sort that gives up leaves the result arrays, the
// comparators and the selection as they were, under the new sort id marked not valid, so the next
// sort starts from scratch and no reader takes the old order for the new one.
bool _sort_cancelled(db_query *query)
{
    // The hook runs before the flag is read, so a hook that raises the flag stops the sort at this
    // very poll.
    if (_db_query_sort_poll_hook) _db_query_sort_poll_hook(query);
    return _db_query_flag_load(&query->cancel_sort) != 0;
}

// Fits _sort_cancelled to the callback form that sort_stop takes; nonzero asks the comparison sort
// to stop.
int _sort_stop_test(void *query)
{
    return _sort_cancelled(static_cast<db_query *>(query)) ? 1 : 0;
}

// A comparison sort that gives up with the query's stop flag; false when it did.
bool _sort_pointers(db_query *query, void **items, int32_t count, sort_compare_func compare)
{
    // On false the callers throw the pointer array away, so its order after a stopped sort does
    // not matter.
    const sort_stop stop = {_sort_stop_test, query};
    return sort_multithreaded_stoppable(items, count, compare, &stop) != 0;
}

// What a sort that gave up leaves: the arrays in their old order, the requested sort id not valid.
void _sort_given_up(db_query *query, int32_t sort)
{
    debug_color_printf(DEBUG_RED, "sort %d canceled\n", sort);
    query->sort = sort;
    // With the order marked not valid, _db_query_set_sort takes neither the "already sorted" exit
    // nor the reversal, even when the same id is asked for again.
    query->sort_valid = 0;
    _db_query_results_changed(query);
}

// ---------------------------------------------------------------------------------------------
// The marker walk: a set of records is marked by overwriting each one's parent field with the
// address of this object, which no parent pointer can equal; walks over database arrays then pick
// the marked records without a single lookup, and the fields are put back afterwards.

char _db_sort_marker_object;

// The result is only an address to store and compare. No db_folder lives there, so code that
// follows a parent pointer must not run on a marked record.
db_folder *_marker()
{
    return reinterpret_cast<db_folder *>(&_db_sort_marker_object);
}

// One saved parent field. A record marked twice has two slots, and the later one holds the marker
// itself as its parent.
struct db_mark_slot {
    void *record;
    db_folder *parent;
};

// The capacity is not kept here, so whoever fills the slots has to know beforehand how many
// records will come.
struct db_marks {
    db_mark_slot *slots;
    int32_t count;
};

// The capacity must cover the counts of all the sets added later, because _marks_add_set appends
// without a bounds check.
void _marks_init(db_marks *marks, int32_t capacity)
{
    marks->slots =
        static_cast<db_mark_slot *>(mem_alloc(static_cast<uint64_t>(capacity) * sizeof(db_mark_slot)));
    marks->count = 0;
}

// Calls f(element) for every element of the array, forwards or backwards. With a query to poll,
// false when its sort gave up before the end.
template <typename F> bool _walk(const block_array *array, bool backwards, F f, db_query *poll = nullptr)
{
    if (!backwards) {
        for (int32_t b = 0; b < array->block_count; b++) {
            // One poll per block, before the block is visited, so a raised flag waits for at most
            // one block of work. An array without blocks is never polled and counts as walked to
            // the end.
            if (poll && _sort_cancelled(poll)) return false;
            block_array_block *block = array->blocks[b];
            void **items = block->items();
            for (int32_t s = 0; s < block->count; s++) f(items[s]);
        }
        return true;
    }
    // The exact mirror of the forward walk: blocks [a b] [c d] give d, c, b, a.
    for (int32_t b = array->block_count - 1; b >= 0; b--) {
        if (poll && _sort_cancelled(poll)) return false;
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        for (int32_t s = block->count - 1; s >= 0; s--) f(items[s]);
    }
    return true;
}

// Marks every record of a set (the items of a set of special-order entries); with a query to poll,
// false when its sort gave up before the end (what was marked stays in the slots for the restore).
bool _marks_add_set(db_marks *marks, const block_array *set, bool entries, db_query *poll = nullptr)
{
    return _walk(
        set, false,
        [&](void *element) {
            void *record = entries ? _db_special_entry_get_item(element) : element;
            // The parent has to be saved before it is overwritten, and the count grows with each
            // mark, so a walk that stops early can still be undone exactly. A record with parent P
            // that is met twice leaves {r, P} and {r, marker}; restoring from the back writes the
            // marker first and P last.
            marks->slots[marks->count++] = {record, _db_item_get_parent(record)};
            _db_item_set_parent(record, _marker());
        },
        poll);
}

inline bool _is_marked(const void *record)
{
    return _db_item_get_parent(record) == _marker();
}

// Restores in reverse save order, so that a record saved twice still ends with its true parent.
void _marks_restore(db_marks *marks)
{
    for (int32_t i = marks->count - 1; i >= 0; i--)
        _db_item_set_parent(marks->slots[i].record, marks->slots[i].parent);
    mem_free(marks->slots);
    marks->slots = nullptr;
    marks->count = 0;
}

// A debug build checks that a walk left no marker behind in the arrays it walked.
void _check_no_marker([[maybe_unused]] const block_array *array, [[maybe_unused]] bool entries)
{
#ifndef NDEBUG
    if (!array) return;
    int32_t block = 0, slot = -1;
    for (void *element; (element = block_array_next(array, &block, &slot)) != nullptr;) {
        void *record = entries ? _db_special_entry_get_item(element) : element;
        if (_is_marked(record)) DEBUG_FATAL_ERROR("sort marker left in a record");
    }
#endif
}

// A sequential fill of a new array.
struct db_fill {
    block_array array;
    // Cursor and end are equal both before the first block (both null) and when the current block
    // is full, so one comparison tells when a new block is needed.
    void **cursor;
    void **end;
};

void _fill_init(db_fill *fill)
{
    block_array_init(&fill->array);
    fill->cursor = nullptr;
    fill->end = nullptr;
}

// Adds at the end in call order, which is how a fill takes over the order of the array being
// walked.
inline void _fill_add(db_fill *fill, void *item)
{
    if (fill->cursor == fill->end) {
        fill->cursor = block_array_append_block(&fill->array);
        fill->end = fill->cursor + BLOCK_ARRAY_SLOTS;
    }
    *fill->cursor++ = item;
}

// Finishes the fill and puts it in place of the set, whose old blocks are freed.
void _fill_replace(db_fill *fill, block_array *set)
{
    // Cursor and end tell how much of the last block stayed unused; both are null when nothing was
    // added.
    block_array_append_finish(&fill->array, fill->cursor, fill->end);
    // After the swap the fill holds the old blocks of the set, so the kill below frees those and
    // not the new ones.
    block_array_swap(&fill->array, set);
    block_array_kill(&fill->array);
}

// Frees a fill that is not wanted any more.
void _fill_discard(db_fill *fill)
{
    // The array is finished first here too, so that the kill meets a completed array, as it does
    // in _fill_replace.
    block_array_append_finish(&fill->array, fill->cursor, fill->end);
    block_array_kill(&fill->array);
}

// Appends the marked records of the array to the fill; false when the polled sort gave up.
bool _collect_marked(db_fill *fill, const block_array *array, bool backwards, db_query *poll = nullptr)
{
    // This is the sort itself: marked records come out in the order of the presorted array,
    // without a comparison between records. The cost follows the length of the database array and
    // not the number of results.
    return _walk(
        array, backwards,
        [fill](void *record) {
            if (_is_marked(record)) _fill_add(fill, record);
        },
        poll);
}

// Decides whether special_results or special_selection count as part of the results or the
// selection. Under any other order their records are expected in the folder and file arrays.
bool _has_special(int32_t special_order)
{
    return special_order == DB_SPECIAL_ORDER_RECENT_CHANGES || special_order == DB_SPECIAL_ORDER_RUN_HISTORY;
}

// ---------------------------------------------------------------------------------------------
// Presorted arrays

struct db_index_sort {
    int32_t even;           // the ascending id of the pair
    uint32_t flag;          // layout flag the arrays need, 0 for none
    int32_t backwards;      // the id of the pair whose walk runs backwards
    int32_t special_order;  // special order of the pair
    block_array db::*folders;
    block_array db::*files;
    block_array db::*entries;  // null without a special order
    // The even id's comparators and their twins; special ones null: left as they are.
    db_query_compare folder, folder_twin, file, file_twin, special, special_twin;
};

// A row serves both ids of a pair, matched by the id with its lowest bit cleared: sort 5 finds row
// 4 and, being its backwards id, walks the arrays from the end. A row whose layout flag is missing
// sends the request to the general road. Rows 0, 18, 20 and 24 need no flag and must stay that
// way, since _general_sort has no case for them and would end in the fatal error.
const db_index_sort index_sorts[] = {
    {0, 0, 1, 0, &db::folder_name_array, &db::file_name_array, nullptr, _db_folder_compare_name,
     _db_folder_compare_name_descending, _db_file_compare_name, _db_file_compare_name_descending, nullptr,
     nullptr},
    {2, DB_LAYOUT_FAST_PATH, 3, 0, &db::folder_path_array, &db::file_path_array, nullptr,
     _db_folder_compare_path, _db_folder_compare_path_descending, _db_file_compare_path,
     _db_file_compare_path_descending, nullptr, nullptr},
    {4, DB_LAYOUT_FAST_SIZE, 5, 0, &db::folder_name_array, &db::file_size_array, nullptr,
     _db_folder_compare_name, _db_folder_compare_name_descending, _db_file_compare_size,
     _db_file_compare_size_descending, nullptr, nullptr},
    {6, DB_LAYOUT_FAST_EXTENSION, 7, 0, &db::folder_name_array, &db::file_extension_array, nullptr,
     _db_folder_compare_name, _db_folder_compare_name_descending, _db_file_compare_extension,
     _db_file_compare_extension_descending, nullptr, nullptr},
    {10, DB_LAYOUT_FAST_DATE_CREATED, 11, 0, &db::folder_date_created_array, &db::file_date_created_array,
     nullptr, _db_folder_compare_date_created, _db_folder_compare_date_created_descending,
     _db_file_compare_date_created, _db_file_compare_date_created_descending, nullptr, nullptr},
    {12, DB_LAYOUT_FAST_DATE_MODIFIED, 13, 0, &db::folder_date_modified_array, &db::file_date_modified_array,
     nullptr, _db_folder_compare_date_modified, _db_folder_compare_date_modified_descending,
     _db_file_compare_date_modified, _db_file_compare_date_modified_descending, nullptr, nullptr},
    {14, DB_LAYOUT_FAST_ATTRIBUTES, 15, 0, &db::folder_attributes_array, &db::file_attributes_array, nullptr,
     _db_folder_compare_attributes, _db_folder_compare_attributes_descending, _db_file_compare_attributes,
     _db_file_compare_attributes_descending, nullptr, nullptr},
    {22, DB_LAYOUT_FAST_DATE_ACCESSED, 23, 0, &db::folder_date_accessed_array, &db::file_date_accessed_array,
     nullptr, _db_folder_compare_date_accessed, _db_folder_compare_date_accessed_descending,
     _db_file_compare_date_accessed, _db_file_compare_date_accessed_descending, nullptr, nullptr},
    // The database keeps these entry arrays most run, newest or latest first, so the ascending id
    // walks them backwards.
    {18, 0, 18, DB_SPECIAL_ORDER_RUN_HISTORY, &db::folder_name_array, &db::file_name_array,
     &db::run_history_links_by_count, _db_folder_compare_name_descending, _db_folder_compare_name,
     _db_file_compare_name_descending, _db_file_compare_name, _db_run_history_compare_least_run_first,
     _db_run_history_compare_most_run_first},
    {20, 0, 20, DB_SPECIAL_ORDER_RECENT_CHANGES, &db::folder_name_array, &db::file_name_array,
     &db::recent_change_by_date, _db_folder_compare_name_descending, _db_folder_compare_name,
     _db_file_compare_name_descending, _db_file_compare_name, _db_recent_change_compare_oldest_first,
     _db_recent_change_compare_newest_first},
    {24, 0, 24, DB_SPECIAL_ORDER_RUN_HISTORY, &db::folder_name_array, &db::file_name_array,
     &db::run_history_links_by_date, _db_folder_compare_name_descending, _db_folder_compare_name,
     _db_file_compare_name_descending, _db_file_compare_name, _db_run_history_compare_earliest_run_first,
     _db_run_history_compare_latest_run_first},
};

// Stores the comparators of a sort id: the listed ones for the even id, their twins for the odd.
void _set_comparators(db_query *query, bool odd, db_query_compare folder, db_query_compare folder_twin,
                      db_query_compare file, db_query_compare file_twin)
{
    // For an odd id the twins trade places, so folder_compare describes the current order and
    // folder_compare_reversed its mirror. For sort 1 the first is the descending name order and
    // the second the ascending one.
    if (odd) {
        std::swap(folder, folder_twin);
        std::swap(file, file_twin);
    }
    query->folder_compare = folder;
    query->folder_compare_reversed = folder_twin;
    query->file_compare = file;
    query->file_compare_reversed = file_twin;
}

// ---------------------------------------------------------------------------------------------
// The general road

enum db_sort_method {
    // The record comparators are run directly on the records.
    DB_SORT_PLAIN,
    // One value for each record is gathered into entries first, and folders and files are then
    // sorted together by the entry order.
    DB_SORT_CACHED,
    // Files are sorted by the type text of their extension; folders still go through their record
    // comparator.
    DB_SORT_TYPE,
};

// Which value of the file data a cached sort reads.
enum db_sort_value {
    // Also fills the field for path, extension, type and file list sorts, whose methods never read
    // it.
    DB_SORT_VALUE_SIZE,
    DB_SORT_VALUE_DATE_CREATED,
    DB_SORT_VALUE_DATE_MODIFIED,
    DB_SORT_VALUE_DATE_ACCESSED,
    DB_SORT_VALUE_ATTRIBUTES,
};

// How the general road carries out one pair of sort ids. The record comparators are filled in for
// each method, because the query stores them at the end even when the entries did the sorting.
struct db_general_sort {
    db_sort_method method;
    db_sort_value value;
    db_query_compare folder, folder_twin, file, file_twin;
    // Both entry orders are null for a plain sort, which builds no entries.
    sort_compare_func entries;  // the ascending entry order of a cached or type sort
    sort_compare_func entries_descending;
};

// Attributes are widened to 64 bits here, so each kind of value fits the same entry field.
uint64_t _value_of(const file_info *fd, db_sort_value value)
{
    switch (value) {
    case DB_SORT_VALUE_SIZE: return fd->size;
    case DB_SORT_VALUE_DATE_CREATED: return fd->date_created;
    case DB_SORT_VALUE_DATE_MODIFIED: return fd->date_modified;
    case DB_SORT_VALUE_DATE_ACCESSED: return fd->date_accessed;
    default: return fd->attributes;
    }
}

// A date sort: stored values sort plainly, values not stored come from the cache.
db_general_sort _date_sort(bool stored, db_sort_value value, db_query_compare folder,
                           db_query_compare folder_twin, db_query_compare file, db_query_compare file_twin,
                           db_query_compare folder_cached, db_query_compare folder_cached_twin,
                           db_query_compare file_cached, db_query_compare file_cached_twin)
{
    if (stored) return {DB_SORT_PLAIN, value, folder, folder_twin, file, file_twin, nullptr, nullptr};
    // Folders have dates too, so these are the entry orders that compare the values of both kinds;
    // the size sort uses the pair that orders folders by name.
    return {DB_SORT_CACHED,
            value,
            folder_cached,
            folder_cached_twin,
            file_cached,
            file_cached_twin,
            _db_sort_cache_compare_fd_all,
            _db_sort_cache_compare_fd_all_descending};
}

// Expects the even id of a pair. The layout flags decide between reading values from the records
// and gathering them first.
db_general_sort _general_sort(uint32_t flags, int32_t even)
{
    const bool folder_sizes = flags & DB_LAYOUT_FOLDER_SIZE;
    switch (even) {
    case 2:
        return {DB_SORT_PLAIN,
                DB_SORT_VALUE_SIZE,
                _db_folder_compare_path,
                _db_folder_compare_path_descending,
                _db_file_compare_path,
                _db_file_compare_path_descending,
                nullptr,
                nullptr};
    // Stored sizes sort plainly, and folders join in only when their sizes are kept; otherwise
    // folders go by name.
    case 4:
        if (flags & DB_LAYOUT_SIZE) {
            return {DB_SORT_PLAIN,
                    DB_SORT_VALUE_SIZE,
                    folder_sizes ? _db_folder_compare_size : _db_folder_compare_name,
                    folder_sizes ? _db_folder_compare_size_descending : _db_folder_compare_name_descending,
                    _db_file_compare_size,
                    _db_file_compare_size_descending,
                    nullptr,
                    nullptr};
        }
        // Without stored file sizes, folders go by name even if the folder size flag is set.
        return {DB_SORT_CACHED,
                DB_SORT_VALUE_SIZE,
                _db_folder_compare_name,
                _db_folder_compare_name_descending,
                _db_file_compare_size_cached,
                _db_file_compare_size_cached_descending,
                _db_sort_cache_compare_fd,
                _db_sort_cache_compare_fd_descending};
    case 6:
        return {DB_SORT_PLAIN,
                DB_SORT_VALUE_SIZE,
                _db_folder_compare_name,
                _db_folder_compare_name_descending,
                _db_file_compare_extension,
                _db_file_compare_extension_descending,
                nullptr,
                nullptr};
    // The type text is not read from the record, so this sort gathers it whatever the layout flags
    // are.
    case 8:
        return {DB_SORT_TYPE,
                DB_SORT_VALUE_SIZE,
                _db_folder_compare_name,
                _db_folder_compare_name_descending,
                _db_file_compare_type,
                _db_file_compare_type_descending,
                _db_sort_cache_compare_text,
                _db_sort_cache_compare_text_descending};
    case 10:
        return _date_sort(
            flags & DB_LAYOUT_DATE_CREATED, DB_SORT_VALUE_DATE_CREATED, _db_folder_compare_date_created,
            _db_folder_compare_date_created_descending, _db_file_compare_date_created,
            _db_file_compare_date_created_descending, _db_folder_compare_date_created_cached,
            _db_folder_compare_date_created_cached_descending, _db_file_compare_date_created_cached,
            _db_file_compare_date_created_cached_descending);
    case 12:
        return _date_sort(
            flags & DB_LAYOUT_DATE_MODIFIED, DB_SORT_VALUE_DATE_MODIFIED, _db_folder_compare_date_modified,
            _db_folder_compare_date_modified_descending, _db_file_compare_date_modified,
            _db_file_compare_date_modified_descending, _db_folder_compare_date_modified_cached,
            _db_folder_compare_date_modified_cached_descending, _db_file_compare_date_modified_cached,
            _db_file_compare_date_modified_cached_descending);
    case 14:
        if (flags & DB_LAYOUT_ATTRIBUTES) {
            return {DB_SORT_PLAIN,
                    DB_SORT_VALUE_ATTRIBUTES,
                    _db_folder_compare_attributes,
                    _db_folder_compare_attributes_descending,
                    _db_file_compare_attributes,
                    _db_file_compare_attributes_descending,
                    nullptr,
                    nullptr};
        }
        return {DB_SORT_CACHED,
                DB_SORT_VALUE_ATTRIBUTES,
                _db_folder_compare_attributes_cached,
                _db_folder_compare_attributes_cached_descending,
                _db_file_compare_attributes_cached,
                _db_file_compare_attributes_cached_descending,
                _db_sort_cache_compare_attributes,
                _db_sort_cache_compare_attributes_descending};
    case 16:
        return {DB_SORT_PLAIN,
                DB_SORT_VALUE_SIZE,
                _db_folder_compare_file_list_filename,
                _db_folder_compare_file_list_filename_descending,
                _db_file_compare_file_list_filename,
                _db_file_compare_file_list_filename_descending,
                nullptr,
                nullptr};
    case 22:
        return _date_sort(
            flags & DB_LAYOUT_DATE_ACCESSED, DB_SORT_VALUE_DATE_ACCESSED, _db_folder_compare_date_accessed,
            _db_folder_compare_date_accessed_descending, _db_file_compare_date_accessed,
            _db_file_compare_date_accessed_descending, _db_folder_compare_date_accessed_cached,
            _db_folder_compare_date_accessed_cached_descending, _db_file_compare_date_accessed_cached,
            _db_file_compare_date_accessed_cached_descending);
    // Sorts 0, 18, 20 and 24 do not get here, because _db_query_sort_by_index takes them without
    // asking for a layout flag.
    default: DEBUG_FATAL_ERROR("bad sort %d", even);
    }
}

void _log_cancel()
{
    debug_color_printf(DEBUG_RED, "cache canceled\n");
}

// The flat arrays of the general road: every result record by kind, copies that the query's
// arrays take over only once the whole sort is done.
struct db_flat {
    void **folders;
    int32_t folder_count;
    void **files;
    int32_t file_count;
    // Set by a method that has already ordered this part, so that _sort_general skips the record
    // comparators for it. A cached sort sets both flags, a type sort only the one for files.
    bool folders_sorted;
    bool files_sorted;
    // Once set it stays set: the steps that follow are skipped and only the cleanup runs.
    bool cancelled;
};

// False when the polled sort gave up.
bool _flat_fill_from(db_query *query, void **out, int32_t *n, const block_array *set)
{
    // The count is both the write position and the result, so the buffer must have room for the
    // whole set behind the elements already there.
    return _walk(
        set, false, [&](void *r) { out[(*n)++] = r; }, query);
}

// Works in three stages: take the values at hand, fetch the others in path order, then sort all
// entries and split them back into folders and files. The flat arrays are written only after the
// final sort has ended, and both kinds are then marked as sorted.
void _sort_by_cached_values(db_query *query, db_flat *flat, db_sort_value value, sort_compare_func compare)
{
    const int32_t total = flat->folder_count + flat->file_count;
    db_sort_entry *entries =
        static_cast<db_sort_entry *>(mem_alloc(static_cast<uint64_t>(total) * sizeof(db_sort_entry)));
    // Used twice: first as the list of entries still to fetch, then for all entries in the final
    // sort. The entries themselves never move, so a value stored through a pointer lands in its
    // entry.
    db_sort_entry **pointers =
        static_cast<db_sort_entry **>(mem_alloc(static_cast<uint64_t>(total) * sizeof(db_sort_entry *)));
    int32_t uncached = 0;
    debug_printf("find uncached items...\n");
    for (int32_t i = 0; i < total; i++) {
        const bool is_folder = i < flat->folder_count;
        // Folders take the first indexes and files follow: with 3 folders and 5 files, index 4 is
        // files[1].
        void *record = is_folder ? flat->folders[i] : flat->files[i - flat->folder_count];
        db_sort_entry *e = &entries[i];
        e->record = record;
        e->is_folder = is_folder;
        if (_db_item_is_in_file_list(query->db, is_folder, record)) {
            // File lists are never read from the disk. A folder keeps its directory bit, as the
            // record comparators stored for this sort give it.
            file_info unknown;
            file_info_init(&unknown);
            if (is_folder) unknown.attributes = FILE_ATTRIBUTE_DIRECTORY;
            e->value = _value_of(&unknown, value);
            continue;
        }
        const fileinfo_entry *cached = static_cast<const fileinfo_entry *>(
            block_array_find(&query->fileinfo_cache, _db_compare_entry_pointer, record));
        // A cache entry that exists but is not loaded is treated like a missing one and goes on
        // the list to fetch.
        if (cached && (cached->flags & FILEINFO_LOADED)) {
            e->value = _value_of(&cached->fd, value);
        } else {
            pointers[uncached++] = e;
        }
    }
    if (uncached) {
        debug_printf("sorting by path...\n");
        // Path order keeps items with a common leading path next to each other while they are
        // fetched. The comparator receives db_sort_entry pointers here, not records.
        if (!_sort_pointers(query, reinterpret_cast<void **>(pointers), uncached,
                            _db_item_compare_path_bytes)) {
            _log_cancel();
            flat->cancelled = true;
            // An empty list skips the fetch loop, and the function still runs through to the frees
            // at its end.
            uncached = 0;
        }
        debug_printf("caching...\n");
        for (int32_t i = 0; i < uncached; i++) {
            // Polled for each item and not for each block, since a single item may cost a disk
            // read.
            if (_sort_cancelled(query)) {
                _log_cancel();
                flat->cancelled = true;
                break;
            }
            db_sort_entry *e = pointers[i];
            e->value = _value_of(&_db_query_get_fileinfo(query, e->is_folder, e->record)->fd, value);
        }
    }
    if (!flat->cancelled) {
        // The fetch list is overwritten with all entries, those whose values were at hand
        // included.
        for (int32_t i = 0; i < total; i++) pointers[i] = &entries[i];
        debug_printf("sorting cache...\n");
        if (_sort_pointers(query, reinterpret_cast<void **>(pointers), total, compare)) {
            // Each kind keeps its own order in the split, whichever kind comes first. A descending
            // sort that gives f2, f1, d2, d1 yields files f2, f1 and folders d2, d1.
            int32_t folders = 0, files = 0;
            for (int32_t i = 0; i < total; i++) {
                if (pointers[i]->is_folder) {
                    flat->folders[folders++] = pointers[i]->record;
                } else {
                    flat->files[files++] = pointers[i]->record;
                }
            }
            flat->folders_sorted = flat->files_sorted = true;
        } else {
            flat->cancelled = true;
        }
    }
    mem_free(pointers);
    mem_free(entries);
}

// Looks up one type text per file before sorting, so the comparisons need no lookup. Only the file
// part of the flat arrays is touched.
void _sort_by_type_names(db_query *query, db_flat *flat, sort_compare_func compare)
{
    debug_printf("caching...\n");
    const int32_t n = flat->file_count;
    // Leaves before anything is allocated. The files stay marked as unsorted, and _sort_general
    // then makes its ordinary sort call with a count of zero.
    if (!n) return;
    db_sort_type_entry *entries =
        static_cast<db_sort_type_entry *>(mem_alloc(static_cast<uint64_t>(n) * sizeof(db_sort_type_entry)));
    db_sort_type_entry **pointers = static_cast<db_sort_type_entry **>(
        mem_alloc(static_cast<uint64_t>(n) * sizeof(db_sort_type_entry *)));
    utf8_buf extension;
    utf8_buf_init(&extension);
    for (int32_t i = 0; i < n; i++) {
        if (_sort_cancelled(query)) {
            _log_cancel();
            flat->cancelled = true;
            break;
        }
        void *file = flat->files[i];
        int32_t length = 0;
        const char *ext = path_find_extension_counted(
            _db_item_get_name(file), static_cast<int32_t>(_db_item_get_name_length(file)), &length);
        // Lower case makes "TXT" and "txt" ask for the same type text; a name without an extension
        // asks with an empty one.
        utf8_buf_copy_lower_counted(&extension, ext ? ext : "", ext ? length : 0);
        // The entry keeps the returned pointer while the buffer is refilled for the next file, so
        // the text must not live in that buffer and has to last until the sort below ends.
        entries[i] = {file, _db_query_get_type_text(query, extension.buf)};
        pointers[i] = &entries[i];
    }
    utf8_buf_kill(&extension);
    if (!flat->cancelled) {
        debug_printf("sorting cache...\n");
        if (_sort_pointers(query, reinterpret_cast<void **>(pointers), n, compare)) {
            // Only the record pointers are taken back; the type texts are not freed here, since
            // the entries merely point to them.
            for (int32_t i = 0; i < n; i++) flat->files[i] = pointers[i]->file;
            flat->files_sorted = true;
        } else {
            flat->cancelled = true;
        }
    }
    mem_free(pointers);
    mem_free(entries);
}

// 0 when the sort gave up.
int _sort_general(db_query *query, int32_t k)
{
    // Works on copies throughout: the records are gathered into flat arrays, ordered there by the
    // method of the sort, and written back in one go at the end. Until then a stop costs no more
    // than freeing the copies.
    struct db *db = query->db;
    const bool special = _has_special(query->special_order);
    int32_t folder_count = query->folder_results.count;
    int32_t file_count = query->file_results.count;
    if (special) {
        // Records held by special entries are not in the other two counts, so they are counted by
        // kind here to size the buffers.
        _walk(&query->special_results, false, [&](void *entry) {
            if (_db_special_entry_is_folder(entry)) {
                folder_count++;
            } else {
                file_count++;
            }
        });
    }
    db_flat flat = {};
    // The extra byte keeps the request above zero when there are no folders, and likewise for the
    // files below.
    flat.folders = static_cast<void **>(mem_alloc(static_cast<uint64_t>(folder_count) * sizeof(void *) + 1));
    flat.files = static_cast<void **>(mem_alloc(static_cast<uint64_t>(file_count) * sizeof(void *) + 1));
    // The second copy is not started when the first one was stopped.
    flat.cancelled = !_flat_fill_from(query, flat.folders, &flat.folder_count, &query->folder_results) ||
                     !_flat_fill_from(query, flat.files, &flat.file_count, &query->file_results);
    if (special && !flat.cancelled) {
        flat.cancelled = !_walk(
            &query->special_results, false,
            [&](void *entry) {
                // The entry is unwrapped to its record, because this road ends without a special
                // order and its results are plain folders and files.
                void *item = _db_special_entry_get_item(entry);
                if (_db_special_entry_is_folder(entry)) {
                    flat.folders[flat.folder_count++] = item;
                } else {
                    flat.files[flat.file_count++] = item;
                }
            },
            query);
    }

    const bool odd = k & 1;
    // The lowest bit is the direction and the rest names the pair: 11 becomes pair 10 with odd
    // set.
    db_general_sort s = _general_sort(db->layout.flags, k & ~1);
    if (!flat.cancelled && s.method == DB_SORT_CACHED) {
        _sort_by_cached_values(query, &flat, s.value, odd ? s.entries_descending : s.entries);
    } else if (!flat.cancelled && s.method == DB_SORT_TYPE) {
        _sort_by_type_names(query, &flat, odd ? s.entries_descending : s.entries);
    }
    db_query_compare folder = odd ? s.folder_twin : s.folder;
    db_query_compare file = odd ? s.file_twin : s.file;
    // Has to be set before the record comparators run, as they are handed two records and no
    // query.
    db->current_query = query;
    if (!flat.cancelled && !flat.folders_sorted)
        flat.cancelled = !_sort_pointers(query, flat.folders, flat.folder_count, folder);
    if (!flat.cancelled && !flat.files_sorted)
        flat.cancelled = !_sort_pointers(query, flat.files, flat.file_count, file);
    // The first change to the query's results. The special list is emptied because its records are
    // now among the folders and files; leaving it would hold them twice.
    if (!flat.cancelled) {
        block_array_clear(&query->special_results);
        block_array_set_from_array(&query->folder_results, flat.folders, flat.folder_count);
        block_array_set_from_array(&query->file_results, flat.files, flat.file_count);
    }
    mem_free(flat.folders);
    mem_free(flat.files);
    if (flat.cancelled) {
        _sort_given_up(query, k);
        return 0;
    }
    debug_printf("SET SORT 4 %d\n", k);
    query->sort = k;
    query->sort_valid = 1;
    query->folders_first = odd ? 0 : 1;
    // The record comparators are stored even after a sort by entries, so they have to describe the
    // same order as the entry comparators did.
    _set_comparators(query, odd, s.folder, s.folder_twin, s.file, s.file_twin);
    query->special_order = DB_SPECIAL_ORDER_NONE;
    _db_query_results_changed(query);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Entry orders

inline const db_sort_entry *_entry(const void *p)
{
    return static_cast<const db_sort_entry *>(p);
}

// A value that is not available ranks below all others, whatever its number is: 10, not available,
// 3 sorts to not available, 3, 10. The result is chosen by comparison, since a 64-bit difference
// cut down to int could lose its sign.
inline int _compare_values(uint64_t a, uint64_t b)
{
    if (a == b) return 0;
    if (a == FILE_INFO_NOT_AVAILABLE) return -1;
    if (b == FILE_INFO_NOT_AVAILABLE) return 1;
    return a < b ? -1 : 1;
}

// Both entries must be of the same kind, as only the first one's flag is looked at; callers
// compare the kinds first.
inline int _compare_names(const db_sort_entry *a, const db_sort_entry *b)
{
    return a->is_folder ? _db_folder_compare_name(a->record, b->record)
                        : _db_file_compare_name(a->record, b->record);
}

// Folders before files.
inline int _compare_kinds(const db_sort_entry *a, const db_sort_entry *b)
{
    // For a folder against a file this is 0 - 1 = -1, which puts the folder first; two of a kind
    // give 0.
    return static_cast<int>(b->is_folder) - static_cast<int>(a->is_folder);
}

}  // namespace

// The order of the size sort: values count between files only, while folders go by name and their
// value is ignored. Equal values fall back to the name.
int _db_sort_cache_compare_fd(const void *pa, const void *pb)
{
    const db_sort_entry *a = _entry(pa), *b = _entry(pb);
    if (int r = _compare_kinds(a, b)) return r;
    if (!a->is_folder) {
        if (int r = _compare_values(a->value, b->value)) return r;
    }
    return _compare_names(a, b);
}

// Swapping the arguments mirrors the whole order, kinds and name ties included, so files come
// before folders. That is also what reversing an ascending result gives, and it agrees with
// folders_first being 0 for an odd id.
int _db_sort_cache_compare_fd_descending(const void *a, const void *b)
{
    return _db_sort_cache_compare_fd(b, a);
}

// The order of the date sorts, where folders are compared by value as well, before the name
// decides ties.
int _db_sort_cache_compare_fd_all(const void *pa, const void *pb)
{
    const db_sort_entry *a = _entry(pa), *b = _entry(pb);
    if (int r = _compare_kinds(a, b)) return r;
    if (int r = _compare_values(a->value, b->value)) return r;
    return _compare_names(a, b);
}

// A full mirror again, so files lead and equal dates run backwards by name.
int _db_sort_cache_compare_fd_all_descending(const void *a, const void *b)
{
    return _db_sort_cache_compare_fd_all(b, a);
}

// Compares the letters of the attributes and not their numbers. Different numbers can give equal
// letters, and the name then decides.
int _db_sort_cache_compare_attributes(const void *pa, const void *pb)
{
    const db_sort_entry *a = _entry(pa), *b = _entry(pb);
    if (int r = _compare_kinds(a, b)) return r;
    if (a->value != b->value) {
        char la[32], lb[32];
        file_attributes_to_letters(la, static_cast<uint32_t>(a->value));
        file_attributes_to_letters(lb, static_cast<uint32_t>(b->value));
        if (int r = strcmp(la, lb)) return r;
    }
    return _compare_names(a, b);
}

// Mirrors the kinds and the ties along with the letters.
int _db_sort_cache_compare_attributes_descending(const void *a, const void *b)
{
    return _db_sort_cache_compare_attributes(b, a);
}

// Takes entries of files only, so there is no kind to compare. Type texts that differ only in case
// count as equal and leave the decision to the name.
int _db_sort_cache_compare_text(const void *pa, const void *pb)
{
    const db_sort_type_entry *a = static_cast<const db_sort_type_entry *>(pa);
    const db_sort_type_entry *b = static_cast<const db_sort_type_entry *>(pb);
    if (int r = utf8_compare_nocase(a->type_name, b->type_name)) return r;
    return _db_file_compare_name(a->file, b->file);
}

// Reverses the names within one type too, not just the order of the types.
int _db_sort_cache_compare_text_descending(const void *a, const void *b)
{
    return _db_sort_cache_compare_text(b, a);
}

// ---------------------------------------------------------------------------------------------
// Sorting

int _db_query_collect_in_index_order(db_query *query, int32_t sort, int descending,
                                     const block_array *folders, const block_array *files,
                                     int32_t special_order, const block_array *entries)
{
    // Picks the results out of presorted arrays and stores the new sort state, but leaves the
    // comparators to the caller. Returns 0 when the sort gave up, with the results unchanged.
    struct db *db = query->db;
    const int32_t n = _db_query_get_result_total(query);
    const bool backwards = descending != 0;
    // As many results as the database has records means that every record is a result, so whole
    // arrays can be copied without marking. A special order is excluded, because its entries still
    // have to be picked and their records kept out of the other two arrays.
    if (n == db->folder_name_array.count + db->file_name_array.count && !_has_special(special_order)) {
        debug_printf("sort all results\n");
        if (backwards) {
            block_array_copy_reversed(&query->folder_results, folders);
            block_array_copy_reversed(&query->file_results, files);
        } else {
            block_array_copy(&query->folder_results, folders);
            block_array_copy(&query->file_results, files);
        }
        block_array_clear(&query->special_results);
    } else if (n) {
        db_marks marks;
        // The total must include the special results whenever the query's current order has them,
        // since each of them takes a slot too.
        _marks_init(&marks, n);
        // The query's own special order tells where the results are now; the special_order
        // argument tells how they are to be arranged. The two can differ, so each is tested in its
        // own place.
        bool done = _marks_add_set(&marks, &query->folder_results, false, query) &&
                    _marks_add_set(&marks, &query->file_results, false, query) &&
                    (!_has_special(query->special_order) ||
                     _marks_add_set(&marks, &query->special_results, true, query));
        // Set up even if the marking was stopped, because the discard below expects all three.
        db_fill special_fill, folder_fill, file_fill;
        _fill_init(&special_fill);
        _fill_init(&folder_fill);
        _fill_init(&file_fill);
        if (done && _has_special(special_order)) {
            done = _walk(
                entries, backwards,
                [&](void *entry) {
                    void *item = _db_special_entry_get_item(entry);
                    if (!_is_marked(item)) return;
                    // Collected here, so the folder and file walks pass it over.
                    _db_item_set_parent(item, nullptr);
                    _fill_add(&special_fill, entry);
                },
                query);
        }
        // Each walk starts only if the ones before it reached their end.
        done = done && _collect_marked(&folder_fill, folders, backwards, query) &&
               _collect_marked(&file_fill, files, backwards, query);
        // Every record marked so far gets its parent back, whether or not the walks ended.
        _marks_restore(&marks);
        _check_no_marker(folders, false);
        _check_no_marker(files, false);
        if (_has_special(special_order)) _check_no_marker(entries, true);
        // Tested only after the parents are back, so both outcomes leave the records as they were
        // found.
        if (!done) {
            _fill_discard(&special_fill);
            _fill_discard(&folder_fill);
            _fill_discard(&file_fill);
            _sort_given_up(query, sort);
            return 0;
        }
        // No poll follows, so the three sets are replaced together or not at all.
        _fill_replace(&special_fill, &query->special_results);
        _fill_replace(&folder_fill, &query->folder_results);
        _fill_replace(&file_fill, &query->file_results);
    }
    debug_printf("SET SORT 2 %d\n", sort);
    // Also reached with no results at all, where storing the new order is the whole sort.
    query->sort = sort;
    query->sort_valid = 1;
    query->special_order = special_order;
    // This follows the direction of the walk and not the lowest bit of the id: sort 18 walks
    // backwards and gets 0, sort 19 walks forwards and gets 1.
    query->folders_first = descending ? 0 : 1;
    _db_query_results_changed(query);
    return 1;
}

// Returns 1 when a presorted array served the request, and done then tells whether the sort ran to
// its end. On 0 nothing was changed, done included, and the caller has to take the general road.
int _db_query_sort_by_index(db_query *query, int32_t sort, int *done)
{
    struct db *db = query->db;
    const uint32_t flags = db->layout.flags;
    const int32_t even = sort & ~1;
    for (const db_index_sort &row : index_sorts) {
        if (row.even != even) continue;
        if (row.flag && !(flags & row.flag)) return 0;
        const block_array *folder_array = &(db->*row.folders);
        db_query_compare folder = row.folder, folder_twin = row.folder_twin;
        // The row names the folder name array, which is right only while folder sizes are not
        // kept. With them, the array and both comparators have to change together.
        if (even == 4 && (flags & DB_LAYOUT_FOLDER_SIZE)) {
            folder_array = &db->folder_size_array;
            folder = _db_folder_compare_size;
            folder_twin = _db_folder_compare_size_descending;
        }
        const bool odd = sort & 1;
        const block_array *entries = row.entries ? &(db->*row.entries) : nullptr;
        *done = _db_query_collect_in_index_order(query, sort, sort == row.backwards, folder_array,
                                                 &(db->*row.files), row.special_order, entries);
        // Still 1, because the request was taken: a 0 would make the caller start the general road
        // for a sort that was just stopped. The comparators stay those of the old order.
        if (!*done) return 1;
        _set_comparators(query, odd, folder, folder_twin, row.file, row.file_twin);
        // Ordinary sorts keep the old special comparators, as they leave no special entries to
        // compare.
        if (row.special_order) {
            query->special_compare = odd ? row.special_twin : row.special;
            query->special_compare_reversed = odd ? row.special : row.special_twin;
        }
        return 1;
    }
    // No row matches, as for sorts 8 and 16 and their odd twins.
    return 0;
}

// Returns 0 only when the sort gave up. The shortcuts for an order that holds or merely flips are
// tried before either of the longer roads.
int _db_query_set_sort(db_query *query, int32_t sort)
{
    const uint64_t start = debug_get_microseconds();
    // Stays 1 on the two shortcuts, which are not polled and run to their end.
    int done = 1;
    debug_printf("set sort %d %d\n", sort, query->sort_valid);
    if (query->sort_valid && sort == query->sort) {
        debug_printf("already sorted\n");
    } else if (query->sort_valid && sort == _db_flip_sort_type(query->sort)) {
        // A valid order turns into its twin by reversing all three arrays, [a b c] to [c b a],
        // without a comparison. This relies on the descending comparators being full mirrors, ties
        // included.
        block_array_reverse(&query->special_results);
        block_array_reverse(&query->folder_results);
        block_array_reverse(&query->file_results);
        debug_printf("SET SORT 3 %d\n", sort);
        // The comparator pairs swap along with the arrays, so that the first of each pair goes on
        // describing the order now held.
        std::swap(query->folder_compare, query->folder_compare_reversed);
        std::swap(query->file_compare, query->file_compare_reversed);
        std::swap(query->special_compare, query->special_compare_reversed);
        query->sort = sort;
        // Toggled rather than worked out from the id, because the two do not go together in the
        // same way for all pairs.
        query->folders_first = !query->folders_first;
        _db_query_results_changed(query);
    } else if (!_db_query_sort_by_index(query, sort, &done)) {
        done = _sort_general(query, sort);
    }
    debug_printf("finished sort, time taken %f seconds\n", debug_elapsed(start));
    return done;
}

// Rebuilds the selection by marking the selected records and walking the sorted results, so it
// takes on their order. Selected records that are no longer among the results drop out.
void _db_query_update_selection(db_query *query)
{
    const uint64_t start = debug_get_microseconds();
    // The selection was built under selection_special_order, which after a sort can differ from
    // the order of the results; it decides whether the old special selection is read.
    const int32_t n = query->folder_selection.count + query->file_selection.count +
                      (_has_special(query->selection_special_order) ? query->special_selection.count : 0);
    if (n) {
        db_marks marks;
        _marks_init(&marks, n);
        // Without a query to poll these walks always reach the end, so their return values are not
        // needed.
        _marks_add_set(&marks, &query->folder_selection, false);
        _marks_add_set(&marks, &query->file_selection, false);
        if (_has_special(query->selection_special_order))
            _marks_add_set(&marks, &query->special_selection, true);
        // Cleared even when totals are not kept, in which case both stay 0.
        query->selected_size = 0;
        query->selected_count = 0;
        const bool totals = query->keep_totals != 0;
        auto add_total = [query](const void *file) {
            const uint64_t size = _db_item_get_u64(file, 0);
            query->selected_count++;
            // A file without a known size still counts as selected but adds nothing: sizes 100,
            // not available and 50 give a count of 3 and a size of 150.
            if (size != FILE_INFO_NOT_AVAILABLE) query->selected_size += size;
        };
        db_fill special_fill, folder_fill, file_fill;
        _fill_init(&special_fill);
        _fill_init(&folder_fill);
        _fill_init(&file_fill);
        _collect_marked(&folder_fill, &query->folder_results, false);
        // The walk is written out instead of calling _collect_marked because files also feed the
        // totals; folders do not.
        _walk(&query->file_results, false, [&](void *file) {
            if (!_is_marked(file)) return;
            _fill_add(&file_fill, file);
            if (totals) add_total(file);
        });
        // This test uses the order of the results, since the new selection is collected from them
        // and not from the old selection.
        if (_has_special(query->special_order)) {
            _walk(&query->special_results, false, [&](void *entry) {
                void *item = _db_special_entry_get_item(entry);
                if (!_is_marked(item)) return;
                _fill_add(&special_fill, entry);
                if (totals && !_db_special_entry_is_folder(entry)) add_total(item);
            });
        }
        _marks_restore(&marks);
        _fill_replace(&special_fill, &query->special_selection);
        _fill_replace(&folder_fill, &query->folder_selection);
        _fill_replace(&file_fill, &query->file_selection);
        _check_no_marker(&query->folder_results, false);
        _check_no_marker(&query->file_results, false);
        if (_has_special(query->special_order)) _check_no_marker(&query->special_results, true);
    }
    query->selection_cursor.kind = DB_RESULT_NONE;
    // Remembered so that the next update knows whether special_selection belongs to the selection.
    query->selection_special_order = query->special_order;
    debug_color_printf(DEBUG_BLUE, "update selection %f seconds\n", debug_elapsed(start));
}

// Runs one sort job on its thread and frees it, so the caller must hand the job over and not use
// it afterwards.
void _db_sort_thread_proc(void *param)
{
    db_sort_job *job = static_cast<db_sort_job *>(param);
    db_query *query = job->query;
    struct db *db = query->db;
    // A sort that gave up left the results, and so the selection, in their old order.
    if (_db_query_set_sort(query, job->sort)) _db_query_update_selection(query);
    // Notices already queued for this query are withdrawn, so that the single one posted below
    // stands for them.
    event_cancel(_db_query_results_changed_proc, query);
    event_cancel(_db_query_fileinfo_cache_changed_proc, query);
    // Set before the post, since the procedure may run on another thread as soon as it is queued.
    query->results_changed_posted = 1;
    event_post(_db_query_results_changed_proc, query);
    mem_free(job);
    // Posted last, when this thread has finished with both the query and the job.
    event_post(_db_ready_proc, db);
}
