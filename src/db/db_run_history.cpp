// Run history: per full path how often and when last it was run, linked to every record of that
// path, and kept in "Run History.csv" in the data folder.
#include "db/db_run_history.h"

#include "services/config_keys.h"
#include "services/list_file.h"
#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "db/db_run_history_internal.h"
#include "os/os_file.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"

namespace {

// One day in FILETIME units.
constexpr uint64_t _DB_RUN_HISTORY_DAY = 864000000000ull;
// Load and delete add ".csv" to this name themselves, while list_file_save is handed the bare
// name, so a change here moves reading, saving and deleting together.
constexpr const char *_DB_RUN_HISTORY_FILE = "Run History";

// These values index both the column names below and the fields array a row is read into, so the
// two lists must stay in the same order.
enum { _RH_FILENAME, _RH_COUNT, _RH_DATE, _RH_COLUMN_COUNT };
const char *const _db_run_history_columns[_RH_COLUMN_COUNT] = {"Filename", "Run Count", "Last Run Date"};

// The run record a link points to begins with the date last run and the run count.
struct db_run_values {
    uint64_t last_run;
    uint32_t count;
    // Held as an integer so that links with equal counts and dates can be ordered by record
    // address.
    uintptr_t item;
};

// Reads the sort values through raw offsets: the link starts with the pointer to its run record
// and has the item at byte 8; the record starts with the 64-bit date, with the count at byte 8.
// Moving those members in either struct, or building with pointers that are not 8 bytes, breaks
// the orders by count and by date without a compile error.
db_run_values _db_run_values(const void *link)
{
    const char *p = static_cast<const char *>(link);
    const char *run;
    memcpy(&run, p, sizeof(run));
    db_run_values v;
    memcpy(&v.last_run, run, sizeof(v.last_run));
    memcpy(&v.count, run + 8, sizeof(v.count));
    memcpy(&v.item, p + 8, sizeof(v.item));
    return v;
}

// Gives -1, 0 or 1 without subtracting, because the difference of two unsigned counts or dates
// would wrap: 3 against 5 gives 0 - 1 = -1.
template <typename T> int _db_compare_values(T a, T b)
{
    return (a > b) - (a < b);
}

// A path looked up in the entries by path.
struct db_run_history_path_key {
    const char *path;
    int32_t length;
};

// The one path comparison behind sorting, inserting and lookup. It ignores case and goes by
// lengths, since the path stored behind an entry has no terminator.
int _db_run_history_compare_path_key(const void *entry, const void *key)
{
    const db_run_history_entry *e = static_cast<const db_run_history_entry *>(entry);
    const db_run_history_path_key *k = static_cast<const db_run_history_path_key *>(key);
    return utf8_compare_nocase_counted(_db_run_history_entry_path(e), (int32_t)e->length, k->path, k->length);
}

// The pool takes the size back on free, so this must match what _db_run_history_entry_new
// allocated: the struct plus the path bytes, with nothing added for a terminator.
size_t _db_run_history_entry_size(const db_run_history_entry *entry)
{
    return sizeof(db_run_history_entry) + entry->length;
}

// Puts the path directly behind the struct in one pool block. The entry belongs to the db pool and
// goes back through _db_pool_free with _db_run_history_entry_size, not through mem_free.
db_run_history_entry *_db_run_history_entry_new(struct db *db, const char *path, uint32_t length,
                                                uint32_t count, uint64_t last_run)
{
    auto *entry =
        static_cast<db_run_history_entry *>(_db_pool_alloc(db, sizeof(db_run_history_entry) + length));
    entry->last_run = last_run;
    entry->count = count;
    entry->length = length;
    memcpy(reinterpret_cast<char *>(entry) + sizeof(db_run_history_entry), path, length);
    return entry;
}

// Reached when an insert meets an equal element or a removal misses one, meaning the ordered
// arrays no longer agree with each other. It does not return, so callers carry on without a check
// of their own.
[[noreturn]] void _db_run_history_corrupt(struct db *db, const char *line)
{
    debug_printf("%s", line);
    _db_corrupt(db);
}

// Null when the path has no history. The search relies on the array being in the order of
// _db_run_history_compare_path, which ends in the same comparison as this key.
db_run_history_entry *_db_run_history_find_path(struct db *db, const char *path, int32_t length)
{
    db_run_history_path_key key = {path, length};
    return static_cast<db_run_history_entry *>(
        block_array_find(&db->run_history_entries_by_path, _db_run_history_compare_path_key, &key));
}

// Every value of one ordered array, for walks that change other arrays.
template <typename F> void _db_block_array_each(const block_array *array, F f)
{
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        for (int32_t s = 0; s < block->count; s++) f(items[s]);
    }
}

// The cut-off below which rows are dropped on load. Days below 1 keep everything, and so does a
// span that reaches back before 1601: the subtraction would wrap and drop every row.
uint64_t _db_run_history_cutoff()
{
    if (run_history_keep_forever || run_history_days_to_keep < 1) return 0;
    uint64_t now = os_get_system_time();
    uint64_t days = (uint64_t)run_history_days_to_keep;
    // Compares whole days so that the product below stays under now. If now is 10.5 days after
    // 1601, the division gives 10: keeping 10 days returns 0, while keeping 9 gives a cut-off at
    // 1.5 days.
    if (days >= now / _DB_RUN_HISTORY_DAY) return 0;
    return now - days * _DB_RUN_HISTORY_DAY;
}

// A row read from the file and its place in it: equal paths keep file order.
struct db_run_history_row {
    db_run_history_entry *entry;
    uint32_t number;
};

int _db_run_history_compare_row(const void *a, const void *b)
{
    const db_run_history_row *x = static_cast<const db_run_history_row *>(a);
    const db_run_history_row *y = static_cast<const db_run_history_row *>(b);
    // The row number makes the order total, so duplicates of a path come out in file order even if
    // the sort itself does not preserve the order of equal elements.
    if (int r = _db_run_history_compare_path(x->entry, y->entry)) return r;
    return _db_compare_values(x->number, y->number);
}

// Reads the file's rows into the list; 0 when the file exists and cannot be read.
int _db_run_history_read_file(struct db *db, const char *path, ptr_page_list *rows, uint32_t *row_count)
{
    csv_reader *r = csv_reader_open(path);
    if (!r) {
        // The error is fetched before another call can replace it. A missing file or folder just
        // means an empty history and counts as success; other errors return 0, which later blocks
        // saving over the file.
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
        debug_color_printf(0xffff0000, "failed to read run history %s %d\n", path, (int)error);
        return 0;
    }
    uint64_t cutoff = _db_run_history_cutoff();
    list_file_header header;
    if (list_file_header_read(&header, r, _db_run_history_columns, _RH_COLUMN_COUNT)) {
        char *fields[_RH_COLUMN_COUNT];
        while (list_file_row_read(&header, r, fields, nullptr, _RH_COLUMN_COUNT)) {
            const char *name = fields[_RH_FILENAME];
            if (!name || !*name) continue;
            // A missing count becomes 0 and drops the row below. A missing date also becomes 0,
            // which drops the row only when a cut-off applies.
            uint32_t count = fields[_RH_COUNT] ? parse_u32(fields[_RH_COUNT]) : 0;
            uint64_t date = fields[_RH_DATE] && *fields[_RH_DATE] ? parse_filetime(fields[_RH_DATE]) : 0;
            // A stored entry never counts 0: such a row would show a date run for a file never run.
            if (date < cutoff || !count) continue;
            auto *row = static_cast<db_run_history_row *>(mem_alloc(sizeof(db_run_history_row)));
            // The entry comes from the db pool because it may stay in the history; the row around
            // it is temporary and is freed by the merge loop in _db_run_history_load.
            row->entry = _db_run_history_entry_new(db, name, (uint32_t)strlen(name), count, date);
            row->number = (*row_count)++;
            ptr_page_list_append(rows, row);
        }
        list_file_header_kill(&header);
    }
    csv_reader_close(r);
    return 1;
}

// Carried through the path walks during a load. The links gather in a list, so the three link
// arrays can be filled in one go once their number is known.
struct db_run_history_link_context {
    struct db *db;
    db_run_history_entry *entry;
    ptr_page_list *links;
};

// Unlike _db_run_history_add_link, this leaves the ordered arrays alone: _db_run_history_load
// sorts the collected links and fills the arrays afterwards.
void _db_run_history_link(void *user_data, void *item, int is_folder)
{
    auto *context = static_cast<db_run_history_link_context *>(user_data);
    auto *link = static_cast<db_run_history_link *>(_db_pool_alloc(context->db, sizeof(db_run_history_link)));
    link->entry = context->entry;
    link->item = item;
    link->is_folder = (uint8_t)is_folder;
    ptr_page_list_append(context->links, link);
}

// Tells the queries that an item's link changed from old_link to new_link; the record stays.
void _db_run_history_tell_queries(struct db *db, int is_folder, void *item, void *old_link, void *new_link)
{
    // Passed as both the old and the new value in the calls below, because a run count changes the
    // run link of a record and not its recent change.
    void *recent_change = _db_recent_change_find(db, item);
    if (is_folder) {
        _db_queries_update_folder(db, item, recent_change, old_link, item, recent_change, new_link);
        return;
    }
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next)
        _db_query_update_file(q, item, recent_change, old_link, item, recent_change, new_link);
}

struct db_run_history_relink_context {
    struct db *db;
    db_run_history_entry *entry;  // null: the path has no history now
};

// The order matters. The old link leaves the arrays first, since they accept one link per item and
// a second insert would be reported as corruption. It is freed last, because the queries are still
// handed its address as the old value.
void _db_run_history_relink(db_run_history_relink_context *context, void *item, int is_folder)
{
    struct db *db = context->db;
    void *old_link = _db_run_history_unlink_item(db, item);
    void *new_link = context->entry ? _db_run_history_add_link(db, is_folder, item, context->entry) : nullptr;
    if (old_link || new_link) _db_run_history_tell_queries(db, is_folder, item, old_link, new_link);
    if (old_link) _db_item_entry_free(db, old_link);
}

// Links of an entry that belong to items of another path (a moved folder keeps its descendants'
// links): they are taken away before the entry is freed, so that none names freed memory.
void _db_run_history_unlink_entry(struct db *db, db_run_history_entry *entry)
{
    db_run_history_entry key_entry = *entry;
    // A null item sorts before real items of the same count and date, as addresses are compared in
    // ascending order. The position found is therefore just ahead of the first link that could
    // belong to this entry.
    db_run_history_link key = {&key_entry, nullptr, 0};
    int32_t block, slot;
    if (block_array_find_insert_pos(&db->run_history_links_by_count, &block, &slot,
                                    _db_run_history_compare_most_run_first, &key)) {
        return;  // no link has the null item
    }
    // Matches are collected first and unlinked in a second pass, because unlinking removes
    // elements from the very array this walk is stepping through.
    ptr_page_list found;
    ptr_page_list_init(&found);
    for (void *item; (item = block_array_next(&db->run_history_links_by_count, &block, &slot));) {
        auto *link = static_cast<db_run_history_link *>(item);
        // Links with equal count and date lie side by side, so the first difference ends the
        // search.
        if (link->entry->count != entry->count || link->entry->last_run != entry->last_run) break;
        // Other entries can share the same count and date, and their links are mixed in by item
        // address, so only the entry pointer tells them apart.
        if (link->entry == entry) ptr_page_list_append(&found, link);
    }
    for (int32_t p = 0; p < found.page_count; p++) {
        void **end = ptr_page_list_get_page_end(&found, p);
        for (void **at = found.pages[p]; at < end; at++) {
            auto *link = static_cast<db_run_history_link *>(*at);
            void *item = link->item;
            int is_folder = link->is_folder;
            _db_run_history_unlink_item(db, item);
            // The queries learn that the item has no link any more while the old one still exists;
            // the next line frees it.
            _db_run_history_tell_queries(db, is_folder, item, link, nullptr);
            _db_item_entry_free(db, link);
        }
    }
    ptr_page_list_kill(&found);
}

// The whole list as one array (mem_free it).
void **_db_ptr_list_to_array(const ptr_page_list *list, uint32_t *count)
{
    *count = ptr_page_list_get_count(list);
    // The extra slot keeps the request above zero bytes for an empty list, and the 64-bit product
    // keeps a large count from wrapping.
    void **items = static_cast<void **>(mem_alloc(sizeof(void *) * ((uint64_t)*count + 1)));
    ptr_page_list_copy_to_array(list, items);
    return items;
}

void _db_run_history_log_memory(struct db *db)
{
    int64_t entry_bytes = 0;
    _db_block_array_each(&db->run_history_entries_by_path, [&](void *e) {
        entry_bytes += (int64_t)_db_run_history_entry_size(static_cast<db_run_history_entry *>(e));
    });
    debug_printf("run history data count: %d, data: %d bytes\n", db->run_history_entries_by_path.count,
                 (int)entry_bytes);
    debug_printf("run history ptr count: %d\n", db->run_history_links_by_item.count);
    // The links are counted once although three arrays point to them, as are the entries, which
    // two arrays share. The loop below adds the memory of the arrays themselves.
    int64_t total = entry_bytes + (int64_t)db->run_history_links_by_item.count * sizeof(db_run_history_link);
    const block_array *arrays[] = {&db->run_history_entries_by_path, &db->run_history_entries_by_count,
                                   &db->run_history_links_by_item, &db->run_history_links_by_count,
                                   &db->run_history_links_by_date};
    for (const block_array *array : arrays) total += block_array_get_memory_size(array);
    debug_printf("total run history memory usage: %d bytes\n", (int)total);
}

// The db whose history list_file_save is writing (saves run on the UI thread only).
struct db *_db_run_history_saving = nullptr;

int _db_run_history_write_file(const char *path)
{
    output_file *f = list_file_create(path);
    if (!f) return 0;
    // Uses the same column names that the load passes to list_file_header_read, so a renamed
    // column changes both sides at once.
    output_file_printf(f, "%s,%s,%s\r\n", _db_run_history_columns[_RH_FILENAME],
                       _db_run_history_columns[_RH_COUNT], _db_run_history_columns[_RH_DATE]);
    // Rows go out in count order, most run first. The load sorts by path again, so this order has
    // no effect on what is read back.
    _db_block_array_each(&_db_run_history_saving->run_history_entries_by_count, [&](void *e) {
        auto *entry = static_cast<db_run_history_entry *>(e);
        // Written by length because the stored path has no terminator, and as a CSV string because
        // a path may contain commas.
        output_file_write_csv_string_counted(f, _db_run_history_entry_path(entry), entry->length);
        output_file_printf(f, ",%u,%I64u\r\n", entry->count, entry->last_run);
    });
    return output_file_close(f);
}

}  // namespace

int _db_run_history_compare_path(const void *a, const void *b)
{
    const db_run_history_entry *x = static_cast<const db_run_history_entry *>(a);
    // Turns the second entry into a lookup key so that sorting and searching share one comparison
    // and cannot drift apart.
    db_run_history_path_key key = {_db_run_history_entry_path(static_cast<const db_run_history_entry *>(b)),
                                   (int32_t) static_cast<const db_run_history_entry *>(b)->length};
    return _db_run_history_compare_path_key(x, &key);
}

// Highest count first, then latest date, then path. Paths are unique among the entries, so no two
// compare equal and a removal by this order finds exactly the entry meant.
int _db_run_history_compare_count(const void *a, const void *b)
{
    const db_run_history_entry *x = static_cast<const db_run_history_entry *>(a);
    const db_run_history_entry *y = static_cast<const db_run_history_entry *>(b);
    // The swapped arguments give the descending order: with x at 7 and y at 3 it compares 3 to 7,
    // returns -1, and x comes first.
    if (int r = _db_compare_values(y->count, x->count)) return r;
    if (int r = _db_compare_values(y->last_run, x->last_run)) return r;
    return _db_run_history_compare_path(a, b);
}

// The item address settles ties. An item has at most one link, so no two links compare equal,
// which the inserts and removals in the count array depend on.
int _db_run_history_compare_most_run_first(const void *a, const void *b)
{
    db_run_values x = _db_run_values(a), y = _db_run_values(b);
    if (int r = _db_compare_values(y.count, x.count)) return r;
    if (int r = _db_compare_values(y.last_run, x.last_run)) return r;
    return _db_compare_values(x.item, y.item);
}

int _db_run_history_compare_least_run_first(const void *a, const void *b)
{
    // Swapping the arguments reverses the whole order, tie-break included, so this is the exact
    // mirror of the other one.
    return _db_run_history_compare_most_run_first(b, a);
}

// The count plays no part here: links run at the same moment are ordered by item address even if
// their counts differ.
int _db_run_history_compare_latest_run_first(const void *a, const void *b)
{
    db_run_values x = _db_run_values(a), y = _db_run_values(b);
    if (int r = _db_compare_values(y.last_run, x.last_run)) return r;
    return _db_compare_values(x.item, y.item);
}

int _db_run_history_compare_earliest_run_first(const void *a, const void *b)
{
    return _db_run_history_compare_latest_run_first(b, a);
}

// Null when the item has no history. The key is the item itself and not a link, hence the separate
// key comparison.
void *_db_run_history_find_item(struct db *db, const void *item)
{
    return block_array_find(&db->run_history_links_by_item, _db_compare_entry_item_key, item);
}

void _db_run_history_link_folder(void *user_data, void *folder)
{
    _db_run_history_link(user_data, folder, 1);
}

void _db_run_history_link_file(void *user_data, void *file)
{
    _db_run_history_link(user_data, file, 0);
}

// ---------------------------------------------------------------------------------------------
// Load and save

void _db_run_history_load(struct db *db)
{
    // A reload drops the old entries and links first, so that their pool memory is returned before
    // the arrays are filled anew.
    if (db->run_history_loaded) _db_run_history_clear(db);
    uint64_t start = debug_get_microseconds();
    // count is the number of file rows still to merge; kept is the number of finished entries at
    // the front of items. Taking over a kept history sets kept and leaves count at 0, so the merge
    // loop below does not run.
    uint32_t count = 0, kept = 0;
    void **items;
    if (db->run_history_kept) {
        // What a rebuild kept of a history whose save failed: newer than the file, already one
        // entry per path in path order.
        kept = db->run_history_kept_count;
        items = static_cast<void **>(mem_alloc(sizeof(void *) * ((uint64_t)kept + 1)));
        for (uint32_t i = 0; i < kept; i++) {
            auto *copy = static_cast<db_run_history_entry *>(db->run_history_kept[i]);
            // The kept copies live outside the pool, while entries are later freed to the pool, so
            // new ones are made before the copies go.
            items[i] = _db_run_history_entry_new(db, _db_run_history_entry_path(copy), copy->length,
                                                 copy->count, copy->last_run);
        }
        _db_run_history_free_kept(db);
        // Still unsaved: the rebuild emptied the db, mark and all.
        db->run_history_changed = 1;
    } else {
        utf8_buf path;
        utf8_buf_init(&path);
        utf8_buf_data_file_path(&path, _DB_RUN_HISTORY_FILE, ".csv");
        ptr_page_list rows;
        ptr_page_list_init(&rows);
        uint32_t row_count = 0;
        // A failed read still gives a loaded, empty history; the flag is what stops
        // _db_run_history_write from replacing the file with it.
        db->run_history_unreadable = !_db_run_history_read_file(db, path.buf, &rows, &row_count);
        utf8_buf_kill(&path);
        items = _db_ptr_list_to_array(&rows, &count);
        ptr_page_list_kill(&rows);
        // Sorting by path puts duplicates next to each other, which lets the merge compare with
        // just the last entry kept.
        sort_multithreaded(items, (int32_t)count, _db_run_history_compare_row);
    }

    // Equal paths: the first row's spelling stays, the last row's count and date win.
    for (uint32_t i = 0; i < count; i++) {
        // The array is input and output at once: kept does not pass i, so a slot is overwritten
        // only after its row was read. Rows A with count 2, a with count 5 and B with count 1
        // become two entries: A with count 5, then B.
        auto *row = static_cast<db_run_history_row *>(items[i]);
        db_run_history_entry *entry = row->entry;
        mem_free(row);
        if (kept) {
            auto *last = static_cast<db_run_history_entry *>(items[kept - 1]);
            if (_db_run_history_compare_path(last, entry) == 0) {
                // Changing the values in place works here because the entry is not yet in the
                // count array and has no links; later it would break their order.
                last->count = entry->count;
                last->last_run = entry->last_run;
                _db_pool_free(db, entry, _db_run_history_entry_size(entry));
                continue;
            }
        }
        items[kept++] = entry;
    }
    // The items are in path order here, as the array's lookups need. The same buffer is then
    // sorted by count for the second array.
    block_array_set_from_array(&db->run_history_entries_by_path, items, (int32_t)kept);

    ptr_page_list links;
    ptr_page_list_init(&links);
    // An entry whose path matches no record gets no link but stays in the history, so its count is
    // still saved and found by path. One that matches several records gets a link for each.
    for (uint32_t i = 0; i < kept; i++) {
        auto *entry = static_cast<db_run_history_entry *>(items[i]);
        db_run_history_link_context context = {db, entry, &links};
        _db_folder_for_each_with_path(db, _db_run_history_entry_path(entry), (int32_t)entry->length,
                                      _db_run_history_link_folder, &context);
        _db_file_for_each_with_path(db, _db_run_history_entry_path(entry), (int32_t)entry->length,
                                    _db_run_history_link_file, &context);
    }
    sort_multithreaded(items, (int32_t)kept, _db_run_history_compare_count);
    block_array_set_from_array(&db->run_history_entries_by_count, items, (int32_t)kept);
    mem_free(items);

    uint32_t link_count;
    void **link_items = _db_ptr_list_to_array(&links, &link_count);
    ptr_page_list_kill(&links);
    // The same link pointers are sorted three times, once per array. Each sort must use the
    // comparison that later inserts and removals in that array use, or their searches miss.
    sort_multithreaded(link_items, (int32_t)link_count, _db_compare_entry_item);
    block_array_set_from_array(&db->run_history_links_by_item, link_items, (int32_t)link_count);
    sort_multithreaded(link_items, (int32_t)link_count, _db_run_history_compare_most_run_first);
    block_array_set_from_array(&db->run_history_links_by_count, link_items, (int32_t)link_count);
    sort_multithreaded(link_items, (int32_t)link_count, _db_run_history_compare_latest_run_first);
    block_array_set_from_array(&db->run_history_links_by_date, link_items, (int32_t)link_count);
    mem_free(link_items);

    debug_printf("loaded run history in %f seconds\n", debug_elapsed(start));
    _db_run_history_log_memory(db);
    db->run_history_loaded = 1;
}

void _db_run_history_write(struct db *db)
{
    if (!db->run_history_loaded || !db->run_history_changed) return;
    // A file that exists but could not be read holds a history this session never saw: replacing
    // it would lose that history, so it stays until a later load reads it.
    if (db->run_history_unreadable) {
        debug_color_printf(0xffff0000, "run history not saved: the file could not be read at load\n");
        return;
    }
    // The save callback receives only a path, so the db reaches it through this variable, which is
    // set just for the duration of the call.
    _db_run_history_saving = db;
    // The mark stays until the file was replaced, so a save that failed is tried again.
    if (list_file_save(_DB_RUN_HISTORY_FILE, _db_run_history_write_file)) db->run_history_changed = 0;
    _db_run_history_saving = nullptr;
}

void _db_run_history_keep_unsaved(struct db *db)
{
    // Copies from an earlier call go first, which also resets the counter the loop below fills
    // from 0.
    _db_run_history_free_kept(db);
    if (!db->run_history_loaded || !db->run_history_changed) return;
    uint32_t count = (uint32_t)db->run_history_entries_by_path.count;
    db->run_history_kept = static_cast<void **>(mem_alloc(sizeof(void *) * ((uint64_t)count + 1)));
    _db_block_array_each(&db->run_history_entries_by_path, [&](void *e) {
        size_t size = _db_run_history_entry_size(static_cast<db_run_history_entry *>(e));
        // The copies are taken from the general heap because they have to outlast the db's own
        // entries, which the rebuild empties.
        void *copy = mem_alloc(size);
        memcpy(copy, e, size);
        // Walking the path array stores the copies in path order without duplicates, which lets
        // the load use them without sorting or merging.
        db->run_history_kept[db->run_history_kept_count++] = copy;
    });
}

void _db_run_history_free_kept(struct db *db)
{
    // With nothing kept, the count is 0 and the pointer null, so nothing is freed. Both are reset
    // because the load tests the pointer and keeping appends at the count.
    for (uint32_t i = 0; i < db->run_history_kept_count; i++) mem_free(db->run_history_kept[i]);
    if (db->run_history_kept) mem_free(db->run_history_kept);
    db->run_history_kept = nullptr;
    db->run_history_kept_count = 0;
}

// ---------------------------------------------------------------------------------------------
// Links

void *_db_run_history_add_link(struct db *db, int is_folder, void *item, void *entry)
{
    // The entry must already hold its final count and date: two of the arrays are ordered by
    // values read through the link. For the same reason _db_run_history_set replaces an entry
    // instead of editing it while links point to it. The item must not have a link yet.
    auto *link = static_cast<db_run_history_link *>(_db_pool_alloc(db, sizeof(db_run_history_link)));
    link->entry = static_cast<db_run_history_entry *>(entry);
    link->item = item;
    link->is_folder = (uint8_t)is_folder;
    if (!block_array_insert(&db->run_history_links_by_item, _db_compare_entry_item, link, link))
        _db_run_history_corrupt(db, "run history pointer exists\n");
    if (!block_array_insert(&db->run_history_links_by_count, _db_run_history_compare_most_run_first, link,
                            link))
        _db_run_history_corrupt(db, "run history count exists\n");
    if (!block_array_insert(&db->run_history_links_by_date, _db_run_history_compare_latest_run_first, link,
                            link))
        _db_run_history_corrupt(db, "run history date exists\n");
    return link;
}

void *_db_run_history_add_item(struct db *db, int is_folder, void *item)
{
    // Null either when no history is loaded or when the item's path has none; otherwise the new
    // link, already in the three arrays.
    if (!db->run_history_loaded) return nullptr;
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, item);
    db_run_history_entry *entry = _db_run_history_find_path(db, path.buf, path.len);
    utf8_buf_kill(&path);
    return entry ? _db_run_history_add_link(db, is_folder, item, entry) : nullptr;
}

void *_db_run_history_unlink_item(struct db *db, void *item)
{
    // The item finds the link in the first array; the other two are searched with the link itself,
    // which reads count and date from its entry. So the entry must still exist, unchanged, when
    // this runs. The link is returned unfreed, as callers may first have to pass it to the
    // queries.
    void *link = block_array_remove(&db->run_history_links_by_item, _db_compare_entry_item_key, item);
    if (!link) return nullptr;
    if (!block_array_remove(&db->run_history_links_by_count, _db_run_history_compare_most_run_first, link))
        _db_run_history_corrupt(db, "corrupt run history count array\n");
    if (!block_array_remove(&db->run_history_links_by_date, _db_run_history_compare_latest_run_first, link))
        _db_run_history_corrupt(db, "corrupt run history date array\n");
    return link;
}

void _db_run_history_delete_item(struct db *db, void *item)
{
    // The queries are not told here, unlike in _db_run_history_relink, so a caller has to deal
    // with them itself if they still refer to the link.
    void *link = _db_run_history_unlink_item(db, item);
    if (link) _db_item_entry_free(db, link);
}

// ---------------------------------------------------------------------------------------------
// Counts

uint32_t _db_run_history_set(struct db *db, int is_folder, void *item, uint64_t time, int add, uint32_t count)
{
    (void)is_folder;
    // The work goes by the item's path, not by the item: other records with the same path get the
    // new count too.
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, item);
    db_run_history_path_key key = {path.buf, path.len};
    // The old entry leaves the entry arrays now but stays allocated until the end, because links
    // still point to it and are found by its count and date.
    auto *old_entry = static_cast<db_run_history_entry *>(
        block_array_remove(&db->run_history_entries_by_path, _db_run_history_compare_path_key, &key));
    if (old_entry) {
        if (!block_array_remove(&db->run_history_entries_by_count, _db_run_history_compare_count, old_entry))
            _db_run_history_corrupt(db, "corrupt run history data array\n");
        db->run_history_changed = 1;
    }
    uint32_t new_count = count;
    // Adding stops at the maximum instead of wrapping. With an old count of 4294967290 and 10 to
    // add, the limit is 4294967285, which the old count exceeds, so the result is 4294967295. With
    // no old entry, adding equals setting.
    if (add && old_entry)
        new_count = old_entry->count > UINT32_MAX - count ? UINT32_MAX : old_entry->count + count;

    db_run_history_entry *new_entry = nullptr;
    // A count of 0 makes no entry, so setting 0 deletes the path's history, and the relinking
    // below just removes links.
    if (new_count) {
        new_entry = _db_run_history_entry_new(db, path.buf, (uint32_t)path.len, new_count, time);
        if (!block_array_insert(&db->run_history_entries_by_path, _db_run_history_compare_path, new_entry,
                                new_entry))
            _db_run_history_corrupt(db, "run history data filename exists\n");
        if (!block_array_insert(&db->run_history_entries_by_count, _db_run_history_compare_count, new_entry,
                                new_entry))
            _db_run_history_corrupt(db, "run history data count exists\n");
        db->run_history_changed = 1;
    }

    // The new entry is complete and in both arrays before the records are relinked; a null entry
    // tells the relink to leave them without a link.
    db_run_history_relink_context context = {db, new_entry};
    _db_folder_for_each_with_path(
        db, path.buf, path.len,
        [](void *c, void *folder) {
            _db_run_history_relink(static_cast<db_run_history_relink_context *>(c), folder, 1);
        },
        &context);
    _db_file_for_each_with_path(
        db, path.buf, path.len,
        [](void *c, void *file) {
            _db_run_history_relink(static_cast<db_run_history_relink_context *>(c), file, 0);
        },
        &context);
    utf8_buf_kill(&path);

    if (old_entry) {
        // What still points to the old entry now are links of items whose path has since changed.
        // They must go before the free, or later comparisons would read released memory.
        _db_run_history_unlink_entry(db, old_entry);
        _db_pool_free(db, old_entry, _db_run_history_entry_size(old_entry));
    }
    return new_count;
}

// ---------------------------------------------------------------------------------------------
// Clearing

void _db_run_history_free_all(struct db *db)
{
    // An entry sits in two arrays and a link in three, so one array of each kind is walked to free
    // them once. The arrays are emptied afterwards, as they still hold the old addresses.
    _db_block_array_each(&db->run_history_entries_by_path, [&](void *e) {
        _db_pool_free(db, e, _db_run_history_entry_size(static_cast<db_run_history_entry *>(e)));
    });
    _db_block_array_each(&db->run_history_links_by_item, [&](void *link) { _db_item_entry_free(db, link); });
    block_array *arrays[] = {&db->run_history_entries_by_path, &db->run_history_entries_by_count,
                             &db->run_history_links_by_item, &db->run_history_links_by_count,
                             &db->run_history_links_by_date};
    for (block_array *array : arrays) block_array_clear(array);
}

void _db_run_history_clear(struct db *db)
{
    // The queries are dealt with while the links still exist. Nothing is saved here and the
    // changed mark stays as it was, so callers that want the history on disk write it first.
    _db_queries_clear_special(db, DB_SPECIAL_ORDER_RUN_HISTORY);
    _db_run_history_free_all(db);
    db->run_history_loaded = 0;
}

// ---------------------------------------------------------------------------------------------
// The database interface

int db_run_history_changed(struct db *db)
{
    _db_wait(db, "db_run_history_changed");
    // Turning the history off writes it before the memory is released. The result is 1 when the
    // history was loaded or cleared and 0 when nothing had to be done.
    if (db->run_history_loaded && !run_history_enabled) {
        _db_run_history_write(db);
        _db_run_history_clear(db);
        return 1;
    }
    // The load links records: before the database is loaded its own load takes the history.
    if (!db->run_history_loaded && run_history_enabled && db->loaded) {
        _db_run_history_load(db);
        return 1;
    }
    return 0;
}

void db_run_history_save(struct db *db)
{
    _db_wait(db, "db_run_history_save");
    if (db->loaded) _db_run_history_write(db);
}

void db_run_history_save_by_query(db_query *query)
{
    db_run_history_save(query->db);
}

void db_run_history_delete(struct db *db)
{
    _db_wait(db, "db_run_history_delete");
    _db_run_history_clear(db);
    // Without this the next load would take the kept copies and bring the deleted history back.
    _db_run_history_free_kept(db);
    db->run_history_changed = 0;
    // The flag protects a file that could not be read; since that file is being deleted, it must
    // not block later saves.
    db->run_history_unreadable = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, _DB_RUN_HISTORY_FILE, ".csv");
    os_file_delete(path.buf);
    utf8_buf_kill(&path);
}

uint32_t db_get_run_count_by_filename(struct db *db, const char *path)
{
    _db_wait(db, "db_get_run_count_by_filename");
    if (!db->loaded || !db->run_history_loaded) return 0;
    // Looks in the history alone, so a path with a stored count is answered even when no record in
    // the database has it.
    db_run_history_entry *entry = _db_run_history_find_path(db, path, (int32_t)strlen(path));
    return entry ? entry->count : 0;
}

uint32_t db_set_run_count_by_filename(struct db *db, const char *path, int add, uint32_t count)
{
    _db_wait(db, "db_set_run_count_by_filename");
    if (!db->loaded || !db->run_history_loaded) return 0;
    // Setting a count needs a record with that path: a file is tried first, then a folder, and 0
    // comes back when neither exists. Otherwise the result is the count after the change.
    if (void *file = _db_file_find_by_path(db, path))
        return _db_run_history_set(db, 0, file, os_get_system_time(), add, count);
    if (void *folder = _db_folder_find_by_path(db, path))
        return _db_run_history_set(db, 1, folder, os_get_system_time(), add, count);
    return 0;
}

void db_set_selection_run_count(db_query *query, int add, uint32_t count)
{
    struct db *db = query->db;
    _db_wait(db, "db_set_selection_run_count");
    if (!db->loaded || !db->run_history_loaded) return;
    uint64_t start = debug_get_microseconds();
    // One time is taken for the whole selection, so the items end up with the same last run date.
    uint64_t time = os_get_system_time();
    // The counts change the selection's order: the items are taken first.
    ptr_page_list lists[2];
    for (ptr_page_list &list : lists) ptr_page_list_init(&list);
    int32_t total = _db_query_get_selection_total(query);
    for (int32_t n = 0; n < total; n++) {
        db_result_item item;
        if (!_db_query_get_selected_item(query, &item, n)) break;
        ptr_page_list_append(&lists[item.is_folder ? 0 : 1], item.item);
    }
    int32_t done = 0;
    for (int is_folder = 1; is_folder >= 0; is_folder--) {
        ptr_page_list *list = &lists[is_folder ? 0 : 1];
        for (int32_t p = 0; p < list->page_count; p++) {
            void **end = ptr_page_list_get_page_end(list, p);
            for (void **at = list->pages[p]; at < end; at++, done++)
                _db_run_history_set(db, is_folder, *at, time, add, count);
        }
        ptr_page_list_kill(list);
    }
    debug_printf("set %d run history in %f seconds\n", done, debug_elapsed(start));
}

namespace {

int32_t _db_run_history_first_result(db_query *query, const block_array *links, const char *name)
{
    _db_wait(query->db, name);
    if (!query->db->loaded) return -1;
    int32_t found = -1;
    // Slot -1 stands before the first element, so the first step of the walk returns the link at
    // the front.
    int32_t block = 0, slot = -1;
    // Walks the links in their order and stops at the first whose item is among the results, so
    // the best-ranked result wins. Links outside the results are passed over one by one; -1
    // remains when none matches or the history is empty.
    for (void *link; found < 0 && (link = block_array_next(links, &block, &slot));)
        found = _db_query_get_result_index(query, static_cast<db_run_history_link *>(link)->item);
    return found;
}

}  // namespace

int32_t db_get_top_run_result_index(db_query *query)
{
    // Just the array's address is taken here; its contents are read after the wait inside the
    // helper, when no job is changing them.
    return _db_run_history_first_result(query, &query->db->run_history_links_by_count,
                                        "db_get_top_run_result_index");
}

int32_t db_get_last_run_result_index(db_query *query)
{
    return _db_run_history_first_result(query, &query->db->run_history_links_by_date,
                                        "db_get_last_run_result_index");
}
