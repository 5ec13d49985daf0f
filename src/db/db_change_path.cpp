// Record changes of folder and file-list indexes by path: the folder monitors report full paths,
// which are found in the name arrays with a key of parent path text and name.
#include <cstring>

#include "base/compare.h"
#include "base/utf8_buf.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "query/db_query_events.h"

namespace {

// Bytes compare as unsigned, so a UTF-8 lead byte sorts after ASCII: 0xC3 against 'z' gives 195 -
// 122 = 73. When one text is the start of the other, the shorter comes first: "ab" against "abc"
// gives 2 - 3 = -1. Zero means identical bytes.
int _db_compare_bytes(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    int32_t n = a_length < b_length ? a_length : b_length;
    for (int32_t i = 0; i < n; i++) {
        int32_t d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        if (d) return d;
    }
    return a_length - b_length;
}

// The keys of the name order with the parent path compared as one text: a whole path compares
// in the same order as the parent chains compared folder by folder.
int _db_compare_path_key(const void *record, const void *key_param)
{
    const db_path_key *key = static_cast<const db_path_key *>(key_param);
    const char *name = _db_item_get_name(record);
    int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(record));
    // The name decides first, and the parent path is built only for records whose name already
    // matches, which spares that work for the others a search touches.
    int r = utf8_compare_nocase_nodiacritics_counted(name, name_length, key->name, key->name_length);
    if (r) return r;
    utf8_buf parent;
    utf8_buf_init(&parent);
    _db_get_parent_path(&parent, record);
    const char *p = parent.buf;
    int32_t p_length = static_cast<int32_t>(parent.len);
    // Runs from the loosest test to the strictest, name before parent at each level, and stops at
    // the first difference. "A.txt" against "a.txt" in the same folder ties on the first four
    // tests, then the name bytes give 65 - 97 = -32. The sequence has to stay that of the array's
    // own order, or searches miss records that are there.
    if (!(r = utf8_compare_nocase_nodiacritics_counted(p, p_length, key->parent_path,
                                                       key->parent_path_length)) &&
        !(r = utf8_compare_nocase_counted(name, name_length, key->name, key->name_length)) &&
        !(r = utf8_compare_nocase_counted(p, p_length, key->parent_path, key->parent_path_length)) &&
        !(r = _db_compare_bytes(name, name_length, key->name, key->name_length))) {
        r = _db_compare_bytes(p, p_length, key->parent_path, key->parent_path_length);
    }
    // Freed before the result is tested, so each return after the init leaves no buffer behind.
    utf8_buf_kill(&parent);
    if (r) return r;
    // The same path can be held by two indexes, so the index id is the last key. Comparing instead
    // of subtracting keeps the sign right for large unsigned ids: 3 against 5 gives 0 - 1 = -1.
    uint32_t a = static_cast<uint32_t>(_db_item_get_index(record)->id);
    uint32_t b = static_cast<uint32_t>(key->index->id);
    return (a > b) - (a < b);
}

// Splits at the last separator: the parent path (null without one) and the name.
void _db_path_split(const char *path, int32_t length, db_path_key *key)
{
    // For "C:\dir\a.txt" (12 bytes) the scan back stops at i = 7: the parent is the first 6 bytes,
    // "C:\dir", and the name the last 5, "a.txt". The separator belongs to neither.
    int32_t i = length;
    while (i > 0 && path[i - 1] != '\\' && path[i - 1] != '/') i--;
    if (i == 0) {
        key->parent_path = nullptr;
        key->parent_path_length = 0;
        key->name = path;
        key->name_length = length;
        return;
    }
    // Both parts point into the caller's path, which must outlive the key. The parent text has no
    // terminator of its own, so it is only usable with its length.
    key->parent_path = path;
    key->parent_path_length = i - 1;
    key->name = path + i;
    key->name_length = length - i;
}

// Tries the path as parent and name first, then as the name of a root. A root "D:\data" is missed
// by the first key, which looks for "data" under "D:", and found by the second. Null when neither
// key matches.
void *_db_find_by_path(struct db *db, db_index *index, const char *path, int32_t length, int is_folder)
{
    block_array *array = is_folder ? &db->folder_name_array : &db->file_name_array;
    block_array_compare compare = is_folder ? _db_folder_compare_path_key : _db_file_compare_path_key;
    db_path_key key{};
    key.index = index;
    _db_path_split(path, length, &key);
    if (void *found = block_array_find(array, compare, &key)) return found;
    // An index root is named by its whole path.
    db_path_key root{nullptr, 0, path, length, index};
    return block_array_find(array, compare, &root);
}

// Hidden and system items stay out when the filter says so.
bool _db_path_fd_excluded(const struct db *db, const file_info *fd)
{
    // Without values the attributes are unknown, and the item is let through.
    if (!fd) return false;
    if (db->exclude->exclude_hidden && (fd->attributes & FILE_ATTRIBUTE_HIDDEN)) return true;
    return db->exclude->exclude_system && (fd->attributes & FILE_ATTRIBUTE_SYSTEM);
}

void _db_add_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                     const file_info *fd, int is_folder)
{
    if (_db_path_fd_excluded(db, fd)) return;
    db_path_key key{};
    _db_path_split(path, static_cast<int32_t>(strlen(path)), &key);
    // A path without a separator names no parent to add under.
    if (!key.parent_path) return;
    db_folder *parent = _db_folder_find_by_path_len(db, index, key.parent_path, key.parent_path_length);
    // Missing ancestors are not created: an item whose parent is not indexed is dropped.
    if (!parent) return;
    uint64_t now = os_get_system_time();
    if (is_folder) {
        // A folder's values come from the monitor; without them it is added with none known.
        file_info none;
        file_info_init(&none);
        _db_folder_add(db, index, parent, key.name, key.name_length, fd ? fd : &none, now);
    } else {
        _db_file_add(db, index, parent, key.name, key.name_length, fd, now);
    }
    // Runs whether or not the add produced a record; the 0 for record_change keeps the parent out
    // of the recent changes.
    _db_folder_update(db, index, parent, 0, 0, parent_fd);
}

}  // namespace

int _db_folder_compare_path_key(const void *folder, const void *key)
{
    return _db_compare_path_key(folder, key);
}

int _db_file_compare_path_key(const void *file, const void *key)
{
    return _db_compare_path_key(file, key);
}

db_folder *_db_folder_find_by_path_text(struct db *db, db_index *index, const char *path)
{
    return _db_folder_find_by_path_len(db, index, path, static_cast<int32_t>(strlen(path)));
}

db_folder *_db_folder_find_by_path_len(struct db *db, db_index *index, const char *path, int32_t length)
{
    return static_cast<db_folder *>(_db_find_by_path(db, index, path, length, 1));
}

db_file *_db_file_find_by_path_len(struct db *db, db_index *index, const char *path, int32_t length)
{
    return static_cast<db_file *>(_db_find_by_path(db, index, path, length, 0));
}

void _db_file_add_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                          const file_info *fd)
{
    _db_add_by_path(db, index, path, parent_fd, fd, 0);
}

void _db_folder_add_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                            const file_info *fd)
{
    _db_add_by_path(db, index, path, parent_fd, fd, 1);
}

void _db_file_remove_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd)
{
    void *file = _db_file_find_by_path_len(db, index, path, static_cast<int32_t>(strlen(path)));
    if (!file) return;
    // Read before the removal, which frees the record.
    db_folder *parent = _db_item_get_parent(file);
    _db_file_remove(db, index, parent, _db_item_get_name(file),
                    static_cast<int32_t>(_db_item_get_name_length(file)), 1);
    if (parent) _db_folder_update(db, index, parent, 0, 0, parent_fd);
}

void _db_folder_remove_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd)
{
    void *folder = _db_folder_find_by_path_len(db, index, path, static_cast<int32_t>(strlen(path)));
    if (!folder) return;
    // A root is removed the same way: the name key with no parent finds it.
    db_folder *parent = _db_item_get_parent(folder);
    // The stored name is passed, not the last part of the path, because a root's name is its whole
    // path.
    _db_folder_remove(db, index, parent, _db_item_get_name(folder),
                      static_cast<int32_t>(_db_item_get_name_length(folder)));
    if (parent) _db_folder_update(db, index, parent, 0, 0, parent_fd);
}

void _db_path_clear_for_move(struct db *db, db_index *index, const char *path, const void *moving,
                             const file_info *parent_fd)
{
    int32_t length = static_cast<int32_t>(strlen(path));
    db_file *file = _db_file_find_by_path_len(db, index, path, length);
    // The address tells the moving record apart from another record at the same path, so a record
    // is not removed by its own move.
    if (file && file != moving) _db_file_remove_by_path(db, index, path, parent_fd);
    db_folder *folder = _db_folder_find_by_path_len(db, index, path, length);
    // A folder that holds the moving record is its own ancestor: no move lands there.
    if (folder && folder != moving && !_db_folder_is_ancestor(folder, moving))
        _db_folder_remove_by_path(db, index, path, parent_fd);
}

void _db_folder_move_by_path(struct db *db, db_index *index, const char *old_path, const char *new_path,
                             const file_info *old_parent_fd, const file_info *new_parent_fd,
                             const file_info *fd)
{
    // A folder renamed to a hidden or system name while those are left out leaves the index with
    // its contents: its old path is gone from the disk, and the new one is not listed.
    if (_db_path_fd_excluded(db, fd)) {
        _db_folder_remove_by_path(db, index, old_path, old_parent_fd);
        return;
    }
    db_path_key key{};
    _db_path_split(new_path, static_cast<int32_t>(strlen(new_path)), &key);
    // No parent can be looked up for such a path, and the index is left as it was.
    if (!key.parent_path) return;
    db_folder *new_parent = _db_folder_find_by_path_len(db, index, key.parent_path, key.parent_path_length);
    // The destination lies outside what is indexed, so the move amounts to a removal.
    if (!new_parent) {
        _db_folder_remove_by_path(db, index, old_path, old_parent_fd);
        return;
    }
    db_folder *folder = _db_folder_find_by_path_text(db, index, old_path);
    // The old path was not indexed, so the folder counts as new at its new path.
    if (!folder) {
        _db_folder_add_by_path(db, index, new_path, new_parent_fd, fd);
        return;
    }
    // Moving a folder below itself would close the parent chain into a loop, so it is removed with
    // its subtree instead.
    if (_db_folder_is_ancestor(folder, new_parent)) {
        _db_folder_remove_by_path(db, index, old_path, old_parent_fd);
        return;
    }
    db_folder *old_parent = _db_item_get_parent(folder);
    int32_t old_name_length = static_cast<int32_t>(_db_item_get_name_length(folder));
    // The comparison is by exact bytes: "docs" to "Docs" is still a rename and goes on, while an
    // unchanged name and parent leaves nothing to do.
    if (old_parent == new_parent && old_name_length == key.name_length &&
        memcmp(_db_item_get_name(folder), key.name, static_cast<size_t>(key.name_length)) == 0) {
        return;
    }
    _db_path_clear_for_move(db, index, new_path, folder, new_parent_fd);
    // The entry and the link are detached here but released only after the queries have been told,
    // since the queries may still refer to them.
    void *old_entry = _db_recent_change_remove(db, folder);
    void *old_link = _db_run_history_unlink_item(db, folder);
    // The search compares by the record's own name, so it runs while the folder and its parents
    // are intact. A record that is not found stops the program, as _db_change_corrupt does not
    // return.
    if (!block_array_remove(&db->folder_name_array, _db_folder_compare_name, folder)) {
        _db_change_corrupt(db, "folder name array corrupt\n");
    }
    if (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) {
        // Takes the whole subtree's size off the old ancestors at once: a folder of 500 lowers
        // each of them by 500.
        _db_folder_size_change(db, index, old_parent, _db_item_get_u64(folder, 0), 0);
    }
    file_info none;
    file_info_init(&none);
    db_folder *new_folder =
        _db_folder_add_moved(db, index, new_parent, key.name, key.name_length, fd ? fd : &none);
    void *new_entry = nullptr, *new_link = nullptr;
    // With no new record the entry and link stay null, the next call removes the subtree, and the
    // queries see a plain removal.
    if (new_folder) {
        new_entry = _db_recent_change_add(db, 1, new_folder, os_get_system_time());
        new_link = _db_run_history_add_item(db, 1, new_folder);
    }
    // Has to come before the old folder is freed, as the children still hang below it.
    _db_folder_move_children(db, index, folder, new_folder);
    _db_queries_update_folder(db, folder, old_entry, old_link, new_folder, new_entry, new_link);
    // The folder left the name array earlier, which this call requires.
    _db_presorted_remove(db, 1, folder);
    _db_entry_release(db, old_entry);
    _db_entry_release(db, old_link);
    // When both parents are the same folder, only the update below runs.
    if (old_parent != new_parent) _db_folder_update(db, index, old_parent, 0, 0, old_parent_fd);
    _db_folder_update(db, index, new_parent, 0, 0, new_parent_fd);
    _db_changed_forget(db, folder);
    // Last, because the steps above still read the old record.
    _db_folder_free(db, index, folder);
}
