// Directory listings and path lookups.
#include "db/db_listing.h"

#include "base/compare.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/pool.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_getters.h"
#include "query/db_query_results.h"

// Answers directory listings and full-path lookups from the records in memory. A listing first
// turns its path into the matching folder records, then scans the folder and file name arrays for
// records with such a parent and keeps pointers to them in a handle. Later calls only move a
// position through those two lists and read the values through the query. Functions that read the
// db check that it is loaded and then wait for its job before touching the arrays; closing or
// counting a listing uses the handle alone.
struct db_find_handle {
    ptr_page_list folders;  // in folder name order
    ptr_page_list files;    // in file name order
    int32_t folder_count;
    int32_t file_count;
    int32_t position;  // the next entry: folders first, then files
    // Borrowed, and read again at each step, so it must stay valid for as long as entries are
    // fetched.
    db_query *query;
};

// ---------------------------------------------------------------------------------------------
// Records with a path

namespace {

// Never equal: the insert position is the last record whose name sorts before the key under
// the name order's first key.
int _db_compare_name_below(const void *item, const void *key)
{
    const utf8_buf *text = static_cast<const utf8_buf *>(key);
    int r = utf8_compare_nocase_nodiacritics_counted(
        _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)), text->buf, text->len);
    // Counting an equal name as above puts the search in front of the whole run of equal names;
    // returning 0 could stop it inside the run, and the walk would miss the earlier ones.
    return r < 0 ? -1 : 1;
}

// Calls back every record whose name equals the key under the first key of the name order and
// whose full path equals the text ignoring case (diacritics count).
void _db_for_each_named(block_array *array, const char *key, int32_t key_length, const char *text,
                        int32_t length, db_item_callback callback, void *user_data, utf8_buf *full_path)
{
    utf8_buf key_text;
    // A borrowed view of the key for the compare, which only reads it; it must not be grown or
    // killed.
    key_text.buf = const_cast<char *>(key);
    key_text.len = key_length;
    int32_t block = 0;
    int32_t slot = 0;
    block_array_find_insert_pos(array, &block, &slot, _db_compare_name_below, &key_text);
    void *item;
    while ((item = block_array_next(array, &block, &slot)) != nullptr) {
        int r = utf8_compare_nocase_nodiacritics_counted(
            _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)), key, key_length);
        // The array is in name order, so the first greater name ends the run.
        if (r > 0) break;
        if (r < 0) continue;
        _db_get_full_path_raw(full_path, item);
        // The name match ignores diacritics but this one does not: for a path ending in "résumé"
        // the walk also visits "resume", and this compare drops it.
        if (utf8_compare_nocase_counted(full_path->buf, full_path->len, text, length) == 0) {
            callback(user_data, item);
        }
    }
}

// Makes up to two passes, because a root's name is a whole path while any other record's name is
// one component. For "C:\docs\a.txt" the first pass looks for a record with that entire name, the
// second for records named "a.txt" whose full path matches.
void _db_for_each_with_path(block_array *array, const char *text, int32_t length, db_item_callback callback,
                            void *user_data)
{
    if (!array->count) return;
    utf8_buf full_path;
    utf8_buf_init(&full_path);
    // Roots first: their name is their whole path.
    _db_for_each_named(array, text, length, text, length, callback, user_data, &full_path);
    // Only tested for null, as the sign that the path had a separator.
    const char *folder = nullptr;
    const char *name = nullptr;
    int32_t name_length = 0;
    path_split_counted(text, length, &folder, nullptr, &name, &name_length);
    // Without a separator the last component is the whole text, which the roots' pass covered.
    if (folder && name_length > 0) {
        _db_for_each_named(array, name, name_length, text, length, callback, user_data, &full_path);
    }
    utf8_buf_kill(&full_path);
}

}  // namespace

// Reports every match, so the callback must cope with several calls or none.
void _db_folder_for_each_with_path(struct db *db, const char *text, int32_t length, db_item_callback callback,
                                   void *user_data)
{
    _db_for_each_with_path(&db->folder_name_array, text, length, callback, user_data);
}

void _db_file_for_each_with_path(struct db *db, const char *text, int32_t length, db_item_callback callback,
                                 void *user_data)
{
    _db_for_each_with_path(&db->file_name_array, text, length, callback, user_data);
}

// A callback for the path walks. The caller must set the pointer to null beforehand, since a
// non-null value counts as already found.
void _db_keep_first_item(void *out, void *item)
{
    void **first = static_cast<void **>(out);
    if (!*first) *first = item;
}

// ---------------------------------------------------------------------------------------------
// Listings

namespace {

// The folders whose full path is the listed path.
struct db_find_candidates {
    void **items;
    int32_t count;
    int32_t capacity;
};

// Appends one folder, growing the array from 8 to 16, 32 and so on. A null folder is a valid
// entry: it matches the records without a parent.
void _db_find_add_candidate(void *user_data, void *folder)
{
    db_find_candidates *c = static_cast<db_find_candidates *>(user_data);
    if (c->count == c->capacity) {
        int32_t capacity = c->capacity ? c->capacity * 2 : 8;
        void **items = static_cast<void **>(mem_alloc(static_cast<uint64_t>(capacity) * sizeof(void *)));
        if (c->items) {
            mem_copy(items, c->items, static_cast<uint64_t>(c->count) * sizeof(void *));
            mem_free(c->items);
        }
        c->items = items;
        c->capacity = capacity;
    }
    c->items[c->count++] = folder;
}

// Binary search over the half-open range from low to high; the items must already be sorted by the
// same pointer compare. With three items and the parent at index 2, middle is 1, low becomes 2,
// and the next probe matches.
int _db_find_is_candidate(const db_find_candidates *c, const void *parent)
{
    int32_t low = 0;
    int32_t high = c->count;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        int r = _db_compare_pointer(c->items[middle], parent);
        if (r == 0) return 1;
        if (r < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return 0;
}

// Scans the whole array, so the cost follows the size of the db and not of the folder. Because the
// array is in name order, the output is too and needs no sort.
void _db_find_collect(const block_array *array, const db_find_candidates *c, ptr_page_list *out)
{
    // Null can mean either the roots' missing parent or several candidates, which is why the test
    // below goes by the count and not by this pointer.
    const void *only = c->count == 1 ? c->items[0] : nullptr;
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        for (int32_t k = 0; k < block->count; k++) {
            const void *parent = _db_item_get_parent(items[k]);
            if (c->count == 1 ? parent == only : _db_find_is_candidate(c, parent)) {
                ptr_page_list_append(out, items[k]);
            }
        }
    }
}

// Frees the lists and the handle; the records they point to belong to the db.
void _db_find_free(db_find_handle *find)
{
    ptr_page_list_kill(&find->folders);
    ptr_page_list_kill(&find->files);
    mem_free(find);
}

// The index must be below the list's count; it is not checked here.
void *_db_find_entry(const ptr_page_list *list, int32_t index)
{
    void **slot;
    void **page_end;
    ptr_page_list_get_position(list, static_cast<uint32_t>(index), &slot, &page_end);
    return *slot;
}

}  // namespace

db_find_handle *db_find_first_file(db_query *query, const char *path, utf8_buf *name, int *is_folder,
                                   uint32_t wanted, file_info *fd)
{
    struct db *db = query->db;
    if (!db->loaded) return nullptr;
    db_find_handle *find = static_cast<db_find_handle *>(mem_alloc(sizeof(db_find_handle)));
    ptr_page_list_init(&find->folders);
    ptr_page_list_init(&find->files);
    find->folder_count = 0;
    find->file_count = 0;
    find->position = 0;
    find->query = query;
    _db_wait(db, "db_find_first_file");

    db_find_candidates candidates = {nullptr, 0, 0};
    int32_t length = 0;
    while (path[length]) length++;
    if (length == 0) {
        // The roots: records without a parent.
        _db_find_add_candidate(&candidates, nullptr);
    } else {
        // Several folder records can share the path when case is ignored; their children then
        // merge into one listing.
        _db_folder_for_each_with_path(db, path, length, _db_find_add_candidate, &candidates);
    }
    // Orders the candidates by address for the binary search; a single one is compared directly.
    if (candidates.count > 1) sort_multithreaded(candidates.items, candidates.count, _db_compare_pointer);
    if (candidates.count) {
        _db_find_collect(&db->folder_name_array, &candidates, &find->folders);
        _db_find_collect(&db->file_name_array, &candidates, &find->files);
    }
    if (candidates.items) mem_free(candidates.items);
    find->folder_count = static_cast<int32_t>(ptr_page_list_get_count(&find->folders));
    find->file_count = static_cast<int32_t>(ptr_page_list_get_count(&find->files));
    // An existing folder with no entries gives the same null as an unknown path.
    if (!find->folder_count && !find->file_count) {
        _db_find_free(find);
        return nullptr;
    }
    // Takes position 0, so the caller's next call returns the second entry.
    db_find_next_file(find, name, is_folder, wanted, fd);
    return find;
}

int db_find_next_file(db_find_handle *find, utf8_buf *name, int *is_folder, uint32_t wanted, file_info *fd)
{
    db_query *query = find->query;
    struct db *db = query->db;
    if (!db->loaded) return 0;
    _db_wait(db, "db_find_next_file");
    // Comes before the end check, so fd is reset even by the call that finds no more entries.
    file_info_init(fd);
    void *item;
    int folder;
    if (find->position < find->folder_count) {
        item = _db_find_entry(&find->folders, find->position);
        folder = 1;
    } else if (find->position - find->folder_count < find->file_count) {
        // File positions continue after the folders: with 2 folders and 3 files, positions 2 to 4
        // are files 0 to 2, and position 5 ends the listing.
        item = _db_find_entry(&find->files, find->position - find->folder_count);
        folder = 0;
    } else {
        return 0;
    }
    // Not reached at the end, so further calls keep returning 0.
    find->position++;
    _db_query_get_item_fd(query, folder, item, wanted, name, fd);
    *is_folder = folder;
    return 1;
}

void db_find_close(db_find_handle *find)
{
    _db_find_free(find);
}

// The total collected, which does not shrink as entries are returned.
int32_t db_find_get_count(db_find_handle *find)
{
    return find->folder_count + find->file_count;
}

// ---------------------------------------------------------------------------------------------
// Path lookups

int db_folder_exists(db_query *query, const char *path)
{
    struct db *db = query->db;
    if (!db->loaded) return 0;
    _db_wait(db, "db_folder_exists");
    return _db_folder_find_by_path(db, path) ? 1 : 0;
}

int db_file_exists(db_query *query, const char *path)
{
    struct db *db = query->db;
    if (!db->loaded) return 0;
    _db_wait(db, "db_file_exists");
    return _db_file_find_by_path(db, path) ? 1 : 0;
}

int db_get_file_attributes(db_query *query, const char *path, utf8_buf *name, int *is_folder, uint32_t wanted,
                           file_info *fd)
{
    struct db *db = query->db;
    if (!db->loaded) return 0;
    _db_wait(db, "db_get_file_attributes");
    // When a file and a folder share the path, the file is the one reported.
    if (db_file *file = _db_file_find_by_path(db, path)) {
        _db_query_get_item_fd(query, 0, file, wanted, name, fd);
        *is_folder = 0;
        return 1;
    }
    if (db_folder *folder = _db_folder_find_by_path(db, path)) {
        _db_query_get_item_fd(query, 1, folder, wanted, name, fd);
        *is_folder = 1;
        return 1;
    }
    return 0;
}

int db_is_ntfs_drive_indexed(struct db *db, int drive)
{
    if (!db->loaded) return 0;
    _db_wait(db, "db_is_ntfs_drive_indexed");
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_NTFS) continue;
        // The cast relies on the type check just above.
        const char *path = static_cast<db_index_volume *>(index)->path;
        // Drive 2 matches "C:" or "c:" but not "C:\", since the third character must be the
        // terminator. The tests run left to right, so a shorter path is not read past its end.
        if (path[0] && path[1] == ':' && !path[2] &&
            ascii_lower_table[static_cast<uint8_t>(path[0])] == 'a' + drive) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Path lookups over a query's results

namespace {

// Keeps the result index of the first record reported that is a result.
struct db_result_index_search {
    db_query *query;
    // Stays negative until a reported record turns out to be a result, so later records of the
    // same path still get their turn.
    int32_t index;
};

void _db_keep_first_result_index(void *param, void *item)
{
    db_result_index_search *search = static_cast<db_result_index_search *>(param);
    if (search->index < 0) search->index = _db_query_get_result_index(search->query, item);
}

}  // namespace

// Returns -1 when the db is not loaded or no record with the path is among the results; a folder's
// index wins over a file's.
int32_t db_get_result_index_from_filename(db_query *query, const char *path)
{
    struct db *db = query->db;
    if (!db->loaded) return -1;
    _db_wait(db, "db_get_result_index_from_filename");
    db_result_index_search search{query, -1};
    int32_t length = static_cast<int32_t>(strlen(path));
    _db_folder_for_each_with_path(db, path, length, _db_keep_first_result_index, &search);
    // A folder with that path that is not a result: the file of that path may be one.
    if (search.index < 0) _db_file_for_each_with_path(db, path, length, _db_keep_first_result_index, &search);
    return search.index;
}

int db_get_result_file_attributes(db_query *query, int32_t index, uint32_t wanted, utf8_buf *name,
                                  file_info *fd)
{
    struct db *db = query->db;
    if (!db->loaded || index < 0) return 0;
    _db_wait(db, "db_get_result_file_attributes");
    db_result_item result;
    // Only negative indexes are refused above; an index this call cannot resolve ends here with 0.
    if (!_db_query_get_result(query, &result, index)) return 0;
    _db_query_get_item_fd(query, result.is_folder, result.item, wanted, name, fd);
    return 1;
}
