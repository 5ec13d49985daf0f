// The index list (one entry per indexed source) and the record layout.
#include <windows.h>

#include <cstring>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"

// Sets the base fields only. The caller must give every string pointer of the concrete type a
// value before _db_index_free_all can run: null, or a block that mem_free accepts, since the entry
// owns its strings. size has to cover the whole concrete struct, because the finders cast entries
// by type.
db_index *_db_index_add(struct db *db, int32_t type, int32_t out_of_date, size_t size)
{
    db_index *index = static_cast<db_index *>(mem_alloc(size));
    index->next = nullptr;
    // Entries are only appended and the counter restarts when the list is emptied, so the id stays
    // equal to the position _db_index_get counts to.
    index->id = db->next_index_id++;
    index->type = type;
    index->db = db;
    index->out_of_date = out_of_date;
    if (db->index_last) {
        db->index_last->next = index;
    } else {
        db->index_first = index;
    }
    db->index_last = index;
    debug_printf("_db_index_add %d: %d, %p\n", index->id, type, index);
    return index;
}

// Walks the list from its head, so the cost grows with n. A position past the end gives null: with
// three entries, n = 3 steps off the last one.
db_index *_db_index_get(struct db *db, int32_t n)
{
    if (n < 0) return nullptr;
    db_index *index = db->index_first;
    while (index && n > 0) {
        index = index->next;
        n--;
    }
    return index;
}

namespace {

// Among the volume entries of one type whose four strings match, the first that is not out of
// date, else the first found: a rebuild then keeps the records of a source that still matches.
db_index_volume *_db_index_find_volume(struct db *db, int32_t type, const char *volume_name, const char *path,
                                       const char *root, const char *include_only)
{
    db_index_volume *first = nullptr;
    for (db_index *index = db->index_first; index; index = index->next) {
        // The type must be tested before the cast, as only volume entries have the four strings.
        if (index->type != type) continue;
        db_index_volume *volume = static_cast<db_index_volume *>(index);
        // Exact byte compares: a path that differs only in case is another source. None of the
        // strings may be null; a whole volume has "" as its root.
        if (strcmp(volume->volume_name, volume_name) != 0 || strcmp(volume->path, path) != 0 ||
            strcmp(volume->root, root) != 0 || strcmp(volume->include_only, include_only) != 0) {
            continue;
        }
        if (!volume->out_of_date) return volume;
        if (!first) first = volume;
    }
    return first;
}

}  // namespace

db_index_volume *_db_index_find_ntfs(struct db *db, const char *volume_name, const char *path,
                                     const char *root, const char *include_only)
{
    return _db_index_find_volume(db, DB_INDEX_NTFS, volume_name, path, root, include_only);
}

db_index_volume *_db_index_find_refs(struct db *db, const char *volume_name, const char *path,
                                     const char *root, const char *include_only)
{
    return _db_index_find_volume(db, DB_INDEX_REFS, volume_name, path, root, include_only);
}

// The monitor setting is part of the identity, so the same list file with another setting is not
// found. Unlike the volume lookup, this one ignores out_of_date and takes the first match.
db_index_file_list *_db_index_find_file_list(struct db *db, const char *file_name, int32_t monitor)
{
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_FILE_LIST) continue;
        db_index_file_list *list = static_cast<db_index_file_list *>(index);
        if (strcmp(list->file_name, file_name) == 0 && list->monitor == monitor) return list;
    }
    return nullptr;
}

// Every setting has to match along with the path: a folder whose schedule_value went from 60 to 30
// gives null, as an unknown folder would.
db_index_folder *_db_index_find_folder(struct db *db, const char *path, int32_t monitor, int32_t buffer_size,
                                       int32_t rescan_if_full, int32_t schedule_type, int32_t schedule_value)
{
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_FOLDER) continue;
        db_index_folder *folder = static_cast<db_index_folder *>(index);
        if (strcmp(folder->path, path) == 0 && folder->monitor == monitor &&
            folder->buffer_size == buffer_size && folder->rescan_if_full == rescan_if_full &&
            folder->schedule_type == schedule_type && folder->schedule_value == schedule_value) {
            return folder;
        }
    }
    return nullptr;
}

namespace {

void _db_free_string(char *text)
{
    if (text) mem_free(text);
}

}  // namespace

// Root records keep a pointer to their index entry, so no record may be asked for its index once
// this has run.
void _db_index_free_all(struct db *db)
{
    db_index *index = db->index_first;
    while (index) {
        // Read before the entry is freed, as the link lies inside it.
        db_index *next = index->next;
        switch (index->type) {
        case DB_INDEX_NTFS:
        case DB_INDEX_REFS: {
            db_index_volume *volume = static_cast<db_index_volume *>(index);
            _db_free_string(volume->volume_name);
            _db_free_string(volume->path);
            _db_free_string(volume->root);
            _db_free_string(volume->include_only);
            break;
        }
        case DB_INDEX_FILE_LIST: {
            db_index_file_list *list = static_cast<db_index_file_list *>(index);
            _db_free_string(list->file_name);
            // The rebuild stores INVALID_HANDLE_VALUE for "no watcher", which is also what a
            // failed FindFirstChangeNotificationW returns: neither is a handle to close.
            if (list->change_handle && list->change_handle != INVALID_HANDLE_VALUE) {
                FindCloseChangeNotification(list->change_handle);
            }
            break;
        }
        case DB_INDEX_FOLDER: _db_free_string(static_cast<db_index_folder *>(index)->path); break;
        default: break;
        }
        mem_free(index);
        index = next;
    }
    db->index_first = nullptr;
    // A stale tail would make the next _db_index_add write its link into freed memory.
    db->index_last = nullptr;
    db->next_index_id = 0;
}

void _db_set_all_indexes_out_of_date(struct db *db)
{
    for (db_index *index = db->index_first; index; index = index->next) index->out_of_date = 1;
}

// File and folder offsets run separately because their sizes are selected separately. With size,
// date modified and attributes (0x15), a file has them at 0, 8 and 16, 20 bytes in all; a folder
// has the date at 0 and attributes at 8, 12 bytes in all. Records written under one layout cannot
// be read with another.
void _db_layout_set_flags(db_layout *layout, uint32_t flags)
{
    // The property area holds, without gaps: size, date created, date modified, date accessed,
    // attributes, each only when selected. A folder has a size only with DB_LAYOUT_FOLDER_SIZE.
    int32_t file = 0;
    int32_t folder = 0;
    // Offsets of properties the flags do not select are never read; zero keeps them tidy.
    *layout = db_layout{};
    layout->flags = flags;
    if (flags & DB_LAYOUT_SIZE) file = 8;
    if (flags & DB_LAYOUT_FOLDER_SIZE) folder = 8;
    if (flags & DB_LAYOUT_DATE_CREATED) {
        layout->file_date_created_offset = file;
        layout->folder_date_created_offset = folder;
        file += 8;
        folder += 8;
    }
    if (flags & DB_LAYOUT_DATE_MODIFIED) {
        layout->file_date_modified_offset = file;
        layout->folder_date_modified_offset = folder;
        file += 8;
        folder += 8;
    }
    if (flags & DB_LAYOUT_DATE_ACCESSED) {
        layout->file_date_accessed_offset = file;
        layout->folder_date_accessed_offset = folder;
        file += 8;
        folder += 8;
    }
    if (flags & DB_LAYOUT_ATTRIBUTES) {
        layout->file_attributes_offset = file;
        layout->folder_attributes_offset = folder;
        file += 4;
        folder += 4;
    }
    // The running offsets have become the area sizes. The folder one also locates the FRN or file
    // id that follows the properties, so it must count every stored byte.
    layout->file_data_size = file;
    layout->folder_data_size = folder;
}

void _db_layout_from_config(db_layout *layout)
{
    uint32_t flags = 0;
    // Folder sizes and the fast size sort depend on size indexing; with it off, their own settings
    // have no effect.
    if (index_size) {
        flags |= DB_LAYOUT_SIZE;
        if (index_folder_size) flags |= DB_LAYOUT_FOLDER_SIZE;
        if (fast_size_sort) flags |= DB_LAYOUT_FAST_SIZE;
    }
    struct property {
        int8_t index;
        int8_t fast;
        uint32_t flag;
        uint32_t fast_flag;
    };
    const property properties[] = {
        {index_date_created, fast_date_created_sort, DB_LAYOUT_DATE_CREATED, DB_LAYOUT_FAST_DATE_CREATED},
        {index_date_modified, fast_date_modified_sort, DB_LAYOUT_DATE_MODIFIED, DB_LAYOUT_FAST_DATE_MODIFIED},
        {index_date_accessed, fast_date_accessed_sort, DB_LAYOUT_DATE_ACCESSED, DB_LAYOUT_FAST_DATE_ACCESSED},
        {index_attributes, fast_attributes_sort, DB_LAYOUT_ATTRIBUTES, DB_LAYOUT_FAST_ATTRIBUTES},
    };
    for (const property &p : properties) {
        // Skips the fast flag too: no presorted array is requested for a value the records do not
        // store.
        if (!p.index) continue;
        flags |= p.flag;
        if (p.fast) flags |= p.fast_flag;
    }
    // Path and extension come from names and parents, so these two need no stored property.
    if (fast_path_sort) flags |= DB_LAYOUT_FAST_PATH;
    if (fast_extension_sort) flags |= DB_LAYOUT_FAST_EXTENSION;
    _db_layout_set_flags(layout, flags);
}

// Only additions count. Going from 0x5 to 0x7 leaves 0x2 and gives 1; going from 0x5 to 0x1 gives
// 0. Folder size (0x20) and the fast flags lie outside the mask, so they never cause a 1.
int _db_layout_needs_more_properties(uint32_t db_flags, const db_layout *new_layout)
{
    return (new_layout->flags & DB_LAYOUT_PROPERTIES & ~db_flags) ? 1 : 0;
}

// Answers from the layout the db's records use, which can differ from the current
// index_folder_size setting.
int db_is_folder_size_indexed(const struct db *db)
{
    return (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) ? 1 : 0;
}
